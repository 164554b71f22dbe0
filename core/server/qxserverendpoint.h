/* A server endpoint: one listening address with its security
 * configurations, user token policies and the stores for user certificates.
 * The application configures it while it is closed; while it is open the
 * stack adapter asks it for endpoint descriptions (GetEndpoints,
 * CreateSession), for the user token policies that user authentication
 * needs, and reports secure channel events to it. It holds the registries of
 * the sessions and subscriptions that arrive through it. */
#ifndef QXSERVERENDPOINT_H_
#define QXSERVERENDPOINT_H_

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/types/bytestringstruct.h"
#include "core/types/usertokenpolicystruct.h"
#include "nalto_sync.h"
#include "opcua_pki.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"

class QxServerSession;
class QxServerSubscription;
class UserIdentityTokenStruct;

class OSTRIK_EXPORT QxServerEndpoint : public ApiObject {
public:
    /* Closed, unconfigured, counted, with a Debug record of its construction;
     * then init(). The second form is bound to the public twin's handle. The
     * stack handle is this object's own address until the stack gives one. */
    QxServerEndpoint();
    explicit QxServerEndpoint(void* twinHandle);
    // Deletes the stored user token policies; does not close the stack endpoint.
    ~QxServerEndpoint() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    /* Closed state, and both id counters seeded from a fresh nonce (its first
     * four bytes); without a usable nonce they start at 0 and the failure is
     * logged. */
    void init();
    // Deletes every stored user token policy.
    void clear();

    // The stack's endpoint handle: the key of the application's open endpoint map.
    void* getEndpointHandle() const;
    void setEndpointHandle(void* handle);

    /* The URL the endpoint listens on. While open: BadInvalidState and no
     * change; otherwise stored (null as empty), Good. */
    tagEnumStatusCode setUrl_API(const char* url);
    // A copy of the URL, so that a later change cannot pull the text away from a reader.
    std::string getUrl_API();
    // While open: BadInvalidState; otherwise stored, Good.
    tagEnumStatusCode setRestrictToSingleInterface_API(bool restrict);
    bool isRestrictedToSingleInterface_API() const { return m_restrictToSingleInterface.load(); }

    /* The directories of trusted, revoked and issuer certificates for user
     * certificates. While open: BadInvalidState; null: BadInvalidArgument.
     * Otherwise the path is stored, and the answer is BadInvalidArgument when
     * nothing of that name exists (the path stays stored), else Good. */
    tagEnumStatusCode setUserCertificateTrustListLocation_API(const char* path);
    tagEnumStatusCode setUserCertificateRevocationListLocation_API(const char* path);
    tagEnumStatusCode setUserCertificateIssuerListLocation_API(const char* path);
    // Copies of the stored paths, empty when never set.
    std::string getUserCertificateTrustListLocation_API();
    std::string getUserCertificateRevocationListLocation_API();
    std::string getUserCertificateIssuerListLocation_API();

    /* Opens the endpoint: BadInvalidState unless the application is started;
     * otherwise enters it into the application's open endpoint map and
     * answers that status (the endpoint stays closed when it is refused). */
    virtual tagEnumStatusCode open_API();
    // Closes the endpoint and takes it out of the open endpoint map.
    virtual void close();
    // close(); Good.
    virtual tagEnumStatusCode close_API();
    virtual bool getIsOpen_API();

    // One offered pair of message security mode (1 None, 2 Sign, 3 SignAndEncrypt) and security policy.
    struct SecurityConfiguration {
        tagEnumMessageSecurityMode mode;
        std::string policyUri;
    };

    /* Appends one offered pair (the same pair may be offered twice). The None
     * policy only with mode None and mode None only with the None policy:
     * otherwise an Error record and BadInvalidArgument; any mode other than 1
     * to 3: BadInvalidArgument without a record; while open: BadInvalidState.
     * A null policy counts as the empty policy, which mode None refuses. */
    tagEnumStatusCode addSecurityConfiguration_API(tagEnumMessageSecurityMode mode, const char* policyUri);
    std::vector<SecurityConfiguration> getSecurityConfigurations();

    /* Stores a copy of the policy under its policy id (a null id is the empty
     * id; ids are compared byte by byte). Null policy or open endpoint: an
     * Error record and BadInvalidArgument / BadInvalidState; an issued token
     * type on a policy that is no IssuedToken policy, or an id already stored:
     * BadInvalidArgument; a failing copy: its status. */
    tagEnumStatusCode addUserTokenPolicy_API(const UserTokenPolicyStruct* policy);

    /* The stored policy of exactly that id, or null; it stays owned by the
     * endpoint, which never removes a policy before it is destroyed. */
    UserTokenPolicyStruct* getUserTokenPolicyId(const std::string& policyId);
    bool hasUserTokenPolicyId(const std::string& policyId);
    /* An anonymous token naming the first Anonymous policy in id order: true.
     * Without an Anonymous policy: false, the token untouched. */
    bool getAnonymousUserToken(UserIdentityTokenStruct& token);

    /* Appends one new description (stack memory, the caller frees it) per
     * security configuration, in the order added: the stored URL with the
     * host the client used, the user token policies in id order, the
     * application's instance certificate and description in the locales, the
     * transport profile (HTTPS when the URL begins with h or H) and the
     * security level. On a failure the whole vector is emptied, entries that
     * were in it before the call included, and BadOutOfMemory or the failing
     * conversion's status is answered. */
    virtual tagEnumStatusCode getEndpointDescriptions(const OpcUa_String* requestUrl,
                                                      std::vector<OpcUa_EndpointDescription*>& descriptions,
                                                      const std::vector<std::string>& localeIds);

    /* The stack's secure channel events on this endpoint. An opening with a
     * bad status is logged with policy and mode, and the client certificate,
     * when there is one, is stored with the rejected certificates. */
    virtual tagEnumStatusCode onSecureChannelOpened(OpcUa_UInt32 channelId, OpcUa_StatusCode status,
                                                    const OpcUa_ByteString* certificate, const OpcUa_String* policyUri,
                                                    OpcUa_UInt16 mode);
    virtual tagEnumStatusCode onCloseSecureChannel(OpcUa_UInt32 channelId, OpcUa_StatusCode status,
                                                   const OpcUa_ByteString* certificate, const OpcUa_String* policyUri,
                                                   OpcUa_UInt16 mode);
    virtual tagEnumStatusCode onRenewSecureChannel(OpcUa_UInt32 channelId, OpcUa_StatusCode status,
                                                   const OpcUa_ByteString* certificate, const OpcUa_String* policyUri,
                                                   OpcUa_UInt16 mode);
    // The number of secure channels this endpoint was told are open.
    unsigned int getOpenSecureChannelCount();

    // The security level of a pair: 40, 30, 20 or 10 by policy plus the mode.
    static unsigned char getSecurityLevel(const std::string& policyUri, unsigned int mode);

    // The last session and subscription numbers handed out (the seeds after init).
    unsigned int getNextSessionIdSeed();
    unsigned int getNextSubscriptionIdSeed();

    // The number of existing endpoints in the process.
    static long long getInstanceCount() { return s_instanceCount.load(); }

protected:
    /* Sets the open state alone, without the stack and the application's
     * open endpoint map: the seam through which derived classes (and tests)
     * put an endpoint into the open state. */
    void setOpenState(bool open);

private:
    void construct();
    tagEnumStatusCode setLocation(std::string& target, const char* path);

    mutable NaltoUtil::Sync m_sync;  // open state, URL, restrict flag, registries, id counters
    bool m_isOpen;
    void* m_stackEndpoint;
    unsigned int m_nextSessionId;
    unsigned int m_nextSubscriptionId;
    std::string m_url;
    ByteStringStruct m_certificate;
    std::atomic<bool> m_restrictToSingleInterface;
    std::map<unsigned int, KwCmnPointer<QxServerSession>> m_sessions;
    mutable NaltoUtil::Sync m_configSync;  // security configurations and user token policies
    std::vector<SecurityConfiguration> m_securityConfigurations;
    std::map<std::string, UserTokenPolicyStruct*> m_userTokenPolicies;
    std::map<unsigned int, KwCmnPointer<QxServerSubscription>> m_subscriptions;
    OpcUa_PKIProvider* m_userPkiProvider;
    // The user certificate locations are set and read without a lock; the texts are guarded by this one.
    mutable NaltoUtil::Sync m_locationSync;
    std::string m_userCertificateTrustListLocation;
    std::string m_userCertificateRevocationListLocation;
    std::string m_userCertificateIssuerListLocation;
    bool m_userAuthenticationSetUp;
    unsigned int m_openSecureChannels = 0;

    static std::atomic<long long> s_instanceCount;
};

#endif
