/* The result status of the modify and delete requests of monitored items
 * and of the subscription deletion request, written through the flat
 * interface and read back. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capi/QxServerBrowseApi.h"
#include "capi/QxServerRequestStatusApi.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "core/server/qxserversession.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "tests/api/pellux_fixture.h"
#include "tests/utils/test_service_application.h"

namespace requeststatus_flat_test {

namespace {

// Writes a result status into a modify, a delete and a subscription deletion request through pairs
// of flat functions and reads it back. The fixture loads the server, has answers recorded instead
// of sent and lends the transactions a shared lock. The test builds a transaction of each kind,
// takes one request out of it and runs the three kinds through one table of function pointers. A
// second request of each kind, built without a transaction, shows the refusal. Completing the
// transactions comes last, after the statuses have been written and read.
int g_stackContext;  // its address stands for the stack's handle of a pending call

class RequestStatus : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        load();
        TestServiceApplication::install();  // answers are recorded, not sent
        // The lock may exist already. Only one made here is noted in m_ownsSync, so TearDown()
        // does not delete a lock that belongs to somebody else.
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            m_ownsSync = true;
        }
    }
    void TearDown() override {
        TestServiceApplication::uninstall();
        // The base fixture goes down while the lock still exists. The lock is deleted after that
        // and the pointer set back to null, so the next SetUp() makes a new one.
        PelluxFixture::Loaded::TearDown();
        if (m_ownsSync) {
            delete QxServerDataTransaction::m_TransactionSync;
            QxServerDataTransaction::m_TransactionSync = nullptr;
        }
    }
    bool m_ownsSync = false;
};

TEST_F(RequestStatus, ModifyDeleteAndSubscriptionDeletionRequestsTakeAResultStatus) {
    KwCmnPointer<QxServerSession> session(new QxServerSession());
    KwCmnPointer<QxServerModifyMonitoredItemsTransaction> modify(
        new QxServerModifyMonitoredItemsTransaction(session.get(), nullptr, &g_stackContext, 1, "", 0, 0));
    // Room for one result, matching the one request that is reserved and created below.
    ASSERT_EQ(static_cast<unsigned int>(modify->prepareResults(1)), 0u);
    KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> remove(new QxServerDeleteMonitoredItemsTransaction(
        session, nullptr, &g_stackContext, 2, "", 0, 0, KwCmnPointer<QxServerSubscription>()));
    KwCmnPointer<QxServerModifyMonitoredItemRequest> modifyRequest;
    KwCmnPointer<QxServerDeleteMonitoredItemRequest> removeRequest;
    {
        // Held over the reserve and create calls of both transactions and let go at the closing
        // brace, before the session's own lock is taken further down.
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        modify->reserve(1);
        modifyRequest = modify->createRequest(KwCmnPointer<QxServerMonitoredItem>());
        remove->reserve(1);
        removeRequest = remove->createRequest(static_cast<tagEnumStatusCode>(OpcUa_Good),
                                              KwCmnPointer<QxServerMonitoredItem>());
    }
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> subscriptions(new QxServerDeleteSubscriptionsTransaction(
        session, nullptr, &g_stackContext, 3, "", 0, 0, KwCmnPointer<QxServerEndpoint>()));
    {
        // The id is added under the session's lock, which is released before getRequests_API() is
        // called. The test makes no subscription 77, and the request is still expected to be
        // taken.
        NaltoUtil::SyncLock guard(session->getLock());
        subscriptions->reserve(1);
        ASSERT_EQ(static_cast<unsigned int>(subscriptions->addRequestForId(77)), 0u);
    }
    unsigned int count = 0;
    QxServerDeleteSubscriptionRequest** handed = nullptr;
    ASSERT_EQ(static_cast<unsigned int>(subscriptions->getRequests_API(&count, &handed)), 0u);
    ASSERT_EQ(count, 1u);
    // The pointer takes its own reference first, then the one that came with the array is given
    // back, and the array block is freed last. In another order the request could go before the
    // pointer holds it.
    KwCmnPointer<QxServerDeleteSubscriptionRequest> subscriptionRequest(handed[0]);
    handed[0]->release();
    QxFreeMemory(handed);

    // Requests made for public objects: no transaction, no result.
    KwCmnPointer<QxServerModifyMonitoredItemRequest> aloneModify(new QxServerModifyMonitoredItemRequest(nullptr));
    KwCmnPointer<QxServerDeleteMonitoredItemRequest> aloneDelete(new QxServerDeleteMonitoredItemRequest(nullptr));
    KwCmnPointer<QxServerDeleteSubscriptionRequest> aloneSubscription(new QxServerDeleteSubscriptionRequest(nullptr));

    // One kind of request: its setter and getter, a request that belongs to a transaction and one
    // that does not. The functions take void*, so the table converts to ApiObject* first, which
    // fixes the address they receive.
    struct Case {
        const char* name;
        unsigned int (*set)(void*, uint32_t);
        unsigned int (*get)(void*, uint32_t*);
        void* request;
        void* alone;
    };
    const Case cases[] = {
        {"modify", &QxSModifyMonitoredItemRequestSetStatusCode, &QxSModifyMonitoredItemRequestGetStatusCode,
         static_cast<ApiObject*>(modifyRequest.get()), static_cast<ApiObject*>(aloneModify.get())},
        {"delete", &QxSDeleteMonitoredItemRequestSetStatusCode, &QxSDeleteMonitoredItemRequestGetStatusCode,
         static_cast<ApiObject*>(removeRequest.get()), static_cast<ApiObject*>(aloneDelete.get())},
        {"subscription", &QxSDeleteSubscriptionRequestSetStatusCode, &QxSDeleteSubscriptionRequestGetStatusCode,
         static_cast<ApiObject*>(subscriptionRequest.get()), static_cast<ApiObject*>(aloneSubscription.get())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned int status = 0;
        // The setter answers 0 for success; BadInternalError is just the value being stored. The
        // getter must bring it back through status, which starts at 0 so that an unwritten out
        // would show.
        EXPECT_EQ(c.set(c.request, OpcUa_BadInternalError), 0u);
        EXPECT_EQ(c.get(c.request, &status), 0u);
        EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInternalError));
        // A null handle answers BadInternalError whatever value is passed in. A request without a
        // transaction has no result to write to and answers BadInvalidState.
        EXPECT_EQ(c.set(nullptr, OpcUa_BadInternalError), static_cast<unsigned int>(OpcUa_BadInternalError));
        EXPECT_EQ(c.set(c.alone, OpcUa_BadInternalError), static_cast<unsigned int>(OpcUa_BadInvalidState));
    }
    // The calls end (their requests hold them until then).
    modify->complete_API(static_cast<tagEnumStatusCode>(OpcUa_Good));
    remove->complete_API(static_cast<tagEnumStatusCode>(OpcUa_Good));
    subscriptions->complete_API(static_cast<tagEnumStatusCode>(OpcUa_Good));
}

}  // namespace

}  // namespace requeststatus_flat_test
