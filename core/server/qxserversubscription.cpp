#include "core/server/qxserversubscription.h"

#include "capi/QxCallbackTables.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

QxServerSubscription::QxServerSubscription() {}

QxServerSubscription::~QxServerSubscription() {}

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
