/*
 * Passes the reset on to the application's onResetAddressSpace and returns its answer as the
 * method's Status, with the description of that status as the result text.
 */
#include "ModelCompiler/MCResetAddressSpaceMethod.h"

#include "api/server/addressspaceroot.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

std::vector<Value> ResetAddressSpaceMethod::initialOutputs() const { return {}; }
unsigned int ResetAddressSpaceMethod::argumentErrorStatus() const { return ModelDesignerStatus_BadInvalidArgument; }

void ResetAddressSpaceMethod::act(Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    const unsigned int status = space.get() != nullptr ? space->onResetAddressSpace()
                                                       : static_cast<unsigned int>(ModelDesignerStatus_BadInvalidState);
    call.status = status;
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(status)));
    // A status other than 0 makes the frame write failureMessage into LastAction, so the message
    // is needed for success alone.
    if (status == 0) call.message = "The address space was reset by the application";
}

std::string ResetAddressSpaceMethod::failureMessage(const Call&) const { return "Reset address space failed"; }

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin
