/* Browse and BrowseNext calls: a transaction with one request per
 * BrowseDescription (Browse) or per continuation point (BrowseNext). The
 * application finds the references, puts them into each request, leaves a
 * continuation point in the session where it stops early, and completes each
 * request; the last completion hands the transaction to the stack adapter.
 * The core collects no references itself: it keeps parameters, results and
 * points, enforces the state rules and computes the effective maximum number
 * of references per node. */
#ifndef QXSERVERBROWSETRANSACTION_H_
#define QXSERVERBROWSETRANSACTION_H_

#include <atomic>
#include <vector>

#include "core/types/servicestructs.h"
#include "qx_enumerations.h"
#include "qxservercontinuationpoint.h"
#include "qxserverdatatransaction.h"

class QxServerBaseNode;
class QxServerBrowseRequest;
class QxServerBrowseNextRequest;

// What Browse and BrowseNext requests share: the result, the diagnostic info, the point and completion.
class OSTRIK_EXPORT QxServerBrowseBaseRequest : public QxServerDataRequest {
public:
    explicit QxServerBrowseBaseRequest(QxServerDataTransaction* parent);
    ~QxServerBrowseBaseRequest() override;

    /* The session-locked completion: a continuation point still attached
     * gets a fresh id, which the response carries (none when the session no
     * longer holds the point). Without a session: BadInternalError, the
     * request stays open; completed before: BadNothingToDo. */
    tagEnumStatusCode complete_API() override;
    KwCmnPointer<QxServerDataTransaction> getParentTransaction() override { return m_parent; }
    virtual DiagnosticInfoStruct* getDiagnosticInfoHandle_API() { return &m_diagnosticInfo; }
    virtual tagEnumStatusCode setDiagnosticInfo_API(const DiagnosticInfoStruct* info);
    virtual DiagnosticInfoStruct* getDiagnosticInfo() { return &m_diagnosticInfo; }
    // Sets the status and marks the request completed without counting it on the transaction.
    virtual void complete(tagEnumStatusCode status);
    // A new point for this request, not attached; null when the request makes none.
    virtual QxServerBrowseContinuationPoint* createContinuationPoint() = 0;
    virtual unsigned int getDiagnosticInfoType() const = 0;

    tagEnumStatusCode getStatusCode_API();
    tagEnumStatusCode setStatusCode_API(tagEnumStatusCode status);
    /* Replaces the references with deep copies: all or none. A null array, a
     * null entry: BadInvalidArgument (a null entry leaves none). */
    tagEnumStatusCode setReferences_API(unsigned int count, const ReferenceDescriptionStruct* const* references);
    /* Takes the list over as it is (no copy) with the status, in one hold of
     * the transactions' lock: an array of the installed allocator whose
     * first count records are filled (a count of 0 goes with a null array);
     * count and references are left empty. The references held before are
     * released after the lock. */
    void takeResult(tagEnumStatusCode status, unsigned int& count, ReferenceDescriptionStruct*& references);
    bool hasContinuationPoint_API();
    // Whether a point is attached, read without the lock (see m_pointAttached).
    bool holdsPoint() const { return m_pointAttached.load(std::memory_order_acquire); }
    tagEnumStatusCode getContinuationPoint_API(QxServerBrowseContinuationPoint** out);
    tagEnumStatusCode createContinuationPoint_API(QxServerBrowseContinuationPoint** out);
    /* Attaches the point once and files it in the session's Browse table;
     * a second point: BadInvalidState; the session's refusals unchanged. */
    tagEnumStatusCode setContinuationPoint_API(QxServerBrowseContinuationPoint* point);
    /* Attaches a point the session holds already (a browse of the core
     * filed it there), so that the completion gives it the id the response
     * carries and the response makes it valid for the client. Null:
     * BadInvalidArgument; a point attached already: BadInvalidState. */
    tagEnumStatusCode adoptContinuationPoint(QxServerBrowseContinuationPoint* point);
    // Detaches the point and removes it from the session; the application is told after the lock.
    tagEnumStatusCode deleteContinuationPoint_API();
    tagEnumStatusCode getContinuationPoint(KwCmnPointer<QxServerBrowseContinuationPoint>& out);
    const BrowseResultStruct& getResponseDetails() const { return m_result; }

protected:
    // Under m_TransactionSync: a still attached point gets its fresh id into the result.
    void refreshContinuationPoint(QxServerSession* session);
    // Under m_TransactionSync: attaches the point (null: detaches it), its mark set to match.
    void attachPoint(QxServerBrowseContinuationPoint* point) {
        m_continuationPoint = point;
        m_pointAttached.store(point != nullptr, std::memory_order_release);
    }

    KwCmnPointer<QxServerDataTransaction> m_parent;
    KwCmnPointer<QxServerBrowseContinuationPoint> m_continuationPoint;
    /* Whether m_continuationPoint holds a point: written with it under
     * m_TransactionSync, read without a lock by the completion and the
     * response, which take the locks only for a request with a point (most
     * have none). A point attached by another thread while the request
     * completes without the locks is attached after the completion, as when
     * it took the lock after a locked one. */
    std::atomic<bool> m_pointAttached{false};
    BrowseResultStruct m_result;
    DiagnosticInfoStruct m_diagnosticInfo;
};

class OSTRIK_EXPORT QxServerBrowseTransaction : public QxServerDataTransaction {
public:
    QxServerBrowseTransaction(QxServerSession* session, void* endpointHandle, void* stackContext,
                              unsigned int requestHandle, const char* auditEntryId, unsigned int returnDiagnostics,
                              unsigned int timeoutHint);
    ~QxServerBrowseTransaction() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerBrowseTransaction; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerBrowseTransaction; }
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;
    virtual tagEnumStatusCode addRequest(QxServerBrowseRequest* request);
    /* The same without the lock, for the adapter's begin: the transaction is
     * that thread's alone until start() hands it to the application (it is
     * in no session's list and no other thread holds it yet). */
    void addRequestUnshared(QxServerBrowseRequest* request);

    /* Copies the view and sets the effective maximum: the application's
     * limit when the client asked for none, the client's when the
     * application has none, else the smaller. */
    tagEnumStatusCode setTransactionParameters(const ViewDescriptionStruct& view, unsigned int requestedMax);
    tagEnumStatusCode getView_API(ViewDescriptionStruct* out);
    const ViewDescriptionStruct& getView() const { return m_view; }
    unsigned int getRequestedMaxReferencesPerNode_API() const { return m_maxReferencesPerNode; }
    unsigned int getRequestedMaxReferencesPerNode() const { return m_maxReferencesPerNode; }
    tagEnumStatusCode getRequests_API(unsigned int* count, QxServerBrowseRequest*** requests);
    tagEnumStatusCode complete();
    void reserve(size_t count) { m_requests.reserve(count); }
    const std::vector<KwCmnPointer<QxServerBrowseRequest>>& getRequestArray() const { return m_requests; }
    void clear() { m_requests.clear(); }

    static unsigned int effectiveMaximum(unsigned int requested, unsigned int application);

private:
    std::vector<KwCmnPointer<QxServerBrowseRequest>> m_requests;
    /* The number of requests added, stored with each addition (under the lock
     * or before the start), so that a completion counts against it without
     * the lock; the end's release of the list leaves it. */
    std::atomic<size_t> m_requestCount{0};
    ViewDescriptionStruct m_view;
    unsigned int m_maxReferencesPerNode;
};

class OSTRIK_EXPORT QxServerBrowseRequest : public QxServerBrowseBaseRequest {
public:
    explicit QxServerBrowseRequest(QxServerBrowseTransaction* parent);
    ~QxServerBrowseRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerBrowseRequest; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerBrowseRequest; }
    QxServerBrowseContinuationPoint* createContinuationPoint() override;
    unsigned int getDiagnosticInfoType() const override { return QxDiagnosticInfoType_Browse; }

    /* Copies the description; a direction outside Forward, Inverse, Both
     * (negative ones too) is BadBrowseDirectionInvalid, the copy kept. */
    tagEnumStatusCode setRequestDetails(const BrowseDescriptionStruct* description);
    tagEnumStatusCode setRequestDetails(const OpcUa_BrowseDescription* description);
    /* setRequestDetails with its status stored as the request's, without the
     * lock: for a request no other thread can reach yet (not added). */
    void presetUnshared(const OpcUa_BrowseDescription* description) {
        m_result.m_statusCode = static_cast<unsigned int>(setRequestDetails(description));
    }
    tagEnumStatusCode getNodeIdToBrowse_API(NodeIdStruct* out);
    tagEnumBrowseDirection getBrowseDirection_API() const {
        return static_cast<tagEnumBrowseDirection>(m_description.m_browseDirection);
    }
    tagEnumStatusCode getReferenceTypeId_API(NodeIdStruct* out);
    bool getIncludeSubtypes_API() const { return m_description.m_includeSubtypes != 0; }
    unsigned int getNodeClassMask_API() const { return m_description.m_nodeClassMask; }
    unsigned int getResultMask_API() const { return m_description.m_resultMask; }
    tagEnumStatusCode getNodeToBrowse_API(QxServerBaseNode** out);
    const BrowseDescriptionStruct& getBrowseDescription() const { return m_description; }

private:
    BrowseDescriptionStruct m_description;
};

class OSTRIK_EXPORT QxServerBrowseNextTransaction : public QxServerDataTransaction {
public:
    QxServerBrowseNextTransaction(QxServerSession* session, void* endpointHandle, void* stackContext,
                                  unsigned int requestHandle, const char* auditEntryId,
                                  unsigned int returnDiagnostics, unsigned int timeoutHint);
    ~QxServerBrowseNextTransaction() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerBrowseNextTransaction; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerBrowseNextTransaction;
    }
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    // With the release flag the core answers every request itself; else the application's slot.
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;
    virtual tagEnumStatusCode addRequest(QxServerBrowseNextRequest* request);

    void setTransactionParameters(unsigned char releaseContinuationPoints) {
        m_release = releaseContinuationPoints != 0;
    }
    bool getReleaseContinuationPoints() const { return m_release; }
    tagEnumStatusCode releaseContinuationPoints();
    tagEnumStatusCode getRequests_API(unsigned int* count, QxServerBrowseNextRequest*** requests);
    tagEnumStatusCode complete();
    void reserve(size_t count) { m_requests.reserve(count); }
    const std::vector<KwCmnPointer<QxServerBrowseNextRequest>>& getRequestArray() const { return m_requests; }
    void clear() { m_requests.clear(); }

private:
    std::vector<KwCmnPointer<QxServerBrowseNextRequest>> m_requests;
    bool m_release;
};

class OSTRIK_EXPORT QxServerBrowseNextRequest : public QxServerBrowseBaseRequest {
public:
    explicit QxServerBrowseNextRequest(QxServerBrowseNextTransaction* parent);
    ~QxServerBrowseNextRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerBrowseNextRequest; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerBrowseNextRequest; }
    // A BrowseNext request continues a point; it makes none of its own.
    QxServerBrowseContinuationPoint* createContinuationPoint() override { return nullptr; }
    unsigned int getDiagnosticInfoType() const override { return QxDiagnosticInfoType_BrowseNext; }

    /* Looks the client's point up in the session and takes it for this call
     * (not valid until the response that names its next id went out). Empty
     * or null: Good, no point; not 4 bytes, unknown, not yet sent or taken:
     * BadContinuationPointInvalid; no session: BadInternalError. */
    tagEnumStatusCode setRequestDetails(const OpcUa_ByteString* continuationPoint);
    bool hasClientProvidedContinuationPoint() const { return m_clientProvided; }

private:
    friend class QxServerBrowseNextTransaction;
    bool m_clientProvided;
};

#endif
