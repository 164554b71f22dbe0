/*
 * Connects the public endpoint object to the flat C calls of the server core. Operations go out
 * through the core handle and fold a call's returned status and its written status into a single
 * answer. Hooks come the other way: the defaults decide on users and sessions, while the
 * notifications build an audit event, fill it and report it when auditing is enabled. A session's
 * deletion passes through handleDeleteSession, which may call onDeleteSession and then completes
 * the request. Sessions from the core are turned into their C++ twins, with the references counted
 * by hand.
 */
#include "api/server/endpoint.h"

#include <string>
#include <vector>

#include "api/server/auditevent.h"
#include "capi/QxServerSessionApi.h"
#include "core/types/nodeidstruct.h"
#include "api/server/session.h"
#include "api/value.h"
#include "api/values/bytestring.h"
#include "api/values/signedsoftwarecertificate.h"
#include "api/stringtransfer.h"
#include "api/values/useridentitytoken.h"
#include "api/values/usernameidentitytoken.h"
#include "api/values/usertokenpolicy.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerBrowseApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEndpointApi.h"
#include "core/types/bytestringstruct.h"
#include "core/types/servicestructs.h"
#include "qx_memory.h"
#include "capi/QxServerTransactionApi.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

/* Whether the endpoint's class replaces the library's onDeleteSession: the
 * default deletion asks for the session's twin only for an application that
 * wants it. GCC resolves the bound member pointer to the function in the
 * object's virtual table, and the unbound one to the library's own. */
bool overridesOnDeleteSession(Endpoint* endpoint) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
    typedef tagEnumStatusCode (*Plain)(Endpoint*, Session*);
    const Plain own = reinterpret_cast<Plain>(endpoint->*(&Endpoint::onDeleteSession));
    const Plain library = reinterpret_cast<Plain>(&Endpoint::onDeleteSession);
#pragma GCC diagnostic pop
    // Equal addresses mean that no class down to the object's own type replaced the hook, so a
    // subclass that overrides only other methods still gives false.
    return own != library;
#else
    // Other compilers cannot tell: the hook is always called, the library's own does nothing.
    (void)endpoint;
    // Answering true costs a twin for each deletion; answering false would silently skip an
    // application's override.
    return true;
#endif
}

// The top two bits of an OPC UA status hold its severity, and only 00 counts as good: 0x40000000
// (uncertain) and 0x80000000 (bad) both give false, while 0x00000001 gives true.
bool good(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0xC0000000u) == 0; }

std::string userOf(const IUserIdentityToken* token) {
    // The type is tested before the conversion, so a missing, anonymous, certificate or issued
    // token gives an empty name and not an error.
    if (token == nullptr || static_cast<unsigned int>(token->getType()) != UserIdentityTokenStruct::UserName)
        return std::string();
    UserNameIdentityToken user;
    // A user name token that fails to convert also ends as an empty name, so the caller cannot
    // tell it from a token without one.
    return token->getUserNameIdentityToken(user) == 0 ? user.getUserName() : std::string();
}

// The fields that a session's creation and a URL mismatch share; the statuses are dropped.
void fillCreateSession(AuditCreateSessionEvent& event, tagEnumStatusCode status,
                       const std::string& clientAuditEntryId, const std::string& secureChannelId,
                       const IByteString* clientCertificate, const std::string& thumbprint, const Session* session) {
    // A creation that failed may have no session; the event's session id and timeout are then left
    // as they were made.
    if (session != nullptr) {
        NodeId id;
        // The core writes straight into the id's own record, so the id is handed to the event only
        // after the call has answered 0.
        if (QxSSessionGetId(session->getCoreHandle(), static_cast<NodeIdStruct*>(id.getInternHandle())) == 0)
            (void)event.setSessionId(&id);
        double timeout = 0;
        if (QxSSessionGetTimeout(session->getCoreHandle(), &timeout) == 0) (void)event.setRevisedSessionTimeout(timeout);
    }
    (void)event.setClientAuditEntryId(clientAuditEntryId);
    (void)event.setSecureChannelId(secureChannelId);
    (void)event.setClientCertificate(clientCertificate);
    (void)event.setClientCertificateThumbprint(thumbprint);
    (void)event.setStatus(good(status));
}

}  // namespace

DeleteSessionRequest::DeleteSessionRequest(void* handle) { attachCore(handle); }
DeleteSessionRequest::~DeleteSessionRequest() {}

ObjectPointer<Session> DeleteSessionRequest::getSession() const {
    // Starts as null so that an answer of 0 without a session is recognised as well as a failed
    // call.
    void* coreSession = nullptr;
    if (QxSDeleteSessionRequestGetSession(getCoreHandle(), &coreSession) != 0 || coreSession == nullptr)
        return ObjectPointer<Session>();
    // The core reference that came with the session is given back once its twin is found.
    Base* twin = static_cast<Base*>(QxGetApiHandle(coreSession, true));
    // The smart pointer is built before the twin is released; the other way round the last
    // reference could go before it is taken. A twin of another class casts to null and gives an
    // empty pointer, yet is still released, because the release goes through twin and not through
    // session.
    ObjectPointer<Session> session(dynamic_cast<Session*>(twin));
    if (twin != nullptr) twin->release();
    return session;
}

tagEnumStatusCode DeleteSessionRequest::complete() {
    // The call's own status wins when it is not 0; otherwise the answer is what the core wrote to
    // result.
    unsigned int result = 0;
    const unsigned int call = QxSDataRequestComplete(getCoreHandle(), &result);
    return static_cast<tagEnumStatusCode>(call != 0 ? call : result);
}

Endpoint::Endpoint() {
    // The core gets this object's address while it is being built, so that it can find the twin
    // later. When no core endpoint could be made, the object stays without a handle.
    void* core = QxSEndpoint_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
Endpoint::Endpoint(void* handle) { attachCore(handle); }
Endpoint::Endpoint(bool) {}
Endpoint::~Endpoint() {}

// The non-throwing new turns a lack of memory into an empty pointer, which the caller has to test
// for.
ObjectPointer<Endpoint> Endpoint::create() { return ObjectPointer<Endpoint>(new (std::nothrow) Endpoint()); }

void Endpoint::initMembers() {}

namespace {

tagEnumStatusCode st(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }

// An operation in out-status form: the call's own status when it failed, else the one it wrote.
template <class Call>
tagEnumStatusCode outStatus(Call call) {
    // Starting at 0 makes an operation that succeeds without writing a status read as Good. With 0
    // returned and 0x80000000 written the answer is 0x80000000; with 0x80000000 returned the
    // written value is ignored.
    unsigned int result = 0;
    const unsigned int answered = call(&result);
    return st(answered != 0 ? answered : result);
}

// A text the flat getter handed out, taken over; empty when it failed.
std::string endpointText(void* endpoint, unsigned int (*get)(void*, char**)) {
    char* value = nullptr;
    if (get(endpoint, &value) != 0) {
        // A failed getter may still have left a buffer behind, and it belongs to this function
        // just like a good one.
        if (value != nullptr) QxFreeMemory(value);
        return std::string();
    }
    return getStringFromAllocatedMemory(value);
}

}  // namespace

tagEnumStatusCode Endpoint::open() {
    // The lambda may capture by reference because outStatus runs it once, before returning; the
    // same holds for the operations below.
    return outStatus([&](unsigned int* result) { return QxSEndpointOpen(getCoreHandle(), result); });
}

tagEnumStatusCode Endpoint::close() {
    return outStatus([&](unsigned int* result) { return QxSEndpointClose(getCoreHandle(), result); });
}

tagEnumStatusCode Endpoint::addSecurityConfiguration(tagEnumMessageSecurityMode mode,
                                                     const std::string& securityPolicyUri) {
    return outStatus([&](unsigned int* result) {
        // The policy's text is only lent for the duration of the call, and the core gets the mode
        // as a plain number.
        return QxSEndpointAddSecurityConfiguration(getCoreHandle(), static_cast<unsigned int>(mode),
                                                   securityPolicyUri.c_str(), result);
    });
}

tagEnumStatusCode Endpoint::addUserTokenPolicy(const IUserTokenPolicy* policy) {
    // The record is a view into the caller's policy, not a copy, so it is used only while this
    // call runs.
    const UserTokenPolicyStruct* record =
        policy != nullptr ? static_cast<const UserTokenPolicyStruct*>(policy->getInternHandle()) : nullptr;
    return outStatus(
        [&](unsigned int* result) { return QxSEndpointAddUserTokenPolicy(getCoreHandle(), record, result); });
}

bool Endpoint::isRestrictedToSingleInterface() const {
    unsigned char restricted = 0;
    // A failed call reads as false too, so false does not prove that the endpoint listens on more
    // than one interface.
    return QxSEndpointIsRestrictedToSingleInterface(getCoreHandle(), &restricted) == 0 && restricted != 0;
}

tagEnumStatusCode Endpoint::setRestrictToSingleInterface(bool restrict) {
    return outStatus([&](unsigned int* result) {
        return QxSEndpointSetRestrictToSingleInterface(getCoreHandle(), restrict, result);
    });
}

std::string Endpoint::getUrl() const { return endpointText(getCoreHandle(), &QxSEndpointGetUrl); }

tagEnumStatusCode Endpoint::setUrl(const std::string& url) {
    // This setter has no written status: the returned code is the whole answer. The setters of the
    // certificate store locations work the same way.
    return st(QxSEndpointSetUrl(getCoreHandle(), url.c_str()));
}

bool Endpoint::getIsOpen() const {
    unsigned char isOpen = 0;
    // As with the interface restriction, a call that fails is reported as false, here meaning not
    // open.
    return QxSEndpointGetIsOpen(getCoreHandle(), &isOpen) == 0 && isOpen != 0;
}

std::string Endpoint::getUserCertificateRevocationListLocation() const {
    // The flat getter is passed as a function pointer, so the freeing of its buffer stays in
    // endpointText for the URL and the three store locations alike. An empty string stands for a
    // failure as well as for an empty setting.
    return endpointText(getCoreHandle(), &QxSEndpointGetUserCertificateRevocationListLocation);
}
tagEnumStatusCode Endpoint::setUserCertificateRevocationListLocation(const std::string& location) {
    return st(QxSEndpointSetUserCertificateRevocationListLocation(getCoreHandle(), location.c_str()));
}
std::string Endpoint::getUserCertificateTrustListLocation() const {
    return endpointText(getCoreHandle(), &QxSEndpointGetUserCertificateTrustListLocation);
}
tagEnumStatusCode Endpoint::setUserCertificateTrustListLocation(const std::string& location) {
    return st(QxSEndpointSetUserCertificateTrustListLocation(getCoreHandle(), location.c_str()));
}
std::string Endpoint::getUserCertificateIssuerListLocation() const {
    return endpointText(getCoreHandle(), &QxSEndpointGetUserCertificateIssuerListLocation);
}
tagEnumStatusCode Endpoint::setUserCertificateIssuerListLocation(const std::string& location) {
    return st(QxSEndpointSetUserCertificateIssuerListLocation(getCoreHandle(), location.c_str()));
}

tagEnumStatusCode Endpoint::validateUserCertificate(const IByteString* certificate) const {
    // Without a certificate there is nothing to validate: refused rather than handed on as a null record.
    if (certificate == nullptr) return st(OpcUa_BadInvalidArgument);
    unsigned int result = 0;
    const unsigned int call = QxSEndpointValidateUserCertificate(
        getCoreHandle(), static_cast<const ByteStringStruct*>(certificate->getInternHandle()), &result);
    // Only the severity bits of the call decide here, unlike in outStatus: a returned 0x00010000
    // masks to 0, so the validation's result is answered, where outStatus would have answered
    // 0x00010000.
    return st((call & 0xC0000000u) != 0 ? call : result);
}

std::vector<ObjectPointer<Session>> Endpoint::getSessions() {
    std::vector<ObjectPointer<Session>> sessions;
    unsigned int count = 0;
    void** array = nullptr;
    const unsigned int call = QxSEndpointGetSessions(getCoreHandle(), &count, &array);
    // Room is reserved only for a list that will be used; after a bad status the vector stays
    // empty.
    if ((call & 0xC0000000u) == 0 && array != nullptr) sessions.reserve(count);
    // The loop runs after a bad status too, because each entry handed out carries a reference that
    // has to be given back. Null entries are skipped, so the result can be shorter than count.
    for (unsigned int i = 0; array != nullptr && i < count; ++i) {
        if (array[i] == nullptr) continue;
        // The array's core reference goes with the twin's hand-out.
        Base* twin = static_cast<Base*>(QxGetApiHandle(array[i], true));
        Session* session = dynamic_cast<Session*>(twin);
        // The vector takes its hold before the twin is released below. Entries that are no
        // Session, or that came with a bad status, are left out but released all the same.
        if ((call & 0xC0000000u) == 0 && session != nullptr) sessions.push_back(ObjectPointer<Session>(session));
        if (twin != nullptr) twin->release();
    }
    // The array is a buffer of its own and goes last, once its entries have been read.
    if (array != nullptr) QxFreeMemory(array);
    return sessions;
}

std::vector<ObjectPointer<const Session>> Endpoint::getSessions() const {
    // The cast only gives access to the other overload, which reads the core handle and changes no
    // member; the second vector then converts the pointers one by one to const.
    std::vector<ObjectPointer<Session>> sessions = const_cast<Endpoint*>(this)->getSessions();
    return std::vector<ObjectPointer<const Session>>(sessions.begin(), sessions.end());
}

tagEnumStatusCode Endpoint::onAuthenticateUser(const IUserIdentityToken* token, const ISignatureData*, Session*,
                                               const IApplicationDescription*, unsigned int* userGroupIndex) {
    // A server that knows no users lets only anonymous ones in.
    if (token == nullptr || static_cast<unsigned int>(token->getType()) != UserIdentityTokenStruct::Anonymous)
        return static_cast<tagEnumStatusCode>(OpcUa_BadIdentityTokenRejected);
    // The group is written only on acceptance, so a rejected token leaves the caller's variable
    // untouched. A caller without interest in the group may pass null.
    if (userGroupIndex != nullptr) *userGroupIndex = 0xFFFFFFFFu;
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

tagEnumStatusCode Endpoint::onCreateSession(Session*) { return static_cast<tagEnumStatusCode>(OpcUa_Good); }

tagEnumStatusCode Endpoint::onDeleteSession(Session*) { return static_cast<tagEnumStatusCode>(OpcUa_Good); }

tagEnumStatusCode Endpoint::handleDeleteSession(ObjectPointer<DeleteSessionRequest> request) {
    // Without a request there is nothing to complete, so the refusal comes before the hook is
    // considered.
    if (request.get() == nullptr) return static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
    if (overridesOnDeleteSession(this)) {
        // The twin is asked for only on this path, which spares its making when no override would
        // look at it. The pointer can be empty, so an override of onDeleteSession has to expect a
        // null session.
        ObjectPointer<Session> session = request->getSession();
        // The application's answer cannot stop the deletion: the client asked for it or the session is gone.
        onDeleteSession(session.get());
    }
    // Runs whether or not the hook was called. An override of handleDeleteSession that does not
    // call this default has to complete the request itself, or the deletion keeps waiting.
    return request->complete();
}

void Endpoint::onSecureChannelOpened(tagEnumStatusCode status, const std::string& secureChannelId,
                                     const IByteString* clientCertificate, const std::string& thumbprint,
                                     tagEnumOpenRequest requestType, const std::string& securityPolicyUri,
                                     tagEnumMessageSecurityMode securityMode, double requestedLifetime) {
    // Tested first, so that a server without auditing does not build an event for each channel;
    // the other notifications do the same.
    if (!Audit::enabled()) return;
    ObjectPointer<AuditOpenSecureChannelEvent> event = AuditOpenSecureChannelEvent::create();
    // The setters' statuses are dropped, so one field that cannot be set does not keep the others
    // out of the event.
    if (event.get() != nullptr) {
        (void)event->setSecureChannelId(secureChannelId);
        (void)event->setClientCertificate(clientCertificate);
        (void)event->setClientCertificateThumbprint(thumbprint);
        (void)event->setSecurityPolicyUri(securityPolicyUri);
        (void)event->setSecurityMode(securityMode);
        (void)event->setRequestedLifetime(requestedLifetime);
        (void)event->setRequestType(static_cast<int>(requestType));
        (void)event->setStatus(good(status));
    }
    Audit::report(event.get());
}

void Endpoint::onSessionCreated(tagEnumStatusCode status, const std::string& clientAuditEntryId,
                                const std::string& secureChannelId, const IByteString* clientCertificate,
                                const std::string& thumbprint, const Session* session) {
    if (!Audit::enabled()) return;
    ObjectPointer<AuditCreateSessionEvent> event = AuditCreateSessionEvent::create();
    // The shared helper writes all of this event's fields that depend on the arguments.
    if (event.get() != nullptr)
        fillCreateSession(*event, status, clientAuditEntryId, secureChannelId, clientCertificate, thumbprint, session);
    Audit::report(event.get());
}

void Endpoint::onSessionActivated(tagEnumStatusCode status, const std::string& clientAuditEntryId,
                                  const INodeId* sessionId,
                                  std::vector<const ISignedSoftwareCertificate*> clientSoftwareCertificates,
                                  const IUserIdentityToken* userIdentityToken) {
    if (!Audit::enabled()) return;
    ObjectPointer<AuditActivateSessionEvent> event = AuditActivateSessionEvent::create();
    if (event.get() != nullptr) {
        (void)event->setClientAuditEntryId(clientAuditEntryId);
        // The user's name, where the token carries one, tells whose activation this was.
        (void)event->setClientUserId(userOf(userIdentityToken));
        // An activation can fail before a session is known; the field then keeps the event's own
        // initial value.
        if (sessionId != nullptr) (void)event->setSessionId(sessionId);
        (void)event->setClientSoftwareCertificates(clientSoftwareCertificates);
        // The event stores the token without its password or issued token data.
        if (userIdentityToken != nullptr) (void)event->setUserIdentityToken(userIdentityToken);
        (void)event->setStatus(good(status));
    }
    Audit::report(event.get());
}

void Endpoint::onUrlMismatch(tagEnumStatusCode status, const std::string& clientAuditEntryId,
                             const std::string& secureChannelId, const IByteString* clientCertificate,
                             const std::string& thumbprint, const Session* session, const std::string& endpointUrl) {
    if (!Audit::enabled()) return;
    ObjectPointer<AuditUrlMismatchEvent> event = AuditUrlMismatchEvent::create();
    if (event.get() != nullptr) {
        // The URL mismatch event can be passed as a session creation event, so the common fields
        // are filled by the same helper and only the refused URL is added here.
        fillCreateSession(*event, status, clientAuditEntryId, secureChannelId, clientCertificate, thumbprint, session);
        (void)event->setEndpointUrl(endpointUrl);
    }
    Audit::report(event.get());
}

tagEnumStatusCode Endpoint::onInvalidCertificate(tagEnumStatusCode status, const ByteString& certificate,
                                                 const std::string&, tagEnumMessageSecurityMode) {
    if (Audit::enabled()) {
        // The status chooses the event, so this function works with the common certificate event
        // and sets just the certificate and the outcome.
        ObjectPointer<AuditCertificateEvent> event = Audit::certificateEvent(status);
        if (event.get() != nullptr) {
            (void)event->setCertificate(&certificate);
            (void)event->setStatus(good(status));
        }
        Audit::report(event.get());
    }
    // Good is answered whatever the status was and whether or not auditing is on; the refusal
    // itself has already been decided.
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

}  // namespace Server
}  // namespace Velquin
