#include "core/server/qxserverreferenceiterator.h"
#include "core/server/qxserverdiagnosticsvariables.h"

#include <new>

#include "core/server/qxserverbasenode.h"
#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace {

/* Where a kept reference's entry stands in node's multimap now: its forward
 * entry where node is its source, else its inverse one (a node has no
 * reference to itself: addReference refuses one). False for none kept and
 * for a reference removed since (a removal clears its source: its entries
 * are gone with it). The caller holds the lifetime lock. */
bool positionReferenceIterator(const QxServerBaseNode& node, const NodeReference* reference,
                               ReferenceMultimap::const_iterator& position) {
    if (reference == nullptr || reference->m_sourceNode == nullptr) return false;
    if (reference->m_sourceNode == &node) {
        position = reference->m_sourceEntry;
    } else if (reference->m_targetNode.get() == &node) {
        position = reference->m_targetEntry;
    } else {
        return false;
    }
    return true;
}

}  // namespace

QxServerReferenceIterator::QxServerReferenceIterator() {}

QxServerReferenceIterator::QxServerReferenceIterator(void* twin) : ApiObject(twin) {}

QxServerReferenceIterator::~QxServerReferenceIterator() {
    if (!m_node.isNull() || !m_next.isNull() || !m_last.isNull()) {
        // The last hold of a removed reference may take its target and type nodes with it.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        m_next = nullptr;
        m_last = nullptr;
        m_node = nullptr;
    }
    for (unsigned int i = 0; i < m_capacity; ++i) m_items[i].~ReferenceDescriptionStruct();
    QxFreeMemory(m_items);
}

QxServerReferenceIterator* QxServerReferenceIterator::make(const QxServerBaseNode& node,
                                                           tagEnumBrowseDirection direction,
                                                           const NodeIdStruct* referenceTypeId, bool includeSubtypes,
                                                           unsigned int nodeClassMask, unsigned int resultMask,
                                                           unsigned int slice) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    QxServerReferenceIterator* iterator = new (std::nothrow) QxServerReferenceIterator();
    if (iterator == nullptr) return nullptr;
    iterator->addRef();
    iterator->m_slice = slice;
    iterator->m_direction = direction;
    iterator->m_includeSubtypes = includeSubtypes;
    iterator->m_nodeClassMask = nodeClassMask;
    iterator->m_resultMask = resultMask;
    // The search keeps the type it looks for (a later slice searches on): the iterator's own copy.
    if (referenceTypeId != nullptr && !referenceTypeId->isNull_API()) {
        if (QxStatusIsBad(iterator->m_referenceTypeId.set(*referenceTypeId))) {
            iterator->release();
            return nullptr;
        }
        iterator->m_typed = true;
    }
    ServerReferenceFindData findData;
    if (direction != QxBrowseDirection::Inverse) QxBuildDeferredMembers(&node);
    const tagEnumStatusCode found =
        node.findFirstNode(direction, iterator->searchedType(), includeSubtypes, nodeClassMask, &findData);
    iterator->fill(node, findData, found);
    // Only an iterator that stopped before the end goes on from the node later.
    if (!iterator->m_next.isNull())
        iterator->m_node = &node;
    else
        iterator->m_last = nullptr;
    iterator->rewind();
    return iterator;
}

tagEnumStatusCode QxServerReferenceIterator::refresh() {
    if (m_position < m_count) return m_current.set(m_items[m_position]);
    m_current.clear();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerReferenceIterator::moveNext_API() {
    if (m_position < m_count) ++m_position;
    if (m_position >= m_count && !m_next.isNull()) fillNextSlice();
    return refresh();
}

void QxServerReferenceIterator::rewind() {
    m_position = 0;
    refresh();
}

void QxServerReferenceIterator::fill(const QxServerBaseNode& node, ServerReferenceFindData& findData,
                                     tagEnumStatusCode found) {
    bool copied = false;
    ReferenceMultimap::const_iterator last;
    while (!QxStatusIsBad(found)) {
        if (m_slice != 0 && m_count >= m_slice) {
            // The search stands on the first reference of the next slice: it resumes there.
            m_next = findData.getContinuationTag()->second;
            break;
        }
        fillReferenceDescription(findData, m_resultMask);
        last = findData.getContinuationTag();
        copied = true;
        found = node.findNextNode(&findData);
    }
    if (m_slice != 0 && copied) m_last = last->second;
}

void QxServerReferenceIterator::fillNextSlice() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    for (unsigned int i = 0; i < m_count; ++i) m_items[i].clear();
    m_count = 0;
    m_position = 0;
    if (m_node.isNull()) return;
    const QxServerBaseNode& node = *m_node;
    ServerReferenceFindData findData;
    tagEnumStatusCode found = QxStatus(OpcUa_BadNodeIdUnknown);  // no place to go on from: the end
    ReferenceMultimap::const_iterator position;
    if (positionReferenceIterator(node, m_next.get(), position)) {
        found = node.findNodeFrom(position, m_direction, searchedType(), m_includeSubtypes, m_nodeClassMask,
                                  &findData);
    } else if (positionReferenceIterator(node, m_last.get(), position)) {
        // The reference it stopped at was removed: it goes on after the last one it copied.
        ++position;
        found = node.findNodeFrom(position, m_direction, searchedType(), m_includeSubtypes, m_nodeClassMask,
                                  &findData);
    } else {
        m_lost = true;
    }
    m_next = nullptr;
    fill(node, findData, found);
    if (m_next.isNull()) {
        // At the end: nothing more is read from the node.
        m_last = nullptr;
        m_node = nullptr;
    }
}

void QxServerReferenceIterator::fillReferenceDescription(const ServerReferenceFindData& findData,
                                                         unsigned int resultMask) {
    QxServerBaseNode* node = findData.getTargetNode();
    if (node == nullptr) return;
    if (m_count == m_capacity) {
        const unsigned int grown = m_capacity == 0 ? 16 : m_capacity * 2;
        if (grown <= m_capacity || grown > 0xFFFFFFFFu / sizeof(ReferenceDescriptionStruct)) return;
        void* memory = QxReallocateMemory(m_items, static_cast<size_t>(grown) * sizeof(ReferenceDescriptionStruct));
        if (memory == nullptr) return;
        m_items = static_cast<ReferenceDescriptionStruct*>(memory);
        for (unsigned int i = m_capacity; i < grown; ++i) new (&m_items[i]) ReferenceDescriptionStruct();
        m_capacity = grown;
    }
    if (QxStatusIsBad(describe(m_items[m_count], *node, findData.getWorkingReferenceNodeId(), findData.getIsForward(),
                               resultMask)))
        return;
    ++m_count;
}

tagEnumStatusCode QxServerReferenceIterator::describe(ReferenceDescriptionStruct& entry, const QxServerBaseNode& node,
                                                      const NodeIdStruct& referenceTypeId, bool isForward,
                                                      unsigned int resultMask) {
    entry.clear();
    tagEnumStatusCode status = entry.m_nodeId.set(node.getNodeId());
    if (!QxStatusIsBad(status) && (resultMask & 0x1) != 0) status = entry.m_referenceTypeId.set(referenceTypeId);
    if ((resultMask & 0x2) != 0) entry.m_isForward = isForward ? 1 : 0;
    if ((resultMask & 0x4) != 0) entry.m_nodeClass = node.getNodeClass_API();
    if (!QxStatusIsBad(status) && (resultMask & 0x8) != 0) status = entry.m_browseName.set(node.getBrowseName());
    if (!QxStatusIsBad(status) && (resultMask & 0x10) != 0)
        status = entry.m_displayName.set(*const_cast<QxServerBaseNode&>(node).getDisplayNameHandle_API(), false);
    if (!QxStatusIsBad(status) && (resultMask & 0x20) != 0) {
        const unsigned int nodeClass = node.getNodeClass_API();
        const NodeIdStruct* type = node.getTypeAddress();
        if (type != nullptr && (nodeClass == QxNodeClass::Object || nodeClass == QxNodeClass::Variable))
            status = entry.m_typeDefinition.set(*type);
    }
    return status;
}
