/* The parts of the NodeSet2 import's generated accessors that are more than
 * a field read (nodeset2/MCXmlParserContextAccessors.gen.cpp includes it). */
#ifndef NODESET2_MCXMLPARSERCONTEXTCALLS_H_
#define NODESET2_MCXMLPARSERCONTEXTCALLS_H_

#include <new>

#include "nodeset2/UaNodeSet2Decoder.h"
#include "nodeset2/XmlParser.h"
#include "qx_memory.h"

using ModelDesigner::NodeSet2Import::ReferenceStruct;
using ModelDesigner::NodeSet2Import::XmlParserContext;

namespace {

// The OPC UA NodeClass of a node element kind; 0 for any other kind.
inline unsigned int nodeClassOfKind(unsigned int kind) {
    using namespace ModelDesigner::NodeSet2Import;
    switch (kind) {
    case XmlElementKindUAObject: return 1;
    case XmlElementKindUAVariable: return 2;
    case XmlElementKindUAMethod: return 4;
    case XmlElementKindUAObjectType: return 8;
    case XmlElementKindUAVariableType: return 16;
    case XmlElementKindUAReferenceType: return 32;
    case XmlElementKindUADataType: return 64;
    case XmlElementKindUAView: return 128;
    default: return 0;
    }
}

inline tagEnumModelDesignerStatus nodeClassOf(const XmlParserContext* record, unsigned int* nodeClass) {
    if (record == nullptr || nodeClass == nullptr) return ModelDesignerStatus_BadInternalError;
    *nodeClass = nodeClassOfKind(record->elementKind);
    return *nodeClass != 0 ? ModelDesignerStatus_Good : ModelDesignerStatus_BadInternalError;
}

inline tagEnumModelDesignerStatus referenceHandlesOf(const XmlParserContext* record, unsigned int* count,
                                                     ReferenceStruct*** handles) {
    if (record == nullptr || count == nullptr || handles == nullptr) return ModelDesignerStatus_BadInternalError;
    *count = 0;
    *handles = nullptr;
    const size_t size = record->references.size();
    // An empty list is still a block (of one unused entry), so that the caller always has one to free.
    ReferenceStruct** array = static_cast<ReferenceStruct**>(QxAllocateMemory((size > 0 ? size : 1) * sizeof(void*)));
    if (array == nullptr) return ModelDesignerStatus_BadOutOfMemory;
    for (size_t i = 0; i < size; ++i) array[i] = record->references[i];
    *handles = array;
    *count = static_cast<unsigned int>(size);
    return ModelDesignerStatus_Good;
}

}  // namespace

#endif
