#include "core/server/qxservermonitoreditem.h"

#include "qx_statics.h"

using NaltoUtil::SyncLock;

QxServerMonitoredItem::QxServerMonitoredItem(tagEnumAttributeId attributeId, tagEnumMonitoringMode mode,
                                             double samplingInterval, double publishingInterval)
    : m_attributeId(attributeId),
      m_monitoringMode(mode),
      m_samplingInterval(samplingInterval),
      m_publishingInterval(publishingInterval),
      m_nextDataChangeMonitoredItem(nullptr),
      m_dataChangeList(nullptr) {}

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

QxDataChangeMonitoredItemList::~QxDataChangeMonitoredItemList() {
    SyncLock guard(s_LifeTimeSemaphore);
    while (m_first != nullptr) remove(m_first);
}

bool QxDataChangeMonitoredItemList::add(QxServerMonitoredItem* item) {
    SyncLock guard(s_LifeTimeSemaphore);
    if (item == nullptr || item->m_dataChangeList != nullptr) return false;
    QxServerMonitoredItem** link = &m_first;
    while (*link != nullptr) link = &(*link)->m_nextDataChangeMonitoredItem;
    item->addRef();
    item->m_nextDataChangeMonitoredItem = nullptr;
    item->m_dataChangeList = this;
    *link = item;
    ++m_count;
    return true;
}

bool QxDataChangeMonitoredItemList::remove(QxServerMonitoredItem* item) {
    SyncLock guard(s_LifeTimeSemaphore);
    if (item == nullptr || item->m_dataChangeList != this) return false;
    QxServerMonitoredItem** link = &m_first;
    while (*link != item) link = &(*link)->m_nextDataChangeMonitoredItem;
    *link = item->m_nextDataChangeMonitoredItem;
    item->m_nextDataChangeMonitoredItem = nullptr;
    item->m_dataChangeList = nullptr;
    --m_count;
    item->release();
    return true;
}
