/*
 * Exercises the raw socket layer on real kernel sockets: creation options, listening, connecting,
 * socket information, shutdown, writing, waiting and byte order. Where it can, a test asks the
 * system directly through getsockopt and fcntl whether a call had its effect. Servers are created
 * on port 0 so that the kernel picks a free port, which LocalPort() reads back for the connecting
 * side. Accepting is retried through Eventually, because the listeners do not block. The two tests
 * that install signal handlers put the previous ones back at their end, as handlers are shared by
 * the whole process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <string>

#include "opcua_p_rawsocket.h"
#include "opcua_p_socket.h"
#include "socket_support.h"

namespace rawsocket_test {

namespace {

using sockettest::ConnectRaw;
using sockettest::HasIPv6Loopback;

// A failed query leaves the start value, so -1 comes back instead of an option value.
int IntOption(int fd, int level, int option)
{
    int value = -1;
    socklen_t length = sizeof(value);
    getsockopt(fd, level, option, &value, &length);
    return value;
}

// A non-void function cannot use ASSERT, so a failure is recorded with EXPECT and the caller goes
// on with whatever port holds, 0 unless the call wrote to it.
uint16_t LocalPort(OpcUa_RawSocket fd)
{
    OpcUa_UInt16 port = 0;
    EXPECT_EQ(OpcUa_P_RawSocket_GetLocalInfo(fd, &port), OpcUa_Good);
    return port;
}

// The layer takes char* for host texts. Literals passed through here must not be written to, as
// that would be undefined behaviour; the scope test uses a writable array to check that its text
// is unchanged.
char* Text(const char* text)
{
    return const_cast<char*>(text);
}

/* Binds (without listening) the loopback address of family at port, so that
 * a connect there that the listener under test must refuse cannot reach
 * another program's listener on the same number in the other family (a busy
 * machine holds many). -1 when the port is taken in that family. */
int HoldLoopbackPort(int family, uint16_t port)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return -1;
    }
    if (family == AF_INET6)
    {
        int only = 1;
        // Keeps the held socket out of the IPv4 port space, where the listener under test may own
        // the same number.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
    }
    sockaddr_storage address;
    const socklen_t length = sockettest::LoopbackAddress(family, port, address);
    // Bound but not listening is enough: the kernel refuses connects to such a port, and no other
    // program can start listening on that address and port meanwhile.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Atomic because a signal handler changes it, possibly on another thread than the one that reads
// it.
std::atomic<int> g_brokenPipeSignals{0};

void CountBrokenPipe(int)
{
    ++g_brokenPipeSignals;
}

// Creates sockets with different option mixes and reads every option back from the kernel, so both
// a missing setting and an unwanted one show up.
TEST(RawSocket, CreationSetsTheFixedAndRequestedOptions)
{
    // v6 picks the create function. v6Only reaches the layer only in the IPv6 rows; in the others
    // it just appears in the trace.
    struct Case
    {
        bool v6;
        OpcUa_Boolean noDelay;
        OpcUa_Boolean reuse;
        OpcUa_Boolean v6Only;
    };
    const Case cases[] = {
        {false, OpcUa_False, OpcUa_False, OpcUa_False}, {false, OpcUa_True, OpcUa_True, OpcUa_False},
        {true, OpcUa_True, OpcUa_False, OpcUa_True},    {true, OpcUa_False, OpcUa_True, OpcUa_False},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "v6 " << c.v6 << " nodelay " << int(c.noDelay) << " reuse "
                                        << int(c.reuse) << " v6only " << int(c.v6Only));
        OpcUa_RawSocket fd = OPCUA_P_SOCKET_INVALID;
        OpcUa_StatusCode status = c.v6 ? OpcUa_P_RawSocket_CreateV6(&fd, c.noDelay, c.reuse, c.v6Only)
                                       : OpcUa_P_RawSocket_Create(&fd, c.noDelay, c.reuse);
        // Only an IPv6 failure on a machine without IPv6 loopback is excused; any other bad status
        // fails the assertion below.
        if (c.v6 && status != OpcUa_Good && !HasIPv6Loopback())
        {
            continue;
        }
        ASSERT_EQ(status, OpcUa_Good);
        ASSERT_GE(fd, 0);
        // Both sides are reduced to a plain truth value, so the exact non-zero number the kernel
        // or the Boolean type uses does not matter.
        EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_NODELAY) != 0, c.noDelay != 0);
        EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_REUSEADDR) != 0, c.reuse != 0);
        /* the system reports twice the size asked for, its bookkeeping included */
        EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_RCVBUF), 2 * OPCUA_P_SOCKET_BUFFER_SIZE);
        EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_SNDBUF), 2 * OPCUA_P_SOCKET_BUFFER_SIZE);
        if (c.v6)
        {
            EXPECT_EQ(IntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY) != 0, c.v6Only != 0);
        }
        // Close-on-exec keeps the descriptor from leaking into programs started by this process.
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(OpcUa_P_RawSocket_Close(fd), OpcUa_Good);
    }
    // Without a place for the new descriptor both create functions must refuse the call.
    EXPECT_EQ(OpcUa_P_RawSocket_Create(nullptr, OpcUa_True, OpcUa_True), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_RawSocket_CreateV6(nullptr, OpcUa_True, OpcUa_True, OpcUa_True), OpcUa_BadInvalidArgument);
}

// Uses one connected pair to show the effect of switching blocking off and on again. The empty
// read must come before the write, since it is the lack of data that gives EAGAIN.
TEST(RawSocket, BlockModeAndSocketPair)
{
    OpcUa_RawSocket first = OPCUA_P_SOCKET_INVALID;
    OpcUa_RawSocket second = OPCUA_P_SOCKET_INVALID;
    ASSERT_EQ(OpcUa_P_RawSocket_CreateSocketPair(&first, &second), OpcUa_Good);
    ASSERT_EQ(OpcUa_P_RawSocket_SetBlockMode(first, OpcUa_False), OpcUa_Good);
    EXPECT_NE(fcntl(first, F_GETFL) & O_NONBLOCK, 0);

    /* nothing to read on a non-blocking end: -1 at once, not a hang */
    OpcUa_Byte byte = 0;
    EXPECT_EQ(OpcUa_P_RawSocket_Read(first, &byte, 1), -1);
    EXPECT_EQ(OpcUa_P_RawSocket_GetLastError(first), EAGAIN);

    OpcUa_Byte data[3] = {7, 8, 9};
    EXPECT_EQ(OpcUa_P_RawSocket_Write(second, data, sizeof(data)), 3);
    OpcUa_Byte received[8] = {};
    // Room for eight bytes but only three sent: the read returns what is there and does not wait
    // to fill the buffer.
    EXPECT_EQ(OpcUa_P_RawSocket_Read(first, received, sizeof(received)), 3);
    EXPECT_EQ(received[2], 9);

    ASSERT_EQ(OpcUa_P_RawSocket_SetBlockMode(first, OpcUa_True), OpcUa_Good);
    EXPECT_EQ(fcntl(first, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(OpcUa_P_RawSocket_SetBlockMode(OPCUA_P_SOCKET_INVALID, OpcUa_True), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_RawSocket_CreateSocketPair(nullptr, &second), OpcUa_BadInvalidArgument);

    /* -1 is no socket: reads and writes move nothing */
    EXPECT_EQ(OpcUa_P_RawSocket_Read(OPCUA_P_SOCKET_INVALID, received, sizeof(received)), 0);
    EXPECT_EQ(OpcUa_P_RawSocket_Write(OPCUA_P_SOCKET_INVALID, data, sizeof(data)), 0);
    EXPECT_EQ(OpcUa_P_RawSocket_Close(first), OpcUa_Good);
    EXPECT_EQ(OpcUa_P_RawSocket_Close(second), OpcUa_Good);
    // The number is no longer open, so the second close fails. This holds only while nothing opens
    // a descriptor in between, because the kernel would hand out the same number again.
    EXPECT_EQ(OpcUa_P_RawSocket_Close(second), OpcUa_BadCommunicationError);
}

// For each host text, checks which address families can connect. A refused connect proves
// something only if no other program listens on that port in that family, so the refused family's
// port is first held by the test.
TEST(RawSocket, CreateServerListensWhereAsked)
{
    const bool v6 = HasIPv6Loopback();
    // needsV6 skips the row on machines without IPv6; the two accepts flags state which loopback
    // connects must succeed.
    struct Case
    {
        const char* host;
        bool needsV6;
        bool acceptsV4;
        bool acceptsV6;
    };
    const Case cases[] = {
        {"127.0.0.1", false, true, false},
        {nullptr, false, true, true}, /* every interface, both families where IPv6 exists */
        {"::1", true, false, true},   /* IPv6 only: IPv4 peers are refused */
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.host ? c.host : "(null)");
        if (c.needsV6 && !v6)
        {
            continue;
        }
        /* A family the listener must refuse has its port number held by the
         * test (a listener whose number is taken there is made again), so a
         * connect in it can only reach this listener. */
        OpcUa_RawSocket listener = OPCUA_P_SOCKET_INVALID;
        uint16_t port = 0;
        int held4 = -1, held6 = -1;
        // The kernel picks the listener's port without regard to the other family, so the number
        // may be taken there. Fifty attempts bound the search.
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            OpcUa_StatusCode status = OpcUa_Bad;
            listener = OpcUa_P_Socket_CreateServer(Text(c.host), 0, &status);
            ASSERT_EQ(status, OpcUa_Good);
            ASSERT_NE(listener, OPCUA_P_SOCKET_INVALID);
            port = LocalPort(listener);
            held4 = c.acceptsV4 ? -1 : HoldLoopbackPort(AF_INET, port);
            held6 = (c.acceptsV6 || !v6) ? -1 : HoldLoopbackPort(AF_INET6, port);
            // Each family has to be accepted, absent from the machine, or held by the test. The -1
            // of a family that was not held is therefore no failure.
            if ((c.acceptsV4 || held4 >= 0) && (c.acceptsV6 || !v6 || held6 >= 0))
            {
                break;
            }
            // Whatever was obtained is given back before the next attempt, which starts with a new
            // listener and a newly chosen port.
            if (held4 >= 0) close(held4);
            if (held6 >= 0) close(held6);
            held4 = held6 = -1;
            close(listener);
            listener = OPCUA_P_SOCKET_INVALID;
        }
        ASSERT_NE(listener, OPCUA_P_SOCKET_INVALID) << "no port free in the family the listener must refuse";
        EXPECT_NE(fcntl(listener, F_GETFL) & O_NONBLOCK, 0);

        // The kernel completes the handshake by itself, so the connect succeeds before anything
        // calls accept.
        int client4 = ConnectRaw(AF_INET, port);
        EXPECT_EQ(client4 >= 0, c.acceptsV4);
        if (v6)
        {
            int client6 = ConnectRaw(AF_INET6, port);
            EXPECT_EQ(client6 >= 0, c.acceptsV6);
            if (client6 >= 0)
            {
                close(client6);
            }
        }
        if (client4 >= 0)
        {
            OpcUa_RawSocket accepted = OPCUA_P_SOCKET_INVALID;
            // The listener does not block, so an early accept may find nothing; it is repeated
            // until the connection shows up.
            ASSERT_TRUE(sockettest::Eventually([&] {
                accepted = OpcUa_P_RawSocket_Accept(listener, OpcUa_True, OpcUa_False);
                return accepted != OPCUA_P_SOCKET_INVALID;
            }));
            // The accepted socket gets its options from the accept call: no-delay was asked for
            // there, and the buffer size is the same fixed one as at creation.
            EXPECT_NE(IntOption(accepted, IPPROTO_TCP, TCP_NODELAY), 0);
            EXPECT_EQ(IntOption(accepted, SOL_SOCKET, SO_RCVBUF), 2 * OPCUA_P_SOCKET_BUFFER_SIZE);
            close(accepted);
            close(client4);
        }
        if (held4 >= 0) close(held4);
        if (held6 >= 0) close(held6);
        close(listener);
    }

    /* a host that is no address fails at the bind; the status out is optional */
    OpcUa_StatusCode status = OpcUa_Good;
    // 300 does not fit in an address byte, so the text is no IPv4 address.
    EXPECT_EQ(OpcUa_P_Socket_CreateServer(Text("300.1.1.1"), 0, &status), OPCUA_P_SOCKET_INVALID);
    EXPECT_EQ(status, OpcUa_BadCommunicationError);
    EXPECT_EQ(OpcUa_P_Socket_CreateServer(Text("300.1.1.1"), 0, nullptr), OPCUA_P_SOCKET_INVALID);
    EXPECT_EQ(OpcUa_P_RawSocket_Accept(OPCUA_P_SOCKET_INVALID, OpcUa_True, OpcUa_False), OPCUA_P_SOCKET_INVALID);
}

// Covers which host texts the IPv4 connect takes, and how blocking, non-blocking and composite
// clients report their progress.
TEST(RawSocket, ConnectReadsHostTexts)
{
    OpcUa_StatusCode status = OpcUa_Bad;
    // Nothing accepts on this listener. The connects below still complete, because the kernel
    // queues finished connections for it.
    OpcUa_RawSocket listener = OpcUa_P_Socket_CreateServer(Text("127.0.0.1"), 0, &status);
    ASSERT_NE(listener, OPCUA_P_SOCKET_INVALID);
    const uint16_t port = LocalPort(listener);

    OpcUa_RawSocket fd = OPCUA_P_SOCKET_INVALID;
    ASSERT_EQ(OpcUa_P_RawSocket_Create(&fd, OpcUa_True, OpcUa_False), OpcUa_Good);
    /* texts that are no IPv4 address leave the socket untouched */
    for (const char* bad : {"300.1.1.1", "255.255.255.255", "::1", "", "host.example"})
    {
        // All bad texts are tried on the same descriptor, and the later connect to "localhost" on
        // it succeeds, which shows that the failures did not use it up.
        EXPECT_EQ(OpcUa_P_RawSocket_Connect(fd, port, Text(bad)), OpcUa_BadInvalidArgument) << bad;
    }
    EXPECT_EQ(OpcUa_P_RawSocket_Connect(fd, port, nullptr), OpcUa_BadInvalidArgument);
    /* "localhost" is 127.0.0.1; blocking, so the connection is made at once */
    EXPECT_EQ(OpcUa_P_RawSocket_Connect(fd, port, Text("localhost")), OpcUa_Good);
    char peer[64];
    ASSERT_EQ(OpcUa_P_RawSocket_GetPeerInfo(fd, peer, sizeof(peer)), OpcUa_Good);
    // The peer text is the address, a colon and the decimal port, so it must name the listener's
    // own port.
    EXPECT_EQ(std::string(peer), "127.0.0.1:" + std::to_string(port));
    close(fd);

    /* non-blocking: under way or made */
    ASSERT_EQ(OpcUa_P_RawSocket_Create(&fd, OpcUa_True, OpcUa_False), OpcUa_Good);
    ASSERT_EQ(OpcUa_P_RawSocket_SetBlockMode(fd, OpcUa_False), OpcUa_Good);
    status = OpcUa_P_RawSocket_Connect(fd, port, Text("127.0.0.1"));
    // On loopback the handshake may finish within the call, so which of the two results comes back
    // depends on timing.
    EXPECT_TRUE(status == OpcUa_Good || status == OpcUa_BadWouldBlock) << std::hex << status;
    close(fd);
    EXPECT_EQ(OpcUa_P_RawSocket_Connect(OPCUA_P_SOCKET_INVALID, port, Text("127.0.0.1")),
              OpcUa_BadCommunicationError);

    /* the composite client reports Good whether or not the connection is made yet */
    OpcUa_RawSocket client = OpcUa_P_Socket_CreateClient(0, port, Text("127.0.0.1"), &status);
    EXPECT_EQ(status, OpcUa_Good);
    ASSERT_NE(client, OPCUA_P_SOCKET_INVALID);
    EXPECT_NE(fcntl(client, F_GETFL) & O_NONBLOCK, 0);
    close(client);
    // status still holds Good from the client above, so the check that follows also proves that
    // the failing call wrote to it.
    EXPECT_EQ(OpcUa_P_Socket_CreateClient(0, port, Text("300.1.1.1"), &status), OPCUA_P_SOCKET_INVALID);
    EXPECT_EQ(status, OpcUa_BadInvalidArgument);
    close(listener);
}

// The IPv6 counterpart of the connect test, with scope suffixes added. Here an unreadable host
// text gives BadCommunicationError, where the IPv4 connect answers BadInvalidArgument.
TEST(RawSocket, IPv6ConnectAndScopes)
{
    if (!HasIPv6Loopback())
    {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    /* a scope suffix is split off and the host text stays as it was */
    char host[] = "::1%1";
    OpcUa_StatusCode status = OpcUa_Bad;
    OpcUa_RawSocket listener = OpcUa_P_Socket_CreateServer(host, 0, &status);
    ASSERT_EQ(status, OpcUa_Good);
    // The array is writable, so cutting the text at the percent sign without restoring it would
    // show here.
    EXPECT_STREQ(host, "::1%1");
    const uint16_t port = LocalPort(listener);

    OpcUa_RawSocket fd = OPCUA_P_SOCKET_INVALID;
    ASSERT_EQ(OpcUa_P_RawSocket_CreateV6(&fd, OpcUa_True, OpcUa_False, OpcUa_False), OpcUa_Good);
    // In turn: an empty scope, one that is no number, one too large for 32 bits (99999999999
    // against 4294967295), a text that is no address, and an IPv4 address.
    for (const char* bad : {"::1%", "::1%x", "::1%99999999999", "nonsense", "127.0.0.1"})
    {
        EXPECT_EQ(OpcUa_P_RawSocket_ConnectV6(fd, port, Text(bad)), OpcUa_BadCommunicationError) << bad;
    }
    EXPECT_EQ(OpcUa_P_RawSocket_ConnectV6(fd, port, Text("localhost")), OpcUa_Good);
    char peer[64];
    ASSERT_EQ(OpcUa_P_RawSocket_GetPeerInfo(fd, peer, sizeof(peer)), OpcUa_Good);
    // The address is written without brackets, so the port is what follows the last colon.
    EXPECT_EQ(std::string(peer), "::1:" + std::to_string(port));
    close(fd);

    OpcUa_RawSocket client = OpcUa_P_Socket_CreateClient(0, port, Text("::1"), &status);
    EXPECT_EQ(status, OpcUa_Good);
    EXPECT_NE(client, OPCUA_P_SOCKET_INVALID);
    close(client);
    EXPECT_EQ(OpcUa_P_RawSocket_BindV6(OPCUA_P_SOCKET_INVALID, nullptr, 0), OpcUa_BadCommunicationError);
    close(listener);
}

// Separates bad arguments, which give BadInvalidArgument, from valid sockets that have no IP
// address or peer to report, which give BadInternalError.
TEST(RawSocket, PeerAndLocalInfoArguments)
{
    OpcUa_RawSocket first = OPCUA_P_SOCKET_INVALID;
    OpcUa_RawSocket second = OPCUA_P_SOCKET_INVALID;
    ASSERT_EQ(OpcUa_P_RawSocket_CreateSocketPair(&first, &second), OpcUa_Good);
    char buffer[64];
    // 64 bytes is the smallest size accepted: 63 is refused as an argument, while 64 gets past
    // that check further down and fails for another reason.
    EXPECT_EQ(OpcUa_P_RawSocket_GetPeerInfo(first, buffer, 63), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_RawSocket_GetPeerInfo(first, nullptr, 64), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_RawSocket_GetPeerInfo(OPCUA_P_SOCKET_INVALID, buffer, 64), OpcUa_BadInvalidArgument);
    /* a local pair has no IP address */
    EXPECT_EQ(OpcUa_P_RawSocket_GetPeerInfo(first, buffer, 64), OpcUa_BadInternalError);
    OpcUa_UInt16 port = 0;
    EXPECT_EQ(OpcUa_P_RawSocket_GetLocalInfo(first, &port), OpcUa_BadInternalError);
    EXPECT_EQ(OpcUa_P_RawSocket_GetLocalInfo(first, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_RawSocket_GetLocalInfo(OPCUA_P_SOCKET_INVALID, &port), OpcUa_BadInvalidArgument);
    /* an unconnected TCP socket has no peer */
    OpcUa_RawSocket tcp = OPCUA_P_SOCKET_INVALID;
    ASSERT_EQ(OpcUa_P_RawSocket_Create(&tcp, OpcUa_False, OpcUa_False), OpcUa_Good);
    EXPECT_EQ(OpcUa_P_RawSocket_GetPeerInfo(tcp, buffer, 64), OpcUa_BadInternalError);
    close(tcp);
    close(first);
    close(second);
}

// Produces several system errors on purpose and checks which status each becomes. The descriptors
// are made before the table because its rows hold their numbers.
TEST(RawSocket, ShutdownMapsErrors)
{
    // A pipe end is a valid descriptor but no socket, which is what leads to ENOTSOCK.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    OpcUa_RawSocket unconnected = OPCUA_P_SOCKET_INVALID;
    ASSERT_EQ(OpcUa_P_RawSocket_Create(&unconnected, OpcUa_False, OpcUa_False), OpcUa_Good);
    OpcUa_RawSocket first = OPCUA_P_SOCKET_INVALID;
    OpcUa_RawSocket second = OPCUA_P_SOCKET_INVALID;
    ASSERT_EQ(OpcUa_P_RawSocket_CreateSocketPair(&first, &second), OpcUa_Good);
    struct Case
    {
        int fd;
        int how;
        OpcUa_StatusCode expected;
    };
    const Case cases[] = {
        {first, SHUT_RDWR, OpcUa_Good},
        {-1, SHUT_RDWR, OpcUa_BadInvalidArgument},        /* EBADF */
        {second, 77, OpcUa_BadInvalidArgument},           /* EINVAL */
        {unconnected, SHUT_RDWR, OpcUa_BadInvalidState},  /* ENOTCONN */
        {pipeEnds[0], SHUT_RDWR, OpcUa_BadInvalidState},  /* ENOTSOCK */
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(OpcUa_P_RawSocket_Shutdown(c.fd, c.how), c.expected) << "fd " << c.fd << " how " << c.how;
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(unconnected);
    close(first);
    close(second);
}

TEST(RawSocket, WriteToAResetPeerFailsWithoutSignal)
{
    // By default SIGPIPE would end the whole test program. Counting it lets a signal show up as a
    // failed expectation instead.
    struct sigaction counting{};
    counting.sa_handler = CountBrokenPipe;
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGPIPE, &counting, &previous), 0);
    g_brokenPipeSignals = 0;

    OpcUa_StatusCode status = OpcUa_Bad;
    OpcUa_RawSocket listener = OpcUa_P_Socket_CreateServer(Text("127.0.0.1"), 0, &status);
    ASSERT_NE(listener, OPCUA_P_SOCKET_INVALID);
    int peer = ConnectRaw(AF_INET, LocalPort(listener));
    ASSERT_GE(peer, 0);
    OpcUa_RawSocket accepted = OPCUA_P_SOCKET_INVALID;
    ASSERT_TRUE(sockettest::Eventually([&] {
        accepted = OpcUa_P_RawSocket_Accept(listener, OpcUa_True, OpcUa_False);
        return accepted != OPCUA_P_SOCKET_INVALID;
    }));
    sockettest::ResetRaw(peer);

    /* the reset may take a moment to arrive; then every write fails */
    OpcUa_Byte data[16] = {};
    OpcUa_Int32 result = 0;
    // Writes made before the reset arrives can still succeed, as the kernel just buffers them, so
    // the write is repeated until one fails.
    ASSERT_TRUE(sockettest::Eventually([&] {
        result = OpcUa_P_RawSocket_Write(accepted, data, sizeof(data));
        return result < 0;
    }));
    // The second failure matters: once the kernel has reported the reset, further writes give
    // EPIPE, and that is the error that raises SIGPIPE unless the write suppresses it.
    EXPECT_EQ(OpcUa_P_RawSocket_Write(accepted, data, sizeof(data)), -1);
    EXPECT_EQ(g_brokenPipeSignals.load(), 0);
    close(accepted);
    close(listener);
    sigaction(SIGPIPE, &previous, nullptr);
}

// An empty handler is not the same as ignoring the signal: an ignored signal does not interrupt a
// system call, a handled one can.
void IgnoreSignal(int) {}

/* A signal that interrupts a blocking connect leaves the attempt going on in
 * the kernel; the connect must wait for its end, not start it again (a second
 * connect answers EALREADY). */
TEST(RawSocket, ABlockingConnectInterruptedByASignalStillConnects)
{
    /* a listener whose accept queue is full: a further connect waits */
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // With a backlog of 0 Linux still queues one finished connection, so the single queued client
    // below fills the queue.
    ASSERT_EQ(listen(listener, 0), 0);
    const uint16_t port = LocalPort(listener);
    int queued = ConnectRaw(AF_INET, port);
    ASSERT_GE(queued, 0);

    struct sigaction interrupting{};
    interrupting.sa_handler = IgnoreSignal; /* no SA_RESTART: the call is interrupted */
    sigemptyset(&interrupting.sa_mask);
    struct sigaction previous{};
    // Installed before the connector thread starts, since SIGUSR1 without a handler would end the
    // process.
    ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &previous), 0);

    OpcUa_RawSocket client = OPCUA_P_SOCKET_INVALID;
    ASSERT_EQ(OpcUa_P_RawSocket_Create(&client, OpcUa_True, OpcUa_False), OpcUa_Good);
    std::atomic<bool> done{false};
    // Not atomic: the connector writes it before setting done, and it is read here only after the
    // join.
    OpcUa_StatusCode status = OpcUa_Bad;
    std::thread connector([&] {
        status = OpcUa_P_RawSocket_Connect(client, port, Text("127.0.0.1"));
        done = true;
    });
    // Up to 20 signals, 10 ms apart, cover about 200 ms, so that some arrive while the connect is
    // waiting and not just before it starts.
    for (int i = 0; i < 20 && !done; ++i)
    {
        // Aimed at the connector thread, as a signal sent to the process could be delivered to
        // another one. The thread is not joined yet, so its handle is valid even if it has
        // finished.
        pthread_kill(connector.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    /* room in the queue: the next SYN the client sends again gets through */
    int first = accept(listener, nullptr, nullptr);
    EXPECT_GE(first, 0);
    // The client's kernel repeats the SYN only after a pause, about a second at first, so the
    // connection is not made the moment the queue has room.
    if (!sockettest::Eventually([&] { return done.load(); }))
    {
        /* refused from now on, so that the connect ends */
        close(listener);
        // Marks the listener as closed so that the cleanup at the end does not close the number
        // again.
        listener = -1;
    }
    connector.join();
    EXPECT_EQ(status, OpcUa_Good);
    // A pending error would mean the socket had failed although the connect reported success.
    EXPECT_EQ(IntOption(client, SOL_SOCKET, SO_ERROR), 0);
    sigaction(SIGUSR1, &previous, nullptr);
    close(client);
    close(first);
    close(queued);
    if (listener >= 0)
    {
        close(listener);
    }
}

// An fd_set has room only for descriptors below FD_SETSIZE, and setting a bit beyond that writes
// outside it. The test checks that the select wrapper refuses such a number and that the poll
// wrapper reports the same readiness.
TEST(RawSocket, SelectRefusesDescriptorsBeyondItsSets)
{
    OpcUa_RawSocket first = OPCUA_P_SOCKET_INVALID;
    OpcUa_RawSocket second = OPCUA_P_SOCKET_INVALID;
    ASSERT_EQ(OpcUa_P_RawSocket_CreateSocketPair(&first, &second), OpcUa_Good);
    OpcUa_Byte byte = 1;
    // This byte is never read, so first stays readable for both the select and the poll below.
    ASSERT_EQ(OpcUa_P_RawSocket_Write(second, &byte, 1), 1);

    fd_set readSet;
    fd_set writeSet;
    fd_set exceptionSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptionSet);
    FD_SET(first, &readSet);
    // The highest descriptor itself is passed, not one more as select() wants; first could not be
    // reported ready otherwise.
    ASSERT_EQ(OpcUa_P_RawSocket_Select(first, &readSet, &writeSet, &exceptionSet, 1000), OpcUa_Good);
    EXPECT_TRUE(FD_ISSET(first, &readSet));

    // FD_SETSIZE is the first number that no longer fits, the last valid one being one less.
    EXPECT_EQ(OpcUa_P_RawSocket_Select(FD_SETSIZE, &readSet, &writeSet, &exceptionSet, 0), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_RawSocket_Select(first, nullptr, &writeSet, &exceptionSet, 0), OpcUa_BadInvalidArgument);

    /* the wait the loop uses has no such ceiling */
    pollfd entry{first, POLLIN, 0};
    OpcUa_UInt32 ready = 0;
    ASSERT_EQ(OpcUa_P_RawSocket_Poll(&entry, 1, 1000, &ready), OpcUa_Good);
    // The count is of entries with events, not of bytes waiting.
    EXPECT_EQ(ready, 1u);
    EXPECT_NE(entry.revents & POLLIN, 0);
    EXPECT_EQ(OpcUa_P_RawSocket_Poll(nullptr, 1, 0, &ready), OpcUa_BadInvalidArgument);
    close(first);
    close(second);
}

// The swapped values expected here are those of a little-endian host, where network order reverses
// the bytes: 0x0102 becomes 0x0201.
TEST(RawSocket, ByteOrderAddressesAndHostName)
{
    EXPECT_EQ(OpcUa_P_Socket_NToHL(0x01020304u), 0x04030201u);
    EXPECT_EQ(OpcUa_P_Socket_HToNL(0x04030201u), 0x01020304u);
    EXPECT_EQ(OpcUa_P_Socket_NToHS(0x0102), 0x0201);
    EXPECT_EQ(OpcUa_P_Socket_HToNS(0x0201), 0x0102);
    // The address comes back in network byte order, hence the htonl around the constant.
    EXPECT_EQ(OpcUa_P_RawSocket_InetAddr(Text("127.0.0.1")), htonl(INADDR_LOOPBACK));

    // Zeroed beforehand, so the length check below cannot run into leftover bytes.
    char name[256] = {};
    EXPECT_EQ(OpcUa_P_Socket_GetHostName(name, sizeof(name)), OpcUa_Good);
    EXPECT_GT(strlen(name), 0u);
    EXPECT_EQ(OpcUa_P_Socket_GetHostName(nullptr, 16), OpcUa_Bad);
}

} // namespace

}  // namespace rawsocket_test
