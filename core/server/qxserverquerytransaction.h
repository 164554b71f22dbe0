/* QueryFirst and QueryNext, answered by the server itself.
 *
 * One call becomes one QxServerQueryTransaction. It walks the address space
 * depth first in passes: a pass examines at most the application's number of
 * nodes per request, keeps the Objects and Variables that are instances of
 * the requested types, filters them with the where clause and builds one
 * data set per node and matching type. What is left (the position of the
 * walk, data sets beyond the client's maximum) goes into a
 * QxServerQueryContinuationPoint for the next QueryNext, so the work of one
 * call is bounded by its pass, whatever the client asks.
 *
 * The values the where clause needs and the data to return are read through
 * internal Read transactions (QxServerQueryReadTransaction) that the
 * application's Read handling serves on "Qx:Global Worker Thread"; a pass
 * pauses there and resumes on the thread that completes the last read.
 *
 * The step machine, run under the transaction's own recursive lock:
 *   0 determine the candidates     4 determine the select reads
 *   1 determine the where reads    5 read them (may pause)
 *   2 read them (may pause)        6 make the continuation point
 *   3 evaluate the where clause    7 send the response; 8 finished
 *
 * The where clause is compiled once when the request is accepted and its
 * elements are charged to the session's and the server's filter element
 * budgets until the query and its continuation point are gone. Step 3 holds
 * counted references to its candidates and evaluates the client's
 * expression without s_LifeTimeSemaphore; the evaluator takes that lock
 * only while it reads a candidate, and steps 1 and 4 only while they follow
 * the paths of one candidate (lock order: the transaction's lock, then
 * s_LifeTimeSemaphore). The paths themselves are bounded: their elements
 * count as operations of the request, each element's node set is capped
 * by QxServerBaseNode::getMaxPathMatches(), and the references a path
 * ends in by MaxReferencesToReturn. */
#ifndef QXSERVERQUERYTRANSACTION_H_
#define QXSERVERQUERYTRANSACTION_H_

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/server/qxcontentfilterevaluator.h"
#include "core/server/qxfilterelementbudget.h"
#include "core/server/qxserveraddressspaceiterator.h"
#include "core/server/qxservercontinuationpoint.h"
#include "core/server/qxserverdatatransaction.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/types/filterstructs.h"
#include "core/types/servicestructs.h"
#include "nalto_sync.h"
#include "nalto_workitem.h"
#include "ostrik_export.h"

struct _OpcUa_QueryFirstRequest;
struct _OpcUa_QueryFirstResponse;
struct _OpcUa_QueryNextRequest;
struct _OpcUa_QueryNextResponse;
class QxServerQueryContinuationPoint;
class QxServerQueryReadTransaction;

/* Candidates in NodeId order, so that a pass produces its data sets in a
 * fixed order; keyed by a copy of the NodeId taken when the node joined, so
 * that a node whose NodeId changes while a pass waits for a read cannot
 * break the order. */
typedef std::map<NodeIdStruct, KwCmnPointer<QxServerBaseNode>, NodeIdStruct_less> QxQueryCandidateSet;
typedef std::vector<KwCmnPointer<QxServerBaseNode>> QxQueryNodeList;
// (data set index, value index) of a value a select read fills.
typedef std::pair<unsigned long long, unsigned long long> QxQueryValuePosition;
typedef std::vector<QxQueryValuePosition> QxQueryValuePositions;

// What a pass leaves for the next QueryNext; shared by the transaction and its point.
struct OSTRIK_EXPORT QxQueryState {
    ViewDescriptionStruct view;
    std::vector<NodeTypeDescriptionStruct> nodeTypes;
    ContentFilterStruct filter;
    // The filter's Like patterns, compiled once; shared with the continuation point.
    std::shared_ptr<const QxCompiledContentFilter> compiledFilter;
    // The filter's elements, charged until the last holder of the state is gone.
    std::shared_ptr<QxFilterElementCharge> filterCharge;
    unsigned int maxDataSets = 0xFFFFFFFFu;
    unsigned int maxReferences = 0;
    KwCmnPointer<QxServerAddressSpaceIterator> walk;
    std::vector<ParsingResultStruct> parsingResults;
    // A deque, so that appending never copies the data sets made before.
    std::deque<QueryDataSetStruct> dataSets;

    /* Copies the request's part (view, node types, filter, limits, walk,
     * parsing results) and moves the data sets from index first on out of
     * from (their values change hands, nothing is deep-copied). */
    tagEnumStatusCode takeOver(const QxQueryState& request, std::deque<QueryDataSetStruct>& from, size_t first);
};

class OSTRIK_EXPORT QxServerQueryTransaction : public QxServerDataTransaction {
public:
    enum Step : unsigned int {
        Step_DetermineNodes = 0,
        Step_DetermineWhereReads = 1,
        Step_ReadWhere = 2,
        Step_EvaluateWhere = 3,
        Step_DetermineSelectReads = 4,
        Step_ReadSelect = 5,
        Step_CreateContinuationPoint = 6,
        Step_SendResponse = 7,
        Step_Finished = 8
    };

    // A QueryFirst (service type 32) until a QueryNext request is set.
    QxServerQueryTransaction(QxServerSession* session, void* endpointHandle, void* stackContext,
                             unsigned int requestHandle, const char* auditEntryId, unsigned int returnDiagnostics,
                             unsigned int timeoutHint);
    ~QxServerQueryTransaction() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerQueryTransaction; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerQueryTransaction; }
    // The library answers the query itself: nothing to complete from outside.
    tagEnumStatusCode complete_API(tagEnumStatusCode) override;
    // Compiles an accepted QueryFirst's where clause, then runs the step machine; Good.
    tagEnumStatusCode start() override;
    void onRequestCompleted() override {}

    /* Validates and stores a QueryFirst request: Good, BadInvalidArgument for
     * null, BadInternalError without an address space root. Every other
     * finding is answered in the response. */
    tagEnumStatusCode setClientRequest(const _OpcUa_QueryFirstRequest* request);
    /* Takes over the point a QueryNext names; a bad answer is for a service
     * fault: BadSessionClosed, BadInvalidArgument, BadContinuationPointInvalid. */
    tagEnumStatusCode setClientRequest(const _OpcUa_QueryNextRequest* request);

    // Runs the steps until the machine finishes or pauses for a read.
    void execute();
    // An internal read completed: its results are merged and the machine runs on.
    void onUpdateAttributeValuesCompleted(QxServerQueryReadTransaction* readTransaction);

    // Fill the stack's response (cleared first) for the adapter.
    tagEnumStatusCode getClientResponse(_OpcUa_QueryFirstResponse* response);
    tagEnumStatusCode getClientResponse(_OpcUa_QueryNextResponse* response);
    tagEnumStatusCode doSendResponse();
    void end() {}

    // Whether the path ends in a reference: its last element has an empty target name.
    static bool endsInReference(const RelativePathStruct& path);

    // For tests and diagnostics.
    unsigned int getStep();
    tagEnumStatusCode getQueryStatus();
    // Nodes the walk visited in the last pass.
    unsigned long long getNodesExamined();
    KwCmnPointer<QxServerQueryContinuationPoint> getContinuationPoint();
    // Data sets in production order, as the response carries them.
    std::vector<QueryDataSetStruct> getDataSets();
    std::vector<ParsingResultStruct> getParsingResults();

protected:
    // The steps; each answers Good, GoodCompletesAsynchronously (pause) or a bad status.
    tagEnumStatusCode doDetermineNodesToAnalyze();
    tagEnumStatusCode doDetermineAttributesToReadForWhereClauseEvaluation();
    tagEnumStatusCode doReadAttributesForWhereClauseEvaluation();
    tagEnumStatusCode doEvaluateWhereClause();
    tagEnumStatusCode doDetermineAttributesToReadForSelectClauseEvaluation();
    tagEnumStatusCode doReadAttributesForSelectClauseEvaluation();
    tagEnumStatusCode doCreateContinuationPoint();

private:
    // Whether node type i takes part: no parsing results, or its own is Good.
    bool isNodeTypeUsable(size_t index) const;
    // Whether data description j of node type i was accepted.
    bool isDataDescriptionUsable(size_t index, size_t j) const;
    bool isWalkEnded() const;
    tagEnumStatusCode parseNodeType(const NodeTypeDescriptionStruct& description, ParsingResultStruct& result);
    tagEnumStatusCode makeDataSet(const QxServerBaseNode& candidate, const NodeTypeDescriptionStruct& type);
    tagEnumStatusCode addSelectReads(const QxServerBaseNode& candidate, size_t typeIndex);
    /* Queues one internal read of every entry of the map, with each entry's
     * context; GoodCompletesAsynchronously when queued. */
    template <class Map, class SetContext>
    tagEnumStatusCode queueReads(const Map& reads, SetContext setContext);
    void mergeWhereReads(QxServerQueryReadTransaction& reads);
    // The where clause's Like patterns, once per QueryFirst (BadOutOfMemory into the query status).
    void compileFilter();
    void removeCandidate(const KwCmnPointer<QxServerBaseNode>& node);
    void mergeSelectReads(QxServerQueryReadTransaction& reads);
    tagEnumStatusCode fillDataSets(int& count, struct _OpcUa_QueryDataSet*& sets);
    void fillHeader(struct _OpcUa_ResponseHeader& header, tagEnumStatusCode built);

    unsigned int m_step;
    NaltoUtil::Sync m_queryLock;
    QxQueryCandidateSet m_candidates;
    std::map<ReadValueIdStruct, QxQueryNodeList> m_whereReads;
    std::map<ReadValueIdStruct, QxQueryValuePositions> m_selectReads;
    QxQueryState m_state;
    tagEnumStatusCode m_queryStatus;
    KwCmnPointer<QxServerQueryContinuationPoint> m_point;
    ContentFilterResultStruct m_filterResult;
    unsigned long long m_nodesExamined;
    // Values of the current pass whose path ended with BadTooManyMatches.
    unsigned long long m_tooManyMatches = 0;
};

class OSTRIK_EXPORT QxServerQueryContinuationPoint : public QxServerContinuationPoint {
public:
    QxServerQueryContinuationPoint();
    ~QxServerQueryContinuationPoint() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerQueryContinuationPoint; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerQueryContinuationPoint;
    }
    tagEnumContinuationPointType getType_API() override { return static_cast<tagEnumContinuationPointType>(Query); }

    QxQueryState& getState() { return m_state; }

    // Its record, the request's parts it copied and the data sets left for the next QueryNext.
    unsigned long long getHeldBytes() override;

private:
    QxQueryState m_state;
};

/* One read of a query pass: the candidates whose where clause needs the
 * value, or the data set values it fills. */
class OSTRIK_EXPORT QxServerQueryReadRequest : public QxServerReadRequest {
public:
    QxServerQueryReadRequest(QxServerReadTransaction* parent, const ReadValueIdStruct& valueId);
    ~QxServerQueryReadRequest() override;

    const QxQueryNodeList& getWhereClauseContext() const { return m_whereContext; }
    void setWhereClauseContext(const QxQueryNodeList& nodes) { m_whereContext = nodes; }
    const QxQueryValuePositions& getSelectClauseContext() const { return m_selectContext; }
    void setSelectClauseContext(const QxQueryValuePositions& positions) { m_selectContext = positions; }

private:
    QxQueryNodeList m_whereContext;
    QxQueryValuePositions m_selectContext;
};

/* The reads of one query step, served by the application's Read handling
 * like a client's Read. It is internal: no stack context, and the
 * stack-answer flag cleared, so that it never counts as cancelled. Its end
 * hands the results to the query instead of sending a response. */
class OSTRIK_EXPORT QxServerQueryReadTransaction : public QxServerReadTransaction {
public:
    QxServerQueryReadTransaction(QxServerQueryTransaction* owner, double maxAge, QxServerSession* session,
                                 const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint);
    ~QxServerQueryReadTransaction() override;

    tagEnumStatusCode complete() override;
    // Lets go of requests and owner without telling the owner (a read that could not be queued).
    void abandon();

private:
    KwCmnPointer<QxServerQueryTransaction> m_owner;
};

// Starts an internal read on the worker thread ("ServerQueryRead").
class OSTRIK_EXPORT QxServerQueryReadWorkItem : public NaltoUtil::WorkItem {
public:
    explicit QxServerQueryReadWorkItem(QxServerQueryReadTransaction* transaction);
    ~QxServerQueryReadWorkItem() override;
    void execute() override;

private:
    KwCmnPointer<QxServerQueryReadTransaction> m_transaction;
};

#endif
