/* The one observer every redundant monitored item made for the
 * application's public objects reports to: it forwards each state change and
 * error, with its server index, to the function the object interface
 * registered in its table, or logs that nobody took it. */
#ifndef QXCLIENTREDUNDANTMONITOREDITEMAPICALLBACKPROXY_H_
#define QXCLIENTREDUNDANTMONITOREDITEMAPICALLBACKPROXY_H_

#include "capi/QxCallbackTables.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "nalto_sync.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxClientRedundantMonitoredItemApiCallbackProxy : public IClientRedundantMonitoredItemCallback {
public:
    QxClientRedundantMonitoredItemApiCallbackProxy();
    ~QxClientRedundantMonitoredItemApiCallbackProxy() override {}
    // Copies the two entries; reset empties them.
    void setTagetFunctions(const _QxClientRedundantMonitoredItemCallbackFunctions& functions);
    void resetTargetFunctions();

    // A static object: nothing to count.
    void addRefInterface() const override {}
    void releaseInterface() const override {}

    void onStateChange(QxClientRedundantMonitoredItem* item, bool connected, unsigned int serverIndex) override;
    void onError(QxClientRedundantMonitoredItem* item, tagEnumStatusCode status, unsigned int serverIndex) override;

private:
    _QxClientRedundantMonitoredItemCallbackFunctions table();
    // The table is read under its own short lock: it may be set while reports arrive.
    NaltoUtil::Sync m_lock;
    _QxClientRedundantMonitoredItemCallbackFunctions m_functions;
};

// The proxy of every redundant monitored item the flat interface makes.
OSTRIK_EXPORT extern QxClientRedundantMonitoredItemApiCallbackProxy s_QxClientRedundantMonitoredItemApiCallbacks;

#endif
