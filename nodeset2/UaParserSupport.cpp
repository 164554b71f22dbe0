/*
 * Moves an XML pull reader through a node set file, tests the node it stands on, and limits what a
 * file can make the import allocate. A move ends on a node that is not a comment, or at the end of
 * the document, so callers need not expect comments. Growth of lists in appendZeroedElement is
 * charged to the innermost live ValueBudget of the thread and also bounded by the configured array
 * length.
 */
#include "nodeset2/UaParserSupport.h"

#include <cstring>

#include "capi/QxValueTypesApi.h"
#include "opcua_proxystub.h"

namespace ModelDesigner {
namespace NodeSet2Import {

const char* const UANodeSetNamespace = "http://opcfoundation.org/UA/2011/03/UANodeSet.xsd";
const char* const UATypesNamespace = "http://opcfoundation.org/UA/2008/02/Types.xsd";

namespace UaParserSupport {

namespace {

const tagEnumModelDesignerStatus Good = ModelDesignerStatus_Good;
const tagEnumModelDesignerStatus BadParserError = ModelDesignerStatus_BadParserError;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Passes comments after a read that returned result.
tagEnumModelDesignerStatus passComments(xmlTextReaderPtr reader, int result) {
    while (result == 1 && xmlTextReaderNodeType(reader) == XmlComment) result = xmlTextReaderRead(reader);
    // The end of the document (0) is Good too, so a caller notices a missing node only when it
    // next tests the node.
    return result == -1 ? BadParserError : Good;
}

bool isElement(xmlTextReaderPtr reader, int type, const char* name, const char* ns) {
    if (reader == nullptr || name == nullptr || ns == nullptr) return false;
    if (xmlTextReaderNodeType(reader) != type) return false;
    const xmlChar* localName = xmlTextReaderConstLocalName(reader);
    const xmlChar* uri = xmlTextReaderConstNamespaceUri(reader);
    // An element without a namespace has a null URI here and never matches, whatever its local
    // name.
    return localName != nullptr && uri != nullptr && xmlStrcmp(localName, X(name)) == 0 &&
           xmlStrcmp(uri, X(ns)) == 0;
}

unsigned int configured(int value, unsigned int fallback) {
    // Zero and negative settings both mean unset; a cast of -1 would give a huge bound.
    return value > 0 ? static_cast<unsigned int>(value) : fallback;
}

}  // namespace

tagEnumModelDesignerStatus consumeXmlNode(xmlTextReaderPtr reader) {
    if (reader == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    return passComments(reader, xmlTextReaderRead(reader));
}

tagEnumModelDesignerStatus consumeXmlTree(xmlTextReaderPtr reader) {
    if (reader == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    return passComments(reader, xmlTextReaderNext(reader));
}

tagEnumModelDesignerStatus verifyXmlEndElementNode(xmlTextReaderPtr reader, const char* name, const char* ns) {
    return isElement(reader, XmlElementEnd, name, ns) ? Good : BadParserError;
}

tagEnumModelDesignerStatus verifyXmlTextNode(xmlTextReaderPtr reader) {
    if (reader == nullptr) return BadParserError;
    int type = xmlTextReaderNodeType(reader);
    if (type == XmlText) return Good;
    // The status of this read is dropped because the answer is BadParserError either way.
    if (type == XmlWhitespace || type == XmlSignificantWhitespace) consumeXmlNode(reader);
    return BadParserError;
}

tagEnumModelDesignerStatus mapNamespaceIndex(unsigned short* namespaceIndex, const NamespaceMap& namespaceMap) {
    if (namespaceIndex == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    if (*namespaceIndex == 0) return Good;
    NamespaceMap::const_iterator found = namespaceMap.find(*namespaceIndex);
    if (found == namespaceMap.end()) return ModelDesignerStatus_BadNamespaceUnknown;
    *namespaceIndex = found->second;
    return Good;
}

bool isXmlStartElement(xmlTextReaderPtr reader, const char* name, const char* ns) {
    return isElement(reader, XmlElementStart, name, ns);
}

bool isXmlEndElement(xmlTextReaderPtr reader, const char* name, const char* ns) {
    return isElement(reader, XmlElementEnd, name, ns);
}

bool isXmlTextNode(xmlTextReaderPtr reader) {
    return reader != nullptr && xmlTextReaderNodeType(reader) == XmlText;
}

xmlChar* getAttribute(xmlTextReaderPtr reader, const char* name) {
    if (reader == nullptr || name == nullptr) return nullptr;
    return xmlTextReaderGetAttribute(reader, X(name));
}

unsigned int getMaxArrayLength() {
    return configured(OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength, 65536);
}

unsigned int getMaxNestingDepth() {
    return configured(OpcUa_ProxyStub_g_Configuration.iSerializer_MaxRecursionDepth, 100);
}

namespace {
thread_local ValueBudget* t_valueBudget = nullptr;
}  // namespace

// Budgets of a thread form a stack through m_outer, so they must be destroyed on the same thread
// in reverse order of creation, as locals are. Charges to an inner budget do not reach the outer
// one.
ValueBudget::ValueBudget(size_t bound) : m_bound(bound), m_outer(t_valueBudget) { t_valueBudget = this; }

ValueBudget::~ValueBudget() { t_valueBudget = m_outer; }

bool ValueBudget::charge(size_t bytes) {
    // m_used never passes m_bound, so the subtraction cannot wrap. With a bound of 100 and 90
    // used, 10 more fit and 11 fail without being added; after that even a charge of 0 fails.
    if (m_exceeded || bytes > m_bound - m_used) {
        m_exceeded = true;
        return false;
    }
    m_used += bytes;
    return true;
}

bool chargeValueBytes(size_t bytes) { return t_valueBudget == nullptr || t_valueBudget->charge(bytes); }

tagEnumModelDesignerStatus appendZeroedElement(void** array, unsigned int* count, unsigned int* capacity,
                                               size_t elementSize) {
    if (array == nullptr || count == nullptr || capacity == nullptr || elementSize == 0) {
        return ModelDesignerStatus_BadInvalidArgument;
    }
    if (!chargeValueBytes(elementSize)) return BadParserError;
    const unsigned int limit = getMaxArrayLength();
    if (*count >= limit) {
        if (t_valueBudget != nullptr) t_valueBudget->noteArrayBoundPassed(limit);
        return BadParserError;
    }
    if (*count >= *capacity) {
        // Room goes 0, 8, 16 and so on, cut to limit: with a limit of 10, 8 grows to 10. The
        // second test catches a doubling that wrapped. *count is below limit here, so the result
        // has room for the new element.
        unsigned int grown = *capacity < 8 ? 8 : *capacity * 2;
        if (grown > limit || grown < *capacity) grown = limit;
        void* larger = QxReallocateMemory(*array, static_cast<size_t>(grown) * elementSize);
        if (larger == nullptr) return ModelDesignerStatus_BadOutOfMemory;
        *array = larger;
        *capacity = grown;
    }
    // Zeroed before *count rises, so code that walks *count entries does not meet raw memory.
    std::memset(static_cast<unsigned char*>(*array) + static_cast<size_t>(*count) * elementSize, 0, elementSize);
    ++*count;
    return Good;
}

void releaseByteStrings(ByteStringStruct** entries, unsigned int* count) {
    if (*entries != nullptr) {
        for (unsigned int i = 0; i < *count; ++i) QxByteStringClear(&(*entries)[i]);
        QxFreeMemory(*entries);
    }
    *entries = nullptr;
    *count = 0;
}

void releaseReferences(std::vector<ReferenceStruct*>* references) {
    for (ReferenceStruct* reference : *references) {
        ReferenceStruct_Clear(reference);
        // The memory goes back through QxFreeMemory, not delete, so the destructor has to be
        // called by hand first.
        reference->~ReferenceStruct();
        QxFreeMemory(reference);
    }
    references->clear();
}

}  // namespace UaParserSupport
}  // namespace NodeSet2Import
}  // namespace ModelDesigner
