/*
 * Builds, fills and reports server events in two forms that share the IBaseEvent operations: light
 * notifications whose fields are held by a core object, and event Objects whose fields are
 * property Variables in the address space. EventNotification holds one of the two, chosen from the
 * node or type it is initialised with, and BaseNode::reportEvent sends whichever it holds. Both
 * forms report through one helper that settles the source node. Typed getters and setters are
 * mostly generated by macros from a field's name. The model and semantic change events are
 * notifications with a preset type, the Server object as source and an array of changes.
 */
#include "api/server/event.h"

#include <new>

#include "api/server/nodetwins.h"
#include "api/server/variable.h"
#include "api/stringtransfer.h"
#include "api/values/datavalue.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEventApi.h"
#include "capi/QxServerEventProperties.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/timezonestruct.h"
#include "core/types/valuestruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {
namespace Server {

namespace {

// The standard NodeIds of namespace 0 used here.
constexpr unsigned int cServerObjectApiServerEvent = 2253;
// Base type that an Object has to be an instance of before EventNotification accepts it as an
// event.
constexpr unsigned int cBaseEventTypeApiServerEvent = 2041;
constexpr unsigned int cGeneralModelChangeEventType = 2133;
constexpr unsigned int cSemanticChangeEventType = 2738;
// Browse name, in namespace 0, under which both the model and the semantic change events keep
// their array.
const char* const cChanges = "Changes";
// Node classes as OPC UA numbers them; EventNotification::init switches on these two and refuses
// the rest.
constexpr unsigned int cObjectClass = 1;
constexpr unsigned int cObjectTypeClass = 8;

tagEnumStatusCode codeApiServerEvent(unsigned int status) { return static_cast<tagEnumStatusCode>(status); }

// The address of a temporary that lives to the end of the caller's full expression.
const INodeId* addressOfApiServerEvent(const NodeId& id) { return &id; }

// A view into the caller's name, valid only as long as that name lives; the callers use it within
// one core call.
const QualifiedNameStruct* nameRecord(const IQualifiedName& name) {
    return static_cast<const QualifiedNameStruct*>(name.getInternHandle());
}

/* The report shared by both event families: from the node given, else from
 * the SourceNode field, else from the Server object. */
tagEnumStatusCode deliverApiServerEvent(void* core, const IBaseEvent& event, const INodeId* sourceNode) {
    NodeId source;
    if (sourceNode != nullptr) {
        // A source given explicitly wins over the event's own SourceNode field, which is neither
        // read nor changed.
        source = *sourceNode;
    } else {
        // The getter is virtual: a notification answers from its core fields, an event Object from
        // its property Variable. Both give a null id when the field cannot be read, which leads to
        // the fallback below.
        source = event.getSourceNode();
        // With no argument and no SourceNode field, the event is reported from i=2253 in namespace
        // 0.
        if (source.isNull()) source = NodeId(0, cServerObjectApiServerEvent);
    }
    unsigned int status = 0;
    // The returned code tells how the call went and status what the operation answered; both go
    // into the one result.
    const unsigned int call =
        QxSIBaseEventReport(core, static_cast<const NodeIdStruct*>(source.getInternHandle()), &status);
    return NodeTwins::outcome(call, status);
}

}  // namespace

IBaseEvent::~IBaseEvent() {}

// ---------------------------------------------------------------- BaseEventNotification

BaseEventNotification::BaseEventNotification(const INodeId* eventType) {
    // The pointer is passed as Base* because twins are read back from an untyped pointer as Base*;
    // the address of another base part could differ.
    attachCore(QxSBaseEventNotification_Internal_Construct(static_cast<Base*>(this), false));
    // Not through the virtual table: a subclass is not built yet.
    (void)BaseEventNotification::init(eventType);
}

// Takes on an existing core notification; its event type is not set again.
BaseEventNotification::BaseEventNotification(void* handle) { attachCore(handle); }

BaseEventNotification::BaseEventNotification(bool) {}

BaseEventNotification::~BaseEventNotification() {}

// An empty pointer means that memory ran out. The status of init is not passed on, so a caller who
// needs it has to call init on the object and read its answer.
ObjectPointer<BaseEventNotification> BaseEventNotification::create(const INodeId* eventType) {
    return ObjectPointer<BaseEventNotification>(new (std::nothrow) BaseEventNotification(eventType));
}

tagEnumStatusCode BaseEventNotification::init(const INodeId* eventType) {
    // Refused here, since the record is fetched through the pointer before the core is reached.
    if (eventType == nullptr) return codeApiServerEvent(OpcUa_BadInvalidArgument);
    unsigned int status = 0;
    const unsigned int call = QxSBaseEventNotificationInit(
        getCoreHandle(), static_cast<const NodeIdStruct*>(eventType->getInternHandle()), &status);
    return NodeTwins::outcome(call, status);
}

tagEnumStatusCode BaseEventNotification::setProperty(const IQualifiedName& name, const IValue* value) {
    // A null value is not a way to clear a field; removeProperty is there for that.
    if (value == nullptr) return codeApiServerEvent(OpcUa_BadInvalidArgument);
    unsigned int status = 0;
    const unsigned int call = QxSBaseEventNotificationSetProperty(
        getCoreHandle(), nameRecord(name), static_cast<const ValueStruct*>(value->getInternHandle()), &status);
    return NodeTwins::outcome(call, status);
}

tagEnumStatusCode BaseEventNotification::setProperty(const IQualifiedName& name, const IValue& value) {
    // Forwards to the pointer form, so the null test and the core call exist only once.
    return setProperty(name, &value);
}

Value BaseEventNotification::getProperty(const IQualifiedName& name) const {
    Value value;
    unsigned int status = 0;
    const unsigned int call = QxSBaseEventNotificationGetProperty(
        getCoreHandle(), nameRecord(name), static_cast<ValueStruct*>(value.getInternHandle()), &status);
    // Bad and uncertain answers both end as an empty value, which drops anything the core may have
    // written. A caller therefore cannot tell a missing field from one that holds an empty value.
    if ((NodeTwins::outcome(call, status) & 0xC0000000u) != 0) value.clear();
    return value;
}

tagEnumStatusCode BaseEventNotification::removeProperty(const IQualifiedName& name) {
    unsigned int status = 0;
    // The answer for a name that was never set is the core's own; nothing is checked beforehand.
    const unsigned int call = QxSBaseEventNotificationRemoveProperty(getCoreHandle(), nameRecord(name), &status);
    return NodeTwins::outcome(call, status);
}

tagEnumStatusCode BaseEventNotification::report(const INodeId* sourceNode) {
    // The object passes itself along so that the helper can ask it for SourceNode when the
    // argument is null.
    return deliverApiServerEvent(getCoreHandle(), *this, sourceNode);
}

/* The typed fields: a value of the field's type under its namespace-0 name,
 * written through the reference form of setProperty and read through
 * getProperty, both virtual. */
#define NOTIFICATION_FIELD(Field, Type, Interface, Getter)                                               \
    Type BaseEventNotification::get##Field() const { return getProperty(QualifiedName(#Field, 0)).Getter(); } \
    tagEnumStatusCode BaseEventNotification::set##Field(const Interface* value) {                        \
        return setProperty(QualifiedName(#Field, 0), static_cast<const IValue&>(Value(value)));          \
    }                                                                                                    \
    tagEnumStatusCode BaseEventNotification::set##Field(const Interface& value) { return set##Field(&value); }
// This line, for example, yields getEventType, which reads the field "EventType" and converts it
// with getNodeId, and two setEventType overloads, where the reference form passes its address to
// the pointer form. The cast to const IValue& picks the reference overload of setProperty, and the
// temporary Value lives until that call has returned.
NOTIFICATION_FIELD(EventType, NodeId, INodeId, getNodeId)
NOTIFICATION_FIELD(Time, DateTime, IDateTime, getDateTime)
NOTIFICATION_FIELD(ReceiveTime, DateTime, IDateTime, getDateTime)
NOTIFICATION_FIELD(LocalTime, TimeZone, ITimeZone, getTimeZone)
NOTIFICATION_FIELD(Message, LocalizedText, ILocalizedText, getLocalizedText)
#undef NOTIFICATION_FIELD

// SourceNode and EventId read without the conversion's trace line.
NodeId BaseEventNotification::getSourceNode() const {
    NodeId node;
    // A missing field or one of another type gives a null id, reset in case the conversion had
    // touched it. Reporting relies on this: a null id is what makes it fall back to the Server
    // object.
    if ((getProperty(QualifiedName("SourceNode", 0)).getNodeId(node) & 0xC0000000u) != 0) node = NodeId();
    return node;
}
tagEnumStatusCode BaseEventNotification::setSourceNode(const INodeId* sourceNode) {
    // Writes the same field that report(nullptr) later reads, so setting it is enough to choose
    // the source.
    return setProperty(QualifiedName("SourceNode", 0), static_cast<const IValue&>(Value(sourceNode)));
}
tagEnumStatusCode BaseEventNotification::setSourceNode(const INodeId& sourceNode) { return setSourceNode(&sourceNode); }

ByteString BaseEventNotification::getEventId() const {
    ByteString id;
    // The same test as for SourceNode: anything but a good conversion gives a fresh, empty id.
    if ((getProperty(QualifiedName("EventId", 0)).getByteString(id) & 0xC0000000u) != 0) id = ByteString();
    return id;
}
tagEnumStatusCode BaseEventNotification::setEventId(const IByteString* eventId) {
    return setProperty(QualifiedName("EventId", 0), static_cast<const IValue&>(Value(eventId)));
}

std::string BaseEventNotification::getSourceName() const {
    return getProperty(QualifiedName("SourceName", 0)).getString();
}
tagEnumStatusCode BaseEventNotification::setSourceName(const std::string& sourceName) {
    // The namespace index 0 belongs to the field's identity; the same text in another namespace
    // would be a different field.
    return setProperty(QualifiedName("SourceName", 0), static_cast<const IValue&>(Value(sourceName)));
}

unsigned short BaseEventNotification::getSeverity() const {
    return getProperty(QualifiedName("Severity", 0)).getUInt16();
}
tagEnumStatusCode BaseEventNotification::setSeverity(unsigned short severity) {
    // The Value is built from an unsigned short so that its type fits getUInt16 in the getter. OPC
    // UA severities run from 1 to 1000, and keeping to that range is left to the caller.
    return setProperty(QualifiedName("Severity", 0), static_cast<const IValue&>(Value(severity)));
}

// ---------------------------------------------------------------- EventNotification

EventNotification::EventNotification() : m_eventNode(nullptr), m_notification(nullptr) {}

// The holder starts empty even with a core handle: both pointers are null until init or
// initFromTypeId succeeds.
EventNotification::EventNotification(void* handle) : m_eventNode(nullptr), m_notification(nullptr) {
    if (handle != nullptr) attachCore(handle);
    initMembers();
}

EventNotification::EventNotification(bool) : m_eventNode(nullptr), m_notification(nullptr) {}

// Gives back the reference that init or initFromTypeId took. At most one of the two pointers is
// set, since both methods refuse a holder that is already in use.
EventNotification::~EventNotification() {
    if (m_notification != nullptr) m_notification->release();
    if (m_eventNode != nullptr) m_eventNode->release();
}

ObjectPointer<EventNotification> EventNotification::create() {
    return ObjectPointer<EventNotification>(new (std::nothrow) EventNotification());
}

void EventNotification::initMembers() {}

tagEnumStatusCode EventNotification::init(BaseNode* node) {
    // Tested before the state, so a null node gives BadInvalidArgument even on a holder in use.
    if (node == nullptr) return codeApiServerEvent(OpcUa_BadInvalidArgument);
    // A holder is initialised once; replacing the held event would need the old reference released
    // first.
    if (m_eventNode != nullptr || m_notification != nullptr) return codeApiServerEvent(OpcUa_BadInvalidState);
    switch (static_cast<unsigned int>(node->getNodeClass())) {
    case cObjectClass: {
        const NodeId baseEventType(0, cBaseEventTypeApiServerEvent);
        // An Object that does not belong to the event types is refused, and the holder stays empty
        // and can be initialised again.
        if (!node->isInstanceOfUaType(&baseEventType, true)) return codeApiServerEvent(OpcUa_BadNodeClassInvalid);
        // The holder keeps a raw pointer, so it needs a reference of its own for as long as it
        // lives; the destructor releases it.
        node->addRef();
        m_eventNode = node;
        return codeApiServerEvent(OpcUa_Good);
    }
    case cObjectTypeClass:
        // An event type has no event instance to hold, so a notification of that type is created
        // in place of one.
        return initFromTypeId(node->getNodeId());
    default:
        return codeApiServerEvent(OpcUa_BadNodeClassInvalid);
    }
}

tagEnumStatusCode EventNotification::initFromTypeId(const INodeId* eventType) {
    // Repeated here because this method can be called directly, without passing through init.
    if (m_eventNode != nullptr || m_notification != nullptr) return codeApiServerEvent(OpcUa_BadInvalidState);
    ObjectPointer<BaseEventNotification> made = BaseEventNotification::create(eventType);
    if (made.get() == nullptr) return codeApiServerEvent(OpcUa_BadOutOfMemory);
    // The local smart pointer gives up its hold on return; without this extra reference
    // m_notification would point to a destroyed object.
    made->addRef();
    m_notification = made.get();
    return codeApiServerEvent(OpcUa_Good);
}

tagEnumStatusCode EventNotification::setEventFieldValue(const IQualifiedName* name, const IValue* value) {
    // Fields are reached this way only for a held notification. A holder with an event Object gets
    // BadInvalidState, because that Object's fields are changed through its own properties. The
    // state is tested first, so an empty holder gives BadInvalidState even when the name is null
    // too.
    if (m_eventNode != nullptr || m_notification == nullptr) return codeApiServerEvent(OpcUa_BadInvalidState);
    if (name == nullptr || value == nullptr) return codeApiServerEvent(OpcUa_BadInvalidArgument);
    return m_notification->setProperty(*name, value);
}

tagEnumStatusCode EventNotification::removeEventField(const IQualifiedName* name) {
    // The same order of tests as in setEventFieldValue: the holder's state first, then the
    // argument.
    if (m_eventNode != nullptr || m_notification == nullptr) return codeApiServerEvent(OpcUa_BadInvalidState);
    if (name == nullptr) return codeApiServerEvent(OpcUa_BadInvalidArgument);
    return m_notification->removeProperty(*name);
}

tagEnumStatusCode EventNotification::getEventFieldValue(const IQualifiedName* name, IValue* value) const {
    if (m_eventNode != nullptr || m_notification == nullptr) return codeApiServerEvent(OpcUa_BadInvalidState);
    if (name == nullptr || value == nullptr) return codeApiServerEvent(OpcUa_BadInvalidArgument);
    // getProperty has no status to hand on, so an unreadable field arrives as an empty value and
    // the answer is that of storing it in the caller's object.
    return value->set(m_notification->getProperty(*name));
}

/* Reports the held event from this node. An event Object whose twin is no
 * BaseEvent (a plain Object of an event type) has no event operations to
 * call: BadInvalidState, as for an empty holder. */
tagEnumStatusCode BaseNode::reportEvent(const EventNotification& event) {
    IBaseEvent* target = event.m_notification;
    // For an event Object the cast decides alone: when it fails, target becomes null and the test
    // below refuses the report.
    if (event.m_eventNode != nullptr) target = dynamic_cast<BaseEvent*>(event.m_eventNode);
    if (target == nullptr) return codeApiServerEvent(OpcUa_BadInvalidState);
    (void)target->setSourceNode(*getNodeId());
    // The node is passed explicitly as well, so the report comes from this node even if the field
    // could not be written just above, where the status is dropped.
    return target->report(getNodeId());
}

// ---------------------------------------------------------------- BaseEvent

BaseEvent::BaseEvent() : Object(true) { adoptCore(QxSBaseEvent_Internal_Construct(static_cast<Base*>(this), false)); }
// The handle goes to the Object base, which takes care of it; no new core event is made.
BaseEvent::BaseEvent(void* handle) : Object(handle) {}
BaseEvent::BaseEvent(bool) : Object(true) {}
BaseEvent::~BaseEvent() {}

// Unlike a notification, an event Object is created without an event type argument.
ObjectPointer<BaseEvent> BaseEvent::create() { return ObjectPointer<BaseEvent>(new (std::nothrow) BaseEvent()); }

namespace {

// Writes value with the source time stamp now into the property Variable of that name.
tagEnumStatusCode writePropertyApiServerEvent(void* core, const char* name, const Value& value) {
    // The value is wrapped together with its time because the core call takes a complete data
    // value record.
    DataValue stamped;
    stamped.setValue(value);
    stamped.setSourceTimestamp(DateTime::getUtcNow());
    unsigned int status = 0;
    // The core looks up the property by its plain text name, without a namespace index;
    // setProperty takes the longer way over the Variable to honour a full qualified name.
    const unsigned int call = QxSBaseNodeSetPropertyValue(
        core, name, static_cast<const DataValueStruct*>(stamped.getInternHandle()), &status);
    return NodeTwins::outcome(call, status);
}

// The child Variable of that browse name, or null.
ObjectPointer<Variable> childVariable(void* core, const IQualifiedName& name) {
    void* variable = nullptr;
    // The status is not looked at: the pointer starts as null, and a null result is what tells the
    // callers that there is no such child.
    QxSBaseNodeGetQualifiedVariable(core, nameRecord(name), &variable);
    return NodeTwins::adopt<Variable>(variable);
}

// Uncertain statuses fail this test too, so a getter treats them like bad ones and drops the
// value.
bool goodApiServerEvent(unsigned int status) { return (status & 0xC0000000u) == 0; }

}  // namespace

/* A field read by its flat getter into the record of a fresh value; a bad
 * status (no such property, another type) leaves the empty value. */
#define EVENT_RECORD_FIELD(Field, Type, Record, Interface)                                                    \
    Type BaseEvent::get##Field() const {                                                                      \
        Type value;                                                                                           \
        if (!goodApiServerEvent(QxSBaseEventGet##Field(getCoreHandle(), static_cast<Record*>(value.getInternHandle()))))    \
            return Type();                                                                                    \
        return value;                                                                                         \
    }                                                                                                         \
    tagEnumStatusCode BaseEvent::set##Field(const Interface* value) {                                         \
        return writePropertyApiServerEvent(getCoreHandle(), #Field, Value(value));                                          \
    }                                                                                                         \
    tagEnumStatusCode BaseEvent::set##Field(const Interface& value) { return set##Field(&value); }
// Here getEventType calls QxSBaseEventGetEventType on the record of a local NodeId, and
// setEventType writes the property "EventType" stamped with the current time. On a bad status a
// new object is returned in place of the local one, so a half-written record does not get out.
EVENT_RECORD_FIELD(EventType, NodeId, NodeIdStruct, INodeId)
EVENT_RECORD_FIELD(SourceNode, NodeId, NodeIdStruct, INodeId)
EVENT_RECORD_FIELD(Time, DateTime, DateTimeStruct, IDateTime)
EVENT_RECORD_FIELD(ReceiveTime, DateTime, DateTimeStruct, IDateTime)
EVENT_RECORD_FIELD(LocalTime, TimeZone, TimeZoneStruct, ITimeZone)
EVENT_RECORD_FIELD(Message, LocalizedText, LocalizedTextStruct, ILocalizedText)
#undef EVENT_RECORD_FIELD

ByteString BaseEvent::getEventId() const {
    // An event id is fetched as a length and a buffer, not through a record, which is why it
    // stands outside the macro.
    unsigned int length = 0;
    unsigned char* bytes = nullptr;
    if (!goodApiServerEvent(QxSBaseEventGetEventId(getCoreHandle(), &length, &bytes))) return ByteString();
    ByteString id(length, bytes);
    // The buffer was allocated for the caller and is freed once the ByteString has been built from
    // it.
    QxFreeMemory(bytes);
    return id;
}
tagEnumStatusCode BaseEvent::setEventId(const IByteString* eventId) {
    return writePropertyApiServerEvent(getCoreHandle(), "EventId", Value(eventId));
}

std::string BaseEvent::getSourceName() const {
    char* text = nullptr;
    const unsigned int status = QxSBaseEventGetSourceName(getCoreHandle(), &text);
    // The text is taken over before the status is tested, so that its memory is released on the
    // failing path as well.
    std::string name = getStringFromAllocatedMemory(text);
    return goodApiServerEvent(status) ? name : std::string();
}
tagEnumStatusCode BaseEvent::setSourceName(const std::string& sourceName) {
    return writePropertyApiServerEvent(getCoreHandle(), "SourceName", Value(sourceName));
}

unsigned short BaseEvent::getSeverity() const {
    unsigned short severity = 0;
    // 0 stands for a failed read; it lies below the range of 1 to 1000 that OPC UA gives to
    // severities.
    return goodApiServerEvent(QxSBaseEventGetSeverity(getCoreHandle(), &severity)) ? severity : 0;
}
tagEnumStatusCode BaseEvent::setSeverity(unsigned short severity) {
    return writePropertyApiServerEvent(getCoreHandle(), "Severity", Value(severity));
}

Value BaseEvent::getProperty(const IQualifiedName& name) const {
    // The smart pointer keeps the Variable alive while the two plain pointers below look into its
    // data.
    ObjectPointer<Variable> variable = childVariable(getCoreHandle(), name);
    const IDataValue* current = variable.get() != nullptr ? variable->getDataValue() : nullptr;
    const IValue* value = current != nullptr ? current->getValue() : nullptr;
    // A missing child, a Variable without data and data without a value all end in the same empty
    // Value. Otherwise the result is built before the Variable is let go.
    return value != nullptr ? Value(value) : Value();
}

tagEnumStatusCode BaseEvent::setProperty(const IQualifiedName& name, const IValue* value) {
    // The same refusal as for a notification, made before the child is looked up.
    if (value == nullptr) return codeApiServerEvent(OpcUa_BadInvalidArgument);
    ObjectPointer<Variable> variable = childVariable(getCoreHandle(), name);
    // An event Object cannot gain a field by writing to it: the Variable has to exist already,
    // while a notification passes the name on to its core object.
    if (variable.get() == nullptr) return codeApiServerEvent(OpcUa_BadInvalidArgument);
    DataValue stamped;
    stamped.setValue(value);
    stamped.setSourceTimestamp(DateTime::getUtcNow());
    // Written through the Variable's twin and not the core's property call, so the name's
    // namespace index has been respected by the lookup.
    return variable->setDataValue(stamped);
}

tagEnumStatusCode BaseEvent::setProperty(const IQualifiedName& name, const IValue& value) {
    return setProperty(name, &value);
}

// Fields here are nodes of the address space, so removal is refused for each name, present or not.
tagEnumStatusCode BaseEvent::removeProperty(const IQualifiedName&) { return codeApiServerEvent(OpcUa_BadNotSupported); }

tagEnumStatusCode BaseEvent::report(const INodeId* sourceNode) {
    // With a null argument the source comes from the SourceNode property Variable, then from the
    // Server object.
    return deliverApiServerEvent(getCoreHandle(), *this, sourceNode);
}

// Defines the accessor of a field's property Variable in a plain and a const form. The core's
// status is ignored, as the pointer stays null when there is nothing to adopt. The const form
// borrows the plain one, which changes no member, and narrows the result to a const Variable.
#define EVENT_PROPERTY_VARIABLE(Field)                                                          \
    ObjectPointer<Variable> BaseEvent::get##Field##Var() {                                      \
        void* variable = nullptr;                                                               \
        QxSBaseEventGet##Field##Var(getCoreHandle(), &variable);                                \
        return NodeTwins::adopt<Variable>(variable);                                            \
    }                                                                                           \
    ObjectPointer<const Variable> BaseEvent::get##Field##Var() const {                          \
        return const_cast<BaseEvent*>(this)->get##Field##Var();                                 \
    }
// Expands to getEventIdVar, which calls QxSBaseEventGetEventIdVar; the field's name has to match
// the core function's name exactly.
EVENT_PROPERTY_VARIABLE(EventId)
EVENT_PROPERTY_VARIABLE(EventType)
EVENT_PROPERTY_VARIABLE(SourceNode)
EVENT_PROPERTY_VARIABLE(SourceName)
EVENT_PROPERTY_VARIABLE(Time)
EVENT_PROPERTY_VARIABLE(ReceiveTime)
EVENT_PROPERTY_VARIABLE(LocalTime)
EVENT_PROPERTY_VARIABLE(Message)
EVENT_PROPERTY_VARIABLE(Severity)
#undef EVENT_PROPERTY_VARIABLE

// ---------------------------------------------------------------- model and semantic change events

namespace {

// A change event's standard source: the Server object by name and NodeId; the statuses are dropped.
void fromServerObject(IBaseEvent& event) {
    (void)event.setSourceName("Server");
    (void)event.setSourceNode(NodeId(0, cServerObjectApiServerEvent));
}

// The Changes field as an array of that structure, through the event's virtual field operations.
template <class Change>
tagEnumStatusCode writeChanges(IBaseEvent& event, const std::vector<Change>& changes,
                               tagEnumStatusCode (Value::*toArray)(const std::vector<Change>&)) {
    // The converter is a member of Value passed as a pointer, so one template serves both
    // structure types; the compiler checks that it fits the vector's element type.
    Value value;
    (void)(value.*toArray)(changes);
    // The status answered is that of storing the field; the one from filling the array is dropped.
    return event.setProperty(QualifiedName(cChanges, 0), static_cast<const IValue&>(value));
}

template <class Change>
std::vector<Change> readChanges(const IBaseEvent& event, std::vector<Change> (Value::*fromArray)() const) {
    // The converter runs on a temporary Value and returns a vector by value, so nothing refers to
    // the temporary afterwards.
    return (event.getProperty(QualifiedName(cChanges, 0)).*fromArray)();
}

}  // namespace

// The type is set by the base constructor first and the source fields after it. The temporary
// NodeId lives until the base constructor has returned, which is long enough for init to use its
// address.
ServerBaseModelChangeEvent::ServerBaseModelChangeEvent()
    : BaseEventNotification(addressOfApiServerEvent(NodeId(0, cGeneralModelChangeEventType))) {
    initMembers();
}
// For subclasses and callers with their own event type; the standard source is filled in the same
// way.
ServerBaseModelChangeEvent::ServerBaseModelChangeEvent(const INodeId* eventType) : BaseEventNotification(eventType) {
    initMembers();
}
ServerBaseModelChangeEvent::~ServerBaseModelChangeEvent() {}
ObjectPointer<ServerBaseModelChangeEvent> ServerBaseModelChangeEvent::create() {
    return ObjectPointer<ServerBaseModelChangeEvent>(new (std::nothrow) ServerBaseModelChangeEvent());
}
// Runs inside the constructor, so field operations overridden in a further subclass are not
// reached from here. After it, report(nullptr) finds i=2253 in SourceNode and reports from the
// Server object.
void ServerBaseModelChangeEvent::initMembers() { fromServerObject(*this); }

// Passes its type up and leaves the source fields to the base constructor, so they are written
// once and need no step here.
ServerGeneralModelChangeEvent::ServerGeneralModelChangeEvent()
    : ServerBaseModelChangeEvent(addressOfApiServerEvent(NodeId(0, cGeneralModelChangeEventType))) {}
ServerGeneralModelChangeEvent::ServerGeneralModelChangeEvent(const INodeId* eventType)
    : ServerBaseModelChangeEvent(eventType) {}
ServerGeneralModelChangeEvent::~ServerGeneralModelChangeEvent() {}
ObjectPointer<ServerGeneralModelChangeEvent> ServerGeneralModelChangeEvent::create() {
    return ObjectPointer<ServerGeneralModelChangeEvent>(new (std::nothrow) ServerGeneralModelChangeEvent());
}
// Replaces the whole array; to add one change, read the present list with getChanges, extend it
// and set it again.
tagEnumStatusCode ServerGeneralModelChangeEvent::setChanges(const std::vector<ModelChangeStructureDataType>& changes) {
    return writeChanges(*this, changes, &Value::setModelChangeStructureDataTypeArray);
}
std::vector<ModelChangeStructureDataType> ServerGeneralModelChangeEvent::getChanges() {
    // The element type of the converter has to match the one in setChanges, since both work on the
    // same field.
    return readChanges(*this, &Value::getModelChangeStructureDataTypeArray);
}

// Derives directly from BaseEventNotification, not from the model change events, and therefore has
// to fill in the source itself.
ServerSemanticChangeEvent::ServerSemanticChangeEvent()
    : BaseEventNotification(addressOfApiServerEvent(NodeId(0, cSemanticChangeEventType))) {
    initMembers();
}
ServerSemanticChangeEvent::ServerSemanticChangeEvent(const INodeId* eventType) : BaseEventNotification(eventType) {
    initMembers();
}
ServerSemanticChangeEvent::~ServerSemanticChangeEvent() {}
ObjectPointer<ServerSemanticChangeEvent> ServerSemanticChangeEvent::create() {
    return ObjectPointer<ServerSemanticChangeEvent>(new (std::nothrow) ServerSemanticChangeEvent());
}
// Sets the same source as the model change events; a source set later by the caller replaces it.
void ServerSemanticChangeEvent::initMembers() { fromServerObject(*this); }
// Differs from the model change version only in the structure type, and with it in the converter
// chosen.
tagEnumStatusCode ServerSemanticChangeEvent::setChanges(const std::vector<SemanticChangeStructureDataType>& changes) {
    return writeChanges(*this, changes, &Value::setSemanticChangeStructureDataTypeArray);
}
std::vector<SemanticChangeStructureDataType> ServerSemanticChangeEvent::getChanges() {
    return readChanges(*this, &Value::getSemanticChangeStructureDataTypeArray);
}

}  // namespace Server
}  // namespace Velquin
