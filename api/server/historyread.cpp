/* The history reads: the requests' item and result accessors, the
 * transactions' details, their default handleRequests and the Variable's
 * defaults. The library keeps no history: the defaults hand each request to
 * the node that holds it, whose handlers the application overrides. */
#include <stdint.h>

#include "api/server/addressspaceroot.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerHistoryReadApi.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {
namespace Server {

namespace {

// The cast keeps the number exactly as it is, so no status code is translated or lost on the way
// into the enum the API returns.
tagEnumStatusCode statusApiServerHistoryRead(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }

// The Variable a history request names, asked of the core on first use (no lock held while asking) and kept.
ObjectPointer<Variable> cachedVariable(std::mutex& lock, ObjectPointer<BaseNode>& cache, void* request,
                                       unsigned int (*get)(void*, void**)) {
    {
        // This guard covers only the look at the cache and is dropped before the core is asked, so
        // a second caller may get past this point while the first is still asking.
        std::lock_guard<std::mutex> guard(lock);
        if (cache.get() != nullptr) return ObjectPointer<Variable>(dynamic_cast<Variable*>(cache.get()));
    }
    void* core = nullptr;
    ObjectPointer<BaseNode> node;
    if (request != nullptr && get(request, &core) == 0 && core != nullptr) {
        // The registry's pointer comes back as void*, so it has to become a Base before the
        // dynamic casts can find out what the node really is. A node that is no Variable leaves
        // node null.
        Base* twin = static_cast<Base*>(QxGetApiHandle(core, true));
        if (dynamic_cast<Variable*>(twin) != nullptr) node = dynamic_cast<BaseNode*>(twin);
        // The release comes after both casts, because the twin may not outlive it when nobody else
        // holds it.
        if (twin != nullptr) twin->release();
    }
    std::lock_guard<std::mutex> guard(lock);
    // Two callers may arrive here with an answer each; the first one's is kept and the second
    // returns that one as well. A null answer leaves the cache empty, so a failed lookup is tried
    // again on the next call.
    if (cache.get() == nullptr) cache = node;
    return ObjectPointer<Variable>(dynamic_cast<Variable*>(cache.get()));
}

/* Hands copies of items to the core through a temporary list of pointers to
 * their records. When the list or the core's copies cannot be allocated the
 * request is completed with BadOutOfMemory: left open, a handler that goes
 * on to complete it would answer Good with none of its data. */
template <class Record, class Item>
tagEnumStatusCode setResults(DataRequest& request, const std::vector<Item>& items,
                             unsigned int (*set)(void*, uint32_t, const Record* const*),
                             unsigned int (*setStatus)(void*, uint32_t)) {
    void* core = request.getCoreHandle();
    // Neither of these two early returns touches the request, so it stays open and the caller
    // still has to complete it.
    if (core == nullptr) return statusApiServerHistoryRead(OpcUa_BadInternalError);
    // Keeps both the count and the list's size in bytes within 32 bits: with 8-byte pointers the
    // limit is 4294967295 / 8 = 536870911 items. The test must come before the cast below, which
    // would cut a larger size short.
    if (items.size() > UINT32_MAX / sizeof(const Record*)) return statusApiServerHistoryRead(OpcUa_BadOutOfRange);
    const uint32_t count = static_cast<uint32_t>(items.size());
    const Record* none = nullptr;
    const Record** list = &none;  // the core wants a list even for none
    if (count != 0) {
        list = static_cast<const Record**>(QxAllocateMemory(sizeof(const Record*) * count));
        if (list == nullptr) {
            // The status is set first, since completing ends the request with whatever status it
            // holds by then.
            setStatus(core, OpcUa_BadOutOfMemory);
            request.complete();
            return statusApiServerHistoryRead(OpcUa_BadOutOfMemory);
        }
        // Only addresses go into the list; the records stay owned by items, which must live until
        // set returns.
        for (uint32_t i = 0; i < count; ++i) list[i] = static_cast<const Record*>(items[i].getInternHandle());
    }
    const unsigned int call = set(core, count, list);
    // With no items, list points at the local variable none, which did not come from the allocator
    // and must not be freed.
    if (count != 0) QxFreeMemory(list);
    // This is the one failure of set that closes the request. After any other error it is still
    // open, and the status returned below is the only sign of it.
    if (call == OpcUa_BadOutOfMemory) {
        setStatus(core, OpcUa_BadOutOfMemory);
        request.complete();
    }
    return statusApiServerHistoryRead(call);
}

// The getter fills the record inside id through its handle and returns 0 on success. On failure a
// fresh NodeId is returned instead of id, so nothing a failed call may have written gets out.
// rangeOf and timeOf follow the same rule.
template <class Getter>
NodeId nodeIdOfApiServerHistoryRead(void* core, Getter get) {
    NodeId id;
    if (core == nullptr || get(core, static_cast<NodeIdStruct*>(id.getInternHandle())) != 0) return NodeId();
    return id;
}

template <class Getter>
NumericRange rangeOf(void* core, Getter get) {
    NumericRange range;
    if (core == nullptr || get(core, static_cast<NumericRangeStruct*>(range.getInternHandle())) != 0)
        return NumericRange();
    return range;
}

template <class Getter>
DateTime timeOf(void* core, Getter get) {
    DateTime time;
    if (core == nullptr || get(core, static_cast<DateTimeStruct*>(time.getInternHandle())) != 0) return DateTime();
    return time;
}

// Unlike the helpers above, this one does not look at the getter's status: when the core is null
// or the getter writes nothing, the result is the enum value for 0, which is Source in OPC UA.
template <class Getter>
tagEnumTimestampsToReturn timestampsOf(void* core, Getter get) {
    uint32_t timestamps = 0;
    if (core != nullptr) get(core, &timestamps);
    return static_cast<tagEnumTimestampsToReturn>(timestamps);
}

// The default of the raw and processed reads: each Good request to its Variable.
template <class Transaction, class Request>
tagEnumStatusCode dispatchToVariables(Transaction* transaction,
                                      tagEnumStatusCode (Variable::*handle)(Transaction*, Request*)) {
    // The function's own result is always Good; what went wrong with one node is told in that
    // request's status. Each request must end up completed, either here or by the Variable's
    // handler, whose return value is not looked at.
    for (const ObjectPointer<Request>& request : transaction->getRequests()) {
        // The test is for exactly Good, so a request carrying another code, even an informational
        // one, is completed as it stands and does not reach a Variable.
        if (static_cast<unsigned int>(request->getStatusCode()) != OpcUa_Good) {
            request->complete();
            continue;
        }
        // The pointer is null when the core finds no node or one that is not a Variable, say an
        // Object; both cases get BadNodeIdUnknown below.
        ObjectPointer<Variable> variable = request->getVariable();
        if (variable.get() != nullptr) {
            ((*variable).*handle)(transaction, request.get());
        } else {
            request->setStatusCode(statusApiServerHistoryRead(OpcUa_BadNodeIdUnknown));
            request->complete();
        }
    }
    return statusApiServerHistoryRead(OpcUa_Good);
}

}  // namespace

// ---------------------------------------------------------------- requests

NodeId HistoryReadRawRequest::getNodeId() const { return nodeIdOfApiServerHistoryRead(getCoreHandle(), QxSHistoryReadRawRequestGetNodeId); }
NumericRange HistoryReadRawRequest::getIndexRange() const {
    return rangeOf(getCoreHandle(), QxSHistoryReadRawRequestGetIndexRange);
}
ObjectPointer<Variable> HistoryReadRawRequest::getVariable() {
    return cachedVariable(m_variableLock, m_variable, getCoreHandle(), QxSHistoryReadRawRequestGetVariable);
}
// The cast lets the const form share the lookup above, which may fill m_variable. So even this
// const call can write to the request, guarded by m_variableLock.
ObjectPointer<const Variable> HistoryReadRawRequest::getVariable() const {
    return const_cast<HistoryReadRawRequest*>(this)->getVariable();
}
// After a Good return the handler must still complete the request itself; after BadOutOfMemory
// that has been done already.
tagEnumStatusCode HistoryReadRawRequest::setDataValues(const std::vector<DataValue>& values) {
    return setResults(*this, values, QxSHistoryReadRawRequestSetDataValues, QxSHistoryReadRawRequestSetStatusCode);
}

NodeId HistoryReadProcessedRequest::getNodeId() const {
    return nodeIdOfApiServerHistoryRead(getCoreHandle(), QxSHistoryReadProcessedRequestGetNodeId);
}
NumericRange HistoryReadProcessedRequest::getIndexRange() const {
    return rangeOf(getCoreHandle(), QxSHistoryReadProcessedRequestGetIndexRange);
}
ObjectPointer<Variable> HistoryReadProcessedRequest::getVariable() {
    return cachedVariable(m_variableLock, m_variable, getCoreHandle(), QxSHistoryReadProcessedRequestGetVariable);
}
ObjectPointer<const Variable> HistoryReadProcessedRequest::getVariable() const {
    return const_cast<HistoryReadProcessedRequest*>(this)->getVariable();
}
tagEnumStatusCode HistoryReadProcessedRequest::setDataValues(const std::vector<DataValue>& values) {
    return setResults(*this, values, QxSHistoryReadProcessedRequestSetDataValues,
                      QxSHistoryReadProcessedRequestSetStatusCode);
}
NodeId HistoryReadProcessedRequest::getAggregateType() const {
    return nodeIdOfApiServerHistoryRead(getCoreHandle(), QxSHistoryReadProcessedRequestGetAggregateType);
}

// HistoryReadEventTransaction::handleRequests finds the node from this id, and it looks for an
// Object instead of a Variable.
NodeId HistoryReadEventRequest::getNodeId() const {
    return nodeIdOfApiServerHistoryRead(getCoreHandle(), QxSHistoryReadEventRequestGetNodeId);
}
NumericRange HistoryReadEventRequest::getIndexRange() const {
    return rangeOf(getCoreHandle(), QxSHistoryReadEventRequestGetIndexRange);
}
tagEnumStatusCode HistoryReadEventRequest::setEvents(const std::vector<HistoryEventFieldList>& events) {
    return setResults(*this, events, QxSHistoryReadEventRequestSetEvents, QxSHistoryReadEventRequestSetStatusCode);
}

// ---------------------------------------------------------------- transactions

DateTime HistoryReadRawTransaction::getStartTime() const {
    return timeOf(getCoreHandle(), QxSHistoryReadRawTransactionGetStartTime);
}
DateTime HistoryReadRawTransaction::getEndTime() const {
    return timeOf(getCoreHandle(), QxSHistoryReadRawTransactionGetEndTime);
}
// An unbound transaction gives 0, and so does a call that writes nothing; in OPC UA a limit of 0
// means that the client set none.
unsigned int HistoryReadRawTransaction::getMaxNumberOfValuesPerNode() const {
    uint32_t count = 0;
    if (getCoreHandle() != nullptr) QxSHistoryReadRawTransactionGetMaxNumberOfValuesPerNode(getCoreHandle(), &count);
    return count;
}
// The core writes a byte, and any value but 0 counts as true; without a core the answer is false.
bool HistoryReadRawTransaction::returnBoundingValues() const {
    uint8_t bounds = 0;
    if (getCoreHandle() != nullptr) QxSHistoryReadRawTransactionReturnBoundingValues(getCoreHandle(), &bounds);
    return bounds != 0;
}
tagEnumTimestampsToReturn HistoryReadRawTransaction::getTimestampToReturn() const {
    return timestampsOf(getCoreHandle(), QxSHistoryReadRawTransactionGetTimestampsToReturn);
}
tagEnumStatusCode HistoryReadRawTransaction::handleRequests() {
    return dispatchToVariables(this, &Variable::handleHistoryReadRawRequest);
}

DateTime HistoryReadProcessedTransaction::getStartTime() const {
    return timeOf(getCoreHandle(), QxSHistoryReadProcessedTransactionGetStartTime);
}
DateTime HistoryReadProcessedTransaction::getEndTime() const {
    return timeOf(getCoreHandle(), QxSHistoryReadProcessedTransactionGetEndTime);
}
// OPC UA gives this interval in milliseconds, so 60000.0 asks for one value per minute; 0.0 is
// what remains without a core.
double HistoryReadProcessedTransaction::getProcessingInterval() const {
    double interval = 0.0;
    if (getCoreHandle() != nullptr) QxSHistoryReadProcessedTransactionGetProcessingInterval(getCoreHandle(), &interval);
    return interval;
}
// If the call fails, a default configuration is returned rather than one the core may have filled
// in part.
Velquin::AggregateConfiguration HistoryReadProcessedTransaction::getAggregateConfiguration() const {
    Velquin::AggregateConfiguration configuration;
    if (getCoreHandle() == nullptr ||
        QxSHistoryReadProcessedTransactionGetAggregateConfiguration(
            getCoreHandle(), static_cast<AggregateConfigurationStruct*>(configuration.getInternHandle())) != 0)
        return Velquin::AggregateConfiguration();
    return configuration;
}
tagEnumTimestampsToReturn HistoryReadProcessedTransaction::getTimestampToReturn() const {
    return timestampsOf(getCoreHandle(), QxSHistoryReadProcessedTransactionGetTimestampsToReturn);
}
tagEnumStatusCode HistoryReadProcessedTransaction::handleRequests() {
    return dispatchToVariables(this, &Variable::handleHistoryReadProcessedRequest);
}

DateTime HistoryReadEventTransaction::getStartTime() const {
    return timeOf(getCoreHandle(), QxSHistoryReadEventTransactionGetStartTime);
}
DateTime HistoryReadEventTransaction::getEndTime() const {
    return timeOf(getCoreHandle(), QxSHistoryReadEventTransactionGetEndTime);
}
unsigned int HistoryReadEventTransaction::getMaxNumberOfValuesPerNode() const {
    uint32_t count = 0;
    if (getCoreHandle() != nullptr) QxSHistoryReadEventTransactionGetMaxNumberOfValuesPerNode(getCoreHandle(), &count);
    return count;
}
// Two statuses meet here: the call's own, where anything but 0 becomes BadInternalError, and the
// one the core writes about the filter, which is returned when the call worked. Because result
// starts as BadInternalError, a call that writes no status does not pass as Good.
tagEnumStatusCode HistoryReadEventTransaction::getFilter(EventFilter& filter) const {
    uint32_t result = OpcUa_BadInternalError;
    if (getCoreHandle() == nullptr ||
        QxSHistoryReadEventTransactionGetFilter(getCoreHandle(), static_cast<EventFilterStruct*>(filter.getInternHandle()),
                                                &result) != 0)
        return statusApiServerHistoryRead(OpcUa_BadInternalError);
    return statusApiServerHistoryRead(result);
}
tagEnumTimestampsToReturn HistoryReadEventTransaction::getTimestampToReturn() const {
    return timestampsOf(getCoreHandle(), QxSHistoryReadEventTransactionGetTimestampsToReturn);
}
tagEnumStatusCode HistoryReadEventTransaction::handleRequests() {
    // Event history is asked of Objects, so this loop finds the node through the address space
    // instead of using dispatchToVariables. Without a root no node is found, and a request that
    // was still Good ends with BadNodeIdUnknown.
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    for (const ObjectPointer<HistoryReadEventRequest>& request : getRequests()) {
        if (static_cast<unsigned int>(request->getStatusCode()) != OpcUa_Good) {
            request->complete();
            continue;
        }
        const NodeId id = request->getNodeId();
        ObjectPointer<BaseNode> node = root.get() != nullptr ? root->getNode(&id) : ObjectPointer<BaseNode>();
        // Both tests must pass: node class 1, which is Object in OPC UA, and a twin that really is
        // an Object. A Variable, class 2, gives null here.
        Object* object = node.get() != nullptr && static_cast<unsigned int>(node->getNodeClass()) == 1
                             ? dynamic_cast<Object*>(node.get())
                             : nullptr;
        if (object != nullptr) {
            // From here the handler has to complete the request; its return value is not used.
            object->handleHistoryReadEventRequest(this, request.get());
        } else {
            request->setStatusCode(statusApiServerHistoryRead(OpcUa_BadNodeIdUnknown));
            request->complete();
        }
    }
    return statusApiServerHistoryRead(OpcUa_Good);
}

// ---------------------------------------------------------------- Variable's defaults

tagEnumStatusCode Variable::handleHistoryReadRawRequest(HistoryReadRawTransaction*, HistoryReadRawRequest* request) {
    if (request == nullptr) return statusApiServerHistoryRead(OpcUa_BadInvalidArgument);
    // GoodNoData tells the client that the read worked but found nothing. The Good returned below
    // only says that the request was dealt with, not what the client gets.
    request->setStatusCode(statusApiServerHistoryRead(OpcUa_GoodNoData));
    request->complete();
    return statusApiServerHistoryRead(OpcUa_Good);
}

tagEnumStatusCode Variable::handleHistoryReadProcessedRequest(HistoryReadProcessedTransaction* transaction,
                                                              HistoryReadProcessedRequest* request) {
    if (request == nullptr) return statusApiServerHistoryRead(OpcUa_BadInvalidArgument);
    // With both times set, the refusal is about the aggregate, which this default does not
    // compute; with either one missing, or no transaction, it is about the arguments. A start time
    // without an end time, for instance, gives BadInvalidArgument.
    const bool timesSet = transaction != nullptr && !transaction->getStartTime().isNull() &&
                          !transaction->getEndTime().isNull();
    request->setStatusCode(statusApiServerHistoryRead(timesSet ? OpcUa_BadAggregateNotSupported : OpcUa_BadInvalidArgument));
    request->complete();
    return statusApiServerHistoryRead(OpcUa_Good);
}

}  // namespace Server
}  // namespace Velquin
