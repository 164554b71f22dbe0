/* A client subscription. What exists of it so far is its part in the event
 * dispatcher: it posts its errors and state changes to itself and its
 * out-of-sync reports to its session. */
#ifndef QXCLIENTSUBSCRIPTION_H_
#define QXCLIENTSUBSCRIPTION_H_

#include <atomic>

#include "core/application/ApiObject.h"
#include "core/application/qxevent.h"
#include "ostrik_export.h"
#include "qx_types.h"

class QxClientSession;

class OSTRIK_EXPORT QxClientSubscription : public ApiObject, public IEventReceiver {
public:
    QxClientSubscription();
    ~QxClientSubscription() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    void addRefInterface() const override { addRef(); }
    void releaseInterface() const override { release(); }
    // 100 reports an error, 101 a state change; other codes are logged and dropped.
    void processEvent(QxEvent* event) override;

    // Event 100 with the status, to the subscription itself.
    tagEnumStatusCode postOnErrorEvent(tagEnumStatusCode status);
    // Event 101 with the flag, to the subscription itself.
    tagEnumStatusCode postOnStateChangeEvent(bool connected);
    /* Event 103 to the session, carrying this subscription with one reference.
     * A null session is BadInvalidArgument. */
    tagEnumStatusCode postOutOfSyncEvent(QxClientSession* session);
    // For code 103, drops the subscription's reference; nothing for other codes.
    static void freeOutOfSyncEventData(QxEvent* event);

    // The application's callbacks; called on the dispatcher thread.
    virtual void onError_Callback(tagEnumStatusCode status);
    virtual void onStateChange_Callback(bool connected);

    /* The actual state on the server; a change is reported to the
     * application as a state change (event 101). */
    void changeConnectionState(bool connected);
    bool isConnected();

    // The id the server gave the subscription; 0 while it has none there.
    unsigned int getId_API();
    void setSubscriptionId(unsigned int id);
    /* After a reconnect: starts bringing the subscription on the server in
     * line with its target state. */
    virtual tagEnumStatusCode startSynchronization(bool deep);

private:
    std::atomic<bool> m_connected{false};
    std::atomic<unsigned int> m_subscriptionId{0};
};

#endif
