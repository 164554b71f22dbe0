/* The one observer every monitored item made for the application's public
 * objects reports to: it forwards each callback to the function the object
 * interface registered in its table, or logs that nobody took it. */
#ifndef QXCLIENTMONITOREDITEMAPICALLBACKPROXY_H_
#define QXCLIENTMONITOREDITEMAPICALLBACKPROXY_H_

#include "core/client/iclientmonitoreditemcallback.h"
#include "nalto_sync.h"
#include "ostrik_export.h"

extern "C" {
// The object interface's up-calls for monitored items, in this order.
struct _QxClientMonitoredItemCallbackFunctions {
    void (*onError)(QxClientMonitoredItem* item, tagEnumStatusCode status);
    void (*onStatusChange)(QxClientMonitoredItem* item, bool connected);
};
}

class OSTRIK_EXPORT QxClientMonitoredItemApiCallbackProxy : public IClientMonitoredItemCallback {
public:
    QxClientMonitoredItemApiCallbackProxy();
    ~QxClientMonitoredItemApiCallbackProxy() override {}
    // Copies the two entries; reset empties them.
    void setTagetFunctions(const _QxClientMonitoredItemCallbackFunctions& functions);
    void resetTargetFunctions();

    // A static object: nothing to count.
    void addRefInterface() const override {}
    void releaseInterface() const override {}

    void onStateChange(QxClientMonitoredItem* item, bool connected) override;
    void onError(QxClientMonitoredItem* item, tagEnumStatusCode status) override;

private:
    _QxClientMonitoredItemCallbackFunctions table();
    // The table is read under its own short lock: it may be set while callbacks run.
    NaltoUtil::Sync m_lock;
    _QxClientMonitoredItemCallbackFunctions m_functions;
};

// The proxy of every monitored item the flat interface makes.
OSTRIK_EXPORT extern QxClientMonitoredItemApiCallbackProxy s_QxClientMonitoredItemApiCallbacks;

#endif
