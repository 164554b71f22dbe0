/* A client monitored item: what the client asks the server to watch (a node,
 * an attribute and an index range), how (sampling interval, queue size,
 * discard-oldest, a data change or an event filter, monitoring mode), what
 * the server revised, the id it assigned, the item's connection state (the
 * target the application wants and the actual state on the server) and its
 * triggering links.
 *
 * Errors and state changes are posted as events to the item itself and
 * reach the observer on the event dispatcher thread; out-of-sync reports of
 * a set of items go to their session.
 *
 * Locks, in this order: the subscription's main lock (taken by the setters
 * and the services so that a request is built from settings no setter is
 * halfway through), then the item's own m_sync (every field of its own,
 * also while it has no subscription, so that a setter racing clear or a
 * change of subscription writes under one lock), then
 * s_globalClientMonitoredItemLock, which guards only m_subscription and
 * m_callback, is held for a short read or store and is let go before any
 * other lock is taken. The observer is called with no lock held. */
#ifndef QXCLIENTMONITOREDITEM_H_
#define QXCLIENTMONITOREDITEM_H_

#include <stdint.h>

#include <set>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/application/qxevent.h"
#include "core/client/iclientmonitoreditemcallback.h"
#include "core/types/filterstructs.h"
#include "core/types/nodeidstruct.h"
#include "core/types/numericrangestruct.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"
#include "nalto_sync.h"
#include "refcounted.h"

class QxClientSession;
class QxClientSubscription;

class OSTRIK_EXPORT QxClientMonitoredItem : public ApiObject, public IEventReceiver {
public:
    // Connection states (tagEnumObjectState) and monitoring modes (tagEnumMonitoringMode).
    enum : unsigned int { StateDisconnected = 0, StateConnected = 1 };
    enum : unsigned int { ModeDisabled = 0, ModeSampling = 1, ModeReporting = 2 };
    // Which filter is in force: none, the data change filter, the event filter.
    enum : unsigned int { FilterNone = 0, FilterDataChange = 722, FilterEvent = 725 };

    explicit QxClientMonitoredItem(IClientMonitoredItemCallback* callback = nullptr);
    // With the handle of its public twin.
    QxClientMonitoredItem(void* apiHandle, IClientMonitoredItemCallback* callback);
    ~QxClientMonitoredItem() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    /* Defaults of a new item for the ids, settings, revised values and
     * states; lets go of the subscription and the observer. The node, index
     * range, filters and links stay. */
    void init();
    /* Lets go of the subscription and the observer, empties the filters and
     * links, and sets every setting and state to that of a new item (filter
     * type none included); the index range stays. */
    virtual void clear();

    // ---- Subscription link.
    /* Joins (a subscription) or leaves (null) a subscription; either marks
     * the item changed, and leaving empties both link lists. */
    void setSubscription(const KwCmnPointer<QxClientSubscription>& subscription);
    KwCmnPointer<QxClientSubscription> getSubscription();
    // With one reference for the caller (null without a subscription).
    QxClientSubscription* getSubscription_API();

    // ---- Settings. None is refused in any state; a change reaches the server with the next create or modify.
    tagEnumStatusCode setNodeId_API(const NodeIdStruct* nodeId);
    tagEnumStatusCode setIndexRange_API(const NumericRangeStruct* indexRange);
    /* Virtual, with the three below, so that a redundant item's tests can
     * make a per-server item refuse a setting. */
    virtual tagEnumStatusCode setAttributeId_API(tagEnumAttributeId attributeId);
    // These mark the item changed, also for an unchanged value or a failed copy.
    virtual tagEnumStatusCode setSamplingInterval_API(double interval);
    virtual tagEnumStatusCode setQueueSize_API(unsigned int queueSize);
    virtual tagEnumStatusCode setDiscardOldest_API(bool discardOldest);
    // Each filter setter empties the other filter.
    tagEnumStatusCode setFilter_API(const DataChangeFilterStruct* filter);
    tagEnumStatusCode setEventFilter_API(const EventFilterStruct* filter);
    void setConnectionStateTarget(tagEnumObjectState state);

    tagEnumAttributeId getAttributeId_API();
    // Virtual so that the synchronisation's tests can set what an item asks for and has.
    virtual tagEnumMonitoringMode getMonitoringMode_API();
    virtual tagEnumMonitoringMode getMonitoringModeActual();
    unsigned int getQueueSize_API();
    unsigned int getRevisedQueueSize_API();
    bool getDiscardOldest_API();
    double getSamplingInterval_API();
    double getRevisedSamplingInterval_API();
    virtual tagEnumObjectState getConnectionStateTarget();
    virtual tagEnumObjectState getConnectionStateActual();
    bool isConnected_API();
    unsigned int getMonitoredItemId();
    unsigned int getClientHandle();
    void setClientHandle(unsigned int clientHandle);
    bool isChanged();
    unsigned int getFilterType();
    // The records inside the object; writes through them do not mark the item changed.
    NodeIdStruct* getNodeIdHandle_API() { return &m_nodeId; }
    NumericRangeStruct* getIndexRangeHandle_API() { return &m_indexRange; }
    DataChangeFilterStruct* getFilterHandle_API() { return &m_dataChangeFilter; }
    EventFilterStruct* getEventFilterHandle_API() { return &m_eventFilter; }

    // Copies for a create request, read under the item's lock.
    tagEnumStatusCode getNodeId(OpcUa_NodeId& out);
    tagEnumStatusCode getIndexRange(OpcUa_String& out);

    bool hasItemToReport(QxClientMonitoredItem* item);
    bool hasItemToReportAtServer(QxClientMonitoredItem* item);

    /* ---- Triggering links (qxclientmonitoreditem_triggering.cpp): this item
     * triggers the reporting of the linked items of its subscription. */
    /* Adds links to the given items in order, then sends the change. An
     * item of no or another subscription, a null item, and an item that
     * already triggers this one (a cycle, logged) are BadInvalidArgument; the
     * items accepted before stay requested. A link already requested is
     * skipped. BadInvalidState when this item is in no subscription. */
    virtual tagEnumStatusCode addItemsToReport_API(unsigned long count, QxClientMonitoredItem** items);
    /* Removes the links to the given items (those not linked are ignored),
     * then sends the change; an item of no or another subscription refuses
     * the whole call, nothing changed. */
    virtual tagEnumStatusCode removeItemsToReport_API(unsigned int count, QxClientMonitoredItem** items);
    /* Sends what the server lacks and holds too much in one SetTriggering
     * (none when both are in step: Good), while this item is connected; a
     * link to an item not connected is sent all the same (id 0) and its
     * refusal posted to that item. Result counts that differ from the items
     * sent are BadInternalError with the server's list unchanged. Not
     * connected: the server's list is emptied and nothing is sent. */
    tagEnumStatusCode updateItemsToReport();

    /* The filter of a create or modify request: the filter in force wrapped
     * in an extension object; none leaves `out` as the caller initialised it
     * (an empty extension object, no filter) and answers Good. */
    tagEnumStatusCode getFilterExtensionObject(OpcUa_ExtensionObject& out) const;

    /* What the monitored item services write from the server's answers.
     * Create: the id and revised values, and the item no longer changed;
     * modify: the revised values alone (the changed mark stays). */
    void setCreated(unsigned int monitoredItemId, double revisedSamplingInterval, unsigned int revisedQueueSize);
    /* The mark of settings changed since the server last took them: cleared
     * when a modify is sent, set again when it fails (a change made while the
     * modify was out sets it too and keeps it). */
    void setChanged(bool changed);
    void setRevised(double revisedSamplingInterval, unsigned int revisedQueueSize);
    /* Stores the actual state and the accepted monitoring mode (the
     * requested one when connected, Disabled when not) without an event. */
    void setConnectionStateActual(tagEnumObjectState state);
    /* Stores the requested monitoring mode alone, with no request to the
     * server: what a create sends and what a connected item is compared
     * with when it is brought back in line. */
    void setMonitoringModeRequested(tagEnumMonitoringMode mode);

    // ---- Events.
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

    /* Deliver to the observer: a reference on it is taken under the global
     * lock and the call runs with no lock held; without an observer (none
     * given, or cleared) nothing happens. */
    virtual void onError_Callback(tagEnumStatusCode status);
    virtual void onStateChange_Callback(bool connected);

    /* ---- On the server, through the item's subscription
     * (qxclientmonitoreditem_connect.cpp). The list operations refuse a
     * null session, subscription or item and an item of another
     * subscription with BadInvalidArgument before anything changes. Any
     * status that is not Good (Uncertain included) fails a service call as a
     * whole: the items keep their state and are reported out of sync
     * together; results are never read beyond their count. One subscription's
     * items are created, deleted and changed in mode one call at a time
     * (the subscription's item service lock); no lock of the session or the
     * subscription's main lock is held while a request is out. */
    // This item alone: BadInvalidArgument outside a subscription or session; Good when already connected.
    virtual tagEnumStatusCode connect_API();
    // Records the mode; sends it when the item is connected.
    virtual tagEnumStatusCode setMonitoringMode_API(tagEnumMonitoringMode mode);
    // Target Disconnected; BadInvalidState when not connected.
    virtual tagEnumStatusCode disconnect_API();
    /* Creates the items not connected yet (all of them get target Connected
     * when setTarget); `results` gets one status per given item. A refused
     * item gets an error event; it and every item of a failed call are
     * reported out of sync once. BadNothingToDo for none. */
    static tagEnumStatusCode connectMonitoredItems(QxClientSession* session, QxClientSubscription* subscription,
                                                   std::vector<QxClientMonitoredItem*>& items, bool setTarget,
                                                   std::vector<tagEnumStatusCode>& results);
    /* Target Disconnected for all; deletes the connected ones. When the call
     * succeeds each of them is disconnected whatever its own result (a bad
     * one is posted as an error event). BadNothingToDo for none. */
    static tagEnumStatusCode disconnectMonitoredItems(QxClientSession* session, QxClientSubscription* subscription,
                                                      std::vector<QxClientMonitoredItem*>& items);
    /* Records the requested mode of all the items (all of one subscription,
     * or all of none) and sends it for those connected. */
    static tagEnumStatusCode setMonitoringMode(unsigned long count, QxClientMonitoredItem** items,
                                               tagEnumMonitoringMode mode);
    // Reports the items whose states, modes or links differ from what was asked for; Good.
    static tagEnumStatusCode startSynchronization(QxClientSession* session, QxClientSubscription* subscription,
                                                  std::vector<QxClientMonitoredItem*>& items);
    /* Records a new actual state (the accepted mode follows: the requested
     * one, or Disabled) and posts one state change event; disconnected also
     * forgets the links the server held. */
    virtual void changeConnectionState(bool connected);
    // The server's id alone (0: the server holds no such item).
    void setMonitoredItemId(unsigned int id);
    // The mode the server accepted.
    void setMonitoringModeActual(tagEnumMonitoringMode mode);
    // True when the requested links and those the server holds are the same set.
    bool linksInStep();

private:
    // The observer with a reference, or null; the caller drops the reference.
    IClientMonitoredItemCallback* heldCallback();
    friend class QxClientMonitoredItemFieldGuard;
    KwCmnPointer<QxClientSubscription> subscriptionForGuard() const;

    mutable NaltoUtil::Sync m_sync;

    IClientMonitoredItemCallback* m_callback = nullptr;
    KwCmnPointer<QxClientSubscription> m_subscription;
    unsigned int m_monitoredItemId = 0;
    unsigned int m_clientHandle = 0;
    bool m_discardOldest = true;
    unsigned int m_queueSize = 0;
    double m_samplingInterval = 0.0;
    unsigned int m_revisedQueueSize = 0;
    double m_revisedSamplingInterval = 0.0;
    unsigned int m_monitoringMode = ModeDisabled;
    unsigned int m_monitoringModeActual = ModeDisabled;
    unsigned int m_attributeId = 0;
    NumericRangeStruct m_indexRange;
    NodeIdStruct m_nodeId;
    unsigned int m_connectionStateTarget = StateConnected;
    unsigned int m_connectionStateActual = StateDisconnected;
    bool m_changed = false;
    unsigned int m_filterType = FilterNone;
    DataChangeFilterStruct m_dataChangeFilter;
    EventFilterStruct m_eventFilter;
    std::vector<KwCmnPointer<QxClientMonitoredItem>> m_itemsToReport;
    std::vector<KwCmnPointer<QxClientMonitoredItem>> m_itemsToReportAtServer;
};

#endif
