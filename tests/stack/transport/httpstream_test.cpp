/*
 * Tests the HTTPS message stream in both directions against a fake socket held in memory. Input
 * tests append text to the socket's incoming bytes, call DataReady until the status turns from
 * OpcUa_GoodCallAgain to a final one, and then read the body. Output tests write a body, close the
 * stream and compare what reached the socket; some feed that text back into an input stream.
 * Reading needs a completed message, and surplus bytes have to be detached before the stream that
 * holds them is deleted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "https_test_support.h"
#include "opcua_httpsstream.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"

namespace httpstream_test {

using HttpsTest::FakeSocket;
using HttpsTest::Text;
using HttpsTest::View;

namespace {

// Googletest builds a new fixture for each test, so socket contents never leak from one test to
// another. Within a test the streams share one socket unless the test declares its own.
class HttpStream : public StackTest::Fixture
{
protected:
    // Bytes that a stream leaves unread stay in incoming, where a later stream of the same test
    // would pick them up.
    FakeSocket socket;

    // Owns one input stream, so that a failed ASSERT, which returns from the test at once, still
    // deletes it. Declared inside the test, it dies before the fixture's socket that it points to.
    struct Input {
        OpcUa_InputStream* stream = nullptr;
        ~Input() { OpcUa_HttpsStream_Delete(&stream); }
    };

    /* Feeds the pieces one DataReady call each; the statuses of the calls. */
    std::vector<OpcUa_StatusCode> feed(Input& in, const std::vector<std::string>& pieces,
                                       OpcUa_UInt32 type = OPCUA_HTTPS_MESSAGETYPE_REQUEST)
    {
        // The stream is created on the first call and kept, so a test can feed one message over
        // several calls. On later calls the type argument has no effect.
        if (in.stream == nullptr) {
            // EXPECT rather than ASSERT, because the ASSERT macros return without a value and
            // cannot be used in a function that returns one.
            EXPECT_EQ(OpcUa_HttpsStream_CreateInput(&socket, type, &in.stream), OpcUa_Good);
        }
        std::vector<OpcUa_StatusCode> statuses;
        for (const std::string& piece : pieces) {
            // Appending keeps bytes that an earlier call did not take. The loop does not stop at a
            // final status, so callers see the result of each call in order.
            socket.incoming += piece;
            statuses.push_back(OpcUa_HttpsStream_DataReady(in.stream));
        }
        return statuses;
    }

    /* The final status of the whole text fed at once. */
    OpcUa_StatusCode feedAll(Input& in, const std::string& text,
                             OpcUa_UInt32 type = OPCUA_HTTPS_MESSAGETYPE_REQUEST)
    {
        // One piece gives exactly one status, so back() is valid, and the result shows what the
        // parser decides from these bytes without a further call.
        return feed(in, {text}, type).back();
    }

    /* The whole body, read in pieces of the given size. */
    static std::string body(OpcUa_InputStream* stream, OpcUa_UInt32 piece = 4096)
    {
        std::string out;
        std::string buffer(piece, '\0');
        // A short read or a bad status ends the loop. If the body length is a multiple of the
        // piece size, one more read is needed: 8192 bytes in pieces of 4096 take two full reads
        // and a third that reports the end with a count of 0.
        for (;;) {
            OpcUa_UInt32 count = piece;
            const OpcUa_StatusCode status =
                OpcUa_Stream_Read(stream, reinterpret_cast<OpcUa_Byte*>(&buffer[0]), &count);
            out.append(buffer, 0, count);
            if (status != OpcUa_Good || count < piece) {
                return out;
            }
        }
    }

    // The counterpart of Input for output streams. Its destructor also runs when creation failed
    // and the pointer is still null, as with tooBig further down.
    struct Output {
        OpcUa_OutputStream* stream = nullptr;
        ~Output() { OpcUa_HttpsStream_Delete(&stream); }
    };

    /* Everything still held by the stream after a flush that blocked. */
    static std::string drain(OpcUa_OutputStream* stream)
    {
        std::string rest;
        OpcUa_Buffer buffer;
        // Detaching hands over one buffer at a time until the stream has none left. Each buffer
        // then belongs to this loop, which has to clear it.
        while (OpcUa_Stream_DetachBuffer(stream, &buffer) == OpcUa_Good) {
            // Counting starts at Position, not at the start of the data, so that bytes the socket
            // already took from a partly sent buffer are not added a second time.
            rest.append(reinterpret_cast<const char*>(buffer.Data) + buffer.Position, buffer.EndOfData - buffer.Position);
            OpcUa_Buffer_Clear(&buffer);
        }
        return rest;
    }
};

// A head of 59 bytes without its closing blank line. Tests append the framing fields and the blank
// line; appending the blank line alone gives a request without a body length.
const std::string kPost = "POST /ua HTTP/1.1\r\nContent-Type: application/octet-stream\r\n";

// The first piece carries the head and the "h", so four calls ask for more and the fifth, with the
// "o", completes the message.
TEST_F(HttpStream, ContentLengthBodyOneBytePerRead)
{
    Input in;
    const auto statuses = feed(in, {kPost + "Content-Length: 5\r\n\r\nh", "e", "l", "l", "o"});
    EXPECT_EQ(statuses, (std::vector<OpcUa_StatusCode>{OpcUa_GoodCallAgain, OpcUa_GoodCallAgain,
                                                       OpcUa_GoodCallAgain, OpcUa_GoodCallAgain, OpcUa_Good}));
    OpcUa_Int32 state = 0;
    OpcUa_HttpsStream_GetState(in.stream, &state);
    // A message with a body stays in the BODY state even when it has arrived whole; COMPLETE is
    // seen below for responses that have no body to read.
    EXPECT_EQ(state, OPCUA_HTTPS_STATE_BODY);
    OpcUa_Byte bytes[8];
    OpcUa_UInt32 count = 5;
    ASSERT_EQ(OpcUa_Stream_Read(in.stream, bytes, &count), OpcUa_Good);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), count), "hello");
    count = 1;
    // Reading past the end has to set count to 0 as well as fail, since body() appends count bytes
    // before it looks at the status.
    EXPECT_EQ(OpcUa_Stream_Read(in.stream, bytes, &count), OpcUa_BadEndOfStream);
    EXPECT_EQ(count, 0u);
    OpcUa_UInt32 position = 0;
    EXPECT_EQ(OpcUa_Stream_GetPosition(in.stream, &position), OpcUa_Good);
    EXPECT_EQ(position, 5u);
    /* nothing beyond the body was taken from the socket */
    EXPECT_TRUE(socket.incoming.empty());
}

// The head comes in a call of its own, so the length is known before the body is read and the
// stream can limit its read to 8 bytes. What follows stays in the socket. If all of it came at
// once, the surplus could already be in the receive buffer, which the next tests cover.
TEST_F(HttpStream, ReadsNoFurtherThanTheBody)
{
    Input in;
    ASSERT_EQ(feed(in, {kPost + "Content-Length: 8\r\n\r\n", "12345678POST /next"}).back(), OpcUa_Good);
    EXPECT_EQ(socket.incoming, "POST /next");
    EXPECT_EQ(body(in.stream), "12345678");
}

/* Messages sent back to back and read in one piece: each one gives its
 * own body, and what follows it goes to the next stream, whatever framing
 * the messages use and wherever a receive buffer ends. */
TEST_F(HttpStream, MessagesBackToBackKeepTheirOwnBytes)
{
    // The text as sent, and the body that has to come out of it.
    struct Message {
        std::string text;
        std::string body;
    };
    auto sized = [](size_t n, char c) {
        return kPost + "Content-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, c);
    };
    /* a body of five digits' length that makes the message end at byte
     * uEnd of the first receive buffer */
    const auto endingAt = [](size_t uEnd) { return uEnd - (kPost.size() + sizeof("Content-Length: 12345\r\n\r\n") - 1); };
    const std::string chunked = kPost + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\nT: x\r\n\r\n";
    struct Case {
        const char* what;
        OpcUa_UInt32 type;
        std::vector<Message> messages;
    };
    // For an end at byte 65536 the body gets 65536 - 59 - 25 = 65452 bytes, where 25 is the length
    // field with five digits plus the blank line. For 65526 it gets 65442, which leaves ten bytes
    // of the buffer for the next head. In the long chunked case, 11170 is hexadecimal for 70000.
    const std::vector<Case> cases = {
        {"three small requests", OPCUA_HTTPS_MESSAGETYPE_REQUEST,
         {{sized(3, 'a'), "aaa"}, {sized(1, 'b'), "b"}, {sized(5, 'c'), "ccccc"}}},
        {"chunked between sized", OPCUA_HTTPS_MESSAGETYPE_REQUEST,
         {{sized(2, 'a'), "aa"}, {chunked, "abcde"}, {sized(4, 'z'), "zzzz"}}},
        {"the first ends where the first buffer ends", OPCUA_HTTPS_MESSAGETYPE_REQUEST,
         {{sized(endingAt(65536), 'f'), std::string(endingAt(65536), 'f')}, {sized(2, 'n'), "nn"}}},
        {"the next head begins ten bytes before the first buffer ends", OPCUA_HTTPS_MESSAGETYPE_REQUEST,
         {{sized(endingAt(65526), 'f'), std::string(endingAt(65526), 'f')}, {sized(2, 'n'), "nn"}}},
        {"a body over several buffers", OPCUA_HTTPS_MESSAGETYPE_REQUEST,
         {{sized(200000, 'L'), std::string(200000, 'L')}, {sized(1, 'x'), "x"}}},
        {"a long chunked body", OPCUA_HTTPS_MESSAGETYPE_REQUEST,
         {{kPost + "Transfer-Encoding: chunked\r\n\r\n11170\r\n" + std::string(70000, 'k') + "\r\n0\r\n\r\n",
           std::string(70000, 'k')},
          {sized(3, 'y'), "yyy"}}},
        {"responses without body", OPCUA_HTTPS_MESSAGETYPE_RESPONSE,
         {{"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", ""},
          {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
          {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSocket peer;
        for (const Message& m : c.messages) {
            peer.incoming += m.text;
        }
        OpcUa_InputStream* stream = nullptr;
        ASSERT_EQ(OpcUa_HttpsStream_CreateInput(&peer, c.type, &stream), OpcUa_Good);
        // Each round parses one message, moves the surplus into a new stream, checks the body and
        // deletes the old stream. Only then is the next one used, so it must not depend on buffers
        // that belonged to its predecessor.
        for (size_t i = 0; i < c.messages.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_NE(stream, nullptr);
            OpcUa_StatusCode status = OpcUa_HttpsStream_DataReady(stream);
            ASSERT_EQ(status, OpcUa_Good);
            OpcUa_InputStream* next = nullptr;
            // A null result is not an error: it means that nothing behind this message had been
            // read, and a fresh stream has to continue from the socket.
            ASSERT_EQ(OpcUa_HttpsStream_DetachSurplus(stream, &next), OpcUa_Good);
            EXPECT_EQ(body(stream), c.messages[i].body);
            OpcUa_HttpsStream_Delete(&stream);
            stream = next;
            if (stream == nullptr) {
                /* the rest is still with the socket */
                ASSERT_EQ(OpcUa_HttpsStream_CreateInput(&peer, c.type, &stream), OpcUa_Good);
            }
        }
        /* nothing is left over */
        EXPECT_EQ(OpcUa_HttpsStream_DataReady(stream), OpcUa_GoodCallAgain);
        // Together with the OpcUa_GoodCallAgain above, this shows that neither the stream nor the
        // socket holds a stray byte after the last message.
        EXPECT_TRUE(peer.incoming.empty());
        OpcUa_HttpsStream_Delete(&stream);
    }
}

/* A message that lies whole in what came behind the last one is parsed
 * without reading the socket (the listener may not want the bytes behind
 * it yet); one that does not goes on reading, split anywhere. */
TEST_F(HttpStream, TheNextMessageIsParsedFromWhatCameBehind)
{
    const std::string first = kPost + "Content-Length: 2\r\n\r\nhi";
    const std::string second = kPost + "Content-Length: 5\r\n\r\nthere";
    Input in;
    ASSERT_EQ(feedAll(in, first + second), OpcUa_Good);
    OpcUa_InputStream* next = nullptr;
    ASSERT_EQ(OpcUa_HttpsStream_DetachSurplus(in.stream, &next), OpcUa_Good);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(body(in.stream), "hi");
    // These bytes are a marker: if parsing the second message touched the socket, they would be
    // gone at the check below.
    socket.incoming = "POST /third";
    EXPECT_EQ(OpcUa_HttpsStream_DataReady(next), OpcUa_Good);
    EXPECT_EQ(socket.incoming, "POST /third");
    EXPECT_EQ(body(next), "there");
    OpcUa_HttpsStream_Delete(&next);
    // Without this, the streams in the loop below would take the marker for part of their own
    // messages.
    socket.incoming.clear();

    /* the second message split at every point behind the first */
    for (size_t at = 1; at < second.size(); ++at) {
        SCOPED_TRACE(at);
        Input part;
        ASSERT_EQ(feedAll(part, first + second.substr(0, at)), OpcUa_Good);
        ASSERT_EQ(OpcUa_HttpsStream_DetachSurplus(part.stream, &next), OpcUa_Good);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(body(part.stream), "hi");
        EXPECT_EQ(OpcUa_HttpsStream_DataReady(next), OpcUa_GoodCallAgain);
        socket.incoming = second.substr(at);
        EXPECT_EQ(OpcUa_HttpsStream_DataReady(next), OpcUa_Good);
        EXPECT_EQ(body(next), "there");
        OpcUa_HttpsStream_Delete(&next);
    }

    /* not before the message is complete, and not on an output stream */
    Input incomplete;
    // Nine bytes are announced and three arrive, so the end of the message is not reached and no
    // surplus can be told apart from the body.
    ASSERT_EQ(feedAll(incomplete, kPost + "Content-Length: 9\r\n\r\nabc"), OpcUa_GoodCallAgain);
    EXPECT_EQ(OpcUa_HttpsStream_DetachSurplus(incomplete.stream, &next), OpcUa_BadInvalidState);
    EXPECT_EQ(next, nullptr);
    Output out;
    ASSERT_EQ(OpcUa_HttpsStream_CreateRequest(&socket, "POST", "/", nullptr, &out.stream), OpcUa_Good);
    EXPECT_EQ(OpcUa_HttpsStream_DetachSurplus(out.stream, &next), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_HttpsStream_DetachSurplus(incomplete.stream, nullptr), OpcUa_BadInvalidArgument);
}

/* Every message arrives whole and in every split into two and into single
 * bytes, and gives the same body. */
TEST_F(HttpStream, ScriptedSplitsGiveTheSameBody)
{
    struct Case {
        std::string message;
        std::string body;
    };
    // Besides the plain form, the cases cover a field name in lower case with no blank behind the
    // colon, HEAD with a body, a chunk extension, a trailer field and the upper-case hexadecimal
    // size A for ten bytes.
    const std::vector<Case> cases = {
        {kPost + "Content-Length: 5\r\n\r\nhello", "hello"},
        {kPost + "content-length:5\r\n\r\nhello", "hello"},
        {"HEAD / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", "hi"},
        {kPost + "Transfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n", "hello"},
        {kPost + "Transfer-Encoding: chunked\r\n\r\n3;ext=1\r\nhel\r\n2\r\nlo\r\n0\r\nTrailer: x\r\n\r\n", "hello"},
        {kPost + "Transfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A message of n bytes gives n + 1 runs: one whole, n - 1 splits into two, and one in
        // single bytes. Each line end and each chunk boundary is thus cut at least twice.
        std::vector<std::vector<std::string>> splits = {{c.message}};
        for (size_t at = 1; at < c.message.size(); ++at) {
            splits.push_back({c.message.substr(0, at), c.message.substr(at)});
        }
        std::vector<std::string> bytes;
        for (char ch : c.message) {
            bytes.emplace_back(1, ch);
        }
        splits.push_back(bytes);
        for (const auto& pieces : splits) {
            Input in;
            const auto statuses = feed(in, pieces);
            ASSERT_EQ(statuses.back(), OpcUa_Good) << "split into " << pieces.size() << " at " << pieces[0].size();
            // Only the last piece may complete the message; an earlier OpcUa_Good would mean that
            // the end was seen too soon. For the unsplit run this loop has no rounds.
            for (size_t i = 0; i + 1 < statuses.size(); ++i) {
                ASSERT_EQ(statuses[i], OpcUa_GoodCallAgain);
            }
            ASSERT_EQ(body(in.stream), c.body);
        }
    }
}

// Each message is fed in one call, and many stop right after the faulty line. The refusal
// therefore has to come as soon as that line is read, without waiting for the rest of the head or
// a body.
TEST_F(HttpStream, RequestFailureTable)
{
    const std::string longLine(1023, 'x');
    // With the Content-Type field of kPost this makes 102 fields, each of them valid and short, so
    // only their number can be the reason for the refusal.
    std::string manyFields;
    for (int i = 0; i < 101; ++i) {
        manyFields += "X-" + std::to_string(i) + ": v\r\n";
    }
    struct Case {
        const char* what;
        std::string message;
        OpcUa_StatusCode status;
    };
    // Two size limits share the value 6553600, which is 100 receive buffers of 65536 bytes and
    // 640000 in hexadecimal. One byte more gives OpcUa_BadRequestTooLarge as a Content-Length, but
    // OpcUa_BadRequestHeaderInvalid as a chunk size. The endless line has no line end at all and
    // must fail on its length alone.
    const std::vector<Case> cases = {
        {"length 0", kPost + "Content-Length: 0\r\n\r\n", OpcUa_BadRequestHeaderInvalid},
        {"negative", kPost + "Content-Length: -5\r\n\r\nhello", OpcUa_BadRequestHeaderInvalid},
        {"not a number", kPost + "Content-Length: 5x\r\n\r\nhello", OpcUa_BadRequestHeaderInvalid},
        {"beyond 32 bits", kPost + "Content-Length: 99999999999\r\n\r\n", OpcUa_BadRequestHeaderInvalid},
        {"empty length", kPost + "Content-Length:\r\n\r\n", OpcUa_BadRequestHeaderInvalid},
        {"twice", kPost + "Content-Length: 5\r\ncontent-length: 5\r\n\r\nhello", OpcUa_BadRequestHeaderInvalid},
        {"length and chunked", kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         OpcUa_BadRequestHeaderInvalid},
        {"chunked and length", kPost + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
         OpcUa_BadRequestHeaderInvalid},
        {"too large to hold", kPost + "Content-Length: 6553601\r\n\r\n", OpcUa_BadRequestTooLarge},
        {"no length", kPost + "\r\n", OpcUa_BadSyntaxError},
        {"no header at all", "POST / HTTP/1.1\r\n\r\n", OpcUa_BadSyntaxError},
        {"HEAD without length", "HEAD / HTTP/1.1\r\n\r\n", OpcUa_BadSyntaxError},
        {"bare LF in a header", kPost + "Content-Length: 5\n\r\n", OpcUa_BadDecodingError},
        {"bare LF after the start line", "POST / HTTP/1.1\n", OpcUa_BadDecodingError},
        {"CR not before LF", kPost + "A: b\rc\r\n", OpcUa_BadDecodingError},
        {"two CRs", kPost + "A: b\r\r\n", OpcUa_BadDecodingError},
        {"GET", "GET / HTTP/1.1\r\n", OpcUa_BadHttpMethodNotAllowed},
        {"OPTIONS", "OPTIONS * HTTP/1.1\r\n", OpcUa_BadHttpMethodNotAllowed},
        {"POST with more letters", "POSTX / HTTP/1.1\r\n", OpcUa_BadHttpMethodNotAllowed},
        {"lower-case post", "post / HTTP/1.1\r\n", OpcUa_BadHttpMethodNotAllowed},
        {"HTTP/1.0", "POST / HTTP/1.0\r\n", OpcUa_BadInvalidArgument},
        {"two blanks", "POST  / HTTP/1.1\r\n", OpcUa_BadInvalidArgument},
        {"empty start line", "\r\n", OpcUa_BadInvalidArgument},
        {"header without colon", kPost + "broken\r\n", OpcUa_BadInvalidArgument},
        {"line of 1025 bytes", kPost + "A:" + longLine + "\r\n", OpcUa_BadRequestHeaderInvalid},
        {"endless line", kPost + "A:" + std::string(5000, 'y'), OpcUa_BadRequestHeaderInvalid},
        {"too many fields", kPost + manyFields, OpcUa_BadRequestHeaderInvalid},
        {"chunk size above limit", kPost + "Transfer-Encoding: chunked\r\n\r\n640001\r\n",
         OpcUa_BadRequestHeaderInvalid},
        {"chunk size not hex", kPost + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", OpcUa_BadRequestHeaderInvalid},
        {"chunk size line too long", kPost + "Transfer-Encoding: chunked\r\n\r\n" + std::string(20, '0') + "\r\n",
         OpcUa_BadOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Input in;
        EXPECT_EQ(feedAll(in, c.message), c.status);
    }
    /* a line of exactly 1024 bytes with its CR LF is fine */
    Input in;
    // Two bytes for "A:", 1020 for the value and two for CR LF make 1024, so the line end counts
    // towards the limit.
    EXPECT_EQ(feedAll(in, kPost + "A:" + std::string(1020, 'z') + "\r\nContent-Length: 1\r\n\r\n!"), OpcUa_Good);
}

TEST_F(HttpStream, RefusalsNameTheirCheckInTheLog)
{
    LogCapture capture;
    // With the stack's trace levels enabled, the check for exactly one record also shows that a
    // refusal logs nothing besides its warning.
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
    struct Case {
        std::string message;
        std::string record;
    };
    const std::vector<Case> cases = {
        {kPost + "A:" + std::string(2000, 'y') + "\r\n", "HTTPS message refused: a line over 1024 bytes (BadRequestHeaderInvalid)"},
        {"GET / HTTP/1.1\r\n", "HTTPS message refused: a method other than POST or HEAD (BadHttpMethodNotAllowed)"},
        {kPost + "\r\n", "HTTPS message refused: a message without a body length (BadSyntaxError)"},
    };
    for (const Case& c : cases) {
        // Drops what the previous round logged, including anything from deleting its stream, so
        // that the count below belongs to this case alone.
        capture.clear();
        Input in;
        EXPECT_TRUE(OpcUa_IsBad(feedAll(in, c.message)));
        const auto records = capture.records();
        // ASSERT, because the lines below index the first record.
        ASSERT_EQ(records.size(), 1u) << c.record;
        EXPECT_EQ(records[0].level, NaltoUtil::TraceLevel::Warning);
        EXPECT_EQ(records[0].message, c.record);
    }
}

TEST_F(HttpStream, ResponsesWithoutBody)
{
    struct Case {
        std::string message;
        OpcUa_StatusCode status;
    };
    // A 204 still needs a framing field: without one it fails like a 200. With one, the 100, 204
    // and 304 responses complete at the end of the head, even though a length of 3 or chunked
    // coding is announced and no body follows.
    const std::vector<Case> cases = {
        {"HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n", OpcUa_BadSyntaxError},
        {"HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n", OpcUa_Good},
        {"HTTP/1.1 100 Continue\r\nContent-Length: 3\r\n\r\n", OpcUa_Good},
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 3\r\n\r\n", OpcUa_Good},
        {"HTTP/1.1 200 OK\r\n\r\n", OpcUa_BadSyntaxError},
        {"HTTP/1.1 2000 OK\r\n", OpcUa_BadInvalidArgument},
        {"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n", OpcUa_Good},
        {"HTTP/1.1 400 Bad Request\r\nContent-Length: -1\r\n\r\n", OpcUa_BadRequestHeaderInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Input in;
        EXPECT_EQ(feedAll(in, c.message, OPCUA_HTTPS_MESSAGETYPE_RESPONSE), c.status);
        // Such a message goes to COMPLETE instead of BODY, and the first read already reports the
        // end of the stream.
        if (c.status == OpcUa_Good) {
            OpcUa_Int32 state = 0;
            OpcUa_HttpsStream_GetState(in.stream, &state);
            EXPECT_EQ(state, OPCUA_HTTPS_STATE_COMPLETE);
            OpcUa_Byte b;
            OpcUa_UInt32 count = 1;
            EXPECT_EQ(OpcUa_Stream_Read(in.stream, &b, &count), OpcUa_BadEndOfStream);
        }
    }
    // A response may be HTTP/1.0, which the request table above refuses, and an error status such
    // as 404 is still a well-formed message with a readable body.
    Input in;
    ASSERT_EQ(feedAll(in, "HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno", OPCUA_HTTPS_MESSAGETYPE_RESPONSE),
              OpcUa_Good);
    OpcUa_UInt32 code = 0;
    EXPECT_EQ(OpcUa_HttpsStream_GetStatusCode(in.stream, &code), OpcUa_Good);
    EXPECT_EQ(code, 404u);
    EXPECT_EQ(body(in.stream), "no");
}

TEST_F(HttpStream, ChunkSizeTable)
{
    struct Case {
        std::string line;
        OpcUa_StatusCode status;
        OpcUa_Int32 size;
    };
    // The length of the line is checked as well as the value: 19 characters with leading zeros
    // still give 1, while 20 are out of range although the value is the same. The long row of F is
    // short enough to pass the length check and has to fail on its value without wrapping round to
    // a small size.
    const std::vector<Case> cases = {
        {"ffff", OpcUa_Good, 65535},
        {"FFFF", OpcUa_Good, 65535},
        {"0", OpcUa_Good, 0},
        {"640000", OpcUa_Good, 0x640000},
        {"640001", OpcUa_BadRequestHeaderInvalid, 0},
        {"0000000000000000001", OpcUa_Good, 1}, /* 19 bytes */
        {"00000000000000000001", OpcUa_BadOutOfRange, 0},
        {"FFFFFFFFFFFFFFFFF", OpcUa_BadRequestHeaderInvalid, 0},
        {"5;name=value", OpcUa_Good, 5},
        {"", OpcUa_BadRequestHeaderInvalid, 0},
        {" 5", OpcUa_BadRequestHeaderInvalid, 0},
        {"-1", OpcUa_BadRequestHeaderInvalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        OpcUa_String line = View(c.line);
        OpcUa_Int32 size = 0;
        EXPECT_EQ(OpcUa_HttpsStream_ParseChunkSize(&line, &size), c.status);
        // The size column means something only for accepted lines; in the refused rows it is a
        // filler and is not compared.
        if (c.status == OpcUa_Good) {
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST_F(HttpStream, BodiesAndLinesAcrossReceiveBuffers)
{
    /* a head of about 70 KiB: one field straddles the first two buffers */
    std::string head = kPost;
    // Each line takes 6 + 1000 + 2 = 1008 bytes, under the limit of 1024. Field 64 starts at byte
    // 59 + 64 * 1008 = 64571 and ends at 65579, so it is the one cut at 65536.
    for (int i = 0; i < 70; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "X-%02d: ", i);
        head += name + std::string(1000, static_cast<char>('a' + i % 26)) + "\r\n";
    }
    std::string payload(200000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        // The pattern repeats after 251 bytes, which does not divide the buffer size of 65536, so
        // a buffer that is lost, repeated or swapped changes the result.
        payload[i] = static_cast<char>(i * 31 % 251);
    }
    Input in;
    ASSERT_EQ(feedAll(in, head + "Content-Length: 200000\r\n\r\n" + payload), OpcUa_Good);
    EXPECT_EQ(body(in.stream), payload);
    // Reads the fields back after the body, so the head has to stay available once the body is
    // consumed. The letter depends on the index, which shows up a value returned for a
    // neighbouring name.
    for (int i = 0; i < 70; ++i) {
        char name[8];
        std::snprintf(name, sizeof(name), "X-%02d", i);
        OpcUa_String key = View(name);
        OpcUa_String value;
        OpcUa_String_Initialize(&value);
        ASSERT_EQ(OpcUa_HttpsStream_GetHeader(in.stream, &key, OpcUa_False, &value), OpcUa_Good);
        ASSERT_EQ(Text(value), std::string(1000, static_cast<char>('a' + i % 26))) << name;
    }

    /* chunked, the chunks straddling buffers, read in odd pieces */
    std::string chunked = kPost + "Transfer-Encoding: chunked\r\n\r\n";
    // Gives three chunks, two of 70001 bytes (11171 in hexadecimal) and one of 59998 (ea5e). The
    // first two are longer than a receive buffer.
    for (size_t at = 0; at < payload.size(); at += 70001) {
        const std::string part = payload.substr(at, 70001);
        char size[16];
        std::snprintf(size, sizeof(size), "%zx\r\n", part.size());
        chunked += size + part + "\r\n";
    }
    chunked += "0\r\n\r\n";
    Input in2;
    ASSERT_EQ(feedAll(in2, chunked), OpcUa_Good);
    // Twenty reads of 9999 bytes and a last one of 20 bytes, so the reads do not line up with
    // buffers or chunks.
    const std::string got = body(in2.stream, 9999);
    EXPECT_EQ(got, payload);
}

// The chunk size itself is at the allowed maximum, so the limit that strikes here is the number of
// buffers. The head and the size line take 97 bytes; after 99 blocks the hundredth buffer is in
// use, and the hundredth block overruns it by those 97 bytes.
TEST_F(HttpStream, BeyondOneHundredReceiveBuffersIsTooLarge)
{
    Input in;
    std::vector<OpcUa_StatusCode> statuses =
        feed(in, {kPost + "Transfer-Encoding: chunked\r\n\r\n640000\r\n"});
    ASSERT_EQ(statuses.back(), OpcUa_GoodCallAgain);
    const std::string block(65536, 'z');
    OpcUa_StatusCode status = OpcUa_GoodCallAgain;
    int blocks = 0;
    // The bound of 200 ends the test if the stream never refuses.
    while (status == OpcUa_GoodCallAgain && blocks < 200) {
        status = feed(in, {block}).back();
        ++blocks;
    }
    EXPECT_EQ(status, OpcUa_BadRequestTooLarge);
    EXPECT_EQ(blocks, 100);
}

// The failure set on the socket has to reach the caller of DataReady unchanged, not turned into a
// parse error or a request to call again.
TEST_F(HttpStream, SocketFailuresPassThrough)
{
    Input in;
    socket.readFailure = OpcUa_BadDisconnect;
    EXPECT_EQ(feedAll(in, kPost), OpcUa_BadDisconnect);
}

TEST_F(HttpStream, OperationsRefuseForeignAndWrongStreams)
{
    Input in;
    ASSERT_EQ(OpcUa_HttpsStream_CreateInput(&socket, OPCUA_HTTPS_MESSAGETYPE_REQUEST, &in.stream), OpcUa_Good);
    OpcUa_InputStream* none = nullptr;
    // The message type and the socket are checked separately: here the type is wrong with a valid
    // socket, in the next line the socket is null.
    EXPECT_EQ(OpcUa_HttpsStream_CreateInput(&socket, 1, &none), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_HttpsStream_CreateInput(nullptr, 2, &none), OpcUa_BadInvalidArgument);
    OpcUa_Byte b;
    OpcUa_UInt32 count = 1;
    /* not complete yet */
    EXPECT_EQ(OpcUa_Stream_Read(in.stream, &b, &count), OpcUa_BadInvalidState);
    /* a foreign stream, and a slot that holds another function */
    static OpcUa_HttpsStream zeros; /* no sanity value */
    // Shallow copies of the stream structure, each with one member changed. They own nothing and
    // are not deleted; in deletes the real stream.
    OpcUa_Stream foreign = *in.stream;
    foreign.Handle = &zeros;
    EXPECT_EQ(OpcUa_HttpsStream_Read(&foreign, &b, &count), OpcUa_BadInvalidArgument);
    OpcUa_Stream copy = *in.stream;
    // The handle is still the right one here, so the refusal comes from the function slot alone:
    // the stream must carry the matching Read function too.
    copy.Read = nullptr;
    EXPECT_EQ(OpcUa_HttpsStream_Read(&copy, &b, &count), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_HttpsStream_DataReady(nullptr), OpcUa_BadInvalidArgument);
    // Preset to a value other than 0, so that the check below proves the output is reset even when
    // the call fails.
    OpcUa_UInt32 type = 9;
    EXPECT_EQ(OpcUa_HttpsStream_GetMessageType(&foreign, &type), OpcUa_BadInvalidArgument);
    EXPECT_EQ(type, 0u);
    OpcUa_Buffer buffer;
    EXPECT_EQ(OpcUa_Stream_AttachBuffer(in.stream, &buffer), OpcUa_BadNotSupported);
    EXPECT_EQ(OpcUa_Stream_SetPosition(in.stream, 0), OpcUa_BadNotImplemented);
    EXPECT_EQ(OpcUa_Stream_Close(in.stream), OpcUa_Good);
    // Closing works once; a second close is refused, on output streams as well.
    EXPECT_EQ(OpcUa_Stream_Close(in.stream), OpcUa_BadInvalidState);
}

/* ---- output ---- */

TEST_F(HttpStream, SmallBodyGoesWithContentLengthInOneWrite)
{
    Output out;
    ASSERT_EQ(OpcUa_HttpsStream_CreateRequest(&socket, "POST", "/ua", "User-Agent: t\r\n", &out.stream), OpcUa_Good);
    OpcUa_String name = View("Host"), value = View("127.0.0.1:4840");
    ASSERT_EQ(OpcUa_HttpsStream_SetHeader(out.stream, &name, &value), OpcUa_Good);
    // A line break in a value would start a header field of its own. The value is refused, and the
    // exact text compared below shows that nothing of it entered the head.
    OpcUa_String evil = View("x\r\nInjected: 1");
    EXPECT_EQ(OpcUa_HttpsStream_SetHeader(out.stream, &name, &evil), OpcUa_BadInvalidArgument);
    ASSERT_EQ(OpcUa_Stream_Write(out.stream, (OpcUa_Byte*)"hello", 5), OpcUa_Good);
    ASSERT_EQ(OpcUa_Stream_Close(out.stream), OpcUa_Good);
    // The length field stands before the body and can be written only when the body's size is
    // known, so head and body leave together when the stream is closed.
    ASSERT_EQ(socket.writes.size(), 1u);
    EXPECT_EQ(socket.writes[0],
              "POST /ua HTTP/1.1\r\nUser-Agent: t\r\nHost: 127.0.0.1:4840\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(OpcUa_Stream_Close(out.stream), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Stream_Write(out.stream, (OpcUa_Byte*)"x", 1), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Stream_Flush(out.stream, OpcUa_True), OpcUa_BadInvalidState);
}

TEST_F(HttpStream, BodySizesChooseTheFraming)
{
    /* a full buffer still goes with a length; one byte more goes chunked,
     * each chunk in a single write */
    for (OpcUa_UInt32 size : {0u, 262144u, 262145u, 3u * 262144u + 17u}) {
        SCOPED_TRACE(size);
        FakeSocket sink;
        Output out;
        ASSERT_EQ(OpcUa_HttpsStream_CreateResponse(&sink, 200, "OK", "Server: t\r\n", nullptr, &out.stream),
                  OpcUa_Good);
        std::string payload(size, 'p');
        // An empty body is made by closing without a write, and still goes out with a
        // Content-Length of 0.
        if (size > 0) {
            ASSERT_EQ(OpcUa_Stream_Write(out.stream, reinterpret_cast<OpcUa_Byte*>(&payload[0]), size), OpcUa_Good);
        }
        ASSERT_EQ(OpcUa_Stream_Close(out.stream), OpcUa_Good);
        const std::string head = "HTTP/1.1 200 OK\r\nServer: t\r\n";
        if (size <= 262144) {
            ASSERT_EQ(sink.writes.size(), 1u);
            EXPECT_EQ(sink.writes[0], head + "Content-Length: " + std::to_string(size) + "\r\n\r\n" + payload);
        } else {
            // Rounds up: 262145 bytes give 2 chunks and 3 * 262144 + 17 give 4.
            const OpcUa_UInt32 chunks = (size + 262143) / 262144;
            ASSERT_EQ(sink.writes.size(), chunks);
            // The 37 bytes are 30 for the chunked field with the blank line and 7 for the size
            // line; 40000 is hexadecimal for 262144, a full buffer.
            EXPECT_EQ(sink.writes[0].substr(0, head.size() + 37),
                      head + "Transfer-Encoding: chunked\r\n\r\n40000\r\n");
            char last[16];
            // The last chunk holds the remainder, 1 or 17 bytes, with the size line "1" or "11".
            // The closing chunk of size 0 has to be in the same write.
            std::snprintf(last, sizeof(last), "%X\r\n", size % 262144);
            EXPECT_EQ(sink.writes.back(), last + std::string(size % 262144, 'p') + "\r\n0\r\n\r\n");
        }
        /* and our own parser reads it back */
        FakeSocket loop;
        loop.incoming = sink.written();
        OpcUa_InputStream* in = nullptr;
        ASSERT_EQ(OpcUa_HttpsStream_CreateInput(&loop, OPCUA_HTTPS_MESSAGETYPE_RESPONSE, &in), OpcUa_Good);
        ASSERT_EQ(OpcUa_HttpsStream_DataReady(in), OpcUa_Good);
        EXPECT_EQ(body(in), payload);
        OpcUa_HttpsStream_Delete(&in);
    }
}

TEST_F(HttpStream, WriteLimitsAndHeadRoom)
{
    Output out;
    ASSERT_EQ(OpcUa_HttpsStream_CreateRequest(&socket, "POST", "/", nullptr, &out.stream), OpcUa_Good);
    std::string block(262144, 'b');
    // Fifty full buffers, 13107200 bytes, are accepted; a single byte more exceeds the limit.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(OpcUa_Stream_Write(out.stream, reinterpret_cast<OpcUa_Byte*>(&block[0]), 262144), OpcUa_Good);
    }
    EXPECT_EQ(OpcUa_Stream_Write(out.stream, reinterpret_cast<OpcUa_Byte*>(&block[0]), 1),
              OpcUa_BadEncodingLimitsExceeded);

    /* a head that does not fit into its 350 bytes */
    Output big;
    const std::string field = "X-Long: " + std::string(320, 'l') + "\r\n";
    ASSERT_EQ(OpcUa_HttpsStream_CreateRequest(&socket, "POST", "/", field.c_str(), &big.stream), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Close(big.stream), OpcUa_BadEndOfStream);
    Output tooBig;
    const std::string fields = field + field;
    EXPECT_EQ(OpcUa_HttpsStream_CreateRequest(&socket, "POST", "/", fields.c_str(), &tooBig.stream),
              OpcUa_BadEndOfStream);
    EXPECT_EQ(tooBig.stream, nullptr);

    Output noBody;
    ASSERT_EQ(OpcUa_HttpsStream_CreateResponse(&socket, 204, nullptr, nullptr, nullptr, &noBody.stream), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Flush(noBody.stream, OpcUa_True), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Stream_Flush(noBody.stream, OpcUa_False), OpcUa_BadInvalidArgument);
    OpcUa_OutputStream* none = nullptr;
    // Codes just outside three digits, below 100 and above 999, are refused.
    EXPECT_EQ(OpcUa_HttpsStream_CreateResponse(&socket, 99, nullptr, nullptr, nullptr, &none), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_HttpsStream_CreateResponse(&socket, 1000, nullptr, nullptr, nullptr, &none),
              OpcUa_BadInvalidArgument);
}

TEST_F(HttpStream, BlockedSocketLeavesTheRestForTheQueue)
{
    // The socket takes nothing, a few bytes, or slightly less than one full buffer.
    for (long limit : {0L, 10L, 262144L - 100L}) {
        SCOPED_TRACE(limit);
        FakeSocket slow;
        slow.writeLimit = limit;
        Output out;
        ASSERT_EQ(OpcUa_HttpsStream_CreateRequest(&slow, "POST", "/", nullptr, &out.stream), OpcUa_Good);
        std::string payload(600000, '\0');
        for (size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>(i % 253);
        }
        // The write succeeds although the socket cannot keep up: the data stays in the stream, and
        // the blocked state is reported by Close.
        ASSERT_EQ(OpcUa_Stream_Write(out.stream, reinterpret_cast<OpcUa_Byte*>(&payload[0]), 600000), OpcUa_Good);
        EXPECT_EQ(OpcUa_Stream_Close(out.stream), OpcUa_BadWouldBlock);
        // What was sent and what is still held must join into one complete message. A byte lost or
        // sent twice at the cut would break the framing or the body compared below.
        const std::string all = slow.written() + drain(out.stream);
        FakeSocket loop;
        loop.incoming = all;
        OpcUa_InputStream* in = nullptr;
        ASSERT_EQ(OpcUa_HttpsStream_CreateInput(&loop, OPCUA_HTTPS_MESSAGETYPE_REQUEST, &in), OpcUa_Good);
        ASSERT_EQ(OpcUa_HttpsStream_DataReady(in), OpcUa_Good);
        EXPECT_EQ(body(in), payload);
        OpcUa_HttpsStream_Delete(&in);
    }
    FakeSocket broken;
    // A socket that fails differs from one that is merely full: Close reports OpcUa_BadDisconnect
    // instead of OpcUa_BadWouldBlock.
    broken.writeFails = true;
    Output out;
    ASSERT_EQ(OpcUa_HttpsStream_CreateRequest(&broken, "POST", "/", nullptr, &out.stream), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Close(out.stream), OpcUa_BadDisconnect);
}

}  // namespace

}  // namespace httpstream_test
