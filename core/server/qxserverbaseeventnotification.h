/* A node-less event notification (class code 103): an event that is not a
 * node of the address space, such as a model or semantic change event. Its
 * fields are kept by browse name; the standard fields are set by init_API and
 * the typed setters, further ones by setProperty_API.
 *
 * The event answers the content filter evaluator itself: its type definition
 * is its EventType field, and a one-element browse path with the Value
 * attribute names a field. */
#ifndef QXSERVERBASEEVENTNOTIFICATION_H_
#define QXSERVERBASEEVENTNOTIFICATION_H_

#include <map>
#include <string>
#include <utility>

#include "core/application/ApiObject.h"
#include "core/server/ievent.h"
#include "core/server/iqueryfiltertarget.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/timezonestruct.h"
#include "core/types/valuestruct.h"

class OSTRIK_EXPORT QxServerBaseEventNotification : public ApiObject,
                                                    public QxServerBaseEventBase,
                                                    public IContentFilterTarget {
public:
    // For the core: the default fields of a BaseEventType (i=2041).
    QxServerBaseEventNotification();
    // For a public twin: no fields until its init_API.
    explicit QxServerBaseEventNotification(void* twin);
    ~QxServerBaseEventNotification() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerBaseEventNotification; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerBaseEventNotification; }

    /* The default fields, in this order: SourceNode the Server object, an
     * empty SourceName, Time and ReceiveTime now, an empty LocalTime, an
     * empty Message, Severity 1, an empty EventId, then the EventType when
     * one is given. Other fields are kept. Answers the status of the
     * EventType when one is given, else that of the EventId. */
    virtual tagEnumStatusCode init_API(const NodeIdStruct* eventType);

    /* Typed fields. A getter answers BadInvalidState when the field is
     * absent or not a scalar of its type; EventId's bytes are a copy from
     * the installed allocator (null when empty), which the caller frees. */
    tagEnumStatusCode getEventId(unsigned int* length, unsigned char** bytes) const;
    tagEnumStatusCode getEventType(NodeIdStruct* out) const;
    tagEnumStatusCode getSourceNode(NodeIdStruct* out) const;
    // A null text as "".
    tagEnumStatusCode getSourceName(std::string& out) const;
    tagEnumStatusCode getTime(DateTimeStruct* out) const;
    tagEnumStatusCode getReceiveTime(DateTimeStruct* out) const;
    tagEnumStatusCode getLocalTime(TimeZoneStruct* out) const;
    tagEnumStatusCode getMessage(LocalizedTextStruct* out) const;
    tagEnumStatusCode getSeverity(unsigned short* out) const;
    tagEnumStatusCode setEventId(const ByteStringStruct& id);
    tagEnumStatusCode setEventType(const NodeIdStruct& type);
    tagEnumStatusCode setLocalTime(const TimeZoneStruct& zone);
    tagEnumStatusCode setSourceNode(const NodeIdStruct& nodeId);
    tagEnumStatusCode setSourceName(const std::string& name);
    tagEnumStatusCode setTime(const DateTimeStruct& time);
    tagEnumStatusCode setReceiveTime(const DateTimeStruct& time);
    tagEnumStatusCode setMessage(const LocalizedTextStruct& message);
    tagEnumStatusCode setSeverity(unsigned short severity);

    // ---- IEvent ----
    // Bad when there is no such field.
    tagEnumStatusCode removeProperty_API(const QualifiedNameStruct* name) override;
    // Stores a copy under the browse name; BadInvalidArgument for null arguments or a name without text.
    tagEnumStatusCode setProperty_API(const QualifiedNameStruct* name, const ValueStruct* value) override;
    // A copy of the field; Bad when there is none.
    tagEnumStatusCode getProperty_API(const QualifiedNameStruct* name, ValueStruct* value) const override;
    QxServerBaseNode* getEventNode() override { return nullptr; }
    const IContentFilterTarget* getContentFilterTarget() const override { return this; }
    /* Hands the event to the node's reportEvent_API, the Server object's when
     * the node is null (BadInternalError when there is none). */
    tagEnumStatusCode report_API(QxServerBaseNode* source) override;

    // ---- IContentFilterTarget ----
    // The EventType field; BadInvalidState when it is absent or no NodeId.
    tagEnumStatusCode getTypeDefinitionId(NodeIdStruct* typeId) const override;
    /* A one-element browse path with the Value attribute reads that field
     * (Bad when absent); any other path or attribute answers Good and leaves
     * the value as it was. BadInvalidArgument for a null value. */
    tagEnumStatusCode getAttributeValue(const QualifiedNameStruct* names, unsigned int count,
                                        tagEnumAttributeId attributeId, ValueStruct* value) const override;

    size_t getFieldCount() const;

private:
    typedef std::pair<unsigned short, std::string> FieldKey;
    tagEnumStatusCode setField(const char* name, const ValueStruct& value);
    // The field when it is a scalar of dataType; BadInvalidState otherwise.
    tagEnumStatusCode readField(const char* name, unsigned short dataType, ValueStruct& out) const;
    static bool keyOf(const QualifiedNameStruct* name, FieldKey& key);

    mutable NaltoUtil::Sync m_fieldSync;  // the field map
    std::map<FieldKey, ValueStruct> m_fields;
};

#endif
