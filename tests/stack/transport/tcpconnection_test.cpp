/* The UA TCP client connection driven through its socket handlers over a
 * scripted socket: the HEL it writes, the ACK negotiation, ERR, chunk
 * counting, bad chunks and the send queue. */
#include <gtest/gtest.h>

#include <vector>

#include "opcua_memory.h"
#include "opcua_tcpconnection.h"
#include "opcua_tcpstream.h"
#include "stack/core/stack_test_support.h"
#include "stack/transport/fake_socket.h"

namespace tcpconnection_test {

using namespace transporttest;

namespace {

// One notification as OnNotify saw it. The chunk is copied out during the callback because the
// connection drops its incoming stream once a chunk is complete, so a test could not read it
// afterwards.
struct Event
{
    OpcUa_ConnectionEvent event;
    OpcUa_StatusCode status;
    // False both when the callback got no stream pointer and when the pointer led to a null
    // stream; chunk is then empty.
    bool withStream;
    Bytes chunk; /* the stream's bytes, header included */
};

// Owns a real connection but plays the network itself: tests feed bytes to the scripted socket,
// call the read, write or event handlers by hand, and then compare the recorded events, the
// written bytes and the connection's internal fields.
class TcpConnection : public StackTest::Fixture
{
protected:
    void SetUp() override
    {
        // Create is given the address of the pointer and fills it in. The record behind Handle is
        // what most checks look into, so tcp has to be fetched again after each Create.
        ASSERT_EQ(OpcUa_TcpConnection_Create(&connection), OpcUa_Good);
        tcp = static_cast<OpcUa_TcpConnection*>(connection->Handle);
    }
    // Frees the connection only. The socket and the recorded events live on in the fixture, which
    // matters to a test that calls TearDown and SetUp itself.
    void TearDown() override { OpcUa_TcpConnection_Delete(&connection); }

    // Static because the connection takes a plain function pointer; the fixture travels in the
    // callback data. It returns Good throughout, so a bad status from a handler comes from the
    // connection and not from the owner.
    static OpcUa_StatusCode OnNotify(OpcUa_Connection*, OpcUa_Void* data, OpcUa_ConnectionEvent event,
                                     OpcUa_InputStream** stream, OpcUa_StatusCode status)
    {
        auto* self = static_cast<TcpConnection*>(data);
        // The outer pointer is tested before it is followed, since some events are raised without
        // a stream. The result also guards the cast below.
        Event e{event, status, stream != nullptr && *stream != nullptr, {}};
        if (e.withStream)
        {
            OpcUa_TcpInputStream* in = static_cast<OpcUa_TcpInputStream*>((*stream)->Handle);
            // Copies from the start of the buffer up to EndOfData rather than from the read
            // position, so header bytes that were already consumed are included.
            e.chunk.assign(in->Buffer.Data, in->Buffer.Data + in->Buffer.EndOfData);
        }
        self->events.push_back(e);
        return OpcUa_Good;
    }

    /* As Connect would leave it, without a network: connecting, the HEL
     * written to the scripted socket. */
    void Connecting()
    {
        // Connect is not called, so the callback, its data, the state and the URL are set by hand.
        // All of them must be in place before the connect event, because that event builds the HEL
        // from them.
        tcp->NotifyCallback = OnNotify;
        tcp->CallbackData = this;
        tcp->ConnectionState = OpcUa_TcpConnectionState_Connecting;
        ASSERT_EQ(OpcUa_String_AttachCopy(&tcp->sURL, "opc.tcp://127.0.0.1:4840"), OpcUa_Good);
        // The connect event is what writes the HEL. A write limit, or a chunk limit meant for the
        // HEL, therefore has to be set before Connecting is called.
        ASSERT_EQ(OpcUa_TcpConnection_EventCallback(socket.handle(), OPCUA_SOCKET_CONNECT_EVENT, connection, 0,
                                                    OpcUa_False),
                  OpcUa_Good);
    }

    // Feeds the bytes and runs the read handler once, returning the handler's own status. That
    // status and the one in the event can differ: a refused ACK gives Good here and the reason in
    // the event.
    OpcUa_StatusCode Deliver(const Bytes& chunk)
    {
        socket.feed(chunk);
        return OpcUa_TcpConnection_ReadEventHandler(connection, socket.handle());
    }

    // Goes through a plain handshake that leaves the default sizes unchanged, then forgets the
    // Connected event and the HEL bytes. Tests that start here count events and written bytes from
    // zero.
    void Connected()
    {
        Connecting();
        Deliver(Acknowledge(65536, 65536, 0, 0));
        // The status of Deliver is not looked at; the state decides. A failed assertion leaves
        // only this helper, not the test that called it.
        ASSERT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Connected);
        events.clear();
        socket.written().clear();
    }

    OpcUa_Connection* connection = nullptr;
    // A view into connection->Handle, not owned; it is stale once the connection has been deleted.
    OpcUa_TcpConnection* tcp = nullptr;
    FakeSocket socket;
    std::vector<Event> events;
};

TEST_F(TcpConnection, ConnectWritesTheHello)
{
    Connecting();
    EXPECT_EQ(socket.written(), Hello(65536, 65536, 16777216, 0, "opc.tcp://127.0.0.1:4840"));
    // Writing the HEL does not make the connection usable. The state stays Connecting and the
    // owner hears nothing until an ACK or ERR arrives.
    EXPECT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Connecting);
    EXPECT_TRUE(events.empty());
}

// One row of the negotiation: what the ACK says, the chunk limit we had before it, and what the
// connection must hold afterwards.
struct AckCase
{
    const char* name;
    // Seen from the server, so they cross over: its receive size bounds our send size. An ACK of
    // 16384 and 32768 gives sendSize 16384 and receiveSize 32768.
    uint32_t receive, send, maxMessage, maxChunks;
    // Our own limit before the HEL is written; 0 means none.
    uint32_t clientMaxChunks;
    OpcUa_StatusCode expected;
    // Seen from the client. In the rows with a refused ACK these are still the values from before
    // the ACK.
    uint32_t sendSize, receiveSize, maxMessageAfter, maxChunksAfter;
};

class TcpConnectionAck : public TcpConnection, public testing::WithParamInterface<AckCase>
{
};

/* The client sends at most what the server receives and receives what the
 * server sends, each within its HEL; a refused ACK still raises Connected,
 * with the reason. */
TEST_P(TcpConnectionAck, IsNegotiated)
{
    const AckCase& c = GetParam();
    // Must come before Connecting, so that the HEL is written with this limit and the ACK is
    // measured against it.
    tcp->MaxChunkCount = c.clientMaxChunks;
    Connecting();
    // The handler returns Good for refused rows as well; the refusal shows up only in the event's
    // status. The 7 is the protocol version, checked at the end of the test.
    EXPECT_EQ(Deliver(Acknowledge(c.receive, c.send, c.maxMessage, c.maxChunks, 7)), OpcUa_Good);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_Connected);
    EXPECT_EQ(events[0].status, c.expected);
    // Holds for the refused rows too: the state alone does not tell whether the ACK was accepted.
    EXPECT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Connected);
    EXPECT_EQ(tcp->SendBufferSize, c.sendSize);
    EXPECT_EQ(tcp->ReceiveBufferSize, c.receiveSize);
    EXPECT_EQ(tcp->MaxMessageSize, c.maxMessageAfter);
    EXPECT_EQ(tcp->MaxChunkCount, c.maxChunksAfter);
    // The version is compared with the one the ACK carried, so 7 matches and 0 does not. This runs
    // for the refused rows as well, so the version is kept even when the sizes are not.
    EXPECT_EQ(OpcUa_TcpConnection_CheckProtocolVersion(connection, 7), OpcUa_Good);
    EXPECT_EQ(OpcUa_TcpConnection_CheckProtocolVersion(connection, 0), OpcUa_BadProtocolVersionUnsupported);
}

// The rows sit on both sides of each bound. 8192 is accepted and 8191 refused for either size;
// 65537 is capped to 65536 as the server's receive size but refused as its send size. For chunks
// the smaller nonzero limit wins: 9 against 0 stays 9, 0 against 5 becomes 5, and 9 against 50
// stays 9. The message limit falls to 1000 but is not raised above 16777216.
INSTANTIATE_TEST_SUITE_P(
    Table, TcpConnectionAck,
    testing::Values(
        AckCase{"Symmetric", 65536, 65536, 0, 0, 0, OpcUa_Good, 65536, 65536, 16777216, 0},
        AckCase{"Asymmetric", 16384, 32768, 0, 0, 0, OpcUa_Good, 16384, 32768, 16777216, 0},
        AckCase{"Smallest", 8192, 8192, 0, 0, 0, OpcUa_Good, 8192, 8192, 16777216, 0},
        AckCase{"ReceiveBelowMinimum", 8191, 65536, 0, 0, 0, OpcUa_BadConnectionRejected, 65536, 65536, 16777216, 0},
        AckCase{"SendBelowMinimum", 65536, 8191, 0, 0, 0, OpcUa_BadConnectionRejected, 65536, 65536, 16777216, 0},
        /* a server that can receive more than we send is no reason to refuse it */
        AckCase{"ReceiveAboveOurSend", 65537, 65536, 0, 0, 0, OpcUa_Good, 65536, 65536, 16777216, 0},
        AckCase{"SendAboveOurReceive", 65536, 65537, 0, 0, 0, OpcUa_BadConnectionRejected, 65536, 65536, 16777216, 0},
        AckCase{"SmallerMessageLimit", 65536, 65536, 1000, 0, 0, OpcUa_Good, 65536, 65536, 1000, 0},
        AckCase{"LargerMessageLimitIgnored", 65536, 65536, 0x7FFFFFFF, 0, 0, OpcUa_Good, 65536, 65536, 16777216, 0},
        AckCase{"ChunkLimitZeroKeepsOurs", 65536, 65536, 0, 0, 9, OpcUa_Good, 65536, 65536, 16777216, 9},
        AckCase{"ChunkLimitFiveReplacesNone", 65536, 65536, 0, 5, 0, OpcUa_Good, 65536, 65536, 16777216, 5},
        AckCase{"ChunkLimitLargerIgnored", 65536, 65536, 0, 50, 9, OpcUa_Good, 65536, 65536, 16777216, 9}),
    [](const testing::TestParamInfo<AckCase>& info) { return std::string(info.param.name); });

TEST_F(TcpConnection, TruncatedAckConnectsWithADecodingError)
{
    Connecting();
    // Only the version and the first size are present, 8 bytes of the 20 that five UInt32 fields
    // need. The chunk header itself is valid, so the failure is in decoding the body and not in
    // framing.
    Bytes body;
    PutUInt32(body, 0);
    PutUInt32(body, 65536);
    // Good from the handler although the body does not decode: as with a refused ACK, the owner
    // learns of it through the status of the Connected event.
    EXPECT_EQ(Deliver(Chunk("ACKF", body)), OpcUa_Good);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_Connected);
    EXPECT_EQ(events[0].status, OpcUa_BadDecodingError);
}

TEST_F(TcpConnection, AckBeforeTheHelloIsOutIsIgnored)
{
    // The socket takes 10 bytes of the HEL and the rest goes to the send queue. The limit is set
    // first because Connecting does the writing.
    socket.limitNextWrite(10);
    Connecting();
    ASSERT_NE(tcp->pSendQueue, nullptr);
    // An ACK cannot answer a HEL that is still partly queued. It is refused with Bad, raises no
    // event and leaves the state alone, so a later ACK can still complete the handshake.
    EXPECT_EQ(Deliver(Acknowledge(65536, 65536, 0, 0)), OpcUa_Bad);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Connecting);

    /* the rest of the HEL goes out on the writable event */
    EXPECT_EQ(OpcUa_TcpConnection_EventCallback(socket.handle(), OPCUA_SOCKET_WRITE_EVENT, connection, 0, OpcUa_False),
              OpcUa_Good);
    // written() keeps the first 10 bytes as well, so equality shows that the rest followed without
    // a gap or a repeat.
    EXPECT_EQ(socket.written(), Hello(65536, 65536, 16777216, 0, "opc.tcp://127.0.0.1:4840"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_SendQueueEmpty);
    // The same ACK is now accepted, which also shows that the refused one left nothing half read
    // behind.
    EXPECT_EQ(Deliver(Acknowledge(65536, 65536, 0, 0)), OpcUa_Good);
    EXPECT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Connected);
}

TEST_F(TcpConnection, SecondAckIsIgnored)
{
    Connected();
    // The sizes differ from the first ACK on purpose: had this one been applied, SendBufferSize
    // would have dropped from 65536 to 8192.
    EXPECT_EQ(Deliver(Acknowledge(8192, 8192, 0, 0)), OpcUa_Bad);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(tcp->SendBufferSize, 65536u);
}

// An Error code as the server sends it and the status the owner must see for it.
struct ErrCase
{
    const char* name;
    uint32_t code;
    OpcUa_StatusCode reported;
};

class TcpConnectionErr : public TcpConnection, public testing::WithParamInterface<ErrCase>
{
};

TEST_P(TcpConnectionErr, RaisesErrorWithABadCode)
{
    Connecting();
    EXPECT_EQ(Deliver(Error(GetParam().code, "why")), OpcUa_Good);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_Error);
    EXPECT_EQ(events[0].status, GetParam().reported);
    EXPECT_FALSE(events[0].withStream);
    EXPECT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Error);
    // A well-formed ERR changes the state and notifies, but leaves the socket open. An ERR that
    // does not decode closes it.
    EXPECT_EQ(socket.closeCount(), 0);
}

// An ERR must not reach the owner as anything but a bad status. Codes of good or uncertain
// severity, 0 and 0x00A90000 or 0x40000000, are replaced by OpcUa_Bad; codes that are already bad
// pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Table, TcpConnectionErr,
                         testing::Values(ErrCase{"Zero", 0, OpcUa_Bad}, ErrCase{"Uncertain", 0x40000000u, OpcUa_Bad},
                                         ErrCase{"GoodWithInfo", 0x00A90000u, OpcUa_Bad},
                                         ErrCase{"Rejected", OpcUa_BadConnectionRejected, OpcUa_BadConnectionRejected},
                                         ErrCase{"UrlInvalid", OpcUa_BadTcpEndpointUrlInvalid,
                                                 OpcUa_BadTcpEndpointUrlInvalid}),
                         [](const testing::TestParamInfo<ErrCase>& info) { return std::string(info.param.name); });

/* An ERR whose fields do not decode still ends the connection: Error is
 * raised with BadDecodingError, whether connecting or connected, so that
 * no call waits for its timeout. */
TEST_F(TcpConnection, MalformedErrRaisesErrorWithADecodingError)
{
    struct Case
    {
        const char* name;
        bool connected;
        // Begins with the reason's length, little endian: 40 42 0F 00 is 1000000, followed by just
        // two characters. The last case has one byte of the four a length needs.
        Bytes afterError; /* what follows the Error field */
    };
    const Case cases[] = {
        {"reason longer than its chunk, connecting", false, {0x40, 0x42, 0x0F, 0x00, 'a', 'b'}},
        {"reason of 0x7FFFFFF0 bytes, connected", true, {0xF0, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'}},
        {"a reason length cut short, connected", true, {0x01}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh connection, since the one before it ended in the Error state.
        // The test framework's own SetUp and TearDown still pair up, because the loop leaves a
        // live connection behind.
        TearDown();
        SetUp();
        // SetUp does not empty the list, so the event of the previous case would otherwise be
        // counted again.
        events.clear();
        if (c.connected)
        {
            Connected();
        }
        else
        {
            Connecting();
        }
        Bytes body;
        // This code decodes correctly, yet it is not what the owner gets: once the reason fails to
        // decode, the event carries BadDecodingError instead.
        PutUInt32(body, OpcUa_BadTcpInternalError);
        body.insert(body.end(), c.afterError.begin(), c.afterError.end());
        EXPECT_EQ(Deliver(Chunk("ERRF", body)), OpcUa_BadDecodingError);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_Error);
        EXPECT_EQ(events[0].status, OpcUa_BadDecodingError);
        EXPECT_FALSE(events[0].withStream);
        EXPECT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Error);
        // Checked through the pointer and not through closeCount, because the scripted socket is
        // shared by all cases of the loop.
        EXPECT_EQ(tcp->Socket, nullptr) << "the socket is closed";
    }
}

TEST_F(TcpConnection, ChunkLimitThreeGivesTwoPartialsThenTooLarge)
{
    // Set before the handshake, because the bound on received chunks is the one offered in the
    // HEL. The ACK in Connected carries 0 and leaves it at 3.
    tcp->MaxChunkCount = 3;
    Connected();
    EXPECT_EQ(Deliver(Message("MSGC", 4)), OpcUa_Good);
    EXPECT_EQ(Deliver(Message("MSGC", 4)), OpcUa_Good);
    // The third chunk reaches the limit but is marked as intermediate, so at least a fourth would
    // have to follow. The message is given up here, not one chunk later.
    EXPECT_EQ(Deliver(Message("MSGC", 4)), OpcUa_BadTcpMessageTooLarge);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_ResponsePartial);
    EXPECT_EQ(events[1].event, OpcUa_ConnectionEvent_ResponsePartial);
    // The failure is raised as a Response, which ends the message for the owner, and it has no
    // stream because the chunk is not passed on.
    EXPECT_EQ(events[2].event, OpcUa_ConnectionEvent_Response);
    EXPECT_EQ(events[2].status, OpcUa_BadTcpMessageTooLarge);
    EXPECT_FALSE(events[2].withStream);
    /* the count starts again with the next message */
    EXPECT_EQ(Deliver(Message("MSGC", 4)), OpcUa_Good);
    // Both chunks are accepted, so exceeding the limit cost one message and not the connection.
    EXPECT_EQ(Deliver(Message("MSGF", 4)), OpcUa_Good);
    EXPECT_EQ(events.back().event, OpcUa_ConnectionEvent_Response);
    EXPECT_EQ(events.back().status, OpcUa_Good);
}

/* The server's ACK bounds the chunks we send; what we receive stays bounded
 * by what our HEL offered (here 9), not by the server's own receive limit. */
TEST_F(TcpConnection, ResponsesAreBoundedByOurHelloNotByTheServersAck)
{
    tcp->MaxChunkCount = 9;
    Connecting();
    // The last argument is the server's chunk limit, 3, below our 9. Only the sending side may
    // shrink to it.
    Deliver(Acknowledge(65536, 65536, 0, 3));
    ASSERT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Connected);
    EXPECT_EQ(tcp->MaxChunkCount, 3u) << "what we send";
    events.clear();
    // Eight intermediate chunks and a final one make exactly 9, the most the HEL allows. If
    // MaxChunkCount, now 3, were used for receiving, the third chunk would already fail.
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(Deliver(Message("MSGC", 4)), OpcUa_Good) << i;
    }
    EXPECT_EQ(Deliver(Message("MSGF", 4)), OpcUa_Good);
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events.back().event, OpcUa_ConnectionEvent_Response);
    EXPECT_EQ(events.back().status, OpcUa_Good);
    /* the ninth intermediate chunk passes what the HEL offered */
    for (int i = 0; i < 8; ++i)
    {
        // Refills the count to eight for a new message; the statuses were checked in the first
        // round.
        Deliver(Message("MSGC", 4));
    }
    EXPECT_EQ(Deliver(Message("MSGC", 4)), OpcUa_BadTcpMessageTooLarge);
}

TEST_F(TcpConnection, ChunksReachTheOwnerWithTheirHeader)
{
    Connected();
    Bytes final = Message("MSGF", 5, 0x61);
    Bytes abort = Message("MSGA", 3, 0x62);
    EXPECT_EQ(Deliver(final), OpcUa_Good);
    EXPECT_EQ(Deliver(abort), OpcUa_Good);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_Response);
    EXPECT_TRUE(events[0].withStream);
    // Equal to all the bytes that were fed, so the owner finds the 8 header bytes in front of the
    // body even though the connection has read them.
    EXPECT_EQ(events[0].chunk, final);
    // An abort chunk has its own event, so the owner can tell it from the end of a response.
    EXPECT_EQ(events[1].event, OpcUa_ConnectionEvent_ResponseAbort);
    EXPECT_EQ(events[1].chunk, abort);
}

TEST_F(TcpConnection, HelloFromTheServerIsDropped)
{
    Connected();
    // A HEL is meant for servers. It is read and discarded with Good, and the connection goes on;
    // a HEL marked as intermediate, by contrast, closes it.
    EXPECT_EQ(Deliver(Hello(65536, 65536, 0, 0)), OpcUa_Good);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(socket.closeCount(), 0);
    EXPECT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Connected);
}

TEST_F(TcpConnection, SplitChunkStaysCurrentUntilComplete)
{
    Connected();
    Bytes chunk = Message("MSGF", 40);
    // The chunk has 48 bytes and arrives as 3, 17 and 28. The first cut falls inside the 8-byte
    // header, when the size is not known yet; the second falls inside the body.
    socket.feed(Bytes(chunk.begin(), chunk.begin() + 3));
    EXPECT_EQ(OpcUa_TcpConnection_ReadEventHandler(connection, socket.handle()), OpcUa_GoodCallAgain);
    socket.feed(Bytes(chunk.begin() + 3, chunk.begin() + 20));
    EXPECT_EQ(OpcUa_TcpConnection_ReadEventHandler(connection, socket.handle()), OpcUa_GoodCallAgain);
    // The partial chunk is kept here between read events. Losing it would make the next bytes be
    // taken for a new header.
    EXPECT_NE(tcp->IncomingStream, nullptr);
    socket.feed(Bytes(chunk.begin() + 20, chunk.end()));
    EXPECT_EQ(OpcUa_TcpConnection_ReadEventHandler(connection, socket.handle()), OpcUa_Good);
    // Cleared once the chunk is complete, so that the next read starts with a header again.
    EXPECT_EQ(tcp->IncomingStream, nullptr);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].chunk, chunk);
}

// Something arriving on the socket after which the stream of chunks cannot be continued.
struct BadChunkCase
{
    const char* name;
    Bytes bytes;
    // When true, bytes is not used: the socket reports the status in place of data.
    bool statusInstead; /* the socket answers BadDisconnect */
};

class TcpConnectionBadChunk : public TcpConnection, public testing::WithParamInterface<BadChunkCase>
{
};

// The cases share one outcome: a single close, a single Disconnected event with BadDisconnect, and
// no socket left. The owner cannot tell a broken chunk from a peer that hung up.
TEST_P(TcpConnectionBadChunk, ClosesAndRaisesDisconnected)
{
    Connected();
    if (GetParam().statusInstead)
    {
        socket.feedStatus(OpcUa_BadDisconnect);
        OpcUa_TcpConnection_ReadEventHandler(connection, socket.handle());
    }
    else
    {
        Deliver(GetParam().bytes);
    }
    EXPECT_EQ(socket.closeCount(), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_Disconnected);
    EXPECT_EQ(events[0].status, OpcUa_BadDisconnect);
    EXPECT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Disconnected);
    EXPECT_EQ(tcp->Socket, nullptr);
    /* later events are not taken */
    EXPECT_EQ(OpcUa_TcpConnection_EventCallback(socket.handle(), OPCUA_SOCKET_READ_EVENT, connection, 0, OpcUa_False),
              OpcUa_Good);
    // Still one event: a read event that arrives after the close is answered with Good and not
    // passed on.
    EXPECT_EQ(events.size(), 1u);
}

// Garbage has a valid size of 8 but an unknown type. Oversize and Undersize only claim their sizes
// in the header: 65537 is one above the receive size, and 7 is less than the header itself.
INSTANTIATE_TEST_SUITE_P(
    Table, TcpConnectionBadChunk,
    testing::Values(BadChunkCase{"Garbage", Bytes{'X', 'Y', 'Z', 'F', 8, 0, 0, 0}, false},
                    BadChunkCase{"Oversize", Chunk("MSGF", Bytes{}, 65537), false},
                    BadChunkCase{"Undersize", Chunk("MSGF", Bytes{}, 7), false},
                    BadChunkCase{"HelloIntermediate", Chunk("HELC", Bytes(4, 0)), false},
                    BadChunkCase{"PeerClosed", Bytes{}, true}),
    [](const testing::TestParamInfo<BadChunkCase>& info) { return std::string(info.param.name); });

/* The receive limit is the negotiated one: a chunk above what the ACK
 * allowed is refused even though the configured default would hold it. */
TEST_F(TcpConnection, ChunkAboveTheNegotiatedReceiveSizeIsRefused)
{
    Connecting();
    Deliver(Acknowledge(65536, 16384, 0, 0));
    events.clear();
    // With the 8-byte header this makes a chunk of exactly 16384, the largest one allowed.
    Deliver(Message("MSGF", 16384 - 8));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_Response);
    // One byte more, 16385, closes the connection although it is far below the 65536 the HEL
    // offered.
    Deliver(Message("MSGF", 16384 - 7));
    EXPECT_EQ(events.back().event, OpcUa_ConnectionEvent_Disconnected);
}

TEST_F(TcpConnection, RequestsUseTheNegotiatedSendSize)
{
    Connecting();
    Deliver(Acknowledge(16384, 65536, 0, 4));
    OpcUa_OutputStream* stream = nullptr;
    ASSERT_EQ(OpcUa_TcpConnection_BeginSendRequest(connection, &stream), OpcUa_Good);
    OpcUa_UInt32 length = 0;
    EXPECT_EQ(OpcUa_Stream_GetChunkLength(stream, &length), OpcUa_Good);
    EXPECT_EQ(length, 16384u);
    // The ACK's limit of 4 chunks is handed to the stream as its number of flushes, as each flush
    // sends one chunk.
    EXPECT_EQ(static_cast<OpcUa_TcpOutputStream*>(stream->Handle)->MaxNoOfFlushes, 4u);
    // Aborting also sets the caller's stream pointer to null, so nothing is left to release.
    EXPECT_EQ(OpcUa_TcpConnection_AbortSendRequest(connection, OpcUa_Bad, nullptr, &stream), OpcUa_Good);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(TcpConnection, SendingNeedsAConnection)
{
    // No handshake is made in this test. The connection is as Create left it, so each call must
    // fail by itself and leave the stream pointer null.
    OpcUa_OutputStream* stream = nullptr;
    EXPECT_EQ(OpcUa_TcpConnection_BeginSendRequest(connection, &stream), OpcUa_BadConnectionClosed);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(OpcUa_TcpConnection_Disconnect(connection, OpcUa_False), OpcUa_BadInvalidState);
    OpcUa_String url;
    OpcUa_String_Initialize(&url);
    EXPECT_EQ(OpcUa_TcpConnection_Connect(connection, &url, nullptr, 0, OnNotify, this), OpcUa_BadInvalidArgument);
    // 25 characters of address and 4096 more, 4121 in all. An empty URL and one that is too long
    // are refused with different codes.
    std::string longUrl = "opc.tcp://127.0.0.1:4840/" + std::string(4096, 'x');
    OpcUa_String_AttachCopy(&url, longUrl.c_str());
    EXPECT_EQ(OpcUa_TcpConnection_Connect(connection, &url, nullptr, 0, OnNotify, this),
              OpcUa_BadTcpEndpointUrlInvalid);
    OpcUa_String_Clear(&url);
}

/* A last chunk written while older bytes wait in the send queue would
 * overtake them; it waits behind them instead. */
TEST_F(TcpConnection, LastChunkQueuesBehindUnsentBytes)
{
    Connected();
    OpcUa_OutputStream* first = nullptr;
    ASSERT_EQ(OpcUa_TcpConnection_BeginSendRequest(connection, &first), OpcUa_Good);
    Bytes a = Message("MSGF", 30, 0x0A);
    Bytes b = Message("MSGF", 20, 0x0B);
    // Used for both requests without being cleared in between, which relies on AttachBuffer
    // handing the memory over to the stream.
    OpcUa_Buffer buffer;
    ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 64, 64, OpcUa_True), OpcUa_Good);
    ASSERT_EQ(OpcUa_Buffer_Write(&buffer, a.data(), static_cast<OpcUa_UInt32>(a.size())), OpcUa_Good);
    ASSERT_EQ(OpcUa_Stream_AttachBuffer(first, &buffer), OpcUa_Good);
    // The first chunk has 38 bytes, so 31 of them stay queued. EndSendRequest still returns Good:
    // the queue now answers for them.
    socket.limitNextWrite(7);
    EXPECT_EQ(OpcUa_TcpConnection_EndSendRequest(connection, &first, 0, nullptr, nullptr), OpcUa_Good);
    EXPECT_EQ(first, nullptr);
    ASSERT_NE(tcp->pSendQueue, nullptr);

    OpcUa_OutputStream* second = nullptr;
    ASSERT_EQ(OpcUa_TcpConnection_BeginSendRequest(connection, &second), OpcUa_Good);
    ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 64, 64, OpcUa_True), OpcUa_Good);
    ASSERT_EQ(OpcUa_Buffer_Write(&buffer, b.data(), static_cast<OpcUa_UInt32>(b.size())), OpcUa_Good);
    ASSERT_EQ(OpcUa_Stream_AttachBuffer(second, &buffer), OpcUa_Good);
    EXPECT_EQ(OpcUa_TcpConnection_EndSendRequest(connection, &second, 0, nullptr, nullptr), OpcUa_Good);
    // None of the second chunk has been tried, although the write limit is used up and the socket
    // would have taken it. One byte of it here would land in the middle of the first chunk.
    EXPECT_EQ(socket.written().size(), 7u);

    // Ten more bytes still leave 21 of the first chunk and all 28 of the second, so the queue is
    // not empty and no event may be raised.
    socket.limitNextWrite(10);
    EXPECT_EQ(OpcUa_TcpConnection_WriteEventHandler(connection, socket.handle()), OpcUa_Good);
    EXPECT_TRUE(events.empty());
    // The remaining 49 bytes go out in one event, across both queue entries, and SendQueueEmpty is
    // raised once.
    EXPECT_EQ(OpcUa_TcpConnection_WriteEventHandler(connection, socket.handle()), OpcUa_Good);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(socket.written(), both);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_SendQueueEmpty);
}

/* Bytes handed to an idle queue have no writable event to wait for: they
 * are written at once; handed behind queued bytes they wait their turn. The
 * status tells the owner whether its bytes are all out (Good) or wait
 * (GoodCompletesAsynchronously); the owner's notify is never called from
 * within AddToSendQueue (the owner holds its channel's write mutex there):
 * SendQueueEmpty comes from the writable event only. */
TEST_F(TcpConnection, BytesAddedToAnIdleQueueAreWrittenAtOnce)
{
    Connected();
    // Builds a heap entry, since the queue takes it over and outlives the call. Position is set
    // back to 0 because unsent bytes run from Position to EndOfData.
    auto queued = [](const Bytes& bytes) {
        OpcUa_BufferList* entry = static_cast<OpcUa_BufferList*>(OpcUa_Memory_Alloc(sizeof(OpcUa_BufferList)));
        entry->pNext = nullptr;
        OpcUa_Buffer_Initialize(&entry->Buffer, nullptr, 0, 64, 64, OpcUa_True);
        OpcUa_Buffer_Write(&entry->Buffer, const_cast<uint8_t*>(bytes.data()), static_cast<OpcUa_UInt32>(bytes.size()));
        entry->Buffer.Position = 0;
        return entry;
    };
    const Bytes a = Message("MSGC", 30, 0x0A);
    const Bytes b = Message("MSGF", 20, 0x0B);
    // 5 of 38 bytes are taken and 33 wait. The entry b is then added without any limit on the
    // socket, so only the order of the queue holds it back.
    socket.limitNextWrite(5);
    ASSERT_EQ(OpcUa_TcpConnection_AddToSendQueue(connection, queued(a), 0), OpcUa_GoodCompletesAsynchronously);
    EXPECT_EQ(socket.written(), Bytes(a.begin(), a.begin() + 5));
    ASSERT_EQ(OpcUa_TcpConnection_AddToSendQueue(connection, queued(b), 0), OpcUa_GoodCompletesAsynchronously);
    EXPECT_EQ(socket.written().size(), 5u) << "behind queued bytes nothing is written out of turn";
    EXPECT_TRUE(events.empty());
    // One writable event empties both entries, 33 and 28 bytes, because the socket takes all it is
    // offered.
    EXPECT_EQ(OpcUa_TcpConnection_WriteEventHandler(connection, socket.handle()), OpcUa_Good);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(socket.written(), both);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_SendQueueEmpty);

    /* taken whole by an idle socket: Good, and no event at all */
    events.clear();
    // The queue is empty again, so these 20 bytes are written inside the call and pSendQueue stays
    // null.
    const Bytes c = Message("MSGF", 12, 0x0C);
    ASSERT_EQ(OpcUa_TcpConnection_AddToSendQueue(connection, queued(c), 0), OpcUa_Good);
    both.insert(both.end(), c.begin(), c.end());
    EXPECT_EQ(socket.written(), both);
    EXPECT_EQ(tcp->pSendQueue, nullptr);
    EXPECT_TRUE(events.empty());
}

/* The unsent bytes of a send queue, walked: what the connection must count. */
OpcUa_UInt32 Unsent(const OpcUa_BufferList* entry)
{
    // Worked out from the entries themselves, so it can be set against the count the connection
    // keeps. An empty queue gives 0.
    OpcUa_UInt32 bytes = 0;
    for (; entry != nullptr; entry = entry->pNext)
    {
        // A partly sent entry counts only its rest: 38 bytes with 7 taken give 31.
        bytes += entry->Buffer.EndOfData - entry->Buffer.Position;
    }
    return bytes;
}

/* A queue entry that owns a copy of the bytes, none of them sent. */
OpcUa_BufferList* QueueEntry(const Bytes& bytes)
{
    OpcUa_BufferList* entry = static_cast<OpcUa_BufferList*>(OpcUa_Memory_Alloc(sizeof(OpcUa_BufferList)));
    entry->pNext = nullptr;
    OpcUa_Buffer_Initialize(&entry->Buffer, nullptr, 0, 64, 64, OpcUa_True);
    OpcUa_Buffer_Write(&entry->Buffer, const_cast<uint8_t*>(bytes.data()), static_cast<OpcUa_UInt32>(bytes.size()));
    // Without this the entry would not count as wholly unsent, and the bytes before Position would
    // be skipped.
    entry->Buffer.Position = 0;
    return entry;
}

/* A write of an idle queue that the socket refuses breaks the connection;
 * AddToSendQueue asks the socket to close and tells the owner nothing
 * itself: Disconnected comes with the socket's close event, once. */
TEST_F(TcpConnection, AFailedWriteInAddToSendQueueDisconnectsOnTheCloseEvent)
{
    Connected();
    // Makes the next write fail, where a positive limit would make it a partial one.
    socket.limitNextWrite(-1);
    // The failed write is reported as still pending, not as an error. The entry belongs to the
    // connection by now, so the caller must not free it or send it again.
    EXPECT_EQ(OpcUa_TcpConnection_AddToSendQueue(connection, QueueEntry(Message("MSGF", 20, 0x0B)), 0),
              OpcUa_GoodCompletesAsynchronously);
    EXPECT_TRUE(events.empty()) << "no notify from within the owner's call";
    EXPECT_EQ(socket.closeCount(), 1);
    // The scripted socket does not raise the close event by itself; the test delivers it.
    EXPECT_EQ(OpcUa_TcpConnection_EventCallback(socket.handle(), OPCUA_SOCKET_CLOSE_EVENT, connection, 0, OpcUa_False),
              OpcUa_Good);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_Disconnected);
    EXPECT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Disconnected);
    EXPECT_EQ(tcp->pSendQueue, nullptr);
    // The queued entry was freed with the disconnect, and the count has to follow it down to zero.
    EXPECT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 0u);
    /* a close the connection made itself raises nothing more */
    EXPECT_EQ(OpcUa_TcpConnection_EventCallback(socket.handle(), OPCUA_SOCKET_CLOSE_EVENT, connection, 0, OpcUa_False),
              OpcUa_Good);
    EXPECT_EQ(events.size(), 1u);
}

/* SendPartly's socket takes what it is offered. */
constexpr int kWhole = -2;

/* A request whose last chunk the socket takes only `taken` bytes of, when
 * it is written at all (not behind queued bytes). */
void SendPartly(OpcUa_Connection* connection, FakeSocket& socket, const Bytes& chunk, int taken)
{
    // The assertions end only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_TcpConnection_BeginSendRequest(connection, &out), OpcUa_Good);
    OpcUa_Buffer buffer;
    ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 64, 64, OpcUa_True), OpcUa_Good);
    ASSERT_EQ(OpcUa_Buffer_Write(&buffer, const_cast<uint8_t*>(chunk.data()), static_cast<OpcUa_UInt32>(chunk.size())),
              OpcUa_Good);
    ASSERT_EQ(OpcUa_Stream_AttachBuffer(out, &buffer), OpcUa_Good);
    // A limit is set only when one is asked for. If the chunk goes behind the queue no write takes
    // place, and a limit left over would cut a later write short.
    if (taken != kWhole)
    {
        socket.limitNextWrite(taken);
    }
    ASSERT_EQ(OpcUa_TcpConnection_EndSendRequest(connection, &out, 0, nullptr, nullptr), OpcUa_Good);
}

/* The count of unsent bytes the secure connection bounds requests by
 * follows the send queue through each change: a last chunk the socket took
 * in part, bytes added behind it, a write event the socket takes part of,
 * and the one that empties the queue, after which nothing is counted (and
 * a write event with nothing queued counts nothing). The count is read
 * without the connection's mutex. */
TEST_F(TcpConnection, QueuedBytesFollowTheSendQueue)
{
    Connected();
    EXPECT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 0u);
    // 38 bytes with 7 taken: 31 are left.
    ASSERT_NO_FATAL_FAILURE(SendPartly(connection, socket, Message("MSGF", 30, 0x0A), 7));
    EXPECT_EQ(Unsent(tcp->pSendQueue), 31u);
    EXPECT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 31u);

    ASSERT_EQ(OpcUa_TcpConnection_AddToSendQueue(connection, QueueEntry(Message("MSGF", 20, 0x0B)), 0),
              OpcUa_GoodCompletesAsynchronously);
    // The added entry has 28 bytes: 31 + 28 = 59.
    EXPECT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 59u);
    ASSERT_NO_FATAL_FAILURE(SendPartly(connection, socket, Message("MSGF", 12, 0x0C), kWhole));
    EXPECT_EQ(socket.written().size(), 7u) << "the chunk waits behind the queue";
    // This chunk has 20 bytes and is queued whole: 59 + 20 = 79.
    EXPECT_EQ(Unsent(tcp->pSendQueue), 79u);
    EXPECT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 79u);

    socket.limitNextWrite(10);
    EXPECT_EQ(OpcUa_TcpConnection_WriteEventHandler(connection, socket.handle()), OpcUa_Good);
    EXPECT_EQ(Unsent(tcp->pSendQueue), 69u);
    EXPECT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 69u);
    // Two limits for two writes within one event. The first takes exactly the 21 bytes left of the
    // first entry, so the handler moves on to the second and gets 5 of its 28 out: 69 - 26 = 43.
    socket.limitNextWrite(21);
    socket.limitNextWrite(5);
    EXPECT_EQ(OpcUa_TcpConnection_WriteEventHandler(connection, socket.handle()), OpcUa_Good);
    EXPECT_EQ(Unsent(tcp->pSendQueue), 43u) << "the first entry out, 5 bytes of the second";
    EXPECT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 43u);

    EXPECT_EQ(OpcUa_TcpConnection_WriteEventHandler(connection, socket.handle()), OpcUa_Good);
    EXPECT_EQ(tcp->pSendQueue, nullptr);
    EXPECT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 0u);
    // The full sizes of the three chunks, 86 bytes, so nothing was lost or sent twice along the
    // way.
    EXPECT_EQ(socket.written().size(), 38u + 28u + 20u);
    EXPECT_EQ(OpcUa_TcpConnection_WriteEventHandler(connection, socket.handle()), OpcUa_Good);
    EXPECT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 0u);

    /* behind an empty queue a whole chunk goes at once: nothing counted */
    ASSERT_NO_FATAL_FAILURE(SendPartly(connection, socket, Message("MSGF", 12, 0x0D), kWhole));
    EXPECT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 0u);
}

/* Bytes queued when the socket closes can never be sent: whichever way it
 * closes, they are freed with the close and count no more, so requests
 * that timed out or were given up behind them hold nothing either. */
struct CloseCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table capture nothing and get the connection
    // and socket as arguments.
    void (*close)(OpcUa_Connection* connection, FakeSocket& socket);
};

class TcpConnectionClose : public TcpConnection, public testing::WithParamInterface<CloseCase>
{
};

TEST_P(TcpConnectionClose, FreesWhatIsQueued)
{
    Connected();
    ASSERT_NO_FATAL_FAILURE(SendPartly(connection, socket, Message("MSGF", 30, 0x0A), 7));
    ASSERT_EQ(OpcUa_TcpConnection_AddToSendQueue(connection, QueueEntry(Message("MSGF", 20, 0x0B)), 0),
              OpcUa_GoodCompletesAsynchronously);
    // 31 bytes left of the first chunk and 28 of the second: the queue holds both a partly sent
    // and an untouched entry when the close comes.
    ASSERT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 59u);
    GetParam().close(connection, socket);
    EXPECT_EQ(tcp->Socket, nullptr);
    EXPECT_EQ(tcp->pSendQueue, nullptr);
    EXPECT_EQ(OpcUa_TcpConnection_QueuedBytes(connection), 0u);
    // A late writable event finds neither socket nor queue. It is answered with Good and must not
    // touch the freed entries.
    EXPECT_EQ(OpcUa_TcpConnection_WriteEventHandler(connection, socket.handle()), OpcUa_Good);
    EXPECT_EQ(socket.written().size(), 7u) << "nothing more is written";
}

// Covers a close we ask for, one the peer makes, one after a socket exception, and one forced by
// an ERR that does not decode.
INSTANTIATE_TEST_SUITE_P(
    Table, TcpConnectionClose,
    testing::Values(
        CloseCase{"Disconnect",
                  [](OpcUa_Connection* c, FakeSocket&) { OpcUa_TcpConnection_Disconnect(c, OpcUa_False); }},
        CloseCase{"PeerClosed",
                  [](OpcUa_Connection* c, FakeSocket& s) {
                      s.feedStatus(OpcUa_BadDisconnect);
                      OpcUa_TcpConnection_ReadEventHandler(c, s.handle());
                  }},
        CloseCase{"Exception",
                  [](OpcUa_Connection* c, FakeSocket& s) {
                      OpcUa_TcpConnection_EventCallback(s.handle(), OPCUA_SOCKET_EXCEPT_EVENT, c, 0, OpcUa_False);
                  }},
        CloseCase{"MalformedErr",
                  [](OpcUa_Connection* c, FakeSocket& s) {
                      Bytes body;
                      PutUInt32(body, OpcUa_BadTcpInternalError);
                      // A reason length with no reason behind it, so decoding fails and the
                      // connection closes the socket itself.
                      PutUInt32(body, 0x7FFFFFF0u);
                      s.feed(Chunk("ERRF", body));
                      OpcUa_TcpConnection_ReadEventHandler(c, s.handle());
                  }}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(TcpConnection, FailedQueueWriteDisconnects)
{
    // Leaves part of the HEL queued, so that the writable event has something to write. The
    // failure is set only after Connecting, or it would hit the HEL's first write.
    socket.limitNextWrite(3);
    Connecting();
    socket.limitNextWrite(-1);
    // Here the owner is notified from within the call, since a writable event does not come from
    // the owner; AddToSendQueue leaves that to the close event.
    EXPECT_EQ(OpcUa_TcpConnection_WriteEventHandler(connection, socket.handle()), OpcUa_Good);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_Disconnected);
    // Good rather than BadDisconnect, unlike the close after a bad chunk: the event itself carries
    // the news, not its status.
    EXPECT_EQ(events[0].status, OpcUa_Good);
    EXPECT_EQ(socket.closeCount(), 1);
}

TEST_F(TcpConnection, ExceptionRaisesErrorAndCloses)
{
    Connected();
    EXPECT_EQ(OpcUa_TcpConnection_EventCallback(socket.handle(), OPCUA_SOCKET_EXCEPT_EVENT, connection, 0,
                                                OpcUa_False),
              OpcUa_Good);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_Error);
    EXPECT_EQ(events[0].status, OpcUa_BadCommunicationError);
    // Error is the event, but Disconnected is the state, because the socket is closed too. An ERR
    // from the server that decodes leaves the state at Error.
    EXPECT_EQ(tcp->ConnectionState, (OpcUa_UInt32)OpcUa_TcpConnectionState_Disconnected);
    EXPECT_EQ(socket.closeCount(), 1);
}

TEST_F(TcpConnection, DisconnectNotifiesWhenAsked)
{
    Connected();
    EXPECT_EQ(OpcUa_TcpConnection_Disconnect(connection, OpcUa_True), OpcUa_Good);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OpcUa_ConnectionEvent_Disconnected);
    EXPECT_EQ(events[0].status, OpcUa_Good);
    EXPECT_EQ(socket.closeCount(), 1);
    // The first call gave up the socket, so a second has nothing to close; it is refused and
    // closes nothing again.
    EXPECT_EQ(OpcUa_TcpConnection_Disconnect(connection, OpcUa_True), OpcUa_BadInvalidState);
}

TEST_F(TcpConnection, ForeignRecordsAreRefused)
{
    // Shallow copies that share their pointers with the real records, so they must not be deleted
    // or cleared. Only the marker differs, which makes it the one reason for the refusals.
    OpcUa_Connection foreign = *connection;
    OpcUa_TcpConnection other = *tcp;
    other.SanityCheck = 1;
    foreign.Handle = &other;
    OpcUa_UInt32 size = 0;
    EXPECT_EQ(OpcUa_TcpConnection_GetReceiveBufferSize(&foreign, &size), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_TcpConnection_Disconnect(&foreign, OpcUa_False), OpcUa_BadInvalidArgument);
    // The marker is checked in the handlers as well as in the calls an owner makes, before the
    // socket is read.
    EXPECT_EQ(OpcUa_TcpConnection_ReadEventHandler(&foreign, socket.handle()), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_TcpConnection_Create(nullptr), OpcUa_BadInvalidArgument);
}

}  // namespace

}  // namespace tcpconnection_test
