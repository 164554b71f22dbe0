#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "examples/free_port.h"
#include "nalto_peerrecordgate.h"
#include "opcua_p_interface.h"
#include "opcua_p_socketmanager.h"
#include "socket_support.h"
#include "utils/log_capture.h"

namespace socketmanager_test {

namespace {

using sockettest::ConnectRaw;
using sockettest::Cycles;
using sockettest::CycleUntil;
using sockettest::Event;
using sockettest::EventLog;
using sockettest::kWaitMs;
using sockettest::PortOf;
using sockettest::Record;

const OpcUa_UInt32 kRead = OPCUA_SOCKET_READ_EVENT;
const OpcUa_UInt32 kWrite = OPCUA_SOCKET_WRITE_EVENT;
const OpcUa_UInt32 kClose = OPCUA_SOCKET_CLOSE_EVENT;
const OpcUa_UInt32 kException = OPCUA_SOCKET_EXCEPT_EVENT;
const OpcUa_UInt32 kTimeout = OPCUA_SOCKET_TIMEOUT_EVENT;
const OpcUa_UInt32 kConnect = OPCUA_SOCKET_CONNECT_EVENT;
const OpcUa_UInt32 kAccept = OPCUA_SOCKET_ACCEPT_EVENT;

/* Deletes the manager at the end of a test, whatever happened. */
struct Manager
{
    OpcUa_SocketManager handle = nullptr;
    ~Manager() { OpcUa_P_SocketManager_Delete(&handle); }
};

char* Text(const std::string& text)
{
    static thread_local std::string storage;
    storage = text;
    return &storage[0];
}

OpcUa_Socket Listen(OpcUa_SocketManager manager, EventLog& log, const char* url = "opc.tcp://127.0.0.1:0")
{
    OpcUa_Socket listener = nullptr;
    EXPECT_EQ(OpcUa_P_SocketManager_CreateServer(manager, Text(url), OpcUa_False, EventLog::Callback, &log, &listener),
              OpcUa_Good);
    return listener;
}

std::string UrlOf(const char* host, uint16_t port)
{
    return std::string("opc.tcp://") + host + ":" + std::to_string(port);
}

/* A client socket of the manager connecting to the listener. */
OpcUa_Socket ConnectTo(OpcUa_SocketManager manager, EventLog& log, OpcUa_Socket listener, const char* host = "127.0.0.1")
{
    OpcUa_Socket client = nullptr;
    EXPECT_EQ(OpcUa_P_SocketManager_CreateClient(manager, Text(UrlOf(host, PortOf(listener))), 0, EventLog::Callback,
                                                 &log, &client),
              OpcUa_Good);
    return client;
}

/* Reads what is there; the status that ended the reading. */
OpcUa_StatusCode Drain(OpcUa_Socket socket, std::string* received = nullptr, size_t* count = nullptr)
{
    for (;;)
    {
        OpcUa_Byte buffer[8192];
        OpcUa_UInt32 n = 0;
        OpcUa_StatusCode status = OpcUa_P_Socket_Read(socket, buffer, sizeof(buffer), &n);
        if (status != OpcUa_Good)
        {
            return status;
        }
        if (received != nullptr)
        {
            received->append(reinterpret_cast<char*>(buffer), n);
        }
        if (count != nullptr)
        {
            *count += n;
        }
    }
}

/* The usual owner of an accepted connection: reads what comes, echoes it
 * and closes when the peer has gone. */
void EchoAndCloseOnEnd(const Event& e)
{
    if (e.event != kRead)
    {
        return;
    }
    std::string data;
    OpcUa_StatusCode status = Drain(e.socket, &data);
    if (!data.empty())
    {
        OpcUa_P_Socket_Write(e.socket, reinterpret_cast<OpcUa_Byte*>(&data[0]), (OpcUa_UInt32)data.size(),
                             OpcUa_False);
    }
    if (status != OpcUa_BadWouldBlock)
    {
        OpcUa_P_Socket_Close(e.socket);
    }
}

/* Gathers what the sockets of a log receive. Declare it before the log. */
struct Received
{
    std::mutex mutex;
    std::string text;

    void CollectFrom(EventLog& log)
    {
        log.react = [this](const Event& e) {
            if (e.event == kRead)
            {
                std::lock_guard<std::mutex> guard(mutex);
                Drain(e.socket, &text);
            }
        };
    }

    bool Becomes(const std::string& expected)
    {
        return sockettest::Eventually([&] {
            std::lock_guard<std::mutex> guard(mutex);
            return text == expected;
        });
    }
};

/* A manager with a listening socket and one accepted loopback peer made
 * with system calls. Set log.react before Start. */
struct ServedPeer
{
    EventLog log;
    Manager manager;
    OpcUa_Socket listener = nullptr;
    OpcUa_Socket accepted = nullptr;
    int peer = -1;

    ~ServedPeer()
    {
        if (peer >= 0)
        {
            close(peer);
        }
    }

    /* Without a loop thread the test runs the cycles itself. */
    void Start(bool threaded = true, OpcUa_UInt32 sockets = 4, int peerReceiveBuffer = 0, OpcUa_UInt32 flags = 0)
    {
        ASSERT_EQ(threaded ? OpcUa_P_SocketManager_Create(&manager.handle, sockets, flags)
                           : OpcUa_P_SocketManager_CreateWithoutThread(&manager.handle, sockets, flags),
                  OpcUa_Good);
        listener = Listen(manager.handle, log);
        ASSERT_NE(listener, nullptr);
        peer = ConnectRaw(AF_INET, PortOf(listener), peerReceiveBuffer);
        ASSERT_GE(peer, 0);
        if (threaded)
        {
            ASSERT_TRUE(log.WaitFor(kAccept));
        }
        else
        {
            ASSERT_TRUE(CycleUntil(manager.handle, [&] { return log.Count(kAccept) == 1; }));
        }
        accepted = log.SocketOf(kAccept);
    }

    /* The peer leaves with a reset. */
    void ResetPeer()
    {
        sockettest::ResetRaw(peer);
        peer = -1;
    }
};

TEST(SocketManager, CreateChecksSizesAndFlags)
{
    struct Case
    {
        OpcUa_UInt32 sockets;
        OpcUa_UInt32 flags;
        OpcUa_StatusCode expected;
        OpcUa_UInt32 slots;
        OpcUa_UInt32 threads; /* entries of the per-connection table */
    };
    const OpcUa_UInt32 kSpawn = OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT | OPCUA_SOCKET_REFUSE_ON_NO_THREAD;
    /* what the descriptor limit allows, one descriptor a socket and three a
     * connection thread, beside the reserve */
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GT(limit.rlim_cur, 64u + 330u) << "the test wants a descriptor limit above 394";
    const OpcUa_UInt32 sockets = OpcUa_P_SocketManager_MaxConnections(OpcUa_False);
    const OpcUa_UInt32 threads = OpcUa_P_SocketManager_MaxConnections(OpcUa_True);
    EXPECT_EQ(sockets, std::min<rlim_t>(limit.rlim_cur - OPCUA_P_SOCKETMANAGER_RESERVED_DESCRIPTORS, 0xFFFFFFu));
    EXPECT_EQ(threads, std::min<rlim_t>((limit.rlim_cur - OPCUA_P_SOCKETMANAGER_RESERVED_DESCRIPTORS) / 3, 0xFFFFFFu));
    const Case cases[] = {
        {0, 0, OpcUa_Good, 111, 0},
        {110, 0, OpcUa_Good, 111, 0},
        {300, 0, OpcUa_Good, 301, 0},
        {1, 7, OpcUa_Good, 2, 110},
        {1, kSpawn | OPCUA_SOCKET_CONNECTION_THREADS(1), OpcUa_Good, 2, 1},
        {1, kSpawn | OPCUA_SOCKET_CONNECTION_THREADS(110), OpcUa_Good, 2, 110},
        {1, kSpawn | OPCUA_SOCKET_CONNECTION_THREADS(111), OpcUa_Good, 2, 111},
        {1, kSpawn | OPCUA_SOCKET_CONNECTION_THREADS(256), OpcUa_Good, 2, 256},
        {1, kSpawn | OPCUA_SOCKET_CONNECTION_THREADS(threads), OpcUa_Good, 2, threads},
        {1, kSpawn | OPCUA_SOCKET_CONNECTION_THREADS(threads + 1), OpcUa_BadInvalidArgument, 0, 0},
        {sockets + 1, 0, OpcUa_BadInvalidArgument, 0, 0},
        {0, 8, OpcUa_BadInvalidArgument, 0, 0},
        {5, 0x80000004u, OpcUa_BadInvalidArgument, 0, 0},
    };
    for (const Case& c : cases)
    {
        Manager manager;
        EXPECT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, c.sockets, c.flags), c.expected)
            << c.sockets << " sockets, flags " << c.flags;
        if (c.expected == OpcUa_Good)
        {
            ASSERT_NE(manager.handle, nullptr);
            EXPECT_EQ(static_cast<OpcUa_InternalSocketManager*>(manager.handle)->uintMaxSockets, c.slots);
            EXPECT_EQ(static_cast<OpcUa_InternalSocketManager*>(manager.handle)->uintMaxConnectionThreads, c.threads)
                << c.sockets << " sockets, flags " << c.flags;
        }
        else
        {
            EXPECT_EQ(manager.handle, nullptr);
        }
    }
    EXPECT_EQ(OpcUa_P_SocketManager_Create(nullptr, 0, 0), OpcUa_BadInvalidArgument);

    /* The bound follows the limit as it stands: lowered, it lowers what a
     * manager may serve, and the default count with it. */
    rlimit lowered = limit;
    lowered.rlim_cur = OPCUA_P_SOCKETMANAGER_RESERVED_DESCRIPTORS + 90;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(OpcUa_P_SocketManager_MaxConnections(OpcUa_False), 90u);
    EXPECT_EQ(OpcUa_P_SocketManager_MaxConnections(OpcUa_True), 30u);
    {
        Manager bounded;
        EXPECT_EQ(OpcUa_P_SocketManager_Create(&bounded.handle, 91, 0), OpcUa_BadInvalidArgument);
        EXPECT_EQ(OpcUa_P_SocketManager_Create(&bounded.handle, 1, kSpawn | OPCUA_SOCKET_CONNECTION_THREADS(31)),
                  OpcUa_BadInvalidArgument);
        ASSERT_EQ(OpcUa_P_SocketManager_Create(&bounded.handle, 1, kSpawn), OpcUa_Good);
        EXPECT_EQ(static_cast<OpcUa_InternalSocketManager*>(bounded.handle)->uintMaxConnectionThreads, 30u);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    OpcUa_SocketManager none = nullptr;
    OpcUa_P_SocketManager_Delete(&none);
    OpcUa_P_SocketManager_Delete(nullptr);
}

TEST(SocketManager, CallTableSlotsCheckTheirArguments)
{
    OpcUa_Port_CallTable& t = g_OpcUa_Port_CallTable;
    OpcUa_Socket socket = nullptr;
    OpcUa_UInt32 count = 0;
    OpcUa_Byte buffer[8] = {};
    char text[64] = "";
    Manager manager;
    ASSERT_EQ(t.SocketManagerCreate(&manager.handle, 2, 0), OpcUa_Good);
    const OpcUa_StatusCode results[] = {
        t.SocketManagerCreateServer(nullptr, Text("opc.tcp://127.0.0.1:0"), OpcUa_False, nullptr, nullptr, &socket),
        t.SocketManagerCreateServer(manager.handle, Text("opc.tcp://127.0.0.1:0"), OpcUa_False, nullptr, nullptr,
                                    nullptr),
        t.SocketManagerCreateClient(manager.handle, nullptr, 0, nullptr, nullptr, &socket),
        t.SocketManagerCreateClient(nullptr, Text("opc.tcp://127.0.0.1:4840"), 0, nullptr, nullptr, &socket),
        t.SocketManagerSignalEvent(nullptr, OPCUA_SOCKET_RENEWLOOP_EVENT, OpcUa_False),
        t.SocketManagerServeLoop(nullptr, 0, OpcUa_True),
        t.SocketRead(nullptr, buffer, sizeof(buffer), &count),
        t.SocketClose(nullptr),
        t.SocketGetPeerInfo(nullptr, text, sizeof(text)),
        t.SocketGetLastError(nullptr),
        t.SocketSetUserData(nullptr, nullptr),
        OpcUa_Socket_GetEventMask(nullptr, &count),
        OpcUa_Socket_SetEventMask(nullptr, 0),
        OpcUa_P_SocketManager_InterruptLoop(nullptr, OPCUA_SOCKET_RENEWLOOP_EVENT, OpcUa_False),
        OpcUa_P_SocketManager_NewSignalSocket(nullptr),
    };
    for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); ++i)
    {
        EXPECT_EQ(results[i], OpcUa_BadInvalidArgument) << "call " << i;
    }
    EXPECT_EQ(t.SocketWrite(nullptr, buffer, sizeof(buffer), OpcUa_False), -1);
    EXPECT_EQ(t.SocketManagerSignalEvent(manager.handle, 0, OpcUa_False), OpcUa_BadInternalError);
    EXPECT_EQ(OpcUa_P_SocketManager_InterruptLoop(manager.handle, 0, OpcUa_False), OpcUa_BadInternalError);
    /* the signal pair exists already: a second one would orphan the first */
    EXPECT_EQ(OpcUa_P_SocketManager_NewSignalSocket(manager.handle), OpcUa_BadResourceUnavailable);
    /* a manager's loop runs on its own thread and nowhere else */
    EXPECT_EQ(t.SocketManagerServeLoop(manager.handle, 0, OpcUa_True), OpcUa_BadInvalidState);
    /* the URL parser's verdicts pass through */
    EXPECT_EQ(t.SocketManagerCreateClient(manager.handle, Text("opc.tcp://127.0.0.1:99999"), 0, nullptr, nullptr,
                                          &socket),
              OpcUa_BadOutOfRange);
}

OpcUa_Socket FirstListener(OpcUa_SocketManager manager)
{
    return &static_cast<OpcUa_InternalSocketManager*>(manager)->pSockets[1];
}

TEST(SocketManager, FullManagerRefusesNewSockets)
{
    /* maximum 0 means 110 usable slots */
    EventLog log;
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 0, 0), OpcUa_Good);
    for (int i = 0; i < OPCUA_P_SOCKETMANAGER_MAX_SOCKETS; ++i)
    {
        ASSERT_NE(Listen(manager.handle, log), nullptr) << i;
    }
    OpcUa_Socket socket = nullptr;
    EXPECT_EQ(OpcUa_P_SocketManager_CreateServer(manager.handle, Text("opc.tcp://127.0.0.1:0"), OpcUa_False,
                                                 EventLog::Callback, &log, &socket),
              OpcUa_BadMaxConnectionsReached);
    EXPECT_EQ(OpcUa_P_SocketManager_CreateClient(manager.handle, Text("opc.tcp://127.0.0.1:4840"), 0,
                                                 EventLog::Callback, &log, &socket),
              OpcUa_BadMaxConnectionsReached);
    EXPECT_EQ(socket, nullptr);

    /* a listening socket that cannot be made frees its slot again */
    Manager small;
    ASSERT_EQ(OpcUa_P_SocketManager_Create(&small.handle, 1, 0), OpcUa_Good);
    OpcUa_Socket busy = nullptr;
    const std::string taken = UrlOf("127.0.0.1", PortOf(FirstListener(manager.handle)));
    EXPECT_EQ(OpcUa_P_SocketManager_CreateServer(small.handle, Text(taken), OpcUa_False, EventLog::Callback, &log,
                                                 &busy),
              OpcUa_BadCommunicationError);
    EXPECT_EQ(busy, nullptr);
    EXPECT_NE(Listen(small.handle, log), nullptr);
}

class LoopbackEcho : public testing::TestWithParam<const char*>
{
};

TEST_P(LoopbackEcho, ConnectsExchangesAndCloses)
{
    const std::string host = GetParam();
    if (host == "::1" && !sockettest::HasIPv6Loopback())
    {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    const std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    Received received;
    EventLog server;
    EventLog moved;
    EventLog client;
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 4, 0), OpcUa_Good);

    std::atomic<OpcUa_UInt32> acceptedMask{0};
    std::atomic<OpcUa_UInt32> acceptedTimeout{0};
    server.react = [&](const Event& e) {
        if (e.event == kAccept)
        {
            acceptedMask = Record(e.socket)->Flags & OPCUA_SOCKET_EVENT_MASK;
            acceptedTimeout = Record(e.socket)->uintTimeout;
        }
        EchoAndCloseOnEnd(e);
    };
    moved.react = EchoAndCloseOnEnd;
    received.CollectFrom(client);

    OpcUa_Socket listener = Listen(manager.handle, server, ("opc.tcp://" + bracketed + ":0").c_str());
    ASSERT_NE(listener, nullptr);
    OpcUa_UInt32 mask = 0;
    ASSERT_EQ(OpcUa_Socket_GetEventMask(listener, &mask), OpcUa_Good);
    EXPECT_EQ(mask, (OpcUa_UInt32)OPCUA_SOCKET_LISTEN_MASK);
    ASSERT_NE(PortOf(listener), 0);

    OpcUa_Socket socket = ConnectTo(manager.handle, client, listener, bracketed.c_str());
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(Record(socket)->uintTimeout, 0u);
    ASSERT_TRUE(client.WaitFor(kConnect));
    ASSERT_TRUE(server.WaitFor(kAccept));
    EXPECT_EQ(acceptedMask.load(), (OpcUa_UInt32)OPCUA_SOCKET_ACCEPTED_MASK);
    EXPECT_EQ(acceptedTimeout.load(), (OpcUa_UInt32)OPCUA_P_SOCKET_ACCEPTED_TIMEOUT);
    EXPECT_EQ(client.Count(kException), 0u);

    /* after the connect event the port field holds the local port */
    OpcUa_UInt16 localPort = 0;
    ASSERT_EQ(OpcUa_P_RawSocket_GetLocalInfo(Record(socket)->rawSocket, &localPort), OpcUa_Good);
    EXPECT_EQ(PortOf(socket), localPort);
    OpcUa_Socket accepted = server.SocketOf(kAccept);
    EXPECT_EQ(PortOf(accepted), PortOf(listener));
    char peer[64];
    ASSERT_EQ(OpcUa_P_Socket_GetPeerInfo(accepted, peer, sizeof(peer)), OpcUa_Good);
    EXPECT_EQ(std::string(peer), host + ":" + std::to_string(localPort));
    EXPECT_EQ(OpcUa_P_Socket_GetPeerInfo(accepted, peer, 10), OpcUa_BadInvalidArgument);
    EXPECT_EQ(peer[0], '\0');

    /* events follow the callback data once it is replaced */
    ASSERT_EQ(OpcUa_P_Socket_SetUserData(accepted, &moved), OpcUa_Good);
    char hello[] = "hello";
    ASSERT_EQ(OpcUa_P_Socket_Write(socket, reinterpret_cast<OpcUa_Byte*>(hello), 5, OpcUa_False), 5);
    ASSERT_TRUE(received.Becomes("hello"));
    EXPECT_EQ(moved.Count(kRead, accepted), 1u);

    /* closing the client ends the server's side too, one close event each */
    ASSERT_EQ(OpcUa_P_Socket_Close(socket), OpcUa_Good);
    ASSERT_TRUE(client.WaitFor(kClose, 1, socket));
    ASSERT_TRUE(moved.WaitFor(kClose, 1, accepted));
    OpcUa_P_SocketManager_Delete(&manager.handle);
    EXPECT_EQ(client.Count(kClose), 1u);
    EXPECT_EQ(moved.Count(kClose), 1u);
    /* the listener's close event came from the deletion */
    EXPECT_EQ(server.Count(kClose, listener), 1u);
}

INSTANTIATE_TEST_SUITE_P(Families, LoopbackEcho, testing::Values("127.0.0.1", "::1"));

TEST(SocketManager, DualStackListenerServesBothFamilies)
{
    if (!sockettest::HasIPv6Loopback())
    {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    EventLog server;
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 4, 0), OpcUa_Good);
    OpcUa_Socket listener = nullptr;
    ASSERT_EQ(OpcUa_P_SocketManager_CreateServer(manager.handle, Text("opc.tcp://127.0.0.1:0"), OpcUa_True,
                                                 EventLog::Callback, &server, &listener),
              OpcUa_Good);
    int v4 = ConnectRaw(AF_INET, PortOf(listener));
    int v6 = ConnectRaw(AF_INET6, PortOf(listener));
    EXPECT_GE(v4, 0);
    EXPECT_GE(v6, 0);
    EXPECT_TRUE(server.WaitFor(kAccept, 2));
    close(v4);
    close(v6);
}

/* A small read takes what the socket holds at once and keeps the rest for
 * the reads that follow, each delivered as a read event of its own without
 * asking the system again: a peer's pipelined messages cost one receive.
 * A large read goes straight to the caller's buffer, and what was read
 * ahead still comes before the peer's close. */
TEST(SocketManager, OneReceiveTakesWhatThePeerSentAndTheReadsFollowFromIt)
{
    ServedPeer served;
    served.Start(false);
    ASSERT_FALSE(HasFatalFailure());
    OpcUa_SocketManager manager = served.manager.handle;
    OpcUa_Socket accepted = served.accepted;
    std::mutex mutex;
    std::string received;
    std::vector<int> leftInKernel; /* bytes the system still held after each read */
    OpcUa_UInt32 readSize = 10;
    OpcUa_StatusCode last = OpcUa_Good;
    served.log.react = [&](const Event& e) {
        if (e.event != kRead || e.socket != accepted)
        {
            return;
        }
        std::vector<OpcUa_Byte> buffer(readSize);
        OpcUa_UInt32 count = 0;
        const OpcUa_StatusCode status = OpcUa_P_Socket_Read(e.socket, buffer.data(), readSize, &count);
        int pending = -1;
        ioctl(Record(e.socket)->rawSocket, FIONREAD, &pending);
        std::lock_guard<std::mutex> guard(mutex);
        last = status;
        received.append(reinterpret_cast<char*>(buffer.data()), count);
        leftInKernel.push_back(pending);
    };
    const std::string three = "aaaaaaaaaabbbbbbbbbbcccccccccc";
    ASSERT_EQ(send(served.peer, three.data(), three.size(), 0), (ssize_t)three.size());
    ASSERT_TRUE(CycleUntil(manager, [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size() == three.size();
    }));
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(received, three);
        ASSERT_EQ(leftInKernel.size(), 3u);
        EXPECT_EQ(leftInKernel[0], 0) << "the first read left the rest in the system";
        received.clear();
        readSize = 40000;
    }
    /* emptied, the buffer stays for the next read while the socket is busy,
     * and goes back at the first look at every socket once it has idled */
    OpcUa_Byte* kept = Record(accepted)->pReadAhead;
    EXPECT_NE(kept, nullptr) << "a busy socket keeps its read-ahead";
    ASSERT_EQ(send(served.peer, "dd", 2, 0), 2);
    readSize = 1;
    ASSERT_TRUE(CycleUntil(manager, [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size() == 2;
    }));
    EXPECT_EQ(Record(accepted)->pReadAhead, kept) << "no new buffer per receive";
    Cycles(manager, 2, 10);
    EXPECT_EQ(Record(accepted)->pReadAhead, kept) << "kept while the socket was active within the second";
    /* the loop runs on this thread: its clocks are moved back between cycles */
    Record(accepted)->uintLastActivity -= 1500;
    static_cast<OpcUa_InternalSocketManager*>(manager)->uintLastSweep -= 1500;
    Cycles(manager, 1, 10);
    EXPECT_EQ(Record(accepted)->pReadAhead, nullptr) << "an idle socket gives its read-ahead back";
    {
        std::lock_guard<std::mutex> guard(mutex);
        received.clear();
        readSize = 40000;
    }

    /* a large read bypasses the read-ahead */
    const std::string big(30000, 'x');
    ASSERT_EQ(send(served.peer, big.data(), big.size(), 0), (ssize_t)big.size());
    ASSERT_TRUE(CycleUntil(manager, [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size() == big.size();
    }));
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(Record(accepted)->pReadAhead, nullptr);
        received.clear();
        readSize = 1;
    }

    /* bytes and then the close: every byte comes, then the end */
    ASSERT_EQ(send(served.peer, "xyz", 3, 0), 3);
    close(served.peer);
    served.peer = -1;
    ASSERT_TRUE(CycleUntil(manager, [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return last == OpcUa_BadDisconnect;
    }));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(received, "xyz");
}

/* The read-ahead buffer starts small and grows: its first size is that of
 * the read that asked (a power of two, at least
 * OPCUA_P_SOCKET_READ_AHEAD_FIRST), it doubles after a receive filled it and
 * never passes OPCUA_P_SOCKET_READ_AHEAD; every byte comes in its order
 * across the growth, and each read takes what the system held, up to what it
 * asked, in one go. Read sizes from one byte to the largest read that passes
 * through the read-ahead. */
TEST(SocketManager, ReadAheadStartsAtTheReadsSizeAndDoublesWhileReceivesFillIt)
{
    constexpr OpcUa_UInt32 kFirst = OPCUA_P_SOCKET_READ_AHEAD_FIRST;
    constexpr OpcUa_UInt32 kMost = OPCUA_P_SOCKET_READ_AHEAD;
    struct Case
    {
        OpcUa_UInt32 readSize;
        OpcUa_UInt32 firstBuffer;
    };
    const Case cases[] = {{1, kFirst},          {10, kFirst},         {kFirst - 1, kFirst},
                          {kFirst, kFirst},     {kFirst + 1, 2 * kFirst}, {kMost / 2 + 1, kMost},
                          {kMost - 1, kMost}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("read size " + std::to_string(c.readSize));
        ServedPeer served;
        served.Start(false);
        ASSERT_FALSE(HasFatalFailure());
        OpcUa_Socket accepted = served.accepted;
        std::string payload(3 * kMost, '\0');
        for (size_t i = 0; i < payload.size(); ++i)
        {
            payload[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        }
        std::string received;
        std::vector<OpcUa_UInt32> sizes; /* the buffer's size after each read */
        int unexpectedCounts = 0;        /* reads that took other than they could */
        served.log.react = [&](const Event& e) {
            if (e.event != kRead || e.socket != accepted)
            {
                return;
            }
            const OpcUa_InternalSocket* record = Record(e.socket);
            int pending = 0;
            ioctl(record->rawSocket, FIONREAD, &pending);
            const OpcUa_UInt32 held = record->uintReadAheadEnd - record->uintReadAheadStart;
            std::vector<OpcUa_Byte> buffer(c.readSize);
            OpcUa_UInt32 count = 0;
            if (OpcUa_P_Socket_Read(e.socket, buffer.data(), c.readSize, &count) != OpcUa_Good)
            {
                return;
            }
            /* from held bytes a read takes those; else one receive fills the buffer as far as the system holds */
            const OpcUa_UInt32 could =
                held > 0 ? std::min(held, c.readSize)
                         : std::min({c.readSize, static_cast<OpcUa_UInt32>(pending), record->uintReadAheadSize});
            unexpectedCounts += count != could ? 1 : 0;
            received.append(reinterpret_cast<char*>(buffer.data()), count);
            sizes.push_back(record->uintReadAheadSize);
        };
        ASSERT_EQ(send(served.peer, payload.data(), payload.size(), 0), (ssize_t)payload.size());
        /* one-byte reads: a read event each, 64 to a cycle */
        ASSERT_TRUE(CycleUntil(
            served.manager.handle, [&] { return received.size() == payload.size(); }, 5000));
        EXPECT_EQ(received, payload) << "every byte in its order";
        EXPECT_EQ(unexpectedCounts, 0);
        ASSERT_FALSE(sizes.empty());
        EXPECT_EQ(sizes.front(), c.firstBuffer) << "the first buffer is of the read's size";
        OpcUa_UInt32 largest = 0;
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            const OpcUa_UInt32 size = sizes[i];
            EXPECT_TRUE(size >= kFirst && size <= kMost && (size & (size - 1)) == 0) << size << " at read " << i;
            EXPECT_GE(size, largest) << "a busy socket's buffer does not shrink";
            largest = size > largest ? size : largest;
        }
        EXPECT_EQ(largest, kMost) << "receives that fill the buffer double it up to the bound";
        /* idle, the buffer goes, and the next one starts small again */
        Record(accepted)->uintLastActivity -= 1500;
        static_cast<OpcUa_InternalSocketManager*>(served.manager.handle)->uintLastSweep -= 1500;
        Cycles(served.manager.handle, 1, 10);
        EXPECT_EQ(Record(accepted)->pReadAhead, nullptr);
        EXPECT_EQ(Record(accepted)->uintReadAheadSize, 0u);
        sizes.clear();
        received.clear();
        payload.resize(c.readSize);
        ASSERT_EQ(send(served.peer, payload.data(), payload.size(), 0), (ssize_t)payload.size());
        ASSERT_TRUE(CycleUntil(served.manager.handle, [&] { return received.size() == payload.size(); }));
        EXPECT_EQ(received, payload);
        EXPECT_EQ(sizes.front(), c.firstBuffer) << "after the idle drop the buffer starts again at the read's size";
    }
}

/* A manager that polls (one socket here, as a connection thread's own) keeps
 * a busy socket's read-ahead as the readiness set's does and gives it back
 * at the first cycle after the socket idled. */
TEST(SocketManager, APollingLoopGivesAnIdleSocketsReadAheadBack)
{
    const int rawListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(rawListener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(rawListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(rawListener, 1), 0);
    ASSERT_EQ(getsockname(rawListener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EventLog log;
    std::string received;
    log.react = [&](const Event& e) {
        if (e.event != kRead)
        {
            return;
        }
        OpcUa_Byte byte = 0;
        OpcUa_UInt32 count = 0;
        if (OpcUa_P_Socket_Read(e.socket, &byte, 1, &count) == OpcUa_Good)
        {
            received.push_back((char)byte);
        }
    };
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_CreateWithoutThread(&manager.handle, 1, 0), OpcUa_Good);
    ASSERT_EQ(static_cast<OpcUa_InternalSocketManager*>(manager.handle)->iReadinessSet, OPCUA_P_SOCKET_INVALID);
    OpcUa_Socket client = nullptr;
    ASSERT_EQ(OpcUa_P_SocketManager_CreateClient(manager.handle, Text(UrlOf("127.0.0.1", ntohs(address.sin_port))), 0,
                                                 EventLog::Callback, &log, &client),
              OpcUa_Good);
    ASSERT_TRUE(CycleUntil(manager.handle, [&] { return log.Count(kConnect, client) == 1; }));
    const int peer = accept(rawListener, nullptr, nullptr);
    close(rawListener);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(send(peer, "abc", 3, 0), 3);
    const bool all = CycleUntil(manager.handle, [&] { return received.size() == 3; });
    EXPECT_TRUE(all);
    EXPECT_EQ(received, "abc");
    EXPECT_NE(Record(client)->pReadAhead, nullptr) << "kept while the socket is busy";
    Cycles(manager.handle, 1, 10);
    EXPECT_NE(Record(client)->pReadAhead, nullptr);
    /* the loop runs on this thread: the clock is moved back between cycles */
    Record(client)->uintLastActivity -= 1500;
    Cycles(manager.handle, 1, 10);
    EXPECT_EQ(Record(client)->pReadAhead, nullptr) << "an idle socket gives its read-ahead back";
    close(peer);
}

/* Reads and writes of a socket from within its own callback take no
 * manager mutex: the socket's flags, which other threads change under the
 * mutex, are left alone there (read events are asked for again when the
 * callback returns, a write that leaves bytes over takes the mutex). Here
 * the loop's callback reads the peer's stream in small pieces and answers
 * each event while another thread writes to the same socket and reads its
 * mask, as a response sent from a worker thread does. Every byte arrives in
 * order and read events keep coming; ThreadSanitizer reports a race when the
 * callback's read changes the flags without the mutex. */
TEST(SocketManager, ReadsAndWritesInTheSocketsOwnCallbackRaceNoOtherThread)
{
    ServedPeer served;
    std::atomic<OpcUa_Socket> acceptedOne{nullptr};
    const std::string sent = [] {
        std::string text;
        for (int i = 0; text.size() < 60000; ++i)
        {
            text += std::to_string(i) + ",";
        }
        return text;
    }();
    std::mutex mutex;
    std::string received;
    std::atomic<int> answers{0};
    /* the reaction is set before the loop runs */
    served.log.react = [&](const Event& e) {
        if (e.event != kRead || e.socket != acceptedOne.load())
        {
            return;
        }
        std::string piece;
        for (;;)
        {
            OpcUa_Byte buffer[37];
            OpcUa_UInt32 count = 0;
            if (OpcUa_P_Socket_Read(e.socket, buffer, sizeof(buffer), &count) != OpcUa_Good)
            {
                break;
            }
            piece.append(reinterpret_cast<char*>(buffer), count);
        }
        OpcUa_Byte answer = 'a';
        if (OpcUa_P_Socket_Write(e.socket, &answer, 1, OpcUa_False) == 1)
        {
            ++answers;
        }
        std::lock_guard<std::mutex> guard(mutex);
        received += piece;
    };
    served.Start(true);
    ASSERT_FALSE(HasFatalFailure());
    OpcUa_Socket accepted = served.accepted;
    acceptedOne = accepted;
    std::atomic<bool> done{false};
    std::atomic<size_t> peerGot{0};
    std::thread peerReader([&] {
        char buffer[4096];
        while (!done)
        {
            const int n = sockettest::ReadWithin(served.peer, buffer, sizeof(buffer), 50);
            if (n > 0)
            {
                peerGot += (size_t)n;
            }
            else if (n != -2)
            {
                break;
            }
        }
    });
    std::thread worker([&] {
        for (int i = 0; i < 2000 && !done; ++i)
        {
            OpcUa_Byte byte = 'w';
            OpcUa_P_Socket_Write(accepted, &byte, 1, OpcUa_False);
            OpcUa_UInt32 mask = 0;
            OpcUa_Socket_GetEventMask(accepted, &mask);
        }
    });
    for (size_t offset = 0; offset < sent.size(); offset += 997)
    {
        const size_t n = std::min<size_t>(997, sent.size() - offset);
        if (send(served.peer, sent.data() + offset, n, 0) != (ssize_t)n)
        {
            ADD_FAILURE() << "the peer could not send";
            break;
        }
        if (offset % (997 * 8) == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const bool all = sockettest::Eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size() >= sent.size();
    });
    worker.join();
    done = true;
    peerReader.join();
    ASSERT_TRUE(all);
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(received, sent);
    EXPECT_GT(answers.load(), 0);
    OpcUa_UInt32 mask = 0;
    EXPECT_EQ(OpcUa_Socket_GetEventMask(accepted, &mask), OpcUa_Good);
    EXPECT_NE(mask & kRead, 0u) << "read events asked for again after the callback";
}

/* The two kinds of loop that may end a cycle in a read event's callback
 * without taking the mutex back: a single loop with its readiness set, and
 * a connection thread's polling loop of one socket. */
const OpcUa_UInt32 kConnectionThreads = OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT | OPCUA_SOCKET_REFUSE_ON_NO_THREAD;

OpcUa_UInt32 WaitsOf(OpcUa_Socket socket)
{
    return __atomic_load_n(&Record(socket)->pManager->uintWaits, __ATOMIC_RELAXED);
}

OpcUa_UInt32 CallbackStateOf(OpcUa_Socket socket)
{
    return __atomic_load_n(&Record(socket)->uintCallbackState, __ATOMIC_ACQUIRE);
}

/* The wait of the loop that serves the socket, read under its mutex: the
 * loop writes it under the mutex as each cycle begins. */
OpcUa_UInt32 CycleWaitOf(OpcUa_Socket socket)
{
    OpcUa_InternalSocketManager* manager = Record(socket)->pManager;
    OpcUa_P_Mutex_LockImp(manager->hMutex);
    const OpcUa_UInt32 wait = manager->uintCycleWait;
    OpcUa_P_Mutex_UnlockImp(manager->hMutex);
    return wait;
}

/* A connection thread's loop wakes on its own only when its socket is due
 * something: the time-out, the empty read-ahead buffer given back a second
 * after the socket's last event. An idle connection's thread otherwise waits
 * for its socket or its signal slot (every change from another thread
 * signals it); with a second at most, 5,000 idle sessions woke 5,000 threads
 * a second. The cases: an idle connection waits longer than a second; a
 * read leaves the read-ahead buffer, which still goes back without any more
 * traffic, after which the loop waits long again; a socket with a short
 * time-out gets its time-out event without any traffic. */
TEST(SocketManager, AConnectionThreadWakesOnItsOwnOnlyWhenItsSocketIsDue)
{
    enum class Kind
    {
        Idle,
        ReadAheadLeft,
        ShortTimeout
    };
    const struct
    {
        const char* name;
        Kind kind;
    } cases[] = {{"idle", Kind::Idle}, {"read-ahead left by a read", Kind::ReadAheadLeft},
                 {"short time-out", Kind::ShortTimeout}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ServedPeer served;
        std::atomic<OpcUa_UInt32> waitsAtRead{0};
        std::atomic<bool> readLeftBuffer{false};
        served.log.react = [&](const Event& e) {
            if (e.event == kAccept && c.kind == Kind::ShortTimeout)
            {
                /* ten minutes is too long to wait for in a test */
                OpcUa_P_Mutex_LockImp(Record(e.socket)->pManager->hMutex);
                Record(e.socket)->uintTimeout = 200;
                OpcUa_P_Mutex_UnlockImp(Record(e.socket)->pManager->hMutex);
            }
            if (e.event == kRead)
            {
                /* one byte of what came: the rest stays in the read-ahead,
                 * which is the callback's own */
                OpcUa_Byte byte = 0;
                OpcUa_UInt32 count = 0;
                OpcUa_P_Socket_Read(e.socket, &byte, 1, &count);
                readLeftBuffer = Record(e.socket)->pReadAhead != nullptr;
                waitsAtRead = WaitsOf(e.socket);
            }
            if (e.event == kTimeout)
            {
                OpcUa_P_Socket_Close(e.socket);
            }
        };
        served.Start(true, 4, 0, kConnectionThreads);
        ASSERT_FALSE(HasFatalFailure());
        OpcUa_Socket accepted = served.accepted;
        switch (c.kind)
        {
        case Kind::Idle:
            ASSERT_TRUE(sockettest::Eventually([&] { return WaitsOf(accepted) >= 1; }));
            EXPECT_GT(CycleWaitOf(accepted), 1000u) << "an idle connection's thread woke every second";
            break;
        case Kind::ReadAheadLeft:
            ASSERT_EQ(send(served.peer, "x", 1, 0), 1);
            ASSERT_TRUE(served.log.WaitFor(kRead, 1, accepted));
            ASSERT_TRUE(readLeftBuffer.load()) << "the read was to leave the read-ahead buffer";
            /* the wait after the callback, then a cycle under the mutex that
             * gives the idle buffer back and waits again */
            ASSERT_TRUE(sockettest::Eventually([&] { return WaitsOf(accepted) >= waitsAtRead.load() + 2; }));
            {
                OpcUa_P_Mutex_LockImp(Record(accepted)->pManager->hMutex);
                EXPECT_EQ(Record(accepted)->pReadAhead, nullptr) << "an idle socket gives its read-ahead back";
                OpcUa_P_Mutex_UnlockImp(Record(accepted)->pManager->hMutex);
            }
            EXPECT_GT(CycleWaitOf(accepted), 1000u);
            break;
        case Kind::ShortTimeout:
            EXPECT_TRUE(served.log.WaitFor(kTimeout, 1, accepted));
            EXPECT_TRUE(served.log.WaitFor(kClose, 1, accepted));
            break;
        }
    }
}

/* A loop may go back to its wait right after a read event's callback
 * without the mutex; what another thread changes while the callback runs (a
 * close, a write that leaves bytes over and so wants a write event) is left
 * for the loop to look at instead of a wake-up, so the loop must look at it
 * before it waits again: the close event comes without another wait, the
 * write event with the very next one (its socket is writable again by
 * then). ThreadSanitizer reports a race when the note and the callback's end
 * are read and written as plain fields; a loop that went back to waiting
 * despite the note would deliver the close after a wait (after up to a
 * second), and the write event after two (a connection thread's loop would
 * wait on a set without the write). */
TEST(SocketManager, ChangesFromAnotherThreadWhileACallbackRunsAreLookedAtBeforeTheLoopWaits)
{
    struct Case
    {
        const char* name;
        OpcUa_UInt32 flags;
        bool close;
    };
    const Case cases[] = {{"single loop, close", 0, true},
                          {"connection thread, close", kConnectionThreads, true},
                          {"single loop, write left over", 0, false},
                          {"connection thread, write left over", kConnectionThreads, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ServedPeer served;
        std::atomic<OpcUa_Socket> acceptedOne{nullptr};
        std::mutex mutex;
        std::condition_variable changed;
        int stage = 0; /* 1: the callback asks for the change, 2: made */
        std::atomic<OpcUa_UInt32> waitsInCallback{0};
        std::atomic<OpcUa_UInt32> waitsAtEvent{0};
        std::atomic<bool> eventSeen{false};
        const OpcUa_UInt32 awaited = c.close ? kClose : kWrite;
        served.log.react = [&](const Event& e) {
            if (e.socket != acceptedOne.load())
            {
                return;
            }
            if (e.event == kRead && !eventSeen)
            {
                Drain(e.socket);
                waitsInCallback = WaitsOf(e.socket);
                std::unique_lock<std::mutex> lock(mutex);
                if (stage == 0)
                {
                    stage = 1;
                    changed.notify_all();
                    changed.wait_for(lock, std::chrono::milliseconds(sockettest::kWaitMs), [&] { return stage == 2; });
                }
            }
            else if (e.event == awaited && !eventSeen)
            {
                waitsAtEvent = WaitsOf(e.socket);
                eventSeen = true;
            }
        };
        served.Start(true, 4, c.close ? 0 : 4096, c.flags);
        ASSERT_FALSE(HasFatalFailure());
        OpcUa_Socket accepted = served.accepted;
        acceptedOne = accepted;
        std::thread other([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::milliseconds(sockettest::kWaitMs), [&] { return stage == 1; }))
            {
                return;
            }
            if (c.close)
            {
                EXPECT_EQ(OpcUa_P_Socket_Close(accepted), OpcUa_Good);
            }
            else
            {
                std::vector<OpcUa_Byte> big(8 << 20, 'w');
                const OpcUa_Int32 written = OpcUa_P_Socket_Write(accepted, big.data(), (OpcUa_UInt32)big.size(), OpcUa_False);
                EXPECT_GT(written, 0);
                EXPECT_LT(written, (OpcUa_Int32)big.size()) << "the write was to leave bytes over";
                /* the peer takes what was written: the socket is writable again */
                std::vector<char> sink(1 << 16);
                for (OpcUa_Int32 got = 0; got < written;)
                {
                    const int n = sockettest::ReadWithin(served.peer, sink.data(), sink.size());
                    if (n <= 0)
                    {
                        ADD_FAILURE() << "the peer got " << got << " of " << written;
                        break;
                    }
                    got += n;
                }
            }
            stage = 2;
            changed.notify_all();
        });
        ASSERT_EQ(send(served.peer, "x", 1, 0), 1);
        other.join();
        ASSERT_TRUE(sockettest::Eventually([&] { return eventSeen.load(); }));
        EXPECT_EQ(waitsAtEvent.load(), waitsInCallback.load() + (c.close ? 0u : 1u));
    }
}

/* The same change racing the callback's end: another thread closes the
 * socket as soon as its read event's callback has begun, without waiting
 * for it, so the close falls before or after the loop's lock-free end of the
 * callback; either way the close event comes, at the latest after the
 * wait the closing thread's wake-up ends. ThreadSanitizer reports a race when the callback's end or the
 * closing thread's note reads or writes the socket's callback word as a
 * plain field. */
TEST(SocketManager, ACloseFromAnotherThreadRacingTheCallbacksEndIsCarriedOut)
{
    for (OpcUa_UInt32 flags : {0u, kConnectionThreads})
    {
        SCOPED_TRACE(flags == 0 ? "single loop" : "connection thread");
        for (int round = 0; round < 20; ++round)
        {
            ServedPeer served;
            std::atomic<OpcUa_Socket> acceptedOne{nullptr};
            std::atomic<bool> readBegun{false};
            std::atomic<OpcUa_UInt32> waitsInCallback{0};
            std::atomic<OpcUa_UInt32> waitsAtClose{0};
            std::atomic<bool> closed{false};
            served.log.react = [&](const Event& e) {
                if (e.socket != acceptedOne.load())
                {
                    return;
                }
                if (e.event == kRead && !readBegun)
                {
                    waitsInCallback = WaitsOf(e.socket);
                    readBegun = true;
                    Drain(e.socket);
                }
                else if (e.event == kClose)
                {
                    waitsAtClose = WaitsOf(e.socket);
                    closed = true;
                }
            };
            served.Start(true, 4, 0, flags);
            ASSERT_FALSE(HasFatalFailure());
            OpcUa_Socket accepted = served.accepted;
            acceptedOne = accepted;
            std::thread other([&] {
                while (!readBegun)
                {
                    std::this_thread::yield();
                }
                EXPECT_EQ(OpcUa_P_Socket_Close(accepted), OpcUa_Good);
            });
            ASSERT_EQ(send(served.peer, "x", 1, 0), 1);
            other.join();
            ASSERT_TRUE(sockettest::Eventually([&] { return closed.load(); }));
            /* woken, a single loop spends one cycle on the signal and
             * visits the socket in the next, without waiting */
            EXPECT_LE(waitsAtClose.load(), waitsInCallback.load() + 2u);
        }
    }
}

/* The read events a callback asks for again, when its loop goes back to
 * waiting without the mutex, stay pending until the loop takes the mutex
 * after the wait: the mask shows them meanwhile, and a mask set by another
 * thread in between replaces them, also once the loop has taken the mutex
 * back. The test holds the manager's mutex while the renewal is pending. */
TEST(SocketManager, AMaskSetAfterACallbackReturnedReplacesTheReadEventsItAskedFor)
{
    for (OpcUa_UInt32 flags : {0u, kConnectionThreads})
    {
        SCOPED_TRACE(flags == 0 ? "single loop" : "connection thread");
        ServedPeer served;
        std::atomic<OpcUa_Socket> acceptedOne{nullptr};
        std::atomic<int> reads{0};
        served.log.react = [&](const Event& e) {
            if (e.event != kRead || e.socket != acceptedOne.load())
            {
                return;
            }
            Drain(e.socket);
            /* the loop runs this: its look at every socket is a second away */
            Record(e.socket)->pManager->uintLastSweep = OpcUa_P_GetTickCount();
            ++reads;
        };
        served.Start(true, 4, 0, flags);
        ASSERT_FALSE(HasFatalFailure());
        OpcUa_Socket accepted = served.accepted;
        acceptedOne = accepted;
        OpcUa_Mutex managerMutex = Record(accepted)->pManager->hMutex;
        bool pendingSeen = false;
        /* the renewal stays pending for the loop's wait (up to a second): a
         * test thread slower than that tries again */
        for (int attempt = 0; attempt < 20 && !pendingSeen; ++attempt)
        {
            const int before = reads.load();
            ASSERT_EQ(send(served.peer, "x", 1, 0), 1);
            ASSERT_TRUE(sockettest::Eventually([&] {
                return reads.load() == before + 1 && (CallbackStateOf(accepted) & OPCUA_P_SOCKET_CALLBACK_RUNNING) == 0;
            }));
            OpcUa_P_Mutex_LockImp(managerMutex);
            pendingSeen = (CallbackStateOf(accepted) & OPCUA_P_SOCKET_READ_RENEWAL_PENDING) != 0;
            if (pendingSeen)
            {
                OpcUa_UInt32 mask = 0;
                EXPECT_EQ(OpcUa_Socket_GetEventMask(accepted, &mask), OpcUa_Good);
                EXPECT_EQ(mask, (OpcUa_UInt32)OPCUA_SOCKET_ACCEPTED_MASK) << "the read events asked for again show";
                EXPECT_EQ(OpcUa_Socket_SetEventMask(accepted, OPCUA_SOCKET_ACCEPTED_MASK & ~kRead), OpcUa_Good);
                EXPECT_EQ(OpcUa_Socket_GetEventMask(accepted, &mask), OpcUa_Good);
                EXPECT_EQ(mask & kRead, 0u);
            }
            OpcUa_P_Mutex_UnlockImp(managerMutex);
        }
        ASSERT_TRUE(pendingSeen) << "the loop never went back to its wait without the mutex";
        /* the mask set wakes the loop, which takes the mutex back */
        ASSERT_TRUE(sockettest::Eventually([&] { return CallbackStateOf(accepted) == 0; }));
        OpcUa_UInt32 mask = 0;
        EXPECT_EQ(OpcUa_Socket_GetEventMask(accepted, &mask), OpcUa_Good);
        EXPECT_EQ(mask, (OpcUa_UInt32)(OPCUA_SOCKET_ACCEPTED_MASK & ~kRead)) << "the mask set after the callback stands";
        /* asked for again, read events come again */
        const int before = reads.load();
        EXPECT_EQ(OpcUa_Socket_SetEventMask(accepted, OPCUA_SOCKET_ACCEPTED_MASK), OpcUa_Good);
        ASSERT_EQ(send(served.peer, "y", 1, 0), 1);
        EXPECT_TRUE(sockettest::Eventually([&] { return reads.load() == before + 1; }));
    }
}

TEST(SocketManager, ReadEventComesOnceUntilRead)
{
    ServedPeer served;
    served.Start(false);
    ASSERT_FALSE(HasFatalFailure());
    OpcUa_SocketManager manager = served.manager.handle;
    EventLog& server = served.log;
    OpcUa_Socket accepted = served.accepted;
    const int peer = served.peer;

    ASSERT_EQ(send(peer, "a", 1, 0), 1);
    ASSERT_TRUE(CycleUntil(manager, [&] { return server.Count(kRead, accepted) == 1; }));
    /* more data, but no Read yet: no second event */
    ASSERT_EQ(send(peer, "b", 1, 0), 1);
    Cycles(manager, 4);
    EXPECT_EQ(server.Count(kRead, accepted), 1u);

    std::string data;
    EXPECT_EQ(Drain(accepted, &data), OpcUa_BadWouldBlock);
    EXPECT_EQ(data, "ab");
    EXPECT_EQ(OpcUa_P_Socket_GetLastError(accepted), OpcUa_BadWouldBlock);
    Cycles(manager, 2);
    EXPECT_EQ(server.Count(kRead, accepted), 1u);
    ASSERT_EQ(send(peer, "c", 1, 0), 1);
    ASSERT_TRUE(CycleUntil(manager, [&] { return server.Count(kRead, accepted) == 2; }));

    /* a peer that resets while its owner does not read does not make the
     * loop spin: the wait runs its full time */
    served.ResetPeer();
    Cycles(manager, 2);
    bool waited = false;
    for (int i = 0; i < 3 && !waited; ++i)
    {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OpcUa_P_SocketManager_ServeLoop(manager, 300, OpcUa_True), OpcUa_Good);
        waited = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(200);
    }
    EXPECT_TRUE(waited);
    EXPECT_EQ(server.Count(kRead, accepted), 2u);
    /* reading again brings the end to light */
    EXPECT_EQ(Drain(accepted), OpcUa_BadDisconnect);
    ASSERT_EQ(OpcUa_P_Socket_Close(accepted), OpcUa_Good);
    ASSERT_TRUE(CycleUntil(manager, [&] { return server.Count(kClose, accepted) == 1; }));

    /* signals: a renewal cycle, then the end of the loop */
    ASSERT_EQ(OpcUa_P_SocketManager_SignalEvent(manager, OPCUA_SOCKET_RENEWLOOP_EVENT, OpcUa_False),
              OpcUa_Good);
    EXPECT_EQ(OpcUa_P_SocketManager_ServeLoop(manager, 1000, OpcUa_True), OpcUa_GoodCallAgain);
    ASSERT_EQ(OpcUa_P_SocketManager_SignalEvent(manager, OPCUA_SOCKET_SHUTDOWN_EVENT, OpcUa_False),
              OpcUa_Good);
    EXPECT_EQ(OpcUa_P_SocketManager_ServeLoop(manager, 1000, OpcUa_False), OpcUa_GoodShutdownEvent);
}

TEST(SocketManager, LargeWriteIsPartialThenAWriteEventFollows)
{
    ServedPeer served;
    served.Start(true, 4, 4096);
    ASSERT_FALSE(HasFatalFailure());
    EventLog& server = served.log;
    OpcUa_Socket accepted = served.accepted;
    const int peer = served.peer;

    std::vector<OpcUa_Byte> data(1 << 22, 0x5A);
    EXPECT_EQ(OpcUa_P_Socket_Write(accepted, data.data(), (OpcUa_UInt32)data.size(), OpcUa_True), -1);
    EXPECT_EQ(OpcUa_P_Socket_Write(accepted, data.data(), 0, OpcUa_False), -1);
    EXPECT_EQ(OpcUa_P_Socket_Write(accepted, nullptr, 10, OpcUa_False), -1);
    const OpcUa_Int32 written = OpcUa_P_Socket_Write(accepted, data.data(), (OpcUa_UInt32)data.size(), OpcUa_False);
    ASSERT_GE(written, 0);
    ASSERT_LT(written, (OpcUa_Int32)data.size());
    EXPECT_EQ(server.Count(kWrite), 0u);

    /* the peer drains; the socket can take more and says so once */
    OpcUa_Int32 total = 0;
    std::vector<char> buffer(65536);
    while (total < written)
    {
        int n = sockettest::ReadWithin(peer, buffer.data(), buffer.size());
        ASSERT_GT(n, 0);
        total += n;
    }
    EXPECT_EQ(total, written);
    ASSERT_TRUE(server.WaitFor(kWrite, 1, accepted));
}

TEST(SocketManager, SecondCloseIsBadAndOneCloseEventComes)
{
    ServedPeer served;
    served.Start();
    ASSERT_FALSE(HasFatalFailure());
    OpcUa_Socket accepted = served.accepted;

    EXPECT_EQ(OpcUa_P_Socket_Close(accepted), OpcUa_Good);
    EXPECT_EQ(OpcUa_P_Socket_Close(accepted), OpcUa_Bad);
    ASSERT_TRUE(served.log.WaitFor(kClose, 1, accepted));
    char byte;
    EXPECT_EQ(sockettest::ReadWithin(served.peer, &byte, 1), 0);
    OpcUa_P_SocketManager_Delete(&served.manager.handle);
    EXPECT_EQ(served.log.Count(kClose, accepted), 1u);
}

/* The record an owner keeps in its socket: read back as set, cleared only
 * by its own owner, gone once the slot is released, so that a socket that
 * takes the slot next starts without one; sockets of other kinds keep none. */
TEST(SocketManager, OwnerRecordStaysWithTheSocketUntilItsSlotIsReleased)
{
    ServedPeer served;
    served.Start(false);
    ASSERT_FALSE(HasFatalFailure());
    OpcUa_Socket accepted = served.accepted;
    int mine = 0;
    int other = 0;

    EXPECT_EQ(OpcUa_P_Socket_OwnerRecord(accepted), nullptr);
    EXPECT_EQ(OpcUa_P_Socket_SetOwnerRecord(accepted, &mine), OpcUa_Good);
    EXPECT_EQ(OpcUa_P_Socket_OwnerRecord(accepted), &mine);
    OpcUa_P_Socket_ClearOwnerRecord(accepted, &other);
    EXPECT_EQ(OpcUa_P_Socket_OwnerRecord(accepted), &mine);
    OpcUa_P_Socket_ClearOwnerRecord(accepted, &mine);
    EXPECT_EQ(OpcUa_P_Socket_OwnerRecord(accepted), nullptr);

    EXPECT_EQ(OpcUa_P_Socket_SetOwnerRecord(accepted, &mine), OpcUa_Good);
    EXPECT_EQ(OpcUa_P_Socket_Close(accepted), OpcUa_Good);
    ASSERT_TRUE(CycleUntil(served.manager.handle, [&] { return served.log.Count(kClose, accepted) == 1; }));
    sockettest::Cycles(served.manager.handle, 2, 10);
    EXPECT_EQ(sockettest::Record(accepted)->bInUse, 0);
    EXPECT_EQ(OpcUa_P_Socket_OwnerRecord(accepted), nullptr);

    OpcUa_SocketServiceTable otherKind{};
    struct
    {
        OpcUa_SocketServiceTable* table;
    } foreign{&otherKind};
    EXPECT_EQ(OpcUa_P_Socket_SetOwnerRecord(&foreign, &mine), OpcUa_BadNotSupported);
    EXPECT_EQ(OpcUa_P_Socket_OwnerRecord(&foreign), nullptr);
    OpcUa_P_Socket_ClearOwnerRecord(&foreign, &mine);
    EXPECT_EQ(OpcUa_P_Socket_SetOwnerRecord(nullptr, &mine), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_Socket_OwnerRecord(nullptr), nullptr);
}

TEST(SocketManager, DeleteFromTheManagersOwnCallbackIsRefused)
{
    std::atomic<bool> survived{false};
    ServedPeer served;
    served.log.react = [&](const Event& e) {
        if (e.event == kRead)
        {
            /* its loop cannot be joined from inside: nothing happens */
            OpcUa_SocketManager handle = Record(e.socket)->pManager;
            OpcUa_P_SocketManager_Delete(&handle);
            survived = handle != nullptr;
        }
    };
    served.Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(send(served.peer, "d", 1, 0), 1);
    ASSERT_TRUE(served.log.WaitFor(kRead));
    EXPECT_TRUE(survived.load());
    ASSERT_EQ(OpcUa_P_Socket_Close(served.accepted), OpcUa_Good);
    EXPECT_TRUE(served.log.WaitFor(kClose, 1, served.accepted));
}

TEST(SocketManager, DeleteClosesEverySocketWithAnEvent)
{
    EventLog log;
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 4, 0), OpcUa_Good);
    OpcUa_Socket listener = Listen(manager.handle, log);
    OpcUa_Socket client = ConnectTo(manager.handle, log, listener);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(log.WaitFor(kAccept));
    ASSERT_TRUE(log.WaitFor(kConnect));
    const size_t descriptors = sockettest::OpenDescriptors();
    OpcUa_P_SocketManager_Delete(&manager.handle);
    EXPECT_EQ(manager.handle, nullptr);
    EXPECT_EQ(log.Count(kClose), 3u);
    std::set<OpcUa_Socket> closed;
    for (const Event& e : log.Events())
    {
        if (e.event == kClose)
        {
            closed.insert(e.socket);
        }
    }
    EXPECT_EQ(closed.size(), 3u);
    /* three sockets, the signal pair and the loop's readiness set are gone */
    EXPECT_EQ(sockettest::OpenDescriptors(), descriptors - 6);
}

TEST(SocketManager, FullManagerAcceptsAndClosesFurtherConnections)
{
    /* the listening socket takes one of the two slots */
    ServedPeer served;
    served.Start(true, 2);
    ASSERT_FALSE(HasFatalFailure());
    int second = ConnectRaw(AF_INET, PortOf(served.listener));
    ASSERT_GE(second, 0);
    char byte;
    const int result = sockettest::ReadWithin(second, &byte, 1);
    EXPECT_TRUE(result == 0 || result == -1) << result;
    EXPECT_EQ(served.log.Count(kAccept), 1u);
    /* the first connection is unharmed */
    EXPECT_EQ(sockettest::ReadWithin(served.peer, &byte, 1, 100), -2);
    close(second);
}

TEST(SocketManager, ConnectionAttemptsEndInConnectOrException)
{
    EventLog log;
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 4, 0), OpcUa_Good);
    /* a port where nothing listens */
    const FreePorts::UnservedPort unserved;
    const uint16_t port = static_cast<uint16_t>(unserved.port());
    ASSERT_NE(port, 0u);

    std::atomic<int> exceptionsWithoutClose{0};
    log.react = [&](const Event& e) {
        if (e.event == kException && ++exceptionsWithoutClose == 1)
        {
            /* the owner gives up only after the next events could have come */
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    OpcUa_Socket client = nullptr;
    ASSERT_EQ(OpcUa_P_SocketManager_CreateClient(manager.handle, Text(UrlOf("127.0.0.1", port)), 0,
                                                 EventLog::Callback, &log, &client),
              OpcUa_Good);
    ASSERT_TRUE(log.WaitFor(kException, 1, client));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log.Count(kConnect), 0u);
    /* one exception for one failed attempt, not one per cycle */
    EXPECT_EQ(log.Count(kException), 1u);
    EXPECT_EQ(OpcUa_P_Socket_Close(client), OpcUa_Good);
    ASSERT_TRUE(log.WaitFor(kClose, 1, client));
}

/* One loop serving many connections looks, per event, only at the sockets
 * concerned: one connection's round trips cost the loop a few looks each,
 * however many idle connections it holds; its look at every socket (for
 * timeouts) comes once a second. */
TEST(SocketManager, SingleLoopLooksOnlyAtTheSocketsWithEvents)
{
    const int kIdle = 300;
    const int kTrips = 200;
    EventLog log;
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, kIdle + 4, 0), OpcUa_Good);
    log.react = EchoAndCloseOnEnd;
    OpcUa_Socket listener = Listen(manager.handle, log);
    ASSERT_NE(listener, nullptr);
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i)
    {
        idle.push_back(ConnectRaw(AF_INET, PortOf(listener)));
        ASSERT_GE(idle.back(), 0);
    }
    const int active = ConnectRaw(AF_INET, PortOf(listener));
    ASSERT_GE(active, 0);
    ASSERT_TRUE(log.WaitFor(kAccept, kIdle + 1));

    const OpcUa_UInt32 before = OpcUa_P_SocketManager_SlotsLookedAt(manager.handle);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTrips; ++i)
    {
        char byte = 'r';
        ASSERT_EQ(send(active, &byte, 1, 0), 1);
        ASSERT_EQ(sockettest::ReadWithin(active, &byte, 1), 1);
    }
    const OpcUa_UInt32 looks = OpcUa_P_SocketManager_SlotsLookedAt(manager.handle) - before;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    /* a few looks per trip, and a look at every slot per second begun */
    const OpcUa_UInt32 bound = kTrips * 8 + (OpcUa_UInt32)(seconds + 2) * (kIdle + 5);
    EXPECT_LT(looks, bound) << kTrips << " round trips in " << seconds << " s";

    close(active);
    for (int fd : idle)
    {
        close(fd);
    }
    EXPECT_TRUE(log.WaitFor(kClose, kIdle + 1));
}

TEST(SocketManager, SilentConnectionsTimeOutButClientsDoNot)
{
    EventLog log;
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 4, 0), OpcUa_Good);
    log.react = [](const Event& e) {
        if (e.event == kAccept)
        {
            /* ten minutes is too long to wait for in a test */
            OpcUa_P_Mutex_LockImp(Record(e.socket)->pManager->hMutex);
            Record(e.socket)->uintTimeout = 200;
            OpcUa_P_Mutex_UnlockImp(Record(e.socket)->pManager->hMutex);
        }
        if (e.event == kTimeout)
        {
            OpcUa_P_Socket_Close(e.socket);
        }
    };
    OpcUa_Socket listener = Listen(manager.handle, log);
    OpcUa_Socket client = ConnectTo(manager.handle, log, listener);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(log.WaitFor(kAccept));
    OpcUa_Socket accepted = log.SocketOf(kAccept);
    ASSERT_TRUE(log.WaitFor(kTimeout, 1, accepted));
    ASSERT_TRUE(log.WaitFor(kClose, 1, accepted));
    EXPECT_EQ(log.Count(kTimeout, client), 0u);
    EXPECT_EQ(log.Count(kTimeout, listener), 0u);
}

TEST(SocketManager, HostilePeersEndCleanly)
{
    struct Case
    {
        const char* name;
        std::function<void(ServedPeer&)> peer;
        size_t bytes;
    };
    const size_t kFlood = 4u << 20;
    const Case cases[] = {
        {"reset", [](ServedPeer& served) { served.ResetPeer(); }, 0},
        {"half-close", [](ServedPeer& served) { shutdown(served.peer, SHUT_WR); }, 0},
        {"flood",
         [&](ServedPeer& served) {
             std::vector<char> chunk(65536, 'f');
             for (size_t sent = 0; sent < kFlood;)
             {
                 ssize_t n = send(served.peer, chunk.data(), std::min(chunk.size(), kFlood - sent), MSG_NOSIGNAL);
                 ASSERT_GT(n, 0);
                 sent += (size_t)n;
             }
             shutdown(served.peer, SHUT_WR);
         },
         kFlood},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::atomic<size_t> received{0};
        std::atomic<OpcUa_StatusCode> ending{OpcUa_Good};
        std::atomic<OpcUa_Int32> lateWrite{0};
        ServedPeer served;
        served.log.react = [&](const Event& e) {
            if (e.event != kRead)
            {
                return;
            }
            size_t count = 0;
            OpcUa_StatusCode status = Drain(e.socket, nullptr, &count);
            received += count;
            if (status != OpcUa_BadWouldBlock)
            {
                ending = status;
                OpcUa_Byte byte = 0;
                lateWrite = OpcUa_P_Socket_Write(e.socket, &byte, 1, OpcUa_False);
                OpcUa_P_Socket_Close(e.socket);
            }
        };
        served.Start();
        ASSERT_FALSE(HasFatalFailure());
        c.peer(served);
        ASSERT_TRUE(served.log.WaitFor(kClose, 1, served.accepted));
        EXPECT_EQ(ending.load(), OpcUa_BadDisconnect);
        EXPECT_EQ(received.load(), c.bytes);
        if (std::string(c.name) == "reset")
        {
            /* writing to a reset connection fails (and the send raises no
             * signal, or this process would have ended) */
            EXPECT_EQ(lateWrite.load(), -1);
        }
    }
}

TEST(SocketManager, PerConnectionThreadsServeUpTo110Connections)
{
    const size_t threadsBefore = sockettest::RunningThreads();
    EventLog log;
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 1,
                                           OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT | OPCUA_SOCKET_REFUSE_ON_NO_THREAD),
              OpcUa_Good);
    log.react = EchoAndCloseOnEnd;
    OpcUa_Socket listener = Listen(manager.handle, log);
    std::vector<int> peers;
    for (int i = 0; i < OPCUA_P_SOCKETMANAGER_MAX_SOCKETS; ++i)
    {
        int fd = ConnectRaw(AF_INET, PortOf(listener));
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
    }
    ASSERT_TRUE(log.WaitFor(kAccept, OPCUA_P_SOCKETMANAGER_MAX_SOCKETS));
    std::set<std::thread::id> threads;
    for (const Event& e : log.Events())
    {
        threads.insert(e.thread);
        /* the connection's own thread writes its flags under its manager's mutex */
        OpcUa_P_Mutex_LockImp(Record(e.socket)->pManager->hMutex);
        const OpcUa_UInt16 flags = Record(e.socket)->Flags;
        OpcUa_P_Mutex_UnlockImp(Record(e.socket)->pManager->hMutex);
        EXPECT_NE(flags & OPCUA_SOCKET_PER_CONNECTION, 0);
    }
    EXPECT_EQ(threads.size(), (size_t)OPCUA_P_SOCKETMANAGER_MAX_SOCKETS);

    /* one connection too many is closed at once */
    int extra = ConnectRaw(AF_INET, PortOf(listener));
    ASSERT_GE(extra, 0);
    char byte;
    EXPECT_LE(sockettest::ReadWithin(extra, &byte, 1), 0);
    close(extra);
    EXPECT_EQ(log.Count(kAccept), (size_t)OPCUA_P_SOCKETMANAGER_MAX_SOCKETS);

    /* each connection is served on its thread */
    ASSERT_EQ(send(peers[7], "x", 1, 0), 1);
    EXPECT_EQ(sockettest::ReadWithin(peers[7], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');

    /* when one ends, a new one is taken again */
    close(peers[0]);
    ASSERT_TRUE(log.WaitFor(kClose, 1));
    /* its thread gives its place up when it ends, just after the close event */
    ASSERT_TRUE(sockettest::Eventually(
        [&] { return sockettest::RunningThreads() == threadsBefore + OPCUA_P_SOCKETMANAGER_MAX_SOCKETS; }));
    int again = ConnectRaw(AF_INET, PortOf(listener));
    ASSERT_TRUE(log.WaitFor(kAccept, OPCUA_P_SOCKETMANAGER_MAX_SOCKETS + 1));
    ASSERT_EQ(send(again, "y", 1, 0), 1);
    EXPECT_EQ(sockettest::ReadWithin(again, &byte, 1), 1);
    peers[0] = again;

    /* deleting the manager ends every connection thread */
    OpcUa_P_SocketManager_Delete(&manager.handle);
    EXPECT_EQ(log.Count(kClose), (size_t)OPCUA_P_SOCKETMANAGER_MAX_SOCKETS + 2);
    EXPECT_TRUE(sockettest::Eventually([&] { return sockettest::RunningThreads() == threadsBefore; }));
    for (int fd : peers)
    {
        close(fd);
    }
}

/* A chosen limit of connection threads, as a listener sets it from its
 * configuration: that many connections are served each on a thread of its
 * own, one more is closed at once while they are, and a thread that ends
 * makes room for the next connection. */
TEST(SocketManager, ConnectionThreadLimitServesThatManyAndRefusesTheNext)
{
    for (const int limit : {1, 5})
    {
        SCOPED_TRACE(limit);
        const size_t threadsBefore = sockettest::RunningThreads();
        EventLog log;
        Manager manager;
        ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 1,
                                               OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT | OPCUA_SOCKET_REFUSE_ON_NO_THREAD |
                                                   OPCUA_SOCKET_CONNECTION_THREADS(limit)),
                  OpcUa_Good);
        log.react = EchoAndCloseOnEnd;
        OpcUa_Socket listener = Listen(manager.handle, log);
        std::vector<int> peers;
        for (int i = 0; i < limit; ++i)
        {
            int fd = ConnectRaw(AF_INET, PortOf(listener));
            ASSERT_GE(fd, 0);
            peers.push_back(fd);
        }
        ASSERT_TRUE(log.WaitFor(kAccept, limit));
        /* every one of them is served, each on its own thread */
        char byte = 0;
        for (int fd : peers)
        {
            ASSERT_EQ(send(fd, "x", 1, 0), 1);
            EXPECT_EQ(sockettest::ReadWithin(fd, &byte, 1), 1);
        }
        EXPECT_EQ(sockettest::RunningThreads(), threadsBefore + 1 + limit);

        /* one more is closed at once, without an accept event */
        const int extra = ConnectRaw(AF_INET, PortOf(listener));
        ASSERT_GE(extra, 0);
        const int got = sockettest::ReadWithin(extra, &byte, 1);
        EXPECT_TRUE(got == 0 || got == -1) << "not closed at once: " << got;
        close(extra);
        EXPECT_EQ(log.Count(kAccept), (size_t)limit);

        /* one leaves: its thread makes room for the next, which is served */
        close(peers[0]);
        ASSERT_TRUE(log.WaitFor(kClose, 1));
        ASSERT_TRUE(
            sockettest::Eventually([&] { return sockettest::RunningThreads() == threadsBefore + limit; }));
        peers[0] = ConnectRaw(AF_INET, PortOf(listener));
        ASSERT_GE(peers[0], 0);
        ASSERT_TRUE(log.WaitFor(kAccept, limit + 1));
        ASSERT_EQ(send(peers[0], "y", 1, 0), 1);
        EXPECT_EQ(sockettest::ReadWithin(peers[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y');

        OpcUa_P_SocketManager_Delete(&manager.handle);
        EXPECT_TRUE(sockettest::Eventually([&] { return sockettest::RunningThreads() == threadsBefore; }));
        for (int fd : peers)
        {
            close(fd);
        }
    }
}

/* A full per-connection table in which some threads are on their way out
 * (their connection closed) does not refuse a new connection: it stays
 * queued until one of them has left, then gets a thread of its own. A flood
 * of peers that the owner closes as they come would otherwise crowd out a
 * good client while closed connections' threads wait to leave. The
 * listening loop runs on this thread; one thread is held between the close
 * of its connection and its leaving the table. */
TEST(SocketManager, FullTableWaitsForALeavingThreadInsteadOfRefusing)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    size_t closing = 0;
    EventLog log;
    Manager manager;
    /* lets the held thread go whatever happens, before the manager is deleted */
    struct Release
    {
        std::function<void()> go;
        ~Release() { go(); }
    } release{[&] {
        {
            std::lock_guard<std::mutex> guard(mutex);
            released = true;
        }
        changed.notify_all();
    }};
    ASSERT_EQ(OpcUa_P_SocketManager_CreateWithoutThread(&manager.handle, 1,
                                                        OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT |
                                                            OPCUA_SOCKET_REFUSE_ON_NO_THREAD),
              OpcUa_Good);
    log.react = [&](const Event& e) {
        if (e.event != kRead)
        {
            return;
        }
        std::string data;
        const OpcUa_StatusCode status = Drain(e.socket, &data);
        if (data == "q")
        {
            /* closes its connection, then stays in the table until released */
            OpcUa_P_Socket_Close(e.socket);
            std::unique_lock<std::mutex> lock(mutex);
            ++closing;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return released; });
            return;
        }
        if (!data.empty())
        {
            OpcUa_P_Socket_Write(e.socket, reinterpret_cast<OpcUa_Byte*>(&data[0]), (OpcUa_UInt32)data.size(),
                                 OpcUa_False);
        }
        if (status != OpcUa_BadWouldBlock)
        {
            OpcUa_P_Socket_Close(e.socket);
        }
    };
    OpcUa_Socket listener = Listen(manager.handle, log);
    ASSERT_NE(listener, nullptr);
    std::vector<int> peers;
    for (int i = 0; i < OPCUA_P_SOCKETMANAGER_MAX_SOCKETS; ++i)
    {
        int fd = ConnectRaw(AF_INET, PortOf(listener));
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
    }
    ASSERT_TRUE(CycleUntil(manager.handle, [&] { return log.Count(kAccept) == OPCUA_P_SOCKETMANAGER_MAX_SOCKETS; },
                           4 * OPCUA_P_SOCKETMANAGER_MAX_SOCKETS));
    ASSERT_EQ(send(peers[0], "q", 1, 0), 1);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return closing == 1; }));
    }

    /* the table is full and one of its threads is leaving: the new
     * connection is neither taken nor refused */
    const int extra = ConnectRaw(AF_INET, PortOf(listener));
    ASSERT_GE(extra, 0);
    Cycles(manager.handle, 5, 20);
    char byte = 0;
    EXPECT_EQ(sockettest::ReadWithin(extra, &byte, 1, 50), -2) << "refused while room was on its way";
    EXPECT_EQ(log.Count(kAccept), (size_t)OPCUA_P_SOCKETMANAGER_MAX_SOCKETS);

    /* the leaving thread goes: the connection is taken and served */
    release.go();
    ASSERT_TRUE(
        CycleUntil(manager.handle, [&] { return log.Count(kAccept) == OPCUA_P_SOCKETMANAGER_MAX_SOCKETS + 1; }));
    ASSERT_EQ(send(extra, "y", 1, 0), 1);
    EXPECT_EQ(sockettest::ReadWithin(extra, &byte, 1), 1);
    EXPECT_EQ(byte, 'y');

    /* full again, every connection served: one more is refused at once */
    const int refused = ConnectRaw(AF_INET, PortOf(listener));
    ASSERT_GE(refused, 0);
    EXPECT_TRUE(CycleUntil(manager.handle, [&] { return recv(refused, &byte, 1, MSG_DONTWAIT) == 0; }));
    EXPECT_EQ(log.Count(kAccept), (size_t)OPCUA_P_SOCKETMANAGER_MAX_SOCKETS + 1);
    close(refused);
    close(extra);
    for (int fd : peers)
    {
        close(fd);
    }
}

/* The owner closes the listener while a connection thread still has the
 * accept event of a connection taken from it to deliver: that event still
 * carries the listener's callback data, so the listener's close event (after
 * which the owner may free that data) waits for it. The listening loop runs
 * on this thread, so every step happens in a chosen order. */
TEST(SocketManager, ListenerClosedDuringAHandOverClosesAfterTheAcceptEvent)
{
    sockettest::AcceptGate gate;
    EventLog log;
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_CreateWithoutThread(&manager.handle, 4, OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT),
              OpcUa_Good);
    log.react = EchoAndCloseOnEnd;
    OpcUa_Socket listener = Listen(manager.handle, log);
    ASSERT_NE(listener, nullptr);
    const int peer = ConnectRaw(AF_INET, PortOf(listener));
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(CycleUntil(manager.handle, [&] { return gate.Held() == 1; }));

    /* the listening loop has gone on; now the owner closes the listener */
    EXPECT_EQ(OpcUa_P_Socket_Close(listener), OpcUa_Good);
    Cycles(manager.handle, 5, 0);
    EXPECT_EQ(log.Count(kClose, listener), 0u) << "closed before the accept event it owes";

    gate.Open();
    ASSERT_TRUE(CycleUntil(manager.handle, [&] { return log.Count(kClose, listener) == 1; }));
    const std::vector<Event> events = log.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, kAccept);
    EXPECT_EQ(events[0].data, &log);
    EXPECT_EQ(events[1].event, kClose);
    EXPECT_EQ(events[1].socket, listener);

    /* the connection outlives its listener */
    char byte = 0;
    ASSERT_EQ(send(peer, "q", 1, 0), 1);
    EXPECT_EQ(sockettest::ReadWithin(peer, &byte, 1), 1);
    EXPECT_EQ(byte, 'q');
    close(peer);
    EXPECT_TRUE(log.WaitFor(kClose, 2));
    /* deleting a manager without loop thread ends and joins its connection
     * threads too (the sanitizer's leak check sees any record left over) */
}

/* A connection thread slow to start (held here before its accept event, as
 * a thread the system is slow to run would be) holds up no other connection:
 * the listener's loop goes on accepting, the next connection's own thread
 * serves it meanwhile, and a served connection that ends leaves the
 * per-connection table for the next one. */
TEST(SocketManager, AConnectionThreadSlowToStartHoldsUpNoOtherConnection)
{
    sockettest::AcceptGate gate(1);
    EventLog log;
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 4,
                                           OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT | OPCUA_SOCKET_REFUSE_ON_NO_THREAD |
                                               OPCUA_SOCKET_CONNECTION_THREADS(2)),
              OpcUa_Good);
    log.react = EchoAndCloseOnEnd;
    OpcUa_Socket listener = Listen(manager.handle, log);
    ASSERT_NE(listener, nullptr);
    const int slow = ConnectRaw(AF_INET, PortOf(listener));
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(sockettest::Eventually([&] { return gate.Held() == 1; }));

    char byte = 0;
    for (char c : {'a', 'b'})
    {
        SCOPED_TRACE(c);
        const int next = ConnectRaw(AF_INET, PortOf(listener));
        ASSERT_GE(next, 0);
        ASSERT_EQ(send(next, &c, 1, 0), 1);
        /* within half the gate's bound, so that the gate's own lapse cannot pass the test */
        EXPECT_EQ(sockettest::ReadWithin(next, &byte, 1, kWaitMs / 2), 1) << "not served while another thread starts";
        EXPECT_EQ(byte, c);
        close(next);
        ASSERT_TRUE(log.WaitFor(kClose, c == 'a' ? 1 : 2, nullptr, kWaitMs / 2));
    }

    gate.Open();
    ASSERT_EQ(send(slow, "s", 1, 0), 1);
    EXPECT_EQ(sockettest::ReadWithin(slow, &byte, 1), 1);
    EXPECT_EQ(byte, 's');
    close(slow);
    EXPECT_TRUE(log.WaitFor(kClose, 3));
}

TEST(SocketManager, ConnectionThatGetsNoThread)
{
    /* thread stacks larger than any address space: no thread can start */
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    const size_t huge = (size_t)1 << 46;
    if (pthread_attr_setstacksize(&attributes, huge) != 0)
    {
        pthread_attr_destroy(&attributes);
        GTEST_SKIP() << "stack size refused";
    }
    struct Case
    {
        OpcUa_UInt32 flags;
        bool served;
    };
    const Case cases[] = {
        {OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT | OPCUA_SOCKET_REFUSE_ON_NO_THREAD, false},
        {OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT, true},
    };
    NaltoUtil::PeerRecordGates::clear();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        LogCapture records;
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
        EventLog log;
        /* put back once the manager and its threads are gone (declared
         * before the manager, so destroyed after it) */
        struct AttributesBack
        {
            ~AttributesBack() { opcua_p_thread_attr = nullptr; }
        } attributesBack;
        Manager manager;
        ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 4, c.flags), OpcUa_Good);
        log.react = EchoAndCloseOnEnd;
        /* set before the listener exists: its loop reads it under the
         * manager's mutex, which creating the listener takes after this */
        opcua_p_thread_attr = &attributes;
        OpcUa_Socket listener = Listen(manager.handle, log);

        OpcUa_RawThread probe = nullptr;
        ASSERT_EQ(OpcUa_P_Thread_Create(&probe), OpcUa_Good);
        const bool startFails = OpcUa_P_Thread_Start(probe, [](OpcUa_Void*) {}, nullptr) != OpcUa_Good;
        OpcUa_P_Thread_Delete(&probe);
        if (!startFails)
        {
            opcua_p_thread_attr = nullptr;
            pthread_attr_destroy(&attributes);
            GTEST_SKIP() << "threads start even so";
        }
        int peer = ConnectRaw(AF_INET, PortOf(listener));
        ASSERT_GE(peer, 0);
        char byte;
        if (c.served)
        {
            /* served on the listener's own loop */
            ASSERT_TRUE(log.WaitFor(kAccept));
            ASSERT_EQ(send(peer, "z", 1, 0), 1);
            EXPECT_EQ(sockettest::ReadWithin(peer, &byte, 1), 1);
        }
        else
        {
            EXPECT_LE(sockettest::ReadWithin(peer, &byte, 1), 0);
            EXPECT_EQ(log.Count(kAccept), 0u);
            /* and says so: one Error record naming the peer and what was
             * missing, written by the loop once it let its mutex go */
            const std::string expected = "closed at once: its thread could not be created or started (0x";
            bool recorded = false;
            for (int i = 0; i < 500 && !recorded; ++i)
            {
                for (const CapturedRecord& r : records.records())
                {
                    recorded = recorded || (r.level == NaltoUtil::TraceLevel::Error &&
                                            r.message.rfind("socket manager: a connection from 127.0.0.1:", 0) == 0 &&
                                            r.message.find(expected) != std::string::npos);
                }
                if (!recorded)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            EXPECT_TRUE(recorded) << "no record of the refused connection";
        }
        close(peer);
    }
    pthread_attr_destroy(&attributes);
}

TEST(SocketManager, ServesDescriptorsBeyond1023)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit original = limit;
    const rlim_t wanted = 1400;
    if (limit.rlim_cur < wanted)
    {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        {
            GTEST_SKIP() << "descriptor limit too low";
        }
        limit.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    /* every descriptor below 1100 taken: the manager's get higher ones;
     * given back whatever happens, later tests need them */
    struct Fillers
    {
        rlimit original;
        std::vector<int> fds;
        ~Fillers()
        {
            for (int fd : fds)
            {
                close(fd);
            }
            setrlimit(RLIMIT_NOFILE, &original);
        }
    } fillers{original, {}};
    int fd;
    while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
    {
        fillers.fds.push_back(fd);
        if (fd >= 1100)
        {
            break;
        }
    }
    ASSERT_GE(fd, 1100);
    {
        Received received;
        EventLog server;
        EventLog client;
        Manager manager;
        ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 4, 0), OpcUa_Good);
        server.react = EchoAndCloseOnEnd;
        received.CollectFrom(client);
        OpcUa_Socket listener = Listen(manager.handle, server);
        ASSERT_NE(listener, nullptr);
        EXPECT_GE(Record(listener)->rawSocket, 1024);
        OpcUa_Socket socket = ConnectTo(manager.handle, client, listener);
        ASSERT_NE(socket, nullptr);
        ASSERT_TRUE(client.WaitFor(kConnect));
        char ping[] = "ping";
        ASSERT_EQ(OpcUa_P_Socket_Write(socket, reinterpret_cast<OpcUa_Byte*>(ping), 4, OpcUa_False), 4);
        EXPECT_TRUE(received.Becomes("ping"));
    }
}

TEST(SocketManager, ThousandsOfConnectionsLeakNothing)
{
    const size_t descriptorsBefore = sockettest::OpenDescriptors();
    const size_t threadsBefore = sockettest::RunningThreads();
    for (OpcUa_UInt32 flags : {0u, (OpcUa_UInt32)OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT})
    {
        SCOPED_TRACE(flags);
        /* in batches that fill neither the listen backlog nor the manager,
         * so every connection is served */
        const size_t kBatch = 64;
        const size_t kConnections = 1536;
        EventLog log;
        Manager manager;
        ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager.handle, 0, flags), OpcUa_Good);
        log.react = EchoAndCloseOnEnd;
        OpcUa_Socket listener = Listen(manager.handle, log);
        for (size_t i = 0; i < kConnections; ++i)
        {
            int fd = ConnectRaw(AF_INET, PortOf(listener));
            ASSERT_GE(fd, 0) << i;
            if (i % 2 == 0)
            {
                sockettest::ResetRaw(fd);
            }
            else
            {
                close(fd);
            }
            if ((i + 1) % kBatch == 0)
            {
                ASSERT_TRUE(log.WaitFor(kAccept, i + 1));
                ASSERT_TRUE(log.WaitFor(kClose, i + 1));
                /* connection threads end after their close event; until
                 * then each holds one of the 110 places */
                ASSERT_TRUE(sockettest::Eventually([&] { return sockettest::RunningThreads() == threadsBefore + 1; }));
            }
        }
        OpcUa_P_SocketManager_Delete(&manager.handle);
        EXPECT_EQ(log.Count(kAccept), kConnections);
    }
    EXPECT_EQ(sockettest::OpenDescriptors(), descriptorsBefore);
    EXPECT_TRUE(sockettest::Eventually([&] { return sockettest::RunningThreads() == threadsBefore; }));
}

} // namespace

TEST(SocketManager, ListenerRestsWhileTheProcessHasNoDescriptorLeft)
{
    EventLog log;
    Manager manager;
    ASSERT_EQ(OpcUa_P_SocketManager_CreateWithoutThread(&manager.handle, 4, 0), OpcUa_Good);
    OpcUa_Socket listener = Listen(manager.handle, log);
    ASSERT_NE(listener, nullptr);
    const int peer = ConnectRaw(AF_INET, PortOf(listener));
    ASSERT_GE(peer, 0);

    /* Take every descriptor left, under a small limit so that this is quick. */
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    struct Fillers
    {
        rlimit original;
        int peer;
        std::vector<int> fds;
        ~Fillers()
        {
            for (int fd : fds)
            {
                close(fd);
            }
            close(peer);
            setrlimit(RLIMIT_NOFILE, &original);
        }
    } fillers{limit, peer, {}};
    int highest = 0;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (dirent* entry = readdir(dir))
        {
            highest = std::max(highest, atoi(entry->d_name));
        }
        closedir(dir);
    }
    rlimit small = limit;
    small.rlim_cur = static_cast<rlim_t>(highest) + 16;
    if (small.rlim_cur < limit.rlim_cur)
    {
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
    }
    int fd;
    while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
    {
        fillers.fds.push_back(fd);
    }
    ASSERT_EQ(errno, EMFILE);

    /* The pending connection cannot be accepted: the loop must wait, not spin.
     * CPU time, not wall time, tells the two apart on a loaded machine. */
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600))
    {
        OpcUa_P_SocketManager_ServeLoop(manager.handle, 50, OpcUa_True);
    }
    getrusage(RUSAGE_THREAD, &after);
    const auto usedMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
    };
    EXPECT_LT(usedMs(after) - usedMs(before), 300.0);
    EXPECT_EQ(log.Count(kAccept), 0u);

    /* Descriptors back: the connection is accepted after the pause. */
    for (int filler : fillers.fds)
    {
        close(filler);
    }
    fillers.fds.clear();
    EXPECT_TRUE(CycleUntil(manager.handle, [&] { return log.Count(kAccept) == 1; }));
}

namespace {

/* Runs the body in a child process and gives it at most timeoutMs, so that a
 * hang shows as a failure instead of stalling the test program. The body
 * answers 0 when all went well, else the number of the step that failed.
 * Returns the child's exit code, or -1 when it had to be killed. */
int RunInChildWithin(const std::function<int()>& body, int timeoutMs)
{
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        /* no exit handlers: the child leaves the parent's state alone */
        _exit(body());
    }
    if (child < 0)
    {
        return -2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Takes every descriptor the process has left, under a small limit so that
 * this is quick; Feed gives them back. */
struct DescriptorFamine
{
    std::vector<int> fds;

    bool Start()
    {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        {
            return false;
        }
        int highest = 0;
        if (DIR* dir = opendir("/proc/self/fd"))
        {
            while (dirent* entry = readdir(dir))
            {
                highest = std::max(highest, atoi(entry->d_name));
            }
            closedir(dir);
        }
        rlimit small = limit;
        small.rlim_cur = static_cast<rlim_t>(highest) + 16;
        if (small.rlim_cur < limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &small) != 0)
        {
            return false;
        }
        int fd;
        while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
        {
            fds.push_back(fd);
        }
        return errno == EMFILE;
    }

    void Feed()
    {
        for (int fd : fds)
        {
            close(fd);
        }
        fds.clear();
    }
};

/* The peer's echo of one byte, within the time. */
bool Echoes(int peer)
{
    char byte = 0;
    return send(peer, "e", 1, 0) == 1 && sockettest::ReadWithin(peer, &byte, 1, 10000) == 1 && byte == 'e';
}

/* With per-connection threads the listener's loop holds its mutex while the
 * new thread takes the connection. When the system has no descriptor left,
 * that thread can neither set up its own manager nor accept; it must hand the
 * connection back without waiting for the mutex the listener holds, and the
 * connection is served once descriptors are there again. Run in a child
 * process: a deadlock here would never end. */
TEST(SocketManager, PerConnectionListenerOutlivesAShortageOfDescriptors)
{
    /* the caller runs the listener's loop */
    const int threadless = RunInChildWithin(
        [] {
            EventLog log;
            log.react = EchoAndCloseOnEnd;
            OpcUa_SocketManager manager = nullptr;
            if (OpcUa_P_SocketManager_CreateWithoutThread(&manager, 4, OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT) !=
                OpcUa_Good)
            {
                return 1;
            }
            OpcUa_Socket listener = nullptr;
            if (OpcUa_P_SocketManager_CreateServer(manager, Text("opc.tcp://127.0.0.1:0"), OpcUa_False,
                                                   EventLog::Callback, &log, &listener) != OpcUa_Good)
            {
                return 2;
            }
            const int peer = ConnectRaw(AF_INET, PortOf(listener));
            DescriptorFamine famine;
            if (peer < 0 || !famine.Start())
            {
                return 3;
            }
            for (int i = 0; i < 6; ++i)
            {
                OpcUa_P_SocketManager_ServeLoop(manager, 50, OpcUa_True);
            }
            if (log.Count(kAccept) != 0)
            {
                return 4;
            }
            famine.Feed();
            for (int i = 0; i < 200 && log.Count(kAccept) == 0; ++i)
            {
                OpcUa_P_SocketManager_ServeLoop(manager, 50, OpcUa_True);
            }
            if (log.Count(kAccept) != 1 || !Echoes(peer))
            {
                return 5;
            }
            OpcUa_P_SocketManager_Delete(&manager);
            close(peer);
            return 0;
        },
        kWaitMs);
    EXPECT_EQ(threadless, 0) << "-1: hung";

    /* the manager's own loop thread; its deletion must end too */
    const int threaded = RunInChildWithin(
        [] {
            EventLog log;
            log.react = EchoAndCloseOnEnd;
            OpcUa_SocketManager manager = nullptr;
            if (OpcUa_P_SocketManager_Create(&manager, 4, OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT) != OpcUa_Good)
            {
                return 1;
            }
            OpcUa_Socket listener = nullptr;
            if (OpcUa_P_SocketManager_CreateServer(manager, Text("opc.tcp://127.0.0.1:0"), OpcUa_False,
                                                   EventLog::Callback, &log, &listener) != OpcUa_Good)
            {
                return 2;
            }
            /* the peer's descriptor exists before the shortage; it connects
             * during it */
            const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(PortOf(listener));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            DescriptorFamine famine;
            if (peer < 0 || !famine.Start())
            {
                return 3;
            }
            if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            {
                return 4;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (log.Count(kAccept) != 0)
            {
                return 5;
            }
            famine.Feed();
            if (!log.WaitFor(kAccept, 1, nullptr, 10000) || !Echoes(peer))
            {
                return 6;
            }
            OpcUa_P_SocketManager_Delete(&manager);
            close(peer);
            return 0;
        },
        kWaitMs);
    EXPECT_EQ(threaded, 0) << "-1: hung";
}

} // namespace

}  // namespace socketmanager_test
