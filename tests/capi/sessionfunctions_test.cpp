/* The flat functions of sessions, subscriptions and monitored items: the
 * revision windows the core opens around the application's callbacks, the
 * accessors and their null answers, the lists with their references, and
 * values and events fed into one item by hand. */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "capi/QxServerSessionApi.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxserverbaseeventnotification.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "flat_nodes_fixture.h"
#include "qx_memory.h"
#include "qx_scheduler.h"

namespace sessionfunctions_test {

using flat_nodes_fixture::cGood;
using flat_nodes_fixture::cInternal;
using flat_nodes_fixture::cInvalidArgument;
using flat_nodes_fixture::FlatNodes;
using flat_nodes_fixture::WatchingItem;

// The answer expected when a setter is called outside its revision window, and when a data item is
// handed an event or an event item a data change.
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;

// The callback table holds a plain function pointer, which cannot carry a lambda's captures. A
// test therefore puts its lambda here and OnCreate forwards to it; while this is empty, creating a
// subscription runs no extra code.
std::function<void(void*)> g_onCreate;
// Answers good whatever the lambda saw, so a setter refused inside the callback does not make the
// create call itself fail.
unsigned int OnCreate(void* subscription) {
    if (g_onCreate) g_onCreate(subscription);
    return OpcUa_Good;
}

// The argument is converted to ApiObject* at the call, so the void* holds the address of that
// base. A derived pointer turned straight into void* can hold another address when the class has
// several bases.
void* H(ApiObject* object) { return object; }

// A data change item of chosen id and client handle.
class DataItem : public WatchingItem {
public:
    // The 13 handed to the base is the attribute id that ItemAccessorsOfBothKinds reads back.
    // Queue size and capacity are filled directly and kept equal, since no revision has run on
    // this item.
    DataItem(unsigned int id, unsigned int handle) : WatchingItem(13) {
        m_monitoredItemId = id;
        m_clientHandle = handle;
        m_queueSize = m_queueCapacity = 4;
    }
};

// Counts the calls of reportEvent before passing them on. That tells the two ways of feeding an
// event apart: a report with the filter goes through this method, while one without it reaches the
// queue and leaves the count at zero.
class EventItem : public QxServerEventMonitoredItem {
public:
    explicit EventItem(unsigned int id) { m_monitoredItemId = id; }
    tagEnumStatusCode reportEvent(IEvent* event) override {
        ++m_events;
        return QxServerEventMonitoredItem::reportEvent(event);
    }
    int m_events = 0;
};

// Gives each test a running scheduler, one session and the create callback, and closes the
// subscriptions a test made. Items are added to them by hand through add(), so no client request
// is needed.
class FlatSessions : public FlatNodes {
protected:
    // The base is set up first and the scheduler is forced into being before the session and any
    // subscription exist. g_onCreate is emptied before OnCreate is entered in the table, so no
    // lambda of an earlier test can run.
    void SetUp() override {
        FlatNodes::SetUp();
        ASSERT_NE(Scheduler::instance(true), nullptr);
        m_session = new QxServerSession();
        g_onCreate = nullptr;
        s_QxServerCallbacks.m_QxSSubscriptionOnCreate = reinterpret_cast<QxServerSlotFunction>(&OnCreate);
    }
    void TearDown() override {
        // Subscriptions are stopped and closed while the session and the scheduler still exist,
        // and the references in the list are dropped next. Only then do the session, the scheduler
        // and the base fixture go, in the reverse order of SetUp.
        for (auto& s : m_subscriptions) {
            s->stopPublishing();
            s->close(false);
        }
        m_subscriptions.clear();
        s_QxServerCallbacks.m_QxSSubscriptionOnCreate = nullptr;
        g_onCreate = nullptr;
        m_session = nullptr;
        Scheduler::destroy();
        FlatNodes::TearDown();
    }
    // Makes a subscription with the given id and enters it in the session. It is put on the
    // teardown list before the checks, so it is closed even if create() fails. The checks are
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    KwCmnPointer<QxServerSubscription> created(unsigned int id) {
        KwCmnPointer<QxServerSubscription> s(new QxServerSubscription());
        m_subscriptions.push_back(s);
        EXPECT_EQ(code(s->create(m_session.get(), id, 100, 30, 10, 0, 0, true)), OpcUa_Good);
        EXPECT_EQ(code(m_session->addSubscription(s.get())), OpcUa_Good);
        return s;
    }
    template <class Item>
    void add(QxServerSubscription* s, Item* item) {
        // The item learns its subscription here, in a separate step before it joins the list;
        // MonitoredItemsAreListedInIdOrderWithAReferenceEach later asks the item for this owner. A
        // failed ASSERT leaves only add(), and the calling test goes on.
        item->setSubscription(s);
        ASSERT_EQ(code(s->addMonitoredItem(item)), OpcUa_Good);
    }
    // Counts the error records since the last m_log.clear(), so a test clears the log just before
    // the calls it wants to judge.
    int errors() { return records(NaltoUtil::TraceLevel::Error); }

    KwCmnPointer<QxServerSession> m_session;
    std::vector<KwCmnPointer<QxServerSubscription>> m_subscriptions;
};


// The setters are tried from inside the create callback, where the window is open, then again once
// create() has returned, and last with null handles. The answers are gathered in a vector because
// the lambda runs in the middle of created().
TEST_F(FlatSessions, SubscriptionSettersWorkOnlyInsideTheCreateCallback) {
    std::vector<unsigned int> answers;
    g_onCreate = [&](void* s) {
        // Values on both sides of the range: zero, a negative one, one half above the largest
        // value, NaN, then the largest value itself. NaN needs its own case because every ordered
        // comparison with it is false, so a check written as "too small or too large" would let it
        // pass.
        answers.push_back(QxSSubscriptionSetPublishingInterval(s, 0));
        answers.push_back(QxSSubscriptionSetPublishingInterval(s, -5));
        answers.push_back(QxSSubscriptionSetPublishingInterval(s, 2147418112.5));
        answers.push_back(QxSSubscriptionSetPublishingInterval(s, NAN));
        answers.push_back(QxSSubscriptionSetPublishingInterval(s, 2147418112.0));
        // 90 is exactly three times the keep-alive count of 30, the smallest ratio OPC UA allows,
        // so both values can stand as they are and are read back unchanged below.
        answers.push_back(QxSSubscriptionSetLifetimeCount(s, 90));
        answers.push_back(QxSSubscriptionSetMaxKeepAliveCount(s, 30));
    };
    m_log.clear();
    KwCmnPointer<QxServerSubscription> s = created(5);
    EXPECT_EQ(answers, (std::vector<unsigned int>{cInvalidArgument, cInvalidArgument, cInvalidArgument,
                                                  cInvalidArgument, cGood, cGood, cGood}));
    // Four refused intervals give four records, so the accepted call right after them must not
    // have written this text.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call Subscription::setPublishingInterval() BadInvalidArgument"),
              4);
    double interval = 0;
    unsigned int lifetime = 0, keepAlive = 0;
    // The getters need no window. They show that the last accepted interval survived the rest of
    // create() and that the four refused values left no trace.
    EXPECT_EQ(QxSSubscriptionGetPublishingInterval(H(s.get()), &interval), cGood);
    EXPECT_EQ(interval, 2147418112.0);
    EXPECT_EQ(QxSSubscriptionGetLifetimeCount(H(s.get()), &lifetime), cGood);
    EXPECT_EQ(lifetime, 90u);
    EXPECT_EQ(QxSSubscriptionGetMaxKeepAliveCount(H(s.get()), &keepAlive), cGood);
    EXPECT_EQ(keepAlive, 30u);

    // After the callback: BadInvalidState, one record each.
    m_log.clear();
    // These values are within range, so the closed window is the only reason left for a refusal.
    EXPECT_EQ(QxSSubscriptionSetPublishingInterval(H(s.get()), 100), cInvalidState);
    EXPECT_EQ(QxSSubscriptionSetLifetimeCount(H(s.get()), 10), cInvalidState);
    EXPECT_EQ(QxSSubscriptionSetMaxKeepAliveCount(H(s.get()), 3), cInvalidState);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call Subscription::setPublishingInterval() BadInvalidState"),
              1);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call Subscription::setLifetimeCount() BadInvalidState"),
              1);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call Subscription::setMaxKeepAliveCount() BadInvalidState"),
              1);
    // Three in total means the three records counted above are the only errors, with no second
    // record from a deeper layer.
    EXPECT_EQ(errors(), 3);

    // Null handles: BadInternalError and no record.
    m_log.clear();
    // A null handle has no object whose window could be asked, so the answer differs from the
    // BadInvalidState above although the window is closed here too.
    EXPECT_EQ(QxSSubscriptionSetPublishingInterval(nullptr, 100), cInternal);
    EXPECT_EQ(QxSSubscriptionSetLifetimeCount(nullptr, 10), cInternal);
    EXPECT_EQ(QxSSubscriptionSetMaxKeepAliveCount(nullptr, 3), cInternal);
    EXPECT_EQ(errors(), 0);
}

TEST_F(FlatSessions, SubscriptionAccessorsAndTheirNullAnswers) {
    KwCmnPointer<QxServerSubscription> s = created(9);
    void* h = H(s.get());
    // Each start value differs from the answer expected below, for example 1 notification against
    // 0 and priority 9 against 0. A getter that answers good without writing its result is caught
    // that way.
    unsigned int id = 0, notifications = 1, items = 7;
    unsigned char priority = 9;
    bool enabled = false;
    EXPECT_EQ(QxSSubscriptionGetId(h, &id), cGood);
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(QxSSubscriptionGetMaxNotificationsPerPublish(h, &notifications), cGood);
    EXPECT_EQ(notifications, 0u);
    EXPECT_EQ(QxSSubscriptionGetPriority(h, &priority), cGood);
    EXPECT_EQ(priority, 0u);
    EXPECT_EQ(QxSSubscriptionGetPublishingEnabled(h, &enabled), cGood);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(QxSSubscriptionGetDiagnosticInformation(h, &items), cGood);
    EXPECT_EQ(items, 0u);
    // A valid handle with a null out-pointer: the call is refused with BadInvalidArgument, the
    // same answer this function gives for a null handle in the table below.
    EXPECT_EQ(QxSSubscriptionGetDiagnosticInformation(h, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSSubscriptionEnableClientHandleValidation(h, false), cGood);

    // The session with one reference for the caller.
    void* session = nullptr;
    // The count is taken just before the call, so the difference of one is the reference handed to
    // the caller. QxBRelease gives it back; without that the session would outlive the fixture's
    // own pointer.
    const int before = m_session->getRefCount();
    EXPECT_EQ(QxSSubscriptionGetSession(h, &session), cGood);
    EXPECT_EQ(session, H(m_session.get()));
    EXPECT_EQ(m_session->getRefCount(), before + 1);
    QxBRelease(session);

    double d = 0;
    unsigned int u = 0;
    void* p = nullptr;
    // The calls run while the array is being filled, and the loop only compares the stored
    // answers. Eight accessors answer BadInternalError for a null handle; the diagnostic count and
    // the client handle validation answer BadInvalidArgument, so the two groups must not be
    // merged.
    struct {
        const char* name;
        unsigned int answer;
        unsigned int expected;
    } const nulls[] = {
        {"GetPublishingInterval", QxSSubscriptionGetPublishingInterval(nullptr, &d), cInternal},
        {"GetLifetimeCount", QxSSubscriptionGetLifetimeCount(nullptr, &u), cInternal},
        {"GetMaxKeepAliveCount", QxSSubscriptionGetMaxKeepAliveCount(nullptr, &u), cInternal},
        {"GetMaxNotificationsPerPublish", QxSSubscriptionGetMaxNotificationsPerPublish(nullptr, &u), cInternal},
        {"GetPublishingEnabled", QxSSubscriptionGetPublishingEnabled(nullptr, &enabled), cInternal},
        {"GetPriority", QxSSubscriptionGetPriority(nullptr, &priority), cInternal},
        {"GetId", QxSSubscriptionGetId(nullptr, &u), cInternal},
        {"GetSession", QxSSubscriptionGetSession(nullptr, &p), cInternal},
        {"GetDiagnosticInformation", QxSSubscriptionGetDiagnosticInformation(nullptr, &u), cInvalidArgument},
        {"EnableClientHandleValidation", QxSSubscriptionEnableClientHandleValidation(nullptr, true),
         cInvalidArgument},
    };
    // The name is streamed into the failure text because the row is otherwise only two numbers.
    for (const auto& c : nulls) EXPECT_EQ(c.answer, c.expected) << c.name;
}

// Checks the order of the returned array and who owns what in it: the caller must release each
// object and then free the array.
TEST_F(FlatSessions, MonitoredItemsAreListedInIdOrderWithAReferenceEach) {
    KwCmnPointer<QxServerSubscription> s = created(3);
    KwCmnPointer<DataItem> second(new DataItem(8, 80)), first(new DataItem(2, 20));
    // Id 8 goes in before id 2, so a list kept in the order of adding would give 8, 2 and fail;
    // the expected order is 2, 8.
    add(s.get(), second.get());
    add(s.get(), first.get());
    unsigned int n = 0, diagnostics = 0;
    void** items = nullptr;
    m_log.clear();
    ASSERT_EQ(QxSSubscriptionGetMonitoredItems(H(s.get()), &n, &items), cGood);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "Subscription::getMonitoredItems(...) "), 1);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(items[0], H(first.get()));
    EXPECT_EQ(items[1], H(second.get()));
    // Taken while the array still holds its reference. The array names this item once, so the
    // release loop must lower the count by exactly one.
    const int held = first->getRefCount();
    for (unsigned int i = 0; i < n; ++i) QxBRelease(items[i]);
    EXPECT_EQ(first->getRefCount(), held - 1);
    // The array is a block of its own: releasing the objects does not free it, and freeing it does
    // not release them.
    QxFreeMemory(items);
    // The diagnostic number follows the two items added by hand, where a fresh subscription gave 0
    // in the accessor test.
    EXPECT_EQ(QxSSubscriptionGetDiagnosticInformation(H(s.get()), &diagnostics), cGood);
    EXPECT_EQ(diagnostics, 2u);

    // The item's own view: its id, its subscription (one reference), no triggered items.
    unsigned int id = 0;
    void* owner = nullptr;
    EXPECT_EQ(QxSMonitoredItemGetId(H(first.get()), &id), cGood);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(QxSMonitoredItemGetSubscription(H(first.get()), &owner), cGood);
    EXPECT_EQ(owner, H(s.get()));
    QxBRelease(owner);
    // Both outputs start with rubbish, a count of 5 and a pointer that is no array. An item that
    // triggers nothing must overwrite them with 0 and null, so a caller can loop and free without
    // a special case.
    n = 5;
    items = reinterpret_cast<void**>(&n);
    EXPECT_EQ(QxSMonitoredItemGetTriggeredMonitoredItems(H(first.get()), &n, &items), cGood);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "MonitoredItem::getTriggeredMonitoredItems(...) "), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(items, nullptr);
    // Links the second item to the first as one it triggers. The same call now returns an array of
    // one, under the same rule of releasing the entry and then freeing the block.
    ASSERT_EQ(code(first->addReportedItem(second.get())), OpcUa_Good);
    ASSERT_EQ(QxSMonitoredItemGetTriggeredMonitoredItems(H(first.get()), &n, &items), cGood);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(items[0], H(second.get()));
    QxBRelease(items[0]);
    QxFreeMemory(items);

    // The list getters refuse null handles and out-pointers without a dereference.
    EXPECT_EQ(QxSSubscriptionGetMonitoredItems(nullptr, &n, &items), cInvalidArgument);
    EXPECT_EQ(QxSSubscriptionGetMonitoredItems(H(s.get()), nullptr, &items), cInvalidArgument);
    EXPECT_EQ(QxSMonitoredItemGetTriggeredMonitoredItems(nullptr, &n, &items), cInvalidArgument);
    EXPECT_EQ(QxSMonitoredItemGetTriggeredMonitoredItems(H(first.get()), &n, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSSessionGetSubscriptions(nullptr, &n, &items), cInvalidArgument);
}

// The test opens and closes the revision window itself, as the core does around its callback, so
// the item needs no subscription.
TEST_F(FlatSessions, ItemParametersAreRevisedOnlyWhileTheCoreAsks) {
    KwCmnPointer<DataItem> item(new DataItem(1, 10));
    void* h = H(item.get());
    item->enableRevisionOfParameters(true);
    // -1 is a legal sampling interval in OPC UA, where it asks for the publishing interval to be
    // used. It must be stored as it stands and not refused as negative, unlike the -5 of the
    // publishing interval setter.
    EXPECT_EQ(QxSMonitoredItemSetSamplingInterval(h, -1), cGood);
    // 7 is above the queue size of 4 that DataItem starts with, so reading 7 later proves the
    // setter took effect.
    EXPECT_EQ(QxSMonitoredItemSetQueueSize(h, 7), cGood);
    item->enableRevisionOfParameters(false);
    double interval = 0;
    unsigned int queueSize = 0;
    // The window is closed again by now, which shows that reading is not bound to it.
    EXPECT_EQ(QxSMonitoredItemGetSamplingInterval(h, &interval), cGood);
    EXPECT_EQ(interval, -1.0);
    EXPECT_EQ(QxSMonitoredItemGetQueueSize(h, &queueSize), cGood);
    EXPECT_EQ(queueSize, 7u);

    m_log.clear();
    // Both values would be acceptable inside the window; each refusal leaves one record with the
    // name of its own method.
    EXPECT_EQ(QxSMonitoredItemSetSamplingInterval(h, 50), cInvalidState);
    EXPECT_EQ(QxSMonitoredItemSetQueueSize(h, 2), cInvalidState);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call MonitoredItem::setSamplingInterval() BadInvalidState"),
              1);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call MonitoredItem::setQueueSize() BadInvalidState"),
              1);
    m_log.clear();
    // A null handle is again answered with BadInternalError and stays silent, while the closed
    // window above was recorded.
    EXPECT_EQ(QxSMonitoredItemSetSamplingInterval(nullptr, 50), cInternal);
    EXPECT_EQ(QxSMonitoredItemSetQueueSize(nullptr, 2), cInternal);
    EXPECT_EQ(errors(), 0);
}

// Neither item is put into a subscription or given a node, so the getters must cope with an item
// that stands alone.
TEST_F(FlatSessions, ItemAccessorsOfBothKinds) {
    KwCmnPointer<DataItem> data(new DataItem(1, 10));
    KwCmnPointer<EventItem> events(new EventItem(2));
    unsigned int value = 99;
    bool discard = false;
    EXPECT_EQ(QxSMonitoredItemGetTimestampsToReturn(H(events.get()), &value), cGood);
    // 3 is Neither in OPC UA's TimestampsToReturn, the value the event item holds without being
    // told. It also replaces the 99 set above.
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(QxSMonitoredItemGetAttributeId(H(data.get()), &value), cGood);
    EXPECT_EQ(value, 13u);
    EXPECT_EQ(QxSMonitoredItemGetMonitoringMode(H(data.get()), &value), cGood);
    // 2 is Reporting in OPC UA's MonitoringMode, although the constructor of DataItem does not set
    // it.
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(QxSMonitoredItemGetDiscardOldest(H(data.get()), &discard), cGood);
    EXPECT_EQ(discard, data->getDiscardOldest());

    // Handles into the item: each kind has only its own filter; no node, no subscription.
    EXPECT_EQ(QxSMonitoredItemGetNodeIdHandle(H(data.get())), data->getNodeIdHandle_API());
    EXPECT_EQ(QxSMonitoredItemGetEventFilterHandle(H(data.get())), nullptr);
    EXPECT_EQ(QxSMonitoredItemGetFilterHandle(H(events.get())), nullptr);
    EXPECT_EQ(QxSMonitoredItemGetIndexRangeHandle(H(events.get())), nullptr);
    // The variable starts as a valid non-null pointer, so the null expected below must have been
    // written by the call. An item without a node is a good answer with null, not an error; the
    // subscription below follows the same rule.
    void* node = H(data.get());
    EXPECT_EQ(QxSMonitoredItemGetNode(H(events.get()), &node), cGood);
    EXPECT_EQ(node, nullptr);
    void* subscription = H(data.get());
    EXPECT_EQ(QxSMonitoredItemGetSubscription(H(events.get()), &subscription), cGood);
    EXPECT_EQ(subscription, nullptr);

    // Null handles.
    EXPECT_EQ(QxSMonitoredItemGetNodeIdHandle(nullptr), nullptr);
    EXPECT_EQ(QxSMonitoredItemGetFilterHandle(nullptr), nullptr);
    EXPECT_EQ(QxSMonitoredItemGetEventFilterHandle(nullptr), nullptr);
    EXPECT_EQ(QxSMonitoredItemGetIndexRangeHandle(nullptr), nullptr);
    double d = 0;
    void* p = nullptr;
    // Nine status getters share one answer for a null handle, unlike the four handle getters
    // above, which have no status to return and answer null.
    for (unsigned int answer :
         {QxSMonitoredItemGetNode(nullptr, &p), QxSMonitoredItemGetAttributeId(nullptr, &value),
          QxSMonitoredItemGetSubscription(nullptr, &p), QxSMonitoredItemGetTimestampsToReturn(nullptr, &value),
          QxSMonitoredItemGetMonitoringMode(nullptr, &value), QxSMonitoredItemGetSamplingInterval(nullptr, &d),
          QxSMonitoredItemGetDiscardOldest(nullptr, &discard), QxSMonitoredItemGetQueueSize(nullptr, &value),
          QxSMonitoredItemGetId(nullptr, &value)})
        EXPECT_EQ(answer, cInternal);
}

// Feeds both kinds of item through the flat report functions and looks at where the input arrives:
// m_values for data, m_events and the queue for events.
TEST_F(FlatSessions, ValuesAndEventsFedByHand) {
    KwCmnPointer<DataItem> data(new DataItem(1, 10));
    KwCmnPointer<EventItem> events(new EventItem(2));
    DataValueStruct value;
    value.m_value.setInt32(42);
    EXPECT_EQ(QxSMonitoredItemReportDataChange(H(data.get()), &value, false), cGood);
    // The value must have arrived once, and with its content. The ASSERT on the size guards the
    // access to element 0 on the next line.
    ASSERT_EQ(data->m_values.size(), 1u);
    EXPECT_EQ(data->m_values[0].m_value.getInt32(), 42);
    // The value is fine but the item is of the other kind, which is a matter of state. A null item
    // or a null value is answered with BadInternalError instead.
    EXPECT_EQ(QxSMonitoredItemReportDataChange(H(events.get()), &value, false), cInvalidState);
    EXPECT_EQ(QxSMonitoredItemReportDataChange(nullptr, &value, false), cInternal);
    EXPECT_EQ(QxSMonitoredItemReportDataChange(H(data.get()), nullptr, false), cInternal);

    // Two kinds of event object with a report function each. Both are used in their proper place
    // first and are swapped further down.
    KwCmnPointer<QxServerBaseEventNotification> notification(new QxServerBaseEventNotification());
    KwCmnPointer<QxServerBaseEvent> event(new QxServerBaseEvent());
    m_log.clear();
    // With the filter the item's own test runs; without it the event is queued as it is.
    EXPECT_EQ(QxSMonitoredItemReportEventByBaseEventNotification(H(events.get()), H(notification.get()), true),
              cGood);
    // One call of the item's reportEvent proves that the filtered way was taken.
    EXPECT_EQ(events->m_events, 1);
    KwCmnPointer<EventItem> unfiltered(new EventItem(3));
    // The empty queue is checked first, so that the later count above zero can only come from this
    // one report.
    EXPECT_EQ(unfiltered->getQueuedEventCount(), 0u);
    EXPECT_EQ(QxSMonitoredItemReportEventByBaseEvent(H(unfiltered.get()), H(event.get()), false), cGood);
    // Zero calls together with a filled queue show that the unfiltered way goes round reportEvent.
    // Code placed in an override of that method does not see such events.
    EXPECT_EQ(unfiltered->m_events, 0);
    EXPECT_GT(unfiltered->getQueuedEventCount(), 0u);
    EXPECT_EQ(errors(), 0);

    // A data item takes no events; the record names the method with empty brackets.
    EXPECT_EQ(QxSMonitoredItemReportEventByBaseEvent(H(data.get()), H(event.get()), false), cInvalidState);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call MonitoredItem::reportEvent() BadInvalidState"),
              1);
    // An object of another kind is refused, never taken for an event.
    EXPECT_EQ(QxSMonitoredItemReportEventByBaseEvent(H(events.get()), H(notification.get()), false),
              cInvalidArgument);
    EXPECT_EQ(QxSMonitoredItemReportEventByBaseEventNotification(H(events.get()), H(event.get()), false),
              cInvalidArgument);
    // Still the single call of the filtered report at the start; the swapped objects added none.
    EXPECT_EQ(events->m_events, 1);

    // Field values as they stand.
    KwCmnPointer<EventItem> byFields(new EventItem(4));
    EventFieldListStruct fields;
    ValueStruct severity;
    // An event's severity is a UInt16 in OPC UA, and 300 lies within its range of 1 to 1000. One
    // field is enough here, as the list is queued without being matched against a filter.
    severity.setUInt16(300);
    ASSERT_EQ(code(fields.addEventField(severity)), OpcUa_Good);
    EXPECT_EQ(QxSMonitoredItemReportEventByFields(H(byFields.get()), &fields), cGood);
    EXPECT_GT(byFields->getQueuedEventCount(), 0u);
    // The wrong kind of item is refused for field lists too, with the same answer as for event
    // objects.
    EXPECT_EQ(QxSMonitoredItemReportEventByFields(H(data.get()), &fields), cInvalidState);

    m_log.clear();
    // Each report function is tried with a null in place of its item or its input. The answer is
    // BadInternalError either way and the log stays without errors, in contrast to the wrong kind
    // of item, which is recorded.
    EXPECT_EQ(QxSMonitoredItemReportEventByBaseEvent(nullptr, H(event.get()), false), cInternal);
    EXPECT_EQ(QxSMonitoredItemReportEventByBaseEvent(H(events.get()), nullptr, false), cInternal);
    EXPECT_EQ(QxSMonitoredItemReportEventByBaseEventNotification(H(events.get()), nullptr, true), cInternal);
    EXPECT_EQ(QxSMonitoredItemReportEventByFields(H(events.get()), nullptr), cInternal);
    EXPECT_EQ(QxSMonitoredItemReportEventByFields(nullptr, &fields), cInternal);
    EXPECT_EQ(errors(), 0);
}

// Values are put in through the session's own methods and read through the flat functions, so a
// mismatch points at the flat layer.
TEST_F(FlatSessions, SessionTextsIdAndTimeout) {
    m_session->setName("the session");
    m_session->setClientPeerInfo("peer 1");
    m_session->setSecurityPolicy("http://opcfoundation.org/UA/SecurityPolicy#None");
    m_session->setSessionNumber(77);
    void* h = H(m_session.get());
    // The four text getters share one signature, so a table of function pointers can test them
    // with the same steps.
    struct {
        unsigned int (*get)(void*, char**);
        const char* expected;
    } const texts[] = {
        {&QxSSessionGetName, "the session"},
        {&QxSSessionGetClientPeerInfo, "peer 1"},
        {&QxSSessionGetSecurityPolicy, "http://opcfoundation.org/UA/SecurityPolicy#None"},
        // No user name token: the empty text, not null.
        {&QxSSessionUserClientId, ""},
    };
    for (const auto& t : texts) {
        char* text = nullptr;
        ASSERT_EQ(t.get(h, &text), cGood) << t.expected;
        // Stops before the comparison if a getter answered good but left the pointer null.
        ASSERT_NE(text, nullptr) << t.expected;
        EXPECT_STREQ(text, t.expected);
        // Each text belongs to the caller, the empty one included, and has to be freed after use.
        QxFreeMemory(text);
        EXPECT_EQ(t.get(nullptr, &text), cInternal);
        EXPECT_EQ(t.get(h, nullptr), cInternal);
    }

    NodeIdStruct id;
    EXPECT_EQ(QxSSessionGetId(h, &id), cGood);
    EXPECT_TRUE(id == m_session->getSessionId());
    // The number given to setSessionNumber(77) comes back as the numeric part of the session's
    // node id.
    EXPECT_EQ(id.getNumeric(), 77u);
    EXPECT_EQ(QxSSessionGetId(nullptr, &id), cInternal);

    // The timeout: set only while the core asks, without a record otherwise.
    double timeout = 0;
    m_log.clear();
    // Same answer as for the subscription setters outside their window, but here the refusal
    // leaves no record; a caller sees it only in the status.
    EXPECT_EQ(QxSSessionSetTimeout(h, 5000), cInvalidState);
    EXPECT_EQ(errors(), 0);
    m_session->enableRevisionOfParameters(true);
    EXPECT_EQ(QxSSessionSetTimeout(h, 5000), cGood);
    m_session->enableRevisionOfParameters(false);
    EXPECT_EQ(QxSSessionGetTimeout(h, &timeout), cGood);
    EXPECT_EQ(timeout, 5000.0);
    // Here a null out-pointer and a null handle are told apart, while the text getters above
    // answer BadInternalError for both.
    EXPECT_EQ(QxSSessionGetTimeout(h, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSSessionGetTimeout(nullptr, &timeout), cInternal);
    EXPECT_EQ(QxSSessionSetTimeout(nullptr, 1), cInternal);

    unsigned int index = 9, mode = 9;
    m_session->setUserGroupIndex(4);
    // 3 is SignAndEncrypt in OPC UA's MessageSecurityMode. It differs from the group index of 4
    // and from the start value 9, so mixed-up fields would show.
    m_session->setMessageSecurityMode(3);
    EXPECT_EQ(QxSSessionGetUserGroupIndex(h, &index), cGood);
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(QxSSessionGetMessageSecurityMode(h, &mode), cGood);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(QxSSessionGetUserGroupIndex(nullptr, &index), cInternal);
    EXPECT_EQ(QxSSessionGetMessageSecurityMode(nullptr, &mode), cInternal);
}

TEST_F(FlatSessions, PreferredLocalesAndSubscriptionsOfASession) {
    void* h = H(m_session.get());
    unsigned int n = 9;
    // A pointer that is no array, together with a count of 9. A session without locales must
    // replace them with null and 0.
    char** locales = reinterpret_cast<char**>(&n);
    EXPECT_EQ(QxSSessionGetPreferredLocales(h, &n, &locales), cGood);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(locales, nullptr);
    m_session->setPreferredLocales({"de-DE", "en"});
    ASSERT_EQ(QxSSessionGetPreferredLocales(h, &n, &locales), cGood);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(locales[0], "de-DE");
    EXPECT_STREQ(locales[1], "en");
    // The texts are freed before the array, because the array holds the only pointers to them.
    for (unsigned int i = 0; i < n; ++i) QxFreeMemory(locales[i]);
    QxFreeMemory(locales);
    EXPECT_EQ(QxSSessionGetPreferredLocales(nullptr, &n, &locales), cInternal);

    // The declarators are initialised from left to right, so 12 joins the session before 4. The
    // list below must still begin with 4, which shows the order by id.
    KwCmnPointer<QxServerSubscription> later = created(12), earlier = created(4);
    void** subscriptions = nullptr;
    m_log.clear();
    ASSERT_EQ(QxSSessionGetSubscriptions(h, &n, &subscriptions), cGood);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "Session::getSubscriptions(...) "), 1);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(subscriptions[0], H(earlier.get()));
    EXPECT_EQ(subscriptions[1], H(later.get()));
    // Read while the returned array still owns a reference to each subscription; the release loop
    // then takes away exactly one from this one.
    const int held = later->getRefCount();
    for (unsigned int i = 0; i < n; ++i) QxBRelease(subscriptions[i]);
    EXPECT_EQ(later->getRefCount(), held - 1);
    QxFreeMemory(subscriptions);
}

// The record is a plain struct, so its address is passed as it is and does not go through H().
TEST_F(FlatSessions, MonitoringChangeRecordFields) {
    MonitoringChangeStruct change;
    // The four values differ from each other, so a getter that reads a neighbouring field gives a
    // wrong number. For instance, u still holds 13 when the previous state of 1 is asked for.
    change.m_minimumSamplingInterval = 250;
    change.m_previousState = 1;
    change.m_currentState = 2;
    change.m_attributeId = 13;
    unsigned int u = 0;
    double d = 0;
    EXPECT_EQ(QxSMonitoringChangeGetAttributeId(&change, &u), cGood);
    EXPECT_EQ(u, 13u);
    EXPECT_EQ(QxSMonitoringChangeGetMinimumSamplingInterval(&change, &d), cGood);
    EXPECT_EQ(d, 250.0);
    EXPECT_EQ(QxSMonitoringChangeGetPreviousState(&change, &u), cGood);
    EXPECT_EQ(u, 1u);
    EXPECT_EQ(QxSMonitoringChangeGetCurrentState(&change, &u), cGood);
    EXPECT_EQ(u, 2u);
    EXPECT_EQ(QxSMonitoringChangeGetAttributeId(nullptr, &u), cInternal);
    EXPECT_EQ(QxSMonitoringChangeGetMinimumSamplingInterval(nullptr, &d), cInternal);
    EXPECT_EQ(QxSMonitoringChangeGetPreviousState(nullptr, &u), cInternal);
    EXPECT_EQ(QxSMonitoringChangeGetCurrentState(nullptr, &u), cInternal);
}

}  // namespace sessionfunctions_test
