/* examples/object_server --export: the Demo namespace as a NodeSet2 file,
 * valid against the UANodeSet schema, loaded by node-opcua's server beside
 * its own namespace 0, and browsed there by node-opcua's client with the
 * same browse names, references, data types and scalar values as on
 * object_server itself (object_server_export.js). The same for the file
 * that node-opcua's client exports through the model designer's Export
 * method into object_server's model folder (model_designer_files.js). */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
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
    EXPECT_TRUE(Has(user("get"), "\"outputs\":[[\"<Vendor>wire</Vendor>\",\"<Note a=\\\"1\\\"/>\"]]")) << all;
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
    // The file says the extension has no namespace, not the document's default one.
    EXPECT_TRUE(Has(content, "<Vendor xmlns=\"\">wire</Vendor>")) << content;
    EXPECT_TRUE(Has(content, "<Global xmlns=\"\"/>")) << content;

    ExpectSchemaValid(file);
    std::string loaded;
    ExpectLoadedAsServed(server, dir, file, loaded);
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

/* The file in canonical XML, with two cuts: the date it was written
 * (LastModified), which must differ between two exports, and the order of
 * the references inside each References element, which follows the order an
 * import added them in (a reference is added from whichever of its two nodes
 * comes first in the file), not a property of the model. */
std::string Canonical(const std::string& file) {
    std::string output;
    const int code = RunCommand("xmllint --c14n " + StackServer::Quoted(file) +
                                    " | sed -E 's/ LastModified=\"[^\"]*\"//g'",
                                output);
    if (code != 0) return "failed: " + output;
    std::string canonical;
    std::vector<std::string> references;
    bool inside = false;
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        at = end == std::string::npos ? output.size() : end + 1;
        if (inside && Has(line, "</References>")) {
            std::sort(references.begin(), references.end());
            for (const std::string& reference : references) canonical += reference;
            references.clear();
            inside = false;
        }
        if (inside) {
            references.push_back(line);
            continue;
        }
        canonical += line;
        if (Has(line, "<References>")) inside = true;
    }
    for (const std::string& reference : references) canonical += reference;
    return canonical;
}

/* Runs model_designer_wire.js in MODE against object_server --modeling with FOLDER as its model folder. */
std::vector<std::string> RunWire(const std::string& dir, const std::string& folder, const std::string& mode,
                                 const std::string& more) {
    CoreServerProcess server(ObjectServerExample(), {"--modeling", "--users", "u1:p1", "--modeling-users", "u1",
                                                     "--model-folder", folder});
    EXPECT_TRUE(server.started());
    if (!server.started() || !server.trustNodeClient(dir + "/client")) return {};
    std::vector<std::string> lines = NodePeer::RunScript(
        "model_designer_wire.js",
        server.url() + " " + StackServer::Quoted(dir + "/client") + " u1 p1 " + mode + " " + more, "None");
    EXPECT_EQ(kill(server.pid(), SIGINT), 0);
    EXPECT_TRUE(server.waitForExit(std::chrono::seconds(30)));
    return lines;
}

/* The model designer's milestone on the wire: a granted user imports the two
 * companion models through the Import method, creates a subtype of their
 * PumpType and an instance of it, sets the instance's extensions and exports
 * both namespaces to "out.xml". A fresh object_server imports "out.xml" the
 * same way and exports it again: both files are the same canonical XML apart
 * from LastModified and the order of references, valid against the schema;
 * the fresh server serves the same values, type, supertype and extensions,
 * and so does node-opcua's server loaded with "out.xml". Names outside the model
 * folder and text that is not XML are refused; an anonymous session is denied
 * every one of the seventeen methods and LastAction says so. */
TEST(ObjectServerExport, TheModelDesignerMilestoneRoundTripsOverTheWire) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    REQUIRE_NODE_PEER();
    std::string probe;
    if (RunCommand("command -v xmllint", probe) != 0) GTEST_SKIP() << "xmllint is not installed";
    char pattern[] = "/tmp/ostrik_model_designer_wire_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string folder = dir + "/model";
    const std::string fresh = dir + "/fresh";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
    const std::string companion = std::string(OSTRIK_INTEROP_DIR) + "/../nodeset2/data/companion/";
    std::string copied;
    ASSERT_EQ(RunCommand("cp " + StackServer::Quoted(companion + "base.xml") + " " +
                             StackServer::Quoted(companion + "plant.xml") + " " + StackServer::Quoted(folder),
                         copied),
              0)
        << copied;
    const std::string absolute = dir + "/absolute.xml";

    const std::vector<std::string> lines = RunWire(dir, folder, "build", StackServer::Quoted(absolute));
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
    const std::string methods = LineWith(lines, "\"methods\":");
    const std::vector<const char*> seventeen = {
        "AddNamespace",  "AddReference",     "CreateInstance",   "CreateMethod",     "CreateObjectType",
        "CreateReferenceType", "CreateVariableType", "Export", "GetExtensions", "Import", "ModifyAttributes",
        "ModifyNamespace", "MoveNode", "RemoveNode", "RemoveReference", "ResetAddressSpace", "SetExtensions"};
    for (const char* method : seventeen) {
        EXPECT_TRUE(Has(methods, "\"" + std::string(method) + "\"")) << method << "\n" << all;
        const std::string line = LineWith(lines, "\"who\":\"anonymous\",\"step\":\"" + std::string(method) + "\"");
        EXPECT_TRUE(Has(line, "\"call\":\"0x00000000\"")) << method << "\n" << all;
        EXPECT_TRUE(Has(line, "\"status\":27,\"results\":[\"The method call was denied by the application.\"]"))
            << method << "\n" << all;
        // Every refused call leaves its line; GetExtensions writes none at all.
        if (std::string(method) != "GetExtensions") {
            EXPECT_TRUE(Has(line, "Action: " + std::string(method) + ", Message: ")) << method << "\n" << all;
        }
    }
    const auto user = [&](const std::vector<std::string>& from, const std::string& step) {
        return LineWith(from, "\"who\":\"user\",\"step\":\"" + step + "\"");
    };
    const auto good = [](const std::string& line) {
        return Has(line, "\"call\":\"0x00000000\",") &&
               Has(line, "\"status\":0,\"results\":[\"Everything is as expected.\"]");
    };
    for (const char* step : {"import base", "import plant", "type", "instance", "export"})
        EXPECT_TRUE(good(user(lines, step))) << step << "\n" << all;
    EXPECT_TRUE(Has(user(lines, "import plant"), "Message: Content of plant.xml was imported\"")) << all;
    EXPECT_TRUE(Has(user(lines, "set"), "\"status\":0,")) << all;
    EXPECT_TRUE(Has(user(lines, "get"), "\"outputs\":[[\"<Vendor>wire</Vendor>\",\"<Note a=\\\"1\\\"/>\"]]")) << all;
    EXPECT_TRUE(Has(user(lines, "set not well-formed"),
                    "\"call\":\"0x80ab0000\",\"arguments\":[\"0x00000000\",\"0x80ab0000\"]"))
        << all;
    EXPECT_TRUE(Has(user(lines, "export"), " exported to file: out.xml\"")) << all;
    for (const char* step : {"export absolute", "export up"})
        EXPECT_TRUE(Has(user(lines, step), "\"status\":3,\"results\":[\"The file name lies outside the model folder.\"]"))
            << step << "\n" << all;
    EXPECT_EQ(access(absolute.c_str(), F_OK), -1) << "nothing written outside the folder";
    EXPECT_EQ(access((dir + "/x.xml").c_str(), F_OK), -1);
    const std::string values = LineWith(lines, "\"values\":");
    EXPECT_TRUE(Has(values, "\"wireObject\":\"WireObject\",\"typeDefinition\":[\"base;s=WireType\"],"
                            "\"supertype\":[\"base;i=1000\"]"))
        << all;

    const std::string first = folder + "/out.xml";
    std::string copy;
    ASSERT_EQ(RunCommand("cp " + StackServer::Quoted(first) + " " + StackServer::Quoted(fresh), copy), 0) << copy;
    const std::vector<std::string> again = RunWire(dir, fresh, "again", "");
    const std::string allAgain = Joined(again);
    ASSERT_TRUE(Has(again.empty() ? "" : again.back(), "\"done\":true")) << allAgain;
    for (const char* step : {"import out", "export"})
        EXPECT_TRUE(good(user(again, step))) << step << "\n" << allAgain;
    // The extensions come back in their order and exactly as they were set: no namespace.
    EXPECT_TRUE(Has(user(again, "get"), "\"outputs\":[[\"<Vendor>wire</Vendor>\",\"<Note a=\\\"1\\\"/>\"]]"))
        << allAgain;
    EXPECT_EQ(LineWith(again, "\"values\":"), values) << "the fresh server serves what the first one did";

    // node-opcua's own server loads "out.xml" beside its namespace 0 and serves the same values.
    {
        NodeServer::Options options;
        options.nodesets = {first};
        NodeServer loaded(dir + "/node", options);
        ASSERT_GT(loaded.port(), 0) << loaded.firstLine();
        const std::vector<std::string> read = NodePeer::RunScript(
            "model_designer_wire.js", loaded.url() + " " + StackServer::Quoted(dir + "/client") + " - - loaded", "None");
        const std::string allRead = Joined(read);
        ASSERT_TRUE(Has(read.empty() ? "" : read.back(), "\"done\":true")) << allRead;
        EXPECT_EQ(LineWith(read, "\"values\":"), values) << allRead;
    }

    const std::string second = fresh + "/again.xml";
    const std::string one = Canonical(first);
    EXPECT_TRUE(Has(one, "WireObject")) << one.substr(0, 2000);
    EXPECT_TRUE(Has(one, "<Vendor xmlns=\"\">wire</Vendor>")) << one.substr(0, 2000);
    EXPECT_TRUE(Has(one, "Pump2")) << one.substr(0, 2000);
    EXPECT_EQ(one, Canonical(second));
    ExpectSchemaValid(first);
    ExpectSchemaValid(second);
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

/* The model of a NodeSet2 file: its canonical form (Canonical) without the
 * Value elements, which hold what the server's values were when it was
 * written; what is left are the nodes with their attributes and references. */
std::string ModelOf(const std::string& file) {
    const std::string canonical = Canonical(file);
    std::string model;
    int depth = 0;
    for (size_t at = 0; at < canonical.size();) {
        if (canonical.compare(at, 8, "<Value/>") == 0) {
            at += 8;
        } else if (canonical.compare(at, 7, "<Value>") == 0 || canonical.compare(at, 7, "<Value ") == 0) {
            ++depth;
            at += 7;
        } else if (canonical.compare(at, 8, "</Value>") == 0) {
            if (depth > 0) --depth;
            at += 8;
        } else {
            if (depth == 0) model += canonical[at];
            ++at;
        }
    }
    // A line that held only a value is gone with it.
    std::string lines;
    for (size_t at = 0; at < model.size();) {
        const size_t end = model.find('\n', at);
        const std::string line = model.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        at = end == std::string::npos ? model.size() : end + 1;
        if (line.find_first_not_of(" \t\n") != std::string::npos) lines += line;
    }
    return lines;
}

// The node elements of a NodeSet2 file's text.
size_t NodeCount(const std::string& text) {
    size_t count = 0;
    for (const char* element : {"<UAObject ", "<UAVariable ", "<UAMethod ", "<UAObjectType ", "<UAVariableType ",
                                "<UADataType ", "<UAReferenceType ", "<UAView "})
        for (size_t at = text.find(element); at != std::string::npos; at = text.find(element, at + 1)) ++count;
    return count;
}

/* The text with every GUID identifier of a NodeId changed (its first eight
 * hex digits each one on), the same way wherever it stands: the model as a
 * server that gave its members other NodeIds, or another tool, saved it. */
std::string Renumbered(const std::string& text) {
    std::string out = text;
    const std::string hex = "0123456789abcdef";
    size_t changed = 0;
    for (size_t at = out.find(";g="); at != std::string::npos; at = out.find(";g=", at + 3)) {
        for (size_t k = at + 3; k < at + 11 && k < out.size(); ++k) {
            const size_t digit = hex.find(static_cast<char>(std::tolower(static_cast<unsigned char>(out[k]))));
            if (digit != std::string::npos) out[k] = hex[(digit + 1) % 16];
        }
        ++changed;
    }
    return changed == 0 ? std::string() : out;
}

/* object_server's export loaded back into a later run of object_server
 * through the model designer's Import, with the handling 1 (keep the
 * existing nodes) and 2 (replace them): the members the library builds for
 * the alarms, the data items and the history configuration have the same
 * NodeIds in both runs, so that the file meets them as the existing nodes
 * they are and nothing is added beside them. The same export with every
 * member's GUID changed (renumbered.xml) meets them as the live members of
 * the same BrowseName, each named in a warning with both NodeIds. The Demo
 * namespace exported after the import is the one exported before it, node
 * for node and reference for reference (values aside), and
 * Demo.Level/EURange has one target. Keeping leaves the application's nodes
 * working; replacing names, in a warning each, the nodes whose own handling
 * the file's nodes lack (the alarms among them) and the one it cannot remove
 * (Demo.PointType, which Demo.Point instantiates); no result says Good. */
TEST(ObjectServerExport, ItsOwnExportLoadsBackWithoutGrowth) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    REQUIRE_NODE_PEER();
    std::string probe;
    if (RunCommand("command -v xmllint", probe) != 0) GTEST_SKIP() << "xmllint is not installed";
    char pattern[] = "/tmp/ostrik_model_designer_reimport_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string folder = dir + "/model";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string output;
    ASSERT_EQ(RunCommand(StackServer::Quoted(ObjectServerExample().binary) + " --export " +
                             StackServer::Quoted(folder + "/demo.xml"),
                         output),
              0)
        << output;
    {
        std::ifstream in(folder + "/demo.xml", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string renumbered = Renumbered(text.str());
        ASSERT_FALSE(renumbered.empty()) << "the export has members with GUIDs";
        std::ofstream(folder + "/renumbered.xml", std::ios::binary) << renumbered;
    }
    for (const std::string model : {"demo.xml", "renumbered.xml"})
    for (const int handling : {1, 2}) {
        SCOPED_TRACE(model + " " + std::to_string(handling));
        const bool renumbered = model == "renumbered.xml";
        const std::string before = "before" + std::to_string(handling) + model;
        const std::string after = "after" + std::to_string(handling) + model;
        const std::string errors = dir + "/stderr" + std::to_string(handling) + model;
        CoreServerProcess server(ObjectServerExample(),
                                 {"--modeling", "--users", "u1:p1", "--modeling-users", "u1", "--model-folder", folder},
                                 "", errors);
        ASSERT_TRUE(server.started());
        ASSERT_TRUE(server.trustNodeClient(dir + "/client"));
        const std::vector<std::string> lines = NodePeer::RunScript(
            "model_designer_reimport.js",
            server.url() + " " + StackServer::Quoted(dir + "/client") + " u1 p1 " + model + " " +
                std::to_string(handling) + " " + before + " " + after,
            "None");
        const std::string all = Joined(lines);
        ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
        const std::string imported = LineWith(lines, "\"step\":\"import\"");
        EXPECT_TRUE(Has(imported, "\"call\":\"0x00000000\",\"arguments\":[\"0x00000000\",\"0x00000000\"],"
                                  "\"status\":0,\"results\":[\"Everything is as expected.\""))
            << all;
        for (const char* step : {"before", "after"})
            EXPECT_TRUE(Has(LineWith(lines, "\"step\":\"" + std::string(step) + "\""), "\"status\":0,"))
                << step << "\n" << all;
        EXPECT_FALSE(Has(imported, ") Good: ")) << all;
        // Each member of another NodeId is named with the live one it is taken as.
        EXPECT_EQ(Has(imported, "would be a second child '0:ValuePrecision' of its parent: it is taken as the existing child ns="),
                  renumbered)
            << all;
        if (renumbered) {
            EXPECT_FALSE(Has(imported, "\"... and ")) << "every warning in the results\n" << all;
        }
        const std::string checks = LineWith(lines, "\"euRange\":");
        EXPECT_TRUE(Has(checks, "\"euRange\":1,")) << all;
        const std::string was = ModelOf(folder + "/" + before);
        const std::string is = ModelOf(folder + "/" + after);
        EXPECT_GT(NodeCount(was), 300u) << was.substr(0, 2000);
        EXPECT_EQ(NodeCount(is), NodeCount(was));
        EXPECT_EQ(is, was);
        if (handling == 1) {
            // The application's nodes are the running ones: the method answers, the variable moves.
            EXPECT_TRUE(Has(checks, "\"add\":{\"status\":\"0x00000000\",\"sum\":3}")) << all;
            const size_t at = checks.find("\"double\":[");
            ASSERT_NE(at, std::string::npos) << all;
            const std::string pair = checks.substr(at + 10, checks.find(']', at) - at - 10);
            const size_t comma = pair.find(',');
            ASSERT_NE(comma, std::string::npos) << pair;
            EXPECT_NE(pair.substr(0, comma), pair.substr(comma + 1)) << "Demo.Double a second apart: " << pair;
            EXPECT_FALSE(Has(imported, "served by the application")) << all;
        } else {
            for (const char* served : {"s=Demo.Add'", "s=Demo.Double'", "s=Demo.DoubleAlarm'"})
                EXPECT_TRUE(Has(imported, std::string(served) + " is served by the application")) << served << "\n"
                                                                                                   << all;
            for (const char* driven : {"s=Demo.LevelAlarm'", "s=Demo.SwitchAlarm'"})
                EXPECT_TRUE(Has(imported, std::string(driven) + " is a condition the application drives")) << driven
                                                                                                         << "\n" << all;
            EXPECT_TRUE(Has(imported, "BadNodeIdExists: The existing node '"));
            EXPECT_TRUE(Has(imported, "s=Demo.PointType' cannot be removed (BadInvalidState): it is kept and the "
                                      "file's node is left out."))
                << all;
        }
        /* The application went on driving its nodes while the script read
         * Demo.Double twice a second apart: the alarms that left the address
         * space are left alone, and a node the core keeps is the import's
         * warning only, not also an Error of the object interface. */
        {
            std::ifstream in(errors);
            std::stringstream text;
            text << in.rdbuf();
            const std::string written = text.str();
            for (const char* fault : {"doesn't have a type definition", "Error result from API call BaseNode::"})
                EXPECT_FALSE(Has(written, fault)) << fault << "\n" << written.substr(0, 8000);
        }
        EXPECT_EQ(kill(server.pid(), SIGINT), 0);
        EXPECT_TRUE(server.waitForExit(std::chrono::seconds(30)));
    }
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

/* The members the library builds for the examples' alarms, data items and
 * history configuration (GUID NodeIds) are the same nodes in the next run
 * of core_server and of object_server: every node below Objects has the
 * NodeId it had in the run before (stable_nodeids.js). */
TEST(ObjectServerExport, MembersKeepTheirNodeIdsFromRunToRun) {
    REQUIRE_EXAMPLE_SERVER(CoreServerExample());
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    for (const ExampleServer& example : {CoreServerExample(), ObjectServerExample()}) {
        SCOPED_TRACE(example.binary);
        char pattern[] = "/tmp/ostrik_stable_nodeids_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string dir = pattern;
        std::vector<std::string> runs;
        for (int run = 0; run < 2; ++run) {
            CoreServerProcess server(example, {});
            ASSERT_TRUE(server.started());
            ASSERT_TRUE(server.trustNodeClient(dir + "/client"));
            const std::vector<std::string> lines = NodePeer::RunScript(
                "stable_nodeids.js", server.url() + " " + StackServer::Quoted(dir + "/client"), "None");
            const std::string all = Joined(lines);
            ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all.substr(0, 2000);
            runs.push_back(LineWith(lines, "\"nodes\":"));
            EXPECT_EQ(kill(server.pid(), SIGINT), 0);
            EXPECT_TRUE(server.waitForExit(std::chrono::seconds(30)));
        }
        // Members of the library's making are among them: GUIDs, in both runs the same.
        EXPECT_TRUE(Has(runs[0], ";g=") || Has(runs[0], "|g=")) << runs[0].substr(0, 2000);
        EXPECT_TRUE(Has(runs[0], "/EventId=")) << runs[0].substr(0, 2000);
        EXPECT_EQ(runs[0], runs[1]);
        std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
    }
}

// A NodeSet2 file of the namespaces uris holding nodes, written as name in folder.
void WriteNodeSet(const std::string& folder, const std::string& name, const std::vector<std::string>& uris,
                  const std::string& nodes) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n<NamespaceUris>";
    for (const std::string& uri : uris) text += "<Uri>" + uri + "</Uri>";
    text += "</NamespaceUris>\n" + nodes + "</UANodeSet>\n";
    FILE* out = std::fopen((folder + "/" + name).c_str(), "w");
    ASSERT_NE(out, nullptr) << name;
    std::fputs(text.c_str(), out);
    std::fclose(out);
}

// An object ns=1;i=<number> named name below Objects (or, with a parent, its component) with more references.
std::string ObjectNode(int number, const std::string& name, int parent, const std::string& more = "") {
    const std::string up = parent == 0 ? "<Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>"
                                        "<Reference ReferenceType=\"i=40\">i=58</Reference>"
                                      : "<Reference ReferenceType=\"i=47\" IsForward=\"false\">ns=1;i=" +
                                            std::to_string(parent) + "</Reference>";
    return "<UAObject NodeId=\"ns=1;i=" + std::to_string(number) + "\" BrowseName=\"1:" + name +
           "\"><DisplayName>" + name + "</DisplayName><References>" + up + more + "</References></UAObject>\n";
}

/* object_server --modeling against a careless or hostile client
 * (model_designer_hostile.js): an anonymous session forges no LastAction
 * line and a 1 MB name leaves LastAction readable; the granted user's
 * replace of a parent keeps its children; a replace of the Server object
 * and the RemoveNode method keeps both (RemoveNode still works); 30,000
 * import warnings still give a Status; a name with a NUL is refused (3);
 * nothing is made in namespace 0 or renamed into the library's; the Server
 * object's extensions are not set. */
TEST(ObjectServerExport, TheModelDesignerStandsAHostileClient) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik_model_designer_hostile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string folder = dir + "/model";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::vector<std::string> hostile{"urn:md:hostile"};
    WriteNodeSet(folder, "family.xml", hostile, ObjectNode(1, "P", 0) + ObjectNode(2, "C1", 1) + ObjectNode(3, "C2", 1));
    std::string parent = ObjectNode(1, "P", 0);
    parent.replace(parent.find("<DisplayName>P<"), 15, "<DisplayName>P2<");
    WriteNodeSet(folder, "parent.xml", hostile, parent);
    WriteNodeSet(folder, "hijack.xml", {"urn:ostrik:ua:library"},
                 "<UAObject NodeId=\"i=2253\" BrowseName=\"Server\"><DisplayName>HIJACKED-SERVER</DisplayName>"
                 "</UAObject>\n<UAMethod NodeId=\"ns=1;s=RemoveNode\" BrowseName=\"1:RemoveNode\">"
                 "<DisplayName>Hijacked</DisplayName></UAMethod>\n");
    std::string missing;
    for (int i = 0; i < 30000; ++i)
        missing += "<Reference ReferenceType=\"i=35\">ns=1;i=" + std::to_string(100000 + i) + "</Reference>";
    WriteNodeSet(folder, "many.xml", {"urn:md:many"}, ObjectNode(1, "Many", 0, missing));
    WriteNodeSet(folder, "ok.xml", {"urn:md:nul"}, ObjectNode(1, "Ok", 0));
    CoreServerProcess server(ObjectServerExample(), {"--modeling", "--users", "u1:p1", "--modeling-users", "u1",
                                                     "--model-folder", folder});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(dir + "/client"));
    const std::vector<std::string> lines = NodePeer::RunScript(
        "model_designer_hostile.js", server.url() + " " + StackServer::Quoted(dir + "/client") + " u1 p1", "None");
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
    const auto step = [&](const std::string& who, const std::string& name) {
        return LineWith(lines, "\"who\":\"" + who + "\",\"step\":\"" + name + "\"");
    };
    const std::string denied = "Message: Error: denied, the session's user is not granted the model designer\"";
    EXPECT_TRUE(Has(step("anonymous", "forge"), "Action: AddNamespace, " + denied)) << all;
    EXPECT_FALSE(Has(all, "forged")) << "no client text of an ungranted call in LastAction";
    EXPECT_TRUE(Has(step("anonymous", "huge name"), "\"lastActionRead\":\"0x00000000\"")) << all;
    EXPECT_TRUE(Has(step("anonymous", "huge name"), "Action: Import, " + denied)) << all;

    const auto good = [](const std::string& line) { return Has(line, "\"call\":\"0x00000000\",\"arguments\":[\"0x00000000\",\"0x00000000\"],\"status\":0,"); };
    EXPECT_TRUE(good(step("user", "family"))) << all;
    EXPECT_TRUE(good(step("user", "replace"))) << all;
    EXPECT_TRUE(Has(step("user", "replace"), "\"results\":1,")) << "no warning of a lost node\n" << all;
    EXPECT_TRUE(good(step("user", "hijack"))) << all;
    EXPECT_TRUE(Has(step("user", "hijack"), "\"results\":3,")) << all;
    EXPECT_TRUE(Has(step("user", "hijack"), "BadNodeIdExists: The existing node 'i=2253' is protected: it is kept")) << all;
    EXPECT_TRUE(Has(step("user", "remove C2"), "\"status\":0,")) << "RemoveNode still works\n" << all;
    const std::string many = step("user", "many");
    EXPECT_TRUE(Has(many, "\"call\":\"0x00000000\"")) << many.substr(0, 2000);
    EXPECT_TRUE(Has(many, "\"status\":0,\"results\":1002,")) << many.substr(0, 2000);
    EXPECT_TRUE(Has(many, "\"last\":\"... and 29000 more\"")) << many.substr(0, 2000);
    EXPECT_TRUE(Has(step("user", "nul"), "\"call\":\"0x80ab0000\",\"arguments\":[\"0x80740000\",\"0x00000000\"],\"status\":3,"))
        << all;
    EXPECT_TRUE(Has(step("user", "create in 0"), "\"status\":27,")) << all;
    EXPECT_TRUE(Has(step("user", "rename into the library's"), "\"status\":27,")) << all;
    EXPECT_TRUE(Has(step("user", "extensions of the server"), "\"status\":27,")) << all;
    const std::string checks = LineWith(lines, "\"checks\":");
    EXPECT_TRUE(Has(checks, "\"parent\":\"P2\",\"c1\":\"0x00000000\",\"children\":[\"C1\"]")) << all;
    EXPECT_TRUE(Has(checks, "\"server\":\"Server\",\"serverStatus\":\"0x00000000\"")) << all;
    EXPECT_TRUE(Has(checks, "\"created\":\"0x80340000\",\"renamed\":\"0x80340000\",\"nulImported\":false")) << all;
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

}  // namespace object_server_export_interop_test
