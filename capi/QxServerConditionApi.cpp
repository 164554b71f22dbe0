/*
 * Turns opaque handles into typed core objects and makes the core call behind each exported
 * function, for conditions, state machines, state variables and alarms. An exported function
 * supplies a class code, trace names and a lambda to one of two shared templates: one for
 * operations that report through a status pointer, one for reads that fill an out-pointer. The
 * templates do the tracing and the handle check, so a lambda runs only with a target of the right
 * class. Further arguments are checked inside the lambda, which sends their refusal down the same
 * path as a core status. Nothing is kept here between calls; lasting changes are made in the core
 * objects.
 */
#include "capi/QxServerConditionApi.h"

#include "capi/QxFlatShapes.h"
#include "core/server/qxserveralarmcondition.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxserverfinitestatemachine.h"
#include "core/server/qxserverlimitalarm.h"
#include "core/server/qxservershelvedstatemachine.h"
#include "core/server/qxserverstatemachine.h"
#include "core/server/qxserverstatevariable.h"
#include "core/server/qxservertwostatevariable.h"
#include "core/types/nodeidstruct.h"

namespace {

// Shared by both templates, so a null status pointer, an unusable handle and a null out-pointer
// are all refused with the same code.
constexpr unsigned int cInvalidArgumentServerConditionApi = OpcUa_BadInvalidArgument;

// The live object behind a handle when it is of that class (its bases' codes included); null otherwise.
template <typename T>
T* typedServerConditionApi(void* handle, tagEnumApiClassType classCode) {
    // T and classCode must name the same class. The code is a run-time value and T only sets the
    // type of the result, so the compiler does not notice a mismatched pair.
    return QxHandles::ofCode<T>(handle, classCode);
}

/* A traced operation in out-status form. The entry and the error record may
 * name different methods (adding a branch enters as createBranch). */
template <typename T, typename F>
unsigned int operationServerConditionApi(tagEnumApiClassType classCode, const char* className, const char* entry, const char* error,
                       void* handle, unsigned int* status, F call) {
    // Written before any check, so a refused call leaves its entry record too.
    QxApiTrace::entry(className, entry);
    // Checked before the core is touched: without this pointer the outcome could not be reported,
    // so the operation is not run at all. This path writes no error record.
    if (status == nullptr) return QxHandles::refusal(handle, cInvalidArgumentServerConditionApi);
    // Null for a null handle and for one of another class. The conditional that follows then skips
    // the lambda, which is why the lambdas use their target without testing it.
    T* target = typedServerConditionApi<T>(handle, classCode);
    *status = target == nullptr ? QxHandles::refusal(handle, cInvalidArgumentServerConditionApi) : QxFlat::code(call(target));
    // Reads the status back from the out-parameter, so a refused handle, an argument refused by
    // the lambda and a failure in the core are all recorded in the same way.
    QxApiTrace::result(className, error, *status);
    // Says only that a status was written. With a mistyped handle the caller still gets 0 here and
    // finds the refusal in the status.
    return 0;
}

// Short form for operations whose two records carry the same method name, which it passes on
// twice. The argument count selects the overload: seven for the form above, six for this one.
template <typename T, typename F>
unsigned int operationServerConditionApi(tagEnumApiClassType classCode, const char* className, const char* method, void* handle,
                       unsigned int* status, F call) {
    return operationServerConditionApi<T>(classCode, className, method, method, handle, status, call);
}

// The entry record only; the core's answer written through the out-pointer, Good returned.
template <typename T, typename V, typename F>
unsigned int getterServerConditionApi(tagEnumApiClassType classCode, const char* className, const char* method, void* handle, V* out,
                    F read) {
    QxApiTrace::entry(className, method);
    T* target = typedServerConditionApi<T>(handle, classCode);
    // A refusal is the return value here, not a written status, and the out value stays as it was.
    // Callers must look at the return value before they read it.
    if (target == nullptr || out == nullptr) return QxHandles::refusal(handle, cInvalidArgumentServerConditionApi);
    *out = read(target);
    return OpcUa_Good;
}

// Gives the refusal the core's status type. A lambda with several return statements needs one type
// for all of them, so the plain integer constant would not compile beside a core call.
tagEnumStatusCode invalid() { return QxStatus(OpcUa_BadInvalidArgument); }

// These codes pair with the types used below: cCondition with Condition, cStateMachine with
// QxServerStateMachine, cTwoState with TwoState and cShelving with Shelving. Keep the pairs
// together when adding a function.
constexpr tagEnumApiClassType cCondition = ApiClassType_ServerCondition;
constexpr tagEnumApiClassType cStateMachine = ApiClassType_ServerStateMachine;
constexpr tagEnumApiClassType cTwoState = ApiClassType_ServerTwoStateVariable;
constexpr tagEnumApiClassType cShelving = ApiClassType_ServerShelvedStateMachine;
typedef QxServerCondition Condition;
typedef QxServerShelvedStateMachine Shelving;
typedef QxServerTwoStateVariable TwoState;

}  // namespace

// ---------------------------------------------------------------- conditions

unsigned int QxSConditionEnable(void* condition, unsigned int* status) {
    return operationServerConditionApi<Condition>(cCondition, "Condition", "enable", condition, status,
                                [](Condition* c) { return c->enable_API(); });
}

unsigned int QxSConditionDisable(void* condition, unsigned int* status) {
    return operationServerConditionApi<Condition>(cCondition, "Condition", "disable", condition, status,
                                [](Condition* c) { return c->disable_API(); });
}

unsigned int QxSConditionAddBranch(void* condition, void* branch, NodeIdStruct* branchId, unsigned int* status) {
    return operationServerConditionApi<Condition>(cCondition, "Condition", "createBranch", "addBranch", condition, status,
                                [&](Condition* c) {
                                    // The second handle gets the same class check as the first, so
                                    // a handle that is no condition becomes null and is refused on
                                    // the next line.
                                    Condition* added = typedServerConditionApi<Condition>(branch, cCondition);
                                    // The lambda runs after the condition itself was accepted, so
                                    // a bad condition handle is answered before the branch or the
                                    // id is looked at.
                                    if (added == nullptr || branchId == nullptr) return invalid();
                                    return c->addBranch_API(added, branchId);
                                });
}

unsigned int QxSConditionGetBranch(void* condition, const NodeIdStruct* branchId, void** branch,
                                   unsigned int* status) {
    return operationServerConditionApi<Condition>(cCondition, "Condition", "getBranch", condition, status, [&](Condition* c) {
        // Both pointers are tested before the look-up; on this refusal the caller's branch
        // variable is not written.
        if (branchId == nullptr || branch == nullptr) return invalid();
        // Starts as null so that a look-up that fails without setting it still leaves a defined
        // pointer to convert.
        Condition* found = nullptr;
        // The status is held back because the handle must be written before the lambda returns.
        // That write happens for a bad status too, so the caller's earlier value is lost either
        // way.
        const tagEnumStatusCode answer = c->getBranch_API(branchId, &found);
        *branch = QxFlat::handle(found);
        return answer;
    });
}

unsigned int QxSConditionDeleteBranch(void* condition, const NodeIdStruct* branchId, unsigned int* status) {
    return operationServerConditionApi<Condition>(cCondition, "Condition", "deleteBranch", condition, status, [&](Condition* c) {
        // The branch is named by its id alone; no handle to it is needed.
        return branchId == nullptr ? invalid() : c->deleteBranch_API(branchId);
    });
}

unsigned int QxSConditionGetBranches(void* condition, unsigned int* count, NodeIdStruct** branchIds,
                                     unsigned int* status) {
    return operationServerConditionApi<Condition>(cCondition, "Condition", "getBranches", condition, status, [&](Condition* c) {
        // Count and array are only useful together, so one missing pointer refuses the call before
        // the core builds a list.
        return count == nullptr || branchIds == nullptr ? invalid() : c->getBranches_API(count, branchIds);
    });
}

unsigned int QxSConditionGetTrunk(void* condition, void** trunk, unsigned int* status) {
    return operationServerConditionApi<Condition>(cCondition, "Condition", "getTrunk", condition, status, [&](Condition* c) {
        // Refused before the core call, so no trunk is obtained that could not be handed back.
        if (trunk == nullptr) return invalid();
        Condition* found = nullptr;
        // Same order as in QxSConditionGetBranch: call, write the handle whatever the status, then
        // return the status.
        const tagEnumStatusCode answer = c->getTrunk_API(&found);
        *trunk = QxFlat::handle(found);
        return answer;
    });
}

// ---------------------------------------------------------------- state machines and their variables

unsigned int QxSStateMachineDeactivate(void* machine, unsigned int* status) {
    return operationServerConditionApi<QxServerStateMachine>(cStateMachine, "StateMachine", "deactivate", machine, status,
                                           [](QxServerStateMachine* m) { return m->deactivate_API(); });
}

unsigned int QxSStateMachineActivate(void* machine, unsigned int* status) {
    return operationServerConditionApi<QxServerStateMachine>(cStateMachine, "StateMachine", "activate", machine, status,
                                           [](QxServerStateMachine* m) { return m->activate_API(); });
}

unsigned int QxSStateVariableReset(void* variable, unsigned int* status) {
    return operationServerConditionApi<QxServerStateVariable>(ApiClassType_ServerStateVariable, "StateVariable", "reset", variable,
                                            status, [](QxServerStateVariable* v) { return v->reset_API(); });
}

unsigned int QxSTransitionVariableReset(void* variable, unsigned int* status) {
    return operationServerConditionApi<QxServerTransitionVariable>(ApiClassType_ServerTransitionVariable, "TransitionVariable", "reset",
                                                 variable, status,
                                                 [](QxServerTransitionVariable* v) { return v->reset_API(); });
}

unsigned int QxSFiniteStateMachineChangeState(void* machine, void* state, unsigned int* status) {
    return operationServerConditionApi<QxServerFiniteStateMachine>(
        ApiClassType_ServerFiniteStateMachine, "FiniteStateMachine", "changeState", machine, status,
        [&](QxServerFiniteStateMachine* m) {
            // No state leaves the machine in none; a handle of another class names no state to enter.
            if (state == nullptr) return m->changeState_API(nullptr);
            // Null here means that a handle was given but is no state. Passing it on would look
            // like the request for no state and would reset the machine, so it is answered with an
            // error instead.
            QxServerState* target = typedServerConditionApi<QxServerState>(state, ApiClassType_ServerState);
            return target == nullptr ? QxStatus(OpcUa_BadInvalidState) : m->changeState_API(target);
        });
}

unsigned int QxSTwoStateVariableSetCurrentState(void* variable, bool state, unsigned int* status) {
    // The value is captured by reference, which works because the template runs the lambda before
    // this function returns. A template that deferred the call would need a copy.
    return operationServerConditionApi<TwoState>(cTwoState, "TwoStateVariable", "setCurrentState", variable, status,
                               [&](TwoState* v) { return v->setCurrentState_API(state); });
}

unsigned int QxSTwoStateVariableActivate(void* variable, unsigned int* status) {
    return operationServerConditionApi<TwoState>(cTwoState, "TwoStateVariable", "activate", variable, status,
                               [](TwoState* v) { return v->activate_API(); });
}

unsigned int QxSTwoStateVariableDeactivate(void* variable, unsigned int* status) {
    return operationServerConditionApi<TwoState>(cTwoState, "TwoStateVariable", "deactivate", variable, status,
                               [](TwoState* v) { return v->deactivate_API(); });
}

// ---------------------------------------------------------------- alarms

unsigned int QxSAlarmConditionSuppress(void* alarm, bool suppress, unsigned int* status) {
    // One entry point serves both directions: true and false reach the same core call and carry
    // the same trace name.
    return operationServerConditionApi<QxServerAlarmCondition>(ApiClassType_ServerAlarmCondition, "AlarmCondition", "suppress", alarm,
                                             status,
                                             [&](QxServerAlarmCondition* a) { return a->suppress_API(suppress); });
}

unsigned int QxSShelvedStateMachineShelve(void* machine, unsigned int* status) {
    return operationServerConditionApi<Shelving>(cShelving, "ShelvedStateMachine", "shelve", machine, status,
                               [](Shelving* m) { return m->shelve_API(); });
}

unsigned int QxSShelvedStateMachineTimeShelve(void* machine, double shelvingTime, unsigned int* status) {
    // The time reaches the core unchanged; this layer neither converts nor limits it.
    return operationServerConditionApi<Shelving>(cShelving, "ShelvedStateMachine", "timeShelve", machine, status,
                               [&](Shelving* m) { return m->timeShelve_API(shelvingTime); });
}

unsigned int QxSShelvedStateMachineUnshelve(void* machine, unsigned int* status) {
    return operationServerConditionApi<Shelving>(cShelving, "ShelvedStateMachine", "unshelve", machine, status,
                               [](Shelving* m) { return m->unshelve_API(); });
}

namespace {

// A set point must be a variable; anything else is refused before the core sees it.
template <typename Alarm>
unsigned int setSetpointServerConditionApi(tagEnumApiClassType classCode, const char* className, void* alarm, void* setpoint,
                         unsigned int* status) {
    return operationServerConditionApi<Alarm>(classCode, className, "setSetpointVar", alarm, status, [&](Alarm* a) {
        // A null set point is a valid request and goes on to the core as null. It has to be
        // separated first, because the typed look-up below also gives null for a wrong handle.
        if (setpoint == nullptr) return a->setSetpointVar_API(nullptr);
        QxServerVariable* variable = typedServerConditionApi<QxServerVariable>(setpoint, ApiClassType_ServerVariable);
        // A wrong handle is a bad argument here, whereas QxSFiniteStateMachineChangeState answers
        // a wrong state handle with BadInvalidState.
        return variable == nullptr ? invalid() : a->setSetpointVar_API(variable);
    });
}

}  // namespace

unsigned int QxSExclusiveDeviationAlarmSetSetpointVar(void* alarm, void* setpoint, unsigned int* status) {
    // The template argument and the class code change together; the class name is used for the
    // trace records.
    return setSetpointServerConditionApi<QxServerExclusiveDeviationAlarm>(ApiClassType_ServerExclusiveDeviationAlarm,
                                                        "ExclusiveDeviationAlarm", alarm, setpoint, status);
}

unsigned int QxSNonExclusiveDeviationAlarmSetSetpointVar(void* alarm, void* setpoint, unsigned int* status) {
    return setSetpointServerConditionApi<QxServerNonExclusiveDeviationAlarm>(ApiClassType_ServerNonExclusiveDeviationAlarm,
                                                           "NonExclusiveDeviationAlarm", alarm, setpoint, status);
}

// ---------------------------------------------------------------- getters with an entry record

unsigned int QxSStateMachineIsActive(void* machine, bool* active) {
    return getterServerConditionApi<QxServerStateMachine>(cStateMachine, "StateMachine", "isActive", machine, active,
                                        [](QxServerStateMachine* m) { return m->isActive_API(); });
}

unsigned int QxSTwoStateVariableIsActive(void* variable, bool* active) {
    return getterServerConditionApi<TwoState>(cTwoState, "TwoStateVariable", "isActive", variable, active,
                            [](TwoState* v) { return v->isActive_API(); });
}

unsigned int QxSExclusiveDeviationAlarmGetSetpointVar(void* alarm, void** setpoint) {
    // The lambda converts the node to a handle, so its result fits the void pointer behind the
    // out-parameter. Good says only that the read was made; test the handle separately.
    return getterServerConditionApi<QxServerExclusiveDeviationAlarm>(
        ApiClassType_ServerExclusiveDeviationAlarm, "ExclusiveDeviationAlarm", "getSetpointVar", alarm, setpoint,
        [](QxServerExclusiveDeviationAlarm* a) { return QxFlat::handle(a->getSetpointVar_API()); });
}

unsigned int QxSNonExclusiveDeviationAlarmGetSetpointVar(void* alarm, void** setpoint) {
    return getterServerConditionApi<QxServerNonExclusiveDeviationAlarm>(
        ApiClassType_ServerNonExclusiveDeviationAlarm, "NonExclusiveDeviationAlarm", "getSetpointVar", alarm,
        setpoint, [](QxServerNonExclusiveDeviationAlarm* a) { return QxFlat::handle(a->getSetpointVar_API()); });
}
