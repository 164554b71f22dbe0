/*
 * Stores the fields of an event in child variables and gives typed access to them. Getters go
 * through readProperty, which insists on a scalar of the expected data type; setters build a value
 * of that type and go through writeProperty, which stamps it before storing. init_API has to come
 * first, because it enters the node and writes the defaults that the getters later read.
 * report_API then hands the event to a source node, and clear takes it out of the event registry
 * before the node itself is cleared.
 */
#include "core/server/qxserverbaseevent.h"

#include <cstring>
#include <string>

#include "core/server/addressspaceids.h"
#include "core/server/eventregistry.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermembers.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/timezonestruct.h"
#include "core/types/valuestruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace {

const unsigned int cBaseEventType = 2041;

tagEnumStatusCode InvalidStateBaseEvent() { return QxStatus(OpcUa_BadInvalidState); }

}  // namespace

QxServerBaseEvent::QxServerBaseEvent() : m_registeredEventNumber(0) {}

QxServerBaseEvent::QxServerBaseEvent(void* twin) : QxServerObject(twin), m_registeredEventNumber(0) {}

QxServerBaseEvent::~QxServerBaseEvent() {
    /* The registry holds a counted reference while the event is registered,
     * so an event being destroyed is out of it already (or the registry is
     * being torn down and has let go of its entries). */
}

void QxServerBaseEvent::clear() {
    EventRegistry* registry = EventRegistry::existingInstance();
    // Done before the base class clears the node, so that the registry does not go on listing an
    // event whose contents are gone. Without a registry there is nothing to leave.
    if (registry != nullptr) registry->removeEvent(this);
    QxServerObject::clear();
}

tagEnumStatusCode QxServerBaseEvent::init_API(NodeIdStruct* typeId) {
    // One local id serves twice, as the type definition of the node and as the value of the
    // EventType property, so the two agree whether or not the caller gave a type.
    NodeIdStruct type;
    if (typeId != nullptr)
        type.set(*typeId);
    else
        type.setNumeric_API(0, cBaseEventType);
    // The status is kept rather than returned at once, so the defaults below still reach whichever
    // members were built.
    const tagEnumStatusCode inserted = QxServerObject::init_API(&type);
    // The defaults are written even when the members could not all be built; their own failures do not count.
    setEventId_API(0, nullptr);
    NodeIdStruct server;
    server.setNumeric_API(0, QxIds::ServerObject);
    setSourceNode_API(&server);
    setSourceName_API("");
    // A single clock reading is used for both properties, so Time and ReceiveTime start out
    // exactly equal.
    const DateTimeStruct now = DateTimeStruct::utcNow();
    setTime_API(&now);
    setReceiveTime_API(&now);
    const TimeZoneStruct zone;
    setLocalTime_API(&zone);
    const LocalizedTextStruct message;
    setMessage_API(&message);
    // 1 is the lowest severity in the OPC UA range of 1 to 1000.
    setSeverity_API(1);
    // A failed insertion ends here with its own status and EventType is not written. Otherwise the
    // write of EventType decides the result, unlike the defaults above.
    if (QxStatusIsBad(inserted)) return inserted;
    return setEventType_API(&type);
}

// ---------------------------------------------------------------- generic properties

tagEnumStatusCode QxServerBaseEvent::removeProperty_API(const QualifiedNameStruct*) { return InvalidStateBaseEvent(); }

// The data type is the caller's choice here, whereas the typed setters fix it. If a Severity
// stored this way is not a scalar UInt16, getSeverity_API answers BadInvalidState.
tagEnumStatusCode QxServerBaseEvent::setProperty_API(const QualifiedNameStruct* name, const ValueStruct* value) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    DataValueStruct written;
    const tagEnumStatusCode status = stamped(*value, written);
    return QxStatusIsBad(status) ? status : setVariableValue(name, written);
}

// Hands out the value without the scalar and data type checks of readProperty, so arrays and
// additional properties of other types can be read as well.
tagEnumStatusCode QxServerBaseEvent::getProperty_API(const QualifiedNameStruct* name, ValueStruct* value) const {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    DataValueStruct current;
    const tagEnumStatusCode status = getVariableValue(name, current);
    if (QxStatusIsBad(status)) return status;
    return value->set(current.m_value, false);
}

tagEnumStatusCode QxServerBaseEvent::report_API(QxServerBaseNode* source) {
    // Holds a reference to the event for the whole call, so it cannot be destroyed while the
    // source is still processing it, even if other holders let go meanwhile.
    KwCmnPointer<QxServerBaseEvent> keep(this);
    KwCmnPointer<QxServerBaseNode> from(source);
    // Without a source the event is reported from the Server object. If there is no address space
    // root, or it has no such object, the result is BadInternalError.
    if (from.isNull()) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
        if (!root.isNull()) from = root->getServerObject();
    }
    if (from.isNull()) return QxStatus(OpcUa_BadInternalError);
    return from->reportEvent_API(this);
}

// ---------------------------------------------------------------- typed properties

KwCmnPointer<QxServerVariable> QxServerBaseEvent::propertyVariable(const char* name) const {
    return QxMembers::findVariable(*this, name);
}

tagEnumStatusCode QxServerBaseEvent::readProperty(const char* name, unsigned short dataType, ValueStruct& out) const {
    DataValueStruct current;
    const tagEnumStatusCode status = getVariableValue(std::string(name), current);
    if (QxStatusIsBad(status)) return status;
    // The match is exact, with no conversion: a Severity held as Int32, or as an array of UInt16,
    // gives BadInvalidState. The getters rely on this check when they cast the raw contents
    // afterwards.
    if (current.m_value.getArrayType() != ValueStruct::ArrayTypeScalar || current.m_value.getDataType() != dataType)
        return InvalidStateBaseEvent();
    // current is a local about to be discarded, so its contents are exchanged into out instead of
    // being duplicated.
    out.swap(current.m_value);
    return QxStatus(OpcUa_Good);
}

// Used by both setProperty_API and writeProperty, so generic and typed writes are wrapped in the
// same way.
tagEnumStatusCode QxServerBaseEvent::stamped(const ValueStruct& value, DataValueStruct& written) {
    return QxMembers::stamped(value, written);
}

tagEnumStatusCode QxServerBaseEvent::writeProperty(const char* name, const ValueStruct& value) {
    DataValueStruct written;
    const tagEnumStatusCode status = stamped(value, written);
    return QxStatusIsBad(status) ? status : setVariableValue(std::string(name), written);
}

// #Name is also the browse name, so each argument must match its child node exactly. The _API form
// adds a reference before the smart pointer releases its own; the caller owns that reference and
// gets null when the variable is missing.
#define QX_BASE_EVENT_PROPERTY(Name)                                                         \
    KwCmnPointer<QxServerVariable> QxServerBaseEvent::get##Name##Var() const {               \
        return propertyVariable(#Name);                                                      \
    }                                                                                        \
    QxServerVariable* QxServerBaseEvent::get##Name##Var_API() const {                        \
        KwCmnPointer<QxServerVariable> variable = propertyVariable(#Name);                   \
        if (variable.isNull()) return nullptr;                                               \
        variable->addRef();                                                                  \
        return variable.get();                                                               \
    }
QX_BASE_EVENT_PROPERTY(EventId)
QX_BASE_EVENT_PROPERTY(EventType)
QX_BASE_EVENT_PROPERTY(SourceNode)
QX_BASE_EVENT_PROPERTY(SourceName)
QX_BASE_EVENT_PROPERTY(Time)
QX_BASE_EVENT_PROPERTY(ReceiveTime)
QX_BASE_EVENT_PROPERTY(LocalTime)
QX_BASE_EVENT_PROPERTY(Message)
QX_BASE_EVENT_PROPERTY(Severity)
#undef QX_BASE_EVENT_PROPERTY

tagEnumStatusCode QxServerBaseEvent::getEventId_API(unsigned int* length, unsigned char** bytes) const {
    if (length == nullptr || bytes == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = readProperty("EventId", ValueStruct::DataTypeByteString, value);
    if (QxStatusIsBad(status)) return status;
    const ByteStringStruct* id = static_cast<const ByteStringStruct*>(value.getScalarRecord());
    // A missing record or null data counts as an empty id: the call succeeds with length 0 and a
    // null pointer.
    const unsigned int size = id != nullptr && id->getData() != nullptr ? id->getLength() : 0;
    unsigned char* copy = nullptr;
    if (size != 0) {
        // The caller receives its own block from QxAllocateMemory and has to release it with
        // QxFreeMemory. Both outputs are assigned only after the copy is complete, so a failure
        // leaves them as they were.
        copy = static_cast<unsigned char*>(QxAllocateMemory(size));
        if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        memcpy(copy, id->getData(), size);
    }
    *length = size;
    *bytes = copy;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseEvent::setEventId_API(unsigned int length, const unsigned char* bytes) {
    ValueStruct value;
    // Null bytes force the length to 0, whatever length was passed, so no bytes are read through a
    // null pointer; the (0, nullptr) call in init_API stores an empty id.
    const tagEnumStatusCode status = value.setByteString(bytes != nullptr ? length : 0, bytes);
    return QxStatusIsBad(status) ? status : writeProperty("EventId", value);
}

// Returns 0 for an unreadable or empty id, which callers cannot tell apart from an id whose first
// four bytes are zero.
unsigned int QxServerBaseEvent::getEventIdInt() const {
    ValueStruct value;
    if (QxStatusIsBad(readProperty("EventId", ValueStruct::DataTypeByteString, value))) return 0;
    const ByteStringStruct* id = static_cast<const ByteStringStruct*>(value.getScalarRecord());
    if (id == nullptr || id->getData() == nullptr) return 0;
    const unsigned int used = id->getLength() < 4 ? id->getLength() : 4;
    unsigned int number = 0;
    // The first byte is the least significant, independent of the machine's byte order: bytes 01
    // 02 00 00 give 1 + 2 * 256 = 513. A shorter id is filled up with zeros, so the single byte 2A
    // gives 42, and bytes after the fourth are ignored.
    for (unsigned int i = 0; i < used; ++i) number |= static_cast<unsigned int>(id->getData()[i]) << (8 * i);
    return number;
}

// Setter is pasted after "value." inside the generated method, which is why the arguments below
// refer to its parameter in. DataType must be the type that Setter stores, or the getter would
// reject what the setter wrote. Record must be the structure behind that type, because the
// static_cast is not checked at run time.
#define QX_BASE_EVENT_RECORD(Name, Record, DataType, Setter)                                  \
    tagEnumStatusCode QxServerBaseEvent::get##Name##_API(Record* out) const {                 \
        if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                         \
        ValueStruct value;                                                                    \
        const tagEnumStatusCode status = readProperty(#Name, DataType, value);                 \
        if (QxStatusIsBad(status)) return status;                                             \
        const Record* record = static_cast<const Record*>(value.getScalarRecord());            \
        if (record == nullptr) return InvalidStateBaseEvent();                                         \
        *out = *record;                                                                       \
        return QxStatus(OpcUa_Good);                                                          \
    }                                                                                         \
    tagEnumStatusCode QxServerBaseEvent::set##Name##_API(const Record* in) {                  \
        if (in == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                          \
        ValueStruct value;                                                                    \
        const tagEnumStatusCode status = value.Setter;                                        \
        return QxStatusIsBad(status) ? status : writeProperty(#Name, value);                   \
    }
QX_BASE_EVENT_RECORD(EventType, NodeIdStruct, ValueStruct::DataTypeNodeId, setNodeId(*in))
QX_BASE_EVENT_RECORD(SourceNode, NodeIdStruct, ValueStruct::DataTypeNodeId, setNodeId(*in))
QX_BASE_EVENT_RECORD(Time, DateTimeStruct, ValueStruct::DataTypeDateTime, setDateTime(*in))
QX_BASE_EVENT_RECORD(ReceiveTime, DateTimeStruct, ValueStruct::DataTypeDateTime, setDateTime(*in))
QX_BASE_EVENT_RECORD(LocalTime, TimeZoneStruct, ValueStruct::DataTypeTimeZoneDataType, setTimeZone(*in))
QX_BASE_EVENT_RECORD(Message, LocalizedTextStruct, ValueStruct::DataTypeLocalizedText, setLocalizedText(*in, false))
#undef QX_BASE_EVENT_RECORD

tagEnumStatusCode QxServerBaseEvent::getSourceName_API(char** text) const {
    if (text == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = readProperty("SourceName", ValueStruct::DataTypeString, value);
    if (QxStatusIsBad(status)) return status;
    // *text is input as well as output: on entry it must hold a pointer that QxFreeMemory accepts,
    // not an uninitialised one. The old string is released only after a good read, so an earlier
    // failure leaves it intact; from here on, a failure leaves null.
    QxFreeMemory(*text);
    *text = nullptr;
    const char* source = value.getString();
    // A null string is a valid result, so callers have to test *text even when the status is Good.
    if (source == nullptr) return QxStatus(OpcUa_Good);
    // The extra byte holds the terminating zero, which memcpy takes along with the text.
    const size_t size = strlen(source) + 1;
    char* copy = static_cast<char*>(QxAllocateMemory(size));
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(copy, source, size);
    *text = copy;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseEvent::setSourceName_API(const char* text) {
    ValueStruct value;
    const tagEnumStatusCode status = value.setString(text);
    return QxStatusIsBad(status) ? status : writeProperty("SourceName", value);
}

tagEnumStatusCode QxServerBaseEvent::getSeverity_API(unsigned short* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = readProperty("Severity", ValueStruct::DataTypeUInt16, value);
    if (QxStatusIsBad(status)) return status;
    // The number is read straight from the element storage. The cast to unsigned short holds
    // because readProperty has already accepted nothing but a scalar UInt16.
    const void* element = value.getElements();
    if (element == nullptr) return InvalidStateBaseEvent();
    *out = *static_cast<const unsigned short*>(element);
    return QxStatus(OpcUa_Good);
}

// The number is stored as given; keeping it within the OPC UA range is up to the caller.
tagEnumStatusCode QxServerBaseEvent::setSeverity_API(unsigned short severity) {
    ValueStruct value;
    value.setUInt16(severity);
    return writeProperty("Severity", value);
}
