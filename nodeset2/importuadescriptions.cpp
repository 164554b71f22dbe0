#include "nodeset2/importuadescriptions.h"

#include <new>

#include "nodeset2/MCXmlParserContext.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Import {

ImportUANodeDescription::ImportUANodeDescription() : m_parserContext(nullptr) {}
ImportUANodeDescription::~ImportUANodeDescription() {}

void ImportUANodeDescription::initInner(void* parserContext) { m_parserContext = parserContext; }

unsigned int ImportUANodeDescription::getNodeClass() const {
    unsigned int nodeClass = 0;
    if (MCXmlParserContextGetNodeClass(m_parserContext, &nodeClass) != ModelDesignerStatus_Good) return 0;
    return nodeClass;
}

ImportUAObjectDescription::~ImportUAObjectDescription() {}
ImportUAVariableDescription::~ImportUAVariableDescription() {}
ImportUAMethodDescription::~ImportUAMethodDescription() {}
ImportUAObjectTypeDescription::~ImportUAObjectTypeDescription() {}
ImportUAVariableTypeDescription::~ImportUAVariableTypeDescription() {}
ImportUAReferenceTypeDescription::~ImportUAReferenceTypeDescription() {}
ImportUADataTypeDescription::~ImportUADataTypeDescription() {}
ImportUAViewDescription::~ImportUAViewDescription() {}

ImportUANodeDescription* makeImportDescription(unsigned int nodeClass, void* parserContext) {
    ImportUANodeDescription* made = nullptr;
    switch (nodeClass) {
    case 1: made = new (std::nothrow) ImportUAObjectDescription(); break;
    case 2: made = new (std::nothrow) ImportUAVariableDescription(); break;
    case 4: made = new (std::nothrow) ImportUAMethodDescription(); break;
    case 8: made = new (std::nothrow) ImportUAObjectTypeDescription(); break;
    case 16: made = new (std::nothrow) ImportUAVariableTypeDescription(); break;
    case 32: made = new (std::nothrow) ImportUAReferenceTypeDescription(); break;
    case 64: made = new (std::nothrow) ImportUADataTypeDescription(); break;
    case 128: made = new (std::nothrow) ImportUAViewDescription(); break;
    default: return nullptr;
    }
    if (made != nullptr) made->initInner(parserContext);
    return made;
}

}  // namespace NodeSet2Import
}  // namespace Server
}  // namespace Velquin
