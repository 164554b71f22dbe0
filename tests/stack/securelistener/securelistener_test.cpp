/* The secure listener fed with chunks that the stack's own chunk stream
 * built for a client, over a fake transport listener that records what the
 * client would see: ERRs (closed connections with their status), queued
 * output and response chunks. Certificates are made at test time. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "listener_harness.h"
#include "opcua_securechannel_shared.h"
#include "platforms/linux/pki_test_support.h"
#include "utils/log_capture.h"

namespace securelistener_test {

namespace {

using namespace ListenerTest;
using PkiTest::fixtures;
using PkiTest::TestCertificate;

Identity& serverIdentity()
{
    static Identity id = makeIdentity("Ostrik secure listener test server");
    return id;
}

Identity identityOf(const TestCertificate& certificate)
{
    Identity id;
    id.certificate = certificate.der();
    id.privateKey = PkiTest::privateKeyDer(certificate.key);
    return id;
}

int connectionA = 0;
int connectionB = 0;
OpcUa_Handle const A = &connectionA;
OpcUa_Handle const B = &connectionB;

class SecureListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stack.ok());
        store.addTrusted("ca.der", fixtures().ca);
        store.addCrl("ca.crl", fixtures().crl);
        store.config.Flags = OpcUa_P_PKI_Flag_CrlCheckOnlyLeaf;
        ASSERT_FALSE(serverIdentity().certificate.empty());
    }

    std::unique_ptr<Server> makeServer(bool offerNone = true, bool channelCallback = true)
    {
        auto server = std::make_unique<Server>(serverIdentity(), &store.config, offerNone, channelCallback);
        EXPECT_EQ(server->status, OpcUa_Good);
        return server;
    }

    /* A connection and its issued channel. */
    void open(Server& server, Client& client, OpcUa_StatusCode expected = OpcUa_Good)
    {
        ASSERT_EQ(server.event(OpcUa_ListenerEvent_ConnectionOpened, client.connection), OpcUa_Good);
        ASSERT_EQ(server.deliver(client.connection, client.opn()), expected);
        if (expected == OpcUa_Good) {
            ASSERT_EQ(server.inner.sent[client.connection].size(), 1u);
            ASSERT_EQ(client.acceptOpn(server.inner.sent[client.connection].back()), OpcUa_Good);
        }
    }

    /* The first channel the server issued, with a reference the caller lets go. */
    OpcUa_SecureChannel* channelOne(Server& server)
    {
        OpcUa_SecureChannel* channel = nullptr;
        EXPECT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(server.record()->ChannelManager, 1,
                                                                                  &channel),
                  OpcUa_Good);
        return channel;
    }

    /* A channel on which the first chunk of a longer request has arrived. */
    void openWithMessageArriving(Server& server, Client& client)
    {
        open(server, client);
        std::vector<Bytes> big = client.read(20000);
        ASSERT_GT(big.size(), 1u);
        ASSERT_EQ(server.deliver(client.connection, big[0], OpcUa_ListenerEvent_RequestPartial), OpcUa_Good);
    }

    SecureTest::StackScope stack;
    PkiTest::Store store;
};

TEST_F(SecureListenerTest, NoneChannelOpensServesARequestAndClosesOnClo)
{
    auto server = makeServer();
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, A), OpcUa_Good);
    ASSERT_EQ(server->deliver(A, client.opn(OpcUa_SecurityTokenRequestType_Issue, -1, 0, true, true, 4711)),
              OpcUa_Good);
    ASSERT_EQ(server->inner.sent[A].size(), 1u);
    OpcUa_OpenSecureChannelResponse response;
    ASSERT_EQ(client.acceptOpn(server->inner.sent[A][0], &response), OpcUa_Good);
    EXPECT_EQ(response.ResponseHeader.RequestHandle, 4711u);
    EXPECT_EQ(response.ResponseHeader.ServiceResult, OpcUa_Good);
    EXPECT_EQ(response.SecurityToken.ChannelId, 1u);
    EXPECT_EQ(response.SecurityToken.RevisedLifetime, 600000u);
    EXPECT_LE(response.ServerNonce.Length, 0);
    OpcUa_OpenSecureChannelResponse_Clear(&response);
    ASSERT_EQ(server->channelEvents.size(), 1u);
    EXPECT_EQ(server->channelEvents[0].event, eOpcUa_SecureChannel_Event_Opened);
    EXPECT_EQ(server->channelEvents[0].modes, 1u);

    ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    ASSERT_EQ(server->inner.sent[A].size(), 2u);
    OpcUa_UInt32 type = 0;
    ASSERT_EQ(client.acceptMsg({server->inner.sent[A][1]}, &type), OpcUa_Good);
    EXPECT_EQ(type, OpcUa_ServiceFault_EncodeableType.TypeId);

    /* CLO: the connection goes with BadDisconnect (no ERR), nothing is sent. */
    EXPECT_EQ(server->deliver(A, client.clo()[0]), OpcUa_BadDisconnect);
    OpcUa_StatusCode closed = OpcUa_Good;
    ASSERT_TRUE(server->inner.wasClosed(A, &closed));
    EXPECT_EQ(closed, OpcUa_BadDisconnect);
    EXPECT_EQ(server->inner.sent[A].size(), 2u);
    ASSERT_EQ(server->channelEvents.size(), 2u);
    EXPECT_EQ(server->channelEvents[1].event, eOpcUa_SecureChannel_Event_Closed);
    EXPECT_EQ(server->channelEvents[1].status, OpcUa_Good);
    /* The closed channel goes at the next tick, silently. */
    server->tick();
    EXPECT_EQ(server->channelEvents.size(), 2u);
    EXPECT_EQ(server->inner.closed.size(), 1u);
}

TEST_F(SecureListenerTest, SignAndEncryptIssueAndRenewWithATrustedCertificate)
{
    auto server = makeServer();
    Identity leaf = identityOf(fixtures().leaf);
    Client client(*server, A, kSha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, &leaf, &serverIdentity());
    open(*server, client);
    ASSERT_EQ(server->channelEvents.size(), 1u);
    EXPECT_EQ(server->channelEvents[0].modes, 4u);
    EXPECT_TRUE(server->channelEvents[0].certificate);

    ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    ASSERT_EQ(server->inner.sent[A].size(), 2u);
    OpcUa_UInt32 type = 0;
    ASSERT_EQ(client.acceptMsg({server->inner.sent[A][1]}, &type), OpcUa_Good);

    ASSERT_EQ(server->deliver(A, client.opn(OpcUa_SecurityTokenRequestType_Renew)), OpcUa_Good);
    ASSERT_EQ(server->inner.sent[A].size(), 3u);
    OpcUa_OpenSecureChannelResponse renewed;
    ASSERT_EQ(client.acceptOpn(server->inner.sent[A][2], &renewed), OpcUa_Good);
    EXPECT_EQ(renewed.SecurityToken.ChannelId, 1u);
    EXPECT_EQ(renewed.SecurityToken.TokenId, 2u);
    EXPECT_EQ(renewed.ServerNonce.Length, 32);
    OpcUa_OpenSecureChannelResponse_Clear(&renewed);
    ASSERT_EQ(server->channelEvents.size(), 2u);
    EXPECT_EQ(server->channelEvents[1].event, eOpcUa_SecureChannel_Event_Renewed);
    EXPECT_EQ(server->channelEvents[1].modes, 4u);
    /* Requests under the new token still pass. */
    ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    EXPECT_TRUE(server->inner.closed.empty());
}

struct OpnRefusal {
    const char* name;
    const TestCertificate* certificate; /* null: no certificate, policy None */
    bool withThumbprint;
    OpcUa_UInt32 requestType;
    int nonceLength;
    OpcUa_UInt32 requestedMode;
    OpcUa_StatusCode client;   /* the ERR the client gets */
    OpcUa_StatusCode callback; /* 0: no channel event */
};

TEST_F(SecureListenerTest, RefusedOpnsCloseWithTheirStatusAndRevealOnlyThat)
{
    const auto& f = fixtures();
    const OpnRefusal cases[] = {
        {"thumbprint missing", &f.leaf, false, 0, -1, 3, OpcUa_Bad, 0},
        {"untrusted", &f.leafOfOtherCa, true, 0, -1, 3, OpcUa_BadSecurityChecksFailed, OpcUa_BadCertificateUntrusted},
        {"revoked", &f.revoked, true, 0, -1, 3, OpcUa_BadSecurityChecksFailed, OpcUa_BadCertificateRevoked},
        {"expired", &f.expired, true, 0, -1, 3, OpcUa_BadCertificateTimeInvalid, OpcUa_BadCertificateTimeInvalid},
        {"short nonce", &f.leaf, true, 0, 16, 3, OpcUa_BadNonceInvalid, 0},
        {"long nonce", &f.leaf, true, 0, 33, 2, OpcUa_BadNonceInvalid, 0},
        {"renew on a new channel", &f.leaf, true, 1, -1, 3, OpcUa_BadRequestTypeInvalid, 0},
        {"mode Sign without certificate", nullptr, true, 0, -1, 2, OpcUa_BadSecurityChecksFailed, 0},
        {"unknown mode", nullptr, true, 0, -1, 7, OpcUa_BadSecurityChecksFailed, 0},
    };
    for (const OpnRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = makeServer();
        Identity id;
        if (c.certificate != nullptr) {
            id = identityOf(*c.certificate);
        }
        Client client(*server, A, c.certificate != nullptr ? kSha256 : kNone,
                      c.certificate != nullptr ? OpcUa_SecureChannel_Mode_SignAndEncrypt
                                               : OpcUa_SecureChannel_Mode_None,
                      c.certificate != nullptr ? &id : nullptr, &serverIdentity());
        ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, A), OpcUa_Good);
        const Bytes chunk = client.opn(c.requestType, c.nonceLength, c.requestedMode, true, c.withThumbprint);
        ASSERT_FALSE(chunk.empty());
        EXPECT_EQ(server->deliver(A, chunk), c.client);
        OpcUa_StatusCode closed = OpcUa_Good;
        ASSERT_TRUE(server->inner.wasClosed(A, &closed));
        EXPECT_EQ(closed, c.client);
        EXPECT_TRUE(server->inner.sent[A].empty());
        if (c.callback != 0) {
            ASSERT_EQ(server->channelEvents.size(), 1u);
            EXPECT_EQ(server->channelEvents[0].status, c.callback);
        } else {
            EXPECT_TRUE(server->channelEvents.empty());
        }
    }
}

TEST_F(SecureListenerTest, WithoutChannelCallbackCertificateCodesReachTheClientUnchanged)
{
    auto server = makeServer(true, false);
    Identity id = identityOf(fixtures().leafOfOtherCa);
    Client client(*server, A, kSha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, &id, &serverIdentity());
    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, A), OpcUa_Good);
    EXPECT_EQ(server->deliver(A, client.opn()), OpcUa_BadCertificateUntrusted);
}

TEST_F(SecureListenerTest, RenewalsMustKeepPolicyCertificateModeAndRequestType)
{
    const auto& f = fixtures();
    struct Case {
        const char* name;
        const char* policy;
        const TestCertificate* certificate;
        OpcUa_UInt32 requestType;
        OpcUa_UInt32 mode;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"another policy", kNone, nullptr, 1, 1, OpcUa_BadSecurityPolicyRejected},
        {"another certificate", kSha256, &f.leafOfIntermediate, 1, 3, OpcUa_BadCertificateInvalid},
        {"request type Issue", kSha256, &f.leaf, 0, 3, OpcUa_BadRequestTypeInvalid},
        {"another mode", kSha256, &f.leaf, 1, 2, OpcUa_BadSecurityPolicyRejected},
    };
    store.addIssuer("intermediate.der", f.intermediate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = makeServer();
        Identity leaf = identityOf(f.leaf);
        Client client(*server, A, kSha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, &leaf, &serverIdentity());
        open(*server, client);
        Identity other;
        if (c.certificate != nullptr) {
            other = identityOf(*c.certificate);
        }
        Client renewer(*server, A, c.policy, c.mode, c.certificate != nullptr ? &other : nullptr, &serverIdentity());
        renewer.channel->SecureChannelId = 1;
        renewer.channel->LastSentSequenceNumber = client.channel->LastSentSequenceNumber;
        EXPECT_EQ(server->deliver(A, renewer.opn(c.requestType)), c.expected);
        OpcUa_StatusCode closed = OpcUa_Good;
        ASSERT_TRUE(server->inner.wasClosed(A, &closed));
        EXPECT_EQ(closed, c.expected);
    }
}

TEST_F(SecureListenerTest, ChannelIdsAndConnectionsMustMatch)
{
    auto server = makeServer();
    Client first(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, first);
    /* A second issue on the same connection. */
    Client again(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    again.channel->LastSentSequenceNumber = first.channel->LastSentSequenceNumber;
    EXPECT_EQ(server->deliver(A, again.opn()), OpcUa_BadSecureChannelIdInvalid);
    EXPECT_TRUE(server->inner.wasClosed(A));

    /* A channel's MSG over another connection. */
    Client second(*server, B, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, second);
    EXPECT_EQ(second.token.ChannelId, 2u);
    first.channel->LastSentSequenceNumber = 100;
    EXPECT_EQ(server->deliver(B, first.read()[0]), OpcUa_BadSecureChannelIdInvalid);
    OpcUa_StatusCode closed = OpcUa_Good;
    ASSERT_TRUE(server->inner.wasClosed(B, &closed));
    EXPECT_EQ(closed, OpcUa_BadSecureChannelIdInvalid);
}

TEST_F(SecureListenerTest, ChunksWithoutChannelOrOfUnknownTypeCloseTheConnection)
{
    auto server = makeServer();
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    /* No ConnectionOpened: no channel belongs to the connection. */
    EXPECT_EQ(server->deliver(A, client.opn()), OpcUa_BadNotFound);
    OpcUa_StatusCode closed = OpcUa_Good;
    ASSERT_TRUE(server->inner.wasClosed(A, &closed));
    EXPECT_EQ(closed, OpcUa_BadNotFound);

    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, B), OpcUa_Good);
    Bytes junk = {'X', 'Y', 'Z', 'F', 16, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(server->deliver(B, junk), OpcUa_Bad);
    ASSERT_TRUE(server->inner.wasClosed(B, &closed));
    EXPECT_EQ(closed, OpcUa_Bad);

    /* An OPN in two chunks. */
    int connectionC = 0;
    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, &connectionC), OpcUa_Good);
    Client split(*server, &connectionC, kNone, OpcUa_SecureChannel_Mode_None);
    Bytes chunk = split.opn();
    chunk[3] = 'C';
    EXPECT_EQ(server->deliver(&connectionC, chunk, OpcUa_ListenerEvent_RequestPartial), OpcUa_BadNotSupported);
}

TEST_F(SecureListenerTest, DiscoveryOnlyChannelServesGetEndpointsOnly)
{
    auto server = makeServer(false);
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    ASSERT_EQ(server->channelEvents.size(), 1u);
    EXPECT_EQ(server->channelEvents[0].modes, 1u);

    ASSERT_EQ(server->deliver(A, client.getEndpoints()[0]), OpcUa_Good);
    EXPECT_EQ(server->requestTypes.size(), 1u);
    EXPECT_EQ(server->inner.sent[A].size(), 2u);

    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
    };
    std::vector<Case> refused;
    refused.push_back({"additional header", client.getEndpoints(true)});
    refused.push_back({"read", client.read()});
    for (Case& c : refused) {
        SCOPED_TRACE(c.name);
        auto other = makeServer(false);
        Client fresh(*other, A, kNone, OpcUa_SecureChannel_Mode_None);
        open(*other, fresh);
        std::vector<Bytes> chunks = c.name == std::string("read") ? fresh.read() : fresh.getEndpoints(true);
        EXPECT_EQ(other->deliver(A, chunks[0]), OpcUa_BadServiceUnsupported);
        OpcUa_StatusCode closed = OpcUa_Good;
        ASSERT_TRUE(other->inner.wasClosed(A, &closed));
        EXPECT_EQ(closed, OpcUa_BadServiceUnsupported);
        EXPECT_TRUE(other->requestTypes.empty());
    }
    /* Only one chunk per message. */
    auto other = makeServer(false);
    Client fresh(*other, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*other, fresh);
    std::vector<Bytes> big = fresh.read(20000);
    ASSERT_GT(big.size(), 1u);
    EXPECT_EQ(other->deliver(A, big[0], OpcUa_ListenerEvent_RequestPartial), OpcUa_Good);
    EXPECT_NE(other->deliver(A, big[1], big.size() == 2 ? OpcUa_ListenerEvent_Request
                                                          : OpcUa_ListenerEvent_RequestPartial),
              OpcUa_Good);
    EXPECT_TRUE(other->inner.wasClosed(A));
    /* Discovery-only channels cannot be renewed. */
    auto renewing = makeServer(false);
    Client renewer(*renewing, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*renewing, renewer);
    EXPECT_EQ(renewing->deliver(A, renewer.opn(OpcUa_SecurityTokenRequestType_Renew)),
              OpcUa_BadSecurityPolicyRejected);
}

TEST_F(SecureListenerTest, ExpiredAndIdleChannelsAreReportedAndTheirConnectionsClosed)
{
    auto server = makeServer();
    /* A connection that never opens a channel: gone at the second tick. */
    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, B), OpcUa_Good);
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    server->tick();
    EXPECT_FALSE(server->inner.wasClosed(B));
    server->tick();
    OpcUa_StatusCode closed = OpcUa_Good;
    ASSERT_TRUE(server->inner.wasClosed(B, &closed));
    EXPECT_EQ(closed, OpcUa_BadSecureChannelClosed);

    /* The open channel: 600000 ms lifetime, goes at the 76th tick. */
    server->tick(73);
    EXPECT_FALSE(server->inner.wasClosed(A));
    server->tick();
    ASSERT_TRUE(server->inner.wasClosed(A, &closed));
    EXPECT_EQ(closed, OpcUa_BadSecureChannelClosed);
    ASSERT_EQ(server->channelEvents.size(), 3u);
    EXPECT_EQ(server->channelEvents[2].channelId, 1u);
    EXPECT_EQ(server->channelEvents[2].event, eOpcUa_SecureChannel_Event_Closed);
    EXPECT_EQ(server->channelEvents[2].status, OpcUa_BadSecureChannelClosed);
}

/* A channel without a session that stays silent for the timeout goes at the
 * timer's next tick, with BadTimeout; one with a session, or one that spoke
 * since, stays. */
TEST_F(SecureListenerTest, SilentChannelsWithoutASessionExpireAtTheNextTick)
{
    OpcUa_ProxyStubConfiguration& config = OpcUa_ProxyStub_g_Configuration;
    config.iSecureListener_SessionlessTimeout = 60000;
    auto server = makeServer();
    server->mode = Server::Mode::Keep;
    Client silent(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, silent);
    Client withSession(*server, B, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, withSession);
    /* two sessions on B */
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(OpcUa_SecureListener_SetSessionActive(server->listener, withSession.token.ChannelId, OpcUa_True),
                  OpcUa_Good);
    }
    server->tick();
    EXPECT_FALSE(server->inner.wasClosed(A));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    config.iSecureListener_SessionlessTimeout = 20;
    server->tick();
    OpcUa_StatusCode closed = OpcUa_Good;
    ASSERT_TRUE(server->inner.wasClosed(A, &closed));
    EXPECT_EQ(closed, OpcUa_BadTimeout);
    EXPECT_FALSE(server->inner.wasClosed(B));

    /* One of its two sessions leaves: B still has one. */
    ASSERT_EQ(OpcUa_SecureListener_SetSessionActive(server->listener, withSession.token.ChannelId, OpcUa_False),
              OpcUa_Good);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    server->tick();
    EXPECT_FALSE(server->inner.wasClosed(B));

    /* Without a session again, the channel has the timeout from then on;
     * a request starts it afresh. */
    config.iSecureListener_SessionlessTimeout = 60000;
    ASSERT_EQ(OpcUa_SecureListener_SetSessionActive(server->listener, withSession.token.ChannelId, OpcUa_False),
              OpcUa_Good);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(server->deliver(B, withSession.read()[0]), OpcUa_Good);
    /* A kept request holds its channel until it is answered or let go (the
     * timer would only mark the channel closed): let go, as answered. */
    ASSERT_EQ(server->heldRequests.size(), 1u);
    OpcUa_Stream_Delete(&server->heldRequests[0]);
    config.iSecureListener_SessionlessTimeout = 300;
    server->tick();
    EXPECT_FALSE(server->inner.wasClosed(B));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    server->tick();
    ASSERT_TRUE(server->inner.wasClosed(B, &closed));
    EXPECT_EQ(closed, OpcUa_BadTimeout);
    EXPECT_EQ(OpcUa_SecureListener_SetSessionActive(server->listener, 99, OpcUa_True), OpcUa_BadSecureChannelIdInvalid);
}

TEST_F(SecureListenerTest, ResponsesAfterTheClientLeftOrOnClosedChannels)
{
    auto server = makeServer();
    server->mode = Server::Mode::Keep;
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    ASSERT_EQ(server->heldRequests.size(), 2u);
    OpcUa_OutputStream* out = nullptr;
    OpcUa_OutputStream* out2 = nullptr;
    ASSERT_EQ(OpcUa_Listener_BeginSendResponse(server->listener, A, &server->heldRequests[0], &out), OpcUa_Good);
    EXPECT_EQ(server->heldRequests[0], nullptr);

    /* The client goes. The open response holds the channel: the timer
     * closes it instead of removing it, and no new response begins. */
    EXPECT_EQ(server->event(OpcUa_ListenerEvent_ConnectionClosed, A), OpcUa_Good);
    server->tick();
    EXPECT_EQ(OpcUa_Listener_BeginSendResponse(server->listener, A, &server->heldRequests[1], &out2),
              OpcUa_BadInvalidState);
    EXPECT_EQ(out2, nullptr);
    /* The response cannot be sent, and nothing leaks. */
    OpcUa_ServiceFault fault;
    OpcUa_ServiceFault_Initialize(&fault);
    EXPECT_EQ(server->encode(out, &fault, &OpcUa_ServiceFault_EncodeableType), OpcUa_Good);
    EXPECT_EQ(OpcUa_Listener_EndSendResponse(server->listener, OpcUa_Good, &out), OpcUa_BadNoCommunication);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(server->inner.sent[A].size(), 1u);
    /* Unreferenced now, the closed channel goes silently. */
    server->tick();
    EXPECT_EQ(server->channelEvents.size(), 1u);
    OpcUa_UInt32 count = 1;
    OpcUa_List_GetNumberOfElements(server->record()->ChannelManager->SecureChannels, &count);
    EXPECT_EQ(count, 0u);
}

/* A request's message carries a reference of its channel from its chunk's
 * look-up to the response's stream (no second look-up). A message the
 * endpoint keeps unanswered keeps its channel after the client left: the
 * timer closes it instead of removing it, and an answer begun on it is
 * refused as the channel is closed. A kept message deleted unanswered gives
 * its reference back: the next tick removes the channel. */
TEST_F(SecureListenerTest, AKeptRequestKeepsItsChannelUntilAnsweredOrDeleted)
{
    auto server = makeServer();
    server->mode = Server::Mode::Keep;
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    ASSERT_EQ(server->heldRequests.size(), 2u);
    OpcUa_SecureChannel* channel = channelOne(*server);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(OpcUa_SecureChannel_References(channel), 3u) << "the two kept messages' and this test's";
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
    auto listed = [&] {
        OpcUa_UInt32 count = 0;
        OpcUa_List_GetNumberOfElements(server->record()->ChannelManager->SecureChannels, &count);
        return count;
    };

    EXPECT_EQ(server->event(OpcUa_ListenerEvent_ConnectionClosed, A), OpcUa_Good);
    server->tick(3);
    EXPECT_EQ(listed(), 1u);
    OpcUa_OutputStream* out = nullptr;
    EXPECT_EQ(OpcUa_Listener_BeginSendResponse(server->listener, A, &server->heldRequests[0], &out),
              OpcUa_BadInvalidState);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(server->heldRequests[0], nullptr);
    server->tick();
    EXPECT_EQ(listed(), 1u) << "the second kept message still holds it";
    OpcUa_Stream_Delete(&server->heldRequests[1]);
    server->tick();
    EXPECT_EQ(listed(), 0u);
    EXPECT_TRUE(server->inner.sent[A].size() == 1u) << "only the OPN's answer went out";
}

/* A channel keeps the record blocks of the request messages and responses it
 * is done with, cleared, for its next messages: the third request's message
 * lies where an answered request or its response lay. A pointer kept to a
 * deleted message would so reach a live stream of the channel, and the
 * address sanitizer would not see it; the listener nulls every pointer to a
 * stream it deletes through the owner's own (the kept request, the response),
 * and the channel's references come back to what they were. */
TEST_F(SecureListenerTest, AnsweredMessagesRecordsServeTheChannelsNextMessages)
{
    auto server = makeServer();
    server->mode = Server::Mode::Keep;
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    OpcUa_SecureChannel* channel = channelOne(*server);
    ASSERT_NE(channel, nullptr);
    const OpcUa_UInt32 references = OpcUa_SecureChannel_References(channel);
    /* the channel keeps blocks once its set-up's records are behind it (eight
     * in all: the OPN's answer and those of the first rounds here) */
    std::set<OpcUa_Stream*> done;
    constexpr int kFirstKeeping = 4;
    for (int round = 0; round < kFirstKeeping + 3; ++round) {
        ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
        ASSERT_EQ(server->heldRequests.size(), 1u);
        OpcUa_Stream* request = server->heldRequests[0];
        if (round > kFirstKeeping) {
            EXPECT_EQ(done.count(request), 1u) << "round " << round;
        }
        EXPECT_EQ(OpcUa_SecureChannel_References(channel), references + 1);
        OpcUa_OutputStream* out = nullptr;
        ASSERT_EQ(OpcUa_Listener_BeginSendResponse(server->listener, A, &server->heldRequests[0], &out), OpcUa_Good);
        EXPECT_EQ(server->heldRequests[0], nullptr);
        EXPECT_EQ(OpcUa_SecureChannel_References(channel), references + 1) << "the response's now";
        OpcUa_ServiceFault fault;
        OpcUa_ServiceFault_Initialize(&fault);
        EXPECT_EQ(server->encode(out, &fault, &OpcUa_ServiceFault_EncodeableType), OpcUa_Good);
        if (round >= kFirstKeeping) {
            done.insert(request);
            done.insert(out);
        }
        EXPECT_EQ(OpcUa_Listener_EndSendResponse(server->listener, OpcUa_Good, &out), OpcUa_Good);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(OpcUa_SecureChannel_References(channel), references);
        server->heldRequests.clear();
    }
    EXPECT_EQ(done.size(), 2u) << "two blocks served the last six streams";
    EXPECT_EQ(server->inner.sent[A].size(), 1u + kFirstKeeping + 3) << "the OPN's answer and the responses";
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
}

TEST_F(SecureListenerTest, AbortChunkOnlyForABadStatusAfterAChunkLeft)
{
    struct Case {
        OpcUa_StatusCode status;
        size_t nodes; /* 20000 make several chunks */
        size_t minimumChunks;
        char lastType;
    } cases[] = {{OpcUa_BadTimeout, 20000, 2, 'A'}, {OpcUa_BadTimeout, 1, 0, 0}, {OpcUa_Good, 20000, 1, 'C'}};
    for (const Case& c : cases) {
        auto server = makeServer();
        server->mode = Server::Mode::Keep;
        Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
        open(*server, client);
        ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
        OpcUa_OutputStream* out = nullptr;
        ASSERT_EQ(OpcUa_Listener_BeginSendResponse(server->listener, A, &server->heldRequests[0], &out), OpcUa_Good);
        server->encodeReadRequest(out, c.nodes);
        OpcUa_String reason;
        OpcUa_String_Initialize(&reason);
        OpcUa_String_AttachReadOnly(&reason, "took too long");
        EXPECT_EQ(OpcUa_Listener_AbortSendResponse(server->listener, c.status, &reason, &out), OpcUa_Good);
        EXPECT_EQ(out, nullptr);
        const auto& sent = server->inner.sent[A];
        if (c.minimumChunks == 0) {
            EXPECT_EQ(sent.size(), 1u);
        } else {
            ASSERT_GE(sent.size() - 1, c.minimumChunks);
            EXPECT_EQ(sent.back()[3], c.lastType);
        }
        if (c.lastType == 'A') {
            /* status and reason follow the sequence header */
            EXPECT_EQ(SecureTest::getUInt32(sent.back(), 24), c.status);
        }
    }
}

TEST_F(SecureListenerTest, ElevenQueuedResponsesStopReadingAfterTheNextRequest)
{
    for (OpcUa_UInt32 queued : {10u, 11u}) {
        auto server = makeServer();
        Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
        open(*server, client);
        OpcUa_SecureChannel* channel = channelOne(*server);
        ASSERT_NE(channel, nullptr);
        /* The transport took part of a response: the rest and what follows
         * queue in the channel. */
        server->inner.blockAfter = 5;
        ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
        EXPECT_TRUE(channel->OutputBlocked);
        channel->QueuedMessageCount = queued - 1;
        server->mode = Server::Mode::Answer;
        ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
        if (queued == 11) {
            ASSERT_EQ(server->inner.queueFlags.size(), 1u);
            EXPECT_EQ(server->inner.queueFlags[0], OPCUA_LISTENER_NO_RCV_UNTIL_DONE);
        } else {
            EXPECT_TRUE(server->inner.queueFlags.empty());
            /* The transport's queue drains: the channel's moves on, and once
             * that is out too, chunks go directly again. */
            EXPECT_EQ(server->event(OpcUa_ListenerEvent_SendQueueEmpty, A), OpcUa_Good);
            ASSERT_EQ(server->inner.queueFlags.size(), 1u);
            EXPECT_EQ(server->inner.queueFlags[0], 0u);
            EXPECT_EQ(server->inner.queuedBuffers, 2u);
            EXPECT_TRUE(channel->OutputBlocked);
            EXPECT_EQ(server->event(OpcUa_ListenerEvent_SendQueueEmpty, A), OpcUa_Good);
            EXPECT_FALSE(channel->OutputBlocked);
        }
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
    }
}

/* The unsent bytes of a queue's chunks: what the channel must count. */
OpcUa_UInt32 unsentBytes(const OpcUa_BufferList* element)
{
    OpcUa_UInt32 bytes = 0;
    for (; element != nullptr; element = element->pNext) {
        bytes += element->Buffer.EndOfData - element->Buffer.Position;
    }
    return bytes;
}

size_t recordsNaming(LogCapture& log, const std::string& text)
{
    size_t named = 0;
    for (const CapturedRecord& record : log.records()) {
        named += record.message.find(text) != std::string::npos ? 1 : 0;
    }
    return named;
}

/* The bytes of one answer of the size the server is set to, sent while
 * nothing waits: the chunks the transport took for it. */
size_t answerBytes(Server& server, Client& client)
{
    const size_t before = server.inner.sent[client.connection].size();
    EXPECT_EQ(server.deliver(client.connection, client.read()[0]), OpcUa_Good);
    size_t bytes = 0;
    const auto& sent = server.inner.sent[client.connection];
    for (size_t i = before; i < sent.size(); ++i) {
        bytes += sent[i].size();
    }
    return bytes;
}

/* A few large answers waiting in the channel (the transport took 5 bytes of
 * the first and then nothing): once they hold more bytes than
 * iTcpListener_MaxQueuedBytes, the queue goes to the transport with reading
 * held, far below the bound of ten messages; an answer larger than the
 * bound is handed on whole. Within the bound they wait in the channel,
 * counted chunk by chunk. The first pass of the bound is logged, naming the
 * setting. */
TEST_F(SecureListenerTest, QueuedBytesPastTheSettingHoldReadingWithFewMessages)
{
    struct Case {
        const char* name;
        int halves;          /* the bound in half answers; 0: the default, 4 MiB */
        size_t handedAfter;  /* the answer after which the queue is handed on; 0: none of 3 */
    } cases[] = {{"default bound", 0, 0}, {"one and a half answers", 3, 2}, {"half an answer", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
        auto server = makeServer();
        server->answerNodes = 20000;
        Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
        open(*server, client);
        OpcUa_SecureChannel* channel = channelOne(*server);
        ASSERT_NE(channel, nullptr);
        const size_t answer = answerBytes(*server, client);
        ASSERT_GT(answer, 4u * kChunkLength) << "an answer of several chunks";
        ASSERT_LT(3 * answer, size_t{OPCUA_TCPLISTENER_DEFAULT_MAX_QUEUED_BYTES});
        OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxQueuedBytes =
            c.halves == 0 ? -1 : static_cast<OpcUa_Int32>(answer * c.halves / 2);
        server->inner.blockAfter = 5;
        size_t queuedAnswers = 0;
        for (size_t k = 1; k <= 3; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
            ++queuedAnswers;
            EXPECT_TRUE(channel->OutputBlocked);
            if (k == c.handedAfter) {
                ASSERT_EQ(server->inner.queueFlags.size(), 1u);
                EXPECT_EQ(server->inner.queueFlags[0], OPCUA_LISTENER_NO_RCV_UNTIL_DONE);
                EXPECT_EQ(channel->QueuedOutput, nullptr);
                EXPECT_EQ(OpcUa_SecureChannel_QueuedMessages(channel), 0u);
                EXPECT_EQ(OpcUa_SecureChannel_QueuedBytes(channel), 0u);
                break;
            }
            EXPECT_TRUE(server->inner.queueFlags.empty());
            EXPECT_EQ(OpcUa_SecureChannel_QueuedMessages(channel), queuedAnswers);
            EXPECT_EQ(OpcUa_SecureChannel_QueuedBytes(channel), unsentBytes(channel->QueuedOutput));
            EXPECT_EQ(OpcUa_SecureChannel_QueuedBytes(channel), queuedAnswers * answer - 5);
        }
        EXPECT_EQ(recordsNaming(log, "iTcpListener_MaxQueuedBytes"), c.handedAfter != 0 ? 1u : 0u);
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
    }
}

/* Requests kept by the endpoint and answered after their chunks were
 * handled (as a server's worker answers): no request follows to look at the
 * queue, yet the answer that passes a bound hands it on with reading held,
 * by bytes as by count. */
TEST_F(SecureListenerTest, AnswersGivenAfterTheirRequestsHoldReadingPastTheBound)
{
    struct Case {
        const char* name;
        size_t nodes;        /* the answers' size, as Server::answerNodes */
        bool byteBound;      /* iTcpListener_MaxQueuedBytes one and a half answers, else the default */
        size_t handedAfter;  /* the answer whose queueing hands the queue on */
    } cases[] = {{"by bytes", 20000, true, 2}, {"by count", 0, false, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = makeServer();
        server->answerNodes = c.nodes;
        Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
        open(*server, client);
        OpcUa_SecureChannel* channel = channelOne(*server);
        ASSERT_NE(channel, nullptr);
        const size_t answer = answerBytes(*server, client);
        if (c.byteBound) {
            OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxQueuedBytes =
                static_cast<OpcUa_Int32>(answer + answer / 2);
        }
        server->mode = Server::Mode::Keep;
        for (size_t i = 0; i < c.handedAfter; ++i) {
            ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
        }
        std::vector<OpcUa_Stream*> kept;
        kept.swap(server->heldRequests);
        ASSERT_EQ(kept.size(), c.handedAfter);
        server->inner.blockAfter = 5;
        for (size_t k = 1; k <= kept.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(server->answer(&kept[k - 1]), OpcUa_Good);
            if (k < c.handedAfter) {
                EXPECT_TRUE(server->inner.queueFlags.empty());
                EXPECT_EQ(OpcUa_SecureChannel_QueuedMessages(channel), k);
            }
        }
        ASSERT_EQ(server->inner.queueFlags.size(), 1u);
        EXPECT_EQ(server->inner.queueFlags[0], OPCUA_LISTENER_NO_RCV_UNTIL_DONE);
        EXPECT_EQ(channel->QueuedOutput, nullptr);
        EXPECT_EQ(OpcUa_SecureChannel_QueuedBytes(channel), 0u);
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
    }
}

/* The counts start again from 0 when the queue is handed on: an answer
 * queued behind the handed-on output is counted alone, and when the
 * transport reports its queue sent, that answer follows with reading
 * resumed, and the next one goes to the transport directly. The bound is
 * logged once for the channel. */
TEST_F(SecureListenerTest, QueuedCountsStartAgainOnceHandedOnSoReadingResumes)
{
    LogCapture log;
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
    auto server = makeServer();
    server->answerNodes = 20000;
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    OpcUa_SecureChannel* channel = channelOne(*server);
    ASSERT_NE(channel, nullptr);
    const size_t answer = answerBytes(*server, client);
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxQueuedBytes = static_cast<OpcUa_Int32>(answer + answer / 2);
    server->inner.blockAfter = 5;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
        ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
        ASSERT_EQ(server->inner.queueFlags.size(), 1u) << "two answers pass the bound";
        EXPECT_EQ(server->inner.queueFlags.back(), OPCUA_LISTENER_NO_RCV_UNTIL_DONE);
        ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
        EXPECT_EQ(server->inner.queueFlags.size(), 1u);
        EXPECT_EQ(OpcUa_SecureChannel_QueuedMessages(channel), 1u);
        EXPECT_EQ(OpcUa_SecureChannel_QueuedBytes(channel), answer);
        /* The transport sent the two: the third follows, reading goes on. */
        EXPECT_EQ(server->event(OpcUa_ListenerEvent_SendQueueEmpty, A), OpcUa_Good);
        ASSERT_EQ(server->inner.queueFlags.size(), 2u);
        EXPECT_EQ(server->inner.queueFlags.back(), 0u);
        EXPECT_EQ(OpcUa_SecureChannel_QueuedBytes(channel), 0u);
        EXPECT_EQ(server->event(OpcUa_ListenerEvent_SendQueueEmpty, A), OpcUa_Good);
        EXPECT_FALSE(channel->OutputBlocked);
        const size_t direct = answerBytes(*server, client);
        EXPECT_EQ(direct, answer);
        EXPECT_EQ(OpcUa_SecureChannel_QueuedBytes(channel), 0u);
        server->inner.queueFlags.clear();
        server->inner.blockAfter = 5;
    }
    EXPECT_EQ(recordsNaming(log, "iTcpListener_MaxQueuedBytes"), 1u);
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
}

/* The listener counts what all its channels have queued, and once that is
 * over iTcpListener_MaxQueuedBytesTotal a connection that queues an answer
 * is held as one past its own bound (its queue handed on, reading held),
 * though it holds far less than iTcpListener_MaxQueuedBytes; a connection
 * whose answer goes out without waiting is answered and not held. Each
 * channel held for the total is logged once, naming the setting. Here A
 * keeps two answers queued (the transport took 5 bytes, then nothing) and
 * B is answered while they wait. */
TEST_F(SecureListenerTest, QueuedBytesOfAllConnectionsPastTheTotalHoldReadingOfOneThatQueues)
{
    LogCapture log;
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
    auto server = makeServer();
    server->answerNodes = 20000;
    Client a(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    Client b(*server, B, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, a);
    open(*server, b);
    OpcUa_SecureChannel* channelA = channelOne(*server);
    OpcUa_SecureChannel* channelB = nullptr;
    ASSERT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(server->record()->ChannelManager,
                                                                             b.token.ChannelId, &channelB),
              OpcUa_Good);
    ASSERT_NE(channelA, nullptr);
    ASSERT_NE(channelB, nullptr);
    const size_t answer = answerBytes(*server, a);
    ASSERT_LT(4 * answer, size_t{OPCUA_TCPLISTENER_DEFAULT_MAX_QUEUED_BYTES}) << "far below each one's own bound";
    const auto total = [&] { return OpcUa_SecureListener_QueuedBytes(server->listener); };
    EXPECT_EQ(total(), 0u);
    EXPECT_EQ(OpcUa_SecureListener_QueuedBytes(&server->inner.record), 0u) << "not a secure listener";

    /* within the total: A's two answers wait in its channel, counted */
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxQueuedBytesTotal = static_cast<OpcUa_Int32>(3 * answer);
    server->inner.blockAfter = 5;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(server->deliver(A, a.read()[0]), OpcUa_Good);
    }
    EXPECT_TRUE(server->inner.queueFlags.empty());
    EXPECT_EQ(OpcUa_SecureChannel_QueuedMessages(channelA), 2u);
    EXPECT_EQ(total(), OpcUa_SecureChannel_QueuedBytes(channelA));
    EXPECT_EQ(total(), 2 * answer - 5);

    /* the total lowered below what A holds: B, with nothing waiting, is
     * answered at once and not held */
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxQueuedBytesTotal = static_cast<OpcUa_Int32>(answer);
    EXPECT_EQ(answerBytes(*server, b), answer);
    EXPECT_TRUE(server->inner.queueFlags.empty());
    EXPECT_EQ(recordsNaming(log, "iTcpListener_MaxQueuedBytesTotal"), 0u);

    /* B's next answer waits: B is held, with one answer queued */
    for (size_t k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        if (k == 1) {
            server->inner.blockAfter = 5;
        }
        ASSERT_EQ(server->deliver(B, b.read()[0]), OpcUa_Good);
        ASSERT_EQ(server->inner.queueFlags.size(), k);
        EXPECT_EQ(server->inner.queueFlags.back(), OPCUA_LISTENER_NO_RCV_UNTIL_DONE);
        EXPECT_EQ(channelB->QueuedOutput, nullptr);
        EXPECT_EQ(OpcUa_SecureChannel_QueuedBytes(channelB), 0u);
        EXPECT_EQ(total(), 2 * answer - 5) << "B's handed on, A's still counted";
    }
    EXPECT_EQ(recordsNaming(log, "iTcpListener_MaxQueuedBytesTotal"), 1u) << "once for B";

    /* A's third answer finds the total over: A is held too, and logged */
    ASSERT_EQ(server->deliver(A, a.read()[0]), OpcUa_Good);
    ASSERT_EQ(server->inner.queueFlags.size(), 3u);
    EXPECT_EQ(server->inner.queueFlags.back(), OPCUA_LISTENER_NO_RCV_UNTIL_DONE);
    EXPECT_EQ(channelA->QueuedOutput, nullptr);
    EXPECT_EQ(total(), 0u);
    EXPECT_EQ(recordsNaming(log, "iTcpListener_MaxQueuedBytesTotal"), 2u);
    EXPECT_EQ(recordsNaming(log, "iTcpListener_MaxQueuedBytes ("), 0u) << "neither passed its own bound";
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channelA);
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channelB);
}

/* Output waiting in the channel when its connection ends, by each way one
 * ends: freed or handed to the closing transport, and the channel, still
 * listed for its timer, counts nothing queued. */
TEST_F(SecureListenerTest, QueuedOutputCountsAreZeroOnceItsConnectionCloses)
{
    enum class End { PeerClosed, TransportError, ListenerClosed };
    struct Case {
        const char* name;
        End end;
    } cases[] = {{"peer closed", End::PeerClosed},
                 {"transport error", End::TransportError},
                 {"listener closed", End::ListenerClosed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = makeServer();
        server->answerNodes = 20000;
        Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
        open(*server, client);
        OpcUa_SecureChannel* channel = channelOne(*server);
        ASSERT_NE(channel, nullptr);
        server->inner.blockAfter = 5;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
        }
        ASSERT_NE(channel->QueuedOutput, nullptr);
        EXPECT_EQ(OpcUa_SecureChannel_QueuedMessages(channel), 2u);
        EXPECT_GT(OpcUa_SecureChannel_QueuedBytes(channel), 2u * kChunkLength);
        EXPECT_EQ(OpcUa_SecureListener_QueuedBytes(server->listener), OpcUa_SecureChannel_QueuedBytes(channel));
        switch (c.end) {
        case End::PeerClosed:
            EXPECT_EQ(server->event(OpcUa_ListenerEvent_ConnectionClosed, A), OpcUa_Good);
            break;
        case End::TransportError:
            EXPECT_EQ(server->event(OpcUa_ListenerEvent_Request, A, OpcUa_BadTcpMessageTooLarge), OpcUa_Good);
            break;
        case End::ListenerClosed:
            EXPECT_EQ(OpcUa_Listener_Close(server->listener), OpcUa_Good);
            break;
        }
        EXPECT_EQ(channel->TransportConnection, nullptr);
        EXPECT_EQ(channel->QueuedOutput, nullptr);
        EXPECT_EQ(OpcUa_SecureChannel_QueuedMessages(channel), 0u);
        EXPECT_EQ(OpcUa_SecureChannel_QueuedBytes(channel), 0u);
        EXPECT_EQ(OpcUa_SecureListener_QueuedBytes(server->listener), 0u);
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
    }
}

TEST_F(SecureListenerTest, TransportErrorsCloseTheConnectionAndKeepTheChannelForTheTimer)
{
    auto server = makeServer();
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    openWithMessageArriving(*server, client);
    EXPECT_EQ(server->event(OpcUa_ListenerEvent_Request, A, OpcUa_BadTcpMessageTooLarge), OpcUa_Good);
    OpcUa_StatusCode closed = OpcUa_Good;
    ASSERT_TRUE(server->inner.wasClosed(A, &closed));
    EXPECT_EQ(closed, OpcUa_BadTcpMessageTooLarge);
    server->tick();
    ASSERT_EQ(server->channelEvents.size(), 2u);
    EXPECT_EQ(server->channelEvents[1].status, OpcUa_BadSecureChannelClosed);
    EXPECT_EQ(server->inner.closed.size(), 1u);
}

/* A message still arriving when its connection closes is freed with the
 * close: the transport stops counting its bytes then, and the channel itself
 * waits for the timer. Both ways a connection ends are covered. */
TEST_F(SecureListenerTest, AnUnfinishedMessageIsFreedWhenItsConnectionCloses)
{
    struct Case {
        const char* name;
        OpcUa_ListenerEvent event;
        OpcUa_StatusCode status;
    };
    const Case cases[] = {
        {"peer closed", OpcUa_ListenerEvent_ConnectionClosed, OpcUa_Good},
        {"transport error", OpcUa_ListenerEvent_Request, OpcUa_BadTcpMessageTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = makeServer();
        Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
        openWithMessageArriving(*server, client);
        auto pendingBytes = [&]() -> OpcUa_UInt32 {
            OpcUa_SecureChannel* channel = nullptr;
            EXPECT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(server->record()->ChannelManager,
                                                                                     1, &channel),
                      OpcUa_Good);
            OpcUa_UInt32 bytes = 0;
            if (channel != nullptr && channel->PendingInputStream != nullptr) {
                const OpcUa_SecureStream* s = static_cast<OpcUa_SecureStream*>(channel->PendingInputStream->Handle);
                for (OpcUa_UInt32 i = 0; i < s->BuffersUsed; ++i) {
                    bytes += s->Buffers[i].Size;
                }
            }
            OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
            return bytes;
        };
        EXPECT_GT(pendingBytes(), 0u);
        EXPECT_EQ(server->event(c.event, A, c.status), OpcUa_Good);
        /* the channel is still listed for the timer, its message is gone */
        EXPECT_EQ(pendingBytes(), 0u);
    }
}

TEST_F(SecureListenerTest, ChunksBeforeOpenOrAfterCloseAreRefusedWithBadShutdown)
{
    auto server = makeServer();
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, A), OpcUa_Good);
    ASSERT_EQ(OpcUa_Listener_Close(server->listener), OpcUa_Good);
    EXPECT_EQ(OpcUa_Listener_Close(server->listener), OpcUa_BadInvalidState);
    EXPECT_EQ(server->deliver(A, client.opn()), OpcUa_BadShutdown);
}

} // namespace

namespace {

TEST_F(SecureListenerTest, PendingMessagesAbortsAndChannelQueries)
{
    auto server = makeServer();
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);

    OpcUa_Endpoint_SecurityPolicyConfiguration configuration;
    std::memset(&configuration, 0, sizeof(configuration));
    ASSERT_EQ(OpcUa_SecureListener_GetSecureChannelSecurityPolicyConfiguration(server->listener, 1, &configuration),
              OpcUa_Good);
    EXPECT_STREQ(OpcUa_String_GetRawString(&configuration.sSecurityPolicyUri), kNone);
    EXPECT_EQ(configuration.uMessageSecurityModes, 1u);
    EXPECT_EQ(OpcUa_SecureListener_GetSecureChannelSecurityPolicyConfiguration(server->listener, 9, &configuration),
              OpcUa_BadSecureChannelIdInvalid);
    OpcUa_String peer;
    OpcUa_String_Initialize(&peer);
    ASSERT_EQ(OpcUa_SecureListener_GetPeerInfo(server->listener, 1, &peer), OpcUa_Good);
    EXPECT_STREQ(OpcUa_String_GetRawString(&peer), "opc.tcp://127.0.0.1:4841");
    OpcUa_String_Clear(&peer);

    /* An abort chunk drops the message in progress; the channel goes on. */
    std::vector<Bytes> big = client.read(20000);
    ASSERT_GT(big.size(), 2u);
    ASSERT_EQ(server->deliver(A, big[0], OpcUa_ListenerEvent_RequestPartial), OpcUa_Good);
    SecureTest::ChunkSpec abort;
    std::memcpy(abort.type, "MSGA", 4);
    abort.channelId = 1;
    abort.tokenId = client.token.TokenId;
    /* The rest of the big message never goes: the abort follows its first
     * chunk, and the client's numbering goes on from there. */
    abort.sequenceNumber = SecureTest::getUInt32(big[0], 16) + 1;
    client.channel->LastSentSequenceNumber = abort.sequenceNumber;
    abort.requestId = SecureTest::getUInt32(big[0], 20);
    abort.body = Bytes(8, 0);
    EXPECT_EQ(server->deliver(A, SecureTest::forgeSymmetricChunk(abort, 1, nullptr, nullptr),
                              OpcUa_ListenerEvent_RequestAbort),
              OpcUa_Good);
    EXPECT_TRUE(server->requestTypes.empty());
    ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    EXPECT_EQ(server->requestTypes.size(), 1u);

    /* An OPN while a message is still arriving. */
    std::vector<Bytes> more = client.read(20000);
    ASSERT_EQ(server->deliver(A, more[0], OpcUa_ListenerEvent_RequestPartial), OpcUa_Good);
    EXPECT_EQ(server->deliver(A, client.opn(OpcUa_SecurityTokenRequestType_Renew)), OpcUa_BadNotSupported);
    OpcUa_StatusCode closed = OpcUa_Good;
    ASSERT_TRUE(server->inner.wasClosed(A, &closed));
    EXPECT_EQ(closed, OpcUa_BadNotSupported);
}

} // namespace

namespace {

OpcUa_Boolean transportStillSending(OpcUa_SecureChannel*)
{
    return OpcUa_True;
}

TEST_F(SecureListenerTest, ResponsesWaitBehindBytesTheTransportStillHolds)
{
    auto server = makeServer();
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    OpcUa_SecureChannel* channel = channelOne(*server);
    ASSERT_NE(channel, nullptr);
    /* The listener's own hook asks the UA TCP transport; this one answers
     * that older bytes are still queued there. */
    ASSERT_NE(channel->SendPending, nullptr);
    channel->SendPending = transportStillSending;
    ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    EXPECT_EQ(server->inner.sent[A].size(), 1u); /* nothing overtook */
    EXPECT_TRUE(channel->OutputBlocked);
    EXPECT_EQ(server->event(OpcUa_ListenerEvent_SendQueueEmpty, A), OpcUa_Good);
    ASSERT_EQ(server->inner.queueFlags.size(), 1u);
    EXPECT_EQ(server->inner.queueFlags[0], 0u);
    EXPECT_EQ(server->inner.queuedBuffers, 1u);
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
}

/* Responses finished on another thread than the requests' (the server's
 * worker answering while the connection's thread hands up the next request)
 * count the channel's queued messages and bytes, and check the bounds as
 * each is queued, under the channel's write mutex, which the connection's
 * thread takes too: the bound is kept, and everything answered reaches the
 * transport. */
TEST_F(SecureListenerTest, ResponsesQueuedOnAnotherThreadWhileRequestsArrive)
{
    constexpr size_t kAnswered = 150;
    constexpr size_t kArriving = 150;
    auto server = makeServer();
    server->mode = Server::Mode::Keep;
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    OpcUa_SecureChannel* channel = channelOne(*server);
    ASSERT_NE(channel, nullptr);
    channel->SendPending = transportStillSending;
    std::vector<Bytes> chunks;
    for (size_t i = 0; i < kAnswered + kArriving; ++i) {
        chunks.push_back(client.read()[0]);
    }
    for (size_t i = 0; i < kAnswered; ++i) {
        ASSERT_EQ(server->deliver(A, chunks[i]), OpcUa_Good);
    }
    std::vector<OpcUa_Stream*> held;
    held.swap(server->heldRequests);
    ASSERT_EQ(held.size(), kAnswered);

    std::thread worker([&] {
        for (OpcUa_Stream*& request : held) {
            OpcUa_OutputStream* out = nullptr;
            if (OpcUa_Listener_BeginSendResponse(server->listener, A, &request, &out) != OpcUa_Good) {
                continue;
            }
            OpcUa_ServiceFault fault;
            OpcUa_ServiceFault_Initialize(&fault);
            const OpcUa_StatusCode status = server->encode(out, &fault, &OpcUa_ServiceFault_EncodeableType);
            OpcUa_Listener_EndSendResponse(server->listener, status, &out);
        }
    });
    for (size_t i = kAnswered; i < chunks.size(); ++i) {
        EXPECT_EQ(server->deliver(A, chunks[i]), OpcUa_Good);
    }
    worker.join();

    /* Every hand-over past the bound came with reading stopped. */
    for (OpcUa_UInt32 flags : server->inner.queueFlags) {
        EXPECT_EQ(flags, OPCUA_LISTENER_NO_RCV_UNTIL_DONE);
    }
    EXPECT_EQ(server->event(OpcUa_ListenerEvent_SendQueueEmpty, A), OpcUa_Good);
    EXPECT_EQ(server->inner.queuedBuffers, kAnswered);
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
}

/* The open check before a response begins takes a snapshot of the channel's
 * state without its mutex, while the state changes under the mutex on other
 * threads (a CLO, the timer). Responses begun on one thread while another
 * closes the channel: each begins or is refused with BadInvalidState, and
 * none begins once the close returned (one request kept aside is begun after
 * the worker ended: on two loaded cores the worker may answer all the others
 * before the close runs). ThreadSanitizer reports a race here when the state
 * is read as a plain field. */
TEST_F(SecureListenerTest, ResponsesBegunWhileAnotherThreadClosesTheChannel)
{
    constexpr size_t kRequests = 200;
    auto server = makeServer();
    server->mode = Server::Mode::Keep;
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    OpcUa_SecureChannel* channel = channelOne(*server);
    ASSERT_NE(channel, nullptr);
    for (size_t i = 0; i < kRequests + 1; ++i) {
        ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    }
    std::vector<OpcUa_Stream*> held;
    held.swap(server->heldRequests);
    ASSERT_EQ(held.size(), kRequests + 1);
    OpcUa_Stream* lastRequest = held.back();
    held.pop_back();

    std::atomic<size_t> answered{0};
    std::atomic<bool> closed{false};
    std::atomic<int> wrong{0};
    std::atomic<int> begun{0};
    std::thread worker([&] {
        for (OpcUa_Stream*& request : held) {
            const bool afterClose = closed.load();
            OpcUa_OutputStream* out = nullptr;
            const OpcUa_StatusCode status = OpcUa_Listener_BeginSendResponse(server->listener, A, &request, &out);
            if (status == OpcUa_Good) {
                ++begun;
                wrong += afterClose ? 1 : 0;
                OpcUa_ServiceFault fault;
                OpcUa_ServiceFault_Initialize(&fault);
                const OpcUa_StatusCode encoded = server->encode(out, &fault, &OpcUa_ServiceFault_EncodeableType);
                OpcUa_Listener_EndSendResponse(server->listener, encoded, &out);
            } else {
                wrong += status == OpcUa_BadInvalidState ? 0 : 1;
            }
            ++answered;
        }
    });
    while (answered.load() < kRequests / 4) {
        std::this_thread::yield();
    }
    EXPECT_EQ(OpcUa_SecureChannel_Close(channel), OpcUa_Good);
    closed = true;
    worker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(begun.load(), static_cast<int>(kRequests / 4));
    OpcUa_OutputStream* late = nullptr;
    EXPECT_EQ(OpcUa_Listener_BeginSendResponse(server->listener, A, &lastRequest, &late), OpcUa_BadInvalidState);
    EXPECT_EQ(late, nullptr);
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
}

std::atomic<int> g_writeLocks{0};
std::atomic<int> g_writeUnlocks{0};

OpcUa_StatusCode countedWriteLock(OpcUa_SecureChannel* channel)
{
    ++g_writeLocks;
    return OpcUa_TcpSecureChannel_LockWriteMutex(channel);
}

OpcUa_StatusCode countedWriteUnlock(OpcUa_SecureChannel* channel)
{
    ++g_writeUnlocks;
    return OpcUa_TcpSecureChannel_UnlockWriteMutex(channel);
}

/* The last chunk of a response is finished within EndSendResponse's own hold
 * of the channel's write mutex, and a request's sequence number is checked
 * within the hold of its security set: every hold taken is left (one chunk,
 * several chunks, a response failed before anything was sent), and a
 * replayed request is still refused. With the channel's own lock functions
 * the stream takes neither lock a second time; a replaced write lock slot
 * is still called for every hold, the last chunk's too. */
TEST_F(SecureListenerTest, ResponsesLeaveTheWriteMutexAsTheyFoundIt)
{
    const struct Case {
        const char* name;
        size_t nodes;
        OpcUa_StatusCode status;
        /* the replaced slot's calls: BeginSendResponse, the stream's hold
         * (the first chunk sent early, or the last chunk's finish),
         * EndSendResponse */
        int slotLocks;
    } cases[] = {{"one chunk", 1, OpcUa_Good, 3},
                 {"several chunks", 20000, OpcUa_Good, 3},
                 {"failed before a chunk left", 1, OpcUa_BadTimeout, 2}};
    for (const Case& c : cases)
    for (bool ownSlots : {true, false}) {
        SCOPED_TRACE(ownSlots ? "the channel's own lock functions" : "a replaced write lock slot");
        auto server = makeServer();
        server->mode = Server::Mode::Keep;
        Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
        open(*server, client);
        OpcUa_SecureChannel* channel = channelOne(*server);
        ASSERT_NE(channel, nullptr);
        if (!ownSlots) {
            channel->LockWriteMutex = countedWriteLock;
            channel->UnlockWriteMutex = countedWriteUnlock;
        }
        const Bytes request = client.read()[0];
        ASSERT_EQ(server->deliver(A, request), OpcUa_Good) << c.name;
        g_writeLocks = 0;
        g_writeUnlocks = 0;

        OpcUa_OutputStream* out = nullptr;
        ASSERT_EQ(OpcUa_Listener_BeginSendResponse(server->listener, A, &server->heldRequests[0], &out), OpcUa_Good);
        OpcUa_ReadRequest body;
        OpcUa_ReadRequest_Initialize(&body);
        std::vector<OpcUa_ReadValueId> ids(c.nodes);
        for (auto& id : ids) {
            OpcUa_ReadValueId_Initialize(&id);
        }
        body.NoOfNodesToRead = static_cast<OpcUa_Int32>(c.nodes);
        body.NodesToRead = ids.data();
        EXPECT_EQ(server->encode(out, &body, &OpcUa_ReadRequest_EncodeableType), OpcUa_Good) << c.name;
        OpcUa_Listener_EndSendResponse(server->listener, c.status, &out);
        EXPECT_EQ(out, nullptr);
        ASSERT_EQ(g_writeLocks.load(), g_writeUnlocks.load()) << c.name;
        EXPECT_EQ(g_writeLocks.load(), ownSlots ? 0 : c.slotLocks) << c.name;
        EXPECT_EQ(server->inner.sent[A].size() > 1, c.status == OpcUa_Good) << c.name;
        /* nothing is left held: another thread takes both of the channel's locks */
        std::thread other([channel] {
            channel->LockWriteMutex(channel);
            channel->UnlockWriteMutex(channel);
            OpcUa_Mutex_Lock(channel->Mutex);
            OpcUa_Mutex_Unlock(channel->Mutex);
        });
        other.join();

        /* the same request again: its sequence number does not follow */
        EXPECT_EQ(server->deliver(A, request), OpcUa_BadSequenceNumberInvalid) << c.name;
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
    }
}

/* The token id a MSG chunk carries (after type, size and channel id). */
OpcUa_UInt32 tokenOf(const Bytes& chunk)
{
    return chunk.size() < 16 ? 0u
                             : static_cast<OpcUa_UInt32>(chunk[12] | (chunk[13] << 8) | (chunk[14] << 16) |
                                                         (static_cast<OpcUa_UInt32>(chunk[15]) << 24));
}

/* A listener's channel is checked and answered without the channel's own
 * mutex (its keys change only under the listener's mutex and the write
 * mutex): a response still goes out under the token its client last used,
 * the previous one after a renewal until the client's first request under
 * the renewed token, and the client reads it. */
TEST_F(SecureListenerTest, AResponseGoesOutUnderTheTokenItsClientLastUsed)
{
    auto server = makeServer();
    Identity leaf = identityOf(fixtures().leaf);
    Client client(*server, A, kSha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, &leaf, &serverIdentity());
    open(*server, client);
    OpcUa_SecureChannel* channel = channelOne(*server);
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(OpcUa_TcpSecureChannel_KeysUnderListenerLocks(channel));
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
    std::vector<Bytes>& sent = server->inner.sent[A];
    struct Step {
        const char* name;
        bool renew;       /* an OPN renewal first */
        bool clientSwitch; /* the client sends under its newest token */
        OpcUa_UInt32 requestToken;
        OpcUa_UInt32 responseToken;
    };
    const Step steps[] = {
        {"first token", false, false, 1, 1},
        {"renewed, the client still on the first", true, false, 1, 1},
        {"the client on the second", false, true, 2, 2},
        {"and stays there", false, false, 2, 2},
        {"renewed again, the client still on the second", true, false, 2, 2},
        {"the client on the third", false, true, 3, 3},
    };
    for (const Step& step : steps) {
        if (step.renew) {
            ASSERT_EQ(server->deliver(A, client.opn(OpcUa_SecurityTokenRequestType_Renew)), OpcUa_Good) << step.name;
            ASSERT_EQ(client.acceptOpn(sent.back()), OpcUa_Good) << step.name;
        }
        if (step.clientSwitch) {
            OpcUa_SecureChannel_SetCurrentTokenActive(client.channel, OpcUa_True);
        }
        const std::vector<Bytes> request = client.read();
        ASSERT_EQ(request.size(), 1u);
        EXPECT_EQ(tokenOf(request[0]), step.requestToken) << step.name;
        const size_t before = sent.size();
        ASSERT_EQ(server->deliver(A, request[0]), OpcUa_Good) << step.name;
        ASSERT_EQ(sent.size(), before + 1) << step.name;
        EXPECT_EQ(tokenOf(sent.back()), step.responseToken) << step.name;
        OpcUa_UInt32 type = 0;
        EXPECT_EQ(client.acceptMsg({sent.back()}, &type), OpcUa_Good) << step.name;
        EXPECT_EQ(type, OpcUa_ServiceFault_EncodeableType.TypeId) << step.name;
    }
    EXPECT_TRUE(server->inner.closed.empty());
}

/* Responses finished on one thread while the socket's thread renews the
 * channel's token again and again and its client moves to each new token:
 * the sending keys are read under the write mutex alone, which the renewal
 * holds too. Every response goes out under a token the client had used, never
 * an older one than the response before it, and all of them are sent.
 * ThreadSanitizer reports a data race here when the renewal leaves the write
 * mutex out. */
TEST_F(SecureListenerTest, ResponsesFinishedOnAnotherThreadWhileTheChannelRenews)
{
    constexpr size_t kRequests = 60;
    constexpr int kRenewals = 12;
    auto server = makeServer();
    server->mode = Server::Mode::Keep;
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    for (size_t i = 0; i < kRequests; ++i) {
        ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    }
    std::vector<OpcUa_Stream*> held;
    held.swap(server->heldRequests);
    ASSERT_EQ(held.size(), kRequests);
    std::atomic<int> refused{0};
    std::thread worker([&] {
        for (OpcUa_Stream*& request : held) {
            OpcUa_OutputStream* out = nullptr;
            if (OpcUa_Listener_BeginSendResponse(server->listener, A, &request, &out) != OpcUa_Good) {
                ++refused;
                continue;
            }
            OpcUa_ServiceFault fault;
            OpcUa_ServiceFault_Initialize(&fault);
            const OpcUa_StatusCode status = server->encode(out, &fault, &OpcUa_ServiceFault_EncodeableType);
            if (OpcUa_Listener_EndSendResponse(server->listener, status, &out) != OpcUa_Good) {
                ++refused;
            }
        }
    });
    /* the chunks are made here, the server's OPN answers read back after the
     * worker ended (the fake's record of them is the write mutex's) */
    for (int i = 0; i < kRenewals; ++i) {
        EXPECT_EQ(server->deliver(A, client.opn(OpcUa_SecurityTokenRequestType_Renew)), OpcUa_Good);
        /* the client's request under the renewed token (its keys under None
         * hold only a place): the server's responses follow it */
        client.channel->CurrentToken.TokenId = static_cast<OpcUa_UInt32>(i + 2);
        OpcUa_SecureChannel_SetCurrentTokenActive(client.channel, OpcUa_True);
        EXPECT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    }
    worker.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(server->inner.closed.empty());
    OpcUa_UInt32 last = 1;
    size_t responses = 0;
    for (const Bytes& chunk : server->inner.sent[A]) {
        if (chunk.size() < 4 || chunk[0] != 'M') {
            continue; /* an OPN answer */
        }
        ++responses;
        const OpcUa_UInt32 token = tokenOf(chunk);
        EXPECT_GE(token, last);
        EXPECT_LE(token, static_cast<OpcUa_UInt32>(kRenewals + 1));
        last = token;
    }
    EXPECT_EQ(responses, kRequests);
    for (OpcUa_Stream*& request : server->heldRequests) {
        OpcUa_Stream_Delete(&request);
    }
}

/* Chunks noted on the socket's thread without the channel's mutex while the
 * timer, on its own thread, looks for channels silent without a session under
 * it: the channel is never taken for silent, and every request is answered.
 * ThreadSanitizer reports a data race here when a chunk's arrival is noted
 * as a plain field. */
TEST_F(SecureListenerTest, ChunksNotedWhileTheTimerLooksForSilentChannels)
{
    constexpr size_t kRequests = 120;
    auto server = makeServer();
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    std::vector<Bytes> chunks;
    for (size_t i = 0; i < kRequests; ++i) {
        chunks.push_back(client.read()[0]);
    }
    std::atomic<bool> done{false};
    std::thread timer([&] {
        /* fewer ticks than the token's lifetime has */
        for (int i = 0; i < 30 && !done.load(); ++i) {
            server->tick();
            std::this_thread::yield();
        }
    });
    for (const Bytes& chunk : chunks) {
        EXPECT_EQ(server->deliver(A, chunk), OpcUa_Good);
    }
    done = true;
    timer.join();
    EXPECT_TRUE(server->inner.closed.empty());
    EXPECT_EQ(server->inner.sent[A].size(), kRequests + 1);
}

/* Renewals on the socket's thread, each followed by the client's request
 * under the renewed token, which retires the previous token without the
 * channel's mutex, while the timer on its own thread looks at the previous
 * token's age under that mutex: every request is served and nothing closes.
 * ThreadSanitizer reports a data race here when the previous token's
 * retirement is kept as a plain field. */
TEST_F(SecureListenerTest, PreviousTokensRetiredWhileTheTimerAgesThem)
{
    constexpr int kRenewals = 40;
    auto server = makeServer();
    Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, client);
    std::atomic<bool> done{false};
    std::thread timer([&] {
        /* fewer ticks than the first token's lifetime and grace have */
        for (int i = 0; i < 70 && !done.load(); ++i) {
            server->tick();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kRenewals; ++i) {
        EXPECT_EQ(server->deliver(A, client.opn(OpcUa_SecurityTokenRequestType_Renew)), OpcUa_Good);
        /* the client's request under the renewed token (its keys under None
         * hold only a place) */
        client.channel->CurrentToken.TokenId = static_cast<OpcUa_UInt32>(i + 2);
        OpcUa_SecureChannel_SetCurrentTokenActive(client.channel, OpcUa_True);
        EXPECT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good);
    }
    done = true;
    timer.join();
    EXPECT_TRUE(server->inner.closed.empty());
    /* the previous token is retired: the client cannot go back to it */
    client.channel->CurrentToken.TokenId = kRenewals;
    server->deliver(A, client.read()[0]);
    OpcUa_StatusCode closed = OpcUa_Good;
    EXPECT_TRUE(server->inner.wasClosed(A, &closed));
    EXPECT_EQ(closed, OpcUa_BadSecureChannelTokenUnknown);
}

/* The channel of the last chunk is taken again without the channel list's
 * lock only while it keeps its connection: a close of the connection, by the
 * transport or by the timer's removal, forgets it, so the next chunk naming
 * it is looked up (and refused) rather than served by a channel the timer
 * has deleted meanwhile (the address sanitizer reports a heap use after free
 * here otherwise). */
TEST_F(SecureListenerTest, AChannelSeenLastIsForgottenWithItsConnection)
{
    struct Case {
        const char* name;
        bool byTimer; /* the timer's removal of an expired channel, else the transport's close */
    };
    for (const Case c : {Case{"transport close", false}, Case{"timer removal", true}}) {
        auto server = makeServer();
        Client client(*server, A, kNone, OpcUa_SecureChannel_Mode_None);
        open(*server, client);
        ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good) << c.name;
        ASSERT_EQ(server->deliver(A, client.read()[0]), OpcUa_Good) << c.name;
        OpcUa_SecureChannel* channel = channelOne(*server);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(OpcUa_SecureListener_LastChunkChannel(server->record()), channel) << c.name;
        if (c.byTimer) {
            OpcUa_Mutex_Lock(channel->Mutex);
            channel->LifetimeTicks = 0;
            channel->GraceTicks = 0;
            OpcUa_Mutex_Unlock(channel->Mutex);
        }
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
        if (c.byTimer) {
            server->tick();
            EXPECT_TRUE(server->inner.wasClosed(A)) << c.name;
        } else {
            ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionClosed, A), OpcUa_Good) << c.name;
            server->tick();
        }
        EXPECT_EQ(OpcUa_SecureListener_LastChunkChannel(server->record()), nullptr) << c.name;
        OpcUa_UInt32 count = 1;
        OpcUa_List_GetNumberOfElements(server->record()->ChannelManager->SecureChannels, &count);
        EXPECT_EQ(count, 0u) << c.name;
        /* the same connection handle again (a new connection at the old
         * address), a chunk naming the gone channel */
        const size_t sent = server->inner.sent[A].size();
        EXPECT_EQ(server->deliver(A, client.read()[0]), OpcUa_BadSecureChannelIdInvalid) << c.name;
        EXPECT_EQ(server->inner.sent[A].size(), sent) << c.name;
    }
}

/* A certificate validation that waits: it tells the test that it began, then
 * waits for the test's word before it validates (a trust list read from a
 * slow disk, a callback that takes its time). */
struct HeldValidation {
    static inline OpcUa_PKIProvider_PfnValidateCertificate* real = nullptr;
    static inline std::promise<void>* began = nullptr;
    static inline std::shared_future<void> release;

    static void install(OpcUa_PKIProvider* provider, std::promise<void>& start, std::shared_future<void> go)
    {
        real = provider->ValidateCertificate;
        began = &start;
        release = std::move(go);
        provider->ValidateCertificate = validate;
    }
    static OpcUa_StatusCode validate(OpcUa_PKIProvider* provider, OpcUa_ByteString* certificate, OpcUa_Void* store,
                                     OpcUa_Int32* code)
    {
        began->set_value();
        release.wait();
        return real(provider, certificate, store, code);
    }
};

/* Lets a held validation go on and joins the test's threads however the
 * test ends, so that a failed expectation does not leave them waiting. */
struct HeldValidationEnd {
    std::promise<void>& release;
    std::vector<std::thread> threads;
    bool released = false;
    void letGo()
    {
        if (!released) {
            released = true;
            release.set_value();
        }
    }
    ~HeldValidationEnd()
    {
        letGo();
        for (std::thread& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
};

/* Long enough for any loaded machine; only a failing test waits it out. */
constexpr std::chrono::seconds kGenerous{30};

/* One client's OPN is validated, decrypted and answered outside the
 * listener's mutex: while its certificate check waits, another client's
 * request on its open channel of the same endpoint reaches the endpoint and
 * is answered. The waiting OPN then opens its channel as ever. */
TEST_F(SecureListenerTest, AnotherClientIsServedWhileAnOpnsCertificateIsChecked)
{
    auto server = makeServer();
    Client served(*server, B, kNone, OpcUa_SecureChannel_Mode_None);
    open(*server, served);
    Identity leaf = identityOf(fixtures().leaf);
    Client opening(*server, A, kSha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, &leaf, &serverIdentity());
    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, A), OpcUa_Good);
    const Bytes opn = opening.opn();
    const Bytes request = served.read()[0];
    /* the fake's records of both connections exist: each thread only adds
     * to its own from here on */
    server->inner.sent[A];

    std::promise<void> began, reached, release;
    HeldValidation::install(server->record()->PKIProvider, began, release.get_future().share());
    server->onRequest = [&reached] { reached.set_value(); };
    std::atomic<OpcUa_StatusCode> opened{OpcUa_Bad};
    std::atomic<OpcUa_StatusCode> answered{OpcUa_Bad};
    HeldValidationEnd end{release, {}};
    end.threads.emplace_back([&] { opened = server->deliver(A, opn); });
    ASSERT_EQ(began.get_future().wait_for(kGenerous), std::future_status::ready);

    end.threads.emplace_back([&] { answered = server->deliver(B, request); });
    const bool reachedMeanwhile = reached.get_future().wait_for(kGenerous) == std::future_status::ready;
    EXPECT_TRUE(reachedMeanwhile) << "the request waited for another client's certificate check";
    if (!reachedMeanwhile) {
        end.letGo();
    }
    end.threads[1].join();
    EXPECT_EQ(answered.load(), OpcUa_Good);
    if (reachedMeanwhile) {
        /* answered, while the OPN still waits */
        ASSERT_EQ(server->inner.sent[B].size(), 2u);
        OpcUa_UInt32 type = 0;
        EXPECT_EQ(served.acceptMsg({server->inner.sent[B][1]}, &type), OpcUa_Good);
        EXPECT_TRUE(server->inner.sent[A].empty());
        EXPECT_EQ(server->channelEvents.size(), 1u);
    }

    end.letGo();
    end.threads[0].join();
    EXPECT_EQ(opened.load(), OpcUa_Good);
    ASSERT_EQ(server->inner.sent[A].size(), 1u);
    OpcUa_OpenSecureChannelResponse response;
    ASSERT_EQ(opening.acceptOpn(server->inner.sent[A][0], &response), OpcUa_Good);
    EXPECT_EQ(response.SecurityToken.ChannelId, 2u);
    OpcUa_OpenSecureChannelResponse_Clear(&response);
    ASSERT_EQ(server->channelEvents.size(), 2u);
    EXPECT_EQ(server->channelEvents[1].channelId, 2u);
    EXPECT_EQ(server->channelEvents[1].event, eOpcUa_SecureChannel_Event_Opened);
    EXPECT_EQ(server->channelEvents[1].status, OpcUa_Good);
    EXPECT_TRUE(server->inner.closed.empty());
}

/* The listener closed while an OPN's certificate is checked detaches the
 * connection of the OPN's channel: the OPN, once checked, does not open the
 * channel on that connection again nor answer on it. */
TEST_F(SecureListenerTest, AnOpnCheckedWhileTheListenerClosesOpensNothing)
{
    auto server = makeServer();
    Identity leaf = identityOf(fixtures().leaf);
    Client opening(*server, A, kSha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, &leaf, &serverIdentity());
    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, A), OpcUa_Good);
    const Bytes opn = opening.opn();
    server->inner.sent[A];

    std::promise<void> began, closed, release;
    HeldValidation::install(server->record()->PKIProvider, began, release.get_future().share());
    std::atomic<OpcUa_StatusCode> opened{OpcUa_Good};
    HeldValidationEnd end{release, {}};
    end.threads.emplace_back([&] { opened = server->deliver(A, opn); });
    ASSERT_EQ(began.get_future().wait_for(kGenerous), std::future_status::ready);
    end.threads.emplace_back([&] {
        OpcUa_Listener_Close(server->listener);
        closed.set_value();
    });
    ASSERT_EQ(closed.get_future().wait_for(kGenerous), std::future_status::ready)
        << "the close waited for the OPN's certificate check";
    end.letGo();
    end.threads[0].join();

    EXPECT_EQ(opened.load(), OpcUa_BadNotConnected);
    EXPECT_TRUE(server->inner.sent[A].empty());
    OpcUa_StatusCode status = OpcUa_Good;
    ASSERT_TRUE(server->inner.wasClosed(A, &status));
    EXPECT_EQ(status, OpcUa_BadNotConnected);
    EXPECT_TRUE(server->channelEvents.empty());
    OpcUa_SecureChannel* channel = nullptr;
    EXPECT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(server->record()->ChannelManager, A,
                                                                                   &channel),
              OpcUa_BadNotFound);
    if (channel != nullptr) {
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(server->record()->ChannelManager, &channel);
    }
}

/* Takes a lock on another thread while the caller waits, and says whether
 * that thread got it: a lock that the caller's thread holds keeps it out
 * (the stack's mutexes are recursive, so the caller's own thread would get
 * it in any case). A thread kept out gets the lock once the caller lets it
 * go; the threads are joined at the end. */
class LockProbe {
public:
    LockProbe() = default;
    LockProbe(const LockProbe&) = delete;
    LockProbe& operator=(const LockProbe&) = delete;
    ~LockProbe()
    {
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    bool takenElsewhere(std::function<void()> takeAndLeave)
    {
        auto taken = std::make_shared<std::promise<void>>();
        std::future<void> done = taken->get_future();
        m_threads.emplace_back([takeAndLeave, taken] {
            takeAndLeave();
            taken->set_value();
        });
        return done.wait_for(kGenerous) == std::future_status::ready;
    }

private:
    std::vector<std::thread> m_threads;
};

/* Each secure channel event reaches the application with neither of the
 * endpoint-wide locks held, the listener's mutex and the channel list's
 * mutex: while the callback runs, another thread takes each of them. So a
 * callback that takes its time stalls no other channel of the endpoint, and
 * one that calls into the listener from another thread does not deadlock.
 * Every place that tells an event: an OPN's refused certificate, its Opened
 * and Renewed, a CLO's Closed (told under the listener's mutex before), and
 * the Closed of a channel the timer removes, without its connection and with
 * it (closed after the report). Each event's order on its channel holds. */
TEST_F(SecureListenerTest, ChannelEventsAreToldWithoutTheEndpointsLocks)
{
    auto server = makeServer();
    struct Told {
        OpcUa_UInt32 channelId;
        eOpcUa_SecureChannel_Event event;
        OpcUa_StatusCode status;
        bool listenerMutexFree;
        bool listMutexFree;
    };
    std::vector<Told> told;
    LockProbe probe;
    OpcUa_SecureListener* record = server->record();
    server->onChannelEvent = [&](const ChannelEvent& e) {
        const bool listenerFree = probe.takenElsewhere([record] {
            OpcUa_Mutex_Lock(record->Mutex);
            OpcUa_Mutex_Unlock(record->Mutex);
        });
        const bool listFree = probe.takenElsewhere([record] {
            OpcUa_List_Enter(record->ChannelManager->SecureChannels);
            OpcUa_List_Leave(record->ChannelManager->SecureChannels);
        });
        told.push_back({e.channelId, e.event, e.status, listenerFree, listFree});
    };

    int connectionC = 0;
    int connectionD = 0;
    OpcUa_Handle const C = &connectionC;
    OpcUa_Handle const D = &connectionD;
    Identity leaf = identityOf(fixtures().leaf);
    Identity untrusted = identityOf(fixtures().leafOfOtherCa);
    Client secured(*server, A, kSha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, &leaf, &serverIdentity());
    Client refused(*server, B, kSha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, &untrusted, &serverIdentity());
    Client leaving(*server, C, kNone, OpcUa_SecureChannel_Mode_None);
    Client expiring(*server, D, kNone, OpcUa_SecureChannel_Mode_None);

    open(*server, secured);
    ASSERT_EQ(server->deliver(A, secured.opn(OpcUa_SecurityTokenRequestType_Renew)), OpcUa_Good);
    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, B), OpcUa_Good);
    EXPECT_EQ(server->deliver(B, refused.opn()), OpcUa_BadSecurityChecksFailed);
    EXPECT_EQ(server->deliver(A, secured.clo()[0]), OpcUa_BadDisconnect);
    open(*server, leaving);
    open(*server, expiring);
    /* C's connection goes: its channel is removed without one; D's lifetime
     * is over: its channel is removed and its connection closed after. */
    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionClosed, C), OpcUa_Good);
    OpcUa_SecureChannel* channel = nullptr;
    ASSERT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(record->ChannelManager, D, &channel),
              OpcUa_Good);
    const OpcUa_UInt32 expiringId = channel->SecureChannelId;
    OpcUa_Mutex_Lock(channel->Mutex);
    channel->LifetimeTicks = 0;
    channel->GraceTicks = 0;
    OpcUa_Mutex_Unlock(channel->Mutex);
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(record->ChannelManager, &channel);
    server->tick();
    OpcUa_StatusCode closed = OpcUa_Good;
    EXPECT_TRUE(server->inner.wasClosed(D, &closed));
    EXPECT_EQ(closed, OpcUa_BadSecureChannelClosed);

    const struct {
        const char* name;
        OpcUa_UInt32 channelId;
        eOpcUa_SecureChannel_Event event;
        OpcUa_StatusCode status;
    } expected[] = {
        {"Opened", 1, eOpcUa_SecureChannel_Event_Opened, OpcUa_Good},
        {"Renewed", 1, eOpcUa_SecureChannel_Event_Renewed, OpcUa_Good},
        {"refused certificate", 0, eOpcUa_SecureChannel_Event_Opened, OpcUa_BadCertificateUntrusted},
        {"CLO", 1, eOpcUa_SecureChannel_Event_Closed, OpcUa_Good},
        {"Opened of C", 2, eOpcUa_SecureChannel_Event_Opened, OpcUa_Good},
        {"Opened of D", expiringId, eOpcUa_SecureChannel_Event_Opened, OpcUa_Good},
        {"removed without its connection", 2, eOpcUa_SecureChannel_Event_Closed, OpcUa_BadSecureChannelClosed},
        {"removed with its connection", expiringId, eOpcUa_SecureChannel_Event_Closed,
         OpcUa_BadSecureChannelClosed},
    };
    ASSERT_EQ(told.size(), sizeof(expected) / sizeof(expected[0]));
    for (size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(told[i].channelId, expected[i].channelId);
        EXPECT_EQ(told[i].event, expected[i].event);
        EXPECT_EQ(told[i].status, expected[i].status);
        EXPECT_TRUE(told[i].listenerMutexFree) << "told under the listener's mutex";
        EXPECT_TRUE(told[i].listMutexFree) << "told under the channel list's mutex";
    }
}

/* Counts the blocks that crypto providers made through the platform layer
 * (the listener's) decrypt with a private key. */
struct PrivateDecrypts {
    static inline std::atomic<OpcUa_UInt32> blocks{0};
    static inline OpcUa_UInt32 blockSize = 256; /* the test server's 2048-bit key */
    static inline OpcUa_Crypto_PfnAsymmetricCipher* real = nullptr;
    static inline OpcUa_Port_CallTable* saved = nullptr;
    static inline OpcUa_Port_CallTable counting;

    static OpcUa_StatusCode decrypt(OpcUa_CryptoProvider* provider, OpcUa_Byte* input, OpcUa_UInt32 length,
                                    OpcUa_Key* key, OpcUa_Byte* output, OpcUa_UInt32* outputLength)
    {
        if (output != nullptr) {
            blocks += length / blockSize;
        }
        return real(provider, input, length, key, output, outputLength);
    }
    static OpcUa_StatusCode create(OpcUa_StringA uri, OpcUa_CryptoProvider* provider)
    {
        const OpcUa_StatusCode status = saved->CreateCryptoProvider(uri, provider);
        if (status == OpcUa_Good && provider->AsymmetricDecrypt != nullptr) {
            real = provider->AsymmetricDecrypt;
            provider->AsymmetricDecrypt = decrypt;
        }
        return status;
    }
};

class CountedDecrypts {
public:
    CountedDecrypts()
    {
        PrivateDecrypts::saved = OpcUa_ProxyStub_g_PlatformLayerCalltable;
        PrivateDecrypts::counting = *PrivateDecrypts::saved;
        PrivateDecrypts::counting.CreateCryptoProvider = PrivateDecrypts::create;
        PrivateDecrypts::blocks = 0;
        OpcUa_ProxyStub_g_PlatformLayerCalltable = &PrivateDecrypts::counting;
    }
    ~CountedDecrypts() { OpcUa_ProxyStub_g_PlatformLayerCalltable = PrivateDecrypts::saved; }
    CountedDecrypts(const CountedDecrypts&) = delete;
    CountedDecrypts& operator=(const CountedDecrypts&) = delete;
};

/* The cipher blocks of an OPN chunk's ciphertext: what follows the
 * asymmetric security header. */
size_t cipherBlocksOf(const Bytes& chunk, size_t blockSize)
{
    size_t at = 12; /* message header and secure channel id */
    for (int field = 0; field < 3; ++field) {
        OpcUa_Int32 length = 0;
        std::memcpy(&length, chunk.data() + at, sizeof(length));
        at += 4 + (length > 0 ? static_cast<size_t>(length) : 0);
    }
    return (chunk.size() - at) / blockSize;
}

/* An OPN is small: one whose ciphertext has more cipher blocks than the
 * largest legitimate request needs is refused with BadRequestTooLarge
 * before any block is decrypted, where each block would cost the server a
 * private-key operation. One of exactly the bound is still decrypted whole
 * (and then refused for its nonce, which makes it that long). */
TEST_F(SecureListenerTest, AnOpnOfMoreCipherBlocksThanAnyRequestNeedsIsRefusedUndecrypted)
{
    constexpr size_t kBound = OPCUA_SECURELISTENER_MAX_OPN_CIPHER_BLOCKS;
    auto server = makeServer();
    Identity leaf = identityOf(fixtures().leaf);
    Client client(*server, A, kSha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, &leaf, &serverIdentity());
    const size_t blockSize = PrivateDecrypts::blockSize;
    auto blocksWithNonce = [&](int nonce) {
        return cipherBlocksOf(client.opn(OpcUa_SecurityTokenRequestType_Issue, nonce), blockSize);
    };
    /* the longest nonce that keeps the chunk within the bound: one byte more
     * takes it one block beyond */
    int low = 0;
    int high = 8000;
    ASSERT_LE(blocksWithNonce(low), kBound);
    ASSERT_GT(blocksWithNonce(high), kBound);
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (blocksWithNonce(middle) <= kBound ? low : high) = middle;
    }
    client.channel->LastSentSequenceNumber = 0;
    const Bytes atBound = client.opn(OpcUa_SecurityTokenRequestType_Issue, low);
    client.channel->LastSentSequenceNumber = 0;
    const Bytes beyond = client.opn(OpcUa_SecurityTokenRequestType_Issue, high);
    ASSERT_EQ(cipherBlocksOf(atBound, blockSize), kBound);
    ASSERT_EQ(cipherBlocksOf(beyond, blockSize), kBound + 1);

    LogCapture log;
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
    CountedDecrypts counted;
    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, A), OpcUa_Good);
    EXPECT_EQ(server->deliver(A, atBound), OpcUa_BadNonceInvalid);
    EXPECT_EQ(PrivateDecrypts::blocks.load(), kBound);

    PrivateDecrypts::blocks = 0;
    ASSERT_EQ(server->event(OpcUa_ListenerEvent_ConnectionOpened, B), OpcUa_Good);
    EXPECT_EQ(server->deliver(B, beyond), OpcUa_BadRequestTooLarge);
    EXPECT_EQ(PrivateDecrypts::blocks.load(), 0u);
    OpcUa_StatusCode closed = OpcUa_Good;
    ASSERT_TRUE(server->inner.wasClosed(B, &closed));
    EXPECT_EQ(closed, OpcUa_BadRequestTooLarge);
    EXPECT_TRUE(server->inner.sent[B].empty());
    EXPECT_TRUE(server->channelEvents.empty());
    size_t named = 0;
    for (const CapturedRecord& record : log.records()) {
        named += record.message.find(std::to_string(kBound + 1) + " cipher blocks") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(named, 1u);
}

} // namespace

}  // namespace securelistener_test
