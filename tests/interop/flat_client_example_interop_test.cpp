/* The example client written in C against the flat interface alone
 * (examples/flat_client) against node-opcua's server (ua_server.js with the
 * Demo namespace and user1) and against the example server
 * (examples/core_server): None and the six secured pairs, each anonymous and
 * as user1, one server of each kind for all of its cases. Every run prints
 * its steps in order, each Good with what it found, and ends 0; a wrong
 * password makes connect Bad and the exit 1; without --accept-all the
 * server's certificate is refused until it is put into the trust list. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "interop/child_process.h"
#include "interop/example_client_run.h"
#include "interop/core_server_process.h"
#include "interop/node_server.h"

namespace flat_client_example_interop_test {

namespace {

using ExampleClientRun::ClientRun;

using ExampleClientRun::Field;

long Number(const std::string& line, const std::string& key) { return std::atol(Field(line, key).c_str()); }

// The line of a step ("" when the run printed none).
std::string StepLine(const ClientRun& run, const std::string& step) {
    for (const std::string& line : run.lines)
        if (Field(line, "step") == step) return line;
    return "";
}

#ifdef OSTRIK_FLAT_CLIENT_BINARY
const char* const kBinary = OSTRIK_FLAT_CLIENT_BINARY;
#else
const char* const kBinary = nullptr;
#endif

std::string Missing() { return ExampleClientRun::Missing(kBinary); }

ClientRun RunClient(const std::vector<std::string>& flags) {
    return ExampleClientRun::Run(kBinary, flags, std::chrono::seconds(90));
}

// The steps a run printed, in order; each line is one JSON object with a status.
std::vector<std::string> Steps(const ClientRun& run) {
    std::vector<std::string> steps;
    for (const std::string& line : run.lines) {
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
        EXPECT_EQ(Field(line, "status").size(), 10u) << line;
        steps.push_back(Field(line, "step"));
    }
    return steps;
}

const std::vector<std::string> kAllSteps = {"init",  "application", "advise",    "session",    "connect",
                                            "read",  "write",       "browse",    "call",       "subscribe",
                                            "disconnect", "stop",   "uninitialize", "exit"};

/* Every step, Good, with what it found: the server running with the Demo
 * namespace, the written value read back, Objects browsed through
 * BrowseNext, 2 + 3 = 5, at least five values of Demo.Double, and every lock
 * of the example's records given back. */
void ExpectGoodRun(const ClientRun& run, const std::string& user, long ns) {
    EXPECT_EQ(Steps(run), kAllSteps);
    for (const std::string& line : run.lines) EXPECT_EQ(Field(line, "status"), "0x00000000") << line;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Field(StepLine(run, "session"), "user"), user);
    const std::string read = StepLine(run, "read");
    EXPECT_GE(Number(read, "namespaces"), 2) << read;
    EXPECT_EQ(Field(read, "state"), "0") << "Running: " << read;
    EXPECT_EQ(Number(read, "ns"), ns) << read;
    const std::string write = StepLine(run, "write");
    EXPECT_EQ(Field(write, "written"), Field(write, "read")) << write;
    const std::string browse = StepLine(run, "browse");
    EXPECT_EQ(Field(browse, "server"), "true") << browse;
    EXPECT_GE(Number(browse, "references"), 2) << browse;
    // One reference per call: a BrowseNext for each further one (the last call may come back empty).
    EXPECT_GE(Number(browse, "calls"), Number(browse, "references")) << browse;
    EXPECT_EQ(Field(StepLine(run, "call"), "sum"), "5");
    const std::string subscribe = StepLine(run, "subscribe");
    EXPECT_GE(Number(subscribe, "changes"), 5) << subscribe;
    EXPECT_LE(Number(subscribe, "ms"), 3000) << subscribe;
    EXPECT_EQ(Field(subscribe, "strangers"), "0") << subscribe;
    const std::string disconnect = StepLine(run, "disconnect");
    EXPECT_EQ(Field(disconnect, "held"), "0") << disconnect;
    // Each value's item was looked up through the library, which locked and unlocked its record.
    EXPECT_GE(Number(disconnect, "locks"), 5) << disconnect;
    EXPECT_EQ(Field(disconnect, "locks"), Field(disconnect, "unlocks")) << disconnect;
}

/* A refused connect: no service step, the session and the library still
 * taken down, exit 1. */
void ExpectRefusedConnect(const ClientRun& run) {
    EXPECT_EQ(Steps(run), (std::vector<std::string>{"init", "application", "advise", "session", "connect",
                                                    "disconnect", "stop", "uninitialize", "exit"}));
    const std::string connect = StepLine(run, "connect");
    EXPECT_EQ(Field(connect, "status").compare(0, 3, "0x8"), 0) << "connect is Bad: " << connect;
    for (const char* step : {"init", "application", "session", "stop", "uninitialize", "exit"})
        EXPECT_EQ(Field(StepLine(run, step), "status"), "0x00000000") << step;
    EXPECT_EQ(run.exitCode, 1);
}

struct Case {
    const char *policy, *mode;
    bool named;
};
// None and the six secured pairs, each anonymous and with user1.
const Case kCases[] = {
    {"None", "None", false},           {"None", "None", true},
    {"Basic128Rsa15", "Sign", false},  {"Basic128Rsa15", "Sign", true},
    {"Basic128Rsa15", "SignAndEncrypt", false}, {"Basic128Rsa15", "SignAndEncrypt", true},
    {"Basic256", "Sign", false},       {"Basic256", "Sign", true},
    {"Basic256", "SignAndEncrypt", false}, {"Basic256", "SignAndEncrypt", true},
    {"Basic256Sha256", "Sign", false}, {"Basic256Sha256", "Sign", true},
    {"Basic256Sha256", "SignAndEncrypt", false}, {"Basic256Sha256", "SignAndEncrypt", true},
};

std::vector<std::string> Flags(const Case& c, const std::string& url, const std::string& pki, long ns) {
    std::vector<std::string> flags = {"--url", url, "--policy", c.policy, "--mode", c.mode, "--pki", pki,
                                      "--accept-all", "--ns", std::to_string(ns)};
    if (c.named) flags.insert(flags.end(), {"--user", "user1", "--password", "password1"});
    return flags;
}

/* Every case against one server, one after the other: each writes
 * Demo.Int32 and reads it back, which another run's write would spoil. */
void RunEveryCase(const std::string& url, const std::string& pki, long ns) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.policy) + "/" + c.mode + (c.named ? " user1" : " anonymous"));
        ExpectGoodRun(RunClient(Flags(c, url, pki, ns)), c.named ? "named" : "anonymous", ns);
    }
}

std::string TempDir(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) == nullptr ? "" : std::string(buffer.data());
}

}  // namespace

TEST(FlatClientExampleInterop, NodeOpcuaEveryPolicyModeAndUser) {
    REQUIRE_NODE_PEER();
    const std::string missing = Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string dir = TempDir("ostrik-flat-client-example-node");
    ASSERT_FALSE(dir.empty());
    {
        NodePeer::NodeServer::Options options;
        options.users = true;
        options.demoNamespace = true;
        NodePeer::NodeServer peer(dir + "/peer", options);
        ASSERT_GT(peer.port(), 0) << peer.firstLine();
        ASSERT_GE(peer.demoNamespace(), 1) << peer.firstLine();
        RunEveryCase(peer.url(), dir + "/client", peer.demoNamespace());
        ExpectRefusedConnect(RunClient({"--url", peer.url(), "--policy", "None", "--mode", "None", "--pki",
                                        dir + "/client", "--user", "user1", "--password", "wrong"}));
        // Without --ns the Demo namespace is found by its URI.
        const ClientRun found = RunClient({"--url", peer.url(), "--policy", "None", "--mode", "None", "--pki", dir + "/client"});
        ExpectGoodRun(found, "anonymous", peer.demoNamespace());
        peer.stop();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(FlatClientExampleInterop, TheExampleServerEveryPolicyModeAndUser) {
    const std::string missing = Missing() + CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string pki = TempDir("ostrik-flat-client-example-core");
    ASSERT_FALSE(pki.empty());
    {
        // The server's trace, shown when a case fails: the client's lines alone do not say why the server refused.
        const std::string trace = pki + "/server.log";
        CoreServerProcess server({"--accept-all", "--users", "user1:password1", "--log", trace, "--log-level", "info"});
        ASSERT_TRUE(server.started());
        RunEveryCase(server.url(), pki + "/accepting", server.demoNamespace());
        if (HasFailure())
            std::system(("grep -E 'Error|Warning|[Ss]ession' '" + trace +
                         "' | grep -v -e 'Invalid callback handle' -e 'publishes (sub/sequ)' -e 'WorkItem' | tail -n 400")
                            .c_str());
        ExpectRefusedConnect(RunClient({"--url", server.url(), "--policy", "None", "--mode", "None", "--pki",
                                        pki + "/accepting", "--user", "user1", "--password", "wrong"}));

        // Without --accept-all the server's certificate is refused and kept; once trusted, it is taken.
        const std::vector<std::string> secured = {"--url", server.url(), "--policy", "Basic256Sha256", "--mode",
                                                  "SignAndEncrypt", "--pki", pki + "/store", "--ns",
                                                  std::to_string(server.demoNamespace())};
        ExpectRefusedConnect(RunClient(secured));
        ASSERT_EQ(std::system(("mv '" + pki + "'/store/rejected/*.der '" + pki + "/store/trusted/' 2>/dev/null").c_str()),
                  0)
            << "the refused certificate was kept";
        ExpectGoodRun(RunClient(secured), "anonymous", server.demoNamespace());
        EXPECT_TRUE(server.stop());
    }
    std::system(("rm -rf '" + pki + "'").c_str());
}

TEST(FlatClientExampleInterop, UsageErrors) {
    const std::string missing = Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--url", "opc.tcp://127.0.0.1:4840", "--policy", "None", "--mode", "None"},  // no --pki
        {"--url", "opc.tcp://127.0.0.1:4840", "--policy", "None", "--mode", "Sign", "--pki", "/tmp/x"},
        {"--url", "opc.tcp://127.0.0.1:4840", "--policy", "Basic256", "--mode", "None", "--pki", "/tmp/x"},
        {"--url", "opc.tcp://127.0.0.1:4840", "--policy", "Aes128", "--mode", "Sign", "--pki", "/tmp/x"},
        {"--url", "opc.tcp://127.0.0.1:4840", "--policy", "None", "--mode", "None", "--pki", "/tmp/x", "--user", "u"},
        {"--url", "opc.tcp://127.0.0.1:4840", "--policy", "None", "--mode", "None", "--pki", "/tmp/x", "--ns", "70000"},
        {"--url", "http://127.0.0.1:4840", "--policy", "None", "--mode", "None", "--pki", "/tmp/x"},
        {"--url", "opc.tcp://127.0.0.1:4840", "--policy", "None", "--mode", "None", "--pki", "/tmp/x", "--verbose"},
    };
    for (const std::vector<std::string>& flags : refused) {
        const ClientRun run = RunClient(flags);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(flags);
        EXPECT_TRUE(run.lines.empty()) << "nothing started: " << ::testing::PrintToString(flags);
    }
    const ClientRun help = RunClient({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    ASSERT_FALSE(help.lines.empty());
    EXPECT_EQ(help.lines[0].rfind("usage: ", 0), 0u) << help.lines[0];
}

}  // namespace flat_client_example_interop_test
