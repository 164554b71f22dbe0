/* The server subscription object: revision of the requested parameters,
 * the application's OnCreate and OnModify with the setters it may use inside
 * them, the publishing timer in the global scheduler and its expiry, and the
 * monitored item ids and client handles. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/server/datavaluereport.h"
#include "core/server/publishprocessor.h"
#include "subscription_fixture.h"
#include "tests/utils/watchdog.h"

namespace subscription_test {

namespace {

TEST_F(SubscriptionObject, CreateAndModifyReviseTheRequestedParametersAlike) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double interval;
        unsigned int lifetime, keepAlive;
        double revisedInterval;
        unsigned int revisedLifetime, revisedKeepAlive;
    };
    const Row rows[] = {
        {nan, 30, 10, 10, 30, 10},             // NaN: the minimum
        {0, 30, 10, 10, 30, 10},               // 0: the minimum
        {9.5, 30, 10, 10, 30, 10},             // below the minimum
        {10, 30, 10, 10, 30, 10},              // the minimum itself
        {250.5, 30, 10, 250.5, 30, 10},        // kept with its fraction
        {600001, 30, 10, 600000, 30, 10},      // above the maximum
        {3e9, 30, 10, 600000, 30, 10},         // above what a timer can run
        {100, 0, 0, 100, 3, 1},                // keep-alive 0 gives 1, lifetime at least 3
        {100, 5, 2, 100, 6, 2},                // lifetime raised to three keep-alives
        {100, 1000, 2, 100, 1000, 2},          // a larger lifetime kept
        {100, 7, 4294967295u, 100, 4294967295u, 1431655765u},  // keep-alive capped, lifetime 3 x cap
    };
    // The revision alone: no cap on the lifetime (CapsTheLifetime below covers it).
    ASSERT_EQ(code(m_app->setMaxSubscriptionLifetime_API(0)), OpcUa_Good);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.interval);
        SCOPED_TRACE(row.keepAlive);
        KwCmnPointer<QxServerSubscription> s = made();
        ASSERT_EQ(code(s->create(m_session.get(), 3, row.interval, row.lifetime, row.keepAlive, 5, 2, false)),
                  OpcUa_Good);
        EXPECT_EQ(s->getPublishingInterval_API(), row.revisedInterval);
        EXPECT_EQ(s->getMaxLifetimeCount_API(), row.revisedLifetime);
        EXPECT_EQ(s->getMaxKeepAliveCount_API(), row.revisedKeepAlive);
        EXPECT_EQ(s->getMaxNotificationsPerPublish_API(), 5u);
        EXPECT_EQ(s->getPriority_API(), 2);
        EXPECT_FALSE(s->getPublishingEnabled_API());
        EXPECT_EQ(s->getId_API(), 3u);

        KwCmnPointer<QxServerSubscription> m = created();
        ASSERT_EQ(code(m->modify(row.interval, row.lifetime, row.keepAlive, 6, 4)), OpcUa_Good);
        EXPECT_EQ(m->getPublishingInterval_API(), row.revisedInterval);
        EXPECT_EQ(m->getMaxLifetimeCount_API(), row.revisedLifetime);
        EXPECT_EQ(m->getMaxKeepAliveCount_API(), row.revisedKeepAlive);
        EXPECT_EQ(m->getMaxNotificationsPerPublish_API(), 6u);
        EXPECT_EQ(m->getPriority_API(), 4);
        EXPECT_TRUE(m->getPublishingEnabled_API());  // modify leaves it
    }
    // The application's own bounds.
    ASSERT_EQ(code(m_app->setMinPublishingInterval_API(50)), OpcUa_Good);
    ASSERT_EQ(code(m_app->setMaxPublishingInterval_API(2147418112.0)), OpcUa_Good);
    KwCmnPointer<QxServerSubscription> s = made();
    ASSERT_EQ(code(s->create(m_session.get(), 3, 20, 3, 1, 0, 0, true)), OpcUa_Good);
    EXPECT_EQ(s->getPublishingInterval_API(), 50);
    ASSERT_EQ(code(s->modify(3e9, 3, 1, 0, 0)), OpcUa_Good);
    EXPECT_EQ(s->getPublishingInterval_API(), 2147418112.0);
}

/* A subscription outlives a client that stopped publishing by its lifetime,
 * with every queue of its items: the lifetime count is capped at the
 * application's longest lifetime over the publishing interval, the keep-alive
 * count kept at a third of it at most, and never below three. */
TEST_F(SubscriptionObject, CapsTheLifetimeAtTheApplicationsLongest) {
    struct Row {
        unsigned int maxLifetime;
        double interval;
        unsigned int lifetime, keepAlive;
        unsigned int revisedLifetime, revisedKeepAlive;
    };
    const Row rows[] = {
        {QxApplication::cDefaultMaxSubscriptionLifetime, 100, 100000, 10, 36000, 10},  // the default: one hour
        {60000, 100, 100000, 10, 600, 10},           // 100,000 x 100 ms becomes one minute
        {60000, 100, 600, 10, 600, 10},              // exactly at the cap
        {60000, 100, 30, 10, 30, 10},                // below it: kept
        {60000, 100, 3000, 1000, 600, 200},          // the keep-alive shrinks with it
        {60000, 250.5, 1000, 10, 239, 10},           // whole periods only
        {1000, 600000, 3, 1, 3, 1},                  // never below three periods
        {60000, 100, 7, 4294967295u, 600, 200},      // a keep-alive at its own cap
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.maxLifetime);
        SCOPED_TRACE(row.lifetime);
        ASSERT_EQ(code(m_app->setMaxSubscriptionLifetime_API(row.maxLifetime)), OpcUa_Good);
        KwCmnPointer<QxServerSubscription> s = made();
        ASSERT_EQ(code(s->create(m_session.get(), 3, row.interval, row.lifetime, row.keepAlive, 0, 0, true)),
                  OpcUa_Good);
        EXPECT_EQ(s->getMaxLifetimeCount_API(), row.revisedLifetime);
        EXPECT_EQ(s->getMaxKeepAliveCount_API(), row.revisedKeepAlive);
        KwCmnPointer<QxServerSubscription> m = created();
        ASSERT_EQ(code(m->modify(row.interval, row.lifetime, row.keepAlive, 0, 0)), OpcUa_Good);
        EXPECT_EQ(m->getMaxLifetimeCount_API(), row.revisedLifetime);
        EXPECT_EQ(m->getMaxKeepAliveCount_API(), row.revisedKeepAlive);
    }
}

TEST_F(SubscriptionObject, SettersActOnlyInsideTheApplicationsCallbacks) {
    KwCmnPointer<QxServerSubscription> s = created();
    EXPECT_EQ(code(s->setPublishingInterval_API(500)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(s->setMaxLifetimeCount_API(1)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(s->setMaxKeepAliveCount_API(1)), OpcUa_BadInvalidState);
    EXPECT_EQ(s->getPublishingInterval_API(), 100);
    EXPECT_EQ(s->getMaxLifetimeCount_API(), 30u);

    // Inside OnCreate: counts as given (no revision), intervals in (0, 2147418112].
    std::vector<unsigned int> answers;
    g_onCreate = [&answers](QxServerSubscription* sub) {
        answers.push_back(code(sub->setPublishingInterval_API(0)));
        answers.push_back(code(sub->setPublishingInterval_API(std::numeric_limits<double>::quiet_NaN())));
        answers.push_back(code(sub->setPublishingInterval_API(2147418113.0)));
        answers.push_back(code(sub->setMaxKeepAliveCount_API(0)));
        answers.push_back(code(sub->setMaxLifetimeCount_API(1)));
        answers.push_back(code(sub->setPublishingInterval_API(0.5)));
        return OpcUa_Good;
    };
    KwCmnPointer<QxServerSubscription> t = made();
    ASSERT_EQ(code(t->create(m_session.get(), 8, 100, 30, 10, 0, 0, true)), OpcUa_Good);
    EXPECT_EQ(answers, (std::vector<unsigned int>{OpcUa_BadInvalidArgument, OpcUa_BadInvalidArgument,
                                                  OpcUa_BadInvalidArgument, OpcUa_Good, OpcUa_Good, OpcUa_Good}));
    EXPECT_EQ(CountRecords(m_log, "Invalid publishing interval 0", NaltoUtil::TraceLevel::Error), 1u);
    EXPECT_EQ(CountRecords(m_log, "Invalid publishing interval 2.1474e+09", NaltoUtil::TraceLevel::Error), 1u);
    EXPECT_EQ(t->getMaxKeepAliveCount_API(), 0u);
    EXPECT_EQ(t->getMaxLifetimeCount_API(), 1u);
    EXPECT_EQ(t->getPublishingInterval_API(), 0.5);
    // A sub-millisecond interval still arms a 1 ms timer: a 0 ms one would be due at every scheduler pass.
    EXPECT_EQ(Period(*t), 1u);
    // Outside the callback again.
    EXPECT_EQ(code(t->setPublishingInterval_API(200)), OpcUa_BadInvalidState);
}

TEST_F(SubscriptionObject, ARefusedOrMissingOnCreateLeavesAClearedSubscription) {
    struct Row {
        bool slotSet;
        unsigned int answer;
        unsigned int expected;
        const char* log;
    };
    const Row rows[] = {
        {true, OpcUa_BadUserAccessDenied, OpcUa_BadUserAccessDenied, "Error reported by 'OnCreate': BadUserAccessDenied"},
        {false, OpcUa_Good, OpcUa_BadInternalError, "Invalid callback handle for m_QxSSubscriptionOnCreate!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.log);
        m_log.clear();
        s_QxServerCallbacks.m_QxSSubscriptionOnCreate =
            row.slotSet ? reinterpret_cast<QxServerSlotFunction>(&OnCreate) : nullptr;
        const unsigned int answer = row.answer;
        g_onCreate = [answer](QxServerSubscription*) { return answer; };
        KwCmnPointer<QxServerSubscription> s = made();
        EXPECT_EQ(code(s->create(m_session.get(), 4, 100, 30, 10, 0, 0, true)), row.expected);
        EXPECT_EQ(CountRecords(m_log, row.log, NaltoUtil::TraceLevel::Error), 1u);
        EXPECT_TRUE(s->getSession().isNull());
    }
    // No session at all: the application is not asked.
    g_onCreateCalls = 0;
    KwCmnPointer<QxServerSubscription> s = made();
    EXPECT_EQ(code(s->create(nullptr, 4, 100, 30, 10, 0, 0, true)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(CountRecords(m_log, "Null session provided", NaltoUtil::TraceLevel::Error), 1u);
    EXPECT_EQ(g_onCreateCalls, 0);
}

TEST_F(SubscriptionObject, ARefusedModifyKeepsTheRevisedValuesAndTheOldTimer) {
    KwCmnPointer<QxServerSubscription> s = created();
    ASSERT_EQ(code(s->startPublishing()), OpcUa_Good);
    const unsigned int start = s->getPublishingTimer()->getStartTick();
    g_onModify = [](QxServerSubscription*) { return static_cast<unsigned int>(OpcUa_BadTooManyOperations); };
    EXPECT_EQ(code(s->modify(400, 0, 0, 3, 1)), OpcUa_BadInvalidState);
    EXPECT_EQ(CountRecords(m_log, "Error reported bye 'OnModify': BadTooManyOperations", NaltoUtil::TraceLevel::Error),
              1u);
    EXPECT_EQ(s->getPublishingInterval_API(), 400);
    EXPECT_EQ(s->getMaxKeepAliveCount_API(), 1u);
    EXPECT_EQ(s->getPublishingTimer()->getStartTick(), start);
    EXPECT_EQ(Period(*s), 100u);

    // Accepted: the running timer takes the interval the application left.
    g_onModify = [](QxServerSubscription* sub) { return code(sub->setPublishingInterval_API(250.9)); };
    s->setLifetimeCounter(5);
    EXPECT_EQ(code(s->modify(400, 0, 0, 3, 1)), OpcUa_Good);
    EXPECT_EQ(Period(*s), 250u);
    EXPECT_TRUE(s->isPublishing());
    EXPECT_EQ(s->getLifetimeCounter(), 0u);

    // Without a session nothing changes and the application is not asked.
    s->setSession(nullptr);
    g_onModifyCalls = 0;
    EXPECT_EQ(code(s->modify(1000, 0, 0, 3, 1)), OpcUa_BadInvalidState);
    EXPECT_EQ(CountRecords(m_log, "Session associated to this session is invalid (NULL).",
                           NaltoUtil::TraceLevel::Error),
              1u);
    EXPECT_EQ(g_onModifyCalls, 0);
    EXPECT_EQ(s->getPublishingInterval_API(), 250.9);
}

TEST_F(SubscriptionObject, TheTimerIsInTheSchedulerFromStartToStop) {
    KwCmnPointer<QxServerSubscription> s = created();
    Scheduler* scheduler = Scheduler::instance(true);
    ASSERT_NE(scheduler, nullptr);
    const size_t before = scheduler->timerThread().scheduledCount();
    EXPECT_FALSE(s->isPublishing());
    EXPECT_EQ(Period(*s), 100u);
    ASSERT_EQ(code(s->startPublishing()), OpcUa_Good);
    EXPECT_EQ(code(s->startPublishing()), OpcUa_Good);  // once only
    EXPECT_EQ(scheduler->timerThread().scheduledCount(), before + 1);
    EXPECT_EQ(code(s->stopPublishing()), OpcUa_Good);
    EXPECT_EQ(code(s->stopPublishing()), OpcUa_BadInternalError);
    EXPECT_EQ(scheduler->timerThread().scheduledCount(), before);
    EXPECT_FALSE(s->isPublishing());
}

TEST_F(SubscriptionObject, AnExpiryQueuesOneWorkItemAtATime) {
    KwCmnPointer<QxServerSubscription> s = created(12);
    SubscriptionScheduledAction* timer = s->getPublishingTimer();
    // The publish thread is not running here: the item is taken back.
    timer->execute();
    EXPECT_EQ(CountRecords(m_log, "Failed to add publish work item: ", NaltoUtil::TraceLevel::Error), 1u);
    EXPECT_EQ(s->getPublishWorkItemCount(), 0);

    // A work item of an earlier expiry still alive (a stalled publish thread): each expiry is dropped.
    {
        SubscriptionPublishWorkItem alive(s.get());
        EXPECT_EQ(s->getPublishWorkItemCount(), 1);
        m_log.clear();
        timer->execute();
        timer->execute();
        EXPECT_EQ(CountRecords(m_log, "workitem is already allocated for subscription.12",
                               NaltoUtil::TraceLevel::Info),
                  2u);
        EXPECT_EQ(CountRecords(m_log, "Failed to add publish work item: ", NaltoUtil::TraceLevel::Error), 0u);
        // Without a session the item does nothing but time itself.
        s->setSession(nullptr);
        alive.execute();
        bool timed = false;
        for (const CapturedRecord& record : m_log.records())
            if (record.message.rfind("WorkItem 55 took ", 0) == 0 && record.level == NaltoUtil::TraceLevel::Info)
                timed = true;
        EXPECT_TRUE(timed);
    }
    EXPECT_EQ(s->getPublishWorkItemCount(), 0);
}

// The timer's items are kept between expiries: a finished one is out of its
// subscription's count and holds it no more before it serves the next.
TEST_F(SubscriptionObject, AFinishedPublishWorkItemLetsItsSubscriptionGoAndIsReused) {
    KwCmnPointer<QxServerSubscription> s = created(14);
    const long held = s->getRefCount();
    std::vector<SubscriptionPublishWorkItem*> made;
    for (int i = 0; i < 8; ++i) made.push_back(SubscriptionPublishWorkItem::make(s.get()));
    EXPECT_EQ(s->getPublishWorkItemCount(), 8);
    EXPECT_EQ(s->getRefCount(), held + 8);
    for (SubscriptionPublishWorkItem* item : made) item->finished();
    EXPECT_EQ(s->getPublishWorkItemCount(), 0);
    EXPECT_EQ(s->getRefCount(), held);
    const size_t kept = SubscriptionPublishWorkItem::keptCount();
    EXPECT_GE(kept, 1u);
    EXPECT_LE(kept, 4u);  // bounded, whatever the number finished

    SubscriptionPublishWorkItem* item = SubscriptionPublishWorkItem::make(s.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(SubscriptionPublishWorkItem::keptCount(), kept - 1);
    EXPECT_EQ(s->getPublishWorkItemCount(), 1);
    EXPECT_EQ(item->getName(), "SubscriptionPublish");
    // The timer drops its expiries while the item is out.
    m_log.clear();
    s->getPublishingTimer()->execute();
    EXPECT_EQ(CountRecords(m_log, "workitem is already allocated for subscription.14", NaltoUtil::TraceLevel::Info),
              1u);
    item->finished();
    EXPECT_EQ(s->getPublishWorkItemCount(), 0);
    EXPECT_EQ(s->getRefCount(), held);
}

/* The timer gives its item the session it read under the lifetime lock; the
 * expiry runs on the session the subscription has when the item runs, and the item holds the session no longer
 * once finished. */
TEST_F(SubscriptionObject, APublishWorkItemExpiresOnTheSessionItsSubscriptionHasWhenItRuns) {
    KwCmnPointer<QxServerSession> other(new QxServerSession());
    enum Carried { Own, Other, None };
    enum Then { Stays, GivenToOther, Detached };
    const struct {
        Carried carried;
        Then then;
        bool expires;
    } cases[] = {
        {Own, Stays, true},       {None, Stays, true},          {Other, Stays, true},
        {Own, GivenToOther, true}, {None, GivenToOther, true}, {Own, Detached, false},
        {None, Detached, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "carried " << c.carried << ", then " << c.then);
        KwCmnPointer<QxServerSubscription> s = created(16);
        QxServerSession* carried = c.carried == Own ? m_session.get() : c.carried == Other ? other.get() : nullptr;
        const long ownHeld = m_session->getRefCount();
        const long otherHeld = other->getRefCount();
        SubscriptionPublishWorkItem* item = SubscriptionPublishWorkItem::make(s.get(), carried);
        ASSERT_NE(item, nullptr);
        if (c.then == GivenToOther) s->setSession(other.get());
        if (c.then == Detached) s->setSession(nullptr);
        // An expiry counts a keep-alive or a lifetime period.
        const unsigned int before = s->getKeepAliveCounter() + s->getLifetimeCounter();
        item->execute();
        EXPECT_EQ(s->getKeepAliveCounter() + s->getLifetimeCounter() != before, c.expires);
        item->finished();
        // Whatever it carried or followed is let go: the sessions are held as before the item.
        EXPECT_EQ(s->getPublishWorkItemCount(), 0);
        if (c.then == Stays) {
            EXPECT_EQ(m_session->getRefCount(), ownHeld);
            EXPECT_EQ(other->getRefCount(), otherHeld);
        }
        s->setSession(nullptr);
    }
}

/* The timer's passes (under the lifetime lock, as the scheduler runs them)
 * queue items that the publish thread runs while another thread gives the
 * subscription to one session, another, and none: the link is read under
 * the locks that guard it only, and each expiry runs whole. */
TEST_F(SubscriptionObject, ExpiriesRunWhileTheSubscriptionIsGivenFromSessionToSession) {
    Watchdog watchdog("expiries and transfers", std::chrono::seconds(120));
    KwCmnPointer<QxServerSubscription> s = created(17);
    KwCmnPointer<QxServerSession> other(new QxServerSession());
    NaltoUtil::Processor* publish = PublishProcessor::instance();
    ASSERT_NE(publish, nullptr);
    ASSERT_TRUE(publish->start());
    std::atomic<bool> stop{false};
    std::atomic<int> queued{0};
    std::thread timer([&] {
        for (int i = 0; i < 3000; ++i) {
            {
                NaltoUtil::SyncLock pass(s_LifeTimeSemaphore);
                if (s->getPublishWorkItemCount() == 0) ++queued;
                s->getPublishingTimer()->execute();
            }
            // Never out of lifetime: the test is about the link, not the deletion.
            s->setLifetimeCounter(0);
            std::this_thread::yield();
        }
        stop = true;
    });
    std::thread transfers([&] {
        for (unsigned int i = 0; !stop.load(); ++i) {
            s->setSession(i % 3 == 0 ? other.get() : i % 3 == 1 ? m_session.get() : nullptr);
            std::this_thread::yield();
        }
    });
    timer.join();
    transfers.join();
    PublishProcessor::destroy();  // runs what is queued and joins the thread
    EXPECT_GT(queued.load(), 0);
    EXPECT_EQ(s->getPublishWorkItemCount(), 0);
    s->setSession(nullptr);
}

TEST_F(SubscriptionObject, ItemIdsRiseByOneFromARandomStart) {
    KwCmnPointer<QxServerSubscription> a = created(1);
    KwCmnPointer<QxServerSubscription> b = created(2);
    const unsigned int first = a->getNextFreeMonitoredItemSubscriptionId();
    unsigned int second = a->getNextFreeMonitoredItemSubscriptionId();
    EXPECT_EQ(second, first + 1 == 0 ? 1u : first + 1);
    // An id in use is skipped.
    unsigned int inUse = second + 1 == 0 ? 1u : second + 1;
    KwCmnPointer<HandleItem> item(new HandleItem(inUse, 1));
    item->setSubscription(a.get());
    ASSERT_EQ(code(a->addMonitoredItem(item.get())), OpcUa_Good);
    const unsigned int third = a->getNextFreeMonitoredItemSubscriptionId();
    EXPECT_NE(third, inUse);
    EXPECT_NE(third, 0u);
    // Two subscriptions start apart (equal seeds come once in 2^32).
    EXPECT_NE(b->getNextFreeMonitoredItemSubscriptionId(), first);
}

/* With validation on (the default) the second item of a client handle is
 * refused and leaves the tables as they were: the older item keeps reporting
 * under the handle. With validation off both are filed and both stay. */
TEST_F(SubscriptionObject, ADuplicateClientHandleIsRefusedWhileValidationIsOn) {
    for (bool validation : {true, false}) {
        SCOPED_TRACE(validation);
        m_log.clear();
        KwCmnPointer<QxServerSubscription> s = created(21);
        EXPECT_TRUE(s->isClientHandleValidationEnabled());  // on by default
        s->enableClientHandleValidation_API(validation);
        KwCmnPointer<HandleItem> older(new HandleItem(5, 77));
        KwCmnPointer<HandleItem> newer(new HandleItem(6, 77));
        older->setSubscription(s.get());
        newer->setSubscription(s.get());
        ASSERT_EQ(code(s->addMonitoredItem(older.get())), OpcUa_Good);
        EXPECT_EQ(s->isClientHandleTaken(77), validation);
        EXPECT_FALSE(s->isClientHandleTaken(78));
        EXPECT_EQ(code(s->addMonitoredItem(newer.get())), validation ? OpcUa_BadInvalidArgument : OpcUa_Good);
        EXPECT_EQ(s->getMonitoredItemCount(), validation ? 1u : 2u);
        EXPECT_EQ(s->getMonitoredItem(6).isNull(), validation);
        EXPECT_FALSE(older->isScheduledForRemoval());
        EXPECT_FALSE(newer->isScheduledForRemoval());
        const size_t warned = CountRecords(m_log,
                                           "Refusing MonitoredItem \"6\": ClientHandle \"77\" is used by another "
                                           "MonitoredItem of Subscription \"21\".",
                                           NaltoUtil::TraceLevel::Warning);
        EXPECT_EQ(warned, validation ? 1u : 0u);
        EXPECT_TRUE(s->hasClientSideId(77));
        unsigned int count = 0;
        void** items = nullptr;
        ASSERT_EQ(code(s->getMonitoredItems_API(&count, &items)), OpcUa_Good);
        std::vector<QxServerMonitoredItem*> listed;
        for (unsigned int i = 0; i < count; ++i) listed.push_back(static_cast<QxServerMonitoredItem*>(items[i]));
        QxFreeMemory(items);
        if (validation)
            EXPECT_EQ(listed, (std::vector<QxServerMonitoredItem*>{older.get()}));
        else
            EXPECT_EQ(listed, (std::vector<QxServerMonitoredItem*>{older.get(), newer.get()}));
        for (QxServerMonitoredItem* item : listed) {
            EXPECT_EQ(item->getRefCount(), 3);  // the test, the item table and the receiver
            item->release();
        }
        unsigned int total = 0;
        ASSERT_EQ(code(s->getDiagnosticInformation(&total)), OpcUa_Good);
        EXPECT_EQ(total, validation ? 1u : 2u);
        EXPECT_EQ(code(s->getDiagnosticInformation(nullptr)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(code(s->getMonitoredItems_API(nullptr, &items)), OpcUa_BadInvalidArgument);
        // Once the older item is gone its handle is free for the newer one.
        ASSERT_EQ(code(s->removeMonitoredItem(5)), OpcUa_Good);
        if (validation) {
            ASSERT_EQ(code(s->addMonitoredItem(newer.get())), OpcUa_Good);
        }
        ASSERT_EQ(code(s->getMonitoredItems_API(&count, &items)), OpcUa_Good);
        EXPECT_EQ(count, 1u);
        for (unsigned int i = 0; i < count; ++i) static_cast<QxServerMonitoredItem*>(items[i])->release();
        QxFreeMemory(items);
        s->close(false);
    }
}

/* Ids and handles usually arrive in rising order, but neither has to: an id
 * below or between the filed ones is filed, a taken one is refused wherever
 * it sits, and a handle below the highest one is still found, refuses a
 * newer item and is answered by hasClientSideId like any other. */
TEST_F(SubscriptionObject, ItemsFiledOutOfOrderAreFoundAndTakenKeysRefused) {
    KwCmnPointer<QxServerSubscription> s = created(23);
    struct Row {
        unsigned int id, handle;
        unsigned int status;  // of addMonitoredItem
    };
    const Row rows[] = {
        {10, 100, OpcUa_Good},
        {20, 300, OpcUa_Good},
        {5, 200, OpcUa_Good},                  // id below the first, handle between
        {15, 50, OpcUa_Good},                  // id between, handle below all
        {20, 400, OpcUa_BadInternalError},     // the highest id again
        {5, 500, OpcUa_BadInternalError},      // a lower id again
        {30, 100, OpcUa_BadInvalidArgument},   // a handle below the highest, held by id 10
        {40, 300, OpcUa_BadInvalidArgument},   // the highest handle again
        {35, 301, OpcUa_Good},                 // an id below the highest, a new highest handle
    };
    std::vector<KwCmnPointer<HandleItem>> items;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        items.emplace_back(new HandleItem(row.id, row.handle));
        items.back()->setSubscription(s.get());
        EXPECT_EQ(code(s->addMonitoredItem(items.back().get())), row.status);
    }
    for (unsigned int id : {5u, 10u, 15u, 20u, 35u}) EXPECT_FALSE(s->getMonitoredItem(id).isNull()) << id;
    for (unsigned int id : {1u, 25u, 30u, 40u, 41u}) EXPECT_TRUE(s->getMonitoredItem(id).isNull()) << id;
    for (unsigned int handle : {50u, 100u, 200u, 300u, 301u}) EXPECT_TRUE(s->hasClientSideId(handle)) << handle;
    for (unsigned int handle : {0u, 99u, 302u, 400u, 500u}) EXPECT_FALSE(s->hasClientSideId(handle)) << handle;
    // A fresh id is past every filed one, also those filed out of order.
    const unsigned int next = s->getNextFreeMonitoredItemSubscriptionId();
    EXPECT_TRUE(s->getMonitoredItem(next).isNull()) << next;
    for (const KwCmnPointer<HandleItem>& item : items) s->removeMonitoredItem(item->getMonitoredItemId());
    EXPECT_EQ(s->getMonitoredItemCount(), 0u);
    for (unsigned int handle : {50u, 100u, 200u, 300u, 301u}) EXPECT_FALSE(s->hasClientSideId(handle)) << handle;
}

/* Removing an item takes out its own handle entry and no other, also after a
 * handle change moved an entry and while items share a handle (validation
 * off) or one was refused (validation on); the table ends empty, with no
 * entry left behind for a released item. */
TEST_F(SubscriptionObject, RemovingAnItemTakesOutItsOwnClientHandleEntry) {
    for (bool validation : {true, false}) {
        SCOPED_TRACE(validation);
        KwCmnPointer<QxServerSubscription> s = created(22);
        s->enableClientHandleValidation_API(validation);
        std::vector<KwCmnPointer<HandleItem>> items;
        // Ids 1..6 with handles 10, 20, 20, 30, 40, 50: item 3 is refused while validation is on.
        const unsigned int handles[] = {10, 20, 20, 30, 40, 50};
        for (unsigned int i = 0; i < 6; ++i) {
            items.emplace_back(new HandleItem(i + 1, handles[i]));
            items.back()->setSubscription(s.get());
            ASSERT_EQ(code(s->addMonitoredItem(items.back().get())),
                      validation && i == 2 ? OpcUa_BadInvalidArgument : OpcUa_Good);
        }
        // Handle 30 moves to 31 in the table ahead of the item's own field (as a modify does).
        ASSERT_EQ(code(s->updateClientSideId(30, 31)), OpcUa_Good);
        struct Step {
            unsigned int id;
            std::vector<unsigned int> present, absent;
        } steps[] = {
            // Validation off: items 2 and 3 share 20 and item 3 keeps it. On: item 3 was never filed.
            {2, {10, 31, 40, 50}, {}},
            {4, {10, 40, 50}, {30, 31}},  // filed under 31, not under its field's 30
            {5, {10, 50}, {40}},
            {3, {10, 50}, {20}},
            {1, {50}, {10}},
            {6, {}, {50}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.id);
            const bool filed = !(validation && step.id == 3);
            ASSERT_EQ(code(s->removeMonitoredItem(step.id)), filed ? OpcUa_Good : OpcUa_BadInvalidArgument);
            if (step.id == 2) {
                EXPECT_EQ(s->hasClientSideId(20), !validation);
            }
            EXPECT_EQ(code(s->removeMonitoredItem(step.id)), OpcUa_BadInvalidArgument);
            for (unsigned int handle : step.present) EXPECT_TRUE(s->hasClientSideId(handle)) << handle;
            for (unsigned int handle : step.absent) EXPECT_FALSE(s->hasClientSideId(handle)) << handle;
        }
        EXPECT_EQ(s->getMonitoredItemCount(), 0u);
        // A new item may take every handle again.
        for (unsigned int handle : {10u, 20u, 30u, 31u, 40u, 50u}) {
            KwCmnPointer<HandleItem> again(new HandleItem(100 + handle, handle));
            again->setSubscription(s.get());
            ASSERT_EQ(code(s->addMonitoredItem(again.get())), OpcUa_Good) << handle;
        }
        s->close(false);
    }
}

/* The item and handle tables take their entries from pools of their own:
 * entries freed by removals are used again, and the pools let their blocks go
 * once the tables are empty, whether the last item was removed or the
 * subscription closed. */
TEST_F(SubscriptionObject, TheTablesPoolsAreReusedAndLetGoOnceTheTablesAreEmpty) {
    KwCmnPointer<QxServerSubscription> s = created(23);
    EXPECT_EQ(s->getPooledEntryCount(), 0u);
    std::vector<KwCmnPointer<HandleItem>> items;
    for (unsigned int i = 0; i < 40; ++i) {
        items.emplace_back(new HandleItem(i + 1, 1000 + i));
        items.back()->setSubscription(s.get());
        ASSERT_EQ(code(s->addMonitoredItem(items.back().get())), OpcUa_Good);
    }
    const size_t held = s->getPooledEntryCount();
    EXPECT_GE(held, 80u);
    // Half go and come back under new ids and handles: the freed entries serve them.
    for (unsigned int i = 0; i < 20; ++i) ASSERT_EQ(code(s->removeMonitoredItem(i + 1)), OpcUa_Good);
    for (unsigned int i = 0; i < 20; ++i) {
        items[i] = new HandleItem(100 + i, 2000 + i);
        items[i]->setSubscription(s.get());
        ASSERT_EQ(code(s->addMonitoredItem(items[i].get())), OpcUa_Good);
    }
    EXPECT_EQ(s->getPooledEntryCount(), held);
    for (unsigned int i = 0; i < 20; ++i) {
        EXPECT_EQ(s->getMonitoredItem(100 + i).get(), items[i].get());
        EXPECT_TRUE(s->hasClientSideId(2000 + i));
        EXPECT_FALSE(s->hasClientSideId(1000 + i));
    }
    for (unsigned int i = 20; i < 40; ++i) EXPECT_EQ(s->getMonitoredItem(i + 1).get(), items[i].get());
    for (unsigned int i = 0; i < 20; ++i) ASSERT_EQ(code(s->removeMonitoredItem(100 + i)), OpcUa_Good);
    for (unsigned int i = 20; i < 39; ++i) ASSERT_EQ(code(s->removeMonitoredItem(i + 1)), OpcUa_Good);
    EXPECT_EQ(s->getPooledEntryCount(), held);  // one item left
    ASSERT_EQ(code(s->removeMonitoredItem(40)), OpcUa_Good);
    EXPECT_EQ(s->getPooledEntryCount(), 0u);

    // Filled again and closed: the close empties the tables and the pools.
    for (unsigned int i = 0; i < 40; ++i) {
        items[i] = new HandleItem(200 + i, 3000 + i);
        items[i]->setSubscription(s.get());
        ASSERT_EQ(code(s->addMonitoredItem(items[i].get())), OpcUa_Good);
    }
    EXPECT_GE(s->getPooledEntryCount(), 80u);
    s->close(false);
    EXPECT_EQ(s->getMonitoredItemCount(), 0u);
    EXPECT_EQ(s->getPooledEntryCount(), 0u);
    for (const KwCmnPointer<HandleItem>& item : items) EXPECT_EQ(item->getRefCount(), 1);
}

TEST_F(SubscriptionObject, TheApplicationGetsTheSessionWithAReferenceOfItsOwn) {
    KwCmnPointer<QxServerSubscription> s = made();
    EXPECT_EQ(s->getSession_API(), nullptr);
    s = created();
    const long before = m_session->getRefCount();
    QxServerSession* session = s->getSession_API();
    EXPECT_EQ(session, m_session.get());
    EXPECT_EQ(m_session->getRefCount(), before + 1);
    session->release();
}

// clear forgets what create set and drops the timer, out of the scheduler first; a few things stay.
TEST_F(SubscriptionObject, ClearLeavesAnEmptySubscriptionWithoutTimer) {
    KwCmnPointer<QxServerSubscription> s = made();
    ASSERT_EQ(code(s->create(m_session.get(), 9, 250, 60, 20, 5, 3, false)), OpcUa_Good);
    ASSERT_EQ(code(s->startPublishing()), OpcUa_Good);
    s->enableClientHandleValidation_API(false);
    s->setLastSequenceNumber(40);
    KwCmnPointer<HandleItem> item(new HandleItem(s->getNextFreeMonitoredItemSubscriptionId(), 3));
    item->setSubscription(s.get());
    ASSERT_EQ(code(s->addMonitoredItem(item.get())), OpcUa_Good);
    Scheduler* scheduler = Scheduler::instance(false);
    ASSERT_NE(scheduler, nullptr);
    const size_t scheduled = scheduler->timerThread().scheduledCount();

    s->clear(false);
    EXPECT_EQ(scheduler->timerThread().scheduledCount(), scheduled - 1);
    EXPECT_FALSE(s->isPublishing());
    EXPECT_EQ(s->getPublishingTimer(), nullptr);
    EXPECT_EQ(code(s->startPublishing()), OpcUa_BadInternalError);
    EXPECT_TRUE(s->getSession().isNull());
    EXPECT_EQ(s->getMonitoredItemCount(), 0u);
    EXPECT_EQ(item->getRefCount(), 1);
    EXPECT_EQ(s->getSubscriptionId(), 0u);
    EXPECT_EQ(s->getPublishingInterval_API(), 0);
    EXPECT_EQ(s->getMaxLifetimeCount_API(), 0u);
    EXPECT_EQ(s->getMaxKeepAliveCount_API(), 0u);
    EXPECT_EQ(s->getMaxNotificationsPerPublish_API(), 0u);
    EXPECT_EQ(s->getPriority_API(), 0u);
    EXPECT_TRUE(s->getPublishingEnabled_API());
    EXPECT_EQ(s->getLastSequenceNumber(), 0u);
    EXPECT_FALSE(s->isClientHandleValidationEnabled());  // stays
}

// The diagnostics hear of the subscription's parameters, counters and items.
TEST_F(SubscriptionObject, DiagnosticsFollowParametersCountersAndItems) {
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    ASSERT_FALSE(diagnostics.isNull());
    KwCmnPointer<QxServerSubscription> s = made();
    ASSERT_EQ(code(s->create(m_session.get(), 61, 100, 9, 3, 0, 0, true)), OpcUa_Good);
    QxServerDiagnostics::SubscriptionCounters counters;
    // Not known to the diagnostics yet: notices change nothing.
    s->setPublishingMode(false);
    EXPECT_FALSE(diagnostics->getSubscriptionCounters(61, counters));
    diagnostics->onSubscriptionCreated(m_session->getSessionId(), 61, 0, 100, 3, 9, 0, true);

    s->setPublishingMode(false);
    ASSERT_TRUE(diagnostics->getSubscriptionCounters(61, counters));
    EXPECT_FALSE(counters.publishingEnabled);
    s->setPublishingMode(true);
    EXPECT_EQ(s->publishingTimerExpired(), QxServerSubscription::ReadyToPublish);  // first keep-alive due
    ASSERT_TRUE(diagnostics->getSubscriptionCounters(61, counters));
    EXPECT_TRUE(counters.publishingEnabled);
    EXPECT_EQ(counters.currentKeepAliveCount, 1u);
    EXPECT_EQ(counters.currentLifetimeCount, 0u);
    KwCmnPointer<ServerNotificationMessage> message;
    bool more = false;
    ASSERT_EQ(code(s->publish(message, more)), OpcUa_Good);
    ASSERT_TRUE(diagnostics->getSubscriptionCounters(61, counters));
    EXPECT_EQ(counters.currentKeepAliveCount, 0u);

    KwCmnPointer<HandleItem> item(new HandleItem(s->getNextFreeMonitoredItemSubscriptionId(), 3,
                                                 QxServerMonitoredItem::cModeDisabled));
    item->setSubscription(s.get());
    ASSERT_EQ(code(s->addMonitoredItem(item.get())), OpcUa_Good);
    ASSERT_TRUE(diagnostics->getSubscriptionCounters(61, counters));
    EXPECT_EQ(counters.monitoredItemCount, 1u);
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(61), 1u);

    m_log.clear();
    ASSERT_EQ(code(s->modify(500, 40, 4, 7, 2)), OpcUa_Good);
    ASSERT_TRUE(diagnostics->getSubscriptionCounters(61, counters));
    EXPECT_EQ(counters.modifyCount, 1u);
    EXPECT_EQ(counters.publishingInterval, 500);
    EXPECT_EQ(counters.maxKeepAliveCount, 4u);
    EXPECT_EQ(counters.maxLifetimeCount, 40u);
    EXPECT_EQ(counters.maxNotificationsPerPublish, 7u);
    EXPECT_EQ(counters.priority, 2u);
    size_t modified = 0;
    for (const CapturedRecord& r : m_log.records())
        modified += r.level == NaltoUtil::TraceLevel::Info && r.message.rfind("Modified subscription 61 ", 0) == 0;
    EXPECT_EQ(modified, 1u);
    diagnostics->onSubscriptionRemoved(m_session->getSessionId(), 61);
    EXPECT_FALSE(diagnostics->getSubscriptionCounters(61, counters));
}

/* Added to its session, a subscription counts its keep-alive and lifetime
 * counters into the block its record shares (no lock of the diagnostics),
 * and the record reads them; removed, the block is let go. */
TEST_F(SubscriptionObject, ASubscriptionOfASessionCountsIntoItsRecordsBlock) {
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    ASSERT_FALSE(diagnostics.isNull());
    KwCmnPointer<QxServerSubscription> s = made();
    ASSERT_EQ(code(s->create(m_session.get(), 63, 100, 9, 3, 0, 0, true)), OpcUa_Good);
    ASSERT_EQ(code(m_session->addSubscription(s.get())), OpcUa_Good);
    std::shared_ptr<QxSubscriptionPublishCounts> block;
    {
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        block = s->sharePublishCountsLocked();
    }
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->isAttached());
    QxServerDiagnostics::SubscriptionCounters counters;
    EXPECT_EQ(s->publishingTimerExpired(), QxServerSubscription::ReadyToPublish);  // first keep-alive due
    ASSERT_TRUE(diagnostics->getSubscriptionCounters(63, counters));
    EXPECT_EQ(counters.currentKeepAliveCount, 1u);
    KwCmnPointer<ServerNotificationMessage> message;
    bool more = false;
    ASSERT_EQ(code(s->publish(message, more)), OpcUa_Good);
    ASSERT_TRUE(diagnostics->getSubscriptionCounters(63, counters));
    EXPECT_EQ(counters.currentKeepAliveCount, 0u);
    EXPECT_EQ(counters.currentLifetimeCount, 0u);
    ASSERT_EQ(code(m_session->removeSubscription(63)), OpcUa_Good);
    EXPECT_FALSE(block->isAttached());
    EXPECT_FALSE(diagnostics->getSubscriptionCounters(63, counters));
}

TEST_F(PublishingCycle, StatesCountersAndMessagesPerPeriod) {
    KwCmnPointer<QxServerSubscription> s = cycling();
    KwCmnPointer<HandleItem> values = item(s.get(), 50);
    enum Action { Expire, Publish, Queue, Disable, Enable };
    const int R = QxServerSubscription::ReadyToPublish, E = QxServerSubscription::Expired, I = QxServerSubscription::Idle;
    const int D = ServerNotificationMessage::DataAndEvents, K = ServerNotificationMessage::KeepAlive,
              T = ServerNotificationMessage::Timeout;
    struct Step {
        Action action;
        int state;                 // after the step
        unsigned int keepAlive, lifetime;
        int type;                  // of the published message
        unsigned int sequence, notifications;
    };
    const Step steps[] = {
        {Expire, R, 1, 0, 0, 0, 0},   // the first period ends with a keep-alive due
        {Publish, I, 0, 0, K, 1, 0},  // it names number 1 without using it
        {Expire, I, 1, 0, 0, 0, 0},
        {Expire, I, 2, 0, 0, 0, 0},
        {Expire, R, 3, 0, 0, 0, 0},   // every third empty period
        {Expire, R, 3, 1, 0, 0, 0},   // no Publish: late, the lifetime count grows
        {Publish, I, 0, 0, K, 1, 0},
        {Queue, I, 0, 0, 0, 0, 0},
        {Expire, R, 0, 1, 0, 0, 0},
        {Publish, I, 0, 0, D, 1, 2},  // both values; the number is used
        {Disable, I, 0, 0, 0, 0, 0},
        {Queue, I, 0, 0, 0, 0, 0},
        {Expire, I, 1, 0, 0, 0, 0},   // disabled: values wait, keep-alives only
        {Expire, I, 2, 0, 0, 0, 0},
        {Expire, R, 3, 0, 0, 0, 0},
        {Publish, I, 0, 0, K, 2, 0},
        {Enable, I, 0, 0, 0, 0, 0},
        {Expire, R, 0, 1, 0, 0, 0},
        {Publish, I, 0, 0, D, 2, 2},
        {Expire, I, 1, 0, 0, 0, 0},
        {Expire, I, 2, 0, 0, 0, 0},
        {Expire, R, 3, 0, 0, 0, 0},
        {Expire, R, 3, 1, 0, 0, 0}, {Expire, R, 3, 2, 0, 0, 0}, {Expire, R, 3, 3, 0, 0, 0},
        {Expire, R, 3, 4, 0, 0, 0}, {Expire, R, 3, 5, 0, 0, 0}, {Expire, R, 3, 6, 0, 0, 0},
        {Expire, R, 3, 7, 0, 0, 0}, {Expire, R, 3, 8, 0, 0, 0},
        {Expire, E, 3, 9, 0, 0, 0},   // the lifetime count reached: expired
        {Publish, E, 0, 9, T, 3, 0},  // the timeout message uses number 3
    };
    EXPECT_EQ(s->getState(), I);  // before its first period
    EXPECT_FALSE(s->hasNotificationsToPublish());
    int step = 0;
    for (const Step& row : steps) {
        SCOPED_TRACE(step++);
        KwCmnPointer<ServerNotificationMessage> message;
        bool more = true;
        switch (row.action) {
            case Expire: EXPECT_EQ(s->publishingTimerExpired(), row.state); break;
            case Publish:
                ASSERT_EQ(code(s->publish(message, more)), OpcUa_Good);
                ASSERT_FALSE(message.isNull());
                EXPECT_EQ(message->getMessageType(), row.type);
                EXPECT_EQ(message->getSequenceNumber(), row.sequence);
                EXPECT_EQ(message->getSubscriptionId(), 30u);
                EXPECT_EQ(DataRecords(*message).size(), row.notifications);
                EXPECT_FALSE(more);
                if (row.type == T) {
                    ASSERT_EQ(message->m_statusChangeNotifications.count(), 1u);
                    EXPECT_EQ(code(message->m_statusChangeNotifications.first()->m_status), OpcUa_BadTimeout);
                } else {
                    EXPECT_TRUE(message->m_statusChangeNotifications.empty());
                }
                break;
            case Queue:
                queue(values.get(), 1);
                queue(values.get(), 2);
                break;
            case Disable: s->setPublishingMode(false); break;
            case Enable: s->setPublishingMode(true); break;
        }
        EXPECT_EQ(s->getState(), row.state);
        EXPECT_EQ(s->getKeepAliveCounter(), row.keepAlive);
        EXPECT_EQ(s->getLifetimeCounter(), row.lifetime);
    }
    // Idle: nothing to publish.
    KwCmnPointer<QxServerSubscription> idle = cycling();
    KwCmnPointer<ServerNotificationMessage> message;
    bool more = false;
    EXPECT_EQ(code(idle->publish(message, more)), OpcUa_BadInvalidState);
    EXPECT_EQ(CountRecords(m_log, "Subscription 30 was asked to publish a message although none was available",
                           NaltoUtil::TraceLevel::Error),
              1u);
}

TEST_F(PublishingCycle, TheLimitCutsMessagesAndTheRestFollowsWithoutAnExpiry) {
    struct Row {
        unsigned int limit;
        std::vector<std::vector<int>> messages;
    };
    const Row rows[] = {
        {2, {{1, 2}, {3, 4}, {5}}},
        {0, {{1, 2, 3, 4, 5}}},
        {5, {{1, 2, 3, 4, 5}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit);
        KwCmnPointer<QxServerSubscription> s = cycling(row.limit);
        s->setLastSequenceNumber(6);
        KwCmnPointer<HandleItem> values = item(s.get(), 60);
        for (int v = 1; v <= 5; ++v) queue(values.get(), v);
        ASSERT_EQ(s->publishingTimerExpired(), QxServerSubscription::ReadyToPublish);
        for (size_t i = 0; i < row.messages.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(s->hasNotificationsToPublish());
            KwCmnPointer<ServerNotificationMessage> message;
            bool more = false;
            ASSERT_EQ(code(s->publish(message, more)), OpcUa_Good);
            EXPECT_EQ(Values(*message), row.messages[i]);
            EXPECT_EQ(message->getSequenceNumber(), 7u + i);
            EXPECT_EQ(more, i + 1 < row.messages.size());
            EXPECT_EQ(DataRecords(*message).front()->m_clientHandle, 60u);
            EXPECT_EQ(message->getMoreNotifications(), more);
        }
        EXPECT_FALSE(s->hasNotificationsToPublish());
        EXPECT_EQ(values->getQueuedCount(), 0u);
    }
}

TEST_F(PublishingCycle, SequenceNumbersSkipZeroAndKeepAlivesOnlyNameTheNext) {
    KwCmnPointer<QxServerSubscription> s = cycling();
    KwCmnPointer<HandleItem> values = item(s.get(), 1);
    struct Row {
        unsigned int last;
        bool data;
        unsigned int sequence, lastAfter;
    };
    const Row rows[] = {
        {7, false, 8, 7},            // a keep-alive after 7 carries 8
        {7, true, 8, 8},             // and the next data message is 8 as well
        {4294967295u, false, 1, 4294967295u},
        {4294967295u, true, 1, 1},   // after the largest number comes 1
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.last);
        s->setLastSequenceNumber(row.last);
        if (row.data) queue(values.get(), 5);
        s->setLifetimeCounter(0);
        // Enough empty periods for a keep-alive when no data waits.
        for (int i = 0; i < 3 && s->getState() != QxServerSubscription::ReadyToPublish; ++i) s->publishingTimerExpired();
        KwCmnPointer<ServerNotificationMessage> message;
        bool more = false;
        ASSERT_EQ(code(s->publish(message, more)), OpcUa_Good);
        EXPECT_EQ(message->getMessageType(),
                  row.data ? ServerNotificationMessage::DataAndEvents : ServerNotificationMessage::KeepAlive);
        EXPECT_EQ(message->getSequenceNumber(), row.sequence);
        EXPECT_EQ(s->getLastSequenceNumber(), row.lastAfter);
    }
}

TEST_F(PublishingCycle, OnlyReportingOrTriggeredItemsGiveTheirValuesWithTheTimestampsAskedFor) {
    KwCmnPointer<QxServerSubscription> s = cycling();
    KwCmnPointer<HandleItem> sampling = item(s.get(), 1, QxServerMonitoredItem::cModeSampling);
    KwCmnPointer<HandleItem> both = item(s.get(), 2, QxServerMonitoredItem::cModeReporting, 2);
    KwCmnPointer<HandleItem> neither = item(s.get(), 3, QxServerMonitoredItem::cModeReporting, 3);
    KwCmnPointer<HandleItem> source = item(s.get(), 4, QxServerMonitoredItem::cModeReporting, 0);
    queue(sampling.get(), 10);
    EXPECT_EQ(s->publishingTimerExpired(), QxServerSubscription::ReadyToPublish);  // the first keep-alive
    KwCmnPointer<ServerNotificationMessage> message;
    bool more = false;
    ASSERT_EQ(code(s->publish(message, more)), OpcUa_Good);
    EXPECT_EQ(message->getMessageType(), ServerNotificationMessage::KeepAlive);  // sampling alone gives nothing
    queue(both.get(), 20);
    queue(neither.get(), 30);
    queue(source.get(), 40);
    sampling->setTriggered(true);
    EXPECT_EQ(s->publishingTimerExpired(), QxServerSubscription::ReadyToPublish);
    ASSERT_EQ(code(s->publish(message, more)), OpcUa_Good);
    std::vector<int> got = Values(*message);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{10, 20, 30, 40}));
    for (const MonitoredItemNotification* n : DataRecords(*message)) {
        SCOPED_TRACE(n->m_clientHandle);
        const DataValueStruct& v = n->m_dataValue;
        const bool keepsSource = n->m_clientHandle == 2 || n->m_clientHandle == 4;
        const bool keepsServer = n->m_clientHandle == 2;
        EXPECT_EQ(!v.m_sourceTimestamp.isNull(), keepsSource);
        EXPECT_EQ(v.m_sourcePicoseconds, keepsSource ? 7 : 0);
        EXPECT_EQ(!v.m_serverTimestamp.isNull(), keepsServer);
        EXPECT_EQ(v.m_serverPicoseconds, keepsServer ? 7 : 0);
    }
    EXPECT_FALSE(sampling->isTriggered());  // a trigger serves one message
}

namespace {
// The subscription's item list from the front, its back links checked on the way.
std::vector<unsigned int> ListedHandles(const QxServerSubscription& s) {
    std::vector<unsigned int> handles;
    const QxServerMonitoredItem* previous = nullptr;
    for (const QxServerMonitoredItem* i = s.getFirstItem(); i != nullptr && handles.size() < 100;
         i = i->m_nextSubscriptionItem) {
        EXPECT_EQ(i->m_previousSubscriptionItem, previous) << i->getClientHandle();
        handles.push_back(i->getClientHandle());
        previous = i;
    }
    return handles;
}
}  // namespace

TEST_F(PublishingCycle, TheItemListHoldsTheTableItemsAttentionFirstAndNoOthers) {
    KwCmnPointer<QxServerSubscription> s = cycling();
    KwCmnPointer<HandleItem> a = item(s.get(), 1);
    KwCmnPointer<HandleItem> b = item(s.get(), 2);
    KwCmnPointer<HandleItem> c = item(s.get(), 3);
    KwCmnPointer<QxServerSubscription> other = created(31);
    KwCmnPointer<HandleItem> x = item(other.get(), 9);
    KwCmnPointer<HandleItem> y = item(other.get(), 10);
    EXPECT_EQ(ListedHandles(*s), (std::vector<unsigned int>{1, 2, 3}));

    queue(c.get(), 5);  // a value to send: to the front
    EXPECT_EQ(ListedHandles(*s), (std::vector<unsigned int>{3, 1, 2}));
    c->clearDataModificationQueue();
    c->updateAttentionState();  // nothing left: to the end
    EXPECT_EQ(ListedHandles(*s), (std::vector<unsigned int>{1, 2, 3}));

    // An item of another subscription, the head and the tail of its list included, is not taken in.
    queue(y.get(), 6);
    EXPECT_EQ(ListedHandles(*other), (std::vector<unsigned int>{10, 9}));
    s->onItemStateChanged(y.get());
    s->onItemStateChanged(x.get());
    EXPECT_EQ(ListedHandles(*s), (std::vector<unsigned int>{1, 2, 3}));
    EXPECT_EQ(ListedHandles(*other), (std::vector<unsigned int>{10, 9}));

    // A removed item leaves the list for good, whatever its state does afterwards.
    ASSERT_EQ(code(s->removeMonitoredItem(b->getMonitoredItemId())), OpcUa_Good);
    EXPECT_EQ(ListedHandles(*s), (std::vector<unsigned int>{1, 3}));
    s->onItemStateChanged(b.get());
    b->setTriggered(true);
    EXPECT_EQ(ListedHandles(*s), (std::vector<unsigned int>{1, 3}));
    EXPECT_EQ(b->m_nextSubscriptionItem, nullptr);
    EXPECT_EQ(b->m_previousSubscriptionItem, nullptr);
    // Closing empties the list.
    s->close(false);
    EXPECT_EQ(s->getFirstItem(), nullptr);
    EXPECT_EQ(a->m_nextSubscriptionItem, nullptr);
}

TEST_F(PublishingCycle, NothingLeftToTakeGivesAnUnexpectedKeepAlive) {
    KwCmnPointer<QxServerSubscription> s = cycling();
    s->setLastSequenceNumber(3);
    // The value that the period found is gone by the time the Publish comes.
    KwCmnPointer<HandleItem> values = item(s.get(), 9);
    queue(values.get(), 1);
    EXPECT_EQ(s->publishingTimerExpired(), QxServerSubscription::ReadyToPublish);
    values->clearDataModificationQueue();
    KwCmnPointer<ServerNotificationMessage> message;
    bool more = true;
    ASSERT_EQ(code(s->publish(message, more)), OpcUa_Good);
    EXPECT_EQ(message->getMessageType(), ServerNotificationMessage::KeepAlive);
    EXPECT_EQ(message->getSequenceNumber(), 4u);
    EXPECT_EQ(s->getLastSequenceNumber(), 3u);
    EXPECT_FALSE(more);
    EXPECT_EQ(CountRecords(m_log, "Created unexpected keepAlive message for subscription 30 with sequence # 4",
                           NaltoUtil::TraceLevel::Warning),
              1u);
}

TEST_F(PublishingCycle, AValueThatCannotBeTakenEndsTheCollectionOfItsItem) {
    KwCmnPointer<QxServerSubscription> s = cycling();
    KwCmnPointer<QxServerVariable> node(new QxServerVariable());
    node->m_nodeId.setNumeric_API(2, 700);
    node->setAccessLevel_API(0);  // nobody may read its value
    ASSERT_EQ(code(m_root->addNode(node.get())), OpcUa_Good);
    KwCmnPointer<HandleItem> denied(new HandleItem(s->getNextFreeMonitoredItemSubscriptionId(), 5,
                                                   QxServerMonitoredItem::cModeReporting, 3, 13));
    denied->setSubscription(s.get());
    ASSERT_EQ(code(denied->attachToNode(node.get())), OpcUa_Good);
    ASSERT_EQ(code(s->addMonitoredItem(denied.get())), OpcUa_Good);
    denied->checkUserPermission(nullptr);  // queues the refusal
    // A sample that the refused item keeps pending: it qualifies, yet nothing can be taken from it.
    DataValueStruct sample;
    sample.m_value.setInt32(1);
    denied->rememberSampledValue(sample, 0);
    ASSERT_NE(denied->getPendingSample(), nullptr);
    EXPECT_EQ(s->publishingTimerExpired(), QxServerSubscription::ReadyToPublish);
    KwCmnPointer<ServerNotificationMessage> message;
    bool more = true;
    ASSERT_EQ(code(s->publish(message, more)), OpcUa_Good);  // returns rather than looping
    EXPECT_EQ(message->getMessageType(), ServerNotificationMessage::DataAndEvents);
    ASSERT_EQ(DataRecords(*message).size(), 1u);
    EXPECT_NE(code(DataRecords(*message).front()->m_dataValue.m_statusCode), OpcUa_Good);
    EXPECT_FALSE(more);
    denied->disconnectFromNode();
    s->removeMonitoredItem(denied->getMonitoredItemId());
}

}  // namespace

namespace {

/* An item's queue overflow under the lifetime lock tells the diagnostics
 * without the session's lock: a Publish holding that lock and waiting for the
 * lifetime lock would otherwise wait for ever. */
TEST_F(PublishingCycle, AQueueOverflowUnderTheLifetimeLockNeedsNoSessionLock) {
    KwCmnPointer<QxServerSubscription> s = cycling();
    KwCmnPointer<HandleItem> values = item(s.get(), 70);
    Watchdog watchdog("overflow without the session lock", std::chrono::seconds(60));
    std::atomic<bool> holding{false};
    std::atomic<bool> done{false};
    std::thread publish([&] {
        NaltoUtil::SyncLock session(m_session->getSessionLock());
        holding = true;
        while (!done.load()) std::this_thread::yield();
    });
    while (!holding.load()) std::this_thread::yield();
    {
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        for (int v = 0; v < 12; ++v) {  // the queue holds 10
            DataValueStruct value;
            value.m_value.setInt32(v);
            DataValueReport* report = values->prepareReport(value);
            ASSERT_NE(report, nullptr);
            if (!values->enqueueDataModification(report))
                SynchedReusableItemServer<DataValueReport>::giveBack(s_DataValueReportServer, report);
        }
    }
    done = true;
    publish.join();
    EXPECT_EQ(values->getQueuedCount(), 10u);
}

}  // namespace

}  // namespace subscription_test
