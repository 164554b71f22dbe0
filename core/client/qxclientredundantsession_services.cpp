/* The redundant session's services, forwarded to the per-server session of
 * an index (0xFFFFFFFF: the primary), and the relay of completions, errors
 * and its own reports to its observer with the server index.
 *
 * Only the index is checked here; everything else is the per-server
 * session's. The guard is held only while the index is resolved: the
 * service runs on a counted reference to the per-server session with no
 * lock of the redundant session held. The observer is read under
 * m_callbackSync and called, with a reference, after it is released. */
#include "core/client/clientinternal.h"
#include "core/client/qxclientredundantsession.h"

#include <string>
#include <vector>

#include "core/types/qxdatatypedescription.h"
#include "core/types/qxstringtable.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

using NaltoUtil::SyncLock;

namespace {

// The value is compared with the request handle of readAsync_API. The same number passed as a
// serverIndex means the primary, so the two parameters must not be confused: only the handle is
// refused for it.
const unsigned int cOwnReadHandleClientRedundantSessionServices = 0xFFFFFFFFu;

}  // namespace

// Gives the observer with one reference added, or null when none is set. Each non-null result must
// be paired with one releaseInterface by the caller. The reference is added under the same lock as
// the read, so another thread that takes m_callbackSync cannot exchange the observer between the
// two steps.
IClientRedundantSessionCallback* QxClientRedundantSession::heldCallback() {
    SyncLock guard(m_callbackSync);
    if (m_callback != nullptr) m_callback->addRefInterface();
    // The return value is copied before the guard's destructor runs, so this second read of
    // m_callback still happens under the lock and gives the pointer that was just referenced.
    return m_callback;
}

// ---------------------------------------------------------------- relays of the own reports

void QxClientRedundantSession::onStateChange_Callback(bool connected, unsigned int index) {
    // Without an observer the report is dropped. Nothing is queued, so an observer set later does
    // not learn of earlier changes from here.
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onStateChange(this, connected, index);
    // Gives back the reference taken by heldCallback. The observer may have been replaced during
    // the call, which can make this the last reference, so the pointer must not be used after this
    // line.
    observer->releaseInterface();
}

// Both the redundant session's own errors and those of the per-server sessions go out here. The
// latter arrive through onError, which has already turned the session pointer into an index.
void QxClientRedundantSession::onError_Callback(tagEnumStatusCode status, unsigned int index) {
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onError(this, status, index);
    observer->releaseInterface();
}

// The levels array is passed on by pointer; it is neither copied nor freed here, and count is not
// compared with it.
void QxClientRedundantSession::onServiceLevelChanged_Callback(unsigned int count, DataValueStruct* levels,
                                                              unsigned int index) {
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onServiceLevelChanged(this, count, levels, index);
    observer->releaseInterface();
}

// The context and the connected array reach the observer unchanged. A bad status does not hold the
// report back, so the observer has to look at the status itself.
void QxClientRedundantSession::onSwitchoverCompleted_Callback(void* context, tagEnumStatusCode status,
                                                              unsigned int count, const bool* connected,
                                                              unsigned int index) {
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onSwitchoverComplete(this, context, status, count, connected, index);
    observer->releaseInterface();
}

// ---------------------------------------------------------------- relays of the per-server sessions

void QxClientRedundantSession::onError(QxClientSession* session, tagEnumStatusCode status) {
    // The observer gets the redundant session and an index in place of the per-server session.
    // When getRedundancyIndex gives 1, for example, the observer sees onError(this, status, 1).
    onError_Callback(status, getRedundancyIndex(session));
}

// Pattern of the completion relays below: find the index of the reporting session, take a
// reference to the observer, pass the arguments on unchanged with the index appended, release. The
// context is opaque here, just as in writeAsync_API, which hands it to the per-server session.
void QxClientRedundantSession::onWriteComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                       unsigned int count, tagEnumStatusCode* results) {
    // The lookup is finished before heldCallback takes m_callbackSync, so that lock is not held
    // while getRedundancyIndex runs. Keeping the two apart avoids setting up a lock order between
    // them.
    const unsigned int index = getRedundancyIndex(session);
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onWriteComplete(this, context, status, count, results, index);
    observer->releaseInterface();
}

// A status for the whole service and one result per method are separate things. Both are passed on
// without being judged, so a good status here says nothing about the single calls in results.
void QxClientRedundantSession::onCallMethodsComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                       unsigned int count, CallMethodResultStruct* results) {
    const unsigned int index = getRedundancyIndex(session);
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onCallMethodsComplete(this, context, status, count, results, index);
    observer->releaseInterface();
}

// The index matters beyond reporting. A continuation point in a browse result is valid only in the
// session that issued it, so a following browseNext has to name this index rather than rely on the
// primary, which may have changed by then.
void QxClientRedundantSession::onBrowseComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                       unsigned int count, BrowseResultStruct* results) {
    const unsigned int index = getRedundancyIndex(session);
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onBrowseComplete(this, context, status, count, results, index);
    observer->releaseInterface();
}

// Further continuation points may arrive here as well, and they stay tied to the same server index
// as those of the first browse.
void QxClientRedundantSession::onBrowseNextComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                       unsigned int count, BrowseResultStruct* results) {
    const unsigned int index = getRedundancyIndex(session);
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onBrowseNextComplete(this, context, status, count, results, index);
    observer->releaseInterface();
}

// The three history relays carry the same result type and differ only in the observer method they
// call. That method is how the observer tells which kind of history read has completed.
void QxClientRedundantSession::onHistoryReadRawComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                       unsigned int count, HistoryReadResultStruct* results) {
    const unsigned int index = getRedundancyIndex(session);
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onHistoryReadRawComplete(this, context, status, count, results, index);
    observer->releaseInterface();
}

// Must stay paired with historyReadProcessedAsync_API. Since the result type equals that of the
// raw and event reads, the compiler would not notice a call to the wrong observer method.
void QxClientRedundantSession::onHistoryReadProcessedComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                       unsigned int count, HistoryReadResultStruct* results) {
    const unsigned int index = getRedundancyIndex(session);
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onHistoryReadProcessedComplete(this, context, status, count, results, index);
    observer->releaseInterface();
}

// Completion of historyReadEventAsync_API. The results pointer is the one the per-server session
// passed in, with no copy made for the observer.
void QxClientRedundantSession::onHistoryReadEventComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                       unsigned int count, HistoryReadResultStruct* results) {
    const unsigned int index = getRedundancyIndex(session);
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onHistoryReadEventComplete(this, context, status, count, results, index);
    observer->releaseInterface();
}
// Counts and pointers are passed on as reported, also with a bad status, and none of the pointers
// is tested. The continuation point belongs to the reporting server, so queryNext has to be sent
// to the index given here.
void QxClientRedundantSession::onQueryFirstComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                                    unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                                    ByteStringStruct* continuationPoint,
                                                    unsigned int parsingResultCount,
                                                    ParsingResultStruct* parsingResults,
                                                    ContentFilterResultStruct* filterResult) {
    const unsigned int index = getRedundancyIndex(session);
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onQueryFirstComplete(this, context, status, dataSetCount, dataSets, continuationPoint,
                                   parsingResultCount, parsingResults, filterResult, index);
    observer->releaseInterface();
}

// Unlike the first answer, this one has no parsing or filter results, only data sets and the next
// continuation point. The index again names the one server that can continue the query.
void QxClientRedundantSession::onQueryNextComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                                   unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                                   ByteStringStruct* continuationPoint) {
    const unsigned int index = getRedundancyIndex(session);
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onQueryNextComplete(this, context, status, dataSetCount, dataSets, continuationPoint, index);
    observer->releaseInterface();
}

// ---------------------------------------------------------------- forwarded services

tagEnumStatusCode QxClientRedundantSession::readAsync_API(void* context, tagEnumTimestampsToReturn timestamps,
                                                          unsigned int count, ReadValueIdStruct* nodes, double maxAge,
                                                          unsigned int requestHandle, unsigned int serverIndex) {
    /* The handle of the sessions' own reads: its answer would be taken for
     * a service level and never reach the application. */
    if (requestHandle == cOwnReadHandleClientRedundantSessionServices) return QxStatus(OpcUa_BadInvalidArgument);
    // The local pointer owns a counted reference for the length of the call. The per-server
    // session therefore stays alive until the service returns, even if another thread removes it
    // from the list meanwhile.
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    // Must come before the pointer is used, as a failed lookup gives no session to call. The
    // per-server session was not asked in this case, so no completion follows and the context
    // remains the caller's concern.
    if (QxStatusIsBad(resolved)) return resolved;
    // The argument order changes here: maxAge stands before the timestamps in the per-server call,
    // but after the nodes in this method and in the synchronous read.
    return session->readAsync_API(context, maxAge, timestamps, count, nodes, requestHandle);
}

// The answer comes back through the out parameters before the call returns. There is no request
// handle, hence no check for the reserved one. On a bad index the out parameters are left as they
// were, so the caller must look at the status before using counts or arrays. The same holds for
// the other synchronous services down to unregisterNodes_API.
tagEnumStatusCode QxClientRedundantSession::read_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps, unsigned int count, ReadValueIdStruct* nodes, double maxAge, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount, DataValueStruct** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->read_API(returnDiagnostics, timestamps, count, nodes, maxAge, stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics, 0);
}

// The return value covers the index and the service as a whole. The outcome of each written value
// is in results, which has meaning only if the returned status permits it.
tagEnumStatusCode QxClientRedundantSession::write_API(unsigned int returnDiagnostics, unsigned int count, WriteValueStruct* values, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount, tagEnumStatusCode** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->write_API(returnDiagnostics, count, values, stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics, 0);
}

// The request handle is passed on unchecked. The value refused by readAsync_API is accepted here,
// because only the answers to reads are told apart by it.
tagEnumStatusCode QxClientRedundantSession::writeAsync_API(void* context, unsigned int count, WriteValueStruct* values, unsigned int requestHandle, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->writeAsync_API(context, count, values, requestHandle);
}

// When nodes carry continuation points from an earlier answer, serverIndex must name the server
// that gave them. 0xFFFFFFFF is resolved anew on each call, so after a switchover it can lead to a
// different session, which does not know those points.
tagEnumStatusCode QxClientRedundantSession::historyReadRaw_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps, bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodes, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount, HistoryReadResultStruct** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->historyReadRaw_API(returnDiagnostics, timestamps, releaseContinuationPoints, details, count, nodes, stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics, 0);
}

// A status that is not bad means only that the request was taken on. The data arrives through
// onHistoryReadRawComplete together with the server index.
tagEnumStatusCode QxClientRedundantSession::historyReadRawAsync_API(void* context, tagEnumTimestampsToReturn timestamps, bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodes, unsigned int requestHandle, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->historyReadRawAsync_API(context, timestamps, releaseContinuationPoints, details, count, nodes, requestHandle);
}

// Differs from the raw read in the type of details. As there, a read that spans several calls has
// to keep to one server index.
tagEnumStatusCode QxClientRedundantSession::historyReadProcessed_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps, bool releaseContinuationPoints, ReadProcessedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodes, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount, HistoryReadResultStruct** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->historyReadProcessed_API(returnDiagnostics, timestamps, releaseContinuationPoints, details, count, nodes, stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics, 0);
}

// Answered through onHistoryReadProcessedComplete. With releaseContinuationPoints set, the call
// frees points held by the server instead of fetching data, so it too must go to the server that
// issued them.
tagEnumStatusCode QxClientRedundantSession::historyReadProcessedAsync_API(void* context, tagEnumTimestampsToReturn timestamps, bool releaseContinuationPoints, ReadProcessedDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodes, unsigned int requestHandle, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->historyReadProcessedAsync_API(context, timestamps, releaseContinuationPoints, details, count, nodes, requestHandle);
}

// The details are const here, unlike those of the raw and processed reads, so this form cannot
// hand the per-server session a structure to be changed.
tagEnumStatusCode QxClientRedundantSession::historyReadEvent_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps, bool releaseContinuationPoints, const ReadEventDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodes, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount, HistoryReadResultStruct** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->historyReadEvent_API(returnDiagnostics, timestamps, releaseContinuationPoints, details, count, nodes, stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics, 0);
}

// Answered through onHistoryReadEventComplete. The request handle is what cancelRequest_API needs
// later, together with the same server index.
tagEnumStatusCode QxClientRedundantSession::historyReadEventAsync_API(void* context, tagEnumTimestampsToReturn timestamps, bool releaseContinuationPoints, const ReadEventDetailsStruct* details, unsigned int count, HistoryReadValueIdStruct* nodes, unsigned int requestHandle, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->historyReadEventAsync_API(context, timestamps, releaseContinuationPoints, details, count, nodes, requestHandle);
}

// One call has several kinds of result: data sets, a continuation point, parsing results per node
// type and a filter result. A rejected filter or node type is described in the last two, so they
// are worth reading when the service status is bad.
tagEnumStatusCode QxClientRedundantSession::queryFirst_API(unsigned int returnDiagnostics, ViewDescriptionStruct* view, unsigned int count, NodeTypeDescriptionStruct* nodeTypes, ContentFilterStruct* filter, unsigned int maxDataSets, unsigned int maxReferences, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* dataSetCount, QueryDataSetStruct** dataSets, ByteStringStruct* continuationPoint, unsigned int* parsingResultCount, ParsingResultStruct** parsingResults, ContentFilterResultStruct* filterResult, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->queryFirst_API(returnDiagnostics, view, count, nodeTypes, filter, maxDataSets, maxReferences, stringTable, serviceDiagnostics, dataSetCount, dataSets, continuationPoint, parsingResultCount, parsingResults, filterResult, diagnosticsCount, diagnostics, 0);
}

// Takes the same query as the synchronous form but no out parameters. All results, including the
// parsing and filter results, come with onQueryFirstComplete.
tagEnumStatusCode QxClientRedundantSession::queryFirstAsync_API(void* context, ViewDescriptionStruct* view, unsigned int count, NodeTypeDescriptionStruct* nodeTypes, ContentFilterStruct* filter, unsigned int maxDataSets, unsigned int maxReferences, unsigned int requestHandle, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->queryFirstAsync_API(context, view, count, nodeTypes, filter, maxDataSets, maxReferences, requestHandle);
}

// Takes the continuation point of the previous answer and writes the next one to
// revisedContinuationPoint. The point lives in one server's session, so the index must be that of
// the queryFirst call.
tagEnumStatusCode QxClientRedundantSession::queryNext_API(unsigned int returnDiagnostics, bool releaseContinuationPoint, ByteStringStruct* continuationPoint, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* dataSetCount, QueryDataSetStruct** dataSets, ByteStringStruct* revisedContinuationPoint, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->queryNext_API(returnDiagnostics, releaseContinuationPoint, continuationPoint, stringTable, serviceDiagnostics, dataSetCount, dataSets, revisedContinuationPoint, 0);
}

// The next continuation point is delivered by onQueryNextComplete, along with the index to use for
// the following call.
tagEnumStatusCode QxClientRedundantSession::queryNextAsync_API(void* context, bool releaseContinuationPoint, ByteStringStruct* continuationPoint, unsigned int requestHandle, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->queryNextAsync_API(context, releaseContinuationPoint, continuationPoint, requestHandle);
}

// The results may be cut off by maxReferences. Each result then carries a continuation point,
// which is to be used with browseNext_API on the same server index.
tagEnumStatusCode QxClientRedundantSession::browse_API(unsigned int returnDiagnostics, ViewDescriptionStruct* view, unsigned int count, BrowseDescriptionStruct* nodes, unsigned int maxReferences, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount, BrowseResultStruct** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->browse_API(returnDiagnostics, view, count, nodes, maxReferences, stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics);
}

// To follow up a partial answer, take the index from onBrowseComplete. If the request was sent to
// 0xFFFFFFFF, that is the only place where the caller learns which server answered.
tagEnumStatusCode QxClientRedundantSession::browseAsync_API(void* context, ViewDescriptionStruct* view, unsigned int count, BrowseDescriptionStruct* nodes, unsigned int maxReferences, unsigned int requestHandle, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->browseAsync_API(context, view, count, nodes, maxReferences, requestHandle);
}

// Short form for a single node: no diagnostics and no string table, and the references come back
// directly instead of inside a browse result.
tagEnumStatusCode QxClientRedundantSession::browseNode_API(ViewDescriptionStruct* view, BrowseDescriptionStruct* node, unsigned int* count, ReferenceDescriptionStruct** references, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->browseNode_API(view, node, count, references);
}

// All continuation points of one call go to one server. Points collected from several servers
// therefore have to be split into one call per index.
tagEnumStatusCode QxClientRedundantSession::browseNext_API(unsigned int returnDiagnostics, unsigned int count, const ByteStringStruct* continuationPoints, bool releaseContinuationPoints, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount, BrowseResultStruct** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->browseNext_API(returnDiagnostics, count, continuationPoints, releaseContinuationPoints, stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics);
}

// Completion comes through onBrowseNextComplete, not onBrowseComplete, so an observer has to
// handle both to collect a long answer.
tagEnumStatusCode QxClientRedundantSession::browseNextAsync_API(void* context, unsigned int count, const ByteStringStruct* continuationPoints, bool releaseContinuationPoints, unsigned int requestHandle, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->browseNextAsync_API(context, count, continuationPoints, releaseContinuationPoints, requestHandle);
}

// Paths and starting nodes come as two string arrays with their own counts. The counts are not
// compared here; how they fit together is left to the per-server session.
tagEnumStatusCode QxClientRedundantSession::translateBrowsePathToNodeIds_API(unsigned int returnDiagnostics, unsigned int pathCount, const char** relativePaths, unsigned int startCount, const char** startingNodes, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount, BrowsePathResultStruct** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->translateBrowsePathToNodeIds_API(returnDiagnostics, pathCount, relativePaths, startCount, startingNodes, stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics);
}

// Takes an array of pointers to complete browse paths, so each path carries its own starting node
// and a single count is enough.
tagEnumStatusCode QxClientRedundantSession::translateBrowsePathToNodeIds2_API(unsigned int returnDiagnostics, unsigned int count, const BrowsePathStruct** paths, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount, BrowsePathResultStruct** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->translateBrowsePathToNodeIds2_API(returnDiagnostics, count, paths, stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics);
}

// Each request has its own entry in results. A method that failed shows there, while the returned
// status concerns the index and the service.
tagEnumStatusCode QxClientRedundantSession::callMethods_API(unsigned int returnDiagnostics, unsigned int count, CallMethodRequestStruct* requests, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount, CallMethodResultStruct** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->callMethods_API(returnDiagnostics, count, requests, stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics, 0);
}

// The outcome of the methods is known only in onCallMethodsComplete. A good return value here does
// not mean that a method has run.
tagEnumStatusCode QxClientRedundantSession::callMethodsAsync_API(void* context, unsigned int count, CallMethodRequestStruct* requests, unsigned int requestHandle, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->callMethodsAsync_API(context, count, requests, requestHandle);
}

// Form for one method, with its result spread over single out parameters. The returned status and
// methodStatus are different: the first covers the index and the service, the second the method
// itself. On a bad index methodStatus is not written, so the returned status has to be checked
// first.
tagEnumStatusCode QxClientRedundantSession::callMethod_API(unsigned int returnDiagnostics, NodeIdStruct* objectId, NodeIdStruct* methodId, unsigned int inputCount, ValueStruct* inputs, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* outputCount, ValueStruct** outputs, unsigned int* inputResultCount, tagEnumStatusCode** inputResults, unsigned int* inputDiagnosticsCount, DiagnosticInfoStruct** inputDiagnostics, DiagnosticInfoStruct* callDiagnostics, tagEnumStatusCode* methodStatus, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->callMethod_API(returnDiagnostics, objectId, methodId, inputCount, inputs, stringTable, serviceDiagnostics, outputCount, outputs, inputResultCount, inputResults, inputDiagnosticsCount, inputDiagnostics, callDiagnostics, methodStatus, 0);
}

// A request handle counts only within the session that sent the request. The index must therefore
// be that of the original call; 0xFFFFFFFF reaches the current primary, which after a switchover
// need not be the session that holds the request.
tagEnumStatusCode QxClientRedundantSession::cancelRequest_API(unsigned int returnDiagnostics, unsigned int requestHandle, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* cancelCount, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->cancelRequest_API(returnDiagnostics, requestHandle, stringTable, serviceDiagnostics, cancelCount);
}

// The node ids handed back are valid only in the session that registered them. They must not be
// used with another index, and each server needs its own registration.
tagEnumStatusCode QxClientRedundantSession::registerNodes_API(unsigned int returnDiagnostics, unsigned int count, const NodeIdStruct* nodes, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, NodeIdStruct** registeredNodeIds, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->registerNodes_API(returnDiagnostics, count, nodes, stringTable, serviceDiagnostics, registeredNodeIds);
}

// Has to go to the index the nodes were registered with, since the other sessions know nothing of
// that registration.
tagEnumStatusCode QxClientRedundantSession::unregisterNodes_API(unsigned int returnDiagnostics, unsigned int count, const NodeIdStruct* nodes, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->unregisterNodes_API(returnDiagnostics, count, nodes, stringTable, serviceDiagnostics);
}

// Acts on one server per call. Namespace indexes can differ between servers, so the others have to
// be updated through their own index.
tagEnumStatusCode QxClientRedundantSession::updateNamespaceTable_API(unsigned int serverIndex) {
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->updateNamespaceTable_API();
}

// ---------------------------------------------------------------- per-server state

tagEnumStatusCode QxClientRedundantSession::isConnected_API(bool* connected, unsigned int serverIndex) {
    // Tested before the index, so a null pointer gives this status whether or not the index is
    // valid.
    if (connected == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSession> session;
    // Unlike the services above, a bad index still writes the output, as false. The status is
    // tested first in that expression, and the short circuit keeps the session pointer from being
    // used when the lookup failed.
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    *connected = !QxStatusIsBad(resolved) && session->isConnected_API();
    // Tells whether the index was resolved, not whether the server is connected. A known but
    // disconnected server gives false with the status of the successful lookup.
    return resolved;
}

// The null test is needed because the pointer is turned into a reference for the per-server
// session. On a bad index the caller's structure is not touched.
tagEnumStatusCode QxClientRedundantSession::getSessionId_API(NodeIdStruct* sessionId, unsigned int serverIndex) {
    if (sessionId == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) return resolved;
    return session->getSessionId(*sessionId);
}

tagEnumStatusCode QxClientRedundantSession::getRevisedSessionTimeout_API(double* timeout, unsigned int serverIndex) {
    if (timeout == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSession> session;
    // A bad index gives a timeout of 0.0 next to the bad status, so 0.0 must not be read as a
    // revised timeout without looking at the status.
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    *timeout = QxStatusIsBad(resolved) ? 0.0 : session->getRevisedSessionTimeout_API();
    return resolved;
}

// The table pointer is read as well as written. On entry *table must be null or point to a valid
// table, because the failure path calls a method on it; an uninitialised pointer is not allowed.
tagEnumStatusCode QxClientRedundantSession::getNamespaceTable_API(QxStringTable** table,
                                                                  unsigned int serverIndex) const {
    if (table == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) {
        // On failure the caller's table is emptied in place and the pointer kept, so entries of an
        // earlier call are not taken for those of the requested server.
        if (*table != nullptr) (*table)->clear();
        return resolved;
    }
    *table = session->getNamespaceTable_API();
    // Good means that the index was resolved. The pointer from the per-server session is stored
    // without a test.
    return QxStatus(OpcUa_Good);
}

// Follows the rules of getNamespaceTable_API: *description must be null or valid on entry, is
// cleared on a bad index and replaced on success.
tagEnumStatusCode QxClientRedundantSession::getDataTypeDescription_API(const NodeIdStruct* dataTypeId,
                                                                       QxDataTypeDescription** description,
                                                                       unsigned int serverIndex) const {
    if (dataTypeId == nullptr || description == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSession> session;
    const tagEnumStatusCode resolved = getSessionByIndex(serverIndex, true, session);
    if (QxStatusIsBad(resolved)) {
        if (*description != nullptr) (*description)->clear();
        return resolved;
    }
    *description = session->getDataTypeDescription_API(dataTypeId);
    // An unknown data type does not show in this status, as the per-server session's answer is not
    // examined. The caller has to look at the description itself.
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- change of user

tagEnumStatusCode QxClientRedundantSession::impersonateDifferentUser_API(const UserIdentityTokenStruct* token,
                                                                         const char* userSecurityPolicyUri,
                                                                         unsigned int localeCount,
                                                                         const char** locales, bool all) {
    // A null URI is replaced at once, because the pointer is dereferenced in the next test and
    // assigned to a member further down.
    const char* uri = userSecurityPolicyUri != nullptr ? userSecurityPolicyUri : "";
    // An empty URI skips the lookup; any other must be known to QxClientSession. Both argument
    // tests come before the connect lock, so a refused call has changed nothing and waited for
    // nothing.
    if (*uri != '\0' && QxClientSession::knownSecurityPolicy(uri) == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Null locales are allowed with a count of 0, but a count of 2 with null locales is refused,
    // as the loop below would read through the pointer.
    if (token == nullptr || (localeCount != 0 && locales == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    /* One change of user at a time, and none during a connect, a disconnect
     * or a switchover (the connect lock); the ActivateSession round trips run
     * without the guard, which the per-server sessions' news on the
     * process-wide event dispatcher takes. */
    if (!lockConnectFor("change of user")) return QxStatus(OpcUa_BadInvalidState);
    // Gives back the connect lock, which lockConnectFor leaves held on success, on every way out,
    // including the early return after the primary. It is declared before servers and so destroyed
    // after it: the session references are dropped while the connect lock is still held.
    struct ConnectUnlock {
        NaltoUtil::Sync& sync;
        ~ConnectUnlock() { sync.unlock(); }
    } connectUnlock{m_connectSync};
    // Counted copies of the sessions, in the order of m_sessions. They let the round trips run
    // without the guard and keep the sessions alive meanwhile.
    std::vector<KwCmnPointer<QxClientSession>> servers;
    size_t first = 0;
    {
        Guard guard(*this);
        for (const SessionInformation& record : m_sessions) servers.push_back(record.m_session);
        // A negative m_primaryIndex means that there is no primary. The sign is tested before the
        // cast to size_t, then the upper bound: with three sessions the values 0 to 2 pass, while
        // -1 and 3 do not.
        const bool hasPrimary = m_primaryIndex >= 0 && static_cast<size_t>(m_primaryIndex) < m_sessions.size();
        // The size of the list serves as the mark for no server going first. With three servers
        // and primary 1, first is 1 when all is false and 3 when all is true; without a primary it
        // is 3 in both cases.
        first = !all && hasPrimary ? static_cast<size_t>(m_primaryIndex) : m_sessions.size();
    }
    // Remains good if there are no servers. The new identity is then only stored in the members
    // below.
    tagEnumStatusCode answer = QxStatus(OpcUa_Good);
    // False when first holds the mark, so no server can veto the change and the identity is stored
    // straight away.
    if (first < servers.size()) {
        // The primary decides: it is asked alone, before anything is stored and before another
        // server is asked. Its last argument is false, whereas the loop below passes true.
        answer = servers[first]->impersonateDifferentUser_API(token, uri, localeCount, locales, false);
        // The top two bits of a status code are its severity, 00 being good. This test is stricter
        // than QxStatusIsBad: an uncertain 0x40000000 ends the change as well as a bad 0x80000000.
        // The old identity then stays in the members and the other servers are not asked.
        if ((static_cast<unsigned int>(answer) & 0xC0000000u) != 0) return answer;
    }
    {
        // The guard is taken again just for the members. It was free during the primary's round
        // trip, but the connect lock has been held throughout, so no connect or switchover has
        // come between.
        Guard guard(*this);
        // The new list replaces the old one. A localeCount of 0 therefore leaves no preferred
        // locales.
        m_preferredLocales.clear();
        // A null entry is stored as an empty string, since a string must not be built from a null
        // pointer. The number of entries stays equal to localeCount.
        for (unsigned int i = 0; i < localeCount; ++i)
            m_preferredLocales.push_back(locales[i] != nullptr ? locales[i] : "");
        m_userIdentityToken = *token;
        m_userSecurityPolicy = uri;
    }
    // Runs after the identity is stored, so a refusal here does not take it back. The loop also
    // goes on after a failure, giving each remaining server its chance to change.
    for (size_t i = 0; i < servers.size(); ++i) {
        // Skips the primary that was already asked. When first is the size of the list this never
        // applies, and all servers are asked here.
        if (i == first) continue;
        const tagEnumStatusCode status = servers[i]->impersonateDifferentUser_API(token, uri, localeCount, locales, true);
        // Keeps the first bad status and ignores later ones. If three servers answer good, bad A
        // and bad B, the result is A. An uncertain status from these servers is not reported.
        if (QxStatusIsBad(status) && (static_cast<unsigned int>(answer) & 0xC0000000u) == 0) answer = status;
    }
    // A bad status from here means that at least one server refused, while the new identity is
    // stored and other servers may already use it. Only the early return for the primary leaves
    // the stored identity as it was.
    return answer;
}
