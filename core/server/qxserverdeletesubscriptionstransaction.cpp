/*
 * Deletes a list of subscriptions, for a client's call or as a stage of a session's deletion. The
 * builder fills three parallel lists (requests, statuses, subscriptions) in which one index stands
 * for one entry. start() unhooks each subscription from session and endpoint and hands it its
 * request; once its monitored items are gone, onMonitoredItemsDeleted() asks the application,
 * whose completion is counted. The last completion runs complete(), which closes the subscriptions
 * and answers the client or tells the parent request. Requests reach their status and subscription
 * through the transaction by index, under the static m_TransactionSync.
 */
#include "qxserverdeletesubscriptionstransaction.h"

#include <atomic>
#include <new>

#include "capi/QxCallbackTables.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "qxserverdeletesessiontransaction.h"
#include "qxserverendpoint.h"
#include "qxserversubscription.h"

using NaltoUtil::SyncLock;

namespace {
const char* const cSourceDeleteSubscriptions = "QxServerDeleteSubscriptionsTransaction";

#define DS_LOG(level, ...) NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSourceDeleteSubscriptions, __VA_ARGS__)

// Changed by constructors and destructors without a lock, hence atomic.
std::atomic<long long> g_deleteSubscriptionsTransactionCount{0};
std::atomic<long long> g_deleteSubscriptionRequestCount{0};
}  // namespace

// ------------------------------------------------------------ transaction

QxServerDeleteSubscriptionsTransaction::QxServerDeleteSubscriptionsTransaction(
    KwCmnPointer<QxServerSession> session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
    const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint,
    KwCmnPointer<QxServerEndpoint> endpoint)
    : QxServerDataTransaction(ServiceType_DeleteSubscriptions, session.get(), endpointHandle, stackContext,
                              requestHandle, auditEntryId, returnDiagnostics, timeoutHint),
      m_endpoint(endpoint) {
    construct();
}

QxServerDeleteSubscriptionsTransaction::QxServerDeleteSubscriptionsTransaction(
    KwCmnPointer<QxServerSession> session, KwCmnPointer<QxServerEndpoint> endpoint,
    QxServerDeleteSessionRequest* parentRequest)
    : QxServerDataTransaction(ServiceType_DeleteSubscriptions, session.get(), nullptr, nullptr, 0, "", 0, 0),
      m_endpoint(endpoint),
      m_parentRequest(parentRequest) {
    // No client waits for this variant: complete() sees the flag and tells m_parentRequest instead
    // of calling the stack adapter.
    setStackAnswer(false);
    construct();
}

void QxServerDeleteSubscriptionsTransaction::construct() {
    ++g_deleteSubscriptionsTransactionCount;
    DS_LOG(Debug, "QxServerDeleteSubscriptionsTransaction (" << static_cast<const void*>(this)
                                                             << ") constructed for session "
                                                             << static_cast<const void*>(m_session.get()));
}

QxServerDeleteSubscriptionsTransaction::~QxServerDeleteSubscriptionsTransaction() {
    const long long remaining = --g_deleteSubscriptionsTransactionCount;
    DS_LOG(Debug, "QxServerDeleteSubscriptionsTransaction (" << static_cast<const void*>(this)
                                                             << ") destructed for session "
                                                             << static_cast<const void*>(m_session.get()));
    DS_LOG(Debug, "remaining DeleteSubscriptionsTransaction: " << remaining);
}

long long QxServerDeleteSubscriptionsTransaction::getInstanceCount() {
    return g_deleteSubscriptionsTransactionCount.load();
}

// Once this has succeeded, addItem() can append up to count entries without allocating, so a
// shortage of memory shows here and not halfway through an entry.
void QxServerDeleteSubscriptionsTransaction::reserve(unsigned int count) {
    SyncLock guard(m_TransactionSync);
    m_subscriptions.reserve(count);
    m_requests.reserve(count);
    m_statusCodes.reserve(count);
}

// Appends one entry to the three lists. A null subscription is allowed and keeps its place, so
// that the results stay in the order of the call; start() completes such a request without asking
// the application.
tagEnumStatusCode QxServerDeleteSubscriptionsTransaction::addItem(
    KwCmnPointer<QxServerDeleteSubscriptionRequest> request, KwCmnPointer<QxServerSubscription> subscription) {
    if (request.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    // The mark is what keeps a second deletion from taking the same subscription:
    // addRequestForId() and the session's deletion both test it. It is set after the check of
    // request, so a refused call leaves the subscription unmarked.
    if (!subscription.isNull()) subscription->setBeingDeleted(true);
    SyncLock guard(m_TransactionSync);
    // The size before the push_back is the index the new entry will have: the first request gets
    // 0, the second 1.
    request->attachToParentTransaction(this, static_cast<unsigned int>(m_requests.size()));
    m_requests.push_back(request);
    m_statusCodes.push_back(QxStatus(OpcUa_Good));
    m_subscriptions.push_back(subscription);
    return QxStatus(OpcUa_Good);
}

// Turns one id of a client's call into an entry, also when the id is unknown. For the ids 7 and 7,
// with 7 present, the first becomes index 0 with Good; the second finds the subscription already
// marked and becomes index 1 with BadSubscriptionIdInvalid.
tagEnumStatusCode QxServerDeleteSubscriptionsTransaction::addRequestForId(unsigned int subscriptionId) {
    KwCmnPointer<QxServerDeleteSubscriptionRequest> request(new (std::nothrow) QxServerDeleteSubscriptionRequest());
    if (request.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    KwCmnPointer<QxServerSubscription> subscription;
    if (!m_session.isNull()) subscription = m_session->getSubscription(subscriptionId);
    // A subscription that another entry or another deletion has taken counts as not found, so it
    // is not unhooked and closed twice.
    if (!subscription.isNull() && subscription->isBeingDeleted()) subscription = nullptr;
    const tagEnumStatusCode added = addItem(request, subscription);
    if (QxStatusIsBad(added) || !subscription.isNull()) return added;
    DS_LOG(Warning, "Subscription not available for deletion: " << subscriptionId);
    // addItem() has entered Good for the new index; without this the client would be told that an
    // unknown id was deleted.
    return setStatusCodeAt(request->getIndex(), QxStatus(OpcUa_BadSubscriptionIdInvalid));
}

// Null both for an entry without subscription and for an index out of range, which includes each
// index once clear() has emptied the list.
KwCmnPointer<QxServerSubscription> QxServerDeleteSubscriptionsTransaction::getSubscriptionAt(unsigned int index) {
    SyncLock guard(m_TransactionSync);
    return index < m_subscriptions.size() ? m_subscriptions[index] : KwCmnPointer<QxServerSubscription>();
}

tagEnumStatusCode QxServerDeleteSubscriptionsTransaction::getStatusCodeAt(unsigned int index,
                                                                          tagEnumStatusCode& status) {
    SyncLock guard(m_TransactionSync);
    if (index >= m_statusCodes.size()) return QxStatus(OpcUa_BadInvalidArgument);
    status = m_statusCodes[index];
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerDeleteSubscriptionsTransaction::setStatusCodeAt(unsigned int index,
                                                                          tagEnumStatusCode status) {
    SyncLock guard(m_TransactionSync);
    if (index >= m_statusCodes.size()) return QxStatus(OpcUa_BadInvalidArgument);
    m_statusCodes[index] = status;
    return QxStatus(OpcUa_Good);
}

// Returns a copy, so the caller can read it without holding the lock.
std::vector<tagEnumStatusCode> QxServerDeleteSubscriptionsTransaction::getStatusCodes() {
    SyncLock guard(m_TransactionSync);
    return m_statusCodes;
}

tagEnumStatusCode QxServerDeleteSubscriptionsTransaction::getRequests_API(unsigned int* count,
                                                                          QxServerDeleteSubscriptionRequest*** requests) {
    return handOutRequests(m_requests, count, requests);
}

size_t QxServerDeleteSubscriptionsTransaction::getRequestCount() {
    SyncLock guard(m_TransactionSync);
    return m_requests.size();
}

// True until complete() or clear() takes the parent away.
bool QxServerDeleteSubscriptionsTransaction::isPartOfDeleteSessionRequest() {
    SyncLock guard(m_TransactionSync);
    return !m_parentRequest.isNull();
}

// Empties the lists of requests and subscriptions and lets the parent go, which ends the cycle of
// references between transaction and requests. The status list is left as it is, so the results
// can still be read.
void QxServerDeleteSubscriptionsTransaction::clear() {
    std::vector<KwCmnPointer<QxServerSubscription>> subscriptions;
    std::vector<KwCmnPointer<QxServerDeleteSubscriptionRequest>> requests;
    KwCmnPointer<QxServerDeleteSessionRequest> parent;
    {
        SyncLock guard(m_TransactionSync);
        subscriptions.swap(m_subscriptions);
        requests.swap(m_requests);
        parent = m_parentRequest;
        m_parentRequest = nullptr;
    }
    // The references drop outside the lock.
}

tagEnumStatusCode QxServerDeleteSubscriptionsTransaction::start() {
    std::vector<KwCmnPointer<QxServerSubscription>> subscriptions;
    {
        SyncLock guard(m_TransactionSync);
        // A copy with its own references, so the loops below do not depend on m_subscriptions,
        // which clear() empties when the transaction completes early.
        subscriptions = m_subscriptions;
    }
    DS_LOG(Debug, "QxServerDeleteSubscriptionsTransaction (" << static_cast<const void*>(this) << ") started ("
                                                             << subscriptions.size() << " requests)");
    KwCmnPointer<QxServerSession> session = getSession();
    if (session.isNull()) {
        /* Its subscriptions are marked as being deleted and found by nothing
         * else any more: left open, they would keep their items on their
         * nodes for ever. They are closed with the failure instead. */
        complete_API(QxStatus(OpcUa_BadInvalidState));
        return QxStatus(OpcUa_BadInvalidState);
    }
    // Without requests there is no completion that could reach onRequestCompleted(), so the
    // transaction has to end itself here.
    if (subscriptions.empty()) return complete();

    for (size_t i = 0; i < subscriptions.size(); ++i) {
        const KwCmnPointer<QxServerSubscription>& subscription = subscriptions[i];
        if (subscription.isNull()) continue;
        /* A session that lost its endpoint (its own deletion ended first) still
         * gives the subscription up, and the items still go through the
         * application. */
        SyncLock endpointGuard(m_endpoint.isNull() ? nullptr : &m_endpoint->getEndpointLock());
        // The order is endpoint, session, transaction, lifetime, and the session's deletion takes
        // the last three in the same order. The guards live for one round of the loop, so none is
        // held when the requests are handed on below.
        SyncLock sessionGuard(session->getLock());
        SyncLock transactionGuard(m_TransactionSync);
        SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        // Stopped first, while the subscription is still registered with its session and endpoint.
        subscription->stopPublishing();
        const unsigned int id = subscription->getSubscriptionId();
        const tagEnumStatusCode rs = session->removeSubscription(id);
        // A missing endpoint counts as a failed removal in the reported status, but the
        // subscription has already left its session and its deletion continues.
        const tagEnumStatusCode re =
            m_endpoint.isNull() ? QxStatus(OpcUa_BadInvalidState) : m_endpoint->removeSubscription(id);
        DS_LOG(Info, "Deleting subscription from endpoint result: " << QxGetEnumStatusCodeString(re));
        DS_LOG(Info, "Deleting subscription from session result: " << QxGetEnumStatusCodeString(rs));
        // The endpoint's failure comes before the session's. If re is Good and rs is bad, rs is
        // reported; if both are bad, re is. A bad status does not stop the deletion, since the
        // request is handed on regardless.
        const tagEnumStatusCode status =
            QxStatusIsBad(re) ? re : (QxStatusIsBad(rs) ? rs : QxStatus(OpcUa_Good));
        if (i < m_statusCodes.size()) m_statusCodes[i] = status;
        DS_LOG(Info, "Deleting subscription overall result: " << QxGetEnumStatusCodeString(status));
    }

    /* The snapshot keeps each request alive for its hand-on even when the
     * transaction completes and clears its lists inside an earlier one. */
    std::vector<KwCmnPointer<QxServerDeleteSubscriptionRequest>> snapshot;
    // Copying the list allocates and may throw. The guard is inside the try block, so the lock is
    // already released when the handler calls complete_API().
    try {
        SyncLock guard(m_TransactionSync);
        snapshot = m_requests;
    } catch (...) {
        // Left open, the subscriptions would never be closed: they end with the failure.
        complete_API(QxStatus(OpcUa_BadOutOfMemory));
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // Runs without the locks taken above, because a request may complete within this loop, and the
    // last one then runs complete() before the loop is left. Entries without subscription complete
    // at once and keep the status given by addRequestForId().
    for (size_t i = 0; i < snapshot.size(); ++i) {
        if (i < subscriptions.size() && !subscriptions[i].isNull())
            subscriptions[i]->handleDelete_Callback(snapshot[i]);
        else
            snapshot[i]->complete_API();
    }
    // Says only that the requests were handed on; how each one fared is in the status list.
    return QxStatus(OpcUa_Good);
}

void QxServerDeleteSubscriptionsTransaction::onRequestCompleted() {
    size_t count;
    {
        SyncLock guard(m_TransactionSync);
        count = m_requests.size();
        // The count is logged with one added because countCompletion() below has not yet counted
        // this request: the last of three shows as 3 of 3.
        DS_LOG(Debug, "QxServerDeleteSubscriptionsTransaction (" << static_cast<const void*>(this)
                                                                 << ") onRequestCompleted (" << m_completedCount + 1
                                                                 << " of " << count << ")");
    }
    // Called after the lock is released, since the end closes subscriptions and may call into the
    // parent or the stack adapter.
    if (countCompletion(count)) complete();
}

tagEnumStatusCode QxServerDeleteSubscriptionsTransaction::complete_API(tagEnumStatusCode status) {
    DS_LOG(Debug, "QxServerDeleteSubscriptionsTransaction (" << static_cast<const void*>(this)
                                                             << ") completed by API");
    // The requests still open end with the given status. When there is nothing left to end, the
    // call has no effect and returns Good.
    if (!completeOpenRequests(m_requests, status)) return QxStatus(OpcUa_Good);
    return complete();
}

tagEnumStatusCode QxServerDeleteSubscriptionsTransaction::complete() {
    // The last completion and complete_API() can both arrive here; just the first passes, so
    // subscriptions are closed and the client or parent is told once.
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    std::vector<KwCmnPointer<QxServerSubscription>> subscriptions;
    {
        SyncLock transactionGuard(m_TransactionSync);
        SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        DS_LOG(Debug, "QxServerDeleteSubscriptionsTransaction (" << static_cast<const void*>(this) << ") completed");
        // Copied, not swapped out: the lists must still be in place when the stack adapter is
        // handed this transaction below. clear() empties them afterwards.
        subscriptions = m_subscriptions;
    }
    // Each loses its monitored items and its session; the items' references drop without the locks held here.
    for (const KwCmnPointer<QxServerSubscription>& subscription : subscriptions)
        if (!subscription.isNull()) subscription->close(false);
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    if (isStackAnswer()) {
        result = FoundationStack::serverEndDeleteSubscriptions(this);
    } else {
        KwCmnPointer<QxServerDeleteSessionRequest> parent;
        {
            SyncLock guard(m_TransactionSync);
            // Taken out under the lock, so the parent is told once, and the local reference keeps
            // it alive during the call.
            parent = m_parentRequest;
            m_parentRequest = nullptr;
        }
        // Starts the next stage of the session's deletion on this thread. The session's whole
        // deletion may end inside this call if the application answers at once.
        if (!parent.isNull()) parent->onSubscriptionsDeleted();
    }
    clear();
    return result;
}

// ------------------------------------------------------------ request

QxServerDeleteSubscriptionRequest::QxServerDeleteSubscriptionRequest() : m_index(0) {
    ++g_deleteSubscriptionRequestCount;
    DS_LOG(Debug, "QxServerDeleteSubscriptionRequest (" << static_cast<const void*>(this) << ") constructed");
}

// The handle is ignored. Such a request has no transaction until it is attached: getSubscription()
// gives null, getStatusCode() BadInvalidState, and setStatusCode() does nothing.
QxServerDeleteSubscriptionRequest::QxServerDeleteSubscriptionRequest(void*) : m_index(0) {
    ++g_deleteSubscriptionRequestCount;
    DS_LOG(Debug, "QxServerDeleteSubscriptionRequest (" << static_cast<const void*>(this) << ") constructed");
}

QxServerDeleteSubscriptionRequest::~QxServerDeleteSubscriptionRequest() {
    const long long remaining = --g_deleteSubscriptionRequestCount;
    DS_LOG(Debug, "QxServerDeleteSubscriptionRequest (" << static_cast<const void*>(this) << ") destructed");
    DS_LOG(Debug, "remaining DeleteSubscriptionRequest: " << remaining);
}

long long QxServerDeleteSubscriptionRequest::getInstanceCount() { return g_deleteSubscriptionRequestCount.load(); }

void QxServerDeleteSubscriptionRequest::attachToParentTransaction(QxServerDeleteSubscriptionsTransaction* transaction,
                                                                  unsigned int index) {
    // Destroyed after the guard, so a former transaction that loses its last reference here goes
    // once the lock is free.
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> previous;
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    if (m_parent.get() != transaction) {
        previous = m_parent;
        m_parent = transaction;
    }
    // Set even when the transaction stays the same, because the index is the request's only link
    // to its status and subscription.
    m_index = index;
}

KwCmnPointer<QxServerDataTransaction> QxServerDeleteSubscriptionRequest::getParentTransaction() {
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    return m_parent.get();
}

KwCmnPointer<QxServerSubscription> QxServerDeleteSubscriptionRequest::getSubscription() {
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> parent;
    {
        SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        // The local reference keeps the transaction alive after the lock is released;
        // getSubscriptionAt() then locks for itself.
        parent = m_parent;
    }
    return parent.isNull() ? KwCmnPointer<QxServerSubscription>() : parent->getSubscriptionAt(m_index);
}

QxServerSubscription* QxServerDeleteSubscriptionRequest::getSubscription_API() {
    KwCmnPointer<QxServerSubscription> subscription = getSubscription();
    // This reference belongs to the caller, who has to release it; the one held by the local
    // pointer ends with this method.
    if (!subscription.isNull()) subscription->addRef();
    return subscription.get();
}

tagEnumStatusCode QxServerDeleteSubscriptionRequest::getStatusCode() {
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> parent;
    {
        SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        parent = m_parent;
    }
    if (parent.isNull()) return QxStatus(OpcUa_BadInvalidState);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    const tagEnumStatusCode found = parent->getStatusCodeAt(m_index, status);
    // The accessor's own failure takes the place of the status, so an index outside the list gives
    // BadInvalidArgument and not the Good that status started with.
    return QxStatusIsBad(found) ? found : status;
}

void QxServerDeleteSubscriptionRequest::setStatusCode(tagEnumStatusCode status) {
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> parent;
    {
        SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        parent = m_parent;
    }
    if (!parent.isNull()) parent->setStatusCodeAt(m_index, status);
}

// Replaces the status that start() entered for this index and marks the request completed, without
// having the transaction count it. A caller has to see to the transaction's end itself;
// complete_API() is the way that takes no status and leaves the entry as it is.
tagEnumStatusCode QxServerDeleteSubscriptionRequest::complete(tagEnumStatusCode status) {
    DS_LOG(Debug, "QxServerDeleteSubscriptionRequest (" << static_cast<const void*>(this) << ") completed");
    setStatusCode(status);
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    m_state = RequestState_Completed;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerDeleteSubscriptionRequest::complete_API() {
    DS_LOG(Debug, "QxServerDeleteSubscriptionRequest (" << static_cast<const void*>(this)
                                                        << ") completed by API (transaction "
                                                        << static_cast<const void*>(getParentTransaction().get())
                                                        << ")");
    return completePlain();
}

// The second stage of one subscription's deletion, entered when its monitored items are gone. The
// application now has to complete this request, or the transaction never reaches its count and a
// session's deletion waits with it.
void QxServerDeleteSubscriptionRequest::onMonitoredItemsDeleted() {
    if (getParentTransaction().isNull()) return;
    KwCmnPointer<QxServerSubscription> subscription = getSubscription();
    const QxServerDeleteSubscriptionsTransaction::HandleDeleteFunction slot =
        reinterpret_cast<QxServerDeleteSubscriptionsTransaction::HandleDeleteFunction>(
            QxServerCallback(s_QxServerCallbacks.m_QxSSubscriptionHandleDelete));
    if (slot != nullptr) {
        // Both pointers are passed without an added reference. The local pointer keeps the
        // subscription alive for the length of the call.
        slot(subscription.get(), this);
        return;
    }
    DS_LOG(Error, "Invalid callback handle for m_QxSSubscriptionHandleDelete!");
    // With nobody to ask, the request completes itself, so that the other requests and a waiting
    // parent are not held up by the empty slot.
    complete_API();
}

KwCmnPointer<QxServerEndpoint> QxServerDeleteSubscriptionsTransaction::getEndpoint() const { return m_endpoint; }

#undef DS_LOG
