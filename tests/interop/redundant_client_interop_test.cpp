// The example redundant client examples/redundant_client against two
// node-opcua servers with service levels 100 and 200: it picks the second as
// its primary, reads the changing value from it, switches to the first on a
// "switch 0" line and reads from that one, which stays the primary through a
// stall shorter than the monitoring interval, then disconnects; and its own
// failover: when the primary stops, it switches to the other server by itself,
// also when the primary hangs (stopped with SIGSTOP, its connection open).
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "interop/example_client_run.h"
#include "interop/node_server.h"
#include "interop/tcp_relay.h"

namespace redundant_client_interop_test {

using NodePeer::NodeServer;

namespace {

std::string Missing() {
#ifdef OSTRIK_REDUNDANT_CLIENT_BINARY
    return ExampleClientRun::Missing(OSTRIK_REDUNDANT_CLIENT_BINARY);
#else
    return ExampleClientRun::Missing(nullptr);
#endif
}

bool Has(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

#ifdef OSTRIK_REDUNDANT_CLIENT_BINARY
// A connection monitoring interval that a busy machine's stalls stay under.
const char* const kPatient = "5000";

// A folder under /tmp, made first and removed last.
struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/ostrik-redundant-client-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

/* Two node-opcua servers with levels 100 (index 0) and 200 (index 1) in a
 * folder of their own, and the example client started in Warm against both
 * for the seconds given, reading Test.Changing. monitorMs: the client's
 * connection monitoring interval, the time after which a server whose
 * ServiceLevel Read is unanswered counts as lost. A test that does not lose a
 * server on purpose takes a long one: on a busy machine a peer sharing two
 * cores with other tests may stay silent for longer than the example's 500 ms,
 * and its primary would be taken for lost. */
class TwoPeersAndTheClient {
public:
    /* cut: the client reaches server 1 through a relay that refuses it
     * until restored (its level comes after the connect). */
    explicit TwoPeersAndTheClient(const std::string& seconds, const std::string& monitorMs, bool cut = false)
        : low(dir.path + "/peer1", Level(100)), high(dir.path + "/peer2", Level(200)) {
        if (dir.path.empty() || low.port() <= 0 || high.port() <= 0) return;
        std::string highUrl = high.url();
        if (cut) {
            relay.reset(new Interop::TcpRelay(high.port()));
            if (relay->port() <= 0) return;
            relay->cut();
            highUrl = relay->url();
        }
        const std::string node = "ns=" + std::to_string(high.testNamespace()) + ";s=Test.Changing";
        Interop::ChildProcess::Options input;
        input.input = true;
        client.reset(new Interop::ChildProcess({OSTRIK_REDUNDANT_CLIENT_BINARY, "--url", low.url(), "--url",
                                                highUrl, "--redundancy", "warm", "--node", node, "--seconds",
                                                seconds, "--monitor-ms", monitorMs},
                                               input));
    }
    // Empty when both peers and the client run, else what failed.
    std::string failure() const {
        if (dir.path.empty()) return "no folder under /tmp";
        if (low.port() <= 0) return "peer 1: " + low.firstLine();
        if (high.port() <= 0) return "peer 2: " + high.firstLine();
        if (low.testNamespace() != high.testNamespace()) return "the peers' test namespaces differ";
        return client ? "" : "no client";
    }
    // The next line of the event, or empty after 30 s.
    std::string next(const std::string& event) {
        return client->readLine(std::chrono::seconds(30),
                                [&](const std::string& l) { return Has(l, "\"event\":\"" + event + "\""); });
    }
    /* The connect's line, checked Good, and the client's primary on server 1,
     * the higher level. The connect waits a bounded time after the first
     * level; on a loaded machine server 1's level may come after it, the
     * connect chooses server 0, and the client's policy switches to server 1
     * once that level is reported: then that failover and its switchover are
     * awaited here. */
    void connectedToTheHigherLevel() {
        const std::string connected = next("connect");
        EXPECT_TRUE(Has(connected, "\"status\":\"0x00000000\"")) << connected;
        if (Has(connected, "\"primary\":1")) return;
        EXPECT_TRUE(Has(connected, "\"primary\":0")) << connected;
        const std::string failover = next("failover");
        EXPECT_TRUE(Has(failover, "\"from\":0,\"to\":1,\"reason\":\"level\"")) << failover;
        const std::string switched = next("switchover");
        EXPECT_TRUE(Has(switched, "\"status\":\"0x00000000\",\"primary\":1")) << switched;
    }
    // The first value from server 1 (a read started before a switchover to it may name server 0 once).
    std::string firstValueOfTheHigher() {
        std::string value = next("value");
        if (Has(value, "\"server\":0")) value = next("value");
        return value;
    }
    TempDir dir;
    NodeServer low, high;
    std::unique_ptr<Interop::TcpRelay> relay;
    std::unique_ptr<Interop::ChildProcess> client;

private:
    static NodeServer::Options Level(int level) {
        NodeServer::Options options;
        options.serviceLevel = level;
        options.testNamespace = true;
        return options;
    }
};
#endif

}  // namespace

TEST(RedundantClientExample, PicksTheHigherLevelSwitchesOnRequestAndReadsFromEachPrimary) {
    REQUIRE_NODE_PEER();
    const std::string missing = Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
#ifdef OSTRIK_REDUNDANT_CLIENT_BINARY
    {
        TwoPeersAndTheClient run("8", kPatient);
        ASSERT_EQ(run.failure(), "");
        Interop::ChildProcess& client = *run.client;
        auto next = [&](const std::string& event) { return run.next(event); };
        run.connectedToTheHigherLevel();
        const std::string before = run.firstValueOfTheHigher();
        EXPECT_TRUE(Has(before, "\"server\":1")) << before;
        EXPECT_TRUE(Has(before, "\"status\":\"0x00000000\"")) << before;
        // A number is printed as core_client prints it: as it stands, not quoted.
        const size_t value = before.find("\"value\":");
        ASSERT_NE(value, std::string::npos) << before;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(before[value + 8])) || before[value + 8] == '-') << before;
        ASSERT_TRUE(client.writeLine("switch 0"));
        const std::string switched = next("switchover");
        EXPECT_TRUE(Has(switched, "\"status\":\"0x00000000\",\"primary\":0,\"connected\":[true,true]")) << switched;
        /* The new primary stalls for a second and a half, shorter than the
         * monitoring interval: a server that is slow for a while is not lost,
         * and the hand-chosen primary stays to the end of the run. Reads
         * started before the switchover ended may still print the old primary
         * (more than once on a slow machine: under ThreadSanitizer two were
         * seen); every value after the stall comes from server 0. */
        ASSERT_TRUE(Interop::StopProcess(run.low.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(kill(run.low.pid(), SIGCONT), 0);
        std::string line, lastValue, failover;
        int fromServerZero = 0;
        while (!Has(line, "\"event\":\"disconnect\"")) {
            line = client.readLine(std::chrono::seconds(30), [](const std::string& l) {
                return Has(l, "\"event\":\"value\"") || Has(l, "\"event\":\"failover\"") ||
                       Has(l, "\"event\":\"disconnect\"");
            });
            if (line.empty()) break;
            if (Has(line, "\"event\":\"failover\"") && failover.empty()) failover = line;
            if (!Has(line, "\"event\":\"value\"")) continue;
            lastValue = line;
            if (Has(line, "\"server\":0,\"status\":\"0x00000000\"")) ++fromServerZero;
        }
        EXPECT_EQ(failover, "") << "the hand-chosen primary was left";
        EXPECT_GE(fromServerZero, 2) << lastValue;
        EXPECT_TRUE(Has(lastValue, "\"server\":0,\"status\":\"0x00000000\"")) << lastValue;
        EXPECT_TRUE(Has(line, "\"event\":\"disconnect\",\"status\":\"0x00000000\"")) << line;
        const int status = client.wait(std::chrono::seconds(30));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        run.low.stop();
        run.high.stop();
    }
#endif
}

/* A server whose level comes only after the connect (its connection
 * refused until then): the connect makes the lower server the primary, and
 * once the higher level is reported the client switches to it by itself. */
TEST(RedundantClientExample, SwitchesToAHigherLevelThatCameAfterTheConnect) {
    REQUIRE_NODE_PEER();
    const std::string missing = Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
#ifdef OSTRIK_REDUNDANT_CLIENT_BINARY
    {
        TwoPeersAndTheClient run("20", kPatient, true);
        ASSERT_EQ(run.failure(), "");
        auto next = [&](const std::string& event) { return run.next(event); };
        const std::string connected = next("connect");
        EXPECT_TRUE(Has(connected, "\"status\":\"0x00000000\",\"primary\":0")) << connected;
        run.relay->restore();
        const std::string failover = next("failover");
        EXPECT_TRUE(Has(failover, "\"from\":0,\"to\":1,\"reason\":\"level\"")) << failover;
        const std::string switched = next("switchover");
        EXPECT_TRUE(Has(switched, "\"status\":\"0x00000000\",\"primary\":1,\"connected\":[true,true]"))
            << switched;
        const std::string value = run.firstValueOfTheHigher();
        EXPECT_TRUE(Has(value, "\"server\":1,\"status\":\"0x00000000\"")) << value;
        run.client->closeInput();
        const std::string closed = run.client->readLine(
            std::chrono::seconds(90), [&](const std::string& l) { return Has(l, "\"event\":\"disconnect\""); });
        EXPECT_TRUE(Has(closed, "\"status\":\"0x00000000\"")) << closed;
        run.client->wait(std::chrono::seconds(40));
        run.low.stop();
        run.high.stop();
    }
#endif
}

/* The example's failover policy: the primary (level 200) is lost, and the
 * client switches to the other server (level 100) by itself and reads from
 * it, with no "switch" line typed. Lost two ways: the primary's process
 * ends, or it hangs - stopped with SIGSTOP, its connection stays open and its
 * answers just never come, so the client learns it only from the level it can
 * no longer read. Counted: Good values from server 0 after the switchover,
 * while a hung old primary is still stopped. */
TEST(RedundantClientExample, FailsOverByItselfWhenThePrimaryIsLost) {
    REQUIRE_NODE_PEER();
    const std::string missing = Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
#ifdef OSTRIK_REDUNDANT_CLIENT_BINARY
    struct Case {
        const char* name;
        bool hangs;  // SIGSTOP, else the process ends
        const char* seconds;
    };
    for (const Case& c : {Case{"ends", false, "20"}, Case{"hangs", true, "60"}}) {
        SCOPED_TRACE(c.name);
        // The example's own interval: the hung primary is found within half a second.
        TwoPeersAndTheClient run(c.seconds, "500");
        ASSERT_EQ(run.failure(), "");
        Interop::ChildProcess& client = *run.client;
        auto next = [&](const std::string& event) { return run.next(event); };
        run.connectedToTheHigherLevel();
        const std::string before = run.firstValueOfTheHigher();
        EXPECT_TRUE(Has(before, "\"server\":1,\"status\":\"0x00000000\"")) << before;
        if (c.hangs) {
            ASSERT_TRUE(Interop::StopProcess(run.high.pid()));
        } else {
            run.high.stop();
        }
        const std::string failover = next("failover");
        EXPECT_TRUE(Has(failover, "\"from\":1,\"to\":0,\"reason\":\"lost\"")) << failover;
        const std::string switched = next("switchover");
        EXPECT_TRUE(Has(switched, "\"status\":\"0x00000000\",\"primary\":0")) << switched;
        // Reads started before the switchover ended may still name the old primary; then server 0 answers Good.
        int good = 0;
        for (int i = 0; i < 12 && good < 5; ++i) {
            const std::string value = next("value");
            if (value.empty()) break;
            if (Has(value, "\"server\":0,\"status\":\"0x00000000\"")) ++good;
        }
        EXPECT_EQ(good, 5) << "the healthy server's values stopped";
        if (c.hangs) {
            EXPECT_EQ(kill(run.high.pid(), SIGCONT), 0);
        }
        client.closeInput();
        // The run ends after its seconds.
        const std::string closed = client.readLine(
            std::chrono::seconds(90), [&](const std::string& l) { return Has(l, "\"event\":\"disconnect\""); });
        EXPECT_FALSE(closed.empty());
        client.wait(std::chrono::seconds(40));
        run.low.stop();
        run.high.stop();
    }
#endif
}

}  // namespace redundant_client_interop_test
