/* The one observer every redundant subscription made for the application's
 * public objects reports to: it forwards each report, with its server index,
 * to the function the object interface registered in its table, or logs
 * that nobody took it. */
#ifndef QXCLIENTREDUNDANTSUBSCRIPTIONAPICALLBACKPROXY_H_
#define QXCLIENTREDUNDANTSUBSCRIPTIONAPICALLBACKPROXY_H_

#include "capi/QxCallbackTables.h"
#include "core/client/qxclientredundantsubscription.h"
#include "nalto_sync.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxClientRedundantSubscriptionApiCallbackProxy : public IClientRedundantSubscriptionCallback {
public:
    QxClientRedundantSubscriptionApiCallbackProxy();
    ~QxClientRedundantSubscriptionApiCallbackProxy() override {}
    // Copies the four entries; reset empties them.
    void setTagetFunctions(const _QxClientRedundantSubscriptionCallbackFunctions& functions);
    void resetTargetFunctions();

    // A static object: nothing to count.
    void addRefInterface() const override {}
    void releaseInterface() const override {}

    void onStateChange(QxClientRedundantSubscription* subscription, bool connected, unsigned int serverIndex) override;
    void onError(QxClientRedundantSubscription* subscription, tagEnumStatusCode status,
                 unsigned int serverIndex) override;
    void onDataChange(QxClientRedundantSubscription* subscription, unsigned int count,
                      QxClientRedundantMonitoredItem** items, unsigned int valueCount, DataValueStruct* values,
                      unsigned int serverIndex) override;
    void onEventsReceived(QxClientRedundantSubscription* subscription, unsigned int count,
                          QxClientRedundantMonitoredItem** items, unsigned int listCount, EventFieldListStruct* lists,
                          unsigned int serverIndex) override;

private:
    _QxClientRedundantSubscriptionCallbackFunctions table();
    // The table is read under its own short lock: it may be set while reports arrive.
    NaltoUtil::Sync m_lock;
    _QxClientRedundantSubscriptionCallbackFunctions m_functions;
};

// The proxy of every redundant subscription the flat interface makes.
OSTRIK_EXPORT extern QxClientRedundantSubscriptionApiCallbackProxy s_QxClientRedundantSubscriptionApiCallbacks;

#endif
