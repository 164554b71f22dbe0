/*
 * Drives the flat functions for the application's settings and checks the answers, the stored
 * values and the log records they leave. Numeric settings are tested through the rows of
 * settings_table_gen::c_settings: Get and Set choose the function signature from a row's type
 * text, so one loop can serve integers, doubles and flags. Settings of other shapes, such as
 * texts, dates, arrays and service timeouts, are called directly in tests of their own. Log texts
 * reach g_records through Sink under g_lock, and a test clears them just before a call whose
 * records it judges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxApplicationApi.h"
#include "capi/QxApplicationSettings.h"
#include "capi/settings_table.gen.h"
#include "core/application/qxapplication.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/aggregateconfigurationstruct.h"
#include "library_marked_running.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "utils/fake_address_space_root.h"
#include "utils/temp_dir.h"

namespace settings_test {

namespace {

using settings_table_gen::Setting;
using NaltoUtil::Logger;

// A null application answers kInternal where a status is returned. A null out-pointer or a refused
// value answers kInvalid, except in the suppression getter, which answers kInternal for a null
// out-pointer as well.
const uint32_t kGood = OpcUa_Good;
const uint32_t kInternal = OpcUa_BadInternalError;
const uint32_t kInvalid = OpcUa_BadInvalidArgument;

// Guards g_records, since a record can be written from a second thread, as in the test with two
// threads.
std::mutex g_lock;
std::vector<std::string> g_records;

// Every record of every group and level, as its text.
class Sink : public NaltoUtil::LogAppender {
public:
    void log(const NaltoUtil::LogEvent& event) override {
        std::lock_guard<std::mutex> guard(g_lock);
        g_records.push_back(event.message());
    }
    // Nothing to release: the records live outside the sink, so it has no state of its own.
    void close() override {}
};

// Lets a test stand where the life cycle will: between initialise and uninitialise.
class TestApplication : public QxApplication {
public:
    using QxApplication::setInitialized;
};

// Picks the rows that Get and Set can call. A new type text added here also needs its branch in
// both of them, or it falls into their last case and is called as a 32-bit function.
bool generated(const Setting& s) {
    const std::string type = s.type;
    return type == "u16" || type == "u32" || type == "u64" || type == "u16as32" || type == "f64" || type == "bool" ||
           type == "mode";
}

// The getter of a generated row, its value as a double.
uint32_t Get(const Setting& s, void* application, double* value) {
    const std::string type = s.type;
    uint32_t status;
    if (type == "u16") {
        // The variable starts with a pattern, so a getter that writes too few bytes is noticed. If
        // only the low byte of a 0 were written on a little-endian machine, 0xAB00 would remain
        // and 43776 would be compared.
        uint16_t v = 0xABCD;
        // The table stores one pointer type for every row. The pointer must be cast back to the
        // function's real signature before the call; another width would overwrite memory or leave
        // part of the variable unset.
        status = reinterpret_cast<uint32_t (*)(void*, uint16_t*)>(s.get)(application, &v);
        *value = v;
    } else if (type == "u64") {
        uint64_t v = 0xABCDEF0123456789ull;
        // A double holds whole numbers exactly up to 2^53. The largest 64-bit value among the
        // setter cases is 2^40, so nothing is lost in the conversion.
        status = reinterpret_cast<uint32_t (*)(void*, uint64_t*)>(s.get)(application, &v);
        *value = static_cast<double>(v);
    } else if (type == "f64") {
        double v = -123.0;
        status = reinterpret_cast<uint32_t (*)(void*, double*)>(s.get)(application, &v);
        *value = v;
    } else if (type == "bool") {
        // Flags are read as a byte and not as a bool: 0xAB is no valid bool, and reading it as one
        // would be undefined. An unwritten flag shows as 171, neither 0 nor 1.
        uint8_t v = 0xAB;
        status = reinterpret_cast<uint32_t (*)(void*, uint8_t*)>(s.get)(application, &v);
        *value = v;
    } else {
        // Serves the remaining types of generated(): u32, u16as32 and mode.
        uint32_t v = 0xABCDEF01u;
        status = reinterpret_cast<uint32_t (*)(void*, uint32_t*)>(s.get)(application, &v);
        *value = v;
    }
    return status;
}

// Hands a null out-pointer to the getter of a row of any type, which spares the branches of Get.
uint32_t GetWithoutValue(const Setting& s, void* application) {
    return reinterpret_cast<uint32_t (*)(void*, void*)>(s.get)(application, nullptr);
}

// Turns the test's double into the parameter type of the row. The value must fit that type,
// because converting a double outside the range of an integer is undefined; 65535 can be given to
// a u16 row, 65536 cannot.
uint32_t Set(const Setting& s, void* application, double value) {
    const std::string type = s.type;
    if (type == "u16")
        return reinterpret_cast<uint32_t (*)(void*, uint16_t)>(s.set)(application, static_cast<uint16_t>(value));
    if (type == "u64")
        return reinterpret_cast<uint32_t (*)(void*, uint64_t)>(s.set)(application, static_cast<uint64_t>(value));
    if (type == "f64") return reinterpret_cast<uint32_t (*)(void*, double)>(s.set)(application, value);
    if (type == "bool") return reinterpret_cast<uint32_t (*)(void*, bool)>(s.set)(application, value != 0);
    return reinterpret_cast<uint32_t (*)(void*, uint32_t)>(s.set)(application, static_cast<uint32_t>(value));
}

// The members are made in the order of their declaration and destroyed in reverse. The library is
// thus marked as running before the application is built, and the application goes before the fake
// root and the mark.
class FlatSettings : public testing::Test {
protected:
    // Its objects are built by hand, not through QxInit.
    LibraryMarkedRunning m_running;
    void SetUp() override {
        // Drops a logger left by earlier code, so the next instance() starts with no appender but
        // the Sink added here.
        Logger::destroy();
        Logger::instance()->addAppender(new Sink());
        // Every group and level is switched on because some tests expect that no record at all is
        // written; a filtered level would make them pass for the wrong reason.
        Logger::instance()->enableTraceLevel(0xFFFFFFFFu, NaltoUtil::TraceLevel::All);
        clear();
    }
    // Runs before the members are destroyed, so records written while the application goes away no
    // longer reach this Sink.
    void TearDown() override { Logger::destroy(); }
    static void clear() {
        std::lock_guard<std::mutex> guard(g_lock);
        g_records.clear();
    }
    // Returns a copy made under the lock, so callers can walk through it while other threads go on
    // logging.
    static std::vector<std::string> records() {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_records;
    }
    // Compares whole texts, so a record with one extra word does not count as found.
    static bool logged(const std::string& text) {
        for (const std::string& record : records())
            if (record == text) return true;
        return false;
    }

    InstalledFakeRoot root;  // the continuation point limits are written into it
    KwCmnPointer<TestApplication> app{new TestApplication()};
    // The cast to ApiObject* comes before the pointer becomes void*, which fixes the address to
    // that base whatever other bases the class has.
    void* handle = static_cast<ApiObject*>(app.get());
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Reads each numeric setting from a new application and compares it with the start value in the
// table, then tries a null handle and a null out-pointer.
TEST_F(FlatSettings, StartValuesAndNullAnswersOfEveryNumericSetting) {
    size_t rows = 0;
    for (const Setting& s : settings_table_gen::c_settings) {
        // Rows of other types are passed over; the row count at the end makes sure that the filter
        // did not drop more than expected.
        if (!generated(s)) continue;
        ++rows;
        SCOPED_TRACE(s.getter);
        double value = 0;
        ASSERT_EQ(Get(s, handle, &value), kGood);
        // The start value is text in the table. Reading it as a double matches what Get returns,
        // whatever the width of the setting.
        EXPECT_EQ(value, std::stod(s.start));
        EXPECT_EQ(Get(s, nullptr, &value), kInternal);
        EXPECT_EQ(GetWithoutValue(s, handle), kInvalid);
        // A row without a setter is read-only, and calling its null pointer would crash the test.
        if (s.set != nullptr) {
            clear();
            EXPECT_EQ(Set(s, nullptr, 1.0), kInternal);
            EXPECT_TRUE(records().empty()) << "a null handle writes no record";
        }
    }
    /* 32 settings, the 64-bit byte budgets: the queued notifications' pair and the
     * answers' (per session, per peer address and for the server, and the small
     * answers' bound), and the listeners' mode of serving */
    EXPECT_EQ(rows, 39u);
    // The settings' getters and setters: 91 functions, the service group setter and the
    // channel sharing pair counted with the application's other functions.
    EXPECT_EQ(settings_table_gen::c_functionCount, 91u);
}

// Takes each numeric setter through values it must accept and values it must refuse, and reads the
// setting back after each call.
TEST_F(FlatSettings, AcceptedAndRefusedValuesOfEveryNumericSetter) {
    // Either list may be empty. The order of the accepted values matters, because the last one is
    // what the setting must still hold in the second round.
    struct Case {
        const char* setter;
        std::vector<double> accepted;
        std::vector<double> refused;
    };
    const double top = 2147418112.0;  // 0x7FFF0000, the largest time value
    // Values sit at the edges where there are any. The reconnect interval takes 0 and 1000 but
    // refuses 1 and 999, so 0 stands apart from a range that begins at 1000. The byte budgets use
    // 2^34 and 2^40, which would become 0 if they were cut to 32 bits.
    const std::vector<Case> cases = {
        {"QxBApplicationSetMajorVersion", {7, 65535}, {}},
        {"QxBApplicationSetMinorVersion", {53, 1}, {}},
        {"QxBApplicationSetPatchVersion", {9, 0}, {}},
        {"QxBApplicationSetBuildNumber", {16083, 4294967295.0}, {}},
        {"QxBApplicationSetDefaultDataChangeMonitoringQueueSize", {5, 1}, {0}},
        {"QxBApplicationSetMaxDataChangeMonitoringQueueSize", {2000}, {0}},
        {"QxBApplicationSetMaxEventMonitoringQueueSize", {2000}, {0}},
        // Budgets in bytes pass 4 GiB (16 GiB here); 0 is no limit.
        {"QxBApplicationSetMaxQueuedNotificationBytesPerSession", {17179869184.0, 1, 0}, {}},
        {"QxBApplicationSetMaxQueuedNotificationBytes", {17179869184.0, 1, 0}, {}},
        {"QxBApplicationSetMinSessionTimeout", {500}, {0}},
        {"QxBApplicationSetMaxSessionTimeout", {top, 1000}, {top + 1, 4294967295.0}},
        {"QxBApplicationSetMaxPipedPublishRequests", {9}, {0}},
        {"QxBApplicationSetMaxMonitoredItemsPerService", {10}, {0}},
        {"QxBApplicationSetDefaultNetworkTimeout", {0, 30000}, {}},
        {"QxCApplicationSetDefaultAutoReconnectInterval", {0, 1000}, {1, 999}},
        {"QxCApplicationSetDefaultConnectionMonitoringInterval", {0, 100}, {1, 99}},
        {"QxBApplicationSetMaxDataSetsToReturn", {7, 0}, {}},
        {"QxBApplicationSetMaxReferencesToReturn", {7, 0}, {}},
        {"QxBApplicationSetMaxAnswerBytesPerServer", {1, 1099511627776.0}, {0}},
        {"QxBApplicationSetMaxAnswerBytesPerSession", {1, 1099511627776.0}, {0}},
        {"QxBApplicationSetMaxAnswerBytesPerPeer", {1, 1099511627776.0}, {0}},
        {"QxBApplicationSetSmallAnswerBytes", {0, 1099511627776.0}, {}},
        {"QxBApplicationSetMaxNodesToAnalyzePerQueryRequest", {5}, {0}},
        {"QxBApplicationSetMaxBrowseContinuationPoints", {50, 65535}, {0}},
        {"QxBApplicationSetMaxHistoryContinuationPoints", {50}, {0}},
        {"QxBApplicationSetMaxQueryContinuationPoints", {50}, {0}},
        {"QxSApplicationSetMinDiagnosticsUpdateInterval", {1000, top}, {top + 1}},
        {"QxSApplicationSetMaxDiagnosticsUpdateInterval", {1000, top}, {top + 1}},
        // No bound against the other of the pair: a minimum above the maximum is taken.
        {"QxBApplicationSetMinPublishingInterval", {1.0, 700000.0, top}, {0.5, top + 1, kNaN}},
        {"QxBApplicationSetMaxPublishingInterval", {1.0, top}, {0.5, 3e9, kNaN}},
        {"QxBApplicationSetMinSamplingInterval", {0.0, 5e9}, {-1.0, kNaN}},
        {"QxBApplicationSetMaxSamplingInterval", {1.0, top}, {0.25, top + 1, kNaN}},
        {"QxBApplicationSetEnableAuditEvents", {1, 0}, {}},
        {"QxBApplicationSetListenerClientThreads", {0, 1}, {}},
        {"QxSApplicationSetServerRedundancyMode", {4, 0}, {5, 4294967295.0}},
    };
    size_t setters = 0;
    for (const Setting& s : settings_table_gen::c_settings) {
        if (!generated(s) || s.set == nullptr) continue;
        ++setters;
        SCOPED_TRACE(s.setter);
        // A setter in the table that has no case here ends the test, so a new setting cannot slip
        // through untested.
        const Case* found = nullptr;
        for (const Case& c : cases)
            if (std::string(c.setter) == s.setter) found = &c;
        ASSERT_NE(found, nullptr) << "every setter has its case";
        const std::string errorRecord =
            std::string("Error result from API call Application::") + s.record + "() BadInvalidArgument";
        // Follows the value the setting should hold: first the start value, then the last accepted
        // one.
        double expected = std::stod(s.start);
        // The first round refuses values against the start value and then applies the accepted
        // ones; the second only refuses again. For the maximum session timeout, 2147418113 must
        // first leave the start value, and later the 1000 set last. This catches a setter that
        // falls back to its default on a bad value.
        for (int round = 0; round < 2; ++round) {
            for (double refused : found->refused) {
                SCOPED_TRACE(refused);
                clear();
                EXPECT_EQ(Set(s, handle, refused), kInvalid);
                double value = 0;
                ASSERT_EQ(Get(s, handle, &value), kGood);
                EXPECT_EQ(value, expected) << "kept";
                // Works in both directions: a setter of the "traced" shape must write its error
                // record, and one of another shape must not.
                EXPECT_EQ(logged(errorRecord), std::string(s.shape) == "traced") << errorRecord;
            }
            if (round == 1) break;
            for (double accepted : found->accepted) {
                SCOPED_TRACE(accepted);
                clear();
                EXPECT_EQ(Set(s, handle, accepted), kGood);
                double value = 0;
                ASSERT_EQ(Get(s, handle, &value), kGood);
                // Compared exactly, without a tolerance, so a setter that rounds or clamps an
                // accepted value fails.
                EXPECT_EQ(value, accepted);
                expected = accepted;
                // Other records are allowed for an accepted value; only one with the text of a
                // failed call is wrong.
                for (const std::string& record : records())
                    EXPECT_EQ(record.find("Error result"), std::string::npos) << record;
            }
        }
    }
    // The loop finds a case for each setter, and this finds the reverse: a case left behind for a
    // setter that is no longer in the table makes the sizes differ.
    EXPECT_EQ(setters, cases.size());
}

// One refused interval gives two records: one that names the value, and one that names the failed
// call. The value appears as text, so 0.5 and nan have to be printed in this form.
TEST_F(FlatSettings, RefusedIntervalsAreNamedInTheCoreRecord) {
    EXPECT_EQ(QxBApplicationSetMinPublishingInterval(handle, 0.5), kInvalid);
    EXPECT_TRUE(logged("Invalid min publishing interval: 0.5"));
    EXPECT_TRUE(logged("Error result from API call Application::setMinPublishingInterval() BadInvalidArgument"));
    EXPECT_EQ(QxBApplicationSetMaxSamplingInterval(handle, kNaN), kInvalid);
    EXPECT_TRUE(logged("Invalid max sampling interval: nan"));
    double value = 0;
    // The refused NaN must not have been stored. A stored NaN would fail here too, as it is equal
    // to nothing.
    EXPECT_EQ(QxBApplicationGetMaxSamplingInterval(handle, &value), kGood);
    EXPECT_EQ(value, 10000.0);
}

TEST_F(FlatSettings, TheBrowseLimitIsWrittenToItsStandardNode) {
    // The refused value comes first, while the fake root has no writes yet, so an attempt to write
    // before the check would be seen.
    EXPECT_EQ(QxBApplicationSetMaxBrowseContinuationPoints(handle, 0), kInvalid);
    EXPECT_TRUE(root->writes().empty());
    EXPECT_EQ(QxBApplicationSetMaxBrowseContinuationPoints(handle, 50), kGood);
    const std::vector<RecordedStandardValue> writes = root->writes();
    // Exactly one write for one accepted call; the size is asserted before element 0 is read.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].nodeId, 2735u);
    EXPECT_EQ(writes[0].dataType, 5u) << "UInt16";
    // A UInt16 fills only the low 16 bits of the recorded word. The mask keeps the comparison off
    // the bits above, which are no part of the value.
    EXPECT_EQ(writes[0].contentWord & 0xFFFFu, 50u);
}

TEST_F(FlatSettings, ManufacturerNameBuildDateAndDescription) {
    char* name = nullptr;
    ASSERT_EQ(QxBApplicationGetManufacturerName(handle, &name), kGood);
    // A name that was never set is an empty text and not a null pointer, and the caller frees it
    // like any other.
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
    QxFreeMemory(name);
    EXPECT_EQ(QxBApplicationSetManufacturerName(handle, "Ostrik"), kGood);
    ASSERT_EQ(QxBApplicationGetManufacturerName(handle, &name), kGood);
    EXPECT_STREQ(name, "Ostrik");
    QxFreeMemory(name);
    // A null name is accepted, whereas a null build date is refused further down.
    EXPECT_EQ(QxBApplicationSetManufacturerName(handle, nullptr), kGood);
    EXPECT_EQ(QxBApplicationGetManufacturerName(handle, nullptr), kInvalid);
    EXPECT_EQ(QxBApplicationGetManufacturerName(nullptr, &name), kInternal);

    // Starts at 1, so the 0 of an unset build date has to be written by the getter.
    DateTimeStruct date(1);
    ASSERT_EQ(QxBApplicationGetBuildDate(handle, &date), kGood);
    EXPECT_EQ(date.getValue(), 0u);
    // Far too large for 32 bits, so a date cut in half on its way in or out would not compare
    // equal.
    const DateTimeStruct built(133000000000000000ull);
    EXPECT_EQ(QxBApplicationSetBuildDate(handle, &built), kGood);
    ASSERT_EQ(QxBApplicationGetBuildDate(handle, &date), kGood);
    EXPECT_EQ(date.getValue(), built.getValue());
    clear();
    EXPECT_EQ(QxBApplicationSetBuildDate(handle, nullptr), kInvalid);
    EXPECT_TRUE(logged("Error result from API call Application::setBuildDate() BadInvalidArgument"));
    EXPECT_EQ(QxBApplicationGetBuildDate(handle, nullptr), kInvalid);

    // The handle is the address the application itself gives out. It comes with no reference and
    // is not freed here.
    EXPECT_EQ(QxBApplicationGetDescriptionHandle(handle), app->getDescriptionHandle_API());
    EXPECT_EQ(QxBApplicationGetDescriptionHandle(nullptr), nullptr);
}

TEST_F(FlatSettings, PreferredLocales) {
    // The locales are the localized text manager's, which library start makes.
    ASSERT_EQ(QxLocalizedTextManager::instance(), nullptr);
    // The test makes the manager itself, as the fixture does not start the library. It is
    // destroyed on the last line, so that another run in this process again finds none.
    ASSERT_EQ(QxLocalizedTextManager::create(), OpcUa_Good);
    // A count of 7 and a pointer that is no array must be replaced by 0 and null when no locales
    // are set.
    uint32_t count = 7;
    char** locales = reinterpret_cast<char**>(&count);
    ASSERT_EQ(QxBApplicationGetPreferredLocales(handle, &count, &locales), kGood);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(locales, nullptr);

    // A null entry in the middle must become an empty text and keep its place. Skipping it would
    // give a count of 2 and move "en" to the second position.
    const char* const set[] = {"de-DE", nullptr, "en"};
    EXPECT_EQ(QxBApplicationSetPreferredLocales(handle, 3, set), kGood);
    ASSERT_EQ(QxBApplicationGetPreferredLocales(handle, &count, &locales), kGood);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(locales[0], "de-DE");
    EXPECT_STREQ(locales[1], "");
    EXPECT_STREQ(locales[2], "en");
    // Each text is an allocation of its own and is freed through the array, so the array has to go
    // last.
    for (uint32_t i = 0; i < count; ++i) QxFreeMemory(locales[i]);
    QxFreeMemory(locales);

    clear();
    // A count of 2 with no array promises entries that are not there and is refused with a record.
    // On the next call the null application is answered first, with the other status.
    EXPECT_EQ(QxBApplicationSetPreferredLocales(handle, 2, nullptr), kInvalid);
    EXPECT_TRUE(logged("Error result from API call Application::setPreferredLocales_API() BadInvalidArgument"));
    EXPECT_EQ(QxBApplicationSetPreferredLocales(nullptr, 0, nullptr), kInternal);
    QxLocalizedTextManager::destroy();
}

TEST_F(FlatSettings, ServiceTimeoutsAndServiceGroups) {
    struct Timeout {
        uint32_t group;
        uint32_t milliseconds;
    };
    // The groups are single bits, and 16 is left out because it has no entry at the start; the
    // steps below use it for the default of 60000.
    const Timeout starts[] = {{1, 5000},  {2, 20000}, {4, 5000},   {8, 10000},
                              {32, 10000}, {64, 5000}, {128, 60000}, {256, 5000}};
    uint32_t milliseconds = 0;
    for (const Timeout& t : starts) {
        ASSERT_EQ(QxBApplicationGetServiceTimeout(handle, t.group, &milliseconds), kGood);
        EXPECT_EQ(milliseconds, t.milliseconds) << t.group;
    }
    // A group without an entry reads 60000 and gets one when set; the setter is untraced.
    ASSERT_EQ(QxBApplicationGetServiceTimeout(handle, 16, &milliseconds), kGood);
    EXPECT_EQ(milliseconds, 60000u);
    clear();
    EXPECT_EQ(QxBApplicationSetServiceTimeout(handle, 16, 1234), kGood);
    ASSERT_EQ(QxBApplicationGetServiceTimeout(handle, 16, &milliseconds), kGood);
    EXPECT_EQ(milliseconds, 1234u);
    // Neither the group value nor a timeout of 0 is checked: both are taken, and no record is
    // written.
    EXPECT_EQ(QxBApplicationSetServiceTimeout(handle, 0xFFFFFFFFu, 0), kGood);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(QxBApplicationGetServiceTimeout(handle, 16, nullptr), kInvalid);
    EXPECT_EQ(QxBApplicationGetServiceTimeout(nullptr, 16, &milliseconds), kInternal);
    EXPECT_EQ(QxBApplicationSetServiceTimeout(nullptr, 16, 1), kInternal);

    // 7 is no flag value, so the getter must have written the 1 expected below.
    uint8_t enabled = 7;
    ASSERT_EQ(QxSApplicationIsServiceGroupEnabled(handle, 1, &enabled), kGood);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(QxSApplicationSetEnableServiceGroup(handle, 1, false), kGood);
    ASSERT_EQ(QxSApplicationIsServiceGroupEnabled(handle, 1, &enabled), kGood);
    EXPECT_EQ(enabled, 0u);
    // The groups are asked for as 1 | 2 = 3. Group 1 was just switched off, but the bit of group 2
    // is still set, and one enabled bit is enough for the answer 1.
    ASSERT_EQ(QxSApplicationIsServiceGroupEnabled(handle, 1 | 2, &enabled), kGood);
    EXPECT_EQ(enabled, 1u) << "any bit of the group value";
    EXPECT_EQ(QxSApplicationIsServiceGroupEnabled(handle, 1, nullptr), kInvalid);
    EXPECT_EQ(QxSApplicationIsServiceGroupEnabled(nullptr, 1, &enabled), kInternal);
}

// The services read the timeout table while an application thread adds entries to it.
TEST_F(FlatSettings, ServiceTimeoutsAreSetAndReadFromTwoThreads) {
    // Each group gets its own number as timeout. The reader can then tell a proper answer from a
    // torn one: before the entry exists it must see 60000, afterwards exactly the group, and 1000
    // to 1299 cannot be mistaken for 60000.
    std::thread writer([this] {
        for (uint32_t group = 1000; group < 1300; ++group)
            EXPECT_EQ(QxBApplicationSetServiceTimeout(handle, group, group), kGood);
    });
    for (uint32_t group = 1000; group < 1300; ++group) {
        uint32_t milliseconds = 0;
        ASSERT_EQ(QxBApplicationGetServiceTimeout(handle, group, &milliseconds), kGood);
        EXPECT_TRUE(milliseconds == 60000u || milliseconds == group) << milliseconds;
    }
    // Once the writer has finished, the answer is no longer open: the last entry must be there, so
    // 60000 is not accepted below.
    writer.join();
    uint32_t milliseconds = 0;
    ASSERT_EQ(QxBApplicationGetServiceTimeout(handle, 1299, &milliseconds), kGood);
    EXPECT_EQ(milliseconds, 1299u);
}

TEST_F(FlatSettings, SuppressionIsRefusedWhileInitialised) {
    uint8_t suppressed = 7;
    ASSERT_EQ(QxSApplicationGetSuppressAddresspaceCreation(handle, &suppressed), kGood);
    EXPECT_EQ(suppressed, 0u);
    // In this getter a null out-pointer is answered like a null handle, not with kInvalid as in
    // the other getters of these tests.
    EXPECT_EQ(QxSApplicationGetSuppressAddresspaceCreation(handle, nullptr), kInternal);
    // Stands in for a started application. The flag is taken back before the second try, so the
    // only difference between the refused call and the accepted one is the state.
    app->setInitialized(true);
    EXPECT_EQ(QxSApplicationSetSuppressAddresspaceCreation(handle, true), static_cast<uint32_t>(OpcUa_BadInvalidState));
    app->setInitialized(false);
    EXPECT_EQ(QxSApplicationSetSuppressAddresspaceCreation(handle, true), kGood);
    ASSERT_EQ(QxSApplicationGetSuppressAddresspaceCreation(handle, &suppressed), kGood);
    EXPECT_EQ(suppressed, 1u);
    EXPECT_EQ(QxSApplicationSetSuppressAddresspaceCreation(nullptr, true), kInternal);
}

TEST_F(FlatSettings, RedundantServersCertificateStoreAndDhFile) {
    ApplicationDescriptionStruct server;
    ASSERT_EQ(server.setApplicationUri("urn:backup"), OpcUa_Good);
    // The setter takes an array of pointers to descriptions, while the getter returns one block
    // with the descriptions side by side; the two shapes cannot be passed to each other.
    const ApplicationDescriptionStruct* servers[] = {&server};
    EXPECT_EQ(QxSApplicationSetRedundantServerArray(handle, 1, servers), kGood);
    uint32_t count = 0;
    ApplicationDescriptionStruct* block = nullptr;
    ASSERT_EQ(QxSApplicationGetRedundantServerArray(handle, &count, &block), kGood);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(block[0].m_applicationUri, "urn:backup");
    // The description gives up its own texts before the block is freed; the other way round, the
    // pointers to them would already be gone.
    block[0].clear();
    QxFreeMemory(block);
    // One server is announced but no array is given, which is refused in the same way as for the
    // locales.
    EXPECT_EQ(QxSApplicationSetRedundantServerArray(handle, 1, nullptr), kInvalid);
    EXPECT_EQ(QxSApplicationGetRedundantServerArray(handle, nullptr, &block), kInvalid);
    EXPECT_EQ(QxSApplicationGetRedundantServerArray(nullptr, &count, &block), kInternal);

    PkiStoreConfigurationStruct store;
    EXPECT_EQ(QxSApplicationGetPkiStoreConfiguration(handle, &store), kGood);
    EXPECT_EQ(QxSApplicationSetPkiStoreConfiguration(handle, nullptr), kInvalid);
    EXPECT_EQ(QxSApplicationGetPkiStoreConfiguration(handle, nullptr), kInvalid);
    EXPECT_EQ(QxSApplicationSetPkiStoreConfiguration(nullptr, &store), kInternal);

    // A null path is stored as the empty one, where no file exists.
    clear();
    EXPECT_EQ(QxSApplicationSetDhParamFileLocation(handle, nullptr), kInvalid);
    // This setter refuses without the usual error record of a failed call. Other records may be
    // present, so only the last one is looked at, and only if there is one.
    EXPECT_TRUE(records().empty() || records().back().find("Error result") == std::string::npos);
    TempDir dir;
    // The content is plain text and no real parameters, yet the call below answers good: for this
    // setter it is enough that the file exists.
    dir.write("dh.pem", "parameters");
    EXPECT_EQ(QxSApplicationSetDhParamFileLocation(handle, dir.file("dh.pem").c_str()), kGood);
    EXPECT_EQ(QxSApplicationSetDhParamFileLocation(nullptr, "x"), kInternal);
}

}  // namespace settings_test
