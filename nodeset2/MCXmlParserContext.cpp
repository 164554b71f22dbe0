/*
 * Translates the element kind stored in a parsed record into the matching single-bit NodeClass
 * number, for callers that hold the record as an untyped pointer.
 */
#include "nodeset2/MCXmlParserContext.h"

#include "nodeset2/XmlParser.h"

using ModelDesigner::NodeSet2Import::XmlParserContext;

tagEnumModelDesignerStatus MCXmlParserContextGetNodeClass(const void* parserContext, unsigned int* nodeClass) {
    // A null argument returns before the output is touched, unlike an unmatched kind, which sets
    // it to 0.
    if (parserContext == nullptr || nodeClass == nullptr) return ModelDesignerStatus_BadInternalError;
    using namespace ModelDesigner::NodeSet2Import;
    // The cast is unchecked, so the handle must point to an XmlParserContext.
    switch (static_cast<const XmlParserContext*>(parserContext)->elementKind) {
    case XmlElementKindUAObject: *nodeClass = 1; break;
    case XmlElementKindUAVariable: *nodeClass = 2; break;
    case XmlElementKindUAMethod: *nodeClass = 4; break;
    case XmlElementKindUAObjectType: *nodeClass = 8; break;
    case XmlElementKindUAVariableType: *nodeClass = 16; break;
    case XmlElementKindUAReferenceType: *nodeClass = 32; break;
    case XmlElementKindUADataType: *nodeClass = 64; break;
    case XmlElementKindUAView: *nodeClass = 128; break;
    default: *nodeClass = 0; return ModelDesignerStatus_BadInternalError;
    }
    return ModelDesignerStatus_Good;
}
