/* Finite state machines: a state machine (class code 47, default type
 * FiniteStateMachineType i=2771) whose states and transitions are nodes of
 * the address space, a transition linked to the state it leaves by a
 * FromState reference (i=51) and to the state it enters by ToState (i=52).
 * Its CurrentState is a finite state variable (48, i=2760) and its
 * LastTransition a finite transition variable (49, i=2767); both name what
 * they stand for by NodeId in their Id property.
 *
 * changeState_API moves the machine to a state: it finds the transition
 * from the current state to it, writes LastTransition (value, Id, Number,
 * Name, TransitionTime) and then CurrentState (value, Id, Number, Name). It
 * reports no event; each write informs the variable's monitored items.
 *
 * A deactivated finite machine stays inactive: the finite variables' resets
 * write their empty value with the status the value had when that was
 * BadStateNotActive, so deactivate_API (which marks, then resets) leaves
 * isActive_API false until activate_API or a change of state.
 *
 * Locking: changeState_API holds the lifetime lock (s_LifeTimeSemaphore)
 * from its first step to its last; the look-ups and writes inside take it
 * again (it is recursive). No lock of its own. */
#ifndef QXSERVERFINITESTATEMACHINE_H_
#define QXSERVERFINITESTATEMACHINE_H_

#include "core/server/qxserverstatemachine.h"

class OSTRIK_EXPORT QxServerFiniteStateVariable : public QxServerStateVariable {
public:
    QxServerFiniteStateVariable();
    explicit QxServerFiniteStateVariable(void* twin);
    ~QxServerFiniteStateVariable() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerFiniteStateVariable; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerFiniteStateVariable || QxServerStateVariable::isOfType(type);
    }
    // FiniteStateVariableType (2760) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* Its own value an empty text (Good, or BadStateNotActive when the value
     * had that status; both timestamps now), then Id the
     * null NodeId, Number 0, Name and EffectiveDisplayName empty; stops at
     * the first bad result and answers the last. */
    tagEnumStatusCode reset_API() override;

    // Id holds a scalar NodeId; BadInvalidState when missing or another value.
    tagEnumStatusCode getId_API(NodeIdStruct* out) const;
    tagEnumStatusCode setId_API(const NodeIdStruct* value);
};

class OSTRIK_EXPORT QxServerFiniteTransitionVariable : public QxServerTransitionVariable {
public:
    QxServerFiniteTransitionVariable();
    explicit QxServerFiniteTransitionVariable(void* twin);
    ~QxServerFiniteTransitionVariable() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerFiniteTransitionVariable; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerFiniteTransitionVariable || QxServerTransitionVariable::isOfType(type);
    }
    // FiniteTransitionVariableType (2767) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* Id the null NodeId, Number 0, Name empty, TransitionTime the zero
     * time, then its own value an empty text (Good or a kept
     * BadStateNotActive, no timestamps); stops at
     * the first bad result and answers the last. */
    tagEnumStatusCode reset_API() override;

    tagEnumStatusCode getId_API(NodeIdStruct* out) const;
    tagEnumStatusCode setId_API(const NodeIdStruct* value);
};

class OSTRIK_EXPORT QxServerFiniteStateMachine : public QxServerStateMachine {
public:
    QxServerFiniteStateMachine();
    explicit QxServerFiniteStateMachine(void* twin);
    ~QxServerFiniteStateMachine() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerFiniteStateMachine; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerFiniteStateMachine || QxServerStateMachine::isOfType(type);
    }
    // FiniteStateMachineType (2771) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    // The finite variables only (class codes 48 and 49); null otherwise.
    KwCmnPointer<QxServerFiniteStateVariable> getCurrentStateVar() const;
    QxServerFiniteStateVariable* getCurrentStateVar_API() const;
    KwCmnPointer<QxServerFiniteTransitionVariable> getLastTransitionVar() const;
    QxServerFiniteTransitionVariable* getLastTransitionVar_API() const;
    tagEnumStatusCode getCurrentState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setCurrentState_API(const LocalizedTextStruct* value);
    tagEnumStatusCode getLastTransition_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setLastTransition_API(const LocalizedTextStruct* value);

    /* Moves the machine to target; a null target resets CurrentState and
     * then LastTransition. From no current state (a null Id) the target is
     * entered and LastTransition left alone. Into the current state: Good,
     * nothing written. Otherwise the FromState transitions of the current
     * state are tried in turn; the one whose ToState is the target is
     * written into LastTransition; when none leads there, LastTransition is
     * reset (with an Error record) and the target entered all the same. A
     * candidate without a ToState, or whose ToState is not a state, ends the
     * search with its failure and nothing changes; so does a current state
     * with no transition at all. A failed write is answered at once (the
     * writes before it stay). */
    virtual tagEnumStatusCode changeState_API(QxServerState* target);

protected:
    // Writes the target into CurrentState (value, Id, Number, Name).
    tagEnumStatusCode enterState(QxServerFiniteStateVariable& current, QxServerState& target);
};

#endif
