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
#include "interop/core_server_process.h"
#include "interop/node_server.h"

namespace {

using NodePeer::Has;
using NodePeer::Joined;

#define REQUIRE_CORE_SERVER()                                                   \
    do {                                                                        \
        REQUIRE_NODE_PEER();                                                    \
        const std::string missing = CoreServerProcess::Missing();               \
        if (!missing.empty()) GTEST_SKIP() << missing;                          \
    } while (0)

// The numbers of a JSON array named key in line ("gaps":[1001,999]).
std::vector<long> Numbers(const std::string& line, const std::string& key) {
    std::vector<long> numbers;
    const std::string marker = "\"" + key + "\":[";
    size_t at = line.find(marker);
    if (at == std::string::npos) return numbers;
    at += marker.size();
    const size_t end = line.find(']', at);
    while (at < end) {
        char* next = nullptr;
        numbers.push_back(std::strtol(line.c_str() + at, &next, 10));
        if (next == line.c_str() + at) break;
        at = static_cast<size_t>(next - line.c_str()) + 1;
    }
    return numbers;
}

std::string LineWith(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (Has(line, text)) return line;
    return "";
}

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
        std::vector<long> gaps = Numbers(clock, "gaps");
        ASSERT_GE(gaps.size(), 2u) << clock;
        std::sort(gaps.begin(), gaps.end());
        const long median = gaps[gaps.size() / 2];
        EXPECT_GE(median, 600) << clock;
        EXPECT_LE(median, 1500) << clock;
        // Every write reported, in order, after the first value.
        const std::string int32 = LineWith(lines, "\"written\"");
        EXPECT_TRUE(Has(int32, "\"written\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\"]"))
            << int32;
        EXPECT_TRUE(Has(int32, "\"values\":[0,1,2,3,4,5]")) << int32;
        EXPECT_TRUE(Has(all, "\"itemDeleted\":true")) << all;
        EXPECT_TRUE(Has(all, "\"deleteSubscriptions\":[\"0x00000000\",\"0x80280000\"]")) << all;
        EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(Has(lines.back(), "\"done\":true")) << all;
    }
    EXPECT_TRUE(server.stop());
}

}  // namespace
