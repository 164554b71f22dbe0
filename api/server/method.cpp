/*
 * Implements the Method node and the path of a client's method call.
 * MethodCallTransaction::handleRequests looks up the nodes a request names and passes the request
 * to the method's handleExecuteRequest, which by default runs it in the core through
 * executeRequest. MethodCallRequest gives handlers the input arguments as copies and takes back
 * outputs, statuses and diagnostics for the arguments. A Method also answers reads of its two
 * executable attributes, and it describes its arguments to clients through Property variables,
 * which setArguments makes while holding the node change lock.
 */
#include "api/server/method.h"

#include <new>

#include "api/server/addressspaceroot.h"
#include "api/server/nodetwins.h"
#include "api/server/session.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "api/values/datavalue.h"
#include "api/values/localizedtext.h"
#include "api/values/qualifiedname.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerDiagnosticInfos.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/QxServerRequestStatusApi.h"
#include "capi/QxServerTransactionApi.h"
#include "capi/QxValueApi.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {

using NodeTwins::numeric;
using NodeTwins::outcome;
using NodeTwins::recordOf;

// The attribute ids, node ids and node classes here are numbers fixed by the OPC UA standard, so
// they must not be changed or renumbered.
constexpr unsigned int cAttributeExecutableApiServerMethod = 21;
constexpr unsigned int cAttributeUserExecutableApiServerMethod = 22;
constexpr unsigned int cDataTypeArgument = 296;
constexpr unsigned int cVariableTypePropertyTypeApiServerMethod = 68;
constexpr unsigned int cReferenceTypeHasPropertyApiServerMethod = 46;
constexpr unsigned char cAccessLevelCurrentReadApiServerMethod = 1;
constexpr unsigned int cNodeClassObject = 1;
constexpr unsigned int cNodeClassMethodApiServerMethod = 4;
constexpr unsigned int cNodeClassObjectType = 8;
constexpr unsigned int cRequestCompletedApiServerMethod = 3;
// Bad and Uncertain both stop the argument maker.
constexpr unsigned int cNotGoodMask = 0xC0000000u;

tagEnumStatusCode statusApiServerMethod(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }
// The top two bits of a status are its severity: 0x40000000 (Uncertain) and 0x80000000 (Bad) both
// give true, while Good and the informational Good codes, such as 0x00A50000, give false.
bool notGoodApiServerMethod(unsigned int code) { return (code & cNotGoodMask) != 0; }



// The attributes of a new argument property, each step's status; the first one not Good ends it.
unsigned int describeArguments(void* variable, const char* name, const INodeId* nodeId,
                               const std::vector<Argument>& arguments) {
    // The property becomes a one-dimensional array of Argument: for two arguments the rank is 1,
    // the dimensions are {2} and the value holds those two. Rank, dimensions and value must agree,
    // so a change to one needs the others changed too.
    const NodeIdStruct argumentType = numeric(cDataTypeArgument);
    unsigned int step = QxSVariableSetDataType(variable, &argumentType, false);
    if (notGoodApiServerMethod(step)) return step;
    step = QxSVariableSetValueRank(variable, 1);
    if (notGoodApiServerMethod(step)) return step;
    const unsigned int length = static_cast<unsigned int>(arguments.size());
    step = QxSVariableSetArrayDimensions(variable, 1, &length);
    if (notGoodApiServerMethod(step)) return step;
    DataValue value;
    step = static_cast<unsigned int>(value.getValue()->setArgumentArray(arguments));
    if (notGoodApiServerMethod(step)) return step;
    step = QxSVariableSetDataValue(variable, recordOf<DataValueStruct>(&value));
    if (notGoodApiServerMethod(step)) return step;
    step = QxSBaseNodeSetNodeId(variable, recordOf<NodeIdStruct>(nodeId));
    if (notGoodApiServerMethod(step)) return step;
    // Clients find the argument lists by browse name, and the standard names InputArguments and
    // OutputArguments belong to namespace 0.
    const QualifiedName browseName(name, 0);
    step = QxSBaseNodeSetBrowseName(variable, recordOf<QualifiedNameStruct>(&browseName));
    if (notGoodApiServerMethod(step)) return step;
    const LocalizedText displayName(name, "");
    step = QxSBaseNodeSetDisplayName(variable, recordOf<LocalizedTextStruct>(&displayName));
    if (notGoodApiServerMethod(step)) return step;
    // Only the read bit is set, so clients can see the argument list but not write it.
    return QxSVariableSetAccessLevel(variable, cAccessLevelCurrentReadApiServerMethod);
}

// Whether the address space holds this very core node under nodeId.
bool holds(const INodeId* nodeId, void* core) {
    // Core handles are compared, not just ids: after a failed init the id may belong to a
    // different node, and then the answer is false. It is false as well when there is no address
    // space.
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    if (root.get() == nullptr) return false;
    ObjectPointer<BaseNode> found = root->getNode(nodeId);
    return found.get() != nullptr && found->getCoreHandle() == core;
}

// Zero stands for no node. It equals none of the class constants above, so comparing with them
// needs no separate null test.
unsigned int nodeClassOfApiServerMethod(const ObjectPointer<BaseNode>& node) {
    return node.get() != nullptr ? static_cast<unsigned int>(node->getNodeClass()) : 0u;
}

bool completedApiServerMethod(const MethodCallRequest& request) {
    return static_cast<unsigned int>(request.getRequestState()) == cRequestCompletedApiServerMethod;
}

}  // namespace

// ---------------------------------------------------------------- Method

Method::Method() : BaseNode(true) { adoptCore(QxSMethod_Internal_Construct(this, false)); }
Method::Method(void* handle) : BaseNode(handle) {}
// Leaves the core node to the subclass, which must adopt one in its own constructor, as
// GetMonitoredItems does. The argument's value is not used; its type picks this overload over the
// one taking a handle.
Method::Method(bool) : BaseNode(true) {}
Method::~Method() {}

// When memory for the object runs out, the nothrow new gives null, so the returned pointer can be
// empty and callers must test it.
ObjectPointer<Method> Method::create() { return ObjectPointer<Method>(new (std::nothrow) Method()); }

bool Method::getExecutable() const {
    bool executable = false;
    QxSMethodGetExecutable(getCoreHandle(), &executable);
    return executable;
}

tagEnumStatusCode Method::setExecutable(bool executable) {
    return statusApiServerMethod(QxSMethodSetExecutable(getCoreHandle(), executable));
}

bool Method::getUserExecutable(unsigned int userGroupIndex) const {
    bool executable = false;
    // A failed call answers false, so a user group the core cannot judge is not reported as
    // allowed to execute.
    if (QxSMethodGetUserExecutable(getCoreHandle(), userGroupIndex, &executable) != 0) return false;
    return executable;
}

unsigned int Method::getAccessGroupKey() const {
    unsigned int key = 0;
    QxSMethodGetAccessGroupKey(getCoreHandle(), &key);
    return key;
}
tagEnumStatusCode Method::setAccessGroupKey(unsigned int key) {
    return statusApiServerMethod(QxSMethodSetAccessGroupKey(getCoreHandle(), key));
}
// The pattern key is a second name for the group key: setting either one changes what both getters
// return.
unsigned int Method::getAccessPatternKey() const { return getAccessGroupKey(); }
tagEnumStatusCode Method::setAccessPatternKey(unsigned int key) { return setAccessGroupKey(key); }

tagEnumStatusCode Method::setInputArguments(const INodeId* nodeId, const std::vector<Argument>& arguments) {
    return setArguments("InputArguments", nodeId, arguments);
}
tagEnumStatusCode Method::setOutputArguments(const INodeId* nodeId, const std::vector<Argument>& arguments) {
    return setArguments("OutputArguments", nodeId, arguments);
}

tagEnumStatusCode Method::setArguments(const char* name, const INodeId* nodeId,
                                       const std::vector<Argument>& arguments) {
    // Checked before the lock is taken and before anything is made, so a missing id leaves the
    // method as it was.
    if (nodeId == nullptr || nodeId->getInternHandle() == nullptr) return statusApiServerMethod(OpcUa_BadInvalidArgument);
    void* variable = nullptr;
    unsigned int result = OpcUa_Good;
    bool inserted = false;
    {
        /* The check and the making in one hold: of two callers, the second
         * finds the first one's property and changes nothing. */
        NodeTwins::NodeChangeLock lock;
        // While a property of this name exists, a further call fails even with the same arguments;
        // the list is not replaced.
        if (NodeTwins::hasChildVariable(getCoreHandle(), name)) return statusApiServerMethod(OpcUa_BadInvalidState);
        // Once this succeeds, the function owns a reference to variable. The returns up to the
        // null test have nothing to give back, and each later path reaches QxBRelease at the end.
        variable = QxSVariable_Internal_Construct(nullptr, true, ApiClassType_ServerVariable);
        if (variable == nullptr) return statusApiServerMethod(OpcUa_BadOutOfMemory);
        // The attributes, the NodeId among them, are filled in before QxSBaseNodeInit, because
        // init is what puts the node into the address space.
        result = describeArguments(variable, name, nodeId, arguments);
        if (!notGoodApiServerMethod(result)) {
            const NodeIdStruct propertyType = numeric(cVariableTypePropertyTypeApiServerMethod);
            // Starts as a failure, so that a status the core did not write is not taken for Good.
            unsigned int written = OpcUa_BadInternalError;
            // The call runs before its written status is read.
            unsigned int call = QxSBaseNodeInit(variable, &propertyType, &written);
            result = static_cast<unsigned int>(outcome(call, written));
            // Set whether or not init succeeded, since a failed init may still have left the node
            // in the address space; holds() below finds out whether it did.
            inserted = true;
            if (!notGoodApiServerMethod(result)) {
                const NodeIdStruct hasProperty = numeric(cReferenceTypeHasPropertyApiServerMethod);
                // Reset, because written still holds the status of init.
                written = OpcUa_BadInternalError;
                call = QxSBaseNodeAddReference(getCoreHandle(), &hasProperty, variable, &written);
                result = static_cast<unsigned int>(outcome(call, written));
            }
        }
    }
    /* A property that init put into the address space but that the method
     * does not reach would keep its NodeId with nothing pointing at it: it
     * goes again. Only this very node is removed, never one that held the
     * NodeId before. */
    if (inserted && notGoodApiServerMethod(result) && holds(nodeId, variable)) {
        // What the removal reports is not passed on: the caller gets the failure that led here.
        unsigned int removed = 0;
        QxSBaseNodeRemove(variable, true, &removed);
    }
    // Must come last, since holds() and the removal still use the pointer.
    QxBRelease(variable);
    return statusApiServerMethod(result);
}

tagEnumStatusCode Method::executeRequest(MethodCallTransaction* transaction, MethodCallRequest* request) {
    // A null transaction or request goes to the core as a null handle, and result starts as a
    // failure in case the core writes none.
    unsigned int result = OpcUa_BadInternalError;
    const unsigned int call =
        QxSMethodExecuteRequest(getCoreHandle(), transaction != nullptr ? transaction->getCoreHandle() : nullptr,
                                request != nullptr ? request->getCoreHandle() : nullptr, &result);
    return outcome(call, result);
}

// This is the place for a subclass's own code: handleRequests calls it, and an override can still
// use executeRequest to get the core's behaviour.
tagEnumStatusCode Method::handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) {
    return executeRequest(transaction, request);
}

tagEnumStatusCode Method::handleReadRequest(ReadTransaction* transaction, ReadRequest* request) {
    // Without a request or a value id there is no attribute to choose by, so the base class
    // decides.
    if (request == nullptr || request->getValueId() == nullptr)
        return BaseNode::handleReadRequest(transaction, request);
    const tagEnumAttributeId attribute = request->getValueId()->getAttributeId();
    const unsigned int id = static_cast<unsigned int>(attribute);
    DataValue copy;
    // The work is done on a copy that starts with what the request already holds. If that carries
    // a status other than 0, the block below is skipped and the status goes back unchanged,
    // whichever attribute was asked for.
    if (request->getDataValue() != nullptr) copy = request->getDataValue();
    if (static_cast<unsigned int>(copy.getStatusCode()) == 0) {
        if (id == cAttributeExecutableApiServerMethod) {
            copy.getValue()->setBoolean(getExecutable());
        } else if (id == cAttributeUserExecutableApiServerMethod) {
            ObjectPointer<Session> session = transaction != nullptr ? transaction->getSession() : nullptr;
            // Without a session no user may execute the method.
            copy.getValue()->setBoolean(session.get() != nullptr &&
                                        getUserExecutable(session->getUserGroupIndex()));
        } else {
            // Up to here only the copy exists and the request is unchanged, so the base class can
            // handle it from the start.
            return BaseNode::handleReadRequest(transaction, request);
        }
    }
    // The time stamps go into the copy before the request receives it; stamping it afterwards
    // could miss the answer.
    if (transaction != nullptr) transaction->updateTimeStamps(&copy, attribute);
    request->setDataValue(copy);
    request->complete();
    return statusApiServerMethod(OpcUa_Good);
}

// ---------------------------------------------------------------- GetMonitoredItems

GetMonitoredItems::GetMonitoredItems() : Method(true) {
    adoptCore(QxSGetMonitoredItems_Internal_Construct(this, false));
}
// Going through Method(true) leaves the core open, so the given handle is the only one adopted.
GetMonitoredItems::GetMonitoredItems(void* handle) : Method(true) { adoptCore(handle); }
GetMonitoredItems::~GetMonitoredItems() {}

ObjectPointer<GetMonitoredItems> GetMonitoredItems::create() { return ObjectPointer<GetMonitoredItems>(new (std::nothrow) GetMonitoredItems()); }

tagEnumStatusCode GetMonitoredItems::handleExecuteRequest(MethodCallTransaction* transaction,
                                                          MethodCallRequest* request) {
    return Method::handleExecuteRequest(transaction, request);
}

// ---------------------------------------------------------------- MethodCallRequest

void MethodCallRequest::initMembers() {
    // The two id views are bound to handles inside the core's request. Without a core they are
    // bound to null, which getObjectId and getMethodId turn into a null pointer, so their callers
    // must expect one.
    void* core = getCoreHandle();
    m_objectId.initInner(core != nullptr ? QxSMethodCallRequestGetObjectIdHandle(core) : nullptr);
    m_methodId.initInner(core != nullptr ? QxSMethodCallRequestGetMethodIdHandle(core) : nullptr);
    bindDiagnosticInfo();
    DataRequest::initMembers();
}

const INodeId* MethodCallRequest::getObjectId() const {
    return m_objectId.getInternHandle() != nullptr ? &m_objectId : nullptr;
}
const INodeId* MethodCallRequest::getMethodId() const {
    return m_methodId.getInternHandle() != nullptr ? &m_methodId : nullptr;
}

std::vector<Value> MethodCallRequest::getInputArguments() const {
    std::vector<Value> values;
    void* core = getCoreHandle();
    ValueStruct** inputs = core != nullptr ? QxSMethodCallRequestGetInputArgumentsHandle(core) : nullptr;
    // The core's list ends with a null pointer, so two records and a null give two values. An
    // empty vector can mean no core, no list or no arguments.
    for (size_t i = 0; inputs != nullptr && inputs[i] != nullptr; ++i) {
        values.emplace_back();
        QxValueSet(static_cast<ValueStruct*>(values.back().getInternHandle()), inputs[i]);
    }
    return values;
}

namespace {

/* Hands count entries, each made from one item, to a flat setter in a block
 * from the installed allocator, freed before returning; none: a null block. */
template <class Entry, class Item, class Make, class Flat>
tagEnumStatusCode passBlock(void* request, const std::vector<Item>& items, Make make, Flat flat) {
    // For three values and 8-byte pointers the block takes 24 bytes. Entries are assigned straight
    // into raw memory, so Entry must be a trivial type such as a pointer or a number.
    const unsigned int count = static_cast<unsigned int>(items.size());
    Entry* block = nullptr;
    if (count != 0) {
        block = static_cast<Entry*>(QxAllocateMemory(count * sizeof(Entry)));
        if (block == nullptr) return statusApiServerMethod(OpcUa_BadOutOfMemory);
        for (unsigned int i = 0; i < count; ++i) block[i] = make(items[i]);
    }
    // The block is gone right after this call, so flat must take what it needs from it before it
    // returns.
    const unsigned int result = flat(request, count, block);
    QxFreeMemory(block);
    return statusApiServerMethod(result);
}

}  // namespace

tagEnumStatusCode MethodCallRequest::setOutputArguments(const std::vector<Value>& values) {
    return passBlock<const ValueStruct*>(
        getCoreHandle(), values,
        [](const Value& v) { return static_cast<const ValueStruct*>(v.getInternHandle()); },
        &QxSMethodCallRequestSetOutputArguments);
}

// Position matters: entry 0 is the status of the first input argument.
tagEnumStatusCode MethodCallRequest::setInputArgumentResults(const std::vector<tagEnumStatusCode>& results) {
    return passBlock<unsigned int>(
        getCoreHandle(), results, [](tagEnumStatusCode r) { return static_cast<unsigned int>(r); },
        &QxSMethodCallRequestSetInputReturns);
}
tagEnumStatusCode MethodCallRequest::setInputReturns(const std::vector<tagEnumStatusCode>& results) {
    return setInputArgumentResults(results);
}

tagEnumStatusCode MethodCallRequest::setInputArgumentDiagnosticInfos(const std::vector<DiagnosticInfo>& infos) {
    return passBlock<const DiagnosticInfoStruct*>(
        getCoreHandle(), infos,
        [](const DiagnosticInfo& d) { return static_cast<const DiagnosticInfoStruct*>(d.getInternHandle()); },
        &QxSMethodCallRequestSetInputArgumentDiagnosticInfos);
}

// ---------------------------------------------------------------- MethodCallTransaction

tagEnumStatusCode MethodCallTransaction::handleRequests() {
    // The address space is fetched once for the whole batch. Without one both lookups give null,
    // and a request that was still Good ends with BadNodeIdInvalid.
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    for (const ObjectPointer<MethodCallRequest>& request : getRequests()) {
        if (request.get() == nullptr) continue;
        // Both nodes are looked up before anything else happens to the request.
        ObjectPointer<BaseNode> method = root.get() != nullptr ? root->getNode(request->getMethodId()) : nullptr;
        ObjectPointer<BaseNode> object = root.get() != nullptr ? root->getNode(request->getObjectId()) : nullptr;
        if (static_cast<unsigned int>(request->getStatusCode()) != 0) {
            // The server's own checks refused it already.
            request->complete();
            continue;
        }
        // A method may be called on an Object or an ObjectType, classes 1 and 8; a Variable, class
        // 2, is refused, and so is a missing node, which counts as class 0.
        const unsigned int objectClass = nodeClassOfApiServerMethod(object);
        // target is a bare pointer to the node that method holds, so method must stay in scope
        // until the handler returns.
        Method* target = dynamic_cast<Method*>(method.get());
        if (target == nullptr || nodeClassOfApiServerMethod(method) != cNodeClassMethodApiServerMethod ||
            (objectClass != cNodeClassObject && objectClass != cNodeClassObjectType)) {
            request->setStatusCode(statusApiServerMethod(OpcUa_BadNodeIdInvalid));
            request->complete();
            continue;
        }
        // Only the top bit of the result counts as a refusal: 0x80340000 & 0x80000000 is not 0,
        // while an Uncertain 0x40000000 gives 0. A handler that returns Good or Uncertain
        // therefore has to see to completing the request itself.
        const tagEnumStatusCode executed = target->handleExecuteRequest(this, request.get());
        /* A method that refused the call without completing it would keep
         * the client waiting until its session ends: its refusal becomes
         * the request's result. */
        if ((static_cast<unsigned int>(executed) & 0x80000000u) != 0 && !completedApiServerMethod(*request)) {
            request->setStatusCode(executed);
            request->complete();
        }
    }
    // Good here says that the batch was worked through; the outcome of each call is in its own
    // request.
    return statusApiServerMethod(OpcUa_Good);
}

}  // namespace Server
}  // namespace Velquin
