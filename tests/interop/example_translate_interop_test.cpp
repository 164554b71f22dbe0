/* node-opcua's client (example_translate_paths.js) translates browse paths
 * on the example servers: core_server, whose Translate is the core's,
 * flat_server, which walks the path with flat functions, and object_server,
 * which leaves it to the object interface's default. They answer alike: a
 * path forward and back many times reaches its one node, a name left empty
 * before the last element is refused, and Demo.Add's argument properties are
 * found. An empty last name takes every target on core_server and
 * flat_server; the object interface's default refuses it as any empty name. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/core_server_peer.h"

namespace example_translate_interop_test {

namespace {

using CoreServerLines::LineWith;
using NodePeer::Has;
using NodePeer::Joined;

class ExampleTranslate : public ::testing::TestWithParam<ExampleServer> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ostrik_example_translate_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        clientDir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str()); }

    std::string clientDir;
};

TEST_P(ExampleTranslate, PathsBackAndForthEmptyNamesAndTheMethodsArguments) {
    REQUIRE_EXAMPLE_SERVER(GetParam());
    CoreServerProcess server(GetParam(), {"--accept-all"});
    ASSERT_TRUE(server.started());
    const std::string ns = std::to_string(server.demoNamespace());
    const std::vector<std::string> lines = NodePeer::RunScript(
        "example_translate_paths.js", server.url() + " " + StackServer::Quoted(clientDir) + " " + ns, "None");
    const std::string all = Joined(lines);
    ASSERT_TRUE(!lines.empty() && Has(lines.back(), "\"done\":true")) << all;
    struct Case {
        const char* path;
        const char* answer;  // status and targets as the script prints them
    };
    const std::string prefix = "ns=" + ns + ";s=Demo.Add.";
    const std::vector<Case> cases = {
        {"backAndForth", "\"status\":\"0x00000000\",\"targets\":[\"ns=0;i=85\"]"},
        {"emptyMiddle", "\"status\":\"0x80600000\",\"targets\":[]"},  // BadBrowseNameInvalid
        {"noMatch", "\"status\":\"0x806f0000\",\"targets\":[]"},      // BadNoMatch
    };
    for (const Case& c : cases) {
        const std::string line = LineWith(lines, std::string("\"path\":\"") + c.path + "\"");
        EXPECT_TRUE(Has(line, c.answer)) << c.path << "\n" << all;
    }
    const std::string emptyLast = LineWith(lines, "\"path\":\"emptyLast\"");
    if (std::string(GetParam().name) == "object_server") {
        // The object interface's default resolution wants a name on every element, the last one too.
        EXPECT_TRUE(Has(emptyLast, "\"status\":\"0x80600000\",\"targets\":[]")) << emptyLast;
    } else {
        // Every folder Objects organizes, the Server among them.
        EXPECT_TRUE(Has(emptyLast, "\"status\":\"0x00000000\"")) << emptyLast;
        EXPECT_TRUE(Has(emptyLast, "\"ns=0;i=2253\"")) << emptyLast;
    }
    EXPECT_TRUE(Has(LineWith(lines, "\"path\":\"addInputs\""),
                    "\"status\":\"0x00000000\",\"targets\":[\"" + prefix + "InputArguments\"]"))
        << all;
    EXPECT_TRUE(Has(LineWith(lines, "\"path\":\"addOutputs\""),
                    "\"status\":\"0x00000000\",\"targets\":[\"" + prefix + "OutputArguments\"]"))
        << all;
    EXPECT_TRUE(server.stop());
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTranslate, ::testing::ValuesIn(ExampleServers()), ExampleName);

}  // namespace

}  // namespace example_translate_interop_test
