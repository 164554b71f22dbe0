/* The cursor operations that every reader of the NodeSet2 import shares,
 * over libxml2's pull reader: moving past a node or a subtree with the
 * comments after it, testing the node the reader stands on, mapping a
 * namespace index of the file to the server's; and the bounds that a
 * hostile file meets (list lengths, value nesting). No state, no logging,
 * no locks. Hidden from applications. */
#ifndef NODESET2_UAPARSERSUPPORT_H_
#define NODESET2_UAPARSERSUPPORT_H_

#include <libxml/xmlreader.h>

#include <cstddef>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "core/types/bytestringstruct.h"
#include "nodeset2/UaNodeSet2Decoder.h"
#include "utils/qx_memory.h"

namespace ModelDesigner {
namespace NodeSet2Import {

// The XML namespaces of the node set schema and of the value (Types) schema.
extern const char* const UANodeSetNamespace;
extern const char* const UATypesNamespace;

namespace UaParserSupport {

// libxml2's node types as the readers meet them.
enum XmlNodeType {
    XmlElementStart = 1,
    XmlText = 3,
    XmlComment = 8,
    XmlWhitespace = 13,
    XmlSignificantWhitespace = 14,
    XmlElementEnd = 15
};

// One read, then past comments; Good at the end of the document; BadParserError for a read error.
tagEnumModelDesignerStatus consumeXmlNode(xmlTextReaderPtr reader);
// Past the current node with its subtree, then past comments.
tagEnumModelDesignerStatus consumeXmlTree(xmlTextReaderPtr reader);
// The current node is the end of element name in namespace ns (does not move).
tagEnumModelDesignerStatus verifyXmlEndElementNode(xmlTextReaderPtr reader, const char* name, const char* ns);
/* The current node is text: Good. Whitespace is consumed and fails; any
 * other node fails and stays. */
tagEnumModelDesignerStatus verifyXmlTextNode(xmlTextReaderPtr reader);
// Index 0 stays; another is replaced by its entry (BadNamespaceUnknown when none).
tagEnumModelDesignerStatus mapNamespaceIndex(unsigned short* namespaceIndex, const NamespaceMap& namespaceMap);

// The current node is the start of element name in namespace ns.
bool isXmlStartElement(xmlTextReaderPtr reader, const char* name, const char* ns);
bool isXmlEndElement(xmlTextReaderPtr reader, const char* name, const char* ns);
bool isXmlTextNode(xmlTextReaderPtr reader);
// The current node's attribute as a new libxml2 text (xmlFree), null when absent.
xmlChar* getAttribute(xmlTextReaderPtr reader, const char* name);

/* The most elements a list of the file may hold, the serializer's maximum
 * array length (65536 when it is not set); the same bound as for a peer's
 * binary message. */
unsigned int getMaxArrayLength();
/* How deep values may nest in one another (variant in structure in
 * variant ...): the serializer's maximum recursion depth, 100 when not set. */
unsigned int getMaxNestingDepth();

/* The bytes that the value being read on this thread may still take,
 * while a ValueBudget is alive (none outside: no bound). Every element of
 * a list counts its size in the array, every string, byte string and XML
 * element its decoded bytes; a value past the bound fails with
 * BadParserError at the element that went past it. */
class ValueBudget {
public:
    explicit ValueBudget(size_t bound);
    ~ValueBudget();
    ValueBudget(const ValueBudget&) = delete;
    ValueBudget& operator=(const ValueBudget&) = delete;
    // Whether the value went past the bound.
    bool exceeded() const { return m_exceeded; }
    size_t bound() const { return m_bound; }
    // False, and exceeded() from then on, when bytes more go past the bound.
    bool charge(size_t bytes);
    /* The array bound (getMaxArrayLength) a list of the value went past; 0
     * when none did. */
    unsigned int arrayBoundPassed() const { return m_arrayBound; }
    void noteArrayBoundPassed(unsigned int bound) { m_arrayBound = bound; }

private:
    size_t m_bound;
    size_t m_used = 0;
    bool m_exceeded = false;
    unsigned int m_arrayBound = 0;
    ValueBudget* m_outer;
};
/* Charges bytes to the budget of the value being read on this thread:
 * false once past its bound; true without a budget. */
bool chargeValueBytes(size_t bytes);

/* Room for one more element of elementSize bytes in *array holding *count
 * elements with *capacity room: grows geometrically (QxReallocateMemory),
 * zeroes the new element, raises *count. BadParserError beyond
 * getMaxArrayLength(); BadOutOfMemory leaves the array as it was. */
tagEnumModelDesignerStatus appendZeroedElement(void** array, unsigned int* count, unsigned int* capacity,
                                               size_t elementSize);

/* Clears each of *count entries of an allocator array and frees it; null
 * and 0 afterwards. */
void releaseByteStrings(ByteStringStruct** entries, unsigned int* count);
// Clears and frees each allocator record of the list, then empties it.
void releaseReferences(std::vector<ReferenceStruct*>* references);

}  // namespace UaParserSupport
}  // namespace NodeSet2Import
}  // namespace ModelDesigner

#endif
