/* The model designer's Export method: writes chosen namespaces as a
 * NodeSet2 file inside the model designer's file folder. */
#ifndef MODELCOMPILER_MCEXPORTMETHOD_H_
#define MODELCOMPILER_MCEXPORTMETHOD_H_

#include "ModelCompiler/ModelCompilerRoot.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

/* The file name is resolved inside the folder (resolveModelFile); the
 * export writes "<file>.temp" and renames it over the file only when it
 * succeeded, so a failed export keeps an older file. */
class ExportMethod : public ModelDesignerMethod {
public:
    explicit ExportMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    unsigned int missingArgumentsStatus() const override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin

#endif
