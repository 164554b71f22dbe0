/*
 * Replaces the URI at one index of the namespace table through the core's C interface. The frame
 * in ModelDesignerMethod tests the argument types and then calls check, which refuses a bad index,
 * and act, which tests the URI and turns the core's status code into a Status and a result text.
 * failureMessage also runs for calls whose arguments were refused, so it has to test the index
 * before reading it.
 */
#include "ModelCompiler/MCModifyNamespaceMethod.h"

#include <string>

#include "ModelCompiler/MCCreateNodeMethods.h"
#include "api/server/addressspaceroot.h"
#include "capi/QxErrorTextApi.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

namespace {
// No URI longer than this replaces one (Status 3), as AddNamespace enters none longer.
constexpr size_t cMaxUriLength = AddNamespaceMethod::cMaxNamespaceUriLength;

// True when both arguments came and the first is a scalar of built-in type 5, UInt16.
bool indexRead(const std::vector<Value>& inputs) {
    return inputs.size() >= 2 && inputs[0].getArrayType() == 0 && static_cast<unsigned int>(inputs[0].getDataType()) == 5;
}
}  // namespace

std::vector<Value> ModifyNamespaceMethod::initialOutputs() const { return {}; }
unsigned int ModifyNamespaceMethod::argumentErrorStatus() const { return ModelDesignerStatus_BadInvalidArgument; }
unsigned int ModifyNamespaceMethod::missingArgumentsStatus() const {
    return EnumModelDesignerStatus_BadArgumentsMissing;
}

void ModifyNamespaceMethod::check(Call& call) {
    const unsigned int status = isNamespaceIndexValid(call.inputs[0].getUInt16());
    if (status == 0) return;
    call.status = status;
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(status)));
}

void ModifyNamespaceMethod::act(Call& call) {
    const unsigned short index = call.inputs[0].getUInt16();
    const std::string uri = call.inputs[1].getString();
    // Starts as a failure, so a refused URI or an absent address space ends in the error branch
    // below without a call to the core.
    unsigned int status = OpcUa_BadInvalidArgument;
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    // The core takes the URI as a C string: an embedded NUL would cut it short.
    if (uri.empty() || uri.size() > cMaxUriLength || uri.find('\0') != std::string::npos) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport,
                      "ModelCompiler/MCModifyNamespaceMethod",
                      "ModifyNamespace: the new URI is empty, longer than " << cMaxUriLength << " bytes or holds a NUL");
    } else if (space.get() != nullptr &&
               QxSAddressSpaceRootModifyNamespace(space->getCoreHandle(), index, uri.c_str(), &status) != 0) {
        status = OpcUa_BadInternalError;
    }
    // The two top bits hold the severity. Uncertain (0x40000000) fails here as Bad (0x80000000)
    // does; the client gets the core's own text under one common Status.
    if ((status & 0xC0000000u) != 0) {
        call.status = ModelDesignerStatus_BadInvalidArgument;
        call.results.push_back(QxGetErrorText(static_cast<tagEnumStatusCode>(status)));
        return;
    }
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
    call.message = "Namespace with index " + std::to_string(index) + " modified to " + uri;
}

std::string ModifyNamespaceMethod::failureMessage(const Call& call) const {
    // 0 also stands for an index that could not be read, so the message does not prove that the
    // client sent 0.
    const unsigned short index = indexRead(call.inputs) ? call.inputs[0].getUInt16() : 0;
    return "Error: Failed to modify namespace with index " + std::to_string(index);
}

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin
