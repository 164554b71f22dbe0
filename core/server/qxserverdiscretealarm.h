/* Alarms on inputs with discrete values: the discrete alarm (class code 72,
 * default type DiscreteAlarmType i=10523), the off-normal alarm (73,
 * OffNormalAlarmType i=10637) and the trip alarm (74, TripAlarmType
 * i=10751), each derived from the one before. They add nothing to the alarm
 * condition's behaviour or defaults; the off-normal alarm (and so the trip
 * alarm) gives access to NormalState, the NodeId of the variable that holds
 * the input's normal value, found again by browse name on every call. The
 * comparison of the input with its normal value is left to whoever
 * evaluates the alarm.
 *
 * Locking: that of QxMembers; no lock of its own. */
#ifndef QXSERVERDISCRETEALARM_H_
#define QXSERVERDISCRETEALARM_H_

#include "core/server/qxserveralarmcondition.h"

class OSTRIK_EXPORT QxServerDiscreteAlarm : public QxServerAlarmCondition {
public:
    QxServerDiscreteAlarm();
    explicit QxServerDiscreteAlarm(void* twin);
    ~QxServerDiscreteAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerDiscreteAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerDiscreteAlarm || QxServerAlarmCondition::isOfType(type);
    }
    // DiscreteAlarmType (10523) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
};

class OSTRIK_EXPORT QxServerOffNormalAlarm : public QxServerDiscreteAlarm {
public:
    QxServerOffNormalAlarm();
    explicit QxServerOffNormalAlarm(void* twin);
    ~QxServerOffNormalAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerOffNormalAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerOffNormalAlarm || QxServerDiscreteAlarm::isOfType(type);
    }
    // OffNormalAlarmType (10637) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    QX_SERVER_MEMBER_VARIABLE(NormalState, QxServerVariable)
    // A scalar NodeId only; BadInvalidState when missing or another value.
    tagEnumStatusCode getNormalState_API(NodeIdStruct* out) const;
    tagEnumStatusCode setNormalState_API(const NodeIdStruct* value);
};

class OSTRIK_EXPORT QxServerTripAlarm : public QxServerOffNormalAlarm {
public:
    QxServerTripAlarm();
    explicit QxServerTripAlarm(void* twin);
    ~QxServerTripAlarm() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerTripAlarm; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerTripAlarm || QxServerOffNormalAlarm::isOfType(type);
    }
    // TripAlarmType (10751) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
};

#endif
