/* The shelving state of an alarm and its three methods. The state changes,
 * the unshelve timer (on the global scheduler) and the checks against the
 * alarm's MaxTimeShelved are the core's; these classes reach them and decide
 * how a method call is checked, answered and audited. */
#ifndef VELQUIN_SERVER_SHELVING_H_
#define VELQUIN_SERVER_SHELVING_H_

#include "method.h"
#include "statemachine.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class AlarmCondition;
class State;
class Transition;
class Variable;
class ShelvedStateMachineTimedShelve;
class ShelvedStateMachineOneShotShelve;
class ShelvedStateMachineUnshelve;

class OSTRIK_EXPORT ShelvedStateMachine : public FiniteStateMachine {
public:
    // A new core machine; init (null: ShelvedStateMachineType) gives it its children.
    ShelvedStateMachine();
    // The twin of the core machine handle.
    explicit ShelvedStateMachine(void* handle);
    // The handle alone: a subclass makes and registers its core object.
    explicit ShelvedStateMachine(bool);
    ~ShelvedStateMachine() override;
    static ObjectPointer<ShelvedStateMachine> create();

    /* Writes UnshelveTime (milliseconds); the machine does not keep it up to
     * date itself. BadInvalidState without the property. */
    virtual tagEnumStatusCode setUnshelveTime(double unshelveTime);

    /* The core's shelving, each answering its status: BadInvalidState while
     * the alarm is disabled or a state is missing, BadConditionAlreadyShelved
     * or BadConditionNotShelved when already there, BadShelvingTimeOutOfRange
     * beyond the alarm's MaxTimeShelved. A timed shelving ends by itself on
     * the global scheduler; each change reports the alarm. */
    tagEnumStatusCode shelve();
    tagEnumStatusCode timeShelve(double shelvingTime);
    tagEnumStatusCode unshelve();

    // The alarm whose ShelvingState this is, or null.
    ObjectPointer<AlarmCondition> getAlarmCondition();
    ObjectPointer<const AlarmCondition> getAlarmCondition() const;

    // The children by browse name, or null.
    ObjectPointer<State> getUnshelved();
    ObjectPointer<const State> getUnshelved() const;
    ObjectPointer<State> getTimedShelved();
    ObjectPointer<const State> getTimedShelved() const;
    ObjectPointer<State> getOneShotShelved();
    ObjectPointer<const State> getOneShotShelved() const;
    ObjectPointer<Transition> getUnshelvedToTimedShelved();
    ObjectPointer<const Transition> getUnshelvedToTimedShelved() const;
    ObjectPointer<Transition> getTimedShelvedToUnshelved();
    ObjectPointer<const Transition> getTimedShelvedToUnshelved() const;
    ObjectPointer<Transition> getUnshelvedToOneShotShelved();
    ObjectPointer<const Transition> getUnshelvedToOneShotShelved() const;
    ObjectPointer<Transition> getOneShotShelvedToUnshelved();
    ObjectPointer<const Transition> getOneShotShelvedToUnshelved() const;
    ObjectPointer<Transition> getOneShotShelvedToTimedShelved();
    ObjectPointer<const Transition> getOneShotShelvedToTimedShelved() const;
    ObjectPointer<Transition> getTimedShelvedToOneShotShelved();
    ObjectPointer<const Transition> getTimedShelvedToOneShotShelved() const;
    ObjectPointer<ShelvedStateMachineTimedShelve> getTimedShelve();
    ObjectPointer<const ShelvedStateMachineTimedShelve> getTimedShelve() const;
    ObjectPointer<ShelvedStateMachineOneShotShelve> getOneShotShelve();
    ObjectPointer<const ShelvedStateMachineOneShotShelve> getOneShotShelve() const;
    ObjectPointer<ShelvedStateMachineUnshelve> getUnshelve();
    ObjectPointer<const ShelvedStateMachineUnshelve> getUnshelve() const;
    ObjectPointer<Variable> getUnshelveTimeVar();
    ObjectPointer<const Variable> getUnshelveTimeVar() const;
    // 0 when unreadable.
    double getUnshelveTime() const;
};

/* The three calls on a ShelvedStateMachine named by the ObjectId (exactly
 * that class, else BadInvalidArgument): TimedShelve takes ShelvingTime
 * (Double, milliseconds; another type: BadTypeMismatch), the others take no
 * argument (another count: BadInvalidArgument). The machine's answer is the
 * call's status; the request is completed, Good returned, and an
 * AuditConditionShelvingEvent raised while audit is on. */
class OSTRIK_EXPORT ShelvedStateMachineTimedShelve : public Method {
public:
    ShelvedStateMachineTimedShelve();
    explicit ShelvedStateMachineTimedShelve(void* handle);
    explicit ShelvedStateMachineTimedShelve(bool);
    ~ShelvedStateMachineTimedShelve() override;
    static ObjectPointer<ShelvedStateMachineTimedShelve> create();

    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) override;
};

class OSTRIK_EXPORT ShelvedStateMachineOneShotShelve : public Method {
public:
    ShelvedStateMachineOneShotShelve();
    explicit ShelvedStateMachineOneShotShelve(void* handle);
    explicit ShelvedStateMachineOneShotShelve(bool);
    ~ShelvedStateMachineOneShotShelve() override;
    static ObjectPointer<ShelvedStateMachineOneShotShelve> create();

    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) override;
};

class OSTRIK_EXPORT ShelvedStateMachineUnshelve : public Method {
public:
    ShelvedStateMachineUnshelve();
    explicit ShelvedStateMachineUnshelve(void* handle);
    explicit ShelvedStateMachineUnshelve(bool);
    ~ShelvedStateMachineUnshelve() override;
    static ObjectPointer<ShelvedStateMachineUnshelve> create();

    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) override;
};

}  // namespace Server
}  // namespace Velquin

#endif
