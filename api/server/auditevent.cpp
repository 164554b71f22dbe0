#include "api/server/auditevent.h"

#include "api/server/session.h"
#include "api/value.h"
#include "api/values/applicationdescription.h"
#include "api/values/bytestring.h"
#include "api/values/datetime.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApplicationSettings.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEventApi.h"
#include "capi/QxServerSessionApi.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"

namespace Velquin {
namespace Server {

namespace {

const unsigned int cAuditCertificateDataMismatchEventType = 2082;
const unsigned int cAuditCertificateExpiredEventType = 2085;
const unsigned int cAuditCertificateInvalidEventType = 2086;
const unsigned int cAuditCertificateUntrustedEventType = 2087;
const unsigned int cAuditCertificateRevokedEventType = 2088;
const unsigned int cAuditCertificateMismatchEventType = 2089;

bool isBad(unsigned int status) { return (status & 0xC0000000u) != 0; }

// The server's application URI: the ServerId of its audit events.
std::string serverId() {
    void* application = QxBApplicationGetHandle(true);
    if (application == nullptr) return std::string();
    InnerApplicationDescription description;
    description.initInner(QxBApplicationGetDescriptionHandle(application));
    const std::string uri = description.getInternHandle() != nullptr ? description.getApplicationUri() : "";
    QxBApplicationReleaseHandle(application);
    return uri;
}

}  // namespace

bool AuditEvent::enabled() {
    void* application = QxBApplicationGetHandle(true);
    if (application == nullptr) return false;
    uint8_t on = 0;
    const bool read = QxBApplicationGetEnableAuditEvents(application, &on) == 0;
    QxBApplicationReleaseHandle(application);
    return read && on != 0;
}

unsigned int AuditEvent::certificateEventType(tagEnumStatusCode status) {
    switch (static_cast<unsigned int>(status) & 0xFFFF0000u) {
        case OpcUa_BadCertificateTimeInvalid:
        case OpcUa_BadCertificateIssuerTimeInvalid:
            return cAuditCertificateExpiredEventType;
        case OpcUa_BadCertificateHostNameInvalid:
        case OpcUa_BadCertificateUriInvalid:
            return cAuditCertificateDataMismatchEventType;
        case OpcUa_BadCertificateUntrusted:
            return cAuditCertificateUntrustedEventType;
        case OpcUa_BadCertificateRevocationUnknown:
        case OpcUa_BadCertificateIssuerRevocationUnknown:
        case OpcUa_BadCertificateRevoked:
        case OpcUa_BadCertificateIssuerRevoked:
            return cAuditCertificateRevokedEventType;
        case OpcUa_BadCertificateUseNotAllowed:
        case OpcUa_BadCertificateIssuerUseNotAllowed:
            return cAuditCertificateMismatchEventType;
        default:
            return cAuditCertificateInvalidEventType;
    }
}

AuditEvent::AuditEvent(unsigned int eventType, tagEnumStatusCode status, const std::string& sourceName,
                       const std::string& clientAuditEntryId, const std::string& clientUserId)
    : m_notification(QxSBaseEventNotification_Internal_Construct(nullptr, true)), m_status(0) {
    if (m_notification == nullptr) {
        note(OpcUa_BadOutOfMemory);
        return;
    }
    const NodeId type(0, eventType);
    unsigned int initialized = 0;
    note(QxSBaseEventNotificationInit(m_notification, static_cast<const NodeIdStruct*>(type.getInternHandle()),
                                      &initialized));
    note(initialized);
    setString("SourceName", sourceName);
    Value now;
    const DateTime time = DateTime::getUtcNow();
    note(static_cast<unsigned int>(now.setDateTime(&time)));
    set("ActionTimeStamp", now);
    Value good;
    note(static_cast<unsigned int>(good.setBoolean(!isBad(static_cast<unsigned int>(status)))));
    set("Status", good);
    setString("ServerId", serverId());
    setString("ClientAuditEntryId", clientAuditEntryId);
    setString("ClientUserId", clientUserId);
}

AuditEvent::~AuditEvent() {
    if (m_notification != nullptr) QxBRelease(m_notification);
}

void AuditEvent::note(unsigned int status) {
    if (!isBad(m_status) && isBad(status)) m_status = status;
}

void AuditEvent::set(const char* name, const IValue& value) {
    if (m_notification == nullptr) return;
    const QualifiedName browseName(name, 0);
    unsigned int stored = 0;
    note(QxSBaseEventNotificationSetProperty(m_notification,
                                             static_cast<const QualifiedNameStruct*>(browseName.getInternHandle()),
                                             static_cast<const ValueStruct*>(value.getInternHandle()), &stored));
    note(stored);
}

void AuditEvent::setString(const char* name, const std::string& text) {
    Value value;
    note(static_cast<unsigned int>(value.setString(text)));
    set(name, value);
}

void AuditEvent::setByteString(const char* name, const IByteString* bytes) {
    Value value;
    const ByteString copy = bytes != nullptr ? ByteString(bytes) : ByteString();
    note(static_cast<unsigned int>(value.setByteString(copy)));
    set(name, value);
}

void AuditEvent::setNodeId(const char* name, const INodeId* id) {
    Value value;
    const NodeId copy = id != nullptr ? NodeId(id) : NodeId();
    note(static_cast<unsigned int>(value.setNodeId(&copy)));
    set(name, value);
}

void AuditEvent::setSession(const Session* session, bool withRevisedTimeout) {
    if (session == nullptr) return;
    NodeId id;
    if (QxSSessionGetId(session->getCoreHandle(), static_cast<NodeIdStruct*>(id.getInternHandle())) == 0)
        setNodeId("SessionId", &id);
    double timeout = 0;
    if (withRevisedTimeout && QxSSessionGetTimeout(session->getCoreHandle(), &timeout) == 0) {
        Value value;
        note(static_cast<unsigned int>(value.setDouble(timeout)));
        set("RevisedSessionTimeout", value);
    }
}

tagEnumStatusCode AuditEvent::report() {
    if (m_notification != nullptr && !isBad(m_status)) {
        unsigned int reported = 0;
        note(QxSIBaseEventReport(m_notification, nullptr, &reported));
        note(reported);
    }
    if (isBad(m_status))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Api, "Api",
                      "An audit event could not be reported: "
                          << QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(m_status)));
    return static_cast<tagEnumStatusCode>(m_status);
}

}  // namespace Server
}  // namespace Velquin
