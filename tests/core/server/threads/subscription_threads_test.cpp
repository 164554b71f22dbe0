/* Subscriptions under load from every side at once: publishing timer
 * expiries as the publish thread runs them, Publish requests, the worker
 * thread sending responses and deleting expired subscriptions, and an
 * application thread adding items, queueing values and removing items. This
 * program stands apart so that it can be built alone with the thread
 * sanitizer. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/server/publishrequestqueue.h"
#include "core/server/datavaluereport.h"
#include "core/server/qxserverdatatransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/servernotificationmessage.h"
#include "core/server/subscription_fixture.h"
#include "core/server/worker_session.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/serverresponserecord.h"
#include "opcua_types.h"
#include "tests/utils/watchdog.h"

namespace subscription_threads_test {

namespace {

unsigned int AcceptSession(void*, void*) { return OpcUa_Good; }

class TestEndpoint : public QxServerEndpoint {
public:
    void setOpen(bool open) { setOpenState(open); }
};

// Every answer to a Publish call: a message (converted as the response would carry it) or a fault.
struct Answers {
    std::mutex mutex;
    std::set<void*> answered;
    size_t twice = 0;
    size_t messages = 0, faults = 0, values = 0, conversionFailures = 0;
    std::set<std::pair<unsigned int, unsigned int>> dataSequences;  // subscription, sequence
    size_t repeatedSequences = 0;
    std::map<unsigned int, size_t> faultStatuses;
    // The values answered so far, for a thread that waits for them without ordering its memory by this lock.
    std::atomic<size_t> valuesSeen{0};

    void add(void* call) {
        if (!answered.insert(call).second) ++twice;
    }
};
Answers* g_answers = nullptr;

void FromStack(const ServerResponseRecord& record) {
    std::lock_guard<std::mutex> guard(g_answers->mutex);
    ++g_answers->faults;
    ++g_answers->faultStatuses[static_cast<unsigned int>(record.status)];
    g_answers->add(record.stackContext);
}

void FromWorker(ServerPublishRequest* request, ServerNotificationMessage* message, tagEnumStatusCode status) {
    if (message == nullptr) {
        request->endResponseWithFault(status);
        return;
    }
    OpcUa_NotificationMessage wire;
    OpcUa_NotificationMessage_Initialize(&wire);
    const bool converted = !QxStatusIsBad(message->getNotificationMessage(wire, {}));
    size_t values = 0;
    for (int i = 0; converted && i < wire.NoOfNotificationData; ++i)
        if (wire.NotificationData[i].TypeId.NodeId.Identifier.Numeric == 811)
            values += static_cast<size_t>(
                static_cast<OpcUa_DataChangeNotification*>(wire.NotificationData[i].Body.EncodeableObject.Object)
                    ->NoOfMonitoredItems);
    OpcUa_NotificationMessage_Clear(&wire);
    void* call = request->detachStackContext();
    std::lock_guard<std::mutex> guard(g_answers->mutex);
    ++g_answers->messages;
    g_answers->values += values;
    g_answers->valuesSeen.fetch_add(values, std::memory_order_relaxed);
    if (!converted) ++g_answers->conversionFailures;
    if (message->getMessageType() == ServerNotificationMessage::DataAndEvents &&
        !g_answers->dataSequences.insert({message->getSubscriptionId(), message->getSequenceNumber()}).second)
        ++g_answers->repeatedSequences;
    g_answers->add(call);
}

/* Waits, yielding, for another thread's step. The steps are relaxed atomics:
 * they pace the threads without ordering their memory, so the thread sanitizer
 * still sees every access that the code's own locks leave unordered. */
template <typename Condition>
void WaitFor(Condition condition) {
    while (!condition()) std::this_thread::yield();
}

std::string Faults(const Answers& answers) {
    std::string text;
    for (const auto& entry : answers.faultStatuses) {
        char one[48];
        snprintf(one, sizeof(one), " 0x%08X x%zu", entry.first, entry.second);
        text += one;
    }
    return text;
}

class SubscriptionThreads : public PublishingCycle {
protected:
    void SetUp() override {
        PublishingCycle::SetUp();
        // Records of every level would be formatted by every thread; the run is about the data.
        NaltoUtil::Logger::instance()->disableTraceLevel(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::Debug |
                                                                                          NaltoUtil::TraceLevel::Info);
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            m_ownTransactionSync = true;
        }
        g_answers = &m_answers;
        FoundationStack::setServerResponseSink(&FromStack);
        ServerPublishWorkItem::setSender(&FromWorker);
        s_QxServerCallbacks.m_QxSEndpointOnCreateSession = reinterpret_cast<QxServerSlotFunction>(&AcceptSession);
        m_endpoint = new TestEndpoint();
        m_endpoint->setOpen(true);
        m_publishing = session(1);
        m_silent = session(2);
        m_session = m_publishing.get();  // the fixture's subscriptions belong to the publishing session
    }
    void TearDown() override {
        for (WorkerSession* s : {m_publishing.get(), m_silent.get()}) {
            s->run();
            m_endpoint->removeSession(s->getSessionNumber());
            s->close(nullptr);
            s->run();
            s->setEndpoint(nullptr);
            s->clear();
            s->run();
        }
        for (KwCmnPointer<QxServerSubscription>& s : m_subscriptions) {
            if (m_endpoint->getSubscription(s->getSubscriptionId()).get() == s.get())
                m_endpoint->removeSubscription(s->getSubscriptionId());
        }
        m_publishing = nullptr;
        m_silent = nullptr;
        PublishingCycle::TearDown();
        m_endpoint = nullptr;
        s_QxServerCallbacks.m_QxSEndpointOnCreateSession = nullptr;
        ServerPublishWorkItem::setSender(nullptr);
        FoundationStack::setServerResponseSink(nullptr);
        g_answers = nullptr;
        QxServerDiagnostics::setInstance(nullptr);
        if (m_ownTransactionSync) {
            delete QxServerDataTransaction::m_TransactionSync;
            QxServerDataTransaction::m_TransactionSync = nullptr;
        }
    }
    KwCmnPointer<WorkerSession> session(unsigned int number) {
        KwCmnPointer<WorkerSession> s(new WorkerSession());
        s->setSessionNumber(number);
        s->setEndpoint(m_endpoint.get());
        s->setActivated(true);
        EXPECT_EQ(code(m_endpoint->addSession(s.get())), OpcUa_Good);
        return s;
    }
    // A created subscription of the session (keep-alive 3, two values per message).
    KwCmnPointer<QxServerSubscription> subscription(QxServerSession* owner, unsigned int id, unsigned int lifetime) {
        KwCmnPointer<QxServerSubscription> s = made();
        EXPECT_EQ(code(s->create(owner, id, 100, lifetime, 3, 2, 0, true)), OpcUa_Good);
        EXPECT_EQ(code(owner->addSubscription(s.get())), OpcUa_Good);
        EXPECT_EQ(code(m_endpoint->addSubscription(s.get())), OpcUa_Good);
        return s;
    }

    Answers m_answers;
    bool m_ownTransactionSync = false;
    KwCmnPointer<TestEndpoint> m_endpoint;
    KwCmnPointer<WorkerSession> m_publishing;
    KwCmnPointer<WorkerSession> m_silent;
};

TEST_F(SubscriptionThreads, ExpiriesPublishingDeletionAndItemChangesAtOnce) {
    Watchdog watchdog("subscription threads", std::chrono::seconds(240));
    std::vector<KwCmnPointer<QxServerSubscription>> live = {subscription(m_publishing.get(), 101, 60),
                                                            subscription(m_publishing.get(), 102, 60),
                                                            subscription(m_publishing.get(), 103, 60)};
    // Without Publish requests these run out of lifetime and are deleted on the worker thread.
    std::vector<KwCmnPointer<QxServerSubscription>> expiring = {subscription(m_silent.get(), 201, 9),
                                                                subscription(m_silent.get(), 202, 9)};
    std::vector<KwCmnPointer<QxServerSubscription>> all = live;
    all.insert(all.end(), expiring.begin(), expiring.end());

    const int requests = 600;
    /* The publishing intervals are the test's own, counted in Publish calls
     * rather than in time: while calls come, a pass of the expiries waits for
     * the publisher's three calls of its interval, and the publisher runs at
     * most one interval ahead of the passes. On a busy machine any of the
     * threads may stand still for a long time. On wall time, expiries held up
     * for the publisher's whole run (or losing the session lock to it time
     * and again: it slept holding it) left all calls but the five parked
     * pushed out of the queue with BadTooManyPublishRequests, and no message
     * at all; a publisher held up let the live subscriptions run out of
     * lifetime. */
    const int perPass = 3;
    // The publisher's last calls wait for the application's values, so that some are published whatever the order.
    const int tail = 60;
    std::atomic<int> sent{0}, passes{0};
    std::atomic<bool> published{false}, applicationAtEnd{false};
    std::vector<int> calls(requests);
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    auto together = [&] {
        ++ready;
        while (ready.load() < 4) std::this_thread::yield();
    };

    // The publishing timers' work items, as "Qx:Publish Thread" runs them.
    std::thread expiries([&] {
        together();
        // Each pass stands for one publishing interval of every subscription.
        while (!stop.load()) {
            WaitFor([&] {
                return stop.load(std::memory_order_relaxed) || published.load(std::memory_order_relaxed) ||
                       sent.load(std::memory_order_relaxed) >= (passes.load(std::memory_order_relaxed) + 1) * perPass;
            });
            for (const KwCmnPointer<QxServerSubscription>& s : all) SubscriptionPublishWorkItem(s.get()).execute();
            passes.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The Publish handler: the session's lock, then the lifetime lock.
    std::thread publisher([&] {
        together();
        for (int i = 0; i < requests; ++i) {
            WaitFor([&] { return i < (passes.load(std::memory_order_relaxed) + 2) * perPass; });
            if (i == requests - tail) WaitFor([&] { return applicationAtEnd.load(std::memory_order_relaxed); });
            // No deadline: a parked call is answered by a message or by the queue's bound, never timed out.
            ServerPublishRequest* made = new ServerPublishRequest(m_publishing.get(), nullptr, &calls[i], 0);
            {
                NaltoUtil::SyncLock session(m_publishing->getSessionLock());
                NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
                const tagEnumStatusCode status = m_publishing->publish(made);
                if (QxStatusIsBad(status)) {
                    made->endResponseWithFault(status);
                    delete made;
                }
            }
            sent.fetch_add(1, std::memory_order_relaxed);
            // Outside the locks, as a Publish handler lets go of them between calls.
            if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        published.store(true, std::memory_order_relaxed);
    });
    // "Qx:Global Worker Thread": responses and deletions.
    std::thread worker([&] {
        together();
        while (!stop.load()) {
            const bool a = m_publishing->run();
            const bool b = m_silent->run();
            if (!a && !b) std::this_thread::yield();
        }
    });
    // The application: items come, get values and go; one subscription is deleted halfway.
    std::thread application([&] {
        together();
        std::vector<std::pair<KwCmnPointer<QxServerSubscription>, KwCmnPointer<HandleItem>>> items;
        for (int round = 0; round < 300; ++round) {
            // Two rounds an interval: the items change over most of the publishing run, not only at its start.
            WaitFor([&] {
                return passes.load(std::memory_order_relaxed) >= round / 2 || published.load(std::memory_order_relaxed);
            });
            KwCmnPointer<QxServerSubscription> s = all[round % all.size()];
            const unsigned int id = s->getNextFreeMonitoredItemSubscriptionId();
            KwCmnPointer<HandleItem> made(new HandleItem(id, 1000 + round));
            made->setSubscription(s.get());
            {
                NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
                if (!QxStatusIsBad(s->addMonitoredItem(made.get()))) {
                    made->checkUserPermission(nullptr);
                    items.push_back({s, made});
                }
            }
            for (auto& entry : items) {
                NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
                // A deleted subscription has let its items go.
                if (entry.first->getMonitoredItem(entry.second->getMonitoredItemId()).isNull()) continue;
                // As a value change does: an entry the queue does not keep goes back to its pool.
                DataValueStruct value;
                value.m_value.setInt32(round);
                DataValueReport* report = entry.second->prepareReport(value);
                if (report != nullptr && !entry.second->enqueueDataModification(report))
                    SynchedReusableItemServer<DataValueReport>::giveBack(s_DataValueReportServer, report);
                entry.second->updateAttentionState();
            }
            if (items.size() > 6) {
                items.front().first->removeMonitoredItem(items.front().second->getMonitoredItemId());
                items.erase(items.begin());
            }
            if (round == 150) m_publishing->removeSubscription(103);
            std::this_thread::yield();
        }
        // The items keep their values until a Publish call answered some (the publisher's last calls wait for this).
        applicationAtEnd.store(true, std::memory_order_relaxed);
        WaitFor([&] {
            return m_answers.valuesSeen.load(std::memory_order_relaxed) > 0 ||
                   published.load(std::memory_order_relaxed);
        });
        for (auto& entry : items) entry.first->removeMonitoredItem(entry.second->getMonitoredItemId());
    });

    publisher.join();
    application.join();
    // Without further Publish requests every subscription runs out of lifetime and is deleted.
    auto anyAlive = [&] {
        for (const KwCmnPointer<QxServerSubscription>& s : all)
            if (!s->getSession().isNull()) return true;
        return false;
    };
    // The passes run freely now and the subscriptions go within 60 of them; the time bound is a safety net.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && anyAlive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop = true;
    expiries.join();
    worker.join();
    m_publishing->run();
    m_silent->run();

    for (const KwCmnPointer<QxServerSubscription>& s : all) {
        EXPECT_TRUE(s->getSession().isNull()) << s->getSubscriptionId();
        EXPECT_EQ(s->getMonitoredItemCount(), 0u) << s->getSubscriptionId();
        EXPECT_EQ(s->getFirstItem(), nullptr) << s->getSubscriptionId();
    }
    EXPECT_EQ(m_silent->getSubscriptionCount(), 0u);
    EXPECT_EQ(m_publishing->getSubscriptionCount(), 0u);

    // Whatever is still parked is answered when the session goes; kept messages go with it.
    for (WorkerSession* s : {m_publishing.get(), m_silent.get()}) {
        s->clear();
        s->run();
    }
    {
        std::lock_guard<std::mutex> guard(m_answers.mutex);
        // No call has a deadline: none is timed out.
        EXPECT_EQ(m_answers.faultStatuses.count(OpcUa_BadTimeout), 0u) << Faults(m_answers);
        EXPECT_EQ(m_answers.twice, 0u);
        EXPECT_EQ(m_answers.conversionFailures, 0u);
        EXPECT_EQ(m_answers.repeatedSequences, 0u);
        for (int& call : calls) EXPECT_EQ(m_answers.answered.count(&call), 1u);
        EXPECT_GT(m_answers.messages, 0u) << m_answers.faults << " faults:" << Faults(m_answers);
        EXPECT_GT(m_answers.values, 0u) << m_answers.messages << " messages, " << m_answers.dataSequences.size()
                                        << " data messages, " << m_answers.faults << " faults:" << Faults(m_answers);
    }
    // Every notification record is back in its pool, once the message kept for the next one is freed too.
    ServerNotificationMessage::freeSpare();
    EXPECT_EQ(s_DataChangeNotificationServer->idleCount(), s_DataChangeNotificationServer->createdCount());
    EXPECT_EQ(s_MonitoredItemNotificationServer->idleCount(), s_MonitoredItemNotificationServer->createdCount());
    EXPECT_EQ(s_StatusChangeNotificationServer->idleCount(), s_StatusChangeNotificationServer->createdCount());
    EXPECT_EQ(s_DataValueReportServer->idleCount(), s_DataValueReportServer->createdCount());
}

}  // namespace

}  // namespace subscription_threads_test
