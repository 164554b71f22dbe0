/* How a free node enters the address space (init_API, insert_API,
 * insertTree_API) and how an Object or Variable gets the members its type
 * declares; the factories that pick the core class for a standard type. */
#include <cstdint>
#include <new>
#include <string>

#include "capi/QxCallbackTables.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdictionaryvariable.h"
#include "core/types/qxdictionary.h"
#include "core/server/qxserverfactoryclasses.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxservervariabletype.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"

namespace {

// Numeric identifiers of standard nodes in namespace 0; Ns0 turns them into NodeIds for comparison
// and lookup.
constexpr unsigned int kHasModellingRule = 37;
constexpr unsigned int kHasTypeDefinition = 40;
constexpr unsigned int kHasProperty = 46;
constexpr unsigned int kHasComponent = 47;
constexpr unsigned int kMandatory = 78;
constexpr unsigned int kOptional = 80;
constexpr unsigned int kDiagnosticsEnabledFlag = 2294;
/* Members nest no deeper than this: a type tree that nests further is a
 * loop that the declaration chain did not catch (say, two object types that
 * declare each other as optional members). */
constexpr size_t kMaxMemberDepth = 64;

NodeIdStruct Ns0(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

// The numeric identifier of a namespace-0 NodeId; 0 for every other NodeId.
unsigned int Ns0Number(const NodeIdStruct& id) {
    // The factories switch on this number, so a type of another namespace falls into their default
    // case. createNodeInstance therefore looks for a namespace-0 supertype before it calls them.
    if (id.m_namespaceIndex != 0 || id.getIdentifierType() != NodeIdStruct::IdentifierNumeric) return 0;
    return id.getNumeric();
}

// Reads the singleton as it stands and does not make one, so the answer may be null and callers
// have to test it.
KwCmnPointer<QxServerAddressSpaceRoot> Root() { return QxServerAddressSpaceRoot::m_instance; }

// A null id, a missing root and an unknown NodeId all answer null, so callers can pass an optional
// type id without testing it first.
KwCmnPointer<QxServerBaseNode> Lookup(const NodeIdStruct* id) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull() || id == nullptr) return KwCmnPointer<QxServerBaseNode>();
    return root->getNodeInternal(id);
}

/* A GUID that the text alone decides: two 64-bit FNV-1a hashes of it from
 * different offsets, each mixed by the SplitMix64 finaliser, with the
 * version (8, a GUID of its own making) and variant bits of a well-formed
 * GUID. Not a secret and not for security: the same text gives the same
 * GUID in every run, different texts give different GUIDs but by chance. */
uint64_t Mixed(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The product wraps at 64 bits by design of the hash. Reading the text as unsigned char keeps
// bytes above 0x7F from being sign-extended into the upper bits.
uint64_t Fnv1a(const std::string& text, uint64_t hash) {
    for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    return Mixed(hash);
}

// Members get their NodeIds from this, so a change to an offset, a constant or the bit layout
// gives the members other NodeIds than those in models saved before.
GuidStruct NameBasedGuid(const std::string& text) {
    const uint64_t high = Fnv1a(text, 0xcbf29ce484222325ULL);
    // Mixing the first hash into the second offset ties both halves to the whole text while
    // keeping them different.
    const uint64_t low = Fnv1a(text, 0x84222325cbf29ce4ULL ^ high);
    GuidStruct guid;
    guid.Data1 = static_cast<unsigned int>(high >> 32);
    guid.Data2 = static_cast<unsigned short>(high >> 16);
    // The low 12 bits of high are kept and the top four become the version: a high that ends in
    // 0xABCD gives 0x8BCD.
    guid.Data3 = static_cast<unsigned short>((high & 0x0FFF) | 0x8000);
    // Highest byte first: i = 0 shifts by 56 and i = 7 by 0.
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(low >> (56 - 8 * i));
    // Sets the two top bits to binary 10, so this byte lies between 0x80 and 0xBF; 0xFF becomes
    // 0xBF.
    guid.Data4[0] = static_cast<unsigned char>((guid.Data4[0] & 0x3F) | 0x80);
    return guid;
}

const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}


// Picks the C++ class for the number of a standard ObjectType. A number without a case, 0
// included, gets the plain QxServerObject; supertypes are not searched here. The answer is null
// only when memory runs out, which the caller turns into BadOutOfMemory.
QxServerObject* NewObject(unsigned int type) {
    switch (type) {
    case 2041: return new (std::nothrow) QxServerBaseEvent();
    case 2299: return new (std::nothrow) QxServerStateMachine();
    case 2307: return new (std::nothrow) QxServerState();
    case 2310: return new (std::nothrow) QxServerTransition();
    case 2318: return new (std::nothrow) QxServerHistoricalDataConfiguration();
    case 2340: return new (std::nothrow) QxServerAggregateFunction();
    case 2771: return new (std::nothrow) QxServerFiniteStateMachine();
    case 2782: return new (std::nothrow) QxServerCondition();
    case 2881: return new (std::nothrow) QxServerAcknowledgeableCondition();
    case 2915: return new (std::nothrow) QxServerAlarmCondition();
    case 2929: return new (std::nothrow) QxServerShelvedStateMachine();
    case 2955: return new (std::nothrow) QxServerLimitAlarm();
    case 9318: return new (std::nothrow) QxServerExclusiveLimitStateMachine();
    case 9341: return new (std::nothrow) QxServerExclusiveLimitAlarm();
    case 9482: return new (std::nothrow) QxServerExclusiveLevelAlarm();
    case 9623: return new (std::nothrow) QxServerExclusiveRateOfChangeAlarm();
    case 9764: return new (std::nothrow) QxServerExclusiveDeviationAlarm();
    case 9906: return new (std::nothrow) QxServerNonExclusiveLimitAlarm();
    case 10060: return new (std::nothrow) QxServerNonExclusiveLevelAlarm();
    case 10214: return new (std::nothrow) QxServerNonExclusiveRateOfChangeAlarm();
    case 10368: return new (std::nothrow) QxServerNonExclusiveDeviationAlarm();
    case 10523: return new (std::nothrow) QxServerDiscreteAlarm();
    case 10637: return new (std::nothrow) QxServerOffNormalAlarm();
    case 10751: return new (std::nothrow) QxServerTripAlarm();
    case 11187: return new (std::nothrow) QxServerAggregateConfiguration();
    default: return new (std::nothrow) QxServerObject();
    }
}

// Several types share the class QxServerVariable and differ only in the API class type passed to
// its constructor, while the others have a class of their own. As with NewObject, an unlisted
// number gets the plain class.
QxServerVariable* NewVariable(unsigned int type) {
    switch (type) {
    case 2365: return new (std::nothrow) QxServerVariable(static_cast<tagEnumApiClassType>(126));
    case 2368: return new (std::nothrow) QxServerVariable(static_cast<tagEnumApiClassType>(131));
    case 2372: return new (std::nothrow) QxServerVariable(static_cast<tagEnumApiClassType>(127));
    case 2373: return new (std::nothrow) QxServerVariable(static_cast<tagEnumApiClassType>(128));
    case 2376: return new (std::nothrow) QxServerVariable(static_cast<tagEnumApiClassType>(129));
    case 11238: return new (std::nothrow) QxServerVariable(static_cast<tagEnumApiClassType>(130));
    case 2755: return new (std::nothrow) QxServerStateVariable();
    case 2760: return new (std::nothrow) QxServerFiniteStateVariable();
    case 2762: return new (std::nothrow) QxServerTransitionVariable();
    case 2767: return new (std::nothrow) QxServerFiniteTransitionVariable();
    case 8995: return new (std::nothrow) QxServerTwoStateVariable();
    case 9002: return new (std::nothrow) QxServerConditionVariable();
    case 72: return new (std::nothrow) QxServerDictionaryVariable();
    default: return new (std::nothrow) QxServerVariable();
    }
}

// The number is that of the Method node itself, since Methods have no type definition to choose
// by.
QxServerMethod* NewMethod(unsigned int method) {
    switch (method) {
    case 2947: return new (std::nothrow) QxServerShelvedStateMachineUnshelve();
    case 2948: return new (std::nothrow) QxServerShelvedStateMachineOneShotShelve();
    case 2949: return new (std::nothrow) QxServerShelvedStateMachineTimedShelve();
    case 3875: return new (std::nothrow) QxServerConditionRefresh();
    case 9027: return new (std::nothrow) QxServerConditionEnable();
    case 9028: return new (std::nothrow) QxServerConditionDisable();
    case 9029: return new (std::nothrow) QxServerConditionAddComment();
    case 9111: return new (std::nothrow) QxServerAcknowledgeableConditionAcknowledge();
    case 9113: return new (std::nothrow) QxServerAcknowledgeableConditionConfirm();
    default: return new (std::nothrow) QxServerMethod();
    }
}

// The supertype of an ObjectType or VariableType node; null for anything else.
KwCmnPointer<QxServerBaseNode> BaseTypeOf(const QxServerBaseNode* type) {
    if (type->getNodeClass_API() == QxNodeClass::ObjectType) {
        // A node whose class attribute and C++ class disagree falls through to the null answer,
        // which ends the callers' walks up the hierarchy.
        const QxServerObjectType* objectType = dynamic_cast<const QxServerObjectType*>(type);
        if (objectType != nullptr) return objectType->getBaseType();
    } else if (type->getNodeClass_API() == QxNodeClass::VariableType) {
        const QxServerVariableType* variableType = dynamic_cast<const QxServerVariableType*>(type);
        if (variableType != nullptr) return variableType->getBaseType();
    }
    return KwCmnPointer<QxServerBaseNode>();
}

// Optional counts as much as Mandatory, so constructMembersFromType builds optional members too. A
// declaration with another rule, such as a placeholder, or with none does not count.
bool HasRule(QxServerBaseNode* declaration) {
    const NodeIdStruct rule = Ns0(kHasModellingRule);
    const NodeIdStruct mandatory = Ns0(kMandatory);
    const NodeIdStruct optional = Ns0(kOptional);
    return declaration->hasReference(&mandatory, &rule, true) || declaration->hasReference(&optional, &rule, true);
}

// The name part of a BrowseName (the texts of validation reports carry no namespace index).
std::string NameOf(const QualifiedNameStruct& name) { return name.m_name != nullptr ? name.m_name : ""; }

// Without a registered callback the report is dropped. The text and the id are lent for the length
// of the call, so a callback that wants to keep them has to copy them.
void ReportValidationError(void* root, const NodeIdStruct& id, const std::string& text) {
    const QxSAddressSpaceRootOnValidateErrorFunction callback =
        QxServerCallback(s_QxServerCallbacks.m_QxSAddressSpaceRootOnValidateError);
    if (callback != nullptr) callback(root, &id, 1, text.c_str());
}

// One reference of a type node, taken out of its multimap. The counted pointers keep the target
// and the reference type alive while members are being built.
struct Declaration {
    KwCmnPointer<QxServerBaseNode> target;
    KwCmnPointer<QxServerReferenceType> referenceType;
};

}  // namespace

// ---------------------------------------------------------------- factories

tagEnumStatusCode QxServerBaseNode::createObjectInstance(const NodeIdStruct* typeId, KwCmnPointer<QxServerObject>* out,
                                                        bool allowNullType) {
    // Bad arguments are refused before out is written; after these tests out holds either the new
    // object or null.
    if (typeId == nullptr || out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // With allowNullType a null type yields number 0 and so the plain QxServerObject.
    if (!allowNullType && typeId->isNull_API()) return QxStatus(OpcUa_BadInvalidArgument);
    *out = nullptr;
    QxServerObject* object = NewObject(Ns0Number(*typeId));
    if (object == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    *out = object;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseNode::createVariableInstance(const NodeIdStruct* nodeId, const NodeIdStruct* typeId,
                                                          KwCmnPointer<QxServerVariable>* out, bool allowNullType) {
    if (nodeId == nullptr || typeId == nullptr || out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (!allowNullType && typeId->isNull_API()) return QxStatus(OpcUa_BadInvalidArgument);
    *out = nullptr;
    // The variable's own NodeId is looked at before its type: number 2294 gets its special class
    // whatever typeId says. Any other NodeId leaves the choice to the type.
    QxServerVariable* variable = Ns0Number(*nodeId) == kDiagnosticsEnabledFlag
                                     ? new (std::nothrow) QxServerDiagnosticsEnabledFlagVariable()
                                     : NewVariable(Ns0Number(*typeId));
    if (variable == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    *out = variable;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseNode::createMethodInstance(const NodeIdStruct* methodId,
                                                        KwCmnPointer<QxServerMethod>* out) {
    // There is no allowNullType here: the Method's NodeId is the only thing to choose by, so a
    // null one is refused.
    if (methodId == nullptr || out == nullptr || methodId->isNull_API()) return QxStatus(OpcUa_BadInvalidArgument);
    *out = nullptr;
    QxServerMethod* method = NewMethod(Ns0Number(*methodId));
    if (method == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    *out = method;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseNode::createObjectInstance_API(const NodeIdStruct* typeId, void** out,
                                                            bool allowNullType) {
    // Tested here as well as in createObjectInstance, because the null is written through out
    // before that call.
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *out = nullptr;
    KwCmnPointer<QxServerObject> node;
    const tagEnumStatusCode status = createObjectInstance(typeId, &node, allowNullType);
    if (QxStatusIsBad(status)) return status;
    // The local pointer gives up its reference on return, so the caller gets one of its own and
    // has to release it. The variable and method variants below do the same.
    node->addRef();
    *out = node.get();
    return status;
}

tagEnumStatusCode QxServerBaseNode::createVariableInstance_API(const NodeIdStruct* nodeId, const NodeIdStruct* typeId,
                                                              void** out, bool allowNullType) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *out = nullptr;
    KwCmnPointer<QxServerVariable> node;
    const tagEnumStatusCode status = createVariableInstance(nodeId, typeId, &node, allowNullType);
    if (QxStatusIsBad(status)) return status;
    node->addRef();
    *out = node.get();
    return status;
}

tagEnumStatusCode QxServerBaseNode::createMethodInstance_API(const NodeIdStruct* methodId, void** out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *out = nullptr;
    KwCmnPointer<QxServerMethod> node;
    const tagEnumStatusCode status = createMethodInstance(methodId, &node);
    if (QxStatusIsBad(status)) return status;
    node->addRef();
    *out = node.get();
    return status;
}

// Makes a free node for a type of any namespace. It climbs from typeId to the nearest supertype in
// namespace 0, lets that type's number pick the C++ class, and gives the node a generated NodeId
// in namespaceIndex. For example, a type in namespace 2 derived from VariableType 2368 yields the
// variable class made for 2368. Each failure answers null, without telling which step failed.
KwCmnPointer<QxServerBaseNode> QxServerBaseNode::createNodeInstance(const NodeIdStruct* typeId,
                                                                   unsigned short namespaceIndex) {
    KwCmnPointer<QxServerBaseNode> none;
    KwCmnPointer<QxServerBaseNode> type = Lookup(typeId);
    // A hierarchy with a loop ends the walk: no chain is longer than the index can hold.
    for (size_t steps = 0; !type.isNull() && type->getNodeId().m_namespaceIndex != 0; ++steps) {
        if (steps > 4096) return none;
        type = BaseTypeOf(type.get());
    }
    // type is null when typeId is unknown or when the chain ends before it reaches namespace 0. A
    // Method has no supertype to climb to, so only a Method of namespace 0 gets past this point.
    if (type.isNull() || type->getNodeId().getIdentifierType() != NodeIdStruct::IdentifierNumeric) return none;
    KwCmnPointer<QxServerBaseNode> node;
    const NodeIdStruct id(type->getNodeId());
    if (type->getNodeClass_API() == QxNodeClass::ObjectType) {
        KwCmnPointer<QxServerObject> object;
        if (QxStatusIsBad(createObjectInstance(&id, &object, false))) return none;
        node = object.get();
    } else if (type->getNodeClass_API() == QxNodeClass::VariableType) {
        KwCmnPointer<QxServerVariable> variable;
        // A null NodeId has number 0, so createVariableInstance chooses by the type alone.
        const NodeIdStruct noNode;
        if (QxStatusIsBad(createVariableInstance(&noNode, &id, &variable, false))) return none;
        node = variable.get();
    } else if (type->getNodeClass_API() == QxNodeClass::Method) {
        KwCmnPointer<QxServerMethod> method;
        if (QxStatusIsBad(createMethodInstance(&id, &method))) return none;
        node = method.get();
    } else {
        return none;
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    KwCmnPointer<QxServerNodeIdManager> manager = root.isNull() ? KwCmnPointer<QxServerNodeIdManager>()
                                                                : root->getNodeIdManager();
    // Without a NodeId manager no member can be given a NodeId.
    if (manager.isNull()) return none;
    // The namespace comes from the caller and not from the manager's default, so that members and
    // copies land beside the node they belong to.
    NodeIdStruct newId;
    if (QxStatusIsBad(manager->generateNodeId(newId, manager->getIdentifierType(), namespaceIndex))) return none;
    if (QxStatusIsBad(node->setNodeId(newId, false))) return none;
    return node;
}

// ---------------------------------------------------------------- insertion

tagEnumStatusCode QxServerBaseNode::insert_API() {
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    const tagEnumStatusCode status = root.isNull() ? QxStatus(OpcUa_BadInternalError) : root->addNode(this);
    if (QxStatusIsBad(status)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Failed to insert node:" << m_nodeId.toString() << " .Err #" << StatusName(status));
    }
    return status;
}

// Inserts this node together with its branch. added collects the inserted nodes by NodeId, which
// the steps after the insertion need; a failed insertion returns before them.
tagEnumStatusCode QxServerBaseNode::insertTree_API() {
    // Held over the insertion and the attaching of waiting monitored items, so that no thread that
    // takes this lock sees the one without the other.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull()) return QxStatus(OpcUa_BadInternalError);
    QxServerNodeMap added;
    const tagEnumStatusCode status = root->addBranchNoSync(this, added);
    if (QxStatusIsBad(status)) return status;
    // Monitored items that wait for an inserted NodeId take its node; one that cannot waits on.
    for (const auto& entry : added) root->attachDanglingMonitoredItems(entry.first, true);
    root->scheduleInitialValues();
    return status;
}

// Brings a new node to life in a fixed order: NodeId, entry in the index, type definition,
// members, defaults, and last the insertion of the members. Members are built while still free,
// and only the final loop adds them to the address space.
tagEnumStatusCode QxServerBaseNode::init_API(NodeIdStruct* typeId) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull()) return QxStatus(OpcUa_BadInternalError);
    // The NodeId has to be settled before the members are built, because they take their
    // namespace, and with GUIDs also their stable NodeIds, from it.
    if (m_nodeId.isNull_API()) {
        KwCmnPointer<QxServerNodeIdManager> manager = root->getNodeIdManager();
        if (manager.isNull()) return QxStatus(OpcUa_BadInternalError);
        NodeIdStruct id;
        const tagEnumStatusCode generated = manager->generateNodeId(id);
        if (QxStatusIsBad(generated)) return generated;
        const tagEnumStatusCode set = setNodeId(id, false);
        if (QxStatusIsBad(set)) return set;
    }
    tagEnumStatusCode status = root->addNode(this);
    const unsigned int nodeClass = getNodeClass_API();
    if (nodeClass == QxNodeClass::Object || nodeClass == QxNodeClass::Variable) {
        // An Object or Variable needs a type that is in the address space. A null typeId ends here
        // too, since Lookup answers null for it.
        if (Lookup(typeId).isNull()) return QxStatus(OpcUa_BadInvalidArgument);
        status = addReference(typeId, static_cast<tagEnumReferenceTypeId>(kHasTypeDefinition), false);
        // A type definition reference that is not allowed does not stop the construction; the
        // members are still built.
        if (static_cast<unsigned int>(status) == OpcUa_BadReferenceNotAllowed) status = QxStatus(OpcUa_Good);
    } else if (static_cast<unsigned int>(status) == OpcUa_BadNodeIdExists) {
        // For the other node classes a NodeId that is already in the index counts as success, so
        // init can go on with a node inserted earlier.
        status = QxStatus(OpcUa_Good);
    }
    // From here on typeId is not null, which the error trace below relies on.
    if (QxStatusIsBad(status) || typeId == nullptr) return status;

    NodeList created;
    // The chain starts empty because no declaration encloses this node. The result is Good on
    // every path; a member that could not be made is logged there and left out of created.
    constructMembersFromType(typeId, NodeList(), created);
    // Runs after the members are linked, so that defaults can reach them. A failure is logged but
    // does not change the result of init.
    const tagEnumStatusCode defaults = initDefault();
    if (QxStatusIsBad(defaults)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "init defaults failed for node " << m_nodeId.toString());
    }
    // Inner members stand before the member that holds them, because the recursion appends its own
    // first: a member A with a member B gives B, A.
    for (const KwCmnPointer<QxServerBaseNode>& member : created) {
        if (member.isNull()) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Could not insert NULL node into address space.");
            status = QxStatus(OpcUa_BadInternalError);
        } else {
            status = root->addNode(member.get());
        }
        if (QxStatusIsBad(status)) break;
    }
    if (QxStatusIsBad(status)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Error while constructing instance of node " << m_nodeId.toString() << " (TypeId: "
                                                               << typeId->toString() << "): " << StatusName(status));
        // Goes over the whole list, including members behind the failing one that were not
        // inserted. The node itself is not removed here.
        for (const KwCmnPointer<QxServerBaseNode>& member : created)
            if (!member.isNull()) member->remove_API(false);
    }
    return status;
}

/* A member that the library builds from its parent's type gets, where the
 * NodeId manager makes GUIDs, a GUID that its parent's NodeId and its
 * BrowseName decide instead of a random one: the next run of the same
 * application builds the member with the same NodeId, so that a saved model
 * of the server (a NodeSet2 export) meets the same nodes when it is loaded
 * again, and the import's handling of existing nodes applies to them instead
 * of adding a second member of the same BrowseName. A NodeId that some node
 * holds already leaves the member the random one. */
bool QxServerBaseNode::stableMemberNodeId(const NodeIdStruct& parent, const QualifiedNameStruct& browseName,
                                          unsigned short namespaceIndex, NodeIdStruct& out) {
    // Without a parent the BrowseName alone would decide, and unrelated members of the same name
    // would all get one GUID.
    if (parent.isNull_API()) return false;
    // namespaceIndex goes into the resulting NodeId but not into the hash; the BrowseName's text
    // is what tells the members of one parent apart.
    const GuidStruct guid = NameBasedGuid(parent.toString() + "/" + browseName.toString());
    return !QxStatusIsBad(out.setGuid_API(namespaceIndex, &guid));
}

// Replaces the random GUID that createNodeInstance gave to member. It uses this node's NodeId as
// the parent's, so it has to be called on the parent once that NodeId is set.
void QxServerBaseNode::giveStableNodeId(QxServerBaseNode& member) const {
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    KwCmnPointer<QxServerNodeIdManager> manager =
        root.isNull() ? KwCmnPointer<QxServerNodeIdManager>() : root->getNodeIdManager();
    // All three must hold: there is a manager, it generates GUIDs, and the member carries a GUID
    // now. An application that chose numeric or string identifiers keeps what the manager
    // generated.
    if (manager.isNull() ||
        manager->getIdentifierType() != static_cast<tagEnumIdentifierType>(NodeIdStruct::IdentifierGuid) ||
        member.getNodeId().getIdentifierType() != NodeIdStruct::IdentifierGuid)
        return;
    NodeIdStruct stable;
    if (!stableMemberNodeId(m_nodeId, member.getBrowseName(), member.getNodeId().m_namespaceIndex, stable)) return;
    // Happens, for instance, when a loaded model has already brought a node with this NodeId.
    if (!Lookup(&stable).isNull()) return;
    (void)member.setNodeId(stable, false);
}

/* The application often gives a node its NodeId after init built its
 * members (the data items' and the alarms' create functions do): the
 * members whose NodeId the old NodeId decided take the one the new NodeId
 * decides, so that they are stable for the NodeId the node ends up with.
 * Any other member (a NodeId the application chose, a random one) stays. */
void QxServerBaseNode::followMemberNodeIds(const NodeIdStruct& previous) {
    const NodeIdStruct hasComponent = Ns0(kHasComponent);
    const NodeIdStruct hasProperty = Ns0(kHasProperty);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The members are collected first and renamed in a second loop, so that no NodeId changes
    // while m_references is being walked.
    std::vector<KwCmnPointer<QxServerBaseNode>> members;
    for (const auto& entry : m_references) {
        const NodeReference* reference = entry.second.get();
        QxServerBaseNode* target = reference->m_targetNode.get();
        // Leaves out references that start at another node, those without a resolved target or
        // type, and a reference to the node itself.
        if (reference->m_sourceNode != this || target == nullptr || target == this ||
            reference->m_referenceType.isNull())
            continue;
        const NodeIdStruct& type = reference->m_referenceType->getNodeId();
        if (!isOfUAType(type, &hasComponent, true) && !isOfUAType(type, &hasProperty, true)) continue;
        NodeIdStruct was;
        // Works out the NodeId the old parent NodeId would have given and compares it with the
        // present one. Only an exact match shows that the member got its NodeId from the parent; a
        // random or chosen GUID does not match.
        if (target->getNodeId().getIdentifierType() != NodeIdStruct::IdentifierGuid ||
            !stableMemberNodeId(previous, target->getBrowseName(), target->getNodeId().m_namespaceIndex, was) ||
            !(was == target->getNodeId()))
            continue;
        members.push_back(KwCmnPointer<QxServerBaseNode>(target));
    }
    for (const KwCmnPointer<QxServerBaseNode>& member : members) {
        NodeIdStruct now;
        // When the new stable NodeId is taken already, the member keeps its present one.
        if (!stableMemberNodeId(m_nodeId, member->getBrowseName(), member->getNodeId().m_namespaceIndex, now) ||
            !Lookup(&now).isNull())
            continue;
        (void)member->setNodeId(now, false);
    }
}

// Walks from the given type up to its last supertype and builds, for each declaration with a
// modelling rule, a member that this node lacks. chain holds the declarations that describe this
// node itself in the types around it, the outermost first; it is empty for the node that init_API
// was called on. New members are linked to this node and appended to created, but the caller
// inserts them.
tagEnumStatusCode QxServerBaseNode::constructMembersFromType(const NodeIdStruct* typeId, const NodeList& chain,
                                                            NodeList& created) {
    KwCmnPointer<QxServerBaseNode> type = Lookup(typeId);
    const NodeIdStruct hasComponent = Ns0(kHasComponent);
    const NodeIdStruct hasProperty = Ns0(kHasProperty);
    // Each supertype once: a loop in the hierarchy must not hold the walk.
    std::vector<const QxServerBaseNode*> visited;
    while (!type.isNull()) {
        for (const QxServerBaseNode* seen : visited)
            if (seen == type.get()) return QxStatus(OpcUa_Good);
        visited.push_back(type.get());
        // Taken anew for each type on the way up and held while its members are built, so the
        // recursion below takes it again on the same thread.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        // The declarations are taken aside: building members changes multimaps.
        std::vector<Declaration> declarations;
        for (const auto& entry : type->getReferences()) {
            const NodeReference* reference = entry.second.get();
            // As in copyReferences, the type's own forward references are taken to stand first in
            // the multimap.
            if (reference->m_sourceNode != type.get()) break;
            declarations.push_back({reference->m_targetNode, reference->m_referenceType});
        }
        for (const Declaration& d : declarations) {
            QxServerBaseNode* target = d.target.get();
            if (target == nullptr || d.referenceType.isNull() || target == type.get()) continue;
            // A member of that BrowseName exists already. Since subtypes are visited before
            // supertypes, the declaration of the most derived type wins, and a second run over the
            // same type adds nothing twice.
            if (simpleTranslateBrowsePath(&target->getBrowseName()) != nullptr) continue;
            const NodeIdStruct& referenceTypeId = d.referenceType->getNodeId();
            const bool isComponent = isOfUAType(referenceTypeId, &hasComponent, true);
            // A HasProperty reference counts only when it leads to a Variable; HasComponent may
            // lead to other classes, which are sorted out further down.
            const bool isProperty = isOfUAType(referenceTypeId, &hasProperty, true) &&
                                    target->getNodeClass_API() == QxNodeClass::Variable;
            if (!isComponent && !isProperty) continue;
            // A declaration already in the chain would build itself again and again.
            bool looping = chain.size() >= kMaxMemberDepth;
            for (const KwCmnPointer<QxServerBaseNode>& outer : chain)
                if (outer.get() == target) looping = true;
            if (looping) continue;

            // Collects what the enclosing declarations say about this member, with the type's own
            // declaration last. Say PlantType declares a Pump of PumpType and puts its own Speed
            // below that Pump. While Pump is built from PumpType, chain is [PlantType's Pump]; for
            // Speed this gives [Speed below PlantType's Pump, PumpType's Speed].
            NodeList ownChain;
            for (const KwCmnPointer<QxServerBaseNode>& outer : chain) {
                QxServerBaseNode* inner = outer->simpleTranslateBrowsePath(&target->getBrowseName());
                if (inner != nullptr) ownChain.push_back(KwCmnPointer<QxServerBaseNode>(inner));
            }
            ownChain.push_back(d.target);
            // One rule anywhere in the chain is enough, so an enclosing type can make a member out
            // of a declaration that has no rule in the member's own type.
            bool ruled = false;
            for (const KwCmnPointer<QxServerBaseNode>& declaration : ownChain)
                if (HasRule(declaration.get())) {
                    ruled = true;
                    break;
                }
            if (!ruled) continue;

            const unsigned int nodeClass = isComponent ? target->getNodeClass_API() : QxNodeClass::Variable;
            if (nodeClass == QxNodeClass::Method) {
                // Methods are shared and not copied: the instance references the Method node of
                // the declaration itself, and nothing is added to created.
                addReference(target, &referenceTypeId, false);
                continue;
            }
            if (nodeClass != QxNodeClass::Object && nodeClass != QxNodeClass::Variable) continue;
            const NodeIdStruct* declaredType = target->getTypeAddress();
            if (declaredType == nullptr) continue;
            const NodeIdStruct memberType(*declaredType);
            // The member goes into the namespace of this node, not that of its type, so an
            // instance in namespace 3 of a standard type has its members in namespace 3.
            KwCmnPointer<QxServerBaseNode> member = createNodeInstance(&memberType, m_nodeId.m_namespaceIndex);
            // One member that cannot be made does not stop the others; the failure shows in the
            // trace only, not in the result.
            if (member.isNull()) {
                NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                          "Error while processing the instance declaration '"
                              << target->getBrowseName().toString() << "' while constructing from type '"
                              << (typeId != nullptr ? typeId->toString() : std::string()) << "')");
                continue;
            }
            // The front is the outermost declaration, so values set in the enclosing type go
            // before those of the member's own type.
            member->initializeAttributeValues(ownChain.front().get());
            // Has to come before the recursion: the inner members hash this member's NodeId, and
            // with the random one theirs would differ in each run.
            giveStableNodeId(*member);
            // Passing ownChain lets the next level find overrides below these declarations and
            // recognise a declaration that is already being built.
            member->constructMembersFromType(&memberType, ownChain, created);
            addReference(member.get(), &referenceTypeId, false);
            // Called when the member has its own members and hangs below this node, the same order
            // init_API keeps for the outermost node.
            member->initDefault();
            created.push_back(member);
        }
        type = BaseTypeOf(type.get());
    }
    return QxStatus(OpcUa_Good);
}

// Compares this node with the mandatory declarations of its type and all supertypes. Findings go
// to the application's validation callback only: the result is Good even when members are missing
// or the type is unknown, and no node is changed.
tagEnumStatusCode QxServerBaseNode::validateMembersFromType(void* root, const NodeIdStruct* typeId) {
    KwCmnPointer<QxServerBaseNode> type = Lookup(typeId);
    const NodeIdStruct hasComponent = Ns0(kHasComponent);
    const NodeIdStruct hasProperty = Ns0(kHasProperty);
    const NodeIdStruct hasModellingRule = Ns0(kHasModellingRule);
    const NodeIdStruct mandatory = Ns0(kMandatory);
    // BrowseNames of the mandatory declarations checked so far. A supertype's declaration of the
    // same name is skipped, because the subtype's was visited first and takes precedence.
    std::vector<QualifiedNameStruct> seen;
    std::vector<const QxServerBaseNode*> visited;
    while (!type.isNull()) {
        for (const QxServerBaseNode* earlier : visited)
            if (earlier == type.get()) return QxStatus(OpcUa_Good);
        visited.push_back(type.get());
        // Still held when ReportValidationError calls the application, so the callback must not
        // wait for a thread that needs this lock.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        for (const auto& entry : type->getReferences()) {
            const NodeReference* reference = entry.second.get();
            if (reference->m_sourceNode != type.get()) break;
            QxServerBaseNode* declaration = reference->m_targetNode.get();
            if (declaration == nullptr || reference->m_referenceType.isNull()) continue;
            const NodeIdStruct& referenceTypeId = reference->m_referenceType->getNodeId();
            const bool isComponent = isOfUAType(referenceTypeId, &hasComponent, true);
            const bool isProperty = isOfUAType(referenceTypeId, &hasProperty, true) &&
                                    declaration->getNodeClass_API() == QxNodeClass::Variable;
            if (!isComponent && !isProperty) continue;

            ServerReferenceFindData rules;
            // A declaration without a modelling rule demands nothing of the instance.
            if (QxStatusIsBad(declaration->findFirstNode(QxBrowseDirection::Forward, &hasModellingRule, true, 0,
                                                         &rules)))
                continue;
            // Read before findNextNode moves the search data on to the next match.
            const QxServerBaseNode* rule = rules.getTargetNode();
            // A second rule is reported as an error of the type, and the check goes on with the
            // first one found.
            if (!QxStatusIsBad(declaration->findNextNode(&rules))) {
                ReportValidationError(root, declaration->getNodeId(),
                                      NameOf(declaration->getBrowseName()) +
                                          " type definition has more than one modeling rule References");
            }
            // Only Mandatory is demanded; an optional member may be absent, and its type is not
            // checked either.
            if (rule == nullptr || !(rule->getNodeId() == mandatory)) continue;
            bool known = false;
            for (const QualifiedNameStruct& name : seen)
                if (name == declaration->getBrowseName()) known = true;
            if (known) continue;
            seen.push_back(declaration->getBrowseName());

            QxServerBaseNode* member = simpleTranslateBrowsePath(&declaration->getBrowseName());
            // Reported under the NodeId of this node, since the missing member has none; a member
            // of the wrong kind is reported below under that of its declaration.
            if (member == nullptr) {
                ReportValidationError(root, m_nodeId,
                                      NameOf(m_browseName) + " has missing mandatory Reference from Type definition " +
                                          NameOf(declaration->getBrowseName()));
                continue;
            }
            /* A member must be of the declaration's NodeClass and, for an
             * Object or Variable, an instance of its type definition or of a
             * subtype of it. */
            bool fits = member->getNodeClass_API() == declaration->getNodeClass_API();
            const NodeIdStruct* declaredType = declaration->getTypeAddress();
            // The type is compared only for Objects and Variables. For a member of another class,
            // such as a Method, the same NodeClass is enough.
            if (fits && declaredType != nullptr &&
                (member->getNodeClass_API() == QxNodeClass::Object ||
                 member->getNodeClass_API() == QxNodeClass::Variable))
                fits = member->isInstanceOfUaType(declaredType, true);
            if (!fits) {
                ReportValidationError(root, declaration->getNodeId(),
                                      NameOf(m_browseName) + " has wrong type of mandatory Reference from Type definition " +
                                          NameOf(declaration->getBrowseName()));
            }
        }
        type = BaseTypeOf(type.get());
    }
    return QxStatus(OpcUa_Good);
}
