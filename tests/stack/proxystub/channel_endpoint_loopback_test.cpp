/* Our client channel against our own endpoint in the same process over
 * loopback (127.0.0.1, a port of the kernel's choice): connect under None and
 * under Basic128Rsa15, Basic256 and Basic256Sha256 with Sign and
 * SignAndEncrypt, call GetEndpoints and FindServers through the typed client
 * calls, disconnect; and a client that was given the wrong server
 * certificate is refused at connect.
 *
 * The server answers the discovery services with examples/stack_server_services.h.
 * Certificates (RSA 2048) for both sides are made once with the openssl
 * command in a temporary directory that is removed at the end. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "examples/stack_server_services.h"
#include "opcua_clientapi.h"
#include "opcua_endpoint.h"
#include "opcua_p_pkifactory.h"
#include "opcua_p_socketmanager.h"
#include "opcua_tcplistener.h"
#include "stack/core/stack_test_support.h"

namespace channel_endpoint_loopback_test {

namespace {

using Bytes = std::vector<OpcUa_Byte>;

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

OpcUa_ByteString Over(Bytes& bytes)
{
    return OpcUa_ByteString{static_cast<OpcUa_Int32>(bytes.size()), bytes.data()};
}

/* The certificates of both sides, made once for all cases. */
struct Certificates {
    std::string dir;
    Bytes serverCertificate, serverKey, clientCertificate, clientKey;
    bool ok = false;
};

Certificates& certificates()
{
    static Certificates c;
    return c;
}

class ChannelEndpointLoopback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Certificates& c = certificates();
        if (c.ok) {
            return;
        }
        char pattern[] = "/tmp/ostrik-channel-loopback-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        c.dir = pattern;
        const std::string serverDir = c.dir + "/server", clientDir = c.dir + "/client";
        mkdir(serverDir.c_str(), 0700);
        mkdir(clientDir.c_str(), 0700);
        if (!StackServer::MakeOwnCertificate(serverDir) || !StackServer::MakeOwnCertificate(clientDir)) {
            return;
        }
        c.serverCertificate = ReadFile(serverDir + "/own.der");
        c.serverKey = ReadFile(serverDir + "/own_key.der");
        c.clientCertificate = ReadFile(clientDir + "/own.der");
        c.clientKey = ReadFile(clientDir + "/own_key.der");
        c.ok = !c.serverCertificate.empty() && !c.serverKey.empty() && !c.clientCertificate.empty() &&
               !c.clientKey.empty();
    }
    static void TearDownTestSuite()
    {
        Certificates& c = certificates();
        if (!c.dir.empty()) {
            std::system(("rm -rf " + StackServer::Quoted(c.dir)).c_str());
        }
        c = Certificates();
    }

    void SetUp() override
    {
        Certificates& c = certificates();
        ASSERT_TRUE(c.ok) << "cannot make the certificates (openssl)";
        m_serverCertificate = Over(c.serverCertificate);
        std::memset(&m_key, 0, sizeof(m_key));
        m_key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        m_key.Key = Over(c.serverKey);
        m_serverPki = StackServer::AcceptAllPki();

        const char* uris[4] = {StackServer::kPolicyNone, StackServer::kPolicyBasic128Rsa15,
                               StackServer::kPolicyBasic256, StackServer::kPolicyBasic256Sha256};
        for (int i = 0; i < 4; ++i) {
            OpcUa_String_Initialize(&m_policies[i].sSecurityPolicyUri);
            OpcUa_String_AttachReadOnly(&m_policies[i].sSecurityPolicyUri, uris[i]);
            /* bits: 1 None, 2 Sign, 4 SignAndEncrypt */
            m_policies[i].uMessageSecurityModes = i == 0 ? 1 : (2 | 4);
            m_policies[i].pbsClientCertificate = OpcUa_Null;
        }
        ASSERT_EQ(OpcUa_Endpoint_Create(&m_endpoint, 1, OpcUa_Null), OpcUa_Good);
        ASSERT_EQ(StackServer::InstallDiscovery(m_endpoint), OpcUa_Good);
        ASSERT_EQ(OpcUa_Endpoint_Open(m_endpoint, "opc.tcp://127.0.0.1:0", OpcUa_False, OnEndpointEvent, &m_server,
                                      &m_serverCertificate, &m_key, &m_serverPki, 4, m_policies),
                  OpcUa_Good);
        auto* tcp = static_cast<OpcUa_TcpListener*>(m_endpoint->TransportListener->Handle);
        const unsigned port = static_cast<OpcUa_InternalSocket*>(tcp->Socket)->usPort;
        ASSERT_NE(port, 0u);
        m_url = "opc.tcp://127.0.0.1:" + std::to_string(port);
        /* read by the discovery services only when a call arrives */
        m_server.endpoints.push_back({m_url, StackServer::AllOffers(), StackServer::kTransportUaTcp});
        m_server.certificate = c.serverCertificate;
    }
    void TearDown() override
    {
        if (m_channel != nullptr) {
            OpcUa_Channel_Delete(&m_channel);
        }
        if (m_endpoint != nullptr) {
            EXPECT_EQ(OpcUa_Endpoint_Close(m_endpoint), OpcUa_Good);
            OpcUa_Endpoint_Delete(&m_endpoint);
        }
    }

    static OpcUa_StatusCode OnEndpointEvent(OpcUa_Endpoint*, OpcUa_Void*, eOpcUa_Endpoint_Event, OpcUa_StatusCode,
                                            OpcUa_UInt32, OpcUa_ByteString*, OpcUa_String*, OpcUa_UInt16)
    {
        return OpcUa_Good;
    }
    static OpcUa_StatusCode OnChannelEvent(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode)
    {
        return OpcUa_Good;
    }

    /* A new channel connected with POLICY and MODE (1 None, 2 Sign,
     * 3 SignAndEncrypt), the client configured with SERVERCERTIFICATE (none
     * when null). */
    OpcUa_StatusCode Connect(const char* policy, OpcUa_UInt32 mode, Bytes* serverCertificate)
    {
        if (m_channel != nullptr) {
            OpcUa_Channel_Delete(&m_channel);
        }
        EXPECT_EQ(OpcUa_Channel_Create(&m_channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
        Certificates& c = certificates();
        OpcUa_ByteString clientCertificate = Over(c.clientCertificate);
        OpcUa_ByteString clientKey = Over(c.clientKey);
        OpcUa_ByteString configured =
            serverCertificate != nullptr ? Over(*serverCertificate) : OpcUa_ByteString{-1, nullptr};
        OpcUa_P_PKI_StoreConfig pki;
        std::memset(&pki, 0, sizeof(pki));
        pki.PkiType = OpcUa_P_PKI_Type_None;
        OpcUa_String policyUri;
        OpcUa_String_Initialize(&policyUri);
        OpcUa_String_AttachReadOnly(&policyUri, policy);
        return OpcUa_Channel_Connect(m_channel, m_url.c_str(), OnChannelEvent, nullptr, &clientCertificate,
                                     &clientKey, &configured, &pki, &policyUri, 600000, mode, 10000);
    }

    /* GetEndpoints: (policy URI, mode) of each endpoint offered; also checks
     * the URL and certificate every one of them carries. */
    std::set<std::pair<std::string, OpcUa_Int32>> GetEndpoints()
    {
        OpcUa_RequestHeader header;
        OpcUa_RequestHeader_Initialize(&header);
        header.TimeoutHint = 10000;
        header.RequestHandle = 17;
        header.Timestamp = OpcUa_DateTime_UtcNow();
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachReadOnly(&url, m_url.c_str());
        OpcUa_GetEndpointsResponse response;
        OpcUa_GetEndpointsResponse_Initialize(&response);
        EXPECT_EQ(OpcUa_ClientApi_GetEndpoints(m_channel, &header, &url, 0, nullptr, 0, nullptr,
                                               &response.ResponseHeader, &response.NoOfEndpoints,
                                               &response.Endpoints),
                  OpcUa_Good);
        EXPECT_EQ(response.ResponseHeader.ServiceResult, OpcUa_Good);
        EXPECT_EQ(response.ResponseHeader.RequestHandle, 17u);
        std::set<std::pair<std::string, OpcUa_Int32>> offers;
        const Bytes& certificate = certificates().serverCertificate;
        for (OpcUa_Int32 i = 0; i < response.NoOfEndpoints; ++i) {
            const OpcUa_EndpointDescription& e = response.Endpoints[i];
            const char* endpointUrl = OpcUa_String_GetRawString(&e.EndpointUrl);
            EXPECT_EQ(std::string(endpointUrl != nullptr ? endpointUrl : ""), m_url);
            EXPECT_EQ(Bytes(e.ServerCertificate.Data,
                            e.ServerCertificate.Data + (e.ServerCertificate.Length > 0 ? e.ServerCertificate.Length : 0)),
                      certificate);
            const char* policy = OpcUa_String_GetRawString(&e.SecurityPolicyUri);
            offers.insert({policy != nullptr ? policy : "", static_cast<OpcUa_Int32>(e.SecurityMode)});
        }
        EXPECT_EQ(offers.size(), static_cast<size_t>(response.NoOfEndpoints)) << "an endpoint offered twice";
        OpcUa_GetEndpointsResponse_Clear(&response);
        return offers;
    }

    /* FindServers: (application URI, first discovery URL) of each server. */
    /* GetEndpoints with handle 17 against a server whose endpoint list is
     * repeated `copies` times over (each entry carries the certificate
     * seven times): an answer of several 8 KiB chunks. Asks within 5 s. */
    struct LargeAnswer {
        OpcUa_StatusCode status;
        OpcUa_StatusCode serviceResult;
        OpcUa_UInt32 requestHandle;
        OpcUa_Int32 endpoints;
    };
    LargeAnswer GetManyEndpoints(int copies)
    {
        OpcUa_ProxyStub_g_Configuration.iTcpConnection_DefaultChunkSize = 8192;
        const StackServer::Server::Listening first = m_server.endpoints[0];
        for (int i = 0; i < copies; ++i) {
            m_server.endpoints.push_back(first);
        }
        LargeAnswer answer{Connect(StackServer::kPolicyNone, 1, nullptr), 0, 0, -1};
        if (OpcUa_IsBad(answer.status)) {
            return answer;
        }
        OpcUa_RequestHeader header;
        OpcUa_RequestHeader_Initialize(&header);
        header.TimeoutHint = 10000;
        header.RequestHandle = 17;
        header.Timestamp = OpcUa_DateTime_UtcNow();
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachReadOnly(&url, m_url.c_str());
        OpcUa_GetEndpointsResponse response;
        OpcUa_GetEndpointsResponse_Initialize(&response);
        const auto started = std::chrono::steady_clock::now();
        answer.status = OpcUa_ClientApi_GetEndpoints(m_channel, &header, &url, 0, nullptr, 0, nullptr,
                                                     &response.ResponseHeader, &response.NoOfEndpoints,
                                                     &response.Endpoints);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        answer.serviceResult = response.ResponseHeader.ServiceResult;
        answer.requestHandle = response.ResponseHeader.RequestHandle;
        answer.endpoints = response.NoOfEndpoints;
        OpcUa_GetEndpointsResponse_Clear(&response);
        return answer;
    }

    std::vector<std::pair<std::string, std::string>> FindServers()
    {
        OpcUa_RequestHeader header;
        OpcUa_RequestHeader_Initialize(&header);
        header.TimeoutHint = 10000;
        header.Timestamp = OpcUa_DateTime_UtcNow();
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachReadOnly(&url, m_url.c_str());
        OpcUa_FindServersResponse response;
        OpcUa_FindServersResponse_Initialize(&response);
        EXPECT_EQ(OpcUa_ClientApi_FindServers(m_channel, &header, &url, 0, nullptr, 0, nullptr,
                                              &response.ResponseHeader, &response.NoOfServers, &response.Servers),
                  OpcUa_Good);
        EXPECT_EQ(response.ResponseHeader.ServiceResult, OpcUa_Good);
        std::vector<std::pair<std::string, std::string>> servers;
        for (OpcUa_Int32 i = 0; i < response.NoOfServers; ++i) {
            const OpcUa_ApplicationDescription& s = response.Servers[i];
            const char* uri = OpcUa_String_GetRawString(&s.ApplicationUri);
            const char* discovery =
                s.NoOfDiscoveryUrls > 0 ? OpcUa_String_GetRawString(&s.DiscoveryUrls[0]) : nullptr;
            servers.push_back({uri != nullptr ? uri : "", discovery != nullptr ? discovery : ""});
        }
        OpcUa_FindServersResponse_Clear(&response);
        return servers;
    }

    StackTest::StackUp m_stack;
    StackServer::Server m_server;
    OpcUa_ByteString m_serverCertificate{-1, nullptr};
    OpcUa_Key m_key;
    OpcUa_P_PKI_StoreConfig m_serverPki;
    OpcUa_Endpoint_SecurityPolicyConfiguration m_policies[4];
    OpcUa_Endpoint* m_endpoint = nullptr;
    OpcUa_Channel m_channel = nullptr;
    std::string m_url;
};

TEST_F(ChannelEndpointLoopback, EveryPolicyAndModeConnectsAndAnswersDiscovery)
{
    std::set<std::pair<std::string, OpcUa_Int32>> expected;
    for (const StackServer::Offer& offer : StackServer::AllOffers()) {
        expected.insert({offer.policy, offer.mode});
    }
    ASSERT_EQ(expected.size(), 7u);

    struct Case {
        const char* policy;
        OpcUa_UInt32 mode;
    } const cases[] = {
        {StackServer::kPolicyNone, 1},           {StackServer::kPolicyBasic128Rsa15, 2},
        {StackServer::kPolicyBasic128Rsa15, 3},  {StackServer::kPolicyBasic256, 2},
        {StackServer::kPolicyBasic256, 3},       {StackServer::kPolicyBasic256Sha256, 2},
        {StackServer::kPolicyBasic256Sha256, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " mode " + std::to_string(c.mode));
        ASSERT_EQ(Connect(c.policy, c.mode, c.mode == 1 ? nullptr : &certificates().serverCertificate),
                  OpcUa_Good);
        EXPECT_EQ(GetEndpoints(), expected);
        const auto servers = FindServers();
        ASSERT_EQ(servers.size(), 1u);
        EXPECT_EQ(servers[0].first, StackServer::kApplicationUri);
        EXPECT_EQ(servers[0].second, m_url);
        EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
    }
}

/* The client takes one chunk of 8 KiB at most; a GetEndpoints answer
 * several times that size comes back as a ServiceFault BadResponseTooLarge
 * (not as nothing, leaving the client to its timeout), and the channel
 * serves the next request. */
TEST_F(ChannelEndpointLoopback, AResponseBeyondTheClientsLimitsComesBackAsAFault)
{
    OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxChunkCount = 1;
    const LargeAnswer answer = GetManyEndpoints(4);
    ASSERT_EQ(answer.status, OpcUa_Good);
    EXPECT_EQ(answer.serviceResult, OpcUa_BadResponseTooLarge);
    EXPECT_EQ(answer.requestHandle, 17u);
    EXPECT_EQ(answer.endpoints, 0);
    /* the channel goes on */
    EXPECT_EQ(FindServers().size(), 1u);
    EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
}

/* An answer the encoder cannot write (its endpoint list longer than the
 * serializer's MaxArrayLength) comes back as a ServiceFault with the
 * encoder's status, not as nothing (which left the client to its timeout,
 * and a client to take the missing answer for an empty one); the channel
 * serves the next request. */
TEST_F(ChannelEndpointLoopback, AResponseTheEncoderRefusesComesBackAsAFault)
{
    const OpcUa_Int32 saved = OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength;
    OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength = 2;
    const LargeAnswer answer = GetManyEndpoints(4);
    // The FindServers answer below lists a discovery URL per endpoint: within the usual bound again.
    OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength = saved;
    ASSERT_EQ(answer.status, OpcUa_Good);
    EXPECT_EQ(answer.serviceResult, OpcUa_BadEncodingError);
    EXPECT_EQ(answer.requestHandle, 17u);
    EXPECT_EQ(answer.endpoints, 0);
    EXPECT_EQ(FindServers().size(), 1u);
    EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
}

/* Two chunks allowed, an answer of more: the first chunk has gone out when
 * the limit is reached, so an abort chunk tells the client why the rest
 * does not come. */
TEST_F(ChannelEndpointLoopback, AResponseBeyondTheClientsChunkCountAfterItsFirstChunkIsAborted)
{
    OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxChunkCount = 2;
    const LargeAnswer answer = GetManyEndpoints(8);
    EXPECT_EQ(answer.status, OpcUa_BadResponseTooLarge);
    EXPECT_EQ(answer.endpoints, 0);
    EXPECT_EQ(FindServers().size(), 1u);
    EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
}

/* A request of a response's type, or of a type id nobody knows (9999): each
 * is answered with a ServiceFault BadServiceUnsupported and the channel
 * goes on. */
TEST_F(ChannelEndpointLoopback, UnsupportedRequestTypesGetAFaultAndKeepTheChannel)
{
    ASSERT_EQ(Connect(StackServer::kPolicyNone, 1, nullptr), OpcUa_Good);
    OpcUa_EncodeableType unknown = OpcUa_ReadRequest_EncodeableType;
    unknown.TypeId = 9998;
    unknown.BinaryEncodingTypeId = 9999;
    OpcUa_EncodeableType* types[] = {&OpcUa_ReadResponse_EncodeableType, &unknown};
    for (OpcUa_EncodeableType* type : types) {
        SCOPED_TRACE(type->BinaryEncodingTypeId);
        /* a record of the type sent: a Read response, or a Read request
         * under an unknown id */
        OpcUa_ReadRequest request;
        OpcUa_ReadRequest_Initialize(&request);
        request.RequestHeader.TimeoutHint = 10000;
        request.RequestHeader.Timestamp = OpcUa_DateTime_UtcNow();
        OpcUa_ReadResponse misplaced;
        OpcUa_ReadResponse_Initialize(&misplaced);
        OpcUa_Void* record = type == &unknown ? static_cast<OpcUa_Void*>(&request) : &misplaced;
        OpcUa_Void* response = nullptr;
        OpcUa_EncodeableType* responseType = nullptr;
        EXPECT_EQ(OpcUa_Channel_InvokeService(m_channel, "Test", record, type, &response, &responseType),
                  OpcUa_Good);
        ASSERT_NE(response, nullptr);
        ASSERT_NE(responseType, nullptr);
        ASSERT_EQ(responseType->TypeId, OpcUa_ServiceFault_EncodeableType.TypeId);
        EXPECT_EQ(static_cast<OpcUa_ServiceFault*>(response)->ResponseHeader.ServiceResult,
                  OpcUa_BadServiceUnsupported);
        OpcUa_EncodeableObject_Delete(responseType, &response);
    }
    EXPECT_EQ(FindServers().size(), 1u);
    EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
}

/* The client takes messages of 20000 bytes at most; a larger answer is
 * stopped at the chunk that would pass the limit and aborted. */
TEST_F(ChannelEndpointLoopback, AResponseBeyondTheClientsMessageSizeIsAborted)
{
    OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxMessageLength = 20000;
    const LargeAnswer answer = GetManyEndpoints(8);
    EXPECT_EQ(answer.status, OpcUa_BadResponseTooLarge);
    EXPECT_EQ(FindServers().size(), 1u);
    EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
}

/* FindServers calls of several chunks each, sent on one channel from two
 * threads at once, as a pipelining client sends: the application's thread
 * keeps kInFlight of its own calls going, and the thread of the answers sends
 * the next call from within an answer's callback (where the secure
 * connection's mutex is held). Every answer is checked against its call. */
class TwoSenders {
public:
    static constexpr int kInFlight = 8;

    TwoSenders(OpcUa_Channel channel, std::string url, int perSender)
        : m_channel(channel), m_url(std::move(url)), m_appLeft(perSender), m_callbackLeft(perSender),
          m_total(2 * perSender)
    {
        /* about 40 KiB of locale ids, which the server ignores: five chunks of 8 KiB */
        for (int i = 0; i < 5; ++i) {
            m_texts.push_back(std::string(8000, static_cast<char>('a' + i)));
        }
        m_locales.resize(m_texts.size());
        for (size_t i = 0; i < m_texts.size(); ++i) {
            OpcUa_String_Initialize(&m_locales[i]);
            OpcUa_String_AttachReadOnly(&m_locales[i], m_texts[i].c_str());
        }
    }

    /* Sends the application's share; true when every answer came and was
     * right. A pipeline that stops moving for kStallSeconds is a deadlock:
     * the stack cannot be torn down then, so the program ends. */
    bool run()
    {
        std::thread watchdog([this] { watch(); });
        std::unique_lock<std::mutex> guard(m_lock);
        while (m_appLeft > 0 && m_failures == 0) {
            if (m_appInFlight >= kInFlight) {
                m_changed.wait(guard);
                continue;
            }
            --m_appLeft;
            ++m_appInFlight;
            auto* ticket = take(true);
            guard.unlock();
            send(ticket);
            guard.lock();
        }
        m_changed.wait(guard, [&] { return m_answered + m_failures >= m_sent; });
        m_done = true;
        m_changed.notify_all();
        guard.unlock();
        watchdog.join();
        std::lock_guard<std::mutex> again(m_lock);
        return m_failures == 0 && m_answered == m_total;
    }

    int answered()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_answered;
    }

private:
    static constexpr int kStallSeconds = 20;

    struct Ticket {
        TwoSenders* self;
        OpcUa_UInt32 handle;
        bool fromApp;
    };

    /* Ends the program when no call is answered for kStallSeconds: the
     * senders deadlocked (a sender may hang inside the stack, so the
     * pipeline's own waits cannot see it). */
    void watch()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_done) {
            const int before = m_answered + m_failures;
            if (!m_changed.wait_for(guard, std::chrono::seconds(kStallSeconds),
                                    [&] { return m_done || m_answered + m_failures != before; })) {
                std::fprintf(stderr,
                             "TwoSenders: no answer for %d s after %d of %d (%d sent): the senders deadlocked\n",
                             kStallSeconds, m_answered, m_total, m_sent);
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }

    /* Under m_lock: the next call, counted as sent. */
    Ticket* take(bool fromApp)
    {
        ++m_sent;
        return new Ticket{this, ++m_nextHandle, fromApp};
    }

    void send(Ticket* ticket)
    {
        OpcUa_RequestHeader header;
        OpcUa_RequestHeader_Initialize(&header);
        header.TimeoutHint = 60000;
        header.RequestHandle = ticket->handle;
        header.Timestamp = OpcUa_DateTime_UtcNow();
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachReadOnly(&url, m_url.c_str());
        const OpcUa_StatusCode status =
            OpcUa_ClientApi_BeginFindServers(m_channel, &header, &url, static_cast<OpcUa_Int32>(m_locales.size()),
                                             m_locales.data(), 0, nullptr, &TwoSenders::answer, ticket);
        if (OpcUa_IsBad(status)) {
            ADD_FAILURE() << "BeginFindServers 0x" << std::hex << status;
            finish(ticket, false);
        }
    }

    static OpcUa_StatusCode answer(OpcUa_Channel, OpcUa_Void* response, OpcUa_EncodeableType* type,
                                   OpcUa_Void* data, OpcUa_StatusCode status)
    {
        auto* ticket = static_cast<Ticket*>(data);
        bool ok = OpcUa_IsGood(status) && response != nullptr && type != nullptr &&
                  type->TypeId == OpcUa_FindServersResponse_EncodeableType.TypeId;
        if (ok) {
            const auto* found = static_cast<const OpcUa_FindServersResponse*>(response);
            const char* uri = found->NoOfServers == 1 ? OpcUa_String_GetRawString(&found->Servers[0].ApplicationUri)
                                                      : nullptr;
            ok = found->ResponseHeader.ServiceResult == OpcUa_Good &&
                 found->ResponseHeader.RequestHandle == ticket->handle && uri != nullptr &&
                 std::string(uri) == StackServer::kApplicationUri;
        }
        if (response != nullptr && type != nullptr) {
            OpcUa_EncodeableObject_Delete(type, &response);
        }
        EXPECT_TRUE(ok) << "call " << ticket->handle << " answered 0x" << std::hex << status;
        ticket->self->finish(ticket, ok);
        return OpcUa_Good;
    }

    /* One call done; on the thread of the answers the next one goes from
     * here, while the application's thread sends too. */
    void finish(Ticket* ticket, bool ok)
    {
        Ticket* next = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            (ok ? m_answered : m_failures) += 1;
            if (ticket->fromApp) {
                --m_appInFlight;
            }
            if (ok && m_callbackLeft > 0 && m_failures == 0) {
                --m_callbackLeft;
                next = take(false);
            }
            m_changed.notify_all();
        }
        delete ticket;
        if (next != nullptr) {
            send(next);
        }
    }

    OpcUa_Channel m_channel;
    std::string m_url;
    std::vector<std::string> m_texts;
    std::vector<OpcUa_String> m_locales;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_appLeft;
    int m_callbackLeft;
    const int m_total;
    int m_appInFlight = 0;
    int m_sent = 0;
    int m_answered = 0;
    int m_failures = 0;
    bool m_done = false;
    OpcUa_UInt32 m_nextHandle = 0;
};

/* The two senders once deadlocked: the application's thread handed the
 * chunks its socket had not taken to the transport under the channel's
 * write mutex, and the transport, finding its queue written, called back
 * into the secure connection, whose mutex the thread of the answers held
 * while its callback's request waited for the write mutex. */
TEST_F(ChannelEndpointLoopback, TwoThreadsSendingMultiChunkRequestsAtOnceAllGetTheirAnswers)
{
    OpcUa_ProxyStub_g_Configuration.iTcpConnection_DefaultChunkSize = 8192;
    ASSERT_EQ(Connect(StackServer::kPolicyNone, 1, nullptr), OpcUa_Good);
    TwoSenders senders(m_channel, m_url, 400);
    EXPECT_TRUE(senders.run());
    EXPECT_EQ(senders.answered(), 800);
    EXPECT_EQ(FindServers().size(), 1u);
    EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
}

TEST_F(ChannelEndpointLoopback, AWrongServerCertificateIsRefusedAtConnect)
{
    /* The server's certificate followed by another one: the request still
     * reaches the server (key and thumbprint are the leaf's), but the
     * certificate the server answers with is not the one configured. */
    Bytes chain = certificates().serverCertificate;
    chain.insert(chain.end(), certificates().clientCertificate.begin(), certificates().clientCertificate.end());
    EXPECT_EQ(Connect(StackServer::kPolicyBasic256Sha256, 3, &chain), OpcUa_BadCertificateInvalid);

    /* Another certificate altogether: the request is encrypted for a key the
     * server does not hold; the connect is refused at once rather than after
     * its timeout. */
    const auto start = std::chrono::steady_clock::now();
    const OpcUa_StatusCode refused =
        Connect(StackServer::kPolicyBasic256Sha256, 2, &certificates().clientCertificate);
    EXPECT_EQ(refused, OpcUa_BadCertificateInvalid) << std::hex << refused;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));

    /* the same endpoint still takes the right one afterwards */
    ASSERT_EQ(Connect(StackServer::kPolicyBasic256Sha256, 3, &certificates().serverCertificate), OpcUa_Good);
    EXPECT_EQ(FindServers().size(), 1u);
    EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
}

}  // namespace

}  // namespace channel_endpoint_loopback_test
