/* QueryFirst and QueryNext: the requests, the step machine, the walk, the
 * where clause, the continuation point and the responses. The reads of the
 * steps 1, 2, 4 and 5 live in qxserverqueryreads.cpp. */
#include "qxserverquerytransaction.h"

#include <cstring>
#include <new>

#include "core/application/qxapplication.h"
#include "core/server/addressspaceids.h"
#include "core/server/qxcontentfilterevaluator.h"
#include "core/server/qxcontentfiltertreewalker.h"
#include "core/server/qxcontentfiltervalidator.h"
#include "core/server/qxfilterbounds.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/recordheapbytes.h"
#include "core/types/recordlist.h"
#include "core/types/valueheapbytes.h"
#include "nalto_log.h"
#include "opcua_datetime.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"

namespace {

// Source name passed to the trace macro when a response cannot be sent.
const char* const cSource = "QxServerQueryTransaction";

tagEnumStatusCode Status(unsigned int code) { return QxStatus(code); }

// Moves the values of a data set without copying them; ids are copied.
tagEnumStatusCode MoveDataSet(QueryDataSetStruct& to, QueryDataSetStruct& from) {
    // A failed id copy is remembered but doesn't stop the hand-over, so the values change owner
    // even when the returned status is bad.
    tagEnumStatusCode status = to.m_nodeId.set(from.m_nodeId);
    if (!QxStatusIsBad(status)) status = to.m_typeDefinitionNode.set(from.m_typeDefinitionNode);
    // The target's own values go first, since overwriting the pointer would leak them.
    RecordList::Release(to.m_noOfValues, to.m_values);
    to.m_noOfValues = from.m_noOfValues;
    to.m_values = from.m_values;
    // The source gives up its array here. Left as it was, both data sets would own the same values
    // and release them twice.
    from.m_noOfValues = 0;
    from.m_values = nullptr;
    return status;
}

}  // namespace

// ------------------------------------------------------------------ state

tagEnumStatusCode QxQueryState::takeOver(const QxQueryState& request, std::deque<QueryDataSetStruct>& from,
                                         size_t first) {
    // A bad status from the view skips the filter copy, yet everything below still runs. The
    // caller has to check the returned status before it uses this state.
    tagEnumStatusCode status = view.set(request.view);
    if (!QxStatusIsBad(status)) status = filter.set(request.filter);
    // The compiled filter and the charge are shared pointers, so this adds a holder instead of
    // compiling or charging again. The walk is a counted pointer too: both states then refer to
    // one iterator and one position.
    compiledFilter = request.compiledFilter;
    filterCharge = request.filterCharge;
    nodeTypes = request.nodeTypes;
    parsingResults = request.parsingResults;
    maxDataSets = request.maxDataSets;
    maxReferences = request.maxReferences;
    walk = request.walk;
    // This object's data sets are dropped before the others arrive, so from must not be this
    // object's own deque.
    dataSets.clear();
    for (size_t i = first; i < from.size(); ++i) {
        dataSets.emplace_back();
        const tagEnumStatusCode moved = MoveDataSet(dataSets.back(), from[i]);
        if (!QxStatusIsBad(status)) status = moved;
    }
    // Cuts off the entries emptied above. With 14 data sets and first = 10, entries 10 to 13 move
    // over and from keeps 0 to 9; with first at or beyond the size, from stays as it is.
    if (first < from.size()) from.resize(first);
    return status;
}

QxServerQueryContinuationPoint::QxServerQueryContinuationPoint() {}

QxServerQueryContinuationPoint::~QxServerQueryContinuationPoint() {}

namespace {

// Heap bytes behind an id, without the struct itself: the NodeId's part and, if there is a
// namespace URI, its characters, the terminating zero and the cost of one heap block.
unsigned long long ExpandedNodeIdHeapBytes(const ExpandedNodeIdStruct& id) {
    return NodeIdHeapBytes(id.m_nodeId) +
           (id.m_namespaceUri != nullptr ? std::strlen(id.m_namespaceUri) + 1 + cHeapBlockBytes : 0);
}

}  // namespace

// Adds up the record, the copied request and the waiting data sets by walking the whole state, so
// the cost grows with the number of values held. A new field in QxQueryState that owns heap memory
// needs its own term here.
unsigned long long QxServerQueryContinuationPoint::getHeldBytes() {
    unsigned long long bytes = sizeof(QxServerQueryContinuationPoint) + getContextBytes() +
                               NodeIdHeapBytes(m_state.view.m_viewId) + ContentFilterHeapBytes(m_state.filter);
    for (const NodeTypeDescriptionStruct& type : m_state.nodeTypes) {
        bytes += sizeof(NodeTypeDescriptionStruct) + ExpandedNodeIdHeapBytes(type.m_typeDefinitionNode);
        // The pointer is tested along with the count, so a count without an array adds nothing.
        for (unsigned int i = 0; type.m_dataToReturn != nullptr && i < type.m_noOfDataToReturn; ++i)
            bytes += sizeof(QueryDataDescriptionStruct) + RelativePathHeapBytes(type.m_dataToReturn[i].m_relativePath) +
                     NumericRangeHeapBytes(type.m_dataToReturn[i].m_indexRange);
    }
    for (const ParsingResultStruct& result : m_state.parsingResults)
        bytes += sizeof(ParsingResultStruct) + result.m_noOfDataStatusCodes * sizeof(unsigned int) +
                 result.m_noOfDataDiagnosticInfos * sizeof(DiagnosticInfoStruct);
    // The data sets left for the next QueryNext: their NodeIds and every value they carry.
    for (const QueryDataSetStruct& set : m_state.dataSets) {
        bytes += sizeof(QueryDataSetStruct) + ExpandedNodeIdHeapBytes(set.m_nodeId) +
                 ExpandedNodeIdHeapBytes(set.m_typeDefinitionNode);
        for (unsigned int i = 0; set.m_values != nullptr && i < set.m_noOfValues; ++i)
            bytes += sizeof(ValueStruct) + ValueHeapBytes(set.m_values[i]);
    }
    return bytes;
}

// ------------------------------------------------------------------ transaction

QxServerQueryTransaction::QxServerQueryTransaction(QxServerSession* session, void* endpointHandle,
                                                   void* stackContext, unsigned int requestHandle,
                                                   const char* auditEntryId, unsigned int returnDiagnostics,
                                                   unsigned int timeoutHint)
    : QxServerDataTransaction(ServiceType_QueryFirst, session, endpointHandle, stackContext, requestHandle,
                              auditEntryId, returnDiagnostics, timeoutHint),
      m_step(Step_DetermineNodes),
      m_queryStatus(Status(OpcUa_Good)),
      m_nodesExamined(0) {}

QxServerQueryTransaction::~QxServerQueryTransaction() {}

tagEnumStatusCode QxServerQueryTransaction::complete_API(tagEnumStatusCode) { return Status(OpcUa_Good); }

// The filter must be compiled before execute(), as step 3 passes the compiled form to the
// evaluator. Failures land in m_queryStatus and reach the client in the response, which is why the
// result here is Good regardless.
tagEnumStatusCode QxServerQueryTransaction::start() {
    compileFilter();
    execute();
    return Status(OpcUa_Good);
}

void QxServerQueryTransaction::compileFilter() {
    NaltoUtil::SyncLock guard(m_queryLock);
    // A QueryNext has nothing to compile: takeOver() gave it the form its QueryFirst compiled. An
    // already refused request is skipped too, as its filter will not be evaluated.
    if (m_serviceType != ServiceType_QueryFirst || QxStatusIsBad(m_queryStatus) || m_state.compiledFilter) return;
    // Without filter elements compiledFilter stays null, and step 3 hands that null to the
    // evaluator.
    if (m_state.filter.m_elements == nullptr || m_state.filter.m_noOfElements == 0) return;
    std::shared_ptr<QxCompiledContentFilter> compiled(new (std::nothrow) QxCompiledContentFilter());
    // Setting m_queryStatus is enough to stop the query, because execute() goes straight to the
    // response when it finds a bad status.
    if (!compiled || !compiled->compile(m_state.filter))
        m_queryStatus = Status(OpcUa_BadOutOfMemory);
    else
        m_state.compiledFilter = std::move(compiled);
}

// Findings go into result; a bad return value means only that the codes could not be allocated.
// The type and its data descriptions are checked independently, so a client sees the refused
// descriptions even when the type itself is unknown.
tagEnumStatusCode QxServerQueryTransaction::parseNodeType(const NodeTypeDescriptionStruct& description,
                                                          ParsingResultStruct& result) {
    result.m_statusCode = OpcUa_Good;
    // A missing array counts as zero descriptions, whatever count came with it, so the loop below
    // doesn't follow a null pointer.
    const unsigned int count = description.m_dataToReturn != nullptr ? description.m_noOfDataToReturn : 0;
    if (count != 0) {
        result.m_dataStatusCodes = RecordList::Allocate<unsigned int>(count);
        if (result.m_dataStatusCodes == nullptr) return Status(OpcUa_BadOutOfMemory);
        result.m_noOfDataStatusCodes = count;
    }
    const ExpandedNodeIdStruct& type = description.m_typeDefinitionNode;
    if (type.m_nodeId.isNull_API()) {
        result.m_statusCode = OpcUa_BadNodeIdInvalid;
    } else {
        // Nodes of other servers are not in this address space.
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
        KwCmnPointer<QxServerBaseNode> node;
        // The lookup uses the bare NodeId, so an id that carries a server index or a namespace URI
        // is not looked up. It keeps node null and is reported as BadNodeIdUnknown.
        if (!root.isNull() && type.m_serverIndex == 0 && type.m_namespaceUri == nullptr)
            node = root->getNodeInternal(&type.m_nodeId);
        if (node.isNull())
            result.m_statusCode = OpcUa_BadNodeIdUnknown;
        else if (node->getNodeClass_API() != QxNodeClass::ObjectType &&
                 node->getNodeClass_API() != QxNodeClass::VariableType)
            result.m_statusCode = OpcUa_BadNotTypeDefinition;
    }
    bool allGood = true;
    for (unsigned int j = 0; j < count; ++j) {
        const QueryDataDescriptionStruct& data = description.m_dataToReturn[j];
        const unsigned int attribute = data.m_attributeId;
        const bool toReference = endsInReference(data.m_relativePath);
        unsigned int code = OpcUa_Good;
        // A path ending in a reference has no node to read from, so its attribute id must be 0;
        // any other path, the empty one included, needs 1 to 22. Attribute 13 passes with a named
        // last element and is refused with an unnamed one.
        if (toReference ? attribute != 0 : (attribute < 1 || attribute > 22))
            code = OpcUa_BadAttributeIdInvalid;
        else if (QxStatusIsBad(data.m_indexRange.getParseStatus()))
            code = OpcUa_BadIndexRangeInvalid;
        result.m_dataStatusCodes[j] = code;
        allGood = allGood && code == OpcUa_Good;
    }
    // The codes are kept only if at least one is not Good, and then for every description: Good,
    // BadIndexRangeInvalid, Good stays a list of three. No list means all accepted, which
    // setClientRequest() and isDataDescriptionUsable() rely on.
    if (allGood) RecordList::ReleaseCodes(result.m_noOfDataStatusCodes, result.m_dataStatusCodes);
    return Status(OpcUa_Good);
}

// An empty path ends at the starting node itself and gives false. The namespace index counts as
// well: an empty name in namespace 1 is not taken for a reference.
bool QxServerQueryTransaction::endsInReference(const RelativePathStruct& path) {
    if (path.m_elements == nullptr || path.m_noOfElements == 0) return false;
    const QualifiedNameStruct& name = path.m_elements[path.m_noOfElements - 1].m_targetName;
    return name.getNamespaceIndex() == 0 && (name.getName() == nullptr || name.getName()[0] == '\0');
}

// Only a null request or a missing root makes this return a bad status. Other refusals are stored
// in m_queryStatus, and each later block runs only while that is still good, so the first refusal
// is the one reported.
tagEnumStatusCode QxServerQueryTransaction::setClientRequest(const OpcUa_QueryFirstRequest* request) {
    if (request == nullptr) return Status(OpcUa_BadInvalidArgument);
    // Held to the end of the method because parseNodeType() looks up nodes of the address space.
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    if (QxServerAddressSpaceRoot::instance().isNull()) return Status(OpcUa_BadInternalError);
    m_serviceType = ServiceType_QueryFirst;
    if (request->NoOfNodeTypes <= 0 || request->NodeTypes == nullptr) m_queryStatus = Status(OpcUa_BadNothingToDo);

    if (!QxStatusIsBad(m_queryStatus)) {
        const size_t count = static_cast<size_t>(request->NoOfNodeTypes);
        m_state.nodeTypes.resize(count);
        // parsingResults runs parallel to nodeTypes: index i means the same node type in both, and
        // the isUsable checks depend on that.
        m_state.parsingResults.resize(count);
        bool allAccepted = true;
        for (size_t i = 0; i < count; ++i) {
            NodeTypeDescriptionStruct& description = m_state.nodeTypes[i];
            ParsingResultStruct& result = m_state.parsingResults[i];
            tagEnumStatusCode status = description.set(request->NodeTypes[i]);
            if (!QxStatusIsBad(status)) status = parseNodeType(description, result);
            // A description that could not be copied or parsed refuses its own node type and
            // leaves the others in play. The query goes on even if no type is left; it then finds
            // no candidates.
            if (QxStatusIsBad(status)) result.m_statusCode = static_cast<unsigned int>(status);
            // A node type with a refused data description shows its data status codes.
            allAccepted = allAccepted && result.m_statusCode == OpcUa_Good && result.m_noOfDataStatusCodes == 0;
        }
        // An empty list stands for "everything accepted", both in the response and in
        // isNodeTypeUsable(). One refusal keeps the whole list, the Good entries included.
        if (allAccepted) m_state.parsingResults.clear();
    }

    if (!QxStatusIsBad(m_queryStatus)) {
        // Just the whole address space in its present state can be queried: a null view id, no
        // timestamp and version 0. Each other choice has its own status code.
        if (QxStatusIsBad(m_state.view.set(request->View)))
            m_queryStatus = Status(OpcUa_BadInvalidArgument);
        else if (!m_state.view.m_viewId.isNull_API())
            m_queryStatus = Status(OpcUa_BadViewIdUnknown);
        else if (!m_state.view.m_timestamp.isNull())
            m_queryStatus = Status(OpcUa_BadViewTimestampInvalid);
        else if (m_state.view.m_viewVersion != 0)
            m_queryStatus = Status(OpcUa_BadViewVersionInvalid);
    }

    if (!QxStatusIsBad(m_queryStatus)) {
        /* Bounded and charged before the filter is copied or walked: one
         * beyond a bound or a budget costs no more than its decoding and one
         * walk over it. */
        const int elements = request->Filter.Elements != nullptr ? request->Filter.NoOfElements : 0;
        unsigned long long bytes = 0;
        const tagEnumStatusCode bounded = QxFilterBounds::checkContentFilter(request->Filter, bytes);
        // The charge object is made only after the bounds check passed, so a null pointer with a
        // good bounded status can mean nothing but lack of memory.
        std::shared_ptr<QxFilterElementCharge> charge(
            QxStatusIsBad(bounded) ? nullptr : new (std::nothrow) QxFilterElementCharge());
        if (QxStatusIsBad(bounded)) {
            m_queryStatus = bounded;
        } else if (!charge) {
            m_queryStatus = Status(OpcUa_BadOutOfMemory);
        } else {
            // Takes the element count and the byte count found by the bounds check. If the budget
            // refuses, the local pointer is the sole holder and the charge object goes away with
            // this block.
            const tagEnumStatusCode charged =
                charge->take(m_session.isNull() ? nullptr : m_session->getFilterElementBudget(),
                             elements > 0 ? static_cast<unsigned long long>(elements) : 0, bytes);
            if (QxStatusIsBad(charged))
                m_queryStatus = charged;
            else
                m_state.filterCharge = std::move(charge);
        }
    }

    if (!QxStatusIsBad(m_queryStatus)) {
        if (QxStatusIsBad(m_state.filter.set(request->Filter))) {
            m_queryStatus = Status(OpcUa_BadInvalidArgument);
        } else {
            QxContentFilterTreeWalker walker;
            QxContentFilterValidator validator(QxContentFilterValidator::ContentFilterValidationMode_QueryFilter);
            walker.registerVisitor(&validator);
            bool ok = true;
            // Two outcomes have to be good: the walk itself and the validator's verdict in ok. On
            // refusal m_filterResult stays filled, since the QueryFirst response carries it even
            // when the query status is bad.
            const tagEnumStatusCode walked = walker.traverse(m_state.filter, m_filterResult, ok);
            if (QxStatusIsBad(walked) || !ok) {
                m_queryStatus = Status(OpcUa_BadContentFilterInvalid);
            } else {
                m_filterResult.clear();  // compiled by start(), outside s_LifeTimeSemaphore
            }
        }
    }

    KwCmnPointer<QxApplication> application = QxApplication::instance();
    const unsigned int own = application.isNull() ? 0 : application->getMaxDataSetsToReturn_API();
    const unsigned int asked = request->MaxDataSetsToReturn;
    // 0 means no limit on either side, and the smaller of two real limits wins. Own 100 and asked
    // 30 give 30, own 100 and asked 0 give 100, and 0 with 0 gives 0xFFFFFFFF.
    if (own != 0 && asked != 0)
        m_state.maxDataSets = asked < own ? asked : own;
    else if (own != 0 || asked != 0)
        m_state.maxDataSets = own != 0 ? own : asked;
    else
        m_state.maxDataSets = 0xFFFFFFFFu;
    m_state.maxReferences = request->MaxReferencesToReturn;
    return Status(OpcUa_Good);
}

// Unlike for a QueryFirst, refusals are returned here and not stored in m_queryStatus, because
// without its point the query has no state to run on.
tagEnumStatusCode QxServerQueryTransaction::setClientRequest(const OpcUa_QueryNextRequest* request) {
    m_serviceType = ServiceType_QueryNext;
    if (m_session.isNull()) return Status(OpcUa_BadSessionClosed);
    if (request == nullptr) return Status(OpcUa_BadInvalidArgument);
    unsigned int id = 0;
    // A negative length is refused before the parser sees it.
    if (request->ContinuationPoint.Length < 0 ||
        !QxServerContinuationPoint::parseClientContinuationPoint(request->ContinuationPoint.Data,
                                                                 request->ContinuationPoint.Length, id))
        return Status(OpcUa_BadContinuationPointInvalid);
    // This counted reference keeps the point alive after the session has let go of it, so its
    // state can still be taken over below.
    KwCmnPointer<QxServerContinuationPoint> found;
    tagEnumStatusCode status;
    {
        // Finding and removing happen under one hold of the session's lock. The block ends that
        // hold before m_queryLock is taken, so the two are not nested here.
        NaltoUtil::SyncLock session(m_session->getLock());
        found = m_session->findContinuationPoint(QxServerContinuationPoint::Query, id);
        if (found.isNull()) return Status(OpcUa_BadContinuationPointInvalid);
        // Taken out first: of two calls naming the same point only one gets it.
        status = m_session->removeContinuationPoint(found.get(), false);
    }
    NaltoUtil::SyncLock guard(m_queryLock);
    // A release takes over no state and jumps to the response, which then has neither data sets
    // nor a new continuation point.
    if (request->ReleaseContinuationPoint) {
        m_step = Step_SendResponse;
        return status;
    }
    if (QxStatusIsBad(status)) return status;
    // The cast holds because the lookup asked for points of the kind Query.
    QxQueryState& stored = static_cast<QxServerQueryContinuationPoint*>(found.get())->getState();
    const tagEnumStatusCode taken = m_state.takeOver(stored, stored.dataSets, 0);
    if (QxStatusIsBad(taken)) return taken;
    // Waiting data sets are delivered before the walk goes on. With a maximum of 10 and 25
    // waiting, this call sends 10 and step 6 puts 15 into a new point. A new pass starts once none
    // are waiting.
    m_step = m_state.dataSets.empty() ? Step_DetermineNodes : Step_CreateContinuationPoint;
    return status;
}

// ------------------------------------------------------------------ step machine

void QxServerQueryTransaction::execute() {
    // Held for the whole run, so other threads wait until the machine pauses or finishes. The lock
    // is recursive, which lets methods called from a step take it again on the same thread.
    NaltoUtil::SyncLock guard(m_queryLock);
    while (m_step < Step_Finished) {
        // Checked at the top of each round, so a bad status from any step or from the request
        // skips the remaining work and is answered by step 7.
        if (QxStatusIsBad(m_queryStatus)) m_step = Step_SendResponse;
        tagEnumStatusCode status;
        switch (m_step) {
            case Step_DetermineNodes:
                status = doDetermineNodesToAnalyze();
                break;
            case Step_DetermineWhereReads:
                status = doDetermineAttributesToReadForWhereClauseEvaluation();
                break;
            case Step_ReadWhere:
                status = doReadAttributesForWhereClauseEvaluation();
                break;
            case Step_EvaluateWhere:
                status = doEvaluateWhereClause();
                break;
            case Step_DetermineSelectReads:
                status = doDetermineAttributesToReadForSelectClauseEvaluation();
                break;
            case Step_ReadSelect:
                status = doReadAttributesForSelectClauseEvaluation();
                break;
            case Step_CreateContinuationPoint:
                status = doCreateContinuationPoint();
                break;
            case Step_SendResponse:
                status = doSendResponse();
                if (QxStatusIsBad(status))
                    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                                  "An error occurred while sending Query response: "
                                      << QxGetEnumStatusCodeString(status));
                // Set whether or not sending worked: a failed send is logged and not tried again.
                // The continue passes by the status handling below, which would otherwise record
                // the failure as the query's status.
                m_step = Step_Finished;
                continue;
            default:
                // The next round sees the bad status and turns to the response, so an unknown step
                // value cannot loop forever.
                m_queryStatus = Status(OpcUa_BadInternalError);
                continue;
        }
        // The pause leaves m_step on the read step and gives up the lock on return, so that the
        // thread completing the read can enter.
        if (static_cast<unsigned int>(status) == OpcUa_GoodCompletesAsynchronously) return;
        // Going on means adding one to m_step, so the values of Step must stay consecutive and in
        // running order.
        if (QxStatusIsBad(status))
            m_queryStatus = status;
        else
            ++m_step;
    }
}

// Only the type's own code counts. A type with a refused data description still takes part, and
// isDataDescriptionUsable() leaves out just that description.
bool QxServerQueryTransaction::isNodeTypeUsable(size_t index) const {
    if (m_state.parsingResults.empty()) return true;
    return index < m_state.parsingResults.size() && m_state.parsingResults[index].m_statusCode == OpcUa_Good;
}

// Expects index to be a valid node type. A type without a code list had every description
// accepted, even if the results exist because of some other type.
bool QxServerQueryTransaction::isDataDescriptionUsable(size_t index, size_t j) const {
    if (m_state.parsingResults.empty()) return true;
    const ParsingResultStruct& result = m_state.parsingResults[index];
    if (result.m_dataStatusCodes == nullptr || j >= result.m_noOfDataStatusCodes) return true;
    return !QxStatusIsBad(QxStatus(result.m_dataStatusCodes[j]));
}

// A null walk counts as ended, so a state without an iterator asks for no further pass.
bool QxServerQueryTransaction::isWalkEnded() const { return m_state.walk.isNull() || m_state.walk->isEnd(); }

tagEnumStatusCode QxServerQueryTransaction::doDetermineNodesToAnalyze() {
    // Kept for the whole pass, as the iterator and the type checks follow live nodes. The node
    // limit below bounds how long other sessions wait for it.
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return Status(OpcUa_BadInternalError);
    m_candidates.clear();
    m_nodesExamined = 0;
    // Only a QueryFirst starts at the root; a QueryNext continues with the iterator taken from its
    // continuation point.
    if (m_serviceType == ServiceType_QueryFirst) {
        m_state.walk = root->getIterator();
        if (m_state.walk.isNull()) return Status(OpcUa_BadOutOfMemory);
    }
    if (m_state.walk.isNull()) return Status(OpcUa_Good);
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    const unsigned int limit = application.isNull() ? QxApplication::cMaxNodesToAnalyzePerQueryRequest
                                                    : application->getMaxNodesToAnalyzePerQueryRequest_API();
    QxServerAddressSpaceIterator& walk = *m_state.walk;
    // The walk moves past a node before the limit is tested again, so no pass repeats the last
    // node of the one before. With a limit of 1000 and 2500 nodes, the passes examine 1000, 1000
    // and 500.
    for (; m_nodesExamined < limit && !walk.isEnd(); walk.moveNext()) {
        // Counts each position, also those without a node or of another node class. Otherwise a
        // stretch without matches could make a pass run far beyond the limit.
        ++m_nodesExamined;
        KwCmnPointer<QxServerBaseNode> node = walk.getNode();
        if (node.isNull()) continue;
        const unsigned int nodeClass = node->getNodeClass_API();
        if (nodeClass != QxNodeClass::Object && nodeClass != QxNodeClass::Variable) continue;
        for (size_t i = 0; i < m_state.nodeTypes.size(); ++i) {
            if (!isNodeTypeUsable(i)) continue;
            const NodeTypeDescriptionStruct& type = m_state.nodeTypes[i];
            // One matching type is enough to make the node a candidate, hence the break. The map
            // keeps one entry per NodeId, so a node the walk meets twice in a pass is still a
            // single candidate.
            if (node->isInstanceOfUaType(&type.m_typeDefinitionNode.m_nodeId, type.m_includeSubTypes != 0)) {
                m_candidates.emplace(node->getNodeId(), node);
                break;
            }
        }
    }
    return Status(OpcUa_Good);
}

/* The candidates are counted references, so they stay while the client's
 * expression runs without s_LifeTimeSemaphore; the evaluator takes it for
 * each read of a candidate only, and every other session gets its turn
 * between them. */
tagEnumStatusCode QxServerQueryTransaction::doEvaluateWhereClause() {
    // No increment in the loop head: erase() returns the following element, and the iterator of an
    // erased entry must not be advanced.
    for (auto it = m_candidates.begin(); it != m_candidates.end();) {
        bool passes = false;
        const tagEnumStatusCode status = QxContentFilterEvaluator::evaluateQueryFilter(
            m_state.filter, it->second.get(), passes, m_state.compiledFilter.get(), s_LifeTimeSemaphore);
        // A candidate whose evaluation fails is dropped like one that doesn't match; the query
        // itself goes on with the others.
        if (QxStatusIsBad(status) || !passes)
            it = m_candidates.erase(it);
        else
            ++it;
    }
    return Status(OpcUa_Good);
}

tagEnumStatusCode QxServerQueryTransaction::doCreateContinuationPoint() {
    const size_t count = m_state.dataSets.size();
    const size_t maximum = m_state.maxDataSets;
    // No point is needed when everything fits and the walk is over. An unfinished walk needs one
    // even if this pass produced no data set, or the client could not reach the remaining nodes.
    if (count <= maximum && isWalkEnded()) return Status(OpcUa_Good);
    KwCmnPointer<QxServerQueryContinuationPoint> point(new (std::nothrow) QxServerQueryContinuationPoint());
    if (point.isNull()) return Status(OpcUa_BadOutOfMemory);
    // The data sets beyond the maximum wait in the point.
    tagEnumStatusCode status =
        point->getState().takeOver(m_state, m_state.dataSets, count > maximum ? maximum : count);
    // By now the surplus has left m_state, so the response carries at most the maximum. A failure
    // here or below becomes the query status, and the response then goes out without data sets.
    if (QxStatusIsBad(status)) return status;
    if (m_session.isNull()) return Status(OpcUa_BadSessionClosed);
    // Added to the session only when its state is complete, because from then on a QueryNext can
    // find it.
    status = m_session->addContinuationPoint(point.get());
    if (QxStatusIsBad(status)) return status;
    // Set last, so that a response cannot name a point the session did not accept.
    m_point = point;
    return status;
}

// Runs with m_queryLock held by execute(); getClientResponse() takes the same lock, so a call back
// from the stack adapter on this thread depends on the lock being recursive.
tagEnumStatusCode QxServerQueryTransaction::doSendResponse() {
    if (m_serviceType == ServiceType_QueryFirst) return FoundationStack::serverEndQueryFirst(this);
    if (m_serviceType == ServiceType_QueryNext) return FoundationStack::serverEndQueryNext(this);
    return Status(OpcUa_BadInternalError);
}

// ------------------------------------------------------------------ responses

tagEnumStatusCode QxServerQueryTransaction::fillDataSets(int& count, OpcUa_QueryDataSet*& sets) {
    count = 0;
    sets = nullptr;
    const size_t size = m_state.dataSets.size();
    if (size == 0) return Status(OpcUa_Good);
    // Keeps the byte size within 31 bits, so neither the cast to OpcUa_UInt32 nor the int count
    // below can lose digits.
    if (size > 0x7FFFFFFFu / sizeof(OpcUa_QueryDataSet)) return Status(OpcUa_BadOutOfMemory);
    sets = static_cast<OpcUa_QueryDataSet*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size * sizeof(OpcUa_QueryDataSet))));
    if (sets == nullptr) return Status(OpcUa_BadOutOfMemory);
    // Every element is initialized and the count set before the first one is filled. If get()
    // fails halfway, the caller can then clear the whole array, filled or not.
    for (size_t i = 0; i < size; ++i) OpcUa_QueryDataSet_Initialize(&sets[i]);
    count = static_cast<int>(size);
    const PreferredLocales locales = m_session.isNull() ? PreferredLocales() : m_session->getPreferredLocales();
    for (size_t i = 0; i < size; ++i) {
        const tagEnumStatusCode status = m_state.dataSets[i].get(sets[i], locales);
        if (QxStatusIsBad(status)) return status;
    }
    return Status(OpcUa_Good);
}

// Has to come after the last clearing of the response, which would wipe the header again. A
// failure to build the body takes precedence over the query's own status.
void QxServerQueryTransaction::fillHeader(OpcUa_ResponseHeader& header, tagEnumStatusCode built) {
    // A response whose body could not be built says so instead of passing for complete.
    header.ServiceResult = static_cast<OpcUa_StatusCode>(QxStatusIsBad(built) ? built : m_queryStatus);
    header.RequestHandle = m_requestHandle;
    header.Timestamp = OpcUa_DateTime_UtcNow();
    // The point becomes valid for the client only if the response that names it was built.
    if (!QxStatusIsBad(built) && !m_point.isNull()) m_point->setClientContinuationPointIsValid(true);
}

tagEnumStatusCode QxServerQueryTransaction::getClientResponse(OpcUa_QueryFirstResponse* response) {
    if (response == nullptr) return Status(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(m_queryLock);
    OpcUa_QueryFirstResponse_Clear(response);
    tagEnumStatusCode status = Status(OpcUa_Good);
    // A refused query gets no data sets and no point, but the parsing results and the filter
    // result below are still filled, so the client learns what was refused.
    if (!QxStatusIsBad(m_queryStatus)) {
        status = fillDataSets(response->NoOfQueryDataSets, response->QueryDataSets);
        if (!QxStatusIsBad(status) && !m_point.isNull()) status = m_point->getClientBytes(response->ContinuationPoint);
    }
    if (!QxStatusIsBad(status)) {
        status = RecordList::ToStack(response->NoOfParsingResults, response->ParsingResults,
                                     static_cast<unsigned int>(m_state.parsingResults.size()),
                                     m_state.parsingResults.data(), OpcUa_ParsingResult_Initialize,
                                     [](const ParsingResultStruct& r, OpcUa_ParsingResult& s) { return r.get(s); });
    }
    if (!QxStatusIsBad(status)) status = m_filterResult.get(response->FilterResult);
    // Drops a half-built body, so a failed response consists of its header alone. The return value
    // tells whether building worked, not how the query ended.
    if (QxStatusIsBad(status)) OpcUa_QueryFirstResponse_Clear(response);
    fillHeader(response->ResponseHeader, status);
    return status;
}

tagEnumStatusCode QxServerQueryTransaction::getClientResponse(OpcUa_QueryNextResponse* response) {
    if (response == nullptr) return Status(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(m_queryLock);
    OpcUa_QueryNextResponse_Clear(response);
    tagEnumStatusCode status = Status(OpcUa_Good);
    if (!QxStatusIsBad(m_queryStatus)) {
        // Parsing results and filter result belong to the QueryFirst response; here there are just
        // data sets and the point for the following call.
        status = fillDataSets(response->NoOfQueryDataSets, response->QueryDataSets);
        if (!QxStatusIsBad(status) && !m_point.isNull())
            status = m_point->getClientBytes(response->RevisedContinuationPoint);
    }
    if (QxStatusIsBad(status)) OpcUa_QueryNextResponse_Clear(response);
    fillHeader(response->ResponseHeader, status);
    return status;
}

// ------------------------------------------------------------------ accessors

unsigned int QxServerQueryTransaction::getStep() {
    // Waits while execute() runs on another thread, so the caller sees the step at which the
    // machine paused or stopped, not one in passing.
    NaltoUtil::SyncLock guard(m_queryLock);
    return m_step;
}

tagEnumStatusCode QxServerQueryTransaction::getQueryStatus() {
    NaltoUtil::SyncLock guard(m_queryLock);
    return m_queryStatus;
}

// Stays 0 for a QueryNext that only delivered waiting data sets, as no pass ran in it.
unsigned long long QxServerQueryTransaction::getNodesExamined() {
    NaltoUtil::SyncLock guard(m_queryLock);
    return m_nodesExamined;
}

// Null when nothing was left over or the point could not be added to the session.
KwCmnPointer<QxServerQueryContinuationPoint> QxServerQueryTransaction::getContinuationPoint() {
    NaltoUtil::SyncLock guard(m_queryLock);
    return m_point;
}

// Copies every data set under the lock, so the result stays usable while the transaction goes on.
// Those moved into the continuation point are not among them.
std::vector<QueryDataSetStruct> QxServerQueryTransaction::getDataSets() {
    NaltoUtil::SyncLock guard(m_queryLock);
    return std::vector<QueryDataSetStruct>(m_state.dataSets.begin(), m_state.dataSets.end());
}

std::vector<ParsingResultStruct> QxServerQueryTransaction::getParsingResults() {
    NaltoUtil::SyncLock guard(m_queryLock);
    return m_state.parsingResults;
}
