/*
 * Wraps the core's server transactions, their requests and continuation points as C++ objects that
 * forward nearly all work to flat C functions on the core handle. A transaction fetches its
 * session, string table and request list on demand and caches them under one mutex, which is let
 * go while the core is asked. Core objects handed back for these caches pass through twinOf, which
 * checks their class. Where a flat call reports both its own code and an operation's result, a
 * failed call takes precedence; getters preset their outputs so that a failed call still yields a
 * defined value.
 */
#include "api/server/datatransaction.h"

#include <stdint.h>

#include "api/server/session.h"
#include "api/stringtransfer.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerContinuationPointApi.h"
#include "capi/QxServerTransactionApi.h"
#include "core/types/diagnosticinfostruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {
namespace Server {

namespace {

tagEnumStatusCode status(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }

/* The twin of a core object that a flat getter handed out with one core
 * reference (dropped here), as class T; null for none or another class. */
template <class T>
ObjectPointer<T> twinOf(void* core) {
    if (core == nullptr) return ObjectPointer<T>();
    // A void* carries no class information, so the handle is first taken as a Base*; the
    // dynamic_cast then decides whether it really is a T and gives null if not.
    Base* twin = static_cast<Base*>(QxGetApiHandle(core, true));
    ObjectPointer<T> typed(dynamic_cast<T*>(twin));
    // By now typed holds a reference of its own, so the one that came with the twin can go.
    // Released earlier, the twin could be gone before typed had it.
    if (twin != nullptr) twin->release();
    return typed;
}

/* Fills cache on first use from the flat getter of the transaction (an
 * object with one core reference, or none): the core is asked and the twin
 * made with no lock held; of two first callers the first to store wins. A
 * fetch that finds nothing is not kept, so the next call asks again. */
template <class T>
ObjectPointer<T> cached(std::mutex& lock, ObjectPointer<T>& cache, void* transaction,
                        unsigned int (*get)(void*, void**)) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (cache.get() != nullptr) return cache;
    }
    void* core = nullptr;
    ObjectPointer<T> fetched = get(transaction, &core) == 0 ? twinOf<T>(core) : ObjectPointer<T>();
    // Locked again only to store. If another caller or setStringTable filled the cache meanwhile,
    // that object stays and fetched is dropped, so callers share one object.
    std::lock_guard<std::mutex> guard(lock);
    if (cache.get() == nullptr) cache = fetched;
    return cache;
}

}  // namespace

// ---------------------------------------------------------------- transaction

DataTransaction::DataTransaction() : m_hasServiceDiagnostics(false), m_requestsFetched(false) {}
DataTransaction::DataTransaction(bool) : m_hasServiceDiagnostics(false), m_requestsFetched(false) {}
DataTransaction::DataTransaction(void* handle) : m_hasServiceDiagnostics(false), m_requestsFetched(false) {
    if (handle != nullptr) attachCore(handle);
    // Must follow attachCore, because the diagnostics record is looked up through getCoreHandle().
    initMembers();
}
DataTransaction::~DataTransaction() {}

void DataTransaction::initMembers() {
    DiagnosticInfoStruct* record =
        getCoreHandle() != nullptr ? QxSDataTransactionGetServiceDiagnosticsHandle(getCoreHandle()) : nullptr;
    m_serviceDiagnostics.initInner(record);
    // The view is a member and so has an address even when nothing is bound; this flag lets
    // getServiceDiagnostics answer null in that case.
    m_hasServiceDiagnostics = record != nullptr;
}

tagEnumStatusCode DataTransaction::handleRequests() {
    // Nothing serves these requests by default: each is answered as not implemented.
    complete(status(OpcUa_BadNotImplemented));
    // Good although the requests failed: they have their answer already, and a bad status here
    // would ask for a service fault instead. What complete() answered is not passed on.
    return status(OpcUa_Good);
}

tagEnumStatusCode DataTransaction::complete(tagEnumStatusCode code) {
    unsigned int result = 0;
    const unsigned int call = QxSDataTransactionComplete(getCoreHandle(), code, &result);
    // Two codes become one: call tells whether the flat function ran, result what completing gave.
    // With call 0 and result 5 the answer is 5; with call 7 it is 7, whatever result holds.
    return status(call != 0 ? call : result);
}

ObjectPointer<Session> DataTransaction::getSession() {
    return cached(m_cacheLock, m_session, getCoreHandle(), &QxSDataTransactionGetSession);
}
// Reading through a const transaction may still fill the cache, which is why the cached pointers
// and their lock are mutable.
ObjectPointer<const Session> DataTransaction::getSession() const {
    return const_cast<DataTransaction*>(this)->getSession();
}

unsigned int DataTransaction::getDiagnosticsToReturn() const {
    // The call's status is ignored here and in the next two getters, so a core that writes nothing
    // leaves the caller with 0.
    unsigned int mask = 0;
    QxSDataTransactionGetDiagnosticsToReturn(getCoreHandle(), &mask);
    return mask;
}

unsigned int DataTransaction::getClientRequestHandle() const {
    unsigned int handle = 0;
    QxSDataTransactionGetClientRequestHandle(getCoreHandle(), &handle);
    return handle;
}

unsigned int DataTransaction::getUserGroupIndex() const {
    unsigned int index = 0;
    QxSDataTransactionGetUserGroupIndex(getCoreHandle(), &index);
    return index;
}

std::string DataTransaction::getAuditEntryId() const {
    char* text = nullptr;
    // A failed call reads like an empty audit entry id; the caller cannot tell them apart.
    if (QxSDataTransactionGetAuditEntryId(getCoreHandle(), &text) != 0) return std::string();
    return getStringFromAllocatedMemory(text);
}

ObjectPointer<StringTable> DataTransaction::getStringTable() {
    return cached(m_cacheLock, m_stringTable, getCoreHandle(), &QxSDataTransactionGetStringTable);
}
ObjectPointer<const StringTable> DataTransaction::getStringTable() const {
    return const_cast<DataTransaction*>(this)->getStringTable();
}

tagEnumStatusCode DataTransaction::setStringTable(ObjectPointer<StringTable> table) {
    if (table.get() == nullptr) return status(OpcUa_BadInvalidArgument);
    const unsigned int call = QxSDataTransactionSetStringTable(getCoreHandle(), table->getCoreHandle());
    // The cache changes only after the core has taken the table, so a refused table leaves
    // getStringTable() answering as before.
    if (call == 0) {
        std::lock_guard<std::mutex> guard(m_cacheLock);
        m_stringTable = table;
    }
    return status(call);
}

const IDiagnosticInfo* DataTransaction::getServiceDiagnostics() const {
    return m_hasServiceDiagnostics ? &m_serviceDiagnostics : nullptr;
}

tagEnumStatusCode DataTransaction::setServiceDiagnostics(const IDiagnosticInfo* info) {
    if (info == nullptr) return status(OpcUa_BadInvalidArgument);
    const unsigned int call = QxSDataTransactionSetServiceDiagnostics(
        getCoreHandle(), static_cast<const DiagnosticInfoStruct*>(info->getInternHandle()));
    // Bound again whatever the call answered, so that the view follows the record the core has
    // now.
    initMembers();
    return status(call);
}
tagEnumStatusCode DataTransaction::setServiceDiagnostics(const IDiagnosticInfo& info) {
    return setServiceDiagnostics(&info);
}

bool DataTransaction::isCancelled() const {
    // Starts as cancelled: when the core gives no answer, work on the transaction is reported as
    // pointless rather than as still wanted.
    unsigned char cancelled = 1;
    if (QxSDataTransactionIsCancelled(getCoreHandle(), &cancelled) != 0) return true;
    return cancelled != 0;
}

std::vector<ObjectPointer<DataRequest>> DataTransaction::cachedRequests(RequestListGetter getter) const {
    {
        std::lock_guard<std::mutex> guard(m_cacheLock);
        // A flag rather than a test for an empty list, since a transaction without requests is a
        // valid result that need not be fetched again.
        if (m_requestsFetched) return m_requests;
    }
    unsigned int count = 0;
    void** cores = nullptr;
    const unsigned int call = getter(getCoreHandle(), &count, &cores);
    std::vector<ObjectPointer<DataRequest>> fetched;
    if (call == 0 && cores != nullptr) {
        fetched.reserve(count);
        for (unsigned int i = 0; i < count; ++i) {
            ObjectPointer<DataRequest> request = twinOf<DataRequest>(cores[i]);
            // Skipped entries close up, so positions may differ from the core's: three cores of
            // which the second has no twin give a list of two, with the third core at index 1.
            if (request.get() != nullptr) fetched.push_back(request);
        }
    }
    // Frees just the array, also after a failed call that still returned one; the reference of
    // each element was given up in twinOf.
    if (cores != nullptr) QxFreeMemory(cores);
    std::lock_guard<std::mutex> guard(m_cacheLock);
    // A failed fetch is not kept: the next call asks again.
    if (!m_requestsFetched && call == 0) {
        m_requests = fetched;
        m_requestsFetched = true;
    }
    // When another thread stored its list first, that one is returned even if the fetch here
    // failed. Otherwise a failed fetch returns the empty local list.
    return m_requestsFetched ? m_requests : fetched;
}

// ---------------------------------------------------------------- request

DataRequest::DataRequest() {}
DataRequest::DataRequest(bool) {}
DataRequest::DataRequest(void* handle) {
    if (handle != nullptr) attachCore(handle);
}
DataRequest::~DataRequest() {}

void DataRequest::initMembers() {}

tagEnumStatusCode DataRequest::complete() {
    unsigned int result = 0;
    const unsigned int call = QxSDataRequestComplete(getCoreHandle(), &result);
    return status(call != 0 ? call : result);
}

tagEnumRequestState DataRequest::getRequestState() const {
    unsigned int state = 0;
    // Set back to 0 on failure, so that nothing the call may have written passes for a state.
    if (QxSDataRequestGetRequestState(getCoreHandle(), &state) != 0) state = 0;
    return static_cast<tagEnumRequestState>(state);
}

tagEnumStatusCode DataRequest::setRequestState(tagEnumRequestState state) {
    // There is no separate result here: the flat call's own code carries refusals such as a
    // backward step.
    return status(QxSDataRequestSetRequestState(getCoreHandle(), state));
}

unsigned int DataRequest::getUserGroupIndex() const {
    unsigned int index = 0;
    QxSDataRequestGetUserGroupIndex(getCoreHandle(), &index);
    return index;
}

bool DataRequest::isCancelled() const {
    unsigned char cancelled = 1;
    if (QxSDataRequestIsCancelled(getCoreHandle(), &cancelled) != 0) return true;
    return cancelled != 0;
}

// ---------------------------------------------------------------- continuation point

ContinuationPoint::ContinuationPoint() {}
ContinuationPoint::ContinuationPoint(bool) {}
ContinuationPoint::ContinuationPoint(void* handle) {
    if (handle != nullptr) attachCore(handle);
}
ContinuationPoint::~ContinuationPoint() {}

tagEnumStatusCode ContinuationPoint::setContext(const void* data, unsigned int length) {
    // Checked before the flat call, unlike in getContext, which relies on the call failing and
    // then reports an empty context.
    if (getCoreHandle() == nullptr) return status(OpcUa_BadInternalError);
    uint32_t result = 0;
    const unsigned int call =
        QxSServerContinuationPointSetContext(getCoreHandle(), static_cast<const uint8_t*>(data), length, &result);
    return status(call != 0 ? call : result);
}

unsigned int ContinuationPoint::getContext(void** data) const {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (QxSServerContinuationPointGetContext(getCoreHandle(), &bytes, &length) != 0) {
        bytes = nullptr;
        length = 0;
    }
    // data may be null when only the length is wanted. The pointer leads to the point's own bytes,
    // not to a copy, so the caller must not free it.
    if (data != nullptr) *data = const_cast<uint8_t*>(bytes);
    return length;
}

}  // namespace Server
}  // namespace Velquin
