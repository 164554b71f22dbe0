/* An event that is a node of the address space (class code 42): an Object
 * of BaseEventType or a subtype whose standard fields are its property
 * variables (EventId, EventType, SourceNode, SourceName, Time, ReceiveTime,
 * LocalTime, Message, Severity). Conditions and alarms derive from it.
 *
 * The properties are found again below the node on every call, by browse
 * name; each has four accessors: the variable (counted, or with a reference
 * for the flat interface), a typed getter that answers BadInvalidState when
 * the variable is missing or holds a value that is not a scalar of the
 * property's type, and a setter that writes the value with status Good and
 * both timestamps now.
 *
 * Locking: the accessors take no lock of their own; the variable lookups and
 * writes take the lifetime lock themselves. The registered event number is
 * read and written by the event registry under the lifetime lock only. */
#ifndef QXSERVERBASEEVENT_H_
#define QXSERVERBASEEVENT_H_

#include "core/server/ievent.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxservervariable.h"

class DataValueStruct;
class DateTimeStruct;
class LocalizedTextStruct;
class TimeZoneStruct;

class OSTRIK_EXPORT QxServerBaseEvent : public QxServerObject, public QxServerBaseEventBase {
public:
    QxServerBaseEvent();
    explicit QxServerBaseEvent(void* twin);
    ~QxServerBaseEvent() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerBaseEvent; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerBaseEvent || QxServerObject::isOfType(type);
    }

    /* Enters the address space as an instance of the type (BaseEventType
     * when null) with its members, then writes the default fields whatever
     * that answered: an empty EventId, SourceNode the Server object, an
     * empty SourceName, Time and ReceiveTime one and the same now, an empty
     * LocalTime and Message, Severity 1. Answers a bad insertion, else the
     * status of writing EventType. */
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    // Leaves the event registry, then drops every reference of the node.
    void clear() override;

    // ---- IEvent ----
    // Always BadInvalidState: the properties are nodes.
    tagEnumStatusCode removeProperty_API(const QualifiedNameStruct* name) override;
    /* Writes the value into the child variable of that browse name (status
     * Good, both timestamps now); BadInvalidState when there is none. */
    tagEnumStatusCode setProperty_API(const QualifiedNameStruct* name, const ValueStruct* value) override;
    // A copy of that variable's value; BadInvalidState when there is none.
    tagEnumStatusCode getProperty_API(const QualifiedNameStruct* name, ValueStruct* value) const override;
    QxServerBaseNode* getEventNode() override { return this; }
    const IContentFilterTarget* getContentFilterTarget() const override { return this; }
    // Reports from the node given, or from the Server object when it is null (BadInternalError without one).
    tagEnumStatusCode report_API(QxServerBaseNode* source) override;

    // ---- typed properties ----
#define QX_BASE_EVENT_PROPERTY(Name)                           \
    KwCmnPointer<QxServerVariable> get##Name##Var() const;     \
    QxServerVariable* get##Name##Var_API() const;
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

    // The bytes are a copy from the installed allocator (null for none); the caller frees them.
    tagEnumStatusCode getEventId_API(unsigned int* length, unsigned char** bytes) const;
    tagEnumStatusCode setEventId_API(unsigned int length, const unsigned char* bytes);
    tagEnumStatusCode getEventType_API(NodeIdStruct* out) const;
    tagEnumStatusCode setEventType_API(const NodeIdStruct* type);
    tagEnumStatusCode getSourceNode_API(NodeIdStruct* out) const;
    tagEnumStatusCode setSourceNode_API(const NodeIdStruct* node);
    /* Frees what *text holds (null or the installed allocator's memory),
     * then hands out a copy of the text, null for a null text. */
    tagEnumStatusCode getSourceName_API(char** text) const;
    tagEnumStatusCode setSourceName_API(const char* text);
    tagEnumStatusCode getTime_API(DateTimeStruct* out) const;
    tagEnumStatusCode setTime_API(const DateTimeStruct* time);
    tagEnumStatusCode getReceiveTime_API(DateTimeStruct* out) const;
    tagEnumStatusCode setReceiveTime_API(const DateTimeStruct* time);
    tagEnumStatusCode getLocalTime_API(TimeZoneStruct* out) const;
    tagEnumStatusCode setLocalTime_API(const TimeZoneStruct* zone);
    tagEnumStatusCode getMessage_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setMessage_API(const LocalizedTextStruct* message);
    tagEnumStatusCode getSeverity_API(unsigned short* out) const;
    tagEnumStatusCode setSeverity_API(unsigned short severity);

    /* The EventId as a number, its first four bytes little-endian (fewer
     * bytes fill the low end of a zero); 0 without a scalar ByteString. */
    unsigned int getEventIdInt() const;

    // The number the event registry holds the event under; 0 when it holds none. Under the lifetime lock.
    unsigned int getRegisteredEventNumber() const { return m_registeredEventNumber; }

private:
    friend class EventRegistry;

    KwCmnPointer<QxServerVariable> propertyVariable(const char* name) const;
    // The property's value when it is a scalar of dataType; BadInvalidState otherwise.
    tagEnumStatusCode readProperty(const char* name, unsigned short dataType, ValueStruct& out) const;
    tagEnumStatusCode writeProperty(const char* name, const ValueStruct& value);
    // A copy of the value with status Good and both timestamps now.
    static tagEnumStatusCode stamped(const ValueStruct& value, DataValueStruct& written);

    unsigned int m_registeredEventNumber;
};

#endif
