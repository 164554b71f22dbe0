/* Our client connection against our listener over loopback, and hostile
 * raw peers against the listener, each with and without a thread per
 * client. Real time is involved: every wait is generous and ends as soon as
 * its condition holds. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "examples/free_port.h"
#include "opcua_p_socketmanager.h"
#include "opcua_mutex.h"
#include "opcua_proxystub.h"
#include "opcua_tcpconnection.h"
#include "opcua_tcplistener.h"
#include "opcua_tcpstream.h"
#include "opcua_utilities.h"
#include "platforms/linux/socket_support.h"
#include "stack/core/stack_test_support.h"
#include "stack/transport/fake_socket.h"
#include "utils/log_capture.h"

namespace loopback_test {

using namespace transporttest;

namespace {

constexpr int kWaitMs = 20000;

size_t CountEntries(const char* directory)
{
    size_t count = 0;
    if (DIR* dir = opendir(directory))
    {
        while (dirent* entry = readdir(dir))
        {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

size_t RunningThreads()
{
    return CountEntries("/proc/self/task");
}

size_t OpenDescriptors()
{
    return CountEntries("/proc/self/fd");
}

template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = kWaitMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/* A blocking raw loopback connection. */
int ConnectRaw(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        close(fd);
        fd = -1;
    }
    return fd;
}

void SendRaw(int fd, const Bytes& bytes)
{
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

/* Reads until the peer ends the connection or the wait is over; the bytes
 * read, and whether the end came. */
Bytes ReadUntilClosed(int fd, bool* closed, int timeoutMs = kWaitMs)
{
    Bytes all;
    *closed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    timeval slice{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof(slice));
    while (std::chrono::steady_clock::now() < deadline)
    {
        uint8_t buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0)
        {
            all.insert(all.end(), buffer, buffer + n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        {
            *closed = true;
            break;
        }
    }
    return all;
}

Bytes ReadExactly(int fd, size_t size)
{
    Bytes all;
    timeval timeout{kWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    while (all.size() < size)
    {
        uint8_t buffer[4096];
        ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), size - all.size()), 0);
        if (n <= 0)
        {
            break;
        }
        all.insert(all.end(), buffer, buffer + n);
    }
    return all;
}

void ResetRaw(int fd)
{
    linger option{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    close(fd);
}

struct Seen
{
    int event;
    OpcUa_StatusCode status;
    Bytes chunk;
    OpcUa_Handle connection = nullptr;
    std::thread::id thread;
};

/* Events of one side, from whatever thread raises them. */
class Recorder
{
public:
    void add(int event, OpcUa_StatusCode status, OpcUa_InputStream** stream, OpcUa_Handle connection = nullptr)
    {
        Seen seen{event, status, {}, connection, std::this_thread::get_id()};
        if (stream != nullptr && *stream != nullptr)
        {
            OpcUa_TcpInputStream* in = static_cast<OpcUa_TcpInputStream*>((*stream)->Handle);
            seen.chunk.assign(in->Buffer.Data, in->Buffer.Data + in->Buffer.EndOfData);
        }
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_seen.push_back(seen);
        }
        m_changed.notify_all();
    }
    /* Waits for the event; the first such event, or none. With a
     * connection, only that connection's event counts. */
    bool waitFor(int event, Seen* out = nullptr, int timeoutMs = kWaitMs, OpcUa_Handle connection = nullptr)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool found = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const Seen& s : m_seen)
            {
                if (s.event == event && (connection == nullptr || s.connection == connection))
                {
                    if (out != nullptr)
                    {
                        *out = s;
                    }
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.clear();
    }
    /* Events of the kind with a bad status. */
    size_t countBad(int event)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        size_t n = 0;
        for (const Seen& s : m_seen)
        {
            n += s.event == event && OpcUa_IsBad(s.status) ? 1 : 0;
        }
        return n;
    }
    /* The events seen so far, in order, as "event/status" pairs: what a
     * wait that ran out had instead. */
    std::string describe()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::string text;
        char piece[40];
        for (const Seen& s : m_seen)
        {
            snprintf(piece, sizeof piece, " %d/0x%08X", s.event, static_cast<unsigned int>(s.status));
            text += piece;
        }
        return text.empty() ? " none" : text;
    }
    std::vector<Seen> all()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_seen;
    }
    size_t count(int event)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        size_t n = 0;
        for (const Seen& s : m_seen)
        {
            n += s.event == event ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

/* Sends the chunk as it stands on a secure conversation output stream. */
OpcUa_StatusCode SendChunk(OpcUa_OutputStream* stream, const Bytes& chunk)
{
    OpcUa_Buffer buffer;
    OpcUa_Buffer_Initialize(&buffer, nullptr, 0, static_cast<OpcUa_UInt32>(chunk.size()),
                            static_cast<OpcUa_UInt32>(chunk.size()), OpcUa_True);
    OpcUa_StatusCode status = OpcUa_Buffer_Write(&buffer, chunk.data(), static_cast<OpcUa_UInt32>(chunk.size()));
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_Stream_AttachBuffer(stream, &buffer);
    }
    OpcUa_Buffer_Clear(&buffer);
    return status;
}

class Loopback : public StackTest::Fixture, public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        m_threadsBefore = RunningThreads();
        m_descriptorsBefore = OpenDescriptors();
        OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled = GetParam() ? OpcUa_True : OpcUa_False;
    }

    void OpenListener(OpcUa_Int32 chunkSize = 65536)
    {
        OpcUa_ProxyStub_g_Configuration.iTcpListener_DefaultChunkSize = chunkSize;
        ASSERT_EQ(OpcUa_TcpListener_Create(&listener), OpcUa_Good);
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachCopy(&url, "opc.tcp://127.0.0.1:0");
        ASSERT_EQ(OpcUa_Listener_Open(listener, &url, OpcUa_False, OnServer, this), OpcUa_Good);
        OpcUa_String_Clear(&url);
        port = static_cast<OpcUa_InternalSocket*>(static_cast<OpcUa_TcpListener*>(listener->Handle)->Socket)->usPort;
        ASSERT_NE(port, 0);
        ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_Opened));
    }

    void CloseListener()
    {
        if (listener != nullptr)
        {
            EXPECT_EQ(OpcUa_Listener_Close(listener), OpcUa_Good);
            OpcUa_Listener_Delete(&listener);
        }
    }

    void TearDown() override
    {
        OpcUa_Connection_Delete(&client);
        CloseListener();
        /* every thread and descriptor of the transports is gone */
        EXPECT_TRUE(Eventually([&] { return RunningThreads() <= m_threadsBefore; }))
            << RunningThreads() << " threads, " << m_threadsBefore << " before";
        EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= m_descriptorsBefore; }))
            << OpenDescriptors() << " descriptors, " << m_descriptorsBefore << " before";
    }

    static OpcUa_StatusCode OnServer(OpcUa_Listener* l, OpcUa_Void* data, OpcUa_ListenerEvent event,
                                     OpcUa_Handle connection, OpcUa_InputStream** stream, OpcUa_StatusCode status)
    {
        auto* self = static_cast<Loopback*>(data);
        self->server.add(event, status, stream, connection);
        if (event == OpcUa_ListenerEvent_Request && OpcUa_IsBad(status))
        {
            /* a refused request: the owner answers with the ERR and closes,
             * as the secure listener does */
            l->CloseConnection(l, connection, status);
            return OpcUa_Good;
        }
        if (event == OpcUa_ListenerEvent_Request && stream != nullptr && *stream != nullptr && self->echo)
        {
            /* answers with a chunk of the asked size, taken from byte 8 */
            OpcUa_TcpInputStream* in = static_cast<OpcUa_TcpInputStream*>((*stream)->Handle);
            uint32_t size = GetUInt32(Bytes(in->Buffer.Data + 8, in->Buffer.Data + 12), 0);
            OpcUa_OutputStream* out = nullptr;
            if (OpcUa_IsGood(OpcUa_Listener_BeginSendResponse(l, connection, stream, &out)))
            {
                OpcUa_StatusCode sent = SendChunk(out, Message("MSGF", size - 8, 0xEE));
                OpcUa_StatusCode ended = OpcUa_Listener_EndSendResponse(l, OpcUa_Good, &out);
                self->server.add(100, OpcUa_IsGood(sent) ? ended : sent, nullptr);
            }
        }
        return OpcUa_Good;
    }

    static OpcUa_StatusCode OnClient(OpcUa_Connection*, OpcUa_Void* data, OpcUa_ConnectionEvent event,
                                     OpcUa_InputStream** stream, OpcUa_StatusCode status)
    {
        static_cast<Loopback*>(data)->clientEvents.add(event, status, stream);
        return OpcUa_Good;
    }

    void ConnectClient(OpcUa_UInt32 receiveSize = 65536, OpcUa_UInt32 sendSize = 65536)
    {
        ASSERT_EQ(OpcUa_TcpConnection_Create(&client), OpcUa_Good);
        OpcUa_TcpConnection* tcp = static_cast<OpcUa_TcpConnection*>(client->Handle);
        tcp->ReceiveBufferSize = receiveSize;
        tcp->SendBufferSize = sendSize;
        std::string text = "opc.tcp://127.0.0.1:" + std::to_string(port);
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachCopy(&url, text.c_str());
        EXPECT_EQ(OpcUa_Connection_Connect(client, &url, nullptr, 0, OnClient, this),
                  OpcUa_GoodCompletesAsynchronously);
        OpcUa_String_Clear(&url);
    }

    /* A request chunk of the given size whose body asks for a response of
     * the given size. */
    OpcUa_StatusCode Request(uint32_t size, uint32_t responseSize)
    {
        Bytes chunk = Message("MSGF", size - 8, 0xCC);
        Bytes ask;
        PutUInt32(ask, responseSize);
        std::copy(ask.begin(), ask.end(), chunk.begin() + 8);
        OpcUa_OutputStream* out = nullptr;
        OpcUa_StatusCode status = OpcUa_Connection_BeginSendRequest(client, &out);
        if (OpcUa_IsGood(status))
        {
            status = SendChunk(out, chunk);
            OpcUa_StatusCode ended = OpcUa_Connection_EndSendRequest(client, &out, 0, nullptr, nullptr);
            status = OpcUa_IsGood(status) ? ended : status;
        }
        return status;
    }

    void ChunkFlood(bool settingFlipped);

    OpcUa_Listener* listener = nullptr;
    OpcUa_Connection* client = nullptr;
    uint16_t port = 0;
    bool echo = true;
    Recorder server;
    Recorder clientEvents;

private:
    size_t m_threadsBefore = 0;
    size_t m_descriptorsBefore = 0;
};

TEST_P(Loopback, ClientAndListenerExchangeChunks)
{
    OpenListener();
    ConnectClient();
    Seen connected;
    ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Connected, &connected));
    EXPECT_EQ(connected.status, OpcUa_Good);
    ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_ConnectionOpened));

    ASSERT_EQ(Request(100, 200), OpcUa_Good);
    Seen request;
    ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_Request, &request));
    EXPECT_EQ(request.chunk.size(), 100u);
    Seen response;
    ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Response, &response));
    EXPECT_EQ(response.status, OpcUa_Good);
    ASSERT_EQ(response.chunk.size(), 200u);
    EXPECT_EQ(std::string(response.chunk.begin(), response.chunk.begin() + 4), "MSGF");
    EXPECT_EQ(response.chunk[199], 0xEE);

    /* the client leaves: the server sees the connection close */
    EXPECT_EQ(OpcUa_Connection_Disconnect(client, OpcUa_True), OpcUa_Good);
    EXPECT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Disconnected));
    EXPECT_TRUE(server.waitFor(OpcUa_ListenerEvent_ConnectionClosed));
}

/* Connections one after another: each finds its own record through its
 * socket, from the HEL to the close, and a closed one leaves nothing in the
 * socket's slot for the next connection to find (ASan reports a use after
 * free when the record of a closed connection is still found there). */
/* Nothing listens at the port (it is bound, not listening: no other test
 * takes it meanwhile): the connect fails with BadCommunicationError, and a
 * Warning names the URL and the system's reason, which the status alone
 * does not tell. */
TEST_P(Loopback, ConnectToAClosedPortNamesTheAddressAndTheSystemsReason)
{
    LogCapture log;
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
    const FreePorts::UnservedPort unserved;
    ASSERT_NE(unserved.port(), 0);
    ASSERT_EQ(OpcUa_TcpConnection_Create(&client), OpcUa_Good);
    const std::string text = "opc.tcp://127.0.0.1:" + std::to_string(unserved.port());
    OpcUa_String url;
    OpcUa_String_Initialize(&url);
    OpcUa_String_AttachCopy(&url, text.c_str());
    const OpcUa_StatusCode started = OpcUa_Connection_Connect(client, &url, nullptr, 0, OnClient, this);
    OpcUa_String_Clear(&url);
    if (started == OpcUa_GoodCompletesAsynchronously)
    {
        Seen seen;
        ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Error, &seen)) << clientEvents.describe();
        EXPECT_EQ(seen.status, OpcUa_BadCommunicationError);
    }
    else
    {
        EXPECT_EQ(started, OpcUa_BadCommunicationError);
    }
    std::vector<std::string> warnings;
    for (const CapturedRecord& r : log.records())
    {
        if (r.level == NaltoUtil::TraceLevel::Warning)
        {
            warnings.push_back(r.message);
        }
    }
    EXPECT_EQ(warnings, std::vector<std::string>{"UA TCP connect to " + text +
                                                 " failed: Connection refused (0x80050000)"});
}

TEST_P(Loopback, ConnectionsOneAfterAnotherEachServeTheirOwnRequests)
{
    OpenListener();
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE(round);
        server.clear();
        clientEvents.clear();
        ConnectClient();
        ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Connected));
        ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_ConnectionOpened));
        ASSERT_EQ(Request(100 + round, 200 + round), OpcUa_Good);
        Seen response;
        ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Response, &response));
        EXPECT_EQ(response.chunk.size(), 200u + round);
        EXPECT_EQ(server.count(OpcUa_ListenerEvent_Request), 1u);
        EXPECT_EQ(OpcUa_Connection_Disconnect(client, OpcUa_True), OpcUa_Good);
        EXPECT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Disconnected));
        EXPECT_TRUE(server.waitFor(OpcUa_ListenerEvent_ConnectionClosed));
        OpcUa_Connection_Delete(&client);
    }
}

/* Requests and answers of changing sizes around the spare block's size on
 * one connection: the client's and the listener's threads pass the kept
 * blocks between them (a chunk that fits lands in a block a longer chunk or
 * an answer's buffer left), and every chunk arrives as it was sent, no
 * longer and no shorter. */
TEST_P(Loopback, ChunksOfChangingSizesArriveWholeOnKeptBlocks)
{
    OpenListener();
    ConnectClient();
    ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Connected));
    ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_ConnectionOpened));
    const uint32_t sizes[][2] = {{4096, 4096}, {100, 30}, {4000, 4096}, {20, 4097}, {4097, 100}, {300, 12}};
    for (const auto& pair : sizes)
    {
        SCOPED_TRACE(std::to_string(pair[0]) + "/" + std::to_string(pair[1]));
        server.clear();
        clientEvents.clear();
        ASSERT_EQ(Request(pair[0], pair[1]), OpcUa_Good);
        Seen request;
        ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_Request, &request));
        Bytes expected = Message("MSGF", pair[0] - 8, 0xCC);
        Bytes ask;
        PutUInt32(ask, pair[1]);
        std::copy(ask.begin(), ask.end(), expected.begin() + 8);
        EXPECT_EQ(request.chunk, expected);
        Seen response;
        ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Response, &response));
        EXPECT_EQ(response.status, OpcUa_Good);
        EXPECT_EQ(response.chunk, Message("MSGF", pair[1] - 8, 0xEE));
    }
}

/* HEL sizes that differ per direction, against a listener chunk size
 * between them: both sides settle on the smallest and full chunks of it
 * cross both ways. */
TEST_P(Loopback, AsymmetricSizesCarryFullChunksBothWays)
{
    OpenListener(32768);
    const OpcUa_UInt32 cases[][2] = {{65536, 16384}, {16384, 65536}};
    for (const auto& sizes : cases)
    {
        SCOPED_TRACE(std::to_string(sizes[0]) + "/" + std::to_string(sizes[1]));
        ConnectClient(sizes[0], sizes[1]);
        Seen connected;
        ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Connected, &connected));
        ASSERT_EQ(connected.status, OpcUa_Good);
        OpcUa_TcpConnection* tcp = static_cast<OpcUa_TcpConnection*>(client->Handle);
        EXPECT_EQ(tcp->SendBufferSize, 16384u);
        EXPECT_EQ(tcp->ReceiveBufferSize, 16384u);

        ASSERT_EQ(Request(16384, 16384), OpcUa_Good);
        Seen request;
        ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_Request, &request));
        EXPECT_EQ(request.chunk.size(), 16384u);
        Seen response;
        ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Response, &response));
        EXPECT_EQ(response.chunk.size(), 16384u);
        EXPECT_EQ(server.count(OpcUa_ListenerEvent_ConnectionClosed), 0u);
        EXPECT_EQ(clientEvents.count(OpcUa_ConnectionEvent_Disconnected), 0u);

        OpcUa_Connection_Delete(&client);
        ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_ConnectionClosed));
        server.clear();
        clientEvents.clear();
    }
}

TEST_P(Loopback, ClientRefusesAServerThatOffersTooLittle)
{
    /* a listener whose chunk size is below the minimum answers with it;
     * the client refuses the ACK with BadConnectionRejected (the listener
     * refuses the HEL first when it sees the sizes itself) */
    OpenListener(4096);
    ConnectClient();
    Seen seen;
    ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Error, &seen));
    EXPECT_EQ(seen.status, OpcUa_BadConnectionRejected);
    EXPECT_EQ(server.count(OpcUa_ListenerEvent_ConnectionOpened), 0u);
}

TEST_P(Loopback, GarbageIsClosedWithoutAnswer)
{
    OpenListener();
    int fd = ConnectRaw(port);
    ASSERT_GE(fd, 0);
    SendRaw(fd, Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'});
    bool closed = false;
    Bytes answer = ReadUntilClosed(fd, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answer.empty());
    close(fd);
}

TEST_P(Loopback, SmallBuffersGetAnErrThenTheClose)
{
    OpenListener();
    int fd = ConnectRaw(port);
    ASSERT_GE(fd, 0);
    SendRaw(fd, Hello(8192, 4096, 0, 0));
    bool closed = false;
    Bytes answer = ReadUntilClosed(fd, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, ListenerError(OpcUa_BadConnectionRejected));
    close(fd);
}

TEST_P(Loopback, OversizeChunkAfterTheHelloGetsAnErrThenTheClose)
{
    OpenListener();
    int fd = ConnectRaw(port);
    ASSERT_GE(fd, 0);
    SendRaw(fd, Hello(65536, 65536, 0, 0));
    EXPECT_EQ(ReadExactly(fd, 28), Acknowledge(65536, 65536, 16777216, 257));
    SendRaw(fd, Chunk("MSGF", Bytes(64, 1), 0x7FFFFFF0u));
    bool closed = false;
    Bytes answer = ReadUntilClosed(fd, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, ListenerError(OpcUa_BadTcpMessageTooLarge));
    Seen refused;
    ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_Request, &refused));
    EXPECT_EQ(refused.status, OpcUa_BadTcpMessageTooLarge);
    EXPECT_TRUE(refused.chunk.empty());
    close(fd);
}

/* Many clients each send the intermediate chunks of one request and never
 * its last: together they hold no more than the listener's budget, the
 * oldest requests are refused, and a new client is still served. With
 * settingFlipped the stack's setting of the mode is turned over once the
 * listener is open: the listener goes on in the mode it opened in, so a
 * single loop still answers each refused client with an ERR, and with a
 * thread per client each refusal is still told on its own connection's
 * thread (told from another connection's thread it would race with that
 * connection's own handling). */
TEST_P(Loopback, ChunkFloodsFromManyConnectionsStayWithinTheAssemblyBudget)
{
    ChunkFlood(false);
}

TEST_P(Loopback, ListenerKeepsTheModeItOpenedInWhenTheSettingChanges)
{
    ChunkFlood(true);
}

void Loopback::ChunkFlood(bool settingFlipped)
{
    const bool threads = GetParam();
    constexpr OpcUa_UInt32 kBudget = 256 * 1024;
    constexpr int kClients = 24;
    constexpr int kChunks = 8; /* 64 KiB a client, 1.5 MiB offered */
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxAssemblyBytes = kBudget;
    echo = false;
    OpenListener(8192);
    EXPECT_EQ(OpcUa_TcpListener_ClientThreads(listener), threads ? OpcUa_True : OpcUa_False);
    if (settingFlipped)
    {
        OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled = threads ? OpcUa_False : OpcUa_True;
        EXPECT_EQ(OpcUa_TcpListener_ClientThreads(listener), threads ? OpcUa_True : OpcUa_False);
    }
    auto* tcp = static_cast<OpcUa_TcpListener*>(listener->Handle);
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i)
    {
        int fd = ConnectRaw(port);
        ASSERT_GE(fd, 0);
        SendRaw(fd, Hello(8192, 8192, 0, 0));
        ASSERT_EQ(ReadExactly(fd, 28).size(), 28u);
        fds.push_back(fd);
    }
    const Bytes chunk = Message("MSGC", 8192 - 8);
    OpcUa_UInt32 mostHeld = 0;
    for (int round = 0; round < kChunks; ++round)
    {
        for (int fd : fds)
        {
            /* a refused client may be gone already */
            (void)send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            mostHeld = std::max(mostHeld, __atomic_load_n(&tcp->uAssemblyBytes, __ATOMIC_ACQUIRE));
        }
    }
    /* no more than four clients' 64 KiB fit: the others are refused, by an
     * ERR (their owner told) or, with a thread per client, by the close */
    const size_t kRefusedAtLeast = kClients - kBudget / (kChunks * 8192);
    EXPECT_TRUE(Eventually([&] {
        return server.countBad(OpcUa_ListenerEvent_Request) + server.count(OpcUa_ListenerEvent_ConnectionClosed) >=
               kRefusedAtLeast;
    })) << server.countBad(OpcUa_ListenerEvent_Request) << " refused, "
        << server.count(OpcUa_ListenerEvent_ConnectionClosed) << " closed";
    EXPECT_LE(mostHeld, kBudget + kClients * 8192u);
    EXPECT_LE(__atomic_load_n(&tcp->uAssemblyBytes, __ATOMIC_ACQUIRE), kBudget);
    if (!threads)
    {
        /* one loop for all: each refused client got the ERR */
        int errs = 0;
        for (int fd : fds)
        {
            bool closed = false;
            Bytes answer = ReadUntilClosed(fd, &closed, 200);
            errs += answer == ListenerError(OpcUa_BadTcpNotEnoughResources) ? 1 : 0;
        }
        EXPECT_GE(errs, static_cast<int>(kRefusedAtLeast));
    }
    else
    {
        /* a thread each: every refusal told on the thread that opened its
         * connection, the one connection thread that serves it */
        const std::vector<Seen> seen = server.all();
        for (const Seen& refused : seen)
        {
            if (refused.event != OpcUa_ListenerEvent_Request || OpcUa_IsGood(refused.status))
            {
                continue;
            }
            bool sameThread = false;
            for (const Seen& opened : seen)
            {
                sameThread = sameThread || (opened.event == OpcUa_ListenerEvent_ConnectionOpened &&
                                            opened.connection == refused.connection && opened.thread == refused.thread);
            }
            EXPECT_TRUE(sameThread) << "a refusal told on another connection's thread";
        }
    }
    for (int fd : fds)
    {
        close(fd);
    }
    /* the closed clients' unfinished requests leave the budget once their
     * connections are seen closed (with a thread per client, each in its time) */
    EXPECT_TRUE(Eventually([&] { return __atomic_load_n(&tcp->uAssemblyBytes, __ATOMIC_ACQUIRE) == 0; }))
        << __atomic_load_n(&tcp->uAssemblyBytes, __ATOMIC_ACQUIRE) << " bytes still held";
    /* a new client's request of two chunks still goes through; a closed
     * client's thread may still tell a refusal of the chunks it read last
     * (with a thread per client, each in its time), so only the new
     * connection's own request counts */
    server.clear();
    int good = ConnectRaw(port);
    ASSERT_GE(good, 0);
    SendRaw(good, Hello(8192, 8192, 0, 0));
    ASSERT_EQ(ReadExactly(good, 28).size(), 28u);
    Seen opened;
    ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_ConnectionOpened, &opened));
    SendRaw(good, Message("MSGC", 100));
    SendRaw(good, Message("MSGF", 100));
    Seen request;
    ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_Request, &request, kWaitMs, opened.connection))
        << server.describe();
    EXPECT_EQ(request.status, OpcUa_Good);
    EXPECT_EQ(request.chunk, Message("MSGF", 100));
    close(good);
}

/* A request left unfinished past the timeout is refused when the next
 * chunk of any client arrives. The listener's timer, which would close it
 * on its own, is stopped here so that the chunk is what finds it. */
TEST_P(Loopback, StalledRequestIsRefusedAfterTheMessageTimeout)
{
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MessageTimeout = 200;
    echo = false;
    OpenListener(8192);
    {
        OpcUa_TcpListener* tcp = static_cast<OpcUa_TcpListener*>(listener->Handle);
        OpcUa_Mutex_Lock(tcp->Mutex);
        OpcUa_Timer timer = tcp->HelloTimer;
        tcp->HelloTimer = nullptr;
        OpcUa_Mutex_Unlock(tcp->Mutex);
        ASSERT_NE(timer, nullptr);
        OpcUa_Timer_Delete(&timer);
    }
    int stalled = ConnectRaw(port);
    int busy = ConnectRaw(port);
    ASSERT_GE(stalled, 0);
    ASSERT_GE(busy, 0);
    for (int fd : {stalled, busy})
    {
        SendRaw(fd, Hello(8192, 8192, 0, 0));
        ASSERT_EQ(ReadExactly(fd, 28).size(), 28u);
    }
    SendRaw(stalled, Message("MSGC", 100));
    ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_RequestPartial));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SendRaw(busy, Message("MSGF", 100));
    bool closed = false;
    Bytes answer = ReadUntilClosed(stalled, &closed);
    EXPECT_TRUE(closed);
    if (!GetParam())
    {
        EXPECT_EQ(answer, ListenerError(OpcUa_BadTimeout));
    }
    close(stalled);
    close(busy);
}

/* On an idle server no other chunk comes to find a stalled request: the
 * listener's timer closes its connection all the same. */
TEST_P(Loopback, StalledRequestOnAnIdleServerIsClosedByTheTimer)
{
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MessageTimeout = 200;
    OpcUa_ProxyStub_g_Configuration.iTcpListener_HelloTimeout = 1000; /* the timer looks every 250 ms */
    echo = false;
    OpenListener(8192);
    int stalled = ConnectRaw(port);
    ASSERT_GE(stalled, 0);
    SendRaw(stalled, Hello(8192, 8192, 0, 0));
    ASSERT_EQ(ReadExactly(stalled, 28).size(), 28u);
    SendRaw(stalled, Message("MSGC", 100));
    ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_RequestPartial));
    bool closed = false;
    ReadUntilClosed(stalled, &closed, 10000);
    EXPECT_TRUE(closed);
    OpcUa_TcpListener* tcp = static_cast<OpcUa_TcpListener*>(listener->Handle);
    EXPECT_TRUE(Eventually([&] { return __atomic_load_n(&tcp->uAssemblyBytes, __ATOMIC_ACQUIRE) == 0; }));
    close(stalled);
}

TEST_P(Loopback, TruncatedAndResetPeersLeaveNothingBehind)
{
    OpenListener();
    /* a HEL cut short, then the end of the connection */
    int truncated = ConnectRaw(port);
    ASSERT_GE(truncated, 0);
    Bytes hello = Hello(65536, 65536, 0, 0);
    SendRaw(truncated, Bytes(hello.begin(), hello.begin() + 20));
    shutdown(truncated, SHUT_WR);

    /* a reset in the middle of a chunk */
    int reset = ConnectRaw(port);
    ASSERT_GE(reset, 0);
    SendRaw(reset, hello);
    EXPECT_EQ(ReadExactly(reset, 28).size(), 28u);
    Bytes chunk = Message("MSGF", 1000);
    SendRaw(reset, Bytes(chunk.begin(), chunk.begin() + 300));
    ResetRaw(reset);

    EXPECT_TRUE(server.waitFor(OpcUa_ListenerEvent_ConnectionClosed));
    bool closed = false;
    ReadUntilClosed(truncated, &closed);
    EXPECT_TRUE(closed);
    close(truncated);
    OpcUa_TcpListener* tcp = static_cast<OpcUa_TcpListener*>(listener->Handle);
    EXPECT_TRUE(Eventually([&] {
        OpcUa_UInt32 pending = 1;
        OpcUa_List_Enter(tcp->PendingMessages);
        OpcUa_List_GetNumberOfElements(tcp->PendingMessages, &pending);
        OpcUa_List_Leave(tcp->PendingMessages);
        return pending == 0;
    }));
    EXPECT_EQ(server.count(OpcUa_ListenerEvent_Request), 0u);
}

/* A peer that never finishes its HEL holds nothing up: the listener closes
 * promptly and frees the half HEL. */
TEST_P(Loopback, StalledHelloDoesNotHoldUpTheClose)
{
    OpenListener();
    std::vector<int> peers;
    for (int i = 0; i < 5; ++i)
    {
        int fd = ConnectRaw(port);
        ASSERT_GE(fd, 0);
        SendRaw(fd, Bytes{'H', 'E', 'L'});
        peers.push_back(fd);
    }
    OpcUa_TcpListener* tcp = static_cast<OpcUa_TcpListener*>(listener->Handle);
    EXPECT_TRUE(Eventually([&] {
        OpcUa_UInt32 pending = 0;
        OpcUa_List_Enter(tcp->PendingMessages);
        OpcUa_List_GetNumberOfElements(tcp->PendingMessages, &pending);
        OpcUa_List_Leave(tcp->PendingMessages);
        return pending == peers.size();
    }));
    auto started = std::chrono::steady_clock::now();
    CloseListener();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 10);
    for (int fd : peers)
    {
        bool closed = false;
        ReadUntilClosed(fd, &closed);
        EXPECT_TRUE(closed);
        close(fd);
    }
}

/* With a thread per connection the accept events come in the order the
 * threads run: here the connection accepted last is noted first, the two
 * before it held at the gate. Once more than the bound wait for their HEL,
 * the one accepted first goes; before, the one noted first went, so that
 * the connections of a flood whose threads ran late closed a good client
 * accepted after them. */
TEST_P(Loopback, WhenTooManyWaitForTheirHelloTheConnectionAcceptedFirstGoes)
{
    if (!GetParam())
    {
        GTEST_SKIP() << "one loop notes its connections in the order it accepts them";
    }
    sockettest::AcceptGate gate(2); /* before the listener: it outlives the connection threads */
    OpcUa_ProxyStub_g_Configuration.iTcpListener_HelloTimeout = 600000; /* only the bound acts */
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxUnestablishedConnections = 2;
    OpenListener();
    const int first = ConnectRaw(port);
    const int second = ConnectRaw(port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(Eventually([&] { return gate.Held() == 2; }));
    const int last = ConnectRaw(port);
    ASSERT_GE(last, 0);
    ASSERT_TRUE(Eventually([&] { return OpcUa_TcpListener_UnestablishedCount(listener) == 1; }))
        << "the connection accepted last is noted while the two before it wait at the gate";
    gate.Open();
    bool closed = false;
    ReadUntilClosed(first, &closed);
    EXPECT_TRUE(closed) << "the connection accepted first goes";
    SendRaw(last, Hello(8192, 8192, 0, 0));
    EXPECT_EQ(ReadExactly(last, 28).size(), 28u) << "the connection accepted last is served";
    EXPECT_EQ(OpcUa_TcpListener_UnestablishedCount(listener), 1u) << "the second waits for its HEL";
    for (int fd : {first, second, last})
    {
        close(fd);
    }
    EXPECT_TRUE(Eventually([&] { return OpcUa_TcpListener_UnestablishedCount(listener) == 0; }));
}

/* More idle and trickling sockets than the listener has slots: the oldest
 * of those without a HEL are closed as new ones come, so a good client is
 * still accepted and served. With a thread per client the flood also fills
 * the table of connection threads with threads of closed sockets that have
 * yet to leave it (they wait for the listening loop, busy with the flood):
 * the good client waits for them instead of being turned away. */
TEST_P(Loopback, IdleAndTricklingSocketsBeyondTheLimitDoNotLockOutAGoodClient)
{
    OpcUa_ProxyStub_g_Configuration.iTcpListener_HelloTimeout = 600000; /* only the bound acts */
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxUnestablishedConnections = -1;
    OpenListener();
    const int kPeers = static_cast<int>(OPCUA_P_SOCKETMANAGER_MAX_SOCKETS) + 20;
    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i)
    {
        int fd = ConnectRaw(port);
        ASSERT_GE(fd, 0);
        if (i % 2 == 1)
        {
            SendRaw(fd, Bytes{'H'}); /* a HEL that trickles in, never complete */
        }
        peers.push_back(fd);
    }
    EXPECT_TRUE(Eventually([&] { return server.count(OpcUa_ListenerEvent_Opened) == 1; }));
    ConnectClient();
    Seen connected;
    ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Connected, &connected))
        << "client events:" << clientEvents.describe() << "; listener events:" << server.describe();
    EXPECT_EQ(connected.status, OpcUa_Good);
    ASSERT_EQ(Request(100, 200), OpcUa_Good);
    Seen response;
    ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Response, &response));
    EXPECT_EQ(response.chunk.size(), 200u);
    EXPECT_LE(OpcUa_TcpListener_UnestablishedCount(listener), OPCUA_TCPLISTENER_DEFAULT_MAX_UNESTABLISHED);
    /* the first ones went first */
    bool closed = false;
    ReadUntilClosed(peers.front(), &closed);
    EXPECT_TRUE(closed);
    for (int fd : peers)
    {
        close(fd);
    }
    EXPECT_TRUE(Eventually([&] { return OpcUa_TcpListener_UnestablishedCount(listener) == 0; }));
}

/* A chosen limit of connections: that many are served, the next is closed
 * at once while they are, and one that leaves makes room for another; with a
 * thread per client or with one socket thread for all. */
TEST_P(Loopback, ClientThreadLimitClosesTheNextConnectionAtOnce)
{
    constexpr int kLimit = 5;
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxClientThreads = kLimit;
    OpcUa_ProxyStub_g_Configuration.iTcpListener_HelloTimeout = 600000; /* only the limit closes */
    OpenListener();
    std::vector<int> peers;
    auto served = [&](int fd) {
        SendRaw(fd, Hello(8192, 8192, 0, 0));
        return ReadExactly(fd, 28).size() == 28u;
    };
    for (int i = 0; i < kLimit; ++i)
    {
        int fd = ConnectRaw(port);
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
        ASSERT_TRUE(served(fd)) << "connection " << i;
    }
    const int extra = ConnectRaw(port);
    ASSERT_GE(extra, 0);
    bool closed = false;
    EXPECT_TRUE(ReadUntilClosed(extra, &closed).empty());
    EXPECT_TRUE(closed) << "the connection beyond the limit was not closed";
    close(extra);

    /* one leaves: the next connection is served */
    close(peers[0]);
    ASSERT_TRUE(server.waitFor(OpcUa_ListenerEvent_ConnectionClosed));
    peers[0] = ConnectRaw(port);
    ASSERT_GE(peers[0], 0);
    EXPECT_TRUE(served(peers[0]));
    for (int fd : peers)
    {
        close(fd);
    }
}

/* The limit of connections: below 1 (other than 0 and -1, the default of
 * 110) it keeps the listener shut, with a record that names the setting;
 * above what the process's descriptor limit allows it is held to that, with
 * a record saying so. */
TEST_P(Loopback, ConnectionLimitOutsideItsRangeIsRefusedOrHeldToTheDescriptorLimit)
{
    /* one loop for all holds the listening socket beside the connections */
    const OpcUa_UInt32 bound = GetParam() ? OpcUa_P_SocketManager_MaxConnections(OpcUa_True)
                                          : OpcUa_P_SocketManager_MaxConnections(OpcUa_False) - 1;
    struct Case
    {
        OpcUa_Int32 limit;
        OpcUa_StatusCode status;
        OpcUa_UInt32 serves;
        bool logged;
    };
    const Case cases[] = {
        {1, OpcUa_Good, 1, false},
        {110, OpcUa_Good, 110, false},
        {0, OpcUa_Good, 110, false},
        {-1, OpcUa_Good, 110, false},
        {300, OpcUa_Good, 300, false},
        {static_cast<OpcUa_Int32>(bound), OpcUa_Good, bound, false},
        {static_cast<OpcUa_Int32>(bound) + 1, OpcUa_Good, bound, true},
        {INT32_MAX, OpcUa_Good, bound, true},
        {-2, OpcUa_BadConfigurationError, 0, true},
        {INT32_MIN, OpcUa_BadConfigurationError, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.limit);
        LogCapture capture;
        OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxClientThreads = c.limit;
        OpcUa_Listener* shut = nullptr;
        ASSERT_EQ(OpcUa_TcpListener_Create(&shut), OpcUa_Good);
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachCopy(&url, "opc.tcp://127.0.0.1:0");
        const OpcUa_StatusCode status = OpcUa_Listener_Open(shut, &url, OpcUa_False, OnServer, this);
        OpcUa_String_Clear(&url);
        EXPECT_EQ(status, c.status);
        const std::string named = "iTcpListener_MaxClientThreads is " + std::to_string(c.limit);
        bool logged = false;
        for (const CapturedRecord& record : capture.records())
        {
            logged = logged || record.message.find(named) != std::string::npos;
        }
        EXPECT_EQ(logged, c.logged);
        if (status == OpcUa_Good)
        {
            EXPECT_EQ(OpcUa_TcpListener_MaxConnections(shut), c.serves);
            EXPECT_EQ(OpcUa_Listener_Close(shut), OpcUa_Good);
        }
        OpcUa_Listener_Delete(&shut);
    }
}

/* The HEL deadline, at chosen ticks: sockets that stay silent or trickle
 * are closed once it passes, a connection that said HEL is not. */
TEST_P(Loopback, SocketsWithoutAHelAreClosedAtTheDeadline)
{
    OpcUa_ProxyStub_g_Configuration.iTcpListener_HelloTimeout = 600000; /* the test drives it */
    OpenListener();
    int silent = ConnectRaw(port);
    int trickling = ConnectRaw(port);
    ASSERT_GE(silent, 0);
    ASSERT_GE(trickling, 0);
    SendRaw(trickling, Bytes{'H', 'E'});
    ConnectClient();
    ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Connected));
    ASSERT_TRUE(Eventually([&] { return OpcUa_TcpListener_UnestablishedCount(listener) == 2; }));

    const OpcUa_UInt32 now = OpcUa_GetTickCount();
    EXPECT_EQ(OpcUa_TcpListener_ExpireHellos(listener, now), 0u);
    SendRaw(trickling, Bytes{'L'});
    EXPECT_EQ(OpcUa_TcpListener_ExpireHellos(listener, now + 600000 + 1000), 2u);
    for (int fd : {silent, trickling})
    {
        bool closed = false;
        ReadUntilClosed(fd, &closed);
        EXPECT_TRUE(closed);
        close(fd);
    }
    EXPECT_EQ(OpcUa_TcpListener_UnestablishedCount(listener), 0u);
    ASSERT_EQ(Request(100, 200), OpcUa_Good);
    EXPECT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Response));
}

/* The listener's own timer keeps the deadline (real time, tolerant). */
TEST_P(Loopback, ASilentSocketIsClosedByTheListenersTimer)
{
    OpcUa_ProxyStub_g_Configuration.iTcpListener_HelloTimeout = 200;
    OpenListener();
    int silent = ConnectRaw(port);
    ASSERT_GE(silent, 0);
    bool closed = false;
    ReadUntilClosed(silent, &closed);
    EXPECT_TRUE(closed);
    close(silent);
}

/* HEL-less sockets that leave just as their deadline passes: the close
 * events race the expiry; nothing is closed twice or left behind. */
TEST_P(Loopback, HelloLessChurnAtTheDeadline)
{
    OpcUa_ProxyStub_g_Configuration.iTcpListener_HelloTimeout = 600000;
    OpenListener();
    for (int round = 0; round < 20; ++round)
    {
        int a = ConnectRaw(port);
        int b = ConnectRaw(port);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        SendRaw(b, Bytes{'H', 'E', 'L'});
        ASSERT_TRUE(Eventually([&] { return OpcUa_TcpListener_UnestablishedCount(listener) == 2; }));
        std::thread leave([a] { close(a); });
        OpcUa_TcpListener_ExpireHellos(listener, OpcUa_GetTickCount() + 600000 + 1000);
        leave.join();
        bool closed = false;
        ReadUntilClosed(b, &closed);
        EXPECT_TRUE(closed);
        close(b);
        ASSERT_TRUE(Eventually([&] { return OpcUa_TcpListener_UnestablishedCount(listener) == 0; }));
    }
    /* the listener still serves */
    ConnectClient();
    ASSERT_TRUE(clientEvents.waitFor(OpcUa_ConnectionEvent_Connected));
}

INSTANTIATE_TEST_SUITE_P(Threads, Loopback, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ThreadPerClient") : std::string("SharedLoop");
                         });

}  // namespace

}  // namespace loopback_test
