// The example client examples/core_client against node-opcua's server
// (ua_server.js) under None and every policy and mode, each anonymous and
// as user1, and against the example server examples/core_server with user1:
// every line it prints is a step in order with a status, the steps are Good
// and it ends 0; watching the server's clock it prints each value before
// the subscribe step; a wrong password makes connect Bad and the exit 1. One peer
// of each kind serves all of its cases.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interop/child_process.h"
#include "interop/example_client_run.h"
#include "examples/free_port.h"
#include "examples/stack_server_services.h"
#include "interop/core_server_process.h"
#include "interop/node_server.h"
#include "interop/silent_peer.h"

namespace core_client_interop_test {

namespace {

using ExampleClientRun::ClientRun;

using ExampleClientRun::Field;

#ifdef OSTRIK_CORE_CLIENT_BINARY
const char* const kBinary = OSTRIK_CORE_CLIENT_BINARY;
#else
const char* const kBinary = nullptr;
#endif

std::string Missing() { return ExampleClientRun::Missing(kBinary); }

ClientRun RunClient(const std::vector<std::string>& flags) {
    return ExampleClientRun::Run(kBinary, flags, std::chrono::seconds(60));
}

/* Every line is a step of the expected order with a status; the status of
 * each step, by name. */
std::vector<std::string> Steps(const ClientRun& run, std::vector<std::string>* statuses) {
    std::vector<std::string> steps;
    for (const std::string& line : run.lines) {
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
        steps.push_back(Field(line, "step"));
        const std::string status = Field(line, "status");
        EXPECT_EQ(status.size(), 10u) << line;
        EXPECT_EQ(status.compare(0, 2, "0x"), 0) << line;
        statuses->push_back(status);
    }
    return steps;
}

const std::vector<std::string> kAllSteps = {"connect", "read", "browse", "disconnect"};

/* The "datachange" lines of a run with --subscribe-seconds S, which all come
 * right before its "subscribe" line: each names the server's current time
 * (i=2258) with a Good value, a time that never goes back, and its source
 * time; there are as many as "changes" counts and at least max(1, S - 2).
 * Takes them out of the run, leaving its steps. */
void ExpectDataChanges(ClientRun* run, int seconds) {
    std::vector<std::string> steps, changes;
    for (const std::string& line : run->lines)
        (Field(line, "step") == "datachange" ? changes : steps).push_back(line);
    size_t subscribeAt = 0;
    while (subscribeAt < run->lines.size() && Field(run->lines[subscribeAt], "step") != "subscribe") ++subscribeAt;
    ASSERT_LT(subscribeAt, run->lines.size()) << "no subscribe line";
    ASSERT_GE(subscribeAt, changes.size());
    for (size_t i = subscribeAt - changes.size(); i < subscribeAt; ++i)
        EXPECT_EQ(Field(run->lines[i], "step"), "datachange") << "the values come right before subscribe: " << i;
    const std::string subscribe = run->lines[subscribeAt];
    EXPECT_EQ(Field(subscribe, "changes"), std::to_string(changes.size())) << subscribe;
    EXPECT_GE(static_cast<int>(changes.size()), std::max(1, seconds - 2)) << subscribe;
    std::string previous;
    for (const std::string& line : changes) {
        EXPECT_EQ(Field(line, "node"), "i=2258") << line;
        EXPECT_EQ(Field(line, "status"), "0x00000000") << line;
        // 'YYYY-MM-DDThh:mm:ss.fffZ' sorts as it runs.
        const std::string value = Field(line, "value");
        EXPECT_EQ(value.size(), 24u) << line;
        EXPECT_EQ(value.back(), 'Z') << line;
        EXPECT_GE(value, previous) << line;
        previous = value;
        EXPECT_EQ(Field(line, "sourceTime").size(), 24u) << line;
    }
    run->lines = steps;
}

void ExpectGoodRun(ClientRun run, const std::string& policy, const std::string& mode, const std::string& user,
                   unsigned int minReferences, int subscribeSeconds = 0) {
    std::vector<std::string> expected = kAllSteps;
    if (subscribeSeconds > 0) {
        ExpectDataChanges(&run, subscribeSeconds);
        expected.insert(expected.end() - 1, "subscribe");
    }
    std::vector<std::string> statuses;
    EXPECT_EQ(Steps(run, &statuses), expected);
    for (const std::string& status : statuses) EXPECT_EQ(status, "0x00000000");
    EXPECT_EQ(run.exitCode, 0);
    if (run.lines.size() != expected.size()) return;
    EXPECT_EQ(Field(run.lines[0], "policy"), policy);
    EXPECT_EQ(Field(run.lines[0], "mode"), mode);
    EXPECT_EQ(Field(run.lines[0], "user"), user);
    EXPECT_EQ(Field(run.lines[1], "state"), "0") << "Running";
    EXPECT_GE(std::atoi(Field(run.lines[1], "namespaces").c_str()), 2);
    const unsigned int references = static_cast<unsigned int>(std::atoi(Field(run.lines[2], "references").c_str()));
    EXPECT_GE(references, minReferences);
    // Five references per call: the calls the count needs, the last one possibly empty.
    const unsigned int calls = static_cast<unsigned int>(std::atoi(Field(run.lines[2], "calls").c_str()));
    EXPECT_GE(calls, (references + 4) / 5);
    EXPECT_LE(calls, references / 5 + 1);
}

void ExpectWrongPassword(const ClientRun& run) {
    std::vector<std::string> statuses;
    EXPECT_EQ(Steps(run, &statuses), (std::vector<std::string>{"connect", "disconnect"}));
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].compare(0, 3, "0x8"), 0) << "connect is Bad: " << statuses[0];
    EXPECT_EQ(run.exitCode, 1);
}

}  // namespace

TEST(CoreClientInterop, NodeServerEveryPolicyModeAndUser) {
    REQUIRE_NODE_PEER();
    const std::string missing = Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    char pattern[] = "/tmp/ostrik-core-client-interop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    NodePeer::NodeServer::Options peerOptions;
    peerOptions.users = true;
    NodePeer::NodeServer peer(dir + "/peer", peerOptions);
    ASSERT_GT(peer.port(), 0) << peer.firstLine();
    /* Every policy and mode with both users, all against the one peer (a
     * run costs one to three seconds of a loaded machine). */
    const struct {
        const char *policy, *mode;
        bool named;
    } runs[] = {{"None", "None", false},
                {"None", "None", true},
                {"Basic128Rsa15", "Sign", true},
                {"Basic128Rsa15", "SignAndEncrypt", false},
                {"Basic256", "Sign", false},
                {"Basic256", "SignAndEncrypt", true},
                {"Basic256Sha256", "Sign", false},
                {"Basic256Sha256", "SignAndEncrypt", true},
                {"Basic128Rsa15", "Sign", false},
                {"Basic128Rsa15", "SignAndEncrypt", true},
                {"Basic256", "Sign", true},
                {"Basic256", "SignAndEncrypt", false},
                {"Basic256Sha256", "Sign", true},
                {"Basic256Sha256", "SignAndEncrypt", false}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.policy) + "/" + run.mode + (run.named ? " user1" : " anonymous"));
        std::vector<std::string> flags = {"--url", peer.url(), "--policy", run.policy, "--mode", run.mode,
                                          "--pki", dir + "/client", "--accept-all"};
        if (run.named) flags.insert(flags.end(), {"--user", "user1", "--password", "password1"});
        // The first run also watches the server's clock and prints its values.
        const int seconds = &run == &runs[0] ? 5 : 0;
        if (seconds > 0) flags.insert(flags.end(), {"--subscribe-seconds", std::to_string(seconds)});
        // Objects holds at least Server and the peer's own folders.
        ExpectGoodRun(RunClient(flags), run.policy, run.mode, run.named ? "user1" : "anonymous", 2, seconds);
    }
    ExpectWrongPassword(RunClient({"--url", peer.url(), "--policy", "None", "--mode", "None", "--pki", dir + "/client",
                                   "--user", "user1", "--password", "wrong"}));
    peer.stop();
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(CoreClientInterop, ExampleServerWithUser1) {
    const std::string missing = Missing() + CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    CoreServerProcess server({"--users", "user1:password1", "--accept-all"});
    ASSERT_TRUE(server.started());
    char pattern[] = "/tmp/ostrik-core-client-pki-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string pki = pattern;
    /* A password travels encrypted with the server's certificate, also on a None channel: without
     * --accept-all that certificate is refused (kept in rejected/) and the password not sent; the
     * status is named on the line and on standard error, with the hint where the certificate went. */
    const std::string errors = pki + "/errors.txt";
    ClientRun plain = ExampleClientRun::Run(
        "/bin/sh",
        {"-c", "exec \"$0\" \"$@\" 2>" + StackServer::Quoted(errors), kBinary, "--url", server.url(), "--pki", pki,
         "--user", "user1", "--password", "password1"},
        std::chrono::seconds(60));
    std::vector<std::string> statuses;
    EXPECT_EQ(Steps(plain, &statuses), (std::vector<std::string>{"connect", "disconnect"}));
    EXPECT_EQ(plain.exitCode, 1);
    ASSERT_FALSE(plain.lines.empty());
    EXPECT_EQ(Field(plain.lines[0], "status"), "0x801A0000") << plain.lines[0];
    EXPECT_EQ(Field(plain.lines[0], "statusName"), "BadCertificateUntrusted") << plain.lines[0];
    EXPECT_EQ(Field(plain.lines[0], "policy"), "None") << "no --policy: None";
    EXPECT_EQ(Field(plain.lines[0], "mode"), "None") << "no --mode: None";
    std::ifstream errorFile(errors);
    const std::string said((std::istreambuf_iterator<char>(errorFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("connect failed: BadCertificateUntrusted (0x801A0000)"), std::string::npos) << said;
    EXPECT_NE(said.find("hint: the server's certificate is not trusted: it was stored in " + pki + "/rejected/"),
              std::string::npos)
        << said;
    // Without --accept-all the server's certificate is refused and kept in rejected/; trusted, it is taken.
    ClientRun refused = RunClient({"--url", server.url(), "--policy", "Basic256Sha256", "--mode", "SignAndEncrypt", "--pki",
                             pki, "--user", "user1", "--password", "password1"});
    statuses.clear();
    EXPECT_EQ(Steps(refused, &statuses), (std::vector<std::string>{"connect", "disconnect"}));
    EXPECT_EQ(refused.exitCode, 1);
    ASSERT_EQ(std::system(("mv '" + pki + "'/rejected/*.der '" + pki + "/trusted/' 2>/dev/null").c_str()), 0)
        << "the refused certificate was kept";
    ExpectGoodRun(RunClient({"--url", server.url(), "--policy", "Basic256Sha256", "--mode", "SignAndEncrypt", "--pki",
                             pki, "--user", "user1", "--password", "password1"}),
                  "Basic256Sha256", "SignAndEncrypt", "user1", 2);
    ExpectGoodRun(RunClient({"--url", server.url(), "--policy", "None", "--mode", "None", "--pki", pki}), "None",
                  "None", "anonymous", 2);
    // Trusted, the server's certificate takes the password on a None channel; a plain None run needs no
    // --policy or --mode, and a secured policy alone signs and encrypts.
    ExpectGoodRun(RunClient({"--url", server.url(), "--pki", pki, "--user", "user1", "--password", "password1"}),
                  "None", "None", "user1", 2);
    ExpectGoodRun(RunClient({"--url", server.url(), "--pki", pki}), "None", "None", "anonymous", 2);
    ExpectGoodRun(RunClient({"--url", server.url(), "--policy", "Basic256", "--pki", pki}), "Basic256",
                  "SignAndEncrypt", "anonymous", 2);
    ExpectWrongPassword(RunClient({"--url", server.url(), "--policy", "None", "--mode", "None", "--pki", pki, "--user",
                                   "user1", "--password", "wrong"}));
    // The subscribe step: one item created through its subscription delivers values, printed as they come,
    // then all is deleted.
    ExpectGoodRun(RunClient({"--url", server.url(), "--policy", "None", "--mode", "None", "--pki", pki,
                             "--subscribe-seconds", "5"}),
                  "None", "None", "anonymous", 2, 5);
    // A usage error.
    EXPECT_EQ(RunClient({"--url", server.url(), "--policy", "None", "--mode", "Sign"}).exitCode, 2);
    EXPECT_TRUE(server.stop());
    std::system(("rm -rf '" + pki + "'").c_str());
}

/* Without --pki the client keeps one folder per user under the temporary folder ($TMPDIR here):
 * a second run reuses it (the same certificate, no new folder), and a folder of that name that
 * others may write is refused, never trusted. */
TEST(CoreClientInterop, WithoutPkiOneKeptFolderPerUser) {
    const std::string missing = Missing() + CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    CoreServerProcess server({"--accept-all"});
    ASSERT_TRUE(server.started());
    char pattern[] = "/tmp/ostrik-core-client-tmp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string tmp = pattern;
    auto run = [&]() {
        return ExampleClientRun::Run("/bin/sh", {"-c", "TMPDIR=\"$1\" exec \"$0\" --url \"$2\"", kBinary, tmp, server.url()},
                                     std::chrono::seconds(60));
    };
    auto entries = [&]() {
        std::vector<std::string> names;
        if (DIR* folder = opendir(tmp.c_str())) {
            while (dirent* entry = readdir(folder))
                if (entry->d_name[0] != '.') names.push_back(entry->d_name);
            closedir(folder);
        }
        return names;
    };
    const std::vector<std::string> folder = {"ostrik_core_client_" + std::to_string(getuid())};
    auto certificate = [&]() {
        std::ifstream file(tmp + "/" + folder[0] + "/own/cert.der", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    ExpectGoodRun(run(), "None", "None", "anonymous", 2);
    EXPECT_EQ(entries(), folder);
    const std::string first = certificate();
    EXPECT_FALSE(first.empty());
    ExpectGoodRun(run(), "None", "None", "anonymous", 2);
    EXPECT_EQ(entries(), folder) << "the second run made no folder of its own";
    EXPECT_EQ(certificate(), first) << "the second run kept the first one's certificate";
    // A folder that others may write is not this user's own: refused before anything is read from it.
    ASSERT_EQ(chmod((tmp + "/" + folder[0]).c_str(), 0777), 0);
    const ClientRun refused = run();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.lines.empty());
    EXPECT_TRUE(server.stop());
    std::system(("rm -rf '" + tmp + "'").c_str());
}

}  // namespace core_client_interop_test

namespace core_client_interop_test {

/* A server that accepts and never answers, or answers the HEL and then
 * nothing: the run's connect ends Bad within its network timeout (1 s here)
 * and a generous bound for starting the program; the endpoint probe before
 * the session used to wait the library's default of 60 s instead. */
TEST(CoreClientInterop, SilentServersEndTheConnectWithinTheNetworkTimeout) {
    const std::string missing = Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const Interop::SilentPeer::Mode mode : {Interop::SilentPeer::Silent, Interop::SilentPeer::AckThenSilent}) {
        SCOPED_TRACE(mode == Interop::SilentPeer::Silent ? "silent" : "ACK, then silent");
        Interop::SilentPeer peer(mode);
        ASSERT_TRUE(peer.ok());
        const auto started = std::chrono::steady_clock::now();
        const ClientRun run =
            RunClient({"--url", peer.url(), "--policy", "None", "--mode", "None", "--network-timeout", "1000"});
        const auto took = std::chrono::steady_clock::now() - started;
        std::vector<std::string> statuses;
        EXPECT_EQ(Steps(run, &statuses), (std::vector<std::string>{"connect", "disconnect"}));
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_EQ(statuses[0], "0x800A0000") << "BadTimeout";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_LT(took, std::chrono::seconds(30));
    }
}

/* Nothing listens at the URL: the connect fails, and standard error names the
 * status with a hint of what to check, as the other example clients do. */
TEST(CoreClientInterop, NothingListeningGetsAHint) {
    const std::string missing = Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    char pattern[] = "/tmp/ostrik-core-client-nothing-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string pki = pattern;
    const FreePorts::UnservedPort unserved;  // bound, not listening: nobody else takes it meanwhile
    ASSERT_NE(unserved.port(), 0u);
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(unserved.port());
    const ClientRun run = ExampleClientRun::Run(
        "/bin/sh", {"-c", "exec \"$0\" --url \"$1\" --pki \"$2\" 2>&1", kBinary, url, pki}, std::chrono::seconds(60));
    EXPECT_EQ(run.exitCode, 1);
    const auto failed = std::find_if(run.lines.begin(), run.lines.end(), [](const std::string& line) {
        return line.rfind("core_client: connect failed: Bad", 0) == 0;
    });
    ASSERT_NE(failed, run.lines.end()) << testing::PrintToString(run.lines);
    ASSERT_NE(failed + 1, run.lines.end());
    EXPECT_EQ(failed[1].rfind("  hint: ", 0), 0u) << failed[1];
    EXPECT_NE(failed[1].find("check the host, the port and that the server runs"), std::string::npos) << failed[1];
    std::system(("rm -rf '" + pki + "'").c_str());
}

}  // namespace core_client_interop_test
