/* The one observer every subscription made for the application's public
 * objects reports to: it forwards each callback to the function the object
 * interface registered in its table, or logs that nobody took it. */
#ifndef QXCLIENTSUBSCRIPTIONAPICALLBACKPROXY_H_
#define QXCLIENTSUBSCRIPTIONAPICALLBACKPROXY_H_

#include "core/client/iclientsubscriptioncallback.h"
#include "nalto_sync.h"
#include "ostrik_export.h"

extern "C" {
// The object interface's up-calls for subscriptions, in this order.
struct _QxClientSubscriptionCallbackFunctions {
    void (*onDataChange)(QxClientSubscription* subscription, unsigned int count, QxClientMonitoredItem** items,
                         unsigned int valueCount, DataValueStruct* values);
    void (*onEventsReceived)(QxClientSubscription* subscription, unsigned int count, QxClientMonitoredItem** items,
                             unsigned int listCount, EventFieldListStruct* lists);
    void (*onError)(QxClientSubscription* subscription, tagEnumStatusCode status);
    void (*onStateChange)(QxClientSubscription* subscription, bool connected);
};
}

class OSTRIK_EXPORT QxClientSubscriptionApiCallbackProxy : public IClientSubscriptionCallback {
public:
    QxClientSubscriptionApiCallbackProxy();
    ~QxClientSubscriptionApiCallbackProxy() override {}
    // Copies the four entries; reset empties them.
    void setTagetFunctions(const _QxClientSubscriptionCallbackFunctions& functions);
    void resetTargetFunctions();

    // A static object: nothing to count.
    void addRefInterface() const override {}
    void releaseInterface() const override {}

    void onStateChange(QxClientSubscription* subscription, bool connected) override;
    void onError(QxClientSubscription* subscription, tagEnumStatusCode status) override;
    void onDataChange(QxClientSubscription* subscription, unsigned int count, QxClientMonitoredItem** items,
                      unsigned int valueCount, DataValueStruct* values) override;
    void onEventsReceived(QxClientSubscription* subscription, unsigned int count, QxClientMonitoredItem** items,
                          unsigned int listCount, EventFieldListStruct* lists) override;

private:
    _QxClientSubscriptionCallbackFunctions table();
    // The table is read under its own short lock: it may be set while callbacks run.
    NaltoUtil::Sync m_lock;
    _QxClientSubscriptionCallbackFunctions m_functions;
};

// The proxy of every subscription the flat interface makes.
OSTRIK_EXPORT extern QxClientSubscriptionApiCallbackProxy s_QxClientSubscriptionApiCallbacks;

#endif
