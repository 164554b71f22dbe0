/*
 * Carries a HistoryRead call from its details to its answer, for raw, processed and event reads. A
 * transaction holds the details and one request per item; start() hands it to the application's
 * callback or, when the client only releases continuation points, completes the requests itself. A
 * request gathers its result and may attach a continuation point, which the session keeps and a
 * later call finds by the number the client sends back. Completions are counted, and the last one
 * sends the answer. Results and request state are guarded by m_TransactionSync, the validity of
 * points by their s_sync.
 */
#include "qxserverhistoryreadtransaction.h"

#include <cstring>
#include <new>

#include "capi/QxCallbackTables.h"
#include "capi/QxRecords.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/recordheapbytes.h"
#include "core/types/recordlist.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "qxserveraddressspaceroot.h"
#include "qxserverbasenode.h"
#include "qxservervariable.h"

namespace {
tagEnumStatusCode status(unsigned int code) { return QxStatus(code); }

// The client's form of a point: its 32-bit number, least significant byte first.
tagEnumStatusCode writeClientNumber(ByteStringStruct& target, unsigned int number) {
    // Shifting makes the order the same on any host: 300 is 0x0000012C and becomes the bytes 2C 01
    // 00 00.
    const unsigned char bytes[4] = {static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                                    static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
    ByteStringStruct value;
    value.m_length = 4;
    value.m_pData = const_cast<unsigned char*>(bytes);
    const tagEnumStatusCode result = target.set(value);
    value.m_length = 0;
    value.m_pData = nullptr;  // lent, not owned
    return result;
}

// Checked cast of the untyped details pointer. Details of another kind give null, which the
// getters below turn into empty or zero values and the point factories into default details.
template <class T>
const T* detailsOf(const HistoryReadDetailsStruct& details, int kind) {
    return details.m_kind == kind ? static_cast<const T*>(details.m_pDetails) : nullptr;
}
}  // namespace

// ================================================================ continuation points

QxServerHistoryReadContinuationPoint::~QxServerHistoryReadContinuationPoint() {}

// Reads back what setContextFromTimestamp_API stored. A context of any other length, such as a
// 4-byte one set by the application, is answered with BadInternalError and leaves the output
// untouched.
tagEnumStatusCode QxServerHistoryReadContinuationPoint::getContextAsTimestamp_API(DateTimeStruct* out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    // getContext_API lends a pointer to the point's own bytes, so the lock is held until they have
    // been copied.
    NaltoUtil::SyncLock guard(&s_sync);
    const unsigned char* bytes = nullptr;
    const unsigned long long length = getContext_API(&bytes);
    if (length != sizeof(DateTimeStruct) || bytes == nullptr) return status(OpcUa_BadInternalError);
    // A byte copy makes no demand on the alignment of the context buffer.
    std::memcpy(static_cast<void*>(out), bytes, sizeof(DateTimeStruct));
    return status(OpcUa_Good);
}

tagEnumStatusCode QxServerHistoryReadContinuationPoint::setContextFromTimestamp_API(const DateTimeStruct* time) {
    if (time == nullptr) return status(OpcUa_BadInvalidArgument);
    // The context is the raw memory of the struct, and the reader accepts exactly this size, so a
    // change in the struct's layout has to stop the build here.
    static_assert(sizeof(DateTimeStruct) == 8, "the timestamp form is 8 bytes");
    return setContext_API(reinterpret_cast<const unsigned char*>(time), sizeof(DateTimeStruct));
}

tagEnumStatusCode QxServerHistoryReadContinuationPoint::getContextAsByteString_API(ByteStringStruct* out) {
    return getContextAsByteString(out);
}

tagEnumStatusCode QxServerHistoryReadContinuationPoint::setContextFromByteString_API(const ByteStringStruct* bytes) {
    return setContextFromByteString(bytes);
}

// Keeps its own copy of the details, because the point is there to serve later calls, after the
// transaction that brought them has ended.
QxServerHistoryReadRawContinuationPoint::QxServerHistoryReadRawContinuationPoint(
    const ReadRawModifiedDetailsStruct& details, tagEnumTimestampsToReturn timestamps)
    : QxServerHistoryReadContinuationPoint(timestamps), m_details(details) {}
QxServerHistoryReadRawContinuationPoint::~QxServerHistoryReadRawContinuationPoint() {}
// The raw details are a direct member and so are covered by the size of the object; the context is
// added on top.
unsigned long long QxServerHistoryReadRawContinuationPoint::getHeldBytes() {
    return sizeof(QxServerHistoryReadRawContinuationPoint) + getContextBytes();
}
tagEnumContinuationPointType QxServerHistoryReadRawContinuationPoint::getType_API() {
    return static_cast<tagEnumContinuationPointType>(HistoryReadRaw);
}
// Gives a pointer into the point itself, not a copy. It is good for as long as the point lives,
// and writing through it changes the time the point holds. The other handle getters of the points
// work the same way.
tagEnumStatusCode QxServerHistoryReadRawContinuationPoint::getStartTimeHandle_API(DateTimeStruct** out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    *out = &m_details.m_startTime;
    return status(OpcUa_Good);
}
tagEnumStatusCode QxServerHistoryReadRawContinuationPoint::getEndTimeHandle_API(DateTimeStruct** out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    *out = &m_details.m_endTime;
    return status(OpcUa_Good);
}

// Takes over the times, the interval and the configuration one by one; whatever else the details
// contain stays at its default. The single aggregate that applies to this item comes separately
// and is kept in m_aggregateType.
QxServerHistoryReadProcessedContinuationPoint::QxServerHistoryReadProcessedContinuationPoint(
    const ReadProcessedDetailsStruct& details, const NodeIdStruct* aggregateType, tagEnumTimestampsToReturn timestamps)
    : QxServerHistoryReadContinuationPoint(timestamps) {
    m_details.m_startTime = details.m_startTime;
    m_details.m_endTime = details.m_endTime;
    m_details.m_processingInterval = details.m_processingInterval;
    m_details.m_aggregateConfiguration = details.m_aggregateConfiguration;  // numbers and flags only
    // A constructor has no status to return, so a missing aggregate is logged and the point exists
    // with its times set and a default aggregate id.
    if (aggregateType == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "QxServerHistoryReadProcessedContinuationPoint",
                      "Error while creating continuation point for HistoryReadProcessed request: AggregateType is "
                      "NULL");
        return;
    }
    m_aggregateType.set(*aggregateType);
}
QxServerHistoryReadProcessedContinuationPoint::~QxServerHistoryReadProcessedContinuationPoint() {}
unsigned long long QxServerHistoryReadProcessedContinuationPoint::getHeldBytes() {
    return sizeof(QxServerHistoryReadProcessedContinuationPoint) + ReadProcessedDetailsHeapBytes(m_details) +
           NodeIdHeapBytes(m_aggregateType) + getContextBytes();
}
tagEnumContinuationPointType QxServerHistoryReadProcessedContinuationPoint::getType_API() {
    return static_cast<tagEnumContinuationPointType>(HistoryReadProcessed);
}
tagEnumStatusCode QxServerHistoryReadProcessedContinuationPoint::getStartTimeHandle_API(DateTimeStruct** out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    *out = &m_details.m_startTime;
    return status(OpcUa_Good);
}
tagEnumStatusCode QxServerHistoryReadProcessedContinuationPoint::getEndTimeHandle_API(DateTimeStruct** out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    *out = &m_details.m_endTime;
    return status(OpcUa_Good);
}
tagEnumStatusCode QxServerHistoryReadProcessedContinuationPoint::getAggregateConfigurationHandle_API(
    OpcUa_AggregateConfiguration** out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    *out = &m_details.m_aggregateConfiguration;
    return status(OpcUa_Good);
}
// The handle is never null on Good, even if the point was built without an aggregate; it then
// leads to the default id.
tagEnumStatusCode QxServerHistoryReadProcessedContinuationPoint::getAggregateTypeHandle_API(NodeIdStruct** out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    *out = &m_aggregateType;
    return status(OpcUa_Good);
}

// The size of the details is measured once, from the copy. Members are initialised in the order
// the class declares them, so m_details has to stay declared ahead of m_filterBytes.
QxServerHistoryReadEventContinuationPoint::QxServerHistoryReadEventContinuationPoint(
    const ReadEventDetailsStruct& details, tagEnumTimestampsToReturn timestamps)
    : QxServerHistoryReadContinuationPoint(timestamps), m_details(details),
      m_filterBytes(ReadEventDetailsHeapBytes(m_details)) {}
QxServerHistoryReadEventContinuationPoint::~QxServerHistoryReadEventContinuationPoint() {}
// Uses the size measured at construction instead of walking the filter each time. Code that
// changes the stored filter later would have to update m_filterBytes too.
unsigned long long QxServerHistoryReadEventContinuationPoint::getHeldBytes() {
    return sizeof(QxServerHistoryReadEventContinuationPoint) + m_filterBytes + getContextBytes();
}
tagEnumContinuationPointType QxServerHistoryReadEventContinuationPoint::getType_API() {
    return static_cast<tagEnumContinuationPointType>(HistoryReadEvent);
}
tagEnumStatusCode QxServerHistoryReadEventContinuationPoint::getStartTimeHandle_API(DateTimeStruct** out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    *out = &m_details.m_startTime;
    return status(OpcUa_Good);
}
tagEnumStatusCode QxServerHistoryReadEventContinuationPoint::getEndTimeHandle_API(DateTimeStruct** out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    *out = &m_details.m_endTime;
    return status(OpcUa_Good);
}
// Fills the caller's struct through set() instead of giving a handle, so the stored filter, and
// with it the measured size, is not exposed to changes.
tagEnumStatusCode QxServerHistoryReadEventContinuationPoint::getFilter_API(EventFilterStruct* out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    return out->set(m_details.m_filter);
}

// ================================================================ transactions

QxServerHistoryReadTransaction::QxServerHistoryReadTransaction(tagEnumTimestampsToReturn timestampsToReturn,
                                                               bool releaseContinuationPoints,
                                                               QxServerSession* session, void* endpointHandle,
                                                               void* stackContext, unsigned int requestHandle,
                                                               const char* auditEntryId,
                                                               unsigned int returnDiagnostics,
                                                               unsigned int timeoutHint)
    : QxServerDataTransaction(ServiceType_HistoryRead, session, endpointHandle, stackContext, requestHandle,
                              auditEntryId, returnDiagnostics, timeoutHint),
      m_timestampsToReturn(timestampsToReturn),
      m_releaseContinuationPoints(releaseContinuationPoints) {}

QxServerHistoryReadTransaction::~QxServerHistoryReadTransaction() {}
QxServerHistoryReadRawTransaction::~QxServerHistoryReadRawTransaction() {}
QxServerHistoryReadProcessedTransaction::~QxServerHistoryReadProcessedTransaction() {}
QxServerHistoryReadEventTransaction::~QxServerHistoryReadEventTransaction() {}

tagEnumStatusCode QxServerHistoryReadTransaction::getRequests_API(unsigned int* count,
                                                                  QxServerHistoryReadRequest*** requests) {
    return handOutRequests(m_requests, count, requests);
}

tagEnumStatusCode QxServerHistoryReadTransaction::setHistoryReadDetails(const HistoryReadDetailsStruct& details) {
    return m_details.set(details);
}

// Null is refused here because the loops over m_requests use each entry without a check. No lock
// is taken, so requests belong in the list before the transaction is started.
tagEnumStatusCode QxServerHistoryReadTransaction::addRequest(QxServerHistoryReadRequest* request) {
    if (request == nullptr) return status(OpcUa_BadInvalidArgument);
    m_requests.push_back(request);
    return status(OpcUa_Good);
}

void QxServerHistoryReadTransaction::clear() { m_requests.clear(); }

// Does work only for a call that releases continuation points; for a normal read it returns Good
// at once. startWith ends here in both cases.
tagEnumStatusCode QxServerHistoryReadTransaction::start() {
    if (!m_releaseContinuationPoints) return status(OpcUa_Good);
    KwCmnPointer<QxServerSession> session = getSession();
    // With no session there is no lock to take, yet the requests must still be completed so that
    // the client gets its answer.
    if (session.isNull()) return releaseContinuationPoints();
    // The session lock is taken before m_TransactionSync, which releaseContinuationPoints takes
    // next. setContinuationPoint_API nests the two in the same order; turning it round in one
    // place could deadlock.
    NaltoUtil::SyncLock guard(session->getLock());
    return releaseContinuationPoints();
}

// Shared start of the three kinds of read. For a normal read the application's callback gets the
// transaction, and a Bad answer from it goes straight back to the caller. For a release the
// callback is skipped, so releasing works even when the application has set none.
tagEnumStatusCode QxServerHistoryReadTransaction::startWith(QxSTransactionHandleRequestsFunction slot,
                                                            const char* slotName, const char* source) {
    if (!m_releaseContinuationPoints) {
        // With no callback nobody would ever complete the requests, so the call fails now instead
        // of staying open.
        if (slot == nullptr) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, source,
                          "Invalid callback handle for " << slotName << "!");
            return status(OpcUa_BadInternalError);
        }
        const tagEnumStatusCode answer = QxStatus(slot(this));
        if (QxStatusIsBad(answer)) return answer;
    }
    return QxServerHistoryReadTransaction::start();
}

// Completes the requests of a releasing call without the application's history callback. With
// three requests, countCompletion is asked three times, and the time it says yes marks the whole
// call as done.
tagEnumStatusCode QxServerHistoryReadTransaction::releaseContinuationPoints() {
    bool last = false;
    {
        // The request methods called in the loop take m_TransactionSync again on this same thread,
        // so it has to be a lock that allows re-entry.
        NaltoUtil::SyncLock guard(m_TransactionSync);
        for (KwCmnPointer<QxServerHistoryReadRequest>& request : m_requests) {
            // The answer for an item that named no point, or whose point setRequestDetails could
            // not claim. It is replaced only if there is a point to delete.
            tagEnumStatusCode result = status(OpcUa_BadContinuationPointInvalid);
            if (request->hasClientProvidedContinuationPoint() && request->hasContinuationPoint_API())
                result = request->deleteContinuationPoint_API();
            // This is the internal complete(), which neither charges bytes nor reports to the
            // transaction; that is why the completion is counted here by hand. Using complete_API
            // as well would count the item twice.
            request->complete(result);
            if (countCompletion(m_requests.size())) last = true;
        }
    }
    // Done after the block, so the m_TransactionSync taken above is let go before the answer is
    // sent.
    if (last) return complete();
    return status(OpcUa_Good);
}

// Called by each request that completes through complete_API. In a call with three requests the
// first two leave it at counting, and the third leads to complete().
void QxServerHistoryReadTransaction::onRequestCompleted() {
    size_t count;
    {
        NaltoUtil::SyncLock guard(m_TransactionSync);
        count = m_requests.size();
    }
    if (countCompletion(count)) complete();
}

// Several paths end here: the last completed request, a release and complete_API. beginEnd()
// decides whether this caller may send the answer; one that is turned away gets Good and must do
// nothing more.
tagEnumStatusCode QxServerHistoryReadTransaction::complete() {
    if (!beginEnd()) return status(OpcUa_Good);
    // The stack is given this transaction to answer from, so the requests with their results are
    // released only afterwards.
    const tagEnumStatusCode answer = FoundationStack::serverEndHistoryRead(this);
    releaseRequests(m_requests);
    return answer;
}

// Lets the application end the whole call with one status for the requests still open. If
// completeOpenRequests does not leave the end to this caller, nothing is sent from here and the
// answer is Good.
tagEnumStatusCode QxServerHistoryReadTransaction::complete_API(tagEnumStatusCode result) {
    if (!completeOpenRequests(m_requests, result)) return status(OpcUa_Good);
    return complete();
}

// The three overrides differ only in the callback they fetch and the names used for logging. The
// callback is looked up at each start, not stored in the transaction.
tagEnumStatusCode QxServerHistoryReadRawTransaction::start() {
    return startWith(QxServerCallback(s_QxServerCallbacks.m_QxSHistoryReadRawTransactionHandleRequests),
                     "m_QxSHistoryReadRawTransactionHandleRequests", "QxServerHistoryReadRawTransaction");
}
tagEnumStatusCode QxServerHistoryReadProcessedTransaction::start() {
    return startWith(QxServerCallback(s_QxServerCallbacks.m_QxSHistoryReadProcessedTransactionHandleRequests),
                     "m_QxSHistoryReadProcessedTransactionHandleRequests", "QxServerHistoryReadProcessedTransaction");
}
tagEnumStatusCode QxServerHistoryReadEventTransaction::start() {
    return startWith(QxServerCallback(s_QxServerCallbacks.m_QxSHistoryReadEventTransactionHandleRequests),
                     "m_QxSHistoryReadEventTransactionHandleRequests", "QxServerHistoryReadEventTransaction");
}

// Accepts event details only if at least two of start time, end time and value limit are given, as
// one alone does not bound the read. A start time with a limit of 100 counts 2 and passes; a start
// time alone counts 1 and gives BadInvalidArgument. Details of another kind give BadInternalError,
// and in both cases nothing is stored.
tagEnumStatusCode QxServerHistoryReadEventTransaction::setHistoryReadDetails(const HistoryReadDetailsStruct& details) {
    const ReadEventDetailsStruct* events = detailsOf<ReadEventDetailsStruct>(details, HistoryReadDetailsStruct::KindEvent);
    if (events == nullptr) return status(OpcUa_BadInternalError);
    const int set = (events->m_startTime.isNull() ? 0 : 1) + (events->m_endTime.isNull() ? 0 : 1) +
                    (events->m_numValuesPerNode == 0 ? 0 : 1);
    if (set < 2) return status(OpcUa_BadInvalidArgument);
    return QxServerHistoryReadTransaction::setHistoryReadDetails(details);
}

// Defines a time getter that copies the field out. If the transaction holds no details of its own
// kind, the caller gets an empty time together with Good, so the status does not tell whether
// details were there.
#define QX_TIME_GETTER(Class, Struct, Kind, Name, Field)                                          \
    tagEnumStatusCode Class::Name(DateTimeStruct* out) {                                          \
        if (out == nullptr) return status(OpcUa_BadInvalidArgument);                              \
        const Struct* held = details();                                                           \
        *out = held == nullptr ? DateTimeStruct() : held->Field;                                  \
        return status(OpcUa_Good);                                                                \
    }
QX_TIME_GETTER(QxServerHistoryReadRawTransaction, ReadRawModifiedDetailsStruct, KindRawModified, getStartTime_API,
               m_startTime)
QX_TIME_GETTER(QxServerHistoryReadRawTransaction, ReadRawModifiedDetailsStruct, KindRawModified, getEndTime_API,
               m_endTime)
QX_TIME_GETTER(QxServerHistoryReadProcessedTransaction, ReadProcessedDetailsStruct, KindProcessed, getStartTime_API,
               m_startTime)
QX_TIME_GETTER(QxServerHistoryReadProcessedTransaction, ReadProcessedDetailsStruct, KindProcessed, getEndTime_API,
               m_endTime)
QX_TIME_GETTER(QxServerHistoryReadEventTransaction, ReadEventDetailsStruct, KindEvent, getStartTime_API, m_startTime)
QX_TIME_GETTER(QxServerHistoryReadEventTransaction, ReadEventDetailsStruct, KindEvent, getEndTime_API, m_endTime)
#undef QX_TIME_GETTER

const ReadRawModifiedDetailsStruct* QxServerHistoryReadRawTransaction::details() const {
    // Null until details of the raw kind have been set, so callers test the result before using
    // it.
    return detailsOf<ReadRawModifiedDetailsStruct>(m_details, HistoryReadDetailsStruct::KindRawModified);
}
// Zero can mean that the client sent zero or that there are no raw details; the caller cannot tell
// which.
unsigned int QxServerHistoryReadRawTransaction::getMaxNumberOfValuesPerNode_API() {
    return details() == nullptr ? 0 : details()->m_numValuesPerNode;
}
bool QxServerHistoryReadRawTransaction::returnBoundingValues_API() {
    // The stack's flag is a number; any value other than zero counts as true.
    return details() != nullptr && details()->m_returnBounds != 0;
}

const ReadProcessedDetailsStruct* QxServerHistoryReadProcessedTransaction::details() const {
    return detailsOf<ReadProcessedDetailsStruct>(m_details, HistoryReadDetailsStruct::KindProcessed);
}
double QxServerHistoryReadProcessedTransaction::getProcessingInterval_API() {
    return details() == nullptr ? 0.0 : details()->m_processingInterval;
}
tagEnumStatusCode QxServerHistoryReadProcessedTransaction::getAggregateConfiguration_API(
    OpcUa_AggregateConfiguration* out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    // The output is initialised even without details, so the caller never reads leftover values
    // behind a Good status.
    if (details() == nullptr) OpcUa_AggregateConfiguration_Initialize(out);
    else *out = details()->m_aggregateConfiguration;  // numbers and flags only
    return status(OpcUa_Good);
}

const ReadEventDetailsStruct* QxServerHistoryReadEventTransaction::details() const {
    return detailsOf<ReadEventDetailsStruct>(m_details, HistoryReadDetailsStruct::KindEvent);
}
unsigned int QxServerHistoryReadEventTransaction::getMaxNumberOfValuesPerNode_API() {
    return details() == nullptr ? 0 : details()->m_numValuesPerNode;
}
tagEnumStatusCode QxServerHistoryReadEventTransaction::getFilter_API(EventFilterStruct* out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    if (details() == nullptr) {
        // Clears what the caller's struct held before, so an old filter is not mistaken for this
        // call's.
        out->clear();
        return status(OpcUa_Good);
    }
    return out->set(details()->m_filter);
}

// ================================================================ requests

QxServerHistoryReadRequest::QxServerHistoryReadRequest(QxServerHistoryReadTransaction* parent)
    : m_parent(parent), m_clientProvided(false) {}
QxServerHistoryReadRequest::~QxServerHistoryReadRequest() {}

tagEnumStatusCode QxServerHistoryReadRequest::setDiagnosticInfo_API(const DiagnosticInfoStruct* info) {
    return setDiagnosticInfo(m_diagnosticInfo, info, QxDiagnosticInfoType_HistoryRead);
}

// Copies the item and, if it names a continuation point, claims that point for this request. The
// steps are: parse the client's bytes into a number, find the point of that number in the session,
// check its kind, then take it if nobody else has. On any failure m_point stays unset, and the
// status tells why.
tagEnumStatusCode QxServerHistoryReadRequest::setRequestDetails(const _OpcUa_HistoryReadValueId* valueId) {
    if (valueId == nullptr) return status(OpcUa_BadInvalidArgument);
    const tagEnumStatusCode copied = m_requestDetails.set(*valueId);
    if (QxStatusIsBad(copied)) return copied;
    const ByteStringStruct& named = m_requestDetails.m_continuationPoint;
    // An empty name means a fresh read: there is no point to look up, and m_clientProvided stays
    // false.
    if (named.m_length == 0 || named.m_pData == nullptr) return status(OpcUa_Good);
    // Set before the name is parsed, so an item that named a bad point still counts as having
    // named one.
    m_clientProvided = true;
    unsigned int number = 0;
    if (!QxServerContinuationPoint::parseClientContinuationPoint(named.m_pData, named.m_length, number))
        return status(OpcUa_BadContinuationPointInvalid);
    KwCmnPointer<QxServerSession> session = m_parent.isNull() ? nullptr : m_parent->getSession();
    if (session.isNull()) return status(OpcUa_BadInternalError);
    KwCmnPointer<QxServerContinuationPoint> found = session->findContinuationPoint(getContinuationPointType(), number);
    // History kinds share one table: a point of another kind is not this request's.
    if (found.isNull() || static_cast<unsigned int>(found->getType_API()) != getContinuationPointType())
        return status(OpcUa_BadContinuationPointInvalid);
    // Test and reset happen under one lock, so a point serves one request at a time. If two items
    // of a call both name point 5, the first takes it and the second gets
    // BadContinuationPointInvalid. renewAttachedPoint makes the point valid again when the request
    // completes.
    NaltoUtil::SyncLock guard(&QxServerContinuationPoint::s_sync);
    if (!found->isClientContinuationPointValid()) return status(OpcUa_BadContinuationPointInvalid);
    found->setClientContinuationPointIsValid(false);
    // The cast relies on the kind check above, which lets only a point of this request's history
    // kind through.
    m_point = static_cast<QxServerHistoryReadContinuationPoint*>(found.get());
    return status(OpcUa_Good);
}

tagEnumStatusCode QxServerHistoryReadRequest::getNodeId_API(NodeIdStruct* out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    return out->set(m_requestDetails.m_nodeId);
}

tagEnumStatusCode QxServerHistoryReadRequest::getIndexRange_API(NumericRangeStruct* out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    return out->set(m_requestDetails.m_indexRange);
}

tagEnumStatusCode QxServerHistoryReadRequest::getVariable_API(QxServerVariable** out) {
    // The output must come in as null, otherwise a pointer the caller still holds would be
    // overwritten.
    if (out == nullptr || *out != nullptr) return status(OpcUa_BadInvalidArgument);
    // Held from the look-up until the extra reference is taken, so the node cannot be lost in
    // between.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    KwCmnPointer<QxServerBaseNode> node;
    if (!root.isNull()) node = root->getNodeInternal(&m_requestDetails.m_nodeId);
    if (node.isNull()) return status(OpcUa_BadNodeIdUnknown);
    // A node that exists but is no variable gets its own status. The check is also what makes the
    // cast below valid.
    if (!node->isOfType(ApiClassType_ServerVariable)) return status(OpcUa_BadNotReadable);
    // This reference belongs to the caller, who has to release it.
    node->addRef();
    *out = static_cast<QxServerVariable*>(node.get());
    return status(OpcUa_Good);
}

tagEnumStatusCode QxServerHistoryReadRequest::getStatusCode_API() {
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    return QxStatus(m_result.m_statusCode);
}

tagEnumStatusCode QxServerHistoryReadRequest::setStatusCode_API(tagEnumStatusCode code) {
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    /* A completed item's answer is final: one completed with BadOutOfMemory
     * because its results could not be stored must not turn Good without them. */
    if (m_state == RequestState_Completed) return status(OpcUa_BadInvalidState);
    m_result.m_statusCode = static_cast<unsigned int>(code);
    return status(OpcUa_Good);
}

bool QxServerHistoryReadRequest::hasContinuationPoint_API() {
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    return !m_point.isNull();
}

KwCmnPointer<QxServerHistoryReadContinuationPoint> QxServerHistoryReadRequest::getContinuationPoint() {
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    return m_point;
}

// Gives the attached point with a reference that the caller must release. The output is null on
// failure. Inside the library getContinuationPoint does the same job with a smart pointer.
tagEnumStatusCode QxServerHistoryReadRequest::getContinuationPoint_API(QxServerHistoryReadContinuationPoint** out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    *out = nullptr;
    if (m_point.isNull()) return status(OpcUa_BadContinuationPointInvalid);
    m_point->addRef();
    *out = m_point.get();
    return status(OpcUa_Good);
}

// Only builds the point; it is neither attached to the request nor known to the session. The
// application stores its context in it, passes it to setContinuationPoint_API and then completes
// the request. A request that already has a point, for instance one resumed from the client, is
// refused with BadInvalidState.
tagEnumStatusCode QxServerHistoryReadRequest::createContinuationPoint_API(QxServerHistoryReadContinuationPoint** out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    *out = nullptr;
    if (hasContinuationPoint_API()) return status(OpcUa_BadInvalidState);
    // A point copies its call's details: a request outside a call has none to give.
    if (m_parent.isNull()) return status(OpcUa_BadInvalidState);
    QxServerHistoryReadContinuationPoint* point = createContinuationPoint();
    // The factories also return null for a missing parent, but that was ruled out above, so null
    // here means the allocation failed.
    if (point == nullptr) return status(OpcUa_BadOutOfMemory);
    // The reference taken here is the caller's and has to be released by the caller, also after
    // the point has been attached.
    point->addRef();
    *out = point;
    return status(OpcUa_Good);
}

// Attaches the point and enters it in the session, which may drop older points to make room. Those
// are collected in evicted and reported to the application at the end.
tagEnumStatusCode QxServerHistoryReadRequest::setContinuationPoint_API(QxServerHistoryReadContinuationPoint* point) {
    if (point == nullptr) return status(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxServerSession> session = m_parent.isNull() ? nullptr : m_parent->getSession();
    if (session.isNull()) return status(OpcUa_BadInternalError);
    // Only a point of this request's kind continues this request's read.
    if (static_cast<unsigned int>(point->getType_API()) != getContinuationPointType())
        return status(OpcUa_BadInvalidArgument);
    std::vector<KwCmnPointer<QxServerContinuationPoint>> evicted;
    tagEnumStatusCode added;
    {
        // Session lock first, then m_TransactionSync, as in the release path of start().
        NaltoUtil::SyncLock sessionGuard(session->getLock());
        NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        // Setting the same point again is harmless and answers Good, which suits a resumed read
        // that goes on with its point. A different point is refused, since a request carries at
        // most one.
        if (!m_point.isNull()) return m_point.get() == point ? status(OpcUa_Good) : status(OpcUa_BadInvalidState);
        added = session->addContinuationPoint(point, evicted);
        // Attached only once the session has accepted it, because the client will later be sent a
        // number that the session must be able to find.
        if (!QxStatusIsBad(added)) m_point = point;
    }
    // The points dropped for room reach the application with no lock of the core held.
    for (const auto& removed : evicted) session->onContinuationPointRemoved(removed.get());
    return added;
}

// Detaches the point from the request and removes it from the session. The application hears of it
// only if the removal succeeded.
tagEnumStatusCode QxServerHistoryReadRequest::deleteContinuationPoint_API() {
    KwCmnPointer<QxServerHistoryReadContinuationPoint> removed;
    KwCmnPointer<QxServerSession> session;
    tagEnumStatusCode answer;
    {
        NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        if (m_point.isNull()) return status(OpcUa_BadContinuationPointInvalid);
        // This second pointer keeps the point alive for the notification below, after m_point has
        // been emptied.
        removed = m_point;
        // Emptied before the session is looked up, so a later completion sends no continuation
        // point even if there is no session.
        m_point = nullptr;
        session = m_parent.isNull() ? nullptr : m_parent->getSession();
        if (session.isNull()) return status(OpcUa_BadInternalError);
        answer = session->removeContinuationPoint(removed.get(), false);
    }
    if (!QxStatusIsBad(answer)) session->onContinuationPointRemoved(removed.get());
    return answer;
}

// Writes the number the client is to send next time and makes the point usable again. The caller
// must hold m_TransactionSync and have checked that m_point is set. With checked true the number
// is sent only if the session renewed the point, and cleared otherwise; with checked false it is
// sent in any case.
void QxServerHistoryReadRequest::renewAttachedPoint(bool checked, bool& sessionMissing) {
    sessionMissing = false;
    KwCmnPointer<QxServerSession> session = m_parent.isNull() ? nullptr : m_parent->getSession();
    if (session.isNull()) {
        sessionMissing = true;
        if (!checked) writeClientNumber(m_result.m_continuationPoint, m_point->getClientContinuationPoint());
    } else {
        // Comes before the number is read, so that the client gets the number that is valid after
        // the renewal.
        const tagEnumStatusCode renewed = session->updateContinuationPoint(m_point.get());
        if (!checked || !QxStatusIsBad(renewed))
            writeClientNumber(m_result.m_continuationPoint, m_point->getClientContinuationPoint());
        else
            m_result.m_continuationPoint.clear();
    }
    // Undoes the claim made in setRequestDetails. It comes last, once the number has been written
    // into the result, and is done even when the renewal failed.
    NaltoUtil::SyncLock pointGuard(&QxServerContinuationPoint::s_sync);
    m_point->setClientContinuationPointIsValid(true);
}

// Ends one item on behalf of the application: mark it completed, renew its point, charge its size
// to the call and report to the transaction. A second call changes nothing and gets
// BadNothingToDo.
tagEnumStatusCode QxServerHistoryReadRequest::complete_API() {
    unsigned long long held = 0;
    {
        NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        // The old state is read and the new one set under the same lock, so of two threads
        // completing the same request just one goes on.
        const tagEnumRequestState old = m_state;
        m_state = RequestState_Completed;
        if (old == RequestState_Completed) return status(OpcUa_BadNothingToDo);
        if (!m_point.isNull()) {
            bool sessionMissing = false;
            renewAttachedPoint(true, sessionMissing);
            if (sessionMissing) return status(OpcUa_BadInternalError);
        }
        // The size is taken while the lock still protects the result; the charging itself waits
        // until the lock is released.
        if (!m_parent.isNull()) held = HistoryReadResultHeapBytes(m_result);
    }
    if (m_parent.isNull()) return status(OpcUa_BadNothingToDo);
    /* Counted with no lock held (the first past the bound writes a record);
     * past the call's bound the history goes at once, and the point with the
     * call's fault answer, which lets go of every point the call holds. */
    if (m_parent->chargeHeldBytes(
            held, "HistoryRead", "HistoryRead answered BadResponseTooLarge: its history passed MaxHistoryReadResultBytes"))
        giveUpHistory();
    // Has to come last: if this was the final open request, the answer is sent from inside this
    // call, so the status and history must be settled by then.
    m_parent->onRequestCompleted();
    return status(OpcUa_Good);
}

// Empties the history of a request whose call has grown past its bound, so the memory is freed
// before the other items finish.
void QxServerHistoryReadRequest::giveUpHistory() {
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    // The record stays, empty and of its kind: the answer (a fault) never reads it, a setter may.
    HistoryDataExtensionObjectStruct& data = m_result.m_historyData;
    if (data.m_pData != nullptr && data.m_kind == HistoryDataType_Data)
        static_cast<HistoryDataStruct*>(data.m_pData)->clear();
    else if (data.m_pData != nullptr && data.m_kind == HistoryDataType_Event)
        static_cast<HistoryEventStruct*>(data.m_pData)->clear();
    // Written directly, because the request is already completed and setStatusCode_API would
    // refuse the change.
    m_result.m_statusCode = static_cast<unsigned int>(status(OpcUa_BadResponseTooLarge));
}

// Internal completion with a given status. It neither looks at the previous state nor tells the
// transaction, so the caller has to count the completion, as releaseContinuationPoints does. An
// attached point is renewed without the check.
void QxServerHistoryReadRequest::complete(tagEnumStatusCode result) {
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    m_result.m_statusCode = static_cast<unsigned int>(result);
    if (!m_point.isNull()) {
        bool sessionMissing = false;
        renewAttachedPoint(false, sessionMissing);
    }
    m_state = RequestState_Completed;
}

QxServerHistoryReadDataRequest::QxServerHistoryReadDataRequest(QxServerHistoryReadTransaction* parent)
    : QxServerHistoryReadRequest(parent) {
    // A failure cannot be reported from here; setDataValues_API creates the record again if it
    // finds none.
    m_result.m_historyData.init(HistoryDataType_Data);
}
QxServerHistoryReadDataRequest::~QxServerHistoryReadDataRequest() {}
QxServerHistoryReadRawRequest::~QxServerHistoryReadRawRequest() {}
QxServerHistoryReadProcessedRequest::~QxServerHistoryReadProcessedRequest() {}

// Replaces the item's values with copies of the given ones, so the caller keeps its own. The array
// pointer must not be null even for a count of zero.
tagEnumStatusCode QxServerHistoryReadDataRequest::setDataValues_API(unsigned int count,
                                                                    const DataValueStruct* const* values) {
    if (values == nullptr) return status(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    if (m_result.m_historyData.m_pData == nullptr || m_result.m_historyData.m_kind != HistoryDataType_Data) {
        const tagEnumStatusCode made = m_result.m_historyData.init(HistoryDataType_Data);
        if (QxStatusIsBad(made)) return made;
    }
    HistoryDataStruct* data = static_cast<HistoryDataStruct*>(m_result.m_historyData.m_pData);
    // Earlier values go first: a second call replaces them and does not append.
    data->clear();
    // Zero values is a valid answer: the record stays in place, empty and of the data kind.
    if (count == 0) return status(OpcUa_Good);
    data->m_dataValues = new (std::nothrow) DataValueStruct[count];
    if (data->m_dataValues == nullptr) return status(OpcUa_BadOutOfMemory);
    // The count is set before the entries are filled, so it matches the array even if copying
    // stops early. With three values of which the second is null, entry 0 is filled, entries 1 and
    // 2 keep their defaults, and the count remains 3.
    data->m_noOfDataValues = count;
    for (unsigned int i = 0; i < count; ++i) {
        if (values[i] == nullptr) return status(OpcUa_BadInvalidArgument);
        const tagEnumStatusCode copied = QxStatus(QxDataValueSet(&data->m_dataValues[i], values[i]));
        if (QxStatusIsBad(copied)) return copied;
    }
    return status(OpcUa_Good);
}

// Builds a point from the details of the request's transaction, or from default details if those
// are of another kind. Null stands for a missing parent or a failed allocation, which
// createContinuationPoint_API reports. The point is returned without an added reference.
QxServerHistoryReadContinuationPoint* QxServerHistoryReadRawRequest::createContinuationPoint() {
    const QxServerHistoryReadTransaction* owner = parent();
    if (owner == nullptr) return nullptr;
    const ReadRawModifiedDetailsStruct* details = detailsOf<ReadRawModifiedDetailsStruct>(
        owner->getHistoryReadDetails(), HistoryReadDetailsStruct::KindRawModified);
    return new (std::nothrow) QxServerHistoryReadRawContinuationPoint(
        details == nullptr ? ReadRawModifiedDetailsStruct() : *details, owner->getTimestampToReturn_API());
}

// Besides the details this passes the aggregate of this one item. If it is null the point is still
// created, and its constructor logs the lack.
QxServerHistoryReadContinuationPoint* QxServerHistoryReadProcessedRequest::createContinuationPoint() {
    const QxServerHistoryReadTransaction* owner = parent();
    if (owner == nullptr) return nullptr;
    const ReadProcessedDetailsStruct* details = detailsOf<ReadProcessedDetailsStruct>(
        owner->getHistoryReadDetails(), HistoryReadDetailsStruct::KindProcessed);
    return new (std::nothrow) QxServerHistoryReadProcessedContinuationPoint(
        details == nullptr ? ReadProcessedDetailsStruct() : *details, m_aggregateType,
        owner->getTimestampToReturn_API());
}

tagEnumStatusCode QxServerHistoryReadProcessedRequest::getAggregateType_API(NodeIdStruct* out) {
    if (out == nullptr) return status(OpcUa_BadInvalidArgument);
    // The output is cleared along with the Bad status, so an id left over from an earlier use
    // cannot pass for this request's aggregate.
    if (m_aggregateType == nullptr) {
        out->clear();
        return status(OpcUa_BadInvalidState);
    }
    return out->set(*m_aggregateType);
}

QxServerHistoryReadEventRequest::QxServerHistoryReadEventRequest(QxServerHistoryReadTransaction* parent)
    : QxServerHistoryReadRequest(parent) {
    m_result.m_historyData.init(HistoryDataType_Event);
}
QxServerHistoryReadEventRequest::~QxServerHistoryReadEventRequest() {}

// Same pattern as the other two kinds, with the event filter copied into the point along with the
// times and the limit.
QxServerHistoryReadContinuationPoint* QxServerHistoryReadEventRequest::createContinuationPoint() {
    const QxServerHistoryReadTransaction* owner = parent();
    if (owner == nullptr) return nullptr;
    const ReadEventDetailsStruct* details =
        detailsOf<ReadEventDetailsStruct>(owner->getHistoryReadDetails(), HistoryReadDetailsStruct::KindEvent);
    return new (std::nothrow) QxServerHistoryReadEventContinuationPoint(
        details == nullptr ? ReadEventDetailsStruct() : *details, owner->getTimestampToReturn_API());
}

// Event counterpart of setDataValues_API with the same rules: old events are dropped first, a
// count of zero leaves an empty record, and a null entry stops the copying with
// BadInvalidArgument.
tagEnumStatusCode QxServerHistoryReadEventRequest::setEvents_API(unsigned int count,
                                                                 const HistoryEventFieldListStruct* const* events) {
    if (events == nullptr) return status(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    // Only a missing record or one of the wrong kind is created anew; this check is what allows
    // the cast below.
    if (m_result.m_historyData.m_pData == nullptr || m_result.m_historyData.m_kind != HistoryDataType_Event) {
        const tagEnumStatusCode made = m_result.m_historyData.init(HistoryDataType_Event);
        if (QxStatusIsBad(made)) return made;
    }
    HistoryEventStruct* data = static_cast<HistoryEventStruct*>(m_result.m_historyData.m_pData);
    data->clear();
    if (count == 0) return status(OpcUa_Good);
    data->m_events = RecordList::Allocate<HistoryEventFieldListStruct>(count);
    if (data->m_events == nullptr) return status(OpcUa_BadOutOfMemory);
    // Set before the copying, so the record describes its whole array even when an entry fails
    // halfway through.
    data->m_noOfEvents = count;
    for (unsigned int i = 0; i < count; ++i) {
        if (events[i] == nullptr) return status(OpcUa_BadInvalidArgument);
        const tagEnumStatusCode copied = data->m_events[i].set(*events[i]);
        if (QxStatusIsBad(copied)) return copied;
    }
    return status(OpcUa_Good);
}
