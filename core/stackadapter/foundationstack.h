/* The stack adapter: the core's side of the protocol stack. For now it is the
 * process-wide singleton that the statics create and release and that frees
 * the per-thread state of the core's threads when they end. */
#ifndef FOUNDATIONSTACK_H_
#define FOUNDATIONSTACK_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/stackadapter/asyncagentresponse.h"
#include "opcua_channel.h"
#include "opcua_clientapi.h"
#include "nalto_sync.h"
#include "opcua_crypto.h"
#include "opcua_p_pkifactory.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "opcua_types.h"
#include "refcounted.h"
#include <vector>

#include "opcua_endpoint.h"
#include "opcua_p_interface.h"
#include "opcua_proxystub.h"
#include "opcua_servicetable.h"
#include "qx_workitemprocessor.h"
#include "core/application/qxservicetypes.h"
#include "qx_enumerations.h"

class QxClientSubscription;
class QxClientMonitoredItem;
class ByteStringStruct;
class QxServerMethodCallTransaction;
class QxServerCreateMonitoredItemsTransaction;
class QxServerModifyMonitoredItemsTransaction;
class QxServerHistoryReadTransaction;
class QxServerReadTransaction;
class QxServerQueryTransaction;
class QxServerEndpoint;
class QxServerSession;
class QxServerWriteTransaction;
class QxServerDeleteMonitoredItemsTransaction;
class QxServerDeleteSessionTransaction;
class QxServerDeleteSubscriptionsTransaction;
struct ServerResponseRecord;
class SecureChannel;
class UserIdentityTokenStruct;
struct _OpcUa_SignatureData;
class QxClientSession;
struct RequestDescr;
class QxServerBrowseTransaction;
class QxServerBrowseNextTransaction;
class QxServerTranslateBrowsePathsToNodeIdsTransaction;
class QxServerBrowseBaseRequest;
class QxServerBrowseContinuationPoint;
class NodeReference;
class ViewDescriptionStruct;
class ReadValueIdStruct;
class QxStringTable;
class DataValueStruct;
class DiagnosticInfoStruct;
class WriteValueStruct;
class CallMethodRequestStruct;
class CallMethodResultStruct;
class NodeIdStruct;
class BrowseResultStruct;
class BrowsePathStruct;
class BrowsePathResultStruct;
class NodeTypeDescriptionStruct;
class ContentFilterStruct;
class ContentFilterResultStruct;
class QueryDataSetStruct;
class ParsingResultStruct;
class HistoryReadDetailsStruct;
class HistoryReadValueIdStruct;
class HistoryReadResultStruct;
class BrowseDescriptionStruct;
struct _OpcUa_RegisteredServer;

class OSTRIK_EXPORT FoundationStack : public Refcounted {
public:
    // Reference count 0: the first holder (m_instance) gives the first reference.
    FoundationStack();
    ~FoundationStack() override;

    // The singleton, made and installed on first use.
    static KwCmnPointer<FoundationStack> instance();

    /* The installed singleton (null when none) and its replacement (next may
     * be null), under the same lock as instance(): a thread ending while the
     * library starts or ends reaches instance() through
     * QxCleanupThreadInternal. Answers the installed singleton. */
    static KwCmnPointer<FoundationStack> installedInstance();
    static KwCmnPointer<FoundationStack> replaceInstance(FoundationStack* next);

    /* Frees what the calling thread holds of OpenSSL (its error queue). Runs
     * on ending threads through QxCleanupThreadInternal. */
    virtual void cleanupThreadState();

    /* Reads the PEM private key file, protected by password, into key (which
     * the caller initialised empty) through a PKI provider made from
     * m_pkiConfig: the DER encoding of the RSA private key and key type 5.
     * Failures are logged with the file name and the status (never the
     * password): BadNotSupported without security or for an unset PKI type,
     * BadInvalidArgument for a file that cannot be opened, Bad for a file
     * without an RSA key readable with that password. */
    tagEnumStatusCode loadPrivateKey(OpcUa_Key& key, const std::string& fileName, const std::string& password);

    /* The certificate store, certificates, signatures and URLs. Every
     * operation is virtual so that tests can make it fail. */

    /* Makes the PKI provider of the given type from the locations (empty:
     * not given) and the store flags, replacing an earlier one. The
     * Diffie-Hellman file, when given, is named through the store's
     * override slot with OpcUa_P_PKI_Flag_DhParamFile. */
    virtual tagEnumStatusCode initializePKI(const std::string& trustListLocation,
                                            const std::string& issuerListLocation,
                                            const std::string& revocationListLocation, unsigned int pkiType,
                                            unsigned int flags, bool checkUrlMatch, const std::string& dhParamFile);
    /* Replaces the PKI provider by one that trusts every peer certificate
     * (for trying clients against a server): the OpenSSL operations, with a
     * validation that always passes and no certificate store. */
    tagEnumStatusCode initializeTrustAllPKI();
    // Deletes the PKI provider and every crypto provider; the store configuration is all zero again. Good.
    virtual tagEnumStatusCode terminatePKI();
    // Whether initializePKI asked for the application URI check; false without a PKI.
    bool getCheckUrlMatch();
    /* Reads the first certificate of a DER (or PEM) file into the byte
     * string, DER-encoded. BadInvalidArgument for a file that cannot be
     * opened, Bad for one without a certificate; the byte string is then
     * empty. */
    virtual tagEnumStatusCode loadCertificate(ByteStringStruct& certificate, const std::string& path);
    /* The crypto provider of a security policy, made on first use and kept
     * until terminatePKI. BadSecurityPolicyRejected (or the factory's bad
     * status) for a policy without one; the provider is then null. */
    virtual tagEnumStatusCode getCryptoProvider(OpcUa_CryptoProvider*& provider, const std::string& securityPolicyUri);
    /* A new crypto provider of the security policy, not kept anywhere; the
     * factory's status (BadSecurityPolicyRejected for an unknown policy). */
    static tagEnumStatusCode createCryptoProvider(OpcUa_CryptoProvider*& provider, const std::string& securityPolicyUri);
    // Deletes every kept crypto provider. The caller holds the PKI lock or is alone.
    void clearCryptoProviderMap();

    /* Algorithm URIs of signature data and user identity tokens, by the
     * crypto provider's algorithm ids; null for "none". */
    static const char* const P_NoEncryption_Name;
    static const char* const P_AES_128_CBC_Name;
    static const char* const P_AES_256_CBC_Name;
    static const char* const P_RSA_PKCS1_V15_Name;
    static const char* const P_RSA_OAEP_Name;
    static const char* const P_NoSignature_Name;
    static const char* const P_RSA_PKCS1_V15_SHA1_Name;
    static const char* const P_RSA_PKCS1_V15_SHA256_Name;
    static const char* const P_HMAC_SHA1_Name;
    static const char* const P_HMAC_SHA256_Name;
    // Encryption ids 0 to 4 and signature ids 0 and 6 to 9; Bad for any other id.
    static tagEnumStatusCode getEncryptionAlgorithmName(int id, const char*& name);
    static tagEnumStatusCode getSignatureAlgorithmName(int id, const char*& name);
    // The same set into a stack string (a null name leaves it null).
    static tagEnumStatusCode getEncryptionAlgorithmName(int id, OpcUa_String& name);
    static tagEnumStatusCode getSignatureAlgorithmName(int id, OpcUa_String& name);
    static tagEnumStatusCode getSignatureAlgorithmNameByCryptoId(int id, OpcUa_String& name);

    /* 32 (or the provider's default key length, when longer) random bytes
     * into the cleared byte string; the random generator's failure is
     * answered, never a predictable nonce. */
    static tagEnumStatusCode generateNonce(OpcUa_ByteString& nonce);
    // The server's nonce for a request on the channel that carried it.
    static tagEnumStatusCode generateNonce(OpcUa_Endpoint* endpoint, OpcUa_Handle context, OpcUa_ByteString& nonce);
    /* Signs the certificate followed by the nonce with the private key under
     * the provider's asymmetric signature algorithm, whose URI becomes the
     * algorithm. BadSecurityChecksFailed without certificate,
     * BadInvalidArgument without nonce; the record is cleared on failure. */
    static tagEnumStatusCode generateSignature(OpcUa_CryptoProvider* provider, const OpcUa_Key& privateKey,
                                               const ByteStringStruct& certificate, const ByteStringStruct& nonce,
                                               _OpcUa_SignatureData& signature);
    // The same by policy; the None policy gives an empty signature without algorithm.
    static tagEnumStatusCode generateSignature(const std::string& securityPolicyUri, const OpcUa_Key& privateKey,
                                               const ByteStringStruct& certificate, const ByteStringStruct& nonce,
                                               _OpcUa_SignatureData& signature);
    /* Checks the signer's signature over the own certificate followed by
     * the nonce: certificates signed with broken digests (and SHA-1 or
     * SHA-224 under a policy of 2048-bit keys) are refused before any
     * verification; the algorithm URI must be the policy's. */
    static tagEnumStatusCode validateSignature(OpcUa_CryptoProvider* provider, const ByteStringStruct& signerCertificate,
                                               const ByteStringStruct& ownCertificate, const ByteStringStruct& nonce,
                                               const _OpcUa_SignatureData& signature);
    // The same by policy; the None policy is Good whatever was received.
    static tagEnumStatusCode validateSignature(const std::string& securityPolicyUri,
                                               const ByteStringStruct& signerCertificate,
                                               const ByteStringStruct& ownCertificate, const ByteStringStruct& nonce,
                                               const _OpcUa_SignatureData& signature);
    /* The check of a server's signature over a client session's own
     * certificate and nonce (validateSignature by policy); virtual so that
     * tests can answer for a server they only script. */
    virtual tagEnumStatusCode validateServerSignature(const std::string& securityPolicyUri,
                                                      const ByteStringStruct& serverCertificate,
                                                      const ByteStringStruct& ownCertificate,
                                                      const ByteStringStruct& nonce,
                                                      const _OpcUa_SignatureData& signature) {
        return validateSignature(securityPolicyUri, serverCertificate, ownCertificate, nonce, signature);
    }
    // The certificate's RSA public key in stack memory; the key is cleared on failure.
    static tagEnumStatusCode getPublicKey(OpcUa_CryptoProvider* provider, const ByteStringStruct& certificate,
                                          OpcUa_Key& key);
    /* What the application's own certificate (DER) and private key (type 5)
     * say of each other: whether they are one key pair, and where now stands
     * in the certificate's validity (-1 not yet valid, 0 valid, 1 expired)
     * with its dates as text. BadCertificateInvalid when the certificate
     * cannot be read, BadInvalidArgument when the key cannot. */
    struct OwnCertificateCheck {
        bool keyMatches = false;
        int validity = 0;
        std::string notBefore, notAfter;
    };
    static tagEnumStatusCode checkOwnCertificate(const OpcUa_ByteString& certificate, const OpcUa_Key& privateKey,
                                                 OwnCertificateCheck& check);
    /* Before a secure endpoint opens or a client connects: a certificate is
     * needed for a policy other than None or for "https:"; with the PKI flag
     * the trust list must be configured; the key length must fit the
     * policy. BadConfigurationError otherwise (the application sees no
     * status private to the stack), BadInvalidArgument for a
     * malformed URL. */
    static tagEnumStatusCode checkSecurityConfiguration(std::string url, const ByteStringStruct& certificate,
                                                        std::string securityPolicyUri, bool checkPkiStore);

    /* ---- User identity token secrets. */
    /* A copy of the token whose password or issued token data is encrypted
     * with the public key of the session's expected server certificate,
     * prefixed with its length and followed by the session's server nonce,
     * and names the policy's algorithm. Under the None policy, and for
     * other kinds of token, the plain copy. On failure: the plain copy. */
    static tagEnumStatusCode encryptUserIdentityToken(KwCmnPointer<QxClientSession> session,
                                                      const UserIdentityTokenStruct& token, const std::string& policy,
                                                      UserIdentityTokenStruct& encrypted);
    /* A copy of the token with its secret decrypted by the application's
     * private key. The algorithm must be the policy's (none under None), and
     * the cipher text at most getMaxUserSecretBlocks() blocks of the server
     * key: BadIdentityTokenInvalid before any decryption; a plain text of a wrong
     * length or without the server nonce at its end: BadInvalidArgument. On
     * failure: the copy as it came. */
    static tagEnumStatusCode decryptUserIdentityToken(const ByteStringStruct& serverNonce,
                                                      const UserIdentityTokenStruct& token, const std::string& policy,
                                                      UserIdentityTokenStruct& decrypted);
    // The same with the server nonce that the session last sent; no session: BadInvalidArgument.
    static tagEnumStatusCode decryptUserIdentityToken(KwCmnPointer<QxServerSession> session,
                                                      const UserIdentityTokenStruct& token, const std::string& policy,
                                                      UserIdentityTokenStruct& decrypted);
    /* A user certificate checked against the endpoint's store of user
     * certificates, or the application's store when the endpoint has none:
     * the validation's status; an empty certificate BadCertificateInvalid. */
    static tagEnumStatusCode validateUserCertificate(KwCmnPointer<QxServerEndpoint> endpoint,
                                                     const ByteStringStruct& certificate);
    /* ActivateSession's check of the user: the token (none: anonymous, when
     * the endpoint offers an anonymous policy, with user group 0xFFFFFFFF)
     * must name a policy of the endpoint of its own kind
     * (BadIdentityTokenInvalid / BadIdentityTokenRejected); its secret is
     * decrypted (every failure there answers BadIdentityTokenInvalid alike);
     * an X.509 token is refused under a policy that cannot sign (None) and
     * for a certificate that fails validateUserCertificate
     * (BadIdentityTokenRejected), and must carry the user's signature over
     * the server certificate and nonce; a secret longer than one RSA block the client's
     * signature. The token is stored in the session; the application's
     * authenticate callback decides last, with neither the endpoint's nor
     * the session's lock held. */
    static tagEnumStatusCode validateUserIdentity(KwCmnPointer<QxServerEndpoint> endpoint,
                                                  KwCmnPointer<QxServerSession> session,
                                                  const OpcUa_ExtensionObject& identityToken,
                                                  const _OpcUa_SignatureData& userTokenSignature,
                                                  unsigned int& userGroupIndex);

    /* The signature that a DER certificate carries and the URI of its
     * algorithm (null for an algorithm without a URI). BadInternalError when
     * the certificate cannot be read or carries no signature, BadOutOfMemory
     * without memory; the signature data is cleared on failure. */
    virtual tagEnumStatusCode getCertificateSignature(OpcUa_CryptoProvider* provider,
                                                      const ByteStringStruct& certificate,
                                                      _OpcUa_SignatureData& signature);
    // The same with the crypto provider of the security policy.
    virtual tagEnumStatusCode getCertificateSignature(const std::string& securityPolicyUri,
                                                      const ByteStringStruct& certificate,
                                                      _OpcUa_SignatureData& signature);
    /* Whether the application URI of the DER certificate equals uri, without
     * regard to case: the extraction's status when it does,
     * BadCertificateUriInvalid when it does not, when the certificate
     * carries no URI or when there is no PKI provider. */
    virtual tagEnumStatusCode matchUrl(const ByteStringStruct& certificate, const std::string& uri);
    /* The same check through a given extraction function (as a temporary PKI
     * provider's); BadCertificateUriInvalid when there is none. */
    static tagEnumStatusCode matchUrl(OpcUa_PKIProvider_PfnExtractCertificateData* extract,
                                      const ByteStringStruct& certificate, const std::string& uri);
    /* scheme "://" host ":" port ["/" path] of the endpoint URL with the host
     * of the request URL (in brackets when it holds a ':'); the slash only
     * when the endpoint URL has one, so that an endpoint is always named in
     * the one form it was configured with. A null or
     * unparsable request URL gives the endpoint URL unchanged; an endpoint
     * URL that cannot be parsed answers the parse status. */
    virtual tagEnumStatusCode patchHostInURL(const char* requestUrl, const std::string& endpointUrl,
                                             std::string& url);

    /* Registration of this server at a discovery server. */
    // The service type of RegisterServer in the outcome handed to the requester.
    static constexpr unsigned int cServiceTypeRegisterServer = 3;
    /* Sends RegisterServer with the application's own description on the
     * session's connected secure channel: the request handle is the kind, the
     * time-out hint the session's time-out of the Session group. The request
     * stays among the session's open requests until its answer reaches the
     * callback, on the session's work-item thread, with the requester, the
     * kind and the outcome: the service result, BadTimeout or the transport's
     * status, each bad one logged. BadInvalidArgument without requester,
     * callback or session; BadInvalidState without a connected channel
     * (nothing is sent); BadOutOfMemory, or the stack's status when it cannot
     * send (no callback then). */
    virtual tagEnumStatusCode registerServerAsync(QxClientSession* session, bool isOnline, Refcounted* requester,
                                                  unsigned int kind, AsyncAgentCallback callback);
    /* Fills an initialised record from the application's description:
     * ServerUri and ProductUri, one server name (the application name in the
     * preferred locales), the type, the discovery URLs in order, IsOnline;
     * no gateway and no semaphore file. On failure the record is cleared. */
    static tagEnumStatusCode fillRegisteredServer(_OpcUa_RegisteredServer& server, bool isOnline);
    /* The stack's completion of every asynchronous client request, on the
     * stack's thread: queues the answer (it owns the response and the
     * descriptor from here) on the session's work-item thread; when no
     * thread takes it, the answer is completed on the calling thread, so
     * that nobody waits for it in vain. Always Good. */
    static OpcUa_StatusCode onClientResponseComplete(OpcUa_Channel channel, OpcUa_Void* response,
                                                     OpcUa_EncodeableType* type, OpcUa_Void* descr,
                                                     OpcUa_StatusCode status);
    /* The outcome of a RegisterServer answer, handed to the descriptor's
     * callback and returned: a bad completion as it is (BadTimeout logged as
     * a time-out, any other with its name), else the ServiceResult of a
     * RegisterServerResponse or ServiceFault (logged when bad), else
     * BadInvalidArgument. BadInvalidArgument without descriptor, no call. */
    static tagEnumStatusCode onRegisterServerComplete(void* response, OpcUa_EncodeableType* type,
                                                      RequestDescr* descr, unsigned int completion);


public:

    /* The application's certificate store configuration. Until the
     * application core hands its settings over, it is all zero: PKI type 0,
     * which no provider serves. */
    OpcUa_P_PKI_StoreConfig m_pkiConfig;

private:
    // Frees the texts of m_pkiConfig and zeroes it. Caller holds m_pkiMutex.
    void clearPkiConfig();
    /* Makes the provider from m_pkiConfig; a failure is logged and leaves
     * no provider and a cleared configuration. Caller holds m_pkiMutex. */
    tagEnumStatusCode createPkiProvider();

    // Guards m_pkiConfig's texts, the PKI provider and the crypto providers.
    std::recursive_mutex m_pkiMutex;
    OpcUa_PKIProvider m_pkiProvider;
    /* A provider of its own, on a copy of m_pkiConfig, for validations that
     * run outside m_pkiMutex; made and dropped with m_pkiProvider. */
    struct ValidationStore;
    std::shared_ptr<ValidationStore> m_validationStore;
    /* The store a client channel connects with: a counted copy of the
     * configuration that the channel's provider points at for as long as the
     * channel lives, so that terminatePKI meanwhile frees nothing under it.
     * Null with no store configured; BadInternalError when one is configured
     * but its copy could not be made. */
    OpcUa_StatusCode clientPkiStore(std::shared_ptr<ValidationStore>& store, OpcUa_Void*& config);

public:
    // The same for a secure channel, which holds the copy without knowing its type.
    OpcUa_StatusCode clientPkiStoreHold(std::shared_ptr<void>& store, OpcUa_Void*& config);

private:
    bool m_pkiInitialized;
    bool m_checkUrlMatch;
    std::map<std::string, OpcUa_CryptoProvider*> m_cryptoProviders;

public:

    static KwCmnPointer<FoundationStack> m_instance;

    /* ---- The client side: every service a client session sends.
     *
     * The stack's client entry points the adapter calls. By default the
     * stack's own; a test puts a script of the server's side in their place
     * (begin calls failing, or answering at once, later or on another
     * thread). Replaced only while no client traffic runs; read without a
     * lock. */
    struct ClientStackApi {
        decltype(&OpcUa_Channel_Connect) connect;
        decltype(&OpcUa_Channel_BeginConnect) beginConnect;
        decltype(&OpcUa_Channel_Disconnect) disconnect;
        decltype(&OpcUa_Channel_BeginDisconnect) beginDisconnect;
        decltype(&OpcUa_Channel_GetUsedServerCertificate) getUsedServerCertificate;
        decltype(&OpcUa_ClientApi_BeginRead) beginRead;
        decltype(&OpcUa_ClientApi_BeginCreateSession) beginCreateSession;
        decltype(&OpcUa_ClientApi_BeginActivateSession) beginActivateSession;
        decltype(&OpcUa_ClientApi_ActivateSession) activateSession;
        decltype(&OpcUa_ClientApi_BeginCloseSession) beginCloseSession;
        decltype(&OpcUa_ClientApi_BeginGetEndpoints) beginGetEndpoints;
        decltype(&OpcUa_ClientApi_GetEndpoints) getEndpoints;
        decltype(&OpcUa_ClientApi_FindServers) findServers;
        decltype(&OpcUa_ClientApi_BeginRegisterServer) beginRegisterServer;
        // The attribute, method, view, query and history services.
        decltype(&OpcUa_ClientApi_Read) read;
        decltype(&OpcUa_ClientApi_Write) write;
        decltype(&OpcUa_ClientApi_BeginWrite) beginWrite;
        decltype(&OpcUa_ClientApi_Call) call;
        decltype(&OpcUa_ClientApi_BeginCall) beginCall;
        decltype(&OpcUa_ClientApi_Cancel) cancel;
        decltype(&OpcUa_ClientApi_RegisterNodes) registerNodes;
        decltype(&OpcUa_ClientApi_UnregisterNodes) unregisterNodes;
        decltype(&OpcUa_ClientApi_Browse) browse;
        decltype(&OpcUa_ClientApi_BeginBrowse) beginBrowse;
        decltype(&OpcUa_ClientApi_BrowseNext) browseNext;
        decltype(&OpcUa_ClientApi_BeginBrowseNext) beginBrowseNext;
        decltype(&OpcUa_ClientApi_TranslateBrowsePathsToNodeIds) translateBrowsePathsToNodeIds;
        decltype(&OpcUa_ClientApi_QueryFirst) queryFirst;
        decltype(&OpcUa_ClientApi_BeginQueryFirst) beginQueryFirst;
        decltype(&OpcUa_ClientApi_QueryNext) queryNext;
        decltype(&OpcUa_ClientApi_BeginQueryNext) beginQueryNext;
        decltype(&OpcUa_ClientApi_HistoryRead) historyRead;
        decltype(&OpcUa_ClientApi_BeginHistoryRead) beginHistoryRead;
        // The subscription services and the Publish pipeline.
        decltype(&OpcUa_ClientApi_CreateSubscription) createSubscription;
        decltype(&OpcUa_ClientApi_ModifySubscription) modifySubscription;
        decltype(&OpcUa_ClientApi_SetPublishingMode) setPublishingMode;
        decltype(&OpcUa_ClientApi_DeleteSubscriptions) deleteSubscriptions;
        decltype(&OpcUa_ClientApi_BeginPublish) beginPublish;
        decltype(&OpcUa_ClientApi_BeginRepublish) beginRepublish;
        // The monitored item services.
        decltype(&OpcUa_ClientApi_CreateMonitoredItems) createMonitoredItems;
        decltype(&OpcUa_ClientApi_ModifyMonitoredItems) modifyMonitoredItems;
        decltype(&OpcUa_ClientApi_DeleteMonitoredItems) deleteMonitoredItems;
        decltype(&OpcUa_ClientApi_SetMonitoringMode) setMonitoringMode;
        decltype(&OpcUa_ClientApi_SetTriggering) setTriggering;
    };
    static ClientStackApi s_clientStackApi;
    static const ClientStackApi& defaultClientStackApi();

    /* Channels. The blocking open switches channel sharing off for the
     * session and opens a channel of its own (found or made in the shared
     * registry), waiting for the connection; the asynchronous one lets the
     * session share a channel of equal settings and only starts connecting
     * (the outcome reaches the session as a connection change). A failed
     * open leaves the session on no channel and no unused stack channel.
     * BadInvalidArgument without session; BadInvalidState when the session
     * is on a channel already; else the channel's status. Virtual so that
     * tests can answer in their place. */
    virtual tagEnumStatusCode clientOpenSecureChannel(QxClientSession* session);
    virtual tagEnumStatusCode clientOpenSecureChannelAsync(QxClientSession* session, tagEnumMessageSecurityMode mode,
                                                           std::string securityPolicyUri);
    /* Takes the session off its channel (the last one disconnects it),
     * waiting or not. BadInvalidArgument without session, BadInvalidState
     * without channel; a failure still leaves the session off the channel. */
    virtual tagEnumStatusCode clientCloseSecureChannel(QxClientSession* session);
    virtual tagEnumStatusCode clientCloseSecureChannelAsync(QxClientSession* session);
    /* GetEndpoints and FindServers on the session's channel, time-out hint
     * the session's time-out of the service. The outputs are 0 and null
     * unless the answer is Good; then the caller owns the stack's records
     * (each cleared with its Clear, the array freed with OpcUa_Memory_Free).
     * A missing argument or array: BadInvalidArgument with an Error record;
     * no channel: BadInvalidState; else the call's status or the service
     * result. A failed GetEndpoints stores a server certificate that the
     * channel refused among the rejected ones. */
    virtual tagEnumStatusCode clientGetEndpoints(QxClientSession* session, const OpcUa_String* endpointUrl,
                                                 OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                                 OpcUa_Int32 profileUriCount, const OpcUa_String* profileUris,
                                                 OpcUa_Int32* endpointCount, OpcUa_EndpointDescription** endpoints);
    virtual tagEnumStatusCode clientFindServers(QxClientSession* session, const OpcUa_String* endpointUrl,
                                                OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                                OpcUa_Int32 serverUriCount, const OpcUa_String* serverUris,
                                                OpcUa_Int32* serverCount, OpcUa_ApplicationDescription** servers);
    // The number of registered client channels.
    size_t getClientChannelCount() { return getSecureChannelCount(); }

    /* The asynchronous services. Each checks its arguments
     * (BadInvalidArgument), takes the session's channel for the length of the
     * begin call (none, or no stack channel: BadInvalidState), registers an
     * open request with the session before the begin call and answers the
     * begin call's status. A bad one leaves no open request and brings no
     * completion; a good one brings exactly one: on the session's work-item
     * thread, the callback gets the caller, the user data, the request handle
     * and the response record (valid during the call only) - unless the
     * session completed the request itself meanwhile (at a disconnect). */
    // Read: a session not Connected answers BadInvalidState ("Session is not connected.").
    virtual tagEnumStatusCode clientAsyncRead(QxClientSession* session, double maxAge,
                                              tagEnumTimestampsToReturn timestampsToReturn, int count,
                                              const ReadValueIdStruct* nodesToRead, Refcounted* caller,
                                              unsigned int requestHandle, void* requestData,
                                              AsyncAgentCallback callback, void* userData, unsigned int timeoutHint);
    /* CreateSession: the application's certificate and description, a fresh
     * client nonce (stored in the session before the send), the session's
     * URL, name, server URI, session time-out and response size limit; no
     * authentication token, the time-out hint of the session's
     * CreateSession time-out. */
    virtual tagEnumStatusCode clientCreateSessionAsync(QxClientSession* session, Refcounted* caller,
                                                       unsigned int requestHandle, AsyncAgentCallback callback);
    /* ActivateSession: the application's signature over the server's
     * certificate and nonce, the preferred locales and the session's user
     * token, encrypted for the server under the user token policy (the
     * session's security policy when that is empty). Only a certificate
     * token carries a user token signature, made with the certificate's own
     * key; a user name or issued token is sent without one. */
    virtual tagEnumStatusCode clientActivateSessionAsync(QxClientSession* session, Refcounted* caller,
                                                         unsigned int requestHandle, AsyncAgentCallback callback);
    /* The same request, blocking (a change of user): a good answer stores the
     * server nonce in the session; a bad service result is answered
     * ("Bad response received for activate session: "). */
    virtual tagEnumStatusCode clientActivateSession(QxClientSession* session);
    /* CloseSession: first stops the session's keep-alive and Publish
     * actions and marks every connected subscription disconnected and takes
     * it off the session's connected set (also when the send then fails). */
    virtual tagEnumStatusCode clientCloseSessionAsync(QxClientSession* session, bool deleteSubscriptions,
                                                      Refcounted* caller, unsigned int requestHandle,
                                                      AsyncAgentCallback callback);
    /* GetEndpoints: a null array with a count above 0 is BadInvalidArgument
     * (logged); without a callback the answer goes nowhere. */
    virtual tagEnumStatusCode clientGetEndpointsAsync(QxClientSession* session, const OpcUa_String& endpointUrl,
                                                      int localeIdCount, const OpcUa_String* localeIds,
                                                      int profileUriCount, const OpcUa_String* profileUris,
                                                      Refcounted* caller, unsigned int requestHandle,
                                                      AsyncAgentCallback callback);

    /* ---- The attribute, method, view, query and history services.
     *
     * The blocking ones run the exchange on the caller's thread: the
     * session must be Connected ("Session is not connected.",
     * BadInvalidState) and on a channel with a stack channel
     * (BadInvalidState); no lock of the session is held while the call
     * waits. Their outputs are emptied first (counts 0, arrays null, the
     * service diagnostics cleared) and filled from the answer in memory of
     * the installed allocator, constructed records the caller clears and
     * frees, also after a failure part-way. The result is the answer's
     * service result once the answer is taken; before that the failure's
     * status. An answer whose result or diagnostic-info count is neither 0
     * nor the count asked answers BadUnknownResponse, and so does one
     * without results for items asked with a service result that is not
     * bad: nothing is no success. The answer's string table, when it has
     * strings, replaces the caller's table string by string at the same
     * positions (repeated strings too), so that the indexes in the
     * diagnostic infos stay right; without strings the table stays as it
     * was. A result the client cannot take (a value of a kind no record
     * holds) becomes that item's status; only a lack of memory fails the
     * service. Failures from the stack call on are logged "Error while
     * processing <Service> response: " with the status name (Read: "Error
     * while processing Read: ", also for its argument checks and a bad
     * service result).
     *
     * The asynchronous ones register an open request before the begin call
     * (none is left behind, and no completion comes, when the build or the
     * begin call fails) and answer the begin call's status; the answer
     * reaches the session's completion operation with the request's data
     * (Write, Browse, BrowseNext, QueryFirst, QueryNext, HistoryRead) or the
     * caller's callback (Call) on the session's work-item thread. */
    virtual tagEnumStatusCode clientSyncRead(QxClientSession* session, unsigned int returnDiagnostics, double maxAge,
                                             tagEnumTimestampsToReturn timestampsToReturn, int count,
                                             const ReadValueIdStruct* nodesToRead, QxStringTable* stringTable,
                                             DiagnosticInfoStruct* serviceDiagnostics, int* resultCount,
                                             DataValueStruct** results, int* diagnosticInfoCount,
                                             DiagnosticInfoStruct** diagnosticInfos, unsigned int requestHandle);
    // Write: one status per node (QxAllocateMemory); the diagnostic infos only while the status is Good.
    virtual tagEnumStatusCode clientSyncWrite(QxClientSession* session, unsigned int returnDiagnostics, int count,
                                              const WriteValueStruct* nodesToWrite, QxStringTable* stringTable,
                                              DiagnosticInfoStruct* serviceDiagnostics, int* resultCount,
                                              tagEnumStatusCode** results, int* diagnosticInfoCount,
                                              DiagnosticInfoStruct** diagnosticInfos, unsigned int requestHandle);
    // The answer reaches QxClientSession::onWriteComplete with requestData.
    virtual tagEnumStatusCode clientAsyncWrite(QxClientSession* session, void* requestData, int count,
                                               const WriteValueStruct* nodesToWrite, unsigned int requestHandle);
    // Call: 0 methods answer BadNothingToDo without a request.
    virtual tagEnumStatusCode clientInvokeMethods(QxClientSession* session, unsigned int returnDiagnostics, int count,
                                                  const CallMethodRequestStruct* methodsToCall,
                                                  QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                                  int* resultCount, CallMethodResultStruct** results,
                                                  int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos,
                                                  unsigned int requestHandle);
    // The answer reaches the callback as a CallMethodsAsyncAgentResponse; 0 methods: BadNothingToDo.
    virtual tagEnumStatusCode clientInvokeMethodsAsync(QxClientSession* session, unsigned int count,
                                                       const CallMethodRequestStruct* methodsToCall, Refcounted* caller,
                                                       unsigned int requestHandle, void* requestData,
                                                       AsyncAgentCallback callback, void* userData);
    // Cancel of the requests that carry the handle; its own request handle is 0.
    virtual tagEnumStatusCode clientCancel(QxClientSession* session, unsigned int returnDiagnostics,
                                           unsigned int requestHandleToCancel, QxStringTable* stringTable,
                                           DiagnosticInfoStruct* serviceDiagnostics, unsigned int* cancelCount);
    /* The registered ids, one per node asked (null when the answer has none);
     * an answer of severity Bad, a bad service result too, hands out none
     * (an Uncertain one hands them out). */
    virtual tagEnumStatusCode clientRegisterNodes(QxClientSession* session, unsigned int returnDiagnostics, int count,
                                                  const NodeIdStruct* nodesToRegister, QxStringTable* stringTable,
                                                  DiagnosticInfoStruct* serviceDiagnostics,
                                                  NodeIdStruct** registeredNodeIds);
    virtual tagEnumStatusCode clientUnregisterNodes(QxClientSession* session, unsigned int returnDiagnostics,
                                                    int count, const NodeIdStruct* nodesToUnregister,
                                                    QxStringTable* stringTable,
                                                    DiagnosticInfoStruct* serviceDiagnostics);
    virtual tagEnumStatusCode clientSyncBrowse(QxClientSession* session, unsigned int returnDiagnostics,
                                               const ViewDescriptionStruct* view, int requestedMaxReferencesPerNode,
                                               int count, const BrowseDescriptionStruct* nodesToBrowse,
                                               QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                               int* resultCount, BrowseResultStruct** results,
                                               int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos);
    virtual tagEnumStatusCode clientAsyncBrowse(void* requestData, QxClientSession* session,
                                                const ViewDescriptionStruct* view, int requestedMaxReferencesPerNode,
                                                int count, const BrowseDescriptionStruct* nodesToBrowse,
                                                unsigned int requestHandle);
    // 0 continuation points are sent as they are.
    virtual tagEnumStatusCode clientSyncBrowseNext(QxClientSession* session, unsigned int returnDiagnostics, int count,
                                                   const ByteStringStruct* continuationPoints,
                                                   bool releaseContinuationPoints, QxStringTable* stringTable,
                                                   DiagnosticInfoStruct* serviceDiagnostics, int* resultCount,
                                                   BrowseResultStruct** results, int* diagnosticInfoCount,
                                                   DiagnosticInfoStruct** diagnosticInfos);
    virtual tagEnumStatusCode clientAsyncBrowseNext(void* requestData, QxClientSession* session, int count,
                                                    const ByteStringStruct* continuationPoints,
                                                    bool releaseContinuationPoints, unsigned int requestHandle);
    /* 0 paths: Warning "Service called without any BrowsePath elements.",
     * BadNothingToDo, nothing sent. A bad result, the service result's
     * too, leaves no results and no diagnostic infos behind. */
    virtual tagEnumStatusCode clientTranslateBrowsePathsToNodeIds(
        QxClientSession* session, unsigned int returnDiagnostics, int count, const BrowsePathStruct* const* browsePaths,
        QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, int* resultCount,
        BrowsePathResultStruct** results, int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos);
    /* QueryFirst: the parsing results and diagnostic infos are checked
     * against the node types. Data sets and parsing results are counted as
     * they are converted, the one that fails included. */
    virtual tagEnumStatusCode clientSyncQueryFirst(
        QxClientSession* session, unsigned int returnDiagnostics, const ViewDescriptionStruct* view, int count,
        const NodeTypeDescriptionStruct* nodeTypes, const ContentFilterStruct* filter, unsigned int maxDataSetsToReturn,
        unsigned int maxReferencesToReturn, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
        int* queryDataSetCount, QueryDataSetStruct** queryDataSets, ByteStringStruct* continuationPoint,
        int* parsingResultCount, ParsingResultStruct** parsingResults, ContentFilterResultStruct* filterResult,
        int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos, unsigned int requestHandle);
    virtual tagEnumStatusCode clientAsyncQueryFirst(void* requestData, QxClientSession* session,
                                                    const ViewDescriptionStruct* view, unsigned int count,
                                                    const NodeTypeDescriptionStruct* nodeTypes,
                                                    const ContentFilterStruct* filter, unsigned int maxDataSetsToReturn,
                                                    unsigned int maxReferencesToReturn, unsigned int requestHandle);
    virtual tagEnumStatusCode clientSyncQueryNext(QxClientSession* session, unsigned int returnDiagnostics,
                                                  bool releaseContinuationPoint,
                                                  const ByteStringStruct* continuationPoint, QxStringTable* stringTable,
                                                  DiagnosticInfoStruct* serviceDiagnostics, int* queryDataSetCount,
                                                  QueryDataSetStruct** queryDataSets,
                                                  ByteStringStruct* revisedContinuationPoint,
                                                  unsigned int requestHandle);
    virtual tagEnumStatusCode clientAsyncQueryNext(void* requestData, QxClientSession* session,
                                                   bool releaseContinuationPoint,
                                                   const ByteStringStruct* continuationPoint,
                                                   unsigned int requestHandle);
    /* HistoryRead: the details wrapped with the session's preferred locales
     * (at-time details: BadNotImplemented). The asynchronous answer goes
     * to the session's raw, processed or event completion by the details;
     * a read of modified values is a raw read. */
    virtual tagEnumStatusCode clientSyncHistoryRead(
        QxClientSession* session, unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestampsToReturn,
        bool releaseContinuationPoints, const HistoryReadDetailsStruct* historyReadDetails, int count,
        const HistoryReadValueIdStruct* nodesToRead, QxStringTable* stringTable,
        DiagnosticInfoStruct* serviceDiagnostics, int* resultCount, HistoryReadResultStruct** results,
        int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos, unsigned int requestHandle);
    virtual tagEnumStatusCode clientAsyncHistoryRead(QxClientSession* session, void* requestData,
                                                     tagEnumTimestampsToReturn timestampsToReturn,
                                                     bool releaseContinuationPoints,
                                                     const HistoryReadDetailsStruct* historyReadDetails, int count,
                                                     const HistoryReadValueIdStruct* nodesToRead,
                                                     unsigned int requestHandle);

    /* ---- The subscription services, blocking, on client subscription
     * objects. The requested settings are read from the subscription and the
     * server's id and revised values written back only after a Good call and
     * a Good service result. No lock of the session or the subscription is
     * held while the call waits: the channel registry's lock, which taking
     * the channel needs, comes before both, and a Publish answer must never
     * wait for a subscription being created. Callers serialise the
     * operations on one subscription. */
    /* CreateSubscription; with reconnect and a server id, first a
     * SetPublishingMode on that id: Good with a good first result keeps the
     * subscription (*reused true, nothing created, id and revised values
     * kept); otherwise a new one is created. BadInvalidArgument without
     * subscription or reused, and (logged) without session or for a
     * subscription of another session; BadInvalidState for a session not
     * Connected (logged) or without channel. */
    virtual tagEnumStatusCode clientConnectSubscription(QxClientSession* session, QxClientSubscription* subscription,
                                                        bool reconnect, bool* reused);
    // ModifySubscription of a connected subscription; BadInvalidState when either is not connected.
    virtual tagEnumStatusCode clientModifySubscription(QxClientSession* session, QxClientSubscription* subscription);
    /* SetPublishingMode: one result per subscription (a Good placeholder each
     * when the exchange fails after the ids are built). A result count other
     * than the subscriptions' or no results: BadInvalidArgument. */
    virtual tagEnumStatusCode clientSetPublishingMode(QxClientSession* session,
                                                      const std::vector<QxClientSubscription*>& subscriptions,
                                                      bool publishingEnabled, std::vector<tagEnumStatusCode>& results);
    /* The raw DeleteSubscriptions, in any state of the session (it runs
     * while the session disconnects). The answer's header and arrays (stack
     * allocator) are the caller's; the call's status is answered. */
    virtual tagEnumStatusCode clientDeleteSubscription(QxClientSession* session, int count,
                                                       const unsigned int* subscriptionIds,
                                                       OpcUa_ResponseHeader& responseHeader, int& resultCount,
                                                       OpcUa_StatusCode*& results, int& diagnosticInfoCount,
                                                       OpcUa_DiagnosticInfo*& diagnosticInfos);
    /* DeleteSubscriptions of subscription objects: count 0 answers Good and
     * sends nothing; a Disconnected session answers BadInvalidState, a
     * connecting or disconnecting one still sends. Counts that do not fit
     * answer Bad; results are filled only on success. */
    virtual tagEnumStatusCode clientDisconnectSubscriptions(QxClientSession* session, unsigned long count,
                                                            QxClientSubscription** subscriptions,
                                                            std::vector<tagEnumStatusCode>& results);

    /* ---- Monitored item services, blocking.
     *
     * On stack records: CreateMonitoredItems, ModifyMonitoredItems and
     * DeleteMonitoredItems. The answer is the call's status when it failed
     * or is Uncertain, else the service result; the returned arrays (stack
     * allocator) are the caller's, a count without its array comes back as
     * 0. Every refused item and every refused where-clause element and
     * operand of a filter result is logged. BadInvalidArgument without a
     * session or for a count below 0 or a list missing; BadInvalidState
     * without a channel.
     *
     * On monitored item objects of one subscription: the requests are built
     * from the items' settings under the subscription's lock, and what the
     * server revised is written back under it; no lock of the session or
     * the subscription is held while a call waits (as for the subscription
     * services above). An answer whose counts do not match the request is
     * Bad and changes no item. */
    virtual tagEnumStatusCode clientCreateMonitoredItems(QxClientSession* session, unsigned int subscriptionId,
                                                         OpcUa_TimestampsToReturn timestampsToReturn, int count,
                                                         const OpcUa_MonitoredItemCreateRequest* items,
                                                         int& resultCount, OpcUa_MonitoredItemCreateResult*& results,
                                                         int& diagnosticInfoCount,
                                                         OpcUa_DiagnosticInfo*& diagnosticInfos);
    virtual tagEnumStatusCode clientModifyMonitoredItems(QxClientSession* session, unsigned int subscriptionId,
                                                         OpcUa_TimestampsToReturn timestampsToReturn, int count,
                                                         const OpcUa_MonitoredItemModifyRequest* items,
                                                         int& resultCount, OpcUa_MonitoredItemModifyResult*& results,
                                                         int& diagnosticInfoCount,
                                                         OpcUa_DiagnosticInfo*& diagnosticInfos);
    virtual tagEnumStatusCode clientDeleteMonitoredItems(QxClientSession* session, unsigned int subscriptionId,
                                                         int count, const unsigned int* monitoredItemIds,
                                                         OpcUa_ResponseHeader& responseHeader, int& resultCount,
                                                         OpcUa_StatusCode*& results, int& diagnosticInfoCount,
                                                         OpcUa_DiagnosticInfo*& diagnosticInfos);
    /* DeleteMonitoredItems by ids: `results` gets one status per id, and
     * stays empty on any failure (a result count other than the ids', or a
     * diagnostic count neither 0 nor that, is Bad). */
    virtual tagEnumStatusCode clientDeleteMonitoredItems(QxClientSession* session, unsigned int subscriptionId,
                                                         int count, unsigned int* monitoredItemIds,
                                                         std::vector<tagEnumStatusCode>& results);
    /* CreateMonitoredItems for the items (none null) of a connected
     * subscription of this connected session: one status per item in
     * `results`; a Good one writes the server's id and revised values into
     * its item and clears its changed mark. */
    virtual tagEnumStatusCode clientConnectMonitoredItems(QxClientSession* session, QxClientSubscription* subscription,
                                                          std::vector<QxClientMonitoredItem*> items,
                                                          std::vector<tagEnumStatusCode>& results);
    /* ModifyMonitoredItems for connected items: a Good result writes the
     * revised values, a refused one posts an error event to its item; the
     * changed marks stay. */
    virtual tagEnumStatusCode clientUpdateMonitoredItems(QxClientSession* session, QxClientSubscription* subscription,
                                                         unsigned int count, QxClientMonitoredItem** items);
    // SetMonitoringMode; a refused item gets an error event.
    virtual tagEnumStatusCode clientSetMonitoringMode(QxClientSession* session, QxClientSubscription* subscription,
                                                      unsigned int count, QxClientMonitoredItem** items,
                                                      tagEnumMonitoringMode mode,
                                                      std::vector<tagEnumStatusCode>& results);
    /* SetTriggering for a connected triggering item; an item not connected
     * is sent as id 0. Each refused link's status lands at its place in the
     * result vectors, Good (an Uncertain answer included) elsewhere. */
    virtual tagEnumStatusCode clientSetTriggering(QxClientSession* session, QxClientSubscription* subscription,
                                                  QxClientMonitoredItem* triggeringItem, unsigned long addCount,
                                                  QxClientMonitoredItem** addItems, unsigned long removeCount,
                                                  QxClientMonitoredItem** removeItems,
                                                  std::vector<tagEnumStatusCode>& addResults,
                                                  std::vector<tagEnumStatusCode>& removeResults);

    /* ---- Publish and Republish.
     *
     * clientBeginPublish sends one Publish request for a Connected session
     * (else BadInvalidState, nothing sent). The request holds a reference on
     * the session from before the begin call until its answer has been
     * handed on, so that an answer on a receive thread that overtakes the
     * begin call finds the session alive; a failed begin call drops it
     * again. The answer becomes a work item on the session's work-item
     * thread, which hands the message to the session and sends the
     * follow-up request; the session's outstanding count always equals the
     * requests in flight. Republish answers take the same road and never
     * touch the count. */
    virtual tagEnumStatusCode clientBeginPublish(QxClientSession* session, int acknowledgementCount,
                                                 const OpcUa_SubscriptionAcknowledgement* acknowledgements);
    static OpcUa_StatusCode clientPublishCallback(OpcUa_Channel channel, OpcUa_Void* response,
                                                  OpcUa_EncodeableType* responseType, OpcUa_Void* callbackData,
                                                  OpcUa_StatusCode status);
    virtual tagEnumStatusCode clientAsyncRepublish(QxClientSession* session, unsigned int subscriptionId,
                                                   unsigned int retransmitSequenceNumber);
    static OpcUa_StatusCode clientAsyncRepublishComplete(OpcUa_Channel channel, OpcUa_Void* response,
                                                         OpcUa_EncodeableType* responseType, OpcUa_Void* callbackData,
                                                         OpcUa_StatusCode status);

    /* A Good status stamps the session's tick of its last successful server
     * request (its keep-alive reads it); any other leaves it. Good. */
    static tagEnumStatusCode clientDoneServerRequest(QxClientSession* session, tagEnumStatusCode status);

    /* The completions, on the session's work-item thread. Each turns the
     * stack's answer into the response record of its service and calls the
     * request's callback: a bad stack status as it is, without content; a
     * service fault as its service result; a response of another type as
     * BadInvalidArgument. The answer is returned. */
    static tagEnumStatusCode clientAsyncReadComplete(void* response, OpcUa_EncodeableType* type, RequestDescr* request,
                                                     unsigned int status);
    static tagEnumStatusCode clientGetEndpointsComplete(void* response, OpcUa_EncodeableType* type,
                                                        RequestDescr* request, unsigned int status);
    static tagEnumStatusCode clientCreateSessionComplete(void* response, OpcUa_EncodeableType* type,
                                                         RequestDescr* request, unsigned int status);
    static tagEnumStatusCode clientActivateSessionComplete(void* response, OpcUa_EncodeableType* type,
                                                           RequestDescr* request, unsigned int status);
    static tagEnumStatusCode clientCloseSessionComplete(void* response, OpcUa_EncodeableType* type,
                                                        RequestDescr* request, unsigned int status);
    // Call: the method results and, when there are results, zero-filled diagnostic infos.
    static tagEnumStatusCode clientAsyncCallMethodsComplete(void* response, OpcUa_EncodeableType* type,
                                                            RequestDescr* request, unsigned int status);
    /* The services whose answers the session takes itself: the results are
     * converted and handed to the session's completion operation with the
     * request's data - a bad stack status or a service fault as the status,
     * without results; so do a response of another type (BadInvalidArgument)
     * and results that cannot be converted (the conversion's status, e.g.
     * BadOutOfMemory), so that whoever waits for the answer hears of it. Only
     * a HistoryRead whose request kind is none of raw, processed or event
     * reaches nobody (BadInternalError). What the session does not take is
     * freed here. The answer is returned. */
    static tagEnumStatusCode clientAsyncWriteComplete(void* response, OpcUa_EncodeableType* type,
                                                      RequestDescr* request, unsigned int status);
    static tagEnumStatusCode clientAsyncBrowseComplete(void* response, OpcUa_EncodeableType* type,
                                                       RequestDescr* request, unsigned int status);
    static tagEnumStatusCode clientAsyncBrowseNextComplete(void* response, OpcUa_EncodeableType* type,
                                                           RequestDescr* request, unsigned int status);
    static tagEnumStatusCode clientAsyncHistoryReadComplete(void* response, OpcUa_EncodeableType* type,
                                                            RequestDescr* request, unsigned int status);
    static tagEnumStatusCode clientAsyncQueryFirstComplete(void* response, OpcUa_EncodeableType* type,
                                                           RequestDescr* request, unsigned int status);
    static tagEnumStatusCode clientAsyncQueryNextComplete(void* response, OpcUa_EncodeableType* type,
                                                          RequestDescr* request, unsigned int status);

    /* The stack channel of the session's secure channel, counted as one call
     * in flight, with the channel held; null (and nothing held) without one.
     * Every client service takes its channel here and gives it back with
     * releaseClientChannel. Virtual for tests with a channel of their own. */
    virtual OpcUa_Channel occupyClientChannel(QxClientSession* session, KwCmnPointer<SecureChannel>& channel);
    virtual void releaseClientChannel(KwCmnPointer<SecureChannel>& channel, OpcUa_Channel& handle);

public:
    /* ---- Shared client secure channels. */
    /* Guards the registry, every SecureChannel's state and sessions and each
     * client session's channel reference. Made by initialize, gone after
     * terminate; the operations work without it while it does not exist.
     * Nothing that waits on the network or the certificate store runs under
     * it: a connect's certificate validation and the stack's connect (with
     * the resolution of the server's host name) run after it is let go, the
     * channel marked Connecting and its handle held meanwhile. */
    static NaltoUtil::Sync* m_secureChannelSync;
    /* A registered channel that the session may share (when it allows
     * sharing) or a new, registered one. The caller holds m_secureChannelSync. */
    tagEnumStatusCode getSecureChannel(KwCmnPointer<SecureChannel>& channel, KwCmnPointer<QxClientSession> session,
                                       tagEnumMessageSecurityMode mode, std::string policy);
    // BadInvalidArgument when registered already. The caller holds m_secureChannelSync.
    tagEnumStatusCode registerSecureChannel(KwCmnPointer<SecureChannel> channel);
    // BadInvalidArgument when not registered.
    tagEnumStatusCode unregisterSecureChannel(KwCmnPointer<SecureChannel> channel);
    size_t getSecureChannelCount();

    /* ---- The stack's set-up and tear-down with the server service table. */

    /* Starts the platform layer, the stack under the fixed configuration
     * below and the adapter's own work-item thread. The platform layer's
     * status at once; the stack's with an Error record; the work-item
     * processor's start status (the processor is gone again then). */
    virtual tagEnumStatusCode initialize();
    /* The part of initialize that makes and starts the adapter's work-item
     * thread (which carries every secure channel event); Good when it runs
     * already. For an adapter over a stack that someone else has set up. */
    tagEnumStatusCode startWorkItemProcessor();
protected:
    // The adapter's own work-item processor, not yet started; null without memory.
    virtual WorkItemProcessor* createWorkItemProcessor();

public:
    // Stops the work-item thread and clears the stack and the platform layer. Good, also twice.
    virtual tagEnumStatusCode terminate();
    // Seeds the random generator of the crypto library; Bad before initialize and after terminate.
    tagEnumStatusCode seedPrngState(const ByteStringStruct& seed);
    /* Fills the header of a client request: the current time, the session's
     * authentication token and the timeout hint of the service's timeout
     * group. On a failed token copy the header is cleared and the copy's
     * status is returned. */
    static tagEnumStatusCode initHeader(OpcUa_RequestHeader& header, QxClientSession* session,
                                        tagEnumServiceType serviceType);
    // The configuration record that initialize hands to the stack.
    static OpcUa_ProxyStubConfiguration getStackConfiguration();
    // The server service table: 35 rows in the stack's order and a null end.
    const std::vector<OpcUa_ServiceType*>& getServiceTable() const { return m_serviceTable; }
    bool isPlatformLayerInitialized() const { return m_platformLayerInitialized; }
    bool isProxyStubInitialized() const { return m_proxyStubInitialized; }
    WorkItemProcessor* getWorkItemProcessor() const { return m_pWorkItemProcessor; }

private:
    std::vector<KwCmnPointer<SecureChannel>> m_secureChannels;

public:
    /* ---- Server endpoints in the stack. */

    // BadInvalidArgument for a null out-parameter; the handle is set only on Good.
    static tagEnumStatusCode stackCreateEndpoint(OpcUa_Endpoint** endpoint);
    /* Opens the endpoint with secureChannelCallback as its event callback and
     * the adapter's certificate store configuration; warns when no trust
     * list location is set and goes on. */
    static tagEnumStatusCode stackOpenEndpoint(OpcUa_Endpoint* endpoint, const char* url, bool listenOnAllInterfaces,
                                               OpcUa_ByteString* certificate, OpcUa_Key* privateKey,
                                               unsigned int policyCount,
                                               OpcUa_Endpoint_SecurityPolicyConfiguration* policies);
    static tagEnumStatusCode stackCloseEndpoint(OpcUa_Endpoint* endpoint);
    static void stackDeleteEndpoint(OpcUa_Endpoint** endpoint);
    /* Tells the endpoint's listener that one session more (active) or one
     * less is active on the UA TCP channel; a channel without one is closed
     * when silent and counts against the bounds on such channels. */
    static tagEnumStatusCode stackNoteChannelSession(OpcUa_Endpoint* endpoint, unsigned int channelId, bool active);
    /* Raises the stack's connection limit (iTcpListener_MaxClientThreads) to
     * the application's session limit and the room for clients without a
     * session, and sets the stack's mode of serving connections
     * (bTcpListener_ClientThreadsEnabled) to the application's
     * getListenerClientThreads_API; called before an endpoint opens, whose
     * listener reads both and keeps them until it closes. */
    static void coverSessionsWithConnections();
    /* What a session limit asks of the process's descriptor limit
     * (RLIMIT_NOFILE): every session's connection and the room for clients
     * without a session beside them (as coverSessionsWithConnections counts
     * them), each a thread and three descriptors (one without a thread per
     * connection), and the descriptors the platform keeps for the rest of the
     * process. held is false when the soft limit is lower than needed: the
     * listener then serves fewer connections, and clients beyond them are
     * refused. */
    struct DescriptorNeed {
        unsigned long long connections = 0;
        unsigned long long needed = 0;
        unsigned long long limit = 0;  // the soft limit; ~0 for none
        bool held = true;
    };
    static DescriptorNeed descriptorNeed(unsigned int maxSessions);
    // The stack's events of the open endpoints, handed to the endpoint that the handle names.
    static OpcUa_StatusCode secureChannelCallback(OpcUa_Endpoint* endpoint, OpcUa_Void* callbackData,
                                                  eOpcUa_Endpoint_Event event, OpcUa_StatusCode status,
                                                  OpcUa_UInt32 secureChannelId, OpcUa_ByteString* clientCertificate,
                                                  OpcUa_String* securityPolicyUri, OpcUa_UInt16 securityMode);
    /* The descriptions of every open endpoint for the URL the client used,
     * filtered by transport profile (none: all). The caller owns the array.
     * An endpoint that fails: its status, count 0, no array; a description
     * that cannot be copied: its status, all freed, count 0, no array. */
    static tagEnumStatusCode getOpenEndpointDescriptions(const OpcUa_String* endpointUrl, OpcUa_Int32 profileCount,
                                                         const OpcUa_String* profileUris,
                                                         const std::vector<std::string>& localeIds,
                                                         OpcUa_Int32* count, OpcUa_EndpointDescription** descriptions);

    /* ---- PKI: validation and rejected certificates. */

    /* The store's verdict on a peer certificate; BadInternalError without a
     * PKI provider. The PKI lock is held only to take a counted reference to
     * the validation store: the chain's checks run without it, and a
     * terminatePKI meanwhile leaves the store alive until they end. */
    virtual tagEnumStatusCode validateCertificate(const OpcUa_ByteString* certificate);
    /* Tests: called on the validating thread with the certificate once the
     * store is held and the PKI lock released (null: none). */
    typedef void (*CertificateCheckHook)(const OpcUa_ByteString& certificate);
    static void setCertificateCheckHook(CertificateCheckHook hook);
    /* Writes the certificate as received into the application's rejected
     * certificate folder, named by its SHA-1 thumbprint and ".der". Nothing
     * without a folder or a thumbprint. */
    virtual void storeRejectedCertificate(const OpcUa_ByteString* certificate);
    // The SHA-1 thumbprint as "%02x" bytes separated by one blank; empty when there is none.
    virtual std::string getCertificateThumbPrint(const OpcUa_ByteString* certificate);
    // One Good result per certificate; the certificates are not examined.
    static tagEnumStatusCode validateSoftwareCertificates(OpcUa_Int32 count,
                                                          const OpcUa_SignedSoftwareCertificate* certificates,
                                                          OpcUa_Int32* resultCount, OpcUa_StatusCode** results,
                                                          OpcUa_Int32* diagnosticCount,
                                                          OpcUa_DiagnosticInfo** diagnostics);
    /* What one client can make the server compute or hold before it is a
     * trusted user. Each setter refuses 0 (BadInvalidArgument) and keeps the
     * value it had. */
    /* The encrypted secret of a user name or issued token may span at most
     * this many blocks of the server key: every block costs one private-key
     * operation, and a password with its nonce needs one or two. */
    static constexpr unsigned int cDefaultMaxUserSecretBlocks = 8;
    tagEnumStatusCode setMaxUserSecretBlocks(unsigned int blocks);
    unsigned int getMaxUserSecretBlocks() const { return m_maxUserSecretBlocks.load(std::memory_order_relaxed); }
    /* Sessions created but not yet activated: each must be activated within
     * the activation deadline (or the session's own timeout, when shorter),
     * and at most so many may wait per secure channel and in all. A client
     * that goes beyond a limit pushes out the oldest waiting session of its
     * own channel, or of all channels for the overall limit. */
    static constexpr unsigned int cDefaultActivationDeadlineMs = 10000;
    static constexpr unsigned int cDefaultMaxUnactivatedSessionsPerChannel = 5;
    static constexpr unsigned int cDefaultMaxUnactivatedSessions = 20;
    tagEnumStatusCode setActivationDeadline(unsigned int milliseconds);
    unsigned int getActivationDeadline() const { return m_activationDeadlineMs.load(std::memory_order_relaxed); }
    tagEnumStatusCode setMaxUnactivatedSessionsPerChannel(unsigned int count);
    unsigned int getMaxUnactivatedSessionsPerChannel() const {
        return m_maxUnactivatedPerChannel.load(std::memory_order_relaxed);
    }
    tagEnumStatusCode setMaxUnactivatedSessions(unsigned int count);
    unsigned int getMaxUnactivatedSessions() const { return m_maxUnactivated.load(std::memory_order_relaxed); }

    // The highest number of client secure channels open at the same time since initializePKI.
    unsigned long long getMaxParallelChannels() const { return m_maxParallelChannels; }

    /* The bounds of the rejected certificate folder: a peer that presents
     * fresh certificates must not fill the disk. Of the files named like
     * the stored ones (a thumbprint and ".der") at most maxFiles and
     * maxBytes stay, the oldest leaving first; at most maxWrites files are
     * written in windowMs (0 in any field: its default). Other files in the
     * folder are neither counted nor touched. */
    struct RejectedCertificateLimits {
        unsigned int maxFiles = 100;
        unsigned long long maxBytes = 16ull * 1024 * 1024;
        unsigned int maxWrites = 10;
        unsigned int windowMs = 10000;
    };
    // Takes effect at the next write, with a fresh window.
    void setRejectedCertificateLimits(const RejectedCertificateLimits& limits);
    RejectedCertificateLimits getRejectedCertificateLimits();

    /* ---- Endpoint URLs. */

    /* Splits an "opc.tcp:" or "https:" URL; each output may be null. False
     * and no output touched when it cannot be split. The port is 4840 when
     * none is given. */
    static bool parseURL(std::string url, std::string* scheme, std::string* host, unsigned short* port,
                         std::string* path);

    /* ---- The end of server service transactions. Until the encoding and
     * sending of responses arrive, the three response ends do all their
     * checks and hand what they would send, as a ServerResponseRecord, to the
     * installed response sink (nothing when none is installed), consuming the
     * stack context as a sent response does. Faults and cancels go to the
     * stack's endpoint; with a sink installed they go to the sink instead. */
    // Under the session's lock: sent only when not cancelled and the session is activated.
    static tagEnumStatusCode serverEndRead(QxServerReadTransaction* transaction);
    /* Browse and BrowseNext: each request's result in order; a point still
     * attached becomes redeemable while the response that names it is built.
     * A call that gets no response with its results (cancelled, timed out,
     * session closed or deactivated, a response that could not be begun,
     * filled or sent) deletes every point it carries. */
    static tagEnumStatusCode serverEndBrowse(QxServerBrowseTransaction* transaction);
    static tagEnumStatusCode serverEndBrowseNext(QxServerBrowseNextTransaction* transaction);
    static tagEnumStatusCode serverEndTranslateBrowsePathsToNodeIds(
        QxServerTranslateBrowsePathsToNodeIdsTransaction* transaction);
    static tagEnumStatusCode serverEndWrite(QxServerWriteTransaction* transaction);
    static tagEnumStatusCode serverEndMethodCall(QxServerMethodCallTransaction* transaction);
    /* As serverEndRead; when nothing is sent (cancelled, timed out, session
     * gone) every request's continuation point is deleted, so that no point
     * outlives the response that would have named it. */
    static tagEnumStatusCode serverEndHistoryRead(QxServerHistoryReadTransaction* transaction);
    /* Under the session's lock, m_TransactionSync and the lifetime lock: when
     * the call can be answered, every item whose result is good joins the
     * subscription (attached to its node first) and the others are dropped;
     * a bad service result of the application, or a subscription that left
     * the session, drops them all. When it cannot be answered (session gone
     * or closed, cancelled, subscription detached) nothing is sent and
     * every item is dropped. An item whose client handle the subscription
     * finds in use by then (validation on) is refused with BadInvalidArgument
     * in its own result and dropped; the older item stays. */
    static tagEnumStatusCode serverEndCreateMonitoredItems(QxServerCreateMonitoredItemsTransaction* transaction);
    /* Switches every item's revision off and writes its sampling interval
     * and queue size into its result, then sends unless cancelled. */
    static tagEnumStatusCode serverEndModifyMonitoredItems(QxServerModifyMonitoredItemsTransaction* transaction);
    /* QueryFirst and QueryNext: the response as the transaction's
     * getClientResponse fills it, then end(). A point the response names
     * becomes redeemable once it went out; a call that gets no response
     * takes its point out of the session, since no client can name it. */
    static tagEnumStatusCode serverEndQueryFirst(QxServerQueryTransaction* transaction);
    static tagEnumStatusCode serverEndQueryNext(QxServerQueryTransaction* transaction);
    /* The deletions: the status list in request order (no per-request
     * diagnostic infos are kept); CloseSession with no results, sent also
     * after its session was closed. Nothing is sent once cancelled or timed out. */
    static tagEnumStatusCode serverEndDeleteMonitoredItems(QxServerDeleteMonitoredItemsTransaction* transaction);
    static tagEnumStatusCode serverEndDeleteSubscriptions(QxServerDeleteSubscriptionsTransaction* transaction);
    static tagEnumStatusCode serverEndCloseSession(QxServerDeleteSessionTransaction* transaction);
    /* A ServiceFault of status for the call (the current time and the
     * request handle in its header), consuming the stack context ("Failed to
     * send response: " when sending fails); a bad status counts a failed
     * request in the server diagnostics. BadInvalidArgument without a
     * context. */
    static tagEnumStatusCode serverEndResponseWithFault(tagEnumServiceType serviceType, QxServerSession* session,
                                                        void* endpointHandle, void*& stackContext,
                                                        unsigned int requestHandle, tagEnumStatusCode status);
    /* Hands the stack context to the stack's cancel of the pending response;
     * a bad status counts a failed request. BadInvalidArgument without a context. */
    static tagEnumStatusCode serverCancelSendResponse(tagEnumServiceType serviceType, QxServerSession* session,
                                                      void* endpointHandle, void*& stackContext,
                                                      tagEnumStatusCode status);

    /* ---- The service frame: admission of a request, its answer and the
     * timing lines. */

    /* Admission, first step only: the open server endpoint of the stack
     * handle ("Failed to get endpoint", BadConnectionRejected). startTick
     * receives the tick at which admission began. */
    static tagEnumStatusCode prepareRequestProcessing(void* endpoint, unsigned int& startTick,
                                                      KwCmnPointer<QxServerEndpoint>& serverEndpoint);
    /* The full admission, in this order: the endpoint; the session of the
     * header's token (none or one being removed: "Failed to get session",
     * remembered); a found session's last contact and request counter move;
     * a switched-off service group answers BadServiceUnsupported before the
     * session's result; with a request context, the channel that carried the
     * request must be the session's (BadSecureChannelIdInvalid); then
     * BadSessionIdInvalid; an unactivated session where one is needed is
     * deleted and answers BadSessionNotActivated. session is set whenever
     * one was found, also on a bad answer. */
    static tagEnumStatusCode prepareRequestProcessing(tagEnumServiceType service, void* endpoint,
                                                      const OpcUa_RequestHeader* header, unsigned int& startTick,
                                                      KwCmnPointer<QxServerEndpoint>& serverEndpoint,
                                                      void* requestContext, KwCmnPointer<QxServerSession>& session,
                                                      bool mustBeActivated);
    /* The same for a caller that read the tick its service began at already
     * (startTick): the session's last contact is that tick, so that one
     * reading of the clock serves the request's admission, its begin timing
     * line and its time-out check. */
    static tagEnumStatusCode admitRequest(tagEnumServiceType service, void* endpoint, const OpcUa_RequestHeader* header,
                                          unsigned int startTick, KwCmnPointer<QxServerEndpoint>& serverEndpoint,
                                          void* requestContext, KwCmnPointer<QxServerSession>& session,
                                          bool mustBeActivated);
    /* The application's maximum of operations (items) in one request, 0 for
     * none: BadTooManyOperations for a count above it, else Good. Checked
     * after admission, before anything of the request is built; the record
     * of a refusal passes the gate of the request's peer (RequestSessionScope). */
    static tagEnumStatusCode checkOperationCount(long long count);
    /* The session whose request this thread is handling now, while a
     * RequestSessionScope of the service frame stands (null otherwise): the
     * records a request causes deep in its checks are judged by its peer's
     * gate without handing the session down through every check. */
    class RequestSessionScope {
    public:
        explicit RequestSessionScope(QxServerSession* session);
        /* The same with the tick (Timer::currentTickCount64) the request was
         * admitted at, which a transaction made within the scope counts its
         * TimeoutHint from (requestTick64) instead of reading the clock again. */
        RequestSessionScope(QxServerSession* session, uint64_t admittedTick);
        ~RequestSessionScope();
        RequestSessionScope(const RequestSessionScope&) = delete;
        RequestSessionScope& operator=(const RequestSessionScope&) = delete;

        struct State {
            QxServerSession* session;
            uint64_t tick;
            bool ticked;
        };

    private:
        State m_outer;
    };
    static QxServerSession* requestSession();
    /* The admission tick of the request this thread is handling when its
     * scope carries one; otherwise the clock read now. */
    static uint64_t requestTick64();
    /* The same, with the application's limit of references per node (0
     * without an application) read from the same application, so that a
     * Browse's begin reads the installed application once. */
    static tagEnumStatusCode checkOperationCount(long long count, unsigned int& maxReferencesToReturn);
    /* The response header of a synchronous service: Good past the request's
     * TimeoutHint (counted from startTick; 0: no limit) becomes BadTimeout;
     * ServiceResult, Timestamp and RequestHandle set, nothing else touched;
     * a bad result is counted as failed. Answers the final status, which the
     * stack turns into a ServiceFault when it is bad. */
    static tagEnumStatusCode serverServiceDone(tagEnumServiceType service, QxServerSession* session,
                                               tagEnumStatusCode status, const OpcUa_RequestHeader* requestHeader,
                                               OpcUa_ResponseHeader* responseHeader, unsigned int startTick);
    /* The same without the TimeoutHint, for a service that decides its time-out
     * itself before it commits (ActivateSession): a change made must not be
     * answered as refused. */
    static tagEnumStatusCode serverServiceDoneAsCommitted(tagEnumServiceType service, QxServerSession* session,
                                                          tagEnumStatusCode status,
                                                          const OpcUa_RequestHeader* requestHeader,
                                                          OpcUa_ResponseHeader* responseHeader);
    // Whether the request's TimeoutHint (counted from startTick; 0: no limit) has passed.
    static bool isPastTimeoutHint(const OpcUa_RequestHeader& requestHeader, unsigned int startTick);
    // An empty response record of the request's response type, the caller's to fill and free.
    static tagEnumStatusCode serverBeginSendResponse(void* endpoint, void*& requestContext, void** response,
                                                     OpcUa_EncodeableType** responseType);
    /* Sends the record, consuming the context; a send that is not Good
     * cancels the response as well. The send's status. */
    static tagEnumStatusCode serverEndSendResponse(void* endpoint, void*& requestContext, void* response,
                                                   OpcUa_EncodeableType* responseType);
    /* Clears and frees a record that serverBeginSendResponse made (response
     * becomes null); the endpoint keeps its block for its next response.
     * Called where the response's begin or end may be, before the endpoint's
     * close deletes the stack endpoint, as the end is. */
    static void serverDeleteResponse(void* endpoint, OpcUa_EncodeableType* responseType, void*& response);
    /* BadResponseTooLarge (logged with both sizes) when the session asked
     * for a bound on its responses and the record's encoded body exceeds
     * it; Good otherwise, also when the size cannot be measured (the send
     * then finds the fault itself). */
    static tagEnumStatusCode checkResponseSize(QxServerSession* session, void* endpoint, void* response,
                                               OpcUa_EncodeableType* responseType);
    /* The same against the client's bound on the message of the call's
     * channel too (peerLimit, the MaxMessageSize of its HEL; 0: none): the
     * smaller of the two is judged, and the record names the one passed. */
    static tagEnumStatusCode checkResponseSize(QxServerSession* session, void* endpoint, void* response,
                                               OpcUa_EncodeableType* responseType, unsigned int peerLimit);
    /* Whether a timing line can pass the log's masks now: without, a
     * service's frame reads no clock for its timing lines. */
    static bool timingLogged();
    /* "Service <name> (begin) took <n>ms :<status>" (Info), or with "ms: "
     * at Warning above 499 ms; the end line always with "ms :". */
    static void logBeginTiming(tagEnumServiceType service, unsigned int beginTick, tagEnumStatusCode status);
    static void logEndTiming(tagEnumServiceType service, unsigned int endTick, tagEnumStatusCode status);
    // A bad status (not an uncertain one) counted as a failed request, with the session's NodeId when there is one.
    static void countFailedRequest(QxServerSession* session, tagEnumServiceType service, tagEnumStatusCode status);
    // The service of a request type id of the service table; 0 for none.
    static tagEnumServiceType serviceTypeOfRequest(unsigned int requestTypeId);

    typedef void (*ServerResponseSink)(const ServerResponseRecord& record);
    static void setServerResponseSink(ServerResponseSink sink);

    /* ---- Server service handlers. Until the server's session layer takes
     * them over, every one answers BadNotImplemented (BadInvalidArgument for
     * a missing argument), except GetEndpoints. */
    static OpcUa_StatusCode serverBeginRead(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginWrite(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginCloseSession(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginBrowse(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginBrowseNext(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginCreateMonitoredItems(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**,
                                                            OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginModifyMonitoredItems(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**,
                                                            OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginDeleteMonitoredItems(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**,
                                                            OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginPublish(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginDeleteSubscriptions(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**,
                                                           OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginHistoryRead(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginQueryFirst(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginQueryNext(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginTranslateBrowsePathsToNodeIds(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**,
                                                                     OpcUa_EncodeableType*);
    static OpcUa_StatusCode serverBeginMethodCall(OpcUa_Endpoint*, OpcUa_Handle, OpcUa_Void**, OpcUa_EncodeableType*);

    /* ---- Browsing inside the core (foundationstack_view.cpp). */
    /* The browse of one node straight from the address space: the
     * description's filters, at most maxReferences references (0: all), from
     * resumeAt on (empty: from the first reference). result must be
     * initialised; its StatusCode, ContinuationPoint and References are
     * filled and the status returned. When references are left and
     * allowContinuationPoint is set, a point is filed in the session; it is
     * not valid for the client until whoever sends the result marks it so
     * (serverBrowseRequest leaves that to the response). Null session,
     * description or result: BadInvalidArgument, result untouched. */
    static tagEnumStatusCode serverBrowseOne(QxServerSession* session, const ViewDescriptionStruct* view,
                                             unsigned int maxReferences, const BrowseDescriptionStruct* description,
                                             KwCmnPointer<NodeReference> resumeAt, bool allowContinuationPoint,
                                             OpcUa_BrowseResult* result);
    // The same, handing out the point filed, if any, through madePoint.
    static tagEnumStatusCode serverBrowseOne(QxServerSession* session, const ViewDescriptionStruct* view,
                                             unsigned int maxReferences, const BrowseDescriptionStruct* description,
                                             KwCmnPointer<NodeReference> resumeAt, bool allowContinuationPoint,
                                             OpcUa_BrowseResult* result,
                                             KwCmnPointer<QxServerBrowseContinuationPoint>* madePoint);
    /* Browses for one request of a Browse or BrowseNext transaction with
     * serverBrowseOne, for applications that let the core answer from the
     * address space: a Browse request with its description and its call's
     * view and maximum; a BrowseNext request from where its point stopped,
     * the old point deleted first. The status and references go into the
     * request; a new point is attached to it, so that its completion gives
     * the point the id the response carries and the response makes it
     * valid for the client (a response never sent deletes it). The request
     * is not completed. A BrowseNext request without a point, or with one
     * the core did not make: BadContinuationPointInvalid. */
    static tagEnumStatusCode serverBrowseRequest(QxServerBrowseBaseRequest* request);
    static OpcUa_StatusCode serverCreateSession(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        const OpcUa_ApplicationDescription* pClientDescription,
        const OpcUa_String* pServerUri,
        const OpcUa_String* pEndpointUrl,
        const OpcUa_String* pSessionName,
        const OpcUa_ByteString* pClientNonce,
        const OpcUa_ByteString* pClientCertificate,
        OpcUa_Double aRequestedSessionTimeout,
        OpcUa_UInt32 aMaxResponseMessageSize,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_NodeId* pSessionId,
        OpcUa_NodeId* pAuthenticationToken,
        OpcUa_Double* pRevisedSessionTimeout,
        OpcUa_ByteString* pServerNonce,
        OpcUa_ByteString* pServerCertificate,
        OpcUa_Int32* pNoOfServerEndpoints,
        OpcUa_EndpointDescription** pServerEndpoints,
        OpcUa_Int32* pNoOfServerSoftwareCertificates,
        OpcUa_SignedSoftwareCertificate** pServerSoftwareCertificates,
        OpcUa_SignatureData* pServerSignature,
        OpcUa_UInt32* pMaxRequestMessageSize);
    static OpcUa_StatusCode serverActivateSession(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        const OpcUa_SignatureData* pClientSignature,
        OpcUa_Int32 nNoOfClientSoftwareCertificates,
        const OpcUa_SignedSoftwareCertificate* pClientSoftwareCertificates,
        OpcUa_Int32 nNoOfLocaleIds,
        const OpcUa_String* pLocaleIds,
        const OpcUa_ExtensionObject* pUserIdentityToken,
        const OpcUa_SignatureData* pUserTokenSignature,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_ByteString* pServerNonce,
        OpcUa_Int32* pNoOfResults,
        OpcUa_StatusCode** pResults,
        OpcUa_Int32* pNoOfDiagnosticInfos,
        OpcUa_DiagnosticInfo** pDiagnosticInfos);
    static OpcUa_StatusCode serverSetMonitoringMode(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        OpcUa_UInt32 aSubscriptionId,
        OpcUa_MonitoringMode aMonitoringMode,
        OpcUa_Int32 nNoOfMonitoredItemIds,
        const OpcUa_UInt32* pMonitoredItemIds,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_Int32* pNoOfResults,
        OpcUa_StatusCode** pResults,
        OpcUa_Int32* pNoOfDiagnosticInfos,
        OpcUa_DiagnosticInfo** pDiagnosticInfos);
    static OpcUa_StatusCode serverSetTriggering(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        OpcUa_UInt32 aSubscriptionId,
        OpcUa_UInt32 aTriggeringItemId,
        OpcUa_Int32 nNoOfLinksToAdd,
        const OpcUa_UInt32* pLinksToAdd,
        OpcUa_Int32 nNoOfLinksToRemove,
        const OpcUa_UInt32* pLinksToRemove,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_Int32* pNoOfAddResults,
        OpcUa_StatusCode** pAddResults,
        OpcUa_Int32* pNoOfAddDiagnosticInfos,
        OpcUa_DiagnosticInfo** pAddDiagnosticInfos,
        OpcUa_Int32* pNoOfRemoveResults,
        OpcUa_StatusCode** pRemoveResults,
        OpcUa_Int32* pNoOfRemoveDiagnosticInfos,
        OpcUa_DiagnosticInfo** pRemoveDiagnosticInfos);
    static OpcUa_StatusCode serverGetEndpoints(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        const OpcUa_String* pEndpointUrl,
        OpcUa_Int32 nNoOfLocaleIds,
        const OpcUa_String* pLocaleIds,
        OpcUa_Int32 nNoOfProfileUris,
        const OpcUa_String* pProfileUris,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_Int32* pNoOfEndpoints,
        OpcUa_EndpointDescription** pEndpoints);
    static OpcUa_StatusCode serverCreateSubscription(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        OpcUa_Double aRequestedPublishingInterval,
        OpcUa_UInt32 aRequestedLifetimeCount,
        OpcUa_UInt32 aRequestedMaxKeepAliveCount,
        OpcUa_UInt32 aMaxNotificationsPerPublish,
        OpcUa_Boolean aPublishingEnabled,
        OpcUa_Byte aPriority,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_UInt32* pSubscriptionId,
        OpcUa_Double* pRevisedPublishingInterval,
        OpcUa_UInt32* pRevisedLifetimeCount,
        OpcUa_UInt32* pRevisedMaxKeepAliveCount);
    static OpcUa_StatusCode serverModifySubscription(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        OpcUa_UInt32 aSubscriptionId,
        OpcUa_Double aRequestedPublishingInterval,
        OpcUa_UInt32 aRequestedLifetimeCount,
        OpcUa_UInt32 aRequestedMaxKeepAliveCount,
        OpcUa_UInt32 aMaxNotificationsPerPublish,
        OpcUa_Byte aPriority,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_Double* pRevisedPublishingInterval,
        OpcUa_UInt32* pRevisedLifetimeCount,
        OpcUa_UInt32* pRevisedMaxKeepAliveCount);
    static OpcUa_StatusCode serverSetPublishingMode(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        OpcUa_Boolean aPublishingEnabled,
        OpcUa_Int32 nNoOfSubscriptionIds,
        const OpcUa_UInt32* pSubscriptionIds,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_Int32* pNoOfResults,
        OpcUa_StatusCode** pResults,
        OpcUa_Int32* pNoOfDiagnosticInfos,
        OpcUa_DiagnosticInfo** pDiagnosticInfos);
    static OpcUa_StatusCode serverRepublish(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        OpcUa_UInt32 aSubscriptionId,
        OpcUa_UInt32 aRetransmitSequenceNumber,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_NotificationMessage* pNotificationMessage);
    static OpcUa_StatusCode serverTransferSubscriptions(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        OpcUa_Int32 nNoOfSubscriptionIds,
        const OpcUa_UInt32* pSubscriptionIds,
        OpcUa_Boolean aSendInitialValues,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_Int32* pNoOfResults,
        OpcUa_TransferResult** pResults,
        OpcUa_Int32* pNoOfDiagnosticInfos,
        OpcUa_DiagnosticInfo** pDiagnosticInfos);
    static OpcUa_StatusCode serverRegisterServer(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        const OpcUa_RegisteredServer* pServer,
        OpcUa_ResponseHeader* pResponseHeader);
    static OpcUa_StatusCode serverFindServers(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        const OpcUa_String* pEndpointUrl,
        OpcUa_Int32 nNoOfLocaleIds,
        const OpcUa_String* pLocaleIds,
        OpcUa_Int32 nNoOfServerUris,
        const OpcUa_String* pServerUris,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_Int32* pNoOfServers,
        OpcUa_ApplicationDescription** pServers);
    static OpcUa_StatusCode serverCancel(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        OpcUa_UInt32 aRequestHandle,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_UInt32* pCancelCount);
    static OpcUa_StatusCode serverRegisterNodes(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        OpcUa_Int32 nNoOfNodesToRegister,
        const OpcUa_NodeId* pNodesToRegister,
        OpcUa_ResponseHeader* pResponseHeader,
        OpcUa_Int32* pNoOfRegisteredNodeIds,
        OpcUa_NodeId** pRegisteredNodeIds);
    static OpcUa_StatusCode serverUnregisterNodes(OpcUa_Endpoint* pEndpoint,
        OpcUa_Handle hContext,
        const OpcUa_RequestHeader* pRequestHeader,
        OpcUa_Int32 nNoOfNodesToUnregister,
        const OpcUa_NodeId* pNodesToUnregister,
        OpcUa_ResponseHeader* pResponseHeader);

private:
    // Builds the 35 rows of the server service table and its null end.
    void buildServiceTable();
    void freeServiceTable();

    OpcUa_Port_CallTable* m_pPlatformCallTable;
    bool m_platformLayerInitialized;
    bool m_proxyStubInitialized;
    std::vector<OpcUa_ServiceType*> m_serviceTable;
    unsigned long long m_maxParallelChannels;
    WorkItemProcessor* m_pWorkItemProcessor;
    std::atomic<unsigned int> m_maxUserSecretBlocks{cDefaultMaxUserSecretBlocks};
    std::atomic<unsigned int> m_activationDeadlineMs{cDefaultActivationDeadlineMs};
    std::atomic<unsigned int> m_maxUnactivatedPerChannel{cDefaultMaxUnactivatedSessionsPerChannel};
    std::atomic<unsigned int> m_maxUnactivated{cDefaultMaxUnactivatedSessions};

    /* The rejected certificate folder: its bounds, and the writes of the
     * current window; all under m_rejectedMutex, which is held while the
     * folder is trimmed and written (and no other lock is taken under it). */
    std::mutex m_rejectedMutex;
    RejectedCertificateLimits m_rejectedLimits;
    unsigned long long m_rejectedWindowStart = 0;
    unsigned int m_rejectedWrites = 0;
    bool m_rejectedRateLogged = false;
};

/* Invoke handlers of the services this server does not offer: BadNotImplemented,
 * BadInvalidArgument for a missing argument. */
OPCUA_EXPORT OpcUa_StatusCode Dummy_ServerApi_AddNodes(OpcUa_Endpoint* pEndpoint,
    OpcUa_Handle hContext,
    const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Int32 nNoOfNodesToAdd,
    const OpcUa_AddNodesItem* pNodesToAdd,
    OpcUa_ResponseHeader* pResponseHeader,
    OpcUa_Int32* pNoOfResults,
    OpcUa_AddNodesResult** pResults,
    OpcUa_Int32* pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** pDiagnosticInfos);
OPCUA_EXPORT OpcUa_StatusCode Dummy_ServerApi_AddReferences(OpcUa_Endpoint* pEndpoint,
    OpcUa_Handle hContext,
    const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Int32 nNoOfReferencesToAdd,
    const OpcUa_AddReferencesItem* pReferencesToAdd,
    OpcUa_ResponseHeader* pResponseHeader,
    OpcUa_Int32* pNoOfResults,
    OpcUa_StatusCode** pResults,
    OpcUa_Int32* pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** pDiagnosticInfos);
OPCUA_EXPORT OpcUa_StatusCode Dummy_ServerApi_DeleteNodes(OpcUa_Endpoint* pEndpoint,
    OpcUa_Handle hContext,
    const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Int32 nNoOfNodesToDelete,
    const OpcUa_DeleteNodesItem* pNodesToDelete,
    OpcUa_ResponseHeader* pResponseHeader,
    OpcUa_Int32* pNoOfResults,
    OpcUa_StatusCode** pResults,
    OpcUa_Int32* pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** pDiagnosticInfos);
OPCUA_EXPORT OpcUa_StatusCode Dummy_ServerApi_DeleteReferences(OpcUa_Endpoint* pEndpoint,
    OpcUa_Handle hContext,
    const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Int32 nNoOfReferencesToDelete,
    const OpcUa_DeleteReferencesItem* pReferencesToDelete,
    OpcUa_ResponseHeader* pResponseHeader,
    OpcUa_Int32* pNoOfResults,
    OpcUa_StatusCode** pResults,
    OpcUa_Int32* pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** pDiagnosticInfos);
OPCUA_EXPORT OpcUa_StatusCode Dummy_ServerApi_HistoryUpdate(OpcUa_Endpoint* pEndpoint,
    OpcUa_Handle hContext,
    const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Int32 nNoOfHistoryUpdateDetails,
    const OpcUa_ExtensionObject* pHistoryUpdateDetails,
    OpcUa_ResponseHeader* pResponseHeader,
    OpcUa_Int32* pNoOfResults,
    OpcUa_HistoryUpdateResult** pResults,
    OpcUa_Int32* pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** pDiagnosticInfos);

/* The cleanup handler of the scheduler's and every work-item processor's
 * thread, run on the ending thread: holds a reference on the stack adapter
 * (making one when none exists) while it frees the thread's state. */
OSTRIK_EXPORT void QxCleanupThreadInternal();

#endif
