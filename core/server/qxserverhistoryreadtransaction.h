/* One HistoryRead call: a transaction of the kind the call's details name
 * (raw, processed or events) with one request per node, in the order of the
 * call. The application reads the history, puts data values or events into
 * each request, attaches a continuation point where it stops early and
 * completes each request; the last completion hands the transaction to the
 * stack adapter's serverEndHistoryRead.
 *
 * A continuation point names server state across calls: while a request
 * uses one it is marked not valid, so no second call can take it; when the
 * request completes the point gets a fresh number, which is the only one the
 * client learns. */
#ifndef QXSERVERHISTORYREADTRANSACTION_H_
#define QXSERVERHISTORYREADTRANSACTION_H_

#include <vector>

#include "core/types/datetimestruct.h"
#include "core/types/historystructs.h"
#include "core/types/servicestructs.h"
#include "qx_enumerations.h"
#include "qxservercontinuationpoint.h"
#include "qxserverdatatransaction.h"

class QxServerVariable;
class QxServerHistoryReadRequest;
struct _OpcUa_HistoryReadValueId;

// ---------------------------------------------------------------- continuation points

/* The context holds either the ByteString form (a 4-byte length, then the
 * bytes) or the timestamp form (exactly the 8 bytes of one DateTimeStruct). */
class OSTRIK_EXPORT QxServerHistoryReadContinuationPoint : public QxServerContinuationPoint {
public:
    explicit QxServerHistoryReadContinuationPoint(tagEnumTimestampsToReturn timestamps)
        : m_timestampsToReturn(timestamps) {}
    ~QxServerHistoryReadContinuationPoint() override;

    virtual tagEnumStatusCode getContextAsTimestamp_API(DateTimeStruct* out);
    virtual tagEnumStatusCode setContextFromTimestamp_API(const DateTimeStruct* time);
    virtual tagEnumStatusCode getContextAsByteString_API(ByteStringStruct* out);
    virtual tagEnumStatusCode setContextFromByteString_API(const ByteStringStruct* bytes);

    tagEnumTimestampsToReturn getTimestampsToReturn_API() const { return m_timestampsToReturn; }
    virtual tagEnumStatusCode getStartTimeHandle_API(DateTimeStruct** out) = 0;
    virtual tagEnumStatusCode getEndTimeHandle_API(DateTimeStruct** out) = 0;

protected:
    tagEnumTimestampsToReturn m_timestampsToReturn;
};

class OSTRIK_EXPORT QxServerHistoryReadRawContinuationPoint : public QxServerHistoryReadContinuationPoint {
public:
    QxServerHistoryReadRawContinuationPoint(const ReadRawModifiedDetailsStruct& details,
                                            tagEnumTimestampsToReturn timestamps);
    ~QxServerHistoryReadRawContinuationPoint() override;
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerHistoryReadRawContinuationPoint; }
    bool isOfType(tagEnumApiClassType type) const override { return type == getApiObjectType(); }
    tagEnumContinuationPointType getType_API() override;
    tagEnumStatusCode getStartTimeHandle_API(DateTimeStruct** out) override;
    tagEnumStatusCode getEndTimeHandle_API(DateTimeStruct** out) override;
    unsigned int getMaxNumberOfValuesPerNode_API() const { return m_details.m_numValuesPerNode; }
    bool returnBoundingValues_API() const { return m_details.m_returnBounds != 0; }
    unsigned long long getHeldBytes() override;

private:
    ReadRawModifiedDetailsStruct m_details;
};

class OSTRIK_EXPORT QxServerHistoryReadProcessedContinuationPoint : public QxServerHistoryReadContinuationPoint {
public:
    /* Without an aggregate type: an Error record, and the point keeps an
     * empty one. The point keeps its own node's aggregate type only, not the
     * call's list of one per node (which would make each of a call's points
     * as large as the whole call). */
    QxServerHistoryReadProcessedContinuationPoint(const ReadProcessedDetailsStruct& details,
                                                  const NodeIdStruct* aggregateType,
                                                  tagEnumTimestampsToReturn timestamps);
    ~QxServerHistoryReadProcessedContinuationPoint() override;
    tagEnumApiClassType getApiObjectType() const override {
        return ApiClassType_ServerHistoryReadProcessedContinuationPoint;
    }
    bool isOfType(tagEnumApiClassType type) const override { return type == getApiObjectType(); }
    tagEnumContinuationPointType getType_API() override;
    tagEnumStatusCode getStartTimeHandle_API(DateTimeStruct** out) override;
    tagEnumStatusCode getEndTimeHandle_API(DateTimeStruct** out) override;
    double getProcessingInterval_API() const { return m_details.m_processingInterval; }
    tagEnumStatusCode getAggregateConfigurationHandle_API(OpcUa_AggregateConfiguration** out);
    tagEnumStatusCode getAggregateTypeHandle_API(NodeIdStruct** out);
    unsigned long long getHeldBytes() override;

private:
    ReadProcessedDetailsStruct m_details;
    NodeIdStruct m_aggregateType;
};

class OSTRIK_EXPORT QxServerHistoryReadEventContinuationPoint : public QxServerHistoryReadContinuationPoint {
public:
    QxServerHistoryReadEventContinuationPoint(const ReadEventDetailsStruct& details,
                                              tagEnumTimestampsToReturn timestamps);
    ~QxServerHistoryReadEventContinuationPoint() override;
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerHistoryReadEventContinuationPoint; }
    bool isOfType(tagEnumApiClassType type) const override { return type == getApiObjectType(); }
    tagEnumContinuationPointType getType_API() override;
    tagEnumStatusCode getStartTimeHandle_API(DateTimeStruct** out) override;
    tagEnumStatusCode getEndTimeHandle_API(DateTimeStruct** out) override;
    unsigned int getMaxNumberOfValuesPerNode_API() const { return m_details.m_numValuesPerNode; }
    tagEnumStatusCode getFilter_API(EventFilterStruct* out);
    // The record, the copy of the client's filter (measured once, when made) and the context.
    unsigned long long getHeldBytes() override;

private:
    ReadEventDetailsStruct m_details;
    unsigned long long m_filterBytes;
};

// ---------------------------------------------------------------- transactions

class OSTRIK_EXPORT QxServerHistoryReadTransaction : public QxServerDataTransaction {
public:
    QxServerHistoryReadTransaction(tagEnumTimestampsToReturn timestampsToReturn, bool releaseContinuationPoints,
                                   QxServerSession* session, void* endpointHandle, void* stackContext,
                                   unsigned int requestHandle, const char* auditEntryId,
                                   unsigned int returnDiagnostics, unsigned int timeoutHint);
    ~QxServerHistoryReadTransaction() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerHistoryReadTransaction; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerHistoryReadTransaction; }
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    // The common start: Good, or with ReleaseContinuationPoints the release under the session's lock.
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;

    virtual tagEnumStatusCode getRequests_API(unsigned int* count, QxServerHistoryReadRequest*** requests);
    // A copy of details; its status.
    virtual tagEnumStatusCode setHistoryReadDetails(const HistoryReadDetailsStruct& details);
    // Null: BadInvalidArgument; otherwise appended with a reference.
    virtual tagEnumStatusCode addRequest(QxServerHistoryReadRequest* request);
    virtual void clear();
    // Ends the transaction once: serverEndHistoryRead, then the requests are released.
    virtual tagEnumStatusCode complete();

    tagEnumTimestampsToReturn getTimestampToReturn_API() const { return m_timestampsToReturn; }
    bool getReleaseContinuationPoints() const { return m_releaseContinuationPoints; }
    const HistoryReadDetailsStruct& getHistoryReadDetails() const { return m_details; }
    const std::vector<KwCmnPointer<QxServerHistoryReadRequest>>& getRequests() const { return m_requests; }
    void reserve(size_t count) { m_requests.reserve(count); }
    /* Deletes the points named by the requests and completes every request
     * (BadContinuationPointInvalid where no point was named); the
     * application is never called. */
    tagEnumStatusCode releaseContinuationPoints();

protected:
    // Slot 23, 24 or 25; an empty slot is logged under source and answered BadInternalError.
    tagEnumStatusCode startWith(QxSTransactionHandleRequestsFunction slot, const char* slotName, const char* source);

    std::vector<KwCmnPointer<QxServerHistoryReadRequest>> m_requests;
    tagEnumTimestampsToReturn m_timestampsToReturn;
    bool m_releaseContinuationPoints;
    HistoryReadDetailsStruct m_details;
};

class OSTRIK_EXPORT QxServerHistoryReadRawTransaction : public QxServerHistoryReadTransaction {
public:
    using QxServerHistoryReadTransaction::QxServerHistoryReadTransaction;
    ~QxServerHistoryReadRawTransaction() override;
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerHistoryReadRawTransaction; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerHistoryReadRawTransaction || QxServerHistoryReadTransaction::isOfType(type);
    }
    tagEnumStatusCode start() override;

    const ReadRawModifiedDetailsStruct* details() const;
    tagEnumStatusCode getStartTime_API(DateTimeStruct* out);
    tagEnumStatusCode getEndTime_API(DateTimeStruct* out);
    unsigned int getMaxNumberOfValuesPerNode_API();
    bool returnBoundingValues_API();
};

class OSTRIK_EXPORT QxServerHistoryReadProcessedTransaction : public QxServerHistoryReadTransaction {
public:
    using QxServerHistoryReadTransaction::QxServerHistoryReadTransaction;
    ~QxServerHistoryReadProcessedTransaction() override;
    tagEnumApiClassType getApiObjectType() const override {
        return ApiClassType_ServerHistoryReadProcessedTransaction;
    }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerHistoryReadProcessedTransaction ||
               QxServerHistoryReadTransaction::isOfType(type);
    }
    tagEnumStatusCode start() override;

    const ReadProcessedDetailsStruct* details() const;
    tagEnumStatusCode getStartTime_API(DateTimeStruct* out);
    tagEnumStatusCode getEndTime_API(DateTimeStruct* out);
    double getProcessingInterval_API();
    tagEnumStatusCode getAggregateConfiguration_API(OpcUa_AggregateConfiguration* out);
};

class OSTRIK_EXPORT QxServerHistoryReadEventTransaction : public QxServerHistoryReadTransaction {
public:
    using QxServerHistoryReadTransaction::QxServerHistoryReadTransaction;
    ~QxServerHistoryReadEventTransaction() override;
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerHistoryReadEventTransaction; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerHistoryReadEventTransaction ||
               QxServerHistoryReadTransaction::isOfType(type);
    }
    tagEnumStatusCode start() override;
    /* Only event details with at least two of start time, end time and
     * NumValuesPerNode set: other details BadInternalError, too few set
     * BadInvalidArgument. */
    tagEnumStatusCode setHistoryReadDetails(const HistoryReadDetailsStruct& details) override;

    const ReadEventDetailsStruct* details() const;
    tagEnumStatusCode getStartTime_API(DateTimeStruct* out);
    tagEnumStatusCode getEndTime_API(DateTimeStruct* out);
    unsigned int getMaxNumberOfValuesPerNode_API();
    tagEnumStatusCode getFilter_API(EventFilterStruct* out);
};

// ---------------------------------------------------------------- requests

class OSTRIK_EXPORT QxServerHistoryReadRequest : public QxServerDataRequest {
public:
    explicit QxServerHistoryReadRequest(QxServerHistoryReadTransaction* parent);
    ~QxServerHistoryReadRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerHistoryReadRequest; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerHistoryReadRequest; }
    tagEnumStatusCode complete_API() override;
    KwCmnPointer<QxServerDataTransaction> getParentTransaction() override { return m_parent.get(); }

    virtual DiagnosticInfoStruct* getDiagnosticInfoHandle_API() { return &m_diagnosticInfo; }
    virtual DiagnosticInfoStruct* getDiagnosticInfo() { return &m_diagnosticInfo; }
    virtual tagEnumStatusCode setDiagnosticInfo_API(const DiagnosticInfoStruct* info);
    /* Copies the node's details and, when the call named a continuation
     * point, takes it from the session: exactly 4 bytes naming a valid point
     * of this request's kind, else BadContinuationPointInvalid. */
    virtual tagEnumStatusCode setRequestDetails(const _OpcUa_HistoryReadValueId* valueId);
    // Completed by the transaction with status, not counted.
    virtual void complete(tagEnumStatusCode status);
    // A new point of the request's kind, not attached; null without memory.
    virtual QxServerHistoryReadContinuationPoint* createContinuationPoint() = 0;
    virtual unsigned int getContinuationPointType() const = 0;

    HistoryReadValueIdStruct* getRequestDetails_API() { return &m_requestDetails; }
    HistoryReadResultStruct* getResponseDetails_API() { return &m_result; }
    HistoryReadResultStruct* getResponseDetails() { return &m_result; }
    tagEnumStatusCode getNodeId_API(NodeIdStruct* out);
    tagEnumStatusCode getIndexRange_API(NumericRangeStruct* out);
    tagEnumStatusCode getVariable_API(QxServerVariable** out);
    tagEnumStatusCode getStatusCode_API();
    tagEnumStatusCode setStatusCode_API(tagEnumStatusCode status);
    bool hasClientProvidedContinuationPoint() const { return m_clientProvided; }
    bool hasContinuationPoint_API();
    tagEnumStatusCode getContinuationPoint_API(QxServerHistoryReadContinuationPoint** out);
    KwCmnPointer<QxServerHistoryReadContinuationPoint> getContinuationPoint();
    tagEnumStatusCode createContinuationPoint_API(QxServerHistoryReadContinuationPoint** out);
    tagEnumStatusCode setContinuationPoint_API(QxServerHistoryReadContinuationPoint* point);
    tagEnumStatusCode deleteContinuationPoint_API();

protected:
    QxServerHistoryReadTransaction* parent() const { return m_parent.get(); }
    // Renews the attached point (a fresh number) and writes the number as the result's point.
    void renewAttachedPoint(bool checked, bool& sessionMissing);
    /* The item passed its call's bound on held results: its values or events
     * go at once and it reads BadResponseTooLarge. */
    void giveUpHistory();

    HistoryReadValueIdStruct m_requestDetails;
    HistoryReadResultStruct m_result;
    DiagnosticInfoStruct m_diagnosticInfo;
    KwCmnPointer<QxServerHistoryReadTransaction> m_parent;
    bool m_clientProvided;
    KwCmnPointer<QxServerHistoryReadContinuationPoint> m_point;
};

// The base of the raw and processed requests: the result holds HistoryData.
class OSTRIK_EXPORT QxServerHistoryReadDataRequest : public QxServerHistoryReadRequest {
public:
    explicit QxServerHistoryReadDataRequest(QxServerHistoryReadTransaction* parent);
    ~QxServerHistoryReadDataRequest() override;
    /* Replaces the result's values with copies; a null array or entry is
     * BadInvalidArgument, keeping the copies made so far. */
    tagEnumStatusCode setDataValues_API(unsigned int count, const DataValueStruct* const* values);
};

class OSTRIK_EXPORT QxServerHistoryReadRawRequest : public QxServerHistoryReadDataRequest {
public:
    using QxServerHistoryReadDataRequest::QxServerHistoryReadDataRequest;
    ~QxServerHistoryReadRawRequest() override;
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerHistoryReadRawRequest; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerHistoryReadRawRequest || QxServerHistoryReadRequest::isOfType(type);
    }
    QxServerHistoryReadContinuationPoint* createContinuationPoint() override;
    unsigned int getContinuationPointType() const override { return QxServerContinuationPoint::HistoryReadRaw; }
};

class OSTRIK_EXPORT QxServerHistoryReadProcessedRequest : public QxServerHistoryReadDataRequest {
public:
    explicit QxServerHistoryReadProcessedRequest(QxServerHistoryReadTransaction* parent)
        : QxServerHistoryReadDataRequest(parent), m_aggregateType(nullptr) {}
    ~QxServerHistoryReadProcessedRequest() override;
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerHistoryReadProcessedRequest; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerHistoryReadProcessedRequest || QxServerHistoryReadRequest::isOfType(type);
    }
    QxServerHistoryReadContinuationPoint* createContinuationPoint() override;
    unsigned int getContinuationPointType() const override {
        return QxServerContinuationPoint::HistoryReadProcessed;
    }
    // Null out: BadInvalidArgument; none set: out cleared and BadInvalidState.
    tagEnumStatusCode getAggregateType_API(NodeIdStruct* out);
    // Not owned: the node's entry of the details' AggregateType array.
    void setAggregateType(const NodeIdStruct* aggregateType) { m_aggregateType = aggregateType; }

private:
    const NodeIdStruct* m_aggregateType;
};

class OSTRIK_EXPORT QxServerHistoryReadEventRequest : public QxServerHistoryReadRequest {
public:
    explicit QxServerHistoryReadEventRequest(QxServerHistoryReadTransaction* parent);
    ~QxServerHistoryReadEventRequest() override;
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerHistoryReadEventRequest; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerHistoryReadEventRequest || QxServerHistoryReadRequest::isOfType(type);
    }
    QxServerHistoryReadContinuationPoint* createContinuationPoint() override;
    unsigned int getContinuationPointType() const override { return QxServerContinuationPoint::HistoryReadEvent; }
    // As setDataValues_API, for the result's events.
    tagEnumStatusCode setEvents_API(unsigned int count, const HistoryEventFieldListStruct* const* events);
};

#endif
