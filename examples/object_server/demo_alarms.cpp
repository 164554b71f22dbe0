/* The Demo alarms, each evaluated by the library on the thread that writes
 * its input:
 *  - Demo.LevelAlarm, an exclusive level alarm on Demo.Level with the limits
 *    90 (HighHigh), 80 (High), 20 (Low) and 10 (LowLow), with ConfirmedState
 *    and shelving up to 60 s;
 *  - Demo.DoubleAlarm, an exclusive level alarm on Demo.Double with the limits
 *    95, 80, -80 and -95 and shelving up to 30 s, shown as core_server shows
 *    it to an alarm screen: ConditionName "DoubleAlarm" of the process
 *    class, every two-state variable showing the text of its state, each
 *    move with its time, a Message naming the state and the value and the
 *    state's Severity (700 beyond 80 or -80, 900 beyond 95 or -95, 100
 *    within; LastSeverity the one before);
 *  - Demo.SwitchAlarm, an off-normal alarm on the Boolean Demo.Switch, whose
 *    normal value Demo.SwitchNormal holds (false).
 * They are reported from their input variables; the Server object passes
 * their events on (Demo is its notifier). */
#include <cstdio>
#include <mutex>
#include <string>

#include "object_server.h"

namespace ObjectServer {

namespace {

using Velquin::DataValue;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using Velquin::Value;
using namespace Velquin::Server;

enum : unsigned int {
    kBoolean = Velquin::NodeIds::Boolean,
    kHasComponent = Velquin::NodeIds::HasComponent,
    kHasCondition = Velquin::NodeIds::HasCondition,
    kProcessConditionClassType = Velquin::NodeIds::ProcessConditionClassType,
};
constexpr unsigned char kReadWrite = Velquin::AccessLevel::CurrentRead | Velquin::AccessLevel::CurrentWrite;
constexpr unsigned short kNormalSeverity = 100;
constexpr unsigned short kLimitSeverity = 700;
constexpr unsigned short kOuterLimitSeverity = 900;

/* The library evaluates the limits and moves LimitState; the hooks, which
 * run right after each move (on the thread that wrote Demo.Double) or each
 * acknowledgement (on the thread serving the call), give the report what a
 * screen reads before the library's defaults report it. m_lock guards only
 * the alarm's own bookkeeping and is never held across a library call that
 * reports. */
class DoubleAlarm : public ExclusiveLevelAlarm {
public:
    void onActivate() override {
        const bool rose = noteMove();
        if (rose) {
            ExclusiveLevelAlarm::onActivate();  // a new occurrence, waiting for its acknowledgement
            return;
        }
        // From one limit state to the next: the same occurrence, its acknowledgement kept.
        (void)setRetain(true);
        (void)report(nullptr);
    }
    void onDeactivate() override {
        noteMove();
        ExclusiveLevelAlarm::onDeactivate();
    }
    void onAcknowledge() override {
        note("Demo.DoubleAlarm acknowledged");
        ExclusiveLevelAlarm::onAcknowledge();
    }
    void onConfirm() override {
        note("Demo.DoubleAlarm confirmed");
        ExclusiveLevelAlarm::onConfirm();
    }
    // The screen's names and texts; before the alarm is enabled.
    tagEnumStatusCode describe() {
        tagEnumStatusCode status = setConditionName("DoubleAlarm");
        DataValue value;
        const NodeId processClass(0, kProcessConditionClassType);
        const LocalizedText processName("Process", "en");
        value.setValue(Value(&processClass));
        if (!IsBad(status)) status = setPropertyValue(std::string("ConditionClassId"), &value);
        value.setValue(Value(&processName));
        if (!IsBad(status)) status = setPropertyValue(std::string("ConditionClassName"), &value);
        const struct {
            ObjectPointer<TwoStateVariable> variable;
            const char* whenTrue;
            const char* whenFalse;
        } texts[] = {{getEnabledStateVar(), "Enabled", "Disabled"},
                     {getAckedStateVar(), "Acknowledged", "Unacknowledged"},
                     {getConfirmedStateVar(), "Confirmed", "Unconfirmed"},
                     {getActiveStateVar(), "Active", "Inactive"},
                     {getSuppressedStateVar(), "Suppressed", "Unsuppressed"}};
        for (const auto& t : texts) {
            if (IsBad(status)) break;
            if (t.variable.get() == nullptr) return Velquin::StatusCode::BadInternalError;
            status = t.variable->setTrueState(LocalizedText(t.whenTrue, "en"));
            if (!IsBad(status)) status = t.variable->setFalseState(LocalizedText(t.whenFalse, "en"));
            // Written again, so that the value shows the text.
            if (!IsBad(status)) status = t.variable->setCurrentState(t.variable->getCurrentState());
        }
        if (!IsBad(status)) status = setSeverity(kNormalSeverity);
        if (!IsBad(status)) status = setLastSeverity(kNormalSeverity);
        if (!IsBad(status)) status = setMessage(LocalizedText(messageOf(0, 0.0), "en"));
        return status;
    }

private:
    // Where LimitState stands: 2 beyond an outer limit, 1 beyond an inner one, 0 within.
    int depth(bool& high) {
        high = false;
        ObjectPointer<ExclusiveLimitStateMachine> machine = getLimitState();
        if (machine.get() == nullptr) return 0;
        const NodeId current = machine->getCurrentStateVar()->getId();
        const struct {
            ObjectPointer<State> state;
            int depth;
            bool high;
        } states[] = {{machine->getHighHigh(), 2, true},
                      {machine->getHigh(), 1, true},
                      {machine->getLow(), 1, false},
                      {machine->getLowLow(), 2, false}};
        for (const auto& s : states) {
            if (s.state.get() != nullptr && NodeId(*s.state->getNodeId()).compare(current) == 0) {
                high = s.high;
                return s.depth;
            }
        }
        return 0;
    }
    static std::string messageOf(int depth, double value, bool high = false) {
        const char* where = "is within -80 and 80";
        if (depth == 2) where = high ? "is above 95" : "is below -95";
        if (depth == 1) where = high ? "is above 80" : "is below -80";
        char text[96];
        std::snprintf(text, sizeof(text), "Demo.Double %s: %.2f", where, value);
        return text;
    }
    // Time and ReceiveTime of a change, at least a millisecond after the one before.
    void stamp() {
        Velquin::DateTime now = Velquin::DateTime::getUtcNow();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_lastTime.isNull()) {
                Velquin::DateTime earliest(m_lastTime);
                earliest.addMilliseconds(1);
                if (now.compare(earliest) < 0) now = earliest;
            }
            m_lastTime = now;
        }
        (void)setTime(now);
        (void)setReceiveTime(now);
    }
    /* Held while a change writes its fields: an event item reads a report's
     * fields under the lifetime lock, so a report or a refresh made meanwhile
     * on another thread never shows the Time of one change beside the
     * ReceiveTime, Severity or Message of another. Lock order: the lifetime
     * lock, then m_lock. */
    struct FieldsHeld {
        FieldsHeld() { AddressSpaceRoot::instance()->lock(); }
        ~FieldsHeld() { AddressSpaceRoot::instance()->unlock(); }
        FieldsHeld(const FieldsHeld&) = delete;
        FieldsHeld& operator=(const FieldsHeld&) = delete;
    };
    void note(const char* message) {
        FieldsHeld held;
        stamp();
        (void)setMessage(LocalizedText(message, "en"));
    }
    // The move's time, message and severity; whether the alarm rose from within the limits.
    bool noteMove() {
        bool high = false;
        const int now = depth(high);
        const Velquin::IDataValue* input = nullptr;
        double value = 0.0;
        const NodeId inputId = getInputNode();
        ObjectPointer<BaseNode> node = AddressSpaceRoot::instance()->getNode(&inputId);
        Variable* variable = dynamic_cast<Variable*>(node.get());
        if (variable != nullptr) input = variable->getDataValue();
        if (input != nullptr && input->getValue() != nullptr) value = input->getValue()->getDouble();
        bool rose;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            rose = m_depth == 0;
            m_depth = now;
        }
        FieldsHeld held;
        stamp();
        const unsigned short severity = now == 2 ? kOuterLimitSeverity : now == 1 ? kLimitSeverity : kNormalSeverity;
        const unsigned short before = getSeverity();
        if (before != severity) {
            (void)setLastSeverity(before);
            (void)setSeverity(severity);
        }
        (void)setMessage(LocalizedText(messageOf(now, value, high), "en"));
        return rose;
    }

    std::mutex m_lock;
    int m_depth = 0;                    // under m_lock
    Velquin::DateTime m_lastTime;       // under m_lock
};

// The alarms and their inputs, held until releaseDemoAlarms.
struct HeldAlarms {
    ObjectPointer<ExclusiveLevelAlarm> level, doubleAlarm;
    ObjectPointer<OffNormalAlarm> switchAlarm;
    ObjectPointer<Variable> switchInput, switchNormal;
};

HeldAlarms& heldAlarms() {
    static HeldAlarms h;
    return h;
}

ObjectPointer<BaseNode> Find(const std::string& id) {
    const NodeId nodeId = Demo(id);
    return AddressSpaceRoot::instance()->getNode(&nodeId);
}

// The node named id below Demo, initialised with its class's standard type.
tagEnumStatusCode Place(BaseNode& node, BaseNode& demo, const std::string& id, const std::string& name) {
    return ObjectServer::Place(node, id, name, settings().demoNamespace, &demo, kHasComponent, nullptr);
}

ObjectPointer<Variable> Boolean(BaseNode& demo, const std::string& name, bool initial, tagEnumStatusCode& status) {
    ObjectPointer<Variable> variable = Variable::create();
    if (variable.get() == nullptr) {
        status = Velquin::StatusCode::BadInternalError;
        return variable;
    }
    status = Place(*variable, demo, "Demo." + name, name);
    if (!IsBad(status)) status = variable->setDataType(NodeId(0, kBoolean));
    if (!IsBad(status)) status = variable->setValueRank(-1);
    if (!IsBad(status)) status = variable->setAccessLevel(kReadWrite);
    DataValue value;
    value.setValue(Value(initial));
    value.setSourceTimestamp(Velquin::DateTime::getUtcNow());
    if (!IsBad(status)) status = variable->setDataValue(value);
    return variable;
}

/* The alarm's common settings: its source and shelving, and unless it
 * describes itself (DoubleAlarm) its name, severity and message; it starts
 * enabled, and input's writes evaluate it from now on. */
tagEnumStatusCode Arm(AlarmCondition& alarm, BaseNode& input, const std::string& name, unsigned short severity,
                      double maxTimeShelved) {
    // Named after its source, as an alarm screen lists it.
    tagEnumStatusCode status = alarm.setSourceNode(*input.getNodeId());
    if (!IsBad(status)) status = alarm.setSourceName(name.substr(0, name.size() - std::string("Alarm").size()));
    if (dynamic_cast<DoubleAlarm*>(&alarm) == nullptr) {
        if (!IsBad(status)) status = alarm.setConditionName(name.substr(5));
        if (!IsBad(status)) status = alarm.setSeverity(severity);
        if (!IsBad(status)) status = alarm.setMessage(LocalizedText(name, "en"));
    }
    if (!IsBad(status)) status = alarm.setMaxTimeShelved(maxTimeShelved);
    if (!IsBad(status)) status = alarm.setInputNode(input.getNodeId());
    if (!IsBad(status)) status = alarm.enable();
    const NodeId hasCondition(0, kHasCondition);
    if (!IsBad(status)) status = input.addReference(&hasCondition, &alarm);
    return status;
}

// made, a new alarm (null: its failure), with its limits, armed on input.
tagEnumStatusCode LevelAlarm(BaseNode& demo, const char* id, const char* input, double highHigh, double high,
                             double low, double lowLow, unsigned short severity, double maxTimeShelved,
                             const ObjectPointer<ExclusiveLevelAlarm>& made) {
    ObjectPointer<BaseNode> source = Find(input);
    if (made.get() == nullptr || source.get() == nullptr) return Velquin::StatusCode::BadInternalError;
    tagEnumStatusCode status = Place(*made, demo, id, std::string(id).substr(5));
    DoubleAlarm* shown = dynamic_cast<DoubleAlarm*>(made.get());
    if (!IsBad(status) && shown != nullptr) status = shown->describe();
    if (!IsBad(status)) status = made->setHighHighLimit(highHigh);
    if (!IsBad(status)) status = made->setHighLimit(high);
    if (!IsBad(status)) status = made->setLowLimit(low);
    if (!IsBad(status)) status = made->setLowLowLimit(lowLow);
    if (!IsBad(status)) status = Arm(*made, *source, id, severity, maxTimeShelved);
    return status;
}

}  // namespace

tagEnumStatusCode buildDemoAlarms() {
    ObjectPointer<BaseNode> demo = Find("Demo");
    if (demo.get() == nullptr) return Velquin::StatusCode::BadNodeIdUnknown;
    HeldAlarms& held = heldAlarms();
    held.level = ExclusiveLevelAlarm::create();
    held.doubleAlarm = ObjectPointer<ExclusiveLevelAlarm>(new DoubleAlarm());
    tagEnumStatusCode status =
        LevelAlarm(*demo, "Demo.LevelAlarm", "Demo.Level", 90, 80, 20, 10, 500, 60000, held.level);
    if (!IsBad(status))
        status = LevelAlarm(*demo, "Demo.DoubleAlarm", "Demo.Double", 95, 80, -80, -95, 700, 30000, held.doubleAlarm);
    if (!IsBad(status)) held.switchInput = Boolean(*demo, "Switch", false, status);
    if (!IsBad(status)) held.switchNormal = Boolean(*demo, "SwitchNormal", false, status);
    if (IsBad(status)) return status;
    held.switchAlarm = OffNormalAlarm::create();
    if (held.switchAlarm.get() == nullptr) return Velquin::StatusCode::BadInternalError;
    status = Place(*held.switchAlarm, *demo, "Demo.SwitchAlarm", "SwitchAlarm");
    if (!IsBad(status)) status = held.switchAlarm->setNormalState(held.switchNormal->getNodeId());
    if (!IsBad(status)) status = Arm(*held.switchAlarm, *held.switchInput, "Demo.SwitchAlarm", 300, 60000);
    return status;
}

void releaseDemoAlarms() { heldAlarms() = HeldAlarms(); }

}  // namespace ObjectServer
