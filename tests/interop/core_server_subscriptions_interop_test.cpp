// node-opcua's client (core_server_subscriptions.js) against the example
// server examples/core_server: CreateSubscription, the keep-alives at the
// revised publishing interval times the keep-alive count, ModifySubscription
// and the keep-alives at its new values, SetPublishingMode off (with an
// unknown id) and on, and CloseSession, under None and Basic256Sha256
// SignAndEncrypt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/core_server_peer.h"

namespace core_server_subscriptions_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;

using CoreServerLines::LineWith;
using CoreServerLines::Median;
using CoreServerLines::Numbers;

class CoreServerSubscriptions : public ::testing::TestWithParam<ExampleServer> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ostrik_core_server_subscriptions_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        clientDir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str()); }

    std::string clientDir;
};

TEST_P(CoreServerSubscriptions, CreateKeepAliveModifyPublishingModeAndClose) {
    REQUIRE_EXAMPLE_SERVER(GetParam());
    CoreServerProcess server(GetParam(), {"--accept-all"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    for (const char* pair : {"None None", "Basic256Sha256 SignAndEncrypt"}) {
        SCOPED_TRACE(pair);
        const std::string policy = std::string(pair).substr(0, std::string(pair).find(' '));
        const std::vector<std::string> lines = NodePeer::RunScript(
            "core_server_subscriptions.js", server.url() + " " + pair + " " + StackServer::Quoted(clientDir), policy);
        const std::string all = Joined(lines);
        ASSERT_TRUE(Has(all, "\"session\":\"created\"")) << all;
        EXPECT_TRUE(Has(all, "\"interval\":100,\"keepAlive\":3,\"lifetime\":30")) << all;
        // Keep-alives every 100 ms x 3; generous bounds for a loaded machine.
        const std::string first = LineWith(lines, "\"keepAlives\"");
        const std::vector<long> gaps = Numbers(first, "gaps");
        EXPECT_GE(gaps.size(), 2u) << first;
        EXPECT_GE(Median(gaps), 200) << first;
        EXPECT_LE(Median(gaps), 600) << first;
        EXPECT_TRUE(Has(all, "\"modified\":{\"status\":\"0x00000000\",\"interval\":50,\"keepAlive\":4,\"lifetime\":40}"))
            << all;
        // Now every 50 ms x 4.
        const std::string second = LineWith(lines, "\"keepAlivesAfterModify\"");
        const std::vector<long> after = Numbers(second, "gaps");
        EXPECT_GE(after.size(), 2u) << second;
        EXPECT_GE(Median(after), 130) << second;
        EXPECT_LE(Median(after), 450) << second;
        EXPECT_TRUE(Has(all, "\"publishingOff\":[\"0x00000000\",\"0x80280000\"]")) << all;
        EXPECT_TRUE(Has(all, "\"publishingOn\":[\"0x00000000\"]")) << all;
        EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(Has(lines.back(), "\"done\":true")) << all;
    }
    EXPECT_TRUE(server.stop());
}

INSTANTIATE_TEST_SUITE_P(Examples, CoreServerSubscriptions, ::testing::ValuesIn(ExampleServers()), ExampleName);

}  // namespace

}  // namespace core_server_subscriptions_interop_test
