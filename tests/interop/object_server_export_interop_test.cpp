/* examples/object_server --export: the Demo namespace as a NodeSet2 file,
 * valid against the UANodeSet schema, loaded by node-opcua's server beside
 * its own namespace 0, and browsed there by node-opcua's client with the
 * same browse names, references, data types and scalar values as on
 * object_server itself (object_server_export.js). */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interop/core_server_peer.h"

namespace object_server_export_interop_test {

using NodePeer::Has;
using NodePeer::Joined;
using NodePeer::NodeServer;

// The command's exit code (-1 when it did not exit) and its output, standard error included.
int RunCommand(const std::string& command, std::string& output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ObjectServerExport, TheDemoNamespaceLoadsIntoNodeOpcuaUnchanged) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik_object_server_export_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string file = dir + "/demo.xml";
    std::string output;
    const std::string command =
        StackServer::Quoted(ObjectServerExample().binary) + " --export " + StackServer::Quoted(file);
    ASSERT_EQ(RunCommand(command, output), 0) << output;
    EXPECT_EQ(access((file + ".temp").c_str(), F_OK), -1) << "no temporary file is left";

    std::string lint;
    const std::string schema = std::string(OSTRIK_INTEROP_DIR) + "/../../data/opcua-1.03/UANodeSet.xsd";
    const int linted =
        RunCommand("xmllint --noout --schema " + StackServer::Quoted(schema) + " " + StackServer::Quoted(file), lint);
    if (linted == 127) {
        std::printf("xmllint is not installed: the schema check is left out\n");
    } else {
        EXPECT_EQ(linted, 0) << lint;
    }

    NodeServer::Options options;
    options.nodesets = {file};
    NodeServer loaded(dir + "/node", options);
    ASSERT_GT(loaded.port(), 0) << loaded.firstLine();
    CoreServerProcess server(ObjectServerExample(), {});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(dir + "/client"));
    const std::vector<std::string> lines = NodePeer::RunScript(
        "object_server_export.js",
        server.url() + " " + StackServer::Quoted(dir + "/client") + " " + loaded.url(), "None");
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
    EXPECT_TRUE(Has(all, "\"differences\":0")) << all;
    // Demo, its ten members and their properties and methods' arguments: a tree walked, not an empty one.
    const size_t at = all.find("\"nodes\":");
    ASSERT_NE(at, std::string::npos) << all;
    EXPECT_GE(std::atoi(all.c_str() + at + 8), 30) << all;
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

}  // namespace object_server_export_interop_test
