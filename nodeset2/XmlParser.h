/* The NodeSet2 document reader: a pull reader over libxml2's text reader
 * that turns a UANodeSet document into one parsed record per call. The
 * record (XmlParserContext) is reused across the calls of one pass; its
 * element kind tells which record it holds. The caller chooses with a bit
 * set (the pass flags, the same bits as the element kinds) which records it
 * wants; the other elements are stepped over, so the same file can be read
 * once per import pass.
 *
 * The reader checks the document's shape (the header elements in their
 * order, each node element's attributes with their defaults and its child
 * elements in order), resolves aliases and maps the file's namespace
 * indexes to the server's through the record's namespaceIndexMap. Element
 * and attribute texts are read by UaNodeSet2Parser, UaNodeSet2Decoder,
 * UaTypesDecoder and UaTypesParser.
 *
 * Files may come from a client: they are opened without network access,
 * without entity substitution or DTD loading and within libxml2's default
 * size and amplification limits.
 *
 * One thread at a time per parser and record. beginParse installs a
 * process-wide libxml2 generic error handler (one that prints nothing);
 * clearReader, and with it every end and failure of a pass, removes it
 * again. Hidden from applications. */
#ifndef NODESET2_XMLPARSER_H_
#define NODESET2_XMLPARSER_H_

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <libxml/xmlIO.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/valuestruct.h"
#include "nodeset2/UaNodeSet2Decoder.h"

namespace ModelDesigner {
namespace NodeSet2Import {

/* The kind of a parsed record and the bit that requests it in the pass
 * flags. */
enum XmlElementKind : unsigned int {
    XmlElementKindNone = 0x0,
    XmlElementKindVersion = 0x1,
    XmlElementKindLastModified = 0x2,
    XmlElementKindNamespaceUris = 0x4,
    XmlElementKindServerUris = 0x8,
    XmlElementKindExtensions = 0x10,
    XmlElementKindUAObject = 0x20,
    XmlElementKindUAVariable = 0x40,
    XmlElementKindUAMethod = 0x80,
    XmlElementKindUAView = 0x100,
    XmlElementKindUAObjectType = 0x200,
    XmlElementKindUAVariableType = 0x400,
    XmlElementKindUADataType = 0x800,
    XmlElementKindUAReferenceType = 0x1000,
    XmlElementKindModels = 0x2000,
    // The eight node elements together.
    XmlElementKindNodes = 0x1FE0,
    XmlElementKindAll = 0x3FFF
};

/* One parsed record. The per-record fields are emptied at the start of
 * every step; fileName, line, message, the URI lists, namespaceIndexMap and
 * version live for a whole pass. Arrays and references are allocator
 * memory (QxAllocateMemory / QxFreeMemory). */
struct XmlParserContext {
    std::string fileName;
    // Line of the element's start tag; -1 without reader or node.
    int line;
    unsigned int elementKind;
    std::string message;
    std::vector<std::string> namespaceUris;
    std::vector<std::string> serverUris;
    // File namespace index -> server namespace index (filled by the importer).
    std::map<unsigned short, unsigned short> namespaceIndexMap;
    std::string version;
    DateTimeStruct lastModified;
    ByteStringStruct* models;
    unsigned int modelCount;
    ByteStringStruct* extensions;
    unsigned int extensionCount;
    NodeIdStruct nodeId;
    QualifiedNameStruct browseName;
    LocalizedTextStruct description;
    LocalizedTextStruct displayName;
    unsigned int writeMask;
    unsigned int userWriteMask;
    std::vector<ReferenceStruct*> references;
    ByteStringStruct xmlElement;
    NodeIdStruct parentNodeId;
    unsigned char eventNotifier;
    bool containsNoLoops;
    bool isAbstract;
    ValueStruct value;
    NodeIdStruct dataType;
    int valueRank;
    unsigned int* arrayDimensions;
    unsigned int arrayDimensionCount;
    unsigned char accessLevel;
    unsigned char userAccessLevel;
    double minimumSamplingInterval;
    bool historizing;
    bool symmetric;
    LocalizedTextStruct inverseName;
    bool executable;
    bool userExecutable;
    /* Set by a duplicate-node callback that keeps the existing node and
     * leaves the file's node out: the importer then adds none of the
     * record's references to the existing node. The importer clears it
     * before each decision. */
    bool leftOut;

    XmlParserContext();
    // Releases strings, lists and the map; allocator contents must have been cleared.
    ~XmlParserContext();
    XmlParserContext(const XmlParserContext&) = delete;
    XmlParserContext& operator=(const XmlParserContext&) = delete;
};

/* Empties every field (line -1, kind 0); the only operation that empties
 * fileName, message, the URI lists, the map and version. Frees no
 * allocator content: for a fresh or cleared record. Null: nothing. */
void XmlParserContext_Init(XmlParserContext* context);
/* Frees and empties the per-record contents; keeps fileName, line,
 * message, the URI lists, namespaceIndexMap and version. Null: nothing. */
void XmlParserContext_Clear(XmlParserContext* context);

/* Good, and whether the element is empty, when the reader stands on the
 * start element localName of the node set schema's namespace; else
 * BadParserError. */
tagEnumModelDesignerStatus verifyXmlStartElementNode(xmlTextReaderPtr reader, const char* localName,
                                                     bool* isEmptyElement);

/* Counts the attributes of every start tag in the document's bytes as
 * libxml2 reads them, before libxml2 parses the tag (its duplicate check
 * takes time in the square of an element's attribute count). UTF-8 and
 * other ASCII-based encodings byte by byte, UTF-16 and UCS-4 by code unit;
 * comments, CDATA sections, processing instructions and quoted attribute
 * values are passed over. */
class StartTagScanner {
public:
    /* One node element of the document (a child of UANodeSet named as a
     * node element) as the file writes it, UTF-8 for UTF-16 and UCS-4
     * files, other files in their own bytes. */
    struct Span {
        std::string name;
        std::string text;
    };

    explicit StartTagScanner(unsigned int maxAttributes);
    // False, and from then on always, once a start tag holds more than the bound.
    bool scan(const unsigned char* data, size_t length);
    bool refused() const { return m_refused; }
    // Line (from 1) and name of the start tag that went past the bound.
    int line() const { return m_refusedLine; }
    const std::string& element() const { return m_refusedElement; }
    unsigned int maxAttributes() const { return m_maxAttributes; }
    /* The next node element whose end the scanner has passed, in document
     * order; false when there is none yet. */
    bool takeSpan(Span* span);
    // Bytes of one code unit of the document (0 before its first four bytes).
    unsigned int unitWidth() const { return m_unitWidth; }
    /* Refused for its encoding rather than an element: the encoding the
     * document declares, or its first bytes, when the scanner cannot read
     * its layout (EBCDIC and the like: libxml2 would convert them, and the
     * bound on attributes would not be seen). Empty otherwise. */
    const std::string& refusedEncoding() const { return m_refusedEncoding; }
    // The line (from 1) the scanner has reached.
    int currentLine() const { return m_line; }
    /* The line of the document's first markup declaration outside every
     * element ("<!DOCTYPE ..."), -1 while none was seen: libxml2 keeps no
     * line for a document type declaration. */
    int doctypeLine() const { return m_doctypeLine; }

private:
    // One byte of a code unit; a whole unit goes to step.
    void take(unsigned char byte);
    void step(unsigned int c);
    void capture(unsigned int c);
    void closeSpan();
    void checkDeclaration();
    unsigned int m_maxAttributes;
    int m_state = 0;
    unsigned int m_unitWidth = 0;  // 0 until the first bytes tell the encoding
    bool m_bigEndian = false;
    unsigned char m_pending[4] = {0, 0, 0, 0};
    unsigned int m_pendingCount = 0;
    unsigned int m_attributes = 0;
    unsigned int m_quote = 0;
    unsigned int m_last = 0, m_beforeLast = 0;
    int m_line = 1;
    int m_tagLine = 1;
    int m_bangLine = 1;
    int m_doctypeLine = -1;
    std::string m_name;
    bool m_refused = false;
    int m_refusedLine = -1;
    std::string m_refusedElement;
    std::string m_refusedEncoding;
    // The document's first processing instruction while it is read (its XML declaration), at most 256 units.
    bool m_inDeclaration = false;
    bool m_declarationSeen = false;
    std::string m_declaration;
    // Open elements around the scanner; a start tag counts once its ">" is seen.
    int m_depth = 0;
    bool m_capturing = false;
    unsigned int m_highSurrogate = 0;
    Span m_current;
    std::deque<Span> m_spans;
};

class XmlParser {
public:
    XmlParser();
    // Closes the reader, clears the alias map.
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // BadInvalidArgument when the name has no UTF-8 form.
    tagEnumModelDesignerStatus setFile(const std::string& name);
    const std::string& getFile() const { return fileName; }

    /* Opens the file (from the top) and yields the first requested record;
     * *done is true when the document held none. Null arguments:
     * BadInvalidArgument. A failure clears the record, leaves the text in
     * its message, file and line at the element, and closes the reader. */
    tagEnumModelDesignerStatus beginParse(XmlParserContext* context, unsigned int passFlags, bool* done);
    /* The next requested record; *done true at the end of the document.
     * BadInvalidState without an open reader. */
    tagEnumModelDesignerStatus parseNext(XmlParserContext* context, bool* done);

    // Closes and frees the reader and removes the generic error handler.
    void clearReader();
    void clearAliasMap();

    // The status of a libxml2 error code, and the trace level of its level.
    static tagEnumModelDesignerStatus xmlParserErrorToModelDesignerStatus(int code);
    static tagEnumTraceLevel xmlErrorLevelToTraceLevel(int level);
    /* Whether a libxml2 error is one of its bounds on the document (text
     * node size, look-ahead, nesting depth, entity amplification). */
    static bool isLimitError(int code, const std::string& text);

    // The aliases of the current pass's document, as written (file namespace indexes).
    const AliasMap& getAliasMap() const { return aliasMap; }

    /* The element of the last step, as a user finds it in the file: its
     * name and, for a node element, its NodeId as written ("UAVariable
     * ns=1;i=7"); empty before the first step. Kept after a failure. */
    std::string describeElement() const;

    /* Whether an unreadable value of a UAVariable is reported as a warning
     * (the default); off for a second reading of a file that was reported. */
    void setReportValueWarnings(bool report) { reportValueWarnings = report; }
    /* Whether a node element is read for who it is alone: its attributes
     * and the elements before its value (DisplayName .. References); its
     * value, definition and text are stepped over. For the importer's
     * identification pass, which needs no more and should cost little. */
    void setIdentityOnly(bool only) { identityOnly = only; }

    /* The bound on the attributes of one element (a start tag's
     * attributes and namespace declarations together), process-wide;
     * 1000 by default, at least 64. A document with an element past it is
     * refused with BadParserError naming the element and its line. */
    static void setMaxAttributesPerElement(unsigned int count);
    static unsigned int getMaxAttributesPerElement();
    static const unsigned int DefaultMaxAttributesPerElement = 1000;

    /* The bound on the bytes of one imported value (a Value element of a
     * UAVariable or UAVariableType), process-wide: each array element
     * counts its size, each string, byte string and XML element its
     * decoded bytes. 16 MiB by default (the serializer's default message
     * size: a larger value would not reach a client in one Read), at least
     * 1024. A value past it is refused as an unreadable value is: a warning
     * naming the node for a UAVariable (imported without value), the
     * import's failure for a UAVariableType. */
    static void setMaxValueBytes(size_t bytes);
    static size_t getMaxValueBytes();
    static const size_t DefaultMaxValueBytes = 16u * 1024u * 1024u;

    /* The bound on the bytes the parser reads from one compressed file
     * (gzip or xz, which libxml2 decompresses as it reads), process-wide:
     * the reader keeps each node element's text, so a small file that
     * expands a thousandfold would make the import hold as much. A pass
     * reads at most this or the file's own size, whichever is larger, so a
     * plain file is never refused for it. 128 MiB by default (the standard
     * model is some 4 MB, the largest companion models a few times that),
     * at least 1 MiB (0 gives the least). A file past it is refused with
     * BadParserError naming the file and the bound. */
    static void setMaxDecompressedBytes(size_t bytes);
    static size_t getMaxDecompressedBytes();
    static const size_t DefaultMaxDecompressedBytes = 128u * 1024u * 1024u;
    /* The bytes the parser was given in the current or last pass (after
     * decompression), up to where it stopped. */
    unsigned long long getBytesRead() const { return bytesRead; }

    /* The elements one node may give for one localized text (DisplayName,
     * Description, InverseName: each element one translation): each
     * translation added copies and looks up the text's whole set, so their
     * count must stay small. A product ships a few languages; 64 covers
     * every language a model is translated into. One more element is
     * refused with BadParserError naming the element and the bound. */
    static const unsigned int MaxTranslationsPerText = 64;

    // What libxml2 last reported in this pass (0 and empty when nothing).
    tagEnumModelDesignerStatus getLastLibXmlErrorStatus() const { return lastLibXmlErrorStatus; }
    const std::string& getLastLibXmlErrorText() const { return lastLibXmlErrorText; }

    /* The line of a node whose stored line is storedLine (libxml2 keeps 16
     * bits, and 65535 for every line from there on) read while the parser
     * stands at parserLine: the line below parserLine whose low 16 bits are
     * storedLine; from 65535 on, parserLine itself. The reader takes it as
     * it reaches an element's start tag, while the parser is at most its
     * read-ahead past it. */
    static int fullLine(unsigned int storedLine, int parserLine);

    /* libxml2's options for every document: blanks dropped, no network
     * access; never entity substitution, DTD loading or XInclude, and
     * libxml2's size and entity amplification limits kept (no HUGE). */
    static const int ReaderOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET;
    /* Names libxml2 would open over the network (http://, ftp://) rather
     * than as files. */
    static bool isNetworkName(const std::string& name);

private:
    tagEnumModelDesignerStatus parseUANodeSet(XmlParserContext* context);
    void finishStep(XmlParserContext* context, bool* done);
    tagEnumModelDesignerStatus failPass(XmlParserContext* context, tagEnumModelDesignerStatus status);

    tagEnumModelDesignerStatus parseUANodeAttributes(XmlParserContext* context);
    tagEnumModelDesignerStatus parseUAInstanceAttributes(XmlParserContext* context);
    tagEnumModelDesignerStatus parseUATypeAttributes(XmlParserContext* context);
    tagEnumModelDesignerStatus parseUANodeElements(XmlParserContext* context);
    // The repeated elements of one localized text, at most MaxTranslationsPerText.
    tagEnumModelDesignerStatus parseTranslations(const char* elementName, LocalizedTextStruct* text,
                                                 XmlParserContext* context, bool skipEmpty);
    tagEnumModelDesignerStatus parseUAInstanceElements(XmlParserContext* context);
    tagEnumModelDesignerStatus parseUATypeElements(XmlParserContext* context);

    tagEnumModelDesignerStatus parseNamespaceUris(XmlParserContext* context);
    tagEnumModelDesignerStatus parseServerUris(XmlParserContext* context);

    /* The node element just read (name) as the file writes it, into the
     * record's xmlElement: taken from the scanner rather than expanded into
     * a tree, so a large value costs its text once, not a node per element. */
    tagEnumModelDesignerStatus takeElementText(XmlParserContext* context, const char* name);
    void noteRootNamespaces();
    void contextSetFileAndLine(XmlParserContext* context);

    /* One node element of the given kind (UAObject ... UAReferenceType):
     * attributes, children in their order, the end tag. */
    tagEnumModelDesignerStatus parseNode(XmlParserContext* context, const char* elementName, unsigned int kind);
    tagEnumModelDesignerStatus parseAttributes(XmlParserContext* context, unsigned int kind);
    tagEnumModelDesignerStatus parseVariableAttributes(XmlParserContext* context);
    tagEnumModelDesignerStatus parseClassChild(XmlParserContext* context, unsigned int kind);
    tagEnumModelDesignerStatus parseValueElement(XmlParserContext* context, bool failureIsWarning);
    // Past every node up to the end tag at depth; BadParserError when the reader leaves that depth.
    tagEnumModelDesignerStatus skipToEndOf(int depth);
    // The name and kind of the node element the reader stands on; null for none.
    const char* nodeElementAt(unsigned int* kind);
    tagEnumModelDesignerStatus returnRecord(XmlParserContext* context, unsigned int kind, bool advance);
    int currentLine();
    void noteElementLine();
    void noteElementName();
    void contextSetFailureLine(XmlParserContext* context);

    void setLastLibXmlError(tagEnumModelDesignerStatus status, const std::string& text);
    static void errorCallback(void* parser, xmlErrorPtr error);
    static void customErrorFunction(void* context, const char* format, ...);

    std::string fileName;
    std::string fileNameUtf8;
    tagEnumModelDesignerStatus lastLibXmlErrorStatus;
    std::string lastLibXmlErrorText;
    // The line libxml2 gave with that error (-1: none).
    int lastLibXmlErrorLine;
    AliasMap aliasMap;
    xmlTextReaderPtr reader;
    int parseState;
    unsigned int passFlags;
    // Whether the UANodeSet element is an empty-element tag.
    bool nodeSetIsEmpty;
    // Line and depth of the element of the current step, taken when the reader reached its start tag.
    int elementLine;
    int elementDepth;
    // The reader stands on the end of the last record's element: the next step first moves past it.
    bool advanceFirst;
    // Whether the current step has set the record's file and line.
    bool lineSetInStep;
    // Name and NodeId text of the element of the current step (see describeElement).
    std::string stepElement;
    std::string stepNodeId;
    bool reportValueWarnings = true;
    bool identityOnly = false;
    // The namespace declarations of the UANodeSet element (name, value), given to each element's text.
    std::vector<std::pair<std::string, std::string>> rootNamespaces;
    // The document's input under the reader, its bytes seen by the scanner first (see beginParse).
    struct ScannedInput;
    ScannedInput* scannedInput = nullptr;
    unsigned long long bytesRead = 0;
    xmlParserInputBufferPtr input = nullptr;
    static int scannedRead(void* context, char* buffer, int length);
    static int scannedClose(void* context);
};

}  // namespace NodeSet2Import
}  // namespace ModelDesigner

#endif
