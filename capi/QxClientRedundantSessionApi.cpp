/* The flat functions of the redundant client session. */
#include "capi/QxClientRedundantSessionApi.h"

#include <new>
#include <string>

#include "capi/QxClientFlatCalls.h"
#include "capi/QxClientTrace.h"
#include "capi/QxHandles.h"
#include "capi/QxInit.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientredundantsessionapicallbackproxy.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/types/qxdatatypedescription.h"
#include "core/types/qxstringtable.h"
#include "opcua_statuscodes.h"

namespace {

// These codes are held as unsigned int, the type most of the flat functions return, so a helper
// can return one of them or 0 without a cast. In OPC UA a status of 0 is Good. They are the
// answers this layer gives on its own account; other codes come from the core or from
// QxHandles::refusal.
constexpr unsigned int cInternalClientRedundantSessionApi = OpcUa_BadInternalError;
constexpr unsigned int cInvalidArgumentClientRedundantSessionApi = OpcUa_BadInvalidArgument;
constexpr unsigned int cOutOfMemoryClientRedundantSessionApi = OpcUa_BadOutOfMemory;

/* The live objects behind handles (capi/QxHandles.h): null for a null,
 * freed or other handle. A string table that is not one counts as none. */
QxClientRedundantSession* sessionOfClientRedundantSessionApi(void* handle) { return QxHandles::as<QxClientRedundantSession>(handle); }
QxStringTable* tableOfClientRedundantSessionApi(void* handle) { return QxHandles::as<QxStringTable>(handle); }
// The second argument is the answer for a null handle. For a handle that is not null but names no
// live session, QxHandles::refusal picks the code, so callers should not expect BadInternalError
// for each refused handle.
unsigned int refusedClientRedundantSessionApi(const void* handle) { return QxHandles::refusal(handle, cInternalClientRedundantSessionApi); }
// The cast keeps the numeric value of the status, so the number a flat caller sees can be compared
// directly with the OPC UA constants, for example BadInvalidArgument as 0x80AB0000.
unsigned int codeClientRedundantSessionApi(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

/* Out-status form: the entry record, the handle test (a null handle answers
 * BadInternalError, in the status out-parameter as well), the core's status
 * into outStatus, the error record unless Good, 0. */
template <typename F>
unsigned int outForm(const char* entry, const char* errorText, void* handle, unsigned int* outStatus, F call) {
    // The entry record comes before the handle test, so a call that is refused still leaves a
    // trace of having been made. The other helpers keep the same order; moving the test up would
    // make refused calls vanish from the trace.
    QxClientTrace::entry(entry);
    QxClientRedundantSession* session = sessionOfClientRedundantSessionApi(handle);
    // Both tests come before the core is called, so a refused call has no effect on the session
    // and none of the caller's other out-parameters is written. A caller that reads counts or
    // arrays after a refusal sees whatever it stored there itself.
    if (session == nullptr || outStatus == nullptr) {
        // outStatus is tested again because the branch is also reached when it is the null one.
        // With a dead handle and a valid outStatus the same refusal code goes to both places.
        if (outStatus != nullptr) *outStatus = refusedClientRedundantSessionApi(handle);
        // A dead session takes precedence over a missing outStatus. With a live session and a null
        // outStatus the answer is BadInternalError, not BadInvalidArgument as in the getters, and
        // the operation is not carried out, since its status would have nowhere to go.
        return session == nullptr ? refusedClientRedundantSessionApi(handle) : cInternalClientRedundantSessionApi;
    }
    *outStatus = QxClientTrace::unlessGood(errorText, codeClientRedundantSessionApi(call(session)));
    // 0 means that the core was called, not that it succeeded. If the core answers
    // BadInternalError, outStatus holds 0x80020000 and the function still returns 0. Callers
    // therefore have to check the return value first and outStatus after it.
    return 0;
}

// Returned form: the entry record, the handle test, the core's status, the error record unless Good.
template <typename F>
unsigned int returned(const char* entry, const char* errorText, void* handle, F call) {
    // In this form a refused handle and a failure of the core share one return value, so the
    // caller has a single code to test but cannot always tell which of the two produced it.
    QxClientTrace::entry(entry);
    QxClientRedundantSession* session = sessionOfClientRedundantSessionApi(handle);
    if (session == nullptr) return refusedClientRedundantSessionApi(handle);
    // The callable is run here and is not kept, which is why the flat functions can pass lambdas
    // that capture their parameters by reference. Storing it for later use would leave those
    // references dangling once the flat function has returned.
    return QxClientTrace::unlessGood(errorText, codeClientRedundantSessionApi(call(session)));
}

// The two asynchronous browses: the plain session's form, the status returned and recorded when bad.
template <typename F>
unsigned int browseAsyncCall(const char* text, void* handle, F call) {
    // One text serves both the entry and the error record, unlike the other helpers, which take
    // two. In the trace the two records of a failed browse therefore carry the same name.
    QxClientTrace::entry(text);
    QxClientRedundantSession* session = sessionOfClientRedundantSessionApi(handle);
    if (session == nullptr) return refusedClientRedundantSessionApi(handle);
    // The record is tied to a bad status here, where outForm and returned record whatever is not
    // Good. In OPC UA there is an uncertain range between the two, so the choice of trace helper
    // matters for such a status, though the caller receives the code either way.
    return QxClientTrace::onBad(text, codeClientRedundantSessionApi(call(session)));
}

// A getter of one value: the entry record, the handle test, the value, 0.
template <typename T, typename F>
unsigned int getterClientRedundantSessionApi(const char* entry, void* handle, T* out, F call) {
    // T is deduced from the out-parameter alone, so the result of the callable is converted to the
    // caller's type when it is assigned. The value comes back without a status: once both tests
    // have passed, the helper has no way to report a failure of the core.
    QxClientTrace::entry(entry);
    QxClientRedundantSession* session = sessionOfClientRedundantSessionApi(handle);
    if (session == nullptr) return refusedClientRedundantSessionApi(handle);
    // The handle is tested first, so a call with both a dead handle and a null out answers with
    // the refusal of the handle. This BadInvalidArgument is returned without an error record.
    if (out == nullptr) return cInvalidArgumentClientRedundantSessionApi;
    *out = call(session);
    return 0;
}

// A text getter: as getter, a copy for the caller (BadOutOfMemory and null when it cannot be had).
template <typename F>
unsigned int textGetterClientRedundantSessionApi(const char* entry, void* handle, char** out, F call) {
    QxClientTrace::entry(entry);
    QxClientRedundantSession* session = sessionOfClientRedundantSessionApi(handle);
    if (session == nullptr) return refusedClientRedundantSessionApi(handle);
    if (out == nullptr) return cInvalidArgumentClientRedundantSessionApi;
    // The text is held in a local string so that the pointer from c_str() stays valid while it is
    // copied. That string ends with this function, so the caller must be given the copy and not
    // this pointer. As allocString receives only a char pointer and no length, text behind an
    // embedded zero character cannot reach the caller.
    const std::string text = call(session);
    *out = allocString(text.c_str());
    // out has already been written at this point, so a failed copy leaves null there rather than
    // the caller's old pointer. The caller can test either the pointer or the status.
    return *out == nullptr ? cOutOfMemoryClientRedundantSessionApi : 0;
}

}  // namespace

// The session is created with the caller's twin and the callback table of this API, both handed to
// the constructor. The result is a handle or null; null stands both for a library that is not
// running and for a failed allocation, and no status tells the two apart.
void* QxCRedundantSession_Internal_Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    QxClientRedundantSession* session =
        new (std::nothrow) QxClientRedundantSession(twin, &s_QxClientRedundantSessionApiCallbacks);
    // With std::nothrow a failed allocation gives null instead of an exception, which could not be
    // allowed to cross into callers of a flat interface. The test must come before addRef, which
    // needs an object.
    if (session == nullptr) return nullptr;
    // The extra reference is taken before the handle leaves this function, so a caller that asked
    // for it holds it from the start. Without the flag the count stays as the constructor left it.
    if (addReference) session->addRef();
    // The handle is the address of the ApiObject base, not that of the derived session. The two
    // can differ in C++ when a class has several bases, and void* keeps no type to correct this
    // later. Each object handed out as a handle in this layer has to go through the same cast.
    return static_cast<ApiObject*>(session);
}

// The parameters pass straight through except for two: timestampsToReturn becomes the core's
// enumeration, and the string table handle is resolved to its object. The table is looked up
// inside the lambda, thus after the session was accepted, and a handle that is no string table
// does not refuse the read; the core then gets a null table. serverIndex tells the core which
// server of the redundant set is meant.
unsigned int QxCRedundantSessionRead(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn, unsigned int count, ReadValueIdStruct* nodesToRead, double maxAge, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, DataValueStruct** outValues, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::read(...) ", "Client::RedundantSession::read() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->read_API(returnDiagnostics, QxClientFlatCalls::timestampsOf(timestampsToReturn), count, nodesToRead, maxAge, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outCount, outValues, outDiagnosticInfoCount, outDiagnosticInfos, serverIndex); });
}

// No result parameters exist here. outStatus can only report what readAsync_API answered when the
// read was started, so Good does not mean that values have been read. context and requestHandle go
// along for the caller to recognise the request by; the handle is also what a cancel is addressed
// with.
unsigned int QxCRedundantSessionReadAsync(void* session, void* context, unsigned int timestampsToReturn, unsigned int count, ReadValueIdStruct* nodesToRead, double maxAge, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::readAsync(...) ", "Client::RedundantSession::readAsync() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->readAsync_API(context, QxClientFlatCalls::timestampsOf(timestampsToReturn), count, nodesToRead, maxAge, requestHandle, serverIndex); });
}

// The flat signature uses unsigned int for the result codes while the core works with its status
// enumeration, hence statusArrayOf around outResults. There are three levels to check: the return
// value, outStatus for the service as a whole, and one result code per written value.
unsigned int QxCRedundantSessionWrite(void* session, unsigned int returnDiagnostics, unsigned int count, WriteValueStruct* nodesToWrite, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, unsigned int** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::write(...) ", "Client::RedundantSession::write() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->write_API(returnDiagnostics, count, nodesToWrite, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outCount, QxClientFlatCalls::statusArrayOf(outResults), outDiagnosticInfoCount, outDiagnosticInfos, serverIndex); });
}

// As with the asynchronous read, outStatus covers only the start of the request. The result codes
// of the individual values have no parameter here, so a Good status says nothing about whether a
// value was written.
unsigned int QxCRedundantSessionWriteAsync(void* session, void* context, unsigned int count, WriteValueStruct* nodesToWrite, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::writeAsync(...) ", "Client::RedundantSession::writeAsync() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->writeAsync_API(context, count, nodesToWrite, requestHandle, serverIndex); });
}

// The three history reads, raw, processed and event, have the same shape and differ in the details
// structure and in the core method. A parameter added to one of them usually belongs in the other
// two and in their asynchronous forms. With releaseContinuationPoints set, the OPC UA service
// frees the continuation points named in nodesToRead and returns no data.
unsigned int QxCRedundantSessionHistoryReadRaw(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn, bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, HistoryReadResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::historyReadRaw(...) ", "Client::RedundantSession::historyReadRaw() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->historyReadRaw_API(returnDiagnostics, QxClientFlatCalls::timestampsOf(timestampsToReturn), releaseContinuationPoints, details, count, nodesToRead, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos, serverIndex); });
}

// The entry record says readRawAsync while the error record says historyReadRawAsync. Someone who
// searches a trace for this call needs both names. The processed reads and the synchronous event
// read also leave out the history prefix in their entry text.
unsigned int QxCRedundantSessionHistoryReadRawAsync(void* session, void* context, unsigned int timestampsToReturn, bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::readRawAsync(...) ", "Client::RedundantSession::historyReadRawAsync() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->historyReadRawAsync_API(context, QxClientFlatCalls::timestampsOf(timestampsToReturn), releaseContinuationPoints, details, count, nodesToRead, requestHandle, serverIndex); });
}

unsigned int QxCRedundantSessionHistoryReadProcessed(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn, bool releaseContinuationPoints, ReadProcessedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, HistoryReadResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::readProcessed(...) ", "Client::RedundantSession::historyReadProcessed() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->historyReadProcessed_API(returnDiagnostics, QxClientFlatCalls::timestampsOf(timestampsToReturn), releaseContinuationPoints, details, count, nodesToRead, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos, serverIndex); });
}

// The details structure selects the kind of history read, and its type has to match the core
// method. The compiler enforces this as long as the parameter stays typed and is not turned into
// void* like the handles.
unsigned int QxCRedundantSessionHistoryReadProcessedAsync(void* session, void* context, unsigned int timestampsToReturn, bool releaseContinuationPoints, ReadProcessedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::readProcessedAsync(...) ", "Client::RedundantSession::historyReadProcessedAsync() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->historyReadProcessedAsync_API(context, QxClientFlatCalls::timestampsOf(timestampsToReturn), releaseContinuationPoints, details, count, nodesToRead, requestHandle, serverIndex); });
}

// Of the three kinds, the event reads are the ones that take their details as const. The core
// method has to accept a const pointer for this to compile, so neither side can lose the qualifier
// on its own.
unsigned int QxCRedundantSessionHistoryReadEvent(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn, bool releaseContinuationPoints, const ReadEventDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, HistoryReadResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::readEvent(...) ", "Client::RedundantSession::historyReadEvent() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->historyReadEvent_API(returnDiagnostics, QxClientFlatCalls::timestampsOf(timestampsToReturn), releaseContinuationPoints, details, count, nodesToRead, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos, serverIndex); });
}

unsigned int QxCRedundantSessionHistoryReadEventAsync(void* session, void* context, unsigned int timestampsToReturn, bool releaseContinuationPoints, const ReadEventDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodesToRead, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::historyReadEventAsync(...) ", "Client::RedundantSession::historyReadEventAsync() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->historyReadEventAsync_API(context, QxClientFlatCalls::timestampsOf(timestampsToReturn), releaseContinuationPoints, details, count, nodesToRead, requestHandle, serverIndex); });
}

// The outputs come in two sorts. Data sets, parsing results and diagnostics are arrays with a
// count of their own, and the counts are independent of each other. The continuation point and the
// filter result are single structures that the caller provides. When the server could not return
// all data sets at once, the continuation point is what QxCRedundantSessionQueryNext takes to go
// on.
unsigned int QxCRedundantSessionQueryFirst(void* session, unsigned int returnDiagnostics, ViewDescriptionStruct* view, unsigned int nodeTypeCount, NodeTypeDescriptionStruct* nodeTypes, ContentFilterStruct* filter, unsigned int maxDataSetsToReturn, unsigned int maxReferencesToReturn, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outDataSetCount, QueryDataSetStruct** outDataSets, ByteStringStruct* outContinuationPoint, unsigned int* outParsingResultCount, ParsingResultStruct** outParsingResults, ContentFilterResultStruct* outFilterResult, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::queryFirst(...) ", "Client::RedundantSession::queryFirst() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->queryFirst_API(returnDiagnostics, view, nodeTypeCount, nodeTypes, filter, maxDataSetsToReturn, maxReferencesToReturn, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outDataSetCount, outDataSets, outContinuationPoint, outParsingResultCount, outParsingResults, outFilterResult, outDiagnosticInfoCount, outDiagnosticInfos, serverIndex); });
}

unsigned int QxCRedundantSessionQueryFirstAsync(void* session, void* context, ViewDescriptionStruct* view, unsigned int nodeTypeCount, NodeTypeDescriptionStruct* nodeTypes, ContentFilterStruct* filter, unsigned int maxDataSetsToReturn, unsigned int maxReferencesToReturn, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::queryFirstAsync(...) ", "Client::RedundantSession::queryFirstAsync() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->queryFirstAsync_API(context, view, nodeTypeCount, nodeTypes, filter, maxDataSetsToReturn, maxReferencesToReturn, requestHandle, serverIndex); });
}

// This continues a query begun with queryFirst. After each step the caller has to go on with the
// revised continuation point, not the one it passed in. A call with releaseContinuationPoint set
// is the way to give up a query before its end, so that the server can drop what it holds for it.
// serverIndex must name the server that issued the point.
unsigned int QxCRedundantSessionQueryNext(void* session, unsigned int returnDiagnostics, bool releaseContinuationPoint, ByteStringStruct* continuationPoint, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outDataSetCount, QueryDataSetStruct** outDataSets, ByteStringStruct* outRevisedContinuationPoint, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::queryNext(...) ", "Client::RedundantSession::queryNext() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->queryNext_API(returnDiagnostics, releaseContinuationPoint, continuationPoint, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outDataSetCount, outDataSets, outRevisedContinuationPoint, serverIndex); });
}

unsigned int QxCRedundantSessionQueryNextAsync(void* session, void* context, bool releaseContinuationPoint, ByteStringStruct* continuationPoint, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::queryNextAsync(...) ", "Client::RedundantSession::queryNextAsync() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->queryNextAsync_API(context, releaseContinuationPoint, continuationPoint, requestHandle, serverIndex); });
}

// maxReferencesPerNode limits what one answer holds for each node. A node with more references
// comes back with a continuation point in its result, and QxCRedundantSessionBrowseNext fetches
// the rest. In OPC UA a limit of 0 means that the client sets none.
unsigned int QxCRedundantSessionBrowse(void* session, unsigned int returnDiagnostics, ViewDescriptionStruct* view, unsigned int count, BrowseDescriptionStruct* nodesToBrowse, unsigned int maxReferencesPerNode, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, BrowseResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::browse(...) ", "Client::RedundantSession::browse() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->browse_API(returnDiagnostics, view, count, nodesToBrowse, maxReferencesPerNode, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos, serverIndex); });
}

// Unlike the other asynchronous calls, the two browses have no outStatus, and the core's status is
// the return value itself. Code that treats a return of 0 as merely "the core was called" holds
// for readAsync but not here, where a start that failed shows in the returned code.
unsigned int QxCRedundantSessionBrowseAsync(void* session, void* context, ViewDescriptionStruct* view, unsigned int count, BrowseDescriptionStruct* nodesToBrowse, unsigned int maxReferencesPerNode, unsigned int requestHandle, unsigned int serverIndex) {
    return browseAsyncCall("RedundantSession::browseAsync(...) ", session, [&](QxClientRedundantSession* r) {
        return r->browseAsync_API(context, view, count, nodesToBrowse, maxReferencesPerNode, requestHandle, serverIndex);
    });
}

// The continuation points are one contiguous array of structures, not an array of pointers, and
// count is its length. They belong to the server that issued them, so serverIndex has to name the
// same server as in the browse that produced them.
unsigned int QxCRedundantSessionBrowseNext(void* session, unsigned int returnDiagnostics, unsigned int count, const ByteStringStruct* continuationPoints, bool releaseContinuationPoints, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, BrowseResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::browseNext(...) ", "Client::RedundantSession::browseNext() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->browseNext_API(returnDiagnostics, count, continuationPoints, releaseContinuationPoints, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos, serverIndex); });
}

// The return value follows the rule of browseAsync. The flag comes directly after the array in
// both the flat and the core signature; since bool and unsigned int convert into each other
// silently, a changed order of the last parameters would still compile.
unsigned int QxCRedundantSessionBrowseNextAsync(void* session, void* context, unsigned int count, const ByteStringStruct* continuationPoints, bool releaseContinuationPoints, unsigned int requestHandle, unsigned int serverIndex) {
    return browseAsyncCall("RedundantSession::browseNextAsync(...) ", session, [&](QxClientRedundantSession* r) {
        return r->browseNextAsync_API(context, count, continuationPoints, releaseContinuationPoints, requestHandle, serverIndex);
    });
}

// This form browses a single node and returns its references as one plain array instead of a
// browse result per node. It has no diagnostics, string table, reference limit or continuation
// point among its parameters, so a caller that needs one of these has to use browse and
// browseNext.
unsigned int QxCRedundantSessionBrowseNode(void* session, ViewDescriptionStruct* view, BrowseDescriptionStruct* nodeToBrowse, unsigned int* outCount, ReferenceDescriptionStruct** outReferences, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::browseNode(...) ", "Client::RedundantSession::browseNode() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->browseNode_API(view, nodeToBrowse, outCount, outReferences, serverIndex); });
}

// The order of the two arrays changes on the way: the flat function takes the start nodes first,
// the core takes the relative paths first. Both pairs have the same types, so the compiler would
// not notice a mix-up. With one start node and three paths the flat call passes 1 and then 3, and
// the core receives 3 and then 1.
unsigned int QxCRedundantSessionTranslateBrowsePathToNodeIds(void* session, unsigned int returnDiagnostics, unsigned int startNodeCount, const char** startNodes, unsigned int pathCount, const char** relativePaths, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, BrowsePathResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::translateBrowsePathToNodeIds(...) ", "Client::RedundantSession::translateBrowsePathToNodeIds() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->translateBrowsePathToNodeIds_API(returnDiagnostics, pathCount, relativePaths, startNodeCount, startNodes, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos, serverIndex); });
}

// Here a start node and its path are joined in one structure, so one count is enough and nothing
// has to be reordered. browsePaths is an array of pointers to structures, unlike the contiguous
// arrays that most of the services take.
unsigned int QxCRedundantSessionTranslateBrowsePathToNodeIds2(void* session, unsigned int returnDiagnostics, unsigned int count, const BrowsePathStruct** browsePaths, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, BrowsePathResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::translateBrowsePathToNodeIds2(...) ", "Client::RedundantSession::translateBrowsePathToNodeIds2() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->translateBrowsePathToNodeIds2_API(returnDiagnostics, count, browsePaths, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos, serverIndex); });
}

// Several calls can travel in one request. outStatus speaks for the request as a whole, and each
// entry of outResults carries the status of its own method call, so a Good outStatus does not show
// that each method succeeded.
unsigned int QxCRedundantSessionCallMethods(void* session, unsigned int returnDiagnostics, unsigned int count, CallMethodRequestStruct* methodsToCall, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount, CallMethodResultStruct** outResults, unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::callMethods(...) ", "Client::RedundantSession::callMethods() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->callMethods_API(returnDiagnostics, count, methodsToCall, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos, serverIndex); });
}

unsigned int QxCRedundantSessionCallMethodsAsync(void* session, void* context, unsigned int count, CallMethodRequestStruct* methodsToCall, unsigned int requestHandle, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::callMethodsAsync(...) ", "Client::RedundantSession::callMethodsAsync() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->callMethodsAsync_API(context, count, methodsToCall, requestHandle, serverIndex); });
}

// The single call spreads its result over separate parameters. outStatus is for the service,
// outMethodStatus for the method, and outInputResults has a code per input argument.
// outMethodStatus is reinterpreted as a pointer to the status enumeration so that the core writes
// into the caller's variable directly; this relies on the enumeration being as wide as unsigned
// int. When the session handle is refused, outMethodStatus is not written.
unsigned int QxCRedundantSessionCallMethod(void* session, unsigned int returnDiagnostics, NodeIdStruct* objectId, NodeIdStruct* methodId, unsigned int inputCount, ValueStruct* inputArguments, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outOutputCount, ValueStruct** outOutputs, unsigned int* outInputResultCount, unsigned int** outInputResults, unsigned int* outInputDiagnosticInfoCount, DiagnosticInfoStruct** outInputDiagnosticInfos, DiagnosticInfoStruct* outMethodDiagnosticInfo, unsigned int* outMethodStatus, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::callMethod(...) ", "Client::RedundantSession::callMethod() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->callMethod_API(returnDiagnostics, objectId, methodId, inputCount, inputArguments, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outOutputCount, outOutputs, outInputResultCount, QxClientFlatCalls::statusArrayOf(outInputResults), outInputDiagnosticInfoCount, outInputDiagnosticInfos, outMethodDiagnosticInfo, reinterpret_cast<tagEnumStatusCode*>(outMethodStatus), serverIndex); });
}

// requestHandle is the number the caller gave to an earlier asynchronous call, and outCancelCount
// receives how many requests were cancelled. In OPC UA several requests can share a handle, so the
// count may exceed 1, and it can be 0 when the request had already finished. The entry record
// names cancel, the error record cancelTransaction.
unsigned int QxCRedundantSessionCancel(void* session, unsigned int returnDiagnostics, unsigned int requestHandle, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCancelCount, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::cancel(...) ", "Client::RedundantSession::cancelTransaction() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->cancelRequest_API(returnDiagnostics, requestHandle, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outCancelCount, serverIndex); });
}

// outRegisteredNodeIds has no count of its own. In OPC UA the answer holds one id per requested
// node in the same order, so the caller has to keep count to know the length of the returned
// array.
unsigned int QxCRedundantSessionRegisterNodes(void* session, unsigned int returnDiagnostics, unsigned int count, const NodeIdStruct* nodesToRegister, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, NodeIdStruct** outRegisteredNodeIds, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::registerNodes(...) ", "Client::RedundantSession::registerNodes() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->registerNodes_API(returnDiagnostics, count, nodesToRegister, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, outRegisteredNodeIds, serverIndex); });
}

// This is the counterpart of registerNodes and takes the ids that were returned by it. It yields
// no list of results, so apart from the diagnostics outStatus is the whole answer.
unsigned int QxCRedundantSessionUnregisterNodes(void* session, unsigned int returnDiagnostics, unsigned int count, const NodeIdStruct* nodesToUnregister, void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::unregisterNodes(...) ", "Client::RedundantSession::unregisterNodes() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->unregisterNodes_API(returnDiagnostics, count, nodesToUnregister, tableOfClientRedundantSessionApi(stringTable), serviceDiagnosticInfo, serverIndex); });
}
// Connect and disconnect have no serverIndex, since they address the redundant session as a whole.
// Both give two answers, so a caller has to look at outStatus as well: a failed connect still
// returns 0 when the handle was valid.
unsigned int QxCRedundantSessionConnect(void* session, bool connectSubscriptions, unsigned int* outStatus) {
    return outForm("RedundantSession::connect(...) ", "Client::RedundantSession::connect() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->connect_API(connectSubscriptions); });
}

unsigned int QxCRedundantSessionDisconnect(void* session, unsigned int* outStatus) {
    return outForm("RedundantSession::disconnect(...) ", "Client::RedundantSession::disconnect() ", session, outStatus,
                   [](QxClientRedundantSession* r) { return r->disconnect_API(); });
}

// The core answers this with a status and writes outConnected itself, which is why it goes through
// returned and not through the getter helper. A returned Good means that the question was
// answered, not that the server is connected; the answer is in outConnected.
unsigned int QxCRedundantSessionIsConnected(void* session, bool* outConnected, unsigned int serverIndex) {
    return returned("RedundantSession::isConnected(...) ", "Client::RedundantSession::isConnected() ", session,
                    [&](QxClientRedundantSession* r) { return r->isConnected_API(outConnected, serverIndex); });
}

unsigned int QxCRedundantSessionSetSecurityConfiguration(void* session, unsigned int mode, const char* policyUri) {
    return returned("RedundantSession::setSecurityConfiguration(...) ",
                    "Client::RedundantSession::setSecurityConfiguration(...) ", session,
                    [&](QxClientRedundantSession* r) {
                        // Mode and policy URI are set in one step, though they are read back by
                        // two separate getters. The cast does not test the number, so the core
                        // sees the value that the caller passed.
                        return r->setSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(mode),
                                                               policyUri);
                    });
}

// This is the configured timeout, one value for the whole redundant session. What a server made of
// it is read with QxCRedundantSessionGetRevisedSessionTimeout.
unsigned int QxCRedundantSessionGetSessionTimeout(void* session, double* outTimeout) {
    return getterClientRedundantSessionApi("RedundantSession::getSessionTimeout(...) ", session, outTimeout,
                  [](QxClientRedundantSession* r) { return r->getSessionTimeout_API(); });
}

unsigned int QxCRedundantSessionSetSessionTimeout(void* session, double timeout) {
    return returned("RedundantSession::setSessionTimeout(...) ", "Client::RedundantSession::setSessionTimeout() ",
                    session, [&](QxClientRedundantSession* r) { return r->setSessionTimeout_API(timeout); });
}

// In OPC UA the server may revise the timeout a client asks for, so the value in force can differ
// between servers and needs a serverIndex. For the same reason the core can fail here and returns
// a status, which the plain getter form could not pass on.
unsigned int QxCRedundantSessionGetRevisedSessionTimeout(void* session, double* outTimeout, unsigned int serverIndex) {
    return returned("RedundantSession::getRevisedSessionTimeout(...) ",
                    "Client::RedundantSession::getRevisedSessionTimeout ", session,
                    [&](QxClientRedundantSession* r) { return r->getRevisedSessionTimeout_API(outTimeout, serverIndex); });
}

// The lambda casts the enumeration to unsigned int, the type of the caller's variable, so the flat
// interface shows the mode as a bare number. It is the same number that setSecurityConfiguration
// accepts.
unsigned int QxCRedundantSessionGetMessageSecurityMode(void* session, unsigned int* outMode) {
    return getterClientRedundantSessionApi("RedundantSession::getMessageSecurityMode(...) ", session, outMode,
                  [](QxClientRedundantSession* r) { return static_cast<unsigned int>(r->getMessageSecurityMode_API()); });
}

// The caller receives a copy of its own, so it stays valid when the policy is changed or the
// session goes away. It is also a snapshot and does not follow later changes.
unsigned int QxCRedundantSessionGetSecurityPolicy(void* session, char** outPolicyUri) {
    return textGetterClientRedundantSessionApi("RedundantSession::getSecurityPolicy(...) ", session, outPolicyUri,
                      [](QxClientRedundantSession* r) { return r->getSecurityPolicy(); });
}

unsigned int QxCRedundantSessionGetUserSecurityPolicy(void* session, char** outPolicyUri) {
    return textGetterClientRedundantSessionApi("RedundantSession::getUserSecurityPolicy(...) ", session, outPolicyUri,
                      [](QxClientRedundantSession* r) { return r->getUserSecurityPolicy(); });
}

// The policy for the user identity is separate from the one for the connection and has a setter of
// its own. QxCRedundantSessionSetSecurityConfiguration takes no argument for it.
unsigned int QxCRedundantSessionSetUserSecurityPolicy(void* session, const char* policyUri) {
    return returned("RedundantSession::setUserSecurityPolicy(...) ",
                    "Client::RedundantSession::setUserSecurityPolicy() ", session,
                    [&](QxClientRedundantSession* r) { return r->setUserSecurityPolicy_API(policyUri); });
}

UserIdentityTokenStruct* QxCRedundantSessionGetUserIdentityTokenHandle(void* session) {
    QxClientTrace::entry("RedundantSession::getUserIdentityToken(...) ");
    QxClientRedundantSession* target = sessionOfClientRedundantSessionApi(session);
    // Null has to serve as the error answer because the function returns a pointer and no status.
    // Otherwise the core's pointer is passed on as it is; this layer makes no copy, unlike the
    // text getters.
    return target == nullptr ? nullptr : target->getUserIdentityTokenHandle_API();
}

unsigned int QxCRedundantSessionSetUserIdentityToken(void* session, const UserIdentityTokenStruct* token) {
    return returned("RedundantSession::setUserIdentityToken(...) ",
                    "Client::RedundantSession::setUserIdentityToken() ", session,
                    [&](QxClientRedundantSession* r) { return r->setUserIdentityToken_API(token); });
}

// Where setUserIdentityToken takes just a token, this takes the token, its policy and the locales
// together and has the two-part answer of the service calls. A refused user therefore shows in
// outStatus while the return value is 0.
unsigned int QxCRedundantSessionImpersonateDifferentUser(void* session, const UserIdentityTokenStruct* token,
                                                         const char* userPolicyUri, unsigned int localeCount,
                                                         const char** locales, unsigned int* outStatus) {
    return outForm("RedundantSession::impersonateDifferentUser(...) ",
                   "Client::RedundantSession::impersonateDifferentUser() ", session, outStatus,
                   [&](QxClientRedundantSession* r) {
                       // The last argument is fixed to false. The flat signature has no parameter
                       // for it, so callers of this interface cannot choose it.
                       return r->impersonateDifferentUser_API(token, userPolicyUri, localeCount, locales, false);
                   });
}

// Each server of the redundant set is asked for separately through serverIndex. The core fills the
// caller's structure and can answer with a failure, so the status has to be checked before the id
// is used.
unsigned int QxCRedundantSessionGetSessionId(void* session, NodeIdStruct* outSessionId, unsigned int serverIndex) {
    return returned("RedundantSession::getSessionId(...) ", "Client::RedundantSession::getSessionId() ", session,
                    [&](QxClientRedundantSession* r) { return r->getSessionId_API(outSessionId, serverIndex); });
}

unsigned int QxCRedundantSessionGetName(void* session, char** outName) {
    return textGetterClientRedundantSessionApi("RedundantSession::getName(...) ", session, outName,
                      [](QxClientRedundantSession* r) { return r->getName(); });
}

unsigned int QxCRedundantSessionSetName(void* session, const char* name) {
    return returned("RedundantSession::setName(...) ", "Client::RedundantSession::setName() ", session,
                    [&](QxClientRedundantSession* r) { return r->setName_API(name); });
}

unsigned int QxCRedundantSessionGetNetworkTimeout(void* session, unsigned int* outTimeout) {
    return getterClientRedundantSessionApi("RedundantSession::getNetworkTimeout(...) ", session, outTimeout,
                  [](QxClientRedundantSession* r) { return r->getNetworkTimeout_API(); });
}

unsigned int QxCRedundantSessionSetNetworkTimeout(void* session, unsigned int timeout) {
    return returned("RedundantSession::setNetworkTimeout(...) ", "Client::RedundantSession::setNetworkTimeout() ",
                    session, [&](QxClientRedundantSession* r) { return r->setNetworkTimeout_API(timeout); });
}

unsigned int QxCRedundantSessionGetAutoReconnectInterval(void* session, unsigned int* outInterval) {
    return getterClientRedundantSessionApi("RedundantSession::getAutoReconnectInterval(...) ", session, outInterval,
                  [](QxClientRedundantSession* r) { return r->getAutoReconnectInterval_API(); });
}

unsigned int QxCRedundantSessionSetAutoReconnectInterval(void* session, unsigned int interval) {
    return returned("RedundantSession::setAutoReconnectInterval(...) ",
                    "Client::RedundantSession::setAutoReconnectInterval() ", session,
                    [&](QxClientRedundantSession* r) { return r->setAutoReconnectInterval_API(interval); });
}

unsigned int QxCRedundantSessionGetConnectionMonitoringInterval(void* session, unsigned int* outInterval) {
    return getterClientRedundantSessionApi("RedundantSession::getConnectionMonitoringInterval(...) ", session, outInterval,
                  [](QxClientRedundantSession* r) { return r->getConnectionMonitoringInterval_API(); });
}

unsigned int QxCRedundantSessionSetConnectionMonitoringInterval(void* session, unsigned int interval) {
    return returned("RedundantSession::setConnectionMonitoringInterval(...) ",
                    "Client::RedundantSession::setConnectionMonitoringInterval() ", session,
                    [&](QxClientRedundantSession* r) { return r->setConnectionMonitoringInterval_API(interval); });
}

// The core fills both the count and the array of strings. The getter helper handles one value
// only, which is why this pair goes through returned.
unsigned int QxCRedundantSessionGetPreferredLocales(void* session, unsigned int* outCount, char*** outLocales) {
    return returned("RedundantSession::getPreferredLocales(...) ", "Client::RedundantSession::getPreferredLocales() ",
                    session,
                    [&](QxClientRedundantSession* r) { return r->getPreferredLocales_API(outCount, outLocales); });
}

// The array passed in is const char**, while the getter hands out char** through its
// out-parameter. C++ does not convert one into the other implicitly, so a list that was read needs
// a cast or a new array before it can be set again.
unsigned int QxCRedundantSessionSetPreferredLocales(void* session, unsigned int count, const char** locales) {
    return returned("RedundantSession::setPreferredLocales(...) ", "Client::RedundantSession::setPreferredLocales() ",
                    session, [&](QxClientRedundantSession* r) { return r->setPreferredLocales_API(count, locales); });
}

// This follows the steps of returned by hand but leaves out the error record. A failure is visible
// only in the return value, and the trace shows no more than the entry.
unsigned int QxCRedundantSessionSetServiceTimeout(void* session, unsigned int group, unsigned int timeout) {
    QxClientTrace::entry("RedundantSession::setServiceTimeout(...) ");
    QxClientRedundantSession* target = sessionOfClientRedundantSessionApi(session);
    if (target == nullptr) return refusedClientRedundantSessionApi(session);
    return codeClientRedundantSessionApi(target->setServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(group), timeout));
}

unsigned int QxCRedundantSessionGetServiceTimeout(void* session, unsigned int group, unsigned int* outTimeout) {
    // The group has to be captured, so this getter cannot use the empty capture list of its
    // neighbours. The value for the group is returned without a status, so the caller receives 0
    // once the handle and outTimeout have been accepted.
    return getterClientRedundantSessionApi("RedundantSession::getServiceTimeout(...) ", session, outTimeout, [&](QxClientRedundantSession* r) {
        return r->getServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(group));
    });
}

unsigned int QxCRedundantSessionGetNamespaceTable(void* session, void** outTable, unsigned int serverIndex) {
    return returned("RedundantSession::getNamespaceTable(...) ", "Client::RedundantSession::getNamespaceTable() ",
                    session, [&](QxClientRedundantSession* r) {
                        // The test sits inside the lambda so that its failure passes through the
                        // error record, which the getter helper skips for a null out-parameter.
                        // QxStatus turns the constant into the core's status type; a lambda
                        // without a declared return type needs the same type from both of its
                        // returns.
                        if (outTable == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
                        // The core writes a typed pointer, and the caller's variable is a void*.
                        // The local variable lets the pointer be converted to its ApiObject base
                        // before it is handed out, as for the session itself. Passing outTable on
                        // with a cast would skip that conversion.
                        QxStringTable* table = nullptr;
                        const tagEnumStatusCode status = r->getNamespaceTable_API(&table, serverIndex);
                        *outTable = table == nullptr ? nullptr : static_cast<ApiObject*>(table);
                        // outTable is written before the status is returned and whatever the
                        // status is. As the local pointer starts as null, a failure that yields no
                        // table leaves null in outTable and not the caller's old value.
                        return status;
                    });
}

unsigned int QxCRedundantSessionUpdateNamespaceTable(void* session, unsigned int serverIndex, unsigned int* outStatus) {
    return outForm("RedundantSession::updateNamespaceTable(...) ", "Client::RedundantSession::updateNamespaceTable() ",
                   session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->updateNamespaceTable_API(serverIndex); });
}

unsigned int QxCRedundantSessionGetDataTypeDescription(void* session, const NodeIdStruct* dataTypeId,
                                                       void** outDescription, unsigned int serverIndex) {
    // This function writes no entry record, so a successful call leaves no trace from this layer.
    // A refused handle or a null outDescription is also returned without a record; only a status
    // of the core that is not Good gets one.
    QxClientRedundantSession* target = sessionOfClientRedundantSessionApi(session);
    if (target == nullptr) return refusedClientRedundantSessionApi(session);
    if (outDescription == nullptr) return cInvalidArgumentClientRedundantSessionApi;
    QxDataTypeDescription* description = nullptr;
    // The status is kept aside so that outDescription can be filled before the function returns.
    // The description is converted to its ApiObject base like the namespace table, and null is
    // stored when the core supplied none.
    const unsigned int status = codeClientRedundantSessionApi(target->getDataTypeDescription_API(dataTypeId, &description, serverIndex));
    *outDescription = description == nullptr ? nullptr : static_cast<ApiObject*>(description);
    return QxClientTrace::unlessGood("Client::RedundantSession::getDataTypeDescription() ", status);
}

// The core fills the count and the array of handles itself. Nothing is converted here, unlike the
// single objects handed out above, so the elements reach the caller exactly as the core stored
// them.
unsigned int QxCRedundantSessionGetSubscriptions(void* session, unsigned int* outCount, void*** outSubscriptions) {
    return returned("RedundantSession::getSubscriptions(...) ", "Client::RedundantSession::getSubscriptions() ",
                    session,
                    [&](QxClientRedundantSession* r) { return r->getSubscriptions_API(outCount, outSubscriptions); });
}

unsigned int QxCRedundantSessionAddSubscription(void* session, void* subscription, unsigned int* outStatus) {
    return outForm("RedundantSession::addSubscription(...) ", "Client::RedundantSession::addSubscription() ", session,
                   outStatus,
                   [&](QxClientRedundantSession* r) {
                       QxClientRedundantSubscription* other = nullptr;
                       // When the subscription handle is rejected, the session handle was already
                       // accepted. The caller therefore gets 0 as the return value and
                       // BadInvalidArgument in outStatus, the same place as a failure of the core.
                       // addSubscription_API is not reached in that case.
                       if (!QxHandles::optional(subscription, other)) return QxStatus(OpcUa_BadInvalidArgument);
                       return r->addSubscription_API(other);
                   });
}

unsigned int QxCRedundantSessionRemoveSubscription(void* session, void* subscription, unsigned int* outStatus) {
    return outForm("RedundantSession::removeSubscription(...) ", "Client::RedundantSession::removeSubscription() ",
                   session, outStatus, [&](QxClientRedundantSession* r) {
                       QxClientRedundantSubscription* other = nullptr;
                       // The handle goes through the same test as in addSubscription, and it must
                       // come before the core call, which takes a typed pointer and not a handle.
                       // A rejected subscription leaves the session's list as it was.
                       if (!QxHandles::optional(subscription, other)) return QxStatus(OpcUa_BadInvalidArgument);
                       return r->removeSubscription_API(other);
                   });
}

// URLs and certificates come with separate counts, and both are passed on without being compared
// here. Both parameters are arrays of pointers, so the certificates need one pointer per entry and
// not a contiguous block of structures.
unsigned int QxCRedundantSessionSetServerInformation(void* session, unsigned int urlCount, const char** urls,
                                                     unsigned int certificateCount,
                                                     const ByteStringStruct** certificates, unsigned int* outStatus) {
    return outForm("RedundantSession::setServerInformation(...) ", "Client::RedundantSession::setServerInformation() ",
                   session, outStatus, [&](QxClientRedundantSession* r) {
                       return r->setServerInformation_API(urlCount, urls, certificateCount, certificates);
                   });
}

unsigned int QxCRedundantSessionGetUrls(void* session, unsigned int* outCount, char*** outUrls) {
    return returned("RedundantSession::getUrls(...) ", "Client::RedundantSession::getUrls() ", session,
                    [&](QxClientRedundantSession* r) { return r->getUrls_API(outCount, outUrls); });
}

// The certificates come back as one contiguous array of structures, while setServerInformation
// expects an array of pointers. To pass them on, a caller has to build a pointer array first, for
// example with the addresses of elements 0 and 1 for two certificates.
unsigned int QxCRedundantSessionGetServerCertificates(void* session, unsigned int* outCount,
                                                      ByteStringStruct** outCertificates) {
    return returned("RedundantSession::getServerCertificates(...) ",
                    "Client::RedundantSession::getServerCertificates() ", session,
                    [&](QxClientRedundantSession* r) { return r->getServerCertificates_API(outCount, outCertificates); });
}

// The index is a snapshot. After a switchover a stored value may name a server that is no longer
// the primary, so it should be read again rather than kept.
unsigned int QxCRedundantSessionGetPrimaryIndex(void* session, unsigned int* outIndex) {
    return getterClientRedundantSessionApi("RedundantSession::getPrimaryIndex(...) ", session, outIndex,
                  [](QxClientRedundantSession* r) { return r->getPrimaryIndex_API(); });
}

// targetIndex names the server that is to take over, and context is passed along to the core. The
// core's answer goes to outStatus, so a return value of 0 alone does not show that the switchover
// was accepted.
unsigned int QxCRedundantSessionSwitchover(void* session, void* context, unsigned int targetIndex,
                                           unsigned int* outStatus) {
    return outForm("RedundantSession::switchover(...) ", "Client::RedundantSession::switchover() ", session, outStatus,
                   [&](QxClientRedundantSession* r) { return r->switchover_API(context, targetIndex); });
}

unsigned int QxCRedundantSessionGetRedundancyMode(void* session, unsigned int* outMode) {
    return getterClientRedundantSessionApi("RedundantSession::getRedundancyMode(...) ", session, outMode,
                  [](QxClientRedundantSession* r) { return static_cast<unsigned int>(r->getRedundancyMode_API()); });
}

unsigned int QxCRedundantSessionSetRedundancyMode(void* session, unsigned int mode) {
    return returned("RedundantSession::setRedundancyMode(...) ", "Client::RedundantSession::setRedundancyMode() ",
                    session, [&](QxClientRedundantSession* r) {
                        // The bare number is turned into the enumeration without a range test, as
                        // for the security mode. QxCRedundantSessionGetRedundancyMode makes the
                        // opposite conversion, so a mode read there can be passed in here
                        // unchanged.
                        return r->setRedundancyMode_API(static_cast<tagEnumRedundancySupport>(mode));
                    });
}
