#include <string>

#include "ModelCompiler/ModelCompilerRoot.h"
#include "api/server/addressspaceroot.h"
#include "capi/QxErrorTextApi.h"
#include "nalto_log.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

namespace {
constexpr const char* cSourceMCRemoveNodeMethod = "ModelCompiler/MCRemoveNodeMethod";
// A client's NodeId text goes into LastAction and the log no longer than this.
constexpr size_t cMaxShownNodeIdLength = 4096;

bool isBadMCRemoveNodeMethod(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0xC0000000u) != 0; }

// The NodeId the call names: the first input when it is a NodeId scalar; null otherwise.
NodeId requestedNodeId(const ModelDesignerMethod::Call& call) {
    if (call.inputs.empty() || call.inputs[0].getArrayType() != 0 ||
        static_cast<unsigned int>(call.inputs[0].getDataType()) != 17)
        return NodeId();
    return call.inputs[0].getNodeId();
}

std::string shown(const NodeId& id) {
    std::string text = id.toString();
    if (text.size() > cMaxShownNodeIdLength) text = text.substr(0, cMaxShownNodeIdLength) + "...";
    return text;
}

// The node the call names; null when the address space has none.
ObjectPointer<BaseNode> requestedNode(const ModelDesignerMethod::Call& call) {
    const NodeId id = requestedNodeId(call);
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    return space.get() != nullptr ? space->getNode(&id) : ObjectPointer<BaseNode>();
}

void reportMCRemoveNodeMethod(ModelDesignerMethod::Call& call, unsigned int status) {
    call.status = status;
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(status)));
}
}  // namespace

std::vector<Value> RemoveNodeMethod::initialOutputs() const { return {}; }

// Argument faults travel in the call status and the argument results alone.
unsigned int RemoveNodeMethod::argumentErrorStatus() const { return ModelDesignerStatus_Good; }

void RemoveNodeMethod::check(Call& call) {
    ObjectPointer<BaseNode> node = requestedNode(call);
    if (node.get() == nullptr) {
        reportMCRemoveNodeMethod(call, ModelDesignerStatus_BadNodeIdUnknown);
        return;
    }
    /* The server's own nodes and the model designer's (the running method
     * among them) stay, also when they would go along with a client's node. */
    if (ModelDesignerRoot::holdsProtectedNode(node)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::ModelDesignerImport, cSourceMCRemoveNodeMethod,
                      "RemoveNode: " << shown(requestedNodeId(call)) << " is, or holds below it, a node of namespace 0 or of the library");
        reportMCRemoveNodeMethod(call, ModelDesignerStatus_BadDenied);
        return;
    }
    if (ModelDesignerRoot::performRemoveNodeTests(node, call.results) != 0) {
        call.status = ModelDesignerStatus_BadTypeModificationRejected;
        return;
    }
    if (ModelDesignerRoot::isTypeNode(node)) return;
    for (const auto& parent : ModelDesignerRoot::getParentNodes(node)) {
        const unsigned int status = ModelDesignerRoot::performRemoveNodeFromParentTests(parent.second, node, call.results);
        if (status != 0) {
            call.status = status;
            return;
        }
    }
}

void RemoveNodeMethod::act(Call& call) {
    ObjectPointer<BaseNode> node = requestedNode(call);
    // Gone since the checks (another session removed it): as unknown as before them.
    if (node.get() == nullptr) {
        reportMCRemoveNodeMethod(call, ModelDesignerStatus_BadNodeIdUnknown);
        return;
    }
    const tagEnumStatusCode removed = node->removeTree();
    if (isBadMCRemoveNodeMethod(removed)) {
        call.status = ModelDesignerStatus_BadInternalError;
        call.results.push_back(QxGetErrorText(removed));
        return;
    }
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
    call.message = "Node with NodeId " + shown(requestedNodeId(call)) + " was removed";
}

std::string RemoveNodeMethod::failureMessage(const Call& call) const {
    return "Error: Failed to remove node with NodeId " + shown(requestedNodeId(call));
}

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin
