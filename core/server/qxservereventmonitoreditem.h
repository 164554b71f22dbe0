/* An event monitored item as the address space sees it: it registers on an
 * Object whose EventNotifier has SubscribeToEvents set, receives the events
 * that reach that object and waits in the root for its node when the object
 * goes or stops notifying. Filters, queues and publishing come with the
 * subscriptions; until then an item counts the events it is given and keeps
 * the subscription id that a refresh context compares. */
#ifndef QXSERVEREVENTMONITOREDITEM_H_
#define QXSERVEREVENTMONITOREDITEM_H_

#include <atomic>

#include "core/server/qxservermonitoreditem.h"

class OSTRIK_EXPORT QxServerEventMonitoredItem : public QxServerMonitoredItem {
public:
    // The SubscribeToEvents bit of EventNotifier.
    static constexpr unsigned char cSubscribeToEvents = 0x01;

    explicit QxServerEventMonitoredItem(unsigned int subscriptionId = 0);
    ~QxServerEventMonitoredItem() override;

    bool isEventItem() const override { return true; }
    /* Registers the item on an Object (BadNodeAttributesInvalid without the
     * SubscribeToEvents bit) or a View; BadFilterNotAllowed for other node
     * classes, BadInvalidArgument for null. Each refusal is logged. On
     * success the item no longer waits in the root; after a refusal it stays
     * where it was. */
    tagEnumStatusCode attachToNode(QxServerBaseNode* node) override;
    // Counts the event; every event passes while there is no filter.
    tagEnumStatusCode reportEvent(IEvent* event) override;
    /* Leaves the object's list and waits in the root under the NodeId to
     * monitor (the object's NodeId when none was set); an item that waits
     * already stays in its queue. */
    void handleNodeRemoval() override;
    // Leaves the object's list; BadInvalidState when it is on none.
    tagEnumStatusCode disconnectFromNode() override;

    unsigned int getSubscriptionId() const { return m_subscriptionId; }
    unsigned long long getReportedEventCount() const { return m_reportedEvents.load(); }

private:
    unsigned int m_subscriptionId;
    std::atomic<unsigned long long> m_reportedEvents;
};

#endif
