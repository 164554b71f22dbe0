/*
 * Carries out the deletion of monitored items of one subscription, either for a client's service
 * call or as an internal step of deleting the subscription. Requests are created first, one per id
 * or item. start() then updates the diagnostics and hands the requests to the application's
 * callback. Once the last one is completed, or complete_API() ends the rest, complete() detaches
 * the items and then answers through the stack or tells the parent request. Requests, status codes
 * and items lie in three parallel vectors; a request holds just its index into them and reaches
 * its data through the transaction, under m_TransactionSync.
 */
#include "qxserverdeletemonitoreditemstransaction.h"

#include <atomic>
#include <new>

#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/application/qxmonitoringstate.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "qxserveraddressspaceroot.h"
#include "qxserverbasenode.h"
#include "qxserverdeletesubscriptionstransaction.h"
#include "qxserverdiagnostics.h"
#include "qxservermonitoreditem.h"
#include "qxserversubscription.h"

using NaltoUtil::SyncLock;

namespace {
const char* const cSourceDeleteMonitoredItems = "QxServerDeleteMonitoredItemsTransaction";

// Variadic, so that a message with commas in its stream expression still arrives whole. It is
// undefined again at the end of the file.
#define DMI_LOG(level, ...) NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSourceDeleteMonitoredItems, __VA_ARGS__)

// Live objects of the two classes, counted up in constructors and down in destructors. They are
// atomic because no lock is held there.
std::atomic<long long> g_deleteMonitoredItemsTransactionCount{0};
std::atomic<long long> g_deleteMonitoredItemRequestCount{0};
}  // namespace

// ------------------------------------------------------------ transaction

QxServerDeleteMonitoredItemsTransaction::QxServerDeleteMonitoredItemsTransaction(
    KwCmnPointer<QxServerSession> session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
    const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint,
    KwCmnPointer<QxServerSubscription> subscription)
    : QxServerDataTransaction(ServiceType_DeleteMonitoredItems, session.get(), endpointHandle, stackContext,
                              requestHandle, auditEntryId, returnDiagnostics, timeoutHint),
      m_subscription(subscription) {
    construct();
}

QxServerDeleteMonitoredItemsTransaction::QxServerDeleteMonitoredItemsTransaction(
    KwCmnPointer<QxServerSession> session, KwCmnPointer<QxServerSubscription> subscription,
    QxServerDeleteSubscriptionRequest* parentRequest)
    : QxServerDataTransaction(ServiceType_DeleteMonitoredItems, session.get(), nullptr, nullptr, 0, "", 0, 0),
      m_subscription(subscription),
      m_parentRequest(parentRequest) {
    // Decides how the transaction ends: complete() tells the parent request instead of answering
    // through the stack, and start() has to complete the transaction itself when it fails.
    setStackAnswer(false);
    construct();
}

void QxServerDeleteMonitoredItemsTransaction::construct() {
    ++g_deleteMonitoredItemsTransactionCount;
    DMI_LOG(Debug, "QxServerDeleteMonitoredItemsTransaction (" << static_cast<const void*>(this)
                                                               << ") constructed for subscription "
                                                               << static_cast<const void*>(m_subscription.get()));
}

QxServerDeleteMonitoredItemsTransaction::~QxServerDeleteMonitoredItemsTransaction() {
    // The result of the decrement is kept, so the log shows the count this destructor produced
    // even if another thread changes the counter meanwhile.
    const long long remaining = --g_deleteMonitoredItemsTransactionCount;
    DMI_LOG(Debug, "QxServerDeleteMonitoredItemsTransaction (" << static_cast<const void*>(this)
                                                               << ") destructed for subscription "
                                                               << static_cast<const void*>(m_subscription.get()));
    DMI_LOG(Debug, "remaining DeleteMonitoredItemsTransaction: " << remaining);
    m_parentRequest = nullptr;
    m_statusCodes.clear();
    m_requests.clear();
    m_monitoredItems.clear();
    m_subscription = nullptr;
}

long long QxServerDeleteMonitoredItemsTransaction::getInstanceCount() {
    return g_deleteMonitoredItemsTransactionCount.load();
}

// Reserves capacity only, so the request count stays as it was. The three vectors get the same
// room because createRequest() appends to them in step. Neither method takes m_TransactionSync
// itself.
void QxServerDeleteMonitoredItemsTransaction::reserve(unsigned int count) {
    m_requests.reserve(count);
    m_statusCodes.reserve(count);
    m_monitoredItems.reserve(count);
}

// Appends one entry to each parallel vector. A null item is allowed: an id that was not found
// still takes its slot with a bad status, so results stay in the order of the requested ids. A
// real item is marked as scheduled for removal here, long before complete() detaches it, and its
// client handle is withdrawn from the subscription at once.
KwCmnPointer<QxServerDeleteMonitoredItemRequest> QxServerDeleteMonitoredItemsTransaction::createRequest(
    tagEnumStatusCode status, KwCmnPointer<QxServerMonitoredItem> item) {
    if (!item.isNull()) {
        item->setScheduledForRemoval();
        if (!m_subscription.isNull()) m_subscription->removeClientSideId(item->getClientHandle(), item.get());
    }
    // The index is the size before the push: with two requests present, the new one gets index 2,
    // which is where its status and item land below.
    KwCmnPointer<QxServerDeleteMonitoredItemRequest> request(
        new (std::nothrow) QxServerDeleteMonitoredItemRequest(this, static_cast<unsigned int>(m_requests.size())));
    if (request.isNull()) return request;
    m_requests.push_back(request);
    m_statusCodes.push_back(status);
    m_monitoredItems.push_back(item);
    return request;
}

// An item already scheduled for removal counts as not found. For the ids 7, 7 the first call finds
// the item and createRequest() marks it; the second sees the mark and stores
// BadMonitoredItemIdInvalid with a null item, so no item is handled twice.
KwCmnPointer<QxServerDeleteMonitoredItemRequest> QxServerDeleteMonitoredItemsTransaction::createRequestForId(
    unsigned int monitoredItemId) {
    KwCmnPointer<QxServerMonitoredItem> item;
    if (!m_subscription.isNull()) item = m_subscription->getMonitoredItem(monitoredItemId);
    if (!item.isNull() && item->isScheduledForRemoval()) item = nullptr;
    return createRequest(QxStatus(item.isNull() ? OpcUa_BadMonitoredItemIdInvalid : OpcUa_Good), item);
}

tagEnumStatusCode QxServerDeleteMonitoredItemsTransaction::getRequests_API(unsigned int* count,
                                                                           QxServerDeleteMonitoredItemRequest*** requests) {
    return handOutRequests(m_requests, count, requests);
}

size_t QxServerDeleteMonitoredItemsTransaction::getRequestCount() {
    SyncLock guard(m_TransactionSync);
    return m_requests.size();
}

std::vector<tagEnumStatusCode> QxServerDeleteMonitoredItemsTransaction::getStatusCodes() {
    SyncLock guard(m_TransactionSync);
    return m_statusCodes;
}

// An index out of range leaves the output untouched. After clear() the vectors are empty, so every
// index gives BadInvalidArgument, also for a request that outlives the end of its transaction.
tagEnumStatusCode QxServerDeleteMonitoredItemsTransaction::getStatusCodeAt(unsigned int index,
                                                                           tagEnumStatusCode& status) {
    SyncLock guard(m_TransactionSync);
    if (index >= m_statusCodes.size()) return QxStatus(OpcUa_BadInvalidArgument);
    status = m_statusCodes[index];
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerDeleteMonitoredItemsTransaction::setStatusCodeAt(unsigned int index,
                                                                           tagEnumStatusCode status) {
    SyncLock guard(m_TransactionSync);
    if (index >= m_statusCodes.size()) return QxStatus(OpcUa_BadInvalidArgument);
    m_statusCodes[index] = status;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerDeleteMonitoredItemsTransaction::getMonitoredItemAt(
    unsigned int index, KwCmnPointer<QxServerMonitoredItem>& item) {
    SyncLock guard(m_TransactionSync);
    if (index >= m_monitoredItems.size()) return QxStatus(OpcUa_BadInvalidArgument);
    item = m_monitoredItems[index];
    return QxStatus(OpcUa_Good);
}

// Returns a raw pointer with an added reference, which the caller must release; null comes without
// one.
QxServerSubscription* QxServerDeleteMonitoredItemsTransaction::getSubscription_API() {
    QxServerSubscription* subscription = m_subscription.get();
    if (subscription != nullptr) subscription->addRef();
    return subscription;
}

KwCmnPointer<QxServerSubscription> QxServerDeleteMonitoredItemsTransaction::getSubscription() const {
    return m_subscription;
}

bool QxServerDeleteMonitoredItemsTransaction::hasParentRequest() {
    SyncLock guard(m_TransactionSync);
    return !m_parentRequest.isNull();
}

// Swapping into locals empties the members under the lock while the objects live on until the
// function returns. m_subscription is kept, so getSubscription() still works afterwards.
void QxServerDeleteMonitoredItemsTransaction::clear() {
    std::vector<KwCmnPointer<QxServerMonitoredItem>> items;
    std::vector<KwCmnPointer<QxServerDeleteMonitoredItemRequest>> requests;
    KwCmnPointer<QxServerDeleteSubscriptionRequest> parent;
    {
        SyncLock guard(m_TransactionSync);
        items.swap(m_monitoredItems);
        requests.swap(m_requests);
        m_statusCodes.clear();
        parent = m_parentRequest;
        m_parentRequest = nullptr;
    }
    // The references drop outside the lock: an item or request may go with them.
}

// A failure is returned in either case, but an internal transaction also completes itself, since
// no client answer is pending for it.
tagEnumStatusCode QxServerDeleteMonitoredItemsTransaction::start() {
    // Taken under the lock and needed again below, where it tells an empty transaction from a
    // failed array allocation.
    size_t requestCount;
    {
        SyncLock guard(m_TransactionSync);
        requestCount = m_requests.size();
    }
    DMI_LOG(Debug, "QxServerDeleteMonitoredItemsTransaction (" << static_cast<const void*>(this) << ") started ("
                                                               << requestCount << " requests)");
    const HandleDeleteMonitoredItemsFunction slot = reinterpret_cast<HandleDeleteMonitoredItemsFunction>(
        QxServerCallback(s_QxServerCallbacks.m_QxSSubscriptionHandleDeleteMonitoredItems));
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    KwCmnPointer<QxServerSession> session = getSession();
    if (slot == nullptr) {
        DMI_LOG(Error, "Invalid callback handle for m_QxSSubscriptionHandleDeleteMonitoredItems!");
        status = QxStatus(OpcUa_BadInternalError);
    } else if (session.isNull()) {
        status = QxStatus(OpcUa_BadInternalError);
    }
    if (QxStatusIsBad(status)) {
        /* Nobody would ever complete an internal deletion: its items would stay
         * and its subscription's (and session's, and endpoint's) deletion
         * would wait for ever. It ends here with the failure instead. */
        if (!isStackAnswer()) complete_API(status);
        return status;
    }
    {
        // Lock order is session, transaction, lifetime. complete() takes the last two in the same
        // order; code that nests them the other way round could deadlock.
        SyncLock sessionGuard(session->getLock());
        SyncLock transactionGuard(m_TransactionSync);
        SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        KwCmnPointer<QxServerDiagnostics> diagnostics;
        for (size_t i = 0; i < m_statusCodes.size(); ++i) {
            // Entries with a bad status removed nothing and must not lower the diagnostics. With
            // good/reporting, bad, good/disabled there are two calls, with enabled true and then
            // false.
            if (QxStatusIsBad(m_statusCodes[i])) continue;
            NodeIdStruct sessionId;
            // A failed copy of the session id skips the diagnostics for this entry; the item
            // itself is still deleted later.
            if (QxStatusIsBad(sessionId.set(session->getSessionId()))) {
                DMI_LOG(Error, "Could not retrieve session id for subscription "
                                   << (m_subscription.isNull() ? 0u : m_subscription->getSubscriptionId()));
                continue;
            }
            if (diagnostics.isNull()) diagnostics = QxServerDiagnostics::instance();
            // Without a diagnostics object the remaining entries could not be reported either, so
            // the loop ends.
            if (diagnostics.isNull()) break;
            const QxServerMonitoredItem* item = m_monitoredItems[i].get();
            const bool enabled = item != nullptr && static_cast<unsigned int>(item->getMonitoringMode_API()) !=
                                                        QxServerMonitoredItem::cModeDisabled;
            diagnostics->onMonitoredItemRemoved(sessionId,
                                                m_subscription.isNull() ? 0u : m_subscription->getSubscriptionId(),
                                                enabled);
        }
    }
    // Lets go of the session before the application's code runs.
    session = nullptr;
    unsigned int count = 0;
    QxServerDeleteMonitoredItemRequest** requests = nullptr;
    getRequests_API(&count, &requests);
    if (requests == nullptr) {
        // Nothing to ask about: the deletion ends at once, so that a parent or a client is not left waiting.
        if (requestCount == 0) return complete();
        // Without the array the application cannot be asked; the deletion must still end.
        status = QxStatus(OpcUa_BadOutOfMemory);
        if (!isStackAnswer()) complete_API(status);
        return status;
    }
    DMI_LOG(Debug, "QxServerDeleteMonitoredItemsTransaction (" << static_cast<const void*>(this) << ") callback for "
                                                               << count << " requests");
    // The application may complete requests inside this call, so the transaction can already have
    // ended when it returns. The array is freed right afterwards and must not be kept by the
    // callback.
    status = QxStatus(slot(m_subscription.get(), count, reinterpret_cast<void**>(requests)));
    QxFreeMemory(requests);
    if (QxStatusIsBad(status) && !isStackAnswer()) complete_API(status);
    return status;
}

// The count is read under the lock, but complete() is called after its release because it takes
// further locks and calls out to other objects. The log adds 1 since countCompletion() has not yet
// counted this request.
void QxServerDeleteMonitoredItemsTransaction::onRequestCompleted() {
    size_t count;
    {
        SyncLock guard(m_TransactionSync);
        count = m_requests.size();
        DMI_LOG(Debug, "QxServerDeleteMonitoredItemsTransaction (" << static_cast<const void*>(this)
                                                                   << ") onRequestCompleted (" << m_completedCount + 1
                                                                   << " of " << count << " requests)");
    }
    if (countCompletion(count)) complete();
}

// If completeOpenRequests() returns false, nothing is ended here and the caller still gets Good.
tagEnumStatusCode QxServerDeleteMonitoredItemsTransaction::complete_API(tagEnumStatusCode status) {
    DMI_LOG(Debug, "QxServerDeleteMonitoredItemsTransaction (" << static_cast<const void*>(this)
                                                               << ") completed by API");
    if (!completeOpenRequests(m_requests, status)) return QxStatus(OpcUa_Good);
    return complete();
}

// beginEnd() admits one caller; a later one gets Good and changes nothing. The order matters:
// items are detached, changed nodes reported, the answer sent or the parent told, and only then is
// the data cleared.
tagEnumStatusCode QxServerDeleteMonitoredItemsTransaction::complete() {
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    // Holds counted references, so the nodes survive until they are reported below, after both
    // locks are released. Two deleted items on one node lead to a single entry.
    QxServerNodeSet changedNodes;
    {
        SyncLock transactionGuard(m_TransactionSync);
        SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        DMI_LOG(Debug, "QxServerDeleteMonitoredItemsTransaction (" << static_cast<const void*>(this)
                                                                   << ") completed");
        KwCmnPointer<QxServerAddressSpaceRoot> root;
        // The status codes are not consulted: an item goes even if the application completed its
        // request with a bad status.
        for (const KwCmnPointer<QxServerMonitoredItem>& item : m_monitoredItems) {
            if (item.isNull()) continue;
            QxServerBaseNode* node = item->getNode();
            if (node != nullptr) {
                changedNodes.insert(KwCmnPointer<QxServerBaseNode>(node));
                item->disconnectFromNode();
            } else {
                // An item without a node is still listed at the address space root, which is
                // looked up once, for the first such item.
                if (root.isNull()) root = QxServerAddressSpaceRoot::existingInstance();
                if (!root.isNull()) root->removeDanglingMonitoredItem(item);
            }
            /* An item waiting for its node leaves the subscription as well: the
             * client asked for it to go, and its id and table entry would
             * otherwise stay until the subscription goes. An item the
             * subscription never took in (a roll-back of a create) is not in
             * its table, and an entry of another item under the same id stays. */
            if (!m_subscription.isNull() && m_subscription->getMonitoredItem(item->getMonitoredItemId()).get() == item.get())
                m_subscription->removeMonitoredItem(item->getMonitoredItemId());
        }
    }
    if (!changedNodes.empty()) {
        KwCmnPointer<QxApplication> application = QxApplication::m_instance;
        if (!application.isNull()) application->reportSubscriptionChanges(changedNodes);
    }
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    if (isStackAnswer()) {
        result = FoundationStack::serverEndDeleteMonitoredItems(this);
    } else {
        KwCmnPointer<QxServerDeleteSubscriptionRequest> parent;
        {
            SyncLock guard(m_TransactionSync);
            // The parent is moved out under the lock and called outside it, so it is told once and
            // is free to take locks of its own.
            parent = m_parentRequest;
            m_parentRequest = nullptr;
        }
        if (!parent.isNull()) parent->onMonitoredItemsDeleted();
    }
    // Has to follow the answer, because the stack is handed this transaction and clear() empties
    // its status codes.
    clear();
    return result;
}

// ------------------------------------------------------------ request

QxServerDeleteMonitoredItemRequest::QxServerDeleteMonitoredItemRequest(
    QxServerDeleteMonitoredItemsTransaction* transaction, unsigned int index)
    : m_index(index), m_transaction(transaction) {
    ++g_deleteMonitoredItemRequestCount;
    DMI_LOG(Debug, "QxServerDeleteMonitoredItemRequest (" << static_cast<const void*>(this) << ") constructed");
}

// Sets no transaction, so status access on such a request gives BadInvalidState and its item is
// null.
QxServerDeleteMonitoredItemRequest::QxServerDeleteMonitoredItemRequest(void* twin)
    : QxServerDataRequest(twin), m_index(0) {
    ++g_deleteMonitoredItemRequestCount;
    DMI_LOG(Debug, "QxServerDeleteMonitoredItemRequest (" << static_cast<const void*>(this) << ") constructed");
}

QxServerDeleteMonitoredItemRequest::~QxServerDeleteMonitoredItemRequest() {
    const long long remaining = --g_deleteMonitoredItemRequestCount;
    DMI_LOG(Debug, "QxServerDeleteMonitoredItemRequest (" << static_cast<const void*>(this) << ") destructed");
    DMI_LOG(Debug, "remaining DeleteMonitoredItemRequest: " << remaining);
    m_transaction = nullptr;
}

long long QxServerDeleteMonitoredItemRequest::getInstanceCount() { return g_deleteMonitoredItemRequestCount.load(); }

// The lookup's status can be ignored: on failure the item simply stays null.
KwCmnPointer<QxServerMonitoredItem> QxServerDeleteMonitoredItemRequest::getMonitoredItem() {
    KwCmnPointer<QxServerMonitoredItem> item;
    if (!m_transaction.isNull()) m_transaction->getMonitoredItemAt(m_index, item);
    return item;
}

// The reference is added before the local pointer gives up its own, so the returned object stays
// alive. The caller must release it.
QxServerMonitoredItem* QxServerDeleteMonitoredItemRequest::getMonitoredItem_API() {
    KwCmnPointer<QxServerMonitoredItem> item = getMonitoredItem();
    if (!item.isNull()) item->addRef();
    return item.get();
}

// A failed lookup and a bad stored status come back the same way; the caller cannot tell them
// apart.
tagEnumStatusCode QxServerDeleteMonitoredItemRequest::getStatusCode() {
    if (m_transaction.isNull()) return QxStatus(OpcUa_BadInvalidState);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    const tagEnumStatusCode found = m_transaction->getStatusCodeAt(m_index, status);
    return QxStatusIsBad(found) ? found : status;
}

tagEnumStatusCode QxServerDeleteMonitoredItemRequest::setStatusCode(tagEnumStatusCode status) {
    if (m_transaction.isNull()) return QxStatus(OpcUa_BadInvalidState);
    return m_transaction->setStatusCodeAt(m_index, status);
}

// Stores the status and marks the request completed, even if storing failed. It does not count
// towards the end of the transaction; onRequestCompleted() does that. setStatusCode() takes the
// same lock itself, so it runs before the guard.
tagEnumStatusCode QxServerDeleteMonitoredItemRequest::complete(tagEnumStatusCode status) {
    const tagEnumStatusCode result = setStatusCode(status);
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    m_state = RequestState_Completed;
    return result;
}

#undef DMI_LOG
