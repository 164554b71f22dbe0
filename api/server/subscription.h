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
#include "../values/nodeid.h"
#include "../values/numericrange.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

class DataChangeFilterStruct;
class EventFilterStruct;

class DataChangeFilterStruct;
class EventFilterStruct;

namespace Velquin {
namespace Server {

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

private:
    InnerNodeId m_nodeId;
    InnerNumericRange m_indexRange;
    bool m_hasNodeId;
    bool m_hasIndexRange;
    const DataChangeFilterStruct* m_dataChangeFilter;
    const EventFilterStruct* m_eventFilter;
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
     * request. */
    virtual void handleModifyMonitoredItems(const std::vector<ObjectPointer<ModifyMonitoredItemRequest>>& requests);
    virtual void handleDeleteMonitoredItems(const std::vector<ObjectPointer<DeleteMonitoredItemRequest>>& requests);
    /* Who provides the first value of each item, one entry per item in order
     * (any other length gives the items no first value now). The current
     * attribute value for every item. */
    virtual std::vector<tagEnumInitialValueProvider> onProvideInitialValues(const std::vector<MonitoredItem*>& items);
};

}  // namespace Server
}  // namespace Velquin

#endif
