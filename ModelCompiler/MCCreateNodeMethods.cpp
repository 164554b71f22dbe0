#include "ModelCompiler/MCCreateNodeMethods.h"

#include <libxml/parser.h>

#include <limits>
#include <string>

#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

namespace {
constexpr unsigned int cNodeIdType = 17;

Value xmlElements(const std::vector<ByteString>& list) {
    Value value;
    (void)value.setXmlElementArray(list);
    return value;
}

// The node named by a call's first argument (a NodeId by then); 18 in call when there is none.
ObjectPointer<BaseNode> nodeOf(ModelDesignerMethod::Call& call) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    const NodeId id = call.inputs[0].getNodeId();
    ObjectPointer<BaseNode> node = space.get() != nullptr ? space->getNode(&id) : ObjectPointer<BaseNode>();
    if (node.get() == nullptr) {
        call.status = ModelDesignerStatus_BadNodeIdUnknown;
        call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_BadNodeIdUnknown));
    }
    return node;
}

// The NodeId of a call's first argument in text form; the null NodeId's when it was not read (too few arguments).
std::string nodeText(const ModelDesignerMethod::Call& call, size_t expected) {
    if (call.inputs.size() >= expected && call.inputs[0].getArrayType() == 0 &&
        static_cast<unsigned int>(call.inputs[0].getDataType()) == cNodeIdType)
        return call.inputs[0].getNodeId().toString();
    return NodeId().toString();
}
}  // namespace

unsigned int isNamespaceIndexValid(unsigned short namespaceIndex) {
    ObjectPointer<AddressSpaceRoot> space = AddressSpaceRoot::instance();
    ObjectPointer<StringTable> table = space.get() != nullptr ? space->getNamespaces() : ObjectPointer<StringTable>();
    if (table.get() != nullptr && namespaceIndex < table->getSize()) return ModelDesignerStatus_Good;
    return ModelDesignerStatus_BadNamespaceUnknown;
}

bool isWellFormedXmlFragment(const ByteString& fragment) {
    // Inside an element no document type can be declared, so no entity is defined; undefined ones fail.
    const std::string document = "<Extension>" + std::string(reinterpret_cast<const char*>(fragment.getDataPointer()),
                                                             fragment.getDataPointer() != nullptr ? fragment.getSize() : 0) +
                                 "</Extension>";
    if (document.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) return false;
    xmlDocPtr parsed = xmlCtxtReadMemory(context, document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool wellFormed = parsed != nullptr && context->wellFormed != 0;
    if (parsed != nullptr) xmlFreeDoc(parsed);
    xmlFreeParserCtxt(context);
    return wellFormed;
}

// ---------------------------------------------------------------- GetExtensions

std::vector<Value> GetExtensionsMethod::initialOutputs() const { return {xmlElements({})}; }
unsigned int GetExtensionsMethod::argumentErrorStatus() const { return ModelDesignerStatus_BadInvalidArgument; }
unsigned int GetExtensionsMethod::missingArgumentsStatus() const { return EnumModelDesignerStatus_BadArgumentsMissing; }
void GetExtensionsMethod::check(Call& call) { (void)nodeOf(call); }

void GetExtensionsMethod::act(Call& call) {
    ObjectPointer<BaseNode> node = nodeOf(call);
    if (node.get() == nullptr) return;
    std::vector<ByteString> extensions;
    (void)node->getExtensions(extensions);
    call.outputs = {xmlElements(extensions)};
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
}

std::string GetExtensionsMethod::failureMessage(const Call&) const { return std::string(); }

// ---------------------------------------------------------------- SetExtensions

std::vector<Value> SetExtensionsMethod::initialOutputs() const { return {}; }
unsigned int SetExtensionsMethod::argumentErrorStatus() const { return ModelDesignerStatus_BadInvalidArgument; }
unsigned int SetExtensionsMethod::missingArgumentsStatus() const { return EnumModelDesignerStatus_BadArgumentsMissing; }

bool SetExtensionsMethod::acceptsArgument(size_t index, const Value& value) const {
    if (index != 1) return true;
    for (const ByteString& entry : value.getXmlElementArray())
        if (!isWellFormedXmlFragment(entry)) return false;
    return true;
}

void SetExtensionsMethod::check(Call& call) { (void)nodeOf(call); }

void SetExtensionsMethod::act(Call& call) {
    ObjectPointer<BaseNode> node = nodeOf(call);
    if (node.get() == nullptr) return;
    (void)node->setExtensions(call.inputs[1].getXmlElementArray());
    call.results.push_back(MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_Good));
    call.message = "The extensions of the node " + nodeText(call, 2) + " were successfully set.";
}

std::string SetExtensionsMethod::failureMessage(const Call& call) const {
    return "Error: Failed to set the extensions of the node " + nodeText(call, 2) + ".";
}

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin
