#include "core/server/qxservermonitoreditem.h"

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserversubscription.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

namespace {
const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}
}  // namespace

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
      m_waiting(false),
      m_attributeId(attributeId),
      m_monitoringMode(mode),
      m_samplingInterval(samplingInterval),
      m_publishingInterval(publishingInterval),
      m_fullyConstructed(true) {}

QxServerMonitoredItem::~QxServerMonitoredItem() {}

KwCmnPointer<QxServerSubscription> QxServerMonitoredItem::getSubscription() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_subscription;
}

void QxServerMonitoredItem::setSubscription(QxServerSubscription* subscription) {
    KwCmnPointer<QxServerSubscription> previous;  // released after the lock
    SyncLock guard(s_LifeTimeSemaphore);
    previous = m_subscription;
    m_subscription = subscription;
}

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
    // The old node's reference may be the only one: it must not go before the new node holds the item.
    KwCmnPointer<QxServerDataChangeMonitoredItem> keep(this);
    if (m_listNode != nullptr) disconnectFromNode();
    const tagEnumStatusCode status = node->registerDataChangeMonitoredItem(this);
    if (QxStatusIsBad(status)) return status;
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (!root.isNull()) {
        root->forgetDanglingMonitoredItem(this);
        root->addItemToAskForInitialValue(keep);
    }
    return status;
}

void QxServerDataChangeMonitoredItem::disconnectFromNode() {
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_listNode == nullptr) return;
    KwCmnPointer<QxServerDataChangeMonitoredItem> keep(this);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (!root.isNull()) root->removeItemToAskForInitialValues(keep);
    m_listNode->unregisterDataChangeMonitoredItem(this);
}

tagEnumStatusCode QxServerDataChangeMonitoredItem::dataChanged(tagEnumAttributeId, const DataValueStruct&, bool) {
    return QxStatus(OpcUa_BadInvalidState);
}

void QxServerDataChangeMonitoredItem::handleNodeRemoval() {
    SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerDataChangeMonitoredItem> keep(this);
    m_latestValue.clear();
    m_latestValue.m_statusCode = QxStatus(OpcUa_BadNodeIdUnknown);
    m_latestValue.m_sourceTimestamp = DateTimeStruct::utcNow();
    m_latestValue.m_serverTimestamp = m_latestValue.m_sourceTimestamp;
    m_hasSample = false;
    disconnectFromNode();
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (!root.isNull()) root->addDanglingMonitoredItem(m_nodeIdToMonitor, KwCmnPointer<QxServerMonitoredItem>(this));
}

bool QxServerDataChangeMonitoredItem::requiresToAskForInitialValue() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return !m_hasSample;
}

void QxServerDataChangeMonitoredItem::sampleInitialValue() {
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_listNode == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                  "No initial value for monitored item on " << m_nodeIdToMonitor.toString() << ": not on a node");
        return;
    }
    DataValueStruct sample;
    const tagEnumStatusCode status = m_listNode->getAttribute_API(getAttributeId_API(), &sample);
    if (QxStatusIsBad(status)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                  "No initial value for monitored item on " << m_nodeIdToMonitor.toString() << ": "
                                                            << StatusName(status));
        sample.clear();
        sample.m_statusCode = status;
    }
    m_latestValue.set(sample);
    m_hasSample = true;
}

DataValueStruct QxServerDataChangeMonitoredItem::getLatestValue() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_latestValue;
}
