/* The shelving state machine of an alarm (class code 54, default type
 * ShelvedStateMachineType i=2929): the alarm's ShelvingState, a finite
 * state machine with the states Unshelved (1), OneShotShelved (2) and
 * TimedShelved (3) and the six transitions between them (1 to 6). Its
 * alarm is its component parent when that is an alarm condition.
 *
 * The three shelving requests check the alarm (it must be enabled), the
 * current state (not the requested one already) and, for a timed shelve,
 * the time: a number of milliseconds above 0, below 2^31 (the range the
 * scheduler's ticks can express) and not above the alarm's usable
 * MaxTimeShelved (a Good Double or Duration of at least 1). Then they arm
 * or remove the unshelve timer on the global scheduler, change state, keep
 * the alarm's SuppressedOrShelved in step and report the alarm from its
 * source node, its Time and ReceiveTime the time of the change. A one-shot shelve always drops an older timer and arms one
 * for the usable maximum when there is one. When the timer falls due the
 * machine unshelves the alarm on the scheduler's thread, unless the alarm
 * was disabled by then (it then stays shelved with no timer).
 *
 * Locking: each request holds the lifetime lock (s_LifeTimeSemaphore) from
 * its checks to its change of state and the alarm's new Time and
 * ReceiveTime (an event item reads a report's fields under that lock, so
 * it sees the change whole), and calls the scheduler's addAction and
 * removeAction under it; the scheduler runs its passes under the same lock,
 * so an expiry and a request never interleave and no second lock order
 * arises. The alarm is reported after the lifetime lock was let go (the
 * event items evaluate their clients' where clauses then), unless the
 * caller holds it. An expiry runs under the pass's lock: it changes state
 * there and hands the report to the server's work item processor (on this
 * thread only when there is no processor at all; a full queue drops the
 * report with an Error record). The destructor and clear() take the action
 * out of the scheduler, so it never outlives the machine. Lock order:
 * s_LifeTimeSemaphore (also the scheduler's lock), then the type-dependency
 * lock inside look-ups, then the work item processor's queue lock. */
#ifndef QXSERVERSHELVEDSTATEMACHINE_H_
#define QXSERVERSHELVEDSTATEMACHINE_H_

#include "core/server/qxserverconditionmethods.h"
#include "core/server/qxserverfinitestatemachine.h"
#include "nalto_timerthread.h"

class QxServerAlarmCondition;

class OSTRIK_EXPORT QxServerShelvedStateMachine : public QxServerFiniteStateMachine {
public:
    // The timer: unshelves its machine once, on the scheduler's thread.
    class OSTRIK_EXPORT UnshelveAction : public NaltoUtil::ScheduledAction {
    public:
        UnshelveAction();
        void execute() override;
        // Not counted: the machine takes the action out before it goes.
        QxServerShelvedStateMachine* m_machine;
    };

    QxServerShelvedStateMachine();
    explicit QxServerShelvedStateMachine(void* twin);
    // Takes the unshelve action out of the scheduler.
    ~QxServerShelvedStateMachine() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerShelvedStateMachine; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerShelvedStateMachine || QxServerFiniteStateMachine::isOfType(type);
    }
    // ShelvedStateMachineType (2929) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* Numbers the states 1 to 3 and the transitions 1 to 6, links each
     * transition to its states by FromState and ToState (once), and enters
     * Unshelved (CurrentState only; nothing reported). A missing member is
     * logged and nothing is done (Good). */
    tagEnumStatusCode initDefault() override;
    // Takes the unshelve action out of the scheduler, then clears the node.
    void clear() override;
    // Active again, in Unshelved.
    tagEnumStatusCode activate_API() override;
    /* The finite change, then the alarm's SuppressedOrShelved (shelved
     * unless the target is Unshelved). BadInvalidState without an alarm. */
    tagEnumStatusCode changeState_API(QxServerState* target) override;

    virtual KwCmnPointer<QxServerState> getUnshelved() const;
    virtual QxServerState* getUnshelved_API() const;
    virtual KwCmnPointer<QxServerState> getTimedShelved() const;
    virtual QxServerState* getTimedShelved_API() const;
    virtual KwCmnPointer<QxServerState> getOneShotShelved() const;
    virtual QxServerState* getOneShotShelved_API() const;
    virtual KwCmnPointer<QxServerTransition> getUnshelvedToTimedShelved() const;
    virtual QxServerTransition* getUnshelvedToTimedShelved_API() const;
    virtual KwCmnPointer<QxServerTransition> getTimedShelvedToUnshelved() const;
    virtual QxServerTransition* getTimedShelvedToUnshelved_API() const;
    virtual KwCmnPointer<QxServerTransition> getUnshelvedToOneShotShelved() const;
    virtual QxServerTransition* getUnshelvedToOneShotShelved_API() const;
    virtual KwCmnPointer<QxServerTransition> getOneShotShelvedToUnshelved() const;
    virtual QxServerTransition* getOneShotShelvedToUnshelved_API() const;
    virtual KwCmnPointer<QxServerTransition> getOneShotShelvedToTimedShelved() const;
    virtual QxServerTransition* getOneShotShelvedToTimedShelved_API() const;
    virtual KwCmnPointer<QxServerTransition> getTimedShelvedToOneShotShelved() const;
    virtual QxServerTransition* getTimedShelvedToOneShotShelved_API() const;
    virtual KwCmnPointer<QxServerMethod> getTimedShelve() const;
    virtual QxServerMethod* getTimedShelve_API() const;
    virtual KwCmnPointer<QxServerMethod> getOneShotShelve() const;
    virtual QxServerMethod* getOneShotShelve_API() const;
    virtual KwCmnPointer<QxServerMethod> getUnshelve() const;
    virtual QxServerMethod* getUnshelve_API() const;

    // Offered for reading and writing; no operation here counts it down.
    QX_SERVER_MEMBER_VARIABLE(UnshelveTime, QxServerVariable)
    tagEnumStatusCode getUnshelveTime_API(double* out) const;
    tagEnumStatusCode setUnshelveTime_API(double value);

    KwCmnPointer<QxServerAlarmCondition> getAlarmCondition();
    QxServerAlarmCondition* getAlarmCondition_API();

    /* Shelves for shelvingTime milliseconds: from Unshelved (transition 2)
     * or OneShotShelved (4). BadInvalidState for a disabled alarm,
     * BadConditionAlreadyShelved in TimedShelved (the running timer kept),
     * BadShelvingTimeOutOfRange for a time that is NaN, not above 0, not
     * below 2^31 or above the usable maximum (nothing changed, nothing
     * reported). */
    tagEnumStatusCode timeShelve(double shelvingTime);
    virtual tagEnumStatusCode timeShelve_API(double shelvingTime);
    /* One-shot shelve: from Unshelved (1) or TimedShelved (6); the old timer
     * goes, and one for the usable maximum is armed when there is one.
     * BadConditionAlreadyShelved in OneShotShelved. */
    tagEnumStatusCode shelve();
    virtual tagEnumStatusCode shelve_API();
    /* Unshelve: from OneShotShelved (3) or TimedShelved (5), the timer
     * removed. BadConditionNotShelved in Unshelved. */
    tagEnumStatusCode unshelve();
    virtual tagEnumStatusCode unshelve_API();

    // Whether the alarm exists and its EnabledState's Id reads true.
    bool isAlarmEnabled();
    /* Sets isCurrent when CurrentState's Id names the state (never clears
     * it). BadInvalidState without CurrentState; a failed read is answered. */
    tagEnumStatusCode checkCurrentState(KwCmnPointer<QxServerState> state, bool& isCurrent);
    /* Reports the alarm from its source node; Bad without an alarm. Call it
     * without the lifetime lock: the event items evaluate where clauses. */
    tagEnumStatusCode reportShelvingState();

    // The longest timer the scheduler's 32-bit ticks can express, in milliseconds.
    static constexpr double cLongestTimer = 2147483647.0;

protected:
    // The action re-armed for that many milliseconds (the old one removed first); under the lifetime lock.
    tagEnumStatusCode armTimer(double milliseconds);

private:
    enum class Request { TimedShelve, OneShotShelve, Unshelve };
    /* One request under the lifetime lock; report is set to the alarm, its
     * Time and ReceiveTime stamped under the same hold, when the request is
     * to be reported once the lock is let go. */
    tagEnumStatusCode request(Request what, double shelvingTime, KwCmnPointer<QxServerAlarmCondition>& report);
    // The alarm's usable MaxTimeShelved, or false.
    bool usableMaximum(double& maximum);
    void disarmTimer();
    // The expiry, on the scheduler's thread under the pass's lock.
    void expire();

    UnshelveAction m_unshelveAction;
};

#endif
