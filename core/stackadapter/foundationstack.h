/* The stack adapter: the core's side of the protocol stack. For now it is the
 * process-wide singleton that the statics create and release and that frees
 * the per-thread state of the core's threads when they end. */
#ifndef FOUNDATIONSTACK_H_
#define FOUNDATIONSTACK_H_

#include <map>
#include <mutex>
#include <string>

#include "core/stackadapter/asyncagentresponse.h"
#include "opcua_channel.h"
#include "nalto_sync.h"
#include "opcua_crypto.h"
#include "opcua_p_pkifactory.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "opcua_types.h"
#include "refcounted.h"

class ByteStringStruct;
struct _OpcUa_SignatureData;
class QxClientSession;
struct _OpcUa_RegisteredServer;

class OSTRIK_EXPORT FoundationStack : public Refcounted {
public:
    // Reference count 0: the first holder (m_instance) gives the first reference.
    FoundationStack();
    ~FoundationStack() override;

    // The singleton, made and installed on first use.
    static KwCmnPointer<FoundationStack> instance();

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
     * BadCertificateUriInvalid when it does not or when the certificate
     * carries no URI. */
    virtual tagEnumStatusCode matchUrl(const ByteStringStruct& certificate, const std::string& uri);
    /* scheme "://" host ":" port "/" path of the endpoint URL with the host
     * of the request URL (in brackets when it holds a ':'). A null or
     * unparsable request URL gives the endpoint URL unchanged; an endpoint
     * URL that cannot be parsed answers the parse status. */
    virtual tagEnumStatusCode patchHostInURL(const char* requestUrl, const std::string& endpointUrl,
                                             std::string& url);

    /* Registration of this server at a discovery server. */
    // The service type of RegisterServer in the outcome handed to the requester.
    static constexpr unsigned int cServiceTypeRegisterServer = 3;
    /* Sends RegisterServer with the application's own description on the
     * session's connected secure channel: the request handle is the kind, the
     * time-out hint the application's Session group time-out. The answer
     * reaches the callback with the requester, the kind and the outcome:
     * the service result, BadTimeout or the transport's status, each bad one
     * logged. BadInvalidArgument without requester, callback or session;
     * BadInvalidState without a connected channel (nothing is sent);
     * BadOutOfMemory, or the stack's status when it cannot send (no callback
     * then). */
    tagEnumStatusCode registerServerAsync(QxClientSession* session, bool isOnline, Refcounted* requester,
                                          unsigned int kind, AsyncAgentCallback callback);
    /* Fills an initialised record from the application's description:
     * ServerUri and ProductUri, one server name (the application name in the
     * preferred locales), the type, the discovery URLs in order, IsOnline;
     * no gateway and no semaphore file. On failure the record is cleared. */
    static tagEnumStatusCode fillRegisteredServer(_OpcUa_RegisteredServer& server, bool isOnline);

protected:
    /* The stack channel of the session's secure channel while it is
     * connected, else null. Sessions get secure channels with the client's
     * connect machinery; until then none is connected. */
    virtual OpcUa_Channel getConnectedChannel(QxClientSession* session);

public:

    /* The application's certificate store configuration. Until the
     * application core hands its settings over, it is all zero: PKI type 0,
     * which no provider serves. */
    OpcUa_P_PKI_StoreConfig m_pkiConfig;

private:
    // Frees the texts of m_pkiConfig and zeroes it. Caller holds m_pkiMutex.
    void clearPkiConfig();

    // Guards m_pkiConfig's texts, the PKI provider and the crypto providers.
    std::recursive_mutex m_pkiMutex;
    OpcUa_PKIProvider m_pkiProvider;
    bool m_pkiInitialized;
    bool m_checkUrlMatch;
    std::map<std::string, OpcUa_CryptoProvider*> m_cryptoProviders;

public:

    static KwCmnPointer<FoundationStack> m_instance;

    /* The synchronous client calls of a client session. Each session has at
     * most one secure channel here, opened with the session's URL, mode,
     * policy, certificates, key and network time-out; the calls on it block
     * the calling thread. Virtual so that tests can answer in their place. */
    /* Switches channel sharing off for the session and opens a channel of
     * its own. BadInvalidArgument without session, BadInvalidState when the
     * session has a channel already; otherwise the connect's status (on a
     * failure the channel is gone again). */
    virtual tagEnumStatusCode clientOpenSecureChannel(QxClientSession* session);
    /* Disconnects and deletes the session's channel. BadInvalidArgument
     * without session, BadInvalidState without channel; otherwise the
     * disconnect's status (the channel is gone in either case). */
    virtual tagEnumStatusCode clientCloseSecureChannel(QxClientSession* session);
    /* GetEndpoints and FindServers on the session's channel, time-out hint
     * the session's time-out of the service. The outputs are 0 and null
     * unless the answer is Good; then the caller owns the stack's records
     * (each cleared with its Clear, the array freed with OpcUa_Memory_Free).
     * A missing argument or array: BadInvalidArgument with an Error record;
     * no channel: BadInvalidState; else the call's status or the service
     * result. */
    virtual tagEnumStatusCode clientGetEndpoints(QxClientSession* session, const OpcUa_String* endpointUrl,
                                                 OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                                 OpcUa_Int32 profileUriCount, const OpcUa_String* profileUris,
                                                 OpcUa_Int32* endpointCount, OpcUa_EndpointDescription** endpoints);
    virtual tagEnumStatusCode clientFindServers(QxClientSession* session, const OpcUa_String* endpointUrl,
                                                OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                                OpcUa_Int32 serverUriCount, const OpcUa_String* serverUris,
                                                OpcUa_Int32* serverCount, OpcUa_ApplicationDescription** servers);
    // The number of open client channels.
    size_t getClientChannelCount();

private:
    struct ClientChannel;
    // Takes the session's channel out of the table; null when it has none.
    ClientChannel* takeClientChannel(const QxClientSession* session);
    ClientChannel* findClientChannel(const QxClientSession* session);

    NaltoUtil::Sync m_secureChannelSync;  // the channel table only, never held during traffic
    std::map<const QxClientSession*, ClientChannel*> m_clientChannels;
};

/* The cleanup handler of the scheduler's and every work-item processor's
 * thread, run on the ending thread: holds a reference on the stack adapter
 * (making one when none exists) while it frees the thread's state. */
OSTRIK_EXPORT void QxCleanupThreadInternal();

#endif
