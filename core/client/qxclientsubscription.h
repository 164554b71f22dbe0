/* A client subscription: the settings the application asks for and the
 * values the server revised, its connection state (the target the
 * application wants and the actual state on the server), its monitored
 * items by client handle, three diagnostics counters and the observer its
 * callbacks go to.
 *
 * Errors and state changes are posted as events to the subscription itself
 * and reach the observer on the event dispatcher thread, never inside the
 * locks of the code that found them; data changes and events reach it at
 * once on the thread that handles the notification message.
 *
 * Locks: the session's state lock (held by a synchronisation run) comes
 * before m_itemServiceSync (held while one create, delete or mode change of
 * this subscription's items is out, so that they never overlap), which comes
 * before the session's lock, which comes before m_sync (the main lock),
 * which comes before m_processorSync. m_callbackSync is held only while the observer is
 * read and a reference taken, never during the call. m_monitorSync (the
 * watchdog's action) comes before the scheduler's lock and before m_sync; it
 * is never taken while the session's lock or m_sync is held, so the
 * watchdog is added and removed outside them (the scheduler's thread takes
 * session locks while it runs the session's actions). */
#ifndef QXCLIENTSUBSCRIPTION_H_
#define QXCLIENTSUBSCRIPTION_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/application/qxevent.h"
#include "core/client/iclientsubscriptioncallback.h"
#include "refcounted.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"

class QxClientSession;
class QxClientMonitoredItem;
class WorkItemProcessor;
class DataValueStruct;
class EventFieldListStruct;
class ServerNotificationMessage;
namespace NaltoUtil {
class ScheduledAction;
class WorkItem;
}

class OSTRIK_EXPORT QxClientSubscription : public ApiObject, public IEventReceiver {
public:
    // The states of the target and the actual connection.
    enum : unsigned int { StateDisconnected = 0, StateConnected = 1 };

    // Without an observer: callbacks go nowhere.
    QxClientSubscription();
    explicit QxClientSubscription(IClientSubscriptionCallback* callback);
    // With the handle of its public twin.
    QxClientSubscription(void* apiHandle, IClientSubscriptionCallback* callback);
    ~QxClientSubscription() override;
    /* The last release: the object goes unless a watchdog run took a
     * reference meanwhile (whose release then ends it). */
    void releaseMemory() const override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    // ---- Settings: requested (by the application) and revised (by the server).
    // The session with one reference for the caller (null without one).
    virtual QxClientSession* getSession_API();
    // The session without a reference.
    QxClientSession* getSession();
    virtual double getPublishingInterval_API();
    virtual void setPublishingInterval_API(double interval);
    virtual double getRevisedPublishingInterval_API();
    virtual double getRevisedPublishingInterval();
    void setRevisedPublishingInterval(double interval);
    virtual unsigned int getLifeTimeCount_API();
    virtual void setLifeTimeCount_API(unsigned int count);
    virtual unsigned int getRevisedLifeTimeCount_API();
    virtual unsigned int getMaxKeepAliveCount_API();
    virtual void setMaxKeepAliveCount_API(unsigned int count);
    virtual unsigned int getRevisedMaxKeepAliveCount_API();
    virtual unsigned int getMaxNotificationsPerPublish_API();
    virtual void setMaxNotificationsPerPublish_API(unsigned int count);
    virtual bool getPublishingEnabled_API();
    virtual bool getPublishingEnabledActual();
    /* BadInvalidState while connected, nothing stored: a connected
     * subscription changes its mode on the server (enablePublishing). */
    virtual tagEnumStatusCode setPublishingEnabled_API(bool enabled);
    virtual unsigned char getPriority_API();
    virtual void setPriority_API(unsigned char priority);
    // The id the server gave; 0 for none.
    virtual unsigned int getId_API();
    virtual bool isConnected_API();
    virtual void enableRepublishing_API(bool enable);
    bool getRepublishingEnabled();
    unsigned int getConnectionStateTarget();
    unsigned int getConnectionStateActual();
    unsigned int getLastSequenceNumber();
    unsigned int getRepublishSequenceNumber();

    /* What the subscription services write after the server answered Good:
     * the id of a new subscription (which restarts the sequence check) and
     * the revised counts. */
    void setCreated(unsigned int subscriptionId, double revisedInterval, unsigned int revisedLifeTimeCount,
                    unsigned int revisedMaxKeepAliveCount);
    void setRevisedCounts(double revisedInterval, unsigned int revisedLifeTimeCount,
                          unsigned int revisedMaxKeepAliveCount);
    // The main lock: the adapter's services hold it while they work on this subscription.
    NaltoUtil::Sync& getLock() { return m_sync; }
    // Held by the item operations for their whole service call (see the lock order above).
    NaltoUtil::Sync& getItemServiceLock() { return m_itemServiceSync; }

    // ---- Links.
    // Stores the session without a reference (the session holds the subscription); null detaches.
    void setSession(QxClientSession* session);
    void registerWorkItemProcessor(WorkItemProcessor* processor);
    void unregisterWorkItemProcessor();
    WorkItemProcessor* getWorkItemProcessor();
    /* The number of items, notification messages, data changes and events
     * (each cut to 32 bits); BadInvalidArgument for any null pointer. */
    tagEnumStatusCode getDiagnosticInformation(unsigned int* itemCount, unsigned int* messageCount,
                                               unsigned int* dataChangeCount, unsigned int* eventCount);
    /* Lets go of the items, the session, the processor and the observer and
     * forgets the server's id and revised values; later callbacks reach nobody. */
    virtual void clear();

    /* Records a new actual state: disconnected ends a republish (releasing
     * the session's Publish suspension), clears the actual publishing mode
     * and asks the session to bring the subscription back when it is meant
     * to be connected; connected takes over the requested publishing mode.
     * Each call reports the state to the observer. */
    virtual void changeConnectionState(bool connected);

    // ---- Events.
    void addRefInterface() const override { addRef(); }
    void releaseInterface() const override { release(); }
    // 100 an error, 101 a state change, 102 a data change; other codes are logged and dropped.
    void processEvent(QxEvent* event) override;
    // Event 100 with the status, to the subscription itself.
    tagEnumStatusCode postOnErrorEvent(tagEnumStatusCode status);
    // Event 101 with the flag, to the subscription itself.
    tagEnumStatusCode postOnStateChangeEvent(bool connected);
    /* Event 103 to the session, carrying this subscription with one reference.
     * A null session is BadInvalidArgument. */
    tagEnumStatusCode postOutOfSyncEvent(QxClientSession* session);
    tagEnumStatusCode postOutOfSyncEvent(const KwCmnPointer<QxClientSession>& session) {
        return postOutOfSyncEvent(session.get());
    }
    // For code 103, drops the subscription's reference; nothing for other codes.
    static void freeOutOfSyncEventData(QxEvent* event);
    /* For code 102: drops one reference per item and frees both arrays
     * (QxFreeMemory); nothing for other codes. */
    static void freeOnDataChangeEventData(QxEvent* event);

    /* Deliver to the observer: a reference on it is taken under
     * m_callbackSync and the call runs without any lock of the subscription;
     * without an observer the notification is dropped. */
    virtual void onEventsReceived_Callback(unsigned int count, QxClientMonitoredItem** items, unsigned int listCount,
                                           EventFieldListStruct* lists);
    virtual void onStateChange_Callback(bool connected);
    virtual void onError_Callback(tagEnumStatusCode status);
    virtual void onDataChange_Callback(unsigned int count, QxClientMonitoredItem** items, unsigned int valueCount,
                                       DataValueStruct* values);

    // Kept for the callers that ask the actual state by this name.
    bool isConnected() { return isConnected_API(); }

    // Sets the server's id alone (0: the server no longer knows the subscription).
    void setSubscriptionId(unsigned int id);
    /* After a reconnect: starts bringing the subscription on the server in
     * line with its target state. */
    virtual tagEnumStatusCode startSynchronization(bool deep);

    /* ---- Notification messages and the connection on the server. */
    /* A Publish or Republish answer routed to this subscription, on the
     * session's work-item thread, one at a time
     * (qxclientsubscription_notifications.cpp). The sequence number is
     * checked against the one expected: a gap is repaired by Republish while
     * the server still holds every missing message (the session's Publish
     * requests are suspended meanwhile), otherwise it is delivered and
     * reported as BadSequenceNumberInvalid. Messages with notifications are
     * acknowledged; data changes and events reach the observer one call per
     * block; status changes are reported as errors, a Bad one disconnects.
     * The session's lock, when taken, comes before the main lock; no lock is
     * held while the observer runs, a Republish is sent or the Publish
     * requests are resumed. */
    virtual void handleNotificationMessage(tagEnumStatusCode status, bool republished,
                                           ServerNotificationMessage& message, unsigned int availableCount,
                                           unsigned int* availableSequenceNumbers);
    // Counts the message and reports its data changes, events and status changes.
    void processNotificatonMessage(ServerNotificationMessage& message);
    /* The entries of one message whose client handles no item answers:
     * counted, the first few kept for the message's one Error record. */
    struct UnknownHandles;
    /* One observer call per block: the values (event fields) are moved out of
     * the message; entries of client handles not known while connected have
     * a null item and an empty value, and are added to unknown. */
    void reportDataChanges(ServerNotificationMessage& message, UnknownHandles& unknown);
    void reportEventNotifications(ServerNotificationMessage& message, UnknownHandles& unknown);
    /* Each one posted as an error, the first cMaxReportedStatusChanges of a
     * message (a server sends one when a subscription ends or moves; a message
     * of thousands would queue as many events for the application, which the
     * Publish answers do not wait for); a Bad one, reported or not, first
     * disconnects the subscription. */
    void processAndReportStatusChanges(ServerNotificationMessage& message);
    static constexpr unsigned int cMaxReportedStatusChanges = 8;
    // The tick of the last Good Publish answer (what the watchdog compares with).
    void onPublishResponseReceived();
    unsigned int getLastPublishResponseTick();
    /* Asks for the removal of the server's items this client does not know
     * (qxclientsubscription_watchdog.cpp): counted, and, when the session's
     * server has GetMonitoredItems and the client deleted no items of its own
     * within cUnknownItemQuietTime, a collection is queued on the work-item
     * processor. The collection asks the server for the subscription's items
     * and queues the deletion of those whose client handle is no member. */
    void requestUnknownItemCleanup();
    static constexpr unsigned int cUnknownItemQuietTime = 20000;
    // The client deleted items of this subscription on the server now.
    void updateLastDeleteMIRequestTimeStamp();
    /* The collection and the deletion, as their work items run them; the
     * collection answers whether it handed a deletion on. One clean-up runs
     * at a time: a request while one is queued or running is dropped (the
     * next unknown notification after it asks again). */
    bool collectUnknownMonitoredItems();
    void removeUnknownMonitoredItems(const std::vector<unsigned int>& ids);
    void endUnknownItemCleanup();

    /* ---- The watchdog (qxclientsubscription_watchdog.cpp): while connected,
     * a periodic action checks that a Good Publish answer arrived within the
     * timeout (the revised interval, whole milliseconds, times the revised
     * lifetime count); when none did the subscription is unlisted from the
     * session, disconnected and BadTimeout is posted. The action only
     * queues a check on the work-item processor, one at a time. */
    /* The timeout in milliseconds, computed in 64 bits and capped at
     * 0x7FFFFFFF (ticks are compared in 32 bits). The values are the
     * server's: the lifetime counted is at least three keep-alive counts
     * (what every server keeps to; a smaller one made the watchdog fire
     * before the first keep-alive was due, and the subscription was lost and
     * made again without end), an interval under 1 ms counts as 1 ms, and
     * the timeout is at least cMinWatchdogTimeout (a 1 ms periodic action
     * took the scheduler's turns). 0, no watchdog, for an interval that is
     * not finite or not above 0, or no lifetime and no keep-alive count. */
    static constexpr unsigned int cMinWatchdogTimeout = 1000;
    static unsigned int watchdogTimeout(double revisedInterval, unsigned int revisedLifeTimeCount,
                                        unsigned int revisedMaxKeepAliveCount);
    /* (Re)arms the watchdog from the revised values, counting from now; a
     * timeout of 0 logs a Warning and leaves none. No session lock or main
     * lock may be held (the scheduler's lock is taken). */
    void enableMonitorAction();
    // Removes the watchdog when there is one; the same locks rule.
    void disableMonitorAction();
    // The armed action and its timeout (0 for none), for diagnostics and tests.
    NaltoUtil::ScheduledAction* monitorAction();
    unsigned int getMonitorTimeout();
    // The action's body: queues one check unless one is queued or running.
    void onMonitorActionDue();
    // The check, on the processor; disarms the watchdog when no longer connected.
    void executeMonitor();
    /* Queues on the subscription's processor, else on the session's road
     * (with roundTrip, an item that waits for the server: the session's
     * round-trip road, never the global worker plain sessions share);
     * BadNotFound when there is neither. No lock of the subscription may be held. */
    tagEnumStatusCode queueWorkItem(NaltoUtil::WorkItem* item, bool roundTrip = false);
    unsigned long long getUnknownItemCleanupRequests() const { return m_unknownItemCleanupRequests.load(); }
    /* Makes item the member under clientHandle with one reference, for the
     * notification lookup; false for a null item or a handle in use. The
     * item's own link and the server are left alone. */
    bool insertMonitoredItem(unsigned int clientHandle, QxClientMonitoredItem* item);
    /* Creates the subscription on the server when its target state is
     * Connected (setTarget makes it so first) and it is not connected yet;
     * then it joins the session's connected set, is marked connected and the
     * session's Publish pipeline fills. With deep, the members are then
     * created in chunks (a failed chunk stops them; item outcomes do not
     * change the answer). When the server kept the subscription, only the
     * members' modes are set again. A failed create asks the session, by an
     * out-of-sync event, to try again. BadInvalidState without a session. */
    virtual tagEnumStatusCode connect_API(bool deep, bool reconnect, bool setTarget);
    /* Deletes the subscription on the server when connected (setTarget also
     * makes Disconnected the target), through disconnectSubscriptions: the
     * call's status, or the subscription's own result when that is bad.
     * BadInvalidState without a session. */
    virtual tagEnumStatusCode disconnect_API(bool setTarget, bool force);
    /* The shared deletion of subscriptions of one session (each must belong
     * to it, else BadInvalidArgument before anything is sent; so is a null
     * session or array). Each leaves the session's connected set before the
     * request goes. A call that failed (no answer) leaves them connected and
     * back in the set unless force, each reporting itself out of sync so
     * that the session tries again; an answered call or force marks each
     * disconnected. Every bad outcome (the call's, else the subscription's
     * result) is logged and posted as an error event of that subscription.
     * The call's status is answered; results, when given, get one outcome
     * per subscription (none for a refusal). No lock is held over the round
     * trip. */
    static tagEnumStatusCode disconnectSubscriptions(QxClientSession* session, size_t count,
                                                     QxClientSubscription** subscriptions, bool force,
                                                     std::vector<tagEnumStatusCode>* results = nullptr);
    /* Stores the requested publishing mode; when connected, asks the server
     * for it with SetPublishingMode and takes it as the actual mode on a good
     * result. A bad outcome (the call's or the result's) is logged, posted
     * as an error event and answered; whenever the requested and the actual
     * mode then differ, the session is told by an out-of-sync event.
     * BadInvalidState without a session (nothing stored then) and when not
     * connected (the mode stays stored for the next connect). */
    virtual tagEnumStatusCode enablePublishing(bool enable);
    /* Creates the given items (all members) in chunks of the application's
     * maximum per service; `results` holds one status per item, or none when
     * a chunk failed (items of earlier chunks stay connected).
     * BadNothingToDo for none, BadInvalidState without a session. */
    virtual tagEnumStatusCode connectMonitoredItems(unsigned long count, QxClientMonitoredItem** items,
                                                    std::vector<tagEnumStatusCode>& results);
    /* ---- Members (qxclientsubscription_items.cpp). A member is held by the
     * subscription and linked to it from its joining until its removal or
     * the subscription's clear. */
    // The most members a subscription takes unless set otherwise.
    static constexpr unsigned int cDefaultMaxMonitoredItems = 100000;
    unsigned int getMaxMonitoredItems_API();
    // 0 is refused (BadInvalidArgument); a smaller maximum lets go of no member.
    tagEnumStatusCode setMaxMonitoredItems_API(unsigned int max);
    /* Makes the items members, in order: each with a new client handle (the
     * last one given plus one, wrapping, never 0 or 0xFFFFFFFF, never one in use) or, without
     * assignment, under the handle it has. A null item or one of a
     * subscription (BadInvalidArgument) and more members than the maximum
     * (BadTooManyMonitoredItems) are refused before any joins; a handle in use
     * found while inserting is BadInternalError, the items before it stay
     * members. Nothing is created on the server. */
    virtual tagEnumStatusCode addMonitoredItems_API(unsigned int count, QxClientMonitoredItem** items,
                                                    bool assignClientHandles);
    /* Takes members out: first their target becomes Disconnected and those
     * connected are deleted on the server; a Bad delete is the answer and
     * every item stays a member. A null item or one that is not a member is
     * refused (BadInvalidArgument) before anything changes. */
    virtual tagEnumStatusCode removeMonitoredItems_API(unsigned int count, QxClientMonitoredItem** items);
    /* All members, whatever the delete answers (its status is the answer);
     * BadInvalidState without a session. */
    virtual tagEnumStatusCode removeAllMonitoredItems_API();
    /* The members in client handle order, each with one reference, in an
     * array from QxAllocateMemory (none for no members); the caller releases
     * and frees. */
    virtual tagEnumStatusCode getMonitoredItems_API(unsigned int* count, void*** items);
    /* connectMonitoredItems with the results, when asked for and the walk
     * was not Bad, in an array of count statuses from QxAllocateMemory. */
    virtual tagEnumStatusCode connectMonitoredItems_API(unsigned long count, QxClientMonitoredItem** items,
                                                        tagEnumStatusCode** results);
    /* Sends the settings of the given members (the connected ones) to the
     * server; BadInvalidState without a session, BadInvalidArgument for a
     * null item or one that is not a member. */
    virtual tagEnumStatusCode updateMonitoredItems_API(unsigned int count, QxClientMonitoredItem** items);
    // The same for the members marked changed; Good and no call when none is.
    virtual tagEnumStatusCode updateChangedMonitoredItems_API();
    // setMonitoredItemsMonitoringMode_API for all members; Good for none.
    virtual tagEnumStatusCode setAllMonitoredItemsMonitoringMode_API(tagEnumMonitoringMode mode);
    // The handle the next assignment counts on from (a new subscription starts at a random one).
    void setLastClientHandle(unsigned int handle);
    /* Sends the requested settings with ModifySubscription (the server's
     * revised values are stored) and counts the publish watch afresh;
     * BadInvalidState without a session. */
    virtual tagEnumStatusCode update_API();
    tagEnumStatusCode enablePublishing_API() { return enablePublishing(true); }
    tagEnumStatusCode disablePublishing_API() { return enablePublishing(false); }
    // Sets the requested mode of the given members and sends it for those connected.
    virtual tagEnumStatusCode setMonitoredItemsMonitoringMode_API(unsigned long count, QxClientMonitoredItem** items,
                                                                  tagEnumMonitoringMode mode);
    // Deletes the given members on the server; BadInvalidState without a session.
    virtual tagEnumStatusCode disconnectMonitoredItems_API(unsigned long count, QxClientMonitoredItem** items);

private:
    void init();
    // After a create that found the subscription kept: the members' modes set again per mode, no create.
    void setModesOfKeptItems(QxClientSession* session, const std::vector<KwCmnPointer<QxClientMonitoredItem>>& members);
    // The observer with a reference, or null; the caller drops the reference.
    IClientSubscriptionCallback* heldCallback();
    // The next free client handle; the caller holds the main lock.
    unsigned int nextClientHandle();

    NaltoUtil::Sync m_itemServiceSync;  // one item service call at a time
    NaltoUtil::Sync m_sync;           // main lock: settings, states, items, sequence state
    NaltoUtil::Sync m_processorSync;  // m_workItemProcessor
    NaltoUtil::Sync m_callbackSync;   // m_callback
    WorkItemProcessor* m_workItemProcessor = nullptr;
    IClientSubscriptionCallback* m_callback = nullptr;
    QxClientSession* m_session = nullptr;
    double m_publishingInterval = 0;
    unsigned int m_lifeTimeCount = 0;
    unsigned int m_maxKeepAliveCount = 0;
    bool m_publishingEnabled = false;
    bool m_publishingEnabledActual = false;
    unsigned char m_priority = 0;
    unsigned int m_subscriptionId = 0;
    double m_revisedPublishingInterval = 0;
    unsigned int m_revisedLifeTimeCount = 0;
    unsigned int m_revisedMaxKeepAliveCount = 0;
    unsigned int m_maxNotificationsPerPublish = 0;
    unsigned int m_lastClientHandle = 0;
    unsigned int m_maxMonitoredItems = cDefaultMaxMonitoredItems;
    std::map<unsigned int, KwCmnPointer<QxClientMonitoredItem>> m_monitoredItems;
    unsigned int m_connectionStateTarget = StateConnected;
    unsigned int m_connectionStateActual = StateDisconnected;
    bool m_republishingEnabled = false;
    unsigned int m_republishSequenceNumber = 0;
    unsigned int m_lastSequenceNumber = 0;
    std::atomic<long long> m_notificationMessageCount{0};
    std::atomic<long long> m_dataChangeCount{0};
    std::atomic<long long> m_eventCount{0};
    unsigned int m_lastPublishResponseTick = 0;
    std::atomic<unsigned long long> m_unknownItemCleanupRequests{0};
    /* The watchdog: the action under m_monitorSync, the rest under m_sync.
     * m_aliveSync (a leaf, taken on the scheduler's thread) guards m_dying:
     * the action takes a reference for its check only while the count is
     * above 0 and the last release has not begun. */
    NaltoUtil::Sync m_monitorSync;
    NaltoUtil::ScheduledAction* m_monitorAction = nullptr;
    mutable NaltoUtil::Sync m_aliveSync;
    mutable bool m_dying = false;
    std::atomic<long> m_monitorPending{0};
    unsigned int m_monitorTimeout = 0;
    // When the client last deleted items on the server (m_deletedItems: whether it ever did); under m_sync.
    unsigned int m_lastDeleteMIRequestTick = 0;
    bool m_deletedItems = false;
    std::atomic<bool> m_unknownItemCleanupPending{false};
};

#endif
