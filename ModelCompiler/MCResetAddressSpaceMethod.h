/* The model designer's ResetAddressSpace method: the application's
 * AddressSpaceRoot::onResetAddressSpace does the reset; its answer is the
 * method's Status. */
#ifndef MODELCOMPILER_MCRESETADDRESSSPACEMETHOD_H_
#define MODELCOMPILER_MCRESETADDRESSSPACEMETHOD_H_

#include "ModelCompiler/ModelCompilerRoot.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

class ResetAddressSpaceMethod : public ModelDesignerMethod {
public:
    explicit ResetAddressSpaceMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin

#endif
