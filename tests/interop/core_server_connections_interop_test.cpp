// Many clients on one example server (examples/core_server): 300 sessions,
// each on a channel of its own under Basic256Sha256 SignAndEncrypt and
// signed, more than the 110 connections the server's socket table once held;
// with all of them held a new client is still served. The server's
// descriptor limit is raised from this process's, which the child inherits.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/core_server_peer.h"
#include "opcua_p_cryptofactory.h"

namespace core_server_connections_interop_test {

namespace {

const char* const kBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
constexpr int kSessions = 300;

struct Opened {
    OpcUa_Channel channel = OpcUa_Null;
    OpcUa_NodeId token;
    Opened() { OpcUa_NodeId_Initialize(&token); }
};

TEST(CoreServerConnections, MoreSessionsThanTheOldSocketTableAndANewClientIsServed)
{
    // three descriptors a connection on the server, as many again here
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t wanted = 4096;
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted) GTEST_SKIP() << "the descriptor limit cannot be raised to " << wanted;
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    BenchPeer::Peer peer;
    const std::string error = peer.start({"--accept-all", "--max-sessions", "320"});
    if (!error.empty()) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") FAIL() << error;
        GTEST_SKIP() << error;
    }
    BenchPeer::ClientIdentity client;
    ASSERT_EQ(BenchPeer::MakeTrustedClient(peer, "urn:ostrik:core_server_connections_test", client), "");
    OpcUa_CryptoProvider provider;
    std::memset(&provider, 0, sizeof(provider));
    ASSERT_EQ(OpcUa_P_CryptoFactory_CreateCryptoProvider(const_cast<char*>(kBasic256Sha256), &provider), OpcUa_Good);

    std::vector<Opened> sessions(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        Opened& opened = sessions[i];
        std::string step = BenchPeer::ConnectSecure(peer, client, kBasic256Sha256, 3, opened.channel);
        if (step.empty())
            step = BenchPeer::OpenSignedAnonymousSession(opened.channel, peer.url(), client, &provider, opened.token);
        ASSERT_EQ(step, "") << "session " << i;
    }

    // All of them held, one more client is served.
    Opened newcomer;
    ASSERT_EQ(peer.connectNone(newcomer.channel), "");
    EXPECT_EQ(StackClientSession::OpenAnonymous(newcomer.channel, peer.url(), "urn:ostrik:core_server_connections_test",
                                                "newcomer", newcomer.token),
              "");
    BenchPeer::Peer::closeChannel(newcomer.channel, &newcomer.token);
    OpcUa_NodeId_Clear(&newcomer.token);
    for (Opened& opened : sessions) {
        BenchPeer::Peer::closeChannel(opened.channel, &opened.token);
        OpcUa_NodeId_Clear(&opened.token);
    }
    OpcUa_P_CryptoFactory_DeleteCryptoProvider(&provider);
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

}  // namespace core_server_connections_interop_test
