// The client monitored item on its own: its settings and what marks it changed, its filters and the
// extension object a request carries, its subscription link and links, clear and destruction, and the
// delivery of its events to an observer and through the callback proxy.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientsubscription.h"
#include "opcua_memory.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientmonitoreditem_test {

namespace {

// Counts records whose whole message equals the text, whatever their level or source.
int CountText(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const CapturedRecord& record : log.records())
        if (record.message == text) ++n;
    return n;
}

// Records what reached it; `during` runs inside each call (on the dispatcher thread).
class Observer : public IClientMonitoredItemCallback {
public:
    void addRefInterface() const override { ++refs; }
    void releaseInterface() const override { --refs; }
    void onStateChange(QxClientMonitoredItem* item, bool connected) override {
        // Runs before the call is recorded, so a call held up in here is missing from the list
        // until it goes on.
        if (during) during(item);
        add(std::string("state ") + (connected ? "1" : "0"));
    }
    void onError(QxClientMonitoredItem* item, tagEnumStatusCode status) override {
        if (during) during(item);
        add("error " + std::to_string(code(status)));
    }
    void add(const std::string& call) {
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(call);
    }
    std::mutex mutex;
    std::vector<std::string> seen;
    // Replaced by the test only after deliver(), when no call is running that could be reading it.
    std::function<void(QxClientMonitoredItem*)> during;
    // Mutable because the interface counts through const methods, and atomic because they may be
    // called on different threads.
    mutable std::atomic<int> refs{0};
};

class ClientMonitoredItemTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }
    void TearDown() override {
        QxEventDispatcher::destroy();
        Statics::uninit();
    }
    static void deliver() {
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }
};

// All three parts must be unset: a type id without a body, or a body without a type id, does not
// count as empty.
bool ExtensionObjectEmpty(const OpcUa_ExtensionObject& object) {
    return object.Encoding == OpcUa_ExtensionObjectEncoding_None && object.TypeId.NodeId.Identifier.Numeric == 0 &&
           object.Body.EncodeableObject.Object == nullptr;
}

EventFilterStruct OneSelectClause() {
    EventFilterStruct filter;
    SimpleAttributeOperandStruct clause;
    clause.m_attributeId = 13;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(code(filter.addSelectClause(clause)), OpcUa_Good);
    return filter;
}

// What the proxy's table received: (item, status) or (item, connected).
struct Seen {
    // Static because the proxy's table takes plain function pointers, which carry no object. The
    // calls arrive on the dispatcher's thread and are read after deliver().
    static void error(QxClientMonitoredItem* item, tagEnumStatusCode status) { calls.push_back({item, code(status)}); }
    // The flag is stored as 1 or 0 to share one list with the status codes, so the order between
    // the two kinds of call can be checked as well.
    static void state(QxClientMonitoredItem* item, bool connected) { calls.push_back({item, connected ? 1u : 0u}); }
    static std::vector<std::pair<QxClientMonitoredItem*, unsigned int>> calls;
};
std::vector<std::pair<QxClientMonitoredItem*, unsigned int>> Seen::calls;

}  // namespace

TEST_F(ClientMonitoredItemTest, NewItemHasTheDefaultsAndNoFilter) {
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    // Target and actual state differ from the start, 1 against 0; isConnected_API() follows the
    // actual one.
    EXPECT_EQ(static_cast<unsigned int>(item->getConnectionStateTarget()), 1u);
    EXPECT_EQ(static_cast<unsigned int>(item->getConnectionStateActual()), 0u);
    EXPECT_FALSE(item->isConnected_API());
    EXPECT_EQ(static_cast<unsigned int>(item->getMonitoringMode_API()), 0u);
    EXPECT_EQ(static_cast<unsigned int>(item->getMonitoringModeActual()), 0u);
    EXPECT_TRUE(item->getDiscardOldest_API());
    EXPECT_EQ(item->getQueueSize_API(), 0u);
    EXPECT_EQ(item->getSamplingInterval_API(), 0.0);
    EXPECT_EQ(item->getFilterType(), 0u);
    EXPECT_FALSE(item->isChanged());
    EXPECT_EQ(item->getSubscription_API(), nullptr);
    OpcUa_ExtensionObject object;
    OpcUa_ExtensionObject_Initialize(&object);
    // Having no filter is no failure: the call returns Good and leaves the object as it was
    // initialized.
    EXPECT_EQ(code(item->getFilterExtensionObject(object)), OpcUa_Good);
    EXPECT_TRUE(ExtensionObjectEmpty(object));
    OpcUa_ExtensionObject_Clear(&object);
}

TEST_F(ClientMonitoredItemTest, EachFilterSetterEmptiesTheOtherAndWrapsItsOwn) {
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    const EventFilterStruct events = OneSelectClause();
    DataChangeFilterStruct values;
    // Values other than the defaults, so that emptying this filter shows when both are read back
    // as zero further down.
    values.m_deadbandType = 1;
    values.m_deadbandValue = 0.5;
    ASSERT_EQ(code(item->setEventFilter_API(&events)), OpcUa_Good);
    EXPECT_EQ(item->getFilterType(), 725u);
    ASSERT_EQ(code(item->setFilter_API(&values)), OpcUa_Good);
    EXPECT_EQ(item->getFilterType(), 722u);
    // The item keeps at most one filter in force: setting the data change filter has emptied the
    // event filter, whose one select clause is gone.
    EXPECT_EQ(item->getEventFilterHandle_API()->m_noOfSelectClauses, 0u);
    OpcUa_ExtensionObject object;
    OpcUa_ExtensionObject_Initialize(&object);
    ASSERT_EQ(code(item->getFilterExtensionObject(object)), OpcUa_Good);
    EXPECT_EQ(object.TypeId.NodeId.Identifier.Numeric, 724u);  // DataChangeFilter, binary
    // What the item put into the object belongs to the caller, so it is cleared before the same
    // variable is initialized and filled again.
    OpcUa_ExtensionObject_Clear(&object);
    ASSERT_EQ(code(item->setEventFilter_API(&events)), OpcUa_Good);
    EXPECT_EQ(item->getFilterType(), 725u);
    EXPECT_EQ(item->getFilterHandle_API()->m_deadbandType, 0);
    EXPECT_EQ(item->getFilterHandle_API()->m_deadbandValue, 0.0);
    OpcUa_ExtensionObject_Initialize(&object);
    ASSERT_EQ(code(item->getFilterExtensionObject(object)), OpcUa_Good);
    EXPECT_EQ(object.TypeId.NodeId.Identifier.Numeric, 727u);  // EventFilter, binary
    // Stops the test before the cast below would go through a null body.
    ASSERT_NE(object.Body.EncodeableObject.Object, nullptr);
    EXPECT_EQ(static_cast<OpcUa_EventFilter*>(object.Body.EncodeableObject.Object)->NoOfSelectClauses, 1);
    OpcUa_ExtensionObject_Clear(&object);
    // A null filter is refused; it is not a way to remove the filter.
    EXPECT_EQ(code(item->setFilter_API(nullptr)), OpcUa_BadInvalidArgument);
}

// Sampling interval, queue size, discard policy and filter are what an OPC UA ModifyMonitoredItems
// request can change on an existing item. Node id, attribute and index range are fixed when the
// item is created on the server, so setting them leaves nothing to modify.
TEST_F(ClientMonitoredItemTest, OnlyTheModifiableSettingsMarkTheItemChanged) {
    const DataChangeFilterStruct values;
    const EventFilterStruct events;
    NodeIdStruct node;
    ASSERT_EQ(code(node.setNumeric_API(2, 7)), OpcUa_Good);
    NumericRangeStruct range("1:2");
    const struct Case {
        const char* name;
        std::function<void(QxClientMonitoredItem&)> set;
        bool marks;
    } cases[] = {
        {"node id", [&](QxClientMonitoredItem& i) { i.setNodeId_API(&node); }, false},
        {"index range", [&](QxClientMonitoredItem& i) { i.setIndexRange_API(&range); }, false},
        {"attribute", [](QxClientMonitoredItem& i) { i.setAttributeId_API(static_cast<tagEnumAttributeId>(13)); },
         false},
        // Unchanged values still mark it.
        {"sampling", [](QxClientMonitoredItem& i) { i.setSamplingInterval_API(0.0); }, true},
        {"queue", [](QxClientMonitoredItem& i) { i.setQueueSize_API(0); }, true},
        {"discard oldest", [](QxClientMonitoredItem& i) { i.setDiscardOldest_API(true); }, true},
        {"data change filter", [&](QxClientMonitoredItem& i) { i.setFilter_API(&values); }, true},
        {"event filter", [&](QxClientMonitoredItem& i) { i.setEventFilter_API(&events); }, true},
    };
    for (const Case& c : cases) {
        // A new item per row, since a mark left by one setter would hide that the next one sets
        // none.
        KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
        c.set(*item);
        EXPECT_EQ(item->isChanged(), c.marks) << c.name;
    }
}

TEST_F(ClientMonitoredItemTest, JoiningMarksChangedAndLeavingLetsGoOfTheSubscription) {
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    // Later counts are compared with this one, so the test does not depend on how many references
    // a new subscription has.
    const long before = subscription->getRefCount();
    item->setSubscription(subscription);
    EXPECT_TRUE(item->isChanged());
    EXPECT_EQ(subscription->getRefCount(), before + 1);
    EXPECT_EQ(item->getSubscription().get(), subscription.get());
    // Unlike getSubscription(), this returns a raw pointer with a reference added for the caller.
    // Without the release below, the final count would stay one too high.
    QxClientSubscription* held = item->getSubscription_API();
    EXPECT_EQ(held, subscription.get());
    held->release();
    // An empty pointer means leaving; the item's reference goes with it.
    item->setSubscription(KwCmnPointer<QxClientSubscription>());
    EXPECT_EQ(subscription->getRefCount(), before);
    EXPECT_TRUE(item->getSubscription().isNull());
}

// The fault: an item cleared with an emptied data change filter (trigger Status) would ask for status
// changes only when it is used again. Cleared, it asks for no filter, as a new item does.
TEST_F(ClientMonitoredItemTest, ClearLeavesNoFilterAndKeepsTheIndexRange) {
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    item->setSubscription(subscription);
    DataChangeFilterStruct values;
    values.m_trigger = 1;
    ASSERT_EQ(code(item->setFilter_API(&values)), OpcUa_Good);
    NumericRangeStruct range("3");
    ASSERT_EQ(code(item->setIndexRange_API(&range)), OpcUa_Good);
    item->setQueueSize_API(5);
    // Gives the item a server-side id and the revised settings, so that the zeros after clear()
    // come from the reset and not from a new item's defaults.
    item->setCreated(44, 250.0, 5);
    item->clear();
    EXPECT_EQ(item->getFilterType(), 0u);
    OpcUa_ExtensionObject object;
    OpcUa_ExtensionObject_Initialize(&object);
    EXPECT_EQ(code(item->getFilterExtensionObject(object)), OpcUa_Good);
    EXPECT_TRUE(ExtensionObjectEmpty(object));
    OpcUa_ExtensionObject_Clear(&object);
    // The range outlives clear(), unlike the filter, the queue size, the id and the subscription.
    EXPECT_EQ(item->getIndexRangeHandle_API()->toString(), "3");
    EXPECT_EQ(item->getMonitoredItemId(), 0u);
    EXPECT_EQ(item->getQueueSize_API(), 0u);
    // Resetting the settings must not count as a change, although setting the same ones through
    // the setters does.
    EXPECT_FALSE(item->isChanged());
    EXPECT_TRUE(item->getSubscription().isNull());
}

TEST_F(ClientMonitoredItemTest, DeletingAConnectedItemLogsOnce) {
    for (const bool connected : {false, true}) {
        // One capture per round, so the message of one item is not counted for the other.
        LogCapture log;
        {
            KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
            // Only the actual state is set; nothing else connects the item, and the destructor
            // goes by this state.
            if (connected) item->setConnectionStateActual(static_cast<tagEnumObjectState>(1));
        }
        // Counted after the inner scope, whose end drops the last reference and destroys the item.
        EXPECT_EQ(CountText(log, "Monitored item has not been disconnected before deleting."), connected ? 1 : 0);
    }
}

TEST_F(ClientMonitoredItemTest, ObserverIsCalledWithNoLockHeldAndNotAfterClear) {
    // Declared before the item, so it is destroyed after it; the item is given only its address.
    Observer observer;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem(&observer));
    item->setSubscription(subscription);
    std::vector<bool> free;
    // Another thread must get the global and the subscription's lock while the observer runs.
    observer.during = [&](QxClientMonitoredItem* reported) {
        EXPECT_EQ(reported, item.get());
        // The locks are tried on a second thread while the dispatcher's thread is still inside the
        // callback; a lock held around the call would keep that thread waiting.
        auto other = std::async(std::launch::async, [&] {
            NaltoUtil::SyncLock global(s_globalClientMonitoredItemLock);
            NaltoUtil::SyncLock own(subscription->getLock());
        });
        // Ready within ten seconds counts as free. One entry is added per call, so two calls give
        // two true values.
        free.push_back(other.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    };
    EXPECT_EQ(code(item->postOnStateChangeEvent(true)), OpcUa_Good);
    EXPECT_EQ(code(item->postOnErrorEvent(QxStatus(OpcUa_BadNodeIdUnknown))), OpcUa_Good);
    deliver();
    EXPECT_EQ(observer.seen, (std::vector<std::string>{"state 1", "error " + std::to_string(OpcUa_BadNodeIdUnknown)}));
    EXPECT_EQ(free, (std::vector<bool>{true, true}));
    // References taken on the observer are given back once the calls are done, although the item
    // still exists and still reports to it.
    EXPECT_EQ(observer.refs.load(), 0);
    // An event still queued when the item is cleared is consumed silently: the dispatcher is held inside
    // a call (which goes on) while the error waits behind it.
    std::promise<void> entered, gate;
    // A shared future can be copied into the callback, which std::function requires of what it
    // stores; a plain future cannot.
    std::shared_future<void> opened = gate.get_future().share();
    bool first = true;
    observer.during = [&, opened](QxClientMonitoredItem*) {
        // Only the first call waits. A second one would signal the same promise again, which
        // throws.
        if (!first) return;
        first = false;
        entered.set_value();
        opened.wait();
    };
    EXPECT_EQ(code(item->postOnStateChangeEvent(false)), OpcUa_Good);
    EXPECT_EQ(code(item->postOnErrorEvent(QxStatus(OpcUa_BadTimeout))), OpcUa_Good);
    // Returns once the dispatcher is inside the first call, so the error is certain to be still
    // queued when clear() runs.
    entered.get_future().wait();
    LogCapture log;
    // Has to return while the callback is still running: the gate opens only after it, so a
    // clear() that waited for the callback would never end.
    item->clear();
    gate.set_value();
    deliver();
    // Two calls from the first half plus "state 0", which was already under way and is recorded
    // when the gate opens. The error queued behind it reaches nobody and leaves no record.
    EXPECT_EQ(observer.seen.size(), 3u);
    EXPECT_EQ(observer.seen.back(), "state 0");
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ClientMonitoredItemTest, ProxyForwardsOrLogsEachCall) {
    // The proxy is a shared object that takes the observer's place and passes each call on to
    // whatever functions are set in it.
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem(&s_QxClientMonitoredItemApiCallbacks));
    // The order in the table matters: first the error function, then the state function.
    s_QxClientMonitoredItemApiCallbacks.setTagetFunctions({&Seen::error, &Seen::state});
    item->postOnStateChangeEvent(true);
    item->postOnErrorEvent(QxStatus(OpcUa_BadNodeIdUnknown));
    deliver();
    EXPECT_EQ(Seen::calls, (std::vector<std::pair<QxClientMonitoredItem*, unsigned int>>{
                               {item.get(), 1u}, {item.get(), OpcUa_BadNodeIdUnknown}}));
    // With no functions set, the same events must each leave one log record instead: two errors
    // and one state change give the counts 2 and 1.
    s_QxClientMonitoredItemApiCallbacks.resetTargetFunctions();
    LogCapture log;
    item->postOnErrorEvent(QxStatus(OpcUa_BadNodeIdUnknown));
    item->postOnErrorEvent(QxStatus(OpcUa_BadTimeout));
    item->postOnStateChangeEvent(false);
    deliver();
    EXPECT_EQ(CountText(log, "Failed to trigger API callback function Client::MonitoredItem::onError()"), 2);
    EXPECT_EQ(CountText(log, "Failed to trigger API callback function Client::MonitoredItem::onStateChange()"), 1);
    // Still the two calls from before the reset, so nothing was forwarded afterwards.
    EXPECT_EQ(Seen::calls.size(), 2u);
}

// Setters, getters, a subscription coming and going and clear, on many threads at once (run under
// ThreadSanitizer): every field is written and read under one lock, whatever the link is meanwhile.
TEST_F(ClientMonitoredItemTest, SettersGettersAndClearOnManyThreads) {
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    const EventFilterStruct events = OneSelectClause();
    const DataChangeFilterStruct values;
    NodeIdStruct node;
    ASSERT_EQ(code(node.setNumeric_API(2, 9)), OpcUa_Good);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied because the loop goes on changing it. The rest is shared by
        // reference, which holds because the threads are joined before these locals go.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // The offset puts the four threads on different cases at the same count: at i = 0
                // they take cases 0, 1, 2 and 3. Over 300 rounds each thread runs each case 50
                // times.
                switch ((i + t) % 6) {
                    case 0:
                        // Here i + t is a multiple of 6, so i is odd exactly when t is. Threads 1
                        // and 3 therefore always join the subscription, and threads 0 and 2 always
                        // leave it.
                        item->setSubscription(i % 2 ? subscription : KwCmnPointer<QxClientSubscription>());
                        break;
                    case 1:
                        // Both filters in turn, so the kind in force keeps switching while other
                        // threads build the extension object from it.
                        item->setEventFilter_API(&events);
                        item->setFilter_API(&values);
                        break;
                    case 2:
                        item->setQueueSize_API(static_cast<unsigned int>(i));
                        item->setSamplingInterval_API(i);
                        item->setNodeId_API(&node);
                        break;
                    case 3: {
                        OpcUa_ExtensionObject object;
                        // Each thread fills and clears an object of its own; only the item is
                        // shared.
                        OpcUa_ExtensionObject_Initialize(&object);
                        item->getFilterExtensionObject(object);
                        OpcUa_ExtensionObject_Clear(&object);
                        (void)item->getSamplingInterval_API();
                        (void)item->isChanged();
                        break;
                    }
                    case 4:
                        // One thread clears, 50 times in all; for the others this case is an idle
                        // round.
                        if (t == 0) item->clear();
                        break;
                    default: {
                        OpcUa_NodeId copy;
                        OpcUa_NodeId_Initialize(&copy);
                        item->getNodeId(copy);
                        OpcUa_NodeId_Clear(&copy);
                        (void)item->getSubscription();
                        break;
                    }
                }
            }
        });
    }
    // All threads must have ended before the item is checked and the shared locals are destroyed.
    for (std::thread& thread : threads) thread.join();
    // Which filter is left depends on how the threads ran, so one last clear() brings the item to
    // a known state; the check also shows that it still works after the run.
    item->clear();
    EXPECT_EQ(item->getFilterType(), 0u);
}

}  // namespace clientmonitoreditem_test
