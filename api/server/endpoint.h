/* The public server endpoint and the request of a session's deletion.
 *
 * The core reaches an endpoint's twin when a client opens a secure channel,
 * creates, activates or closes a session, or sends a certificate or URL the
 * server refuses. The operations run on the core thread that handles the
 * client's message, with no lock of the library held. Views, strings and
 * twins handed in live only for the call: copy what is kept. */
#ifndef VELQUIN_SERVER_ENDPOINT_H_
#define VELQUIN_SERVER_ENDPOINT_H_

#include <string>
#include <vector>

#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class ByteString;
class IApplicationDescription;
class IByteString;
class INodeId;
class ISignatureData;
class ISignedSoftwareCertificate;
class IUserIdentityToken;
class IUserTokenPolicy;

namespace Server {

class Session;

// The single request of a session's deletion (CloseSession, expiry, endpoint close).
class OSTRIK_EXPORT DeleteSessionRequest : public Base {
public:
    // The twin of the core object handle.
    explicit DeleteSessionRequest(void* handle);
    ~DeleteSessionRequest() override;

    // The session being deleted, its twin made on first need; empty when there is none.
    ObjectPointer<Session> getSession() const;
    /* Lets the deletion go on: the session leaves its endpoint and the
     * client is answered. Completing again answers BadNothingToDo. */
    tagEnumStatusCode complete();
};

class OSTRIK_EXPORT Endpoint : public Base {
public:
    // A new core endpoint (closed), this object its twin.
    Endpoint();
    // The twin of the core object handle.
    explicit Endpoint(void* handle);
    // Members only, no core endpoint (for subclasses that make it themselves).
    explicit Endpoint(bool);
    ~Endpoint() override;
    static ObjectPointer<Endpoint> create();
    // Nothing to bind.
    void initMembers();

    /* Opening needs a started application and at least one user token
     * policy; closing deletes the endpoint's sessions. The configuration
     * setters are refused with BadInvalidState while the endpoint is open. */
    tagEnumStatusCode open();
    tagEnumStatusCode close();
    tagEnumStatusCode addSecurityConfiguration(tagEnumMessageSecurityMode mode, const std::string& securityPolicyUri);
    // A null policy is handed on as such: BadInvalidArgument.
    tagEnumStatusCode addUserTokenPolicy(const IUserTokenPolicy* policy);
    bool isRestrictedToSingleInterface() const;
    tagEnumStatusCode setRestrictToSingleInterface(bool restrict);
    std::string getUrl() const;
    tagEnumStatusCode setUrl(const std::string& url);
    bool getIsOpen() const;
    /* The places of the stores that validate user certificates. A place
     * that does not exist is stored all the same and answered with
     * BadInvalidArgument. */
    std::string getUserCertificateRevocationListLocation() const;
    tagEnumStatusCode setUserCertificateRevocationListLocation(const std::string& location);
    std::string getUserCertificateTrustListLocation() const;
    tagEnumStatusCode setUserCertificateTrustListLocation(const std::string& location);
    std::string getUserCertificateIssuerListLocation() const;
    tagEnumStatusCode setUserCertificateIssuerListLocation(const std::string& location);
    /* The certificate validated against the user certificate stores: the
     * flat call's own status when it is bad or uncertain, else the
     * validation's result. */
    tagEnumStatusCode validateUserCertificate(const IByteString* certificate) const;
    // The endpoint's sessions in ascending id; empty when the core cannot answer.
    std::vector<ObjectPointer<Session>> getSessions();
    std::vector<ObjectPointer<const Session>> getSessions() const;

    /* An ActivateSession's user. A good status accepts it, and the value
     * written to userGroupIndex becomes the session's user group (the index
     * into the access patterns' access fields); a bad one refuses the
     * activation. Default: an anonymous token only, with group 0xFFFFFFFF;
     * any other or a missing token gives BadIdentityTokenRejected. */
    virtual tagEnumStatusCode onAuthenticateUser(const IUserIdentityToken* token, const ISignatureData* signature,
                                                 Session* session, const IApplicationDescription* client,
                                                 unsigned int* userGroupIndex);
    /* A new session; its parameters may be revised during the call. A bad
     * status keeps it off the endpoint and fails the CreateSession with it.
     * Default: Good. */
    virtual tagEnumStatusCode onCreateSession(Session* session);
    // Reached only through the default handleDeleteSession. Default: Good.
    virtual tagEnumStatusCode onDeleteSession(Session* session);
    /* A session is to be deleted: the application completes the request, at
     * once or later on any thread; until then the deletion waits. Default:
     * onDeleteSession with the request's session (only when overridden),
     * then the request completed; answers the completion's status. */
    virtual tagEnumStatusCode handleDeleteSession(ObjectPointer<DeleteSessionRequest> request);
    // The notifications below report audit events when those are enabled; by default they do nothing more.
    virtual void onSecureChannelOpened(tagEnumStatusCode status, const std::string& secureChannelId,
                                       const IByteString* clientCertificate, const std::string& thumbprint,
                                       tagEnumOpenRequest requestType, const std::string& securityPolicyUri,
                                       tagEnumMessageSecurityMode securityMode, double requestedLifetime);
    virtual void onSessionCreated(tagEnumStatusCode status, const std::string& clientAuditEntryId,
                                  const std::string& secureChannelId, const IByteString* clientCertificate,
                                  const std::string& thumbprint, const Session* session);
    virtual void onSessionActivated(tagEnumStatusCode status, const std::string& clientAuditEntryId,
                                    const INodeId* sessionId,
                                    std::vector<const ISignedSoftwareCertificate*> clientSoftwareCertificates,
                                    const IUserIdentityToken* userIdentityToken);
    virtual void onUrlMismatch(tagEnumStatusCode status, const std::string& clientAuditEntryId,
                               const std::string& secureChannelId, const IByteString* clientCertificate,
                               const std::string& thumbprint, const Session* session, const std::string& endpointUrl);
    // A client certificate was refused with status; the core does not act on the answer. Default: Good.
    virtual tagEnumStatusCode onInvalidCertificate(tagEnumStatusCode status, const ByteString& certificate,
                                                   const std::string& securityPolicyUri,
                                                   tagEnumMessageSecurityMode securityMode);
};

}  // namespace Server
}  // namespace Velquin

#endif
