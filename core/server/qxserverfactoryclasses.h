/* The node classes that the instantiation from types picks for the standard
 * event, condition, alarm, state machine and method types and for the
 * diagnostics switch. The state machines (finite and shelving), their
 * states, transitions and variables, the two-state and condition
 * variables, the alarm condition and the condition and shelving methods
 * have their own headers; the others are free nodes of their class
 * code for now, whose behaviour comes with the alarms and conditions and
 * with the diagnostics. A class that derives from another standard class
 * answers isOfType for the codes of its bases as well. */
#ifndef QXSERVERFACTORYCLASSES_H_
#define QXSERVERFACTORYCLASSES_H_

#include "core/server/qxserveracknowledgeablecondition.h"
#include "core/server/qxserveraggregates.h"
#include "core/server/qxserveralarmcondition.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxserverconditionmethods.h"
#include "core/server/qxserverconditionrefresh.h"
#include "core/server/qxserverdiagnosticsvariables.h"
#include "core/server/qxserverfinitestatemachine.h"
#include "core/server/qxservergetmonitoreditems.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxservershelvedstatemachine.h"
#include "core/server/qxserverstatemachine.h"
#include "core/server/qxservertwostatevariable.h"
#include "core/server/qxservervariable.h"

#define QX_SERVER_NODE_CLASS(Name, Base, Code)                                                     \
    class OSTRIK_EXPORT Name : public Base {                                                       \
    public:                                                                                        \
        Name() {}                                                                                  \
        tagEnumApiClassType getApiObjectType() const override { return Code; }                    \
        bool isOfType(tagEnumApiClassType type) const override {                                   \
            return type == Code || Base::isOfType(type);                                           \
        }                                                                                          \
    };

#define QX_SERVER_VARIABLE_CLASS(Name, Code)                                                       \
    class OSTRIK_EXPORT Name : public QxServerVariable {                                           \
    public:                                                                                        \
        Name() : QxServerVariable(Code) {}                                                         \
    };

QX_SERVER_NODE_CLASS(QxServerLimitAlarm, QxServerAlarmCondition, ApiClassType_ServerLimitAlarm)
QX_SERVER_NODE_CLASS(QxServerExclusiveLimitStateMachine, QxServerFiniteStateMachine,
                     ApiClassType_ServerExclusiveLimitStateMachine)
QX_SERVER_NODE_CLASS(QxServerExclusiveLimitAlarm, QxServerLimitAlarm, ApiClassType_ServerExclusiveLimitAlarm)
QX_SERVER_NODE_CLASS(QxServerExclusiveLevelAlarm, QxServerExclusiveLimitAlarm, ApiClassType_ServerExclusiveLevelAlarm)
QX_SERVER_NODE_CLASS(QxServerExclusiveRateOfChangeAlarm, QxServerExclusiveLimitAlarm,
                     ApiClassType_ServerExclusiveRateOfChangeAlarm)
QX_SERVER_NODE_CLASS(QxServerExclusiveDeviationAlarm, QxServerExclusiveLimitAlarm,
                     ApiClassType_ServerExclusiveDeviationAlarm)
QX_SERVER_NODE_CLASS(QxServerNonExclusiveLimitAlarm, QxServerLimitAlarm, ApiClassType_ServerNonExclusiveLimitAlarm)
QX_SERVER_NODE_CLASS(QxServerNonExclusiveLevelAlarm, QxServerNonExclusiveLimitAlarm,
                     ApiClassType_ServerNonExclusiveLevelAlarm)
QX_SERVER_NODE_CLASS(QxServerNonExclusiveRateOfChangeAlarm, QxServerNonExclusiveLimitAlarm,
                     ApiClassType_ServerNonExclusiveRateOfChangeAlarm)
QX_SERVER_NODE_CLASS(QxServerNonExclusiveDeviationAlarm, QxServerNonExclusiveLimitAlarm,
                     ApiClassType_ServerNonExclusiveDeviationAlarm)
QX_SERVER_NODE_CLASS(QxServerDiscreteAlarm, QxServerAlarmCondition, ApiClassType_ServerDiscreteAlarm)
QX_SERVER_NODE_CLASS(QxServerOffNormalAlarm, QxServerDiscreteAlarm, ApiClassType_ServerOffNormalAlarm)
QX_SERVER_NODE_CLASS(QxServerTripAlarm, QxServerOffNormalAlarm, ApiClassType_ServerTripAlarm)



#undef QX_SERVER_NODE_CLASS
#undef QX_SERVER_VARIABLE_CLASS

#endif
