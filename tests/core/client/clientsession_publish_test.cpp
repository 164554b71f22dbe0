// A client session's subscriptions, the routing of its Publish answers, its
// keep-up timer and its blocking connect and disconnect, over a scripted
// stack adapter with the process-wide locks, the event dispatcher and the
// scheduler of a running library.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/fake_client_stack.h"
#include "core/application/qxeventdispatcher.h"
#include "core/client/iclientsessioncallback.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/requestdescr.h"
#include "nalto_thread.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "tests/utils/client_session_test_access.h"
#include "utils/delivery_observer.h"
#include "utils/log_capture.h"
#include "utils/wait_until.h"
#include "test_status.h"

namespace clientsession_publish_test {

namespace {

tagEnumStatusCode St(unsigned int value) { return static_cast<tagEnumStatusCode>(value); }

size_t CountLogged(LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const CapturedRecord& r : log.records())
        if (r.message.find(text) != std::string::npos) ++n;
    return n;
}

/* The scripted adapter with the subscription services and Publish: each
 * Publish request is counted with its acknowledgements, CreateSubscription
 * gives the next id with chosen revised values, DeleteSubscriptions records
 * its ids and answers a chosen status. */
class PublishStack : public FakeClientStack {
public:
    std::mutex lock;
    std::vector<std::vector<std::pair<unsigned int, unsigned int>>> published;  // (sequence, id) per request
    std::vector<unsigned int> deleted;
    std::vector<unsigned int> disconnected;
    tagEnumStatusCode disconnectStatus = QxStatus(OpcUa_Good);
    std::vector<unsigned int> republished;  // the sequence numbers asked for by Republish
    bool keepsSubscriptions = false;
    unsigned int nextId = 40;
    double revisedInterval = 1000;
    unsigned int revisedKeepAlive = 10;

    std::function<void()> duringPublish;    // runs once, inside the next send, before it is recorded
    std::vector<bool> afterCloseSession;     // per request: a CloseSession had been sent before it

    tagEnumStatusCode clientBeginPublish(QxClientSession*, int count,
                                         const OpcUa_SubscriptionAcknowledgement* acknowledgements) override {
        std::function<void()> during;
        {
            std::lock_guard<std::mutex> guard(lock);
            during.swap(duringPublish);
        }
        if (during) during();
        const std::vector<std::string> calls = asyncSequence();
        const bool closed = std::find(calls.begin(), calls.end(), "CloseSession") != calls.end();
        std::lock_guard<std::mutex> guard(lock);
        afterCloseSession.push_back(closed);
        std::vector<std::pair<unsigned int, unsigned int>> sent;
        for (int i = 0; i < count; ++i)
            sent.emplace_back(acknowledgements[i].SequenceNumber, acknowledgements[i].SubscriptionId);
        published.push_back(sent);
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode clientConnectSubscription(QxClientSession*, QxClientSubscription* subscription,
                                                bool reconnect, bool* reused) override {
        std::lock_guard<std::mutex> guard(lock);
        // A server that kept the subscription: a reconnection takes its id over.
        *reused = reconnect && keepsSubscriptions && subscription->getId_API() != 0;
        if (!*reused) subscription->setCreated(nextId++, revisedInterval, 30, revisedKeepAlive);
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode clientAsyncRepublish(QxClientSession*, unsigned int, unsigned int sequenceNumber) override {
        std::lock_guard<std::mutex> guard(lock);
        republished.push_back(sequenceNumber);
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode clientDisconnectSubscriptions(QxClientSession*, unsigned long count,
                                                    QxClientSubscription** subscriptions,
                                                    std::vector<tagEnumStatusCode>& results) override {
        std::lock_guard<std::mutex> guard(lock);
        for (unsigned long i = 0; i < count; ++i) disconnected.push_back(subscriptions[i]->getId_API());
        results.assign(count, QxStatus(OpcUa_Good));
        return disconnectStatus;
    }
    tagEnumStatusCode clientDeleteSubscription(QxClientSession*, int count, const unsigned int* ids,
                                               OpcUa_ResponseHeader& header, int& resultCount,
                                               OpcUa_StatusCode*& results, int& infoCount,
                                               OpcUa_DiagnosticInfo*& infos) override {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < count; ++i) deleted.push_back(ids[i]);
        header.ServiceResult = OpcUa_Good;
        resultCount = 0;
        results = nullptr;
        infoCount = 0;
        infos = nullptr;
        return QxStatus(OpcUa_Good);
    }
    size_t publishCount() {
        std::lock_guard<std::mutex> guard(lock);
        return published.size();
    }
    std::vector<unsigned int> deletedIds() {
        std::lock_guard<std::mutex> guard(lock);
        return deleted;
    }
};

// What the application's observer was told, by completion: "<service> <status> <count>".
class Completions : public IClientSessionCallback {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onReadComplete(QxClientSession*, void*, unsigned int, tagEnumStatusCode s, unsigned int n,
                        DataValueStruct*) override {
        add("Read", s, n);
    }
    void onWriteComplete(QxClientSession*, void*, tagEnumStatusCode s, unsigned int n, tagEnumStatusCode*) override {
        add("Write", s, n);
    }
    void onBrowseComplete(QxClientSession*, void*, tagEnumStatusCode s, unsigned int n, BrowseResultStruct*) override {
        add("Browse", s, n);
    }
    void onHistoryReadRawComplete(QxClientSession*, void*, tagEnumStatusCode s, unsigned int n,
                                  HistoryReadResultStruct*) override {
        add("HistoryReadRaw", s, n);
    }
    void onQueryNextComplete(QxClientSession*, void*, tagEnumStatusCode s, unsigned int n, QueryDataSetStruct*,
                             ByteStringStruct*) override {
        add("QueryNext", s, n);
    }
    struct Seen {
        std::string what;
        unsigned long thread;
    };
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_seen;
    }

private:
    void add(const std::string& service, tagEnumStatusCode status, unsigned int count) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.push_back({service + " " + QxGetEnumStatusCodeString(status) + " " + std::to_string(count),
                          NaltoUtil::Thread::getCurrentThreadId()});
    }
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// A subscription that counts the connects it was asked for and may run a step inside the first one.
class CountingSubscription : public QxClientSubscription {
public:
    std::atomic<int> connects{0};
    std::function<void()> duringConnect;
    tagEnumStatusCode connect_API(bool deep, bool reconnect, bool setTarget) override {
        ++connects;
        if (duringConnect) {
            std::function<void()> step = duringConnect;
            duringConnect = nullptr;
            step();
        }
        return QxClientSubscription::connect_API(deep, reconnect, setTarget);
    }
};

// Holds the work-item thread until opened: what is queued meanwhile stays in the queue.
class Gate : public NaltoUtil::WorkItem {
public:
    explicit Gate(std::shared_future<void> open, std::promise<void>* running) : m_open(open), m_running(running) {}
    void execute() override {
        m_running->set_value();
        m_open.wait();
    }

private:
    std::shared_future<void> m_open;
    std::promise<void>* m_running;
};

class ClientSessionPublish : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_stack = new PublishStack();
        m_scope.install(m_stack.get());
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        ASSERT_NE(Scheduler::instance(true), nullptr);  // not started: what is scheduled stays there
        m_processor.reset(new WorkItemProcessor());
        m_session = new QxClientSession(&m_observer, m_processor.get());
        m_session->setUrl_API("opc.tcp://server.test:4840");
        m_session->setName("s1");
    }
    void TearDown() override {
        m_stack->joinThreads();
        m_session->unregisterWorkItemProcessor();
        if (m_started) {
            m_processor->stop();
            m_processor->wait(5000);
        }
        m_session->clear();
        m_session = nullptr;
        m_processor.reset();
        QxEventDispatcher::destroy();
        Scheduler::destroy();
        m_stack = nullptr;  // the adapter goes with restore(), before the lock it may use
        m_scope.restore();
        Statics::uninit();
    }
    void start() {
        ASSERT_EQ(code(m_processor->start()), OpcUa_Good);
        m_started = true;
    }
    // Starts the work-item thread and holds it until open() is called.
    void hold() {
        start();
        std::promise<void> running;
        ASSERT_EQ(code(m_processor->addWorkItem(new Gate(m_gate.get_future().share(), &running))), OpcUa_Good);
        running.get_future().wait();
    }
    void open() { m_gate.set_value(); }
    std::promise<void> m_gate;
    // Everything queued on the session's thread so far has run.
    void drain() {
        for (int i = 0; i < 2500 && m_processor->getNumWorkItems() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A registered subscription, connected on the (scripted) server.
    KwCmnPointer<QxClientSubscription> connectedSubscription(QxClientSubscription* made = nullptr) {
        KwCmnPointer<QxClientSubscription> s(made != nullptr ? made : new QxClientSubscription());
        EXPECT_EQ(code(m_session->addSubscription_API(s.get())), OpcUa_Good);
        EXPECT_EQ(code(s->connect_API(false, false, true)), OpcUa_Good);
        return s;
    }
    void answer(unsigned int status, unsigned int id, unsigned int sequence, bool keepAlive = false,
                bool republished = false) {
        KwCmnPointer<ServerNotificationMessage> message(new ServerNotificationMessage(
            keepAlive ? ServerNotificationMessage::KeepAlive : ServerNotificationMessage::DataAndEvents, id,
            sequence, 0));
        m_session->handlePublishResponse(St(status), republished, *message, 0, nullptr);
    }
    unsigned int keepUpPeriod() {
        return m_session->publishRequestAction().getDueTick() - m_session->publishRequestAction().getStartTick();
    }

    ScriptedStackScope m_scope;
    bool m_started = false;
    KwCmnPointer<PublishStack> m_stack;
    std::unique_ptr<WorkItemProcessor> m_processor;
    Completions m_observer;
    KwCmnPointer<QxClientSession> m_session;
};

// ---------------------------------------------------------------- the keep-up timer

// Revised values as servers answer them, hostile ones included: the period is never 0, never beyond the maximum.
TEST_F(ClientSessionPublish, KeepUpPeriodFromRevisedValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const unsigned int max = QxClientSession::cMaxKeepUpPeriod;
    struct Case {
        const char* name;
        std::vector<std::pair<double, unsigned int>> revised;
        unsigned int period;
    } cases[] = {
        {"none", {}, max},
        {"one", {{1000, 10}}, 10000},
        {"the smallest wins", {{1000, 10}, {500, 3}}, 1500},
        {"fraction truncated", {{250.9, 3}}, 752},
        {"interval 0", {{0, 10}}, max},
        {"keep-alive count 0", {{1000, 0}}, max},
        {"count 0 beside a good one", {{1000, 0}, {200, 5}}, 1000},
        {"negative", {{-5, 3}}, max},
        {"NaN", {{nan, 5}}, max},
        {"infinite", {{inf, 5}}, max},
        {"beyond 2^32", {{1e12, 4000000000u}}, max},
        {"just under the maximum", {{2147418111, 1}}, 2147418111u},
        {"tiny", {{0.5, 1}}, QxClientSession::cMinKeepUpPeriod},
        {"tiny beside a long one", {{1, 1}, {1000, 10}}, QxClientSession::cMinKeepUpPeriod},
    };
    for (const Case& c : cases) EXPECT_EQ(QxClientSession::keepUpPeriod(c.revised), c.period) << c.name;
}

// The timer follows the connected set: 1000 x 10, then with 500 x 3, then without it again.
TEST_F(ClientSessionPublish, KeepUpTimerFollowsTheConnectedSubscriptions) {
    m_session->setActualState(QxClientSession::SessionStateConnected);
    KwCmnPointer<QxClientSubscription> first = connectedSubscription();
    EXPECT_EQ(keepUpPeriod(), 10000u);
    m_stack->revisedInterval = 500;
    m_stack->revisedKeepAlive = 3;
    KwCmnPointer<QxClientSubscription> second = connectedSubscription();
    EXPECT_EQ(keepUpPeriod(), 1500u);
    EXPECT_EQ(code(m_session->removeConnectedSubscription(second.get())), OpcUa_Good);
    EXPECT_EQ(keepUpPeriod(), 10000u);
    // A server's revised 0 gives no period of 0 (which would fire on every pass of the scheduler).
    m_stack->revisedInterval = 0;
    KwCmnPointer<QxClientSubscription> third = connectedSubscription();
    EXPECT_EQ(keepUpPeriod(), 10000u);
}

// However often the timer fires while the work-item thread is busy, one fill-up waits; it fills the pipeline.
TEST_F(ClientSessionPublish, KeepUpTimerQueuesOneFillUpAtATime) {
    m_session->setActualState(QxClientSession::SessionStateConnected);
    KwCmnPointer<QxClientSubscription> s = connectedSubscription();
    const size_t before = m_stack->publishCount();
    m_session->changeOutstandingPublishRequests(-5);
    hold();
    for (int i = 0; i < 50; ++i) m_session->publishRequestAction().execute();
    EXPECT_EQ(m_processor->getNumWorkItems(), 1u);
    open();
    drain();
    EXPECT_EQ(m_stack->publishCount() - before, 5u);
    EXPECT_EQ(m_session->getOutstandingPublishRequests(), 5);
    m_session->publishRequestAction().execute();
    drain();
    EXPECT_EQ(m_stack->publishCount() - before, 5u) << "the pipeline is full";
}

// ---------------------------------------------------------------- the pipeline

TEST_F(ClientSessionPublish, OneConnectedSubscriptionFillsThePipeline) {
    LogCapture log;
    m_session->setActualState(QxClientSession::SessionStateConnected);
    m_session->setMaxPipedPublishRequests(5);
    KwCmnPointer<QxClientSubscription> s = connectedSubscription();
    EXPECT_EQ(m_stack->publishCount(), 5u);
    EXPECT_EQ(m_session->getOutstandingPublishRequests(), 5);
    // A message of the subscription is acknowledged on the next request; a keep-alive is not (both are counted).
    answer(OpcUa_Good, s->getId_API(), 3);
    answer(OpcUa_Good, s->getId_API(), 4, true);
    unsigned int items = 0, messages = 0, changes = 0, events = 0;
    ASSERT_EQ(code(s->getDiagnosticInformation(&items, &messages, &changes, &events)), OpcUa_Good);
    EXPECT_EQ(messages, 2u);
    EXPECT_EQ(s->getLastSequenceNumber(), 3u);
    // Paused: Bad, nothing sent, the acknowledgement kept.
    m_session->enablePublishRequests(false);
    EXPECT_EQ(code(m_session->beginPublish()), OpcUa_Bad);
    EXPECT_EQ(m_stack->publishCount(), 5u);
    EXPECT_EQ(m_session->getPendingAcknowledgements().size(), 1u);
    m_session->enablePublishRequests(true);
    EXPECT_EQ(code(m_session->beginPublish()), OpcUa_Good);
    ASSERT_EQ(m_stack->publishCount(), 6u);
    EXPECT_EQ(m_stack->published.back(), (std::vector<std::pair<unsigned int, unsigned int>>{{3, s->getId_API()}}));
    // An end of a pause that never began: warned, the count stays 0.
    m_session->enablePublishRequests(true);
    EXPECT_EQ(CountLogged(log, "Disable publish request underflow"), 1u);
    EXPECT_TRUE(m_session->publishRequestsEnabled());
    m_session->enablePublishRequests(false);
    EXPECT_FALSE(m_session->publishRequestsEnabled()) << "one disable is one pause";
    m_session->enablePublishRequests(true);
}

/* Answers for ids the session has not connected: each message is
 * acknowledged; a good one for an id nobody here owns, long enough after a
 * removal, deletes that subscription on the server. */
TEST_F(ClientSessionPublish, AnswersForUnknownSubscriptions) {
    struct Case {
        const char* name;
        unsigned int status;
        bool keepAlive;
        bool registered;          // a registered, not connected subscription has id 7
        bool republishing;        // and repairs its gaps by Republish
        bool targetConnected;     // and means to be connected
        unsigned int removedAgo;  // ms since the last removal
        bool deleted;
        bool acknowledged;
    } cases[] = {
        {"good, 30 s after a removal", OpcUa_Good, false, false, false, false, 30000, true, true},
        {"good, 5 s after a removal", OpcUa_Good, false, false, false, false, 5000, false, true},
        {"keep-alive, 30 s after", OpcUa_Good, true, false, false, false, 30000, true, false},
        {"registered here", OpcUa_Good, false, true, false, true, 30000, false, true},
        // Kept on the server for the Republish after its reconnection.
        {"registered here, republishing", OpcUa_Good, false, true, true, true, 30000, false, false},
        {"registered here, republishing, to stay disconnected", OpcUa_Good, false, true, true, false, 30000, false,
         true},
        {"uncertain", 0x40000000u, false, false, false, false, 30000, false, true},
        {"bad", OpcUa_BadTimeout, false, false, false, false, 30000, false, true},
    };
    start();
    m_session->setActualState(QxClientSession::SessionStateConnected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        KwCmnPointer<QxClientSubscription> other;
        if (c.registered) {
            other = new QxClientSubscription();
            ASSERT_EQ(code(m_session->addSubscription_API(other.get())), OpcUa_Good);
            other->setSubscriptionId(7);
            other->enableRepublishing_API(c.republishing);
            if (!c.targetConnected) {
                ASSERT_EQ(code(other->disconnect_API(true, false)), OpcUa_Good);
            }
        }
        m_session->setLastRemoveSubscriptionTick(NaltoUtil::Timer::currentTickCount() - c.removedAgo);
        const size_t before = m_stack->deletedIds().size();
        answer(c.status, 7, 12, c.keepAlive);
        drain();
        EXPECT_EQ(m_stack->deletedIds().size() - before, c.deleted ? 1u : 0u);
        if (c.deleted) {
            EXPECT_EQ(m_stack->deletedIds().back(), 7u);
        }
        EXPECT_EQ(CountLogged(log, "WorkItem 110 took"), c.deleted ? 1u : 0u);
        EXPECT_EQ(CountLogged(log, "No open subscription available for ID = 7"), 1u);
        const std::vector<std::pair<unsigned int, unsigned int>> acks = m_session->getPendingAcknowledgements();
        EXPECT_EQ(acks.size(), c.acknowledged ? 1u : 0u);
        if (c.acknowledged && !acks.empty()) {
            EXPECT_EQ(acks.back(), std::make_pair(12u, 7u));
        }
        m_session->beginPublish();  // takes the acknowledgements
        if (c.registered) {
            ASSERT_EQ(code(m_session->removeSubscription_API(other.get())), OpcUa_Good);
        }
    }
}

namespace {

std::atomic<uint64_t> g_publishTick{0};
uint64_t PublishTick() { return g_publishTick; }

}  // namespace

/* The watchdog gives a subscription up while the server, only slow, keeps it:
 * the messages that arrive before the reconnection are not the subscription's
 * to deliver, but once the reconnection takes the kept subscription over they
 * must not be missing. With republishing on they are fetched back by Republish
 * (they used to be acknowledged on arrival, so the server let them go, the
 * gap check found them gone and reported BadSequenceNumberInvalid); with
 * republishing off the gap is reported, and the record names what is
 * reported, not the Good of the answer that showed it. */
TEST_F(ClientSessionPublish, MessagesArrivingAfterAWatchdogLossAreRepublishedOnceTheServerKeptTheSubscription) {
    const unsigned int Invalid = OpcUa_BadSequenceNumberInvalid;
    const struct Case {
        const char* name;
        bool republishing;
        std::vector<unsigned int> acknowledged;  // of the messages that came while disconnected
        std::vector<unsigned int> republished, delivered, errors;
        const char* recordBefore;  // a record the case must show: this, the subscription's id, then recordAfter
        const char* recordAfter;
        size_t records;  // how often
    } cases[] = {
        {"republishing on", true, {}, {4, 5, 6}, {1, 2, 3, 4, 5, 6}, {OpcUa_BadTimeout},
         "No open subscription available for ID = ",
         " (not acknowledged: kept on the server for a Republish after the reconnection)", 2},
        {"republishing off", false, {4, 5}, {}, {1, 2, 3, 6}, {OpcUa_BadTimeout, Invalid},
         "Error occurred on subscription ", ": BadSequenceNumberInvalid", 1},
    };
    g_publishTick = 1000000;
    NaltoUtil::Timer::setTickSource(PublishTick);
    m_session->setActualState(QxClientSession::SessionStateConnected);
    m_stack->keepsSubscriptions = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        DeliveryObserver seen;
        KwCmnPointer<QxClientSubscription> s = connectedSubscription(new QxClientSubscription(&seen));
        const unsigned int id = s->getId_API();
        s->enableRepublishing_API(c.republishing);
        KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
        ASSERT_TRUE(s->insertMonitoredItem(1, item.get()));
        m_session->beginPublish();  // takes what earlier cases left to acknowledge
        std::vector<unsigned int> acknowledged;  // by the session, as the server sees it
        auto takeAcks = [&] {
            for (const auto& ack : m_session->getPendingAcknowledgements())
                if (ack.second == id) acknowledged.push_back(ack.first);
            m_session->beginPublish();
        };
        // One answer whose data change carries its sequence number; the server holds what was not acknowledged.
        auto answerWithData = [&](unsigned int sequence, bool republished) {
            ServerNotificationMessage message(ServerNotificationMessage::DataAndEvents, id, sequence, 0);
            MonitoredItemNotification* entry = message.addDataChangeNotification()->addMonitoredItemNotification();
            entry->m_clientHandle = 1;
            entry->m_dataValue.m_value.setInt32(static_cast<int>(sequence));
            std::vector<unsigned int> available;
            for (unsigned int n = 1; n <= sequence; ++n)
                if (std::find(acknowledged.begin(), acknowledged.end(), n) == acknowledged.end()) available.push_back(n);
            m_session->handlePublishResponse(QxStatus(OpcUa_Good), republished, message,
                                             static_cast<unsigned int>(available.size()), available.data());
            takeAcks();
        };
        for (unsigned int n = 1; n <= 3; ++n) answerWithData(n, false);
        // The server goes silent past the timeout (30 s): the watchdog gives the subscription up.
        g_publishTick += 30001;
        s->executeMonitor();
        ASSERT_FALSE(s->isConnected_API());
        // The server comes back and answers the Publish requests it held.
        const size_t before = acknowledged.size();
        answerWithData(4, false);
        answerWithData(5, false);
        EXPECT_EQ(std::vector<unsigned int>(acknowledged.begin() + before, acknowledged.end()), c.acknowledged);
        // The reconnection takes the kept subscription over; the server goes on with 6.
        ASSERT_EQ(code(s->connect_API(false, true, false)), OpcUa_Good);
        ASSERT_TRUE(s->isConnected_API());
        ASSERT_EQ(s->getId_API(), id) << "taken over, not created anew";
        answerWithData(6, false);
        for (unsigned int n : c.republished) answerWithData(n, true);
        {
            std::lock_guard<std::mutex> guard(m_stack->lock);
            EXPECT_EQ(m_stack->republished, c.republished);
            m_stack->republished.clear();
        }
        EXPECT_EQ(s->getRepublishSequenceNumber(), 0u);
        EXPECT_EQ(m_session->getPublishSuspensions(), 0u);
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);  // the errors delivered
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        {
            std::lock_guard<std::mutex> guard(seen.lock);
            EXPECT_EQ(seen.delivered, c.delivered);
            EXPECT_EQ(seen.errors, c.errors);
        }
        const std::string record = c.recordBefore + std::to_string(id) + c.recordAfter;
        EXPECT_EQ(CountLogged(log, record), c.records) << record;
        EXPECT_EQ(CountLogged(log, "Error occurred on subscription " + std::to_string(id) + ": Good"), 0u);
        s->disconnect_API(true, true);
        ASSERT_EQ(code(m_session->removeSubscription_API(s.get())), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        s->clear();
    }
    NaltoUtil::Timer::setTickSource(nullptr);
}

// A server that names many unknown ids cannot make the session queue a deletion for each.
TEST_F(ClientSessionPublish, OrphanDeletionsAreBounded) {
    m_session->setActualState(QxClientSession::SessionStateConnected);
    m_session->setLastRemoveSubscriptionTick(NaltoUtil::Timer::currentTickCount() - 60000);
    hold();
    for (unsigned int id = 100; id < 140; ++id) answer(OpcUa_Good, id, 1);
    answer(OpcUa_Good, 100, 2);
    EXPECT_EQ(m_session->getQueuedOrphanDeletions(), QxClientSession::cMaxOrphanDeletions);
    EXPECT_EQ(m_processor->getNumWorkItems(), QxClientSession::cMaxOrphanDeletions);
    open();
    drain();
    EXPECT_EQ(m_stack->deletedIds().size(), QxClientSession::cMaxOrphanDeletions);
    EXPECT_EQ(m_session->getQueuedOrphanDeletions(), 0u);
    // The setting: 2 at a time (0 is taken as 1).
    m_session->setMaxOrphanDeletions(0);
    EXPECT_EQ(m_session->getMaxOrphanDeletions(), 1u);
    m_session->setMaxOrphanDeletions(2);
    std::promise<void> gate, running;
    ASSERT_EQ(code(m_processor->addWorkItem(new Gate(gate.get_future().share(), &running))), OpcUa_Good);
    running.get_future().wait();
    for (unsigned int id = 200; id < 210; ++id) answer(OpcUa_Good, id, 1);
    EXPECT_EQ(m_session->getQueuedOrphanDeletions(), 2u);
    gate.set_value();
    drain();
    EXPECT_EQ(m_stack->deletedIds().size(), QxClientSession::cMaxOrphanDeletions + 2);
}

/* A Republish answer for a subscription that left: the message is acknowledged, and the pause stays (the
 * subscription ended its own pause when it left; this one is somebody else's). */
TEST_F(ClientSessionPublish, RepublishAnswerForALeftSubscriptionLeavesOtherPauses) {
    LogCapture log;
    m_session->enablePublishRequests(false);
    answer(OpcUa_Good, 9, 4, false, true);
    EXPECT_FALSE(m_session->publishRequestsEnabled());
    m_session->enablePublishRequests(true);
    EXPECT_EQ(CountLogged(log, "Session s1 got a republish response for not connected subscription 9"), 1u);
    EXPECT_EQ(m_session->getPendingAcknowledgements(), (std::vector<std::pair<unsigned int, unsigned int>>{{4, 9}}));
}

TEST_F(ClientSessionPublish, SessionIdInvalidIsALostConnection) {
    LogCapture log;
    m_session->setActualState(QxClientSession::SessionStateConnected);
    KwCmnPointer<QxClientSubscription> s = connectedSubscription();
    answer(OpcUa_BadSessionIdInvalid, s->getId_API(), 0, true);
    EXPECT_EQ(CountLogged(log, "Session s1 received a publish response with BadSessionIdInvalid"), 1u);
    EXPECT_FALSE(s->isConnected_API()) << "the session handled it as a lost connection";
    EXPECT_TRUE(m_session->getConnectedSubscriptions().empty());
    // The loss is told with the answer that found it, not as the channel's news.
    EXPECT_TRUE(WaitUntil(
        [&] { return !ClientSessionTestAccess::lastLossReason(*m_session).empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(ClientSessionTestAccess::lastLossReason(*m_session),
              "a Publish was answered BadSessionIdInvalid: the server no longer knows the session, reported with "
              "BadSessionIdInvalid");
}

/* A server answers a Publish with a ServiceFault, which names no subscription, when it does not know the
 * session (BadSessionIdInvalid) and for the requests it held when the client closed or activated the session
 * again (BadSessionClosed, BadSessionNotActivated). The answer comes back through the stack's callback: no
 * new Publish follows it (one was sent at once, round after round, before), and only the unknown session is
 * a lost connection, named as the cause. */
TEST_F(ClientSessionPublish, AServiceFaultOfTheSessionIsNotAskedAgainAndAnUnknownSessionIsLost) {
    start();
    const struct {
        unsigned int status;
        bool lost;
    } cases[] = {{OpcUa_BadSessionClosed, false}, {OpcUa_BadSessionNotActivated, false}, {OpcUa_BadSessionIdInvalid, true}};
    for (const auto& c : cases) {
        const std::string name = QxGetEnumStatusCodeString(St(c.status));
        SCOPED_TRACE(name);
        m_session->setActualState(QxClientSession::SessionStateConnected);
        KwCmnPointer<QxClientSubscription> s = connectedSubscription();
        ASSERT_TRUE(s->isConnected_API());
        m_session->changeOutstandingPublishRequests(1 - m_session->getOutstandingPublishRequests());
        const size_t before = m_stack->publishCount();
        OpcUa_Void* fault = nullptr;
        ASSERT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_ServiceFault_EncodeableType, &fault), OpcUa_Good);
        static_cast<OpcUa_ServiceFault*>(fault)->ResponseHeader.ServiceResult = c.status;
        m_session->addRef();  // the request's reference, which the answer takes over
        FoundationStack::clientPublishCallback(nullptr, fault, &OpcUa_ServiceFault_EncodeableType, m_session.get(),
                                               OpcUa_Good);
        drain();
        EXPECT_EQ(m_stack->publishCount(), before) << "no Publish after the answer";
        EXPECT_EQ(m_session->getOutstandingPublishRequests(), 0);
        if (!c.lost) {
            EXPECT_TRUE(ClientSessionTestAccess::lastLossReason(*m_session).empty());
            continue;
        }
        const std::string reason =
            "a Publish was answered " + name + ": the server no longer knows the session, reported with " + name;
        EXPECT_TRUE(WaitUntil([&] { return ClientSessionTestAccess::lastLossReason(*m_session) == reason; },
                              std::chrono::seconds(5)))
            << ClientSessionTestAccess::lastLossReason(*m_session);
    }
}

/* The server sizes a Publish answer's list of available sequence numbers. Its Debug record (made on the
 * stack's receive thread) lists only the first ones and counts the rest: the whole list made a text of about
 * 7 bytes a number for every answer, logged or not. */
TEST_F(ClientSessionPublish, ALongListOfAvailableNumbersIsLoggedShort) {
    start();
    m_session->setActualState(QxClientSession::SessionStateConnected);
    KwCmnPointer<QxClientSubscription> s = connectedSubscription();
    ASSERT_TRUE(s->isConnected_API());
    m_session->changeOutstandingPublishRequests(1 - m_session->getOutstandingPublishRequests());
    LogCapture log;
    constexpr unsigned int count = 100000;
    OpcUa_Void* response = nullptr;
    ASSERT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_PublishResponse_EncodeableType, &response), OpcUa_Good);
    OpcUa_PublishResponse* publish = static_cast<OpcUa_PublishResponse*>(response);
    publish->SubscriptionId = s->getId_API();
    publish->NotificationMessage.SequenceNumber = 1;
    publish->AvailableSequenceNumbers = static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_UInt32)));
    ASSERT_NE(publish->AvailableSequenceNumbers, nullptr);
    for (unsigned int i = 0; i < count; ++i) publish->AvailableSequenceNumbers[i] = i + 1;
    publish->NoOfAvailableSequenceNumbers = static_cast<OpcUa_Int32>(count);
    m_session->addRef();  // the request's reference, which the answer takes over
    FoundationStack::clientPublishCallback(nullptr, response, &OpcUa_PublishResponse_EncodeableType, m_session.get(),
                                           OpcUa_Good);
    drain();
    size_t listed = 0;
    for (const CapturedRecord& record : log.records()) {
        if (record.message.rfind("Publish response avail. sequ #: ", 0) != 0) continue;
        ++listed;
        EXPECT_LT(record.message.size(), 400u) << record.message.substr(0, 400);
        EXPECT_NE(record.message.find(" 1 2 3 "), std::string::npos) << record.message;
        EXPECT_NE(record.message.find("(99968 more)"), std::string::npos) << record.message;
    }
    EXPECT_EQ(listed, 1u);
}

namespace {

std::atomic<uint64_t> g_backOffTick{0};
uint64_t BackOffTick() { return g_backOffTick; }

// Chosen ticks while it lives: the scheduler runs an action only when a test moves the tick past its due tick.
struct ChosenTicks {
    explicit ChosenTicks(uint64_t start) {
        g_backOffTick = start;
        NaltoUtil::Timer::setTickSource(BackOffTick);
    }
    ~ChosenTicks() { NaltoUtil::Timer::setTickSource(nullptr); }
};

// Runs on the session's work-item thread after everything queued before it.
class Marker : public NaltoUtil::WorkItem {
public:
    explicit Marker(std::promise<void>* done) : m_done(done) {}
    void execute() override { m_done->set_value(); }

private:
    std::promise<void>* m_done;
};

}  // namespace

/* A server that fails every Publish at once: with a bad service result naming
 * the subscription, with a ServiceFault of another status than the session's
 * own, or with a Good answer naming no subscription. Each failure used to be followed by the next request at once,
 * so the pipeline's five requests went back and forth at round-trip speed with
 * a record (and, for the subscription's, an error event) per answer. Here
 * every request out is answered at once, three rounds a step, over 200 steps
 * of 10 ms: the first failures stop the follow-ups, and the keep-up timer
 * tries the server again, one request at a time, with a pause that doubles
 * from 100 ms. The first Good answer fills the pipeline again, and from then
 * on each answer is followed up at once. */
TEST_F(ClientSessionPublish, AFailingServerIsAskedAgainAfterABackOffUntilAGoodAnswer) {
    enum Kind { BadResult, Fault, NoSubscription, Good };
    const struct Case {
        const char* name;
        Kind kind;
    } cases[] = {{"a bad service result", BadResult},
                 {"a ServiceFault", Fault},
                 {"a Good answer naming no subscription", NoSubscription}};
    ChosenTicks ticks(5000000);
    Scheduler* scheduler = Scheduler::instance(false);
    ASSERT_NE(scheduler, nullptr);
    ASSERT_EQ(code(scheduler->start()), OpcUa_Good);
    start();
    m_session->setActualState(QxClientSession::SessionStateConnected);
    KwCmnPointer<QxClientSubscription> s = connectedSubscription();
    const unsigned int id = s->getId_API();
    ASSERT_EQ(m_stack->publishCount(), 5u);
    size_t answered = 0;
    auto settle = [&] {
        std::promise<void> done;
        ASSERT_EQ(code(m_processor->addWorkItem(new Marker(&done))), OpcUa_Good);
        done.get_future().wait();
    };
    // One answer through the stack's callback, as the receive thread hands it over.
    auto reply = [&](Kind kind) {
        OpcUa_Void* response = nullptr;
        OpcUa_EncodeableType* type = nullptr;
        if (kind == Fault) {
            type = &OpcUa_ServiceFault_EncodeableType;
            ASSERT_EQ(OpcUa_EncodeableObject_Create(type, &response), OpcUa_Good);
            static_cast<OpcUa_ServiceFault*>(response)->ResponseHeader.ServiceResult = OpcUa_BadInternalError;
        } else {
            type = &OpcUa_PublishResponse_EncodeableType;
            ASSERT_EQ(OpcUa_EncodeableObject_Create(type, &response), OpcUa_Good);
            OpcUa_PublishResponse* publish = static_cast<OpcUa_PublishResponse*>(response);
            publish->ResponseHeader.ServiceResult = kind == BadResult ? OpcUa_BadInternalError : OpcUa_Good;
            publish->SubscriptionId = kind == NoSubscription ? 0 : id;
            publish->NotificationMessage.SequenceNumber = 1;  // a keep-alive naming the next number
        }
        m_session->addRef();  // the request's reference, which the answer takes over
        FoundationStack::clientPublishCallback(nullptr, response, type, m_session.get(), OpcUa_Good);
        ++answered;
    };
    auto step = [&] {
        g_backOffTick += 10;
        scheduler->timerThread().executePass();
        settle();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_session->getOutstandingPublishRequests(), 5);
        ASSERT_EQ(m_session->getPublishBackOff(), 0u);
        ASSERT_EQ(answered + 5, m_stack->publishCount());
        const size_t before = m_stack->publishCount();
        for (int i = 0; i < 200; ++i) {
            for (int round = 0; round < 3 && answered < m_stack->publishCount(); ++round) {
                while (answered < m_stack->publishCount()) reply(c.kind);
                settle();
            }
            step();
        }
        /* 2 s of failures: the follow-ups stopped at once, the retries at 100,
         * 300, 700 and 1500 ms: at most one a pause. */
        const size_t sent = m_stack->publishCount() - before;
        EXPECT_GE(sent, 2u) << "the server is still tried";
        EXPECT_LE(sent, 5u);
        EXPECT_GT(m_session->getPublishBackOff(), QxClientSession::cFirstPublishBackOff);
        EXPECT_LE(m_session->getPublishBackOff(), QxClientSession::cMaxPublishBackOff);
        EXPECT_LE(m_session->getOutstandingPublishRequests(), 1);
        // The next retry (within the longest pause) is answered Good: the pipeline fills again at once.
        for (int i = 0; i < 600 && answered == m_stack->publishCount(); ++i) step();
        ASSERT_EQ(answered + 1, m_stack->publishCount()) << "one retry out";
        const size_t retried = m_stack->publishCount();
        reply(Good);
        settle();
        EXPECT_EQ(m_session->getPublishBackOff(), 0u);
        EXPECT_EQ(m_session->getOutstandingPublishRequests(), 5);
        EXPECT_EQ(m_stack->publishCount(), retried + 5);
        EXPECT_EQ(keepUpPeriod(), 10000u) << "the keep-up timer back at its period";
        // And each Good answer is followed up at once again, at the same tick.
        reply(Good);
        settle();
        EXPECT_EQ(m_stack->publishCount(), retried + 6);
        EXPECT_EQ(m_session->getOutstandingPublishRequests(), 5);
    }
    s->disconnect_API(true, true);
    ASSERT_EQ(code(m_session->removeSubscription_API(s.get())), OpcUa_Good);
    ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
    ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    s->clear();
}

/* A number not after the last one received - a keep-alive naming a next
 * number that has passed, or a message delivered already - is passed over.
 * An old keep-alive used to move the last number back: the next message then
 * looked like a gap, which a subscription that republishes fetched again
 * (the messages between delivered twice) and one that does not reported as
 * BadSequenceNumberInvalid. */
TEST_F(ClientSessionPublish, AnOldNumberNeverMovesTheLastOneBack) {
    const struct Case {
        const char* name;
        bool republishing;
        bool keepAlive;  // the old answer; else a message delivered already
    } cases[] = {{"keep-alive, republishing on", true, true},
                 {"keep-alive, republishing off", false, true},
                 {"message, republishing on", true, false},
                 {"message, republishing off", false, false}};
    m_session->setActualState(QxClientSession::SessionStateConnected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryObserver seen;
        KwCmnPointer<QxClientSubscription> s = connectedSubscription(new QxClientSubscription(&seen));
        const unsigned int id = s->getId_API();
        s->enableRepublishing_API(c.republishing);
        KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
        ASSERT_TRUE(s->insertMonitoredItem(1, item.get()));
        m_session->beginPublish();  // takes what earlier cases left to acknowledge
        // The server still lists every number: whatever a gap check asks for is there.
        auto answerWith = [&](unsigned int sequence, bool keepAlive) {
            ServerNotificationMessage message(
                keepAlive ? ServerNotificationMessage::KeepAlive : ServerNotificationMessage::DataAndEvents, id,
                sequence, 0);
            if (!keepAlive) {
                MonitoredItemNotification* entry = message.addDataChangeNotification()->addMonitoredItemNotification();
                entry->m_clientHandle = 1;
                entry->m_dataValue.m_value.setInt32(static_cast<int>(sequence));
            }
            std::vector<unsigned int> available;
            for (unsigned int n = 1; n <= 4; ++n) available.push_back(n);
            m_session->handlePublishResponse(QxStatus(OpcUa_Good), false, message,
                                             static_cast<unsigned int>(available.size()), available.data());
        };
        for (unsigned int n = 1; n <= 3; ++n) answerWith(n, false);
        answerWith(2, c.keepAlive);
        EXPECT_EQ(s->getLastSequenceNumber(), 3u);
        const std::vector<std::pair<unsigned int, unsigned int>> acks = m_session->getPendingAcknowledgements();
        EXPECT_EQ(acks, (std::vector<std::pair<unsigned int, unsigned int>>{{1, id}, {2, id}, {3, id}}))
            << "the old one is not acknowledged again";
        answerWith(4, false);
        EXPECT_EQ(s->getLastSequenceNumber(), 4u);
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);  // the errors delivered
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        {
            std::lock_guard<std::mutex> guard(m_stack->lock);
            EXPECT_TRUE(m_stack->republished.empty());
            m_stack->republished.clear();
        }
        {
            std::lock_guard<std::mutex> guard(seen.lock);
            EXPECT_EQ(seen.delivered, (std::vector<unsigned int>{1, 2, 3, 4}));
            EXPECT_TRUE(seen.errors.empty());
        }
        EXPECT_EQ(s->getRepublishSequenceNumber(), 0u);
        EXPECT_EQ(m_session->getPublishSuspensions(), 0u);
        s->disconnect_API(true, true);
        ASSERT_EQ(code(m_session->removeSubscription_API(s.get())), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        s->clear();
    }
}

/* While a republish runs, a Publish answer too far ahead of it (more than 2 x
 * the piped requests, 10 here) is left for the gap check after it. It used to
 * be acknowledged all the same: the server let it go, and that gap check
 * found it gone and reported it lost. Now it stays on the server and is
 * fetched by Republish after the repair: every message arrives once. */
TEST_F(ClientSessionPublish, AMessageTooFarAheadOfARepublishIsNotAcknowledgedAndIsFetchedAfterIt) {
    m_session->setActualState(QxClientSession::SessionStateConnected);
    DeliveryObserver seen;
    KwCmnPointer<QxClientSubscription> s = connectedSubscription(new QxClientSubscription(&seen));
    const unsigned int id = s->getId_API();
    s->enableRepublishing_API(true);
    ASSERT_EQ(m_session->getMaxPipedPublishRequests(), 5u);
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    ASSERT_TRUE(s->insertMonitoredItem(1, item.get()));
    // The server holds every message whose acknowledgement no request has carried.
    auto acknowledged = [&](unsigned int n) {
        std::lock_guard<std::mutex> guard(m_stack->lock);
        for (const auto& request : m_stack->published)
            for (const auto& ack : request)
                if (ack == std::make_pair(n, id)) return true;
        return false;
    };
    auto answerWithData = [&](unsigned int sequence, bool republished) {
        ServerNotificationMessage message(ServerNotificationMessage::DataAndEvents, id, sequence, 0);
        MonitoredItemNotification* entry = message.addDataChangeNotification()->addMonitoredItemNotification();
        entry->m_clientHandle = 1;
        entry->m_dataValue.m_value.setInt32(static_cast<int>(sequence));
        std::vector<unsigned int> available;
        for (unsigned int n = 1; n <= sequence; ++n)
            if (!acknowledged(n)) available.push_back(n);
        m_session->handlePublishResponse(QxStatus(OpcUa_Good), republished, message,
                                         static_cast<unsigned int>(available.size()), available.data());
        m_session->beginPublish();  // the acknowledgements go out (refused, and kept, while suspended)
    };
    answerWithData(1, false);
    answerWithData(3, false);  // 2 is missing: the republish begins
    ASSERT_EQ(s->getRepublishSequenceNumber(), 2u);
    for (unsigned int n = 4; n <= 12; ++n) answerWithData(n, false);  // the republish fetches these too
    answerWithData(13, false);                                         // 11 past the republish: left
    for (const auto& ack : m_session->getPendingAcknowledgements()) EXPECT_NE(ack.first, 13u);
    for (unsigned int n = 2; n <= 12; ++n) answerWithData(n, true);
    ASSERT_EQ(s->getRepublishSequenceNumber(), 0u) << "the repair is done";
    ASSERT_EQ(m_session->getPublishSuspensions(), 0u);
    EXPECT_FALSE(acknowledged(13));
    answerWithData(14, false);  // the gap check finds 13 still on the server
    ASSERT_EQ(s->getRepublishSequenceNumber(), 13u);
    answerWithData(13, true);
    answerWithData(14, true);
    EXPECT_EQ(s->getRepublishSequenceNumber(), 0u);
    ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);  // the errors delivered
    ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    std::vector<unsigned int> all;
    for (unsigned int n = 1; n <= 14; ++n) all.push_back(n);
    {
        std::lock_guard<std::mutex> guard(seen.lock);
        EXPECT_EQ(seen.delivered, all);
        EXPECT_TRUE(seen.errors.empty());
    }
    // Its state change is delivered while the observer still lives.
    s->disconnect_API(true, true);
    ASSERT_EQ(code(m_session->removeSubscription_API(s.get())), OpcUa_Good);
    ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
    ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    s->clear();
}

// ---------------------------------------------------------------- the subscription list

TEST_F(ClientSessionPublish, AddAndRemoveSubscriptions) {
    LogCapture log;
    KwCmnPointer<QxClientSubscription> s(new QxClientSubscription());
    ASSERT_EQ(code(m_session->addSubscription_API(s.get())), OpcUa_Good);
    EXPECT_EQ(code(m_session->addSubscription_API(s.get())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_session->addSubscription_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(CountLogged(log, ") add subscription: "), 1u);
    EXPECT_EQ(CountLogged(log, "add subscription failed"), 2u);
    EXPECT_EQ(m_session->getSubscriptions().size(), 1u);
    // Removing: null and another session's are refused and left alone.
    KwCmnPointer<QxClientSession> otherSession(new QxClientSession());
    KwCmnPointer<QxClientSubscription> foreign(new QxClientSubscription());
    ASSERT_EQ(code(otherSession->addSubscription_API(foreign.get())), OpcUa_Good);
    EXPECT_EQ(code(m_session->removeSubscription_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_session->removeSubscription_API(foreign.get())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(foreign->getSession(), otherSession.get());
    otherSession->clear();
    // A connected one whose deletion the server does not answer still leaves, disconnected.
    m_session->setActualState(QxClientSession::SessionStateConnected);
    ASSERT_EQ(code(s->connect_API(false, false, true)), OpcUa_Good);
    ASSERT_TRUE(s->isConnected_API());
    m_stack->disconnectStatus = QxStatus(OpcUa_BadTimeout);
    const unsigned int before = NaltoUtil::Timer::currentTickCount();
    EXPECT_EQ(code(m_session->removeSubscription_API(s.get())), OpcUa_Good);
    EXPECT_FALSE(s->isConnected_API());
    EXPECT_EQ(s->getConnectionStateTarget(), QxClientSubscription::StateConnected) << "the target is left alone";
    EXPECT_EQ(m_stack->disconnected.size(), 1u);
    EXPECT_TRUE(m_session->getSubscriptions().empty());
    EXPECT_TRUE(m_session->getConnectedSubscriptions().empty());
    EXPECT_EQ(s->getSession(), nullptr);
    EXPECT_LE(m_session->getLastRemoveSubscriptionTick() - before, 5000u);
    // The last connected one left while requests were out: their BadNoSubscription answers are expected.
    EXPECT_EQ(m_session->getExpectedNoSubscriptionAnswers(), m_session->getOutstandingPublishRequests());
}

// Answers find their subscription by id: a second connected member with a known id is refused, and a
// session that is not Connected (Connecting here) has nothing on the server to add to.
TEST_F(ClientSessionPublish, ConnectedSetRefusesADuplicateIdAndASessionNotConnected) {
    LogCapture log;
    KwCmnPointer<QxClientSubscription> a(new QxClientSubscription()), b(new QxClientSubscription());
    a->setSubscriptionId(7);
    b->setSubscriptionId(7);
    m_session->setActualState(QxClientSession::SessionStateConnecting);
    EXPECT_EQ(code(m_session->addConnectedSubscription(a.get())), OpcUa_BadInternalError);
    EXPECT_EQ(CountLogged(log, "Subscription id already exists: 7"), 1u);
    EXPECT_TRUE(m_session->getConnectedSubscriptions().empty());
    log.clear();
    m_session->setActualState(QxClientSession::SessionStateConnected);
    ASSERT_EQ(code(m_session->addConnectedSubscription(a.get())), OpcUa_Good);
    EXPECT_EQ(code(m_session->addConnectedSubscription(b.get())), OpcUa_BadInternalError);
    EXPECT_EQ(CountLogged(log, "Subscription id already exists: 7"), 1u);
    ASSERT_EQ(m_session->getConnectedSubscriptions().size(), 1u);
    EXPECT_EQ(m_session->getConnectedSubscription(7).get(), a.get());
    m_session->removeConnectedSubscription(a.get());
}

/* A server that answers CreateSubscription with the id of a member already connected: the new member is
 * refused, and the subscription the server made for it is deleted there (nobody would route its answers,
 * or they would reach the other member); the member forgets the id, so its next connect creates afresh. */
/* A server that names another member's id again for a new subscription: the session does not take it, and the
 * id is not deleted on the server (it names the first member's subscription there, which a deletion ended). An
 * id of 0 names no subscription and is not taken either. The next connect gets a fresh id. */
TEST_F(ClientSessionPublish, ACreatedSubscriptionWithAnotherMembersIdOrIdZeroIsNotTaken) {
    start();
    m_session->setActualState(QxClientSession::SessionStateConnected);
    KwCmnPointer<QxClientSubscription> a(new QxClientSubscription()), b(new QxClientSubscription());
    ASSERT_EQ(code(m_session->addSubscription_API(a.get())), OpcUa_Good);
    ASSERT_EQ(code(m_session->addSubscription_API(b.get())), OpcUa_Good);
    m_stack->nextId = 50;
    ASSERT_EQ(code(a->connect_API(false, false, true)), OpcUa_Good);
    ASSERT_EQ(a->getId_API(), 50u);
    const struct {
        unsigned int given;
        unsigned int status;
        const char* logged;
    } cases[] = {
        {50, OpcUa_BadInternalError, "The server gave the id 50 of another subscription of the session again"},
        {0, OpcUa_BadUnknownResponse, "The server created a subscription with the id 0: not taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        m_stack->nextId = c.given;
        LogCapture log;
        EXPECT_EQ(code(b->connect_API(false, false, true)), c.status);
        drain();
        EXPECT_EQ(CountLogged(log, c.logged), 1u);
        EXPECT_FALSE(b->isConnected_API());
        EXPECT_EQ(b->getId_API(), 0u);
        EXPECT_TRUE(m_stack->deletedIds().empty()) << "the first member's subscription stays on the server";
        EXPECT_EQ(m_session->getConnectedSubscription(50).get(), a.get()) << "the first member keeps its id";
    }
    // The next connect gets a fresh id and is taken.
    m_stack->nextId = 51;
    ASSERT_EQ(code(b->connect_API(false, true, true)), OpcUa_Good);
    EXPECT_EQ(b->getId_API(), 51u);
    EXPECT_TRUE(m_stack->deletedIds().empty());
    ASSERT_EQ(code(m_session->removeSubscription_API(a.get())), OpcUa_Good);
    ASSERT_EQ(code(m_session->removeSubscription_API(b.get())), OpcUa_Good);
}

TEST_F(ClientSessionPublish, GetSubscriptionsGivesReferences) {
    unsigned int count = 99;
    void** array = reinterpret_cast<void**>(1);
    ASSERT_EQ(code(m_session->getSubscriptions_API(&count, &array)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(array, nullptr);
    KwCmnPointer<QxClientSubscription> a(new QxClientSubscription()), b(new QxClientSubscription());
    ASSERT_EQ(code(m_session->addSubscription_API(a.get())), OpcUa_Good);
    ASSERT_EQ(code(m_session->addSubscription_API(b.get())), OpcUa_Good);
    const long refsBefore = a->getRefCount();
    ASSERT_EQ(code(m_session->getSubscriptions_API(&count, &array)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(array[0], a.get());
    EXPECT_EQ(array[1], b.get());
    EXPECT_EQ(a->getRefCount(), refsBefore + 1);
    for (unsigned int i = 0; i < count; ++i) static_cast<QxClientSubscription*>(array[i])->release();
    QxFreeMemory(array);
    EXPECT_EQ(code(m_session->getSubscriptions_API(nullptr, &array)), OpcUa_BadInvalidArgument);
}

/* A subscription's connect that changes the list (removing the next one,
 * adding another) while connectAllSubscriptions walks it: the walk goes on
 * over what the list held when it began. */
TEST_F(ClientSessionPublish, ConnectAllSubscriptionsSurvivesChangesOfTheList) {
    m_session->setActualState(QxClientSession::SessionStateConnected);
    KwCmnPointer<CountingSubscription> a(new CountingSubscription()), b(new CountingSubscription());
    KwCmnPointer<CountingSubscription> c(new CountingSubscription());
    ASSERT_EQ(code(m_session->addSubscription_API(a.get())), OpcUa_Good);
    ASSERT_EQ(code(m_session->addSubscription_API(b.get())), OpcUa_Good);
    QxClientSession* session = m_session.get();
    CountingSubscription* second = b.get();
    CountingSubscription* third = c.get();
    a->duringConnect = [session, second, third]() {
        session->removeSubscription_API(second);
        session->addSubscription_API(third);
        for (int i = 0; i < 64; ++i) session->addSubscription_API(new CountingSubscription());
    };
    m_session->connectAllSubscriptions(true, false);
    EXPECT_EQ(a->connects.load(), 1);
    EXPECT_TRUE(a->isConnected_API());
    EXPECT_LE(b->connects.load(), 1);
    EXPECT_FALSE(b->isConnected_API()) << "removed before its turn";
    EXPECT_EQ(c->connects.load(), 0) << "added during the walk";
    EXPECT_EQ(m_session->getSubscriptions().size(), 66u);
}

// ---------------------------------------------------------------- blocking connect and disconnect

// A certificate whose key is shorter than Basic256Sha256 allows: refused before anything reaches the adapter.
TEST_F(ClientSessionPublish, ConnectRefusesACertificateTooShortForThePolicy) {
    LogCapture log;
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    X509* x = X509_new();
    X509_set_version(x, 2);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
    X509_set_pubkey(x, key);
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509(x, &der);
    ASSERT_GT(length, 0);
    ASSERT_EQ(code(m_session->setClientCertificate(static_cast<unsigned int>(length), der)), OpcUa_Good);
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    ASSERT_EQ(code(m_session->setSecurityConfiguration_API(
                  static_cast<tagEnumMessageSecurityMode>(3),
                  "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256")),
              OpcUa_Good);
    EXPECT_EQ(code(m_session->connect_API(false, false)), OpcUa_BadConfigurationError);
    EXPECT_EQ(CountLogged(log, "Session security policy http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256 "
                               "is not supported by application instance certificate"),
              1u);
    EXPECT_TRUE(m_stack->sequence().empty());
    EXPECT_TRUE(m_stack->asyncCalls().empty());
    EXPECT_EQ(m_session->getPendingActionCount(), 0u);
}

/* The blocking connect, deep, connects the registered subscriptions; the
 * blocking disconnect completes every request still open with BadDisconnect,
 * Write included, on the caller's thread. */
TEST_F(ClientSessionPublish, BlockingConnectAndDisconnect) {
    LogCapture log;
    start();
    KwCmnPointer<QxClientSubscription> s(new QxClientSubscription());
    ASSERT_EQ(code(m_session->addSubscription_API(s.get())), OpcUa_Good);
    EXPECT_EQ(code(m_session->disconnect_API()), OpcUa_BadInvalidState) << "the target is Disconnected";
    ASSERT_EQ(code(m_session->connect_API(true, false)), OpcUa_Good);
    EXPECT_EQ(m_session->getActualState(), QxClientSession::SessionStateConnected);
    EXPECT_TRUE(s->isConnected_API());
    EXPECT_EQ(m_stack->publishCount(), 5u);
    // Connected: nothing queued; deep connects again what is not connected.
    const size_t calls = m_stack->asyncCalls().size();
    s->changeConnectionState(false);
    m_session->removeConnectedSubscription(s.get());
    EXPECT_EQ(code(m_session->connect_API(true, false)), OpcUa_Good);
    EXPECT_EQ(m_stack->asyncCalls().size(), calls);
    EXPECT_TRUE(s->isConnected_API());

    struct Open {
        tagEnumServiceType service;
        tagEnumClientAsyncRequestType kind;
        const char* seen;
    } open[] = {
        {ServiceType_Write, ClientAsyncRequestType_Write, "Write BadDisconnect 0"},
        {ServiceType_Browse, ClientAsyncRequestType_Browse, "Browse BadDisconnect 0"},
        {ServiceType_HistoryRead, ClientAsyncRequestType_HistoryReadRaw, "HistoryReadRaw BadDisconnect 0"},
        {ServiceType_QueryNext, ClientAsyncRequestType_QueryNext, "QueryNext BadDisconnect 0"},
    };
    std::vector<std::unique_ptr<RequestDescr>> requests;
    for (const Open& o : open) {
        requests.emplace_back(new RequestDescr(o.service, o.kind, m_session.get(), nullptr,
                                               static_cast<AsyncAgentCallback>(nullptr), 0));
        ASSERT_EQ(code(m_session->registerOpenRequest(requests.back().get())), OpcUa_Good);
    }
    EXPECT_EQ(code(m_session->disconnect_API()), OpcUa_Good);
    EXPECT_EQ(m_session->getActualState(), QxClientSession::SessionStateDisconnected);
    EXPECT_EQ(CountLogged(log, "Open requests after disconnecting session: 4"), 1u);
    EXPECT_EQ(m_session->getOpenRequestCount(), 0u);
    std::vector<std::string> seen;
    for (const Completions::Seen& c : m_observer.seen()) {
        seen.push_back(c.what);
        EXPECT_EQ(c.thread, NaltoUtil::Thread::getCurrentThreadId()) << c.what;
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected;
    for (const Open& o : open) expected.push_back(o.seen);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

/* A Publish whose send is under way when the application disconnects (a
 * follow-up that found the session Connected) reaches the channel before the
 * CloseSession, and no Publish follows the CloseSession: the server would
 * find no session for it. The disconnect waits for that send; a connect
 * after it fills the pipeline again. */
TEST_F(ClientSessionPublish, NoPublishIsSentAfterTheCloseSession) {
    LogCapture log;
    start();
    KwCmnPointer<QxClientSubscription> s(new QxClientSubscription());
    ASSERT_EQ(code(m_session->addSubscription_API(s.get())), OpcUa_Good);
    ASSERT_EQ(code(m_session->connect_API(true, false)), OpcUa_Good);
    ASSERT_EQ(m_stack->publishCount(), 5u);
    std::promise<void> sending, release;
    std::shared_future<void> released = release.get_future().share();
    {
        std::lock_guard<std::mutex> guard(m_stack->lock);
        m_stack->duringPublish = [&sending, released] {
            sending.set_value();
            released.wait();
        };
    }
    std::thread publisher([&] { EXPECT_EQ(code(m_session->beginPublish()), OpcUa_Good); });
    sending.get_future().wait();
    std::thread disconnecter([&] { EXPECT_EQ(code(m_session->disconnect_API()), OpcUa_Good); });
    // The disconnect either waits for the send, or (the fault) has sent its CloseSession meanwhile.
    const auto closeSessionSent = [&] {
        const std::vector<std::string> calls = m_stack->asyncSequence();
        return std::find(calls.begin(), calls.end(), "CloseSession") != calls.end();
    };
    EXPECT_TRUE(WaitUntil([&] {
        return CountLogged(log, "the disconnect waits for a Publish request being sent") > 0 || closeSessionSent();
    }));
    release.set_value();
    publisher.join();
    disconnecter.join();
    EXPECT_EQ(m_session->getActualState(), QxClientSession::SessionStateDisconnected);
    EXPECT_TRUE(closeSessionSent());
    {
        std::lock_guard<std::mutex> guard(m_stack->lock);
        ASSERT_EQ(m_stack->afterCloseSession.size(), 6u);
        EXPECT_EQ(std::count(m_stack->afterCloseSession.begin(), m_stack->afterCloseSession.end(), true), 0)
            << "a Publish was sent after the CloseSession";
    }
    ASSERT_EQ(code(m_session->connect_API(true, false)), OpcUa_Good);
    EXPECT_TRUE(s->isConnected_API());
    EXPECT_EQ(m_stack->publishCount(), 11u) << "a new connection fills the pipeline again";
}

// An observer that disconnects from its state report of the connect: it runs on the dispatcher thread.
class DisconnectOnConnect : public IClientSessionCallback {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onStateChange(QxClientSession* session, bool connected) override {
        if (connected && !m_done) {
            m_done = true;
            m_result.set_value(code(session->disconnect_API()));
        }
    }
    std::future<unsigned int> result() { return m_result.get_future(); }

private:
    bool m_done = false;
    std::promise<unsigned int> m_result;
};

TEST_F(ClientSessionPublish, ObserverDisconnectsFromItsConnectReport) {
    start();
    DisconnectOnConnect observer;
    std::future<unsigned int> result = observer.result();
    KwCmnPointer<QxClientSession> s(new QxClientSession(&observer, m_processor.get()));
    s->setUrl_API("opc.tcp://server.test:4840");
    ASSERT_EQ(code(s->connect_API(false, false)), OpcUa_Good);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), OpcUa_Good);
    EXPECT_EQ(s->getActualState(), QxClientSession::SessionStateDisconnected);
    s->unregisterWorkItemProcessor();
    s->clear();
    /* The dispatcher may still be on its way out of the report that
     * disconnected (dropping its hold on the observer) or have the
     * disconnected report queued: the observer lives on this stack frame, so
     * let the dispatcher finish with it before the frame goes. */
    ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
    ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
}

}  // namespace

}  // namespace clientsession_publish_test
