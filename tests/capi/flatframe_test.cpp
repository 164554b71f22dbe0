/*
 * Drives the library's C start and stop, its string copies and its call tracing, and compares
 * statuses, static pointers and log records with fixed expectations. Two helpers tie their effect
 * to their own lifetime: one puts a collecting appender into the process-wide logger, the other
 * installs malloc-based callbacks that count and can refuse. Both change global state, as QxInit
 * and QxExit do, so a test has to undo its changes before the next one runs in the same process.
 * Tests that look at records open the trace masks first, then make their calls, and last read a
 * copy of what was collected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxApiTrace.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApplicationSettings.h"
#include "capi/QxInit.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdatatransaction.h"
#include "core/types/bytestringstruct.h"
#include "core/types/structhelpers.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace flatframe_test {

// Every record of every group and level while it lives, masks chosen per test.
class FrameRecords {
public:
    // The strings are owned copies, so a record stays valid after the log event it came from is
    // gone.
    struct Record {
        unsigned int level;
        unsigned int group;
        std::string source;
        std::string message;
    };
    FrameRecords() {
        // The old logger goes first, with its masks and appenders. The trace cases need this: one
        // with both Api masks off follows others that had them on, and still expects no records.
        NaltoUtil::Logger::destroy();
        NaltoUtil::Logger::instance()->addAppender(new Sink(*this));
    }
    // Runs before the members are destroyed, so the logger lets go of the sink while the mutex and
    // vector it writes to still exist.
    ~FrameRecords() { NaltoUtil::Logger::destroy(); }
    // A copy would have no sink of its own, and its destructor would end the logger that the
    // original still listens to.
    FrameRecords(const FrameRecords&) = delete;
    FrameRecords& operator=(const FrameRecords&) = delete;
    // Calls add up: enabling Api Info and then Api Error leaves both on.
    void enable(unsigned int groups, unsigned int levels) {
        NaltoUtil::Logger::instance()->enableTraceLevel(groups, levels);
    }
    // Returns a snapshot, so callers loop without holding the lock and don't see records logged
    // meanwhile.
    std::vector<Record> records() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }
    // Needs an exact match of level and whole message; group and source are not compared.
    bool has(unsigned int level, const std::string& message) {
        for (const Record& record : records())
            if (record.level == level && record.message == message) return true;
        return false;
    }

private:
    class Sink : public NaltoUtil::LogAppender {
    public:
        explicit Sink(FrameRecords& owner) : m_owner(owner) {}
        // Runs on whichever thread logs, a second one in the quiet-errors test, so the owner's
        // vector is only touched under its lock.
        void log(const NaltoUtil::LogEvent& event) override {
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            m_owner.m_records.push_back({event.level(), event.group(), event.source(), event.message()});
        }
        void close() override {}

    private:
        FrameRecords& m_owner;
    };
    std::mutex m_mutex;
    std::vector<Record> m_records;
};

// An installed allocator that counts its calls and may refuse.
std::atomic<int> g_frameAllocations{0};
// While set, both allocating callbacks return null; freeing still works.
std::atomic<bool> g_frameAllocatorRefuses{false};
// Counts the request before deciding, so a refused one is counted too.
void* frameAllocate(size_t size) {
    ++g_frameAllocations;
    return g_frameAllocatorRefuses ? nullptr : malloc(size);
}
// A refusal leaves the old block untouched and still owned by the caller, as a failed realloc
// does.
void* frameReallocate(void* block, size_t size) {
    ++g_frameAllocations;
    return g_frameAllocatorRefuses ? nullptr : realloc(block, size);
}
// Frees are not counted: the counter gives requests made, not blocks still alive.
void frameFree(void* block) { free(block); }

// Installs the counting allocator alone, without starting the library.
class FrameAllocator {
public:
    // Counter and switch are reset before the callbacks go in, so nothing left by an earlier test
    // affects the first request.
    FrameAllocator() {
        g_frameAllocations = 0;
        g_frameAllocatorRefuses = false;
        QxInitializeMemorySystem(frameAllocate, frameReallocate, frameFree);
    }
    ~FrameAllocator() {
        // The first life-cycle test passes the same callbacks to QxInit without resetting this
        // switch, so it must not stay set.
        g_frameAllocatorRefuses = false;
        QxUninitializeMemorySystem();
    }
    // A copy would uninstall the allocator a second time when it ends.
    FrameAllocator(const FrameAllocator&) = delete;
    FrameAllocator& operator=(const FrameAllocator&) = delete;
};

}  // namespace flatframe_test

using flatframe_test::FrameAllocator;
using flatframe_test::FrameRecords;

TEST(FlatFrameLifeCycle, SecondInitIsRefusedAndChangesNothingUntilExit) {
    FrameRecords log;
    // The mask has to be open before QxInit, or the loading record checked below would be lost.
    log.enable(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::All);
    const unsigned char seedBytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ByteStringStruct seed(sizeof(seedBytes), seedBytes);
    EXPECT_EQ(QxSeedPrngState(&seed), static_cast<unsigned int>(OpcUa_Bad)) << "before QxInit";

    flatframe_test::g_frameAllocations = 0;
    ASSERT_EQ(QxInit(flatframe_test::frameAllocate, flatframe_test::frameReallocate, flatframe_test::frameFree), 0u);
    EXPECT_TRUE(log.has(NaltoUtil::TraceLevel::Info, "Loading pellux"));
    // The addresses are kept so that the refused start can be shown to have left the same lock
    // objects in place, not merely non-null ones.
    NaltoUtil::Sync* const lifetime = s_LifeTimeSemaphore;
    NaltoUtil::Sync* const records = s_structAccessSync;
    NaltoUtil::Sync* const transactions = QxServerDataTransaction::m_TransactionSync;
    EXPECT_NE(lifetime, nullptr);
    EXPECT_NE(records, nullptr);
    EXPECT_NE(transactions, nullptr);
    EXPECT_FALSE(QxMemoryIsSystemHeap());

    // A second start without QxExit: refused, the allocator, locks and statics stay.
    EXPECT_EQ(QxInit(nullptr, nullptr, nullptr), static_cast<unsigned int>(OpcUa_BadInvalidState));
    EXPECT_TRUE(log.has(NaltoUtil::TraceLevel::Error, "Failed to initialize statics: BadInvalidState"));
    // The refused call passed null callbacks; the ones installed by the first call are still in
    // use.
    EXPECT_FALSE(QxMemoryIsSystemHeap());
    EXPECT_EQ(s_LifeTimeSemaphore, lifetime);
    EXPECT_EQ(s_structAccessSync, records);
    EXPECT_EQ(QxServerDataTransaction::m_TransactionSync, transactions);
    EXPECT_TRUE(Statics::initialized);

    // The same seed that was refused before QxInit is now accepted.
    EXPECT_EQ(QxSeedPrngState(&seed), 0u);
    EXPECT_EQ(QxSeedPrngState(nullptr), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    QxThreadCleanup();
    EXPECT_TRUE(log.has(NaltoUtil::TraceLevel::Info, "QxThreadCleanup"));
    EXPECT_TRUE(log.has(NaltoUtil::TraceLevel::Info, "QxSeedPrngState"));

    // One exit is enough after two QxInit calls: the refused one did not count as a start.
    EXPECT_EQ(QxExit(), 0u);
    EXPECT_TRUE(log.has(NaltoUtil::TraceLevel::Info, "Unloading pellux"));
    EXPECT_TRUE(QxMemoryIsSystemHeap());
    EXPECT_FALSE(Statics::initialized);
    EXPECT_EQ(QxServerDataTransaction::m_TransactionSync, nullptr);
    // Once stopped, the library starts again.
    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(QxExit(), 0u);
}

/* An application left initialised at QxExit: the library's end uninitialises
 * it and takes its address space down (no block of it outlives the library),
 * an Initialize through a handle kept past QxExit is refused and makes
 * nothing, and the next start's application initialises as the first did. */
TEST(FlatFrameLifeCycle, ExitTakesDownWhatRunsAndTheNextStartBeginsFromNothing) {
    // There are two results: the call's own return value, checked here, and the status it writes,
    // which the lambda returns for the caller to judge.
    auto initialize = [](void* application) {
        ApplicationDescriptionStruct* description = QxBApplicationGetDescriptionHandle(application);
        EXPECT_NE(description, nullptr);
        // An ASSERT can't be used in a lambda that returns a value, hence the explicit return; the
        // cast gives both returns the same deduced type.
        if (description == nullptr) return static_cast<unsigned int>(OpcUa_BadInternalError);
        StructHelpers::CopyString(description->m_applicationUri, "urn:test:flatframe");
        // Preset to a value that is not Good, so a call that never wrote the status could not pass
        // as a success.
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxBApplicationInitialize(application, description, &status), 0u);
        return status;
    };
    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
    void* first = QxBApplicationGetHandle(true);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(initialize(first), 0u);
    EXPECT_FALSE(QxServerAddressSpaceRoot::existingInstance().isNull());
    EXPECT_EQ(QxExit(), 0u);
    EXPECT_TRUE(QxServerAddressSpaceRoot::existingInstance().isNull()) << "the address space went with the library";
    EXPECT_EQ(QxBApplicationGetHandle(true), nullptr) << "no application outside the library";

    // The handle kept past the end: refused, and no address space is made.
    unsigned int status = 0;
    EXPECT_EQ(QxBApplicationInitialize(first, QxBApplicationGetDescriptionHandle(first), &status), 0u);
    // The call itself returned 0 and the refusal is only in the written status, so both are
    // checked.
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInvalidState));
    EXPECT_TRUE(QxServerAddressSpaceRoot::existingInstance().isNull());

    ASSERT_EQ(QxInit(nullptr, nullptr, nullptr), 0u);
    // The reference from the first run is given back only now, because the handle was still needed
    // for the refused call above.
    QxBApplicationReleaseHandle(first);
    void* second = QxBApplicationGetHandle(true);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(initialize(second), 0u) << "the next cycle initialises as the first did";
    QxBApplicationReleaseHandle(second);
    EXPECT_EQ(QxExit(), 0u);
}

// A failed statics set-up is answered even though the stack adapter came up.
TEST(FlatFrameLifeCycle, AStaticsFailureIsAnsweredNotHidden) {
    FrameRecords log;
    log.enable(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::Error);
    ASSERT_EQ(QxLocalizedTextManager::create(), OpcUa_Good);  // the set-up finds one already there
    EXPECT_EQ(QxInit(nullptr, nullptr, nullptr), static_cast<unsigned int>(OpcUa_BadInternalError));
    EXPECT_TRUE(log.has(NaltoUtil::TraceLevel::Error, "Failed to initialize statics: BadInternalError"));
    EXPECT_TRUE(Statics::initialized) << "the rest of the set-up went on";
    // A start that failed this way still has to be ended, since the statics are marked as
    // initialised.
    EXPECT_EQ(QxExit(), 0u);
}

TEST(FlatFrameStrings, CopiesComeFromTheInstalledAllocator) {
    struct Case {
        const char* text;
        bool duplicate;  // duplicateQxBString, else allocString
        const char* expected;  // null: no copy and no allocation
    };
    // The two functions differ on null and "": allocString answers both with an owned empty
    // string, duplicateQxBString answers both with null and makes no request.
    const Case cases[] = {
        {nullptr, false, ""},    {"", false, ""},        {"Ab c", false, "Ab c"},
        {nullptr, true, nullptr}, {"", true, nullptr},   {"Ab c", true, "Ab c"},
    };
    // Lives for the whole loop, so each copy is freed while the callbacks that made it are still
    // installed.
    FrameAllocator allocator;
    for (const Case& c : cases) {
        // The null text is spelled out because building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(c.duplicate ? "duplicateQxBString " : "allocString ") +
                     (c.text == nullptr ? "(null)" : "\"" + std::string(c.text) + "\""));
        // Reset for each case, so the expected count is exactly 0 or 1.
        flatframe_test::g_frameAllocations = 0;
        char* copy = c.duplicate ? duplicateQxBString(c.text) : allocString(c.text);
        if (c.expected == nullptr) {
            EXPECT_EQ(copy, nullptr);
            EXPECT_EQ(flatframe_test::g_frameAllocations, 0);
            continue;
        }
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, c.expected);
        EXPECT_NE(copy, c.text);
        EXPECT_EQ(flatframe_test::g_frameAllocations, 1);
        QxFreeMemory(copy);
    }
    // An allocator without memory: no copy, no crash.
    flatframe_test::g_frameAllocatorRefuses = true;
    EXPECT_EQ(allocString("abc"), nullptr);
    // Even a null text needs a block for its empty string, so the refusal shows here as well.
    EXPECT_EQ(allocString(nullptr), nullptr);
    EXPECT_EQ(duplicateQxBString("abc"), nullptr);
}

TEST(FlatFrameTrace, EntryAndErrorRecordsFollowTheMasksAndTheStatus) {
    struct Case {
        bool infoApi;
        bool errorApi;
        unsigned int status;
        bool entry;
        bool error;
    };
    // The top two bits of an OPC UA status hold its severity; 01 here means Uncertain, so no error
    // record is expected although the value is not zero.
    const unsigned int uncertain = 0x40000000u;
    // With both masks on, a Bad status gives two records, entry then error; with only the error
    // mask on, the same status gives just the second.
    const Case cases[] = {
        {true, true, 0u, true, false},
        {true, true, uncertain, true, false},
        {true, true, OpcUa_BadNodeIdExists, true, true},
        {false, true, OpcUa_BadNodeIdExists, false, true},
        {false, true, 0u, false, false},
        {true, false, OpcUa_BadNodeIdExists, true, false},
        {false, false, OpcUa_BadNodeIdExists, false, false},
    };
    FrameAllocator allocator;  // tracing must never draw on it
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "info " << c.infoApi << " error " << c.errorApi << " status 0x" << std::hex
                                        << c.status);
        // Made anew for each case, so no records or masks carry over from the one before.
        FrameRecords log;
        // Other groups in the masks must not let Api records through.
        log.enable(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::All);
        if (c.infoApi) log.enable(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::Info);
        if (c.errorApi) log.enable(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::Error);
        // Reset after the logger is set up, so only the two trace calls below are counted.
        flatframe_test::g_frameAllocations = 0;
        QxApiTrace::entry("AddressSpaceRoot", "beginSemanticsChange");
        // The status must come back unchanged, whether or not a record is written.
        EXPECT_EQ(QxApiTrace::result("BaseNode", "insert", c.status), c.status);
        EXPECT_EQ(flatframe_test::g_frameAllocations, 0);

        std::vector<FrameRecords::Record> expected;
        if (c.entry)
            expected.push_back({NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Api, "CApi",
                                "AddressSpaceRoot::beginSemanticsChange(...) "});
        if (c.error)
            expected.push_back({NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "CApi",
                                "Error result from API call BaseNode::insert(...) BadNodeIdExists"});
        const std::vector<FrameRecords::Record> got = log.records();
        // Stops the test on a mismatch, so the loop below can't index past the end of the expected
        // records.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].level, expected[i].level);
            EXPECT_EQ(got[i].group, expected[i].group);
            // rfind from position 0 is a starts-with test: only the prefix of the source is fixed,
            // and the expected record's own source is not compared.
            EXPECT_EQ(got[i].source.rfind("CApi(", 0), 0u) << got[i].source;
            EXPECT_EQ(got[i].message, expected[i].message);
        }
    }
}

/* A caller inside the library that reports a failure in its own words (the
 * import's replace of a node the core keeps) leaves out the error records of
 * the flat calls it makes, on its thread and while its scope lasts; the
 * entry records and every other thread's records stay. */
TEST(FlatFrameTrace, QuietErrorsLeaveOutTheErrorRecordsOfTheirScopeAndThreadOnly) {
    FrameRecords log;
    log.enable(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::Info);
    log.enable(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::Error);
    // Takes a new snapshot at each call, so it can be asked again as records arrive.
    const auto errors = [&log] {
        size_t n = 0;
        for (const FrameRecords::Record& r : log.records()) n += r.level == NaltoUtil::TraceLevel::Error ? 1 : 0;
        return n;
    };
    {
        QxApiTrace::QuietErrors quiet;
        {
            // Ends before the calls below. If its end switched quiet off outright, instead of
            // returning to the outer scope's state, their error records would appear.
            QxApiTrace::QuietErrors nested;
        }
        // Writes the single record counted below; the five error calls after it must add none.
        QxApiTrace::entry("BaseNode", "remove");
        QxApiTrace::error("BaseNode", "remove", OpcUa_BadInvalidState);
        QxApiTrace::errorUnlessGood("BaseNode", "remove", 0x40000000u);
        QxApiTrace::setterError("BaseNode", "setBrowseName", OpcUa_BadInvalidState);
        QxApiTrace::errorText("BaseNode::remove() ", OpcUa_BadInvalidState);
        (void)QxApiTrace::setterResultUnlessGood("BaseNode", "setBrowseName", OpcUa_BadInvalidState);
        EXPECT_EQ(errors(), 0u) << "quiet, after a nested scope ended too";
        EXPECT_EQ(log.records().size(), 1u) << "the entry record stays";
        // Runs while the quiet scope is still open on this thread; the join ensures its record is
        // in before the count.
        std::thread other([] { QxApiTrace::error("BaseNode", "remove", OpcUa_BadInvalidState); });
        other.join();
        EXPECT_EQ(errors(), 1u) << "another thread is not quiet";
    }
    QxApiTrace::error("BaseNode", "remove", OpcUa_BadInvalidState);
    // One record from the other thread and one from the call just made: the five held back earlier
    // are dropped, not written late.
    EXPECT_EQ(errors(), 2u) << "after the scope";
}
