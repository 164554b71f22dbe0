/* The application's client monitored items: each object creates its core
 * item through the flat construct function and registers itself as its twin,
 * then forwards every setting and operation to it; it keeps no state of its
 * own. Its data changes and events reach the application through its
 * subscription; the item receives only errors and state changes, on "Qx:Event
 * Dispatcher" (the redundant kind while its member items report), with no
 * lock of the library held. Every default does nothing.
 *
 * An item built with the bool constructor has no core item: its status
 * operations answer BadInternalError, its getters the empty value (0, false,
 * an empty view, a null subscription), and nothing is dereferenced.
 *
 * Defaults of a new MonitoredItem (kept: callers rely on them): monitoring
 * mode Disabled (Velquin::MonitoringMode::Disabled), attribute id 0 (which
 * no server takes), sampling interval 0 and queue size 0 (which the server
 * revises). Set the node, the attribute (Velquin::AttributeId::Value for
 * data changes, Velquin::AttributeId::EventNotifier with an event filter for
 * events) and setMonitoringMode(Velquin::MonitoringMode::Reporting) before
 * the item is connected: a Disabled item reports nothing although every
 * call answers Good.
 *
 * connect and disconnect wait only for the server's answers, never for a
 * thread of the library: they may be called from any callback, also from a
 * data change or an event of the item's own subscription. */
#ifndef VELQUIN_CLIENT_MONITOREDITEM_H_
#define VELQUIN_CLIENT_MONITOREDITEM_H_

#include <vector>

#include "../velquinbase.h"
#include "../common.h"
#include "../values/datachangefilter.h"
#include "../values/eventfilter.h"
#include "../values/nodeid.h"
#include "../values/numericrange.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Client {

class Subscription;
class RedundantSubscription;

class OSTRIK_EXPORT MonitoredItem : public Base {
public:
    MonitoredItem();
    explicit MonitoredItem(void* coreItem);
    explicit MonitoredItem(bool);
    ~MonitoredItem() override;

    static ObjectPointer<MonitoredItem> create();

    /* Structured settings: the getter answers a view on the core item's
     * record (the same view for the item's life, showing what was set
     * last); the setter copies the argument into the core item. A null
     * argument answers BadInvalidArgument and changes nothing. */
    const INodeId* getNodeId() const;
    tagEnumStatusCode setNodeId(const INodeId* nodeId);
    tagEnumStatusCode setNodeId(const INodeId& nodeId);
    const IDataChangeFilter* getFilter() const;
    tagEnumStatusCode setFilter(const IDataChangeFilter* filter);
    tagEnumStatusCode setFilter(const IDataChangeFilter& filter);
    const IEventFilter* getEventFilter() const;
    tagEnumStatusCode setEventFilter(const IEventFilter* filter);
    tagEnumStatusCode setEventFilter(const IEventFilter& filter);
    const INumericRange* getIndexRange() const;
    tagEnumStatusCode setIndexRange(const INumericRange* range);
    tagEnumStatusCode setIndexRange(const NumericRange& range);

    // Scalar settings; the revised values are the server's answer.
    tagEnumAttributeId getAttributeId() const;
    tagEnumStatusCode setAttributeId(tagEnumAttributeId attributeId);
    tagEnumMonitoringMode getMonitoringMode() const;
    tagEnumStatusCode setMonitoringMode(tagEnumMonitoringMode mode);
    double getSamplingInterval() const;
    tagEnumStatusCode setSamplingInterval(double interval);
    double getRevisedSamplingInterval() const;
    unsigned int getQueueSize() const;
    tagEnumStatusCode setQueueSize(unsigned int size);
    unsigned int getRevisedQueueSize() const;
    bool getDiscardOldest() const;
    tagEnumStatusCode setDiscardOldest(bool discardOldest);
    unsigned int getId() const;

    bool isConnected() const;
    // The owning subscription's twin; null when the item belongs to none.
    ObjectPointer<Subscription> getSubscription();
    ObjectPointer<const Subscription> getSubscription() const;

#include "monitoreditemservices.gen.h"

    virtual void onError(tagEnumStatusCode status);
    virtual void onStatusChange(bool connected);

private:
    void initMembers();

    InnerNodeId m_nodeId;
    InnerDataChangeFilter m_filter;
    InnerEventFilter m_eventFilter;
    InnerNumericRange m_indexRange;
};

class OSTRIK_EXPORT RedundantMonitoredItem : public Base {
public:
    RedundantMonitoredItem();
    explicit RedundantMonitoredItem(void* coreItem);
    explicit RedundantMonitoredItem(bool);
    ~RedundantMonitoredItem() override;

    static ObjectPointer<RedundantMonitoredItem> create();

    /* Settings with one value for every server. The structured getters
     * answer copies (a default object when the core cannot answer) or fill
     * the caller's object; a null argument to a setter answers
     * BadInvalidArgument and changes nothing. */
    NodeId getNodeId() const;
    tagEnumStatusCode setNodeId(const INodeId* nodeId);
    tagEnumStatusCode setNodeId(const INodeId& nodeId);
    NumericRange getIndexRange() const;
    tagEnumStatusCode setIndexRange(const INumericRange* range);
    tagEnumStatusCode setIndexRange(const NumericRange& range);
    tagEnumStatusCode getFilter(DataChangeFilter& filter) const;
    tagEnumStatusCode setFilter(const IDataChangeFilter* filter);
    tagEnumStatusCode setFilter(const IDataChangeFilter& filter);
    // Fills the filter's record and re-binds its views to it.
    tagEnumStatusCode getEventFilter(EventFilter& filter) const;
    tagEnumStatusCode setEventFilter(const IEventFilter* filter);
    tagEnumStatusCode setEventFilter(const IEventFilter& filter);
    tagEnumAttributeId getAttributeId() const;
    tagEnumStatusCode setAttributeId(tagEnumAttributeId attributeId);
    // The requested mode; the core applies it per the redundancy mode.
    tagEnumMonitoringMode getMonitoringMode() const;
    tagEnumStatusCode setMonitoringMode(tagEnumMonitoringMode mode);
    double getSamplingInterval() const;
    tagEnumStatusCode setSamplingInterval(double interval);
    unsigned int getQueueSize() const;
    tagEnumStatusCode setQueueSize(unsigned int size);
    bool getDiscardOldest() const;
    tagEnumStatusCode setDiscardOldest(bool discardOldest);
    // 0xFFFFFFFE (no server) when there is no core item.
    unsigned int getPrimaryServerIndex() const;

    /* Values of one server (0xFFFFFFFF: the primary): the status of the
     * query; on a bad status the out-argument is left as it was. */
    tagEnumStatusCode getId(unsigned int& id, unsigned int serverIndex) const;
    tagEnumStatusCode isConnected(bool& connected, unsigned int serverIndex) const;
    tagEnumStatusCode getRevisedSamplingInterval(double& interval, unsigned int serverIndex) const;
    tagEnumStatusCode getRevisedQueueSize(unsigned int& size, unsigned int serverIndex) const;

    // The owning subscription's twin; null when the item belongs to none.
    ObjectPointer<RedundantSubscription> getSubscription();
    ObjectPointer<const RedundantSubscription> getSubscription() const;

#include "redundantmonitoreditemservices.gen.h"

    virtual void onError(tagEnumStatusCode status, unsigned int serverIndex);
    virtual void onStatusChange(bool connected, unsigned int serverIndex);
};

}  // namespace Client
}  // namespace Velquin

#endif
