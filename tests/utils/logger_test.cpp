/*
 * Drives the process-wide logger through direct calls and through the NALTO_LOG macros, and checks
 * what reaches its appenders. The logger is a singleton with one group mask per level, so the
 * LoggerTest fixture destroys it before and after a test, and a test that wants records must add
 * an appender and open a mask. Recording appenders write into a journal owned by the fixture,
 * which can still be read after the logger has deleted them. The LogEvent and SourceFileStem tests
 * need no logger. The later tests cover logging from inside an appender and destroying the logger
 * while other threads log.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nalto_log.h"
#include "nalto_logger.h"

namespace logger_test {

using namespace NaltoUtil;

namespace {

// Kept outside the appenders, so that closes and deletions can still be counted once the logger
// has deleted the appenders that caused them.
struct Journal {
    std::vector<std::string> entries;  // "<appender>:<message>"
    int closes = 0;
    int deletions = 0;
};

// Holds the journal by reference, so the journal must outlive the appender, including its
// destructor, which still counts into it.
class RecordingAppender : public LogAppender {
public:
    RecordingAppender(const std::string& name, Journal& journal) : m_name(name), m_journal(journal) {}
    ~RecordingAppender() override { ++m_journal.deletions; }
    void log(const LogEvent& event) override {
        m_journal.entries.push_back(m_name + ":" + event.message());
        // A copy of the whole event, because the tests look at level, source and thread id after
        // the log call has returned.
        last = event;
    }
    void close() override { ++m_journal.closes; }
    LogEvent last;

private:
    std::string m_name;
    Journal& m_journal;
};

class LoggerTest : public testing::Test {
protected:
    // An instance left behind by earlier code in the same process would bring its masks and
    // appenders into this test.
    void SetUp() override { Logger::destroy(); }
    void TearDown() override { Logger::destroy(); }

    // Appenders still linked at TearDown record their close and deletion here,
    // so the journal must outlive the test body.
    Journal journal;

    // Asks for the instance at each call, so after a destroy within a test the next call reaches
    // the fresh logger.
    Logger& logger() { return *Logger::instance(); }
    // Goes to Logger::log directly and not through the macro, so the mask test inside log itself
    // decides whether the record passes.
    void logAt(unsigned int level, unsigned int group, const std::string& message) {
        logger().log(LogEvent(level, 1, group, "src", message));
    }
};

}  // namespace

TEST(LogEvent, LevelTextsHaveSevenCharacters) {
    struct Case {
        unsigned int level;
        const char* text;
    };
    // A level is a single bit. 3 (1 and 2) and 24 (8 and 16) are combinations and 32 lies past the
    // last level, so all three read "Unknown", which has seven characters already; shorter names
    // are filled with blanks, as "None" with three.
    const Case cases[] = {{0, "None   "},  {1, "Debug  "},   {2, "Info   "},  {4, "Warn   "}, {8, "Error  "},
                          {16, "Fatal  "}, {3, "Unknown"},  {32, "Unknown"}, {24, "Unknown"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(LogEvent::getLogLevelString(c.level), c.text) << c.level;
        EXPECT_STREQ(LogEvent(c.level, 0, 0, "", "").getLogLevelString(), c.text);
    }
}

// One constructor joins a file and a line into "file(line)", the other takes the source text
// unchanged.
TEST(LogEvent, SourceFromFileAndLineAndCopies) {
    LogEvent withLine(8, 42, 1, "TimerThread", 0, "text");
    EXPECT_EQ(withLine.source(), "TimerThread(0)");
    // The largest 32-bit line number must print unsigned; a signed conversion would give -1.
    EXPECT_EQ(LogEvent(8, 42, 1, "file", 4294967295u, "").source(), "file(4294967295)");
    EXPECT_EQ(LogEvent(8, 42, 1, "as given", "m").source(), "as given");

    // A fixed time gives the copy exact seconds and nanoseconds to be compared with, independent
    // of the clock.
    withLine.setTime(DateTime(1000, 5, true));
    LogEvent copy(withLine);
    EXPECT_EQ(copy.time().seconds(), 1000);
    EXPECT_EQ(copy.time().nanoseconds(), 5);
    EXPECT_EQ(copy.level(), 8u);
    EXPECT_EQ(copy.threadId(), 42u);
    EXPECT_EQ(copy.group(), 1u);
    EXPECT_EQ(copy.message(), "text");

    LogEvent empty;
    EXPECT_EQ(empty.level(), 0u);
    EXPECT_TRUE(empty.source().empty());
}

TEST_F(LoggerTest, StartsWithAllMasksClearSoNothingPasses) {
    logger().addAppender(new RecordingAppender("A", journal));
    // 0 and 31 are not single levels, and group 0xFFFFFFFF shares a bit with any mask that is not
    // zero, so a single bit left set in a mask that these levels use would let a record through.
    for (unsigned int level : {0u, 1u, 2u, 4u, 8u, 16u, 31u})
        for (unsigned int group : {1u, 2u, 4096u, 0xFFFFFFFFu}) logAt(level, group, "x");
    EXPECT_TRUE(journal.entries.empty());
    for (unsigned int ordinal = 0; ordinal < Logger::LevelCount; ++ordinal) EXPECT_EQ(logger().groupMask(ordinal), 0u);
}

// The ordinal of a level is its bit position plus one: 1, 2, 4, 8, 16 give 1 to 5. Values that are
// not exactly one of these bits, such as 0, 3 or 32, are tested against ordinal 5, the mask of
// Fatal.
TEST_F(LoggerTest, EachLevelIsTestedAgainstItsOwnMaskOthersAgainstFatal) {
    struct Case {
        unsigned int level;
        unsigned int ordinal;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {4, 3}, {8, 4}, {16, 5}, {0, 5}, {3, 5}, {24, 5}, {32, 5}};
    logger().addAppender(new RecordingAppender("A", journal));
    for (const Case& c : cases) {
        for (unsigned int ordinal = 1; ordinal < Logger::LevelCount; ++ordinal) {
            // With one mask open at a time, a record that passes tells which mask was consulted.
            // Level 3, for example, gets through in the round for ordinal 5 and in no other.
            for (unsigned int o = 0; o < Logger::LevelCount; ++o) logger().setGroupMask(o, 0);
            logger().setGroupMask(ordinal, TraceGroup::Core);
            journal.entries.clear();
            logAt(c.level, TraceGroup::Core, "x");
            // The Api record must be dropped even where the level's mask is open; otherwise the
            // journal would hold two entries instead of one.
            logAt(c.level, TraceGroup::Api, "other group");
            EXPECT_EQ(journal.entries.size(), ordinal == c.ordinal ? 1u : 0u)
                << "level " << c.level << " mask " << ordinal;
            EXPECT_EQ(logger().isEnabled(c.level, TraceGroup::Core), ordinal == c.ordinal);
        }
    }
}

TEST_F(LoggerTest, EnableAndDisableChangeTheMasksOfEveryLevelBit) {
    logger().enableTraceLevel(0xFFFF, TraceLevel::All);
    for (unsigned int ordinal = 1; ordinal < Logger::LevelCount; ++ordinal)
        EXPECT_EQ(logger().groupMask(ordinal), 0xFFFFu);
    // Ordinal 0 has no level bit of its own, so enabling all levels leaves its mask at zero.
    EXPECT_EQ(logger().groupMask(0), 0u);
    // Takes one group out of one level: Error is bit 8 and so ordinal 4, while the mask of Warning
    // at ordinal 3 keeps its groups.
    logger().disableTraceLevel(TraceGroup::Api, TraceLevel::Error);
    EXPECT_EQ(logger().groupMask(4), 0xFFFFu & ~TraceGroup::Api);
    EXPECT_EQ(logger().groupMask(3), 0xFFFFu);
    // Info and higher covers the bits 2, 4, 8 and 16, that is ordinals 2 to 5. Debug at ordinal 1
    // keeps 0xFFFF.
    logger().disableTraceLevel(0xFFFF, TraceLevel::InfoAndHigher | 0x100);  // higher bits ignored
    EXPECT_EQ(logger().groupMask(1), 0xFFFFu);
    for (unsigned int ordinal = 2; ordinal < Logger::LevelCount; ++ordinal) EXPECT_EQ(logger().groupMask(ordinal), 0u);
}

TEST_F(LoggerTest, AppendersRunInTheOrderAddedAndRemovalHandsOwnershipBack) {
    auto* a = new RecordingAppender("A", journal);
    auto* b = new RecordingAppender("B", journal);
    auto* c = new RecordingAppender("C", journal);
    EXPECT_TRUE(logger().addAppender(a));
    EXPECT_TRUE(logger().addAppender(b));
    EXPECT_TRUE(logger().addAppender(c));
    // A refused add leaves the list as it was, which the count of three below confirms.
    EXPECT_FALSE(logger().addAppender(b));  // already linked
    EXPECT_FALSE(logger().addAppender(nullptr));
    EXPECT_EQ(logger().appenderCount(), 3u);
    logger().enableTraceLevel(TraceGroup::Core, TraceLevel::All);

    logAt(TraceLevel::Info, TraceGroup::Core, "1");
    // Removal neither closes nor deletes the appender. It stops receiving records, and the caller
    // must delete it from now on.
    logger().removeAppender(b);  // from the middle
    logAt(TraceLevel::Info, TraceGroup::Core, "2");
    logger().removeAppender(a);  // the head
    logAt(TraceLevel::Info, TraceGroup::Core, "3");
    logger().removeAppender(a);  // no longer linked: ignored
    logger().removeAppender(nullptr);
    EXPECT_EQ(logger().appenderCount(), 1u);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"A:1", "B:1", "C:1", "A:2", "C:2", "C:3"}));
    EXPECT_EQ(journal.closes, 0);
    // C is still linked and belongs to the logger, so deleting it here as well would free it
    // twice; TearDown takes care of it.
    delete a;  // the owner's again
    delete b;
    EXPECT_EQ(journal.deletions, 2);

    // After the head and the middle have gone, C is both first and last. The new B must land
    // behind it, so record 4 reaches C first and B last.
    EXPECT_TRUE(logger().addAppender(b = new RecordingAppender("B", journal)));  // re-link after the tail
    logAt(TraceLevel::Info, TraceGroup::Core, "4");
    EXPECT_EQ(journal.entries.back(), "B:4");
}

TEST_F(LoggerTest, DestroyClosesThenDeletesAppendersAndLeavesAFreshLogger) {
    logger().addAppender(new RecordingAppender("A", journal));
    logger().addAppender(new RecordingAppender("B", journal));
    logger().enableTraceLevel(TraceGroup::Core, TraceLevel::All);
    Logger::destroy();
    EXPECT_EQ(journal.closes, 2);
    EXPECT_EQ(journal.deletions, 2);
    Logger::destroy();  // no instance: nothing happens

    // The logger is created on demand, so asking for it after a destroy gives a new one without
    // the old appenders and masks.
    ASSERT_NE(Logger::instance(), nullptr);
    EXPECT_EQ(logger().appenderCount(), 0u);
    EXPECT_FALSE(logger().isEnabled(TraceLevel::Info, TraceGroup::Core));
}

namespace {
int g_evaluations = 0;
// A message operand with a visible side effect: the counter tells whether the macro evaluated its
// stream expression.
const char* counted(const char* text) {
    ++g_evaluations;
    return text;
}

// Logs again from inside the logger's lock on the same thread.
class EchoAppender : public LogAppender {
public:
    // Answers "outer" and nothing else. The nested record comes back to this same appender, and
    // without the test on the text it would recurse without end.
    void log(const LogEvent& event) override {
        if (event.message() == "outer") NALTO_LOG(TraceLevel::Info, TraceGroup::Core, "inner");
    }
    void close() override {}
};
}  // namespace

// The macro tests the mask before it touches the message expression, so costly operands cost
// nothing for a record that is dropped.
TEST_F(LoggerTest, LogHelperBuildsNothingForADroppedRecord) {
    auto* appender = new RecordingAppender("A", journal);
    logger().addAppender(appender);
    g_evaluations = 0;
    NALTO_LOG(TraceLevel::Error, TraceGroup::Core, "value " << counted("x"));
    EXPECT_EQ(g_evaluations, 0);
    logger().enableTraceLevel(TraceGroup::Api, TraceLevel::Error);
    NALTO_LOG(TraceLevel::Error, TraceGroup::Core, "value " << counted("x"));  // other group
    // Api is open for Error alone. Level and group must match in the same mask, so a Warning for
    // Api is dropped.
    NALTO_LOG(TraceLevel::Warning, TraceGroup::Api, "value " << counted("x"));  // other level
    EXPECT_EQ(g_evaluations, 0);
    EXPECT_FALSE(NALTO_LOG_ENABLED(TraceLevel::Warning, TraceGroup::Api));
    EXPECT_TRUE(journal.entries.empty());
}

TEST_F(LoggerTest, LogHelperWritesAFullRecord) {
    auto* appender = new RecordingAppender("A", journal);
    logger().addAppender(appender);
    logger().enableTraceLevel(TraceGroup::Stack, TraceLevel::Warning);
    const char* missing = nullptr;
    // Must stay directly above the macro call, because the record carries the line of that call; a
    // line put in between breaks the source check below.
    const unsigned int line = __LINE__ + 1;
    NALTO_LOG(TraceLevel::Warning, TraceGroup::Stack, "code " << 0x80AB0000u << " name " << missing);
    ASSERT_EQ(journal.entries.size(), 1u);
    // Refers to the appender's member, so it shows the newest record and changes with the next log
    // call.
    const LogEvent& event = appender->last;
    // 0x80AB0000 is streamed as the decimal number 2158690304, and a null char pointer becomes a
    // fixed text instead of being read.
    EXPECT_EQ(event.message(), "code 2158690304 name  -- null char* string -- ");
    EXPECT_EQ(event.level(), TraceLevel::Warning);
    EXPECT_EQ(event.group(), TraceGroup::Stack);
    EXPECT_EQ(event.source(), "logger_test(" + std::to_string(line) + ")");
    // The thread id is cut to an unsigned int in the event, so the expected value needs the same
    // cast.
    EXPECT_EQ(event.threadId(), static_cast<unsigned int>(pthread_self()));

    NALTO_LOG_SRC(TraceLevel::Warning, TraceGroup::Stack, "TimerThread", "named");
    // A search from the back that starts at position 0 can match only at the front, so this tests
    // the prefix and leaves the line number open.
    EXPECT_EQ(appender->last.source().rfind("TimerThread(", 0), 0u);
    NALTO_LOG_AT(TraceLevel::Warning, TraceGroup::Stack, "Processor", 7u, "");
    EXPECT_EQ(appender->last.source(), "Processor(7)");
    EXPECT_EQ(appender->last.message(), "");
}

/* A record quotes what a peer or a file sent (a NodeId, a browse name): its
 * control bytes never start a line of their own in a file read line by
 * line, a text escaped already is not escaped twice, and a record longer
 * than the bound is cut naming its length. */
TEST_F(LoggerTest, RecordsEscapeControlBytesAndAreCutAtTheBound) {
    auto* appender = new RecordingAppender("A", journal);
    logger().addAppender(appender);
    logger().enableTraceLevel(TraceGroup::Core, TraceLevel::Error);
    const struct {
        std::string quoted;
        std::string recorded;
    } cases[] = {
        {"ns=1;s=plain", "ns=1;s=plain"},
        {"ns=1;s=a\nERROR forged line", "ns=1;s=a\\nERROR forged line"},
        {"ns=1;s=a\r\tb", "ns=1;s=a\\r\\tb"},
        {std::string("ns=1;s=a\x01\x1b[31m\x7f", 15), "ns=1;s=a\\x01\\x1B[31m\\x7F"},
        {"escaped already: a\\nb and C:\\path", "escaped already: a\\nb and C:\\path"},
        {"UTF-8 stays: \xc3\xa4\xe2\x82\xac", "UTF-8 stays: \xc3\xa4\xe2\x82\xac"},
    };
    // Newline, return and tab become their two-character escapes; other control bytes and 0x7F
    // become \x with two upper case hex digits. Backslashes and bytes above 0x7F pass unchanged,
    // which keeps escaped text and UTF-8 as they were.
    for (const auto& c : cases) {
        NALTO_LOG(TraceLevel::Error, TraceGroup::Core, "node " << c.quoted << " refused");
        EXPECT_EQ(appender->last.message(), "node " + c.recorded + " refused");
    }
    const std::string huge(Logger::kMaxRecordBytes + 10, 'x');
    NALTO_LOG(TraceLevel::Error, TraceGroup::Core, huge);
    const std::string& cut = appender->last.message();
    // The bound applies to the kept text; the 32 bytes leave room for the note about the length.
    EXPECT_LE(cut.size(), Logger::kMaxRecordBytes + 32);
    // The number is the length before the cut, and the leading x shows that the note follows
    // directly on kept text.
    const std::string tail = "x... (" + std::to_string(huge.size()) + " bytes)";
    // Stops the test before the subtraction below could wrap around for a record shorter than the
    // note.
    ASSERT_GT(cut.size(), tail.size());
    EXPECT_EQ(cut.substr(cut.size() - tail.size()), tail);
    EXPECT_EQ(cut.find('\n'), std::string::npos);
}

// The echo appender comes first, so the nested record runs through the whole list before the outer
// one moves on, and A sees "inner" first. A lock that its own thread cannot take again would hang
// here.
TEST_F(LoggerTest, AnAppenderMayLogOnItsOwnThread) {
    logger().addAppender(new EchoAppender());
    logger().addAppender(new RecordingAppender("A", journal));
    logger().enableTraceLevel(TraceGroup::Core, TraceLevel::Info);
    NALTO_LOG(TraceLevel::Info, TraceGroup::Core, "outer");
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"A:inner", "A:outer"}));
}

namespace {
// Counts what reaches it; the logger calls it under its own lock.
class CountingAppender : public LogAppender {
public:
    // The counter is atomic because the test thread reads it without the logger's lock while
    // writers raise it.
    explicit CountingAppender(std::atomic<int>& count) : m_count(count) {}
    void log(const LogEvent&) override { ++m_count; }
    void close() override {}

private:
    std::atomic<int>& m_count;
};
}  // namespace

/* Every thread logs through the logger's pointer without a lock (the mask
 * test) while the library may destroy the logger on another thread (the last
 * trace facade going, a test resetting it): the logger those calls hold must
 * stay whole (the sanitizer build sees the use after free otherwise), and
 * each record reaches an appender or none. */
TEST_F(LoggerTest, DestroyWhileOtherThreadsLogFreesNothingUnderThem) {
    std::atomic<int> delivered{0};
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&] {
            ++started;
            // The yield: where the threads share one core, the rounds' yields would hand each writer a whole slice.
            while (!done.load()) {
                NALTO_LOG(TraceLevel::Info, TraceGroup::Core, "busy " << 1);
                std::this_thread::yield();
            }
        });
    }
    while (started.load() < 3) std::this_thread::yield();
    // 300 rounds, and more (up to 30 s) until a writer got a record through: a loaded machine may not run them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The first 300 rounds run in any case. After that the loop goes on only while no record has
    // been delivered and the deadline has not passed.
    for (int round = 0; round < 300 || (delivered.load() == 0 && std::chrono::steady_clock::now() < deadline);
         ++round) {
        Logger* logger = Logger::instance();
        ASSERT_NE(logger, nullptr);
        // Each round needs a new appender, since the destroy at its end deletes the one before. It
        // is linked before the mask opens, so a record that passes the new mask finds it in place.
        logger->addAppender(new CountingAppender(delivered));
        logger->enableTraceLevel(TraceGroup::Core, TraceLevel::Info);
        if (round < 300)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Logger::destroy();
    }
    // The writers are joined before the final checks, so no other thread of this test touches the
    // logger or the counters any more.
    done = true;
    for (std::thread& writer : writers) writer.join();
    EXPECT_GT(delivered.load(), 0);
    EXPECT_EQ(logger().appenderCount(), 0u);
    EXPECT_FALSE(logger().isEnabled(TraceLevel::Info, TraceGroup::Core));
}

TEST(SourceFileStem, DropsFolderAndLastExtension) {
    struct Case {
        const char* path;
        const char* stem;
    };
    // Only the last extension goes, so "x.tar.gz" keeps "x.tar". The dot in "dir.d/file" belongs
    // to the folder and must not be taken for an extension.
    const Case cases[] = {{"/a/b/TimerThread.cpp", "TimerThread"}, {"x.tar.gz", "x.tar"}, {"plain", "plain"},
                          {"dir.d/file", "file"},                 {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(sourceFileStem(c.path), c.stem) << c.path;
    EXPECT_EQ(sourceFileStem(nullptr), "");
}

}  // namespace logger_test
