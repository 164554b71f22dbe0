/* The classes of the service calls that reach the application as
 * transactions (Read, Write, the three history reads, Call, Browse,
 * BrowseNext and TranslateBrowsePathsToNodeIds), their requests and the
 * continuation points of Browse and the history reads (the bases and the
 * completion protocol are in datatransaction.h).
 *
 * The accessors that each class shares with its siblings (request lists,
 * item status, DiagnosticInfo, continuation points) are generated from
 * data/api/requestaccessors.tsv by tools/gen_requestaccessors.py; their
 * declarations here must match that table (the generator checks it).
 *
 * Every default handleRequests serves its requests from the address space:
 * Read and Write hand each item to its node (an item the server already
 * refused keeps its status, an unknown node is BadNodeIdUnknown, an index
 * range on another attribute than Value BadIndexRangeNoData, a Write's range
 * that does not parse its parse status; the node's handleReadRequest or
 * handleWriteRequest completes it); Browse, BrowseNext and
 * TranslateBrowsePathsToNodeIds answer from the address space; Call hands
 * each request to its method; the history reads hand each request to the
 * node that holds the history (a Variable's data, an Object's events). The
 * call itself answers Good. An application serves a call itself by
 * overriding handleRequests. */
#ifndef VELQUIN_SERVER_TRANSACTIONS_H_
#define VELQUIN_SERVER_TRANSACTIONS_H_

#include <mutex>
#include <vector>

#include "basenode.h"
#include "datatransaction.h"
#include "nodeclasses.h"
#include "../value.h"
#include "variable.h"
#include "../values/aggregateconfiguration.h"
#include "../values/eventfilter.h"
#include "../values/historyeventfieldlist.h"
#include "../values/nodeid.h"
#include "../values/numericrange.h"
#include "../values/bytestring.h"
#include "../values/datavalue.h"
#include "../values/datetime.h"
#include "../values/diagnosticinfo.h"
#include "../values/browsepathtarget.h"
#include "../values/readvalueid.h"
#include "../values/referencedescription.h"
#include "../values/relativepath.h"
#include "../values/viewdescription.h"
#include "../values/writevalue.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

// ---------------------------------------------------------------- continuation points

class OSTRIK_EXPORT BrowseContinuationPoint : public ContinuationPoint {
public:
    BrowseContinuationPoint();
    explicit BrowseContinuationPoint(bool);
    // The twin of the core continuation point handle.
    explicit BrowseContinuationPoint(void* handle);
    ~BrowseContinuationPoint() override;

    // Browse (0).
    tagEnumContinuationPointType getType() const override;
    /* The context in byte string form: a 32-bit length, then the bytes.
     * Setting answers BadOutOfMemory when it cannot be stored; reading a
     * context shorter than 4 bytes (or one whose length exceeds its bytes)
     * gives an empty ByteString. */
    tagEnumStatusCode setContextFromByteString(const ByteString& bytes);
    ByteString getContextAsByteString() const;

    /* The reference iterator the default Browse handling resumes from. It is
     * kept here, typed, and nowhere else: the raw context is the
     * application's and is never read as a pointer. The default
     * Session::onDeleteContinuationPoint releases it; the point holds itself
     * while it holds an iterator, so the iterator lives as long as the core
     * point does, and both go when the point leaves its session (also when an
     * override of onDeleteContinuationPoint does not release it). Set it on
     * a point that setContinuationPoint filed with its session: a point that
     * never enters a session never leaves one, so its holder releases the
     * iterator itself (releaseReferenceIterator). */
    void setReferenceIterator(ObjectPointer<ReferenceIterator> iterator);
    ObjectPointer<ReferenceIterator> getReferenceIterator() const;
    // Drops the iterator and the point's hold on itself; answers whether there was one.
    bool releaseReferenceIterator();

    /* What the Browse that made the point asked for: its view, node,
     * reference type (the flat call's status), its effective maximum of
     * references per node, direction, subtype flag and masks (0, -1 or
     * false for a point without a core object). */
    tagEnumStatusCode getView(ViewDescription& view) const;
    tagEnumStatusCode getNodeIdToBrowse(NodeId& nodeId) const;
    tagEnumStatusCode getReferenceTypeId(NodeId& referenceTypeId) const;
    unsigned int getRequestedMaxReferencesPerNode() const;
    // The node, looked up on every call; null when there is none.
    ObjectPointer<BaseNode> getNodeToBrowse();
    ObjectPointer<const BaseNode> getNodeToBrowse() const;
    int getBrowseDirection() const;
    bool getIncludeSubtypes() const;
    unsigned int getNodeClassMask() const;
    unsigned int getResultMask() const;

private:
    mutable std::mutex m_iteratorLock;  // guards m_iterator; never held across a release
    ObjectPointer<ReferenceIterator> m_iterator;
};

/* The three history read points share their context forms: the byte string
 * form and the timestamp form (exactly the 8 bytes of a DateTime). */
class OSTRIK_EXPORT HistoryReadContinuationPoint : public ContinuationPoint {
public:
    tagEnumStatusCode setContextFromByteString(const ByteString& bytes);
    ByteString getContextAsByteString() const;
    // Null: BadInvalidArgument; BadOutOfMemory when it cannot be stored.
    tagEnumStatusCode setContextFromTimestamp(const IDateTime* time);
    tagEnumStatusCode setContextFromTimestamp(const DateTime& time);
    // A null DateTime when the context is not 8 bytes long.
    DateTime getContextAsTimestamp() const;
    // The kind the core reports for the point (the kind of the class without one).
    tagEnumContinuationPointType getType() const override;

protected:
    explicit HistoryReadContinuationPoint(tagEnumContinuationPointType kind);
    HistoryReadContinuationPoint(void* handle, tagEnumContinuationPointType kind);
    ~HistoryReadContinuationPoint() override;

private:
    const tagEnumContinuationPointType m_kind;
};

class OSTRIK_EXPORT HistoryReadRawContinuationPoint : public HistoryReadContinuationPoint {
public:
    HistoryReadRawContinuationPoint();
    explicit HistoryReadRawContinuationPoint(bool);
    explicit HistoryReadRawContinuationPoint(void* handle);
    ~HistoryReadRawContinuationPoint() override;
};

class OSTRIK_EXPORT HistoryReadProcessedContinuationPoint : public HistoryReadContinuationPoint {
public:
    HistoryReadProcessedContinuationPoint();
    explicit HistoryReadProcessedContinuationPoint(bool);
    explicit HistoryReadProcessedContinuationPoint(void* handle);
    ~HistoryReadProcessedContinuationPoint() override;
};

class OSTRIK_EXPORT HistoryReadEventContinuationPoint : public HistoryReadContinuationPoint {
public:
    HistoryReadEventContinuationPoint();
    explicit HistoryReadEventContinuationPoint(bool);
    explicit HistoryReadEventContinuationPoint(void* handle);
    ~HistoryReadEventContinuationPoint() override;
};

// ---------------------------------------------------------------- requests

/* Read: one item of the call. The views point into the core request's
 * records; the setters copy into them and bind the views again. */
class OSTRIK_EXPORT ReadRequest : public DataRequest {
public:
    explicit ReadRequest(bool);
    // A new core Read request of no transaction (completing it answers BadNothingToDo).
    ReadRequest();
    // The twin of the core request handle.
    explicit ReadRequest(void* handle);
    ~ReadRequest() override;

    // The item's NodeId, attribute, index range and encoding; null without a core request.
    const IReadValueId* getValueId() const;
    // The result; empty with Good when the call arrives, unless the server already set a bad status.
    const IDataValue* getDataValue() const;
    // Null: BadInvalidArgument; else the core's status of the copy.
    tagEnumStatusCode setDataValue(const IDataValue* value);
    tagEnumStatusCode setDataValue(const IDataValue& value);
    // The node the item names, looked up on first use and kept; null when there is none.
    ObjectPointer<BaseNode> getNode();
    ObjectPointer<const BaseNode> getNode() const;
    const IDiagnosticInfo* getDiagnosticInfo() const;
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo* info);
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo& info);
    // Binds the three views to the core request's records.
    void initMembers();

private:
    void bindDiagnosticInfo();
    InnerReadValueId m_valueId;
    InnerDataValue m_dataValue;
    InnerDiagnosticInfo m_diagnosticInfo;
    mutable std::mutex m_nodeLock;  // guards m_node; never held across a core call
    mutable ObjectPointer<BaseNode> m_node;
};

class OSTRIK_EXPORT WriteRequest : public DataRequest {
public:
    explicit WriteRequest(bool);
    // A new core Write request of no transaction.
    WriteRequest();
    explicit WriteRequest(void* handle);
    ~WriteRequest() override;

    // The item's NodeId, attribute, index range and value; null without a core request.
    IWriteValue* getWriteValue();
    // The item's result status.
    tagEnumStatusCode getStatusCode() const;
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);
    ObjectPointer<BaseNode> getNode();
    ObjectPointer<const BaseNode> getNode() const;
    const IDiagnosticInfo* getDiagnosticInfo() const;
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo* info);
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo& info);
    // Binds the write value and diagnostic info views.
    void initMembers();

private:
    void bindDiagnosticInfo();
    InnerWriteValue m_writeValue;
    InnerDiagnosticInfo m_diagnosticInfo;
    mutable std::mutex m_nodeLock;
    mutable ObjectPointer<BaseNode> m_node;
};

class OSTRIK_EXPORT MethodCallRequest : public DataRequest {
public:
    explicit MethodCallRequest(bool);
    MethodCallRequest();
    explicit MethodCallRequest(void* handle);
    ~MethodCallRequest() override;

    // The ObjectId and MethodId of the call; null without a core request.
    const INodeId* getObjectId() const;
    const INodeId* getMethodId() const;
    // Copies of the input arguments in call order; empty when there are none.
    std::vector<Value> getInputArguments() const;
    // Replaces the output arguments with copies (an empty list leaves none).
    tagEnumStatusCode setOutputArguments(const std::vector<Value>& values);
    // Does not complete the request.
    tagEnumStatusCode getStatusCode() const;
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);
    // Replaces the input argument results; setInputReturns is the same operation.
    tagEnumStatusCode setInputArgumentResults(const std::vector<tagEnumStatusCode>& results);
    tagEnumStatusCode setInputReturns(const std::vector<tagEnumStatusCode>& results);
    tagEnumStatusCode setInputArgumentDiagnosticInfos(const std::vector<DiagnosticInfo>& infos);
    const IDiagnosticInfo* getDiagnosticInfo() const;
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo* info);
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo& info);
    // Binds the ObjectId, MethodId and DiagnosticInfo views.
    void initMembers();

private:
    void bindDiagnosticInfo();
    InnerNodeId m_objectId;
    InnerNodeId m_methodId;
    InnerDiagnosticInfo m_diagnosticInfo;
};

/* The history read requests. createContinuationPoint makes a point of the
 * request's kind (BadInvalidState when the request has one already);
 * setContinuationPoint files it with the session and attaches it; the out
 * parameters are set only when the status is not bad. */
class OSTRIK_EXPORT HistoryReadRawRequest : public DataRequest {
public:
    explicit HistoryReadRawRequest(bool);
    HistoryReadRawRequest();
    explicit HistoryReadRawRequest(void* handle);
    ~HistoryReadRawRequest() override;

    // The item's NodeId and index range (empty without a core request).
    NodeId getNodeId() const;
    NumericRange getIndexRange() const;
    // The Variable the NodeId names, looked up on first use and kept; null when it names none.
    ObjectPointer<Variable> getVariable();
    ObjectPointer<const Variable> getVariable() const;
    /* Replaces the result's data values with copies (an empty vector clears
     * them). When the copies cannot be allocated the request is completed
     * with BadOutOfMemory, so the item never answers Good without its data. */
    tagEnumStatusCode setDataValues(const std::vector<DataValue>& values);
    tagEnumStatusCode getStatusCode() const;
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);
    const IDiagnosticInfo* getDiagnosticInfo() const;
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo* info);
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo& info);
    bool hasContinuationPoint() const;
    tagEnumStatusCode getContinuationPoint(ObjectPointer<HistoryReadRawContinuationPoint>& point) const;
    tagEnumStatusCode createContinuationPoint(ObjectPointer<HistoryReadRawContinuationPoint>& point);
    tagEnumStatusCode setContinuationPoint(ObjectPointer<HistoryReadRawContinuationPoint> point);
    tagEnumStatusCode deleteContinuationPoint();
    void initMembers();

private:
    void bindDiagnosticInfo();
    InnerDiagnosticInfo m_diagnosticInfo;
    mutable std::mutex m_variableLock;  // guards m_variable; never held across a core call
    mutable ObjectPointer<BaseNode> m_variable;
};

class OSTRIK_EXPORT HistoryReadProcessedRequest : public DataRequest {
public:
    HistoryReadProcessedRequest();
    explicit HistoryReadProcessedRequest(void* handle);
    ~HistoryReadProcessedRequest() override;

    // The item's NodeId and index range (empty without a core request).
    NodeId getNodeId() const;
    NumericRange getIndexRange() const;
    // The Variable the NodeId names, looked up on first use and kept; null when it names none.
    ObjectPointer<Variable> getVariable();
    ObjectPointer<const Variable> getVariable() const;
    /* Replaces the result's data values with copies (an empty vector clears
     * them). When the copies cannot be allocated the request is completed
     * with BadOutOfMemory, so the item never answers Good without its data. */
    tagEnumStatusCode setDataValues(const std::vector<DataValue>& values);
    // The aggregate the item asks for.
    NodeId getAggregateType() const;
    tagEnumStatusCode getStatusCode() const;
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);
    const IDiagnosticInfo* getDiagnosticInfo() const;
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo* info);
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo& info);
    bool hasContinuationPoint() const;
    tagEnumStatusCode getContinuationPoint(ObjectPointer<HistoryReadProcessedContinuationPoint>& point) const;
    tagEnumStatusCode createContinuationPoint(ObjectPointer<HistoryReadProcessedContinuationPoint>& point);
    tagEnumStatusCode setContinuationPoint(ObjectPointer<HistoryReadProcessedContinuationPoint> point);
    tagEnumStatusCode deleteContinuationPoint();
    void initMembers();

private:
    void bindDiagnosticInfo();
    InnerDiagnosticInfo m_diagnosticInfo;
    mutable std::mutex m_variableLock;  // guards m_variable; never held across a core call
    mutable ObjectPointer<BaseNode> m_variable;
};

class OSTRIK_EXPORT HistoryReadEventRequest : public DataRequest {
public:
    explicit HistoryReadEventRequest(bool);
    HistoryReadEventRequest();
    explicit HistoryReadEventRequest(void* handle);
    ~HistoryReadEventRequest() override;

    // The item's NodeId and index range (empty without a core request).
    NodeId getNodeId() const;
    NumericRange getIndexRange() const;
    // As setDataValues, with event field lists.
    tagEnumStatusCode setEvents(const std::vector<HistoryEventFieldList>& events);
    tagEnumStatusCode getStatusCode() const;
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);
    const IDiagnosticInfo* getDiagnosticInfo() const;
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo* info);
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo& info);
    bool hasContinuationPoint() const;
    tagEnumStatusCode getContinuationPoint(ObjectPointer<HistoryReadEventContinuationPoint>& point) const;
    tagEnumStatusCode createContinuationPoint(ObjectPointer<HistoryReadEventContinuationPoint>& point);
    tagEnumStatusCode setContinuationPoint(ObjectPointer<HistoryReadEventContinuationPoint> point);
    tagEnumStatusCode deleteContinuationPoint();
    void initMembers();

private:
    void bindDiagnosticInfo();
    InnerDiagnosticInfo m_diagnosticInfo;
};

class OSTRIK_EXPORT BrowseRequest : public DataRequest {
public:
    explicit BrowseRequest(bool);
    explicit BrowseRequest(void* handle);
    ~BrowseRequest() override;

    // The item's browse description; the NodeId getters clear their argument first.
    tagEnumStatusCode getNodeIdToBrowse(NodeId& nodeId) const;
    // The node to browse, looked up on first use and kept; null when there is none.
    ObjectPointer<BaseNode> getNodeToBrowse();
    ObjectPointer<const BaseNode> getNodeToBrowse() const;
    // 0 Forward, 1 Inverse, 2 Both.
    tagEnumBrowseDirection getBrowseDirection() const;
    // A null NodeId: any reference type.
    tagEnumStatusCode getReferenceTypeId(NodeId& referenceTypeId) const;
    bool getIncludeSubtypes() const;
    unsigned int getNodeClassMask() const;
    // 1 ReferenceType, 2 IsForward, 4 NodeClass, 8 BrowseName, 16 DisplayName, 32 TypeDefinition.
    unsigned int getResultMask() const;
    /* Replaces the result's references with copies (an empty vector clears
     * them): all or none; BadOutOfMemory or a copy's failure leaves none. */
    tagEnumStatusCode setReferences(const std::vector<ReferenceDescription>& references);

    tagEnumStatusCode getStatusCode() const;
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);
    const IDiagnosticInfo* getDiagnosticInfo() const;
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo* info);
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo& info);
    bool hasContinuationPoint() const;
    tagEnumStatusCode getContinuationPoint(ObjectPointer<BrowseContinuationPoint>& point) const;
    tagEnumStatusCode createContinuationPoint(ObjectPointer<BrowseContinuationPoint>& point);
    tagEnumStatusCode setContinuationPoint(ObjectPointer<BrowseContinuationPoint> point);
    tagEnumStatusCode deleteContinuationPoint();
    void initMembers();

private:
    void bindDiagnosticInfo();
    InnerDiagnosticInfo m_diagnosticInfo;
    mutable std::mutex m_nodeLock;  // guards m_node; never held across a core call
    mutable ObjectPointer<BaseNode> m_node;
};

// A BrowseNext item: the point the client sent back, which it may delete.
class OSTRIK_EXPORT BrowseNextRequest : public DataRequest {
public:
    explicit BrowseNextRequest(bool);
    BrowseNextRequest();
    explicit BrowseNextRequest(void* handle);
    ~BrowseNextRequest() override;

    // As BrowseRequest::setReferences.
    tagEnumStatusCode setReferences(const std::vector<ReferenceDescription>& references);

    tagEnumStatusCode getStatusCode() const;
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);
    const IDiagnosticInfo* getDiagnosticInfo() const;
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo* info);
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo& info);
    tagEnumStatusCode getContinuationPoint(ObjectPointer<BrowseContinuationPoint>& point) const;
    tagEnumStatusCode deleteContinuationPoint();
    void initMembers();

private:
    void bindDiagnosticInfo();
    InnerDiagnosticInfo m_diagnosticInfo;
};

class OSTRIK_EXPORT TranslateBrowsePathsToNodeIdsRequest : public DataRequest {
public:
    explicit TranslateBrowsePathsToNodeIdsRequest(bool);
    explicit TranslateBrowsePathsToNodeIdsRequest(void* handle);
    ~TranslateBrowsePathsToNodeIdsRequest() override;

    // The path's starting NodeId (the argument cleared first); the flat call's status.
    tagEnumStatusCode getStartingNodeId(NodeId& nodeId) const;
    // The starting node, looked up on first use and kept; null when there is none.
    ObjectPointer<BaseNode> getStartingNode();
    ObjectPointer<const BaseNode> getStartingNode() const;
    // The path's elements (the argument cleared first); the flat call's status.
    tagEnumStatusCode getRelativePath(RelativePath& path) const;
    // Replaces the result's targets with copies (an empty vector clears them): all or none.
    tagEnumStatusCode setTargets(const std::vector<BrowsePathTarget>& targets);

    tagEnumStatusCode getStatusCode() const;
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);
    const IDiagnosticInfo* getDiagnosticInfo() const;
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo* info);
    tagEnumStatusCode setDiagnosticInfo(const IDiagnosticInfo& info);
    void initMembers();

private:
    void bindDiagnosticInfo();
    InnerDiagnosticInfo m_diagnosticInfo;
    mutable std::mutex m_nodeLock;  // guards m_node; never held across a core call
    mutable ObjectPointer<BaseNode> m_node;
};

// ---------------------------------------------------------------- transactions

/* Each transaction lists its requests in the order of the call's items:
 * fetched from the core on the first getRequests and kept while the
 * transaction object lives (later calls copy the pointers). */
class OSTRIK_EXPORT ReadTransaction : public DataTransaction {
public:
    explicit ReadTransaction(bool);
    // The twin of the core transaction handle.
    explicit ReadTransaction(void* handle);
    ~ReadTransaction() override;

    // The call's maxAge in milliseconds.
    double getMaxAge() const;
    // 0 Source, 1 Server, 2 Both, 3 Neither.
    tagEnumTimestampsToReturn getTimestampToReturn() const;
    /* Stamps value as the call asks (a null timestamp the call returns
     * becomes now, one it does not return is cleared; the source timestamp
     * only for the Value attribute). A null value: BadInvalidArgument. */
    tagEnumStatusCode updateTimeStamps(IDataValue* value, tagEnumAttributeId attribute);
    std::vector<ObjectPointer<ReadRequest>> getRequests();
    std::vector<ObjectPointer<const ReadRequest>> getRequests() const;
    tagEnumStatusCode handleRequests() override;
};

class OSTRIK_EXPORT WriteTransaction : public DataTransaction {
public:
    explicit WriteTransaction(bool);
    explicit WriteTransaction(void* handle);
    ~WriteTransaction() override;

    std::vector<ObjectPointer<WriteRequest>> getRequests();
    std::vector<ObjectPointer<const WriteRequest>> getRequests() const;
    tagEnumStatusCode handleRequests() override;
};

class OSTRIK_EXPORT MethodCallTransaction : public DataTransaction {
public:
    explicit MethodCallTransaction(bool);
    explicit MethodCallTransaction(void* handle);
    ~MethodCallTransaction() override;

    std::vector<ObjectPointer<MethodCallRequest>> getRequests();
    std::vector<ObjectPointer<const MethodCallRequest>> getRequests() const;
    /* Default: each request in order; one that arrived with a bad status is
     * completed as it is; one whose object is an Object or ObjectType and
     * whose method a Method goes to that method's handleExecuteRequest
     * (a bad answer with the request still open completes it with that
     * status); any other BadNodeIdInvalid. Answers Good. */
    tagEnumStatusCode handleRequests() override;
};

class OSTRIK_EXPORT HistoryReadRawTransaction : public DataTransaction {
public:
    HistoryReadRawTransaction();
    explicit HistoryReadRawTransaction(void* handle);
    ~HistoryReadRawTransaction() override;

    // The call's details (copies).
    DateTime getStartTime() const;
    DateTime getEndTime() const;
    unsigned int getMaxNumberOfValuesPerNode() const;
    bool returnBoundingValues() const;
    tagEnumTimestampsToReturn getTimestampToReturn() const;
    std::vector<ObjectPointer<HistoryReadRawRequest>> getRequests();
    std::vector<ObjectPointer<const HistoryReadRawRequest>> getRequests() const;
    /* Default: each request whose status is Good goes to its Variable's
     * handleHistoryReadRawRequest; one naming no Variable answers
     * BadNodeIdUnknown; a request with a bad status is completed as it is. */
    tagEnumStatusCode handleRequests() override;
};

class OSTRIK_EXPORT HistoryReadProcessedTransaction : public DataTransaction {
public:
    HistoryReadProcessedTransaction();
    explicit HistoryReadProcessedTransaction(void* handle);
    ~HistoryReadProcessedTransaction() override;

    // The call's details (copies).
    DateTime getStartTime() const;
    DateTime getEndTime() const;
    // Milliseconds.
    double getProcessingInterval() const;
    Velquin::AggregateConfiguration getAggregateConfiguration() const;
    tagEnumTimestampsToReturn getTimestampToReturn() const;
    std::vector<ObjectPointer<HistoryReadProcessedRequest>> getRequests();
    std::vector<ObjectPointer<const HistoryReadProcessedRequest>> getRequests() const;
    // Default: as the raw read's, through handleHistoryReadProcessedRequest.
    tagEnumStatusCode handleRequests() override;
};

class OSTRIK_EXPORT HistoryReadEventTransaction : public DataTransaction {
public:
    HistoryReadEventTransaction();
    explicit HistoryReadEventTransaction(void* handle);
    ~HistoryReadEventTransaction() override;

    // The call's details (copies).
    DateTime getStartTime() const;
    DateTime getEndTime() const;
    unsigned int getMaxNumberOfValuesPerNode() const;
    // The call's filter into filter; BadInternalError when the core cannot be asked.
    tagEnumStatusCode getFilter(EventFilter& filter) const;
    tagEnumTimestampsToReturn getTimestampToReturn() const;
    std::vector<ObjectPointer<HistoryReadEventRequest>> getRequests();
    std::vector<ObjectPointer<const HistoryReadEventRequest>> getRequests() const;
    /* Default: each request whose status is Good goes to the Object it names
     * (handleHistoryReadEventRequest); any other node class, or none, answers
     * BadNodeIdUnknown; a request with a bad status is completed as it is. */
    tagEnumStatusCode handleRequests() override;
};

/* Browse: the default walks each node's references with a reference
 * iterator, cut at the effective maximum per node; the rest waits in a
 * continuation point that keeps the iterator (in its typed member), from
 * which the default BrowseNext goes on. The iterator copies at most the
 * maximum at a time under the lifetime lock (0: every reference at once):
 * a Browse copies the references it answers and the ones after them (which
 * tell whether any remain), each BrowseNext the ones after its own, however
 * many references the node has. A later slice sees the references as they
 * stand when it is copied; should the reference it was to start at and the
 * last one answered both be removed meanwhile, the BrowseNext after answers
 * BadContinuationPointInvalid. A view other than the null NodeId fails the
 * whole call with BadViewIdUnknown; an unknown reference type gives its item
 * BadReferenceTypeIdInvalid. */
class OSTRIK_EXPORT BrowseTransaction : public DataTransaction {
public:
    explicit BrowseTransaction(bool);
    explicit BrowseTransaction(void* handle);
    ~BrowseTransaction() override;

    // The call's view (the argument cleared first); the flat call's status.
    tagEnumStatusCode getView(ViewDescription& view) const;
    /* The effective maximum of references per node: the client's when it is
     * not 0 and the application's limit is 0 or not smaller, else the
     * application's limit; 0 is no limit. */
    unsigned int getRequestedMaxReferencesPerNode() const;

    std::vector<ObjectPointer<BrowseRequest>> getRequests();
    std::vector<ObjectPointer<const BrowseRequest>> getRequests() const;
    tagEnumStatusCode handleRequests() override;
};

class OSTRIK_EXPORT BrowseNextTransaction : public DataTransaction {
public:
    BrowseNextTransaction();
    explicit BrowseNextTransaction(void* handle);
    ~BrowseNextTransaction() override;

    std::vector<ObjectPointer<BrowseNextRequest>> getRequests();
    std::vector<ObjectPointer<const BrowseNextRequest>> getRequests() const;
    tagEnumStatusCode handleRequests() override;
};

/* TranslateBrowsePathsToNodeIds: the default follows each path element by
 * element from its starting node. Each element's set of nodes holds every
 * node once (paths that go back and forth over equally named nodes would
 * otherwise double it at each element) and at most getMaxMatches() nodes:
 * a larger set ends the item with BadTooManyMatches. */
class OSTRIK_EXPORT TranslateBrowsePathsToNodeIdsTransaction : public DataTransaction {
public:
    explicit TranslateBrowsePathsToNodeIdsTransaction(bool);
    explicit TranslateBrowsePathsToNodeIdsTransaction(void* handle);
    ~TranslateBrowsePathsToNodeIdsTransaction() override;

    /* The most nodes one element of a path may reach in the default
     * handling, process-wide; default 1000. The server's own Query paths
     * share it. 0 is refused with BadInvalidArgument, the limit unchanged. */
    static unsigned int getMaxMatches();
    static tagEnumStatusCode setMaxMatches(unsigned int maximum);

    std::vector<ObjectPointer<TranslateBrowsePathsToNodeIdsRequest>> getRequests();
    std::vector<ObjectPointer<const TranslateBrowsePathsToNodeIdsRequest>> getRequests() const;
    tagEnumStatusCode handleRequests() override;
};

}  // namespace Server
}  // namespace Velquin

#endif
