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
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/server/qxsessiontable.h"
#include "core/types/bytestringstruct.h"
#include "core/types/usertokenpolicystruct.h"
#include "nalto_sync.h"
#include "opcua_endpoint.h"
#include "opcua_p_pkifactory.h"
#include "opcua_pki.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"

class ApplicationDescriptionStruct;
class NodeIdStruct;
class QxServerDeleteSessionRequest;
class QxServerSession;
class QxServerSubscription;
class SignatureDataStruct;
class SignedSoftwareCertificateStruct;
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

    /* Brings the endpoint onto the network: checks every security
     * configuration and token policy against the instance certificate, makes
     * the store for user certificates, copies the application's certificate
     * and private key, creates and opens the stack endpoint and enters it
     * among the application's open endpoints. Already open: BadInvalidState;
     * no user token policy: BadConfigurationError; application not started:
     * BadInvalidState. A failed open leaves the endpoint closed with no stack
     * endpoint. Open and close of one endpoint run one at a time. */
    virtual tagEnumStatusCode open_API();
    /* Closed: BadInvalidState (nothing else). Open: stops the stack endpoint
     * (its status is the answer), deletes every session that no other
     * deletion holds and waits for each, then deletes the stack endpoint. */
    virtual tagEnumStatusCode close();
    virtual tagEnumStatusCode close_API();
    /* A user certificate checked against the endpoint's store for user
     * certificates: null BadInvalidArgument, no store BadInvalidState,
     * otherwise the validation's status. The endpoint lock is held only to
     * take a counted reference to the store: the validation (a peer's
     * signature chain) runs without it, and a close meanwhile leaves the
     * store alive until the validation lets go of it. */
    virtual tagEnumStatusCode validateUserCertificate_API(const ByteStringStruct* certificate);
    /* Tests: called on the validating thread with the certificate once the
     * store is held and the endpoint lock released (null: none). */
    typedef void (*UserCertificateCheckHook)(const ByteStringStruct& certificate);
    static void setUserCertificateCheckHook(UserCertificateCheckHook hook);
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
    // The token type and security policy of a user token policy, copied under the configuration lock; false when unknown.
    bool copyUserTokenPolicy(const std::string& policyId, int& tokenType, std::string& securityPolicyUri);
    /* An anonymous token naming the first Anonymous policy in id order: true.
     * Without an Anonymous policy: false, the token untouched. */
    bool getAnonymousUserToken(UserIdentityTokenStruct& token);

    // The endpoint's own recursive lock, taken before a session's lock.
    NaltoUtil::Sync& getEndpointLock() { return m_sync; }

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

    // ---- session and subscription registry

    /* A new session number: random (four bytes from the Basic128Rsa15
     * provider's key generator), consecutive when no provider can be had;
     * never 0 and never one that is registered. */
    unsigned int getNextFreeSessionId();
    /* The authentication token of a session number into a NodeId the caller
     * owns (and clears): opaque, namespace 0, a fresh nonce of at least 32
     * bytes whose first four bytes are the number, least significant first.
     * Without a nonce the token could be guessed from the number: the nonce's
     * failure is answered instead and the NodeId is left cleared. */
    static tagEnumStatusCode sessionIdToAuthToken(unsigned int sessionId, OpcUa_NodeId& token);
    /* The session number inside a token; 0 (never registered) for anything
     * other than an opaque NodeId of namespace 0 with at least four bytes. */
    static unsigned int authTokenToSessionId(const OpcUa_NodeId& token);
    /* The session of a token, found by its number and then compared in full;
     * none when the number is unknown (logged) or the token differs. hint
     * (may be null): where the caller found its session last, kept by it
     * for the next call (a request's channel keeps one,
     * OpcUa_Endpoint_GetChannelRequestHint): the registry's table is then
     * asked there first (QxSessionTable's find); a hint that names another
     * place costs only the search. */
    KwCmnPointer<QxServerSession> getSession(const OpcUa_NodeId& token, unsigned int* hint = nullptr);
    /* Registers a new session under its number. Closed endpoint:
     * BadInvalidState; the application's refusal (slot 2): its status. The
     * application is asked with no lock of the endpoint held, so what it may
     * change meanwhile is checked again as the session goes in: the endpoint
     * closed (BadInvalidState), maxSessions reached (BadTooManySessions), with
     * uniqueClientNonce another session's client nonce (BadNonceInvalid), a
     * number in use (BadInternalError); in each case the session the
     * application accepted is deleted again, which tells the application. */
    tagEnumStatusCode addSession(QxServerSession* session, size_t maxSessions = static_cast<size_t>(-1),
                                 bool uniqueClientNonce = false);
    /* Takes the session out of the registry and its timeout action out of
     * the scheduler; BadSessionIdInvalid (logged) for an unknown number, and,
     * when only is given, for a number registered for another session. */
    tagEnumStatusCode removeSession(unsigned int sessionId, const QxServerSession* only = nullptr);
    /* The session was activated on the channel: the stack's listener counts
     * it there, and no longer on the channel it was counted on before (it
     * moved). A session no longer in the registry is not counted. Holds
     * m_sync across the stack's note, so that removeSession, which counts
     * the session out, comes wholly before or after. */
    void countSessionOnChannel(QxServerSession& session, unsigned int channelId);
    /* Every session in number order, each with one reference for the caller,
     * in an array from the library allocator that the caller frees. A null
     * array argument or no memory: count 0, BadOutOfMemory. */
    tagEnumStatusCode getSessions_API(unsigned int* count, void*** sessions);
    size_t getSessionCount();
    /* The registered sessions not activated yet and not scheduled for
     * removal, in number order, without a walk of every session: the
     * registry notes the sessions that come in unactivated and forgets each
     * once seen activated here or removed (activation is one-way: a session
     * the server activated never waits again). */
    std::vector<KwCmnPointer<QxServerSession>> getUnactivatedSessions();
    /* Whether a registered session other than except was created with this
     * client nonce (same length, same bytes). */
    bool isClientNonceInUse(const ByteStringStruct& nonce, const QxServerSession* except);

    // A new subscription number: the next one after the last, skipping 0 and registered ones.
    unsigned int getNextFreeSubscriptionId();
    /* Closed endpoint: BadInvalidState; null: BadInvalidArgument; a number
     * registered already: BadInternalError (logged). The entry holds one of
     * the server's subscription places (below) while it is registered: the
     * one the caller reserved (placeReserved, kept by the caller when the add
     * fails), else one taken here without a bound. */
    tagEnumStatusCode addSubscription(QxServerSubscription* subscription, bool placeReserved = false);
    /* The server's subscription places: one per subscription in the registry
     * of any endpoint of the process, and one per subscription being created
     * that reserved its place before its id was drawn. A single atomic count,
     * so that creations on several endpoints at once never pass the bound
     * together; no lock is taken for it. A reservation fails at limit (0: no
     * limit); a place reserved and not registered is released by its holder,
     * a registered one by its entry's removal (or the endpoint's end). */
    static bool reserveSubscriptionPlace(unsigned int limit);
    static void releaseSubscriptionPlace();
    static unsigned int getSubscriptionPlacesHeld();
    /* Stops the subscription's publishing, reports its removal to the
     * diagnostics and forgets it; BadSubscriptionIdInvalid when unknown. */
    tagEnumStatusCode removeSubscription(unsigned int subscriptionId);
    KwCmnPointer<QxServerSubscription> getSubscription(unsigned int subscriptionId);
    size_t getSubscriptionCount();

    // ---- the application's endpoint callbacks (slots 1 to 8 of the server table)

    typedef unsigned int (*AuthenticateFunction)(void* endpoint, UserIdentityTokenStruct* token,
                                                 SignatureDataStruct* userTokenSignature, void* session,
                                                 ApplicationDescriptionStruct* clientDescription,
                                                 unsigned int* userGroupIndex);
    typedef unsigned int (*OnCreateSessionFunction)(void* endpoint, void* session);
    typedef void (*HandleDeleteSessionFunction)(void* endpoint, void* request);
    typedef unsigned int (*OnInvalidCertificateFunction)(void* endpoint, unsigned int status,
                                                         const ByteStringStruct* certificate, const char* policyUri,
                                                         unsigned int mode);
    typedef void (*OnSecureChannelOpenedFunction)(void* endpoint, unsigned int status, const char* channelId,
                                                  const ByteStringStruct* certificate, const char* thumbprint,
                                                  unsigned int requestType, const char* policyUri, unsigned int mode,
                                                  double requestedLifetime);
    typedef void (*OnSessionCreatedFunction)(void* endpoint, unsigned int status, const char* auditEntryId,
                                             const char* channelId, const ByteStringStruct* clientCertificate,
                                             const char* thumbprint, void* session);
    typedef void (*OnUrlMismatchFunction)(void* endpoint, unsigned int status, const char* auditEntryId,
                                          const char* channelId, const ByteStringStruct* clientCertificate,
                                          const char* thumbprint, void* session, const char* endpointUrl);
    typedef void (*OnSessionActivatedFunction)(void* endpoint, unsigned int status, const NodeIdStruct* sessionId,
                                               const char* auditEntryId, unsigned int certificateCount,
                                               SignedSoftwareCertificateStruct* certificates,
                                               UserIdentityTokenStruct* token);

    // Slot 1; empty: Bad, logged.
    virtual tagEnumStatusCode authenticate_callback(UserIdentityTokenStruct* token,
                                                    SignatureDataStruct* userTokenSignature, QxServerSession* session,
                                                    ApplicationDescriptionStruct* clientDescription,
                                                    unsigned int* userGroupIndex);
    /* Slot 2, with the session's revision of parameters on during the call
     * (nothing toggled for a null session); empty: Bad, logged. */
    virtual tagEnumStatusCode onCreateSession_callback(QxServerSession* session);
    /* Slot 3; the application completes the request. Empty: logged, and the
     * request is completed here so that the deletion does not hang. */
    virtual void handleDeleteSession_callback(KwCmnPointer<QxServerDeleteSessionRequest> request);
    // Slot 4; empty: Bad, logged.
    virtual tagEnumStatusCode onInvalidCertificate_callback(tagEnumStatusCode status,
                                                            const ByteStringStruct* certificate,
                                                            const char* policyUri, tagEnumMessageSecurityMode mode);
    // Slots 6 to 8, passed over when empty. The audit entry id goes before the channel id.
    virtual void onSessionCreated(tagEnumStatusCode status, const std::string& channelId,
                                  const std::string& auditEntryId, const ByteStringStruct* clientCertificate,
                                  const std::string& thumbprint, QxServerSession* session);
    virtual void onUrlMismatch(tagEnumStatusCode status, const std::string& channelId,
                               const std::string& auditEntryId, const ByteStringStruct* clientCertificate,
                               const std::string& thumbprint, QxServerSession* session,
                               const std::string& endpointUrl);
    virtual void onSessionActivated(tagEnumStatusCode status, const NodeIdStruct* sessionId,
                                    const std::string& auditEntryId, unsigned int certificateCount,
                                    SignedSoftwareCertificateStruct* certificates, UserIdentityTokenStruct* token);

    // The stack's bit value of a secure channel's security mode as a message security mode (Invalid for others).
    static tagEnumMessageSecurityMode mapSecurityMode(OpcUa_UInt16 stackMode);

    /* The random source of authentication tokens; tests put a failing one in
     * (null restores the stack's nonce generator). */
    typedef tagEnumStatusCode (*NonceSource)(OpcUa_ByteString& nonce);
    static void setNonceSource(NonceSource source);

protected:
    // Sets both id counters (the last numbers handed out): the seam for wrap-around tests.
    void setIdCounters(unsigned int sessionId, unsigned int subscriptionId);

    /* Sets the open state alone, without the stack and the application's
     * open endpoint map: the seam through which derived classes (and tests)
     * put an endpoint into the open state. */
    void setOpenState(bool open);
    /* The open state and the entry among the application's open endpoints
     * under the current handle, without the stack: for derived classes (and
     * tests) that open a stack endpoint of their own. The application's
     * refusal is answered and leaves the endpoint closed. */
    tagEnumStatusCode openWithoutStack();
    /* The stack's record of each security configuration (policy URI, mode
     * mask None 1, Sign 2, SignAndEncrypt 4), from the stack allocator;
     * count 0 and no array on failure. */
    tagEnumStatusCode getSecurityConfigArray(unsigned int& count, OpcUa_Endpoint_SecurityPolicyConfiguration*& array);
    static void freeSecurityConfigArray(unsigned int count, OpcUa_Endpoint_SecurityPolicyConfiguration* array);

private:
    void construct();
    tagEnumStatusCode setLocation(std::string& target, const char* path);
    // The store for user certificates when a location is set; Good and no store otherwise.
    tagEnumStatusCode setupUserAuthentication();
    // Empties the stack records without freeing (construction).
    void initOpcUaData();
    // One session more or less on the channel, for the stack's listener; the caller holds m_sync.
    void noteChannelSession(unsigned int channelId, bool active);
    // Frees the stack records, the stack endpoint still held and the user store.
    void clearOpcUaData();

    mutable NaltoUtil::Sync m_sync;  // open state, URL, restrict flag, registries, id counters
    bool m_isOpen;
    void* m_stackEndpoint;
    unsigned int m_nextSessionId;
    unsigned int m_nextSubscriptionId;
    std::string m_url;
    // Copies of the instance certificate and private key while open (stack memory).
    OpcUa_ByteString m_certificate;
    OpcUa_Key m_privateKey;
    // The stack's endpoint while open; null otherwise.
    OpcUa_Endpoint* m_stackHandle;
    // One open or close of this endpoint at a time.
    NaltoUtil::Sync m_openCloseSync;
    std::atomic<bool> m_restrictToSingleInterface;
    /* The session registry, changed under m_sync; every change is published
     * to m_sessionTable before m_sync is let go (publishSessions), and a
     * removed session's reference goes only after that publish returned. */
    std::map<unsigned int, KwCmnPointer<QxServerSession>> m_sessions;
    // The registry as getSession reads it, without m_sync (see qxsessiontable.h).
    QxSessionTable m_sessionTable;
    // The numbers of the sessions of m_sessions that came in unactivated and were not seen activated since.
    std::set<unsigned int> m_unactivatedSessions;
    mutable NaltoUtil::Sync m_configSync;  // security configurations and user token policies
    std::vector<SecurityConfiguration> m_securityConfigurations;
    std::map<std::string, UserTokenPolicyStruct*> m_userTokenPolicies;
    std::map<unsigned int, KwCmnPointer<QxServerSubscription>> m_subscriptions;
    /* The store for user certificates while open (null otherwise), under
     * m_sync; a validation holds its own reference across its work. */
    struct UserCertificateStore;
    std::shared_ptr<UserCertificateStore> m_userStore;
    // The user certificate locations are set and read without a lock; the texts are guarded by this one.
    mutable NaltoUtil::Sync m_locationSync;
    std::string m_userCertificateTrustListLocation;
    std::string m_userCertificateRevocationListLocation;
    std::string m_userCertificateIssuerListLocation;
    /* Counted without the endpoint's lock: the stack tells a channel's end
     * from its timer thread too, under the platform timer table's
     * process-wide mutex, which must not wait for the endpoint's lock (a
     * request may hold it through a long stretch of work). */
    std::atomic<unsigned int> m_openSecureChannels{0};

    static std::atomic<long long> s_instanceCount;
};

#endif
