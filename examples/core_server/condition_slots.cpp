/* The stand-in application's alarm: Demo.DoubleAlarm, an ExclusiveLevelAlarm
 * on Demo.Double (HasCondition from the variable, limits LowLow -95, Low
 * -80, High 80, HighHigh 95, MaxTimeShelved 30 s), and the condition slots
 * 30 to 34.
 *
 * The application compares each new value of Demo.Double with the limits,
 * as the object interface will: beyond HighHigh (or LowLow) the LimitState
 * machine stands in HighHigh (LowLow), beyond High (Low) in High (Low), and
 * within all four limits in no state; it moves only when that changes,
 * through the machine's changeState_API, and each move is reported.
 * ActiveState is true while LimitState stands in a state. The shelving
 * methods of its ShelvingState (TimedShelve, OneShotShelve, Unshelve),
 * handed over by the Call slot, go to the library's shelving machine, which
 * checks them, changes state, reports the alarm and unshelves it when the
 * time is up.
 *
 * Each time the alarm becomes active the application makes it a new
 * occurrence: Retain true, AckedState false, Severity 700. Each move is
 * reported from Demo.Double (a new EventId, so that an acknowledgement of
 * an earlier report is refused). Acknowledge (handed over by the Call
 * slot) names the EventId of the last report, checked through the event
 * registry; it keeps the comment, switches AckedState true and reports
 * again (a new EventId). The alarm stays retained from its first
 * occurrence on.
 *
 * The slot 32 handler runs on the thread that writes Demo.Double (the main
 * loop's ticker), Acknowledge on the thread that serves the Call: the
 * alarm's state is checked and changed under the application's own lock
 * g_alarmLock, and reported after it is released, since a report runs the
 * clients' where clauses. A report shows the state at its time, so two
 * reports that cross show the later state twice and never a mix. Lock
 * order: g_alarmLock, then the library's locks taken inside the alarm's
 * accessors. The library calls the slots with none of its locks held. */
#include <mutex>
#include <string>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverfactoryclasses.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "examples/core_server/core_server.h"

namespace CoreServer {

namespace {

enum : unsigned int {
    kHasComponent = 47,
    kHasCondition = 9006,
    kExclusiveLevelAlarmType = 9482,
};
constexpr double kLowLowLimit = -95.0;
constexpr double kLowLimit = -80.0;
constexpr double kHighLimit = 80.0;
constexpr double kHighHighLimit = 95.0;
constexpr unsigned short kAlarmSeverity = 700;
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

struct DemoAlarm {
    KwCmnPointer<QxServerAcknowledgeableCondition> alarm;      // set once before the slots run
    KwCmnPointer<QxServerExclusiveLimitStateMachine> limitState;  // the alarm's LimitState, set with it
    Level level = Level::Within;                                // under g_alarmLock
    // Changes made but not yet reported (under g_alarmLock): the EventId in the registry is about to go.
    unsigned int unreported = 0;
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

// A new occurrence: retained and waiting for its acknowledgement. Under g_alarmLock; the caller reports it.
void RaiseAlarm(QxServerAcknowledgeableCondition* alarm, double value, Level level) {
    KwCmnPointer<QxServerTwoStateVariable> acked = alarm->getAckedStateVar();
    if (acked.isNull()) return;
    alarm->setRetain_API(true);
    acked->disable();
    alarm->setSeverity_API(kAlarmSeverity);
    const bool high = level == Level::High || level == Level::HighHigh;
    const LocalizedTextStruct message(std::string(high ? "Demo.Double is above 80: " : "Demo.Double is below -80: ") +
                                          std::to_string(value),
                                      "en");
    alarm->setMessage_API(&message);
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
        // Active while beyond a limit; switched only when that changes.
        const bool rose = before == Level::Within, fell = after == Level::Within;
        QxServerAlarmCondition* alarm = dynamic_cast<QxServerAlarmCondition*>(state.alarm.get());
        KwCmnPointer<QxServerTwoStateVariable> active =
            alarm != nullptr ? alarm->getActiveStateVar() : KwCmnPointer<QxServerTwoStateVariable>();
        if (!active.isNull() && (rose || fell)) active->setCurrentState_API(rose);
        if (rose) RaiseAlarm(state.alarm.get(), now, after);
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
    if (!QxStatusIsBad(status)) status = alarm->setLowLowLimit_API(kLowLowLimit);
    if (!QxStatusIsBad(status)) status = alarm->setLowLimit_API(kLowLimit);
    if (!QxStatusIsBad(status)) status = alarm->setHighLimit_API(kHighLimit);
    if (!QxStatusIsBad(status)) status = alarm->setHighHighLimit_API(kHighHighLimit);
    KwCmnPointer<QxServerExclusiveLimitStateMachine> limitState = alarm->getLimitState();
    if (!QxStatusIsBad(status) && limitState.isNull()) status = QxStatus(OpcUa_BadInternalError);
    if (!QxStatusIsBad(status)) status = alarm->setMaxTimeShelved_API(kMaxTimeShelved);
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

void acknowledgeDemoAlarm(QxServerMethodCallRequest* request) {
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
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        std::lock_guard<std::mutex> guard(g_alarmLock);
        /* Only the EventId of the alarm's last report names it, and only
         * while no change waits for its report (which replaces that EventId). */
        QxServerBaseNode* named = root->getEvent_API(eventId);
        const bool known = named == alarm && demoAlarm().unreported == 0;
        if (named != nullptr) named->release();
        KwCmnPointer<QxServerTwoStateVariable> acked = alarm->getAckedStateVar();
        bool isAcked = false;
        if (!known)
            status = QxStatus(OpcUa_BadEventIdUnknown);
        else if (acked.isNull() || QxStatusIsBad(acked->getId_API(&isAcked)))
            status = QxStatus(OpcUa_BadInternalError);
        else if (isAcked)
            status = QxStatus(OpcUa_BadConditionBranchAlreadyAcked);
        if (!QxStatusIsBad(status)) status = alarm->setComment_API(comment);
        if (!QxStatusIsBad(status)) status = acked->enable();
        const LocalizedTextStruct message("Demo.DoubleAlarm acknowledged", "en");
        if (!QxStatusIsBad(status)) status = alarm->setMessage_API(&message);
        if (!QxStatusIsBad(status)) ++demoAlarm().unreported;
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
