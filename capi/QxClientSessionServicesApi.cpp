/* The flat functions of the plain client session's services: each writes its
 * entry record, calls the one core operation (the blocking forms with request
 * handle 0) and hands its status on, with the error record for a bad one.
 * ReadAsync and WriteAsync write no record at all. */
#include <cstring>

#include "capi/QxClientSessionApi.h"
#include "capi/QxClientFlatCalls.h"
#include "capi/QxClientTrace.h"
#include "capi/QxHandles.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/types/qxstringtable.h"
#include "opcua_statuscodes.h"

namespace {

// Turns the session's service calls into plain functions that hand out numeric statuses. A flat
// function wraps its core call in a lambda and gives it to outStatusCall or returnedCall, which
// run it at once, and just when the handle resolves to a live session. String-table and
// subscription handles are resolved inside the lambda, hence after the session. No state is kept
// between calls. QxCSessionGetSubscriptions does without the helpers and goes through the steps by
// hand. The constant is the fallback given for refused handles and the answer to a missing
// outStatus.
constexpr unsigned int cInternalClientSessionServicesApi = OpcUa_BadInternalError;

/* The live objects behind handles (capi/QxHandles.h): null for a null,
 * freed or other handle. A string table that is not one counts as none. */
QxClientSession* sessionOfClientSessionServicesApi(void* handle) { return QxHandles::as<QxClientSession>(handle); }
// A null from here does not stop the service. It goes on without a table, so a caller who passes
// the wrong handle is not told so by this layer.
QxStringTable* tableOfClientSessionServicesApi(void* handle) { return QxHandles::as<QxStringTable>(handle); }
// Used after a lookup has given null. It needs the original handle as well as the fallback,
// because the lookup's null no longer tells an absent handle from one that is stale or of another
// type.
unsigned int refusedClientSessionServicesApi(const void* handle) { return QxHandles::refusal(handle, cInternalClientSessionServicesApi); }

/* A service in out-status form: the entry record (unless untraced), the
 * core's status (BadInternalError for a null handle) into outStatus, the
 * error record for a bad one, 0. A missing outStatus is answered as the result. */
template <typename F>
unsigned int outStatusCall(const char* text, void* handle, unsigned int* outStatus, F call) {
    // Written before the tests, so that a refused call leaves its entry record too. A null text is
    // the switch for the untraced functions and also suppresses the error record below.
    if (text != nullptr) QxClientTrace::entry(text);
    // Tested ahead of the session: running the service with nowhere to put its status would send a
    // request whose outcome the caller could not learn. Here 0x80020000 is returned, and neither
    // the lookup nor the core call takes place.
    if (outStatus == nullptr) return cInternalClientSessionServicesApi;
    QxClientSession* session = sessionOfClientSessionServicesApi(handle);
    // The lambda runs within this expression, so its references to the flat function's parameters
    // are still valid. For a refused handle it is skipped, and the service's other out-parameters
    // keep what the caller had in them; they should be initialised before the call. The cast turns
    // the core's status type into the raw number.
    const unsigned int status = session == nullptr ? refusedClientSessionServicesApi(handle) : static_cast<unsigned int>(call(session));
    *outStatus = text == nullptr ? status : QxClientTrace::onBad(text, status);
    // Zero reports just that outStatus was filled. A read that times out leaves 0x800A0000 in
    // outStatus and still gives 0 here.
    return 0;
}

// A service that returns its status.
template <typename F>
unsigned int returnedCall(const char* text, void* handle, F call) {
    // Unlike outStatusCall this form has no untraced variant: the text goes to the trace without a
    // test, so a null must not be passed. Its two users, the asynchronous browse functions, give
    // literals.
    QxClientTrace::entry(text);
    QxClientSession* session = sessionOfClientSessionServicesApi(handle);
    // As in the other helper, a refused handle replaces the core call and does not merely follow
    // it, so nothing is sent on behalf of a session that is gone.
    const unsigned int status = session == nullptr ? refusedClientSessionServicesApi(handle) : static_cast<unsigned int>(call(session));
    // Refusals and bad core statuses take the same way out through onBad, so both are recorded
    // before the caller sees them.
    return QxClientTrace::onBad(text, status);
}

}  // namespace

// Values and diagnostics have separate counts because OPC UA leaves the diagnostics out when none
// were requested. Reading three nodes with returnDiagnostics 0 can give three values and a
// diagnostic count of 0, so the value count must not be used to walk the diagnostics.
unsigned int QxCSessionRead(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn,
                            unsigned int count, const ReadValueIdStruct* nodesToRead, double maxAge, void* stringTable,
                            DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
                            DataValueStruct** outValues, unsigned int* outDiagnosticInfoCount,
                            DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus) {
    return outStatusCall("Session::read(...) ", session, outStatus, [&](QxClientSession* s) {
        // The order of arguments is not that of readAsync_API: here maxAge follows the nodes,
        // there it comes right after the context. Lines copied between the two functions need
        // their arguments reordered.
        return s->read_API(returnDiagnostics, QxClientFlatCalls::timestampsOf(timestampsToReturn), count, nodesToRead, maxAge,
                           tableOfClientSessionServicesApi(stringTable), serviceDiagnosticInfo, outCount, outValues, outDiagnosticInfoCount,
                           outDiagnosticInfos, 0);
    });
}

unsigned int QxCSessionWrite(void* session, unsigned int returnDiagnostics, unsigned int count,
                             const WriteValueStruct* nodesToWrite, void* stringTable,
                             DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
                             unsigned int** outResults, unsigned int* outDiagnosticInfoCount,
                             DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus) {
    return outStatusCall("Session::write(...) ", session, outStatus, [&](QxClientSession* s) {
        // The core fills an array of its own status type, while the flat signature shows unsigned
        // int; statusArrayOf bridges the two so that the core's type stays out of the public
        // header. The final 0 is the request handle, which the caller cannot choose for a blocking
        // write.
        return s->write_API(returnDiagnostics, count, nodesToWrite, tableOfClientSessionServicesApi(stringTable), serviceDiagnosticInfo,
                            outCount, QxClientFlatCalls::statusArrayOf(outResults), outDiagnosticInfoCount, outDiagnosticInfos, 0);
    });
}

unsigned int QxCSessionHistoryReadRaw(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn,
                                      bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details,
                                      unsigned int count, const HistoryReadValueIdStruct* nodesToRead,
                                      void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
                                      unsigned int* outCount, HistoryReadResultStruct** outResults,
                                      unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos,
                                      unsigned int* outStatus) {
    return outStatusCall("Session::historyReadRaw(...) ", session, outStatus, [&](QxClientSession* s) {
        // The timestamps number passes through timestampsOf, as the core does not take the
        // caller's raw value. The details pointer goes on unchanged and writable, so whatever the
        // core does to the structure is seen by the caller.
        return s->historyReadRaw_API(returnDiagnostics, QxClientFlatCalls::timestampsOf(timestampsToReturn), releaseContinuationPoints,
                                     details, count, nodesToRead, tableOfClientSessionServicesApi(stringTable), serviceDiagnosticInfo,
                                     outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos, 0);
    });
}

// Follows the raw form in everything but the type of details, so a change to the shared parameters
// has to be made in both and in the event form.
unsigned int QxCSessionHistoryReadProcessed(void* session, unsigned int returnDiagnostics,
                                            unsigned int timestampsToReturn, bool releaseContinuationPoints,
                                            ReadProcessedDetailsStruct* details, unsigned int count,
                                            const HistoryReadValueIdStruct* nodesToRead, void* stringTable,
                                            DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
                                            HistoryReadResultStruct** outResults, unsigned int* outDiagnosticInfoCount,
                                            DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus) {
    return outStatusCall("Session::historyReadProcessed(...) ", session, outStatus, [&](QxClientSession* s) {
        // The continuation points travel inside nodesToRead and are not checked for consistency
        // with the release flag here; the flag applies to the whole array, so points to keep and
        // points to free need separate calls.
        return s->historyReadProcessed_API(returnDiagnostics, QxClientFlatCalls::timestampsOf(timestampsToReturn),
                                           releaseContinuationPoints, details, count, nodesToRead,
                                           tableOfClientSessionServicesApi(stringTable), serviceDiagnosticInfo, outCount, outResults,
                                           outDiagnosticInfoCount, outDiagnosticInfos, 0);
    });
}

// The details stay const down to the core call, which is the one difference in constness from the
// two other history reads.
unsigned int QxCSessionHistoryReadEvent(void* session, unsigned int returnDiagnostics, unsigned int timestampsToReturn,
                                        bool releaseContinuationPoints, const ReadEventDetailsStruct* details,
                                        unsigned int count, const HistoryReadValueIdStruct* nodesToRead,
                                        void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
                                        unsigned int* outCount, HistoryReadResultStruct** outResults,
                                        unsigned int* outDiagnosticInfoCount,
                                        DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus) {
    return outStatusCall("Session::historyReadEvent(...) ", session, outStatus, [&](QxClientSession* s) {
        // The string table is looked up while the arguments are evaluated, after the session has
        // been found. With a refused session the table handle is therefore not examined at all.
        return s->historyReadEvent_API(returnDiagnostics, QxClientFlatCalls::timestampsOf(timestampsToReturn), releaseContinuationPoints,
                                       details, count, nodesToRead, tableOfClientSessionServicesApi(stringTable), serviceDiagnosticInfo,
                                       outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos, 0);
    });
}

// Has three counted arrays, for data sets, parsing results and diagnostics, and two single
// structures supplied by the caller, the continuation point and the filter result. The arrays come
// back through a pointer, but the single structures must already exist.
unsigned int QxCSessionQueryFirst(void* session, unsigned int returnDiagnostics, const ViewDescriptionStruct* view,
                                  unsigned int nodeTypeCount, const NodeTypeDescriptionStruct* nodeTypes,
                                  const ContentFilterStruct* filter, unsigned int maxDataSetsToReturn,
                                  unsigned int maxReferencesToReturn, void* stringTable,
                                  DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outDataSetCount,
                                  QueryDataSetStruct** outDataSets, ByteStringStruct* outContinuationPoint,
                                  unsigned int* outParsingResultCount, ParsingResultStruct** outParsingResults,
                                  ContentFilterResultStruct* outFilterResult, unsigned int* outDiagnosticInfoCount,
                                  DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus) {
    return outStatusCall("Session::queryFirst(...) ", session, outStatus, [&](QxClientSession* s) {
        // The two limits stand side by side and have the same type, so the compiler would accept
        // them swapped: data sets come first, references second, in the flat signature and in the
        // core call alike.
        return s->queryFirst_API(returnDiagnostics, view, nodeTypeCount, nodeTypes, filter, maxDataSetsToReturn,
                                 maxReferencesToReturn, tableOfClientSessionServicesApi(stringTable), serviceDiagnosticInfo, outDataSetCount,
                                 outDataSets, outContinuationPoint, outParsingResultCount, outParsingResults,
                                 outFilterResult, outDiagnosticInfoCount, outDiagnosticInfos, 0);
    });
}

// Carries no view, node types or filter, because the continuation point stands for the query that
// QxCSessionQueryFirst began.
unsigned int QxCSessionQueryNext(void* session, unsigned int returnDiagnostics, bool releaseContinuationPoint,
                                 const ByteStringStruct* continuationPoint, void* stringTable,
                                 DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outDataSetCount,
                                 QueryDataSetStruct** outDataSets, ByteStringStruct* outRevisedContinuationPoint,
                                 unsigned int* outStatus) {
    return outStatusCall("Session::queryNext(...) ", session, outStatus, [&](QxClientSession* s) {
        // The old point is read and the new one written through separate pointers. There is no
        // array of diagnostics in this service, so the service-level structure is the one place
        // where they can arrive.
        return s->queryNext_API(returnDiagnostics, releaseContinuationPoint, continuationPoint, tableOfClientSessionServicesApi(stringTable),
                                serviceDiagnosticInfo, outDataSetCount, outDataSets, outRevisedContinuationPoint, 0);
    });
}

unsigned int QxCSessionBrowse(void* session, unsigned int returnDiagnostics, const ViewDescriptionStruct* view,
                              unsigned int count, const BrowseDescriptionStruct* nodesToBrowse,
                              unsigned int maxReferencesPerNode, void* stringTable,
                              DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
                              BrowseResultStruct** outResults, unsigned int* outDiagnosticInfoCount,
                              DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus) {
    return outStatusCall("Session::browse(...) ", session, outStatus, [&](QxClientSession* s) {
        // Unlike the read and write calls, browse_API gets no request handle here, so there is no
        // trailing 0. Adding one for the sake of symmetry would not fit this argument list.
        return s->browse_API(returnDiagnostics, view, count, nodesToBrowse, maxReferencesPerNode, tableOfClientSessionServicesApi(stringTable),
                             serviceDiagnosticInfo, outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos);
    });
}

// Unlike the history reads, the continuation points are the request itself and not part of a node
// structure, so count is the number of points and not of nodes first browsed.
unsigned int QxCSessionBrowseNext(void* session, unsigned int returnDiagnostics, unsigned int count,
                                  const ByteStringStruct* continuationPoints, bool releaseContinuationPoints,
                                  void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
                                  unsigned int* outCount, BrowseResultStruct** outResults,
                                  unsigned int* outDiagnosticInfoCount, DiagnosticInfoStruct** outDiagnosticInfos,
                                  unsigned int* outStatus) {
    return outStatusCall("Session::browseNext(...) ", session, outStatus, [&](QxClientSession* s) {
        // The release flag stands after the points, whereas in queryNext_API it comes before the
        // point. As in browse_API, no request handle is passed.
        return s->browseNext_API(returnDiagnostics, count, continuationPoints, releaseContinuationPoints,
                                 tableOfClientSessionServicesApi(stringTable), serviceDiagnosticInfo, outCount, outResults,
                                 outDiagnosticInfoCount, outDiagnosticInfos);
    });
}

// The caller gives start nodes before paths, but the core wants the paths first. The pairs are
// exchanged in the call below, and the flat order is fixed by the exported signature.
unsigned int QxCSessionTranslateBrowsePathToNodeIds(void* session, unsigned int returnDiagnostics,
                                                    unsigned int startNodeCount, const char** startNodes,
                                                    unsigned int pathCount, const char** relativePaths,
                                                    void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
                                                    unsigned int* outCount, BrowsePathResultStruct** outResults,
                                                    unsigned int* outDiagnosticInfoCount,
                                                    DiagnosticInfoStruct** outDiagnosticInfos,
                                                    unsigned int* outStatus) {
    return outStatusCall("Session::translateBrowsePathToNodeIds(...) ", session, outStatus, [&](QxClientSession* s) {
        // Each count has to move together with its array. With 1 start node and 3 paths the core
        // receives 3, the paths, 1, the start nodes. Since both arrays are const char** and both
        // counts unsigned int, a missed exchange would compile and resolve the wrong texts.
        return s->translateBrowsePathToNodeIds_API(returnDiagnostics, pathCount, relativePaths, startNodeCount,
                                                   startNodes, tableOfClientSessionServicesApi(stringTable), serviceDiagnosticInfo, outCount,
                                                   outResults, outDiagnosticInfoCount, outDiagnosticInfos);
    });
}

// Takes start node and path already joined in one structure, so a single count is enough and the
// pairing question of the text form does not arise.
unsigned int QxCSessionTranslateBrowsePathToNodeIds2(void* session, unsigned int returnDiagnostics,
                                                     unsigned int count, const BrowsePathStruct** browsePaths,
                                                     void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
                                                     unsigned int* outCount, BrowsePathResultStruct** outResults,
                                                     unsigned int* outDiagnosticInfoCount,
                                                     DiagnosticInfoStruct** outDiagnosticInfos,
                                                     unsigned int* outStatus) {
    return outStatusCall("Session::translateBrowsePathToNodeIds2(...) ", session, outStatus, [&](QxClientSession* s) {
        // browsePaths is handed on as an array of pointers. The elements are not tested for null
        // in this function.
        return s->translateBrowsePathToNodeIds2_API(returnDiagnostics, count, browsePaths, tableOfClientSessionServicesApi(stringTable),
                                                    serviceDiagnosticInfo, outCount, outResults,
                                                    outDiagnosticInfoCount, outDiagnosticInfos);
    });
}

unsigned int QxCSessionCallMethods(void* session, unsigned int returnDiagnostics, unsigned int count,
                                   const CallMethodRequestStruct* methodsToCall, void* stringTable,
                                   DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outCount,
                                   CallMethodResultStruct** outResults, unsigned int* outDiagnosticInfoCount,
                                   DiagnosticInfoStruct** outDiagnosticInfos, unsigned int* outStatus) {
    return outStatusCall("Session::callMethods(...) ", session, outStatus, [&](QxClientSession* s) {
        // Results are per method and come in whole structures, so no statusArrayOf is needed here,
        // in contrast to the single-method form below, which spreads one result over several
        // out-parameters.
        return s->callMethods_API(returnDiagnostics, count, methodsToCall, tableOfClientSessionServicesApi(stringTable), serviceDiagnosticInfo,
                                  outCount, outResults, outDiagnosticInfoCount, outDiagnosticInfos, 0);
    });
}

// Serves one method without the request and result structures: object, method and inputs come as
// separate arguments, and the parts of the result go to separate pointers. When the session is
// refused, outMethodStatus is left untouched, so it must be read after outStatus has been found
// good.
unsigned int QxCSessionCallMethod(void* session, unsigned int returnDiagnostics, const NodeIdStruct* objectId,
                                  const NodeIdStruct* methodId, unsigned int inputCount, ValueStruct* inputArguments,
                                  void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
                                  unsigned int* outOutputCount, ValueStruct** outOutputs,
                                  unsigned int* outInputResultCount, unsigned int** outInputResults,
                                  unsigned int* outInputDiagnosticInfoCount,
                                  DiagnosticInfoStruct** outInputDiagnosticInfos,
                                  DiagnosticInfoStruct* outMethodDiagnosticInfo, unsigned int* outMethodStatus,
                                  unsigned int* outStatus) {
    return outStatusCall("Session::callMethod(...) ", session, outStatus, [&](QxClientSession* s) {
        // Two kinds of status pointer are converted. The input results are an array the core hands
        // out, so they go through statusArrayOf; the method status is a single number in the
        // caller's memory, so its address is recast to the core's enum type. That recast relies on
        // tagEnumStatusCode having the size of an unsigned int.
        return s->callMethod_API(returnDiagnostics, objectId, methodId, inputCount, inputArguments,
                                 tableOfClientSessionServicesApi(stringTable), serviceDiagnosticInfo, outOutputCount, outOutputs,
                                 outInputResultCount, QxClientFlatCalls::statusArrayOf(outInputResults), outInputDiagnosticInfoCount,
                                 outInputDiagnosticInfos, outMethodDiagnosticInfo,
                                 reinterpret_cast<tagEnumStatusCode*>(outMethodStatus), 0);
    });
}

// Blocking requests from this file cannot be picked out by a number of their own: those that pass
// a request handle pass 0. The requests worth naming here are the asynchronous ones, sent with a
// handle of the caller's choice.
unsigned int QxCSessionCancel(void* session, unsigned int returnDiagnostics, unsigned int requestHandle,
                              void* stringTable, DiagnosticInfoStruct* serviceDiagnosticInfo,
                              unsigned int* outCancelCount, unsigned int* outStatus) {
    return outStatusCall("Session::cancelRequest(...) ", session, outStatus, [&](QxClientSession* s) {
        // requestHandle is the target of the cancel and not a handle for the cancel request
        // itself, which is why it stands where the other services have their input.
        return s->cancelRequest_API(returnDiagnostics, requestHandle, tableOfClientSessionServicesApi(stringTable), serviceDiagnosticInfo,
                                    outCancelCount);
    });
}

// The output array has no count of its own, so the caller must keep count for walking and
// releasing it. After a bad outStatus that number says nothing about the array.
unsigned int QxCSessionRegisterNodes(void* session, unsigned int returnDiagnostics, unsigned int count,
                                     const NodeIdStruct* nodesToRegister, void* stringTable,
                                     DiagnosticInfoStruct* serviceDiagnosticInfo, NodeIdStruct** outRegisteredNodeIds,
                                     unsigned int* outStatus) {
    return outStatusCall("Session::registerNodes(...) ", session, outStatus, [&](QxClientSession* s) {
        // The array pointer is passed through as it is; this layer neither allocates nor clears
        // it, and a refused session leaves the caller's old pointer value in place.
        return s->registerNodes_API(returnDiagnostics, count, nodesToRegister, tableOfClientSessionServicesApi(stringTable),
                                    serviceDiagnosticInfo, outRegisteredNodeIds);
    });
}

// Brings back no per-node results, so the caller learns whether the request went well as a whole
// but not which id was at fault.
unsigned int QxCSessionUnregisterNodes(void* session, unsigned int returnDiagnostics, unsigned int count,
                                       const NodeIdStruct* nodesToUnregister, void* stringTable,
                                       DiagnosticInfoStruct* serviceDiagnosticInfo, unsigned int* outStatus) {
    return outStatusCall("Session::unregisterNodes(...) ", session, outStatus, [&](QxClientSession* s) {
        // As in registerNodes_API no request handle is passed, so the pair cannot be addressed by
        // a number from the caller.
        return s->unregisterNodes_API(returnDiagnostics, count, nodesToUnregister, tableOfClientSessionServicesApi(stringTable),
                                      serviceDiagnosticInfo);
    });
}

unsigned int QxCSessionReadAsync(void* session, void* context, unsigned int timestampsToReturn, unsigned int count,
                                 const ReadValueIdStruct* nodesToRead, double maxAge, unsigned int* outStatus,
                                 unsigned int requestHandle) {
    // The null text keeps this function out of the trace, for good and bad statuses alike. A
    // failure to send can then be seen just in outStatus.
    return outStatusCall(nullptr, session, outStatus, [&](QxClientSession* s) {
        // maxAge moves ahead of the timestamps for the core, although the flat signature keeps it
        // after the nodes as in the blocking read. The context goes on as an opaque pointer that
        // is not looked at here.
        return s->readAsync_API(context, maxAge, QxClientFlatCalls::timestampsOf(timestampsToReturn), count, nodesToRead, requestHandle);
    });
}

unsigned int QxCSessionWriteAsync(void* session, void* context, unsigned int count,
                                  const WriteValueStruct* nodesToWrite, unsigned int* outStatus,
                                  unsigned int requestHandle) {
    // Untraced like the read above. The null applies to the entry and error records alone: the
    // tests of outStatus and of the session handle are the same as for the traced services.
    return outStatusCall(nullptr, session, outStatus, [&](QxClientSession* s) {
        return s->writeAsync_API(context, count, nodesToWrite, requestHandle);
    });
}

// Takes no returnDiagnostics and no string table, unlike the blocking form, because nothing but
// the sending status comes back through the parameters.
unsigned int QxCSessionHistoryReadRawAsync(void* session, void* context, unsigned int timestampsToReturn,
                                           bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details,
                                           unsigned int count, const HistoryReadValueIdStruct* nodesToRead,
                                           unsigned int* outStatus, unsigned int requestHandle) {
    return outStatusCall("Session::historyReadRawAsync(...) ", session, outStatus, [&](QxClientSession* s) {
        // The caller's requestHandle replaces the fixed 0 of the blocking form, which lets
        // QxCSessionCancel name this request later. Uniqueness is not checked here: two requests
        // sent with 7 are both addressed by 7.
        return s->historyReadRawAsync_API(context, QxClientFlatCalls::timestampsOf(timestampsToReturn), releaseContinuationPoints, details,
                                          count, nodesToRead, requestHandle);
    });
}

// The details pointer is non-const here too. This layer makes no copy of it or of nodesToRead
// before handing them to the core.
unsigned int QxCSessionHistoryReadProcessedAsync(void* session, void* context, unsigned int timestampsToReturn,
                                                 bool releaseContinuationPoints, ReadProcessedDetailsStruct* details,
                                                 unsigned int count, const HistoryReadValueIdStruct* nodesToRead,
                                                 unsigned int* outStatus, unsigned int requestHandle) {
    return outStatusCall("Session::historyReadProcessedAsync(...) ", session, outStatus, [&](QxClientSession* s) {
        return s->historyReadProcessedAsync_API(context, QxClientFlatCalls::timestampsOf(timestampsToReturn), releaseContinuationPoints,
                                                details, count, nodesToRead, requestHandle);
    });
}

unsigned int QxCSessionHistoryReadEventAsync(void* session, void* context, unsigned int timestampsToReturn,
                                             bool releaseContinuationPoints, const ReadEventDetailsStruct* details,
                                             unsigned int count, const HistoryReadValueIdStruct* nodesToRead,
                                             unsigned int* outStatus, unsigned int requestHandle) {
    return outStatusCall("Session::historyReadEventAsync(...) ", session, outStatus, [&](QxClientSession* s) {
        // The lambda has finished by the time the function returns, even though the service goes
        // on afterwards. The by-reference captures are therefore not used by the later completion.
        return s->historyReadEventAsync_API(context, QxClientFlatCalls::timestampsOf(timestampsToReturn), releaseContinuationPoints,
                                            details, count, nodesToRead, requestHandle);
    });
}

// The out-parameters of the blocking form are gone except for outStatus, so the continuation point
// needed for the next step is not available when this returns.
unsigned int QxCSessionQueryFirstAsync(void* session, void* context, const ViewDescriptionStruct* view,
                                       unsigned int nodeTypeCount, const NodeTypeDescriptionStruct* nodeTypes,
                                       const ContentFilterStruct* filter, unsigned int maxDataSetsToReturn,
                                       unsigned int maxReferencesToReturn, unsigned int* outStatus,
                                       unsigned int requestHandle) {
    return outStatusCall("Session::queryFirstAsync(...) ", session, outStatus, [&](QxClientSession* s) {
        // The context comes first in the asynchronous core calls of this file, and the request
        // handle last; between them the order is that of queryFirst_API.
        return s->queryFirstAsync_API(context, view, nodeTypeCount, nodeTypes, filter, maxDataSetsToReturn,
                                      maxReferencesToReturn, requestHandle);
    });
}

// Needs the point from an earlier answer, so it can be issued just after that answer has arrived
// and not straight after the first request was sent.
unsigned int QxCSessionQueryNextAsync(void* session, void* context, bool releaseContinuationPoint,
                                      const ByteStringStruct* continuationPoint, unsigned int* outStatus,
                                      unsigned int requestHandle) {
    return outStatusCall("Session::queryNextAsync(...) ", session, outStatus, [&](QxClientSession* s) {
        return s->queryNextAsync_API(context, releaseContinuationPoint, continuationPoint, requestHandle);
    });
}

unsigned int QxCSessionBrowseAsync(void* session, void* context, const ViewDescriptionStruct* view, unsigned int count,
                                   const BrowseDescriptionStruct* nodesToBrowse, unsigned int maxReferencesPerNode,
                                   unsigned int requestHandle) {
    // Goes through returnedCall because the signature has no outStatus. A refused handle therefore
    // appears as the result here, where the neighbouring services would return 0.
    return returnedCall("Session::browseAsync(...) ", session, [&](QxClientSession* s) {
        return s->browseAsync_API(context, view, count, nodesToBrowse, maxReferencesPerNode, requestHandle);
    });
}

unsigned int QxCSessionBrowseNextAsync(void* session, void* context, unsigned int count,
                                       const ByteStringStruct* continuationPoints, bool releaseContinuationPoints,
                                       unsigned int requestHandle) {
    // The same form as the asynchronous browse, and the last user of returnedCall in this file;
    // what follows writes to outStatus again or does its own steps.
    return returnedCall("Session::browseNextAsync(...) ", session, [&](QxClientSession* s) {
        return s->browseNextAsync_API(context, count, continuationPoints, releaseContinuationPoints, requestHandle);
    });
}

unsigned int QxCSessionCallMethodsAsync(void* session, void* context, unsigned int count,
                                        const CallMethodRequestStruct* methodsToCall, unsigned int* outStatus,
                                        unsigned int requestHandle) {
    return outStatusCall("Session::callMethodsAsync(...) ", session, outStatus, [&](QxClientSession* s) {
        // A good status means that the call request has left, not that the methods ran. Their own
        // statuses are not among the parameters.
        return s->callMethodsAsync_API(context, count, methodsToCall, requestHandle);
    });
}

// A shortcut for one node: it hands out the references directly, without result structures,
// diagnostics or a continuation point. The caller has no means here of asking for a remainder.
unsigned int QxCSessionBrowseNode(void* session, ViewDescriptionStruct* view, BrowseDescriptionStruct* nodeToBrowse,
                                  unsigned int* outCount, ReferenceDescriptionStruct** outReferences,
                                  unsigned int* outStatus) {
    return outStatusCall("Session::browseNode(...) ", session, outStatus, [&](QxClientSession* s) {
        // View and node description are both writable pointers in this form, unlike in the array
        // form, so constants cannot be passed.
        return s->browseNode_API(view, nodeToBrowse, outCount, outReferences);
    });
}

// Two handles are tested in turn, and their refusals differ: the session is dealt with in
// outStatusCall before the lambda runs, the subscription inside it. With both wrong, the answer
// concerns the session.
unsigned int QxCSessionAddSubscription(void* session, void* subscription, unsigned int* outStatus) {
    return outStatusCall("Session::addSubscription(...) ", session, outStatus,
                         [&](QxClientSession* s) {
                             QxClientSubscription* other = nullptr;
                             // A refused subscription handle ends here as BadInvalidArgument in
                             // outStatus, with 0 as the result and the core untouched. The
                             // explicit QxStatus is needed because the lambda has two returns and
                             // its type is deduced: both must have the same type for it to
                             // compile.
                             if (!QxHandles::optional(subscription, other)) return QxStatus(OpcUa_BadInvalidArgument);
                             // Reached after optional has accepted the handle; other then holds
                             // what it stored, or the null it began with.
                             return s->addSubscription_API(other);
                         });
}

// Mirrors QxCSessionAddSubscription step by step, so a change in how subscription handles are
// treated belongs in both.
unsigned int QxCSessionRemoveSubscription(void* session, void* subscription, unsigned int* outStatus) {
    return outStatusCall("Session::removeSubscription(...) ", session, outStatus,
                         [&](QxClientSession* s) {
                             QxClientSubscription* other = nullptr;
                             // The same refusal as for adding. A stale handle is thus reported as
                             // a bad argument and not as a subscription that the session does not
                             // have.
                             if (!QxHandles::optional(subscription, other)) return QxStatus(OpcUa_BadInvalidArgument);
                             return s->removeSubscription_API(other);
                         });
}

// Written out by hand because it has no outStatus and records just its entry: neither return below
// passes through onBad, so a failure shows in the result alone.
unsigned int QxCSessionGetSubscriptions(void* session, unsigned int* outCount, void*** outSubscriptions) {
    QxClientTrace::entry("Session::getSubscriptions(...) ");
    QxClientSession* target = sessionOfClientSessionServicesApi(session);
    // Leaves before the out-parameters are touched, so outCount and outSubscriptions keep their
    // former contents and must not be read after a bad result.
    if (target == nullptr) return refusedClientSessionServicesApi(session);
    // Both pointers go to the core without a test here. The result is the status, so the number of
    // subscriptions has to be taken from outCount and not from the returned value.
    return static_cast<unsigned int>(target->getSubscriptions_API(outCount, outSubscriptions));
}
