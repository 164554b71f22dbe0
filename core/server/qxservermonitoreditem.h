/* Monitored items as the address space sees them: the links by which a node
 * chains the items that watch it, the NodeId under which an item waits for
 * its node, and the operations a node calls on them. Sampling, queues and
 * filters belong to the subscriptions and are not here yet. */
#ifndef QXSERVERMONITOREDITEM_H_
#define QXSERVERMONITOREDITEM_H_

#include "core/application/ApiObject.h"
#include "core/types/nodeidstruct.h"
#include "core/server/addressspaceenums.h"

class DataValueStruct;
class IEvent;
class QxServerBaseNode;

class OSTRIK_EXPORT QxServerMonitoredItem : public ApiObject {
public:
    QxServerMonitoredItem();
    ~QxServerMonitoredItem() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerMonitoredItem; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerMonitoredItem; }

    // Binds the item to the node that now carries its NodeId.
    virtual tagEnumStatusCode attachToNode(QxServerBaseNode* node);
    virtual bool isDataChangedItem() const { return false; }
    virtual bool isEventItem() const { return false; }
    // A change of an attribute of the watched node; BadInvalidArgument here.
    virtual tagEnumStatusCode dataChanged(tagEnumAttributeId attributeId, const DataValueStruct& value, bool flag);
    virtual tagEnumStatusCode reportEvent(IEvent* event);
    virtual void dataSemanticsChanged() {}
    // The watched node leaves the address space.
    virtual void handleNodeRemoval() {}

    // The node's list of items (data changes of a node, events of an object).
    QxServerMonitoredItem* m_nextItem;
    QxServerMonitoredItem* m_previousItem;
    // The NodeId to monitor: the key under which the item waits for its node.
    NodeIdStruct m_nodeIdToMonitor;
    // The root's queue of items waiting for a node.
    QxServerMonitoredItem* m_nextWaitingItem;
    QxServerMonitoredItem* m_previousWaitingItem;
};

class OSTRIK_EXPORT QxServerDataChangeMonitoredItem : public QxServerMonitoredItem {
public:
    QxServerDataChangeMonitoredItem();
    ~QxServerDataChangeMonitoredItem() override;

    bool isDataChangedItem() const override { return true; }
    // Registers the item on the node (after leaving a node it was on).
    tagEnumStatusCode attachToNode(QxServerBaseNode* node) override;
    // Leaves the node's list; nothing when the item is on no node.
    void disconnectFromNode();
    /* The item is not set up until subscriptions create it for real: every
     * change answers BadInvalidState. */
    tagEnumStatusCode dataChanged(tagEnumAttributeId attributeId, const DataValueStruct& value, bool flag) override;
    // Disconnects from the node that goes away.
    void handleNodeRemoval() override;

    QxServerBaseNode* getNode() const { return m_node; }

private:
    QxServerBaseNode* m_node;  // not counted: the node unlinks the item before it goes
};

#endif
