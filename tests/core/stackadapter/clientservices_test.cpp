// The client's attribute, method, view, query and history services against a scripted stack: each blocking
// call is answered by the script (results, counts, strings, diagnostics, a failed call), each begin call is
// parked until the test answers it. What is checked is what the caller gets (status, outputs, string table,
// log records), what was sent, and what the session keeps (open requests, completions).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/client/session.h"
#include "api/values/nodeid.h"
#include "capi/QxClientSessionApi.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/requestdescr.h"
#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/historystructs.h"
#include "core/types/qxstringtable.h"
#include "core/types/servicestructs.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientservices_test {

namespace {

// Polls the condition on the calling thread every 2 ms until it holds or the time is up, 10
// seconds unless told otherwise. The condition may take locks of its own, so the caller must not
// hold those while it waits. A time-out is reported only through the return value, so a test that
// depends on the condition has to assert it or check the state afterwards.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        // The deadline is looked at only after the condition has failed, so a condition that
        // already holds succeeds at once, and one that turned true during the last sleep is still
        // seen.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// ---------------------------------------------------------------- the scripted server

// How the server answers a blocking call.
struct Reply {
    // A Bad value here makes a blocking stub return before it writes any output, so the other
    // fields then have no effect. The begin stubs do not use it; they are refused through
    // Script::beginStatus.
    OpcUa_StatusCode call = OpcUa_Good;           // the stack call's own status
    OpcUa_StatusCode serviceResult = OpcUa_Good;  // the answer's service result
    int results = -1;                             // -1: one per item asked
    // A literal count, unlike results: 0 means none and nothing stands for "one per item". A
    // complete answer for three items therefore has to ask for 3 explicitly.
    int diagnostics = 0;
    std::vector<std::string> strings;             // the answer's string table
    int serviceSymbolicId = -1;                   // the service diagnostics' symbolic id
    int unconvertibleAt = -1;                     // the result (or data set) the client cannot take
    std::vector<int> unheld;                      // more results the client cannot take (not QueryFirst/Next)
    int parsingResults = -1;                      // QueryFirst: -1 one per node type
    OpcUa_UInt32 cancelCount = 0;
};

// What a request carried.
struct Sent {
    std::string service;
    unsigned int requestHandle = 0, returnDiagnostics = 0, timeoutHint = 0;
    int count = 0;
    bool release = false;
    unsigned int cancelHandle = 0, maxReferences = 0, detailsTypeId = 0;
};

// The completion callback of a begin call and the argument that belongs to it. Park stores the
// pair, and whoever takes it out has to call the callback once with that argument, because the
// session counts the request as open until then.
struct Pending {
    OpcUa_Channel_PfnRequestComplete* callback;
    OpcUa_Void* data;
};

// What the test and the stubs share. The test sets the reply and reads what was sent, while the
// stubs copy the reply and append to the lists, each under the lock. The lists grow until takeSent
// or takePending empties them.
struct Script {
    std::mutex lock;
    Reply reply;
    // What a begin call returns to the client. A Bad value refuses the call after it has been
    // recorded, and nothing is parked for it; the blocking stubs ignore this field.
    OpcUa_StatusCode beginStatus = OpcUa_Good;
    std::vector<Sent> sent;
    std::vector<Pending> pending;
    std::function<void()> during;  // runs inside every call before it answers
};
// The stubs are plain function pointers without an argument for test data, so they find the
// fixture's script through this pointer. SetUp sets it before the stubs are installed and TearDown
// clears it after they are removed; in between it must not be null.
Script* g_script = nullptr;

// The first result is Bad and the rest are Good, so a client that mixes up the order is noticed:
// three items give BadNodeIdUnknown, Good, Good.
OpcUa_StatusCode ResultCode(int i) { return i == 0 ? OpcUa_BadNodeIdUnknown : OpcUa_Good; }

// Whether result i is one the client cannot take.
bool Unheld(const Reply& reply, int i) {
    // Joins the single index and the list. The default of -1 matches no index, so a reply that
    // sets neither field has no such result.
    return i == reply.unconvertibleAt || std::find(reply.unheld.begin(), reply.unheld.end(), i) != reply.unheld.end();
}

// Builds an array as the stack would hand it over: one block from the stack's allocator, with each
// record initialised and then filled by its index. Ownership passes to whoever receives the
// answer. The fill function may set just the fields it cares about, since the rest already hold
// the initialised values.
template <typename Record, typename Fill>
Record* StackRecords(int count, void (*initialize)(Record*), Fill fill) {
    // No records means a null pointer rather than an empty block, which lets the tests answer with
    // a count of 0 and no array.
    if (count <= 0) return nullptr;
    Record* records = static_cast<Record*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count) * sizeof(Record)));
    for (int i = 0; i < count; ++i) {
        // The allocated memory is raw, so the record has to be initialised before fill touches it.
        // Otherwise the fields that fill leaves alone would hold garbage that is later read or
        // freed.
        initialize(&records[i]);
        fill(records[i], i);
    }
    return records;
}

// A variant directly inside a variant: no value record of the client takes it.
void MakeUnconvertible(OpcUa_Variant& value) { value.Datatype = OpcUaType_Variant; }

// Records the request; the call's own status, or Good and the reply to give.
OpcUa_StatusCode Record(Sent sent, const OpcUa_RequestHeader* header, Reply& reply) {
    // The header fields are read here for all services, so a stub adds only what is special to its
    // own request, such as a release flag or the handle to cancel.
    sent.requestHandle = header->RequestHandle;
    sent.returnDiagnostics = header->ReturnDiagnostics;
    sent.timeoutHint = header->TimeoutHint;
    std::function<void()> during;
    {
        // The reply and the hook are copied under the lock, which is then released. The stub goes
        // on with its own snapshot, so a later setReply cannot change an answer that is half
        // built.
        std::lock_guard<std::mutex> guard(g_script->lock);
        g_script->sent.push_back(sent);
        reply = g_script->reply;
        during = g_script->during;
    }
    // Runs without the script's lock, because the hook may wait for another thread and std::mutex
    // is not recursive: a hook that used the script would otherwise block itself.
    if (during) during();
    // The request has been recorded by now even if this is Bad, so a test can count calls that
    // failed as well as calls that were answered.
    return reply.call;
}

// Starts a record with the service name and the number of items; Record adds the header fields. A
// service without an item list passes 0. The names are compared with SyncCase::name and
// AsyncService::begin, so they have to agree with those tables.
Sent Named(const char* service, int count) {
    Sent sent;
    sent.service = service;
    sent.count = count;
    return sent;
}

// Fills what the services have in common in their answers. The strings are sent whatever the
// service result is, which lets a test check that the client leaves its table alone when the
// answer is refused.
void FillHeader(const Reply& reply, OpcUa_ResponseHeader* header) {
    header->ServiceResult = reply.serviceResult;
    // Each string is copied into memory of its own, so the header does not depend on the reply,
    // which is a local of the stub. With no strings the pointer is null and the count is 0.
    header->StringTable = StackRecords(static_cast<int>(reply.strings.size()), OpcUa_String_Initialize,
                                       [&](OpcUa_String& s, int i) { OpcUa_String_AttachCopy(&s, reply.strings[i].c_str()); });
    header->NoOfStringTable = static_cast<OpcUa_Int32>(reply.strings.size());
    header->ServiceDiagnostics.SymbolicId = reply.serviceSymbolicId;
}

// Turns the scripted count into the real one. With 3 items asked, -1 gives 3 results, 2 gives two
// and so an answer that is too short, and 0 gives none.
int ResultsFor(const Reply& reply, int asked) { return reply.results < 0 ? asked : reply.results; }

// Sets the results and the diagnostic infos of an answer. The two counts are independent on
// purpose: Answer(-1, 2) for three items gives 3 results beside 2 infos, an answer whose counts do
// not fit together.
template <typename Result, typename Fill>
void FillResults(const Reply& reply, int asked, void (*initialize)(Result*), Fill fill, OpcUa_Int32* count,
                 Result** results, OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    *count = ResultsFor(reply, asked);
    *results = StackRecords(*count, initialize, fill);
    // RegisterNodes has no diagnostic infos in its answer and passes null here. For the others
    // each info gets its index as symbolic id, so the test can see that all arrived and in which
    // order.
    if (diagnosticCount != nullptr) {
        *diagnosticCount = reply.diagnostics;
        *diagnostics = StackRecords(reply.diagnostics, OpcUa_DiagnosticInfo_Initialize,
                                    [](OpcUa_DiagnosticInfo& d, int i) { d.SymbolicId = i; });
    }
}

// Answers a Read with Int32 values 100, 101, 102 and so on, and the codes of ResultCode. The
// contents of the requested nodes are not looked at; just their number is recorded and decides how
// many results come.
OpcUa_StatusCode StubRead(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Double, OpcUa_TimestampsToReturn,
                          OpcUa_Int32 count, const OpcUa_ReadValueId*, OpcUa_ResponseHeader* response,
                          OpcUa_Int32* resultCount, OpcUa_DataValue** results, OpcUa_Int32* diagnosticCount,
                          OpcUa_DiagnosticInfo** diagnostics) {
    Reply reply;
    const OpcUa_StatusCode status = Record(Named("Read", count), header, reply);
    // The outputs are left as the client passed them, as the status alone tells it that there is
    // no answer. The other blocking stubs do the same.
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    FillResults(reply, count, OpcUa_DataValue_Initialize,
                [&](OpcUa_DataValue& v, int i) {
                    v.StatusCode = ResultCode(i);
                    v.Value.Datatype = OpcUaType_Int32;
                    v.Value.Value.Int32 = 100 + i;
                    // Has to come after the Int32 is set, because it overwrites the data type. The
                    // status code from the server stays in place, so a different status at the
                    // caller must have been set by the client.
                    if (Unheld(reply, i)) MakeUnconvertible(v.Value);
                },
                resultCount, results, diagnosticCount, diagnostics);
    return OpcUa_Good;
}

// StackRecords wants an initialising function for its record type, and a bare status code has no
// such function of the stack that could be passed.
void InitializeCode(OpcUa_StatusCode* c) { *c = OpcUa_Good; }

// Answers a Write with bare status codes. Unheld is not consulted, because a code holds nothing
// that the client could fail to convert.
OpcUa_StatusCode StubWrite(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Int32 count, const OpcUa_WriteValue*,
                           OpcUa_ResponseHeader* response, OpcUa_Int32* resultCount, OpcUa_StatusCode** results,
                           OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    Reply reply;
    const OpcUa_StatusCode status = Record(Named("Write", count), header, reply);
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    FillResults(reply, count, InitializeCode, [](OpcUa_StatusCode& c, int i) { c = ResultCode(i); }, resultCount,
                results, diagnosticCount, diagnostics);
    return OpcUa_Good;
}

OpcUa_StatusCode StubCall(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Int32 count,
                          const OpcUa_CallMethodRequest*, OpcUa_ResponseHeader* response, OpcUa_Int32* resultCount,
                          OpcUa_CallMethodResult** results, OpcUa_Int32* diagnosticCount,
                          OpcUa_DiagnosticInfo** diagnostics) {
    Reply reply;
    const OpcUa_StatusCode status = Record(Named("Call", count), header, reply);
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    FillResults(reply, count, OpcUa_CallMethodResult_Initialize,
                [&](OpcUa_CallMethodResult& r, int i) {
                    r.StatusCode = ResultCode(i);
                    // Most results get no output arguments at all. One that is not to be held gets
                    // a single argument with a variant the client cannot convert, so the failure
                    // comes from inside the result and not from its status.
                    if (!Unheld(reply, i)) return;
                    r.OutputArguments = StackRecords(1, OpcUa_Variant_Initialize, [](OpcUa_Variant& v, int) {
                        MakeUnconvertible(v);
                    });
                    r.NoOfOutputArguments = 1;
                },
                resultCount, results, diagnosticCount, diagnostics);
    return OpcUa_Good;
}

// Records the handle to cancel apart from the request's own handle, which Record takes from the
// header. That way the Cancel test can tell if the client put the number in the wrong place.
OpcUa_StatusCode StubCancel(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_UInt32 handle,
                            OpcUa_ResponseHeader* response, OpcUa_UInt32* cancelCount) {
    Sent sent = Named("Cancel", 0);
    sent.cancelHandle = handle;
    Reply reply;
    const OpcUa_StatusCode status = Record(sent, header, reply);
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    *cancelCount = reply.cancelCount;
    return OpcUa_Good;
}

// Answers with the numeric ids 500, 501, 502 and so on. There is no status per node, so the ids
// themselves show that the list arrived complete and in order.
OpcUa_StatusCode StubRegisterNodes(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Int32 count,
                                   const OpcUa_NodeId*, OpcUa_ResponseHeader* response, OpcUa_Int32* resultCount,
                                   OpcUa_NodeId** results) {
    Reply reply;
    const OpcUa_StatusCode status = Record(Named("RegisterNodes", count), header, reply);
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    FillResults<OpcUa_NodeId>(reply, count, OpcUa_NodeId_Initialize,
                              [](OpcUa_NodeId& n, int i) { n.Identifier.Numeric = static_cast<OpcUa_UInt32>(500 + i); },
                              resultCount, results, nullptr, nullptr);
    return OpcUa_Good;
}

// The answer consists of the response header alone, so there are no counts to compare and just the
// status, the strings and the service diagnostics can vary.
OpcUa_StatusCode StubUnregisterNodes(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Int32 count,
                                     const OpcUa_NodeId*, OpcUa_ResponseHeader* response) {
    Reply reply;
    const OpcUa_StatusCode status = Record(Named("UnregisterNodes", count), header, reply);
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    return OpcUa_Good;
}

// Shared by Browse and BrowseNext, whose results have the same type. An unheld result claims 2
// references while its array is still null from the initialisation, so the client must look at the
// pointer and not trust the count.
void FillBrowse(const Reply& reply, OpcUa_BrowseResult& r, int i) {
    r.StatusCode = ResultCode(i);
    OpcUa_ByteString_Initialize(&r.ContinuationPoint);
    if (Unheld(reply, i)) r.NoOfReferences = 2;  // counted, but no array came with the count
}

OpcUa_StatusCode StubBrowse(OpcUa_Channel, const OpcUa_RequestHeader* header, const OpcUa_ViewDescription*,
                            OpcUa_UInt32 maxReferences, OpcUa_Int32 count, const OpcUa_BrowseDescription*,
                            OpcUa_ResponseHeader* response, OpcUa_Int32* resultCount, OpcUa_BrowseResult** results,
                            OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    Sent sent = Named("Browse", count);
    // The limit per node is recorded as sent; the scripted answer does not apply it.
    sent.maxReferences = maxReferences;
    Reply reply;
    const OpcUa_StatusCode status = Record(sent, header, reply);
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    FillResults(reply, count, OpcUa_BrowseResult_Initialize, [&](OpcUa_BrowseResult& r, int i) { FillBrowse(reply, r, i); },
                resultCount, results, diagnosticCount, diagnostics);
    return OpcUa_Good;
}

OpcUa_StatusCode StubBrowseNext(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Boolean release,
                                OpcUa_Int32 count, const OpcUa_ByteString*, OpcUa_ResponseHeader* response,
                                OpcUa_Int32* resultCount, OpcUa_BrowseResult** results, OpcUa_Int32* diagnosticCount,
                                OpcUa_DiagnosticInfo** diagnostics) {
    Sent sent = Named("BrowseNext", count);
    // OpcUa_Boolean is an integer type, so it is compared with OpcUa_False to get a real bool
    // whatever non-zero value was sent.
    sent.release = release != OpcUa_False;
    Reply reply;
    const OpcUa_StatusCode status = Record(sent, header, reply);
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    FillResults(reply, count, OpcUa_BrowseResult_Initialize, [&](OpcUa_BrowseResult& r, int i) { FillBrowse(reply, r, i); },
                resultCount, results, diagnosticCount, diagnostics);
    return OpcUa_Good;
}

OpcUa_StatusCode StubTranslate(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Int32 count,
                               const OpcUa_BrowsePath*, OpcUa_ResponseHeader* response, OpcUa_Int32* resultCount,
                               OpcUa_BrowsePathResult** results, OpcUa_Int32* diagnosticCount,
                               OpcUa_DiagnosticInfo** diagnostics) {
    Reply reply;
    const OpcUa_StatusCode status = Record(Named("TranslateBrowsePathsToNodeIds", count), header, reply);
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    FillResults(reply, count, OpcUa_BrowsePathResult_Initialize,
                [&reply](OpcUa_BrowsePathResult& r, int i) {
                    r.StatusCode = ResultCode(i);
                    if (Unheld(reply, i)) r.NoOfTargets = 2;  // counted, but no array came with the count
                },
                resultCount, results, diagnosticCount, diagnostics);
    return OpcUa_Good;
}

// Records which kind of details was sent, next to the count and the release flag. The results are
// empty except for unheld ones, which carry a decoded body of a kind the client does not take.
OpcUa_StatusCode StubHistoryRead(OpcUa_Channel, const OpcUa_RequestHeader* header, const OpcUa_ExtensionObject* details,
                                 OpcUa_TimestampsToReturn, OpcUa_Boolean release, OpcUa_Int32 count,
                                 const OpcUa_HistoryReadValueId*, OpcUa_ResponseHeader* response,
                                 OpcUa_Int32* resultCount, OpcUa_HistoryReadResult** results,
                                 OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    Sent sent = Named("HistoryRead", count);
    sent.release = release != OpcUa_False;
    // The id of the decoded details type lets a test see what the client chose to send. Details
    // without a type are recorded as 0 instead of following a null pointer.
    sent.detailsTypeId = details->Body.EncodeableObject.Type != nullptr ? details->Body.EncodeableObject.Type->TypeId : 0;
    Reply reply;
    const OpcUa_StatusCode status = Record(sent, header, reply);
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    FillResults(reply, count, OpcUa_HistoryReadResult_Initialize,
                [&reply](OpcUa_HistoryReadResult& r, int i) {
                    r.StatusCode = ResultCode(i);
                    if (!Unheld(reply, i)) return;
                    // Modified data is a kind the client does not take.
                    OpcUa_EncodeableType* type = &OpcUa_HistoryModifiedData_EncodeableType;
                    OpcUa_Void* body = nullptr;
                    // If the body cannot be created, the result keeps its empty history data and
                    // so converts normally; a test that expects a failure for this item then
                    // reports it.
                    if (OpcUa_EncodeableObject_Create(type, &body) != OpcUa_Good) return;
                    // A decoded extension object needs all of these to agree: the encoding says
                    // that the body is an object, the type tells how to read and clear it, and the
                    // type id names its binary encoding.
                    r.HistoryData.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
                    r.HistoryData.Body.EncodeableObject.Type = type;
                    r.HistoryData.Body.EncodeableObject.Object = body;
                    r.HistoryData.TypeId.NodeId.Identifier.Numeric = type->BinaryEncodingTypeId;
                },
                resultCount, results, diagnosticCount, diagnostics);
    return OpcUa_Good;
}

// Data sets have no status of their own, so the node ids 700, 701, 702 show which ones arrived.
// The count comes from the caller, since it is the server's choice and does not follow from the
// items asked.
void FillDataSets(const Reply& reply, int count, OpcUa_Int32* dataSetCount, OpcUa_QueryDataSet** dataSets) {
    *dataSetCount = count;
    *dataSets = StackRecords(count, OpcUa_QueryDataSet_Initialize, [&](OpcUa_QueryDataSet& d, int i) {
        d.NodeId.NodeId.Identifier.Numeric = static_cast<OpcUa_UInt32>(700 + i);
        // Compares with unconvertibleAt alone and not through Unheld, so the unheld list has no
        // effect on the query services.
        if (i != reply.unconvertibleAt) return;
        d.Values = StackRecords(1, OpcUa_Variant_Initialize, [](OpcUa_Variant& v, int) { MakeUnconvertible(v); });
        d.NoOfValues = 1;
    });
}

// Copies the text without its terminating zero, so "more" gives 4 bytes and "again" gives 5. The
// byte string must be empty beforehand, because a block it already held would be overwritten and
// not freed.
void AttachBytes(OpcUa_ByteString& bytes, const char* text) {
    const size_t length = strlen(text);
    bytes.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
    memcpy(bytes.Data, text, length);
    bytes.Length = static_cast<OpcUa_Int32>(length);
}

// The data sets, the parsing results and the diagnostic infos have three separate counts. Without
// other instructions there are 3 data sets but one parsing result per node type. For two node
// types that is 3 and 2, so a client that checks against the wrong number is found out.
OpcUa_StatusCode StubQueryFirst(OpcUa_Channel, const OpcUa_RequestHeader* header, const OpcUa_ViewDescription*,
                                OpcUa_Int32 count, const OpcUa_NodeTypeDescription*, const OpcUa_ContentFilter*,
                                OpcUa_UInt32, OpcUa_UInt32 maxReferences, OpcUa_ResponseHeader* response,
                                OpcUa_Int32* dataSetCount, OpcUa_QueryDataSet** dataSets,
                                OpcUa_ByteString* continuationPoint, OpcUa_Int32* parsingCount,
                                OpcUa_ParsingResult** parsing, OpcUa_Int32* diagnosticCount,
                                OpcUa_DiagnosticInfo** diagnostics, OpcUa_ContentFilterResult*) {
    Sent sent = Named("QueryFirst", count);
    sent.maxReferences = maxReferences;
    Reply reply;
    const OpcUa_StatusCode status = Record(sent, header, reply);
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    FillDataSets(reply, ResultsFor(reply, 3), dataSetCount, dataSets);
    // Sent with every answered call, even beside a Bad service result. The test for QueryFirst
    // therefore expects "more" in its service fault case too.
    AttachBytes(*continuationPoint, "more");
    *parsingCount = reply.parsingResults < 0 ? count : reply.parsingResults;
    *parsing = StackRecords(*parsingCount, OpcUa_ParsingResult_Initialize,
                            [](OpcUa_ParsingResult& r, int i) { r.StatusCode = ResultCode(i); });
    *diagnosticCount = reply.diagnostics;
    *diagnostics = StackRecords(reply.diagnostics, OpcUa_DiagnosticInfo_Initialize,
                                [](OpcUa_DiagnosticInfo& d, int i) { d.SymbolicId = i; });
    return OpcUa_Good;
}

// Gives 2 data sets unless the reply says otherwise, and a continuation point of 5 bytes that
// differs from the one of QueryFirst. The request has no item list, so its count is recorded as 0.
OpcUa_StatusCode StubQueryNext(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Boolean release,
                               const OpcUa_ByteString*, OpcUa_ResponseHeader* response, OpcUa_Int32* dataSetCount,
                               OpcUa_QueryDataSet** dataSets, OpcUa_ByteString* revised) {
    Sent sent = Named("QueryNext", 0);
    sent.release = release != OpcUa_False;
    Reply reply;
    const OpcUa_StatusCode status = Record(sent, header, reply);
    if (OpcUa_IsBad(status)) return status;
    FillHeader(reply, response);
    FillDataSets(reply, ResultsFor(reply, 2), dataSetCount, dataSets);
    AttachBytes(*revised, "again");
    return OpcUa_Good;
}

// The begin calls: recorded, then refused or parked until the test answers.
OpcUa_StatusCode Park(Sent sent, const OpcUa_RequestHeader* header, OpcUa_Channel_PfnRequestComplete* callback,
                      OpcUa_Void* data) {
    Reply reply;
    // The returned status is not used: a begin call is refused through beginStatus, not through
    // the reply. Recording comes first, so a refused call still shows up in takeSent. The hook
    // runs inside this call as well.
    Record(sent, header, reply);
    // Record has released the lock by now, so it is taken again for the shared fields below.
    // Holding it around the call to Record would block, because std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(g_script->lock);
    // A refused call is not parked, so its callback never runs. The client must clean up the
    // request from the returned status alone.
    if (OpcUa_IsBad(g_script->beginStatus)) return g_script->beginStatus;
    g_script->pending.push_back(Pending{callback, data});
    return OpcUa_Good;
}

// None of the begin stubs answers by itself. They record the name, the count and the header and
// hand the callback to Park; apart from the details type of HistoryRead, the other arguments are
// not recorded.
OpcUa_StatusCode StubBeginRead(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Double, OpcUa_TimestampsToReturn,
                               OpcUa_Int32 count, const OpcUa_ReadValueId*, OpcUa_Channel_PfnRequestComplete* callback,
                               OpcUa_Void* data) {
    return Park(Named("BeginRead", count), header, callback, data);
}
OpcUa_StatusCode StubBeginWrite(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Int32 count,
                                const OpcUa_WriteValue*, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
    return Park(Named("BeginWrite", count), header, callback, data);
}
OpcUa_StatusCode StubBeginCall(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Int32 count,
                               const OpcUa_CallMethodRequest*, OpcUa_Channel_PfnRequestComplete* callback,
                               OpcUa_Void* data) {
    return Park(Named("BeginCall", count), header, callback, data);
}
OpcUa_StatusCode StubBeginBrowse(OpcUa_Channel, const OpcUa_RequestHeader* header, const OpcUa_ViewDescription*,
                                 OpcUa_UInt32, OpcUa_Int32 count, const OpcUa_BrowseDescription*,
                                 OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
    return Park(Named("BeginBrowse", count), header, callback, data);
}
OpcUa_StatusCode StubBeginBrowseNext(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Boolean, OpcUa_Int32 count,
                                     const OpcUa_ByteString*, OpcUa_Channel_PfnRequestComplete* callback,
                                     OpcUa_Void* data) {
    return Park(Named("BeginBrowseNext", count), header, callback, data);
}
OpcUa_StatusCode StubBeginQueryFirst(OpcUa_Channel, const OpcUa_RequestHeader* header, const OpcUa_ViewDescription*,
                                     OpcUa_Int32 count, const OpcUa_NodeTypeDescription*, const OpcUa_ContentFilter*,
                                     OpcUa_UInt32, OpcUa_UInt32, OpcUa_Channel_PfnRequestComplete* callback,
                                     OpcUa_Void* data) {
    return Park(Named("BeginQueryFirst", count), header, callback, data);
}
OpcUa_StatusCode StubBeginQueryNext(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Boolean,
                                    const OpcUa_ByteString*, OpcUa_Channel_PfnRequestComplete* callback,
                                    OpcUa_Void* data) {
    return Park(Named("BeginQueryNext", 0), header, callback, data);
}
OpcUa_StatusCode StubBeginHistoryRead(OpcUa_Channel, const OpcUa_RequestHeader* header,
                                      const OpcUa_ExtensionObject* details, OpcUa_TimestampsToReturn, OpcUa_Boolean,
                                      OpcUa_Int32 count, const OpcUa_HistoryReadValueId*,
                                      OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
    Sent sent = Named("BeginHistoryRead", count);
    // Recorded here as in StubHistoryRead, since the HistoryReadDetails test checks for the
    // asynchronous form that the right details type goes out for each kind.
    sent.detailsTypeId = details->Body.EncodeableObject.Type != nullptr ? details->Body.EncodeableObject.Type->TypeId : 0;
    return Park(sent, header, callback, data);
}

// Accepts the connection at once and does not call the state callback, so the session never hears
// that it is connected. SetUp sets the session's state by hand for that reason.
OpcUa_StatusCode StubConnect(OpcUa_Channel, const OpcUa_CharA*, OpcUa_Channel_PfnConnectionStateChanged*, OpcUa_Void*,
                             OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_Void*, OpcUa_String*,
                             OpcUa_Int32, OpcUa_UInt32, OpcUa_UInt32) {
    return OpcUa_Good;
}
OpcUa_StatusCode StubDisconnect(OpcUa_Channel) { return OpcUa_Good; }

// ---------------------------------------------------------------- the session the answers reach

struct SessionAnswer {
    // One completion as the session saw it. requestData is kept as a bare pointer to be compared
    // with the one the test passed in; it is not followed, so what it points to need not exist any
    // more.
    std::string operation;
    void* requestData = nullptr;
    unsigned int status = 0, count = 0;
};

// Records its completions; takes (clears and frees) what it is given.
class RecordingSession : public QxClientSession {
public:
    // Guards answers, which completions append to while the test may be reading. The completion
    // methods take it inside note, so none of them may be called with it held.
    std::mutex lock;
    std::vector<SessionAnswer> answers;

    // Waits until at least the expected number of answers is there and returns a copy. A time-out
    // is not reported: the copy is then shorter, so callers check its size. Asking for an exact
    // size also catches an answer that was delivered twice by then. wait(0) returns at once and
    // serves as a snapshot.
    std::vector<SessionAnswer> wait(size_t expected) {
        WaitFor([&] {
            std::lock_guard<std::mutex> guard(lock);
            return answers.size() >= expected;
        });
        // The condition above takes and releases the lock at each poll, so it is not held here and
        // has to be taken again for the copy.
        std::lock_guard<std::mutex> guard(lock);
        return answers;
    }
    tagEnumStatusCode onWriteComplete(void* data, tagEnumStatusCode status, unsigned int count, tagEnumStatusCode*,
                                      DiagnosticInfoStruct*) override {
        return note("Write", data, status, count);
    }
    tagEnumStatusCode onBrowseComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                       BrowseResultStruct* results, DiagnosticInfoStruct* infos) override {
        return take("Browse", data, status, count, results, infos);
    }
    tagEnumStatusCode onBrowseNextComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                           BrowseResultStruct* results, DiagnosticInfoStruct* infos) override {
        return take("BrowseNext", data, status, count, results, infos);
    }
    tagEnumStatusCode onHistoryReadRawComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                               HistoryReadResultStruct* results, DiagnosticInfoStruct* infos) override {
        return take("HistoryReadRaw", data, status, count, results, infos);
    }
    tagEnumStatusCode onHistoryReadProcessedComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                                     HistoryReadResultStruct* results,
                                                     DiagnosticInfoStruct* infos) override {
        return take("HistoryReadProcessed", data, status, count, results, infos);
    }
    tagEnumStatusCode onHistoryReadEventComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                                 HistoryReadResultStruct* results, DiagnosticInfoStruct* infos) override {
        return take("HistoryReadEvent", data, status, count, results, infos);
    }
    tagEnumStatusCode onQueryFirstComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                           QueryDataSetStruct* dataSets, ByteStringStruct* point, unsigned int parsingCount,
                                           ParsingResultStruct* parsing, ContentFilterResultStruct* filterResult,
                                           DiagnosticInfoStruct* infos) override {
        // QueryFirst hands over more than results and infos. These extra parts are freed here and
        // the data sets are left to take; the single objects are treated as arrays of one, or of
        // none if the pointer is null.
        Free(parsingCount, parsing);
        Free(point != nullptr ? 1u : 0u, point);
        Free(filterResult != nullptr ? 1u : 0u, filterResult);
        return take("QueryFirst", data, status, count, dataSets, infos);
    }
    tagEnumStatusCode onQueryNextComplete(void* data, tagEnumStatusCode status, unsigned int count,
                                          QueryDataSetStruct* dataSets, ByteStringStruct* point) override {
        Free(point != nullptr ? 1u : 0u, point);
        return take("QueryNext", data, status, count, dataSets, static_cast<DiagnosticInfoStruct*>(nullptr));
    }

private:
    // Undoes arrays that were built as one raw block with records constructed in it: each record
    // is destroyed in place and the block is then freed once. delete[] would not fit memory of
    // that kind.
    template <typename Record>
    static void Free(unsigned int count, Record* records) {
        for (unsigned int i = 0; records != nullptr && i < count; ++i) records[i].~Record();
        QxFreeMemory(records);
    }
    // Stores the answer and reports Good to the caller. This is the single place where answers
    // grows, so the lock is needed just here and in wait.
    tagEnumStatusCode note(const char* operation, void* data, tagEnumStatusCode status, unsigned int count) {
        std::lock_guard<std::mutex> guard(lock);
        answers.push_back(SessionAnswer{operation, data, code(status), count});
        return QxStatus(OpcUa_Good);
    }
    template <typename Record>
    tagEnumStatusCode take(const char* operation, void* data, tagEnumStatusCode status, unsigned int count,
                           Record* results, DiagnosticInfoStruct* infos) {
        // The records are released before the answer is noted. Once wait sees the answer, the test
        // can go on without the completion still working on them.
        Free(count, results);
        QxFreeMemory(infos);
        return note(operation, data, status, count);
    }
};

// The requester of an asynchronous Call.
class Requester : public Refcounted {
public:
    // Static, so that it can be passed as a callback. The requester comes back as the Refcounted
    // pointer that was given to the service, and the static_cast is valid because the tests pass
    // nothing but a Requester there.
    static void Record(Refcounted* caller, void*, unsigned int handle, AsyncAgentResponse* response) {
        Requester* self = static_cast<Requester*>(caller);
        std::lock_guard<std::mutex> guard(self->lock);
        self->handles.push_back(handle);
        self->statuses.push_back(code(response->m_status));
        // The count exists only in the response type of Call. For a response of another type no
        // count is added, so counts can be shorter than statuses and must not be indexed in step
        // with them.
        if (auto* call = dynamic_cast<CallMethodsAsyncAgentResponse*>(response)) self->counts.push_back(call->m_count);
    }
    // The number of callbacks so far. Tests take it before an answer and wait for it to grow by
    // one, since the list is not reset between services.
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return statuses.size();
    }
    std::mutex lock;
    std::vector<unsigned int> handles, statuses, counts;
};

// ---------------------------------------------------------------- the fixture

class ClientServices : public ::testing::Test {
protected:
    // The order matters: the library's statics and the work item processor come up first, then the
    // stubs replace the stack's calls, and only then is the channel opened, so that the connect
    // goes to StubConnect and not to the network. A failed assertion ends SetUp early and the test
    // body is skipped.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ASSERT_EQ(code(ServerWorkItemProcessor::instance()->start()), OpcUa_Good);
        g_script = &script;
        // Starts from the default table and replaces the entries these tests use, so no entry is
        // left null by accident. A test that reaches a further service needs a stub here, or it
        // would call the real stack.
        FoundationStack::ClientStackApi api = FoundationStack::defaultClientStackApi();
        api.connect = &StubConnect;
        api.disconnect = &StubDisconnect;
        api.read = &StubRead;
        api.write = &StubWrite;
        api.call = &StubCall;
        api.cancel = &StubCancel;
        api.registerNodes = &StubRegisterNodes;
        api.unregisterNodes = &StubUnregisterNodes;
        api.browse = &StubBrowse;
        api.browseNext = &StubBrowseNext;
        api.translateBrowsePathsToNodeIds = &StubTranslate;
        api.queryFirst = &StubQueryFirst;
        api.queryNext = &StubQueryNext;
        api.historyRead = &StubHistoryRead;
        api.beginRead = &StubBeginRead;
        api.beginWrite = &StubBeginWrite;
        api.beginCall = &StubBeginCall;
        api.beginBrowse = &StubBeginBrowse;
        api.beginBrowseNext = &StubBeginBrowseNext;
        api.beginQueryFirst = &StubBeginQueryFirst;
        api.beginQueryNext = &StubBeginQueryNext;
        api.beginHistoryRead = &StubBeginHistoryRead;
        FoundationStack::s_clientStackApi = api;
        stack = FoundationStack::instance();
        session = KwCmnPointer<RecordingSession>(new RecordingSession());
        session->setUrl_API("opc.tcp://127.0.0.1:4840/scripted");
        ASSERT_EQ(code(stack->clientOpenSecureChannel(session.get())), OpcUa_Good);
        // StubConnect never reports a state change, so the session would not count as connected by
        // itself. The services refuse to send anything from a session that is not, as
        // NothingIsSentWithoutAConnection shows.
        session->setActualState(QxClientSession::SessionStateConnected);
    }
    // Takes the fixture down in the reverse order and checks two rules for every test: no secure
    // channel is left and no request is left open. A request whose completion was lost therefore
    // fails the test that made it, even if the test did not look.
    void TearDown() override {
        // Requests still parked end as the stack's own time-outs would.
        for (const Pending& p : takePending()) p.callback(nullptr, nullptr, nullptr, p.data, OpcUa_BadTimeout);
        // Comes after the parked callbacks and before the open requests are counted, because
        // answers are handled asynchronously and a request stays open until its answer has been
        // dealt with.
        ServerWorkItemProcessor::destroy();
        stack->clientCloseSecureChannel(session.get());
        EXPECT_EQ(stack->getSecureChannelCount(), 0u);
        EXPECT_EQ(session->getOpenRequestCount(), 0u);
        session = nullptr;
        // The stubs are removed before the script pointer is cleared, so no call can reach a stub
        // while the pointer is null.
        FoundationStack::s_clientStackApi = FoundationStack::defaultClientStackApi();
        g_script = nullptr;
        stack = nullptr;
        Statics::uninit();
    }
    // Moves the list out under the lock and leaves an empty one. The callbacks can then be run
    // without the lock, and none of them can be handed out a second time, by the test or by
    // TearDown.
    std::vector<Pending> takePending() {
        std::lock_guard<std::mutex> guard(script.lock);
        std::vector<Pending> out;
        out.swap(script.pending);
        return out;
    }
    // Returns what was sent since the last call and forgets it. Tests also call it just to throw
    // away earlier requests, so that a following count concerns one service alone.
    std::vector<Sent> takeSent() {
        std::lock_guard<std::mutex> guard(script.lock);
        std::vector<Sent> out;
        out.swap(script.sent);
        return out;
    }
    // Holds for all calls from now on until it is set again; it is not used up by a call.
    void setReply(const Reply& reply) {
        std::lock_guard<std::mutex> guard(script.lock);
        script.reply = reply;
    }

    Script script;
    KwCmnPointer<FoundationStack> stack;
    KwCmnPointer<RecordingSession> session;
    // Outlives the answers TearDown still delivers.
    KwCmnPointer<Requester> requester{new Requester()};
};

// ---------------------------------------------------------------- the blocking services, as one table

// What a blocking service handed its caller, in one shape for every service.
struct Outcome {
    unsigned int status = 0;
    int results = 0, diagnostics = 0;
    // Kept apart from the counts, so that a test can demand a null pointer beside a count of 0 and
    // notice an array that was allocated but not announced.
    bool resultsNull = true, diagnosticsNull = true;
    std::vector<unsigned int> codes;  // each result's status (RegisterNodes: each id)
    std::vector<int> symbolicIds;     // each diagnostic info's symbolic id
    int serviceSymbolicId = -1;
};

// Moves an array of results into the outcome: it reads one code from each record, destroys the
// record and frees the block. The records must not be used afterwards. The count is stored even
// when the pointer is null, so a count without an array shows up in the comparison.
template <typename Record, typename Code>
void Take(Outcome& o, int count, Record* records, Code codeOf) {
    o.results = count;
    o.resultsNull = records == nullptr;
    for (int i = 0; records != nullptr && i < count; ++i) {
        o.codes.push_back(codeOf(records[i]));
        records[i].~Record();
    }
    QxFreeMemory(records);
}

// Does for the diagnostic infos what Take does for results. The service diagnostics are a local of
// the runner, so their symbolic id is copied out here as well.
void TakeDiagnostics(Outcome& o, int count, DiagnosticInfoStruct* infos, const DiagnosticInfoStruct& service) {
    o.diagnostics = count;
    o.diagnosticsNull = infos == nullptr;
    for (int i = 0; infos != nullptr && i < count; ++i) {
        o.symbolicIds.push_back(infos[i].m_symbolicId);
        infos[i].~DiagnosticInfoStruct();
    }
    QxFreeMemory(infos);
    o.serviceSymbolicId = service.m_symbolicId;
}

// One form for all blocking services, so that the same tests can run over each of them. The string
// table may be null, which several tests make use of.
typedef std::function<Outcome(FoundationStack&, QxClientSession*, QxStringTable*)> SyncService;

struct SyncCase {
    const char* name;
    // The beginning of the message; the name of the status code follows it directly. The texts are
    // compared in full, and the one of Read differs from the others in that it lacks the word
    // "response".
    const char* failureText;  // the log record of a failure
    SyncService run;
};

// Three items give a Bad first result and two Good ones, and leave room for a count that is too
// small (2) without being empty. The expected lists in the tests are written out for 3, so they
// have to change with this number.
const int cItems = 3;

// Works for the result types that carry a status. A node id has none, so RegisterNodes passes a
// function of its own to Take.
template <typename Record>
unsigned int StatusOf(const Record& r) {
    return static_cast<unsigned int>(r.m_statusCode);
}

// Builds one runner per blocking service. Each sends three default items with 0x3FF as the
// diagnostics wanted, turns the outputs into an Outcome and frees them. The names have to equal
// those the stubs record, because a test compares the two. A new service added here is picked up
// by all tests that loop over the table.
std::vector<SyncCase> SyncServices() {
    std::vector<SyncCase> cases;
    cases.push_back({"Read", "Error while processing Read: ", [](FoundationStack& s, QxClientSession* session,
                                                                  QxStringTable* table) {
                         std::vector<ReadValueIdStruct> nodes(cItems);
                         DiagnosticInfoStruct service;
                         Outcome o;
                         int count = 0, infoCount = 0;
                         DataValueStruct* values = nullptr;
                         DiagnosticInfoStruct* infos = nullptr;
                         // The last argument, 17, is the request handle. Read, Write, Call and
                         // HistoryRead take one, and the test expects to find it in the request
                         // header; the other services send 0.
                         o.status = code(s.clientSyncRead(session, 0x3FF, 0, static_cast<tagEnumTimestampsToReturn>(2),
                                                          cItems, nodes.data(), table, &service, &count, &values,
                                                          &infoCount, &infos, 17));
                         Take(o, count, values, StatusOf<DataValueStruct>);
                         TakeDiagnostics(o, infoCount, infos, service);
                         return o;
                     }});
    cases.push_back({"Write", "Error while processing Write response: ", [](FoundationStack& s,
                                                                             QxClientSession* session,
                                                                             QxStringTable* table) {
                         std::vector<WriteValueStruct> nodes(cItems);
                         DiagnosticInfoStruct service;
                         Outcome o;
                         int count = 0, infoCount = 0;
                         tagEnumStatusCode* codes = nullptr;
                         DiagnosticInfoStruct* infos = nullptr;
                         o.status = code(s.clientSyncWrite(session, 0x3FF, cItems, nodes.data(), table, &service,
                                                           &count, &codes, &infoCount, &infos, 17));
                         // Done by hand because the results are plain enum values: there is no
                         // member to read and nothing to destroy, just one block to free.
                         o.results = count;
                         o.resultsNull = codes == nullptr;
                         for (int i = 0; codes != nullptr && i < count; ++i) o.codes.push_back(code(codes[i]));
                         QxFreeMemory(codes);
                         TakeDiagnostics(o, infoCount, infos, service);
                         return o;
                     }});
    cases.push_back({"Call", "Error while processing Call response: ", [](FoundationStack& s,
                                                                           QxClientSession* session,
                                                                           QxStringTable* table) {
                         std::vector<CallMethodRequestStruct> methods(cItems);
                         DiagnosticInfoStruct service;
                         Outcome o;
                         int count = 0, infoCount = 0;
                         CallMethodResultStruct* results = nullptr;
                         DiagnosticInfoStruct* infos = nullptr;
                         o.status = code(s.clientInvokeMethods(session, 0x3FF, cItems, methods.data(), table, &service,
                                                               &count, &results, &infoCount, &infos, 17));
                         Take(o, count, results, StatusOf<CallMethodResultStruct>);
                         TakeDiagnostics(o, infoCount, infos, service);
                         return o;
                     }});
    cases.push_back({"Browse", "Error while processing Browse response: ", [](FoundationStack& s,
                                                                               QxClientSession* session,
                                                                               QxStringTable* table) {
                         ViewDescriptionStruct view;
                         std::vector<BrowseDescriptionStruct> nodes(cItems);
                         DiagnosticInfoStruct service;
                         Outcome o;
                         int count = 0, infoCount = 0;
                         BrowseResultStruct* results = nullptr;
                         DiagnosticInfoStruct* infos = nullptr;
                         o.status = code(s.clientSyncBrowse(session, 0x3FF, &view, 10, cItems, nodes.data(), table,
                                                            &service, &count, &results, &infoCount, &infos));
                         Take(o, count, results, StatusOf<BrowseResultStruct>);
                         TakeDiagnostics(o, infoCount, infos, service);
                         return o;
                     }});
    cases.push_back({"BrowseNext", "Error while processing BrowseNext response: ", [](FoundationStack& s,
                                                                                       QxClientSession* session,
                                                                                       QxStringTable* table) {
                         std::vector<ByteStringStruct> points(cItems);
                         DiagnosticInfoStruct service;
                         Outcome o;
                         int count = 0, infoCount = 0;
                         BrowseResultStruct* results = nullptr;
                         DiagnosticInfoStruct* infos = nullptr;
                         o.status = code(s.clientSyncBrowseNext(session, 0x3FF, cItems, points.data(), false, table,
                                                                &service, &count, &results, &infoCount, &infos));
                         Take(o, count, results, StatusOf<BrowseResultStruct>);
                         TakeDiagnostics(o, infoCount, infos, service);
                         return o;
                     }});
    cases.push_back({"TranslateBrowsePathsToNodeIds", "Error while processing TranslateBrowsePathsToNodeIds response: ",
                     [](FoundationStack& s, QxClientSession* session, QxStringTable* table) {
                         std::vector<BrowsePathStruct> paths(cItems);
                         std::vector<const BrowsePathStruct*> pointers;
                         // The service takes an array of pointers. They stay valid because the
                         // vector of paths does not change its size after this loop.
                         for (const BrowsePathStruct& p : paths) pointers.push_back(&p);
                         DiagnosticInfoStruct service;
                         Outcome o;
                         int count = 0, infoCount = 0;
                         BrowsePathResultStruct* results = nullptr;
                         DiagnosticInfoStruct* infos = nullptr;
                         o.status = code(s.clientTranslateBrowsePathsToNodeIds(session, 0x3FF, cItems, pointers.data(),
                                                                               table, &service, &count, &results,
                                                                               &infoCount, &infos));
                         Take(o, count, results, StatusOf<BrowsePathResultStruct>);
                         TakeDiagnostics(o, infoCount, infos, service);
                         return o;
                     }});
    cases.push_back({"HistoryRead", "Error while processing HistoryRead response: ", [](FoundationStack& s,
                                                                                         QxClientSession* session,
                                                                                         QxStringTable* table) {
                         HistoryReadDetailsStruct details;
                         ReadRawModifiedDetailsStruct raw;
                         details.m_kind = HistoryReadDetailsStruct::KindRawModified;
                         details.m_pDetails = &raw;  // lent; taken back below
                         std::vector<HistoryReadValueIdStruct> nodes(cItems);
                         DiagnosticInfoStruct service;
                         Outcome o;
                         int count = 0, infoCount = 0;
                         HistoryReadResultStruct* results = nullptr;
                         DiagnosticInfoStruct* infos = nullptr;
                         o.status = code(s.clientSyncHistoryRead(session, 0x3FF, static_cast<tagEnumTimestampsToReturn>(2),
                                                                 false, &details, cItems, nodes.data(), table, &service,
                                                                 &count, &results, &infoCount, &infos, 17));
                         // raw is declared after details and so is destroyed first. Without this
                         // line details would still point to a dead object when its own destructor
                         // runs.
                         details.m_pDetails = nullptr;
                         Take(o, count, results, StatusOf<HistoryReadResultStruct>);
                         TakeDiagnostics(o, infoCount, infos, service);
                         return o;
                     }});
    cases.push_back({"RegisterNodes", "Error while processing RegisterNodes response: ", [](FoundationStack& s,
                                                                                             QxClientSession* session,
                                                                                             QxStringTable* table) {
                         std::vector<NodeIdStruct> nodes(cItems);
                         DiagnosticInfoStruct service;
                         Outcome o;
                         NodeIdStruct* registered = nullptr;
                         o.status = code(s.clientRegisterNodes(session, 0x3FF, cItems, nodes.data(), table, &service,
                                                               &registered));
                         // The service returns no count, so a list that is not null is taken to
                         // hold one id per node asked. The id stands in the place of a status code
                         // in the outcome.
                         Take(o, registered != nullptr ? cItems : 0, registered,
                              [](const NodeIdStruct& n) { return n.getNumeric(); });
                         o.serviceSymbolicId = service.m_symbolicId;
                         return o;
                     }});
    return cases;
}

}  // namespace

namespace {

// One way a server answers, and what every blocking service makes of it.
struct ReplyCase {
    const char* what;
    Reply reply;
    unsigned int status;
    // The counts expected at the caller, not the ones the server sent: an answer that is refused
    // as a whole gives 0 for both, even if it carried results.
    int results, diagnostics;
    bool failure;  // a failure of the exchange: logged by every service (a bad service result only by Read)
    std::vector<std::string> table;  // the caller's table afterwards; it held {"old"}
};

// Shorthand for an answer whose call succeeds. The first number is that of the results, with -1
// for one per item, and the second that of the diagnostic infos, which is taken literally.
Reply Answer(int results, int diagnostics, OpcUa_StatusCode serviceResult = OpcUa_Good,
             std::vector<std::string> strings = {}, int serviceSymbolicId = -1) {
    Reply r;
    r.results = results;
    r.diagnostics = diagnostics;
    r.serviceResult = serviceResult;
    r.strings = strings;
    r.serviceSymbolicId = serviceSymbolicId;
    return r;
}

// The stubs return before they fill in an answer, so nothing but the status has to be set.
Reply CallFails(OpcUa_StatusCode status) {
    Reply r;
    r.call = status;
    return r;
}

// What is left in the caller's table when an answer brings no strings or is not accepted. The test
// puts this one entry in before each call.
const std::vector<std::string> cOld = {"old"};

// The first case sends "x", "y", "x" with symbolic id 1: the repeated string must stay, since ids
// are positions and 1 has to mean "y". The strings replace "old" rather than follow it. In the
// third case 2 results meet 3 items, so the answer becomes BadUnknownResponse, and its string "x"
// is dropped with it. An empty answer counts as wrong with a Good or Uncertain service result,
// while a Bad one explains it and is passed on.
const ReplyCase cReplyCases[] = {
    {"complete answer with repeated strings", Answer(-1, cItems, OpcUa_Good, {"x", "y", "x"}, 1), OpcUa_Good, cItems,
     cItems, false, {"x", "y", "x"}},
    {"complete results without diagnostic infos", Answer(-1, 0), OpcUa_Good, cItems, 0, false, cOld},
    {"fewer results than items", Answer(2, 0, OpcUa_Good, {"x"}), OpcUa_BadUnknownResponse, 0, 0, true, cOld},
    {"no results with a good service result", Answer(0, 0), OpcUa_BadUnknownResponse, 0, 0, true, cOld},
    {"no results with an uncertain service result", Answer(0, 0, OpcUa_Uncertain), OpcUa_BadUnknownResponse, 0, 0,
     true, cOld},
    {"service fault", Answer(0, 0, OpcUa_BadTooManyOperations), OpcUa_BadTooManyOperations, 0, 0, false, cOld},
    {"diagnostic infos of another count", Answer(-1, 2), OpcUa_BadUnknownResponse, 0, 0, true, cOld},
    {"uncertain service result", Answer(-1, 0, OpcUa_Uncertain), OpcUa_Uncertain, cItems, 0, false, cOld},
    {"the call fails", CallFails(OpcUa_BadTimeout), OpcUa_BadTimeout, 0, 0, true, cOld},
};

std::vector<std::string> Strings(QxStringTable& table) {
    std::vector<std::string> strings;
    table.getStrings(strings);
    return strings;
}

// Looks for an exact message from a source whose name begins with "FoundationClient"; rfind from
// position 0 compares just the beginning. The trace level is not looked at, so tests that care
// about it go through the records themselves.
bool Logged(LogCapture& log, const std::string& text) {
    for (const CapturedRecord& r : log.records())
        if (r.source.rfind("FoundationClient", 0) == 0 && r.message == text) return true;
    return false;
}

}  // namespace

/* Every blocking service against every way of answering: the counts of an answer must match the items asked
 * (nothing for items asked is no success unless the service result says why), what comes is converted in order,
 * the string table keeps the answer's positions, and a failure is logged under the service's name - a bad service
 * result only by Read. Outputs are always freed by the caller (ASan). */
TEST_F(ClientServices, BlockingServicesTakeTheAnswer) {
    for (const SyncCase& service : SyncServices()) {
        const bool registerNodes = std::string(service.name) == "RegisterNodes";
        const bool read = std::string(service.name) == "Read";
        for (const ReplyCase& c : cReplyCases) {
            // RegisterNodes' answer has no diagnostic infos to miscount.
            if (registerNodes && std::string(c.what) == "diagnostic infos of another count") continue;
            SCOPED_TRACE(std::string(service.name) + ": " + c.what);
            setReply(c.reply);
            // Discards earlier requests, so that the check for exactly one request below concerns
            // this call alone.
            takeSent();
            QxStringTable table;
            // An entry that was there before shows the difference between a table that was
            // replaced and one that was left alone; an empty table could not.
            ASSERT_EQ(code(table.appendEntry("old")), OpcUa_Good);
            LogCapture log;
            const Outcome o = service.run(*stack, session.get(), &table);
            EXPECT_EQ(o.status, c.status);
            const int results = c.results;
            EXPECT_EQ(o.results, results);
            EXPECT_EQ(o.resultsNull, results == 0);
            if (results > 0) {
                // Follows from the stubs: RegisterNodes gives 500 + i, and the others give
                // ResultCode(i), Bad for the first and Good for the rest.
                const std::vector<unsigned int> expected =
                    registerNodes ? std::vector<unsigned int>{500, 501, 502}
                                  : std::vector<unsigned int>{OpcUa_BadNodeIdUnknown, OpcUa_Good, OpcUa_Good};
                EXPECT_EQ(o.codes, expected);
            }
            if (!registerNodes) {
                EXPECT_EQ(o.diagnostics, c.diagnostics);
                EXPECT_EQ(o.diagnosticsNull, c.diagnostics == 0);
                if (c.diagnostics > 0) {
                    // In the table the diagnostics count is either 0 or 3, so one expected list is
                    // enough: the stub numbers the infos by their position.
                    EXPECT_EQ(o.symbolicIds, (std::vector<int>{0, 1, 2}));
                }
            }
            // Checked just where the reply set an id, as the default of -1 says nothing about what
            // the client did.
            if (c.reply.serviceSymbolicId >= 0) {
                EXPECT_EQ(o.serviceSymbolicId, c.reply.serviceSymbolicId);
            }
            EXPECT_EQ(Strings(table), c.table);
            // The highest bit of a status code marks it as Bad. A service fault is no failure of
            // the exchange, so Read alone logs it. An Uncertain status lacks the bit and is logged
            // by no service, not even by Read.
            const bool logged = (c.failure || read) && (c.status & 0x80000000u) != 0;
            const std::string text = std::string(service.failureText) + QxGetEnumStatusCodeString(QxStatus(c.status));
            EXPECT_EQ(Logged(log, text), logged) << text;

            const std::vector<Sent> sent = takeSent();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].service, service.name);
            EXPECT_EQ(sent[0].count, cItems);
            EXPECT_EQ(sent[0].returnDiagnostics, 0x3FFu);
            // These four services let the caller choose the handle, and the runners pass 17. The
            // others offer no such argument, and their header carries 0.
            const bool hasHandle = read || std::string(service.name) == "Write" ||
                                   std::string(service.name) == "Call" || std::string(service.name) == "HistoryRead";
            EXPECT_EQ(sent[0].requestHandle, hasHandle ? 17u : 0u);
        }
    }
}

// A session that is not connected is sent nothing: BadInvalidState, named once (Read names its failure too).
TEST_F(ClientServices, NothingIsSentWithoutAConnection) {
    // Changes the session's state and nothing else: the channel from SetUp is still open and the
    // stubs would answer. The refusal therefore comes from the state alone.
    session->setActualState(QxClientSession::SessionStateDisconnected);
    for (const SyncCase& service : SyncServices()) {
        SCOPED_TRACE(service.name);
        LogCapture log;
        QxStringTable table;
        const Outcome o = service.run(*stack, session.get(), &table);
        EXPECT_EQ(o.status, static_cast<unsigned int>(OpcUa_BadInvalidState));
        EXPECT_EQ(o.results, 0);
        EXPECT_TRUE(o.resultsNull);
        EXPECT_TRUE(Logged(log, "Session is not connected."));
        // Compares the two truths for each service, so the test fails both if Read does not log
        // its failure and if another service logs one in Read's name.
        EXPECT_EQ(Logged(log, "Error while processing Read: BadInvalidState"), std::string(service.name) == "Read");
    }
    EXPECT_TRUE(takeSent().empty());
}

// What has nothing to do is not sent; what may be empty (a Read of no nodes, a BrowseNext of no points) is.
TEST_F(ClientServices, EmptyRequests) {
    LogCapture log;
    // Neither count is 0 at the start, so reading 0 later shows that the service wrote it and did
    // not just leave it.
    int count = 7, infoCount = 7;
    CallMethodResultStruct* calls = nullptr;
    EXPECT_EQ(code(stack->clientInvokeMethods(session.get(), 0, 0, nullptr, nullptr, nullptr, &count, &calls,
                                              &infoCount, nullptr, 1)),
              OpcUa_BadNothingToDo);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(code(stack->clientInvokeMethodsAsync(session.get(), 0, nullptr, requester.get(), 1, nullptr,
                                                   &Requester::Record, nullptr)),
              OpcUa_BadNothingToDo);
    BrowsePathResultStruct* paths = nullptr;
    EXPECT_EQ(code(stack->clientTranslateBrowsePathsToNodeIds(session.get(), 0, 0, nullptr, nullptr, nullptr, &count,
                                                              &paths, &infoCount, nullptr)),
              OpcUa_BadNothingToDo);
    // Checks the level too, which Logged does not do: a Translate without paths has to leave a
    // warning.
    bool warned = false;
    for (const CapturedRecord& r : log.records())
        warned |= r.level == NaltoUtil::TraceLevel::Warning && r.message == "Service called without any BrowsePath elements.";
    EXPECT_TRUE(warned);
    EXPECT_TRUE(takeSent().empty()) << "nothing to do is not sent";
    EXPECT_EQ(session->getOpenRequestCount(), 0u);

    // The client sends a Read of no nodes and leaves the verdict to the server, so here
    // BadNothingToDo comes from the script and not from a check on the client's side.
    setReply(Answer(0, 0, OpcUa_BadNothingToDo));
    DataValueStruct* values = nullptr;
    EXPECT_EQ(code(stack->clientSyncRead(session.get(), 0, 0, static_cast<tagEnumTimestampsToReturn>(2), 0, nullptr,
                                         nullptr, nullptr, &count, &values, &infoCount, nullptr, 5)),
              OpcUa_BadNothingToDo);
    EXPECT_TRUE(Logged(log, "Error while processing Read: BadNothingToDo"));
    // No points asked and no results received agree with each other, so the answer is Good. The
    // same empty answer to three items is BadUnknownResponse in cReplyCases.
    setReply(Answer(0, 0));
    BrowseResultStruct* browsed = nullptr;
    EXPECT_EQ(code(stack->clientSyncBrowseNext(session.get(), 0, 0, nullptr, true, nullptr, nullptr, &count, &browsed,
                                               &infoCount, nullptr)),
              OpcUa_Good);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(browsed, nullptr);
    const std::vector<Sent> sent = takeSent();
    // The log of requests was emptied above, so these two are the Read and the BrowseNext; the
    // calls with nothing to do have added none.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].service, "Read");
    EXPECT_EQ(sent[0].count, 0);
    EXPECT_EQ(sent[1].service, "BrowseNext");
    EXPECT_EQ(sent[1].count, 0);
    EXPECT_TRUE(sent[1].release);
}

// Cancel names the handle to cancel in its body, not in its own header; a missing output touches nothing.
TEST_F(ClientServices, Cancel) {
    DiagnosticInfoStruct service;
    // A value the service would not write by itself, so it can be seen if the refused call touched
    // the diagnostics.
    service.m_symbolicId = 5;
    // The last argument is where the number of cancelled requests goes. Without it the call is
    // refused before anything is sent.
    EXPECT_EQ(code(stack->clientCancel(session.get(), 0, 42, nullptr, &service, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(service.m_symbolicId, 5) << "the service diagnostics are untouched";
    EXPECT_TRUE(takeSent().empty());

    // Symbolic id 0 points to the first string of the same answer, "why", so both have to reach
    // the caller for the diagnostics to make sense.
    Reply reply = Answer(0, 0, OpcUa_Good, {"why"}, 0);
    reply.cancelCount = 2;
    setReply(reply);
    QxStringTable table;
    unsigned int cancelled = 9;
    EXPECT_EQ(code(stack->clientCancel(session.get(), 0x10, 42, &table, &service, &cancelled)), OpcUa_Good);
    EXPECT_EQ(cancelled, 2u);
    EXPECT_EQ(service.m_symbolicId, 0);
    EXPECT_EQ(Strings(table), std::vector<std::string>{"why"});
    const std::vector<Sent> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cancelHandle, 42u);
    // The 42 is in the body alone. In the header it would be the handle of the Cancel request
    // itself.
    EXPECT_EQ(sent[0].requestHandle, 0u);
    EXPECT_EQ(sent[0].returnDiagnostics, 0x10u);

    setReply(CallFails(OpcUa_BadConnectionClosed));
    LogCapture log;
    EXPECT_EQ(code(stack->clientCancel(session.get(), 0, 42, nullptr, nullptr, &cancelled)), OpcUa_BadConnectionClosed);
    // The variable still held 2 from the call before, so a 0 shows that a failed call resets its
    // output.
    EXPECT_EQ(cancelled, 0u);
    EXPECT_TRUE(Logged(log, "Error while processing Cancel response: BadConnectionClosed"));
}

// A bad service result leaves no partial translation behind, also when the server sent results.
TEST_F(ClientServices, TranslateLeavesNothingBehindABadResult) {
    // Three results, three diagnostic infos and a string come along with the Bad service result.
    // The counts fit, so nothing but the service result can be the reason for handing out none of
    // them.
    setReply(Answer(-1, cItems, OpcUa_BadTooManyOperations, {"x"}));
    std::vector<BrowsePathStruct> paths(cItems);
    std::vector<const BrowsePathStruct*> pointers;
    for (const BrowsePathStruct& p : paths) pointers.push_back(&p);
    int count = 0, infoCount = 0;
    BrowsePathResultStruct* results = nullptr;
    DiagnosticInfoStruct* infos = nullptr;
    QxStringTable table;
    EXPECT_EQ(code(stack->clientTranslateBrowsePathsToNodeIds(session.get(), 0, cItems, pointers.data(), &table,
                                                              nullptr, &count, &results, &infoCount, &infos)),
              OpcUa_BadTooManyOperations);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(infoCount, 0);
    EXPECT_EQ(infos, nullptr);
    EXPECT_EQ(table.getSize(), 0u) << "strings only with a good answer";
    // One missing path in the middle of the list makes the whole call invalid, although the other
    // two could be sent.
    pointers[1] = nullptr;
    EXPECT_EQ(code(stack->clientTranslateBrowsePathsToNodeIds(session.get(), 0, cItems, pointers.data(), &table,
                                                              nullptr, &count, &results, &infoCount, &infos)),
              OpcUa_BadInvalidArgument);
}

/* RegisterNodes hands its ids out without a count: a caller told Bad frees nothing, so a Bad service result
 * beside a full list of ids must hand out none (the core frees them), at the core, through the C function and
 * through the C++ session alike; a Good or Uncertain one hands out all. ASan shows ids left behind. */
TEST_F(ClientServices, RegisterNodesHandsOutNoIdsBesideABadResult) {
    using Call = std::function<unsigned int(QxClientSession&, const NodeIdStruct*, NodeIdStruct**)>;
    // Both entries make the same call and return the service's status as a number, so one loop can
    // check the same rule at both levels.
    const std::pair<const char*, Call> callers[] = {
        {"core", [](QxClientSession& s, const NodeIdStruct* nodes, NodeIdStruct** out) {
             return code(s.registerNodes_API(0, cItems, nodes, nullptr, nullptr, out));
         }},
        {"C", [](QxClientSession& s, const NodeIdStruct* nodes, NodeIdStruct** out) {
             // The C function reports twice: its return value says whether the call itself could
             // be made, and the status of the service comes through the last argument. The first
             // has to be 0 even when the second is Bad.
             unsigned int status = 0;
             EXPECT_EQ(QxCSessionRegisterNodes(static_cast<ApiObject*>(&s), 0, cItems, nodes, nullptr, nullptr, out,
                                               &status),
                       0u);
             return status;
         }},
    };
    for (const auto& caller : callers) {
        for (OpcUa_StatusCode serviceResult : {OpcUa_BadTooManyOperations, OpcUa_Uncertain, OpcUa_Good}) {
            SCOPED_TRACE(std::string(caller.first) + " " + QxGetEnumStatusCodeString(QxStatus(serviceResult)));
            setReply(Answer(-1, 0, serviceResult));
            std::vector<NodeIdStruct> nodes(cItems);
            // Starts as a pointer that is neither null nor a list of ids. It is never followed; if
            // it became null, the service must have written it.
            NodeIdStruct* registered = reinterpret_cast<NodeIdStruct*>(this);
            EXPECT_EQ(caller.second(*session, nodes.data(), &registered), static_cast<unsigned int>(serviceResult));
            // There is nothing to free in this case. Ids that were made all the same would show as
            // a leak.
            if (OpcUa_IsBad(serviceResult)) {
                EXPECT_EQ(registered, nullptr);
                continue;
            }
            ASSERT_NE(registered, nullptr);
            // Reads the last of the three ids, 500 + 3 - 1 = 502, so the list has to be complete
            // and not merely present.
            EXPECT_EQ(registered[cItems - 1].getNumeric(), 500u + cItems - 1);
            // The caller gets no count and relies on one id per node asked. Each id is destroyed
            // before the block is freed, as in Take.
            for (int i = 0; i < cItems; ++i) registered[i].~NodeIdStruct();
            QxFreeMemory(registered);
        }
    }
    // The C++ session takes the ids of a good answer and none of a bad one.
    Velquin::Client::Session twin(static_cast<ApiObject*>(session.get()));
    for (OpcUa_StatusCode serviceResult : {OpcUa_BadTooManyOperations, OpcUa_Good}) {
        setReply(Answer(-1, 0, serviceResult));
        // Starts with one element, so a size of 0 after the Bad answer shows that the vector was
        // emptied and not just left alone.
        std::vector<Velquin::NodeId> registered(1);
        EXPECT_EQ(code(twin.registerNodes(std::vector<Velquin::NodeId>(cItems), registered)), serviceResult);
        EXPECT_EQ(registered.size(), OpcUa_IsBad(serviceResult) ? 0u : static_cast<size_t>(cItems));
    }
}

// A result the client cannot take is that item's status; the other items still arrive.
TEST_F(ClientServices, UnconvertibleItemsAreTheirOwnStatus) {
    Reply reply = Answer(-1, 0);
    reply.unconvertibleAt = 1;
    setReply(reply);
    for (const SyncCase& service : SyncServices()) {
        const std::string name = service.name;
        // The services are limited to those whose stub puts a variant the client cannot convert
        // into the result. The other kinds of failure are covered by the test that follows.
        if (name != "Read" && name != "Call") continue;
        SCOPED_TRACE(name);
        const Outcome o = service.run(*stack, session.get(), nullptr);
        EXPECT_EQ(o.status, static_cast<unsigned int>(OpcUa_Good));
        // Item 0 keeps the server's own Bad code, item 1 gets BadInvalidArgument from the client,
        // and item 2 still arrives after the failed one. The status of the whole call stays Good.
        EXPECT_EQ(o.codes, (std::vector<unsigned int>{OpcUa_BadNodeIdUnknown, OpcUa_BadInvalidArgument, OpcUa_Good}));
    }
}

/* As in the asynchronous forms (ClientFrame.ItemsMadeTheirOwnStatusAreLoggedOncePerAnswer), the items a blocking
 * service made their own status leave one Warning record per answer that reaches the caller with its results:
 * the service, how many of how many and the first three with index and status. An answer whose every item
 * converted leaves none, and so does one taken back as a whole (a Translate under a bad service result). */
TEST_F(ClientServices, ItemsMadeTheirOwnStatusAreLoggedOncePerBlockingAnswer) {
    // Builds the fixed part of the expected message. With "Read" and "1 of 3" it gives "Read: 1 of
    // 3 items the client cannot hold have a status of their own: ", and the case adds the list of
    // items.
    const auto record = [](const std::string& service, const std::string& items) {
        return service + ": " + items + " items the client cannot hold have a status of their own: ";
    };
    // In the second case for Call, items 0 and 2 fail, so the record lists #0 and #2 with the
    // client's status, although the server had given item 0 a Bad code of its own. HistoryRead
    // reports BadNotImplemented because its body is of a kind the client does not take, not a
    // broken value. The Translate case with a Bad service result expects no record, as its results
    // never reach the caller.
    const struct {
        const char* service;
        std::vector<int> unheld;
        int diagnostics;
        OpcUa_StatusCode serviceResult;
        std::string expected;  // the one record, or empty for none
    } cases[] = {
        {"Read", {1}, 0, OpcUa_Good, record("Read", "1 of 3") + "#1 BadInvalidArgument"},
        {"Read", {}, 0, OpcUa_Good, ""},
        {"Call", {0, 2}, 0, OpcUa_Good,
         record("Call", "2 of 3") + "#0 BadInvalidArgument, #2 BadInvalidArgument"},
        {"Call", {}, 0, OpcUa_Good, ""},
        {"Browse", {0, 1, 2}, cItems, OpcUa_Good,
         record("Browse", "3 of 3") + "#0 BadInvalidArgument, #1 BadInvalidArgument, #2 BadInvalidArgument"},
        {"Browse", {}, 0, OpcUa_Good, ""},
        {"BrowseNext", {2}, 0, OpcUa_Uncertain, record("BrowseNext", "1 of 3") + "#2 BadInvalidArgument"},
        {"TranslateBrowsePathsToNodeIds", {1}, 0, OpcUa_Good,
         record("TranslateBrowsePathsToNodeIds", "1 of 3") + "#1 BadInvalidArgument"},
        {"TranslateBrowsePathsToNodeIds", {1}, 0, OpcUa_BadTooManyOperations, ""},
        {"HistoryRead", {1}, 0, OpcUa_Good, record("HistoryRead", "1 of 3") + "#1 BadNotImplemented"},
        {"HistoryRead", {}, 0, OpcUa_Good, ""},
    };
    const std::vector<SyncCase> services = SyncServices();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service) + ", " + std::to_string(c.unheld.size()) + " unheld, service result " +
                     QxGetEnumStatusCodeString(QxStatus(c.serviceResult)));
        Reply reply = Answer(-1, c.diagnostics, c.serviceResult);
        reply.unheld = c.unheld;
        setReply(reply);
        const auto service = std::find_if(services.begin(), services.end(),
                                          [&c](const SyncCase& s) { return std::string(s.name) == c.service; });
        // A name in the table above that matches no service stops the test here, before the end
        // iterator would be used.
        ASSERT_NE(service, services.end());
        LogCapture log;
        const Outcome o = service->run(*stack, session.get(), nullptr);
        // Where the results reach the caller, each unheld item is Bad.
        for (int i : c.unheld) {
            // When the whole answer was taken back there are no results and codes is empty, so
            // indexing it would go out of bounds.
            if (o.results == cItems) {
                EXPECT_EQ(o.codes[i] & 0x80000000u, 0x80000000u) << "item " << i;
            }
        }
        // Picks the records by level and by the phrase they share, so other warnings do not
        // disturb the comparison. All matches are kept, and a second record for the same answer
        // makes the test fail.
        std::vector<std::string> records;
        for (const CapturedRecord& r : log.records())
            if (r.level == NaltoUtil::TraceLevel::Warning &&
                r.message.find("items the client cannot hold") != std::string::npos)
                records.push_back(r.message);
        if (c.expected.empty()) {
            // The streamed part is evaluated only if the expectation fails, and then the list has
            // at least one entry, so front() is valid.
            EXPECT_TRUE(records.empty()) << records.front();
        } else {
            EXPECT_EQ(records, std::vector<std::string>{c.expected});
        }
    }
}

namespace {

struct QueryFirstOutcome {
    // Kept separate from Outcome, because QueryFirst has three counted outputs and a continuation
    // point where the other services have two.
    unsigned int status;
    int dataSets, parsing, infos;
    std::vector<unsigned int> dataSetIds;
    std::string point;
};

// Runs one QueryFirst, copies what the tests compare and frees the three arrays. Each loop goes up
// to the count that was returned, so a count that is too high or a record that is not constructed
// would show up here.
QueryFirstOutcome RunQueryFirst(FoundationStack& stack, QxClientSession* session, int nodeTypeCount) {
    ViewDescriptionStruct view;
    std::vector<NodeTypeDescriptionStruct> nodeTypes(static_cast<size_t>(nodeTypeCount));
    ContentFilterStruct filter;
    ContentFilterResultStruct filterResult;
    ByteStringStruct point;
    int dataSetCount = 0, parsingCount = 0, infoCount = 0;
    QueryDataSetStruct* dataSets = nullptr;
    ParsingResultStruct* parsing = nullptr;
    DiagnosticInfoStruct* infos = nullptr;
    QueryFirstOutcome o;
    // Of the three numbers, 20 is checked as the limit of references and 9 as the request handle.
    // The value 10 goes to the other limit, which the stub does not record.
    o.status = code(stack.clientSyncQueryFirst(session, 0, &view, nodeTypeCount, nodeTypes.data(), &filter, 10, 20,
                                               nullptr, nullptr, &dataSetCount, &dataSets, &point, &parsingCount,
                                               &parsing, &filterResult, &infoCount, &infos, 9));
    o.dataSets = dataSetCount;
    o.parsing = parsingCount;
    o.infos = infoCount;
    for (int i = 0; dataSets != nullptr && i < dataSetCount; ++i) {
        o.dataSetIds.push_back(dataSets[i].m_nodeId.m_nodeId.getNumeric());
        dataSets[i].~QueryDataSetStruct();
    }
    QxFreeMemory(dataSets);
    for (int i = 0; parsing != nullptr && i < parsingCount; ++i) parsing[i].~ParsingResultStruct();
    QxFreeMemory(parsing);
    for (int i = 0; infos != nullptr && i < infoCount; ++i) infos[i].~DiagnosticInfoStruct();
    QxFreeMemory(infos);
    // The bytes have no terminating zero, so the length decides where the text ends. A point
    // without data becomes an empty string.
    o.point = point.m_pData != nullptr ? std::string(reinterpret_cast<const char*>(point.m_pData), point.m_length) : "";
    return o;
}

}  // namespace

/* QueryFirst checks its parsing results and diagnostic infos against the node types, not the data sets; a data
 * set it cannot take stops the answer there, counted, so that the caller frees what was made. */
TEST_F(ClientServices, QueryFirst) {
    // With two node types a complete answer has 3 data sets, 2 parsing results and 2 infos. In the
    // fault case the parsing results and the point still arrive. If the second data set cannot be
    // converted, the caller gets 2 sets with the ids 700 and 0: the second is counted but has no
    // id, and the point, parsing results and infos are withheld.
    struct Case {
        const char* what;
        Reply reply;
        unsigned int status;
        int dataSets, parsing, infos;
        std::vector<unsigned int> ids;
        std::string point;
        bool logged;
    } cases[] = {
        {"complete answer", Answer(-1, 2), OpcUa_Good, 3, 2, 2, {700, 701, 702}, "more", false},
        {"service fault", Answer(0, 0, OpcUa_BadTooManyOperations), OpcUa_BadTooManyOperations, 0, 2, 0, {}, "more",
         false},
        {"3 parsing results for 2 node types", [] {
             Reply r = Answer(-1, 0);
             r.parsingResults = 3;
             return r;
         }(), OpcUa_BadUnknownResponse, 0, 0, 0, {}, "", true},
        {"diagnostic infos of another count", Answer(-1, 3), OpcUa_BadUnknownResponse, 0, 0, 0, {}, "", true},
        {"second data set cannot be taken", [] {
             Reply r = Answer(-1, 0);
             r.unconvertibleAt = 1;
             return r;
         }(), OpcUa_BadInvalidArgument, 2, 0, 0, {700, 0}, "", true},
        {"the call fails", CallFails(OpcUa_BadTimeout), OpcUa_BadTimeout, 0, 0, 0, {}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setReply(c.reply);
        LogCapture log;
        // Two node types against three data sets: had the client checked the parsing results
        // against the data sets, the complete answer would fail.
        const QueryFirstOutcome o = RunQueryFirst(*stack, session.get(), 2);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.dataSets, c.dataSets);
        EXPECT_EQ(o.parsing, c.parsing);
        EXPECT_EQ(o.infos, c.infos);
        EXPECT_EQ(o.dataSetIds, c.ids);
        EXPECT_EQ(o.point, c.point);
        // A Bad service result alone is not logged, just as with most blocking services. A failed
        // call, counts that do not fit and a failed conversion are.
        EXPECT_EQ(Logged(log, std::string("Error while processing QueryFirst response: ") +
                                  QxGetEnumStatusCodeString(QxStatus(c.status))),
                  c.logged);
    }
    const std::vector<Sent> sent = takeSent();
    // The list holds the requests of all cases, and each case sent the same one, so looking at the
    // first is enough.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].count, 2);
    EXPECT_EQ(sent[0].maxReferences, 20u);
    EXPECT_EQ(sent[0].requestHandle, 9u);
}

// Runs a complete answer and one whose second data set cannot be converted. The failed set is
// counted in both status and cleanup terms: the count is 2 either way, and the caller destroys
// both records.
TEST_F(ClientServices, QueryNext) {
    for (int unconvertible : {-1, 1}) {
        SCOPED_TRACE(unconvertible);
        Reply reply = Answer(-1, 0);
        reply.unconvertibleAt = unconvertible;
        setReply(reply);
        ByteStringStruct point, revised;
        ASSERT_EQ(code(point.init(2, reinterpret_cast<const unsigned char*>("cp"))), OpcUa_Good);
        int count = 0;
        QueryDataSetStruct* dataSets = nullptr;
        const unsigned int status = code(stack->clientSyncQueryNext(session.get(), 0, true, &point, nullptr, nullptr,
                                                                    &count, &dataSets, &revised, 3));
        EXPECT_EQ(status, unconvertible < 0 ? static_cast<unsigned int>(OpcUa_Good)
                                            : static_cast<unsigned int>(OpcUa_BadInvalidArgument));
        EXPECT_EQ(count, 2) << "the one that failed is counted";
        // The stub sends "again", 5 bytes. After a failed conversion the new point is withheld, so
        // its length is 0.
        EXPECT_EQ(revised.m_length, unconvertible < 0 ? 5u : 0u);
        for (int i = 0; dataSets != nullptr && i < count; ++i) dataSets[i].~QueryDataSetStruct();
        QxFreeMemory(dataSets);
    }
    const std::vector<Sent> sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].release);
    EXPECT_EQ(sent[0].requestHandle, 3u);
}

namespace {

// One asynchronous service as the session starts it, the begin call it makes and where its answer goes.
struct AsyncService {
    const char* name;
    const char* begin;
    OpcUa_EncodeableType* response;
    const char* completion;  // the session's operation; "" for the caller's callback
    std::function<tagEnumStatusCode(FoundationStack&, QxClientSession*, void* data, Requester* requester)> start;
};

// Shared by the runners below and lent to the services for the length of a call; none of them is
// changed by the tests.
ViewDescriptionStruct g_view;
ContentFilterStruct g_filter;
ReadRawModifiedDetailsStruct g_raw;

// Each runner asks for two items with handle 23, except QueryNext, which has no item list. The
// item vectors are locals that are gone when the runner returns, while the answer comes later, so
// a service must be finished with them by the end of the begin call.
std::vector<AsyncService> AsyncServices() {
    return {
        {"Write", "BeginWrite", &OpcUa_WriteResponse_EncodeableType, "Write",
         [](FoundationStack& s, QxClientSession* session, void* data, Requester*) {
             std::vector<WriteValueStruct> nodes(2);
             return s.clientAsyncWrite(session, data, 2, nodes.data(), 23);
         }},
        {"Call", "BeginCall", &OpcUa_CallResponse_EncodeableType, "",
         [](FoundationStack& s, QxClientSession* session, void* data, Requester* requester) {
             std::vector<CallMethodRequestStruct> methods(2);
             return s.clientInvokeMethodsAsync(session, 2, methods.data(), requester, 23, data, &Requester::Record,
                                               nullptr);
         }},
        {"Browse", "BeginBrowse", &OpcUa_BrowseResponse_EncodeableType, "Browse",
         [](FoundationStack& s, QxClientSession* session, void* data, Requester*) {
             std::vector<BrowseDescriptionStruct> nodes(2);
             return s.clientAsyncBrowse(data, session, &g_view, 10, 2, nodes.data(), 23);
         }},
        {"BrowseNext", "BeginBrowseNext", &OpcUa_BrowseNextResponse_EncodeableType, "BrowseNext",
         [](FoundationStack& s, QxClientSession* session, void* data, Requester*) {
             std::vector<ByteStringStruct> points(2);
             return s.clientAsyncBrowseNext(data, session, 2, points.data(), false, 23);
         }},
        {"QueryFirst", "BeginQueryFirst", &OpcUa_QueryFirstResponse_EncodeableType, "QueryFirst",
         [](FoundationStack& s, QxClientSession* session, void* data, Requester*) {
             std::vector<NodeTypeDescriptionStruct> nodeTypes(2);
             return s.clientAsyncQueryFirst(data, session, &g_view, 2, nodeTypes.data(), &g_filter, 0, 0, 23);
         }},
        {"QueryNext", "BeginQueryNext", &OpcUa_QueryNextResponse_EncodeableType, "QueryNext",
         [](FoundationStack& s, QxClientSession* session, void* data, Requester*) {
             ByteStringStruct point;
             return s.clientAsyncQueryNext(data, session, false, &point, 23);
         }},
        {"HistoryRead", "BeginHistoryRead", &OpcUa_HistoryReadResponse_EncodeableType, "HistoryReadRaw",
         [](FoundationStack& s, QxClientSession* session, void* data, Requester*) {
             HistoryReadDetailsStruct details;
             details.m_kind = HistoryReadDetailsStruct::KindRawModified;
             details.m_pDetails = &g_raw;
             std::vector<HistoryReadValueIdStruct> nodes(2);
             const tagEnumStatusCode status = s.clientAsyncHistoryRead(
                 session, data, static_cast<tagEnumTimestampsToReturn>(2), false, &details, 2, nodes.data(), 23);
             // The details were lent for this call. g_raw is used again by later calls, so details
             // must let go of it before it is destroyed.
             details.m_pDetails = nullptr;
             return status;
         }},
    };
}

// Creates an empty answer of the given type with just the service result set. The cast relies on
// the response header being the first member of each of these structures. The message is not freed
// here; it passes to the callback that receives it.
OpcUa_Void* Response(OpcUa_EncodeableType* type, OpcUa_StatusCode serviceResult) {
    OpcUa_Void* message = nullptr;
    EXPECT_EQ(OpcUa_EncodeableObject_Create(type, &message), OpcUa_Good);
    static_cast<OpcUa_ResponseHeader*>(message)->ServiceResult = serviceResult;
    return message;
}

}  // namespace

/* Each asynchronous service: a refused begin call leaves no open request and no completion; a sent one carries
 * the caller's handle and its answer reaches the session's own operation (Call: the caller's callback) once,
 * with the caller's data. The begin call records the items asked: a Good answer without results for them is
 * BadUnknownResponse (the query services' data sets are the server's choice). */
TEST_F(ClientServices, AsynchronousServices) {
    // Its address is what counts: it travels with the request as the caller's data and must come
    // back unchanged.
    int data = 0;
    for (const AsyncService& service : AsyncServices()) {
        SCOPED_TRACE(service.name);
        {
            std::lock_guard<std::mutex> guard(script.lock);
            // The first attempt is refused by the stack, which shows that the client takes back
            // the request it had already entered.
            script.beginStatus = OpcUa_BadConnectionClosed;
        }
        EXPECT_EQ(code(service.start(*stack, session.get(), &data, requester.get())), OpcUa_BadConnectionClosed);
        EXPECT_EQ(session->getOpenRequestCount(), 0u) << "an unsent request is not open";
        {
            std::lock_guard<std::mutex> guard(script.lock);
            script.beginStatus = OpcUa_Good;
        }
        ASSERT_EQ(code(service.start(*stack, session.get(), &data, requester.get())), OpcUa_Good);
        EXPECT_EQ(session->getOpenRequestCount(), 1u);
        const std::vector<Sent> sent = takeSent();
        // Two and not one: Park records a begin call before it refuses it, so the refused attempt
        // is the first entry and the accepted one the second.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].service, service.begin);
        EXPECT_EQ(sent[1].requestHandle, 23u);
        EXPECT_EQ(sent[1].returnDiagnostics, 0u);

        // The answers and callbacks of earlier services are still in their lists, so the numbers
        // are taken before each answer and compared with later ones.
        const size_t before = session->wait(0).size(), calls = requester->count();
        std::vector<Pending> pending = takePending();
        ASSERT_EQ(pending.size(), 1u);
        // The test plays the stack's part here: the transport succeeded (the last argument is
        // Good), and the fault is in the message. The client has to report the service result and
        // not the Good status of the call.
        pending[0].callback(nullptr, Response(service.response, OpcUa_BadTooManyOperations), service.response,
                            pending[0].data, OpcUa_Good);
        // An empty name marks Call, whose answer goes to the requester's callback and not to a
        // method of the session.
        if (std::string(service.completion).empty()) {
            ASSERT_TRUE(WaitFor([&] { return requester->count() == calls + 1; }));
            std::lock_guard<std::mutex> guard(requester->lock);
            EXPECT_EQ(requester->statuses.back(), static_cast<unsigned int>(OpcUa_BadTooManyOperations));
            EXPECT_EQ(requester->handles.back(), 23u);
        } else {
            const std::vector<SessionAnswer> got = session->wait(before + 1);
            ASSERT_EQ(got.size(), before + 1);
            EXPECT_EQ(got.back().operation, service.completion);
            EXPECT_EQ(got.back().status, static_cast<unsigned int>(OpcUa_BadTooManyOperations));
            EXPECT_EQ(got.back().requestData, &data);
        }
        // Waited for and not checked at once, because the request may be closed only after its
        // completion has been delivered.
        ASSERT_TRUE(WaitFor([&] { return session->getOpenRequestCount() == 0; }));

        ASSERT_EQ(code(service.start(*stack, session.get(), &data, requester.get())), OpcUa_Good);
        takeSent();
        pending = takePending();
        ASSERT_EQ(pending.size(), 1u);
        // The message is Good but has no results. For the services with two items that is a
        // contradiction, which the client can notice just because the number was stored when the
        // request began.
        pending[0].callback(nullptr, Response(service.response, OpcUa_Good), service.response, pending[0].data,
                            OpcUa_Good);
        // The prefix matches QueryFirst and QueryNext. Their data sets do not correspond to items
        // asked, so an empty Good answer is acceptable there.
        const unsigned int expected = std::string(service.name).rfind("Query", 0) == 0
                                          ? static_cast<unsigned int>(OpcUa_Good)
                                          : static_cast<unsigned int>(OpcUa_BadUnknownResponse);
        if (std::string(service.completion).empty()) {
            ASSERT_TRUE(WaitFor([&] { return requester->count() == calls + 2; }));
            std::lock_guard<std::mutex> guard(requester->lock);
            EXPECT_EQ(requester->statuses.back(), expected) << "no results for 2 items";
        } else {
            const std::vector<SessionAnswer> got = session->wait(before + 2);
            ASSERT_EQ(got.size(), before + 2);
            EXPECT_EQ(got.back().status, expected) << "no results for 2 items";
        }
        ASSERT_TRUE(WaitFor([&] { return session->getOpenRequestCount() == 0; }));
    }
    // Not connected: refused before anything is taken, every one of them.
    session->setActualState(QxClientSession::SessionStateDisconnected);
    for (const AsyncService& service : AsyncServices())
        EXPECT_EQ(code(service.start(*stack, session.get(), &data, requester.get())), OpcUa_BadInvalidState)
            << service.name;
    // The requests of the loop above were all taken out as they were made, so anything found here
    // would come from the refused calls.
    EXPECT_TRUE(takeSent().empty());
}

/* HistoryRead's details choose the completion of its answer; a read of modified values is a raw read, which
 * the session takes. Details that cannot be sent (at-time) send nothing and leave no open request. */
TEST_F(ClientServices, HistoryReadDetails) {
    ReadEventDetailsStruct event;
    ReadRawModifiedDetailsStruct raw, modified;
    // The flag makes this a read of modified values. The two raw cases differ in nothing else and
    // are expected to send the same details type and to end in the same completion.
    modified.m_isReadModified = 1;
    ReadProcessedDetailsStruct processed;
    struct Case {
        int kind;
        void* details;
        unsigned int typeId;
        const char* completion;
    } cases[] = {
        {HistoryReadDetailsStruct::KindEvent, &event, OpcUa_ReadEventDetails_EncodeableType.TypeId, "HistoryReadEvent"},
        {HistoryReadDetailsStruct::KindRawModified, &raw, OpcUa_ReadRawModifiedDetails_EncodeableType.TypeId,
         "HistoryReadRaw"},
        {HistoryReadDetailsStruct::KindRawModified, &modified, OpcUa_ReadRawModifiedDetails_EncodeableType.TypeId,
         "HistoryReadRaw"},
        {HistoryReadDetailsStruct::KindProcessed, &processed, OpcUa_ReadProcessedDetails_EncodeableType.TypeId,
         "HistoryReadProcessed"},
    };
    int data = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.completion);
        HistoryReadDetailsStruct details;
        details.m_kind = c.kind;
        details.m_pDetails = c.details;
        // No nodes are asked, because just the details matter here: which type goes out and which
        // completion the answer finds.
        const tagEnumStatusCode status = stack->clientAsyncHistoryRead(
            session.get(), &data, static_cast<tagEnumTimestampsToReturn>(2), false, &details, 0, nullptr, 1);
        // The details are locals of the test that the case table lends out, so they are taken back
        // before the holder is destroyed at the end of the loop body.
        details.m_pDetails = nullptr;
        ASSERT_EQ(code(status), OpcUa_Good);
        const std::vector<Sent> sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].detailsTypeId, c.typeId);
        const size_t before = session->wait(0).size();
        std::vector<Pending> pending = takePending();
        ASSERT_EQ(pending.size(), 1u);
        // The same empty response is used for each kind. The choice of the completion must
        // therefore come from what the client remembered about the request, as the answer says
        // nothing about it.
        pending[0].callback(nullptr, Response(&OpcUa_HistoryReadResponse_EncodeableType, OpcUa_Good),
                            &OpcUa_HistoryReadResponse_EncodeableType, pending[0].data, OpcUa_Good);
        const std::vector<SessionAnswer> got = session->wait(before + 1);
        ASSERT_EQ(got.size(), before + 1) << "the answer reaches the session";
        EXPECT_EQ(got.back().operation, c.completion);
    }

    // No details are attached at all; the kind alone is enough for both forms to refuse with
    // BadNotImplemented.
    HistoryReadDetailsStruct atTime;
    atTime.m_kind = HistoryReadDetailsStruct::KindAtTime;
    EXPECT_EQ(code(stack->clientAsyncHistoryRead(session.get(), &data, static_cast<tagEnumTimestampsToReturn>(2), false,
                                                 &atTime, 0, nullptr, 1)),
              OpcUa_BadNotImplemented);
    // Created after the asynchronous attempt, so the record checked below has to come from the
    // blocking call.
    LogCapture log;
    int count = 0, infoCount = 0;
    HistoryReadResultStruct* results = nullptr;
    EXPECT_EQ(code(stack->clientSyncHistoryRead(session.get(), 0, static_cast<tagEnumTimestampsToReturn>(2), false,
                                                &atTime, 0, nullptr, nullptr, nullptr, &count, &results, &infoCount,
                                                nullptr, 1)),
              OpcUa_BadNotImplemented);
    EXPECT_TRUE(Logged(log, "Error while processing HistoryRead response: BadNotImplemented"));
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(session->getOpenRequestCount(), 0u);
}

/* No service holds the session's lock while the server is asked: another thread takes it during the call, the
 * blocking ones and the asynchronous ones alike. */
TEST_F(ClientServices, NoSessionLockWhileTheServerIsAsked) {
    // Atomic, because it is set by the second thread while the calling thread polls it.
    std::atomic<bool> taken{false};
    bool takenDuringCall = false;
    std::thread other;
    // Record runs this inside each stub, so at that moment the service is in the middle of asking
    // the server. Taking the lock then proves that the service does not hold it.
    script.during = [&] {
        taken = false;
        // A thread of its own has to try. The thread that makes the call could not tell a lock
        // that is free from one it already holds itself.
        other = std::thread([&] {
            NaltoUtil::SyncLock guard(session->getLock());
            taken = true;
        });
        takenDuringCall = WaitFor([&] { return taken.load(); }, 2000);
        // Has to happen before the hook runs again: assigning to a std::thread that is still
        // joinable ends the program.
        other.join();
    };
    for (const SyncCase& service : SyncServices()) {
        SCOPED_TRACE(service.name);
        // Reset for each service, so that a call that never reached its stub cannot pass on the
        // result of the one before.
        takenDuringCall = false;
        service.run(*stack, session.get(), nullptr);
        EXPECT_TRUE(takenDuringCall);
    }
    int data = 0;
    for (const AsyncService& service : AsyncServices()) {
        SCOPED_TRACE(service.name);
        takenDuringCall = false;
        // The requests stay parked. TearDown answers them with BadTimeout, when data is already
        // gone; that does no harm, as the recording session keeps the pointer without following
        // it.
        EXPECT_EQ(code(service.start(*stack, session.get(), &data, requester.get())), OpcUa_Good);
        EXPECT_TRUE(takenDuringCall);
    }
    // The hook refers to locals of this test by reference, so it is removed before they go out of
    // scope.
    script.during = nullptr;
}

}  // namespace clientservices_test
