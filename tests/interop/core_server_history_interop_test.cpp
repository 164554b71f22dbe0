// node-opcua's client (core_server_history.js) reads the raw history of
// Demo.Double from the example server examples/core_server in portions of
// three values: a continuation point, its continuation with later values, a
// release of the next point, and the released point refused afterwards; and
// the Average of the last two seconds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/core_server_process.h"
#include "interop/node_server.h"

namespace core_server_history_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;
using NodePeer::Text;

class CoreServerHistoryInterop : public ::testing::TestWithParam<ExampleServer> {};

TEST_P(CoreServerHistoryInterop, NodeOpcuaReadsContinuesAndReleasesTheRawHistory) {
    REQUIRE_NODE_PEER();
    const std::string missing = CoreServerProcess::Missing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
    char pattern[] = "/tmp/ostrik_core_server_history_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string clientDir = pattern;
    std::vector<std::string> lines;
    {
        CoreServerProcess server(GetParam(), {"--accept-all"});
        ASSERT_TRUE(server.started());
        lines = NodePeer::RunScript("core_server_history.js",
                                    server.url() + " " + StackServer::Quoted(clientDir) + " ns=" +
                                        std::to_string(server.demoNamespace()),
                                    "None");
        EXPECT_TRUE(server.stop());
    }
    std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str());
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(all, "\"done\":true")) << all;
    int reads = 0;
    for (const std::string& line : lines) {
        if (!Has(line, "\"read\":")) continue;
        ++reads;
        // Three values in time order (newest first when the start is after the end), cut with a 4-byte point.
        EXPECT_EQ(Text(line, "status"), "0x00000000") << line;
        EXPECT_TRUE(Has(line, "\"values\":3,")) << line;
        EXPECT_TRUE(Has(line, "\"point\":4,")) << line;
        const bool backwards = Has(line, "\"read\":\"reverse");
        EXPECT_TRUE(Has(line, backwards ? "\"descending\":true" : "\"ordered\":true")) << line;
    }
    EXPECT_EQ(reads, 4) << all;
    EXPECT_TRUE(Has(all, "\"continues\":true")) << all;
    EXPECT_TRUE(Has(all, "\"continuesBackwards\":true")) << all;
    // A release answers Good and hands out no point; the released point continues nothing.
    EXPECT_TRUE(Has(all, "{\"release\":\"0x00000000\",\"point\":0}")) << all;
    EXPECT_TRUE(Has(all, "{\"again\":\"0x804a0000\"}")) << all;
    // The Average of each of the last two seconds, from the values the ticker stored.
    EXPECT_TRUE(Has(all, "{\"processed\":\"0x00000000\",\"values\":2,\"averages\":2}")) << all;
}

INSTANTIATE_TEST_SUITE_P(Examples, CoreServerHistoryInterop, ::testing::ValuesIn(ExampleServers()), ExampleName);

}  // namespace

}  // namespace core_server_history_interop_test
