/*
 * Keeps the server's address space behind one shared root object: the index of nodes by NodeId,
 * the registry of reference types, the nodes marked for deletion and the dictionaries. Nodes enter
 * through addNode or addBranchNoSync; for deletion they are marked by addNodeToDelete and removed
 * in rounds by eraseNodesToDelete. Look-ups, bulk value writes and validation start from the
 * index. A change of the index takes the lifetime lock first and the index lock second, so holding
 * either one is enough to read it. destroy empties all of this and drops the root, after which
 * instance makes a new one.
 */
#include "core/server/qxserveraddressspaceroot.h"

#include "core/server/standardnodeids.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/server/eventregistry.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxserveraddressspaceiterator.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxservervariable.h"
#include "core/types/qxdictionary.h"
#include "core/types/bytestringstruct.h"
#include "core/types/qxstringtable.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_statics.h"

KwCmnPointer<QxServerAddressSpaceRoot> QxServerAddressSpaceRoot::m_instance;

// ---------------------------------------------------------------- NodeId hashing

namespace {

using QxIds::Numeric;

}  // namespace

// A null pointer hashes to 0. This agrees with NodeIdStruct_equal, where two nulls are equal, as
// equal keys must have equal hashes.
size_t NodeIdStruct_hash::operator()(const NodeIdStruct* id) const { return id == nullptr ? 0 : QxNodeIdHash(*id); }

bool NodeIdStruct_equal::operator()(const NodeIdStruct* a, const NodeIdStruct* b) const {
    // Settles the case of two nulls as well, so that below a single null means unequal. Otherwise
    // the NodeIds are compared by value: two separate structs with the same identifier are one
    // key.
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return *a == *b;
}

// ---------------------------------------------------------------- life cycle

QxServerAddressSpaceRoot::QxServerAddressSpaceRoot()
    : m_namespaceTable(new (std::nothrow) QxStringTable()),
      m_serverUriTable(new (std::nothrow) QxStringTable()),
      m_collectingModelChanges(false),
      m_collectingSemanticChanges(false) {
    // instance constructs the root while it holds m_typeDependencyMapSync, and this call takes
    // that lock again, so the lock must stay re-entrant. A new root thus starts without
    // dependencies recorded under an earlier one.
    clearTypeDependencyMap();
}

QxServerAddressSpaceRoot::~QxServerAddressSpaceRoot() { releaseWaitingItems(); }

KwCmnPointer<QxServerAddressSpaceRoot> QxServerAddressSpaceRoot::instance() {
    NaltoUtil::SyncLock guard(QxServerBaseNode::m_typeDependencyMapSync);
    // Test and creation share one hold of the lock, so threads that call at the same time get the
    // same root. When memory runs out the result is null and the next call tries again.
    if (m_instance.isNull()) m_instance = new (std::nothrow) QxServerAddressSpaceRoot();
    return m_instance;
}

KwCmnPointer<QxServerAddressSpaceRoot> QxServerAddressSpaceRoot::existingInstance() {
    NaltoUtil::SyncLock guard(QxServerBaseNode::m_typeDependencyMapSync);
    // Creates nothing, unlike instance, so that destroy does not build a root only to take it
    // down.
    return m_instance;
}

void QxServerAddressSpaceRoot::create() { instance(); }

void QxServerAddressSpaceRoot::clearTypeDependencyMap() {
    NaltoUtil::SyncLock guard(QxServerBaseNode::m_typeDependencyMapSync);
    if (g_TypesDependencyMap != nullptr) g_TypesDependencyMap->clear();
}

tagEnumStatusCode QxServerAddressSpaceRoot::destroy() {
    // This reference outlasts the reset of m_instance below, so the root is not destroyed under
    // the locks held there; if it is the last one, the root goes when the function returns.
    // Without a root the answer is BadInvalidState, yet the namespace index and the dependency map
    // are reset all the same.
    KwCmnPointer<QxServerAddressSpaceRoot> root = existingInstance();
    tagEnumStatusCode status = QxStatus(OpcUa_BadInvalidState);
    if (!root.isNull()) {
        {
            // Waits for any thread inside the lifetime lock.
            NaltoUtil::SyncLock wait(s_LifeTimeSemaphore);
        }
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        // Clearing one node may drop the last other reference to a second one; this list keeps
        // each node valid until the loop is done. Being declared after guard, it is released
        // before the lock is.
        const std::vector<KwCmnPointer<QxServerBaseNode>> nodes = root->getNodesInOrder();
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "Unloading AddressSpace: Number of nodes to delete: " << nodes.size());
        for (const auto& node : nodes) node->clear();
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "Unloading AddressSpace: Number of reference types to delete: " << root->m_referenceTypes.size());
        std::vector<KwCmnPointer<QxServerReferenceType>> types;
        // Copied out first, so that the loop calling clear() does not depend on the registry
        // staying unchanged meanwhile.
        for (const auto& entry : root->m_referenceTypes) types.push_back(entry.second);
        for (const auto& type : types) type->clear();
        // Released from a map of their own: a node that goes may mark another one.
        while (!root->m_nodesToDelete.empty()) {
            std::map<const NodeIdStruct*, KwCmnPointer<QxServerBaseNode>, NodeIdStruct_less> marked;
            marked.swap(root->m_nodesToDelete);
        }
        {
            // A change of the index: under the lifetime lock (held here) and the index lock.
            NaltoUtil::SyncLock index(root->m_nodeIndexSync);
            root->m_nodeIndex.clear();
        }
        root->m_referenceTypes.clear();
        root->releaseWaitingItems();
        {
            NaltoUtil::SyncLock map(QxServerBaseNode::m_typeDependencyMapSync);
            // Reset only if m_instance is still the root that was emptied here.
            if (m_instance.get() == root.get()) m_instance = nullptr;
        }
        status = QxStatus(OpcUa_Good);
    }
    // The library's namespace index belonged to the root's table.
    QxServerNodeIdManager::resetOstrikNamespace();
    clearTypeDependencyMap();
    return status;
}

tagEnumApiClassType QxServerAddressSpaceRoot::getApiObjectType() const { return ApiClassType_ServerAddressSpaceRoot; }

bool QxServerAddressSpaceRoot::isOfType(tagEnumApiClassType type) const {
    return type == ApiClassType_ServerAddressSpaceRoot;
}

// ---------------------------------------------------------------- node index

bool QxServerAddressSpaceRoot::indexGuardedByLifetime() {
    NaltoUtil::Sync* lifetime = s_LifeTimeSemaphore;
    // A lifetime lock that is null counts as not held, which sends the caller to the index lock.
    return lifetime != nullptr && lifetime->isOwnedByCurrentThread();
}

KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getNodeInternalNoLock(const NodeIdStruct* id) {
    if (id == nullptr) return KwCmnPointer<QxServerBaseNode>();
    // A holder of the lifetime lock excludes every change of the index by it; anyone else by the index lock.
    NaltoUtil::SyncLock guard(indexGuardedByLifetime() ? nullptr : &m_nodeIndexSync);
    // The counted pointer is made while the guard still stands, so the index cannot change between
    // finding the node and holding it.
    return KwCmnPointer<QxServerBaseNode>(m_nodeIndex.find(*id));
}

KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getNodeInternal(const NodeIdStruct* id) {
    if (id == nullptr) return KwCmnPointer<QxServerBaseNode>();
    // With this lock held, the inner look-up goes without the index lock. A caller that already
    // holds it enters it a second time.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return getNodeInternalNoLock(id);
}

QxServerBaseNode* QxServerAddressSpaceRoot::getNode_API(const NodeIdStruct* id) {
    KwCmnPointer<QxServerBaseNode> node = getNodeInternalNoLock(id);
    if (node.isNull()) return nullptr;
    // The added reference belongs to the caller, who has to release it; the local pointer gives
    // back only its own. An unknown NodeId gives null.
    node->addRef();
    return node.get();
}

tagEnumStatusCode QxServerAddressSpaceRoot::addNodeNoSync(QxServerBaseNode* node) {
    if (node == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const NodeIdStruct* id = node->getNodeIdAddress2();
    // Refused before a lock is taken: the index finds nodes by NodeId, so each entry needs a
    // usable one.
    if (id->isNull_API() || id->m_identifierType > NodeIdStruct::IdentifierOpaque) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "NULL NodeId must not be inserted");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    /* A change of the index: under the lifetime lock as well, so that its
     * holders read without the index lock. The standard model's build calls
     * this without holding it (it calls addNode, which takes it, as well, so
     * its callers hold nothing that comes after the lifetime lock). */
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    NaltoUtil::SyncLock guard(m_nodeIndexSync);
    // The false case is a NodeId that the index already has.
    return m_nodeIndex.insert(node) ? QxStatus(OpcUa_Good) : QxStatus(OpcUa_BadNodeIdExists);
}

tagEnumStatusCode QxServerAddressSpaceRoot::addNode(QxServerBaseNode* node) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // One hold of the lock covers the insertion and the attaching, so another thread that takes it
    // does not find the node before its waiting items are on it. A node the index refuses takes
    // over no items.
    const tagEnumStatusCode status = addNodeNoSync(node);
    if (QxStatusIsBad(status)) return status;
    // Monitored items that outlived an earlier node with this NodeId take the new one.
    attachDanglingMonitoredItems(node, false);
    scheduleInitialValues();
    return status;
}

KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getRoot() { return standardNode(QxIds::RootFolder); }

tagEnumStatusCode QxServerAddressSpaceRoot::addBranchNoSync(QxServerBaseNode* node, QxServerNodeMap& visited) {
    if (node == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    /* Depth first in reference order, with a stack of its own instead of
     * recursion: a deep tree from a file cannot exhaust the thread's stack. */
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    // The nodes still to be visited, the next one last. For the children A, B and C the reversed
    // insert at the loop's end appends C, B, A, so A is popped first and its whole subtree is done
    // before B's turn.
    std::vector<QxServerBaseNode*> pending(1, node);
    while (!pending.empty()) {
        QxServerBaseNode* current = pending.back();
        pending.pop_back();
        // A node with two parents may be waiting twice. The second time it is dropped here, which
        // also ends loops of references.
        if (visited.count(current) != 0) continue;
        tagEnumStatusCode added = addNodeNoSync(current);
        // A NodeId that is already indexed is no failure here, and the walk still goes down
        // through the node, so new children below a known one are added.
        if (static_cast<unsigned int>(added) == OpcUa_BadNodeIdExists) added = QxStatus(OpcUa_Good);
        visited[current] = current;
        // Good is 0, so the OR leaves the first failing code as it is. The walk ends there, and
        // nodes added before stay in the index.
        status = QxStatus(static_cast<unsigned int>(status) | static_cast<unsigned int>(added));
        if (QxStatusIsBad(status)) return status;
        std::vector<QxServerBaseNode*> children;
        for (const auto& entry : current->getReferences()) {
            const NodeReference* reference = entry.second.get();
            // Relies on a node's forward entries coming before its inverse ones: the first entry
            // with another source ends the scan.
            if (reference->m_sourceNode != current) break;
            if (reference->m_targetNode.isNull() || reference->m_referenceType.isNull()) continue;
            if (reference->m_referenceType->isHierarchical()) children.push_back(reference->m_targetNode.get());
        }
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return status;
}

tagEnumStatusCode QxServerAddressSpaceRoot::removeNodeNoSync(QxServerBaseNode* node) {
    if (node == nullptr) return QxStatus(OpcUa_Good);
    // clear() may drop the references that kept the node alive, and the erase below still needs
    // it. The monitored items are released first, while the node still has its references.
    KwCmnPointer<QxServerBaseNode> keep(node);
    node->releaseMonitoredItems();
    node->clear();
    // A change of the index: under the lifetime lock (the callers hold it) and the index lock.
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    NaltoUtil::SyncLock guard(m_nodeIndexSync);
    // Only this node's own entry: another node may carry the same NodeId.
    m_nodeIndex.erase(node);
    return QxStatus(OpcUa_Good);
}

void QxServerAddressSpaceRoot::removeNodeForNodeIdChange(QxServerBaseNode* node) {
    if (node == nullptr) return;
    KwCmnPointer<QxServerBaseNode> keep(node);
    // The node lives on under another NodeId, so only its items and its index entry go. Its
    // references stay, which is why clear() is not called as in removeNodeNoSync.
    node->releaseMonitoredItems();
    // A change of the index: under the lifetime lock (setNodeId holds it) and the index lock.
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    NaltoUtil::SyncLock guard(m_nodeIndexSync);
    m_nodeIndex.erase(node);
}

tagEnumStatusCode QxServerAddressSpaceRoot::addNodeToDelete(QxServerBaseNode* node) {
    if (node == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The key points into the node itself and stays valid because the entry's value holds that
    // node. Marking a NodeId a second time leaves the first entry in place and answers
    // BadNodeIdExists.
    const bool inserted =
        m_nodesToDelete.emplace(node->getNodeIdAddress2(), KwCmnPointer<QxServerBaseNode>(node)).second;
    return inserted ? QxStatus(OpcUa_Good) : QxStatus(OpcUa_BadNodeIdExists);
}

tagEnumStatusCode QxServerAddressSpaceRoot::eraseNodesToDelete() {
    DeferredTwinRelease deferred;  // twins unregistered here go after the lock
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    /* Removing a node clears its references, which may leave other nodes
     * without any and mark them in turn: they are removed in the next round,
     * so no marked node stays behind half done. Each node is removed once. */
    while (!m_nodesToDelete.empty()) {
        std::map<const NodeIdStruct*, KwCmnPointer<QxServerBaseNode>, NodeIdStruct_less> round;
        round.swap(m_nodesToDelete);
        // round holds a reference on each node, so unregisterApiObject can still be called after
        // the removal has dropped the others.
        for (const auto& entry : round) {
            removeNodeNoSync(entry.second.get());
            entry.second->unregisterApiObject();
        }
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerAddressSpaceRoot::removeNodesWithoutChecking_API(unsigned int count,
                                                                            QxServerBaseNode** nodes) {
    // A null array is accepted with a count of 0; the call then only removes what was marked
    // earlier.
    if (nodes == nullptr && count != 0) return QxStatus(OpcUa_BadInvalidArgument);
    DeferredTwinRelease deferred;  // twins unregistered here go after the lock
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    tagEnumStatusCode first = QxStatus(OpcUa_Good);
    // A failing entry does not stop the rest. For A, null, A with A not yet marked, the first A is
    // marked, the null gives BadInvalidArgument and the second A gives BadNodeIdExists. A is then
    // removed once, and the answer is BadInvalidArgument, the first failure.
    for (unsigned int i = 0; i < count; ++i) {
        const tagEnumStatusCode status =
            nodes[i] == nullptr ? QxStatus(OpcUa_BadInvalidArgument) : addNodeToDelete(nodes[i]);
        if (!QxStatusIsBad(status)) continue;
        if (!QxStatusIsBad(first)) first = status;
        if (nodes[i] != nullptr)
            NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                      "Failed to remove the node " << nodes[i]->getNodeId().toString() << ".");
        else
            NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                      "Tried to remove node without NodeId.");
    }
    // Works on the whole set of marked nodes, so nodes marked before this call go as well.
    const tagEnumStatusCode erased = eraseNodesToDelete();
    return QxStatusIsBad(first) ? first : erased;
}

namespace {
// The results array of the bulk value setters, or null when not asked for.
tagEnumStatusCode AllocateResults(unsigned int count, unsigned int** results) {
    if (results == nullptr) return QxStatus(OpcUa_Good);
    *results = nullptr;
    // No entries means Good with a null array, so a caller must not take null for a lack of
    // memory. Otherwise the array comes from QxAllocateMemory and passes to the caller.
    if (count == 0) return QxStatus(OpcUa_Good);
    *results = static_cast<unsigned int*>(QxAllocateMemory(sizeof(unsigned int) * count));
    return *results == nullptr ? QxStatus(OpcUa_BadOutOfMemory) : QxStatus(OpcUa_Good);
}

// Writes each found variable (no lock held here); null entries are unknown NodeIds.
tagEnumStatusCode WriteValues(const std::vector<KwCmnPointer<QxServerBaseNode>>& variables,
                              const DataValueStruct* const* values, unsigned int* results) {
    // The overall status says only that something failed; the reason is in results. If the second
    // of three entries is null and the others are written, results holds Good, BadNodeIdUnknown,
    // Good and the answer is the general OpcUa_Bad. The loop goes on after a failure, and values
    // already written stay.
    tagEnumStatusCode overall = QxStatus(OpcUa_Good);
    for (size_t i = 0; i < variables.size(); ++i) {
        // The cast of a null entry gives null too, so an unknown node and a node that is no
        // variable end in the same status.
        QxServerVariable* variable = dynamic_cast<QxServerVariable*>(variables[i].get());
        tagEnumStatusCode status;
        if (variable == nullptr)
            status = QxStatus(OpcUa_BadNodeIdUnknown);
        else if (values[i] == nullptr)
            status = QxStatus(OpcUa_BadInvalidArgument);
        else
            status = variable->setDataValue_API(values[i]);
        if (QxStatusIsBad(status)) overall = QxStatus(OpcUa_Bad);
        if (results != nullptr) results[i] = static_cast<unsigned int>(status);
    }
    return overall;
}
}  // namespace

tagEnumStatusCode QxServerAddressSpaceRoot::setVariableDataValues_API(unsigned int count,
                                                                      const NodeIdStruct* const* nodeIds,
                                                                      const DataValueStruct* const* values,
                                                                      unsigned int** results) {
    if (results != nullptr) *results = nullptr;
    if (count != 0 && (nodeIds == nullptr || values == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<KwCmnPointer<QxServerBaseNode>> variables;
    try {
        // The entries start as null. Those that the look-up below does not fill, for a null or
        // unknown NodeId or a node of another class, are what WriteValues reports as
        // BadNodeIdUnknown.
        variables.resize(count);
    } catch (const std::bad_alloc&) {
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // Allocated before the first write, so running out of memory here leaves every value as it
    // was.
    const tagEnumStatusCode allocated = AllocateResults(count, results);
    if (QxStatusIsBad(allocated)) return allocated;
    {
        // All look-ups happen under one hold of the lifetime lock, which ends with this block,
        // before the writes. The counted pointers keep a variable valid even if another thread
        // removes it from the address space in between.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        withNodeIndex([&]() {
            for (unsigned int i = 0; i < count; ++i) {
                if (nodeIds[i] == nullptr) continue;
                KwCmnPointer<QxServerBaseNode> node = getNodeInternalNoLock(nodeIds[i]);
                if (!node.isNull() && node->getNodeClass_API() == QxNodeClass::Variable) variables[i] = node;
            }
        });
    }
    return WriteValues(variables, values, results == nullptr ? nullptr : *results);
}

tagEnumStatusCode QxServerAddressSpaceRoot::setVariableDataValuesByVar_API(unsigned int count,
                                                                           QxServerBaseNode* const* nodes,
                                                                           const DataValueStruct* const* values,
                                                                           unsigned int** results) {
    if (results != nullptr) *results = nullptr;
    if (count != 0 && (nodes == nullptr || values == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<KwCmnPointer<QxServerBaseNode>> variables;
    try {
        // Taking the raw pointers into counted ones holds the nodes for the length of the writes.
        // The node class is not tested here; WriteValues sorts out what is not a variable.
        variables.assign(nodes, nodes + count);
    } catch (const std::bad_alloc&) {
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    const tagEnumStatusCode allocated = AllocateResults(count, results);
    if (QxStatusIsBad(allocated)) return allocated;
    return WriteValues(variables, values, results == nullptr ? nullptr : *results);
}

size_t QxServerAddressSpaceRoot::getNodeCount() {
    NaltoUtil::SyncLock guard(m_nodeIndexSync);
    return m_nodeIndex.size();
}

size_t QxServerAddressSpaceRoot::getNodesToDeleteCount() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_nodesToDelete.size();
}

std::vector<KwCmnPointer<QxServerBaseNode>> QxServerAddressSpaceRoot::getNodesInOrder() {
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;
    {
        NaltoUtil::SyncLock guard(m_nodeIndexSync);
        nodes.reserve(m_nodeIndex.size());
        // Only the copying needs the index lock. The sort works on the local list, whose
        // references keep the nodes alive.
        m_nodeIndex.forEach([&nodes](QxServerBaseNode* node) { nodes.push_back(node); });
    }
    // Sorting by NodeId makes the order independent of how the index stores its nodes, so destroy
    // and validateAddressSpace_API go through them in a repeatable order.
    std::sort(nodes.begin(), nodes.end(),
              [](const KwCmnPointer<QxServerBaseNode>& a, const KwCmnPointer<QxServerBaseNode>& b) {
                  return NodeIdStruct_less()(a->getNodeIdAddress2(), b->getNodeIdAddress2());
              });
    return nodes;
}

// ---------------------------------------------------------------- walks

KwCmnPointer<QxServerAddressSpaceIterator> QxServerAddressSpaceRoot::getIterator() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Without a Root folder the iterator is at its end from the start. The result itself is null
    // only when memory runs out, so a caller has to test for both.
    return KwCmnPointer<QxServerAddressSpaceIterator>(new (std::nothrow) QxServerAddressSpaceIterator(getRoot()));
}

bool QxServerAddressSpaceRoot::hasNodeWithCondition(const NodeFilter& filter) {
    /* Under the lifetime lock, which guards the index as well: the filters
     * read node data (a DataType, a Value) under the locks its setters take,
     * which the index's leaf lock must not be held around. */
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    bool found = false;
    withNodeIndex([&] {
        // The walk stops at the first node the filter accepts, as the question is only whether
        // there is one. An empty index answers false.
        found = m_nodeIndex.forEachUntil(
            [&filter](QxServerBaseNode* node) { return filter.filter(KwCmnPointer<QxServerBaseNode>(node)); });
    });
    return found;
}

// ---------------------------------------------------------------- typed lookups

KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::lookupOfClass(const NodeIdStruct* id,
                                                                       unsigned int nodeClass) {
    // The typed look-ups below rest on this: an unknown NodeId and a node of another class both
    // give null, without a log entry, so a caller cannot tell them apart.
    KwCmnPointer<QxServerBaseNode> node = getNodeInternal(id);
    if (node.isNull() || node->getNodeClass_API() != nodeClass) return KwCmnPointer<QxServerBaseNode>();
    return node;
}

KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getDataType(const NodeIdStruct* id) {
    return lookupOfClass(id, QxNodeClass::DataType);
}
KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getDataType(tagEnumNumericNodeId id) {
    // The overload called next takes a pointer, so the NodeId needs a named local to point to. The
    // other numeric overloads that do this have the same reason.
    const NodeIdStruct nodeId = Numeric(static_cast<unsigned int>(id));
    return getDataType(&nodeId);
}
KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getVariableType(const NodeIdStruct* id) {
    return lookupOfClass(id, QxNodeClass::VariableType);
}
KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getVariableType(tagEnumNumericNodeId id) {
    const NodeIdStruct nodeId = Numeric(static_cast<unsigned int>(id));
    return getVariableType(&nodeId);
}
KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getObjectType(const NodeIdStruct* id) {
    return lookupOfClass(id, QxNodeClass::ObjectType);
}
KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getObjectType(tagEnumNumericNodeId id) {
    const NodeIdStruct nodeId = Numeric(static_cast<unsigned int>(id));
    return getObjectType(&nodeId);
}
KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getObject(const NodeIdStruct* id) {
    return lookupOfClass(id, QxNodeClass::Object);
}
KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getObject(tagEnumNumericNodeId id) {
    const NodeIdStruct nodeId = Numeric(static_cast<unsigned int>(id));
    return getObject(&nodeId);
}

KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getVariable(const NodeIdStruct& id) {
    // Differs from the typed look-ups above in two ways: it does not take the lifetime lock
    // itself, so a thread without it reads under the index lock, and it logs each failure, with
    // separate messages for an unknown node and one of another class.
    KwCmnPointer<QxServerBaseNode> node = getNodeInternalNoLock(&id);
    if (node.isNull()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Could not find node " << id.toString() << " node");
        return node;
    }
    if (node->getNodeClass_API() != QxNodeClass::Variable) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Node " << id.toString() << " is not a variable");
        return KwCmnPointer<QxServerBaseNode>();
    }
    return node;
}
KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getVariable(tagEnumNumericNodeId id) {
    return getVariable(Numeric(static_cast<unsigned int>(id)));
}

KwCmnPointer<QxServerReferenceType> QxServerAddressSpaceRoot::getReferenceType(const NodeIdStruct* id) {
    if (id == nullptr) return KwCmnPointer<QxServerReferenceType>();
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The registry is asked first. On a miss the type is looked up in the index and registered
    // below, so the next call finds it here. The lock is held across both steps.
    const auto it = m_referenceTypes.find(id);
    if (it != m_referenceTypes.end()) return it->second;
    KwCmnPointer<QxServerBaseNode> node = getNodeInternal(id);
    // Both tests are needed for the static_cast that follows: the node class says what the node
    // claims to be, the class code which C++ class it has.
    if (node.isNull() || node->getNodeClass_API() != QxNodeClass::ReferenceType ||
        !node->isOfType(ApiClassType_ServerReferenceType))
        return KwCmnPointer<QxServerReferenceType>();
    QxServerReferenceType* type = static_cast<QxServerReferenceType*>(node.get());
    // A type the registry refuses is not handed out either, even though its node is in the index.
    // One in namespace 32768, for example, gives null here.
    if (QxStatusIsBad(registerReferenceType(type))) return KwCmnPointer<QxServerReferenceType>();
    return KwCmnPointer<QxServerReferenceType>(type);
}

KwCmnPointer<QxServerReferenceType> QxServerAddressSpaceRoot::getReferenceType(tagEnumNumericNodeId id) {
    const NodeIdStruct nodeId = Numeric(static_cast<unsigned int>(id));
    return getReferenceType(&nodeId);
}

// ---------------------------------------------------------------- reference type registry

tagEnumStatusCode QxServerAddressSpaceRoot::registerReferenceType(QxServerReferenceType* type) {
    if (type == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const NodeIdStruct* id = type->getNodeIdAddress2();
    /* Bit 15 of a reference key's namespace index tells the direction: a type
     * in namespace 32768 or above would make its forward key an inverse one. */
    if (id->isNull_API() || id->m_identifierType > NodeIdStruct::IdentifierOpaque || id->m_namespaceIndex >= 0x8000) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Reference type " << id->toString() << " refused: its namespace index must be below 32768.");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The key points at the type's own NodeId and is valid as long as the registry holds the type.
    // An entry already present under that NodeId stays, and the answer is still Good;
    // isRegisteredReferenceType tells whether it is this very object.
    m_referenceTypes.emplace(id, KwCmnPointer<QxServerReferenceType>(type));
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerAddressSpaceRoot::unregisterReferenceType(QxServerReferenceType* type) {
    if (type == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const auto it = m_referenceTypes.find(type->getNodeIdAddress2());
    if (it == m_referenceTypes.end()) return QxStatus(OpcUa_BadNoMatch);
    // Released after the erase: the registry may hold the last reference.
    KwCmnPointer<QxServerReferenceType> keep = it->second;
    m_referenceTypes.erase(it);
    return QxStatus(OpcUa_Good);
}

bool QxServerAddressSpaceRoot::isRegisteredReferenceType(const QxServerReferenceType* type) {
    if (type == nullptr) return false;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const auto it = m_referenceTypes.find(type->getNodeIdAddress2());
    // Finding the NodeId is not enough: another type object registered under the same one gives
    // false.
    return it != m_referenceTypes.end() && it->second.get() == type;
}

size_t QxServerAddressSpaceRoot::getReferenceTypeCount() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_referenceTypes.size();
}

// ---------------------------------------------------------------- standard nodes

KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::standardNode(unsigned int number) {
    const NodeIdStruct id = Numeric(number);
    // Holding the lifetime lock is what lets the look-up below do without the index lock.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return getNodeInternalNoLock(&id);
}

namespace {
QxServerBaseNode* Handed(const KwCmnPointer<QxServerBaseNode>& node) {
    if (node.isNull()) return nullptr;
    // One reference is added for the caller of the _API method, who has to release it. Null stays
    // null.
    node->addRef();
    return node.get();
}
}  // namespace

QxServerBaseNode* QxServerAddressSpaceRoot::getRoot_API() {
    KwCmnPointer<QxServerBaseNode> node = standardNode(QxIds::RootFolder);
    // Stricter than getRoot: a node under the Root folder's NodeId that is not a server object is
    // not handed out.
    if (node.isNull() || node->getApiObjectType() != ApiClassType_ServerObject) return nullptr;
    return Handed(node);
}

QxServerBaseNode* QxServerAddressSpaceRoot::getObjectsFolder_API() { return Handed(standardNode(QxIds::ObjectsFolder)); }

QxServerBaseNode* QxServerAddressSpaceRoot::getServerObject_API() { return Handed(standardNode(QxIds::ServerObject)); }

KwCmnPointer<QxServerBaseNode> QxServerAddressSpaceRoot::getServerObject() { return standardNode(QxIds::ServerObject); }

QxServerBaseNode* QxServerAddressSpaceRoot::getEvent_API(const ByteStringStruct* eventId) {
    EventRegistry* registry = EventRegistry::instance();
    if (registry == nullptr) return nullptr;
    // Events are found through their own registry and not through the node index. The local
    // pointer holds the event until Handed has added the caller's reference.
    KwCmnPointer<QxServerBaseEvent> event = registry->getEvent(eventId);
    return Handed(KwCmnPointer<QxServerBaseNode>(event.get()));
}

// ---------------------------------------------------------------- validation

tagEnumStatusCode QxServerAddressSpaceRoot::validateNode(QxServerBaseNode* node) {
    if (node == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int nodeClass = node->getNodeClass_API();
    // Only objects and variables are checked for the members their type asks for; a node of any
    // other class passes as Good.
    if (nodeClass != QxNodeClass::Object && nodeClass != QxNodeClass::Variable) return QxStatus(OpcUa_Good);
    KwCmnPointer<QxServerBaseNode> keep(node);
    const NodeIdStruct* type = node->getTypeAddress();
    // A node without type has nothing to be checked against; the walk reports the missing type.
    if (type == nullptr) return QxStatus(OpcUa_Good);
    // Copied, so that the NodeId passed on does not depend on the storage getTypeAddress points
    // into while the members are being checked.
    const NodeIdStruct typeId(*type);
    return node->validateMembersFromType(this, &typeId);
}

tagEnumStatusCode QxServerAddressSpaceRoot::validateAddressSpace_API() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The walk goes over this list, not over the index itself, and its references keep the nodes
    // alive for the whole check.
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes = getNodesInOrder();
    NaltoUtil::SyncLock index(m_nodeIndexSync);
    tagEnumStatusCode first = QxStatus(OpcUa_Good);
    for (const auto& node : nodes) {
        const unsigned int nodeClass = node->getNodeClass_API();
        if (nodeClass != QxNodeClass::Object && nodeClass != QxNodeClass::Variable &&
            nodeClass != QxNodeClass::Method && nodeClass != QxNodeClass::ObjectType &&
            nodeClass != QxNodeClass::VariableType)
            continue;
        NodeIdStruct type;
        // Asked apart from validateNode, which lets a node without a type pass as Good. A missing
        // type therefore shows in the returned status but does not by itself lead to a callback.
        const tagEnumStatusCode status = node->getTypeAddress_API(&type);
        // The first problem answers for the whole address space, not the last node looked at.
        if (QxStatusIsBad(status) && !QxStatusIsBad(first)) first = status;
        const tagEnumStatusCode validated = validateNode(node.get());
        if (static_cast<unsigned int>(validated) != OpcUa_Good) {
            // A result that is neither Good nor bad is reported to the application below but does
            // not change the answer. Once first is bad it is kept, so a later failure reaches the
            // application only through the callback.
            if (QxStatusIsBad(validated) && !QxStatusIsBad(first)) first = validated;
            // A browse name may be without text; the message then ends after the fixed part.
            const std::string text =
                std::string("Problem occured while validating ") +
                (node->getBrowseName().m_name != nullptr ? node->getBrowseName().m_name : "");
            const QxSAddressSpaceRootOnValidateErrorFunction callback =
                QxServerCallback(s_QxServerCallbacks.m_QxSAddressSpaceRootOnValidateError);
            // Runs on the calling thread with the lifetime lock and the index lock held. The text
            // belongs to a local string, so an application that wants to keep it must copy it
            // during the call.
            if (callback != nullptr) callback(this, node->getNodeIdAddress2(), 1, text.c_str());
        }
    }
    return first;
}

// ---------------------------------------------------------------- changes



// ---------------------------------------------------------------- dictionaries

std::vector<KwCmnPointer<QxDictionary>> QxServerAddressSpaceRoot::getDictionaries() {
    NaltoUtil::SyncLock guard(m_dictionarySync);
    // Returns a copy of the list, so the caller can go through it without the lock. Its references
    // keep the dictionaries alive even if they are removed meanwhile.
    return m_dictionaries;
}

tagEnumStatusCode QxServerAddressSpaceRoot::addDictionary(KwCmnPointer<QxDictionary> dictionary) {
    if (dictionary.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(m_dictionarySync);
    // Dictionaries are told apart by address, so two separate objects with equal content are both
    // accepted. They stay in the order in which they were added.
    for (const KwCmnPointer<QxDictionary>& known : m_dictionaries)
        if (known.get() == dictionary.get()) return QxStatus(OpcUa_BadEntryExists);
    m_dictionaries.push_back(dictionary);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerAddressSpaceRoot::removeDictionary(KwCmnPointer<QxDictionary> dictionary) {
    KwCmnPointer<QxDictionary> removed;  // released after the lock
    NaltoUtil::SyncLock guard(m_dictionarySync);
    for (auto it = m_dictionaries.begin(); it != m_dictionaries.end(); ++it) {
        // Compared by address, as when adding. Since addDictionary stores no null, asking to
        // remove a null one ends in BadNoEntryExists.
        if (it->get() != dictionary.get()) continue;
        removed = *it;
        m_dictionaries.erase(it);
        return QxStatus(OpcUa_Good);
    }
    return QxStatus(OpcUa_BadNoEntryExists);
}
