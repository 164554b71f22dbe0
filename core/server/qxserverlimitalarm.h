/* Limit alarms: the limit alarm (class code 59, LimitAlarmType i=2955) adds
 * the four limits HighHighLimit, HighLimit, LowLimit and LowLowLimit
 * (Doubles only; their order is not checked) to the alarm condition. Its two
 * branches show which limits are exceeded:
 * - exclusive (67, ExclusiveLimitAlarmType i=9341): one LimitState machine
 *   (QxServerExclusiveLimitStateMachine), linked below ActiveState by
 *   HasTrueSubState (i=9004); variants level (69, i=9482), deviation (70,
 *   i=9764) and rate of change (71, i=9623);
 * - non-exclusive (75, NonExclusiveLimitAlarmType i=9906): the two-state
 *   variables HighHighState, HighState, LowState and LowLowState, each
 *   linked below ActiveState; variants level (76, i=10060), deviation (77,
 *   i=10368) and rate of change (78, i=10214).
 * The variants differ only in type and class code; the two deviation alarms
 * also hold one counted reference to a set point variable.
 *
 * These classes compare nothing: whoever evaluates the input moves
 * LimitState through changeState_API or sets the four state variables,
 * writes ActiveState and reports the alarm. Members are found again by
 * browse name on every call (see QxMembers).
 *
 * Locking: look-ups and reference tests take the lifetime lock
 * (s_LifeTimeSemaphore) for their own duration. The set point operations
 * take no lock: the caller serialises them with other users of the alarm. */
#ifndef QXSERVERLIMITALARM_H_
#define QXSERVERLIMITALARM_H_

#include "core/server/qxserveralarmcondition.h"
#include "core/server/qxserverexclusivelimitstatemachine.h"
#include "core/server/qxservertwostatevariable.h"

class OSTRIK_EXPORT QxServerLimitAlarm : public QxServerAlarmCondition {
public:
    QxServerLimitAlarm();
    explicit QxServerLimitAlarm(void* twin);
    ~QxServerLimitAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerLimitAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerLimitAlarm || QxServerAlarmCondition::isOfType(type);
    }
    // LimitAlarmType (2955) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    /* A limit reads only as a scalar Double (a Float, an integer or a
     * Duration is BadInvalidState); a setter writes a Double. */
    QX_SERVER_MEMBER_VARIABLE(HighHighLimit, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(HighLimit, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(LowLimit, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(LowLowLimit, QxServerVariable)
    tagEnumStatusCode getHighHighLimit_API(double* out) const;
    tagEnumStatusCode setHighHighLimit_API(double value);
    tagEnumStatusCode getHighLimit_API(double* out) const;
    tagEnumStatusCode setHighLimit_API(double value);
    tagEnumStatusCode getLowLimit_API(double* out) const;
    tagEnumStatusCode setLowLimit_API(double value);
    tagEnumStatusCode getLowLowLimit_API(double* out) const;
    tagEnumStatusCode setLowLowLimit_API(double value);
};

class OSTRIK_EXPORT QxServerExclusiveLimitAlarm : public QxServerLimitAlarm {
public:
    QxServerExclusiveLimitAlarm();
    explicit QxServerExclusiveLimitAlarm(void* twin);
    ~QxServerExclusiveLimitAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerExclusiveLimitAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerExclusiveLimitAlarm || QxServerLimitAlarm::isOfType(type);
    }
    // ExclusiveLimitAlarmType (9341) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* The alarm condition's defaults (a failure only logged), then a
     * HasTrueSubState reference from ActiveState to LimitState unless one
     * (or one of a subtype) is there. Either member missing: logged, Good.
     * A reference that cannot be added: logged and answered. */
    tagEnumStatusCode initDefault() override;

    // LimitState when it is an exclusive limit state machine (68); null otherwise.
    virtual QxServerExclusiveLimitStateMachine* getLimitState_API() const;
    virtual KwCmnPointer<QxServerExclusiveLimitStateMachine> getLimitState() const;
};

class OSTRIK_EXPORT QxServerNonExclusiveLimitAlarm : public QxServerLimitAlarm {
public:
    QxServerNonExclusiveLimitAlarm();
    explicit QxServerNonExclusiveLimitAlarm(void* twin);
    ~QxServerNonExclusiveLimitAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerNonExclusiveLimitAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerNonExclusiveLimitAlarm || QxServerLimitAlarm::isOfType(type);
    }
    // NonExclusiveLimitAlarmType (9906) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* The alarm condition's defaults (a failure only logged), then
     * HasTrueSubState references from ActiveState to HighHighState,
     * HighState, LowState and LowLowState, in that order, each unless there.
     * Any of the five missing: logged, Good, no reference added. The first
     * reference that cannot be added ends the run and is answered. */
    tagEnumStatusCode initDefault() override;

    // The four limit states; a setter writes the state's text, not its Id.
    QX_SERVER_MEMBER_VARIABLE(HighHighState, QxServerTwoStateVariable)
    QX_SERVER_MEMBER_VARIABLE(HighState, QxServerTwoStateVariable)
    QX_SERVER_MEMBER_VARIABLE(LowState, QxServerTwoStateVariable)
    QX_SERVER_MEMBER_VARIABLE(LowLowState, QxServerTwoStateVariable)
    tagEnumStatusCode getHighHighState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setHighHighState_API(const LocalizedTextStruct* value);
    tagEnumStatusCode getHighState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setHighState_API(const LocalizedTextStruct* value);
    tagEnumStatusCode getLowState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setLowState_API(const LocalizedTextStruct* value);
    tagEnumStatusCode getLowLowState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setLowLowState_API(const LocalizedTextStruct* value);
};

/* The variants differ from their branch only in type and class code. The
 * deviation alarms hold their set point: setSetpointVar_API(null) answers
 * BadInvalidArgument with the held variable kept; the variable already held
 * changes nothing; another replaces it, the old one losing its reference.
 * getSetpointVar_API hands the held variable with one reference added for
 * the caller (null when none). The alarm's destructor lets it go. */

class OSTRIK_EXPORT QxServerExclusiveLevelAlarm : public QxServerExclusiveLimitAlarm {
public:
    QxServerExclusiveLevelAlarm();
    explicit QxServerExclusiveLevelAlarm(void* twin);
    ~QxServerExclusiveLevelAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerExclusiveLevelAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerExclusiveLevelAlarm || QxServerExclusiveLimitAlarm::isOfType(type);
    }
    // ExclusiveLevelAlarmType (9482) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
};

class OSTRIK_EXPORT QxServerExclusiveDeviationAlarm : public QxServerExclusiveLimitAlarm {
public:
    QxServerExclusiveDeviationAlarm();
    explicit QxServerExclusiveDeviationAlarm(void* twin);
    ~QxServerExclusiveDeviationAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerExclusiveDeviationAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerExclusiveDeviationAlarm || QxServerExclusiveLimitAlarm::isOfType(type);
    }
    // ExclusiveDeviationAlarmType (9764) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    virtual tagEnumStatusCode setSetpointVar_API(QxServerVariable* setpoint);
    virtual QxServerVariable* getSetpointVar_API() const;

private:
    KwCmnPointer<QxServerVariable> m_setpointVar;
};

class OSTRIK_EXPORT QxServerExclusiveRateOfChangeAlarm : public QxServerExclusiveLimitAlarm {
public:
    QxServerExclusiveRateOfChangeAlarm();
    explicit QxServerExclusiveRateOfChangeAlarm(void* twin);
    ~QxServerExclusiveRateOfChangeAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerExclusiveRateOfChangeAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerExclusiveRateOfChangeAlarm || QxServerExclusiveLimitAlarm::isOfType(type);
    }
    // ExclusiveRateOfChangeAlarmType (9623) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
};

class OSTRIK_EXPORT QxServerNonExclusiveLevelAlarm : public QxServerNonExclusiveLimitAlarm {
public:
    QxServerNonExclusiveLevelAlarm();
    explicit QxServerNonExclusiveLevelAlarm(void* twin);
    ~QxServerNonExclusiveLevelAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerNonExclusiveLevelAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerNonExclusiveLevelAlarm || QxServerNonExclusiveLimitAlarm::isOfType(type);
    }
    // NonExclusiveLevelAlarmType (10060) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
};

class OSTRIK_EXPORT QxServerNonExclusiveDeviationAlarm : public QxServerNonExclusiveLimitAlarm {
public:
    QxServerNonExclusiveDeviationAlarm();
    explicit QxServerNonExclusiveDeviationAlarm(void* twin);
    ~QxServerNonExclusiveDeviationAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerNonExclusiveDeviationAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerNonExclusiveDeviationAlarm || QxServerNonExclusiveLimitAlarm::isOfType(type);
    }
    // NonExclusiveDeviationAlarmType (10368) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    virtual tagEnumStatusCode setSetpointVar_API(QxServerVariable* setpoint);
    virtual QxServerVariable* getSetpointVar_API() const;

private:
    KwCmnPointer<QxServerVariable> m_setpointVar;
};

class OSTRIK_EXPORT QxServerNonExclusiveRateOfChangeAlarm : public QxServerNonExclusiveLimitAlarm {
public:
    QxServerNonExclusiveRateOfChangeAlarm();
    explicit QxServerNonExclusiveRateOfChangeAlarm(void* twin);
    ~QxServerNonExclusiveRateOfChangeAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerNonExclusiveRateOfChangeAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerNonExclusiveRateOfChangeAlarm ||
               QxServerNonExclusiveLimitAlarm::isOfType(type);
    }
    // NonExclusiveRateOfChangeAlarmType (10214) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
};

#endif
