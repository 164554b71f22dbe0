// The driver that runs the client scripts for the interop tests
// (peer_driver.js through NodePeer::RunScripts): runs at the same time each
// get their own lines, whatever order they end in; arguments with blanks and
// quotes arrive as they were written; the environment reaches the run; a run
// that fails or never ends is ended with an error or timeout line and does not
// keep the others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/node_server.h"

namespace peer_driver_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;
using NodePeer::ScriptRun;

TEST(PeerDriverWords, SplitsAsAShellWould) {
    const struct {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {StackServer::Quoted("/tmp/it's here") + " x", {"/tmp/it's here", "x"}},
        {"\"two words\" a\\ b ''", {"two words", "a b", ""}},
        {"'unended", {"unended"}},
    };
    for (const auto& c : cases) EXPECT_EQ(NodePeer::Words(c.text), c.words) << c.text;
    EXPECT_EQ(NodePeer::JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
}

TEST(PeerDriver, RunsAtTheSameTimeKeepTheirOwnLines) {
    REQUIRE_NODE_PEER();
    // The first run ends last; more runs than the driver runs at once, so some wait their turn.
    std::vector<ScriptRun> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back({"echo_peer.js", std::to_string(i == 0 ? 600 : 10) + " run" + std::to_string(i), ""});
    runs.push_back({"echo_peer.js", "0 " + StackServer::Quoted("it's \"quoted\" \\ here"), "ECHO=seen"});
    const std::vector<std::vector<std::string>> results = NodePeer::RunScripts(runs);
    ASSERT_EQ(results.size(), runs.size());
    for (int i = 0; i < 6; ++i) {
        const std::string all = Joined(results[static_cast<size_t>(i)]);
        EXPECT_TRUE(Has(all, "\"args\":[\"" + std::to_string(i == 0 ? 600 : 10) + "\",\"run" + std::to_string(i) +
                                 "\"],\"echo\":\"\"}"))
            << all;
        ASSERT_EQ(results[static_cast<size_t>(i)].size(), 2u) << all;
        EXPECT_TRUE(Has(results[static_cast<size_t>(i)].back(), "{\"done\":true}")) << all;
    }
    const std::string quoted = Joined(results.back());
    EXPECT_TRUE(Has(quoted, "\"args\":[\"0\",\"it's \\\"quoted\\\" \\\\ here\"],\"echo\":\"seen\"")) << quoted;
}

TEST(PeerDriver, AFailingOrHangingRunEndsWithoutTheOthers) {
    REQUIRE_NODE_PEER();
    const std::vector<std::vector<std::string>> results = NodePeer::RunScripts({
        {"echo_peer.js", "hang", ""},
        {"echo_peer.js", "throw", ""},
        {"no_such_script.js", "", ""},
        {"echo_peer.js", "0", ""},
    });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(Has(Joined(results[0]), "{\"timeout\":true}")) << Joined(results[0]);
    EXPECT_TRUE(Has(Joined(results[1]), "thrown on purpose")) << Joined(results[1]);
    EXPECT_TRUE(Has(Joined(results[2]), "\"error\"")) << Joined(results[2]);
    EXPECT_TRUE(Has(Joined(results[3]), "{\"done\":true}")) << Joined(results[3]);
    // The driver serves on after them.
    EXPECT_TRUE(Has(Joined(NodePeer::RunScript("echo_peer.js", "0 again", "")), "again"));
}

}  // namespace

}  // namespace peer_driver_interop_test
