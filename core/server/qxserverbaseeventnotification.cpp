#include "core/server/qxserverbaseeventnotification.h"

#include "core/server/addressspaceids.h"
#include "core/server/eventregistry.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "opcua_statuscodes.h"

// ---------------------------------------------------------------- shared event parts

EventContext::~EventContext() {}

bool RefreshEventContext::isValid(QxServerMonitoredItem* item) {
    const QxServerEventMonitoredItem* eventItem = dynamic_cast<const QxServerEventMonitoredItem*>(item);
    return eventItem != nullptr && eventItem->getSubscriptionId() == m_subscriptionId;
}

void QxServerBaseEventBase::setNotified(const NodeIdStruct* nodeId) {
    if (nodeId != nullptr) m_notified.insert(*nodeId);
}

bool QxServerBaseEventBase::isServerNotified() const {
    NodeIdStruct server;
    server.setNumeric_API(0, QxIds::ServerObject);
    return m_notified.count(server) != 0;
}

bool QxServerBaseEventBase::isNotified(const NodeIdStruct* nodeId) const {
    return nodeId != nullptr && m_notified.count(*nodeId) != 0;
}

// ---------------------------------------------------------------- the notification

QxServerBaseEventNotification::QxServerBaseEventNotification() {}

QxServerBaseEventNotification::QxServerBaseEventNotification(void* twin) : ApiObject(twin) {}

QxServerBaseEventNotification::~QxServerBaseEventNotification() {}

bool QxServerBaseEventNotification::keyOf(const QualifiedNameStruct* name, FieldKey& key) {
    if (name == nullptr || name->getName() == nullptr || name->getName()[0] == '\0') return false;
    key = FieldKey(name->getNamespaceIndex(), std::string(name->getName()));
    return true;
}

tagEnumStatusCode QxServerBaseEventNotification::setField(const char* name, const ValueStruct& value) {
    QualifiedNameStruct browseName(name, 0);
    return setProperty_API(&browseName, &value);
}

tagEnumStatusCode QxServerBaseEventNotification::init_API(const NodeIdStruct* eventType) {
    {
        NaltoUtil::SyncLock guard(m_fieldSync);
        m_fields.clear();
    }
    NodeIdStruct server;
    server.setNumeric_API(0, QxIds::ServerObject);
    tagEnumStatusCode status = setSourceNode(server);
    if (!QxStatusIsBad(status)) status = setSourceName(std::string());
    const DateTimeStruct now = DateTimeStruct::utcNow();
    if (!QxStatusIsBad(status)) status = setTime(now);
    if (!QxStatusIsBad(status)) status = setReceiveTime(now);
    if (!QxStatusIsBad(status)) {
        ValueStruct empty;
        status = setField("LocalTime", empty);
    }
    if (!QxStatusIsBad(status)) status = setMessage(LocalizedTextStruct());
    if (!QxStatusIsBad(status)) status = setSeverity(1);
    if (!QxStatusIsBad(status)) {
        ValueStruct empty;
        status = setField("EventId", empty);
    }
    if (!QxStatusIsBad(status) && eventType != nullptr) {
        ValueStruct type;
        status = type.setNodeId(*eventType);
        if (!QxStatusIsBad(status)) status = setField("EventType", type);
    }
    return status;
}

tagEnumStatusCode QxServerBaseEventNotification::setSourceNode(const NodeIdStruct& nodeId) {
    ValueStruct value;
    const tagEnumStatusCode status = value.setNodeId(nodeId);
    return QxStatusIsBad(status) ? status : setField("SourceNode", value);
}

tagEnumStatusCode QxServerBaseEventNotification::setSourceName(const std::string& name) {
    ValueStruct value;
    const tagEnumStatusCode status = value.setString(name.c_str());
    return QxStatusIsBad(status) ? status : setField("SourceName", value);
}

tagEnumStatusCode QxServerBaseEventNotification::setTime(const DateTimeStruct& time) {
    ValueStruct value;
    const tagEnumStatusCode status = value.setDateTime(time);
    return QxStatusIsBad(status) ? status : setField("Time", value);
}

tagEnumStatusCode QxServerBaseEventNotification::setReceiveTime(const DateTimeStruct& time) {
    ValueStruct value;
    const tagEnumStatusCode status = value.setDateTime(time);
    return QxStatusIsBad(status) ? status : setField("ReceiveTime", value);
}

tagEnumStatusCode QxServerBaseEventNotification::setMessage(const LocalizedTextStruct& message) {
    ValueStruct value;
    const tagEnumStatusCode status = value.setLocalizedText(message, false);
    return QxStatusIsBad(status) ? status : setField("Message", value);
}

tagEnumStatusCode QxServerBaseEventNotification::setSeverity(unsigned short severity) {
    ValueStruct value;
    value.setUInt16(severity);
    return setField("Severity", value);
}

tagEnumStatusCode QxServerBaseEventNotification::removeProperty_API(const QualifiedNameStruct* name) {
    FieldKey key;
    if (!keyOf(name, key)) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(m_fieldSync);
    return m_fields.erase(key) != 0 ? QxStatus(OpcUa_Good) : QxStatus(OpcUa_BadNoEntryExists);
}

tagEnumStatusCode QxServerBaseEventNotification::setProperty_API(const QualifiedNameStruct* name,
                                                                 const ValueStruct* value) {
    FieldKey key;
    if (value == nullptr || !keyOf(name, key)) return QxStatus(OpcUa_BadInvalidArgument);
    // Copied aside first: a failed copy leaves the old field in place.
    ValueStruct copy;
    const tagEnumStatusCode status = copy.set(*value, false);
    if (QxStatusIsBad(status)) return status;
    NaltoUtil::SyncLock guard(m_fieldSync);
    m_fields[key].swap(copy);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseEventNotification::getProperty_API(const QualifiedNameStruct* name,
                                                                 ValueStruct* value) const {
    FieldKey key;
    if (value == nullptr || !keyOf(name, key)) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(m_fieldSync);
    const auto it = m_fields.find(key);
    if (it == m_fields.end()) return QxStatus(OpcUa_BadNoEntryExists);
    return value->set(it->second, false);
}

size_t QxServerBaseEventNotification::getFieldCount() const {
    NaltoUtil::SyncLock guard(m_fieldSync);
    return m_fields.size();
}

tagEnumStatusCode QxServerBaseEventNotification::report_API(QxServerBaseNode* source) {
    if (source != nullptr) return source->reportEvent_API(this);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    KwCmnPointer<QxServerBaseNode> server = root.isNull() ? KwCmnPointer<QxServerBaseNode>() : root->getServerObject();
    if (server.isNull()) return QxStatus(OpcUa_BadInternalError);
    return server->reportEvent_API(this);
}

tagEnumStatusCode QxServerBaseEventNotification::getTypeDefinitionId(NodeIdStruct* typeId) const {
    if (typeId == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    QualifiedNameStruct name("EventType", 0);
    ValueStruct type;
    const tagEnumStatusCode status = getProperty_API(&name, &type);
    if (QxStatusIsBad(status)) return status;
    if (type.getArrayType() != ValueStruct::ArrayTypeScalar || type.getDataType() != ValueStruct::DataTypeNodeId)
        return QxStatus(OpcUa_BadNoEntryExists);
    return typeId->set(*static_cast<const NodeIdStruct*>(type.getScalarRecord()));
}

tagEnumStatusCode QxServerBaseEventNotification::getAttributeValue(const QualifiedNameStruct* names,
                                                                   unsigned int count,
                                                                   tagEnumAttributeId attributeId,
                                                                   ValueStruct* value) const {
    // The fields are flat: one browse name and the Value attribute.
    if (names == nullptr || count != 1 || static_cast<unsigned int>(attributeId) != 13)
        return QxStatus(OpcUa_BadNoEntryExists);
    return getProperty_API(names, value);
}
