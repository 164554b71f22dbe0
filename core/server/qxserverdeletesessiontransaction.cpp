/*
 * Takes one server session out of service in stages. Building the transaction marks the session
 * and creates its single request; start() aborts the session's other calls and gathers its
 * subscriptions into an internal DeleteSubscriptions transaction whose parent is that request.
 * When that one ends, the request's onSubscriptionsDeleted() asks the application through the
 * endpoint, and the request's completion leads to complete(), which closes the session, answers
 * and signals. Transaction and request refer to each other until clear(). Both guard these links
 * with the one static m_TransactionSync, taken after the session's lock and before
 * s_LifeTimeSemaphore.
 */
#include "core/server/qxserverdeletesessiontransaction.h"

#include <new>

#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

namespace {
const char* const cTransactionSource = "QxServerDeleteSessionTransaction";
const char* const cRequestSource = "QxServerDeleteSessionRequest";

#define DST_LOG(level, ...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cTransactionSource, __VA_ARGS__)
#define DSR_LOG(level, ...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cRequestSource, __VA_ARGS__)

// Atomic because the constructors and destructors that change the counts take no lock.
std::atomic<long long> g_deleteSessionTransactionCount{0};
std::atomic<long long> g_deleteSessionRequestCount{0};
}  // namespace

std::atomic<unsigned long long> QxServerDeleteSessionTransaction::s_startedCount{0};

// ------------------------------------------------------------ transaction

QxServerDeleteSessionTransaction::QxServerDeleteSessionTransaction(QxServerSession* session, void* endpointHandle,
                                                                   void* stackContext, unsigned int requestHandle,
                                                                   const char* auditEntryId,
                                                                   unsigned int returnDiagnostics,
                                                                   unsigned int timeoutHint, bool deleteSubscriptions)
    : QxServerDataTransaction(ServiceType_CloseSession, session, endpointHandle, stackContext, requestHandle,
                              auditEntryId, returnDiagnostics, timeoutHint),
      m_deleteSubscriptions(deleteSubscriptions),
      m_event(nullptr) {
    construct();
}

QxServerDeleteSessionTransaction::QxServerDeleteSessionTransaction(QxServerSession* session,
                                                                   bool deleteSubscriptions,
                                                                   NaltoUtil::Event* completionEvent)
    : QxServerDataTransaction(ServiceType_CloseSession, session, nullptr, nullptr, 0, "", 0, 0),
      m_deleteSubscriptions(deleteSubscriptions),
      m_event(completionEvent) {
    // This variant has no endpoint handle and no stack context to answer through; the flag makes
    // complete() skip the stack adapter, and the event alone tells the builder.
    setStackAnswer(false);
    construct();
}

// Shared by both constructors. A failed allocation leaves m_request null and is not reported here:
// start() finds it and ends the deletion with BadInternalError.
void QxServerDeleteSessionTransaction::construct() {
    ++g_deleteSessionTransactionCount;
    DST_LOG(Debug, "QxServerDeleteSessionTransaction (" << static_cast<const void*>(this)
                                                        << ") constructed for session "
                                                        << static_cast<const void*>(m_session.get()));
    m_request = new (std::nothrow) QxServerDeleteSessionRequest();
    // From here on the transaction and its request hold references to each other, so neither goes
    // away until clear() drops the request.
    if (!m_request.isNull()) m_request->attachToParentTransaction(this);
    if (!m_session.isNull()) {
        m_session->setScheduledForRemoval(true);
        // A reference of the transaction's own: complete() detaches the session from its endpoint
        // and still needs the endpoint afterwards for m_othersDeleting.
        m_endpoint = m_session->getEndpoint();
    }
}

QxServerDeleteSessionTransaction::~QxServerDeleteSessionTransaction() {
    // The decrement's own result is logged; a second read of the counter could already include
    // another thread's change.
    const long long remaining = --g_deleteSessionTransactionCount;
    DST_LOG(Debug, "QxServerDeleteSessionTransaction (" << static_cast<const void*>(this)
                                                        << ") destructed for session "
                                                        << static_cast<const void*>(m_session.get()));
    DST_LOG(Debug, "remaining DeleteSessionTransaction: " << remaining);
}

long long QxServerDeleteSessionTransaction::getInstanceCount() { return g_deleteSessionTransactionCount.load(); }

// The copy is made under the lock and counted, so the request stays alive for the caller even if
// clear() runs meanwhile. Null after clear().
KwCmnPointer<QxServerDeleteSessionRequest> QxServerDeleteSessionTransaction::getRequest() {
    SyncLock guard(m_TransactionSync);
    return m_request;
}

void QxServerDeleteSessionTransaction::clear() {
    // Declared before the guard and therefore destroyed after it: the request's last reference,
    // and whatever its destructor releases, goes once the lock is free.
    KwCmnPointer<QxServerDeleteSessionRequest> request;
    SyncLock guard(m_TransactionSync);
    request = m_request;
    m_request = nullptr;
}

tagEnumStatusCode QxServerDeleteSessionTransaction::start() {
    ++s_startedCount;
    DST_LOG(Debug, "QxServerDeleteSessionTransaction (" << static_cast<const void*>(this) << ") started for session "
                                                        << static_cast<const void*>(m_session.get()));
    // Local references keep both alive until start() returns, even when the deletion completes
    // inside it and clear() drops m_request.
    KwCmnPointer<QxServerSession> session = getSession();
    KwCmnPointer<QxServerDeleteSessionRequest> request = getRequest();
    if (session.isNull() || request.isNull()) {
        // Nothing can be asked or closed; the deletion ends so that a waiting closer goes on.
        complete_API(QxStatus(OpcUa_BadInternalError));
        return QxStatus(OpcUa_BadInternalError);
    }
    // Handing over the request as parent is what brings control back to onSubscriptionsDeleted().
    // A failed allocation is judged only below, since a session without subscriptions does not
    // need this transaction.
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> subscriptions(
        new (std::nothrow) QxServerDeleteSubscriptionsTransaction(session, m_endpoint, request.get()));
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    size_t collected = 0;
    {
        // Session, transaction, lifetime: the deletion of subscriptions nests these locks in the
        // same order, and changing it in one place risks a deadlock. They are released before the
        // application is asked.
        SyncLock sessionGuard(session->getLock());
        SyncLock transactionGuard(m_TransactionSync);
        SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        // Passes itself so that the abort can spare this transaction, which is the session's own
        // deletion.
        session->abortOpenRequests(this);
        unsigned int count = 0;
        QxServerSubscription** array = nullptr;
        status = session->getSubscriptions_API(count, array);
        if (subscriptions.isNull() && count != 0) status = QxStatus(OpcUa_BadOutOfMemory);
        // With room for the whole count, the three push_backs in addItem() need no new memory, so
        // its parallel lists cannot end up with different lengths.
        if (!QxStatusIsBad(status) && count != 0) subscriptions->reserve(count);
        for (unsigned int i = 0; i < count; ++i) {
            KwCmnPointer<QxServerSubscription> subscription(array[i]);
            // Gives back the reference that came with the array; the smart pointer holds its own.
            // This comes before the check of status, so that after a failure the remaining entries
            // are still released.
            array[i]->release();
            if (QxStatusIsBad(status)) continue;
            if (subscription->isBeingDeleted()) {
                // Not counted in collected. With three subscriptions of which one is already being
                // deleted, that one lands here, collected becomes 2 and the new requests get the
                // indexes 0 and 1.
                m_othersDeleting.push_back(subscription);
                continue;
            }
            // Looked up again by its id, and marked under the session's lock, so that no other deletion takes it too.
            subscription = session->getSubscription(subscription->getSubscriptionId());
            if (subscription.isNull()) continue;
            KwCmnPointer<QxServerDeleteSubscriptionRequest> entry(new (std::nothrow)
                                                                      QxServerDeleteSubscriptionRequest());
            // Marks the subscription as being deleted. If the allocation above failed, entry is
            // null and addItem() refuses it before marking anything; the bad status then ends the
            // collecting.
            status = subscriptions->addItem(entry, subscription);
            if (!QxStatusIsBad(status)) ++collected;
        }
        QxFreeMemory(array);
    }
    // Also reached when other deletions hold all the subscriptions. An empty transaction is not
    // started; the next stage, asking the application, begins directly.
    if (collected == 0 && !QxStatusIsBad(status)) {
        request->onSubscriptionsDeleted();
        return QxStatus(OpcUa_Good);
    }
    // Subscriptions exist but there is no transaction to delete them. The session's deletion still
    // goes on, because a waiting closer depends on its end; the caller gets BadOutOfMemory.
    if (subscriptions.isNull()) {
        request->onSubscriptionsDeleted();
        return status;
    }
    if (QxStatusIsBad(status)) {
        /* The subscriptions taken so far are marked as being deleted: they are
         * closed with the failure, and the session's deletion goes on. */
        subscriptions->complete_API(status);
        return status;
    }
    // A failing start has completed its requests already, and so told this request to go on.
    return subscriptions->start();
}

void QxServerDeleteSessionTransaction::onRequestCompleted() {
    DST_LOG(Debug, "QxServerDeleteSessionTransaction (" << static_cast<const void*>(this)
                                                        << ") onRequestCompleted for session "
                                                        << static_cast<const void*>(m_session.get()));
    // There is a single request, so its first completion is also the last one.
    if (countCompletion(1)) complete();
}

// The way to end the deletion without the application's answer, as start() does when the session
// or the request is missing. The status is dropped.
tagEnumStatusCode QxServerDeleteSessionTransaction::complete_API(tagEnumStatusCode) {
    {
        SyncLock guard(m_TransactionSync);
        if (m_completed) return QxStatus(OpcUa_Good);
        // Takes m_TransactionSync again on the same thread, so this lock has to be re-entrant.
        if (!m_request.isNull()) m_request->complete();
    }
    return complete();
}

tagEnumStatusCode QxServerDeleteSessionTransaction::complete() {
    // Both onRequestCompleted() and complete_API() lead here; beginEnd() lets the first caller
    // through, and a later one gets Good without repeating the removal.
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    DST_LOG(Debug, "QxServerDeleteSessionTransaction (" << static_cast<const void*>(this) << ") complete for session "
                                                        << static_cast<const void*>(m_session.get()));
    KwCmnPointer<QxServerSession> session = getSession();
    // Kept when the session or its endpoint is missing. For a client's call the stack adapter's
    // result replaces it further down.
    tagEnumStatusCode result = QxStatus(OpcUa_BadSessionIdInvalid);
    if (!session.isNull()) {
        /* Only this session's own entry: a session refused for a number that
         * is taken must not take the holder of that number with it. */
        if (!m_endpoint.isNull()) result = m_endpoint->removeSession(session->getSessionNumber(), session.get());
        SyncLock guard(session->getLock());
        session->close(this);
        session->setEndpoint(nullptr);
    }
    if (!m_endpoint.isNull()) {
        for (const KwCmnPointer<QxServerSubscription>& subscription : m_othersDeleting) {
            const unsigned int id = subscription->getSubscriptionId();
            // The id alone is not enough: the entry is removed only while it is still this very
            // object, so another subscription registered under the same id stays.
            if (m_endpoint->getSubscription(id).get() == subscription.get()) m_endpoint->removeSubscription(id);
        }
    }
    m_othersDeleting.clear();
    if (isStackAnswer()) result = FoundationStack::serverEndCloseSession(this);
    NaltoUtil::Event* event = m_event;
    m_event = nullptr;
    // The closer may destroy the event as soon as it is signalled.
    if (event != nullptr) event->signal();
    // Breaks the reference cycle with the request. The transaction may lose its last reference
    // here, so nothing but the local result is used afterwards.
    clear();
    return result;
}

// ------------------------------------------------------------ request

QxServerDeleteSessionRequest::QxServerDeleteSessionRequest() {
    ++g_deleteSessionRequestCount;
    DSR_LOG(Debug, "QxServerDeleteSessionRequest (" << static_cast<const void*>(this) << ") constructed");
}

QxServerDeleteSessionRequest::QxServerDeleteSessionRequest(void* twin) : QxServerDataRequest(twin) {
    ++g_deleteSessionRequestCount;
    DSR_LOG(Debug, "QxServerDeleteSessionRequest (" << static_cast<const void*>(this) << ") constructed");
}

QxServerDeleteSessionRequest::~QxServerDeleteSessionRequest() {
    const long long remaining = --g_deleteSessionRequestCount;
    DSR_LOG(Debug, "QxServerDeleteSessionRequest (" << static_cast<const void*>(this) << ") destructed");
    DSR_LOG(Debug, "remaining DeleteSessionRequest: " << remaining);
}

long long QxServerDeleteSessionRequest::getInstanceCount() { return g_deleteSessionRequestCount.load(); }

void QxServerDeleteSessionRequest::attachToParentTransaction(QxServerDeleteSessionTransaction* transaction) {
    // Outlives the guard, so that a former transaction losing its last reference here is destroyed
    // after the lock is released.
    KwCmnPointer<QxServerDeleteSessionTransaction> previous;
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    if (m_parent.get() == transaction) return;
    previous = m_parent;
    m_parent = transaction;
}

KwCmnPointer<QxServerDataTransaction> QxServerDeleteSessionRequest::getParentTransaction() {
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    return m_parent.get();
}

KwCmnPointer<QxServerSession> QxServerDeleteSessionRequest::getSession() {
    KwCmnPointer<QxServerDataTransaction> parent = getParentTransaction();
    return parent.isNull() ? KwCmnPointer<QxServerSession>() : parent->getSession();
}

QxServerSession* QxServerDeleteSessionRequest::getSession_API() {
    KwCmnPointer<QxServerSession> session = getSession();
    // The added reference is the caller's; the local pointer gives up its own on return, which
    // would otherwise leave the raw pointer unprotected.
    if (!session.isNull()) session->addRef();
    return session.get();
}

// Changes the state only. A caller must end the transaction itself, as its complete_API() does
// right after this.
void QxServerDeleteSessionRequest::complete() {
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    DSR_LOG(Debug, "QxServerDeleteSessionRequest (" << static_cast<const void*>(this) << ") complete for session "
                                                    << static_cast<const void*>(m_parent.isNull() ? nullptr
                                                                                : m_parent->getSession().get()));
    m_state = RequestState_Completed;
}

tagEnumStatusCode QxServerDeleteSessionRequest::complete_API() {
    DSR_LOG(Debug, "QxServerDeleteSessionRequest (" << static_cast<const void*>(this)
                                                    << ") completed by API for session "
                                                    << static_cast<const void*>(getSession().get()));
    return completePlain();
}

void QxServerDeleteSessionRequest::onSubscriptionsDeleted() {
    KwCmnPointer<QxServerDeleteSessionTransaction> parent;
    {
        SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        // Copied under the lock and used outside it, so that m_TransactionSync is not held by this
        // method while the application's callback runs.
        parent = m_parent;
    }
    DSR_LOG(Debug, "QxServerDeleteSessionRequest (" << static_cast<const void*>(this)
                                                    << ") onSubscriptionsDeleted for session "
                                                    << static_cast<const void*>(getSession().get()));
    KwCmnPointer<QxServerEndpoint> endpoint = parent.isNull() ? KwCmnPointer<QxServerEndpoint>() : parent->getEndpoint();
    if (endpoint.isNull()) {
        // Nobody to ask: left open, the session's deletion (and a closer waiting for it) would never end.
        complete_API();
        return;
    }
    // The deletion now waits for the application, which has to call complete_API() on this
    // request, during the callback or later.
    endpoint->handleDeleteSession_callback(KwCmnPointer<QxServerDeleteSessionRequest>(this));
}

// Read without a lock: the pointer is set while the transaction is built and not changed
// afterwards.
KwCmnPointer<QxServerEndpoint> QxServerDeleteSessionTransaction::getEndpoint() const { return m_endpoint; }
