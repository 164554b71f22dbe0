/* The text forms of primitive values in a NodeSet2 document: each operation
 * writes one value as text at the writer's current position (element
 * content or an attribute value that the caller opened) and answers Good,
 * BadInvalidArgument (null context, no writer, or as named), BadOutOfMemory
 * or BadWriterError. None writes a trace record. Hidden from applications. */
#ifndef NODESET2_UAENCODERSUPPORT_H_
#define NODESET2_UAENCODERSUPPORT_H_

#include <functional>
#include <string>

#include <libxml/xmlreader.h>

#include "ModelCompiler/MCErrorReport.h"
#include "api/values/bytestring.h"
#include "api/values/datetime.h"
#include "api/values/guid.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "core/types/bytestringstruct.h"
#include "nodeset2/EncoderContext.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {

class UaEncoderSupport {
public:
    typedef ObjectPointer<EncoderContext> Context;

    static tagEnumModelDesignerStatus encodeBoolean(bool value, Context context);
    static tagEnumModelDesignerStatus encodeSByte(signed char value, Context context);
    static tagEnumModelDesignerStatus encodeInt8(signed char value, Context context);
    static tagEnumModelDesignerStatus encodeByte(unsigned char value, Context context);
    static tagEnumModelDesignerStatus encodeUInt8(unsigned char value, Context context);
    static tagEnumModelDesignerStatus encodeInt16(short value, Context context);
    static tagEnumModelDesignerStatus encodeUInt16(unsigned short value, Context context);
    static tagEnumModelDesignerStatus encodeInt32(int value, Context context);
    static tagEnumModelDesignerStatus encodeUInt32(unsigned int value, Context context);
    static tagEnumModelDesignerStatus encodeInt64(long long value, Context context);
    static tagEnumModelDesignerStatus encodeUInt64(unsigned long long value, Context context);
    /* The shortest text that reads back to the same bits (a Float read as a
     * float: 0.1f is "0.1"); "NaN", "INF" and "-INF" as the XML Schema
     * spells them. */
    static tagEnumModelDesignerStatus encodeFloat(float value, Context context);
    static tagEnumModelDesignerStatus encodeDouble(double value, Context context);
    /* The text, escaped by the writer; nothing for an empty text. A text
     * XML 1.0 cannot carry (bytes that are not UTF-8, NUL and the control
     * characters other than tab, line feed and carriage return, U+FFFE and
     * U+FFFF) is refused with BadInvalidArgument, nothing written, and the
     * reason noted in the context (EncoderContext::noteUnwritable): written
     * otherwise, it would read back as another NodeId, name or value. */
    static tagEnumModelDesignerStatus encodeString(const std::string& value, Context context);
    /* The same for a text only shown to users (a DisplayName, Description
     * or InverseName): what XML 1.0 cannot carry is written as U+FFFD, one
     * per byte, and the element is noted (EncoderContext::noteReplaced). */
    static tagEnumModelDesignerStatus encodeDisplayString(const std::string& value, const std::string& element,
                                                          Context context);
    /* Why XML 1.0 cannot carry the text: its first such character ("U+0001",
     * "the byte 0xFF, which is no UTF-8") with the text escaped and cut;
     * empty when it can. */
    static std::string unwritableReason(const std::string& text);
    /* Reads the element a piece of markup is written into as the importer
     * does, from the reader at its start tag: Good with what it took out. */
    typedef std::function<tagEnumModelDesignerStatus(xmlTextReaderPtr, ByteStringStruct*)> ReadEnclosing;
    /* The deepest markup written as it stands: the copy into the target
     * file follows UaNodeSet2Exporter::cMaxCopyDepth levels, and up to 8 of
     * them are the elements around a value or an extension. */
    static const int cMaxMarkupDepth = 248;
    /* Why markup the file carries as it stands would not import as given;
     * empty when it would. `written` (text as the file holds it) is parsed
     * between `open` and `close` by the importer's reader with its options,
     * through read, and must give text back byte for byte (with exact
     * false, spelling XML holds the same, <a></a> for <a/> or apostrophe
     * quotes, is taken as it stands), with nothing after the enclosing
     * element: markup that is not well-formed, that closes the enclosing
     * elements early (an injection of nodes) or that XML reads as something
     * else is refused rather than written changed or read as other nodes.
     * CDATA sections, processing instructions and entity references are
     * refused as well, since the copy into the target file does not carry
     * them, and so is markup nested deeper than cMaxMarkupDepth. shown names
     * the value in the reason, malformed says what it must be. A check that
     * ran out of memory sets *noMemory instead of naming a reason. */
    static std::string markupUnreadable(const std::string& shown, const std::string& malformed,
                                        const std::string& text, const std::string& written,
                                        const std::string& open, const std::string& close,
                                        const ReadEnclosing& read, bool exact, bool* noMemory);
    // "YYYY-MM-DDThh:mm:ss.mmmZ" in UTC; nothing for a null date-time.
    static tagEnumModelDesignerStatus encodeDateTime(const Velquin::DateTime& value, Context context);
    // Lower-case hexadecimal, without braces.
    static tagEnumModelDesignerStatus encodeGuid(const Velquin::Guid& value, Context context);
    // Base64 with a line feed after every 76th character; nothing when empty.
    static tagEnumModelDesignerStatus encodeByteString(const Velquin::ByteString& value, Context context);
    /* "ns=<file index>;" unless 0, then i=, s=, g= or b=; with allowAlias an
     * alias of the NodeId (looked up with its file index) instead. Nothing
     * for a null NodeId. An unseen namespace gets the next file index. */
    static tagEnumModelDesignerStatus encodeNodeId(const Velquin::NodeId& value, Context context, bool allowAlias);
    // "<file index>:<name>", without prefix in file namespace 0.
    static tagEnumModelDesignerStatus encodeQualifiedName(const Velquin::QualifiedName& value, Context context);

    /* A copy of text in libxml2's allocator for the caller to xmlFree; *out
     * must be null (BadInvalidArgument). Texts of 2 GiB or more are refused
     * with BadInvalidArgument: libxml2 counts lengths in an int. */
    static tagEnumModelDesignerStatus convertInput(unsigned char** out, const std::string& text);
    // The base64 text of the bytes (RFC 4648 alphabet, "=" padding, no line breaks).
    static std::string base64_encode(const unsigned char* bytes, unsigned int length);
};

}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin

#endif
