#include "core/server/qxservermonitoreditem.h"

#include "core/server/qxserverbasenode.h"
#include "opcua_statuscodes.h"

QxServerMonitoredItem::QxServerMonitoredItem()
    : m_nextItem(nullptr), m_previousItem(nullptr), m_nextWaitingItem(nullptr), m_previousWaitingItem(nullptr) {}

QxServerMonitoredItem::~QxServerMonitoredItem() {}

tagEnumStatusCode QxServerMonitoredItem::attachToNode(QxServerBaseNode*) { return QxStatus(OpcUa_BadInvalidArgument); }

tagEnumStatusCode QxServerMonitoredItem::dataChanged(tagEnumAttributeId, const DataValueStruct&, bool) {
    return QxStatus(OpcUa_BadInvalidArgument);
}

tagEnumStatusCode QxServerMonitoredItem::reportEvent(IEvent*) { return QxStatus(OpcUa_Good); }

QxServerDataChangeMonitoredItem::QxServerDataChangeMonitoredItem() : m_node(nullptr) {}

QxServerDataChangeMonitoredItem::~QxServerDataChangeMonitoredItem() { disconnectFromNode(); }

tagEnumStatusCode QxServerDataChangeMonitoredItem::attachToNode(QxServerBaseNode* node) {
    if (node == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (m_node == node) return QxStatus(OpcUa_Good);
    disconnectFromNode();
    m_node = node;
    return node->registerDataChangeMonitoredItem(this);
}

void QxServerDataChangeMonitoredItem::disconnectFromNode() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (m_node == nullptr) return;
    QxServerBaseNode* node = m_node;
    m_node = nullptr;
    node->unregisterDataChangeMonitoredItem(this);
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::dataChanged(tagEnumAttributeId, const DataValueStruct&, bool) {
    return QxStatus(OpcUa_BadInvalidState);
}

void QxServerDataChangeMonitoredItem::handleNodeRemoval() { disconnectFromNode(); }
