// A client session brings subscriptions and monitored items that reported
// themselves out of step back to their targets: which calls a run makes and
// in which order, over test subscriptions and items that record them, and
// when the synchronisation timer runs, with the process-wide locks, the
// event dispatcher, an unstarted scheduler (its actions are run by hand at
// chosen ticks) and a work-item processor of a running library.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/application/fake_client_stack.h"
#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "nalto_thread.h"
#include "nalto_workitem.h"
#include "opcua_statuscodes.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "utils/counted_work_item.h"
#include "utils/log_capture.h"
#include "utils/wait_until.h"
#include "test_status.h"

namespace clientsession_sync_test {

namespace {

const unsigned int D = 0, C = 1;                           // connection states
const unsigned int Disabled = 0, Sampling = 1, Reporting = 2;  // monitoring modes

std::atomic<uint64_t> g_tick{0};
uint64_t Tick() { return g_tick; }

// The calls the test objects saw, in order, from any thread.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(const std::string& call) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
};

class TestItem : public QxClientMonitoredItem {
public:
    TestItem(Journal& journal, const std::string& name, unsigned int target, unsigned int actual,
             unsigned int requested, unsigned int mode)
        : m_target(target), m_actual(actual), m_journal(journal), m_name(name), m_requested(requested),
          m_mode(mode) {}
    tagEnumObjectState getConnectionStateTarget() override { return static_cast<tagEnumObjectState>(m_target.load()); }
    tagEnumObjectState getConnectionStateActual() override { return static_cast<tagEnumObjectState>(m_actual.load()); }
    tagEnumMonitoringMode getMonitoringMode_API() override { return static_cast<tagEnumMonitoringMode>(m_requested); }
    tagEnumMonitoringMode getMonitoringModeActual() override { return static_cast<tagEnumMonitoringMode>(m_mode.load()); }
    tagEnumStatusCode setMonitoringMode_API(tagEnumMonitoringMode mode) override {
        m_journal.add("mode " + std::to_string(static_cast<unsigned int>(mode)) + " " + m_name);
        m_mode = static_cast<unsigned int>(mode);
        return QxStatus(OpcUa_Good);
    }
    const std::string& name() const { return m_name; }
    std::atomic<unsigned int> m_target, m_actual;

private:
    Journal& m_journal;
    std::string m_name;
    unsigned int m_requested;
    std::atomic<unsigned int> m_mode;
};

std::string Names(unsigned long count, QxClientMonitoredItem** items) {
    std::vector<std::string> names;
    for (unsigned long i = 0; i < count; ++i) names.push_back(static_cast<TestItem*>(items[i])->name());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += " " + name;
    return joined;
}

/* Keeps its states as the real subscription does (its main lock, its state
 * reports); what would go to the server is recorded. A connect that works
 * makes it connected, one that fails leaves it as it was. */
class TestSubscription : public QxClientSubscription {
public:
    TestSubscription(Journal& journal, unsigned int id) : m_journal(journal) { setSubscriptionId(id); }
    void setStates(unsigned int target, unsigned int actual, bool requested, bool actualPublishing) {
        if (target == D) QxClientSubscription::disconnect_API(true, false);
        if (actual == C) changeConnectionState(true);
        m_requested = requested;
        m_actualPublishing = actualPublishing;
    }
    bool getPublishingEnabled_API() override { return m_requested; }
    bool getPublishingEnabledActual() override { return m_actualPublishing; }
    tagEnumStatusCode connect_API(bool deep, bool reconnect, bool setTarget) override {
        m_journal.add("connect " + std::to_string(getId_API()) + " " + std::to_string(deep) +
                      std::to_string(reconnect) + std::to_string(setTarget));
        if (duringConnect) duringConnect();
        if (!connectWorks) return QxStatus(OpcUa_BadTimeout);
        changeConnectionState(true);
        m_actualPublishing = m_requested.load();
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode disconnect_API(bool setTarget, bool force) override {
        m_journal.add("disconnect " + std::to_string(getId_API()) + " " + std::to_string(setTarget) +
                      std::to_string(force));
        changeConnectionState(false);
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode enablePublishing(bool enable) override {
        m_journal.add("publishing " + std::to_string(getId_API()) + " " + std::to_string(enable));
        m_actualPublishing = enable;
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode connectMonitoredItems(unsigned long count, QxClientMonitoredItem** items,
                                            std::vector<tagEnumStatusCode>& results) override {
        m_journal.add("connect items of " + std::to_string(getId_API()) + ":" + Names(count, items));
        results.assign(count, QxStatus(OpcUa_Good));
        for (unsigned long i = 0; i < count; ++i) static_cast<TestItem*>(items[i])->m_actual = C;
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode setMonitoredItemsMonitoringMode_API(unsigned long count, QxClientMonitoredItem** items,
                                                          tagEnumMonitoringMode mode) override {
        for (unsigned long i = 0; i < count; ++i) items[i]->setMonitoringMode_API(mode);
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode disconnectMonitoredItems_API(unsigned long count, QxClientMonitoredItem** items) override {
        m_journal.add("disconnect items of " + std::to_string(getId_API()) + ":" + Names(count, items));
        return QxStatus(OpcUa_Good);
    }
    bool connectWorks = true;
    std::function<void()> duringConnect;

private:
    Journal& m_journal;
    std::atomic<bool> m_requested{false}, m_actualPublishing{false};
};

class SessionSync : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        ASSERT_NE(Scheduler::instance(true), nullptr);  // not started: its actions run only by hand
        g_tick = 1000000;
        NaltoUtil::Timer::setTickSource(Tick);
        m_processor.reset(new WorkItemProcessor());
        ASSERT_EQ(code(m_processor->start()), OpcUa_Good);
        m_session = new QxClientSession(nullptr, m_processor.get());
        ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(1000)), OpcUa_Good);
        m_session->setTargetState(QxClientSession::SessionStateConnected);
        m_session->setActualState(QxClientSession::SessionStateConnected);
    }
    void TearDown() override {
        m_session->clear();
        m_session->unregisterWorkItemProcessor();
        m_processor->stop();
        m_processor->wait(5000);
        deliverEvents();  // a state report holds its session until it is delivered
        EXPECT_EQ(m_session->getRefCount(), 1) << "the timer let its session go";
        m_session = nullptr;
        m_processor.reset();
        QxEventDispatcher::destroy();
        NaltoUtil::Timer::setTickSource(nullptr);
        Scheduler::destroy();
        Statics::uninit();
    }
    static void deliverEvents() {
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }
    void report(QxClientSubscription* subscription) {
        ASSERT_EQ(code(subscription->postOutOfSyncEvent(m_session.get())), OpcUa_Good);
        deliverEvents();
    }
    void report(QxClientSubscription* subscription, const std::set<QxClientMonitoredItem*>& items) {
        ASSERT_EQ(code(QxClientMonitoredItem::postOutOfSyncEvent(m_session.get(), subscription, items)), OpcUa_Good);
        deliverEvents();
    }
    // The timer's expiry as the scheduler runs it, then the wait for the run it queued.
    void expire() {
        NaltoUtil::ScheduledAction* action = m_session->synchronizeTargetStatesAction();
        ASSERT_NE(action, nullptr);
        action->execute();
        waitForRun();
    }
    void waitForRun() {
        for (int i = 0; i < 5000 && m_session->getQueuedSynchronizeWorkItems() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(m_session->getQueuedSynchronizeWorkItems(), 0);
    }
    bool timerScheduled() {
        NaltoUtil::ScheduledAction* action = m_session->synchronizeTargetStatesAction();
        if (action == nullptr) return false;
        Scheduler::Ref scheduler = Scheduler::acquire();
        const bool there = !QxStatusIsBad(scheduler->removeAction(action));
        if (there) scheduler->addAction(action);
        return there;
    }
    static bool Logged(LogCapture& log, const std::string& text) {
        for (const CapturedRecord& record : log.records())
            if (record.message == text) return true;
        return false;
    }

    std::unique_ptr<WorkItemProcessor> m_processor;
    KwCmnPointer<QxClientSession> m_session;
    Journal m_journal;
};

// One subscription per case, reported and synchronised in one run: the calls in the steps' order.
TEST_F(SessionSync, SubscriptionsAreBroughtToTheirTargets) {
    const struct {
        const char* name;
        unsigned int target, actual;
        bool requested, actualPublishing, connectWorks;
        std::vector<std::string> calls;
    } cases[] = {
        {"lost", C, D, false, false, true, {"connect 7 110"}},
        {"lost, reconnected with its publishing", C, D, true, false, true, {"connect 7 110"}},
        {"lost, not reconnected", C, D, true, false, false, {"connect 7 110", "publishing 7 1"}},
        {"publishing off against the request", C, C, true, false, true, {"publishing 7 1"}},
        {"publishing on against the request", C, C, false, true, true, {"publishing 7 0"}},
        {"meant to be gone", D, C, false, false, true, {"disconnect 7 00"}},
        {"meant to be gone, publishing differs", D, C, true, false, true, {"publishing 7 1", "disconnect 7 00"}},
        {"in step, connected", C, C, true, true, true, {}},
        {"in step, disconnected", D, D, false, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KwCmnPointer<TestSubscription> subscription(new TestSubscription(m_journal, 7));
        subscription->setStates(c.target, c.actual, c.requested, c.actualPublishing);
        subscription->connectWorks = c.connectWorks;
        LogCapture log;
        report(subscription.get());
        expire();
        EXPECT_EQ(m_journal.take(), c.calls);
        EXPECT_TRUE(m_session->getSubscriptionsToSynchronize().empty()) << "taken by the run";
        for (const std::string& call : c.calls) {
            const std::string what = call.substr(0, call.find(' '));
            const std::string text = what == "connect"      ? "(Re-)connecting subscription (ID 7)"
                                     : what == "publishing" ? "Enable publishing on subscription (ID 7)"
                                                            : "Disconnecting subscription (ID 7)";
            EXPECT_TRUE(Logged(log, "Target state synchronization: " + text)) << text;
        }
        expire();  // nothing left: the synchronisation ends
        EXPECT_EQ(m_session->synchronizeTargetStatesAction(), nullptr);
        EXPECT_TRUE(m_journal.take().empty());
    }
}

/* Items of one subscription sorted into five lists and handled connect,
 * Reporting, Sampling, Disabled, disconnect in one run; an item that is
 * connected and set to its mode goes through both in that run. */
TEST_F(SessionSync, MonitoredItemsConnectThenModesThenDisconnect) {
    KwCmnPointer<TestSubscription> subscription(new TestSubscription(m_journal, 9));
    subscription->setStates(C, C, false, false);
    std::vector<KwCmnPointer<TestItem>> items = {
        new TestItem(m_journal, "a", C, D, Sampling, Disabled),   // connect, then Sampling
        new TestItem(m_journal, "b", C, C, Reporting, Sampling),  // Reporting
        new TestItem(m_journal, "c", C, C, Disabled, Reporting),  // Disabled
        new TestItem(m_journal, "d", D, C, Reporting, Reporting), // disconnect
        new TestItem(m_journal, "e", C, C, Sampling, Sampling),   // in step
        new TestItem(m_journal, "f", C, D, Reporting, Reporting), // connect only
    };
    std::set<QxClientMonitoredItem*> reported;
    for (const auto& item : items) reported.insert(item.get());
    LogCapture log;
    report(subscription.get(), reported);
    ASSERT_EQ(m_session->getMonitoredItemsToSynchronize(subscription.get()).size(), 6u);
    expire();
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"connect items of 9: a f", "mode 2 b", "mode 1 a",
                                                          "mode 0 c", "disconnect items of 9: d"}));
    for (const char* text :
         {"Connecting monitored items of subscription 9", "Setting monitoring mode of items of subscription 9 to 'Reporting'",
          "Setting monitoring mode of items of subscription 9 to 'Sampling'",
          "Setting monitoring mode of items of subscription 9 to 'Disabled'",
          "Disconnecting monitored items of subscription 9"})
        EXPECT_TRUE(Logged(log, std::string("Target state synchronization: ") + text)) << text;
    EXPECT_TRUE(m_session->getMonitoredItemsToSynchronize(subscription.get()).empty());
    /* The run held its references only while it ran; the work item lets
     * them go on the worker thread just after the run is counted done. */
    auto released = [&] {
        for (const auto& item : items)
            if (item->getRefCount() != 1) return false;
        return true;
    };
    for (int i = 0; i < 5000 && !released(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const auto& item : items) EXPECT_EQ(item->getRefCount(), 1) << item->name();
}

// Subscriptions are handled before the items of any subscription, whatever came first.
TEST_F(SessionSync, SubscriptionsBeforeItems) {
    KwCmnPointer<TestSubscription> first(new TestSubscription(m_journal, 1));
    KwCmnPointer<TestSubscription> second(new TestSubscription(m_journal, 2));
    first->setStates(C, C, false, false);
    second->setStates(C, D, false, false);
    KwCmnPointer<TestItem> item(new TestItem(m_journal, "x", C, D, Reporting, Reporting));
    report(first.get(), {item.get()});
    report(second.get());
    expire();
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"connect 2 110", "connect items of 1: x"}));
}

/* The timer: started by a report while Connected with auto-reconnect on, at
 * that interval from the chosen tick; one timer for many reports; a run
 * while not Connected keeps what was collected; the first run with nothing
 * left ends it. */
TEST_F(SessionSync, TimerFollowsReportsStateAndInterval) {
    KwCmnPointer<TestSubscription> subscription(new TestSubscription(m_journal, 3));
    subscription->setStates(C, D, false, false);
    LogCapture log;
    report(subscription.get());
    NaltoUtil::ScheduledAction* action = m_session->synchronizeTargetStatesAction();
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isPeriodic());
    EXPECT_EQ(action->getStartTick(), 1000000u);
    EXPECT_EQ(action->getDueTick(), 1001000u);
    EXPECT_TRUE(timerScheduled());
    EXPECT_TRUE(Logged(log, "Added SynchronizeTargetStates action"));
    report(subscription.get());
    EXPECT_EQ(m_session->synchronizeTargetStatesAction(), action) << "one timer";
    EXPECT_EQ(m_session->getSubscriptionsToSynchronize().size(), 1u);

    // Away: the run keeps everything for later.
    m_session->setActualState(QxClientSession::SessionStateConnecting);
    expire();
    EXPECT_TRUE(m_journal.take().empty());
    EXPECT_EQ(m_session->getSubscriptionsToSynchronize().size(), 1u);
    EXPECT_EQ(m_session->synchronizeTargetStatesAction(), action);
    EXPECT_TRUE(Logged(log, "WorkItem 109 took 0ms"));

    m_session->setActualState(QxClientSession::SessionStateConnected);
    expire();
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"connect 3 110"}));
    EXPECT_TRUE(Logged(log, "Target state synchronization: In progress"));
    expire();
    EXPECT_TRUE(Logged(log, "Target state synchronization: Completed"));
    EXPECT_TRUE(Logged(log, "Removed SynchronizeTargetStates action"));
    EXPECT_EQ(m_session->synchronizeTargetStatesAction(), nullptr);
}

// Reports while the session is away start no timer; its return does, and the first run takes them up.
TEST_F(SessionSync, ReportsDuringAReconnectWaitForTheReturn) {
    KwCmnPointer<TestSubscription> subscription(new TestSubscription(m_journal, 4));
    subscription->setStates(C, D, false, false);
    m_session->setActualState(QxClientSession::SessionStateDisconnected);
    report(subscription.get());
    EXPECT_EQ(m_session->synchronizeTargetStatesAction(), nullptr);
    EXPECT_EQ(m_session->getSubscriptionsToSynchronize().size(), 1u);
    m_session->setActualState(QxClientSession::SessionStateConnected);
    AsyncAgentResponse answer(static_cast<tagEnumServiceType>(6), QxStatus(OpcUa_Good));
    m_session->onConnectComplete(&answer);
    ASSERT_NE(m_session->synchronizeTargetStatesAction(), nullptr);
    expire();
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"connect 4 110"}));
}

// Dropped reports start nothing; switching auto-reconnect off stops the timer and drops what it had.
TEST_F(SessionSync, AutoReconnectSettingStartsAndStops) {
    KwCmnPointer<TestSubscription> subscription(new TestSubscription(m_journal, 5));
    subscription->setStates(C, D, false, false);
    ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(0)), OpcUa_Good);
    report(subscription.get());
    EXPECT_EQ(m_session->synchronizeTargetStatesAction(), nullptr);
    EXPECT_TRUE(m_session->getSubscriptionsToSynchronize().empty());

    ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(1000)), OpcUa_Good);
    report(subscription.get());
    ASSERT_NE(m_session->synchronizeTargetStatesAction(), nullptr);
    // A new interval: the timer again at the new period from now, the collection kept.
    g_tick = 1000500;
    ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(3000)), OpcUa_Good);
    NaltoUtil::ScheduledAction* action = m_session->synchronizeTargetStatesAction();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->getStartTick(), 1000500u);
    EXPECT_EQ(action->getDueTick(), 1003500u);
    EXPECT_TRUE(timerScheduled());
    EXPECT_EQ(m_session->getSubscriptionsToSynchronize().size(), 1u);

    ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(0)), OpcUa_Good);
    EXPECT_EQ(m_session->synchronizeTargetStatesAction(), nullptr);
    EXPECT_TRUE(m_session->getSubscriptionsToSynchronize().empty());
    EXPECT_EQ(subscription->getRefCount(), 1);

    // clear() stops it too.
    ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(1000)), OpcUa_Good);
    report(subscription.get());
    ASSERT_NE(m_session->synchronizeTargetStatesAction(), nullptr);
    EXPECT_EQ(m_session->getRefCount(), 2) << "the timer holds its session";
    m_session->clear();
    EXPECT_EQ(m_session->synchronizeTargetStatesAction(), nullptr);
    EXPECT_EQ(m_session->getRefCount(), 1);
    EXPECT_EQ(subscription->getRefCount(), 1);
}

/* A report that arrives while a run is under way (here: while it connects a
 * subscription) is collected at once, without waiting for the run, and is
 * taken up by the next run rather than dropped with what the run took. */
TEST_F(SessionSync, ReportsDuringARunWaitForTheNext) {
    KwCmnPointer<TestSubscription> first(new TestSubscription(m_journal, 1));
    KwCmnPointer<TestSubscription> late(new TestSubscription(m_journal, 2));
    first->setStates(C, D, false, false);
    late->setStates(C, D, false, false);
    bool collected = false, posted = false;
    first->duringConnect = [&] {
        if (posted) return;
        posted = true;
        ASSERT_EQ(code(late->postOutOfSyncEvent(m_session.get())), OpcUa_Good);
        for (int i = 0; i < 5000 && !collected; ++i) {
            collected = m_session->getSubscriptionsToSynchronize().size() == 1;
            if (!collected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    report(first.get());
    expire();
    EXPECT_TRUE(collected) << "the dispatcher did not wait for the run";
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"connect 1 110"}));
    ASSERT_NE(m_session->synchronizeTargetStatesAction(), nullptr);
    expire();
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"connect 2 110"}));
}

// A timer the scheduler does not take is not kept: the next report tries again.
TEST_F(SessionSync, ARefusedTimerIsNotKept) {
    KwCmnPointer<TestSubscription> subscription(new TestSubscription(m_journal, 8));
    subscription->setStates(C, D, false, false);
    Scheduler::destroy();
    LogCapture log;
    report(subscription.get());
    EXPECT_EQ(m_session->synchronizeTargetStatesAction(), nullptr);
    bool refused = false;
    for (const CapturedRecord& record : log.records())
        refused = refused || record.message.find("Failed to schedule SynchronizeTargetStates action: ") == 0;
    EXPECT_TRUE(refused);
    EXPECT_EQ(m_session->getRefCount(), 1) << "no timer holds the session";
    ASSERT_NE(Scheduler::instance(true), nullptr);
    report(subscription.get());
    ASSERT_NE(m_session->synchronizeTargetStatesAction(), nullptr);
    expire();
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"connect 8 110"}));
}

/* Runs never overlap: expiries while a run is queued queue nothing; a
 * refused work item takes its count back and the next expiry tries again. */
TEST_F(SessionSync, OneRunAtATime) {
    KwCmnPointer<TestSubscription> subscription(new TestSubscription(m_journal, 6));
    subscription->setStates(C, D, false, false);
    report(subscription.get());
    NaltoUtil::ScheduledAction* action = m_session->synchronizeTargetStatesAction();
    ASSERT_NE(action, nullptr);

    // The processor is held busy, so the first run stays queued.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    class Hold : public NaltoUtil::WorkItem {
    public:
        explicit Hold(std::shared_future<void> open) : m_open(open) {}
        void execute() override { m_open.wait(); }

    private:
        std::shared_future<void> m_open;
    };
    ASSERT_EQ(code(m_processor->addWorkItem(new Hold(open))), OpcUa_Good);
    for (int i = 0; i < 3; ++i) action->execute();
    EXPECT_EQ(m_session->getQueuedSynchronizeWorkItems(), 1);
    gate.set_value();
    waitForRun();
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"connect 6 110"}));

    // Nowhere to run: logged, counted back.
    subscription->setStates(C, C, true, false);
    report(subscription.get());
    m_session->unregisterWorkItemProcessor();
    LogCapture log;
    action->execute();
    EXPECT_EQ(m_session->getQueuedSynchronizeWorkItems(), 0);
    bool refused = false;
    for (const CapturedRecord& record : log.records())
        refused = refused || record.message.find("Failed to enqueue 'synchronize target states' action: ") == 0;
    EXPECT_TRUE(refused);
    m_session->registerWorkItemProcessor(m_processor.get());
    expire();
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"publishing 6 1"}));
}

// The subscription's own change of its publishing mode, against an adapter that answers SetPublishingMode.
class PublishingModeStack : public FakeClientStack {
public:
    tagEnumStatusCode clientSetPublishingMode(QxClientSession*, const std::vector<QxClientSubscription*>& subscriptions,
                                              bool enabled, std::vector<tagEnumStatusCode>& results) override {
        calls.push_back(enabled);
        results.assign(subscriptions.size(), answer);
        return QxStatus(OpcUa_Good);
    }
    std::vector<bool> calls;
    tagEnumStatusCode answer = QxStatus(OpcUa_Good);
};

TEST_F(SessionSync, EnablePublishingAsksTheServerOnlyWhenConnected) {
    KwCmnPointer<PublishingModeStack> stack(new PublishingModeStack());
    ScriptedStackScope scope;
    scope.install(stack.get());
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    EXPECT_EQ(code(subscription->enablePublishing(true)), OpcUa_BadInvalidState) << "no session";
    EXPECT_FALSE(subscription->getPublishingEnabled_API());
    subscription->setSession(m_session.get());
    EXPECT_EQ(code(subscription->enablePublishing(true)), OpcUa_BadInvalidState) << "not connected";
    EXPECT_TRUE(subscription->getPublishingEnabled_API());
    EXPECT_TRUE(stack->calls.empty()) << "not connected: kept for the next connect";
    subscription->changeConnectionState(true);
    EXPECT_TRUE(subscription->getPublishingEnabledActual());
    EXPECT_EQ(code(subscription->enablePublishing(false)), OpcUa_Good);
    EXPECT_FALSE(subscription->getPublishingEnabledActual());
    stack->answer = QxStatus(OpcUa_BadSubscriptionIdInvalid);
    EXPECT_EQ(code(subscription->enablePublishing(true)), OpcUa_BadSubscriptionIdInvalid);
    EXPECT_TRUE(subscription->getPublishingEnabled_API());
    EXPECT_FALSE(subscription->getPublishingEnabledActual()) << "the server refused: still off";
    EXPECT_EQ(stack->calls, (std::vector<bool>{false, true}));
    subscription->setSession(nullptr);
    stack = nullptr;
    scope.restore();
}

// An adapter whose DeleteSubscriptions waits like a server that stopped answering.
class StoppedDeleteStack : public FakeClientStack {
public:
    std::function<void()> duringDelete;
    tagEnumStatusCode clientDeleteSubscription(QxClientSession*, int, const unsigned int*, OpcUa_ResponseHeader&,
                                               int& resultCount, OpcUa_StatusCode*& results, int& infoCount,
                                               OpcUa_DiagnosticInfo*& infos) override {
        if (duringDelete) duringDelete();
        resultCount = 0;
        results = nullptr;
        infoCount = 0;
        infos = nullptr;
        return QxStatus(OpcUa_BadTimeout);
    }
};

/* Plain sessions share the global worker for their work items. One of them
 * brings a subscription back to its target, deletes a subscription its
 * server holds for nobody, or asks the server which items of a subscription
 * it holds (to delete those nobody here knows), and that server has stopped
 * answering: while the
 * call waits, the other session's work items on the shared thread still run
 * (counted), and the waiting call runs on a thread of the stopped session's
 * own. */
TEST_F(SessionSync, AStoppedServerHoldsUpNoOtherPlainSessionOnTheSharedThread) {
    ServerWorkItemProcessor* global = ServerWorkItemProcessor::instance();
    ASSERT_NE(global, nullptr);
    ASSERT_EQ(code(global->start()), OpcUa_Good);
    KwCmnPointer<StoppedDeleteStack> stack(new StoppedDeleteStack());
    ScriptedStackScope scope;
    scope.install(stack.get());
    KwCmnPointer<QxClientSession> other = new QxClientSession(nullptr, nullptr);

    enum Kind { Synchronisation, Orphan, UnknownItems };
    struct Case {
        const char* name;
        Kind kind;
    };
    for (const Case& c : {Case{"target-state synchronisation", Synchronisation}, Case{"deletion of an orphan", Orphan},
                          Case{"clean-up of unknown items", UnknownItems}}) {
        SCOPED_TRACE(c.name);
        KwCmnPointer<QxClientSession> stopped = new QxClientSession(nullptr, nullptr);
        ASSERT_EQ(code(stopped->setAutoReconnectInterval_API(1000)), OpcUa_Good);
        stopped->setTargetState(QxClientSession::SessionStateConnected);
        stopped->setActualState(QxClientSession::SessionStateConnected);
        std::promise<void> out, released;
        std::shared_future<void> release = released.get_future().share();
        std::atomic<unsigned long> callThread{0};
        // The call waits until the test lets it go (bounded, so that a failing run ends).
        auto stall = [&] {
            callThread = NaltoUtil::Thread::getCurrentThreadId();
            out.set_value();
            release.wait_for(std::chrono::seconds(30));
        };
        KwCmnPointer<TestSubscription> subscription(new TestSubscription(m_journal, 9));
        if (c.kind == Orphan) {
            stack->duringDelete = stall;
            stopped->deleteOrphanedSubscription(77);
        } else if (c.kind == UnknownItems) {
            stack->duringServiceCall = [&](const FakeClientStack::ServiceCall&) { stall(); };
            ASSERT_EQ(code(stopped->addSubscription_API(subscription.get())), OpcUa_Good);
            subscription->requestUnknownItemCleanup();
        } else {
            subscription->setStates(C, D, false, false);
            subscription->duringConnect = stall;
            ASSERT_EQ(code(subscription->postOutOfSyncEvent(stopped.get())), OpcUa_Good);
            deliverEvents();
            NaltoUtil::ScheduledAction* action = stopped->synchronizeTargetStatesAction();
            ASSERT_NE(action, nullptr);
            action->execute();
        }
        ASSERT_EQ(out.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

        std::atomic<int> runs{0};
        const int queued = 3;
        for (int i = 0; i < queued; ++i) {
            CountedWorkItem* item = new CountedWorkItem(runs);
            if (QxStatusIsBad(other->addWorkItem(item))) delete item;
        }
        for (int i = 0; i < 2000 && runs.load() < queued; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(runs.load(), queued) << "the other session's work waited for the stopped server";
        EXPECT_TRUE(stopped->hasRoundTripThread());
        released.set_value();
        for (int i = 0; i < 5000 && (stopped->getQueuedSynchronizeWorkItems() != 0 ||
                                     stopped->getQueuedOrphanDeletions() != 0);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(stopped->getQueuedSynchronizeWorkItems(), 0);
        EXPECT_EQ(stopped->getQueuedOrphanDeletions(), 0u);
        stopped->clear();  // joins the round-trip thread: the call under way has ended
        stack->duringDelete = nullptr;
        stack->duringServiceCall = nullptr;
        subscription->duringConnect = nullptr;
        EXPECT_FALSE(stopped->hasRoundTripThread()) << "a cleared session's round-trip thread is joined";
        deliverEvents();
        EXPECT_EQ(stopped->getRefCount(), 1) << "nothing holds the cleared session";
    }
    /* A session let go without being cleared while its round trip waits:
     * the last reference goes on its own round-trip thread, which cannot
     * join itself; the session still ends, and the thread is joined. */
    class Ending : public QxClientSession {
    public:
        Ending(std::atomic<bool>& ended, std::atomic<bool>& destroyed)
            : QxClientSession(nullptr, nullptr), m_ended(ended), m_destroyed(destroyed) {}
        ~Ending() override { m_ended = true; }
        // Set once every destructor ran: the session's own one hands the thread's join over last.
        void releaseMemory() const override {
            std::atomic<bool>& destroyed = m_destroyed;
            QxClientSession::releaseMemory();
            destroyed = true;
        }

    private:
        std::atomic<bool>& m_ended;
        std::atomic<bool>& m_destroyed;
    };
    std::atomic<bool> ended{false}, destroyed{false};
    std::promise<void> out, released;
    std::shared_future<void> release = released.get_future().share();
    stack->duringDelete = [&] {
        out.set_value();
        release.wait_for(std::chrono::seconds(30));
    };
    KwCmnPointer<QxClientSession> dropped = new Ending(ended, destroyed);
    dropped->setActualState(QxClientSession::SessionStateConnected);
    dropped->deleteOrphanedSubscription(78);
    ASSERT_EQ(out.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    dropped = nullptr;
    EXPECT_FALSE(ended.load()) << "the waiting deletion holds its session";
    released.set_value();
    /* Until the whole destruction is done: the join is handed to the global
     * worker after the subclass's destructor, and a worker destroyed before
     * the hand-off leaves the thread unjoined. */
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(ended.load());
    stack->duringDelete = nullptr;

    other->clear();
    ServerWorkItemProcessor::destroy();  // runs the join it was handed first
    stack = nullptr;
    scope.restore();
    m_journal.take();
}

}  // namespace

}  // namespace clientsession_sync_test
