/*
 * Reads a NodeSet2 file through a libxml2 text reader and hands it to the caller one record at a
 * time. beginParse opens the file and puts a scanner between the input and libxml2; it and
 * parseNext then run one state machine until a record is complete or the document ends. The URI
 * tables in the context outlive a step, and node ids are decoded through the aliases and the
 * context's namespace index map, which this code reads but does not fill. The scanner queues the
 * raw text of each node element, and the parser takes one text off for each such element it reads
 * or skips, so the two must stay in step. A failure ends the pass in failPass, which settles the
 * message, the file and the line.
 */
#include "nodeset2/XmlParser.h"

#include <atomic>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>

#include "capi/QxValueTypesApi.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "nalto_logger.h"
#include "nalto_stringstream.h"
#include "nodeset2/LiveRecords.h"
#include "nodeset2/UaNodeSet2Parser.h"
#include "nodeset2/UaParserSupport.h"
#include "nodeset2/UaTypesDecoder.h"
#include "nodeset2/UaTypesParser.h"
#include "utils/qx_memory.h"

namespace ModelDesigner {
namespace NodeSet2Import {

namespace {

typedef tagEnumModelDesignerStatus StatusXmlParser;
const StatusXmlParser GoodXmlParser = ModelDesignerStatus_Good;
const StatusXmlParser BadInvalidArgumentXmlParser = ModelDesignerStatus_BadInvalidArgument;
const StatusXmlParser BadParserErrorXmlParser = ModelDesignerStatus_BadParserError;

const char* const NodeIdMessage = "The string is neither a valid NodeId nor a known alias.";
const char* const ValueWarning = "WARNING failed to parse the value, set to NULL.";

// The parse states (see the header of the state machine in parseUANodeSet).
enum {
    // The values rise in the order of the sections in the file. parseUANodeSet moves forward
    // through them and sets the next state before it reads a section, so a step that returns a
    // record resumes behind it.
    StateBeforeNodeSet = 0,
    StateVersion = 1,
    StateLastModified = 2,
    StateNamespaceUris = 3,
    StateServerUris = 4,
    StateModels = 5,
    StateAliases = 6,
    StateExtensions = 7,
    StateNodes = 8,
    StateNodeSetEnd = 9,
    StateFinished = 10
};

// libxml2 keeps an element's line in 16 bits and stores 65535 for every line from there on.
const unsigned int StoredLineCap = 65535;

/* One attribute of the element the reader stands on, as an owned libxml2
 * text (null when absent). */
class AttributeXmlParser {
public:
    AttributeXmlParser(xmlTextReaderPtr reader, const char* name) : m_text(UaParserSupport::getAttribute(reader, name)) {}
    ~AttributeXmlParser() {
        // libxml2 allocated the text, so it goes back through xmlFree.
        if (m_text != nullptr) xmlFree(m_text);
    }
    // A copy would free the same text twice.
    AttributeXmlParser(const AttributeXmlParser&) = delete;
    AttributeXmlParser& operator=(const AttributeXmlParser&) = delete;
    bool present() const { return m_text != nullptr; }
    // The pointer is valid as long as this object lives and null when the attribute is absent, so
    // callers ask present() first.
    const char* text() const { return reinterpret_cast<const char*>(m_text); }

private:
    xmlChar* m_text;
};

// A NodeId attribute text through the aliases, then mapped to the server's namespace table.
StatusXmlParser decodeMappedNodeId(const char* text, const AliasMap& aliases, const NamespaceMap& namespaceMap,
                          NodeIdStruct* out, std::string* message) {
    StatusXmlParser status = UaNodeSet2Decoder::decodeNodeId(text, &aliases, out);
    if (status != GoodXmlParser) {
        *message = NodeIdMessage;
        return status;
    }
    // The decoded index counts in the file's own table. If it cannot be mapped, the id is cleared,
    // so that no caller can take one with a file index for a server id. The message stays as it
    // was in that case, and failPass falls back on the status description.
    status = UaParserSupport::mapNamespaceIndex(&out->m_namespaceIndex, namespaceMap);
    if (status != GoodXmlParser) out->clear();
    return status;
}

// An optional attribute with its decoder; absent leaves *out as it is.
template <typename T>
StatusXmlParser decodeOptional(xmlTextReaderPtr reader, const char* name, StatusXmlParser (*decode)(const char*, T*), T* out) {
    // Since an absent attribute writes nothing, callers put the default into *out first, as
    // parseAttributes does with the access levels.
    AttributeXmlParser attribute(reader, name);
    if (!attribute.present()) return GoodXmlParser;
    return decode(attribute.text(), out);
}

/* Reads past the elements of that name (one, or any number when repeated)
 * that the schema allows where the reader stands and the address space has
 * nowhere to keep. */
StatusXmlParser skipElements(xmlTextReaderPtr reader, const char* name, bool repeated) {
    // Finding no such element is Good, which makes this fit for optional children. The reader ends
    // on the first node not skipped. Without repeated, a second element of the name stays unread,
    // and the next check for a start or end tag meets it.
    StatusXmlParser status = GoodXmlParser;
    while (status == GoodXmlParser && UaParserSupport::isXmlStartElement(reader, name, UANodeSetNamespace)) {
        status = UaParserSupport::consumeXmlTree(reader);
        if (!repeated) break;
    }
    return status;
}

}  // namespace

// The list covers the members without a constructor of their own. The three pointers have to be
// null here, because XmlParserContext_Clear takes a non-null one for memory it must release.
XmlParserContext::XmlParserContext()
    : line(-1),
      elementKind(0),
      models(nullptr),
      modelCount(0),
      extensions(nullptr),
      extensionCount(0),
      writeMask(0),
      userWriteMask(0),
      eventNotifier(0),
      containsNoLoops(false),
      isAbstract(false),
      valueRank(0),
      arrayDimensions(nullptr),
      arrayDimensionCount(0),
      accessLevel(0),
      userAccessLevel(0),
      minimumSamplingInterval(0.0),
      historizing(false),
      symmetric(false),
      executable(false),
      userExecutable(false),
      leftOut(false) {
    enterLiveRecord(this, RecordKind::Node);
}

// A record dropped while it holds a node must not leak its allocator contents.
XmlParserContext::~XmlParserContext() {
    // Undoes the constructor's enterLiveRecord, before the contents are released.
    leaveLiveRecord(this);
    XmlParserContext_Clear(this);
}

// Sets the three array pointers to null without releasing what they point to, so it is meant for a
// record that holds nothing. A record in use goes through XmlParserContext_Clear instead.
void XmlParserContext_Init(XmlParserContext* context) {
    if (context == nullptr) return;
    context->fileName.clear();
    context->line = -1;
    context->elementKind = 0;
    context->message.clear();
    // Unlike XmlParserContext_Clear, this also empties the tables that are kept from step to step.
    context->namespaceUris.clear();
    context->serverUris.clear();
    context->namespaceIndexMap.clear();
    context->version.clear();
    context->lastModified.clear();
    context->models = nullptr;
    context->modelCount = 0;
    context->extensions = nullptr;
    context->extensionCount = 0;
    context->nodeId.clear();
    context->browseName.clear();
    context->description.clear();
    context->displayName.clear();
    context->writeMask = 0;
    context->userWriteMask = 0;
    context->references.clear();
    context->xmlElement.clear();
    context->parentNodeId.clear();
    context->eventNotifier = 0;
    context->containsNoLoops = false;
    context->isAbstract = false;
    context->value.init();
    context->dataType.clear();
    context->valueRank = 0;
    context->arrayDimensions = nullptr;
    context->arrayDimensionCount = 0;
    context->accessLevel = 0;
    context->userAccessLevel = 0;
    context->minimumSamplingInterval = 0.0;
    context->historizing = false;
    context->symmetric = false;
    context->inverseName.clear();
    context->executable = false;
    context->userExecutable = false;
    context->leftOut = false;
}

// Releases what belongs to a single record. The file name, line, message, version, both URI tables
// and the namespace index map stay: the tables serve the following steps, and failPass relies on a
// message surviving this call.
void XmlParserContext_Clear(XmlParserContext* context) {
    if (context == nullptr) return;
    UaParserSupport::releaseByteStrings(&context->models, &context->modelCount);
    UaParserSupport::releaseByteStrings(&context->extensions, &context->extensionCount);
    context->elementKind = 0;
    context->lastModified.clear();
    context->nodeId.clear();
    context->browseName.clear();
    context->description.clear();
    context->displayName.clear();
    context->writeMask = 0;
    context->userWriteMask = 0;
    UaParserSupport::releaseReferences(&context->references);
    context->xmlElement.clear();
    context->parentNodeId.clear();
    context->eventNotifier = 0;
    context->containsNoLoops = false;
    context->isAbstract = false;
    context->value.clear();
    context->dataType.clear();
    context->valueRank = 0;
    if (context->arrayDimensions != nullptr) QxFreeMemory(context->arrayDimensions);
    context->arrayDimensions = nullptr;
    // Reset together with the pointer, because parseVariableAttributes refuses to run unless both
    // are empty.
    context->arrayDimensionCount = 0;
    context->accessLevel = 0;
    context->userAccessLevel = 0;
    context->minimumSamplingInterval = 0.0;
    context->historizing = false;
    context->symmetric = false;
    context->inverseName.clear();
    context->executable = false;
    context->userExecutable = false;
    context->leftOut = false;
}

tagEnumModelDesignerStatus verifyXmlStartElementNode(xmlTextReaderPtr reader, const char* localName,
                                                     bool* isEmptyElement) {
    // The out parameter is written only on a match, so callers set it beforehand. It may be null
    // when the answer is not needed.
    if (!UaParserSupport::isXmlStartElement(reader, localName, UANodeSetNamespace)) return BadParserErrorXmlParser;
    if (isEmptyElement != nullptr) *isEmptyElement = xmlTextReaderIsEmptyElement(reader) == 1;
    return GoodXmlParser;
}

namespace {
// Shared by the whole process and atomic, so it can be set while another thread parses. beginParse
// reads it once when it opens a file, so a change takes effect with the next pass.
std::atomic<unsigned int> s_maxAttributesPerElement(XmlParser::DefaultMaxAttributesPerElement);
const unsigned int LeastMaxAttributesPerElement = 64;

// States of the start tag scanner.
enum {
    ScanText,
    ScanAfterLess,     // "<"
    ScanName,          // a start tag's name
    ScanInTag,         // between a start tag's attributes
    ScanBeforeValue,   // after an attribute's "="
    ScanInValue,       // inside a quoted value
    ScanEndTag,        // "</...", up to ">"
    ScanBang,          // "<!"
    ScanBangDash,      // "<!-"
    ScanComment,       // up to "-->"
    ScanCData,         // "<![", up to "]]>"
    ScanDeclaration,   // "<!DOCTYPE ..." and the like, up to ">"
    ScanInstruction    // "<?", up to "?>"
};

bool IsBlank(unsigned int c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }
}  // namespace

StartTagScanner::StartTagScanner(unsigned int maxAttributes) : m_maxAttributes(maxAttributes) {}

// Takes the document in chunks that may break anywhere, even inside a character, because the
// position is kept in members. The first four bytes are held back until they tell the unit width
// and are then replayed. Once the document is refused, each later call returns false as well.
bool StartTagScanner::scan(const unsigned char* data, size_t length) {
    for (size_t i = 0; i < length && !m_refused; ++i) {
        if (m_unitWidth != 0) {
            take(data[i]);
            continue;
        }
        // The first four bytes tell the width of a code unit (the encoding detection of XML's appendix F).
        m_pending[m_pendingCount++] = data[i];
        // The four bytes may arrive over several calls, so nothing is decided before they are
        // complete.
        if (m_pendingCount < 4) continue;
        // Copied out because take stores into m_pending from the front again when these bytes are
        // replayed below.
        const unsigned char b[4] = {m_pending[0], m_pending[1], m_pending[2], m_pending[3]};
        // Either the byte order mark 00 00 FE FF or a "<" written as 00 00 00 3C. The four-byte
        // layouts are tested before the two-byte ones, since FF FE 00 00 begins with the UTF-16
        // mark FF FE and would be taken for it.
        if (b[0] == 0 && b[1] == 0 && (b[2] == 0xFE || b[2] == 0) && (b[3] == 0xFF || b[3] == '<')) {
            m_unitWidth = 4;
            m_bigEndian = true;
        } else if ((b[0] == 0xFF || b[0] == '<') && (b[1] == 0xFE || b[1] == 0) && b[2] == 0 && b[3] == 0) {
            m_unitWidth = 4;
        } else if ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0 && b[1] == '<')) {
            // UTF-16 with the high byte first: the mark FE FF, or "<" as 00 3C.
            m_unitWidth = 2;
            m_bigEndian = true;
        } else if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == '<' && b[1] == 0)) {
            // The low byte comes first: FF FE, or "<" as 3C 00. m_bigEndian is left alone here and
            // in the other little-endian branch.
            m_unitWidth = 2;
        } else {
            m_unitWidth = 1;
            /* A document of one-byte units the scanner reads starts with "<",
             * blank space or the UTF-8 byte order mark; anything else is a
             * layout (EBCDIC, ...) whose tags it would not see. */
            if (b[0] != '<' && !IsBlank(b[0]) && !(b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)) {
                static const char Hex[] = "0123456789ABCDEF";
                std::string first = "with the first bytes";
                // Writes each byte as two hex digits, the upper four bits first: 0x4C becomes "
                // 4C". failPass puts this text where it would otherwise name the declared
                // encoding.
                for (unsigned char x : b) first += std::string(" ") + Hex[x >> 4] + Hex[x & 15];
                m_refused = true;
                m_refusedLine = 1;
                m_refusedEncoding = first;
            }
        }
        m_pendingCount = 0;
        // Replays the bytes used for detection, so that a "<" among them reaches the state machine
        // and the line count starts with the first character.
        for (unsigned int k = 0; k < 4 && !m_refused; ++k) take(b[k]);
    }
    return !m_refused;
}

// Collects the bytes of one code unit and passes the finished unit to step. With one-byte units
// each byte goes straight on; with wider ones an incomplete unit waits in m_pending for the next
// byte.
void StartTagScanner::take(unsigned char byte) {
    m_pending[m_pendingCount++] = byte;
    if (m_pendingCount < m_unitWidth) return;
    unsigned int unit = 0;
    // Builds the unit from its highest byte down. In little-endian UTF-16 the bytes 3C 00 are
    // taken as index 1, then index 0: 00, then 3C, giving 0x003C, which is "<".
    for (unsigned int n = 0; n < m_unitWidth; ++n)
        unit = (unit << 8) | m_pending[m_bigEndian ? n : m_unitWidth - 1 - n];
    m_pendingCount = 0;
    step(unit);
}

// Has to list the same names as nodeElementAt. The scanner keeps a text for each of these elements
// and the parser takes one for each it recognises, so a name in just one of the lists would shift
// the texts against the nodes.
bool IsNodeElementName(const std::string& name) {
    static const char* const Names[] = {"UAObject",     "UAVariable",     "UAMethod",   "UAView",
                                        "UAObjectType", "UAVariableType", "UADataType", "UAReferenceType"};
    for (const char* known : Names) {
        if (name == known) return true;
    }
    return false;
}

// One code point onto a UTF-8 text.
void AppendUtf8(std::string& text, unsigned int c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits. For 0x20AC: 0xE0 | 0x2 is E2, 0x80 | 0x02 is 82 and
        // 0x80 | 0x2C is AC.
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // The mask keeps the first byte within its bit pattern even when a four-byte unit holds a
        // number above the Unicode range.
        text += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Adds one unit to the text being kept. Wider units become UTF-8 at once; single bytes are kept as
// the file has them, because the unit width does not tell their encoding, and takeElementText
// converts them later.
void StartTagScanner::capture(unsigned int c) {
    if (m_unitWidth == 1) {
        m_current.text += static_cast<char>(c);
        return;
    }
    // The first half of a UTF-16 pair is no character yet, so it waits for the second half and
    // nothing is written.
    if (m_unitWidth == 2 && c >= 0xD800 && c <= 0xDBFF) {
        m_highSurrogate = c;
        return;
    }
    if (m_unitWidth == 2 && c >= 0xDC00 && c <= 0xDFFF && m_highSurrogate != 0) {
        // Joins the pair. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 is 0xF600, plus 0x10000
        // gives 0x1F600.
        c = 0x10000 + ((m_highSurrogate - 0xD800) << 10) + (c - 0xDC00);
    }
    m_highSurrogate = 0;
    AppendUtf8(m_current.text, c);
}

// Puts the finished text at the end of the queue. The new empty Span matters: step takes an empty
// name in m_current as the sign that the element has not been identified yet.
void StartTagScanner::closeSpan() {
    m_spans.push_back(std::move(m_current));
    m_current = Span();
    m_capturing = false;
}

/* The encodings whose bytes the scanner reads: ASCII-compatible ones byte by
 * byte, UTF-16 and UCS-4 by code unit. Another declared encoding is refused:
 * libxml2 would convert it, and the scanner would count no attribute. */
void StartTagScanner::checkDeclaration() {
    m_inDeclaration = false;
    // The blank after "xml" is part of the test, so another instruction whose name merely begins
    // that way, such as xml-stylesheet, is not read as the declaration.
    if (m_declaration.compare(0, 4, "xml ") != 0 && m_declaration.compare(0, 4, "xml\t") != 0 &&
        m_declaration.compare(0, 4, "xml\r") != 0 && m_declaration.compare(0, 4, "xml\n") != 0)
        return;
    const size_t key = m_declaration.find("encoding");
    // A declaration that names no encoding leaves nothing to check here.
    if (key == std::string::npos) return;
    size_t i = key + 8;
    // Skips from the end of the word to the opening quote, over the equals sign and blanks on
    // either side of it.
    while (i < m_declaration.size() && (IsBlank(static_cast<unsigned char>(m_declaration[i])) || m_declaration[i] == '='))
        ++i;
    if (i >= m_declaration.size() || (m_declaration[i] != '"' && m_declaration[i] != '\'')) return;
    // The closing quote must be the same character as the opening one, either kind being allowed
    // in XML.
    const size_t end = m_declaration.find(m_declaration[i], i + 1);
    if (end == std::string::npos) return;
    const std::string declared = m_declaration.substr(i + 1, end - i - 1);
    std::string name;
    // Encoding names are compared without regard to case. The cast to unsigned char is needed
    // because toupper is not defined for the negative values a plain char can have.
    for (char x : declared) name += static_cast<char>(toupper(static_cast<unsigned char>(x)));
    static const char* const Readable[] = {"UTF-8",    "UTF8",     "US-ASCII", "ASCII",   "UTF-16",
                                           "UTF16",    "UTF-16LE", "UTF-16BE", "UCS-4",   "UCS4",
                                           "UCS-4LE",  "UCS-4BE",  "ISO-10646-UCS-4", "UCS-2", "ISO-10646-UCS-2"};
    bool readable = std::find(std::begin(Readable), std::end(Readable), name) != std::end(Readable);
    // The prefix has 9 characters, so a length of 10 or 11 leaves one or two characters, which
    // must be digits: ISO-8859-1 and ISO-8859-15 pass, the bare prefix does not.
    if (!readable && name.compare(0, 9, "ISO-8859-") == 0 && name.size() > 9 && name.size() <= 11)
        readable = name.find_first_not_of("0123456789", 9) == std::string::npos;
    // The Windows code pages keep ASCII in place as ISO-8859-n does (files written on Windows declare them).
    if (!readable && name.size() == 12 && name.compare(0, 11, "WINDOWS-125") == 0)
        readable = name[11] >= '0' && name[11] <= '8';
    if (readable) return;
    m_refused = true;
    m_refusedLine = m_line;
    // The file's text, for a message: escaped and cut.
    m_refusedEncoding = "\"" + NaltoUtil::boundedEscapedText(declared, 64) + "\"";
}

// Hands out the oldest finished element text, so texts come in document order. False means that no
// element has been completed since the last one was taken.
bool StartTagScanner::takeSpan(Span* span) {
    if (m_spans.empty()) return false;
    *span = std::move(m_spans.front());
    m_spans.pop_front();
    return true;
}

// Moves the state machine by one character. It follows just enough of XML's syntax to know where
// tags, attribute values, comments and CDATA sections begin and end, and from that counts
// attributes, tracks the depth and cuts out the text of the node elements.
void StartTagScanner::step(unsigned int c) {
    // Counted in whatever state the machine is, so line breaks inside values and comments are
    // included.
    if (c == 0x0A) ++m_line;
    // Done before the switch, so that the ">" ending an element is already in its text when
    // closeSpan moves the text to the queue.
    if (m_capturing) capture(c);
    // The end of a start tag: an element opens unless the tag ends in "/>".
    const auto closeStartTag = [this](bool empty) {
        m_state = ScanText;
        if (!empty) {
            // Depth counts open elements, so it is 1 directly inside UANodeSet. An element closed
            // within its own start tag never raises it; if that happens at depth 1, its text is
            // complete here, as no end tag will follow.
            ++m_depth;
        } else if (m_capturing && m_depth == 1) {
            closeSpan();
        }
    };
    switch (m_state) {
    case ScanText:
        if (c == '<') {
            m_state = ScanAfterLess;
            /* A child of UANodeSet may be a node element: kept from its "<"
             * until its name tells (the name's end drops any other). */
            if (m_depth == 1 && !m_capturing) {
                // The "<" itself went by before capturing was on, so it is put in by hand.
                m_capturing = true;
                m_current = Span();
                m_current.text = "<";
            }
        }
        break;
    case ScanAfterLess:
        // What follows the "<" is no element name, so the text begun for a possible node element
        // is dropped. This concerns comments and end tags directly inside UANodeSet; within a node
        // element the depth is above 1 and capturing goes on.
        if (m_capturing && m_depth == 1 && m_current.name.empty() && (c == '!' || c == '?' || c == '/' || c == '<' || IsBlank(c) || c == '>')) {
            m_capturing = false;
            m_current = Span();
        }
        if (c == '!') {
            m_state = ScanBang;
            // Kept for a document type declaration, which shows itself as one only with the next
            // character, possibly on another line.
            m_bangLine = m_line;
        } else if (c == '?') {
            m_state = ScanInstruction;
            // Only the document's very first instruction can be its XML declaration.
            m_inDeclaration = !m_declarationSeen && m_depth == 0;
            m_declarationSeen = true;
            m_declaration.clear();
        } else if (c == '/') {
            m_state = ScanEndTag;
        } else if (c == '<') {
            m_state = ScanAfterLess;
        } else if (!IsBlank(c) && c != '>') {
            m_state = ScanName;
            m_attributes = 0;
            // The line where the tag begins. A tag refused for its attributes is reported here
            // even if the attribute that went too far stands many lines further down.
            m_tagLine = m_line;
            // The name is compared with ASCII names and shown in messages, so a "?" in place of
            // another character is enough.
            m_name.assign(1, c < 0x80 ? static_cast<char>(c) : '?');
        } else {
            m_state = ScanText;
        }
        break;
    case ScanName:
        if (c == '>' || IsBlank(c) || c == '/') {
            // Now the name is complete, which settles once whether a child of UANodeSet is kept: a
            // node element goes on capturing, another one is dropped with the text gathered so
            // far.
            if (m_capturing && m_depth == 1 && m_current.name.empty()) {
                if (IsNodeElementName(m_name)) {
                    m_current.name = m_name;
                } else {
                    m_capturing = false;
                    m_current = Span();
                }
            }
        }
        if (c == '>') {
            closeStartTag(false);
        } else if (IsBlank(c) || c == '/') {
            m_state = ScanInTag;
        } else if (m_name.size() < 100) {
            // Longer names are cut at 100 characters, well above the longest node element name, so
            // a name costs a bounded amount of memory.
            m_name += c < 0x80 ? static_cast<char>(c) : '?';
        }
        break;
    case ScanInTag:
        if (c == '>') {
            // An element without content is told by the character just before the ">". A slash
            // directly behind the name also leads to this state, and m_last holds it by now. A
            // slash at the end of a value does not count, since the closing quote comes in
            // between.
            closeStartTag(m_last == '/');
        } else if (c == '=') {
            // An attribute is counted at its "=". One inside a quoted value is not seen here, so
            // a="x=y" counts once. Namespace declarations count like other attributes. With a
            // bound of 64 the 65th one refuses the document.
            if (++m_attributes > m_maxAttributes) {
                m_refused = true;
                m_refusedLine = m_tagLine;
                m_refusedElement = m_name;
            }
            m_state = ScanBeforeValue;
        } else if (c == '"' || c == '\'') {
            // Remembered because the other kind of quote may stand inside the value as plain text.
            m_quote = c;
            m_state = ScanInValue;
        }
        break;
    case ScanBeforeValue:
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = ScanInValue;
        } else if (c == '>') {
            closeStartTag(false);
        } else if (!IsBlank(c)) {
            m_state = ScanInTag;
        }
        break;
    case ScanInValue:
        // Only the matching quote ends a value; a ">" or "=" in it changes nothing.
        if (c == m_quote) m_state = ScanInTag;
        break;
    case ScanEndTag:
        if (c == '>') {
            m_state = ScanText;
            // Guarded because the depth must not fall below zero on an end tag that closes
            // nothing.
            if (m_depth > 0) --m_depth;
            // Back at depth 1, the element that just closed was a direct child of UANodeSet, so
            // its text is complete.
            if (m_capturing && m_depth == 1) closeSpan();
        }
        break;
    case ScanDeclaration:
        if (c == '>') m_state = ScanText;
        break;
    case ScanBang:
        m_state = c == '-' ? ScanBangDash : c == '[' ? ScanCData : c == '>' ? ScanText : ScanDeclaration;
        // Outside the root element such a declaration is a document type declaration. The line of
        // the first one is kept, and failPass names it as the reason should the pass fail.
        if (m_state == ScanDeclaration && m_depth == 0 && m_doctypeLine < 0) m_doctypeLine = m_bangLine;
        break;
    case ScanBangDash:
        m_state = c == '-' ? ScanComment : c == '>' ? ScanText : ScanDeclaration;
        // Forgets the dashes that opened the comment. Otherwise a ">" right after them would be
        // taken for the comment's end.
        m_last = m_beforeLast = 0;
        break;
    case ScanComment:
        // The end needs both characters before the ">", so a single dash followed by ">" stays
        // part of the comment.
        if (c == '>' && m_last == '-' && m_beforeLast == '-') m_state = ScanText;
        break;
    case ScanCData:
        if (c == '>' && m_last == ']' && m_beforeLast == ']') m_state = ScanText;
        break;
    case ScanInstruction:
        // Keeps at most 256 characters of the declaration, so an overlong one cannot grow the
        // buffer without limit.
        if (m_inDeclaration && m_declaration.size() < 256) m_declaration += c < 0x80 ? static_cast<char>(c) : '?';
        if (c == '>' && m_last == '?') {
            m_state = ScanText;
            if (m_inDeclaration) checkDeclaration();
        }
        break;
    default:
        m_state = ScanText;
        break;
    }
    // Updated after the switch, so that each state sees the two characters before the current one.
    m_beforeLast = m_last;
    m_last = c;
}

// A smaller number is raised to the least bound instead of being refused: 10 is stored as 64.
void XmlParser::setMaxAttributesPerElement(unsigned int count) {
    s_maxAttributesPerElement = count < LeastMaxAttributesPerElement ? LeastMaxAttributesPerElement : count;
}

unsigned int XmlParser::getMaxAttributesPerElement() { return s_maxAttributesPerElement; }

namespace {
std::atomic<size_t> s_maxValueBytes(XmlParser::DefaultMaxValueBytes);
const size_t LeastMaxValueBytes = 1024;
}  // namespace

// Raises a smaller bound to 1024 bytes. parseValueElement asks for the bound anew for each value,
// so a change also reaches a pass that is already running.
void XmlParser::setMaxValueBytes(size_t bytes) { s_maxValueBytes = bytes < LeastMaxValueBytes ? LeastMaxValueBytes : bytes; }

size_t XmlParser::getMaxValueBytes() { return s_maxValueBytes; }

namespace {
std::atomic<size_t> s_maxDecompressedBytes(XmlParser::DefaultMaxDecompressedBytes);
const size_t LeastMaxDecompressedBytes = 1024u * 1024u;

// The path libxml2 opens for a name (a file: name as the file it names).
std::string LocalPathOf(const std::string& name) {
    std::string path = name;
    if (strncasecmp(path.c_str(), "file://localhost/", 17) == 0)
        path.erase(0, 16);
    else if (strncasecmp(path.c_str(), "file:///", 8) == 0)
        path.erase(0, 7);
    else if (strncasecmp(path.c_str(), "file:/", 6) == 0)
        path.erase(0, 5);
    return path;
}

/* Whether the name is a directory. libxml2 opens one as a file whose read
 * fails, and reports what it made of no bytes ("Extra content at the end of
 * the document"), which names neither the cause nor the remedy. */
bool IsDirectory(const std::string& name) {
    struct stat status;
    // A name that cannot be examined is not called a directory, so a missing file goes on to the
    // open, which then reports it.
    return stat(LocalPathOf(name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The size of the file libxml2 opens under that name (a file: name as the file), 0 when unknown.
unsigned long long FileSizeOf(const std::string& name) {
    const std::string path = LocalPathOf(name);
    struct stat status;
    // Pipes and other special files have no usable size. With 0 the limit in beginParse falls back
    // to the configured bound.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<unsigned long long>(status.st_size);
}
}  // namespace

void XmlParser::setMaxDecompressedBytes(size_t bytes) {
    s_maxDecompressedBytes = bytes < LeastMaxDecompressedBytes ? LeastMaxDecompressedBytes : bytes;
}

size_t XmlParser::getMaxDecompressedBytes() { return s_maxDecompressedBytes; }

// The input libxml2 opened for the document, its read passing every chunk through the scanner first.
struct XmlParser::ScannedInput {
    ScannedInput(unsigned int maxAttributes, unsigned long long limit, unsigned long long* read)
        : scanner(maxAttributes), limit(limit), bytesRead(read) {}
    // The input's own callbacks and context, saved before beginParse puts scannedRead and
    // scannedClose in their place. These two forward to them.
    xmlInputReadCallback read = nullptr;
    xmlInputCloseCallback close = nullptr;
    void* context = nullptr;
    StartTagScanner scanner;
    // The most bytes the document may give the parser (see setMaxDecompressedBytes), the bound named in a refusal.
    unsigned long long limit;
    // The configured bound. limit above may be larger, because it also allows the file's own size;
    // the message in failPass names both.
    size_t bound = 0;
    // Points to the parser's counter, which starts at 0 for each opened file.
    unsigned long long* bytesRead;
    // Once set, scannedRead fails without asking the file again.
    bool pastLimit = false;
};

// Called by libxml2 whenever it needs more input. It reads through the saved callback, checks the
// size, lets the scanner look, and passes the bytes on only if neither objects. An error of -1
// makes libxml2 stop; the real reason stays in the ScannedInput for failPass.
int XmlParser::scannedRead(void* context, char* buffer, int length) {
    ScannedInput* input = static_cast<ScannedInput*>(context);
    if (input == nullptr || input->read == nullptr || input->scanner.refused() || input->pastLimit) return -1;
    const int got = input->read(input->context, buffer, length);
    // Zero for the end of the file and negative results go back unchanged.
    if (got <= 0) return got;
    // Counted after decompression, so the bound holds whatever the file's ratio; no byte past it reaches libxml2.
    if (static_cast<unsigned long long>(got) > input->limit - *input->bytesRead) {
        // The chunk is withheld whole: with a limit of 1000 and 900 bytes read, a chunk of 200 is
        // more than the 100 left. Comparing with the rest rather than adding up cannot overflow,
        // and the count never passes the limit, so the subtraction does not wrap.
        input->pastLimit = true;
        return -1;
    }
    *input->bytesRead += static_cast<unsigned long long>(got);
    // A refused document gives libxml2 no byte of the tag that went past the bound.
    return input->scanner.scan(reinterpret_cast<const unsigned char*>(buffer), static_cast<size_t>(got)) ? got : -1;
}

int XmlParser::scannedClose(void* context) {
    ScannedInput* input = static_cast<ScannedInput*>(context);
    if (input == nullptr || input->close == nullptr) return 0;
    const int closed = input->close(input->context);
    // Nulling the callbacks makes a second close return 0 without reaching the file, and a later
    // read fail.
    input->close = nullptr;
    input->read = nullptr;
    return closed;
}

// Starts in the finished state with no reader, so parseNext answers BadInvalidState until
// beginParse has opened a file.
XmlParser::XmlParser()
    : lastLibXmlErrorStatus(GoodXmlParser),
      lastLibXmlErrorLine(-1),
      reader(nullptr),
      parseState(StateFinished),
      passFlags(0),
      nodeSetIsEmpty(false),
      elementLine(-1),
      elementDepth(-1),
      advanceFirst(false),
      lineSetInStep(false) {}

XmlParser::~XmlParser() {
    clearReader();
    clearAliasMap();
}

tagEnumModelDesignerStatus XmlParser::setFile(const std::string& name) {
    std::string utf8;
    // Both names change only after the conversion worked, so a name that cannot be converted
    // leaves the previous file set. The UTF-8 form opens the file, the given one appears in
    // messages.
    if (NaltoUtil::StringUtils::tstringToUtf8(name, utf8) != 0) return BadInvalidArgumentXmlParser;
    fileName = name;
    fileNameUtf8 = utf8;
    return GoodXmlParser;
}

// Ends a pass and closes its file. The pointers are nulled, so it may be called again, as happens
// when a pass begins after one that has already ended.
void XmlParser::clearReader() {
    if (reader != nullptr) {
        xmlTextReaderClose(reader);
        xmlFreeTextReader(reader);
        reader = nullptr;
    }
    // The reader does not own an input it was given; freeing it closes the file.
    if (input != nullptr) {
        xmlFreeParserInputBuffer(input);
        input = nullptr;
    }
    // Comes after the input, because freeing that calls scannedClose, which still works on this
    // object.
    delete scannedInput;
    scannedInput = nullptr;
    // The handler is process-wide and names this parser; it must not outlive the pass.
    xmlSetGenericErrorFunc(nullptr, nullptr);
}

void XmlParser::clearAliasMap() {
    for (AliasMap::iterator it = aliasMap.begin(); it != aliasMap.end(); ++it) it->second.clear();
    aliasMap.clear();
}

bool XmlParser::isNetworkName(const std::string& name) {
    // libxml2's own input handlers would fetch these over the network.
    return strncasecmp(name.c_str(), "http://", 7) == 0 || strncasecmp(name.c_str(), "ftp://", 6) == 0;
}

// Starts a pass and delivers its first record. flags select the element kinds that come back as
// records; the others are read past. After the argument check done stays true on a failure, and on
// success finishStep sets it.
tagEnumModelDesignerStatus XmlParser::beginParse(XmlParserContext* context, unsigned int flags, bool* done) {
    if (context == nullptr || done == nullptr) return BadInvalidArgumentXmlParser;
    *done = true;
    // Everything left from an earlier pass goes first, so that an old error or element name cannot
    // turn up in this pass's messages.
    lastLibXmlErrorStatus = GoodXmlParser;
    lastLibXmlErrorText.clear();
    lastLibXmlErrorLine = -1;
    clearReader();
    clearAliasMap();
    passFlags = flags;
    parseState = StateFinished;
    elementLine = -1;
    elementDepth = -1;
    advanceFirst = false;
    lineSetInStep = false;
    stepElement.clear();
    stepNodeId.clear();
    // libxml2 prints nothing on its own; its errors reach errorCallback.
    xmlSetGenericErrorFunc(this, &XmlParser::customErrorFunction);
    StatusXmlParser status = GoodXmlParser;
    // Refused by name, before libxml2 gets to open anything.
    if (isNetworkName(fileNameUtf8)) {
        status = ModelDesignerStatus_BadFileOpenError;
    } else if (IsDirectory(fileNameUtf8)) {
        status = ModelDesignerStatus_BadFileOpenError;
        // Stored as though libxml2 had reported it, because failPass prefers that text to the
        // general description of the status.
        lastLibXmlErrorStatus = status;
        lastLibXmlErrorText =
            "The name " + NaltoUtil::boundedEscapedText(fileName, 200) + " is a directory, not a NodeSet2 file.";
    } else {
        /* libxml2 opens the file as xmlReaderForFile would (its own handlers:
         * plain files, file: names, compressed files), and the scanner sees
         * every byte of it before the parser does, counted against the
         * bound on what a compressed file may expand to. */
        input = xmlParserInputBufferCreateFilename(fileNameUtf8.c_str(), XML_CHAR_ENCODING_NONE);
        if (input != nullptr) {
            // Read once, so that the limit and the number named in a refusal agree even if the
            // setting changes during the pass.
            const size_t bound = getMaxDecompressedBytes();
            bytesRead = 0;
            // The limit is the larger of the bound and the size on disk. With a bound of 100 MB, a
            // plain file of 300 MB may still be read whole, while a compressed one of 1 MB may
            // expand to 100 MB.
            scannedInput =
                new ScannedInput(getMaxAttributesPerElement(), std::max<unsigned long long>(bound, FileSizeOf(fileNameUtf8)),
                                 &bytesRead);
            scannedInput->bound = bound;
            // The callbacks are exchanged before the reader is created, so no read it makes goes
            // around the scanner. The originals must be saved before the lines below overwrite
            // them.
            scannedInput->read = input->readcallback;
            scannedInput->close = input->closecallback;
            scannedInput->context = input->context;
            input->readcallback = &XmlParser::scannedRead;
            input->closecallback = &XmlParser::scannedClose;
            input->context = scannedInput;
            reader = xmlNewTextReader(input, fileNameUtf8.c_str());
            if (reader != nullptr) xmlTextReaderSetup(reader, nullptr, nullptr, nullptr, ReaderOptions);
        }
        // Covers both an input that could not be opened and a reader that could not be created on
        // it.
        if (reader == nullptr) status = ModelDesignerStatus_BadFileOpenError;
    }
    if (status == GoodXmlParser) {
        xmlTextReaderSetStructuredErrorHandler(reader, &XmlParser::errorCallback, this);
        // A new reader stands before the first node; this moves it there.
        status = UaParserSupport::consumeXmlNode(reader);
    }
    if (status == GoodXmlParser) {
        parseState = StateBeforeNodeSet;
        status = parseUANodeSet(context);
    }
    if (status != GoodXmlParser) return failPass(context, status);
    finishStep(context, done);
    return GoodXmlParser;
}

// Delivers the next record of the pass that beginParse started. The caller repeats it until done
// is true.
tagEnumModelDesignerStatus XmlParser::parseNext(XmlParserContext* context, bool* done) {
    if (context == nullptr || done == nullptr) return BadInvalidArgumentXmlParser;
    *done = true;
    // There is no reader before beginParse, after the end of the document or after a failure.
    if (reader == nullptr) return ModelDesignerStatus_BadInvalidState;
    StatusXmlParser status = GoodXmlParser;
    // The last step left the reader on the end of the element it delivered. Moving on is put off
    // until now, so an error in what follows fails this step and not the record already complete.
    if (advanceFirst) status = UaParserSupport::consumeXmlNode(reader);
    if (status == GoodXmlParser) status = parseUANodeSet(context);
    if (status != GoodXmlParser) return failPass(context, status);
    finishStep(context, done);
    return GoodXmlParser;
}

void XmlParser::finishStep(XmlParserContext* context, bool* done) {
    /* Done only with no record: the LastModified record of an empty
     * UANodeSet ends the document too, and must still reach the caller. */
    if (parseState == StateFinished && context->elementKind == 0) {
        // The file is closed as soon as the end is reached; a further parseNext answers
        // BadInvalidState.
        clearReader();
        *done = true;
    } else {
        *done = false;
    }
}

// Ends a pass with an error and picks its reason: first what the scanner refused, then the size
// limit, then a document type declaration, then libxml2's own error, and last the message or
// status of the step. The first three go ahead of libxml2's error because they caused the input to
// stop or to be refused.
tagEnumModelDesignerStatus XmlParser::failPass(XmlParserContext* context, tagEnumModelDesignerStatus status) {
    if (scannedInput != nullptr && scannedInput->scanner.refused()) {
        // Whatever libxml2 made of the input that stopped: the reason is the bound.
        const StartTagScanner& scanner = scannedInput->scanner;
        // Releases the partly read record. The message is not touched by this, so its order with
        // the lines below is free.
        XmlParserContext_Clear(context);
        if (!scanner.refusedEncoding().empty())
            context->message = "The document's encoding " + scanner.refusedEncoding() +
                               " is not one the import reads (UTF-8, US-ASCII, ISO-8859-n, windows-125n, UTF-16, UCS-4).";
        else
            context->message = "The element " + scanner.element() + " has more than " +
                               std::to_string(scanner.maxAttributes()) + " attributes, the bound of the import.";
        context->fileName = fileName;
        context->line = scanner.line();
        // The message names the element itself; the last step's element is not the one.
        stepElement.clear();
        stepNodeId.clear();
        // Deletes the scanner, so the message and the line had to be taken from it before.
        clearReader();
        parseState = StateFinished;
        return BadParserErrorXmlParser;
    }
    if (scannedInput != nullptr && scannedInput->pastLimit) {
        // Whatever libxml2 made of the input that stopped (an I/O error): the reason is the bound.
        XmlParserContext_Clear(context);
        context->message = "The file " + NaltoUtil::boundedEscapedText(fileName, 200) + " expands to more than " +
                           std::to_string(scannedInput->limit) +
                           " bytes as it is read, the import's bound on a compressed file: the larger of " +
                           std::to_string(scannedInput->bound) +
                           " bytes (XmlParser::setMaxDecompressedBytes) and the file's own size.";
        context->fileName = fileName;
        // How far the scanner had read when the limit was reached; no element is to blame, so none
        // is named.
        context->line = scannedInput->scanner.currentLine();
        stepElement.clear();
        stepNodeId.clear();
        clearReader();
        parseState = StateFinished;
        return BadParserErrorXmlParser;
    }
    // The line is negative as long as no such declaration was seen.
    if (scannedInput != nullptr && scannedInput->scanner.doctypeLine() > 0) {
        /* A document type declaration could declare entities and default
         * attributes, which the import never reads. Whatever libxml2 made of
         * it (its entity loop check, say), the declaration is the reason. */
        XmlParserContext_Clear(context);
        context->message =
            "The document has a document type declaration (<!DOCTYPE ...>): the import accepts no DTD, entity or "
            "attribute list declarations.";
        context->fileName = fileName;
        context->line = scannedInput->scanner.doctypeLine();
        stepElement.clear();
        stepNodeId.clear();
        clearReader();
        parseState = StateFinished;
        return BadParserErrorXmlParser;
    }
    // libxml2's error takes over both status and message, since the step's own failure may just
    // follow from the reader having stopped.
    if (lastLibXmlErrorStatus != GoodXmlParser) {
        status = lastLibXmlErrorStatus;
        if (!lastLibXmlErrorText.empty()) context->message = lastLibXmlErrorText;
    }
    // With no message from anyone, the description of the status is used, or an empty text if
    // there is none.
    if (context->message.empty()) {
        const char* description = MCGetEnumModelDesignerStatusDescription(status);
        context->message = description == nullptr ? "" : description;
    }
    XmlParserContext_Clear(context);
    // A step that failed before it noted an element takes the one under the reader now. This must
    // come before clearReader.
    if (stepElement.empty()) noteElementName();
    // A line set during the step is more exact than one worked out afterwards, so it is kept.
    if (!lineSetInStep) contextSetFailureLine(context);
    // A libxml2 error knows its line exactly, also where the reader lost its node.
    if (lastLibXmlErrorStatus != GoodXmlParser && lastLibXmlErrorLine > 0) context->line = lastLibXmlErrorLine;
    clearReader();
    parseState = StateFinished;
    return status;
}

// Rebuilds a node's line from the 16 bits stored with it and the line the parser has reached,
// which is at or behind the node.
int XmlParser::fullLine(unsigned int storedLine, int parserLine) {
    if (parserLine < 0) return static_cast<int>(storedLine & 0xFFFFu);
    const unsigned int parser = static_cast<unsigned int>(parserLine);
    const unsigned int low = storedLine & 0xFFFFu;
    // From the cap on the stored value tells nothing; the parser's line is the closest known.
    if (low == StoredLineCap && parser > StoredLineCap) return parserLine;
    // The upper bits come from the parser's line. With 65000 stored and the parser at 70000, this
    // first gives 65536 + 65000 = 130536. As 65000 is more than the parser's low part of 4464, the
    // node lies one block of 65536 earlier, so the result is 65000.
    unsigned int line = (parser & ~0xFFFFu) | low;
    if (low > (parser & 0xFFFFu) && line >= 0x10000u) line -= 0x10000u;
    return static_cast<int>(line);
}

// The line of the node under the reader, or -1 when it is not known.
int XmlParser::currentLine() {
    if (reader == nullptr) return -1;
    // The reader may stand on an attribute, which has no line of its own; this takes it back to
    // the element.
    xmlTextReaderMoveToElement(reader);
    xmlNodePtr node = xmlTextReaderCurrentNode(reader);
    /* Only element, text, comment and processing instruction nodes are
     * xmlNode records with a line; a document type declaration (xmlDtd) has
     * its SYSTEM id pointer where the line would be, and attribute and
     * entity records have none at all. */
    if (node == nullptr) return -1;
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: break;
    default: return -1;
    }
    // A line of 0 means that none was stored.
    if (node->line == 0) return -1;
    return fullLine(node->line, xmlTextReaderGetParserLineNumber(reader));
}

// Called on arrival at an element's start tag. The line goes into the record once the element is
// read, when the reader has long moved on, and the depth lets contextSetFailureLine recognise the
// element's own end tag.
void XmlParser::noteElementLine() {
    elementLine = currentLine();
    elementDepth = reader == nullptr ? -1 : xmlTextReaderDepth(reader);
    noteElementName();
}

// Notes the element's name and NodeId for messages. Both are left empty unless the reader stands
// on a start tag.
void XmlParser::noteElementName() {
    stepElement.clear();
    stepNodeId.clear();
    if (reader == nullptr || xmlTextReaderNodeType(reader) != UaParserSupport::XmlElementStart) return;
    const xmlChar* name = xmlTextReaderConstLocalName(reader);
    if (name != nullptr) stepElement = NaltoUtil::boundedEscapedText(reinterpret_cast<const char*>(name), 200);
    AttributeXmlParser nodeId(reader, "NodeId");
    /* As the file writes it, for error texts and the log: a character
     * reference may have made a line feed of it, and a NodeId as long as a
     * whole value says nothing more past its start. */
    if (nodeId.present()) stepNodeId = NaltoUtil::boundedEscapedText(nodeId.text(), std::strlen(nodeId.text()), 200);
}

// Gives for example "UAVariable ns=2;i=15", the bare element name when no NodeId is known, or an
// empty text when no element was noted.
std::string XmlParser::describeElement() const {
    if (stepElement.empty()) return std::string();
    return stepNodeId.empty() ? stepElement : stepElement + " " + stepNodeId;
}

void XmlParser::contextSetFileAndLine(XmlParserContext* context) {
    context->fileName = fileName;
    context->line = elementLine;
    // Tells failPass that the line is settled, so it does not replace it with the reader's present
    // position.
    lineSetInStep = true;
}

// For a failure the line is where the reader stopped, which can be deep inside the element, not
// where the element starts.
void XmlParser::contextSetFailureLine(XmlParserContext* context) {
    context->fileName = fileName;
    /* On the end tag of the element being read the stored line is the start
     * tag's, possibly far behind the parser: use the line taken on arrival. */
    if (reader != nullptr && xmlTextReaderNodeType(reader) == UaParserSupport::XmlElementEnd &&
        xmlTextReaderDepth(reader) == elementDepth) {
        context->line = elementLine;
    } else {
        context->line = currentLine();
    }
    lineSetInStep = true;
}

// Completes a step that has something to deliver. advance tells the next parseNext whether to step
// off the present node first. It is false after the Version, for instance, because the
// LastModified attribute is read from the same start tag.
tagEnumModelDesignerStatus XmlParser::returnRecord(XmlParserContext* context, unsigned int kind, bool advance) {
    context->elementKind = kind;
    contextSetFileAndLine(context);
    advanceFirst = advance;
    return GoodXmlParser;
}

// Runs through the states until a record is ready or the document has ended. Breaking out of the
// switch goes on with the next state in the same step; a return ends the step. Sections that are
// absent cost one test each, with the reader staying where it is for the next state.
tagEnumModelDesignerStatus XmlParser::parseUANodeSet(XmlParserContext* context) {
    XmlParserContext_Clear(context);
    lineSetInStep = false;
    stepElement.clear();
    stepNodeId.clear();
    StatusXmlParser status = GoodXmlParser;
    for (;;) {
        switch (parseState) {
        case StateBeforeNodeSet:
            // A document type declaration: failPass names it as the reason.
            if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_DOCUMENT_TYPE) return BadParserErrorXmlParser;
            status = verifyXmlStartElementNode(reader, "UANodeSet", &nodeSetIsEmpty);
            if (status != GoodXmlParser) return status;
            // Taken while the reader stands on the root's start tag, since takeElementText needs
            // these namespaces for each node later on.
            noteRootNamespaces();
            noteElementLine();
            parseState = StateVersion;
            break;
        case StateVersion: {
            parseState = StateLastModified;
            // An attribute that was not asked for is skipped, and the reader stays on the root for
            // the next state.
            if ((passFlags & XmlElementKindVersion) == 0) break;
            AttributeXmlParser version(reader, "Version");
            if (!version.present()) break;
            status = UaTypesDecoder::decodeString(version.text(), &context->version);
            if (status != GoodXmlParser) return status;
            return returnRecord(context, XmlElementKindVersion, false);
        }
        case StateLastModified: {
            // An empty UANodeSet has no sections to visit, so the state after its attributes is
            // already the last one.
            parseState = nodeSetIsEmpty ? StateFinished : StateNamespaceUris;
            if ((passFlags & XmlElementKindLastModified) != 0) {
                AttributeXmlParser lastModified(reader, "LastModified");
                if (lastModified.present()) {
                    status = UaTypesDecoder::decodeDateTime(lastModified.text(), &context->lastModified);
                    if (status != GoodXmlParser) return status;
                    // In the content the next step starts by entering it; an empty node set ends the document.
                    return returnRecord(context, XmlElementKindLastModified, !nodeSetIsEmpty);
                }
            }
            if (nodeSetIsEmpty) break;
            // Steps from the root's start tag to the first node of its content.
            status = UaParserSupport::consumeXmlNode(reader);
            if (status != GoodXmlParser) return status;
            break;
        }
        case StateNamespaceUris:
        case StateServerUris: {
            const bool namespaces = parseState == StateNamespaceUris;
            parseState = namespaces ? StateServerUris : StateModels;
            const char* name = namespaces ? "NamespaceUris" : "ServerUris";
            bool empty = true;
            if (verifyXmlStartElementNode(reader, name, &empty) != GoodXmlParser || empty) break;
            noteElementLine();
            const std::vector<std::string>& uris = namespaces ? context->namespaceUris : context->serverUris;
            bool advance = true;
            // Reading the table leaves the reader on the section's end tag, while consumeXmlTree
            // has already moved past it. That difference is what advance carries to the code
            // below.
            if (uris.empty()) {
                status = namespaces ? parseNamespaceUris(context) : parseServerUris(context);
                if (status != GoodXmlParser) return status;
            } else {
                // The list lives for the pass: a later pass keeps the first reading.
                status = UaParserSupport::consumeXmlTree(reader);
                if (status != GoodXmlParser) return status;
                advance = false;
            }
            const unsigned int kind = namespaces ? XmlElementKindNamespaceUris : XmlElementKindServerUris;
            if ((passFlags & kind) != 0) return returnRecord(context, kind, advance);
            // Reading the table has set the kind. It is reset when the section was not asked for,
            // because finishStep takes a kind other than 0 as a record to deliver.
            context->elementKind = 0;
            if (advance) {
                status = UaParserSupport::consumeXmlNode(reader);
                if (status != GoodXmlParser) return status;
            }
            break;
        }
        case StateModels:
        case StateExtensions: {
            // Models stand before the aliases and Extensions after them, so the next state depends
            // on which of the two this is.
            const bool models = parseState == StateModels;
            parseState = models ? StateAliases : StateNodes;
            const char* name = models ? "Models" : "Extensions";
            bool empty = true;
            if (verifyXmlStartElementNode(reader, name, &empty) != GoodXmlParser || empty) break;
            noteElementLine();
            const unsigned int kind = models ? XmlElementKindModels : XmlElementKindExtensions;
            if ((passFlags & kind) == 0) {
                status = UaParserSupport::consumeXmlTree(reader);
                if (status != GoodXmlParser) return status;
                break;
            }
            status = models ? UaNodeSet2Parser::parseModels(reader, name, &context->models, &context->modelCount,
                                                            &context->message)
                            : UaNodeSet2Parser::parseExtensions(reader, name, &context->extensions,
                                                                &context->extensionCount, &context->message);
            if (status != GoodXmlParser) return status;
            return returnRecord(context, kind, true);
        }
        case StateAliases: {
            parseState = StateExtensions;
            bool empty = true;
            if (verifyXmlStartElementNode(reader, "Aliases", &empty) != GoodXmlParser || empty) break;
            // The aliases are read whatever the flags say, because the node ids that follow may
            // use them. They are never returned as a record of their own.
            noteElementLine();
            if (aliasMap.empty()) {
                // The namespace index map has to be filled by now. The step that returns the
                // namespace table comes before this and gives the caller the chance to do so.
                status = UaNodeSet2Parser::parseAliasTable(reader, "Aliases", context->namespaceIndexMap, &aliasMap,
                                                           &context->message);
                if (status == GoodXmlParser) status = UaParserSupport::consumeXmlNode(reader);
            } else {
                status = UaParserSupport::consumeXmlTree(reader);
            }
            if (status != GoodXmlParser) return status;
            break;
        }
        case StateNodes: {
            unsigned int kind = 0;
            const char* name = nodeElementAt(&kind);
            // The first node that starts no known node element ends the list. Unless it is the end
            // tag of UANodeSet, the next state fails on it. While nodes keep coming the state
            // stays StateNodes.
            if (name == nullptr) {
                parseState = StateNodeSetEnd;
                break;
            }
            noteElementLine();
            if ((passFlags & kind) == 0) {
                status = UaParserSupport::consumeXmlTree(reader);
                if (status != GoodXmlParser) return status;
                StartTagScanner::Span passed;
                // The scanner kept the text of this element too. It is taken off and dropped, or
                // the next node would be given it.
                if (scannedInput != nullptr) scannedInput->scanner.takeSpan(&passed);
                break;
            }
            status = parseNode(context, name, kind);
            if (status != GoodXmlParser) return status;
            // parseNode leaves the reader on the node's last tag, so the next step has to move on
            // first.
            advanceFirst = true;
            return GoodXmlParser;
        }
        case StateNodeSetEnd:
            status = UaParserSupport::verifyXmlEndElementNode(reader, "UANodeSet", UANodeSetNamespace);
            if (status != GoodXmlParser) return status;
            parseState = StateFinished;
            break;
        default:
            // The end of the document: past the UANodeSet element (libxml2 reports what may not follow).
            status = UaParserSupport::consumeXmlNode(reader);
            if (status != GoodXmlParser) return status;
            // No record was made in this step, so the kind is still 0, by which finishStep
            // recognises the end.
            advanceFirst = false;
            return GoodXmlParser;
        }
    }
}

// Matches by local name and the NodeSet namespace. kind is written only on a match, and the
// returned name is a literal, so it stays valid while the reader moves.
const char* XmlParser::nodeElementAt(unsigned int* kind) {
    static const struct {
        const char* name;
        unsigned int kind;
    } NodeElements[] = {{"UAObject", XmlElementKindUAObject},
                        {"UAVariable", XmlElementKindUAVariable},
                        {"UAMethod", XmlElementKindUAMethod},
                        {"UAView", XmlElementKindUAView},
                        {"UAObjectType", XmlElementKindUAObjectType},
                        {"UAVariableType", XmlElementKindUAVariableType},
                        {"UADataType", XmlElementKindUADataType},
                        {"UAReferenceType", XmlElementKindUAReferenceType}};
    for (const auto& element : NodeElements) {
        if (UaParserSupport::isXmlStartElement(reader, element.name, UANodeSetNamespace)) {
            *kind = element.kind;
            return element.name;
        }
    }
    return nullptr;
}

tagEnumModelDesignerStatus XmlParser::parseNamespaceUris(XmlParserContext* context) {
    StatusXmlParser status =
        UaNodeSet2Parser::parseUriTable(reader, "NamespaceUris", &context->namespaceUris, &context->message);
    if (status == GoodXmlParser) {
        context->elementKind = XmlElementKindNamespaceUris;
    } else {
        XmlParserContext_Clear(context);
    }
    // Sets the line on failure as well, so failPass reports the start of the section.
    contextSetFileAndLine(context);
    return status;
}

tagEnumModelDesignerStatus XmlParser::parseServerUris(XmlParserContext* context) {
    StatusXmlParser status = UaNodeSet2Parser::parseUriTable(reader, "ServerUris", &context->serverUris, &context->message);
    if (status == GoodXmlParser) {
        context->elementKind = XmlElementKindServerUris;
    } else {
        XmlParserContext_Clear(context);
    }
    contextSetFileAndLine(context);
    return status;
}

namespace {
// No encoding at all counts as UTF-8, XML's default. ASCII needs no conversion either, since its
// bytes mean the same in UTF-8.
bool IsUtf8Name(const char* encoding) {
    return encoding == nullptr || strcasecmp(encoding, "UTF-8") == 0 || strcasecmp(encoding, "UTF8") == 0 ||
           strcasecmp(encoding, "US-ASCII") == 0 || strcasecmp(encoding, "ASCII") == 0;
}

// A text of a single-byte encoding as UTF-8; false when iconv does not know it or the bytes do not convert.
bool ToUtf8(const char* encoding, std::string& text) {
    iconv_t converter = iconv_open("UTF-8", encoding);
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    // A character takes at most four bytes in UTF-8, so a text of single-byte characters always
    // fits. The extra four keep the buffer from being empty for an empty text.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = &text[0];
    size_t inLeft = text.size();
    char* to = &out[0];
    size_t outLeft = out.size();
    const size_t done = iconv(converter, &in, &inLeft, &to, &outLeft);
    iconv_close(converter);
    // Bytes left over count as failure like an error does. The text is still unchanged then,
    // because the result was written to out.
    if (done == static_cast<size_t>(-1) || inLeft != 0) return false;
    // Cuts the buffer to what iconv wrote.
    out.resize(out.size() - outLeft);
    text.swap(out);
    return true;
}

// An attribute value between double quotes.
std::string QuotedAttribute(const std::string& value) {
    // Each character is looked at once, so the "&" of an entity just written is not escaped again.
    // An apostrophe or ">" may stand as it is between double quotes.
    std::string quoted;
    for (char c : value) {
        switch (c) {
        case '&': quoted += "&amp;"; break;
        case '<': quoted += "&lt;"; break;
        case '"': quoted += "&quot;"; break;
        default: quoted += c;
        }
    }
    return quoted;
}

// Whether the start tag at the text's front has the attribute (looked for outside quoted values).
bool TagDeclares(const std::string& text, const std::string& attribute) {
    char quote = 0;
    // Starts behind the "<". Quoted values are stepped over, so a declaration quoted inside
    // another attribute is not found, and the first ">" outside quotes ends the search.
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return false;
        } else if (IsBlank(static_cast<unsigned char>(c)) && text.compare(i + 1, attribute.size(), attribute) == 0) {
            const size_t after = i + 1 + attribute.size();
            // The name must end here. Looking for "xmlns" in a tag that has xmlns:a="...", the
            // next character is a colon, so the prefixed declaration is not mistaken for the
            // default one.
            if (after < text.size() && (text[after] == '=' || IsBlank(static_cast<unsigned char>(text[after]))))
                return true;
        }
    }
    return false;
}
}  // namespace

// Collects the namespace declarations of the root by walking its attributes. It must run while the
// reader stands on the root's start tag.
void XmlParser::noteRootNamespaces() {
    rootNamespaces.clear();
    if (xmlTextReaderMoveToFirstAttribute(reader) != 1) return;
    do {
        // The continue still evaluates the loop condition, and that is what moves to the next
        // attribute.
        if (xmlTextReaderIsNamespaceDecl(reader) != 1) continue;
        const xmlChar* name = xmlTextReaderConstName(reader);
        const xmlChar* value = xmlTextReaderConstValue(reader);
        if (name == nullptr) continue;
        // Stored under the full name, xmlns or xmlns with its prefix, so takeElementText can write
        // it back unchanged.
        rootNamespaces.emplace_back(reinterpret_cast<const char*>(name),
                                    value == nullptr ? std::string() : reinterpret_cast<const char*>(value));
    } while (xmlTextReaderMoveToNextAttribute(reader) == 1);
    // Back from the last attribute to the element, where the following checks expect the reader.
    xmlTextReaderMoveToElement(reader);
}

// Puts the raw text of the node just read into the record, converted to UTF-8 and able to stand
// outside the file. It runs once libxml2 has reached the element's end, as the scanner, which
// reads ahead of it, has the text complete by then.
tagEnumModelDesignerStatus XmlParser::takeElementText(XmlParserContext* context, const char* name) {
    StartTagScanner::Span span;
    // Takes the oldest text and checks its name against the element. When they do not match, a
    // warning is logged and the node is delivered without its text.
    if (scannedInput == nullptr || !scannedInput->scanner.takeSpan(&span) || span.name != name) {
        // The scanner and libxml2 read every well-formed document alike; this is a fault of the reader.
        NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport,
                  "The text of the element " << describeElement() << " was not kept; its extension forms get none.");
        return GoodXmlParser;
    }
    const char* encoding = reinterpret_cast<const char*>(xmlTextReaderConstEncoding(reader));
    // Texts with wider units became UTF-8 while they were captured, so conversion is needed just
    // for one-byte encodings other than UTF-8 and ASCII.
    if (scannedInput->scanner.unitWidth() == 1 && !IsUtf8Name(encoding) && !ToUtf8(encoding, span.text)) {
        context->message = "The text of the element cannot be converted to UTF-8 from " + std::string(encoding) + ".";
        return BadParserErrorXmlParser;
    }
    /* The text stands alone: the namespaces it uses from the UANodeSet
     * element are declared on it, as the element does not already. */
    std::string declarations;
    for (const auto& ns : rootNamespaces) {
        if (!TagDeclares(span.text, ns.first)) declarations += " " + ns.first + "=\"" + QuotedAttribute(ns.second) + "\"";
    }
    // The declarations go directly behind the element name: for "UAObject" that is offset 9, one
    // for the "<" and eight for the name.
    if (!declarations.empty()) span.text.insert(1 + span.name.size(), declarations);
    tagEnumStatusCode copied =
        context->xmlElement.init(static_cast<unsigned int>(span.text.size()),
                                 reinterpret_cast<const unsigned char*>(span.text.data()));
    return QxStatusIsBad(copied) ? ModelDesignerStatus_BadOutOfMemory : GoodXmlParser;
}

// Reads the attributes that all node classes share. The reader must still stand on the start tag.
// NodeId and BrowseName are mandatory; the two masks keep the 0 of a cleared record when absent.
tagEnumModelDesignerStatus XmlParser::parseUANodeAttributes(XmlParserContext* context) {
    {
        AttributeXmlParser nodeId(reader, "NodeId");
        if (!nodeId.present()) {
            context->message = "Mandatory attribute 'NodeId' is missing";
            return BadParserErrorXmlParser;
        }
        StatusXmlParser status = decodeMappedNodeId(nodeId.text(), aliasMap, context->namespaceIndexMap, &context->nodeId,
                                           &context->message);
        if (status != GoodXmlParser) {
            // The id shown is still the one in the file, whose namespace index may differ from the
            // server's, so the message says so.
            if (!stepNodeId.empty()) stepNodeId += " (as the file writes it)";
            return status;
        }
        /* From here on the records name the node as the server knows it: the
         * file's namespace indexes count in the file's own table. */
        const std::string known = context->nodeId.toString();
        stepNodeId = NaltoUtil::boundedEscapedText(known.c_str(), known.size(), 200);
    }
    {
        AttributeXmlParser browseName(reader, "BrowseName");
        if (!browseName.present()) {
            context->message = "Mandatory attribute 'BrowseName' is missing";
            return BadParserErrorXmlParser;
        }
        StatusXmlParser status = UaNodeSet2Decoder::decodeQualifiedName(browseName.text(), &context->browseName);
        // The name's namespace index is mapped like that of the NodeId, so both refer to the
        // server's table.
        if (status == GoodXmlParser) {
            status = UaParserSupport::mapNamespaceIndex(&context->browseName.m_namespaceIndex,
                                                        context->namespaceIndexMap);
        }
        if (status != GoodXmlParser) return status;
    }
    StatusXmlParser status = decodeOptional(reader, "WriteMask", &UaNodeSet2Decoder::decodeWriteMask, &context->writeMask);
    if (status != GoodXmlParser) return status;
    return decodeOptional(reader, "UserWriteMask", &UaNodeSet2Decoder::decodeWriteMask, &context->userWriteMask);
}

tagEnumModelDesignerStatus XmlParser::parseUAInstanceAttributes(XmlParserContext* context) {
    StatusXmlParser status = parseUANodeAttributes(context);
    if (status != GoodXmlParser) return status;
    AttributeXmlParser parent(reader, "ParentNodeId");
    // An empty ParentNodeId is treated like an absent one instead of being decoded as a NodeId.
    if (!parent.present() || parent.text()[0] == '\0') return GoodXmlParser;
    return decodeMappedNodeId(parent.text(), aliasMap, context->namespaceIndexMap, &context->parentNodeId,
                              &context->message);
}

tagEnumModelDesignerStatus XmlParser::parseUATypeAttributes(XmlParserContext* context) {
    StatusXmlParser status = parseUANodeAttributes(context);
    if (status != GoodXmlParser) return status;
    return decodeOptional(reader, "IsAbstract", &UaTypesDecoder::decodeBoolean, &context->isAbstract);
}

tagEnumModelDesignerStatus XmlParser::parseVariableAttributes(XmlParserContext* context) {
    // A dimension list still present would be overwritten by the decoder and its memory lost. Each
    // step starts with a cleared record, so this can only come from the program itself, hence the
    // internal error.
    if (context->arrayDimensions != nullptr || context->arrayDimensionCount != 0) {
        return ModelDesignerStatus_BadInternalError;
    }
    // The rank used when the attribute is absent; a cleared record holds 0, which would mean
    // something else.
    context->valueRank = -1;
    StatusXmlParser status = GoodXmlParser;
    {
        AttributeXmlParser dataType(reader, "DataType");
        if (dataType.present()) {
            status = decodeMappedNodeId(dataType.text(), aliasMap, context->namespaceIndexMap, &context->dataType,
                                        &context->message);
        } else {
            // Without the attribute the data type is i=24 of namespace 0. It needs no mapping, as
            // it is not an index of the file.
            context->dataType.setNumeric_API(0, 24);
        }
        if (status != GoodXmlParser) return status;
    }
    status = decodeOptional(reader, "ValueRank", &UaNodeSet2Decoder::decodeValueRank, &context->valueRank);
    if (status != GoodXmlParser) return status;
    // The address space keeps a rank from -3 to its bound on dimensions; past it is the file's fault.
    const int highestRank = static_cast<int>(UaNodeSet2Decoder::MaxArrayDimensions);
    if (context->valueRank < -3 || context->valueRank > highestRank) {
        context->message = "The ValueRank " + std::to_string(context->valueRank) + " is outside -3 to " +
                           std::to_string(highestRank) + ", the ranks the address space keeps.";
        return BadParserErrorXmlParser;
    }
    AttributeXmlParser dimensions(reader, "ArrayDimensions");
    if (!dimensions.present()) return GoodXmlParser;
    status = UaNodeSet2Decoder::decodeArrayDimensions(dimensions.text(), &context->arrayDimensions,
                                                      &context->arrayDimensionCount);
    // Looks for the reason only after decoding failed. For a list that is too long the message
    // names both numbers; for other failures it stays empty and the status description is used.
    if (status != GoodXmlParser) {
        const char* text = dimensions.text();
        // One more than the commas: "2,3,4" has two of them and so three dimensions.
        const size_t listed = static_cast<size_t>(std::count(text, text + std::strlen(text), ',')) + 1;
        // The serializer's array length and the bound on dimensions both apply, so the smaller one
        // decides.
        const size_t bound = std::min<size_t>(UaParserSupport::getMaxArrayLength(), UaNodeSet2Decoder::MaxArrayDimensions);
        if (listed > bound)
            context->message = "The ArrayDimensions list " + std::to_string(listed) + " dimensions, more than " +
                               std::to_string(bound) + ", the bound on the dimensions of one node.";
    }
    return status;
}

// Reads consecutive elements of one name, each a translation of the same text, and leaves the
// reader on the first node that is something else. None at all is Good.
tagEnumModelDesignerStatus XmlParser::parseTranslations(const char* elementName, LocalizedTextStruct* text,
                                                        XmlParserContext* context, bool skipEmpty) {
    StatusXmlParser status = GoodXmlParser;
    unsigned int count = 0;
    while (status == GoodXmlParser && UaParserSupport::isXmlStartElement(reader, elementName, UANodeSetNamespace)) {
        // Counted before the element is read: as many as MaxTranslationsPerText are accepted and
        // the next one refuses the node.
        if (++count > MaxTranslationsPerText) {
            context->message = std::string("The node has more than ") + std::to_string(MaxTranslationsPerText) +
                               " " + elementName + " elements, the import's bound on the translations of one text.";
            text->clear();
            return BadParserErrorXmlParser;
        }
        // With skipEmpty an empty element adds nothing to the text, but it counts towards the
        // bound and is still stepped past below.
        if (!skipEmpty || xmlTextReaderIsEmptyElement(reader) != 1)
            status = UaNodeSet2Parser::parseLocalizedText(reader, elementName, text, &context->message);
        if (status == GoodXmlParser) status = UaParserSupport::consumeXmlNode(reader);
    }
    return status;
}

// Takes the children common to the node classes in this fixed order. One that comes in another
// place is not read here and makes a later check for a start or end tag fail.
tagEnumModelDesignerStatus XmlParser::parseUANodeElements(XmlParserContext* context) {
    StatusXmlParser status = parseTranslations("DisplayName", &context->displayName, context, false);
    if (status == GoodXmlParser) status = parseTranslations("Description", &context->description, context, false);
    // Categories and the documentation link have no attribute in the address space to keep them in.
    if (status == GoodXmlParser) status = skipElements(reader, "Category", true);
    if (status == GoodXmlParser) status = skipElements(reader, "Documentation", false);
    if (status == GoodXmlParser && UaParserSupport::isXmlStartElement(reader, "References", UANodeSetNamespace)) {
        status = UaNodeSet2Parser::parseListOfReferences(reader, "References", context->namespaceIndexMap, aliasMap,
                                                         &context->references, &context->message);
        // The reference parser leaves the reader on the end tag of References; the others here
        // already end behind their elements.
        if (status == GoodXmlParser) status = UaParserSupport::consumeXmlNode(reader);
    }
    // Role permissions are the server's own configuration, not the file's.
    if (status == GoodXmlParser) status = skipElements(reader, "RolePermissions", false);
    if (status == GoodXmlParser) status = skipElements(reader, "Extensions", false);
    return status;
}

tagEnumModelDesignerStatus XmlParser::parseUAInstanceElements(XmlParserContext* context) {
    StatusXmlParser status = parseUANodeElements(context);
    if (status != GoodXmlParser) XmlParserContext_Clear(context);
    return status;
}

tagEnumModelDesignerStatus XmlParser::parseUATypeElements(XmlParserContext* context) {
    return parseUANodeElements(context);
}

// Reads the optional Value child. With failureIsWarning a value that cannot be read is dropped and
// reported while the node is still delivered; without it the failure goes to the caller and ends
// the pass.
tagEnumModelDesignerStatus XmlParser::parseValueElement(XmlParserContext* context, bool failureIsWarning) {
    if (!UaParserSupport::isXmlStartElement(reader, "Value", UANodeSetNamespace)) return GoodXmlParser;
    if (xmlTextReaderIsEmptyElement(reader) == 1) return UaParserSupport::consumeXmlNode(reader);
    // Remembered so that skipToEndOf can find the end of this Value, however deep inside it the
    // value parser gave up.
    const int valueDepth = xmlTextReaderDepth(reader);
    StatusXmlParser status = UaParserSupport::consumeXmlNode(reader);
    if (status != GoodXmlParser) return status;
    // A start tag directly followed by its end tag holds no value, which is the same as the empty
    // element above.
    if (!UaParserSupport::isXmlEndElement(reader, "Value", UANodeSetNamespace)) {
        const xmlChar* valueName = xmlTextReaderConstLocalName(reader);
        // A name as long as a value tells nothing more past its start.
        const std::string valueElement =
            valueName != nullptr ? NaltoUtil::boundedEscapedText(reinterpret_cast<const char*>(valueName),
                                                                 std::strlen(reinterpret_cast<const char*>(valueName)), 100)
                                 : "";
        // Not handed to the parser as an argument, so it has to exist before the call. It is asked
        // afterwards whether one of its bounds was what stopped the value.
        UaParserSupport::ValueBudget budget(getMaxValueBytes());
        status = UaTypesParser::parseVariantType(reader, context->namespaceIndexMap, &context->value);
        if (status != GoodXmlParser) {
            /* A value the server could not hold or send is refused for its
             * size, and says so: a variable without value reads as Good. */
            const std::string tooLarge =
                budget.exceeded() ? "it is larger than " + std::to_string(budget.bound()) +
                                        " bytes, the bound on one imported value"
                : budget.arrayBoundPassed() != 0
                    ? "an array of it has more than " + std::to_string(budget.arrayBoundPassed()) +
                          " elements, the serializer's MaxArrayLength"
                    : std::string();
            // Only a size problem gets a message of its own here; otherwise failPass describes the
            // status.
            if (!failureIsWarning) {
                if (!tooLarge.empty()) context->message = "The " + valueElement + " value: " + tooLarge + ".";
                return status;
            }
            // Nothing of a value read halfway may stay in the record, since the node goes on to
            // the caller.
            context->value.clear();
            // The node and why go with it: the application sees a warning, and the variable serves no value.
            const char* why = MCGetEnumModelDesignerStatusDescription(status);
            context->message = std::string(ValueWarning) + " " + describeElement() + ": its " + valueElement +
                               " value cannot be read: " + (tooLarge.empty() ? (why != nullptr ? why : "") : tooLarge);
            if (reportValueWarnings) {
                MCErrorReportReportXMLError(TraceLevel_Warning, NaltoUtil::TraceGroup::ModelDesignerImport, status,
                                            context->message.c_str(), fileName.c_str(), elementLine);
            }
            // The warning has been dealt with. Left in place, the message would survive clearing
            // the record and be taken as the reason if a later step failed.
            context->message.clear();
            // Brings the reader to the end tag of Value, which the check below expects after a
            // value that was read as well.
            status = skipToEndOf(valueDepth);
            if (status != GoodXmlParser) return status;
        }
    }
    status = UaParserSupport::verifyXmlEndElementNode(reader, "Value", UANodeSetNamespace);
    if (status != GoodXmlParser) return status;
    return UaParserSupport::consumeXmlNode(reader);
}

// Moves forward to the end tag at the given depth and stops on it. A reader that already stands
// there does not move.
tagEnumModelDesignerStatus XmlParser::skipToEndOf(int depth) {
    for (;;) {
        // Above that depth the end tag has been passed, so the search fails instead of running on
        // through the rest of the file.
        if (xmlTextReaderDepth(reader) < depth) return BadParserErrorXmlParser;
        const int type = xmlTextReaderNodeType(reader);
        if (type == UaParserSupport::XmlElementEnd && xmlTextReaderDepth(reader) == depth) return GoodXmlParser;
        // Past a whole subtree where the reader stands on a start, else past one node.
        const int result = type == UaParserSupport::XmlElementStart ? xmlTextReaderNext(reader)
                                                                     : xmlTextReaderRead(reader);
        // Both 0, the end of the document, and a negative result for an error mean that the end
        // tag will not come.
        if (result != 1) return BadParserErrorXmlParser;
    }
}

// Reads one node element whole: the attributes, the children shared by all classes, the child of
// its own class, and its text. On success the reader is on the element's last tag.
tagEnumModelDesignerStatus XmlParser::parseNode(XmlParserContext* context, const char* elementName, unsigned int kind) {
    bool empty = false;
    StatusXmlParser status = verifyXmlStartElementNode(reader, elementName, &empty);
    if (status == GoodXmlParser) status = parseAttributes(context, kind);
    // The attributes must be read before this moves the reader off the start tag. An empty element
    // has no children to read, so the reader stays on it.
    if (status == GoodXmlParser && !empty) {
        status = UaParserSupport::consumeXmlNode(reader);
        if (status == GoodXmlParser) {
            const bool instance = (kind & (XmlElementKindUAObject | XmlElementKindUAVariable |
                                           XmlElementKindUAMethod | XmlElementKindUAView)) != 0;
            status = instance ? parseUAInstanceElements(context) : parseUATypeElements(context);
        }
        // With identityOnly the rest of the element is passed over, so the record carries no value
        // and no class-specific child. The depth was taken by noteElementLine when the reader
        // arrived at this element.
        if (status == GoodXmlParser) status = identityOnly ? skipToEndOf(elementDepth) : parseClassChild(context, kind);
        if (status == GoodXmlParser) status = UaParserSupport::verifyXmlEndElementNode(reader, elementName, UANodeSetNamespace);
    }
    // libxml2 has read the whole element now, and so has the scanner.
    if (status == GoodXmlParser && !identityOnly) status = takeElementText(context, elementName);
    // The text is not wanted in this mode, but it has to leave the scanner's queue, or the next
    // node would find it there.
    if (status == GoodXmlParser && identityOnly) {
        StartTagScanner::Span passed;
        if (scannedInput != nullptr) scannedInput->scanner.takeSpan(&passed);
    }
    if (status != GoodXmlParser) {
        XmlParserContext_Clear(context);
        contextSetFailureLine(context);
        return status;
    }
    // Set only after everything succeeded, so a record with a kind is always a complete one.
    context->elementKind = kind;
    contextSetFileAndLine(context);
    return GoodXmlParser;
}

// Reads the attributes of one node class: the shared ones first, then its own. The reader must
// stand on the start tag. Defaults other than those of a cleared record are set before the
// optional attributes are decoded over them.
tagEnumModelDesignerStatus XmlParser::parseAttributes(XmlParserContext* context, unsigned int kind) {
    StatusXmlParser status = GoodXmlParser;
    switch (kind) {
    case XmlElementKindUAObject:
        status = parseUAInstanceAttributes(context);
        if (status != GoodXmlParser) return status;
        return decodeOptional(reader, "EventNotifier", &UaTypesDecoder::decodeByte, &context->eventNotifier);
    case XmlElementKindUAVariable:
        status = parseUAInstanceAttributes(context);
        if (status == GoodXmlParser) status = parseVariableAttributes(context);
        if (status != GoodXmlParser) return status;
        // Both levels are 1 unless the file says otherwise; a cleared record would give 0.
        context->accessLevel = 1;
        context->userAccessLevel = 1;
        status = decodeOptional(reader, "AccessLevel", &UaNodeSet2Decoder::decodeAccessLevel, &context->accessLevel);
        if (status == GoodXmlParser) {
            status = decodeOptional(reader, "UserAccessLevel", &UaNodeSet2Decoder::decodeAccessLevel,
                                    &context->userAccessLevel);
        }
        if (status == GoodXmlParser) {
            status = decodeOptional(reader, "MinimumSamplingInterval", &UaNodeSet2Decoder::decodeDuration,
                                    &context->minimumSamplingInterval);
        }
        if (status != GoodXmlParser) return status;
        return decodeOptional(reader, "Historizing", &UaTypesDecoder::decodeBoolean, &context->historizing);
    case XmlElementKindUAMethod:
        status = parseUAInstanceAttributes(context);
        if (status != GoodXmlParser) return status;
        // Absent attributes mean true here, while a cleared record holds false.
        context->executable = true;
        context->userExecutable = true;
        status = decodeOptional(reader, "Executable", &UaTypesDecoder::decodeBoolean, &context->executable);
        if (status != GoodXmlParser) return status;
        return decodeOptional(reader, "UserExecutable", &UaTypesDecoder::decodeBoolean, &context->userExecutable);
    case XmlElementKindUAView:
        status = parseUAInstanceAttributes(context);
        if (status == GoodXmlParser) {
            status = decodeOptional(reader, "ContainsNoLoops", &UaTypesDecoder::decodeBoolean,
                                    &context->containsNoLoops);
        }
        if (status != GoodXmlParser) return status;
        return decodeOptional(reader, "EventNotifier", &UaTypesDecoder::decodeByte, &context->eventNotifier);
    case XmlElementKindUAVariableType:
        status = parseUATypeAttributes(context);
        if (status != GoodXmlParser) return status;
        return parseVariableAttributes(context);
    case XmlElementKindUAReferenceType:
        status = parseUATypeAttributes(context);
        if (status != GoodXmlParser) return status;
        return decodeOptional(reader, "Symmetric", &UaTypesDecoder::decodeBoolean, &context->symmetric);
    default:
        // Object types and data types have no attributes beyond those shared by all types.
        return parseUATypeAttributes(context);
    }
}

// Reads the children that just one node class has, after the shared ones, and leaves the reader on
// the node's end tag if the file keeps to the schema. Classes without such a child do nothing.
tagEnumModelDesignerStatus XmlParser::parseClassChild(XmlParserContext* context, unsigned int kind) {
    switch (kind) {
    case XmlElementKindUAVariable: {
        StatusXmlParser status = parseValueElement(context, true);
        // Translations of a string value's texts: the value keeps the text the file gives it.
        if (status == GoodXmlParser) status = skipElements(reader, "Translation", true);
        return status;
    }
    case XmlElementKindUAMethod:
        // Argument descriptions repeat what the argument properties of the method hold.
        return skipElements(reader, "ArgumentDescription", true);
    // A value of a variable type that cannot be read fails the node, whereas for a variable it is
    // only a warning.
    case XmlElementKindUAVariableType: return parseValueElement(context, false);
    case XmlElementKindUADataType:
        if (!UaParserSupport::isXmlStartElement(reader, "Definition", UANodeSetNamespace)) return GoodXmlParser;
        // The definition of a data type is passed over and not stored in fields of the record. The
        // element's raw text still contains it.
        return UaParserSupport::consumeXmlTree(reader);
    case XmlElementKindUAReferenceType: {
        // One InverseName per locale: they gather as translations of one text, as DisplayName does.
        return parseTranslations("InverseName", &context->inverseName, context, true);
    }
    default: return GoodXmlParser;
    }
}

void XmlParser::setLastLibXmlError(tagEnumModelDesignerStatus status, const std::string& text) {
    lastLibXmlErrorStatus = status;
    lastLibXmlErrorText = text;
    // Forgets the line of an earlier error. errorCallback therefore sets the new line after this
    // call, not before.
    lastLibXmlErrorLine = -1;
}

// Called by libxml2 while it reads, with the parser that beginParse registered. It just stores the
// error; the failing read then leads to failPass, which uses it. Of several errors the last one
// stands.
void XmlParser::errorCallback(void* parser, xmlErrorPtr error) {
    if (parser == nullptr || error == nullptr) return;
    XmlParser* self = static_cast<XmlParser*>(parser);
    std::string text;
    const char* message = error->message == nullptr ? "" : error->message;
    if (NaltoUtil::StringUtils::utf8StringToTstring(message, static_cast<unsigned int>(std::strlen(message)), text) !=
        0) {
        self->setLastLibXmlError(ModelDesignerStatus_BadInternalError,
                                 "Failed to convert UTF-8 encoded error message.");
        return;
    }
    // libxml2 ends its messages with a line feed, which would break the line of the final message.
    if (!text.empty() && text[text.size() - 1] == '\n') text.erase(text.size() - 1);
    // An error without text is ignored, so it does not replace one that says more.
    if (text.empty()) return;
    // Tested before the code is translated: a limit reported as exhausted memory would otherwise
    // come back as BadOutOfMemory.
    if (isLimitError(error->code, text)) {
        // A document past one of the reader's bounds is a document it refuses, not a fault of the server.
        self->setLastLibXmlError(BadParserErrorXmlParser, "The document goes past a limit of the XML reader: " + text);
        self->lastLibXmlErrorLine = error->line;
        return;
    }
    self->setLastLibXmlError(xmlParserErrorToModelDesignerStatus(error->code), text);
    self->lastLibXmlErrorLine = error->line;
}

void XmlParser::customErrorFunction(void*, const char*, ...) {}

bool XmlParser::isLimitError(int code, const std::string& text) {
    /* libxml2 reports its size and depth bounds (XML_MAX_TEXT_LENGTH, the
     * lookup limit, the nesting depth, entity amplification) as internal
     * errors or as exhausted memory; only the text tells them apart. */
    if (code != XML_ERR_INTERNAL_ERROR && code != XML_ERR_NO_MEMORY && code != XML_ERR_ENTITY_LOOP &&
        code != XML_ERR_COMMENT_NOT_FINISHED)
        return false;
    static const char* const Marks[] = {"huge", "Huge", "Excessive depth", "too big", "XML_PARSE_HUGE",
                                        "amplification", "limit"};
    for (const char* mark : Marks) {
        // The search minds upper and lower case, which is why one word stands in the list twice.
        if (text.find(mark) != std::string::npos) return true;
    }
    return false;
}

tagEnumModelDesignerStatus XmlParser::xmlParserErrorToModelDesignerStatus(int code) {
    static const struct {
        int first;
        int last;
    } ParserErrors[] = {{3, 109},     {111, 111},   {200, 205},   {500, 541},   {800, 801},   {1000, 1122},
                        {1200, 1221}, {1300, 1303}, {1400, 1403}, {1450, 1450}, {1500, 1556}, {1600, 1618},
                        {1650, 1654}, {1700, 1879}, {1900, 1903}, {1950, 1955}, {2000, 2003}, {2020, 2022},
                        {3000, 3091}, {4000, 4001}, {4900, 4901}, {5000, 5037}, {6000, 6004}};
    // Zero is no error and 2 is exhausted memory. Codes within the ranges, ends included, are
    // faults of the document: 77 lies in 3 to 109. One in a gap, such as 110, becomes an internal
    // error.
    if (code == 0) return GoodXmlParser;
    if (code == 2) return ModelDesignerStatus_BadOutOfMemory;
    for (const auto& range : ParserErrors) {
        if (code >= range.first && code <= range.last) return BadParserErrorXmlParser;
    }
    return ModelDesignerStatus_BadInternalError;
}

tagEnumTraceLevel XmlParser::xmlErrorLevelToTraceLevel(int level) {
    switch (level) {
    case 0: return TraceLevel_None;
    case 1: return TraceLevel_Warning;
    case 3: return TraceLevel_Fatal;
    // Covers level 2, libxml2's ordinary error, and numbers it does not define.
    default: return TraceLevel_Error;
    }
}

}  // namespace NodeSet2Import
}  // namespace ModelDesigner
