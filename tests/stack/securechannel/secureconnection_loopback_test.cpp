/* The client secure connection over the real UA TCP connection against a
 * scripted raw-socket server on loopback: a working channel, and the server
 * misbehaving while the channel opens or after. Real time is involved: every
 * wait is generous and ends as soon as its condition holds. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "opcua_secureconnection.h"
#include "opcua_tcpconnection.h"
#include "stack/securechannel/secure_server.h"

namespace secureconnection_loopback_test {

namespace {

using namespace SecureTest;

constexpr int kWaitMs = 20000;

/* A listening socket on an ephemeral loopback port. */
class RawListener {
public:
    RawListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_fd, 4);
        socklen_t length = sizeof(address);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~RawListener() { close(m_fd); }
    int accept() { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
    uint16_t port = 0;

private:
    int m_fd = -1;
};

bool readExactly(int fd, Bytes& out, size_t size)
{
    timeval timeout{kWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    const size_t start = out.size();
    out.resize(start + size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = recv(fd, out.data() + start + got, size - got, 0);
        if (n <= 0) {
            out.resize(start + got);
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

/* One whole UA TCP chunk; empty when the peer closed. */
Bytes readChunk(int fd)
{
    Bytes chunk;
    if (!readExactly(fd, chunk, 8)) {
        return Bytes();
    }
    const OpcUa_UInt32 size = getUInt32(chunk, 4);
    if (size < 8 || size > 1u << 20 || !readExactly(fd, chunk, size - 8)) {
        return Bytes();
    }
    return chunk;
}

void sendAll(int fd, const Bytes& bytes)
{
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

Bytes acknowledge()
{
    Bytes ack = {'A', 'C', 'K', 'F', 28, 0, 0, 0};
    for (OpcUa_UInt32 value : {0u, 65536u, 65536u, 0u, 0u}) {
        const size_t at = ack.size();
        ack.resize(at + 4);
        putUInt32(ack, at, value);
    }
    return ack;
}

/* Whether the peer closes the connection within the wait (a timeout is not
 * a close). */
bool peerCloses(int fd)
{
    timeval timeout{kWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    unsigned char byte[256];
    for (;;) {
        const ssize_t n = recv(fd, byte, sizeof(byte), 0);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            return errno == ECONNRESET;
        }
    }
}

/* Waits until the peer closes; true when it did. */
bool closedByPeer(int fd)
{
    Bytes rest;
    for (;;) {
        Bytes chunk = readChunk(fd);
        if (chunk.empty()) {
            return true;
        }
    }
}

/* Answers the client's OPN and reads its first request. */
bool openAndReadRequest(int fd, ScriptedServer& script, Bytes* body, OpcUa_UInt32* requestId)
{
    OpnRequest request;
    if (script.readOpn(readChunk(fd), &request) != OpcUa_Good) {
        return false;
    }
    sendAll(fd, script.opnResponse(request));
    return script.readMessage({readChunk(fd)}, body, requestId) == OpcUa_Good;
}

struct Event {
    OpcUa_ConnectionEvent event;
    OpcUa_StatusCode status;
};

class SecureLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stack.ok());
        ASSERT_EQ(OpcUa_BinaryEncoder_Create(&encoder), OpcUa_Good);
        ASSERT_EQ(OpcUa_BinaryDecoder_Create(&decoder), OpcUa_Good);
        ASSERT_EQ(OpcUa_TcpConnection_Create(&tcp), OpcUa_Good);
        ASSERT_EQ(OpcUa_SecureConnection_Create(tcp, encoder, decoder, &OpcUa_ProxyStub_g_NamespaceUris,
                                                &OpcUa_ProxyStub_g_EncodeableTypes, &connection),
                  OpcUa_Good);
        OpcUa_String_Initialize(&policy);
        OpcUa_String_Initialize(&url);
    }
    void TearDown() override
    {
        /* the transport first: no event reaches the secure connection after */
        OpcUa_TcpConnection_Delete(&tcp);
        OpcUa_SecureConnection_Delete(&connection);
        if (server.joinable()) {
            server.join();
        }
        OpcUa_Encoder_Delete(&encoder);
        OpcUa_Decoder_Delete(&decoder);
        OpcUa_String_Clear(&policy);
        OpcUa_String_Clear(&url);
    }

    static OpcUa_StatusCode onNotify(OpcUa_Connection*, OpcUa_Void* data, OpcUa_ConnectionEvent event,
                                     OpcUa_InputStream**, OpcUa_StatusCode status)
    {
        auto* self = static_cast<SecureLoopback*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back({event, status});
        self->changed.notify_all();
        return OpcUa_Good;
    }

    static OpcUa_StatusCode onResponse(OpcUa_Connection*, OpcUa_Void* data, OpcUa_StatusCode status,
                                       OpcUa_InputStream**)
    {
        auto* self = static_cast<SecureLoopback*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->responses.push_back(status);
        self->changed.notify_all();
        return OpcUa_Good;
    }

    /* The first event (after the given count) within the wait. */
    bool waitEvent(size_t index, Event* out, int timeoutMs = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return events.size() > index; })) {
            return false;
        }
        *out = events[index];
        return true;
    }

    /* Sends a request of 30 bytes with the timeout and waits until the
     * answer of the given index has come. */
    void request(OpcUa_UInt32 timeout, size_t index)
    {
        OpcUa_OutputStream* out = nullptr;
        ASSERT_EQ(OpcUa_SecureConnection_BeginSendRequest(connection, &out), OpcUa_Good);
        Bytes body(30, 3);
        ASSERT_EQ(OpcUa_Stream_Write(out, body.data(), static_cast<OpcUa_UInt32>(body.size())), OpcUa_Good);
        ASSERT_EQ(OpcUa_SecureConnection_EndSendRequest(connection, &out, timeout, onResponse, this), OpcUa_Good);
        std::unique_lock<std::mutex> lock(mutex);
        ++sent;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                     [&] { return responses.size() > index; }));
    }

    /* Runs the script on the accepted socket after HEL and ACK. */
    void serve(std::function<void(int)> script)
    {
        server = std::thread([this, script] {
            const int fd = listener.accept();
            if (fd < 0) {
                return;
            }
            Bytes hello = readChunk(fd);
            if (!hello.empty()) {
                sendAll(fd, acknowledge());
                script(fd);
            }
            close(fd);
        });
    }

    void connect(const char* policyUri = OpcUa_SecurityPolicy_None,
                 OpcUa_UInt32 mode = OpcUa_SecureChannel_Mode_None)
    {
        OpcUa_String_AttachCopy(&policy, policyUri);
        const std::string text = "opc.tcp://127.0.0.1:" + std::to_string(listener.port);
        OpcUa_String_AttachCopy(&url, text.c_str());
        settings.RequestedSecurityPolicyUri = &policy;
        settings.RequestedLifetime = 600000;
        settings.MessageSecurityMode = mode;
        ASSERT_EQ(OpcUa_SecureConnection_Connect(connection, &url, &settings, 0, onNotify, this),
                  OpcUa_GoodCompletesAsynchronously);
    }

    StackScope stack;
    RawListener listener;
    std::thread server;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_Connection* tcp = nullptr;
    OpcUa_Connection* connection = nullptr;
    OpcUa_ClientSecuritySettings settings{};
    OpcUa_String policy;
    OpcUa_String url;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    std::vector<OpcUa_StatusCode> responses;
    size_t sent = 0;  // requests whose send has returned

    /* For a scripted server: waits until the client's n-th request has been
     * sent to its end (a failure seen by the send itself would answer the send
     * instead of the callback). */
    bool waitSent(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return sent >= n; });
    }
};

TEST_F(SecureLoopback, OpensAnswersAndClosesOnADamagedChunk)
{
    std::mutex serverMutex;
    bool serverSawClose = false;
    serve([&](int fd) {
        ScriptedServer script(OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None);
        Bytes body;
        OpcUa_UInt32 requestId = 0;
        if (!openAndReadRequest(fd, script, &body, &requestId)) {
            return;
        }
        for (const Bytes& chunk : script.response(requestId, Bytes(100, 7))) {
            sendAll(fd, chunk);
        }
        if (script.readMessage({readChunk(fd)}, &body, &requestId) != OpcUa_Good) {
            return;
        }
        /* the answer to the second request replays a sequence number; it
         * comes once the request's send has ended */
        if (!waitSent(2)) {
            return;
        }
        ChunkSpec spec;
        spec.channelId = 5;
        spec.tokenId = script.channel->CurrentToken.TokenId;
        spec.sequenceNumber = 1;
        spec.requestId = requestId;
        spec.body = Bytes(10, 1);
        sendAll(fd, script.forge(spec));
        const bool closed = closedByPeer(fd);
        std::lock_guard<std::mutex> lock(serverMutex);
        serverSawClose = closed;
    });
    connect();
    Event event{};
    ASSERT_TRUE(waitEvent(0, &event));
    EXPECT_EQ(event.event, OpcUa_ConnectionEvent_Connected);
    ASSERT_EQ(event.status, OpcUa_Good);

    for (size_t i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(request(0, i)) << i;
    }
    EXPECT_EQ(responses[0], OpcUa_Good);
    EXPECT_EQ(responses[1], OpcUa_BadSequenceNumberInvalid);
    ASSERT_TRUE(waitEvent(1, &event));
    EXPECT_EQ(event.event, OpcUa_ConnectionEvent_Disconnected);
    EXPECT_EQ(event.status, OpcUa_BadSequenceNumberInvalid);
    server.join();
    EXPECT_TRUE(serverSawClose);
}

/* A server that answers a request with an ERR whose reason claims
 * 0x7FFFFFF0 bytes: the pending request ends with BadDecodingError at once,
 * the owner hears Error with it, and the connection is closed. */
TEST_F(SecureLoopback, MalformedErrEndsThePendingCallAndTheConnection)
{
    std::mutex serverMutex;
    bool serverSawClose = false;
    serve([&](int fd) {
        ScriptedServer script(OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None);
        Bytes body;
        OpcUa_UInt32 requestId = 0;
        if (!openAndReadRequest(fd, script, &body, &requestId)) {
            return;
        }
        /* the request's send has ended before the answer comes */
        if (!waitSent(1)) {
            return;
        }
        const Bytes err = {'E', 'R', 'R', 'F', 19, 0, 0, 0, 0, 0, 0x82, 0x80, 0xF0, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'};
        sendAll(fd, err);
        const bool closed = peerCloses(fd);
        std::lock_guard<std::mutex> lock(serverMutex);
        serverSawClose = closed;
    });
    connect();
    Event event{};
    ASSERT_TRUE(waitEvent(0, &event));
    ASSERT_EQ(event.status, OpcUa_Good);

    /* a timeout far beyond the wait: only the ERR can end the call */
    ASSERT_NO_FATAL_FAILURE(request(600000, 0));
    EXPECT_EQ(responses[0], OpcUa_BadDecodingError);
    ASSERT_TRUE(waitEvent(1, &event));
    EXPECT_EQ(event.event, OpcUa_ConnectionEvent_Error);
    EXPECT_EQ(event.status, OpcUa_BadDecodingError);
    server.join();
    EXPECT_TRUE(serverSawClose);
}

struct Refusal {
    const char* name;
    std::function<void(int, ScriptedServer&, OpnRequest&)> answer;
    OpcUa_StatusCode expected;
};

TEST_F(SecureLoopback, RefusalsWhileOpeningReportConnectedWithTheReason)
{
    const Refusal cases[] = {
        {"a ServiceFault with Good",
         [](int fd, ScriptedServer& s, OpnRequest& r) {
             OpnAnswer fault;
             fault.fault = true;
             sendAll(fd, s.opnResponse(r, fault));
         },
         OpcUa_BadUnexpectedError},
        {"a chunked OPN response",
         [](int fd, ScriptedServer& s, OpnRequest& r) {
             Bytes chunk = s.opnResponse(r);
             chunk[3] = 'C';
             sendAll(fd, chunk);
         },
         OpcUa_BadNotSupported},
        {"an ERR", [](int fd, ScriptedServer&, OpnRequest&) {
             Bytes err = {'E', 'R', 'R', 'F', 16, 0, 0, 0, 0, 0, 0x82, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
             sendAll(fd, err);
         },
         OpcUa_BadTcpInternalError},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        events.clear();
        SetUp();
        serve([&c](int fd) {
            ScriptedServer script(OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None);
            OpnRequest request;
            if (script.readOpn(readChunk(fd), &request) == OpcUa_Good) {
                OpnRequest copy = request;
                c.answer(fd, script, copy);
            }
            closedByPeer(fd);
        });
        connect();
        Event event{};
        ASSERT_TRUE(waitEvent(0, &event));
        EXPECT_EQ(event.event, OpcUa_ConnectionEvent_Connected);
        EXPECT_EQ(event.status, c.expected);
        OpcUa_SecureConnection_Disconnect(connection, OpcUa_False);
    }
}

TEST_F(SecureLoopback, AnotherServerCertificateIsRefused)
{
    Identity& serverId = makeIdentity(21);
    Identity& clientId = makeIdentity(22);
    Identity& stranger = makeIdentity(23);
    OpcUa_ByteString clientCert = clientId.cert();
    OpcUa_ByteString clientKey = over(clientId.privateKey);
    OpcUa_ByteString serverCert = serverId.cert();
    settings.ClientCertificate = &clientCert;
    settings.ClientPrivateKey = &clientKey;
    settings.ServerCertificate = &serverCert;
    serve([&](int fd) {
        if (readChunk(fd).empty()) {
            return;
        }
        /* an OPN header carrying a stranger's certificate; what follows is
         * never read */
        Bytes chunk = {'O', 'P', 'N', 'F', 0, 0, 0, 0, 5, 0, 0, 0};
        const std::string uri = OpcUa_SecurityPolicy_Basic256Sha256;
        size_t at = chunk.size();
        chunk.resize(at + 4);
        putUInt32(chunk, at, static_cast<OpcUa_UInt32>(uri.size()));
        chunk.insert(chunk.end(), uri.begin(), uri.end());
        at = chunk.size();
        chunk.resize(at + 4);
        putUInt32(chunk, at, static_cast<OpcUa_UInt32>(stranger.certificate.size()));
        chunk.insert(chunk.end(), stranger.certificate.begin(), stranger.certificate.end());
        const Bytes print = clientId.thumbprint();
        at = chunk.size();
        chunk.resize(at + 4);
        putUInt32(chunk, at, 20);
        chunk.insert(chunk.end(), print.begin(), print.end());
        chunk.insert(chunk.end(), 256, 0xAB);
        putUInt32(chunk, 4, static_cast<OpcUa_UInt32>(chunk.size()));
        sendAll(fd, chunk);
        closedByPeer(fd);
    });
    connect(OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_SignAndEncrypt);
    Event event{};
    ASSERT_TRUE(waitEvent(0, &event));
    EXPECT_EQ(event.event, OpcUa_ConnectionEvent_Connected);
    EXPECT_EQ(event.status, OpcUa_BadCertificateInvalid);
    OpcUa_SecureConnection_Disconnect(connection, OpcUa_False);
}

TEST_F(SecureLoopback, SilenceNeverTimesTheIssueOut)
{
    serve([](int fd) {
        readChunk(fd); /* the OPN, never answered */
        closedByPeer(fd);
    });
    connect();
    Event event{};
    /* the watchdog runs at least once meanwhile */
    EXPECT_FALSE(waitEvent(0, &event, 2500));
    EXPECT_EQ(OpcUa_SecureConnection_Disconnect(connection, OpcUa_True), OpcUa_Good);
    ASSERT_TRUE(waitEvent(0, &event));
    EXPECT_EQ(event.event, OpcUa_ConnectionEvent_Disconnected);
    EXPECT_EQ(event.status, OpcUa_Good);
}

} // namespace

}  // namespace secureconnection_loopback_test
