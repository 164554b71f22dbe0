// Our client channel against node-opcua's server (ua_server.js) over
// loopback: OpenSecureChannel under None and under Basic128Rsa15, Basic256
// and Basic256Sha256 in Sign and SignAndEncrypt, GetEndpoints and FindServers
// through the typed calls, responses larger than the 8192-byte chunks our
// client accepts, a wrong configured server certificate, and a token renewal
// when the peer grants a short lifetime.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opcua_binaryencoder.h"
#include "opcua_clientapi.h"
#include "opcua_memorystream.h"
#include "opcua_p_interface.h"
#include "opcua_p_pkifactory.h"
#include "opcua_proxystub.h"
#include "opcua_secureconnection.h"
#include "node_server.h"
#include "stack/core/stack_test_support.h"
#include "utils/wait_until.h"

namespace channel_interop_test {

namespace {

using NodePeer::ClientIdentity;
using NodePeer::NodeServer;
using NodePeer::PeerMissing;
using Bytes = std::vector<OpcUa_Byte>;

// The test tables use short policy names; Connect and the search for an offered endpoint both put
// this prefix in front, so "None" becomes the full policy URI.
const std::string kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

// A view, not a copy: the vector must live and keep its size for as long as the byte string is
// used, and the byte string must not be cleared, since the vector owns the memory.
OpcUa_ByteString Over(Bytes& bytes)
{
    return OpcUa_ByteString{static_cast<OpcUa_Int32>(bytes.size()), bytes.data()};
}

/* The stack with chunks of 8192 bytes for what our client receives. */
class StackWithSmallChunks
{
public:
    // The platform layer comes first because it fills the call table that the proxy stub is
    // initialised with. The checks are EXPECTs, since gtest's ASSERT macros cannot be used in a
    // constructor.
    StackWithSmallChunks()
    {
        OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
        // Small enough that the answer to GetEndpoints does not fit in one chunk, so the client
        // has to put several together.
        config.iTcpConnection_DefaultChunkSize = 8192;
        EXPECT_EQ(OpcUa_P_Initialize(&m_table), OpcUa_Good);
        EXPECT_EQ(OpcUa_ProxyStub_Initialize(m_table, &config), OpcUa_Good);
    }
    // The reverse of the constructor: the proxy stub still works on the platform layer while it is
    // cleared.
    ~StackWithSmallChunks()
    {
        OpcUa_ProxyStub_Clear();
        OpcUa_P_Clean(&m_table);
    }

private:
    OpcUa_Port_CallTable* m_table = nullptr;
};

/* The size of a message in the binary encoding. */
size_t EncodedSize(OpcUa_Void* message, OpcUa_EncodeableType* type)
{
    // Encodes the message into a memory stream and takes the stream's end position as the size.
    // When the encoder does not open, the result is 0, which fails the comparison with 8192 in the
    // first test.
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_BinaryEncoder_Create(&encoder);
    OpcUa_MemoryStream_CreateWriteable(65536, 0, &stream);
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    // The encoder looks up namespaces and types in the proxy stub's tables, so this function may
    // only be called while StackWithSmallChunks is alive.
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    OpcUa_Handle handle = nullptr;
    OpcUa_UInt32 size = 0;
    if (encoder->Open(encoder, stream, &context, &handle) == OpcUa_Good)
    {
        encoder->WriteMessage(handle, message, type);
        OpcUa_Encoder_Close(encoder, &handle);
        // Read after the encoder is closed and before the stream is deleted, so it covers the
        // whole message.
        OpcUa_Stream_GetPosition(stream, &size);
    }
    OpcUa_Stream_Delete(&stream);
    OpcUa_Encoder_Delete(&encoder);
    OpcUa_MessageContext_Clear(&context);
    return size;
}

// Holds its own copies of what an endpoint description says, so it stays valid after the response
// it came from has been cleared.
struct Endpoint
{
    std::string url;
    std::string policy;
    OpcUa_UInt32 mode;
    Bytes serverCertificate;
};

// Gives each case its own stack and channel and one shared peer. A case connects without security
// first, learns the endpoints and the server's certificate from GetEndpoints, and then connects
// the same channel again with a secured policy.
class ChannelInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = PeerMissing();
        if (!why.empty())
        {
            // On CI an absent peer fails the case, so that the suite cannot turn green without
            // having run; elsewhere it is skipped. Both macros return from SetUp, so nothing below
            // runs without a peer.
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true")
            {
                FAIL() << why;
            }
            GTEST_SKIP() << why;
        }
        /* One peer for the suite's cases: they only open channels to it
         * (none stops or changes it), and each start costs seconds of CPU. */
        if (!s_server)
        {
            char pattern[] = "/tmp/ostrik-channel-interop-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            s_pkiDir = pattern;
            s_server.reset(new NodeServer(s_pkiDir));
        }
        m_server = s_server.get();
        // Checked in each case and not only at the start of the peer: a peer that did not come up
        // stays in s_server, and each case then reports its first line.
        ASSERT_GT(m_server->port(), 0) << m_server->firstLine();
        m_pki.PkiType = OpcUa_P_PKI_Type_None;
        ASSERT_EQ(OpcUa_Channel_Create(&m_channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
    }
    // The channel goes here, while m_stack is still alive; the fixture's members are destroyed
    // only after TearDown.
    void TearDown() override
    {
        OpcUa_Channel_Delete(&m_channel);
    }
    static void TearDownTestSuite()
    {
        // The peer is stopped before its directory is removed from under it.
        s_server.reset();
        if (!s_pkiDir.empty())
        {
            std::system(("rm -rf '" + s_pkiDir + "'").c_str());
            s_pkiDir.clear();
        }
    }

    // The connect call wants a callback, but the cases judge by returned statuses and token ids,
    // so the events are dropped.
    static OpcUa_StatusCode Ignore(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode)
    {
        return OpcUa_Good;
    }

    // Opens m_channel with the given policy and mode. The default lifetime of 600000 ms would put
    // a renewal at 75 %, after 450 seconds, far beyond a case's run; cases about renewal pass a
    // short one.
    OpcUa_StatusCode Connect(const std::string& policy, OpcUa_UInt32 mode, Bytes* serverCertificate,
                             OpcUa_Int32 lifetime = 600000)
    {
        OpcUa_String policyUri;
        OpcUa_String_Initialize(&policyUri);
        const std::string uri = kPolicyPrefix + policy;
        // The attached string points into uri without copying it, so uri has to be a named local
        // that outlives the connect call, and policyUri needs no clearing.
        OpcUa_String_AttachReadOnly(&policyUri, uri.c_str());
        m_clientCertificate = Over(m_client.certificate);
        m_clientKey = Over(m_client.key);
        // The byte strings are members, so they outlive this call; the caller's vector behind this
        // one has to stay unchanged as well. Without a certificate the length is -1, OPC UA's mark
        // for a null byte string.
        m_serverCertificate = serverCertificate != nullptr ? Over(*serverCertificate) : OpcUa_ByteString{-1, nullptr};
        // The last argument is the timeout of 15000 ms, which AWrongServerCertificateIsRefused
        // uses as its upper bound.
        return OpcUa_Channel_Connect(m_channel, m_server->url().c_str(), Ignore, nullptr, &m_clientCertificate,
                                     &m_clientKey, &m_serverCertificate, &m_pki, &policyUri, lifetime, mode, 15000);
    }

    /* GetEndpoints: the endpoints offered, and the encoded size of the answer. */
    std::vector<Endpoint> GetEndpoints(size_t* encodedSize = nullptr)
    {
        OpcUa_RequestHeader header{};
        header.TimeoutHint = 15000;
        // A value of its own, so that the check on the response header can tell that the answer
        // belongs to this request.
        header.RequestHandle = 1;
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        const std::string text = m_server->url();
        OpcUa_String_AttachReadOnly(&url, text.c_str());
        OpcUa_ResponseHeader responseHeader{};
        OpcUa_GetEndpointsResponse response;
        OpcUa_GetEndpointsResponse_Initialize(&response);
        std::vector<Endpoint> out;
        // The results go into the fields of one response structure, so EncodedSize can encode it
        // as a message and a single Clear frees it.
        const OpcUa_StatusCode status =
            OpcUa_ClientApi_GetEndpoints(m_channel, &header, &url, 0, nullptr, 0, nullptr, &response.ResponseHeader,
                                         &response.NoOfEndpoints, &response.Endpoints);
        // EXPECT and not ASSERT, because a function that returns a value cannot use gtest's ASSERT
        // macros.
        EXPECT_EQ(status, OpcUa_Good);
        EXPECT_EQ(response.ResponseHeader.ServiceResult, OpcUa_Good);
        EXPECT_EQ(response.ResponseHeader.RequestHandle, 1u);
        (void)responseHeader;
        // The count is signed: a null array, with length -1, gives no turn of the loop.
        for (OpcUa_Int32 i = 0; i < response.NoOfEndpoints; ++i)
        {
            const OpcUa_EndpointDescription& e = response.Endpoints[i];
            Endpoint endpoint;
            // The raw string may be null, and a std::string must not be built from a null pointer.
            endpoint.url = OpcUa_String_GetRawString(&e.EndpointUrl) ? OpcUa_String_GetRawString(&e.EndpointUrl) : "";
            endpoint.policy = OpcUa_String_GetRawString(&e.SecurityPolicyUri)
                                  ? OpcUa_String_GetRawString(&e.SecurityPolicyUri)
                                  : "";
            endpoint.mode = static_cast<OpcUa_UInt32>(e.SecurityMode);
            // Skips both an empty and a null certificate (length -1); the vector then stays empty,
            // which the cases test for.
            if (e.ServerCertificate.Length > 0)
            {
                endpoint.serverCertificate.assign(e.ServerCertificate.Data,
                                                  e.ServerCertificate.Data + e.ServerCertificate.Length);
            }
            out.push_back(endpoint);
        }
        if (encodedSize != nullptr)
        {
            *encodedSize = EncodedSize(&response, &OpcUa_GetEndpointsResponse_EncodeableType);
        }
        // Comes last: it frees the strings and certificates that the loop copied and the size
        // measurement encoded.
        OpcUa_GetEndpointsResponse_Clear(&response);
        return out;
    }

    /* FindServers: the application URIs of the servers found. */
    std::vector<std::string> FindServers()
    {
        OpcUa_RequestHeader header{};
        header.TimeoutHint = 15000;
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        const std::string text = m_server->url();
        OpcUa_String_AttachReadOnly(&url, text.c_str());
        OpcUa_FindServersResponse response;
        OpcUa_FindServersResponse_Initialize(&response);
        EXPECT_EQ(OpcUa_ClientApi_FindServers(m_channel, &header, &url, 0, nullptr, 0, nullptr,
                                              &response.ResponseHeader, &response.NoOfServers, &response.Servers),
                  OpcUa_Good);
        std::vector<std::string> uris;
        for (OpcUa_Int32 i = 0; i < response.NoOfServers; ++i)
        {
            const char* uri = OpcUa_String_GetRawString(&response.Servers[i].ApplicationUri);
            // A server without a URI still adds an entry, so the number of results stays the
            // number of servers found.
            uris.push_back(uri != nullptr ? uri : "");
        }
        OpcUa_FindServersResponse_Clear(&response);
        return uris;
    }

    // Declared ahead of the other members that are not static, so the stack is up before they are
    // made and goes down after them.
    StackWithSmallChunks m_stack;
    static std::string s_pkiDir;
    static std::unique_ptr<NodeServer> s_server;
    NodeServer* m_server = nullptr;
    ClientIdentity m_client;
    OpcUa_P_PKI_StoreConfig m_pki{};
    OpcUa_ByteString m_clientCertificate{-1, nullptr};
    OpcUa_ByteString m_clientKey{-1, nullptr};
    OpcUa_ByteString m_serverCertificate{-1, nullptr};
    OpcUa_Channel m_channel = nullptr;
};

std::string ChannelInterop::s_pkiDir;
std::unique_ptr<NodeServer> ChannelInterop::s_server;

} // namespace

TEST_F(ChannelInterop, NoneAndEverySecuredPolicyAndMode)
{
    // The unsecured connection comes first because a secured one needs the server's certificate,
    // which only the endpoint list supplies here.
    ASSERT_EQ(Connect("None", 1, nullptr), OpcUa_Good);
    size_t encodedSize = 0;
    const std::vector<Endpoint> endpoints = GetEndpoints(&encodedSize);
    /* the answer only fits in several of our 8192-byte chunks */
    EXPECT_GT(encodedSize, 8192u);
    EXPECT_EQ(FindServers(), std::vector<std::string>{"urn:ostrik:interop:node-server"});
    // The later connects reuse this one channel, so it is disconnected before the next turn.
    EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);

    Bytes serverCertificate;
    for (const Endpoint& e : endpoints)
    {
        // Mode 1 is None, whose endpoint is passed over. The last certificate found is kept and
        // used for the six secured cases alike.
        if (e.mode != 1 && !e.serverCertificate.empty())
        {
            serverCertificate = e.serverCertificate;
        }
    }
    ASSERT_FALSE(serverCertificate.empty());

    // Mode 2 is Sign and mode 3 is SignAndEncrypt, so three policies in two modes make six cases.
    struct Case
    {
        const char* policy;
        OpcUa_UInt32 mode;
    } cases[] = {{"Basic128Rsa15", 2}, {"Basic128Rsa15", 3}, {"Basic256", 2},
                 {"Basic256", 3},      {"Basic256Sha256", 2}, {"Basic256Sha256", 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.policy) + " mode " + std::to_string(c.mode));
        bool offered = false;
        for (const Endpoint& e : endpoints)
        {
            // True once one endpoint matches both policy and mode; either alone is not enough,
            // since each policy is listed under two modes.
            offered = offered || (e.policy == kPolicyPrefix + c.policy && e.mode == c.mode);
        }
        EXPECT_TRUE(offered);
        OpcUa_StatusCode connected = Connect(c.policy, c.mode, &serverCertificate);
        /* Now and then the peer closes a Basic128Rsa15 OPN (seen about once in
         * ten full runs, never under the other policies); the cause is not
         * found yet. One more try keeps the rest of the table meaningful and
         * the note below keeps the event visible in the log. */
        if (connected == OpcUa_BadConnectionClosed && std::string(c.policy) == "Basic128Rsa15")
        {
            std::fprintf(stderr, "note: the peer closed a Basic128Rsa15 OPN; trying once more\n");
            // Brings the channel back to the disconnected state before the second Connect. There
            // is no third try: a second refusal meets the ASSERT below.
            OpcUa_Channel_Disconnect(m_channel);
            connected = Connect(c.policy, c.mode, &serverCertificate);
        }
        ASSERT_EQ(connected, OpcUa_Good);
        const std::vector<Endpoint> again = GetEndpoints();
        // The list may not depend on how the channel is secured, so the count must equal the one
        // got under None.
        EXPECT_EQ(again.size(), endpoints.size());
        EXPECT_EQ(FindServers().size(), 1u);
        EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
    }
    /* every one of the seven ways is offered: None and six secured */
    EXPECT_EQ(endpoints.size(), 7u);
}

TEST_F(ChannelInterop, AWrongServerCertificateIsRefused)
{
    ASSERT_EQ(Connect("None", 1, nullptr), OpcUa_Good);
    Bytes serverCertificate;
    for (const Endpoint& e : GetEndpoints())
    {
        if (e.mode != 1 && !e.serverCertificate.empty())
        {
            serverCertificate = e.serverCertificate;
        }
    }
    ASSERT_FALSE(serverCertificate.empty());
    OpcUa_Channel_Disconnect(m_channel);

    /* The server's certificate followed by another one: the request still
     * reaches the server (the key and thumbprint are the leaf's), but the
     * certificate the server answers with is not the one configured. */
    Bytes chain = serverCertificate;
    chain.insert(chain.end(), m_client.certificate.begin(), m_client.certificate.end());
    // Taken before the first refused connect and read after the second, so both together must
    // finish within the 15 seconds that one connect may take; neither can have waited for its
    // timeout.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Connect("Basic256Sha256", 3, &chain), OpcUa_BadCertificateInvalid);

    /* Another certificate altogether: the server cannot read the request and
     * answers with an ERR, whose code the connect answers at once. */
    Bytes other = m_client.certificate;
    const OpcUa_StatusCode refused = Connect("Basic256Sha256", 2, &other);
    // Only the kind of status is checked, because the code in the ERR message is the peer's
    // choice. A timeout is excluded separately, as it would mean that the answer was not noticed.
    EXPECT_TRUE(OpcUa_IsBad(refused)) << std::hex << refused;
    EXPECT_NE(refused, OpcUa_BadTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

    /* the channel connects with the right one afterwards */
    ASSERT_EQ(Connect("Basic256Sha256", 3, &serverCertificate), OpcUa_Good);
    EXPECT_FALSE(GetEndpoints().empty());
    EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
}

TEST_F(ChannelInterop, RenewalWhenThePeerGrantsAShortLifetime)
{
    ASSERT_EQ(Connect("None", 1, nullptr), OpcUa_Good);
    Bytes serverCertificate;
    for (const Endpoint& e : GetEndpoints())
    {
        if (e.mode != 1 && !e.serverCertificate.empty())
        {
            serverCertificate = e.serverCertificate;
        }
    }
    OpcUa_Channel_Disconnect(m_channel);
    // Asks for 2000 ms. If the peer grants that, the renewal is due after about 1500 ms.
    ASSERT_EQ(Connect("Basic256Sha256", 3, &serverCertificate, 2000), OpcUa_Good);
    OpcUa_ChannelSecurityToken* token = nullptr;
    ASSERT_EQ(OpcUa_SecureConnection_GetSecurityToken(m_channel->Connection, &token), OpcUa_Good);
    const OpcUa_UInt32 lifetime = token->RevisedLifetime;
    OpcUa_UInt32 firstToken = 0;
    ASSERT_EQ(OpcUa_SecureConnection_GetCurrentTokenId(m_channel->Connection, &firstToken), OpcUa_Good);
    // The peer may grant more than was asked for. With 600000 ms the renewal would come only after
    // 450 seconds, so the case is skipped and does not hold up the run.
    if (lifetime > 5000)
    {
        GTEST_SKIP() << "the peer revised the lifetime to " << lifetime << " ms";
    }
    // The client renews at 75 % of the lifetime: a new token comes (a loaded machine may be late by far).
    OpcUa_UInt32 laterToken = firstToken;
    // Ends as soon as the id differs from the first one. For a lifetime of 2000 ms the limit is 32
    // seconds, so only a renewal that does not come uses up the time.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return OpcUa_SecureConnection_GetCurrentTokenId(m_channel->Connection, &laterToken) == OpcUa_Good &&
                   laterToken != firstToken;
        },
        std::chrono::milliseconds(lifetime + 30000)))
        << "no token after " << firstToken;
    // A call after the renewal shows that the channel still works, not only that the id has
    // changed.
    EXPECT_FALSE(GetEndpoints().empty());
    EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
}

/* Calls from two threads while the token renews underneath: renewals report
 * Connected into the channel under the secure connection's mutex while the
 * senders go through the channel into that connection. */
TEST_F(ChannelInterop, SendsWhileTheTokenRenews)
{
    ASSERT_EQ(Connect("None", 1, nullptr), OpcUa_Good);
    Bytes serverCertificate;
    for (const Endpoint& e : GetEndpoints())
    {
        if (e.mode != 1 && !e.serverCertificate.empty())
        {
            serverCertificate = e.serverCertificate;
        }
    }
    OpcUa_Channel_Disconnect(m_channel);
    // Asks for 1500 ms, so renewals fall due about every 1125 ms while the two threads are
    // sending.
    ASSERT_EQ(Connect("Basic256", 3, &serverCertificate, 1500), OpcUa_Good);
    OpcUa_ChannelSecurityToken* token = nullptr;
    ASSERT_EQ(OpcUa_SecureConnection_GetSecurityToken(m_channel->Connection, &token), OpcUa_Good);
    if (token->RevisedLifetime > 5000)
    {
        GTEST_SKIP() << "the peer revised the lifetime to " << token->RevisedLifetime << " ms";
    }
    OpcUa_UInt32 firstToken = 0;
    OpcUa_SecureConnection_GetCurrentTokenId(m_channel->Connection, &firstToken);
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::atomic<OpcUa_StatusCode> firstFailure{OpcUa_Good};
    // Three lifetimes: with 1500 ms granted the threads send for 4500 ms, long enough for about
    // three renewals.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(token->RevisedLifetime * 3);
    // Run by both threads. The header, URL and response are made anew for each call, so the
    // threads share only the channel and the atomics. It calls the client API directly, not the
    // fixture's FindServers, because it needs the status to record the first failure.
    auto sender = [&] {
        while (std::chrono::steady_clock::now() < end)
        {
            OpcUa_RequestHeader header{};
            header.TimeoutHint = 10000;
            OpcUa_String url;
            OpcUa_String_Initialize(&url);
            const std::string text = m_server->url();
            OpcUa_String_AttachReadOnly(&url, text.c_str());
            OpcUa_FindServersResponse response;
            OpcUa_FindServersResponse_Initialize(&response);
            const OpcUa_StatusCode status =
                OpcUa_ClientApi_FindServers(m_channel, &header, &url, 0, nullptr, 0, nullptr,
                                            &response.ResponseHeader, &response.NoOfServers, &response.Servers);
            if (status != OpcUa_Good || response.NoOfServers != 1)
            {
                OpcUa_StatusCode none = OpcUa_Good;
                // Stores only while firstFailure is still Good, so later failures do not replace
                // the first. The comparison value is made anew each time because a failed exchange
                // overwrites it with the stored status.
                firstFailure.compare_exchange_strong(none, status != OpcUa_Good ? status : OpcUa_BadUnexpectedError);
                failures++;
            }
            calls++;
            // Runs after a failed call too, so each response is cleared before the next one is
            // made.
            OpcUa_FindServersResponse_Clear(&response);
        }
    };
    std::thread a(sender);
    std::thread b(sender);
    // Both threads use this function's locals by reference, so they must have ended before the
    // counters are judged and before the function is left.
    a.join();
    b.join();
    OpcUa_UInt32 laterToken = 0;
    OpcUa_SecureConnection_GetCurrentTokenId(m_channel->Connection, &laterToken);
    // Without a renewal during the sending the case would have shown nothing about the two
    // happening together.
    EXPECT_NE(laterToken, firstToken);
    EXPECT_EQ(failures.load(), 0) << "of " << calls.load() << ", the first with status 0x" << std::hex
                                  << firstFailure.load() << " (BadUnexpectedError: a Good answer without the one server)";
    // Guards against a run in which the threads hung in a few calls and so had hardly a chance to
    // fail.
    EXPECT_GT(calls.load(), 10);
    EXPECT_EQ(OpcUa_Channel_Disconnect(m_channel), OpcUa_Good);
}

}  // namespace channel_interop_test
