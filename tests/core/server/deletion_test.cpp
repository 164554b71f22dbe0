/* The deletion chain: DeleteMonitoredItems, DeleteSubscriptions and
 * DeleteSession transactions, the application asked bottom up through slots
 * 19, 15 and 3, and what is left afterwards (nothing) after a CloseSession,
 * a session expiry, a subscription's lifetime expiry and an endpoint close. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "address_space_fixture.h"
#include "core/application/qxapplication.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "tests/utils/log_capture.h"
#include "tests/utils/test_service_application.h"
#include "tests/utils/watchdog.h"

namespace deletion_test {

namespace {

int g_stackContext;  // its address stands for the stack's handle of a pending call

// An item on the BrowseName of any node, with the id and client handle the test gives.
class TestItem : public QxServerDataChangeMonitoredItem {
public:
    TestItem(unsigned int id, unsigned int mode)
        : QxServerDataChangeMonitoredItem(static_cast<tagEnumAttributeId>(3), static_cast<tagEnumMonitoringMode>(mode),
                                          0, 0) {
        m_monitoredItemId = id;
        m_clientHandle = id;
    }
};

// An endpoint put into the open state without the stack.
class TestEndpoint : public QxServerEndpoint {
public:
    void setOpen(bool open) { setOpenState(open); }
};

// Counts exact matches of both text and level, so the same message at another level doesn't count.
size_t CountRecords(LogCapture& log, const std::string& text, unsigned int level) {
    size_t n = 0;
    for (const CapturedRecord& record : log.records())
        if (record.message == text && record.level == level) ++n;
    return n;
}

// The live instances of the deletion classes.
std::vector<long long> Remaining() {
    return {QxServerDeleteMonitoredItemsTransaction::getInstanceCount(),
            QxServerDeleteMonitoredItemRequest::getInstanceCount(),
            QxServerDeleteSubscriptionsTransaction::getInstanceCount(),
            QxServerDeleteSubscriptionRequest::getInstanceCount(),
            QxServerDeleteSessionTransaction::getInstanceCount(),
            QxServerDeleteSessionRequest::getInstanceCount()};
}

// One zero for each class listed in Remaining(), in the same order. Vectors of different length
// are never equal, so a class added there needs a zero here. The counters include objects the test
// itself still holds, so its pointers to transactions and requests must be dropped before
// comparing.
const std::vector<long long> cNone{0, 0, 0, 0, 0, 0};

// Provides an open endpoint, four nodes and a test application in place of a real server, and
// keeps a reference to every session and subscription it makes. That lets a test look into them
// after their deletion, and lets TearDown take apart those that are left.
class Deletion : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        // The lock is a static shared by all transactions. It is made here only if nobody else
        // did, and m_ownTransactionSync remembers that, so that TearDown deletes it only in that
        // case.
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            m_ownTransactionSync = true;
        }
        TestServiceApplication::install();
        m_app = new QxApplication();
        QxApplication::m_instance = m_app;
        m_endpoint = new TestEndpoint();
        m_endpoint->setOpen(true);
        // The nodes get the ids 500 to 503 in namespace 2. Items are spread over them in turn, and
        // 999 stays unused as the id of a node that doesn't exist.
        for (unsigned int n = 0; n < 4; ++n) {
            KwCmnPointer<QxServerBaseNode> node(new QxServerBaseNode(QxNodeClass::Object));
            node->m_nodeId.setNumeric_API(2, 500 + n);
            ASSERT_EQ(code(m_root->addNode(node.get())), OpcUa_Good);
            m_nodes.push_back(node);
        }
    }
    void TearDown() override {
        // What a test left standing holds itself (session, subscription and endpoint): taken apart here.
        for (KwCmnPointer<QxServerSubscription>& s : m_subscriptions) {
            // Compares the instance and not just the id, because the test may have removed this
            // subscription already. Then the look-up by id gives something else or nothing.
            if (m_endpoint->getSubscription(s->getSubscriptionId()).get() == s.get())
                m_endpoint->removeSubscription(s->getSubscriptionId());
            s->close(false);
        }
        m_subscriptions.clear();
        for (KwCmnPointer<QxServerSession>& s : m_sessions) {
            // Sessions deleted by the test pass through here as well, and the results are ignored.
            // Clearing the endpoint breaks the circle in which session and endpoint hold each
            // other.
            m_endpoint->removeSession(s->getSessionNumber());
            s->close(nullptr);
            s->setEndpoint(nullptr);
        }
        m_sessions.clear();
        m_endpoint = nullptr;
        m_nodes.clear();
        TestServiceApplication::uninstall();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        // The diagnostics are shared by the whole process; dropping them keeps the counts of one
        // test out of the next.
        QxServerDiagnostics::setInstance(nullptr);
        AddressSpaceTest::TearDown();
        if (m_ownTransactionSync) {
            // Comes after the base class is down, so that the lock outlives everything the fixture
            // destroys.
            delete QxServerDataTransaction::m_TransactionSync;
            QxServerDataTransaction::m_TransactionSync = nullptr;
        }
    }

    // Session and endpoint have to know each other: the session gets the endpoint, and the
    // endpoint files the session under its number. Tests with several sessions therefore use a
    // different number for each.
    KwCmnPointer<QxServerSession> session(unsigned int number) {
        KwCmnPointer<QxServerSession> s(new QxServerSession());
        s->setSessionNumber(number);
        s->setEndpoint(m_endpoint.get());
        s->setActivated(true);
        EXPECT_EQ(code(m_endpoint->addSession(s.get())), OpcUa_Good);
        m_sessions.push_back(s);
        return s;
    }
    // A subscription of the session with one item per id, each on its own node (the last one waits for its node).
    KwCmnPointer<QxServerSubscription> subscription(QxServerSession* owner, unsigned int id,
                                                    std::vector<unsigned int> itemIds = {},
                                                    bool lastWaitsForNode = false) {
        KwCmnPointer<QxServerSubscription> s(new QxServerSubscription(id));
        // Noted for TearDown before anything else is linked, so a failure further down still gets
        // cleaned up.
        m_subscriptions.push_back(s);
        // Three links are set: from subscription to session, and from session and endpoint to the
        // subscription. A finished deletion must have cut them all.
        s->setSession(owner);
        EXPECT_EQ(code(owner->addSubscription(s.get())), OpcUa_Good);
        EXPECT_EQ(code(m_endpoint->addSubscription(s.get())), OpcUa_Good);
        for (size_t i = 0; i < itemIds.size(); ++i) {
            KwCmnPointer<TestItem> item(new TestItem(itemIds[i], QxServerMonitoredItem::cModeReporting));
            item->setSubscription(s.get());
            if (lastWaitsForNode && i + 1 == itemIds.size()) {
                // The waiting item isn't attached to a node but filed in the root under the
                // missing id 999. A deletion must clear that list too, which is a different path
                // from detaching an item from its node.
                item->m_nodeIdToMonitor = Id(2, 999);
                EXPECT_EQ(code(m_root->addDanglingMonitoredItem(Id(2, 999), item.get())), OpcUa_Good);
            } else {
                // Nodes are taken in the order of the items, starting again after the fourth: the
                // items 5, 7 and 8 go to m_nodes[0], [1] and [2].
                EXPECT_EQ(code(item->attachToNode(m_nodes[i % m_nodes.size()].get())), OpcUa_Good);
            }
            EXPECT_EQ(code(s->addMonitoredItem(item.get())), OpcUa_Good);
        }
        return s;
    }
    // Nothing of any session, subscription or item is left anywhere.
    void expectNothingLeft(const std::vector<KwCmnPointer<QxServerSubscription>>& gone) {
        // Call this after the test has let go of its transactions and kept requests, because the
        // last check counts live objects. The subscriptions passed in may still be held; they are
        // looked into for leftover items and sessions.
        EXPECT_EQ(m_endpoint->getSubscriptionCount(), 0u);
        for (const KwCmnPointer<QxServerSubscription>& s : gone) {
            EXPECT_EQ(s->getMonitoredItemCount(), 0u) << s->getSubscriptionId();
            EXPECT_TRUE(s->getSession().isNull()) << s->getSubscriptionId();
        }
        for (const KwCmnPointer<QxServerBaseNode>& node : m_nodes)
            EXPECT_EQ(node->getDataChangeMonitoredItemCount(), 0u) << node->getNodeId().toString();
        EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 0u);
        EXPECT_FALSE(m_root->hasDanglingMonitoredItems(Id(2, 999)));
        EXPECT_EQ(Remaining(), cNone);
    }
    std::vector<ServerResponseRecord> responses(tagEnumServiceType service) {
        std::vector<ServerResponseRecord> found;
        // Keeps the order in which the answers were recorded and leaves the records in place, so a
        // second call sees the earlier answers again.
        for (const ServerResponseRecord& record : TestServiceApplication::records())
            if (record.serviceType == service) found.push_back(record);
        return found;
    }

    // A member, so it captures from the construction of the fixture on, before SetUp and the test
    // body.
    LogCapture m_log;
    bool m_ownTransactionSync = false;
    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<TestEndpoint> m_endpoint;
    std::vector<KwCmnPointer<QxServerBaseNode>> m_nodes;
    std::vector<KwCmnPointer<QxServerSession>> m_sessions;
    std::vector<KwCmnPointer<QxServerSubscription>> m_subscriptions;
};

// Prepares a client's call without starting it. The transaction is announced to the session first,
// then gets one request per id, even for an id that is unknown or named twice. The 11 comes back
// as the request handle of the answer.
KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> ClientItemDeletion(QxServerSession* session,
                                                                         QxServerSubscription* subscription,
                                                                         std::vector<unsigned int> ids) {
    KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> t(new QxServerDeleteMonitoredItemsTransaction(
        session, nullptr, &g_stackContext, 11, "", 0, 0, subscription));
    session->onStartAsyncRequestProcessing(t.get());
    // Held while the requests look up their items, and released when the function returns, so
    // callers run start() without it.
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    t->reserve(static_cast<unsigned int>(ids.size()));
    for (unsigned int id : ids) t->createRequestForId(id);
    return t;
}

KwCmnPointer<QxServerDeleteSubscriptionsTransaction> ClientSubscriptionDeletion(QxServerSession* session,
                                                                                QxServerEndpoint* endpoint,
                                                                                std::vector<unsigned int> ids) {
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> t(new QxServerDeleteSubscriptionsTransaction(
        session, nullptr, &g_stackContext, 12, "", 0, 0, endpoint));
    session->onStartAsyncRequestProcessing(t.get());
    // Here it is the session's lock that guards the look-up. It too is free again before the
    // caller runs start().
    NaltoUtil::SyncLock guard(session->getLock());
    t->reserve(static_cast<unsigned int>(ids.size()));
    // An unknown or repeated id is accepted here with Good; it shows up later as the status of its
    // own entry in the answer.
    for (unsigned int id : ids) EXPECT_EQ(code(t->addRequestForId(id)), OpcUa_Good);
    return t;
}

// Plays an application that refuses slot 19. It gives back the reference that came with each
// request, completes none and reports an error. Without the release the requests would stay alive
// and the final instance count wouldn't be zero.
unsigned int AnswerBadWithoutCompleting(void*, unsigned int count, void** requests) {
    for (unsigned int i = 0; i < count; ++i) static_cast<QxServerDataRequest*>(requests[i])->release();
    return OpcUa_BadOutOfMemory;
}

// ------------------------------------------------------------ DeleteMonitoredItems

TEST_F(Deletion, ItemsOfAClientCallGoAfterTheApplicationAnswered) {
    KwCmnPointer<QxServerSession> s = session(1);
    KwCmnPointer<QxServerSubscription> sub = subscription(s.get(), 40, {5, 7, 8});
    // From here on the application keeps the requests it is asked about and answers when the test
    // completes them, which makes the state between question and answer visible.
    TestServiceApplication::setDeferDeletions(true);
    KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> t = ClientItemDeletion(s.get(), sub.get(), {5, 7, 99, 5});
    EXPECT_EQ(code(t->start()), OpcUa_Good);
    std::vector<KwCmnPointer<QxServerDataRequest>> kept = TestServiceApplication::takeKeptRequests();
    ASSERT_EQ(kept.size(), 4u);
    std::vector<unsigned int> asked;
    for (const auto& request : kept) {
        KwCmnPointer<QxServerMonitoredItem> item = static_cast<QxServerDeleteMonitoredItemRequest*>(request.get())->getMonitoredItem();
        asked.push_back(item.isNull() ? 0 : item->getMonitoredItemId());
    }
    // The unknown 99 and the second 5 have no item: the first request for 5 took it. Both still
    // reach the application, so the list keeps the client's order.
    EXPECT_EQ(asked, (std::vector<unsigned int>{5, 7, 0, 0}));
    // Until the application answers, nothing is removed.
    EXPECT_EQ(sub->getMonitoredItemCount(), 3u);
    EXPECT_EQ(m_nodes[0]->getDataChangeMonitoredItemCount(), 1u);
    EXPECT_EQ(code(kept[0]->complete_API()), OpcUa_Good);
    // A request can be completed once. The repeated call must not count again, or the transaction
    // would answer before the others are done.
    EXPECT_EQ(code(kept[0]->complete_API()), OpcUa_BadNothingToDo);
    // The completions arrive from another thread, and the last of them sends the answer. Joining
    // before kept is cleared keeps the captured reference valid and the record complete when it is
    // read.
    std::thread later([&] {
        for (size_t i = 1; i < kept.size(); ++i) kept[i]->complete_API();
    });
    later.join();
    // Drops the references to the requests, without which the instance counts at the end couldn't
    // reach zero.
    kept.clear();

    const std::vector<ServerResponseRecord> answered = responses(ServiceType_DeleteMonitoredItems);
    // Four requests give one answer with four codes, in the order of the ids sent: 5 and 7 are
    // removed, 99 and the second 5 are invalid.
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].requestHandle, 11u);
    ASSERT_EQ(answered[0].statusCodes.size(), 4u);
    EXPECT_EQ(code(answered[0].statusCodes[0]), OpcUa_Good);
    EXPECT_EQ(code(answered[0].statusCodes[1]), OpcUa_Good);
    EXPECT_EQ(code(answered[0].statusCodes[2]), OpcUa_BadMonitoredItemIdInvalid);
    EXPECT_EQ(code(answered[0].statusCodes[3]), OpcUa_BadMonitoredItemIdInvalid);
    // 5 and 7 are gone from subscription and nodes; 8, the subscription and the nodes stay.
    EXPECT_EQ(sub->getMonitoredItemCount(), 1u);
    EXPECT_FALSE(sub->getMonitoredItem(8).isNull());
    EXPECT_EQ(m_nodes[0]->getDataChangeMonitoredItemCount(), 0u);
    EXPECT_EQ(m_nodes[1]->getDataChangeMonitoredItemCount(), 0u);
    EXPECT_EQ(m_nodes[2]->getDataChangeMonitoredItemCount(), 1u);
    // The root's list of items to ask for a first value shrank with the removals; item 8 is the
    // one left.
    EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 1u);
    EXPECT_FALSE(s->getSubscription(40).isNull());
    // The diagnostics heard of the two removals: three items counted in, two out.
    SubscriptionDiagnosticsDataTypeStruct record;
    ASSERT_TRUE(QxServerDiagnostics::instance()->findSubscriptionRecord(40, record));
    EXPECT_EQ(record.m_monitoredItemCount, 1u);
    SessionDiagnosticsDataTypeStruct sessionRecord;
    ASSERT_TRUE(QxServerDiagnostics::instance()->getSessionRecord(s->getSessionId(), sessionRecord));
    EXPECT_EQ(sessionRecord.m_currentMonitoredItemsCount, 1u);
    t = nullptr;
    EXPECT_EQ(QxServerDeleteMonitoredItemsTransaction::getInstanceCount(), 0);
    EXPECT_EQ(QxServerDeleteMonitoredItemRequest::getInstanceCount(), 0);
}

TEST_F(Deletion, WithoutSlot19AClientCallFailsAndRemovesNothing) {
    KwCmnPointer<QxServerSession> s = session(1);
    KwCmnPointer<QxServerSubscription> sub = subscription(s.get(), 40, {5});
    s_QxServerCallbacks.m_QxSSubscriptionHandleDeleteMonitoredItems = nullptr;
    KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> t = ClientItemDeletion(s.get(), sub.get(), {5});
    // With nobody to ask, start fails and touches nothing: the item stays in its subscription and
    // on its node.
    EXPECT_EQ(code(t->start()), OpcUa_BadInternalError);
    EXPECT_EQ(CountRecords(m_log, "Invalid callback handle for m_QxSSubscriptionHandleDeleteMonitoredItems!",
                           NaltoUtil::TraceLevel::Error),
              1u);
    EXPECT_EQ(sub->getMonitoredItemCount(), 1u);
    EXPECT_EQ(m_nodes[0]->getDataChangeMonitoredItemCount(), 1u);
    // A client's transaction stays open after a failed start, so that the caller can still send
    // the fault. An internal one, as in the next test, completes itself.
    EXPECT_FALSE(t->isCompleted());
    EXPECT_TRUE(responses(ServiceType_DeleteMonitoredItems).empty());
    // The builder answers with a fault and lets the transaction go.
    t->complete_API(QxStatus(OpcUa_BadInternalError));
}

TEST_F(Deletion, AnInternalDeletionEndsEvenWhenItsStartFailsOrItsCallbackAnswersBad) {
    struct Case {
        const char* name;
        bool withSession;
        bool badAnswer;
    };
    // Both cases make start() return a bad status, by different routes: the first has no session,
    // the second has one but its callback refuses. An internal deletion has no client to report
    // to, so it must clear up in either case.
    for (const Case& c : {Case{"no session", false, false}, Case{"slot 19 answers bad", true, true}}) {
        SCOPED_TRACE(c.name);
        // The two cases use different numbers for session and subscription, because those of the
        // first stay with the fixture until TearDown.
        KwCmnPointer<QxServerSession> s = session(c.withSession ? 1 : 2);
        KwCmnPointer<QxServerSubscription> sub = subscription(s.get(), c.withSession ? 41 : 40, {5});
        if (c.badAnswer)
            s_QxServerCallbacks.m_QxSSubscriptionHandleDeleteMonitoredItems =
                reinterpret_cast<QxServerSlotFunction>(&AnswerBadWithoutCompleting);
        // The parent is a subscription's request: its deletion must go on to slot 15.
        KwCmnPointer<QxServerDeleteSubscriptionsTransaction> parent(
            new QxServerDeleteSubscriptionsTransaction(s, m_endpoint.get(), nullptr));
        KwCmnPointer<QxServerDeleteSubscriptionRequest> request(new QxServerDeleteSubscriptionRequest());
        ASSERT_EQ(code(parent->addItem(request, sub)), OpcUa_Good);
        // Passing the parent's request links the two levels: when the items are done, that request
        // is what carries on with the subscription.
        KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> t(new QxServerDeleteMonitoredItemsTransaction(
            c.withSession ? s : KwCmnPointer<QxServerSession>(), sub, request.get()));
        {
            // The block ends the lock before start() runs.
            NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
            t->createRequestForId(5);
        }
        const std::vector<int> before = TestServiceApplication::deletionCalls();
        EXPECT_TRUE(QxStatusIsBad(t->start()));
        // The failure is reported and yet the work is done: the transaction is complete and the
        // item is gone from subscription and node, although the application never completed a
        // request.
        EXPECT_TRUE(t->isCompleted());
        EXPECT_EQ(sub->getMonitoredItemCount(), 0u);
        EXPECT_EQ(m_nodes[0]->getDataChangeMonitoredItemCount(), 0u);
        std::vector<int> calls = TestServiceApplication::deletionCalls();
        // Slot 15 as the last call shows that the failed item level didn't stop the subscription
        // level above it.
        EXPECT_EQ(calls.back(), 15) << "the parent went on";
        EXPECT_TRUE(parent->isCompleted());
        // Puts the regular slots back, so that the replaced callback doesn't reach the next case
        // or TearDown.
        TestServiceApplication::install();
        // Lets go of every pointer to the deletion objects, so that the count after the loop sees
        // only what the chain itself left behind.
        t = nullptr;
        parent = nullptr;
        request = nullptr;
        sub = nullptr;
        s->close(nullptr);
    }
    EXPECT_EQ(Remaining(), cNone);
}

// ------------------------------------------------------------ DeleteSubscriptions

TEST_F(Deletion, SubscriptionsOfAClientCallAreAskedAboutAfterTheirItems) {
    KwCmnPointer<QxServerSession> s = session(1);
    KwCmnPointer<QxServerSubscription> a = subscription(s.get(), 40, {5, 6}, true);
    KwCmnPointer<QxServerSubscription> b = subscription(s.get(), 41);
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> t = ClientSubscriptionDeletion(s.get(), m_endpoint.get(), {40, 41, 99, 40});
    // The warnings come while the requests are added: 99 doesn't exist, and 40 was taken by the
    // first entry of the list.
    EXPECT_EQ(CountRecords(m_log, "Subscription not available for deletion: 99", NaltoUtil::TraceLevel::Warning), 1u);
    EXPECT_EQ(CountRecords(m_log, "Subscription not available for deletion: 40", NaltoUtil::TraceLevel::Warning), 1u);
    TestServiceApplication::setDeferDeletions(true);
    EXPECT_EQ(code(t->start()), OpcUa_Good);
    // B has no items: slot 15 inside start; A's items first (slot 19). The unknown ids are done already.
    EXPECT_EQ(TestServiceApplication::deletionCalls(), (std::vector<int>{19, 15}));
    EXPECT_EQ(t->getCompletedCount(), 2u);
    // The subscriptions leave session and endpoint as soon as the deletion starts, before the
    // application has answered, so no other call can find them by then.
    EXPECT_EQ(s->getSubscriptionCount(), 0u);
    EXPECT_EQ(m_endpoint->getSubscriptionCount(), 0u);
    std::vector<KwCmnPointer<QxServerDataRequest>> kept = TestServiceApplication::takeKeptRequests();
    ASSERT_EQ(kept.size(), 3u);  // A's item 5 and waiting item 6, B's request
    // A's own question comes after both of its items are answered, the attached one and the
    // waiting one; it is the third entry in the list of calls.
    kept[0]->complete_API();
    kept[1]->complete_API();
    EXPECT_EQ(TestServiceApplication::deletionCalls(), (std::vector<int>{19, 15, 15}));
    std::vector<KwCmnPointer<QxServerDataRequest>> last = TestServiceApplication::takeKeptRequests();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(responses(ServiceType_DeleteSubscriptions).empty());
    // B is finished but A isn't, so there is still no answer to the client. Each thread is joined
    // at once: the completions run on other threads but strictly one after the other.
    std::thread([&] { kept[2]->complete_API(); }).join();
    EXPECT_TRUE(responses(ServiceType_DeleteSubscriptions).empty());
    std::thread([&] { last[0]->complete_API(); }).join();
    const std::vector<ServerResponseRecord> answered = responses(ServiceType_DeleteSubscriptions);
    ASSERT_EQ(answered.size(), 1u);
    ASSERT_EQ(answered[0].statusCodes.size(), 4u);
    EXPECT_EQ(code(answered[0].statusCodes[0]), OpcUa_Good);
    EXPECT_EQ(code(answered[0].statusCodes[1]), OpcUa_Good);
    EXPECT_EQ(code(answered[0].statusCodes[2]), OpcUa_BadSubscriptionIdInvalid);
    EXPECT_EQ(code(answered[0].statusCodes[3]), OpcUa_BadSubscriptionIdInvalid);
    // These references and the transaction have to go first, because expectNothingLeft counts the
    // live objects.
    kept.clear();
    last.clear();
    t = nullptr;
    expectNothingLeft({a, b});

    // No requests: completed inside start.
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> empty = ClientSubscriptionDeletion(s.get(), m_endpoint.get(), {});
    EXPECT_EQ(code(empty->start()), OpcUa_Good);
    // The second answer is the one for the empty list. No request will ever complete and trigger
    // it, so start has to send it itself.
    EXPECT_EQ(responses(ServiceType_DeleteSubscriptions).size(), 2u);
}

TEST_F(Deletion, WithoutSlot15EachSubscriptionCompletesWithItsRemovalStatus) {
    KwCmnPointer<QxServerSession> s = session(1);
    KwCmnPointer<QxServerSubscription> a = subscription(s.get(), 40, {5});
    KwCmnPointer<QxServerSubscription> b = subscription(s.get(), 41);
    // B left the endpoint already: its removal answers the endpoint's code.
    ASSERT_EQ(code(m_endpoint->removeSubscription(41)), OpcUa_Good);
    s_QxServerCallbacks.m_QxSSubscriptionHandleDelete = nullptr;
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> t = ClientSubscriptionDeletion(s.get(), m_endpoint.get(), {40, 41});
    // Unlike a missing slot 19, a missing slot 15 doesn't fail a client's call: each subscription
    // is removed without being asked about, and an error is logged for each.
    EXPECT_EQ(code(t->start()), OpcUa_Good);
    EXPECT_EQ(CountRecords(m_log, "Invalid callback handle for m_QxSSubscriptionHandleDelete!", NaltoUtil::TraceLevel::Error),
              2u);
    const std::vector<ServerResponseRecord> answered = responses(ServiceType_DeleteSubscriptions);
    ASSERT_EQ(answered.size(), 1u);
    ASSERT_EQ(answered[0].statusCodes.size(), 2u);
    EXPECT_EQ(code(answered[0].statusCodes[0]), OpcUa_Good);
    // The status of a failed removal reaches the client in its own entry and doesn't spoil the
    // Good of the first.
    EXPECT_EQ(code(answered[0].statusCodes[1]), OpcUa_BadSubscriptionIdInvalid);
    t = nullptr;
    expectNothingLeft({a, b});
}

// ------------------------------------------------------------ DeleteSession

TEST_F(Deletion, ASessionWithoutSubscriptionsIsGoneAndAnsweredBeforeStartReturns) {
    KwCmnPointer<QxServerSession> s = session(1);
    // Another call of the session is still open.
    KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> other(new QxServerDeleteMonitoredItemsTransaction(
        s, nullptr, &g_stackContext, 77, "", 0, 0, KwCmnPointer<QxServerSubscription>()));
    s->onStartAsyncRequestProcessing(other.get());
    KwCmnPointer<QxServerDeleteSessionTransaction> t(
        new QxServerDeleteSessionTransaction(s.get(), nullptr, &g_stackContext, 13, "", 0, 0, false));
    s->onStartAsyncRequestProcessing(t.get());
    // The session counts as leaving before start runs, which is the mark that others look at so as
    // not to begin a second deletion.
    EXPECT_TRUE(s->isScheduledForRemoval());
    EXPECT_EQ(code(t->start()), OpcUa_Good);
    // Without subscriptions the two lower levels are skipped, and slot 3 is the single question to
    // the application.
    EXPECT_EQ(TestServiceApplication::deletionCalls(), std::vector<int>{3});
    EXPECT_EQ(m_endpoint->getSessionCount(), 0u);
    EXPECT_TRUE(s->getEndpoint().isNull());
    const std::vector<ServerResponseRecord> closed = responses(ServiceType_CloseSession);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].kind, ServerResponseRecord::Response);
    EXPECT_EQ(code(closed[0].status), OpcUa_Good);
    EXPECT_EQ(closed[0].requestHandle, 13u);
    const std::vector<ServerResponseRecord> aborted = responses(ServiceType_DeleteMonitoredItems);
    // The call with handle 77 would have no session to answer through, so it is cancelled with
    // BadSessionClosed while the session goes.
    ASSERT_EQ(aborted.size(), 1u);
    EXPECT_EQ(aborted[0].kind, ServerResponseRecord::Cancel);
    EXPECT_EQ(code(aborted[0].status), OpcUa_BadSessionClosed);
    // A finished transaction answers a further complete_API with Good, where a finished request
    // answers BadNothingToDo.
    EXPECT_EQ(code(t->complete_API(QxStatus(OpcUa_BadInternalError))), OpcUa_Good);
    t = nullptr;
    other = nullptr;
    EXPECT_EQ(Remaining(), cNone);
}

TEST_F(Deletion, ASessionsSubscriptionsGoFirstAndSlot3ComesLast) {
    KwCmnPointer<QxServerSession> s = session(1);
    KwCmnPointer<QxServerSubscription> a = subscription(s.get(), 40, {5});
    KwCmnPointer<QxServerSubscription> b = subscription(s.get(), 41, {6});
    KwCmnPointer<QxServerSubscription> c = subscription(s.get(), 42, {7});
    c->setBeingDeleted(true);  // another deletion holds it
    TestServiceApplication::setDeferDeletions(true);
    // The internal form of the transaction has no client; it signals this event when the session
    // is gone. waitFor(0) below asks for the state without waiting.
    NaltoUtil::Event done;
    ASSERT_TRUE(done.create(true, false));
    KwCmnPointer<QxServerDeleteSessionTransaction> t(new QxServerDeleteSessionTransaction(s.get(), false, &done));
    EXPECT_EQ(code(t->start()), OpcUa_Good);
    // Every completion comes later, from another thread, level by level.
    std::vector<int> expected{19, 19};
    // The number is the slot expected after this pass. The first pass sees 19, 19 and completes
    // the items, which adds 15, 15; the second completes the subscriptions, which adds 3; the last
    // completes the session's own request, after which the event is set.
    for (int level : {15, 3, 0}) {
        EXPECT_EQ(TestServiceApplication::deletionCalls(), expected);
        EXPECT_FALSE(done.waitFor(0));
        std::vector<KwCmnPointer<QxServerDataRequest>> kept = TestServiceApplication::takeKeptRequests();
        ASSERT_FALSE(kept.empty());
        std::thread([&] {
            for (auto& request : kept) request->complete_API();
            // Completes every request a second time, to show that repeats neither advance the
            // chain nor signal early.
            for (auto& request : kept) EXPECT_EQ(code(request->complete_API()), OpcUa_BadNothingToDo);
        }).join();
        if (level == 15) expected.insert(expected.end(), {15, 15});
        if (level == 3) expected.push_back(3);
    }
    EXPECT_TRUE(done.waitFor(0));
    EXPECT_EQ(m_endpoint->getSessionCount(), 0u);
    EXPECT_EQ(a->getMonitoredItemCount(), 0u);
    EXPECT_EQ(b->getMonitoredItemCount(), 0u);
    // The subscription marked as being deleted gets no question and keeps its item; the session
    // goes without waiting for it.
    EXPECT_EQ(c->getMonitoredItemCount(), 1u) << "left to the deletion that holds it";
    t = nullptr;
    // That deletion ends it.
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> holder(
        new QxServerDeleteSubscriptionsTransaction(s, m_endpoint.get(), nullptr));
    // Hands the marked subscription to the transaction directly as an item, without a look-up by
    // id.
    ASSERT_EQ(code(holder->addItem(KwCmnPointer<QxServerDeleteSubscriptionRequest>(new QxServerDeleteSubscriptionRequest()), c)),
              OpcUa_Good);
    // From here the application answers at once, so start() below runs the rest of the chain to
    // its end.
    TestServiceApplication::setDeferDeletions(false);
    holder->start();
    holder = nullptr;
    expectNothingLeft({a, b, c});
}

TEST_F(Deletion, EveryCombinationOfEmptySlotsEndsTheChain) {
    // Each bit empties one slot: 1 is slot 3, 2 is slot 15 and 4 is slot 19. Mask 5, for example,
    // leaves slot 15 as the only one that works, and mask 0 is the regular chain.
    for (unsigned int mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        // Restores all slots emptied in the pass before, so that a mask describes the full state.
        TestServiceApplication::install();
        if (mask & 1) s_QxServerCallbacks.m_QxSEndpointOnDeleteSession = nullptr;
        if (mask & 2) s_QxServerCallbacks.m_QxSSubscriptionHandleDelete = nullptr;
        if (mask & 4) s_QxServerCallbacks.m_QxSSubscriptionHandleDeleteMonitoredItems = nullptr;
        // The counts below are per pass, so messages of earlier masks have to go.
        m_log.clear();
        KwCmnPointer<QxServerSession> s = session(100 + mask);
        KwCmnPointer<QxServerSubscription> a = subscription(s.get(), 200 + mask, {5, 6}, true);
        NaltoUtil::Event done;
        ASSERT_TRUE(done.create(true, false));
        KwCmnPointer<QxServerDeleteSessionTransaction> t(new QxServerDeleteSessionTransaction(s.get(), true, &done));
        EXPECT_EQ(code(t->start()), OpcUa_Good);
        // Nothing is deferred, so the event is set before start returns, whichever slots are
        // missing.
        EXPECT_TRUE(done.waitFor(0));
        t = nullptr;
        EXPECT_EQ(CountRecords(m_log, "Invalid callback handle for m_QxSEndpointOnDeleteSession!", NaltoUtil::TraceLevel::Error),
                  (mask & 1) ? 1u : 0u);
        EXPECT_EQ(CountRecords(m_log, "Invalid callback handle for m_QxSSubscriptionHandleDelete!", NaltoUtil::TraceLevel::Error),
                  (mask & 2) ? 1u : 0u);
        // One message is expected though there are two items, since the items of a subscription
        // are asked about in a single call.
        EXPECT_EQ(CountRecords(m_log, "Invalid callback handle for m_QxSSubscriptionHandleDeleteMonitoredItems!",
                               NaltoUtil::TraceLevel::Error),
                  (mask & 4) ? 1u : 0u);
        expectNothingLeft({a});
    }
}

// ------------------------------------------------------------ nothing left behind

TEST_F(Deletion, NothingIsLeftAfterCloseSessionExpiryAndLifetimeExpiry) {
    // CloseSession without deleting subscriptions deletes them all the same.
    KwCmnPointer<QxServerSession> closing = session(1);
    KwCmnPointer<QxServerSubscription> a = subscription(closing.get(), 40, {5, 6}, true);
    KwCmnPointer<QxServerDeleteSessionTransaction> close(
        new QxServerDeleteSessionTransaction(closing.get(), nullptr, &g_stackContext, 1, "", 0, 0, false));
    closing->onStartAsyncRequestProcessing(close.get());
    EXPECT_EQ(code(close->start()), OpcUa_Good);
    // Dropped before the check, which would otherwise count this transaction as left behind.
    close = nullptr;
    expectNothingLeft({a});

    // A session's expiry.
    KwCmnPointer<QxServerSession> expiring = session(2);
    KwCmnPointer<QxServerSubscription> b = subscription(expiring.get(), 41, {5, 6}, true);
    // Runs the work item directly, so no timer or worker thread is involved and the result can be
    // checked on the next line.
    SessionCloseWorkItem(expiring.get(), expiring->getLastActivityTick(), true).execute();
    expectNothingLeft({b});
    EXPECT_EQ(m_endpoint->getSessionCount(), 0u);

    // A subscription's lifetime expiry: the session stays.
    KwCmnPointer<QxServerSession> living = session(3);
    KwCmnPointer<QxServerSubscription> c = subscription(living.get(), 42, {5, 6}, true);
    c->setBeingDeleted(true);  // as the session marks it when it queues the deletion
    m_log.clear();
    // The ids 5 and 6 are used here for the third time, which works because nothing of the earlier
    // items is left.
    SubscriptionDeleteWorkItem(living.get(), c.get()).execute();
    expectNothingLeft({c});
    EXPECT_EQ(c->getFirstItem(), nullptr);  // no link left to the items that went
    EXPECT_EQ(CountRecords(m_log, "Deleting subscription, probably no life sign received. Id = 42",
                           NaltoUtil::TraceLevel::Debug),
              1u);
    size_t timed = 0;
    // rfind with position 0 tests for a prefix; the time that follows differs from run to run.
    for (const CapturedRecord& record : m_log.records())
        if (record.message.rfind("WorkItem 54 took ", 0) == 0) ++timed;
    EXPECT_EQ(timed, 1u);
    EXPECT_EQ(living->getSubscriptionCount(), 0u);
    // Only the subscription went. Its session stays with the endpoint, where an expired session
    // would have gone too.
    EXPECT_EQ(m_endpoint->getSessionCount(), 1u);
}

TEST_F(Deletion, EndpointCloseDeletesEverySessionNotDeletedElsewhereAndWaitsForThem) {
    // An endpoint that was never opened refuses to close, which guards against running the
    // shutdown without a matching start.
    EXPECT_EQ(code(TestEndpoint().close()), OpcUa_BadInvalidState);
    KwCmnPointer<QxServerSession> one = session(1);
    KwCmnPointer<QxServerSession> two = session(2);
    KwCmnPointer<QxServerSession> three = session(3);
    KwCmnPointer<QxServerSubscription> a = subscription(one.get(), 40, {5}, false);
    KwCmnPointer<QxServerSubscription> b = subscription(two.get(), 41, {6, 7}, true);
    three->setScheduledForRemoval(true);  // its own deletion is under way
    // The deletions can't end by themselves now, so close() has to wait for the thread below.
    TestServiceApplication::setDeferDeletions(true);
    // The counter runs on through the whole process, so the test compares the difference and not
    // the value.
    const unsigned long long started = QxServerDeleteSessionTransaction::getStartedCount();
    std::atomic<bool> completedByOther{false};
    std::atomic<bool> closeReturned{false};
    std::thread application([&] {
        // Holds back whatever arrives for a while after close began, then answers
        // it level by level until close returns: however slowly the deletions reach
        // the application, each level is answered.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Set before the first completion. If close() returned without waiting, this would most
        // likely still be false, as the thread sleeps for 100 ms first.
        completedByOther = true;
        // Answers in rounds, because the next level's requests appear only after the present ones
        // are completed. The loop ends when close() has returned, so no number of rounds is
        // assumed.
        while (!closeReturned.load()) {
            std::vector<KwCmnPointer<QxServerDataRequest>> kept = TestServiceApplication::takeKeptRequests();
            for (auto& request : kept) request->complete_API();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // A close() that waits for a deletion that never ends would hang the whole run; the watchdog
    // bounds that to 60 seconds.
    Watchdog watchdog("endpoint close", std::chrono::seconds(60));
    m_endpoint->close();
    // An expectation that doesn't leave the function, since the application thread still has to be
    // told to stop and be joined.
    EXPECT_TRUE(completedByOther.load()) << "close returned before the sessions' deletions ended";
    closeReturned = true;
    application.join();
    // Two deletions are started, for the sessions one and two. The third was marked as leaving and
    // gets none from the endpoint.
    EXPECT_EQ(QxServerDeleteSessionTransaction::getStartedCount(), started + 2);
    EXPECT_FALSE(m_endpoint->getIsOpen_API());
    EXPECT_EQ(m_endpoint->getSessionCount(), 1u) << "the third is left to its own deletion";
    // Must be switched off before the third session's deletion, because the thread that completed
    // kept requests has ended.
    TestServiceApplication::setDeferDeletions(false);
    KwCmnPointer<QxServerDeleteSessionTransaction> own(new QxServerDeleteSessionTransaction(three.get(), true, nullptr));
    own->start();
    own = nullptr;
    expectNothingLeft({a, b});
    EXPECT_EQ(m_endpoint->getSessionCount(), 0u);
}

TEST_F(Deletion, CloseRacesCloseSessionAndDeleteSubscriptions) {
    Watchdog watchdog("close race", std::chrono::seconds(120));
    // The interleaving differs from round to round, so the race is run 20 times, and what is left
    // is checked after each.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TestServiceApplication::reset();
        // The round before closed the endpoint, and it can be closed again only from the open
        // state.
        m_endpoint->setOpen(true);
        // The numbers differ between rounds: round 3 uses the sessions 31 and 32 and the
        // subscriptions 3001 to 3003, so a leftover of an earlier round can't be taken for a new
        // object.
        KwCmnPointer<QxServerSession> one = session(10 * round + 1);
        KwCmnPointer<QxServerSession> two = session(10 * round + 2);
        KwCmnPointer<QxServerSubscription> a = subscription(one.get(), 1000 * round + 1, {5, 6});
        KwCmnPointer<QxServerSubscription> b = subscription(two.get(), 1000 * round + 2, {7, 8}, true);
        KwCmnPointer<QxServerSubscription> c = subscription(two.get(), 1000 * round + 3, {9});
        // A starting line for three threads. Each prepares its transaction first and then waits
        // here, so that the close, the CloseSession and the DeleteSubscriptions begin as nearly
        // together as possible.
        std::atomic<int> ready{0};
        auto wait = [&] {
            ++ready;
            while (ready.load() < 3) std::this_thread::yield();
        };
        std::thread closer([&] {
            wait();
            m_endpoint->close();
        });
        std::thread closeSession([&] {
            KwCmnPointer<QxServerDeleteSessionTransaction> t;
            {
                // The test for a deletion under way and the creation of a new one happen under one
                // lock, so that two deletions of the same session can't both begin. The lock is
                // released before the wait and the start.
                NaltoUtil::SyncLock guard(one->getLock());
                if (!one->isScheduledForRemoval())
                    t = new QxServerDeleteSessionTransaction(one.get(), nullptr, &g_stackContext, 5, "", 0, 0, true);
            }
            wait();
            // Stays null if the session was already marked, and then there is nothing to start.
            if (!t.isNull()) t->start();
        });
        std::thread deleteSubscriptions([&] {
            KwCmnPointer<QxServerDeleteSubscriptionsTransaction> t =
                ClientSubscriptionDeletion(two.get(), m_endpoint.get(), {b->getSubscriptionId(), c->getSubscriptionId()});
            wait();
            t->start();
        });
        closer.join();
        closeSession.join();
        deleteSubscriptions.join();
        // The transactions ended with their threads; the references to the sessions go here and in
        // the next lines. The subscriptions are still held, so that they can be checked for
        // leftovers.
        m_sessions.clear();
        one = nullptr;
        two = nullptr;
        EXPECT_EQ(m_endpoint->getSessionCount(), 0u);
        expectNothingLeft({a, b, c});
    }
}

}  // namespace

}  // namespace deletion_test
