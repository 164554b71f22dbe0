// node-opcua's client (core_server_client.js) against the example server
// examples/core_server, started by the test as a process of its own on port
// 0 and stopped by its process id: GetEndpoints, sessions anonymous and with
// a user name (refused for a wrong password and an unknown user), Read of
// the server's status, time and namespaces, Write and read back, a refused
// write to a read-only variable, under None and the six secured pairs; a
// client certificate trusted through the PKI folder instead of
// --accept-all, and the example's own stop (SIGTERM, --seconds); its command
// line: --help, refused options, what it prints to connect, a busy port
// named with its status, the trace file, the host name in its certificate,
// and the session and item limits. The same cases run against flat_server
// and object_server; object_server's command line, own headers and data
// access items have cases of their own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/core_server_peer.h"

namespace core_server_interop_test {

namespace {

using NodePeer::FilesIn;
using NodePeer::Has;
using NodePeer::Joined;
using NodePeer::Text;

using CoreServerPairs::EveryPair;
using CoreServerPairs::Pair;

class CoreServerInterop : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ostrik_core_server_client_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        clientDir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str()); }

    NodePeer::ScriptRun script(const CoreServerProcess& server, const Pair& pair, const std::string& action,
                               const std::string& options = "") {
        return {"core_server_client.js",
                server.url() + " " + pair.policy + " " + pair.mode + " " + StackServer::Quoted(clientDir) + " " +
                    action + " ns=" + std::to_string(server.demoNamespace()) + " " + options,
                ""};
    }
    std::vector<std::string> run(const CoreServerProcess& server, const Pair& pair, const std::string& action,
                                 const std::string& options = "") {
        return NodePeer::RunScripts({script(server, pair, action, options)}).front();
    }

    std::string clientDir;
};

// Against each example server: core_server, and flat_server written in C against the flat interface.
class CoreServerInteropExamples : public CoreServerInterop, public ::testing::WithParamInterface<ExampleServer> {};

TEST_P(CoreServerInteropExamples, EndpointsSessionsReadAndWriteUnderEveryPolicyAndMode) {
    REQUIRE_EXAMPLE_SERVER(GetParam());
    CoreServerProcess server(GetParam(), {"--accept-all", "--users", "operator:s3cret-Passw0rd,viewer:other"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    // The Demo namespace is one of its own, after the standard and the library's namespaces.
    EXPECT_GE(server.demoNamespace(), 2);

    // Seven endpoints, each with the anonymous and the user name token; the password is encrypted under Basic256Sha256.
    const std::vector<std::string> endpoints = run(server, {"None", "None"}, "endpoints");
    const std::vector<Pair> pairs = EveryPair();
    size_t described = 0;
    for (const Pair& pair : pairs) {
        for (const std::string& line : endpoints) {
            if (Text(line, "securityPolicyUri") != "http://opcfoundation.org/UA/SecurityPolicy#" + pair.policy ||
                Text(line, "securityMode") != pair.mode)
                continue;
            ++described;
            // The endpoints come in the one form the server prints (with the host the client used).
            EXPECT_EQ(Text(line, "endpointUrl"), server.url()) << line;
            EXPECT_EQ(Text(line, "applicationUri"), "urn:ostrik:core_server") << line;
            EXPECT_TRUE(Has(line, "\"tokens\":[0,1]")) << line;
            EXPECT_TRUE(Has(line, "\"tokenPolicyUris\":[\"\",\"" + std::string(StackServer::kPolicyBasic256Sha256) +
                                      "\"]"))
                << line;
        }
    }
    EXPECT_EQ(described, pairs.size()) << Joined(endpoints);
    // FindServers names the same URL, so that a client following it reuses its channel.
    const std::string all = Joined(endpoints);
    EXPECT_TRUE(Has(all, "{\"foundServer\":\"urn:ostrik:core_server\",\"discoveryUrls\":[\"" + server.url() + "\"]}"))
        << all;

    // Every pair, anonymous and with a user name, and the refusals, at the same time: the sessions are
    // independent (they all write the same value).
    const char* const users[] = {"", "user=operator password=s3cret-Passw0rd"};
    std::vector<NodePeer::ScriptRun> runs;
    for (const Pair& pair : pairs)
        for (const char* user : users) runs.push_back(script(server, pair, "attributes,call", user));
    // A wrong password and an unknown user get the same refusal, under None and a secured pair.
    const Pair refusedPairs[] = {{"None", "None"}, {"Basic256Sha256", "SignAndEncrypt"}};
    const char* const refusedUsers[] = {"user=operator password=wrong", "user=nobody password=s3cret-Passw0rd"};
    for (const Pair& pair : refusedPairs)
        for (const char* user : refusedUsers) runs.push_back(script(server, pair, "session", user));
    const std::vector<std::vector<std::string>> results = NodePeer::RunScripts(runs);

    size_t next = 0;
    for (const Pair& pair : pairs) {
        for (const char* user : users) {
            SCOPED_TRACE(pair.policy + " " + pair.mode + " " + user);
            const std::vector<std::string>& lines = results[next++];
            const std::string all = Joined(lines);
            if (!Has(all, "\"session\":\"created\"")) {
                // --audit: one audit event per acknowledge call (two: the old EventId too), confirm and shelving call.
    EXPECT_TRUE(Has(all, "{\"audits\":{\"acknowledge\":2,\"confirm\":1,\"shelving\":2}}")) << all;
                continue;
            }
            EXPECT_TRUE(Has(all, "\"read\":[\"0x00000000\",\"0x00000000\",\"0x00000000\"]")) << all;
            EXPECT_TRUE(Has(all, "\"serverStatusType\":\"ServerStatusDataType\"")) << all;
            EXPECT_FALSE(Has(all, "\"currentTime\":\"\"")) << all;
            EXPECT_TRUE(Has(all, "\"namespaces\":[\"http://opcfoundation.org/UA/\"")) << all;
            EXPECT_TRUE(Has(all, "urn:ostrik:core_server:demo")) << all;
            EXPECT_TRUE(Has(all, "\"write\":\"0x00000000\",\"readBack\":4242,\"readBackStatus\":\"0x00000000\""))
                << all;
            EXPECT_TRUE(Has(all, "\"readOnlyWrite\":\"0x803b0000\"")) << all;  // BadNotWritable
            EXPECT_TRUE(Has(all, "\"demo\":[\"0x00000000\",\"0x00000000\",\"0x00000000\"]")) << all;
            EXPECT_TRUE(Has(all, "\"array\":[1,2,3,4,5]")) << all;
            EXPECT_TRUE(Has(all, "\"doubleType\":\"Double\"")) << all;
            // Demo.Add: the sum, and its argument checks.
            EXPECT_TRUE(Has(all, "{\"call\":\"sum\",\"status\":\"0x00000000\",\"outputs\":[6.5],\"inputResults\":[]}"))
                << all;
            EXPECT_TRUE(Has(all, "{\"call\":\"missing\",\"status\":\"0x80760000\"")) << all;  // BadArgumentsMissing
            EXPECT_TRUE(Has(all, "{\"call\":\"tooMany\",\"status\":\"0x80e50000\"")) << all;  // BadTooManyArguments
            // BadInvalidArgument, the String argument BadTypeMismatch
            EXPECT_TRUE(Has(all, "{\"call\":\"mismatch\",\"status\":\"0x80ab0000\",\"outputs\":[],"
                                 "\"inputResults\":[\"0x00000000\",\"0x80740000\"]}"))
                << all;
            EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
            EXPECT_TRUE(Has(lines.back(), "\"done\":true")) << all;
        }
    }
    for (const Pair& pair : refusedPairs) {
        for (const char* user : refusedUsers) {
            SCOPED_TRACE(pair.policy + " " + user);
            const std::string all = Joined(results[next++]);
            EXPECT_TRUE(Has(all, "\"session\":\"refused\",\"status\":\"0x801f0000\"")) << all;
        }
    }
    // SIGTERM: a clean stop with exit code 0.
    EXPECT_TRUE(server.stop());
}

// Without --accept-all a client certificate is refused and kept in DIR/rejected; copied to DIR/trusted it is accepted.
TEST_P(CoreServerInteropExamples, AClientCertificateTrustedThroughThePkiFolder) {
    REQUIRE_EXAMPLE_SERVER(GetParam());
    CoreServerProcess server(GetParam(), {"--no-anonymous", "--users", "operator:s3cret-Passw0rd"});
    ASSERT_TRUE(server.started());
    const Pair secured{"Basic256Sha256", "SignAndEncrypt"};
    const std::string user = "user=operator password=s3cret-Passw0rd";
    std::string all = Joined(run(server, secured, "session", user));
    EXPECT_FALSE(Has(all, "\"connected\":true")) << all;
    const std::vector<std::string> rejected = FilesIn(server.pkiDir() + "/rejected");
    ASSERT_EQ(rejected.size(), 1u);
    ASSERT_EQ(std::system(("cp " + StackServer::Quoted(server.pkiDir() + "/rejected/" + rejected[0]) + " " +
                           StackServer::Quoted(server.pkiDir() + "/trusted/"))
                              .c_str()),
              0);
    all = Joined(run(server, secured, "session", user));
    EXPECT_TRUE(Has(all, "\"session\":\"created\"") && Has(all, "\"closed\":true")) << all;
    // No anonymous token is offered: an anonymous session is refused.
    all = Joined(run(server, secured, "session"));
    EXPECT_TRUE(Has(all, "\"session\":\"refused\"")) << all;
    EXPECT_FALSE(Has(all, "\"session\":\"created\"")) << all;
    EXPECT_TRUE(server.stop());
}

// --seconds: the server ends by itself, cleanly, and the own certificate made in the PKI folder stays for the next run.
TEST_P(CoreServerInteropExamples, ServesForTheGivenSecondsThenStops) {
    const std::string missing = CoreServerProcess::Missing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
    CoreServerProcess server(GetParam(), {"--seconds", "1"});
    ASSERT_TRUE(server.started());
    EXPECT_TRUE(server.waitForExit(std::chrono::seconds(60)));
    EXPECT_EQ(FilesIn(server.pkiDir() + "/trusted").size(), 0u);
    for (const char* own : {"/own.der", "/own_key.pem"})
        EXPECT_EQ(std::system(("test -s " + StackServer::Quoted(server.pkiDir() + own)).c_str()), 0) << own;
}

INSTANTIATE_TEST_SUITE_P(Examples, CoreServerInteropExamples, ::testing::ValuesIn(ExampleServers()), ExampleName);

/* The example run with args to its end, standard error joined to standard output (or what
 * redirect says to read); its exit code into exitCode. */
std::string RunExample(const std::string& args, int& exitCode, const ExampleServer& example = CoreServerExample(),
                       const char* redirect = "2>&1") {
    std::string output;
#ifdef OSTRIK_CORE_SERVER_BINARY
    FILE* pipe = popen((StackServer::Quoted(example.binary) + " " + args + " " + redirect).c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
    (void)args;
    (void)example;
    (void)redirect;
    exitCode = -1;
#endif
    return output;
}

// A command line the example refuses, and what it says (after "<example>: ").
struct Refusal {
    const char* args;
    const char* says;
};

// Each refusal ends with exit code 2, names its reason and prints the usage.
void ExpectRefusals(const ExampleServer& example, const std::vector<Refusal>& refusals) {
    for (const Refusal& refusal : refusals) {
        int exitCode = -1;
        const std::string out = RunExample(refusal.args, exitCode, example);
        EXPECT_EQ(exitCode, 2) << refusal.args << "\n" << out;
        EXPECT_TRUE(Has(out, std::string(example.name) + ": " + refusal.says)) << refusal.args << "\n" << out;
        EXPECT_TRUE(Has(out, "usage:")) << refusal.args << "\n" << out;
    }
}

// flat_server's command line: --help, and each refusal with exit code 2 and the usage.
TEST(FlatServerCommandLine, HelpAndRefusals) {
    const std::string missing = CoreServerProcess::Missing(FlatServerExample());
    if (!missing.empty()) GTEST_SKIP() << missing;
    int exitCode = -1;
    std::string out = RunExample("--help", exitCode, FlatServerExample());
    EXPECT_EQ(exitCode, 0) << out;
    for (const char* option : {"--port", "--host", "--pki", "--users", "--no-anonymous", "--seconds"})
        EXPECT_TRUE(Has(out, option)) << option << "\n" << out;
    EXPECT_FALSE(Has(out, "--accept-all")) << out;
    ExpectRefusals(FlatServerExample(), {
        {"--accept-all", "unknown option"},
        {"--port 65536", "--port wants a number from 0 to 65535"},
        {"--port -1", "--port wants a number from 0 to 65535"},
        {"--port", "an option needs a value"},
        {"--host 'a b'", "--host wants a host name or an IPv4 address"},
        {"--seconds -2", "--seconds wants a number of 0 or more"},
        {"--seconds nan", "--seconds wants a number of 0 or more"},
        {"--users nopassword", "--users wants name:password entries separated by commas"},
        {"--users :secret", "--users wants name:password entries separated by commas"},
    });

    /* A long --pki folder (720 characters): the command that makes the certificate names it four
     * times, and one cut short made no certificate there. */
    char pattern[] = "/tmp/ostrik_flat_server_cli_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    while (dir.size() < 720) dir += "/" + std::string(std::min<size_t>(100, 720 - dir.size()), 'p');
    ASSERT_EQ(std::system(("mkdir -p " + StackServer::Quoted(dir)).c_str()), 0);
    // --quiet: the library's records, on standard error by default, stay out of the lines read here.
    out = RunExample("--port 0 --host 127.0.0.1 --pki " + StackServer::Quoted(dir) + " --seconds 0.5 --quiet", exitCode,
                     FlatServerExample());
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(out.rfind("opc.tcp://127.0.0.1:", 0), 0u) << out;
    EXPECT_EQ(access((dir + "/own.der").c_str(), R_OK), 0) << dir;
    std::system(("rm -rf " + StackServer::Quoted(pattern)).c_str());
}

/* object_server's command line: --help without the options the object interface has no means for,
 * each refusal with exit code 2 and the usage, and a run: the URL, "ns=N", the Demo nodes, the
 * diagnostics switch, exit code 0. Its own sources include only the object interface's headers. */
TEST(ObjectServerCommandLine, HelpRefusalsGuideAndOwnHeaders) {
    const std::string missing = CoreServerProcess::Missing(ObjectServerExample());
    if (!missing.empty()) GTEST_SKIP() << missing;
    int exitCode = -1;
    std::string out = RunExample("--help", exitCode, ObjectServerExample());
    EXPECT_EQ(exitCode, 0) << out;
    for (const char* option : {"--port N", "--host NAME", "--pki DIR", "--users LIST", "--no-anonymous",
                               "--no-diagnostics", "--sine-period S", "--seconds S", "--export FILE",
                               "--model-folder DIR"})
        EXPECT_TRUE(Has(out, option)) << option << "\n" << out;
    for (const char* absent : {"--accept-all", "--max-sessions", "--max-items"}) EXPECT_FALSE(Has(out, absent)) << out;
    ExpectRefusals(ObjectServerExample(), {
        {"--model-folder", "--model-folder needs a value"},
        {"--model-folder ''", "--model-folder wants a directory"},
        {"--accept-all", "unknown option --accept-all"},
        {"--max-sessions 5", "unknown option --max-sessions"},
        {"--port 65536", "--port wants a number from 0 to 65535"},
        {"--port", "--port needs a value"},
        {"--host 'a b'", "--host wants a host name or an IPv4 address"},
        {"--seconds -2", "--seconds wants a number of 0 or more"},
        {"--sine-period 0.1", "--sine-period wants a number of seconds from 0.5"},
        {"--users nopassword", "--users wants name:password entries separated by commas"},
        {"--users :secret", "--users wants name:password entries separated by commas"},
    });

    char pattern[] = "/tmp/ostrik_object_server_cli_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    out = RunExample("--port 0 --pki " + StackServer::Quoted(dir) + " --modeling --model-folder " +
                         StackServer::Quoted(dir + "/missing") + " --seconds 0.5",
                     exitCode, ObjectServerExample());
    EXPECT_EQ(exitCode, 1) << out;
    EXPECT_TRUE(Has(out, "--model-folder " + dir + "/missing is not an existing directory")) << out;
    out = RunExample("--port 0 --host 127.0.0.1 --pki " + StackServer::Quoted(dir) +
                         " --no-diagnostics --users operator:pw --seconds 0.5 --quiet",
                     exitCode, ObjectServerExample());
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(out.rfind("opc.tcp://127.0.0.1:", 0), 0u) << out;
    const size_t second = out.find('\n') + 1;
    EXPECT_EQ(out.compare(second, 3, "ns="), 0) << out;
    for (const char* node : {"Demo.Int32", "Demo.Double", "Demo.String", "Demo.UInt32Array", "Demo.Int32Array",
                             "Demo.StringArray", "Demo.Add", "Demo.Level", "Demo.Mode", "Demo.Point"})
        EXPECT_TRUE(Has(out, std::string(";s=") + node)) << node << "\n" << out;
    EXPECT_TRUE(Has(out, ";s=Demo (object under Objects; an event notifier: \"tick N\" every 2 s, Severity 100/700)"))
        << out;
    for (const char* alarm : {"Demo.LevelAlarm (exclusive level alarm on Demo.Level",
                              "Demo.DoubleAlarm (exclusive level alarm on Demo.Double", "Demo.SwitchAlarm"})
        EXPECT_TRUE(Has(out, alarm)) << alarm << "\n" << out;
    EXPECT_TRUE(Has(out, "Users: anonymous; with user name and password: operator")) << out;
    EXPECT_TRUE(Has(out, "Client certificates: trusted when their DER file is in " + dir + "/trusted")) << out;
    EXPECT_TRUE(Has(out, "Server diagnostics: off (--no-diagnostics)")) << out;
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());

    // Only the public headers (as installed: <ostrikua/...>) and the example's own.
    const std::string sources = std::string(OSTRIK_INTEROP_DIR) + "/../../examples/object_server";
    const std::vector<std::string> files = FilesIn(sources);
    EXPECT_GE(files.size(), 3u) << sources;
    for (const std::string& file : files) {
        FILE* in = std::fopen((sources + "/" + file).c_str(), "r");
        ASSERT_NE(in, nullptr) << file;
        char line[1024];
        while (std::fgets(line, sizeof(line), in) != nullptr) {
            const std::string text = line;
            // The build gives it no include directory but the public headers' (examples/CMakeLists.txt).
            // free_port.h is the examples' own port helper: system headers only.
            if (text.rfind("#include \"", 0) == 0) {
                EXPECT_TRUE(text == "#include \"object_server.h\"\n" || text == "#include \"../free_port.h\"\n")
                    << file << ": " << text;
            }
        }
        std::fclose(in);
    }
}

/* object_server's own nodes beside core_server's (object_server_items.js): node-opcua writes
 * Demo.Level inside and outside its InstrumentRange and Demo.Mode's states, reads their
 * properties, and decodes Demo.Point through the type dictionary the server publishes; then
 * SIGINT stops the server cleanly. */
TEST(ObjectServerItems, NodeOpcuaWritesTheItemsAndDecodesThePoint) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    char pattern[] = "/tmp/ostrik_object_server_items_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string clientDir = pattern;
    CoreServerProcess server(ObjectServerExample(), {});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    const std::vector<std::string> lines = NodePeer::RunScript(
        "object_server_items.js",
        server.url() + " " + StackServer::Quoted(clientDir) + " " + std::to_string(server.demoNamespace()), "None");
    std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str());
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
    const char* const expected[] = {
        // InstrumentRange [0,100]: a value inside is taken, one outside refused (BadOutOfRange), the old kept.
        "{\"case\":\"levelInside\",\"write\":\"0x00000000\",\"after\":75.5}",
        "{\"case\":\"levelAbove\",\"write\":\"0x803c0000\",\"after\":75.5}",
        "{\"case\":\"levelBelow\",\"write\":\"0x803c0000\",\"after\":75.5}",
        "{\"instrumentRange\":\"0x00000000\",\"low\":0,\"high\":100}",
        "{\"engineeringUnits\":\"0x00000000\",\"unit\":\"%\"}",
        // Three states: 2 is taken, 3 is BadOutOfRange, a Byte BadTypeMismatch.
        "{\"case\":\"modeAuto\",\"write\":\"0x00000000\",\"after\":2}",
        "{\"case\":\"modeOutside\",\"write\":\"0x803c0000\",\"after\":2}",
        "{\"case\":\"modeByte\",\"write\":\"0x80740000\",\"after\":2}",
        "{\"enumStrings\":[\"Off\",\"Manual\",\"Auto\"]}",
        "{\"point\":\"0x00000000\",\"type\":\"PointType\",\"number\":7,\"text\":\"seven\"}",
        "{\"closed\":true}",
    };
    for (const char* line : expected) EXPECT_TRUE(Has(all, line)) << line << "\n" << all;
    // Ctrl-C: the worker, endpoint, application and library are let go of, and the exit code is 0.
    ASSERT_EQ(kill(server.pid(), SIGINT), 0);
    EXPECT_TRUE(server.waitForExit(std::chrono::seconds(30)));
}

/* object_server --import with the two companion models (object_server_import.js): node-opcua
 * finds both namespaces past the server's own (every index remapped), browses the imported
 * instances, reads their values, DataTypes, a DateTime, an Int32 array and a method's
 * InputArguments (an ExtensionObject), and follows the subtype reference across the files. */
TEST(ObjectServerImport, NodeOpcuaBrowsesAndReadsTheImportedCompanionModels) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    char pattern[] = "/tmp/ostrik_object_server_import_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string clientDir = pattern;
    const std::string data = std::string(OSTRIK_INTEROP_DIR) + "/../nodeset2/data/companion/";
    CoreServerProcess server(ObjectServerExample(), {"--import", data + "base.xml", "--import", data + "plant.xml"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    const std::vector<std::string> lines =
        NodePeer::RunScript("object_server_import.js", server.url() + " " + StackServer::Quoted(clientDir), "None");
    std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str());
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
    const char* const expected[] = {
        "{\"namespaces\":true}",
        "{\"objects\":[\"Pump1\",\"Pump2\"]}",
        "{\"pump1Type\":true}",
        "{\"speed\":12.5,\"dataType\":\"ns=0;i=11\",\"writable\":true}",
        "{\"installed\":\"2024-01-02T03:04:05.000Z\"}",
        "{\"counts\":[1,2,3]}",
        "{\"argument\":\"Rate\",\"argumentType\":\"ns=0;i=11\",\"argumentText\":\"The pump rate\"}",
        "{\"pump2Speed\":7.25,\"speedName\":true}",
        "{\"supertype\":true}",
        "{\"closed\":true}",
    };
    for (const char* line : expected) EXPECT_TRUE(Has(all, line)) << line << "\n" << all;
    ASSERT_EQ(kill(server.pid(), SIGINT), 0);
    EXPECT_TRUE(server.waitForExit(std::chrono::seconds(30)));
}

/* object_server's alarms (object_server_alarms.js): node-opcua drives Demo.Level through the High
 * and HighHigh states of Demo.LevelAlarm, acknowledges, confirms and shelves it, refreshes it and
 * switches Demo.Switch off normal; every change arrives as an event on the Server object, with
 * --audit the method calls' audit events too. */
TEST(ObjectServerAlarms, NodeOpcuaDrivesTheLevelAndSwitchAlarms) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    char pattern[] = "/tmp/ostrik_object_server_alarms_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string clientDir = pattern;
    CoreServerProcess server(ObjectServerExample(), {"--audit"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    const std::string ns = std::to_string(server.demoNamespace());
    const std::vector<std::string> lines = NodePeer::RunScript(
        "object_server_alarms.js", server.url() + " " + StackServer::Quoted(clientDir) + " " + ns, "None");
    std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str());
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
    const std::string level = "\"condition\":\"ns=" + ns + ";s=Demo.LevelAlarm\"";
    const char* const expected[] = {
        "{\"ack\":\"0x00000000\"}", "{\"confirm\":\"0x00000000\"}",
        "{\"timedShelve\":\"0x00000000\",\"shelved\":\"TimedShelved\",\"after\":\"Unshelved\"}",
        "{\"oneShot\":\"0x00000000\",\"shelved\":\"OneShotShelved\",\"after\":\"Unshelved\"}",
        "{\"refresh\":\"0x00000000\",\"sequence\":\"SAE\"}",
        "{\"ackOld\":\"0x809a0000\"}",  // BadEventIdUnknown
    };
    for (const char* line : expected) EXPECT_TRUE(Has(all, line)) << line << "\n" << all;
    // Each change of Demo.LevelAlarm: its type, raised unacknowledged, then the states the methods set.
    const std::string raised = level + ",\"active\":true,\"acked\":false,\"confirmed\":true,\"limit\":";
    EXPECT_TRUE(Has(all, "\"type\":\"ns=0;i=9482\",\"source\":\"ns=" + ns + ";s=Demo.Level\"")) << all;
    EXPECT_TRUE(Has(all, raised + "\"High\",\"shelving\":\"Unshelved\"}}")) << all;
    EXPECT_TRUE(Has(all, raised + "\"HighHigh\",\"shelving\":\"Unshelved\"}}")) << all;
    EXPECT_TRUE(Has(all, "\"type\":\"ns=0;i=10637\",\"source\":\"ns=" + ns + ";s=Demo.Switch\"")) << all;
    EXPECT_TRUE(Has(all, "\"condition\":\"ns=" + ns + ";s=Demo.SwitchAlarm\",\"active\":true,\"acked\":false"))
        << all;
    // --audit: one audit event per acknowledge call (two: the old EventId too), confirm and shelving call.
    EXPECT_TRUE(Has(all, "{\"audits\":{\"acknowledge\":2,\"confirm\":1,\"shelving\":2}}")) << all;
    ASSERT_EQ(kill(server.pid(), SIGINT), 0);
    EXPECT_TRUE(server.waitForExit(std::chrono::seconds(30)));
}

/* Runs a node-opcua script against object_server --modeling, whose user u1 (password p1) is
 * granted the model designer and u2 is not: its arguments are the URL, the client's PKI folder,
 * "u1 p1" and more. The server is stopped with Ctrl-C afterwards and must exit. */
std::vector<std::string> RunModelingScript(const char* script, const std::string& more) {
    char pattern[] = "/tmp/ostrik_object_server_modeling_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "mkdtemp";
        return {};
    }
    const std::string clientDir = pattern;
    CoreServerProcess server(ObjectServerExample(),
                             {"--modeling", "--users", "u1:p1,u2:p2", "--modeling-users", "u1"});
    std::vector<std::string> lines;
    EXPECT_TRUE(server.started());
    if (server.started() && server.trustNodeClient(clientDir))
        lines = NodePeer::RunScript(script, server.url() + " " + StackServer::Quoted(clientDir) + " u1 p1 " + more, "None");
    std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str());
    if (server.started()) {
        EXPECT_EQ(kill(server.pid(), SIGINT), 0);
        EXPECT_TRUE(server.waitForExit(std::chrono::seconds(30)));
    }
    return lines;
}

/* object_server --modeling: the model designer's methods are denied to every session whose
 * user --modeling-users does not grant; node-opcua calls AddNamespace as an anonymous session
 * (Status 27, the namespace table unchanged) and as the granted user u1 (Status 0, the table
 * grows by one), and reads the LastAction line each call wrote. */
TEST(ObjectServerModeling, AddNamespaceIsDeniedUnlessTheUserIsGranted) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    const std::vector<std::string> lines = RunModelingScript("model_designer_client.js", "urn:md:wire");
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
    const std::string anonymous = CoreServerLines::LineWith(lines, "\"who\":\"anonymous\"");
    EXPECT_TRUE(Has(anonymous, "\"call\":\"0x00000000\",\"status\":27,"
                               "\"results\":[\"The method call was denied by the application.\"],\"index\":0"))
        << all;
    const size_t before = anonymous.find("\"namespacesBefore\":");
    ASSERT_NE(before, std::string::npos) << all;
    const int count = std::atoi(anonymous.c_str() + before + 19);
    EXPECT_TRUE(Has(anonymous, "\"namespacesAfter\":" + std::to_string(count) + ",")) << all;
    // A session without the grant leaves a fixed line, nothing of its arguments.
    EXPECT_TRUE(Has(anonymous, "Action: AddNamespace, Message: Error: denied, the session's user is not granted the "
                               "model designer\"")) << all;
    EXPECT_TRUE(Has(anonymous, "\"userExecutable\":false")) << all;
    const std::string user = CoreServerLines::LineWith(lines, "\"who\":\"user\"");
    EXPECT_TRUE(Has(user, "\"call\":\"0x00000000\",\"status\":0,\"results\":[\"Everything is as expected.\"],"
                          "\"index\":" + std::to_string(count)))
        << all;
    EXPECT_TRUE(Has(user, "\"namespacesAfter\":" + std::to_string(count + 1) + ",")) << all;
    EXPECT_TRUE(Has(user, ", user: u1, Action: AddNamespace, Message: Namespace urn:md:wire added at index " +
                              std::to_string(count)))
        << all;
    EXPECT_TRUE(Has(user, "\"userExecutable\":true")) << all;
}

/* object_server --modeling: the granted user renames Demo.Int32 with ModifyAttributes
 * (BrowseName and DisplayName) while an anonymous session Reads and Browses it
 * (model_designer_rename_race.js), for OSTRIK_RENAME_RACE_SECONDS (default 3): every call
 * answers Good, every name read is whole, and the server is still serving and stops
 * cleanly (a sanitizer's report ends it with another code). */
TEST(ObjectServerModeling, RenamesBesideReadsAndBrowsesOverTheWire) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    REQUIRE_NODE_PEER();
    const char* soak = std::getenv("OSTRIK_RENAME_RACE_SECONDS");
    const int seconds = soak != nullptr && std::atoi(soak) > 0 ? std::atoi(soak) : 3;
    char pattern[] = "/tmp/ostrik_object_server_rename_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string clientDir = pattern;
    CoreServerProcess server(ObjectServerExample(), {"--modeling", "--users", "u1:p1", "--modeling-users", "u1"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    const std::vector<std::string> lines =
        NodePeer::RunScript("model_designer_rename_race.js",
                            server.url() + " " + StackServer::Quoted(clientDir) + " u1 p1 " +
                                std::to_string(server.demoNamespace()) + " " + std::to_string(seconds),
                            "None");
    const std::string all = Joined(lines);
    std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str());
    EXPECT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
    const std::string counts = CoreServerLines::LineWith(lines, "\"renames\":");
    EXPECT_TRUE(Has(counts, "\"renameFailures\":0,")) << all;
    EXPECT_TRUE(Has(counts, "\"readFailures\":0,")) << all;
    EXPECT_TRUE(Has(counts, "\"browseFailures\":0,")) << all;
    EXPECT_FALSE(Has(counts, "\"renames\":0,")) << all;
    EXPECT_FALSE(Has(counts, "\"reads\":0,")) << all;
    std::printf("%s\n", counts.c_str());
    ASSERT_EQ(kill(server.pid(), SIGINT), 0) << "the server is gone";
    EXPECT_TRUE(server.waitForExit(std::chrono::seconds(30))) << "the server did not stop cleanly";
}

/* object_server --modeling: node-opcua calls RemoveNode as an anonymous session (Status 27 for
 * a Demo node and the Server object, both still readable) and as the granted user u1, who
 * removes the Demo node (Status 0, gone) but not the Server object (Status 27, still there). */
TEST(ObjectServerModeling, RemoveNodeTakesAClientNodeButNeverTheServers) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    const std::vector<std::string> lines = RunModelingScript("model_designer_remove.js", "urn:ostrik:core_server:demo");
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
    const std::string denied = "\"call\":\"0x00000000\",\"status\":27,"
                               "\"results\":[\"The method call was denied by the application.\"],"
                               "\"readAfter\":\"0x00000000\"";
    for (const char* who : {"anonymous", "user"}) {
        const std::string line =
            CoreServerLines::LineWith(lines, std::string("\"who\":\"") + who + "\",\"target\":\"server\"");
        EXPECT_TRUE(Has(line, denied)) << who << "\n" << all;
        EXPECT_TRUE(Has(line, std::string(who) == "user"
                                  ? "Action: RemoveNode, Message: Error: Failed to remove node with NodeId i=2253"
                                  : "Action: RemoveNode, Message: Error: denied, the session's user is not granted"))
            << all;
    }
    const std::string anonymous = CoreServerLines::LineWith(lines, "\"who\":\"anonymous\",\"target\":\"demo\"");
    EXPECT_TRUE(Has(anonymous, denied)) << all;
    const std::string user = CoreServerLines::LineWith(lines, "\"who\":\"user\",\"target\":\"demo\"");
    EXPECT_TRUE(Has(user, "\"call\":\"0x00000000\",\"status\":0,\"results\":[\"Everything is as expected.\"],"
                          "\"readAfter\":\"0x80340000\""))
        << all;
    EXPECT_TRUE(Has(user, ", user: u1, Action: RemoveNode, Message: Node with NodeId ns=")) << all;
    EXPECT_TRUE(Has(user, ";s=Demo.StringArray was removed")) << all;
}

/* object_server --modeling: node-opcua edits the model. An anonymous session gets Status 27 for
 * AddReference, MoveNode, ModifyAttributes and RemoveReference and changes nothing; the granted
 * user u1 hangs Demo.Double below the Server object by HasEventSource, moves Demo.String from Demo
 * to the Objects folder, renames Demo.Double and removes the HasEventSource again. */
TEST(ObjectServerModeling, EditingMethodsAddMoveRenameAndRemove) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    const std::vector<std::string> lines = RunModelingScript("model_designer_edit.js", "urn:ostrik:core_server:demo");
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
    for (const char* step : {"AddReference", "MoveNode", "ModifyAttributes", "RemoveReference"}) {
        const std::string anonymous =
            CoreServerLines::LineWith(lines, std::string("\"who\":\"anonymous\",\"step\":\"") + step + "\"");
        EXPECT_TRUE(Has(anonymous, "\"call\":\"0x00000000\",\"status\":27,"
                                   "\"results\":[\"The method call was denied by the application.\"]"))
            << step << "\n" << all;
        const std::string user = CoreServerLines::LineWith(lines, std::string("\"who\":\"user\",\"step\":\"") + step + "\"");
        EXPECT_TRUE(Has(user, "\"call\":\"0x00000000\",\"status\":0,\"results\":[\"Everything is as expected.\"]"))
            << step << "\n" << all;
    }
    const std::string unchanged = CoreServerLines::LineWith(lines, "\"who\":\"anonymous\",\"serverToDouble\"");
    EXPECT_TRUE(Has(unchanged, "\"serverToDouble\":[],\"objectsToString\":[],\"demoToString\":[\"ns=0;i=47\"],"
                               "\"shown\":\"Double\"")) << all;
    const std::string edited = CoreServerLines::LineWith(lines, "\"who\":\"user\",\"serverToDouble\"");
    EXPECT_TRUE(Has(edited, "\"serverToDouble\":[],\"objectsToString\":[\"ns=0;i=47\"],\"demoToString\":[],"
                            "\"shown\":\"Renamed Double\"")) << all;
}

/* object_server --modeling: node-opcua, as the granted user u1, creates an ObjectType with a
 * Variable member, an instance of it below Objects, a method with its argument properties on the
 * instance and a reference type, then browses and reads them; an anonymous session's
 * CreateObjectType gets Status 27 and creates nothing. */
TEST(ObjectServerModeling, CreatingMethodsBuildTypesInstancesMethodsAndReferenceTypes) {
    REQUIRE_EXAMPLE_SERVER(ObjectServerExample());
    const std::vector<std::string> lines = RunModelingScript("model_designer_create.js", "urn:ostrik:core_server:demo");
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << all;
    EXPECT_TRUE(Has(CoreServerLines::LineWith(lines, "\"who\":\"anonymous\""),
                    "\"status\":27,\"readAfter\":\"0x80340000\""))
        << all;
    for (const char* step : {"objectType", "variable", "instance", "method", "referenceType"}) {
        const std::string line = CoreServerLines::LineWith(lines, std::string("\"step\":\"") + step + "\"");
        EXPECT_TRUE(Has(line, "\"call\":\"0x00000000\",\"status\":0,\"results\":[\"Everything is as expected.\"]"))
            << step << "\n" << all;
    }
    const std::string method = CoreServerLines::LineWith(lines, "\"step\":\"method\"");
    EXPECT_TRUE(Has(method, ";s=WireObject.Run\",\"ns=")) << "both property NodeIds are set\n" << all;
    const std::string state = CoreServerLines::LineWith(lines, "\"browse\":");
    EXPECT_TRUE(Has(state, "\"browse\":[\"Level\",\"Run\"]")) << all;
    EXPECT_TRUE(Has(state, ";s=WireType\",\"levelDataType\":\"ns=0;i=11\"")) << all;
    EXPECT_TRUE(Has(state, "\"symmetric\":false,\"inverseName\":\"Inverse_WireLink\",\"inverseLocale\":\"en\"")) << all;
}

TEST(CoreServerCommandLine, HelpRefusalsGuideBusyPortTraceAndCertificate) {
    const std::string missing = CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    char pattern[] = "/tmp/ostrik_core_server_cli_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    int code = -1;

    std::string out = RunExample("--help", code);
    EXPECT_EQ(code, 0) << out;
    for (const char* option : {"--port N", "--host NAME", "--pki DIR", "--max-sessions N", "--max-items N",
                               "--heap-keep MB", "--heap-arenas N", "--log FILE", "--log-level LEVEL", "--seconds S", "--no-diagnostics",
                               "--sine-period S"})
        EXPECT_TRUE(Has(out, option)) << option << "\n" << out;

    struct Refusal {
        const char* args;
        const char* says;
    } refusals[] = {
        {"--max-sessions 0", "--max-sessions wants a number"},
        {"--max-items 12x", "--max-items wants a number"},
        {"--heap-keep 1025", "--heap-keep wants a number from 0 to 1024"},
        {"--port 70000", "--port wants a number"},
        {"--sine-period 0.1", "--sine-period wants a number of seconds from 0.5"},
        {"--sine-period fast", "--sine-period wants a number of seconds from 0.5"},
        {"--log-level loud", "--log-level wants"},
        {"--users nocolon", "--users wants"},
        {"--pki", "--pki needs a value"},
        {"--frobnicate", "unknown option --frobnicate"},
    };
    for (const Refusal& refusal : refusals) {
        out = RunExample(refusal.args, code);
        EXPECT_EQ(code, 2) << refusal.args << "\n" << out;
        EXPECT_TRUE(Has(out, std::string("core_server: ") + refusal.says)) << refusal.args << "\n" << out;
    }

    // --help says what a session costs in descriptors.
    EXPECT_TRUE(Has(RunExample("--help", code), "need a descriptor limit (ulimit -n) of")) << out;

    // A short run prints what a user needs to connect.
    const std::string pki = dir + "/pki";
    out = RunExample("--port 0 --host 127.0.0.1 --pki " + StackServer::Quoted(pki) +
                         " --users demo:secret --max-sessions 7 --max-items 9 --seconds 0.2 --quiet",
                     code);
    EXPECT_EQ(code, 0) << out;
    const size_t at = out.find("\nns=");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string ns = std::to_string(std::atoi(out.c_str() + at + 4));
    EXPECT_EQ(out.rfind("opc.tcp://127.0.0.1:", 0), 0u) << out;
    for (const std::string& line : std::vector<std::string>{"ns=" + ns + ";s=Demo.Int32", "ns=" + ns + ";s=Demo.Add",
          "ns=" + ns + ";s=Demo.DoubleAlarm", "Users: anonymous; with user name and password: demo",
          "PKI folder: " + pki, "trusted when their DER file is in " + pki + "/trusted",
          "Rejected client certificates: " + pki + "/rejected", "Limits: 7 sessions, 9 monitored items",
          "Item budgets: 50000 per session, 500000 in the server"})
        EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
    EXPECT_FALSE(Has(out, "secret")) << out;
    EXPECT_FALSE(Has(out, "warning: the descriptor limit")) << out;
#ifdef OSTRIK_CORE_SERVER_BINARY
    /* Under a descriptor limit too low for its sessions the server says so at
     * start, and serves: 200 sessions and the 85 connections beside them need
     * 3 * 285 + 64 descriptors. */
    {
        const std::string command = "ulimit -S -n 512 && " + StackServer::Quoted(CoreServerExample().binary) +
                                    " --port 0 --host 127.0.0.1 --pki " + StackServer::Quoted(pki) +
                                    " --max-sessions 200 --seconds 0.1 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string low;
        char buffer[512];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) low += buffer;
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << low;
        EXPECT_TRUE(Has(low, "core_server: warning: the descriptor limit (ulimit -n) of 512 cannot hold 200 sessions: "
                             "their 285 connections need 919 descriptors"))
            << low;
    }
#endif
    // An item limit above the session's budget lifts that budget (and the server's, when it is smaller too).
    for (const auto& lift : std::vector<std::pair<std::string, std::string>>{
             {"60000", "Item budgets: 60000 per session, 500000 in the server"},
             {"600000", "Item budgets: 600000 per session, 600000 in the server"}}) {
        out = RunExample("--port 0 --host 127.0.0.1 --pki " + StackServer::Quoted(pki) + " --max-items " + lift.first +
                             " --seconds 0.1",
                         code);
        EXPECT_EQ(code, 0) << out;
        EXPECT_TRUE(Has(out, lift.second)) << out;
    }

    // --log -: the library's records on standard error, one line each, from the level chosen up.
    out = RunExample("--port 0 --host 127.0.0.1 --pki " + StackServer::Quoted(pki) +
                         " --log - --log-level info --seconds 0.1",
                     code, CoreServerExample(), "2>&1 >/dev/null");
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)\\d{4}\\.\\d\\d\\.\\d\\d [0-9:.]{12} +\\d+ \\(0x[0-9A-F]{8}\\) "
                                                  "Info +\\S+ Endpoint has been opened: opc\\.tcp://127\\.0\\.0\\.1:\\d+\n")))
        << out;
    EXPECT_FALSE(Has(out, "Debug  ")) << out;

    // The certificate names this machine too, so that clients reaching it by name accept it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    FILE* pipe = popen(("openssl x509 -inform DER -noout -ext subjectAltName -in " +
                        StackServer::Quoted(pki + "/own.der"))
                           .c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    std::string names;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) names += buffer;
    pclose(pipe);
    EXPECT_TRUE(Has(names, "DNS:localhost")) << names;
    EXPECT_TRUE(Has(names, "IP Address:127.0.0.1")) << names;
    if (std::string(host) != "localhost") {
        EXPECT_TRUE(Has(names, std::string("DNS:") + host)) << names;
    }

    // A busy port: one line naming the port and the status by name with its code after it; the trace file is written.
    {
        CoreServerProcess server({}, pki);
        ASSERT_TRUE(server.started());
        const std::string port = server.url().substr(server.url().rfind(':') + 1);
        const std::string trace = dir + "/trace.log";
        out = RunExample("--port " + port + " --host 127.0.0.1 --pki " + StackServer::Quoted(pki) +
                             " --log " + StackServer::Quoted(trace) + " --log-level info --seconds 1",
                         code);
        EXPECT_EQ(code, 1) << out;
        EXPECT_TRUE(Has(out, "core_server: cannot listen on port " + port + ": Bad")) << out;
        EXPECT_TRUE(Has(out, "(address in use)")) << out;
        // "BadCommunicationError (0x80050000)": the name first, the code in parentheses behind it.
        const size_t name = out.find(": Bad"), code16 = out.find(" (0x");
        EXPECT_TRUE(name != std::string::npos && code16 != std::string::npos && name < code16 &&
                    out.compare(code16 + 12, 1, ")") == 0)
            << out;
        EXPECT_EQ(std::system(("test -s " + StackServer::Quoted(trace)).c_str()), 0) << trace;
        EXPECT_TRUE(server.stop());
    }
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

// The limits from the command line hold: the third session and the items past the third are refused.
TEST_F(CoreServerInterop, SessionAndItemLimitsFromTheCommandLine) {
    REQUIRE_CORE_SERVER();
    CoreServerProcess server({"--max-sessions", "2", "--max-items", "3"});
    ASSERT_TRUE(server.started());
    const std::string all = Joined(run(server, {"None", "None"}, "limits", "sessions=3 items=5"));
    EXPECT_TRUE(Has(all, "\"sessions\":[\"0x00000000\",\"0x00000000\",\"0x80560000\"]")) << all;
    EXPECT_TRUE(Has(all, "\"items\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x80db0000\",\"0x80db0000\"]"))
        << all;
    EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
    EXPECT_TRUE(server.stop());
}

}  // namespace

}  // namespace core_server_interop_test
