/* What every reportable event offers the address space while it travels from
 * its source node up the notifier hierarchy: its fields by browse name, the
 * node it belongs to (a condition, or none for a node-less notification), the
 * context that may restrict which monitored items receive it, and the set of
 * nodes it has reached during the current report, so that a node reached on
 * two paths delivers it once.
 *
 * The notified set belongs to the event and is used by one report at a time;
 * the report empties it at its end so that the same event can go out again. */
#ifndef IEVENT_H_
#define IEVENT_H_

#include <set>

#include "core/types/nodeidstruct.h"
#include "ostrik_export.h"
#include "qx_types.h"

class IContentFilterTarget;
class QualifiedNameStruct;
class QxServerBaseNode;
class QxServerMonitoredItem;
class ValueStruct;

// Decides which monitored items may receive an event (a refresh goes to one subscription only).
class OSTRIK_EXPORT EventContext {
public:
    virtual ~EventContext();
    virtual bool isValid(QxServerMonitoredItem* item) = 0;
};

/* The context of a condition refresh: only the event items of the refreshing
 * subscription receive the events. */
class OSTRIK_EXPORT RefreshEventContext : public EventContext {
public:
    explicit RefreshEventContext(unsigned int subscriptionId) : m_subscriptionId(subscriptionId) {}
    bool isValid(QxServerMonitoredItem* item) override;
    unsigned int getSubscriptionId() const { return m_subscriptionId; }

private:
    unsigned int m_subscriptionId;
};

class OSTRIK_EXPORT IEvent {
public:
    virtual ~IEvent() {}
    virtual tagEnumStatusCode removeProperty_API(const QualifiedNameStruct* name) = 0;
    virtual tagEnumStatusCode setProperty_API(const QualifiedNameStruct* name, const ValueStruct* value) = 0;
    virtual tagEnumStatusCode getProperty_API(const QualifiedNameStruct* name, ValueStruct* value) const = 0;
    // The event's node (a condition), null for node-less notifications.
    virtual QxServerBaseNode* getEventNode() = 0;
    virtual EventContext* getContext() const = 0;
    virtual void setContext(EventContext* context) = 0;
    virtual void setNotified(const NodeIdStruct* nodeId) = 0;
    // Whether the Server object (ns=0;i=2253) has been reached.
    virtual bool isServerNotified() const = 0;
    virtual bool isNotified(const NodeIdStruct* nodeId) const = 0;
    virtual void clearNotifiedMap() = 0;
    virtual const IContentFilterTarget* getContentFilterTarget() const = 0;
    // Reports at the node given, or at the Server object when it is null.
    virtual tagEnumStatusCode report_API(QxServerBaseNode* source) = 0;
};

// The context and the notified set that every event shares.
class OSTRIK_EXPORT QxServerBaseEventBase : public IEvent {
public:
    QxServerBaseEventBase() : m_context(nullptr) {}
    ~QxServerBaseEventBase() override {}

    // The context is not owned; the caller keeps it alive while the event travels.
    EventContext* getContext() const override { return m_context; }
    void setContext(EventContext* context) override { m_context = context; }
    void setNotified(const NodeIdStruct* nodeId) override;
    bool isServerNotified() const override;
    bool isNotified(const NodeIdStruct* nodeId) const override;
    void clearNotifiedMap() override { m_notified.clear(); }

private:
    EventContext* m_context;
    std::set<NodeIdStruct, NodeIdStruct_less> m_notified;
};

#endif
