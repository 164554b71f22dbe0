// node-opcua's client (core_server_monitoring.js) against the example server
// examples/core_server: data changes of a monitored item on CurrentTime
// arriving and DeleteSubscriptions under None and every secured pair (timed
// about once a second, with each write of a writable Int32 reported to its
// item and DeleteMonitoredItems, under None and Basic256Sha256
// SignAndEncrypt); ModifyMonitoredItems, SetMonitoringMode and SetTriggering
// on the Demo variables; event items on the Server object (with a where
// clause) and on Demo, and the shelving of Demo.DoubleAlarm through its
// ShelvingState's methods and the moves of its LimitState (core_server_events.js).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/core_server_peer.h"

namespace core_server_monitoring_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;

using CoreServerLines::LineWith;
using CoreServerLines::Number;
using CoreServerLines::Numbers;
using CoreServerPairs::EveryPair;
using CoreServerPairs::Pair;

class CoreServerMonitoring : public ::testing::TestWithParam<ExampleServer> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ostrik_core_server_monitoring_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        clientDir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str()); }

    // The script's lines for the actions, after the checks every run shares: the subscription and its
    // items deleted (an unknown id refused) and the session closed.
    std::vector<std::string> run(const CoreServerProcess& server, const Pair& pair, const std::string& actions) {
        const std::vector<std::string> lines = NodePeer::RunScript(
            "core_server_monitoring.js",
            server.url() + " " + pair.policy + " " + pair.mode + " " + StackServer::Quoted(clientDir) + " " +
                std::to_string(server.demoNamespace()) + " " + actions,
            pair.policy);
        const std::string all = Joined(lines);
        EXPECT_TRUE(Has(all, "\"session\":\"created\"")) << all;
        EXPECT_TRUE(Has(all, "\"deleteSubscriptions\":[\"0x00000000\",\"0x80280000\"]")) << all;
        EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
        EXPECT_TRUE(!lines.empty() && Has(lines.back(), "\"done\":true")) << all;
        return lines;
    }

    std::string clientDir;
};

TEST_P(CoreServerMonitoring, DataChangesReachTheClientUntilItsItemsAndSubscriptionGo) {
    REQUIRE_EXAMPLE_SERVER(GetParam());
    CoreServerProcess server(GetParam(), {"--accept-all"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    for (const Pair& pair : EveryPair()) {
        SCOPED_TRACE(pair.policy + " " + pair.mode);
        // The timing and the writes under two pairs; under the others, two data changes are enough.
        const bool full = pair.policy == "None" || (pair.policy == "Basic256Sha256" && pair.mode == "SignAndEncrypt");
        const std::vector<std::string> lines = run(server, pair, full ? "clock,int32" : "changes");
        const std::string all = Joined(lines);
        if (!full) {
            EXPECT_GE(Number(all, "changes"), 2) << all;
            continue;
        }
        /* CurrentTime moves once a second: the first value, then about one change a second. The
         * first gap is the clock's phase; after it, a loaded machine may deliver a change late and
         * the next one early (seen: 1570 then 330 ms; 76 then 1020 at a load of 18, the first
         * change of the mean some 900 ms late), so the changes are held to their mean, with room
         * for one late change among the few: a server that sent changes without the clock moving
         * (at the item's 100 ms sampling) would still fall far below it. */
        const std::string clock = LineWith(lines, "\"clock\"");
        const std::vector<long> gaps = Numbers(clock, "gaps");
        ASSERT_GE(gaps.size(), 2u) << clock;
        long sum = 0;
        for (size_t i = 1; i < gaps.size(); ++i) sum += gaps[i];
        const long mean = sum / static_cast<long>(gaps.size() - 1);
        EXPECT_GE(mean, 400) << clock;
        EXPECT_LE(mean, 1500) << clock;
        // The first value (what the last pass left), then every write, in order.
        const std::string int32 = LineWith(lines, "\"written\"");
        EXPECT_TRUE(Has(int32, "\"written\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\"]"))
            << int32;
        const std::vector<long> values = Numbers(int32, "values");
        ASSERT_EQ(values.size(), 6u) << int32;
        EXPECT_EQ(std::vector<long>(values.begin() + 1, values.end()), (std::vector<long>{1, 2, 3, 4, 5})) << int32;
        EXPECT_TRUE(Has(all, "\"itemDeleted\":true")) << all;
    }
    EXPECT_TRUE(server.stop());
}

TEST_P(CoreServerMonitoring, ModifyMonitoringModeAndTriggeringOnTheDemoVariables) {
    REQUIRE_EXAMPLE_SERVER(GetParam());
    CoreServerProcess server(GetParam(), {"--accept-all"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    const std::vector<std::string> lines = run(server, {"None", "None"}, "modify,modes,triggering,getItems");
    const std::string all = Joined(lines);

    // Demo.Double's item revised to 250 ms and queue 4; sampling -1 takes the publishing interval (100 ms).
    EXPECT_TRUE(Has(all, "\"modified\":[{\"status\":\"0x00000000\",\"sampling\":250,\"queue\":4},"
                         "{\"status\":\"0x00000000\",\"sampling\":100,\"queue\":2}]"))
        << all;

    // Disabled: neither the ticking Double nor the written Int32 reports; Reporting again: the Double moves on
    // and the Int32 item, whose value did not change since, starts with its value (the one written meanwhile).
    const std::string modes = LineWith(lines, "\"modes\"");
    EXPECT_TRUE(Has(modes, "\"disabled\":[\"0x00000000\",\"0x00000000\"],\"reporting\":[\"0x00000000\","
                           "\"0x00000000\"]"))
        << modes;
    EXPECT_GT(Number(modes, "doublesBefore"), 0) << modes;
    EXPECT_TRUE(Has(modes, "\"writeWhileDisabled\":\"0x00000000\",\"whileDisabled\":[0,0]")) << modes;
    EXPECT_GT(Number(modes, "doublesAfter"), 0) << modes;
    EXPECT_TRUE(Has(modes, "\"int32After\":[77]")) << modes;

    // A Sampling item on Demo.Double linked to the Int32's item: nothing until the Int32 is written, then its
    // sample; the link removed, a second removal refused, and a further write no longer brings it.
    const std::string triggering = LineWith(lines, "\"triggering\"");
    EXPECT_TRUE(Has(triggering, "\"sampling\":\"0x00000000\",\"add\":[\"0x00000000\"],\"remove\":[\"0x00000000\"],"
                                "\"removeAgain\":[\"0x80420000\"],\"written\":[\"0x00000000\",\"0x00000000\"]"))
        << triggering;
    EXPECT_TRUE(Has(triggering, "\"triggerValues\":[77,501,502]")) << triggering;
    EXPECT_EQ(Number(triggering, "beforeTrigger"), 0) << triggering;
    EXPECT_GT(Number(triggering, "whenTriggered"), 0) << triggering;
    EXPECT_EQ(Number(triggering, "afterRemoval"), 0) << triggering;

    // The Server object's GetMonitoredItems, answered by the library: the subscription's two items with the
    // client's handles; an unknown subscription refused.
    const std::string items = LineWith(lines, "\"getItems\"");
    const auto array = [&items](const std::string& key) {
        const size_t at = items.find("\"" + key + "\":[");
        return at == std::string::npos ? std::string("missing") : items.substr(at + key.size() + 3,
                                                                                items.find(']', at) - at - key.size() - 2);
    };
    EXPECT_TRUE(Has(items, "\"status\":\"0x00000000\"")) << items;
    EXPECT_EQ(array("serverHandles"), array("expectedServer")) << items;
    EXPECT_EQ(array("clientHandles"), array("expectedClient")) << items;
    EXPECT_NE(array("serverHandles"), "missing") << items;
    EXPECT_TRUE(Has(items, "\"unknown\":\"0x80280000\"")) << items;
    EXPECT_TRUE(server.stop());
}

/* Client handles repeated in one CreateMonitoredItems call and against the subscription's items: each
 * repeat is refused in its own result (BadInvalidArgument), every item with a Good result is one that
 * GetMonitoredItems lists, and the first item of each handle goes on reporting. */
TEST_P(CoreServerMonitoring, RepeatedClientHandlesAreRefusedAndEveryGoodItemReports) {
    REQUIRE_EXAMPLE_SERVER(GetParam());
    CoreServerProcess server(GetParam(), {"--accept-all"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    const std::vector<std::string> lines = run(server, {"None", "None"}, "duplicates");
    const std::string line = LineWith(lines, "\"duplicates\"");
    EXPECT_TRUE(Has(line, "\"first\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x80ab0000\"]")) << line;
    EXPECT_TRUE(Has(line, "\"second\":[\"0x80ab0000\",\"0x00000000\"]")) << line;
    const std::vector<long> kept = Numbers(line, "kept");
    EXPECT_EQ(kept.size(), 4u) << line;
    EXPECT_EQ(Numbers(line, "listed"), kept) << line;
    EXPECT_EQ(Numbers(line, "reached"), (std::vector<long>{900001, 900002, 900003, 900004})) << line;
    EXPECT_TRUE(server.stop());
}

/* Demo reports "tick N" every 2 s with Severity 100 and 700 by turns; the Server object notifies of it.
 * The Server object's item wants Severity >= 500, Demo's takes everything. Where Demo.DoubleAlarm is
 * there, its shelving and LimitState follow. */
TEST_P(CoreServerMonitoring, EventsOfDemoReachItsItemAndTheServerObjectsFiltered) {
    if (!GetParam().events) GTEST_SKIP() << GetParam().name << "'s Demo has no events";
    REQUIRE_EXAMPLE_SERVER(GetParam());
    CoreServerProcess server(GetParam(), {"--accept-all"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    const std::vector<std::string> lines =
        NodePeer::RunScript("core_server_events.js",
                            server.url() + " None None " + StackServer::Quoted(clientDir) + " " +
                                std::to_string(server.demoNamespace()) + (GetParam().alarms ? "" : " noalarm"),
                            "None");
    const std::string all = Joined(lines);
    ASSERT_TRUE(!lines.empty() && Has(lines.back(), "\"done\":true")) << all;
    const std::string events = LineWith(lines, "\"events\"");

    const std::vector<long> demo = Numbers(events, "demoSeverities");
    const std::vector<long> demoTicks = Numbers(events, "demoTicks");
    ASSERT_GE(demo.size(), 3u) << events;
    ASSERT_EQ(demoTicks.size(), demo.size()) << events;
    for (size_t i = 0; i < demo.size(); ++i) {
        EXPECT_EQ(demo[i], demoTicks[i] % 2 == 1 ? 100 : 700) << events;
        if (i > 0) {
            EXPECT_EQ(demoTicks[i], demoTicks[i - 1] + 1) << events;
        }
    }
    // Only the 700s pass the where clause, each under the EventId Demo's item saw for that tick.
    // (The Server object's item is made first: a tick may reach it before Demo's item exists.)
    const std::vector<long> filtered = Numbers(events, "serverSeverities");
    std::vector<long> filteredTicks;
    for (long tick : Numbers(events, "serverTicks"))
        if (tick >= demoTicks.front()) filteredTicks.push_back(tick);
    std::vector<long> evenTicks;
    for (long tick : demoTicks)
        if (tick % 2 == 0) evenTicks.push_back(tick);
    EXPECT_EQ(filtered, std::vector<long>(filtered.size(), 700)) << events;
    EXPECT_EQ(filteredTicks, evenTicks) << events;
    EXPECT_TRUE(Has(events, "\"serverIdsAsDemos\":true")) << events;
    // Every event carries a 16-byte EventId of its own, the BaseEventType and Demo as source.
    const std::vector<long> idLengths = Numbers(events, "idLengths");
    EXPECT_EQ(idLengths, std::vector<long>(demo.size() + filtered.size(), 16)) << events;
    EXPECT_FALSE(filteredTicks.empty()) << events;
    EXPECT_EQ(Number(events, "distinctDemoIds"), static_cast<long>(demo.size())) << events;
    EXPECT_TRUE(Has(events, "\"types\":[\"ns=0;i=2041\"]")) << events;
    EXPECT_TRUE(Has(events, "\"sources\":[\"Demo\"]")) << events;
    // Demo subscribes to events and hangs below the Server object by HasNotifier.
    EXPECT_TRUE(Has(all, "{\"notifier\":{\"eventNotifier\":1,\"hasNotifierToDemo\":true}}")) << all;
    EXPECT_TRUE(Has(all, "\"deleteSubscriptions\":[\"0x00000000\"]")) << all;
    if (!GetParam().alarms) {
        EXPECT_FALSE(Has(all, "\"shelving\"")) << all;
        EXPECT_TRUE(server.stop());
        return;
    }

    /* Demo.DoubleAlarm's ShelvingState: TimedShelve(1000) reported in TimedShelved, then unshelved by the
     * timer about a second later and reported again; a second OneShotShelve refused (the script makes the
     * round again when Demo.Double's return to normal ended the one-shot shelving between the calls, as
     * object_server's alarm does); 60 s above the alarm's 30 s maximum refused. */
    const std::string shelving = LineWith(lines, "\"shelving\"");
    EXPECT_TRUE(Has(shelving, "\"found\":true")) << shelving;
    EXPECT_TRUE(Has(shelving, "\"timed\":\"0x00000000\"")) << shelving;
    EXPECT_TRUE(Has(shelving, "\"states\":[\"TimedShelved\",\"Unshelved\"]")) << shelving;
    EXPECT_TRUE(Has(shelving, "\"shelvedFlags\":[true,false]")) << shelving;
    const long after = Number(shelving, "unshelvedAfterMs");
    EXPECT_GE(after, 700) << shelving;
    EXPECT_LE(after, 3000) << shelving;
    // Each shelving report carries the time of its change, not the one of the alarm's report before.
    const long step = Number(shelving, "timeStepMs");
    EXPECT_GE(step, 700) << shelving;
    EXPECT_LE(step, 3000) << shelving;
    EXPECT_LE(Number(shelving, "timeLagMs"), 5000) << shelving;
    EXPECT_TRUE(Has(shelving, "\"oneShot\":\"0x00000000\"")) << shelving;
    EXPECT_TRUE(Has(shelving, "\"oneShotAgain\":\"0x80d10000\"")) << shelving;
    EXPECT_TRUE(Has(shelving, "\"unshelve\":\"0x00000000\"")) << shelving;
    EXPECT_TRUE(Has(shelving, "\"tooLong\":\"0x80d30000\"")) << shelving;
    EXPECT_TRUE(Has(shelving, "\"activeIsBoolean\":true")) << shelving;

    /* Its LimitState: below ActiveState, numbered and linked; the application moves it as Demo.Double
     * crosses the four limits, and each move reaches the Server object's item: within a cycle High (from
     * none), HighHigh, High, none, Low, LowLow, Low, each with the transition that led there, if any. */
    const std::string limit = LineWith(lines, "\"limit\"");
    EXPECT_TRUE(Has(limit, "\"subStates\":[\"LimitState\"],\"limitStateIsSubState\":true")) << limit;
    EXPECT_TRUE(Has(limit, "\"numbers\":{\"LowLow\":1,\"Low\":2,\"High\":3,\"HighHigh\":4,\"LowToLowLow\":1,"
                           "\"LowLowToLow\":2,\"HighHighToHigh\":3,\"HighToHighHigh\":4}"))
        << limit;
    EXPECT_TRUE(Has(limit, "\"links\":{\"LowToLowLow\":\"Low>LowLow\",\"LowLowToLow\":\"LowLow>Low\","
                           "\"HighHighToHigh\":\"HighHigh>High\",\"HighToHighHigh\":\"High>HighHigh\"}"))
        << limit;
    EXPECT_TRUE(Has(limit, "\"cycle\":[\"High/"))
        << limit;
    EXPECT_TRUE(Has(limit, "\"HighHigh/HighToHighHigh/4\",\"High/HighHighToHigh/3\",\"//0\",\"Low//0\","
                           "\"LowLow/LowToLowLow/1\",\"Low/LowLowToLow/2\"]"))
        << limit;
    EXPECT_TRUE(server.stop());
}

INSTANTIATE_TEST_SUITE_P(Examples, CoreServerMonitoring, ::testing::ValuesIn(ExampleServers()), ExampleName);

}  // namespace

}  // namespace core_server_monitoring_interop_test
