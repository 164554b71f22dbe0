/* The UA TCP listener driven through its socket callback over scripted
 * sockets: HEL negotiation, ERR refusals, pending HELs, bad peers, closing
 * with and without queued responses. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "opcua_memory.h"
#include "opcua_tcplistener.h"
#include "opcua_tcpstream.h"
#include "stack/core/stack_test_support.h"
#include "stack/transport/fake_socket.h"
#include "utils/log_capture.h"

namespace tcplistener_test {

using namespace transporttest;

namespace {

struct ListenerEvent
{
    OpcUa_ListenerEvent event;
    OpcUa_Handle connection;
    OpcUa_StatusCode status;
    bool withStream;
    Bytes chunk;
    const void* record; /* the input stream's record */
};

class TcpListener : public StackTest::Fixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(OpcUa_TcpListener_Create(&listener), OpcUa_Good);
        tcp = static_cast<OpcUa_TcpListener*>(listener->Handle);
        /* as Open would leave it, without a network */
        tcp->Callback = OnNotify;
        tcp->CallbackData = this;
    }
    void TearDown() override
    {
        OpcUa_TcpListener_Close(listener);
        OpcUa_TcpListener_Delete(&listener);
    }

    static OpcUa_StatusCode OnNotify(OpcUa_Listener*, OpcUa_Void* data, OpcUa_ListenerEvent event,
                                     OpcUa_Handle connection, OpcUa_InputStream** stream, OpcUa_StatusCode status)
    {
        auto* self = static_cast<TcpListener*>(data);
        ListenerEvent e{event, connection, status, stream != nullptr && *stream != nullptr, {}, nullptr};
        if (e.withStream)
        {
            OpcUa_TcpInputStream* in = static_cast<OpcUa_TcpInputStream*>((*stream)->Handle);
            e.chunk.assign(in->Buffer.Data, in->Buffer.Data + in->Buffer.EndOfData);
            e.record = in;
        }
        self->events.push_back(e);
        if (self->onEvent)
        {
            self->onEvent(e);
        }
        return OpcUa_Good;
    }

    OpcUa_StatusCode Signal(FakeSocket& socket, OpcUa_UInt32 event)
    {
        return OpcUa_TcpListener_EventCallback(socket.handle(), event, listener, 4840, OpcUa_False);
    }
    OpcUa_StatusCode Deliver(FakeSocket& socket, const Bytes& bytes)
    {
        socket.feed(bytes);
        return Signal(socket, OPCUA_SOCKET_READ_EVENT);
    }

    OpcUa_TcpListener_Connection* ConnectionOf(FakeSocket& socket)
    {
        OpcUa_TcpListener_Connection* connection = nullptr;
        OpcUa_TcpListener_ConnectionManager_GetConnectionBySocket(tcp->ConnectionManager, socket.handle(),
                                                                  &connection);
        return connection;
    }
    OpcUa_UInt32 Connections()
    {
        OpcUa_UInt32 count = 0;
        OpcUa_TcpListener_ConnectionManager_GetConnectionCount(tcp->ConnectionManager, &count);
        return count;
    }
    OpcUa_UInt32 Pending()
    {
        OpcUa_UInt32 count = 0;
        OpcUa_List_GetNumberOfElements(tcp->PendingMessages, &count);
        return count;
    }
    /* HEL accepted, events and written bytes cleared. */
    OpcUa_TcpListener_Connection* Accepted(FakeSocket& socket, uint32_t maxChunks = 0)
    {
        Deliver(socket, Hello(65536, 65536, 0, maxChunks));
        events.clear();
        socket.written().clear();
        return ConnectionOf(socket);
    }

    OpcUa_Listener* listener = nullptr;
    OpcUa_TcpListener* tcp = nullptr;
    std::vector<ListenerEvent> events;
    std::function<void(const ListenerEvent&)> onEvent;
};

struct HelloCase
{
    const char* name;
    uint32_t receive, send, maxMessage, maxChunks;
    /* the ACK: what the server receives, sends, and its own limits */
    uint32_t ackReceive, ackSend, ackMaxMessage, ackMaxChunks;
};

class TcpListenerHello : public TcpListener, public testing::WithParamInterface<HelloCase>
{
};

/* One size for both directions, within both of the client's sizes and the
 * listener's chunk size: each side then sends no more than the other
 * receives, whether it reads the ACK as OPC UA pairs the sizes or by name.
 * The ACK's limits are the server's own (its message size, and the chunks
 * of that size that fit); the client's stay with the connection for the
 * responses. */
TEST_P(TcpListenerHello, IsAnsweredWithTheNegotiatedAck)
{
    const HelloCase& c = GetParam();
    FakeSocket socket;
    EXPECT_EQ(Deliver(socket, Hello(c.receive, c.send, c.maxMessage, c.maxChunks)), OpcUa_Good);
    EXPECT_EQ(socket.written(), Acknowledge(c.ackReceive, c.ackSend, c.ackMaxMessage, c.ackMaxChunks));
    EXPECT_EQ(socket.written().size(), 28u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ListenerEvent_ConnectionOpened);
    OpcUa_TcpListener_Connection* connection = ConnectionOf(socket);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(events[0].connection, connection);
    EXPECT_EQ(connection->ReceiveBufferSize, c.ackReceive);
    EXPECT_EQ(connection->SendBufferSize, c.ackSend);
    EXPECT_EQ(connection->MaxMessageSize, c.maxMessage);
    EXPECT_EQ(connection->MaxChunkCount, c.maxChunks);
    EXPECT_EQ(socket.closeCount(), 0);
    OpcUa_UInt32 size = 0;
    EXPECT_EQ(OpcUa_TcpListener_GetReceiveBufferSize(listener, connection, &size), OpcUa_Good);
    EXPECT_EQ(size, c.ackReceive);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TcpListenerHello,
    testing::Values(HelloCase{"Defaults", 65536, 65536, 0, 0, 65536, 65536, 16777216, 257},
                    HelloCase{"ClientMessageLimitNotEchoed", 65536, 65536, 1000, 0, 65536, 65536, 16777216, 257},
                    HelloCase{"HugeClientMessageLimit", 65536, 65536, 0x7FFFFFFF, 0, 65536, 65536, 16777216, 257},
                    HelloCase{"ClientChunkLimitNotEchoed", 65536, 65536, 0, 7, 65536, 65536, 16777216, 257},
                    HelloCase{"LargerBuffersCapped", 1u << 20, 1u << 20, 0, 0, 65536, 65536, 16777216, 257},
                    HelloCase{"SendSmaller", 65536, 16384, 0, 0, 16384, 16384, 16777216, 1025},
                    HelloCase{"ReceiveSmaller", 16384, 65536, 0, 0, 16384, 16384, 16777216, 1025},
                    HelloCase{"Smallest", 8192, 8192, 0, 0, 8192, 8192, 16777216, 2049}),
    [](const testing::TestParamInfo<HelloCase>& info) { return std::string(info.param.name); });

TEST_F(TcpListener, ConfiguredLimitsAreTheAcksLimits)
{
    OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxMessageLength = 100000;
    OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxChunkCount = 5;
    FakeSocket socket;
    Deliver(socket, Hello(65536, 65536, 0, 0));
    EXPECT_EQ(socket.written(), Acknowledge(65536, 65536, 100000, 5));
}

struct RefusalCase
{
    const char* name;
    Bytes hello;
    bool err;                 /* an ERR is sent before the close */
    OpcUa_StatusCode errCode; /* its code */
};

class TcpListenerRefusal : public TcpListener, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(TcpListenerRefusal, ClosesTheSocket)
{
    const RefusalCase& c = GetParam();
    FakeSocket socket;
    Deliver(socket, c.hello);
    EXPECT_EQ(socket.closeCount(), 1);
    if (c.err)
    {
        EXPECT_EQ(socket.written(), ListenerError(c.errCode));
    }
    else
    {
        EXPECT_TRUE(socket.written().empty());
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Connections(), 0u);
    EXPECT_EQ(Pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TcpListenerRefusal,
    testing::Values(
        RefusalCase{"SendBelow8192", Hello(65536, 8191, 0, 0), true, OpcUa_BadConnectionRejected},
        RefusalCase{"ReceiveBelow8192", Hello(8191, 65536, 0, 0), true, OpcUa_BadConnectionRejected},
        RefusalCase{"UrlOver4096", Hello(65536, 65536, 0, 0, std::string(4097, 'u')), true,
                    OpcUa_BadTcpEndpointUrlInvalid},
        RefusalCase{"UrlPastTheChunk",
                    [] {
                        Bytes body = HelloBody(65536, 65536, 0, 0, "abc");
                        body[20] = 100; /* claims 100 bytes, 3 follow */
                        return Chunk("HELF", body);
                    }(),
                    false, 0},
        RefusalCase{"Truncated", Chunk("HELF", Bytes(10, 0)), false, 0},
        RefusalCase{"SecureChunkFirst", Message("MSGF", 20), false, 0},
        RefusalCase{"OpenFirst", Message("OPNF", 20), false, 0},
        RefusalCase{"AckFromAClient", Acknowledge(65536, 65536, 0, 0), false, 0},
        RefusalCase{"Garbage", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T'}, false, 0},
        RefusalCase{"Oversize", Chunk("HELF", Bytes{}, 65537), false, 0}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(TcpListener, UrlOfExactly4096BytesIsAccepted)
{
    FakeSocket socket;
    Deliver(socket, Hello(65536, 65536, 0, 0, std::string(4096, 'u')));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ListenerEvent_ConnectionOpened);
    EXPECT_EQ(OpcUa_String_StrSize(&ConnectionOf(socket)->sURL), 4096u);
}

TEST_F(TcpListener, HelloSplitOverThreeEventsWaitsInThePendingList)
{
    FakeSocket socket;
    Bytes hello = Hello(65536, 65536, 0, 0);
    EXPECT_EQ(Deliver(socket, Bytes(hello.begin(), hello.begin() + 5)), OpcUa_Good);
    EXPECT_EQ(Pending(), 1u);
    EXPECT_EQ(Deliver(socket, Bytes(hello.begin() + 5, hello.begin() + 30)), OpcUa_Good);
    EXPECT_EQ(Pending(), 1u);
    EXPECT_EQ(Connections(), 0u);
    EXPECT_TRUE(socket.written().empty());
    EXPECT_EQ(Deliver(socket, Bytes(hello.begin() + 30, hello.end())), OpcUa_Good);
    EXPECT_EQ(Pending(), 0u);
    EXPECT_EQ(Connections(), 1u);
    EXPECT_EQ(socket.written().size(), 28u);
}

TEST_F(TcpListener, PendingHellosOfTwoSocketsStayApart)
{
    FakeSocket one;
    FakeSocket two;
    Bytes hello1 = Hello(65536, 65536, 0, 0, "opc.tcp://one");
    Bytes hello2 = Hello(16384, 16384, 0, 0, "opc.tcp://two");
    Deliver(one, Bytes(hello1.begin(), hello1.begin() + 10));
    Deliver(two, Bytes(hello2.begin(), hello2.begin() + 20));
    EXPECT_EQ(Pending(), 2u);
    Deliver(two, Bytes(hello2.begin() + 20, hello2.end()));
    Deliver(one, Bytes(hello1.begin() + 10, hello1.end()));
    EXPECT_EQ(Connections(), 2u);
    EXPECT_EQ(ConnectionOf(two)->SendBufferSize, 16384u);
    EXPECT_EQ(ConnectionOf(one)->SendBufferSize, 65536u);
}

TEST_F(TcpListener, CloseEventDropsAPendingHello)
{
    FakeSocket socket;
    Deliver(socket, Bytes{'H', 'E', 'L'});
    EXPECT_EQ(Pending(), 1u);
    EXPECT_EQ(Signal(socket, OPCUA_SOCKET_CLOSE_EVENT), OpcUa_Good);
    EXPECT_EQ(Pending(), 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(TcpListener, SecondHelloClosesTheConnection)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    Deliver(socket, Hello(65536, 65536, 0, 0));
    EXPECT_EQ(socket.closeCount(), 1);
    EXPECT_TRUE(socket.written().empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ListenerEvent_ConnectionClosed);
    EXPECT_EQ(events[0].connection, connection);
    EXPECT_EQ(Connections(), 0u);
}

TEST_F(TcpListener, ChunksReachTheOwnerWithTheirHeader)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    Bytes partial = Message("MSGC", 6, 1);
    Bytes final = Message("MSGF", 4, 2);
    Bytes abort = Message("MSGA", 2, 3);
    Deliver(socket, partial);
    Deliver(socket, final);
    Deliver(socket, abort);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, OpcUa_ListenerEvent_RequestPartial);
    EXPECT_EQ(events[0].chunk, partial);
    EXPECT_EQ(events[1].event, OpcUa_ListenerEvent_Request);
    EXPECT_EQ(events[1].chunk, final);
    EXPECT_EQ(events[2].event, OpcUa_ListenerEvent_RequestAbort);
    EXPECT_EQ(events[2].chunk, abort);
    EXPECT_EQ(events[1].connection, connection);
}

TEST_F(TcpListener, ChunkLimitThreeGivesTwoPartialsThenTooLarge)
{
    OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxChunkCount = 3;
    FakeSocket socket;
    Accepted(socket);
    for (int i = 0; i < 3; ++i)
    {
        Deliver(socket, Message("MSGC", 4));
    }
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, OpcUa_ListenerEvent_RequestPartial);
    EXPECT_EQ(events[1].event, OpcUa_ListenerEvent_RequestPartial);
    EXPECT_EQ(events[2].event, OpcUa_ListenerEvent_Request);
    EXPECT_EQ(events[2].status, OpcUa_BadTcpMessageTooLarge);
    EXPECT_FALSE(events[2].withStream);
    EXPECT_EQ(tcp->uAssemblyBytes, 0u);
}

/* The client's chunk count limits what we send it, not what it sends. */
TEST_F(TcpListener, ClientsOwnChunkLimitDoesNotBoundItsRequests)
{
    FakeSocket socket;
    Accepted(socket, 2);
    for (int i = 0; i < 4; ++i)
    {
        Deliver(socket, Message("MSGC", 4));
    }
    Deliver(socket, Message("MSGF", 4));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[3].event, OpcUa_ListenerEvent_RequestPartial);
    EXPECT_EQ(events[4].event, OpcUa_ListenerEvent_Request);
    EXPECT_EQ(events[4].status, OpcUa_Good);
}

TEST_F(TcpListener, RequestOverTheMessageSizeLimitIsRefusedAsTooLarge)
{
    OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxMessageLength = 100;
    OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxChunkCount = 10;
    FakeSocket socket;
    Accepted(socket);
    Deliver(socket, Message("MSGC", 52)); /* 60 bytes */
    Deliver(socket, Message("MSGF", 52)); /* 120 in all */
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, OpcUa_ListenerEvent_RequestPartial);
    EXPECT_EQ(events[1].event, OpcUa_ListenerEvent_Request);
    EXPECT_EQ(events[1].status, OpcUa_BadTcpMessageTooLarge);
    EXPECT_FALSE(events[1].withStream);
    EXPECT_EQ(tcp->uAssemblyBytes, 0u);
}

/* The owner hears of the refusal, answers with an ERR and closes. */
TEST_F(TcpListener, ChunkAboveTheNegotiatedReceiveSizeIsRefusedAsTooLarge)
{
    FakeSocket socket;
    Deliver(socket, Hello(65536, 16384, 0, 0));
    events.clear();
    Deliver(socket, Message("MSGF", 16384 - 7));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ListenerEvent_Request);
    EXPECT_EQ(events[0].status, OpcUa_BadTcpMessageTooLarge);
    EXPECT_FALSE(events[0].withStream);
}

bool Logged(LogCapture& capture, const std::string& text)
{
    for (const CapturedRecord& record : capture.records())
    {
        if (record.message.find(text) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

/* A clock the test moves. */
OpcUa_UInt32 g_ticks = 0;
OpcUa_UInt32 TestTicks()
{
    return g_ticks;
}

class TcpListenerAssembly : public TcpListener
{
protected:
    void SetUp() override
    {
        TcpListener::SetUp();
        g_ticks = 1000;
        tcp->pfnTickCount = TestTicks;
        tcp->MessageTimeout = 5000;
        tcp->MaxAssemblyBytes = 100;
    }
    std::vector<ListenerEvent> Refusals()
    {
        std::vector<ListenerEvent> found;
        for (const ListenerEvent& e : events)
        {
            if (OpcUa_IsBad(e.status))
            {
                found.push_back(e);
            }
        }
        return found;
    }
};

TEST_F(TcpListenerAssembly, ChunksHeldAreCountedAndGivenBackAtTheFinalChunk)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    Deliver(socket, Message("MSGC", 12));
    Deliver(socket, Message("MSGC", 22));
    EXPECT_EQ(connection->uAssemblyBytes, 50u);
    EXPECT_EQ(tcp->uAssemblyBytes, 50u);
    Deliver(socket, Message("MSGF", 92)); /* the final chunk is handed on, not held */
    EXPECT_EQ(tcp->uAssemblyBytes, 0u);
    Deliver(socket, Message("MSGC", 12));
    Deliver(socket, Message("MSGA", 2));
    EXPECT_EQ(tcp->uAssemblyBytes, 0u);
    EXPECT_TRUE(Refusals().empty());
}

TEST_F(TcpListenerAssembly, UnfinishedRequestPastTheTimeoutIsRefused)
{
    LogCapture capture;
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    Deliver(socket, Message("MSGC", 2));
    g_ticks += 5000;
    Deliver(socket, Message("MSGC", 2)); /* just within */
    g_ticks += 1;
    Deliver(socket, Message("MSGC", 2));
    std::vector<ListenerEvent> refused = Refusals();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].connection, connection);
    EXPECT_EQ(refused[0].status, OpcUa_BadTimeout);
    EXPECT_EQ(tcp->uAssemblyBytes, 0u);
    EXPECT_TRUE(Logged(capture, "the message timeout is 5000 ms"));
}

/* A client that stops sending holds its chunks only until another
 * connection's traffic finds it past the timeout. */
TEST_F(TcpListenerAssembly, StalledRequestOfAnotherConnectionIsRefusedByTheNextChunk)
{
    FakeSocket stalled, busy;
    OpcUa_TcpListener_Connection* stalledConnection = Accepted(stalled);
    Accepted(busy);
    Deliver(stalled, Message("MSGC", 2));
    g_ticks += 6000;
    events.clear();
    Deliver(busy, Message("MSGF", 2));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].connection, stalledConnection);
    EXPECT_EQ(events[0].event, OpcUa_ListenerEvent_Request);
    EXPECT_EQ(events[0].status, OpcUa_BadTimeout);
    EXPECT_EQ(events[1].status, OpcUa_Good);
    EXPECT_TRUE(events[1].withStream);
    EXPECT_EQ(tcp->uAssemblyBytes, 0u);
}

/* On an idle server no chunk comes to find a stalled request: the
 * listener's timer looks for requests past the timeout and closes their
 * connections, each once; the close gives the bytes back. Requests within
 * the timeout and connections without one are left alone. */
TEST_F(TcpListenerAssembly, StalledRequestIsClosedByTheTimerWithoutAnyOtherChunk)
{
    LogCapture capture;
    FakeSocket stalled, later, idle;
    Accepted(stalled);
    Accepted(later);
    Accepted(idle);
    Deliver(stalled, Message("MSGC", 2));
    g_ticks += 3000;
    Deliver(later, Message("MSGC", 2));
    g_ticks += 2000; /* the stalled one just within */
    EXPECT_EQ(OpcUa_TcpListener_ExpireRequests(listener), 0u);
    EXPECT_EQ(stalled.closeCount(), 0);
    g_ticks += 1;
    EXPECT_EQ(OpcUa_TcpListener_ExpireRequests(listener), 1u);
    EXPECT_EQ(stalled.closeCount(), 1);
    EXPECT_EQ(later.closeCount(), 0);
    EXPECT_EQ(idle.closeCount(), 0);
    EXPECT_TRUE(Logged(capture, "unfinished for 5001 ms with no chunk since, the message timeout is 5000 ms"));
    EXPECT_EQ(OpcUa_TcpListener_ExpireRequests(listener), 0u); /* closed once */
    EXPECT_EQ(stalled.closeCount(), 1);
    Signal(stalled, OPCUA_SOCKET_CLOSE_EVENT);
    EXPECT_EQ(Connections(), 2u);
    EXPECT_EQ(tcp->uAssemblyBytes, 10u);
    g_ticks += 3000;
    EXPECT_EQ(OpcUa_TcpListener_ExpireRequests(listener), 1u);
    EXPECT_EQ(later.closeCount(), 1);
    EXPECT_EQ(idle.closeCount(), 0);
}

/* The socket's thread stamps a request's start without the list lock, so the
 * timer's clock may have been read a moment before: such a request is new. */
TEST_F(TcpListenerAssembly, ARequestStampedAfterTheTimerReadTheClockIsNotExpired)
{
    FakeSocket fresh;
    Accepted(fresh);
    Deliver(fresh, Message("MSGC", 2));
    g_ticks -= 3;
    EXPECT_EQ(OpcUa_TcpListener_ExpireRequests(listener), 0u);
    EXPECT_EQ(fresh.closeCount(), 0);
    g_ticks += 3 + 5001;
    EXPECT_EQ(OpcUa_TcpListener_ExpireRequests(listener), 1u);
}

TEST_F(TcpListenerAssembly, BudgetExhaustedRefusesTheOldestUnfinishedRequest)
{
    LogCapture capture;
    FakeSocket first, second, third;
    OpcUa_TcpListener_Connection* firstConnection = Accepted(first);
    OpcUa_TcpListener_Connection* secondConnection = Accepted(second);
    OpcUa_TcpListener_Connection* thirdConnection = Accepted(third);
    Deliver(second, Message("MSGC", 32)); /* 40 bytes, the oldest */
    g_ticks += 10;
    Deliver(first, Message("MSGC", 32));
    g_ticks += 10;
    EXPECT_TRUE(Refusals().empty());
    Deliver(third, Message("MSGC", 32)); /* 120 > 100 */
    std::vector<ListenerEvent> refused = Refusals();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].connection, secondConnection);
    EXPECT_EQ(refused[0].status, OpcUa_BadTcpNotEnoughResources);
    EXPECT_EQ(tcp->uAssemblyBytes, 80u);
    EXPECT_EQ(firstConnection->uAssemblyBytes, 40u);
    EXPECT_EQ(thirdConnection->uAssemblyBytes, 40u);
    EXPECT_EQ(events.back().event, OpcUa_ListenerEvent_RequestPartial);
    EXPECT_EQ(events.back().connection, thirdConnection);
    EXPECT_TRUE(Logged(capture, "the assembly budget is 100"));
}

TEST_F(TcpListenerAssembly, RequestAloneBeyondTheBudgetIsItselfRefused)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    Deliver(socket, Message("MSGC", 52));
    Deliver(socket, Message("MSGC", 52));
    std::vector<ListenerEvent> refused = Refusals();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].connection, connection);
    EXPECT_EQ(refused[0].status, OpcUa_BadTcpNotEnoughResources);
    EXPECT_FALSE(refused[0].withStream);
    EXPECT_EQ(tcp->uAssemblyBytes, 0u);
}

TEST_F(TcpListenerAssembly, ClosedConnectionGivesItsBytesBack)
{
    FakeSocket socket;
    Accepted(socket);
    Deliver(socket, Message("MSGC", 52));
    EXPECT_EQ(tcp->uAssemblyBytes, 60u);
    Signal(socket, OPCUA_SOCKET_CLOSE_EVENT);
    EXPECT_EQ(Connections(), 0u);
    EXPECT_EQ(tcp->uAssemblyBytes, 0u);
}

std::vector<OpcUa_UInt64> g_gone;
void RecordGone(OpcUa_UInt64 bytes)
{
    g_gone.push_back(bytes);
}

/* The owner hands freed heap back once peers that held megabytes have gone:
 * it is told of the bytes of every request dropped unfinished (cut by the
 * close, aborted, refused) when their connection is deleted, and of none
 * that were handed on whole. */
TEST_F(TcpListenerAssembly, BytesDroppedUnfinishedAreToldAsGoneWithTheirConnection)
{
    g_gone.clear();
    OpcUa_Memory_SetHeldBytesGoneHook(RecordGone);
    FakeSocket finished, aborted, refused, idle;
    Accepted(finished);
    Accepted(aborted);
    Accepted(refused);
    Accepted(idle);
    Deliver(refused, Message("MSGC", 32));
    Deliver(refused, Message("MSGC", 92)); /* beyond the budget */
    ASSERT_EQ(Refusals().size(), 1u);
    Deliver(finished, Message("MSGC", 12));
    Deliver(finished, Message("MSGF", 12)); /* handed on whole: not gone */
    Deliver(finished, Message("MSGC", 52));
    Deliver(aborted, Message("MSGC", 12));
    Deliver(aborted, Message("MSGA", 2));
    EXPECT_EQ(Refusals().size(), 1u);
    EXPECT_TRUE(g_gone.empty()) << "told when the connection goes, after its chunks";
    for (FakeSocket* socket : {&finished, &aborted, &refused, &idle})
    {
        Signal(*socket, OPCUA_SOCKET_CLOSE_EVENT);
    }
    OpcUa_Memory_SetHeldBytesGoneHook(OpcUa_Null);
    EXPECT_EQ(Connections(), 0u);
    /* the refused request counted its last chunk before the sweep found it beyond the budget */
    EXPECT_EQ(g_gone, (std::vector<OpcUa_UInt64>{60, 20, 140}));
}

/* Bytes queued on the connection as an answer the peer has not read yet. */
void QueueBytes(OpcUa_Listener* listener, OpcUa_TcpListener_Connection* connection, OpcUa_UInt32 size)
{
    OpcUa_Buffer buffer;
    ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 0, size, size, OpcUa_True), OpcUa_Good);
    const Bytes bytes(size, 0x5A);
    ASSERT_EQ(OpcUa_Buffer_Write(&buffer, bytes.data(), size), OpcUa_Good);
    buffer.Position = 0;
    OpcUa_BufferList* queued = nullptr;
    ASSERT_EQ(OpcUa_TcpStream_CopyToQueuedBuffer(&buffer, &queued), OpcUa_Good);
    OpcUa_Buffer_Clear(&buffer);
    ASSERT_EQ(OpcUa_TcpListener_AddToSendQueue(listener, connection, queued, 0), OpcUa_Good);
}

struct QueuedGoneCase
{
    const char* name;
    OpcUa_UInt32 bytes;
    bool closeBeforeWritten;
    std::vector<OpcUa_UInt64> told;
};

class TcpListenerQueuedGone : public TcpListener, public testing::WithParamInterface<QueuedGoneCase>
{
};

/* A queue that held a large answer (or many a peer did not read) leaves its
 * heap free once written or dropped with its connection: the owner is told
 * of it once, with the most the queue held, so that it hands the heap back;
 * a queue of ordinary answers is told nothing. */
TEST_P(TcpListenerQueuedGone, AQueueOfALargeAnswerIsToldAsGoneOnceEmptiedOrDropped)
{
    const QueuedGoneCase& c = GetParam();
    g_gone.clear();
    OpcUa_Memory_SetHeldBytesGoneHook(RecordGone);
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    /* queued: written only at the socket's write events */
    QueueBytes(listener, connection, c.bytes);
    socket.limitNextWrite(static_cast<int>(c.bytes / 2));
    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    EXPECT_TRUE(g_gone.empty()) << "half of it still queued";
    if (c.closeBeforeWritten)
    {
        Signal(socket, OPCUA_SOCKET_CLOSE_EVENT);
        EXPECT_EQ(Connections(), 0u);
    }
    else
    {
        Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
        EXPECT_EQ(socket.written().size(), c.bytes);
        /* emptied again by a small answer: nothing more */
        QueueBytes(listener, connection, 100);
        Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
        Signal(socket, OPCUA_SOCKET_CLOSE_EVENT);
    }
    OpcUa_Memory_SetHeldBytesGoneHook(OpcUa_Null);
    EXPECT_EQ(g_gone, c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TcpListenerQueuedGone,
    testing::Values(QueuedGoneCase{"LargeWritten", 9u << 20, false, {9u << 20}},
                    QueuedGoneCase{"LargeDroppedWithItsConnection", 9u << 20, true, {9u << 20}},
                    QueuedGoneCase{"OrdinaryWritten", 1u << 20, false, {}},
                    QueuedGoneCase{"OrdinaryDropped", 1u << 20, true, {}}),
    [](const testing::TestParamInfo<QueuedGoneCase>& info) { return std::string(info.param.name); });

TEST_F(TcpListener, ResetMidChunkClosesTheConnection)
{
    FakeSocket socket;
    Accepted(socket);
    Bytes chunk = Message("MSGF", 100);
    Deliver(socket, Bytes(chunk.begin(), chunk.begin() + 50));
    EXPECT_TRUE(events.empty());
    socket.feedStatus(OpcUa_BadDisconnect);
    Signal(socket, OPCUA_SOCKET_READ_EVENT);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ListenerEvent_ConnectionClosed);
    EXPECT_EQ(Connections(), 0u);
    /* the close event that follows finds nothing left to do */
    EXPECT_EQ(Signal(socket, OPCUA_SOCKET_CLOSE_EVENT), OpcUa_Good);
    EXPECT_EQ(events.size(), 1u);
}

struct CloseCase
{
    const char* name;
    OpcUa_StatusCode status;
    bool err;
};

class TcpListenerClose : public TcpListener, public testing::WithParamInterface<CloseCase>
{
};

TEST_P(TcpListenerClose, SendsAnErrOnlyForErrors)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    EXPECT_EQ(OpcUa_TcpListener_CloseConnection(listener, connection, GetParam().status), OpcUa_Good);
    EXPECT_EQ(socket.closeCount(), 1);
    if (GetParam().err)
    {
        EXPECT_EQ(socket.written(), ListenerError(GetParam().status));
    }
    else
    {
        EXPECT_TRUE(socket.written().empty());
    }
    EXPECT_TRUE(events.empty()); /* closed by the owner: no ConnectionClosed */
    EXPECT_EQ(Connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, TcpListenerClose,
                         testing::Values(CloseCase{"Good", OpcUa_Good, false},
                                         CloseCase{"Disconnect", OpcUa_BadDisconnect, false},
                                         CloseCase{"SecurityChecksFailed", 0x80130000u, true},
                                         CloseCase{"TooLarge", OpcUa_BadTcpMessageTooLarge, true}),
                         [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

/* A response begun on the connection whose stream holds chunk, as a
 * service's answer leaves it before its end; null when a step failed. */
OpcUa_OutputStream* BeginResponseHolding(OpcUa_Listener* listener, OpcUa_TcpListener_Connection* connection,
                                         const Bytes& chunk)
{
    OpcUa_InputStream* none = nullptr;
    OpcUa_OutputStream* response = nullptr;
    if (OpcUa_TcpListener_BeginSendResponse(listener, connection, &none, &response) != OpcUa_Good)
    {
        return nullptr;
    }
    const OpcUa_UInt32 size = static_cast<OpcUa_UInt32>(chunk.size());
    OpcUa_Buffer buffer;
    if (OpcUa_Buffer_Initialize(&buffer, nullptr, 0, size, size, OpcUa_True) != OpcUa_Good)
    {
        OpcUa_Stream_Delete(&response);
        return nullptr;
    }
    if (OpcUa_Buffer_Write(&buffer, chunk.data(), size) != OpcUa_Good ||
        OpcUa_Stream_AttachBuffer(response, &buffer) != OpcUa_Good)
    {
        OpcUa_Buffer_Clear(&buffer);
        OpcUa_Stream_Delete(&response);
        return nullptr;
    }
    return response;
}

TEST_F(TcpListener, CloseWithResponsesQueuedSendsTheErrAfterThemAndClosesWhenOut)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    Bytes chunk = Message("MSGF", 100, 0x77);
    OpcUa_OutputStream* response = BeginResponseHolding(listener, connection, chunk);
    ASSERT_NE(response, nullptr);
    socket.limitNextWrite(30);
    EXPECT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &response), OpcUa_Good);
    EXPECT_EQ(response, nullptr);

    EXPECT_EQ(OpcUa_TcpListener_CloseConnection(listener, connection, OpcUa_BadTcpInternalError), OpcUa_Good);
    EXPECT_EQ(socket.closeCount(), 0);
    EXPECT_EQ(socket.written().size(), 30u);

    socket.limitNextWrite(50);
    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    EXPECT_EQ(socket.closeCount(), 0);
    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    EXPECT_EQ(socket.closeCount(), 1);
    Bytes expected = chunk;
    Bytes err = ListenerError(OpcUa_BadTcpInternalError);
    expected.insert(expected.end(), err.begin(), err.end());
    EXPECT_EQ(socket.written(), expected);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Connections(), 0u);
}

/* A failed write while draining ends the connection once, and nothing more
 * is written or read for it. */
TEST_F(TcpListener, FailedQueueWriteClosesOnce)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    for (int i = 0; i < 2; ++i)
    {
        OpcUa_Buffer buffer;
        ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 16, 16, OpcUa_True), OpcUa_Good);
        Bytes chunk = Message("MSGF", 4);
        ASSERT_EQ(OpcUa_Buffer_Write(&buffer, chunk.data(), 12), OpcUa_Good);
        buffer.Position = 0;
        OpcUa_BufferList* queued = nullptr;
        ASSERT_EQ(OpcUa_TcpStream_CopyToQueuedBuffer(&buffer, &queued), OpcUa_Good);
        OpcUa_Buffer_Clear(&buffer);
        ASSERT_EQ(OpcUa_TcpListener_AddToSendQueue(listener, connection, queued,
                                                   i == 1 ? OPCUA_LISTENER_CLOSE_WHEN_DONE : 0),
                  OpcUa_Good);
    }
    socket.limitNextWrite(-1);
    socket.limitNextWrite(-1);
    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    EXPECT_EQ(socket.closeCount(), 1);
    EXPECT_EQ(Connections(), 0u);
    EXPECT_TRUE(socket.written().empty());
    EXPECT_LE(events.size(), 1u);
}

TEST_F(TcpListener, ReadsWaitWhileTheAckIsNotOut)
{
    FakeSocket socket;
    socket.limitNextWrite(10);
    Deliver(socket, Hello(65536, 65536, 0, 0));
    OpcUa_TcpListener_Connection* connection = ConnectionOf(socket);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->bNoRcvUntilDone);
    events.clear();

    socket.feed(Message("MSGF", 4));
    const int readsBefore = socket.readCalls();
    Signal(socket, OPCUA_SOCKET_READ_EVENT);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(connection->bRcvDataPending);
    EXPECT_EQ(socket.readCalls(), readsBefore);

    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    EXPECT_EQ(socket.written(), Acknowledge(65536, 65536, 16777216, 257));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, OpcUa_ListenerEvent_SendQueueEmpty);
    EXPECT_EQ(events[1].event, OpcUa_ListenerEvent_Request);
}

/* The socket's thread reads the hold on reads (set by an owner queueing a
 * response with OPCUA_LISTENER_NO_RCV_UNTIL_DONE, on any thread) without the
 * connection's mutex. Here this thread is the socket's: it hands chunks to
 * the listener and signals the queue drained, while another thread keeps
 * holding reads. Every chunk reaches the owner once and in order, none is
 * lost to a hold; ThreadSanitizer reports a race when the hold is read as a
 * plain field. */
TEST_F(TcpListener, ReadsHeldFromAnotherThreadWhileChunksArrive)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    ASSERT_NE(connection, nullptr);
    const int kChunks = 200;
    std::atomic<bool> done{false};
    std::thread owner([&] {
        while (!done.load())
        {
            OpcUa_TcpListener_AddToSendQueue(listener, connection, nullptr, OPCUA_LISTENER_NO_RCV_UNTIL_DONE);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kChunks; ++i)
    {
        Deliver(socket, Message("MSGF", 4, (uint8_t)i));
        Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    }
    done = true;
    owner.join();
    for (int i = 0; socket.readsLeft() && i < 4 * kChunks; ++i)
    {
        Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
        Signal(socket, OPCUA_SOCKET_READ_EVENT);
    }
    EXPECT_FALSE(socket.readsLeft());
    std::vector<Bytes> requests;
    for (const ListenerEvent& e : events)
    {
        if (e.event == OpcUa_ListenerEvent_Request)
        {
            requests.push_back(e.chunk);
        }
    }
    ASSERT_EQ(requests.size(), (size_t)kChunks);
    for (int i = 0; i < kChunks; ++i)
    {
        EXPECT_EQ(requests[i], Message("MSGF", 4, (uint8_t)i)) << i;
    }
}

/* Queues the bytes as the connection's owner does (AddToSendQueue). */
void QueueBytes(OpcUa_Listener* listener, OpcUa_TcpListener_Connection* connection, const Bytes& bytes)
{
    OpcUa_Buffer buffer;
    ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 64, 64, OpcUa_True), OpcUa_Good);
    ASSERT_EQ(OpcUa_Buffer_Write(&buffer, bytes.data(), static_cast<OpcUa_UInt32>(bytes.size())), OpcUa_Good);
    buffer.Position = 0;
    OpcUa_BufferList* queued = nullptr;
    ASSERT_EQ(OpcUa_TcpStream_CopyToQueuedBuffer(&buffer, &queued), OpcUa_Good);
    OpcUa_Buffer_Clear(&buffer);
    ASSERT_EQ(OpcUa_TcpListener_AddToSendQueue(listener, connection, queued, 0), OpcUa_Good);
}

/* Bytes wait in the send queue from the moment they are queued (by the owner
 * or by a response's last chunk the socket took only partly) until the write
 * handler has written the last of them. */
TEST_F(TcpListener, SendPendingWhileQueuedBytesWaitUntilTheLastIsWritten)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(OpcUa_TcpListener_SendPending(connection));
    EXPECT_FALSE(OpcUa_TcpListener_SendPending(nullptr));

    QueueBytes(listener, connection, Message("MSGF", 20, 1));
    EXPECT_TRUE(OpcUa_TcpListener_SendPending(connection));
    socket.limitNextWrite(10);
    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    EXPECT_TRUE(OpcUa_TcpListener_SendPending(connection));
    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    EXPECT_FALSE(OpcUa_TcpListener_SendPending(connection));
    EXPECT_EQ(socket.written(), Message("MSGF", 20, 1));

    const Bytes chunk = Message("MSGF", 40, 2);
    OpcUa_OutputStream* response = BeginResponseHolding(listener, connection, chunk);
    ASSERT_NE(response, nullptr);
    socket.written().clear();
    socket.limitNextWrite(5);
    EXPECT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &response), OpcUa_Good);
    EXPECT_TRUE(OpcUa_TcpListener_SendPending(connection));
    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    EXPECT_FALSE(OpcUa_TcpListener_SendPending(connection));
    EXPECT_EQ(socket.written(), chunk);
}

/* The send queue's unsent bytes (what the secure listener adds to its
 * channel's to bound a connection's waiting output) are counted as they are
 * queued, by the owner, by a response's last chunk the socket took only in
 * part or that waits behind queued bytes, and by an ERR behind them, and as
 * the write handler writes them, whole entries or parts, down to 0 once the
 * last byte is out. */
TEST_F(TcpListener, QueuedBytesCountWhatWaitsUntilItIsWritten)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(OpcUa_TcpListener_QueuedBytes(connection), 0u);
    EXPECT_EQ(OpcUa_TcpListener_QueuedBytes(nullptr), 0u);

    /* a response's last chunk of which the socket took 5 bytes */
    const Bytes partly = Message("MSGF", 40, 1);
    OpcUa_OutputStream* response = BeginResponseHolding(listener, connection, partly);
    ASSERT_NE(response, nullptr);
    socket.limitNextWrite(5);
    EXPECT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &response), OpcUa_Good);
    size_t waiting = partly.size() - 5;
    EXPECT_EQ(OpcUa_TcpListener_QueuedBytes(connection), waiting);

    /* the owner's, and a response's last chunk behind them */
    const Bytes owners = Message("MSGF", 20, 2);
    QueueBytes(listener, connection, owners);
    waiting += owners.size();
    EXPECT_EQ(OpcUa_TcpListener_QueuedBytes(connection), waiting);
    const Bytes behind = Message("MSGF", 30, 3);
    response = BeginResponseHolding(listener, connection, behind);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &response), OpcUa_Good);
    waiting += behind.size();
    EXPECT_EQ(OpcUa_TcpListener_QueuedBytes(connection), waiting);

    /* written: the first entry's rest whole, then a part of the next */
    socket.limitNextWrite(static_cast<int>(partly.size() - 5));
    socket.limitNextWrite(7);
    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    waiting -= partly.size() - 5 + 7;
    EXPECT_EQ(OpcUa_TcpListener_QueuedBytes(connection), waiting);
    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    EXPECT_EQ(OpcUa_TcpListener_QueuedBytes(connection), 0u);
    Bytes expected = partly;
    expected.insert(expected.end(), owners.begin(), owners.end());
    expected.insert(expected.end(), behind.begin(), behind.end());
    EXPECT_EQ(socket.written(), expected);

    /* an ERR behind queued bytes, counted until the close sends it */
    QueueBytes(listener, connection, owners);
    EXPECT_EQ(OpcUa_TcpListener_CloseConnection(listener, connection, OpcUa_BadTcpInternalError), OpcUa_Good);
    const size_t err = ListenerError(OpcUa_BadTcpInternalError).size();
    EXPECT_EQ(OpcUa_TcpListener_QueuedBytes(connection), owners.size() + err);
    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    EXPECT_EQ(socket.closeCount(), 1);
    EXPECT_EQ(Connections(), 0u);
}

/* The listener's total of unsent bytes (what the secure listener adds to
 * its channels' against iTcpListener_MaxQueuedBytesTotal) is the sum of its
 * connections' counts at every step: bytes queued on two connections by the
 * owner and by a response's last chunk the socket took in part, written in
 * parts and whole. A connection that ends with bytes still queued takes them
 * out of the total, whichever way it ends, down to 0 with the last. */
TEST_F(TcpListener, QueuedBytesTotalIsTheSumOfTheConnectionsAndEndsAtZero)
{
    enum class End { PeerClosed, WriteFailed, ListenerClosed };
    struct Case
    {
        const char* name;
        End end;
    };
    const Case cases[] = {
        {"peer closed", End::PeerClosed},
        {"write failed", End::WriteFailed},
        {"listener closed", End::ListenerClosed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeSocket first;
        FakeSocket second;
        OpcUa_TcpListener_Connection* a = Accepted(first);
        OpcUa_TcpListener_Connection* b = Accepted(second);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(OpcUa_TcpListener_QueuedBytesTotal(listener), 0u);
        const auto sum = [&] {
            return static_cast<OpcUa_UInt64>(OpcUa_TcpListener_QueuedBytes(a)) + OpcUa_TcpListener_QueuedBytes(b);
        };

        QueueBytes(listener, a, Message("MSGF", 20, 1));
        QueueBytes(listener, a, Message("MSGF", 30, 2));
        const Bytes partly = Message("MSGF", 40, 3);
        OpcUa_OutputStream* response = BeginResponseHolding(listener, b, partly);
        ASSERT_NE(response, nullptr);
        second.limitNextWrite(5);
        EXPECT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &response), OpcUa_Good);
        QueueBytes(listener, b, Message("MSGF", 10, 4));
        EXPECT_GT(OpcUa_TcpListener_QueuedBytes(a), 0u);
        EXPECT_GT(OpcUa_TcpListener_QueuedBytes(b), 0u);
        EXPECT_EQ(OpcUa_TcpListener_QueuedBytesTotal(listener), sum());

        /* a written in part, then whole */
        first.limitNextWrite(11);
        Signal(first, OPCUA_SOCKET_WRITE_EVENT);
        EXPECT_EQ(OpcUa_TcpListener_QueuedBytesTotal(listener), sum());
        Signal(first, OPCUA_SOCKET_WRITE_EVENT);
        EXPECT_EQ(OpcUa_TcpListener_QueuedBytes(a), 0u);
        EXPECT_EQ(OpcUa_TcpListener_QueuedBytesTotal(listener), OpcUa_TcpListener_QueuedBytes(b));

        /* a queues again, b ends with its bytes unsent */
        QueueBytes(listener, a, Message("MSGF", 25, 5));
        const OpcUa_UInt32 left = OpcUa_TcpListener_QueuedBytes(a);
        switch (c.end)
        {
        case End::PeerClosed:
            Signal(second, OPCUA_SOCKET_CLOSE_EVENT);
            break;
        case End::WriteFailed:
            second.limitNextWrite(-1);
            Signal(second, OPCUA_SOCKET_WRITE_EVENT);
            break;
        case End::ListenerClosed:
            EXPECT_EQ(OpcUa_TcpListener_Close(listener), OpcUa_Good);
            break;
        }
        if (c.end == End::ListenerClosed)
        {
            EXPECT_EQ(Connections(), 0u);
            EXPECT_EQ(OpcUa_TcpListener_QueuedBytesTotal(listener), 0u);
            continue;
        }
        EXPECT_EQ(Connections(), 1u);
        EXPECT_EQ(OpcUa_TcpListener_QueuedBytesTotal(listener), left);
        /* the other closed with its bytes queued too */
        Signal(first, OPCUA_SOCKET_CLOSE_EVENT);
        EXPECT_EQ(Connections(), 0u);
        EXPECT_EQ(OpcUa_TcpListener_QueuedBytesTotal(listener), 0u);
    }
    /* not a UA TCP listener */
    EXPECT_EQ(OpcUa_TcpListener_QueuedBytesTotal(nullptr), 0u);
}

/* The owner asks whether the queue still holds bytes without the
 * connection's mutex (the secure listener, before each response chunk), while
 * the socket's thread writes the queue out. Here this thread is the socket's:
 * it writes what is queued a few bytes per write event while another thread,
 * as the owner, queues chunks and asks after each. Every byte goes out once
 * and in order, and nothing is pending at the end; ThreadSanitizer reports a
 * race when the queue is read without the mutex as a plain field. */
TEST_F(TcpListener, SendPendingAskedWithoutTheMutexWhileTheSocketsThreadWritesTheQueue)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    ASSERT_NE(connection, nullptr);
    const int kChunks = 300;
    std::atomic<bool> done{false};
    std::atomic<int> pendingSeen{0};
    std::thread owner([&] {
        for (int i = 0; i < kChunks; ++i)
        {
            QueueBytes(listener, connection, Message("MSGF", 4, (uint8_t)i));
            for (int k = 0; k < 4; ++k)
            {
                if (OpcUa_TcpListener_SendPending(connection))
                {
                    pendingSeen.fetch_add(1);
                }
                std::this_thread::yield();
            }
        }
        done = true;
    });
    while (!done.load())
    {
        /* a limit only while bytes wait, so that each is used by this event */
        if (OpcUa_TcpListener_SendPending(connection))
        {
            socket.limitNextWrite(7);
        }
        Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
        std::this_thread::yield();
    }
    owner.join();
    Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
    EXPECT_FALSE(OpcUa_TcpListener_SendPending(connection));
    Bytes expected;
    for (int i = 0; i < kChunks; ++i)
    {
        const Bytes chunk = Message("MSGF", 4, (uint8_t)i);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(socket.written(), expected);
    EXPECT_GT(pendingSeen.load(), 0);
}

/* A response's end queues only what its stream still holds: the secure
 * layer writes each chunk itself and takes the stream's buffer back, so its
 * responses end empty and must leave the queue as it is; a last chunk still
 * in the stream goes behind the queued bytes; a closed stream is refused. */
TEST_F(TcpListener, AResponsesEndQueuesOnlyWhatItsStreamStillHolds)
{
    enum class Left { HandedOn, InTheStream, Closed };
    struct Case
    {
        const char* name;
        Left left;
        OpcUa_StatusCode ended;
    };
    const Case cases[] = {
        {"handed on", Left::HandedOn, OpcUa_Good},
        {"in the stream", Left::InTheStream, OpcUa_Good},
        {"closed", Left::Closed, OpcUa_BadInvalidState},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeSocket socket;
        OpcUa_TcpListener_Connection* connection = Accepted(socket);
        ASSERT_NE(connection, nullptr);
        const Bytes queued = Message("MSGF", 20, 1);
        if (c.left == Left::InTheStream)
        {
            QueueBytes(listener, connection, queued);
        }
        const Bytes chunk = Message("MSGF", 40, 2);
        OpcUa_OutputStream* response = BeginResponseHolding(listener, connection, chunk);
        ASSERT_NE(response, nullptr);
        if (c.left != Left::InTheStream)
        {
            /* written by the caller, as the secure layer does */
            ASSERT_EQ(OpcUa_Stream_Flush(response, OpcUa_True), OpcUa_Good);
            OpcUa_Buffer taken;
            memset(&taken, 0, sizeof(taken));
            ASSERT_EQ(OpcUa_Stream_DetachBuffer(response, &taken), OpcUa_Good);
            OpcUa_Buffer_Clear(&taken);
        }
        if (c.left == Left::Closed)
        {
            ASSERT_EQ(OpcUa_Stream_Close(response), OpcUa_Good);
        }
        EXPECT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &response), c.ended);
        EXPECT_EQ(response, nullptr);
        if (c.left == Left::InTheStream)
        {
            EXPECT_TRUE(OpcUa_TcpListener_SendPending(connection));
            EXPECT_TRUE(socket.written().empty());
            Signal(socket, OPCUA_SOCKET_WRITE_EVENT);
            Bytes expected = queued;
            expected.insert(expected.end(), chunk.begin(), chunk.end());
            EXPECT_EQ(socket.written(), expected);
        }
        else
        {
            EXPECT_EQ(socket.written(), chunk);
        }
        EXPECT_FALSE(OpcUa_TcpListener_SendPending(connection));
        OpcUa_TcpListener_CloseConnection(listener, connection, OpcUa_BadDisconnect);
    }
}

TEST_F(TcpListener, ResponsesUseTheConnectionsSendSize)
{
    FakeSocket socket;
    Deliver(socket, Hello(16384, 65536, 0, 6));
    OpcUa_TcpListener_Connection* connection = ConnectionOf(socket);
    OpcUa_InputStream* none = nullptr;
    OpcUa_OutputStream* response = nullptr;
    ASSERT_EQ(OpcUa_TcpListener_BeginSendResponse(listener, connection, &none, &response), OpcUa_Good);
    OpcUa_UInt32 length = 0;
    EXPECT_EQ(OpcUa_Stream_GetChunkLength(response, &length), OpcUa_Good);
    EXPECT_EQ(length, 16384u);
    EXPECT_EQ(static_cast<OpcUa_TcpOutputStream*>(response->Handle)->MaxNoOfFlushes, 6u);
    EXPECT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_BadTimeout, &response), OpcUa_Good);
    EXPECT_EQ(response, nullptr);
}

TEST_F(TcpListener, PeerInfoAndProtocolVersion)
{
    FakeSocket socket;
    socket.setPeer("127.0.0.1:51234");
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    OpcUa_String peer;
    OpcUa_String_Initialize(&peer);
    EXPECT_EQ(OpcUa_TcpListener_GetPeerInfo(listener, connection, &peer), OpcUa_Good);
    EXPECT_STREQ(OpcUa_String_GetRawString(&peer), "opc.tcp://127.0.0.1:51234");
    OpcUa_String_Clear(&peer);
    EXPECT_EQ(OpcUa_TcpListener_CheckProtocolVersion(listener, connection, 0), OpcUa_Good);
    EXPECT_EQ(OpcUa_TcpListener_CheckProtocolVersion(listener, connection, 1), OpcUa_BadProtocolVersionUnsupported);
    EXPECT_EQ(OpcUa_TcpListener_CheckProtocolVersion(listener, nullptr, 0), OpcUa_BadInvalidArgument);
}

TEST_F(TcpListener, UnexpectedSocketEventIsReported)
{
    FakeSocket socket;
    EXPECT_EQ(Signal(socket, 0x400), OpcUa_Good);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ListenerEvent_UnexpectedEvent);
    events.clear();
    EXPECT_EQ(Signal(socket, OPCUA_SOCKET_ACCEPT_EVENT), OpcUa_Good);
    EXPECT_TRUE(events.empty());
}

/* The owner closes the connection from its callback: the connection and
 * the records it kept go at once, and the read handler, which still has the
 * chunk's record, frees it instead of keeping it in the freed connection
 * (the address sanitizer reports a heap use after free otherwise). */
TEST_F(TcpListener, OwnerMayCloseTheConnectionFromItsCallback)
{
    FakeSocket socket;
    Accepted(socket);
    onEvent = [this](const ListenerEvent& e) {
        if (e.event == OpcUa_ListenerEvent_Request)
        {
            OpcUa_TcpListener_CloseConnection(listener, e.connection, 0x80130000u);
        }
    };
    Deliver(socket, Message("MSGF", 4));
    EXPECT_EQ(socket.written(), ListenerError(0x80130000u));
    EXPECT_EQ(socket.closeCount(), 1);
    EXPECT_EQ(Connections(), 0u);
}

/* The same after an earlier chunk left its record in the connection: the
 * close frees the kept records with the connection. */
TEST_F(TcpListener, OwnerClosingAfterEarlierChunksFreesTheKeptRecords)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    ASSERT_NE(connection, nullptr);
    connection->uintRecordsOffered = OPCUA_TCPLISTENER_RECORDS_BEFORE_SPARES; /* past its set-up */
    Deliver(socket, Message("MSGF", 4, 1));
    OpcUa_OutputStream* response = nullptr;
    ASSERT_EQ(OpcUa_TcpListener_BeginSendResponse(listener, connection, nullptr, &response), OpcUa_Good);
    ASSERT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &response), OpcUa_Good);
    EXPECT_NE(connection->pSpareInput, nullptr);
    EXPECT_NE(connection->pSpareOutput, nullptr);
    onEvent = [this](const ListenerEvent& e) {
        if (e.event == OpcUa_ListenerEvent_Request)
        {
            OpcUa_TcpListener_CloseConnection(listener, e.connection, OpcUa_Good);
        }
    };
    Deliver(socket, Message("MSGF", 4, 2));
    EXPECT_EQ(socket.closeCount(), 1);
    EXPECT_EQ(Connections(), 0u);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].record, events[1].record);
}

/* A connection keeps no record for its first six chunks and responses (a
 * set-up's): one whose session then idles holds none. The seventh is kept,
 * whichever kind it is. */
TEST_F(TcpListener, AConnectionKeepsNoRecordsBeforeItsSetUpIsBehindIt)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    ASSERT_NE(connection, nullptr);
    for (OpcUa_UInt32 i = 0; i < OPCUA_TCPLISTENER_RECORDS_BEFORE_SPARES / 2; ++i)
    {
        Deliver(socket, Message("MSGF", 4, i + 1));
        OpcUa_OutputStream* response = nullptr;
        ASSERT_EQ(OpcUa_TcpListener_BeginSendResponse(listener, connection, nullptr, &response), OpcUa_Good);
        ASSERT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &response), OpcUa_Good);
        EXPECT_EQ(connection->pSpareInput, nullptr) << "set-up message " << i;
        EXPECT_EQ(connection->pSpareOutput, nullptr) << "set-up message " << i;
    }
    Deliver(socket, Message("MSGF", 4, 9));
    EXPECT_NE(connection->pSpareInput, nullptr) << "the record after the set-up's is kept";
    OpcUa_OutputStream* response = nullptr;
    ASSERT_EQ(OpcUa_TcpListener_BeginSendResponse(listener, connection, nullptr, &response), OpcUa_Good);
    ASSERT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &response), OpcUa_Good);
    EXPECT_NE(connection->pSpareOutput, nullptr);
    EXPECT_EQ(events.size(), OPCUA_TCPLISTENER_RECORDS_BEFORE_SPARES / 2 + 1u);
}

/* A connection keeps the record of its last chunk for the next one and the
 * record of its last ended response for the next response: one of each at
 * most (a second response ended while the first's record is kept is freed),
 * cleared when kept, and none kept for a chunk the owner took or a response
 * ended with an error. */
TEST_F(TcpListener, AConnectionsChunksAndResponsesReuseItsTwoRecords)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    ASSERT_NE(connection, nullptr);
    connection->uintRecordsOffered = OPCUA_TCPLISTENER_RECORDS_BEFORE_SPARES; /* past its set-up */
    EXPECT_EQ(connection->pSpareInput, nullptr);
    const Bytes first = Message("MSGF", 4, 1);
    const Bytes second = Message("MSGF", 300, 2);
    Deliver(socket, first);
    ASSERT_NE(connection->pSpareInput, nullptr);
    const void* kept = connection->pSpareInput->Handle;
    EXPECT_EQ(kept, nullptr) << "a kept record is cleared whole";
    Deliver(socket, second);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].record, events[1].record);
    EXPECT_EQ(events[0].chunk, first);
    EXPECT_EQ(events[1].chunk, second);
    EXPECT_EQ(static_cast<const void*>(connection->pSpareInput), events[1].record);

    /* a chunk the owner takes is its own: nothing comes back */
    OpcUa_InputStream* taken = nullptr;
    onEvent = nullptr;
    tcp->Callback = [](OpcUa_Listener*, OpcUa_Void* data, OpcUa_ListenerEvent, OpcUa_Handle,
                       OpcUa_InputStream** stream, OpcUa_StatusCode) -> OpcUa_StatusCode {
        *static_cast<OpcUa_InputStream**>(data) = *stream;
        *stream = nullptr;
        return OpcUa_Good;
    };
    tcp->CallbackData = &taken;
    Deliver(socket, first);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(static_cast<const void*>(taken), events[1].record);
    EXPECT_EQ(connection->pSpareInput, nullptr);
    OpcUa_Stream_Close(taken);
    OpcUa_Stream_Delete(&taken);
    tcp->Callback = OnNotify;
    tcp->CallbackData = this;

    OpcUa_OutputStream* a = nullptr;
    OpcUa_OutputStream* b = nullptr;
    ASSERT_EQ(OpcUa_TcpListener_BeginSendResponse(listener, connection, nullptr, &a), OpcUa_Good);
    const void* recordA = a;
    ASSERT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &a), OpcUa_Good);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(static_cast<const void*>(connection->pSpareOutput), recordA);
    /* two at once: the second is made anew, the first ended is kept */
    ASSERT_EQ(OpcUa_TcpListener_BeginSendResponse(listener, connection, nullptr, &a), OpcUa_Good);
    ASSERT_EQ(OpcUa_TcpListener_BeginSendResponse(listener, connection, nullptr, &b), OpcUa_Good);
    EXPECT_EQ(static_cast<const void*>(a), recordA);
    EXPECT_NE(static_cast<const void*>(b), recordA);
    EXPECT_EQ(connection->pSpareOutput, nullptr);
    OpcUa_UInt32 length = 0;
    EXPECT_EQ(OpcUa_Stream_GetChunkLength(a, &length), OpcUa_Good);
    EXPECT_EQ(length, 65536u);
    const void* recordB = b;
    ASSERT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &b), OpcUa_Good);
    EXPECT_EQ(static_cast<const void*>(connection->pSpareOutput), recordB);
    ASSERT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &a), OpcUa_Good);
    EXPECT_EQ(static_cast<const void*>(connection->pSpareOutput), recordB);
    /* a stale pointer to the kept record is refused */
    OpcUa_OutputStream* stale = connection->pSpareOutput;
    EXPECT_EQ(OpcUa_Stream_Close(stale), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Stream_Flush(stale, OpcUa_True), OpcUa_BadInvalidArgument);
    /* a response ended with an error leaves the kept record as it is */
    ASSERT_EQ(OpcUa_TcpListener_BeginSendResponse(listener, connection, nullptr, &a), OpcUa_Good);
    ASSERT_EQ(OpcUa_TcpListener_BeginSendResponse(listener, connection, nullptr, &b), OpcUa_Good);
    ASSERT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &b), OpcUa_Good);
    EXPECT_EQ(OpcUa_TcpListener_EndSendResponse(listener, OpcUa_BadTimeout, &a), OpcUa_Good);
    EXPECT_EQ(a, nullptr);
    EXPECT_NE(connection->pSpareOutput, nullptr);
    /* both records go with the connection (the leak check sees them) */
}

/* A response's record taken and kept by several threads of one connection
 * at once: each response finds a record of its own (none is handed out
 * twice) and the connection frees the one left. ThreadSanitizer reports a
 * race here when the spare slot is read and written as a plain field. */
TEST_F(TcpListener, ResponsesBegunAndEndedOnFourThreadsEachHaveTheirOwnRecord)
{
    FakeSocket socket;
    OpcUa_TcpListener_Connection* connection = Accepted(socket);
    ASSERT_NE(connection, nullptr);
    connection->uintRecordsOffered = OPCUA_TCPLISTENER_RECORDS_BEFORE_SPARES; /* past its set-up */
    const int kThreads = 4;
    const int kRounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i)
            {
                OpcUa_OutputStream* mine[2] = {nullptr, nullptr};
                const int count = 1 + (i + t) % 2;
                for (int k = 0; k < count; ++k)
                {
                    if (OpcUa_TcpListener_BeginSendResponse(listener, connection, nullptr, &mine[k]) != OpcUa_Good)
                    {
                        ++failures;
                        continue;
                    }
                    /* the record is this response's alone while it is written */
                    auto* record = static_cast<OpcUa_TcpOutputStream*>(mine[k]->Handle);
                    record->NoOfFlushes = (OpcUa_UInt32)(t * 1000 + k);
                }
                for (int k = 0; k < count; ++k)
                {
                    if (mine[k] == nullptr)
                    {
                        continue;
                    }
                    auto* record = static_cast<OpcUa_TcpOutputStream*>(mine[k]->Handle);
                    if (record->NoOfFlushes != (OpcUa_UInt32)(t * 1000 + k) ||
                        record->MessageType != OpcUa_TcpStream_MessageType_SecureChannel)
                    {
                        ++failures;
                    }
                    record->NoOfFlushes = 0;
                    if (OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &mine[k]) != OpcUa_Good ||
                        mine[k] != nullptr)
                    {
                        ++failures;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_NE(connection->pSpareOutput, nullptr);
    EXPECT_TRUE(socket.written().empty());
}

TEST_F(TcpListener, ForeignRecordsAreRefused)
{
    OpcUa_TcpListener other = *tcp;
    other.SanityCheck = 7;
    other.Base.Handle = &other;
    FakeSocket socket;
    EXPECT_EQ(OpcUa_TcpListener_ReadEventHandler(&other.Base, socket.handle()), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_TcpListener_Close(&other.Base), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_TcpListener_AddToSendQueue(listener, nullptr, nullptr, 0), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_TcpListener_Create(nullptr), OpcUa_BadInvalidArgument);
}

/* A socket's events find its connection through the manager's index, not a
 * walk of every connection: the connection that still holds the socket, the
 * oldest listed when two do (as the walk found), none once it left the list
 * or let go of its socket, and the index follows every add and removal. */
TEST_F(TcpListener, ASocketFindsTheOldestListedConnectionStillHoldingIt)
{
    OpcUa_TcpListener_ConnectionManager* manager = nullptr;
    ASSERT_EQ(OpcUa_TcpListener_ConnectionManager_Create(&manager), OpcUa_Good);
    int a = 0, b = 0, c = 0;
    OpcUa_Socket sa = reinterpret_cast<OpcUa_Socket>(&a);
    OpcUa_Socket sb = reinterpret_cast<OpcUa_Socket>(&b);
    OpcUa_Socket sc = reinterpret_cast<OpcUa_Socket>(&c);
    auto add = [manager](OpcUa_Socket socket) {
        OpcUa_TcpListener_Connection* connection = nullptr;
        EXPECT_EQ(OpcUa_TcpListener_Connection_Create(&connection), OpcUa_Good);
        connection->Socket = socket;
        EXPECT_EQ(OpcUa_TcpListener_ConnectionManager_AddConnection(manager, connection), OpcUa_Good);
        return connection;
    };
    auto find = [manager](OpcUa_Socket socket) {
        OpcUa_TcpListener_Connection* found = nullptr;
        const OpcUa_StatusCode status = OpcUa_TcpListener_ConnectionManager_GetConnectionBySocket(manager, socket, &found);
        EXPECT_EQ(status, found != nullptr ? OpcUa_Good : OpcUa_BadNotFound);
        return found;
    };

    OpcUa_TcpListener_Connection* first = add(sa);
    OpcUa_TcpListener_Connection* second = add(sb);
    OpcUa_TcpListener_Connection* third = add(sa);
    EXPECT_EQ(find(sa), first);
    EXPECT_EQ(find(sb), second);
    EXPECT_EQ(find(sc), nullptr);

    /* the oldest lets go of the socket (as a close does before it leaves) */
    first->Socket = OpcUa_Null;
    EXPECT_EQ(find(sa), third);
    EXPECT_EQ(find(OpcUa_Null), nullptr);
    first->Socket = sa;
    ASSERT_EQ(OpcUa_TcpListener_ConnectionManager_RemoveConnection(manager, first), OpcUa_Good);
    OpcUa_TcpListener_Connection_Delete(&first);
    EXPECT_EQ(find(sa), third);
    EXPECT_EQ(OpcUa_TcpListener_ConnectionManager_RemoveConnection(manager, second), OpcUa_Good);
    EXPECT_EQ(find(sb), nullptr);
    /* a removed connection is not removed twice */
    EXPECT_NE(OpcUa_TcpListener_ConnectionManager_RemoveConnection(manager, second), OpcUa_Good);
    /* its socket, used again by a new connection, finds that one */
    OpcUa_TcpListener_Connection* fourth = add(sb);
    EXPECT_EQ(find(sb), fourth);
    OpcUa_TcpListener_Connection_Delete(&second);

    ASSERT_EQ(OpcUa_TcpListener_ConnectionManager_RemoveConnections(manager, OpcUa_Null), OpcUa_Good);
    EXPECT_EQ(find(sa), nullptr);
    EXPECT_EQ(find(sb), nullptr);
    OpcUa_TcpListener_Connection* fifth = add(sc);
    EXPECT_EQ(find(sc), fifth);
    OpcUa_UInt32 count = 0;
    OpcUa_TcpListener_ConnectionManager_GetConnectionCount(manager, &count);
    EXPECT_EQ(count, 1u);
    OpcUa_TcpListener_ConnectionManager_Delete(&manager);
}

}  // namespace

}  // namespace tcplistener_test
