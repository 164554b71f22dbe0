/* The event monitored item: what a client creates on an Object's (or a
 * View's) EventNotifier attribute with an event filter. The item registers on
 * an Object whose EventNotifier has SubscribeToEvents set and receives the
 * events that reach that object; each event that passes the where clause
 * becomes one queued field list, one value per select clause. The owning
 * subscription takes the queued lists on its publish cycle.
 *
 * The queue is bounded by the queue size. An event that finds it full
 * overflows: with discard oldest the oldest entries make room, otherwise the
 * new event is dropped; either way one RefreshRequired entry tells the client
 * that it lost events (one at a time: a further overflow while it waits only
 * logs its position). A condition refresh (beginRefresh, the retained
 * conditions, endRefresh) passes the queue whole: the capacity is lifted from
 * RefreshStart on and shrinks back to the queue size as the refresh's entries
 * leave the queue.
 *
 * The queue, its counters and the filter are read and changed under the
 * lifetime lock s_LifeTimeSemaphore (recursive), except that the where
 * clause is evaluated without it (see reportEvent); queue entries and their value reports come from and go back
 * to the pools s_EventFieldListServer and s_ValueReportServer.
 *
 * The where clause is compiled once when it is accepted, and its elements
 * are charged to the session's and the server's filter element budgets for
 * as long as the item holds it (until it is replaced or the item is cleared);
 * a filter beyond a budget is refused with BadTooManyOperations. */
#ifndef QXSERVEREVENTMONITOREDITEM_H_
#define QXSERVEREVENTMONITOREDITEM_H_

#include <map>
#include <memory>

#include "core/server/qxfilterelementbudget.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/servernotificationmessage.h"

class EventFieldListStruct;
class QxCompiledContentFilter;
class QxServerRefreshRequiredEvent;
struct QxSelectList;

class OSTRIK_EXPORT QxServerEventMonitoredItem : public QxServerMonitoredItem {
public:
    typedef EventNotificationList::EventFieldList EventFieldList;

    // The SubscribeToEvents bit of EventNotifier.
    static constexpr unsigned char cSubscribeToEvents = 0x01;
    // The type id of a decoded EventFilter body.
    static constexpr unsigned int cEventFilterTypeId = 725;

    /* An empty queue and an empty filter (every event passes with an empty
     * field list). The subscription id stands for the subscription of an
     * item made outside one (the address space's tests and tools); an item
     * with a subscription answers that subscription's id. */
    explicit QxServerEventMonitoredItem(unsigned int subscriptionId = 0);
    ~QxServerEventMonitoredItem() override;

    // The owning subscription's id, else the one given at construction.
    unsigned int getSubscriptionId() const;

    // ---- virtual operations of the base ----
    const EventFilterStruct* getEventFilter() const override { return m_eventFilter.get(); }
    /* 0, or above the application's maximum event queue size, becomes that
     * maximum. Outside a refresh the capacity follows, and a shrinking queue
     * loses entries by the discard policy and gains one RefreshRequired. */
    tagEnumStatusCode setQueueSize(unsigned int queueSize) override;
    /* An event item does not sample: the interval it answers stays as it
     * was made (0), whatever is asked; Good. */
    tagEnumStatusCode setSamplingInterval(double milliseconds) override;
    /* Takes a decoded EventFilter: BadEventFilterInvalid without a body,
     * BadEncodingError for an undecoded body or another type. A where clause
     * with problems is refused with BadMonitoredItemFilterInvalid, the
     * EventFilterResult written into filterResult and the previous filter
     * kept. */
    tagEnumStatusCode setFilter(const OpcUa_ExtensionObject& filter, OpcUa_ExtensionObject& filterResult) override;
    // Attention while the queue holds entries.
    bool updateAttentionState() override;
    // Leaves the object's list; BadInvalidState when it is on none.
    tagEnumStatusCode disconnectFromNode() override;
    /* The common create, then: Sampling mode is refused (BadNotSupported),
     * an attribute other than EventNotifier too (BadFilterNotAllowed).
     * Whatever fails leaves the item cleared. */
    tagEnumStatusCode create(QxServerSubscription* subscription, QxServerBaseNode* node,
                             tagEnumTimestampsToReturn timestamps, const OpcUa_ReadValueId& itemToMonitor,
                             const OpcUa_MonitoringMode& mode, const OpcUa_MonitoringParameters& parameters,
                             OpcUa_ExtensionObject& filterResult) override;
    /* Registers the item on an Object with SubscribeToEvents set
     * (BadNodeAttributesInvalid without it); a View passes the class check
     * but refuses the registration; other node classes BadFilterNotAllowed.
     * Null: Good when the item is on no node, else BadInvalidArgument. On
     * success the item no longer waits in the root; after a refusal it stays
     * where it was. */
    tagEnumStatusCode attachToNode(QxServerBaseNode* node) override;
    bool isDataChangedItem() const override { return false; }
    bool isEventItem() const override { return true; }
    void saveParameters(ModifiableParameters& saved) const override;
    void restoreParameters(const ModifiableParameters& saved) override;
    // An event item takes no values: BadInvalidState.
    tagEnumStatusCode dataChanged(tagEnumAttributeId attributeId, const DataValueStruct& value,
                                  bool checkChange) override;
    /* The where clause decides: an event that passes is queued, one that
     * fails or cannot be evaluated is dropped (Good). The clause is evaluated
     * with the lifetime lock released (the filter and its compiled form are
     * held by counted references), taking it only to read an operand; the
     * outcome is queued in the item's order of turns, so an event whose
     * evaluation ends early waits for those reported before it. */
    tagEnumStatusCode reportEvent(IEvent* event) override;
    unsigned long long reserveEventTurn() override;
    void abandonEventTurn(unsigned long long turn) override;
    /* The turn that the next reportEvent of item on this thread takes
     * (offered by the walk's delivery), and taking it back: 0 when none or
     * already taken. */
    static void offerEventTurn(const QxServerMonitoredItem* item, unsigned long long turn);
    static unsigned long long takeEventTurn(const QxServerMonitoredItem* item);
    // Under the lifetime lock: reportEvent when filter is set, else without filtering.
    tagEnumStatusCode reportEvent_API(IEvent* event, bool filter) override;
    // Field values built by the application: both clauses are bypassed.
    tagEnumStatusCode reportEvent_API(const EventFieldListStruct* fields) override;
    // Lifts the capacity and queues the RefreshStart event.
    tagEnumStatusCode beginRefresh(IEvent* refreshStart) override;
    // Queues the RefreshEnd event; the capacity holds the refresh's entries besides the queue size.
    tagEnumStatusCode endRefresh(IEvent* refreshEnd) override;
    /* The same in a turn reserved before (reserveEventTurn): RefreshEnd is
     * queued after every entry of earlier turns, so the conditions that a
     * refresh delivered in its own turns come before it. */
    tagEnumStatusCode endRefresh(IEvent* refreshEnd, unsigned long long turn);
    // From beginRefresh until the RefreshEnd entry has been taken (also while it waits for its turn).
    bool refeshInProgress() const override;
    /* BadMonitoringModeInvalid above 2. Leaving the enabled modes empties the
     * queue; a change between enabled and Disabled reaches the diagnostics. */
    tagEnumStatusCode setMonitoringMode(tagEnumMonitoringMode mode) override;
    /* Leaves the object's list and waits in the root under the NodeId to
     * monitor, queue and filter kept; nothing is queued for the client. */
    void handleNodeRemoval() override;
    // The base's clear, then the queue emptied and the refresh positions reset; the filter stays.
    void clear() override;

    // ---- queue ----
    // Both forms: nothing for an item scheduled for removal (Good); else one entry filled and queued.
    tagEnumStatusCode reportEventWithoutFiltering(IEvent* event);
    tagEnumStatusCode reportEventWithoutFiltering(const EventFieldListStruct* fields);
    // Reporting mode and a non-empty queue.
    bool hasEventNotificationsToReport() const;
    /* Hands out the oldest entry, which the caller gives back to
     * s_EventFieldListServer; BadNotFound (out untouched) when empty. */
    tagEnumStatusCode dequeueEventNotification(EventFieldList** entry);
    // Queues an entry taken from s_EventFieldListServer (given back when Disabled), with overflow handling.
    tagEnumStatusCode enqueueEventNotification(EventFieldList* entry);
    /* One value report per select clause; a field that cannot be had stays
     * Null with the reason in the report's status. BadOutOfMemory only when
     * no report can be taken. Within a QxEventFieldScope of the event (a
     * delivery), the fields come from the reading of an earlier item with
     * the same select clauses, if any, and this item's reading is kept for
     * the items after it (qxeventfieldcache.h). */
    tagEnumStatusCode getEventFieldList(IEvent* event, EventFieldList* entry);
    tagEnumStatusCode getEventFieldList(const EventFieldListStruct* fields, EventFieldList* entry);

    // ---- what the queue holds now ----
    unsigned long long getQueuedEventCount() const;
    // The oldest entry (not handed out), null when empty; read under the lifetime lock.
    const EventFieldList* getFirstQueuedEvent() const { return m_queue.first(); }
    // 1-based position of the waiting RefreshRequired entry, 0 for none.
    unsigned int getRefreshRequiredPosition() const;
    unsigned int getRefreshStartMark() const;
    unsigned int getRefreshEndMark() const;

private:
    void init();
    // An entry filled from an event or from field values, then queued.
    template <class Source>
    tagEnumStatusCode fillAndQueue(Source source);
    // Unlinks the head with every position and mark moved; null when empty.
    EventFieldList* takeHead();
    // Appends an entry whose m_queuedBytes is set, and counts its bytes as queued.
    void appendQueued(EventFieldList* entry);
    // Gives every queued entry back in one chain; positions of gone entries become 0.
    void emptyQueue();
    // Appends a RefreshRequired entry (select clauses applied) and records its position.
    /* again: the RefreshRequired entry the client had not taken was just
     * discarded, and comes back as it was (when the select clauses are the
     * same); otherwise the item's RefreshRequired event is stamped now and read. */
    bool appendRefreshRequired(bool again);
    /* In a delivery: entry filled from the delivery's RefreshRequired event,
     * read once for the items with alike select clauses; false outside one
     * (or for an item with index ranges), then the item reads its own. */
    bool takeSharedRefreshRequired(EventFieldList* entry);
    // The client took the RefreshRequired entry (or the queue went): the next overflow starts anew.
    void endOverflow();
    /* Under the lifetime lock: the outcome of a turn (an entry, or null for
     * nothing to queue) is queued when every earlier turn has ended, else
     * kept until then; a turn from before the last clear is dropped. */
    void finishTurn(unsigned long long turn, EventFieldList* entry);
    // Queues a turn's outcome; the RefreshEnd turn's with the refresh marks.
    void queueTurnOutcome(unsigned long long turn, EventFieldList* entry);
    // Queues the RefreshEnd entry (null: nothing) and sets the marks and the capacity after it.
    void queueRefreshEnd(EventFieldList* entry);
    // An entry filled from the event without the where clause; null for an item that takes nothing.
    tagEnumStatusCode fillEntry(IEvent* event, EventFieldList*& entry);
    static EventFieldList* takeEntry();
    static void giveBack(EventFieldList* entry);

    ReusableItemChain<EventFieldList> m_queue;  // head oldest, tail newest, count
    /* Null only when memory was exhausted at construction; replaced whole, never changed in place: items
     * whose filters are equal hold one object (QxSelectList::filter). */
    std::shared_ptr<const EventFilterStruct> m_eventFilter;
    // The filter's select clauses as one shared list (null without clauses), and whether any has an index range.
    std::shared_ptr<const QxSelectList> m_selectList;
    bool m_selectRanged = false;
    // The where clause's Like patterns, compiled when the filter was accepted; null for none.
    std::shared_ptr<const QxCompiledContentFilter> m_compiledWhere;
    // The where clause's elements and the filter's encoded bytes, charged to the session's and the server's budgets.
    QxFilterElementCharge m_whereCharge;
    unsigned long long m_nextTurn;        // the next turn handed out
    unsigned long long m_nextQueuedTurn;  // the turn whose outcome is queued next
    /* Outcomes of turns that ended before an earlier one: at most one per
     * report in progress on another thread. */
    std::map<unsigned long long, EventFieldList*> m_finishedTurns;
    unsigned int m_refreshRequiredPosition;
    unsigned int m_refreshStartMark;
    unsigned int m_refreshEndMark;
    // The turn whose outcome is a RefreshEnd entry; 0 for none.
    unsigned long long m_refreshEndTurn;
    /* Set while a refresh's RefreshStart or RefreshEnd entry is queued: the
     * frame of a refresh passes the budget of queued notifications (the
     * refresh's marks name those two entries, and a refresh is refused
     * while one is in progress, so that is two entries per item at most). */
    bool m_queueingRefreshFrame = false;
    unsigned int m_subscriptionId;
    // Made on the first overflow outside a delivery and stamped anew for each RefreshRequired entry there.
    KwCmnPointer<QxServerRefreshRequiredEvent> m_refreshRequiredEvent;
    // The fields of the RefreshRequired entry queued last, and the select clauses they were read by.
    std::shared_ptr<const SharedEventFields> m_refreshRequiredFields;
    std::shared_ptr<const QxSelectList> m_refreshRequiredList;
    // The overflow since the client last took a RefreshRequired entry was recorded; the overflows after it.
    bool m_overflowRecorded = false;
    unsigned long long m_unrecordedOverflows = 0;
};

#endif
