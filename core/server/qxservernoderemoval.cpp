/* Removing nodes and trees of nodes.
 *
 * A tree removal takes the node and every node below it in the hierarchy
 * (forward hierarchical references) that nothing else holds. The hierarchy
 * may loop, so the decision is made per strongly connected component of the
 * graph below the node: a component stays when one of its nodes has a
 * hierarchical parent outside that graph, or when it lies below a component
 * that stays; every other component goes with the node.
 *
 * Both searches run on explicit stacks: a hierarchy read from a file may be
 * a chain of any depth, and a recursion per level would exhaust the thread's
 * stack. */
#include <stdint.h>

#include <unordered_map>
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverreferencetype.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

const size_t cNoComponent = SIZE_MAX;

bool IsForward(const NodeIdStruct& key) { return (key.m_namespaceIndex & 0x8000u) == 0; }

/* Whether a reference type is hierarchical, asked once per type node for a
 * whole removal (each question walks the type map under its lock). */
class HierarchyCache {
public:
    bool isHierarchical(const NodeReference* reference) {
        const QxServerReferenceType* type = reference->m_referenceType.get();
        if (type == nullptr) return false;
        const auto it = m_answers.find(type);
        if (it != m_answers.end()) return it->second;
        const bool answer = type->isHierarchical();
        m_answers.emplace(type, answer);
        return answer;
    }

private:
    std::unordered_map<const QxServerReferenceType*, bool> m_answers;
};

// The working records of one tree removal.
struct RemovalGraph {
    struct Visit {
        uint32_t index;
        uint32_t lowLink;
        size_t component;  // cNoComponent while the node is on the search stack
    };
    std::unordered_map<QxServerBaseNode*, Visit> visits;
    std::vector<std::vector<QxServerBaseNode*>> components;  // in the order they were completed
    std::vector<QxServerBaseNode*> searchStack;
    uint32_t counter = 0;
    HierarchyCache hierarchy;

    // The target of a forward hierarchical entry, else null.
    QxServerBaseNode* edgeTarget(QxServerBaseNode* source, const ReferenceMultimap::value_type& entry) {
        const NodeReference* reference = entry.second.get();
        if (reference->m_sourceNode != source || reference->m_targetNode.isNull()) return nullptr;
        return hierarchy.isHierarchical(reference) ? reference->m_targetNode.get() : nullptr;
    }

    /* Tarjan's search from one node, with a frame per node on the path
     * instead of a recursion. Same order and result as the recursive form. */
    void determineStronglyConnectedComponents(QxServerBaseNode* start) {
        if (start == nullptr || visits.count(start) != 0) return;
        struct Frame {
            QxServerBaseNode* node;
            ReferenceMultimap::const_iterator next;
        };
        std::vector<Frame> path;
        auto enter = [&](QxServerBaseNode* node) {
            visits[node] = Visit{counter, counter, cNoComponent};
            ++counter;
            searchStack.push_back(node);
            path.push_back(Frame{node, node->getReferences().begin()});
        };
        enter(start);
        while (!path.empty()) {
            Frame& frame = path.back();
            QxServerBaseNode* v = frame.node;
            const ReferenceMultimap& references = v->getReferences();
            bool descended = false;
            while (frame.next != references.end() && IsForward(frame.next->first)) {
                QxServerBaseNode* w = edgeTarget(v, *frame.next);
                ++frame.next;
                if (w == nullptr) continue;
                const auto found = visits.find(w);
                if (found == visits.end()) {
                    enter(w);  // invalidates frame; continues with w
                    descended = true;
                    break;
                }
                if (found->second.component == cNoComponent) {
                    Visit& visit = visits[v];
                    if (found->second.index < visit.lowLink) visit.lowLink = found->second.index;
                }
            }
            if (descended) continue;
            // All edges of v examined: close its component when it is a root, then return to its parent.
            Visit& visit = visits[v];
            if (visit.lowLink == visit.index) {
                const size_t component = components.size();
                components.emplace_back();
                QxServerBaseNode* member = nullptr;
                do {
                    member = searchStack.back();
                    searchStack.pop_back();
                    visits[member].component = component;
                    components.back().push_back(member);
                } while (member != v);
            }
            const uint32_t lowLink = visit.lowLink;
            path.pop_back();
            if (!path.empty()) {
                Visit& parent = visits[path.back().node];
                if (lowLink < parent.lowLink) parent.lowLink = lowLink;
            }
        }
    }

    size_t componentOf(QxServerBaseNode* node) const {
        const auto it = visits.find(node);
        return it == visits.end() ? cNoComponent : it->second.component;
    }

    // Whether a node of the component has a hierarchical parent outside the graph below the removed node.
    bool hasOutsideParent(size_t component) {
        for (QxServerBaseNode* node : components[component]) {
            for (const auto& entry : node->getReferences()) {
                if (IsForward(entry.first)) continue;
                const NodeReference* reference = entry.second.get();
                QxServerBaseNode* source = reference->m_sourceNode;
                if (source == nullptr || source == node || !hierarchy.isHierarchical(reference)) continue;
                if (componentOf(source) == cNoComponent) return true;
            }
        }
        return false;
    }

    /* The components that stay: those with an outside parent and everything
     * below them. Each component is looked at once (the component graph has
     * no loops, but a component shared by many paths would otherwise be
     * examined once per path). */
    std::vector<bool> componentsToKeep() {
        std::vector<bool> kept(components.size(), false);
        std::vector<size_t> pending;
        for (size_t k = 0; k < components.size(); ++k) {
            if (hasOutsideParent(k)) {
                kept[k] = true;
                pending.push_back(k);
            }
        }
        while (!pending.empty()) {
            const size_t k = pending.back();
            pending.pop_back();
            for (QxServerBaseNode* node : components[k]) {
                const ReferenceMultimap& references = node->getReferences();
                for (auto it = references.begin(); it != references.end() && IsForward(it->first); ++it) {
                    QxServerBaseNode* target = edgeTarget(node, *it);
                    if (target == nullptr) continue;
                    const size_t child = componentOf(target);
                    if (child == cNoComponent || kept[child]) continue;
                    kept[child] = true;
                    pending.push_back(child);
                }
            }
        }
        return kept;
    }
};

}  // namespace

tagEnumStatusCode QxServerBaseNode::remove_API(bool removeTree) {
    DeferredTwinRelease deferred;  // twins unregistered here go after the lock
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    // The node may lose its last holder on the way.
    KwCmnPointer<QxServerBaseNode> self;
    if (getRefCount() > 0) self = this;
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    if (removeTree) {
        removeTree_internal();
    } else {
        result = root->addNodeToDelete(this);
        if (!QxStatusIsBad(result)) markAdditionalNodesForDeletion();
    }
    root->eraseNodesToDelete();
    return result;
}

void QxServerBaseNode::removeTree_internal() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return;
    KwCmnPointer<QxServerBaseNode> self;
    if (getRefCount() > 0) self = this;

    // From here on nothing reaches this node and it reaches nothing; the copy keeps the former neighbours alive.
    const ReferenceMultimap copy(m_references);
    removeAllReferencesInternal();

    RemovalGraph graph;
    for (const auto& entry : copy) {
        if (!IsForward(entry.first)) break;
        const NodeReference* reference = entry.second.get();
        QxServerBaseNode* target = reference->m_targetNode.get();
        if (target == nullptr || target == this || !graph.hierarchy.isHierarchical(reference)) continue;
        graph.determineStronglyConnectedComponents(target);
    }
    const std::vector<bool> kept = graph.componentsToKeep();

    std::vector<QxServerBaseNode*> deletion(1, this);
    for (size_t k = 0; k < graph.components.size(); ++k)
        if (!kept[k]) deletion.insert(deletion.end(), graph.components[k].begin(), graph.components[k].end());

    markAdditionalNodesForDeletion();
    for (QxServerBaseNode* node : deletion) {
        node->markAdditionalNodesForDeletion();
        root->addNodeToDelete(node);
    }
}
