// The example redundant client examples/redundant_client against two
// node-opcua servers with service levels 100 and 200: it picks the second as
// its primary, reads the changing value from it, switches to the first on a
// "switch 0" line and reads from that one, then disconnects; and its own
// failover: when the primary stops, it switches to the other server by itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "interop/example_client_run.h"
#include "interop/node_server.h"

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
/* Two node-opcua servers with levels 100 (index 0) and 200 (index 1) in a
 * folder of their own, and the example client started in Warm against both
 * for the seconds given, reading Test.Changing. */
class TwoPeersAndTheClient {
public:
    TwoPeersAndTheClient(const std::string& dir, const std::string& seconds) : low(dir + "/peer1", Level(100)),
                                                                               high(dir + "/peer2", Level(200)) {
        if (low.port() <= 0 || high.port() <= 0) return;
        const std::string node = "ns=" + std::to_string(high.testNamespace()) + ";s=Test.Changing";
        Interop::ChildProcess::Options input;
        input.input = true;
        client.reset(new Interop::ChildProcess({OSTRIK_REDUNDANT_CLIENT_BINARY, "--url", low.url(), "--url",
                                                high.url(), "--redundancy", "warm", "--node", node, "--seconds",
                                                seconds},
                                               input));
    }
    // The next line of the event, or empty after 30 s.
    std::string next(const std::string& event) {
        return client->readLine(std::chrono::seconds(30),
                                [&](const std::string& l) { return Has(l, "\"event\":\"" + event + "\""); });
    }
    NodeServer low, high;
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
    char pattern[] = "/tmp/ostrik-redundant-client-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
        TwoPeersAndTheClient run(dir, "6");
        ASSERT_GT(run.low.port(), 0) << run.low.firstLine();
        ASSERT_GT(run.high.port(), 0) << run.high.firstLine();
        ASSERT_EQ(run.low.testNamespace(), run.high.testNamespace());
        Interop::ChildProcess& client = *run.client;
        auto next = [&](const std::string& event) { return run.next(event); };
        const std::string connected = next("connect");
        EXPECT_TRUE(Has(connected, "\"status\":\"0x00000000\"")) << connected;
        EXPECT_TRUE(Has(connected, "\"primary\":1")) << connected;
        const std::string before = next("value");
        EXPECT_TRUE(Has(before, "\"server\":1")) << before;
        EXPECT_TRUE(Has(before, "\"status\":\"0x00000000\"")) << before;
        ASSERT_TRUE(client.writeLine("switch 0"));
        const std::string switched = next("switchover");
        EXPECT_TRUE(Has(switched, "\"status\":\"0x00000000\",\"primary\":0,\"connected\":[true,true]")) << switched;
        // A read started before the switchover ended may still print the old primary once.
        std::string after = next("value");
        if (!Has(after, "\"server\":0")) after = next("value");
        EXPECT_TRUE(Has(after, "\"server\":0")) << after;
        const std::string closed = next("disconnect");
        EXPECT_TRUE(Has(closed, "\"status\":\"0x00000000\"")) << closed;
        const int status = client.wait(std::chrono::seconds(30));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        run.low.stop();
        run.high.stop();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
#endif
}

/* The example's failover policy: the primary (level 200) stops, and the
 * client switches to the other server (level 100) by itself and reads from
 * it, with no "switch" line typed. */
TEST(RedundantClientExample, FailsOverByItselfWhenThePrimaryIsLost) {
    REQUIRE_NODE_PEER();
    const std::string missing = Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
#ifdef OSTRIK_REDUNDANT_CLIENT_BINARY
    char pattern[] = "/tmp/ostrik-redundant-client-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
        TwoPeersAndTheClient run(dir, "20");
        ASSERT_GT(run.low.port(), 0) << run.low.firstLine();
        ASSERT_GT(run.high.port(), 0) << run.high.firstLine();
        Interop::ChildProcess& client = *run.client;
        auto next = [&](const std::string& event) { return run.next(event); };
        const std::string connected = next("connect");
        EXPECT_TRUE(Has(connected, "\"primary\":1")) << connected;
        const std::string before = next("value");
        EXPECT_TRUE(Has(before, "\"server\":1")) << before;
        run.high.stop();
        const std::string failover = next("failover");
        EXPECT_TRUE(Has(failover, "\"from\":1,\"to\":0,\"reason\":\"lost\"")) << failover;
        const std::string switched = next("switchover");
        EXPECT_TRUE(Has(switched, "\"status\":\"0x00000000\",\"primary\":0")) << switched;
        // Reads started before the switchover ended may still name the old primary; then server 0 answers Good.
        std::string after;
        for (int i = 0; i < 5 && !Has(after, "\"server\":0"); ++i) after = next("value");
        EXPECT_TRUE(Has(after, "\"server\":0,\"status\":\"0x00000000\"")) << after;
        client.closeInput();
        const std::string closed = next("disconnect");
        EXPECT_FALSE(closed.empty());
        client.wait(std::chrono::seconds(40));
        run.low.stop();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
#endif
}

}  // namespace redundant_client_interop_test
