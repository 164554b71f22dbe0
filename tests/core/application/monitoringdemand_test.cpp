/*
 * Checks how QxApplication turns the monitored items of a node into a state and a smallest
 * sampling interval per attribute, and tells changes of these through the monitoring-change
 * callback. A test installs a RecordingSlot, alters items on the fixture's nodes, calls report()
 * and compares what recorded() returns with the changes it expects. Altering an item calls nothing
 * by itself: the difference from the state last told is worked out when its node is reported. The
 * slot keeps its records in static members, because the callback is a plain function, so only one
 * slot may live at a time. Later tests compare the reports with a separate walk over the items,
 * and run reports on several threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxservervariable.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "utils/watchdog.h"

namespace monitoringdemand_test {

namespace {

constexpr unsigned int cDisplayName = 4;
constexpr unsigned int cValue = 13;
constexpr int NotMonitored = 0, Disabled = 1, Active = 2;
// The interval that stands for no interval, the largest 32-bit unsigned value. It is reported when
// no enabled item gives a usable interval, and it is also the starting value before a first
// report.
constexpr double None = 4294967295.0;
constexpr unsigned int Reporting = QxServerMonitoredItem::cModeReporting;
constexpr unsigned int Sampling = QxServerMonitoredItem::cModeSampling;
constexpr unsigned int Off = QxServerMonitoredItem::cModeDisabled;

tagEnumAttributeId attribute(unsigned int id) { return static_cast<tagEnumAttributeId>(id); }
// The cast also lets a test pass a number that is none of the three modes, as the step with mode 7
// does.
tagEnumMonitoringMode mode(unsigned int m) { return static_cast<tagEnumMonitoringMode>(m); }

// One expected change: the node's index in the test's node list and the record.
struct Change {
    // Set to -1 by recorded() when the reported pointer is none of the fixture's nodes, so that
    // the comparison with an expected change fails.
    int node;
    double interval;
    int previous, current;
    unsigned int attributeId;
    // Comparing the intervals exactly is sound here: reported intervals are whole milliseconds or
    // None, and a double holds both without rounding.
    bool operator==(const Change& o) const {
        return node == o.node && interval == o.interval && previous == o.previous && current == o.current &&
               attributeId == o.attributeId;
    }
};

// Lets a failed comparison print its changes. Without std::fixed the default six digits would show
// 4294967295 as 4.29497e+09, which could not be told from 4294967294.
std::ostream& operator<<(std::ostream& out, const Change& c) {
    return out << "{node " << c.node << ", " << std::fixed << c.interval << ", " << c.previous << "->" << c.current
               << ", attribute " << c.attributeId << "}";
}

// One call of the slot. The arrays are copied, so a test can read them after the callback has
// returned; the two flags tell whether the calling thread held a library lock at that moment.
struct Report {
    void* application;
    std::vector<void*> nodes;
    std::vector<MonitoringChangeStruct> changes;
    bool heldLifetimeLock;
    bool heldMonitoringLock;
};

/* The monitoring-change slot of the common table, recording every call. A
 * test may hang a hook on it that runs inside the call. */
class RecordingSlot {
public:
    // The application pointer and the empty record must be in place before the table is installed,
    // since onChange reads the pointer as soon as a report comes in.
    explicit RecordingSlot(QxApplication* application) {
        s_application = application;
        clear();
        // Value-initialised, so the other slots of the table stay null and only the monitoring
        // change is heard.
        QxCommonCallbackFunctions table = {};
        table.m_QxBApplicationHandleMonitoringChange = &onChange;
        QxCommonAdvise(&table);
    }
    // Puts an empty table back, so that a later test starts without a callback;
    // EmptySlotLogsAndTheChangesAreNotOfferedAgain counts on that. The hook goes too, because it
    // may refer to locals of the test that set it.
    ~RecordingSlot() {
        QxCommonCallbackFunctions empty = {};
        QxCommonAdvise(&empty);
        s_hook = nullptr;
    }
    RecordingSlot(const RecordingSlot&) = delete;
    RecordingSlot& operator=(const RecordingSlot&) = delete;

    // Returns a copy made under the mutex, so the caller can go through it while other threads
    // still report.
    static std::vector<Report> reports() {
        std::lock_guard<std::mutex> guard(s_mutex);
        return s_reports;
    }
    static void clear() {
        std::lock_guard<std::mutex> guard(s_mutex);
        s_reports.clear();
    }
    // Runs on the reporting thread after the call was recorded. It has no lock of its own, so set
    // it before reports start.
    static inline std::function<void()> s_hook;

private:
    static void onChange(void* application, unsigned int nodeCount, void** nodes, unsigned int changeCount,
                         MonitoringChangeStruct* changes) {
        // The lock flags are taken first, while the thread is still exactly as the library called
        // it. The lifetime lock is reached through a pointer, hence the null check.
        Report report{application, std::vector<void*>(nodes, nodes + nodeCount),
                      std::vector<MonitoringChangeStruct>(changes, changes + changeCount),
                      s_LifeTimeSemaphore != nullptr && s_LifeTimeSemaphore->isOwnedByCurrentThread(),
                      s_application->getMonitoringLock().isOwnedByCurrentThread()};
        {
            // The block ends before the hook runs. A hook may wait for another thread whose report
            // also ends up here, and holding the mutex that long would deadlock the two.
            std::lock_guard<std::mutex> guard(s_mutex);
            s_reports.push_back(report);
        }
        if (s_hook) s_hook();
    }

    static inline QxApplication* s_application = nullptr;
    static inline std::mutex s_mutex;
    static inline std::vector<Report> s_reports;
};

// Gives a test an application and three nodes, ns=1;i=100 to ns=1;i=102, which the helpers address
// by their index 0 to 2.
class MonitoringDemand : public testing::Test {
protected:
    void SetUp() override {
        // The library's statics come first, since the application and the nodes are built on top
        // of them. TearDown goes the other way: nodes, application, then the statics.
        ASSERT_EQ(static_cast<unsigned int>(Statics::init()), OpcUa_Good);
        app = new QxApplication();
        for (unsigned int i = 0; i < 3; ++i) {
            nodes.push_back(new QxServerVariable());
            nodes.back()->m_nodeId.setNumeric_API(1, 100 + i);
        }
    }
    void TearDown() override {
        nodes.clear();
        app = nullptr;
        Statics::uninit();
    }

    // Registers a new item on the node without reporting it. The publishing interval matters only
    // where the sampling interval is negative or NaN, because the item then falls back to it.
    QxServerMonitoredItem* add(int node, unsigned int attributeId, unsigned int itemMode, double interval,
                               double publishingInterval = 1000) {
        QxServerMonitoredItem* item =
            new QxServerMonitoredItem(attribute(attributeId), mode(itemMode), interval, publishingInterval);
        EXPECT_EQ(static_cast<unsigned int>(nodes[node]->registerDataChangeMonitoredItem(item)), OpcUa_Good);
        return item;
    }
    void remove(int node, QxServerMonitoredItem* item) {
        EXPECT_EQ(static_cast<unsigned int>(nodes[node]->unregisterDataChangeMonitoredItem(item)), OpcUa_Good);
    }
    // Hands the nodes over as one set, so a node named twice counts once and the order of the
    // indices has no influence on the order of the changes.
    void report(std::vector<int> which) {
        QxServerNodeSet set;
        for (int n : which) set.insert(KwCmnPointer<QxServerBaseNode>(nodes[n].get()));
        app->reportSubscriptionChanges(set);
    }
    // The changes of every recorded call, each call checked for its lists and locks.
    std::vector<std::vector<Change>> recorded() {
        // Reading and clearing are two separate steps under the slot's mutex, and a call arriving
        // between them would be lost. Use this only when no thread is reporting, for instance
        // after the threads were joined.
        std::vector<std::vector<Change>> calls;
        for (const Report& r : RecordingSlot::reports()) {
            EXPECT_EQ(r.application, app.get());
            EXPECT_FALSE(r.heldLifetimeLock);
            EXPECT_FALSE(r.heldMonitoringLock);
            EXPECT_EQ(r.nodes.size(), r.changes.size());
            std::vector<Change> changes;
            // Bounded by both lists: if their sizes differ the check above has already failed, and
            // the loop must still not read past the shorter one.
            for (size_t i = 0; i < r.changes.size() && i < r.nodes.size(); ++i) {
                int index = -1;
                for (size_t n = 0; n < nodes.size(); ++n)
                    if (r.nodes[i] == static_cast<void*>(nodes[n].get())) index = static_cast<int>(n);
                const MonitoringChangeStruct& c = r.changes[i];
                changes.push_back({index, c.m_minimumSamplingInterval, c.m_previousState, c.m_currentState,
                                   c.m_attributeId});
            }
            calls.push_back(changes);
        }
        RecordingSlot::clear();
        return calls;
    }
    bool hasEntry(int node, unsigned int attributeId) {
        // The lock spans the search and the comparison with end(), so the table cannot change
        // between the two.
        NaltoUtil::SyncLock guard(app->getMonitoringLock());
        return app->findMonitoringState(nodes[node], attribute(attributeId)) != app->getMonitoringStates().end();
    }

    KwCmnPointer<QxApplication> app;
    std::vector<KwCmnPointer<QxServerVariable>> nodes;
};

// Keeps the Debug texts whose source begins with "QxApplication(". rfind with position 0 can match
// only at the start, which makes it a prefix test. Records of other classes would otherwise upset
// the exact comparison of texts.
std::vector<std::string> debugTexts(LogCapture& log) {
    std::vector<std::string> texts;
    for (const CapturedRecord& r : log.records())
        if (r.level == NaltoUtil::TraceLevel::Debug && r.source.rfind("QxApplication(", 0) == 0)
            texts.push_back(r.message);
    return texts;
}

}  // namespace

// Follows one attribute through its states. With items at 250.7 and 1000 the smallest interval is
// 250, so adding or removing the slower one tells nothing, while removing the faster one tells
// 1000 with the state still Active. A disabled item gives no interval: setting it to 10 stays
// silent until it is enabled again.
TEST_F(MonitoringDemand, LifeOfOneAttribute) {
    RecordingSlot slot(app);
    QxServerMonitoredItem* fast = nullptr;
    QxServerMonitoredItem* slow = nullptr;
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<Change> changes;  // empty: no call
        const char* debugText;        // one of the report's Debug texts
    };
    // The lambdas hold fast and slow by reference, because both are still null when the table is
    // built. The steps build on each other and must run in this order.
    const Step steps[] = {
        {"first item", [&] { fast = add(0, cValue, Reporting, 250.7); }, {{0, 250, NotMonitored, Active, cValue}},
         "    Changed monitoring state from NotMonitored to Active -> update required"},
        {"slower item", [&] { slow = add(0, cValue, Reporting, 1000); }, {},
         "    Keep monitoring state Active -> no update required "},
        {"slower item removed", [&] { remove(0, slow); }, {}, "    Existing Item for this attribute"},
        {"slower item again", [&] { slow = add(0, cValue, Sampling, 1000); }, {}, "    MIs for Attribute 'Value': 2"},
        {"faster item removed", [&] { remove(0, fast); }, {{0, 1000, Active, Active, cValue}},
         "    Changed min. sampling rate from 250 to 1000 -> update required"},
        {"all items disabled", [&] { slow->setMonitoringMode_API(mode(Off)); }, {{0, None, Active, Disabled, cValue}},
         "    Changed monitoring state from Active to Disabled -> update required"},
        {"disabled item gets faster", [&] { slow->setSamplingInterval(10); }, {},
         "    Keep monitoring state Disabled -> no update required "},
        {"enabled again", [&] { slow->setMonitoringMode_API(mode(Reporting)); }, {{0, 10, Disabled, Active, cValue}},
         "    Changed min. sampling rate from 4294967295 to 10 -> update required"},
        {"last item removed", [&] { remove(0, slow); }, {{0, None, Active, NotMonitored, cValue}},
         "    Remove entry from no longer monitored attribute (last MIs removed) -> update required"},
        {"nothing left", [] {}, {}, "    MI's for current node 'ns=1;i=100': 0"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Begins after the step's action, so only texts written by the report are captured.
        LogCapture log;
        report({0});
        const std::vector<std::vector<Change>> calls = recorded();
        if (step.changes.empty()) {
            EXPECT_TRUE(calls.empty());
        } else {
            // Must be an ASSERT: calls[0] would be out of bounds if no call had come.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], step.changes);
        }
        const std::vector<std::string> texts = debugTexts(log);
        EXPECT_NE(std::find(texts.begin(), texts.end(), step.debugText), texts.end()) << testing::PrintToString(texts);
    }
    // Removing the last item also removes the application's entry for the attribute, rather than
    // leaving one in state NotMonitored.
    EXPECT_FALSE(hasEntry(0, cValue));
}

TEST_F(MonitoringDemand, OneReportFullDebugText) {
    RecordingSlot slot(app);
    add(0, cValue, Reporting, 250.7);
    LogCapture log;
    report({0});
    // Compared as a whole, so order and wording count, down to the leading blanks. The change from
    // 4294967295 to 250 shows that a new entry starts out with no interval.
    const std::vector<std::string> expected = {
        "ReportSubscriptionChanges:",
        "    changedMonitoredNodes: 1",
        "    MI's for current node 'ns=1;i=100': 1",
        "    MIs for Attribute 'Value': 1",
        "    New MI for this attribute",
        "    Changed min. sampling rate from 4294967295 to 250 -> update required",
        "    Changed monitoring state from NotMonitored to Active -> update required",
        "    Calling HandleMonitoringChange",
    };
    EXPECT_EQ(debugTexts(log), expected);
}

// Value (13) is added before DisplayName (4), yet DisplayName must come first: attribute ids
// decide, not the order of adding. The disabled item on node 1 still makes a change, to Disabled
// with no interval.
TEST_F(MonitoringDemand, AttributesInAscendingOrderAndNodesOfOneReportInOneCall) {
    RecordingSlot slot(app);
    add(0, cValue, Reporting, 500);
    add(0, cDisplayName, Sampling, 100);
    add(1, cValue, Off, 100);
    report({0, 1});
    const std::vector<std::vector<Change>> calls = recorded();
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<Change> expected = {{0, 100, NotMonitored, Active, cDisplayName},
                                          {0, 500, NotMonitored, Active, cValue},
                                          {1, None, NotMonitored, Disabled, cValue}};
    // The set orders the nodes by identity; each node's changes by attribute id.
    std::vector<Change> actual = calls[0];
    // If node 1 has the lower address, its single change leads the list. Rotating left by one
    // turns {1 Value, 0 DisplayName, 0 Value} into {0 DisplayName, 0 Value, 1 Value}, the expected
    // order.
    if (nodes[1].get() < nodes[0].get()) std::rotate(actual.begin(), actual.begin() + 1, actual.end());
    EXPECT_EQ(actual, expected);
}

// Fractions are cut off, not rounded: 250.7 gives 250 and 0.9 gives 0. From 4294967295 upwards,
// infinity included, an interval counts as none, while 4294967294.9 still gives 4294967294. An
// item without a usable interval is Active all the same.
TEST_F(MonitoringDemand, SamplingIntervalsToWholeMilliseconds) {
    RecordingSlot slot(app);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double item, publishing;
        double reported;
    };
    const Row rows[] = {
        {250.7, 1000, 250},
        {0.9, 1000, 0},
        {0, 1000, 0},
        {-1, 500, 500},  // a negative item interval falls back to the publishing interval
        {-1, -1, None},  // -1 gives no interval
        {-5, -5, None},  // nor does any other negative interval
        {nan, 1000, 1000},  // NaN, like a negative interval, falls back to the publishing interval
        {-1, nan, None},
        {4294967294.9, 1000, 4294967294.0},
        {4294967295.0, 1000, None},
        {1e300, 1000, None},
        {std::numeric_limits<double>::infinity(), 1000, None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.item << " / " << row.publishing);
        QxServerMonitoredItem* item = add(0, cValue, Reporting, row.item, row.publishing);
        report({0});
        const std::vector<std::vector<Change>> calls = recorded();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (std::vector<Change>{{0, row.reported, NotMonitored, Active, cValue}}));
        // Brings the attribute back to NotMonitored, so the next row starts from the same state.
        // The last recorded() throws away the change this causes.
        remove(0, item);
        report({0});
        recorded();
    }
}

TEST_F(MonitoringDemand, QuietReports) {
    RecordingSlot slot(app);
    {
        LogCapture log;
        // An empty set ends the report before anything is logged, even the heading that a report
        // with nodes writes.
        app->reportSubscriptionChanges(QxServerNodeSet());
        EXPECT_TRUE(log.records().empty());
    }
    add(0, cValue, Reporting, 100);
    report({0});
    EXPECT_EQ(recorded().size(), 1u);
    // Unchanged items, a node without items, a null entry: no call.
    QxServerNodeSet set{KwCmnPointer<QxServerBaseNode>(), KwCmnPointer<QxServerBaseNode>(nodes[0].get()),
                        KwCmnPointer<QxServerBaseNode>(nodes[1].get())};
    LogCapture log;
    app->reportSubscriptionChanges(set);
    EXPECT_TRUE(recorded().empty());
    for (const CapturedRecord& r : log.records()) EXPECT_NE(r.message, "    Calling HandleMonitoringChange");
}

TEST_F(MonitoringDemand, EmptySlotLogsAndTheChangesAreNotOfferedAgain) {
    // Added and reported before any slot exists, so the callback is still empty here.
    add(0, cValue, Reporting, 100);
    {
        LogCapture log;
        report({0});
        // The slot only informs: an application that leaves it empty chose not to hear, no fault.
        for (const CapturedRecord& r : log.records())
            EXPECT_LT(r.level, NaltoUtil::TraceLevel::Warning) << r.message;
        const std::vector<std::string> texts = debugTexts(log);
        EXPECT_NE(std::find(texts.begin(), texts.end(),
                            "Invalid callback handle for m_QxBApplicationHandleMonitoringChange!"),
                  texts.end());
    }
    // The new state was stored although nobody heard of it. The next report therefore finds no
    // difference, and a slot installed later has to start from the demand it has missed.
    EXPECT_TRUE(hasEntry(0, cValue));
    RecordingSlot slot(app);
    report({0});
    EXPECT_TRUE(recorded().empty());
}

TEST_F(MonitoringDemand, SlotRunsWithNoLockHeld) {
    // Inside the call another thread reports another node and is waited for:
    // it would block for good if the first report still held a lock.
    Watchdog watchdog("a report from within the monitoring-change slot", std::chrono::seconds(60));
    RecordingSlot slot(app);
    add(0, cValue, Reporting, 100);
    add(1, cValue, Reporting, 200);
    // The inner report runs the same hook; without this flag it would start threads without end. A
    // plain bool is enough, because it is set before the thread starts and the outer thread then
    // waits in join().
    bool nested = false;
    RecordingSlot::s_hook = [&] {
        if (nested) return;
        nested = true;
        std::thread other([&] { report({1}); });
        other.join();
    };
    report({0});
    const std::vector<std::vector<Change>> calls = recorded();
    ASSERT_EQ(calls.size(), 2u);
    // The outer call comes first, since onChange records it before it runs the hook.
    EXPECT_EQ(calls[0], (std::vector<Change>{{0, 100, NotMonitored, Active, cValue}}));
    EXPECT_EQ(calls[1], (std::vector<Change>{{1, 200, NotMonitored, Active, cValue}}));
}

// Each thread works on a node of its own, so the calls for one node are recorded in the order that
// thread made them. Per round, Value goes to Active, Disabled and NotMonitored, three changes, and
// DisplayName to Active and NotMonitored, two. Three nodes with 200 rounds make 3 * 5 * 200 = 3000
// changes.
TEST_F(MonitoringDemand, ConcurrentReportsForDifferentNodes) {
    Watchdog watchdog("concurrent monitoring reports", std::chrono::seconds(120));
    RecordingSlot slot(app);
    constexpr int rounds = 200;
    std::vector<std::thread> threads;
    for (int n = 0; n < 3; ++n)
        threads.emplace_back([this, n] {
            for (int round = 0; round < rounds; ++round) {
                QxServerMonitoredItem* a = add(n, cValue, Reporting, 100 + round);
                QxServerMonitoredItem* b = add(n, cDisplayName, Sampling, 50);
                report({n});
                a->setMonitoringMode_API(mode(Off));
                report({n});
                remove(n, a);
                remove(n, b);
                report({n});
            }
        });
    for (std::thread& t : threads) t.join();

    // Per node and attribute the reported changes form one unbroken chain from
    // NotMonitored back to NotMonitored.
    const std::vector<std::vector<Change>> calls = recorded();
    int counted = 0;
    for (int n = 0; n < 3; ++n)
        for (unsigned int attributeId : {cDisplayName, cValue}) {
            int state = NotMonitored;
            int changes = 0;
            for (const std::vector<Change>& call : calls)
                for (const Change& c : call) {
                    if (c.node != n || c.attributeId != attributeId) continue;
                    // A change that was lost, doubled or recorded out of order breaks the chain
                    // here, even if the totals below happen to fit.
                    EXPECT_EQ(c.previous, state);
                    state = c.current;
                    ++changes;
                }
            EXPECT_EQ(state, NotMonitored);
            EXPECT_EQ(changes, attributeId == cValue ? 3 * rounds : 2 * rounds);
            EXPECT_FALSE(hasEntry(n, attributeId));
            counted += changes;
        }
    EXPECT_EQ(counted, 3 * 5 * rounds);
}

namespace {

// The demand a walk of the node's items finds: {state, whole-millisecond interval} of one attribute.
std::pair<int, double> walkedDemand(QxServerBaseNode* node, unsigned int attributeId) {
    // Held for the whole walk, so that the node's item list cannot change under it.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    int state = NotMonitored;
    double interval = None;
    for (QxServerMonitoredItem* item = node->getFirstDataChangeMonitoredItem(); item != nullptr;
         item = item->getNextDataChangeMonitoredItem()) {
        if (static_cast<unsigned int>(item->getAttributeId_API()) != attributeId) continue;
        if (static_cast<unsigned int>(item->getMonitoringMode_API()) == Off) {
            // Disabled replaces only NotMonitored, so the order of the items does not matter: an
            // enabled one at 200 and a disabled one at 50 give {Active, 200} either way.
            if (state == NotMonitored) state = Disabled;
            continue;
        }
        state = Active;
        const double ms = item->getSamplingInterval();
        // NaN fails both comparisons and, like a negative value or one from None upwards, leaves
        // the interval as it is. The item still counts as Active.
        if (ms >= 0 && ms < None) interval = std::min(interval, std::floor(ms));
    }
    return {state, interval};
}

}  // namespace

/* Items of several subscriptions (each its own publishing interval) come,
 * go and change mode and interval between reports: each report tells the
 * change of the node's demand, and only then. */
TEST_F(MonitoringDemand, DemandFollowsItemsOfSeveralSubscriptions) {
    RecordingSlot slot(app);
    std::vector<QxServerMonitoredItem*> items(8, nullptr);
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<Change> changes;  // in one call; empty: no call
    };
    // Where two items share the smallest interval, 50, removing one changes nothing; once the
    // other slows to 400, the smallest of 200, 300 and 400 is told. The item made with -1 follows
    // its publishing interval, first 120, then 150. clear() takes an item out of the demand by
    // itself, which is why items[1] is missing from the removals near the end.
    const Step steps[] = {
        {"A: two items at 200 and 300", [&] { items[0] = add(0, cValue, Reporting, 200); items[1] = add(0, cValue, Sampling, 300); },
         {{0, 200, NotMonitored, Active, cValue}}},
        {"B: a disabled item at 50", [&] { items[2] = add(0, cValue, Off, 50, 100); }, {}},
        {"B: enabled", [&] { items[2]->setMonitoringMode_API(mode(Sampling)); }, {{0, 50, Active, Active, cValue}}},
        {"A: a second at 50 and B's goes", [&] { items[3] = add(0, cValue, Reporting, 50); remove(0, items[2]); }, {}},
        {"A's 50 slows to 400", [&] { items[3]->setSamplingInterval(400); }, {{0, 200, Active, Active, cValue}}},
        {"C: one at its publishing interval 120", [&] { items[4] = add(0, cValue, Reporting, -1, 120); },
         {{0, 120, Active, Active, cValue}}},
        {"C's publishing interval becomes 150", [&] { items[4]->setPublishingInterval(150); },
         {{0, 150, Active, Active, cValue}}},
        {"C: one on DisplayName, disabled", [&] { items[5] = add(0, cDisplayName, Off, 10, 150); },
         {{0, None, NotMonitored, Disabled, cDisplayName}}},
        {"all Value items but C's disabled", [&] {
             // These stand at 200, 300 and 400, while C's item at 150 already set the smallest
             // interval, so the demand stays as it was.
             for (int i : {0, 1, 3}) items[i]->setMonitoringMode_API(mode(Off));
         },
         {}},
        {"C's Value item disabled", [&] { items[4]->setMonitoringMode_API(mode(Off)); },
         {{0, None, Active, Disabled, cValue}}},
        {"a mode above Reporting changes nothing", [&] { items[4]->setMonitoringMode_API(mode(7)); }, {}},
        {"A's 300 back to Reporting, DisplayName's enabled",
         [&] { items[1]->setMonitoringMode_API(mode(Reporting)); items[5]->setMonitoringMode_API(mode(Sampling)); },
         {{0, 10, Disabled, Active, cDisplayName}, {0, 300, Disabled, Active, cValue}}},
        {"A's 300 cleared", [&] { items[1]->clear(); }, {{0, None, Active, Disabled, cValue}}},
        {"Value's items go, DisplayName's stays", [&] { for (int i : {0, 3, 4}) remove(0, items[i]); },
         {{0, None, Disabled, NotMonitored, cValue}}},
        {"the last goes", [&] { remove(0, items[5]); }, {{0, None, Active, NotMonitored, cDisplayName}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        report({0});
        const std::vector<std::vector<Change>> calls = recorded();
        if (step.changes.empty()) {
            EXPECT_TRUE(calls.empty()) << testing::PrintToString(calls);
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], step.changes);
        }
    }
    EXPECT_FALSE(hasEntry(0, cValue));
    EXPECT_FALSE(hasEntry(0, cDisplayName));
    // The node gives up its demand table with the last item; null means that no item is left on
    // it.
    EXPECT_EQ(nodes[0]->getMonitoringDemand(), nullptr);
}

// An item that goes through many intervals leaves few behind in its node's demand.
TEST_F(MonitoringDemand, IntervalsAnItemLeftStayFew) {
    RecordingSlot slot(app);
    QxServerMonitoredItem* item = add(0, cValue, Reporting, 10);
    // No report runs in between, so the table has to tidy itself as the intervals change. The item
    // passes through 990 different ones, from 10 to 999, and the limit below allows only a few
    // empty leftovers.
    for (int ms = 11; ms < 1000; ++ms) item->setSamplingInterval(ms);
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        const QxServerBaseNode::MonitoringDemandTable* table = nodes[0]->getMonitoringDemand();
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->size(), 1u);
        EXPECT_LE(table->begin()->second.m_enabledByInterval.size(), 5u);
    }
    // The emptied ones are passed over: the demand is the live item's.
    item->setSamplingInterval(500);
    report({0});
    const std::vector<std::vector<Change>> calls = recorded();
    // The application hears of the item for the first time here, so it gets one change from
    // NotMonitored, with the interval now in force and none of those passed through.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<Change>{{0, 500, NotMonitored, Active, cValue}}));
    remove(0, item);
}

/* A long mixed sequence on two nodes and two attributes: after every step
 * the state the reports add up to is what a walk of the items finds. */
TEST_F(MonitoringDemand, ReportedDemandMatchesAWalkOfTheItems) {
    RecordingSlot slot(app);
    struct Live {
        QxServerMonitoredItem* item;
        int node;
    };
    std::vector<Live> live;
    // The state put together from the reports alone, by node index and attribute id. It must agree
    // with the walk without ever looking at the items.
    std::map<std::pair<int, unsigned int>, std::pair<int, double>> reported;
    unsigned int seed = 12345;
    auto next = [&seed](unsigned int range) {
        // A small generator with a fixed seed, so that a failing step number can be reached again
        // with the same build. The unsigned product wraps by definition, and the shift drops the
        // low bits, which repeat after a short period.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    // Picked for their edges: -1 falls back to the publishing interval, 0.5 becomes 0, 10 and 10.9
    // both become 10 and so share an interval, and the last one counts as none.
    const double intervals[] = {-1, 0, 0.5, 10, 10.9, 100, 250, 4294967295.0};
    for (int step = 0; step < 3000; ++step) {
        const unsigned int what = live.empty() ? 0 : next(6);
        // Below forty items two of the six draws add and one removes; from forty on one adds and
        // two remove. The number therefore hovers around forty instead of growing through all 3000
        // steps.
        if (what == 0 || (what == 1 && live.size() < 40)) {
            const int node = static_cast<int>(next(2));
            live.push_back({add(node, next(2) ? cValue : cDisplayName, next(3), intervals[next(8)],
                                static_cast<double>(50 + next(3) * 50)),
                            node});
        } else {
            const size_t index = next(static_cast<unsigned int>(live.size()));
            QxServerMonitoredItem* item = live[index].item;
            switch (what) {
                case 1:
                case 2:
                    remove(live[index].node, item);
                    live.erase(live.begin() + static_cast<long>(index));
                    break;
                case 3: item->setMonitoringMode_API(mode(next(3))); break;
                case 4: item->setSamplingInterval(intervals[next(8)]); break;
                default: item->setPublishingInterval(static_cast<double>(50 + next(3) * 50)); break;
            }
        }
        report({0, 1});
        for (const std::vector<Change>& call : recorded())
            for (const Change& c : call) {
                // A missing entry is created as {0, 0}, and 0 is NotMonitored, which is just the
                // previous state a first change must name.
                std::pair<int, double>& state = reported[{c.node, c.attributeId}];
                EXPECT_EQ(c.previous, state.first) << "step " << step;
                state = {c.current, c.current == NotMonitored ? None : c.interval};
            }
        for (int node : {0, 1})
            for (unsigned int attributeId : {cDisplayName, cValue}) {
                const std::pair<int, double> walked = walkedDemand(nodes[node].get(), attributeId);
                // Looks the entry up without creating it. An attribute that was never reported
                // counts as NotMonitored with no interval.
                const auto found = reported.find({node, attributeId});
                const std::pair<int, double> told = found == reported.end() ? std::make_pair(NotMonitored, None)
                                                                            : found->second;
                ASSERT_EQ(told.first, walked.first) << "step " << step << " node " << node << " attribute "
                                                    << attributeId;
                if (walked.first == Active) {
                    ASSERT_EQ(told.second, walked.second) << "step " << step;
                }
            }
    }
    for (const Live& l : live) remove(l.node, l.item);
    // The removals are told in one last report; recorded() then still checks that call for its
    // lists and locks, though its changes are not needed.
    report({0, 1});
    recorded();
    EXPECT_EQ(nodes[0]->getMonitoringDemand(), nullptr);
    EXPECT_EQ(nodes[1]->getMonitoringDemand(), nullptr);
}

}  // namespace monitoringdemand_test
