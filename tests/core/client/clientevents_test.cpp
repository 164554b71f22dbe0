/*
 * Posts events from client sessions, subscriptions and monitored items to the single
 * QxEventDispatcher, then checks the callbacks, the reference counts and the log. A test posts on
 * its own thread and calls deliver(), which stops and restarts the dispatcher, so that the results
 * can be read without racing the dispatcher's thread. Fakes record the callbacks, or hold the
 * dispatcher inside one where a test needs an event to stay queued. The fixture sets up Statics
 * before the dispatcher and takes both down in the opposite order.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientevents_test {

namespace {

// What the application's callbacks saw, as "error <status>" and "state <flag>".
struct Calls {
    // Guards add(), which runs on the dispatcher's thread. The tests read the list without the
    // lock, so they do it only after deliver() or while the dispatcher is stopped.
    std::mutex mutex;
    std::vector<std::string> seen;
    void add(const std::string& call) {
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(call);
    }
};

// One template serves session, subscription and item because all three declare these two callbacks
// alike; with override, a base whose signature differs does not compile.
template <class Base>
class Fake : public Base {
public:
    void onError_Callback(tagEnumStatusCode status) override {
        calls.add("error " + std::to_string(static_cast<unsigned int>(status)));
    }
    void onStateChange_Callback(bool connected) override { calls.add(std::string("state ") + (connected ? "1" : "0")); }
    Calls calls;
};

class FakeSession : public Fake<QxClientSession> {
public:
    // Only calls that ask for the out-of-sync objects are counted. The base is not called, so the
    // collected sets stay filled for the test to inspect and to empty with
    // clearSynchronizationSets().
    void synchronizeTargetStates(bool outOfSyncOnly) override {
        if (outOfSyncOnly) ++synchronizations;
    }
    int synchronizations = 0;
};

// Holds the dispatcher's thread inside its error callback until opened, so
// that what is posted meanwhile stays queued for as long as the test needs.
class Blocker : public QxClientSubscription {
public:
    // Waiting does not use up the future, so once the gate is open any later error callback
    // returns at once.
    void onError_Callback(tagEnumStatusCode) override { opened.wait(); }
    // May be called once per blocker: a second set_value() on the same promise throws.
    void open() { gate.set_value(); }

private:
    // Must stay declared before the future below, whose initializer takes it from this promise;
    // members are initialized in order of declaration.
    std::promise<void> gate;
    std::future<void> opened = gate.get_future();
};

class ClientEventsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }
    void TearDown() override {
        QxEventDispatcher::destroy();
        Statics::uninit();
    }
    // Delivers everything posted so far and starts the dispatcher again.
    static void deliver() {
        // A failed ASSERT leaves only this helper, not the test that called it, and a failed stop
        // skips the start.
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }
};

}  // namespace

TEST_F(ClientEventsTest, ClassCodes) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    const std::pair<ApiObject*, unsigned int> objects[] = {{session.get(), 3}, {subscription.get(), 5}, {item.get(), 1}};
    for (const auto& object : objects) {
        EXPECT_EQ(static_cast<unsigned int>(object.first->getApiObjectType()), object.second);
        // The list holds the three codes in use plus 0 and 8, so each object has to match once and
        // be refused four times: the session says yes to 3 and no to 0, 1, 5 and 8.
        for (unsigned int other : {0u, 1u, 3u, 5u, 8u})
            EXPECT_EQ(object.first->isOfType(static_cast<tagEnumApiClassType>(other)), other == object.second);
    }
}

TEST_F(ClientEventsTest, ErrorsAndStateChangesReachTheirOwnCallbacksInOrder) {
    KwCmnPointer<Fake<QxClientSubscription>> subscription(new Fake<QxClientSubscription>());
    KwCmnPointer<Fake<QxClientMonitoredItem>> item(new Fake<QxClientMonitoredItem>());
    // The posts to the two objects are interleaved on purpose. Each fake keeps its own list, so
    // the order is checked per object and not between the two.
    EXPECT_EQ(code(subscription->postOnErrorEvent(QxStatus(OpcUa_BadTimeout))), OpcUa_Good);
    EXPECT_EQ(code(subscription->postOnStateChangeEvent(true)), OpcUa_Good);
    EXPECT_EQ(code(item->postOnStateChangeEvent(false)), OpcUa_Good);
    EXPECT_EQ(code(item->postOnErrorEvent(QxStatus(OpcUa_BadNodeIdUnknown))), OpcUa_Good);
    EXPECT_EQ(code(subscription->postOnStateChangeEvent(false)), OpcUa_Good);
    deliver();
    EXPECT_EQ(subscription->calls.seen,
              (std::vector<std::string>{"error " + std::to_string(OpcUa_BadTimeout), "state 1", "state 0"}));
    EXPECT_EQ(item->calls.seen,
              (std::vector<std::string>{"state 0", "error " + std::to_string(OpcUa_BadNodeIdUnknown)}));
    // Back to the one reference held here: the delivered events no longer keep their receiver.
    EXPECT_EQ(subscription->getRefCount(), 1);
    EXPECT_EQ(item->getRefCount(), 1);
}

// 301 carries whether the session is connected, and only when that changed.
TEST_F(ClientEventsTest, SessionReportsEachConnectionStateOnce) {
    KwCmnPointer<FakeSession> session(new FakeSession());
    EXPECT_EQ(code(session->postOnErrorEvent(QxStatus(OpcUa_BadConnectionClosed))), OpcUa_Good);
    EXPECT_EQ(code(session->postOnStateChangeEvent()), OpcUa_Good);  // still disconnected: nothing
    // From here the first post reports "state 1" and the second adds nothing. The flag has to be
    // taken when posting, since the session may be disconnected again before the dispatcher gets
    // to the event.
    session->setActualState(QxClientSession::SessionStateConnected);
    EXPECT_EQ(code(session->postOnStateChangeEvent()), OpcUa_Good);
    EXPECT_EQ(code(session->postOnStateChangeEvent()), OpcUa_Good);
    session->setActualState(QxClientSession::SessionStateDisconnected);
    EXPECT_EQ(code(session->postOnStateChangeEvent()), OpcUa_Good);
    deliver();
    EXPECT_EQ(session->calls.seen,
              (std::vector<std::string>{"error " + std::to_string(OpcUa_BadConnectionClosed), "state 1", "state 0"}));
    EXPECT_EQ(session->getRefCount(), 1);
}

// The session collects what is out of sync only while it reconnects on its own
// and is meant to be connected; in every other case the carried references go.
TEST_F(ClientEventsTest, OutOfSyncReportsAreCollectedOnlyWhileReconnecting) {
    struct Case {
        unsigned int autoReconnect;
        unsigned int target;
        bool collects;
    };
    // One row for each combination of a zero or nonzero interval with a connected or disconnected
    // target; only the last meets both conditions.
    const Case cases[] = {{0, QxClientSession::SessionStateConnected, false},
                          {5000, QxClientSession::SessionStateDisconnected, false},
                          {0, QxClientSession::SessionStateDisconnected, false},
                          {5000, QxClientSession::SessionStateConnected, true}};
    for (const Case& c : cases) {
        // New objects for each row, so the reference counts below start from 1 and no set carries
        // over.
        KwCmnPointer<FakeSession> session(new FakeSession());
        KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
        KwCmnPointer<QxClientMonitoredItem> item1(new QxClientMonitoredItem());
        KwCmnPointer<QxClientMonitoredItem> item2(new QxClientMonitoredItem());
        session->setAutoReconnectInterval_API(c.autoReconnect);
        session->setTargetState(c.target);

        EXPECT_EQ(code(subscription->postOutOfSyncEvent(session.get())), OpcUa_Good);
        // The null entry must be skipped: three entries go in, and two items are expected in the
        // session's set.
        const std::set<QxClientMonitoredItem*> items = {item1.get(), item2.get(), nullptr};
        EXPECT_EQ(code(QxClientMonitoredItem::postOutOfSyncEvent(session.get(), subscription.get(), items)), OpcUa_Good);
        deliver();

        const std::string name = std::to_string(c.autoReconnect) + "/" + std::to_string(c.target);
        // Each of the two posts, the subscription's and the items', asks for one synchronization,
        // hence 2.
        EXPECT_EQ(session->synchronizations, c.collects ? 2 : 0) << name;
        EXPECT_EQ(session->getSubscriptionsToSynchronize().size(), c.collects ? 1u : 0u) << name;
        EXPECT_EQ(session->getMonitoredItemsToSynchronize(subscription.get()).size(), c.collects ? 2u : 0u) << name;
        // Held by the test, and by the session's sets when collected.
        EXPECT_EQ(subscription->getRefCount(), c.collects ? 3 : 1) << name;
        // The session holds an item once but the subscription twice, which gives 2 here against 3
        // above.
        EXPECT_EQ(item1->getRefCount(), c.collects ? 2 : 1) << name;
        // Gives up what the session collected; in the rows that collect nothing the counts are 1
        // already and must stay there.
        session->clearSynchronizationSets();
        EXPECT_EQ(subscription->getRefCount(), 1) << name;
        EXPECT_EQ(item2->getRefCount(), 1) << name;
        EXPECT_EQ(session->getRefCount(), 1) << name;
    }
}

// Refused posts and failed arguments leave no reference and no array behind
// (the leak checker watches the arrays).
TEST_F(ClientEventsTest, RefusedOutOfSyncReportsReleaseWhatTheyCarry) {
    KwCmnPointer<FakeSession> session(new FakeSession());
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    const std::set<QxClientMonitoredItem*> items = {item.get()};

    // With the dispatcher still running, these three fail for their null argument alone, not for
    // its state.
    EXPECT_EQ(code(subscription->postOutOfSyncEvent(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(QxClientMonitoredItem::postOutOfSyncEvent(nullptr, subscription.get(), items)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(QxClientMonitoredItem::postOutOfSyncEvent(session.get(), nullptr, items)),
              OpcUa_BadInvalidArgument);

    // From here a stopped dispatcher refuses valid posts, so the references taken for each event
    // have to be returned by the post itself.
    ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
    EXPECT_EQ(code(subscription->postOutOfSyncEvent(session.get())), OpcUa_BadInvalidState);
    EXPECT_EQ(code(QxClientMonitoredItem::postOutOfSyncEvent(session.get(), subscription.get(), items)),
              OpcUa_BadInvalidState);
    EXPECT_EQ(code(subscription->postOnErrorEvent(QxStatus(OpcUa_BadTimeout))), OpcUa_BadInvalidState);
    EXPECT_EQ(code(session->postOnErrorEvent(QxStatus(OpcUa_BadTimeout))), OpcUa_BadInvalidState);
    EXPECT_EQ(subscription->getRefCount(), 1);
    EXPECT_EQ(item->getRefCount(), 1);
    EXPECT_EQ(session->getRefCount(), 1);
    EXPECT_TRUE(session->calls.seen.empty());

    // The free functions touch nothing of another code.
    QxEvent* other = QxEvent::createEvent(session.get());
    // The argument points to the subscription without a reference of its own. If a free function
    // released it, the count would fall from 1 to 0 and the object would be gone while the test
    // still uses it.
    other->m_typeCode = 300;
    other->m_argument1 = reinterpret_cast<uintptr_t>(subscription.get());
    QxClientSubscription::freeOutOfSyncEventData(other);
    QxClientMonitoredItem::freeOutOfSyncEventData(other);
    EXPECT_EQ(subscription->getRefCount(), 1);
    // This event was never posted, so the test has to destroy it.
    QxEvent::destroyEvent(other);
    ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
}

// A report that keeps the only remaining reference keeps its object alive until it is processed.
TEST_F(ClientEventsTest, AnEventKeepsItsObjectsAliveUntilProcessed) {
    // The running dispatcher could otherwise process the report before the
    // test drops its reference; held behind the blocker, it is still queued.
    KwCmnPointer<Blocker> blocker(new Blocker());
    // Has to be posted before the report, so that the dispatcher is held by the time it would
    // reach it.
    ASSERT_EQ(code(blocker->postOnErrorEvent(QxStatus(OpcUa_BadTimeout))), OpcUa_Good);
    KwCmnPointer<FakeSession> session(new FakeSession());
    // With interval 0 the session does not collect the subscription, so processing the report lets
    // go of the last reference.
    session->setAutoReconnectInterval_API(0);
    QxClientSubscription* subscription = new QxClientSubscription();
    // The count goes to 1 here, to 2 with the post, and back to 1 when the test releases its own.
    subscription->addRef();
    EXPECT_EQ(code(subscription->postOutOfSyncEvent(session.get())), OpcUa_Good);
    EXPECT_GE(QxEventDispatcher::instance()->getQueuedCount(), 1u) << "the report waits behind the blocker";
    EXPECT_EQ(subscription->release(), 1) << "the event's own reference";
    // Must come before deliver(), which needs the held thread to move on to the rest of the queue.
    blocker->open();
    deliver();  // the free function drops the last one; the leak checker sees the rest
}

// Posting accepts any type code; whether the receiver knows it is decided on delivery, where an
// unknown one is logged as an error and dropped.
TEST_F(ClientEventsTest, UnknownCodesAreDroppedWithARecord) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    // Installed before the first post, because the running dispatcher may drop an event at once.
    LogCapture log;
    const std::pair<IEventReceiver*, uint32_t> posts[] = {
        {session.get(), 100}, {subscription.get(), 300}, {item.get(), 103}, {session.get(), 7}};
    for (const auto& post : posts) {
        QxEvent* event = QxEvent::createEvent(post.first);
        event->m_typeCode = post.second;
        EXPECT_EQ(code(QxEventDispatcher::postOrDestroy(event)), OpcUa_Good);
    }
    deliver();
    std::vector<std::string> seen;
    for (const CapturedRecord& record : log.records()) {
        if (record.level != NaltoUtil::TraceLevel::Error) continue;
        // Keeps the part of the source before its first parenthesis, so the method's signature
        // does not matter; a source without one is kept whole.
        seen.push_back(record.source.substr(0, record.source.find('(')) + ": " + record.message);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"QxClientSession: Dropped an event of type 100",
                                              "QxClientSubscription: Dropped an event of type 300",
                                              "QxClientMonitoredItem: Dropped an event of type 103",
                                              "QxClientSession: Dropped an event of type 7"}));
}

}  // namespace clientevents_test
