#include "clientsessionnodecache.h"

#include <algorithm>
#include <utility>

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
    if (parent.isNull_API() || m_session == nullptr) return QxStatus(OpcUa_Good);
    // A node reached again (a cycle or a second supertype) has its branch cached already.
    if (m_browsed.count(parent) != 0) return QxStatus(OpcUa_Good);
    if (!claim(parent, 0)) return QxStatus(OpcUa_BadUnknownResponse);
    /* Depth first with a stack of our own: each level holds only the ids of
     * the nodes still to browse below one node (in reverse server order, so
     * that the next is at the back), never a server's answer, which is gone
     * before the walk goes deeper. The levels are at most the depth limit. */
    std::vector<std::vector<NodeIdStruct>> levels(1);
    const tagEnumStatusCode status = browse(parent, referenceType, 0, levels.back());
    while (!levels.empty()) {
        std::vector<NodeIdStruct>& level = levels.back();
        if (level.empty()) {
            levels.pop_back();
            continue;
        }
        const NodeIdStruct node(level.back());
        level.pop_back();
        --m_held;
        std::vector<NodeIdStruct> children;
        // A failed Browse is logged and leaves that node's branch out; the walk goes on.
        browse(node, referenceType, static_cast<unsigned int>(levels.size()), children);
        levels.push_back(std::move(children));
    }
    return status;
}

bool ClientSessionNodeCache::claim(const NodeIdStruct& node, unsigned int depth) {
    if (depth >= m_maxDepth) {
        if (!m_tooDeep)
            SESSION_LOG(Error, "The reference type hierarchy is deeper than " << m_maxDepth << " below "
                                                                               << node.toString().c_str()
                                                                               << "; its branch is not cached");
        m_tooDeep = true;
        return false;
    }
    // The nodes due count as browsed: what the walk holds never exceeds its browses.
    if (m_browsed.size() >= m_maxBrowses) {
        if (!m_tooMany)
            SESSION_LOG(Error, "The caching of nodes stopped after " << m_maxBrowses << " Browse calls; "
                                                                     << node.toString().c_str() << " is not browsed");
        m_tooMany = true;
        return false;
    }
    m_browsed.insert(node);
    return true;
}

tagEnumStatusCode ClientSessionNodeCache::browse(const NodeIdStruct& parent, const NodeIdStruct& referenceType,
                                                 unsigned int depth, std::vector<NodeIdStruct>& children) {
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
    hold(count);
    for (unsigned int i = 0; i < count; ++i) {
        const ReferenceDescriptionStruct& reference = references[i];
        /* Each name cached is a node the walk may browse: a server that
         * answers with more names than the walk may make browses holds no
         * more of the client's memory for them, and the rest of its answer
         * is not looked at. */
        if (m_referenceTypes.size() > m_maxBrowses) {
            if (!m_full)
                SESSION_LOG(Error, "The caching of nodes stopped at " << m_referenceTypes.size()
                                                                      << " names, one more than its " << m_maxBrowses
                                                                      << " Browse calls; the rest are not cached");
            m_full = true;
            break;
        }
        // Only a node of this server can be browsed further.
        if (reference.m_nodeId.m_serverIndex != 0) continue;
        const NodeIdStruct& child = reference.m_nodeId.m_nodeId;
        /* A node beyond a limit keeps its name: the limits bound the
         * browses, and the names stay bounded by the check above. */
        addNode(reference.m_browseName, child);
        if (child.isNull_API() || m_browsed.count(child) != 0 || !claim(child, depth + 1)) continue;
        children.push_back(child);
        hold(1);
    }
    for (unsigned int i = 0; i < count; ++i) references[i].~ReferenceDescriptionStruct();
    QxFreeMemory(references);
    m_held -= count;
    std::reverse(children.begin(), children.end());
    return QxStatus(OpcUa_Good);
}

void ClientSessionNodeCache::hold(size_t records) {
    m_held += records;
    if (m_held > m_mostHeld) m_mostHeld = m_held;
}
