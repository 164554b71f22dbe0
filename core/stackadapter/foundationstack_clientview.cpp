/* The client's view, query and history services, blocking and
 * asynchronous: Browse, BrowseNext, TranslateBrowsePathsToNodeIds,
 * QueryFirst, QueryNext and HistoryRead. The asynchronous answers reach the
 * session's own completion operations with the request's data. */
#include "clientservicecall.h"
#include "core/types/bytestringstruct.h"
#include "core/types/filterstructs.h"
#include "core/types/historystructs.h"
#include "core/types/servicestructs.h"

using namespace ClientServiceCall;

namespace {

// Hands its argument back unchanged, so a caller can log and leave in one statement, return
// Failed("Browse", status). The log line is written only when Failure(status) holds. The blocking
// services use it from request conversion onwards; their argument, connection and header errors
// return without it, and so do the errors of the asynchronous starts.
tagEnumStatusCode Failed(const char* service, tagEnumStatusCode status) {
    if (Failure(status)) CLIENT_SERVICE_LOG(Error, "Error while processing " << service << " response: "
                                                                                    << StatusName(status));
    return status;
}

// Stands in for the session's preferred locales where a conversion asks for a locale list but the
// request is built without the session, as in QueryFirstRequest::build.
const PreferredLocales cNoLocales;

// Converts one browse answer through ItemOrItsStatus, which also gets the ItemStatuses collector
// and the item's index. The index is the position in the answer array, so what is noted can be
// traced back to the node that was asked for.
tagEnumStatusCode BrowseResultFromStack(BrowseResultStruct& record, const OpcUa_BrowseResult& source,
                                        ItemStatuses& noted, unsigned int index) {
    return ItemOrItsStatus(record, [&](BrowseResultStruct& r) { return r.set(source, 0); }, &noted, index);
}

/* A node's history as the caller gets it: a result without data (a node
 * the server could not read) is its status and continuation point; data the
 * client cannot take (a kind it does not know) becomes that node's status. */
tagEnumStatusCode HistoryResultFromStack(HistoryReadResultStruct& record, const OpcUa_HistoryReadResult& source,
                                         ItemStatuses& noted, unsigned int index) {
    // An extension object with encoding None has no body, so there is nothing to convert. This
    // branch goes by the encoding and not by the status: a node with a good status but no data
    // also ends here. The collector is left untouched, because the node's status is the server's
    // own and not the result of a conversion.
    if (source.HistoryData.Encoding == OpcUa_ExtensionObjectEncoding_None) {
        record.m_statusCode = source.StatusCode;
        // The continuation point is taken over even without data. A failure to take it is returned
        // as the result of the conversion; it does not replace the node's m_statusCode set just
        // before.
        return record.m_continuationPoint.set(source.ContinuationPoint);
    }
    return ItemOrItsStatus(record, [&](HistoryReadResultStruct& r) { return r.set(source, 0); }, &noted, index);
}

/* The stack's browse answer of a blocking Browse or BrowseNext (service,
 * the name its record of items made their own status gives), into the
 * caller's outputs. */
tagEnumStatusCode TakeBrowseAnswer(const char* service, int asked, const OpcUa_ResponseHeader& response,
                                   const Received<OpcUa_BrowseResult>& browsed,
                                   const Received<OpcUa_DiagnosticInfo>& infos, QxStringTable* stringTable,
                                   DiagnosticInfoStruct* serviceDiagnostics, int* resultCount,
                                   BrowseResultStruct** results, int* diagnosticInfoCount,
                                   DiagnosticInfoStruct** diagnosticInfos) {
    // The counts are compared before anything is converted, because callers match results to their
    // request by index. The service result goes in too, so the check can take the server's overall
    // verdict into account.
    tagEnumStatusCode status = CheckCounts(asked, browsed.size(), infos.size(), response.ServiceResult);
    // Lives for this one answer and is captured by reference in the conversion lambda below, so it
    // must stay declared ahead of the ToCore call and in the same scope.
    ItemStatuses noted(service);
    // From here on each step runs only while status is not bad, so the first failure is the one
    // returned and later outputs stay as the caller prepared them. The order is results, string
    // table, service diagnostics, then the diagnostic infos.
    if (!QxStatusIsBad(status))
        status = ToCore(browsed.size(), browsed.data, *resultCount, *results,
                        [&noted](BrowseResultStruct& r, const OpcUa_BrowseResult& s, unsigned int i) {
                            return BrowseResultFromStack(r, s, noted, i);
                        });
    // Runs whatever the service result says. The diagnostics taken over below refer to their texts
    // by index into this table, so the two belong to the same answer.
    if (!QxStatusIsBad(status)) status = FillStringTable(stringTable, response);
    // Service diagnostics and the per-item infos are optional: a null pointer skips the step and
    // is not an error. The count pointer for the infos is required all the same, and the public
    // methods check it on entry.
    if (!QxStatusIsBad(status) && serviceDiagnostics != nullptr)
        status = serviceDiagnostics->set(response.ServiceDiagnostics);
    if (!QxStatusIsBad(status) && diagnosticInfos != nullptr)
        status = DiagnosticsToCore(infos, *diagnosticInfoCount, *diagnosticInfos);
    // What was noted per item is logged last, and only when the whole answer was taken over. On
    // failure the caller logs the overall status through Failed instead.
    if (!QxStatusIsBad(status)) noted.log(static_cast<unsigned int>(*resultCount));
    return status;
}

// The details of a HistoryRead as the request carries them, wrapped with the session's locales.
struct HistoryDetails {
    // The body is initialised before build can fail, so the destructor can clear it on every path,
    // including an early return after a half-finished conversion.
    HistoryDetails() { OpcUa_ExtensionObject_Initialize(&body); }
    ~HistoryDetails() { OpcUa_ExtensionObject_Clear(&body); }
    // Copying is barred because both copies would hold the same body pointers and both destructors
    // would clear them.
    HistoryDetails(const HistoryDetails&) = delete;
    HistoryDetails& operator=(const HistoryDetails&) = delete;
    // Fills body from the caller's details. The session is dereferenced without a check, so it
    // must not be null; both HistoryRead methods test that on entry. Call it once per object,
    // since body is not cleared before it is filled.
    tagEnumStatusCode build(const HistoryReadDetailsStruct& details, QxClientSession* session) {
        return details.get(body, session->getPreferredLocales());
    }
    OpcUa_ExtensionObject body;
};

/* The session's completion that takes an asynchronous HistoryRead's answer,
 * by its details. A read of modified values is sent as a raw read, whose
 * completion takes it; the history results carry modified values as data
 * the client cannot take, per node. */
tagEnumClientAsyncRequestType HistoryRequestType(const HistoryReadDetailsStruct& details) {
    switch (details.m_kind) {
        case HistoryReadDetailsStruct::KindEvent:
            return ClientAsyncRequestType_HistoryReadEvent;
        case HistoryReadDetailsStruct::KindRawModified:
            return ClientAsyncRequestType_HistoryReadRaw;
        case HistoryReadDetailsStruct::KindProcessed:
            return ClientAsyncRequestType_HistoryReadProcessed;
        // Any other kind has no completion to go to. The Invalid value is passed on to
        // OpenRequest::open, and the request is sent only if open accepts it.
        default:
            return ClientAsyncRequestType_Invalid;
    }
}

}  // namespace

// ---------------------------------------------------------------- Browse

tagEnumStatusCode FoundationStack::clientSyncBrowse(QxClientSession* session, unsigned int returnDiagnostics,
                                                    const ViewDescriptionStruct* view, int requestedMaxReferencesPerNode,
                                                    int count, const BrowseDescriptionStruct* nodesToBrowse,
                                                    QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                                    int* resultCount, BrowseResultStruct** results,
                                                    int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos) {
    // A count of zero is accepted here, even with a null node array. diagnosticInfoCount is
    // required although diagnosticInfos may be null. When this check fails the caller's outputs
    // are left untouched.
    if (session == nullptr || view == nullptr || count < 0 || (count > 0 && nodesToBrowse == nullptr) ||
        resultCount == nullptr || results == nullptr || diagnosticInfoCount == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    // The outputs are reset before the first step that can fail for reasons other than the
    // arguments. A caller who gets an error from opening the exchange or building the header
    // therefore finds *results null and not a stale pointer.
    ClearOutputs(serviceDiagnostics, resultCount, diagnosticInfoCount, diagnosticInfos);
    *results = nullptr;

    // The exchange must be open before the header is built and before its handle is used. Each
    // service here follows the same sequence: open, initHeader, convert the request, call the
    // stack, then done.
    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_Browse);
    if (QxStatusIsBad(status)) return status;
    // Set after initHeader so that the caller's diagnostics mask is the value that is sent,
    // whatever initHeader puts in the header.
    header.h.ReturnDiagnostics = returnDiagnostics;
    OpcUa_ViewDescription stackView;
    OpcUa_ViewDescription_Initialize(&stackView);
    StackArray<OpcUa_BrowseDescription> nodes(OpcUa_BrowseDescription_Initialize, OpcUa_BrowseDescription_Clear);
    // Allocated while stackView is only initialised and owns nothing yet, so this return needs no
    // clear. Once view->get has run, every way out must clear stackView by hand.
    if (!nodes.allocate(count)) return QxStatus(OpcUa_BadOutOfMemory);
    status = view->get(stackView);
    // The descriptions are converted only if the view was. Either failure ends in the one branch
    // below, which clears the view once; the array releases its own elements.
    if (!QxStatusIsBad(status))
        status = nodes.fill(nodesToBrowse, [](const BrowseDescriptionStruct& c, OpcUa_BrowseDescription& s) {
            return c.get(s);
        });
    if (QxStatusIsBad(status)) {
        OpcUa_ViewDescription_Clear(&stackView);
        // A view or description that cannot be sent is the caller's argument.
        return QxStatus(OpcUa_BadInvalidArgument);
    }

    ResponseHeader response;
    // The stack allocates the answer arrays and writes their counts and pointers into these
    // holders. The Clear function given to each releases the elements, so the returns below need
    // no cleanup of their own.
    Received<OpcUa_BrowseResult> browsed(OpcUa_BrowseResult_Clear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    status = QxStatus(s_clientStackApi.browse(exchange.handle(), &header.h, &stackView,
                                              static_cast<OpcUa_UInt32>(requestedMaxReferencesPerNode), count,
                                              nodes.data(), &response.h, &browsed.count, &browsed.data, &infos.count,
                                              &infos.data));
    // The view is needed only during the call. It is cleared before the status is looked at, so
    // that success and failure share this one clear.
    OpcUa_ViewDescription_Clear(&stackView);
    // The exchange is told how the call itself went, before the answer is examined. A bad service
    // result from the server or a failed conversion further down does not change what it was told.
    exchange.done(status);
    if (QxStatusIsBad(status)) return Failed("Browse", status);
    status = TakeBrowseAnswer("Browse", count, response.h, browsed, infos, stringTable, serviceDiagnostics, resultCount, results,
                              diagnosticInfoCount, diagnosticInfos);
    if (QxStatusIsBad(status)) return Failed("Browse", status);
    // The call and the conversion succeeded, so the server's own verdict is returned. It can still
    // be bad, with the outputs filled from the answer.
    return QxStatus(response.h.ServiceResult);
}

// Sends the Browse and returns without its answer; a good status means only that the request is on
// its way. The results arrive later in onClientResponseComplete, and that is where requestData
// comes back. There are no output parameters and no diagnostics mask.
tagEnumStatusCode FoundationStack::clientAsyncBrowse(void* requestData, QxClientSession* session,
                                                     const ViewDescriptionStruct* view,
                                                     int requestedMaxReferencesPerNode, int count,
                                                     const BrowseDescriptionStruct* nodesToBrowse,
                                                     unsigned int requestHandle) {
    if (session == nullptr || view == nullptr || count < 0 || (count > 0 && nodesToBrowse == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_Browse);
    if (QxStatusIsBad(status)) return status;
    // The caller's handle goes into the header so that the answer can be matched to this request.
    // The asynchronous methods all set it; the blocking Browse and BrowseNext take no such
    // parameter.
    header.h.RequestHandle = requestHandle;
    OpcUa_ViewDescription stackView;
    OpcUa_ViewDescription_Initialize(&stackView);
    StackArray<OpcUa_BrowseDescription> nodes(OpcUa_BrowseDescription_Initialize, OpcUa_BrowseDescription_Clear);
    OpenRequest request;
    status = view->get(stackView);
    // Conversion, allocation and opening are chained on status and do not return early, because
    // stackView may own memory from view->get onwards and is cleared in one place at the end. A
    // conversion error is returned as it is, whereas the blocking variant turns it into
    // BadInvalidArgument.
    if (!QxStatusIsBad(status)) status = nodes.allocate(count) ? Good() : QxStatus(OpcUa_BadOutOfMemory);
    if (!QxStatusIsBad(status))
        status = nodes.fill(nodesToBrowse, [](const BrowseDescriptionStruct& c, OpcUa_BrowseDescription& s) {
            return c.get(s);
        });
    // The record for the completion is opened last, when nothing but the sending can still fail.
    // It ties the answer to the session, to requestData and to the number of nodes asked for.
    if (!QxStatusIsBad(status))
        status = request.open(ServiceType_Browse, ClientAsyncRequestType_Browse, session, nullptr, requestData,
                              static_cast<unsigned int>(count));
    if (!QxStatusIsBad(status)) {
        // request.get() is the data the callback will receive, so what it points to has to outlive
        // this function when the begin call succeeds. The header, view and nodes are locals that
        // go away on return, long before an answer needs to be there.
        status = QxStatus(s_clientStackApi.beginBrowse(exchange.handle(), &header.h, &stackView,
                                                       static_cast<OpcUa_UInt32>(requestedMaxReferencesPerNode), count,
                                                       nodes.data(), &FoundationStack::onClientResponseComplete,
                                                       request.get()));
        // The open request learns the outcome of the begin call, because that decides whether a
        // callback is to be expected. Both calls belong inside this branch: if the conversion or
        // open failed, nothing was sent and there is no outcome to report.
        request.sent(status);
        exchange.done(status);
    }
    OpcUa_ViewDescription_Clear(&stackView);
    return status;
}

// ---------------------------------------------------------------- BrowseNext

tagEnumStatusCode FoundationStack::clientSyncBrowseNext(QxClientSession* session, unsigned int returnDiagnostics,
                                                        int count, const ByteStringStruct* continuationPoints,
                                                        bool releaseContinuationPoints, QxStringTable* stringTable,
                                                        DiagnosticInfoStruct* serviceDiagnostics, int* resultCount,
                                                        BrowseResultStruct** results, int* diagnosticInfoCount,
                                                        DiagnosticInfoStruct** diagnosticInfos) {
    if (session == nullptr || count < 0 || (count > 0 && continuationPoints == nullptr) || resultCount == nullptr ||
        results == nullptr || diagnosticInfoCount == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    // Everything handed out by an earlier call must have been released by the caller before this
    // point, since *results is overwritten here and not freed.
    ClearOutputs(serviceDiagnostics, resultCount, diagnosticInfoCount, diagnosticInfos);
    *results = nullptr;

    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_BrowseNext);
    if (QxStatusIsBad(status)) return status;
    header.h.ReturnDiagnostics = returnDiagnostics;
    StackArray<OpcUa_ByteString> points(OpcUa_ByteString_Initialize, OpcUa_ByteString_Clear);
    // A failed allocation is BadResourceUnavailable in both BrowseNext methods, while Browse,
    // Translate, Query and HistoryRead report BadOutOfMemory. A caller who tests for one code must
    // know which service it called.
    if (!points.allocate(count)) return QxStatus(OpcUa_BadResourceUnavailable);
    // Each point is an opaque value from an earlier answer and is passed on in the caller's order,
    // because the results come back by the same index. A failed conversion keeps its own status
    // here; it is not turned into BadInvalidArgument as in Browse.
    status = points.fill(continuationPoints, [](const ByteStringStruct& c, OpcUa_ByteString& s) { return c.get(s); });
    if (QxStatusIsBad(status)) return Failed("BrowseNext", status);

    ResponseHeader response;
    Received<OpcUa_BrowseResult> browsed(OpcUa_BrowseResult_Clear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    // The release flag applies to the whole call: either all the points are continued or all are
    // given up. To do both, a caller needs two calls.
    status = QxStatus(s_clientStackApi.browseNext(exchange.handle(), &header.h,
                                                  releaseContinuationPoints ? OpcUa_True : OpcUa_False, count,
                                                  points.data(), &response.h, &browsed.count, &browsed.data,
                                                  &infos.count, &infos.data));
    exchange.done(status);
    if (QxStatusIsBad(status)) return Failed("BrowseNext", status);
    // The answer has the same shape as that of Browse, so the same helper takes it. Only the
    // service name differs, and it shows up in the log lines.
    status = TakeBrowseAnswer("BrowseNext", count, response.h, browsed, infos, stringTable, serviceDiagnostics, resultCount, results,
                              diagnosticInfoCount, diagnosticInfos);
    if (QxStatusIsBad(status)) return Failed("BrowseNext", status);
    return QxStatus(response.h.ServiceResult);
}

tagEnumStatusCode FoundationStack::clientAsyncBrowseNext(void* requestData, QxClientSession* session, int count,
                                                         const ByteStringStruct* continuationPoints,
                                                         bool releaseContinuationPoints, unsigned int requestHandle) {
    if (session == nullptr || count < 0 || (count > 0 && continuationPoints == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_BrowseNext);
    if (QxStatusIsBad(status)) return status;
    header.h.RequestHandle = requestHandle;
    StackArray<OpcUa_ByteString> points(OpcUa_ByteString_Initialize, OpcUa_ByteString_Clear);
    // Plain early returns are enough in this method, unlike in clientAsyncBrowse, because the
    // points sit in a StackArray that clears itself and no bare stack structure is held.
    if (!points.allocate(count)) return QxStatus(OpcUa_BadResourceUnavailable);
    status = points.fill(continuationPoints, [](const ByteStringStruct& c, OpcUa_ByteString& s) { return c.get(s); });
    if (QxStatusIsBad(status)) return status;
    OpenRequest request;
    // Opened only after all points are converted, so a bad point never leaves an open request
    // behind. The count passed is the number of points.
    status = request.open(ServiceType_BrowseNext, ClientAsyncRequestType_BrowseNext, session, nullptr, requestData,
                          static_cast<unsigned int>(count));
    if (QxStatusIsBad(status)) return status;
    status = QxStatus(s_clientStackApi.beginBrowseNext(exchange.handle(), &header.h,
                                                       releaseContinuationPoints ? OpcUa_True : OpcUa_False, count,
                                                       points.data(), &FoundationStack::onClientResponseComplete,
                                                       request.get()));
    request.sent(status);
    exchange.done(status);
    return status;
}

// ---------------------------------------------------------------- TranslateBrowsePathsToNodeIds

tagEnumStatusCode FoundationStack::clientTranslateBrowsePathsToNodeIds(
    QxClientSession* session, unsigned int returnDiagnostics, int count, const BrowsePathStruct* const* browsePaths,
    QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, int* resultCount,
    BrowsePathResultStruct** results, int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos) {
    // A negative count is not refused here. It passes the loop below without a turn and ends as
    // BadNothingToDo, like zero.
    if (session == nullptr || (count > 0 && browsePaths == nullptr) || resultCount == nullptr || results == nullptr ||
        diagnosticInfoCount == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    // The paths come as an array of pointers, so each entry can be null by itself. All are checked
    // before the outputs are reset: with three paths and a null second one, the call fails with
    // BadInvalidArgument and touches nothing of the caller's.
    for (int i = 0; i < count; ++i)
        if (browsePaths[i] == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ClearOutputs(serviceDiagnostics, resultCount, diagnosticInfoCount, diagnosticInfos);
    *results = nullptr;

    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    // Tested after the exchange is open, so a session that cannot be used reports that error
    // first, and BadNothingToDo means the connection was available. No request is sent.
    if (count <= 0) {
        CLIENT_SERVICE_LOG(Warning, "Service called without any BrowsePath elements.");
        return QxStatus(OpcUa_BadNothingToDo);
    }
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_TranslateBrowsePathsToNodeIds);
    if (QxStatusIsBad(status)) return status;
    header.h.ReturnDiagnostics = returnDiagnostics;
    StackArray<OpcUa_BrowsePath> paths(OpcUa_BrowsePath_Initialize, OpcUa_BrowsePath_Clear);
    if (!paths.allocate(count)) {
        CLIENT_SERVICE_LOG(Warning, "Cannot allocate memory for the BrowsePath array!");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // StackArray::fill takes its source as an array of values, as the other services pass it; here
    // the source holds pointers, hence the explicit loop. It stops at the first path that fails,
    // and the elements already converted are released with the array.
    for (int i = 0; i < count && !QxStatusIsBad(status); ++i) status = browsePaths[i]->get(paths.data()[i]);
    if (QxStatusIsBad(status)) return Failed("TranslateBrowsePathsToNodeIds", status);

    ResponseHeader response;
    Received<OpcUa_BrowsePathResult> translated(OpcUa_BrowsePathResult_Clear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    status = QxStatus(s_clientStackApi.translateBrowsePathsToNodeIds(exchange.handle(), &header.h, count, paths.data(),
                                                                     &response.h, &translated.count, &translated.data,
                                                                     &infos.count, &infos.data));
    exchange.done(status);
    if (QxStatusIsBad(status)) return Failed("TranslateBrowsePathsToNodeIds", status);
    status = CheckCounts(count, translated.size(), infos.size(), response.h.ServiceResult);
    ItemStatuses noted("TranslateBrowsePathsToNodeIds");
    // A path that cannot be converted goes through ItemOrItsStatus with its index, so the trouble
    // is recorded for that path. The paths are independent of each other, and result i answers
    // browsePaths[i].
    if (!QxStatusIsBad(status))
        status = ToCore(translated.size(), translated.data, *resultCount, *results,
                        [&noted](BrowsePathResultStruct& c, const OpcUa_BrowsePathResult& s, unsigned int i) {
                            return ItemOrItsStatus(c, [&](BrowsePathResultStruct& r) { return r.set(s); }, &noted, i);
                        });
    // The string table is filled only when the service result is good. The other services here
    // fill it for whatever result the server gave.
    if (!QxStatusIsBad(status) && OpcUa_IsGood(response.h.ServiceResult))
        status = FillStringTable(stringTable, response.h);
    if (!QxStatusIsBad(status) && serviceDiagnostics != nullptr)
        status = serviceDiagnostics->set(response.h.ServiceDiagnostics);
    if (!QxStatusIsBad(status) && diagnosticInfos != nullptr)
        status = DiagnosticsToCore(infos, *diagnosticInfoCount, *diagnosticInfos);
    // Two verdicts are merged: a local failure in checking or converting comes first, otherwise
    // the server's service result counts. If five results were converted but the service result is
    // bad, result is bad and the branch below drops all five.
    const tagEnumStatusCode result = QxStatusIsBad(status) ? status : QxStatus(response.h.ServiceResult);
    if (Failure(result)) {
        // No partial answer behind a bad result, the server's own included.
        FreeCore(*resultCount, *results);
        // The array is released only if the caller asked for one, but the count is zeroed in both
        // cases, so no caller is left with a count that has no entries behind it.
        if (diagnosticInfos != nullptr) FreeCore(*diagnosticInfoCount, *diagnosticInfos);
        *diagnosticInfoCount = 0;
    } else {
        noted.log(static_cast<unsigned int>(*resultCount));
    }
    // Only a local failure is logged as a processing error. A bad result that came from the server
    // is returned without that line, because the answer itself was processed properly.
    return QxStatusIsBad(status) ? Failed("TranslateBrowsePathsToNodeIds", status) : result;
}

// ---------------------------------------------------------------- QueryFirst, QueryNext

namespace {

// The request of a QueryFirst: the view, the node types and the filter as the stack sends them.
struct QueryFirstRequest {
    // All three parts are initialised before build runs. Whichever step of build fails, the
    // destructor then meets only initialised structures, and both QueryFirst methods can return
    // early without cleaning up.
    QueryFirstRequest() : nodeTypes(OpcUa_NodeTypeDescription_Initialize, OpcUa_NodeTypeDescription_Clear) {
        OpcUa_ViewDescription_Initialize(&view);
        OpcUa_ContentFilter_Initialize(&filter);
    }
    ~QueryFirstRequest() {
        // nodeTypes is not mentioned because it clears itself as a member. The view and the filter
        // are plain stack structures and have to be cleared here.
        OpcUa_ViewDescription_Clear(&view);
        OpcUa_ContentFilter_Clear(&filter);
    }
    // Copies would share the memory inside view and filter and clear it twice.
    QueryFirstRequest(const QueryFirstRequest&) = delete;
    QueryFirstRequest& operator=(const QueryFirstRequest&) = delete;
    // Converts the view, then the node types, then the filter, and stops at the first failure with
    // that part's status. It is meant to run once on a fresh object, since nothing already present
    // is cleared first.
    tagEnumStatusCode build(const ViewDescriptionStruct& coreView, int count,
                            const NodeTypeDescriptionStruct* coreNodeTypes, const ContentFilterStruct& coreFilter) {
        tagEnumStatusCode status = coreView.get(view);
        if (QxStatusIsBad(status)) return status;
        if (!nodeTypes.allocate(count)) return QxStatus(OpcUa_BadOutOfMemory);
        status = nodeTypes.fill(coreNodeTypes, [](const NodeTypeDescriptionStruct& c, OpcUa_NodeTypeDescription& s) {
            return c.get(s);
        });
        if (QxStatusIsBad(status)) return status;
        return coreFilter.get(filter, cNoLocales);
    }
    OpcUa_ViewDescription view;
    StackArray<OpcUa_NodeTypeDescription> nodeTypes;
    OpcUa_ContentFilter filter;
};

// Shared by QueryFirst and QueryNext. It takes no index and no collector, so a data set that
// cannot be converted returns its failure directly to ToCore and is not noted as the status of one
// item.
tagEnumStatusCode DataSetFromStack(QueryDataSetStruct& record, const OpcUa_QueryDataSet& source) {
    return record.set(source);
}

}  // namespace

tagEnumStatusCode FoundationStack::clientSyncQueryFirst(
    QxClientSession* session, unsigned int returnDiagnostics, const ViewDescriptionStruct* view, int count,
    const NodeTypeDescriptionStruct* nodeTypes, const ContentFilterStruct* filter, unsigned int maxDataSetsToReturn,
    unsigned int maxReferencesToReturn, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
    int* queryDataSetCount, QueryDataSetStruct** queryDataSets, ByteStringStruct* continuationPoint,
    int* parsingResultCount, ParsingResultStruct** parsingResults, ContentFilterResultStruct* filterResult,
    int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos, unsigned int requestHandle) {
    // Beyond the arguments of Browse, the filter, the continuation point, the parsing results and
    // the filter result are all required. Only stringTable, which is passed on unchecked,
    // serviceDiagnostics and diagnosticInfos are not tested here.
    if (session == nullptr || view == nullptr || count < 0 || (count > 0 && nodeTypes == nullptr) ||
        filter == nullptr || queryDataSetCount == nullptr || queryDataSets == nullptr ||
        continuationPoint == nullptr || parsingResultCount == nullptr || parsingResults == nullptr ||
        filterResult == nullptr || diagnosticInfoCount == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    ClearOutputs(serviceDiagnostics, queryDataSetCount, diagnosticInfoCount, diagnosticInfos);
    *queryDataSets = nullptr;
    *parsingResultCount = 0;
    *parsingResults = nullptr;
    // Emptied before anything is sent, so after a failure the caller does not hold a point from an
    // earlier query and mistake it for a way to continue this one.
    continuationPoint->clear();

    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_QueryFirst);
    if (QxStatusIsBad(status)) return status;
    header.h.ReturnDiagnostics = returnDiagnostics;
    header.h.RequestHandle = requestHandle;
    QueryFirstRequest request;
    status = request.build(*view, count, nodeTypes, *filter);
    if (QxStatusIsBad(status)) return Failed("QueryFirst", status);

    ResponseHeader response;
    Received<OpcUa_QueryDataSet> dataSets(OpcUa_QueryDataSet_Clear);
    Received<OpcUa_ParsingResult> parsing(OpcUa_ParsingResult_Clear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    // These two structures have no owner that clears them. Between here and the clears at the end
    // there must be no return; that is why the handling of the answer is nested under the status
    // test and does not leave early.
    OpcUa_ByteString point;
    OpcUa_ByteString_Initialize(&point);
    OpcUa_ContentFilterResult stackFilterResult;
    OpcUa_ContentFilterResult_Initialize(&stackFilterResult);
    status = QxStatus(s_clientStackApi.queryFirst(
        exchange.handle(), &header.h, &request.view, count, request.nodeTypes.data(), &request.filter,
        maxDataSetsToReturn, maxReferencesToReturn, &response.h, &dataSets.count, &dataSets.data, &point,
        &parsing.count, &parsing.data, &infos.count, &infos.data, &stackFilterResult));
    exchange.done(status);
    // An array may be absent or must match the node types one to one. With three node types, zero
    // or three parsing results pass, while two give BadUnknownResponse. The number of data sets is
    // not tested, so CheckCounts does not fit this service.
    if (!QxStatusIsBad(status)) {
        // Parsing results and diagnostic infos answer the node types; the data sets are the server's choice.
        if ((parsing.size() > 0 && parsing.size() != count) || (infos.size() > 0 && infos.size() != count))
            status = QxStatus(OpcUa_BadUnknownResponse);
        if (!QxStatusIsBad(status))
            status = ToCore(dataSets.size(), dataSets.data, *queryDataSetCount, *queryDataSets, &DataSetFromStack);
        // The point is taken right after the data sets, because it is what QueryNext needs to
        // fetch the rest. It has to be set before the stack's copy is cleared below.
        if (!QxStatusIsBad(status)) status = continuationPoint->set(point);
        if (!QxStatusIsBad(status))
            status = ToCore(parsing.size(), parsing.data, *parsingResultCount, *parsingResults,
                            [](ParsingResultStruct& c, const OpcUa_ParsingResult& s) { return c.set(s); });
        if (!QxStatusIsBad(status)) status = filterResult->set(stackFilterResult);
        if (!QxStatusIsBad(status)) status = FillStringTable(stringTable, response.h);
        if (!QxStatusIsBad(status) && serviceDiagnostics != nullptr)
            status = serviceDiagnostics->set(response.h.ServiceDiagnostics);
        if (!QxStatusIsBad(status) && diagnosticInfos != nullptr)
            status = DiagnosticsToCore(infos, *diagnosticInfoCount, *diagnosticInfos);
    }
    // Reached after success and failure alike. By now the outputs must hold what they need, since
    // this releases the stack's memory.
    OpcUa_ByteString_Clear(&point);
    OpcUa_ContentFilterResult_Clear(&stackFilterResult);
    if (QxStatusIsBad(status)) return Failed("QueryFirst", status);
    return QxStatus(response.h.ServiceResult);
}

tagEnumStatusCode FoundationStack::clientAsyncQueryFirst(void* requestData, QxClientSession* session,
                                                         const ViewDescriptionStruct* view, unsigned int count,
                                                         const NodeTypeDescriptionStruct* nodeTypes,
                                                         const ContentFilterStruct* filter,
                                                         unsigned int maxDataSetsToReturn,
                                                         unsigned int maxReferencesToReturn,
                                                         unsigned int requestHandle) {
    // count is unsigned here but is passed on as a signed 32-bit number. 0x7FFFFFFF, which is
    // 2147483647, is the largest value that survives the cast; 0x80000000 would turn into
    // -2147483648, so it is refused.
    if (session == nullptr || view == nullptr || filter == nullptr || count > 0x7FFFFFFFu ||
        (count > 0 && nodeTypes == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_QueryFirst);
    if (QxStatusIsBad(status)) return status;
    header.h.RequestHandle = requestHandle;
    // Named built because request is the open request further down. It holds the converted query
    // only until this function returns; the completion works from the open request alone.
    QueryFirstRequest built;
    status = built.build(*view, static_cast<int>(count), nodeTypes, *filter);
    if (QxStatusIsBad(status)) return status;
    OpenRequest request;
    status = request.open(ServiceType_QueryFirst, ClientAsyncRequestType_QueryFirst, session, nullptr, requestData, count);
    if (QxStatusIsBad(status)) return status;
    status = QxStatus(s_clientStackApi.beginQueryFirst(
        exchange.handle(), &header.h, &built.view, static_cast<OpcUa_Int32>(count), built.nodeTypes.data(),
        &built.filter, maxDataSetsToReturn, maxReferencesToReturn, &FoundationStack::onClientResponseComplete,
        request.get()));
    // Both are told the outcome in either case, so a begin call that failed is reported to the
    // open request as well as to the exchange before its status is returned.
    request.sent(status);
    exchange.done(status);
    return status;
}

tagEnumStatusCode FoundationStack::clientSyncQueryNext(QxClientSession* session, unsigned int returnDiagnostics,
                                                       bool releaseContinuationPoint,
                                                       const ByteStringStruct* continuationPoint,
                                                       QxStringTable* stringTable,
                                                       DiagnosticInfoStruct* serviceDiagnostics, int* queryDataSetCount,
                                                       QueryDataSetStruct** queryDataSets,
                                                       ByteStringStruct* revisedContinuationPoint,
                                                       unsigned int requestHandle) {
    if (session == nullptr || continuationPoint == nullptr || queryDataSetCount == nullptr ||
        queryDataSets == nullptr || revisedContinuationPoint == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    // QueryNext has no per-item diagnostics among its outputs, so null is passed for that count
    // and array.
    ClearOutputs(serviceDiagnostics, queryDataSetCount, nullptr, nullptr);
    *queryDataSets = nullptr;
    // This output is cleared before continuationPoint is read further down. The two must therefore
    // be separate objects; a caller who wants to loop copies the revised point over between calls.
    revisedContinuationPoint->clear();

    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_QueryNext);
    if (QxStatusIsBad(status)) return status;
    header.h.ReturnDiagnostics = returnDiagnostics;
    header.h.RequestHandle = requestHandle;
    OpcUa_ByteString point;
    OpcUa_ByteString_Initialize(&point);
    // The bare byte string may hold a partial copy when the conversion fails, so it is cleared in
    // that branch before returning. Every later exit passes the two clears near the end.
    status = continuationPoint->get(point);
    if (QxStatusIsBad(status)) {
        OpcUa_ByteString_Clear(&point);
        return Failed("QueryNext", status);
    }
    ResponseHeader response;
    Received<OpcUa_QueryDataSet> dataSets(OpcUa_QueryDataSet_Clear);
    OpcUa_ByteString revised;
    OpcUa_ByteString_Initialize(&revised);
    status = QxStatus(s_clientStackApi.queryNext(exchange.handle(), &header.h,
                                                 releaseContinuationPoint ? OpcUa_True : OpcUa_False, &point,
                                                 &response.h, &dataSets.count, &dataSets.data, &revised));
    exchange.done(status);
    // No count is checked: the request names one continuation point, and how many data sets come
    // back is up to the server. The revised point is taken only if all data sets were converted.
    if (!QxStatusIsBad(status))
        status = ToCore(dataSets.size(), dataSets.data, *queryDataSetCount, *queryDataSets, &DataSetFromStack);
    if (!QxStatusIsBad(status)) status = revisedContinuationPoint->set(revised);
    if (!QxStatusIsBad(status)) status = FillStringTable(stringTable, response.h);
    if (!QxStatusIsBad(status) && serviceDiagnostics != nullptr)
        status = serviceDiagnostics->set(response.h.ServiceDiagnostics);
    OpcUa_ByteString_Clear(&point);
    OpcUa_ByteString_Clear(&revised);
    if (QxStatusIsBad(status)) return Failed("QueryNext", status);
    return QxStatus(response.h.ServiceResult);
}

tagEnumStatusCode FoundationStack::clientAsyncQueryNext(void* requestData, QxClientSession* session,
                                                        bool releaseContinuationPoint,
                                                        const ByteStringStruct* continuationPoint,
                                                        unsigned int requestHandle) {
    if (session == nullptr || continuationPoint == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_QueryNext);
    if (QxStatusIsBad(status)) return status;
    header.h.RequestHandle = requestHandle;
    OpcUa_ByteString point;
    OpcUa_ByteString_Initialize(&point);
    OpenRequest request;
    // As in clientAsyncBrowse, the steps are chained on status so that the one clear at the end
    // covers every outcome after point was filled.
    status = continuationPoint->get(point);
    if (!QxStatusIsBad(status))
        status = request.open(ServiceType_QueryNext, ClientAsyncRequestType_QueryNext, session, nullptr, requestData, 0);
    if (!QxStatusIsBad(status)) {
        status = QxStatus(s_clientStackApi.beginQueryNext(exchange.handle(), &header.h,
                                                          releaseContinuationPoint ? OpcUa_True : OpcUa_False, &point,
                                                          &FoundationStack::onClientResponseComplete, request.get()));
        request.sent(status);
        exchange.done(status);
    }
    OpcUa_ByteString_Clear(&point);
    return status;
}

// ---------------------------------------------------------------- HistoryRead

tagEnumStatusCode FoundationStack::clientSyncHistoryRead(
    QxClientSession* session, unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestampsToReturn,
    bool releaseContinuationPoints, const HistoryReadDetailsStruct* historyReadDetails, int count,
    const HistoryReadValueIdStruct* nodesToRead, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
    int* resultCount, HistoryReadResultStruct** results, int* diagnosticInfoCount,
    DiagnosticInfoStruct** diagnosticInfos, unsigned int requestHandle) {
    // The details are one set for the whole call and are required even when count is zero. They
    // decide the kind of history read; the nodes only say where it applies.
    if (session == nullptr || historyReadDetails == nullptr || count < 0 || (count > 0 && nodesToRead == nullptr) ||
        resultCount == nullptr || results == nullptr || diagnosticInfoCount == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    ClearOutputs(serviceDiagnostics, resultCount, diagnosticInfoCount, diagnosticInfos);
    *results = nullptr;

    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_HistoryRead);
    if (QxStatusIsBad(status)) return status;
    header.h.ReturnDiagnostics = returnDiagnostics;
    header.h.RequestHandle = requestHandle;
    HistoryDetails details;
    // Runs before the nodes are allocated, so details that cannot be sent fail the call first. The
    // session's locales go in because the details may hold a filter with text in it.
    status = details.build(*historyReadDetails, session);
    if (QxStatusIsBad(status)) return Failed("HistoryRead", status);
    StackArray<OpcUa_HistoryReadValueId> nodes(OpcUa_HistoryReadValueId_Initialize, OpcUa_HistoryReadValueId_Clear);
    if (!nodes.allocate(count)) {
        CLIENT_SERVICE_LOG(Error, "Could not allocate memory for the historyRead values.");
        // Logged twice on purpose of content: the line above says what could not be allocated, and
        // Failed adds the service and the status name.
        return Failed("HistoryRead", QxStatus(OpcUa_BadOutOfMemory));
    }
    status = nodes.fill(nodesToRead, [](const HistoryReadValueIdStruct& c, OpcUa_HistoryReadValueId& s) {
        return c.get(s);
    });
    if (QxStatusIsBad(status)) return Failed("HistoryRead", status);

    ResponseHeader response;
    Received<OpcUa_HistoryReadResult> read(OpcUa_HistoryReadResult_Clear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    // details.body is passed by address and stays owned by details, which clears it when the
    // method ends.
    status = QxStatus(s_clientStackApi.historyRead(exchange.handle(), &header.h, &details.body,
                                                   static_cast<OpcUa_TimestampsToReturn>(timestampsToReturn),
                                                   releaseContinuationPoints ? OpcUa_True : OpcUa_False, count,
                                                   nodes.data(), &response.h, &read.count, &read.data, &infos.count,
                                                   &infos.data));
    exchange.done(status);
    if (QxStatusIsBad(status)) return Failed("HistoryRead", status);
    // One result per node is expected, in the order of nodesToRead. A node without data still
    // counts as a result, since HistoryResultFromStack turns it into a record with just a status
    // and a continuation point.
    status = CheckCounts(count, read.size(), infos.size(), response.h.ServiceResult);
    ItemStatuses noted("HistoryRead");
    if (!QxStatusIsBad(status))
        status = ToCore(read.size(), read.data, *resultCount, *results,
                        [&noted](HistoryReadResultStruct& r, const OpcUa_HistoryReadResult& s, unsigned int i) {
                            return HistoryResultFromStack(r, s, noted, i);
                        });
    if (!QxStatusIsBad(status)) status = FillStringTable(stringTable, response.h);
    if (!QxStatusIsBad(status) && serviceDiagnostics != nullptr)
        status = serviceDiagnostics->set(response.h.ServiceDiagnostics);
    if (!QxStatusIsBad(status) && diagnosticInfos != nullptr)
        status = DiagnosticsToCore(infos, *diagnosticInfoCount, *diagnosticInfos);
    if (QxStatusIsBad(status)) return Failed("HistoryRead", status);
    // Placed after the last failure exit, so per-node notes are logged only for an answer the
    // caller really receives. The same order is kept in TakeBrowseAnswer.
    noted.log(static_cast<unsigned int>(*resultCount));
    return QxStatus(response.h.ServiceResult);
}

// Takes session first and requestData second, the reverse of the other asynchronous methods here.
// The details are converted before the request is opened, and the history arrives in the session's
// completion for the kind of read.
tagEnumStatusCode FoundationStack::clientAsyncHistoryRead(QxClientSession* session, void* requestData,
                                                          tagEnumTimestampsToReturn timestampsToReturn,
                                                          bool releaseContinuationPoints,
                                                          const HistoryReadDetailsStruct* historyReadDetails,
                                                          int count, const HistoryReadValueIdStruct* nodesToRead,
                                                          unsigned int requestHandle) {
    if (session == nullptr || historyReadDetails == nullptr || count < 0 || (count > 0 && nodesToRead == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_HistoryRead);
    if (QxStatusIsBad(status)) return status;
    header.h.RequestHandle = requestHandle;
    HistoryDetails details;
    status = details.build(*historyReadDetails, session);
    if (QxStatusIsBad(status)) return status;
    StackArray<OpcUa_HistoryReadValueId> nodes(OpcUa_HistoryReadValueId_Initialize, OpcUa_HistoryReadValueId_Clear);
    if (!nodes.allocate(count)) {
        CLIENT_SERVICE_LOG(Error, "Could not allocate memory for the historyRead values.");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    status = nodes.fill(nodesToRead, [](const HistoryReadValueIdStruct& c, OpcUa_HistoryReadValueId& s) {
        return c.get(s);
    });
    if (QxStatusIsBad(status)) return status;
    OpenRequest request;
    // The completion is chosen now from the kind of details, because all kinds travel as the same
    // HistoryRead service. A KindProcessed read, for example, is opened as
    // ClientAsyncRequestType_HistoryReadProcessed. An open that fails ends the call before
    // anything is sent.
    status = request.open(ServiceType_HistoryRead, HistoryRequestType(*historyReadDetails), session, nullptr,
                          requestData, static_cast<unsigned int>(count));
    if (QxStatusIsBad(status)) return status;
    status = QxStatus(s_clientStackApi.beginHistoryRead(
        exchange.handle(), &header.h, &details.body, static_cast<OpcUa_TimestampsToReturn>(timestampsToReturn),
        releaseContinuationPoints ? OpcUa_True : OpcUa_False, count, nodes.data(),
        &FoundationStack::onClientResponseComplete, request.get()));
    // The status of the begin call is what the caller gets. Errors of single nodes, and the
    // server's service result, are known only when the completion runs.
    request.sent(status);
    exchange.done(status);
    return status;
}
