// Session publishing: Publish, acknowledgements, timer expiries, Republish, removal and the retransmission queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/datavaluereport.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "fed_subscription.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/serverresponserecord.h"
#include "nalto_logger.h"
#include "qx_statics.h"
#include "tests/core/server/address_space_fixture.h"
#include "tests/utils/log_capture.h"
#include "worker_session.h"

namespace publishing_test {

namespace {

using Message = KwCmnPointer<ServerNotificationMessage>;

/* Every answer a pending call gets: faults and hand-backs through the stack's
 * response sink, messages through the publish sender. A call answered twice
 * fails the test. */
class Answers {
public:
    // A fault or a hand-back fills the status alone. Since a hand-back is Good as well, the type
    // is what tells it from a message: it stays -1 unless a message went out.
    struct Answer {
        unsigned int status = 0;  // Good for a message
        unsigned int sequence = 0;
        unsigned int subscription = 0;
        int type = -1;  // the message type, -1 without a message
        std::vector<uint32_t> available;
    };
    // The two sinks are static functions without an object of their own, so they find the instance
    // through s_current. It is set before they are installed, so that no answer arrives while it
    // is null.
    void install() {
        s_current = this;
        FoundationStack::setServerResponseSink(&fromStack);
        ServerPublishWorkItem::setSender(&fromWorker);
    }
    // Takes the steps of install() backwards: the sinks go first, then the instance they use.
    void uninstall() {
        ServerPublishWorkItem::setSender(nullptr);
        FoundationStack::setServerResponseSink(nullptr);
        s_current = nullptr;
    }
    // Returns a copy taken under the lock, because other threads may add answers while the test
    // looks at the result.
    std::map<void*, Answer> all() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_answers;
    }
    // An unanswered call fails the test but still returns a default answer, so the test can go on.
    // That default has status Good and type -1, so a following check of the status alone may pass.
    Answer of(void* call) {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_answers.find(call);
        EXPECT_NE(found, m_answers.end()) << "call " << call << " was not answered";
        return found == m_answers.end() ? Answer() : found->second;
    }
    bool answered(void* call) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_answers.count(call) != 0;
    }
    // The map is sorted by call address and cannot tell which answer came first, so the order of
    // arrival is kept in its own list.
    std::vector<void*> order() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_order;
    }

private:
    // A second answer for a call fails the test, then replaces the first one and enters the order
    // again. The calls are only compared as addresses, which is why each request of a test needs
    // an address of its own.
    void add(void* call, const Answer& answer) {
        std::lock_guard<std::mutex> guard(m_mutex);
        EXPECT_EQ(m_answers.count(call), 0u) << "call " << call << " answered twice";
        m_answers[call] = answer;
        m_order.push_back(call);
    }
    static void fromStack(const ServerResponseRecord& record) {
        if (s_current == nullptr) return;
        Answer answer;
        answer.status = static_cast<unsigned int>(record.status);
        s_current->add(record.stackContext, answer);
    }
    // Stands in for the sending of a message. Without a message the request is ended with a fault,
    // which reaches fromStack through the stack's sink. It returns right after that, since
    // recording the fault here too would count the call as answered twice.
    static void fromWorker(ServerPublishRequest* request, ServerNotificationMessage* message, tagEnumStatusCode status) {
        if (message == nullptr) {
            request->endResponseWithFault(status);
            return;
        }
        Answer answer;
        answer.sequence = message->getSequenceNumber();
        answer.subscription = message->getSubscriptionId();
        answer.type = message->getMessageType();
        answer.available = message->m_availableSequenceNumbers;
        // Detaching takes the call away from the request, so whichever side detaches first is the
        // one that answers. The other side gets null and records nothing.
        void* call = request->detachStackContext();
        // A call that was answered meanwhile (its session closed) gets nothing more.
        if (call != nullptr && s_current != nullptr) s_current->add(call, answer);
    }
    static Answers* s_current;
    std::mutex m_mutex;
    std::map<void*, Answer> m_answers;
    std::vector<void*> m_order;
};
Answers* Answers::s_current = nullptr;

// Counts what the session reports. The counters are atomic because the threaded tests cause
// reports from several threads at once. The vector has no lock: the tests here call republish from
// the test's own thread only.
class RecordingDiagnostics : public QxServerDiagnostics {
public:
    void onPublishRequestEnqueued(const NodeIdStruct&) override { ++enqueued; }
    void onPublishRequestDequeued(const NodeIdStruct&) override { ++dequeued; }
    void onSubscriptionIsLate(const NodeIdStruct&, unsigned int) override { ++late; }
    void onNotificationMessageDiscardedFromRetransmissionQueue(const NodeIdStruct&, unsigned int) override {
        ++discarded;
    }
    void onNotificationMessageRepublished(const NodeIdStruct&, unsigned int id, bool found) override {
        republished.push_back({id, found});
    }
    std::atomic<int> enqueued{0}, dequeued{0}, late{0}, discarded{0};
    std::vector<std::pair<unsigned int, bool>> republished;
};

// A session whose worker items are kept for the test to run (or refused).
using TestSession = WorkerSession;

// Lets a test choose whether the endpoint counts as open, which decides how parked requests end
// when the last subscription is removed.
class OpenEndpoint : public QxServerEndpoint {
public:
    bool open = true;
    bool getIsOpen_API() override { return open; }
};

// Compares the start of each message only, so text that follows the given prefix does not matter.
// An exact level is required: a Fatal record is not counted as an Error.
size_t Count(LogCapture& log, const std::string& text, unsigned int level) {
    size_t count = 0;
    for (const CapturedRecord& record : log.records())
        if (record.level == level && record.message.compare(0, text.size(), text) == 0) ++count;
    return count;
}

// The returned pointer holds the only reference. The checks of the reference count rely on that to
// see whether the queue kept one.
Message DataMessage(unsigned int subscription, unsigned int sequence) {
    return Message(new ServerNotificationMessage(ServerNotificationMessage::DataAndEvents, subscription, sequence, 0));
}

// What a message of values data changes without heap memory holds by the estimate the queue counts.
unsigned long long Bytes(unsigned int values) {
    return ServerNotificationMessage::cMessageBytes + values * DataValueReport::cEntryBytes;
}

// A data message of values data changes; with text, its first value a string of that many bytes.
Message SizedMessage(unsigned int subscription, unsigned int sequence, unsigned int values, size_t text = 0) {
    Message message = DataMessage(subscription, sequence);
    DataChangeNotification* data = message->addDataChangeNotification();
    EXPECT_NE(data, nullptr);
    for (unsigned int i = 0; data != nullptr && i < values; ++i) {
        MonitoredItemNotification* item = data->addMonitoredItemNotification();
        EXPECT_NE(item, nullptr);
        if (item == nullptr) break;
        item->m_clientHandle = i;
        // Only the first value gets the text, so the message grows by one string however many
        // values it has.
        if (i == 0 && text > 0) {
            EXPECT_EQ(code(item->m_dataValue.m_value.setString(std::string(text, 'x').c_str())), OpcUa_Good);
        }
    }
    return message;
}

class PublishingTest : public AddressSpaceTest {
protected:
    // The session is made last, when the application with its settings, the diagnostics and the
    // answer sinks that its work reaches are in place.
    void SetUp() override {
        AddressSpaceTest::SetUp();
        QxApplication::m_instance = m_app.get();
        m_diagnostics = new RecordingDiagnostics();
        QxServerDiagnostics::setInstance(m_diagnostics.get());
        m_answers.install();
        m_session = new TestSession();
        m_session->setSessionNumber(7);
        m_session->setName("S7");
    }
    // The order matters. Work items still kept are run first, then clear() breaks the cycle
    // between the session and its subscriptions, and a second run() handles the items that
    // clearing may have added. The sinks stay installed until the session is released, so that
    // answers given on the way still find them.
    void TearDown() override {
        if (!m_session.isNull()) {
            m_session->run();
            m_session->setEndpoint(nullptr);
            m_session->clear();  // subscriptions hold their session
            m_session->run();
        }
        m_subscriptions.clear();
        m_session = nullptr;
        m_answers.uninstall();
        QxServerDiagnostics::setInstance(nullptr);
        m_diagnostics = nullptr;
        QxApplication::m_instance = nullptr;
        AddressSpaceTest::TearDown();
    }

    // Adds a subscription to the current session and returns a plain pointer. The fixture's list
    // holds its own reference, so the pointer stays valid after the session has removed the
    // subscription, until m_subscriptions is cleared. The threaded tests need this, because their
    // timers go on using removed subscriptions.
    FedSubscription* subscription(unsigned int id, unsigned char priority = 0) {
        QxServerSubscription::Parameters parameters;
        parameters.priority = priority;
        FedSubscription* fed = new FedSubscription(id, parameters);
        KwCmnPointer<QxServerSubscription> created(fed);
        created->setSession(m_session.get());
        EXPECT_EQ(code(m_session->addSubscription(created.get())), OpcUa_Good);
        m_subscriptions.push_back(created);
        return fed;
    }
    // A Publish request whose call is the address of call; the session owns it unless the answer is bad.
    ServerPublishRequest* request(void* call, unsigned long long deadline = ServerPublishRequest::cNeverExpires,
                                  std::vector<ServerPublishRequest::Acknowledgement> acks = {}) {
        ServerPublishRequest* made = new ServerPublishRequest(m_session.get(), &m_answers, call, 0, deadline);
        EXPECT_EQ(code(made->setAcknowledgements(acks.data(), acks.size())), OpcUa_Good);
        return made;
    }
    // What the Publish handler does: a bad status is answered with a fault of it.
    unsigned int publish(ServerPublishRequest* made) {
        // With a good status the request belongs to the session and may already be gone, so it
        // must not be touched after this call. Only a refused one is still the caller's to answer
        // and delete.
        const tagEnumStatusCode status = m_session->publish(made);
        if (QxStatusIsBad(status)) {
            made->endResponseWithFault(status);
            delete made;
        }
        // Running the kept work items here means that a message sent for this request is recorded
        // before the helper returns. Tests can therefore read the answer at once.
        m_session->run();
        return code(status);
    }
    // Does not run the work items, unlike publish(). A test that wants to see the messages of an
    // expiry calls run() on the session afterwards.
    unsigned int expire(QxServerSubscription* which) { return code(m_session->publishingTimerExpired(which)); }
    // As the Publish handler hands requests over: each registered as open, then under both locks.
    void publishAsTheHandler(int* calls, int count) {
        // Runs on several threads at once and leaves the work items alone. The test runs them on
        // its own thread after the publishers are joined.
        for (int i = 0; i < count; ++i) {
            ServerPublishRequest* made = request(&calls[i]);
            m_session->onStartAsyncRequestProcessing(made);
            // The session lock is taken before the lifetime lock for every request. Two threads
            // that took these locks in opposite orders could wait for each other forever.
            NaltoUtil::SyncLock session(m_session->getSessionLock());
            NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
            const tagEnumStatusCode status = m_session->publish(made);
            if (QxStatusIsBad(status)) {
                made->endResponseWithFault(status);
                delete made;
            }
        }
    }
    /* The publishing timers' work items until stop, as "Qx:Publish Thread"
     * runs them, each subscription in turn ready with pending messages. */
    static std::thread expiring(std::vector<FedSubscription*> subs, int pending, std::atomic<bool>& stop) {
        // The list is copied into the thread but stop is held by reference, so the caller has to
        // join the thread before stop goes out of scope.
        return std::thread([subs, pending, &stop] {
            for (size_t tick = 0; !stop.load(); ++tick) {
                // Takes the subscriptions in turn: with three of them, ticks 0, 1, 2, 3 use the
                // first, second, third and first again.
                FedSubscription* sub = subs[tick % subs.size()];
                {
                    // Messages and state are set together under the lifetime lock, so that a
                    // publishing thread holding it never sees one without the other. The block
                    // ends before the work item runs, which therefore starts without this lock.
                    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
                    sub->setPendingMessages(pending);
                    sub->setPublishState(QxServerSubscription::ReadyToPublish);
                }
                SubscriptionPublishWorkItem(sub).execute();
            }
        });
    }

    // Declared first and so destroyed last: the capture exists before the application is made and
    // until after it is gone.
    LogCapture m_log;
    KwCmnPointer<QxApplication> m_app{new QxApplication()};
    KwCmnPointer<RecordingDiagnostics> m_diagnostics;
    Answers m_answers;
    KwCmnPointer<TestSession> m_session;
    std::vector<KwCmnPointer<QxServerSubscription>> m_subscriptions;
};

// ------------------------------------------------------------ retransmission queue

TEST_F(PublishingTest, AFullRetransmissionQueueDiscardsExactlyTheOldestOfAnySubscription) {
    // Ten messages fill the queue. The loop gives even i to subscription 1 and odd i to
    // subscription 2: i = 0 is message 1, i = 1 is message 101, and i = 9 is message 105.
    NotificationMessageRetransmissionQueue queue(10);
    std::vector<Message> discarded;
    // Interleaved: subscription 1 has 1,2,3,4,5; subscription 2 has 101..105.
    for (unsigned int i = 0; i < 10; ++i)
        ASSERT_EQ(code(queue.enqueue(DataMessage(i % 2 + 1, (i % 2) * 100 + i / 2 + 1), discarded)), OpcUa_Good);
    EXPECT_TRUE(discarded.empty());
    std::vector<uint32_t> numbers{77};  // what the caller had stays
    EXPECT_EQ(code(queue.getAvailableSequenceNumbers(2, numbers)), OpcUa_Good);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{77, 101, 102, 103, 104, 105}));

    Message newest = DataMessage(2, 106);
    // The eleventh message belongs to subscription 2, but the one to go is message 1 of
    // subscription 1. Age over the whole queue decides, not the subscription of the new message.
    ASSERT_EQ(code(queue.enqueue(newest, discarded)), OpcUa_Good);
    ASSERT_EQ(discarded.size(), 1u);
    EXPECT_EQ(discarded[0]->getSubscriptionId(), 1u);
    EXPECT_EQ(discarded[0]->getSequenceNumber(), 1u);
    EXPECT_EQ(queue.getCount(), 10u);
    // A discarded message can no longer be acknowledged; its number is as unknown as one that was
    // never sent.
    EXPECT_EQ(code(queue.acknowledge(1, 1)), OpcUa_BadSequenceNumberUnknown);

    Message found;
    // Looking a message up twice shows that a lookup does not take it out of the queue.
    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(code(queue.lookup(2, 106, found)), OpcUa_Good);
        EXPECT_EQ(found.get(), newest.get());
    }
    // Subscription and number have to match together: 106 exists, but for subscription 2. The
    // failed lookup also clears the pointer, which still held the message found before.
    EXPECT_EQ(code(queue.lookup(1, 106, found)), OpcUa_BadMessageNotAvailable);
    EXPECT_TRUE(found.isNull());
    EXPECT_EQ(code(queue.acknowledge(2, 106)), OpcUa_Good);
    EXPECT_EQ(code(queue.acknowledge(2, 106)), OpcUa_BadSequenceNumberUnknown);
    // A subscription without messages is no error and removes nothing. Of the ten messages, 106
    // was acknowledged, which leaves 9, and subscription 1 then gives up its remaining four, 2 to
    // 5, which leaves 5.
    EXPECT_EQ(code(queue.acknowledgeAll(9)), OpcUa_Good);
    EXPECT_EQ(queue.getCount(), 9u);
    EXPECT_EQ(code(queue.acknowledgeAll(1)), OpcUa_Good);
    EXPECT_EQ(queue.getCount(), 5u);
    numbers.clear();
    queue.getAvailableSequenceNumbers(1, numbers);
    EXPECT_TRUE(numbers.empty());
    EXPECT_EQ(code(queue.enqueue(nullptr, discarded)), OpcUa_BadInvalidArgument);
    // The queue's references are the only ones besides ours.
    EXPECT_EQ(newest->getRefCount(), 1);
}

/* The bound in bytes: the newest messages stay within it, the oldest going
 * first; one larger than it alone is not kept and makes nothing go; 0 is no
 * bound; the count's bound stays beside it; a value's heap bytes count. */
TEST_F(PublishingTest, TheRetransmissionQueueKeepsItsNewestMessagesWithinItsBoundInBytes) {
    struct Case {
        const char* name;
        unsigned long long limit;
        std::vector<unsigned int> values;  // per message, numbered from 1
        std::vector<uint32_t> kept;
        unsigned int droppedForBytes;        // summed over the enqueues
        std::vector<uint32_t> ignored;       // sent but not kept
        uint32_t textOf;                     // the message whose first value is a text of 8 KiB (0: none)
    };
    const unsigned long long one = Bytes(1);
    // The sizes depend on what a message costs in relation to a value. In the third case messages
    // 1 and 2 go, leaving two messages with 5 values within a bound of three messages with 3
    // values, so a message must cost at least 2 values. In the fifth case 8 values must exceed
    // that same bound, so it must cost less than 2.5 values. Changing either size constant can
    // upset these cases.
    const Case cases[] = {
        {"within the bound every message stays", 3 * one, {1, 1, 1}, {1, 2, 3}, 0, {}, 0},
        {"past it the oldest go first", 3 * one, {1, 1, 1, 1, 1}, {3, 4, 5}, 2, {}, 0},
        {"a larger message makes as many go as it needs", 3 * one, {1, 1, 1, 4}, {3, 4}, 2, {}, 0},
        {"a message of exactly the bound is kept", Bytes(2), {2, 2}, {2}, 1, {}, 0},
        {"one larger than the bound alone is not kept and takes nothing", 3 * one, {1, 1, 8, 1}, {1, 2, 4}, 1, {3}, 0},
        {"0: no bound", 0, {1, 5000, 1}, {1, 2, 3}, 0, {}, 0},
        {"the count's bound stays beside it", 100 * one, std::vector<unsigned int>(12, 1),
         {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0, {}, 0},
        {"a value's heap bytes count", one + 4096, {1, 1, 1}, {1, 3}, 1, {2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationMessageRetransmissionQueue queue(10);
        std::vector<uint32_t> ignored, gone;
        unsigned int droppedForBytes = 0;
        for (size_t i = 0; i < c.values.size(); ++i) {
            const uint32_t sequence = static_cast<uint32_t>(i + 1);
            // Only the message named by textOf carries the text of 8192 bytes. In the last case
            // that alone exceeds a bound of one message plus 4096 bytes.
            Message message = SizedMessage(1, sequence, c.values[i], sequence == c.textOf ? 8192 : 0);
            std::vector<Message> discarded;
            // Starts with a value that no case expects, so a call that failed to write the count,
            // even a count of 0, would spoil the sum.
            unsigned int dropped = 99;
            const unsigned int status = code(queue.enqueue(message.get(), discarded, c.limit, &dropped));
            ASSERT_TRUE(status == OpcUa_Good || status == OpcUa_GoodDataIgnored) << status;
            // A message too large for the bound is reported with a good status, because sending it
            // is still in order. It is not kept, no other message is discarded for it, and it
            // counts as one dropped for bytes.
            if (status == OpcUa_GoodDataIgnored) {
                ignored.push_back(sequence);
                EXPECT_TRUE(discarded.empty());
                EXPECT_EQ(message->getRefCount(), 1);  // the queue holds no reference
            }
            droppedForBytes += dropped;
            for (const Message& m : discarded) gone.push_back(m->getSequenceNumber());
            if (c.limit != 0) {
                EXPECT_LE(queue.getBytes(), c.limit);
            }
        }
        EXPECT_EQ(ignored, c.ignored);
        EXPECT_EQ(droppedForBytes, c.droppedForBytes);
        std::vector<uint32_t> kept;
        EXPECT_EQ(code(queue.getAvailableSequenceNumbers(1, kept)), OpcUa_Good);
        EXPECT_EQ(kept, c.kept);
        // What went, oldest first, is every message neither kept nor refused.
        std::vector<uint32_t> expectedGone;
        // Works out the discarded numbers from the table: with 5 messages and 3, 4 and 5 kept, it
        // expects 1 and 2. Comparing the lists in order also proves that the oldest went first.
        for (uint32_t sequence = 1; sequence <= c.values.size(); ++sequence)
            if (std::find(c.kept.begin(), c.kept.end(), sequence) == c.kept.end() &&
                std::find(c.ignored.begin(), c.ignored.end(), sequence) == c.ignored.end())
                expectedGone.push_back(sequence);
        EXPECT_EQ(gone, expectedGone);
        // Measures the kept messages anew and compares the sum with the queue's running count,
        // which would show bytes not taken off for a discarded message.
        unsigned long long held = 0;
        for (uint32_t sequence : kept) {
            Message found;
            ASSERT_EQ(code(queue.lookup(1, sequence, found)), OpcUa_Good);
            held += found->measure();
        }
        EXPECT_EQ(queue.getBytes(), held);
        // Removes one message singly and the others together, so that both ways have to reduce the
        // byte count for it to end at exactly 0.
        EXPECT_EQ(code(queue.acknowledge(1, c.kept.front())), OpcUa_Good);
        EXPECT_EQ(code(queue.acknowledgeAll(1)), OpcUa_Good);
        EXPECT_EQ(queue.getBytes(), 0u);
    }
    // The estimate is the budgets': a text's bytes are in it.
    EXPECT_GE(SizedMessage(1, 1, 1, 8192)->measure(), Bytes(1) + 8192);
}

// ------------------------------------------------------------ Publish

TEST_F(PublishingTest, WithoutSubscriptionsAcknowledgementsAreAppliedThenBadNoSubscription) {
    int call = 0;
    ServerPublishRequest* made = request(&call, 0, {{3, 1}});
    // Calls the session directly, because the publish() helper would delete the refused request
    // before its acknowledgement results could be read.
    const tagEnumStatusCode status = m_session->publish(made);
    EXPECT_EQ(code(status), OpcUa_BadNoSubscription);
    EXPECT_EQ(code(made->getAcknowledgementResults().at(0)), OpcUa_BadSubscriptionIdInvalid);
    made->endResponseWithFault(status);
    delete made;
    EXPECT_EQ(m_answers.of(&call).status, OpcUa_BadNoSubscription);
}

TEST_F(PublishingTest, FloodOfPublishRequestsKeepsFiveAndAnswersTheOthersOldestFirst) {
    // The subscription is needed although it has nothing to send: without one the requests would
    // be refused with BadNoSubscription instead of being parked.
    subscription(1);  // nothing to publish
    const int total = 10000;
    std::vector<int> calls(total);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < total; ++i) ASSERT_EQ(publish(request(&calls[i])), OpcUa_Good);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ info ] %d Publish requests on one session: %.1f ms\n", total, ms);
    EXPECT_EQ(m_session->getPublishRequestQueue()->size(), 5u);
    const std::vector<void*> order = m_answers.order();
    ASSERT_EQ(order.size(), static_cast<size_t>(total - 5));
    // A new request is accepted and pushes out the oldest when five are parked already. Calls 0 to
    // 9994 are therefore answered in the order they were sent, and the last five stay parked.
    for (int i = 0; i < total - 5; ++i) {
        ASSERT_EQ(order[i], &calls[i]);
        ASSERT_EQ(m_answers.of(&calls[i]).status, OpcUa_BadTooManyPublishRequests);
    }
    EXPECT_EQ(m_diagnostics->enqueued.load(), total);
}

TEST_F(PublishingTest, TheSessionKeepsTenDataMessagesAndReportsEachDiscard) {
    EXPECT_EQ(m_session->getRetransmissionQueue()->getCapacity(), 10u);  // twice the 5 piped requests
    FedSubscription* sub = subscription(1);
    // The subscription is ready before any request arrives, so each of the twelve requests takes
    // one message at once. Messages 11 and 12 find the queue full and push out 1 and 2.
    sub->setPendingMessages(12);
    sub->setPublishState(QxServerSubscription::ReadyToPublish);
    int calls[12] = {};
    for (int& call : calls) ASSERT_EQ(publish(request(&call)), OpcUa_Good);
    EXPECT_EQ(m_session->getRetransmissionQueue()->getCount(), 10u);
    EXPECT_EQ(m_diagnostics->discarded.load(), 2);
    // The list in an answer includes the number of the message it comes with, here 12, so the
    // message is put into the queue before the list is made.
    EXPECT_EQ(m_answers.of(&calls[11]).available, (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    Message gone;
    EXPECT_EQ(code(m_session->republish(1, 2, gone)), OpcUa_BadMessageNotAvailable);
}

/* A client that never acknowledges keeps the session at its bound in bytes:
 * the newest messages stay for Republish, the older ones and one larger
 * than the bound are answered BadMessageNotAvailable, and one Warning names
 * the setting however many go. 0 lifts the bound. */
TEST_F(PublishingTest, TheSessionKeepsItsNewestMessagesWithinMaxRetransmissionQueueBytesPerSession) {
    EXPECT_EQ(m_app->getMaxRetransmissionQueueBytesPerSession_API(), 16ull << 20);
    // The bound is set to exactly three messages of ten values, so the fourth one kept has to push
    // out the first.
    const unsigned long long each = Bytes(10);
    ASSERT_EQ(code(m_app->setMaxRetransmissionQueueBytesPerSession_API(3 * each)), OpcUa_Good);
    const auto warnings = [this] {
        // Looks for the name of the setting anywhere in a Warning, so the check does not depend on
        // the rest of the wording.
        size_t count = 0;
        for (const CapturedRecord& record : m_log.records())
            if (record.level == NaltoUtil::TraceLevel::Warning &&
                record.message.find("MaxRetransmissionQueueBytesPerSession") != std::string::npos)
                ++count;
        return count;
    };
    FedSubscription* sub = subscription(1);
    // Sets the number of values in a message and how many messages wait, then marks the
    // subscription ready, all under the lifetime lock.
    const auto ready = [sub](unsigned int values, unsigned int messages) {
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        sub->setNotificationsPerMessage(values);
        sub->setPendingMessages(messages);
        sub->setPublishState(QxServerSubscription::ReadyToPublish);
    };
    ready(10, 6);
    int calls[8] = {};
    for (int i = 0; i < 6; ++i) ASSERT_EQ(publish(request(&calls[i])), OpcUa_Good);
    // Six equal messages went out within a bound of three, so 1, 2 and 3 were discarded one by
    // one.
    EXPECT_EQ(m_answers.of(&calls[5]).available, (std::vector<uint32_t>{4, 5, 6}));
    EXPECT_EQ(m_session->getRetransmissionQueue()->getBytes(), 3 * each);
    EXPECT_EQ(m_diagnostics->discarded.load(), 3);
    Message message;
    EXPECT_EQ(code(m_session->republish(1, 3, message)), OpcUa_BadMessageNotAvailable);
    EXPECT_EQ(code(m_session->republish(1, 4, message)), OpcUa_Good);

    // Larger than the bound alone: sent, not kept, the recent ones stay.
    ready(40, 1);
    // The message uses up number 7 although it is not kept. Its own answer therefore lists 4, 5
    // and 6 without it, and a Republish of 7 fails from the start.
    ASSERT_EQ(publish(request(&calls[6])), OpcUa_Good);
    EXPECT_EQ(m_answers.of(&calls[6]).sequence, 7u);
    EXPECT_EQ(m_answers.of(&calls[6]).available, (std::vector<uint32_t>{4, 5, 6}));
    EXPECT_EQ(code(m_session->republish(1, 7, message)), OpcUa_BadMessageNotAvailable);
    // The message that was not kept is reported as a discard too: three for the older messages and
    // one for this.
    EXPECT_EQ(m_diagnostics->discarded.load(), 4);
    EXPECT_EQ(warnings(), 1u);

    // The new bound applies to the session already in use. The next message of the same size is
    // kept as number 8, while 7 stays missing from the list.
    ASSERT_EQ(code(m_app->setMaxRetransmissionQueueBytesPerSession_API(0)), OpcUa_Good);
    ready(40, 1);
    ASSERT_EQ(publish(request(&calls[7])), OpcUa_Good);
    EXPECT_EQ(m_answers.of(&calls[7]).available, (std::vector<uint32_t>{4, 5, 6, 8}));
    EXPECT_EQ(code(m_session->republish(1, 8, message)), OpcUa_Good);
    EXPECT_EQ(warnings(), 1u);
}

TEST_F(PublishingTest, ReadySubscriptionIsChosenByPriorityThenOldestPublishThenLowestId) {
    struct Case {
        unsigned char priorityA;
        unsigned long long timeA;
        unsigned char priorityB;
        unsigned long long timeB;
        unsigned int expected;  // id 1 is A, id 2 is B
    } cases[] = {
        {5, 1, 200, 9, 2},      // priority wins over time and id
        {200, 9, 5, 1, 1},
        {7, 50, 7, 40, 2},      // equal priority: older publish
        {7, 40, 7, 40, 1},      // equal time: lower id
        {255, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.priorityA) << "/" << c.timeA << " vs " << int(c.priorityB) << "/"
                                        << c.timeB);
        // Each case gets a fresh session, so that subscriptions 1 and 2 can be added again and no
        // state of the case before takes part in the choice.
        KwCmnPointer<TestSession> session(new TestSession());
        m_session = session;
        FedSubscription* a = subscription(1, c.priorityA);
        FedSubscription* b = subscription(2, c.priorityB);
        a->setLastPublishTime(c.timeA);
        b->setLastPublishTime(c.timeB);
        a->setPublishState(QxServerSubscription::ReadyToPublish);
        b->setPublishState(QxServerSubscription::ReadyToPublish);
        KwCmnPointer<QxServerSubscription> chosen;
        {
            // The choice is made with the session lock held, since it goes through subscriptions
            // that another thread could add or remove.
            NaltoUtil::SyncLock guard(m_session->getSessionLock());
            chosen = m_session->findSubscriptionReadyToPublish();
        }
        ASSERT_FALSE(chosen.isNull());
        EXPECT_EQ(chosen->getSubscriptionId(), c.expected);
        // The fixture's references go first, then clear() makes the session let go of its
        // subscriptions, which hold the session in turn.
        m_subscriptions.clear();
        m_session->clear();
    }
}

TEST_F(PublishingTest, AcknowledgementsAreJudgedEachAndUnknownSubscriptionsLogOnce) {
    FedSubscription* sub = subscription(1);
    sub->setPendingMessages(2);
    sub->setPublishState(QxServerSubscription::ReadyToPublish);
    int first = 0, second = 0;
    ASSERT_EQ(publish(request(&first)), OpcUa_Good);  // late subscription: message 1, more waits
    ASSERT_EQ(publish(request(&second)), OpcUa_Good);  // message 2
    EXPECT_EQ(m_answers.of(&first).sequence, 1u);
    EXPECT_EQ(m_answers.of(&second).available, (std::vector<uint32_t>{1, 2}));

    const size_t many = 100000;
    // Covers a known message, a number that was never sent, and the first one repeated. The repeat
    // fails because the first entry has already removed the message: entries are judged one after
    // the other.
    std::vector<ServerPublishRequest::Acknowledgement> acks{{1, 2}, {1, 9}, {1, 2}};
    for (size_t i = 0; i < many; ++i) acks.push_back({4242, static_cast<unsigned int>(i)});
    // A valid entry behind all the unknown ones shows that a long run of failures does not end the
    // processing.
    acks.push_back({1, 1});
    int call = 0;
    ServerPublishRequest* made = request(&call, 0, acks);
    m_log.clear();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(code(m_session->publish(made)), OpcUa_Good);  // parked: the session owns it now
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The request may be read here only because it is parked: nothing is pending, so no answer has
    // used it up, and the session still owns it.
    const std::vector<tagEnumStatusCode>& results = made->getAcknowledgementResults();
    EXPECT_EQ(code(results[0]), OpcUa_Good);
    EXPECT_EQ(code(results[1]), OpcUa_BadSequenceNumberUnknown);
    EXPECT_EQ(code(results[2]), OpcUa_BadSequenceNumberUnknown);  // already acknowledged
    for (size_t i = 3; i < 3 + many; ++i) ASSERT_EQ(code(results[i]), OpcUa_BadSubscriptionIdInvalid);
    EXPECT_EQ(code(results.back()), OpcUa_Good);
    // The one record names number 0, the first of the unknown entries. Without the restraint a
    // single request could write 100000 records.
    const size_t errors = Count(m_log, "Could not acknowledge sequence number 0: Invalid SubscriptionId 4242",
                                NaltoUtil::TraceLevel::Error);
    EXPECT_EQ(errors, 1u);
    std::printf("[ info ] Publish with %zu acknowledgements: %.1f ms, %zu log records\n", acks.size(), ms,
                m_log.records().size());
    KwCmnPointer<ServerNotificationMessage> again;
    // Message 1 was acknowledged by the very last entry, so it is no longer available.
    EXPECT_EQ(code(m_session->republish(1, 1, again)), OpcUa_BadMessageNotAvailable);
}

// ------------------------------------------------------------ publishing timer

TEST_F(PublishingTest, ReadyExpiryServesParkedRequestsWhileMoreWaitsThenTheNextPublish) {
    FedSubscription* sub = subscription(1);
    int calls[4] = {};
    ASSERT_EQ(publish(request(&calls[0])), OpcUa_Good);
    // A request whose deadline has passed is still parked. The deadline is judged when the request
    // is taken out of the queue.
    ASSERT_EQ(publish(request(&calls[1], 1)), OpcUa_Good);  // its deadline has long passed
    ASSERT_EQ(publish(request(&calls[2])), OpcUa_Good);
    sub->setPendingMessages(3);
    sub->setPublishState(QxServerSubscription::ReadyToPublish);
    m_log.clear();
    // One expiry goes on while messages and requests are left. The first request takes message 1,
    // the second is answered with BadTimeout and uses up no message, and the third takes message
    // 2. Message 3 then finds no request, which gives the first warning below.
    EXPECT_EQ(expire(sub), OpcUa_Good);
    m_session->run();
    EXPECT_EQ(m_answers.of(&calls[0]).sequence, 1u);
    EXPECT_EQ(m_answers.of(&calls[1]).status, OpcUa_BadTimeout);
    EXPECT_EQ(m_answers.of(&calls[2]).sequence, 2u);
    EXPECT_EQ(Count(m_log, "Session S7 has no available publish request for subscription 1",
                    NaltoUtil::TraceLevel::Warning),
              1u);
    EXPECT_EQ(Count(m_log, "Session S7 has dequeued bad publish request for subscription 1, Status: BadTimeout",
                    NaltoUtil::TraceLevel::Warning),
              1u);
    // The subscription stays ready: the next Publish takes message 3 at once.
    ASSERT_EQ(publish(request(&calls[3])), OpcUa_Good);
    EXPECT_EQ(m_answers.of(&calls[3]).sequence, 3u);
    EXPECT_EQ(m_answers.of(&calls[3]).available, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(m_diagnostics->late.load(), 1);
    // The timed-out request counts as dequeued like the two served ones. The fourth never waited
    // in the queue and is not counted.
    EXPECT_EQ(m_diagnostics->dequeued.load(), 3);
}

/* A client that never sends a Publish request meets the warning at every
 * publishing interval of every subscription: its records pass its session's
 * peer record limits (chosen ticks), a few an interval, then one "N more
 * like this", so that it cannot roll the log over. */
std::atomic<uint64_t> g_tick{0};

TEST_F(PublishingTest, ASessionThatNeverPublishesIsLoggedAFewTimesPerInterval) {
    g_tick = 70000;
    NaltoUtil::Timer::setTickSource([] { return g_tick.load(); });
    ASSERT_EQ(code(m_app->setPeerRecordLimits_API(3, 1000)), OpcUa_Good);
    FedSubscription* sub = subscription(1);
    sub->setPendingMessages(1);
    const std::string warning = "Session S7 has no available publish request for subscription 1";
    m_log.clear();
    // The ten expiries fall on ticks 70050 to 70500, all within one interval of 1000. Three
    // warnings pass and seven are only counted.
    for (int i = 0; i < 10; ++i) {
        g_tick += 50;
        sub->setPublishState(QxServerSubscription::ReadyToPublish);
        EXPECT_EQ(expire(sub), OpcUa_Good);
    }
    EXPECT_EQ(Count(m_log, warning, NaltoUtil::TraceLevel::Warning), 3u);
    // At tick 71500 the interval is over. The next warning passes again and brings the count of
    // the seven held back with it.
    g_tick += 1000;
    m_log.clear();
    sub->setPublishState(QxServerSubscription::ReadyToPublish);
    EXPECT_EQ(expire(sub), OpcUa_Good);
    EXPECT_EQ(Count(m_log, warning, NaltoUtil::TraceLevel::Warning), 1u);
    size_t summaries = 0;
    for (const auto& record : m_log.records())
        summaries += record.message.find("7 more like this (subscriptions without a Publish request)") == 0 ? 1 : 0;
    EXPECT_EQ(summaries, 1u);
    // The tick source is shared by the whole process, so it has to be put back for the tests that
    // follow.
    NaltoUtil::Timer::setTickSource(nullptr);
}

TEST_F(PublishingTest, KeepAlivesAreNeverKeptNorListed) {
    FedSubscription* sub = subscription(1);
    sub->setPendingMessages(1);
    sub->setPublishState(QxServerSubscription::ReadyToPublish);
    int data = 0, keepAlive = 0;
    ASSERT_EQ(publish(request(&data)), OpcUa_Good);
    sub->setPublishState(QxServerSubscription::ReadyToPublish);  // nothing pending: a keep-alive
    ASSERT_EQ(publish(request(&keepAlive)), OpcUa_Good);
    const Answers::Answer answer = m_answers.of(&keepAlive);
    EXPECT_EQ(answer.type, ServerNotificationMessage::KeepAlive);
    // The keep-alive carries the number after the last data message but is not itself kept: only
    // message 1 is listed, and a Republish of 2 fails.
    EXPECT_EQ(answer.sequence, 2u);
    EXPECT_EQ(answer.available, (std::vector<uint32_t>{1}));
    Message message;
    EXPECT_EQ(code(m_session->republish(1, 2, message)), OpcUa_BadMessageNotAvailable);
    EXPECT_EQ(m_session->getRetransmissionQueue()->getCount(), 1u);
}

TEST_F(PublishingTest, ExpiryOfASubscriptionMarkedForDeletionDoesNothing) {
    FedSubscription* sub = subscription(1);
    int call = 0;
    ASSERT_EQ(publish(request(&call)), OpcUa_Good);
    sub->setPendingMessages(1);
    sub->setPublishState(QxServerSubscription::ReadyToPublish);
    // Marked after a request was parked and a message is waiting, so that the mark alone can stop
    // the expiry. The request must stay in the queue unanswered.
    sub->setBeingDeleted(true);
    EXPECT_EQ(expire(sub), OpcUa_BadInvalidState);
    EXPECT_EQ(m_session->getPublishRequestQueue()->size(), 1u);
    EXPECT_FALSE(m_answers.answered(&call));
}

TEST_F(PublishingTest, ExpiredWithoutParkedRequestTheTimeoutWaitsForTheNextPublish) {
    FedSubscription* expired = subscription(1);
    // Has the highest priority, to show further down that even this does not let its data overtake
    // a kept timeout message.
    FedSubscription* ready = subscription(2, 255);
    expired->setPublishState(QxServerSubscription::Expired);
    m_log.clear();
    // Without a parked request the timeout message is kept by the session. The subscription is
    // marked, its timer stopped and its deletion put among the work items, where it waits until
    // run().
    EXPECT_EQ(expire(expired), OpcUa_Good);
    EXPECT_TRUE(expired->isBeingDeleted());
    EXPECT_EQ(expired->getStopPublishingCount(), 1u);
    EXPECT_EQ(m_session->getLateMessageCount(), 1u);
    EXPECT_EQ(m_session->pendingDeletions(), 1u);
    EXPECT_EQ(Count(m_log, "Session S7 has no available publish request for expired subscription 1",
                    NaltoUtil::TraceLevel::Warning),
              1u);
    ready->setPendingMessages(1);
    ready->setPublishState(QxServerSubscription::ReadyToPublish);
    int call = 0;
    ServerPublishRequest* made = request(&call);
    ASSERT_EQ(code(m_session->publish(made)), OpcUa_Good);
    m_session->run();  // the deletion runs as well
    // The kept message is sent before the data of the ready subscription. By then the expired
    // subscription is deleted, and only its message still carries its id.
    EXPECT_EQ(m_answers.of(&call).type, ServerNotificationMessage::Timeout);
    EXPECT_EQ(m_answers.of(&call).subscription, 1u);
    EXPECT_EQ(m_session->getLateMessageCount(), 0u);
    EXPECT_TRUE(m_session->getSubscription(1).isNull());
    EXPECT_FALSE(m_session->getSubscription(2).isNull());
}

TEST_F(PublishingTest, ALateMessageGoesOutEvenWhenNoSubscriptionIsLeft) {
    FedSubscription* expired = subscription(1);
    expired->setPublishState(QxServerSubscription::Expired);
    EXPECT_EQ(expire(expired), OpcUa_Good);
    m_session->run();  // the deletion: the session has no subscription any more
    ASSERT_TRUE(m_session->getSubscription(1).isNull());
    ASSERT_EQ(m_session->getLateMessageCount(), 1u);
    int late = 0, after = 0;
    // The session has no subscription here, which would normally refuse the request. The kept
    // message is looked for first and goes out, and only the next request meets BadNoSubscription.
    ASSERT_EQ(publish(request(&late)), OpcUa_Good);
    EXPECT_EQ(m_answers.of(&late).type, ServerNotificationMessage::Timeout);
    EXPECT_EQ(m_answers.of(&late).subscription, 1u);
    EXPECT_EQ(publish(request(&after)), OpcUa_BadNoSubscription);
    EXPECT_EQ(m_answers.of(&after).status, OpcUa_BadNoSubscription);
}

/* Subscriptions that expire while the client never publishes: the kept
 * timeout messages stay within the retransmission capacity, one per
 * subscription id, the oldest going first. */
TEST_F(PublishingTest, KeptTimeoutMessagesAreBoundedOnePerSubscriptionIdOldestOut) {
    ASSERT_NE(m_session->getRetransmissionQueue(), nullptr);
    const unsigned int capacity = m_session->getRetransmissionQueue()->getCapacity();
    ASSERT_GE(capacity, 2u);
    // Lets a new subscription expire and runs its deletion at once, so that the same id can be
    // added again while its timeout message is still kept.
    auto expireNew = [this](unsigned int id) {
        FedSubscription* sub = subscription(id);
        sub->setPublishState(QxServerSubscription::Expired);
        EXPECT_EQ(expire(sub), OpcUa_Good);
        m_session->run();  // the deletion: the id is free again
        EXPECT_TRUE(m_session->getSubscription(id).isNull());
    };
    m_log.clear();
    // One id twice: the newer message replaces the older.
    expireNew(1);
    expireNew(1);
    EXPECT_EQ(m_session->getLateMessageCount(), 1u);
    EXPECT_EQ(Count(m_log, "Session S7 dropped the kept timeout message of subscription 1: a newer one",
                    NaltoUtil::TraceLevel::Warning),
              1u);
    // Together with the message of id 1 this makes capacity + 3 messages, so ids 1, 2 and 3 are
    // dropped. With a capacity of 10, ids 4 to 13 stay. The four warnings are these three and the
    // earlier replacement.
    for (unsigned int id = 2; id <= capacity + 3; ++id) expireNew(id);
    EXPECT_EQ(m_session->getLateMessageCount(), capacity);
    EXPECT_EQ(Count(m_log, "Session S7 dropped the kept timeout message of subscription",
                    NaltoUtil::TraceLevel::Warning),
              4u);
    // The newest go out, oldest first: ids 4 .. capacity + 3.
    std::vector<int> calls(capacity + 1);
    std::vector<unsigned int> ids;
    for (unsigned int i = 0; i < capacity; ++i) {
        ASSERT_EQ(publish(request(&calls[i])), OpcUa_Good);
        EXPECT_EQ(m_answers.of(&calls[i]).type, ServerNotificationMessage::Timeout);
        ids.push_back(m_answers.of(&calls[i]).subscription);
    }
    std::vector<unsigned int> expected;
    for (unsigned int id = 4; id <= capacity + 3; ++id) expected.push_back(id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(m_session->getLateMessageCount(), 0u);
    // Each kept message went out once. With none left and no subscription either, the next request
    // is refused.
    EXPECT_EQ(publish(request(&calls[capacity])), OpcUa_BadNoSubscription);
}

TEST_F(PublishingTest, AParkedRequestWhoseCallWasCancelledIsAnsweredWithItsOwnStatus) {
    FedSubscription* sub = subscription(1);
    int cancelled = 0, served = 0;
    ServerPublishRequest* gone = request(&cancelled);
    ASSERT_EQ(publish(gone), OpcUa_Good);
    // The request stays in the queue after its call has been taken away. The session notices this
    // only when it dequeues the request for a message.
    EXPECT_EQ(gone->detachStackContext(), &cancelled);  // the client cancelled the call
    ASSERT_EQ(publish(request(&served)), OpcUa_Good);
    sub->setPendingMessages(1);
    sub->setPublishState(QxServerSubscription::ReadyToPublish);
    m_log.clear();
    EXPECT_EQ(expire(sub), OpcUa_Good);
    m_session->run();
    EXPECT_EQ(Count(m_log,
                    "Session S7 has dequeued bad publish request for subscription 1, Status: "
                    "BadRequestCancelledByClient",
                    NaltoUtil::TraceLevel::Warning),
              1u);
    EXPECT_FALSE(m_answers.answered(&cancelled));  // its call is gone: nothing goes out for it
    // The cancelled request uses up no message: the next request in the queue still gets number 1.
    EXPECT_EQ(m_answers.of(&served).sequence, 1u);
    EXPECT_EQ(m_session->getPublishRequestQueue()->size(), 0u);
}

TEST_F(PublishingTest, ARefusedDeletionIsFatalAndUnmarks) {
    FedSubscription* sub = subscription(1);
    int call = 0;
    ASSERT_EQ(publish(request(&call)), OpcUa_Good);
    sub->setPublishState(QxServerSubscription::Expired);
    // From here the worker takes no items, so both the sending of the timeout message and the
    // deletion fail to be scheduled.
    m_session->refuse = true;
    m_log.clear();
    EXPECT_EQ(expire(sub), OpcUa_BadInternalError);
    // The mark is taken back because no deletion will follow. A marked subscription would
    // otherwise stay in the session while its expiries are refused.
    EXPECT_FALSE(sub->isBeingDeleted());
    EXPECT_EQ(Count(m_log, "Failed to schedule subscription deletion action: BadInternalError",
                    NaltoUtil::TraceLevel::Fatal),
              1u);
    // The publish work item was refused as well: the request went with it, handed back.
    EXPECT_EQ(m_answers.of(&call).status, OpcUa_Good);
    // The worker accepts items again before TearDown(), which relies on it when it clears the
    // session.
    m_session->refuse = false;
}

// ------------------------------------------------------------ Republish and removal

TEST_F(PublishingTest, RepublishAfterAcknowledgementIsNotAvailableButResetsTheLifetime) {
    FedSubscription* sub = subscription(1);
    sub->setPendingMessages(1);
    sub->setPublishState(QxServerSubscription::ReadyToPublish);
    int first = 0, second = 0;
    ASSERT_EQ(publish(request(&first)), OpcUa_Good);
    Message message;
    EXPECT_EQ(code(m_session->republish(1, 1, message)), OpcUa_Good);
    ASSERT_FALSE(message.isNull());
    EXPECT_EQ(message->getSequenceNumber(), 1u);
    EXPECT_EQ(code(m_session->republish(1, 1, message)), OpcUa_Good);  // lookup keeps it
    // The acknowledgement is applied when the request arrives, although the request itself is only
    // parked since nothing is pending.
    ASSERT_EQ(publish(request(&second, 0, {{1, 1}})), OpcUa_Good);
    // Set to a value other than 0, so that the reset can be seen. Asking for a message that is
    // gone still counts as a sign of life from the client.
    sub->setLifetimeCounter(9);
    EXPECT_EQ(code(m_session->republish(1, 1, message)), OpcUa_BadMessageNotAvailable);
    EXPECT_EQ(sub->getLifetimeCounter(), 0u);
    EXPECT_EQ(code(m_session->republish(5, 1, message)), OpcUa_BadSubscriptionIdInvalid);
    // All four Republish calls are reported, the failed ones included, even the one for a
    // subscription that does not exist.
    ASSERT_EQ(m_diagnostics->republished.size(), 4u);
    EXPECT_EQ(m_diagnostics->republished.back(), std::make_pair(5u, false));
}

TEST_F(PublishingTest, RemovingTheLastSubscriptionAnswersParkedRequests) {
    // Declared outside the loop and used once per round: the answers are remembered by address for
    // the whole test, and a reused address would look like a second answer.
    int sentCalls[2] = {};
    int parkedCalls[2][2] = {};
    for (bool open : {true, false}) {
        SCOPED_TRACE(open ? "open endpoint" : "closed endpoint");
        KwCmnPointer<OpenEndpoint> endpoint(new OpenEndpoint());
        endpoint->open = open;
        KwCmnPointer<TestSession> session(new TestSession());
        m_session = session;
        m_session->setEndpoint(endpoint.get());
        FedSubscription* a = subscription(1);
        subscription(2);
        a->setPendingMessages(1);
        a->setPublishState(QxServerSubscription::ReadyToPublish);
        int& sent = sentCalls[open ? 0 : 1];
        int* calls = parkedCalls[open ? 0 : 1];  // distinct calls per round
        ASSERT_EQ(publish(request(&sent)), OpcUa_Good);
        ASSERT_EQ(publish(request(&calls[0])), OpcUa_Good);
        ASSERT_EQ(publish(request(&calls[1], 1)), OpcUa_Good);  // expired
        // Removing a subscription also drops its sent messages from the retransmission queue. The
        // parked requests belong to the session and stay while another subscription is left.
        EXPECT_EQ(code(m_session->removeSubscription(1)), OpcUa_Good);
        EXPECT_EQ(m_session->getRetransmissionQueue()->getCount(), 0u);
        EXPECT_EQ(m_session->getPublishRequestQueue()->size(), 2u);  // one subscription is left
        EXPECT_EQ(code(m_session->removeSubscription(1)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(code(m_session->removeSubscription(2)), OpcUa_Good);
        m_session->run();
        EXPECT_EQ(m_session->getPublishRequestQueue()->size(), 0u);
        // With an open endpoint each parked request gets a fault, BadTimeout if its deadline has
        // passed and BadNoSubscription otherwise. With a closed one the calls are only handed
        // back, which is recorded as Good without a message.
        EXPECT_EQ(m_answers.of(&calls[0]).status, open ? OpcUa_BadNoSubscription : OpcUa_Good);
        EXPECT_EQ(m_answers.of(&calls[1]).status, open ? OpcUa_BadTimeout : OpcUa_Good);
        m_subscriptions.clear();
        m_session->setEndpoint(nullptr);
        m_session->clear();
    }
}

// ------------------------------------------------------------ threads

TEST_F(PublishingTest, PublishExpiryAndRemovalOnTheirThreadsAnswerEveryRequestOnce) {
    std::vector<FedSubscription*> subs = {subscription(1, 10), subscription(2, 20), subscription(3, 30)};
    const int perThread = 400;
    std::vector<int> calls(2 * perThread);
    std::atomic<bool> stop{false};
    std::thread expiries = expiring(subs, 2, stop);
    std::thread a([&] { publishAsTheHandler(&calls[0], perThread); });
    std::thread b([&] { publishAsTheHandler(&calls[perThread], perThread); });
    // The short wait lets some requests be parked or served first. Requests that arrive after the
    // third removal may be refused with BadNoSubscription, which counts as their answer.
    std::thread remover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (unsigned int id = 1; id <= 3; ++id) m_session->removeSubscription(id);
    });
    a.join();
    b.join();
    remover.join();
    // The timers are stopped only after the publishers and the remover are done, so that expiries
    // can meet each of their steps.
    stop = true;
    expiries.join();
    // First the messages already handed to the worker are sent, then clear() answers the requests
    // still parked. Only after both can every call be expected to have an answer.
    m_session->run();
    m_session->clear();  // answers what is still parked
    for (int& call : calls) ASSERT_TRUE(m_answers.answered(&call));
    // Each call has an entry in the map, so equal sizes mean that nothing else was answered. A
    // double answer would already have failed in add().
    EXPECT_EQ(m_answers.all().size(), calls.size());
}

// A client's Publish requests on two receive threads, the publishing timers on the publish thread and a
// CloseSession at the same time: every call is answered exactly once, by a response, a fault or the close.
TEST_F(PublishingTest, PublishExpiryAndCloseOnTheirThreadsAnswerEveryRequestOnce) {
    const int rounds = 20, perThread = 100;
    // One call address per request of the whole test, so that no answer can be mistaken for another's.
    std::vector<int> allCalls(rounds * 2 * perThread);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            // Runs what is left on the session of the round before while it still exists; the new
            // session takes its place after that.
            m_session->run();
            m_session = new TestSession();
            m_session->setSessionNumber(7);
            m_subscriptions.clear();
        }
        std::vector<FedSubscription*> subs = {subscription(1, 10), subscription(2, 20)};
        m_session->setActivated(true);
        int* calls = &allCalls[round * 2 * perThread];
        std::atomic<bool> stop{false};
        std::thread expiries = expiring(subs, 1, stop);
        std::thread a([&] { publishAsTheHandler(calls, perThread); });
        std::thread b([&] { publishAsTheHandler(calls + perThread, perThread); });
        std::thread closer([&] {
            // The wait is 0, 200, 400, 600 or 800 microseconds by round, so that the close meets
            // the publishers at different points of their work.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
            m_session->close(nullptr);
        });
        a.join();
        b.join();
        closer.join();
        stop = true;
        expiries.join();
        // Items queued before the close may still hold a request whose call was answered by it.
        // Running them shows that no second answer goes out.
        m_session->run();  // the worker's items: nothing more for calls the close answered
        for (int i = 0; i < 2 * perThread; ++i) ASSERT_TRUE(m_answers.answered(&calls[i]));
    }
    // Twenty rounds of two threads with 100 requests each make 4000 calls, each with an address
    // and an answer of its own.
    EXPECT_EQ(m_answers.all().size(), allCalls.size());
}

}  // namespace

}  // namespace publishing_test
