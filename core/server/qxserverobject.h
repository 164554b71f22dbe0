/* The Object node class: every object and folder, and the base of the
 * object-like nodes of events and conditions. It adds the EventNotifier
 * attribute and answers its type definition, the target of its first
 * HasTypeDefinition reference. */
#ifndef QXSERVEROBJECT_H_
#define QXSERVEROBJECT_H_

#include <atomic>

#include "core/server/qxserverbasenode.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxServerObject : public QxServerBaseNode {
public:
    static constexpr unsigned int cNodeClass = 1;

    QxServerObject();
    explicit QxServerObject(void* twin);
    ~QxServerObject() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerObject; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerObject; }
    unsigned int getNodeClass_API() const override { return cNodeClass; }

    // EventNotifier (12) as Byte; the base for the others.
    tagEnumStatusCode getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) override;
    bool hasAttribute_API(tagEnumAttributeId attributeId) override;
    // EventNotifier takes a scalar Byte (else BadTypeMismatch) and tells the data-change items.
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag) override;
    // The NodeId of the first forward HasTypeDefinition target, whatever its NodeClass; null without one.
    const NodeIdStruct* getTypeAddress() const override;
    // A copy of that NodeId; Bad without one.
    tagEnumStatusCode getTypeDefinitionId(NodeIdStruct* out) const override;
    /* Links this object to the type of an Object source (its type
     * definition) or an ObjectType source (itself), then copies the names;
     * BadInvalidArgument for other sources. The EventNotifier is not copied. */
    tagEnumStatusCode initializeAttributeValues(QxServerBaseNode* source) override;
    // Enters the address space with its members; BaseObjectType (i=58) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    unsigned char getEventNotifier() const { return m_eventNotifier; }
    unsigned char getEventNotifier_API() const { return m_eventNotifier; }
    /* Sets EventNotifier. With SubscribeToEvents the event items waiting for
     * the object's NodeId attach to it; without, the registered ones are
     * told that the node is gone and wait for it. Good. */
    tagEnumStatusCode setEventNotifier(unsigned char notifier);
    tagEnumStatusCode setEventNotifier_API(unsigned char notifier) { return setEventNotifier(notifier); }

    // ---- events ----
    /* Hands the event to the object's event items (those its context admits),
     * then walks on upwards; once per event and report. */
    tagEnumStatusCode reportEvent(IEvent* event) override;
    /* The object's event items in registration order; the object holds a
     * reference on each. Appends the item; BadInvalidArgument for null or an
     * item in a list already. */
    tagEnumStatusCode registerEventMonitoredItem(QxServerMonitoredItem* item) override;
    // Unlinks the item; Good for null, BadInvalidArgument for an item of another list.
    tagEnumStatusCode unregisterEventMonitoredItem(QxServerMonitoredItem* item) override;
    // Tells every event item that the node is gone; each leaves the list.
    void releaseEventMonitoredItems() override;
    bool hasEventMonitoredItems() const;
    unsigned long long getEventMonitoredItemCount() const;
    // A HasTypeDefinition reference to the namespace-0 node with that number.
    tagEnumStatusCode setTypeId(unsigned short id);

protected:
    // Read by a Read and by event items without a lock while the application sets it.
    std::atomic<unsigned char> m_eventNotifier;
    QxServerMonitoredItem* m_firstEventItem;
    QxServerMonitoredItem* m_lastEventItem;
    unsigned long long m_eventItemCount;
};

#endif
