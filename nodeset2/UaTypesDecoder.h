/* The text forms of NodeSet2 values, read back: the inverse of the export's
 * UaEncoderSupport. Every decoder takes a NUL-terminated UTF-8 text as the
 * XML reader delivers it (hostile: nothing is trusted about its content),
 * writes the value and answers Good, BadInvalidArgument (null input or
 * output, or an output that is not empty), BadParserError (a text not of the
 * accepted form, or out of the type's range), BadOutOfMemory or
 * BadInternalError. NodeId, ExpandedNodeId and ByteString outputs are left
 * cleared on failure. No decoder logs or locks: the caller reports a failure
 * with the file and line of the element. Hidden from applications. */
#ifndef NODESET2_UATYPESDECODER_H_
#define NODESET2_UATYPESDECODER_H_

#include <cstddef>
#include <string>

#include "ModelCompiler/MCErrorReport.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/guidstruct.h"
#include "core/types/nodeidstruct.h"

namespace ModelDesigner {
namespace NodeSet2Import {
namespace UaTypesDecoder {

/* The integer decoders, one per row: name, C type, smallest, largest. Text:
 * optional leading blanks (tab, line feed, carriage return, space), an
 * optional sign, then decimal digits to the end. The unsigned types take a
 * minus sign only before zero. */
#define OSTRIK_NODESET2_INTEGER_TYPES(X)                                 \
    X(SByte, signed char, -128, 127)                                     \
    X(Byte, unsigned char, 0, 255)                                       \
    X(Int16, short, -32768, 32767)                                       \
    X(UInt16, unsigned short, 0, 65535)                                  \
    X(Int32, int, (-2147483647 - 1), 2147483647)                         \
    X(UInt32, unsigned int, 0, 4294967295U)                              \
    X(Int64, long long, (-9223372036854775807LL - 1), 9223372036854775807LL) \
    X(UInt64, unsigned long long, 0, 18446744073709551615ULL)

#define OSTRIK_NODESET2_DECLARE_INTEGER(name, type, smallest, largest) \
    tagEnumModelDesignerStatus decode##name(const char* text, type* out);
OSTRIK_NODESET2_INTEGER_TYPES(OSTRIK_NODESET2_DECLARE_INTEGER)
#undef OSTRIK_NODESET2_DECLARE_INTEGER

// XML Schema boolean: "true", "false", "1", "0" (surrounding blanks allowed).
tagEnumModelDesignerStatus decodeBoolean(const char* text, bool* out);
/* XML Schema float and double; "INF", "-INF" and "NaN" as spelled there.
 * The number written in the text is read, to the last digit. */
tagEnumModelDesignerStatus decodeFloat(const char* text, float* out);
tagEnumModelDesignerStatus decodeDouble(const char* text, double* out);
// The text as it stands.
tagEnumModelDesignerStatus decodeString(const char* text, std::string* out);
// The text's byte length plus 1 for the terminator.
tagEnumModelDesignerStatus getDecodedStringBufferSize(const char* text, unsigned int* size);
// The text and its terminator into buffer; BadInternalError when it does not fit.
tagEnumModelDesignerStatus decodeString(const char* text, char* buffer, unsigned int bufferSize);
/* XML Schema dateTime of the years 1601 to 9999, rounded to the
 * millisecond; an offset moves it to UTC, no offset counts as UTC. */
tagEnumModelDesignerStatus decodeDateTime(const char* text, DateTimeStruct* out);
// Exactly "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in hexadecimal of either case.
tagEnumModelDesignerStatus decodeGuid(const char* text, GuidStruct* out);
/* Base64; blanks and line breaks (but not form feeds) are skipped; decoding
 * ends after the first padded group. out must be empty. */
tagEnumModelDesignerStatus decodeByteString(const char* text, ByteStringStruct* out);
// The text's bytes as they stand.
tagEnumModelDesignerStatus decodeXmlElement(const char* text, ByteStringStruct* out);
/* "[ns=<UInt16>;](i=<UInt32>|s=<text>|g=<GUID>|b=<base64>)"; out must hold
 * a numeric identifier (as a cleared one does). */
tagEnumModelDesignerStatus decodeNodeId(const char* text, NodeIdStruct* out);
// "[svr=<UInt32>;][nsu=<uri>;|ns=<UInt16>;]" and the identifier as above.
tagEnumModelDesignerStatus decodeExpandedNodeId(const char* text, ExpandedNodeIdStruct* out);
// A decimal UInt32 only; names and hexadecimal are refused.
tagEnumModelDesignerStatus decodeStatusCode(const char* text, tagEnumStatusCode* out);

namespace Impl {
int isLeapYear(long long year);
// Days from 1601-01-01 to January 1 of year (year 1 or later).
long long daysSinceEpoch(long long year);
size_t getMaximumDecodedBase64Length(size_t encodedLength);
// At most getMaximumDecodedBase64Length(length) bytes into buffer.
tagEnumModelDesignerStatus decodeBase64(const char* text, size_t length, unsigned char* buffer,
                                        size_t* decodedLength);
}  // namespace Impl

}  // namespace UaTypesDecoder
}  // namespace NodeSet2Import
}  // namespace ModelDesigner

#endif
