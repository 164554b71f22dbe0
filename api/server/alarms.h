/* The library's alarm kinds on AlarmCondition:
 *  - LimitAlarm holds up to four limits (HighHigh, High, Low, LowLow);
 *  - ExclusiveLimitAlarm is in at most one limit state, kept in its
 *    ExclusiveLimitStateMachine ("LimitState"); its level and
 *    rate-of-change kinds compare the input itself, its deviation kind the
 *    input against each limit plus the value of a setpoint variable;
 *  - NonExclusiveLimitAlarm keeps one two-state variable per limit, so that
 *    several hold at once (HighHigh with High; with overlapping limits even
 *    a high and a low state); the same three kinds;
 *  - DiscreteAlarm leaves its evaluation to the application; OffNormalAlarm
 *    (and TripAlarm) are active while the input differs from the value of
 *    the variable that NormalState names.
 *
 * The evaluation is onVariableChanged: the core calls it on the thread that
 * wrote a variable with a HasCondition reference to the alarm, after it let
 * go of its locks. It writes Quality first, then reads the input as a
 * scalar Double (only by identity or an implicit cast: Boolean, the
 * integers, Float and a String that reads as a number; anything else, an
 * array or a NaN changes nothing beyond Quality and selects no state), and
 * on a change of the limit or normal state moves the states, ActiveState,
 * InputNode, Time and ReceiveTime and calls onActivate or onDeactivate.
 * A limit that is absent or unreadable is never crossed, for the deviation
 * kinds as for the others. The evaluation takes no lock of its own; two
 * evaluations of one alarm on different threads are not serialised. */
#ifndef VELQUIN_SERVER_ALARMS_H_
#define VELQUIN_SERVER_ALARMS_H_

#include "condition.h"
#include "statemachine.h"
#include "statevariable.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class IDataValue;

namespace Server {

class Variable;

class OSTRIK_EXPORT LimitAlarm : public AlarmCondition {
public:
    // A new core alarm; init (null: LimitAlarmType) gives it its type and components.
    LimitAlarm();
    // The twin of the core alarm handle.
    explicit LimitAlarm(void* handle);
    // The handle alone: a subclass makes and registers its core object.
    explicit LimitAlarm(bool);
    ~LimitAlarm() override;
    static ObjectPointer<LimitAlarm> create();

    // AlarmCondition's branch plus copies of the limits present (a failed copy is skipped).
    tagEnumStatusCode createBranch(Condition* branch) override;
    // Write a Double into the limit; BadInvalidState without it.
    virtual tagEnumStatusCode setHighHighLimit(double highHighLimit);
    virtual tagEnumStatusCode setHighLimit(double highLimit);
    virtual tagEnumStatusCode setLowLowLimit(double lowLowLimit);
    virtual tagEnumStatusCode setLowLimit(double lowLimit);

    ObjectPointer<Variable> getHighHighLimitVar();
    ObjectPointer<const Variable> getHighHighLimitVar() const;
    ObjectPointer<Variable> getHighLimitVar();
    ObjectPointer<const Variable> getHighLimitVar() const;
    ObjectPointer<Variable> getLowLimitVar();
    ObjectPointer<const Variable> getLowLimitVar() const;
    ObjectPointer<Variable> getLowLowLimitVar();
    ObjectPointer<const Variable> getLowLowLimitVar() const;
    // The limit; 0 when it cannot be read.
    double getHighHighLimit() const;
    double getHighLimit() const;
    double getLowLimit() const;
    double getLowLowLimit() const;
    /* Good with the limit when the property holds a scalar Double; else
     * BadInvalidState and limit unchanged. */
    tagEnumStatusCode getHighHighLimit(double& limit) const;
    tagEnumStatusCode getHighLimit(double& limit) const;
    tagEnumStatusCode getLowLimit(double& limit) const;
    tagEnumStatusCode getLowLowLimit(double& limit) const;
};

class OSTRIK_EXPORT ExclusiveLimitStateMachine : public FiniteStateMachine {
public:
    // A new core machine; init (null: ExclusiveLimitStateMachineType) gives it its children.
    ExclusiveLimitStateMachine();
    explicit ExclusiveLimitStateMachine(void* handle);
    explicit ExclusiveLimitStateMachine(bool);
    ~ExclusiveLimitStateMachine() override;
    static ObjectPointer<ExclusiveLimitStateMachine> create();

    // The states and transitions by browse name, or null.
    ObjectPointer<State> getHighHigh();
    ObjectPointer<const State> getHighHigh() const;
    ObjectPointer<State> getHigh();
    ObjectPointer<const State> getHigh() const;
    ObjectPointer<State> getLow();
    ObjectPointer<const State> getLow() const;
    ObjectPointer<State> getLowLow();
    ObjectPointer<const State> getLowLow() const;
    ObjectPointer<Transition> getLowLowToLow();
    ObjectPointer<const Transition> getLowLowToLow() const;
    ObjectPointer<Transition> getLowToLowLow();
    ObjectPointer<const Transition> getLowToLowLow() const;
    ObjectPointer<Transition> getHighHighToHigh();
    ObjectPointer<const Transition> getHighHighToHigh() const;
    ObjectPointer<Transition> getHighToHighHigh();
    ObjectPointer<const Transition> getHighToHighHigh() const;
};

class OSTRIK_EXPORT ExclusiveLimitAlarm : public LimitAlarm {
public:
    // A new core alarm; init (null: ExclusiveLimitAlarmType) gives it its type and components.
    ExclusiveLimitAlarm();
    explicit ExclusiveLimitAlarm(void* handle);
    explicit ExclusiveLimitAlarm(bool);
    ~ExclusiveLimitAlarm() override;
    static ObjectPointer<ExclusiveLimitAlarm> create();

    /* LimitAlarm's branch plus a new limit state machine with the
     * attributes of this one's and copies of its CurrentState and
     * LastTransition (states and transitions are not copied). */
    tagEnumStatusCode createBranch(Condition* branch) override;
    /* Selects the limit state, the low side first and the outer limit
     * before the inner one (x <= LowLow, x <= Low, x >= HighHigh,
     * x >= High); a state takes part only when the machine has it and its
     * limit reads. On a change: the machine moves (from one limit state to
     * its neighbour LastTransition names the transition; into or out of no
     * state it is reset), ActiveState, InputNode, Time and ReceiveTime are
     * written and onActivate (a state) or onDeactivate (none) is called. */
    void onVariableChanged(Variable* variable, const IDataValue* dataValue) override;

    // The limit state machine, or null.
    ObjectPointer<ExclusiveLimitStateMachine> getLimitState();
    ObjectPointer<const ExclusiveLimitStateMachine> getLimitState() const;
};

class OSTRIK_EXPORT ExclusiveLevelAlarm : public ExclusiveLimitAlarm {
public:
    ExclusiveLevelAlarm();
    explicit ExclusiveLevelAlarm(void* handle);
    explicit ExclusiveLevelAlarm(bool);
    ~ExclusiveLevelAlarm() override;
    static ObjectPointer<ExclusiveLevelAlarm> create();
};

// The input is the rate itself, supplied by the application.
class OSTRIK_EXPORT ExclusiveRateOfChangeAlarm : public ExclusiveLimitAlarm {
public:
    ExclusiveRateOfChangeAlarm();
    explicit ExclusiveRateOfChangeAlarm(void* handle);
    explicit ExclusiveRateOfChangeAlarm(bool);
    ~ExclusiveRateOfChangeAlarm() override;
    static ObjectPointer<ExclusiveRateOfChangeAlarm> create();
};

class OSTRIK_EXPORT ExclusiveDeviationAlarm : public ExclusiveLimitAlarm {
public:
    ExclusiveDeviationAlarm();
    explicit ExclusiveDeviationAlarm(void* handle);
    explicit ExclusiveDeviationAlarm(bool);
    ~ExclusiveDeviationAlarm() override;
    static ObjectPointer<ExclusiveDeviationAlarm> create();

    // ExclusiveLimitAlarm's branch plus a copy of the setpoint variable, when set.
    tagEnumStatusCode createBranch(Condition* branch) override;
    /* As ExclusiveLimitAlarm's, each limit added to the setpoint s read from
     * the setpoint variable's value by the same rule; without a setpoint
     * variable, or with one that does not read, only Quality is written. */
    void onVariableChanged(Variable* variable, const IDataValue* dataValue) override;

    /* The core alarm keeps a counted reference to the variable; the same
     * variable again changes nothing; null: BadInvalidArgument, the one held
     * kept. */
    tagEnumStatusCode setSetpointVar(Variable* setpoint);
    // The variable held, or null.
    ObjectPointer<Variable> getSetpointVar();
    ObjectPointer<const Variable> getSetpointVar() const;
};

class OSTRIK_EXPORT NonExclusiveLimitAlarm : public LimitAlarm {
public:
    // A new core alarm; init (null: NonExclusiveLimitAlarmType) gives it its type and components.
    NonExclusiveLimitAlarm();
    explicit NonExclusiveLimitAlarm(void* handle);
    explicit NonExclusiveLimitAlarm(bool);
    ~NonExclusiveLimitAlarm() override;
    static ObjectPointer<NonExclusiveLimitAlarm> create();

    // LimitAlarm's branch plus copies of the four state variables present.
    tagEnumStatusCode createBranch(Condition* branch) override;
    /* Each state present whose limit reads is true when crossed
     * (x <= LowLow, x <= Low, x >= High, x >= HighHigh); the others take no
     * part and are never written. When a flag changed: each changed state,
     * ActiveState (true when any state is), InputNode, Time and ReceiveTime
     * are written and onActivate or onDeactivate is called. */
    void onVariableChanged(Variable* variable, const IDataValue* dataValue) override;
    // The displayed texts; the Boolean Ids change through the twin. BadInvalidState without the state.
    virtual tagEnumStatusCode setHighHighState(const ILocalizedText* highHighState);
    virtual tagEnumStatusCode setHighHighState(const ILocalizedText& highHighState);
    virtual tagEnumStatusCode setHighState(const ILocalizedText* highState);
    virtual tagEnumStatusCode setHighState(const ILocalizedText& highState);
    virtual tagEnumStatusCode setLowState(const ILocalizedText* lowState);
    virtual tagEnumStatusCode setLowState(const ILocalizedText& lowState);
    virtual tagEnumStatusCode setLowLowState(const ILocalizedText* lowLowState);
    virtual tagEnumStatusCode setLowLowState(const ILocalizedText& lowLowState);

    ObjectPointer<TwoStateVariable> getHighHighStateVar();
    ObjectPointer<const TwoStateVariable> getHighHighStateVar() const;
    ObjectPointer<TwoStateVariable> getHighStateVar();
    ObjectPointer<const TwoStateVariable> getHighStateVar() const;
    ObjectPointer<TwoStateVariable> getLowStateVar();
    ObjectPointer<const TwoStateVariable> getLowStateVar() const;
    ObjectPointer<TwoStateVariable> getLowLowStateVar();
    ObjectPointer<const TwoStateVariable> getLowLowStateVar() const;
    // The displayed texts; empty when unreadable.
    LocalizedText getHighHighState() const;
    LocalizedText getHighState() const;
    LocalizedText getLowState() const;
    LocalizedText getLowLowState() const;
};

class OSTRIK_EXPORT NonExclusiveLevelAlarm : public NonExclusiveLimitAlarm {
public:
    NonExclusiveLevelAlarm();
    explicit NonExclusiveLevelAlarm(void* handle);
    explicit NonExclusiveLevelAlarm(bool);
    ~NonExclusiveLevelAlarm() override;
    static ObjectPointer<NonExclusiveLevelAlarm> create();
};

// The input is the rate itself, supplied by the application.
class OSTRIK_EXPORT NonExclusiveRateOfChangeAlarm : public NonExclusiveLimitAlarm {
public:
    NonExclusiveRateOfChangeAlarm();
    explicit NonExclusiveRateOfChangeAlarm(void* handle);
    explicit NonExclusiveRateOfChangeAlarm(bool);
    ~NonExclusiveRateOfChangeAlarm() override;
    static ObjectPointer<NonExclusiveRateOfChangeAlarm> create();
};

class OSTRIK_EXPORT NonExclusiveDeviationAlarm : public NonExclusiveLimitAlarm {
public:
    NonExclusiveDeviationAlarm();
    explicit NonExclusiveDeviationAlarm(void* handle);
    explicit NonExclusiveDeviationAlarm(bool);
    ~NonExclusiveDeviationAlarm() override;
    static ObjectPointer<NonExclusiveDeviationAlarm> create();

    // NonExclusiveLimitAlarm's branch plus a copy of the setpoint variable, when set.
    tagEnumStatusCode createBranch(Condition* branch) override;
    // As NonExclusiveLimitAlarm's, each limit added to the setpoint (see ExclusiveDeviationAlarm).
    void onVariableChanged(Variable* variable, const IDataValue* dataValue) override;

    // As ExclusiveDeviationAlarm's.
    tagEnumStatusCode setSetpointVar(Variable* setpoint);
    ObjectPointer<Variable> getSetpointVar();
    ObjectPointer<const Variable> getSetpointVar() const;
};

// The application decides the active state and runs the activation itself.
class OSTRIK_EXPORT DiscreteAlarm : public AlarmCondition {
public:
    // A new core alarm; init (null: DiscreteAlarmType) gives it its type and components.
    DiscreteAlarm();
    explicit DiscreteAlarm(void* handle);
    explicit DiscreteAlarm(bool);
    ~DiscreteAlarm() override;
    static ObjectPointer<DiscreteAlarm> create();
};

class OSTRIK_EXPORT OffNormalAlarm : public DiscreteAlarm {
public:
    // A new core alarm; init (null: OffNormalAlarmType) gives it its type and components.
    OffNormalAlarm();
    explicit OffNormalAlarm(void* handle);
    explicit OffNormalAlarm(bool);
    ~OffNormalAlarm() override;
    static ObjectPointer<OffNormalAlarm> create();

    // DiscreteAlarm's branch plus a copy of NormalState, when present (a failed copy is skipped).
    tagEnumStatusCode createBranch(Condition* branch) override;
    /* Active while the input's value differs from the value of the variable
     * NormalState names (equal: same data type, array kind and content, so
     * an Int32 5 differs from a Double 5.0). Without ActiveState, with a
     * null NormalState or a normal variable that cannot be read only
     * Quality is written. On a change: ActiveState, InputNode, Time and
     * ReceiveTime, then onActivate or onDeactivate. */
    void onVariableChanged(Variable* variable, const IDataValue* dataValue) override;
    // The NodeId of the variable holding the normal value; BadInvalidState without NormalState.
    virtual tagEnumStatusCode setNormalState(const INodeId* normalState);
    virtual tagEnumStatusCode setNormalState(const INodeId& normalState);

    ObjectPointer<Variable> getNormalStateVar();
    ObjectPointer<const Variable> getNormalStateVar() const;
    // Null when unreadable.
    NodeId getNormalState() const;
};

class OSTRIK_EXPORT TripAlarm : public OffNormalAlarm {
public:
    // A new core alarm; init (null: TripAlarmType) gives it its type and components.
    TripAlarm();
    explicit TripAlarm(void* handle);
    explicit TripAlarm(bool);
    ~TripAlarm() override;
    static ObjectPointer<TripAlarm> create();
};

}  // namespace Server
}  // namespace Velquin

#endif
