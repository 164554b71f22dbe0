/* The model designer's Import method: imports a NodeSet2 file from the
 * model designer's file folder as one transaction. */
#ifndef MODELCOMPILER_MCIMPORTMETHOD_H_
#define MODELCOMPILER_MCIMPORTMETHOD_H_

#include "ModelCompiler/ModelCompilerRoot.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

/* The file name is resolved inside the folder (resolveModelFile, Read):
 * without a folder Status 27, a name leading out of it Status 3 with
 * nothing opened. "DuplicateNodeHandling" above 2 is BadTypeMismatch. The
 * handling and the collected errors travel with the import, taken inside
 * the import slot, so that a call still waiting for its turn changes
 * nothing of the one that runs; both stay stored in the root after the
 * call. Results: the Status's description, then one line per collected
 * import error (at most AddressSpaceRoot::getModelDesignerResultLimit of
 * them, each cut at cMaxResultLineLength bytes, then "... and <count>
 * more"); a line and the LastAction name the file as the client gave it,
 * never the server's path. */
class ImportMethod : public ModelDesignerMethod {
public:
    explicit ImportMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    unsigned int missingArgumentsStatus() const override;
    tagEnumStatusCode argumentResult(size_t index, const Value& value, bool& refuses) const override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin

#endif
