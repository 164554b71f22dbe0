/* The stand-in application's alarm: Demo.DoubleAlarm, an ExclusiveLevelAlarm
 * on Demo.Double (HasCondition from the variable, limits LowLow -95, Low
 * -80, High 80, HighHigh 95, MaxTimeShelved 30 s), and the condition slots
 * 30 to 34.
 *
 * The application compares each new value of Demo.Double with the limits,
 * as the object interface will: beyond HighHigh (or LowLow) the LimitState
 * machine stands in HighHigh (LowLow), beyond High (Low) in High (Low), and
 * within all four limits in no state; it moves only when that changes,
 * through the machine's changeState_API, and each move is reported with the
 * time it happened (Time and ReceiveTime), a Message naming the state and
 * the value, and the state's Severity (700 beyond High or Low, 900 beyond
 * HighHigh or LowLow, 100 within the limits; LastSeverity keeps the one
 * before). ActiveState is true while LimitState stands in a state. The
 * shelving methods of its ShelvingState (TimedShelve, OneShotShelve,
 * Unshelve), handed over by the Call slot, go to the library's shelving
 * machine, which checks them, changes state, reports the alarm and
 * unshelves it when the time is up.
 *
 * The alarm is what an alarm screen expects: ConditionName "DoubleAlarm",
 * ConditionClassId ProcessConditionClassType, and every two-state variable
 * (EnabledState, ActiveState, AckedState, ConfirmedState, SuppressedState)
 * shows the text of its state, in events and on Read.
 *
 * Each time the alarm becomes active the application makes it a new
 * occurrence: Retain true, AckedState false, ConfirmedState true. Each move
 * is reported from Demo.Double (a new EventId, so that an acknowledgement
 * of an earlier report is refused). Acknowledge and Confirm (handed over by
 * the Call slot) name the EventId of the last report, checked through the
 * event registry; each keeps the comment and reports again (a new EventId).
 * Acknowledge switches AckedState true and ConfirmedState false (the alarm
 * now waits for its confirmation); Confirm switches ConfirmedState true,
 * acknowledged or not. The alarm stops being retained once it is within the
 * limits, acknowledged and confirmed.
 *
 * The slot 32 handler runs on the thread that writes Demo.Double (the main
 * loop's ticker), Acknowledge and Confirm on the thread that serves the
 * Call: the alarm's state is checked and changed under the application's
 * own lock g_alarmLock, and reported after it is released, since a report
 * runs the clients' where clauses. Each change writes its fields (the state
 * variables, Time, ReceiveTime, Severity, Message, Retain) holding the
 * library's lifetime lock as well: a report or a ConditionRefresh reads an
 * item's fields under that lock, so it sees the alarm before the change or
 * after it, never a Time of one change with the ReceiveTime or Message of
 * another. Two reports that cross may show the later state twice. Lock
 * order: g_alarmLock, then the lifetime lock (recursive, so the alarm's
 * accessors take it again inside). The library calls the slots with none of
 * its locks held. */
#include <cstdio>
#include <mutex>
#include <string>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverfactoryclasses.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "examples/core_server/core_server.h"
#include "nalto_sync.h"
#include "qx_statics.h"

namespace CoreServer {

namespace {

enum : unsigned int {
    kHasComponent = 47,
    kHasCondition = 9006,
    kExclusiveLevelAlarmType = 9482,
    kProcessConditionClassType = 11164,
};
constexpr double kLowLowLimit = -95.0;
constexpr double kLowLimit = -80.0;
constexpr double kHighLimit = 80.0;
constexpr double kHighHighLimit = 95.0;
constexpr unsigned short kNormalSeverity = 100;
constexpr unsigned short kLimitSeverity = 700;
constexpr unsigned short kOuterLimitSeverity = 900;
constexpr double kMaxTimeShelved = 30000.0;  // ms

std::mutex g_alarmLock;

// Where a value stands against the limits: the LimitState it puts the alarm in.
enum class Level { Within, LowLow, Low, High, HighHigh };

Level LevelOf(double value) {
    if (value > kHighHighLimit) return Level::HighHigh;
    if (value > kHighLimit) return Level::High;
    if (value < kLowLowLimit) return Level::LowLow;
    if (value < kLowLimit) return Level::Low;
    return Level::Within;
}

unsigned short SeverityOf(Level level) {
    switch (level) {
    case Level::HighHigh:
    case Level::LowLow: return kOuterLimitSeverity;
    case Level::High:
    case Level::Low: return kLimitSeverity;
    case Level::Within: break;
    }
    return kNormalSeverity;
}

std::string MessageOf(Level level, double value) {
    const char* where = "is within -80 and 80";
    switch (level) {
    case Level::HighHigh: where = "is above 95"; break;
    case Level::High: where = "is above 80"; break;
    case Level::Low: where = "is below -80"; break;
    case Level::LowLow: where = "is below -95"; break;
    case Level::Within: break;
    }
    char text[96];
    std::snprintf(text, sizeof(text), "Demo.Double %s: %.2f", where, value);
    return text;
}

struct DemoAlarm {
    KwCmnPointer<QxServerAcknowledgeableCondition> alarm;      // set once before the slots run
    KwCmnPointer<QxServerExclusiveLimitStateMachine> limitState;  // the alarm's LimitState, set with it
    Level level = Level::Within;                                // under g_alarmLock
    // Changes made but not yet reported (under g_alarmLock): the EventId in the registry is about to go.
    unsigned int unreported = 0;
    // The Time of the last change (under g_alarmLock); the next one is later even when the clock is not.
    unsigned long long lastTime = 0;
};

DemoAlarm& demoAlarm() {
    static DemoAlarm state;
    return state;
}

NodeIdStruct Standard(unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(0, id);
    return node;
}

QxServerAlarmCondition* AsAlarm(QxServerAcknowledgeableCondition* condition) {
    return dynamic_cast<QxServerAlarmCondition*>(condition);
}

/* The time of a change, written as the alarm's Time and ReceiveTime (the
 * change happens in the server, so it is received when it occurs); strictly
 * later than the one before. Under g_alarmLock and the lifetime lock. */
DateTimeStruct StampChange(QxServerAcknowledgeableCondition* alarm) {
    DemoAlarm& state = demoAlarm();
    DateTimeStruct now = DateTimeStruct::utcNow();
    if (now.getValue() <= state.lastTime) now.setValue(state.lastTime + 1);
    state.lastTime = now.getValue();
    alarm->setTime_API(&now);
    alarm->setReceiveTime_API(&now);
    return now;
}

// A two-state variable switched to a state; its TransitionTime moves only when the state changes.
void SwitchState(const KwCmnPointer<QxServerTwoStateVariable>& variable, bool state, const DateTimeStruct& at) {
    if (variable.isNull()) return;
    bool before = !state;
    const bool known = !QxStatusIsBad(variable->getId_API(&before));
    variable->setCurrentState_API(state);
    if (!known || before != state) variable->setTransitionTime_API(&at);
}

// Severity with LastSeverity keeping the one before when it changes. Under g_alarmLock.
void SetSeverity(QxServerAcknowledgeableCondition* alarm, unsigned short severity) {
    unsigned short before = 0;
    if (!QxStatusIsBad(alarm->getSeverity_API(&before)) && before == severity) return;
    alarm->setLastSeverity_API(before);
    alarm->setSeverity_API(severity);
}

void SetMessage(QxServerAcknowledgeableCondition* alarm, const std::string& text) {
    const LocalizedTextStruct message(text, "en");
    alarm->setMessage_API(&message);
}

bool IdOf(const KwCmnPointer<QxServerTwoStateVariable>& variable, bool otherwise) {
    bool id = otherwise;
    if (variable.isNull() || QxStatusIsBad(variable->getId_API(&id))) return otherwise;
    return id;
}

/* Retained while active, unacknowledged or unconfirmed: an alarm screen drops
 * it once it is back within the limits and an operator has seen it through. */
void UpdateRetain(QxServerAcknowledgeableCondition* alarm) {
    QxServerAlarmCondition* asAlarm = AsAlarm(alarm);
    const bool active = asAlarm != nullptr && IdOf(asAlarm->getActiveStateVar(), false);
    const bool acked = IdOf(alarm->getAckedStateVar(), true);
    const bool confirmed = IdOf(alarm->getConfirmedStateVar(), true);
    alarm->setRetain_API(active || !acked || !confirmed);
}

/* Each two-state variable's texts, then its current state written again so
 * that its value shows the text; before the alarm is enabled. */
tagEnumStatusCode NameStates(QxServerAcknowledgeableCondition* alarm) {
    struct Texts {
        KwCmnPointer<QxServerTwoStateVariable> variable;
        const char* whenTrue;
        const char* whenFalse;
    };
    QxServerAlarmCondition* asAlarm = AsAlarm(alarm);
    const Texts all[] = {
        {alarm->getEnabledStateVar(), "Enabled", "Disabled"},
        {alarm->getAckedStateVar(), "Acknowledged", "Unacknowledged"},
        {alarm->getConfirmedStateVar(), "Confirmed", "Unconfirmed"},
        {asAlarm != nullptr ? asAlarm->getActiveStateVar() : nullptr, "Active", "Inactive"},
        {asAlarm != nullptr ? asAlarm->getSuppressedStateVar() : nullptr, "Suppressed", "Unsuppressed"},
    };
    for (const Texts& texts : all) {
        if (texts.variable.isNull()) return QxStatus(OpcUa_BadInternalError);
        const LocalizedTextStruct whenTrue(texts.whenTrue, "en"), whenFalse(texts.whenFalse, "en");
        tagEnumStatusCode status = texts.variable->setTrueState_API(&whenTrue);
        if (!QxStatusIsBad(status)) status = texts.variable->setFalseState_API(&whenFalse);
        bool id = false;
        if (!QxStatusIsBad(status)) status = texts.variable->getId_API(&id);
        if (!QxStatusIsBad(status)) status = texts.variable->setCurrentState_API(id);
        if (QxStatusIsBad(status)) return status;
    }
    return QxStatus(OpcUa_Good);
}

/* Reports a change counted in unreported from Demo.Double; outside
 * g_alarmLock, since the report runs the items' where clauses. */
tagEnumStatusCode ReportAlarm(QxServerAcknowledgeableCondition* alarm) {
    KwCmnPointer<QxServerVariable> source = demoDouble();
    const tagEnumStatusCode status = alarm->report_API(source.get());
    std::lock_guard<std::mutex> guard(g_alarmLock);
    --demoAlarm().unreported;
    return status;
}

void OnConditionNotice(void*) {}

void OnVariableChanged(void* condition, void*, void* dataValue) {
    DemoAlarm& state = demoAlarm();
    const DataValueStruct* value = static_cast<const DataValueStruct*>(dataValue);
    if (state.alarm.isNull() || condition != static_cast<QxServerCondition*>(state.alarm.get()) || value == nullptr ||
        value->m_value.getDataType() != ValueStruct::DataTypeDouble ||
        value->m_value.getArrayType() != ValueStruct::ArrayTypeScalar)
        return;
    const double now = value->m_value.getDouble();
    bool moved = false;
    {
        std::lock_guard<std::mutex> guard(g_alarmLock);
        const Level before = state.level, after = LevelOf(now);
        if (before == after || state.limitState.isNull()) return;
        // The whole move at once for a report or a refresh reading the alarm meanwhile.
        NaltoUtil::SyncLock fields(s_LifeTimeSemaphore);
        QxServerExclusiveLimitStateMachine& machine = *state.limitState;
        KwCmnPointer<QxServerState> target;
        switch (after) {
        case Level::HighHigh: target = machine.getHighHigh(); break;
        case Level::High: target = machine.getHigh(); break;
        case Level::Low: target = machine.getLow(); break;
        case Level::LowLow: target = machine.getLowLow(); break;
        case Level::Within: break;
        }
        if (after != Level::Within && target.isNull()) return;
        if (QxStatusIsBad(machine.changeState_API(target.get()))) return;
        state.level = after;
        moved = true;
        QxServerAcknowledgeableCondition* alarm = state.alarm.get();
        const DateTimeStruct at = StampChange(alarm);
        // Active while beyond a limit; switched only when that changes.
        const bool rose = before == Level::Within, fell = after == Level::Within;
        QxServerAlarmCondition* asAlarm = AsAlarm(alarm);
        if (asAlarm != nullptr && (rose || fell)) SwitchState(asAlarm->getActiveStateVar(), rose, at);
        if (rose) {
            // A new occurrence: waiting for its acknowledgement.
            SwitchState(alarm->getAckedStateVar(), false, at);
            SwitchState(alarm->getConfirmedStateVar(), true, at);
        }
        SetSeverity(alarm, SeverityOf(after));
        SetMessage(alarm, MessageOf(after, now));
        UpdateRetain(alarm);
        ++state.unreported;
    }
    if (moved) ReportAlarm(state.alarm.get());
}

void installConditionSlots(QxServerCallbackFunctions& table) {
    table.m_QxSConditionOnEnable = &OnConditionNotice;
    table.m_QxSConditionOnDisable = &OnConditionNotice;
    table.m_QxSConditionOnVariableChanged = &OnVariableChanged;
    table.m_QxSAcknowledgeableConditionOnAcknowledge = &OnConditionNotice;
    table.m_QxSAcknowledgeableConditionOnConfirm = &OnConditionNotice;
}

}  // namespace

tagEnumStatusCode buildDemoAlarm() {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    KwCmnPointer<QxServerVariable> source = demoDouble();
    if (root.isNull() || source.isNull()) return QxStatus(OpcUa_BadInternalError);
    NodeIdStruct demoId;
    tagEnumStatusCode status = demoId.setString_API(settings().demoNamespace, "Demo");
    if (QxStatusIsBad(status)) return status;
    KwCmnPointer<QxServerBaseNode> demo = root->getNodeInternal(&demoId);
    if (demo.isNull()) return QxStatus(OpcUa_BadNodeIdUnknown);

    KwCmnPointer<QxServerExclusiveLevelAlarm> alarm(new QxServerExclusiveLevelAlarm());
    status = alarm->m_nodeId.setString_API(settings().demoNamespace, "Demo.DoubleAlarm");
    QualifiedNameStruct browseName("DoubleAlarm", settings().demoNamespace);
    if (!QxStatusIsBad(status)) status = alarm->setBrowseName_API(&browseName);
    LocalizedTextStruct displayName("DoubleAlarm", "en");
    if (!QxStatusIsBad(status)) status = alarm->setDisplayName_API(&displayName);
    NodeIdStruct type = Standard(kExclusiveLevelAlarmType);
    if (!QxStatusIsBad(status)) status = alarm->init_API(&type);
    const NodeIdStruct hasComponent = Standard(kHasComponent);
    if (!QxStatusIsBad(status)) status = demo->addReference(alarm.get(), &hasComponent, false);
    if (!QxStatusIsBad(status)) status = alarm->setSourceNode_API(&source->getNodeId());
    if (!QxStatusIsBad(status)) status = alarm->setSourceName_API("Demo.Double");
    // What names the alarm on a screen: the condition's name and its class.
    ValueStruct field;
    const QualifiedNameStruct conditionName("ConditionName", 0), classId("ConditionClassId", 0),
        className("ConditionClassName", 0);
    if (!QxStatusIsBad(status)) status = field.setString("DoubleAlarm");
    if (!QxStatusIsBad(status)) status = alarm->setProperty_API(&conditionName, &field);
    if (!QxStatusIsBad(status)) status = field.setNodeId(Standard(kProcessConditionClassType));
    if (!QxStatusIsBad(status)) status = alarm->setProperty_API(&classId, &field);
    if (!QxStatusIsBad(status)) status = field.setLocalizedText(LocalizedTextStruct("Process", "en"), false);
    if (!QxStatusIsBad(status)) status = alarm->setProperty_API(&className, &field);
    if (!QxStatusIsBad(status)) status = NameStates(alarm.get());
    if (!QxStatusIsBad(status)) status = alarm->setSeverity_API(kNormalSeverity);
    if (!QxStatusIsBad(status)) status = alarm->setLastSeverity_API(kNormalSeverity);
    const LocalizedTextStruct message(MessageOf(Level::Within, 0.0), "en");
    if (!QxStatusIsBad(status)) status = alarm->setMessage_API(&message);
    if (!QxStatusIsBad(status)) status = alarm->setLowLowLimit_API(kLowLowLimit);
    if (!QxStatusIsBad(status)) status = alarm->setLowLimit_API(kLowLimit);
    if (!QxStatusIsBad(status)) status = alarm->setHighLimit_API(kHighLimit);
    if (!QxStatusIsBad(status)) status = alarm->setHighHighLimit_API(kHighHighLimit);
    KwCmnPointer<QxServerExclusiveLimitStateMachine> limitState = alarm->getLimitState();
    if (!QxStatusIsBad(status) && limitState.isNull()) status = QxStatus(OpcUa_BadInternalError);
    if (!QxStatusIsBad(status)) status = alarm->setMaxTimeShelved_API(kMaxTimeShelved);
    if (!QxStatusIsBad(status)) {
        std::lock_guard<std::mutex> guard(g_alarmLock);
        NaltoUtil::SyncLock fields(s_LifeTimeSemaphore);
        StampChange(alarm.get());
    }
    // From here on every write of Demo.Double reaches slot 32.
    const NodeIdStruct hasCondition = Standard(kHasCondition);
    if (!QxStatusIsBad(status)) status = source->addReference(alarm.get(), &hasCondition, false);
    if (!QxStatusIsBad(status)) {
        demoAlarm().limitState = limitState;
        demoAlarm().alarm = alarm.get();
    }
    return status;
}

tagEnumStatusCode enableDemoAlarm() {
    KwCmnPointer<QxServerAcknowledgeableCondition> alarm = demoAlarm().alarm;
    return alarm.isNull() ? QxStatus(OpcUa_BadInternalError) : alarm->enable_API();
}

void answerDemoAlarm(QxServerMethodCallRequest* request, AlarmAnswer answer) {
    ValueStruct** inputs = request->getInputArgumentsHandle_API();
    unsigned int count = 0;
    while (inputs != nullptr && inputs[count] != nullptr) ++count;
    if (count < 2) {
        request->setStatusCode_API(QxStatus(OpcUa_BadArgumentsMissing));
        return;
    }
    if (count > 2) {
        request->setStatusCode_API(QxStatus(OpcUa_BadTooManyArguments));
        return;
    }
    const ByteStringStruct* eventId =
        inputs[0]->getDataType() == ValueStruct::DataTypeByteString &&
                inputs[0]->getArrayType() == ValueStruct::ArrayTypeScalar
            ? static_cast<const ByteStringStruct*>(inputs[0]->getScalarRecord())
            : nullptr;
    const LocalizedTextStruct* comment =
        inputs[1]->getDataType() == ValueStruct::DataTypeLocalizedText &&
                inputs[1]->getArrayType() == ValueStruct::ArrayTypeScalar
            ? static_cast<const LocalizedTextStruct*>(inputs[1]->getScalarRecord())
            : nullptr;
    if (eventId == nullptr || comment == nullptr) {
        const tagEnumStatusCode results[2] = {QxStatus(eventId != nullptr ? OpcUa_Good : OpcUa_BadTypeMismatch),
                                              QxStatus(comment != nullptr ? OpcUa_Good : OpcUa_BadTypeMismatch)};
        request->setInputReturns_API(2, results);
        request->setStatusCode_API(QxStatus(OpcUa_BadInvalidArgument));
        return;
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    KwCmnPointer<QxServerBaseNode> object =
        root.isNull() ? nullptr : root->getNodeInternal(request->getObjectIdHandle_API());
    QxServerAcknowledgeableCondition* alarm = dynamic_cast<QxServerAcknowledgeableCondition*>(object.get());
    if (alarm == nullptr || alarm != demoAlarm().alarm.get()) {
        request->setStatusCode_API(QxStatus(OpcUa_BadMethodInvalid));
        return;
    }
    const bool confirm = answer == AlarmAnswer::Confirm;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        std::lock_guard<std::mutex> guard(g_alarmLock);
        /* Only the EventId of the alarm's last report names it, and only
         * while no change waits for its report (which replaces that EventId). */
        QxServerBaseNode* named = root->getEvent_API(eventId);
        const bool known = named == alarm && demoAlarm().unreported == 0;
        if (named != nullptr) named->release();
        KwCmnPointer<QxServerTwoStateVariable> answered =
            confirm ? alarm->getConfirmedStateVar() : alarm->getAckedStateVar();
        bool isDone = false;
        if (!known)
            status = QxStatus(OpcUa_BadEventIdUnknown);
        else if (answered.isNull() || QxStatusIsBad(answered->getId_API(&isDone)))
            status = QxStatus(OpcUa_BadInternalError);
        else if (isDone)
            status = QxStatus(confirm ? OpcUa_BadConditionBranchAlreadyConfirmed : OpcUa_BadConditionBranchAlreadyAcked);
        if (!QxStatusIsBad(status)) {
            // The comment and the answer at once for a report or a refresh reading the alarm meanwhile.
            NaltoUtil::SyncLock fields(s_LifeTimeSemaphore);
            status = alarm->setComment_API(comment);
            if (!QxStatusIsBad(status)) {
                const DateTimeStruct at = StampChange(alarm);
                SwitchState(answered, true, at);
                // Acknowledged, the alarm waits for its confirmation.
                if (!confirm) SwitchState(alarm->getConfirmedStateVar(), false, at);
                SetMessage(alarm, confirm ? "Demo.DoubleAlarm confirmed" : "Demo.DoubleAlarm acknowledged");
                UpdateRetain(alarm);
                ++demoAlarm().unreported;
            }
        }
    }
    // A rise reported meanwhile is a new occurrence; this report then shows it too, with the newest EventId.
    if (!QxStatusIsBad(status)) status = ReportAlarm(alarm);
    request->setStatusCode_API(status);
}

void shelveDemoAlarm(QxServerMethodCallRequest* request, QxServerBaseNode* method) {
    ValueStruct** inputs = request->getInputArgumentsHandle_API();
    unsigned int count = 0;
    while (inputs != nullptr && inputs[count] != nullptr) ++count;
    const bool timed = method->isOfType(ApiClassType_ServerShelvedStateMachineTimedShelve);
    const unsigned int wanted = timed ? 1 : 0;
    if (count != wanted) {
        request->setStatusCode_API(QxStatus(count < wanted ? OpcUa_BadArgumentsMissing : OpcUa_BadTooManyArguments));
        return;
    }
    // A Duration arrives as a Double.
    if (timed && (inputs[0]->getArrayType() != ValueStruct::ArrayTypeScalar ||
                  (inputs[0]->getDataType() != ValueStruct::DataTypeDouble &&
                   inputs[0]->getDataType() != ValueStruct::DataTypeDuration))) {
        const tagEnumStatusCode mismatch = QxStatus(OpcUa_BadTypeMismatch);
        request->setInputReturns_API(1, &mismatch);
        request->setStatusCode_API(QxStatus(OpcUa_BadInvalidArgument));
        return;
    }
    // The machine is the object the call names: the demo alarm's ShelvingState.
    QxServerAlarmCondition* alarm = dynamic_cast<QxServerAlarmCondition*>(demoAlarm().alarm.get());
    KwCmnPointer<QxServerShelvedStateMachine> shelving =
        alarm != nullptr ? alarm->getShelvingState() : KwCmnPointer<QxServerShelvedStateMachine>();
    if (shelving.isNull() || !(*request->getObjectIdHandle_API() == shelving->getNodeId())) {
        request->setStatusCode_API(QxStatus(OpcUa_BadMethodInvalid));
        return;
    }
    // The library's shelving reports the alarm itself, with none of this application's locks held.
    const tagEnumStatusCode status = timed ? shelving->timeShelve_API(inputs[0]->getDouble())
                                     : method->isOfType(ApiClassType_ServerShelvedStateMachineOneShotShelve)
                                         ? shelving->shelve_API()
                                         : shelving->unshelve_API();
    request->setStatusCode_API(status);
}

}  // namespace CoreServer

using CoreServer::installConditionSlots;
CORE_SERVER_SLOTS(installConditionSlots);
