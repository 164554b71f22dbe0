/* A subscription of a server session. What exists of it so far: its id and
 * revised parameters, the link to its session and the stop of its publishing
 * timer (what its session reads and calls); the table of its monitored items
 * by id and by client handle, and the item list that puts items needing
 * attention first; and through it the application is asked who provides the
 * first values of its new data-change items. Publishing and its lifetime
 * counting arrive with the publishing machinery.
 *
 * The item list is intrusive through the items' m_nextSubscriptionItem and
 * m_previousSubscriptionItem, with m_listSubscription naming the list; the
 * subscription alone changes those links, under s_LifeTimeSemaphore. An item
 * is in the list exactly while it is in the table. The item table holds one
 * reference per item. */
#ifndef QXSERVERSUBSCRIPTION_H_
#define QXSERVERSUBSCRIPTION_H_

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/server/entrypool.h"
#include "core/server/qxnotificationbudget.h"
#include "core/types/nodeidstruct.h"
#include "nalto_timerthread.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"

class QxServerDeleteSubscriptionRequest;
class QxServerEndpoint;
class QxServerMonitoredItem;
class ServerNotificationMessage;
class QxServerSession;
class QxServerSubscription;
class QxSubscriptionPublishCounts;

/* The triggering links the items of one subscription hold (the entries of
 * their reported-item maps), which the application's
 * MaxTriggeringLinksPerSubscription bounds. An item shares the count while
 * it has links, so that they are given back to it exactly even when the item
 * outlives its place in the subscription. Under the lifetime lock. */
struct QxTriggeringLinks {
    size_t count = 0;
};

/* The publishing timer of a subscription on "Qx:Global Scheduler": each
 * expiry queues one SubscriptionPublishWorkItem on "Qx:Publish Thread",
 * unless the one of an earlier expiry is still alive. Owned by its
 * subscription, which it points back to without a counted reference. */
class OSTRIK_EXPORT SubscriptionScheduledAction : public NaltoUtil::ScheduledAction {
public:
    explicit SubscriptionScheduledAction(QxServerSubscription* subscription);
    ~SubscriptionScheduledAction() override;
    void execute() override;

private:
    QxServerSubscription* m_subscription;
};

class OSTRIK_EXPORT QxServerSubscription : public ApiObject {
public:
    // The revised parameters that a CreateSubscription settled on.
    struct Parameters {
        double publishingInterval = 0;
        unsigned int maxLifetimeCount = 0;
        unsigned int maxKeepAliveCount = 0;
        unsigned int maxNotificationsPerPublish = 0;
        unsigned char priority = 0;
        bool publishingEnabled = true;
    };

    QxServerSubscription() : QxServerSubscription(0) {}
    explicit QxServerSubscription(unsigned int subscriptionId);
    QxServerSubscription(unsigned int subscriptionId, const Parameters& parameters);
    ~QxServerSubscription() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    // The application's OnCreate and OnModify (slots 13 and 14): (subscription) -> status.
    typedef unsigned int (*ParameterCallbackFunction)(void* subscription);
    static constexpr unsigned int cMaxKeepAliveCount = 1431655765u;

    /* Revises the requested parameters as create and modify do: the interval
     * into the application's [minimum, min(maximum, 2147418112)] (NaN gives
     * the minimum), the keep-alive count into [1, 1431655765], the lifetime
     * count up to three keep-alive counts. */
    static void reviseParameters(double& publishingInterval, unsigned int& lifetimeCount,
                                 unsigned int& maxKeepAliveCount);

    /* Binds the subscription to its session and id, revises and stores the
     * parameters and asks the application (OnCreate); then arms the timer
     * with the interval the application left. The timer runs once
     * startPublishing adds it. BadInvalidArgument for no session; a bad
     * OnCreate answer is returned and leaves the subscription cleared. */
    tagEnumStatusCode create(QxServerSession* session, unsigned int subscriptionId, double publishingInterval,
                             unsigned int lifetimeCount, unsigned int maxKeepAliveCount,
                             unsigned int maxNotificationsPerPublish, unsigned char priority, bool publishingEnabled);
    /* Revises and stores new parameters and asks the application (OnModify);
     * on success re-arms a running timer with the new interval and restarts
     * the lifetime count. BadInvalidState without a session or when the
     * application refuses (the revised values stay, the timer keeps its
     * period). */
    tagEnumStatusCode modify(double publishingInterval, unsigned int lifetimeCount, unsigned int maxKeepAliveCount,
                             unsigned int maxNotificationsPerPublish, unsigned char priority);
    // Publishing on or off; restarts the lifetime count.
    void setPublishingMode(bool enabled);

    /* Setters for the application, acting only inside its OnCreate and
     * OnModify callbacks (BadInvalidState elsewhere). The counts are stored
     * as given; the interval must lie in (0, 2147418112] (BadInvalidArgument
     * otherwise). */
    tagEnumStatusCode setPublishingInterval_API(double milliseconds);
    tagEnumStatusCode setMaxLifetimeCount_API(unsigned int count);
    tagEnumStatusCode setMaxKeepAliveCount_API(unsigned int count);
    tagEnumStatusCode onCreate_Callback();
    tagEnumStatusCode onModify_Callback();

    /* Adds the publishing timer to the global scheduler under the lifetime
     * lock: Good, or BadInternalError when there is no scheduler or timer. */
    virtual tagEnumStatusCode startPublishing();
    // Whether the publishing timer is in the global scheduler.
    bool isPublishing() const;
    // The timer: its period is the publishing interval in whole ms, at least 1.
    SubscriptionScheduledAction* getPublishingTimer() const { return m_publishingTimer.get(); }
    // Publish work items alive for this subscription (at most one).
    long long getPublishWorkItemCount() const { return m_publishWorkItemCount.load(); }
    void onPublishWorkItemCreated() { ++m_publishWorkItemCount; }
    void onPublishWorkItemDestroyed() { --m_publishWorkItemCount; }

    unsigned int getId_API() const { return m_subscriptionId; }
    unsigned char getPriority_API() const { return m_parameters.priority; }
    unsigned int getSubscriptionId() const { return m_subscriptionId; }
    unsigned char getPriority() const { return m_parameters.priority; }
    /* The revised publishing interval, ms, read under the lifetime lock; items
     * with a negative sampling interval sample at it. */
    double getPublishingInterval_API() const;
    // Changes the publishing interval of the revised parameters.
    void setPublishingInterval(double milliseconds);
    unsigned int getMaxLifetimeCount_API() const { return m_parameters.maxLifetimeCount; }
    unsigned int getMaxKeepAliveCount_API() const { return m_parameters.maxKeepAliveCount; }
    unsigned int getMaxNotificationsPerPublish_API() const { return m_parameters.maxNotificationsPerPublish; }
    bool getPublishingEnabled_API() const { return m_parameters.publishingEnabled; }

    // The owning session, read under the lifetime lock; none when detached.
    KwCmnPointer<QxServerSession> getSession() const;
    // The same, for a caller that holds the lifetime lock.
    QxServerSession* sessionLocked() const { return m_session.get(); }
    /* The diagnostics' block of this subscription's publishing counts (see
     * QxSubscriptionPublishCounts), set by the session after the
     * subscription's record was made. Kept under the lifetime lock; dropped
     * when the subscription is given another session or cleared (the block
     * belongs to the record of the session it was made for). */
    void setPublishCounts(std::shared_ptr<QxSubscriptionPublishCounts> counts);
    // The caller holds the lifetime lock; null when there is none.
    QxSubscriptionPublishCounts* publishCountsLocked() const { return m_publishCounts.get(); }
    const std::shared_ptr<QxSubscriptionPublishCounts>& sharePublishCountsLocked() const { return m_publishCounts; }
    // The owning session's budget of queued notifications, read under the lifetime lock; none when detached.
    std::shared_ptr<QxNotificationBudget> getNotificationBudget() const;
    // Attaches (or, with none, detaches) the subscription, under the lifetime lock.
    void setSession(QxServerSession* session);
    /* The session's NodeId as taken when the session was set, read under the
     * lifetime lock without the session's own lock (which comes before the
     * lifetime lock); BadInvalidState without a session. */
    tagEnumStatusCode getSessionNodeId(NodeIdStruct& sessionId) const;
    // The endpoint of the subscription's session; none without a session.
    KwCmnPointer<QxServerEndpoint> getEndpoint() const;
    // Whether getEndpoint would answer one, with no reference taken (QxServerSession::hasEndpoint).
    bool hasEndpoint() const;

    /* Takes the publishing timer out of the global scheduler under the
     * lifetime lock and answers the scheduler's status: BadInternalError
     * while the timer is not in it. */
    virtual tagEnumStatusCode stopPublishing();
    // How often stopPublishing was asked.
    unsigned int getStopPublishingCount() const { return m_stopPublishingCount.load(); }

    // Whether a client handle may be used by one item only (on by default).
    void setClientHandleValidation(bool on) { m_validateClientHandles = on; }
    void enableClientHandleValidation_API(bool on) { m_validateClientHandles = on; }
    bool isClientHandleValidationEnabled() const { return m_validateClientHandles.load(); }

    /* The session with one added reference that the caller releases; null
     * without a session. */
    virtual QxServerSession* getSession_API();
    /* Under the lifetime lock, the items not scheduled for removal in
     * ascending id order, each with one added reference that the receiver
     * releases, in an array of the installed allocator that the receiver
     * frees (null for none). BadInvalidArgument for null outputs,
     * BadOutOfMemory (count 0, no array) when the array cannot be had. */
    tagEnumStatusCode getMonitoredItems_API(unsigned int* count, void*** items) const;
    /* The number of items of the subscription, those scheduled for removal
     * included; BadInvalidArgument for null. */
    tagEnumStatusCode getDiagnosticInformation(unsigned int* count) const;

    /* The next id that no item of the subscription uses; the counter wraps
     * and skips 0. 0 when every id is taken. */
    unsigned int getNextFreeMonitoredItemSubscriptionId();
    /* Files a created item under its id and client handle, links it into
     * the item list and marks it fully constructed. With client handle
     * validation on (the default), an item whose client handle another item
     * of the subscription uses is refused with BadInvalidArgument and
     * nothing changes: the client told the older item's values from the
     * newer's by that handle alone, and an older item taken away after its
     * Good result would go silent with no status. With validation off both
     * are filed and both report. BadInvalidArgument for null, BadInvalidState
     * while the subscription is being deleted, BadInternalError when the id
     * is taken.
     * With a tally the diagnostics hear of the item only through
     * reportItemsAdded, so that a call's items are counted there at once. */
    struct AddedItemsTally {
        unsigned int enabled = 0;
        unsigned int disabled = 0;
    };
    tagEnumStatusCode addMonitoredItem(QxServerMonitoredItem* item, AddedItemsTally* tally = nullptr);
    // Tells the diagnostics of the items a tally counted.
    void reportItemsAdded(const AddedItemsTally& tally) const;
    /* Takes the item out of the table, the item list and the root's items
     * waiting for a first value; BadInvalidArgument when no item has the id. */
    // The monitored items held in the tables of every subscription of the server.
    static size_t getServerMonitoredItemCount();
    tagEnumStatusCode removeMonitoredItem(unsigned int id);
    KwCmnPointer<QxServerMonitoredItem> getMonitoredItem(unsigned int id) const;
    size_t getMonitoredItemCount() const;
    // The count of the items' triggering links, shared with the items that hold links.
    const std::shared_ptr<QxTriggeringLinks>& getTriggeringLinks() const { return m_triggeringLinks; }
    // The triggering links the items hold together (under the lifetime lock).
    size_t getTriggeringLinkCount() const;
    // The entries the pools of the item and handle tables hold, in use or free.
    size_t getPooledEntryCount() const;
    /* The items the subscription may still take in under the application's
     * limits of a subscription, a session and the server: the least of the
     * three, size_t(-1) without any limit; which (when given) names the limit
     * that binds: "subscription", "session" or "server". */
    size_t getFreeItemPlaces(const char** which = nullptr) const;
    /* Under the lifetime lock, the id and the client handle of every item in
     * ascending id order, in two arrays of the installed allocator that the
     * caller frees (null when there is no item); BadOutOfMemory and no
     * arrays when they cannot be had. */
    tagEnumStatusCode getMonitoredItemHandles(unsigned int& count, unsigned int*& ids,
                                              unsigned int*& clientHandles) const;
    // Every item in id order, each counted, taken under the lifetime lock.
    std::vector<KwCmnPointer<QxServerMonitoredItem>> getMonitoredItems() const;

    /* Forgets the client handle of item so that a new item may take it; an
     * entry of the handle that belongs to another item (with validation off,
     * the first of the items that share it) stays. */
    void removeClientSideId(unsigned int clientHandle, const QxServerMonitoredItem* item);
    /* Good when equal; BadInvalidArgument when old is not a handle of the
     * subscription, or new is in use while validation is on. */
    tagEnumStatusCode updateClientSideId(unsigned int oldHandle, unsigned int newHandle);
    bool hasClientSideId(unsigned int clientHandle) const;
    /* Whether an item with this client handle would be refused now:
     * validation is on and another item of the subscription uses it. */
    bool isClientHandleTaken(unsigned int clientHandle) const;

    // Moves the item to the front of the list when it needs attention, to the end otherwise.
    void onItemStateChanged(QxServerMonitoredItem* item);
    // The first item of the list (items needing attention first).
    QxServerMonitoredItem* getFirstItem() const { return m_firstItem; }

    /* Asks the application, through its server callback, who provides the
     * first value of each of the count items: providers gets one entry per
     * item (0 CurrentAttributeValue, 1 UnderlyingSystem). Answers the
     * callback's status; BadInternalError, logged as "Invalid callback
     * handle for m_QxSSubscriptionOnProvideInitialValues!", when the
     * application registered none. */
    tagEnumStatusCode onProvideInitialValues_Callback(unsigned int count, QxServerMonitoredItem** items,
                                                      tagEnumInitialValueProvider* providers);

    // ---- publishing cycle
    // The state after a cycle: a message waits, the lifetime ran out, or nothing to send.
    enum PublishState { ReadyToPublish = 0, Expired = 1, Idle = 2, NothingToPublish = Idle };
    // The kind of the next message.
    enum MessageType { DataChangeAndEvent = 0, KeepAlive = 1, Timeout = 2, None = 3 };

    /* Set while a DeleteSubscriptions holds the subscription: its timer
     * expiries are then ignored. */
    bool isBeingDeleted() const { return m_beingDeleted.load(); }
    void setBeingDeleted(bool deleted) { m_beingDeleted = deleted; }

    /* One publishing period, counted: with nothing to send the keep-alive
     * count grows (and the triggered flags of the attention items are
     * cleared), otherwise the lifetime count. Answers the state. The caller
     * holds the lifetime lock. */
    virtual int publishingTimerExpired();
    // The state by the next message's kind (Timeout: Expired; None: Idle).
    int getState() const;
    /* The first rule that holds: lifetime reached -> Timeout; enabled with
     * notifications -> DataChangeAndEvent; keep-alive count reached, or never
     * sent after a first period -> KeepAlive; disabled -> None; a cut message
     * -> DataChangeAndEvent; else None. */
    int getNotificationMessageTypeToPublish() const;
    /* Looks at the run of attention items for one that has something to
     * report; clears the more-notifications mark when none has. */
    void scanForAvailableNotifications();
    // Whether the subscription is ready to publish (scanning again after an expiry).
    virtual bool hasNotificationsToPublish();
    /* Ready: the lifetime counter restarts and the next message is built
     * (data, or a keep-alive); more tells whether the message was cut.
     * Expired: the timeout message. Otherwise an Error record and
     * BadInvalidState. The caller holds the lifetime lock. */
    virtual tagEnumStatusCode publish(KwCmnPointer<ServerNotificationMessage>& message, bool& more);
    unsigned long long getLastPublishTime() const { return m_lastPublishTime.load(); }
    void setLastPublishTime(unsigned long long time) { m_lastPublishTime = time; }
    virtual void resetLifetimeCounter();
    unsigned int getLifetimeCounter() const { return m_lifetimeCounter.load(); }
    void setLifetimeCounter(unsigned int count) { m_lifetimeCounter = count; }
    unsigned int getKeepAliveCounter() const { return m_currentKeepAliveCount; }
    // The sequence number of the last data or timeout message; the next is one more, never 0.
    unsigned int getLastSequenceNumber() const { return m_lastSequenceNumber.load(); }
    void setLastSequenceNumber(unsigned int number) { m_lastSequenceNumber = number; }
    bool hasMoreNotifications() const { return m_moreNotifications; }
    /* Releases every item (off its node, out of the root's waiting items,
     * unlinked from the item list) and the session; the flag is not used. */
    void close(bool flag);
    /* close, then the subscription forgets its id, parameters, counters and
     * sequence numbers and loses its publishing timer (taken out of the
     * scheduler first); the cycle's flags, the last publish time and client
     * handle validation stay. */
    void clear(bool flag);
    /* The deletion of this subscription, its items first: an internal
     * DeleteMonitoredItems transaction asks the application about every item
     * not already scheduled for removal (slot 19) and then tells the request;
     * without such items the request is told at once. An empty slot 19 is
     * logged and the items are removed all the same. */
    void handleDelete_Callback(KwCmnPointer<QxServerDeleteSubscriptionRequest> request);

private:
    /* Hands the diagnostics the session's NodeId under the lifetime lock;
     * without a session the report is skipped (and logged when asked). */
    template <typename Report>
    void reportToDiagnostics(Report report, bool logMissingSession) const;
    void unlink(QxServerMonitoredItem* item);
    /* Puts an item of the table at the front of the list when it needs
     * attention, at the end otherwise; the caller holds the lifetime lock. */
    void place(QxServerMonitoredItem* item);
    /* The handle table's entry of item under clientHandle, added, or taken
     * out (false when there is none); the item records where it is filed.
     * The caller holds the lifetime lock. */
    void fileClientHandle(unsigned int clientHandle, QxServerMonitoredItem* item);
    bool unfileClientHandle(unsigned int clientHandle, const QxServerMonitoredItem* item);
    // Seeds the item ids from a nonce and makes the publishing timer.
    void init();
    // Revises and stores the parameters create and modify share; the caller holds the lifetime lock.
    void storeRevisedParameters(double publishingInterval, unsigned int lifetimeCount, unsigned int maxKeepAliveCount,
                                unsigned int maxNotificationsPerPublish, unsigned char priority);
    // Start tick now, due tick one period later; the caller holds the lifetime lock.
    void armTimer();
    tagEnumStatusCode callParameterCallback(QxServerSlotFunction const& slot, const char* missing);
    unsigned int nextSequenceNumber() const;
    tagEnumStatusCode createNotificationMessage(int type, KwCmnPointer<ServerNotificationMessage>& message,
                                                bool& more);
    tagEnumStatusCode createDataChangeAndEventNotificationMessage(KwCmnPointer<ServerNotificationMessage>& message,
                                                                  bool& more);
    // The records of one message in the making, taken from their pool in batches.
    class NotificationRecords;
    tagEnumStatusCode collectDataChanges(unsigned long long now, QxServerMonitoredItem* item,
                                         ServerNotificationMessage* message, NotificationRecords& records,
                                         unsigned int& count, bool& more);
    tagEnumStatusCode collectDataChange(QxServerMonitoredItem* item, ServerNotificationMessage* message,
                                        NotificationRecords& records, unsigned int& count);
    tagEnumStatusCode collectEventNotifications(QxServerMonitoredItem* item, ServerNotificationMessage* message,
                                                unsigned int& count, bool& more);
    // The notification limit of one message: 0 stands for none.
    unsigned int notificationLimit() const;
    bool isLinked(const QxServerMonitoredItem* item) const;

    unsigned int m_subscriptionId;
    Parameters m_parameters;
    KwCmnPointer<QxServerSession> m_session;
    // The session's NodeId as the diagnostics know it, taken when the session is set.
    NodeIdStruct m_sessionNodeId;
    std::shared_ptr<QxSubscriptionPublishCounts> m_publishCounts;  // under the lifetime lock
    const std::shared_ptr<QxTriggeringLinks> m_triggeringLinks = std::make_shared<QxTriggeringLinks>();
    std::atomic<unsigned int> m_stopPublishingCount{0};
    std::atomic<bool> m_beingDeleted{false};
    unsigned int m_currentKeepAliveCount = 0;
    bool m_moreNotifications = false;
    bool m_messageSent = false;
    bool m_publishingTimerHasExpired = false;
    bool m_notificationsAvailable = false;
    bool m_publishingTimerExpiredOnce = false;
    std::atomic<unsigned int> m_lastSequenceNumber{0};
    std::atomic<unsigned long long> m_lastPublishTime{0};
    std::atomic<unsigned int> m_lifetimeCounter{0};
    std::atomic<bool> m_validateClientHandles{true};
    std::unique_ptr<SubscriptionScheduledAction> m_publishingTimer;
    bool m_timerScheduled = false;
    std::atomic<bool> m_inParameterCallback{false};
    std::atomic<long long> m_publishWorkItemCount{0};
    unsigned int m_itemIdCounter = 0;
    /* The tables' entries come from pools of their own (guarded by the
     * lifetime lock like the tables), so that filing an item allocates
     * nothing each time; emptied tables let their pools' blocks go. */
    typedef std::pair<const unsigned int, KwCmnPointer<QxServerMonitoredItem>> ItemEntry;
    typedef std::pair<const unsigned int, QxServerMonitoredItem*> HandleEntry;
    EntryPool m_itemEntries;
    EntryPool m_handleEntries;
    // Both given their pools by the constructors.
    std::map<unsigned int, KwCmnPointer<QxServerMonitoredItem>, std::less<unsigned int>,
             EntryPoolAllocator<ItemEntry>>
        m_items;
    std::multimap<unsigned int, QxServerMonitoredItem*, std::less<unsigned int>, EntryPoolAllocator<HandleEntry>>
        m_clientHandles;
    // Lets the pools' blocks go once their tables hold nothing; under the lifetime lock.
    void trimEntryPools();
    QxServerMonitoredItem* m_firstItem = nullptr;
    QxServerMonitoredItem* m_lastItem = nullptr;
};

#endif
