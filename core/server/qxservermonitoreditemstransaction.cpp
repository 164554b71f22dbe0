/*
 * Implements the shared base of transactions that work on a subscription's monitored items, plus
 * the request object the application sees for each item. The transaction keeps requests and items
 * in two lists matched by index, and a request stores just its index and a reference to the
 * transaction, so item and status lookups go back through the transaction. callApplication()
 * passes the requests to an application callback, completions are counted, and the last one ends
 * the service. Transaction and requests refer to each other, so complete() must reach clear() to
 * break that cycle.
 */
#include "qxservermonitoreditemstransaction.h"

#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace {
// One instance less: "remaining " and the class name without its QxServer prefix.
void traceRemaining(const QxMonitoredItemsLifeTrace& life) {
    const long long remaining = --*life.count;
    // The offset 8 is the length of "QxServer", so className must have at least eight characters:
    // "QxServerFoo" is logged as "Foo".
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, life.source,
                  "remaining " << (life.className + 8) << ": " << remaining);
}
}  // namespace

QxServerMonitoredItemsTransaction::QxServerMonitoredItemsTransaction(
    tagEnumServiceType serviceType, const QxMonitoredItemsLifeTrace& life, QxServerSession* session,
    void* endpointHandle, void* stackContext, unsigned int requestHandle, const char* auditEntryId,
    unsigned int returnDiagnostics, unsigned int timeoutHint)
    : QxServerDataTransaction(serviceType, session, endpointHandle, stackContext, requestHandle, auditEntryId,
                              returnDiagnostics, timeoutHint),
      m_life(life) {
    // Paired with the decrement in the destructor, so the counter behind life.count must outlive
    // this object.
    ++*life.count;
    const void* self = this;
    const void* owner = session;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, life.source,
                  life.className << " (" << self << ") constructed for session " << owner);
}

QxServerMonitoredItemsTransaction::~QxServerMonitoredItemsTransaction() {
    const void* self = this;
    const void* owner = m_session.get();
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, m_life.source,
                  m_life.className << " (" << self << ") destructed for session " << owner);
    traceRemaining(m_life);
    m_requests.clear();
    m_subscription = nullptr;
    m_monitoredItems.clear();
}

// The return value says whether the index was found, while the stored result comes back in status.
// On a bad index, status is left untouched. The lock is held until the code has been copied out of
// the storage that statusCodeOf() points into.
tagEnumStatusCode QxServerMonitoredItemsTransaction::getStatusCodeAt(unsigned int index, tagEnumStatusCode& status) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    const OpcUa_StatusCode* code = statusCodeOf(index);
    if (code == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    status = static_cast<tagEnumStatusCode>(*code);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerMonitoredItemsTransaction::setStatusCodeAt(unsigned int index, tagEnumStatusCode status) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    OpcUa_StatusCode* code = statusCodeOf(index);
    if (code == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *code = static_cast<OpcUa_StatusCode>(status);
    return QxStatus(OpcUa_Good);
}

// Neither this nor appendRequest() takes the lock, so both belong to the build-up phase, before
// other threads can reach the transaction.
void QxServerMonitoredItemsTransaction::reserve(unsigned int count) {
    m_requests.reserve(count);
    m_monitoredItems.reserve(count);
}

// Both lists grow together to keep their indexes equal. The request must have been created with
// the position it gets here: the third one appended needs index 2.
void QxServerMonitoredItemsTransaction::appendRequest(QxServerMonitoredItemRequest* request,
                                                      QxServerMonitoredItem* item) {
    m_requests.push_back(request);
    m_monitoredItems.push_back(item);
}

unsigned int QxServerMonitoredItemsTransaction::getRequestsCount() {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    return static_cast<unsigned int>(m_requests.size());
}

// Adds a reference for the caller, who has to release it. Null comes back without one when no
// subscription is set.
QxServerSubscription* QxServerMonitoredItemsTransaction::getSubscription_API() {
    QxServerSubscription* subscription = m_subscription.get();
    if (subscription != nullptr) subscription->addRef();
    return subscription;
}

tagEnumStatusCode QxServerMonitoredItemsTransaction::getRequests_API(unsigned int* count, void*** requests) {
    return handOutRequests(m_requests, count, reinterpret_cast<QxServerMonitoredItemRequest***>(requests));
}

tagEnumStatusCode QxServerMonitoredItemsTransaction::getMonitoredItemAt(unsigned int index,
                                                                        KwCmnPointer<QxServerMonitoredItem>& item) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    if (index >= m_monitoredItems.size()) return QxStatus(OpcUa_BadInvalidArgument);
    // The assignment takes a reference under the lock, so the item survives a later clear(). The
    // result can be Good with a null item if the slot was emptied.
    item = m_monitoredItems[index];
    return QxStatus(OpcUa_Good);
}

// The caller must hold m_TransactionSync. The raw pointer carries no reference of its own, and
// null means either a bad index or an emptied slot.
QxServerMonitoredItem* QxServerMonitoredItemsTransaction::monitoredItemAtLocked(unsigned int index) const {
    return index < m_monitoredItems.size() ? m_monitoredItems[index].get() : nullptr;
}

void QxServerMonitoredItemsTransaction::clearMonitoredItemAt(unsigned int index) {
    // The slot is emptied rather than erased, because erasing would shift later items away from
    // the index their requests hold. Clearing index 1 of 3 leaves index 2 valid.
    if (index < m_monitoredItems.size()) m_monitoredItems[index] = nullptr;
}

// The early returns complete no request and do not end the transaction, so that is left to the
// caller.
tagEnumStatusCode QxServerMonitoredItemsTransaction::callApplication(HandleFunction slot, const char* slotName,
                                                                     const char* requestWord) {
    const void* self = this;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, m_life.className,
                  m_life.className << " (" << self << ") started (" << static_cast<unsigned long>(getRequestsCount())
                              << " requests)");
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, m_life.className,
                      "Invalid callback handle for " << slotName << "!");
        return QxStatus(OpcUa_BadInternalError);
    }
    unsigned int count = 0;
    void** requests = nullptr;
    // The array pointer, not the returned status, decides what follows, since null can mean no
    // requests or no memory.
    getRequests_API(&count, &requests);
    if (requests == nullptr) {
        // Requests exist but no array could be made: the application never sees them.
        if (getRequestsCount() != 0) return QxStatus(OpcUa_BadOutOfMemory);
        return QxStatus(OpcUa_Good);
    }
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, m_life.className,
                  m_life.className << " (" << self << ") callback for " << count << " " << requestWord);
    // No lock is taken around the callback, so the application may complete requests from inside
    // it. Afterwards only locals are used.
    const tagEnumStatusCode result = QxStatus(slot(m_subscription.get(), count, requests));
    // Frees the array alone, so the application must not keep the array pointer beyond the
    // callback.
    QxFreeMemory(requests);
    return result;
}

// The caller holds m_TransactionSync, so the count and the list size it is compared with stay
// consistent.
bool QxServerMonitoredItemsTransaction::countCompletionLocked() {
    const bool last = countCompletion(m_requests.size());
    const void* self = this;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, m_life.className,
                  m_life.className << " (" << self << ") onRequestCompleted ("
                              << static_cast<unsigned long>(m_completedCount) << " of "
                              << static_cast<unsigned long>(m_requests.size()) << ")");
    return last;
}

void QxServerMonitoredItemsTransaction::onRequestCompleted() {
    bool last;
    {
        NaltoUtil::SyncLock guard(m_TransactionSync);
        last = countCompletionLocked();
    }
    // Runs after the lock is released, because complete() calls clear(), which has to drop its
    // references without the lock.
    if (last) complete();
}

// A caller that loses the race gets Good, not the status of the call that really ended the
// service.
tagEnumStatusCode QxServerMonitoredItemsTransaction::complete() {
    const void* self = this;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, m_life.className,
                  m_life.className << " (" << self << ") completed");
    // A racing complete_API(status) and the last completion end the transaction once.
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    // The clear below may drop the last references that requests hold on this transaction.
    KwCmnPointer<QxServerMonitoredItemsTransaction> keep(this);
    // The service ends before clear(), while the request and item lists are still filled.
    const tagEnumStatusCode status = endService();
    clear();
    return status;
}

tagEnumStatusCode QxServerMonitoredItemsTransaction::complete_API(tagEnumStatusCode status) {
    {
        NaltoUtil::SyncLock guard(m_TransactionSync);
        const void* self = this;
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, m_life.className,
                      m_life.className << " (" << self << ") completed by API");
    }
    // False means this call has nothing to end, and Good is returned without reaching complete().
    if (!completeOpenRequests(m_requests, status)) return QxStatus(OpcUa_Good);
    return complete();
}

void QxServerMonitoredItemsTransaction::clear() {
    std::vector<KwCmnPointer<QxServerMonitoredItem>> items;
    std::vector<KwCmnPointer<QxServerMonitoredItemRequest>> requests;
    {
        NaltoUtil::SyncLock guard(m_TransactionSync);
        // Swapping leaves the members empty at once, so later index lookups of items fail with
        // BadInvalidArgument. The locals are destroyed in reverse order, requests before items.
        items.swap(m_monitoredItems);
        requests.swap(m_requests);
    }
    // The references drop without the lock: a request's last one releases this transaction's.
}

// ---------------------------------------------------------------- request

QxServerMonitoredItemRequest::QxServerMonitoredItemRequest(const QxMonitoredItemsLifeTrace& life,
                                                           QxServerMonitoredItemsTransaction* transaction,
                                                           unsigned int index)
    : m_transaction(transaction), m_index(index), m_life(life) {
    traceConstruction();
}

// Leaves m_transaction null, so index 0 has no meaning here: getMonitoredItem() gives null and the
// status methods return BadInvalidState.
QxServerMonitoredItemRequest::QxServerMonitoredItemRequest(const QxMonitoredItemsLifeTrace& life, void* twin)
    : QxServerDataRequest(twin), m_index(0), m_life(life) {
    traceConstruction();
}

void QxServerMonitoredItemRequest::traceConstruction() {
    ++*m_life.count;
    const void* self = this;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, m_life.source,
                  m_life.className << " (" << self << ") constructed");
}

QxServerMonitoredItemRequest::~QxServerMonitoredItemRequest() {
    const void* self = this;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, m_life.source,
                  m_life.className << " (" << self << ") destructed");
    // The reference to the transaction is dropped after this body, when members are destroyed, so
    // this trace precedes that of a transaction it ends.
    traceRemaining(m_life);
}

KwCmnPointer<QxServerDataTransaction> QxServerMonitoredItemRequest::getParentTransaction() {
    return m_transaction.get();
}

// The lookup status is ignored, so null covers a missing transaction, an index out of range and an
// emptied slot alike.
KwCmnPointer<QxServerMonitoredItem> QxServerMonitoredItemRequest::getMonitoredItem() {
    KwCmnPointer<QxServerMonitoredItem> item;
    if (!m_transaction.isNull()) m_transaction->getMonitoredItemAt(m_index, item);
    return item;
}

QxServerMonitoredItem* QxServerMonitoredItemRequest::getMonitoredItem_API() {
    KwCmnPointer<QxServerMonitoredItem> item = getMonitoredItem();
    QxServerMonitoredItem* raw = item.get();
    // The caller's reference must be added before the local pointer releases its own on return, or
    // the item could be gone by then.
    if (raw != nullptr) raw->addRef();
    return raw;
}

tagEnumStatusCode QxServerMonitoredItemRequest::getStatusCode() {
    // A request made for a public object has no result to read.
    if (m_transaction.isNull()) return QxStatus(OpcUa_BadInvalidState);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    const tagEnumStatusCode found = m_transaction->getStatusCodeAt(m_index, status);
    // A failed lookup takes precedence over the stored result, and the caller sees both as one
    // status.
    return QxStatusIsBad(found) ? found : status;
}

tagEnumStatusCode QxServerMonitoredItemRequest::setStatusCode(tagEnumStatusCode status) {
    if (m_transaction.isNull()) return QxStatus(OpcUa_BadInvalidState);
    return m_transaction->setStatusCodeAt(m_index, status);
}

void QxServerMonitoredItemRequest::clearMonitoredItem() {
    if (!m_transaction.isNull()) m_transaction->clearMonitoredItemAt(m_index);
}

// Records the outcome without calling onRequestCompleted(), so counting happens separately. A
// stored bad status survives complete(Good), while a stored Good is replaced by whatever is
// passed. Without a transaction getStatusCode() is already bad, so just the state changes.
void QxServerMonitoredItemRequest::complete(tagEnumStatusCode status) {
    // An item that failed before the application saw it keeps telling the client why.
    if (!QxStatusIsBad(getStatusCode())) setStatusCode(status);
    m_state = RequestState_Completed;
}
