/* Copies of Object and Variable trees: free nodes with new NodeIds that the
 * caller inserts where it wants. */
#include <string>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverreferencetype.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"

namespace {

std::string NameOf(const QualifiedNameStruct& name) { return name.m_name != nullptr ? name.m_name : ""; }

// A namespace-0 number without an enum name falls through to the NodeId's text, as does any other
// form of identifier, so the trace in copyReferences has something to print for types the
// application defined itself.
std::string ReferenceTypeName(const NodeIdStruct& type) {
    const char* name = nullptr;
    if (type.m_namespaceIndex == 0 && type.getIdentifierType() == NodeIdStruct::IdentifierNumeric)
        name = QxGetEnumReferenceTypeIdString(static_cast<tagEnumReferenceTypeId>(type.getNumeric()));
    return name != nullptr ? name : type.toString();
}

// Shared by copyTree_API, which tests the root of the copy, and copyNode, which tests each node it
// reaches, so both refusals log and answer the same.
tagEnumStatusCode NamespaceZeroRefused() {
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Copy of node in namespace 0 is not allowed");
    return QxStatus(OpcUa_BadSourceNodeIdInvalid);
}

}  // namespace

// Works in two passes: copyNode first makes a copy of each node of the tree, then copyReferences
// links the copies. The second pass needs the complete map, because a reference may point to a
// node that is copied later than its source. A refusal for namespace 0 comes before copy is
// written, while the failures after the null check leave a null there.
tagEnumStatusCode QxServerBaseNode::copyTree_API(QxServerBaseNode** copy) {
    // copyNode and copyReferences take this lock again on the same thread, so it has to be a
    // recursive one. Holding it here keeps the tree the same between the two passes.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (m_nodeId.m_namespaceIndex == 0) return NamespaceZeroRefused();
    if (copy == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *copy = nullptr;
    CopyMap map;
    tagEnumStatusCode status = copyNode(KwCmnPointer<QxServerBaseNode>(this), map, CopyNodeAndDescendants);
    if (QxStatusIsBad(status)) return status;
    status = copyReferences(map);
    if (QxStatusIsBad(status)) return status;
    CopyMap::const_iterator mine = map.find(&m_nodeId);
    if (mine == map.end()) return QxStatus(OpcUa_BadInternalError);
    // The map drops its references when this method returns; this one is for the caller.
    mine->second->addRef();
    *copy = mine->second.get();
    return QxStatus(OpcUa_Good);
}

// Adds to map an entry from the source's NodeId to its free copy. With any option other than
// CopyNodeAndDescendants only the source itself is copied. On failure the map keeps the copies
// made so far, and copyTree_API discards them with it.
tagEnumStatusCode QxServerBaseNode::copyNode(KwCmnPointer<QxServerBaseNode> source, CopyMap& map,
                                             CopyNodeOptions options) {
    if (source.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    /* Depth first in reference order with a stack of its own: a deep tree
     * cannot exhaust the thread's stack. The sources are held until the
     * copies reference each other. */
    std::vector<KwCmnPointer<QxServerBaseNode>> pending(1, source);
    const NodeIdStruct hierarchical = []() {
        NodeIdStruct id;
        id.setNumeric_API(0, QxIds::HierarchicalReferences);
        return id;
    }();
    while (!pending.empty()) {
        KwCmnPointer<QxServerBaseNode> node = pending.back();
        pending.pop_back();
        // A node that two parents reference is pushed twice but copied once; the same test ends a
        // loop of hierarchical references.
        if (map.find(node->getNodeIdAddress2()) != map.end()) continue;
        // The standard namespace is not the application's to add to, also not below a node of its own.
        if (node->getNodeId().m_namespaceIndex == 0) return NamespaceZeroRefused();
        const unsigned int nodeClass = node->getNodeClass_API();
        // One descendant of another class, such as a Method, fails the whole copy instead of being
        // left out.
        if (nodeClass != QxNodeClass::Object && nodeClass != QxNodeClass::Variable) return QxStatus(0x80000000u);
        const NodeIdStruct* type = node->getTypeAddress();
        if (type == nullptr) return QxStatus(0x80000000u);
        const NodeIdStruct typeId(*type);
        // The copy gets a new NodeId in the namespace of its source, so a tree that spans two
        // namespaces keeps that split.
        KwCmnPointer<QxServerBaseNode> copy = createNodeInstance(&typeId, node->getNodeId().m_namespaceIndex);
        if (copy.isNull()) return QxStatus(0x80000000u);
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  (nodeClass == QxNodeClass::Object ? "Copied Object with BrowseName " : "Copied Variable with BrowseName ")
                      << NameOf(node->getBrowseName()));
        copy->initializeAttributeValues(node.get());
        map.emplace(node->getNodeIdAddress2(), copy);
        if (options != CopyNodeAndDescendants) continue;
        std::vector<KwCmnPointer<QxServerBaseNode>> children;
        ServerReferenceFindData findData;
        // The end of the matches is reported as a bad status, which ends the loop without being an
        // error of the copy.
        for (tagEnumStatusCode found =
                 node->findFirstNode(QxBrowseDirection::Forward, &hierarchical, true, 0, &findData);
             !QxStatusIsBad(found); found = node->findNextNode(&findData)) {
            QxServerBaseNode* child = findData.getTargetNode();
            if (child != nullptr) children.push_back(KwCmnPointer<QxServerBaseNode>(child));
        }
        // Pushed in reverse, so that the first child is popped first: children A, B go on as B, A,
        // and A with all below it is handled before B.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return QxStatus(OpcUa_Good);
}

// Repeats between the copies those references whose two ends were both copied. A reference that
// leaves the tree has no entry for its target and is passed over. Sources are looked up in the
// node index by NodeId, so a source that is not in the address space fails the copy.
tagEnumStatusCode QxServerBaseNode::copyReferences(const CopyMap& map) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (root.isNull()) return QxStatus(0x80000000u);
    NodeIdStruct hasTypeDefinition;
    hasTypeDefinition.setNumeric_API(0, QxIds::HasTypeDefinition);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    for (const auto& entry : map) {
        KwCmnPointer<QxServerBaseNode> source = root->getNodeInternalNoLock(entry.first);
        if (source.isNull()) return QxStatus(0x80000000u);
        // Taken aside first, so that the walk does not run over a multimap that changes.
        std::vector<std::pair<NodeIdStruct, KwCmnPointer<QxServerBaseNode>>> targets;
        for (const auto& reference : source->getReferences()) {
            const NodeReference* r = reference.second.get();
            // The walk counts on the node's own forward references standing first and stops at the
            // first one that starts elsewhere. Each inner reference is thus taken once, from its
            // source.
            if (r->m_sourceNode != source.get()) break;
            // Type nodes are not among the copies, since copyNode accepts only Objects and
            // Variables.
            if (reference.first == hasTypeDefinition || r->m_targetNode.isNull()) continue;
            targets.emplace_back(reference.first, r->m_targetNode);
        }
        for (const auto& target : targets) {
            CopyMap::const_iterator copied = map.find(target.second->getNodeIdAddress2());
            if (copied == map.end()) continue;
            const tagEnumStatusCode status = entry.second->addReference(copied->second.get(), &target.first, false);
            if (QxStatusIsBad(status)) return status;
            NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                      "Created reference between " << NameOf(entry.second->getBrowseName()) << " and "
                                                   << NameOf(copied->second->getBrowseName()) << " (type = "
                                                   << ReferenceTypeName(target.first) << ")");
        }
    }
    return QxStatus(OpcUa_Good);
}
