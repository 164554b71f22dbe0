/* An alarm condition (class code 53, default type AlarmConditionType
 * i=2915): an acknowledgeable condition with the members ActiveState and
 * SuppressedState (two-state variables), SuppressedOrShelved (Boolean),
 * MaxTimeShelved (Duration, milliseconds), InputNode (NodeId) and the
 * shelving state machine ShelvingState, all found again by browse name on
 * every call. It evaluates no input and reports nothing by itself.
 *
 * A new alarm is disabled, acknowledged and confirmed, inactive and
 * unsuppressed; ActiveState, SuppressedState and ShelvingState are linked
 * below EnabledState by HasTrueSubState (i=9004), once each.
 * SuppressedOrShelved is kept true exactly while the alarm is suppressed or
 * its shelving machine stands in OneShotShelved or TimedShelved.
 *
 * Locking: suppress_API holds the lifetime lock (s_LifeTimeSemaphore) for
 * its whole run; setShelved runs inside the shelving machine's change of
 * state, which holds it. No lock of its own. */
#ifndef QXSERVERALARMCONDITION_H_
#define QXSERVERALARMCONDITION_H_

#include "core/server/qxserveracknowledgeablecondition.h"

class QxServerShelvedStateMachine;

class OSTRIK_EXPORT QxServerAlarmCondition : public QxServerAcknowledgeableCondition {
public:
    QxServerAlarmCondition();
    explicit QxServerAlarmCondition(void* twin);
    ~QxServerAlarmCondition() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerAlarmCondition; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerAlarmCondition || QxServerAcknowledgeableCondition::isOfType(type);
    }
    // AlarmConditionType (i=2915) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* The acknowledgeable condition's defaults (a failure only logged);
     * ActiveState and SuppressedState switched false; suppress_API(false),
     * whose status becomes the result; then, when that is good, ActiveState,
     * SuppressedState and ShelvingState linked below EnabledState by one
     * HasTrueSubState each (the first failing link is the result). Missing
     * members are logged and skipped. */
    tagEnumStatusCode initDefault() override;

    KwCmnPointer<QxServerTwoStateVariable> getActiveStateVar() const;
    QxServerTwoStateVariable* getActiveStateVar_API() const;
    KwCmnPointer<QxServerTwoStateVariable> getSuppressedStateVar() const;
    QxServerTwoStateVariable* getSuppressedStateVar_API() const;
    QX_SERVER_MEMBER_VARIABLE(SuppressedOrShelved, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(MaxTimeShelved, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(InputNode, QxServerVariable)
    virtual KwCmnPointer<QxServerShelvedStateMachine> getShelvingState() const;
    virtual QxServerShelvedStateMachine* getShelvingState_API() const;

    // The display texts only; the states switch through the two-state variables.
    tagEnumStatusCode getActiveState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setActiveState_API(const LocalizedTextStruct* value);
    tagEnumStatusCode getSuppressedState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setSuppressedState_API(const LocalizedTextStruct* value);
    tagEnumStatusCode getSuppressedOrShelved_API(bool* out) const;
    tagEnumStatusCode setSuppressedOrShelved_API(bool value);
    // Reads a Double or a Duration; writes a Double marked Duration (290).
    tagEnumStatusCode getMaxTimeShelved_API(double* out) const;
    tagEnumStatusCode setMaxTimeShelved_API(double value);
    tagEnumStatusCode getInputNode_API(NodeIdStruct* out) const;
    tagEnumStatusCode setInputNode_API(const NodeIdStruct* value);

    /* Writes the flag into SuppressedState's Id, then SuppressedOrShelved:
     * true when suppressing; when unsuppressing, whether the shelving
     * machine (if any) stands in OneShotShelved or TimedShelved.
     * BadInvalidState when SuppressedState is missing or inactive, or a
     * shelving machine lacks its CurrentState or either shelved state. */
    virtual tagEnumStatusCode suppress_API(bool suppress);
    /* After a change of the shelving state: true writes SuppressedOrShelved
     * true; false writes SuppressedState's Id (false without
     * SuppressedState). BadInvalidState for an inactive shelving machine. */
    tagEnumStatusCode setShelved(bool shelved);
};

#endif
