/*
 * Turns new input values into alarm state changes for limit, deviation and off-normal alarms, and
 * fills the branches of those alarms with copies of their variables. A value enters through
 * onVariableChanged, passes evaluateInput, which records Quality and finds the setpoint, and
 * reaches one of three evaluate functions; these write states and call finishTransition only when
 * the outcome differs from the stored one. The stored state lives in the alarm's own nodes, so
 * each evaluation compares against what those nodes show. createBranch runs from the base class
 * down: each level lets its parent fill the branch first, then attaches what it adds itself.
 */
#include "api/server/alarms.h"

#include <new>

#include "api/server/addressspaceroot.h"
#include "api/server/nodetwins.h"
#include "api/server/variable.h"
#include "api/value.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "capi/QxServerConditionApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEventProperties.h"
#include "core/types/valuecasthelper.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {

// Numeric ids from the OPC UA standard: data type Double is i=11 and the Value attribute is 13.
const tagEnumDataTypeId cDouble = static_cast<tagEnumDataTypeId>(11);
const tagEnumAttributeId cValueAttribute = static_cast<tagEnumAttributeId>(13);

tagEnumStatusCode code(unsigned int status) { return static_cast<tagEnumStatusCode>(status); }
// Tests the two severity bits, so an Uncertain status such as 0x40000000 counts as bad too; only
// statuses whose top two bits are clear pass.
bool bad(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0xC0000000u) != 0; }

/* A scalar value as a Double, converted only by identity or an implicit
 * cast; false for anything else (an array, a type without such a cast, a
 * String that does not read as a number). */
bool readDouble(const IValue* value, double& x) {
    // Arrays are turned away before any cast is tried, so a limit is only compared with a single
    // number.
    if (value == nullptr || value->getArrayType() != 0) return false;
    // The kind of cast is asked first because castTo alone would not tell an implicit conversion
    // from one that has to be requested explicitly.
    const unsigned int kind = value->canCastTo(cDouble);
    if (kind != EnumValueCastType_Identity && kind != EnumValueCastType_Implicit) return false;
    Value converted;
    if (bad(value->castTo(cDouble, converted))) return false;
    return !bad(converted.getDouble(&x));
}

// The setpoint variable's current value as a Double; false without one or when it does not read.
bool setpointValue(const ObjectPointer<Variable>& setpoint, double& s) {
    // Neither a missing variable nor a missing data value changes s; the caller must look at the
    // answer before using it.
    if (setpoint.get() == nullptr) return false;
    const IDataValue* dataValue = setpoint->getDataValue();
    return dataValue != nullptr && readDouble(dataValue->getValue(), s);
}

/* A limit that the alarm holds and that reads, with the offset added
 * (the setpoint of a deviation alarm, else 0); false for an absent or
 * unreadable limit, which is never crossed. */
bool limitOf(tagEnumStatusCode (LimitAlarm::*get)(double&) const, const LimitAlarm& alarm, double offset,
             double& limit) {
    double read = 0.0;
    // The limit is read into a local first, so the caller's variable keeps its value when the read
    // fails.
    if (bad((alarm.*get)(read))) return false;
    // With a setpoint of 50 and a LowLimit of -10 the limit compared is 40; with offset 0 the
    // stored limit is used as it is.
    limit = read + offset;
    return true;
}

// The end of every change of limit or normal state: ActiveState, InputNode, the times and the hook.
void finishTransition(AlarmCondition& alarm, TwoStateVariable& activeState, bool active, Variable* variable) {
    (void)activeState.setCurrentState(active);
    // Without a source variable the InputNode of the previous transition stays in place.
    if (variable != nullptr) (void)alarm.setInputNode(variable->getNodeId());
    (void)alarm.setTime(DateTime::getUtcNow());
    (void)alarm.setReceiveTime(DateTime::getUtcNow());
    // The hook comes last, so an override sees the new ActiveState, InputNode and times. It also
    // runs when an alarm moves between two limits, for example from High to HighHigh: onActivate
    // is then called again with no onDeactivate in between.
    if (active)
        alarm.onActivate();
    else
        alarm.onDeactivate();
}

// Picks at most one of the four limit states for the value and moves the state machine there; null
// stands for the normal range. The offset is added to each limit, which makes the limits relative
// to the setpoint for deviation alarms.
void evaluateExclusive(ExclusiveLimitAlarm& alarm, Variable* variable, const IDataValue& dataValue, double offset) {
    ObjectPointer<ExclusiveLimitStateMachine> machine = alarm.getLimitState();
    ObjectPointer<TwoStateVariable> activeState = alarm.getActiveStateVar();
    double x = 0.0;
    // All three needs are checked before anything is written, so an unreadable input leaves the
    // machine and ActiveState as they were.
    if (machine.get() == nullptr || activeState.get() == nullptr || !readDouble(dataValue.getValue(), x)) return;
    ObjectPointer<FiniteStateVariable> current = machine->getCurrentStateVar();
    // The current state is known by the NodeId held in CurrentState; the id stays null when the
    // machine has no such variable.
    const NodeId currentId = current.get() != nullptr ? current->getId() : NodeId();
    // The low side before the high one, the outer limit before the inner; NaN crosses nothing.
    struct Test {
        // One row per limit: the state to enter, the getter of its limit, and whether the value
        // crosses it downwards.
        ObjectPointer<State> state;
        tagEnumStatusCode (LimitAlarm::*limit)(double&) const;
        bool low;
    };
    const Test tests[] = {{machine->getLowLow(), &LimitAlarm::getLowLowLimit, true},
                          {machine->getLow(), &LimitAlarm::getLowLimit, true},
                          {machine->getHighHigh(), &LimitAlarm::getHighHighLimit, false},
                          {machine->getHigh(), &LimitAlarm::getHighLimit, false}};
    // A plain pointer is enough, since the tests array holds the states until the function
    // returns.
    State* selected = nullptr;
    for (const Test& test : tests) {
        double limit = 0.0;
        // A limit that is absent, or whose state node is absent, is passed over, and the next
        // inner limit can still match.
        if (test.state.get() == nullptr || !limitOf(test.limit, alarm, offset, limit)) continue;
        // Reaching a limit exactly counts as crossing it. With LowLow 5, Low 10, High 90 and
        // HighHigh 100, a value of 3 stops at LowLow, 10 gives Low, 50 selects nothing and 95
        // fails HighHigh and gives High.
        if (test.low ? x <= limit : x >= limit) {
            selected = test.state.get();
            break;
        }
    }
    // With no limit crossed the id is null, which can be compared directly with the id of a
    // machine that is in no state.
    const NodeId selectedId = selected != nullptr ? NodeId(*selected->getNodeId()) : NodeId();
    // The same state again ends here: the value may move within one range without new times or
    // another hook call.
    if (selectedId.compare(currentId) == 0) return;
    (void)machine->changeState(selected);
    // The machine has changed already at this point, so the hooks find the limit state and
    // ActiveState in agreement.
    finishTransition(alarm, *activeState, selected != nullptr, variable);
}

// Each limit has its own two-state variable here, so several can be true together: with Low 10 and
// LowLow 5 a value of 3 sets both. ActiveState is true while at least one of them is.
void evaluateNonExclusive(NonExclusiveLimitAlarm& alarm, Variable* variable, const IDataValue& dataValue,
                          double offset) {
    ObjectPointer<TwoStateVariable> activeState = alarm.getActiveStateVar();
    double x = 0.0;
    if (activeState.get() == nullptr || !readDouble(dataValue.getValue(), x)) return;
    // The before and after values start out equal, so a row that is skipped below is never taken
    // for a change.
    struct Flag {
        ObjectPointer<TwoStateVariable> state;
        tagEnumStatusCode (LimitAlarm::*limit)(double&) const;
        bool low;
        bool before, after;
    };
    // The rows are also written in this order, so the inner limits change before the outer ones.
    Flag flags[] = {{alarm.getLowStateVar(), &LimitAlarm::getLowLimit, true, false, false},
                    {alarm.getHighStateVar(), &LimitAlarm::getHighLimit, false, false, false},
                    {alarm.getLowLowStateVar(), &LimitAlarm::getLowLowLimit, true, false, false},
                    {alarm.getHighHighStateVar(), &LimitAlarm::getHighHighLimit, false, false, false}};
    bool changed = false, active = false;
    // This pass only reads and compares; writing waits until all four limits are known, so an
    // unchanged result touches no node.
    for (Flag& flag : flags) {
        double limit = 0.0;
        // A state without its variable or a readable limit takes no part and is never written.
        if (flag.state.get() == nullptr || !limitOf(flag.limit, alarm, offset, limit)) continue;
        flag.before = flag.state->getCurrentState();
        flag.after = flag.low ? x <= limit : x >= limit;
        changed = changed || flag.after != flag.before;
        // Unchanged states count as well: when LowLow clears while Low stays true, the alarm has
        // changed but remains active.
        active = active || flag.after;
    }
    if (!changed) return;
    for (Flag& flag : flags)
        if (flag.after != flag.before) (void)flag.state->setCurrentState(flag.after);
    // Runs once per evaluation, however many of the states were switched, and after all of them
    // are written.
    finishTransition(alarm, *activeState, active, variable);
}

/* Active while the input differs from the value of the variable NormalState
 * names; without ActiveState, NormalState or a readable normal value nothing
 * changes. */
void evaluateOffNormal(OffNormalAlarm& alarm, Variable* variable, const IDataValue& dataValue) {
    ObjectPointer<TwoStateVariable> activeState = alarm.getActiveStateVar();
    const NodeId normalId = alarm.getNormalState();
    if (activeState.get() == nullptr || normalId.isNull()) return;
    // NormalState holds only a NodeId, so the node is looked up again at every evaluation; a node
    // that has left the address space ends the evaluation without a change.
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ObjectPointer<BaseNode> normal = root.get() != nullptr ? root->getNode(&normalId) : ObjectPointer<BaseNode>();
    if (normal.get() == nullptr) return;
    DataValue normalValue;
    // Reads through the general attribute access, which works on the base node and needs no cast
    // to a Variable.
    if (bad(normal->getAttribute(cValueAttribute, &normalValue))) return;
    Value input, expected;
    input = dataValue.getValue();
    expected = normalValue.getValue();
    const bool active = !Value::areEqual(input, expected);
    // Only a switch between normal and off-normal is a transition. With a normal value of 0, an
    // input going from 2 to 3 stays active and calls no hook.
    if (active == activeState->getCurrentState()) return;
    finishTransition(alarm, *activeState, active, variable);
}

/* Every evaluation starts alike: nothing for a null data value, else
 * Quality first, whatever follows; then evaluate with the setpoint (0
 * without one; a deviation alarm whose setpoint is missing or does not read
 * stops here). */
template <class Evaluate>
void evaluateInput(Condition& alarm, const IDataValue* dataValue, const ObjectPointer<Variable>* setpoint,
                   Evaluate evaluate) {
    // A null data value leaves even Quality alone; any other value updates it, also when the value
    // itself cannot be evaluated.
    if (dataValue == nullptr) return;
    (void)alarm.setQuality(dataValue->getStatusCode());
    double s = 0.0;
    // A null pointer means the alarm type has no setpoint, and s stays 0. A pointer to an empty
    // object pointer means a deviation alarm lacks its setpoint, and the evaluation stops with
    // only Quality written.
    if (setpoint != nullptr && !setpointValue(*setpoint, s)) return;
    evaluate(*dataValue, s);
}

// The setpoint twin from a flat getter that hands one core reference.
ObjectPointer<Variable> setpointOf(unsigned int (*get)(void*, void**), void* core) {
    // The getter's status is not looked at; callers test the resulting object pointer for null
    // instead. The reference handed out passes to the twin, so it is not released here.
    void* setpoint = nullptr;
    get(core, &setpoint);
    return NodeTwins::adopt<Variable>(setpoint);
}

// The core reports twice, through its return value and through the written argument, and
// NodeTwins::outcome makes one status of the two.
tagEnumStatusCode setSetpoint(unsigned int (*set)(void*, void*, unsigned int*), void* core, Variable* setpoint) {
    // Checked first because the core handle is taken from the setpoint below.
    if (setpoint == nullptr) return code(OpcUa_BadInvalidArgument);
    // Starts out bad, so that a call which never fills it in does not hand a Good to outcome.
    unsigned int written = OpcUa_BadInternalError;
    const unsigned int returned = set(core, setpoint->getCoreHandle(), &written);
    return NodeTwins::outcome(returned, written);
}

/* Copies child (skipped when null) and references the copy from target
 * with the reference type; a failed copy is skipped. */
void attachCopy(BaseNode& target, const ObjectPointer<BaseNode>& child, const NodeId& reference) {
    // Null is the ordinary case of an optional child the alarm does not have.
    if (child.get() == nullptr) return;
    ObjectPointer<BaseNode> copy;
    // Failures end quietly because the function answers nothing: a branch may lack such a copy and
    // createBranch still succeeds.
    if (bad(child->copyTree(&copy)) || copy.get() == nullptr) return;
    (void)target.addReference(&reference, copy.get());
}

// A failed branch leaves nothing behind: what it received goes with it.
tagEnumStatusCode discard(Condition* branch, tagEnumStatusCode status) {
    // The results of both steps are dropped so that the caller gets the status of the original
    // failure; a null branch just passes that status through.
    if (branch != nullptr) {
        (void)branch->insertTree();
        (void)branch->removeTree();
    }
    return status;
}

// Built on first use and kept for the life of the process, so its address can be passed on as a
// reference type id. This is HasProperty, i=46 in namespace 0, used for limits, setpoints and the
// normal state.
const NodeId& hasProperty() {
    static const NodeId id(0, 46u);
    return id;
}

// HasComponent, i=47 in namespace 0, used for state variables and the state machine.
const NodeId& hasComponent() {
    static const NodeId id(0, 47u);
    return id;
}

}  // namespace

// Defines the constructors, the destructor and create() for one class. The default constructor
// hands true to its parent, whose bool constructor makes no core object of its own in this chain;
// the body then adopts the one core object of the exact class. The handle constructor passes an
// existing handle up to the base instead of constructing one.
#define ALARM_HANDLE(Class, Parent)                                                       \
    Class::Class() : Parent(true) {                                                         \
        adoptCore(QxS##Class##_Internal_Construct(static_cast<Base*>(this), false));        \
    }                                                                                       \
    Class::Class(void* handle) : Parent(handle) {}                                          \
    Class::Class(bool) : Parent(true) {}                                                    \
    Class::~Class() {}                                                                      \
    ObjectPointer<Class> Class::create() { return NodeTwins::made<Class>(); }
// The second argument must be the direct base class, since the macro names it in the constructors'
// initialiser lists.
ALARM_HANDLE(LimitAlarm, AlarmCondition)
ALARM_HANDLE(ExclusiveLimitStateMachine, FiniteStateMachine)
ALARM_HANDLE(ExclusiveLimitAlarm, LimitAlarm)
ALARM_HANDLE(ExclusiveLevelAlarm, ExclusiveLimitAlarm)
ALARM_HANDLE(ExclusiveRateOfChangeAlarm, ExclusiveLimitAlarm)
ALARM_HANDLE(ExclusiveDeviationAlarm, ExclusiveLimitAlarm)
ALARM_HANDLE(NonExclusiveLimitAlarm, LimitAlarm)
ALARM_HANDLE(NonExclusiveLevelAlarm, NonExclusiveLimitAlarm)
ALARM_HANDLE(NonExclusiveRateOfChangeAlarm, NonExclusiveLimitAlarm)
ALARM_HANDLE(NonExclusiveDeviationAlarm, NonExclusiveLimitAlarm)
ALARM_HANDLE(DiscreteAlarm, AlarmCondition)
ALARM_HANDLE(OffNormalAlarm, DiscreteAlarm)
ALARM_HANDLE(TripAlarm, OffNormalAlarm)
#undef ALARM_HANDLE

// ---------------------------------------------------------------- LimitAlarm

#define LIMIT_READ(Name)                                                                                 \
    tagEnumStatusCode LimitAlarm::get##Name(double& limit) const {                                       \
        double read = 0.0;                                                                               \
        const tagEnumStatusCode status = code(QxSLimitAlarmGet##Name(getCoreHandle(), &read));         \
        if (!bad(status)) limit = read;                                                                  \
        return status;                                                                                   \
    }
LIMIT_READ(HighHighLimit)
LIMIT_READ(HighLimit)
LIMIT_READ(LowLimit)
LIMIT_READ(LowLowLimit)
#undef LIMIT_READ

tagEnumStatusCode LimitAlarm::createBranch(Condition* branch) {
    // The parent goes first: it prepares the branch, and the copies below are attached to what it
    // made.
    const tagEnumStatusCode status = AlarmCondition::createBranch(branch);
    if (bad(status)) return discard(branch, status);
    // Taken at the time of branching, so the branch carries the limits in force then; limits the
    // alarm lacks come back null and are skipped by attachCopy.
    const ObjectPointer<BaseNode> limits[] = {getHighHighLimitVar(), getHighLimitVar(), getLowLimitVar(),
                                              getLowLowLimitVar()};
    for (const ObjectPointer<BaseNode>& limit : limits) attachCopy(*branch, limit, hasProperty());
    return status;
}

// ---------------------------------------------------------------- ExclusiveLimitStateMachine

#define LIMIT_CHILD(Class, Name)                                                         \
    ObjectPointer<Class> ExclusiveLimitStateMachine::get##Name() {                      \
        void* child = nullptr;                                                           \
        QxSExclusiveLimitStateMachineGet##Name(getCoreHandle(), &child);                 \
        return NodeTwins::adopt<Class>(child);                                           \
    }                                                                                    \
    ObjectPointer<const Class> ExclusiveLimitStateMachine::get##Name() const {          \
        return const_cast<ExclusiveLimitStateMachine*>(this)->get##Name();               \
    }
// Each line yields a getter and its const twin, which forwards to the first. The four states are
// the ones evaluateExclusive chooses from.
LIMIT_CHILD(State, HighHigh)
LIMIT_CHILD(State, High)
LIMIT_CHILD(State, Low)
LIMIT_CHILD(State, LowLow)
LIMIT_CHILD(Transition, LowLowToLow)
LIMIT_CHILD(Transition, LowToLowLow)
LIMIT_CHILD(Transition, HighHighToHigh)
LIMIT_CHILD(Transition, HighToHighHigh)
#undef LIMIT_CHILD

// ---------------------------------------------------------------- ExclusiveLimitAlarm

ObjectPointer<ExclusiveLimitStateMachine> ExclusiveLimitAlarm::getLimitState() {
    void* machine = nullptr;
    QxSExclusiveLimitAlarmGetLimitState(getCoreHandle(), &machine);
    return NodeTwins::adopt<ExclusiveLimitStateMachine>(machine);
}

// Reuses the getter above through a const_cast; the caller still receives a pointer to const.
ObjectPointer<const ExclusiveLimitStateMachine> ExclusiveLimitAlarm::getLimitState() const {
    return const_cast<ExclusiveLimitAlarm*>(this)->getLimitState();
}

// No setpoint is passed, so the offset is 0 and the limits are compared as absolute values.
void ExclusiveLimitAlarm::onVariableChanged(Variable* variable, const IDataValue* dataValue) {
    evaluateInput(*this, dataValue, nullptr,
                  [&](const IDataValue& input, double s) { evaluateExclusive(*this, variable, input, s); });
}

// Adds a state machine of the branch's own to the limits LimitAlarm has copied, so that later
// transitions of the trunk do not alter what the branch shows.
tagEnumStatusCode ExclusiveLimitAlarm::createBranch(Condition* branch) {
    tagEnumStatusCode status = LimitAlarm::createBranch(branch);
    if (bad(status)) return discard(branch, status);
    ObjectPointer<ExclusiveLimitStateMachine> own = getLimitState();
    // An alarm without a LimitState still gives a valid branch, just without a machine.
    if (own.get() == nullptr) return status;
    // A fresh machine is made instead of using attachCopy, which would copy the whole tree below
    // the trunk's machine, its states and transitions included.
    ObjectPointer<ExclusiveLimitStateMachine> copy = ExclusiveLimitStateMachine::create();
    if (copy.get() == nullptr) return discard(branch, code(OpcUa_BadOutOfMemory));
    status = own->copyAttributeValues(copy.get());
    // Unlike a failed attachCopy, a failure here fails the whole branch.
    if (bad(status)) return discard(branch, status);
    (void)branch->addReference(&hasComponent(), copy.get());
    // The branch's machine shows the state; the states and transitions stay the trunk's.
    attachCopy(*copy, own->getCurrentStateVar(), hasComponent());
    // LastTransition may be absent, in which case attachCopy does nothing.
    attachCopy(*copy, own->getLastTransitionVar(), hasComponent());
    return status;
}

// ---------------------------------------------------------------- ExclusiveDeviationAlarm

void ExclusiveDeviationAlarm::onVariableChanged(Variable* variable, const IDataValue* dataValue) {
    // Fetched at every change, so a setpoint exchanged or written since the last input takes
    // effect with the next one. A change of the setpoint alone does not start an evaluation
    // through this method.
    const ObjectPointer<Variable> setpoint = getSetpointVar();
    evaluateInput(*this, dataValue, &setpoint,
                  [&](const IDataValue& input, double s) { evaluateExclusive(*this, variable, input, s); });
}

// By the time the setpoint is copied, the parents have added the limits and the state machine.
tagEnumStatusCode ExclusiveDeviationAlarm::createBranch(Condition* branch) {
    const tagEnumStatusCode status = ExclusiveLimitAlarm::createBranch(branch);
    if (bad(status)) return discard(branch, status);
    // The limits are relative to the setpoint, so the branch needs its value as well for them to
    // be readable.
    attachCopy(*branch, getSetpointVar(), hasProperty());
    return status;
}

// Only exchanges the setpoint; the alarm state is not evaluated again until the next input value.
tagEnumStatusCode ExclusiveDeviationAlarm::setSetpointVar(Variable* setpoint) {
    return setSetpoint(QxSExclusiveDeviationAlarmSetSetpointVar, getCoreHandle(), setpoint);
}

ObjectPointer<Variable> ExclusiveDeviationAlarm::getSetpointVar() {
    return setpointOf(QxSExclusiveDeviationAlarmGetSetpointVar, getCoreHandle());
}

ObjectPointer<const Variable> ExclusiveDeviationAlarm::getSetpointVar() const {
    return const_cast<ExclusiveDeviationAlarm*>(this)->getSetpointVar();
}

// ---------------------------------------------------------------- NonExclusiveLimitAlarm

void NonExclusiveLimitAlarm::onVariableChanged(Variable* variable, const IDataValue* dataValue) {
    // Offset 0 again: this class compares with absolute limits, and the deviation class overrides
    // the method to supply its setpoint.
    evaluateInput(*this, dataValue, nullptr,
                  [&](const IDataValue& input, double s) { evaluateNonExclusive(*this, variable, input, s); });
}

tagEnumStatusCode NonExclusiveLimitAlarm::createBranch(Condition* branch) {
    const tagEnumStatusCode status = LimitAlarm::createBranch(branch);
    if (bad(status)) return discard(branch, status);
    // These variables hold the state themselves, so copying them is enough and no separate machine
    // is needed as in the exclusive alarm.
    const ObjectPointer<BaseNode> states[] = {getHighHighStateVar(), getHighStateVar(), getLowStateVar(),
                                              getLowLowStateVar()};
    for (const ObjectPointer<BaseNode>& state : states) attachCopy(*branch, state, hasComponent());
    return status;
}

// ---------------------------------------------------------------- NonExclusiveDeviationAlarm

void NonExclusiveDeviationAlarm::onVariableChanged(Variable* variable, const IDataValue* dataValue) {
    // As in the exclusive deviation alarm, an empty pointer here makes evaluateInput stop after
    // Quality. With a setpoint of 50, HighLimit 10 and HighHighLimit 20, an input of 72 sets both
    // High and HighHigh.
    const ObjectPointer<Variable> setpoint = getSetpointVar();
    evaluateInput(*this, dataValue, &setpoint,
                  [&](const IDataValue& input, double s) { evaluateNonExclusive(*this, variable, input, s); });
}

tagEnumStatusCode NonExclusiveDeviationAlarm::createBranch(Condition* branch) {
    const tagEnumStatusCode status = NonExclusiveLimitAlarm::createBranch(branch);
    if (bad(status)) return discard(branch, status);
    // The setpoint is a property of the alarm, unlike the state variables the parent attaches as
    // components.
    attachCopy(*branch, getSetpointVar(), hasProperty());
    return status;
}

tagEnumStatusCode NonExclusiveDeviationAlarm::setSetpointVar(Variable* setpoint) {
    return setSetpoint(QxSNonExclusiveDeviationAlarmSetSetpointVar, getCoreHandle(), setpoint);
}

// The twin can be empty; onVariableChanged and attachCopy both allow for that.
ObjectPointer<Variable> NonExclusiveDeviationAlarm::getSetpointVar() {
    return setpointOf(QxSNonExclusiveDeviationAlarmGetSetpointVar, getCoreHandle());
}

ObjectPointer<const Variable> NonExclusiveDeviationAlarm::getSetpointVar() const {
    return const_cast<NonExclusiveDeviationAlarm*>(this)->getSetpointVar();
}

// ---------------------------------------------------------------- OffNormalAlarm

void OffNormalAlarm::onVariableChanged(Variable* variable, const IDataValue* dataValue) {
    // The offset has no meaning for a comparison with a normal value, so the lambda leaves it
    // unnamed; passing no setpoint keeps evaluateInput from stopping early.
    evaluateInput(*this, dataValue, nullptr,
                  [&](const IDataValue& input, double) { evaluateOffNormal(*this, variable, input); });
}

tagEnumStatusCode OffNormalAlarm::createBranch(Condition* branch) {
    const tagEnumStatusCode status = DiscreteAlarm::createBranch(branch);
    if (bad(status)) return discard(branch, status);
    // Copies the NormalState variable, which holds the NodeId of the node with the normal value,
    // not that value itself.
    attachCopy(*branch, getNormalStateVar(), hasProperty());
    return status;
}

}  // namespace Server
}  // namespace Velquin
