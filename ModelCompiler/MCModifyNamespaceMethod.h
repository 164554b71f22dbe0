/* The model designer's ModifyNamespace method: replaces the URI at one
 * index of the server's namespace table. */
#ifndef MODELCOMPILER_MCMODIFYNAMESPACEMETHOD_H_
#define MODELCOMPILER_MCMODIFYNAMESPACEMETHOD_H_

#include "ModelCompiler/ModelCompilerRoot.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

class ModifyNamespaceMethod : public ModelDesignerMethod {
public:
    explicit ModifyNamespaceMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    unsigned int missingArgumentsStatus() const override;
    // An index outside the table: 16, before the application is asked.
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin

#endif
