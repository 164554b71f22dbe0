/* A client monitored item. What exists of it so far is its part in the event
 * dispatcher: it posts its errors and state changes to itself and the
 * out-of-sync reports of a set of items to their session. */
#ifndef QXCLIENTMONITOREDITEM_H_
#define QXCLIENTMONITOREDITEM_H_

#include <set>

#include "core/application/ApiObject.h"
#include "core/application/qxevent.h"
#include "ostrik_export.h"
#include "qx_types.h"

enum tagEnumMonitoringMode : unsigned int;
class QxClientSession;
class QxClientSubscription;

class OSTRIK_EXPORT QxClientMonitoredItem : public ApiObject, public IEventReceiver {
public:
    QxClientMonitoredItem();
    ~QxClientMonitoredItem() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    void addRefInterface() const override { addRef(); }
    void releaseInterface() const override { release(); }
    // 200 reports an error, 201 a state change; other codes are logged and dropped.
    void processEvent(QxEvent* event) override;

    // Event 200 with the status, to the item itself.
    tagEnumStatusCode postOnErrorEvent(tagEnumStatusCode status);
    // Event 201 with the flag, to the item itself.
    tagEnumStatusCode postOnStateChangeEvent(bool connected);
    /* Event 202 to the session: the subscription (one reference), the number
     * of items and an array of them (one reference each; no array for an
     * empty set). BadInvalidArgument without session or subscription,
     * BadOutOfMemory when the array cannot be had, BadInternalError when no
     * record can be had. */
    static tagEnumStatusCode postOutOfSyncEvent(QxClientSession* session, QxClientSubscription* subscription,
                                                const std::set<QxClientMonitoredItem*>& items);
    /* For code 202, drops the subscription's and every item's reference and
     * frees the array; nothing for other codes. */
    static void freeOutOfSyncEventData(QxEvent* event);

    // The application's callbacks; called on the dispatcher thread.
    virtual void onError_Callback(tagEnumStatusCode status);
    virtual void onStateChange_Callback(bool connected);

    /* ---- Stand-ins, filled when items connect through their subscription
     * (bodies in qxclientmonitoreditem_connect.cpp). Until then an item is
     * neither meant to be nor is connected, asks for and has Reporting (2),
     * and each operation on the server answers BadNotImplemented. */
    // Connection states: 0 Disconnected, 1 Connected.
    virtual unsigned int getConnectionStateTarget();
    virtual unsigned int getConnectionStateActual();
    // Monitoring modes: 0 Disabled, 1 Sampling, 2 Reporting.
    virtual tagEnumMonitoringMode getMonitoringMode_API();
    virtual tagEnumMonitoringMode getMonitoringModeActual();
    virtual tagEnumStatusCode connect_API();
    virtual tagEnumStatusCode setMonitoringMode_API(tagEnumMonitoringMode mode);
    virtual tagEnumStatusCode disconnect_API();
    /* Asks each non-null item for the mode; answers the first bad status of
     * them, else Good. */
    static tagEnumStatusCode setMonitoringMode(unsigned long count, QxClientMonitoredItem** items,
                                               tagEnumMonitoringMode mode);
};

#endif
