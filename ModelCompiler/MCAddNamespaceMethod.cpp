/*
 * Adds a namespace URI through AddressSpaceRoot and answers the index it got as a UInt16 output.
 * act turns the status of addNamespace into the call's status, result text and outputs, and
 * failureMessage builds the text for a call that did not succeed. A URI over the length limit, or
 * an absent address space, skips addNamespace and ends in the same error branch as a refused URI,
 * with 65535 as the index.
 */
#include <string>

#include "ModelCompiler/ModelCompilerRoot.h"
#include "api/server/addressspaceroot.h"
#include "capi/QxErrorTextApi.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

namespace {
constexpr unsigned short cNoIndex = 65535;

Value uint16(unsigned short number) {
    Value value;
    (void)value.setUInt16(number);
    return value;
}
}  // namespace

std::vector<Value> AddNamespaceMethod::initialOutputs() const { return {uint16(0)}; }

unsigned int AddNamespaceMethod::argumentErrorStatus() const { return ModelDesignerStatus_BadInvalidArgument; }

void AddNamespaceMethod::act(Call& call) {
    const std::string uri = call.inputs[0].getString();
    unsigned short index = cNoIndex;
    tagEnumStatusCode status = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    if (uri.size() > cMaxNamespaceUriLength) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport,
                      "ModelCompiler/MCAddNamespaceMethod",
                      "AddNamespace: NamespaceUri of " << uri.size() << " bytes exceeds " << cMaxNamespaceUriLength);
    } else if (space.get() != nullptr) {
        status = space->addNamespace(uri, &index);
    }
    // Tests the top bit alone, so an Uncertain status such as 0x40000000 counts as success here.
    if ((static_cast<unsigned int>(status) & 0x80000000u) != 0) {
        call.status = status == static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument)
                          ? EnumModelDesignerStatus_BadUriInvalid
                          : ModelDesignerStatus_BadInternalError;
        call.results.push_back(QxGetErrorText(status));
        call.outputs = {uint16(cNoIndex)};
        return;
    }
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
    call.message = "Namespace " + uri + " added at index " + std::to_string(index);
    call.outputs = {uint16(index)};
}

std::string AddNamespaceMethod::failureMessage(const Call& call) const {
    std::string uri;
    // The input may be absent or of another type in a failed call, so it is read only as a scalar
    // String (type 12); an overlong URI is left out of the text.
    if (!call.inputs.empty() && call.inputs[0].getArrayType() == 0 &&
        static_cast<unsigned int>(call.inputs[0].getDataType()) == 12 &&
        call.inputs[0].getString().size() <= cMaxNamespaceUriLength)
        uri = call.inputs[0].getString();
    return "Error: Failed to add namespace " + uri;
}

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin
