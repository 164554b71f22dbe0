/* Server monitored items: what a client creates in one of its subscriptions
 * to watch one attribute of one node (the data-change item) or the events of
 * a node (the event item, in qxservereventmonitoreditem.h).
 *
 * The base holds what both kinds share: the watched NodeId and attribute,
 * the owning subscription and the watched node, the client handle and the
 * item id, the monitoring mode, sampling interval and queue parameters, the
 * triggering links, the flags that tie the item into its subscription's item
 * list, and the common parts of create and modify.
 *
 * A node's item list is intrusive and doubly linked through m_nextItem and
 * m_previousItem; an item is in one list at a time (m_listNode names the node
 * whose list holds it). The node holds one reference on each item it links,
 * so an item never goes while a node can still reach it, and a node that goes
 * unlinks and releases its items. The list, and the mode and intervals of the
 * items in it, are read and changed under the lifetime lock
 * s_LifeTimeSemaphore (not taken while it is null), so that a reader that
 * holds it sees a stable list. The subscription list links
 * (m_nextSubscriptionItem, m_previousSubscriptionItem), the client handle
 * entry (m_filedClientHandle, m_clientHandleFiled) and m_listSubscription,
 * which names the subscription whose list links the item, belong to the
 * subscription; the waiting links (m_nextWaitingItem, m_previousWaitingItem)
 * and m_waiting to the address space root's queue of items waiting for their
 * node. */
#ifndef QXSERVERMONITOREDITEM_H_
#define QXSERVERMONITOREDITEM_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "core/application/ApiObject.h"
#include "core/server/addressspaceenums.h"
#include "core/server/qxnotificationbudget.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "opcua_types.h"

class DataChangeFilterStruct;
class DataValueReport;
class EventFieldListStruct;
class EventFilterStruct;
class IEvent;
class NumericRangeStruct;
class QxServerBaseNode;
class QxServerSession;
class QxServerSubscription;
struct QxTriggeringLinks;
struct QxServerWaitingQueue;
class ValueStruct;
enum tagEnumTimestampsToReturn : unsigned int;

/* True when every exponent bit is set: NaN and both infinities. Deadband
 * arithmetic on such a value has no meaning. */
OSTRIK_EXPORT bool isNan(float value);
OSTRIK_EXPORT bool isNan(double value);

class OSTRIK_EXPORT QxServerMonitoredItem : public ApiObject {
public:
    // Monitoring modes (tagEnumMonitoringMode).
    static constexpr unsigned int cModeDisabled = 0;
    static constexpr unsigned int cModeSampling = 1;
    static constexpr unsigned int cModeReporting = 2;
    // The attribute a new item watches: Value.
    static constexpr unsigned int cDefaultAttributeId = 13;
    // TimestampsToReturn Neither.
    static constexpr unsigned int cTimestampsNeither = 3;

    // Watches the Value, Reporting, sampling interval 0, on no node, in no subscription.
    QxServerMonitoredItem();
    // The same, bound to the handle of an existing public twin.
    explicit QxServerMonitoredItem(void* publicHandle);
    /* An item made without a subscription, for the address space's own use
     * (the monitoring demand of nodes): attribute, mode and intervals given. */
    QxServerMonitoredItem(tagEnumAttributeId attributeId, tagEnumMonitoringMode mode, double samplingInterval,
                          double publishingInterval);
    ~QxServerMonitoredItem() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerMonitoredItem; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerMonitoredItem; }

    // ---- what the item watches ----
    const NodeIdStruct* getNodeIdHandle_API() const { return &m_nodeIdToMonitor; }
    // The watched node with one reference for the caller, or null.
    QxServerBaseNode* getNode_API();
    // The node the item is registered on, or null (no reference added).
    QxServerBaseNode* getNode() const { return m_listNode; }
    virtual tagEnumAttributeId getAttributeId_API() const { return m_attributeId; }
    virtual const NumericRangeStruct* getIndexRangeHandle_API() const { return nullptr; }
    // The subscription with one reference for the caller, or null.
    QxServerSubscription* getSubscription_API();
    KwCmnPointer<QxServerSubscription> getSubscription() const;
    // Takes a reference to the subscription (null for none), dropping the previous one.
    void setSubscription(QxServerSubscription* subscription);
    virtual tagEnumTimestampsToReturn getTimestampsToReturn_API() const;
    virtual const DataChangeFilterStruct* getDataChangeFilter() const { return nullptr; }
    virtual const EventFilterStruct* getEventFilter() const { return nullptr; }
    const DataChangeFilterStruct* getFilterHandle_API() const { return getDataChangeFilter(); }
    const EventFilterStruct* getEventFilterHandle_API() const { return getEventFilter(); }

    // ---- parameters ----
    tagEnumMonitoringMode getMonitoringMode_API() const;
    // Sets the mode through setMonitoringMode; a mode above 2 changes nothing.
    void setMonitoringMode_API(tagEnumMonitoringMode mode);
    unsigned int getMonitoredItemId() const { return m_monitoredItemId; }
    unsigned int getClientHandle() const { return m_clientHandle; }
    bool getDiscardOldest() const { return m_discardOldest; }
    unsigned int getQueueSize() const { return m_queueSize; }
    unsigned int getQueueSize_API() const { return m_queueSize; }
    unsigned int getQueueCapacity() const { return m_queueCapacity; }
    /* The interval the item samples at, in ms: its own when 0 or more,
     * otherwise (negative or NaN) its subscription's publishing interval. */
    double getSamplingInterval() const;
    // The stored interval, negative included.
    double getSamplingInterval_API() const;
    // Stands for the publishing interval of an item without subscription.
    void setPublishingInterval(double milliseconds);

    // ---- revision by the application while it handles a create or modify ----
    void enableRevisionOfParameters(bool enable) { m_revisionEnabled = enable; }
    bool isRevisionOfParametersEnabled() const { return m_revisionEnabled; }
    /* BadInvalidState (nothing changes) unless revision is enabled. The test
     * and the change happen under the lifetime lock, so a completion that
     * switches revision off under it sees a revision whole or not at all. */
    tagEnumStatusCode setQueueSize_API(unsigned int queueSize);
    tagEnumStatusCode setSamplingInterval_API(double milliseconds);

    // ---- what a modify changes, kept to be put back ----
    /* A modify applies its parameters at once; when the client is then told
     * that the call failed, the item must be as it was before. */
    struct ModifiableParameters {
        unsigned int clientHandle = 0;
        double samplingInterval = 0;
        unsigned int queueSize = 0;
        bool discardOldest = false;
        unsigned int timestampsToReturn = cTimestampsNeither;
        std::shared_ptr<DataChangeFilterStruct> dataChangeFilter;  // data-change items
        std::shared_ptr<EventFilterStruct> eventFilter;            // event items
        unsigned long long eventFilterBytes = 0;                   // what eventFilter was charged
    };
    // The parameters as they are now (copies of the filter); under the lifetime lock.
    virtual void saveParameters(ModifiableParameters& saved) const;
    /* Puts saved parameters back: the subscription's client-handle entry
     * moves back as well. Queued values a smaller queue dropped stay gone. */
    virtual void restoreParameters(const ModifiableParameters& saved);

    // ---- lifecycle flags ----
    /* True once the item's creation has completed (its subscription took it
     * in); until then it is not handed out for a first value. Items made
     * for the address space's own use, without subscription, count as
     * complete. */
    virtual bool isFullyConstructed() const { return m_fullyConstructed; }
    void setFullyConstructed(bool constructed) { m_fullyConstructed = constructed; }
    bool isScheduledForRemoval() const { return m_scheduledForRemoval; }
    // Attention off, the subscription told, then marked; never cleared.
    void setScheduledForRemoval();
    bool needsAttention() const { return m_attention; }

    // ---- reporting on behalf of the application ----
    tagEnumStatusCode reportDataChange_API(const DataValueStruct& value, bool checkChange);

    // ---- triggering ----
    // The links: null until the first link (and again after the item left its node).
    const std::map<unsigned int, KwCmnPointer<QxServerMonitoredItem>>* getReportedItems() const {
        return m_reportedItems;
    }
    tagEnumStatusCode removeReportedItem(QxServerMonitoredItem* item);
    /* Ends every link from and to the item (it is leaving its subscription):
     * its triggers forget it, the items it triggered lose it as their trigger.
     * Takes the lifetime lock. */
    void dropTriggeringLinks();
    // How many triggers link the item (under the lifetime lock).
    size_t getTriggerCount() const;
    void onSetTriggering_Callback(unsigned int addedCount, QxServerMonitoredItem** added, unsigned int removedCount,
                                  QxServerMonitoredItem** removed);

    /* Whether two values differ under the filter's deadband (the trigger is
     * not looked at): always for differing array kinds or data types;
     * numeric scalars and one-dimensional arrays by the absolute difference,
     * everything else by plain comparison. Allocates nothing. */
    static bool isDataChanged(const ValueStruct& last, const ValueStruct& next, const DataChangeFilterStruct& filter);

    // ---- virtual operations, in slot order ----
    virtual tagEnumStatusCode getTriggeredMonitoredItems_API(unsigned int* count, void*** items);
    // Stores the interval unchanged; Good (the data-change item revises it).
    virtual tagEnumStatusCode setSamplingInterval(double milliseconds);
    virtual tagEnumStatusCode setQueueSize(unsigned int queueSize);
    virtual tagEnumStatusCode setFilter(const OpcUa_ExtensionObject& filter, OpcUa_ExtensionObject& filterResult);
    virtual bool updateAttentionState() { return m_attention; }
    virtual tagEnumStatusCode disconnectFromNode();
    /* The common checks and set-up of both kinds; the status of the first
     * failing step, the item detached again on a bad one. */
    virtual tagEnumStatusCode create(QxServerSubscription* subscription, QxServerBaseNode* node,
                                     tagEnumTimestampsToReturn timestamps, const OpcUa_ReadValueId& itemToMonitor,
                                     const OpcUa_MonitoringMode& mode, const OpcUa_MonitoringParameters& parameters,
                                     OpcUa_ExtensionObject& filterResult);
    // Binds the item to the node that now carries its NodeId.
    virtual tagEnumStatusCode attachToNode(QxServerBaseNode* node);
    /* Client handle, filter, queue size, sampling interval and discard-oldest
     * from the request; the outcome goes into the result's status code. */
    virtual void modify(OpcUa_TimestampsToReturn timestamps, const OpcUa_MonitoredItemModifyRequest* request,
                        OpcUa_MonitoredItemModifyResult* result);
    virtual bool isDataChangedItem() const { return false; }
    virtual bool isEventItem() const { return false; }
    // A change of an attribute of the watched node; BadInvalidArgument here.
    virtual tagEnumStatusCode dataChanged(tagEnumAttributeId attributeId, const DataValueStruct& value,
                                          bool checkChange);
    virtual tagEnumStatusCode reportEvent(IEvent* event);
    /* A place in the order in which the item takes events, reserved under the
     * lifetime lock while a notifier walk finds the item; the event is then
     * handed over (reportEvent) after the lock is released, and a turn the
     * item did not take is given up. 0: the item keeps no order of its own. */
    virtual unsigned long long reserveEventTurn() { return 0; }
    virtual void abandonEventTurn(unsigned long long) {}
    virtual tagEnumStatusCode reportEvent_API(IEvent* event, bool flag);
    // Field values that the application built itself; BadInvalidState here.
    virtual tagEnumStatusCode reportEvent_API(const EventFieldListStruct* fields);
    virtual tagEnumStatusCode beginRefresh(IEvent* event);
    virtual tagEnumStatusCode endRefresh(IEvent* event);
    virtual bool refeshInProgress() const { return false; }
    virtual void dataSemanticsChanged() {}
    /* Links the item to this one by its id (one link per id), whatever the
     * kinds of the two: Good, also for a link already made.
     * BadTooManyMonitoredItems, and no link, when the subscription's items
     * hold the application's MaxTriggeringLinksPerSubscription, or the items
     * of all sessions its MaxTriggeringLinks. */
    virtual tagEnumStatusCode addReportedItem(QxServerMonitoredItem* item);
    // The triggering links all items hold now (the server's count).
    static size_t getTriggeringLinksInServer();
    // Stores a mode of 0..2 (BadMonitoringModeInvalid above).
    virtual tagEnumStatusCode setMonitoringMode(tagEnumMonitoringMode mode);
    // The watched node leaves the address space.
    virtual void handleNodeRemoval() {}
    // Disabled, subscription released, detached from the node.
    virtual void clear();
    /* The user rights on the watched node changed (a session's user, a
     * node's access group): the data-change item checks them anew. */
    virtual void reEvaluateUserRights() {}

    // The next item of the node's list that holds this one; null at the end.
    QxServerMonitoredItem* getNextDataChangeMonitoredItem() const { return m_nextItem; }

    // The node's list of items (data changes of a node, events of an object).
    QxServerMonitoredItem* m_nextItem;
    QxServerMonitoredItem* m_previousItem;
    // The node whose list links the item (it holds a reference on it); null in no list.
    QxServerBaseNode* m_listNode;
    /* The item's share in its node's monitoring demand as filed there while
     * it is in the node's data-change list (cDemandNotFiled otherwise): kind,
     * attribute and whole-millisecond interval. Under the lifetime lock. */
    enum : unsigned char { cDemandNotFiled, cDemandDisabled, cDemandOwnInterval, cDemandPublishingInterval };
    unsigned char m_demandKind;
    unsigned int m_demandAttribute;
    unsigned int m_demandInterval;
    /* Files (add) or withdraws the share in m_listNode's demand; the caller
     * holds the lifetime lock and the item is in the node's data-change list. */
    void countMonitoringDemand(bool add);
    // Files the share anew after a change of mode, interval or attribute; nothing when not filed.
    void refileMonitoringDemand();
    // The NodeId to monitor: the key under which the item waits for its node.
    NodeIdStruct m_nodeIdToMonitor;
    /* Takes id (which is left the null NodeId) as the NodeId to monitor, so
     * that the next create, which the caller gives the same NodeId, does not
     * copy it again. */
    void adoptNodeIdToMonitor(NodeIdStruct& id);
    bool m_nodeIdAdopted;
    // The root's queue of items waiting for a node.
    QxServerMonitoredItem* m_nextWaitingItem;
    QxServerMonitoredItem* m_previousWaitingItem;
    // The owning subscription's item list.
    QxServerMonitoredItem* m_nextSubscriptionItem;
    QxServerMonitoredItem* m_previousSubscriptionItem;
    // The subscription whose item list links the item (it is in that one's table too); null in none.
    QxServerSubscription* m_listSubscription;
    /* The client handle under which the subscription's handle table files
     * the item, while m_clientHandleFiled: the key of its entry, which a
     * modify may move ahead of m_clientHandle. */
    unsigned int m_filedClientHandle;
    bool m_clientHandleFiled;
    // Set while the item is in one of the root's queues (which holds a reference on it).
    bool m_waiting;
    // The root's queue the item waits in while m_waiting; null otherwise.
    QxServerWaitingQueue* m_waitingQueue;
    /* The root's queue of data-change items waiting for a first value, first
     * come first served; m_pendingInitial while linked (the queue holds a
     * reference on the item). Under the lifetime lock. */
    QxServerMonitoredItem* m_nextPendingInitial;
    QxServerMonitoredItem* m_previousPendingInitial;
    bool m_pendingInitial;

protected:
    // Stores the attention flag; the subscription learns of a change.
    void storeAttention(bool attention);
    /* Tells the diagnostics that the item became enabled or disabled (through
     * its subscription's session; an Error record when there is none). */
    void reportEnabledToDiagnostics(bool enabled);
    /* A filter that arrived decoded: BadEncodingError, with its record, for a
     * body still encoded or without type or object; Good otherwise (the type
     * is the caller's to check). */
    static tagEnumStatusCode checkDecodedFilter(const OpcUa_ExtensionObject& filter);
    /* The queue budgets (QxNotificationBudget), under the lifetime lock:
     * whether the item's session and the server have room for one more
     * queued entry of bytes (countEntry false: in the budgets in bytes alone),
     * and the item's charge set to its queue's length and m_queuedBytes after
     * every change of the queue. */
    bool notificationBudgetHasRoom(unsigned long long bytes, bool countEntry = true) const;
    void chargeQueuedNotifications(unsigned long long count);
    // 0 becomes the application's default queue size, above its maximum the maximum.
    static unsigned int reviseQueueSize(unsigned int requested);
    // 0 or more: clamped into the application's sampling limits; negative or NaN kept.
    static double reviseSamplingInterval(double requested);

    tagEnumAttributeId m_attributeId;
    QualifiedNameStruct m_dataEncoding;  // checked at create but kept empty
    unsigned int m_monitoredItemId;
    KwCmnPointer<QxServerSubscription> m_subscription;
    tagEnumMonitoringMode m_monitoringMode;
    double m_samplingInterval;
    unsigned int m_clientHandle;
    unsigned int m_queueSize;
    unsigned int m_queueCapacity;
    bool m_discardOldest;
    bool m_attention;
    // The queue's entries charged to the budgets of the session and the server; under the lifetime lock.
    QxNotificationCharge m_notificationCharge;
    // The bytes the queued entries hold (each entry's estimate, summed); kept by the kinds with their queues.
    unsigned long long m_queuedBytes;
    // Read and written by the application's and the completing threads.
    std::atomic<bool> m_revisionEnabled;
    std::map<unsigned int, KwCmnPointer<QxServerMonitoredItem>>* m_reportedItems;
    /* The count of the subscription the links of m_reportedItems are charged
     * to, taken with the map (null for an item that had no subscription then)
     * and let go with it. Under the lifetime lock. */
    std::shared_ptr<QxTriggeringLinks> m_linkCount;
    // Gives n of the item's links back to the counts they were charged to; under the lifetime lock.
    void releaseLinks(size_t n);
    // The links of every item, under the lifetime lock.
    static size_t s_triggeringLinks;
    /* The triggers whose m_reportedItems hold this item: kept equal to those
     * maps, so that the item's removal reaches every link to it. Not counted:
     * a trigger drops its entry here before it goes. Under the lifetime lock. */
    std::set<QxServerMonitoredItem*> m_triggeredBy;
    // Drops the item's own links (to the items it triggers); under the lifetime lock.
    void dropReportedItems();
    /* The item took a new value or event: its linked data-change items report
     * at the next publishing even in Sampling mode (an event item is never in
     * Sampling mode, so a link to one changes nothing). Under the lifetime lock. */
    void triggerReportedItems();
    // Notes the trigger of a new link in the linked item; under the lifetime lock.
    static void noteTrigger(QxServerMonitoredItem* linked, QxServerMonitoredItem* trigger) {
        linked->m_triggeredBy.insert(trigger);
    }
    bool m_fullyConstructed;
    bool m_scheduledForRemoval;

private:
    void init();
    double m_publishingInterval;
};

class OSTRIK_EXPORT QxServerDataChangeMonitoredItem : public QxServerMonitoredItem {
public:
    // Roles of a queue entry (DataValueReport::m_roles).
    static constexpr unsigned char cRolePendingSample = 1;
    static constexpr unsigned char cRoleQueued = 2;
    static constexpr unsigned char cRoleLastQueued = 4;
    // InfoType DataValue with the Overflow bit, set on the value next to a discarded one.
    static constexpr unsigned int cOverflowBits = 0x480;

    QxServerDataChangeMonitoredItem();
    QxServerDataChangeMonitoredItem(tagEnumAttributeId attributeId, tagEnumMonitoringMode mode,
                                    double samplingInterval, double publishingInterval);
    ~QxServerDataChangeMonitoredItem() override;

    const NumericRangeStruct* getIndexRangeHandle_API() const override { return m_indexRange; }
    tagEnumTimestampsToReturn getTimestampsToReturn_API() const override;
    const DataChangeFilterStruct* getDataChangeFilter() const override { return m_filter; }
    tagEnumStatusCode setSamplingInterval(double milliseconds) override;
    tagEnumStatusCode setQueueSize(unsigned int queueSize) override;
    tagEnumStatusCode setFilter(const OpcUa_ExtensionObject& filter, OpcUa_ExtensionObject& filterResult) override;
    bool updateAttentionState() override;
    tagEnumStatusCode disconnectFromNode() override;
    tagEnumStatusCode create(QxServerSubscription* subscription, QxServerBaseNode* node,
                             tagEnumTimestampsToReturn timestamps, const OpcUa_ReadValueId& itemToMonitor,
                             const OpcUa_MonitoringMode& mode, const OpcUa_MonitoringParameters& parameters,
                             OpcUa_ExtensionObject& filterResult) override;
    /* Registers the item on the node (after leaving a node it was on), takes
     * it out of the root's items waiting for a node and lets it wait for a
     * first value; Good when it is there already. */
    tagEnumStatusCode attachToNode(QxServerBaseNode* node) override;
    void modify(OpcUa_TimestampsToReturn timestamps, const OpcUa_MonitoredItemModifyRequest* request,
                OpcUa_MonitoredItemModifyResult* result) override;
    void saveParameters(ModifiableParameters& saved) const override;
    void restoreParameters(const ModifiableParameters& saved) override;
    bool isDataChangedItem() const override { return true; }
    bool isEventItem() const override { return false; }
    tagEnumStatusCode dataChanged(tagEnumAttributeId attributeId, const DataValueStruct& value,
                                  bool checkChange) override;
    void dataSemanticsChanged() override;
    tagEnumStatusCode setMonitoringMode(tagEnumMonitoringMode mode) override;
    void handleNodeRemoval() override;
    void clear() override;
    void reEvaluateUserRights() override;

    // ---- first value ----
    /* True when the application is to be asked who provides the first value:
     * the item has not sampled one and no other enabled item of its node on
     * the same attribute has. */
    virtual bool requiresToAskForInitialValue() const;
    /* Reads the watched attribute as the item's first sample and hands it to
     * dataChanged; a failure is logged, nothing answered. */
    virtual void sampleInitialValue();
    tagEnumStatusCode getInitialValue(DataValueStruct& out);
    bool hasInitialValueSampled() const { return m_initialValueSampled; }
    /* The newest value the item holds: its pending sample, else the last
     * value it queued (the BadNodeIdUnknown of a removed node included);
     * empty before the first. */
    DataValueStruct getLatestValue() const;

    // ---- rights, triggered state ----
    void checkUserPermission(QxServerSession* session);
    bool areUserRightsChecked() const { return m_userRightsChecked; }
    tagEnumStatusCode getUserPermissionStatus() const { return m_userPermissionStatus; }
    void setTriggered(bool triggered);
    bool isTriggered() const { return m_triggered; }

    // ---- values ----
    /* Whether a value is to be reported against the last queued one, by the
     * filter's trigger and deadband. */
    bool checkForDataChange(const DataValueStruct& value) const;
    /* Appends an entry taken with prepareReport; a full queue discards by the
     * discard-oldest setting and marks the overflow. Answers whether the queue
     * kept the entry (an item not taken in by its subscription, or scheduled
     * for removal, keeps nothing). */
    bool enqueueDataModification(DataValueReport* report);
    // Empties the queue and forgets the last queued value.
    void clearDataModificationQueue();
    /* An entry holding a copy of the value (roles none), the item's spare or
     * one from the pool; null without memory. Takes the lifetime lock.
     * movable, when given, is value itself, which the caller gives up: the
     * entry takes its Variant over instead of copying it (value is left
     * with an empty one). */
    DataValueReport* prepareReport(const DataValueStruct& value, DataValueStruct* movable = nullptr);
    unsigned long long getQueuedCount() const { return m_queueCount; }
    /* Takes the oldest queued value out (its queued role cleared, attention
     * recomputed, the entry back to the pool when no role is left);
     * BadNothingToDo when empty. */
    tagEnumStatusCode dequeueDataModification(DataValueStruct& out);
    const DataValueReport* getPendingSample() const { return m_pendingSample; }
    const DataValueReport* getLastQueuedValue() const { return m_lastQueuedValue; }

    // ---- sampling on the tick grid ----
    /* A server time that does not fit the reference pair (before the
     * reference time or the last sample, or more than one interval ahead):
     * the pair is re-anchored on the current tick and true answered. */
    bool detectTimeJumps(const DateTimeStruct& serverTime, unsigned long long tick);
    // Moves the expiration to the first grid point after tick (once sampling has begun).
    void calculateNextSamplingInterval(unsigned long long tick);
    /* Puts the grid's points half an interval after the tick of a change.
     * The grid starts at the first value, which is read when the item is
     * made; a source changing at the sampling rate then changes at a fixed
     * offset from the grid's points, and with an offset near 0 the jitter of
     * its changes puts two of them into one interval (the older lost) and
     * none into the next. Half an interval away, each change of such a
     * source has an interval of its own as long as its jitter stays below
     * half an interval. Done at the first change after the first value, and
     * again after the grid was moved (a time jump, a new interval). */
    void alignGridToChange(unsigned long long tick);
    bool isGridAlignedToChanges() const { return m_gridAlignedToChanges; }
    bool hasSamplingTimerExpired(unsigned long long tick) const;
    // Moves a pending sample into the queue; GoodNoData without one.
    tagEnumStatusCode samplingTimerExpired();
    tagEnumStatusCode enqueueSampledValue();
    // movable as for prepareReport.
    void rememberSampledValue(const DataValueStruct& value, unsigned long long tick,
                              DataValueStruct* movable = nullptr);
    void forgetSampledValue();
    // Before the subscription takes values: a due pending sample enters the queue.
    void preparePublishing(unsigned long long tick);

    // ---- sampling grid ----
    uint64_t getSamplingTimerExpirationTick() const { return m_samplingTimerExpirationTick; }
    uint64_t getReferenceTick() const { return m_referenceTick; }
    /* The tick source of every item, milliseconds; the process's monotonic
     * clock unless a test installs its own. */
    typedef uint64_t (*TickSource)();
    static void setTickSource(TickSource source);
    static uint64_t currentTick();

    bool isSemanticsChanged() const { return m_semanticsChanged; }

    uint64_t m_referenceTick;
    uint64_t m_samplingTimerExpirationTick;

private:
    void init();
    // Drops the pending sample (back to the pool when no role is left).
    void dropPendingSample() { forgetSampledValue(); }
    // The tick a server time maps to through the reference pair (now before the first sample).
    uint64_t tickOf(const DateTimeStruct& serverTime, uint64_t now) const;
    /* Lets an entry go when it plays no role any more: it becomes the item's
     * spare (cleared) when it has none, otherwise it goes back to the pool.
     * Under the lifetime lock. */
    void releaseReport(DataValueReport* report);
    // Queues a value with only a status, stamped now.
    void queueStatusValue(tagEnumStatusCode status);
    unsigned int subscriptionId() const;
    // Counts a queue overflow in the diagnostics of the subscription.
    void reportOverflow();
    // Shrinks the queue to the capacity by the discard-oldest setting.
    void shrinkQueue();

    tagEnumTimestampsToReturn m_timestampsToReturn;
    // The filter lives in the item (no allocation of its own); m_filter points at it and is never null.
    DataChangeFilterStruct m_filterValue;
    DataChangeFilterStruct* m_filter;
    DataValueReport* m_queueFirst;
    DataValueReport* m_queueLast;
    unsigned long long m_queueCount;
    DataValueReport* m_lastQueuedValue;
    DataValueReport* m_pendingSample;
    /* One cleared entry kept for the next sample, so that a steadily sampling
     * item neither takes from nor gives back to the process-wide pool (and its
     * lock) per value; given back to the pool when the item is cleared. At
     * most one per item; under the lifetime lock. */
    DataValueReport* m_spareReport;
    /* The first value sampleInitialValue is handing to dataChanged, which is
     * a copy of the node's own: dataChanged may move it into the entry
     * instead of copying it again. Null otherwise; under the lifetime lock. */
    DataValueStruct* m_ownedSample;
    DateTimeStruct m_referenceTime;
    bool m_initialValueSampled;
    // Whether alignGridToChange has placed the grid since it was last set.
    bool m_gridAlignedToChanges;
    bool m_triggered;
    bool m_userRightsChecked;
    tagEnumStatusCode m_userPermissionStatus;
    NumericRangeStruct* m_indexRange;
    bool m_semanticsChanged;
    bool m_semanticsChangeApplied;
};

#endif
