#include "api/server/endpoint.h"

#include "api/server/session.h"
#include "api/values/bytestring.h"
#include "api/values/useridentitytoken.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerBrowseApi.h"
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
    return own != library;
#else
    // Other compilers cannot tell: the hook is always called, the library's own does nothing.
    (void)endpoint;
    return true;
#endif
}

}  // namespace

DeleteSessionRequest::DeleteSessionRequest(void* handle) { attachCore(handle); }
DeleteSessionRequest::~DeleteSessionRequest() {}

ObjectPointer<Session> DeleteSessionRequest::getSession() const {
    void* coreSession = nullptr;
    if (QxSDeleteSessionRequestGetSession(getCoreHandle(), &coreSession) != 0 || coreSession == nullptr)
        return ObjectPointer<Session>();
    // The core reference that came with the session is given back once its twin is found.
    Base* twin = static_cast<Base*>(QxGetApiHandle(coreSession, true));
    ObjectPointer<Session> session(dynamic_cast<Session*>(twin));
    if (twin != nullptr) twin->release();
    return session;
}

tagEnumStatusCode DeleteSessionRequest::complete() {
    unsigned int result = 0;
    const unsigned int call = QxSDataRequestComplete(getCoreHandle(), &result);
    return static_cast<tagEnumStatusCode>(call != 0 ? call : result);
}

Endpoint::Endpoint(void* handle) { attachCore(handle); }
Endpoint::~Endpoint() {}

tagEnumStatusCode Endpoint::onAuthenticateUser(const IUserIdentityToken* token, const ISignatureData*, Session*,
                                               const IApplicationDescription*, unsigned int* userGroupIndex) {
    // A server that knows no users lets only anonymous ones in.
    if (token == nullptr || static_cast<unsigned int>(token->getType()) != UserIdentityTokenStruct::Anonymous)
        return static_cast<tagEnumStatusCode>(OpcUa_BadIdentityTokenRejected);
    if (userGroupIndex != nullptr) *userGroupIndex = 0xFFFFFFFFu;
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

tagEnumStatusCode Endpoint::onCreateSession(Session*) { return static_cast<tagEnumStatusCode>(OpcUa_Good); }

tagEnumStatusCode Endpoint::onDeleteSession(Session*) { return static_cast<tagEnumStatusCode>(OpcUa_Good); }

tagEnumStatusCode Endpoint::handleDeleteSession(ObjectPointer<DeleteSessionRequest> request) {
    if (request.get() == nullptr) return static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
    if (overridesOnDeleteSession(this)) {
        ObjectPointer<Session> session = request->getSession();
        // The application's answer cannot stop the deletion: the client asked for it or the session is gone.
        onDeleteSession(session.get());
    }
    return request->complete();
}

void Endpoint::onSecureChannelOpened(tagEnumStatusCode, const std::string&, const IByteString*, const std::string&,
                                     tagEnumOpenRequest, const std::string&, tagEnumMessageSecurityMode, double) {}

void Endpoint::onSessionCreated(tagEnumStatusCode, const std::string&, const std::string&, const IByteString*,
                                const std::string&, const Session*) {}

void Endpoint::onSessionActivated(tagEnumStatusCode, const std::string&, const INodeId*,
                                  std::vector<const ISignedSoftwareCertificate*>, const IUserIdentityToken*) {}

void Endpoint::onUrlMismatch(tagEnumStatusCode, const std::string&, const std::string&, const IByteString*,
                             const std::string&, const Session*, const std::string&) {}

tagEnumStatusCode Endpoint::onInvalidCertificate(tagEnumStatusCode, const ByteString&, const std::string&,
                                                 tagEnumMessageSecurityMode) {
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

Session::Session(void* handle) { attachCore(handle); }
Session::~Session() {}

void Session::onDeleteContinuationPoint(tagEnumContinuationPointType, ObjectPointer<ContinuationPoint>) {}

tagEnumStatusCode Session::onRegisterNodes(const std::vector<NodeId>&) {
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

tagEnumStatusCode Session::onUnregisterNodes(const std::vector<NodeId>&) {
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

void Session::onTransactionCancelled(tagEnumStatusCode, unsigned int, std::string) {}

}  // namespace Server
}  // namespace Velquin
