/* Views of a node that the NodeSet2 import reads, one class per node class,
 * bound to the import's parser context standing on the node. They live only
 * as long as the context stands there. */
#ifndef VELQUIN_SERVER_NODESET2_IMPORTUADESCRIPTIONS_H_
#define VELQUIN_SERVER_NODESET2_IMPORTUADESCRIPTIONS_H_

#include "ostrik_export.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Import {

class OSTRIK_EXPORT ImportUANodeDescription {
public:
    ImportUANodeDescription();
    virtual ~ImportUANodeDescription();
    ImportUANodeDescription(const ImportUANodeDescription&) = delete;
    ImportUANodeDescription& operator=(const ImportUANodeDescription&) = delete;

    // Views the node parserContext stands on (never owned); null unbinds.
    void initInner(void* parserContext);
    void* getParserContext() const { return m_parserContext; }
    // The node class the context reports; 0 for an unbound view.
    unsigned int getNodeClass() const;
    // The node class this view is for (1 Object ... 128 View).
    virtual unsigned int getExpectedNodeClass() const = 0;

private:
    void* m_parserContext;
};

#define VELQUIN_IMPORT_DESCRIPTION(Name, NodeClass)                                 \
    class OSTRIK_EXPORT Name : public ImportUANodeDescription {                     \
    public:                                                                         \
        ~Name() override;                                                           \
        unsigned int getExpectedNodeClass() const override { return NodeClass; }    \
    };

VELQUIN_IMPORT_DESCRIPTION(ImportUAObjectDescription, 1)
VELQUIN_IMPORT_DESCRIPTION(ImportUAVariableDescription, 2)
VELQUIN_IMPORT_DESCRIPTION(ImportUAMethodDescription, 4)
VELQUIN_IMPORT_DESCRIPTION(ImportUAObjectTypeDescription, 8)
VELQUIN_IMPORT_DESCRIPTION(ImportUAVariableTypeDescription, 16)
VELQUIN_IMPORT_DESCRIPTION(ImportUAReferenceTypeDescription, 32)
VELQUIN_IMPORT_DESCRIPTION(ImportUADataTypeDescription, 64)
VELQUIN_IMPORT_DESCRIPTION(ImportUAViewDescription, 128)
#undef VELQUIN_IMPORT_DESCRIPTION

/* A new view of the class for nodeClass bound to parserContext; null for a
 * node class without one. The caller deletes it. */
OSTRIK_EXPORT ImportUANodeDescription* makeImportDescription(unsigned int nodeClass, void* parserContext);

}  // namespace NodeSet2Import
}  // namespace Server
}  // namespace Velquin

#endif
