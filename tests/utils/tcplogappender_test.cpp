/*
 * Checks how log records become binary frames and how a background thread delivers them over TCP
 * to a viewer. The frame tests call the formatter directly, the queue tests use a thread that is
 * never started, and the appender tests run the whole path from log() through queue and socket to
 * a LogViewer in this process. The rule behind them is that logging must not wait for the viewer:
 * when the queue is full the oldest record goes, and the number lost travels in a later frame.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "log_viewer.h"
#include "nalto_tcplogappender.h"

namespace tcplogappender_test {

using namespace NaltoUtil;

namespace {

// Level, thread and group stay fixed because the tests using this helper look only at the texts
// and the order of the records.
LogEvent record(const std::string& message, const std::string& source = "src") {
    return LogEvent(TraceLevel::Info, 7, TraceGroup::User1, source, message);
}

ViewerFrame frameOf(const LogEvent& event, unsigned short dropped) {
    ViewerFrame frame;
    // The buffer starts out as 0xEE so that a byte the formatter forgets is not mistaken for a
    // zero it wrote. formatFrame answers the length used, and the buffer is then cut to it.
    frame.bytes.assign(TcpLoggingThread::MaximumFrameSize, 0xEE);
    frame.bytes.resize(TcpLoggingThread::formatFrame(event, dropped, frame.bytes.data()));
    return frame;
}

}  // namespace

TEST(TcpLogFrame, HeaderFieldsLittleEndianAtTheirOffsets) {
    LogEvent event(16, 0x1234, 256, "ab", "xyz");
    event.setTime(DateTime(0, 0, true));
    ViewerFrame frame = frameOf(event, 0x0102);

    // A header of 48 bytes, the source "ab", two bytes of message length and the message "xyz"
    // make 55.
    ASSERT_EQ(frame.bytes.size(), 48u + 2 + 2 + 3);
    EXPECT_EQ(frame.u16(0), frame.bytes.size());
    EXPECT_EQ(frame.bytes[2], 0);
    EXPECT_EQ(frame.bytes[3], 16);
    // Thread and group take 8 bytes each, lowest byte first: 0x1234 is 18 * 256 + 52, and group
    // 256 is 1 * 256 + 0.
    const std::vector<unsigned char> threadId = {52, 18, 0, 0, 0, 0, 0, 0};
    const std::vector<unsigned char> group = {0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(frame.bytes.begin() + 24, frame.bytes.begin() + 32), threadId);
    EXPECT_EQ(std::vector<unsigned char>(frame.bytes.begin() + 32, frame.bytes.begin() + 40), group);
    EXPECT_EQ(frame.bytes[40], 0x02);
    EXPECT_EQ(frame.bytes[41], 0x01);
    // These positions carry no field but must still be written as zero, not left at the 0xEE of
    // the buffer.
    for (size_t at : {4, 5, 6, 7, 44, 45, 46, 47}) EXPECT_EQ(frame.bytes[at], 0) << at;
    EXPECT_EQ(frame.source(), "ab");
    EXPECT_EQ(frame.message(), "xyz");

    // 1970-01-01 is 116444736000000000 intervals of 100 ns after 1601-01-01,
    // split into its low and high 32 bits, each in 8 bytes.
    EXPECT_EQ(frame.u64(8), 0xD53E8000ull);
    EXPECT_EQ(frame.u64(16), 0x019DB1DEull);
}

TEST(TcpLogFrame, TimeStampCountsHundredNanosecondIntervals) {
    LogEvent event(8, 1, 1, "", "");
    event.setTime(DateTime(1700000000, 123456789, true));
    ViewerFrame frame = frameOf(event, 0);
    // Seconds are moved from 1970 to 1601 and multiplied up to 100 ns steps. The 123456789 ns give
    // 1234567 steps; the remaining 89 ns are cut off, not rounded.
    const unsigned long long expected = (1700000000ull + 11644473600ull) * 10000000ull + 1234567ull;
    EXPECT_EQ(frame.u64(8), expected & 0xFFFFFFFFull);
    EXPECT_EQ(frame.u64(16), expected >> 32);
}

TEST(TcpLogFrame, LongTextsAreCutToFitFourKilobytes) {
    struct Case {
        size_t sourceLength, messageLength;
        size_t frameLength, sentSource;
        bool hasMessage;
        size_t sentMessage;
    };
    // A frame ends at 4096 bytes, 48 of them header. With a source of 10 the message gets 4096 -
    // 48 - 10 - 2 = 4036. A source of 4047 leaves a single byte, too little for the two-byte
    // message length, so that field is left out and the frame is 4095 long. With 4046 the length
    // just fits and says 0.
    const Case cases[] = {
        {10, 5000, 4096, 10, true, 4036},    // message cut
        {5000, 10, 4096, 4048, false, 0},    // source cut, no room for a message
        {4047, 10, 4095, 4047, false, 0},    // no room for the message length
        {4046, 10, 4096, 4046, true, 0},     // room for the length only
        {0, 0, 50, 0, true, 0},
        {3, 4043, 4096, 3, true, 4043},      // exactly full
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceLength << "/" << c.messageLength);
        ViewerFrame frame = frameOf(record(std::string(c.messageLength, 'm'), std::string(c.sourceLength, 's')), 0);
        ASSERT_EQ(frame.bytes.size(), c.frameLength);
        EXPECT_EQ(frame.u16(0), c.frameLength);
        EXPECT_EQ(frame.u16(42), c.sentSource);
        EXPECT_EQ(frame.source(), std::string(c.sentSource, 's'));
        // Without a message there is no length field either, and reading one would run past the
        // end of the frame.
        if (c.hasMessage) {
            EXPECT_EQ(frame.u16(48 + c.sentSource), c.sentMessage);
            EXPECT_EQ(frame.message(), std::string(c.sentMessage, 'm'));
        }
    }
}

TEST(TcpLoggingThreadQueue, DropsTheOldestAndCountsUpTo65535) {
    TcpLoggingThread thread;
    EXPECT_EQ(thread.getQueueLimit(), 100u);
    thread.setQueueLimit(2);
    // Nothing takes records from a thread that was not started, so the numbers are exact: five
    // pushed, two kept, three dropped. push answers true even when it had to drop an older record.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(thread.push(record(std::to_string(i))));
    EXPECT_EQ(thread.queuedCount(), 2u);
    EXPECT_EQ(thread.droppedCount(), 3);

    thread.setQueueLimit(1);
    for (int i = 0; i < 70000; ++i) thread.push(record("x"));
    EXPECT_EQ(thread.queuedCount(), 1u);
    // The count stops at the largest value its two bytes in the frame can hold. If it wrapped,
    // more than 70000 drops would look like a few thousand.
    EXPECT_EQ(thread.droppedCount(), 65535);

    // stop also works on a thread that never ran: it empties the queue and makes later pushes
    // fail.
    EXPECT_TRUE(thread.stop());
    EXPECT_EQ(thread.queuedCount(), 0u);
    EXPECT_FALSE(thread.push(record("after stop")));
    EXPECT_EQ(thread.queuedCount(), 0u);
}

TEST(TcpLoggingThreadQueue, LimitZeroHoldsOneRecord) {
    TcpLoggingThread thread;
    thread.setQueueLimit(0);
    // A limit of 0 is raised to 1, so the newest record is still kept.
    EXPECT_EQ(thread.getQueueLimit(), 1u);
    for (int i = 0; i < 3; ++i) thread.push(record("r"));
    EXPECT_EQ(thread.queuedCount(), 1u);
    EXPECT_EQ(thread.droppedCount(), 2);
}

TEST(TcpSocket, OnlyDottedIpv4AddressesConnect) {
    LogViewer viewer;
    // The viewer really listens on this port, so a failure below comes from the host text and not
    // from a missing listener.
    ASSERT_TRUE(viewer.listen());
    for (const char* host : {"localhost", "", "127.0.0", "127.0.0.1.1", "256.0.0.1", "::1"}) {
        TcpSocket socket;
        socket.setHost(host);
        socket.setPort(viewer.port());
        // connect answers 0 for success and 1 for failure. Names such as "localhost" are not
        // looked up.
        EXPECT_EQ(socket.connect(), 1) << host;
        EXPECT_FALSE(socket.isConnected());
        EXPECT_EQ(socket.write("x", 1), -1);
    }
    TcpSocket socket;
    socket.setHost("127.0.0.1");
    socket.setPort(viewer.port());
    EXPECT_EQ(socket.connect(), 0);
    EXPECT_TRUE(socket.isConnected());
}

TEST(TcpLogAppender, DropsBeforeTheViewerAppearsAreReportedWithTheFirstFrame) {
    LogViewer viewer;  // bound but not listening: the appender is refused
    TcpLogAppender appender;
    appender.log(record("before start"));  // no thread yet: dropped uncounted
    appender.thread().socket().setHost("127.0.0.1");
    appender.thread().socket().setPort(viewer.port());
    appender.thread().setQueueLimit(2);
    EXPECT_EQ(appender.thread().queuedCount(), 0u);
    ASSERT_TRUE(appender.thread().start());
    for (int i = 1; i <= 5; ++i) appender.log(record(std::to_string(i)));
    // The count is exact although the thread runs: while it has no connection it leaves the
    // records in the queue, so two of the five stay and three go.
    EXPECT_EQ(appender.thread().droppedCount(), 3);

    ASSERT_TRUE(viewer.listen());
    appender.log(record("6"));
    ASSERT_TRUE(viewer.accept());
    std::vector<ViewerFrame> frames;
    // Record 6 was logged last and cannot be pushed out by a newer one, so it marks the end.
    do {
        frames.emplace_back();
        ASSERT_TRUE(viewer.readFrame(frames.back()));
    } while (frames.back().message() != "6");

    ASSERT_GE(frames.size(), 2u);
    // If the thread is still unconnected when record 6 arrives, record 4 is dropped as well and
    // the count is 4, hence at least 3.
    EXPECT_GE(frames[0].dropped(), 3u);
    for (size_t i = 1; i < frames.size(); ++i) {
        // A reported count starts again from zero, so the same loss is not announced twice.
        EXPECT_EQ(frames[i].dropped(), 0u);
        EXPECT_LT(std::stoi(frames[i - 1].message()), std::stoi(frames[i].message()));
    }
    appender.close();
    EXPECT_FALSE(appender.thread().isRunning());
}

TEST(TcpLogAppender, ViewerThatHangsUpIsReplacedByTheNextConnection) {
    // Hanging up in the middle of a frame resets the connection; after a whole
    // frame the viewer closes in order and the next sends meet a broken pipe.
    for (bool wholeFrame : {false, true}) {
        SCOPED_TRACE(wholeFrame ? "after a whole frame" : "mid-frame");
        LogViewer viewer;
        ASSERT_TRUE(viewer.listen());
        TcpLogAppender appender;
        appender.thread().socket().setHost("127.0.0.1");
        appender.thread().socket().setPort(viewer.port());
        ASSERT_TRUE(appender.thread().start());

        // The long source makes a frame of 48 + 3000 + 2 + 5 = 3055 bytes, so the ten bytes read
        // below leave most of it unread when the viewer hangs up.
        appender.log(record("first", std::string(3000, 's')));
        ASSERT_TRUE(viewer.accept());
        if (wholeFrame) {
            ViewerFrame frame;
            ASSERT_TRUE(viewer.readFrame(frame));
        } else {
            unsigned char part[10];
            ASSERT_TRUE(viewer.read(part, sizeof part));
        }
        viewer.hangUp();

        // Sends into the closed connection fail (never with a signal that would
        // end this process); the appender reconnects and goes on.
        bool reconnected = false;
        // A send soon after the hang-up can still seem to succeed, so records are logged until a
        // failed one has led to a new connection.
        for (int i = 0; i < 500 && !reconnected; ++i) {
            appender.log(record("again"));
            reconnected = viewer.accept(20);
        }
        ASSERT_TRUE(reconnected);
        // The frame whose send failed is lost; the records after it arrive whole.
        appender.log(record("after"));
        ViewerFrame frame;
        do {
            ASSERT_TRUE(viewer.readFrame(frame));
            // An intact source shows that the new connection starts at the beginning of a frame
            // and not with the rest of a broken one.
            EXPECT_EQ(frame.source(), "src");
        } while (frame.message() == "again");
        EXPECT_EQ(frame.message(), "after");
        appender.close();
    }
}

TEST(TcpLogAppender, StalledViewerBlocksNeitherLoggingNorClose) {
    LogViewer viewer(4096);
    ASSERT_TRUE(viewer.listen());
    TcpLogAppender appender;
    appender.thread().socket().setHost("127.0.0.1");
    appender.thread().socket().setPort(viewer.port());
    appender.thread().setQueueLimit(4000);
    ASSERT_TRUE(appender.thread().start());
    appender.log(record("hello"));
    ASSERT_TRUE(viewer.accept());

    // Far more than the socket buffers hold: the sending thread ends up
    // waiting for a viewer that never reads, while logging goes on.
    const std::string big(4000, 'b');
    const auto logStart = std::chrono::steady_clock::now();
    // About 4000 frames of 4053 bytes, some 16 MB in all.
    for (int i = 0; i < 4000; ++i) appender.log(record(big));
    EXPECT_LT(std::chrono::steady_clock::now() - logStart, std::chrono::seconds(20));
    // Gives the sending thread time to fill the buffers and get stuck, so that close meets it in
    // the middle of a send.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto closeStart = std::chrono::steady_clock::now();
    appender.close();
    EXPECT_LT(std::chrono::steady_clock::now() - closeStart, std::chrono::seconds(5));
    EXPECT_FALSE(appender.thread().isRunning());
    // Close throws away the unsent records; waiting to deliver them would never end with this
    // viewer.
    EXPECT_EQ(appender.thread().queuedCount(), 0u);
}

}  // namespace tcplogappender_test
