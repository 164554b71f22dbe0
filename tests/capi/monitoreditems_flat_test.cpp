/* The items of a CreateMonitoredItems call through the flat functions, as
 * an application's slot 17 answers them: the item and the status of each
 * request, the call's subscription and service result, a status stored for
 * a failed item, and a good item's id, revised interval and queue size in
 * the response. */
#include <gtest/gtest.h>

#include <vector>

#include "../core/server/address_space_fixture.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerBrowseApi.h"
#include "capi/QxServerRequestLists.h"
#include "capi/QxServerTransactionApi.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservervariable.h"
#include "qx_memory.h"
#include "tests/utils/test_service_application.h"

namespace monitoreditems_flat_test {

// Drives a CreateMonitoredItems call against a fixture-built session, subscription and variable,
// with HandleCreate installed as the application's slot. makeCreate builds the transaction and its
// requests; start() then leads to HandleCreate, which reads, revises and completes each request
// through the flat functions. What the slot saw is kept in the static behind seen(), and what the
// client would get is read from the records of TestServiceApplication. The second test never
// starts its transaction and calls the request functions directly. SetUp must have run before
// makeCreate, which locks the transaction sync and uses the session, subscription and variable.
int g_stackContext;  // its address stands for the stack's handle of a pending call

// Gives the session an endpoint that reports itself open without any being opened.
class OpenEndpoint : public QxServerEndpoint {
public:
    bool getIsOpen_API() override { return true; }
};

// What the application's slot saw of each request, in order.
struct Seen {
    // For comparison only: HandleCreate releases its reference to each item, so these pointers
    // must not be used to reach the items later.
    std::vector<void*> items;
    std::vector<unsigned int> statuses;
    // Unlike the items, this still carries the reference the getter gave out, and the test has to
    // release it.
    void* subscription = nullptr;
    int failures = 0;
};
// The slot is a plain function with no access to the fixture, so both sides meet in this one
// static object.
Seen& seen() {
    static Seen s;
    return s;
}

/* Slot 17 on flat functions alone: reads each request's item and status,
 * revises the good items (interval 250 ms, queue 4), stores BadFilterNotAllowed
 * for the failed ones, names the service result and completes every request. */
unsigned int HandleCreate(void*, unsigned int count, void** requests) {
    Seen& s = seen();
    for (unsigned int i = 0; i < count; ++i) {
        void* item = nullptr;
        // Preset to a value that is not Good, so a getter that reports success without writing its
        // result shows up in the recorded status.
        unsigned int status = 0x12345678u;
        s.failures += QxSCreateMonitoredItemRequestGetMonitoredItem(requests[i], &item) != OpcUa_Good;
        s.failures += QxSCreateMonitoredItemRequestGetStatusCode(requests[i], &status) != OpcUa_Good;
        s.items.push_back(item);
        s.statuses.push_back(status);
        if (item != nullptr) {
            // The void pointer holds the address of the ApiObject part, so the cast must go back
            // through ApiObject before going down to the item class; a direct cast would skip any
            // pointer adjustment between the two.
            QxServerMonitoredItem* core = static_cast<QxServerMonitoredItem*>(static_cast<ApiObject*>(item));
            core->setSamplingInterval_API(250);
            core->setQueueSize_API(4);
            QxBRelease(item);
        } else {
            s.failures +=
                QxSCreateMonitoredItemRequestSetStatusCode(requests[i], OpcUa_BadFilterNotAllowed) != OpcUa_Good;
        }
        // Subscription and service result belong to the whole call, so they are handled once,
        // before any request is completed. Fetching the subscription for each request would
        // overwrite the stored pointer and lose the earlier references.
        if (i == 0) {
            QxServerMonitoredItemRequest* request = static_cast<QxServerMonitoredItemRequest*>(requests[i]);
            void* transaction = static_cast<ApiObject*>(request->getParentTransaction().get());
            s.failures += QxSCreateMonitoredItemsTransactionGetSubscription(transaction, &s.subscription) != OpcUa_Good;
            s.failures += QxSCreateMonitoredItemsTransactionSetServiceResult(transaction, OpcUa_Good) != OpcUa_Good;
        }
        unsigned int completed = 0x12345678u;
        s.failures += QxSDataRequestComplete(requests[i], &completed) != 0 || completed != OpcUa_Good;
        // Comes last because the calls above still use the request.
        QxBRelease(requests[i]);
    }
    return OpcUa_Good;
}

class FlatMonitoredItems : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        // The sync is a static shared beyond this fixture, so it is made only when absent, and the
        // flag lets TearDown delete only what was made here.
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            m_ownsSync = true;
        }
        TestServiceApplication::install();
        // The cast switches off the compiler's signature check: HandleCreate must keep exactly the
        // parameters with which the slot is called.
        s_QxServerCallbacks.m_QxSSubscriptionHandleCreateMonitoredItems =
            reinterpret_cast<QxServerSlotFunction>(&HandleCreate);
        // The static outlives a test; without this reset, items and failures of an earlier test
        // would be counted again.
        seen() = Seen();
        m_app = new QxApplication();
        QxApplication::m_instance = m_app;
        KwCmnPointer<QxServerBaseNode> type(new QxServerBaseNode(QxNodeClass::DataType));
        type->m_nodeId.setNumeric_API(0, 6);
        ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
        m_variable = new QxServerVariable();
        m_variable->m_nodeId.setNumeric_API(2, 500);
        ASSERT_EQ(code(m_variable->setDataType(static_cast<tagEnumNumericNodeId>(6))), OpcUa_Good);
        m_variable->setAccessLevel_API(0x03);
        ASSERT_EQ(code(m_root->addNode(m_variable.get())), OpcUa_Good);
        m_endpoint = new OpenEndpoint();
        m_session = new QxServerSession();
        m_session->setEndpoint(m_endpoint.get());
        m_session->setSessionNumber(7);
        m_session->setActivated(true);
        QxServerSubscription::Parameters parameters;
        parameters.publishingInterval = 500;
        m_subscription = new QxServerSubscription(9, parameters);
        m_subscription->setSession(m_session.get());
        ASSERT_EQ(code(m_session->addSubscription(m_subscription.get())), OpcUa_Good);
        ASSERT_EQ(code(m_endpoint->addSubscription(m_subscription.get())), OpcUa_Good);
    }
    // Undoes SetUp while the objects still exist: the subscription leaves the endpoint by its id,
    // is closed and detached from the session, and only then are the pointers dropped. The sync,
    // made first, goes last.
    void TearDown() override {
        m_endpoint->removeSubscription(m_subscription->getSubscriptionId());
        m_subscription->close(false);
        m_subscription->setSession(nullptr);
        m_subscription = nullptr;
        m_session = nullptr;
        m_endpoint = nullptr;
        m_variable = nullptr;
        TestServiceApplication::uninstall();
        AddressSpaceTest::TearDown();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        QxServerDiagnostics::setInstance(nullptr);
        if (m_ownsSync) {
            delete QxServerDataTransaction::m_TransactionSync;
            QxServerDataTransaction::m_TransactionSync = nullptr;
        }
    }

    /* A create as the begin handler builds it: the item made against the
     * variable with revision on; node 0 stands for one that does not exist. */
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> makeCreate(const std::vector<unsigned int>& nodes) {
        KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction(
            new QxServerCreateMonitoredItemsTransaction(m_session.get(), nullptr, &g_stackContext, 42, "audit", 0, 0));
        transaction->setSubscription(m_subscription.get());
        // Sized before the loop, since each create below is passed the filter result at its own
        // index.
        EXPECT_EQ(code(transaction->prepareResults(static_cast<unsigned int>(nodes.size()))), OpcUa_Good);
        m_session->onStartAsyncRequestProcessing(transaction.get());
        // The guards are taken in the order session, transaction, lifetime and released in reverse
        // on return, so the tests call start() without holding them.
        NaltoUtil::SyncLock sessionGuard(m_session->getLock());
        NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        transaction->reserve(static_cast<unsigned int>(nodes.size()));
        for (unsigned int i = 0; i < nodes.size(); ++i) {
            KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
            tagEnumStatusCode status = QxStatus(OpcUa_BadNodeIdUnknown);
            if (nodes[i] != 0) {
                OpcUa_ReadValueId itemToMonitor;
                OpcUa_ReadValueId_Initialize(&itemToMonitor);
                m_variable->m_nodeId.get(itemToMonitor.NodeId);
                itemToMonitor.AttributeId = 13;
                OpcUa_MonitoringParameters parameters;
                OpcUa_MonitoringParameters_Initialize(&parameters);
                parameters.ClientHandle = i;
                // Interval 100 and queue size 2 differ on purpose from the 250 and 4 set by
                // HandleCreate, so the response shows whether the revision got through.
                parameters.SamplingInterval = 100;
                parameters.QueueSize = 2;
                status = item->create(m_subscription.get(), m_variable.get(), static_cast<tagEnumTimestampsToReturn>(2),
                                      itemToMonitor, OpcUa_MonitoringMode_Reporting, parameters,
                                      *transaction->getFilterResultAt(i));
                // Clears what the structures hold before they go out of scope at the end of this
                // block, whether or not create succeeded.
                OpcUa_ReadValueId_Clear(&itemToMonitor);
                OpcUa_MonitoringParameters_Clear(&parameters);
            }
            const bool good = !QxStatusIsBad(status);
            KwCmnPointer<QxServerCreateMonitoredItemRequest> request = transaction->createRequest(
                good ? KwCmnPointer<QxServerMonitoredItem>(item.get()) : KwCmnPointer<QxServerMonitoredItem>());
            // Revision is turned on before start() lets the slot change the item. A failed item is
            // left out of its request, and the reason is stored as the request's status instead.
            if (good)
                item->enableRevisionOfParameters(true);
            else
                request->setStatusCode(status);
        }
        return transaction;
    }

    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerEndpoint> m_endpoint;
    KwCmnPointer<QxServerSession> m_session;
    KwCmnPointer<QxServerSubscription> m_subscription;
    KwCmnPointer<QxServerVariable> m_variable;
    bool m_ownsSync = false;
};

TEST_F(FlatMonitoredItems, AGoodItemCarriesItsIdAndRevisedValuesAfterCompletion) {
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction = makeCreate({500, 0});
    ASSERT_EQ(code(transaction->start()), OpcUa_Good);
    const Seen& s = seen();
    EXPECT_EQ(s.failures, 0);
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_NE(s.items[0], nullptr);
    EXPECT_EQ(s.items[1], nullptr);
    EXPECT_EQ(s.statuses[0], static_cast<unsigned int>(OpcUa_Good));
    EXPECT_EQ(s.statuses[1], static_cast<unsigned int>(OpcUa_BadNodeIdUnknown));
    EXPECT_EQ(s.subscription, static_cast<void*>(static_cast<ApiObject*>(m_subscription.get())));
    // Releases the reference HandleCreate obtained, after the comparison has used the pointer.
    if (s.subscription != nullptr) QxBRelease(s.subscription);

    const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].monitoredItemResults.size(), 2u);
    const ServerResponseRecord::MonitoredItemResult& good = records[0].monitoredItemResults[0];
    EXPECT_EQ(code(good.status), OpcUa_Good);
    // Looking the item up by the returned id shows that the id in the response is the one the
    // subscription knows it by.
    KwCmnPointer<QxServerMonitoredItem> item = m_subscription->getMonitoredItem(good.monitoredItemId);
    ASSERT_FALSE(item.isNull());
    EXPECT_EQ(good.revisedSamplingInterval, 250.0);
    EXPECT_EQ(good.revisedQueueSize, 4u);
    // The status the application stored for the failed item is the one the client gets.
    EXPECT_EQ(code(records[0].monitoredItemResults[1].status), OpcUa_BadFilterNotAllowed);
    // The started call left the item in the subscription, so it is taken out and cleared before
    // TearDown.
    m_subscription->removeMonitoredItem(item->getMonitoredItemId());
    item->clear();
}

TEST_F(FlatMonitoredItems, StatusesAreKeptByTheCall) {
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction = makeCreate({500});
    void* request = nullptr;
    {
        unsigned int count = 0;
        void** requests = nullptr;
        ASSERT_EQ(QxSCreateMonitoredItemsTransactionGetRequests(static_cast<ApiObject*>(transaction.get()), &count,
                                                                &requests),
                  OpcUa_Good);
        ASSERT_EQ(count, 1u);
        request = requests[0];
        // Frees the array only; the reference to the request itself is kept and released further
        // down.
        QxFreeMemory(requests);
    }
    unsigned int status = 0;
    EXPECT_EQ(QxSCreateMonitoredItemRequestSetStatusCode(request, OpcUa_BadFilterNotAllowed), OpcUa_Good);
    EXPECT_EQ(QxSCreateMonitoredItemRequestGetStatusCode(request, &status), OpcUa_Good);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadFilterNotAllowed));
    EXPECT_EQ(QxSCreateMonitoredItemRequestGetStatusCode(request, nullptr), OpcUa_BadInternalError);
    EXPECT_EQ(QxSCreateMonitoredItemRequestGetMonitoredItem(request, nullptr), OpcUa_BadInternalError);
    // This call is never started, so no completion ends it and the test clears its items and the
    // transaction by hand.
    for (auto& item : transaction->getMonitoredItems()) item->clear();
    transaction->clear();
    QxBRelease(request);

    // An application's own request belongs to no call: its status reads BadInvalidState and a set stores
    // nothing, which the setter says rather than answering Good.
    KwCmnPointer<QxServerCreateMonitoredItemRequest> own(new QxServerCreateMonitoredItemRequest(nullptr));
    void* handle = static_cast<ApiObject*>(own.get());
    EXPECT_EQ(QxSCreateMonitoredItemRequestSetStatusCode(handle, OpcUa_Good), OpcUa_BadInvalidState);
    // The getter's return value tells whether the call worked, and the status comes through the
    // pointer: here Good is returned while BadInvalidState is written over the earlier
    // BadFilterNotAllowed.
    EXPECT_EQ(QxSCreateMonitoredItemRequestGetStatusCode(handle, &status), OpcUa_Good);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInvalidState));
    // Starts as a non-null dummy that is never dereferenced, so the null check passes only if the
    // getter writes null itself.
    void* item = reinterpret_cast<void*>(1);
    EXPECT_EQ(QxSCreateMonitoredItemRequestGetMonitoredItem(handle, &item), OpcUa_Good);
    EXPECT_EQ(item, nullptr);
}

}  // namespace monitoreditems_flat_test
