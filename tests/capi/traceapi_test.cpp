/*
 * Drives the flat trace functions and checks what reaches the logger, the application's callback,
 * the log files and the console. The fixture rebuilds the trace and the logger for each case and
 * adds one Sink; a case then sets the masks, empties the shared lists, makes its calls and
 * compares what arrived. Callback cases first put a slot into the common table: recordingSlot only
 * notes its arguments, while _QxTraceLogMessage runs a real callback. Records can arrive from
 * several threads, so the lists are guarded by mutexes. The logger, the slot and the started flag
 * outlive a case, so TearDown has to put them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/trace.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxTraceApi.h"
#include "nalto_callbacklogappender.h"
#include "qx_statics.h"
#include "nalto_logger.h"
#include "nalto_heldlocks.h"
#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "utils/QxTrace.h"
#include "utils/temp_dir.h"

namespace traceapi_test {

namespace {

using NaltoUtil::Logger;
namespace TraceGroup = NaltoUtil::TraceGroup;
namespace TraceLevel = NaltoUtil::TraceLevel;

struct Record {
    unsigned int level;
    unsigned int group;
    std::string source;  // "" where a case does not look at it
    std::string message;
};

// Lets EXPECT_EQ compare whole vectors of records, which makes the order and the number of records
// part of each expectation.
bool operator==(const Record& a, const Record& b) {
    return a.level == b.level && a.group == b.group && a.source == b.source && a.message == b.message;
}

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Record. Without it a failed comparison would print raw bytes.
void PrintTo(const Record& r, std::ostream* os) {
    *os << "{" << r.level << ", " << r.group << ", \"" << r.source << "\", \"" << r.message << "\"}";
}

// Guards both g_records and g_deliveries. It is not recursive, so code that holds it must not
// write a trace line, which would come back to Sink::log on the same thread.
std::mutex g_lock;
std::vector<Record> g_records;
// Strings are held by value, since the slot receives bare pointers that need not stay valid after
// it returns.
struct Delivery {
    QxTraceCallback callback;
    std::string level, group, source, message;
};
std::vector<Delivery> g_deliveries;

// Keeps every record that passes the masks; the source only of the application's lines.
class Sink : public NaltoUtil::LogAppender {
public:
    // May run on whichever thread writes the record, hence the lock. The source of Core and Api
    // records is blanked so that expectations do not depend on where in the library a line was
    // written; this also blanks it for an application line sent to group Api.
    void log(const NaltoUtil::LogEvent& event) override {
        std::lock_guard<std::mutex> guard(g_lock);
        const bool library = event.group() == TraceGroup::Core || event.group() == TraceGroup::Api;
        g_records.push_back({event.level(), event.group(), library ? "" : event.source(), event.message()});
    }
    void close() override {}
};

// Stands in for the object interface in slot 7 of the common table.
void recordingSlot(QxTraceCallback callback, const char*, const char* level, unsigned int, const char* group,
                   const char* source, const char* message) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_deliveries.push_back({callback, level, group, source, message});
}

// Does nothing: with recordingSlot in place only its address matters, which a case compares to see
// that the right callback was handed through.
void applicationCallback(const std::string&, const std::string&, unsigned int, const std::string&,
                         const std::string&, const std::string&) {}

// The table is zeroed first, so every other slot is advised as null. Passing nullptr as the slot
// clears the trace slot too, which is how TearDown uninstalls it.
void installTraceSlot(QxTraceLogMessageFunction slot) {
    QxCommonCallbackFunctions table = {};
    table.m_QxTraceLogMessage = slot;
    QxCommonAdvise(&table);
}

// The single levels, one bit each, for loops that have to look at or change each level mask on its
// own. Combined values such as All are left out on purpose.
const unsigned int kLevels[] = {TraceLevel::Debug, TraceLevel::Info, TraceLevel::Warning, TraceLevel::Error,
                                TraceLevel::Fatal};

class FlatTrace : public testing::Test {
protected:
    // Both singletons are dropped first so that no appender, mask or setting of an earlier case is
    // left. The sink is added last and the lists are emptied after it, so a case starts with
    // exactly one appender and no records.
    void SetUp() override {
        QxTrace::releaseInstance();
        Logger::destroy();
        // The flat getter hands out the trace only while the library runs: the fixture's counts as started.
        m_wasRunning = Statics::initialized;
        Statics::initialized = true;
        // With false the handle carries no reference of its own, so TearDown does not release it;
        // it stays usable only until releaseInstance.
        trace = QxBTraceGetHandle(false);
        ASSERT_NE(trace, nullptr);
        Logger::instance()->addAppender(new Sink());
        clear();
    }
    // The order matters: the trace is stopped while its handle is still valid, then the slot is
    // emptied, and only then are the trace and the logger destroyed. The started flag goes back to
    // the value found in SetUp.
    void TearDown() override {
        QxBTraceStop(trace);
        installTraceSlot(nullptr);
        QxTrace::releaseInstance();
        Logger::destroy();
        Statics::initialized = m_wasRunning;
    }
    bool m_wasRunning = false;
    // Leaves exactly the given groups enabled at every level. All groups are first switched off
    // level by level, because enabling only adds bits and would keep those of the case before.
    // With 0 nothing is enabled at all.
    static void masks(unsigned int groups) {
        for (unsigned int level : kLevels) Logger::instance()->disableTraceLevel(0xFFFFFFFFu, level);
        Logger::instance()->enableTraceLevel(groups, TraceLevel::All);
    }
    static void clear() {
        std::lock_guard<std::mutex> guard(g_lock);
        g_records.clear();
        g_deliveries.clear();
    }
    // Returns a copy made under the lock, so a case can go through it while other threads or later
    // calls still add records.
    static std::vector<Record> records() {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_records;
    }
    static std::vector<Delivery> deliveries() {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_deliveries;
    }
    void* trace = nullptr;
};

// The record which a flat call leaves in group Api at level Info before it does its work. It
// appears only when the masks let Api through at that level.
const Record Entry(const char* method) {
    return {TraceLevel::Info, TraceGroup::Api, "", std::string("Trace::") + method + "(...) "};
}

}  // namespace

// Each case lists the records in the order they must arrive: the entry record, the group
// correction, the level correction, then the line itself with the corrected values.
TEST_F(FlatTrace, WrittenLinesAreCorrectedAndPassTheMasks) {
    struct Case {
        const char* name;
        unsigned int masks;  // groups enabled at every level
        unsigned int level;
        unsigned int group;
        const char* message;
        const char* source;
        // Also selects the function under test: a negative value takes QxBTraceWriteLine, any
        // other is passed on as the line number and ends up in the source, as in file.cpp(12).
        int line;  // -1: QxBTraceWriteLine
        std::vector<Record> expected;
    };
    const unsigned int all = TraceGroup::All;
    // The correction is reported in group Core, so it shows only when Core is enabled. The texts
    // are compared letter for letter, so a change of wording in the library has to be made here
    // too.
    const Record groupFixed{TraceLevel::Error, TraceGroup::Core, "", "Invalid user group - correcting to User1"};
    const Record levelFixed{TraceLevel::Error, TraceGroup::Core, "", "Invalid trace level - corrrecting to Error"};
    // A level must be one single level: 30 combines four of them and 0 holds none, so both become
    // Error. The masks are applied to the corrected group, which is why a line sent to Core still
    // appears when only User1 is enabled.
    const Case cases[] = {
        {"user line", all, TraceLevel::Info, TraceGroup::User1, "hello", "app", -1,
         {Entry("writeLine"), {TraceLevel::Info, TraceGroup::User1, "app", "hello"}}},
        {"Api is the application's too", all, TraceLevel::Fatal, TraceGroup::Api, "a", "s", -1,
         {Entry("writeLine"), {TraceLevel::Fatal, TraceGroup::Api, "", "a"}}},
        {"group Core goes to User1", all, TraceLevel::Info, TraceGroup::Core, "m", "s", -1,
         {Entry("writeLine"), groupFixed, {TraceLevel::Info, TraceGroup::User1, "s", "m"}}},
        {"combined groups go to User1", all, TraceLevel::Warning, TraceGroup::User1 | TraceGroup::User2, "m", "s",
         -1, {Entry("writeLine"), groupFixed, {TraceLevel::Warning, TraceGroup::User1, "s", "m"}}},
        {"InfoAndHigher goes to Error", all, 30, TraceGroup::User2, "m", "s", -1,
         {Entry("writeLine"), levelFixed, {TraceLevel::Error, TraceGroup::User2, "s", "m"}}},
        {"both corrected", all, 0, 0, "m", "s", -1,
         {Entry("writeLine"), groupFixed, levelFixed, {TraceLevel::Error, TraceGroup::User1, "s", "m"}}},
        {"source line", all, TraceLevel::Warning, TraceGroup::User3, "m", "file.cpp", 12,
         {Entry("writeSourceLine"), {TraceLevel::Warning, TraceGroup::User3, "file.cpp(12)", "m"}}},
        {"null source and message", all, TraceLevel::Debug, TraceGroup::User4, nullptr, nullptr, 7,
         {Entry("writeSourceLine"), {TraceLevel::Debug, TraceGroup::User4, "(7)", ""}}},
        {"Api masked: no entry record", TraceGroup::User1, TraceLevel::Info, TraceGroup::User1, "m", "s", -1,
         {{TraceLevel::Info, TraceGroup::User1, "s", "m"}}},
        {"User1 masked: the entry record alone", TraceGroup::Api, TraceLevel::Info, TraceGroup::User1, "m", "s", -1,
         {Entry("writeLine")}},
        {"the correction needs Core", TraceGroup::User1, TraceLevel::Info, TraceGroup::Core, "m", "s", -1,
         {{TraceLevel::Info, TraceGroup::User1, "s", "m"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Masks are set before the lists are emptied, so nothing left from the previous case can
        // count for this one.
        masks(c.masks);
        clear();
        const uint32_t result = c.line < 0 ? QxBTraceWriteLine(trace, c.level, c.group, c.message, c.source)
                                           : QxBTraceWriteSourceLine(trace, c.level, c.group, c.message, c.source,
                                                                     static_cast<uint32_t>(c.line));
        // A corrected or masked line is still a success for the caller; the corrections show up
        // only as records.
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(records(), c.expected);
    }
}

TEST_F(FlatTrace, TraceLevelsSetAndClearTheGroupInEachLevelMask) {
    // Starts with every mask empty, so each bit seen below was set by the flat calls and not by
    // the fixture.
    masks(0);
    Logger* logger = Logger::instance();
    EXPECT_EQ(QxBTraceEnableTraceLevel(trace, TraceGroup::Api, TraceLevel::All), 0u);
    for (unsigned int level : kLevels) EXPECT_TRUE(logger->isEnabled(level, TraceGroup::Api)) << level;
    // Enabling one group must not open its neighbours at the same level.
    EXPECT_FALSE(logger->isEnabled(TraceLevel::Info, TraceGroup::User1));
    EXPECT_EQ(QxBTraceDisableTraceLevel(trace, TraceGroup::Api, TraceLevel::All), 0u);
    for (unsigned int level : kLevels) EXPECT_FALSE(logger->isEnabled(level, TraceGroup::Api)) << level;

    // A combined level changes the masks of its bits only; bits above Fatal are ignored.
    EXPECT_EQ(QxBTraceEnableTraceLevel(trace, TraceGroup::User2 | TraceGroup::User3, 30u | 0x40u), 0u);
    // 30 is 2 + 4 + 8 + 16 and lacks the lowest bit, so the four levels from Info to Fatal are
    // switched on and Debug stays off. The extra 0x40 belongs to no level.
    for (unsigned int level : kLevels) {
        EXPECT_EQ(logger->isEnabled(level, TraceGroup::User2), level != TraceLevel::Debug) << level;
        EXPECT_EQ(logger->isEnabled(level, TraceGroup::User3), level != TraceLevel::Debug) << level;
    }
    // Takes away one group at one level. The next checks look at the same level for the other
    // group and at another level for the same group, both of which must be untouched.
    EXPECT_EQ(QxBTraceDisableTraceLevel(trace, TraceGroup::User3, TraceLevel::Error), 0u);
    EXPECT_FALSE(logger->isEnabled(TraceLevel::Error, TraceGroup::User3));
    EXPECT_TRUE(logger->isEnabled(TraceLevel::Error, TraceGroup::User2));
    EXPECT_TRUE(logger->isEnabled(TraceLevel::Fatal, TraceGroup::User3));
}

// Uses recordingSlot, so what is checked is the hand-over to the slot: which callback and which
// texts it is given, both while a callback is in force and after it is switched off.
TEST_F(FlatTrace, CallbackLoggingGoesThroughSlotSevenAndARefusalKeepsIt) {
    installTraceSlot(recordingSlot);
    masks(TraceGroup::All);
    // Preset to a value no success gives, so reading 0 afterwards proves that the call wrote the
    // status.
    uint32_t status = 0xFFFFFFFFu;
    ASSERT_EQ(QxBTraceEnableCallbackLogging(trace, &applicationCallback, &status), 0u);
    EXPECT_EQ(status, 0u);
    QxBTraceWriteLine(trace, TraceLevel::Warning, TraceGroup::User2, "first", "here");

    clear();
    status = 0xFFFFFFFFu;
    // The return value stays 0 although the call is refused; the refusal is reported through the
    // status pointer alone.
    EXPECT_EQ(QxBTraceEnableCallbackLogging(trace, nullptr, &status), 0u);
    EXPECT_EQ(status, static_cast<uint32_t>(OpcUa_BadInvalidArgument));
    const std::vector<Record> got = records();
    const std::vector<Record> expected = {
        Entry("enableCallbackLogging"),
        {TraceLevel::Error, TraceGroup::Api, "",
         "Error result from API call Trace::enableCallbackLogging(...) BadInvalidArgument"}};
    EXPECT_EQ(got, expected);
    // Two deliveries, the entry record and the error record, show that the earlier callback was
    // still installed while the refusal was being logged, and the next line shows it stays so
    // afterwards.
    ASSERT_EQ(deliveries().size(), 2u) << "the refusal's records reached the callback in force";

    clear();
    QxBTraceWriteLine(trace, TraceLevel::Info, TraceGroup::User2, "second", "there");
    std::vector<Delivery> delivered = deliveries();
    ASSERT_EQ(delivered.size(), 2u);  // the entry record and the line
    EXPECT_EQ(delivered[1].callback, &applicationCallback);
    EXPECT_EQ(delivered[1].group, "User2");
    EXPECT_EQ(delivered[1].source, "there");
    EXPECT_EQ(delivered[1].message, "second");

    EXPECT_EQ(QxBTraceDisableCallbackLogging(trace), 0u);
    // Emptied after the switch-off, so only deliveries caused by the third line could make the
    // check fail.
    clear();
    QxBTraceWriteLine(trace, TraceLevel::Info, TraceGroup::User2, "third", "there");
    EXPECT_TRUE(deliveries().empty());
}

namespace {

// The application's callbacks of the cases below, behind the object interface's slot.
std::atomic<int> g_calls{0};
// Separate from g_lock, so writingCallback can keep a message without touching the lock that Sink
// takes.
std::mutex g_messagesLock;
std::vector<std::string> g_messages;

// Counts before it throws, so a case can tell a callback that threw from one that was never
// called.
void throwingCallback(const std::string&, const std::string&, unsigned int, const std::string&, const std::string&,
                      const std::string&) {
    ++g_calls;
    throw std::runtime_error("thrown by the application's trace callback");
}

// Static: a thread that waited for it in vain still takes it after the case.
NaltoUtil::Sync g_writersLock;
// Failures are counted here and checked by the test body later, since the callback runs inside the
// library's delivery.
std::atomic<int> g_underLock{0}, g_blocked{0};

// Takes the lock the writer held, on a thread of its own, and waits for it.
void lockTakingCallback(const std::string&, const std::string&, unsigned int, const std::string&,
                        const std::string&, const std::string&) {
    ++g_calls;
    // A lock still held at this point would mean the record was delivered too early.
    if (NaltoUtil::HeldLocks::count() != 0) ++g_underLock;
    // Detached: a thread the lock holds up must not hold the callback up a second time when it gives up.
    auto done = std::make_shared<std::promise<void>>();
    // The future is taken before the thread starts. The thread captures the shared pointer by
    // value, so the promise stays alive even if this callback has given up waiting and returned.
    std::future<void> other = done->get_future();
    std::thread([done] {
        NaltoUtil::SyncLock guard(&g_writersLock);
        done->set_value();
    }).detach();
    // The limit turns a deadlock into a counted failure: if the writer still held the lock, the
    // helper could not get it, and after five seconds the callback goes on.
    if (other.wait_for(std::chrono::seconds(5)) != std::future_status::ready) ++g_blocked;
}

// The callback signature has no room for a handle, so the case puts the trace here before it
// enables writingCallback.
void* g_trace = nullptr;

// Keeps the messages; the first one also writes a line of its own.
void writingCallback(const std::string&, const std::string&, unsigned int, const std::string&, const std::string&,
                     const std::string& message) {
    // Only the first call writes, so a line fed back could not recurse without end. The write
    // comes before the lock is taken: a nested call would otherwise wait for a mutex its own
    // thread holds.
    if (g_calls++ == 0) QxBTraceWriteLine(g_trace, TraceLevel::Info, TraceGroup::User2, "from the callback", "cb");
    std::lock_guard<std::mutex> guard(g_messagesLock);
    g_messages.push_back(message);
}

}  // namespace

/* An exception from the application's callback ends at the object
 * interface's slot: the flat call answers its own status, and a thread that
 * wrote the record goes on (one that escaped ended the process). */
TEST_F(FlatTrace, AThrowingCallbackLeavesTheCallAndTheThreadAlive) {
    // Installs the object interface's real slot in place of recordingSlot, because the exception
    // has to be caught there.
    installTraceSlot(_QxTraceLogMessage);
    masks(TraceGroup::All);
    g_calls = 0;
    uint32_t status = 0xFFFFFFFFu;
    ASSERT_EQ(QxBTraceEnableCallbackLogging(trace, &throwingCallback, &status), 0u);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(QxBTraceWriteLine(trace, TraceLevel::Info, TraceGroup::User2, "caller's thread", "here"), 0u);
    // A lower bound is enough, since the entry record of the call reaches the callback as well as
    // the line itself.
    EXPECT_GE(g_calls.load(), 1);
    uint32_t onThread = 0xFFFFFFFFu;
    void* handle = trace;
    std::thread writer([&] {
        onThread = QxBTraceWriteLine(handle, TraceLevel::Info, TraceGroup::User2, "another thread", "there");
    });
    // The join comes before onThread is read, so the plain variable needs no atomic.
    writer.join();
    EXPECT_EQ(onThread, 0u);
    EXPECT_GE(g_calls.load(), 2);
    EXPECT_EQ(QxBTraceDisableCallbackLogging(trace), 0u);
}

/* A record written under a lock of the library reaches the callback once the
 * writer has let go of it (and of the logger's): another thread the callback
 * waits for can take the lock. Under the lock the callback blocked it. */
TEST_F(FlatTrace, TheCallbackRunsOnlyAfterTheWriterHasLetGoOfItsLocks) {
    installTraceSlot(_QxTraceLogMessage);
    masks(TraceGroup::All);
    g_calls = 0;
    g_underLock = 0;
    g_blocked = 0;
    uint32_t status = 0xFFFFFFFFu;
    ASSERT_EQ(QxBTraceEnableCallbackLogging(trace, &lockTakingCallback, &status), 0u);
    {
        // The same lock that lockTakingCallback tries to take from its helper thread. It is held
        // for this block only, so the records written inside have to wait until the closing brace.
        NaltoUtil::SyncLock guard(&g_writersLock);
        EXPECT_EQ(QxBTraceWriteLine(trace, TraceLevel::Info, TraceGroup::User2, "under a lock", "here"), 0u);
        EXPECT_EQ(g_calls.load(), 0) << "delivered while the writer held its lock";
    }
    // No waiting is needed before this check: both deliveries are complete once the block has been
    // left. The count was reset before the callback was enabled, so enabling it must not deliver
    // anything itself.
    EXPECT_EQ(g_calls.load(), 2);  // the entry record and the line
    EXPECT_EQ(g_underLock.load(), 0);
    EXPECT_EQ(g_blocked.load(), 0);
    EXPECT_EQ(QxBTraceDisableCallbackLogging(trace), 0u);
}

/* What a thread writes under its locks waits, up to the bound, and the rest
 * is counted in one record; what the callback itself writes goes to the other
 * outputs only (it would feed the callback without end). */
TEST_F(FlatTrace, RecordsWaitingForTheLocksAreBoundedAndTheCallbacksOwnAreNotFedBack) {
    // Two rules are checked together: the bound on records held back while a lock is held, and the
    // exclusion of the callback's own lines from its input.
    installTraceSlot(_QxTraceLogMessage);
    masks(TraceGroup::All);
    g_trace = trace;
    g_calls = 0;
    {
        std::lock_guard<std::mutex> guard(g_messagesLock);
        g_messages.clear();
    }
    EXPECT_EQ(NaltoUtil::CallbackLogAppender::maxDeferredRecords(), 1000u);
    // A small bound makes the overflow easy to reach. It is set through a static function and
    // would carry over to later cases, so it is put back to the default below.
    NaltoUtil::CallbackLogAppender::setMaxDeferredRecords(3);
    uint32_t status = 0xFFFFFFFFu;
    ASSERT_EQ(QxBTraceEnableCallbackLogging(trace, &writingCallback, &status), 0u);
    // Empties the sink's records only; g_messages was emptied above under its own lock.
    clear();
    NaltoUtil::Sync lock;
    {
        // While this guard lives, nothing is handed to the callback. The records kept and the one
        // that counts the rest are delivered when it goes out of scope, so g_messages is read only
        // after the block.
        NaltoUtil::SyncLock guard(lock);
        for (int i = 0; i < 5; ++i)
            QxBTraceWriteLine(trace, TraceLevel::Info, TraceGroup::User2, ("line " + std::to_string(i)).c_str(), "s");
    }
    NaltoUtil::CallbackLogAppender::setMaxDeferredRecords(NaltoUtil::CallbackLogAppender::DefaultMaxDeferredRecords);
    std::vector<std::string> got;
    {
        std::lock_guard<std::mutex> guard(g_messagesLock);
        got = g_messages;
    }
    // Ten records: each line's entry record and the line; three kept, seven counted.
    const std::vector<std::string> expected = {
        "Trace::writeLine(...) ", "line 0", "Trace::writeLine(...) ",
        "7 trace records were dropped for the callback while this thread held locks"};
    EXPECT_EQ(got, expected);
    // The line that was kept from the callback has to be found in the sink, which shows it was
    // held back from one output and not lost.
    bool ownLineLogged = false;
    for (const Record& r : records()) ownLineLogged = ownLineLogged || r.message == "from the callback";
    EXPECT_TRUE(ownLineLogged) << "the callback's own line reaches the other outputs";
    EXPECT_EQ(QxBTraceDisableCallbackLogging(trace), 0u);
}

TEST_F(FlatTrace, FileLoggingIsReplacedAndItsSettingsCopied) {
    TempDir dir;
    masks(TraceGroup::All);
    char* name = nullptr;
    // Preset to 1 so that the zeros expected below must have been written by the getters.
    uint32_t size = 1, backups = 1;
    ASSERT_EQ(QxBTraceGetFileName(trace, &name), 0u);
    ASSERT_NE(name, nullptr);
    // Without a file the getter still succeeds and hands out an empty string, not null. The caller
    // owns that string and has to free it with QxFreeMemory.
    EXPECT_STREQ(name, "");
    QxFreeMemory(name);
    EXPECT_EQ(QxBTraceGetFileMaxSize(trace, &size), 0u);
    EXPECT_EQ(QxBTraceGetMaximumBackups(trace, &backups), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(backups, 0u);

    uint32_t status = 0xFFFFFFFFu;
    ASSERT_EQ(QxBTraceEnableFileLogging(trace, dir.file("first.log").c_str(), 100000, 2, 0, &status), 0u);
    EXPECT_EQ(status, 0u);
    // Enabling again while a file is in force replaces it. Name, size and backup count all differ
    // from the first call, so the getters below cannot pass with old values.
    ASSERT_EQ(QxBTraceEnableFileLogging(trace, dir.file("second.log").c_str(), 200000, 3, 64, &status), 0u);
    EXPECT_EQ(status, 0u);
    QxBTraceWriteLine(trace, TraceLevel::Error, TraceGroup::User1, "to the file", "here");
    ASSERT_EQ(QxBTraceGetFileName(trace, &name), 0u);
    EXPECT_EQ(std::string(name), dir.file("second.log"));
    QxFreeMemory(name);
    EXPECT_EQ(QxBTraceGetFileMaxSize(trace, &size), 0u);
    EXPECT_EQ(QxBTraceGetMaximumBackups(trace, &backups), 0u);
    EXPECT_EQ(size, 200000u);
    EXPECT_EQ(backups, 3u);

    // A null file name is refused and leaves the file in force.
    EXPECT_EQ(QxBTraceEnableFileLogging(trace, nullptr, 1, 1, 0, &status), 0u);
    EXPECT_EQ(status, static_cast<uint32_t>(OpcUa_BadInvalidArgument));
    // The file is switched off before its content is read. The line must be in the second file and
    // not in the first, which was no longer in force when it was written.
    EXPECT_EQ(QxBTraceDisableFileLogging(trace), 0u);
    EXPECT_NE(dir.read("second.log").find("to the file"), std::string::npos);
    EXPECT_EQ(dir.read("first.log").find("to the file"), std::string::npos);
    ASSERT_EQ(QxBTraceGetFileName(trace, &name), 0u);
    EXPECT_STREQ(name, "");
    QxFreeMemory(name);
}

// The name handed out is copied while the appender that holds it cannot go.
TEST_F(FlatTrace, FileNameIsCopiedWhileAnotherThreadReplacesTheFile) {
    TempDir dir;
    const std::string names[] = {dir.file("a.log"), dir.file("b.log")};
    std::thread switcher([&] {
        for (int i = 0; i < 200; ++i) {
            uint32_t status = 1;
            QxBTraceEnableFileLogging(trace, names[i % 2].c_str(), 100000, 1, 0, &status);
            EXPECT_EQ(status, 0u);
            // Runs after every fifth switch, 200 / 5 = 40 times, so the reader also meets moments
            // without a file. That is why an empty name is accepted below.
            if (i % 5 == 4) QxBTraceDisableFileLogging(trace);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        char* name = nullptr;
        ASSERT_EQ(QxBTraceGetFileName(trace, &name), 0u);
        // Copied into a string first, so the returned memory can be freed before the comparison
        // and the failure message still has a text to print.
        const std::string copy = name;
        QxFreeMemory(name);
        EXPECT_TRUE(copy.empty() || copy == names[0] || copy == names[1]) << copy;
    }
    switcher.join();
}

// Each console switch writes the passing records to its stream until it is switched off.
TEST_F(FlatTrace, StandardOutputSwitchesWriteTheRecords) {
    masks(TraceGroup::All);
    // Both streams are captured before the switches are turned on, so the records end up in the
    // captured text and not on the terminal of the test run.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    uint32_t out = 0xFFFFFFFFu, err = 0xFFFFFFFFu;
    EXPECT_EQ(QxBTraceEnableStdOutLogging(trace, &out), 0u);
    EXPECT_EQ(QxBTraceEnableStdErrLogging(trace, &err), 0u);
    QxBTraceWriteLine(trace, TraceLevel::Error, TraceGroup::User1, "on the terminal", "s");
    EXPECT_EQ(QxBTraceDisableStdOutLogging(trace), 0u);
    EXPECT_EQ(QxBTraceDisableStdErrLogging(trace), 0u);
    QxBTraceWriteLine(trace, TraceLevel::Error, TraceGroup::User1, "after the switches", "s");
    // Pushes what is still buffered into the capture before it is read and ended.
    fflush(stdout);
    fflush(stderr);
    const std::string printedOut = testing::internal::GetCapturedStdout();
    const std::string printedErr = testing::internal::GetCapturedStderr();
    // The statuses are checked only after the capture has ended, so a failure message is printed
    // to the real output.
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(err, 0u);
    // The same two checks for both streams: the line written while the switch was on is there, the
    // one written after it was turned off is not.
    for (const std::string& printed : {printedOut, printedErr}) {
        EXPECT_NE(printed.find("on the terminal"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("after the switches"), std::string::npos) << printed;
    }
}

TEST_F(FlatTrace, SocketPortIsStoredAndATcpPortBeyondSixteenBitsRefused) {
    uint32_t port = 1;
    EXPECT_EQ(QxBTraceGetSocketPort(trace, &port), 0u);
    EXPECT_EQ(port, 0u);
    // The setter stores the number as given, with no check of the range; 70000 comes back
    // unchanged. Only enabling TCP logging, below, compares a port with 65535.
    EXPECT_EQ(QxBTraceSetSocketPort(trace, 70000), 0u);
    EXPECT_EQ(QxBTraceGetSocketPort(trace, &port), 0u);
    EXPECT_EQ(port, 70000u);

    masks(TraceGroup::All);
    // Counted before the call, so the comparison afterwards shows that the refused call left no
    // appender behind.
    const unsigned int appenders = Logger::instance()->appenderCount();
    uint32_t status = 0;
    // 70000 cut to 16 bits would be port 4464.
    EXPECT_EQ(QxBTraceEnableTcpLogging(trace, "127.0.0.1", 70000, 10, &status), 0u);
    EXPECT_EQ(status, static_cast<uint32_t>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(Logger::instance()->appenderCount(), appenders);
    const std::vector<Record> got = records();
    // An ASSERT, because the next line reads the element before the last. Only the final two
    // records are compared: the reason, then the error result of the call.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2].message, "Invalid TCP logging port: 70000 (above 65535)");
    EXPECT_EQ(got.back().message, "Error result from API call Trace::enableTcpLogging(...) BadInvalidArgument");
}

// Two answers are kept apart: a null handle gives BadInternalError, while a valid handle with a
// null output pointer gives BadInvalidArgument.
TEST_F(FlatTrace, NullHandlesAndStatusPointersAreAnsweredNotFollowed) {
    const uint32_t internal = OpcUa_BadInternalError;
    uint32_t value = 5;
    char* name = nullptr;
    EXPECT_EQ(QxBTraceGetFileName(nullptr, &name), internal);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(QxBTraceGetFileName(trace, nullptr), static_cast<uint32_t>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(QxBTraceGetFileMaxSize(nullptr, &value), internal);
    EXPECT_EQ(QxBTraceGetMaximumBackups(nullptr, &value), internal);
    EXPECT_EQ(QxBTraceGetSocketPort(nullptr, &value), internal);
    EXPECT_EQ(QxBTraceGetSocketPort(trace, nullptr), static_cast<uint32_t>(OpcUa_BadInvalidArgument));
    // Still the value set at the top, so none of the refused getters wrote to its output.
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(QxBTraceSetSocketPort(nullptr, 1), internal);
    EXPECT_EQ(QxBTraceWriteLine(nullptr, 2, 256, "m", "s"), internal);
    EXPECT_EQ(QxBTraceWriteSourceLine(nullptr, 2, 256, "m", "s", 1), internal);
    EXPECT_EQ(QxBTraceStop(nullptr), internal);
    EXPECT_EQ(QxBTraceEnableTraceLevel(nullptr, 2, 31), internal);
    EXPECT_EQ(QxBTraceDisableTraceLevel(nullptr, 2, 31), internal);
    EXPECT_EQ(QxBTraceDisableFileLogging(nullptr), internal);
    EXPECT_EQ(QxBTraceDisableTcpLogging(nullptr), internal);
    EXPECT_EQ(QxBTraceDisableCallbackLogging(nullptr), internal);
    EXPECT_EQ(QxBTraceDisableStdOutLogging(nullptr), internal);
    EXPECT_EQ(QxBTraceDisableStdErrLogging(nullptr), internal);
    // The enabling functions return 0 and report through the status pointer, so the status is
    // reset to 0 before each call to show that this very call wrote the error.
    uint32_t status = 0;
    EXPECT_EQ(QxBTraceEnableFileLogging(nullptr, "x.log", 1, 1, 0, &status), 0u);
    EXPECT_EQ(status, internal);
    status = 0;
    EXPECT_EQ(QxBTraceEnableTcpLogging(nullptr, "127.0.0.1", 1, 1, &status), 0u);
    EXPECT_EQ(status, internal);
    status = 0;
    EXPECT_EQ(QxBTraceEnableCallbackLogging(nullptr, &applicationCallback, &status), 0u);
    EXPECT_EQ(status, internal);
    status = 0;
    EXPECT_EQ(QxBTraceEnableStdOutLogging(nullptr, &status), 0u);
    EXPECT_EQ(status, internal);
    // With no status pointer there is nowhere to report to, so here the return value itself
    // carries the error, even though the handle is valid.
    EXPECT_EQ(QxBTraceEnableStdErrLogging(trace, nullptr), internal);
    EXPECT_EQ(QxBTraceEnableCallbackLogging(trace, &applicationCallback, nullptr), internal);
    // None of the refused enabling calls may have added an appender, including those made with a
    // valid handle.
    EXPECT_EQ(Logger::instance()->appenderCount(), 1u) << "the test's own sink alone";
    // Returns nothing to compare; the call only has to come back from a null handle.
    QxBTraceReleaseHandle(nullptr);
}

TEST_F(FlatTrace, HandleIsTheSingletonWithAReferenceWhenAsked) {
    KwCmnPointer<QxTrace> singleton = QxTrace::getInstance();
    // The handle is the address of the ApiObject base passed as void*. The cast to the base has to
    // come first, since a base can lie at another address than the whole object and void* no
    // longer knows the type.
    EXPECT_EQ(trace, static_cast<void*>(static_cast<ApiObject*>(singleton.get())));
    EXPECT_EQ(singleton->getApiObjectType(), ApiClassType_Trace);
    // Taken after the local pointer has its own reference, so only the effect of the flat calls is
    // measured.
    const long before = singleton->getRefCount();
    // Asking with true gives the same address plus one reference, which the caller must give back
    // with QxBTraceReleaseHandle; the count then returns to where it was.
    void* counted = QxBTraceGetHandle(true);
    EXPECT_EQ(counted, trace);
    EXPECT_EQ(singleton->getRefCount(), before + 1);
    QxBTraceReleaseHandle(counted);
    EXPECT_EQ(singleton->getRefCount(), before);
}

}  // namespace traceapi_test
