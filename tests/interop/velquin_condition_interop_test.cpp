/* node-opcua's client (velquin_condition_peer.js) against a server whose
 * application builds a condition with Condition::create() below a notifier
 * object Boiler, which has it by HasCondition, and one branch of it. Trunk
 * and branch are reported every 100 ms; the client watches the Server
 * object, browses the condition's components and the methods of trunk and
 * branch. A second case lets node-opcua call the condition's standard
 * methods (velquin_condition_methods_peer.js) with audit events on. */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/pellux.h"
#include "api/server/addressspaceroot.h"
#include "api/server/condition.h"
#include "api/server/conditionmethods.h"
#include "api/server/nodeclasses.h"
#include "api/server/shelving.h"
#include "api/server/statevariable.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApplicationSettings.h"
#include "interop/node_server.h"
#include "interop/velquin_server_setup.h"

namespace velquin_condition_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using namespace Velquin::Server;

// The cast turns a status into a plain number, so that it compares with 0u and gtest prints a
// failing one as a number.
unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

}  // namespace

TEST(VelquinConditionInterop, NodeOpcuaSeesAConditionAndItsBranchReportedAndBrowsed) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    // Each test loads the library and starts a server with its own name prefix and application
    // URI, so none relies on another having run first.
    ASSERT_EQ(Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr), 0u);
    VelquinServerSetup::Server server;
    VelquinServerSetup::Start("ostrik_velquin_condition_", "urn:ostrik:velquin:condition", &server);
    // A fatal gtest assertion inside a helper leaves only that helper, so the test has to look for
    // one itself and return before it uses a server that did not start.
    if (HasFatalFailure()) return;

    // These numbers come back as text further down: 5202 and 5203 in the peer's arguments and
    // Boiler's 5201 in the expected events. Change them together. 47 is the standard HasComponent
    // reference type.
    const NodeId conditionId(1, 5202), branchNodeId(1, 5203), hasComponent(0, 47), hasCondition(0, 9006);
    // Boiler (ns=1;i=5201): a notifier below the Objects folder and the Server object, having the condition.
    ObjectPointer<Object> boiler = VelquinServerSetup::Notifier(5201, "Boiler");
    ASSERT_NE(boiler.get(), nullptr);
    ObjectPointer<Condition> trunk = Condition::create();
    ObjectPointer<Condition> branch = Condition::create();
    NodeId branchId;
    {
        ASSERT_EQ(Code(trunk->setNodeId(conditionId)), 0u);
        ASSERT_EQ(Code(trunk->setBrowseName(QualifiedName("Overheat", 1))), 0u);
        ASSERT_EQ(Code(trunk->init(nullptr)), 0u);
        ASSERT_EQ(Code(boiler->addReference(&hasComponent, trunk.get())), 0u);
        // The condition hangs below Boiler twice: HasComponent is an ordinary hierarchical
        // reference for browsing, while HasCondition marks Boiler as the condition's source.
        ASSERT_EQ(Code(boiler->addReference(&hasCondition, trunk.get())), 0u);
        ASSERT_EQ(Code(trunk->setConditionName("Overheat")), 0u);
        ASSERT_EQ(Code(trunk->enable()), 0u);
        ASSERT_EQ(Code(trunk->setRetain(true)), 0u);
        // A status other than 0, so that the peer's quality check cannot be met by a plain good
        // value. The same number is expected as text below.
        ASSERT_EQ(Code(trunk->setQuality(static_cast<tagEnumStatusCode>(0x40920000u))), 0u);
        ASSERT_EQ(Code(trunk->setSourceNode(NodeId())), 0u);  // the report takes Boiler
        ASSERT_EQ(Code(trunk->setMessage(LocalizedText("trunk", "en"))), 0u);
        ASSERT_EQ(Code(trunk->report(nullptr)), 0u);
        // Reading the source back from the trunk shows that the report stored Boiler's NodeId in
        // the condition itself, in place of the null NodeId set above.
        ASSERT_EQ(trunk->getSourceNode().toString(), "ns=1;i=5201");

        ASSERT_EQ(Code(branch->setNodeId(branchNodeId)), 0u);
        // The test gives the branch only a NodeId and a message. The event expected from it also
        // has Boiler as source and retain true, so those two must come from the trunk or from
        // reporting.
        ASSERT_EQ(Code(trunk->createBranch(branch.get())), 0u);
        // branchId is null until this call fills it. The BranchId expected in the branch's event
        // is this value, not the NodeId 5203 of the branch's node.
        ASSERT_EQ(Code(trunk->addBranch(branch, false, branchId)), 0u);
        // The trunk keeps the message "trunk", so the two events can be told apart by their text
        // as well as by BranchId.
        ASSERT_EQ(Code(branch->setMessage(LocalizedText("branch", "en"))), 0u);
    }

    // The test thread and the reporting thread share both variables, hence the atomics.
    std::atomic<bool> stop{false};
    std::atomic<unsigned int> failures{0};
    // The thread uses the local variables by reference, so it has to be joined before they are
    // reset or go out of scope. Put no ASSERT between here and the join: its early return would
    // destroy a joinable std::thread, which ends the whole process. For the same reason the loop
    // counts failed reports and leaves the check to the test.
    std::thread driver([&] {
        while (!stop.load()) {
            if (Code(trunk->report(nullptr)) != 0) ++failures;
            if (Code(branch->report(nullptr)) != 0) ++failures;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // One script is run, so front() is its output. The lines are copied, because the vector that
    // RunScripts returns is gone after this statement.
    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"velquin_condition_peer.js",
                               server.url + " " + StackServer::Quoted(server.dir + "/client") +
                                   " ns=1;i=5202 ns=1;i=5203",
                               ""}})
            .front();
    stop = true;
    // After stop is set, the driver may still finish a round and its 100 ms sleep. Only after the
    // join is the failure count final and the branch free to be released.
    driver.join();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
    EXPECT_EQ(failures.load(), 0u);
    // The trunk from Boiler without BranchId, the branch with its own.
    EXPECT_TRUE(Has(all, "{\"trunk\":{\"type\":\"ns=0;i=2782\",\"source\":\"ns=1;i=5201\",\"message\":\"trunk\","
                         "\"branchId\":null,\"retain\":true}}") ||
                Has(all, "{\"trunk\":{\"type\":\"ns=0;i=2782\",\"source\":\"ns=1;i=5201\",\"message\":\"trunk\","
                         "\"branchId\":\"ns=0;i=0\",\"retain\":true}}"))
        << all;
    EXPECT_TRUE(Has(all, "{\"branch\":{\"type\":\"ns=0;i=2782\",\"source\":\"ns=1;i=5201\",\"message\":\"branch\","
                         "\"branchId\":\"" + branchId.toString() + "\",\"retain\":true}}"))
        << branchId.toString() << " " << all;
    // The components and their values.
    EXPECT_TRUE(Has(all, "\"EnabledState\"") && Has(all, "\"Quality\"") && Has(all, "\"Retain\"")) << all;
    EXPECT_TRUE(Has(all, "\"enabledId\":{\"status\":\"0x00000000\",\"value\":true}")) << all;
    EXPECT_TRUE(Has(all, "\"quality\":{\"status\":\"0x00000000\",\"value\":\"0x40920000\"}")) << all;
    EXPECT_TRUE(Has(all, "\"retain\":{\"status\":\"0x00000000\",\"value\":true}")) << all;
    // The branch's methods are the trunk's nodes.
    ObjectPointer<ConditionEnable> enable = trunk->getEnable();
    ASSERT_NE(enable.get(), nullptr);
    // node-opcua writes the namespace also when it is 0.
    const std::string enableId = enable->getNodeId()->toString();
    EXPECT_TRUE(Has(all, "\"Enable=" + enableId + "\"") || Has(all, "\"Enable=ns=0;" + enableId + "\"")) << all;
    // The two method lists are cut out of the joined text by their fixed markers: the first marker
    // has 21 characters, the second 12. With the first at 0 and a trunk list of 30 characters,
    // middle is 51, the trunk's length is 51 - 0 - 21 = 30 and the branch's list starts at 63.
    const size_t at = all.find("{\"methods\":{\"trunk\":[");
    ASSERT_NE(at, std::string::npos) << all;
    const size_t middle = all.find("],\"branch\":[", at);
    // If middle was not found, the search starts at npos and finds nothing either, so both
    // positions can be checked afterwards, before substr uses them.
    const size_t end = all.find("]}}", middle);
    ASSERT_NE(middle, std::string::npos) << all;
    ASSERT_NE(end, std::string::npos) << all;
    const std::string trunkMethods = all.substr(at + 21, middle - at - 21);
    const std::string branchMethods = all.substr(middle + 12, end - middle - 12);
    EXPECT_TRUE(Has(trunkMethods, "Disable=") && Has(trunkMethods, "AddComment=")) << all;
    // The whole text is compared, so names, NodeIds and their order must agree. The check above
    // for Disable and AddComment keeps two empty lists from passing as equal.
    EXPECT_EQ(branchMethods, trunkMethods) << all;

    // The callback gives up these references as part of stopping the server. Left to the end of
    // the scope, they would be released only after Stop had returned.
    VelquinServerSetup::Stop(&server, [&] {
        branch = nullptr;
        trunk = nullptr;
        boiler = nullptr;
    });
}

TEST(VelquinConditionInterop, NodeOpcuaCallsTheStandardMethodsAndSeesTheirEventsAndAudits) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    ASSERT_EQ(Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr), 0u);
    VelquinServerSetup::Server server;
    VelquinServerSetup::Start("ostrik_velquin_condmethods_", "urn:ostrik:velquin:condmethods", &server);
    if (HasFatalFailure()) return;
    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    // The switch belongs to the application, not to this condition, so the end of the test turns
    // it off again.
    ASSERT_EQ(QxBApplicationSetEnableAuditEvents(application, true), 0u);
    QxBApplicationReleaseHandle(application);

    const NodeId conditionId(1, 5212), hasComponent(0, 47), hasCondition(0, 9006);
    ObjectPointer<Object> boiler = VelquinServerSetup::Notifier(5211, "Boiler");
    ASSERT_NE(boiler.get(), nullptr);
    ObjectPointer<Condition> made = Condition::create();  // the library's own defaults
    ASSERT_EQ(Code(made->setNodeId(conditionId)), 0u);
    ASSERT_EQ(Code(made->setBrowseName(QualifiedName("Overheat", 1))), 0u);
    ASSERT_EQ(Code(made->init(nullptr)), 0u);
    ASSERT_EQ(Code(boiler->addReference(&hasComponent, made.get())), 0u);
    ASSERT_EQ(Code(boiler->addReference(&hasCondition, made.get())), 0u);
    ASSERT_EQ(Code(made->setConditionName("Overheat")), 0u);
    // ConditionRefresh repeats retained conditions, so without this the refresh checked below
    // would have no condition event between its start and its end.
    ASSERT_EQ(Code(made->setRetain(true)), 0u);
    ASSERT_EQ(Code(made->enable()), 0u);

    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"velquin_condition_methods_peer.js",
                               server.url + " " + StackServer::Quoted(server.dir + "/client") + " ns=1;i=5212",
                               ""}})
            .front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
    // Gives the first output line with this beginning, or an empty string if there is none. The
    // searches made in an empty string then fail and print the full output.
    const auto line = [&](const std::string& start) {
        for (const std::string& l : lines)
            if (l.compare(0, start.size(), start) == 0) return l;
        return std::string();
    };
    // Each call's status, as node-opcua writes it.
    const std::pair<const char*, const char*> statuses[] = {
        {"Disable", "0x00000000"},    {"Disable again", "0x80980000"},      {"Enable", "0x00000000"},
        {"AddComment", "0x00000000"}, {"AddComment unknown", "0x809a0000"}, {"ConditionRefresh", "0x00000000"},
    };
    // The closing quote after the name belongs to the pattern, so "Disable" with status 0 is not
    // mistaken for "Disable again", which must be refused.
    for (const auto& s : statuses)
        EXPECT_TRUE(Has(all, std::string("{\"call\":\"") + s.first + "\",\"status\":\"" + s.second + "\"}"))
            << s.first << " " << all;
    // Each good call's condition event and its audit event with a good Status.
    const std::string disabled = line("{\"seen\":\"Disable\"");
    EXPECT_TRUE(Has(disabled, "{\"type\":\"ns=0;i=2782\",\"enabled\":false,")) << all;
    // The audit event has neither an enabled state nor a comment to give, so both are null here.
    // The condition event beside it carries enabled false.
    EXPECT_TRUE(Has(disabled, "{\"type\":\"ns=0;i=2803\",\"enabled\":null,\"comment\":null,\"status\":true}"))
        << all;
    const std::string enabled = line("{\"seen\":\"Enable\"");
    EXPECT_TRUE(Has(enabled, "{\"type\":\"ns=0;i=2782\",\"enabled\":true,")) << all;
    EXPECT_TRUE(Has(enabled, "{\"type\":\"ns=0;i=2803\",")) << all;
    const std::string commented = line("{\"seen\":\"AddComment\"");
    EXPECT_TRUE(Has(commented, "\"comment\":\"checked by node-opcua\"")) << all;
    EXPECT_TRUE(Has(commented, "{\"type\":\"ns=0;i=2829\",\"enabled\":null,\"comment\":null,\"status\":true}"))
        << all;
    // The client's text must also have reached the condition object in the server, not just the
    // event.
    EXPECT_EQ(made->getComment().getText(), "checked by node-opcua");
    // The refresh: RefreshStart, the retained condition, RefreshEnd, in that order.
    const std::string refreshed = line("{\"seen\":\"ConditionRefresh\"");
    // Both later searches begin at RefreshStart, so an earlier condition event does not count. If
    // RefreshStart is missing, start is npos, the other two become npos as well, and the checks
    // below all fail.
    const size_t start = refreshed.find("ns=0;i=2787"), condition = refreshed.find("ns=0;i=2782", start),
                 end = refreshed.find("ns=0;i=2788", start);
    EXPECT_NE(start, std::string::npos) << all;
    EXPECT_NE(condition, std::string::npos) << all;
    EXPECT_NE(end, std::string::npos) << all;
    EXPECT_LT(condition, end) << all;

    // A null handle is skipped and the call is only EXPECTed to succeed, so a failure here does
    // not keep the test from reaching Stop.
    application = QxBApplicationGetHandle(true);
    if (application != nullptr) {
        EXPECT_EQ(QxBApplicationSetEnableAuditEvents(application, false), 0u);
        QxBApplicationReleaseHandle(application);
    }
    VelquinServerSetup::Stop(&server, [&] {
        made = nullptr;
        boiler = nullptr;
    });
}

// An alarm made with the object interface, activated by the application: node-opcua acknowledges, confirms and shelves it.
TEST(VelquinConditionInterop, NodeOpcuaAcknowledgesConfirmsAndShelvesAnAlarm) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    ASSERT_EQ(Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr), 0u);
    VelquinServerSetup::Server server;
    VelquinServerSetup::Start("ostrik_velquin_alarmmethods_", "urn:ostrik:velquin:alarmmethods", &server);
    if (HasFatalFailure()) return;

    const NodeId alarmId(1, 5312), hasComponent(0, 47), hasCondition(0, 9006);
    ObjectPointer<Object> tank = VelquinServerSetup::Notifier(5311, "Tank");
    ASSERT_NE(tank.get(), nullptr);
    ObjectPointer<AlarmCondition> made = AlarmCondition::create();
    ASSERT_EQ(Code(made->setNodeId(alarmId)), 0u);
    ASSERT_EQ(Code(made->setBrowseName(QualifiedName("HighLevel", 1))), 0u);
    ASSERT_EQ(Code(made->init(nullptr)), 0u);
    ASSERT_EQ(Code(tank->addReference(&hasComponent, made.get())), 0u);
    ASSERT_EQ(Code(tank->addReference(&hasCondition, made.get())), 0u);
    ASSERT_EQ(Code(made->enable()), 0u);
    // Activation takes two steps: the state variable is set, then onActivate is called. The test
    // never sets Retain or the acknowledged state, yet it expects the first Acknowledge to succeed
    // and the shelving events to be retained.
    ASSERT_EQ(Code(made->getActiveStateVar()->setCurrentState(true)), 0u);
    made->onActivate();
    ASSERT_NE(made->getShelvingState().get(), nullptr);
    // The shelving state machine is a node of its own, and the test did not choose its NodeId. It
    // is therefore read here and passed to the peer beside the alarm's.
    const NodeId shelvingId(*made->getShelvingState()->getNodeId());

    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"velquin_alarm_methods_peer.js",
                               server.url + " " + StackServer::Quoted(server.dir + "/client") + " ns=1;i=5312 " +
                                   shelvingId.toString(),
                               ""}})
            .front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
    const std::pair<const char*, const char*> statuses[] = {
        {"Acknowledge", "0x00000000"},   {"Acknowledge again", "0x80cf0000"}, {"Confirm", "0x00000000"},
        {"OneShotShelve", "0x00000000"}, {"TimedShelve", "0x00000000"},       {"Unshelve", "0x00000000"},
        {"Unshelve again", "0x80d20000"},
    };
    for (const auto& s : statuses)
        EXPECT_TRUE(Has(all, std::string("{\"call\":\"") + s.first + "\",\"status\":\"" + s.second + "\"}"))
            << s.first << " " << all;
    // Acknowledged while active: unconfirmed and still retained; then confirmed, still active: retained.
    EXPECT_TRUE(Has(all, "{\"seen\":\"Acknowledge\",\"event\":{\"acked\":true,\"confirmed\":false,")) << all;
    EXPECT_TRUE(Has(all, "{\"seen\":\"Confirm\",\"event\":{\"acked\":true,\"confirmed\":true,")) << all;
    // Each shelving call's event carries the new current state, by the NodeId of its state node.
    const auto plain = [](std::string text) {
        // Drops braces and lowers case, so that different spellings of a NodeId still match. Both
        // the output and the expected text go through it: {"seen":"Unshelve","event":{"acked":true
        // becomes "seen":"unshelve","event":"acked":true. The cast is needed because tolower is
        // undefined for negative char values.
        std::string kept;
        for (char c : text)
            if (c != '{' && c != '}') kept += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return kept;
    };
    ObjectPointer<ShelvedStateMachine> machine = made->getShelvingState();
    const std::pair<const char*, std::string> shelvedTo[] = {
        {"OneShotShelve", machine->getOneShotShelved()->getNodeId()->toString()},
        {"TimedShelve", machine->getTimedShelved()->getNodeId()->toString()},
        {"Unshelve", machine->getUnshelved()->getNodeId()->toString()},
    };
    const std::string lower = plain(all);
    // Acked and confirmed must still be true in each shelving event, so shelving and unshelving
    // may not undo the earlier two calls.
    for (const auto& s : shelvedTo)
        EXPECT_TRUE(Has(lower, plain(std::string("{\"seen\":\"") + s.first +
                                     "\",\"event\":{\"acked\":true,\"confirmed\":true,\"shelving\":\"" + s.second +
                                     "\",\"retain\":true}}")))
            << s.first << " " << all;
    // This handle is released by hand because the callback below resets only the alarm and the
    // tank.
    machine = nullptr;
    // The test sets no comment on the alarm, so this text can only have come in through the
    // client's calls.
    EXPECT_EQ(made->getComment().getText(), "done");

    VelquinServerSetup::Stop(&server, [&] {
        made = nullptr;
        tank = nullptr;
    });
}

}  // namespace velquin_condition_interop_test
