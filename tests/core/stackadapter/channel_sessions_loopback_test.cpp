// A server in this process (started through the flat functions, the test's
// session slots) and the stack's own client channels over loopback, with a
// small connection bound, a per-address bound on channels without a session
// and a silence timeout chosen per case. Channels whose session lapsed, or
// moved to another channel, count as channels without a session again: the
// silence timeout closes them, a newcomer past the per-address bound evicts
// one of them, and a new client is served; the channel that carries live
// sessions stays and serves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserverendpoint.h"
#include "interop/flat_server_setup.h"
#include "opcua_clientapi.h"
#include "opcua_proxystub.h"
#include "opcua_statuscodes.h"
#include "tests/core/stackadapter/loopback_server.h"
#include "utils/stack_client_session.h"
#include "utils/wait_until.h"

namespace channel_sessions_loopback_test {

namespace {

const char* const cClientUri = "urn:ostrik:test:channel_sessions";

using stackadapter_loopback::Client;
using stackadapter_loopback::ReadServerState;

// How the sessions leave the channels they were activated on.
enum class Leaving { Lapse, Move };

std::string LeavingName(const ::testing::TestParamInfo<Leaving>& info) {
    return info.param == Leaving::Lapse ? "SessionsLapse" : "SessionsMove";
}

class ChannelSessions : public ::testing::TestWithParam<Leaving>, protected stackadapter_loopback::Server {
protected:
    void SetUp() override { start("ostrik_channel_sessions_", "urn:ostrik:channel_sessions"); }
    void TearDown() override {
        m_clients.clear();
        stop();
    }

    /* Opens the endpoint: 8 sessions, 8 channels without a session in all and
     * perPeer from one address, 2 connections without a channel, and so 19
     * connections at most; channels without a session silent for silenceMs
     * are closed. */
    void open(int silenceMs, int perPeer) {
        ASSERT_EQ(static_cast<unsigned int>(QxApplication::instance()->setMaxSessions_API(8)), 0u);
        OpcUa_ProxyStubConfiguration& config = OpcUa_ProxyStub_g_Configuration;
        config.iSecureListener_SessionlessTimeout = silenceMs;
        config.iSecureListener_MaxSessionlessChannels = 8;
        config.iSecureListener_MaxSessionlessPerPeer = perPeer;
        config.iTcpListener_MaxUnestablishedConnections = 2;
        config.iTcpListener_MaxClientThreads = 19;
        FlatServerSetup::OpenNoneEndpoint(m_application, &m_endpoint, &m_url);
    }

    size_t sessions() {
        return static_cast<QxServerEndpoint*>(static_cast<ApiObject*>(m_endpoint))->getSessionCount();
    }

    // A channel under None, watched; null (and a failed test) when it does not connect.
    Client* connect() {
        m_clients.emplace_back(new Client());
        Client* client = m_clients.back().get();
        return connectNone(client) ? client : nullptr;
    }

    // A channel with an activated session of that timeout; null (and a failed test) when refused.
    Client* withSession(double timeoutMs) {
        Client* client = connect();
        if (client == nullptr) return nullptr;
        const std::string refused = StackClientSession::OpenAnonymous(client->channel, m_url, cClientUri, "sessions",
                                                                      client->token, timeoutMs, &client->policy);
        EXPECT_EQ(refused, "");
        return refused.empty() ? client : nullptr;
    }

    // A Read of the Server's state with the session of owner on the channel of via: its status.
    static OpcUa_StatusCode read(const Client& via, const Client& owner) {
        return ReadServerState(via.channel, owner.token);
    }

    /* The kept channel with a session of a minute, then two channels each
     * with a session that leaves it: one that lapses (a second's timeout),
     * or one activated again on the kept channel. Answers once they left. */
    void leave(Client*& kept, Client*& first, Client*& second) {
        kept = withSession(60000);
        ASSERT_NE(kept, nullptr);
        const double timeout = GetParam() == Leaving::Lapse ? 1000 : 60000;
        first = withSession(timeout);
        second = withSession(timeout);
        ASSERT_TRUE(first != nullptr && second != nullptr);
        ASSERT_EQ(sessions(), 3u);
        if (GetParam() == Leaving::Lapse) {
            ASSERT_TRUE(WaitUntil([this] { return sessions() == 1; })) << "the sessions did not lapse";
        } else {
            for (Client* moving : {first, second})
                ASSERT_EQ(StackClientSession::ActivateAnonymous(kept->channel, moving->token, moving->policy), "");
            ASSERT_EQ(sessions(), 3u);
        }
        EXPECT_FALSE(first->gone || second->gone);
    }

    std::vector<std::unique_ptr<Client>> m_clients;
};

/* Silent for the timeout without a session, the channels the sessions left
 * are closed (BadTimeout to the client); the kept channel, as silent, stays
 * and serves its session (and the moved ones), and a new client is served. */
TEST_P(ChannelSessions, TheSilenceTimeoutClosesChannelsTheirSessionsLeft) {
    open(1500, 32);
    Client *kept = nullptr, *first = nullptr, *second = nullptr;
    leave(kept, first, second);
    if (HasFatalFailure()) return;
    // The listener's timer looks every 10 s.
    ASSERT_TRUE(WaitUntil([&] { return first->gone && second->gone; })) << "still open without a session";
    EXPECT_EQ(first->why.load(), OpcUa_BadTimeout);
    EXPECT_EQ(second->why.load(), OpcUa_BadTimeout);
    EXPECT_FALSE(kept->gone);
    EXPECT_EQ(read(*kept, *kept), OpcUa_Good);
    if (GetParam() == Leaving::Move) {
        EXPECT_EQ(read(*kept, *first), OpcUa_Good) << "a moved session";
    }
    Client* newcomer = withSession(60000);
    ASSERT_NE(newcomer, nullptr);
    EXPECT_EQ(read(*newcomer, *newcomer), OpcUa_Good);
}

/* Two channels without a session from one address at most: the newcomer
 * (the third, from the same address) evicts the idlest of the channels the
 * sessions left, and is served; the kept channel stays. */
TEST_P(ChannelSessions, ANewcomerPastTheBoundEvictsAChannelItsSessionLeft) {
    open(600000, 2);
    Client *kept = nullptr, *first = nullptr, *second = nullptr;
    leave(kept, first, second);
    if (HasFatalFailure()) return;
    Client* newcomer = connect();
    ASSERT_NE(newcomer, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return first->gone || second->gone; })) << "nothing evicted";
    const Client* evicted = first->gone ? first : second;
    EXPECT_EQ(evicted->why.load(), OpcUa_BadTcpNotEnoughResources);
    EXPECT_FALSE(first->gone && second->gone) << "one eviction makes room";
    EXPECT_FALSE(kept->gone);
    EXPECT_EQ(StackClientSession::OpenAnonymous(newcomer->channel, m_url, cClientUri, "newcomer", newcomer->token), "");
    EXPECT_EQ(read(*newcomer, *newcomer), OpcUa_Good);
    EXPECT_EQ(read(*kept, *kept), OpcUa_Good);
}

INSTANTIATE_TEST_SUITE_P(Leaving, ChannelSessions, ::testing::Values(Leaving::Lapse, Leaving::Move), LeavingName);

}  // namespace

}  // namespace channel_sessions_loopback_test
