#include "core/server/qxserversubscription.h"

#include <new>

#include "capi/QxCallbackTables.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/servernotificationmessage.h"
#include "nalto_thread.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

QxServerSubscription::QxServerSubscription(unsigned int subscriptionId) : m_subscriptionId(subscriptionId) {}

QxServerSubscription::QxServerSubscription(unsigned int subscriptionId, const Parameters& parameters)
    : m_subscriptionId(subscriptionId), m_parameters(parameters) {}

QxServerSubscription::~QxServerSubscription() { m_session = nullptr; }

tagEnumApiClassType QxServerSubscription::getApiObjectType() const { return ApiClassType_ServerSubscription; }

bool QxServerSubscription::isOfType(tagEnumApiClassType type) const { return type == ApiClassType_ServerSubscription; }

KwCmnPointer<QxServerSession> QxServerSubscription::getSession() {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_session;
}

void QxServerSubscription::setSession(QxServerSession* session) {
    KwCmnPointer<QxServerSession> previous;
    SyncLock guard(s_LifeTimeSemaphore);
    previous = m_session;
    m_session = session;
}

KwCmnPointer<QxServerEndpoint> QxServerSubscription::getEndpoint() {
    KwCmnPointer<QxServerSession> session = getSession();
    return session.isNull() ? KwCmnPointer<QxServerEndpoint>() : session->getEndpoint();
}

tagEnumStatusCode QxServerSubscription::stopPublishing() {
    SyncLock guard(s_LifeTimeSemaphore);
    ++m_stopPublishingCount;
    // No publishing timer runs yet: there is nothing to take out of the scheduler.
    return QxStatus(OpcUa_BadInvalidState);
}

tagEnumStatusCode QxServerSubscription::onProvideInitialValues_Callback(unsigned int count,
                                                                        QxServerMonitoredItem** items,
                                                                        tagEnumInitialValueProvider* providers) {
    const QxSServerSubscriptionOnProvideInitialValuesFunction callback =
        QxServerCallback(s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues);
    if (callback == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid callback handle for m_QxSSubscriptionOnProvideInitialValues!");
        return QxStatus(OpcUa_BadInternalError);
    }
    return QxStatus(callback(this, count, items, providers));
}

int QxServerSubscription::publishingTimerExpired() { return m_publishState.load(); }

bool QxServerSubscription::hasNotificationsToPublish() { return m_publishState.load() == ReadyToPublish; }

void QxServerSubscription::resetLifetimeCounter() { m_lifetimeCounter = 0; }

tagEnumStatusCode QxServerSubscription::publish(KwCmnPointer<ServerNotificationMessage>& message, bool& more) {
    message = nullptr;
    more = false;
    const int state = m_publishState.load();
    if (state != ReadyToPublish && state != Expired) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Subscription " << m_subscriptionId
                                  << " was asked to publish a message although none was available");
        return QxStatus(OpcUa_BadInvalidState);
    }
    const unsigned long long now = NaltoUtil::Timer::currentTickCount64();
    ServerNotificationMessage* built = nullptr;
    if (state == Expired) {
        built = new (std::nothrow) ServerNotificationMessage(ServerNotificationMessage::Timeout, m_subscriptionId,
                                                             m_lastSequenceNumber.load() + 1, now);
        if (built != nullptr) built->m_statusChange.m_status = QxStatus(OpcUa_BadTimeout);
    } else {
        resetLifetimeCounter();
        if (m_pendingMessages.load() == 0) {
            // A keep-alive names the next number without using it.
            built = new (std::nothrow) ServerNotificationMessage(ServerNotificationMessage::KeepAlive,
                                                                 m_subscriptionId, m_lastSequenceNumber.load() + 1, now);
        } else {
            unsigned int sequence = m_lastSequenceNumber.load() + 1;
            if (sequence == 0) sequence = 1;  // 0 is never a sequence number
            built = new (std::nothrow) ServerNotificationMessage(ServerNotificationMessage::DataAndEvents,
                                                                 m_subscriptionId, sequence, now);
            if (built != nullptr) {
                m_lastSequenceNumber = sequence;
                for (unsigned int i = 0; i < m_notificationsPerMessage.load(); ++i) {
                    MonitoredItemNotification* item = built->m_dataChanges.addMonitoredItemNotification();
                    if (item == nullptr) break;
                    item->m_clientHandle = i;
                }
                --m_pendingMessages;
            }
        }
        more = m_pendingMessages.load() > 0;
        if (!more) m_publishState = NothingToPublish;
    }
    if (built == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    m_lastPublishTime = now;
    message = built;
    return QxStatus(OpcUa_Good);
}
