// The object-interface example client examples/object_client against the
// example server examples/core_server and node-opcua's server (ua_server.js
// --test-namespace): the server's certificate is refused until it is moved
// from the client's rejected/ into trusted/; then under None and under
// Basic256Sha256 SignAndEncrypt as user1 every step is Good in order; a
// 100 ms subscription brings ten and more data changes of the value, in
// order with rising source times; the event item brings the server's
// events with their four fields (core_server's Demo.DoubleAlarm, node-opcua's
// "Tick N"); a condition refresh brings RefreshStart, the retained alarm and
// RefreshEnd (core_server; node-opcua's test server has no conditions and
// runs with --no-refresh); an item on a missing node is refused with
// BadNodeIdUnknown through its onError; core_server killed by its process
// id gives onStatusChange(false), and restarted on its port the data again
// after the session's auto-reconnect.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interop/child_process.h"
#include "interop/core_server_process.h"
#include "interop/example_client_run.h"
#include "interop/node_server.h"

namespace object_client_interop_test {

namespace {

using ExampleClientRun::ClientRun;
using ExampleClientRun::Field;

#ifdef OSTRIK_OBJECT_CLIENT_BINARY
const char* const kBinary = OSTRIK_OBJECT_CLIENT_BINARY;
#else
const char* const kBinary = nullptr;
#endif

const std::vector<std::string> kSteps = {"connect", "subscribe", "refresh", "watch", "unsubscribe", "disconnect"};

ClientRun RunClient(const std::vector<std::string>& flags) {
    return ExampleClientRun::Run(kBinary, flags, std::chrono::seconds(60));
}

std::string TempDir(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) == nullptr ? "" : std::string(buffer.data());
}

// What one run printed, sorted by kind.
struct Lines {
    std::vector<std::string> steps, changes, events, itemErrors;
};

Lines Sort(const ClientRun& run) {
    Lines lines;
    for (const std::string& line : run.lines) {
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
        const std::string step = Field(line, "step");
        if (step == "datachange")
            lines.changes.push_back(line);
        else if (step == "event")
            lines.events.push_back(line);
        else if (step == "itemerror")
            lines.itemErrors.push_back(line);
        else if (step != "subscriptionstate")
            lines.steps.push_back(line);
    }
    return lines;
}

// The certificate of the server: refused at first, then moved from rejected/ into trusted/.
void TrustByRefusal(const std::string& url, const std::string& pki) {
    const ClientRun refused = RunClient({"--url", url, "--policy", "Basic256Sha256", "--pki", pki});
    ASSERT_FALSE(refused.lines.empty());
    EXPECT_EQ(Field(refused.lines[0], "statusName"), "BadCertificateUntrusted") << refused.lines[0];
    EXPECT_EQ(refused.exitCode, 1);
    ASSERT_EQ(std::system(("mv '" + pki + "'/rejected/*.der '" + pki + "/trusted/' 2>/dev/null").c_str()), 0)
        << "the refused certificate was not kept in rejected/";
}

/* Every step Good in order, exit 0; ten and more data changes of node, Good,
 * with rising source times, all before the "watch" line, whose counts match;
 * every event with its four fields. */
Lines ExpectGoodRun(const ClientRun& run, const std::string& node, const std::string& user, bool refresh = true) {
    const Lines lines = Sort(run);
    std::vector<std::string> kSteps = object_client_interop_test::kSteps;
    if (!refresh) kSteps.erase(kSteps.begin() + 2);
    std::vector<std::string> steps;
    for (const std::string& line : lines.steps) {
        steps.push_back(Field(line, "step"));
        EXPECT_EQ(Field(line, "status"), "0x00000000") << line;
    }
    EXPECT_EQ(steps, kSteps);
    EXPECT_EQ(run.exitCode, 0);
    if (steps != kSteps) return lines;
    EXPECT_EQ(Field(lines.steps[0], "user"), user);
    EXPECT_EQ(Field(lines.steps[1], "value"), "0x00000000") << lines.steps[1];
    EXPECT_EQ(Field(lines.steps[1], "events"), "0x00000000") << lines.steps[1];
    EXPECT_GE(lines.changes.size(), 10u);
    std::string previous;
    for (const std::string& line : lines.changes) {
        EXPECT_EQ(Field(line, "node"), node) << line;
        EXPECT_EQ(Field(line, "status"), "0x00000000") << line;
        // 'YYYY-MM-DDThh:mm:ss.fffZ' sorts as it runs.
        const std::string time = Field(line, "sourceTime");
        EXPECT_EQ(time.size(), 24u) << line;
        EXPECT_GT(time, previous) << line;
        previous = time;
    }
    const std::string& watch = lines.steps[refresh ? 3 : 2];
    EXPECT_EQ(Field(watch, "changes"), std::to_string(lines.changes.size())) << watch;
    EXPECT_EQ(Field(watch, "events"), std::to_string(lines.events.size())) << watch;
    for (const std::string& line : lines.events) {
        EXPECT_FALSE(Field(line, "EventId").empty()) << line;
        EXPECT_EQ(Field(line, "EventType").rfind("i=", 0), 0u) << line;
        EXPECT_GT(std::atoi(Field(line, "Severity").c_str()), 0) << line;
        EXPECT_FALSE(Field(line, "Message").empty()) << line;
    }
    // Nothing arrives after the subscription is gone.
    for (size_t i = 0; i < run.lines.size(); ++i) {
        if (Field(run.lines[i], "step") != "unsubscribe") continue;
        for (size_t k = i + 1; k < run.lines.size(); ++k) EXPECT_EQ(Field(run.lines[k], "step"), "disconnect");
    }
    return lines;
}

// The item on the missing node: BadNodeIdUnknown in the subscribe line and through the item's onError.
void ExpectMissingItemRefused(const Lines& lines) {
    ASSERT_GE(lines.steps.size(), 2u);
    EXPECT_EQ(Field(lines.steps[1], "missing"), "0x80340000") << lines.steps[1];
    // The session tries a refused item again with every reconnect interval: one error or more, all of it.
    ASSERT_GE(lines.itemErrors.size(), 1u);
    for (const std::string& line : lines.itemErrors) {
        EXPECT_EQ(Field(line, "item"), "missing") << line;
        EXPECT_EQ(Field(line, "status"), "0x80340000") << line;
    }
}

}  // namespace

TEST(ObjectClientInterop, ExampleServerValueAlarmRefreshAndMissingItem) {
    const std::string missing = ExampleClientRun::Missing(kBinary) + CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    // A short period: Demo.DoubleAlarm changes its state within the run.
    CoreServerProcess server({"--users", "user1:password1", "--accept-all", "--sine-period", "2"});
    ASSERT_TRUE(server.started());
    const std::string pki = TempDir("ostrik-object-client-core");
    ASSERT_FALSE(pki.empty());
    TrustByRefusal(server.url(), pki);
    const std::string ns = "ns=" + std::to_string(server.demoNamespace());

    const Lines plain = ExpectGoodRun(
        RunClient({"--url", server.url(), "--pki", pki, "--node", ns + ";s=Demo.Double", "--missing-node",
                   ns + ";s=Demo.Missing", "--subscribe-seconds", "3"}),
        ns + ";s=Demo.Double", "anonymous");
    ExpectMissingItemRefused(plain);
    // The alarm's own events, and the refresh: RefreshStart, the retained alarm, RefreshEnd, in that order.
    size_t alarms = 0, start = 0, end = 0, retained = 0;
    for (size_t i = 0; i < plain.events.size(); ++i) {
        const std::string type = Field(plain.events[i], "EventType");
        if (type == "i=2787" && start == 0) start = i + 1;
        if (type == "i=2788" && end == 0) end = i + 1;
        if (type == "i=9482") {
            ++alarms;
            if (start != 0 && end == 0) ++retained;
        }
    }
    EXPECT_GE(alarms, 2u);
    EXPECT_GT(start, 0u) << "no RefreshStart";
    EXPECT_GT(end, start) << "no RefreshEnd after RefreshStart";
    EXPECT_GE(retained, 1u) << "the retained alarm did not come between RefreshStart and RefreshEnd";

    ExpectGoodRun(RunClient({"--url", server.url(), "--pki", pki, "--policy", "Basic256Sha256", "--user", "user1",
                             "--password", "password1", "--node", ns + ";s=Demo.Double", "--subscribe-seconds", "2"}),
                  ns + ";s=Demo.Double", "user1");
    std::system(("rm -rf '" + pki + "'").c_str());
}

// The server lost under a running client and started again on its port: down, up, and data again.
TEST(ObjectClientInterop, AutoReconnectAfterTheServerIsKilledAndRestarted) {
    const std::string missing = ExampleClientRun::Missing(kBinary) + CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string dir = TempDir("ostrik-object-client-restart");
    ASSERT_FALSE(dir.empty());
    const std::string serverPki = dir + "/server", pki = dir + "/client";
    ASSERT_EQ(mkdir(serverPki.c_str(), 0700), 0);
    std::unique_ptr<CoreServerProcess> server(new CoreServerProcess({"--accept-all"}, serverPki));
    ASSERT_TRUE(server->started());
    const std::string url = server->url();
    const std::string port = url.substr(url.rfind(':') + 1);
    TrustByRefusal(url, pki);
    const std::string node = "ns=" + std::to_string(server->demoNamespace()) + ";s=Demo.Double";
    Interop::ChildProcess client({kBinary, "--url", url, "--pki", pki, "--node", node, "--subscribe-seconds", "40",
                                  "--no-refresh"});
    std::vector<std::string> lines;
    // Lines of a step (or a state) until the one wanted; "" when it did not come in time.
    auto until = [&](const std::string& wanted, int seconds) {
        for (;;) {
            const std::string line = client.readLine(std::chrono::seconds(seconds), [](const std::string& l) {
                return !l.empty();
            });
            if (line.empty()) return std::string();
            lines.push_back(line);
            if (line.find(wanted) != std::string::npos) return line;
        }
    };
    ASSERT_NE(until("\"step\":\"datachange\"", 30), "");
    ASSERT_EQ(kill(server->pid(), SIGKILL), 0);
    EXPECT_NE(until("\"connected\":false", 30), "") << "no onStatusChange(false)";
    server = CoreServerProcess::RestartedOn(port, {"--accept-all"}, serverPki);
    ASSERT_TRUE(server->started());
    EXPECT_NE(until("\"connected\":true", 30), "") << "no onStatusChange(true) after the restart";
    const std::string again = until("\"step\":\"datachange\"", 30);
    EXPECT_EQ(Field(again, "node"), node) << "no data after the restart";
    kill(client.pid(), SIGTERM);
    client.wait(std::chrono::seconds(30));
    server.reset();
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ObjectClientInterop, NodeServerValueTicksAndMissingItem) {
    REQUIRE_NODE_PEER();
    const std::string missing = ExampleClientRun::Missing(kBinary);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string dir = TempDir("ostrik-object-client-node");
    ASSERT_FALSE(dir.empty());
    {
        NodePeer::NodeServer::Options options;
        options.users = true;
        options.testNamespace = true;
        NodePeer::NodeServer peer(dir + "/peer", options);
        ASSERT_GT(peer.port(), 0) << peer.firstLine();
        const std::string pki = dir + "/client";
        TrustByRefusal(peer.url(), pki);
        const std::string ns = "ns=" + std::to_string(peer.testNamespace());
        for (const bool named : {false, true}) {
            SCOPED_TRACE(named ? "Basic256Sha256 user1" : "None anonymous");
            std::vector<std::string> flags = {"--url", peer.url(), "--pki", pki, "--node", ns + ";s=Test.Changing",
                                              "--missing-node", ns + ";s=Test.Missing", "--subscribe-seconds", "3",
                                              "--no-refresh"};
            if (named)
                flags.insert(flags.end(),
                             {"--policy", "Basic256Sha256", "--user", "user1", "--password", "password1"});
            const Lines lines =
                ExpectGoodRun(RunClient(flags), ns + ";s=Test.Changing", named ? "user1" : "anonymous", false);
            ExpectMissingItemRefused(lines);
            // A "Tick N" event every 500 ms, of BaseEventType.
            size_t ticks = 0;
            for (const std::string& line : lines.events)
                if (Field(line, "Message").rfind("Tick ", 0) == 0 && Field(line, "EventType") == "i=2041") ++ticks;
            EXPECT_GE(ticks, 3u);
        }
        peer.stop();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace object_client_interop_test
