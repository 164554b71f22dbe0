#include "core/server/qxserversubscription.h"

#include "capi/QxCallbackTables.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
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
