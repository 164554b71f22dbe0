/* The attribute reads of a query pass: which values the where clause and the
 * data sets need (steps 1 and 4), the internal Read transactions that fetch
 * them through the application's Read handling (steps 2 and 5), and the merge
 * of their results. Each distinct value is read once per step, however many
 * candidates or data sets need it. */
#include <list>
#include <new>

#include "core/application/qxapplication.h"
#include "core/server/qxcontentfilterattributecollector.h"
#include "core/server/qxcontentfiltertreewalker.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverchangeevents.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/types/recordarray.h"
#include "core/types/recordlist.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "qxserverquerytransaction.h"

namespace {

const char* const cSourceQueryReads = "QxServerQueryTransaction";
const unsigned int cWorkItemNumber = 53;
const unsigned char cAccessRead = 1;
const unsigned int cTimestampsBoth = 2;
const unsigned int cAttributeValue = 13;

tagEnumStatusCode Status(unsigned int code) { return QxStatus(code); }

#define QUERY_LOG(level, ...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSourceQueryReads, __VA_ARGS__)

// Whether the user group may read the attribute of the node.
bool MayRead(QxApplication* application, QxServerBaseNode* node, unsigned int attributeId,
             unsigned int userGroupIndex) {
    // Without an application there is nobody to ask for permissions, and the read is allowed.
    if (application == nullptr) return true;
    return !QxStatusIsBad(application->checkUserPermission(node, static_cast<tagEnumAttributeId>(attributeId),
                                                   userGroupIndex, cAccessRead));
}

/* Another session's security details (user, certificate) only for a granted
 * user, as for a Read: Good, or the status the value answers with. Called
 * with the lifetime lock held. */
tagEnumStatusCode SecurityDetailsStatus(QxServerBaseNode* node, unsigned int attributeId,
                                        const KwCmnPointer<QxServerSession>& session, unsigned int userGroupIndex) {
    // Other attributes, such as the names, are answered without this check.
    if (attributeId != cAttributeValue) return Status(OpcUa_Good);
    // A query without a session is checked as session number 0.
    return QxServerDiagnostics::checkSecurityDiagnosticsRead(
        node, session.isNull() ? 0 : session->getSessionNumberUnlocked(), userGroupIndex);
}

}  // namespace

// ------------------------------------------------------------------ steps 1 and 2

tagEnumStatusCode QxServerQueryTransaction::doDetermineAttributesToReadForWhereClauseEvaluation() {
    // Turns the candidates into a map from value to the candidates that need it. If A and B both
    // compare the Value of node N, the map holds one entry for N with A and B, and N is read once.
    m_whereReads.clear();
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    {
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        // The counted pointer keeps the root alive during the loop, although the lock is given up
        // between two candidates.
        root = QxServerAddressSpaceRoot::existingInstance();
    }
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    QxContentFilterAttributeCollector collector;
    QxContentFilterTreeWalker walker;
    walker.registerVisitor(&collector);
    // A reference to the collector's own set: each traverse fills it, and clearing it in the loop
    // resets the collector for the next candidate.
    std::set<ReadValueIdStruct>& values = collector.getAttributesToRead();
    for (auto it = m_candidates.begin(); it != m_candidates.end();) {
        /* Taken per candidate: the candidates are counted references and the
         * reads to make are the transaction's own, so every other session
         * gets its turn between the path walks of two candidates. */
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        // Each candidate is tied to the values of its own where clause only.
        values.clear();
        collector.setTarget(it->second.get());
        ContentFilterResultStruct scratch;
        bool ok = true;
        // A where clause that cannot be walked for this candidate drops it, and the loop below is
        // then skipped.
        bool keep = !QxStatusIsBad(walker.traverse(m_state.filter, scratch, ok)) && ok;
        // Stops at the first value the user may not read. One refused value is enough to drop the
        // candidate, so the presence of a node in the result tells nothing about a value withheld
        // from the user.
        for (auto value = values.begin(); keep && value != values.end(); ++value) {
            KwCmnPointer<QxServerBaseNode> node;
            if (!root.isNull()) node = root->getNodeInternal(&value->m_nodeId);
            keep = MayRead(application.get(), node.get(), value->m_attributeId, m_userGroupIndex) &&
                   !QxStatusIsBad(SecurityDetailsStatus(node.get(), value->m_attributeId, m_session, m_userGroupIndex));
        }
        if (!keep) {
            it = m_candidates.erase(it);
            continue;
        }
        // Entered only after each value has passed, so a dropped candidate leaves no reads behind.
        // The counted pointers also keep the nodes alive until the results are merged.
        for (const ReadValueIdStruct& value : values) m_whereReads[value].push_back(it->second);
        ++it;
    }
    if (collector.getTooManyMatches() != 0)
        QUERY_LOG(Warning, "Query: " << collector.getTooManyMatches()
                                     << " where clause paths reached more than MaxPathMatches ("
                                     << QxServerBaseNode::getMaxPathMatches()
                                     << ") nodes at one element; their candidates are dropped");
    return Status(OpcUa_Good);
}

tagEnumStatusCode QxServerQueryTransaction::doReadAttributesForWhereClauseEvaluation() {
    // Each request carries the candidates that depend on it; mergeWhereReads takes them from there
    // when the read fails.
    return queueReads(m_whereReads,
                      [](QxServerQueryReadRequest& request, const QxQueryNodeList& nodes) {
                          request.setWhereClauseContext(nodes);
                      });
}

// ------------------------------------------------------------------ steps 4 and 5

tagEnumStatusCode QxServerQueryTransaction::makeDataSet(const QxServerBaseNode& candidate,
                                                        const NodeTypeDescriptionStruct& type) {
    // The new set is appended at once and stays the last one until the next call; addSelectReads
    // relies on that and must follow directly.
    m_state.dataSets.emplace_back();
    QueryDataSetStruct& set = m_state.dataSets.back();
    if (candidate.getNodeId().isNull_API() || QxStatusIsBad(set.m_nodeId.set(candidate.getNodeId())))
        return Status(OpcUa_BadInternalError);
    if (QxStatusIsBad(set.m_typeDefinitionNode.set(type.m_typeDefinitionNode))) return Status(OpcUa_BadInternalError);
    // A missing array counts as empty, whatever its length field says.
    const unsigned int count = type.m_dataToReturn != nullptr ? type.m_noOfDataToReturn : 0;
    if (count == 0) return Status(OpcUa_Good);
    // One slot for each value asked for, in the same order: three descriptions give slots 0 to 2.
    // A slot that gets no value stays empty, so the positions still match the request.
    set.m_values = RecordList::Allocate<ValueStruct>(count);
    if (set.m_values == nullptr) return Status(OpcUa_BadOutOfMemory);
    // Set only after the allocation succeeded, so the count cannot promise slots that do not
    // exist.
    set.m_noOfValues = count;
    return Status(OpcUa_Good);
}

tagEnumStatusCode QxServerQueryTransaction::addSelectReads(const QxServerBaseNode& candidate, size_t typeIndex) {
    const NodeTypeDescriptionStruct& type = m_state.nodeTypes[typeIndex];
    // Kept as an index because more data sets are appended before the results arrive. The second
    // value of the third set is remembered as position (2, 1).
    const unsigned long long dataSet = m_state.dataSets.size() - 1;
    QueryDataSetStruct& set = m_state.dataSets.back();
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    for (unsigned int j = 0; j < set.m_noOfValues; ++j) {
        // The slot is skipped but not removed, which keeps the later positions in step.
        if (!isDataDescriptionUsable(typeIndex, j)) continue;
        const QueryDataDescriptionStruct& data = type.m_dataToReturn[j];
        ValueStruct& value = set.m_values[j];
        if (endsInReference(data.m_relativePath)) {
            // The references themselves are the data: nothing to read.
            ReferenceDescriptionStruct* references = nullptr;
            unsigned int count = 0;
            // The limit on references is passed on to the path walk. One hit is stored as a scalar
            // and several as an array; none leaves the slot empty.
            const tagEnumStatusCode status =
                candidate.translateBrowsePath(data.m_relativePath, &references, &count, m_state.maxReferences);
            if (static_cast<unsigned int>(status) == OpcUa_BadTooManyMatches) ++m_tooManyMatches;
            if (!QxStatusIsBad(status) && references != nullptr) {
                if (count == 1)
                    value.setReferenceDescription(references[0]);
                else if (count > 1)
                    value.setReferenceDescriptionArray(references, static_cast<int>(count));
            }
            // The array belongs to this method and is freed whether the walk succeeded or not.
            RecordArray::Delete(references, count);
            continue;
        }
        std::list<KwCmnPointer<QxServerBaseNode>> targets;
        const tagEnumStatusCode translated = candidate.translateBrowsePath(data.m_relativePath, targets);
        if (static_cast<unsigned int>(translated) == OpcUa_BadTooManyMatches) ++m_tooManyMatches;
        // A path that leads nowhere only leaves its own slot empty; the remaining values are still
        // collected.
        if (QxStatusIsBad(translated)) continue;
        // Several targets: an array of Variant that the reads fill one element each.
        if (targets.size() > 1 && QxStatusIsBad(value.toArray(std::vector<ValueStruct*>(), false))) continue;
        for (const KwCmnPointer<QxServerBaseNode>& target : targets) {
            // A target the user may not read is left out without a trace, so an array can have
            // fewer elements than the path has targets.
            if (target.isNull() || !MayRead(application.get(), target.get(), data.m_attributeId, m_userGroupIndex))
                continue;
            // Refused in place: the data set shows the status instead of the value.
            const tagEnumStatusCode refused =
                SecurityDetailsStatus(target.get(), data.m_attributeId, m_session, m_userGroupIndex);
            if (QxStatusIsBad(refused)) {
                ValueStruct status;
                status.setStatusCode(refused);
                // The status follows the same rule as a value read later: appended when the slot
                // is an array, set directly when it is a scalar.
                if (value.getArrayType() == ValueStruct::ArrayTypeArray ? QxStatusIsBad(value.attachToValueArray(&status, 1))
                                                                        : QxStatusIsBad(value.set(status, false)))
                    QUERY_LOG(Error, "Could not set the status of a refused value");
                continue;
            }
            ReadValueIdStruct id;
            if (QxStatusIsBad(id.m_nodeId.set(target->getNodeId())) || QxStatusIsBad(id.m_indexRange.set(data.m_indexRange)))
                continue;
            id.m_attributeId = data.m_attributeId;
            // The same value wanted in two places becomes one read with two positions, such as (0,
            // 1) and (2, 1), and its result is later copied to both.
            m_selectReads[id].emplace_back(dataSet, j);
        }
    }
    return Status(OpcUa_Good);
}

tagEnumStatusCode QxServerQueryTransaction::doDetermineAttributesToReadForSelectClauseEvaluation() {
    m_selectReads.clear();
    m_tooManyMatches = 0;
    for (const auto& entry : m_candidates) {
        // Per candidate, as for the where reads: the data sets and reads are the transaction's own.
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        const KwCmnPointer<QxServerBaseNode>& candidate = entry.second;
        // A candidate is tested against each usable node type and gets a data set for each match,
        // so one node that fits two descriptions appears twice in the result.
        for (size_t i = 0; i < m_state.nodeTypes.size(); ++i) {
            if (!isNodeTypeUsable(i)) continue;
            const NodeTypeDescriptionStruct& type = m_state.nodeTypes[i];
            if (!candidate->isInstanceOfUaType(&type.m_typeDefinitionNode.m_nodeId, type.m_includeSubTypes != 0))
                continue;
            tagEnumStatusCode status = makeDataSet(*candidate, type);
            if (!QxStatusIsBad(status)) status = addSelectReads(*candidate, i);
            // Failing to build a data set ends the whole pass, unlike a path without a target,
            // which costs a single value.
            if (QxStatusIsBad(status)) return status;
        }
    }
    // One record for the pass: a client's paths are followed once per candidate.
    if (m_tooManyMatches != 0)
        QUERY_LOG(Warning, "Query: " << m_tooManyMatches << " values to return reached more than MaxPathMatches ("
                                     << QxServerBaseNode::getMaxPathMatches()
                                     << ") nodes at one element of their path and stay empty");
    return Status(OpcUa_Good);
}

tagEnumStatusCode QxServerQueryTransaction::doReadAttributesForSelectClauseEvaluation() {
    return queueReads(m_selectReads,
                      [](QxServerQueryReadRequest& request, const QxQueryValuePositions& positions) {
                          request.setSelectClauseContext(positions);
                      });
}

// Shared by both read steps; the template covers their different context types. Good means that
// there was nothing to read and the caller can go on at once. GoodCompletesAsynchronously means
// that onUpdateAttributeValuesCompleted will carry the query on. A Bad status means that no such
// call will come.
template <class Map, class SetContext>
tagEnumStatusCode QxServerQueryTransaction::queueReads(const Map& reads, SetContext setContext) {
    if (reads.empty()) return Status(OpcUa_Good);
    ServerWorkItemProcessor::Ref processor = ServerWorkItemProcessor::acquire();
    if (processor == nullptr) return Status(OpcUa_BadInternalError);
    // A maxAge of 0 asks for current values rather than cached ones.
    KwCmnPointer<QxServerQueryReadTransaction> transaction(new (std::nothrow) QxServerQueryReadTransaction(
        this, 0.0, m_session.get(), m_auditEntryId.c_str(), m_returnDiagnostics, m_timeoutHint));
    if (transaction.isNull()) return Status(OpcUa_BadOutOfMemory);
    // Made in full before any is added, so that a failure leaves no request tied to the transaction.
    std::vector<KwCmnPointer<QxServerQueryReadRequest>> requests;
    requests.reserve(reads.size());
    for (const auto& entry : reads) {
        KwCmnPointer<QxServerQueryReadRequest> request(
            new (std::nothrow) QxServerQueryReadRequest(transaction.get(), entry.first));
        if (request.isNull()) return Status(OpcUa_BadOutOfMemory);
        // The internal read runs with the rights of the querying user, not with those of the
        // server.
        request->setUserGroupIndex(m_userGroupIndex);
        setContext(*request, entry.second);
        requests.push_back(request);
    }
    transaction->reserve(requests.size());
    for (const auto& request : requests) transaction->addRequest(request.get());
    // From here on the transaction alone holds the requests, so releasing them there really frees
    // them.
    requests.clear();
    QxServerQueryReadWorkItem* item = new (std::nothrow) QxServerQueryReadWorkItem(transaction.get());
    if (item == nullptr) {
        // The requests are already tied to the transaction; abandon releases them and lets go of
        // the query.
        transaction->abandon();
        return Status(OpcUa_BadOutOfMemory);
    }
    // An accepted item belongs to the processor, which may run it on another thread before this
    // method returns; nothing of it may be touched afterwards. A refused one still belongs to this
    // method and is deleted here.
    if (QxStatusIsBad(processor->addWorkItem(item))) {
        delete item;
        transaction->abandon();
        return Status(OpcUa_BadInternalError);
    }
    return Status(OpcUa_GoodCompletesAsynchronously);
}

// ------------------------------------------------------------------ merging

void QxServerQueryTransaction::mergeWhereReads(QxServerQueryReadTransaction& reads) {
    for (const KwCmnPointer<QxServerReadRequest>& plain : reads.getRequests()) {
        // The cast holds because queueReads adds requests of this class only.
        QxServerQueryReadRequest* request = static_cast<QxServerQueryReadRequest*>(plain.get());
        const DataValueStruct* value = request->getDataValueHandle_API();
        // A missing value counts as a failed read. If the failed value was needed by A and B, both
        // leave the candidates, as their where clause cannot be evaluated.
        if (value != nullptr && !QxStatusIsBad(value->m_statusCode)) continue;
        for (const KwCmnPointer<QxServerBaseNode>& node : request->getWhereClauseContext()) removeCandidate(node);
    }
}

void QxServerQueryTransaction::removeCandidate(const KwCmnPointer<QxServerBaseNode>& node) {
    const auto found = m_candidates.find(node->getNodeId());
    // The pointer is compared too, because another node may by now have the NodeId under which
    // this one was stored.
    if (found != m_candidates.end() && found->second.get() == node.get()) {
        m_candidates.erase(found);
        return;
    }
    // Its NodeId changed since it joined.
    for (auto it = m_candidates.begin(); it != m_candidates.end(); ++it)
        if (it->second.get() == node.get()) {
            m_candidates.erase(it);
            return;
        }
}

void QxServerQueryTransaction::mergeSelectReads(QxServerQueryReadTransaction& reads) {
    for (const KwCmnPointer<QxServerReadRequest>& plain : reads.getRequests()) {
        QxServerQueryReadRequest* request = static_cast<QxServerQueryReadRequest*>(plain.get());
        const DataValueStruct* value = request->getDataValueHandle_API();
        // Without a result the slots keep what they have, so a scalar stays empty and an array
        // gets no element.
        if (value == nullptr) continue;
        for (const QxQueryValuePosition& position : request->getSelectClauseContext()) {
            // The set index is tested first, because the second test already uses it.
            if (position.first >= m_state.dataSets.size() ||
                position.second >= m_state.dataSets[position.first].m_noOfValues) {
                QUERY_LOG(Fatal, "Query: Index out of bounds");
                continue;
            }
            ValueStruct& target = m_state.dataSets[position.first].m_values[position.second];
            // The kind of slot was fixed by addSelectReads. A scalar has a single target and so
            // receives one result; an array gets an element appended for each.
            if (target.getArrayType() == ValueStruct::ArrayTypeScalar) {
                if (QxStatusIsBad(target.set(value->m_value, false))) QUERY_LOG(Error, "Could not set queried data value");
            } else if (target.getArrayType() == ValueStruct::ArrayTypeArray) {
                if (QxStatusIsBad(target.attachToValueArray(&value->m_value, 1)))
                    QUERY_LOG(Error, "Could not attach queried value to variant array");
            }
        }
    }
}

void QxServerQueryTransaction::onUpdateAttributeValuesCompleted(QxServerQueryReadTransaction* readTransaction) {
    // Held through the merge, the change of step and execute, so no other holder of the lock sees
    // merged results with the old step.
    NaltoUtil::SyncLock guard(m_queryLock);
    // The step tells which kind of context the requests carry, so it has to be tested before
    // merging. Where reads lead to the evaluation of the where clause, select reads to the
    // continuation point.
    if (readTransaction != nullptr && m_step == Step_ReadWhere) {
        mergeWhereReads(*readTransaction);
        m_step = Step_EvaluateWhere;
    } else if (readTransaction != nullptr && m_step == Step_ReadSelect) {
        mergeSelectReads(*readTransaction);
        m_step = Step_CreateContinuationPoint;
    } else {
        // A completion that fits neither read step is recorded as an error; execute is still
        // called, so the query can act on it.
        m_queryStatus = Status(OpcUa_BadInternalError);
    }
    execute();
}

// ------------------------------------------------------------------ internal reads

QxServerQueryReadRequest::QxServerQueryReadRequest(QxServerReadTransaction* parent, const ReadValueIdStruct& valueId)
    : QxServerReadRequest(parent) {
    setReadValueId(valueId);
}

QxServerQueryReadRequest::~QxServerQueryReadRequest() {}

QxServerQueryReadTransaction::QxServerQueryReadTransaction(QxServerQueryTransaction* owner, double maxAge,
                                                           QxServerSession* session, const char* auditEntryId,
                                                           unsigned int returnDiagnostics, unsigned int timeoutHint)
    : QxServerReadTransaction(static_cast<tagEnumTimestampsToReturn>(cTimestampsBoth), maxAge, session, nullptr,
                              nullptr, 0, auditEntryId, returnDiagnostics, timeoutHint),
      m_owner(owner) {
    // Internal: nobody waits for a response, so nothing can cancel it.
    setStackAnswer(false);
}

QxServerQueryReadTransaction::~QxServerQueryReadTransaction() {}

tagEnumStatusCode QxServerQueryReadTransaction::complete() {
    // Only the first end gets through; a repeated call returns Good and does not report to the
    // query again.
    if (!beginEnd()) return Status(OpcUa_Good);
    // The local pointer keeps the query alive during the callback, while the member is cleared
    // first so that this transaction no longer refers to it.
    KwCmnPointer<QxServerQueryTransaction> owner = m_owner;
    m_owner = nullptr;
    if (owner.isNull()) {
        releaseAllRequests();
        return Status(OpcUa_BadInternalError);
    }
    owner->onUpdateAttributeValuesCompleted(this);
    // Must follow the callback, because merging reads the values out of these requests.
    releaseAllRequests();
    return Status(OpcUa_Good);
}

// For a transaction whose work item never got to run. Marking the end makes a later complete
// return without calling the query, which has already got the error as the result of queueReads.
void QxServerQueryReadTransaction::abandon() {
    beginEnd();
    m_owner = nullptr;
    releaseAllRequests();
}

// The item's reference keeps the transaction alive after queueReads has returned and dropped its
// own.
QxServerQueryReadWorkItem::QxServerQueryReadWorkItem(QxServerQueryReadTransaction* transaction)
    : m_transaction(transaction) {
    setName("ServerQueryRead");
}

QxServerQueryReadWorkItem::~QxServerQueryReadWorkItem() {}

void QxServerQueryReadWorkItem::execute() {
    if (m_transaction.isNull()) return;
    const uint32_t start = NaltoUtil::Timer::currentTickCount();
    const tagEnumStatusCode status = m_transaction->start();
    // A read nobody will serve (no Read handling) ends with its status, so that the query still answers.
    if (QxStatusIsBad(status)) m_transaction->complete_API(status);
    // Measures the time spent in this call; a read that is finished later elsewhere is not covered
    // in full.
    QxLogWorkItemDuration(cSourceQueryReads, cWorkItemNumber, start);
}
