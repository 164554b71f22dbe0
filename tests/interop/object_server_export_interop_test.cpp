/* examples/object_server --export: the Demo namespace as a NodeSet2 file,
 * valid against the UANodeSet schema, loaded by node-opcua's server beside
 * its own namespace 0, and browsed there by node-opcua's client with the
 * same browse names, references, data types and scalar values as on
 * object_server itself (object_server_export.js). The same for the file
 * that node-opcua's client exports through the model designer's Export
 * method into object_server's model folder (model_designer_files.js). */
#include <gtest/gtest.h>

#include <sys/stat.h>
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
using CoreServerLines::LineWith;

// The command's exit code (-1 when it did not exit) and its output, standard error included.
int RunCommand(const std::string& command, std::string& output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The file is valid against the UANodeSet schema (left out when xmllint is not installed).
void ExpectSchemaValid(const std::string& file) {
    std::string lint;
    const std::string schema = std::string(OSTRIK_INTEROP_DIR) + "/../../data/opcua-1.03/UANodeSet.xsd";
    const int linted =
        RunCommand("xmllint --noout --schema " + StackServer::Quoted(schema) + " " + StackServer::Quoted(file), lint);
    if (linted == 127) {
        std::printf("xmllint is not installed: the schema check is left out\n");
    } else {
        EXPECT_EQ(linted, 0) << lint;
    }
}

/* node-opcua's server loads the file; its client finds there the Demo tree
 * it browses on server (object_server_export.js), without a difference. The
 * script's lines go to output. */
void ExpectLoadedAsServed(CoreServerProcess& server, const std::string& dir, const std::string& file,
                          std::string& output) {
    NodeServer::Options options;
    options.nodesets = {file};
    NodeServer loaded(dir + "/node", options);
    ASSERT_GT(loaded.port(), 0) << loaded.firstLine();
    output = Joined(NodePeer::RunScript(
        "object_server_export.js", server.url() + " " + StackServer::Quoted(dir + "/client") + " " + loaded.url(),
        "None"));
    EXPECT_TRUE(Has(output, "\"done\":true")) << output;
    EXPECT_TRUE(Has(output, "\"differences\":0")) << output;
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

    ExpectSchemaValid(file);
    CoreServerProcess server(ObjectServerExample(), {});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(dir + "/client"));
    std::string all;
    ExpectLoadedAsServed(server, dir, file, all);
    if (HasFatalFailure()) return;
    // Demo, its ten members and their properties and methods' arguments: a tree walked, not an empty one.
    const size_t at = all.find("\"nodes\":");
    ASSERT_NE(at, std::string::npos) << all;
    EXPECT_GE(std::atoi(all.c_str() + at + 8), 30) << all;
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

/* A granted user sets extensions on Demo, reads them back and exports the
 * Demo namespace to "out.xml" in the model folder; names outside the folder
 * and text that is not XML are refused; an anonymous session is denied
 * every method. The exported file is schema-valid, carries the extensions,
 * and node-opcua's server loads it with the same nodes as object_server. */
TEST(ObjectServerExport, TheModelDesignerExportsIntoItsFolderOnly) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik_model_designer_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string folder = dir + "/model";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    CoreServerProcess server(ObjectServerExample(), {"--modeling", "--users", "u1:p1", "--modeling-users", "u1",
                                                     "--model-folder", folder});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(dir + "/client"));
    const std::string absolute = dir + "/absolute.xml";
    const std::vector<std::string> lines = NodePeer::RunScript(
        "model_designer_files.js",
        server.url() + " " + StackServer::Quoted(dir + "/client") + " u1 p1 " + StackServer::Quoted(absolute), "None");
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
    for (const char* step : {"set", "get", "export", "modify namespace 0", "reset"}) {
        const std::string line = LineWith(lines, "\"who\":\"anonymous\",\"step\":\"" + std::string(step) + "\"");
        EXPECT_TRUE(Has(line, "\"call\":\"0x00000000\"")) << step << "\n" << all;
        EXPECT_TRUE(Has(line, "\"status\":27,\"results\":[\"The method call was denied by the application.\"]"))
            << step << "\n" << all;
    }
    const auto user = [&](const std::string& step) {
        return LineWith(lines, "\"who\":\"user\",\"step\":\"" + step + "\"");
    };
    EXPECT_TRUE(Has(user("set"), "\"status\":0,")) << all;
    EXPECT_TRUE(Has(user("set"), "Message: The extensions of the node ")) << all;
    EXPECT_TRUE(Has(user("get"), "\"extensions\":[\"<Vendor>wire</Vendor>\",\"<Note a=\\\"1\\\"/>\"]")) << all;
    EXPECT_TRUE(Has(user("set not well-formed"), "\"call\":\"0x80ab0000\",\"arguments\":[\"0x00000000\",\"0x80ab0000\"]"))
        << all;
    EXPECT_TRUE(Has(user("export"), "\"status\":0,\"results\":[\"Everything is as expected.\"]")) << all;
    EXPECT_TRUE(Has(user("export"), " exported to file: out.xml\"")) << all;
    for (const char* step : {"export absolute", "export up"})
        EXPECT_TRUE(Has(user(step), "\"status\":3,\"results\":[\"The file name lies outside the model folder.\"]"))
            << step << "\n" << all;
    EXPECT_TRUE(Has(user("modify namespace 0"), "\"status\":3,")) << all;
    EXPECT_TRUE(Has(user("reset"), "Message: The address space was reset by the application")) << all;
    EXPECT_EQ(access(absolute.c_str(), F_OK), -1) << "nothing written outside the folder";
    EXPECT_EQ(access((dir + "/x.xml").c_str(), F_OK), -1);
    const std::string file = folder + "/out.xml";
    EXPECT_EQ(access((file + ".temp").c_str(), F_OK), -1) << "no staging file is left";
    std::string content;
    ASSERT_EQ(RunCommand("cat " + StackServer::Quoted(file), content), 0) << content;
    EXPECT_TRUE(Has(content, "<Vendor>wire</Vendor>")) << content;
    EXPECT_TRUE(Has(content, "<Global/>")) << content;

    ExpectSchemaValid(file);
    std::string loaded;
    ExpectLoadedAsServed(server, dir, file, loaded);
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

}  // namespace object_server_export_interop_test
