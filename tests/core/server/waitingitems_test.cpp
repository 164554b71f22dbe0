/*
 * Exercises the two places where a monitored item can wait in the server's address space: a queue
 * per NodeId for items whose node does not exist, and a set of attached items still lacking a
 * first value. Inserting a node moves its queued items onto it and into that set, and a run over
 * the set then asks an application callback who provides each value and samples where the server
 * does. Removing the node sends its items back to the queue. The later tests drive the same path
 * on the worker thread and follow the monitoring demand reported through QxApplication. The
 * callbacks, the worker and the application instance are process-wide, so each test that sets one
 * also takes it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "address_space_fixture.h"
#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserversubscription.h"
#include "core/server/qxservervariable.h"
#include "core/types/servicestructs.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"

namespace waitingitems_test {

namespace {

// A data-change item on the Value whose attach can be made to fail and which counts its samples.
class Item : public QxServerDataChangeMonitoredItem {
public:
    // The monitored NodeId is set here because removeDanglingMonitoredItem looks only in the queue
    // of that NodeId. The queue an item is added to is chosen by the caller and may differ. Tests
    // that only queue and remove items leave the subscription null.
    explicit Item(const NodeIdStruct& nodeId, QxServerSubscription* subscription = nullptr)
        : QxServerDataChangeMonitoredItem(static_cast<tagEnumAttributeId>(13),
                                          static_cast<tagEnumMonitoringMode>(cModeReporting), 0, 0) {
        m_nodeIdToMonitor.set(nodeId);
        setSubscription(subscription);
    }
    // A refusal returns before the base class runs, so the item never gets a node and its test can
    // check that it stays in the queue.
    tagEnumStatusCode attachToNode(QxServerBaseNode* node) override {
        if (failAttach) return QxStatus(OpcUa_BadInternalError);
        return QxServerDataChangeMonitoredItem::attachToNode(node);
    }
    // Counts requests to sample, before the base class has done any work, so the count says
    // nothing about whether a value was obtained.
    void sampleInitialValue() override {
        ++samples;
        // Sampling runs with no lock held by the worker that asks.
        lockedWhileSampled = s_LifeTimeSemaphore->isOwnedByCurrentThread();
        QxServerDataChangeMonitoredItem::sampleInitialValue();
    }
    bool failAttach = false;
    int samples = 0;
    // Overwritten on each call, so it tells of the latest sampling only; Application::lockHeld, by
    // contrast, stays true once set.
    bool lockedWhileSampled = false;
};

// What the application answers when it is asked for the providers of a subscription's items.
struct Application {
    // One entry per call, with the subscription and its items in the order given. Failed calls are
    // recorded too. The pointers hold no reference, so they are only good for comparing once the
    // items may be gone.
    std::vector<std::pair<void*, std::vector<QxServerMonitoredItem*>>> asked;
    // Indexed by the position of the call in asked, so clearing asked starts this list again from
    // its first entry.
    std::vector<unsigned int> answers;  // status per call, Good when the list runs out
    // With 0 the server samples the item itself; with 1, as given to the underlying item, it does
    // not.
    unsigned int provider = 0;          // for every item
    QxServerMonitoredItem* underlying = nullptr;  // this item's value comes from the application
    bool lockHeld = false;
    // The thread of the latest call. A default-constructed id means that the callback never ran.
    std::thread::id thread;
};
// Points into the running fixture and owns nothing. The callback uses it without a null check, so
// it must be set for as long as the callback is registered.
Application* g_application = nullptr;

// Stands in for the application's callback. It records the call first and answers second, so a
// call that is told to fail still shows up in asked.
unsigned int ProvideInitialValues(void* subscription, unsigned int count, QxServerMonitoredItem** items,
                                  tagEnumInitialValueProvider* providers) {
    Application& app = *g_application;
    app.asked.emplace_back(subscription, std::vector<QxServerMonitoredItem*>(items, items + count));
    app.lockHeld = app.lockHeld || s_LifeTimeSemaphore->isOwnedByCurrentThread();
    app.thread = std::this_thread::get_id();
    // The entry just added is this call's own: on the first call asked has size 1 and the index is
    // 0, which picks answers[0].
    const size_t call = app.asked.size() - 1;
    const unsigned int status = call < app.answers.size() ? app.answers[call] : 0u;
    // A failure leaves the providers array unwritten, so the caller has nothing to go by except
    // the status.
    if (status != 0) return status;
    for (unsigned int i = 0; i < count; ++i)
        providers[i] = static_cast<tagEnumInitialValueProvider>(items[i] == app.underlying ? 1u : app.provider);
    return 0;
}

// Adds to the address space fixture two subscriptions, so that tests can see items grouped by
// subscription, and an application whose answers each test sets through m_application.
class WaitingItems : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        // A failed ASSERT here leaves SetUp early and the test body is skipped, but TearDown still
        // runs; it copes with subscriptions that were never created.
        for (unsigned int number : {24u, 6u}) {
            KwCmnPointer<QxServerBaseNode> type(new QxServerBaseNode(QxNodeClass::DataType));
            type->m_nodeId.setNumeric_API(0, number);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
        }
        m_subscriptionA = new QxServerSubscription();
        m_subscriptionB = new QxServerSubscription();
        // The pointer is set before the callback is registered, so the callback cannot find it
        // null.
        g_application = &m_application;
        s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues = &ProvideInitialValues;
    }
    // Undoes SetUp in reverse for the callback: it is unregistered before g_application is
    // cleared. The subscriptions are released last, so they are still alive while the base class
    // takes the address space down.
    void TearDown() override {
        s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues = nullptr;
        g_application = nullptr;
        AddressSpaceTest::TearDown();
        m_subscriptionA = m_subscriptionB = nullptr;
    }
    // A Variable in namespace 2 holding an Int32, not yet inserted.
    static KwCmnPointer<QxServerVariable> variable(unsigned int number, int value) {
        KwCmnPointer<QxServerVariable> v(new QxServerVariable());
        v->m_nodeId.setNumeric_API(2, number);
        DataValueStruct data;
        data.m_value.setInt32(value);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(code(v->setDataValue_API(&data)), OpcUa_Good);
        return v;
    }
    // Gives the queue's content, in order, as plain pointers that can be compared with a list. The
    // references taken by the query end on return, so the pointers stay valid only while the queue
    // or the test holds the items. A NodeId without a queue gives Good and an empty list.
    std::vector<QxServerMonitoredItem*> waiting(unsigned int number) {
        std::vector<KwCmnPointer<QxServerMonitoredItem>> items;
        EXPECT_EQ(code(m_root->getDanglingMonitoredItems(Id(2, number), items)), OpcUa_Good);
        std::vector<QxServerMonitoredItem*> raw;
        for (const auto& item : items) raw.push_back(item.get());
        return raw;
    }
    static int valueOf(const Item& item) { return item.getLatestValue().m_value.getInt32(); }

    Application m_application;
    KwCmnPointer<QxServerSubscription> m_subscriptionA, m_subscriptionB;
};

// Walks one queue through accepted and refused calls, then checks who owns the items that wait in
// it.
TEST_F(WaitingItems, QueuesPerNodeIdKeepOrderAndRefuseDoubles) {
    KwCmnPointer<Item> first(new Item(Id(2, 1)));
    KwCmnPointer<Item> second(new Item(Id(2, 1)));
    KwCmnPointer<Item> third(new Item(Id(2, 1)));
    KwCmnPointer<Item> never(new Item(Id(2, 1)));
    struct Step {
        const char* what;
        unsigned int status;
    };
    // The calls run while this table is being built. Elements of a braced list are evaluated from
    // first to last, so the order of the rows is the order of the calls and each row depends on
    // those above it.
    const Step steps[] = {
        {"first", code(m_root->addDanglingMonitoredItem(Id(2, 1), first.get()))},
        {"second", code(m_root->addDanglingMonitoredItem(Id(2, 1), second.get()))},
        {"first again", code(m_root->addDanglingMonitoredItem(Id(2, 1), first.get()))},
        {"first for another NodeId", code(m_root->addDanglingMonitoredItem(Id(2, 2), first.get()))},
        {"third", code(m_root->addDanglingMonitoredItem(Id(2, 1), third.get()))},
        {"null", code(m_root->addDanglingMonitoredItem(Id(2, 1), KwCmnPointer<QxServerMonitoredItem>()))},
        {"remove never added", code(m_root->removeDanglingMonitoredItem(never.get()))},
        {"remove second", code(m_root->removeDanglingMonitoredItem(second.get()))},
        {"remove second again", code(m_root->removeDanglingMonitoredItem(second.get()))},
    };
    // One status per row of steps. Adding the same item again gives a different error depending on
    // the queue: BadEntryExists for the one it waits in, BadInvalidState for another, since an
    // item waits in one queue at a time.
    const unsigned int expected[] = {OpcUa_Good,          OpcUa_Good,         OpcUa_BadEntryExists,
                                     OpcUa_BadInvalidState, OpcUa_Good,       OpcUa_BadInvalidArgument,
                                     OpcUa_BadNoMatch,    OpcUa_Good,         OpcUa_BadNoMatch};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
        EXPECT_EQ(steps[i].status, expected[i]) << steps[i].what;
    EXPECT_EQ(waiting(1), (std::vector<QxServerMonitoredItem*>{first.get(), third.get()}));
    // The refused add for this NodeId must not leave an empty queue behind.
    EXPECT_FALSE(m_root->hasDanglingMonitoredItems(Id(2, 2)));
    EXPECT_TRUE(waiting(2).empty());

    // The queue holds the item while it waits: one released elsewhere stays valid there until taken out.
    QxServerMonitoredItem* raw = first.get();
    // One reference is the test's own, the other is the queue's.
    EXPECT_EQ(first->getRefCount(), 2);
    first = nullptr;
    EXPECT_EQ(waiting(1), (std::vector<QxServerMonitoredItem*>{raw, third.get()}));
    m_root->forgetDanglingMonitoredItem(raw);  // the last reference goes with it
    EXPECT_EQ(waiting(1), (std::vector<QxServerMonitoredItem*>{third.get()}));
    EXPECT_EQ(code(m_root->removeDanglingMonitoredItem(third.get())), OpcUa_Good);
    EXPECT_EQ(third->getRefCount(), 1);
    EXPECT_FALSE(m_root->hasDanglingMonitoredItems(Id(2, 1)));
}

// Items leave their queue wherever they stand in it, by either way out, and the rest keep their order.
TEST_F(WaitingItems, RemovalInAnyOrderLeavesExactlyTheOthers) {
    // Every index with i % 3 == 2 goes to the second queue: 2, 5, up to 197, which makes 66 items
    // there and 134 in the first.
    constexpr size_t kItems = 200;
    std::vector<size_t> reverse(kItems), shuffled(kItems), middleOut;
    for (size_t i = 0; i < kItems; ++i) reverse[i] = kItems - 1 - i;
    for (size_t i = 0; i < kItems; ++i) shuffled[i] = i;
    // The fixed seed makes the engine produce the same numbers on each run, so a failing order can
    // be repeated with the same standard library.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(82));
    // Takes one index above and one below the middle in turn: 100, 99, 101, 98, and finally 199
    // and 0. Each index comes up exactly once, which the removal loop relies on.
    for (size_t i = 0; i < kItems / 2; ++i) {
        middleOut.push_back(kItems / 2 + i);
        middleOut.push_back(kItems / 2 - 1 - i);
    }
    // Holds references to the three vectors, which therefore have to outlive this table.
    const struct {
        const char* order;
        const std::vector<size_t>& removals;
    } cases[] = {{"reverse", reverse}, {"random", shuffled}, {"middle outwards", middleOut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        // Two queues: NodeId 10 (the items' own) and NodeId 11, where every third item waits instead.
        std::vector<KwCmnPointer<Item>> items;
        std::vector<QxServerMonitoredItem*> left10, left11;
        for (size_t i = 0; i < kItems; ++i) {
            items.emplace_back(new Item(Id(2, 10)));
            const unsigned int queue = i % 3 == 2 ? 11u : 10u;
            ASSERT_EQ(code(m_root->addDanglingMonitoredItem(Id(2, queue), items.back().get())), OpcUa_Good);
            (queue == 10 ? left10 : left11).push_back(items.back().get());
        }
        for (size_t step = 0; step < c.removals.size(); ++step) {
            QxServerMonitoredItem* item = items[c.removals[step]].get();
            // Must apply the same rule as the filling loop above: index 5 gives 5 % 3 == 2 and so
            // belongs to left11.
            std::vector<QxServerMonitoredItem*>& left = c.removals[step] % 3 == 2 ? left11 : left10;
            if (&left == &left11) {
                // Not in the queue of the NodeId it monitors: only forgetting takes it out.
                EXPECT_EQ(code(m_root->removeDanglingMonitoredItem(item)), OpcUa_BadNoMatch);
                m_root->forgetDanglingMonitoredItem(item);
            } else if (step % 2 == 0) {
                // Even steps leave by the call that reports a status, odd steps by the one that
                // returns nothing, so both ways are mixed within one queue.
                EXPECT_EQ(code(m_root->removeDanglingMonitoredItem(item)), OpcUa_Good);
            } else {
                m_root->forgetDanglingMonitoredItem(item);
            }
            // The expected list is shortened in the same way and keeps its order. The search
            // always finds the item because no index is removed twice.
            left.erase(std::find(left.begin(), left.end(), item));
            EXPECT_FALSE(item->m_waiting);
            EXPECT_EQ(item->getRefCount(), 1);  // the queue's reference went with it
            // Taken out twice: nothing left to take, and the others stay.
            EXPECT_EQ(code(m_root->removeDanglingMonitoredItem(item)), OpcUa_BadNoMatch);
            // Forgetting an item that no longer waits must change nothing, neither the queues nor
            // the reference count.
            m_root->forgetDanglingMonitoredItem(item);
            // Fatal, so the trace stops at the first removal that disturbed a queue. Both queues
            // are compared each time, because a removal from one must not touch the other.
            ASSERT_EQ(waiting(10), left10) << "after removal " << step;
            ASSERT_EQ(waiting(11), left11) << "after removal " << step;
            EXPECT_EQ(m_root->hasDanglingMonitoredItems(Id(2, 10)), !left10.empty());
            EXPECT_EQ(m_root->hasDanglingMonitoredItems(Id(2, 11)), !left11.empty());
        }
        // An emptied queue is gone and a new one starts afresh under the same NodeId.
        ASSERT_EQ(code(m_root->addDanglingMonitoredItem(Id(2, 10), items.front().get())), OpcUa_Good);
        EXPECT_EQ(waiting(10), (std::vector<QxServerMonitoredItem*>{items.front().get()}));
        // Leaves the queue empty again for the next removal order, which starts from the same
        // NodeIds.
        m_root->forgetDanglingMonitoredItem(items.front().get());
        EXPECT_FALSE(m_root->hasDanglingMonitoredItems(Id(2, 10)));
    }
}

// Follows the claim that a work item holds on the pending set. Creating one makes
// hasPendingItemsToAskForInitialValues answer false even though the set is not empty; starting it,
// or deleting it unrun, gives the claim back.
TEST_F(WaitingItems, OneWorkItemAtATimeAndTheSetRefusesDoubles) {
    KwCmnPointer<Item> item(new Item(Id(2, 1), m_subscriptionA.get()));
    EXPECT_FALSE(m_root->hasPendingItemsToAskForInitialValues());
    EXPECT_EQ(code(m_root->addItemToAskForInitialValue(KwCmnPointer<QxServerDataChangeMonitoredItem>())),
              OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(m_root->addItemToAskForInitialValue(item.get())), OpcUa_Good);
    EXPECT_EQ(code(m_root->addItemToAskForInitialValue(item.get())), OpcUa_BadEntryExists);
    EXPECT_TRUE(m_root->hasPendingItemsToAskForInitialValues());

    // The item is still in the set here. The answer turns false because a work item already exists
    // to deal with it, so a caller would not schedule a second one.
    ProvideInitialValuesForPendingItemsWorkItem* unrun = new ProvideInitialValuesForPendingItemsWorkItem();
    EXPECT_FALSE(m_root->hasPendingItemsToAskForInitialValues());
    delete unrun;  // refused by its processor, say
    EXPECT_TRUE(m_root->hasPendingItemsToAskForInitialValues());

    // The item is not complete yet: the run leaves it pending, and once started the next work item may come.
    item->setFullyConstructed(false);
    ProvideInitialValuesForPendingItemsWorkItem* run = new ProvideInitialValuesForPendingItemsWorkItem();
    EXPECT_FALSE(m_root->hasPendingItemsToAskForInitialValues());
    run->execute();
    EXPECT_TRUE(m_root->hasPendingItemsToAskForInitialValues());
    // This one gave up its claim when it started, so deleting it must leave the answer as it is.
    delete run;
    EXPECT_TRUE(m_root->hasPendingItemsToAskForInitialValues());
    // An incomplete item is passed over before the callback is reached; the application hears
    // nothing of it.
    EXPECT_TRUE(m_application.asked.empty());

    // Unlike the queues per NodeId, which answer BadNoMatch, this set reports an item it does not
    // hold with BadNoEntryExists.
    EXPECT_EQ(code(m_root->removeItemToAskForInitialValues(item.get())), OpcUa_Good);
    EXPECT_EQ(code(m_root->removeItemToAskForInitialValues(item.get())), OpcUa_BadNoEntryExists);
    EXPECT_FALSE(m_root->hasPendingItemsToAskForInitialValues());
}

// Puts four items through one run, each with a different fate: sampled by the server, left to the
// application, not complete yet, and already holding a value.
TEST_F(WaitingItems, TheApplicationChoosesWhoProvidesEachFirstValue) {
    KwCmnPointer<QxServerVariable> node = variable(1, 42);
    ASSERT_EQ(code(m_root->addNode(node.get())), OpcUa_Good);
    KwCmnPointer<Item> sampled(new Item(Id(2, 1), m_subscriptionA.get()));
    KwCmnPointer<Item> underlying(new Item(Id(2, 1), m_subscriptionA.get()));
    KwCmnPointer<Item> unfinished(new Item(Id(2, 1), m_subscriptionB.get()));
    /* On a node of its own: an item that has sampled makes the other items of
     * its node on the same attribute sample rather than ask. */
    KwCmnPointer<QxServerVariable> other = variable(2, 43);
    ASSERT_EQ(code(m_root->addNode(other.get())), OpcUa_Good);
    KwCmnPointer<Item> known(new Item(Id(2, 2), m_subscriptionB.get()));
    for (Item* item : {sampled.get(), underlying.get(), unfinished.get()})
        ASSERT_EQ(code(item->attachToNode(node.get())), OpcUa_Good);
    ASSERT_EQ(code(known->attachToNode(other.get())), OpcUa_Good);
    unfinished->setFullyConstructed(false);
    known->sampleInitialValue();  // has its value: the application is not asked about it
    // Set back to zero so that the count of 1 checked later comes from the run alone.
    known->samples = 0;
    m_application.underlying = underlying.get();

    EXPECT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    // Only the first subscription leads to a call. Of the second one's two items, known is sampled
    // without asking and unfinished is skipped, which leaves nothing to ask about.
    ASSERT_EQ(m_application.asked.size(), 1u);
    EXPECT_EQ(m_application.asked[0].first, static_cast<void*>(m_subscriptionA.get()));
    // In the order the items came.
    EXPECT_EQ(m_application.asked[0].second, (std::vector<QxServerMonitoredItem*>{sampled.get(), underlying.get()}));
    EXPECT_FALSE(m_application.lockHeld);
    EXPECT_EQ(sampled->samples, 1);
    EXPECT_FALSE(sampled->lockedWhileSampled);
    EXPECT_EQ(valueOf(*sampled), 42);
    // Left unsampled because the application answered 1 for it, yet it counts as dealt with and
    // leaves the set.
    EXPECT_EQ(underlying->samples, 0);
    EXPECT_EQ(known->samples, 1);
    EXPECT_EQ(unfinished->samples, 0);
    // Attaching put four items into the set and the run took out three; unfinished is the one that
    // remains.
    EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 1u);

    unfinished->setFullyConstructed(true);
    EXPECT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    // One sampling is expected whether or not the application is asked, since its default answer
    // of 0 also makes the server sample.
    EXPECT_EQ(unfinished->samples, 1);
    EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 0u);
}

// Checks that the pending set works by arrival: items taken out of its front, middle and end are
// neither asked about nor sampled, and the rest are offered in the order they were attached.
TEST_F(WaitingItems, FirstValuesGoInTheOrderTheItemsCameAndAnItemTakenOutGetsNone) {
    KwCmnPointer<QxServerVariable> node = variable(1, 5);
    ASSERT_EQ(code(m_root->addNode(node.get())), OpcUa_Good);
    std::vector<KwCmnPointer<Item>> items;
    for (int i = 0; i < 6; ++i) items.push_back(new Item(Id(2, 1), m_subscriptionA.get()));
    // Queued from the highest address down: the order of arrival is not that of the addresses.
    std::vector<Item*> arrival;
    for (const KwCmnPointer<Item>& item : items) arrival.push_back(item.get());
    std::sort(arrival.begin(), arrival.end(), [](Item* a, Item* b) { return a > b; });
    for (Item* item : arrival) ASSERT_EQ(code(item->attachToNode(node.get())), OpcUa_Good);
    ASSERT_EQ(m_root->getItemsToAskForInitialValueCount(), 6u);
    // The first, a middle and the last one leave the queue before the run; an unfinished one stays.
    Item* gone[] = {arrival[0], arrival[3], arrival[5]};
    for (Item* item : gone) ASSERT_EQ(code(m_root->removeItemToAskForInitialValues(item)), OpcUa_Good);
    arrival[2]->setFullyConstructed(false);
    // Six less the three removed leaves positions 1, 2 and 4. Position 2 is unfinished, so the run
    // below asks about 1 and 4 only.
    EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 3u);

    EXPECT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    ASSERT_EQ(m_application.asked.size(), 1u);
    EXPECT_EQ(m_application.asked[0].second, (std::vector<QxServerMonitoredItem*>{arrival[1], arrival[4]}));
    for (Item* item : gone) EXPECT_EQ(item->samples, 0);
    EXPECT_EQ(arrival[2]->samples, 0);
    EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 1u);

    /* The unfinished item waited on; with one taken out earlier and queued
     * again, both sample now without asking: their node's items have values. */
    ASSERT_EQ(code(m_root->addItemToAskForInitialValue(arrival[0])), OpcUa_Good);
    arrival[2]->setFullyConstructed(true);
    // Cleared so that an empty list after the run shows that the application was not asked again.
    m_application.asked.clear();
    EXPECT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    EXPECT_TRUE(m_application.asked.empty());
    EXPECT_EQ(arrival[0]->samples, 1);
    EXPECT_EQ(arrival[2]->samples, 1);
    EXPECT_EQ(valueOf(*arrival[2]), 5);
    EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 0u);
    // Off the node, every item is held by this test alone: the queue let go of each reference it took.
    for (const KwCmnPointer<Item>& item : items) {
        item->disconnectFromNode();
        EXPECT_EQ(item->getRefCount(), 1) << item.get();
    }
}

// A run that fails must lose nothing: no item is sampled, none leaves the set, and a later run can
// still serve them all. This holds for an error from the application as well as for a missing
// callback.
TEST_F(WaitingItems, AFailedAnswerLeavesEveryItemPendingForTheNextRun) {
    KwCmnPointer<QxServerVariable> node = variable(1, 7);
    ASSERT_EQ(code(m_root->addNode(node.get())), OpcUa_Good);
    KwCmnPointer<Item> a(new Item(Id(2, 1), m_subscriptionA.get()));
    KwCmnPointer<Item> b(new Item(Id(2, 1), m_subscriptionB.get()));
    ASSERT_EQ(code(a->attachToNode(node.get())), OpcUa_Good);
    ASSERT_EQ(code(b->attachToNode(node.get())), OpcUa_Good);

    // Just one failing status, so the first call fails and any later call succeeds.
    m_application.answers = {0x80000000u};
    LogCapture log;
    EXPECT_EQ(code(m_root->provideInitialValuesForPendingItems()), 0x80000000u);
    // Two subscriptions would take two calls; the first failure ends the run before the second is
    // asked about.
    EXPECT_EQ(m_application.asked.size(), 1u);
    bool logged = false;
    for (const CapturedRecord& r : log.records())
        logged = logged || r.message == "MonitoredItems are not provided with initial values";
    EXPECT_TRUE(logged);
    EXPECT_EQ(a->samples + b->samples, 0);
    EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 2u);

    // The work item logs the failure of a run; without a callback the run fails as well.
    s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues = nullptr;
    // Drops the records of the first failure, because the comparison below expects the exact list
    // of messages.
    log.clear();
    ProvideInitialValuesForPendingItemsWorkItem* work = new ProvideInitialValuesForPendingItemsWorkItem();
    work->execute();
    delete work;
    std::vector<std::string> texts;
    for (const CapturedRecord& r : log.records()) texts.push_back(r.message);
    // The order shows the layers: the first two messages come from the run itself, the last from
    // the work item that started it.
    EXPECT_EQ(texts, (std::vector<std::string>{"Invalid callback handle for m_QxSSubscriptionOnProvideInitialValues!",
                                               "MonitoredItems are not provided with initial values",
                                               "Failed to provide initial values for MonitoredItems"}));

    s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues = &ProvideInitialValues;
    // The answers list still contains the failure, but asked already has one entry, so the next
    // call has index 1, past the end of answers, and gets 0.
    EXPECT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    EXPECT_EQ(a->samples, 1);
    EXPECT_EQ(b->samples, 1);
    EXPECT_EQ(valueOf(*a), 7);
    EXPECT_EQ(valueOf(*b), 7);
}

// Covers both ways of inserting, a single node and a tree, and the items that must stay in their
// queue: one whose attach fails and one that the new node does not suit.
TEST_F(WaitingItems, InsertedNodesTakeTheirWaitingItems) {
    KwCmnPointer<Item> viaAddNode(new Item(Id(2, 1), m_subscriptionA.get()));
    ASSERT_EQ(code(m_root->addDanglingMonitoredItem(Id(2, 1), viaAddNode.get())), OpcUa_Good);
    KwCmnPointer<Item> refused(new Item(Id(2, 3), m_subscriptionA.get()));
    refused->failAttach = true;
    KwCmnPointer<Item> taken(new Item(Id(2, 3), m_subscriptionA.get()));
    // Monitors events on the object inserted below, which does not offer them, so it has to keep
    // waiting even though its node arrives.
    KwCmnPointer<QxServerEventMonitoredItem> events(new QxServerEventMonitoredItem());
    events->m_nodeIdToMonitor.set(Id(2, 2));
    // Both items are wrapped as pointers to the base class so that one list can hold them. The
    // refused one is queued first, which shows that a failed attach does not keep the next item
    // from its node.
    for (const KwCmnPointer<QxServerMonitoredItem>& item :
         {KwCmnPointer<QxServerMonitoredItem>(refused.get()), KwCmnPointer<QxServerMonitoredItem>(taken.get())})
        ASSERT_EQ(code(m_root->addDanglingMonitoredItem(Id(2, 3), item.get())), OpcUa_Good);
    ASSERT_EQ(code(m_root->addDanglingMonitoredItem(Id(2, 2), events.get())), OpcUa_Good);

    KwCmnPointer<QxServerVariable> single = variable(1, 1);
    LogCapture log;  // no worker runs here: the work item is refused and logged
    ASSERT_EQ(code(single->insert_API()), OpcUa_Good);
    EXPECT_EQ(viaAddNode->getNode(), single.get());
    EXPECT_FALSE(m_root->hasDanglingMonitoredItems(Id(2, 1)));
    // The item is attached and stays pending although its work item was refused, so a later run
    // can still give it a value.
    EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 1u);
    bool logged = false;
    for (const CapturedRecord& r : log.records())
        logged = logged || r.message == "Failed to add WorkItem to ServerWorkItemProcessor";
    EXPECT_TRUE(logged);

    // A tree: an object without SubscribeToEvents and a variable below it.
    KwCmnPointer<QxServerObject> object(new QxServerObject());
    object->m_nodeId.setNumeric_API(2, 2);
    KwCmnPointer<QxServerVariable> below = variable(3, 3);
    // The reference puts the variable below the object, which is how insertTree_API reaches it;
    // the variable is never inserted on its own.
    ASSERT_EQ(link(object.get(), 47, below.get()), OpcUa_Good);
    ASSERT_EQ(code(object->insertTree_API()), OpcUa_Good);
    EXPECT_EQ(taken->getNode(), below.get());
    EXPECT_EQ(refused->getNode(), nullptr);
    EXPECT_EQ(waiting(3), std::vector<QxServerMonitoredItem*>{refused.get()});
    EXPECT_EQ(waiting(2), std::vector<QxServerMonitoredItem*>{events.get()});
    // The item of the single variable and the one taken by the tree. Neither of the items still in
    // a queue is counted.
    EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 2u);
}

// Takes two items through a full round: attached and sampled, back to the queue when the node is
// removed, then onto a new node with the same NodeId.
TEST_F(WaitingItems, ItemsOutliveTheirNodeAndGetFirstValuesWhenItReturns) {
    KwCmnPointer<QxServerVariable> node = variable(1, 5);
    ASSERT_EQ(code(m_root->addNode(node.get())), OpcUa_Good);
    KwCmnPointer<Item> a(new Item(Id(2, 1), m_subscriptionA.get()));
    KwCmnPointer<Item> b(new Item(Id(2, 1), m_subscriptionB.get()));
    for (Item* item : {a.get(), b.get()}) ASSERT_EQ(code(item->attachToNode(node.get())), OpcUa_Good);
    ASSERT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    ASSERT_EQ(valueOf(*a), 5);

    ASSERT_EQ(code(node->remove_API(false)), OpcUa_Good);
    // Gives up the test's own reference too, so the checks that follow do not lean on a node kept
    // alive here.
    node = nullptr;
    for (Item* item : {a.get(), b.get()}) {
        EXPECT_EQ(item->getNode(), nullptr);
        // Removal replaces the value of 5 with an error status and a server time, and marks the
        // item as needing a first value again.
        EXPECT_EQ(code(item->getLatestValue().m_statusCode), OpcUa_BadNodeIdUnknown);
        EXPECT_NE(item->getLatestValue().m_serverTimestamp.getValue(), 0u);
        EXPECT_TRUE(item->requiresToAskForInitialValue());
    }
    EXPECT_EQ(waiting(1).size(), 2u);
    // An item without a node waits in the queue only; it enters the pending set when it is
    // attached again.
    EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 0u);

    // It comes back as a new node; the application fails once, then answers.
    KwCmnPointer<QxServerVariable> back = variable(1, 6);
    ASSERT_EQ(code(back->insert_API()), OpcUa_Good);
    EXPECT_EQ(a->getNode(), back.get());
    EXPECT_EQ(b->getNode(), back.get());
    // Starts the indexing of answers from 0 again. Without this the entries from the first run
    // would push the next call past the single failing answer.
    m_application.asked.clear();
    m_application.answers = {0x80000000u};
    EXPECT_EQ(code(m_root->provideInitialValuesForPendingItems()), 0x80000000u);
    EXPECT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    // The new node holds 6 where the old one held 5, so this value can only come from the new
    // node.
    EXPECT_EQ(valueOf(*a), 6);
    EXPECT_EQ(valueOf(*b), 6);
    EXPECT_EQ(code(a->getLatestValue().m_statusCode), OpcUa_Good);
    // One call that failed at once, then one for each of the two subscriptions in the run that
    // succeeded.
    EXPECT_EQ(m_application.asked.size(), 3u);
}

// The same path with nobody calling the run directly: insert_API schedules the work item and the
// started worker executes it.
TEST_F(WaitingItems, TheWorkerThreadDeliversTheFirstValues) {
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    ASSERT_NE(worker, nullptr);
    worker->setThreadName("Qx:Global Worker Thread");
    // Has to come before the insertion, since the work item is refused while no worker runs.
    ASSERT_EQ(code(worker->start()), OpcUa_Good);
    KwCmnPointer<Item> item(new Item(Id(2, 1), m_subscriptionA.get()));
    ASSERT_EQ(code(m_root->addDanglingMonitoredItem(Id(2, 1), item.get())), OpcUa_Good);
    KwCmnPointer<QxServerVariable> node = variable(1, 9);
    ASSERT_EQ(code(node->insert_API()), OpcUa_Good);
    // Generous: the machine may be busy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for the set to empty, and gives up at the deadline so that a fault shows as a failed
    // check below and not as a hang.
    while (m_root->getItemsToAskForInitialValueCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The worker is stopped and waited for before the item and m_application are read. Neither is
    // guarded by a lock in this test, so an empty set alone would not be enough.
    worker->stop();
    EXPECT_EQ(code(worker->wait(30000)), OpcUa_Good);
    ServerWorkItemProcessor::destroy();
    EXPECT_EQ(valueOf(*item), 9);
    // Asked on the worker, not on the inserting thread.
    EXPECT_NE(m_application.thread, std::thread::id());
    EXPECT_NE(m_application.thread, std::this_thread::get_id());
    EXPECT_FALSE(m_application.lockHeld);
    EXPECT_FALSE(ProvideInitialValuesForPendingItemsWorkItem::isScheduled());
}

// What the application is told of monitoring demand: (node, previous state, current state) per change.
struct DemandChange {
    // Only an address to compare with. The node may be destroyed by the time the test looks at it.
    void* node;
    // The tests see 2 while a reporting item is attached and 0 once the node is gone.
    int previous, current;
    bool lockHeld;
};
// Guards g_demand, which the worker fills while the test thread polls it.
std::mutex g_demandMutex;
std::vector<DemandChange> g_demand;

// Reads nodes and changes as parallel arrays and stops at the shorter count, so neither is read
// past its end. The lock state is taken once and stored with each change of the call.
void OnMonitoringChange(void*, unsigned int nodeCount, void** nodes, unsigned int changeCount,
                        MonitoringChangeStruct* changes) {
    const bool locked = s_LifeTimeSemaphore->isOwnedByCurrentThread();
    std::lock_guard<std::mutex> guard(g_demandMutex);
    for (unsigned int i = 0; i < changeCount && i < nodeCount; ++i)
        g_demand.push_back({nodes[i], changes[i].m_previousState, changes[i].m_currentState, locked});
}

// Waits until enough changes have arrived and hands over everything collected so far. That can be
// more than asked for, or fewer after the deadline, so the caller must check the size before using
// an entry.
std::vector<DemandChange> TakeDemand(size_t atLeast) {
    // Generous: the machine may be busy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(g_demandMutex);
            if (g_demand.size() >= atLeast || std::chrono::steady_clock::now() > deadline) {
                std::vector<DemandChange> taken;
                // The swap also empties the shared list, so the next call returns only changes
                // reported after this one.
                taken.swap(g_demand);
                return taken;
            }
        }
        // Sleeps after the guard's scope has ended; holding the mutex here would block the
        // callback being waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/* A node that leaves takes its demand with it, and waiting items that take a
 * re-created node bring it back: the application is told both times, from
 * the worker with no lock held, and no entry of the gone node stays behind
 * for a later node at its address. */
TEST_F(WaitingItems, TheApplicationHearsOfDemandWhenItsNodeGoesAndComesBack) {
    KwCmnPointer<QxApplication> application(new QxApplication());
    QxApplication::m_instance = application;
    // All other entries are null, so the monitoring change is the only callback this table offers.
    QxCommonCallbackFunctions table = {};
    table.m_QxBApplicationHandleMonitoringChange = &OnMonitoringChange;
    QxCommonAdvise(&table);
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(code(worker->start()), OpcUa_Good);

    KwCmnPointer<QxServerVariable> node = variable(1, 5);
    ASSERT_EQ(code(m_root->addNode(node.get())), OpcUa_Good);
    KwCmnPointer<Item> item(new Item(Id(2, 1), m_subscriptionA.get()));
    ASSERT_EQ(code(item->attachToNode(node.get())), OpcUa_Good);
    QxServerNodeSet created;
    created.insert(KwCmnPointer<QxServerBaseNode>(node.get()));
    application->reportSubscriptionChanges(created);  // as the create service does
    std::vector<DemandChange> told = TakeDemand(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].current, 2);

    // Remembers the address for the comparison below; it is not dereferenced once the node has
    // been removed.
    QxServerBaseNode* gone = node.get();
    ASSERT_EQ(code(node->remove_API(false)), OpcUa_Good);
    node = nullptr;
    told = TakeDemand(1);
    // Exactly one, since the earlier TakeDemand emptied the list and a removal has to be told
    // once.
    ASSERT_EQ(told.size(), 1u) << "the node's removal is reported";
    EXPECT_EQ(told[0].node, static_cast<void*>(gone));
    EXPECT_EQ(told[0].previous, 2);
    EXPECT_EQ(told[0].current, 0);
    EXPECT_FALSE(told[0].lockHeld);
    {
        // The states are shared with the running worker, so they are read under their own lock.
        // The scope ends before the next insertion needs them.
        NaltoUtil::SyncLock guard(application->getMonitoringLock());
        EXPECT_TRUE(application->getMonitoringStates().empty()) << "no entry keyed by the gone node";
    }

    KwCmnPointer<QxServerVariable> back = variable(1, 6);
    ASSERT_EQ(code(back->insert_API()), OpcUa_Good);
    ASSERT_EQ(item->getNode(), back.get());
    told = TakeDemand(1);
    ASSERT_EQ(told.size(), 1u) << "the re-created node is reported";
    EXPECT_EQ(told[0].node, static_cast<void*>(back.get()));
    // Starts from 0 as a node never seen before; nothing of the old node's 2 is carried over.
    EXPECT_EQ(told[0].previous, 0);
    EXPECT_EQ(told[0].current, 2);
    EXPECT_FALSE(told[0].lockHeld);

    // The worker is stopped first, so it cannot be reporting while the callback table and the
    // application instance are taken away.
    worker->stop();
    EXPECT_EQ(code(worker->wait(30000)), OpcUa_Good);
    ServerWorkItemProcessor::destroy();
    // An empty table replaces the test's own, so later tests do not reach OnMonitoringChange.
    QxCommonCallbackFunctions empty = {};
    QxCommonAdvise(&empty);
    QxApplication::m_instance = nullptr;
}

// Without a worker to report from, a gone node's entries are still dropped.
TEST_F(WaitingItems, WithoutAWorkerAGoneNodesDemandIsDroppedUnreported) {
    KwCmnPointer<QxApplication> application(new QxApplication());
    QxApplication::m_instance = application;
    KwCmnPointer<QxServerVariable> node = variable(1, 5);
    ASSERT_EQ(code(m_root->addNode(node.get())), OpcUa_Good);
    KwCmnPointer<Item> item(new Item(Id(2, 1), m_subscriptionA.get()));
    ASSERT_EQ(code(item->attachToNode(node.get())), OpcUa_Good);
    QxServerNodeSet created;
    created.insert(KwCmnPointer<QxServerBaseNode>(node.get()));
    application->reportSubscriptionChanges(created);
    {
        NaltoUtil::SyncLock guard(application->getMonitoringLock());
        // One monitored node makes one entry. This check gives the later one its meaning, since
        // the list has to be filled before it can be emptied.
        EXPECT_EQ(application->getMonitoringStates().size(), 1u);
    }
    // Called outside both guarded scopes, because the removal itself changes the states that this
    // lock protects.
    ASSERT_EQ(code(node->remove_API(false)), OpcUa_Good);
    {
        NaltoUtil::SyncLock guard(application->getMonitoringLock());
        EXPECT_TRUE(application->getMonitoringStates().empty());
    }
    ServerWorkItemProcessor::destroy();
    QxApplication::m_instance = nullptr;
}

}  // namespace

}  // namespace waitingitems_test
