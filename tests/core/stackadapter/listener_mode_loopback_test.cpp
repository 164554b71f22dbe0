/* The application's choice of how an endpoint's connections are served,
 * through the flat setter, reaches the endpoint's listener when it opens and
 * stays with it: a None endpoint opened in each mode serves two clients'
 * sessions and Reads, with every connection on a thread of its own or all
 * of them on the listener's loop, and a change of the setting while it is
 * open changes nothing for it. */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capi/QxApplicationSettings.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverdatatransaction.h"
#include "core/server/qxserverendpoint.h"
#include "interop/flat_server_setup.h"
#include "opcua_clientapi.h"
#include "opcua_endpoint.h"
#include "opcua_proxystub.h"
#include "opcua_queuedresponses.h"
#include "opcua_statuscodes.h"
#include "opcua_tcplistener.h"
#include "tests/core/stackadapter/loopback_server.h"
#include "utils/stack_client_session.h"

namespace listener_mode_loopback {

using stackadapter_loopback::Client;
using stackadapter_loopback::ReadServerState;

class ListenerMode : public ::testing::TestWithParam<bool>, protected stackadapter_loopback::Server {
protected:
    void SetUp() override {
        start("ostrik_listener_mode_", "urn:ostrik:listener_mode", [this] {
            ASSERT_EQ(QxBApplicationSetListenerClientThreads(m_application, GetParam()), 0u);
        });
        if (HasFatalFailure()) return;
        FlatServerSetup::OpenNoneEndpoint(m_application, &m_endpoint, &m_url);
    }
    void TearDown() override {
        m_clients.clear();
        stop();
    }

    OpcUa_Listener* transport() {
        auto* endpoint = static_cast<QxServerEndpoint*>(static_cast<ApiObject*>(m_endpoint));
        auto* handle = static_cast<OpcUa_Endpoint*>(endpoint->getEndpointHandle());
        return handle != nullptr ? handle->TransportListener : nullptr;
    }

    // A channel with an activated anonymous session; null (and a failed test) when refused.
    Client* withSession() {
        m_clients.emplace_back(new Client());
        Client* client = m_clients.back().get();
        if (!connectNone(client)) return nullptr;
        const std::string refused = StackClientSession::OpenAnonymous(client->channel, m_url, "urn:ostrik:listener_mode",
                                                                      "mode", client->token, 60000, &client->policy);
        EXPECT_EQ(refused, "");
        return refused.empty() ? client : nullptr;
    }

    // A Read of the Server's state on the client's session: its status.
    static OpcUa_StatusCode read(const Client& client) { return ReadServerState(client.channel, client.token); }

    // A Read of count ServerStatus values (a few hundred bytes each).
    static OpcUa_StatusCode readStatus(const Client& client, OpcUa_Int32 count) {
        return stackadapter_loopback::ReadValues(client.channel, client.token, 2256, count);
    }

    std::vector<std::unique_ptr<Client>> m_clients;
};

TEST_P(ListenerMode, TheEndpointServesInTheModeTheApplicationChoseAndKeepsItWhileOpen) {
    const bool threads = GetParam();
    uint8_t setting = 2;
    ASSERT_EQ(QxBApplicationGetListenerClientThreads(m_application, &setting), 0u);
    EXPECT_EQ(setting, threads ? 1u : 0u);
    OpcUa_Listener* listener = transport();
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(OpcUa_TcpListener_ClientThreads(listener), threads ? OpcUa_True : OpcUa_False);
    EXPECT_EQ(OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled, threads ? OpcUa_True : OpcUa_False);

    /* turned over while open: the open endpoint goes on as it was */
    ASSERT_EQ(QxBApplicationSetListenerClientThreads(m_application, !threads), 0u);
    Client* first = withSession();
    Client* second = withSession();
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(read(*first), OpcUa_Good);
    EXPECT_EQ(read(*second), OpcUa_Good);
    EXPECT_EQ(OpcUa_TcpListener_ClientThreads(listener), threads ? OpcUa_True : OpcUa_False);
}

/* One accounting of answers in either mode: with answers waiting to be sent
 * that fill the server's budget (all listeners' queues) or the client's
 * address's share (its host's account, the one its connection and channel
 * count into), a large Read is refused BadResourceUnavailable and a small
 * one answered; once the bytes have left, the large Read is answered. (The
 * single loop answered one large Read after another beside the budget, as
 * each answer's bytes were given back when it was queued.) */
TEST_P(ListenerMode, AnswersWaitingToBeSentCountInEitherMode) {
    KwCmnPointer<QxApplication> app = QxApplication::instance();
    ASSERT_FALSE(app.isNull());
    // 200 ServerStatus values are a large answer; one is a small one.
    ASSERT_EQ(static_cast<unsigned int>(app->setSmallAnswerBytes_API(1000)), 0u);
    ASSERT_EQ(static_cast<unsigned int>(app->setMaxAnswerBytesPerServer_API(4u << 20)), 0u);
    ASSERT_EQ(static_cast<unsigned int>(app->setMaxAnswerBytesPerPeer_API(2u << 20)), 0u);
    Client* client = withSession();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(readStatus(*client, 200), OpcUa_Good);
    // The client's address as its connection names it, or as a dual-stack listener would.
    OpcUa_PeerQueue* address = OpcUa_PeerQueue_Acquire("127.0.0.1:1");
    OpcUa_PeerQueue* mapped = OpcUa_PeerQueue_Acquire("opc.tcp://[::FFFF:127.0.0.1]:2");
    EXPECT_EQ(mapped, address);
    OpcUa_PeerQueue_Release(&mapped);
    ASSERT_NE(address, nullptr);
    const struct {
        const char* name;
        OpcUa_PeerQueue* account;  // null: the process's total alone
        OpcUa_UInt64 waiting;
    } cases[] = {// up to what large answers may take: the small answers' reserve stays
                 {"server", nullptr, (4u << 20) - QxServerDataTransaction::smallAnswersReserve(4u << 20, 1000) - 1000},
                 {"peer", address, 2u << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpcUa_PeerQueue_Move(c.account, 0, c.waiting);
        EXPECT_EQ(readStatus(*client, 200), OpcUa_BadResourceUnavailable);
        EXPECT_EQ(readStatus(*client, 1), OpcUa_Good);
        OpcUa_PeerQueue_Move(c.account, c.waiting, 0);
        EXPECT_EQ(readStatus(*client, 200), OpcUa_Good);
    }
    OpcUa_PeerQueue_Release(&address);
    app->setSmallAnswerBytes_API(QxApplication::cDefaultSmallAnswerBytes);
    app->setMaxAnswerBytesPerServer_API(QxApplication::cDefaultMaxAnswerBytesPerServer);
    app->setMaxAnswerBytesPerPeer_API(QxApplication::cDefaultMaxAnswerBytesPerPeer);
}

INSTANTIATE_TEST_SUITE_P(Modes, ListenerMode, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ThreadEach") : std::string("OneLoop");
                         });

}  // namespace listener_mode_loopback
