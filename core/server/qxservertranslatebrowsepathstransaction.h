/* One TranslateBrowsePathsToNodeIds call: a transaction with one request per
 * browse path, in the order of the call. The application follows each
 * relative path, puts the targets and the status into the request and
 * completes it; the last completion hands the transaction to the stack
 * adapter. */
#ifndef QXSERVERTRANSLATEBROWSEPATHSTRANSACTION_H_
#define QXSERVERTRANSLATEBROWSEPATHSTRANSACTION_H_

#include <vector>

#include "core/types/servicestructs.h"
#include "qxserverdatatransaction.h"

class QxServerBaseNode;
class QxServerTranslateBrowsePathsToNodeIdsRequest;

class OSTRIK_EXPORT QxServerTranslateBrowsePathsToNodeIdsTransaction : public QxServerDataTransaction {
public:
    QxServerTranslateBrowsePathsToNodeIdsTransaction(QxServerSession* session, void* endpointHandle,
                                                     void* stackContext, unsigned int requestHandle,
                                                     const char* auditEntryId, unsigned int returnDiagnostics,
                                                     unsigned int timeoutHint);
    ~QxServerTranslateBrowsePathsToNodeIdsTransaction() override;

    tagEnumApiClassType getApiObjectType() const override {
        return ApiClassType_ServerTranslateBrowsePathsToNodeIdsTransaction;
    }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerTranslateBrowsePathsToNodeIdsTransaction;
    }
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;
    virtual tagEnumStatusCode addRequest(QxServerTranslateBrowsePathsToNodeIdsRequest* request);

    tagEnumStatusCode getRequests_API(unsigned int* count, QxServerTranslateBrowsePathsToNodeIdsRequest*** requests);
    tagEnumStatusCode complete();
    void clear() { m_requests.clear(); }
    void reserve(size_t count) { m_requests.reserve(count); }
    const std::vector<KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest>>& getRequestArray() const {
        return m_requests;
    }

private:
    std::vector<KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest>> m_requests;
};

class OSTRIK_EXPORT QxServerTranslateBrowsePathsToNodeIdsRequest : public QxServerDataRequest {
public:
    explicit QxServerTranslateBrowsePathsToNodeIdsRequest(QxServerTranslateBrowsePathsToNodeIdsTransaction* parent);
    ~QxServerTranslateBrowsePathsToNodeIdsRequest() override;

    tagEnumApiClassType getApiObjectType() const override {
        return ApiClassType_ServerTranslateBrowsePathsToNodeIdsRequest;
    }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerTranslateBrowsePathsToNodeIdsRequest;
    }
    // The session-locked completion; without a session BadInternalError and the request stays open.
    tagEnumStatusCode complete_API() override;
    KwCmnPointer<QxServerDataTransaction> getParentTransaction() override { return m_parent.get(); }
    virtual DiagnosticInfoStruct* getDiagnosticInfoHandle_API() { return &m_diagnosticInfo; }
    virtual tagEnumStatusCode setDiagnosticInfo_API(const DiagnosticInfoStruct* info);
    virtual DiagnosticInfoStruct* getDiagnosticInfo() { return &m_diagnosticInfo; }
    // Sets the status and marks the request completed, without counting; the targets stay.
    virtual void complete(tagEnumStatusCode status);
    virtual unsigned int getDiagnosticInfoType() const { return QxDiagnosticInfoType_TranslateBrowsePaths; }

    /* Copies the path; an empty relative path: BadNothingToDo, a null
     * starting node: BadNodeIdInvalid (the copy kept in both cases). */
    tagEnumStatusCode setRequestDetails(const BrowsePathStruct* path);
    tagEnumStatusCode setRequestDetails(const OpcUa_BrowsePath* path);
    /* A path refused before anything of it is copied (more elements than
     * the server follows): only its starting node is kept, the status says
     * why, and the application passes it over as any request whose status
     * is set. */
    tagEnumStatusCode setRefused(const OpcUa_BrowsePath* path, tagEnumStatusCode status);
    tagEnumStatusCode getStartingNodeId_API(NodeIdStruct* out);
    tagEnumStatusCode getRelativePath_API(RelativePathStruct* out);
    // Null or already filled out-parameter: BadInvalidArgument, no look-up.
    tagEnumStatusCode getStartingNode_API(QxServerBaseNode** out);
    tagEnumStatusCode getStatusCode_API();
    tagEnumStatusCode setStatusCode_API(tagEnumStatusCode status);
    // All targets or none; count 0 removes them. The status is not touched.
    tagEnumStatusCode setBrowsePathTargets_API(unsigned int count, const BrowsePathTargetStruct* const* targets);
    const BrowsePathResultStruct& getResponseDetails() const { return m_result; }
    const BrowsePathStruct& getBrowsePath() const { return m_path; }

private:
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> m_parent;
    BrowsePathStruct m_path;
    BrowsePathResultStruct m_result;
    DiagnosticInfoStruct m_diagnosticInfo;
};

#endif
