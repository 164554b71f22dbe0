// The example server examples/core_server, started as a process of its own, against two peers: node-opcua's
// client (core_server_registernodes.js) registering and unregistering nodes and reading through a registered
// id, and a client session of this library registering a server with it as with a discovery server; the
// same client (core_server_diagnostics.js) reading and switching the server diagnostics, and acknowledging and
// refreshing the Demo alarm (core_server_alarm.js).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "examples/stack_server_services.h"
#include "interop/core_server_peer.h"
#include "interop/core_server_process.h"
#include "interop/node_server.h"
#include "nalto_thread.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

namespace core_server_registration_interop_test {

namespace {

using CoreServerLines::LineWith;
using CoreServerLines::Number;
using NodePeer::Has;
using NodePeer::Joined;

unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

#define REQUIRE_CORE_SERVER_PROCESS()                                       \
    do {                                                                    \
        const std::string missing = CoreServerProcess::Missing(GetParam()); \
        if (!missing.empty()) GTEST_SKIP() << missing;                      \
    } while (0)

class CoreServerRegistration : public ::testing::TestWithParam<ExampleServer> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ostrik_core_server_registration_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        clientDir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str()); }

    std::string clientDir;
};

TEST_P(CoreServerRegistration, NodeOpcuaRegistersNodesAndReadsThroughThem) {
    REQUIRE_NODE_PEER();
    REQUIRE_CORE_SERVER_PROCESS();
    CoreServerProcess server(GetParam(), {"--accept-all"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    const std::string ns = std::to_string(server.demoNamespace());
    const std::vector<std::string> lines =
        NodePeer::RunScript("core_server_registernodes.js",
                            server.url() + " " + StackServer::Quoted(clientDir) + " " + ns, "None");
    const std::string all = Joined(lines);
    // The ids come back as they were sent, the unknown one too, and in order.
    EXPECT_TRUE(Has(all, "\"registered\":[\"ns=" + ns + ";s=Demo.Int32\",\"ns=" + ns + ";s=Demo.Double\",\"ns=" + ns +
                             ";s=Demo.NoSuchNode\"]"))
        << all;
    EXPECT_TRUE(Has(all, "\"readStatus\":\"0x00000000\",\"readValueType\":\"number\"")) << all;
    EXPECT_TRUE(Has(all, "\"unregistered\":true")) << all;
    EXPECT_TRUE(Has(all, "\"emptyRegister\":\"0x800f0000\"")) << all;    // BadNothingToDo
    EXPECT_TRUE(Has(all, "\"emptyUnregister\":\"0x800f0000\"")) << all;  // BadNothingToDo
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Has(lines.back(), "\"done\":true")) << all;
    EXPECT_TRUE(server.stop());
}

/* node-opcua's client reads the server diagnostics as its sessions and its
 * subscription come and go; each session's security details are its own; an
 * anonymous user may not switch the diagnostics, a user the example server
 * grants them to (its named users) switches them off and on through
 * EnabledFlag. The flat example grants nobody. */
TEST_P(CoreServerRegistration, NodeOpcuaSeesTheServerDiagnostics) {
    REQUIRE_NODE_PEER();
    REQUIRE_CORE_SERVER_PROCESS();
    const bool granted = GetParam().grantsDiagnostics;
    CoreServerProcess server(GetParam(), granted ? std::vector<std::string>{"--accept-all", "--users", "diag:Diag-Passw0rd1"}
                                                 : std::vector<std::string>{"--accept-all"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    const std::vector<std::string> lines = NodePeer::RunScript(
        "core_server_diagnostics.js",
        server.url() + " " + StackServer::Quoted(clientDir) + (granted ? " diag Diag-Passw0rd1" : ""), "None");
    const std::string all = Joined(lines);
    // One session, then two, then one again: the summary, its counter and the session array agree.
    EXPECT_TRUE(Has(all, "{\"at\":\"A\",\"summaryStatus\":\"0x00000000\",\"summaryCurrent\":1,\"summaryCumulated\":1,"
                         "\"count\":1,\"countStatus\":\"0x00000000\",\"sessionsStatus\":\"0x00000000\","))
        << all;
    EXPECT_TRUE(Has(all, "\"serviceCounters\":[28]}")) << all;
    EXPECT_TRUE(Has(all, "{\"at\":\"A+B\",\"summaryStatus\":\"0x00000000\",\"summaryCurrent\":2,")) << all;
    EXPECT_TRUE(Has(all, "\"count\":2,")) << all;
    EXPECT_TRUE(Has(all, "\"serviceCounters\":[28,28]}")) << all;
    EXPECT_TRUE(Has(all, "{\"at\":\"A-B\",\"summaryStatus\":\"0x00000000\",\"summaryCurrent\":1,\"summaryCumulated\":2,"
                         "\"count\":1,"))
        << all;
    // A's subscription, in the server's array and under A's own object.
    const size_t at = all.find("\"subscriptionId\":");
    const std::string subscription =
        at == std::string::npos ? "" : all.substr(at + 17, all.find_first_not_of("0123456789", at + 17) - at - 17);
    EXPECT_FALSE(subscription.empty()) << all;
    EXPECT_TRUE(Has(all, "\"subscriptions\":[" + subscription + "]")) << all;
    EXPECT_TRUE(Has(all, "\"sessionObject\":[\"SessionDiagnostics\",\"SessionSecurityDiagnostics\","
                         "\"SubscriptionDiagnosticsArray\"],\"underArray\":[\"" + subscription + "\"]"))
        << all;
    // A session reads its own security details; another anonymous one neither A's nor the array of all (BadUserAccessDenied).
    EXPECT_TRUE(Has(all, "{\"securityOwn\":\"0x00000000\",\"securityOther\":\"0x801f0000\","
                         "\"securityAll\":\"0x801f0000\"}"))
        << all;
    // Nobody but a granted user switches the diagnostics off for everyone.
    EXPECT_TRUE(Has(all, "{\"anonymousSwitchOff\":\"0x801f0000\"}")) << all;
    if (granted) {
        EXPECT_TRUE(Has(all, "{\"securityByUser\":\"0x00000000\"}")) << all;
        // Off: unreadable (BadNotReadable) and the session's object gone; on again: readable; a String is refused.
        EXPECT_TRUE(Has(all, "\"switchOff\":\"0x00000000\"")) << all;
        EXPECT_TRUE(Has(all, "\"offRead\":\"0x803a0000\"")) << all;
        EXPECT_TRUE(Has(all, "\"offBrowse\":\"0x80340000\"")) << all;  // BadNodeIdUnknown
        EXPECT_TRUE(Has(all, "\"switchOn\":\"0x00000000\"")) << all;
        EXPECT_TRUE(Has(all, "\"onRead\":\"0x00000000\",\"onCount\":2")) << all;  // A and the user's session
        EXPECT_TRUE(Has(all, "\"stringWrite\":\"0x80740000\"")) << all;  // BadTypeMismatch
    } else {
        EXPECT_FALSE(Has(all, "\"switchOff\"")) << all;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Has(lines.back(), "\"done\":true")) << all;
    EXPECT_TRUE(server.stop());
}

/* node-opcua's client sees Demo.DoubleAlarm raised on the Server object
 * (Demo.Double's period shortened so that it goes beyond 80 or -80 within
 * 2 s, with quiet spells of about a second between the moves of the alarm's
 * LimitState), acknowledges it, refreshes its subscription's conditions,
 * confirms it, reads its states and checks what every report carried. */
TEST_P(CoreServerRegistration, NodeOpcuaAcknowledgesAndRefreshesTheDemoAlarm) {
    if (!GetParam().alarms) GTEST_SKIP() << GetParam().name << " has no Demo.DoubleAlarm";
    REQUIRE_NODE_PEER();
    REQUIRE_CORE_SERVER_PROCESS();
    CoreServerProcess server(GetParam(), {"--accept-all", "--sine-period", "4"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    const std::string ns = std::to_string(server.demoNamespace());
    const std::vector<std::string> lines = NodePeer::RunScript(
        "core_server_alarm.js", server.url() + " " + StackServer::Quoted(clientDir) + " " + ns, "None");
    const std::string all = Joined(lines);
    /* Raised: a condition's 4-byte EventId, Severity 700 beyond 80 (900 beyond 95, when the item came
     * while the alarm stood beyond 80 already; 100 when it came while an occurrence that had gone back
     * within the limits still waited for its acknowledgement), retained and waiting for it. */
    const std::string raised = "\"retain\":true,\"acked\":false,\"condition\":\"ns=" + ns + ";s=Demo.DoubleAlarm\"";
    bool seen = false;
    for (const char* severity : {"700", "900", "100"})
        seen = seen || Has(all, std::string("\"idLength\":4,\"type\":\"ns=0;i=9482\",\"severity\":") + severity + "," + raised);
    EXPECT_TRUE(seen) << all;
    EXPECT_TRUE(Has(all, "{\"ack\":\"0x00000000\"}")) << all;
    EXPECT_TRUE(Has(all, "{\"acked\":{\"idLength\":4,\"newId\":true,\"retain\":true}}")) << all;
    EXPECT_TRUE(Has(all, "{\"ackAgain\":\"0x809a0000\"}")) << all;  // BadEventIdUnknown
    // RefreshStart, the retained alarm with the EventId of its last report, RefreshEnd; both 4-byte EventIds.
    EXPECT_TRUE(Has(all, "{\"refresh\":\"0x00000000\",\"sequence\":\"SAE\","
                         "\"refreshed\":{\"retain\":true,\"sameId\":true},\"startEndIds\":[4,4]}"))
        << all;
    EXPECT_TRUE(Has(all, "{\"otherSession\":\"0x801f0000\"}")) << all;  // BadUserAccessDenied
    /* Confirm: the acknowledged alarm waited for it (Unconfirmed); confirmed once, the second time refused.
     * Its report carries the confirmation's message, or, when Demo.Double moved between the confirmation and
     * the report, that move's (the report shows the newest state), confirmed either way. */
    const std::string confirmed = "{\"confirm\":\"0x00000000\",\"before\":{\"confirmed\":false,\"text\":\"Unconfirmed\"},"
                                  "\"confirmedReport\":{\"confirmed\":true,\"text\":\"Confirmed\",\"message\":";
    EXPECT_TRUE(Has(all, confirmed + "\"Demo.DoubleAlarm confirmed\"}}") || Has(all, confirmed + "\"moved\"}}")) << all;
    EXPECT_TRUE(Has(all, "{\"confirmAgain\":\"0x80d00000\"}")) << all;  // BadConditionBranchAlreadyConfirmed
    // On Read each two-state variable shows the text of its state (a new occurrence may have come meanwhile).
    const std::string read = LineWith(lines, "\"readStates\"");
    EXPECT_TRUE(Has(read, "\"EnabledState\":{\"text\":\"Enabled\",\"id\":true}")) << read;
    const char* const states[][3] = {{"AckedState", "Acknowledged", "Unacknowledged"},
                                     {"ConfirmedState", "Confirmed", "Unconfirmed"},
                                     {"ActiveState", "Active", "Inactive"}};
    for (const auto& state : states) {
        const std::string name = std::string("\"") + state[0] + "\":{\"text\":\"";
        EXPECT_TRUE(Has(read, name + state[1] + "\",\"id\":true}") || Has(read, name + state[2] + "\",\"id\":false}"))
            << state[0] << " in " << read;
    }
    /* Every report as an alarm screen sees it: Time (and ReceiveTime) the time of its change, increasing and
     * close to the clock; the condition's name and class; the state texts matching their Ids; the Message and
     * Severity of the state (700 beyond 80, 900 beyond 95, 100 within) and LastSeverity the one before. */
    const std::string reports = LineWith(lines, "\"reports\"");
    EXPECT_GE(Number(reports, "changes"), 8) << reports;
    for (const char* holds : {"\"timesIncrease\":true", "\"receiveTimeIsTime\":true", "\"closeToArrival\":true",
                              "\"notAfterServerClock\":true", "\"conditionNames\":[\"DoubleAlarm\"]",
                              "\"classIds\":[\"ns=0;i=11164\"]", "\"textMisfits\":[]", "\"messagesFit\":[]",
                              "\"inactiveSeen\":true", "\"severityMisfits\":0", "\"lastSeverityMisfits\":0"})
        EXPECT_TRUE(Has(reports, holds)) << holds << " in " << reports;
    EXPECT_GE(Number(reports, "severityChanges"), 3) << reports;
    // The where clause OfType AcknowledgeableConditionType lets the alarm through and Demo's ticks not.
    EXPECT_TRUE(Has(all, "{\"acksItem\":{\"alarms\":true,\"others\":0}}")) << all;
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Has(lines.back(), "\"done\":true")) << all;
    EXPECT_TRUE(server.stop());
}

class Registrant : public Refcounted {
public:
    static void Record(Refcounted* owner, void*, unsigned int, AsyncAgentResponse* response) {
        static_cast<Registrant*>(owner)->status = code(response->m_status);
    }
    unsigned int status = 0xFFFFFFFFu;
};

// A server built with this library announces itself to the example as to a discovery server: acknowledged.
TEST_P(CoreServerRegistration, AServerOfThisLibraryRegistersWithTheExample) {
    /* The flat example trusts clients through its PKI only, and trusting
     * node-opcua's client there runs node-opcua: skipped without it as the
     * other cases are (failed under CI=true); the others need no peer. */
    if (GetParam().flat) REQUIRE_NODE_PEER();
    REQUIRE_CORE_SERVER_PROCESS();
    CoreServerProcess server(GetParam(), {"--accept-all"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    {
        KwCmnPointer<QxApplication> app = QxApplication::m_instance;
        ASSERT_FALSE(app.isNull());
        ASSERT_EQ(code(app->getDescriptionHandle_API()->setApplicationUri("urn:ostrik:registering")), OpcUa_Good);
        ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
        ASSERT_EQ(code(worker->start()), OpcUa_Good);
        KwCmnPointer<QxClientSession> registration(new QxClientSession());
        ASSERT_EQ(code(registration->setUrl_API(server.url().c_str())), OpcUa_Good);
        ASSERT_EQ(code(registration->setSecurityPolicy_API(StackServer::kPolicyNone)), OpcUa_Good);
        for (bool online : {true, false}) {
            SCOPED_TRACE(online ? "online" : "offline");
            KwCmnPointer<Registrant> registrant(new Registrant());
            NaltoUtil::Event done;
            ASSERT_TRUE(done.create(true, false));
            ASSERT_EQ(code(registration->registerServer(registrant.get(), &Registrant::Record, &done, 1, online)),
                      OpcUa_Good);
            ASSERT_TRUE(done.waitFor(30000));
            EXPECT_EQ(registrant->status, OpcUa_Good);
        }
        ServerWorkItemProcessor::destroy();
    }
    Statics::uninit();
    EXPECT_TRUE(server.stop());
}

INSTANTIATE_TEST_SUITE_P(Examples, CoreServerRegistration, ::testing::ValuesIn(ExampleServers()), ExampleName);

}  // namespace

}  // namespace core_server_registration_interop_test
