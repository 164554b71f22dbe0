#include "api/server/transactions.h"

#include <stdint.h>

#include "api/values/numericrange.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerContinuationPointApi.h"
#include "capi/QxServerTransactionApi.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {

tagEnumStatusCode status(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }

// The kinds of continuation points (tagEnumContinuationPointType).
enum : unsigned int { cBrowse = 0, cHistoryReadRaw = 1, cHistoryReadProcessed = 3, cHistoryReadEvent = 4 };

typedef unsigned int (*NodeGetter)(void* request, void** node);

/* The node a request names, asked of the core on first use (no lock held
 * while asking or while the twin is made) and kept; an unknown node is not
 * kept, so the next call asks again. */
ObjectPointer<BaseNode> cachedNode(std::mutex& lock, ObjectPointer<BaseNode>& cache, void* request, NodeGetter get) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (cache.get() != nullptr) return cache;
    }
    void* core = nullptr;
    ObjectPointer<BaseNode> node;
    if (get(request, &core) == 0 && core != nullptr) {
        Base* twin = static_cast<Base*>(QxGetApiHandle(core, true));
        node = dynamic_cast<BaseNode*>(twin);
        if (twin != nullptr) twin->release();
    }
    std::lock_guard<std::mutex> guard(lock);
    if (cache.get() == nullptr) cache = node;
    return cache;
}

// The flat functions of the context forms of one history read kind.
struct HistoryForms {
    unsigned int (*setByteString)(void*, const ByteStringStruct*);
    unsigned int (*getByteString)(void*, ByteStringStruct*);
    unsigned int (*setTimestamp)(void*, const DateTimeStruct*);
    unsigned int (*getTimestamp)(void*, DateTimeStruct*);
};

const HistoryForms& historyForms(tagEnumContinuationPointType kind) {
    static const HistoryForms raw = {
        &QxSServerHistoryReadRawContinuationPointSetContextFromByteString,
        &QxSServerHistoryReadRawContinuationPointGetContextAsByteString,
        &QxSServerHistoryReadRawContinuationPointSetContextFromTimestamp,
        &QxSServerHistoryReadRawContinuationPointGetContextAsTimestamp};
    static const HistoryForms processed = {
        &QxSServerHistoryReadProcessedContinuationPointSetContextFromByteString,
        &QxSServerHistoryReadProcessedContinuationPointGetContextAsByteString,
        &QxSServerHistoryReadProcessedContinuationPointSetContextFromTimestamp,
        &QxSServerHistoryReadProcessedContinuationPointGetContextAsTimestamp};
    static const HistoryForms event = {
        &QxSServerHistoryReadEventContinuationPointSetContextFromByteString,
        &QxSServerHistoryReadEventContinuationPointGetContextAsByteString,
        &QxSServerHistoryReadEventContinuationPointSetContextFromTimestamp,
        &QxSServerHistoryReadEventContinuationPointGetContextAsTimestamp};
    switch (static_cast<unsigned int>(kind)) {
    case cHistoryReadRaw:
        return raw;
    case cHistoryReadProcessed:
        return processed;
    default:
        return event;
    }
}

}  // namespace

// ---------------------------------------------------------------- continuation points

BrowseContinuationPoint::BrowseContinuationPoint() {}
BrowseContinuationPoint::BrowseContinuationPoint(bool) {}
BrowseContinuationPoint::BrowseContinuationPoint(void* handle) : ContinuationPoint(handle) {}
BrowseContinuationPoint::~BrowseContinuationPoint() {}

tagEnumContinuationPointType BrowseContinuationPoint::getType() const {
    return static_cast<tagEnumContinuationPointType>(cBrowse);
}

tagEnumStatusCode BrowseContinuationPoint::setContextFromByteString(const ByteString& bytes) {
    if (getCoreHandle() == nullptr) return status(OpcUa_BadInternalError);
    return status(QxSServerBrowseContinuationPointSetContextFromByteString(
        getCoreHandle(), static_cast<const ByteStringStruct*>(bytes.getInternHandle())));
}

ByteString BrowseContinuationPoint::getContextAsByteString() const {
    ByteString bytes;
    if (QxSServerBrowseContinuationPointGetContextAsByteString(
            getCoreHandle(), static_cast<ByteStringStruct*>(bytes.getInternHandle())) != 0)
        return ByteString();
    return bytes;
}

void BrowseContinuationPoint::setReferenceIterator(ObjectPointer<ReferenceIterator> iterator) {
    if (iterator.get() == nullptr) {
        releaseReferenceIterator();
        return;
    }
    ObjectPointer<ReferenceIterator> previous;
    bool holdSelf = false;
    {
        std::lock_guard<std::mutex> guard(m_iteratorLock);
        previous = m_iterator;
        holdSelf = previous.get() == nullptr;
        m_iterator = iterator;
    }
    // The point keeps itself (and so its core point) while it keeps an iterator.
    if (holdSelf) addRef();
}

ObjectPointer<ReferenceIterator> BrowseContinuationPoint::getReferenceIterator() const {
    std::lock_guard<std::mutex> guard(m_iteratorLock);
    return m_iterator;
}

bool BrowseContinuationPoint::releaseReferenceIterator() {
    ObjectPointer<ReferenceIterator> iterator;
    {
        std::lock_guard<std::mutex> guard(m_iteratorLock);
        iterator = m_iterator;
        m_iterator = nullptr;
    }
    if (iterator.get() == nullptr) return false;
    iterator = nullptr;  // released before the point lets go of itself
    release();           // may delete this object: nothing of it is touched after
    return true;
}

HistoryReadContinuationPoint::HistoryReadContinuationPoint(tagEnumContinuationPointType kind) : m_kind(kind) {}
HistoryReadContinuationPoint::HistoryReadContinuationPoint(void* handle, tagEnumContinuationPointType kind)
    : ContinuationPoint(handle), m_kind(kind) {}
HistoryReadContinuationPoint::~HistoryReadContinuationPoint() {}

tagEnumContinuationPointType HistoryReadContinuationPoint::getType() const {
    uint32_t type = 0;
    if (QxSServerContinuationPointGetType(getCoreHandle(), &type) != 0) return m_kind;
    return static_cast<tagEnumContinuationPointType>(type);
}

tagEnumStatusCode HistoryReadContinuationPoint::setContextFromByteString(const ByteString& bytes) {
    if (getCoreHandle() == nullptr) return status(OpcUa_BadInternalError);
    return status(historyForms(m_kind).setByteString(getCoreHandle(),
                                                     static_cast<const ByteStringStruct*>(bytes.getInternHandle())));
}

ByteString HistoryReadContinuationPoint::getContextAsByteString() const {
    ByteString bytes;
    const unsigned int call =
        historyForms(m_kind).getByteString(getCoreHandle(), static_cast<ByteStringStruct*>(bytes.getInternHandle()));
    return call == 0 ? bytes : ByteString();
}

tagEnumStatusCode HistoryReadContinuationPoint::setContextFromTimestamp(const IDateTime* time) {
    if (time == nullptr) return status(OpcUa_BadInvalidArgument);
    if (getCoreHandle() == nullptr) return status(OpcUa_BadInternalError);
    return status(historyForms(m_kind).setTimestamp(getCoreHandle(),
                                                    static_cast<const DateTimeStruct*>(time->getInternHandle())));
}
tagEnumStatusCode HistoryReadContinuationPoint::setContextFromTimestamp(const DateTime& time) {
    return setContextFromTimestamp(static_cast<const IDateTime*>(&time));
}

DateTime HistoryReadContinuationPoint::getContextAsTimestamp() const {
    DateTime time;
    const unsigned int call =
        historyForms(m_kind).getTimestamp(getCoreHandle(), static_cast<DateTimeStruct*>(time.getInternHandle()));
    return call == 0 ? time : DateTime();
}

#define OSTRIK_HISTORY_POINT(Name, Kind)                                                                \
    Name::Name() : HistoryReadContinuationPoint(static_cast<tagEnumContinuationPointType>(Kind)) {}    \
    Name::Name(bool) : HistoryReadContinuationPoint(static_cast<tagEnumContinuationPointType>(Kind)) {} \
    Name::Name(void* handle)                                                                            \
        : HistoryReadContinuationPoint(handle, static_cast<tagEnumContinuationPointType>(Kind)) {}      \
    Name::~Name() {}
OSTRIK_HISTORY_POINT(HistoryReadRawContinuationPoint, cHistoryReadRaw)
OSTRIK_HISTORY_POINT(HistoryReadProcessedContinuationPoint, cHistoryReadProcessed)
OSTRIK_HISTORY_POINT(HistoryReadEventContinuationPoint, cHistoryReadEvent)
#undef OSTRIK_HISTORY_POINT

// ---------------------------------------------------------------- Read and Write requests

ReadRequest::ReadRequest(bool) {}
ReadRequest::ReadRequest() {
    void* core = QxSReadRequest_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
    initMembers();
}
ReadRequest::ReadRequest(void* handle) : DataRequest(handle) { initMembers(); }
ReadRequest::~ReadRequest() {}

void ReadRequest::initMembers() {
    void* core = getCoreHandle();
    m_valueId.initInner(core != nullptr ? QxSReadRequestGetValueIdHandle(core) : nullptr);
    m_dataValue.initInner(core != nullptr ? QxSReadRequestGetDataValueHandle(core) : nullptr);
    bindDiagnosticInfo();
}

const IReadValueId* ReadRequest::getValueId() const {
    return m_valueId.getInternHandle() != nullptr ? &m_valueId : nullptr;
}
const IDataValue* ReadRequest::getDataValue() const {
    return m_dataValue.getInternHandle() != nullptr ? &m_dataValue : nullptr;
}

tagEnumStatusCode ReadRequest::setDataValue(const IDataValue* value) {
    if (value == nullptr) return status(OpcUa_BadInvalidArgument);
    const unsigned int call =
        QxSReadRequestSetDataValue(getCoreHandle(), static_cast<const DataValueStruct*>(value->getInternHandle()));
    void* core = getCoreHandle();
    m_dataValue.initInner(core != nullptr ? QxSReadRequestGetDataValueHandle(core) : nullptr);
    return status(call);
}
tagEnumStatusCode ReadRequest::setDataValue(const IDataValue& value) { return setDataValue(&value); }

ObjectPointer<BaseNode> ReadRequest::getNode() {
    return cachedNode(m_nodeLock, m_node, getCoreHandle(), &QxSReadRequestGetNode);
}
ObjectPointer<const BaseNode> ReadRequest::getNode() const { return const_cast<ReadRequest*>(this)->getNode(); }

WriteRequest::WriteRequest(bool) {}
WriteRequest::WriteRequest() {
    void* core = QxSWriteRequest_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
    initMembers();
}
WriteRequest::WriteRequest(void* handle) : DataRequest(handle) { initMembers(); }
WriteRequest::~WriteRequest() {}

void WriteRequest::initMembers() {
    void* core = getCoreHandle();
    m_writeValue.initInner(core != nullptr ? QxSWriteRequestGetWriteValueHandle(core) : nullptr);
    bindDiagnosticInfo();
}

IWriteValue* WriteRequest::getWriteValue() { return m_writeValue.getInternHandle() != nullptr ? &m_writeValue : nullptr; }

ObjectPointer<BaseNode> WriteRequest::getNode() {
    return cachedNode(m_nodeLock, m_node, getCoreHandle(), &QxSWriteRequestGetNode);
}
ObjectPointer<const BaseNode> WriteRequest::getNode() const { return const_cast<WriteRequest*>(this)->getNode(); }

// ---------------------------------------------------------------- the other requests

MethodCallRequest::MethodCallRequest(bool) {}
MethodCallRequest::MethodCallRequest() {
    void* core = QxSMethodCallRequest_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
    initMembers();
}
MethodCallRequest::MethodCallRequest(void* handle) : DataRequest(handle) { initMembers(); }
MethodCallRequest::~MethodCallRequest() {}

HistoryReadRawRequest::HistoryReadRawRequest(bool) {}
HistoryReadRawRequest::HistoryReadRawRequest() {}
HistoryReadRawRequest::HistoryReadRawRequest(void* handle) : DataRequest(handle) { initMembers(); }
HistoryReadRawRequest::~HistoryReadRawRequest() {}

HistoryReadProcessedRequest::HistoryReadProcessedRequest() {}
HistoryReadProcessedRequest::HistoryReadProcessedRequest(void* handle) : DataRequest(handle) { initMembers(); }
HistoryReadProcessedRequest::~HistoryReadProcessedRequest() {}

HistoryReadEventRequest::HistoryReadEventRequest(bool) {}
HistoryReadEventRequest::HistoryReadEventRequest() {}
HistoryReadEventRequest::HistoryReadEventRequest(void* handle) : DataRequest(handle) { initMembers(); }
HistoryReadEventRequest::~HistoryReadEventRequest() {}

BrowseRequest::BrowseRequest(bool) {}
BrowseRequest::BrowseRequest(void* handle) : DataRequest(handle) { initMembers(); }
BrowseRequest::~BrowseRequest() {}

BrowseNextRequest::BrowseNextRequest(bool) {}
BrowseNextRequest::BrowseNextRequest() {}
BrowseNextRequest::BrowseNextRequest(void* handle) : DataRequest(handle) { initMembers(); }
BrowseNextRequest::~BrowseNextRequest() {}

TranslateBrowsePathsToNodeIdsRequest::TranslateBrowsePathsToNodeIdsRequest(bool) {}
TranslateBrowsePathsToNodeIdsRequest::TranslateBrowsePathsToNodeIdsRequest(void* handle) : DataRequest(handle) {
    initMembers();
}
TranslateBrowsePathsToNodeIdsRequest::~TranslateBrowsePathsToNodeIdsRequest() {}

// ---------------------------------------------------------------- transactions

ReadTransaction::ReadTransaction(bool) {}
ReadTransaction::ReadTransaction(void* handle) : DataTransaction(handle) {}
ReadTransaction::~ReadTransaction() {}

double ReadTransaction::getMaxAge() const {
    double maxAge = 0.0;
    QxSReadTransactionGetMaxAge(getCoreHandle(), &maxAge);
    return maxAge;
}

tagEnumTimestampsToReturn ReadTransaction::getTimestampToReturn() const {
    unsigned int timestamps = 0;
    QxSReadTransactionGetTimestampToReturn(getCoreHandle(), &timestamps);
    return static_cast<tagEnumTimestampsToReturn>(timestamps);
}

tagEnumStatusCode ReadTransaction::updateTimeStamps(IDataValue* value, tagEnumAttributeId attribute) {
    // A value without a record has nothing to stamp: refused rather than passed on as a null record.
    DataValueStruct* record = value != nullptr ? static_cast<DataValueStruct*>(value->getInternHandle()) : nullptr;
    if (record == nullptr) return status(OpcUa_BadInvalidArgument);
    unsigned int result = 0;
    const unsigned int call = QxSReadTransactionUpdateTimeStamps(getCoreHandle(), record, attribute, &result);
    return status(call != 0 ? call : result);
}

namespace {

constexpr unsigned int cAttributeValue = 13;
constexpr unsigned int cCompleted = 3;

bool completed(const DataRequest& request) {
    return static_cast<unsigned int>(request.getRequestState()) == cCompleted;
}

// The read request's result with that status, completed.
void answerRead(ReadRequest& request, unsigned int code) {
    DataValue result(request.getDataValue());
    result.setStatusCode(status(code));
    request.setDataValue(&result);
    request.complete();
}

void answerWrite(WriteRequest& request, tagEnumStatusCode code) {
    request.setStatusCode(code);
    request.complete();
}

}  // namespace

tagEnumStatusCode ReadTransaction::handleRequests() {
    const std::vector<ObjectPointer<ReadRequest>> requests = getRequests();
    for (const ObjectPointer<ReadRequest>& request : requests) {
        if (request.get() == nullptr || completed(*request)) continue;
        const IReadValueId* item = request->getValueId();
        const IDataValue* arrived = request->getDataValue();
        // An item the server already refused keeps its verdict and reaches no node.
        if (item == nullptr || arrived == nullptr || arrived->getStatusCode() != 0) {
            request->complete();
            continue;
        }
        ObjectPointer<BaseNode> node = request->getNode();
        const INumericRange* range = item->getIndexRange();
        if (node.get() == nullptr) {
            answerRead(*request, OpcUa_BadNodeIdUnknown);
        } else if (static_cast<unsigned int>(item->getAttributeId()) != cAttributeValue && range != nullptr &&
                   range->getDimensions() > 0) {
            answerRead(*request, OpcUa_BadIndexRangeNoData);
        } else {
            node->handleReadRequest(this, request.get());
        }
    }
    return status(OpcUa_Good);
}

WriteTransaction::WriteTransaction(bool) {}
WriteTransaction::WriteTransaction(void* handle) : DataTransaction(handle) {}
WriteTransaction::~WriteTransaction() {}

tagEnumStatusCode WriteTransaction::handleRequests() {
    const std::vector<ObjectPointer<WriteRequest>> requests = getRequests();
    for (const ObjectPointer<WriteRequest>& request : requests) {
        if (request.get() == nullptr || completed(*request)) continue;
        IWriteValue* item = request->getWriteValue();
        if (item == nullptr || request->getStatusCode() != 0) {
            request->complete();
            continue;
        }
        ObjectPointer<BaseNode> node = request->getNode();
        const INumericRange* range = item->getIndexRange();
        const tagEnumStatusCode parsed = range != nullptr ? range->getParseResult() : status(OpcUa_Good);
        if (node.get() == nullptr) {
            answerWrite(*request, status(OpcUa_BadNodeIdUnknown));
        } else if (QxStatusIsBad(parsed)) {
            answerWrite(*request, parsed);
        } else if (static_cast<unsigned int>(item->getAttributeId()) != cAttributeValue && range != nullptr &&
                   range->getDimensions() > 0) {
            answerWrite(*request, status(OpcUa_BadIndexRangeNoData));
        } else {
            /* A Value write with a range goes to the node too: the node
             * merges the written part into its value (or refuses it). */
            node->handleWriteRequest(this, request.get());
        }
    }
    return status(OpcUa_Good);
}

MethodCallTransaction::MethodCallTransaction(bool) {}
MethodCallTransaction::MethodCallTransaction(void* handle) : DataTransaction(handle) {}
MethodCallTransaction::~MethodCallTransaction() {}

HistoryReadRawTransaction::HistoryReadRawTransaction() {}
HistoryReadRawTransaction::HistoryReadRawTransaction(void* handle) : DataTransaction(handle) {}
HistoryReadRawTransaction::~HistoryReadRawTransaction() {}

HistoryReadProcessedTransaction::HistoryReadProcessedTransaction() {}
HistoryReadProcessedTransaction::HistoryReadProcessedTransaction(void* handle) : DataTransaction(handle) {}
HistoryReadProcessedTransaction::~HistoryReadProcessedTransaction() {}

HistoryReadEventTransaction::HistoryReadEventTransaction() {}
HistoryReadEventTransaction::HistoryReadEventTransaction(void* handle) : DataTransaction(handle) {}
HistoryReadEventTransaction::~HistoryReadEventTransaction() {}

BrowseTransaction::BrowseTransaction(bool) {}
BrowseTransaction::BrowseTransaction(void* handle) : DataTransaction(handle) {}
BrowseTransaction::~BrowseTransaction() {}

BrowseNextTransaction::BrowseNextTransaction() {}
BrowseNextTransaction::BrowseNextTransaction(void* handle) : DataTransaction(handle) {}
BrowseNextTransaction::~BrowseNextTransaction() {}

TranslateBrowsePathsToNodeIdsTransaction::TranslateBrowsePathsToNodeIdsTransaction(bool) {}
TranslateBrowsePathsToNodeIdsTransaction::TranslateBrowsePathsToNodeIdsTransaction(void* handle)
    : DataTransaction(handle) {}
TranslateBrowsePathsToNodeIdsTransaction::~TranslateBrowsePathsToNodeIdsTransaction() {}

}  // namespace Server
}  // namespace Velquin
