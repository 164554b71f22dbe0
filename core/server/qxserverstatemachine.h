/* State machines as nodes of the address space: the state machine object
 * (class code 44, default type StateMachineType) with its CurrentState and
 * LastTransition variables, and the state (57, StateType) and transition
 * (58, TransitionType) objects with their numbers.
 *
 * None keeps a link to its members: each call finds the member again by
 * browse name and counts it only when it answers isOfType with the expected
 * class code (CurrentState 45, LastTransition 46, the numbers 11) and holds
 * a scalar of exactly the expected built-in type.
 *
 * A state machine is active while neither CurrentState's nor
 * LastTransition's data value carries BadStateNotActive; one that was never
 * deactivated is active.
 *
 * Locking: none of their own. The look-ups and writes take the lifetime lock
 * for their own duration; nothing is held across the steps of activate_API,
 * deactivate_API or isActive_API, so a concurrent writer can interleave. */
#ifndef QXSERVERSTATEMACHINE_H_
#define QXSERVERSTATEMACHINE_H_

#include "core/server/qxserverobject.h"
#include "core/server/qxserverstatevariable.h"

class OSTRIK_EXPORT QxServerStateMachine : public QxServerObject {
public:
    QxServerStateMachine();
    explicit QxServerStateMachine(void* twin);
    ~QxServerStateMachine() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerStateMachine; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerStateMachine || QxServerObject::isOfType(type);
    }
    // StateMachineType (2299) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    /* True unless the data value of CurrentState or of LastTransition has the
     * status BadStateNotActive; false (with an Error record) when either is
     * missing. */
    virtual bool isActive_API();
    /* LastTransition, then CurrentState, get the status BadStateNotActive
     * with value and timestamps kept (those writes' results are not looked
     * at); then LastTransition is reset and, when that is not bad,
     * CurrentState. Answers the last reset's result; BadInvalidState (with
     * an Error record) when either variable is missing. */
    virtual tagEnumStatusCode deactivate_API();
    /* LastTransition, then CurrentState, get the status Good with value and
     * timestamps kept; the first result other than Good is answered at once.
     * BadInvalidState (with an Error record) when either is missing. */
    virtual tagEnumStatusCode activate_API();

    QX_SERVER_MEMBER_VARIABLE(CurrentState, QxServerStateVariable)
    QX_SERVER_MEMBER_VARIABLE(LastTransition, QxServerTransitionVariable)

    tagEnumStatusCode getCurrentState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setCurrentState_API(const LocalizedTextStruct* value);
    tagEnumStatusCode getLastTransition_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setLastTransition_API(const LocalizedTextStruct* value);

private:
    // Both variables, or false after the Error record.
    bool findStateVariables(KwCmnPointer<QxServerTransitionVariable>& lastTransition,
                            KwCmnPointer<QxServerStateVariable>& currentState) const;
};

class OSTRIK_EXPORT QxServerState : public QxServerObject {
public:
    QxServerState();
    explicit QxServerState(void* twin);
    ~QxServerState() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerState; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerState || QxServerObject::isOfType(type);
    }
    // StateType (2307) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    QX_SERVER_MEMBER_VARIABLE(StateNumber, QxServerVariable)
    tagEnumStatusCode getStateNumber_API(unsigned int* out) const;
    tagEnumStatusCode setStateNumber_API(unsigned int value);
};

class OSTRIK_EXPORT QxServerTransition : public QxServerObject {
public:
    QxServerTransition();
    explicit QxServerTransition(void* twin);
    ~QxServerTransition() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerTransition; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerTransition || QxServerObject::isOfType(type);
    }
    // TransitionType (2310) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    QX_SERVER_MEMBER_VARIABLE(TransitionNumber, QxServerVariable)
    tagEnumStatusCode getTransitionNumber_API(unsigned int* out) const;
    tagEnumStatusCode setTransitionNumber_API(unsigned int value);
};

#endif
