/* The interface of every reportable event: its properties (the event
 * fields), the node it belongs to (null for node-less notifications), the
 * context that may restrict its delivery, the set of nodes it has reached
 * during one report, and the content filter target through which where
 * clauses read its fields. */
#ifndef IEVENT_H_
#define IEVENT_H_

#include "qx_types.h"

class EventContext;
class IContentFilterTarget;
class NodeIdStruct;
class QualifiedNameStruct;
class QxServerBaseNode;
class ValueStruct;

class IEvent {
public:
    virtual ~IEvent() {}
    virtual tagEnumStatusCode removeProperty_API(const QualifiedNameStruct* name) = 0;
    virtual tagEnumStatusCode setProperty_API(const QualifiedNameStruct* name, const ValueStruct* value) = 0;
    virtual tagEnumStatusCode getProperty_API(const QualifiedNameStruct* name, ValueStruct* value) const = 0;
    virtual QxServerBaseNode* getEventNode() = 0;
    virtual EventContext* getContext() = 0;
    virtual void setContext(EventContext* context) = 0;
    virtual void setNotified(const NodeIdStruct* nodeId) = 0;
    virtual bool isServerNotified() const = 0;
    virtual bool isNotified(const NodeIdStruct* nodeId) const = 0;
    virtual void clearNotifiedMap() = 0;
    // What an event filter's where clause is evaluated against; never null for a reportable event.
    virtual const IContentFilterTarget* getContentFilterTarget() const = 0;
    virtual tagEnumStatusCode report_API(QxServerBaseNode* node) = 0;
};

#endif
