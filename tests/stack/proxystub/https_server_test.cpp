/* The stack-level test server on an "https:" endpoint over loopback: real
 * TLS clients post OPC UA requests; the discovery services answer from the
 * endpoint's offer, everything else with the default ServiceFault. */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "endpoint_test_support.h"
#include "examples/stack_server_services.h"
#include "opcua_p_pkifactory.h"
#include "stack/transport/https_tls_support.h"

namespace https_server_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Event;
using EndpointTest::Message;
using HttpsTest::Identity;
using PkiTest::fixtures;

/* The events arrive on the socket threads. */
struct Events {
    // Taken by Record while it appends and by snapshot() while it copies, so the test never reads
    // the list as a socket thread grows it.
    std::mutex mutex;
    std::vector<Event> list;
    // The endpoint takes a plain function as its callback, hence static. The callback data is
    // already used for the offer that the services need, so the list is reached through s_self
    // instead.
    static OpcUa_StatusCode Record(OpcUa_Endpoint* e, OpcUa_Void* data, eOpcUa_Endpoint_Event event,
                                   OpcUa_StatusCode status, OpcUa_UInt32 id, OpcUa_ByteString* certificate,
                                   OpcUa_String* policy, OpcUa_UInt16 mode)
    {
        (void)data; /* the offer; the events go to the test's record */
        std::lock_guard<std::mutex> lock(s_self->mutex);
        return EndpointTest::RecordEvent(e, &s_self->list, event, status, id, certificate, policy, mode);
    }
    // Record dereferences this without a null check, so it has to be set before the endpoint opens
    // and stay set until the endpoint is closed.
    static inline Events* s_self = nullptr;
};

/* What a service learns of the request's channel on "https:". */
struct ChannelFacts {
    // The starting values differ from what the test expects (Good, 4, 0), so a service that never
    // ran, or a query that wrote nothing, fails the checks.
    OpcUa_StatusCode policyStatus = OpcUa_Bad;
    std::string policy;
    OpcUa_UInt16 modes = 0;
    std::string peer;
    OpcUa_UInt32 channelId = 99;
};
// Filled in while the request is served and read by the test only once the response has arrived;
// that order stands in for a lock.
ChannelFacts g_facts;

// Notes what the endpoint tells about the request's channel, then hands over to the ordinary
// FindServers, so the client still gets a normal answer. It is registered through a cast, so the
// compiler does not check that this parameter list fits what the endpoint calls.
OpcUa_StatusCode FindServersNotingTheChannel(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                             const OpcUa_RequestHeader* request, const OpcUa_String* url,
                                             OpcUa_Int32 noOfLocales, const OpcUa_String* locales,
                                             OpcUa_Int32 noOfUris, const OpcUa_String* uris,
                                             OpcUa_ResponseHeader* header, OpcUa_Int32* count,
                                             OpcUa_ApplicationDescription** servers)
{
    OpcUa_Endpoint_SecurityPolicyConfiguration policy;
    // Zeroed so that a failed query leaves modes 0 instead of stack garbage.
    std::memset(&policy, 0, sizeof(policy));
    g_facts.policyStatus = OpcUa_Endpoint_GetMessageSecureChannelSecurityPolicy(endpoint, context, &policy);
    const char* uri = OpcUa_String_GetRawString(&policy.sSecurityPolicyUri);
    g_facts.policy = uri != nullptr ? std::string(uri, OpcUa_String_StrSize(&policy.sSecurityPolicyUri)) : "";
    g_facts.modes = policy.uMessageSecurityModes;
    OpcUa_String peer;
    OpcUa_String_Initialize(&peer);
    if (OpcUa_Endpoint_GetPeerInfo(endpoint, context, &peer) == OpcUa_Good) {
        g_facts.peer = OpcUa_String_GetRawString(&peer);
    }
    OpcUa_String_Clear(&peer);
    // The status is not kept: if the call writes nothing, the id stays 99 and the test's
    // comparison with 0 fails.
    OpcUa_Endpoint_GetMessageSecureChannelId(endpoint, context, &g_facts.channelId);
    return StackServer::FindServers(endpoint, context, request, url, noOfLocales, locales, noOfUris, uris, header,
                                    count, servers);
}

class HttpsServer : public StackTest::Fixture
{
protected:
    Identity server{{&fixtures().leaf}};
    Identity client{{&fixtures().leaf}};
    PkiTest::Store pki{OpcUa_P_PKI_Flag_LoadIssuerList};
    StackServer::Server offer;
    Events events;
    OpcUa_Endpoint* endpoint = nullptr;
    unsigned port = 0;

    void SetUp() override
    {
        // Must come before OpenEndpoint, as events may arrive from then on.
        Events::s_self = &events;
        // The store is given only the CA, not the leaf that both sides present; the client's
        // certificate is still expected to validate as Good.
        pki.addTrusted("ca.der", fixtures().ca);
        offer.certificate.assign(server.certificateBytes.begin(), server.certificateBytes.end());
        OpcUa_StatusCode status = OpcUa_BadInternalError;
        port = FreePorts::StartOnFreePort([&](unsigned on) {
            const std::string url = "https://127.0.0.1:" + std::to_string(on);
            offer.endpoints = {{url, {{StackServer::kPolicyBasic256Sha256, 3}}, StackServer::kTransportHttps}};
            // No security policies are passed (0, nullptr); the offer, passed as callback data,
            // describes the endpoint to the discovery services.
            status = StackServer::OpenEndpoint(&endpoint, url, Events::Record, &offer, &server.certificate,
                                               &server.key, &pki.config, 0, nullptr);
            return OpcUa_IsGood(status);
        });
        ASSERT_EQ(status, OpcUa_Good);
        // An "https:" endpoint has no UA TCP listener, so the port cannot be read from a
        // listener's socket and is the one found above.
        EXPECT_EQ(endpoint->TransportListener, nullptr);
    }
    void TearDown() override
    {
        // Null when SetUp failed early or when a test has already closed and deleted the endpoint
        // itself.
        if (endpoint != nullptr) {
            EXPECT_EQ(OpcUa_Endpoint_Close(endpoint), OpcUa_Good);
            OpcUa_Endpoint_Delete(&endpoint);
        }
        // Only after the close, which itself raises a SecureChannelClosed event through Record.
        Events::s_self = nullptr;
    }

    /* Posts the message; answers the decoded body of the 200 response. */
    Bytes post(HttpsTest::TlsClient& tls, const Bytes& body)
    {
        // Keep-alive lets one TLS connection carry several posts. The policy named here is the one
        // the service later sees as its channel's policy.
        std::string head = "POST /ua HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                           "OPCUA-SecurityPolicy: http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256\r\n"
                           "Connection: keep-alive\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
        EXPECT_TRUE(tls.send(head + std::string(body.begin(), body.end())));
        const std::string response = tls.readResponse();
        // A ServiceFault also travels in a 200 response, so this holds for refused services too.
        EXPECT_EQ(response.compare(0, 15, "HTTP/1.1 200 OK"), 0) << response.substr(0, 80);
        const size_t at = response.find("\r\n\r\n");
        // Skips the four bytes of the blank line that ends the headers; without one the body is
        // empty.
        return at == std::string::npos ? Bytes() : Bytes(response.begin() + at + 4, response.end());
    }

    std::vector<Event> snapshot()
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        return events.list;
    }
};

std::string Text(const OpcUa_String& s)
{
    const char* p = OpcUa_String_GetRawString(&s);
    // Building a std::string from a null pointer is undefined, so a null string becomes an empty
    // one.
    return p != nullptr ? std::string(p, OpcUa_String_StrSize(&s)) : std::string();
}

TEST_F(HttpsServer, AnswersGetEndpointsFindServersAndFaultsTheRest)
{
    HttpsTest::TlsClient tls((uint16_t)port, &client);
    ASSERT_TRUE(tls.connected());

    OpcUa_GetEndpointsRequest request;
    OpcUa_GetEndpointsRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = 77;
    Message endpoints(post(tls, EndpointTest::EncodeMessage(&request, &OpcUa_GetEndpointsRequest_EncodeableType)));
    // Asserted before the body is read as a GetEndpointsResponse, so a fault ends the test here.
    ASSERT_EQ(endpoints.typeId(), 429u);
    OpcUa_GetEndpointsResponse* got = endpoints.as<OpcUa_GetEndpointsResponse>();
    EXPECT_EQ(got->ResponseHeader.RequestHandle, 77u);
    EXPECT_EQ(got->ResponseHeader.ServiceResult, OpcUa_Good);
    ASSERT_EQ(got->NoOfEndpoints, 1);
    const OpcUa_EndpointDescription& d = got->Endpoints[0];
    EXPECT_EQ(Text(d.EndpointUrl), offer.endpoints[0].url);
    EXPECT_EQ(Text(d.SecurityPolicyUri), StackServer::kPolicyBasic256Sha256);
    EXPECT_EQ(d.SecurityMode, OpcUa_MessageSecurityMode_SignAndEncrypt);
    EXPECT_EQ(Text(d.TransportProfileUri), StackServer::kTransportHttps);
    // The length is asserted first because it bounds the memcmp that follows.
    ASSERT_EQ(d.ServerCertificate.Length, (OpcUa_Int32)server.certificateBytes.size());
    EXPECT_EQ(std::memcmp(d.ServerCertificate.Data, server.certificateBytes.data(), server.certificateBytes.size()),
              0);
    ASSERT_EQ(d.NoOfUserIdentityTokens, 1);
    EXPECT_EQ(d.UserIdentityTokens[0].TokenType, OpcUa_UserTokenType_Anonymous);
    EXPECT_EQ(Text(d.Server.ApplicationUri), StackServer::kApplicationUri);
    EXPECT_EQ(d.Server.ApplicationType, OpcUa_ApplicationType_Server);

    // Swaps the service on the running endpoint, so the FindServers request below, on the same
    // connection, already reaches the noting version.
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(
                  endpoint, 420, nullptr, (OpcUa_PfnInvokeService*)(OpcUa_Void*)FindServersNotingTheChannel),
              OpcUa_Good);
    OpcUa_FindServersRequest find;
    OpcUa_FindServersRequest_Initialize(&find);
    find.RequestHeader.RequestHandle = 78;
    Message servers(post(tls, EndpointTest::EncodeMessage(&find, &OpcUa_FindServersRequest_EncodeableType)));
    ASSERT_EQ(servers.typeId(), 423u);
    ASSERT_EQ(servers.as<OpcUa_FindServersResponse>()->NoOfServers, 1);
    EXPECT_EQ(g_facts.policyStatus, OpcUa_Good);
    EXPECT_EQ(g_facts.policy, StackServer::kPolicyBasic256Sha256);
    // This is the mask form of the modes, in which 4 is SignAndEncrypt.
    EXPECT_EQ(g_facts.modes, 4);
    // Compares just the 18 characters up to the colon, since the client's own port differs from
    // run to run.
    EXPECT_EQ(g_facts.peer.compare(0, 18, "https://127.0.0.1:"), 0) << g_facts.peer;
    EXPECT_EQ(g_facts.channelId, 0u);
    EXPECT_EQ(Text(servers.as<OpcUa_FindServersResponse>()->Servers[0].ApplicationUri), StackServer::kApplicationUri);

    OpcUa_CreateSessionRequest session;
    OpcUa_CreateSessionRequest_Initialize(&session);
    session.RequestHeader.RequestHandle = 79;
    // No CreateSession service is registered; the fault must still carry handle 79, by which a
    // client matches it to its request.
    Message fault(post(tls, EndpointTest::EncodeMessage(&session, &OpcUa_CreateSessionRequest_EncodeableType)));
    ASSERT_EQ(fault.typeId(), 395u);
    EXPECT_EQ(fault.as<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult, OpcUa_BadNotImplemented);
    EXPECT_EQ(fault.as<OpcUa_ServiceFault>()->ResponseHeader.RequestHandle, 79u);

    /* the client's certificate was reported as an opened channel with id 0
     * and its validation status */
    const std::vector<Event> seen = snapshot();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].event, eOpcUa_Endpoint_Event_SecureChannelOpened);
    EXPECT_EQ(seen[0].channelId, 0u);
    EXPECT_EQ(seen[0].status, OpcUa_Good);
    EXPECT_NE(seen[0].certificate, nullptr);
}

TEST_F(HttpsServer, ClosingReportsTheChannelClosed)
{
    // No client has connected, so the one event expected below comes from the close itself.
    ASSERT_EQ(OpcUa_Endpoint_Close(endpoint), OpcUa_Good);
    OpcUa_Endpoint_Delete(&endpoint);
    const std::vector<Event> seen = snapshot();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, eOpcUa_Endpoint_Event_SecureChannelClosed);
    EXPECT_EQ(seen[0].channelId, 0u);
    EXPECT_EQ(seen[0].certificate, nullptr);
}

}  // namespace

}  // namespace https_server_test
