/* The secure listener on the real UA TCP listener over loopback, with a raw
 * socket client whose secure conversation chunks come from the stack's own
 * chunk stream. Runs with and without a thread per client. */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "listener_harness.h"
#include "opcua_securechannel_shared.h"
#include "opcua_p_socketmanager.h"
#include "opcua_queuedresponses.h"
#include "opcua_tcplistener.h"
#include "opcua_tcpstream.h"
#include "platforms/linux/pki_test_support.h"

namespace loopback_test {

namespace {

using namespace ListenerTest;

constexpr int kWaitMs = 5000;

Identity& loopbackServerIdentity()
{
    static Identity id = makeIdentity("Ostrik secure listener loopback server");
    return id;
}

/* From 127.0.0.1, or from another loopback address when given (host byte
 * order), so that tests can play several peers. */
int connectTo(uint16_t port, uint32_t from = 0, int receiveBuffer = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0) {
        /* before the connect: the window the peer is offered stays small */
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    if (fd >= 0 && from != 0) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(from);
        if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        fd = -1;
    }
    timeval timeout{kWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

void sendAll(int fd, const Bytes& bytes)
{
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

Bytes readExactly(int fd, size_t size)
{
    Bytes all;
    while (all.size() < size) {
        uint8_t buffer[4096];
        const ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), size - all.size()), 0);
        if (n <= 0) {
            break;
        }
        all.insert(all.end(), buffer, buffer + n);
    }
    return all;
}

/* An ERR of the status whose Reason names it: "ERRF", size, status, reason. */
void expectErr(const Bytes& err, OpcUa_StatusCode status)
{
    const std::string reason = OpcUa_TcpStream_ErrorReason(status);
    ASSERT_EQ(err.size(), 16u + reason.size());
    EXPECT_EQ(std::string(err.begin(), err.begin() + 4), "ERRF");
    EXPECT_EQ(SecureTest::getUInt32(err, 8), status);
    EXPECT_EQ(SecureTest::getUInt32(err, 12), reason.size());
    EXPECT_EQ(std::string(err.begin() + 16, err.end()), reason);
}

/* One whole UA TCP chunk; empty when the connection ended. */
Bytes readChunk(int fd)
{
    Bytes header = readExactly(fd, 8);
    if (header.size() < 8) {
        return {};
    }
    const size_t size = SecureTest::getUInt32(header, 4);
    Bytes rest = readExactly(fd, size - 8);
    header.insert(header.end(), rest.begin(), rest.end());
    return header;
}

Bytes hello()
{
    const std::string url = "opc.tcp://127.0.0.1";
    Bytes chunk = {'H', 'E', 'L', 'F', 0, 0, 0, 0};
    for (OpcUa_UInt32 value : {0u, 65536u, 65536u, 0u, 0u, static_cast<OpcUa_UInt32>(url.size())}) {
        for (int i = 0; i < 4; ++i) {
            chunk.push_back(static_cast<OpcUa_Byte>(value >> (8 * i)));
        }
    }
    chunk.insert(chunk.end(), url.begin(), url.end());
    SecureTest::putUInt32(chunk, 4, static_cast<OpcUa_UInt32>(chunk.size()));
    return chunk;
}

OpcUa_UInt32 channelCount(OpcUa_SecureListener* record)
{
    OpcUa_UInt32 count = 0;
    OpcUa_List_Enter(record->ChannelManager->SecureChannels);
    OpcUa_List_GetNumberOfElements(record->ChannelManager->SecureChannels, &count);
    OpcUa_List_Leave(record->ChannelManager->SecureChannels);
    return count;
}

/* Waits for the channel count, ticking the expiry timer meanwhile if asked. */
bool channelsBecome(OpcUa_SecureListener* record, OpcUa_UInt32 wanted, bool tick = true)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (channelCount(record) != wanted) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (tick) {
            OpcUa_SecureListener_ChannelManager_TimerCallback(record->ChannelManager, nullptr, 10000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class SecureLoopbackTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stack.ok());
        OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled = GetParam() ? OpcUa_True : OpcUa_False;
        ASSERT_EQ(OpcUa_TcpListener_Create(&tcp), OpcUa_Good);
        server = std::make_unique<Server>(loopbackServerIdentity(), &store.config, true, true, tcp,
                                          "opc.tcp://127.0.0.1:0");
        ASSERT_EQ(server->status, OpcUa_Good);
        port = static_cast<OpcUa_InternalSocket*>(static_cast<OpcUa_TcpListener*>(tcp->Handle)->Socket)->usPort;
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        if (server != nullptr) {
            EXPECT_EQ(OpcUa_Listener_Close(server->listener), OpcUa_Good);
        }
        server.reset();
        OpcUa_Listener_Delete(&tcp);
    }

    /* A raw client through HEL/ACK. */
    int handshake(uint32_t from = 0, int receiveBuffer = 0)
    {
        int fd = connectTo(port, from, receiveBuffer);
        EXPECT_GE(fd, 0);
        sendAll(fd, hello());
        Bytes ack = readChunk(fd);
        EXPECT_EQ(ack.size(), 28u);
        return fd;
    }

    SecureTest::StackScope stack;
    PkiTest::Store store;
    OpcUa_Listener* tcp = nullptr;
    std::unique_ptr<Server> server;
    uint16_t port = 0;
};

TEST_P(SecureLoopbackTest, OpnRequestAndCloOverTheWire)
{
    int fd = handshake();
    ASSERT_GE(fd, 0);
    /* The connection handle is the transport's; the client only needs one
     * for its own channel. */
    int own = 0;
    Client client(*server, &own, kNone, OpcUa_SecureChannel_Mode_None);
    sendAll(fd, client.opn());
    Bytes response = readChunk(fd);
    ASSERT_FALSE(response.empty());
    ASSERT_EQ(client.acceptOpn(response), OpcUa_Good);
    EXPECT_EQ(client.token.ChannelId, 1u);

    for (int i = 0; i < 3; ++i) {
        for (const Bytes& chunk : client.read(i == 2 ? 20000 : 1)) {
            sendAll(fd, chunk);
        }
        Bytes answer = readChunk(fd);
        ASSERT_FALSE(answer.empty());
        OpcUa_UInt32 type = 0;
        ASSERT_EQ(client.acceptMsg({answer}, &type), OpcUa_Good);
        EXPECT_EQ(type, OpcUa_ServiceFault_EncodeableType.TypeId);
    }

    sendAll(fd, client.clo()[0]);
    /* No answer, no ERR: the server just closes. */
    Bytes after = readChunk(fd);
    EXPECT_TRUE(after.empty());
    close(fd);
}

/* Each connection's message chunks find the channel the connection carries
 * (kept in its record from its first message chunk), however the clients
 * take turns; a chunk on one connection that names another connection's
 * channel is refused as before (BadSecureChannelIdInvalid, an ERR and the
 * close of that connection only), and the other channel goes on serving. */
TEST_P(SecureLoopbackTest, EachConnectionCarriesItsChannelAndNoOther)
{
    auto* record = static_cast<OpcUa_SecureListener*>(server->listener->Handle);
    int fds[2] = {handshake(), handshake()};
    int own[2] = {0, 0};
    std::unique_ptr<Client> clients[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_GE(fds[i], 0);
        clients[i].reset(new Client(*server, &own[i], kNone, OpcUa_SecureChannel_Mode_None));
        sendAll(fds[i], clients[i]->opn());
        ASSERT_EQ(clients[i]->acceptOpn(readChunk(fds[i])), OpcUa_Good);
    }
    const auto served = [&](int i) {
        sendAll(fds[i], clients[i]->read()[0]);
        Bytes answer = readChunk(fds[i]);
        OpcUa_UInt32 type = 0;
        return !answer.empty() && clients[i]->acceptMsg({answer}, &type) == OpcUa_Good &&
               type == OpcUa_ServiceFault_EncodeableType.TypeId;
    };
    /* turns taken: each chunk's connection differs from the last one's */
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(served(i)) << "round " << round << ", client " << i;
        }
    }
    const OpcUa_UInt32 ids[2] = {clients[0]->token.ChannelId, clients[1]->token.ChannelId};
    ASSERT_NE(ids[0], ids[1]);
    for (int i = 0; i < 2; ++i) {
        OpcUa_SecureChannel* channel = nullptr;
        ASSERT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(record->ChannelManager, ids[i],
                                                                                 &channel),
                  OpcUa_Good);
        /* the slot is the listener's, read under its mutex */
        OpcUa_Mutex_Lock(record->Mutex);
        EXPECT_EQ(static_cast<OpcUa_TcpListener_Connection*>(channel->TransportConnection)->pCarriedChannel, channel)
            << "client " << i;
        OpcUa_Mutex_Unlock(record->Mutex);
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(record->ChannelManager, &channel);
    }
    /* the second client names the first one's channel */
    clients[1]->channel->SecureChannelId = ids[0];
    sendAll(fds[1], clients[1]->read()[0]);
    expectErr(readChunk(fds[1]), OpcUa_BadSecureChannelIdInvalid);
    EXPECT_TRUE(readChunk(fds[1]).empty());
    EXPECT_TRUE(served(0));
    EXPECT_TRUE(served(0));
    for (int fd : fds) {
        close(fd);
    }
}

/* A renewed channel over the wire: the client's requests under the first
 * token are served until it sends under the renewed one, then one under the
 * first token again ends the connection with an ERR naming
 * BadSecureChannelTokenUnknown. A request whose first chunks went out under
 * the first token and its last under the renewed one is served. */
TEST_P(SecureLoopbackTest, AfterTheRenewedTokenWasUsedTheFirstOneEndsTheConnection)
{
    int fd = handshake();
    ASSERT_GE(fd, 0);
    int own = 0;
    Client client(*server, &own, kNone, OpcUa_SecureChannel_Mode_None);
    sendAll(fd, client.opn());
    ASSERT_EQ(client.acceptOpn(readChunk(fd)), OpcUa_Good);
    sendAll(fd, client.opn(OpcUa_SecurityTokenRequestType_Renew));
    ASSERT_EQ(client.acceptOpn(readChunk(fd)), OpcUa_Good);
    ASSERT_EQ(client.channel->CurrentToken.TokenId, 2u);

    /* A request of several chunks, its token moving from the first to the
     * renewed one after its first chunks: the body is the None chunks' bodies
     * (24 header bytes each), written again under a switching channel. */
    auto straddling = [&client]() {
        const OpcUa_UInt32 sequence = client.channel->LastSentSequenceNumber;
        OpcUa_SecureChannel_SetCurrentTokenActive(client.channel, OpcUa_False);
        Bytes body;
        for (const Bytes& chunk : client.read(12000)) {
            body.insert(body.end(), chunk.begin() + 24, chunk.end());
        }
        client.channel->LastSentSequenceNumber = sequence;
        SecureTest::CaptureTransport capture(kChunkLength);
        OpcUa_OutputStream* out = nullptr;
        EXPECT_EQ(OpcUa_SecureStream_CreateOutput(capture.stream(), OpcUa_SecureStream_MessageType_Msg, 500,
                                                  client.channel, &out),
                  OpcUa_Good);
        EXPECT_GT(body.size(), 2u * kChunkLength);
        const OpcUa_UInt32 first = static_cast<OpcUa_UInt32>(body.size()) - kChunkLength;
        EXPECT_EQ(OpcUa_Stream_Write(out, body.data(), first), OpcUa_Good);
        OpcUa_SecureChannel_SetCurrentTokenActive(client.channel, OpcUa_True);
        EXPECT_EQ(OpcUa_Stream_Write(out, body.data() + first, static_cast<OpcUa_UInt32>(body.size()) - first),
                  OpcUa_Good);
        EXPECT_EQ(OpcUa_Stream_Close(out), OpcUa_Good);
        OpcUa_Stream_Delete(&out);
        EXPECT_GE(capture.chunks.size(), 3u);
        if (!capture.chunks.empty()) {
            EXPECT_EQ(SecureTest::getUInt32(capture.chunks.front(), 12), 1u);
            EXPECT_EQ(SecureTest::getUInt32(capture.chunks.back(), 12), 2u);
        }
        return capture.chunks;
    };

    struct Step {
        const char* name;
        bool renewed; /* the request under the renewed token */
        bool straddles;
        bool answered;
    };
    const Step steps[] = {
        {"under the first token", false, false, true},
        {"from the first token to the renewed one", false, true, true},
        {"under the renewed token", true, false, true},
        {"under the first token again", false, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.straddles) {
            for (const Bytes& chunk : straddling()) {
                sendAll(fd, chunk);
            }
        } else {
            OpcUa_SecureChannel_SetCurrentTokenActive(client.channel, step.renewed ? OpcUa_True : OpcUa_False);
            for (const Bytes& chunk : client.read()) {
                sendAll(fd, chunk);
            }
        }
        Bytes answer = readChunk(fd);
        if (!step.answered) {
            expectErr(answer, OpcUa_BadSecureChannelTokenUnknown);
            EXPECT_TRUE(readChunk(fd).empty());
            break;
        }
        ASSERT_FALSE(answer.empty());
        OpcUa_UInt32 type = 0;
        ASSERT_EQ(client.acceptMsg({answer}, &type), OpcUa_Good);
        EXPECT_EQ(type, OpcUa_ServiceFault_EncodeableType.TypeId);
        /* the answer follows the token the server received last */
        EXPECT_EQ(SecureTest::getUInt32(answer, 12), step.renewed || step.straddles ? 2u : 1u);
    }
    close(fd);
}

TEST_P(SecureLoopbackTest, RefusedOpnAndExpiredChannelEndWithAnErr)
{
    /* An OPN for a policy not offered. */
    int fd = handshake();
    ASSERT_GE(fd, 0);
    int own = 0;
    Client client(*server, &own, "http://opcfoundation.org/UA/SecurityPolicy#Basic256", 1);
    sendAll(fd, client.opn());
    Bytes err = readChunk(fd);
    expectErr(err, OpcUa_BadSecurityPolicyRejected);
    EXPECT_TRUE(readChunk(fd).empty());
    close(fd);

    /* A client that says HEL and then nothing: its channel record expires
     * (the timer is driven here) and the client hears why. */
    auto* record = static_cast<OpcUa_SecureListener*>(server->listener->Handle);
    ASSERT_TRUE(channelsBecome(record, 0));
    int silent = handshake();
    ASSERT_GE(silent, 0);
    /* The ACK may reach us before the listener has made the channel. */
    ASSERT_TRUE(channelsBecome(record, 1, false));
    for (int tick = 0; tick < 2; ++tick) {
        OpcUa_SecureListener_ChannelManager_TimerCallback(record->ChannelManager, nullptr, 10000);
    }
    err = readChunk(silent);
    expectErr(err, OpcUa_BadSecureChannelClosed);
    EXPECT_TRUE(readChunk(silent).empty());
    close(silent);
}

TEST_P(SecureLoopbackTest, ClientsThatDisconnectWhileTheirChannelsExpireLeaveNothingBehind)
{
    /* Disconnects on the socket threads race with expiry on this thread. */
    auto* record = static_cast<OpcUa_SecureListener*>(server->listener->Handle);
    for (int round = 0; round < 20; ++round) {
        int fd = handshake();
        ASSERT_GE(fd, 0);
        OpcUa_SecureListener_ChannelManager_TimerCallback(record->ChannelManager, nullptr, 10000);
        std::thread leave([fd] { close(fd); });
        OpcUa_SecureListener_ChannelManager_TimerCallback(record->ChannelManager, nullptr, 10000);
        leave.join();
    }
    /* Whatever is left goes at the next ticks. */
    EXPECT_TRUE(channelsBecome(record, 0));
}

/* Connections that said HEL and never OPN are bounded: one more than the
 * limit closes the oldest (with an ERR), the newest is served. */
TEST_P(SecureLoopbackTest, TheOldestConnectionWithoutOpnGoesBeyondTheLimit)
{
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxUnestablishedConnections = 3;
    auto* record = static_cast<OpcUa_SecureListener*>(server->listener->Handle);
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i) {
        int fd = handshake();
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        /* one at a time, so that the order of age is the order here (a
         * closed one stays listed until the timer's next tick) */
        ASSERT_TRUE(channelsBecome(record, static_cast<OpcUa_UInt32>(i + 1), false));
    }
    for (int i = 0; i < 2; ++i) {
        Bytes err = readChunk(fds[i]);
        SCOPED_TRACE(i);
        expectErr(err, OpcUa_BadTcpNotEnoughResources);
        EXPECT_TRUE(readChunk(fds[i]).empty());
    }
    int own = 0;
    Client client(*server, &own, kNone, OpcUa_SecureChannel_Mode_None);
    sendAll(fds[4], client.opn());
    Bytes response = readChunk(fds[4]);
    ASSERT_FALSE(response.empty());
    EXPECT_EQ(client.acceptOpn(response), OpcUa_Good);
    for (int fd : fds) {
        close(fd);
    }
    EXPECT_TRUE(channelsBecome(record, 0));
}

/* The exact order of the remote crash: the timer takes an expired channel,
 * the peer's close is processed to its end (the transport frees its
 * connection record), then the timer closes the channel's connection. */
struct CloseWhileReported {
    OpcUa_SecureListener_ChannelManager_PfnChannelRemoved* original = nullptr;
    OpcUa_Void* originalData = nullptr;
    OpcUa_TcpListener* tcp = nullptr;
    int fd = -1;
    bool transportLetGo = false;

    static OpcUa_Void onRemoved(OpcUa_SecureChannel* channel, OpcUa_Void* data)
    {
        auto* self = static_cast<CloseWhileReported*>(data);
        close(self->fd);
        self->fd = -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            OpcUa_UInt32 count = 1;
            OpcUa_TcpListener_ConnectionManager_GetConnectionCount(self->tcp->ConnectionManager, &count);
            if (count == 0) {
                self->transportLetGo = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        self->original(channel, self->originalData);
    }
};

TEST_P(SecureLoopbackTest, APeerCloseBetweenExpiryAndTheConnectionsCloseIsSafe)
{
    auto* record = static_cast<OpcUa_SecureListener*>(server->listener->Handle);
    CloseWhileReported order;
    order.tcp = static_cast<OpcUa_TcpListener*>(tcp->Handle);
    for (int round = 0; round < 3; ++round) {
        order.fd = handshake();
        ASSERT_GE(order.fd, 0);
        ASSERT_TRUE(channelsBecome(record, 1, false));
        order.transportLetGo = false;
        order.original = record->ChannelManager->ChannelRemovedCallback;
        order.originalData = record->ChannelManager->ChannelRemovedCallbackData;
        record->ChannelManager->ChannelRemovedCallback = &CloseWhileReported::onRemoved;
        record->ChannelManager->ChannelRemovedCallbackData = &order;
        /* A HEL-only channel goes at the second tick. */
        for (int tick = 0; tick < 2; ++tick) {
            OpcUa_SecureListener_ChannelManager_TimerCallback(record->ChannelManager, nullptr, 10000);
        }
        record->ChannelManager->ChannelRemovedCallback = order.original;
        record->ChannelManager->ChannelRemovedCallbackData = order.originalData;
        EXPECT_TRUE(order.transportLetGo);
        EXPECT_TRUE(channelsBecome(record, 0));
    }
}

/* One whole message's chunks, up to its final one; their bytes, 0 when the
 * connection ended first. */
size_t readMessage(int fd)
{
    size_t bytes = 0;
    for (;;) {
        const Bytes chunk = readChunk(fd);
        if (chunk.size() < 8) {
            return 0;
        }
        bytes += chunk.size();
        if (chunk[3] == 'F') {
            return bytes;
        }
    }
}

size_t unsentBytes(const OpcUa_BufferList* element)
{
    size_t bytes = 0;
    for (; element != nullptr; element = element->pNext) {
        bytes += element->Buffer.EndOfData - element->Buffer.Position;
    }
    return bytes;
}

/* What a server connection holds to send, in its channel's queue and the
 * transport's, walked, and what each counts, and whether reading is held,
 * all at one moment: under the channel's write mutex and the connection's
 * mutex, in that order, which every change of either queue and the hold's
 * setting take. (The socket's thread takes the connection's mutex again
 * before it frees the record once the peer closed: what was read here comes
 * before that.) */
struct Waiting {
    size_t channel = 0;
    size_t channelCounted = 0;
    size_t transport = 0;
    size_t transportCounted = 0;
    /* the process's total and the peer address's account of queued
     * response bytes (what the server's answer budgets count) */
    size_t processCounted = 0;
    size_t peerCounted = 0;
    bool readingHeld = false;
    size_t all() const { return channel + transport; }
};

Waiting waitingOn(OpcUa_SecureChannel* channel, OpcUa_TcpListener_Connection* connection)
{
    Waiting w;
    channel->LockWriteMutex(channel);
    OpcUa_Mutex_Lock(connection->Mutex);
    w.channel = unsentBytes(channel->QueuedOutput);
    w.channelCounted = OpcUa_SecureChannel_QueuedBytes(channel);
    w.transport = unsentBytes(connection->pSendQueue);
    w.transportCounted = OpcUa_TcpListener_QueuedBytes(connection);
    w.processCounted = OpcUa_QueuedResponses_Total();
    w.peerCounted = channel->PeerQueue != nullptr ? __atomic_load_n(&channel->PeerQueue->Queued, __ATOMIC_RELAXED) : 0;
    w.readingHeld = connection->bNoRcvUntilDone != OpcUa_False;
    OpcUa_Mutex_Unlock(connection->Mutex);
    channel->UnlockWriteMutex(channel);
    return w;
}

/* A client that sends requests with large answers and reads none (its
 * receive window small, so that the sockets hold little): the server stops
 * reading its connection once the answers waiting in the channel and the
 * transport pass iTcpListener_MaxQueuedBytes, holding at most that and the
 * answer that passed it, far fewer than the ten answers the count allows.
 * Once the client reads, every request is answered, and nothing stays
 * counted. */
TEST_P(SecureLoopbackTest, AClientThatDoesNotReadMakesTheServerHoldTheBoundAndOneAnswer)
{
    constexpr int kRequests = 40;
    constexpr OpcUa_Int32 kBound = 256 * 1024;
    auto* record = static_cast<OpcUa_SecureListener*>(server->listener->Handle);
    std::atomic<int> answered{0};
    server->answerNodes = 20000;
    server->onRequest = [&answered] { answered.fetch_add(1); };
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxQueuedBytes = kBound;
    /* The socket's thread reads the three above after it took the channel
     * list's lock for the new connection's channel: this look publishes
     * them. */
    ASSERT_EQ(channelCount(record), 0u);
    int fd = handshake(0, 16384);
    ASSERT_GE(fd, 0);
    int own = 0;
    Client client(*server, &own, kNone, OpcUa_SecureChannel_Mode_None);
    sendAll(fd, client.opn());
    ASSERT_EQ(client.acceptOpn(readChunk(fd)), OpcUa_Good);
    /* one answer read at once: its size */
    sendAll(fd, client.read()[0]);
    const size_t answer = readMessage(fd);
    ASSERT_GT(answer, 4u * 65536u);
    OpcUa_SecureChannel* channel = nullptr;
    ASSERT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(record->ChannelManager,
                                                                             client.token.ChannelId, &channel),
              OpcUa_Good);
    auto* connection = static_cast<OpcUa_TcpListener_Connection*>(channel->TransportConnection);
    ASSERT_NE(connection, nullptr);

    /* built first: the client's chunks use the server's encoder, which its
     * thread uses for the answers */
    std::vector<Bytes> requests;
    for (int i = 0; i < kRequests; ++i) {
        requests.push_back(client.read()[0]);
    }
    for (const Bytes& request : requests) {
        sendAll(fd, request);
    }
    const auto holding = [&]() -> bool {
        return __atomic_load_n(&connection->bNoRcvUntilDone, __ATOMIC_ACQUIRE) != OpcUa_False;
    };
    /* Reading held with requests left unread. */
    bool sawHold = false;
    int answeredThen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!sawHold && std::chrono::steady_clock::now() < deadline) {
        answeredThen = answered.load();
        sawHold = answeredThen < 1 + kRequests && holding();
        if (!sawHold) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(sawHold) << answeredThen << " answered, reading never held";
    const Waiting held = waitingOn(channel, connection);
    EXPECT_LE(held.all(), kBound + answer) << answeredThen - 1 << " of " << kRequests << " answered";
    EXPECT_EQ(held.channelCounted, held.channel);
    EXPECT_EQ(held.transportCounted, held.transport);
    /* the one connection's queues are all the process and its peer address
     * hold for the answers' budgets */
    EXPECT_EQ(held.processCounted, held.all());
    EXPECT_EQ(held.peerCounted, held.all());
    EXPECT_EQ(connection->pPeerQueue, channel->PeerQueue);

    /* The client reads: reading resumes until every request is answered. */
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_EQ(readMessage(fd), answer) << "answer " << i;
    }
    EXPECT_EQ(answered.load(), 1 + kRequests);
    /* the last bytes may reach the client before the transport notes them
     * written */
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    Waiting after = waitingOn(channel, connection);
    while ((after.all() != 0 || after.readingHeld) && std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        after = waitingOn(channel, connection);
    }
    EXPECT_EQ(after.all(), 0u);
    EXPECT_EQ(after.channelCounted, 0u);
    EXPECT_EQ(after.transportCounted, 0u);
    EXPECT_EQ(after.processCounted, 0u);
    EXPECT_EQ(after.peerCounted, 0u);
    EXPECT_EQ(OpcUa_SecureChannel_QueuedMessages(channel), 0u);
    EXPECT_FALSE(after.readingHeld);
    close(fd);
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(record->ChannelManager, &channel);
    EXPECT_TRUE(channelsBecome(record, 0));
}

/* Several clients that send requests with large answers and read none,
 * each far below iTcpListener_MaxQueuedBytes, together over a small
 * iTcpListener_MaxQueuedBytesTotal: every one of them has its reading held,
 * and what the server holds for all of them stays within the total and one
 * answer per connection (without the total each would hold all of its
 * answers). A client that reads is answered meanwhile, request after
 * request. Then half the silent clients read all their answers (the holds
 * lift as their queues drain) and the others close with answers still
 * queued: the listener's counts come back to 0. */
TEST_P(SecureLoopbackTest, SilentClientsTogetherPastTheTotalAreHeldAndAReadingClientIsAnswered)
{
    constexpr int kSilent = 4;
    constexpr int kRequests = 8;
    constexpr int kReads = 3;
    auto* record = static_cast<OpcUa_SecureListener*>(server->listener->Handle);
    std::atomic<int> answered{0};
    server->answerNodes = 20000;
    server->onRequest = [&answered] { answered.fetch_add(1); };
    /* The socket's threads read these after they took the channel list's
     * lock for their connection's channel: the look below publishes them. */
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxQueuedBytes = -1;
    ASSERT_EQ(channelCount(record), 0u);

    struct Silent {
        int fd = -1;
        int own = 0;
        std::unique_ptr<Client> client;
        OpcUa_SecureChannel* channel = nullptr;
        OpcUa_TcpListener_Connection* connection = nullptr;
        std::vector<Bytes> requests;
    };
    std::deque<Silent> silent(kSilent);
    Silent reader;
    size_t answer = 0;
    const auto openChannel = [&](Silent& peer) {
        peer.fd = handshake(0, 16384);
        ASSERT_GE(peer.fd, 0);
        peer.client = std::make_unique<Client>(*server, &peer.own, kNone, OpcUa_SecureChannel_Mode_None);
        sendAll(peer.fd, peer.client->opn());
        ASSERT_EQ(peer.client->acceptOpn(readChunk(peer.fd)), OpcUa_Good);
        ASSERT_EQ(OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(
                      record->ChannelManager, peer.client->token.ChannelId, &peer.channel),
                  OpcUa_Good);
        peer.connection = static_cast<OpcUa_TcpListener_Connection*>(peer.channel->TransportConnection);
        ASSERT_NE(peer.connection, nullptr);
    };
    openChannel(reader);
    ASSERT_FALSE(HasFatalFailure());
    /* one answer read at once: its size */
    sendAll(reader.fd, reader.client->read()[0]);
    answer = readMessage(reader.fd);
    ASSERT_GT(answer, 4u * 65536u);
    ASSERT_LT(kRequests * answer, size_t{OPCUA_TCPLISTENER_DEFAULT_MAX_QUEUED_BYTES}) << "each below its own bound";
    const size_t bound = 2 * answer;
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxQueuedBytesTotal = static_cast<OpcUa_Int32>(bound);
    for (Silent& peer : silent) {
        openChannel(peer);
        ASSERT_FALSE(HasFatalFailure());
    }
    /* built first: the clients' chunks use the server's encoder, which its
     * threads use for the answers */
    for (Silent& peer : silent) {
        for (int i = 0; i < kRequests; ++i) {
            peer.requests.push_back(peer.client->read()[0]);
        }
    }
    for (int i = 0; i < kReads; ++i) {
        reader.requests.push_back(reader.client->read()[0]);
    }
    for (Silent& peer : silent) {
        for (const Bytes& request : peer.requests) {
            sendAll(peer.fd, request);
        }
    }

    const auto held = [](const Silent& peer) {
        return __atomic_load_n(&peer.connection->bNoRcvUntilDone, __ATOMIC_ACQUIRE) != OpcUa_False;
    };
    /* every silent one held, or else all their requests answered */
    const int all = 1 + kSilent * kRequests;
    int heldCount = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        heldCount = 0;
        for (const Silent& peer : silent) {
            heldCount += held(peer) ? 1 : 0;
        }
        if (heldCount == kSilent || answered.load() == all) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(heldCount, kSilent) << answered.load() - 1 << " of " << kSilent * kRequests << " answered";
    size_t holding = 0;
    for (Silent& peer : silent) {
        const Waiting w = waitingOn(peer.channel, peer.connection);
        EXPECT_EQ(w.channelCounted, w.channel);
        EXPECT_EQ(w.transportCounted, w.transport);
        holding += w.all();
    }
    EXPECT_LE(holding, bound + kSilent * answer) << answered.load() - 1 << " of " << kSilent * kRequests
                                                 << " answered";

    /* the reading client is answered, one request after another */
    for (const Bytes& request : reader.requests) {
        sendAll(reader.fd, request);
        ASSERT_EQ(readMessage(reader.fd), answer);
    }

    /* half of them read everything: their holds lift as they drain */
    const int readers = kSilent / 2;
    for (int p = 0; p < readers; ++p) {
        for (int i = 0; i < kRequests; ++i) {
            ASSERT_EQ(readMessage(silent[p].fd), answer) << "client " << p << ", answer " << i;
        }
    }
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    const auto drained = [&] {
        for (int p = 0; p < readers; ++p) {
            const Waiting w = waitingOn(silent[p].channel, silent[p].connection);
            if (w.all() != 0 || w.readingHeld) {
                return false;
            }
        }
        return true;
    };
    while (!drained() && std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(drained());

    /* all close, the others with answers still queued */
    for (Silent& peer : silent) {
        close(peer.fd);
        OpcUa_SecureListener_ChannelManager_ReleaseChannel(record->ChannelManager, &peer.channel);
    }
    close(reader.fd);
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(record->ChannelManager, &reader.channel);
    EXPECT_TRUE(channelsBecome(record, 0));
    OpcUa_UInt32 connections = 1;
    const auto gone = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (connections != 0 && std::chrono::steady_clock::now() < gone) {
        OpcUa_TcpListener_ConnectionManager_GetConnectionCount(
            static_cast<OpcUa_TcpListener*>(tcp->Handle)->ConnectionManager, &connections);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(connections, 0u);
    EXPECT_EQ(OpcUa_TcpListener_QueuedBytesTotal(tcp), 0u);
    EXPECT_EQ(OpcUa_SecureListener_QueuedBytes(server->listener), 0u);
    /* what the answers' budgets count went with the connections, and so did
     * the peer address's account */
    EXPECT_EQ(OpcUa_QueuedResponses_Total(), 0u);
    EXPECT_EQ(OpcUa_QueuedResponses_Peers(), 0u);
}

/* A raw peer with an open None channel. */
struct Peer {
    int fd = -1;
    OpcUa_UInt32 channelId = 0;
};

/* Whether the peer got an ERR with the status and then the close. */
void expectClosedWith(int fd, OpcUa_StatusCode status)
{
    Bytes err = readChunk(fd);
    expectErr(err, status);
    EXPECT_TRUE(readChunk(fd).empty());
}

/* Whether nothing arrived for the peer: a connection closed by the same
 * step as others would have its ERR there already. */
bool quiet(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 50) == 0;
}

class SessionlessChannelTest : public SecureLoopbackTest {
protected:
    void TearDown() override
    {
        for (const Peer& peer : peers) {
            close(peer.fd);
        }
        SecureLoopbackTest::TearDown();
    }

    /* A peer that opened a None channel; the channels' order of silence is
     * the order of opening (ticks apart). */
    Peer& open(uint32_t from = 0, bool session = false)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        peers.emplace_back();
        Peer& peer = peers.back();
        peer.fd = handshake(from);
        int own = 0;
        Client client(*server, &own, kNone, OpcUa_SecureChannel_Mode_None);
        sendAll(peer.fd, client.opn());
        Bytes response = readChunk(peer.fd);
        EXPECT_EQ(client.acceptOpn(response), OpcUa_Good);
        peer.channelId = client.token.ChannelId;
        if (session) {
            EXPECT_EQ(OpcUa_SecureListener_SetSessionActive(server->listener, peer.channelId, OpcUa_True), OpcUa_Good);
        }
        return peer;
    }

    /* Channels that still have their connection. */
    OpcUa_UInt32 connected()
    {
        auto* record = static_cast<OpcUa_SecureListener*>(server->listener->Handle);
        OpcUa_UInt32 count = 0;
        OpcUa_List* list = record->ChannelManager->SecureChannels;
        OpcUa_List_Enter(list);
        OpcUa_List_ResetCurrent(list);
        for (auto* channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetCurrentElement(list)); channel != nullptr;
             channel = static_cast<OpcUa_SecureChannel*>(OpcUa_List_GetNextElement(list))) {
            count += channel->TransportConnection != nullptr ? 1 : 0;
        }
        OpcUa_List_Leave(list);
        return count;
    }

    std::deque<Peer> peers;
};

/* None OPN and then silence: without a session such channels are closed once
 * silent for the timeout, by the next client's arrival at the latest; a
 * channel with a session stays, and the new client is served. */
TEST_P(SessionlessChannelTest, SilentChannelsWithoutASessionAreClosedForANewClient)
{
    OpcUa_ProxyStub_g_Configuration.iSecureListener_SessionlessTimeout = 300;
    Peer& first = open();
    Peer& withSession = open(0, true);
    Peer& third = open();
    ASSERT_EQ(connected(), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Peer& newcomer = open(0, true);
    expectClosedWith(first.fd, OpcUa_BadTimeout);
    expectClosedWith(third.fd, OpcUa_BadTimeout);
    EXPECT_TRUE(quiet(withSession.fd));
    EXPECT_NE(newcomer.channelId, 0u);
    EXPECT_EQ(connected(), 2u);
}

/* Channels without a session are bounded per peer address and in all: one
 * more closes the one idle longest, of the same address first; channels with
 * a session do not count. */
TEST_P(SessionlessChannelTest, ChannelsWithoutASessionAreBoundedPerAddressAndInAll)
{
    OpcUa_ProxyStub_g_Configuration.iSecureListener_MaxSessionlessChannels = 3;
    OpcUa_ProxyStub_g_Configuration.iSecureListener_MaxSessionlessPerPeer = 2;
    const uint32_t other = 0x7F000002; /* 127.0.0.2 */
    Peer& a1 = open();
    Peer& a2 = open();
    Peer& b1 = open(other);
    /* a third from 127.0.0.1: its address's oldest goes */
    Peer& a3 = open();
    expectClosedWith(a1.fd, OpcUa_BadTcpNotEnoughResources);
    EXPECT_TRUE(quiet(a2.fd));
    EXPECT_EQ(connected(), 3u);
    /* a fourth in all: the one idle longest goes, whatever its address */
    Peer& b2 = open(other);
    expectClosedWith(a2.fd, OpcUa_BadTcpNotEnoughResources);
    EXPECT_TRUE(quiet(b1.fd));
    EXPECT_EQ(connected(), 3u);
    /* a session takes b1 out of the count: one more fits */
    ASSERT_EQ(OpcUa_SecureListener_SetSessionActive(server->listener, b1.channelId, OpcUa_True), OpcUa_Good);
    Peer& a4 = open();
    EXPECT_NE(a4.channelId, 0u);
    EXPECT_TRUE(quiet(a3.fd));
    EXPECT_TRUE(quiet(b2.fd));
    EXPECT_EQ(connected(), 4u);
    /* b1's session ends: it counts again (idle from now on), so a third
     * channel of its address closes that address's idlest, b2, and the one
     * idle longest of all, a3, goes too; b1 itself stays */
    ASSERT_EQ(OpcUa_SecureListener_SetSessionActive(server->listener, b1.channelId, OpcUa_False), OpcUa_Good);
    Peer& b3 = open(other);
    EXPECT_NE(b3.channelId, 0u);
    expectClosedWith(b2.fd, OpcUa_BadTcpNotEnoughResources);
    expectClosedWith(a3.fd, OpcUa_BadTcpNotEnoughResources);
    EXPECT_TRUE(quiet(b1.fd));
    EXPECT_TRUE(quiet(a4.fd));
    EXPECT_EQ(connected(), 3u);
}

/* When the sockets run short (those left free would not do for the peers
 * that may still say HEL) the channel without a session idle longest goes,
 * so that a new client is always served; channels with a session stay. */
TEST_P(SessionlessChannelTest, WhenSocketsRunShortTheIdlestChannelWithoutASessionGoes)
{
    if (!GetParam()) {
        GTEST_SKIP() << "the connection bound is a setting with a thread per client";
    }
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxUnestablishedConnections = 1;
    server.reset();
    OpcUa_Listener_Delete(&tcp);
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxClientThreads = 6;
    ASSERT_EQ(OpcUa_TcpListener_Create(&tcp), OpcUa_Good);
    server = std::make_unique<Server>(loopbackServerIdentity(), &store.config, true, true, tcp, "opc.tcp://127.0.0.1:0");
    ASSERT_EQ(server->status, OpcUa_Good);
    port = static_cast<OpcUa_InternalSocket*>(static_cast<OpcUa_TcpListener*>(tcp->Handle)->Socket)->usPort;
    /* six sockets, two kept for newcomers: four channels at most */
    for (int i = 0; i < 3; ++i) {
        open(0, true);
    }
    Peer& idle = open();
    EXPECT_EQ(connected(), 4u);
    Peer& next = open();
    expectClosedWith(idle.fd, OpcUa_BadTcpNotEnoughResources);
    Peer& newcomer = open(0, true);
    expectClosedWith(next.fd, OpcUa_BadTcpNotEnoughResources);
    EXPECT_NE(newcomer.channelId, 0u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(quiet(peers[i].fd)) << "session channel " << i;
    }
    EXPECT_EQ(connected(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Threads, SecureLoopbackTest, ::testing::Bool());
INSTANTIATE_TEST_SUITE_P(Threads, SessionlessChannelTest, ::testing::Bool());

} // namespace

}  // namespace loopback_test
