/*
 * Builds the server's audit events and gives typed access to their fields, which are kept as
 * properties of the event base. A setter and its getter meet through the same namespace-0 name and
 * the same Value type, so both sides must change together. Constructors run from AuditEvent
 * downwards: times, severity and server id are written first, then a class's own source, user id
 * and message, and later setter calls may replace these. Method events are completed by
 * setMethodAuditInformation from the request and its transaction; other details come from the code
 * that raises the event.
 */
#include "api/server/auditevents.h"

#include <new>

#include "api/server/auditevent.h"
#include "api/server/session.h"
#include "api/server/transactions.h"
#include "api/values/issuedidentitytoken.h"
#include "api/values/usernameidentitytoken.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

// The standard audit event types of namespace 0.
constexpr unsigned int cServerObjectApiServerAuditEvents = 2253;
// The numbers below become the numeric part of a NodeId in namespace 0 and decide the type under
// which an event is raised. A wrong one still compiles and merely reports the event as another
// type, so check a new entry against the class that uses it.
constexpr unsigned int cAuditSessionEventType = 2069;
constexpr unsigned int cAuditCreateSessionEventType = 2071;
constexpr unsigned int cAuditActivateSessionEventType = 2075;
constexpr unsigned int cAuditCancelEventType = 2078;
constexpr unsigned int cAuditOpenSecureChannelEventType = 2060;
constexpr unsigned int cAuditCertificateDataMismatchEventType = 2082;
constexpr unsigned int cAuditCertificateExpiredEventType = 2085;
constexpr unsigned int cAuditCertificateInvalidEventType = 2086;
constexpr unsigned int cAuditCertificateUntrustedEventType = 2087;
constexpr unsigned int cAuditCertificateRevokedEventType = 2088;
constexpr unsigned int cAuditCertificateMismatchEventType = 2089;
constexpr unsigned int cAuditUpdateMethodEventType = 2127;
constexpr unsigned int cAuditWriteUpdateEventType = 2100;
constexpr unsigned int cAuditUrlMismatchEventType = 2748;
constexpr unsigned int cAuditConditionEnableEventType = 2803;
constexpr unsigned int cAuditConditionCommentEventType = 2829;
constexpr unsigned int cAuditConditionRespondEventType = 8927;
constexpr unsigned int cAuditConditionAcknowledgeEventType = 8944;
constexpr unsigned int cAuditConditionConfirmEventType = 8961;
constexpr unsigned int cAuditConditionShelvingEventType = 11093;

// Converts the plain unsigned status constants to the enum that the setters return. The number is
// not checked or changed.
tagEnumStatusCode codeApiServerAuditEvents(unsigned int status) { return static_cast<tagEnumStatusCode>(status); }

// The address of a temporary that lives to the end of the caller's full expression.
const INodeId* addressOfApiServerAuditEvents(const NodeId& id) { return &id; }

// Index 0 is fixed here, so these accessors reach standard fields. A subtype with fields in its
// own namespace has to call setProperty and getProperty with its own QualifiedName.
QualifiedName field(const char* name) { return QualifiedName(name, 0); }

// The source of the session, channel and certificate events; the statuses are dropped.
void fromServer(IBaseEvent& event, const char* sourceName) {
    (void)event.setSourceName(sourceName);
    (void)event.setSourceNode(NodeId(0, cServerObjectApiServerAuditEvents));
}

// Replaces the whole Message, so the last caller wins. Constructors use it for a default text that
// a later setMessage or a more specific setter may overwrite.
void withMessage(IBaseEvent& event, const char* text) { (void)event.setMessage(LocalizedText(text, "")); }

// A copy of the token without a password or issued token data.
UserIdentityToken withoutSecret(const IUserIdentityToken& token) {
    // The edits below go to this copy, because the caller's token is const and belongs to the
    // request being handled.
    UserIdentityToken copy(token);
    // The cast lets the token's type be compared with the constants of the core struct, which the
    // case labels use.
    switch (static_cast<unsigned int>(copy.getType())) {
        case UserIdentityTokenStruct::UserName: {
            UserNameIdentityToken user;
            if (copy.getUserNameIdentityToken(user) != 0) break;
            // The password is replaced in the extracted token, which is then put back into the
            // copy. The user name is not touched, so the event can still tell who tried to log on.
            user.setPassword(ByteString());
            copy.setUserNameIdentityToken(&user);
            break;
        }
        case UserIdentityTokenStruct::IssuedToken: {
            IssuedIdentityToken issued;
            if (copy.getIssuedIdentityToken(issued) != 0) break;
            issued.setData(ByteString());
            copy.setIssuedIdentityToken(&issued);
            break;
        }
        // Other token types pass through unchanged. A token type that carries secret data of its
        // own needs its own case here, since its content would otherwise go into the event as it
        // is.
        default:
            break;
    }
    return copy;
}

}  // namespace

/* A field of the class: its setter writes a Value of the argument under the
 * field's namespace-0 name through the virtual setProperty, its getter reads
 * through the virtual getProperty with Value's getter of the field's type. */
#define AUDIT_FIELD(Class, Field, Parameter, Type, Getter)                                            \
    tagEnumStatusCode Class::set##Field(Parameter value) {                                            \
        return setProperty(field(#Field), static_cast<const IValue&>(Value(value)));                  \
    }                                                                                                 \
    Type Class::get##Field() const { return getProperty(field(#Field)).Getter(); }

// The constructors, the destructor and create of a class with a standard type.
#define AUDIT_CLASS(Class, Base, Type, Defaults)                                                      \
    Class::Class() : Class(addressOfApiServerAuditEvents(NodeId(0, Type))) {}                                             \
    Class::Class(const INodeId* eventType) : Base(eventType) { Defaults; }                            \
    Class::~Class() {}                                                                                \
    ObjectPointer<Class> Class::create() { return ObjectPointer<Class>(new (std::nothrow) Class()); }

// ---------------------------------------------------------------- AuditEvent

AuditEvent::AuditEvent(const INodeId* eventType) : BaseEventNotification(eventType) {
    // The setters below take the address of this one local, so the three times are equal. They end
    // in the virtual setProperty, which during this constructor resolves to AuditEvent's version
    // or an inherited one: a subclass that overrides setProperty does not see these defaults being
    // written.
    const DateTime now = DateTime::getUtcNow();
    (void)setTime(&now);
    (void)setActionTimeStamp(&now);
    (void)setReceiveTime(&now);
    (void)setSeverity(1);
    (void)setServerId(Audit::serverId());
}
AuditEvent::~AuditEvent() {}

// The second macro argument serves twice: ActionTimeStamp gives setActionTimeStamp and
// getActionTimeStamp as well as the field name "ActionTimeStamp". Renaming it therefore renames
// the field that clients see. The parameter type picks Value's constructor and with it the stored
// data type, so the getter in the last argument has to match: a bool goes in and getBoolean reads
// it back.
AUDIT_FIELD(AuditEvent, ActionTimeStamp, const IDateTime*, DateTime, getDateTime)
AUDIT_FIELD(AuditEvent, Status, bool, bool, getBoolean)
AUDIT_FIELD(AuditEvent, ServerId, std::string, std::string, getString)
AUDIT_FIELD(AuditEvent, ClientAuditEntryId, std::string, std::string, getString)
AUDIT_FIELD(AuditEvent, ClientUserId, std::string, std::string, getString)

// ---------------------------------------------------------------- session events

AuditSessionEvent::AuditSessionEvent(const INodeId* eventType) : AuditEvent(eventType) {}
AuditSessionEvent::~AuditSessionEvent() {}
// Written out because this class has no default constructor for AUDIT_CLASS to delegate to; the
// standard type is passed here instead. The temporary NodeId lives until the return expression
// ends, which covers the whole constructor but no longer. If the allocation fails, nothrow new
// gives null and the result holds no event, so callers have to test it.
ObjectPointer<AuditSessionEvent> AuditSessionEvent::create() {
    return ObjectPointer<AuditSessionEvent>(new (std::nothrow)
                                                AuditSessionEvent(addressOfApiServerAuditEvents(NodeId(0, cAuditSessionEventType))));
}
// SessionId is declared once here and inherited by the create, URL mismatch, activate and cancel
// events. None of their defaults set it, so the code that raises the event has to supply the
// session's NodeId.
AUDIT_FIELD(AuditSessionEvent, SessionId, const INodeId*, NodeId, getNodeId)

AUDIT_CLASS(AuditCreateSessionEvent, AuditSessionEvent, cAuditCreateSessionEventType,
            fromServer(*this, "Session/CreateSession");
            (void)setClientUserId("System/CreateSession"))
AUDIT_FIELD(AuditCreateSessionEvent, SecureChannelId, const std::string&, std::string, getString)
AUDIT_FIELD(AuditCreateSessionEvent, ClientCertificate, const IByteString*, ByteString, getByteString)
AUDIT_FIELD(AuditCreateSessionEvent, ClientCertificateThumbprint, const std::string&, std::string, getString)
AUDIT_FIELD(AuditCreateSessionEvent, RevisedSessionTimeout, const double&, double, getDouble)

AUDIT_CLASS(AuditUrlMismatchEvent, AuditCreateSessionEvent, cAuditUrlMismatchEventType, )
AUDIT_FIELD(AuditUrlMismatchEvent, EndpointUrl, const std::string&, std::string, getString)

AUDIT_CLASS(AuditActivateSessionEvent, AuditSessionEvent, cAuditActivateSessionEventType,
            fromServer(*this, "Session/ActivateSession"))

tagEnumStatusCode AuditActivateSessionEvent::setClientSoftwareCertificates(
    std::vector<const ISignedSoftwareCertificate*> certificates) {
    // The interface pointers are turned into values of our own, because the array setter below
    // takes a vector of objects. Skipping null entries closes the gap: with {a, null, b} the field
    // gets two entries and b moves from index 2 to index 1.
    std::vector<SignedSoftwareCertificate> copies;
    for (const ISignedSoftwareCertificate* certificate : certificates)
        if (certificate != nullptr) copies.emplace_back(certificate);
    Value list;
    const tagEnumStatusCode made = list.setSignedSoftwareCertificateArray(copies);
    // The two top bits of an OPC UA status hold its severity and are both zero for a good one.
    // BadInvalidArgument, 0x80AB0000, leaves 0x80000000 under the mask and returns; an uncertain
    // status, 0x40000000, returns too. The field then keeps whatever it held before.
    if ((made & 0xC0000000u) != 0) return made;
    return setProperty(field("ClientSoftwareCertificates"), static_cast<const IValue&>(list));
}
std::vector<SignedSoftwareCertificate> AuditActivateSessionEvent::getClientSoftwareCertificates() const {
    return getProperty(field("ClientSoftwareCertificates")).getSignedSoftwareCertificateArray();
}

// withoutSecret needs a token to dereference, so null is handled first. It is still written to the
// field, as a Value made from the null pointer, and the status of that write is returned.
tagEnumStatusCode AuditActivateSessionEvent::setUserIdentityToken(const IUserIdentityToken* token) {
    if (token == nullptr)
        return setProperty(field("UserIdentityToken"), static_cast<const IValue&>(Value(token)));
    // Held in a named local because the Value below is built from its address. Write the stripped
    // copy here and not the argument, or the secret would reach the subscribers.
    const UserIdentityToken stripped = withoutSecret(*token);
    return setProperty(field("UserIdentityToken"), static_cast<const IValue&>(Value(&stripped)));
}
UserIdentityToken AuditActivateSessionEvent::getUserIdentityToken() const {
    return getProperty(field("UserIdentityToken")).getUserIdentityToken();
}

// The defaults argument runs as the constructor body, after AuditEvent and AuditSessionEvent are
// done. It sets SourceName "Session/Cancel" and the Server object as SourceNode, but gives no
// ClientUserId, unlike the create-session and secure channel events; the raiser has to set that.
AUDIT_CLASS(AuditCancelEvent, AuditSessionEvent, cAuditCancelEventType, fromServer(*this, "Session/Cancel"))
AUDIT_FIELD(AuditCancelEvent, RequestHandle, unsigned int, unsigned int, getUInt32)

// ---------------------------------------------------------------- secure channel and certificate events

AUDIT_CLASS(AuditOpenSecureChannelEvent, AuditEvent, cAuditOpenSecureChannelEventType,
            fromServer(*this, "SecureChannel/OpenSecureChannel");
            (void)setClientUserId("System/OpenSecureChannel"))
AUDIT_FIELD(AuditOpenSecureChannelEvent, SecureChannelId, const std::string&, std::string, getString)
AUDIT_FIELD(AuditOpenSecureChannelEvent, ClientCertificate, const IByteString*, ByteString, getByteString)
AUDIT_FIELD(AuditOpenSecureChannelEvent, ClientCertificateThumbprint, const std::string&, std::string, getString)
AUDIT_FIELD(AuditOpenSecureChannelEvent, RequestType, const int&, int, getInt32)
AUDIT_FIELD(AuditOpenSecureChannelEvent, SecurityPolicyUri, const std::string&, std::string, getString)
AUDIT_FIELD(AuditOpenSecureChannelEvent, RequestedLifetime, const double&, double, getDouble)
// The mode is an Int32 on the wire.
tagEnumStatusCode AuditOpenSecureChannelEvent::setSecurityMode(const tagEnumMessageSecurityMode& securityMode) {
    // The cast to int selects Value's Int32 constructor. The getter reads with getInt32, so the
    // two have to stay the same type.
    return setProperty(field("SecurityMode"), static_cast<const IValue&>(Value(static_cast<int>(securityMode))));
}
tagEnumMessageSecurityMode AuditOpenSecureChannelEvent::getSecurityMode() const {
    // The number is cast back without a range check, so a stored value outside the enum comes out
    // as it is.
    return static_cast<tagEnumMessageSecurityMode>(getProperty(field("SecurityMode")).getInt32());
}

// Has no default constructor and no create: the concrete certificate events pass their own type
// in. This body runs before theirs, so source and user id are in place when, for example, the
// expired event adds its Message "Certificate is expired".
AuditCertificateEvent::AuditCertificateEvent(const INodeId* eventType) : AuditEvent(eventType) {
    fromServer(*this, "Security/Certificate");
    (void)setClientUserId("System/OpenSecureChannel");
}
AuditCertificateEvent::~AuditCertificateEvent() {}
// Shared by the concrete certificate events below, which inherit it. The certificate is not part
// of their defaults and has to be set by the raiser.
AUDIT_FIELD(AuditCertificateEvent, Certificate, const IByteString*, ByteString, getByteString)

AUDIT_CLASS(AuditCertificateDataMismatchEvent, AuditCertificateEvent, cAuditCertificateDataMismatchEventType,
            withMessage(*this, "Invalid certificate data"))
std::string AuditCertificateDataMismatchEvent::getInvalidHostname() const {
    // Written out instead of using AUDIT_FIELD, because the macro would also generate a plain
    // setter, while setInvalidHostname has to change the Message as well. The same holds for
    // InvalidUri.
    return getProperty(field("InvalidHostname")).getString();
}
std::string AuditCertificateDataMismatchEvent::getInvalidUri() const {
    return getProperty(field("InvalidUri")).getString();
}
// From here to the untrusted event the classes differ in their event type and Message alone;
// source, user id and the Certificate field come from AuditCertificateEvent.
AUDIT_CLASS(AuditCertificateExpiredEvent, AuditCertificateEvent, cAuditCertificateExpiredEventType,
            withMessage(*this, "Certificate is expired"))
AUDIT_CLASS(AuditCertificateInvalidEvent, AuditCertificateEvent, cAuditCertificateInvalidEventType,
            withMessage(*this, "Invalid certificate"))
AUDIT_CLASS(AuditCertificateMismatchEvent, AuditCertificateEvent, cAuditCertificateMismatchEventType,
            withMessage(*this, "Certificate mismatch"))
AUDIT_CLASS(AuditCertificateRevokedEvent, AuditCertificateEvent, cAuditCertificateRevokedEventType,
            withMessage(*this, "Certificate is revoked"))
AUDIT_CLASS(AuditCertificateUntrustedEvent, AuditCertificateEvent, cAuditCertificateUntrustedEventType,
            withMessage(*this, "Certificate is not trusted"))

// ---------------------------------------------------------------- method events

AuditUpdateMethodEvent::AuditUpdateMethodEvent(const INodeId* eventType) : AuditEvent(eventType) {}
AuditUpdateMethodEvent::~AuditUpdateMethodEvent() {}
// As with AuditSessionEvent::create, the type is passed directly for lack of a default
// constructor, and the result is empty when the allocation fails.
ObjectPointer<AuditUpdateMethodEvent> AuditUpdateMethodEvent::create() {
    return ObjectPointer<AuditUpdateMethodEvent>(
        new (std::nothrow) AuditUpdateMethodEvent(addressOfApiServerAuditEvents(NodeId(0, cAuditUpdateMethodEventType))));
}
AUDIT_FIELD(AuditUpdateMethodEvent, MethodId, const INodeId*, NodeId, getNodeId)
AUDIT_FIELD(AuditUpdateMethodEvent, Comment, ILocalizedText*, LocalizedText, getLocalizedText)

tagEnumStatusCode AuditUpdateMethodEvent::setInputArguments(std::vector<Value> arguments) {
    // The arguments are wrapped as one Value that holds an array of Values, so each keeps its own
    // data type. An array that cannot be built returns before setProperty and leaves the field
    // alone.
    Value list;
    const tagEnumStatusCode made = list.setValueArray(arguments);
    if ((made & 0xC0000000u) != 0) return made;
    return setProperty(field("InputArguments"), static_cast<const IValue&>(list));
}
std::vector<Value> AuditUpdateMethodEvent::getInputArguments() const {
    return getProperty(field("InputArguments")).getValueArray();
}

tagEnumStatusCode AuditUpdateMethodEvent::setMethodAuditInformation(const MethodCallRequest* request,
                                                                    const MethodCallTransaction* transaction,
                                                                    bool success) {
    // Tested before the first write, so a refused call leaves no half-filled event behind.
    if (request == nullptr || transaction == nullptr) return codeApiServerAuditEvents(OpcUa_BadInvalidArgument);
    (void)setClientAuditEntryId(transaction->getAuditEntryId());
    // A call may come without a session (the server's own): no user then.
    ObjectPointer<const Session> session = transaction->getSession();
    (void)setClientUserId(session.get() != nullptr ? session->getUserClientId() : std::string());
    (void)setSourceNode(request->getObjectId());
    (void)setMethodId(request->getMethodId());
    (void)setInputArguments(request->getInputArguments());
    // The answer tells whether the Status field was written, not how the method call went: success
    // false is stored as the field's value and does not by itself make the result bad.
    return setStatus(success);
}

// The condition events set SourceName alone and do not use fromServer, since their SourceNode is
// the called object that setMethodAuditInformation fills in. That method leaves SourceName and
// Message untouched, so these defaults survive it. The enable event has no default texts and needs
// setEnabledTexts.
AUDIT_CLASS(AuditConditionAcknowledgeEvent, AuditUpdateMethodEvent, cAuditConditionAcknowledgeEventType,
            (void)setSourceName("Method/ConditionAcknowledge");
            withMessage(*this, "Condition acknowledged"))
AUDIT_CLASS(AuditConditionCommentEvent, AuditUpdateMethodEvent, cAuditConditionCommentEventType,
            (void)setSourceName("Method/ConditionComment");
            withMessage(*this, "Comment added"))
AUDIT_CLASS(AuditConditionConfirmEvent, AuditUpdateMethodEvent, cAuditConditionConfirmEventType,
            (void)setSourceName("Method/ConditionConfirm");
            withMessage(*this, "Condition confirmed"))
AUDIT_CLASS(AuditConditionEnableEvent, AuditUpdateMethodEvent, cAuditConditionEnableEventType, )
AUDIT_CLASS(AuditConditionRespondEvent, AuditUpdateMethodEvent, cAuditConditionRespondEventType,
            (void)setSourceName("Method/ConditionRespond");
            withMessage(*this, "Condition response received"))
AUDIT_FIELD(AuditConditionRespondEvent, SelectedResponse, int, int, getInt32)
AUDIT_CLASS(AuditConditionShelvingEvent, AuditUpdateMethodEvent, cAuditConditionShelvingEventType,
            (void)setSourceName("Method/ConditionShelving");
            withMessage(*this, "Condition shelving state changed"))
AUDIT_FIELD(AuditConditionShelvingEvent, ShelvingTime, double, double, getDouble)

tagEnumStatusCode AuditConditionEnableEvent::setEnabledTexts(bool enabled, bool byMethod) {
    // The first index is enabled, the second byMethod: setEnabledTexts(true, false) reads
    // sources[1][0], "Internal/Enable", and sets the Message "Condition enabled". The two rows
    // must stay in the order false, true.
    static const char* const sources[2][2] = {{"Internal/Disable", "Method/Disable"},
                                              {"Internal/Enable", "Method/Enable"}};
    (void)setSourceName(sources[enabled ? 1 : 0][byMethod ? 1 : 0]);
    return setMessage(LocalizedText(enabled ? "Condition enabled" : "Condition disabled", ""));
}

// The hostname and URI mismatches name themselves in the Message.
tagEnumStatusCode AuditCertificateDataMismatchEvent::setInvalidHostname(const std::string& hostname) {
    // Replaces the default Message "Invalid certificate data". If both setters are called, both
    // fields are kept but the Message is that of the later call.
    withMessage(*this, "Invalid hostname");
    return setProperty(field("InvalidHostname"), static_cast<const IValue&>(Value(hostname)));
}
tagEnumStatusCode AuditCertificateDataMismatchEvent::setInvalidUri(const std::string& uri) {
    withMessage(*this, "Invalid Uri");
    return setProperty(field("InvalidUri"), static_cast<const IValue&>(Value(uri)));
}

// ---------------------------------------------------------------- write events

AUDIT_CLASS(AuditWriteUpdateEvent, AuditEvent, cAuditWriteUpdateEventType, (void)setSourceName("Attribute/Write"))

tagEnumStatusCode AuditWriteUpdateEvent::setAttributeId(tagEnumAttributeId attributeId) {
    // The cast to unsigned selects the UInt32 form of Value, which getAttributeId reads back with
    // getUInt32.
    return setProperty(field("AttributeId"), static_cast<const IValue&>(Value(static_cast<unsigned int>(attributeId))));
}
tagEnumAttributeId AuditWriteUpdateEvent::getAttributeId() const {
    return static_cast<tagEnumAttributeId>(getProperty(field("AttributeId")).getUInt32());
}

tagEnumStatusCode AuditWriteUpdateEvent::setIndexRange(const INumericRange* range) {
    if (range == nullptr) return codeApiServerAuditEvents(OpcUa_BadInvalidArgument);
    // The range is stored as text and not as a structure; getIndexRange builds a NumericRange from
    // that text again, so the output of toString has to remain readable to that constructor.
    return setProperty(field("IndexRange"), static_cast<const IValue&>(Value(range->toString())));
}
NumericRange AuditWriteUpdateEvent::getIndexRange() const {
    return NumericRange(getProperty(field("IndexRange")).getString());
}

// The values keep their own data types.
tagEnumStatusCode AuditWriteUpdateEvent::setNewValue(IValue* value) {
    // The cast to a const pointer selects the pointer overload of setProperty; the other setters
    // here hand over a reference to a Value they build themselves. Null is left to that overload
    // to answer.
    return setProperty(field("NewValue"), static_cast<const IValue*>(value));
}
// Returned as a plain Value without a typed getter, because the data type is that of the written
// attribute and differs from event to event. The caller has to look at the type first.
Value AuditWriteUpdateEvent::getNewValue() const { return getProperty(field("NewValue")); }
tagEnumStatusCode AuditWriteUpdateEvent::setOldValue(IValue* value) {
    return setProperty(field("OldValue"), static_cast<const IValue*>(value));
}
Value AuditWriteUpdateEvent::getOldValue() const { return getProperty(field("OldValue")); }

#undef AUDIT_CLASS
#undef AUDIT_FIELD

}  // namespace Server
}  // namespace Velquin
