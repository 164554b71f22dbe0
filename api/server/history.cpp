#include "api/server/history.h"

#include <new>

#include "api/server/addressspaceroot.h"
#include "api/statics.h"
#include "capi/QxServerConstruct.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

bool bad(tagEnumStatusCode code) { return (static_cast<unsigned int>(code) & 0x80000000u) != 0; }

}  // namespace

// ---------------------------------------------------------------- AggregateFunction

AggregateFunction::AggregateFunction() : Object(true) {
    adoptCore(QxSAggregateFunction_Internal_Construct(this, false));
}
AggregateFunction::AggregateFunction(void* core) : Object(core) {}
AggregateFunction::AggregateFunction(const INodeId& nodeId, const ILocalizedText& displayName,
                                     const IQualifiedName& browseName, const ILocalizedText& description)
    : AggregateFunction() {
    setNodeId(nodeId);
    setBrowseName(browseName);
    setDisplayName(displayName);
    setDescription(description);
    init(Statics::ObjectTypeId_AggregateFunctionType);
}
AggregateFunction::~AggregateFunction() {}

ObjectPointer<AggregateFunction> AggregateFunction::create() {
    return ObjectPointer<AggregateFunction>(new (std::nothrow) AggregateFunction());
}
ObjectPointer<AggregateFunction> AggregateFunction::create(const INodeId& nodeId, const ILocalizedText& displayName,
                                                           const IQualifiedName& browseName,
                                                           const ILocalizedText& description) {
    return ObjectPointer<AggregateFunction>(new (std::nothrow)
                                                AggregateFunction(nodeId, displayName, browseName, description));
}

ObjectPointer<AggregateFunction> AggregateFunction::createStandard(unsigned int identifier, const char* name,
                                                                   const char* description) {
    const NodeId id(static_cast<tagEnumNumericNodeId>(identifier));
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    if (root.get() == nullptr) return ObjectPointer<AggregateFunction>();
    if (root->getNode(&id).get() != nullptr) return ObjectPointer<AggregateFunction>();

    ObjectPointer<AggregateFunction> node(new (std::nothrow) AggregateFunction());
    if (node.get() == nullptr || node->getCoreHandle() == nullptr) return ObjectPointer<AggregateFunction>();
    node->setNodeId(id);
    node->setBrowseName(QualifiedName(name, 0));
    node->setDisplayName(LocalizedText(name, "en"));
    node->setDescription(LocalizedText(description, "en"));
    /* The lookup above holds no lock until here: another thread may have
     * made the same node meanwhile. Claiming the NodeId alone first decides
     * the race under the core's lifetime lock, before the node gets any
     * reference: the loser's node never entered the address space, touched
     * no type node, and goes with its handle. init would not tell the loser
     * (it answers for the type reference, not for the insertion). */
    if (bad(node->insert())) return ObjectPointer<AggregateFunction>();
    if (bad(node->init(Statics::ObjectTypeId_AggregateFunctionType))) {
        // Half made (no type reference or members): not left in the address space.
        node->remove(true);
        return ObjectPointer<AggregateFunction>();
    }
    return node;
}

}  // namespace Server
}  // namespace Velquin
