/* The receiver of a client monitored item's callbacks: its state changes
 * and the errors the server answered for it, both on the event dispatcher
 * thread. No lock of the item, its subscription or its session is held
 * during a call, so the receiver may call back into the item. */
#ifndef ICLIENTMONITOREDITEMCALLBACK_H_
#define ICLIENTMONITOREDITEMCALLBACK_H_

#include "core/application/qxevent.h"
#include "ostrik_export.h"
#include "qx_types.h"

class QxClientMonitoredItem;

class OSTRIK_EXPORT IClientMonitoredItemCallback : public virtual IObserver {
public:
    ~IClientMonitoredItemCallback() override {}
    virtual void onStateChange(QxClientMonitoredItem* item, bool connected) = 0;
    virtual void onError(QxClientMonitoredItem* item, tagEnumStatusCode status) = 0;
};

#endif
