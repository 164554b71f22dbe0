/* The UA TCP message stream over a scripted socket: header recognition,
 * sizes, splits and the one-chunk boundary on input; chunking, limits,
 * partial and failed writes on output. */
#include <gtest/gtest.h>

#include <cstring>

#include "opcua_binaryencoder.h"
#include "opcua_memory.h"
#include "opcua_spareblocks.h"
#include "opcua_tcpstream.h"
#include "stack/core/stack_test_support.h"
#include "stack/transport/fake_socket.h"
#include "utils/log_capture.h"

namespace tcpstream_test {

using namespace transporttest;

namespace {

// Joins the scripted socket to the streams under test: a test queues incoming bytes on the socket
// and drives the input by hand, or writes to an output and looks at what the socket collected.
// Streams made through the helpers are recorded, so a test that stops at a failed assertion still
// has them released in TearDown.
class TcpStream : public StackTest::Fixture
{
protected:
    // Uses EXPECT, because a gtest ASSERT cannot return from a function with a result. After a
    // failed creation a null pointer is recorded, which TearDown has to bear. The buffer size is
    // the upper limit for a chunk, not the memory taken for it.
    OpcUa_InputStream* Input(OpcUa_UInt32 bufferSize = 65536)
    {
        OpcUa_InputStream* stream = nullptr;
        EXPECT_EQ(OpcUa_TcpStream_CreateInput(socket.handle(), bufferSize, &stream), OpcUa_Good);
        inputs.push_back(stream);
        return stream;
    }
    // The cast is unchecked, so pass in only input streams made by the TCP module; it opens the
    // record's state, which the stream's own calls do not show.
    OpcUa_TcpInputStream* Tcp(OpcUa_InputStream* stream) { return static_cast<OpcUa_TcpInputStream*>(stream->Handle); }

    // Passes neither chunk memory nor a failure callback. Tests that need one of these call
    // OpcUa_TcpStream_CreateOutput themselves and push the result into outputs.
    OpcUa_OutputStream* Output(OpcUa_UInt32 type, OpcUa_UInt32 bufferSize = 8192, OpcUa_UInt32 maxChunks = 0)
    {
        OpcUa_OutputStream* stream = nullptr;
        EXPECT_EQ(OpcUa_TcpStream_CreateOutput(socket.handle(), type, nullptr, bufferSize, nullptr, maxChunks, &stream),
                  OpcUa_Good);
        outputs.push_back(stream);
        return stream;
    }

    // Runs while the socket member still exists, so the handle the streams were given stays valid
    // during their release.
    void TearDown() override
    {
        for (OpcUa_InputStream* stream : inputs)
        {
            // An open input has to be closed first, since Delete leaves it in place and it would
            // leak. Detaching the buffer already closes an input, and a second Close would answer
            // OpcUa_BadInvalidState, hence the look at Closed.
            if (stream != nullptr && !Tcp(stream)->Closed)
            {
                OpcUa_Stream_Close(stream);
            }
            // The loop variable is a copy: Delete sets that to null, while the vector keeps the
            // old pointer. Nothing may read the vectors after this.
            OpcUa_Stream_Delete(&stream);
        }
        for (OpcUa_OutputStream* stream : outputs)
        {
            // Outputs are deleted without a Close, because Close would flush buffered data to the
            // socket once more.
            OpcUa_Stream_Delete(&stream);
        }
    }

    FakeSocket socket;
    // A stream recorded here must not be deleted or kept by the test as well, or it would be
    // released twice. Tests that end a stream's life themselves therefore create it directly.
    std::vector<OpcUa_InputStream*> inputs;
    std::vector<OpcUa_OutputStream*> outputs;
};

/* An ERR's Reason names its status, and a code without a name by its number. */
TEST(TcpStreamErrorReason, NamesTheStatusAndItsCode)
{
    EXPECT_EQ(OpcUa_TcpStream_ErrorReason(OpcUa_BadTimeout), "BadTimeout (0x800A0000)");
    EXPECT_EQ(OpcUa_TcpStream_ErrorReason(OpcUa_BadTcpNotEnoughResources),
              "BadTcpNotEnoughResources (0x80810000)");
    // A code without a name takes another wording, not an empty name in front of the brackets.
    EXPECT_EQ(OpcUa_TcpStream_ErrorReason(0x80FE0000u), "Bad status 0x80FE0000");
}

// The four letters are judged as soon as they are there, the size only with the eighth byte. So
// the type changes at byte 4, while MessageLength stays 0 up to byte 7.
TEST_F(TcpStream, HeaderOneBytePerReadCallsAgainUntilTheEighth)
{
    Bytes chunk = Message("MSGF", 4);
    socket.feedBytewise(Bytes(chunk.begin(), chunk.begin() + 8));
    // The body is queued as a read of its own, so the call that gets the eighth header byte must
    // read on by itself to complete the message.
    socket.feed(Bytes(chunk.begin() + 8, chunk.end()));
    OpcUa_InputStream* stream = Input();
    for (int i = 1; i <= 7; ++i)
    {
        EXPECT_EQ(OpcUa_TcpStream_DataReady(stream), OpcUa_GoodCallAgain) << "byte " << i;
        EXPECT_EQ(Tcp(stream)->MessageType,
                  i < 4 ? (OpcUa_UInt32)OpcUa_TcpStream_MessageType_Invalid
                        : (OpcUa_UInt32)OpcUa_TcpStream_MessageType_SecureChannel)
            << "byte " << i;
        EXPECT_EQ(Tcp(stream)->MessageLength, 0u);
    }
    EXPECT_EQ(OpcUa_TcpStream_DataReady(stream), OpcUa_Good);
    // 8 header bytes and 4 of body: the size in the header counts the header too.
    EXPECT_EQ(Tcp(stream)->MessageLength, 12u);
    EXPECT_EQ(Tcp(stream)->State, (OpcUa_UInt32)OpcUa_TcpStream_State_MessageComplete);
    OpcUa_UInt32 position = 0;
    EXPECT_EQ(OpcUa_Stream_GetPosition(stream, &position), OpcUa_Good);
    // Reading starts behind the header, so a decoder on this stream sees the body at once.
    EXPECT_EQ(position, 8u);
}

// One row of the header table. The type and the two flags are compared only when the expected
// status is Good; refused rows carry fillers there.
struct HeaderCase
{
    const char* name;
    const char* letters;
    uint32_t size; /* 0: the chunk's own */
    OpcUa_StatusCode expected;
    OpcUa_UInt32 type;
    // An abort counts as final as well: the CLOA row expects both flags set.
    bool final;
    bool abort;
};

// Derives from the fixture so that the table rows use the same socket, helpers and cleanup.
class TcpStreamHeaders : public TcpStream, public testing::WithParamInterface<HeaderCase>
{
};

TEST_P(TcpStreamHeaders, AreRecognisedOrRefused)
{
    const HeaderCase& c = GetParam();
    const uint32_t bufferSize = 8192;
    // The body has 16 bytes whatever size is claimed, so a complete chunk is 24 bytes. With a size
    // of 7 or 8193 the header contradicts what follows, and the refusal has to come from the
    // header alone.
    socket.feed(Chunk(c.letters, Bytes(16, 0x11), c.size));
    OpcUa_InputStream* stream = Input(bufferSize);
    OpcUa_StatusCode status = OpcUa_TcpStream_DataReady(stream);
    EXPECT_EQ(status, c.expected);
    if (status == OpcUa_Good)
    {
        EXPECT_EQ(Tcp(stream)->MessageType, c.type);
        EXPECT_EQ(Tcp(stream)->IsFinal, c.final ? OpcUa_True : OpcUa_False);
        EXPECT_EQ(Tcp(stream)->IsAbort, c.abort ? OpcUa_True : OpcUa_False);
    }
    /* a refused header never reads beyond it */
    EXPECT_LE(Tcp(stream)->Buffer.EndOfData, status == OpcUa_Good ? 24u : 8u);
}

// The rows sit on the edges of each check. A leading E is enough for an error message, while HEXF
// and MSXF fail on their later letters, with another status than an unknown first letter. Sizes
// are tried at 7 and 8 for the lower limit and at 8193 for a buffer of 8192. Row names become part
// of the test name, so they must be unique and hold letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, TcpStreamHeaders,
    testing::Values(HeaderCase{"Hello", "HELF", 0, OpcUa_Good, OpcUa_TcpStream_MessageType_Hello, true, false},
                    HeaderCase{"Ack", "ACKF", 0, OpcUa_Good, OpcUa_TcpStream_MessageType_Acknowledge, true, false},
                    HeaderCase{"Err", "ERRF", 0, OpcUa_Good, OpcUa_TcpStream_MessageType_Error, true, false},
                    HeaderCase{"AnyELetters", "EXYZ", 0, OpcUa_Good, OpcUa_TcpStream_MessageType_Error, true, false},
                    HeaderCase{"MsgFinal", "MSGF", 0, OpcUa_Good, OpcUa_TcpStream_MessageType_SecureChannel, true,
                               false},
                    HeaderCase{"OpnIntermediate", "OPNC", 0, OpcUa_Good, OpcUa_TcpStream_MessageType_SecureChannel,
                               false, false},
                    HeaderCase{"CloAbort", "CLOA", 0, OpcUa_Good, OpcUa_TcpStream_MessageType_SecureChannel, true,
                               true},
                    HeaderCase{"HelloIntermediate", "HELC", 0, OpcUa_BadEncodingError, 0, false, false},
                    HeaderCase{"AckIntermediate", "ACKC", 0, OpcUa_BadEncodingError, 0, false, false},
                    HeaderCase{"HelMisspelt", "HEXF", 0, OpcUa_BadEncodingError, 0, false, false},
                    HeaderCase{"MsgMisspelt", "MSXF", 0, OpcUa_BadEncodingError, 0, false, false},
                    HeaderCase{"MsgChunkTypeX", "MSGX", 0, OpcUa_BadDecodingError, 0, false, false},
                    HeaderCase{"UnknownLetter", "XYZF", 0, OpcUa_BadDecodingError, 0, false, false},
                    HeaderCase{"SizeSeven", "MSGF", 7, OpcUa_BadInvalidArgument, 0, false, false},
                    HeaderCase{"SizeHuge", "MSGF", 0xFFFFFFFFu, OpcUa_BadTcpMessageTooLarge, 0, false, false},
                    HeaderCase{"SizeBufferPlusOne", "MSGF", 8193, OpcUa_BadTcpMessageTooLarge, 0, false, false},
                    HeaderCase{"SizeHeaderOnly", "MSGF", 8, OpcUa_Good, OpcUa_TcpStream_MessageType_SecureChannel,
                               true, false}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Two streams read in turn from one socket. The first chunk has no body, so after its refusal
// nothing is left over that the second stream could take for a header.
TEST_F(TcpStream, RefusalsAreLoggedWithTheFailedCheck)
{
    LogCapture capture;
    socket.feed(Chunk("MSGF", Bytes{}, 7));
    EXPECT_EQ(OpcUa_TcpStream_DataReady(Input(8192)), OpcUa_BadInvalidArgument);
    socket.feed(Chunk("QSGF", Bytes(4, 0)));
    EXPECT_EQ(OpcUa_TcpStream_DataReady(Input(8192)), OpcUa_BadDecodingError);
    std::vector<CapturedRecord> records = capture.records();
    // Asserted, as the lines below index both records. Exactly two also means that a refusal is
    // logged once, not again by a caller further up.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].message.find("message size 7 below the header's 8 bytes"), std::string::npos)
        << records[0].message;
    // 0x51 is the letter Q, logged as a number so that an unprintable byte stays readable too.
    EXPECT_NE(records[1].message.find("unknown message type letter 0x00000051"), std::string::npos)
        << records[1].message;
    EXPECT_EQ(records[0].level, NaltoUtil::TraceLevel::Error);
}

// The limit is inclusive: 8184 body bytes and 8 of header fill the 8192 exactly. The row
// SizeBufferPlusOne in the header table holds the other side of this edge.
TEST_F(TcpStream, SizeOfTheWholeBufferIsAccepted)
{
    socket.feed(Message("MSGF", 8192 - 8));
    OpcUa_InputStream* stream = Input(8192);
    EXPECT_EQ(OpcUa_TcpStream_DataReady(stream), OpcUa_Good);
    EXPECT_EQ(Tcp(stream)->MessageLength, 8192u);
}

TEST_F(TcpStream, SmallChunkHoldsItsOwnBytesNotTheWholeBuffer)
{
    /* a message assembled from many small chunks must not keep a whole
     * receive buffer per chunk */
    socket.feed(Message("MSGC", 2));
    // The large buffer size makes the difference plain: the chunk needs 8 + 2 = 10 bytes, and the
    // 65536 must show up nowhere in its buffer.
    OpcUa_InputStream* stream = Input(65536);
    ASSERT_EQ(OpcUa_TcpStream_DataReady(stream), OpcUa_Good);
    EXPECT_EQ(Tcp(stream)->Buffer.Size, 10u);
    OpcUa_Buffer detached;
    // Detaching passes the memory to the caller, who has to clear the buffer. The size is checked
    // again here because this is the buffer that waits in a message being assembled.
    ASSERT_EQ(OpcUa_TcpStream_DetachBuffer(stream, &detached), OpcUa_Good);
    EXPECT_EQ(detached.Size, 10u);
    EXPECT_EQ(detached.EndOfData, 10u);
    OpcUa_Buffer_Clear(&detached);
}

// The first read ends inside the size field, so the stream cannot know yet how much room the chunk
// needs.
TEST_F(TcpStream, ChunkArrivingInPiecesGrowsOnceItsSizeIsKnown)
{
    Bytes whole = Message("MSGF", 100, 0x5A);
    socket.feed(Bytes(whole.begin(), whole.begin() + 5));
    OpcUa_InputStream* stream = Input(8192);
    EXPECT_EQ(OpcUa_TcpStream_DataReady(stream), OpcUa_GoodCallAgain);
    // With 5 bytes read there is room for the header and no more.
    EXPECT_EQ(Tcp(stream)->Buffer.Size, 8u);
    socket.feed(Bytes(whole.begin() + 5, whole.end()));
    ASSERT_EQ(OpcUa_TcpStream_DataReady(stream), OpcUa_Good);
    // 8 + 100 bytes. The comparison with the whole chunk shows that the 5 bytes read earlier were
    // carried over in front of the rest.
    EXPECT_EQ(Tcp(stream)->Buffer.Size, 108u);
    EXPECT_EQ(Bytes(Tcp(stream)->Buffer.Data, Tcp(stream)->Buffer.Data + 108), whole);
}

/* The header is read into the stream's own record; the chunk's memory is
 * one allocation at the size the header gives, whether the chunk comes
 * whole or in pieces. */
TEST_F(TcpStream, ChunkTakesOneAllocationAtTheSizeItsHeaderGives)
{
    Bytes whole = Message("MSGF", 20, 0x6B);
    // Created before the failing scopes, because creating a stream allocates too and would use up
    // their count.
    OpcUa_InputStream* stream = Input(8192);
    socket.feed(Bytes(whole.begin(), whole.begin() + 6));
    {
        // No allocation may succeed in this scope, so the 6 header bytes must find room without
        // one.
        StackTest::FailingAllocations failing(0);
        EXPECT_EQ(OpcUa_TcpStream_DataReady(stream), OpcUa_GoodCallAgain);
    }
    socket.feed(Bytes(whole.begin() + 6, whole.end()));
    {
        // One allocation is let through. A first buffer for the header and a second for the chunk
        // would fail here with OpcUa_BadOutOfMemory.
        StackTest::FailingAllocations failing(1);
        ASSERT_EQ(OpcUa_TcpStream_DataReady(stream), OpcUa_Good);
    }
    // 8 + 20 bytes. A final chunk this small would get a larger Size if a spare block were kept,
    // so the test relies on none being left by an earlier one.
    EXPECT_EQ(Tcp(stream)->Buffer.Size, 28u);
    EXPECT_EQ(Bytes(Tcp(stream)->Buffer.Data, Tcp(stream)->Buffer.Data + 28), whole);
    /* the buffer handed on is the chunk's own, not the record's room */
    OpcUa_Buffer detached;
    ASSERT_EQ(OpcUa_TcpStream_DetachBuffer(stream, &detached), OpcUa_Good);
    // FreeBuffer marks the memory as the buffer's own, so clearing it frees the chunk. Data
    // pointing into the record would dangle as soon as the stream is deleted.
    EXPECT_EQ(detached.FreeBuffer, OpcUa_True);
    EXPECT_NE(detached.Data, Tcp(stream)->Header);
    OpcUa_Buffer_Clear(&detached);
}

// The body length leaves out the 8 header bytes, which matters for the rows at the block's size.
struct SpareChunkCase
{
    const char* name;
    const char* letters;
    size_t body;
    bool onKeptBlock;
};

/* A final chunk (or an abort) that fits takes a kept spare block, which held
 * other bytes before: the chunk reads exactly its own bytes and ends where
 * its size says, and the block is kept again when the chunk's buffer is
 * cleared. An intermediate chunk, which may wait in a message being
 * assembled, and one larger than the block take memory of their own size
 * and leave the kept block where it is. */
TEST_F(TcpStream, AFinalChunkThatFitsTakesAKeptBlockOthersTheirOwnSize)
{
    // The edge is the whole chunk, not its body: a body of OPCUA_SPAREBLOCKS_SIZE - 8 makes a
    // chunk that just fits, one byte more is too large. The last row has the same length as the
    // first and differs in the chunk type alone.
    const SpareChunkCase cases[] = {
        {"small final", "MSGF", 92, true},
        {"final of the block's size", "MSGF", OPCUA_SPAREBLOCKS_SIZE - 8, true},
        {"abort", "MSGA", 8, true},
        {"final a byte larger", "MSGF", OPCUA_SPAREBLOCKS_SIZE - 7, false},
        {"small intermediate", "MSGC", 92, false},
    };
    // Comes from OpcUa_Memory_Alloc, as it goes back through OpcUa_Memory_Free at the end, and has
    // the full block size, since later users write up to that.
    auto* kept = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(OPCUA_SPAREBLOCKS_SIZE));
    ASSERT_NE(kept, nullptr);
    // 0xEE differs from the body's 0x42, so leftovers of the block would show in the comparison
    // below.
    std::memset(kept, 0xEE, OPCUA_SPAREBLOCKS_SIZE);
    // If the block were not taken, the rows that expect it would fail for the wrong reason, so the
    // test stops here.
    ASSERT_EQ(OpcUa_SpareBlocks_Keep(kept), OpcUa_True);
    for (const SpareChunkCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes chunk = Message(c.letters, c.body, 0x42);
        socket.feed(chunk);
        // Not made through Input(), as each round deletes its own stream.
        OpcUa_InputStream* stream = nullptr;
        ASSERT_EQ(OpcUa_TcpStream_CreateInput(socket.handle(), 65536, &stream), OpcUa_Good);
        ASSERT_EQ(OpcUa_TcpStream_DataReady(stream), OpcUa_Good);
        OpcUa_Buffer& buffer = Tcp(stream)->Buffer;
        EXPECT_EQ(buffer.Data == kept, c.onKeptBlock);
        // On the kept block Size is the block's, which is larger than a small chunk. The end of
        // the message is therefore told by EndOfData and not by Size.
        EXPECT_EQ(buffer.Size, c.onKeptBlock ? OPCUA_SPAREBLOCKS_SIZE : chunk.size());
        EXPECT_EQ(buffer.EndOfData, chunk.size());
        // Asks for 16 bytes more than the body has. A read that went by the block's size would
        // deliver stale bytes; the right one shortens count to the body's length.
        Bytes body(c.body + 16, 0);
        OpcUa_UInt32 count = static_cast<OpcUa_UInt32>(body.size());
        EXPECT_EQ(OpcUa_Stream_Read(stream, body.data(), &count), OpcUa_Good);
        EXPECT_EQ(count, c.body);
        body.resize(count);
        EXPECT_EQ(body, Bytes(chunk.begin() + 8, chunk.end()));
        count = 1;
        EXPECT_EQ(OpcUa_Stream_Read(stream, body.data(), &count), OpcUa_BadEndOfStream);

        /* handed on and cleared: the kept block is there again */
        OpcUa_Buffer detached;
        // The detach also closes the stream, so the Delete below frees it without a Close. The
        // chunk's memory outlives the stream and comes back with the Clear.
        ASSERT_EQ(OpcUa_TcpStream_DetachBuffer(stream, &detached), OpcUa_Good);
        OpcUa_Stream_Delete(&stream);
        OpcUa_Buffer_Clear(&detached);
        // Taking the block is the way to see which one is kept; it is put back at once for the
        // next row. In rows that did not use it, this shows it was left alone.
        void* spare = OpcUa_SpareBlocks_Take();
        EXPECT_EQ(spare, kept);
        ASSERT_EQ(OpcUa_SpareBlocks_Keep(spare), OpcUa_True);
    }
    // Taken out for good before it is freed: a freed block still kept would be handed to a later
    // chunk.
    EXPECT_EQ(OpcUa_SpareBlocks_Take(), kept);
    OpcUa_Memory_Free(kept);
}

// Both chunks arrive in a single feed, as they may on a real connection. A stream that read all it
// could get would swallow the start of the next message.
TEST_F(TcpStream, TwoChunksBackToBackAreReadOneByOne)
{
    Bytes first = Message("MSGC", 10, 0x01);
    Bytes second = Message("MSGF", 3, 0x02);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    socket.feed(both);

    OpcUa_InputStream* one = Input();
    ASSERT_EQ(OpcUa_TcpStream_DataReady(one), OpcUa_Good);
    // The first chunk is 18 bytes, the second 11. The stream must stop at 18 although 29 are
    // waiting.
    EXPECT_EQ(Tcp(one)->Buffer.EndOfData, first.size());
    EXPECT_TRUE(socket.readsLeft());

    // A stream stands for one chunk, so the second chunk gets a new stream on the same socket.
    OpcUa_InputStream* two = Input();
    ASSERT_EQ(OpcUa_TcpStream_DataReady(two), OpcUa_Good);
    EXPECT_EQ(Tcp(two)->Buffer.EndOfData, second.size());
    EXPECT_EQ(Tcp(two)->IsFinal, OpcUa_True);
    OpcUa_Byte body[8] = {};
    // count goes in as the room and comes out as the bytes delivered: 8 asked, 3 there. A short
    // read is still Good; the end is reported by the next read, with count 0.
    OpcUa_UInt32 count = sizeof(body);
    EXPECT_EQ(OpcUa_Stream_Read(two, body, &count), OpcUa_Good);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(body[0], 0x02);
    count = sizeof(body);
    EXPECT_EQ(OpcUa_Stream_Read(two, body, &count), OpcUa_BadEndOfStream);
    EXPECT_EQ(count, 0u);
}

// One scripted interruption: some bytes of a 28-byte chunk, then a status in place of data.
struct ReadStatusCase
{
    const char* name;
    size_t headerBytesFirst; /* bytes before the scripted status */
    OpcUa_StatusCode socketStatus;
    OpcUa_StatusCode expected;
};

class TcpStreamReadStatus : public TcpStream, public testing::WithParamInterface<ReadStatusCase>
{
};

/* A socket that has nothing yet is no failure, in the header as in the
 * body; a closed or broken socket is answered as it is. */
TEST_P(TcpStreamReadStatus, IsAnsweredByState)
{
    const ReadStatusCase& c = GetParam();
    Bytes chunk = Message("MSGF", 20);
    // With 0 bytes the status is the first thing the socket answers, so nothing is queued ahead of
    // it.
    if (c.headerBytesFirst > 0)
    {
        socket.feed(Bytes(chunk.begin(), chunk.begin() + static_cast<long>(c.headerBytesFirst)));
    }
    socket.feedStatus(c.socketStatus);
    OpcUa_InputStream* stream = Input();
    OpcUa_StatusCode status = OpcUa_GoodCallAgain;
    // A call may return with the first bytes before it meets the scripted status, so it is
    // repeated until the script is used up. Without the look at readsLeft the rows that expect
    // OpcUa_GoodCallAgain would loop for ever.
    while (status == OpcUa_GoodCallAgain && socket.readsLeft())
    {
        status = OpcUa_TcpStream_DataReady(stream);
    }
    EXPECT_EQ(status, c.expected);
    // After a mere wait the stream has to go on where it stopped. The rest starts at
    // headerBytesFirst, so bytes lost or read twice would keep the message from completing
    // properly.
    if (c.expected == OpcUa_GoodCallAgain)
    {
        socket.feed(Bytes(chunk.begin() + static_cast<long>(c.headerBytesFirst), chunk.end()));
        while ((status = OpcUa_TcpStream_DataReady(stream)) == OpcUa_GoodCallAgain && socket.readsLeft())
        {
        }
        EXPECT_EQ(status, OpcUa_Good);
    }
}

// The offsets pick the place: 0 before any byte, 3 inside the header, 8 between header and body,
// 12 four bytes into the body.
INSTANTIATE_TEST_SUITE_P(
    Table, TcpStreamReadStatus,
    testing::Values(ReadStatusCase{"WouldBlockFirst", 0, OpcUa_BadWouldBlock, OpcUa_GoodCallAgain},
                    ReadStatusCase{"WouldBlockInHeader", 3, OpcUa_BadWouldBlock, OpcUa_GoodCallAgain},
                    ReadStatusCase{"WouldBlockInBody", 8, OpcUa_BadWouldBlock, OpcUa_GoodCallAgain},
                    ReadStatusCase{"DisconnectInHeader", 3, OpcUa_BadDisconnect, OpcUa_BadDisconnect},
                    ReadStatusCase{"DisconnectInBody", 12, OpcUa_BadDisconnect, OpcUa_BadDisconnect},
                    ReadStatusCase{"CommunicationFirst", 0, OpcUa_BadCommunicationError, OpcUa_BadCommunicationError}),
    [](const testing::TestParamInfo<ReadStatusCase>& info) { return std::string(info.param.name); });

// Of three chunks the last must be the final one, so two intermediate ones are allowed and a third
// is refused.
TEST_F(TcpStream, FlushWithThreeChunksAtMostRefusesTheThirdIntermediate)
{
    OpcUa_OutputStream* stream = Output(OpcUa_TcpStream_MessageType_Hello, 64, 3);
    OpcUa_Byte body[4] = {1, 2, 3, 4};
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(OpcUa_Stream_Write(stream, body, 4), OpcUa_Good);
        EXPECT_EQ(OpcUa_Stream_Flush(stream, OpcUa_False), OpcUa_Good);
    }
    // The refused flush must keep these 4 bytes: the final flush then sends them, which is why the
    // third chunk is 12 bytes long and not a bare header.
    ASSERT_EQ(OpcUa_Stream_Write(stream, body, 4), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Flush(stream, OpcUa_False), OpcUa_BadTcpMessageTooLarge);
    EXPECT_EQ(OpcUa_Stream_Flush(stream, OpcUa_True), OpcUa_Good);

    Bytes& out = socket.written();
    // Three chunks of 8 + 4 bytes, so their headers start at 0, 12 and 24, each with its size 4
    // bytes further on.
    ASSERT_EQ(out.size(), 36u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "HELC");
    EXPECT_EQ(GetUInt32(out, 4), 12u);
    EXPECT_EQ(std::string(out.begin() + 12, out.begin() + 16), "HELC");
    EXPECT_EQ(std::string(out.begin() + 24, out.begin() + 28), "HELF");
    EXPECT_EQ(GetUInt32(out, 28), 12u);
}

// A new output already holds a header with its letters and a provisional size, as the length is
// not known before the flush. The provisional value differs by type and must not reach the socket.
TEST_F(TcpStream, PlaceholdersAreReplacedAtFlush)
{
    struct
    {
        OpcUa_UInt32 type;
        const char* letters;
        uint32_t placeholder;
    } cases[] = {{OpcUa_TcpStream_MessageType_Hello, "HELF", 0xFFFFFFFFu},
                 {OpcUa_TcpStream_MessageType_Acknowledge, "ACKF", 0xAAAAAAAAu},
                 {OpcUa_TcpStream_MessageType_Error, "ERRF", 0u}};
    for (const auto& c : cases)
    {
        // The cases share one socket, so the bytes of the case before have to go, or the offsets
        // below would read its chunk.
        socket.written().clear();
        OpcUa_OutputStream* stream = Output(c.type);
        OpcUa_TcpOutputStream* tcp = static_cast<OpcUa_TcpOutputStream*>(stream->Handle);
        EXPECT_EQ(std::string(tcp->Buffer.Data, tcp->Buffer.Data + 4), c.letters);
        // Read out of the record before the flush. Afterwards the same place in the sent bytes
        // must hold 12, for the header and one encoded number.
        EXPECT_EQ(GetUInt32(Bytes(tcp->Buffer.Data, tcp->Buffer.Data + 8), 4), c.placeholder);
        EXPECT_EQ(OpcUa_UInt32_BinaryEncode(7, stream), OpcUa_Good);
        EXPECT_EQ(OpcUa_Stream_Flush(stream, OpcUa_True), OpcUa_Good);
        ASSERT_EQ(socket.written().size(), 12u);
        EXPECT_EQ(GetUInt32(socket.written(), 4), 12u) << c.letters;
        EXPECT_EQ(GetUInt32(socket.written(), 8), 7u);
    }
}

// The socket takes 5 of the 12 bytes. OpcUa_BadWouldBlock then means that the chunk is partly out
// and the owner must send the rest before anything else, or the peer would lose its place in the
// stream.
TEST_F(TcpStream, PartialWriteKeepsTheRestForTheOwner)
{
    socket.limitNextWrite(5);
    OpcUa_OutputStream* stream = Output(OpcUa_TcpStream_MessageType_Error);
    ASSERT_EQ(OpcUa_UInt32_BinaryEncode(0x80AC0000u, stream), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Flush(stream, OpcUa_True), OpcUa_BadWouldBlock);
    OpcUa_Buffer buffer;
    ASSERT_EQ(OpcUa_Stream_DetachBuffer(stream, &buffer), OpcUa_Good);
    // Position is the first unsent byte and EndOfData the end of the chunk, so 7 bytes are still
    // to go.
    EXPECT_EQ(buffer.Position, 5u);
    EXPECT_EQ(buffer.EndOfData, 12u);
    OpcUa_BufferList* queued = nullptr;
    // The queued entry holds the unsent bytes alone. Sent bytes and queue put together must give
    // the chunk once, with no gap or overlap.
    ASSERT_EQ(OpcUa_TcpStream_CopyToQueuedBuffer(&buffer, &queued), OpcUa_Good);
    Bytes sent = socket.written();
    sent.insert(sent.end(), queued->Buffer.Data, queued->Buffer.Data + queued->Buffer.EndOfData);
    // The status 0x80AC0000 goes out lowest byte first.
    EXPECT_EQ(sent, Chunk("ERRF", Bytes{0x00, 0x00, 0xAC, 0x80}));
    OpcUa_TcpStream_FreeQueue(&queued);
}

TEST_F(TcpStream, FailedWriteCallsTheFailureCallbackAndAnswersDisconnect)
{
    // Static, because the callback is a plain function pointer and its lambda can capture nothing.
    // The count is set back for a run that repeats the test in one process.
    static int calls = 0;
    static void* seen = nullptr;
    calls = 0;
    int owner = 0;
    socket.limitNextWrite(-1);
    OpcUa_OutputStream* stream = nullptr;
    ASSERT_EQ(OpcUa_TcpStream_CreateOutput(
                  socket.handle(), OpcUa_TcpStream_MessageType_Error, nullptr, 64,
                  [](OpcUa_Void* data) {
                      ++calls;
                      seen = data;
                  },
                  0, &stream),
              OpcUa_Good);
    outputs.push_back(stream);
    // The callback's argument is no parameter of the creation; it is set in the record and must be
    // there before the flush that may fail.
    static_cast<OpcUa_TcpOutputStream*>(stream->Handle)->NotifyFailureData = &owner;
    // Nothing was written, yet the flush still sends the header, so the failing write is reached.
    EXPECT_EQ(OpcUa_Stream_Flush(stream, OpcUa_True), OpcUa_BadDisconnect);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, &owner);
}

// Five numbers of 4 bytes and the 8 of the header make 28, all held back until Close sends them
// with the final letter F.
TEST_F(TcpStream, CloseSendsBufferedDataAsOneFinalChunk)
{
    OpcUa_OutputStream* stream = Output(OpcUa_TcpStream_MessageType_Acknowledge);
    for (uint32_t v = 0; v < 5; ++v)
    {
        ASSERT_EQ(OpcUa_UInt32_BinaryEncode(v, stream), OpcUa_Good);
    }
    EXPECT_EQ(OpcUa_Stream_Close(stream), OpcUa_Good);
    ASSERT_EQ(socket.written().size(), 28u);
    EXPECT_EQ(std::string(socket.written().begin(), socket.written().begin() + 4), "ACKF");
    EXPECT_EQ(GetUInt32(socket.written(), 4), 28u);
    // Once closed, the stream refuses Close, Write and Flush alike, so no bytes can follow the
    // final chunk.
    EXPECT_EQ(OpcUa_Stream_Close(stream), OpcUa_BadInvalidState);
    OpcUa_Byte b = 0;
    EXPECT_EQ(OpcUa_Stream_Write(stream, &b, 1), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Stream_Flush(stream, OpcUa_True), OpcUa_BadInvalidState);
}

/* Close used to swallow the failure of its last flush: the owner then
 * believed a message was out that never left. */
TEST_F(TcpStream, CloseReportsAFailedLastChunk)
{
    socket.limitNextWrite(-1);
    OpcUa_OutputStream* stream = Output(OpcUa_TcpStream_MessageType_Error);
    ASSERT_EQ(OpcUa_UInt32_BinaryEncode(1, stream), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Close(stream), OpcUa_BadDisconnect);
    // The failed Close has closed the stream all the same: a second try does not send again, and
    // the owner must act on the first answer.
    EXPECT_EQ(OpcUa_Stream_Close(stream), OpcUa_BadInvalidState);
}

// Two behaviours at a full chunk: a Hello stream sends what it has and goes on in a new chunk, a
// secure channel stream refuses, leaving its owner to deal with the chunk.
TEST_F(TcpStream, WriteBeyondTheChunkFlushesOrRefusesByType)
{
    OpcUa_Byte data[40] = {};
    OpcUa_OutputStream* hello = Output(OpcUa_TcpStream_MessageType_Hello, 32);
    EXPECT_EQ(OpcUa_Stream_Write(hello, data, 20), OpcUa_Good);
    // The header and the first write fill 28 of 32 bytes; another 20 would make 48. The first 28
    // are sent and the new data waits behind a fresh header.
    EXPECT_EQ(OpcUa_Stream_Write(hello, data, 20), OpcUa_Good); /* flushes 28 bytes as 'C' first */
    ASSERT_EQ(socket.written().size(), 28u);
    EXPECT_EQ(socket.written()[3], 'C');
    EXPECT_EQ(OpcUa_Stream_Write(hello, data, 25), OpcUa_BadEndOfStream); /* cannot fit after a header */

    OpcUa_Byte chunk[32] = {};
    OpcUa_Byte* memory = chunk;
    OpcUa_OutputStream* secure = nullptr;
    // This type works in memory the caller passes in, by a pointer to the pointer.
    ASSERT_EQ(OpcUa_TcpStream_CreateOutput(socket.handle(), OpcUa_TcpStream_MessageType_SecureChannel, &memory, 32,
                                           nullptr, 0, &secure),
              OpcUa_Good);
    outputs.push_back(secure);
    // 30 bytes fit into 32, so the stream puts no header of its own in front here. Three more
    // would make 33, which is refused.
    EXPECT_EQ(OpcUa_Stream_Write(secure, data, 30), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Write(secure, data, 3), OpcUa_BadEndOfStream);
}

TEST_F(TcpStream, CreationRefusesBadArguments)
{
    // A value that is not null shows that a refused creation sets the result to null and does not
    // leave it untouched.
    OpcUa_OutputStream* stream = reinterpret_cast<OpcUa_OutputStream*>(1);
    EXPECT_EQ(OpcUa_TcpStream_CreateOutput(socket.handle(), OpcUa_TcpStream_MessageType_Unknown, nullptr, 64, nullptr,
                                           0, &stream),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(OpcUa_TcpStream_CreateOutput(socket.handle(), 6, nullptr, 64, nullptr, 0, &stream),
              OpcUa_BadInvalidArgument);
    // For a secure channel stream the pointer to the memory is given but leads to null, which is
    // refused as well.
    OpcUa_Byte* none = nullptr;
    EXPECT_EQ(OpcUa_TcpStream_CreateOutput(socket.handle(), OpcUa_TcpStream_MessageType_SecureChannel, &none, 64,
                                           nullptr, 0, &stream),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_TcpStream_CreateOutput(socket.handle(), OpcUa_TcpStream_MessageType_Hello, nullptr, 64, nullptr, 0,
                                           nullptr),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_TcpStream_CreateInput(socket.handle(), 64, nullptr), OpcUa_BadInvalidArgument);
    {
        // With no allocation left both creations must fail cleanly: the answer is
        // OpcUa_BadOutOfMemory and the result null, not a half-made record.
        StackTest::FailingAllocations failing(0);
        OpcUa_InputStream* input = reinterpret_cast<OpcUa_InputStream*>(1);
        EXPECT_EQ(OpcUa_TcpStream_CreateInput(socket.handle(), 64, &input), OpcUa_BadOutOfMemory);
        EXPECT_EQ(input, nullptr);
        EXPECT_EQ(OpcUa_TcpStream_CreateOutput(socket.handle(), OpcUa_TcpStream_MessageType_Hello, nullptr, 64, nullptr,
                                               0, &stream),
                  OpcUa_BadOutOfMemory);
    }
    /* the chunk buffer itself may fail on the first data */
    OpcUa_InputStream* input = Input(64);
    socket.feed(Message("MSGF", 2));
    {
        StackTest::FailingAllocations failing(0);
        EXPECT_EQ(OpcUa_TcpStream_DataReady(input), OpcUa_BadOutOfMemory);
    }
}

// The TCP functions are called directly here, past the stream's slots, to show that they check the
// record before they use it.
TEST_F(TcpStream, ForeignRecordsAndSlotsAreRefused)
{
    OpcUa_InputStream* input = Input();
    OpcUa_Stream copy = *input;
    OpcUa_UInt32 position = 0;
    copy.GetPosition = nullptr;
    EXPECT_EQ(OpcUa_TcpStream_GetPosition(&copy, &position), OpcUa_BadInvalidArgument);
    // A flat copy that shares what the original points to. It is used for refused calls only and
    // must not be closed or deleted; the original is released in TearDown.
    OpcUa_TcpInputStream fake = *Tcp(input);
    fake.SanityCheck = 0x12345678u;
    // The copied Handle still leads to the genuine record, whose check value is right. Unless it
    // is turned to the copy, the wrong value would not be looked at.
    fake.Base.Handle = &fake;
    EXPECT_EQ(OpcUa_TcpStream_GetPosition(&fake.Base, &position), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_TcpStream_DataReady(&fake.Base), OpcUa_BadInvalidArgument);
    OpcUa_Byte b = 0;
    EXPECT_EQ(OpcUa_TcpStream_Write(input, &b, 1), OpcUa_BadInvalidArgument); /* input has no Write slot */
    OpcUa_Buffer buffer;
    memset(&buffer, 0, sizeof(buffer));
    // An input gets its buffer from the socket, so attaching one is refused even when the buffer
    // is empty.
    EXPECT_EQ(OpcUa_TcpStream_AttachBuffer(input, &buffer), OpcUa_BadNotSupported);
}

// Created directly, since the test deletes the stream itself. Delete tells its outcome through the
// pointer alone: unchanged when the stream is still open, null once it is freed.
TEST_F(TcpStream, InputIsFreedOnlyAfterClose)
{
    OpcUa_InputStream* stream = nullptr;
    ASSERT_EQ(OpcUa_TcpStream_CreateInput(socket.handle(), 64, &stream), OpcUa_Good);
    OpcUa_Stream_Delete(&stream);
    ASSERT_NE(stream, nullptr); /* still open: left in place */
    EXPECT_EQ(OpcUa_Stream_Close(stream), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Close(stream), OpcUa_BadInvalidState);
    OpcUa_UInt32 position = 0;
    EXPECT_EQ(OpcUa_Stream_GetPosition(stream, &position), OpcUa_BadInvalidState);
    OpcUa_Stream_Delete(&stream);
    EXPECT_EQ(stream, nullptr);
}

// With its buffer gone an input has nothing left to read, so the detach closes it and sets its
// state back to empty.
TEST_F(TcpStream, DetachedInputBufferLeavesAClosedStream)
{
    socket.feed(Message("MSGF", 4, 0x33));
    OpcUa_InputStream* stream = Input();
    ASSERT_EQ(OpcUa_TcpStream_DataReady(stream), OpcUa_Good);
    OpcUa_Buffer buffer;
    ASSERT_EQ(OpcUa_Stream_DetachBuffer(stream, &buffer), OpcUa_Good);
    EXPECT_EQ(buffer.EndOfData, 12u);
    EXPECT_EQ(buffer.Data[8], 0x33);
    EXPECT_EQ(Tcp(stream)->Closed, OpcUa_True);
    EXPECT_EQ(Tcp(stream)->State, (OpcUa_UInt32)OpcUa_TcpStream_State_Empty);
    // The memory belongs to the test after the detach; TearDown frees the stream but no longer
    // this chunk.
    OpcUa_Buffer_Clear(&buffer);
}

// The owner builds the whole chunk, header included, and the stream merely sends it; what the
// socket gets must equal the chunk byte for byte.
TEST_F(TcpStream, AttachedBufferIsSentAsItStands)
{
    OpcUa_OutputStream* stream = Output(OpcUa_TcpStream_MessageType_SecureChannel, 64);
    OpcUa_Buffer buffer;
    ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 64, 64, OpcUa_True), OpcUa_Good);
    Bytes chunk = Message("MSGF", 6, 0x44);
    ASSERT_EQ(OpcUa_Buffer_Write(&buffer, chunk.data(), static_cast<OpcUa_UInt32>(chunk.size())), OpcUa_Good);
    ASSERT_EQ(OpcUa_Stream_AttachBuffer(stream, &buffer), OpcUa_Good);
    // Attaching moves the memory into the stream and empties the caller's buffer, so two owners
    // cannot free it.
    EXPECT_EQ(buffer.Data, nullptr);
    OpcUa_UInt32 position = 0;
    EXPECT_EQ(OpcUa_Stream_GetPosition(stream, &position), OpcUa_Good);
    // The stream's position follows the attached data, 8 + 6 bytes.
    EXPECT_EQ(position, 14u);
    EXPECT_EQ(OpcUa_Stream_Flush(stream, OpcUa_True), OpcUa_Good);
    EXPECT_EQ(socket.written(), chunk);
}

/* Records kept in a spare slot: the next stream of the same kind is made on
 * the kept record as a fresh one (state, sizes, socket); a kept record is
 * cleared whole, so a stale pointer to it is refused; a slot holds one
 * record (a second kept is freed); chunk memory the record still owned is
 * freed and a chunk handed on stays its new owner's; records of another
 * type are deleted, not kept. The leak check sees every record freed. */
TEST_F(TcpStream, SpareRecordsServeTheNextStreamClearedAndOneAtATime)
{
    OpcUa_InputStream* spareIn = nullptr;
    OpcUa_InputStream* in = nullptr;
    // Three chunks of 12, 28 and 14 bytes queued ahead; the inputs below take one each, in this
    // order.
    socket.feed(Message("MSGF", 4, 0x11));
    socket.feed(Message("MSGF", 20, 0x22));
    socket.feed(Message("MSGC", 6, 0x33));
    ASSERT_EQ(OpcUa_TcpStream_CreateSpareInput(&spareIn, socket.handle(), 64, &in), OpcUa_Good);
    ASSERT_EQ(OpcUa_TcpStream_DataReady(in), OpcUa_Good);
    OpcUa_Buffer handedOn;
    ASSERT_EQ(OpcUa_Stream_DetachBuffer(in, &handedOn), OpcUa_Good);
    // The old address serves two ends: to recognise the record when it comes back, and to call it
    // while it lies in the slot. It is still allocated there, so these calls can be answered.
    OpcUa_InputStream* stale = in;
    OpcUa_TcpStream_KeepInput(&in, &spareIn);
    EXPECT_EQ(in, nullptr);
    ASSERT_EQ(spareIn, stale);
    EXPECT_EQ(handedOn.Data[8], 0x11) << "a chunk handed on stays with its new owner";
    OpcUa_Buffer_Clear(&handedOn);
    OpcUa_Byte byte = 0;
    OpcUa_UInt32 count = 1;
    EXPECT_EQ(OpcUa_Stream_Read(stale, &byte, &count), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Stream_Close(stale), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_TcpStream_DataReady(stale), OpcUa_BadInvalidArgument);

    /* the kept record, fresh: a longer chunk than its last one */
    ASSERT_EQ(OpcUa_TcpStream_CreateSpareInput(&spareIn, socket.handle(), 32, &in), OpcUa_Good);
    EXPECT_EQ(in, stale);
    EXPECT_EQ(spareIn, nullptr);
    EXPECT_EQ(Tcp(in)->BufferSize, 32u);
    EXPECT_EQ(Tcp(in)->State, (OpcUa_UInt32)OpcUa_TcpStream_State_Empty);
    ASSERT_EQ(OpcUa_TcpStream_DataReady(in), OpcUa_Good);
    EXPECT_EQ(Tcp(in)->MessageLength, 28u);
    // The last byte of the chunk, beyond the 12 bytes the record held before.
    EXPECT_EQ(Tcp(in)->Buffer.Data[27], 0x22);
    /* an empty slot makes a record anew; kept with the chunk memory it owns */
    OpcUa_InputStream* other = nullptr;
    // The slot was emptied when the record was taken, so two inputs now live at once and both are
    // given back below.
    ASSERT_EQ(OpcUa_TcpStream_CreateSpareInput(&spareIn, socket.handle(), 64, &other), OpcUa_Good);
    EXPECT_NE(other, in);
    ASSERT_EQ(OpcUa_TcpStream_DataReady(other), OpcUa_Good);
    EXPECT_EQ(Tcp(other)->IsFinal, OpcUa_False);
    // Handed over while still open and with its chunk attached: keeping needs no Close or detach
    // first.
    OpcUa_TcpStream_KeepInput(&in, &spareIn);
    EXPECT_EQ(spareIn, stale);
    OpcUa_TcpStream_KeepInput(&other, &spareIn);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(spareIn, stale) << "a full slot frees the second record";
    OpcUa_TcpStream_FreeSpare(&spareIn);
    EXPECT_EQ(spareIn, nullptr);

    OpcUa_OutputStream* spareOut = nullptr;
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_TcpStream_CreateSpareOutput(&spareOut, socket.handle(), 64, 3, &out), OpcUa_Good);
    OpcUa_Buffer buffer;
    ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 64, 64, OpcUa_True), OpcUa_Good);
    const Bytes chunk = Message("MSGF", 6, 0x44);
    ASSERT_EQ(OpcUa_Buffer_Write(&buffer, chunk.data(), static_cast<OpcUa_UInt32>(chunk.size())), OpcUa_Good);
    ASSERT_EQ(OpcUa_Stream_AttachBuffer(out, &buffer), OpcUa_Good);
    OpcUa_OutputStream* staleOut = out;
    /* kept with an attached buffer it owns: the buffer goes */
    OpcUa_TcpStream_KeepOutput(&out, &spareOut);
    ASSERT_EQ(spareOut, staleOut);
    EXPECT_EQ(OpcUa_Stream_Flush(staleOut, OpcUa_True), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(socket.written().empty());
    // Other numbers than the first time, 128 and 5 for 64 and 3, so that stale ones would be
    // noticed.
    ASSERT_EQ(OpcUa_TcpStream_CreateSpareOutput(&spareOut, socket.handle(), 128, 5, &out), OpcUa_Good);
    EXPECT_EQ(out, staleOut);
    OpcUa_TcpOutputStream* record = static_cast<OpcUa_TcpOutputStream*>(out->Handle);
    EXPECT_EQ(record->MessageType, (OpcUa_UInt32)OpcUa_TcpStream_MessageType_SecureChannel);
    EXPECT_EQ(record->MaxNoOfFlushes, 5u);
    // A spare output starts without chunk memory; it has to be given a buffer by attaching one
    // before it can send.
    EXPECT_EQ(record->Buffer.Data, nullptr);
    OpcUa_UInt32 length = 0;
    EXPECT_EQ(OpcUa_Stream_GetChunkLength(out, &length), OpcUa_Good);
    EXPECT_EQ(length, 128u);
    // A new buffer is needed, as the memory of the first went to the stream and was freed with the
    // keeping.
    ASSERT_EQ(OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 64, 64, OpcUa_True), OpcUa_Good);
    ASSERT_EQ(OpcUa_Buffer_Write(&buffer, chunk.data(), static_cast<OpcUa_UInt32>(chunk.size())), OpcUa_Good);
    ASSERT_EQ(OpcUa_Stream_AttachBuffer(out, &buffer), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Flush(out, OpcUa_True), OpcUa_Good);
    EXPECT_EQ(socket.written(), chunk);
    OpcUa_TcpStream_KeepOutput(&out, &spareOut);
    EXPECT_EQ(spareOut, staleOut);

    /* an ACK carries its chunk memory after its record: deleted, not kept */
    OpcUa_OutputStream* ack = nullptr;
    ASSERT_EQ(OpcUa_TcpStream_CreateOutput(socket.handle(), OpcUa_TcpStream_MessageType_Acknowledge, nullptr, 64,
                                           nullptr, 0, &ack),
              OpcUa_Good);
    // An empty slot of its own, so that its staying null can only mean the record was turned away,
    // not that the slot was full.
    OpcUa_OutputStream* slotOfNone = nullptr;
    OpcUa_TcpStream_KeepOutput(&ack, &slotOfNone);
    EXPECT_EQ(ack, nullptr);
    EXPECT_EQ(slotOfNone, nullptr);
    OpcUa_TcpStream_FreeSpare(&spareOut);
    EXPECT_EQ(spareOut, nullptr);
    // The slot itself is required, as is the place for the result, even where no spare record
    // exists.
    EXPECT_EQ(OpcUa_TcpStream_CreateSpareInput(nullptr, socket.handle(), 64, &in), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_TcpStream_CreateSpareOutput(&spareOut, socket.handle(), 64, 0, nullptr), OpcUa_BadInvalidArgument);
}

}  // namespace

}  // namespace tcpstream_test
