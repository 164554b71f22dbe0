#include "core/server/qxservereventmonitoreditem.h"

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverobject.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "core/server/addressspaceenums.h"

namespace {
const char* StatusText(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}
}  // namespace

QxServerEventMonitoredItem::QxServerEventMonitoredItem(unsigned int subscriptionId)
    : QxServerMonitoredItem(static_cast<tagEnumAttributeId>(12), static_cast<tagEnumMonitoringMode>(cModeReporting),
                            0, 0),
      m_subscriptionId(subscriptionId),
      m_reportedEvents(0) {}

QxServerEventMonitoredItem::~QxServerEventMonitoredItem() {}

tagEnumStatusCode QxServerEventMonitoredItem::attachToNode(QxServerBaseNode* node) {
    if (node == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (m_listNode == node) return QxStatus(OpcUa_Good);
    const unsigned int nodeClass = node->getNodeClass_API();
    if (nodeClass == QxNodeClass::Object) {
        const QxServerObject* object = dynamic_cast<const QxServerObject*>(node);
        if (object == nullptr || (object->getEventNotifier() & cSubscribeToEvents) == 0) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Event monitored item refused: the Object " << node->getNodeId().toString()
                                                                  << " does not have SubscribeToEvents set");
            return QxStatus(OpcUa_BadNodeAttributesInvalid);
        }
    } else if (nodeClass != QxNodeClass::View) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Event monitored item refused: the node " << node->getNodeId().toString() << " of NodeClass "
                                                            << nodeClass << " is no Object or View");
        return QxStatus(OpcUa_BadFilterNotAllowed);
    }
    // The old node's reference may be the only one: it must not go before the new node holds the item.
    KwCmnPointer<QxServerMonitoredItem> keep(this);
    disconnectFromNode();
    const tagEnumStatusCode status = node->registerEventMonitoredItem(this);
    if (QxStatusIsBad(status)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Monitored item could not be registered with the node: " << StatusText(status));
        return status;
    }
    if (m_nodeIdToMonitor.isNull_API()) m_nodeIdToMonitor.set(node->getNodeId());
    // Attached: the item no longer waits, whichever NodeId it waited under.
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (!root.isNull()) root->forgetDanglingMonitoredItem(this);
    return status;
}

tagEnumStatusCode QxServerEventMonitoredItem::reportEvent(IEvent* event) {
    if (event == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ++m_reportedEvents;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerEventMonitoredItem::disconnectFromNode() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (m_listNode == nullptr) return QxStatus(OpcUa_BadInvalidState);
    // The object's reference may be the last one.
    KwCmnPointer<QxServerMonitoredItem> keep(this);
    return m_listNode->unregisterEventMonitoredItem(this);
}

void QxServerEventMonitoredItem::handleNodeRemoval() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerMonitoredItem> keep(this);
    if (m_listNode != nullptr && m_nodeIdToMonitor.isNull_API()) m_nodeIdToMonitor.set(m_listNode->getNodeId());
    disconnectFromNode();
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (!root.isNull() && !m_nodeIdToMonitor.isNull_API() && !m_waiting)
        root->addDanglingMonitoredItem(m_nodeIdToMonitor, KwCmnPointer<QxServerMonitoredItem>(this));
}
