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
#include <mutex>
#include <vector>

#include "core/types/servicestructs.h"
#include "qx_enumerations.h"
#include "qxservercontinuationpoint.h"
#include "qxserverdatatransaction.h"
#include "requestlistgate.h"
#include "transactionroom.h"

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

    // Read without a lock (see m_status).
    tagEnumStatusCode getStatusCode_API() const {
        return static_cast<tagEnumStatusCode>(m_status.load(std::memory_order_acquire));
    }
    tagEnumStatusCode setStatusCode_API(tagEnumStatusCode status);
    /* Replaces the references with deep copies: all or none. A null array, a
     * null entry: BadInvalidArgument (a null entry leaves none). */
    tagEnumStatusCode setReferences_API(unsigned int count, const ReferenceDescriptionStruct* const* references);
    /* Takes the list over as it is (no copy) with the status, without a
     * lock: an array of the installed allocator whose first count records
     * are filled (a count of 0 goes with a null array); count and references
     * are left empty. For the request's handler before it completes the
     * request: once the request is completed (complete(status) on another
     * thread) the list is released instead and the result left as it is.
     * The references held before are released. */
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
     * BadInvalidArgument; a point attached already, or the request completed
     * already: BadInvalidState. */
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
    // The result's status and its copy for the readers without a lock, written together.
    void storeStatus(tagEnumStatusCode status) {
        m_result.m_statusCode = static_cast<unsigned int>(status);
        m_status.store(static_cast<unsigned int>(status), std::memory_order_release);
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
    /* The result's status as well (storeStatus writes both, under
     * m_TransactionSync once the request can be reached by other threads,
     * or in takeResult's handshake):
     * getStatusCode_API reads it without a lock, as the browse of each
     * request asks for it first. One word, so a reader sees one status or
     * the other, as it did under the lock. */
    std::atomic<unsigned int> m_status{0};
    /* Set while takeResult writes the result; complete(status) waits for it
     * to clear after moving the state (see takeResult). */
    std::atomic<bool> m_resultWriting{false};
    BrowseResultStruct m_result;
    DiagnosticInfoStruct m_diagnosticInfo;
};

class OSTRIK_EXPORT QxServerBrowseTransaction : public QxServerDataTransaction {
public:
    using RequestList =
        std::vector<KwCmnPointer<QxServerBrowseRequest>, TransactionRoomAllocator<KwCmnPointer<QxServerBrowseRequest>>>;

    QxServerBrowseTransaction(QxServerSession* session, void* endpointHandle, void* stackContext,
                              unsigned int requestHandle, const char* auditEntryId, unsigned int returnDiagnostics,
                              unsigned int timeoutHint);
    ~QxServerBrowseTransaction() override;

    /* The same transaction with room for its requests and their list in its
     * own memory when the call has a few items (cSpareRoom or fewer), in a
     * block that a gone transaction of such a call left as a spare when
     * there is one (transactionroom.h): most calls then allocate nothing for
     * the transaction, its requests and their list. A call of more items
     * gets a transaction of its own size, without room. Null without memory. */
    __attribute__((visibility("hidden"))) static QxServerBrowseTransaction* makeWithRoom(
        size_t count, QxServerSession* session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
        const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint);
    static const size_t cSpareRoom = 4;
    /* A request of this transaction (not added to it): in the room while
     * there is some, else on the heap; null without memory. Before start, on
     * the building thread. */
    __attribute__((visibility("hidden"))) QxServerBrowseRequest* newRequest();
    /* A transaction made with room is destroyed in place and its block kept
     * in a free spare slot (the slots are process-wide and few), else
     * freed; any other is deleted. */
    void releaseMemory() const override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerBrowseTransaction; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerBrowseTransaction; }
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;
    // Any thread: through the list's gate (below), under the list's own lock.
    virtual tagEnumStatusCode addRequest(QxServerBrowseRequest* request);
    /* The same without a lock, for the adapter's begin: the transaction is
     * that thread's alone until start() hands it to the application (it is
     * in no session's list and no other thread holds it yet). */
    void addRequestUnshared(QxServerBrowseRequest* request);

    /* Copies the view and sets the effective maximum: the application's
     * limit when the client asked for none, the client's when the
     * application has none, else the smaller. */
    tagEnumStatusCode setTransactionParameters(const ViewDescriptionStruct& view, unsigned int requestedMax);
    /* The same with the application's limit as the caller read it (the
     * adapter's begin reads it with the operations' limit). */
    tagEnumStatusCode setTransactionParameters(const ViewDescriptionStruct& view, unsigned int requestedMax,
                                               unsigned int applicationLimit);
    tagEnumStatusCode getView_API(ViewDescriptionStruct* out);
    const ViewDescriptionStruct& getView() const { return m_view; }
    unsigned int getRequestedMaxReferencesPerNode_API() const { return m_maxReferencesPerNode; }
    unsigned int getRequestedMaxReferencesPerNode() const { return m_maxReferencesPerNode; }
    // Through the list's gate, without a lock while the list is open (as the Read's and the Write's).
    tagEnumStatusCode getRequests_API(unsigned int* count, QxServerBrowseRequest*** requests);
    tagEnumStatusCode complete();
    void reserve(size_t count) { m_requests.reserve(count); }
    // The list as it is; for the adapter once every request is complete, and before start.
    const RequestList& getRequests() const { return m_requests; }
    // A copy of it, for callers that keep a plain vector of the requests.
    std::vector<KwCmnPointer<QxServerBrowseRequest>> getRequestArray() const {
        return std::vector<KwCmnPointer<QxServerBrowseRequest>>(m_requests.begin(), m_requests.end());
    }
    // Lets go of every request; for a call that never started.
    void clear() { releaseAllRequests(); }

    static unsigned int effectiveMaximum(unsigned int requested, unsigned int application);

private:
    void releaseAllRequests();
    /* The list's readers (the hand-out, complete_API(status)'s copy) and
     * its end (the first releaseAllRequests) pass this gate without
     * m_requestsLock; addRequest writes through it under the lock
     * (requestlistgate.h). addRequestUnshared (before start, on the
     * building thread) needs neither. */
    RequestListGate m_listGate;
    /* Guards m_requests for addRequest, for readers that find the gate
     * closed or written, and for every release after the first; a leaf:
     * nothing else is locked under it. */
    std::mutex m_requestsLock;
    // Before the list: the list's storage goes back to it when the list goes.
    TransactionListRoom m_listRoom;
    RequestList m_requests;
    /* The number of requests added, stored with each addition (under the lock
     * or before the start), so that a completion counts against it without
     * the lock; the end's release of the list leaves it. */
    std::atomic<size_t> m_requestCount{0};
    ViewDescriptionStruct m_view;
    unsigned int m_maxReferencesPerNode;
    // The requests that fit into this object's own memory (makeWithRoom) and how many were made there.
    size_t m_room = 0;
    size_t m_roomUsed = 0;
    template <class, class, size_t, class, size_t>
    friend class TransactionRoom;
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
    void presetUnshared(const OpcUa_BrowseDescription* description) { storeStatus(setRequestDetails(description)); }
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
    /* A request in its transaction's room is destroyed in place, its
     * transaction (and so the room) held until it is gone; any other is deleted. */
    void releaseMemory() const override;

private:
    friend class QxServerBrowseTransaction;
    template <class, class, size_t, class, size_t>
    friend class TransactionRoom;
    BrowseDescriptionStruct m_description;
    bool m_inBlock = false;  // made in its transaction's room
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
    // The same; named as the Browse's list for the adapter's code shared by both.
    const std::vector<KwCmnPointer<QxServerBrowseNextRequest>>& getRequests() const { return m_requests; }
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
