/*
 * Carries one TranslateBrowsePathsToNodeIds call from its queued requests to its response. The
 * transaction collects requests with addRequest, and start passes the transaction to the
 * application's callback. A request's complete_API reports to onRequestCompleted of its parent,
 * and the last report leads to complete, which hands the transaction to the stack adapter and then
 * drops the requests. The request list, the states and the results are guarded by the same
 * m_TransactionSync; where the session lock is needed too, it is taken first.
 */
#include "qxservertranslatebrowsepathstransaction.h"

#include "core/stackadapter/foundationstack.h"
#include "core/types/recordlist.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "qxservercontinuationpoint.h"

using NaltoUtil::SyncLock;

namespace {
const char* const cSourceTranslateBrowsePaths = "QxServerTranslateBrowsePathsToNodeIdsTransaction";
}  // namespace

QxServerTranslateBrowsePathsToNodeIdsTransaction::QxServerTranslateBrowsePathsToNodeIdsTransaction(
    QxServerSession* session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
    const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint)
    : QxServerDataTransaction(ServiceType_TranslateBrowsePathsToNodeIds, session, endpointHandle, stackContext,
                              requestHandle, auditEntryId, returnDiagnostics, timeoutHint) {}

QxServerTranslateBrowsePathsToNodeIdsTransaction::~QxServerTranslateBrowsePathsToNodeIdsTransaction() {}

// onRequestCompleted measures the completions against the size of this list, so the requests have
// to be in before start: with two of three added, the second completion could already end the
// call.
tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsTransaction::addRequest(
    QxServerTranslateBrowsePathsToNodeIdsRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_TransactionSync);
    m_requests.push_back(request);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsTransaction::getRequests_API(
    unsigned int* count, QxServerTranslateBrowsePathsToNodeIdsRequest*** requests) {
    // The list is read under the lock only: an end on another thread empties it.
    return handOutRequests(m_requests, count, requests);
}

// The callback's own result is returned as the outcome of the start. Without a registered callback
// no request is completed here, so ending the call is left to the caller.
tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsTransaction::start() {
    const QxSTransactionHandleRequestsFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests);
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceTranslateBrowsePaths,
                      "Invalid callback handle for m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests!");
        return QxStatus(OpcUa_BadInternalError);
    }
    return QxStatus(slot(this));
}

void QxServerTranslateBrowsePathsToNodeIdsTransaction::onRequestCompleted() {
    size_t count;
    {
        // The inner scope ends this hold before complete runs. A request's complete_API calls in
        // with the same lock already held, so the lock has to be re-entrant.
        SyncLock guard(m_TransactionSync);
        count = m_requests.size();
    }
    if (countCompletion(count)) complete();
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsTransaction::complete() {
    // A refusal by beginEnd is answered with Good, so a repeated end is no error and sends no
    // second response.
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = FoundationStack::serverEndTranslateBrowsePathsToNodeIds(this);
    // Has to follow the adapter call: the adapter is given the transaction alone, and the results
    // for the response sit in these requests.
    releaseRequests(m_requests);
    return status;
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsTransaction::complete_API(tagEnumStatusCode status) {
    // False means this call has nothing to end; the caller still gets Good.
    if (!completeOpenRequests(m_requests, status)) return QxStatus(OpcUa_Good);
    return complete();
}

QxServerTranslateBrowsePathsToNodeIdsRequest::QxServerTranslateBrowsePathsToNodeIdsRequest(
    QxServerTranslateBrowsePathsToNodeIdsTransaction* parent)
    : m_parent(parent) {}

QxServerTranslateBrowsePathsToNodeIdsRequest::~QxServerTranslateBrowsePathsToNodeIdsRequest() {}

// The checks follow the copy, so a refused request can still tell its starting node. With an empty
// path and a null node together, BadNothingToDo wins because the element count is checked first.
// The status is returned but not stored in m_result.
tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsRequest::setRequestDetails(const BrowsePathStruct* path) {
    if (path == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const tagEnumStatusCode status = m_path.set(*path);
    if (QxStatusIsBad(status)) return status;
    if (m_path.m_relativePath.m_noOfElements == 0) return QxStatus(OpcUa_BadNothingToDo);
    if (m_path.m_startingNode.isNull_API()) return QxStatus(OpcUa_BadNodeIdInvalid);
    return status;
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsRequest::setRequestDetails(const OpcUa_BrowsePath* path) {
    if (path == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Converted into a local first, so a failed conversion leaves m_path as it was; a converted
    // path then gets the checks of the other overload.
    BrowsePathStruct copy;
    const tagEnumStatusCode status = copy.set(*path);
    if (QxStatusIsBad(status)) return status;
    return setRequestDetails(&copy);
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsRequest::setRefused(const OpcUa_BrowsePath* path,
                                                                       tagEnumStatusCode status) {
    // Stored before the null check, so the refusal stands even when the path is missing or its
    // node cannot be copied.
    setStatusCode_API(status);
    if (path == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return m_path.m_startingNode.set(path->StartingNode);
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsRequest::getStartingNodeId_API(NodeIdStruct* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return out->set(m_path.m_startingNode);
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsRequest::getRelativePath_API(RelativePathStruct* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return out->set(m_path.m_relativePath);
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsRequest::getStartingNode_API(QxServerBaseNode** out) {
    return QxServerBrowseContinuationPoint::lookUpNode(m_path.m_startingNode, out);
}

// The return value is the stored status of the translation, not the success of this call.
tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsRequest::getStatusCode_API() {
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    return static_cast<tagEnumStatusCode>(m_result.m_statusCode);
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsRequest::setStatusCode_API(tagEnumStatusCode status) {
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    m_result.m_statusCode = static_cast<unsigned int>(status);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsRequest::setBrowsePathTargets_API(
    unsigned int count, const BrowsePathTargetStruct* const* targets) {
    if (targets == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    // The old targets go before the new ones are built, so a failure further down leaves the
    // result without targets. A null array is refused earlier, even with count 0, and then the old
    // targets stay.
    RecordList::Release(m_result.m_noOfTargets, m_result.m_targets);
    if (count == 0) return QxStatus(OpcUa_Good);
    BrowsePathTargetStruct* items = RecordList::Allocate<BrowsePathTargetStruct>(count);
    if (items == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int copied = 0;
    for (unsigned int i = 0; i < count; ++i) {
        tagEnumStatusCode status = QxStatus(OpcUa_BadInvalidArgument);
        if (targets[i] != nullptr) {
            // Counted before the copy, so a record whose set fails is released too: a failed copy
            // at index 1 of 3 releases items 0 and 1, a null pointer at index 1 releases item 0
            // alone.
            ++copied;
            status = items[i].set(*targets[i]);
        }
        if (QxStatusIsBad(status)) {
            if (targets[i] == nullptr) copied = i;
            RecordList::Release(copied, items);
            return status;
        }
    }
    // The result takes over the array only after the whole loop has succeeded.
    m_result.m_noOfTargets = count;
    m_result.m_targets = items;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsRequest::setDiagnosticInfo_API(const DiagnosticInfoStruct* info) {
    return setDiagnosticInfo(m_diagnosticInfo, info, QxDiagnosticInfoType_TranslateBrowsePaths);
}

// The parent is not told, and a later complete_API on this request answers BadNothingToDo.
void QxServerTranslateBrowsePathsToNodeIdsRequest::complete(tagEnumStatusCode status) {
    setStatusCode_API(status);
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    m_state = RequestState_Completed;
}

tagEnumStatusCode QxServerTranslateBrowsePathsToNodeIdsRequest::complete_API() {
    KwCmnPointer<QxServerSession> session = m_parent.isNull() ? nullptr : m_parent->getSession();
    if (session.isNull()) return QxStatus(OpcUa_BadInternalError);
    // Session lock first, then transaction lock; taking them the other way round elsewhere could
    // deadlock with this method. Both stay held through onRequestCompleted, so the last request
    // ends the transaction under them.
    SyncLock sessionGuard(session->getLock());
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    if (m_state == RequestState_Completed) return QxStatus(OpcUa_BadNothingToDo);
    // Set before the parent is told, so a repeated call stops at the check above and the request
    // is not counted twice.
    m_state = RequestState_Completed;
    m_parent->onRequestCompleted();
    return QxStatus(OpcUa_Good);
}
