/* The view services of the server: Browse, BrowseNext and
 * TranslateBrowsePathsToNodeIds. Each call becomes a transaction with one
 * request per item that the application completes; the response goes out
 * when the last request completes (serverEndBrowse and its siblings).
 *
 * serverBrowseOne browses one node straight from the address space for
 * applications that let the core answer; serverBrowseRequest puts its
 * result into a request, so that the point it leaves travels with the
 * request's response like a point the application made. */
#include <cstring>
#include <new>
#include <vector>

#include "core/server/qxserverdiagnosticsvariables.h"
#include "core/application/qxapplication.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverreferenceiterator.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/peerrecordlog.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "core/types/recordlist.h"
#include "core/types/servicestructs.h"
#include "foundationstack.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "qx_memory.h"
#include "qx_enumerations.h"
#include "servicebegin.h"
#include "sessionactivatedworkitem.h"

using NaltoUtil::SyncLock;
using ServiceBegin::RefreshDiagnostics;
using ServiceBegin::TakeBack;
using ServiceBegin::TextOf;

namespace {

const char* const cSourceFoundationView = "FoundationServer";
// Bit 15 of a reference key's namespace index marks an inverse entry.
const unsigned short cInverseBitFoundationView = 0x8000;

#define VIEW_LOG(level, text) NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSourceFoundationView, text)
/* A browse refused for what the client asked: through its session's peer
 * record limits. */
#define BROWSE_REFUSAL(text)                                                                                  \
    PEER_RECORD_LOG(session, PeerRecordGate::BrowseRefused, NaltoUtil::TraceLevel::Error,                      \
                    NaltoUtil::TraceGroup::Core, cSourceFoundationView, text)

bool IsInverseEntry(const ReferenceMultimap::const_iterator& entry) {
    return (entry->first.m_namespaceIndex & cInverseBitFoundationView) != 0;
}

/* A Browse or BrowseNext whose transaction could not start: points its
 * requests hold would never reach the client. A BrowseNext hands the points
 * it took back to the client (its call failed as a whole), a Browse deletes
 * the ones the application made. */
template <class Transaction>
void LetGoOfPoints(Transaction& transaction, bool giveBack) {
    if (transaction.isNull()) return;
    for (const auto& request : transaction->getRequests()) {
        KwCmnPointer<QxServerBrowseContinuationPoint> point;
        if (QxStatusIsBad(request->getContinuationPoint(point))) continue;
        if (giveBack)
            point->setClientContinuationPointIsValid(true);
        else
            request->deleteContinuationPoint_API();
    }
}

// What one Browse or BrowseNext may hold of its results (QxApplication::setMaxBrowseResultBytes_API).
unsigned long long MaxBrowseResultBytes() {
    return ServiceBegin::HeldBytesBound(&QxApplication::getMaxBrowseResultBytes_API,
                                        QxApplication::cDefaultMaxBrowseResultBytes);
}

// The elements of one path of a TranslateBrowsePathsToNodeIds, as decoded.
unsigned int PathElements(const OpcUa_BrowsePath& path) {
    const OpcUa_RelativePath& relative = path.RelativePath;
    return relative.Elements != nullptr && relative.NoOfElements > 0
               ? static_cast<unsigned int>(relative.NoOfElements)
               : 0u;
}

/* The paths of a TranslateBrowsePathsToNodeIds against the application's
 * element bounds, on the decoded request before any path is copied: the
 * operation count bounds the paths, not their elements, and each element is
 * a step of the walk through the address space. Fills tooLong with a flag
 * per path longer than MaxTranslateBrowsePathElements (answered
 * BadQueryTooComplex on its own, never copied nor walked); the elements of
 * the others together beyond MaxTranslateBrowsePathElementsPerRequest refuse
 * the request with BadTooManyOperations, the answer by which a client
 * learns to send fewer at a time (a single path too long would fail however
 * the request were split, so it is answered alone). One Warning record
 * names the bound passed. */
tagEnumStatusCode CheckPathElements(const OpcUa_TranslateBrowsePathsToNodeIdsRequest& request,
                                    std::vector<bool>& tooLong) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    const unsigned int perPath = application.isNull() ? QxApplication::cDefaultMaxTranslateBrowsePathElements
                                                      : application->getMaxTranslateBrowsePathElements_API();
    const unsigned int perRequest = application.isNull()
                                        ? QxApplication::cDefaultMaxTranslateBrowsePathElementsPerRequest
                                        : application->getMaxTranslateBrowsePathElementsPerRequest_API();
    const size_t count = static_cast<size_t>(request.NoOfBrowsePaths);
    tooLong.assign(count, false);
    unsigned long long followed = 0;
    size_t refused = 0, first = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned int elements = PathElements(request.BrowsePaths[i]);
        if (perPath != 0 && elements > perPath) {
            if (refused++ == 0) first = i;
            tooLong[i] = true;
            continue;
        }
        followed += elements;
    }
    if (perRequest != 0 && followed > perRequest) {
        VIEW_LOG(Warning, "TranslateBrowsePathsToNodeIds refused: its paths have "
                              << followed << " elements to follow, beyond MaxTranslateBrowsePathElementsPerRequest ("
                              << perRequest << ")");
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    if (refused != 0)
        VIEW_LOG(Warning, "TranslateBrowsePathsToNodeIds: " << refused << " of " << count
                                                            << " paths have more elements than "
                                                               "MaxTranslateBrowsePathElements ("
                                                            << perPath << "), the first at index " << first
                                                            << " with " << PathElements(request.BrowsePaths[first])
                                                            << "; each is answered BadQueryTooComplex");
    return QxStatus(OpcUa_Good);
}

// The collected stack descriptions, freed unless moved into a result.
struct CollectedReferences {
    std::vector<OpcUa_ReferenceDescription> items;
    ~CollectedReferences() {
        for (OpcUa_ReferenceDescription& item : items) OpcUa_ReferenceDescription_Clear(&item);
    }
    // Moves every description into the result's new References array (shallow): all or none.
    tagEnumStatusCode moveInto(OpcUa_BrowseResult& result) {
        if (items.empty()) return QxStatus(OpcUa_Good);
        if (items.size() > 0x7FFFFFFFu / sizeof(OpcUa_ReferenceDescription)) return QxStatus(OpcUa_BadOutOfMemory);
        const size_t bytes = items.size() * sizeof(OpcUa_ReferenceDescription);
        OpcUa_ReferenceDescription* array =
            static_cast<OpcUa_ReferenceDescription*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes)));
        if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        memcpy(array, items.data(), bytes);
        result.References = array;
        result.NoOfReferences = static_cast<OpcUa_Int32>(items.size());
        items.clear();
        return QxStatus(OpcUa_Good);
    }
};

}  // namespace

// ------------------------------------------------------------------ one node

tagEnumStatusCode FoundationStack::serverBrowseOne(QxServerSession* session, const ViewDescriptionStruct* view,
                                                   unsigned int maxReferences,
                                                   const BrowseDescriptionStruct* description,
                                                   KwCmnPointer<NodeReference> resumeAt, bool allowContinuationPoint,
                                                   OpcUa_BrowseResult* result) {
    return serverBrowseOne(session, view, maxReferences, description, resumeAt, allowContinuationPoint, result, nullptr);
}

namespace {
constexpr unsigned int cViewNodeClass = 128;

/* The references a request's browse found, made straight from the nodes as
 * the core's records (the request keeps them; the response picks each
 * DisplayName's translation for the session when it is built). An array of
 * the installed allocator, zero-filled (an empty record) past count, grown
 * by doubling: the records hold no pointer into themselves, so a moved block
 * keeps them whole (QxServerReferenceIterator grows its list so as well).
 * Freed unless handed to a request. */
struct CoreReferences {
    ReferenceDescriptionStruct* items = nullptr;
    unsigned int count = 0;
    unsigned int capacity = 0;
    ~CoreReferences() { RecordList::Release(count, items); }
    size_t size() const { return count; }
    // Room for at least one more; a first call sizes the list for expected records (at most 64).
    tagEnumStatusCode reserve(size_t expected) {
        if (count < capacity) return QxStatus(OpcUa_Good);
        size_t grown = capacity == 0 ? (expected == 0 ? 1 : (expected > 64 ? 64 : expected)) : size_t(capacity) * 2;
        if (grown > 0x7FFFFFFFu / sizeof(ReferenceDescriptionStruct)) return QxStatus(OpcUa_BadOutOfMemory);
        void* memory = QxReallocateMemory(items, grown * sizeof(ReferenceDescriptionStruct));
        if (memory == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        items = static_cast<ReferenceDescriptionStruct*>(memory);
        memset(static_cast<void*>(items + capacity), 0, (grown - capacity) * sizeof(ReferenceDescriptionStruct));
        capacity = static_cast<unsigned int>(grown);
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode add(const QxServerBaseNode& other, const NodeIdStruct& typeId, bool forward,
                          unsigned int resultMask, size_t expected) {
        const tagEnumStatusCode room = reserve(expected);
        if (QxStatusIsBad(room)) return room;
        // Counted before it is filled, so that a half-filled record is released with the rest.
        ReferenceDescriptionStruct& entry = items[count++];
        return QxServerReferenceIterator::describe(entry, other, typeId, forward, resultMask);
    }
};

// The stack's descriptions, each translated for the session as it is found.
struct StackReferences {
    CollectedReferences collected;
    const PreferredLocales& locales;
    explicit StackReferences(const PreferredLocales& preferred) : locales(preferred) {}
    size_t size() const { return collected.items.size(); }
    tagEnumStatusCode add(const QxServerBaseNode& other, const NodeIdStruct& typeId, bool forward,
                          unsigned int resultMask, size_t) {
        ReferenceDescriptionStruct found;
        tagEnumStatusCode status = QxServerReferenceIterator::describe(found, other, typeId, forward, resultMask);
        collected.items.emplace_back();
        OpcUa_ReferenceDescription_Initialize(&collected.items.back());
        if (!QxStatusIsBad(status)) status = found.get(collected.items.back(), locales);
        return status;
    }
};

/* The scan of BrowseNode, under its hold of the lifetime lock. */
template <class Sink>
tagEnumStatusCode ScanReferences(QxServerAddressSpaceRoot& rootRef, QxServerBaseNode& nodeRef,
                                 const KwCmnPointer<QxServerReferenceType>& type,
                                 const KwCmnPointer<NodeReference>& resumeAt, unsigned int maxReferences,
                                 const BrowseDescriptionStruct& descriptionRef, Sink& sink,
                                 KwCmnPointer<NodeReference>& stopAt) {
    QxServerAddressSpaceRoot* root = &rootRef;
    QxServerBaseNode* const node = &nodeRef;
    const BrowseDescriptionStruct* description = &descriptionRef;
    const bool resuming = !resumeAt.isNull();
    const NodeIdStruct& typeId = description->m_referenceTypeId;
    const bool anyType = type.isNull();
    const int direction = description->m_browseDirection;
    const unsigned int classMask = description->m_nodeClassMask;
    const unsigned int resultMask = description->m_resultMask;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    const ReferenceMultimap& references = node->getReferences();
    // At most one reference per entry of the node's map, and no more than the maximum.
    const size_t expected = maxReferences != 0 && maxReferences < references.size() ? maxReferences : references.size();
    ReferenceMultimap::const_iterator entry = references.begin();
    if (resuming) {
        /* A removed reference has no source any more; its positions in
         * the maps are gone with it. */
        const NodeReference* at = resumeAt.get();
        if (at->m_sourceNode == nullptr)
            entry = references.end();
        else if (at->m_sourceNode == node)
            entry = at->m_sourceEntry;
        else if (at->m_targetNode.get() == node)
            entry = at->m_targetEntry;
        else
            entry = references.end();
        if (entry == references.end()) status = QxStatus(OpcUa_BadContinuationPointInvalid);
    } else if (direction == static_cast<int>(QxBrowseDirection::Inverse)) {
        // The inverse entries follow all forward ones.
        NodeIdStruct firstInverse;
        firstInverse.m_namespaceIndex = cInverseBitFoundationView;
        entry = references.lower_bound(firstInverse);
    }
    /* The entries go in batches: the references of a batch are found
     * first, then whether their targets and types are still in the
     * address space, under one hold of the node index (a leaf: nothing
     * else is taken under it), then each is filtered and described in
     * order. */
    struct Candidate {
        ReferenceMultimap::const_iterator entry;
        bool inverse = false;
        QxServerBaseNode* other = nullptr;
        QxServerReferenceType* referenceType = nullptr;
        bool otherIndexed = false;
        bool typeIndexed = false;
    };
    constexpr size_t cBatch = 32;
    Candidate batch[cBatch];
    bool stop = QxStatusIsBad(status);
    while (!stop) {
        size_t count = 0;
        for (; count < cBatch && entry != references.end(); ++entry) {
            const bool inverse = IsInverseEntry(entry);
            if (direction == static_cast<int>(QxBrowseDirection::Forward) && inverse) {
                entry = references.end();  // the inverse entries follow all forward ones
                break;
            }
            if (direction == static_cast<int>(QxBrowseDirection::Inverse) && !inverse) continue;
            const NodeReference* reference = entry->second.get();
            const bool linked =
                inverse ? reference->m_targetNode.get() == node : reference->m_sourceNode == node;
            if (!linked) {
                VIEW_LOG(Error, "Invalid reference link for the current node!!!");
                continue;
            }
            Candidate& one = batch[count++];
            one.entry = entry;
            one.inverse = inverse;
            one.other = inverse ? reference->m_sourceNode : reference->m_targetNode.get();
            one.referenceType = reference->m_referenceType.get();
        }
        const bool atEnd = entry == references.end();
        if (count != 0) {
            root->withNodeIndex([&] {
                for (size_t i = 0; i < count; ++i) {
                    Candidate& one = batch[i];
                    one.otherIndexed =
                        one.other != nullptr && root->getNodeInternalNoLock(&one.other->getNodeId()).get() == one.other;
                    one.typeIndexed = one.referenceType != nullptr &&
                                      root->getNodeInternalNoLock(&one.referenceType->getNodeId()).get() ==
                                          one.referenceType;
                }
            });
        }
        /* The references that pass are described after the filters (which
         * may take the type map lock), all of the batch under one hold of the
         * localized text manager's lock: each description takes a reference
         * on its DisplayName's text (and the stack's translates it). */
        size_t accepted[cBatch];
        size_t acceptedCount = 0;
        for (size_t i = 0; i < count && !stop; ++i) {
            const Candidate& one = batch[i];
            if (!one.otherIndexed) continue;
            if (!one.typeIndexed) {
                const NodeIdStruct gone = one.referenceType != nullptr ? one.referenceType->getNodeId()
                                                                       : QxReferenceKey(one.entry->first, false);
                VIEW_LOG(Error, "The nodes reference does not exist in the address space!" << gone.toString());
                status = QxStatus(OpcUa_BadReferenceTypeIdInvalid);
                stop = true;
                break;
            }
            if (!anyType && !QxServerBaseNode::isOfUAType(one.referenceType->getNodeId(), &typeId,
                                                          description->m_includeSubtypes != 0))
                continue;
            if (classMask != 0 && (classMask & one.other->getNodeClass_API()) == 0) continue;
            if (maxReferences != 0 && sink.size() + acceptedCount >= maxReferences) {
                stopAt = one.entry->second;
                stop = true;
                break;
            }
            accepted[acceptedCount++] = i;
        }
        // Those accepted before a reference of a removed type stopped the scan are described too, as found.
        if (acceptedCount != 0) {
            QxLocalizedTextManager* texts = QxLocalizedTextManager::instance();
            SyncLock textsGuard(texts != nullptr ? texts->runLock() : nullptr);
            for (size_t k = 0; k < acceptedCount; ++k) {
                const Candidate& one = batch[accepted[k]];
                const tagEnumStatusCode described =
                    sink.add(*one.other, one.referenceType->getNodeId(), !one.inverse, resultMask, expected);
                if (QxStatusIsBad(described)) {
                    status = described;
                    stop = true;
                    break;
                }
            }
        }
        if (atEnd) stop = true;
    }
    if (status == QxStatus(OpcUa_BadReferenceTypeIdInvalid) && resuming && sink.size() == 0)
        status = QxStatus(OpcUa_BadContinuationPointInvalid);
    // Nothing after the point, even when only filtered out, means the point led nowhere.
    if (!QxStatusIsBad(status) && resuming && sink.size() == 0) status = QxStatus(OpcUa_BadContinuationPointInvalid);
    return status;
}

/* The browse of one node: the description's filters, at most maxReferences
 * references (0: all), from resumeAt on (empty: from the first), each handed
 * to sink.add; stopAt is the reference where the maximum stopped it. Its
 * status is returned (a refusal before the scan too); the sink holds what
 * was found.
 *
 * One hold of the lifetime lock covers the root, the look-ups of the node,
 * the reference type and the view, and the whole scan: the root is cleared
 * by destroy() under it (as the Read's look-ups rely on), and the nodes'
 * reference maps, the positions a point resumes at and the registry of
 * reference types are changed under it. No session lock is taken: nothing
 * the session guards is read here (its locales are read by the callers). */
template <class Sink>
tagEnumStatusCode BrowseNode(const ViewDescriptionStruct* view, unsigned int maxReferences,
                             const BrowseDescriptionStruct* description, const KwCmnPointer<NodeReference>& resumeAt,
                             Sink& sink, KwCmnPointer<NodeReference>& stopAt, QxServerSession* session) {
    const NodeIdStruct& typeId = description->m_referenceTypeId;
    const bool anyType = typeId.isNull_API();
    const int direction = description->m_browseDirection;
    // A view must name a View node; no view (a null id) browses the whole address space.
    bool viewKnown = view == nullptr || view->m_viewId.isNull_API();
    tagEnumStatusCode status = QxStatus(OpcUa_Good);

    /* The refusals before the scan are logged after the lock is let go (a
     * log record may reach the application's trace callback). */
    enum class Refusal { None, View, Node, Type, Direction, Abstract } refusal = Refusal::None;
    {
        SyncLock guard(s_LifeTimeSemaphore);
        QxServerAddressSpaceRoot* root = QxServerAddressSpaceRoot::m_instance.get();
        KwCmnPointer<QxServerBaseNode> node;
        KwCmnPointer<QxServerReferenceType> type;
        if (root != nullptr) {
            if (!anyType) type = root->getReferenceType(&typeId);
            KwCmnPointer<QxServerBaseNode> viewNode;
            root->withNodeIndex([&] {
                node = root->getNodeInternalNoLock(&description->m_nodeId);
                if (!viewKnown) viewNode = root->getNodeInternalNoLock(&view->m_viewId);
            });
            if (!viewKnown) viewKnown = !viewNode.isNull() && viewNode->getNodeClass_API() == cViewNodeClass;
        }
        if (!viewKnown)
            refusal = Refusal::View;
        else if (node.isNull())
            refusal = Refusal::Node;
        else if (!anyType && type.isNull())
            refusal = Refusal::Type;
        else if (direction < static_cast<int>(QxBrowseDirection::Forward) ||
                 direction > static_cast<int>(QxBrowseDirection::Both))
            refusal = Refusal::Direction;  // before the scan, so that a node without references cannot make it look valid
        else if (!type.isNull() && type->getIsAbstract_API() && description->m_includeSubtypes == 0)
            refusal = Refusal::Abstract;  // no reference is of an abstract type, so without its subtypes nothing matches
        // Members built on first need exist before the scan (inverse references are not theirs to add).
        if (refusal == Refusal::None && direction != static_cast<int>(QxBrowseDirection::Inverse))
            QxBuildDeferredMembers(node.get());
        if (refusal == Refusal::None) status = ScanReferences(*root, *node, type, resumeAt, maxReferences, *description, sink, stopAt);
    }
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::View:
        BROWSE_REFUSAL("The view to browse in is not a View node of the address space: "
                            << NaltoUtil::boundedEscapedText(view->m_viewId.toString(), NaltoUtil::cLoggedPeerText));
        return QxStatus(OpcUa_BadViewIdUnknown);
    case Refusal::Node:
        BROWSE_REFUSAL("The node to browse does not exist in the address space!" << NaltoUtil::boundedEscapedText(
                            description->m_nodeId.toString(), NaltoUtil::cLoggedPeerText));
        return QxStatus(OpcUa_BadNodeIdUnknown);
    case Refusal::Type:
        BROWSE_REFUSAL("The requested reference does not exist in the address space!"
                            << NaltoUtil::boundedEscapedText(typeId.toString(), NaltoUtil::cLoggedPeerText));
        return QxStatus(OpcUa_BadReferenceTypeIdInvalid);
    case Refusal::Direction:
        BROWSE_REFUSAL("Could not determin the browse direction.");
        return QxStatus(OpcUa_BadBrowseDirectionInvalid);
    case Refusal::Abstract:
        VIEW_LOG(Error, "Invalid parameter configuration: Abstract reference type + include subtypes=false.");
        return QxStatus(OpcUa_Good);
    }
    if (status == QxStatus(OpcUa_BadContinuationPointInvalid)) VIEW_LOG(Error, "The continuation point is invalid!");
    return status;
}

/* A point for the references left after stopAt, filed in the session (not
 * valid for the client yet); null when it cannot be kept, with the status. */
tagEnumStatusCode FilePoint(QxServerSession* session, const ViewDescriptionStruct* view, unsigned int maxReferences,
                            const BrowseDescriptionStruct& description, const KwCmnPointer<NodeReference>& stopAt,
                            KwCmnPointer<QxServerBrowseContinuationPoint>& point) {
    point = new (std::nothrow)
        QxServerBrowseContinuationPoint(view != nullptr ? *view : ViewDescriptionStruct(), maxReferences, description);
    tagEnumStatusCode filed = point.isNull() ? QxStatus(OpcUa_BadOutOfMemory) : QxStatus(OpcUa_Good);
    if (!QxStatusIsBad(filed)) {
        point->setResumeAt(stopAt);
        filed = session->addContinuationPoint(point.get());
    }
    if (QxStatusIsBad(filed)) point = nullptr;
    return filed;
}

}  // namespace

tagEnumStatusCode FoundationStack::serverBrowseOne(QxServerSession* session, const ViewDescriptionStruct* view,
                                                   unsigned int maxReferences,
                                                   const BrowseDescriptionStruct* description,
                                                   KwCmnPointer<NodeReference> resumeAt, bool allowContinuationPoint,
                                                   OpcUa_BrowseResult* result,
                                                   KwCmnPointer<QxServerBrowseContinuationPoint>* madePoint) {
    if (result == nullptr || description == nullptr) {
        VIEW_LOG(Error, "The BrowseResult or BrowseDescription are NULL!");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (session == nullptr) {
        VIEW_LOG(Error, "The session to browse for is NULL!");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (madePoint != nullptr) *madePoint = nullptr;
    OpcUa_BrowseResult_Clear(result);
    OpcUa_BrowseResult_Initialize(result);
    VIEW_LOG(Debug, "Browsing...: " << NaltoUtil::boundedEscapedText(description->m_nodeId.toString(),
                                                                     NaltoUtil::cLoggedPeerText));

    const PreferredLocales locales = session->getPreferredLocales();
    StackReferences found(locales);
    KwCmnPointer<NodeReference> stopAt;
    tagEnumStatusCode status = BrowseNode(view, maxReferences, description, resumeAt, found, stopAt, session);
    if (QxStatusIsBad(status)) {
        result->StatusCode = static_cast<OpcUa_StatusCode>(status);
        return status;
    }

    if (!stopAt.isNull() && allowContinuationPoint) {
        KwCmnPointer<QxServerBrowseContinuationPoint> point;
        tagEnumStatusCode filed = FilePoint(session, view, maxReferences, *description, stopAt, point);
        if (!QxStatusIsBad(filed)) filed = point->get(result->ContinuationPoint);
        // The references found are still worth sending when no point can be kept for the rest.
        if (QxStatusIsBad(filed)) {
            if (!point.isNull()) session->removeContinuationPoint(point.get(), true);
            status = filed;
        } else if (madePoint != nullptr) {
            *madePoint = point;
        }
    }
    const tagEnumStatusCode moved = found.collected.moveInto(*result);
    if (QxStatusIsBad(moved)) {
        KwCmnPointer<QxServerBrowseContinuationPoint> made = madePoint != nullptr ? *madePoint : nullptr;
        if (!made.isNull()) session->removeContinuationPoint(made.get(), true);
        if (madePoint != nullptr) *madePoint = nullptr;
        OpcUa_ByteString_Clear(&result->ContinuationPoint);
        status = moved;
    }
    result->StatusCode = static_cast<OpcUa_StatusCode>(status);
    return status;
}

tagEnumStatusCode FoundationStack::serverBrowseRequest(QxServerBrowseBaseRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxServerDataTransaction> parent = request->getParentTransaction();
    KwCmnPointer<QxServerSession> session = parent.isNull() ? nullptr : parent->getSession();
    if (session.isNull()) return QxStatus(OpcUa_BadInternalError);
    const tagEnumStatusCode preset = request->getStatusCode_API();
    if (QxStatusIsBad(preset)) return preset;

    /* A Browse request reads its call's view and its own description where
     * they are: both are written before the transaction starts and never
     * after. A BrowseNext request copies them from its point. */
    ViewDescriptionStruct pointView;
    BrowseDescriptionStruct pointDescription;
    const ViewDescriptionStruct* view = &pointView;
    const BrowseDescriptionStruct* description = &pointDescription;
    unsigned int maxReferences = 0;
    KwCmnPointer<NodeReference> resumeAt;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (request->isOfType(ApiClassType_ServerBrowseRequest)) {
        QxServerBrowseTransaction* browse = static_cast<QxServerBrowseTransaction*>(parent.get());
        view = &browse->getView();
        description = &static_cast<QxServerBrowseRequest*>(request)->getBrowseDescription();
        maxReferences = browse->getRequestedMaxReferencesPerNode();
    } else {
        KwCmnPointer<QxServerBrowseContinuationPoint> point;
        if (QxStatusIsBad(request->getContinuationPoint(point))) {
            status = QxStatus(OpcUa_BadContinuationPointInvalid);
        } else {
            status = point->getView_API(&pointView);
            if (!QxStatusIsBad(status)) status = pointDescription.set(point->getBrowseDescription());
            maxReferences = point->getRequestedMaxReferencesPerNode_API();
            resumeAt = point->getResumeAt();
            // The browse goes on under a new point; the old one is used up whatever comes of it.
            request->deleteContinuationPoint_API();
            if (!QxStatusIsBad(status) && resumeAt.isNull()) status = QxStatus(OpcUa_BadContinuationPointInvalid);
        }
    }
    if (QxStatusIsBad(status)) {
        request->setStatusCode_API(status);
        return status;
    }

    VIEW_LOG(Debug, "Browsing...: " << NaltoUtil::boundedEscapedText(description->m_nodeId.toString(),
                                                                     NaltoUtil::cLoggedPeerText));
    CoreReferences found;
    KwCmnPointer<NodeReference> stopAt;
    status = BrowseNode(view, maxReferences, description, resumeAt, found, stopAt, session.get());
    // A refused browse leaves no references.
    if (QxStatusIsBad(status)) RecordList::Release(found.count, found.items);
    KwCmnPointer<QxServerBrowseContinuationPoint> made;
    if (!QxStatusIsBad(status) && !stopAt.isNull()) {
        // The references found are still worth sending when no point can be kept for the rest.
        const tagEnumStatusCode filed = FilePoint(session.get(), view, maxReferences, *description, stopAt, made);
        if (QxStatusIsBad(filed)) status = filed;
    }
    /* The records go to the request as they were made, the status with them
     * (without a lock: unless the transaction was completed meanwhile, the
     * request's result is this thread's until it completes the request); the
     * response translates each DisplayName for the session. A point for a
     * request completed meanwhile is never sent: it goes again. */
    request->takeResult(status, found.count, found.items);
    if (!made.isNull() && QxStatusIsBad(request->adoptContinuationPoint(made.get())))
        session->removeContinuationPoint(made.get(), true);
    return status;
}

// ------------------------------------------------------------------ Browse

OpcUa_StatusCode FoundationStack::serverBeginBrowse(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                    OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    const OpcUa_BrowseRequest* browse =
        request != nullptr ? static_cast<const OpcUa_BrowseRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_Browse, OpcUa_BrowseRequest_EncodeableType, endpoint, context, request, requestType,
        [&] {
            return browse->NoOfNodesToBrowse < 1 || browse->NodesToBrowse == nullptr
                       ? QxStatus(OpcUa_BadNothingToDo)
                       : QxStatus(OpcUa_Good);
        },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) -> tagEnumStatusCode {
            const OpcUa_RequestHeader& header = browse->RequestHeader;
            // The application's limit of references is read with its limit of operations.
            unsigned int applicationMax = 0;
            tagEnumStatusCode status = checkOperationCount(browse->NoOfNodesToBrowse, applicationMax);
            if (QxStatusIsBad(status)) return status;
            const std::string auditEntryId = TextOf(&header.AuditEntryId);
            // The transaction, its requests and their list in one block for a call of a few items.
            KwCmnPointer<QxServerBrowseTransaction> transaction(QxServerBrowseTransaction::makeWithRoom(
                static_cast<size_t>(browse->NoOfNodesToBrowse), session.get(), endpoint, held, header.RequestHandle,
                auditEntryId.c_str(), header.ReturnDiagnostics, header.TimeoutHint));
            if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
            held = nullptr;
            transaction->boundHeldBytes(MaxBrowseResultBytes());
            ViewDescriptionStruct view;
            status = view.set(browse->View);
            if (!QxStatusIsBad(status))
                status = transaction->setTransactionParameters(view, browse->RequestedMaxReferencesPerNode,
                                                               applicationMax);
            if (QxStatusIsBad(status)) return TakeBack(transaction, held, status);
            transaction->reserve(static_cast<size_t>(browse->NoOfNodesToBrowse));
            const unsigned int userGroup = session->getUserGroupIndex_API();
            const unsigned short own = QxServerNodeIdManager::getOstrikNamespaceIndex();
            bool diagnosticsNamed = false;
            /* The requests are made and added without the transactions' lock:
             * until start() hands the transaction to the application, no
             * other thread can reach it or them. */
            for (OpcUa_Int32 i = 0; i < browse->NoOfNodesToBrowse; ++i) {
                const OpcUa_BrowseDescription& item = browse->NodesToBrowse[i];
                KwCmnPointer<QxServerBrowseRequest> one(transaction->newRequest());
                if (one.isNull()) return TakeBack(transaction, held, QxStatus(OpcUa_BadOutOfMemory));
                one->setUserGroupIndex(userGroup);
                one->presetUnshared(&item);
                transaction->addRequestUnshared(one.get());
                diagnosticsNamed =
                    diagnosticsNamed || isDiagnosticRelevantNode(one->getBrowseDescription().m_nodeId, own);
            }
            if (diagnosticsNamed) RefreshDiagnostics();
            status = transaction->start();
            if (ServiceBegin::IsBadOrUncertain(status)) {
                LetGoOfPoints(transaction, false);
                return TakeBack(transaction, held, status);
            }
            ServiceBegin::ListIfOpen(session.get(), transaction);
            return status;
        });
}

// ------------------------------------------------------------------ BrowseNext

OpcUa_StatusCode FoundationStack::serverBeginBrowseNext(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                        OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    const OpcUa_BrowseNextRequest* next =
        request != nullptr ? static_cast<const OpcUa_BrowseNextRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_BrowseNext, OpcUa_BrowseNextRequest_EncodeableType, endpoint, context, request, requestType,
        [&] {
            return next->NoOfContinuationPoints < 1 || next->ContinuationPoints == nullptr
                       ? QxStatus(OpcUa_BadNothingToDo)
                       : QxStatus(OpcUa_Good);
        },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) -> tagEnumStatusCode {
            const OpcUa_RequestHeader& header = next->RequestHeader;
            tagEnumStatusCode status = checkOperationCount(next->NoOfContinuationPoints);
            if (QxStatusIsBad(status)) return status;
            const std::string auditEntryId = TextOf(&header.AuditEntryId);
            KwCmnPointer<QxServerBrowseNextTransaction> transaction(new (std::nothrow) QxServerBrowseNextTransaction(
                session.get(), endpoint, held, header.RequestHandle, auditEntryId.c_str(), header.ReturnDiagnostics,
                header.TimeoutHint));
            if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
            held = nullptr;
            transaction->boundHeldBytes(MaxBrowseResultBytes());
            transaction->setTransactionParameters(next->ReleaseContinuationPoints);
            transaction->reserve(static_cast<size_t>(next->NoOfContinuationPoints));
            const unsigned int userGroup = session->getUserGroupIndex_API();
            for (OpcUa_Int32 i = 0; i < next->NoOfContinuationPoints; ++i) {
                KwCmnPointer<QxServerBrowseNextRequest> one(
                    new (std::nothrow) QxServerBrowseNextRequest(transaction.get()));
                if (one.isNull()) {
                    LetGoOfPoints(transaction, true);
                    return TakeBack(transaction, held, QxStatus(OpcUa_BadOutOfMemory));
                }
                one->setUserGroupIndex(userGroup);
                one->setStatusCode_API(one->setRequestDetails(&next->ContinuationPoints[i]));
                status = transaction->addRequest(one.get());
                if (QxStatusIsBad(status)) {
                    if (one->hasContinuationPoint_API()) {
                        KwCmnPointer<QxServerBrowseContinuationPoint> point;
                        one->getContinuationPoint(point);
                        point->setClientContinuationPointIsValid(true);
                    }
                    LetGoOfPoints(transaction, true);
                    return TakeBack(transaction, held, status);
                }
            }
            status = transaction->start();
            if (ServiceBegin::IsBadOrUncertain(status)) {
                LetGoOfPoints(transaction, true);
                return TakeBack(transaction, held, status);
            }
            ServiceBegin::ListIfOpen(session.get(), transaction);
            return status;
        });
}

// ------------------------------------------------------------------ TranslateBrowsePathsToNodeIds

OpcUa_StatusCode FoundationStack::serverBeginTranslateBrowsePathsToNodeIds(OpcUa_Endpoint* endpoint,
                                                                           OpcUa_Handle context,
                                                                           OpcUa_Void** request,
                                                                           OpcUa_EncodeableType* requestType) {
    const OpcUa_TranslateBrowsePathsToNodeIdsRequest* translate =
        request != nullptr ? static_cast<const OpcUa_TranslateBrowsePathsToNodeIdsRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_TranslateBrowsePathsToNodeIds, OpcUa_TranslateBrowsePathsToNodeIdsRequest_EncodeableType,
        endpoint, context, request, requestType,
        [&] {
            return translate->NoOfBrowsePaths < 1 || translate->BrowsePaths == nullptr
                       ? QxStatus(OpcUa_BadNothingToDo)
                       : QxStatus(OpcUa_Good);
        },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) -> tagEnumStatusCode {
            const OpcUa_RequestHeader& header = translate->RequestHeader;
            tagEnumStatusCode status = checkOperationCount(translate->NoOfBrowsePaths);
            if (QxStatusIsBad(status)) return status;
            std::vector<bool> tooLong;
            status = CheckPathElements(*translate, tooLong);
            if (QxStatusIsBad(status)) return status;
            const std::string auditEntryId = TextOf(&header.AuditEntryId);
            KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> transaction(
                new (std::nothrow) QxServerTranslateBrowsePathsToNodeIdsTransaction(
                    session.get(), endpoint, held, header.RequestHandle, auditEntryId.c_str(),
                    header.ReturnDiagnostics, header.TimeoutHint));
            if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
            held = nullptr;
            transaction->reserve(static_cast<size_t>(translate->NoOfBrowsePaths));
            const unsigned int userGroup = session->getUserGroupIndex_API();
            bool diagnosticsNamed = false;
            for (OpcUa_Int32 i = 0; i < translate->NoOfBrowsePaths; ++i) {
                const OpcUa_BrowsePath& path = translate->BrowsePaths[i];
                KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest> one(
                    new (std::nothrow) QxServerTranslateBrowsePathsToNodeIdsRequest(transaction.get()));
                if (one.isNull()) return TakeBack(transaction, held, QxStatus(OpcUa_BadOutOfMemory));
                NodeIdStruct start;
                diagnosticsNamed = diagnosticsNamed ||
                                   (!QxStatusIsBad(start.set(path.StartingNode)) && isDiagnosticRelevantNode(start));
                one->setUserGroupIndex(userGroup);
                // An empty path or a null start travels to the application with its status set.
                if (tooLong[static_cast<size_t>(i)])
                    one->setRefused(&path, QxStatus(OpcUa_BadQueryTooComplex));
                else
                    one->setStatusCode_API(one->setRequestDetails(&path));
                status = transaction->addRequest(one.get());
                if (QxStatusIsBad(status)) return TakeBack(transaction, held, status);
            }
            if (diagnosticsNamed) RefreshDiagnostics();
            status = transaction->start();
            if (ServiceBegin::IsBadOrUncertain(status)) return TakeBack(transaction, held, status);
            ServiceBegin::ListIfOpen(session.get(), transaction);
            return status;
        });
}

#undef VIEW_LOG
