#include "core/client/qxclientsubscription.h"

#include <stdint.h>

#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientsession.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace {

tagEnumStatusCode postToSelf(QxClientSubscription* subscription, uint32_t code, uint64_t argument) {
    QxEvent* event = QxEvent::createEvent(subscription);
    if (event == nullptr) return QxStatus(OpcUa_BadInternalError);
    event->m_typeCode = code;
    event->m_argument1 = argument;
    return QxEventDispatcher::postOrDestroy(event);
}

}  // namespace

QxClientSubscription::QxClientSubscription() {}

QxClientSubscription::~QxClientSubscription() {}

tagEnumApiClassType QxClientSubscription::getApiObjectType() const { return ApiClassType_ClientSubscription; }

bool QxClientSubscription::isOfType(tagEnumApiClassType type) const { return type == ApiClassType_ClientSubscription; }

void QxClientSubscription::processEvent(QxEvent* event) {
    if (event == nullptr) return;
    switch (event->m_typeCode) {
        case 100:
            onError_Callback(QxStatus(static_cast<unsigned int>(event->m_argument1)));
            break;
        case 101:
            onStateChange_Callback(event->m_argument1 != 0);
            break;
        default:
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxClientSubscription",
                          "Dropped an event of type " << event->m_typeCode);
            break;
    }
}

tagEnumStatusCode QxClientSubscription::postOnErrorEvent(tagEnumStatusCode status) {
    return postToSelf(this, 100, static_cast<unsigned int>(status));
}

tagEnumStatusCode QxClientSubscription::postOnStateChangeEvent(bool connected) {
    return postToSelf(this, 101, connected ? 1 : 0);
}

tagEnumStatusCode QxClientSubscription::postOutOfSyncEvent(QxClientSession* session) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    QxEvent* event = QxEvent::createEvent(session);
    if (event == nullptr) return QxStatus(OpcUa_BadInternalError);
    addRef();
    event->m_typeCode = 103;
    event->m_argument1 = reinterpret_cast<uintptr_t>(this);
    event->m_freeFunction = &QxClientSubscription::freeOutOfSyncEventData;
    return QxEventDispatcher::postOrDestroy(event);
}

void QxClientSubscription::freeOutOfSyncEventData(QxEvent* event) {
    if (event == nullptr || event->m_typeCode != 103) return;
    QxClientSubscription* subscription = reinterpret_cast<QxClientSubscription*>(event->m_argument1);
    event->m_argument1 = 0;
    if (subscription != nullptr) subscription->release();
}

void QxClientSubscription::onError_Callback(tagEnumStatusCode) {}

void QxClientSubscription::onStateChange_Callback(bool) {}

void QxClientSubscription::changeConnectionState(bool connected) {
    if (m_connected.exchange(connected) != connected) postOnStateChangeEvent(connected);
}

bool QxClientSubscription::isConnected() { return m_connected.load(); }

unsigned int QxClientSubscription::getId_API() { return m_subscriptionId.load(); }

void QxClientSubscription::setSubscriptionId(unsigned int id) { m_subscriptionId.store(id); }

tagEnumStatusCode QxClientSubscription::startSynchronization(bool) { return QxStatus(OpcUa_Good); }
