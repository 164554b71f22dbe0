/* The server's events as the application builds and reports them.
 *
 *  - IBaseEvent: what every reportable event offers: the nine fields of
 *    BaseEventType by type, any field by its browse name, and report.
 *  - BaseEventNotification: an event that is no node (class code 103); its
 *    fields are a table of its core object, one value per browse name.
 *    Every typed setter writes through the virtual setProperty (reference
 *    form, which calls the pointer form), every typed getter reads through
 *    the virtual getProperty, so an override of these sees every field.
 *  - EventNotification: a holder that is set once, from an event type (it
 *    then makes a BaseEventNotification) or from an event Object node, and
 *    is reported by BaseNode::reportEvent.
 *  - BaseEvent: an event that is an Object node (class code 42); its fields
 *    are its property Variables, made by init from the event type. The base
 *    of the condition classes.
 *  - ServerBaseModelChangeEvent, ServerGeneralModelChangeEvent and
 *    ServerSemanticChangeEvent: node-less model and semantic change events
 *    from the Server object, with their Changes field.
 *
 * Handles follow the pattern of BaseNode (basenode.h): X() makes the core
 * object, X(void*) wraps one the core made (the Creator), X(bool) builds the
 * handle alone for a subclass, X::create() answers a new X.
 *
 * A missing or mistyped field reads as the empty value of its type. A null
 * name or value answers BadInvalidArgument and writes nothing. No lock of
 * their own: one thread fills and reports a given event at a time; report
 * takes the address space's locks inside the core, from any thread. */
#ifndef VELQUIN_SERVER_EVENT_H_
#define VELQUIN_SERVER_EVENT_H_

#include <string>
#include <vector>

#include "nodeclasses.h"
#include "../value.h"
#include "../values/bytestring.h"
#include "../values/datetime.h"
#include "../values/localizedtext.h"
#include "../values/modelchangestructuredatatype.h"
#include "../values/nodeid.h"
#include "../values/qualifiedname.h"
#include "../values/semanticchangestructuredatatype.h"
#include "../values/timezone.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class Variable;

class OSTRIK_EXPORT IBaseEvent {
public:
    virtual ~IBaseEvent();

    virtual ByteString getEventId() const = 0;
    virtual tagEnumStatusCode setEventId(const IByteString* eventId) = 0;
    virtual NodeId getEventType() const = 0;
    virtual tagEnumStatusCode setEventType(const INodeId* eventType) = 0;
    virtual tagEnumStatusCode setEventType(const INodeId& eventType) = 0;
    virtual NodeId getSourceNode() const = 0;
    virtual tagEnumStatusCode setSourceNode(const INodeId* sourceNode) = 0;
    virtual tagEnumStatusCode setSourceNode(const INodeId& sourceNode) = 0;
    virtual std::string getSourceName() const = 0;
    virtual tagEnumStatusCode setSourceName(const std::string& sourceName) = 0;
    virtual DateTime getTime() const = 0;
    virtual tagEnumStatusCode setTime(const IDateTime* time) = 0;
    virtual tagEnumStatusCode setTime(const IDateTime& time) = 0;
    virtual DateTime getReceiveTime() const = 0;
    virtual tagEnumStatusCode setReceiveTime(const IDateTime* receiveTime) = 0;
    virtual tagEnumStatusCode setReceiveTime(const IDateTime& receiveTime) = 0;
    virtual TimeZone getLocalTime() const = 0;
    virtual tagEnumStatusCode setLocalTime(const ITimeZone* localTime) = 0;
    virtual tagEnumStatusCode setLocalTime(const ITimeZone& localTime) = 0;
    virtual LocalizedText getMessage() const = 0;
    virtual tagEnumStatusCode setMessage(const ILocalizedText* message) = 0;
    virtual tagEnumStatusCode setMessage(const ILocalizedText& message) = 0;
    virtual unsigned short getSeverity() const = 0;
    virtual tagEnumStatusCode setSeverity(unsigned short severity) = 0;

    // Any field by browse name; a missing one reads as an empty value.
    virtual Value getProperty(const IQualifiedName& name) const = 0;
    virtual tagEnumStatusCode setProperty(const IQualifiedName& name, const IValue* value) = 0;
    virtual tagEnumStatusCode setProperty(const IQualifiedName& name, const IValue& value) = 0;
    virtual tagEnumStatusCode removeProperty(const IQualifiedName& name) = 0;

    /* Delivers the event from the node of sourceNode; null: the SourceNode
     * field, and when that is null the Server object (ns=0;i=2253). A
     * NodeId that names no node reports from the Server object. An event
     * without EventId (missing or empty) gets a new 16-byte GUID first. */
    virtual tagEnumStatusCode report(const INodeId* sourceNode) = 0;
};

class OSTRIK_EXPORT BaseEventNotification : public IBaseEvent, public Base {
public:
    // A new node-less event of that type (init's status is dropped; null: no fields at all).
    explicit BaseEventNotification(const INodeId* eventType);
    // The twin of the core event notification handle (the Creator's form).
    explicit BaseEventNotification(void* handle);
    // The handle alone: a subclass makes and registers its core object.
    explicit BaseEventNotification(bool);
    ~BaseEventNotification() override;
    static ObjectPointer<BaseEventNotification> create(const INodeId* eventType);

    ByteString getEventId() const override;
    tagEnumStatusCode setEventId(const IByteString* eventId) override;
    NodeId getEventType() const override;
    tagEnumStatusCode setEventType(const INodeId* eventType) override;
    tagEnumStatusCode setEventType(const INodeId& eventType) override;
    NodeId getSourceNode() const override;
    tagEnumStatusCode setSourceNode(const INodeId* sourceNode) override;
    tagEnumStatusCode setSourceNode(const INodeId& sourceNode) override;
    std::string getSourceName() const override;
    tagEnumStatusCode setSourceName(const std::string& sourceName) override;
    DateTime getTime() const override;
    tagEnumStatusCode setTime(const IDateTime* time) override;
    tagEnumStatusCode setTime(const IDateTime& time) override;
    DateTime getReceiveTime() const override;
    tagEnumStatusCode setReceiveTime(const IDateTime* receiveTime) override;
    tagEnumStatusCode setReceiveTime(const IDateTime& receiveTime) override;
    TimeZone getLocalTime() const override;
    tagEnumStatusCode setLocalTime(const ITimeZone* localTime) override;
    tagEnumStatusCode setLocalTime(const ITimeZone& localTime) override;
    LocalizedText getMessage() const override;
    tagEnumStatusCode setMessage(const ILocalizedText* message) override;
    tagEnumStatusCode setMessage(const ILocalizedText& message) override;
    unsigned short getSeverity() const override;
    tagEnumStatusCode setSeverity(unsigned short severity) override;
    Value getProperty(const IQualifiedName& name) const override;
    // Stores a copy under the name (namespace and text), replacing one there.
    tagEnumStatusCode setProperty(const IQualifiedName& name, const IValue* value) override;
    tagEnumStatusCode setProperty(const IQualifiedName& name, const IValue& value) override;
    // A field that is not there: Bad.
    tagEnumStatusCode removeProperty(const IQualifiedName& name) override;
    tagEnumStatusCode report(const INodeId* sourceNode) override;

    /* Writes the nine standard fields anew (EventType the type; SourceNode
     * the Server object, SourceName "", Time and ReceiveTime one instant of
     * now, Severity 1, the rest empty); other fields stay. A null type:
     * BadInvalidArgument, nothing changes. */
    virtual tagEnumStatusCode init(const INodeId* eventType);
};

class OSTRIK_EXPORT EventNotification : public Base {
public:
    // Empty: neither an event node nor a notification.
    EventNotification();
    explicit EventNotification(void* handle);
    explicit EventNotification(bool);
    ~EventNotification() override;
    static ObjectPointer<EventNotification> create();

    /* Set once (else BadInvalidState; null: BadInvalidArgument): an Object
     * that is an instance of BaseEventType or a subtype is held as it is,
     * an ObjectType gives a new notification of that event type; any other
     * node, or an Object of no event type, BadNodeClassInvalid. */
    tagEnumStatusCode init(BaseNode* node);
    // Set once (else BadInvalidState): a new notification of that event type.
    tagEnumStatusCode initFromTypeId(const INodeId* eventType);
    /* The fields of the held notification. Holding an event node, or
     * nothing: BadInvalidState; a null name or value: BadInvalidArgument.
     * A missing field reads as Good and an empty value. */
    tagEnumStatusCode setEventFieldValue(const IQualifiedName* name, const IValue* value);
    tagEnumStatusCode removeEventField(const IQualifiedName* name);
    tagEnumStatusCode getEventFieldValue(const IQualifiedName* name, IValue* value) const;

protected:
    void initMembers();

private:
    friend class BaseNode;

    BaseNode* m_eventNode;
    BaseEventNotification* m_notification;
};

class OSTRIK_EXPORT BaseEvent : public Object, public IBaseEvent {
public:
    // A new core event node; init (null: BaseEventType) gives it its type and properties.
    BaseEvent();
    explicit BaseEvent(void* handle);
    explicit BaseEvent(bool);
    ~BaseEvent() override;
    static ObjectPointer<BaseEvent> create();

    /* Each field is the property Variable of its browse name. A setter
     * writes the value with the source time stamp now; without that
     * property (before init) it answers BadInvalidState and a getter the
     * empty value. */
    ByteString getEventId() const override;
    tagEnumStatusCode setEventId(const IByteString* eventId) override;
    NodeId getEventType() const override;
    tagEnumStatusCode setEventType(const INodeId* eventType) override;
    tagEnumStatusCode setEventType(const INodeId& eventType) override;
    NodeId getSourceNode() const override;
    tagEnumStatusCode setSourceNode(const INodeId* sourceNode) override;
    tagEnumStatusCode setSourceNode(const INodeId& sourceNode) override;
    std::string getSourceName() const override;
    tagEnumStatusCode setSourceName(const std::string& sourceName) override;
    DateTime getTime() const override;
    tagEnumStatusCode setTime(const IDateTime* time) override;
    tagEnumStatusCode setTime(const IDateTime& time) override;
    DateTime getReceiveTime() const override;
    tagEnumStatusCode setReceiveTime(const IDateTime* receiveTime) override;
    tagEnumStatusCode setReceiveTime(const IDateTime& receiveTime) override;
    TimeZone getLocalTime() const override;
    tagEnumStatusCode setLocalTime(const ITimeZone* localTime) override;
    tagEnumStatusCode setLocalTime(const ITimeZone& localTime) override;
    LocalizedText getMessage() const override;
    tagEnumStatusCode setMessage(const ILocalizedText* message) override;
    tagEnumStatusCode setMessage(const ILocalizedText& message) override;
    unsigned short getSeverity() const override;
    tagEnumStatusCode setSeverity(unsigned short severity) override;
    // The value of the child Variable of that browse name; none: an empty value.
    Value getProperty(const IQualifiedName& name) const override;
    // No child Variable of that browse name (an Object does not count): BadInvalidArgument.
    tagEnumStatusCode setProperty(const IQualifiedName& name, const IValue* value) override;
    tagEnumStatusCode setProperty(const IQualifiedName& name, const IValue& value) override;
    // Properties are nodes: BadNotSupported for any name, nothing removed.
    tagEnumStatusCode removeProperty(const IQualifiedName& name) override;
    tagEnumStatusCode report(const INodeId* sourceNode) override;

    // The property Variables; null when the node has none of that name.
    ObjectPointer<Variable> getEventIdVar();
    ObjectPointer<const Variable> getEventIdVar() const;
    ObjectPointer<Variable> getEventTypeVar();
    ObjectPointer<const Variable> getEventTypeVar() const;
    ObjectPointer<Variable> getSourceNodeVar();
    ObjectPointer<const Variable> getSourceNodeVar() const;
    ObjectPointer<Variable> getSourceNameVar();
    ObjectPointer<const Variable> getSourceNameVar() const;
    ObjectPointer<Variable> getTimeVar();
    ObjectPointer<const Variable> getTimeVar() const;
    ObjectPointer<Variable> getReceiveTimeVar();
    ObjectPointer<const Variable> getReceiveTimeVar() const;
    ObjectPointer<Variable> getLocalTimeVar();
    ObjectPointer<const Variable> getLocalTimeVar() const;
    ObjectPointer<Variable> getMessageVar();
    ObjectPointer<const Variable> getMessageVar() const;
    ObjectPointer<Variable> getSeverityVar();
    ObjectPointer<const Variable> getSeverityVar() const;
};

// A model change event from the Server object: SourceName "Server", SourceNode ns=0;i=2253.
class OSTRIK_EXPORT ServerBaseModelChangeEvent : public BaseEventNotification {
public:
    // GeneralModelChangeEventType.
    ServerBaseModelChangeEvent();
    explicit ServerBaseModelChangeEvent(const INodeId* eventType);
    ~ServerBaseModelChangeEvent() override;
    static ObjectPointer<ServerBaseModelChangeEvent> create();

protected:
    // SourceName and SourceNode of the Server object, through the virtual setters; statuses dropped.
    void initMembers();
};

class OSTRIK_EXPORT ServerGeneralModelChangeEvent : public ServerBaseModelChangeEvent {
public:
    ServerGeneralModelChangeEvent();
    explicit ServerGeneralModelChangeEvent(const INodeId* eventType);
    ~ServerGeneralModelChangeEvent() override;
    static ObjectPointer<ServerGeneralModelChangeEvent> create();

    // The Changes field (an empty vector writes an empty array).
    tagEnumStatusCode setChanges(const std::vector<ModelChangeStructureDataType>& changes);
    // Missing or mistyped: empty.
    std::vector<ModelChangeStructureDataType> getChanges();
};

class OSTRIK_EXPORT ServerSemanticChangeEvent : public BaseEventNotification {
public:
    // SemanticChangeEventType.
    ServerSemanticChangeEvent();
    explicit ServerSemanticChangeEvent(const INodeId* eventType);
    ~ServerSemanticChangeEvent() override;
    static ObjectPointer<ServerSemanticChangeEvent> create();

    tagEnumStatusCode setChanges(const std::vector<SemanticChangeStructureDataType>& changes);
    std::vector<SemanticChangeStructureDataType> getChanges();

protected:
    void initMembers();
};

}  // namespace Server
}  // namespace Velquin

#endif
