// The client subscription object: its defaults and settings, its callbacks through the observer and the
// callback proxy, clear, and the record of its connection state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "core/server/servernotificationmessage.h"
#include "core/types/servicestructs.h"
#include "nalto_sync.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientsubscription_test {

namespace {

// Records each call as text with the thread it came on; counts its references.
class Observer : public IClientSubscriptionCallback {
public:
    void addRefInterface() const override { ++refs; }
    void releaseInterface() const override { --refs; }
    void onStateChange(QxClientSubscription*, bool connected) override { add(std::string("state ") + (connected ? "1" : "0")); }
    void onError(QxClientSubscription*, tagEnumStatusCode status) override {
        add("error " + std::to_string(code(status)));
    }
    void onDataChange(QxClientSubscription*, unsigned int count, QxClientMonitoredItem**, unsigned int valueCount,
                      DataValueStruct*) override {
        add("data " + std::to_string(count) + "/" + std::to_string(valueCount));
    }
    void onEventsReceived(QxClientSubscription*, unsigned int count, QxClientMonitoredItem**, unsigned int,
                          EventFieldListStruct*) override {
        add("events " + std::to_string(count));
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> guard(lock);
        return threadNames;
    }
    mutable int refs = 0;

private:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
        threadNames.push_back(std::this_thread::get_id());
    }
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threadNames;
};

// Holds the dispatcher's thread inside its error callback until opened.
class Blocker : public QxClientSubscription {
public:
    void onError_Callback(tagEnumStatusCode) override { opened.wait(); }
    void open() { gate.set_value(); }

private:
    std::promise<void> gate;
    std::future<void> opened = gate.get_future();
};

class ClientSubscriptionTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }
    void TearDown() override {
        s_QxClientSubscriptionApiCallbacks.resetTargetFunctions();
        QxEventDispatcher::destroy();
        Statics::uninit();
    }
    // The subscription added to a Connected session, connected and in the session's connected list.
    static void connectInSession(QxClientSubscription* subscription, QxClientSession* session) {
        ASSERT_EQ(code(session->addSubscription_API(subscription)), OpcUa_Good);
        session->setActualState(QxClientSession::SessionStateConnected);
        subscription->changeConnectionState(true);
        ASSERT_EQ(code(session->addConnectedSubscription(subscription)), OpcUa_Good);
    }
    static void deliver() {
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }
};

std::vector<std::string> ErrorTexts(LogCapture& log) {
    std::vector<std::string> texts;
    for (const CapturedRecord& record : log.records())
        if (record.level == NaltoUtil::TraceLevel::Error) texts.push_back(record.message);
    return texts;
}

}  // namespace

TEST_F(ClientSubscriptionTest, ANewSubscriptionWantsToBeConnectedAndIsNot) {
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    EXPECT_FALSE(subscription->isConnected_API());
    EXPECT_EQ(subscription->getId_API(), 0u);
    EXPECT_EQ(subscription->getConnectionStateTarget(), QxClientSubscription::StateConnected);
    EXPECT_FALSE(subscription->getPublishingEnabled_API());
    EXPECT_FALSE(subscription->getPublishingEnabledActual());
    EXPECT_EQ(subscription->getSession(), nullptr);
    EXPECT_EQ(subscription->getSession_API(), nullptr);

    unsigned int items = 9, messages = 9, changes = 9, events = 9;
    EXPECT_EQ(code(subscription->getDiagnosticInformation(nullptr, &messages, &changes, &events)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(subscription->getDiagnosticInformation(&items, &messages, &changes, nullptr)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(messages, 9u) << "nothing written on a refusal";
    EXPECT_EQ(code(subscription->getDiagnosticInformation(&items, &messages, &changes, &events)), OpcUa_Good);
    EXPECT_EQ(items + messages + changes + events, 0u);
}

// The requested publishing mode of a connected subscription is changed on the server, not here.
TEST_F(ClientSubscriptionTest, PublishingModeIsKeptWhileConnected) {
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    EXPECT_EQ(code(subscription->setPublishingEnabled_API(true)), OpcUa_Good);
    subscription->changeConnectionState(true);
    EXPECT_TRUE(subscription->getPublishingEnabledActual()) << "taken over from the requested mode";
    EXPECT_EQ(code(subscription->setPublishingEnabled_API(false)), OpcUa_BadInvalidState);
    EXPECT_TRUE(subscription->getPublishingEnabled_API());
    subscription->changeConnectionState(false);
    EXPECT_FALSE(subscription->getPublishingEnabledActual());
    EXPECT_EQ(code(subscription->setPublishingEnabled_API(false)), OpcUa_Good);
    EXPECT_FALSE(subscription->getPublishingEnabled_API());
}

// An error found under the subscription's lock reaches the observer later, on the dispatcher's thread, in order.
TEST_F(ClientSubscriptionTest, ErrorsAndStatesReachTheObserverOnTheDispatcherThread) {
    Observer observer;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&observer));
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    session->setTargetState(QxClientSession::SessionStateConnected);
    session->setAutoReconnectInterval_API(5000);
    ASSERT_EQ(code(session->addSubscription_API(subscription.get())), OpcUa_Good);
    EXPECT_EQ(subscription->getSession(), session.get());
    QxClientSession* counted = subscription->getSession_API();
    EXPECT_EQ(counted, session.get());
    EXPECT_EQ(session->getRefCount(), 2);
    counted->release();

    {
        NaltoUtil::SyncLock guard(subscription->getLock());
        subscription->changeConnectionState(true);
        EXPECT_EQ(code(subscription->postOnErrorEvent(QxStatus(OpcUa_BadTimeout))), OpcUa_Good);
    }
    subscription->changeConnectionState(false);  // meant to be connected: the session hears of it too
    for (int i = 0; i < 1000 && observer.seen().size() < 3u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    deliver();
    EXPECT_EQ(observer.seen(),
              (std::vector<std::string>{"state 1", "error " + std::to_string(OpcUa_BadTimeout), "state 0"}));
    for (const std::thread::id& thread : observer.threads()) EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(observer.refs, 0) << "one reference per call, dropped after it";
    EXPECT_EQ(session->getSubscriptionsToSynchronize().size(), 1u) << "the loss reached the session";
    session->clearSynchronizationSets();
}

// After clear a pending state change goes nowhere and writes nothing.
TEST_F(ClientSubscriptionTest, AfterClearPendingCallbacksReachNobody) {
    Observer observer;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&observer));
    LogCapture log;
    // The dispatcher is held inside another callback, so that the posts are still queued when clear runs.
    KwCmnPointer<Blocker> blocker(new Blocker());
    ASSERT_EQ(code(blocker->postOnErrorEvent(QxStatus(OpcUa_BadTimeout))), OpcUa_Good);
    EXPECT_EQ(code(subscription->postOnStateChangeEvent(true)), OpcUa_Good);
    EXPECT_EQ(code(subscription->postOnErrorEvent(QxStatus(OpcUa_BadTimeout))), OpcUa_Good);
    subscription->clear();
    blocker->open();
    deliver();
    EXPECT_TRUE(observer.seen().empty());
    EXPECT_TRUE(ErrorTexts(log).empty());
    EXPECT_EQ(subscription->getRefCount(), 1);
}

// The proxy forwards to the table; a reset table logs the failed trigger once per notification.
TEST_F(ClientSubscriptionTest, TheProxyForwardsOrLogsEachCall) {
    static std::vector<std::string> calls;
    calls.clear();
    _QxClientSubscriptionCallbackFunctions table = {
        [](QxClientSubscription*, unsigned int count, QxClientMonitoredItem**, unsigned int, DataValueStruct*) {
            calls.push_back("data " + std::to_string(count));
        },
        [](QxClientSubscription*, unsigned int count, QxClientMonitoredItem**, unsigned int, EventFieldListStruct*) {
            calls.push_back("events " + std::to_string(count));
        },
        [](QxClientSubscription*, tagEnumStatusCode status) { calls.push_back("error " + std::to_string(code(status))); },
        [](QxClientSubscription*, bool connected) { calls.push_back(std::string("state ") + (connected ? "1" : "0")); }};
    s_QxClientSubscriptionApiCallbacks.setTagetFunctions(table);
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&s_QxClientSubscriptionApiCallbacks));
    subscription->onDataChange_Callback(2, nullptr, 2, nullptr);
    subscription->onEventsReceived_Callback(1, nullptr, 1, nullptr);
    subscription->postOnErrorEvent(QxStatus(OpcUa_BadTimeout));
    subscription->postOnStateChangeEvent(true);
    deliver();
    EXPECT_EQ(calls, (std::vector<std::string>{"data 2", "events 1", "error " + std::to_string(OpcUa_BadTimeout),
                                               "state 1"}));

    s_QxClientSubscriptionApiCallbacks.resetTargetFunctions();
    LogCapture log;
    subscription->onDataChange_Callback(1, nullptr, 1, nullptr);
    subscription->onDataChange_Callback(1, nullptr, 1, nullptr);
    subscription->onEventsReceived_Callback(1, nullptr, 1, nullptr);
    subscription->postOnErrorEvent(QxStatus(OpcUa_BadTimeout));
    subscription->postOnStateChangeEvent(false);
    deliver();
    // No table at all: nobody listens by choice, no Error (the records are Debug ones).
    const std::string prefix = "Failed to trigger API callback function Client::Subscription::";
    EXPECT_TRUE(ErrorTexts(log).empty());
    size_t dropped = 0;
    for (const CapturedRecord& r : log.records())
        dropped += r.level == NaltoUtil::TraceLevel::Debug && r.message.rfind(prefix, 0) == 0 ? 1 : 0;
    EXPECT_EQ(dropped, 5u);
    // A table with an entry left out: the application's omission, an Error for that entry.
    _QxClientSubscriptionCallbackFunctions partial{};
    partial.onDataChange = table.onDataChange;
    s_QxClientSubscriptionApiCallbacks.setTagetFunctions(partial);
    LogCapture omitted;
    subscription->onDataChange_Callback(1, nullptr, 1, nullptr);
    subscription->onEventsReceived_Callback(1, nullptr, 1, nullptr);
    deliver();
    EXPECT_EQ(ErrorTexts(omitted), (std::vector<std::string>{prefix + "onEventsReceived()"}));
    s_QxClientSubscriptionApiCallbacks.resetTargetFunctions();
    EXPECT_EQ(calls.size(), 5u);
}

// A data change event carries its items with a reference each; its free function lets them and the arrays go.
TEST_F(ClientSubscriptionTest, ADataChangeEventReleasesWhatItCarries) {
    Observer observer;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&observer));
    QxEvent* event = QxEvent::createEvent(subscription.get());
    ASSERT_NE(event, nullptr);
    event->m_typeCode = 102;
    event->m_argument1 = 0 | (static_cast<uint64_t>(0) << 32);
    event->m_argument2 = reinterpret_cast<uintptr_t>(QxAllocateMemory(8));
    event->m_argument3 = reinterpret_cast<uintptr_t>(QxAllocateMemory(8));
    event->m_freeFunction = &QxClientSubscription::freeOnDataChangeEventData;
    QxClientSubscription::freeOutOfSyncEventData(event);  // another code's free function touches nothing
    EXPECT_NE(event->m_argument2, 0u);
    EXPECT_EQ(code(QxEventDispatcher::postOrDestroy(event)), OpcUa_Good);
    deliver();  // the leak checker sees the arrays
    EXPECT_EQ(observer.seen(), (std::vector<std::string>{"data 0/0"}));
}

// A subscription that outlives its session no longer points at it.
TEST_F(ClientSubscriptionTest, ASessionLetsItsSubscriptionsGo) {
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    {
        KwCmnPointer<QxClientSession> session(new QxClientSession());
        ASSERT_EQ(code(session->addSubscription_API(subscription.get())), OpcUa_Good);
        KwCmnPointer<QxClientSession> other(new QxClientSession());
        EXPECT_EQ(code(other->addSubscription_API(subscription.get())), OpcUa_BadInvalidArgument);
        EXPECT_EQ(code(other->addSubscription_API(nullptr)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(subscription->getRefCount(), 2);
    }
    EXPECT_EQ(subscription->getSession(), nullptr);
    EXPECT_EQ(subscription->getRefCount(), 1);
}

namespace {

// Keeps, per call, the items and what it took over from each entry (Int32 values, or the event fields).
class Receiver : public IClientSubscriptionCallback {
public:
    struct Call {
        std::string kind;
        std::vector<QxClientMonitoredItem*> items;
        std::vector<std::vector<int>> values;  // data: one value (none when empty); events: the fields
    };
    /* An observer lives while the subscription holds it: the dispatcher may
     * have taken it for a state change the test posted (connected, then not)
     * just before the test's clear, and calls it after. */
    ~Receiver() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (held.load() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        EXPECT_EQ(held.load(), 0) << "the subscription still holds its observer";
    }
    void addRefInterface() const override { ++held; }
    void releaseInterface() const override { --held; }
    void onStateChange(QxClientSubscription*, bool) override {}
    void onError(QxClientSubscription*, tagEnumStatusCode status) override {
        std::lock_guard<std::mutex> guard(lock);
        errors.push_back(code(status));
    }
    void onDataChange(QxClientSubscription*, unsigned int count, QxClientMonitoredItem** items, unsigned int valueCount,
                      DataValueStruct* values) override {
        EXPECT_EQ(count, valueCount);
        Call call{"data", {}, {}};
        for (unsigned int i = 0; i < count; ++i) {
            call.items.push_back(items[i]);
            ValueStruct taken;
            taken.swap(values[i].m_value);  // the receiver takes the value over
            call.values.push_back(taken.isNull() ? std::vector<int>{} : std::vector<int>{taken.getInt32()});
        }
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    }
    void onEventsReceived(QxClientSubscription*, unsigned int count, QxClientMonitoredItem** items,
                          unsigned int listCount, EventFieldListStruct* lists) override {
        EXPECT_EQ(count, listCount);
        Call call{"events", {}, {}};
        for (unsigned int i = 0; i < count; ++i) {
            call.items.push_back(items[i]);
            std::vector<int> fields;
            for (unsigned int f = 0; f < lists[i].m_noOfEventFields; ++f) fields.push_back(lists[i].m_eventFields[f].getInt32());
            call.values.push_back(fields);
        }
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    }
    std::mutex lock;
    std::vector<Call> calls;
    std::vector<unsigned int> errors;
    mutable std::atomic<int> held{0};
};

void AddChange(DataChangeNotification* block, unsigned int handle, int value) {
    MonitoredItemNotification* entry = block->addMonitoredItemNotification();
    entry->m_clientHandle = handle;
    entry->m_dataValue.m_value.setInt32(value);
}

void AddEvent(EventNotificationList* block, unsigned int handle, const std::vector<int>& fields) {
    EventNotificationList::EventFieldList* entry = block->addEventFieldList();
    entry->m_clientHandle = handle;
    for (int field : fields) entry->addValueReport()->m_value.setInt32(field);
}

}  // namespace

/* One observer call per block, in order; entries of unknown client handles
 * come with a null item and an empty value and ask for the clean-up once per
 * message; values and event fields are handed over, not copied; every entry
 * is counted. While disconnected no item is known. */
TEST_F(ClientSubscriptionTest, ProcessingHandsEachBlockOverWithUnknownItemsEmpty) {
    Receiver receiver;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&receiver));
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    ASSERT_TRUE(subscription->insertMonitoredItem(1, item.get()));
    EXPECT_FALSE(subscription->insertMonitoredItem(1, item.get())) << "a handle in use";
    EXPECT_FALSE(subscription->insertMonitoredItem(2, nullptr));
    subscription->changeConnectionState(true);

    ServerNotificationMessage message(ServerNotificationMessage::DataAndEvents, 7, 1, 0);
    DataChangeNotification* first = message.addDataChangeNotification();
    AddChange(first, 1, 10);
    AddChange(first, 99, 11);
    AddChange(message.addDataChangeNotification(), 1, 12);
    EventNotificationList* events = message.addEventNotificationList();
    AddEvent(events, 1, {20, 21});
    AddEvent(events, 98, {22});
    LogCapture log;
    subscription->processNotificatonMessage(message);

    ASSERT_EQ(receiver.calls.size(), 3u);
    EXPECT_EQ(receiver.calls[0].kind, "data");
    EXPECT_EQ(receiver.calls[0].items, (std::vector<QxClientMonitoredItem*>{item.get(), nullptr}));
    EXPECT_EQ(receiver.calls[0].values, (std::vector<std::vector<int>>{{10}, {}}));
    EXPECT_EQ(receiver.calls[1].items, (std::vector<QxClientMonitoredItem*>{item.get()}));
    EXPECT_EQ(receiver.calls[1].values, (std::vector<std::vector<int>>{{12}}));
    EXPECT_EQ(receiver.calls[2].kind, "events");
    EXPECT_EQ(receiver.calls[2].items, (std::vector<QxClientMonitoredItem*>{item.get(), nullptr}));
    EXPECT_EQ(receiver.calls[2].values, (std::vector<std::vector<int>>{{20, 21}, {}}));
    EXPECT_TRUE(first->m_monitoredItems.first()->m_dataValue.m_value.isNull()) << "moved out, not copied";
    EXPECT_EQ(subscription->getUnknownItemCleanupRequests(), 1u) << "once per message";
    EXPECT_EQ(ErrorTexts(log), (std::vector<std::string>{
                                   "No monitored item available for 2 notifications of the message; the first client "
                                   "IDs = 99, 98"}));
    EXPECT_EQ(item->getRefCount(), 2) << "the block's references were dropped";

    unsigned int items = 0, messages = 0, changes = 0, eventCount = 0;
    ASSERT_EQ(code(subscription->getDiagnosticInformation(&items, &messages, &changes, &eventCount)), OpcUa_Good);
    EXPECT_EQ(items, 1u);
    EXPECT_EQ(messages, 1u);
    EXPECT_EQ(changes, 3u);
    EXPECT_EQ(eventCount, 2u);

    subscription->changeConnectionState(false);
    ServerNotificationMessage late(ServerNotificationMessage::DataAndEvents, 7, 2, 0);
    AddChange(late.addDataChangeNotification(), 1, 13);
    subscription->processNotificatonMessage(late);
    ASSERT_EQ(receiver.calls.size(), 4u);
    EXPECT_EQ(receiver.calls[3].items, (std::vector<QxClientMonitoredItem*>{nullptr}));
    EXPECT_EQ(subscription->getUnknownItemCleanupRequests(), 2u);
    subscription->clear();
}

/* A server that names thousands of unknown client handles in one message,
 * and again in the next, gets one Error record per message: the count and
 * the first handles. Every entry is still handed over, with a null item. */
TEST_F(ClientSubscriptionTest, UnknownClientHandlesOfAMessageAreOneRecord) {
    Receiver receiver;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&receiver));
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    ASSERT_TRUE(subscription->insertMonitoredItem(1, item.get()));
    subscription->changeConnectionState(true);
    LogCapture log;
    for (unsigned int number : {1u, 2u}) {
        ServerNotificationMessage message(ServerNotificationMessage::DataAndEvents, 7, number, 0);
        for (int b = 0; b < 2; ++b) {
            DataChangeNotification* block = message.addDataChangeNotification();
            for (unsigned int i = 0; i < 2500; ++i) AddChange(block, 1000 + b * 2500 + i, 0);
        }
        AddChange(message.addDataChangeNotification(), 1, 5);
        EventNotificationList* events = message.addEventNotificationList();
        for (unsigned int i = 0; i < 10; ++i) AddEvent(events, 9000 + i, {1});
        subscription->processNotificatonMessage(message);
    }
    const std::string record =
        "No monitored item available for 5010 notifications of the message; the first client IDs = 1000, 1001, "
        "1002, ...";
    EXPECT_EQ(ErrorTexts(log), (std::vector<std::string>{record, record}));
    ASSERT_EQ(receiver.calls.size(), 8u);
    EXPECT_EQ(receiver.calls[0].items.size(), 2500u);
    EXPECT_EQ(receiver.calls[0].items[0], nullptr);
    EXPECT_EQ(receiver.calls[2].items, (std::vector<QxClientMonitoredItem*>{item.get()}));
    EXPECT_EQ(subscription->getUnknownItemCleanupRequests(), 2u) << "once per message";
    subscription->clear();
}

/* A status change from the server is always reported; a Bad one first takes
 * the subscription out of the session's connected set and marks it
 * disconnected, a Good one changes nothing. */
TEST_F(ClientSubscriptionTest, StatusChangesAreReportedAndABadOneDisconnects) {
    Receiver receiver;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&receiver));
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    ASSERT_NO_FATAL_FAILURE(connectInSession(subscription.get(), session.get()));

    ServerNotificationMessage good(ServerNotificationMessage::DataAndEvents, 7, 1, 0);
    good.addStatusChangeNotification()->m_status = QxStatus(OpcUa_GoodSubscriptionTransferred);
    subscription->processNotificatonMessage(good);
    EXPECT_TRUE(subscription->isConnected_API());
    EXPECT_EQ(session->getConnectedSubscriptions().size(), 1u);

    ServerNotificationMessage bad(ServerNotificationMessage::DataAndEvents, 7, 2, 0);
    bad.addStatusChangeNotification()->m_status = QxStatus(OpcUa_BadTimeout);
    subscription->processNotificatonMessage(bad);
    EXPECT_FALSE(subscription->isConnected_API());
    EXPECT_TRUE(session->getConnectedSubscriptions().empty());
    deliver();
    {
        std::lock_guard<std::mutex> guard(receiver.lock);
        EXPECT_EQ(receiver.errors,
                  (std::vector<unsigned int>{OpcUa_GoodSubscriptionTransferred, OpcUa_BadTimeout}));
    }
    session->clearSynchronizationSets();
    ASSERT_EQ(code(session->removeSubscription_API(subscription.get())), OpcUa_Good);
}

/* A server that sends thousands of status changes in one message cannot queue as many events for the
 * application: the first few are reported, the rest logged as a count; a Bad one among the rest still
 * disconnects the subscription. */
TEST_F(ClientSubscriptionTest, TheStatusChangesReportedFromOneMessageAreBounded) {
    LogCapture log;
    Receiver receiver;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&receiver));
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    ASSERT_NO_FATAL_FAILURE(connectInSession(subscription.get(), session.get()));

    const unsigned int sent = 10000;
    ServerNotificationMessage flood(ServerNotificationMessage::DataAndEvents, 7, 1, 0);
    for (unsigned int i = 0; i < sent; ++i)
        flood.addStatusChangeNotification()->m_status = QxStatus(i + 1 == sent ? OpcUa_BadTimeout : OpcUa_Good);
    subscription->processNotificatonMessage(flood);
    EXPECT_FALSE(subscription->isConnected_API());
    EXPECT_TRUE(session->getConnectedSubscriptions().empty());
    deliver();
    {
        std::lock_guard<std::mutex> guard(receiver.lock);
        EXPECT_EQ(receiver.errors,
                  std::vector<unsigned int>(QxClientSubscription::cMaxReportedStatusChanges, OpcUa_Good));
    }
    const std::string dropped = std::to_string(sent - QxClientSubscription::cMaxReportedStatusChanges) +
                                " status changes of one message beyond " +
                                std::to_string(QxClientSubscription::cMaxReportedStatusChanges) + " not reported";
    size_t found = 0;
    for (const CapturedRecord& record : log.records())
        found += record.message.find(dropped) != std::string::npos ? 1 : 0;
    EXPECT_EQ(found, 1u) << dropped;
    session->clearSynchronizationSets();
    ASSERT_EQ(code(session->removeSubscription_API(subscription.get())), OpcUa_Good);
}

/* A Bad status change while the scheduler runs a pass: the pass holds the lifetime lock (the scheduler's)
 * and its actions take a session's lock, so the subscription must leave the session's list without
 * holding the session's lock into the scheduler, or both threads wait for each other. A thread holds the
 * lifetime lock as a pass does and waits for the session's lock, which it must get once the
 * subscription is out of the list. */
TEST_F(ClientSubscriptionTest, ABadStatusChangeLeavesTheSessionWithoutHoldingItsLockIntoTheScheduler) {
    ASSERT_NE(Scheduler::instance(true), nullptr);  // not started: the pass is the thread below
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    ASSERT_NO_FATAL_FAILURE(connectInSession(subscription.get(), session.get()));

    std::promise<void> passHolds;
    std::atomic<bool> gotSessionLock{false};
    std::thread pass([&] {
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        passHolds.set_value();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!gotSessionLock && std::chrono::steady_clock::now() < end) {
            if (session->getLock().tryLock()) {
                // Out of the list: the status change is on its way to the scheduler, or past it.
                if (session->getConnectedSubscriptions().empty()) gotSessionLock = true;
                session->getLock().unlock();
            }
            std::this_thread::yield();
        }
    });
    passHolds.get_future().wait();
    ServerNotificationMessage bad(ServerNotificationMessage::DataAndEvents, 7, 1, 0);
    bad.addStatusChangeNotification()->m_status = QxStatus(OpcUa_BadTimeout);
    subscription->processNotificatonMessage(bad);
    pass.join();
    EXPECT_TRUE(gotSessionLock) << "the session's lock was held while the scheduler's was waited for";
    EXPECT_FALSE(subscription->isConnected_API());
    EXPECT_TRUE(session->getConnectedSubscriptions().empty());
    deliver();
    session->clearSynchronizationSets();
    ASSERT_EQ(code(session->removeSubscription_API(subscription.get())), OpcUa_Good);
    Scheduler::destroy();
}

}  // namespace clientsubscription_test
