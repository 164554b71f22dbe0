/* The subscription of a redundant client session: one subscription for the
 * application, mirrored onto one plain subscription per server (in the
 * session's server order), each added to that server's session. Which of
 * them exist on their servers and which publish follows the session's mode
 * and primary: the primary's follows the application's target state and
 * publishing flag; in Cold mode the others are not created, in Warm and Hot
 * mode they are created with publishing off.
 *
 * Locks: three recursive group locks, taken in the order server lock (the
 * per-server list, mode and primary), item lock (target state, publishing
 * flag, session), settings lock; all of them before the locks of the plain
 * subscriptions and their sessions. They are held while the plain
 * subscriptions are called, also over their service round trips, except
 * that removing a plain subscription from its session happens after they
 * are released. The callback lock guards the observer alone. A redundant
 * session's locks come before all of these. */
#ifndef QXCLIENTREDUNDANTSUBSCRIPTION_H_
#define QXCLIENTREDUNDANTSUBSCRIPTION_H_

#include <atomic>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/client/iclientsubscriptioncallback.h"
#include "core/client/qxclientsubscription.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class QxClientRedundantSession;
class QxClientSession;
enum tagEnumRedundancySupport : unsigned int;

// The observer of a redundant subscription; its operations arrive with the delivery of its reports.
class OSTRIK_EXPORT IClientRedundantSubscriptionCallback : public virtual IObserver {
public:
    ~IClientRedundantSubscriptionCallback() override {}
};

class OSTRIK_EXPORT QxClientRedundantSubscription : public ApiObject, public IClientSubscriptionCallback {
public:
    enum : unsigned int { StateDisconnected = 0, StateConnected = 1 };
    static constexpr unsigned int cNoServer = 0xFFFFFFFEu;
    static constexpr unsigned int cPrimary = 0xFFFFFFFFu;

    QxClientRedundantSubscription();
    explicit QxClientRedundantSubscription(IClientRedundantSubscriptionCallback* callback);
    QxClientRedundantSubscription(void* apiHandle, IClientRedundantSubscriptionCallback* callback);
    ~QxClientRedundantSubscription() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;
    void addRefInterface() const override { addRef(); }
    void releaseInterface() const override { release(); }

    // The reports of the plain subscriptions; passed on with the delivery of reports.
    void onStateChange(QxClientSubscription* subscription, bool connected) override;
    void onError(QxClientSubscription* subscription, tagEnumStatusCode status) override;
    void onDataChange(QxClientSubscription* subscription, unsigned int count, QxClientMonitoredItem** items,
                      unsigned int valueCount, DataValueStruct* values) override;
    void onEventsReceived(QxClientSubscription* subscription, unsigned int count, QxClientMonitoredItem** items,
                          unsigned int listCount, EventFieldListStruct* lists) override;

    // ---- Settings: stored, then handed to every plain subscription; a changed one reaches the servers by update_API.
    double getPublishingInterval_API();
    void setPublishingInterval_API(double interval);
    unsigned int getLifeTimeCount_API();
    void setLifeTimeCount_API(unsigned int count);
    unsigned int getMaxKeepAliveCount_API();
    void setMaxKeepAliveCount_API(unsigned int count);
    unsigned int getMaxNotificationsPerPublish_API();
    void setMaxNotificationsPerPublish_API(unsigned int count);
    unsigned char getPriority_API();
    void setPriority_API(unsigned char priority);
    void enableRepublishing_API(bool enable);
    bool getRepublishingEnabled();
    bool getPublishingEnabled_API();
    /* BadInvalidState while the target is Connected (nothing changes); else
     * stored and handed to every plain subscription: the primary's status. */
    tagEnumStatusCode setPublishingEnabled_API(bool enabled);

    /* Per-server values: a null out-parameter or index 0xFFFFFFFE is
     * BadInvalidArgument, 0xFFFFFFFF without a primary BadInvalidState, an
     * index beyond the list BadInvalidArgument. */
    tagEnumStatusCode getRevisedPublishingInterval_API(double* interval, unsigned int serverIndex);
    tagEnumStatusCode getRevisedLifeTimeCount_API(unsigned int* count, unsigned int serverIndex);
    tagEnumStatusCode getRevisedMaxKeepAliveCount_API(unsigned int* count, unsigned int serverIndex);
    tagEnumStatusCode getId_API(unsigned int* id, unsigned int serverIndex);
    tagEnumStatusCode isConnected_API(bool* connected, unsigned int serverIndex);
    bool isConnected();
    unsigned int getPrimaryServerIndex_API();
    tagEnumRedundancySupport getRedundancyMode();
    unsigned int getTargetState();
    // The plain subscription of a server with a reference; null and the status otherwise.
    tagEnumStatusCode getNonRedundantSubscription(unsigned int serverIndex,
                                                  KwCmnPointer<QxClientSubscription>& subscription) const;
    // Its position in the list; 0xFFFFFFFE when it is not listed.
    unsigned int getNonRedundantSubscriptionIndex(const QxClientSubscription* subscription) const;
    unsigned int getNonRedundantSubscriptionCount() const;

    // ---- The owning redundant session (no reference is held on it).
    QxClientRedundantSession* getSession();
    QxClientRedundantSession* getSessionNoLock() const { return m_session; }
    // With one reference for the caller.
    QxClientRedundantSession* getSession_API();
    void setSession(QxClientRedundantSession* session);

    // ---- Redundancy and connection.
    /* Adopts the mode, the sessions (one per server in server order) and the
     * primary: a plain subscription per session is kept when it exists,
     * else made, configured and added to the session; those of sessions no
     * longer given are removed from their sessions. A primary neither below
     * the number of sessions nor 0xFFFFFFFE is BadInvalidArgument. */
    tagEnumStatusCode setRedundancyInformation(tagEnumRedundancySupport mode,
                                               const std::vector<QxClientSession*>& sessions,
                                               unsigned int primaryIndex);
    void configureNonRedundantSubscription(KwCmnPointer<QxClientSubscription>& subscription);
    /* Brings every plain subscription to its wanted state: the primary to the
     * target with the publishing flag, the others by the mode (Cold:
     * Disconnected; Warm and Hot: the target, publishing off). Failures are
     * logged; the primary's first is answered. */
    tagEnumStatusCode updateConnectionStates(bool deep);
    tagEnumStatusCode connect_API(bool deep);
    tagEnumStatusCode disconnect_API();
    tagEnumStatusCode enablePublishing_API();
    tagEnumStatusCode disablePublishing_API();
    // ModifySubscription on every server: the primary's status, Good without a primary.
    tagEnumStatusCode update_API();
    // Drops every plain subscription (removed from its session), the session and the observer.
    void clear();

private:
    void init(IClientRedundantSubscriptionCallback* callback);
    // A group lock, taken only while the groups' locking is enabled.
    class Guard {
    public:
        Guard(const QxClientRedundantSubscription& owner, NaltoUtil::Sync& lock);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        const QxClientRedundantSubscription& m_owner;
        NaltoUtil::Sync& m_lock;
        bool m_locked;
    };
    // The list position of a server index under the server lock; the lookup's status.
    tagEnumStatusCode resolve(unsigned int serverIndex, size_t* position) const;

    std::atomic<bool> m_locksEnabled{false};
    mutable NaltoUtil::Sync m_serverSync;
    mutable NaltoUtil::Sync m_itemSync;
    mutable NaltoUtil::Sync m_settingsSync;
    NaltoUtil::Sync m_callbackSync;

    // Settings group.
    double m_publishingInterval;
    unsigned int m_lifeTimeCount;
    unsigned int m_maxKeepAliveCount;
    unsigned int m_maxNotificationsPerPublish;
    unsigned char m_priority;
    bool m_republishingEnabled;
    // Server group.
    tagEnumRedundancySupport m_redundancyMode;
    unsigned int m_primaryIndex;
    std::vector<KwCmnPointer<QxClientSubscription>> m_subscriptions;
    // Item group.
    unsigned int m_targetState;
    bool m_publishingEnabled;
    QxClientRedundantSession* m_session;
    // Callback lock.
    IClientRedundantSubscriptionCallback* m_callback;
};

#endif
