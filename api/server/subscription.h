/* The public subscription, its monitored items and the requests of the
 * monitored item and subscription services. The core hands each call of
 * those services to the subscription's twin; the application's operations
 * run on the thread of that call, under no lock of the library, and must
 * complete every request they are given (then or later, on any thread): a
 * request left open keeps the client's call waiting. */
#ifndef VELQUIN_SERVER_SUBSCRIPTION_H_
#define VELQUIN_SERVER_SUBSCRIPTION_H_

#include <mutex>
#include <vector>

#include "datatransaction.h"
#include "../values/datachangefilter.h"
#include "../values/eventfilter.h"
#include "../values/nodeid.h"
#include "../values/numericrange.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

class DataChangeFilterStruct;
class EventFilterStruct;

namespace Velquin {

class IDataValue;
class IEventFieldList;

namespace Server {

class BaseEvent;
class BaseEventNotification;
class BaseNode;
class Session;
class Subscription;

class OSTRIK_EXPORT MonitoredItem : public Base {
public:
    // The twin of the core monitored item handle.
    explicit MonitoredItem(void* handle);
    ~MonitoredItem() override;

    /* SetTriggering changed the item's links: the items linked and unlinked,
     * each list in the order of the call (either may be empty). The
     * pointers are valid during the call only. Does nothing. */
    virtual void onSetTriggering(const std::vector<MonitoredItem*>& linksAdded,
                                 const std::vector<MonitoredItem*>& linksRemoved);

    /* Binds the views below anew to the core item's current records (a
     * ModifyMonitoredItems replaces the filter records). The library calls
     * it before the application sees a modify or delete request. */
    void initMembers();
    // The monitored node's NodeId; null before initMembers or for an item without one.
    const INodeId* getNodeId() const;
    // The index range; null when the item has none.
    const INumericRange* getIndexRange() const;
    // The records of the data change and the event filter; null when the item has none.
    const DataChangeFilterStruct* getDataChangeFilterRecord() const;
    const EventFilterStruct* getEventFilterRecord() const;
    // Views of the same: a data item's filter (null for an event item), an event item's (null for a data item).
    const IDataChangeFilter* getFilter() const;
    const IEventFilter* getEventFilter() const;

    // ---- parameters; a failed flat read gives 0, false or null
    // The item id (the server handle).
    unsigned int getId() const;
    ObjectPointer<BaseNode> getNode();
    ObjectPointer<const BaseNode> getNode() const;
    ObjectPointer<Subscription> getSubscription();
    ObjectPointer<const Subscription> getSubscription() const;
    unsigned int getAttributeId() const;
    // An event item monitors attribute 12 (EventNotifier); every other item is a data item.
    bool isDataItem() const;
    bool isEventItem() const;
    tagEnumTimestampsToReturn getTimestampsToReturn() const;
    tagEnumMonitoringMode getMonitoringMode() const;
    double getSamplingInterval() const;
    unsigned int getQueueSize() const;
    bool getDiscardOldest() const;
    /* Revised as at creation, only while the item's create or modify request
     * is open; otherwise BadInvalidState and nothing changes. */
    tagEnumStatusCode setSamplingInterval(double interval);
    tagEnumStatusCode setQueueSize(unsigned int queueSize);
    // The items this one triggers, in ascending id; empty after a failure.
    std::vector<ObjectPointer<MonitoredItem>> getTriggeredMonitoredItems();
    std::vector<ObjectPointer<const MonitoredItem>> getTriggeredMonitoredItems() const;

    // ---- reporting; an item of the other kind answers BadInvalidState
    /* A new value of the attribute: with applyChecks the session's access
     * check and the item's filter decide whether it is queued. */
    tagEnumStatusCode reportDataChange(const IDataValue& value, bool applyChecks);
    // Queues the event's fields unchanged, with no filtering.
    tagEnumStatusCode reportEvent(const IEventFieldList& fields);
    // Reports the event to this item; with applyFilter only when it passes the item's where clause.
    tagEnumStatusCode reportEvent(ObjectPointer<BaseEvent> event, bool applyFilter);
    tagEnumStatusCode reportEvent(ObjectPointer<BaseEventNotification> event, bool applyFilter);

private:
    InnerNodeId m_nodeId;
    InnerNumericRange m_indexRange;
    bool m_hasNodeId;
    bool m_hasIndexRange;
    const DataChangeFilterStruct* m_dataChangeFilter;
    const EventFilterStruct* m_eventFilter;
    InnerDataChangeFilter m_filterView;
    InnerEventFilter m_eventFilterView;
};

/* The common part of the three monitored item requests: the item, taken
 * from the core on first use and kept while the request lives. */
class OSTRIK_EXPORT MonitoredItemRequest : public DataRequest {
public:
    // The request's item, null when it has none.
    ObjectPointer<MonitoredItem> getMonitoredItem();
    // The result status of the request.
    tagEnumStatusCode getStatusCode() const;
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);

protected:
    enum Kind { Create, Modify, Delete };
    MonitoredItemRequest(void* handle, Kind kind);
    ~MonitoredItemRequest() override;

private:
    const Kind m_kind;
    std::mutex m_itemLock;  // guards m_item and m_itemTaken
    ObjectPointer<MonitoredItem> m_item;
    bool m_itemTaken;
};

class OSTRIK_EXPORT CreateMonitoredItemRequest : public MonitoredItemRequest {
public:
    // The twin of the core request handle.
    explicit CreateMonitoredItemRequest(void* handle);
    ~CreateMonitoredItemRequest() override;
};

class OSTRIK_EXPORT ModifyMonitoredItemRequest : public MonitoredItemRequest {
public:
    // The twin of the core request handle.
    explicit ModifyMonitoredItemRequest(void* handle);
    ~ModifyMonitoredItemRequest() override;
};

class OSTRIK_EXPORT DeleteMonitoredItemRequest : public MonitoredItemRequest {
public:
    // The twin of the core request handle.
    explicit DeleteMonitoredItemRequest(void* handle);
    ~DeleteMonitoredItemRequest() override;
};

class OSTRIK_EXPORT DeleteSubscriptionRequest : public DataRequest {
public:
    // The twin of the core request handle.
    explicit DeleteSubscriptionRequest(void* handle);
    ~DeleteSubscriptionRequest() override;
    tagEnumStatusCode getStatusCode() const;
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);
};

class OSTRIK_EXPORT Subscription : public Base {
public:
    // The twin of the core subscription handle.
    explicit Subscription(void* handle);
    ~Subscription() override;

    /* A new subscription, or a modified one: a bad status refuses it (a new
     * one is not started). Good. */
    virtual tagEnumStatusCode onCreate();
    virtual tagEnumStatusCode onModify();
    // Reached from the default handleDelete only; Good.
    virtual tagEnumStatusCode onDelete();
    /* The subscription is deleted, its items are gone already: calls onDelete,
     * completes the request (a bad status of onDelete becomes its status)
     * and answers Good. */
    virtual tagEnumStatusCode handleDelete(ObjectPointer<DeleteSubscriptionRequest> request);
    // Reached from the default request handling only; Good.
    virtual tagEnumStatusCode onCreateMonitoredItems(const std::vector<MonitoredItem*>& items);
    virtual tagEnumStatusCode onModifyMonitoredItems(const std::vector<MonitoredItem*>& items);
    virtual tagEnumStatusCode onDeleteMonitoredItems(const std::vector<MonitoredItem*>& items);
    /* Empty: Good at once. Otherwise calls onCreateMonitoredItems with the
     * requests' items, gives each request its bad status if it failed,
     * completes every request and answers that status. A bad answer makes
     * the core complete every request still open with it. */
    virtual tagEnumStatusCode handleCreateMonitoredItems(
        const std::vector<ObjectPointer<CreateMonitoredItemRequest>>& requests);
    /* Call onModifyMonitoredItems / onDeleteMonitoredItems with the requests'
     * items (a bad status becomes every request's), then complete every
     * request and answer Good. An override's bad answer fails the call with
     * it: a refused modify leaves the items as they were, a refused delete
     * still removes them; the library completes what is still open. */
    virtual tagEnumStatusCode handleModifyMonitoredItems(
        const std::vector<ObjectPointer<ModifyMonitoredItemRequest>>& requests);
    virtual tagEnumStatusCode handleDeleteMonitoredItems(
        const std::vector<ObjectPointer<DeleteMonitoredItemRequest>>& requests);
    /* Who provides the first value of each item, one entry per item in order.
     * An answer of any other length is logged and taken as the current
     * attribute value for every item of this call. Default: the current
     * attribute value for every item. */
    virtual std::vector<tagEnumInitialValueProvider> onProvideInitialValues(const std::vector<MonitoredItem*>& items);

    // ---- parameters; a failed flat read gives 0, false or null
    unsigned int getId() const;
    ObjectPointer<Session> getSession();
    ObjectPointer<const Session> getSession() const;
    double getPublishingInterval() const;
    unsigned int getLifetimeCount() const;
    unsigned int getMaxKeepAliveCount() const;
    unsigned int getMaxNotificationsPerPublish() const;
    bool getPublishingEnabled() const;
    unsigned char getPriority() const;
    /* Revisions, only while onCreate or onModify of this subscription runs
     * (otherwise BadInvalidState). The publishing interval must lie in
     * (0, 2147418112] milliseconds, else BadInvalidArgument. */
    tagEnumStatusCode setPublishingInterval(double interval);
    tagEnumStatusCode setLifetimeCount(unsigned int count);
    tagEnumStatusCode setMaxKeepAliveCount(unsigned int count);
    /* On (as made): a monitored item whose client handle another item of the
     * subscription uses, or an earlier item of the same CreateMonitoredItems
     * call, is refused with BadInvalidArgument (0x80AB0000) in its own result
     * and never reaches handleCreateMonitoredItems; the older item stays and
     * goes on reporting. Off allows duplicates: every item is kept and
     * reports under the shared handle. */
    tagEnumStatusCode enableClientHandleValidation(bool enable) const;
    // The subscription's items; empty after a failure.
    std::vector<ObjectPointer<MonitoredItem>> getMonitoredItems();
    std::vector<ObjectPointer<const MonitoredItem>> getMonitoredItems() const;
};

}  // namespace Server
}  // namespace Velquin

#endif
