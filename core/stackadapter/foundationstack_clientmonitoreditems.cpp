/* The client's monitored item services: CreateMonitoredItems,
 * ModifyMonitoredItems and DeleteMonitoredItems on the stack's records, and
 * create, modify, SetMonitoringMode and SetTriggering on monitored item
 * objects, blocking.
 *
 * No lock of the session or the subscription is held while a call waits
 * for the server (foundationstack.h): the items' settings are read under
 * the subscription's lock before the call, and what the server revised is
 * written under it after. Lock order: subscription, then item. */
#include <stdint.h>

#include <string>
#include <vector>

#include "clientservicecall.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsubscription.h"
#include "nalto_firstfew.h"
#include "opcua_encodeableobject.h"
#include "opcua_standardstatus.h"

using namespace ClientServiceCall;

namespace {

// Neither Bad nor Uncertain.
bool IsGood(unsigned int code) { return (code & 0xC0000000u) == 0; }
// The enum is judged by the same two severity bits. An Uncertain status such as 0x40000000 fails
// here just as 0x80000000 does, so !IsGood covers more than QxStatusIsBad; the two tests are not
// interchangeable below.
bool IsGood(tagEnumStatusCode status) { return IsGood(static_cast<unsigned int>(status)); }

// An id array of the stack's allocator, freed with the holder; never null for a good allocation.
struct IdArray {
    // A count of 0 still asks for one element, so a null pointer means that memory ran out, not
    // that the list was empty. The elements are not initialised: the caller writes the ids before
    // it hands the array to the stack.
    explicit IdArray(size_t count)
        : data(static_cast<OpcUa_UInt32*>(
              OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>((count > 0 ? count : 1) * sizeof(OpcUa_UInt32))))) {}
    ~IdArray() { OpcUa_Memory_Free(data); }
    // A copy would hold the same pointer, and both destructors would free it.
    IdArray(const IdArray&) = delete;
    IdArray& operator=(const IdArray&) = delete;
    OpcUa_UInt32* data;
};

// Holds a subscription's lock for the length of a scope, so the early returns inside the guarded
// blocks release it as well. The scope has to end before a call that waits for the server.
class SubscriptionLock {
public:
    // The guard keeps a reference to the lock the subscription hands out, so the subscription must
    // outlive the guard. Callers declare their heldSubscription pointer ahead of the guard, which
    // makes it go away after the guard.
    explicit SubscriptionLock(QxClientSubscription* subscription) : m_sync(subscription->getLock()) {
        m_sync.lock();
    }
    ~SubscriptionLock() { m_sync.unlock(); }
    SubscriptionLock(const SubscriptionLock&) = delete;
    SubscriptionLock& operator=(const SubscriptionLock&) = delete;

private:
    NaltoUtil::Sync& m_sync;
};

/* Whether a decoded body is a record of the type: by the type's id, since
 * the decoder hands out its type table's own copy of the type record, never
 * the record itself. */
bool BodyOfType(const OpcUa_ExtensionObject& object, const OpcUa_EncodeableType& type) {
    // EncodeableObject is one arm of the body's union, so this read has a meaning only when the
    // object's Encoding says that the body was decoded. WhereClauseResult tests that before it
    // calls here.
    const OpcUa_EncodeableType* bodyType = object.Body.EncodeableObject.Type;
    return bodyType != nullptr && bodyType->TypeId == type.TypeId;
}

/* The where-clause result of a filter result, when it is the decoded record
 * the type id names: the body's type is checked as well as the id, so that
 * a body of another record is never read as this one. */
const OpcUa_ContentFilterResult* WhereClauseResult(const OpcUa_ExtensionObject& filterResult, bool eventFilter) {
    // The order of the tests matters: the decoded arm of the body is read only once Encoding has
    // named it, and the numeric identifier below only once IdentifierType has. An answer without a
    // filter result, or with one the decoder left undecoded, ends here with null, which the
    // collector takes as nothing to report.
    if (filterResult.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject ||
        filterResult.Body.EncodeableObject.Object == nullptr ||
        filterResult.TypeId.NodeId.IdentifierType != OpcUa_IdentifierType_Numeric ||
        filterResult.TypeId.NodeId.NamespaceIndex != 0)
        return nullptr;
    const OpcUa_UInt32 id = filterResult.TypeId.NodeId.Identifier.Numeric;
    // The flag picks the one record that is looked for. For an event filter the where clause is
    // nested inside the event filter result; otherwise the body itself is the content filter
    // result. Any other type gives null and adds nothing to the log.
    if (eventFilter) {
        if (id != EventFilterResultStruct::EncodingId || !BodyOfType(filterResult, OpcUa_EventFilterResult_EncodeableType))
            return nullptr;
        // The pointer leads into the answer's own record and is good only as long as the results
        // array is. LogItemResults uses it up before the array goes back to the caller.
        return &static_cast<const OpcUa_EventFilterResult*>(filterResult.Body.EncodeableObject.Object)
                    ->WhereClauseResult;
    }
    if (id != ContentFilterResultStruct::EncodingId || !BodyOfType(filterResult, OpcUa_ContentFilterResult_EncodeableType))
        return nullptr;
    return static_cast<const OpcUa_ContentFilterResult*>(filterResult.Body.EncodeableObject.Object);
}

// The refusals of one answer, for one record.
using Refusals = NaltoUtil::FirstFew;

// Adds one refusal for each element and one for each operand that is not plain Good. An element
// with a bad status and two bad operands counts as three, so the total in the log can be larger
// than the number of items. The text goes to Refusals as a callable, which leaves it to add()
// whether the string is built at all.
void CollectContentFilterResult(int item, const OpcUa_ContentFilterResult* result, Refusals& refusals) {
    if (result == nullptr || result->ElementResults == nullptr) return;
    // Both counts here are signed values from the decoded answer; zero or a negative one runs the
    // loop no times.
    for (OpcUa_Int32 i = 0; i < result->NoOfElementResults; ++i) {
        // Valid until the end of the turn: the lambdas below capture it by reference.
        const OpcUa_ContentFilterElementResult& element = result->ElementResults[i];
        const auto name = [&] { return "item " + std::to_string(item) + " Content Filter element " + std::to_string(i); };
        if (element.StatusCode != OpcUa_Good)
            refusals.add([&] { return name() + " status " + OpcUa_StatusCode_Text(element.StatusCode); });
        // An element may come with a status and no operand codes. Its own status has been noted
        // above, so the loop goes on with the next element.
        if (element.OperandStatusCodes == nullptr) continue;
        for (OpcUa_Int32 j = 0; j < element.NoOfOperandStatusCodes; ++j)
            if (element.OperandStatusCodes[j] != OpcUa_Good)
                refusals.add([&] {
                    return name() + " operand " + std::to_string(j) +
                           " status " + OpcUa_StatusCode_Text(element.OperandStatusCodes[j]);
                });
    }
}

// At most two records for an answer of one result per item asked: the refused items, the refused filter parts.
template <typename Result>
void LogItemResults(int resultCount, const Result* results, bool eventFilter) {
    // An exchange for zero items passes the count check with a null array, and there is nothing to
    // report then.
    if (results == nullptr) return;
    // Kept apart because one item can land in both: its own status in the first, the parts of its
    // filter in the second.
    Refusals items, filters;
    // The number in the text is the position in the request, counted from 0. It fits the caller's
    // item list because this runs only after CountsMatch has held.
    for (int i = 0; i < resultCount; ++i) {
        if (results[i].StatusCode != OpcUa_Good)
            items.add([&] { return "item " + std::to_string(i) + " status " + OpcUa_StatusCode_Text(results[i].StatusCode); });
        CollectContentFilterResult(i, WhereClauseResult(results[i].FilterResult, eventFilter), filters);
    }
    if (items.count() > 0)
        CLIENT_SERVICE_LOG(Error, "The server refused " << items.count() << " of " << resultCount
                                                        << " monitored items: " << items.named());
    if (filters.count() > 0)
        CLIENT_SERVICE_LOG(Error, "The server refused " << filters.count()
                                                        << " content filter elements and operands: " << filters.named());
}

// A count without its array is none: nothing past it is ever read.
template <typename Record>
void NoCountWithoutArray(int& count, Record* records) {
    // Works on the caller's count and leaves the pointer alone, so its owner can still release the
    // array. An answer that claims 5 results with a null array becomes 0 results; with 5 items
    // asked, it then fails the count check instead of being read.
    if (records == nullptr || count < 0) count = 0;
}

// Writes one record, and looks at the diagnostic infos first. With 3 items asked, 2 results and 3
// infos, it reports 2 against 3 infos; with 2 results and no infos, or 2 of each, it reports 3
// expected and 2 actual. It is meant for counts already found wrong, since it logs one of the two
// messages in any case.
void LogCountMismatch(int asked, int resultCount, int infoCount) {
    if (infoCount != 0 && infoCount != resultCount)
        CLIENT_SERVICE_LOG(Error, "Number of results, does not match the number of diagnostic infos. Number of results = "
                                      << resultCount << " Number of diagnostic infos = " << infoCount);
    else
        CLIENT_SERVICE_LOG(Error, "Invalid response received from server. Expected number of results in response = "
                                      << asked << ", actual = " << resultCount);
}

// Good when the answer has one result per item asked and no or as many diagnostic infos.
bool CountsMatch(int asked, int resultCount, int infoCount) {
    // For 3 items asked, 3 results with 0 or 3 infos pass; 3 results with 2 infos fail, and so do
    // 2 results with 2 infos. Callers rely on this before they index the results by item.
    return (infoCount == 0 || infoCount == resultCount) && resultCount == asked;
}

/* The record services' common road. Create and modify differ only in the
 * stack call and in the filter result they look into. */
template <typename Call>
tagEnumStatusCode RecordExchange(FoundationStack& stack, QxClientSession* session, tagEnumServiceType serviceType,
                                 Call call) {
    // Lives until the return, so the header the stack reads stays valid through the call.
    RequestHeader header;
    // The header is filled before a channel is asked for. If that fails, no channel has been taken
    // and the session is not told of a finished request.
    tagEnumStatusCode status = FoundationStack::initHeader(header.h, session, serviceType);
    if (!IsGood(status)) {
        CLIENT_SERVICE_LOG(Error, "Failed to set authentication token in the request header: " << StatusName(status));
        return status;
    }
    // The holder covers the way out on a null handle; after the call the channel is released by
    // hand.
    HeldChannel channel(stack, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    ResponseHeader response;
    // This is where the thread waits for the server. The callable also stores the results for the
    // caller as a side effect, so what RecordExchange returns is the status alone.
    const tagEnumStatusCode callStatus = QxStatus(call(channel.handle(), &header.h, &response.h));
    // Given back before the session is told, so the channel is not held while
    // clientDoneServerRequest runs.
    channel.release();
    // The session gets the outcome of the stack call, not the server's verdict. A call that went
    // through with a bad ServiceResult is reported as good here and comes out bad in the return
    // value.
    FoundationStack::clientDoneServerRequest(session, callStatus);
    // The response header carries the server's answer only if the call itself went well, so
    // ServiceResult is read after this test and the call's own error wins.
    if (!IsGood(callStatus)) return callStatus;
    return QxStatus(response.h.ServiceResult);
}

/* Create and modify on stack records: one exchange whose results and
 * diagnostic infos the caller takes. The counts are checked before any
 * result is looked at: a wrong count is one record, and an answer of one
 * result per item asked has its refusals summed up in a record or two. */
template <typename Result, typename StackCall>
tagEnumStatusCode ItemRecordExchange(FoundationStack& stack, QxClientSession* session,
                                     tagEnumServiceType serviceType, bool eventFilter, int asked, int& resultCount,
                                     Result*& results, int& diagnosticInfoCount,
                                     OpcUa_DiagnosticInfo*& diagnosticInfos, StackCall call) {
    // The outputs are emptied before anything can fail. After a failed header or a missing channel
    // the caller finds counts of 0 and null arrays, and whatever its holders own then is empty.
    resultCount = 0;
    results = nullptr;
    diagnosticInfoCount = 0;
    diagnosticInfos = nullptr;
    const tagEnumStatusCode status = RecordExchange(
        stack, session, serviceType,
        [&](OpcUa_Channel channel, const OpcUa_RequestHeader* header, OpcUa_ResponseHeader* response) {
            // The stack writes into counts of its own integer type, which are then copied to the
            // caller's. The copy is made for a failed call too, so that an array which did arrive
            // keeps its length for the caller that has to clear it.
            OpcUa_Int32 n = 0, infos = 0;
            const OpcUa_StatusCode answer = call(channel, header, response, &n, &results, &infos, &diagnosticInfos);
            resultCount = n;
            diagnosticInfoCount = infos;
            return answer;
        });
    // Done ahead of the status test, so that count and array agree on the failing way out as well.
    NoCountWithoutArray(resultCount, results);
    NoCountWithoutArray(diagnosticInfoCount, diagnosticInfos);
    if (!IsGood(status)) return status;
    // A mismatch is logged but does not change the returned status. A caller that walks the
    // results by item has to call CountsMatch itself, as clientConnectMonitoredItems and
    // clientUpdateMonitoredItems do before they touch an answer.
    if (CountsMatch(asked, resultCount, diagnosticInfoCount))
        LogItemResults(resultCount, results, eventFilter);
    else
        LogCountMismatch(asked, resultCount, diagnosticInfoCount);
    return status;
}

}  // namespace

// ---------------------------------------------------------------- on stack records

tagEnumStatusCode FoundationStack::clientCreateMonitoredItems(QxClientSession* session, unsigned int subscriptionId,
                                                              OpcUa_TimestampsToReturn timestampsToReturn, int count,
                                                              const OpcUa_MonitoredItemCreateRequest* items,
                                                              int& resultCount,
                                                              OpcUa_MonitoredItemCreateResult*& results,
                                                              int& diagnosticInfoCount,
                                                              OpcUa_DiagnosticInfo*& diagnosticInfos) {
    // A refusal here comes before the outputs are reset, so they keep what the caller had put in
    // them. A count of 0 is accepted, with or without an array, and is sent as an empty request.
    if (session == nullptr || count < 0 || (count > 0 && items == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    // The flag true makes the log look for event filter results. The lambda may capture the
    // arguments by reference because the exchange runs it before it returns. The arrays the stack
    // allocates go to the caller, who has to clear and free them.
    return ItemRecordExchange(
        *this, session, ServiceType_CreateMonitoredItems, true, count, resultCount, results, diagnosticInfoCount,
        diagnosticInfos,
        [&](OpcUa_Channel channel, const OpcUa_RequestHeader* header, OpcUa_ResponseHeader* response,
            OpcUa_Int32* n, OpcUa_MonitoredItemCreateResult** out, OpcUa_Int32* infos, OpcUa_DiagnosticInfo** diag) {
            return s_clientStackApi.createMonitoredItems(channel, header, subscriptionId, timestampsToReturn, count,
                                                         items, response, n, out, infos, diag);
        });
}

// Takes the same road as the create service, with two differences: the stack call, and the flag
// false, by which a filter result counts as a content filter result itself. A good return covers
// the request as a whole; each item's own code is in the results, and the caller still has to
// check the counts.
tagEnumStatusCode FoundationStack::clientModifyMonitoredItems(QxClientSession* session, unsigned int subscriptionId,
                                                              OpcUa_TimestampsToReturn timestampsToReturn, int count,
                                                              const OpcUa_MonitoredItemModifyRequest* items,
                                                              int& resultCount,
                                                              OpcUa_MonitoredItemModifyResult*& results,
                                                              int& diagnosticInfoCount,
                                                              OpcUa_DiagnosticInfo*& diagnosticInfos) {
    if (session == nullptr || count < 0 || (count > 0 && items == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    return ItemRecordExchange(
        *this, session, ServiceType_ModifyMonitoredItems, false, count, resultCount, results, diagnosticInfoCount,
        diagnosticInfos,
        [&](OpcUa_Channel channel, const OpcUa_RequestHeader* header, OpcUa_ResponseHeader* response,
            OpcUa_Int32* n, OpcUa_MonitoredItemModifyResult** out, OpcUa_Int32* infos, OpcUa_DiagnosticInfo** diag) {
            return s_clientStackApi.modifyMonitoredItems(channel, header, subscriptionId, timestampsToReturn, count,
                                                         items, response, n, out, infos, diag);
        });
}

// Runs the exchange by itself rather than through RecordExchange, because the caller supplies the
// response header and keeps it afterwards. It neither compares the counts with the ids asked nor
// looks at the single codes: both are left to the caller, such as the overload below.
tagEnumStatusCode FoundationStack::clientDeleteMonitoredItems(QxClientSession* session, unsigned int subscriptionId,
                                                              int count, const unsigned int* monitoredItemIds,
                                                              OpcUa_ResponseHeader& responseHeader, int& resultCount,
                                                              OpcUa_StatusCode*& results, int& diagnosticInfoCount,
                                                              OpcUa_DiagnosticInfo*& diagnosticInfos) {
    if (session == nullptr || count < 0 || (count > 0 && monitoredItemIds == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    // Reset after the argument check and before the first step that can fail, so that each later
    // return leaves a matching pair of count and array.
    resultCount = 0;
    results = nullptr;
    diagnosticInfoCount = 0;
    diagnosticInfos = nullptr;
    RequestHeader header;
    tagEnumStatusCode status = initHeader(header.h, session, ServiceType_DeleteMonitoredItems);
    if (!IsGood(status)) {
        // A status without a text can give null, and streaming a null char pointer is undefined,
        // hence the replacement in the log line.
        const char* name = QxGetEnumStatusCodeString(status);
        CLIENT_SERVICE_LOG(Error, "Failed to set authentication token in the request header: "
                                      << (name != nullptr ? name : " -- null char* string -- "));
        return status;
    }
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    OpcUa_Int32 n = 0, infos = 0;
    // Null or mismatched output is not judged here; the counts are copied and put right first,
    // whatever the status, so the caller can release what arrived.
    status = QxStatus(s_clientStackApi.deleteMonitoredItems(channel.handle(), &header.h, subscriptionId, count,
                                                            monitoredItemIds, &responseHeader, &n, &results, &infos,
                                                            &diagnosticInfos));
    resultCount = n;
    diagnosticInfoCount = infos;
    channel.release();
    // As in RecordExchange, the session hears how the call went, after the channel is released and
    // before the server's ServiceResult is considered.
    clientDoneServerRequest(session, status);
    NoCountWithoutArray(resultCount, results);
    NoCountWithoutArray(diagnosticInfoCount, diagnosticInfos);
    if (!IsGood(status)) return status;
    // Good means that the server handled the request. Single ids may still have been refused in
    // the results.
    return QxStatus(responseHeader.ServiceResult);
}

// The delete service for callers that want plain codes. The holders below own the stack's arrays,
// and the codes are copied out, so nothing of the stack's memory leaves this method. On a failing
// return the vector is empty.
tagEnumStatusCode FoundationStack::clientDeleteMonitoredItems(QxClientSession* session, unsigned int subscriptionId,
                                                              int count, unsigned int* monitoredItemIds,
                                                              std::vector<tagEnumStatusCode>& results) {
    ResponseHeader response;
    // Status codes are plain numbers with nothing to clear one by one; diagnostic infos can own
    // memory, so their holder is given the clear function.
    Received<OpcUa_StatusCode> codes(NoClear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    results.clear();
    int resultCount = 0, infoCount = 0;
    const tagEnumStatusCode status =
        clientDeleteMonitoredItems(session, subscriptionId, count, const_cast<const unsigned int*>(monitoredItemIds),
                                   response.h, resultCount, codes.data, infoCount, infos.data);
    // The holders get their lengths before the first return below, so that they know how many
    // elements to clear on every way out.
    codes.count = resultCount;
    infos.count = infoCount;
    if (!IsGood(status)) {
        CLIENT_SERVICE_LOG(Error, "Failed to delete monitored items from server: " << StatusName(status));
        return status;
    }
    // Result i belongs to id i, which holds only if the counts agree. The check also guards the
    // loop below: a null array has had its count set to 0, so it can pass only when nothing was
    // asked.
    if (resultCount != count || (infoCount != 0 && infoCount != count)) {
        CLIENT_SERVICE_LOG(Error, "Mismatch in the number of results returned. Expected number of results = "
                                      << count << "actual number of results = " << resultCount
                                      << "actual number of diagnostic infos = " << infoCount);
        return QxStatus(OpcUa_Bad);
    }
    results.reserve(static_cast<size_t>(count));
    // A refused id shows up here and not in the return value. Deleting 3 items of which the server
    // refuses the second gives a good status and a bad results[1].
    for (int i = 0; i < count; ++i) results.push_back(QxStatus(codes.data[i]));
    return status;
}

// ---------------------------------------------------------------- on monitored item objects

tagEnumStatusCode FoundationStack::clientConnectMonitoredItems(QxClientSession* session,
                                                               QxClientSubscription* subscription,
                                                               std::vector<QxClientMonitoredItem*> items,
                                                               std::vector<tagEnumStatusCode>& results) {
    // Works in three steps: the items' settings are copied into create requests under the lock,
    // the exchange runs without it, and the server's ids and revised values are written back under
    // the lock again. The return value tells about the request, the results about the single
    // items.
    if (session == nullptr || subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    CLIENT_SERVICE_LOG(Info, "Connecting " << items.size() << " monitored items");
    // Cleared ahead of the item checks, so a null item leaves no results of an earlier call
    // behind.
    results.clear();
    for (QxClientMonitoredItem* item : items)
        if (item == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The stack takes the count as a signed 32-bit number, so a longer list is refused before it
    // is narrowed.
    if (items.size() > static_cast<size_t>(INT32_MAX)) return QxStatus(OpcUa_BadInvalidArgument);
    const int count = static_cast<int>(items.size());
    // Both objects are held across the blocking call. Being declared ahead of the guards, these
    // pointers are destroyed after them, and the lock a guard refers to is still there when it is
    // released.
    KwCmnPointer<QxClientSession> heldSession(session);
    KwCmnPointer<QxClientSubscription> heldSubscription(subscription);
    StackArray<OpcUa_MonitoredItemCreateRequest> requests(OpcUa_MonitoredItemCreateRequest_Initialize,
                                                          OpcUa_MonitoredItemCreateRequest_Clear);
    tagEnumStatusCode result = Good();
    unsigned int subscriptionId = 0;
    // The session's state is asked with no lock held: its lock comes before the subscription's.
    if (subscription->getSession() != session) {
        CLIENT_SERVICE_LOG(Error, "Subscription seems to be added to another session.");
        result = QxStatus(OpcUa_BadInvalidArgument);
    } else if (!session->isConnected_API()) {
        CLIENT_SERVICE_LOG(Error, "Session is not connected. Cannot connect monitored items.");
        result = QxStatus(OpcUa_BadInvalidState);
    } else if (!subscription->isConnected_API()) {
        CLIENT_SERVICE_LOG(Error, "Subscription is not connected. Cannot connect monitored items.");
        result = QxStatus(OpcUa_BadInvalidState);
    } else {
        // The guard ends with this branch, so the lock is already free when the failure is logged
        // or the exchange starts.
        SubscriptionLock guard(subscription);
        if (!requests.allocate(count)) {
            CLIENT_SERVICE_LOG(Error, "Failed to allocate memory for monitored items create request.");
            result = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            subscriptionId = subscription->getId_API();
            // From here on each entry reads Good until an answer replaces it. If the call fails
            // later, the entries still say Good, so they mean something only when the return value
            // is good.
            results.assign(items.size(), Good());
            // The first item whose settings cannot be read stops the loop, and then nothing is
            // sent: the server sees the whole list or none of it.
            for (int i = 0; i < count && IsGood(result); ++i) {
                QxClientMonitoredItem* item = items[static_cast<size_t>(i)];
                OpcUa_MonitoredItemCreateRequest& request = requests.data()[i];
                result = item->getNodeId(request.ItemToMonitor.NodeId);
                if (!IsGood(result)) {
                    CLIENT_SERVICE_LOG(Error, "Failed to set node ID: " << StatusName(result));
                    break;
                }
                request.ItemToMonitor.AttributeId = static_cast<OpcUa_UInt32>(item->getAttributeId_API());
                result = item->getIndexRange(request.ItemToMonitor.IndexRange);
                if (!IsGood(result)) {
                    CLIENT_SERVICE_LOG(Error, "Failed to set index range: " << StatusName(result));
                    break;
                }
                // The cast carries the number over unchanged, so the two enumerations have to
                // number their modes alike.
                request.MonitoringMode = static_cast<OpcUa_MonitoringMode>(item->getMonitoringMode_API());
                // The server sends this handle back with each notification, which is how the
                // client tells its items apart. The server's own id for the item is not known
                // until the answer arrives.
                request.RequestedParameters.ClientHandle = item->getClientHandle();
                request.RequestedParameters.SamplingInterval = item->getSamplingInterval_API();
                result = item->getFilterExtensionObject(request.RequestedParameters.Filter);
                if (!IsGood(result)) {
                    CLIENT_SERVICE_LOG(Error, "Failed to get monitored item filter: " << StatusName(result));
                    break;
                }
                request.RequestedParameters.QueueSize = item->getQueueSize_API();
                request.RequestedParameters.DiscardOldest = item->getDiscardOldest_API() ? OpcUa_True : OpcUa_False;
            }
        }
    }
    if (!IsGood(result)) {
        // An Uncertain status from an item also ends the call here. It has been logged where it
        // arose; this closing record is kept for Bad ones.
        if (QxStatusIsBad(result)) CLIENT_SERVICE_LOG(Error, "Connect monitored items failed: " << StatusName(result));
        return result;
    }
    Received<OpcUa_MonitoredItemCreateResult> answers(OpcUa_MonitoredItemCreateResult_Clear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    int resultCount = 0, infoCount = 0;
    // The requests array has to live through this call, since the stack encodes from it. No lock
    // is held while it waits.
    result = clientCreateMonitoredItems(session, subscriptionId, OpcUa_TimestampsToReturn_Both, count,
                                        requests.data(), resultCount, answers.data, infoCount, infos.data);
    answers.count = resultCount;
    infos.count = infoCount;
    if (!IsGood(result)) {
        CLIENT_SERVICE_LOG(Error, "Failed to make create monitor item request to server: " << StatusName(result));
    } else if (!CountsMatch(count, resultCount, infoCount)) {
        // The exchange returns a good status for wrong counts, so it is turned into a failure
        // here. Without agreeing counts, answer i could not be matched to items[i], and no item is
        // marked as created.
        result = QxStatus(OpcUa_Bad);  // logged by the exchange
    } else {
        // Taken afresh after the wait; setCreated then follows the lock order of subscription
        // before item.
        SubscriptionLock guard(subscription);
        int connected = 0;
        for (int i = 0; i < count; ++i) {
            const OpcUa_MonitoredItemCreateResult& answer = answers.data[i];
            // Stored for refused items too, so that the caller can see the reason for each.
            results[static_cast<size_t>(i)] = QxStatus(answer.StatusCode);
            // A refused item is left without a server id and does not fail the call. With the
            // answers Good, Bad, Good, two items are connected, results[1] carries the bad code
            // and the return value is good.
            if (!IsGood(answer.StatusCode)) continue;
            items[static_cast<size_t>(i)]->setCreated(answer.MonitoredItemId, answer.RevisedSamplingInterval,
                                                       answer.RevisedQueueSize);
            ++connected;
        }
        CLIENT_SERVICE_LOG(Info, "Connected " << connected << " monitored items");
    }
    if (QxStatusIsBad(result)) CLIENT_SERVICE_LOG(Error, "Connect monitored items failed: " << StatusName(result));
    return result;
}

// Sends the current settings of connected items and keeps their changed marks in step. The marks
// are cleared under the same lock as the settings are read, and set again for whatever the server
// did not take, so that a change made during the wait is not lost. There is no list of results: a
// refused item is told through its mark and an error event.
tagEnumStatusCode FoundationStack::clientUpdateMonitoredItems(QxClientSession* session,
                                                              QxClientSubscription* subscription, unsigned int count,
                                                              QxClientMonitoredItem** items) {
    if (session == nullptr || subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Nothing to send counts as done, and the items pointer is not looked at in this case.
    if (count < 1) return Good();
    if (items == nullptr || count > static_cast<unsigned int>(INT32_MAX)) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSubscription> heldSubscription(subscription);
    StackArray<OpcUa_MonitoredItemModifyRequest> requests(OpcUa_MonitoredItemModifyRequest_Initialize,
                                                          OpcUa_MonitoredItemModifyRequest_Clear);
    unsigned int subscriptionId = 0;
    {
        // Covers both the reading of the settings and the clearing of the marks. If it were
        // released in between, a setting changed at that moment would be missing from the request
        // and yet have its mark cleared.
        SubscriptionLock guard(subscription);
        if (!requests.allocate(static_cast<int>(count))) {
            CLIENT_SERVICE_LOG(Error, "Failed to allocate memory for monitored items modify request.");
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        // The whole list is read before any mark is cleared. If the third of four items fails, the
        // method returns with the marks of the first two as they were.
        for (unsigned int i = 0; i < count; ++i) {
            QxClientMonitoredItem* item = items[i];
            if (item == nullptr) {
                CLIENT_SERVICE_LOG(Error, "One of the monitored items provided is NULL. Monitored item index = " << i);
                return QxStatus(OpcUa_BadInvalidArgument);
            }
            // A modify request names the item by the id the server gave it, which an item that is
            // not connected does not have.
            if (!item->isConnected_API()) {
                CLIENT_SERVICE_LOG(Error,
                                   "One of the monitored items provided is not connected. Monitored item index = " << i);
                return QxStatus(OpcUa_BadInvalidState);
            }
            OpcUa_MonitoredItemModifyRequest& request = requests.data()[i];
            // Two numbers go along: the server's id says which item to change, and the client's
            // handle is stated again as part of the new parameters.
            request.MonitoredItemId = item->getMonitoredItemId();
            request.RequestedParameters.ClientHandle = item->getClientHandle();
            request.RequestedParameters.SamplingInterval = item->getSamplingInterval_API();
            const tagEnumStatusCode filter = item->getFilterExtensionObject(request.RequestedParameters.Filter);
            if (!IsGood(filter)) {
                CLIENT_SERVICE_LOG(Error, "Failed to get extension object from monitored item filter. Monitored item index = "
                                              << i << ". Error = " << StatusName(filter));
                return filter;
            }
            request.RequestedParameters.QueueSize = item->getQueueSize_API();
            request.RequestedParameters.DiscardOldest = item->getDiscardOldest_API() ? OpcUa_True : OpcUa_False;
        }
        // Sent as they stand now: a change from here on marks the item again.
        for (unsigned int i = 0; i < count; ++i) items[i]->setChanged(false);
        subscriptionId = subscription->getId_API();
    }
    // What the server did not take stays to be sent.
    auto markAll = [&] {
        // Takes the subscription's lock itself, so it is called only where no guard is in force:
        // both uses come before the guard that covers the answers.
        SubscriptionLock guard(subscription);
        for (unsigned int i = 0; i < count; ++i) items[i]->setChanged(true);
    };
    Received<OpcUa_MonitoredItemModifyResult> answers(OpcUa_MonitoredItemModifyResult_Clear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    int resultCount = 0, infoCount = 0;
    tagEnumStatusCode result =
        clientModifyMonitoredItems(session, subscriptionId, OpcUa_TimestampsToReturn_Both, static_cast<int>(count),
                                   requests.data(), resultCount, answers.data, infoCount, infos.data);
    answers.count = resultCount;
    infos.count = infoCount;
    if (!IsGood(result)) {
        CLIENT_SERVICE_LOG(Error, "Failed to make modify monitor item request to server: " << StatusName(result));
        // A failed request says nothing reliable about single items, so they are marked as a whole
        // and go out again with a later update.
        markAll();
        return result;
    }
    if (!CountsMatch(static_cast<int>(count), resultCount, infoCount)) {
        // With the wrong number of answers it is unknown which item was taken, so here too the
        // whole list is marked again.
        markAll();  // the mismatch is logged by the exchange
        return QxStatus(OpcUa_Bad);
    }
    // From here to the end the lock is held, so the revised values and marks of the list change as
    // one step for others who take it.
    SubscriptionLock guard(subscription);
    for (unsigned int i = 0; i < count; ++i) {
        const OpcUa_MonitoredItemModifyResult& answer = answers.data[i];
        // The server may grant other values than those asked for, and the item is told the granted
        // ones. An Uncertain code does not pass this test and is treated like a refusal.
        if (IsGood(answer.StatusCode)) {
            items[i]->setRevised(answer.RevisedSamplingInterval, answer.RevisedQueueSize);
        } else {
            // Only the refused item is marked again; those the server took stay unmarked.
            items[i]->setChanged(true);
            CLIENT_SERVICE_LOG(Error, "Bad response when trying to modify monitored item on server. Item index = "
                                          << i << ", " << StatusName(QxStatus(answer.StatusCode)));
            items[i]->postOnErrorEvent(QxStatus(answer.StatusCode));
        }
    }
    // Still good when single items were refused.
    return result;
}

// Asks the server to set one mode for the whole list. The items' own mode setting is not written
// here; the caller gets one code per item and the items with a failing code get an error event.
tagEnumStatusCode FoundationStack::clientSetMonitoringMode(QxClientSession* session,
                                                           QxClientSubscription* subscription, unsigned int count,
                                                           QxClientMonitoredItem** items, tagEnumMonitoringMode mode,
                                                           std::vector<tagEnumStatusCode>& results) {
    if (session == nullptr || subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Cleared before the remaining checks, so most failing returns leave the list empty; the
    // exception is a wrong number of diagnostic infos, explained below.
    results.clear();
    // An early way out for a session without a channel, before memory and header are spent. The
    // channel itself is taken further down, where its handle is tested again.
    if (session->getSecureChannel().isNull()) return QxStatus(OpcUa_BadInvalidState);
    if ((count > 0 && items == nullptr) || count > static_cast<unsigned int>(INT32_MAX))
        return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSubscription> heldSubscription(subscription);
    IdArray ids(count);
    if (ids.data == nullptr) {
        CLIENT_SERVICE_LOG(Error, "Failed to allocate memory for monitored item ids array.");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    RequestHeader header;
    // Filled before the subscription's lock is taken: this works on the session, whose lock comes
    // first in the order.
    tagEnumStatusCode result = initHeader(header.h, session, ServiceType_SetMonitoringMode);
    if (!IsGood(result)) {
        CLIENT_SERVICE_LOG(Error, "Failed to set authentication token in the request header: " << StatusName(result));
        return result;
    }
    unsigned int subscriptionId = 0;
    {
        // The ids are copied out under the lock, and the request is then built from the copies
        // alone, so the lock can be released before the wait.
        SubscriptionLock guard(subscription);
        for (unsigned int i = 0; i < count; ++i) {
            if (items[i] == nullptr) {
                CLIENT_SERVICE_LOG(Error, "NULL pointer occurred in monitored item.");
                return QxStatus(OpcUa_BadInternalError);
            }
            // The server numbers items within a subscription. The id of another subscription's
            // item could name a different item here, so the whole request is refused before it is
            // sent.
            if (items[i]->getSubscription().get() != subscription) {
                CLIENT_SERVICE_LOG(Error, "The monitored items, with index: " << i
                                                                              << " does not belong to this subscription.");
                return QxStatus(OpcUa_BadInvalidState);
            }
            ids.data[i] = items[i]->getMonitoredItemId();
        }
        subscriptionId = subscription->getId_API();
    }
    // Taken after the guard's block has ended, so the wait for the server happens without the
    // subscription's lock.
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    ResponseHeader response;
    Received<OpcUa_StatusCode> codes(NoClear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    // The stack writes arrays and counts straight into the holders, so they are complete on every
    // return after this.
    result = QxStatus(s_clientStackApi.setMonitoringMode(
        channel.handle(), &header.h, subscriptionId, static_cast<OpcUa_MonitoringMode>(mode),
        static_cast<OpcUa_Int32>(count), ids.data, &response.h, &codes.count, &codes.data, &infos.count, &infos.data));
    channel.release();
    // Tells a failed request from an answer whose diagnostic infos alone are off. It stays true
    // for a failed call, a bad ServiceResult or a wrong number of codes, and the last log line
    // applies; once the codes are accepted it is false, and LogCountMismatch has already written
    // the one record needed.
    bool requestFailed = true;
    if (IsGood(result)) result = QxStatus(response.h.ServiceResult);
    if (IsGood(result)) {
        if (codes.size() != static_cast<int>(count)) {
            CLIENT_SERVICE_LOG(Error, "Returned number of operation results does not match requested number of monitored items");
            result = QxStatus(OpcUa_Bad);
        } else {
            requestFailed = false;
            // Filled before the diagnostic infos are counted. For 3 items, 3 codes and 2 infos the
            // caller gets OpcUa_Bad together with the 3 codes, and no error events are posted.
            for (unsigned int i = 0; i < count; ++i) results.push_back(QxStatus(codes.data[i]));
            if (infos.size() != 0 && infos.size() != codes.size()) {
                LogCountMismatch(static_cast<int>(count), codes.size(), infos.size());
                result = QxStatus(OpcUa_Bad);
            } else {
                // Runs after the lock was released. A failing code gives a log line and an event
                // on that item, while the return value stays good.
                for (unsigned int j = 0; j < count; ++j) {
                    if (IsGood(codes.data[j])) continue;
                    CLIENT_SERVICE_LOG(Error, "Bad response when trying to set monitoring mode. Item index = "
                                                  << j << ", " << StatusName(QxStatus(codes.data[j])));
                    items[j]->postOnErrorEvent(QxStatus(codes.data[j]));
                }
            }
        }
    }
    if (requestFailed && !IsGood(result))
        CLIENT_SERVICE_LOG(Error, "Failed to make set monitoring mode request to server: " << StatusName(result));
    return result;
}

// Changes the links of one triggering item in a single request: the items to add and the items to
// remove, each list with its own results in its own order. Unlike the methods above, it treats
// only Bad as failure once the header is filled, so an Uncertain outcome goes on to the results.
tagEnumStatusCode FoundationStack::clientSetTriggering(QxClientSession* session, QxClientSubscription* subscription,
                                                       QxClientMonitoredItem* triggeringItem, unsigned long addCount,
                                                       QxClientMonitoredItem** addItems, unsigned long removeCount,
                                                       QxClientMonitoredItem** removeItems,
                                                       std::vector<tagEnumStatusCode>& addResults,
                                                       std::vector<tagEnumStatusCode>& removeResults) {
    // The counts are unsigned long, which can be 64 bits wide, and are narrowed to the stack's
    // signed 32-bit count later. An empty list may come with a null array.
    if (session == nullptr || subscription == nullptr || triggeringItem == nullptr ||
        (addCount != 0 && addItems == nullptr) || (removeCount != 0 && removeItems == nullptr) ||
        addCount > static_cast<unsigned long>(INT32_MAX) || removeCount > static_cast<unsigned long>(INT32_MAX))
        return QxStatus(OpcUa_BadInvalidArgument);
    if (session->getSecureChannel().isNull()) return QxStatus(OpcUa_BadInvalidState);
    // The result lists are cleared only after the checks above, so those refusals leave them as
    // the caller passed them.
    addResults.clear();
    removeResults.clear();
    // Without a connection the triggering item has no server id, and the request would have
    // nothing to hang the links on.
    if (!triggeringItem->isConnected_API()) return QxStatus(OpcUa_BadInvalidState);
    // Both lists are searched for null up front, since the loops under the lock use the pointers
    // without a test.
    for (unsigned long i = 0; i < addCount; ++i)
        if (addItems[i] == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    for (unsigned long i = 0; i < removeCount; ++i)
        if (removeItems[i] == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSubscription> heldSubscription(subscription);
    // An empty list still gets an array of one element, so null means a failed allocation for
    // either list.
    IdArray addIds(addCount), removeIds(removeCount);
    if (addIds.data == nullptr || removeIds.data == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    RequestHeader header;
    tagEnumStatusCode result = initHeader(header.h, session, ServiceType_SetTriggering);
    if (!IsGood(result)) {
        CLIENT_SERVICE_LOG(Error, "Failed to set authentication token in the request header: " << StatusName(result));
        // An Uncertain status is turned into OpcUa_Bad, since no request was sent and a caller
        // that tests only for Bad would take it for success.
        return QxStatusIsBad(result) ? result : QxStatus(OpcUa_Bad);
    }
    unsigned int subscriptionId = 0, triggeringId = 0;
    {
        SubscriptionLock guard(subscription);
        // An item that is not connected is sent as id 0 instead of being left out. That keeps the
        // positions: for items A, B, C with B not connected the ids are A's, 0 and C's, and code 2
        // still belongs to C. The server decides on the 0.
        for (unsigned long i = 0; i < addCount; ++i)
            addIds.data[i] = addItems[i]->isConnected_API() ? addItems[i]->getMonitoredItemId() : 0;
        for (unsigned long i = 0; i < removeCount; ++i)
            removeIds.data[i] = removeItems[i]->isConnected_API() ? removeItems[i]->getMonitoredItemId() : 0;
        subscriptionId = subscription->getId_API();
        triggeringId = triggeringItem->getMonitoredItemId();
    }
    // Sized before the call and Good throughout, so the loops at the end need to write only the
    // failures. If the method fails in between, the lists still read Good, and the return value
    // has to be looked at first.
    addResults.assign(addCount, Good());
    removeResults.assign(removeCount, Good());
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    ResponseHeader response;
    Received<OpcUa_StatusCode> addCodes(NoClear), removeCodes(NoClear);
    Received<OpcUa_DiagnosticInfo> addInfos(OpcUa_DiagnosticInfo_Clear), removeInfos(OpcUa_DiagnosticInfo_Clear);
    // The add and the remove list travel in one request, and each comes back with codes and
    // diagnostic infos of its own.
    result = QxStatus(s_clientStackApi.setTriggering(
        channel.handle(), &header.h, subscriptionId, triggeringId, static_cast<OpcUa_Int32>(addCount), addIds.data,
        static_cast<OpcUa_Int32>(removeCount), removeIds.data, &response.h, &addCodes.count, &addCodes.data,
        &addInfos.count, &addInfos.data, &removeCodes.count, &removeCodes.data, &removeInfos.count,
        &removeInfos.data));
    channel.release();
    if (QxStatusIsBad(result)) return result;
    // Only a Bad verdict of the server ends the call; a ServiceResult that is Uncertain is not
    // passed on, as the last line returns the status of the stack call.
    if (OpcUa_IsBad(response.h.ServiceResult)) return QxStatus(response.h.ServiceResult);
    const int adds = static_cast<int>(addCount), removes = static_cast<int>(removeCount);
    // The four counts are checked before any code is read, so a mismatch in the remove list also
    // keeps the add codes from being stored. With 2 adds and 1 remove, 2 and 1 codes are needed,
    // with either no infos or just as many.
    if (addCodes.size() != adds) {
        CLIENT_SERVICE_LOG(Error, "Mismatch in number of add results. Expected: " << adds << ", actual: "
                                                                                  << addCodes.size());
        return QxStatus(OpcUa_Bad);
    }
    if (addInfos.size() != 0 && addInfos.size() != adds) {
        CLIENT_SERVICE_LOG(Error, "Mismatch in number of diagnostic info results for the add operation. Expected: "
                                      << adds << ", actual: " << addInfos.size());
        return QxStatus(OpcUa_Bad);
    }
    if (removeCodes.size() != removes) {
        CLIENT_SERVICE_LOG(Error, "Mismatch in number of remove results. Expected: " << removes << ", actual: "
                                                                                     << removeCodes.size());
        return QxStatus(OpcUa_Bad);
    }
    if (removeInfos.size() != 0 && removeInfos.size() != removes) {
        CLIENT_SERVICE_LOG(Error, "Mismatch in number of diagnostic info results for the remove operation. Expected: "
                                      << removes << ", actual: " << removeInfos.size());
        return QxStatus(OpcUa_Bad);
    }
    // Only Bad codes replace the Good set above, so an Uncertain code reads as Good to the caller.
    for (int i = 0; i < adds; ++i)
        if (OpcUa_IsBad(addCodes.data[i])) addResults[static_cast<size_t>(i)] = QxStatus(addCodes.data[i]);
    for (int i = 0; i < removes; ++i)
        if (OpcUa_IsBad(removeCodes.data[i])) removeResults[static_cast<size_t>(i)] = QxStatus(removeCodes.data[i]);
    // A refused link does not show here: adding 2 items of which the server refuses one returns
    // the call's status, with the bad code in addResults.
    return result;
}
