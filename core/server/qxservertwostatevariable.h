/* Two small variables that conditions and alarms are made of.
 *
 * A two-state variable (class code 51, default type TwoStateVariableType) is
 * a state variable whose Boolean Id says which of two states holds and whose
 * own value is the display text of that state (its TrueState or FalseState
 * property). Switching writes the text first and the Id after it, each a
 * write of its own that monitored items see in that order, and writes both
 * even when the state does not change. Independently of its state it is
 * active or not: the status BadStateNotActive on Id's data value means not
 * active, and any write of Id (which carries Good) makes it active again.
 * A new one starts in its false state.
 *
 * A condition variable (class code 50, default type ConditionVariableType)
 * holds whatever its condition writes (a quality, a severity, a comment) and
 * the time of that value in its SourceTimestamp property.
 *
 * Both keep the plain variable class code 11 in the variable node. Neither
 * holds data of its own; see QxMembers for the look-ups and their locking.
 * TransitionTime and EffectiveTransitionTime change only through their own
 * setters. */
#ifndef QXSERVERTWOSTATEVARIABLE_H_
#define QXSERVERTWOSTATEVARIABLE_H_

#include "core/server/qxserverstatevariable.h"

class OSTRIK_EXPORT QxServerTwoStateVariable : public QxServerStateVariable {
public:
    QxServerTwoStateVariable();
    explicit QxServerTwoStateVariable(void* twin);
    ~QxServerTwoStateVariable() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerTwoStateVariable; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerTwoStateVariable || QxServerStateVariable::isOfType(type);
    }
    // TwoStateVariableType (8995) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* The default of the variable's data type, then disable(): a new
     * two-state variable is in its false state. */
    tagEnumStatusCode initDefault() override;

    /* Switch to the true state: when TrueState holds a scalar text, that
     * text becomes the variable's value (status Good, both timestamps now;
     * a bad write is answered and Id is left alone); then setId_API(true).
     * Without a usable TrueState only Id is written. */
    tagEnumStatusCode enable();
    // The same with FalseState and false.
    tagEnumStatusCode disable();
    virtual tagEnumStatusCode setCurrentState_API(bool state);
    /* Id's data value gets the status Good (activate) or BadStateNotActive
     * (deactivate), its value and timestamps kept; the write's result, or
     * BadInvalidState without Id. */
    virtual tagEnumStatusCode activate_API();
    virtual tagEnumStatusCode deactivate_API();
    // False without Id; otherwise true unless Id's status is BadStateNotActive.
    virtual bool isActive_API();

    // Id is a Boolean here; these take the place of the state variable's variant accessors.
    tagEnumStatusCode getId_API(bool* out) const;
    tagEnumStatusCode setId_API(bool value);

    QX_SERVER_MEMBER_VARIABLE(TransitionTime, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(EffectiveTransitionTime, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(TrueState, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(FalseState, QxServerVariable)

    tagEnumStatusCode getTransitionTime_API(DateTimeStruct* out) const;
    tagEnumStatusCode setTransitionTime_API(const DateTimeStruct* value);
    tagEnumStatusCode getEffectiveTransitionTime_API(DateTimeStruct* out) const;
    tagEnumStatusCode setEffectiveTransitionTime_API(const DateTimeStruct* value);
    tagEnumStatusCode getTrueState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setTrueState_API(const LocalizedTextStruct* value);
    tagEnumStatusCode getFalseState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setFalseState_API(const LocalizedTextStruct* value);

private:
    tagEnumStatusCode switchTo(bool state);
    tagEnumStatusCode markActive(tagEnumStatusCode status);
};

class OSTRIK_EXPORT QxServerConditionVariable : public QxServerVariable {
public:
    QxServerConditionVariable();
    explicit QxServerConditionVariable(void* twin);
    ~QxServerConditionVariable() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerConditionVariable; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerConditionVariable || QxServerVariable::isOfType(type);
    }
    // ConditionVariableType (9002) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    QX_SERVER_MEMBER_VARIABLE(SourceTimestamp, QxServerVariable)
    tagEnumStatusCode getSourceTimestamp_API(DateTimeStruct* out) const;
    tagEnumStatusCode setSourceTimestamp_API(const DateTimeStruct* value);
};

#endif
