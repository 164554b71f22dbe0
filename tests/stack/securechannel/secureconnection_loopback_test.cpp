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
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nalto_logger.h"
#include "opcua_mutex.h"
#include "opcua_secureconnection.h"
#include "opcua_tcpconnection.h"
#include "stack/securechannel/secure_server.h"
#include "utils/log_capture.h"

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
    /* The receive buffer of the sockets accepted after it: a small one
     * makes a server that stops reading hold few of the client's bytes. */
    void receiveBuffer(int bytes) { setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)); }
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

    /* Sends a request with the body and timeout, its answer to onResponse;
     * what the begin answered when it refused the request. */
    OpcUa_StatusCode trySend(const Bytes& body, OpcUa_UInt32 timeout)
    {
        OpcUa_OutputStream* out = nullptr;
        const OpcUa_StatusCode begun = OpcUa_SecureConnection_BeginSendRequest(connection, &out);
        if (begun != OpcUa_Good) {
            EXPECT_EQ(out, nullptr);
            return begun;
        }
        EXPECT_EQ(OpcUa_Stream_Write(out, const_cast<OpcUa_Byte*>(body.data()), static_cast<OpcUa_UInt32>(body.size())),
                  OpcUa_Good);
        const OpcUa_StatusCode ended = OpcUa_SecureConnection_EndSendRequest(connection, &out, timeout, onResponse, this);
        EXPECT_EQ(ended, OpcUa_Good);
        return ended;
    }

    /* Waits until so many answers have come. */
    bool waitResponses(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return responses.size() >= count; });
    }
    std::vector<OpcUa_StatusCode> responsesNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return responses;
    }
    size_t eventCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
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

/* What the client holds unsent: the chunks in its channel's queue and in
 * the UA TCP connection's send queue, walked under the locks that guard
 * them (the channel's write mutex, then the transport's, in the order a
 * send takes them), beside the counts the bound reads. */
struct Held {
    OpcUa_UInt32 channel = 0;
    OpcUa_UInt32 channelCounted = 0;
    OpcUa_UInt32 transport = 0;
    OpcUa_UInt32 transportCounted = 0;
    OpcUa_UInt32 all() const { return channel + transport; }
    bool none() const { return all() == 0 && channelCounted == 0 && transportCounted == 0; }
};

OpcUa_UInt32 unsentBytes(const OpcUa_BufferList* entry)
{
    OpcUa_UInt32 bytes = 0;
    for (; entry != nullptr; entry = entry->pNext) {
        bytes += entry->Buffer.EndOfData - entry->Buffer.Position;
    }
    return bytes;
}

Held heldBy(OpcUa_Connection* connection, OpcUa_Connection* tcp)
{
    OpcUa_SecureChannel* channel = static_cast<OpcUa_SecureConnection*>(connection->Handle)->SecureChannel;
    auto* transport = static_cast<OpcUa_TcpConnection*>(tcp->Handle);
    Held held;
    channel->LockWriteMutex(channel);
    OpcUa_Mutex_Lock(transport->Mutex);
    held.channel = unsentBytes(channel->QueuedOutput);
    held.channelCounted = OpcUa_SecureChannel_QueuedBytes(channel);
    held.transport = unsentBytes(transport->pSendQueue);
    held.transportCounted = OpcUa_TcpConnection_QueuedBytes(tcp);
    OpcUa_Mutex_Unlock(transport->Mutex);
    channel->UnlockWriteMutex(channel);
    return held;
}

/* Waits until the client holds nothing unsent: the last bytes may reach
 * the server before the transport notes them written. */
Held settled(OpcUa_Connection* connection, OpcUa_Connection* tcp)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    Held held = heldBy(connection, tcp);
    while (!held.none() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held = heldBy(connection, tcp);
    }
    return held;
}

size_t recordsNaming(LogCapture& log, const std::string& text)
{
    size_t named = 0;
    for (const CapturedRecord& record : log.records()) {
        named += record.message.find(text) != std::string::npos ? 1 : 0;
    }
    return named;
}

/* A request body of 4000 bytes travels in one chunk of 4024 under None: 24
 * bytes of header before it. */
constexpr size_t kRequestBody = 4000;
constexpr OpcUa_UInt32 kRequestChunk = kRequestBody + 24;
/* Far more requests than the sockets and the bound hold together: the
 * fill loops end long before, refused (or failing without the bound). */
constexpr size_t kMostRequests = 20000;

/* One chunk as the server read it. */
struct ReadChunk {
    char type;  /* 'F', 'C' or 'A' */
    size_t size;
    OpcUa_UInt32 sequenceNumber;
};

/* A server that opens the channel and then reads nothing until the test
 * tells it how many chunks to read; then it reads them (and one message
 * more, which it answers). Shared with the server's thread, which may
 * outlive a failed test's body. */
struct StalledServer {
    StalledServer() : m_count(drain.get_future()) {}
    std::promise<size_t> drain;  /* from the test: the chunks to read */
    std::promise<std::vector<ReadChunk>> drained;
    std::promise<size_t> lastMessage;  /* the body size of the message answered */

    void run(int fd)
    {
        ScriptedServer script(OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None);
        OpnRequest request;
        if (script.readOpn(readChunk(fd), &request) != OpcUa_Good) {
            return;
        }
        sendAll(fd, script.opnResponse(request));
        if (m_count.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
            return;
        }
        std::vector<ReadChunk> chunks;
        for (size_t i = m_count.get(); i > 0; --i) {
            Bytes chunk = readChunk(fd);
            if (chunk.size() < 24) {
                break;
            }
            chunks.push_back({static_cast<char>(chunk[3]), chunk.size(), getUInt32(chunk, 16)});
        }
        drained.set_value(chunks);
        std::vector<Bytes> message;
        do {
            message.push_back(readChunk(fd));
        } while (message.back().size() >= 8 && message.back()[3] == 'C');
        Bytes body;
        OpcUa_UInt32 requestId = 0;
        if (script.readMessage(message, &body, &requestId) != OpcUa_Good) {
            return;
        }
        lastMessage.set_value(body.size());
        for (const Bytes& chunk : script.response(requestId, Bytes(10, 1))) {
            sendAll(fd, chunk);
        }
        closedByPeer(fd);
    }

private:
    std::future<size_t> m_count; /* taken by the test's thread, as the others */
};

/* A server that opens the channel and then stops reading its socket: the
 * client goes on sending until the request bytes it holds unsent reach
 * iTcpConnection_MaxQueuedBytes, holding at most that and the one request
 * that passed it; then each new request is refused at once with
 * BadResourceUnavailable, logged once for the connection, which stays.
 * Once the server reads, the client holds nothing, and a request of twice
 * the bound (several chunks) goes and is answered. */
TEST_F(SecureLoopback, AServerThatStopsReadingMakesTheClientHoldTheBoundAndOneRequest)
{
    constexpr OpcUa_Int32 kBound = 64 * 1024;
    LogCapture log;
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
    OpcUa_ProxyStub_g_Configuration.iTcpConnection_MaxQueuedBytes = kBound;
    listener.receiveBuffer(16384);
    auto script = std::make_shared<StalledServer>();
    std::future<std::vector<ReadChunk>> drained = script->drained.get_future();
    std::future<size_t> lastMessage = script->lastMessage.get_future();
    serve([script](int fd) { script->run(fd); });
    connect();
    Event event{};
    ASSERT_TRUE(waitEvent(0, &event));
    ASSERT_EQ(event.status, OpcUa_Good);

    const Bytes body(kRequestBody, 3);
    size_t accepted = 0;
    OpcUa_StatusCode refusal = OpcUa_Good;
    while (accepted < kMostRequests) {
        refusal = trySend(body, 0);
        if (refusal != OpcUa_Good) {
            break;
        }
        ++accepted;
        const Held held = heldBy(connection, tcp);
        ASSERT_LE(held.all(), kBound + kRequestChunk) << accepted << " requests sent";
        ASSERT_EQ(held.channelCounted, held.channel) << accepted;
        ASSERT_EQ(held.transportCounted, held.transport) << accepted;
    }
    EXPECT_EQ(refusal, OpcUa_BadResourceUnavailable) << accepted << " requests sent";
    const Held atBound = heldBy(connection, tcp);
    EXPECT_GE(atBound.all(), static_cast<OpcUa_UInt32>(kBound));
    EXPECT_EQ(trySend(body, 0), OpcUa_BadResourceUnavailable);
    EXPECT_EQ(trySend(Bytes(1, 1), 0), OpcUa_BadResourceUnavailable);
    EXPECT_EQ(recordsNaming(log, "iTcpConnection_MaxQueuedBytes"), 1u);
    EXPECT_EQ(heldBy(connection, tcp).all(), atBound.all()) << "nothing of a refused request is held";

    /* The server reads: every request sent arrives whole, none of the
     * refused ones, and the client holds nothing. */
    script->drain.set_value(accepted);
    ASSERT_EQ(drained.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    const std::vector<ReadChunk> chunks = drained.get();
    ASSERT_EQ(chunks.size(), accepted);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].size, kRequestChunk) << i;
        EXPECT_EQ(chunks[i].sequenceNumber, chunks[0].sequenceNumber + i) << i;
    }
    EXPECT_TRUE(settled(connection, tcp).none());

    /* Nothing is queued: a request larger than the bound goes whole. */
    EXPECT_EQ(trySend(Bytes(2 * kBound, 4), 0), OpcUa_Good);
    ASSERT_EQ(lastMessage.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_EQ(lastMessage.get(), size_t{2 * kBound});
    ASSERT_TRUE(waitResponses(1));
    EXPECT_EQ(responsesNow()[0], OpcUa_Good);
    EXPECT_EQ(eventCount(), 1u) << "the connection stayed";
    EXPECT_EQ(recordsNaming(log, "iTcpConnection_MaxQueuedBytes"), 1u);
}

/* Requests that time out, and one given up after two of its chunks went,
 * leave their bytes queued (their sequence numbers are taken, so they are
 * sent, never dropped): those bytes count against the bound until they are
 * written, so that new requests stay refused while the server does not
 * read, however many earlier ones timed out. Once the server reads, every
 * chunk arrives in sequence and nothing stays counted. */
TEST_F(SecureLoopback, TimedOutAndAbandonedRequestsCountUntilTheirBytesAreSent)
{
    constexpr OpcUa_Int32 kBound = 256 * 1024;
    OpcUa_ProxyStub_g_Configuration.iTcpConnection_MaxQueuedBytes = kBound;
    listener.receiveBuffer(16384);
    auto script = std::make_shared<StalledServer>();
    std::future<std::vector<ReadChunk>> drained = script->drained.get_future();
    std::future<size_t> lastMessage = script->lastMessage.get_future();
    serve([script](int fd) { script->run(fd); });
    connect();
    Event event{};
    ASSERT_TRUE(waitEvent(0, &event));
    ASSERT_EQ(event.status, OpcUa_Good);

    /* Given up after two chunks: the abort chunk ends it. */
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_SecureConnection_BeginSendRequest(connection, &out), OpcUa_Good);
    Bytes large(140000, 5);
    ASSERT_EQ(OpcUa_Stream_Write(out, large.data(), static_cast<OpcUa_UInt32>(large.size())), OpcUa_Good);
    ASSERT_EQ(OpcUa_SecureConnection_AbortSendRequest(connection, OpcUa_BadRequestCancelledByClient, nullptr, &out),
              OpcUa_Good);
    Held held = heldBy(connection, tcp);
    ASSERT_LT(held.all(), static_cast<OpcUa_UInt32>(kBound));
    EXPECT_EQ(held.transportCounted, held.transport);

    const Bytes body(kRequestBody, 3);
    size_t timed = 0;
    OpcUa_StatusCode refusal = OpcUa_Good;
    while (timed < kMostRequests) {
        refusal = trySend(body, 300);
        if (refusal != OpcUa_Good) {
            break;
        }
        ++timed;
        held = heldBy(connection, tcp);
        ASSERT_LE(held.all(), kBound + kRequestChunk) << timed << " requests sent";
    }
    EXPECT_EQ(refusal, OpcUa_BadResourceUnavailable) << timed << " requests sent";

    /* all of them time out; their bytes stay, counted, and still refuse */
    ASSERT_TRUE(waitResponses(timed));
    const std::vector<OpcUa_StatusCode> timedOut = responsesNow();
    for (size_t i = 0; i < timed; ++i) {
        EXPECT_EQ(timedOut[i], OpcUa_BadTimeout) << i;
    }
    const Held afterTimeouts = heldBy(connection, tcp);
    EXPECT_GE(afterTimeouts.all(), static_cast<OpcUa_UInt32>(kBound));
    EXPECT_EQ(afterTimeouts.channelCounted, afterTimeouts.channel);
    EXPECT_EQ(afterTimeouts.transportCounted, afterTimeouts.transport);
    EXPECT_EQ(trySend(body, 300), OpcUa_BadResourceUnavailable);

    /* the server reads: the abandoned message's two chunks and its abort,
     * then every timed-out request, in sequence */
    script->drain.set_value(3 + timed);
    ASSERT_EQ(drained.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    const std::vector<ReadChunk> chunks = drained.get();
    ASSERT_EQ(chunks.size(), 3 + timed);
    EXPECT_EQ(chunks[0].type, 'C');
    EXPECT_EQ(chunks[1].type, 'C');
    EXPECT_EQ(chunks[2].type, 'A');
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].sequenceNumber, chunks[0].sequenceNumber + i) << i;
        if (i >= 3) {
            EXPECT_EQ(chunks[i].type, 'F') << i;
            EXPECT_EQ(chunks[i].size, kRequestChunk) << i;
        }
    }
    EXPECT_TRUE(settled(connection, tcp).none());

    /* refused no more, and answered */
    EXPECT_EQ(trySend(body, 0), OpcUa_Good);
    ASSERT_EQ(lastMessage.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_EQ(lastMessage.get(), kRequestBody);
    ASSERT_TRUE(waitResponses(timed + 1));
    EXPECT_EQ(responsesNow()[timed], OpcUa_Good);
    EXPECT_EQ(eventCount(), 1u) << "the connection stayed";
}

} // namespace

}  // namespace secureconnection_loopback_test
