// node-opcua (core_server_values.js) against examples/core_server: a peer
// that writes an empty String or an empty array reads back the empty value
// it wrote, never null.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/core_server_peer.h"

namespace {

using NodePeer::Has;
using NodePeer::Joined;

// The one output line of a case, or "".
std::string CaseLine(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines)
        if (Has(line, "\"case\":\"" + name + "\"")) return line;
    return "";
}

TEST(CoreServerValuesInterop, EmptyValuesComeBackEmpty) {
    REQUIRE_CORE_SERVER();
    char pattern[] = "/tmp/ostrik_core_server_values_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string clientDir = pattern;
    CoreServerProcess server({"--accept-all"});
    ASSERT_TRUE(server.started());
    const std::vector<std::string> lines = NodePeer::RunScript(
        "core_server_values.js",
        server.url() + " " + StackServer::Quoted(clientDir) + " " + std::to_string(server.demoNamespace()), "None");
    std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str());
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << Joined(lines);

    const std::string text = CaseLine(lines, "emptyString");
    EXPECT_TRUE(Has(text, "\"write\":\"0x00000000\"")) << text;
    EXPECT_TRUE(Has(text, "\"isNull\":false")) << text;
    EXPECT_TRUE(Has(text, "\"value\":\"\"")) << text;

    const std::string array = CaseLine(lines, "emptyUInt32Array");
    EXPECT_TRUE(Has(array, "\"write\":\"0x00000000\"")) << array;
    EXPECT_TRUE(Has(array, "\"isNull\":false")) << array;
    EXPECT_TRUE(Has(array, "\"value\":[]")) << array;
}

}  // namespace
