// node-opcua's client (core_server_monitoring.js) against the example server
// examples/core_server: data changes of a monitored item on CurrentTime
// about once a second, each write of a writable Int32 reported to its item,
// DeleteMonitoredItems, DeleteSubscriptions and CloseSession, under None
// and Basic256Sha256 SignAndEncrypt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/core_server_peer.h"

namespace {

using NodePeer::Has;
using NodePeer::Joined;

using CoreServerLines::LineWith;
using CoreServerLines::Median;
using CoreServerLines::Numbers;

class CoreServerMonitoring : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ostrik_core_server_monitoring_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        clientDir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str()); }

    std::string clientDir;
};

TEST_F(CoreServerMonitoring, DataChangesReachTheClientUntilItsItemsAndSubscriptionGo) {
    REQUIRE_CORE_SERVER();
    CoreServerProcess server({"--accept-all"});
    ASSERT_TRUE(server.started());
    for (const char* pair : {"None None", "Basic256Sha256 SignAndEncrypt"}) {
        SCOPED_TRACE(pair);
        const std::string policy = std::string(pair).substr(0, std::string(pair).find(' '));
        const std::vector<std::string> lines = NodePeer::RunScript(
            "core_server_monitoring.js",
            server.url() + " " + pair + " " + StackServer::Quoted(clientDir) + " " +
                std::to_string(server.demoNamespace()),
            policy);
        const std::string all = Joined(lines);
        ASSERT_TRUE(Has(all, "\"session\":\"created\"")) << all;
        // CurrentTime moves once a second: the first value, then about one change a second.
        const std::string clock = LineWith(lines, "\"clock\"");
        const std::vector<long> gaps = Numbers(clock, "gaps");
        ASSERT_GE(gaps.size(), 2u) << clock;
        const long median = Median(gaps);
        EXPECT_GE(median, 600) << clock;
        EXPECT_LE(median, 1500) << clock;
        // The first value (what the last pass left), then every write, in order.
        const std::string int32 = LineWith(lines, "\"written\"");
        EXPECT_TRUE(Has(int32, "\"written\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\"]"))
            << int32;
        const std::vector<long> values = Numbers(int32, "values");
        ASSERT_EQ(values.size(), 6u) << int32;
        EXPECT_EQ(std::vector<long>(values.begin() + 1, values.end()), (std::vector<long>{1, 2, 3, 4, 5})) << int32;
        EXPECT_TRUE(Has(all, "\"itemDeleted\":true")) << all;
        EXPECT_TRUE(Has(all, "\"deleteSubscriptions\":[\"0x00000000\",\"0x80280000\"]")) << all;
        EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(Has(lines.back(), "\"done\":true")) << all;
    }
    EXPECT_TRUE(server.stop());
}

}  // namespace
