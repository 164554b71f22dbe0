// The client's monitored item services against a scripted stack: what each sends for the items' settings,
// what it answers and writes back into the items for each shape of answer (faults, wrong counts, refused
// items, filter results of every kind), and which refusals reach the items as error events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "opcua_standardstatus.h"
#include "core/application/qxapplication.h"
#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_thread.h"
#include "nalto_workitem.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientmonitoreditems_test {

namespace {

// How a filter result in an answer looks.
/* EventWhereDecoded and ContentWhereDecoded: the body's type is the decoder's
 * own copy of the type record (its table holds copies), as in a response from
 * the wire. */
enum class FilterResult {
    // FillFilterResult returns at once for this kind, so the answer keeps the filter result that
    // the record's Initialize left, type id included.
    None,
    // The pair that fits: type id 736 with an event filter result as the body, whose where clause
    // FillWhere fills with two refusals.
    EventWhere,
    ContentWhere,
    // Keeps id 736 but carries a content filter result. A reader that casts by the id alone would
    // take the body for the wrong record, so the test expects no refusal to be logged from it.
    EventIdOtherBody,
    // Id 736 again, but the body is four raw bytes in binary encoding, so there is no record
    // object to cast to.
    EventIdBinaryBody,
    EventWhereDecoded,
    ContentWhereDecoded,
    EventWhereWide  // a hostile answer: thousands of refused elements, each with refused operands
};

// One item of a create or modify request as it was sent.
struct SentItem {
    // The values are copied out of the request while the stub runs, so that a test can check them
    // after the service call has returned without depending on the request's own memory.
    OpcUa_UInt16 ns = 0;
    // Which of these are filled depends on the service: a create leaves monitoredItemId at 0, a
    // modify leaves ns, node and attributeId at 0, since each request carries only its own part.
    // The other fields come from the parameters both requests share.
    OpcUa_UInt32 node = 0, attributeId = 0, monitoredItemId = 0, clientHandle = 0, queueSize = 0, filterId = 0;
    std::string indexRange;
    // Tells a null string from an empty one; indexRange is "" in both cases, so a check for "no
    // range was sent" has to look here.
    bool noIndexRange = true;
    OpcUa_MonitoringMode mode = OpcUa_MonitoringMode_Disabled;
    OpcUa_Double samplingInterval = 0;
    OpcUa_Boolean discardOldest = OpcUa_False;
    // selectClauses stays -1 unless the filter was sent as an event filter record; 0 would mean an
    // event filter without clauses. In the same way filterEncoding shows whether a filter body was
    // sent at all.
    OpcUa_Int32 filterEncoding = 0, selectClauses = -1;
};

// What the scripted server answers, and what it was sent.
struct Script {
    std::mutex lock;
    // The names of the item services in the order they were called, written by Note. The
    // subscription services and the method call do not add to it, so an empty list proves that no
    // item service ran, not that nothing at all was sent.
    std::vector<std::string> sent;
    // Two levels of failure. callStatus is what the stub function itself returns, as when a
    // request times out; serviceResult goes into the response header, as when the server answers
    // with a fault. The cases vary them separately because the client has to look at both.
    OpcUa_StatusCode callStatus = OpcUa_Good, serviceResult = OpcUa_Good;
    // The two counts work differently: results may be -1 to follow the request, while diagnostics
    // is taken as it stands, so 0 sends none and 3 sends three blank records however many items
    // were asked.
    int results = -1, diagnostics = 0;           // -1: one result per item asked
    // Indexed by the position within one call, so each chunk of a longer request starts again at
    // the first code. The same list serves create, modify, delete and SetMonitoringMode; a test
    // that sets it for one of them must clear it before it calls another that should succeed.
    std::vector<OpcUa_StatusCode> codes;         // per item, Good beyond
    FilterResult filterResult = FilterResult::None;  // on the first result
    // What the last create or modify carried.
    std::vector<SentItem> created, modified;
    // Starts at a value the tests do not expect, so a check for Both proves that the client sent
    // it.
    OpcUa_TimestampsToReturn timestamps = OpcUa_TimestampsToReturn_Neither;
    // ids holds what the last delete or SetMonitoringMode named, whichever came later. The three
    // lists survive clearScript, so a check that nothing was deleted needs ids cleared by hand
    // first.
    std::vector<OpcUa_UInt32> ids, addIds, removeIds;
    OpcUa_UInt32 triggeringId = 0;
    OpcUa_MonitoringMode mode = OpcUa_MonitoringMode_Disabled;
    // SetTriggering: counts of the add and remove answers (-1: as asked) and their codes.
    int addResults = -1, addDiagnostics = 0, removeResults = -1, removeDiagnostics = 0;
    // Separate from codes, because SetTriggering answers two lists at once and each may have its
    // own refusals. Positions beyond a list are answered Good.
    std::vector<OpcUa_StatusCode> addCodes, removeCodes;
    // The size of each create call; the call (counted from 0) that fails as a whole, -1 for none.
    std::vector<int> createSizes;
    // Compared with the number of sizes recorded so far less one, so clearing createSizes also
    // restarts the count of calls.
    int failingCreate = -1;
    // What CreateSubscription and DeleteSubscriptions answer.
    OpcUa_StatusCode subscriptionResult = OpcUa_Good, deleteSubscriptionResult = OpcUa_Good;
    // The per-subscription results of a good DeleteSubscriptions (empty: all Good).
    std::vector<OpcUa_StatusCode> deleteResultCodes;
    // The fixture's subscription takes 9 in SetUp. A test that creates a further subscription on
    // the same session sets another id first, since an id already held by a connected subscription
    // of the session makes the connect fail.
    OpcUa_UInt32 subscriptionId = 9;  // the id a create answers
    // Both count requests, not subscriptions: a single deletion that names two subscriptions
    // raises the second counter by one, which is how a test shows that they went out together.
    int subscriptionsCreated = 0, subscriptionsDeleted = 0;
    // What SetPublishingMode (the probe of a kept subscription) answers for the subscription.
    OpcUa_StatusCode publishingModeResult = OpcUa_Good;
    // Raised before the answer is made, so refused and failed requests count as well.
    int subscriptionsModified = 0;
    // Each SetMonitoringMode: its mode and ids.
    std::vector<std::pair<OpcUa_MonitoringMode, std::vector<OpcUa_UInt32>>> modeCalls;
};
// The stack's client functions are plain function pointers without room for a context, so the
// stubs find their script here. SetUp points it at the fixture's script and TearDown resets it;
// the stubs use it without a check, so no item or subscription service may run outside that span.
Script* g_script = nullptr;

// Create and modify requests carry the same parameter record, so both forms of Sent fill their
// items through here. The filter's type id is copied whatever the body looks like, which lets a
// test check the id and the encoding apart from each other.
void Parameters(SentItem& out, const OpcUa_MonitoringParameters& p) {
    out.clientHandle = p.ClientHandle;
    out.samplingInterval = p.SamplingInterval;
    out.queueSize = p.QueueSize;
    out.discardOldest = p.DiscardOldest;
    out.filterId = p.Filter.TypeId.NodeId.Identifier.Numeric;
    out.filterEncoding = p.Filter.Encoding;
    // The type is compared by the address of the stack's own type record before the body is cast.
    // Any other body, such as a data change filter, leaves selectClauses at -1 instead of being
    // read as an event filter.
    if (p.Filter.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
        p.Filter.Body.EncodeableObject.Type == &OpcUa_EventFilter_EncodeableType)
        out.selectClauses = static_cast<OpcUa_EventFilter*>(p.Filter.Body.EncodeableObject.Object)->NoOfSelectClauses;
}

// Turns the request's array into a list of the same length and order, so entry i of the list
// belongs to item i of the request. Each call replaces what the script held, which means that
// after a chunked create only the last chunk can be looked at.
std::vector<SentItem> Sent(int count, const OpcUa_MonitoredItemCreateRequest* items) {
    std::vector<SentItem> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const OpcUa_MonitoredItemCreateRequest& r = items[i];
        out[i].ns = r.ItemToMonitor.NodeId.NamespaceIndex;
        out[i].node = r.ItemToMonitor.NodeId.Identifier.Numeric;
        out[i].attributeId = r.ItemToMonitor.AttributeId;
        // The raw string is null when no range was set. That is kept in noIndexRange before the
        // null is replaced by "", since a std::string must not be built from a null pointer.
        const char* range = OpcUa_String_GetRawString(&r.ItemToMonitor.IndexRange);
        out[i].noIndexRange = range == nullptr;
        out[i].indexRange = range != nullptr ? range : "";
        out[i].mode = r.MonitoringMode;
        Parameters(out[i], r.RequestedParameters);
    }
    return out;
}

// A modify names its item by the server's id and not by node and attribute, so only the id and the
// parameters are copied; the remaining fields keep their defaults.
std::vector<SentItem> Sent(int count, const OpcUa_MonitoredItemModifyRequest* items) {
    std::vector<SentItem> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        out[i].monitoredItemId = items[i].MonitoredItemId;
        Parameters(out[i], items[i].RequestedParameters);
    }
    return out;
}

// Called near the top of each item service stub, before any scripted failure, so a request that
// fails is recorded as sent too.
void Note(const char* service) { g_script->sent.push_back(service); }

// Answers Good without calling the connection state callback and without filling any certificate
// or policy argument. Nothing therefore tells the session that it is connected, and SetUp has to
// set that state by hand.
OpcUa_StatusCode StubConnect(OpcUa_Channel, const OpcUa_CharA*, OpcUa_Channel_PfnConnectionStateChanged*, OpcUa_Void*,
                             OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_Void*, OpcUa_String*,
                             OpcUa_Int32, OpcUa_UInt32, OpcUa_UInt32) {
    return OpcUa_Good;
}
// Replaced so that closing the channel in TearDown does not reach the real stack for a channel
// that was never really opened.
OpcUa_StatusCode StubDisconnect(OpcUa_Channel) { return OpcUa_Good; }
// Fills only the id and the service result; the revised interval and counts are left as the caller
// passed them. Tests of revised subscription values use ModifySubscription instead.
OpcUa_StatusCode StubCreateSubscription(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_Double, OpcUa_UInt32,
                                        OpcUa_UInt32, OpcUa_UInt32, OpcUa_Boolean, OpcUa_Byte,
                                        OpcUa_ResponseHeader* header, OpcUa_UInt32* id, OpcUa_Double*, OpcUa_UInt32*,
                                        OpcUa_UInt32*) {
    // The refusal is put into the header while the function itself returns Good. The client has to
    // find it there, and the id written below must not count as a subscription when the header is
    // bad.
    header->ServiceResult = g_script->subscriptionResult;
    ++g_script->subscriptionsCreated;
    *id = g_script->subscriptionId;
    return OpcUa_Good;
}

OpcUa_StatusCode StubDeleteSubscriptions(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_Int32 count,
                                         const OpcUa_UInt32*, OpcUa_ResponseHeader* header, OpcUa_Int32* resultCount,
                                         OpcUa_StatusCode** results, OpcUa_Int32* diagnosticCount,
                                         OpcUa_DiagnosticInfo** diagnostics) {
    // Counted before the outcome is decided, so a deletion that is scripted to time out still
    // shows as one request.
    ++g_script->subscriptionsDeleted;
    // The scripted status travels as a service result even when a test calls it a time-out; the
    // function itself returns Good. A bad status also brings a result count of 0, whatever number
    // of subscriptions was asked.
    header->ServiceResult = g_script->deleteSubscriptionResult;
    *resultCount = OpcUa_IsGood(g_script->deleteSubscriptionResult) ? count : 0;
    *results = static_cast<OpcUa_StatusCode*>(OpcUa_Memory_Alloc(sizeof(OpcUa_StatusCode) * (count > 0 ? count : 1)));
    // One result per subscription in request order. With the codes Good and
    // BadSubscriptionIdInvalid for two subscriptions, only the second is unknown to the server;
    // without codes all are Good. The array has room for at least one entry, so a request of 0
    // does not allocate 0 bytes.
    for (int i = 0; i < count; ++i)
        (*results)[i] = static_cast<size_t>(i) < g_script->deleteResultCodes.size() ? g_script->deleteResultCodes[i]
                                                                                    : OpcUa_Good;
    *diagnosticCount = 0;
    *diagnostics = nullptr;
    return OpcUa_Good;
}

OpcUa_StatusCode StubSetPublishingModeOfMembers(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_Boolean,
                                                OpcUa_Int32 count, const OpcUa_UInt32*, OpcUa_ResponseHeader* header,
                                                OpcUa_Int32* resultCount, OpcUa_StatusCode** results,
                                                OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    // The service as a whole succeeds here; a refusal is told only in the per-subscription
    // results. A client that looked at the header alone would take a lost subscription for a kept
    // one.
    header->ServiceResult = OpcUa_Good;
    *resultCount = count;
    *results = static_cast<OpcUa_StatusCode*>(OpcUa_Memory_Alloc(sizeof(OpcUa_StatusCode) * (count > 0 ? count : 1)));
    // All the subscriptions named get the same code, which is enough because the tests send one at
    // a time.
    for (int i = 0; i < count; ++i) (*results)[i] = g_script->publishingModeResult;
    *diagnosticCount = 0;
    *diagnostics = nullptr;
    return OpcUa_Good;
}

OpcUa_StatusCode StubModifySubscriptionOfMembers(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32,
                                                 OpcUa_Double interval, OpcUa_UInt32 lifeTime, OpcUa_UInt32 keepAlive,
                                                 OpcUa_UInt32, OpcUa_Byte, OpcUa_ResponseHeader* header,
                                                 OpcUa_Double* revisedInterval, OpcUa_UInt32* revisedLifeTime,
                                                 OpcUa_UInt32* revisedKeepAlive) {
    // The revised values are derived from the request so that they can be told from it: an
    // interval of 250 comes back as 500, a life time count of 40 as 41 and a keep-alive count of 5
    // as 6. They are written even when the answer is a refusal, which lets a test prove that the
    // client ignores them then.
    ++g_script->subscriptionsModified;
    header->ServiceResult = g_script->serviceResult;
    *revisedInterval = interval * 2;
    *revisedLifeTime = lifeTime + 1;
    *revisedKeepAlive = keepAlive + 1;
    return g_script->callStatus;
}

// A negative script value means "as many as were asked". 0 is a real count and is returned as it
// is, so 0 gives an answer without results and not the default.
int Answered(int asked, int scripted) { return scripted < 0 ? asked : scripted; }

// Builds a result array of exactly count entries: a shorter list is filled up with Good, a longer
// one is cut. Codes(3, {Good, BadNodeIdUnknown}) gives Good, BadNodeIdUnknown, Good. The array
// comes from the stack's allocator, like the arrays of a decoded response, and not from new.
OpcUa_StatusCode* Codes(int count, const std::vector<OpcUa_StatusCode>& codes) {
    // No results means a null array, the same shape a response with an empty list has.
    if (count <= 0) return nullptr;
    auto* out = static_cast<OpcUa_StatusCode*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_StatusCode)));
    for (int i = 0; i < count; ++i) out[i] = i < static_cast<int>(codes.size()) ? codes[i] : OpcUa_Good;
    return out;
}

// The records hold nothing; the tests care only about how many there are compared with the number
// of results. Each one is initialized all the same, because whoever clears the response will go
// through them.
OpcUa_DiagnosticInfo* Diagnostics(int count) {
    if (count <= 0) return nullptr;
    auto* out = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_DiagnosticInfo)));
    for (int i = 0; i < count; ++i) OpcUa_DiagnosticInfo_Initialize(&out[i]);
    return out;
}

// Each of count elements refused with operands refused operands.
void FillWideWhere(OpcUa_ContentFilterResult& where, int count, int operands) {
    where.NoOfElementResults = count;
    where.ElementResults = static_cast<OpcUa_ContentFilterElementResult*>(
        OpcUa_Memory_Alloc(count * sizeof(OpcUa_ContentFilterElementResult)));
    // Each element gets an operand array of its own, so that clearing the elements one by one
    // frees each array once. Count elements with operands operands give count * (1 + operands)
    // refusals in all.
    for (int i = 0; i < count; ++i) {
        OpcUa_ContentFilterElementResult& element = where.ElementResults[i];
        OpcUa_ContentFilterElementResult_Initialize(&element);
        element.StatusCode = OpcUa_BadFilterOperandInvalid;
        element.NoOfOperandStatusCodes = operands;
        // The temporary list is as long as the operand count, so no operand falls back to the Good
        // that Codes uses for missing entries.
        element.OperandStatusCodes = Codes(operands, std::vector<OpcUa_StatusCode>(operands, OpcUa_BadNodeIdUnknown));
    }
}

// Element 0 refused, with its second operand refused; element 1 accepted.
void FillWhere(OpcUa_ContentFilterResult& where) {
    where.NoOfElementResults = 2;
    where.ElementResults = static_cast<OpcUa_ContentFilterElementResult*>(
        OpcUa_Memory_Alloc(2 * sizeof(OpcUa_ContentFilterElementResult)));
    // Both elements are initialized before the first is changed. The second is not touched again
    // and so stands for an accepted element without operands.
    for (int i = 0; i < 2; ++i) OpcUa_ContentFilterElementResult_Initialize(&where.ElementResults[i]);
    OpcUa_ContentFilterElementResult& refused = where.ElementResults[0];
    refused.StatusCode = OpcUa_BadFilterOperandInvalid;
    refused.NoOfOperandStatusCodes = 2;
    // Together with the element's own status this makes two refusals in one result, which is the
    // number the expected log line names. The Good first operand shows that the operand's index,
    // 1, is counted over all operands and not over the refused ones.
    refused.OperandStatusCodes = Codes(2, {OpcUa_Good, OpcUa_BadNodeIdUnknown});
}

// Builds the body for the kind asked and writes the type id afterwards. Because the id is set last
// and by hand, it stands whatever the creation of the extension put there, and that makes an id
// possible that does not fit its body.
void FillFilterResult(OpcUa_ExtensionObject& out, FilterResult kind) {
    OpcUa_Void* body = nullptr;
    // The id the event kinds share; only the cases with a content filter result that is meant to
    // fit change it to 609.
    unsigned int typeId = 736;
    switch (kind) {
        case FilterResult::None:
            return;
        case FilterResult::EventWhere:
            // The stack creates the record inside the extension object and hands back a pointer to
            // it. The extension owns the record, so filling it through body is enough and it must
            // not be freed here.
            OpcUa_EncodeableObject_CreateExtension(&OpcUa_EventFilterResult_EncodeableType, &out, &body);
            FillWhere(static_cast<OpcUa_EventFilterResult*>(body)->WhereClauseResult);
            break;
        case FilterResult::EventWhereWide:
            OpcUa_EncodeableObject_CreateExtension(&OpcUa_EventFilterResult_EncodeableType, &out, &body);
            // 2000 refused elements with 5 refused operands each: 2000 + 2000 * 5 = 12000 refusals
            // from a single item.
            FillWideWhere(static_cast<OpcUa_EventFilterResult*>(body)->WhereClauseResult, 2000, 5);
            break;
        case FilterResult::ContentWhere:
            // Set in this case but not for EventIdOtherBody, which builds the very same body. The
            // id is the sole difference between the two kinds.
            typeId = 609;
            OpcUa_EncodeableObject_CreateExtension(&OpcUa_ContentFilterResult_EncodeableType, &out, &body);
            FillWhere(*static_cast<OpcUa_ContentFilterResult*>(body));
            break;
        case FilterResult::EventIdOtherBody:  // the id says one record, the body is another
            OpcUa_EncodeableObject_CreateExtension(&OpcUa_ContentFilterResult_EncodeableType, &out, &body);
            FillWhere(*static_cast<OpcUa_ContentFilterResult*>(body));
            break;
        case FilterResult::EventWhereDecoded: {
            // A copy with the same contents at another address, so a reader that compares type
            // pointers would not recognise it. It is static because the extension object refers to
            // its type for as long as it lives, which is longer than this function runs.
            static OpcUa_EncodeableType tableCopy = OpcUa_EventFilterResult_EncodeableType;
            OpcUa_EncodeableObject_CreateExtension(&tableCopy, &out, &body);
            FillWhere(static_cast<OpcUa_EventFilterResult*>(body)->WhereClauseResult);
            break;
        }
        case FilterResult::ContentWhereDecoded: {
            // The same trick for the other record: equal contents, another address, and a life
            // time beyond any answer that refers to it.
            static OpcUa_EncodeableType tableCopy = OpcUa_ContentFilterResult_EncodeableType;
            typeId = 609;
            OpcUa_EncodeableObject_CreateExtension(&tableCopy, &out, &body);
            FillWhere(*static_cast<OpcUa_ContentFilterResult*>(body));
            break;
        }
        case FilterResult::EventIdBinaryBody:  // not decoded
            // The encoding is set by hand here, since there is no record to create. The bytes come
            // from the stack's allocator, because clearing the extension object releases them.
            out.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            OpcUa_ByteString_Initialize(&out.Body.Binary);
            out.Body.Binary.Length = 4;
            out.Body.Binary.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(4));
            memset(out.Body.Binary.Data, 0xFF, 4);
            break;
    }
    // The whole id is written, kind and namespace too, so the result does not depend on what the
    // branches above left in it.
    out.TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    out.TypeId.NodeId.NamespaceIndex = 0;
    out.TypeId.NodeId.Identifier.Numeric = typeId;
}

// Plays the server for a create. It records the request, then answers in the shape the script asks
// for: a failure of the whole call, a wrong number of results, refusals of single items or a
// filter result on the first. A refused item still carries an id and revised values, so a client
// that wrote them back without looking at the status would be found out.
OpcUa_StatusCode StubCreateItems(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32,
                                 OpcUa_TimestampsToReturn timestamps, OpcUa_Int32 count,
                                 const OpcUa_MonitoredItemCreateRequest* items, OpcUa_ResponseHeader* header,
                                 OpcUa_Int32* resultCount, OpcUa_MonitoredItemCreateResult** results,
                                 OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    Script& s = *g_script;
    Note("Create");
    s.timestamps = timestamps;
    s.created = Sent(count, items);
    // The size is recorded before the check for a scripted failure, so the failing call appears in
    // the list as well.
    s.createSizes.push_back(count);
    // The size just added makes size - 1 the index of this call. With failingCreate at 1, the
    // second call finds two sizes, 2 - 1 = 1, and fails; at -1 no call matches.
    if (static_cast<int>(s.createSizes.size()) - 1 == s.failingCreate) {
        *resultCount = 0;
        *results = nullptr;
        *diagnosticCount = 0;
        *diagnostics = nullptr;
        // Leaves with empty outputs and a bad return value, as a request that got no answer would.
        // The header is not touched, so the return value alone carries the failure.
        return OpcUa_BadTimeout;
    }
    header->ServiceResult = s.serviceResult;
    *resultCount = Answered(count, s.results);
    *results = nullptr;
    // A result count of 0 leaves the array null, so a fault looks like a response without any
    // results.
    if (*resultCount > 0) {
        *results = static_cast<OpcUa_MonitoredItemCreateResult*>(
            OpcUa_Memory_Alloc(*resultCount * sizeof(OpcUa_MonitoredItemCreateResult)));
        for (int i = 0; i < *resultCount; ++i) {
            OpcUa_MonitoredItemCreateResult& r = (*results)[i];
            OpcUa_MonitoredItemCreateResult_Initialize(&r);
            // A code that is missing for a position counts as Good, which keeps the cases short:
            // naming one code refuses the first item only.
            r.StatusCode = i < static_cast<int>(s.codes.size()) ? s.codes[i] : OpcUa_Good;
            // The ids start at 100 again with each call. In one call of three items they are 100,
            // 101 and 102, but across chunks they repeat, so a test must not use them to tell
            // items of different calls apart.
            r.MonitoredItemId = 100 + i;
            // Twice the interval and one more than the queue size, so a revised value can be told
            // from the requested one: 200 becomes 400 and 2 becomes 3. The check of i against
            // count matters when the script asks for more results than items, since items has only
            // count entries.
            r.RevisedSamplingInterval = i < count ? items[i].RequestedParameters.SamplingInterval * 2 : 0;
            r.RevisedQueueSize = i < count ? items[i].RequestedParameters.QueueSize + 1 : 0;
            // One item is enough to show which filter results are logged, and the expected log
            // text can then name item 0.
            if (i == 0) FillFilterResult(r.FilterResult, s.filterResult);
        }
    }
    *diagnosticCount = s.diagnostics;
    *diagnostics = Diagnostics(s.diagnostics);
    // A scripted call status is returned after the outputs were filled, so with results at -1 the
    // client gets a full set of good-looking results along with a failure and has to discard them.
    return s.callStatus;
}

// The counterpart of StubCreateItems for a modify. Its results have no item id, and its revised
// values are derived differently, so that a test can tell which of the two services last wrote to
// an item.
OpcUa_StatusCode StubModifyItems(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32,
                                 OpcUa_TimestampsToReturn timestamps, OpcUa_Int32 count,
                                 const OpcUa_MonitoredItemModifyRequest* items, OpcUa_ResponseHeader* header,
                                 OpcUa_Int32* resultCount, OpcUa_MonitoredItemModifyResult** results,
                                 OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    Script& s = *g_script;
    Note("Modify");
    s.timestamps = timestamps;
    s.modified = Sent(count, items);
    header->ServiceResult = s.serviceResult;
    *resultCount = Answered(count, s.results);
    *results = nullptr;
    // The same rules as for a create: a null array without results, Good for the positions the
    // script does not name.
    if (*resultCount > 0) {
        *results = static_cast<OpcUa_MonitoredItemModifyResult*>(
            OpcUa_Memory_Alloc(*resultCount * sizeof(OpcUa_MonitoredItemModifyResult)));
        for (int i = 0; i < *resultCount; ++i) {
            OpcUa_MonitoredItemModifyResult& r = (*results)[i];
            OpcUa_MonitoredItemModifyResult_Initialize(&r);
            r.StatusCode = i < static_cast<int>(s.codes.size()) ? s.codes[i] : OpcUa_Good;
            // Three times the interval and three more than the queue size, against twice and one
            // more in a create. An item whose revised interval still shows the create's factor was
            // not written by the modify.
            r.RevisedSamplingInterval = i < count ? items[i].RequestedParameters.SamplingInterval * 3 : 0;
            r.RevisedQueueSize = i < count ? items[i].RequestedParameters.QueueSize + 3 : 0;
            if (i == 0) FillFilterResult(r.FilterResult, s.filterResult);
        }
    }
    *diagnosticCount = s.diagnostics;
    *diagnostics = Diagnostics(s.diagnostics);
    return s.callStatus;
}

// Copies the ids before answering, so a test can check what was asked for even when the delete is
// scripted to fail.
OpcUa_StatusCode StubDeleteItems(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32, OpcUa_Int32 count,
                                 const OpcUa_UInt32* ids, OpcUa_ResponseHeader* header, OpcUa_Int32* resultCount,
                                 OpcUa_StatusCode** results, OpcUa_Int32* diagnosticCount,
                                 OpcUa_DiagnosticInfo** diagnostics) {
    Script& s = *g_script;
    Note("Delete");
    s.ids.assign(ids, ids + count);
    header->ServiceResult = s.serviceResult;
    *resultCount = Answered(count, s.results);
    *results = Codes(*resultCount, s.codes);
    *diagnosticCount = s.diagnostics;
    *diagnostics = Diagnostics(s.diagnostics);
    return s.callStatus;
}

// Keeps the last mode and ids in the script's own fields and in addition adds both to modeCalls.
// The history is what shows the order and the sizes of the requests when one change is sent in
// several of them.
OpcUa_StatusCode StubSetMonitoringMode(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32,
                                       OpcUa_MonitoringMode mode, OpcUa_Int32 count, const OpcUa_UInt32* ids,
                                       OpcUa_ResponseHeader* header, OpcUa_Int32* resultCount,
                                       OpcUa_StatusCode** results, OpcUa_Int32* diagnosticCount,
                                       OpcUa_DiagnosticInfo** diagnostics) {
    Script& s = *g_script;
    Note("SetMonitoringMode");
    s.mode = mode;
    s.ids.assign(ids, ids + count);
    // Uses the list just copied and not the request's pointer, so the entry does not depend on the
    // caller's memory.
    s.modeCalls.push_back({mode, s.ids});
    header->ServiceResult = s.serviceResult;
    *resultCount = Answered(count, s.results);
    *results = Codes(*resultCount, s.codes);
    *diagnosticCount = s.diagnostics;
    *diagnostics = Diagnostics(s.diagnostics);
    return s.callStatus;
}

// Answers the links to add and the links to remove independently of each other: four counts and
// two lists of codes. That lets a test spoil exactly one of the four counts and see which mismatch
// the client names.
OpcUa_StatusCode StubSetTriggering(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32, OpcUa_UInt32 triggering,
                                   OpcUa_Int32 addCount, const OpcUa_UInt32* addIds, OpcUa_Int32 removeCount,
                                   const OpcUa_UInt32* removeIds, OpcUa_ResponseHeader* header,
                                   OpcUa_Int32* addResultCount, OpcUa_StatusCode** addResults,
                                   OpcUa_Int32* addDiagnosticCount, OpcUa_DiagnosticInfo** addDiagnostics,
                                   OpcUa_Int32* removeResultCount, OpcUa_StatusCode** removeResults,
                                   OpcUa_Int32* removeDiagnosticCount, OpcUa_DiagnosticInfo** removeDiagnostics) {
    Script& s = *g_script;
    Note("SetTriggering");
    s.triggeringId = triggering;
    // With a count of 0 the range is empty and the list ends up empty, even when the caller has no
    // array for that half.
    s.addIds.assign(addIds, addIds + addCount);
    s.removeIds.assign(removeIds, removeIds + removeCount);
    // One service result stands for both halves, so a fault cannot refuse the additions alone.
    header->ServiceResult = s.serviceResult;
    *addResultCount = Answered(addCount, s.addResults);
    *addResults = Codes(*addResultCount, s.addCodes);
    *addDiagnosticCount = s.addDiagnostics;
    *addDiagnostics = Diagnostics(s.addDiagnostics);
    *removeResultCount = Answered(removeCount, s.removeResults);
    *removeResults = Codes(*removeResultCount, s.removeCodes);
    *removeDiagnosticCount = s.removeDiagnostics;
    *removeDiagnostics = Diagnostics(s.removeDiagnostics);
    return s.callStatus;
}

// Records the errors its items report.
class ItemObserver : public IClientMonitoredItemCallback {
public:
    // The observer is a member of the fixture or lives on the stack, never on its own on the heap,
    // so the references its items take must not decide when it is destroyed. It has to outlive the
    // items that report to it.
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    // Records instead of checking, so that the test can compare the whole sequence once the events
    // are through. The lock is needed because the callback need not run on the test's own thread.
    void onStateChange(QxClientMonitoredItem* item, bool connected) override {
        std::lock_guard<std::mutex> guard(mutex);
        changes.push_back({item, connected});
    }
    std::vector<std::pair<QxClientMonitoredItem*, bool>> changes;
    // Stores the plain numeric code next to the item, which makes the pairs comparable with the
    // stack's status constants.
    void onError(QxClientMonitoredItem* item, tagEnumStatusCode status) override {
        std::lock_guard<std::mutex> guard(mutex);
        errors.push_back({item, code(status)});
    }
    std::mutex mutex;
    std::vector<std::pair<QxClientMonitoredItem*, unsigned int>> errors;
};

// Keeps the order in which the records were written, so a test may compare the whole list when the
// order is part of what it checks. Warnings and lower levels are left out.
std::vector<std::string> Errors(LogCapture& log) {
    std::vector<std::string> texts;
    for (const CapturedRecord& record : log.records())
        if (record.level == NaltoUtil::TraceLevel::Error) texts.push_back(record.message);
    return texts;
}

/* Keeps what the out-of-sync reports carried (each report the set of its
 * items; 0 stands for a subscription's own report) and hands every other
 * event to the session. */
class ReportingSession : public QxClientSession {
public:
    // Takes the two kinds of report out of the stream. Because it returns without calling the base
    // class, the session does not start to bring the items back in step by itself, which would
    // send requests the test did not ask for.
    void processEvent(QxEvent* event) override {
        if (event != nullptr && (event->m_typeCode == 202 || event->m_typeCode == 103)) {
            std::set<QxClientMonitoredItem*> set;
            auto** items = reinterpret_cast<QxClientMonitoredItem**>(event->m_argument3);
            // An event of type 202 holds an array of items in its third argument and their number
            // in its second. For type 103 the loop does not run at all, so its arguments are not
            // read as items.
            for (uint64_t i = 0; event->m_typeCode == 202 && items != nullptr && i < event->m_argument2; ++i)
                set.insert(items[i]);
            // A null entry marks the report of a subscription. A set that holds nothing but null
            // therefore reads as "the subscription itself is out of step" in the expectations.
            if (event->m_typeCode == 103) set.insert(nullptr);
            std::lock_guard<std::mutex> guard(mutex);
            reports.push_back(set);
            return;
        }
        QxClientSession::processEvent(event);
    }
    // Hands over what was collected and leaves the list empty. The tests use it both to read the
    // reports and, called without using the result, to throw away those that the preparation of a
    // case caused.
    std::vector<std::set<QxClientMonitoredItem*>> takeReports() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::set<QxClientMonitoredItem*>> out;
        out.swap(reports);
        return out;
    }
    std::mutex mutex;
    std::vector<std::set<QxClientMonitoredItem*>> reports;
};

class ClientMonitoredItems : public ::testing::Test {
protected:
    // The order matters: the statics come first because the rest builds on them, the event
    // dispatcher and the processor run before there is anything to report, and the script is in
    // place before the first stub can be called.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        ASSERT_EQ(code(processor.start()), OpcUa_Good);
        g_script = &script;
        // Starts from the default table and replaces single entries, so a service without a stub
        // keeps its default function instead of becoming a null pointer.
        FoundationStack::ClientStackApi api = FoundationStack::defaultClientStackApi();
        api.connect = &StubConnect;
        api.disconnect = &StubDisconnect;
        api.createSubscription = &StubCreateSubscription;
        api.deleteSubscriptions = &StubDeleteSubscriptions;
        api.createMonitoredItems = &StubCreateItems;
        api.modifyMonitoredItems = &StubModifyItems;
        api.deleteMonitoredItems = &StubDeleteItems;
        api.setMonitoringMode = &StubSetMonitoringMode;
        api.setTriggering = &StubSetTriggering;
        api.setPublishingMode = &StubSetPublishingModeOfMembers;
        api.modifySubscription = &StubModifySubscriptionOfMembers;
        // The table is static and thus shared by the whole process. It has to be set before the
        // channel is opened below, since that is the first call that must reach a stub.
        FoundationStack::s_clientStackApi = api;
        stack = FoundationStack::instance();
        // A second view of the session with its real type, so that tests can call takeReports. The
        // smart pointer in the next line is the owner; this raw pointer must not be used once that
        // one is reset.
        reporting = new ReportingSession();
        session = KwCmnPointer<QxClientSession>(reporting);
        session->setUrl_API("opc.tcp://127.0.0.1:4840/scripted");
        session->registerWorkItemProcessor(&processor);
        ASSERT_EQ(code(stack->clientOpenSecureChannel(session.get())), OpcUa_Good);
        // The connect stub does not report a connection, and the services refuse a session that is
        // not connected, so the state is set here.
        session->setActualState(QxClientSession::SessionStateConnected);
        subscription = KwCmnPointer<QxClientSubscription>(new QxClientSubscription());
        ASSERT_EQ(code(session->addSubscription_API(subscription.get())), OpcUa_Good);
        bool reused = false;
        // Goes through the stack and not through the subscription's own connect. The subscription
        // thereby gets the server id 9 but neither its state nor a place in the session's set of
        // connected subscriptions; the state follows below, and a test that needs the set adds it
        // itself.
        ASSERT_EQ(code(stack->clientConnectSubscription(session.get(), subscription.get(), false, &reused)),
                  OpcUa_Good);
        subscription->changeConnectionState(true);
        // Item i gets node 50 + i in namespace 2, an interval of 100 * (i + 1), and i + 1 as queue
        // size and as client handle. The values differ from item to item, so a result or setting
        // written to the wrong item shows up.
        for (int i = 0; i < 3; ++i) {
            KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem(&observer));
            NodeIdStruct node;
            node.setNumeric_API(2, 50 + i);
            item->setNodeId_API(&node);
            item->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
            item->setSamplingInterval_API(100 * (i + 1));
            item->setQueueSize_API(i + 1);
            item->setClientHandle(i + 1);
            item->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(2));
            // This tells the item which subscription it belongs to but does not put it into the
            // subscription's member list. Tests of membership can therefore start from an empty
            // list, and those that need these items as members insert them.
            item->setSubscription(subscription);
            items.push_back(item);
        }
    }
    // Takes things down in the reverse order of their use: the items first, then the threads, then
    // the channel while its stubs still work, and last the shared tables and statics.
    void TearDown() override {
        for (auto& item : items) item->clear();
        items.clear();
        // Its thread ends before the statics go.
        if (!QxStatusIsBad(processor.stop())) processor.wait(0xFFFFFFFFu);
        // Waits without a limit, so that no event is still being handed to the observer or the
        // session when they are destroyed.
        QxEventDispatcher::instance()->stop(0xFFFFFFFF);
        // Must come before the default table is put back further down, as closing the channel
        // calls the disconnect entry.
        stack->clientCloseSecureChannel(session.get());
        subscription->clear();
        subscription = nullptr;
        session = nullptr;
        // The table outlives the fixture, so leaving the stubs in it would send later tests to
        // functions whose script is gone.
        FoundationStack::s_clientStackApi = FoundationStack::defaultClientStackApi();
        g_script = nullptr;
        stack = nullptr;
        // The dispatcher has been stopped above; destroying it after the session and subscription
        // are released means that nothing is left that could post to it.
        QxEventDispatcher::destroy();
        Statics::uninit();
    }
    // Hands out plain pointers in the order of items. They add no ownership and are good for as
    // long as the fixture holds the items.
    std::vector<QxClientMonitoredItem*> raw() {
        std::vector<QxClientMonitoredItem*> out;
        for (auto& item : items) out.push_back(item.get());
        return out;
    }
    // Created on the server and marked connected, as the item's connect does after a good create.
    void connectAll() {
        // Calls the service directly, which writes ids and revised values into the items but
        // leaves their connection state alone. Afterwards the items have the ids 100, 101 and 102
        // and no state change has been announced.
        std::vector<tagEnumStatusCode> results;
        ASSERT_EQ(code(stack->clientConnectMonitoredItems(session.get(), subscription.get(), raw(), results)),
                  OpcUa_Good);
        // The state the item's own connect would set. Modify and SetMonitoringMode refuse items
        // without it.
        for (auto& item : items) item->setConnectionStateActual(static_cast<tagEnumObjectState>(1));
        clearScript();
    }
    // Clears only the recorded create and modify items and the list of services. The ids, the
    // create sizes, the mode calls and all scripted answers stay, so a test has to reset those
    // itself where it checks them.
    void clearScript() {
        script.created.clear();
        script.modified.clear();
        script.sent.clear();
    }
    // Events are queued and not delivered on the spot. Stopping the dispatcher with an unlimited
    // wait and starting it again brings those queued so far to their receivers; without it a check
    // could run before the error or state change has arrived.
    static void deliver() {
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }

    Script script;
    WorkItemProcessor processor;
    ItemObserver observer;
    KwCmnPointer<FoundationStack> stack;
    KwCmnPointer<QxClientSession> session;
    ReportingSession* reporting = nullptr;
    KwCmnPointer<QxClientSubscription> subscription;
    std::vector<KwCmnPointer<QxClientMonitoredItem>> items;
};

// The opening that the collected lines about refused items or filter elements share. It lets a
// test count them without spelling out their text.
const char* const cRefusedLine = "The server refused ";

// Compares whole texts, so a line with anything added to it does not count. That is what makes an
// expected number of 1 also a check of the exact wording.
int Count(const std::vector<std::string>& texts, const std::string& text) {
    int n = 0;
    for (const std::string& t : texts) n += t == text ? 1 : 0;
    return n;
}

}  // namespace

// ---------------------------------------------------------------- create

TEST_F(ClientMonitoredItems, CreateWritesBackOnlyGoodResultsOfAWellFormedAnswer) {
    // Kept as a plain number because it appears both among the scripted codes and in the expected
    // per-item results.
    const unsigned int refused = OpcUa_BadNodeIdUnknown;
    // The fields up to codes script the server, those from status on say what the client must make
    // of it. The call status and the per-item results are separate: a refused item leaves the call
    // Good.
    struct Case {
        const char* name;
        OpcUa_StatusCode callStatus, serviceResult;
        int results, diagnostics;
        std::vector<OpcUa_StatusCode> codes;
        unsigned int status;
        std::vector<unsigned int> itemResults;  // empty: none expected
        std::vector<bool> written;
        int refusedLines;
        int errorLines;  // -1: not counted
    };
    // Used twice with different effect: with 5000 results scripted it is an answer far too long
    // for three items, while with results at -1 the stub uses its first three codes and refuses
    // each item.
    const std::vector<OpcUa_StatusCode> allRefused(5000, refused);
    const Case cases[] = {
        {"all good", OpcUa_Good, OpcUa_Good, -1, 0, {}, OpcUa_Good, {0, 0, 0}, {true, true, true}, 0, 0},
        {"second refused", OpcUa_Good, OpcUa_Good, -1, 3, {OpcUa_Good, refused}, OpcUa_Good, {0, refused, 0},
         {true, false, true}, 1, 1},
        {"uncertain item", OpcUa_Good, OpcUa_Good, -1, 0, {OpcUa_UncertainInitialValue}, OpcUa_Good,
         {OpcUa_UncertainInitialValue, 0, 0}, {false, true, true}, 1, 1},
        {"fault", OpcUa_Good, OpcUa_BadTooManyMonitoredItems, 0, 0, {}, OpcUa_BadTooManyMonitoredItems,
         {0, 0, 0}, {false, false, false}, 0, -1},
        {"call failed", OpcUa_BadTimeout, OpcUa_Good, 0, 0, {}, OpcUa_BadTimeout, {0, 0, 0}, {false, false, false}, 0, -1},
        {"fewer results", OpcUa_Good, OpcUa_Good, 2, 0, {}, OpcUa_Bad, {0, 0, 0}, {false, false, false}, 0, 2},
        {"more results", OpcUa_Good, OpcUa_Good, 4, 0, {}, OpcUa_Bad, {0, 0, 0}, {false, false, false}, 0, 2},
        // A hostile answer to three items: thousands of refused results are the mismatch's record alone.
        {"thousands of refused results", OpcUa_Good, OpcUa_Good, 5000, 0, allRefused, OpcUa_Bad, {0, 0, 0},
         {false, false, false}, 0, 2},
        {"every item refused", OpcUa_Good, OpcUa_Good, -1, 0, allRefused, OpcUa_Good,
         {refused, refused, refused}, {false, false, false}, 1, 1},
        {"diagnostics miscounted", OpcUa_Good, OpcUa_Good, -1, 2, {}, OpcUa_Bad, {0, 0, 0}, {false, false, false},
         0, 2},
    };
    for (const Case& c : cases) {
        // Wipes what the case before wrote, so an id or revised value found afterwards can come
        // only from this case. Without it, a client that wrote nothing after a good case would
        // still seem to have written.
        for (auto& item : items) item->setCreated(0, 0.0, 0);  // as never created
        // The handles are 1 to 3, the same as the queue sizes from SetUp, so the setting keeps its
        // value. The items have to count as changed when the case starts, because those not
        // written are expected to be still changed at the end.
        for (auto& item : items) item->setQueueSize_API(item->getClientHandle());
        script.callStatus = c.callStatus;
        script.serviceResult = c.serviceResult;
        script.results = c.results;
        script.diagnostics = c.diagnostics;
        script.codes = c.codes;
        // A new capture for each case keeps the lines of one case out of the counts of the next.
        LogCapture log;
        std::vector<tagEnumStatusCode> results;
        EXPECT_EQ(code(stack->clientConnectMonitoredItems(session.get(), subscription.get(), raw(), results)),
                  c.status)
            << c.name;
        std::vector<unsigned int> got;
        // The results are turned into numbers so the whole list can be compared at once. For a
        // call that is not Good the service is expected to leave three zeros, not the call's
        // status; spreading that status over the items is the work of the item's own connect.
        for (tagEnumStatusCode r : results) got.push_back(code(r));
        EXPECT_EQ(got, c.itemResults) << c.name;
        // For a written item i the expected values follow from SetUp and the stub: item 1 asked
        // for an interval of 200 and a queue of 2, so it must hold the id 101, the interval 400
        // and the queue size 3. An item not written must hold zeros.
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i]->getMonitoredItemId(), c.written[i] ? 100u + i : 0u) << c.name << " " << i;
            EXPECT_EQ(items[i]->getRevisedSamplingInterval_API(), c.written[i] ? 200.0 * (i + 1) : 0.0) << c.name;
            EXPECT_EQ(items[i]->getRevisedQueueSize_API(), c.written[i] ? i + 2 : 0u) << c.name;
            // An item the server took has nothing left to send; one it did not take must stay
            // marked, or a later update would leave it out.
            EXPECT_EQ(items[i]->isChanged(), !c.written[i]) << c.name << " " << i;
        }
        const std::vector<std::string> errors = Errors(log);
        // Refusals are expected as one line per call and not per item, so the case with three
        // refused items still counts 1. A mismatch of counts gives none, since the results are not
        // looked at then.
        int refusedLines = 0;
        for (const std::string& e : errors) refusedLines += e.rfind(cRefusedLine, 0) == 0 ? 1 : 0;
        EXPECT_EQ(refusedLines, c.refusedLines) << c.name;
        if (c.errorLines >= 0) {
            EXPECT_EQ(errors.size(), static_cast<size_t>(c.errorLines)) << c.name;
        }
        // Checks the full text once: the number refused, the number asked, and the index of the
        // item counted from 0.
        if (std::string(c.name) == "second refused") {
            EXPECT_EQ(Count(errors, "The server refused 1 of 3 monitored items: item 1 status " +
                                        OpcUa_StatusCode_Text(refused)),
                      1);
        }
        // With several refusals the items follow each other in one line, separated by semicolons.
        if (std::string(c.name) == "every item refused") {
            const std::string item = " status " + OpcUa_StatusCode_Text(refused);
            EXPECT_EQ(Count(errors, "The server refused 3 of 3 monitored items: item 0" + item + "; item 1" + item +
                                        "; item 2" + item),
                      1);
        }
        // The line about the failed call appears once for a bad status and not at all for a good
        // one, even if single items were refused.
        EXPECT_EQ(Count(errors, std::string("Connect monitored items failed: ") +
                                    QxGetEnumStatusCodeString(QxStatus(c.status))),
                  OpcUa_IsBad(c.status) ? 1 : 0)
            << c.name;
    }
}

TEST_F(ClientMonitoredItems, CreateSendsEachItemsSettingsAndItsFilter) {
    // Each of the three items gets another kind of filter: none for item 0, an event filter with
    // one select clause for item 1 and a data change filter for item 2. One request then shows
    // that the settings do not leak from one item into the next.
    EventFilterStruct events;
    SimpleAttributeOperandStruct clause;
    clause.m_attributeId = 13;
    ASSERT_EQ(code(events.addSelectClause(clause)), OpcUa_Good);
    ASSERT_EQ(code(items[1]->setEventFilter_API(&events)), OpcUa_Good);
    DataChangeFilterStruct values;
    values.m_trigger = 2;
    ASSERT_EQ(code(items[2]->setFilter_API(&values)), OpcUa_Good);
    NumericRangeStruct range("1:3");
    ASSERT_EQ(code(items[2]->setIndexRange_API(&range)), OpcUa_Good);
    // The other two items are left at their default, which the check below expects to be true, so
    // this covers both values.
    items[0]->setDiscardOldest_API(false);
    std::vector<tagEnumStatusCode> results;
    ASSERT_EQ(code(stack->clientConnectMonitoredItems(session.get(), subscription.get(), raw(), results)), OpcUa_Good);
    ASSERT_EQ(script.created.size(), 3u);
    EXPECT_EQ(script.timestamps, OpcUa_TimestampsToReturn_Both);
    // The ids of the filter records as sent: 0 where there is no filter, 727 for the event filter
    // and 724 for the data change filter.
    const unsigned int filterIds[] = {0, 727, 724};
    for (size_t i = 0; i < 3; ++i) {
        const SentItem& r = script.created[i];
        EXPECT_EQ(r.ns, 2);
        EXPECT_EQ(r.node, 50u + i);
        EXPECT_EQ(r.attributeId, 13u);
        EXPECT_EQ(r.mode, OpcUa_MonitoringMode_Reporting);
        EXPECT_EQ(r.clientHandle, i + 1);
        EXPECT_EQ(r.samplingInterval, 100.0 * (i + 1));
        EXPECT_EQ(r.queueSize, i + 1);
        EXPECT_EQ(r.discardOldest, i == 0 ? OpcUa_False : OpcUa_True);
        EXPECT_EQ(r.filterId, filterIds[i]) << i;
    }
    // Without a filter the extension object must be empty as a whole: no id and no body. Likewise
    // the range must be a null string, not an empty one.
    EXPECT_EQ(script.created[0].filterEncoding, OpcUa_ExtensionObjectEncoding_None);
    EXPECT_TRUE(script.created[0].noIndexRange);
    EXPECT_EQ(script.created[2].indexRange, "1:3");
    // The count is read from the body, so it also proves that the filter went out as the stack's
    // own event filter record.
    EXPECT_EQ(script.created[1].selectClauses, 1);
}

TEST_F(ClientMonitoredItems, ConnectRefusesWhatItCannotSend) {
    struct Case {
        const char* name;
        // arrange spoils one condition and restore puts it back. The pair is needed because the
        // cases share one fixture, and a session left disconnected would make the next case fail
        // for the wrong reason.
        std::function<void()> arrange, restore;
        unsigned int status;
        std::vector<std::string> lines;
    };
    KwCmnPointer<QxClientSession> other(new QxClientSession());
    // Captured by reference in the first case, whose arrange switches it to the other session. It
    // must be the variable itself that is passed to the service inside the loop.
    QxClientSession* target = session.get();
    const Case cases[] = {
        {"another session", [&] { target = other.get(); }, [&] { target = session.get(); }, OpcUa_BadInvalidArgument,
         {"Subscription seems to be added to another session."}},
        {"session not connected",
         [&] { session->setActualState(QxClientSession::SessionStateDisconnected); },
         [&] { session->setActualState(QxClientSession::SessionStateConnected); }, OpcUa_BadInvalidState,
         {"Session is not connected. Cannot connect monitored items.", "Connect monitored items failed: BadInvalidState"}},
        {"subscription not connected", [&] { subscription->changeConnectionState(false); },
         [&] { subscription->changeConnectionState(true); }, OpcUa_BadInvalidState,
         {"Subscription is not connected. Cannot connect monitored items.",
          "Connect monitored items failed: BadInvalidState"}},
    };
    for (const Case& c : cases) {
        c.arrange();
        LogCapture log;
        std::vector<tagEnumStatusCode> results;
        EXPECT_EQ(code(stack->clientConnectMonitoredItems(target, subscription.get(), raw(), results)), c.status)
            << c.name;
        std::vector<std::string> errors = Errors(log);
        // Each expected line must appear exactly once; further error lines are allowed, since only
        // the total of each text is checked.
        for (const std::string& line : c.lines) EXPECT_EQ(Count(errors, line), 1) << c.name << ": " << line;
        // The conditions are checked before the request is built, so a refused call must leave no
        // trace at the server.
        EXPECT_TRUE(script.sent.empty()) << c.name;
        c.restore();
    }
    std::vector<tagEnumStatusCode> results;
    // One null among the items refuses the whole call. The good first item must not be sent alone,
    // because results are matched to items by position.
    EXPECT_EQ(code(stack->clientConnectMonitoredItems(session.get(), subscription.get(), {items[0].get(), nullptr},
                                                      results)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->clientConnectMonitoredItems(nullptr, subscription.get(), raw(), results)),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(script.sent.empty());
}

// Refused where-clause elements are logged only from a decoded record of the type its id names.
TEST_F(ClientMonitoredItems, FilterResultsAreLoggedOnlyFromTheRecordTheirIdNames) {
    // The exact text for the two refusals that FillWhere puts into a result: element 0 itself and
    // its operand 1. The Good operand 0 and the accepted element 1 do not appear.
    const std::string refusals = "The server refused 2 content filter elements and operands: item 0 Content Filter "
                                 "element 0 status BadFilterOperandInvalid (0x80490000)"
                                 "; item 0 Content Filter element 0 operand 1 status BadNodeIdUnknown (0x80340000)";
    // The table shows the rule: a create logs only from an event filter result, a modify only from
    // a content filter result. A record at another address but with the same contents counts as
    // the same type, while a body that does not match its id does not.
    struct Case {
        const char* name;
        bool modify;
        FilterResult kind;
        bool logged;
    };
    const Case cases[] = {
        {"create, event filter result", false, FilterResult::EventWhere, true},
        {"create, event filter result as decoded", false, FilterResult::EventWhereDecoded, true},
        {"modify, content filter result as decoded", true, FilterResult::ContentWhereDecoded, true},
        {"modify, event filter result as decoded", true, FilterResult::EventWhereDecoded, false},
        {"create, content filter result", false, FilterResult::ContentWhere, false},
        {"create, id of one body of another", false, FilterResult::EventIdOtherBody, false},
        {"create, undecoded body", false, FilterResult::EventIdBinaryBody, false},
        {"modify, content filter result", true, FilterResult::ContentWhere, true},
        {"modify, event filter result", true, FilterResult::EventWhere, false},
    };
    // A modify refuses items that are not connected, so the items are created once before the
    // loop. This first create still runs without a filter result.
    connectAll();
    for (const Case& c : cases) {
        script.filterResult = c.kind;
        LogCapture log;
        if (c.modify) {
            // Modify takes a plain array, so the list has to stay alive in a variable for the
            // length of the call.
            std::vector<QxClientMonitoredItem*> list = raw();
            EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 3, list.data())),
                      OpcUa_Good)
                << c.name;
        } else {
            std::vector<tagEnumStatusCode> results;
            EXPECT_EQ(code(stack->clientConnectMonitoredItems(session.get(), subscription.get(), raw(), results)),
                      OpcUa_Good)
                << c.name;
        }
        const std::vector<std::string> errors = Errors(log);
        EXPECT_EQ(Count(errors, refusals), c.logged ? 1 : 0) << c.name;
        // Checking the total as well means that a filter result of the wrong kind is passed over
        // in silence and not reported as another error.
        EXPECT_EQ(errors.size(), c.logged ? 1u : 0u) << c.name;
        clearScript();
    }
}

// A server answering one item with thousands of refused filter elements and operands writes one record.
TEST_F(ClientMonitoredItems, AWideRefusedFilterResultIsOneRecord) {
    // Set before the first create of the items, so the same answer that connects them carries the
    // wide result on item 0.
    script.filterResult = FilterResult::EventWhereWide;
    LogCapture log;
    std::vector<tagEnumStatusCode> results;
    EXPECT_EQ(code(stack->clientConnectMonitoredItems(session.get(), subscription.get(), raw(), results)), OpcUa_Good);
    const std::string element = " status BadFilterOperandInvalid (0x80490000)";
    const std::string operand = " status BadNodeIdUnknown (0x80340000)";
    // 12000 is 2000 elements and 2000 * 5 operands. The line names the first three of them,
    // element 0 and its operands 0 and 1, and then ends with dots, so its length does not grow
    // with the answer. Comparing the whole list proves that it is the only error.
    EXPECT_EQ(Errors(log), (std::vector<std::string>{
                               "The server refused 12000 content filter elements and operands: item 0 Content Filter "
                               "element 0" + element + "; item 0 Content Filter element 0 operand 0" + operand +
                               "; item 0 Content Filter element 0 operand 1" + operand + "; ..."}));
}

// ---------------------------------------------------------------- modify

TEST_F(ClientMonitoredItems, ModifyWritesRevisedValuesAndReportsRefusalsToTheirItems) {
    // The items have to be on the server first. The create leaves the revised intervals at 200,
    // 400 and 600, which the modify below must replace only where it succeeds.
    connectAll();
    for (auto& item : items) item->setSamplingInterval_API(10);
    // The second code refuses item 1; the third item has no code and is answered Good.
    script.codes = {OpcUa_Good, OpcUa_BadMonitoredItemFilterUnsupported};
    LogCapture log;
    std::vector<QxClientMonitoredItem*> list = raw();
    EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 3, list.data())), OpcUa_Good);
    ASSERT_EQ(script.modified.size(), 3u);
    // A modify names the item by the id the create gave it.
    EXPECT_EQ(script.modified[1].monitoredItemId, 101u);
    EXPECT_EQ(script.timestamps, OpcUa_TimestampsToReturn_Both);
    // 10 * 3 from the modify stub.
    EXPECT_EQ(items[0]->getRevisedSamplingInterval_API(), 30.0);
    EXPECT_EQ(items[1]->getRevisedSamplingInterval_API(), 400.0);  // the create's, kept
    // Taken by the server: no longer to be sent; refused: still to be sent.
    EXPECT_FALSE(items[0]->isChanged());
    EXPECT_TRUE(items[1]->isChanged());
    EXPECT_FALSE(items[2]->isChanged());
    EXPECT_EQ(Count(Errors(log), "Bad response when trying to modify monitored item on server. Item index = 1, "
                                 "BadMonitoredItemFilterUnsupported"),
              1);
    // The refusal reaches the item as an event, so it has to be delivered before the observer's
    // list can be read.
    deliver();
    EXPECT_EQ(observer.errors, (std::vector<std::pair<QxClientMonitoredItem*, unsigned int>>{
                                   {items[1].get(), OpcUa_BadMonitoredItemFilterUnsupported}}));
    // A malformed answer changes no item and reports nothing to them.
    script.codes.clear();
    // Two results for three items cannot be matched to them with certainty, so the answer is
    // refused as a whole and not used for the first two.
    script.results = 2;
    for (auto& item : items) item->setSamplingInterval_API(20);
    EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 3, list.data())), OpcUa_Bad);
    // 20 * 3 would be 60; the value from the earlier modify shows that nothing was taken over.
    EXPECT_EQ(items[0]->getRevisedSamplingInterval_API(), 30.0);
}

TEST_F(ClientMonitoredItems, ModifySendsNothingForAnItemNotConnected) {
    connectAll();
    // Takes item 1 off the server in the client's view only. The other two are still connected,
    // and yet the call must send nothing for them either.
    items[1]->setConnectionStateActual(static_cast<tagEnumObjectState>(0));
    LogCapture log;
    std::vector<QxClientMonitoredItem*> list = raw();
    EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 3, list.data())),
              OpcUa_BadInvalidState);
    EXPECT_EQ(Count(Errors(log), "One of the monitored items provided is not connected. Monitored item index = 1"), 1);
    // Replaces the disconnected item by null, so this is the reason for the refusal now, with
    // another status than before.
    list[1] = nullptr;
    EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 3, list.data())),
              OpcUa_BadInvalidArgument);
    // An empty update is a success without a request, and the null array is accepted because no
    // entry of it is read.
    EXPECT_EQ(code(stack->clientUpdateMonitoredItems(session.get(), subscription.get(), 0, nullptr)), OpcUa_Good);
    EXPECT_TRUE(script.sent.empty());
}

// ---------------------------------------------------------------- delete

TEST_F(ClientMonitoredItems, DeleteCopiesResultsOnlyFromAWellFormedAnswer) {
    // status is the answer of the call, copied the number of results the caller gets. A result
    // list is copied as a whole or not at all.
    struct Case {
        const char* name;
        OpcUa_StatusCode callStatus, serviceResult;
        int results, diagnostics;
        unsigned int status;
        size_t copied;
    };
    const Case cases[] = {
        {"good, no diagnostics", OpcUa_Good, OpcUa_Good, -1, 0, OpcUa_Good, 3},
        {"good, diagnostics", OpcUa_Good, OpcUa_Good, -1, 3, OpcUa_Good, 3},
        {"fewer results", OpcUa_Good, OpcUa_Good, 2, 0, OpcUa_Bad, 0},
        {"diagnostics miscounted", OpcUa_Good, OpcUa_Good, -1, 1, OpcUa_Bad, 0},
        {"fault", OpcUa_Good, OpcUa_BadSubscriptionIdInvalid, 0, 0, OpcUa_BadSubscriptionIdInvalid, 0},
        {"call failed", OpcUa_BadTimeout, OpcUa_Good, 0, 0, OpcUa_BadTimeout, 0},
    };
    // The delete takes the subscription's id and plain item ids, not objects, so no item needs to
    // be connected for this test.
    unsigned int ids[] = {100, 101, 102};
    for (const Case& c : cases) {
        script.callStatus = c.callStatus;
        script.serviceResult = c.serviceResult;
        script.results = c.results;
        script.diagnostics = c.diagnostics;
        script.codes = {OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid};
        LogCapture log;
        // Starts with one entry on purpose. When the answer is malformed or failed, the size must
        // be 0 afterwards, which shows that old contents are removed and not left for the caller
        // to mistake for an answer.
        std::vector<tagEnumStatusCode> results{QxStatus(OpcUa_Good)};
        EXPECT_EQ(code(stack->clientDeleteMonitoredItems(session.get(), 9, 3, ids, results)), c.status) << c.name;
        ASSERT_EQ(results.size(), c.copied) << c.name;
        // The refusal of the second id is passed on in its place, while the call itself stays
        // Good.
        if (c.copied == 3) {
            EXPECT_EQ(code(results[1]), OpcUa_BadMonitoredItemIdInvalid) << c.name;
        }
        EXPECT_EQ(script.ids, (std::vector<OpcUa_UInt32>{100, 101, 102})) << c.name;
        const std::vector<std::string> errors = Errors(log);
        // In these cases plain Bad comes only from a mismatch of counts, which has a line of its
        // own. The other bad statuses came from the server or the call and are named in the
        // general failure line.
        if (c.status == OpcUa_Bad) {
            EXPECT_EQ(errors.size(), 1u) << c.name;  // the mismatch line
        } else if (OpcUa_IsBad(c.status)) {
            EXPECT_EQ(Count(errors, std::string("Failed to delete monitored items from server: ") +
                                        QxGetEnumStatusCodeString(QxStatus(c.status))),
                      1)
                << c.name;
        }
    }
}

// ---------------------------------------------------------------- SetMonitoringMode

TEST_F(ClientMonitoredItems, SetMonitoringModeReportsRefusalsAndMalformedAnswers) {
    connectAll();
    std::vector<QxClientMonitoredItem*> list = raw();
    std::vector<tagEnumStatusCode> results;
    // The third item is refused, so its index in the log line and its place in the results can
    // both be checked against 2.
    script.codes = {OpcUa_Good, OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid};
    {
        LogCapture log;
        EXPECT_EQ(code(stack->clientSetMonitoringMode(session.get(), subscription.get(), 3, list.data(),
                                                      static_cast<tagEnumMonitoringMode>(0), results)),
                  OpcUa_Good);
        EXPECT_EQ(script.mode, OpcUa_MonitoringMode_Disabled);
        EXPECT_EQ(script.ids, (std::vector<OpcUa_UInt32>{100, 101, 102}));
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(code(results[2]), OpcUa_BadMonitoredItemIdInvalid);
        EXPECT_EQ(Count(Errors(log), "Bad response when trying to set monitoring mode. Item index = 2, "
                                     "BadMonitoredItemIdInvalid"),
                  1);
        // As with a modify, the service itself posts the refusal to the item concerned, and to no
        // other.
        deliver();
        EXPECT_EQ(observer.errors, (std::vector<std::pair<QxClientMonitoredItem*, unsigned int>>{
                                       {items[2].get(), OpcUa_BadMonitoredItemIdInvalid}}));
    }
    struct Case {
        const char* name;
        OpcUa_StatusCode callStatus, serviceResult;
        int results, diagnostics;
        unsigned int status;
        std::vector<std::string> lines;
    };
    // The two kinds of mismatch are logged differently: a wrong number of results gives its own
    // line and then the general one, a wrong number of diagnostics just the one line.
    const Case cases[] = {
        {"wrong count", OpcUa_Good, OpcUa_Good, 2, 0, OpcUa_Bad,
         {"Returned number of operation results does not match requested number of monitored items",
          "Failed to make set monitoring mode request to server: Bad"}},
        {"fault", OpcUa_Good, OpcUa_BadTooManyOperations, 0, 0, OpcUa_BadTooManyOperations,
         {"Failed to make set monitoring mode request to server: BadTooManyOperations"}},
        {"diagnostics miscounted", OpcUa_Good, OpcUa_Good, -1, 2, OpcUa_Bad,
         {"Number of results, does not match the number of diagnostic infos. Number of results = 3 Number of "
          "diagnostic infos = 2"}},
    };
    // The refusal from the first part must go, or its line would join the complete lists of errors
    // compared below.
    script.codes.clear();
    for (const Case& c : cases) {
        script.callStatus = c.callStatus;
        script.serviceResult = c.serviceResult;
        script.results = c.results;
        script.diagnostics = c.diagnostics;
        LogCapture log;
        EXPECT_EQ(code(stack->clientSetMonitoringMode(session.get(), subscription.get(), 3, list.data(),
                                                      static_cast<tagEnumMonitoringMode>(2), results)),
                  c.status)
            << c.name;
        // Compares the complete list, so both the order of the lines and the absence of others are
        // checked.
        EXPECT_EQ(Errors(log), c.lines) << c.name;
    }
    // Items that cannot be named: nothing sent.
    script.sent.clear();
    // An item that was never connected has no server id to send. It is refused as a bad state, a
    // null entry as an internal error, and in both cases the connected first item is not sent
    // either.
    KwCmnPointer<QxClientMonitoredItem> stranger(new QxClientMonitoredItem());
    QxClientMonitoredItem* foreign[] = {items[0].get(), stranger.get()};
    EXPECT_EQ(code(stack->clientSetMonitoringMode(session.get(), subscription.get(), 2, foreign,
                                                  static_cast<tagEnumMonitoringMode>(2), results)),
              OpcUa_BadInvalidState);
    QxClientMonitoredItem* missing[] = {items[0].get(), nullptr};
    EXPECT_EQ(code(stack->clientSetMonitoringMode(session.get(), subscription.get(), 2, missing,
                                                  static_cast<tagEnumMonitoringMode>(2), results)),
              OpcUa_BadInternalError);
    EXPECT_TRUE(script.sent.empty());
}

// ---------------------------------------------------------------- SetTriggering

TEST_F(ClientMonitoredItems, SetTriggeringSendsUnconnectedLinksAsZeroAndReturnsTheirRefusals) {
    connectAll();
    // Item 2 stays among the links to add but can no longer be named by an id, so 0 is sent at its
    // place. Keeping the place matters because the results are matched to the links by position.
    items[2]->setConnectionStateActual(static_cast<tagEnumObjectState>(0));
    QxClientMonitoredItem* add[] = {items[1].get(), items[2].get()};
    QxClientMonitoredItem* remove[] = {items[1].get()};
    // An uncertain answer for the first link and a refusal for the one sent as 0; the removal is
    // refused too. The call as a whole is still Good.
    script.addCodes = {OpcUa_UncertainInitialValue, OpcUa_BadMonitoredItemIdInvalid};
    script.removeCodes = {OpcUa_BadMonitoredItemIdInvalid};
    std::vector<tagEnumStatusCode> addResults, removeResults;
    EXPECT_EQ(code(stack->clientSetTriggering(session.get(), subscription.get(), items[0].get(), 2, add, 1, remove,
                                              addResults, removeResults)),
              OpcUa_Good);
    EXPECT_EQ(script.triggeringId, 100u);
    EXPECT_EQ(script.addIds, (std::vector<OpcUa_UInt32>{101, 0}));
    EXPECT_EQ(script.removeIds, (std::vector<OpcUa_UInt32>{101}));
    ASSERT_EQ(addResults.size(), 2u);
    EXPECT_EQ(code(addResults[0]), OpcUa_Good);  // Uncertain counts as Good
    // The refusals are returned to the caller in the lists. The adds and removes have one list
    // each, in the order they were passed.
    EXPECT_EQ(code(addResults[1]), OpcUa_BadMonitoredItemIdInvalid);
    ASSERT_EQ(removeResults.size(), 1u);
    EXPECT_EQ(code(removeResults[0]), OpcUa_BadMonitoredItemIdInvalid);
    struct Case {
        const char* name;
        int addResults, addDiagnostics, removeResults, removeDiagnostics;
        OpcUa_StatusCode serviceResult;
        unsigned int status;
        std::string line;
    };
    // Two links are added and one is removed, so the expected counts are 2 and 1. Each of the
    // first four cases spoils one count and leaves the others at what was asked, which ties each
    // log line to its own check.
    const Case cases[] = {
        {"add count", 1, 0, -1, 0, OpcUa_Good, OpcUa_Bad, "Mismatch in number of add results. Expected: 2, actual: 1"},
        {"add diagnostics", -1, 1, -1, 0, OpcUa_Good, OpcUa_Bad,
         "Mismatch in number of diagnostic info results for the add operation. Expected: 2, actual: 1"},
        {"remove count", -1, 0, 0, 0, OpcUa_Good, OpcUa_Bad,
         "Mismatch in number of remove results. Expected: 1, actual: 0"},
        {"remove diagnostics", -1, 0, -1, 2, OpcUa_Good, OpcUa_Bad,
         "Mismatch in number of diagnostic info results for the remove operation. Expected: 1, actual: 2"},
        {"fault", 0, 0, 0, 0, OpcUa_BadSubscriptionIdInvalid, OpcUa_BadSubscriptionIdInvalid, ""},
    };
    for (const Case& c : cases) {
        script.addResults = c.addResults;
        script.addDiagnostics = c.addDiagnostics;
        script.removeResults = c.removeResults;
        script.removeDiagnostics = c.removeDiagnostics;
        script.serviceResult = c.serviceResult;
        LogCapture log;
        EXPECT_EQ(code(stack->clientSetTriggering(session.get(), subscription.get(), items[0].get(), 2, add, 1, remove,
                                                  addResults, removeResults)),
                  c.status)
            << c.name;
        // An empty line stands for no error at all: a plain fault is answered with its status and
        // not logged by this service.
        EXPECT_EQ(Errors(log), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
            << c.name;
    }
    // A triggering item not connected, or a link missing: nothing sent.
    script.sent.clear();
    // Item 2 is still disconnected. As a link it could be sent as 0, but as the triggering item it
    // makes the request pointless, so the call is refused.
    EXPECT_EQ(code(stack->clientSetTriggering(session.get(), subscription.get(), items[2].get(), 2, add, 0, nullptr,
                                              addResults, removeResults)),
              OpcUa_BadInvalidState);
    QxClientMonitoredItem* missing[] = {nullptr};
    EXPECT_EQ(code(stack->clientSetTriggering(session.get(), subscription.get(), items[0].get(), 1, missing, 0,
                                              nullptr, addResults, removeResults)),
              OpcUa_BadInvalidArgument);
    // A count of 1 with no array at all is refused in the same way as an array with a null entry.
    EXPECT_EQ(code(stack->clientSetTriggering(session.get(), subscription.get(), items[0].get(), 1, nullptr, 0,
                                              nullptr, addResults, removeResults)),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(script.sent.empty());
}

// ---------------------------------------------------------------- items through their subscription

namespace {

// Compares through plain numbers, since the state is held in one enumeration and the named value
// comes from another.
bool Connected(const KwCmnPointer<QxClientMonitoredItem>& item) {
    return static_cast<unsigned int>(item->getConnectionStateActual()) == QxClientMonitoredItem::StateConnected;
}

// Shares its name with the helper that builds arrays for the stubs, but goes the other way: it
// turns the client's statuses into numbers for comparing. The argument types decide which one is
// called.
std::vector<unsigned int> Codes(const std::vector<tagEnumStatusCode>& statuses) {
    std::vector<unsigned int> out;
    for (tagEnumStatusCode s : statuses) out.push_back(code(s));
    return out;
}

}  // namespace

/* What a create does to the items for each shape of answer: only a Good
 * result connects (one state change each); a refused item gets an error
 * event; the refused items, or all of a failed call, are reported once. A
 * call that is not Good as a whole (an Uncertain one included) connects
 * nothing, whatever placeholders its results hold. */
TEST_F(ClientMonitoredItems, ConnectOfItemsFollowsEachAnswer) {
    const OpcUa_StatusCode refused = OpcUa_BadNodeIdUnknown;
    // itemResults differs from the direct service test: when the call as a whole is not Good, each
    // item gets the call's status here, so a caller always finds one meaningful result per item.
    // reported lists indexes into items.
    struct Case {
        const char* name;
        OpcUa_StatusCode callStatus, serviceResult;
        int results;
        std::vector<OpcUa_StatusCode> codes;
        unsigned int status;
        std::vector<unsigned int> itemResults;
        std::vector<bool> connected;
        std::vector<size_t> reported;  // the items of the one report; none when empty
    };
    // Used as a service result. It is neither bad nor Good, so a check for "not bad" would wrongly
    // connect items for which there are no results.
    const unsigned int uncertain = OpcUa_UncertainNoCommunicationLastUsableValue;
    const Case cases[] = {
        {"all good", OpcUa_Good, OpcUa_Good, -1, {}, OpcUa_Good, {0, 0, 0}, {true, true, true}, {}},
        {"second refused", OpcUa_Good, OpcUa_Good, -1, {OpcUa_Good, refused}, OpcUa_Good, {0, refused, 0},
         {true, false, true}, {1}},
        {"uncertain item", OpcUa_Good, OpcUa_Good, -1, {OpcUa_UncertainInitialValue}, OpcUa_Good,
         {OpcUa_UncertainInitialValue, 0, 0}, {false, true, true}, {0}},
        {"call failed", OpcUa_BadTimeout, OpcUa_Good, 0, {}, OpcUa_BadTimeout,
         {OpcUa_BadTimeout, OpcUa_BadTimeout, OpcUa_BadTimeout}, {false, false, false}, {0, 1, 2}},
        {"uncertain service result", OpcUa_Good, uncertain, 0, {}, uncertain, {uncertain, uncertain, uncertain},
         {false, false, false}, {0, 1, 2}},
        {"fewer results", OpcUa_Good, OpcUa_Good, 2, {}, OpcUa_Bad, {OpcUa_Bad, OpcUa_Bad, OpcUa_Bad},
         {false, false, false}, {0, 1, 2}},
        {"more results", OpcUa_Good, OpcUa_Good, 4, {}, OpcUa_Bad, {OpcUa_Bad, OpcUa_Bad, OpcUa_Bad},
         {false, false, false}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        // Puts the items back to never created and disconnected. An item still connected from the
        // case before would not be sent again.
        for (auto& item : items) {
            item->setCreated(0, 0.0, 0);
            item->setConnectionStateActual(static_cast<tagEnumObjectState>(0));
        }
        script.callStatus = c.callStatus;
        script.serviceResult = c.serviceResult;
        script.results = c.results;
        script.codes = c.codes;
        std::vector<QxClientMonitoredItem*> list = raw();
        std::vector<tagEnumStatusCode> results;
        EXPECT_EQ(code(QxClientMonitoredItem::connectMonitoredItems(session.get(), subscription.get(), list, true,
                                                                    results)),
                  c.status)
            << c.name;
        EXPECT_EQ(Codes(results), c.itemResults) << c.name;
        deliver();
        // The items out of step are expected together in one report, compared as a set because
        // their order does not matter.
        std::set<QxClientMonitoredItem*> expected;
        for (size_t i : c.reported) expected.insert(items[i].get());
        const std::vector<std::set<QxClientMonitoredItem*>> reports = reporting->takeReports();
        EXPECT_EQ(reports.size(), expected.empty() ? 0u : 1u) << c.name;
        if (!reports.empty()) {
            EXPECT_EQ(reports[0], expected) << c.name;
        }
        // State and id must agree: an item has a server id exactly when it is connected. The
        // target is Connected in each case, even after a refusal, since that difference is what a
        // later attempt goes by.
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(Connected(items[i]), c.connected[i]) << c.name << " " << i;
            EXPECT_EQ(items[i]->getMonitoredItemId() != 0, c.connected[i]) << c.name << " " << i;
            EXPECT_EQ(static_cast<unsigned int>(items[i]->getConnectionStateTarget()), 1u) << c.name;
        }
        std::vector<std::pair<QxClientMonitoredItem*, bool>> changes, wantChanges;
        std::vector<std::pair<QxClientMonitoredItem*, unsigned int>> errors, wantErrors;
        {
            // Takes both lists in one step under the lock and leaves them empty for the next case.
            std::lock_guard<std::mutex> guard(observer.mutex);
            changes.swap(observer.changes);
            errors.swap(observer.errors);
        }
        for (size_t i = 0; i < items.size(); ++i) {
            if (c.connected[i]) wantChanges.push_back({items[i].get(), true});
            // Only refusals inside a Good call are expected as item errors. When the call itself
            // failed, the items are reported as out of step but get no error each. Uncertain is
            // excluded by name, so it counts as a failed call here.
            if (!c.connected[i] && OpcUa_IsGood(c.status) && !OpcUa_IsUncertain(c.status))
                wantErrors.push_back({items[i].get(), c.itemResults[i]});
        }
        EXPECT_EQ(changes, wantChanges) << c.name;
        // The service reports each refusal itself too; what matters is that each refused item got its result.
        for (const auto& want : wantErrors)
            EXPECT_NE(std::find(errors.begin(), errors.end(), want), errors.end()) << c.name;
        // For the other cases the list must be empty. The looser search above is needed only where
        // an item may hear of its refusal more than once.
        if (wantErrors.empty()) {
            EXPECT_TRUE(errors.empty()) << c.name;
        }
    }
}

TEST_F(ClientMonitoredItems, ConnectOfOneItem) {
    // Has an observer but no subscription, so there is no session it could be created through.
    KwCmnPointer<QxClientMonitoredItem> loose(new QxClientMonitoredItem(&observer));
    EXPECT_EQ(code(loose->connect_API()), OpcUa_BadInvalidArgument) << "in no subscription";
    std::vector<QxClientMonitoredItem*> none;
    std::vector<tagEnumStatusCode> results;
    // An empty list is told apart from a success: the answer says that there was nothing to do.
    EXPECT_EQ(code(QxClientMonitoredItem::connectMonitoredItems(session.get(), subscription.get(), none, true,
                                                                results)),
              OpcUa_BadNothingToDo);
    // The second item belongs to no subscription. The whole list is refused for it, and the check
    // that nothing was sent covers the good first item too.
    std::vector<QxClientMonitoredItem*> mixed{items[0].get(), loose.get()};
    EXPECT_EQ(code(QxClientMonitoredItem::connectMonitoredItems(session.get(), subscription.get(), mixed, true,
                                                                results)),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(script.sent.empty()) << "refused before anything is sent";

    script.codes = {OpcUa_BadNodeIdUnknown};
    // For a single item the call's own status would be Good here, since the server answered
    // properly. The method returns the item's result instead, so the caller sees the refusal.
    EXPECT_EQ(code(items[0]->connect_API()), OpcUa_BadNodeIdUnknown) << "the item's own result";
    script.codes.clear();
    // A refused item can simply be connected again once the server accepts it.
    EXPECT_EQ(code(items[0]->connect_API()), OpcUa_Good);
    EXPECT_TRUE(Connected(items[0]));
    // The state change of the successful connect has to be through before the list is cleared, or
    // it would be counted as coming from the second connect.
    deliver();
    clearScript();
    observer.changes.clear();
    // Connecting an item twice is a success without a request and without a second state change.
    EXPECT_EQ(code(items[0]->connect_API()), OpcUa_Good) << "already connected";
    deliver();
    EXPECT_TRUE(script.sent.empty());
    EXPECT_TRUE(observer.changes.empty());
    loose->clear();
}

/* A delete that goes through disconnects each item whatever its own result
 * (a bad one is posted to it); one that fails as a whole, or is Uncertain,
 * leaves them connected and reports them. */
TEST_F(ClientMonitoredItems, DisconnectOfItemsFollowsEachAnswer) {
    const unsigned int uncertain = OpcUa_UncertainNoCommunicationLastUsableValue;
    struct Case {
        const char* name;
        OpcUa_StatusCode callStatus, serviceResult;
        std::vector<OpcUa_StatusCode> codes;
        unsigned int status;
        bool disconnected;
        bool reported;
    };
    const Case cases[] = {
        {"all good", OpcUa_Good, OpcUa_Good, {}, OpcUa_Good, true, false},
        {"second refused", OpcUa_Good, OpcUa_Good, {OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid}, OpcUa_Good, true,
         false},
        {"timeout", OpcUa_BadTimeout, OpcUa_Good, {}, OpcUa_BadTimeout, false, true},
        {"uncertain", OpcUa_Good, uncertain, {}, uncertain, false, true},
    };
    for (const Case& c : cases) {
        // Each case needs connected items with known ids, and the good cases before it have taken
        // them away.
        connectAll();
        deliver();
        // Throws away reports and errors left from the preparation, so that the counts below
        // belong to the disconnect alone.
        reporting->takeReports();
        observer.errors.clear();
        script.callStatus = c.callStatus;
        script.serviceResult = c.serviceResult;
        // An uncertain service result is sent without any results; otherwise the stub answers one
        // per item.
        script.results = c.serviceResult == OpcUa_Good ? -1 : 0;
        script.codes = c.codes;
        std::vector<QxClientMonitoredItem*> list = raw();
        // The status is that of the call. A refusal of one item leaves it Good, since the item is
        // gone from the client's view in either case.
        EXPECT_EQ(code(QxClientMonitoredItem::disconnectMonitoredItems(session.get(), subscription.get(), list)),
                  c.status)
            << c.name;
        deliver();
        EXPECT_EQ(script.ids, (std::vector<OpcUa_UInt32>{100, 101, 102})) << c.name;
        // A disconnected item loses its id, one that stays connected keeps it, so the delete can
        // be tried again. The target is Disconnected in both cases, which is why a failed delete
        // counts as out of step.
        for (auto& item : items) {
            EXPECT_EQ(Connected(item), !c.disconnected) << c.name;
            EXPECT_EQ(item->getMonitoredItemId() == 0, c.disconnected) << c.name;
            EXPECT_EQ(static_cast<unsigned int>(item->getConnectionStateTarget()), 0u) << c.name;
        }
        EXPECT_EQ(reporting->takeReports().size(), c.reported ? 1u : 0u) << c.name;
        // Just the one case with two codes has a refusal to post, and it must reach item 1 alone.
        if (c.codes.size() > 1) {
            EXPECT_EQ(observer.errors,
                      (std::vector<std::pair<QxClientMonitoredItem*, unsigned int>>{
                          {items[1].get(), OpcUa_BadMonitoredItemIdInvalid}}))
                << c.name;
        }
        // The script must be friendly again before the next round, because connectAll goes through
        // the same stubs and asserts success.
        script.callStatus = OpcUa_Good;
        script.serviceResult = OpcUa_Good;
        script.results = -1;
        script.codes.clear();
    }
    // Not connected: refused, and the target is Disconnected all the same.
    items[0]->setConnectionStateActual(static_cast<tagEnumObjectState>(0));
    // The target is set to Connected by hand, so that the check after the refused disconnect shows
    // that the call changed it.
    items[0]->setConnectionStateTarget(static_cast<tagEnumObjectState>(1));
    clearScript();
    EXPECT_EQ(code(items[0]->disconnect_API()), OpcUa_BadInvalidState);
    EXPECT_EQ(static_cast<unsigned int>(items[0]->getConnectionStateTarget()), 0u);
    EXPECT_TRUE(script.sent.empty());
}

/* The requested mode is recorded at once; only a Good result changes the
 * accepted one. A refused item gets the service's error event and its own,
 * and is reported once; a call that is not Good changes nothing. */
TEST_F(ClientMonitoredItems, MonitoringModeOfItems) {
    const unsigned int uncertain = OpcUa_UncertainNoCommunicationLastUsableValue;
    // The numbers of the client's monitoring modes. The last one is named apart from the fixture's
    // member reporting, which the test also uses.
    const unsigned int disabled = 0, sampling = 1, reporting2 = 2;
    // Not connected: recorded only.
    EXPECT_EQ(code(items[0]->setMonitoringMode_API(static_cast<tagEnumMonitoringMode>(sampling))), OpcUa_Good);
    EXPECT_EQ(static_cast<unsigned int>(items[0]->getMonitoringMode_API()), sampling);
    EXPECT_EQ(static_cast<unsigned int>(items[0]->getMonitoringModeActual()), disabled);
    EXPECT_TRUE(script.sent.empty());
    // The list is checked as a whole before any mode is recorded. Item 0 comes before the null
    // entry, so a change made while walking the list would show in it.
    QxClientMonitoredItem* mixed[] = {items[0].get(), nullptr};
    EXPECT_EQ(code(QxClientMonitoredItem::setMonitoringMode(2, mixed, static_cast<tagEnumMonitoringMode>(0))),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(static_cast<unsigned int>(items[0]->getMonitoringMode_API()), sampling) << "nothing changed";

    struct Case {
        const char* name;
        OpcUa_StatusCode serviceResult;
        int results;
        std::vector<OpcUa_StatusCode> codes;
        unsigned int status;
        std::vector<unsigned int> actual;  // accepted mode of each item afterwards
        std::vector<size_t> reported;
        int errorsOfSecond;
    };
    // In the refused and uncertain cases the second item hears two errors: one posted by the
    // service and one by the item's own handling. When the call itself fails, it hears none and is
    // only reported.
    const Case cases[] = {
        {"all good", OpcUa_Good, -1, {}, OpcUa_Good, {sampling, sampling, sampling}, {}, 0},
        {"second refused", OpcUa_Good, -1, {OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid}, OpcUa_Good,
         {sampling, reporting2, sampling}, {1}, 2},
        {"second uncertain", OpcUa_Good, -1, {OpcUa_Good, OpcUa_UncertainInitialValue}, OpcUa_Good,
         {sampling, reporting2, sampling}, {1}, 2},
        {"uncertain", uncertain, 0, {}, uncertain, {reporting2, reporting2, reporting2}, {0, 1, 2}, 0},
        {"fewer results", OpcUa_Good, 2, {}, OpcUa_Bad, {reporting2, reporting2, reporting2}, {0, 1, 2}, 0},
    };
    for (const Case& c : cases) {
        // Sets the mode the create asks for, so each case starts with the accepted mode Reporting.
        // Any item that still has Reporting afterwards was not changed by the call under test.
        for (auto& item : items) item->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(reporting2));
        connectAll();
        deliver();
        reporting->takeReports();
        observer.errors.clear();
        script.serviceResult = c.serviceResult;
        script.results = c.results;
        script.codes = c.codes;
        std::vector<QxClientMonitoredItem*> list = raw();
        EXPECT_EQ(code(QxClientMonitoredItem::setMonitoringMode(3, list.data(),
                                                                static_cast<tagEnumMonitoringMode>(sampling))),
                  c.status)
            << c.name;
        deliver();
        EXPECT_EQ(script.mode, OpcUa_MonitoringMode_Sampling) << c.name;
        // The requested mode changes for all the items, the accepted one only for those answered
        // Good. The difference between the two is what makes an item count as out of step.
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(static_cast<unsigned int>(items[i]->getMonitoringMode_API()), sampling) << c.name;
            EXPECT_EQ(static_cast<unsigned int>(items[i]->getMonitoringModeActual()), c.actual[i]) << c.name << i;
        }
        std::set<QxClientMonitoredItem*> expected;
        for (size_t i : c.reported) expected.insert(items[i].get());
        const auto reports = reporting->takeReports();
        ASSERT_EQ(reports.size(), expected.empty() ? 0u : 1u) << c.name;
        if (!reports.empty()) {
            EXPECT_EQ(reports[0], expected) << c.name;
        }
        int errorsOfSecond = 0;
        // Counts only the events of item 1, as that is the one the cases refuse.
        for (const auto& e : observer.errors) errorsOfSecond += e.first == items[1].get() ? 1 : 0;
        EXPECT_EQ(errorsOfSecond, c.errorsOfSecond) << c.name;
        // Put back for connectAll in the next round, which uses the same result count and service
        // result.
        script.serviceResult = OpcUa_Good;
        script.results = -1;
        script.codes.clear();
    }
}

/* The subscription creates its items in chunks of the application's maximum
 * per service; a failed chunk stops the rest and empties the results, the
 * items of earlier chunks stay connected. */
TEST_F(ClientMonitoredItems, SubscriptionConnectsItemsInChunks) {
    std::vector<tagEnumStatusCode> results;
    // With nothing to connect the array is not looked at, so null is fine.
    EXPECT_EQ(code(subscription->connectMonitoredItems(0, nullptr, results)), OpcUa_BadNothingToDo);
    std::vector<KwCmnPointer<QxClientMonitoredItem>> many;
    std::vector<QxClientMonitoredItem*> list;
    // More than twice the default maximum of 1000, so the division gives two full chunks and a
    // rest: 1000, 1000 and 500. The handles start at 1000 to stay clear of the fixture's items.
    for (unsigned int i = 0; i < 2500; ++i) {
        many.push_back(new QxClientMonitoredItem());
        many.back()->setClientHandle(1000 + i);
        many.back()->setSubscription(subscription);
        list.push_back(many.back().get());
    }
    EXPECT_EQ(code(subscription->connectMonitoredItems(list.size(), list.data(), results)), OpcUa_Good);
    EXPECT_EQ(script.createSizes, (std::vector<int>{1000, 1000, 500}));
    // The results of the three chunks are joined into one list, with one entry per item asked.
    EXPECT_EQ(results.size(), 2500u);
    for (auto& item : many) ASSERT_TRUE(Connected(item));

    KwCmnPointer<QxApplication> application = QxApplication::instance();
    ASSERT_FALSE(application.isNull());
    // A maximum of 2 turns four items into two calls, few enough to name the items of each chunk.
    ASSERT_EQ(code(application->setMaxMonitoredItemsPerService(2)), OpcUa_Good);
    for (auto& item : items) item->setConnectionStateActual(static_cast<tagEnumObjectState>(0));
    KwCmnPointer<QxClientMonitoredItem> fourth(new QxClientMonitoredItem());
    fourth->setSubscription(subscription);
    std::vector<QxClientMonitoredItem*> four = raw();
    four.push_back(fourth.get());
    // Clearing the sizes also restarts the count that failingCreate is compared with. The value 1
    // therefore means the second call from here on, not the second of the test.
    script.createSizes.clear();
    script.failingCreate = 1;
    EXPECT_EQ(code(subscription->connectMonitoredItems(four.size(), four.data(), results)), OpcUa_BadTimeout);
    // The second chunk is recorded although it failed. A partial result list would be misleading,
    // so it is emptied, while the first two items keep their connection.
    EXPECT_EQ(script.createSizes, (std::vector<int>{2, 2}));
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(Connected(items[0]));
    EXPECT_TRUE(Connected(items[1]));
    EXPECT_FALSE(Connected(items[2]));
    EXPECT_FALSE(Connected(fourth));
    // The setting belongs to the application object and not to the subscription, so it is put back
    // by hand.
    application->setMaxMonitoredItemsPerService(QxApplication::cDefaultMaxMonitoredItemsPerService);
    for (auto& item : many) item->clear();
    fourth->clear();
}

/* A mode change of many items goes out in requests of at most the per-service maximum (a server
 * refuses a longer one as a whole); each item takes the mode its own request accepted. */
TEST_F(ClientMonitoredItems, MonitoringModeOfManyItemsGoesInChunks) {
    std::vector<KwCmnPointer<QxClientMonitoredItem>> many;
    std::vector<QxClientMonitoredItem*> list;
    for (unsigned int i = 0; i < 2500; ++i) {
        many.push_back(new QxClientMonitoredItem());
        many.back()->setClientHandle(1000 + i);
        many.back()->setSubscription(subscription);
        list.push_back(many.back().get());
    }
    std::vector<tagEnumStatusCode> results;
    // Connected in chunks as in the test before, so that the mode change has items it may send.
    ASSERT_EQ(code(subscription->connectMonitoredItems(list.size(), list.data(), results)), OpcUa_Good);
    // Only the requests of the mode change are to be counted from here on.
    script.modeCalls.clear();
    const tagEnumMonitoringMode sampling = static_cast<tagEnumMonitoringMode>(1);
    EXPECT_EQ(code(QxClientMonitoredItem::setMonitoringMode(list.size(), list.data(), sampling)), OpcUa_Good);
    // 2500 items again make 1000, 1000 and 500. The maximum is the same one that limits a create.
    ASSERT_EQ(script.modeCalls.size(), 3u);
    EXPECT_EQ(script.modeCalls[0].second.size(), 1000u);
    EXPECT_EQ(script.modeCalls[1].second.size(), 1000u);
    EXPECT_EQ(script.modeCalls[2].second.size(), 500u);
    // The ids repeat from chunk to chunk because the stub starts at 100 with each call, so this
    // check goes by the items' own accepted mode and not by ids.
    for (auto& item : many) ASSERT_EQ(static_cast<unsigned int>(item->getMonitoringModeActual()), 1u);
    // A call that fails leaves its items and those after it in the old mode.
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    ASSERT_FALSE(application.isNull());
    ASSERT_EQ(code(application->setMaxMonitoredItemsPerService(1000)), OpcUa_Good);
    script.modeCalls.clear();
    // Makes the first request fail. The loop over the chunks has to stop there, so the items of
    // the second and third chunk are not touched either.
    script.callStatus = OpcUa_BadTimeout;
    EXPECT_EQ(code(QxClientMonitoredItem::setMonitoringMode(list.size(), list.data(), static_cast<tagEnumMonitoringMode>(0))),
              OpcUa_BadTimeout);
    EXPECT_EQ(script.modeCalls.size(), 1u) << "nothing sent after the failed request";
    for (auto& item : many) ASSERT_EQ(static_cast<unsigned int>(item->getMonitoringModeActual()), 1u);
    application->setMaxMonitoredItemsPerService(QxApplication::cDefaultMaxMonitoredItemsPerService);
    for (auto& item : many) item->clear();
}

/* The subscription's own transitions: a deep connect of a connected
 * subscription creates only its members, in chunks; a disconnect marks the
 * members disconnected and leaves the session's connected set; a delete that
 * times out keeps it connected unless forced; a failed create leaves it
 * disconnected and asks the session to try again. */
TEST_F(ClientMonitoredItems, SubscriptionTransitions) {
    std::vector<KwCmnPointer<QxClientMonitoredItem>> many;
    for (unsigned int i = 0; i < 2500; ++i) {
        many.push_back(new QxClientMonitoredItem());
        many.back()->setClientHandle(1000 + i);
        many.back()->setSubscription(subscription);
        // Unlike setSubscription, this makes the item a member, under the handle given. A deep
        // connect works on the members, so the fixture's own three items are not part of it.
        ASSERT_TRUE(subscription->insertMonitoredItem(1000 + i, many.back().get()));
    }
    // Taken before the first connect, because SetUp has already created one subscription. Later
    // checks compare with this number and not with 0.
    const int created = script.subscriptionsCreated;
    {
        LogCapture log;
        // The first argument asks for the members too, the last sets the target state to
        // Connected. Later in the test the same call without the last one sends nothing while the
        // target is Disconnected.
        EXPECT_EQ(code(subscription->connect_API(true, false, true)), OpcUa_Good);
        int debugLines = 0;
        for (const CapturedRecord& r : log.records())
            debugLines += r.message == "connect 1000 monitored items due to maximum exceeded" ? 1 : 0;
        // The line is written when a full chunk goes out with more to follow. Two chunks of 1000
        // give it twice; the last 500 do not.
        EXPECT_EQ(debugLines, 2);
    }
    EXPECT_EQ(script.subscriptionsCreated, created) << "already connected: not created again";
    EXPECT_EQ(script.createSizes, (std::vector<int>{1000, 1000, 500}));
    for (auto& item : many) ASSERT_TRUE(Connected(item));
    // Looks for the subscription by address in the set the session keeps of its connected ones.
    // The subscription's own state and this set have to change together, so the checks below look
    // at both.
    auto inSession = [&] {
        for (const KwCmnPointer<QxClientSubscription>& s : session->getConnectedSubscriptions())
            if (s.get() == subscription.get()) return true;
        return false;
    };

    // A delete that times out: still connected, reported.
    deliver();
    // Clears away what earlier steps reported, so the single report expected below must come from
    // the deletion that timed out.
    reporting->takeReports();
    script.deleteSubscriptionResult = OpcUa_BadTimeout;
    EXPECT_EQ(code(subscription->disconnect_API(false, false)), OpcUa_BadTimeout);
    // The server may still hold the subscription after a time-out, so the client keeps it, its
    // place in the session and its items as they were.
    EXPECT_TRUE(subscription->isConnected_API());
    EXPECT_TRUE(inSession());
    EXPECT_TRUE(Connected(many[0]));
    deliver();
    EXPECT_EQ(reporting->takeReports(), (std::vector<std::set<QxClientMonitoredItem*>>{{nullptr}}))
        << "the session is asked to try again";
    // Forced: disconnected all the same, with its items.
    EXPECT_EQ(code(subscription->disconnect_API(false, true)), OpcUa_BadTimeout);
    EXPECT_FALSE(subscription->isConnected_API());
    EXPECT_FALSE(inSession());
    for (auto& item : many) ASSERT_FALSE(Connected(item));
    deliver();
    // The first argument was false in both disconnects, so the wish to be connected stands. Being
    // disconnected against that wish is out of step and has to be reported.
    EXPECT_FALSE(reporting->takeReports().empty()) << "the target is still Connected";

    // Disconnected, target Disconnected: nothing sent.
    const int deleted = script.subscriptionsDeleted;
    // With true as the first argument the target becomes Disconnected as well. State and target
    // now agree, and there is nothing to delete on the server.
    EXPECT_EQ(code(subscription->disconnect_API(true, false)), OpcUa_Good);
    EXPECT_EQ(script.subscriptionsDeleted, deleted);
    EXPECT_EQ(code(subscription->connect_API(true, false, false)), OpcUa_Good);
    EXPECT_EQ(script.subscriptionsCreated, created) << "target Disconnected: nothing sent";

    // A failed create: disconnected, reported to the session.
    script.subscriptionResult = OpcUa_BadTooManySubscriptions;
    deliver();
    // The forced disconnect above left the session with something to report; it must not be
    // counted with the failed create.
    reporting->takeReports();
    EXPECT_TRUE(OpcUa_IsBad(code(subscription->connect_API(true, false, true))));
    EXPECT_FALSE(subscription->isConnected_API());
    deliver();
    const auto reports = reporting->takeReports();
    // Exactly one report, and it names the subscription and not its members, because their
    // creation was not even tried.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::set<QxClientMonitoredItem*>{nullptr});

    // A good create with deep: the subscription and then all its members.
    script.subscriptionResult = OpcUa_Good;
    script.createSizes.clear();
    EXPECT_EQ(code(subscription->connect_API(true, false, true)), OpcUa_Good);
    EXPECT_TRUE(subscription->isConnected_API());
    EXPECT_TRUE(inSession());
    // The sizes were cleared just before, so these three calls all belong to this connect: the
    // subscription is created first and its members then follow in chunks.
    EXPECT_EQ(script.createSizes, (std::vector<int>{1000, 1000, 500}));
    for (auto& item : many) ASSERT_TRUE(Connected(item));
    script.deleteSubscriptionResult = OpcUa_Good;
    EXPECT_EQ(code(subscription->disconnect_API(true, false)), OpcUa_Good);
    EXPECT_FALSE(subscription->isConnected_API());
    // The items hold a reference to the subscription, so they are cleared before the test ends and
    // drops them.
    for (auto& item : many) item->clear();
}

/* Failed deletions and publishing-mode changes reach the application: every
 * bad outcome is an error of its own subscription, and whatever stays out of
 * step is reported to the session, which tries again. Several subscriptions
 * of one session go in one deletion. */
TEST_F(ClientMonitoredItems, FailedDeletionsAndPublishingModesReachTheApplication) {
    // One listener for each of the two subscriptions shows that an error goes to the right one.
    // Only errors are kept; state changes and data are passed over.
    class Heard : public IClientSubscriptionCallback {
    public:
        // The listeners live on the stack of the test, so counting references to them has no
        // effect.
        void addRefInterface() const override {}
        void releaseInterface() const override {}
        void onStateChange(QxClientSubscription*, bool) override {}
        void onError(QxClientSubscription*, tagEnumStatusCode status) override {
            std::lock_guard<std::mutex> guard(mutex);
            errors.push_back(code(status));
        }
        void onDataChange(QxClientSubscription*, unsigned int, QxClientMonitoredItem**, unsigned int,
                          DataValueStruct*) override {}
        void onEventsReceived(QxClientSubscription*, unsigned int, QxClientMonitoredItem**, unsigned int,
                              EventFieldListStruct*) override {}
        // Reading empties the list, so each check sees only what happened since the last one.
        std::vector<unsigned int> take() {
            std::lock_guard<std::mutex> guard(mutex);
            std::vector<unsigned int> out;
            out.swap(errors);
            return out;
        }
        std::mutex mutex;
        std::vector<unsigned int> errors;
    } heardA, heardB;
    KwCmnPointer<QxClientSubscription> a(new QxClientSubscription(&heardA));
    KwCmnPointer<QxClientSubscription> b(new QxClientSubscription(&heardB));
    // Made on the server under ids of their own and marked connected, as a good connect does.
    auto connectBoth = [&] {
        // Resets the deletion script first, as the later calls of this helper follow steps that
        // left refusals or a time-out in it.
        script.deleteResultCodes.clear();
        script.deleteSubscriptionResult = OpcUa_Good;
        // 21 and 22 differ from each other and from the 9 of the fixture's subscription. The
        // session tells its connected subscriptions apart by these ids.
        OpcUa_UInt32 id = 21;
        for (QxClientSubscription* s : {a.get(), b.get()}) {
            script.subscriptionId = id++;
            bool reused = false;
            // An assertion inside the lambda ends the lambda and not the test, which is why the
            // state of both is asserted again after the first call.
            ASSERT_EQ(code(stack->clientConnectSubscription(session.get(), s, false, &reused)), OpcUa_Good);
            s->changeConnectionState(true);
            ASSERT_EQ(code(session->addConnectedSubscription(s)), OpcUa_Good);
        }
        // Connecting announces things too. Delivering and then emptying all three recorders makes
        // each following step start clean.
        deliver();
        reporting->takeReports();
        heardA.take();
        heardB.take();
    };
    ASSERT_EQ(code(session->addSubscription_API(a.get())), OpcUa_Good);
    ASSERT_EQ(code(session->addSubscription_API(b.get())), OpcUa_Good);
    connectBoth();
    ASSERT_TRUE(a->isConnected_API() && b->isConnected_API());

    // SetPublishingMode refused for the subscription: answered, an error of it, and out of step.
    script.publishingModeResult = OpcUa_BadSubscriptionIdInvalid;
    // The stub answers the service with Good and refuses the one subscription in it. The method
    // has to return that inner result.
    EXPECT_EQ(code(a->enablePublishing_API()), OpcUa_BadSubscriptionIdInvalid);
    deliver();
    EXPECT_EQ(heardA.take(), std::vector<unsigned int>{OpcUa_BadSubscriptionIdInvalid});
    EXPECT_EQ(reporting->takeReports().size(), 1u) << "the session is asked to try again";
    // The second subscription shares the session but was not named in the request, so it must hear
    // nothing.
    EXPECT_TRUE(heardB.take().empty());
    script.publishingModeResult = OpcUa_Good;
    // The same call repeated with a friendly server brings the subscription back in step, so
    // neither an error nor a report is left.
    EXPECT_EQ(code(a->enablePublishing_API()), OpcUa_Good);
    deliver();
    EXPECT_TRUE(heardA.take().empty());
    EXPECT_TRUE(reporting->takeReports().empty()) << "in step: nothing to try again";

    // A deletion of both that times out: both stay connected, each hears the error, both are out of step.
    QxClientSubscription* both[] = {a.get(), b.get()};
    const int deleted = script.subscriptionsDeleted;
    script.deleteSubscriptionResult = OpcUa_BadTimeout;
    EXPECT_EQ(code(QxClientSubscription::disconnectSubscriptions(session.get(), 2, both, false)), OpcUa_BadTimeout);
    // Both ids travel in one request, so the count rises by one and not by two.
    EXPECT_EQ(script.subscriptionsDeleted, deleted + 1) << "one request for both";
    EXPECT_TRUE(a->isConnected_API() && b->isConnected_API());
    // The same search as in the transitions test, but for a subscription given as an argument.
    auto inSession = [&](QxClientSubscription* wanted) {
        for (const KwCmnPointer<QxClientSubscription>& s : session->getConnectedSubscriptions())
            if (s.get() == wanted) return true;
        return false;
    };
    EXPECT_TRUE(inSession(a.get()) && inSession(b.get())) << "back in the connected set";
    deliver();
    EXPECT_EQ(heardA.take(), std::vector<unsigned int>{OpcUa_BadTimeout});
    EXPECT_EQ(heardB.take(), std::vector<unsigned int>{OpcUa_BadTimeout});
    // One report for each subscription, although the request was a single one.
    EXPECT_EQ(reporting->takeReports().size(), 2u);

    // Answered, with one subscription unknown to the server: both end, only that one hears an error.
    script.deleteSubscriptionResult = OpcUa_Good;
    // The results are matched to the subscriptions by position, so the second code belongs to b.
    script.deleteResultCodes = {OpcUa_Good, OpcUa_BadSubscriptionIdInvalid};
    std::vector<tagEnumStatusCode> results;
    EXPECT_EQ(code(QxClientSubscription::disconnectSubscriptions(session.get(), 2, both, false, &results)),
              OpcUa_Good);
    // The call is Good because the server answered it; the refusal is found only in this optional
    // list and in the error event of b. A subscription unknown to the server is as good as
    // deleted, so b ends as well.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(code(results[1]), OpcUa_BadSubscriptionIdInvalid);
    EXPECT_FALSE(a->isConnected_API());
    EXPECT_FALSE(b->isConnected_API());
    deliver();
    EXPECT_TRUE(heardA.take().empty());
    EXPECT_EQ(heardB.take(), std::vector<unsigned int>{OpcUa_BadSubscriptionIdInvalid});

    // Forced through a time-out: both end, both hear it.
    connectBoth();
    script.deleteSubscriptionResult = OpcUa_BadTimeout;
    EXPECT_EQ(code(QxClientSubscription::disconnectSubscriptions(session.get(), 2, both, true)), OpcUa_BadTimeout);
    // Neither may be left connected. In contrast to the unforced time-out above, force ends both
    // although the server did not confirm it.
    EXPECT_FALSE(a->isConnected_API() || b->isConnected_API());
    deliver();
    EXPECT_EQ(heardA.take(), std::vector<unsigned int>{OpcUa_BadTimeout});
    EXPECT_EQ(heardB.take(), std::vector<unsigned int>{OpcUa_BadTimeout});

    // Refused before anything is sent: no session, no array, a subscription of no or another session.
    KwCmnPointer<QxClientSubscription> stray(new QxClientSubscription());
    // The first entry is a proper member of the session, the second is in none. The whole call is
    // refused for the second.
    QxClientSubscription* withStray[] = {a.get(), stray.get()};
    QxClientSubscription* withNull[] = {nullptr};
    const int before = script.subscriptionsDeleted;
    EXPECT_EQ(code(QxClientSubscription::disconnectSubscriptions(nullptr, 2, both, false)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(QxClientSubscription::disconnectSubscriptions(session.get(), 1, nullptr, false)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(QxClientSubscription::disconnectSubscriptions(session.get(), 2, withStray, false)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(QxClientSubscription::disconnectSubscriptions(session.get(), 1, withNull, false)),
              OpcUa_BadInvalidArgument);
    // Covers the four refusals at once: none of them may have reached the deletion stub.
    EXPECT_EQ(script.subscriptionsDeleted, before);
    // Both leave the session before they are cleared, and the events this causes are delivered
    // while the listeners still exist.
    session->removeSubscription_API(a.get());
    session->removeSubscription_API(b.get());
    deliver();
    a->clear();
    b->clear();
}

// ---------------------------------------------------------------- membership

namespace {

// The members in the order the subscription hands them out; the references it added are dropped again.
std::vector<QxClientMonitoredItem*> MembersInOrder(QxClientSubscription* s) {
    // Both outputs start empty, so a failing call leaves a count of 0 and the loop below does not
    // read the array.
    unsigned int count = 0;
    void** array = nullptr;
    EXPECT_EQ(code(s->getMonitoredItems_API(&count, &array)), OpcUa_Good);
    std::vector<QxClientMonitoredItem*> out;
    for (unsigned int i = 0; i < count; ++i) {
        out.push_back(static_cast<QxClientMonitoredItem*>(array[i]));
        // The pointers stay good after this release, because the subscription itself still holds
        // its members. The caller must not keep them beyond the membership unless it has a
        // reference of its own.
        out.back()->release();
    }
    // The array belongs to the caller and is freed apart from the items it named.
    QxFreeMemory(array);
    return out;
}

// Items with a node and an attribute but no subscription, no observer and no handle set, ready to
// be added by the method under test. Their nodes start at 70, away from the 50 to 52 of the
// fixture's items.
std::vector<KwCmnPointer<QxClientMonitoredItem>> LooseItems(size_t n) {
    std::vector<KwCmnPointer<QxClientMonitoredItem>> out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(new QxClientMonitoredItem());
        NodeIdStruct node;
        node.setNumeric_API(2, static_cast<unsigned int>(70 + i));
        out.back()->setNodeId_API(&node);
        out.back()->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
    }
    return out;
}

// The plain list that the array arguments need. The pointers are borrowed, so the list passed in
// has to stay alive as long as they are used.
std::vector<QxClientMonitoredItem*> RawItems(const std::vector<KwCmnPointer<QxClientMonitoredItem>>& items) {
    std::vector<QxClientMonitoredItem*> out;
    for (const auto& item : items) out.push_back(item.get());
    return out;
}

}  // namespace

/* Handles rise by one from the last one given, skip 0 and 0xFFFFFFFF and those in
 * use; a call with a bad item, or one that would pass the maximum, adds none;
 * a handle found in use while inserting keeps the items added before it. */
TEST_F(ClientMonitoredItems, MembersJoinWithHandlesAndAreRefusedWhole) {
    // A subscription of its own that is in no session. Membership can be tested without any
    // request going out, and a few calls that need a session can be shown to fail.
    KwCmnPointer<QxClientSubscription> other(new QxClientSubscription());
    std::vector<KwCmnPointer<QxClientMonitoredItem>> joined;
    struct HandleCase {
        const char* name;
        unsigned int base;
        size_t count;
        std::vector<unsigned int> handles;
    };
    // The cases build on each other: their members stay. From 500 come 501 to 503. From 0xFFFFFFFE
    // the next two values are skipped, giving 1 and 2. From 500 again, 501 to 503 are taken, so
    // 504 follows. The last wraps once more, finds 1 and 2 taken and gives 3.
    const HandleCase handleCases[] = {
        {"from the base", 500, 3, {501, 502, 503}},
        {"wrapping past 0xFFFFFFFF and 0", 0xFFFFFFFEu, 2, {1, 2}},
        {"skipping used ones", 500, 1, {504}},
        {"wrapping and skipping", 0xFFFFFFFEu, 1, {3}},
    };
    for (const HandleCase& c : handleCases) {
        std::vector<KwCmnPointer<QxClientMonitoredItem>> fresh = LooseItems(c.count);
        std::vector<QxClientMonitoredItem*> list = RawItems(fresh);
        // Moves the starting point by hand, as giving out handles up to the wrap would take far
        // too many items.
        other->setLastClientHandle(c.base);
        // The last argument asks the subscription to assign the handles. With false it takes those
        // the items already have, as tried further down.
        EXPECT_EQ(code(other->addMonitoredItems_API(static_cast<unsigned int>(list.size()), list.data(), true)),
                  OpcUa_Good)
            << c.name;
        for (size_t i = 0; i < fresh.size(); ++i) {
            EXPECT_EQ(fresh[i]->getClientHandle(), c.handles[i]) << c.name << " " << i;
            EXPECT_EQ(fresh[i]->getSubscription().get(), other.get()) << c.name;
            // Keeps a reference beyond the loop, so that the items can still be checked after the
            // subscription has let go of them.
            joined.push_back(fresh[i]);
        }
    }
    std::vector<unsigned int> order;
    for (QxClientMonitoredItem* item : MembersInOrder(other.get())) order.push_back(item->getClientHandle());
    // The members come out ordered by handle and not in the order they joined: 1, 2 and 3 were
    // added after 501.
    EXPECT_EQ(order, (std::vector<unsigned int>{1, 2, 3, 501, 502, 503, 504}));
    const size_t members = order.size();

    std::vector<KwCmnPointer<QxClientMonitoredItem>> fresh = LooseItems(2);
    QxClientMonitoredItem* withNull[] = {fresh[0].get(), nullptr};
    EXPECT_EQ(code(other->addMonitoredItems_API(2, withNull, true)), OpcUa_BadInvalidArgument);
    // The fixture's item already has a subscription. Taking it over would leave it in two, so the
    // call is refused and item 0 keeps its own.
    QxClientMonitoredItem* withTaken[] = {fresh[0].get(), items[0].get()};
    EXPECT_EQ(code(other->addMonitoredItems_API(2, withTaken, true)), OpcUa_BadInvalidArgument);
    // The good item comes first in both lists, so this shows that all entries are checked before
    // the first is added.
    EXPECT_TRUE(fresh[0]->getSubscription().isNull()) << "nothing added";
    EXPECT_EQ(items[0]->getSubscription().get(), subscription.get());
    EXPECT_EQ(MembersInOrder(other.get()).size(), members);

    // Without assignment, a handle in use: the item before it stays.
    fresh[0]->setClientHandle(7);
    fresh[1]->setClientHandle(501);
    QxClientMonitoredItem* kept[] = {fresh[0].get(), fresh[1].get()};
    // 7 is free and is inserted, 501 is in use and stops the call. This failure is found only
    // while inserting, so unlike the refusals above it does not undo what came before, and the
    // member count rises by one.
    EXPECT_EQ(code(other->addMonitoredItems_API(2, kept, false)), OpcUa_BadInternalError);
    EXPECT_EQ(fresh[0]->getSubscription().get(), other.get());
    EXPECT_TRUE(fresh[1]->getSubscription().isNull());
    EXPECT_EQ(MembersInOrder(other.get()).size(), members + 1);

    // The maximum: refused whole, 0 refused as a setting.
    EXPECT_EQ(code(other->setMaxMonitoredItems_API(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(other->getMaxMonitoredItems_API(), QxClientSubscription::cDefaultMaxMonitoredItems);
    // There were 7 members and one more joined since, so a maximum of 9 leaves room for exactly
    // one.
    ASSERT_EQ(code(other->setMaxMonitoredItems_API(static_cast<unsigned int>(members + 2))), OpcUa_Good);
    std::vector<KwCmnPointer<QxClientMonitoredItem>> two = LooseItems(2);
    std::vector<QxClientMonitoredItem*> twoList = RawItems(two);
    // 8 + 2 is more than 9, so neither item is added, although the first alone would have fitted.
    // The next call adds just that one and reaches the maximum.
    EXPECT_EQ(code(other->addMonitoredItems_API(2, twoList.data(), true)), OpcUa_BadTooManyMonitoredItems);
    EXPECT_TRUE(two[0]->getSubscription().isNull());
    EXPECT_EQ(code(other->addMonitoredItems_API(1, twoList.data(), true)), OpcUa_Good);
    EXPECT_EQ(MembersInOrder(other.get()).size(), members + 2);

    // Removal: another subscription's item refuses the call whole; without a session nothing is sent.
    QxClientMonitoredItem* mixed[] = {joined[0].get(), items[0].get()};
    // The first item is a member, the second belongs to the fixture's subscription. Both must stay
    // where they are.
    EXPECT_EQ(code(other->removeMonitoredItems_API(2, mixed)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(joined[0]->getSubscription().get(), other.get());
    QxClientMonitoredItem* first[] = {joined[0].get()};
    // The item is not connected and there is no session, so leaving the list is all that happens.
    EXPECT_EQ(code(other->removeMonitoredItems_API(1, first)), OpcUa_Good);
    EXPECT_TRUE(joined[0]->getSubscription().isNull());
    EXPECT_EQ(MembersInOrder(other.get()).size(), members + 1);
    EXPECT_TRUE(script.sent.empty());
    // Its place and its handle are free again.
    other->setLastClientHandle(500);
    EXPECT_EQ(code(other->addMonitoredItems_API(1, &twoList[1], true)), OpcUa_Good);
    // joined[0] held 501 and gave it up by leaving, so the search from 500 finds it free at once.
    EXPECT_EQ(twoList[1]->getClientHandle(), 501u);
    // The place that became free has just been taken again, so the count is back at the maximum.
    EXPECT_EQ(code(other->addMonitoredItems_API(1, first, true)), OpcUa_BadTooManyMonitoredItems);
    ASSERT_EQ(code(other->setMaxMonitoredItems_API(100)), OpcUa_Good);
    EXPECT_EQ(code(other->addMonitoredItems_API(1, first, true)), OpcUa_Good);
    // The last handle given was 501, and 502 to 504 are still in use, so the next free one is 505.
    // The item does not get its old handle back.
    EXPECT_EQ(joined[0]->getClientHandle(), 505u);
    EXPECT_EQ(code(other->removeAllMonitoredItems_API()), OpcUa_BadInvalidState) << "no session";
    // Clearing the subscription lets go of its members too, which the last check confirms for the
    // items that joined in the loop.
    other->clear();
    for (auto& item : joined) EXPECT_TRUE(item->getSubscription().isNull());
}

/* Removal deletes the connected members on the server first: a delete that
 * is not Good keeps them members and connected; one that went through
 * removes them whatever their own results. Removing all lets go of every
 * member whatever the delete answers. */
TEST_F(ClientMonitoredItems, RemovalDeletesConnectedMembersFirst) {
    const unsigned int uncertain = OpcUa_UncertainNoCommunicationLastUsableValue;
    struct Case {
        const char* name;
        OpcUa_StatusCode callStatus, serviceResult;
        std::vector<OpcUa_StatusCode> codes;
        unsigned int status;
        bool removed;
    };
    const Case cases[] = {
        {"good", OpcUa_Good, OpcUa_Good, {}, OpcUa_Good, true},
        {"one refused", OpcUa_Good, OpcUa_Good, {OpcUa_BadMonitoredItemIdInvalid}, OpcUa_Good, true},
        {"timeout", OpcUa_BadTimeout, OpcUa_Good, {}, OpcUa_BadTimeout, false},
        {"uncertain", OpcUa_Good, uncertain, {}, uncertain, false},
    };
    for (const Case& c : cases) {
        // New items for each case, so no state or id of an earlier case is carried along.
        std::vector<KwCmnPointer<QxClientMonitoredItem>> fresh = LooseItems(2);
        std::vector<QxClientMonitoredItem*> list = RawItems(fresh);
        ASSERT_EQ(code(subscription->addMonitoredItems_API(2, list.data(), true)), OpcUa_Good);
        tagEnumStatusCode* results = nullptr;
        // The results come back as an array that the caller owns and has to free, which happens
        // below after both entries were checked.
        ASSERT_EQ(code(subscription->connectMonitoredItems_API(2, list.data(), &results)), OpcUa_Good);
        ASSERT_NE(results, nullptr);
        EXPECT_EQ(code(results[0]), OpcUa_Good);
        EXPECT_EQ(code(results[1]), OpcUa_Good);
        QxFreeMemory(results);
        // Read before the removal, since an item whose delete went through loses its id.
        const std::vector<OpcUa_UInt32> ids{fresh[0]->getMonitoredItemId(), fresh[1]->getMonitoredItemId()};
        clearScript();
        script.callStatus = c.callStatus;
        script.serviceResult = c.serviceResult;
        script.results = c.serviceResult == OpcUa_Good ? -1 : 0;
        script.codes = c.codes;
        // The status is that of the delete call. The refusal of a single item does not show in it,
        // as that item leaves the subscription all the same.
        EXPECT_EQ(code(subscription->removeMonitoredItems_API(2, list.data())), c.status) << c.name;
        EXPECT_EQ(script.ids, ids) << c.name;
        // Membership and connection go together: either both end or both stay. The target is
        // Disconnected in each case, even where the removal failed.
        for (auto& item : fresh) {
            EXPECT_EQ(item->getSubscription().isNull(), c.removed) << c.name;
            EXPECT_EQ(Connected(item), !c.removed) << c.name;
            EXPECT_EQ(static_cast<unsigned int>(item->getConnectionStateTarget()), 0u) << c.name;
        }
        EXPECT_EQ(MembersInOrder(subscription.get()).size(), c.removed ? 0u : 2u) << c.name;
        script.callStatus = script.serviceResult = OpcUa_Good;
        script.results = -1;
        script.codes.clear();
        if (!c.removed) {
            // With the script friendly again the same call succeeds, which shows that a failed
            // removal can be repeated. It also leaves the subscription empty for the next case.
            EXPECT_EQ(code(subscription->removeMonitoredItems_API(2, list.data())), OpcUa_Good);
        }
    }

    // All at once: one member connected, the delete times out, both go all the same.
    std::vector<KwCmnPointer<QxClientMonitoredItem>> fresh = LooseItems(2);
    std::vector<QxClientMonitoredItem*> list = RawItems(fresh);
    ASSERT_EQ(code(subscription->addMonitoredItems_API(2, list.data(), true)), OpcUa_Good);
    // Only the first of the two is on the server, so the delete must name it alone.
    ASSERT_EQ(code(fresh[0]->connect_API()), OpcUa_Good);
    clearScript();
    script.callStatus = OpcUa_BadTimeout;
    EXPECT_EQ(code(subscription->removeAllMonitoredItems_API()), OpcUa_BadTimeout);
    // The item still has its id here, although it has left the subscription: the delete timed out,
    // so its connection data was not reset.
    EXPECT_EQ(script.ids, std::vector<OpcUa_UInt32>{fresh[0]->getMonitoredItemId()});
    EXPECT_TRUE(MembersInOrder(subscription.get()).empty());
    for (auto& item : fresh) EXPECT_TRUE(item->getSubscription().isNull());
    script.callStatus = OpcUa_Good;
    EXPECT_EQ(code(subscription->removeAllMonitoredItems_API()), OpcUa_Good) << "none left";
}

/* Settings reach the server only for members, and only changed ones when
 * asked so; nothing changed sends nothing. Modes of all members go in one
 * call; the results of a connect come back as an array only when asked. */
TEST_F(ClientMonitoredItems, UpdatesAndModesOfMembers) {
    std::vector<KwCmnPointer<QxClientMonitoredItem>> fresh = LooseItems(3);
    std::vector<QxClientMonitoredItem*> list = RawItems(fresh);
    ASSERT_EQ(code(subscription->addMonitoredItems_API(3, list.data(), true)), OpcUa_Good);
    // A pointer value that is not null and is never followed. Finding it unchanged after a call
    // proves that the method did not write to the output; null could not tell "not written" from
    // "written with null".
    tagEnumStatusCode* untouched = reinterpret_cast<tagEnumStatusCode*>(&script);
    tagEnumStatusCode* results = untouched;
    EXPECT_EQ(code(subscription->connectMonitoredItems_API(0, list.data(), &results)), OpcUa_BadNothingToDo);
    EXPECT_EQ(results, untouched);
    script.callStatus = OpcUa_BadTimeout;
    EXPECT_EQ(code(subscription->connectMonitoredItems_API(3, list.data(), &results)), OpcUa_BadTimeout);
    EXPECT_EQ(results, untouched) << "no array for a failed connect";
    script.callStatus = OpcUa_Good;
    // Null for the results is allowed and means that the caller does not want them.
    ASSERT_EQ(code(subscription->connectMonitoredItems_API(3, list.data(), nullptr)), OpcUa_Good);
    clearScript();

    EXPECT_EQ(code(subscription->updateChangedMonitoredItems_API()), OpcUa_Good);
    EXPECT_TRUE(script.sent.empty()) << "nothing changed since the create";
    // Changes one setting of one member. The update must then contain this item alone and not all
    // three.
    fresh[1]->setSamplingInterval_API(250);
    EXPECT_EQ(code(subscription->updateChangedMonitoredItems_API()), OpcUa_Good);
    ASSERT_EQ(script.modified.size(), 1u);
    EXPECT_EQ(script.modified[0].monitoredItemId, fresh[1]->getMonitoredItemId());
    EXPECT_EQ(script.modified[0].samplingInterval, 250);
    clearScript();
    // The successful modify took the mark off the item, so a second update finds nothing to send.
    EXPECT_EQ(code(subscription->updateChangedMonitoredItems_API()), OpcUa_Good);
    EXPECT_TRUE(script.modified.empty()) << "the server has taken the change";
    fresh[2]->setSamplingInterval_API(300);
    // The mark must survive a failed call, which the next update shows by sending item 2 once
    // more.
    script.callStatus = OpcUa_BadTimeout;
    EXPECT_EQ(code(subscription->updateChangedMonitoredItems_API()), OpcUa_BadTimeout);
    script.callStatus = OpcUa_Good;
    clearScript();
    EXPECT_EQ(code(subscription->updateChangedMonitoredItems_API()), OpcUa_Good);
    ASSERT_EQ(script.modified.size(), 1u) << "a change the server did not take is sent again";
    EXPECT_EQ(script.modified[0].monitoredItemId, fresh[2]->getMonitoredItemId());

    KwCmnPointer<QxClientMonitoredItem> loose(new QxClientMonitoredItem());
    // The second entry is in no subscription. With a count of 2 the call is refused; with a count
    // of 1 the same array is fine, since only its first entry is read.
    QxClientMonitoredItem* notMember[] = {fresh[0].get(), loose.get()};
    clearScript();
    EXPECT_EQ(code(subscription->updateMonitoredItems_API(2, notMember)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(subscription->updateMonitoredItems_API(1, notMember)), OpcUa_Good);
    // This item had no open change. When the items are named by the caller they are sent as they
    // are; only updateChangedMonitoredItems_API looks at the mark.
    ASSERT_EQ(script.modified.size(), 1u);
    EXPECT_EQ(script.modified[0].monitoredItemId, fresh[0]->getMonitoredItemId());

    script.modeCalls.clear();
    EXPECT_EQ(code(subscription->setAllMonitoredItemsMonitoringMode_API(static_cast<tagEnumMonitoringMode>(1))),
              OpcUa_Good);
    ASSERT_EQ(script.modeCalls.size(), 1u);
    EXPECT_EQ(script.modeCalls[0].first, OpcUa_MonitoringMode_Sampling);
    // The members go out in the order of their handles, which here is the order in which they were
    // added.
    EXPECT_EQ(script.modeCalls[0].second, (std::vector<OpcUa_UInt32>{fresh[0]->getMonitoredItemId(),
                                                                     fresh[1]->getMonitoredItemId(),
                                                                     fresh[2]->getMonitoredItemId()}));
    for (auto& item : fresh) EXPECT_EQ(static_cast<unsigned int>(item->getMonitoringModeActual()), 1u);

    KwCmnPointer<QxClientSubscription> alone(new QxClientSubscription());
    // Without a session there is nobody to send to, and even an empty update is refused for that
    // reason. Setting the mode of all members is Good instead, as there are no members and so
    // nothing to send.
    EXPECT_EQ(code(alone->updateChangedMonitoredItems_API()), OpcUa_BadInvalidState);
    EXPECT_EQ(code(alone->updateMonitoredItems_API(0, nullptr)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(alone->setAllMonitoredItemsMonitoringMode_API(static_cast<tagEnumMonitoringMode>(2))), OpcUa_Good);
    EXPECT_EQ(code(subscription->removeAllMonitoredItems_API()), OpcUa_Good);
}

/* A subscription the server kept (its id answers SetPublishingMode) gets its
 * members' modes set again per mode group, in the order Reporting, Sampling,
 * Disabled, and nothing created; one the server lost is created again with
 * all its members. */
TEST_F(ClientMonitoredItems, KeptSubscriptionSetsModesAgainLostOneCreatesAll) {
    std::vector<KwCmnPointer<QxClientMonitoredItem>> fresh = LooseItems(3);
    const unsigned int modes[] = {2, 0, 1};  // Reporting, Disabled, Sampling
    // The modes are requested before the create. Item 1 asks for Disabled and item 2 for Sampling,
    // so the order in which the groups are sent later differs from the order of the items.
    for (size_t i = 0; i < fresh.size(); ++i)
        fresh[i]->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(modes[i]));
    std::vector<QxClientMonitoredItem*> list = RawItems(fresh);
    ASSERT_EQ(code(subscription->addMonitoredItems_API(3, list.data(), true)), OpcUa_Good);
    // Connects the three members; the subscription itself has been connected since SetUp.
    ASSERT_EQ(code(subscription->connect_API(true, false, true)), OpcUa_Good);
    for (auto& item : fresh) ASSERT_TRUE(Connected(item));
    // Read now to have them for comparing. The mode requests after the loss must use the same ids,
    // as the server still knows the items by them.
    const std::vector<OpcUa_UInt32> ids{fresh[0]->getMonitoredItemId(), fresh[1]->getMonitoredItemId(),
                                        fresh[2]->getMonitoredItemId()};
    auto lose = [&] {
        // As after a reconnect: the client lost the subscription, the server may still hold it.
        session->removeConnectedSubscription(subscription.get());
        subscription->changeConnectionState(false);
        // Disconnecting the subscription takes its members along, so the items do not have to be
        // changed one by one.
        for (auto& item : fresh) ASSERT_FALSE(Connected(item));
        clearScript();
        // These two are not covered by clearScript, and both tell what the following connect did.
        script.createSizes.clear();
        script.modeCalls.clear();
    };

    lose();
    const int created = script.subscriptionsCreated;
    // The second argument asks to try the old subscription first. The probe is answered Good by
    // default, so the id counts as still known to the server.
    EXPECT_EQ(code(subscription->connect_API(true, true, false)), OpcUa_Good);
    EXPECT_EQ(script.subscriptionsCreated, created) << "kept: not created";
    EXPECT_TRUE(script.createSizes.empty()) << "kept: no item created";
    // Three groups of one item each: Reporting names item 0, Sampling item 2 and Disabled item 1.
    EXPECT_EQ(script.modeCalls,
              (std::vector<std::pair<OpcUa_MonitoringMode, std::vector<OpcUa_UInt32>>>{
                  {OpcUa_MonitoringMode_Reporting, {ids[0]}},
                  {OpcUa_MonitoringMode_Sampling, {ids[2]}},
                  {OpcUa_MonitoringMode_Disabled, {ids[1]}}}));
    EXPECT_TRUE(subscription->isConnected_API());
    // The items count as connected again without a create, with the modes they had asked for.
    for (size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_TRUE(Connected(fresh[i])) << i;
        EXPECT_EQ(static_cast<unsigned int>(fresh[i]->getMonitoringModeActual()), modes[i]) << i;
    }

    lose();
    // The probe is now answered with an unknown id, so the connect has to fall back to a new
    // subscription.
    script.publishingModeResult = OpcUa_BadSubscriptionIdInvalid;
    EXPECT_EQ(code(subscription->connect_API(true, true, false)), OpcUa_Good);
    EXPECT_EQ(script.subscriptionsCreated, created + 1) << "lost: created again";
    // One create for the three members. No mode request follows, because a create already carries
    // the mode of each item.
    EXPECT_EQ(script.createSizes, std::vector<int>{3});
    EXPECT_TRUE(script.modeCalls.empty());
    for (auto& item : fresh) EXPECT_TRUE(Connected(item));
    script.publishingModeResult = OpcUa_Good;
    EXPECT_EQ(code(subscription->removeAllMonitoredItems_API()), OpcUa_Good);
}

/* A synchronisation start reports the subscription when its state or its
 * publishing mode differs from what was asked for, and with deep its items
 * that differ; a subscription in step reports nothing. */
TEST_F(ClientMonitoredItems, SynchronizationStartReportsWhatDiffers) {
    std::vector<KwCmnPointer<QxClientMonitoredItem>> fresh = LooseItems(2);
    std::vector<QxClientMonitoredItem*> list = RawItems(fresh);
    ASSERT_EQ(code(subscription->addMonitoredItems_API(2, list.data(), true)), OpcUa_Good);
    std::vector<tagEnumStatusCode> results;
    // Uses the form with a result vector; the call connects the two members so that the first case
    // starts in step.
    ASSERT_EQ(code(subscription->connectMonitoredItems(2, list.data(), results)), OpcUa_Good);
    deliver();
    reporting->takeReports();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool deep;
        std::vector<std::set<QxClientMonitoredItem*>> reports;
    };
    // The cases build on each other and nothing is undone between them. The item lost in the
    // second is still lost in the third, where it must not be reported because the start is not
    // deep.
    const Case cases[] = {
        {"in step", [] {}, true, {}},
        {"item lost", [&] { fresh[1]->setConnectionStateActual(static_cast<tagEnumObjectState>(0)); }, true,
         {{fresh[1].get()}}},
        {"item lost, not deep", [] {}, false, {}},
        {"publishing refused",
         [&] {
             script.publishingModeResult = OpcUa_BadTooManyOperations;
             subscription->enablePublishing(true);
             // The refusal is needed for one request only. The subscription now remembers a
             // publishing mode that differs from the one wanted, and that difference is what the
             // start has to find.
             script.publishingModeResult = OpcUa_Good;
         },
         false, {{nullptr}}},
        {"disconnected", [&] { subscription->changeConnectionState(false); }, false, {{nullptr}}},
    };
    for (const Case& c : cases) {
        c.arrange();
        // Losing an item or being refused can cause reports of its own. They are thrown away here,
        // so those compared below come from the start of the synchronisation alone.
        deliver();
        reporting->takeReports();
        EXPECT_EQ(code(subscription->startSynchronization(c.deep)), OpcUa_Good) << c.name;
        deliver();
        EXPECT_EQ(reporting->takeReports(), c.reports) << c.name;
    }
    KwCmnPointer<QxClientSubscription> alone(new QxClientSubscription());
    // Without a session there is nobody to report to.
    EXPECT_EQ(code(alone->startSynchronization(true)), OpcUa_BadInvalidState);
    subscription->removeAllMonitoredItems_API();
}

/* The subscription's settings go to the server with ModifySubscription; the
 * revised values are kept only from a Good answer, which also starts the
 * publish watch afresh. */
TEST_F(ClientMonitoredItems, SubscriptionUpdateSendsItsSettings) {
    KwCmnPointer<QxClientSubscription> alone(new QxClientSubscription());
    // The subscription is in no session, so its settings cannot be sent.
    EXPECT_EQ(code(alone->update_API()), OpcUa_BadInvalidState);
    // With the answers of the stub these become 500, 41 and 6, each different from what was asked
    // and from the marker set in the loop.
    subscription->setPublishingInterval_API(250);
    subscription->setLifeTimeCount_API(40);
    subscription->setMaxKeepAliveCount_API(5);
    struct Case {
        const char* name;
        OpcUa_StatusCode callStatus, serviceResult;
        bool taken;
    };
    const Case cases[] = {
        {"good", OpcUa_Good, OpcUa_Good, true},
        {"call failed", OpcUa_BadTimeout, OpcUa_Good, false},
        {"refused", OpcUa_Good, OpcUa_BadTooManyOperations, false},
    };
    for (const Case& c : cases) {
        // Sets the revised values to 1, a value neither asked for nor answered. Finding 1
        // afterwards proves that a failed update wrote nothing, although the stub filled in
        // revised values.
        subscription->setRevisedCounts(1, 1, 1);
        const int modified = script.subscriptionsModified;
        script.callStatus = c.callStatus;
        script.serviceResult = c.serviceResult;
        const tagEnumStatusCode status = subscription->update_API();
        EXPECT_EQ(OpcUa_IsGood(code(status)), c.taken) << c.name;
        // The request went out in all three cases, so the difference in the values is due to the
        // answer and not to a missing call.
        EXPECT_EQ(script.subscriptionsModified, modified + 1) << c.name;
        EXPECT_EQ(subscription->getRevisedPublishingInterval_API(), c.taken ? 500.0 : 1.0) << c.name;
        EXPECT_EQ(subscription->getRevisedLifeTimeCount_API(), c.taken ? 41u : 1u) << c.name;
        EXPECT_EQ(subscription->getRevisedMaxKeepAliveCount_API(), c.taken ? 6u : 1u) << c.name;
    }
    script.callStatus = script.serviceResult = OpcUa_Good;
}

/* A deep connect answers the first item the server refused (Good only when
 * every item was created), and the failure of the call itself before that;
 * the items created stay connected. */
TEST_F(ClientMonitoredItems, ADeepConnectAnswersTheFirstRefusedItem) {
    // codes is read in item order by the stub, and answer is what the connect of the subscription
    // must return for it. The third case has two different refusals, so it shows that the first
    // one wins.
    const struct {
        const char* name;
        std::vector<OpcUa_StatusCode> codes;  // per item
        OpcUa_StatusCode callStatus;
        OpcUa_StatusCode answer;
    } cases[] = {
        {"all created", {OpcUa_Good, OpcUa_Good}, OpcUa_Good, OpcUa_Good},
        {"the only refused one second", {OpcUa_Good, OpcUa_BadNodeIdUnknown}, OpcUa_Good, OpcUa_BadNodeIdUnknown},
        {"two refused", {OpcUa_BadFilterNotAllowed, OpcUa_BadNodeIdUnknown}, OpcUa_Good, OpcUa_BadFilterNotAllowed},
        {"the call failed", {OpcUa_Good, OpcUa_Good}, OpcUa_BadTimeout, OpcUa_BadTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's list of the same name inside the loop. The fixture's three items are
        // not members and take no part.
        std::vector<KwCmnPointer<QxClientMonitoredItem>> items = LooseItems(2);
        std::vector<QxClientMonitoredItem*> list = RawItems(items);
        ASSERT_EQ(code(subscription->addMonitoredItems_API(2, list.data(), true)), OpcUa_Good);
        script.codes = c.codes;
        script.callStatus = c.callStatus;
        // The subscription is connected already, so only the members are created. The result is
        // that of the items, not of the subscription.
        EXPECT_EQ(code(subscription->connect_API(true, false, true)), c.answer);
        // An item is connected when the call went through and its own code was Good. A refusal of
        // one does not take back the other.
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(Connected(items[i]), c.callStatus == OpcUa_Good && c.codes[i] == OpcUa_Good) << i;
        // Both are reset before the removal, because the delete stub reads the same codes and call
        // status and has to succeed here.
        script.codes.clear();
        script.callStatus = OpcUa_Good;
        EXPECT_EQ(code(subscription->removeMonitoredItems_API(2, list.data())), OpcUa_Good);
        deliver();
    }
}

/* Hostile answers to a deep connect: a create that names the id of another
 * subscription of the session leaves the subscription disconnected and
 * reported, with none of its members created; item answers that are
 * Uncertain or have too few or too many results create no member, report
 * them all, and leave the subscription connected (the connect answers their
 * failure). */
TEST_F(ClientMonitoredItems, HostileAnswersToADeepConnect) {
    // SetUp marked this subscription as connected but did not enter it into the session's set. It
    // has to be there for its id 9 to count as taken.
    ASSERT_EQ(code(session->addConnectedSubscription(subscription.get())), OpcUa_Good);
    KwCmnPointer<QxClientSubscription> second(new QxClientSubscription());
    ASSERT_EQ(code(session->addSubscription_API(second.get())), OpcUa_Good);
    std::vector<KwCmnPointer<QxClientMonitoredItem>> fresh = LooseItems(2);
    std::vector<QxClientMonitoredItem*> list = RawItems(fresh);
    // The two items are members of the second subscription, so its deep connect tries to create
    // them once it has an id of its own.
    ASSERT_EQ(code(second->addMonitoredItems_API(2, list.data(), true)), OpcUa_Good);
    const unsigned int uncertain = OpcUa_UncertainNoCommunicationLastUsableValue;
    struct Case {
        const char* name;
        OpcUa_UInt32 subscriptionId;
        OpcUa_StatusCode serviceResult;
        int results;
        bool connected;
    };
    // 9 belongs to the fixture's subscription, 10 is free. With 10 the subscription itself is fine
    // and only the answers for the items vary: uncertain without results, one result or three for
    // two items, and a proper one.
    const Case cases[] = {
        {"another subscription's id", 9, OpcUa_Good, -1, false},
        {"uncertain items", 10, uncertain, 0, true},
        {"too few item results", 10, OpcUa_Good, 1, true},
        {"too many item results", 10, OpcUa_Good, 3, true},
        {"well formed", 10, OpcUa_Good, -1, true},
    };
    for (const Case& c : cases) {
        // Empties the queue and the recorder first, since the disconnect at the end of the case
        // before has caused events as well.
        deliver();
        reporting->takeReports();
        script.createSizes.clear();
        script.subscriptionId = c.subscriptionId;
        script.serviceResult = c.serviceResult;
        script.results = c.results;
        const tagEnumStatusCode status = second->connect_API(true, false, true);
        // Only an answer with a Good service result and one result per item may create the
        // members.
        const bool wellFormed = c.serviceResult == OpcUa_Good && c.results < 0;
        // The subscription is connected; the connect answers Good only with its items created.
        EXPECT_EQ(OpcUa_IsGood(code(status)), c.connected && wellFormed) << c.name;
        EXPECT_EQ(second->isConnected_API(), c.connected) << c.name;
        // No create at all may have been sent for the items when the subscription got no valid id,
        // while a malformed item answer shows up as a request that was sent.
        EXPECT_EQ(script.createSizes.empty(), !c.connected) << c.name;
        for (auto& item : fresh) EXPECT_EQ(Connected(item), c.connected && wellFormed) << c.name;
        deliver();
        const auto reports = reporting->takeReports();
        if (!c.connected) {
            // Either the subscription is reported, as a null entry, or its two members, in one
            // set. The cases never expect both.
            EXPECT_EQ(reports, (std::vector<std::set<QxClientMonitoredItem*>>{{nullptr}})) << c.name;
        } else if (!wellFormed) {
            EXPECT_EQ(reports, (std::vector<std::set<QxClientMonitoredItem*>>{{fresh[0].get(), fresh[1].get()}}))
                << c.name;
        } else {
            EXPECT_TRUE(reports.empty()) << c.name;
        }
        script.serviceResult = OpcUa_Good;
        script.results = -1;
        if (c.connected) {
            // Brings the second subscription back to disconnected, so that the next case creates
            // it again. The first case left it disconnected and has nothing to end.
            EXPECT_EQ(code(second->disconnect_API(false, true)), OpcUa_Good) << c.name;
        }
    }
    script.subscriptionId = 9;
    // The members go before the subscription leaves the session, and only then is it cleared.
    second->removeAllMonitoredItems_API();
    session->removeConnectedSubscription(subscription.get());
    session->removeSubscription_API(second.get());
    second->clear();
}

// ---------------------------------------------------------------- clean-up of unknown server items

namespace {

// What GetMonitoredItems answers, and what it was asked.
struct CallScript {
    // Handles is the proper answer: two arrays of equal length. The others each break one thing:
    // one array is missing, the type tag is wrong, the second array is one longer, or both arrays
    // are null, which the test expects to be read as no items.
    enum Outputs { Handles, OneOutput, Int32Arrays, UnequalLengths, NullArrays };
    // callStatus fails the request as a whole; methodStatus is the result of the one method inside
    // an answered request. The client has to look at both.
    OpcUa_StatusCode callStatus = OpcUa_Good, methodStatus = OpcUa_Good;
    std::vector<OpcUa_StatusCode> inputResults;
    Outputs outputs = Handles;
    // Two parallel lists: entry i of one belongs to entry i of the other. An item is known to the
    // client by its client handle but deleted by its server handle.
    std::vector<OpcUa_UInt32> serverHandles, clientHandles;
    // Calls made, and the node ids and subscription id of the last one.
    int calls = 0;
    // Compared with what the client is expected to call. They are overwritten by each call with
    // one method.
    OpcUa_UInt32 object = 0, method = 0, subscriptionId = 0;
    // Ticks the delete takes (the clock moves on while it runs).
    unsigned int deleteTakes = 0;
};
// The counterpart of g_script for the method call; set and reset by the UnknownItems fixture, so
// StubCall must not run outside it.
CallScript* g_call = nullptr;
// Atomic because the test sets it on its own thread while the processor's thread reads it and the
// slow delete adds to it.
std::atomic<uint64_t> g_cleanupTick{0};
uint64_t CleanupTick() { return g_cleanupTick; }

// Fills a variant with an array of numbers under any type tag, so an answer can claim Int32 while
// it is filled in the same way. Null is told by a length of -1, an empty array by 0, and neither
// gets any memory.
void UInt32Array(OpcUa_Variant& v, OpcUa_Byte type, const std::vector<OpcUa_UInt32>& values, bool null = false) {
    v.Datatype = type;
    v.ArrayType = OpcUa_VariantArrayType_Array;
    v.Value.Array.Length = null ? -1 : static_cast<OpcUa_Int32>(values.size());
    if (null || values.empty()) return;
    v.Value.Array.Value.UInt32Array =
        static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(values.size() * sizeof(OpcUa_UInt32)));
    for (size_t i = 0; i < values.size(); ++i) v.Value.Array.Value.UInt32Array[i] = values[i];
}

OpcUa_StatusCode StubCall(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_Int32 count,
                          const OpcUa_CallMethodRequest* methods, OpcUa_ResponseHeader* header, OpcUa_Int32* resultCount,
                          OpcUa_CallMethodResult** results, OpcUa_Int32* diagnosticCount,
                          OpcUa_DiagnosticInfo** diagnostics) {
    // The call is counted and all outputs are set to empty before anything else, so the early
    // return for a failed call leaves nothing undefined behind.
    CallScript& c = *g_call;
    ++c.calls;
    *resultCount = 0;
    *results = nullptr;
    *diagnosticCount = 0;
    *diagnostics = nullptr;
    // Looks into the request only if it holds exactly one method, and reads the argument only if
    // it is the single one and a UInt32. A request of another shape leaves the recorded values as
    // they were, and the test's comparison then fails.
    if (count == 1) {
        c.object = methods[0].ObjectId.Identifier.Numeric;
        c.method = methods[0].MethodId.Identifier.Numeric;
        if (methods[0].NoOfInputArguments == 1 && methods[0].InputArguments[0].Datatype == OpcUaType_UInt32)
            c.subscriptionId = methods[0].InputArguments[0].Value.UInt32;
    }
    // Leaves without touching the header: a call that failed has no answer to read.
    if (OpcUa_IsBad(c.callStatus)) return c.callStatus;
    header->ServiceResult = OpcUa_Good;
    auto* r = static_cast<OpcUa_CallMethodResult*>(OpcUa_Memory_Alloc(sizeof(OpcUa_CallMethodResult)));
    OpcUa_CallMethodResult_Initialize(r);
    r->StatusCode = c.methodStatus;
    // Results for the input arguments are added only when scripted. In the case for them the
    // method status is Good, so the client must find the refusal in this list.
    if (!c.inputResults.empty()) {
        r->NoOfInputArgumentResults = static_cast<OpcUa_Int32>(c.inputResults.size());
        r->InputArgumentResults =
            static_cast<OpcUa_StatusCode*>(OpcUa_Memory_Alloc(c.inputResults.size() * sizeof(OpcUa_StatusCode)));
        for (size_t i = 0; i < c.inputResults.size(); ++i) r->InputArgumentResults[i] = c.inputResults[i];
    }
    // A refused method has no output arguments. The client must look at the status first, before
    // it counts or reads them.
    if (OpcUa_IsGood(c.methodStatus)) {
        const int n = c.outputs == CallScript::OneOutput ? 1 : 2;
        r->NoOfOutputArguments = n;
        r->OutputArguments = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(n * sizeof(OpcUa_Variant)));
        for (int i = 0; i < n; ++i) OpcUa_Variant_Initialize(&r->OutputArguments[i]);
        const OpcUa_Byte type = c.outputs == CallScript::Int32Arrays ? OpcUaType_Int32 : OpcUaType_UInt32;
        const bool null = c.outputs == CallScript::NullArrays;
        UInt32Array(r->OutputArguments[0], type, c.serverHandles, null);
        if (n == 2) {
            std::vector<OpcUa_UInt32> clients = c.clientHandles;
            // One client handle more than there are server handles. The lists can then no longer
            // be paired, and the client has to drop the answer instead of deleting by a wrong
            // pairing.
            if (c.outputs == CallScript::UnequalLengths) clients.push_back(77);
            UInt32Array(r->OutputArguments[1], type, clients, null);
        }
    }
    *resultCount = 1;
    *results = r;
    return OpcUa_Good;
}

OpcUa_StatusCode StubDeleteItemsSlowly(OpcUa_Channel channel, const OpcUa_RequestHeader* request, OpcUa_UInt32 id,
                                       OpcUa_Int32 count, const OpcUa_UInt32* ids, OpcUa_ResponseHeader* header,
                                       OpcUa_Int32* resultCount, OpcUa_StatusCode** results,
                                       OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    // Moves the clock while the delete is running, so the client measures this time as the
    // duration of its work without the test having to wait.
    g_cleanupTick += g_call->deleteTakes;
    return StubDeleteItems(channel, request, id, count, ids, header, resultCount, results, diagnosticCount,
                           diagnostics);
}

// Used as a marker in the processor's queue: when it runs, the work queued before it has been
// taken up. It keeps only a reference to the promise, so whoever queues it must wait for it before
// the promise goes out of scope.
class Flag : public NaltoUtil::WorkItem {
public:
    explicit Flag(std::promise<void>& done) : m_done(done) {}
    void execute() override { m_done.set_value(); }

private:
    std::promise<void>& m_done;
};

/* GetMonitoredItems and the deletes run on the session's processor on chosen
 * ticks; the client's members are items 0 and 1 under handles 11 and 12. */
class UnknownItems : public ClientMonitoredItems {
protected:
    void SetUp() override {
        // The base fixture comes first, because it installs the whole table of stubs; the two
        // entries below would otherwise be overwritten.
        ClientMonitoredItems::SetUp();
        g_call = &call;
        FoundationStack::s_clientStackApi.call = &StubCall;
        FoundationStack::s_clientStackApi.deleteMonitoredItems = &StubDeleteItemsSlowly;
        // The clock stands still at this value unless a test or the slow delete moves it, so times
        // can be checked to the millisecond.
        g_cleanupTick = 1000000;
        NaltoUtil::Timer::setTickSource(CleanupTick);
        subscription->registerWorkItemProcessor(&processor);
        // The members are known under the handles 11 and 12 given here. The items still carry 1
        // and 2 from SetUp, but it is the member list's handle that an answer of the server is
        // compared with.
        ASSERT_TRUE(subscription->insertMonitoredItem(11, items[0].get()));
        ASSERT_TRUE(subscription->insertMonitoredItem(12, items[1].get()));
    }
    void TearDown() override {
        // The real clock is put back first. The method script is let go last, after the base
        // fixture has stopped the processor, whose work could still use it.
        NaltoUtil::Timer::setTickSource(nullptr);
        ClientMonitoredItems::TearDown();
        g_call = nullptr;
    }
    // The collection, then the deletion it queues, have run.
    void runCleanup() {
        // Two rounds are needed. The collection queues the deletion while it runs, and that may
        // land behind the first marker. The second marker is queued only after the first has run,
        // so it stands behind the deletion.
        for (int i = 0; i < 2; ++i) {
            std::promise<void> done;
            ASSERT_EQ(code(processor.addWorkItem(new Flag(done))), OpcUa_Good);
            done.get_future().wait();
        }
    }
    CallScript call;
};

// Like Errors, but for any level, as the clean-up writes its outcome as warnings and its progress
// as information.
std::vector<std::string> Lines(LogCapture& log, unsigned int level) {
    std::vector<std::string> out;
    for (const CapturedRecord& r : log.records())
        if (r.level == level) out.push_back(r.message);
    return out;
}

}  // namespace

/* What each answer of GetMonitoredItems leads to: the strangers deleted, or
 * the collection ended with a Warning naming the status. */
TEST_F(UnknownItems, EachAnswerOfGetMonitoredItems) {
    using O = CallScript;
    const std::string failed = "Failed to get the monitoredItems of the subscription 9: ";
    // The first case shows the selection: the server holds 7, 8 and 9 under the client handles 40,
    // 12 and 41. The client knows 12, so 8 stays and 7 and 9 are deleted. An answer that cannot be
    // read as two equal UInt32 arrays deletes nothing and is named BadInternalError.
    const struct {
        const char* name;
        OpcUa_StatusCode callStatus, methodStatus;
        std::vector<OpcUa_StatusCode> inputResults;
        O::Outputs outputs;
        std::vector<OpcUa_UInt32> serverHandles, clientHandles;
        std::vector<OpcUa_UInt32> deleted;  // the ids of the delete sent
        std::string warning;                // the Warning line, empty for none
        bool hasMethod;                     // what the session remembers afterwards
    } cases[] = {
        {"strangers", OpcUa_Good, OpcUa_Good, {}, O::Handles, {7, 8, 9}, {40, 12, 41}, {7, 9}, "", true},
        {"all known", OpcUa_Good, OpcUa_Good, {}, O::Handles, {7, 8}, {11, 12}, {}, "", true},
        {"none at all", OpcUa_Good, OpcUa_Good, {}, O::Handles, {}, {}, {}, "", true},
        {"no method", OpcUa_Good, OpcUa_BadNodeIdUnknown, {}, O::Handles, {}, {}, {}, failed + "BadNodeIdUnknown", false},
        {"refused", OpcUa_Good, OpcUa_BadUserAccessDenied, {}, O::Handles, {}, {}, {}, failed + "BadUserAccessDenied",
         true},
        {"call failed", OpcUa_BadTimeout, OpcUa_Good, {}, O::Handles, {}, {}, {}, failed + "BadTimeout", true},
        {"bad input", OpcUa_Good, OpcUa_Good, {OpcUa_BadTypeMismatch}, O::Handles, {7}, {40}, {},
         failed + "BadTypeMismatch", true},
        {"one output", OpcUa_Good, OpcUa_Good, {}, O::OneOutput, {7}, {40}, {}, failed + "BadInternalError", true},
        {"Int32 arrays", OpcUa_Good, OpcUa_Good, {}, O::Int32Arrays, {7}, {40}, {}, failed + "BadInternalError", true},
        {"unequal", OpcUa_Good, OpcUa_Good, {}, O::UnequalLengths, {7}, {40}, {}, failed + "BadInternalError", true},
        {"null arrays", OpcUa_Good, OpcUa_Good, {}, O::NullArrays, {}, {}, {}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One of the cases makes the session remember that the method is missing. Without this
        // reset the cases after it would not call the method at all.
        session->setServerHasGetMonitoredItemsMethod(true);
        call.callStatus = c.callStatus;
        call.methodStatus = c.methodStatus;
        call.inputResults = c.inputResults;
        call.outputs = c.outputs;
        call.serverHandles = c.serverHandles;
        call.clientHandles = c.clientHandles;
        call.calls = 0;
        clearScript();
        // Not covered by clearScript. An old list would look like a delete in the cases that
        // expect none.
        script.ids.clear();
        LogCapture log;
        subscription->requestUnknownItemCleanup();
        runCleanup();
        // Even an answer that cannot be used is not asked for again within the same request.
        EXPECT_EQ(call.calls, 1);
        EXPECT_EQ(call.object, 2253u);
        EXPECT_EQ(call.method, 11492u);
        EXPECT_EQ(call.subscriptionId, 9u);
        const bool deletes = !c.deleted.empty();
        EXPECT_EQ(script.sent, deletes ? std::vector<std::string>{"Delete"} : std::vector<std::string>{});
        // The stub records the server handles it is asked to delete, so this also proves that the
        // client did not send its own handles by mistake.
        EXPECT_EQ(script.ids, c.deleted);
        const std::vector<std::string> warnings = Lines(log, NaltoUtil::TraceLevel::Warning);
        if (c.warning.empty())
            EXPECT_TRUE(warnings.empty());
        else
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        // Only an unknown node, the answer of a server without the method, is remembered. A
        // refused access or a time-out may pass, so the method counts as present after those.
        EXPECT_EQ(session->serverHasGetMonitoredItemsMethod(), c.hasMethod);
        if (deletes) {
            const std::vector<std::string> info = Lines(log, NaltoUtil::TraceLevel::Info);
            EXPECT_EQ(Count(info, "Subscription 9 has 3 Monitored Items where 2 are unknown to this client."), 1);
            EXPECT_EQ(Count(info, "Removing 2 unknown MonitoredItems from Subscription 9"), 1);
            // The clock does not move in this test, so the time measured is exactly 0.
            EXPECT_EQ(Count(info, "WorkItem ClientSubscriptionRemoveMonitored took 0ms"), 1);
        }
    }

    // The server without the method is not asked again: only a Warning.
    session->setServerHasGetMonitoredItemsMethod(false);
    call.calls = 0;
    LogCapture log;
    subscription->requestUnknownItemCleanup();
    runCleanup();
    // The remembered answer is looked at before the call, so the server is not asked even once.
    EXPECT_EQ(call.calls, 0);
    EXPECT_EQ(Lines(log, NaltoUtil::TraceLevel::Warning),
              std::vector<std::string>{
                  "Unable to remove unknown MonitoredItems, because the server has no getMonitoredItems method."});
}

/* No collection within the quiet time after the client's own deletes; a
 * slow removal is a Warning; failed deletes are logged per call and per item. */
TEST_F(UnknownItems, QuietTimeSlowRemovalAndFailedDeletes) {
    // Both client handles are unknown to the client, so each collection that runs finds two items
    // to delete. Whether one ran can be seen from the number of calls.
    call.serverHandles = {7, 8};
    call.clientHandles = {40, 41};
    connectAll();
    // The item is made a member under handle 13, and its delete by the client's own disconnect is
    // what starts the quiet time. The clock stands at 1000000 then.
    subscription->insertMonitoredItem(13, items[2].get());
    std::vector<QxClientMonitoredItem*> own{items[2].get()};
    ASSERT_EQ(code(QxClientMonitoredItem::disconnectMonitoredItems(session.get(), subscription.get(), own)),
              OpcUa_Good);
    // The last value is the edge: exactly 20000 ms after the delete is still quiet, and 20001 used
    // below is not. A clean-up in between could meet items whose delete is still on its way and
    // take them for unknown ones.
    for (unsigned int after : {0u, 1u, 19999u, 20000u}) {
        g_cleanupTick = 1000000u + after;
        subscription->requestUnknownItemCleanup();
        runCleanup();
        EXPECT_EQ(call.calls, 0) << after << " ms after the client's own delete";
    }
    clearScript();
    // The slow delete adds 500 to the clock, which the client sees as the time its removal took.
    // In the test before, a removal of 0 ms was logged as information; this one must be a warning.
    call.deleteTakes = 500;
    g_cleanupTick = 1000000u + 20001u;
    {
        LogCapture log;
        subscription->requestUnknownItemCleanup();
        runCleanup();
        EXPECT_EQ(call.calls, 1);
        EXPECT_EQ(script.ids, (std::vector<OpcUa_UInt32>{7, 8}));
        EXPECT_EQ(Lines(log, NaltoUtil::TraceLevel::Warning),
                  std::vector<std::string>{"WorkItem ClientSubscriptionRemoveMonitored took 500ms"});
    }
    call.deleteTakes = 0;
    // The second of the two ids is refused, so the warning has to name item 8. The clock has moved
    // by just 500 since the last removal and the clean-up still runs, which shows that its own
    // deletes do not start the quiet time.
    script.codes = {OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid};
    {
        LogCapture log;
        subscription->requestUnknownItemCleanup();
        runCleanup();
        EXPECT_EQ(Lines(log, NaltoUtil::TraceLevel::Warning),
                  std::vector<std::string>{"Failed to remove unknown MonitoredItem 8 from Subscription 9"});
    }
    script.codes.clear();
    // Now the delete fails as a whole. There is one warning with the status and none for the
    // single items.
    script.serviceResult = OpcUa_BadTooManyOperations;
    {
        LogCapture log;
        subscription->requestUnknownItemCleanup();
        runCleanup();
        EXPECT_EQ(Lines(log, NaltoUtil::TraceLevel::Warning),
                  std::vector<std::string>{
                      "Failed to remove unknown MonitoredItems from Subscription 9: BadTooManyOperations"});
    }
    script.serviceResult = OpcUa_Good;
    // Unknown items named while a clean-up waits start no second one.
    {
        // Holds the processor's thread in a work item until the test sets the promise. The
        // clean-up requested meanwhile cannot start, so the further requests meet one that is
        // still waiting.
        std::promise<void> gate;
        std::shared_future<void> open = gate.get_future().share();
        struct Gate : NaltoUtil::WorkItem {
            explicit Gate(std::shared_future<void> f) : f(std::move(f)) {}
            // The item has its own copy of the shared future, so it does not depend on the
            // variable in the test.
            void execute() override { f.wait(); }
            std::shared_future<void> f;
        };
        call.calls = 0;
        ASSERT_EQ(code(processor.addWorkItem(new Gate(open))), OpcUa_Good);
        // Five requests, but the one already waiting will cover them all, so the method must be
        // called once.
        for (int i = 0; i < 5; ++i) subscription->requestUnknownItemCleanup();
        gate.set_value();
        runCleanup();
        EXPECT_EQ(call.calls, 1);
        // After the first has run, a new request must be accepted again. A mark that was set but
        // not taken back would block all later clean-ups.
        subscription->requestUnknownItemCleanup();
        runCleanup();
        EXPECT_EQ(call.calls, 2) << "the next one after it ended";
    }
    // Without a processor (the subscription's, the session's or the global worker) nothing is queued.
    subscription->unregisterWorkItemProcessor();
    // The subscription's processor was taken away just before, and the session's would be the next
    // choice, so it has to go as well.
    session->unregisterWorkItemProcessor();
    call.calls = 0;
    subscription->requestUnknownItemCleanup();
    // Queues its markers on the fixture's processor directly, which is still running. It therefore
    // proves that no clean-up had been queued there.
    runCleanup();
    EXPECT_EQ(call.calls, 0);
}

// ---------------------------------------------------------------- triggering links

namespace {

// The real adapter, but its result lists lose their last entry when asked to.
class TrimmingStack : public FoundationStack {
public:
    // Lets the real service do its work and shortens the lists afterwards. The status stays Good,
    // so the caller sees a success whose results do not match its items, a shape that the service
    // itself would refuse as a mismatch.
    tagEnumStatusCode clientSetTriggering(QxClientSession* session, QxClientSubscription* subscription,
                                          QxClientMonitoredItem* triggeringItem, unsigned long addCount,
                                          QxClientMonitoredItem** addItems, unsigned long removeCount,
                                          QxClientMonitoredItem** removeItems, std::vector<tagEnumStatusCode>& addResults,
                                          std::vector<tagEnumStatusCode>& removeResults) override {
        const tagEnumStatusCode status =
            FoundationStack::clientSetTriggering(session, subscription, triggeringItem, addCount, addItems,
                                                 removeCount, removeItems, addResults, removeResults);
        // Only a list with entries is shortened; an empty one stays as it is, so the flag has no
        // effect on a half of the request that was not used.
        if (trimAdd && !addResults.empty()) addResults.pop_back();
        if (trimRemove && !removeResults.empty()) removeResults.pop_back();
        return status;
    }
    bool trimAdd = false, trimRemove = false;
};

}  // namespace

/* Links asked for while the items are not on the server are recorded and go
 * out right after the create, and again, all of them in one request, after
 * the items were lost and created again; a link asked twice is sent once. */
TEST_F(ClientMonitoredItems, TriggeringLinksFollowTheItemsToTheServer) {
    // x is the triggering item, y and z are the linked ones. They get the ids 100, 101 and 102
    // when they are created in this order.
    QxClientMonitoredItem *x = items[0].get(), *y = items[1].get(), *z = items[2].get();
    QxClientMonitoredItem* yz[] = {y, z};
    EXPECT_EQ(code(x->addItemsToReport_API(2, yz)), OpcUa_Good);
    EXPECT_TRUE(script.sent.empty()) << "nothing goes out for an item not on the server";
    EXPECT_TRUE(x->hasItemToReport(y) && x->hasItemToReport(z));
    // Two lists are kept apart: what the application asked for and what the server has confirmed.
    // An unsent link is in the first only.
    EXPECT_FALSE(x->hasItemToReportAtServer(y));

    // The second round starts from the loss at the end of the first. The links are not asked for
    // again, so what goes out then must come from the recorded list.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first create" : "after the items were lost");
        clearScript();
        std::vector<tagEnumStatusCode> results;
        // The temporary list lives until the call has ended, so its data may be passed on
        // directly.
        ASSERT_EQ(code(subscription->connectMonitoredItems(3, raw().data(), results)), OpcUa_Good);
        // One create and then one SetTriggering. The order is needed because the links name the
        // items by the ids that the create returns.
        EXPECT_EQ(script.sent, (std::vector<std::string>{"Create", "SetTriggering"}));
        EXPECT_EQ(script.triggeringId, 100u);
        EXPECT_EQ(script.addIds, (std::vector<OpcUa_UInt32>{101, 102}));
        EXPECT_TRUE(script.removeIds.empty());
        EXPECT_TRUE(x->hasItemToReportAtServer(y) && x->hasItemToReportAtServer(z));
        EXPECT_TRUE(x->linksInStep());
        // The subscription lost its items on the server.
        for (auto& item : items) item->changeConnectionState(false);
        EXPECT_FALSE(x->hasItemToReportAtServer(y));
        EXPECT_TRUE(x->hasItemToReport(y)) << "the requested links survive the loss";
    }
    std::vector<tagEnumStatusCode> results;
    // The loop ended with the items lost, so they are connected a third time. The links are at the
    // server again when the list of services is cleared.
    ASSERT_EQ(code(subscription->connectMonitoredItems(3, raw().data(), results)), OpcUa_Good);
    clearScript();
    EXPECT_EQ(code(x->addItemsToReport_API(1, &y)), OpcUa_Good);
    EXPECT_TRUE(script.sent.empty()) << "a link already at the server is not sent again";
    // Only the difference is sent: the link to y is in step and not mentioned, and the link to z
    // is named for removal by its id 102.
    EXPECT_EQ(code(x->removeItemsToReport_API(1, &z)), OpcUa_Good);
    EXPECT_EQ(script.sent, std::vector<std::string>{"SetTriggering"});
    EXPECT_TRUE(script.addIds.empty());
    EXPECT_EQ(script.removeIds, std::vector<OpcUa_UInt32>{102});
    EXPECT_FALSE(x->hasItemToReport(z) || x->hasItemToReportAtServer(z));
    clearScript();
    // Removing a link that is in neither list changes nothing, so it is a success without a
    // request.
    EXPECT_EQ(code(x->removeItemsToReport_API(1, &z)), OpcUa_Good) << "a link that does not exist";
    EXPECT_TRUE(script.sent.empty());
}

/* The refusals: an item in no subscription, a cycle, an item of another
 * subscription (those before it stay requested, unsent), a failed call and
 * answers whose result counts differ; a link to an item not on the server is
 * sent as 0 and its refusal reaches that item. */
TEST_F(ClientMonitoredItems, TriggeringLinkRefusals) {
    connectAll();
    QxClientMonitoredItem *x = items[0].get(), *y = items[1].get(), *z = items[2].get();
    KwCmnPointer<QxClientMonitoredItem> loose(new QxClientMonitoredItem(&observer));
    // An item outside any subscription can neither add nor remove links, since links hold only
    // between items of one subscription.
    EXPECT_EQ(code(loose->addItemsToReport_API(1, &x)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(loose->removeItemsToReport_API(1, &x)), OpcUa_BadInvalidState);

    {
        LogCapture log;
        // This link stays and makes the next call a cycle: x triggers y, so y must not trigger x.
        EXPECT_EQ(code(x->addItemsToReport_API(1, &y)), OpcUa_Good);
        EXPECT_EQ(code(y->addItemsToReport_API(1, &x)), OpcUa_BadInvalidArgument);
        // The first self-link passes because no link from z to z exists yet when it is checked.
        // The second finds the one just made and is taken for a cycle.
        EXPECT_EQ(code(z->addItemsToReport_API(1, &z)), OpcUa_Good) << "an item may trigger itself";
        EXPECT_EQ(code(z->addItemsToReport_API(1, &z)), OpcUa_BadInvalidArgument) << "but only once";
        // One line each for y to x and for the repeated z to z.
        EXPECT_EQ(Count(Lines(log, NaltoUtil::TraceLevel::Error), "Cycle detected within items to report"), 2);
        EXPECT_FALSE(y->hasItemToReport(x));
        // This closes a ring of three, x to y to z to x, once the next call is made. Only a direct
        // link back is looked for, so both are accepted; the last one is removed again to leave
        // the ring open.
        EXPECT_EQ(code(y->addItemsToReport_API(1, &z)), OpcUa_Good) << "longer cycles are not looked for";
        EXPECT_EQ(code(z->addItemsToReport_API(1, &x)), OpcUa_Good);
        EXPECT_EQ(code(z->removeItemsToReport_API(1, &x)), OpcUa_Good);
    }

    // A second subscription's item.
    KwCmnPointer<QxClientSubscription> other(new QxClientSubscription());
    KwCmnPointer<QxClientMonitoredItem> w(new QxClientMonitoredItem(&observer));
    // This item has a subscription, but another one than the items it is linked with below.
    w->setSubscription(other);
    // In the right subscription but not connected, so its links are recorded without a request.
    // The check that nothing was sent can then cover all the calls on it.
    KwCmnPointer<QxClientMonitoredItem> fresh(new QxClientMonitoredItem(&observer));
    fresh->setSubscription(subscription);
    clearScript();
    QxClientMonitoredItem* three[] = {y, w.get(), z};
    // The links are taken one after the other: y is recorded, w stops the call, and z is not
    // reached. Adding differs here from removing, which checks the whole list first.
    EXPECT_EQ(code(fresh->addItemsToReport_API(3, three)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(fresh->hasItemToReport(y));
    EXPECT_FALSE(fresh->hasItemToReport(z));
    QxClientMonitoredItem* mixed[] = {y, w.get()};
    EXPECT_EQ(code(fresh->removeItemsToReport_API(2, mixed)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(fresh->hasItemToReport(y)) << "a refused removal changes nothing";
    EXPECT_TRUE(script.sent.empty());

    // A link to an item that is not on the server: sent as 0, its refusal posted to it.
    z->changeConnectionState(false);
    deliver();
    // Losing z may have caused events of its own. They are delivered and thrown away, so that the
    // list holds only the refusal expected below.
    observer.errors.clear();
    // One code for two links: the first, y, is refused and the second, z, is answered Good.
    script.addCodes = {OpcUa_BadMonitoredItemIdInvalid};
    {
        LogCapture log;
        QxClientMonitoredItem* yz[] = {y, z};
        // The link to y is already at the server from the start of the test and would not be sent
        // again. Removing it first makes it part of the next request.
        EXPECT_EQ(code(x->removeItemsToReport_API(1, &y)), OpcUa_Good);
        clearScript();
        EXPECT_EQ(code(x->addItemsToReport_API(2, yz)), OpcUa_Good);
        // The position of z is kept with a 0, so that the two results can still be matched to the
        // two links.
        EXPECT_EQ(script.addIds, (std::vector<OpcUa_UInt32>{101, 0}));
        EXPECT_EQ(Count(Lines(log, NaltoUtil::TraceLevel::Error), "Items to report are not connected"), 1);
    }
    script.addCodes.clear();
    deliver();
    EXPECT_EQ(observer.errors,
              (std::vector<std::pair<QxClientMonitoredItem*, unsigned int>>{{y, OpcUa_BadMonitoredItemIdInvalid}}))
        << "the refusal reaches the linked item at its place";
    // What counts is the answer for each place: y was refused and is not at the server, while z
    // was sent as 0 but answered Good and so is taken as present.
    EXPECT_TRUE(x->hasItemToReportAtServer(y) == false && x->hasItemToReportAtServer(z));
    // Connected again for the rest of the test. The item kept its id 102, which the last request
    // below uses.
    z->setConnectionStateActual(static_cast<tagEnumObjectState>(1));

    // A call that fails as a whole leaves the server's list: y is wanted and z is at the server now.
    script.serviceResult = OpcUa_BadTooManyOperations;
    // The request is recorded as the application's wish even though the call fails, so z is no
    // longer wanted but still at the server, and y is the other way round. The next update has to
    // settle both.
    EXPECT_EQ(code(x->removeItemsToReport_API(1, &z)), OpcUa_BadTooManyOperations);
    EXPECT_TRUE(x->hasItemToReportAtServer(z));
    EXPECT_TRUE(x->hasItemToReport(y) && !x->hasItemToReport(z));
    script.serviceResult = OpcUa_Good;

    // Result counts that differ from the items sent: the add count is looked at first.
    KwCmnPointer<TrimmingStack> trimming(new TrimmingStack());
    // Keeps the real instance so it can be put back. The shared instance is replaced for a while,
    // as the items fetch the stack from there; the variable trimming holds a reference of its own,
    // so its flags can be changed in the loop.
    KwCmnPointer<FoundationStack> real = FoundationStack::m_instance;
    FoundationStack::m_instance = KwCmnPointer<FoundationStack>(trimming.get());
    const struct {
        bool trimAdd, trimRemove;
        const char* line;
    } counts[] = {
        {true, true, "Add results do not match added items"},
        {true, false, "Add results do not match added items"},
        {false, true, "Remove results do not match removed items"},
    };
    // The failed call above left one link to add and one to remove, so each result list has one
    // entry and loses it when its flag is set. In the first case both are short and only the line
    // about the additions may appear.
    for (const auto& c : counts) {
        SCOPED_TRACE(c.line);
        trimming->trimAdd = c.trimAdd;
        trimming->trimRemove = c.trimRemove;
        LogCapture log;
        // One request adds y and removes z.
        EXPECT_EQ(code(x->updateItemsToReport()), OpcUa_BadInternalError);
        EXPECT_EQ(Count(Lines(log, NaltoUtil::TraceLevel::Error), c.line), 1);
        EXPECT_TRUE(x->hasItemToReportAtServer(z)) << "the server's list stays as it was";
        EXPECT_FALSE(x->hasItemToReportAtServer(y));
    }
    // Must be put back before the test ends, since the fixture goes on using the shared instance.
    // The loop above uses only checks that do not leave the test early.
    FoundationStack::m_instance = real;
    clearScript();
    // With complete results the pending difference is settled in one request: y is added as 101
    // and z removed as 102.
    EXPECT_EQ(code(x->updateItemsToReport()), OpcUa_Good);
    EXPECT_EQ(script.addIds, std::vector<OpcUa_UInt32>{101});
    EXPECT_EQ(script.removeIds, std::vector<OpcUa_UInt32>{102});
    EXPECT_TRUE(x->linksInStep());
    // These items and the second subscription were made by the test and not by the fixture, so
    // TearDown does not clear them.
    loose->clear();
    w->clear();
    fresh->clear();
    other->clear();
}

}  // namespace clientmonitoreditems_test
