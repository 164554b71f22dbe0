/* The audit events that the library's endpoint and session report by
 * default when the application has audit events on: a node-less event of
 * an audit event type with its fields by browse name, reported at the
 * Server object. Not part of the interface: the defaults of Endpoint and
 * Session use it. */
#ifndef VELQUIN_SERVER_AUDITEVENT_H_
#define VELQUIN_SERVER_AUDITEVENT_H_

#include <string>

#include "qx_enumerations.h"

namespace Velquin {

class IByteString;
class INodeId;
class IValue;

namespace Server {

class Session;

class AuditEvent {
public:
    // Whether the application reports audit events (no application: no).
    static bool enabled();
    // The audit certificate event type (ns 0) that matches a refusal of a certificate with status.
    static unsigned int certificateEventType(tagEnumStatusCode status);

    /* An event of the type (ns 0) with the fields of every audit event:
     * ActionTimeStamp now, Status (whether status is good), ServerId (the
     * server's application URI), ClientAuditEntryId and ClientUserId. */
    AuditEvent(unsigned int eventType, tagEnumStatusCode status, const std::string& sourceName,
               const std::string& clientAuditEntryId, const std::string& clientUserId);
    ~AuditEvent();

    // Each stores one field; the first that fails is what report answers.
    void set(const char* name, const IValue& value);
    void setString(const char* name, const std::string& text);
    void setByteString(const char* name, const IByteString* bytes);
    void setNodeId(const char* name, const INodeId* id);
    // SessionId, and RevisedSessionTimeout when asked for, of the session; nothing for a null session.
    void setSession(const Session* session, bool withRevisedTimeout);

    // Reports the event at the Server object; the first failure since construction, or the report's status.
    tagEnumStatusCode report();

private:
    AuditEvent(const AuditEvent&) = delete;
    AuditEvent& operator=(const AuditEvent&) = delete;
    void note(unsigned int status);

    void* m_notification;
    unsigned int m_status;
};

}  // namespace Server
}  // namespace Velquin

#endif
