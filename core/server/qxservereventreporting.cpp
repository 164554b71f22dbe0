/* The way an event travels from its source node up the notifier hierarchy
 * to every object that notifies about it, and on to the Server object. */
#include "core/server/addressspaceenums.h"
#include "core/server/addressspaceids.h"
#include "core/server/eventregistry.h"
#include "core/server/ievent.h"
#include "core/server/qxeventfieldcache.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxservereventdelivery.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/types/bytestringstruct.h"
#include "core/types/guidstruct.h"
#include "core/types/valuestruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

const char* StatusText(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

const unsigned int cHasEventSource = 36;
const unsigned int cHasNotifier = 48;

tagEnumStatusCode SetEventId(IEvent* event, const ByteStringStruct& id) {
    ValueStruct value;
    tagEnumStatusCode status = value.setByteString(id);
    if (QxStatusIsBad(status)) return status;
    QualifiedNameStruct name("EventId", 0);
    return event->setProperty_API(&name, &value);
}

// A condition gets the next free 4-byte id, least significant byte first, and is registered under it.
tagEnumStatusCode GiveConditionEventId(IEvent* event, QxServerBaseEvent* condition) {
    EventRegistry* registry = EventRegistry::instance();
    if (registry == nullptr) return QxStatus(OpcUa_BadInternalError);
    registry->removeEvent(condition);
    const unsigned int id = registry->getNextFreeEventId();
    if (id == 0) {
        NALTO_LOG(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core,
                  "Invalid new id generated for event notification.");
        return QxStatus(OpcUa_BadInternalError);
    }
    const unsigned char bytes[4] = {static_cast<unsigned char>(id & 0xFF), static_cast<unsigned char>((id >> 8) & 0xFF),
                                    static_cast<unsigned char>((id >> 16) & 0xFF),
                                    static_cast<unsigned char>((id >> 24) & 0xFF)};
    const tagEnumStatusCode status = SetEventId(event, ByteStringStruct(4, bytes));
    if (QxStatusIsBad(status)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core, "Unable set EventId: " << StatusText(status));
        return status;
    }
    if (!registry->addEvent(condition)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core, "Failed to add event to the event registry.");
        return QxStatus(OpcUa_BadInternalError);
    }
    return QxStatus(OpcUa_Good);
}

// Any other event keeps a non-empty ByteString EventId; otherwise it gets a new GUID's 16 bytes.
tagEnumStatusCode GiveEventId(IEvent* event) {
    QualifiedNameStruct name("EventId", 0);
    ValueStruct current;
    if (!QxStatusIsBad(event->getProperty_API(&name, &current)) &&
        current.getArrayType() == ValueStruct::ArrayTypeScalar &&
        current.getDataType() == ValueStruct::DataTypeByteString) {
        const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(current.getScalarRecord());
        if (bytes != nullptr && bytes->getLength() != 0) return QxStatus(OpcUa_Good);
    }
    GuidStruct guid;
    unsigned char raw[16];
    static_assert(sizeof(GuidStruct) == 16, "a GUID record is its 16 bytes");
    if (!QxStatusIsBad(guid.generateGuid())) {
        memcpy(raw, &guid, sizeof(raw));
    } else {
        /* Without the platform layer's generator the id is still unique:
         * random bytes marked as a version 4 GUID. */
        thread_local std::mt19937_64 random(std::random_device{}());
        for (size_t i = 0; i < sizeof(raw); i += 8) {
            const uint64_t bits = random();
            memcpy(raw + i, &bits, 8);
        }
        raw[7] = static_cast<unsigned char>((raw[7] & 0x0F) | 0x40);
        raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);
    }
    ByteStringStruct id;
    tagEnumStatusCode status = id.init(16, raw);
    if (QxStatusIsBad(status)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core,
                  "failed to set GUID event ID: " << StatusText(status));
        return status;
    }
    status = SetEventId(event, id);
    if (QxStatusIsBad(status))
        NALTO_LOG(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core, "Unable set EventId: " << StatusText(status));
    return status;
}

/* The items that the walk of one event found, each with its reserved turn,
 * in the order the walk found them; they take the event once the walk has
 * released the lifetime lock. */
typedef QxEventDelivery EventDelivery;
thread_local EventDelivery* t_delivery = nullptr;

// Makes a delivery this thread's current one for its lifetime; an outer one (of another event) comes back after it.
class CurrentDelivery {
public:
    explicit CurrentDelivery(EventDelivery* delivery) : m_outer(t_delivery) { t_delivery = delivery; }
    ~CurrentDelivery() { t_delivery = m_outer; }
    CurrentDelivery(const CurrentDelivery&) = delete;
    CurrentDelivery& operator=(const CurrentDelivery&) = delete;

private:
    EventDelivery* m_outer;
};

}  // namespace

bool QxServerBaseNode::deferEventDelivery(IEvent* event, QxServerMonitoredItem* item) {
    if (t_delivery == nullptr || t_delivery->event != event || item == nullptr) return false;
    t_delivery->items.emplace_back(KwCmnPointer<QxServerMonitoredItem>(item), item->reserveEventTurn());
    return true;
}

tagEnumStatusCode QxServerBaseNode::reportEvent_API(IEvent* event) {
    if (event == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    EventDelivery delivery{event, {}};
    tagEnumStatusCode status;
    {
        CurrentDelivery current(&delivery);
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        status = walkEvent(event);
        /* Emptied before the lock goes: another walk of the same event (a
         * report or a refresh on another thread) must not find these nodes
         * notified and skip their items. */
        event->clearNotifiedMap();
    }
    /* The where clauses are evaluated here, without the lifetime lock (unless
     * the caller holds it): each item takes its lock only to read an operand
     * and to queue, in the turn it got during the walk. */
    QxDeliverCollectedEvent(delivery);
    return status;
}

void QxCollectEventDelivery(IEvent* event, QxServerBaseNode* source, QxServerBaseNode* server,
                            QxEventDelivery& delivery) {
    delivery.event = event;
    if (event == nullptr || source == nullptr) return;
    CurrentDelivery current(&delivery);
    source->reportEvent(event);
    if (server != nullptr && !event->isServerNotified()) server->reportEvent(event);
    event->clearNotifiedMap();
}

void QxDeliverCollectedEvent(QxEventDelivery& delivery) {
    // The items asking for the same fields read them once between them.
    QxEventFieldScope fields(delivery.items.empty() ? nullptr : delivery.event);
    for (auto& found : delivery.items) {
        QxServerMonitoredItem* item = found.first.get();
        QxServerEventMonitoredItem::offerEventTurn(item, found.second);
        const tagEnumStatusCode delivered = item->reportEvent(delivery.event);
        const unsigned long long untaken = QxServerEventMonitoredItem::takeEventTurn(item);
        if (untaken != 0) item->abandonEventTurn(untaken);
        if (QxStatusIsBad(delivered))
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Failed to call reportEvent on monitored item: " << StatusText(delivered));
    }
}

tagEnumStatusCode QxServerBaseNode::walkEvent(IEvent* event) {
    QxServerBaseNode* eventNode = event->getEventNode();
    QxServerBaseEvent* condition = eventNode != nullptr && eventNode->isOfType(ApiClassType_ServerCondition)
                                       ? dynamic_cast<QxServerBaseEvent*>(eventNode)
                                       : nullptr;
    tagEnumStatusCode status = condition != nullptr ? GiveConditionEventId(event, condition) : GiveEventId(event);
    if (QxStatusIsBad(status)) return status;

    status = reportEvent(event);
    if ((static_cast<unsigned int>(status) & 0xC0000000u) != 0) {
        NALTO_LOG(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core,
                  "Failed to report the event: " << StatusText(status));
    } else if (!event->isServerNotified()) {
        // The Server object receives every event, reached by the hierarchy or not.
        NodeIdStruct serverId;
        serverId.setNumeric_API(0, QxIds::ServerObject);
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
        KwCmnPointer<QxServerBaseNode> server =
            root.isNull() ? KwCmnPointer<QxServerBaseNode>() : root->getNodeInternal(&serverId);
        if (server.isNull())
            NALTO_LOG(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core,
                      "Unable to find server object, when reporting event!");
        else
            server->reportEvent(event);
    }
    return status;
}

namespace {

/* The walk in progress on this thread: its event and the nodes still to
 * visit, the next one last. A notifier chain can be as deep as a model file
 * makes it, so the walk keeps its own stack instead of the thread's. */
struct NotifierWalk {
    IEvent* event;
    std::vector<KwCmnPointer<QxServerBaseNode>> pending;
};
thread_local NotifierWalk* t_walk = nullptr;

// Makes a walk this thread's current one for its lifetime; an outer walk (of another event) comes back after it.
class CurrentWalk {
public:
    explicit CurrentWalk(NotifierWalk* walk) : m_outer(t_walk) { t_walk = walk; }
    ~CurrentWalk() { t_walk = m_outer; }
    CurrentWalk(const CurrentWalk&) = delete;
    CurrentWalk& operator=(const CurrentWalk&) = delete;

private:
    NotifierWalk* m_outer;
};

}  // namespace

tagEnumStatusCode QxServerBaseNode::reportEvent(IEvent* event) {
    if (event == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (event->isNotified(&m_nodeId)) return QxStatus(OpcUa_Good);
    event->setNotified(&m_nodeId);
    // The sources of HasEventSource first, then those of HasNotifier, each in reference order.
    std::vector<KwCmnPointer<QxServerBaseNode>> sources;
    for (const unsigned int referenceType : {cHasEventSource, cHasNotifier}) {
        NodeIdStruct typeId;
        typeId.setNumeric_API(0, referenceType);
        ServerReferenceFindData findData;
        for (tagEnumStatusCode found = findFirstNode(QxBrowseDirection::Inverse, &typeId, false, 0, &findData);
             !QxStatusIsBad(found) && static_cast<unsigned int>(found) == OpcUa_Good; found = findNextNode(&findData)) {
            QxServerBaseNode* source = findData.getTargetNode();
            if (source == nullptr) {
                NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                          "NULL pointer encountered in reference target!");
                continue;
            }
            sources.push_back(KwCmnPointer<QxServerBaseNode>(source));
        }
    }
    /* Depth first: the sources go on the walk's stack last-first, so the
     * first one and everything above it are visited before the second. A
     * node reached again is skipped when it comes up, as a recursive walk
     * would skip it. */
    if (t_walk != nullptr && t_walk->event == event) {
        t_walk->pending.insert(t_walk->pending.end(), sources.rbegin(), sources.rend());
        return QxStatus(OpcUa_Good);
    }
    NotifierWalk walk{event, {}};
    walk.pending.assign(sources.rbegin(), sources.rend());
    sources.clear();
    CurrentWalk current(&walk);
    while (!walk.pending.empty()) {
        KwCmnPointer<QxServerBaseNode> next = walk.pending.back();
        walk.pending.pop_back();
        // The node's own step (an object hands the event to its items) adds its sources to this walk.
        next->reportEvent(event);
    }
    return QxStatus(OpcUa_Good);
}
