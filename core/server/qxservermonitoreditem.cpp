#include "core/server/qxservermonitoreditem.h"

#include "core/server/qxserverbasenode.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

QxServerMonitoredItem::QxServerMonitoredItem()
    : QxServerMonitoredItem(static_cast<tagEnumAttributeId>(cDefaultAttributeId),
                            static_cast<tagEnumMonitoringMode>(cModeReporting), 0, 0) {}

QxServerMonitoredItem::QxServerMonitoredItem(tagEnumAttributeId attributeId, tagEnumMonitoringMode mode,
                                             double samplingInterval, double publishingInterval)
    : m_nextItem(nullptr),
      m_previousItem(nullptr),
      m_listNode(nullptr),
      m_nextWaitingItem(nullptr),
      m_previousWaitingItem(nullptr),
      m_attributeId(attributeId),
      m_monitoringMode(mode),
      m_samplingInterval(samplingInterval),
      m_publishingInterval(publishingInterval) {}

QxServerMonitoredItem::~QxServerMonitoredItem() {}

tagEnumMonitoringMode QxServerMonitoredItem::getMonitoringMode_API() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_monitoringMode;
}

void QxServerMonitoredItem::setMonitoringMode_API(tagEnumMonitoringMode mode) {
    SyncLock guard(s_LifeTimeSemaphore);
    m_monitoringMode = mode;
}

double QxServerMonitoredItem::getSamplingInterval() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_samplingInterval < 0 ? m_publishingInterval : m_samplingInterval;
}

void QxServerMonitoredItem::setSamplingInterval(double milliseconds) {
    SyncLock guard(s_LifeTimeSemaphore);
    m_samplingInterval = milliseconds;
}

void QxServerMonitoredItem::setPublishingInterval(double milliseconds) {
    SyncLock guard(s_LifeTimeSemaphore);
    m_publishingInterval = milliseconds;
}

tagEnumStatusCode QxServerMonitoredItem::attachToNode(QxServerBaseNode*) { return QxStatus(OpcUa_BadInvalidArgument); }

tagEnumStatusCode QxServerMonitoredItem::dataChanged(tagEnumAttributeId, const DataValueStruct&, bool) {
    return QxStatus(OpcUa_BadInvalidArgument);
}

tagEnumStatusCode QxServerMonitoredItem::reportEvent(IEvent*) { return QxStatus(OpcUa_Good); }

// While linked the node holds a reference on the item: an item that goes is on no node.
QxServerDataChangeMonitoredItem::~QxServerDataChangeMonitoredItem() {}

tagEnumStatusCode QxServerDataChangeMonitoredItem::attachToNode(QxServerBaseNode* node) {
    if (node == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_listNode == node) return QxStatus(OpcUa_Good);
    if (m_listNode == nullptr) return node->registerDataChangeMonitoredItem(this);
    // The old node's reference may be the only one: it must not go before the new node holds the item.
    KwCmnPointer<QxServerMonitoredItem> keep(this);
    disconnectFromNode();
    return node->registerDataChangeMonitoredItem(this);
}

void QxServerDataChangeMonitoredItem::disconnectFromNode() {
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_listNode == nullptr) return;
    m_listNode->unregisterDataChangeMonitoredItem(this);
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::dataChanged(tagEnumAttributeId, const DataValueStruct&, bool) {
    return QxStatus(OpcUa_BadInvalidState);
}

void QxServerDataChangeMonitoredItem::handleNodeRemoval() { disconnectFromNode(); }
