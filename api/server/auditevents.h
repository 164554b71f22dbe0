/* The audit events: node-less events (BaseEventNotification) of the audit
 * event types, each with its standard type, its default fields and texts
 * and typed accessors of the fields its type adds. Every accessor goes
 * through the virtual setProperty and getProperty of BaseEventNotification.
 *
 * A constructor with an event type lets an application raise a subtype of
 * the standard type; the defaults and texts are written all the same.
 * AuditEvent writes Time, ActionTimeStamp and ReceiveTime from one instant,
 * Severity 1 and ServerId (the application URI); Status, ClientAuditEntryId
 * and ClientUserId stay missing unless a class's defaults name them.
 *
 * The server's own endpoint and session handlers raise them while the
 * application's audit switch is on; they are filled and reported at once
 * and not kept. No lock of their own: one thread fills and reports a given
 * event. */
#ifndef VELQUIN_SERVER_AUDITEVENTS_H_
#define VELQUIN_SERVER_AUDITEVENTS_H_

#include <string>
#include <vector>

#include "event.h"
#include "../values/numericrange.h"
#include "../values/signedsoftwarecertificate.h"
#include "../values/useridentitytoken.h"

namespace Velquin {
namespace Server {

class MethodCallRequest;
class MethodCallTransaction;

class OSTRIK_EXPORT AuditEvent : public BaseEventNotification {
public:
    explicit AuditEvent(const INodeId* eventType);
    ~AuditEvent() override;

    tagEnumStatusCode setActionTimeStamp(const IDateTime* time);
    DateTime getActionTimeStamp() const;
    tagEnumStatusCode setStatus(bool status);
    bool getStatus() const;
    tagEnumStatusCode setServerId(std::string serverId);
    std::string getServerId() const;
    tagEnumStatusCode setClientAuditEntryId(std::string clientAuditEntryId);
    std::string getClientAuditEntryId() const;
    tagEnumStatusCode setClientUserId(std::string clientUserId);
    std::string getClientUserId() const;
};

class OSTRIK_EXPORT AuditSessionEvent : public AuditEvent {
public:
    explicit AuditSessionEvent(const INodeId* eventType);
    ~AuditSessionEvent() override;
    static ObjectPointer<AuditSessionEvent> create();

    tagEnumStatusCode setSessionId(const INodeId* sessionId);
    NodeId getSessionId() const;
};

class OSTRIK_EXPORT AuditCreateSessionEvent : public AuditSessionEvent {
public:
    AuditCreateSessionEvent();
    explicit AuditCreateSessionEvent(const INodeId* eventType);
    ~AuditCreateSessionEvent() override;
    static ObjectPointer<AuditCreateSessionEvent> create();

    tagEnumStatusCode setSecureChannelId(const std::string& secureChannelId);
    std::string getSecureChannelId() const;
    tagEnumStatusCode setClientCertificate(const IByteString* certificate);
    ByteString getClientCertificate() const;
    tagEnumStatusCode setClientCertificateThumbprint(const std::string& thumbprint);
    std::string getClientCertificateThumbprint() const;
    tagEnumStatusCode setRevisedSessionTimeout(const double& timeout);
    double getRevisedSessionTimeout() const;
};

class OSTRIK_EXPORT AuditUrlMismatchEvent : public AuditCreateSessionEvent {
public:
    AuditUrlMismatchEvent();
    explicit AuditUrlMismatchEvent(const INodeId* eventType);
    ~AuditUrlMismatchEvent() override;
    static ObjectPointer<AuditUrlMismatchEvent> create();

    tagEnumStatusCode setEndpointUrl(const std::string& endpointUrl);
    std::string getEndpointUrl() const;
};

class OSTRIK_EXPORT AuditActivateSessionEvent : public AuditSessionEvent {
public:
    AuditActivateSessionEvent();
    explicit AuditActivateSessionEvent(const INodeId* eventType);
    ~AuditActivateSessionEvent() override;
    static ObjectPointer<AuditActivateSessionEvent> create();

    // Null entries are skipped.
    tagEnumStatusCode setClientSoftwareCertificates(std::vector<const ISignedSoftwareCertificate*> certificates);
    std::vector<SignedSoftwareCertificate> getClientSoftwareCertificates() const;
    /* Stores a copy without its secret: the password of a user name token
     * and the data of an issued token are emptied, since every subscriber
     * of the Server object's events would see them. */
    tagEnumStatusCode setUserIdentityToken(const IUserIdentityToken* token);
    UserIdentityToken getUserIdentityToken() const;
};

class OSTRIK_EXPORT AuditCancelEvent : public AuditSessionEvent {
public:
    AuditCancelEvent();
    explicit AuditCancelEvent(const INodeId* eventType);
    ~AuditCancelEvent() override;
    static ObjectPointer<AuditCancelEvent> create();

    tagEnumStatusCode setRequestHandle(unsigned int requestHandle);
    unsigned int getRequestHandle() const;
};

class OSTRIK_EXPORT AuditOpenSecureChannelEvent : public AuditEvent {
public:
    AuditOpenSecureChannelEvent();
    explicit AuditOpenSecureChannelEvent(const INodeId* eventType);
    ~AuditOpenSecureChannelEvent() override;
    static ObjectPointer<AuditOpenSecureChannelEvent> create();

    tagEnumStatusCode setSecureChannelId(const std::string& secureChannelId);
    std::string getSecureChannelId() const;
    tagEnumStatusCode setClientCertificate(const IByteString* certificate);
    ByteString getClientCertificate() const;
    tagEnumStatusCode setClientCertificateThumbprint(const std::string& thumbprint);
    std::string getClientCertificateThumbprint() const;
    tagEnumStatusCode setRequestType(const int& requestType);
    int getRequestType() const;
    tagEnumStatusCode setSecurityPolicyUri(const std::string& securityPolicyUri);
    std::string getSecurityPolicyUri() const;
    tagEnumStatusCode setSecurityMode(const tagEnumMessageSecurityMode& securityMode);
    tagEnumMessageSecurityMode getSecurityMode() const;
    tagEnumStatusCode setRequestedLifetime(const double& lifetime);
    double getRequestedLifetime() const;
};

class OSTRIK_EXPORT AuditCertificateEvent : public AuditEvent {
public:
    explicit AuditCertificateEvent(const INodeId* eventType);
    ~AuditCertificateEvent() override;

    tagEnumStatusCode setCertificate(const IByteString* certificate);
    ByteString getCertificate() const;
};

class OSTRIK_EXPORT AuditCertificateDataMismatchEvent : public AuditCertificateEvent {
public:
    AuditCertificateDataMismatchEvent();
    explicit AuditCertificateDataMismatchEvent(const INodeId* eventType);
    ~AuditCertificateDataMismatchEvent() override;
    static ObjectPointer<AuditCertificateDataMismatchEvent> create();

    // Each also sets the Message ("Invalid hostname", "Invalid Uri"); the field's status is answered.
    tagEnumStatusCode setInvalidHostname(const std::string& hostname);
    std::string getInvalidHostname() const;
    tagEnumStatusCode setInvalidUri(const std::string& uri);
    std::string getInvalidUri() const;
};

#define VELQUIN_AUDIT_PLAIN_CLASS(Class, Base)              \
    class OSTRIK_EXPORT Class : public Base {               \
    public:                                                 \
        Class();                                            \
        explicit Class(const INodeId* eventType);           \
        ~Class() override;                                  \
        static ObjectPointer<Class> create();               \
    };
VELQUIN_AUDIT_PLAIN_CLASS(AuditCertificateExpiredEvent, AuditCertificateEvent)
VELQUIN_AUDIT_PLAIN_CLASS(AuditCertificateInvalidEvent, AuditCertificateEvent)
VELQUIN_AUDIT_PLAIN_CLASS(AuditCertificateMismatchEvent, AuditCertificateEvent)
VELQUIN_AUDIT_PLAIN_CLASS(AuditCertificateRevokedEvent, AuditCertificateEvent)
VELQUIN_AUDIT_PLAIN_CLASS(AuditCertificateUntrustedEvent, AuditCertificateEvent)

class OSTRIK_EXPORT AuditUpdateMethodEvent : public AuditEvent {
public:
    explicit AuditUpdateMethodEvent(const INodeId* eventType);
    ~AuditUpdateMethodEvent() override;
    static ObjectPointer<AuditUpdateMethodEvent> create();

    tagEnumStatusCode setMethodId(const INodeId* methodId);
    NodeId getMethodId() const;
    tagEnumStatusCode setInputArguments(std::vector<Value> arguments);
    std::vector<Value> getInputArguments() const;
    tagEnumStatusCode setComment(ILocalizedText* comment);
    LocalizedText getComment() const;
    /* ClientAuditEntryId and ClientUserId of the transaction (a call without
     * session: ClientUserId empty), SourceNode the called object, MethodId,
     * InputArguments, then Status the success flag, whose status is answered.
     * A null request or transaction: BadInvalidArgument, nothing written. */
    tagEnumStatusCode setMethodAuditInformation(const MethodCallRequest* request,
                                                const MethodCallTransaction* transaction, bool success);
};

VELQUIN_AUDIT_PLAIN_CLASS(AuditConditionAcknowledgeEvent, AuditUpdateMethodEvent)
VELQUIN_AUDIT_PLAIN_CLASS(AuditConditionCommentEvent, AuditUpdateMethodEvent)
VELQUIN_AUDIT_PLAIN_CLASS(AuditConditionConfirmEvent, AuditUpdateMethodEvent)

class OSTRIK_EXPORT AuditConditionEnableEvent : public AuditUpdateMethodEvent {
public:
    AuditConditionEnableEvent();
    explicit AuditConditionEnableEvent(const INodeId* eventType);
    ~AuditConditionEnableEvent() override;
    static ObjectPointer<AuditConditionEnableEvent> create();

    /* SourceName and Message of an enabling (true) or disabling, by a method
     * call (true) or by the server: "Method/Enable", "Internal/Disable", ...;
     * answers the Message's status. */
    tagEnumStatusCode setEnabledTexts(bool enabled, bool byMethod);
};

class OSTRIK_EXPORT AuditConditionRespondEvent : public AuditUpdateMethodEvent {
public:
    AuditConditionRespondEvent();
    explicit AuditConditionRespondEvent(const INodeId* eventType);
    ~AuditConditionRespondEvent() override;
    static ObjectPointer<AuditConditionRespondEvent> create();

    tagEnumStatusCode setSelectedResponse(int response);
    int getSelectedResponse() const;
};

class OSTRIK_EXPORT AuditConditionShelvingEvent : public AuditUpdateMethodEvent {
public:
    AuditConditionShelvingEvent();
    explicit AuditConditionShelvingEvent(const INodeId* eventType);
    ~AuditConditionShelvingEvent() override;
    static ObjectPointer<AuditConditionShelvingEvent> create();

    tagEnumStatusCode setShelvingTime(double shelvingTime);
    double getShelvingTime() const;
};

class OSTRIK_EXPORT AuditWriteUpdateEvent : public AuditEvent {
public:
    AuditWriteUpdateEvent();
    explicit AuditWriteUpdateEvent(const INodeId* eventType);
    ~AuditWriteUpdateEvent() override;
    static ObjectPointer<AuditWriteUpdateEvent> create();

    // Stored as UInt32.
    tagEnumStatusCode setAttributeId(tagEnumAttributeId attributeId);
    tagEnumAttributeId getAttributeId() const;
    // The range's text; null: BadInvalidArgument, nothing written.
    tagEnumStatusCode setIndexRange(const INumericRange* range);
    NumericRange getIndexRange() const;
    // The value as it is, of its own data type; null: BadInvalidArgument, nothing written.
    tagEnumStatusCode setNewValue(IValue* value);
    Value getNewValue() const;
    tagEnumStatusCode setOldValue(IValue* value);
    Value getOldValue() const;
};

#undef VELQUIN_AUDIT_PLAIN_CLASS

}  // namespace Server
}  // namespace Velquin

#endif
