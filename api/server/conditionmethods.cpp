/*
 * Serves the Enable, Disable, AddComment, Acknowledge and Confirm methods of conditions, while
 * ConditionRefresh passes its call to the Method base. Enable and Disable find their condition by
 * the call's ObjectId; the other three find it by EventId through one shared check, then demand
 * that the ObjectId fits it. The condition's own operations make the change and return a status.
 * That status goes into the request, the request is completed, and only then is an audit event
 * raised from the same request, transaction and status. The helpers share no state beyond the
 * address space and pass their results by value.
 */
#include "api/server/conditionmethods.h"

#include <new>
#include <vector>

#include "api/server/addressspaceroot.h"
#include "api/server/auditevent.h"
#include "api/server/auditevents.h"
#include "api/server/session.h"
#include "api/server/statevariable.h"
#include "api/server/transactions.h"
#include "api/values/bytestring.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "capi/QxServerConstruct.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

// Numeric identifiers in namespace 0. The two type ids become NodeIds for isInstanceOfUaType; the
// two data type ids are compared with what Value::getDataType returns.
constexpr unsigned int cConditionTypeApiServerConditionMethods = 2782;
constexpr unsigned int cAcknowledgeableConditionTypeApiServerConditionMethods = 2881;
constexpr unsigned int cDataTypeByteString = 15;
constexpr unsigned int cDataTypeLocalizedTextApiServerConditionMethods = 21;

tagEnumStatusCode codeApiServerConditionMethods(unsigned int status) { return static_cast<tagEnumStatusCode>(status); }
// Tests the top bit, which OPC UA sets in Bad codes only: Good (0x00000000) and Uncertain codes
// (0x40000000 upwards) pass as not bad, while BadInvalidArgument (0x80AB0000) does not.
bool isBadApiServerConditionMethods(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }

// The call's status is its result; the request is completed in every case.
void finishApiServerConditionMethods(MethodCallRequest* request, tagEnumStatusCode status) {
    (void)request->setStatusCode(status);
    (void)request->complete();
}

/* Raised after the request is complete and only while audit is on; the
 * event is filled, reported from the Server object and released at once. */
template <class Event, class Fill>
void audit(MethodCallTransaction* transaction, MethodCallRequest* request, tagEnumStatusCode status, Fill fill) {
    if (!Audit::enabled()) return;
    ObjectPointer<Event> event = Event::create();
    // When no event can be made the audit is dropped silently; the client's answer is unaffected
    // because the request was completed before.
    if (event.get() == nullptr) return;
    (void)event->setMethodAuditInformation(request, transaction, !isBadApiServerConditionMethods(status));
    // Runs synchronously, after the common method data is set, so a fill that captures the
    // caller's locals by reference is still valid here.
    fill(*event);
    (void)Audit::report(event.get());
}

// Enable (true) or Disable of the condition named by the ObjectId; no arguments.
void switchCondition(MethodCallTransaction* transaction, MethodCallRequest* request, bool enable) {
    // Without a request there is nothing to answer, so neither a completion nor an audit event
    // follows.
    if (request == nullptr) return;
    tagEnumStatusCode status = codeApiServerConditionMethods(OpcUa_Good);
    // Even one argument ends the call with BadInvalidArgument before the address space is
    // searched, and the condition keeps its state.
    if (!request->getInputArguments().empty()) {
        status = codeApiServerConditionMethods(OpcUa_BadInvalidArgument);
    } else {
        ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
        // node holds the object while the raw condition pointer below is in use, so that pointer
        // must not leave this block. A missing root ends like an unknown node, with
        // BadNodeIdInvalid.
        ObjectPointer<BaseNode> node = root.get() != nullptr ? root->getNode(request->getObjectId()) : nullptr;
        const NodeId conditionType(0, cConditionTypeApiServerConditionMethods);
        // Two separate tests: the first looks at the node's type in the address space, the second
        // at its C++ class. The calls below need the class, so a node that passes only the first
        // is refused.
        Condition* condition = node.get() != nullptr && node->isInstanceOfUaType(&conditionType, true)
                                   ? dynamic_cast<Condition*>(node.get())
                                   : nullptr;
        // The status of enable() or disable() is passed on as it is: enabling a condition that is
        // already enabled answers BadConditionAlreadyEnabled, and that failure is audited too.
        if (condition == nullptr)
            status = codeApiServerConditionMethods(OpcUa_BadNodeIdInvalid);
        else
            status = enable ? condition->enable() : condition->disable();
    }
    finishApiServerConditionMethods(request, status);
    audit<AuditConditionEnableEvent>(transaction, request, status, [enable](AuditConditionEnableEvent& event) {
        (void)event.setEnabledTexts(enable, true);
    });
}

// What the shared check found, filled step by step. After a wrong argument count or type eventId
// and comment are still empty; after BadEventIdUnknown both are set but condition is null. A wrong
// ObjectId leaves condition set, so callers must test status, not the pointer. The audit events
// take eventId and comment from here, whatever the outcome.
struct EventMethodCall {
    tagEnumStatusCode status = codeApiServerConditionMethods(OpcUa_Good);
    ByteString eventId;
    LocalizedText comment;
    ObjectPointer<Condition> condition;
};

/* The checks every method on one event of a condition shares: EventId
 * (ByteString) and Comment (LocalizedText) scalars, an event of the
 * method's condition type that carries that EventId, and the call's
 * ObjectId naming that condition, or its trunk when it is a branch. */
EventMethodCall checkEventMethodCall(MethodCallRequest* request, unsigned int conditionTypeId) {
    EventMethodCall call;
    const std::vector<Value> arguments = request->getInputArguments();
    // Must come before the loop and the reads below, which index arguments 0 and 1 without a
    // further check.
    if (arguments.size() != 2) {
        call.status = codeApiServerConditionMethods(OpcUa_BadInvalidArgument);
        return call;
    }
    const unsigned int wanted[2] = {cDataTypeByteString, cDataTypeLocalizedTextApiServerConditionMethods};
    // One result per argument, both Good at first. An Int32 EventId with a proper LocalizedText
    // comment gives {BadTypeMismatch, Good}, so the client can tell which argument was wrong.
    std::vector<tagEnumStatusCode> results(2, codeApiServerConditionMethods(OpcUa_Good));
    for (size_t i = 0; i < 2; ++i) {
        // Array type 0 is a scalar; an array of ByteString is refused although its element type
        // matches. The loop does not stop at the first mismatch, so both arguments get their
        // result.
        if (arguments[i].getArrayType() != 0 || static_cast<unsigned int>(arguments[i].getDataType()) != wanted[i]) {
            results[i] = codeApiServerConditionMethods(OpcUa_BadTypeMismatch);
            call.status = codeApiServerConditionMethods(OpcUa_BadTypeMismatch);
        }
    }
    (void)request->setInputArgumentResults(results);
    // Placed after the results are stored, so that they reach the request on a mismatch as well.
    if (isBadApiServerConditionMethods(call.status)) return call;

    call.eventId = arguments[0].getByteString();
    call.comment = arguments[1].getLocalizedText();
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    // The lookup goes by EventId, not by the ObjectId, so it can yield a branch as well as the
    // condition itself.
    ObjectPointer<BaseNode> event = root.get() != nullptr ? root->getEvent(call.eventId) : nullptr;
    if (event.get() == nullptr) {
        call.status = codeApiServerConditionMethods(OpcUa_BadEventIdUnknown);
        return call;
    }
    const NodeId type(0, conditionTypeId);
    // An event that is no condition, or not of the type the method needs, such as a plain
    // condition for Acknowledge, answers BadInvalidArgument rather than BadEventIdUnknown.
    Condition* condition = event->isInstanceOfUaType(&type, true) ? dynamic_cast<Condition*>(event.get()) : nullptr;
    if (condition == nullptr) {
        call.status = codeApiServerConditionMethods(OpcUa_BadInvalidArgument);
        return call;
    }
    // The local event pointer ends with this function; the callers go on using the condition
    // through this one.
    call.condition = ObjectPointer<Condition>(condition);
    NodeId owner(*condition->getNodeId());
    // A non-null BranchId marks a branch, and the client addresses a branch through its trunk. If
    // the trunk has NodeId T and the branch B, a call on T with the branch's EventId passes, while
    // a call on B is refused.
    if (!condition->getBranchId().isNull()) {
        ObjectPointer<Condition> trunk;
        if (isBadApiServerConditionMethods(condition->getTrunk(trunk)) || trunk.get() == nullptr) {
            call.status = codeApiServerConditionMethods(OpcUa_BadInvalidArgument);
            return call;
        }
        owner = *trunk->getNodeId();
    }
    // The last check, made when everything else in the result is already filled; a null ObjectId
    // counts as a mismatch.
    if (request->getObjectId() == nullptr || owner.compare(request->getObjectId()) != 0)
        call.status = codeApiServerConditionMethods(OpcUa_BadInvalidArgument);
    return call;
}

/* Acknowledge (true) or Confirm of the condition that carries the call's
 * EventId. Checks in order: the call, the components, EnabledState, the
 * state itself. The state, the user and the comment change together: when
 * the comment cannot be written the state and the user are put back and
 * the write's failure is the call's status. */
EventMethodCall acknowledgeOrConfirm(MethodCallTransaction* transaction, MethodCallRequest* request, bool acknowledge) {
    EventMethodCall call = checkEventMethodCall(request, cAcknowledgeableConditionTypeApiServerConditionMethods);
    if (isBadApiServerConditionMethods(call.status)) return call;
    // The shared check only guarantees a Condition. This cast may still give null, which is tested
    // together with the components below.
    AcknowledgeableCondition* condition = dynamic_cast<AcknowledgeableCondition*>(call.condition.get());
    ObjectPointer<TwoStateVariable> state;
    // The rest of the function works on this one variable, so Acknowledge and Confirm differ only
    // in the variable, the "already" status and the final hook.
    if (condition != nullptr) state = acknowledge ? condition->getAckedStateVar() : condition->getConfirmedStateVar();
    ObjectPointer<TwoStateVariable> enabled = call.condition->getEnabledStateVar();
    // A condition without ConfirmedState therefore answers Confirm with BadInternalError, before
    // any state is read or written.
    if (condition == nullptr || state.get() == nullptr || enabled.get() == nullptr) {
        call.status = codeApiServerConditionMethods(OpcUa_BadInternalError);
        return call;
    }
    if (!enabled->getCurrentState()) {
        call.status = codeApiServerConditionMethods(OpcUa_BadInvalidState);
        return call;
    }
    // Repeating a successful Acknowledge for a condition whose AckedState is still true stops here
    // with BadConditionBranchAlreadyAcked; the stored user and comment stay as the first call left
    // them.
    if (state->getCurrentState()) {
        call.status = codeApiServerConditionMethods(acknowledge ? OpcUa_BadConditionBranchAlreadyAcked : OpcUa_BadConditionBranchAlreadyConfirmed);
        return call;
    }
    // The state is written first: if this fails nothing else has been touched and there is nothing
    // to put back.
    call.status = state->setCurrentState(true);
    if (isBadApiServerConditionMethods(call.status)) return call;
    // Must be read before the user is overwritten, as it is the value restored when the comment
    // write fails. The state needs no such copy, since it was false at the check above.
    const std::string formerUser = condition->getClientUserId();
    // A call without a transaction or session stores an empty user id instead of keeping the
    // former user's.
    ObjectPointer<Session> session = transaction != nullptr ? transaction->getSession() : nullptr;
    (void)condition->setClientUserId(session.get() != nullptr ? session->getUserClientId() : std::string());
    call.status = condition->setComment(call.comment);
    if (isBadApiServerConditionMethods(call.status)) {
        (void)state->setCurrentState(false);
        (void)condition->setClientUserId(formerUser);
        return call;
    }
    // The hook comes last, so the report it makes carries the new state, user and comment. It runs
    // before the caller completes the request. On an AlarmCondition it can also change
    // ConfirmedState or Retain.
    if (acknowledge)
        condition->onAcknowledge();
    else
        condition->onConfirm();
    return call;
}

}  // namespace

// ---------------------------------------------------------------- ConditionEnable

ConditionEnable::ConditionEnable() : Method(true) { adoptCore(QxSConditionEnable_Internal_Construct(this, false)); }
// Takes over a core object that exists already, where the default constructor makes one and passes
// it to the same adoptCore.
ConditionEnable::ConditionEnable(void* handle) : Method(true) { adoptCore(handle); }
// Adopts no core object; a derived constructor has to supply its own.
ConditionEnable::ConditionEnable(bool) : Method(true) {}
ConditionEnable::~ConditionEnable() {}
ObjectPointer<ConditionEnable> ConditionEnable::create() {
    // With nothrow a failed allocation gives a null pointer instead of an exception, so callers
    // have to test the result.
    return ObjectPointer<ConditionEnable>(new (std::nothrow) ConditionEnable());
}

tagEnumStatusCode ConditionEnable::handleExecuteRequest(MethodCallTransaction* transaction,
                                                        MethodCallRequest* request) {
    switchCondition(transaction, request, true);
    // Good is returned even when enabling failed: the outcome travels in the request's status
    // code, which switchCondition has already set. The other handlers that do their own work here
    // follow the same rule.
    return codeApiServerConditionMethods(OpcUa_Good);
}

// ---------------------------------------------------------------- ConditionDisable

ConditionDisable::ConditionDisable() : Method(true) { adoptCore(QxSConditionDisable_Internal_Construct(this, false)); }
ConditionDisable::ConditionDisable(void* handle) : Method(true) { adoptCore(handle); }
ConditionDisable::ConditionDisable(bool) : Method(true) {}
ConditionDisable::~ConditionDisable() {}
ObjectPointer<ConditionDisable> ConditionDisable::create() {
    return ObjectPointer<ConditionDisable>(new (std::nothrow) ConditionDisable());
}

tagEnumStatusCode ConditionDisable::handleExecuteRequest(MethodCallTransaction* transaction,
                                                         MethodCallRequest* request) {
    // The same path as Enable; the flag selects disable() and is also what the audit event's
    // enabled texts are set from.
    switchCondition(transaction, request, false);
    return codeApiServerConditionMethods(OpcUa_Good);
}

// ---------------------------------------------------------------- ConditionAddComment

ConditionAddComment::ConditionAddComment() : Method(true) {
    adoptCore(QxSConditionAddComment_Internal_Construct(this, false));
}
ConditionAddComment::ConditionAddComment(void* handle) : Method(true) { adoptCore(handle); }
ConditionAddComment::ConditionAddComment(bool) : Method(true) {}
ConditionAddComment::~ConditionAddComment() {}
ObjectPointer<ConditionAddComment> ConditionAddComment::create() {
    return ObjectPointer<ConditionAddComment>(new (std::nothrow) ConditionAddComment());
}

tagEnumStatusCode ConditionAddComment::handleExecuteRequest(MethodCallTransaction* transaction,
                                                            MethodCallRequest* request) {
    return doRequest(transaction, request);
}

// Works on any condition type, not just acknowledgeable ones, and switches no two-state variable.
// No hook is called either, so it reports the condition itself; a failed report does not change
// the call's status.
tagEnumStatusCode ConditionAddComment::doRequest(MethodCallTransaction* transaction, MethodCallRequest* request) {
    if (request == nullptr) return codeApiServerConditionMethods(OpcUa_Good);
    EventMethodCall call = checkEventMethodCall(request, cConditionTypeApiServerConditionMethods);
    if (!isBadApiServerConditionMethods(call.status)) {
        ObjectPointer<Session> session = transaction != nullptr ? transaction->getSession() : nullptr;
        (void)call.condition->setClientUserId(session.get() != nullptr ? session->getUserClientId() : std::string());
        // Any failure to write the comment is answered as BadInvalidState, whereas Acknowledge and
        // Confirm pass on the write's own status. The report is then left out.
        if (isBadApiServerConditionMethods(call.condition->setComment(&call.comment)))
            call.status = codeApiServerConditionMethods(OpcUa_BadInvalidState);
        else
            (void)call.condition->report(nullptr);
    }
    // Reached after failed checks too, so a refused call is also completed and audited.
    finishApiServerConditionMethods(request, call.status);
    audit<AuditConditionCommentEvent>(transaction, request, call.status, [&call](AuditConditionCommentEvent& event) {
        (void)event.setEventId(&call.eventId);
        (void)event.setComment(&call.comment);
    });
    return codeApiServerConditionMethods(OpcUa_Good);
}

// ---------------------------------------------------------------- ConditionRefresh

ConditionRefresh::ConditionRefresh() : Method(true) { adoptCore(QxSConditionRefresh_Internal_Construct(this, false)); }
ConditionRefresh::ConditionRefresh(void* handle) : Method(true) { adoptCore(handle); }
ConditionRefresh::ConditionRefresh(bool) : Method(true) {}
ConditionRefresh::~ConditionRefresh() {}
ObjectPointer<ConditionRefresh> ConditionRefresh::create() {
    return ObjectPointer<ConditionRefresh>(new (std::nothrow) ConditionRefresh());
}

tagEnumStatusCode ConditionRefresh::handleExecuteRequest(MethodCallTransaction* transaction,
                                                         MethodCallRequest* request) {
    // Adds nothing of its own: the status returned here is the base's, and completing the request
    // is left to it.
    return Method::handleExecuteRequest(transaction, request);
}

// ---------------------------------------------------------------- AcknowledgeableConditionAcknowledge

AcknowledgeableConditionAcknowledge::AcknowledgeableConditionAcknowledge() : Method(true) {
    adoptCore(QxSAcknowledgeableConditionAcknowledge_Internal_Construct(this, false));
}
AcknowledgeableConditionAcknowledge::AcknowledgeableConditionAcknowledge(void* handle) : Method(true) {
    adoptCore(handle);
}
AcknowledgeableConditionAcknowledge::AcknowledgeableConditionAcknowledge(bool) : Method(true) {}
AcknowledgeableConditionAcknowledge::~AcknowledgeableConditionAcknowledge() {}
ObjectPointer<AcknowledgeableConditionAcknowledge> AcknowledgeableConditionAcknowledge::create() {
    return ObjectPointer<AcknowledgeableConditionAcknowledge>(new (std::nothrow) AcknowledgeableConditionAcknowledge());
}

tagEnumStatusCode AcknowledgeableConditionAcknowledge::handleExecuteRequest(MethodCallTransaction* transaction,
                                                                            MethodCallRequest* request) {
    return doRequest(transaction, request);
}

tagEnumStatusCode AcknowledgeableConditionAcknowledge::doRequest(MethodCallTransaction* transaction,
                                                                 MethodCallRequest* request) {
    if (request == nullptr) return codeApiServerConditionMethods(OpcUa_Good);
    // By the time this returns, a successful call has already run onAcknowledge, so the
    // condition's report precedes the completion of the request.
    EventMethodCall call = acknowledgeOrConfirm(transaction, request, true);
    finishApiServerConditionMethods(request, call.status);
    // The event gets the EventId and comment the client sent, also for a refused call, as long as
    // both arguments had the right type; otherwise they are empty.
    audit<AuditConditionAcknowledgeEvent>(transaction, request, call.status,
                                          [&call](AuditConditionAcknowledgeEvent& event) {
                                              (void)event.setEventId(&call.eventId);
                                              (void)event.setComment(&call.comment);
                                          });
    return codeApiServerConditionMethods(OpcUa_Good);
}

// ---------------------------------------------------------------- AcknowledgeableConditionConfirm

AcknowledgeableConditionConfirm::AcknowledgeableConditionConfirm() : Method(true) {
    adoptCore(QxSAcknowledgeableConditionConfirm_Internal_Construct(this, false));
}
AcknowledgeableConditionConfirm::AcknowledgeableConditionConfirm(void* handle) : Method(true) { adoptCore(handle); }
AcknowledgeableConditionConfirm::AcknowledgeableConditionConfirm(bool) : Method(true) {}
AcknowledgeableConditionConfirm::~AcknowledgeableConditionConfirm() {}
ObjectPointer<AcknowledgeableConditionConfirm> AcknowledgeableConditionConfirm::create() {
    return ObjectPointer<AcknowledgeableConditionConfirm>(new (std::nothrow) AcknowledgeableConditionConfirm());
}

tagEnumStatusCode AcknowledgeableConditionConfirm::handleExecuteRequest(MethodCallTransaction* transaction,
                                                                        MethodCallRequest* request) {
    return doRequest(transaction, request);
}

tagEnumStatusCode AcknowledgeableConditionConfirm::doRequest(MethodCallTransaction* transaction,
                                                             MethodCallRequest* request) {
    if (request == nullptr) return codeApiServerConditionMethods(OpcUa_Good);
    // False selects ConfirmedState and onConfirm. AckedState is not examined on this path, so any
    // rule that ties the two together lies with the condition's hooks.
    EventMethodCall call = acknowledgeOrConfirm(transaction, request, false);
    finishApiServerConditionMethods(request, call.status);
    audit<AuditConditionConfirmEvent>(transaction, request, call.status, [&call](AuditConditionConfirmEvent& event) {
        (void)event.setEventId(&call.eventId);
        (void)event.setComment(&call.comment);
    });
    return codeApiServerConditionMethods(OpcUa_Good);
}

}  // namespace Server
}  // namespace Velquin
