#include "nodeset2/MCXmlParserContext.h"

tagEnumModelDesignerStatus MCXmlParserContextGetNodeClass(const void* parserContext, unsigned int* nodeClass) {
    if (parserContext == nullptr || nodeClass == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    *nodeClass = static_cast<const MCXmlParserContext*>(parserContext)->nodeClass;
    return ModelDesignerStatus_Good;
}
