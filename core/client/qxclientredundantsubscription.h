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
 * are released, and except for the bringing of every server to its state
 * (updateConnectionStates, at a switchover, a connect or a change of the
 * servers): its plan is made under the group locks, and its calls run with
 * them released, the primary's first, under the update lock alone, so that
 * a server that stops answering holds up neither the new primary nor the
 * other servers' reports (which take the group locks to map their items).
 * The update lock comes before the group locks; no report takes it. The
 * callback lock comes before the group locks: it guards
 * the observer, and a batch connect of items holds it (with the item lock
 * after it) so that no report reaches the observer while the connect runs;
 * nothing takes it while holding a group lock. The redundant monitored
 * items' own locks come after the item lock (see
 * qxclientredundantmonitoreditem.h). A redundant session's locks come before
 * all of these.
 *
 * Reports of the plain subscriptions (data changes, events, state changes,
 * errors) are mapped back to the redundant items by client handle (the
 * items' client-side id) under the server and item locks, and reach the
 * observer with the reporting server's index, with no lock held. */
#ifndef QXCLIENTREDUNDANTSUBSCRIPTION_H_
#define QXCLIENTREDUNDANTSUBSCRIPTION_H_

#include <atomic>
#include <map>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/client/iclientsubscriptioncallback.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientsubscription.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class QxClientRedundantMonitoredItem;
class QxClientRedundantSession;
class QxClientRedundantSubscription;
class QxClientSession;
class DataValueStruct;
class EventFieldListStruct;
enum tagEnumRedundancySupport : unsigned int;

/* The observer of a redundant subscription: every report of a plain
 * subscription with the index of its server. The item array runs position
 * for position with the values (or event field lists); an entry is null
 * where the reported item is unknown. The receiver takes over what the
 * values and lists hold; the arrays stay the caller's. */
class OSTRIK_EXPORT IClientRedundantSubscriptionCallback : public virtual IObserver {
public:
    ~IClientRedundantSubscriptionCallback() override {}
    virtual void onStateChange(QxClientRedundantSubscription* subscription, bool connected,
                               unsigned int serverIndex) = 0;
    virtual void onError(QxClientRedundantSubscription* subscription, tagEnumStatusCode status,
                         unsigned int serverIndex) = 0;
    virtual void onDataChange(QxClientRedundantSubscription* subscription, unsigned int count,
                              QxClientRedundantMonitoredItem** items, unsigned int valueCount,
                              DataValueStruct* values, unsigned int serverIndex) = 0;
    virtual void onEventsReceived(QxClientRedundantSubscription* subscription, unsigned int count,
                                  QxClientRedundantMonitoredItem** items, unsigned int listCount,
                                  EventFieldListStruct* lists, unsigned int serverIndex) = 0;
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
    // The last release: the items forget this subscription (under the global item lock) before it goes.
    void releaseMemory() const override;

    /* Deliver to the observer: a reference on it is taken under the callback
     * lock and the call runs with no lock of the subscription held; without
     * an observer nothing happens. */
    virtual void onStateChange_Callback(bool connected, unsigned int serverIndex);
    virtual void onError_Callback(tagEnumStatusCode status, unsigned int serverIndex);
    virtual void onDataChange_Callback(unsigned int count, QxClientRedundantMonitoredItem** items,
                                       unsigned int valueCount, DataValueStruct* values, unsigned int serverIndex);
    virtual void onEventsReceived_Callback(unsigned int count, QxClientRedundantMonitoredItem** items,
                                           unsigned int listCount, EventFieldListStruct* lists,
                                           unsigned int serverIndex);

    /* The reports of the plain subscriptions: the server index is the
     * reporting subscription's position; one from a subscription no longer
     * listed is dropped (its values and lists emptied). */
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
     * Disconnected; Warm and Hot: the target, publishing off); with deep, then
     * the items. The primary is served first, and no group lock is held over
     * the calls (see Locks above). Failures are logged; the primary's first is
     * answered. `servers` limits it to the primary or to the others (their
     * items too). */
    tagEnumStatusCode updateConnectionStates(bool deep, RedundantServers servers = RedundantServers::All);
    /* After the servers changed: every plain subscription as above, then,
     * while the target is Connected, every item brought to what the mode
     * wants on every server (a server that joined gets its items, sampling
     * in Hot, standing by in Warm), the items' targets unchanged. */
    tagEnumStatusCode updateServerStates();
    tagEnumStatusCode connect_API(bool deep);
    tagEnumStatusCode disconnect_API();
    tagEnumStatusCode enablePublishing_API();
    tagEnumStatusCode disablePublishing_API();
    // ModifySubscription on every server: the primary's status, Good without a primary.
    tagEnumStatusCode update_API();
    /* Removes every item (from the plain subscriptions and the map), drops
     * every plain subscription (removed from its session), the session and
     * the observer. */
    void clear();

    /* ---- Monitored items. Each gets a client-side id when it joins, which
     * its per-server items carry as their client handle. */
    /* Checks the whole batch first (a null item or one already in a
     * subscription: BadInvalidArgument; more items than every plain
     * subscription takes: BadTooManyMonitoredItems; nothing changed), then
     * adds each with a new id and its per-server items, and hands them to the
     * plain subscriptions (their status is answered). */
    tagEnumStatusCode addMonitoredItems_API(unsigned int count, QxClientRedundantMonitoredItem** items);
    /* A null item or one of another or no subscription refuses the batch;
     * otherwise the items leave the map and the plain subscriptions (whose
     * status is answered) and are detached. */
    tagEnumStatusCode removeMonitoredItems_API(unsigned int count, QxClientRedundantMonitoredItem** items);
    tagEnumStatusCode removeAllMonitoredItems_API();
    /* All items in id order, each with a reference, in an array from
     * QxAllocateMemory (none for no items); the caller releases and frees. */
    tagEnumStatusCode getMonitoredItems_API(unsigned int* count, void*** items);
    // Sends the changed settings of the given items (of this subscription); the primary's failure is answered.
    tagEnumStatusCode updateMonitoredItems_API(unsigned int count, QxClientRedundantMonitoredItem** items);
    // The changed items of every connected plain subscription; Good.
    tagEnumStatusCode updateChangedMonitoredItems_API();
    tagEnumStatusCode setMonitoredItemsMonitoringMode_API(unsigned int count, QxClientRedundantMonitoredItem** items,
                                                          tagEnumMonitoringMode mode);
    tagEnumStatusCode setAllMonitoredItemsMonitoringMode_API(tagEnumMonitoringMode mode);
    /* Connects the given items (of this subscription) with one status per
     * item: its primary's outcome, or without a primary the first failure on
     * any server. The answer is Bad only when the items could not be worked
     * on at all (a null item, one of another subscription, a broken
     * per-server list); no report reaches the observer meanwhile. */
    tagEnumStatusCode connectMonitoredItems(unsigned long count, QxClientRedundantMonitoredItem** items,
                                            std::vector<tagEnumStatusCode>& statuses);
    /* The same; the statuses, when asked for, in an array of count from
     * QxAllocateMemory (none for a Bad answer or no items). */
    tagEnumStatusCode connectMonitoredItems_API(unsigned long count, QxClientRedundantMonitoredItem** items,
                                                tagEnumStatusCode** statuses);
    bool hasMonitoredItem(unsigned int id) const;
    // The next free id: counts on, never 0, never one in use.
    unsigned int getNextMonitoredItemId();
    // The id the next assignment counts on from (a new subscription starts at a random one).
    void setLastMonitoredItemId(unsigned int id);
    // The item lock, for the redundant items' own operations; unlock does nothing for a thread not holding it.
    void lockMonitoredItems() const;
    void unlockMonitoredItems() const;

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
    // The items in id order; the caller holds the item lock.
    std::vector<QxClientRedundantMonitoredItem*> itemList() const;
    // BadInvalidArgument for a null array with a count, a null item or one of another subscription.
    tagEnumStatusCode checkMembers(unsigned long count, QxClientRedundantMonitoredItem** items) const;
    // The observer with a reference, or null.
    IClientRedundantSubscriptionCallback* heldCallback();

    std::atomic<bool> m_locksEnabled{false};
    mutable NaltoUtil::Sync m_updateSync;  // one updateConnectionStates at a time, over its calls
    mutable NaltoUtil::Sync m_serverSync;
    mutable NaltoUtil::Sync m_itemSync;
    mutable NaltoUtil::Sync m_settingsSync;
    mutable NaltoUtil::Sync m_callbackSync;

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
    unsigned int m_monitoredItemIdCounter;
    std::map<unsigned int, KwCmnPointer<QxClientRedundantMonitoredItem>> m_monitoredItems;
    // Callback lock.
    IClientRedundantSubscriptionCallback* m_callback;
};

#endif
