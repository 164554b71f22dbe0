/* Continuation points: what the server keeps for a client between a Browse,
 * HistoryRead or QueryFirst call that did not return everything and the
 * call that fetches the rest. The client sees only 4 bytes, the point's
 * 32-bit id least significant byte first; the session files the point
 * under that id, one table per kind.
 *
 * Ids come from one process-wide counter for all kinds: 1, 2, ...,
 * 0xFFFFFFFF, then 1 again; 0 is never given. A point is valid (may be
 * redeemed, may be evicted) only after its response went out and while no
 * call uses it. The context is opaque to the core: the application stores
 * in it what it needs to resume. */
#ifndef QXSERVERCONTINUATIONPOINT_H_
#define QXSERVERCONTINUATIONPOINT_H_

#include "core/application/ApiObject.h"
#include "core/types/bytestringstruct.h"
#include "core/types/servicestructs.h"
#include "core/server/addressspaceenums.h"
#include "nalto_sync.h"
#include "opcua_builtintypes.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"
#include "refcounted.h"

class OSTRIK_EXPORT QxServerContinuationPoint : public ApiObject {
public:
    // The kinds (tagEnumContinuationPointType).
    enum : unsigned int {
        Browse = 0,
        HistoryReadRaw = 1,
        Query = 2,
        HistoryReadProcessed = 3,
        HistoryReadEvent = 4,
        LastKind = 4
    };

    // No context, not valid, the next client id drawn.
    QxServerContinuationPoint();
    explicit QxServerContinuationPoint(void* twinHandle);
    ~QxServerContinuationPoint() override;

    virtual tagEnumContinuationPointType getType_API() = 0;

    /* Replaces the context with a copy of the bytes: Good, or BadOutOfMemory
     * with the context left empty. More than 0x7FFFFFFF bytes, or bytes
     * missing for a non-zero length: BadInvalidArgument, the context kept. */
    tagEnumStatusCode setContext_API(const unsigned char* bytes, unsigned long long length);
    /* The context's length and the address of its bytes, which stay owned by
     * the point until the next setContext_API or its destruction. */
    unsigned long long getContext_API(const unsigned char** bytes);

    /* An estimate of the memory the point holds: its record, what it copied
     * of its call and its context. The session charges it to the budget of
     * the point's kind when the point is filed and again when it is renewed
     * (the application may have changed the context meanwhile). The kinds
     * that copy more than their record add it. */
    virtual unsigned long long getHeldBytes();

    unsigned int getClientContinuationPoint();
    // A fresh id from the process-wide counter.
    void createNextClientContinuationPoint();
    bool isClientContinuationPointValid();
    void setClientContinuationPointIsValid(bool valid);

    /* The id named by a client's continuation point: exactly 4 bytes, least
     * significant first. Any other length names none (false). */
    static bool parseClientContinuationPoint(const unsigned char* bytes, long long length, unsigned int& id);
    /* The client form (4 bytes in stack memory) into a stack byte string,
     * which is cleared first; BadResourceUnavailable when the bytes cannot
     * be had. */
    tagEnumStatusCode getClientBytes(OpcUa_ByteString& target);

    // The process-wide counter (the last id given) and the lock of counter, contexts and valid flags.
    static unsigned int s_nextClientContinuationPoint;
    static NaltoUtil::Sync s_sync;

protected:
    // For the kinds that keep a ByteString form in the context (4-byte length, then the bytes).
    tagEnumStatusCode setContextFromByteString(const ByteStringStruct* bytes);
    tagEnumStatusCode getContextAsByteString(ByteStringStruct* out);
    // The context's length and the allocator's share of its block (0 without one).
    unsigned long long getContextBytes();

private:
    friend class QxServerSession;

    void construct();
    void freeContext();

    // The links of the session's FIFO of this kind; only the session sets them.
    QxServerContinuationPoint* m_pNext;
    QxServerContinuationPoint* m_pPrevious;
    unsigned long long m_contextLength;
    unsigned char* m_context;
    unsigned int m_clientContinuationPoint;
    bool m_isValid;
    // What the session charged for the point while it is filed; only the session sets it, under its point lock.
    unsigned long long m_chargedBytes;
};

class QxServerBaseNode;
class NodeReference;

class OSTRIK_EXPORT QxServerBrowseContinuationPoint : public QxServerContinuationPoint {
public:
    explicit QxServerBrowseContinuationPoint(unsigned int requestedMaxReferencesPerNode = 0);
    /* What a Browse request leaves for the BrowseNext calls that continue
     * it: the call's view and effective maximum and the request's browse
     * description; a failed copy leaves that field empty. */
    QxServerBrowseContinuationPoint(const ViewDescriptionStruct& view, unsigned int requestedMaxReferencesPerNode,
                                    const BrowseDescriptionStruct& description);
    ~QxServerBrowseContinuationPoint() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;
    tagEnumContinuationPointType getType_API() override;
    // Its record, the NodeIds of the view and description it copied, and its context.
    unsigned long long getHeldBytes() override;

    /* Null, or more than 0x7FFFFFFB bytes: BadInvalidArgument, the context
     * kept; else stored in the ByteString form (BadOutOfMemory leaves it empty). */
    virtual tagEnumStatusCode setContextFromByteString_API(const ByteStringStruct* bytes);
    /* Null out-parameter, a context shorter than 4 bytes, or one whose stored
     * length does not fit the context: BadInvalidArgument; else a copy of
     * the stored bytes. */
    virtual tagEnumStatusCode getContextAsByteString_API(ByteStringStruct* out);

    unsigned int getRequestedMaxReferencesPerNode_API() const { return m_requestedMaxReferencesPerNode; }
    // Copies of the stored values; a null out-parameter: BadInvalidArgument.
    tagEnumStatusCode getView_API(ViewDescriptionStruct* out) const;
    tagEnumStatusCode getNodeIdToBrowse_API(NodeIdStruct* out) const;
    tagEnumStatusCode getReferenceTypeId_API(NodeIdStruct* out) const;
    tagEnumBrowseDirection getBrowseDirection_API() const {
        return static_cast<tagEnumBrowseDirection>(m_description.m_browseDirection);
    }
    bool getIncludeSubtypes_API() const { return m_description.m_includeSubtypes != 0; }
    unsigned int getNodeClassMask_API() const { return m_description.m_nodeClassMask; }
    unsigned int getResultMask_API() const { return m_description.m_resultMask; }
    /* The node to browse, with one reference for the caller. A null
     * out-parameter, or one that already holds a node: BadInvalidArgument
     * (left unchanged); a node that no longer exists: BadNodeIdUnknown. */
    tagEnumStatusCode getNodeToBrowse_API(QxServerBaseNode** out) const;
    const BrowseDescriptionStruct& getBrowseDescription() const { return m_description; }

    /* The client form (4 bytes in stack memory) into a stack byte string,
     * which is cleared first; BadResourceUnavailable when the bytes cannot
     * be had. */
    tagEnumStatusCode get(OpcUa_ByteString& target);

    void clear();

    /* Where a browse of the core resumes: the first reference not returned
     * yet. Kept under the lifetime lock; a point the application fills
     * carries none. */
    void setResumeAt(const KwCmnPointer<NodeReference>& reference);
    KwCmnPointer<NodeReference> getResumeAt() const;

    /* The node of id under the lifetime lock, counted for the caller; shared
     * with the Browse request. */
    static tagEnumStatusCode lookUpNode(const NodeIdStruct& id, QxServerBaseNode** out);

private:
    unsigned int m_requestedMaxReferencesPerNode;
    ViewDescriptionStruct m_view;
    BrowseDescriptionStruct m_description;
    KwCmnPointer<NodeReference> m_resumeAt;
};

#endif
