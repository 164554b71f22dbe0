/* Monitored items as the address space and the application's monitoring
 * demand see them: the attribute an item watches, its monitoring mode and its
 * sampling interval (which falls back to its subscription's publishing
 * interval while its own is negative); the links by which a node chains the
 * items that watch it, the NodeId under which an item waits for its node,
 * and the operations a node calls on them. Queues and filters belong to the
 * subscriptions and are not here yet.
 *
 * A node's item list is intrusive and doubly linked through m_nextItem and
 * m_previousItem; an item is in one list at a time (m_listNode names the node
 * whose list holds it). The node holds one reference on each item it links,
 * so an item never goes while a node can still reach it, and a node that goes
 * unlinks and releases its items. The list, and the mode and intervals of the
 * items in it, are read and changed under the lifetime lock
 * s_LifeTimeSemaphore (not taken while it is null), so that a reader that
 * holds it sees a stable list. */
#ifndef QXSERVERMONITOREDITEM_H_
#define QXSERVERMONITOREDITEM_H_

#include "core/application/ApiObject.h"
#include "core/server/addressspaceenums.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"

class IEvent;
class QxServerBaseNode;
class QxServerSubscription;

class OSTRIK_EXPORT QxServerMonitoredItem : public ApiObject {
public:
    // Monitoring modes (tagEnumMonitoringMode).
    static constexpr unsigned int cModeDisabled = 0;
    static constexpr unsigned int cModeSampling = 1;
    static constexpr unsigned int cModeReporting = 2;
    // The attribute a new item watches: Value.
    static constexpr unsigned int cDefaultAttributeId = 13;

    // Watches the Value, Reporting, sampling interval 0, publishing interval 0, on no node.
    QxServerMonitoredItem();
    QxServerMonitoredItem(tagEnumAttributeId attributeId, tagEnumMonitoringMode mode, double samplingInterval,
                          double publishingInterval);
    ~QxServerMonitoredItem() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerMonitoredItem; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerMonitoredItem; }

    virtual tagEnumAttributeId getAttributeId_API() const { return m_attributeId; }
    tagEnumMonitoringMode getMonitoringMode_API() const;
    void setMonitoringMode_API(tagEnumMonitoringMode mode);
    // The item's own interval in ms, or the subscription's publishing interval while that is negative.
    double getSamplingInterval() const;
    void setSamplingInterval(double milliseconds);
    // Stands for the publishing interval of the item's subscription.
    void setPublishingInterval(double milliseconds);

    // The next item of the node's list that holds this one; null at the end.
    QxServerMonitoredItem* getNextDataChangeMonitoredItem() const { return m_nextItem; }

    // Binds the item to the node that now carries its NodeId.
    virtual tagEnumStatusCode attachToNode(QxServerBaseNode* node);
    virtual bool isDataChangedItem() const { return false; }
    virtual bool isEventItem() const { return false; }
    // A change of an attribute of the watched node; BadInvalidArgument here.
    virtual tagEnumStatusCode dataChanged(tagEnumAttributeId attributeId, const DataValueStruct& value, bool flag);
    virtual tagEnumStatusCode reportEvent(IEvent* event);
    virtual void dataSemanticsChanged() {}
    /* The user rights on the watched node changed (its access group): an
     * item on UserAccessLevel, UserWriteMask or UserExecutable samples anew. */
    virtual void reEvaluateUserRights() {}
    // The watched node leaves the address space.
    virtual void handleNodeRemoval() {}

    /* True once the item's creation has completed; until then it is not
     * handed out for a first value. Items made here count as complete. */
    virtual bool isFullyConstructed() const { return m_fullyConstructed; }
    void setFullyConstructed(bool complete) { m_fullyConstructed = complete; }
    // The item's subscription (null for none).
    KwCmnPointer<QxServerSubscription> getSubscription() const;
    void setSubscription(QxServerSubscription* subscription);

    // The node's list of items (data changes of a node, events of an object).
    QxServerMonitoredItem* m_nextItem;
    QxServerMonitoredItem* m_previousItem;
    // The node whose list links the item (it holds a reference on it); null in no list.
    QxServerBaseNode* m_listNode;
    // The NodeId to monitor: the key under which the item waits for its node.
    NodeIdStruct m_nodeIdToMonitor;
    // The root's queue of items waiting for a node.
    QxServerMonitoredItem* m_nextWaitingItem;
    QxServerMonitoredItem* m_previousWaitingItem;
    // Set while the item is in one of the root's queues (which holds a reference on it).
    bool m_waiting;

private:
    const tagEnumAttributeId m_attributeId;
    tagEnumMonitoringMode m_monitoringMode;
    double m_samplingInterval;
    double m_publishingInterval;
    bool m_fullyConstructed;
    KwCmnPointer<QxServerSubscription> m_subscription;  // under the lifetime lock
};

class OSTRIK_EXPORT QxServerDataChangeMonitoredItem : public QxServerMonitoredItem {
public:
    QxServerDataChangeMonitoredItem() {}
    QxServerDataChangeMonitoredItem(tagEnumAttributeId attributeId, tagEnumMonitoringMode mode,
                                    double samplingInterval, double publishingInterval)
        : QxServerMonitoredItem(attributeId, mode, samplingInterval, publishingInterval) {}
    ~QxServerDataChangeMonitoredItem() override;

    bool isDataChangedItem() const override { return true; }
    /* Registers the item on the node (after leaving a node it was on), takes
     * it out of the root's waiting items and lets it wait for a first value;
     * Good when it is there already. */
    tagEnumStatusCode attachToNode(QxServerBaseNode* node) override;
    /* Leaves the node's list and the items waiting for a first value;
     * nothing when the item is on no node. The node's reference goes with
     * it: a caller that holds none may not touch the item afterwards. */
    void disconnectFromNode();
    /* The item is not set up until subscriptions create it for real: every
     * change answers BadInvalidState. */
    tagEnumStatusCode dataChanged(tagEnumAttributeId attributeId, const DataValueStruct& value, bool flag) override;
    /* The node goes away: the item's latest value becomes BadNodeIdUnknown
     * stamped now, it disconnects and waits in the root for its NodeId. */
    void handleNodeRemoval() override;

    // True while the item has no sampled value (the application may be asked who provides it).
    virtual bool requiresToAskForInitialValue() const;
    // Reads the watched attribute of the node as the item's first sample; a failure is logged.
    virtual void sampleInitialValue();
    // The item's latest value: its first sample, or the BadNodeIdUnknown of a removed node.
    DataValueStruct getLatestValue() const;

    // The node the item is registered on, or null.
    QxServerBaseNode* getNode() const { return m_listNode; }

private:
    DataValueStruct m_latestValue;  // under the lifetime lock
    bool m_hasSample = false;
};

// The event items are in qxservereventmonitoreditem.h.

#endif
