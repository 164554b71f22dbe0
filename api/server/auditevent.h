/* What the server's own handlers need to raise audit events: the audit
 * switch, the ServerId, the certificate event class of a refusal and a
 * report that says in a Warning record when it fails. Not part of the
 * interface. */
#ifndef VELQUIN_SERVER_AUDITEVENT_H_
#define VELQUIN_SERVER_AUDITEVENT_H_

#include <string>

#include "api/server/auditevents.h"

namespace Velquin {
namespace Server {
namespace Audit {

// Whether the application reports audit events (no application: no).
bool enabled();
// The server's application URI (no application: empty).
std::string serverId();
// A new event of the certificate audit event class that matches a refusal with that status.
ObjectPointer<AuditCertificateEvent> certificateEvent(tagEnumStatusCode status);
// Reports from the Server object (null source node); a failure is written as a Warning record.
tagEnumStatusCode report(IBaseEvent* event);

}  // namespace Audit
}  // namespace Server
}  // namespace Velquin

#endif
