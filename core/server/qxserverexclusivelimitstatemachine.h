/* The limit state machine of an exclusive limit alarm (class code 68,
 * default type ExclusiveLimitStateMachineType i=9318): a finite state
 * machine with the states LowLow, Low, High and HighHigh and a transition
 * between neighbouring states on each side (Low <-> LowLow, High <->
 * HighHigh). There is no transition between Low and High, nor into or out
 * of having no current state: such a change enters the new state with
 * LastTransition reset, as the finite state machine does for any change no
 * transition links.
 *
 * The defaults number the states 1 (LowLow) to 4 (HighHigh) and the
 * transitions 1 (LowToLowLow), 2 (LowLowToLow), 3 (HighHighToHigh) and 4
 * (HighToHighHigh), and link each transition to its states by FromState
 * (i=51) and ToState (i=52), once. Whoever evaluates the alarm's input moves
 * the machine through changeState_API; this class changes no state itself.
 *
 * Locking: none of its own; look-ups and reference tests take the lifetime
 * lock (s_LifeTimeSemaphore) for their own duration. */
#ifndef QXSERVEREXCLUSIVELIMITSTATEMACHINE_H_
#define QXSERVEREXCLUSIVELIMITSTATEMACHINE_H_

#include "core/server/qxserverfinitestatemachine.h"

class OSTRIK_EXPORT QxServerExclusiveLimitStateMachine : public QxServerFiniteStateMachine {
public:
    QxServerExclusiveLimitStateMachine();
    explicit QxServerExclusiveLimitStateMachine(void* twin);
    ~QxServerExclusiveLimitStateMachine() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerExclusiveLimitStateMachine; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerExclusiveLimitStateMachine || QxServerFiniteStateMachine::isOfType(type);
    }
    // ExclusiveLimitStateMachineType (9318) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* Numbers the four states and four transitions, then adds the eight
     * FromState and ToState references that are missing (first a transition's
     * FromState, then its ToState; LowLowToLow, LowToLowLow, HighHighToHigh,
     * HighToHighHigh). Does not run the bases' defaults. A missing member is
     * logged and nothing is changed (Good); the first reference that cannot
     * be added is logged and answered. A failed number write is not. */
    tagEnumStatusCode initDefault() override;

    // The member of that name when it is a state (57) or transition (58); null otherwise.
    virtual QxServerState* getHighHigh_API() const;
    virtual KwCmnPointer<QxServerState> getHighHigh() const;
    virtual QxServerState* getHigh_API() const;
    virtual KwCmnPointer<QxServerState> getHigh() const;
    virtual QxServerState* getLow_API() const;
    virtual KwCmnPointer<QxServerState> getLow() const;
    virtual QxServerState* getLowLow_API() const;
    virtual KwCmnPointer<QxServerState> getLowLow() const;
    virtual QxServerTransition* getLowLowToLow_API() const;
    virtual KwCmnPointer<QxServerTransition> getLowLowToLow() const;
    virtual QxServerTransition* getLowToLowLow_API() const;
    virtual KwCmnPointer<QxServerTransition> getLowToLowLow() const;
    virtual QxServerTransition* getHighHighToHigh_API() const;
    virtual KwCmnPointer<QxServerTransition> getHighHighToHigh() const;
    virtual QxServerTransition* getHighToHighHigh_API() const;
    virtual KwCmnPointer<QxServerTransition> getHighToHighHigh() const;
};

#endif
