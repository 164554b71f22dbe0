/* The root's namespace and server URI tables, their mirrors NamespaceArray
 * and ServerArray, the query for all nodes of given namespaces, and the
 * root's NodeId manager. */
#include <set>
#include <string>
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace {
// Numeric identifiers in namespace 0 of the two variables that MirrorTable writes.
constexpr unsigned int cServerArray = 2254;
constexpr unsigned int cNamespaceArray = 2255;
// Handed out as the index when a URI could not be found or added.
constexpr unsigned short cNoIndex = 0xFFFF;

// Tests for the Bad severity of an OPC UA status: 0x80000000 counts as failure, while an Uncertain
// status such as 0x40000000 passes.
bool TopBitSet(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }

// Narrows a table position to a namespace index. Both -1 and 70000 become cNoIndex; a plain cast
// would turn 65536 into 0 and so name a different, existing entry.
unsigned short AsIndex(int index) {
    return index < 0 || index > 0xFFFF ? cNoIndex : static_cast<unsigned short>(index);
}

// Returns the raw pointer with a reference added for the caller, who has to release it. A missing
// table gives null and no reference.
template <class Table>
Table* Handed(const KwCmnPointer<Table>& table) {
    if (table.isNull()) return nullptr;
    table->addRef();
    return table.get();
}
}  // namespace

QxStringTable* QxServerAddressSpaceRoot::getNamespaces_API() { return Handed(m_namespaceTable); }

QxStringTable* QxServerAddressSpaceRoot::getServerUris_API() { return Handed(m_serverUriTable); }

// Finds or adds the URI and reports its index, which may be left out by passing null. The caller
// must hold s_LifeTimeSemaphore, as addNamespace_API does.
tagEnumStatusCode QxServerAddressSpaceRoot::addNamespace(const std::string& uri, unsigned short* index) {
    if (m_namespaceTable.isNull()) {
        if (index != nullptr) *index = cNoIndex;
        return QxStatus(OpcUa_BadInternalError);
    }
    if (uri.empty()) {
        if (index != nullptr) *index = cNoIndex;
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    int position = -1;
    // A bad lookup status is taken as "not in the table yet". A URI that is already known gets its
    // existing index and Good, with no write to the NamespaceArray node.
    if (QxStatusIsBad(m_namespaceTable->getIndex_API(uri.c_str(), position))) {
        result = m_namespaceTable->appendEntry_API(uri.c_str(), &position);
        if (!TopBitSet(result)) result = updateNamespaceArrayNodeNoLock();
        if (TopBitSet(result)) position = -1;
    }
    if (index != nullptr) *index = AsIndex(position);
    return result;
}

tagEnumStatusCode QxServerAddressSpaceRoot::addNamespace_API(const char* uri, unsigned short* index) {
    // Has to come before the conversion below, since building a std::string from a null pointer is
    // undefined.
    if (uri == nullptr) return QxStatus(OpcUa_BadInternalError);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return addNamespace(std::string(uri), index);
}

// Replaces the URI at one index while the other entries keep theirs. Nodes refer to a namespace by
// index, so the order of the table must not change.
tagEnumStatusCode QxServerAddressSpaceRoot::modifyNamespace(unsigned short index, const char* uri) {
    if (uri == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (m_namespaceTable.isNull()) return QxStatus(OpcUa_BadInternalError);
    std::vector<std::string> entries;
    m_namespaceTable->getStrings(entries);
    if (index >= entries.size()) return QxStatus(OpcUa_BadOutOfRange);
    // Runs before the check for protected indexes, so giving index 0 a URI that sits at index 3
    // yields BadEntryExists, not BadInvalidArgument. Setting an entry to the URI it already has is
    // no duplicate.
    for (size_t i = 0; i < entries.size(); ++i)
        if (i != index && entries[i] == uri) return QxStatus(OpcUa_BadEntryExists);
    // The first two entries are fixed, and so is the index that QxServerNodeIdManager holds.
    if (index == 0 || index == 1) return QxStatus(OpcUa_BadInvalidArgument);
    if (QxServerNodeIdManager::hasOstrikNamespace() && index == QxServerNodeIdManager::getOstrikNamespaceIndex())
        return QxStatus(OpcUa_BadInvalidArgument);
    // The table is rebuilt from the copy in its old order: with A, B, C, D and index 2 set to X it
    // becomes A, B, X, D.
    entries[index] = uri;
    m_namespaceTable->clear();
    for (const std::string& entry : entries) {
        const tagEnumStatusCode status = m_namespaceTable->appendEntry(entry.c_str());
        if (TopBitSet(status)) return status;
    }
    const NodeIdStruct arrayId = [] {
        NodeIdStruct id;
        id.setNumeric_API(0, cNamespaceArray);
        return id;
    }();
    // Without the node there is nothing to mirror. Leaving here also keeps m_namespaceArrayWrites
    // unchanged, because updateNamespaceArrayNodeNoLock counts before it looks for the node.
    if (getNodeInternalNoLock(&arrayId).isNull()) return QxStatus(OpcUa_Good);
    return updateNamespaceArrayNodeNoLock();
}

tagEnumStatusCode QxServerAddressSpaceRoot::modifyNamespace_API(unsigned short index, const char* uri) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return modifyNamespace(index, uri);
}

namespace {
// Writes the table's entries into the variable as a String array, both timestamps now.
tagEnumStatusCode MirrorTable(QxServerAddressSpaceRoot& root, const KwCmnPointer<QxStringTable>& table,
                              unsigned int variableNumber) {
    NodeIdStruct id;
    id.setNumeric_API(0, variableNumber);
    KwCmnPointer<QxServerBaseNode> node = root.getNodeInternalNoLock(&id);
    // A missing node counts as success, so the tables can be filled before the address space has
    // these variables. An update call after the node exists brings it in line.
    if (node.isNull()) return QxStatus(OpcUa_Good);
    QxServerVariable* variable =
        node->getNodeClass_API() == QxServerVariable::cNodeClass ? dynamic_cast<QxServerVariable*>(node.get()) : nullptr;
    // A node that is no variable cannot mirror the table.
    if (variable == nullptr || table.isNull()) return QxStatus(OpcUa_BadInternalError);
    std::vector<std::string> entries;
    table->getStrings(entries);
    DataValueStruct value;
    // Starts from the current value, so the fields not set below keep their content.
    tagEnumStatusCode status = variable->getValue(&value);
    if (TopBitSet(status)) return status;
    status = value.m_value.setStringArray(entries);
    if (QxStatusIsBad(status)) return status;
    // The clock is read once, so both timestamps are identical.
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    value.m_serverTimestamp = value.m_sourceTimestamp;
    value.m_sourcePicoseconds = 0;
    value.m_serverPicoseconds = 0;
    return variable->setDataValue_API(&value);
}
}  // namespace

// The counter rises with each attempt, including those that find no node or fail to write. Callers
// must already hold s_LifeTimeSemaphore; updateNamespaceArrayNode_API is the variant that takes
// it.
tagEnumStatusCode QxServerAddressSpaceRoot::updateNamespaceArrayNodeNoLock() {
    ++m_namespaceArrayWrites;
    return MirrorTable(*this, m_namespaceTable, cNamespaceArray);
}

tagEnumStatusCode QxServerAddressSpaceRoot::updateNamespaceArrayNode_API() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return updateNamespaceArrayNodeNoLock();
}

// Works like addNamespace, but on the server URI table and the ServerArray node. The caller must
// hold s_LifeTimeSemaphore. A null URI is refused before index is written.
tagEnumStatusCode QxServerAddressSpaceRoot::addServerUri(const char* uri, unsigned short* index) {
    if (uri == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (m_serverUriTable.isNull()) {
        if (index != nullptr) *index = cNoIndex;
        return QxStatus(OpcUa_BadInternalError);
    }
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    int position = -1;
    if (QxStatusIsBad(m_serverUriTable->getIndex_API(uri, position))) {
        result = m_serverUriTable->appendEntry_API(uri, &position);
        if (!TopBitSet(result)) result = updateServerArrayNodeNoLock();
        if (TopBitSet(result)) position = -1;
    }
    if (index != nullptr) *index = AsIndex(position);
    return result;
}

tagEnumStatusCode QxServerAddressSpaceRoot::addServerUri_API(const char* uri, unsigned short* index) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return addServerUri(uri, index);
}

tagEnumStatusCode QxServerAddressSpaceRoot::updateServerArrayNodeNoLock() {
    return MirrorTable(*this, m_serverUriTable, cServerArray);
}

tagEnumStatusCode QxServerAddressSpaceRoot::updateServerArrayNode_API() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return updateServerArrayNodeNoLock();
}

// Collects the nodes whose namespace index belongs to one of the URIs. On success the caller owns
// the array and one reference to each node in it. A count of 0, or namespaces without nodes, gives
// Good with a null array and nodeCount 0.
tagEnumStatusCode QxServerAddressSpaceRoot::getNodesFromNamespaces_API(const char** uris, unsigned long count,
                                                                       void*** nodes, unsigned long* nodeCount) {
    if (nodes == nullptr || nodeCount == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    /* What the caller's out-parameters held is not ours: they are written
     * first and nothing of theirs is ever freed. The array is made only once
     * every check has passed, so a failure has no block of its own to give
     * back. */
    *nodes = nullptr;
    *nodeCount = 0;
    if (uris == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    auto fail = [](tagEnumStatusCode status) { return status; };
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (m_namespaceTable.isNull()) return fail(QxStatus(OpcUa_BadInternalError));
    /* The walk ends at the first URI that is missing or repeated, so it reads
     * at most one URI more than the table holds, whatever the count. */
    std::set<unsigned short> indexes;
    for (unsigned long i = 0; i < count; ++i) {
        int index = -1;
        if (uris[i] == nullptr || QxStatusIsBad(m_namespaceTable->getIndex_API(uris[i], index)) || index < 0 ||
            index > 0xFFFF)
            return fail(QxStatus(OpcUa_BadNotFound));
        // insert reports false for an index already in the set, so the URIs A, B, A fail at the
        // third one.
        if (!indexes.insert(static_cast<unsigned short>(index)).second)
            return fail(QxStatus(OpcUa_BadInvalidArgument));
    }
    std::vector<KwCmnPointer<QxServerBaseNode>> found;
    if (!indexes.empty()) {
        for (const KwCmnPointer<QxServerBaseNode>& node : getNodesInOrder()) {
            const NodeIdStruct& id = node->getNodeId();
            if (indexes.count(id.m_namespaceIndex) == 0) continue;
            // From namespace 0 only nodes with numeric identifiers are returned; other namespaces
            // have no such limit.
            if (id.m_namespaceIndex == 0 && id.getIdentifierType() != NodeIdStruct::IdentifierNumeric) continue;
            found.push_back(node);
        }
    }
    void** array = nullptr;
    if (!found.empty()) {
        // The references are added after this allocation has succeeded, so running out of memory
        // leaves no node with a reference that nobody would release.
        array = static_cast<void**>(QxAllocateMemory(sizeof(void*) * found.size()));
        if (array == nullptr) return fail(QxStatus(OpcUa_BadOutOfMemory));
        for (size_t i = 0; i < found.size(); ++i) {
            found[i]->addRef();
            // Stored as QxServerBaseNode pointers turned into void*, so a reader must cast back to
            // exactly that type first.
            array[i] = found[i].get();
        }
    }
    *nodes = array;
    *nodeCount = found.size();
    return QxStatus(OpcUa_Good);
}

unsigned short QxServerAddressSpaceRoot::getOstrikNamespaceIndex_API() {
    return QxServerNodeIdManager::getOstrikNamespaceIndex();
}

// Returns a counted pointer copied under the lock, so the caller's manager stays valid even if
// setNodeIdManager replaces it afterwards.
KwCmnPointer<QxServerNodeIdManager> QxServerAddressSpaceRoot::getNodeIdManager() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_nodeIdManager;
}

void QxServerAddressSpaceRoot::setNodeIdManager(QxServerNodeIdManager* manager) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    m_nodeIdManager = manager;
}

// Installs the candidate only if there is no manager yet, and returns the one in force. If two
// threads each bring a candidate, both get the first one back, so callers must go on with the
// result and not with their own candidate.
KwCmnPointer<QxServerNodeIdManager> QxServerAddressSpaceRoot::adoptNodeIdManager(QxServerNodeIdManager* candidate) {
    // Declared before the lock, so the hold on a candidate that was not adopted is dropped after
    // the lock is released.
    KwCmnPointer<QxServerNodeIdManager> held(candidate);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (m_nodeIdManager.isNull()) m_nodeIdManager = held;
    return m_nodeIdManager;
}
