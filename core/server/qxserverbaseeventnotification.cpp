/*
 * Keeps an event's fields in a map keyed by namespace index and name, and answers both the typed
 * accessors and the content filter from it. The typed setters pack their argument into a variant
 * and pass it through setField to setProperty_API; the typed getters come back through
 * getProperty_API by way of readField, which also checks the type. The map is touched only under
 * the field lock, taken inside the property methods and getFieldCount, so the layers above them
 * take none. An event made for a twin needs init_API before its standard fields can be read.
 * Reporting hands the event to a node, by default the Server object.
 */
#include "core/server/qxserverbaseeventnotification.h"

#include "core/server/addressspaceids.h"
#include "core/server/eventregistry.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

#include <cstring>

// ---------------------------------------------------------------- shared event parts

EventContext::~EventContext() {}

// The cast also yields null for a null item or one that is no event item, so both answer false.
// Only event items of the one subscription held in the context pass.
bool RefreshEventContext::isValid(QxServerMonitoredItem* item) {
    const QxServerEventMonitoredItem* eventItem = dynamic_cast<const QxServerEventMonitoredItem*>(item);
    return eventItem != nullptr && eventItem->getSubscriptionId() == m_subscriptionId;
}

// A null id is ignored, and adding the same node twice has no further effect on the two queries
// below.
void QxServerBaseEventBase::setNotified(const NodeIdStruct* nodeId) {
    if (nodeId != nullptr) m_notified.insert(*nodeId);
}

// Looks for the Server object's own id among the notified nodes, the same namespace 0 id that
// init_API writes as the default SourceNode.
bool QxServerBaseEventBase::isServerNotified() const {
    NodeIdStruct server;
    server.setNumeric_API(0, QxIds::ServerObject);
    return m_notified.count(server) != 0;
}

bool QxServerBaseEventBase::isNotified(const NodeIdStruct* nodeId) const {
    return nodeId != nullptr && m_notified.count(*nodeId) != 0;
}

// ---------------------------------------------------------------- the notification

QxServerBaseEventNotification::QxServerBaseEventNotification() {
    NodeIdStruct baseEventType;
    baseEventType.setNumeric_API(0, 2041);
    // A virtual call made in a constructor runs this class's init_API, even when a derived object
    // is being built. A subclass with its own defaults must set them in its own constructor. The
    // status is dropped here.
    init_API(&baseEventType);
}

// The map starts empty, so until init_API or a setter has run the typed getters and
// getTypeDefinitionId answer BadInvalidState.
QxServerBaseEventNotification::QxServerBaseEventNotification(void* twin) : ApiObject(twin) {}

QxServerBaseEventNotification::~QxServerBaseEventNotification() {}

// The namespace index is part of the key: "Time" in namespace 0 and "Time" in namespace 2 are two
// separate fields. The key is left as it was when false is returned.
bool QxServerBaseEventNotification::keyOf(const QualifiedNameStruct* name, FieldKey& key) {
    if (name == nullptr || name->getName() == nullptr || name->getName()[0] == '\0') return false;
    key = FieldKey(name->getNamespaceIndex(), std::string(name->getName()));
    return true;
}

// The standard fields live in namespace 0. readField builds its name the same way, and the two
// must agree or a written field would not be found again.
tagEnumStatusCode QxServerBaseEventNotification::setField(const char* name, const ValueStruct& value) {
    QualifiedNameStruct browseName(name, 0);
    return setProperty_API(&browseName, &value);
}

tagEnumStatusCode QxServerBaseEventNotification::init_API(const NodeIdStruct* eventType) {
    // Only the standard fields are written anew: the application's own fields stay.
    // Every default is attempted; only the last one's status is answered.
    NodeIdStruct server;
    server.setNumeric_API(0, QxIds::ServerObject);
    setSourceNode(server);
    setSourceName(std::string());
    // Read once, so that Time and ReceiveTime are exactly equal in a fresh event.
    const DateTimeStruct now = DateTimeStruct::utcNow();
    setTime(now);
    setReceiveTime(now);
    setLocalTime(TimeZoneStruct());
    setMessage(LocalizedTextStruct());
    setSeverity(1);
    const tagEnumStatusCode status = setEventId(ByteStringStruct());
    // Without a type, an EventType field set earlier stays as it is; if there was none, the event
    // still has no type definition.
    if (eventType == nullptr) return status;
    return setEventType(*eventType);
}

tagEnumStatusCode QxServerBaseEventNotification::readField(const char* name, unsigned short dataType,
                                                           ValueStruct& out) const {
    QualifiedNameStruct browseName(name, 0);
    ValueStruct value;
    // Any failure to fetch the field becomes BadInvalidState, so callers of the typed getters
    // can't tell an absent field from a failed copy.
    if (QxStatusIsBad(getProperty_API(&browseName, &value))) return QxStatus(OpcUa_BadInvalidState);
    // Nothing is converted: a Severity stored as an Int32 through setProperty_API is refused here,
    // even if its number would fit. The getters rely on this test when they cast the content
    // without a further check.
    if (value.getArrayType() != ValueStruct::ArrayTypeScalar || value.getDataType() != dataType)
        return QxStatus(OpcUa_BadInvalidState);
    // Reached only after the checks, so out is unchanged on failure.
    out.swap(value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseEventNotification::getEventId(unsigned int* length, unsigned char** bytes) const {
    if (length == nullptr || bytes == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = readField("EventId", ValueStruct::DataTypeByteString, value);
    if (QxStatusIsBad(status)) return status;
    const ByteStringStruct* id = static_cast<const ByteStringStruct*>(value.getScalarRecord());
    const unsigned int size = id != nullptr && id->getData() != nullptr ? id->getLength() : 0;
    unsigned char* copy = nullptr;
    // An empty id allocates nothing and gives length 0 with a null pointer. Both outputs are
    // written only once the copy has succeeded; what *bytes held before is overwritten, not freed.
    if (size != 0) {
        copy = static_cast<unsigned char*>(QxAllocateMemory(size));
        if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        memcpy(copy, id->getData(), size);
    }
    *length = size;
    *bytes = copy;
    return QxStatus(OpcUa_Good);
}

// Generates a getter for a field whose value is held as a record. Name serves twice, as the method
// suffix and, turned into a string, as the browse name: Time gives getTime reading "Time". The
// record belongs to the local variant, so it is copied out before that goes away.
#define QX_NOTIFICATION_RECORD(Name, Record, DataType)                                        \
    tagEnumStatusCode QxServerBaseEventNotification::get##Name(Record* out) const {           \
        if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                        \
        ValueStruct value;                                                                   \
        const tagEnumStatusCode status = readField(#Name, DataType, value);                   \
        if (QxStatusIsBad(status)) return status;                                            \
        const Record* record = static_cast<const Record*>(value.getScalarRecord());           \
        if (record == nullptr) return QxStatus(OpcUa_BadInvalidState);                       \
        *out = *record;                                                                      \
        return QxStatus(OpcUa_Good);                                                         \
    }
// Record and DataType must describe the same type in each line, because the cast inside the macro
// is unchecked and rests on the data type alone.
QX_NOTIFICATION_RECORD(EventType, NodeIdStruct, ValueStruct::DataTypeNodeId)
QX_NOTIFICATION_RECORD(SourceNode, NodeIdStruct, ValueStruct::DataTypeNodeId)
QX_NOTIFICATION_RECORD(Time, DateTimeStruct, ValueStruct::DataTypeDateTime)
QX_NOTIFICATION_RECORD(ReceiveTime, DateTimeStruct, ValueStruct::DataTypeDateTime)
QX_NOTIFICATION_RECORD(LocalTime, TimeZoneStruct, ValueStruct::DataTypeTimeZoneDataType)
QX_NOTIFICATION_RECORD(Message, LocalizedTextStruct, ValueStruct::DataTypeLocalizedText)
#undef QX_NOTIFICATION_RECORD

tagEnumStatusCode QxServerBaseEventNotification::getSourceName(std::string& out) const {
    ValueStruct value;
    const tagEnumStatusCode status = readField("SourceName", ValueStruct::DataTypeString, value);
    if (QxStatusIsBad(status)) return status;
    // A std::string can't be assigned from a null pointer, hence the test. The text belongs to the
    // local variant and is copied before the return.
    const char* text = value.getString();
    out = text != nullptr ? text : "";
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseEventNotification::getSeverity(unsigned short* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = readField("Severity", ValueStruct::DataTypeUInt16, value);
    if (QxStatusIsBad(status)) return status;
    // A UInt16 is a plain number, not a record, so it is read through the element pointer.
    const void* element = value.getElements();
    if (element == nullptr) return QxStatus(OpcUa_BadInvalidState);
    *out = *static_cast<const unsigned short*>(element);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseEventNotification::setEventId(const ByteStringStruct& id) {
    ValueStruct value;
    const tagEnumStatusCode status = value.setByteString(id);
    return QxStatusIsBad(status) ? status : setField("EventId", value);
}

tagEnumStatusCode QxServerBaseEventNotification::setEventType(const NodeIdStruct& type) {
    ValueStruct value;
    const tagEnumStatusCode status = value.setNodeId(type);
    return QxStatusIsBad(status) ? status : setField("EventType", value);
}

tagEnumStatusCode QxServerBaseEventNotification::setLocalTime(const TimeZoneStruct& zone) {
    ValueStruct value;
    const tagEnumStatusCode status = value.setTimeZone(zone);
    return QxStatusIsBad(status) ? status : setField("LocalTime", value);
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

// The number is stored as given; keeping to the OPC UA range of 1 to 1000 is up to the caller.
tagEnumStatusCode QxServerBaseEventNotification::setSeverity(unsigned short severity) {
    ValueStruct value;
    value.setUInt16(severity);
    return setField("Severity", value);
}

tagEnumStatusCode QxServerBaseEventNotification::removeProperty_API(const QualifiedNameStruct* name) {
    FieldKey key;
    if (!keyOf(name, key)) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(m_fieldSync);
    // Erasing by key removes one field or none, and none answers Bad. Standard fields can be
    // removed too, after which their typed getter answers BadInvalidState.
    return m_fields.erase(key) != 0 ? QxStatus(OpcUa_Good) : QxStatus(OpcUa_Bad);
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
    // Indexing creates an empty entry for a new name, and the swap fills it. For an existing name
    // the old value moves into copy, which is declared before the guard and so is destroyed after
    // the lock is released.
    m_fields[key].swap(copy);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseEventNotification::getProperty_API(const QualifiedNameStruct* name,
                                                                 ValueStruct* value) const {
    FieldKey key;
    if (value == nullptr || !keyOf(name, key)) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(m_fieldSync);
    const auto it = m_fields.find(key);
    if (it == m_fields.end()) return QxStatus(OpcUa_Bad);
    // The copy is made while the lock is still held, since another thread could otherwise replace
    // or erase the entry the iterator points to.
    return value->set(it->second, false);
}

size_t QxServerBaseEventNotification::getFieldCount() const {
    NaltoUtil::SyncLock guard(m_fieldSync);
    return m_fields.size();
}

tagEnumStatusCode QxServerBaseEventNotification::report_API(QxServerBaseNode* source) {
    if (source != nullptr) return source->reportEvent_API(this);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    // A missing root and a root without a Server object both end as a null pointer, so the one
    // test below covers both.
    KwCmnPointer<QxServerBaseNode> server = root.isNull() ? KwCmnPointer<QxServerBaseNode>() : root->getServerObject();
    if (server.isNull()) return QxStatus(OpcUa_BadInternalError);
    return server->reportEvent_API(this);
}

tagEnumStatusCode QxServerBaseEventNotification::getTypeDefinitionId(NodeIdStruct* typeId) const {
    if (typeId == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    QualifiedNameStruct name("EventType", 0);
    ValueStruct type;
    if (QxStatusIsBad(getProperty_API(&name, &type)) || type.getArrayType() != ValueStruct::ArrayTypeScalar ||
        type.getDataType() != ValueStruct::DataTypeNodeId)
        return QxStatus(OpcUa_BadInvalidState);
    // The status of this copy is the answer, so a failed copy of the NodeId reaches the filter
    // evaluator.
    return typeId->set(*static_cast<const NodeIdStruct*>(type.getScalarRecord()));
}

tagEnumStatusCode QxServerBaseEventNotification::getAttributeValue(const QualifiedNameStruct* names,
                                                                   unsigned int count,
                                                                   tagEnumAttributeId attributeId,
                                                                   ValueStruct* value) const {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The fields are flat: only one browse name with the Value attribute names one.
    if (count != 1 || static_cast<unsigned int>(attributeId) != 13) return QxStatus(OpcUa_Good);
    // A null names pointer with a count of 1 ends here as BadInvalidArgument, through keyOf.
    return getProperty_API(names, value);
}
