/*
 * Checks the settings of QxApplication and the small maps behind them: default values, the range a
 * setter takes, refused values, versions, service groups and time-outs. Most tests walk a table:
 * they set a value, compare the status and read it back, and after a refusal they compare it with
 * the value before. The fixture gives a test its own fresh application, so settings do not pass
 * from one test to the next. Two tests also check state outside the object: the event queue bound
 * in the dispatcher, and the continuation point limits recorded by a fake address space root. The
 * last test runs readers and a writer at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/application/qxeventdispatcher.h"
#include "utils/fake_address_space_root.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace qxapplication_test {

namespace {

// Lets a test stand where the life cycle will: between initialise and uninitialise.
class TestApplication : public QxApplication {
public:
    using QxApplication::setInitialized;
};

class QxApplicationTest : public testing::Test {
protected:
    KwCmnPointer<TestApplication> app{new TestApplication()};
};

}  // namespace

TEST(QxApplicationInit, LogsItselfWithTheLibraryVersion) {
    // The capture must exist before the application, since the two records are written during
    // construction.
    LogCapture log;
    KwCmnPointer<QxApplication> app(new QxApplication());
    const std::vector<CapturedRecord> records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, NaltoUtil::TraceLevel::Info);
    EXPECT_EQ(records[0].message, "Initializing QxApplication");
    EXPECT_EQ(records[1].message, "Ostrik version: 5.53.0.16083");
    EXPECT_EQ(records[1].source.rfind("QxApplication(", 0), 0u) << records[1].source;
}

TEST_F(QxApplicationTest, IsAnApiObjectOfCodeEightWithoutTwin) {
    EXPECT_EQ(app->getApiObjectType(), ApiClassType_Application);
    // Neighbouring codes and 0 must not match: the type test is by equality, not by bits. 9 and 10
    // contain the bit of 8, for example, and are still refused.
    for (unsigned int other : {0u, 7u, 8u, 9u, 10u})
        EXPECT_EQ(app->isOfType(static_cast<tagEnumApiClassType>(other)), other == 8u) << other;
    EXPECT_EQ(app->getApiObject(), nullptr);
    EXPECT_EQ(app->getRefCount(), 1);
    // At count 1 the last core reference deletes the object.
    QxApplication* raw = new QxApplication();
    raw->addCoreRef();
    // The result 0 means that the object is gone, so raw must not be used after this line.
    EXPECT_EQ(raw->releaseCoreRef(), 0);
}

TEST_F(QxApplicationTest, Defaults) {
    // Numbers, flags and access values are compared as double so that one table can hold them. The
    // largest here, 536870912, is far below 2^53, up to which a double holds integers exactly.
    struct Default {
        const char* name;
        double actual;
        double expected;
    };
    QxApplication& a = *app;
    // The byte limits are powers of two: 67108864 is 64 MiB and 134217728 is 128 MiB. The four
    // library version rows must agree with the 5.53.0.16083 that the constructor logs, so a new
    // version touches both tests.
    const Default defaults[] = {
        {"default data-change queue", double(a.getDefaultDataChangeMonitoringQueueSize_API()), 1},
        {"max data-change queue", double(a.getMaxDataChangeMonitoringQueueSize_API()), 1000},
        {"max event queue", double(a.getMaxEventMonitoringQueueSize_API()), 1000},
        {"min publishing", a.getMinPublishingInterval_API(), 10},
        {"max publishing", a.getMaxPublishingInterval_API(), 600000},
        {"min sampling", a.getMinSamplingInterval_API(), 0},
        {"max sampling", a.getMaxSamplingInterval_API(), 10000},
        {"min session timeout", double(a.getMinSessionTimeout_API()), 1000},
        {"max session timeout", double(a.getMaxSessionTimeout_API()), 600000},
        {"piped publish requests", double(a.getMaxPipedPublishRequests()), 5},
        {"monitored items per service", double(a.getMaxMonitoredItemsPerService()), 1000},
        {"processor work items", double(a.getMaxProcessorWorkItems()), 0},
        {"network timeout", double(a.getDefaultNetworkTimeout_API()), 60000},
        {"auto-reconnect", double(a.getDefaultAutoReconnectInterval_API()), 0},
        {"connection monitoring", double(a.getDefaultConnectionMonitoringInterval_API()), 0},
        {"data sets to return", double(a.getMaxDataSetsToReturn_API()), 0},
        {"nodes per query", double(a.getMaxNodesToAnalyzePerQueryRequest_API()), 100},
        {"like pattern length", double(a.getMaxLikePatternLength_API()), 1024},
        {"filter elements per filter", double(a.getMaxFilterElementsPerFilter_API()), 10000},
        {"filter elements per session", double(a.getMaxFilterElementsPerSession_API()), 20000},
        {"filter elements per server", double(a.getMaxFilterElementsPerServer_API()), 200000},
        {"filter operands per element", double(a.getMaxFilterOperandsPerElement_API()), 256},
        {"filter operands per filter", double(a.getMaxFilterOperandsPerFilter_API()), 1024},
        {"filter browse path elements", double(a.getMaxFilterBrowsePathElements_API()), 32},
        {"filter bytes", double(a.getMaxFilterBytes_API()), 32768},
        {"filter bytes per session", double(a.getMaxFilterBytesPerSession_API()), 16777216},
        {"filter bytes per server", double(a.getMaxFilterBytesPerServer_API()), 134217728},
        {"retransmission queue bytes per session", double(a.getMaxRetransmissionQueueBytesPerSession_API()), 16777216},
        {"read value bytes", double(a.getMaxReadValueBytes_API()), 67108864},
        {"browse result bytes", double(a.getMaxBrowseResultBytes_API()), 67108864},
        {"history read result bytes", double(a.getMaxHistoryReadResultBytes_API()), 67108864},
        {"call result bytes", double(a.getMaxCallResultBytes_API()), 67108864},
        {"answer bytes per server", double(a.getMaxAnswerBytesPerServer_API()), 536870912},
        {"answer bytes per session", double(a.getMaxAnswerBytesPerSession_API()), 134217728},
        {"answer bytes per peer", double(a.getMaxAnswerBytesPerPeer_API()), 134217728},
        {"small answer bytes", double(a.getSmallAnswerBytes_API()), 65536},
        {"subscriptions", double(a.getMaxSubscriptions_API()), 1000},
        {"browse continuation points", double(a.getMaxBrowseContinuationPoints_API()), 100},
        {"history continuation points", double(a.getMaxHistoryContinuationPoints_API()), 100},
        {"query continuation points", double(a.getMaxQueryContinuationPoints_API()), 10},
        {"default diagnostics interval", double(a.getDefaultDiagnosticsUpdateInterval_API()), 5000},
        {"min diagnostics interval", double(a.getMinDiagnosticsUpdateInterval_API()), 100},
        {"max diagnostics interval", double(a.getMaxDiagnosticsUpdateInterval_API()), 86400000},
        {"references to return", double(a.getMaxReferencesToReturn_API()), 1000},
        {"translate path elements", double(a.getMaxTranslateBrowsePathElements_API()), 1000},
        {"translate path elements per request", double(a.getMaxTranslateBrowsePathElementsPerRequest_API()), 100000},
        {"queued client events", double(a.getMaxQueuedEvents_API()), 10000},
        {"channel sharing", double(a.getEnableChannelSharing_API()), 1},
        {"audit events", double(a.getEnableAuditEvents_API()), 0},
        {"suppress address space", double(a.getSuppressAddresspaceCreation_API()), 0},
        {"fallback variable access", double(a.getFallbackVariableAccess()), 1},
        {"fallback method access", double(a.getFallbackMethodAccess()), 1},
        {"library major", double(a.getPelluxMajorVersion_API()), 5},
        {"library minor", double(a.getPelluxMinorVersion_API()), 53},
        {"library patch", double(a.getPelluxPatchVersion_API()), 0},
        {"library build", double(a.getPelluxBuildNumber_API()), 16083},
        {"application major", double(a.getMajorVersion_API()), 0},
        {"application build", double(a.getBuildNumber_API()), 0},
    };
    for (const Default& d : defaults) EXPECT_EQ(d.actual, d.expected) << d.name;
    EXPECT_FALSE(a.isInitialized());
    EXPECT_FALSE(a.isStarted());
    EXPECT_EQ(a.getManufacturerName_API(), "");
    // The groups are single bits and enabled by default. 0x80000000 belongs to no service in the
    // group table below and yet is on as well, so the default mask covers more than the groups in
    // use.
    for (unsigned int group : {1u, 2u, 4u, 8u, 32u, 64u, 0x80000000u})
        EXPECT_TRUE(a.isServiceGroupEnabled_API(static_cast<tagEnumServiceGroup>(group))) << group;
}

// The event queue's bound is the process's: the application's setting is the dispatcher's bound, 0 none.
TEST_F(QxApplicationTest, TheEventQueueBoundIsTheDispatchers) {
    // The bound is static and outlives the application, so it is set back in a destructor, which
    // runs even when the test ends early. Without it, later tests in the same process would run
    // with 0xFFFFFFFF, the last bound of the loop.
    struct Restore {
        ~Restore() { QxEventDispatcher::setMaxQueuedEvents(QxEventDispatcher::cDefaultMaxQueuedEvents); }
    } restore;
    for (unsigned int bound : {0u, 1u, 250u, 0xFFFFFFFFu}) {
        EXPECT_EQ(code(app->setMaxQueuedEvents_API(bound)), OpcUa_Good) << bound;
        EXPECT_EQ(QxEventDispatcher::getMaxQueuedEvents(), bound);
        EXPECT_EQ(app->getMaxQueuedEvents_API(), bound);
    }
}

// Every setter with its boundaries: a refused value answers BadInvalidArgument
// and leaves the setting as it was.
TEST_F(QxApplicationTest, LimitsOfTheSetters) {
    using Setter = std::function<tagEnumStatusCode(QxApplication&, double)>;
    using Getter = std::function<double(QxApplication&)>;
    // One row describes one setter. The order of taken matters: its last value is the one that the
    // refused values must leave in place. An empty refused list just skips that part.
    struct Setting {
        const char* name;
        Setter set;
        Getter get;
        std::vector<double> taken;
        std::vector<double> refused;
    };
// Expands to the first three members of a Setting: the name as text, a setter call and a getter
// call. The table holds doubles, so the setter lambda casts to the parameter type. Such rows must
// stay within 0 to 4294967295, as casting a double outside that range is undefined.
#define U32(name)                                                                                        \
    #name, [](QxApplication& a, double v) { return a.set##name##_API(static_cast<unsigned int>(v)); }, \
        [](QxApplication& a) { return double(a.get##name##_API()); }
#define U16(name)                                                                                          \
    #name, [](QxApplication& a, double v) { return a.set##name##_API(static_cast<unsigned short>(v)); }, \
        [](QxApplication& a) { return double(a.get##name##_API()); }
// The same for 64-bit setters. Their rows go up to 1099511627776, which is 2^40, so a setting cut
// to 32 bits would read back as 0; a double still holds it exactly.
#define U64(name)                                                                                              \
    #name, [](QxApplication& a, double v) { return a.set##name##_API(static_cast<unsigned long long>(v)); }, \
        [](QxApplication& a) { return double(a.get##name##_API()); }
// No cast here: fractions and negative values, such as 0.5 or -1e-9, must reach the setter as they
// are.
#define F64(name) \
    #name, [](QxApplication& a, double v) { return a.set##name##_API(v); }, [](QxApplication& a) { return a.get##name##_API(); }
    // The largest value that the bounded intervals take, 0x7FFF0000, which is 65536 below 2^31.
    // The integer settings refuse maxTime + 1, and the sampling maximum already refuses maxTime +
    // 0.5.
    const double maxTime = 2147418112.0;
    // The rows put values right beside the limits. Some ranges have a hole: the auto-reconnect
    // interval takes 0 or at least 1000 and refuses 1 and 999, and connection monitoring takes 0
    // or at least 100. The treatment of 0 differs between settings that look alike: the filter
    // byte limits refuse it, the retransmission queue and read value limits take it, and the
    // sampling minimum takes it while the sampling maximum does not.
    const std::vector<Setting> settings = {
        {U32(DefaultDataChangeMonitoringQueueSize), {1, 4294967295.0}, {0}},
        {U32(MaxDataChangeMonitoringQueueSize), {1, 5000}, {0}},
        {U32(MaxEventMonitoringQueueSize), {1, 5000}, {0}},
        {U32(MinSessionTimeout), {1, 4294967295.0}, {0}},
        {U32(MaxSessionTimeout), {0, maxTime}, {maxTime + 1, 4294967295.0}},
        {U32(DefaultNetworkTimeout), {0, 4294967295.0}, {}},
        {U32(DefaultAutoReconnectInterval), {0, 1000, 4294967295.0}, {1, 999}},
        {U32(DefaultConnectionMonitoringInterval), {0, 100}, {1, 99}},
        {U32(MaxDataSetsToReturn), {0, 7}, {}},
        {U32(MaxNodesToAnalyzePerQueryRequest), {1, 7}, {0}},
        {U32(MaxLikePatternLength), {1, 4294967295.0}, {0}},
        {U32(MaxFilterElementsPerFilter), {1, 4294967295.0}, {0}},
        {U32(MaxFilterElementsPerSession), {1, 4294967295.0}, {0}},
        {U32(MaxFilterElementsPerServer), {1, 4294967295.0}, {0}},
        {U32(MaxFilterOperandsPerElement), {1, 4294967295.0}, {0}},
        {U32(MaxFilterOperandsPerFilter), {1, 4294967295.0}, {0}},
        {U32(MaxFilterBrowsePathElements), {1, 4294967295.0}, {0}},
        {U32(MaxFilterBytes), {1, 4294967295.0}, {0}},
        {U64(MaxFilterBytesPerSession), {1, 1099511627776.0}, {0}},
        {U64(MaxFilterBytesPerServer), {1, 1099511627776.0}, {0}},
        {U64(MaxRetransmissionQueueBytesPerSession), {1, 0, 1099511627776.0}, {}},
        {U64(MaxReadValueBytes), {1, 0, 1099511627776.0}, {}},
        {U64(MaxBrowseResultBytes), {1, 0, 1099511627776.0}, {}},
        {U64(MaxHistoryReadResultBytes), {1, 0, 1099511627776.0}, {}},
        {U64(MaxCallResultBytes), {1, 0, 1099511627776.0}, {}},
        {U64(MaxAnswerBytesPerServer), {1, 1099511627776.0}, {0}},
        {U64(MaxAnswerBytesPerSession), {1, 1099511627776.0}, {0}},
        {U64(MaxAnswerBytesPerPeer), {1, 1099511627776.0}, {0}},
        {U64(SmallAnswerBytes), {0, 1, 1099511627776.0}, {}},
        {U32(MaxSubscriptions), {1, 0, 4294967295.0}, {}},
        {U32(MinDiagnosticsUpdateInterval), {0, maxTime}, {maxTime + 1}},
        {U32(MaxDiagnosticsUpdateInterval), {0, maxTime}, {maxTime + 1}},
        {U32(MaxReferencesToReturn), {0, 7}, {}},
        {U32(MaxTranslateBrowsePathElements), {0, 7}, {}},
        {U32(MaxTranslateBrowsePathElementsPerRequest), {0, 7}, {}},
        {U16(MaxBrowseContinuationPoints), {1, 65535}, {0}},
        {U16(MaxHistoryContinuationPoints), {1, 65535}, {0}},
        {U16(MaxQueryContinuationPoints), {1, 20}, {0}},
        {F64(MinPublishingInterval), {1, maxTime}, {0.5, -1, maxTime + 1}},
        {F64(MaxPublishingInterval), {1, maxTime}, {0.999, maxTime * 2}},
        {F64(MinSamplingInterval), {0, 1e12}, {-1, -1e-9}},
        {F64(MaxSamplingInterval), {1, maxTime}, {0, maxTime + 0.5}},
    };
#undef U32
#undef U64
#undef U16
#undef F64
    for (const Setting& s : settings) {
        for (double value : s.taken) {
            EXPECT_EQ(code(s.set(*app, value)), OpcUa_Good) << s.name << " " << value;
            EXPECT_EQ(s.get(*app), value) << s.name;
        }
        // For the auto-reconnect row this is 4294967295, the last value taken; 1 and 999 are then
        // refused and the getter must still give 4294967295.
        const double kept = s.get(*app);
        for (double value : s.refused) {
            EXPECT_EQ(code(s.set(*app, value)), OpcUa_BadInvalidArgument) << s.name << " " << value;
            EXPECT_EQ(s.get(*app), kept) << s.name;
        }
    }
    // No setter compares a minimum with its maximum.
    EXPECT_EQ(code(app->setMinSessionTimeout_API(5000)), OpcUa_Good);
    // Accepted although the minimum is now 5000, above this maximum of 10, so code that uses both
    // must not count on their order.
    EXPECT_EQ(code(app->setMaxSessionTimeout_API(10)), OpcUa_Good);

    // The setters of these two settings have no _API suffix, so the macros cannot build rows for
    // them; 0 is refused by both.
    EXPECT_EQ(code(app->setMaxPipedPublishRequests(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(app->setMaxPipedPublishRequests(9)), OpcUa_Good);
    EXPECT_EQ(app->getMaxPipedPublishRequests(), 9u);
    EXPECT_EQ(code(app->setMaxMonitoredItemsPerService(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(app->getMaxMonitoredItemsPerService(), 1000u);
}

TEST_F(QxApplicationTest, RefusedIntervalsAreLogged) {
    LogCapture log;
    EXPECT_EQ(code(app->setMinPublishingInterval_API(0.5)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(app->setMaxPublishingInterval_API(3e9)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(app->setMinSamplingInterval_API(-1)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(app->setMaxSamplingInterval_API(0.25)), OpcUa_BadInvalidArgument);
    // The other setters refuse silently.
    EXPECT_EQ(code(app->setMaxSessionTimeout_API(4000000000u)), OpcUa_BadInvalidArgument);
    std::vector<std::string> messages;
    for (const CapturedRecord& record : log.records()) {
        EXPECT_EQ(record.level, NaltoUtil::TraceLevel::Error);
        messages.push_back(record.message);
    }
    // Comparing the whole list checks order and number too: a fifth record from the session
    // time-out setter would fail it. The value is printed in the short stream form, so 3e9 comes
    // out as 3e+09.
    EXPECT_EQ(messages, (std::vector<std::string>{"Invalid min publishing interval: 0.5",
                                                  "Invalid max publishing interval: 3e+09",
                                                  "Invalid min sampling interval: -1",
                                                  "Invalid max sampling interval: 0.25"}));
}

// A NaN bound would pass every later comparison and make the intervals revised against it NaN.
TEST_F(QxApplicationTest, ANaNIntervalIsRefusedAndTheBoundKept) {
    struct Interval {
        tagEnumStatusCode (QxApplication::*set)(double);
        double (QxApplication::*get)();
        const char* record;
    };
    const Interval intervals[] = {
        {&QxApplication::setMinPublishingInterval_API, &QxApplication::getMinPublishingInterval_API,
         "Invalid min publishing interval: nan"},
        {&QxApplication::setMaxPublishingInterval_API, &QxApplication::getMaxPublishingInterval_API,
         "Invalid max publishing interval: nan"},
        {&QxApplication::setMinSamplingInterval_API, &QxApplication::getMinSamplingInterval_API,
         "Invalid min sampling interval: nan"},
        {&QxApplication::setMaxSamplingInterval_API, &QxApplication::getMaxSamplingInterval_API,
         "Invalid max sampling interval: nan"},
    };
    for (const Interval& interval : intervals) {
        SCOPED_TRACE(interval.record);
        LogCapture log;
        const double before = (app.get()->*interval.get)();
        // NaN compares false with any bound, so a test of the form value < low || value > high
        // would let it through; the setter's check has to be one that NaN fails.
        EXPECT_EQ(code((app.get()->*interval.set)(std::nan(""))), OpcUa_BadInvalidArgument);
        // This also fails if NaN was stored, since NaN is not equal to any number.
        EXPECT_EQ((app.get()->*interval.get)(), before);
        const std::vector<CapturedRecord> records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, interval.record);
    }
}

TEST_F(QxApplicationTest, ContinuationPointLimitsAreShownInTheAddressSpace) {
    InstalledFakeRoot root;
    // The write's own answer does not reach the caller.
    root->m_answer = QxStatus(OpcUa_BadNodeIdUnknown);
    // A refused limit is not written to the address space: four calls, but three recorded writes
    // below.
    EXPECT_EQ(code(app->setMaxQueryContinuationPoints_API(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(app->setMaxBrowseContinuationPoints_API(7)), OpcUa_Good);
    EXPECT_EQ(code(app->setMaxQueryContinuationPoints_API(20)), OpcUa_Good);
    EXPECT_EQ(code(app->setMaxHistoryContinuationPoints_API(65535)), OpcUa_Good);
    EXPECT_EQ(app->getMaxQueryContinuationPoints_API(), 20u);

    const std::vector<RecordedStandardValue> writes = root->writes();
    ASSERT_EQ(writes.size(), 3u);
    // Browse, query and history limit, in the order of the calls above, so index i pairs a node
    // with its value: 2736 must receive 20.
    const unsigned int nodes[] = {2735, 2736, 2737};
    const unsigned int values[] = {7, 20, 65535};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(writes[i].nodeId, nodes[i]);
        EXPECT_EQ(writes[i].dataType, 5u) << "UInt16";
        // A UInt16 fills the low 16 bits of the content word; the mask drops whatever stands above
        // them.
        EXPECT_EQ(writes[i].contentWord & 0xFFFFu, values[i]);
    }
}

TEST_F(QxApplicationTest, AddressSpaceSwitchIsLockedWhileInitialised) {
    EXPECT_EQ(code(app->setSuppressAddresspaceCreation_API(true)), OpcUa_Good);
    EXPECT_TRUE(app->getSuppressAddresspaceCreation_API());
    // From here the switch is locked: the refused call leaves it at true, and once the flag is
    // cleared the same call works again.
    app->setInitialized(true);
    EXPECT_EQ(code(app->setSuppressAddresspaceCreation_API(false)), OpcUa_BadInvalidState);
    EXPECT_TRUE(app->getSuppressAddresspaceCreation_API());
    app->setInitialized(false);
    EXPECT_EQ(code(app->setSuppressAddresspaceCreation_API(false)), OpcUa_Good);
    EXPECT_FALSE(app->getSuppressAddresspaceCreation_API());
}

TEST_F(QxApplicationTest, OwnVersionAndManufacturer) {
    EXPECT_EQ(code(app->setMinorVersion_API(42)), OpcUa_Good);
    EXPECT_EQ(app->getMinorVersion_API(), 42u);
    app->setMajorVersion_API(1);
    app->setPatchVersion_API(3);
    // 70000 does not fit in 16 bits, so the build number must be kept in a wider type; cut down it
    // would read 4464.
    app->setBuildNumber_API(70000);
    EXPECT_EQ(app->getMajorVersion_API(), 1u);
    EXPECT_EQ(app->getPatchVersion_API(), 3u);
    EXPECT_EQ(app->getBuildNumber_API(), 70000u);
    app->setManufacturerName_API("Ostrik Test");
    EXPECT_EQ(app->getManufacturerName_API(), "Ostrik Test");
    // A null name is taken as an empty one and replaces the old name.
    app->setManufacturerName_API(nullptr);
    EXPECT_EQ(app->getManufacturerName_API(), "");

    DateTimeStruct date;
    date.setValue(0x01D0000012345678ull);
    EXPECT_EQ(code(app->setBuildDate_API(&date)), OpcUa_Good);
    EXPECT_EQ(code(app->setBuildDate_API(nullptr)), OpcUa_BadInvalidArgument);
    DateTimeStruct back;
    app->getBuildDate_API(&back);
    EXPECT_TRUE(back == date);
    app->getBuildDate_API(nullptr);
}

// The two mappings are not the same. Service 21 is switched with group 64 but has time-out group
// 128, and service 11 has no service group yet uses time-out group 8. Services that cannot be
// switched, such as 2 to 7, otherwise fall into time-out group 256. Values outside the known
// services, 0, 1, 37 and 0xFFFFFFFF, give 0 for both.
TEST(QxApplicationGroups, ServiceAndTimeoutGroupOfEveryService) {
    struct Row {
        unsigned int service;
        unsigned int serviceGroup;
        unsigned int timeoutGroup;
    };
    // Every service type of the enumeration and the one extra value 3.
    const Row rows[] = {
        {2, 0, 256},   {3, 0, 256},   {4, 0, 256},   {5, 0, 256},   {6, 0, 256},   {7, 0, 256},
        {8, 4, 4},     {9, 8, 8},     {10, 4, 4},    {11, 0, 8},    {12, 32, 32},  {13, 64, 64},
        {14, 64, 64},  {15, 64, 64},  {16, 64, 64},  {17, 64, 64},  {18, 64, 64},  {19, 64, 64},
        {20, 64, 64},  {21, 64, 128}, {22, 64, 64},  {23, 64, 64},  {24, 64, 64},  {25, 0, 256},
        {26, 0, 256},  {27, 0, 256},  {28, 0, 256},  {29, 1, 1},    {30, 1, 1},    {31, 1, 1},
        {32, 2, 2},    {33, 2, 2},    {34, 0, 256},  {35, 0, 256},  {36, 0, 256},  {0, 0, 0},
        {1, 0, 0},     {37, 0, 0},    {0xFFFFFFFF, 0, 0}};
    for (const Row& row : rows) {
        const tagEnumServiceType service = static_cast<tagEnumServiceType>(row.service);
        EXPECT_EQ(static_cast<unsigned int>(QxApplication::getServiceGroup(service)), row.serviceGroup) << row.service;
        EXPECT_EQ(static_cast<unsigned int>(QxApplication::getTimeoutGroup(service)), row.timeoutGroup) << row.service;
    }
}

TEST_F(QxApplicationTest, ServiceGroupsSwitchByTheirBits) {
    EXPECT_EQ(code(app->setEnableServiceGroup_API(ServiceGroup_SubscriptionAndMonitoredItem, false)), OpcUa_Good);
    for (unsigned int group : {1u, 2u, 4u, 8u, 32u, 64u})
        EXPECT_EQ(app->isServiceGroupEnabled_API(static_cast<tagEnumServiceGroup>(group)), group != 64u) << group;
    // A combined value is enabled while any of its bits is.
    EXPECT_TRUE(app->isServiceGroupEnabled_API(static_cast<tagEnumServiceGroup>(64u | 4u)));
    EXPECT_FALSE(app->isServiceGroupEnabled_API(ServiceGroup_Invalid));
    app->setEnableServiceGroup_API(static_cast<tagEnumServiceGroup>(4u | 8u), false);
    // The value is the same 68 as before, but now bit 4 is off as well as bit 64, so no bit is
    // left to enable it.
    EXPECT_FALSE(app->isServiceGroupEnabled_API(static_cast<tagEnumServiceGroup>(64u | 4u)));
    app->setEnableServiceGroup_API(ServiceGroup_SubscriptionAndMonitoredItem, true);
    EXPECT_TRUE(app->isServiceGroupEnabled_API(ServiceGroup_SubscriptionAndMonitoredItem));
    EXPECT_FALSE(app->isServiceGroupEnabled_API(ServiceGroup_HistoricalAccess));
}

TEST_F(QxApplicationTest, ServiceTimeoutsPerGroup) {
    // 0, 16 and 512 are the time-out group of no known service and still get 60000, so a lookup
    // with an unexpected group ends up with a usable time-out.
    const std::pair<unsigned int, unsigned int> defaults[] = {{1, 5000},   {2, 20000},  {4, 5000},  {8, 10000},
                                                              {32, 10000}, {64, 5000},  {128, 60000}, {256, 5000},
                                                              {0, 60000},  {16, 60000}, {512, 60000}};
    for (const auto& d : defaults)
        EXPECT_EQ(app->getServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(d.first)), d.second) << d.first;
    // 0 is stored as a value and not mistaken for a missing entry, which would have read back as
    // 60000.
    EXPECT_EQ(code(app->setServiceTimeout_API(TimeoutGroup_Publish, 0)), OpcUa_Good);
    EXPECT_EQ(app->getServiceTimeout_API(TimeoutGroup_Publish), 0u);
    // A group outside the known ones is taken too and gets its own entry in place of the 60000
    // above.
    EXPECT_EQ(code(app->setServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(16), 1234)), OpcUa_Good);
    EXPECT_EQ(app->getServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(16)), 1234u);
}

// Sessions read the time-out map while the application adds and changes
// entries; the map is rebalanced under their feet unless both sides lock.
TEST_F(QxApplicationTest, TimeoutMapTakesWritersAndReadersAtOnce) {
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            // The body runs before stop is looked at, so a reader that gets going after the writer
            // is done still makes one pass and the count of reads cannot stay 0.
            do {
                // Powers of two from 1 to 2048. The writer sets 1024 to 1 in round 0 and 2048 to
                // 11 in round 10; before that they have the non-zero fallback. So 0 is never a
                // right answer here.
                for (unsigned int group = 1; group < 4096; group <<= 1)
                    if (app->getServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(group)) == 0) ADD_FAILURE();
                ++reads;
            } while (!stop.load());
        });
    // The rounds do not overlap: round 0 writes groups 1000 to 1099, round 199 groups 20900 to
    // 20999. That makes 20000 different groups, which keeps the map growing during the reads.
    for (unsigned int round = 0; round < 200; ++round)
        for (unsigned int group = 1000; group < 1100; ++group)
            app->setServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(group + round * 100), 1 + round);
    stop = true;
    // The readers use the application and the locals by reference, so they must be joined before
    // the test returns; stop has to be set first, or join would wait for good.
    for (std::thread& t : readers) t.join();
    EXPECT_GT(reads.load(), 0u);
    // The first group of the last round: 1000 + 19900 is 20900, written with 1 + 199.
    EXPECT_EQ(app->getServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(1000 + 199 * 100)), 200u);
}

}  // namespace qxapplication_test
