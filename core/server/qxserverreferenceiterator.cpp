#include "core/server/qxserverreferenceiterator.h"

#include <new>

#include "core/server/qxserverbasenode.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

QxServerReferenceIterator::QxServerReferenceIterator()
    : m_items(nullptr), m_capacity(0), m_count(0), m_position(0) {}

QxServerReferenceIterator::QxServerReferenceIterator(void* twin)
    : ApiObject(twin), m_items(nullptr), m_capacity(0), m_count(0), m_position(0) {}

QxServerReferenceIterator::~QxServerReferenceIterator() {
    for (unsigned int i = 0; i < m_capacity; ++i) m_items[i].~ReferenceDescriptionStruct();
    QxFreeMemory(m_items);
}

tagEnumStatusCode QxServerReferenceIterator::refresh() {
    if (m_position < m_count) return m_current.set(m_items[m_position]);
    m_current.clear();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerReferenceIterator::moveNext_API() {
    if (m_position < m_count) ++m_position;
    return refresh();
}

void QxServerReferenceIterator::rewind() {
    m_position = 0;
    refresh();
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
