/*
 * Drives the QxTrace facade through its _API methods and checks what reaches the logger and its
 * outputs. A written line has its group and level corrected, must pass the logger's masks, and
 * then goes to the attached appenders: file, TCP, console, callback or the collecting one defined
 * here. Callback records take one more step, through the trace slot of the common callback table,
 * which the tests fill with a recorder, with the real slot function or with null. Facade, logger,
 * slot and the delivery list are process-wide, so the fixture resets them around a test, and its
 * order of release and creation matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "QxTrace.h"
#include "api/trace.h"
#include "capi/QxCallbackTables.h"
#include "log_viewer.h"
#include "nalto_logger.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "temp_dir.h"

namespace qxtrace_test {

using namespace NaltoUtil;

namespace {

// One call of the trace slot. The texts are strings, so they are copied out of the slot's char
// pointers and stay readable after the call has returned.
struct Delivery {
    QxTraceCallback callback;
    std::string time, level, group, source, message;
    unsigned int threadId;
};

// Guards g_deliveries, because the concurrent test lets two threads log through recordingSlot.
// SetUp clears the list without the lock, which holds as long as no worker thread outlives its
// test.
std::mutex g_deliveriesLock;
std::vector<Delivery> g_deliveries;

// Stands in for the object interface's trace slot.
void recordingSlot(QxTraceCallback callback, const char* time, const char* level, unsigned int threadId,
                   const char* group, const char* source, const char* message) {
    std::lock_guard<std::mutex> guard(g_deliveriesLock);
    g_deliveries.push_back({callback, time, level, group, source, message, threadId});
}

void applicationCallback(const std::string&, const std::string&, unsigned int, const std::string&,
                         const std::string&, const std::string&) {}
void otherApplicationCallback(const std::string&, const std::string&, unsigned int, const std::string&,
                              const std::string&, const std::string&) {}

// Installs a table in which every entry but the trace slot is null. Passing null for the slot as
// well takes the recorder out again.
void installTraceSlot(QxTraceLogMessageFunction slot) {
    QxCommonCallbackFunctions table = {};
    table.m_QxTraceLogMessage = slot;
    QxCommonAdvise(&table);
}

// Keeps every record that reaches the logger.
class CollectingAppender : public LogAppender {
public:
    // Keeps a reference to the caller's vector, so that vector must outlive any logging done while
    // the appender is attached. Nothing locks it; use it in tests that log from one thread.
    explicit CollectingAppender(std::vector<LogEvent>& into) : m_into(into) {}
    void log(const LogEvent& event) override { m_into.push_back(event); }
    void close() override {}

private:
    std::vector<LogEvent>& m_into;
};

class QxTraceTest : public testing::Test {
protected:
    // The old facade goes first, then the logger, and then the new facade is fetched. Tests count
    // appenders from zero and expect groups they did not enable to be filtered, so neither
    // appenders nor masks may survive from the test before.
    void SetUp() override {
        QxTrace::releaseInstance();
        Logger::destroy();
        g_deliveries.clear();
        trace = QxTrace::getInstance();
    }
    void TearDown() override {
        // Drops the fixture's own reference before the singleton is released; while it is held,
        // the facade and its outputs would live on past releaseInstance.
        trace = nullptr;
        QxTrace::releaseInstance();
        installTraceSlot(nullptr);
    }
    void enableEverything() { trace->enableTraceLevel_API(TraceGroup::All, TraceLevel_All); }
    void collect() { Logger::instance()->addAppender(new CollectingAppender(records)); }
    // Returns a copy made under the lock, so a test can go through it while the list itself may
    // still grow. Fetch it again after more logging, as the copy does not follow.
    std::vector<Delivery> deliveries() {
        std::lock_guard<std::mutex> guard(g_deliveriesLock);
        return g_deliveries;
    }

    // A counting pointer: a facade held here or in a copy stays alive after releaseInstance, which
    // the test with the older facade relies on.
    KwCmnPointer<QxTrace> trace;
    std::vector<LogEvent> records;
};

}  // namespace

TEST_F(QxTraceTest, SingletonIsTheTraceClass) {
    EXPECT_EQ(QxTrace::getInstance().get(), trace.get());
    EXPECT_EQ(trace->getApiObjectType(), 7u);
    EXPECT_FALSE(trace->isOfType(ApiClassType_Trace));
    EXPECT_NE(Logger::instance(), nullptr);
}

// A line may carry one of the groups User1 to User4, Api or ModelDesignerImport, and a single
// level. Anything else is replaced by User1 or Error, and a record about the correction is written
// before the line itself.
TEST_F(QxTraceTest, WriteLineCorrectsForeignGroupsAndLevels) {
    const char* groupError = "Invalid user group - correcting to User1";
    const char* levelError = "Invalid trace level - corrrecting to Error";
    struct Case {
        unsigned int level, group;
        std::vector<const char*> errors;  // records before the line, in order
        unsigned int writtenLevel, writtenGroup;
    };
    // Combined values are refused like unknown ones: Stack | User1 contains a permitted group but
    // still becomes User1, and InfoAndHigher becomes Error. The last case fixes the order of the
    // checks, group before level: level 0 with Statistics gives three records, the group error,
    // the level error and then the line as Error/User1.
    const Case cases[] = {
        {TraceLevel::Info, TraceGroup::User2, {}, TraceLevel::Info, TraceGroup::User2},
        {TraceLevel::Fatal, TraceGroup::ModelDesignerImport, {}, TraceLevel::Fatal, TraceGroup::ModelDesignerImport},
        {TraceLevel::Debug, TraceGroup::Api, {}, TraceLevel::Debug, TraceGroup::Api},
        {TraceLevel::Info, TraceGroup::Core, {groupError}, TraceLevel::Info, TraceGroup::User1},
        {TraceLevel::Warning, TraceGroup::Stack | TraceGroup::User1, {groupError}, TraceLevel::Warning,
         TraceGroup::User1},
        {TraceLevel::Info, 0, {groupError}, TraceLevel::Info, TraceGroup::User1},
        {3, TraceGroup::User3, {levelError}, TraceLevel::Error, TraceGroup::User3},
        {TraceLevel_InfoAndHigher, TraceGroup::User4, {levelError}, TraceLevel::Error, TraceGroup::User4},
        {32, TraceGroup::Api, {levelError}, TraceLevel::Error, TraceGroup::Api},
        {0, TraceGroup::Statistics, {groupError, levelError}, TraceLevel::Error, TraceGroup::User1},
    };
    // The corrections are logged as Error in group Core and pass the masks like any other record,
    // so enabling just the groups of the lines would hide them.
    enableEverything();
    collect();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << "/" << c.group);
        records.clear();
        trace->writeLine_API(static_cast<tagEnumTraceLevel>(c.level), c.group, "the line", "my source");
        // Must be an ASSERT: the indexing and records.back() below would read past the end if
        // records were missing.
        ASSERT_EQ(records.size(), c.errors.size() + 1);
        for (size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(records[i].message(), c.errors[i]);
            EXPECT_EQ(records[i].level(), TraceLevel::Error);
            EXPECT_EQ(records[i].group(), TraceGroup::Core);
            // rfind with position 0 can match only at the start, which makes this a prefix test;
            // what follows the parenthesis is left open.
            EXPECT_EQ(records[i].source().rfind("QxTrace(", 0), 0u) << records[i].source();
        }
        const LogEvent& line = records.back();
        EXPECT_EQ(line.message(), "the line");
        EXPECT_EQ(line.source(), "my source");
        EXPECT_EQ(line.level(), c.writtenLevel);
        EXPECT_EQ(line.group(), c.writtenGroup);
        EXPECT_EQ(line.threadId(), static_cast<unsigned int>(Thread::getCurrentThreadId()));
    }

    records.clear();
    // Null message and source are accepted and arrive as empty strings, without a correction
    // record.
    trace->writeLine_API(TraceLevel_Info, TraceGroup::Api, nullptr, nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message(), "");
    EXPECT_EQ(records[0].source(), "");
}

// With just Warning enabled for User1, the first line fails on its level, the second on its group,
// and the third matches both. A permitted group and level therefore do not bypass the masks.
TEST_F(QxTraceTest, WrittenLinesStillPassTheMasks) {
    collect();
    trace->enableTraceLevel_API(TraceGroup::User1, TraceLevel_Warning);
    trace->writeLine_API(TraceLevel_Info, TraceGroup::User1, "filtered", "");
    trace->writeLine_API(TraceLevel_Warning, TraceGroup::User2, "filtered too", "");
    trace->writeLine_API(TraceLevel_Warning, TraceGroup::User1, "passes", "");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message(), "passes");
}

TEST_F(QxTraceTest, WriteSourceLineAppendsTheLine) {
    enableEverything();
    collect();
    trace->writeSourceLine_API(TraceLevel_Info, TraceGroup::Api, "m", nullptr, 7);
    trace->writeSourceLine_API(TraceLevel_Info, TraceGroup::Api, "m", "file.cpp", 12);
    // The largest 32-bit line number must print as unsigned; a signed conversion would give f(-1).
    trace->writeSourceLine_API(TraceLevel_Info, TraceGroup::Api, "m", "f", 4294967295u);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].source(), "(7)");
    EXPECT_EQ(records[1].source(), "file.cpp(12)");
    EXPECT_EQ(records[2].source(), "f(4294967295)");
}

// The logger keeps one mask per level ordinal, and the bits in it are groups. Api is bit 2 and
// Error has ordinal 4, so disabling Error for Api turns 0xFFFF into 0xFFFD in that mask and leaves
// the other four alone.
TEST_F(QxTraceTest, TraceLevelsSetAndClearGroupMasks) {
    Logger* logger = Logger::instance();
    trace->enableTraceLevel_API(0xFFFF, TraceLevel_All);
    for (unsigned int ordinal = 1; ordinal <= 5; ++ordinal) EXPECT_EQ(logger->groupMask(ordinal), 0xFFFFu);
    trace->disableTraceLevel_API(TraceGroup::Api, TraceLevel_Error);
    for (unsigned int ordinal = 1; ordinal <= 5; ++ordinal)
        EXPECT_EQ(logger->groupMask(ordinal), ordinal == 4 ? 0xFFFDu : 0xFFFFu) << ordinal;

    trace->disableTraceLevel_API(0xFFFF, TraceLevel_All);
    trace->enableTraceLevel_API(TraceGroup::Core, TraceLevel_InfoAndHigher);
    // Stack is bit 4. Had the value 32 been taken for a level, some mask would hold 4 or 5 instead
    // of the 0 and 1 expected below.
    trace->enableTraceLevel_API(TraceGroup::Stack, static_cast<tagEnumTraceLevel>(32));  // no level bit
    EXPECT_EQ(logger->groupMask(0), 0u);
    EXPECT_EQ(logger->groupMask(1), 0u);
    // InfoAndHigher covers ordinals 2 to 5, so Core's bit 1 shows up in these four masks and
    // ordinal 1 stays empty.
    for (unsigned int ordinal = 2; ordinal <= 5; ++ordinal) EXPECT_EQ(logger->groupMask(ordinal), 1u);
}

TEST_F(QxTraceTest, FileLoggingIsReplacedAndDisabled) {
    TempDir dir;
    EXPECT_EQ(trace->getFileName_API(), nullptr);
    EXPECT_EQ(trace->enableFileLogging_API(dir.file("first.log").c_str(), 1000, 2, 0), OpcUa_Good);
    EXPECT_EQ(trace->enableFileLogging_API(dir.file("second.log").c_str(), 5000, 3, 64), OpcUa_Good);
    EXPECT_EQ(Logger::instance()->appenderCount(), 1u);
    // The path passed in was a temporary that died with its statement, so the name read back here
    // has to come from a copy of its own.
    EXPECT_STREQ(trace->getFileName_API(), dir.file("second.log").c_str());
    EXPECT_EQ(trace->getFileMaxSize_API(), 5000u);
    EXPECT_EQ(trace->getMaximumBackups_API(), 3u);

    // A refused call must leave the running output alone: the second file is still the current one
    // afterwards.
    EXPECT_EQ(trace->enableFileLogging_API(nullptr, 1, 1, 0), OpcUa_BadInvalidArgument);
    EXPECT_STREQ(trace->getFileName_API(), dir.file("second.log").c_str());

    enableEverything();
    trace->writeLine_API(TraceLevel_Error, TraceGroup::User1, "to the file", "here");
    trace->disableFileLogging_API();
    EXPECT_EQ(trace->getFileName_API(), nullptr);
    EXPECT_EQ(trace->getFileMaxSize_API(), 0u);
    EXPECT_EQ(trace->getMaximumBackups_API(), 0u);
    EXPECT_EQ(Logger::instance()->appenderCount(), 0u);
    // The file is read after the disable, when the line has to be on disk. first.log stays empty
    // because the line was written after the second enable had replaced it.
    EXPECT_NE(dir.read("second.log").find("to the file"), std::string::npos);
    EXPECT_EQ(dir.read("first.log"), "");
    trace->disableFileLogging_API();  // nothing left to disable
}

// Storing a port attaches no appender. TCP output starts with enableTcpLogging_API, which takes a
// port of its own.
TEST_F(QxTraceTest, SocketPortIsOnlyStored) {
    EXPECT_EQ(trace->getSocketPort_API(), 0u);
    EXPECT_EQ(trace->setSocketPort_API(4711), OpcUa_Good);
    EXPECT_EQ(trace->getSocketPort_API(), 4711u);
    EXPECT_EQ(Logger::instance()->appenderCount(), 0u);
}

namespace {
// Sends what a standard stream's descriptor receives into a file while it lives.
class StreamIntoFile {
public:
    // The flush comes first so that text buffered earlier still goes to the old destination. dup
    // keeps that destination, and dup2 puts the file behind the same descriptor number, which the
    // stream goes on using; target can then be closed, as the descriptor holds the file open. If
    // open fails, the stream stays where it was and restore still works.
    StreamIntoFile(FILE* stream, const std::string& file) : m_stream(stream), m_fd(fileno(stream)) {
        fflush(m_stream);
        m_saved = dup(m_fd);
        const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (target >= 0) {
            dup2(target, m_fd);
            close(target);
        }
    }
    ~StreamIntoFile() { restore(); }
    // A copy would share m_saved, and both objects would then restore and close the same
    // descriptor.
    StreamIntoFile(const StreamIntoFile&) = delete;
    StreamIntoFile& operator=(const StreamIntoFile&) = delete;
    // Flushes while the descriptor still points to the file; after dup2 the buffered text would
    // land on the real stream. Setting m_saved to -1 turns a second call, such as the
    // destructor's, into a no-op.
    void restore() {
        if (m_saved < 0) return;
        fflush(m_stream);
        dup2(m_saved, m_fd);
        close(m_saved);
        m_saved = -1;
    }

private:
    FILE* m_stream;
    int m_fd;
    int m_saved;
};

// The search resumes one character after a match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}
}  // namespace

/* Each console switch writes every record that passes the masks to its own
 * stream, one line in the log file's layout; enabling it again replaces it,
 * and the disable switch (or stop) ends it. */
TEST_F(QxTraceTest, ConsoleSwitchesWriteThePassingRecordsToTheirStream) {
    // Holds pointers to the switch methods so that the same scenario runs for both streams. They
    // are called with ->* on the raw pointer from trace.get().
    struct Switch {
        const char* name;
        tagEnumStatusCode (QxTrace::*enable)();
        void (QxTrace::*disable)();
        bool toStdOut;
    } switches[] = {
        {"stdout", &QxTrace::enableStdOutLogging_API, &QxTrace::disableStdOutLogging_API, true},
        {"stderr", &QxTrace::enableStdErrLogging_API, &QxTrace::disableStdErrLogging_API, false},
    };
    trace->enableTraceLevel_API(TraceGroup::User1, TraceLevel_Warning);
    for (const Switch& console : switches) {
        SCOPED_TRACE(console.name);
        TempDir dir;
        // Results are kept in locals and checked once the streams are restored. A failing
        // expectation inside the block would print to stdout and so end up in the captured file.
        tagEnumStatusCode first, second;
        unsigned int linked, afterDisable;
        {
            // Both streams are captured, although one switch is on, so that the other stream can
            // be shown to stay empty.
            StreamIntoFile out(stdout, dir.file("out")), err(stderr, dir.file("err"));
            first = (trace.get()->*console.enable)();
            second = (trace.get()->*console.enable)();
            linked = Logger::instance()->appenderCount();
            trace->writeLine_API(TraceLevel_Warning, TraceGroup::User1, "passes the masks", "here.cpp(7)");
            trace->writeLine_API(TraceLevel_Info, TraceGroup::User1, "level not enabled", "");
            trace->writeLine_API(TraceLevel_Warning, TraceGroup::User2, "group not enabled", "");
            (trace.get()->*console.disable)();
            afterDisable = Logger::instance()->appenderCount();
            trace->writeLine_API(TraceLevel_Warning, TraceGroup::User1, "after the disable", "");
        }
        EXPECT_EQ(first, OpcUa_Good);
        EXPECT_EQ(second, OpcUa_Good);
        EXPECT_EQ(linked, 1u);
        EXPECT_EQ(afterDisable, 0u);
        const std::string written = dir.read(console.toStdOut ? "out" : "err");
        const std::string other = dir.read(console.toStdOut ? "err" : "out");
        EXPECT_EQ(Count(written, "passes the masks"), 1u) << written;
        // The twelve characters after the date hold a time such as 00:05:09.007. A decimal number,
        // eight hex digits in parentheses, the short level name, the source and the message
        // follow, ended by a newline.
        EXPECT_TRUE(std::regex_search(written, std::regex("^\\d{4}\\.\\d\\d\\.\\d\\d [0-9:.]{12} +\\d+ \\(0x[0-9A-F]{8}\\) "
                                                          "Warn +here\\.cpp\\(7\\) passes the masks\\n$")))
            << written;
        EXPECT_EQ(other, "");
    }

    TempDir dir;
    {
        StreamIntoFile out(stdout, dir.file("out")), err(stderr, dir.file("err"));
        trace->enableStdOutLogging_API();
        trace->enableStdErrLogging_API();
        // Both consoles are on at this point, so stop_API has to detach two appenders, and the
        // line after it may reach neither stream.
        trace->stop_API();
        trace->writeLine_API(TraceLevel_Warning, TraceGroup::User1, "after stop", "");
    }
    EXPECT_EQ(Logger::instance()->appenderCount(), 0u);
    EXPECT_EQ(dir.read("out") + dir.read("err"), "");
}

TEST_F(QxTraceTest, TcpLoggingStreamsWrittenLines) {
    LogViewer viewer;
    ASSERT_TRUE(viewer.listen());
    EXPECT_EQ(trace->enableTcpLogging_API(nullptr, viewer.port(), 10), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Logger::instance()->appenderCount(), 0u);
    ASSERT_EQ(trace->enableTcpLogging_API("127.0.0.1", viewer.port(), 10), OpcUa_Good);
    EXPECT_EQ(Logger::instance()->appenderCount(), 1u);
    enableEverything();
    // The line is written before the viewer accepts the connection, so the record has to wait
    // until readFrame fetches it.
    trace->writeLine_API(TraceLevel_Warning, TraceGroup::User2, "over the wire", "src");
    ASSERT_TRUE(viewer.accept());
    ViewerFrame frame;
    ASSERT_TRUE(viewer.readFrame(frame));
    EXPECT_EQ(frame.message(), "over the wire");
    // The viewer finds the level in byte 3 of the frame and the group, as a 64-bit value, where
    // u64(32) reads it. Moving either in the sender breaks this check.
    EXPECT_EQ(frame.bytes[3], TraceLevel::Warning);
    EXPECT_EQ(frame.u64(32), TraceGroup::User2);
    trace->disableTcpLogging_API();
    EXPECT_EQ(Logger::instance()->appenderCount(), 0u);
}

TEST_F(QxTraceTest, CallbackReceivesTheRecordAsTexts) {
    installTraceSlot(recordingSlot);
    enableEverything();
    EXPECT_EQ(trace->enableCallbackLogging_API(nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Logger::instance()->appenderCount(), 0u);
    ASSERT_EQ(trace->enableCallbackLogging_API(applicationCallback), OpcUa_Good);

    // Goes straight to the logger instead of through writeLine_API, because the expected texts
    // need a fixed time and thread id. The 7000000 comes out as .007, so that argument counts
    // nanoseconds.
    LogEvent event(TraceLevel::Warning, 0xABCD, TraceGroup::ModelDesignerImport, "src(1)", "text");
    event.setTime(DateTime(951782709, 7000000, true));  // 2000-02-29 00:05:09.007 UTC
    Logger::instance()->log(event);
    // Core is not permitted for written lines, so this call delivers two records, the correction
    // and the line as User1. With the event above that makes three.
    trace->writeLine_API(TraceLevel_Debug, TraceGroup::Core, "corrected", "s");

    std::vector<Delivery> got = deliveries();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].callback, &applicationCallback);
    EXPECT_EQ(got[0].time, "2000.02.29 00:05:09.007");
    // Level texts are padded with blanks to seven characters: Warn gets three, Error and Debug
    // two.
    EXPECT_EQ(got[0].level, "Warn   ");
    EXPECT_EQ(got[0].threadId, 0xABCDu);
    EXPECT_EQ(got[0].group, "ModelDesigner");
    EXPECT_EQ(got[0].source, "src(1)");
    EXPECT_EQ(got[0].message, "text");
    EXPECT_EQ(got[1].level, "Error  ");
    EXPECT_EQ(got[1].group, "Core");
    EXPECT_EQ(got[1].message, "Invalid user group - correcting to User1");
    EXPECT_EQ(got[2].level, "Debug  ");
    EXPECT_EQ(got[2].group, "User1");
    // The time of a line written now cannot be predicted, so just its layout is checked.
    EXPECT_TRUE(std::regex_match(got[2].time, std::regex(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3})")));

    // A refused callback leaves the one in force; a new one replaces it.
    EXPECT_EQ(trace->enableCallbackLogging_API(nullptr), OpcUa_BadInvalidArgument);
    ASSERT_EQ(trace->enableCallbackLogging_API(otherApplicationCallback), OpcUa_Good);
    EXPECT_EQ(Logger::instance()->appenderCount(), 1u);
    trace->writeLine_API(TraceLevel_Info, TraceGroup::Api, "replaced", "");
    got = deliveries();
    ASSERT_EQ(got.size(), 4u);
    // The application's function pointer is handed to the slot along with the record, which shows
    // which of the two callbacks is in force.
    EXPECT_EQ(got[3].callback, &otherApplicationCallback);

    trace->disableCallbackLogging_API();
    trace->writeLine_API(TraceLevel_Info, TraceGroup::Api, "after disable", "");
    EXPECT_EQ(deliveries().size(), 4u);
    EXPECT_EQ(Logger::instance()->appenderCount(), 0u);
}

// A text exists for a single known group bit. Zero, the combination 3 (Core and Api) and the full
// mask 65535 get the same fallback text and not a null pointer.
TEST_F(QxTraceTest, GroupTexts) {
    const std::pair<unsigned int, const char*> cases[] = {
        {1, "Core"},   {2, "Api"},    {4, "Stack"},  {8, "DiagnosticInformation"}, {16, "Statistics"},
        {256, "User1"}, {512, "User2"}, {1024, "User3"}, {2048, "User4"}, {4096, "ModelDesigner"},
        {0, "<Unknown EnumTraceGroup value>"}, {3, "<Unknown EnumTraceGroup value>"},
        {65535, "<Unknown EnumTraceGroup value>"}};
    for (const auto& c : cases) EXPECT_STREQ(QxTrace::getGroupText(c.first), c.second) << c.first;
}

// Needs neither facade nor logger, hence no fixture. The texts leave out the prefix of the
// enumerator: TraceLevel_Warning is found under "Warning".
TEST(QxTraceTypes, ShareTheEnumerationNameTables) {
    EXPECT_STREQ(QxGetEnumTraceLevelString(TraceLevel_ErrorAndHigher), "ErrorAndHigher");
    EXPECT_EQ(QxGetEnumTraceLevelFromString("Warning"), TraceLevel_Warning);
    EXPECT_STREQ(QxGetEnumStatusCodeString(QxStatus(OpcUa_BadInvalidArgument)), "BadInvalidArgument");
}

TEST_F(QxTraceTest, NothingIsDeliveredWithoutTheTraceSlot) {
    enableEverything();
    collect();
    ASSERT_EQ(trace->enableCallbackLogging_API(applicationCallback), OpcUa_Good);
    trace->writeLine_API(TraceLevel_Info, TraceGroup::Api, "passes the masks", "");
    // The collected record proves that the line passed the masks, so the empty delivery list can
    // be put down to the missing slot. Enabling the callback succeeds even without one.
    EXPECT_EQ(records.size(), 1u);
    EXPECT_TRUE(deliveries().empty());
}

namespace {
// Global because the callback is a plain function pointer and has no way to carry a test's state.
std::vector<std::string> g_applicationCalls;
void stringCallback(const std::string& time, const std::string& level, unsigned int threadId,
                    const std::string& group, const std::string& source, const std::string& message) {
    // Joins the arguments with bars so that one comparison covers their values and order. Of the
    // time it keeps the first two characters, "20" for the year 2000.
    g_applicationCalls.push_back(time.substr(0, 2) + "|" + level + "|" + std::to_string(threadId) + "|" + group +
                                 "|" + source + "|" + message);
}
}  // namespace

TEST_F(QxTraceTest, ObjectInterfaceSlotCallsTheApplication) {
    g_applicationCalls.clear();
    // Uses the real slot function in place of the recorder, so the record runs the whole way:
    // logger, callback appender, slot, then the application's function with its texts as strings
    // again.
    installTraceSlot(_QxTraceLogMessage);
    trace->enableTraceLevel_API(TraceGroup::User1, TraceLevel_Warning);
    ASSERT_EQ(trace->enableCallbackLogging_API(stringCallback), OpcUa_Good);
    LogEvent event(TraceLevel::Warning, 42, TraceGroup::User1, "where", "what");
    event.setTime(DateTime(951782709, 0, true));
    Logger::instance()->log(event);
    ASSERT_EQ(g_applicationCalls.size(), 1u);
    EXPECT_EQ(g_applicationCalls[0], "20|Warn   |42|User1|where|what");
}

namespace {
// Notes the name of a disable method and then runs the base version, so the outputs are still
// switched off. This works because the methods are virtual and stop_API reaches them through the
// object.
class OrderRecordingTrace : public QxTrace {
public:
    std::vector<std::string> calls;
    void disableFileLogging_API() override {
        calls.push_back("file");
        QxTrace::disableFileLogging_API();
    }
    void disableTcpLogging_API() override {
        calls.push_back("tcp");
        QxTrace::disableTcpLogging_API();
    }
    void disableCallbackLogging_API() override {
        calls.push_back("callback");
        QxTrace::disableCallbackLogging_API();
    }
};
}  // namespace

TEST_F(QxTraceTest, StopDisablesFileTcpAndCallbackInThisOrder) {
    TempDir dir;
    LogViewer viewer;
    installTraceSlot(recordingSlot);
    enableEverything();
    ASSERT_EQ(trace->enableFileLogging_API(dir.file("t.log").c_str(), 100000, 1, 0), OpcUa_Good);
    // listen() is not called on this viewer, so Good means that the output was attached, not that
    // a connection exists.
    ASSERT_EQ(trace->enableTcpLogging_API("127.0.0.1", viewer.port(), 5), OpcUa_Good);
    ASSERT_EQ(trace->enableCallbackLogging_API(applicationCallback), OpcUa_Good);
    EXPECT_EQ(Logger::instance()->appenderCount(), 3u);

    trace->stop_API();
    EXPECT_EQ(Logger::instance()->appenderCount(), 0u);
    EXPECT_EQ(trace->getFileName_API(), nullptr);
    EXPECT_EQ(Logger::instance()->groupMask(4), 0xFFFFu);  // masks untouched
    trace->writeLine_API(TraceLevel_Info, TraceGroup::Api, "after stop", "");
    // Api/Info still passes the masks after the stop; the line is not delivered because the
    // callback output is gone.
    EXPECT_TRUE(deliveries().empty());
    trace->stop_API();  // nothing on: nothing happens

    // A facade of its own, apart from the singleton and with no output enabled: stop_API calls the
    // three disable methods even when there is nothing to switch off.
    KwCmnPointer<OrderRecordingTrace> ordered(new OrderRecordingTrace);
    ordered->stop_API();
    EXPECT_EQ(ordered->calls, (std::vector<std::string>{"file", "tcp", "callback"}));
}

TEST_F(QxTraceTest, ConcurrentSwitchingDeletesEachAppenderOnce) {
    TempDir dir;
    LogViewer viewer;  // refuses connections
    installTraceSlot(recordingSlot);
    const std::string file = dir.file("race.log");
    std::atomic<int> ready{0};
    auto worker = [&](int seed) {
        // Each worker reports in and spins until both have, so that neither finishes its rounds
        // before the other has started.
        ++ready;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < 40; ++i) {
            // The seeds 0 and 1 make the workers alternate: in round 0 the first enables while the
            // second just disables, in round 1 it is the other way round. Enabling, replacing,
            // logging and disabling can so meet in any mix.
            if ((i + seed) % 2 == 0) {
                trace->enableFileLogging_API(file.c_str(), 100000, 1, 0);
                trace->enableTcpLogging_API("127.0.0.1", viewer.port(), 3);
                trace->enableCallbackLogging_API(applicationCallback);
            }
            trace->writeLine_API(TraceLevel_Info, TraceGroup::Api, "racing", "");
            trace->disableCallbackLogging_API();
            trace->disableTcpLogging_API();
            // The file output has no disable call of its own here and is left to stop_API. As a
            // round ends with this call, the worker that finishes last leaves no output behind.
            trace->stop_API();
        }
    };
    enableEverything();
    std::thread first(worker, 0), second(worker, 1);
    // The worker captures the locals by reference, so both threads must be joined before the test
    // returns and before the final state is checked.
    first.join();
    second.join();
    EXPECT_EQ(Logger::instance()->appenderCount(), 0u);
    EXPECT_EQ(trace->getFileName_API(), nullptr);
}

// A facade still held after the library replaced the singleton takes only its
// own outputs with it when it goes: the logger and the outputs of the facade
// that replaced it stay in service.
TEST_F(QxTraceTest, AnOlderFacadeLeavesTheLoggerToTheNewerOne) {
    TempDir dir;
    LogViewer viewer;
    installTraceSlot(recordingSlot);
    // This second reference keeps the first facade alive when the singleton is released and the
    // fixture's pointer moves on to the new one.
    KwCmnPointer<QxTrace> older = trace;
    ASSERT_EQ(older->enableFileLogging_API(dir.file("older.log").c_str(), 100000, 1, 0), OpcUa_Good);
    QxTrace::releaseInstance();
    trace = QxTrace::getInstance();
    ASSERT_NE(trace.get(), older.get());
    enableEverything();
    ASSERT_EQ(trace->enableFileLogging_API(dir.file("newer.log").c_str(), 100000, 1, 0), OpcUa_Good);
    ASSERT_EQ(trace->enableTcpLogging_API("127.0.0.1", viewer.port(), 5), OpcUa_Good);
    ASSERT_EQ(trace->enableCallbackLogging_API(applicationCallback), OpcUa_Good);
    // One file output of the older facade plus file, TCP and callback of the newer one.
    EXPECT_EQ(Logger::instance()->appenderCount(), 4u);

    // Drops the last reference, which destroys the older facade. Its file appender must go, from
    // four to three, without touching the logger or the file name of the newer facade.
    older = nullptr;
    EXPECT_EQ(Logger::instance()->appenderCount(), 3u);
    EXPECT_STREQ(trace->getFileName_API(), dir.file("newer.log").c_str());
    trace->writeLine_API(TraceLevel_Info, TraceGroup::Api, "after the older facade went", "");
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].message, "after the older facade went");

    trace->stop_API();
    EXPECT_EQ(Logger::instance()->appenderCount(), 0u);
}

}  // namespace qxtrace_test
