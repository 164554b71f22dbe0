/*
 * Carries the three shelving methods of an alarm to the core's shelved state machine. A client
 * call enters a method class's handleExecuteRequest, which hands a small lambda to shelvingCall;
 * that finds the machine by the request's ObjectId, runs the lambda, puts its status on the
 * request, completes it and then reports an audit event while auditing is on. The lambdas use
 * shelve, timeShelve and unshelve, which forward to the core and can also be called directly, then
 * without the audit event raised here.
 */
#include "api/server/shelving.h"

#include <new>
#include <vector>

#include "api/server/addressspaceroot.h"
#include "api/server/auditevent.h"
#include "api/server/auditevents.h"
#include "api/server/condition.h"
#include "api/server/nodetwins.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerConditionApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEventProperties.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

// The built-in type id of Double in OPC UA. The time argument must have exactly this type: a Float
// (10) or an Int32 (6) is refused, not converted.
constexpr unsigned int cDataTypeDoubleApiServerShelving = 11;

tagEnumStatusCode codeApiServerShelving(unsigned int status) { return static_cast<tagEnumStatusCode>(status); }
// The top bit marks a bad status: 0x80020000 & 0x80000000 is nonzero, so bad. Good (0) and
// uncertain codes (from 0x40000000) give 0 and are audited as success.
bool isBadApiServerShelving(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }

/* The shelving calls share all but the machine's operation: the ObjectId
 * must name a shelved state machine itself (not a subclass), the argument
 * count must be the method's; operate gives the status of the rest. */
template <class Operate>
void shelvingCall(MethodCallTransaction* transaction, MethodCallRequest* request, size_t arguments,
                  Operate operate, bool timed) {
    // Nothing to answer without a request: no status is set, nothing is completed and no audit
    // event is raised.
    if (request == nullptr) return;
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    // A null root gives a null node, hence a null machine, and the call ends as BadInvalidArgument
    // like any other ObjectId that names no shelved state machine.
    ObjectPointer<BaseNode> node = root.get() != nullptr ? root->getNode(request->getObjectId()) : nullptr;
    // The core's type is compared for equality because dynamic_cast alone would also accept
    // subclasses. The result is a plain pointer to the object node holds, so node must stay in
    // scope until operate has run.
    ShelvedStateMachine* machine =
        node.get() != nullptr &&
                QxBGetObjectType(node->getCoreHandle()) == ApiClassType_ServerShelvedStateMachine
            ? dynamic_cast<ShelvedStateMachine*>(node.get())
            : nullptr;
    const std::vector<Value> inputs = request->getInputArguments();
    double shelvingTime = 0.0;
    tagEnumStatusCode status;
    // The count is checked before operate runs, so a lambda may index its inputs without a check
    // of its own. When this test fails, shelvingTime stays 0.
    if (machine == nullptr || inputs.size() != arguments)
        status = codeApiServerShelving(OpcUa_BadInvalidArgument);
    else
        status = operate(*machine, inputs, shelvingTime);
    (void)request->setStatusCode(status);
    (void)request->complete();
    // Auditing comes after completion, so the call's status is already settled and a failure to
    // make or fill the event cannot change it.
    if (!Audit::enabled()) return;
    ObjectPointer<AuditConditionShelvingEvent> event = AuditConditionShelvingEvent::create();
    if (event.get() == nullptr) return;
    (void)event->setMethodAuditInformation(request, transaction, !isBadApiServerShelving(status));
    // Only TimedShelve has a time to report; for the other two methods the field is left unset
    // rather than written as 0.
    if (timed) (void)event->setShelvingTime(shelvingTime);
    (void)Audit::report(event.get());
}

}  // namespace

// ---------------------------------------------------------------- ShelvedStateMachine

ShelvedStateMachine::ShelvedStateMachine() : FiniteStateMachine(true) {
    // The base is built as a handle alone, then takes the core object made here with this object
    // as its twin. Calling the base's default constructor instead would create a plain finite
    // state machine in the core.
    adoptCore(QxSShelvedStateMachine_Internal_Construct(static_cast<Base*>(this), false));
}
ShelvedStateMachine::ShelvedStateMachine(void* handle) : FiniteStateMachine(handle) {}
// The argument only selects this overload; its value is ignored and the base always gets true.
ShelvedStateMachine::ShelvedStateMachine(bool) : FiniteStateMachine(true) {}
ShelvedStateMachine::~ShelvedStateMachine() {}
ObjectPointer<ShelvedStateMachine> ShelvedStateMachine::create() { return NodeTwins::made<ShelvedStateMachine>(); }

tagEnumStatusCode ShelvedStateMachine::shelve() { return NodeTwins::run(QxSShelvedStateMachineShelve, getCoreHandle()); }
tagEnumStatusCode ShelvedStateMachine::unshelve() {
    return NodeTwins::run(QxSShelvedStateMachineUnshelve, getCoreHandle());
}
tagEnumStatusCode ShelvedStateMachine::timeShelve(double shelvingTime) {
    // Starts as an error so that a core call that writes no status cannot pass for Good. The extra
    // time argument is why this method does not go through NodeTwins::run like its two neighbours.
    unsigned int written = OpcUa_BadInternalError;
    const unsigned int returned = QxSShelvedStateMachineTimeShelve(getCoreHandle(), shelvingTime, &written);
    return NodeTwins::outcome(returned, written);
}

// Name forms both the getter and the core function: State, Unshelved gives getUnshelved, which
// calls QxSShelvedStateMachineGetUnshelved. The call's own status is dropped; child starts null,
// so a call that writes nothing yields a null handle. The const form reuses the other one and only
// adds const to the result.
#define SHELVING_CHILD(Class, Name)                                                \
    ObjectPointer<Class> ShelvedStateMachine::get##Name() {                       \
        void* child = nullptr;                                                     \
        QxSShelvedStateMachineGet##Name(getCoreHandle(), &child);                  \
        return NodeTwins::adopt<Class>(child);                                     \
    }                                                                              \
    ObjectPointer<const Class> ShelvedStateMachine::get##Name() const {           \
        return const_cast<ShelvedStateMachine*>(this)->get##Name();                \
    }
SHELVING_CHILD(AlarmCondition, AlarmCondition)
SHELVING_CHILD(State, Unshelved)
SHELVING_CHILD(State, TimedShelved)
SHELVING_CHILD(State, OneShotShelved)
SHELVING_CHILD(Transition, UnshelvedToTimedShelved)
SHELVING_CHILD(Transition, TimedShelvedToUnshelved)
SHELVING_CHILD(Transition, UnshelvedToOneShotShelved)
SHELVING_CHILD(Transition, OneShotShelvedToUnshelved)
SHELVING_CHILD(Transition, OneShotShelvedToTimedShelved)
SHELVING_CHILD(Transition, TimedShelvedToOneShotShelved)
SHELVING_CHILD(ShelvedStateMachineTimedShelve, TimedShelve)
SHELVING_CHILD(ShelvedStateMachineOneShotShelve, OneShotShelve)
SHELVING_CHILD(ShelvedStateMachineUnshelve, Unshelve)
#undef SHELVING_CHILD

// ---------------------------------------------------------------- the method classes

#define SHELVING_METHOD(Class)                                                                          \
    Class::Class() : Method(true) { adoptCore(QxS##Class##_Internal_Construct(this, false)); }        \
    Class::Class(void* handle) : Method(true) { adoptCore(handle); }                                     \
    Class::Class(bool) : Method(true) {}                                                                 \
    Class::~Class() {}                                                                                   \
    ObjectPointer<Class> Class::create() { return ObjectPointer<Class>(new (std::nothrow) Class()); }
SHELVING_METHOD(ShelvedStateMachineTimedShelve)
SHELVING_METHOD(ShelvedStateMachineOneShotShelve)
SHELVING_METHOD(ShelvedStateMachineUnshelve)
#undef SHELVING_METHOD

tagEnumStatusCode ShelvedStateMachineTimedShelve::handleExecuteRequest(MethodCallTransaction* transaction,
                                                                       MethodCallRequest* request) {
    shelvingCall(
        transaction, request, 1,
        [](ShelvedStateMachine& machine, const std::vector<Value>& inputs, double& shelvingTime) {
            const Value& time = inputs[0];
            if (time.getArrayType() != 0 || static_cast<unsigned int>(time.getDataType()) != cDataTypeDoubleApiServerShelving)
                return codeApiServerShelving(OpcUa_BadTypeMismatch);
            // Stored before the machine is asked, so the audit event shows the requested time even
            // if the machine refuses it: for 5000.0, timeShelve gets 5000.0 and so does
            // setShelvingTime. After a type mismatch the event shows 0.
            shelvingTime = time.getDouble();
            const tagEnumStatusCode status = machine.timeShelve(shelvingTime);
            return status;
        },
        true);
    // Good whatever the machine answered, since the outcome travels in the request's own status.
    return codeApiServerShelving(OpcUa_Good);
}

tagEnumStatusCode ShelvedStateMachineOneShotShelve::handleExecuteRequest(MethodCallTransaction* transaction,
                                                                         MethodCallRequest* request) {
    shelvingCall(
        transaction, request, 0,
        [](ShelvedStateMachine& machine, const std::vector<Value>&, double&) { return machine.shelve(); }, false);
    return codeApiServerShelving(OpcUa_Good);
}

tagEnumStatusCode ShelvedStateMachineUnshelve::handleExecuteRequest(MethodCallTransaction* transaction,
                                                                    MethodCallRequest* request) {
    shelvingCall(
        transaction, request, 0,
        [](ShelvedStateMachine& machine, const std::vector<Value>&, double&) { return machine.unshelve(); }, false);
    return codeApiServerShelving(OpcUa_Good);
}

}  // namespace Server
}  // namespace Velquin
