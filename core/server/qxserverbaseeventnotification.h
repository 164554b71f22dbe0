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
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/valuestruct.h"

class OSTRIK_EXPORT QxServerBaseEventNotification : public ApiObject,
                                                    public QxServerBaseEventBase,
                                                    public IContentFilterTarget {
public:
    QxServerBaseEventNotification();
    explicit QxServerBaseEventNotification(void* twin);
    ~QxServerBaseEventNotification() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerBaseEventNotification; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerBaseEventNotification; }

    /* The default fields, in this order: SourceNode the Server object, an
     * empty SourceName, Time and ReceiveTime now, an empty LocalTime, an
     * empty Message, Severity 1, an empty EventId, then the EventType when
     * one is given. Earlier fields are dropped. */
    virtual tagEnumStatusCode init_API(const NodeIdStruct* eventType);
    tagEnumStatusCode setSourceNode(const NodeIdStruct& nodeId);
    tagEnumStatusCode setSourceName(const std::string& name);
    tagEnumStatusCode setTime(const DateTimeStruct& time);
    tagEnumStatusCode setReceiveTime(const DateTimeStruct& time);
    tagEnumStatusCode setMessage(const LocalizedTextStruct& message);
    tagEnumStatusCode setSeverity(unsigned short severity);

    // ---- IEvent ----
    // BadNoEntryExists when there is no such field.
    tagEnumStatusCode removeProperty_API(const QualifiedNameStruct* name) override;
    // Stores a copy under the browse name; BadInvalidArgument for null arguments or a name without text.
    tagEnumStatusCode setProperty_API(const QualifiedNameStruct* name, const ValueStruct* value) override;
    // A copy of the field; BadNoEntryExists when there is none.
    tagEnumStatusCode getProperty_API(const QualifiedNameStruct* name, ValueStruct* value) const override;
    QxServerBaseNode* getEventNode() override { return nullptr; }
    const IContentFilterTarget* getContentFilterTarget() const override { return this; }
    /* Hands the event to the node's reportEvent_API, the Server object's when
     * the node is null (BadInternalError when there is none). */
    tagEnumStatusCode report_API(QxServerBaseNode* source) override;

    // ---- IContentFilterTarget ----
    tagEnumStatusCode getTypeDefinitionId(NodeIdStruct* typeId) const override;
    tagEnumStatusCode getAttributeValue(const QualifiedNameStruct* names, unsigned int count,
                                        tagEnumAttributeId attributeId, ValueStruct* value) const override;

    size_t getFieldCount() const;

private:
    typedef std::pair<unsigned short, std::string> FieldKey;
    tagEnumStatusCode setField(const char* name, const ValueStruct& value);
    static bool keyOf(const QualifiedNameStruct* name, FieldKey& key);

    mutable NaltoUtil::Sync m_fieldSync;  // the field map
    std::map<FieldKey, ValueStruct> m_fields;
};

#endif
