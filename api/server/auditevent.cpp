/*
 * Stateless helpers around raising an audit event. Two of them query the application, each taking
 * its handle for the one call and giving it back before returning; the other two turn a refusal's
 * status into an event object and send an event, logging when that does not succeed.
 */
#include "api/server/auditevent.h"

#include "api/values/applicationdescription.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApplicationSettings.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_enumeration_tables.h"

namespace Velquin {
namespace Server {
namespace Audit {

bool enabled() {
    void* application = QxBApplicationGetHandle(true);
    if (application == nullptr) return false;
    uint8_t on = 0;
    // A failed read counts as switched off; the result is kept in a local so that the handle is
    // released on either outcome.
    const bool read = QxBApplicationGetEnableAuditEvents(application, &on) == 0;
    QxBApplicationReleaseHandle(application);
    return read && on != 0;
}

std::string serverId() {
    void* application = QxBApplicationGetHandle(true);
    if (application == nullptr) return std::string();
    InnerApplicationDescription description;
    description.initInner(QxBApplicationGetDescriptionHandle(application));
    // Copied into a string of its own while the application handle is still held; a null
    // description handle gives an empty URI.
    const std::string uri = description.getInternHandle() != nullptr ? description.getApplicationUri() : "";
    QxBApplicationReleaseHandle(application);
    return uri;
}

ObjectPointer<AuditCertificateEvent> certificateEvent(tagEnumStatusCode status) {
    // Only the upper 16 bits select the class, so info bits do not matter: 0x801A0400 is matched
    // as 0x801A0000. Any status not listed, even a good one, ends in the default class.
    switch (static_cast<unsigned int>(status) & 0xFFFF0000u) {
        case OpcUa_BadCertificateTimeInvalid:
        case OpcUa_BadCertificateIssuerTimeInvalid:
            return AuditCertificateExpiredEvent::create();
        case OpcUa_BadCertificateHostNameInvalid:
        case OpcUa_BadCertificateUriInvalid:
            return AuditCertificateDataMismatchEvent::create();
        case OpcUa_BadCertificateUntrusted:
            return AuditCertificateUntrustedEvent::create();
        case OpcUa_BadCertificateRevocationUnknown:
        case OpcUa_BadCertificateIssuerRevocationUnknown:
        case OpcUa_BadCertificateRevoked:
        case OpcUa_BadCertificateIssuerRevoked:
            return AuditCertificateRevokedEvent::create();
        case OpcUa_BadCertificateUseNotAllowed:
        case OpcUa_BadCertificateIssuerUseNotAllowed:
            return AuditCertificateMismatchEvent::create();
        default:
            return AuditCertificateInvalidEvent::create();
    }
}

tagEnumStatusCode report(IBaseEvent* event) {
    const tagEnumStatusCode status =
        event != nullptr ? event->report(nullptr) : static_cast<tagEnumStatusCode>(OpcUa_BadOutOfMemory);
    // The top two bits are the severity, so uncertain results (0x40000000) are logged as well as
    // bad ones.
    if ((static_cast<unsigned int>(status) & 0xC0000000u) != 0)
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Api, "Api",
                      "An audit event could not be reported: " << QxGetEnumStatusCodeString(status));
    return status;
}

}  // namespace Audit
}  // namespace Server
}  // namespace Velquin
