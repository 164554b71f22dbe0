/* CreateMonitoredItems and ModifyMonitoredItems transactions through the
 * application's callbacks and the adapter's end handlers, and the Server's
 * GetMonitoredItems method through the Call transaction. The transactions are
 * built as the adapter's begin handlers build them: one request per item,
 * each item created against its node with its revision switched on. */
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "address_space_fixture.h"
#include "capi/QxServerNodeClassApi.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxservergetmonitoreditems.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservervariable.h"
#include "tests/utils/log_capture.h"
#include "tests/utils/test_service_application.h"

namespace monitoreditems_transaction_test {

namespace {

int g_stackContext;  // its address stands for the stack's handle of a pending call

// Reports itself open although the fixture never opens it, so code that asks the endpoint for its
// state takes the path of a running server.
class EndpointInOpenState : public QxServerEndpoint {
public:
    bool getIsOpen_API() override { return true; }
};

// Records whose message starts with text, at that level.
size_t Count(LogCapture& log, const std::string& text, unsigned int level) {
    size_t count = 0;
    // The comparison covers just the first text.size() characters, so a record counts whatever
    // follows the text, and a message shorter than the text is unequal and doesn't count.
    for (const CapturedRecord& record : log.records())
        if (record.level == level && record.message.compare(0, text.size(), text) == 0) ++count;
    return count;
}

// What one item of a create asks for; node 0 stands for a node that does not exist.
struct ItemSpec {
    // A numeric identifier in namespace 2. SetUp adds the variables 500 to 502, so the lookup of
    // 999 in the diagnostics test fails in the same way as that of 0.
    unsigned int node;
    unsigned int clientHandle;
};

// at() throws when the response has fewer results than the caller expects, so a short response
// fails the test instead of reading past the end. The cast lets the status be compared with the
// plain numbers and constants used below.
unsigned int StatusOf(const ServerResponseRecord& record, size_t i) {
    return static_cast<unsigned int>(record.monitoredItemResults.at(i).status);
}

// Gives each test an address space with three variables, an open endpoint, and an activated
// session that owns subscription 9. A test builds a transaction with makeCreate, calls start() to
// run the application's callback, and lets the application or the test itself complete the
// requests. The completion of the last open request sends the response, which
// TestServiceApplication keeps as a record. The helpers then compare that record with what the
// subscription really holds.
class MonitoredItemsTransactionTest : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        // The transaction lock is a static shared by the whole process. It is created here if
        // nobody has done so yet, and m_ownsSync remembers that, so TearDown deletes no lock that
        // belongs to someone else.
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            m_ownsSync = true;
        }
        // Puts the test application's callbacks in place before a transaction can start. Tests
        // that need an empty or different slot change the table after this point.
        TestServiceApplication::install();
        m_app = new QxApplication();
        // The static is set by hand, so code that finds the application through it gets the object
        // this fixture owns. TearDown resets it before m_app lets the object go.
        QxApplication::m_instance = m_app;
        // These two data type nodes go in before the variables, because variable() sets data type
        // number 6 on each node it makes.
        for (unsigned int number : {24u, 6u}) {
            KwCmnPointer<QxServerBaseNode> type(new QxServerBaseNode(QxNodeClass::DataType));
            type->m_nodeId.setNumeric_API(0, number);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
        }
        for (unsigned int number = 500; number < 503; ++number) m_variables.push_back(variable(number));
        // The endpoint has to exist before session(), which hands it to the session, and the
        // session before subscription(), which registers with both. The tests rely on the numbers:
        // 9 is the id they pass to GetMonitoredItems and to the diagnostics.
        m_endpoint = new EndpointInOpenState();
        m_session = session(7);
        m_subscription = subscription(m_session.get(), 9);
    }
    void TearDown() override {
        // Takes each subscription off the endpoint, closes it and cuts its link to the session
        // while endpoint and session still exist. The references are dropped only afterwards,
        // subscriptions first, then sessions, then the endpoint.
        for (KwCmnPointer<QxServerSubscription>& made : m_subscriptions) {
            m_endpoint->removeSubscription(made->getSubscriptionId());
            made->close(false);
            made->setSession(nullptr);
        }
        m_subscriptions.clear();
        m_subscription = nullptr;
        m_session = nullptr;
        m_sessions.clear();
        m_endpoint = nullptr;
        m_variables.clear();
        TestServiceApplication::uninstall();
        AddressSpaceTest::TearDown();
        // Reset before m_app gives up its reference, so the static no longer names the application
        // when the object goes.
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        // Drops the process-wide diagnostics object, which the diagnostics test gets through
        // instance() and fills with counts for subscription 9.
        QxServerDiagnostics::setInstance(nullptr);
        // Deletes the lock just when SetUp made it, and sets the static back to null so that the
        // next SetUp sees there is none and makes a new one.
        if (m_ownsSync) {
            delete QxServerDataTransaction::m_TransactionSync;
            QxServerDataTransaction::m_TransactionSync = nullptr;
        }
    }

    // Adds a variable to namespace 2 and returns a reference to it. The checks are EXPECT and not
    // ASSERT because a GoogleTest ASSERT returns without a value and so can't be used in a
    // function that returns one.
    KwCmnPointer<QxServerVariable> variable(unsigned int number) {
        KwCmnPointer<QxServerVariable> v(new QxServerVariable());
        v->m_nodeId.setNumeric_API(2, number);
        EXPECT_EQ(code(v->setDataType(static_cast<tagEnumNumericNodeId>(6))), OpcUa_Good);
        v->setAccessLevel_API(0x03);
        EXPECT_EQ(code(m_root->addNode(v.get())), OpcUa_Good);
        return v;
    }
    KwCmnPointer<QxServerSession> session(unsigned int number) {
        KwCmnPointer<QxServerSession> made(new QxServerSession());
        made->setEndpoint(m_endpoint.get());
        made->setSessionNumber(number);
        // An activated session is a condition for an answer: the test that deactivates it before
        // completion expects no response at all.
        made->setActivated(true);
        m_sessions.push_back(made);
        return made;
    }
    KwCmnPointer<QxServerSubscription> subscription(QxServerSession* owner, unsigned int id) {
        QxServerSubscription::Parameters parameters;
        parameters.publishingInterval = 500;
        KwCmnPointer<QxServerSubscription> made(new QxServerSubscription(id, parameters));
        made->setSession(owner);
        // The subscription is registered with its session and with the endpoint. GetMonitoredItems
        // needs both to tell apart a subscription of another session (21 there) and an id that
        // doesn't exist (77 there), which get different statuses.
        EXPECT_EQ(code(owner->addSubscription(made.get())), OpcUa_Good);
        EXPECT_EQ(code(m_endpoint->addSubscription(made.get())), OpcUa_Good);
        m_subscriptions.push_back(made);
        return made;
    }

    /* A create as the begin handler builds it: results first, then under the
     * session, transaction and lifetime locks one request per item, the item created
     * against its node with revision on, or without item and with the failure. */
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> makeCreate(const std::vector<ItemSpec>& specs,
                                                                     QxServerSession* owner = nullptr,
                                                                     QxServerSubscription* target = nullptr) {
        // Null stands for the fixture's own session and subscription, since members can't be used
        // as default arguments.
        if (owner == nullptr) owner = m_session.get();
        if (target == nullptr) target = m_subscription.get();
        KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction(
            new QxServerCreateMonitoredItemsTransaction(owner, nullptr, &g_stackContext, 42, "audit", 0, 0));
        transaction->setSubscription(target);
        // Sizes the result storage for all items at once. It must come before the loop, where
        // create() is handed the filter result at index i.
        EXPECT_EQ(code(transaction->prepareResults(static_cast<unsigned int>(specs.size()))), OpcUa_Good);
        owner->onStartAsyncRequestProcessing(transaction.get());
        // The begin handler's order: session, then transaction, then lifetime.
        NaltoUtil::SyncLock sessionGuard(owner->getLock());
        NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        transaction->reserve(static_cast<unsigned int>(specs.size()));
        for (unsigned int i = 0; i < specs.size(); ++i) {
            KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
            const NodeIdStruct nodeId = Id(2, specs[i].node);
            KwCmnPointer<QxServerBaseNode> node = m_root->getNodeInternal(&nodeId);
            // This status stays in force when the lookup finds no node; otherwise the result of
            // create() replaces it.
            tagEnumStatusCode status = QxStatus(OpcUa_BadNodeIdUnknown);
            if (!node.isNull()) {
                OpcUa_ReadValueId itemToMonitor;
                OpcUa_ReadValueId_Initialize(&itemToMonitor);
                nodeId.get(itemToMonitor.NodeId);
                itemToMonitor.AttributeId = 13;
                OpcUa_MonitoringParameters parameters;
                OpcUa_MonitoringParameters_Initialize(&parameters);
                parameters.ClientHandle = specs[i].clientHandle;
                // The starting values the tests build on: an item that nobody revises is answered
                // with a sampling interval of 100.0, and a revision to 250 or 300 is told apart
                // from it.
                parameters.SamplingInterval = 100;
                parameters.QueueSize = 2;
                status = item->create(target, node.get(), static_cast<tagEnumTimestampsToReturn>(2), itemToMonitor,
                                      OpcUa_MonitoringMode_Reporting, parameters,
                                      *transaction->getFilterResultAt(i));
                OpcUa_ReadValueId_Clear(&itemToMonitor);
                OpcUa_MonitoringParameters_Clear(&parameters);
            }
            // Only a bad status costs the item its place. An uncertain status counts as good here,
            // so its item is kept.
            const bool good = !QxStatusIsBad(status);
            // Each spec gets a request, the failed ones with a null item, so that spec, request,
            // item and result share one index. Leaving a failed spec out would shift the results
            // after it to the wrong items.
            KwCmnPointer<QxServerCreateMonitoredItemRequest> request =
                transaction->createRequest(good ? KwCmnPointer<QxServerMonitoredItem>(item.get())
                                                : KwCmnPointer<QxServerMonitoredItem>());
            request->setUserGroupIndex(owner->getUserGroupIndex_API());
            // Opens the item to changes by the application. With revision off, setQueueSize_API
            // answers OpcUa_BadInvalidState.
            if (good) item->enableRevisionOfParameters(true);
            else request->setStatusCode(status);
        }
        return transaction;
    }
    // The status of the lookup is dropped on purpose: a refused index leaves the pointer as it
    // was, so the caller gets null.
    KwCmnPointer<QxServerMonitoredItem> itemAt(QxServerMonitoredItemsTransaction* transaction, unsigned int i) {
        KwCmnPointer<QxServerMonitoredItem> item;
        transaction->getMonitoredItemAt(i, item);
        return item;
    }
    std::vector<KwCmnPointer<QxServerCreateMonitoredItemRequest>> requestsOf(
        QxServerCreateMonitoredItemsTransaction* transaction) {
        std::vector<KwCmnPointer<QxServerCreateMonitoredItemRequest>> out;
        unsigned int count = 0;
        void** array = nullptr;
        transaction->getRequests_API(&count, &array);
        for (unsigned int i = 0; i < count; ++i) {
            // The array holds untyped pointers to the base class, so each is cast to exactly that
            // type first and then down to the create request. A direct cast from void* to the
            // derived class would be wrong if the base didn't sit at its start.
            QxServerMonitoredItemRequest* request = static_cast<QxServerMonitoredItemRequest*>(array[i]);
            out.push_back(static_cast<QxServerCreateMonitoredItemRequest*>(request));
            // getRequests_API hands over one reference per entry. The smart pointer in the vector
            // has taken its own by now, so giving this one back can't end the request.
            request->release();
        }
        // The array belongs to the caller as well and is freed apart from the requests it listed.
        QxFreeMemory(array);
        return out;
    }
    // The only response record so far, of the service.
    ServerResponseRecord onlyResponse(tagEnumServiceType service) {
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        EXPECT_EQ(records.size(), 1u);
        // Without a record the caller gets an empty one, in addition to the failed check above.
        // Callers therefore check the number of results before they index them, or read them
        // through StatusOf, which throws.
        if (records.empty()) return ServerResponseRecord();
        EXPECT_EQ(records[0].kind, ServerResponseRecord::Response);
        EXPECT_EQ(records[0].serviceType, service);
        return records[0];
    }
    // An item the response calls good must be in the subscription with the values the response names.
    void expectResponseMatchesSubscription(const ServerResponseRecord& record,
                                           const std::vector<KwCmnPointer<QxServerMonitoredItem>>& items) {
        // The loop indexes both lists, so their sizes must agree first. An ASSERT in this helper
        // leaves just the helper; the calling test goes on.
        ASSERT_EQ(record.monitoredItemResults.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const ServerResponseRecord::MonitoredItemResult& result = record.monitoredItemResults[i];
            if (QxStatusIsBad(result.status)) {
                // A bad result has two legal forms: there never was an item, as for an unknown
                // node, or the item was refused later and has left its node.
                if (!items[i].isNull()) { EXPECT_EQ(items[i]->getNode(), nullptr) << i; }
                continue;
            }
            ASSERT_FALSE(items[i].isNull()) << i;
            // Compares addresses, not values: the id in the response must lead to the very object
            // the call created.
            EXPECT_EQ(m_subscription->getMonitoredItem(result.monitoredItemId).get(), items[i].get()) << i;
            EXPECT_EQ(result.revisedSamplingInterval, items[i]->getSamplingInterval()) << i;
            EXPECT_EQ(result.revisedQueueSize, items[i]->getQueueSize()) << i;
            // By the time the response exists, revision must be off. Otherwise the application
            // could still change values that the client has already been told.
            EXPECT_FALSE(items[i]->isRevisionOfParametersEnabled()) << i;
        }
    }
    std::vector<KwCmnPointer<QxServerMonitoredItem>> itemsOf(QxServerMonitoredItemsTransaction* transaction) {
        // The item list is read under the transaction lock and returned as the caller's own list
        // of references. Tests take it before the transaction completes, because after that the
        // transaction's entries are null.
        NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        return transaction->getMonitoredItems();
    }

    KwCmnPointer<QxApplication> m_app;
    // True when SetUp created the transaction lock, and so when TearDown must delete it.
    bool m_ownsSync = false;
    std::vector<KwCmnPointer<QxServerVariable>> m_variables;
    KwCmnPointer<QxServerEndpoint> m_endpoint;
    KwCmnPointer<QxServerSession> m_session;
    KwCmnPointer<QxServerSubscription> m_subscription;
    // Holds each session made by session(), including the second ones some tests add, until
    // TearDown has detached the subscriptions from them.
    std::vector<KwCmnPointer<QxServerSession>> m_sessions;
    std::vector<KwCmnPointer<QxServerSubscription>> m_subscriptions;
};

// ------------------------------------------------------------ CreateMonitoredItems

TEST_F(MonitoredItemsTransactionTest, EmptySlot17FailsTheStartAndTouchesNoRequest) {
    LogCapture log;
    // Works on a copy of the current table, so that just the one slot is empty and all other
    // callbacks stay as installed.
    QxServerCallbackFunctions table = s_QxServerCallbacks;
    table.m_QxSSubscriptionHandleCreateMonitoredItems = nullptr;
    QxServerAdvise(&table);
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction = makeCreate({{500, 1}, {501, 2}});
    // Without a callback, start() fails and leaves the requests alone: they stay in the started
    // state, the completed count stays 0 and no response goes out. The caller has to answer the
    // call and clean up.
    EXPECT_EQ(code(transaction->start()), 0x80020000u);
    for (const auto& request : requestsOf(transaction.get()))
        EXPECT_EQ(request->getRequestState_API(), RequestState_Started);
    EXPECT_EQ(transaction->getCompletedCount(), 0u);
    EXPECT_EQ(Count(log, "Invalid callback handle for m_QxSSubscriptionHandleCreateMonitoredItems!",
                    NaltoUtil::TraceLevel::Error),
              1u);
    EXPECT_TRUE(TestServiceApplication::records().empty());
    // What the begin handler then does: the items go, the transaction lets its requests go.
    for (auto& item : itemsOf(transaction.get())) item->clear();
    transaction->clear();
}

// The application completes the first request and refuses the rest of the call.
unsigned int CompleteFirstThenRunOutOfMemory(void*, unsigned int count, void** requests) {
    // The callback owns a reference to each request and releases them all, also when it refuses
    // the call. For three requests, index 0 is completed and 1 and 2 are left open.
    for (unsigned int i = 0; i < count; ++i) {
        QxServerMonitoredItemRequest* request = static_cast<QxServerMonitoredItemRequest*>(requests[i]);
        // Completed before the release below, while the callback's own reference still keeps the
        // request alive.
        if (i == 0) request->complete_API();
        request->release();
    }
    return OpcUa_BadOutOfMemory;
}

TEST_F(MonitoredItemsTransactionTest, BadCallbackResultCompletesTheOpenRequestsWithIt) {
    // The slots share one general function type, hence the cast. The function must have the very
    // parameters the transaction calls this slot with, because the compiler no longer checks them.
    s_QxServerCallbacks.m_QxSSubscriptionHandleCreateMonitoredItems =
        reinterpret_cast<QxServerSlotFunction>(&CompleteFirstThenRunOutOfMemory);
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction =
        makeCreate({{500, 1}, {501, 2}, {502, 3}});
    // Items and requests are fetched before start(), since this callback never defers: the whole
    // call is over when start() returns, and the transaction has let its items go.
    const std::vector<KwCmnPointer<QxServerMonitoredItem>> items = itemsOf(transaction.get());
    const std::vector<KwCmnPointer<QxServerCreateMonitoredItemRequest>> requests = requestsOf(transaction.get());
    // start() reports good although the callback returned an error. For a create, that error
    // reaches the client through the results of the open items and not through the return value,
    // unlike the modify further down.
    EXPECT_EQ(code(transaction->start()), OpcUa_Good);

    const ServerResponseRecord record = onlyResponse(ServiceType_CreateMonitoredItems);
    ASSERT_EQ(record.monitoredItemResults.size(), 3u);
    EXPECT_EQ(StatusOf(record, 0), OpcUa_Good);
    // This is OpcUa_BadOutOfMemory, the value the callback returned. The first item keeps its good
    // status because its request was complete before the callback returned.
    EXPECT_EQ(StatusOf(record, 1), 0x80030000u);
    EXPECT_EQ(StatusOf(record, 2), 0x80030000u);
    expectResponseMatchesSubscription(record, items);
    EXPECT_EQ(m_subscription->getMonitoredItemCount(), 1u);
    // The application may still hold the requests and complete them late. Each such attempt, also
    // on those completed for it, is answered with OpcUa_BadNothingToDo and must not send a second
    // response.
    for (const auto& request : requests) EXPECT_EQ(code(request->complete_API()), OpcUa_BadNothingToDo);
    EXPECT_EQ(TestServiceApplication::records().size(), 1u);
}

// What the application does with each request of a three-item create, and what the client then hears.
TEST_F(MonitoredItemsTransactionTest, EachRequestEndsAsTheApplicationLeftIt) {
    struct Case {
        const char* name;
        bool revise;
        unsigned int refuseWith;  // 0: accepted
        unsigned int status;
    };
    const Case cases[] = {
        {"accepted as created", false, 0, OpcUa_Good},
        {"revised before completion", true, 0, OpcUa_Good},
        {"refused by the application", false, OpcUa_BadUserAccessDenied, OpcUa_BadUserAccessDenied},
    };
    for (const Case& c : cases) {
        // Drops the record of the case before, because onlyResponse demands exactly one.
        TestServiceApplication::reset();
        // In deferred mode the application leaves the requests open, so start() returns with the
        // call still pending and the test can play the application's part step by step.
        TestServiceApplication::setDeferred(true);
        KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction = makeCreate({{500, 1}});
        ASSERT_EQ(code(transaction->start()), OpcUa_Good) << c.name;
        KwCmnPointer<QxServerCreateMonitoredItemRequest> request = requestsOf(transaction.get()).at(0);
        KwCmnPointer<QxServerMonitoredItem> item = request->getMonitoredItem();
        ASSERT_FALSE(item.isNull());
        // The expected queue size of an unrevised item is what create() settled on, not the 2 that
        // makeCreate asked for, as the server may adjust the wish.
        const unsigned int createdQueue = item->getQueueSize();
        if (c.revise) {
            // Allowed because the request is still open. The response must then carry 250.0 and 7
            // in place of the created values.
            EXPECT_EQ(code(item->setSamplingInterval_API(250)), OpcUa_Good);
            EXPECT_EQ(code(item->setQueueSize_API(7)), OpcUa_Good);
        }
        // The refusal is recorded first and takes effect with the completion. After complete_API
        // the request would be closed.
        if (c.refuseWith != 0) { EXPECT_EQ(code(request->setStatusCode(QxStatus(c.refuseWith))), OpcUa_Good); }
        EXPECT_EQ(code(request->complete_API()), OpcUa_Good) << c.name;
        EXPECT_FALSE(item->isRevisionOfParametersEnabled()) << c.name;
        // Revision is over once the request completed.
        EXPECT_EQ(code(item->setQueueSize_API(9)), OpcUa_BadInvalidState) << c.name;

        const ServerResponseRecord record = onlyResponse(ServiceType_CreateMonitoredItems);
        ASSERT_EQ(record.monitoredItemResults.size(), 1u) << c.name;
        const ServerResponseRecord::MonitoredItemResult& result = record.monitoredItemResults[0];
        EXPECT_EQ(StatusOf(record, 0), c.status) << c.name;
        if (c.refuseWith != 0) {
            // Nothing is written for a refused item, and it is gone from its node.
            EXPECT_EQ(result.monitoredItemId, 0u) << c.name;
            EXPECT_EQ(result.revisedQueueSize, 0u) << c.name;
            EXPECT_EQ(item->getNode(), nullptr) << c.name;
        } else {
            EXPECT_EQ(result.monitoredItemId, item->getMonitoredItemId()) << c.name;
            EXPECT_EQ(result.revisedSamplingInterval, c.revise ? 250.0 : 100.0) << c.name;
            EXPECT_EQ(result.revisedQueueSize, c.revise ? 7u : createdQueue) << c.name;
            EXPECT_EQ(m_subscription->getMonitoredItem(result.monitoredItemId).get(), item.get()) << c.name;
            // An accepted item is filed in the subscription and attached to its node, so both ties
            // are undone before the next case creates its own.
            m_subscription->removeMonitoredItem(result.monitoredItemId);
            item->clear();
        }
    }
}

TEST_F(MonitoredItemsTransactionTest, CompletionsCountOnceAndCompletingTheRestGivesTheLastOneGoodAndItsValues) {
    TestServiceApplication::setDeferred(true);
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction =
        makeCreate({{500, 1}, {501, 2}, {502, 3}});
    ASSERT_EQ(code(transaction->start()), OpcUa_Good);
    const std::vector<KwCmnPointer<QxServerMonitoredItem>> items = itemsOf(transaction.get());
    const std::vector<KwCmnPointer<QxServerCreateMonitoredItemRequest>> requests = requestsOf(transaction.get());
    EXPECT_EQ(code(requests[0]->complete_API()), OpcUa_Good);
    // This is OpcUa_BadNothingToDo. The second completion isn't counted: if it were, the count
    // would reach 3 of 3 with the completion of the third request, and the response would go out
    // while the second was still open.
    EXPECT_EQ(code(requests[0]->complete_API()), 0x800F0000u);
    EXPECT_EQ(transaction->getCompletedCount(), 1u);
    EXPECT_EQ(code(requests[2]->complete_API()), OpcUa_Good);
    // Requests 0 and 2 are complete, but item 1 still takes revisions because its own request is
    // open.
    EXPECT_EQ(code(items[1]->setSamplingInterval_API(300)), OpcUa_Good);
    // Completes whatever is still open, here just request 1, and so sends the response. The other
    // two keep their results.
    EXPECT_EQ(code(transaction->complete_API(QxStatus(OpcUa_Good))), OpcUa_Good);

    const ServerResponseRecord record = onlyResponse(ServiceType_CreateMonitoredItems);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(StatusOf(record, i), OpcUa_Good);
    // The request completed with the rest names its item and its revision, so the client can use it.
    EXPECT_EQ(record.monitoredItemResults[1].monitoredItemId, items[1]->getMonitoredItemId());
    EXPECT_EQ(record.monitoredItemResults[1].revisedSamplingInterval, 300.0);
    expectResponseMatchesSubscription(record, items);
    for (const auto& request : requests) EXPECT_EQ(code(request->complete_API()), OpcUa_BadNothingToDo);
    // Completing the transaction again is accepted with a good status, unlike a repeated
    // completion of a request, but it sends nothing.
    EXPECT_EQ(code(transaction->complete_API(QxStatus(OpcUa_Good))), OpcUa_Good);
    EXPECT_EQ(TestServiceApplication::records().size(), 1u);
}

TEST_F(MonitoredItemsTransactionTest, CompletingTheRestKeepsTheCodeOfAnItemThatFailedBefore) {
    TestServiceApplication::setDeferred(true);
    // The second spec names no existing node, so makeCreate gives its request no item and the
    // status OpcUa_BadNodeIdUnknown.
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction = makeCreate({{500, 1}, {0, 2}});
    ASSERT_EQ(code(transaction->start()), OpcUa_Good);
    const std::vector<KwCmnPointer<QxServerMonitoredItem>> items = itemsOf(transaction.get());
    ASSERT_TRUE(items[1].isNull());
    // The good status passed here is meant for open requests without a failure. If it replaced the
    // earlier code, the client would hear of a good item that doesn't exist.
    EXPECT_EQ(code(transaction->complete_API(QxStatus(OpcUa_Good))), OpcUa_Good);
    const ServerResponseRecord record = onlyResponse(ServiceType_CreateMonitoredItems);
    EXPECT_EQ(StatusOf(record, 0), OpcUa_Good);
    EXPECT_EQ(StatusOf(record, 1), OpcUa_BadNodeIdUnknown);
    expectResponseMatchesSubscription(record, items);
    EXPECT_EQ(m_subscription->getMonitoredItemCount(), 1u);
}

TEST_F(MonitoredItemsTransactionTest, AnIndexPastTheItemsIsRefused) {
    TestServiceApplication::setDeferred(true);
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction = makeCreate({{500, 1}, {501, 2}});
    // Filled with a real item first, so that the next two checks prove a refused index leaves the
    // caller's pointer untouched instead of setting it to null.
    KwCmnPointer<QxServerMonitoredItem> out = itemAt(transaction.get(), 0);
    // Two items have the indexes 0 and 1, so 2 is the first one past the end and catches a limit
    // that is off by one.
    EXPECT_EQ(code(transaction->getMonitoredItemAt(2, out)), 0x80AB0000u);
    EXPECT_EQ(out.get(), itemAt(transaction.get(), 0).get());
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    EXPECT_EQ(code(transaction->getStatusCodeAt(2, status)), 0x80AB0000u);
    EXPECT_EQ(code(transaction->setResponseValues(2, 1, 1, 1)), 0x80AB0000u);
    // A request made by hand with an index past the end. It was not added to the transaction, so
    // its status and item queries must fail by the index check alone.
    KwCmnPointer<QxServerCreateMonitoredItemRequest> stray(new QxServerCreateMonitoredItemRequest(transaction.get(), 2));
    EXPECT_EQ(code(stray->getStatusCode()), 0x80AB0000u);
    EXPECT_TRUE(stray->getMonitoredItem().isNull());
    // A request without any transaction has nobody to report to, so completing it gives
    // OpcUa_BadNothingToDo instead of following a null pointer.
    KwCmnPointer<QxServerCreateMonitoredItemRequest> lone(new QxServerCreateMonitoredItemRequest(nullptr));
    EXPECT_EQ(code(lone->complete_API()), 0x800F0000u);
    stray = nullptr;
    ASSERT_EQ(code(transaction->start()), OpcUa_Good);
    // Ends the deferred call, so that no open request is left for TearDown.
    transaction->complete_API(QxStatus(OpcUa_BadShutdown));
}

TEST_F(MonitoredItemsTransactionTest, TracesTheRoadAndTheCountersReturnToZero) {
    // The counters cover the whole process, so the test compares with the values found here and
    // not with zero.
    const long long transactionsBefore = QxServerCreateMonitoredItemsTransaction::getInstanceCount();
    const long long requestsBefore = QxServerCreateMonitoredItemRequest::getInstanceCount();
    {
        LogCapture log;
        KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction = makeCreate({{500, 1}, {501, 2}});
        // The address goes into the prefix, so that just the records of this transaction count.
        // Both are taken now because the records are still searched after the pointer has been set
        // to null.
        const void* address = transaction.get();
        char prefix[64];
        snprintf(prefix, sizeof prefix, "QxServerCreateMonitoredItemsTransaction (%p) ", address);
        EXPECT_EQ(QxServerCreateMonitoredItemsTransaction::getInstanceCount(), transactionsBefore + 1);
        ASSERT_EQ(code(transaction->start()), OpcUa_Good);
        const unsigned int debug = NaltoUtil::TraceLevel::Debug;
        EXPECT_EQ(Count(log, std::string(prefix) + "started (2 requests)", debug), 1u);
        EXPECT_EQ(Count(log, std::string(prefix) + "callback for 2 local requests", debug), 1u);
        EXPECT_EQ(Count(log, std::string(prefix) + "onRequestCompleted (1 of 2)", debug), 1u);
        EXPECT_EQ(Count(log, std::string(prefix) + "onRequestCompleted (2 of 2)", debug), 1u);
        EXPECT_EQ(Count(log, std::string(prefix) + "completed", debug), 1u);
        // After completion the transaction keeps its item entries but holds no items in them, so a
        // transaction that someone still refers to can't keep items alive.
        for (auto& item : itemsOf(transaction.get())) EXPECT_TRUE(item.isNull());
        // Gives up the test's reference, after which the destructor must have run and logged. The
        // log was declared first, so it is still there to catch it.
        transaction = nullptr;
        EXPECT_EQ(Count(log, std::string(prefix) + "destructed for session ", debug), 1u);
        EXPECT_EQ(Count(log, "remaining CreateMonitoredItemsTransaction: " + std::to_string(transactionsBefore), debug),
                  1u);
    }
    EXPECT_EQ(QxServerCreateMonitoredItemsTransaction::getInstanceCount(), transactionsBefore);
    EXPECT_EQ(QxServerCreateMonitoredItemRequest::getInstanceCount(), requestsBefore);
}

// The call can no longer be answered: nothing goes out and no item stays behind.
TEST_F(MonitoredItemsTransactionTest, AnUnanswerableCallOrARefusedServiceKeepsNoItem) {
    struct Case {
        const char* name;
        bool closeSession;
        unsigned int serviceResult;
        bool expectRecord;
    };
    const Case cases[] = {{"session closed", true, OpcUa_Good, false},
                          {"service refused", false, OpcUa_BadTooManyMonitoredItems, true}};
    for (const Case& c : cases) {
        TestServiceApplication::reset();
        TestServiceApplication::setDeferred(true);
        // The case before may have deactivated the session, so it is switched on again.
        m_session->setActivated(true);
        KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction = makeCreate({{500, 1}, {501, 2}});
        const std::vector<KwCmnPointer<QxServerMonitoredItem>> items = itemsOf(transaction.get());
        ASSERT_EQ(code(transaction->start()), OpcUa_Good);
        // The service result speaks for the call as a whole. With a bad one the response still
        // goes out, but the items are dropped although each was created without error and is
        // completed with a good status.
        transaction->setServiceResult_API(QxStatus(c.serviceResult));
        // Deactivated between start and completion. The client will never learn the ids of these
        // items, so keeping them would leave items in the subscription that it can't name.
        if (c.closeSession) m_session->setActivated(false);
        transaction->complete_API(QxStatus(OpcUa_Good));
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        ASSERT_EQ(records.size(), c.expectRecord ? 1u : 0u) << c.name;
        if (c.expectRecord) { EXPECT_EQ(code(records[0].serviceResult), c.serviceResult) << c.name; }
        EXPECT_EQ(m_subscription->getMonitoredItemCount(), 0u) << c.name;
        for (const auto& item : items) EXPECT_EQ(item->getNode(), nullptr) << c.name;
    }
}

/* The end of a call refuses an item whose client handle an item filed
 * meanwhile uses (two calls that passed their begins side by side): the
 * item's own result says so, the older item stays on its node and reports,
 * and the refused one leaves its node. */
TEST_F(MonitoredItemsTransactionTest, AnItemWhoseClientHandleIsInUseIsRefusedAtTheEnd) {
    m_subscription->setClientHandleValidation(true);
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> first = makeCreate({{500, 7}});
    // Fetched before start(), which completes the call and makes the transaction let go of its
    // items.
    const KwCmnPointer<QxServerMonitoredItem> old = itemAt(first.get(), 0);
    ASSERT_EQ(code(first->start()), OpcUa_Good);
    ASSERT_EQ(m_subscription->getMonitoredItemCount(), 1u);
    TestServiceApplication::reset();
    // The item is created on node 501 without complaint, although handle 7 is taken. The clash is
    // found when the call ends within start() and the item is to be filed in the subscription.
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> second = makeCreate({{501, 7}});
    const KwCmnPointer<QxServerMonitoredItem> fresh = itemAt(second.get(), 0);
    ASSERT_EQ(code(second->start()), OpcUa_Good);
    EXPECT_EQ(StatusOf(onlyResponse(ServiceType_CreateMonitoredItems), 0), OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_subscription->getMonitoredItemCount(), 1u);
    EXPECT_TRUE(m_subscription->getMonitoredItem(fresh->getMonitoredItemId()).isNull());
    EXPECT_EQ(m_subscription->getMonitoredItem(old->getMonitoredItemId()).get(), old.get());
    EXPECT_NE(old->getNode(), nullptr);
    EXPECT_FALSE(old->isScheduledForRemoval());
    EXPECT_EQ(fresh->getNode(), nullptr);
}

// The diagnostics count the items a call keeps, enabled and disabled, and none it refuses.
TEST_F(MonitoredItemsTransactionTest, DiagnosticsCountTheItemsACallKeeps) {
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    ASSERT_FALSE(diagnostics.isNull());
    // The counters are kept per subscription id. The fixture creates subscription 9 without
    // telling the diagnostics, so this is done by hand before anything can be counted.
    diagnostics->onSubscriptionCreated(m_session->getSessionId(), 9, 0, 500, 3, 9, 0, true);
    TestServiceApplication::setDeferred(true);
    // Items: kept, kept disabled, refused, kept disabled, on an unknown node, kept.
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction =
        makeCreate({{500, 1}, {501, 2}, {502, 3}, {500, 4}, {999, 5}, {501, 6}});
    ASSERT_EQ(code(transaction->start()), OpcUa_Good);
    const std::vector<KwCmnPointer<QxServerCreateMonitoredItemRequest>> requests = requestsOf(transaction.get());
    ASSERT_EQ(requests.size(), 6u);
    // The mode is changed while the requests are open, so the items are already disabled when the
    // end of the call counts them.
    for (unsigned int i : {1u, 3u})
        requests[i]->getMonitoredItem()->setMonitoringMode_API(
            static_cast<tagEnumMonitoringMode>(QxServerMonitoredItem::cModeDisabled));
    EXPECT_EQ(code(requests[2]->setStatusCode(QxStatus(OpcUa_BadUserAccessDenied))), OpcUa_Good);
    transaction->complete_API(QxStatus(OpcUa_Good));
    // Of six items, index 2 is refused and index 4 has no node, which leaves four. Indexes 1 and 3
    // of those are disabled, hence the 2 below.
    EXPECT_EQ(m_subscription->getMonitoredItemCount(), 4u);
    QxServerDiagnostics::SubscriptionCounters counters;
    ASSERT_TRUE(diagnostics->getSubscriptionCounters(9, counters));
    EXPECT_EQ(counters.monitoredItemCount, 4u);
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(9), 2u);

    // A second call adds to the counts; a refused call adds nothing.
    TestServiceApplication::reset();
    TestServiceApplication::setDeferred(false);
    ASSERT_EQ(code(makeCreate({{502, 7}})->start()), OpcUa_Good);
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> refused = makeCreate({{502, 8}});
    // Switched on before start(), as the service result has to be set while the call is still
    // pending.
    TestServiceApplication::setDeferred(true);
    ASSERT_EQ(code(refused->start()), OpcUa_Good);
    refused->setServiceResult_API(QxStatus(OpcUa_BadTooManyMonitoredItems));
    refused->complete_API(QxStatus(OpcUa_Good));
    ASSERT_TRUE(diagnostics->getSubscriptionCounters(9, counters));
    // 4 from the first call, 1 from the second and none from the refused third. The disabled count
    // stays 2, as the new item is enabled.
    EXPECT_EQ(counters.monitoredItemCount, 5u);
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(9), 2u);
}

// Completions on several threads race the completion of the rest and revisions of the items.
TEST_F(MonitoredItemsTransactionTest, RacingCompletionsRevisionsAndCompletingTheRestAgreeWithTheSubscription) {
    // A race shows itself just in some orders of the threads, so the same steps are repeated to
    // give them several chances.
    for (int round = 0; round < 20; ++round) {
        TestServiceApplication::reset();
        TestServiceApplication::setDeferred(true);
        std::vector<ItemSpec> specs;
        // Spreads 24 items over the three variables, eight on each, with the different client
        // handles 0 to 23.
        for (unsigned int i = 0; i < 24; ++i) specs.push_back({500 + i % 3, i});
        KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction = makeCreate(specs);
        ASSERT_EQ(code(transaction->start()), OpcUa_Good);
        const std::vector<KwCmnPointer<QxServerMonitoredItem>> items = itemsOf(transaction.get());
        const std::vector<KwCmnPointer<QxServerCreateMonitoredItemRequest>> requests =
            requestsOf(transaction.get());
        std::vector<std::thread> threads;
        for (unsigned int t = 0; t < 3; ++t) {
            // The thread number is captured by value because the loop goes on changing it. The
            // rest is captured by reference, which holds because all threads are joined before the
            // round ends.
            threads.emplace_back([&, t] {
                // Thread t handles t, t + 3, t + 6 and so on, eight requests each, so no two of
                // these threads meet on a request. Their rival is the thread that completes the
                // rest.
                for (size_t i = t; i < requests.size(); i += 3) {
                    // The statuses are ignored, since the rival may have closed the request
                    // already, and the revision is then refused. If item 5 is still open, it gets
                    // the interval 205 and the queue size 8.
                    items[i]->setSamplingInterval_API(200 + static_cast<double>(i));
                    items[i]->setQueueSize_API(3 + static_cast<unsigned int>(i));
                    requests[i]->complete_API();
                }
            });
        }
        threads.emplace_back([&] { transaction->complete_API(QxStatus(OpcUa_Good)); });
        for (std::thread& thread : threads) thread.join();
        const ServerResponseRecord record = onlyResponse(ServiceType_CreateMonitoredItems);
        // Which revisions made it in time differs from round to round, so there are no fixed
        // numbers to expect. What must hold in any order is that the response agrees with the
        // items.
        expectResponseMatchesSubscription(record, items);
        // Both ways of completing give a good status, so all 24 items are kept whoever wins.
        EXPECT_EQ(m_subscription->getMonitoredItemCount(), items.size());
        for (const auto& item : items) {
            m_subscription->removeMonitoredItem(item->getMonitoredItemId());
            item->clear();
        }
    }
}

// ------------------------------------------------------------ ModifyMonitoredItems

class ModifyTest : public MonitoredItemsTransactionTest {
protected:
    // Items of the subscription as a finished create leaves them.
    std::vector<KwCmnPointer<QxServerMonitoredItem>> created(unsigned int count) {
        std::vector<ItemSpec> specs;
        for (unsigned int i = 0; i < count; ++i) specs.push_back({500 + i % 3, 100 + i});
        KwCmnPointer<QxServerCreateMonitoredItemsTransaction> create = makeCreate(specs);
        const std::vector<KwCmnPointer<QxServerMonitoredItem>> items = itemsOf(create.get());
        // Relies on the application completing the requests within start(). Callers therefore
        // switch on deferred mode only after created() has returned.
        EXPECT_EQ(code(create->start()), OpcUa_Good);
        // Removes the record of the create, so that onlyResponse finds the answer to the modify
        // alone.
        TestServiceApplication::reset();
        return items;
    }
    // A modify as the begin handler builds it, for these ids (unknown ones without item).
    KwCmnPointer<QxServerModifyMonitoredItemsTransaction> makeModify(const std::vector<unsigned int>& ids,
                                                                     unsigned int queueSize) {
        KwCmnPointer<QxServerModifyMonitoredItemsTransaction> transaction(
            new QxServerModifyMonitoredItemsTransaction(m_session.get(), nullptr, &g_stackContext, 43, "", 0, 0));
        transaction->setSubscription(m_subscription.get());
        // As with the create, the result storage is sized first, because modify() is handed the
        // result at index i.
        EXPECT_EQ(code(transaction->prepareResults(static_cast<unsigned int>(ids.size()))), OpcUa_Good);
        m_session->onStartAsyncRequestProcessing(transaction.get());
        NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        transaction->reserve(static_cast<unsigned int>(ids.size()));
        for (unsigned int i = 0; i < ids.size(); ++i) {
            KwCmnPointer<QxServerMonitoredItem> item = m_subscription->getMonitoredItem(ids[i]);
            // An unknown id gets a request with a null item, so ids, requests and results stay in
            // step.
            KwCmnPointer<QxServerModifyMonitoredItemRequest> request = transaction->createRequest(item);
            if (item.isNull()) {
                request->setStatusCode(QxStatus(OpcUa_BadMonitoredItemIdInvalid));
                continue;
            }
            OpcUa_MonitoredItemModifyRequest modify;
            OpcUa_MonitoredItemModifyRequest_Initialize(&modify);
            modify.MonitoredItemId = ids[i];
            // The parameters of a modify include the client handle, so the item's present one is
            // sent back to keep it unchanged.
            modify.RequestedParameters.ClientHandle = item->getClientHandle();
            // Differs from the 100 of the create, so 150.0 in the response proves that the modify
            // took effect.
            modify.RequestedParameters.SamplingInterval = 150;
            modify.RequestedParameters.QueueSize = queueSize;
            item->modify(OpcUa_TimestampsToReturn_Both, &modify, transaction->getResultAt(i));
            OpcUa_MonitoredItemModifyRequest_Clear(&modify);
            // Lets the application revise the values that modify() has just set. It goes on after
            // modify(), and for items that exist.
            item->enableRevisionOfParameters(true);
        }
        return transaction;
    }
    // The plain pointers returned are valid as long as keep lives, since keep holds the
    // references.
    std::vector<QxServerMonitoredItemRequest*> heldRequests(QxServerModifyMonitoredItemsTransaction* transaction,
                                                           std::vector<KwCmnPointer<QxServerMonitoredItemRequest>>& keep) {
        unsigned int count = 0;
        void** array = nullptr;
        transaction->getRequests_API(&count, &array);
        std::vector<QxServerMonitoredItemRequest*> out;
        for (unsigned int i = 0; i < count; ++i) {
            QxServerMonitoredItemRequest* request = static_cast<QxServerMonitoredItemRequest*>(array[i]);
            keep.push_back(request);
            request->release();
            out.push_back(request);
        }
        QxFreeMemory(array);
        return out;
    }
};

TEST_F(ModifyTest, AnUnknownIdStillReachesTheApplicationAndARevisionAfterCompletionIsAnswered) {
    const std::vector<KwCmnPointer<QxServerMonitoredItem>> items = created(1);
    const unsigned int id = items[0]->getMonitoredItemId();
    TestServiceApplication::setDeferred(true);
    // The subscription holds a single item, so the second id matches none.
    KwCmnPointer<QxServerModifyMonitoredItemsTransaction> transaction = makeModify({id, id + 1000}, 4);
    ASSERT_EQ(code(transaction->start()), OpcUa_Good);
    std::vector<KwCmnPointer<QxServerMonitoredItemRequest>> keep;
    std::vector<QxServerMonitoredItemRequest*> requests = heldRequests(transaction.get(), keep);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1]->getMonitoredItem().isNull());
    // This is OpcUa_BadMonitoredItemIdInvalid as set by makeModify. The application sees the
    // failed request along with the good one and must complete it too.
    EXPECT_EQ(code(requests[1]->getStatusCode()), 0x80420000u);
    EXPECT_EQ(requests[0]->getApiObjectType(), ApiClassType_ServerModifyMonitoredItemRequest);

    // One of two is complete, so no response goes out yet. In a create, this completion would end
    // the revision of the item at once.
    EXPECT_EQ(code(requests[0]->complete_API()), OpcUa_Good);
    // The item stays open to revision until the response is made.
    EXPECT_EQ(code(items[0]->setQueueSize_API(11)), OpcUa_Good);
    EXPECT_TRUE(TestServiceApplication::records().empty());
    // The last completion builds the response, which reads the item's values at that moment: queue
    // size 11 from the late revision, not the 4 requested.
    EXPECT_EQ(code(requests[1]->complete_API()), OpcUa_Good);
    EXPECT_EQ(code(requests[1]->complete_API()), OpcUa_BadNothingToDo);

    const ServerResponseRecord record = onlyResponse(ServiceType_ModifyMonitoredItems);
    ASSERT_EQ(record.monitoredItemResults.size(), 2u);
    EXPECT_EQ(StatusOf(record, 0), OpcUa_Good);
    EXPECT_EQ(record.monitoredItemResults[0].revisedQueueSize, 11u);
    EXPECT_EQ(record.monitoredItemResults[0].revisedSamplingInterval, 150.0);
    EXPECT_EQ(StatusOf(record, 1), 0x80420000u);
    EXPECT_FALSE(items[0]->isRevisionOfParametersEnabled());
}

TEST_F(ModifyTest, TheStartReportsAnEmptySlotAndHandsBackABadAnswer) {
    const std::vector<KwCmnPointer<QxServerMonitoredItem>> items = created(1);
    const unsigned int id = items[0]->getMonitoredItemId();
    {
        LogCapture log;
        QxServerCallbackFunctions table = s_QxServerCallbacks;
        table.m_QxSSubscriptionHandleModifyMonitoredItems = nullptr;
        QxServerAdvise(&table);
        KwCmnPointer<QxServerModifyMonitoredItemsTransaction> transaction = makeModify({id}, 4);
        EXPECT_EQ(code(transaction->start()), OpcUa_BadInternalError);
        EXPECT_EQ(Count(log, "Invalid callback handle for m_QxSSubscriptionHandleModifyMonitoredItems!",
                        NaltoUtil::TraceLevel::Error),
                  1u);
        // The failed start leaves the transaction with its request, so the caller lets it go. No
        // response was sent.
        transaction->clear();
    }
    // Restores the callback table whose modify slot was emptied above.
    TestServiceApplication::install();
    TestServiceApplication::setMonitoredItemsResult(OpcUa_BadTooManyOperations);
    KwCmnPointer<QxServerModifyMonitoredItemsTransaction> transaction = makeModify({id}, 4);
    TestServiceApplication::setDeferred(true);
    // The application's refusal comes back as the return value and no request is completed. The
    // caller must complete the transaction with that status itself, as done below.
    EXPECT_EQ(code(transaction->start()), OpcUa_BadTooManyOperations);
    EXPECT_EQ(transaction->getCompletedCount(), 0u);
    EXPECT_TRUE(TestServiceApplication::records().empty());
    transaction->complete_API(QxStatus(OpcUa_BadTooManyOperations));
    // Completion with an error closes the item to revision as well. The item itself existed before
    // the call.
    EXPECT_FALSE(items[0]->isRevisionOfParametersEnabled());
}

// ------------------------------------------------------------ GetMonitoredItems

class GetMonitoredItemsTest : public ModifyTest {
protected:
    void SetUp() override {
        ModifyTest::SetUp();
        // Made after the base class has set up the address space, and released in TearDown before
        // that goes. SetUp never calls addNode for it, yet the first test below finds it there by
        // its id.
        m_method = new QxServerGetMonitoredItems();
        ASSERT_EQ(code(m_method->init_API(nullptr)), OpcUa_Good);
    }
    void TearDown() override {
        m_method = nullptr;
        ModifyTest::TearDown();
    }
    /* One Call of the method by caller with these arguments, through a Call
     * transaction whose request the method completes; the response record. */
    ServerResponseRecord call(QxServerSession* caller, const std::vector<ValueStruct>& arguments,
                              unsigned int* flatStatus = nullptr) {
        TestServiceApplication::reset();
        KwCmnPointer<QxServerMethodCallTransaction> transaction(
            new QxServerMethodCallTransaction(caller, nullptr, &g_stackContext, 44, "", 0, 0));
        caller->onStartAsyncRequestProcessing(transaction.get());
        CallMethodRequestStruct call;
        // Names the object and the method by id as a client's Call request does. The arguments
        // must be in before the request is built from this structure.
        call.m_objectId = Id(0, 2253);
        call.m_methodId = Id(0, QxServerGetMonitoredItems::cNodeNumber);
        for (const ValueStruct& argument : arguments) EXPECT_EQ(code(call.addInputArgument(argument)), OpcUa_Good);
        KwCmnPointer<QxServerMethodCallRequest> request(new QxServerMethodCallRequest(transaction.get(), call));
        transaction->addRequest(request.get());
        unsigned int status = 0;
        // The return value is 0 for refused calls too. The outcome of the method comes through
        // status, and the response must show the same one.
        EXPECT_EQ(QxSMethodExecuteRequest(m_method.get(), transaction.get(), request.get(), &status), 0u);
        if (flatStatus != nullptr) *flatStatus = status;
        EXPECT_EQ(code(request->complete_API()), OpcUa_BadNothingToDo);  // completed once, by the method
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? ServerResponseRecord() : records[0];
    }
    static ValueStruct UInt32(unsigned int value) {
        ValueStruct v;
        v.setUInt32(value);
        return v;
    }
    static std::vector<unsigned int> Elements(const ValueStruct& value) {
        // The elements are cast without a check, so the value must hold a UInt32 array. A length
        // of 0 gives an empty vector.
        const unsigned int* elements = static_cast<const unsigned int*>(value.getElements());
        return std::vector<unsigned int>(elements, elements + value.getArrayLength());
    }

    KwCmnPointer<QxServerGetMonitoredItems> m_method;
};

TEST_F(GetMonitoredItemsTest, TheNodeIsTheServersMethod) {
    EXPECT_TRUE(m_method->getNodeId() == Id(0, 11492));
    EXPECT_EQ(m_method->getApiObjectType(), ApiClassType_ServerGetMonitoredItems);
    EXPECT_EQ(static_cast<unsigned int>(m_method->getApiObjectType()), 123u);
    EXPECT_TRUE(m_method->isOfType(static_cast<tagEnumApiClassType>(13)));
    EXPECT_EQ(m_method->getNodeClass_API(), 4u);
    const NodeIdStruct id = Id(0, 11492);
    EXPECT_EQ(m_root->getNodeInternal(&id).get(), m_method.get());
}

TEST_F(GetMonitoredItemsTest, HandlesComeInIdOrderForTheCallersOwnSubscription) {
    // Nine items with client handles 100 to 108; the third, fifth and ninth stay.
    const std::vector<KwCmnPointer<QxServerMonitoredItem>> items = created(9);
    // Indexes 2, 4 and 8 stay, which have the client handles 102, 104 and 108. The gaps show that
    // the answer comes from the items present now.
    for (size_t i = 0; i < items.size(); ++i)
        if (i != 2 && i != 4 && i != 8) m_subscription->removeMonitoredItem(items[i]->getMonitoredItemId());
    const std::vector<unsigned int> kept = {items[2]->getMonitoredItemId(), items[4]->getMonitoredItemId(),
                                            items[8]->getMonitoredItemId()};
    // Ids rise by one from a random start: they are in order unless the counter wrapped.
    ASSERT_TRUE(kept[0] < kept[1] && kept[1] < kept[2]);
    const ServerResponseRecord record = call(m_session.get(), {UInt32(9)});
    ASSERT_EQ(record.callResults.size(), 1u);
    const CallMethodResultStruct& result = record.callResults[0];
    EXPECT_EQ(result.m_statusCode, OpcUa_Good);
    ASSERT_EQ(result.m_noOfOutputArguments, 2u);
    EXPECT_EQ(Elements(result.m_outputArguments[0]), kept);
    // The two outputs run in parallel: the handle at each position belongs to the id at the same
    // position of the first array.
    EXPECT_EQ(Elements(result.m_outputArguments[1]), (std::vector<unsigned int>{102, 104, 108}));
    EXPECT_EQ(result.m_outputArguments[0].getDataType(), ValueStruct::DataTypeUInt32);
    // One argument was passed, so there is one input argument result.
    ASSERT_EQ(result.m_noOfInputArgumentResults, 1u);
    EXPECT_EQ(result.m_inputArgumentResults[0], OpcUa_Good);
}

TEST_F(GetMonitoredItemsTest, EveryOtherCallIsAnsweredWithItsStatusAndNoHandles) {
    KwCmnPointer<QxServerSession> other = session(8);
    // Subscription 21 is on the same endpoint but belongs to another session, so it exists and is
    // still refused to the caller.
    subscription(other.get(), 21);
    ValueStruct text;
    text.setString("9");
    ValueStruct array;
    const unsigned int nine = 9;
    // Holds the right type and the right number, 9, but as an array of one element. The method
    // takes a single value.
    array.setUInt32Array(&nine, 1);
    struct Case {
        const char* name;
        std::vector<ValueStruct> arguments;
        unsigned int status;
    };
    const KwCmnPointer<QxServerSubscription> empty = subscription(m_session.get(), 10);
    // The last four rows fail on the form of the arguments. The row with two arguments uses the
    // valid id 9 twice, so the number of arguments alone causes the refusal.
    const Case cases[] = {
        {"own subscription without items", {UInt32(10)}, OpcUa_Good},
        {"another session's subscription", {UInt32(21)}, 0x801F0000u},
        {"no such subscription", {UInt32(77)}, OpcUa_BadSubscriptionIdInvalid},
        {"a String", {text}, OpcUa_BadInvalidArgument},
        {"an array", {array}, OpcUa_BadInvalidArgument},
        {"two arguments", {UInt32(9), UInt32(9)}, OpcUa_BadInvalidArgument},
        {"no argument", {}, OpcUa_BadInvalidArgument},
    };
    for (const Case& c : cases) {
        unsigned int flat = 0;
        const ServerResponseRecord record = call(m_session.get(), c.arguments, &flat);
        EXPECT_EQ(flat, c.status) << c.name;
        ASSERT_EQ(record.callResults.size(), 1u) << c.name;
        const CallMethodResultStruct& result = record.callResults[0];
        EXPECT_EQ(result.m_statusCode, c.status) << c.name;
        if (c.status == OpcUa_Good) {
            ASSERT_EQ(result.m_noOfOutputArguments, 2u) << c.name;
            // No items is a success with two empty UInt32 arrays, not two empty values, so a
            // client can read the outputs in the same way as always.
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(result.m_outputArguments[i].getArrayLength(), 0) << c.name;
                EXPECT_EQ(result.m_outputArguments[i].getArrayType(), ValueStruct::ArrayTypeArray) << c.name;
                EXPECT_EQ(result.m_outputArguments[i].getDataType(), ValueStruct::DataTypeUInt32) << c.name;
            }
        } else {
            EXPECT_EQ(result.m_noOfOutputArguments, 0u) << c.name;
        }
        // Arguments of the wrong form are refused without input argument results. Once the form is
        // right there is one, even if the subscription is unknown or belongs to another session.
        EXPECT_EQ(result.m_noOfInputArgumentResults, c.status == OpcUa_BadInvalidArgument ? 0u : 1u) << c.name;
    }
}

/* The proof at scale: one create of 100,000 items completed from another
 * thread, then GetMonitoredItems of that subscription from its session and
 * from another session of the same endpoint. Times are printed, not judged. */
TEST_F(GetMonitoredItemsTest, HundredThousandItemsThroughOneCreateAndOneCall) {
    const unsigned int count = 100000;
    const long long transactionsBefore = QxServerCreateMonitoredItemsTransaction::getInstanceCount();
    const long long requestsBefore = QxServerCreateMonitoredItemRequest::getInstanceCount();
    TestServiceApplication::setDeferred(true);
    std::vector<ItemSpec> specs;
    specs.reserve(count);
    for (unsigned int i = 0; i < count; ++i) specs.push_back({500 + i % 3, i});
    const auto built = std::chrono::steady_clock::now();
    // More items than one subscription or one session holds by default.
    ASSERT_EQ(code(m_app->setMaxMonitoredItemsPerSubscription_API(0)), OpcUa_Good);
    // Zero means no limit and not no items, as the 99,900 items kept below show.
    ASSERT_EQ(code(m_app->setMaxMonitoredItemsPerSession_API(0)), OpcUa_Good);
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction = makeCreate(specs);
    const std::vector<KwCmnPointer<QxServerMonitoredItem>> items = itemsOf(transaction.get());
    ASSERT_EQ(code(transaction->start()), OpcUa_Good);
    const auto started = std::chrono::steady_clock::now();
    std::thread completer([&] {
        unsigned int n = 0;
        void** requests = nullptr;
        transaction->getRequests_API(&n, &requests);
        for (unsigned int i = 0; i < n; ++i) {
            QxServerMonitoredItemRequest* request = static_cast<QxServerMonitoredItemRequest*>(requests[i]);
            // Refuses the indexes 999, 1999 and so on up to 99999, one in each thousand and 100 in
            // all.
            if (i % 1000 == 999) request->setStatusCode(QxStatus(OpcUa_BadTooManyMonitoredItems));
            // Completed before the release, while this thread still holds its reference. The last
            // completion sends the response from this thread.
            request->complete_API();
            request->release();
        }
        QxFreeMemory(requests);
    });
    completer.join();
    const auto completed = std::chrono::steady_clock::now();
    transaction = nullptr;
    const ServerResponseRecord record = onlyResponse(ServiceType_CreateMonitoredItems);
    ASSERT_EQ(record.monitoredItemResults.size(), count);
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const ServerResponseRecord::MonitoredItemResult& result = record.monitoredItemResults[i];
        if (QxStatusIsBad(result.status)) {
            ASSERT_EQ(items[i]->getNode(), nullptr) << i;
        } else {
            ASSERT_EQ(m_subscription->getMonitoredItem(result.monitoredItemId).get(), items[i].get()) << i;
            ++kept;
        }
    }
    // 100,000 less 100 refused is 99,900.
    EXPECT_EQ(kept, count - count / 1000);
    EXPECT_EQ(m_subscription->getMonitoredItemCount(), kept);
    TestServiceApplication::reset();  // lets the transaction it kept go
    // Comes after the reset on purpose: until then the application still holds the deferred
    // transaction, and the counters would be too high.
    EXPECT_EQ(QxServerCreateMonitoredItemsTransaction::getInstanceCount(), transactionsBefore);
    EXPECT_EQ(QxServerCreateMonitoredItemRequest::getInstanceCount(), requestsBefore);

    const auto asked = std::chrono::steady_clock::now();
    const ServerResponseRecord own = call(m_session.get(), {UInt32(9)});
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_EQ(own.callResults.size(), 1u);
    ASSERT_EQ(own.callResults[0].m_noOfOutputArguments, 2u);
    const std::vector<unsigned int> ids = Elements(own.callResults[0].m_outputArguments[0]);
    const std::vector<unsigned int> handles = Elements(own.callResults[0].m_outputArguments[1]);
    ASSERT_EQ(ids.size(), kept);
    for (size_t i = 0; i < ids.size(); ++i) {
        // Strictly rising ids prove the order and also that no item is listed twice.
        if (i > 0) { ASSERT_LT(ids[i - 1], ids[i]); }
        ASSERT_EQ(m_subscription->getMonitoredItem(ids[i])->getClientHandle(), handles[i]);
    }
    // Session 8 shares the endpoint with the owner, so the endpoint knows subscription 9, and the
    // call is refused because of who asks. No handles go out with the refusal.
    KwCmnPointer<QxServerSession> stranger = session(8);
    const ServerResponseRecord foreign = call(stranger.get(), {UInt32(9)});
    ASSERT_EQ(foreign.callResults.size(), 1u);
    EXPECT_EQ(foreign.callResults[0].m_statusCode, 0x801F0000u);
    EXPECT_EQ(foreign.callResults[0].m_noOfOutputArguments, 0u);

    using ms = std::chrono::milliseconds;
    std::cout << "[ timing ] create of " << count << " items: build "
              << std::chrono::duration_cast<ms>(started - built).count() << " ms, completion on another thread "
              << std::chrono::duration_cast<ms>(completed - started).count() << " ms; GetMonitoredItems "
              << std::chrono::duration_cast<ms>(answered - asked).count() << " ms" << std::endl;
    // Takes the kept items off their nodes before the references in this list go. The refused ones
    // have left theirs already.
    for (const auto& item : items) item->clear();
}

}  // namespace

}  // namespace monitoreditems_transaction_test
