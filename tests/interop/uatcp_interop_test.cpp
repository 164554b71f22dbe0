// node-opcua's own UA TCP transport against ours over loopback
// (uatcp_peer.js): its client against our listener, our client against its
// server, with buffer sizes that differ per direction. Each side must accept
// the other's HEL or ACK and a chunk of the largest size the other allows
// must cross in each direction.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "opcua_p_socketmanager.h"
#include "opcua_proxystub.h"
#include "opcua_tcpconnection.h"
#include "opcua_tcplistener.h"
#include "opcua_tcpstream.h"
#include "stack/core/stack_test_support.h"

namespace uatcp_interop_test {

namespace {

/* Why the peer cannot run, or empty. */
std::string PeerMissing()
{
    struct stat info;
    // Only the shell's exit status counts, so the output is thrown away.
    if (std::system("command -v node >/dev/null 2>&1") != 0)
    {
        return "Node.js is not installed";
    }
    // Looks for the installed package directory only; whether the package loads shows when the
    // peer runs.
    if (stat((std::string(OSTRIK_INTEROP_DIR) + "/node_modules/node-opcua-transport").c_str(), &info) != 0)
    {
        return "node-opcua is not installed (npm ci in tests/interop)";
    }
    return "";
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in:
// inside a helper they would leave the helper and the test would go on. With CI set to "true" a
// missing peer fails the test, so that it cannot go unnoticed there; elsewhere the test is
// skipped.
#define REQUIRE_PEER()                                                  \
    do                                                                  \
    {                                                                   \
        std::string why = PeerMissing();                                \
        if (!why.empty())                                               \
        {                                                               \
            const char* ci = std::getenv("CI");                         \
            if (ci != nullptr && std::string(ci) == "true")             \
            {                                                           \
                FAIL() << why;                                          \
            }                                                           \
            GTEST_SKIP() << why;                                        \
        }                                                               \
    } while (0)

/* The number after "key": in a JSON line, or -1. */
long long Field(const std::string& line, const std::string& key)
{
    // The key must be followed by its colon without a space. The 3 added below covers the two
    // quotes and the colon: in {"port":4840} the match is at 1, and 1 + 4 + 3 = 8 is the index of
    // the first digit. A value that is not a number gives 0.
    size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos)
    {
        return -1;
    }
    return std::atoll(line.c_str() + at + key.size() + 3);
}

// Reads the peer's next line, newline included, and blocks until it is there. The result is empty
// once the peer has closed its output; a line longer than 1023 characters comes in pieces, one for
// each call.
std::string Line(FILE* pipe)
{
    char buffer[1024];
    return std::fgets(buffer, sizeof(buffer), pipe) != nullptr ? std::string(buffer) : std::string();
}

// The pipe carries the peer's standard output. The caller ends it with pclose, which waits for the
// process and returns its status; a failed cd shows there as well, since node is then not started.
// The arguments reach the shell unquoted, so spaces separate them.
FILE* RunPeer(const std::string& arguments)
{
    std::string command = "cd '" + std::string(OSTRIK_INTEROP_DIR) + "' && node uatcp_peer.js " + arguments;
    return popen(command.c_str(), "r");
}

// Collects what the stack's callbacks report so that the test can wait for it. Entry i of events
// and entry i of chunkSizes belong to the same callback, and both lists are guarded by the mutex
// while callbacks may run.
struct Waiter
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, OpcUa_StatusCode>> events;
    std::vector<size_t> chunkSizes;

    void add(int event, OpcUa_StatusCode status, size_t chunkSize)
    {
        {
            // Both lists grow under one lock, so wait() cannot find an event whose size is not
            // there yet. The lock is released before the notification, so the woken thread does
            // not have to wait for it.
            std::lock_guard<std::mutex> guard(mutex);
            events.emplace_back(event, status);
            chunkSizes.push_back(chunkSize);
        }
        changed.notify_all();
    }
    /* The status and chunk size of the first such event; false after 20 s. */
    bool wait(int event, OpcUa_StatusCode* status, size_t* chunkSize)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The search starts at the oldest entry, so an event that came before the call is found at
        // once. Nothing is removed: a second wait for the same event returns the same first entry
        // again. After a timeout the two outputs are left as they were.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (size_t i = 0; i < events.size(); ++i)
            {
                if (events[i].first == event)
                {
                    *status = events[i].second;
                    *chunkSize = chunkSizes[i];
                    return true;
                }
            }
            return false;
        });
    }
};

// The bytes held in the event's stream, chunk header included, or 0 for an event without a stream.
// The cast holds only for streams of the TCP transport.
size_t ChunkSize(OpcUa_InputStream** stream)
{
    if (stream == nullptr || *stream == nullptr)
    {
        return 0;
    }
    return static_cast<OpcUa_TcpInputStream*>((*stream)->Handle)->Buffer.EndOfData;
}

/* Sends a chunk of the size, its bytes 8 to 11 asking for an answer size. */
OpcUa_StatusCode SendMessage(OpcUa_OutputStream* stream, OpcUa_UInt32 size, OpcUa_UInt32 answer)
{
    // The size must be at least 12, since bytes 0 to 11 are written in any case: the type, then
    // the size and the answer size, both with the low byte first. A size of 16384 (0x4000) becomes
    // 00 40 00 00. The rest is filler.
    std::vector<OpcUa_Byte> chunk(size, 0x5A);
    std::memcpy(chunk.data(), "MSGF", 4);
    for (int i = 0; i < 4; ++i)
    {
        chunk[4 + i] = static_cast<OpcUa_Byte>(size >> (8 * i));
        chunk[8 + i] = static_cast<OpcUa_Byte>(answer >> (8 * i));
    }
    OpcUa_Buffer buffer;
    OpcUa_Buffer_Initialize(&buffer, nullptr, 0, size, size, OpcUa_True);
    OpcUa_StatusCode status = OpcUa_Buffer_Write(&buffer, chunk.data(), size);
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_Stream_AttachBuffer(stream, &buffer);
    }
    OpcUa_Buffer_Clear(&buffer);
    return status;
}

class UaTcpInterop : public StackTest::Fixture
{
};

/* The peer's client offers to receive 65536 and send 16384. The peer reads
 * the ACK by name, so our listener answers one size for both directions:
 * 16384, and full chunks of it cross both ways. */
TEST_F(UaTcpInterop, PeerClientAgainstOurListener)
{
    REQUIRE_PEER();
    // Static, so the callback below can reach it without a capture; a lambda that captures would
    // not convert to the plain function pointer the stack takes. It outlives one run of the test,
    // hence the clearing.
    static Waiter waiter;
    waiter.events.clear();
    waiter.chunkSizes.clear();
    OpcUa_Listener* listener = nullptr;
    ASSERT_EQ(OpcUa_TcpListener_Create(&listener), OpcUa_Good);
    OpcUa_String url;
    OpcUa_String_Initialize(&url);
    OpcUa_String_AttachCopy(&url, "opc.tcp://127.0.0.1:0");
    // Answers each request of 12 bytes or more with a chunk of the size it asks for. The event is
    // recorded after that, with the size read before the stream was handed to BeginSendResponse.
    auto onServer = [](OpcUa_Listener* l, OpcUa_Void*, OpcUa_ListenerEvent event, OpcUa_Handle connection,
                       OpcUa_InputStream** stream, OpcUa_StatusCode status) -> OpcUa_StatusCode {
        size_t size = ChunkSize(stream);
        if (event == OpcUa_ListenerEvent_Request && size >= 12)
        {
            OpcUa_TcpInputStream* in = static_cast<OpcUa_TcpInputStream*>((*stream)->Handle);
            // The reverse of what SendMessage writes: 00 40 00 00 gives 0x40 << 8 = 16384. The top
            // byte is cast first, because as a promoted int a value from 0x80 up would be shifted
            // into the sign bit.
            OpcUa_UInt32 answer = in->Buffer.Data[8] | (in->Buffer.Data[9] << 8) | (in->Buffer.Data[10] << 16) |
                                  (static_cast<OpcUa_UInt32>(in->Buffer.Data[11]) << 24);
            OpcUa_OutputStream* out = nullptr;
            if (OpcUa_IsGood(OpcUa_Listener_BeginSendResponse(l, connection, stream, &out)))
            {
                SendMessage(out, answer, 0);
                status = OpcUa_Listener_EndSendResponse(l, OpcUa_Good, &out);
            }
        }
        waiter.add(event, status, size);
        return OpcUa_Good;
    };
    ASSERT_EQ(OpcUa_Listener_Open(listener, &url, OpcUa_False, onServer, nullptr), OpcUa_Good);
    OpcUa_String_Clear(&url);
    // The URL asked for port 0, so the real port is known only after the listener is open and is
    // read from its socket.
    uint16_t port =
        static_cast<OpcUa_InternalSocket*>(static_cast<OpcUa_TcpListener*>(listener->Handle)->Socket)->usPort;

    FILE* peer = RunPeer("client opc.tcp://127.0.0.1:" + std::to_string(port) + " 65536 16384");
    ASSERT_NE(peer, nullptr);
    std::string connected = Line(peer);
    std::string answered = Line(peer);
    // Both lines are read before this, as pclose closes the pipe and then waits for the peer to
    // exit.
    EXPECT_EQ(pclose(peer), 0) << connected << answered;
    EXPECT_NE(connected.find("\"connected\":true"), std::string::npos) << connected;
    EXPECT_EQ(Field(connected, "sendBufferSize"), 16384) << connected;
    EXPECT_EQ(Field(connected, "receiveBufferSize"), 16384) << connected;
    EXPECT_EQ(Field(answered, "answer"), 16384) << answered;

    OpcUa_StatusCode status = 0;
    size_t size = 0;
    EXPECT_TRUE(waiter.wait(OpcUa_ListenerEvent_Request, &status, &size));
    EXPECT_EQ(size, 16384u);
    // Waits for the peer's own leaving before the listener is closed, so the event cannot stem
    // from our shutdown.
    EXPECT_TRUE(waiter.wait(OpcUa_ListenerEvent_ConnectionClosed, &status, &size));
    EXPECT_EQ(OpcUa_Listener_Close(listener), OpcUa_Good);
    OpcUa_Listener_Delete(&listener);
}

/* Our client offers to receive 65536 and send 16384 to the peer's server,
 * which answers with the sizes by name (receive 65536, send 16384): we send
 * no more than we offered and take the 16384 it will send. */
TEST_F(UaTcpInterop, OurClientAgainstPeerServer)
{
    REQUIRE_PEER();
    static Waiter waiter;
    waiter.events.clear();
    waiter.chunkSizes.clear();
    FILE* peer = RunPeer("server");
    ASSERT_NE(peer, nullptr);
    // Blocks until the peer has printed its port. A peer that ended early gives an empty line and
    // so -1, which the next check stops.
    long long port = Field(Line(peer), "port");
    ASSERT_GT(port, 0);

    OpcUa_Connection* client = nullptr;
    ASSERT_EQ(OpcUa_TcpConnection_Create(&client), OpcUa_Good);
    OpcUa_TcpConnection* tcp = static_cast<OpcUa_TcpConnection*>(client->Handle);
    // These fields have two roles: set before Connect they are our offer, and after the handshake
    // they hold the agreed sizes. The receive size thus goes from 65536 to 16384, as checked
    // below.
    tcp->ReceiveBufferSize = 65536;
    tcp->SendBufferSize = 16384;
    auto onClient = [](OpcUa_Connection*, OpcUa_Void*, OpcUa_ConnectionEvent event, OpcUa_InputStream** stream,
                       OpcUa_StatusCode status) -> OpcUa_StatusCode {
        waiter.add(event, status, ChunkSize(stream));
        return OpcUa_Good;
    };
    OpcUa_String url;
    OpcUa_String_Initialize(&url);
    OpcUa_String_AttachCopy(&url, ("opc.tcp://127.0.0.1:" + std::to_string(port)).c_str());
    // Connect only starts the handshake; its outcome arrives as the Connected event with its
    // status.
    EXPECT_EQ(OpcUa_Connection_Connect(client, &url, nullptr, 0, onClient, nullptr),
              OpcUa_GoodCompletesAsynchronously);
    OpcUa_String_Clear(&url);

    OpcUa_StatusCode status = 0;
    size_t size = 0;
    ASSERT_TRUE(waiter.wait(OpcUa_ConnectionEvent_Connected, &status, &size));
    EXPECT_EQ(status, OpcUa_Good);
    std::string accepted = Line(peer);
    EXPECT_NE(accepted.find("\"accepted\":true"), std::string::npos) << accepted;
    const OpcUa_UInt32 sendSize = tcp->SendBufferSize;
    EXPECT_EQ(sendSize, 16384u);
    EXPECT_EQ(tcp->ReceiveBufferSize, 16384u);

    /* the peer echoes: a chunk of the most we may send comes back */
    OpcUa_OutputStream* out = nullptr;
    // The request is a single full chunk, and its echo comes back through onClient as a Response
    // event. The answer size is 0 because this peer returns what it gets.
    ASSERT_EQ(OpcUa_Connection_BeginSendRequest(client, &out), OpcUa_Good);
    EXPECT_EQ(SendMessage(out, sendSize, 0), OpcUa_Good);
    EXPECT_EQ(OpcUa_Connection_EndSendRequest(client, &out, 0, nullptr, nullptr), OpcUa_Good);
    ASSERT_TRUE(waiter.wait(OpcUa_ConnectionEvent_Response, &status, &size));
    EXPECT_EQ(size, sendSize);

    // The client leaves before pclose, which blocks until the peer's process has ended.
    EXPECT_EQ(OpcUa_Connection_Disconnect(client, OpcUa_False), OpcUa_Good);
    OpcUa_Connection_Delete(&client);
    EXPECT_EQ(pclose(peer), 0);
}

}  // namespace

}  // namespace uatcp_interop_test
