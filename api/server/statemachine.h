/* State machines as Object nodes of the address space:
 *  - StateMachine: a CurrentState (a StateVariable) and a LastTransition (a
 *    TransitionVariable), whose values are the displayed texts;
 *  - FiniteStateMachine: one whose states and transitions are State and
 *    Transition nodes, a transition linked to the state it leaves by a
 *    FromState reference and to the one it enters by ToState; changeState
 *    moves it;
 *  - State and Transition, with their StateNumber and TransitionNumber.
 * The limit and shelving state machines of alarms derive from
 * FiniteStateMachine.
 *
 * Each follows the handle pattern of BaseNode (basenode.h) and the component
 * conventions of the state variables (statevariable.h): get<C>Var() the
 * component's twin or null, get<C>() its value or the empty value, set<C>()
 * writes the value with the source time stamp now, BadInvalidState without
 * the component; the reference form of a setter calls its pointer form
 * through the virtual table.
 *
 * A state machine is active unless deactivate marked the values of its two
 * components with BadStateNotActive; independently a finite one is in one
 * state or in none (CurrentState's Id null). */
#ifndef VELQUIN_SERVER_STATEMACHINE_H_
#define VELQUIN_SERVER_STATEMACHINE_H_

#include "nodeclasses.h"
#include "statevariable.h"
#include "../values/localizedtext.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class State;

class OSTRIK_EXPORT StateMachine : public Object {
public:
    StateMachine();
    explicit StateMachine(void* handle);
    explicit StateMachine(bool);
    ~StateMachine() override;
    static ObjectPointer<StateMachine> create();

    /* The values of LastTransition and CurrentState get the status
     * BadStateNotActive, then both are reset (LastTransition first); the
     * resets' status. Either component missing: BadInvalidState. */
    virtual tagEnumStatusCode deactivate();
    /* Both values get the status Good again, values kept. Either component
     * missing: BadInvalidState. */
    virtual tagEnumStatusCode activate();
    // Neither value marked BadStateNotActive; false when a component is missing.
    bool isActive() const;

    ObjectPointer<StateVariable> getCurrentStateVar();
    ObjectPointer<const StateVariable> getCurrentStateVar() const;
    ObjectPointer<TransitionVariable> getLastTransitionVar();
    ObjectPointer<const TransitionVariable> getLastTransitionVar() const;
    LocalizedText getCurrentState() const;
    LocalizedText getLastTransition() const;
    // The displayed texts only: Id, Number and Name stay.
    virtual tagEnumStatusCode setCurrentState(const ILocalizedText* currentState);
    virtual tagEnumStatusCode setCurrentState(const ILocalizedText& currentState);
    virtual tagEnumStatusCode setLastTransition(const ILocalizedText* lastTransition);
    virtual tagEnumStatusCode setLastTransition(const ILocalizedText& lastTransition);
};

class OSTRIK_EXPORT FiniteStateMachine : public StateMachine {
public:
    FiniteStateMachine();
    explicit FiniteStateMachine(void* handle);
    explicit FiniteStateMachine(bool);
    ~FiniteStateMachine() override;
    static ObjectPointer<FiniteStateMachine> create();

    /* Moves the machine to target (null: no state, both components reset).
     * From no state the target is entered and LastTransition stays; into
     * the current state: Good, nothing written. Otherwise the transition
     * from the current state to target becomes LastTransition (its text,
     * NodeId, number, name, TransitionTime now), or LastTransition is reset
     * when there is none; then CurrentState takes the target. Components
     * that are not the finite variables, a current Id that names no State,
     * or a target that is no State node of the address space:
     * BadInvalidState, nothing changed. */
    tagEnumStatusCode changeState(State* target);

    // The finite variables only.
    ObjectPointer<FiniteStateVariable> getCurrentStateVar();
    ObjectPointer<const FiniteStateVariable> getCurrentStateVar() const;
    ObjectPointer<FiniteTransitionVariable> getLastTransitionVar();
    ObjectPointer<const FiniteTransitionVariable> getLastTransitionVar() const;
    LocalizedText getCurrentState() const;
    LocalizedText getLastTransition() const;
    tagEnumStatusCode setCurrentState(const ILocalizedText* currentState) override;
    tagEnumStatusCode setCurrentState(const ILocalizedText& currentState) override;
    tagEnumStatusCode setLastTransition(const ILocalizedText* lastTransition) override;
    tagEnumStatusCode setLastTransition(const ILocalizedText& lastTransition) override;
};

class OSTRIK_EXPORT State : public Object {
public:
    State();
    explicit State(void* handle);
    explicit State(bool);
    ~State() override;
    static ObjectPointer<State> create();

    ObjectPointer<Variable> getStateNumberVar();
    ObjectPointer<const Variable> getStateNumberVar() const;
    unsigned int getStateNumber() const;
    virtual tagEnumStatusCode setStateNumber(unsigned int stateNumber);
};

class OSTRIK_EXPORT Transition : public Object {
public:
    Transition();
    explicit Transition(void* handle);
    explicit Transition(bool);
    ~Transition() override;
    static ObjectPointer<Transition> create();

    ObjectPointer<Variable> getTransitionNumberVar();
    ObjectPointer<const Variable> getTransitionNumberVar() const;
    unsigned int getTransitionNumber() const;
    virtual tagEnumStatusCode setTransitionNumber(unsigned int transitionNumber);
};

}  // namespace Server
}  // namespace Velquin

#endif
