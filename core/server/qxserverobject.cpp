/*
 * Implements an address space node that stores an EventNotifier byte, finds its type through a
 * HasTypeDefinition reference and hands events to the monitored items registered on it. Attribute
 * calls deal with EventNotifier here and leave the rest to QxServerBaseNode. The event items form
 * a linked list with head, tail and count, changed under s_LifeTimeSemaphore. Setting the notifier
 * byte attaches waiting items or releases the registered ones, reportEvent walks the list before
 * the base carries the event further, and the destructor empties it. Methods call each other with
 * the lock held, so it has to be re-entrant.
 */
#include "core/server/qxserverobject.h"

#include "core/server/qxeventfieldcache.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/datavaluestruct.h"
#include "core/server/addressspaceenums.h"
#include "core/server/ievent.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

const unsigned int cEventNotifier = 12;

// Built on first use, which C++ makes thread-safe for a local static. Callers pass its address to
// lookups, so it has to outlive each call.
const NodeIdStruct& HasTypeDefinitionId() {
    static const NodeIdStruct id = [] {
        NodeIdStruct number;
        number.setNumeric_API(0, QxIds::HasTypeDefinition);
        return number;
    }();
    return id;
}

}  // namespace

QxServerObject::QxServerObject()
    : QxServerBaseNode(cNodeClass),
      m_eventNotifier(0),
      m_firstEventItem(nullptr),
      m_lastEventItem(nullptr),
      m_eventItemCount(0) {}

QxServerObject::QxServerObject(void* twin)
    : QxServerBaseNode(twin), m_eventNotifier(0), m_firstEventItem(nullptr), m_lastEventItem(nullptr),
      m_eventItemCount(0) {
    // This base constructor gets only the twin, so the node class is set afterwards; the default
    // constructor passes it to the base instead.
    m_nodeClass = cNodeClass;
}

QxServerObject::~QxServerObject() {
    // Items still linked lose the object and its reference; nothing may reach an object being destroyed.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    while (m_firstEventItem != nullptr) unregisterEventMonitoredItem(m_firstEventItem);
}

tagEnumStatusCode QxServerObject::getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) {
    // A null out goes to the base even for EventNotifier, so the lines below can write through the
    // pointer unchecked.
    if (static_cast<unsigned int>(attributeId) != cEventNotifier || out == nullptr)
        return QxServerBaseNode::getAttribute_API(attributeId, out);
    out->clear();
    out->m_value.setUInt8(m_eventNotifier);
    return QxStatus(OpcUa_Good);
}

bool QxServerObject::hasAttribute_API(tagEnumAttributeId attributeId) {
    return static_cast<unsigned int>(attributeId) == cEventNotifier || QxServerBaseNode::hasAttribute_API(attributeId);
}

tagEnumStatusCode QxServerObject::setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value,
                                               bool flag) {
    if (static_cast<unsigned int>(attributeId) != cEventNotifier)
        return QxServerBaseNode::setAttribute(attributeId, value, flag);
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const ValueStruct& v = value->m_value;
    if (v.getArrayType() != ValueStruct::ArrayTypeScalar || v.getDataType() != ValueStruct::DataTypeByte)
        return QxStatus(OpcUa_BadTypeMismatch);
    // Reached only for a scalar Byte; the mask keeps the low eight bits of the content word, so
    // 0x0105 would be stored as 0x05.
    m_eventNotifier = static_cast<unsigned char>(v.getContentWord() & 0xFF);
    // Comes after the store, so an item that reads the attribute when told finds the new value.
    dataChanged(attributeId, *value);
    return QxStatus(OpcUa_Good);
}

// The reference is looked up on each call, so a changed type definition shows at once. The result
// is an address and not a copy: whoever changes references while using it must copy the NodeId
// first, as initializeAttributeValues does.
const NodeIdStruct* QxServerObject::getTypeAddress() const {
    ServerReferenceFindData findData;
    if (QxStatusIsBad(findFirstNode(QxBrowseDirection::Forward, &HasTypeDefinitionId(), false, 0, &findData)))
        return nullptr;
    const QxServerBaseNode* type = findData.getTargetNode();
    return type != nullptr ? type->getNodeIdAddress2() : nullptr;
}

tagEnumStatusCode QxServerObject::getTypeDefinitionId(NodeIdStruct* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const NodeIdStruct* type = getTypeAddress();
    if (type == nullptr) return QxStatus(0x80000000u);
    return out->set(*type);
}

tagEnumStatusCode QxServerObject::initializeAttributeValues(QxServerBaseNode* source) {
    if (source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const NodeIdStruct* type = nullptr;
    if (source->getNodeClass_API() == QxNodeClass::Object)
        type = source->getTypeAddress();
    else if (source->getNodeClass_API() == QxNodeClass::ObjectType)
        type = source->getNodeIdAddress2();
    else
        return QxStatus(OpcUa_BadInvalidArgument);
    // An Object source without a type definition is accepted: no reference is added and the base
    // still copies its part.
    if (type != nullptr) {
        const NodeIdStruct typeId(*type);  // the source's record may move with its references
        addReference(&typeId, static_cast<tagEnumReferenceTypeId>(QxIds::HasTypeDefinition), false);
    }
    return QxServerBaseNode::initializeAttributeValues(source);
}

// Adds a reference and removes none, while getTypeAddress answers with the first one found; it is
// meant for an object that has no type yet.
tagEnumStatusCode QxServerObject::setTypeId(unsigned short id) {
    return addReference(static_cast<tagEnumNumericNodeId>(id),
                        static_cast<tagEnumReferenceTypeId>(QxIds::HasTypeDefinition), false);
}

tagEnumStatusCode QxServerObject::init_API(NodeIdStruct* typeId) {
    NodeIdStruct defaultType;
    defaultType.setNumeric_API(0, 58);
    return QxServerBaseNode::init_API(typeId != nullptr ? typeId : &defaultType);
}

// ---------------------------------------------------------------- events

tagEnumStatusCode QxServerObject::setEventNotifier(unsigned char notifier) {
    // Stored before any item attaches, because event items read this value and have to meet the
    // new bit.
    m_eventNotifier = notifier;
    // Bit 0 is SubscribeToEvents. A notifier of 0x05 has it and goes on to attach the waiting
    // items; 0x04 lacks it and releases the registered ones.
    if ((notifier & 0x01) == 0) {
        releaseEventMonitoredItems();
        return QxStatus(OpcUa_Good);
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    // Without an address space there is no queue of waiting items; the byte is stored, so the call
    // has succeeded.
    if (root.isNull()) return QxStatus(OpcUa_Good);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    std::vector<KwCmnPointer<QxServerMonitoredItem>> waiting;
    if (QxStatusIsBad(root->getDanglingMonitoredItems(m_nodeId, waiting))) return QxStatus(OpcUa_Good);
    // An item whose attach fails stays in its queue; only event items wait for the bit.
    for (const KwCmnPointer<QxServerMonitoredItem>& item : waiting) {
        if (!item->isEventItem()) continue;
        // The m_waiting test keeps an item that is already queued from being queued twice.
        if (QxStatusIsBad(item->attachToNode(this)) && !item->m_waiting) root->addDanglingMonitoredItem(m_nodeId, item);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerObject::reportEvent(IEvent* event) {
    if (event == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // An object can be reached over several paths: if A lies under B and C, and both lie under D,
    // D meets the event of A twice. The second visit ends here, before the items and before the
    // walk upwards.
    if (event->isNotified(&m_nodeId)) return QxStatus(OpcUa_Good);
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        // Items taking the event here (not deferred to a delivery) share the fields they ask for alike.
        QxEventFieldScope fields(event);
        EventContext* context = event->getContext();
        // The loop header does not advance; the successor is chosen at the bottom, once the item
        // has taken the event.
        for (QxServerMonitoredItem* item = m_firstEventItem; item != nullptr;) {
            // An item may leave the list while it takes the event: both it and its successor are held.
            KwCmnPointer<QxServerMonitoredItem> hold(item);
            KwCmnPointer<QxServerMonitoredItem> next(item->m_nextItem);
            if (!item->isEventItem()) {
                NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                          "Invalid monitored item has been subscribed for events.");
            } else if ((context == nullptr || context->isValid(item)) && !deferEventDelivery(event, item)) {
                const tagEnumStatusCode status = item->reportEvent(event);
                // The mask covers both severity bits, so Uncertain (0x40000000) is logged as well
                // as Bad (0x80000000). A failing item does not keep the event from the others.
                if ((static_cast<unsigned int>(status) & 0xC0000000u) != 0) {
                    const char* name = QxGetEnumStatusCodeString(status);
                    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                              "Failed to call reportEvent on monitored item: " << (name != nullptr ? name : ""));
                }
            }
            // With A, B, C in the list and A just served: if A is still linked, its current
            // successor is taken, which respects changes made meanwhile. If A has left, B is next
            // provided it is still in this list; otherwise the walk ends, as neither gives a link
            // into it.
            if (item->m_listNode == this)
                item = item->m_nextItem;
            else
                item = !next.isNull() && next->m_listNode == this ? next.get() : nullptr;
        }
    }
    return QxServerBaseNode::reportEvent(event);
}

tagEnumStatusCode QxServerObject::registerEventMonitoredItem(QxServerMonitoredItem* item) {
    if (item == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // A second entry would break the links of the list the item is in.
    if (item->m_listNode != nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    linkMonitoredItem(item, m_firstEventItem, m_lastEventItem, m_eventItemCount);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerObject::unregisterEventMonitoredItem(QxServerMonitoredItem* item) {
    if (item == nullptr) return QxStatus(OpcUa_Good);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // An item of another list (or of this node's data-change list) would corrupt both lists.
    if (item->m_listNode != this || !item->isEventItem()) return QxStatus(OpcUa_BadInvalidArgument);
    unlinkMonitoredItem(item, m_firstEventItem, m_lastEventItem, m_eventItemCount);
    return QxStatus(OpcUa_Good);
}

void QxServerObject::releaseEventMonitoredItems() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Always the head: an item told of the removal may take others off the list as well.
    while (m_firstEventItem != nullptr) {
        // Leaving the list drops the reference the object holds. Without this one the item could
        // be destroyed during handleNodeRemoval, and the m_listNode test below would read freed
        // memory.
        KwCmnPointer<QxServerMonitoredItem> hold(m_firstEventItem);
        hold->handleNodeRemoval();
        // An item that stayed is unlinked here, so the walk ends.
        if (hold->m_listNode == this) unregisterEventMonitoredItem(hold.get());
    }
}

bool QxServerObject::hasEventMonitoredItems() const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The count is a plain integer, hence the lock. The answer can be outdated on return unless
    // the caller holds the same lock.
    return m_eventItemCount > 0;
}

unsigned long long QxServerObject::getEventMonitoredItemCount() const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_eventItemCount;
}
