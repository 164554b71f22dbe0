/* The way an event travels from its source node up the notifier hierarchy
 * to every object that notifies about it, and on to the Server object. */
#include "core/server/addressspaceenums.h"
#include "core/server/addressspaceids.h"
#include "core/server/eventregistry.h"
#include "core/server/ievent.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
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
tagEnumStatusCode GiveConditionEventId(IEvent* event, QxServerBaseNode* condition) {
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
    if (!registry->addEvent(condition, id)) {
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

}  // namespace

tagEnumStatusCode QxServerBaseNode::reportEvent_API(IEvent* event) {
    if (event == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    QxServerBaseNode* eventNode = event->getEventNode();
    tagEnumStatusCode status = eventNode != nullptr && eventNode->isOfType(ApiClassType_ServerCondition)
                                   ? GiveConditionEventId(event, eventNode)
                                   : GiveEventId(event);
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
    event->clearNotifiedMap();
    return status;
}

tagEnumStatusCode QxServerBaseNode::reportEvent(IEvent* event) {
    if (event == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (event->isNotified(&m_nodeId)) return QxStatus(OpcUa_Good);
    event->setNotified(&m_nodeId);
    for (const unsigned int referenceType : {cHasEventSource, cHasNotifier}) {
        NodeIdStruct typeId;
        typeId.setNumeric_API(0, referenceType);
        ServerReferenceFindData findData;
        /* The sources are collected first: a notifier's own walk may change
         * nothing here, but the search position must not outlive a call that
         * reaches back into this node's references. */
        std::vector<KwCmnPointer<QxServerBaseNode>> sources;
        for (tagEnumStatusCode found = findFirstNode(QxBrowseDirection::Inverse, &typeId, false, 0, &findData);
             !QxStatusIsBad(found) && static_cast<unsigned int>(found) == OpcUa_Good; found = findNextNode(&findData)) {
            QxServerBaseNode* source = findData.getTargetNode();
            sources.push_back(KwCmnPointer<QxServerBaseNode>(source));
        }
        for (const KwCmnPointer<QxServerBaseNode>& source : sources) {
            if (source.isNull()) {
                NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                          "NULL pointer encountered in reference target!");
                continue;
            }
            source->reportEvent(event);
        }
    }
    return QxStatus(OpcUa_Good);
}
