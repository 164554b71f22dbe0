#include "clientsessionnodecache.h"

#include "core/client/clientsessioninternal.h"
#include "core/client/qxclientsession.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_memory.h"

namespace {
const unsigned int cReferences = 31;
const unsigned int cHasSubtype = 45;
const unsigned int cAllFields = 63;
}  // namespace

ClientSessionNodeCache::ClientSessionNodeCache(QxClientSession* session) : m_session(session) {
    if (session == nullptr) return;
    session->getNodeCacheLimits(m_maxDepth, m_maxBrowses);
    NodeIdStruct references, hasSubtype;
    references.setNumeric_API(0, cReferences);
    hasSubtype.setNumeric_API(0, cHasSubtype);
    addNode(QualifiedNameStruct("References", 0), references);
    addNodeBranch(references, hasSubtype);
}

tagEnumStatusCode ClientSessionNodeCache::findNode(const QualifiedNameStruct& browseName, NodeIdStruct& nodeId) const {
    nodeId.clear();
    const auto found = m_referenceTypes.find(browseName);
    if (found == m_referenceTypes.end()) return QxStatus(OpcUa_BadNodeIdUnknown);
    return nodeId.set(found->second);
}

tagEnumStatusCode ClientSessionNodeCache::addReferenceType(const QualifiedNameStruct& browseName,
                                                           const NodeIdStruct& nodeId) {
    QualifiedNameStruct key;
    tagEnumStatusCode status = key.set(browseName);
    if (QxStatusIsBad(status)) return status;
    NodeIdStruct value;
    status = value.set(nodeId);
    if (QxStatusIsBad(status)) return status;
    m_referenceTypes[key] = value;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ClientSessionNodeCache::addNode(const QualifiedNameStruct& browseName, const NodeIdStruct& nodeId) {
    if (m_referenceTypes.find(browseName) != m_referenceTypes.end()) return QxStatus(OpcUa_Good);
    return addReferenceType(browseName, nodeId);
}

tagEnumStatusCode ClientSessionNodeCache::addNodeBranch(const NodeIdStruct& parent, const NodeIdStruct& referenceType) {
    return addNodeBranch(parent, referenceType, 0);
}

tagEnumStatusCode ClientSessionNodeCache::addNodeBranch(const NodeIdStruct& parent, const NodeIdStruct& referenceType,
                                                        unsigned int depth) {
    if (parent.isNull_API() || m_session == nullptr) return QxStatus(OpcUa_Good);
    // A node reached again (a cycle or a second supertype) has its branch cached already.
    if (m_browsed.count(parent) != 0) return QxStatus(OpcUa_Good);
    if (depth >= m_maxDepth) {
        SESSION_LOG(Error, "The reference type hierarchy is deeper than " << m_maxDepth << " below "
                                                                           << parent.toString().c_str()
                                                                           << "; its branch is not cached");
        return QxStatus(OpcUa_BadUnknownResponse);
    }
    if (m_browses >= m_maxBrowses) {
        SESSION_LOG(Error, "The caching of nodes stopped after " << m_maxBrowses << " Browse calls; "
                                                                 << parent.toString().c_str() << " is not browsed");
        return QxStatus(OpcUa_BadUnknownResponse);
    }
    m_browsed.insert(parent);
    ++m_browses;

    ViewDescriptionStruct view;
    BrowseDescriptionStruct node;
    node.m_nodeId.set(parent);
    node.m_browseDirection = 0;
    node.m_referenceTypeId.set(referenceType);
    node.m_includeSubtypes = 1;
    node.m_nodeClassMask = 0;
    node.m_resultMask = cAllFields;
    unsigned int count = 0;
    ReferenceDescriptionStruct* references = nullptr;
    const tagEnumStatusCode status = m_session->browseNode_API(&view, &node, &count, &references);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "The Browse service failed during the caching of nodes: "
                               << QxGetEnumStatusCodeString(status));
        for (unsigned int i = 0; references != nullptr && i < count; ++i) references[i].~ReferenceDescriptionStruct();
        QxFreeMemory(references);
        return status;
    }
    for (unsigned int i = 0; i < count; ++i) {
        ReferenceDescriptionStruct& reference = references[i];
        /* Each name cached is a node the walk may browse: a server that
         * answers with more names than the walk may make browses holds no
         * more of the client's memory for them. */
        if (m_referenceTypes.size() > m_maxBrowses) {
            if (!m_full)
                SESSION_LOG(Error, "The caching of nodes stopped at " << m_referenceTypes.size()
                                                                      << " names, one more than its " << m_maxBrowses
                                                                      << " Browse calls; the rest are not cached");
            m_full = true;
        } else if (reference.m_nodeId.m_serverIndex == 0) {
            // Only a node of this server can be browsed further.
            addNode(reference.m_browseName, reference.m_nodeId.m_nodeId);
            addNodeBranch(reference.m_nodeId.m_nodeId, referenceType, depth + 1);
        }
        reference.~ReferenceDescriptionStruct();
    }
    QxFreeMemory(references);
    return QxStatus(OpcUa_Good);
}
