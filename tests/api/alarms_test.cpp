/* The alarm kinds over a loaded server: an input variable with a HasCondition
 * reference to the alarm is written and the alarm's own evaluation moves its
 * limit or normal states, ActiveState and hooks on the writing thread. Each
 * alarm records its hooks and reports. */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/server/addressspaceroot.h"
#include "api/server/alarms.h"
#include "api/server/nodeclasses.h"
#include "api/server/statemachine.h"
#include "api/server/statevariable.h"
#include "api/server/variable.h"
#include "api/statics.h"
#include "api/value.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "opcua_statuscodes.h"
#include "tests/api/loaded_server.h"

namespace alarms_test {

using Velquin::DataValue;
using Velquin::DateTime;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using Velquin::Value;
using namespace Velquin::Server;

// Raw status numbers to compare with what Code() returns. cSensorFailure serves as a status other
// than good: it is written together with an input value and expected back unchanged from
// getQuality().
constexpr unsigned int cGood = 0;
constexpr unsigned int cInvalidArgument = 0x80AB0000u;
constexpr unsigned int cInvalidState = 0x80AF0000u;
constexpr unsigned int cSensorFailure = 0x808B0000u;

// Turns the enumeration into the type of the constants above, so both sides of an EXPECT_EQ are
// unsigned int and a failure prints the number.
unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// An alarm of that kind that counts its hooks and reports.
template <class Alarm>
class Recorded : public Alarm {
public:
    // Plain members without a lock: the hooks run inside the write that causes them, so a test may
    // read the counters once that write has returned or its thread has been joined.
    int activations = 0, deactivations = 0, reports = 0;
    std::thread::id activatedOn;
    // Counts first and then calls the kind's own hook, so the alarm behaves as it would without
    // the recording. Leaving out the base call would change the behaviour under test.
    void onActivate() override {
        ++activations;
        activatedOn = std::this_thread::get_id();
        Alarm::onActivate();
    }
    void onDeactivate() override {
        ++deactivations;
        Alarm::onDeactivate();
    }
    // Counts the call, then hands the notifier and the base's status through unchanged. Reports
    // made while the alarm is being set up are counted too, which is why alarm() sets the counter
    // back.
    tagEnumStatusCode report(const Velquin::INodeId* notifier) override {
        ++reports;
        return Alarm::report(notifier);
    }
};

// Packs a value and its status into the DataValue that setDataValue takes. No timestamp is set
// here.
DataValue Data(const Value& value, unsigned int status = cGood) {
    DataValue written;
    written.setValue(value);
    written.setStatusCode(static_cast<tagEnumStatusCode>(status));
    return written;
}

// The fixture owns the numbering of the nodes and the helpers that build, write and read them. The
// typed suite further down derives from it, so the members must stay protected rather than
// private.
class Alarms : public LoadedServer::Fixture {
protected:
    Alarms() : LoadedServer::Fixture("urn:ostrik:test:alarms") {}

    // A new, enabled alarm in the address space, of its kind's standard type.
    template <class Alarm>
    ObjectPointer<Recorded<Alarm>> alarm() {
        ObjectPointer<Recorded<Alarm>> made(new Recorded<Alarm>());
        // One counter numbers alarms and variables alike, so no two nodes made by these helpers
        // share a NodeId within a test: the first alarm made gets 6000 and an input made next gets
        // 6001.
        const unsigned int number = m_next++;
        EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), cGood);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName("Alarm" + std::to_string(number), 1))), cGood);
        // The null type leaves the choice to the alarm's class; the test of the kinds below checks
        // that the event type is then the standard type of that class. NodeId and browse name are
        // set before init, and enable follows it.
        EXPECT_EQ(Code(made->init(nullptr)), cGood);
        EXPECT_EQ(Code(made->enable()), cGood);
        // Drops whatever init and enable reported, so tests can expect absolute counts such as
        // reports == 0. The activation counters are not set back, because tests expect them to be
        // still zero here.
        made->reports = 0;
        return made;
    }
    // A variable holding initial; with alarm, the input of that alarm.
    ObjectPointer<Variable> variable(const Value& initial, BaseNode* alarm = nullptr) {
        ObjectPointer<Variable> made = Variable::create();
        const unsigned int number = m_next++;
        EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), cGood);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName("Input" + std::to_string(number), 1))), cGood);
        EXPECT_EQ(Code(made->init(Velquin::Statics::VariableTypeId_BaseDataVariableType)), cGood);
        // The initial value goes in before the reference exists, so the alarm does not evaluate
        // it. ADeviationAlarmNeverCrossesAnAbsentLimit relies on this: its second input starts at
        // 50 with the setpoint at 100, far below the LowLow limit of 90, and activations must
        // still be 0 afterwards.
        EXPECT_EQ(Code(made->setDataValue(Data(initial))), cGood);
        if (alarm != nullptr) {
            // The reference runs from the input variable to the alarm and is what makes a write to
            // the variable reach the alarm's evaluation.
            const NodeId hasCondition(0, 9006);
            EXPECT_EQ(Code(made->addReference(&hasCondition, alarm)), cGood);
        }
        return made;
    }
    // A failed ASSERT_EQ leaves this helper but not the calling test, which goes on with its next
    // check. Callers therefore still check the state they expect after the write.
    static void write(Variable& input, const Value& value, unsigned int status = cGood) {
        ASSERT_EQ(Code(input.setDataValue(Data(value, status))), cGood);
    }
    // Arguments run from the highest limit down to the lowest. Their order by value is not
    // enforced: the tests of crossed and overlapping limits pass sets such as 40, 80, 20, 50 and
    // still expect a good status from each setter.
    static void limits(LimitAlarm& alarm, double highHigh, double high, double low, double lowLow) {
        EXPECT_EQ(Code(alarm.setHighHighLimit(highHigh)), cGood);
        EXPECT_EQ(Code(alarm.setHighLimit(high)), cGood);
        EXPECT_EQ(Code(alarm.setLowLimit(low)), cGood);
        EXPECT_EQ(Code(alarm.setLowLowLimit(lowLow)), cGood);
    }
    // The browse name of the exclusive alarm's current limit state, "" for none.
    static std::string stateOf(ExclusiveLimitAlarm& alarm) {
        // Takes the Id held by CurrentState and looks for the state object with that NodeId. A
        // null Id means no limit is crossed; an Id that matches none of the four gives "?", which
        // differs from all expected names and so fails the comparison visibly.
        ObjectPointer<ExclusiveLimitStateMachine> machine = alarm.getLimitState();
        const NodeId id = machine->getCurrentStateVar()->getId();
        if (id.isNull()) return "";
        const std::pair<const char*, ObjectPointer<State>> states[] = {{"HighHigh", machine->getHighHigh()},
                                                                       {"High", machine->getHigh()},
                                                                       {"Low", machine->getLow()},
                                                                       {"LowLow", machine->getLowLow()}};
        // A state can have been removed from the machine, as the "no High state" case does, so its
        // getter's pointer is tested before it is followed.
        for (const auto& s : states)
            if (s.second.get() != nullptr && NodeId(*s.second->getNodeId()).compare(id) == 0) return s.first;
        return "?";
    }
    // The same lookup as stateOf, made on LastTransition. An empty result means that the
    // variable's Id is null, as it is after a move that no transition of the machine links, such
    // as from LowLow straight to High.
    static std::string transitionOf(ExclusiveLimitAlarm& alarm) {
        ObjectPointer<ExclusiveLimitStateMachine> machine = alarm.getLimitState();
        const NodeId id = machine->getLastTransitionVar()->getId();
        if (id.isNull()) return "";
        const std::pair<const char*, ObjectPointer<Transition>> transitions[] = {
            {"HighToHighHigh", machine->getHighToHighHigh()},
            {"HighHighToHigh", machine->getHighHighToHigh()},
            {"LowToLowLow", machine->getLowToLowLow()},
            {"LowLowToLow", machine->getLowLowToLow()}};
        for (const auto& t : transitions)
            if (t.second.get() != nullptr && NodeId(*t.second->getNodeId()).compare(id) == 0) return t.first;
        return "?";
    }
    // The non-exclusive states set, as "LowLow Low High HighHigh" in that order.
    static std::string statesOf(NonExclusiveLimitAlarm& alarm) {
        // Collects names from the lowest state to the highest, so expected strings have one fixed
        // spelling: an input below both low limits gives "LowLow Low". A state variable that was
        // removed counts as not set.
        std::string shown;
        const std::pair<const char*, ObjectPointer<TwoStateVariable>> states[] = {
            {"LowLow", alarm.getLowLowStateVar()},
            {"Low", alarm.getLowStateVar()},
            {"High", alarm.getHighStateVar()},
            {"HighHigh", alarm.getHighHighStateVar()}};
        for (const auto& s : states)
            if (s.second.get() != nullptr && s.second->getCurrentState())
                shown += std::string(shown.empty() ? "" : " ") + s.first;
        return shown;
    }

    // GoogleTest builds a new fixture for each test, so the numbering starts again at 6000 in each
    // one.
    unsigned int m_next = 6000;
};

// Compares false with any limit, so writing it must look like a value inside the limits, not like
// a failed conversion that leaves the state alone.
const double cNaN = std::numeric_limits<double>::quiet_NaN();
const NodeId kHasCondition(0, 9006);

// One write and what follows from it.
struct Step {
    // The rows of a table run in order against the same alarm, so what a row expects depends on
    // the state the row before it left. Inserting or moving a row can change the expected counts
    // and transition of the next one.
    Value x;
    const char* state;       // exclusive: the limit state; non-exclusive: the states set
    const char* transition;  // exclusive: LastTransition ("" reset or unchanged from none)
    bool active;
    int activations, deactivations, reports;  // added by this write
};

template <class Alarm>
void RunSteps(Recorded<Alarm>& alarm, Variable& input, const std::vector<Step>& steps,
         const std::function<std::string()>& state, const std::function<std::string()>& transition) {
    // Writes each row's value and compares the state, ActiveState and the counters. The two
    // readers are passed in as functions so that one loop serves both exclusive and non-exclusive
    // alarms, which hold their states differently.
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + s.x.toString());
        // Snapshots taken before the write, so the row's figures are what this single write added
        // and not running totals.
        const int a = alarm.activations, d = alarm.deactivations, r = alarm.reports;
        ASSERT_EQ(Code(input.setDataValue(Data(s.x))), cGood);
        EXPECT_EQ(state(), s.state);
        // Callers with a non-exclusive alarm pass nullptr, which makes an empty function that
        // tests false; the transition column of their rows is then not looked at.
        if (transition) {
            EXPECT_EQ(transition(), s.transition);
        }
        EXPECT_EQ(alarm.getActiveStateVar()->getCurrentState(), s.active);
        EXPECT_EQ(alarm.activations - a, s.activations);
        EXPECT_EQ(alarm.deactivations - d, s.deactivations);
        EXPECT_EQ(alarm.reports - r, s.reports);
    }
}

Value Text(const std::string& text) {
    Value v;
    v.setString(text);
    return v;
}

// ---------------------------------------------------------------- exclusive

TEST_F(Alarms, AnExclusiveLevelAlarmMovesItsLimitStateOnEachWrite) {
    // With limits 90, 80, 20 and 10 the rows walk through all four states. Any move to another
    // limit state activates and reports again, without a deactivation in between: 85 to 90 adds
    // one activation although the alarm was active already. Only the return to no state
    // deactivates, once.
    auto made = alarm<ExclusiveLevelAlarm>();
    limits(*made, 90, 80, 20, 10);
    ObjectPointer<Variable> input = variable(Value(50.0), made.get());
    ExclusiveLimitAlarm& a = *made;
    const std::vector<Step> steps = {
        {Value(85.0), "High", "", true, 1, 0, 1},
        {Value(90.0), "HighHigh", "HighToHighHigh", true, 1, 0, 1},  // the comparison includes equality
        {Value(86.0), "High", "HighHighToHigh", true, 1, 0, 1},
        {Value(86.0), "High", "HighHighToHigh", true, 0, 0, 0},  // no change: Quality only
        {Value(50.0), "", "", false, 0, 1, 1},                   // both components reset
        {Value(10.0), "LowLow", "", true, 1, 0, 1},              // the outer limit first
        {Value(15.0), "Low", "LowLowToLow", true, 1, 0, 1},
        {Value(5.0), "LowLow", "LowToLowLow", true, 1, 0, 1},
        {Value(85.0), "High", "", true, 1, 0, 1},  // no transition links Low and High
        {Value(cNaN), "", "", false, 0, 1, 1},     // NaN crosses nothing
    };
    RunSteps(*made, *input, steps, [&] { return stateOf(a); }, [&] { return transitionOf(a); });
    // The evaluation also records which variable fed the alarm.
    EXPECT_EQ(made->getInputNode().toString(), NodeId(*input->getNodeId()).toString());
}

TEST_F(Alarms, ExclusiveInputsConvertOnlyByIdentityOrImplicitCastAndQualityIsAlwaysWritten) {
    auto made = alarm<ExclusiveLevelAlarm>();
    limits(*made, 90, 80, 20, 10);
    ObjectPointer<Variable> input = variable(Value(50.0), made.get());
    // set fills an empty Value in place, so the "empty" case can simply leave it as it is.
    // converts says whether the value is expected to reach the limit test at all.
    struct Case {
        const char* name;
        std::function<void(Value&)> set;
        unsigned int status;
        bool converts;
    };
    // The convertible inputs hold 85 or 85.5, which lie between the High limit 80 and the HighHigh
    // limit 90, so "High" shows that the conversion worked. A bad status does not stop the
    // evaluation: the Double with a bad status still selects High.
    const Case cases[] = {
        {"SByte", [](Value& v) { v.setInt8(85); }, cGood, true},
        {"Byte", [](Value& v) { v.setUInt8(85); }, cGood, true},
        {"Int16", [](Value& v) { v.setInt16(85); }, cGood, true},
        {"UInt16", [](Value& v) { v.setUInt16(85); }, cGood, true},
        {"Int32", [](Value& v) { v.setInt32(85); }, cGood, true},
        {"UInt32", [](Value& v) { v.setUInt32(85); }, cGood, true},
        {"Int64", [](Value& v) { v.setInt64(85); }, cGood, true},
        {"UInt64", [](Value& v) { v.setUInt64(85); }, cGood, true},
        {"Float", [](Value& v) { v.setFloat(85.5f); }, cGood, true},
        {"Double with a bad status", [](Value& v) { v.setDouble(85); }, cSensorFailure, true},
        {"String of a number", [](Value& v) { v.setString("85.5"); }, cGood, true},
        {"String of a word", [](Value& v) { v.setString("high"); }, cGood, false},
        {"Double array", [](Value& v) { v.setDoubleArray({85.0, 86.0}); }, cGood, false},
        {"DateTime", [](Value& v) { DateTime now = DateTime::getUtcNow(); v.setDateTime(&now); }, cGood, false},
        {"NodeId", [](Value& v) { NodeId id(0, 85); v.setNodeId(&id); }, cSensorFailure, false},
        {"empty", [](Value&) {}, cGood, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Returns the alarm to no state before each case, so that "High" must come from the case's
        // own write and not from the one before it.
        write(*input, Value(50.0));
        ASSERT_EQ(stateOf(*made), "");
        // Read after the write of 50, because leaving High makes a report of its own that must not
        // be counted for the case.
        const int before = made->reports;
        Value x;
        c.set(x);
        write(*input, x, c.status);
        EXPECT_EQ(Code(made->getQuality()), c.status) << "Quality first, whatever follows";
        EXPECT_EQ(stateOf(*made), c.converts ? "High" : "");
        EXPECT_EQ(made->reports - before, c.converts ? 1 : 0);
    }
    // A value that does not convert leaves a limit state as it is.
    write(*input, Value(85.0));
    // The word cannot be read as a number, so the evaluation ends before the limits and High
    // stays. This differs from NaN, which is a number and clears the state.
    write(*input, Text("low"));
    EXPECT_EQ(stateOf(*made), "High");
}

TEST_F(Alarms, ExclusiveLimitsAreTestedLowSideFirstAndAnAbsentLimitOrStateIsNeverSelected) {
    {
        SCOPED_TRACE("crossed limits");
        auto made = alarm<ExclusiveLevelAlarm>();
        // HighHigh is 40 and LowLow is 50, so the input 45 crosses both at once (45 >= 40 and 45
        // <= 50), while High at 80 and Low at 20 are not crossed. The low side is tested first,
        // hence LowLow.
        limits(*made, 40, 80, 20, 50);
        ObjectPointer<Variable> input = variable(Value(0.0), made.get());
        write(*input, Value(45.0));
        EXPECT_EQ(stateOf(*made), "LowLow");
    }
    {
        SCOPED_TRACE("no HighLimit");
        auto made = alarm<ExclusiveLevelAlarm>();
        limits(*made, 90, 80, 20, 10);
        ASSERT_EQ(Code(made->getHighLimitVar()->removeTree()), cGood);
        // With the limit's variable gone there is nowhere to store the value, and the setter says
        // so by its status. The getter with an output argument does the same and leaves the
        // argument alone.
        EXPECT_EQ(Code(made->setHighLimit(80)), cInvalidState);
        double limit = -1;
        EXPECT_EQ(Code(made->getHighLimit(limit)), cInvalidState);
        EXPECT_EQ(limit, -1) << "unchanged";
        // This overload has no status to return and gives 0.0 for a missing limit. The evaluation
        // must not take that 0.0 for a limit, since 80 and 85 below would then both select High.
        EXPECT_EQ(made->getHighLimit(), 0.0);
        ObjectPointer<Variable> input = variable(Value(50.0), made.get());
        // 0 is under the LowLow limit and moves the alarm first, so the empty state at 80 and 85
        // is the result of an evaluation and not just the starting state.
        for (double x : {0.0, 80.0, 85.0}) {
            write(*input, Value(x));
            EXPECT_EQ(stateOf(*made), x == 0.0 ? "LowLow" : "") << x;
        }
        write(*input, Value(95.0));
        EXPECT_EQ(stateOf(*made), "HighHigh");
    }
    {
        SCOPED_TRACE("no High state");
        auto made = alarm<ExclusiveLevelAlarm>();
        limits(*made, 90, 80, 20, 10);
        // Here the limit 80 remains and only its state is missing. An input of 85 crosses the
        // limit but has no state to select, so nothing changes and nothing is reported.
        ASSERT_EQ(Code(made->getLimitState()->getHigh()->removeTree()), cGood);
        ObjectPointer<Variable> input = variable(Value(50.0), made.get());
        write(*input, Value(85.0));
        EXPECT_EQ(stateOf(*made), "");
        EXPECT_EQ(made->reports, 0);
    }
}

TEST_F(Alarms, AnExclusiveDeviationAlarmAddsTheSetpointToEachLimit) {
    auto made = alarm<ExclusiveDeviationAlarm>();
    // The limits are offsets from the setpoint. With a setpoint of 100 they become 110, 105, 95
    // and 90, and equality crosses them as it does for a level alarm.
    limits(*made, 10, 5, -5, -10);
    ObjectPointer<Variable> setpoint = variable(Value(100.0));
    ObjectPointer<Variable> input = variable(Value(100.0), made.get());
    // Without a setpoint only Quality is written.
    write(*input, Value(120.0), cSensorFailure);
    EXPECT_EQ(Code(made->getQuality()), cSensorFailure);
    EXPECT_EQ(stateOf(*made), "");
    EXPECT_EQ(made->reports, 0);
    ASSERT_EQ(Code(made->setSetpointVar(setpoint.get())), cGood);
    EXPECT_EQ(made->getSetpointVar().get(), setpoint.get());
    ExclusiveLimitAlarm& a = *made;
    // Text that reads as a number takes part: "94.5" lies between 90 and 95 and moves LowLow to
    // Low, and "95.5" is back inside the limits. "far" does not convert and leaves the alarm as it
    // was. From HighHigh at 110 to Low at 95 no transition exists, so LastTransition is reset.
    const std::vector<Step> steps = {
        {Value(104.0), "", "", false, 0, 0, 0},
        {Value(105.0), "High", "", true, 1, 0, 1},
        {Value(110.0), "HighHigh", "HighToHighHigh", true, 1, 0, 1},
        {Value(95.0), "Low", "", true, 1, 0, 1},
        {Value(90.0), "LowLow", "LowToLowLow", true, 1, 0, 1},
        {Text("94.5"), "Low", "LowLowToLow", true, 1, 0, 1},
        {Text("95.5"), "", "", false, 0, 1, 1},
        {Text("far"), "", "", false, 0, 0, 0},
    };
    RunSteps(*made, *input, steps, [&] { return stateOf(a); }, [&] { return transitionOf(a); });

    // A null setpoint is refused and the one held stays.
    EXPECT_EQ(Code(made->setSetpointVar(nullptr)), cInvalidArgument);
    EXPECT_EQ(made->getSetpointVar().get(), setpoint.get());
    // The setpoint changed while active: the next input write is evaluated against it.
    write(*input, Value(105.0));
    ASSERT_EQ(stateOf(*made), "High");
    // Raises the effective Low limit from 95 to 105 (110 - 5). The state stays High until the
    // input is written again; the same 105 then equals the Low limit and the alarm goes straight
    // from High to Low.
    write(*setpoint, Value(110.0));
    EXPECT_EQ(stateOf(*made), "High") << "the setpoint's own write evaluates nothing";
    write(*input, Value(105.0));
    EXPECT_EQ(stateOf(*made), "Low");
    // A setpoint that does not read stops the evaluation after Quality.
    write(*setpoint, Text("none"));
    // Against any earlier setpoint 200 would be HighHigh. The setpoint now holds a word, so the
    // state remains Low, yet the write's status still arrives in Quality because that is set
    // before the setpoint is read.
    write(*input, Value(200.0), cSensorFailure);
    EXPECT_EQ(stateOf(*made), "Low");
    EXPECT_EQ(Code(made->getQuality()), cSensorFailure);
}

TEST_F(Alarms, ADeviationAlarmNeverCrossesAnAbsentLimit) {
    // An absent HighLimit is no limit at the setpoint: the setpoint itself is normal.
    auto exclusive = alarm<ExclusiveDeviationAlarm>();
    // If the removed HighLimit counted as an offset of 0, its threshold would be the setpoint,
    // 100, and an input of 100 would select High by equality. The limit that remains on that side
    // is 100 + 10, so 109 is still normal and 110 is HighHigh.
    limits(*exclusive, 10, 5, -5, -10);
    ASSERT_EQ(Code(exclusive->getHighLimitVar()->removeTree()), cGood);
    ObjectPointer<Variable> setpoint = variable(Value(100.0));
    ASSERT_EQ(Code(exclusive->setSetpointVar(setpoint.get())), cGood);
    ObjectPointer<Variable> input = variable(Value(50.0), exclusive.get());
    write(*input, Value(100.0));
    EXPECT_EQ(stateOf(*exclusive), "");
    EXPECT_FALSE(exclusive->getActiveStateVar()->getCurrentState());
    write(*input, Value(109.0));
    EXPECT_EQ(stateOf(*exclusive), "");
    write(*input, Value(110.0));
    EXPECT_EQ(stateOf(*exclusive), "HighHigh");

    auto nonExclusive = alarm<NonExclusiveDeviationAlarm>();
    EXPECT_EQ(Code(nonExclusive->setHighHighLimit(10)), cGood);
    EXPECT_EQ(Code(nonExclusive->setLowLimit(-5)), cGood);
    EXPECT_EQ(Code(nonExclusive->setLowLowLimit(-10)), cGood);
    ASSERT_EQ(Code(nonExclusive->getHighLimitVar()->removeTree()), cGood);
    // Both alarms share the one setpoint variable, which still holds 100.
    ASSERT_EQ(Code(nonExclusive->setSetpointVar(setpoint.get())), cGood);
    ObjectPointer<Variable> second = variable(Value(50.0), nonExclusive.get());
    write(*second, Value(100.0));
    EXPECT_EQ(statesOf(*nonExclusive), "");
    EXPECT_EQ(nonExclusive->activations, 0);
    // 90 equals the LowLow threshold (100 - 10) and is below the Low one (100 - 5), so a
    // non-exclusive alarm sets both states.
    write(*second, Value(90.0));
    EXPECT_EQ(statesOf(*nonExclusive), "LowLow Low");
}

// ---------------------------------------------------------------- non-exclusive

TEST_F(Alarms, ANonExclusiveLevelAlarmSetsEveryStateItsLimitsCross) {
    // Each state follows its own limit, so 95 sets High and HighHigh together. Any change in the
    // set of states while some remain set activates and reports once more, even when a state is
    // only dropped, as from 95 to 80. One write counts once however many states it changes: 5 to
    // 85 clears two and sets a third.
    auto made = alarm<NonExclusiveLevelAlarm>();
    limits(*made, 90, 80, 20, 10);
    ObjectPointer<Variable> input = variable(Value(50.0), made.get());
    NonExclusiveLimitAlarm& a = *made;
    const std::vector<Step> steps = {
        {Value(85.0), "High", "", true, 1, 0, 1},
        {Value(95.0), "High HighHigh", "", true, 1, 0, 1},
        {Value(80.0), "High", "", true, 1, 0, 1},  // equality counts
        {Value(50.0), "", "", false, 0, 1, 1},
        {Value(50.0), "", "", false, 0, 0, 0},  // Quality only
        {Value(5.0), "LowLow Low", "", true, 1, 0, 1},
        {Value(85.0), "High", "", true, 1, 0, 1},
        {Value(cNaN), "", "", false, 0, 1, 1},
        {Text("word"), "", "", false, 0, 0, 0},
    };
    RunSteps(*made, *input, steps, [&] { return statesOf(a); }, nullptr);

    // A state that stays is not written again.
    write(*input, Value(85.0));
    // The whole data value is kept as text, because a second write of true would not show in the
    // Boolean alone. The pause gives the clock time to move on, so that a rewritten value can be
    // told from the old one.
    const std::string high = made->getHighStateVar()->getDataValue()->toString();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    write(*input, Value(95.0));
    EXPECT_EQ(statesOf(*made), "High HighHigh");
    EXPECT_EQ(made->getHighStateVar()->getDataValue()->toString(), high);
}

TEST_F(Alarms, NonExclusiveOverlappingLimitsAndAbsentLimitsOrStates) {
    {
        SCOPED_TRACE("overlapping limits");
        auto made = alarm<NonExclusiveLevelAlarm>();
        // High is 40 and Low is 60, so 50 crosses both and both states are set. An exclusive alarm
        // would have to choose one.
        limits(*made, 90, 40, 60, 10);
        ObjectPointer<Variable> input = variable(Value(0.0), made.get());
        write(*input, Value(50.0));
        EXPECT_EQ(statesOf(*made), "Low High");
    }
    {
        SCOPED_TRACE("no HighLimit: HighState is never written");
        auto made = alarm<NonExclusiveLevelAlarm>();
        limits(*made, 90, 80, 20, 10);
        // HighState is set by hand before its limit is removed, so it would show if an evaluation
        // cleared it.
        ASSERT_EQ(Code(made->getHighStateVar()->setCurrentState(true)), cGood);
        ASSERT_EQ(Code(made->getHighLimitVar()->removeTree()), cGood);
        ObjectPointer<Variable> input = variable(Value(85.0), made.get());
        // With the High limit gone only 95 crosses anything, namely HighHigh, and the last 50 ends
        // that: one activation and one deactivation. HighState stays true throughout, and it does
        // not keep the alarm active after that last write.
        for (double x : {50.0, 85.0, 95.0, 50.0}) write(*input, Value(x));
        EXPECT_TRUE(made->getHighStateVar()->getCurrentState());
        EXPECT_EQ(made->activations, 1);
        EXPECT_EQ(made->deactivations, 1);
    }
    {
        SCOPED_TRACE("no HighHighState");
        auto made = alarm<NonExclusiveRateOfChangeAlarm>();
        limits(*made, 90, 80, 20, 10);
        ASSERT_EQ(Code(made->getHighHighStateVar()->removeTree()), cGood);
        // The state variable has been removed, so its text cannot be set either. An input of 95
        // crosses both high limits, but only the High state is left to show it.
        EXPECT_EQ(Code(made->setHighHighState(LocalizedText("x", ""))), cInvalidState);
        ObjectPointer<Variable> input = variable(Value(50.0), made.get());
        write(*input, Value(95.0));
        EXPECT_EQ(statesOf(*made), "High");
    }
}

TEST_F(Alarms, ANonExclusiveDeviationAlarmFollowsItsSetpoint) {
    auto made = alarm<NonExclusiveDeviationAlarm>();
    limits(*made, 10, 5, -5, -10);
    ObjectPointer<Variable> input = variable(Value(100.0), made.get());
    // Without a setpoint there is nothing to add the limits to, so even 150 sets no state.
    write(*input, Value(150.0));
    EXPECT_EQ(statesOf(*made), "") << "no setpoint";
    ObjectPointer<Variable> setpoint = variable(Value(100.0));
    ASSERT_EQ(Code(made->setSetpointVar(setpoint.get())), cGood);
    // Setting the same variable twice is accepted, and a null pointer is refused without letting
    // go of the variable already held.
    ASSERT_EQ(Code(made->setSetpointVar(setpoint.get())), cGood) << "the same again";
    EXPECT_EQ(Code(made->setSetpointVar(nullptr)), cInvalidArgument);
    EXPECT_EQ(made->getSetpointVar().get(), setpoint.get());
    NonExclusiveLimitAlarm& a = *made;
    const std::vector<Step> steps = {
        {Value(104.0), "", "", false, 0, 0, 0},     {Value(105.0), "High", "", true, 1, 0, 1},
        {Value(110.0), "High HighHigh", "", true, 1, 0, 1}, {Value(95.0), "Low", "", true, 1, 0, 1},
        {Value(90.0), "LowLow Low", "", true, 1, 0, 1},
    };
    RunSteps(*made, *input, steps, [&] { return statesOf(a); }, nullptr);
    // The input 90 is written again with nothing changed but the setpoint. Against 100 it was at
    // the LowLow threshold; against 80 it equals the HighHigh threshold (80 + 10), so the low
    // states give way to the high ones.
    write(*setpoint, Value(80.0));
    write(*input, Value(90.0));
    EXPECT_EQ(statesOf(*made), "High HighHigh") << "the new setpoint counts at the next write";
}

// ---------------------------------------------------------------- off-normal, trip, discrete

template <class T>
class NormalAlarms : public Alarms {};
using NormalKinds = ::testing::Types<OffNormalAlarm, TripAlarm>;
// Runs each TYPED_TEST below once for each class in the list. In those bodies the fixture is a
// template, so its members need this-> and its member template the template keyword to be found.
TYPED_TEST_SUITE(NormalAlarms, NormalKinds);

TYPED_TEST(NormalAlarms, AreActiveWhileTheInputDiffersFromTheNormalValue) {
    auto made = this->template alarm<TypeParam>();
    ObjectPointer<Variable> normal = this->variable(Value(false));
    // NormalState holds the NodeId of a variable, not the normal value itself. The value is read
    // from that variable when the input is evaluated.
    ASSERT_EQ(Code(made->setNormalState(normal->getNodeId())), cGood);
    EXPECT_EQ(made->getNormalState().toString(), NodeId(*normal->getNodeId()).toString());
    ObjectPointer<Variable> input = this->variable(Value(false), made.get());
    struct Case {
        Value x;
        unsigned int status;
        bool active;
        int activations, deactivations, reports;
    };
    // The comparison takes in the data type: the Int32 0 differs from the Boolean false and
    // activates the alarm. A change of status alone moves Quality and leaves the state, the hooks
    // and the reports as they are.
    const Case cases[] = {
        {Value(true), cGood, true, 1, 0, 1},
        {Value(true), cGood, true, 0, 0, 0},           // reported once
        {Value(true), cSensorFailure, true, 0, 0, 0},  // Quality alone follows
        {Value(false), cGood, false, 0, 1, 1},
        {Value(0), cGood, true, 1, 0, 1},  // an Int32 0 is not the Boolean false
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x.toString());
        const int a = made->activations, d = made->deactivations, r = made->reports;
        this->write(*input, c.x, c.status);
        EXPECT_EQ(Code(made->getQuality()), c.status);
        EXPECT_EQ(made->getActiveStateVar()->getCurrentState(), c.active);
        EXPECT_EQ(made->activations - a, c.activations);
        EXPECT_EQ(made->deactivations - d, c.deactivations);
        EXPECT_EQ(made->reports - r, c.reports);
        // A new activation must also ask for acknowledgement again, retain the condition and name
        // the variable that caused it. Rows without an activation skip these checks.
        if (c.activations == 1) {
            EXPECT_FALSE(made->getAckedStateVar()->getCurrentState());
            EXPECT_TRUE(made->getRetain());
            EXPECT_EQ(made->getInputNode().toString(), NodeId(*input->getNodeId()).toString());
        }
    }
}

TYPED_TEST(NormalAlarms, NeedANormalVariableThatReadsAndCompareTypeAndValue) {
    // No NormalState value: never active, Quality still follows.
    auto unset = this->template alarm<TypeParam>();
    ObjectPointer<Variable> input = this->variable(Value(false), unset.get());
    this->write(*input, Value(true), cSensorFailure);
    EXPECT_EQ(Code(unset->getQuality()), cSensorFailure);
    EXPECT_FALSE(unset->getActiveStateVar()->getCurrentState());
    // A NormalState naming no node: never active.
    ASSERT_EQ(Code(unset->setNormalState(NodeId(1, 99999))), cGood);
    // The NodeId is accepted although no such node exists; its absence matters only when the input
    // is evaluated, which then finds no normal value and leaves the alarm inactive.
    this->write(*input, Value(true));
    EXPECT_FALSE(unset->getActiveStateVar()->getCurrentState());
    EXPECT_EQ(unset->reports, 0);

    // An Int32 5 is normal for an Int32 input 5 only, not for a Double 5.0.
    auto made = this->template alarm<TypeParam>();
    ObjectPointer<Variable> normal = this->variable(Value(5));
    ASSERT_EQ(Code(made->setNormalState(normal->getNodeId())), cGood);
    ObjectPointer<Variable> second = this->variable(Value(5), made.get());
    this->write(*second, Value(5));
    EXPECT_FALSE(made->getActiveStateVar()->getCurrentState());
    // Equal as a number, but a Double against the Int32 held by the normal variable, so the alarm
    // becomes active.
    this->write(*second, Value(5.0));
    EXPECT_TRUE(made->getActiveStateVar()->getCurrentState());
    // The normal value is read at each input write.
    this->write(*normal, Value(5.0));
    // Writing the normal variable evaluates nothing, so the alarm is still active although the two
    // values now agree. The next write of the input compares them and ends it.
    EXPECT_TRUE(made->getActiveStateVar()->getCurrentState());
    this->write(*second, Value(5.0));
    EXPECT_FALSE(made->getActiveStateVar()->getCurrentState());
}

TEST_F(Alarms, ADiscreteAlarmLeavesItsInputToTheApplication) {
    auto made = alarm<DiscreteAlarm>();
    ObjectPointer<Variable> input = variable(Value(false), made.get());
    write(*input, Value(true), cSensorFailure);
    EXPECT_FALSE(made->getActiveStateVar()->getCurrentState());
    // The counters only go up, so a sum of zero means that each of them is zero.
    EXPECT_EQ(made->activations + made->deactivations + made->reports, 0);
}

// ---------------------------------------------------------------- kinds

TEST_F(Alarms, EachKindHasItsStandardTypeAndTheFactoryMakesItsClassForACoreInstance) {
    struct Case {
        unsigned int type;
        std::function<ObjectPointer<AlarmCondition>()> make;
        std::function<bool(Object*)> isKind;
    };
    // Only the type of the argument is used; the pointers passed in are empty and are not
    // followed. Both functions wrap lambdas without captures, so they remain valid after this call
    // returns.
    auto kind = [](auto made) {
        using T = typename std::remove_reference<decltype(*made.get())>::type;
        return std::make_pair(std::function<ObjectPointer<AlarmCondition>()>([] { return T::create(); }),
                              std::function<bool(Object*)>([](Object* o) { return dynamic_cast<T*>(o) != nullptr; }));
    };
    // Each call of kind returns the same pair of function types whatever the alarm class, which
    // lets all classes share one array. The number is the NodeId of the kind's type in namespace
    // 0.
    const std::pair<unsigned int, decltype(kind(ObjectPointer<LimitAlarm>()))> cases[] = {
        {2955, kind(ObjectPointer<LimitAlarm>())},
        {9341, kind(ObjectPointer<ExclusiveLimitAlarm>())},
        {9482, kind(ObjectPointer<ExclusiveLevelAlarm>())},
        {9623, kind(ObjectPointer<ExclusiveRateOfChangeAlarm>())},
        {9764, kind(ObjectPointer<ExclusiveDeviationAlarm>())},
        {9906, kind(ObjectPointer<NonExclusiveLimitAlarm>())},
        {10060, kind(ObjectPointer<NonExclusiveLevelAlarm>())},
        {10214, kind(ObjectPointer<NonExclusiveRateOfChangeAlarm>())},
        {10368, kind(ObjectPointer<NonExclusiveDeviationAlarm>())},
        {10523, kind(ObjectPointer<DiscreteAlarm>())},
        {10637, kind(ObjectPointer<OffNormalAlarm>())},
        {10751, kind(ObjectPointer<TripAlarm>())},
    };
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ObjectPointer<AlarmCondition> made = c.second.first();
        ASSERT_NE(made.get(), nullptr);
        const unsigned int number = m_next++;
        ASSERT_EQ(Code(made->setNodeId(NodeId(1, number))), cGood);
        ASSERT_EQ(Code(made->setBrowseName(QualifiedName("Kind" + std::to_string(number), 1))), cGood);
        ASSERT_EQ(Code(made->init(nullptr)), cGood);
        // init received no type, so this one comes from the class itself.
        EXPECT_EQ(made->getEventType().toString(), NodeId(0, c.first).toString());
        // A core instance of the type gets its twin of the kind's class through the Creator.
        const NodeId typeId(0, c.first);
        ObjectPointer<BaseNode> type = root->getNode(&typeId);
        ObjectPointer<Object> instance;
        // Goes the other way round: starts from the type node and lets the server choose the
        // class. The dynamic_cast in isKind checks that choice, though it would also accept a
        // class derived from the expected one.
        ASSERT_EQ(Code(root->createObjectInstance(dynamic_cast<ObjectType*>(type.get()), instance)), cGood);
        EXPECT_TRUE(c.second.second(instance.get()));
    }
    // The limit state machine is one of its own class.
    auto exclusive = alarm<ExclusiveRateOfChangeAlarm>();
    ASSERT_NE(exclusive->getLimitState().get(), nullptr);
    EXPECT_EQ(exclusive->getLimitState()->getHighToHighHigh()->getTransitionNumber(), 4u);
}

TEST_F(Alarms, TheRateOfChangeKindsEvaluateTheRateTheApplicationWrites) {
    auto exclusive = alarm<ExclusiveRateOfChangeAlarm>();
    limits(*exclusive, 10, 5, -5, -10);
    // The variable holds the rate itself. The alarm works out no rate from successive values or
    // times and compares what is written directly with its limits, as a level alarm does.
    ObjectPointer<Variable> rate = variable(Value(0.0), exclusive.get());
    auto nonExclusive = alarm<NonExclusiveRateOfChangeAlarm>();
    limits(*nonExclusive, 10, 5, -5, -10);
    // A second reference from the same variable, so one write evaluates both alarms. For -12 the
    // exclusive one shows the outer state alone and the other shows both.
    ASSERT_EQ(Code(rate->addReference(&kHasCondition, nonExclusive.get())), cGood);
    const struct {
        double x;
        const char* exclusive;
        const char* nonExclusive;
    } cases[] = {{6, "High", "High"}, {-12, "LowLow", "LowLow Low"}, {0, "", ""}, {10, "HighHigh", "High HighHigh"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        write(*rate, Value(c.x));
        EXPECT_EQ(stateOf(*exclusive), c.exclusive);
        EXPECT_EQ(statesOf(*nonExclusive), c.nonExclusive);
    }
}

TEST_F(Alarms, TheEvaluationRunsOnTheThreadThatWritesTheInput) {
    auto made = alarm<ExclusiveLevelAlarm>();
    limits(*made, 90, 80, 20, 10);
    ObjectPointer<Variable> input = variable(Value(50.0), made.get());
    std::thread::id writer;
    int activationsSeen = -1;
    // join() comes before the checks, so the plain variables filled on the other thread can be
    // read here. activationsSeen is taken on the writing thread right after the write: a hook that
    // ran later or elsewhere would leave it at 0.
    std::thread([&] {
        writer = std::this_thread::get_id();
        write(*input, Value(85.0));
        activationsSeen = made->activations;  // done by the time the write returns
    }).join();
    EXPECT_EQ(activationsSeen, 1);
    EXPECT_EQ(made->activatedOn, writer);
    EXPECT_EQ(stateOf(*made), "High");
}

// ---------------------------------------------------------------- branches

TEST_F(Alarms, BranchesCopyTheLimitsTheStatesTheSetpointAndNormalState) {
    auto exclusive = alarm<ExclusiveDeviationAlarm>();
    limits(*exclusive, 10, 5, -5, -10);
    ObjectPointer<Variable> setpoint = variable(Value(100.0));
    ASSERT_EQ(Code(exclusive->setSetpointVar(setpoint.get())), cGood);
    ObjectPointer<Variable> input = variable(Value(100.0), exclusive.get());
    write(*input, Value(106.0));
    ASSERT_EQ(stateOf(*exclusive), "High");
    // Made by create() without a NodeId or init; createBranch fills it from the trunk. The input
    // 106 put the trunk in High beforehand (100 + 5 is crossed), so there is a current state to
    // copy.
    ObjectPointer<ExclusiveDeviationAlarm> branch = ExclusiveDeviationAlarm::create();
    ASSERT_EQ(Code(exclusive->createBranch(branch.get())), cGood);
    EXPECT_EQ(branch->getHighLimit(), 5.0);
    EXPECT_EQ(branch->getLowLowLimit(), -10.0);
    // The limit values match the trunk's, but the branch has its own variables, so the two must be
    // different nodes. The same is checked for the limit state machine.
    EXPECT_NE(branch->getHighLimitVar().get(), exclusive->getHighLimitVar().get());
    ObjectPointer<ExclusiveLimitStateMachine> machine = branch->getLimitState();
    ASSERT_NE(machine.get(), nullptr);
    EXPECT_NE(machine.get(), exclusive->getLimitState().get());
    // The branch's CurrentState names the trunk's state by its NodeId. The branch's machine has no
    // state objects of its own, so stateOf would give "?" for a branch that is in a state.
    EXPECT_EQ(machine->getCurrentStateVar()->getId().toString(),
              exclusive->getLimitState()->getCurrentStateVar()->getId().toString());
    EXPECT_EQ(machine->getHigh().get(), nullptr) << "the states stay the trunk's";

    auto nonExclusive = alarm<NonExclusiveLevelAlarm>();
    limits(*nonExclusive, 90, 80, 20, 10);
    ObjectPointer<NonExclusiveLevelAlarm> second = NonExclusiveLevelAlarm::create();
    ASSERT_EQ(Code(nonExclusive->createBranch(second.get())), cGood);
    EXPECT_EQ(second->getHighHighLimit(), 90.0);
    ASSERT_NE(second->getHighStateVar().get(), nullptr);
    EXPECT_NE(second->getHighStateVar().get(), nonExclusive->getHighStateVar().get());

    auto offNormal = alarm<OffNormalAlarm>();
    // No node of this number is made here; the branch copies the NodeId as it stands, without
    // needing the node it names.
    ASSERT_EQ(Code(offNormal->setNormalState(NodeId(1, 4242))), cGood);
    ObjectPointer<OffNormalAlarm> third = OffNormalAlarm::create();
    ASSERT_EQ(Code(offNormal->createBranch(third.get())), cGood);
    EXPECT_EQ(third->getNormalState().toString(), "ns=1;i=4242");
    // A trunk without NormalState still gives a good branch.
    ASSERT_EQ(Code(offNormal->getNormalStateVar()->removeTree()), cGood);
    // The missing variable is passed over, not treated as a failure, and the branch ends up
    // without one as well.
    ObjectPointer<OffNormalAlarm> fourth = OffNormalAlarm::create();
    EXPECT_EQ(Code(offNormal->createBranch(fourth.get())), cGood);
    EXPECT_EQ(fourth->getNormalStateVar().get(), nullptr);
}

}  // namespace alarms_test
