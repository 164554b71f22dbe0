/* The session services of the server: CreateSession, ActivateSession and
 * CloseSession, the work item that has a session's monitored items check
 * their user's rights again after the user changed, and the test that tells
 * whether a node belongs to the server's own diagnostics.
 *
 * Everything a client sends here is hostile: a session is only handed out
 * below the session limit, an activation only to the holder of the session's
 * last server nonce, and no refusal tells the client more than its status. */
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <string.h>
#include <strings.h>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/signaturedatastruct.h"
#include "core/types/uahelper.h"
#include "core/types/useridentitytokenstruct.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "nalto_sync.h"
#include "nalto_thread.h"
#include "opcua_crypto.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_endpoint.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "qx_enumeration_tables.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_workitemprocessor.h"
#include "sessionactivatedworkitem.h"
#include "servicebegin.h"

using NaltoUtil::SyncLock;

namespace {

using ServiceBegin::TextOf;

const char* const cSource = "FoundationServer";
#define SESSION_LOG(level, text) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSource, text)

// A client nonce of a secured channel carries at least this many bytes.
constexpr OpcUa_Int32 cMinimumClientNonceLength = 32;

// The security policy URI and mode bits of the channel that carried the request.
tagEnumStatusCode ChannelPolicy(OpcUa_Endpoint* endpoint, OpcUa_Handle context, std::string& uri,
                                OpcUa_UInt16& modeBits, const char* failedText, const char* convertText) {
    OpcUa_Endpoint_SecurityPolicyConfiguration configuration;
    memset(&configuration, 0, sizeof(configuration));
    const tagEnumStatusCode status =
        QxStatus(OpcUa_Endpoint_GetMessageSecureChannelSecurityPolicy(endpoint, context, &configuration));
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, failedText << QxGetEnumStatusCodeString(status));
        return status;
    }
    const char* raw = OpcUa_String_GetRawString(&configuration.sSecurityPolicyUri);
    if (raw == nullptr) {
        const tagEnumStatusCode refused = QxStatus(OpcUa_BadSecurityPolicyRejected);
        SESSION_LOG(Error, convertText << QxGetEnumStatusCodeString(refused));
        return refused;
    }
    uri = raw;
    modeBits = static_cast<OpcUa_UInt16>(configuration.uMessageSecurityModes);
    return QxStatus(OpcUa_Good);
}

bool IsNonePolicy(const std::string& uri) { return uri == OpcUa_SecurityPolicy_None; }

/* Whether two accepted tokens name the same user: the same kind and the same
 * user name, user certificate or issued token (anonymous equals anonymous). */
bool SameUser(const UserIdentityTokenStruct& before, const UserIdentityTokenStruct& after) {
    if (before.getType() != after.getType()) return false;
    switch (after.getType()) {
        case UserIdentityTokenStruct::Anonymous:
            return true;
        case UserIdentityTokenStruct::UserName: {
            UserNameIdentityTokenStruct a, b;
            if (QxStatusIsBad(before.getUserNameIdentityToken(a)) || QxStatusIsBad(after.getUserNameIdentityToken(b)))
                return false;
            const std::string first = a.m_userName != nullptr ? a.m_userName : "";
            const std::string second = b.m_userName != nullptr ? b.m_userName : "";
            return first == second;
        }
        case UserIdentityTokenStruct::Certificate: {
            X509IdentityTokenStruct a, b;
            if (QxStatusIsBad(before.getX509IdentityToken(a)) || QxStatusIsBad(after.getX509IdentityToken(b)))
                return false;
            return a.m_certificateData == b.m_certificateData;
        }
        case UserIdentityTokenStruct::IssuedToken: {
            IssuedIdentityTokenStruct a, b;
            if (QxStatusIsBad(before.getIssuedIdentityToken(a)) || QxStatusIsBad(after.getIssuedIdentityToken(b)))
                return false;
            const bool same = a.m_tokenData == b.m_tokenData;
            if (a.m_tokenData.getData() != nullptr) OPENSSL_cleanse(a.m_tokenData.getData(), a.m_tokenData.getLength());
            if (b.m_tokenData.getData() != nullptr) OPENSSL_cleanse(b.m_tokenData.getData(), b.m_tokenData.getLength());
            return same;
        }
        default:
            return false;
    }
}

size_t TextBytes(const OpcUa_String& text) { return OpcUa_String_StrSize(&text); }
size_t ByteStringBytes(const OpcUa_ByteString& bytes) { return bytes.Length > 0 ? static_cast<size_t>(bytes.Length) : 0; }

/* What a CreateSession gives the session to keep of the client's own words
 * (and its diagnostics a copy), before anyone is authenticated. */
size_t SessionDescriptionBytes(const OpcUa_ApplicationDescription& client, const OpcUa_String& serverUri,
                               const OpcUa_String& endpointUrl, const OpcUa_String& sessionName,
                               const OpcUa_ByteString& nonce, const OpcUa_ByteString& certificate) {
    size_t bytes = TextBytes(client.ApplicationUri) + TextBytes(client.ProductUri) +
                   TextBytes(client.ApplicationName.Locale) + TextBytes(client.ApplicationName.Text) +
                   TextBytes(client.GatewayServerUri) + TextBytes(client.DiscoveryProfileUri) + TextBytes(serverUri) +
                   TextBytes(endpointUrl) + TextBytes(sessionName) + ByteStringBytes(nonce) +
                   ByteStringBytes(certificate);
    // Each URL costs its record too, so that a count of empty ones is bounded as well.
    for (OpcUa_Int32 i = 0; client.DiscoveryUrls != nullptr && i < client.NoOfDiscoveryUrls; ++i)
        bytes += sizeof(std::string) + TextBytes(client.DiscoveryUrls[i]);
    return bytes;
}

// The locale ids an ActivateSession gives the session to keep, each with its record.
size_t LocaleBytes(OpcUa_Int32 count, const OpcUa_String* locales) {
    size_t bytes = 0;
    for (OpcUa_Int32 i = 0; locales != nullptr && i < count; ++i) bytes += sizeof(std::string) + TextBytes(locales[i]);
    return bytes;
}

// Good, or BadRequestTooLarge with a record naming the setting.
tagEnumStatusCode CheckDescriptionBytes(const KwCmnPointer<QxApplication>& application, size_t bytes,
                                        const char* what) {
    const unsigned int limit = application.isNull() ? 0 : application->getMaxSessionDescriptionBytes_API();
    if (limit == 0 || bytes <= limit) return QxStatus(OpcUa_Good);
    SESSION_LOG(Error, what << " refused: the client gave " << bytes << " bytes for the session to keep, more than "
                            << "MaxSessionDescriptionBytes (" << limit << ")");
    return QxStatus(OpcUa_BadRequestTooLarge);
}

/* Room for one more session among those created and not yet activated.
 * Such sessions cost a client nothing but a request, so they get budgets of
 * their own: beyond the channel's budget the oldest waiting session of that
 * channel goes, beyond the overall budget the oldest waiting one of all,
 * and when the endpoint's session limit is reached the oldest waiting one
 * makes room too: sessions nobody activates never lock other clients out. */
void EvictUnactivatedSessions(QxServerEndpoint& endpoint, unsigned int channelId, size_t maxSessions,
                              const FoundationStack& stack) {
    const unsigned int now = NaltoUtil::Timer::currentTickCount();
    // oldest first, once sorted; the endpoint keeps them apart, so this costs the same with many sessions held
    std::vector<KwCmnPointer<QxServerSession>> waiting;
    try {
        waiting = endpoint.getUnactivatedSessions();
    } catch (const std::bad_alloc&) {
        SESSION_LOG(Error, "Out of memory listing the sessions not activated yet; none is closed to make room");
        return;
    }
    std::stable_sort(waiting.begin(), waiting.end(),
                     [now](const KwCmnPointer<QxServerSession>& a, const KwCmnPointer<QxServerSession>& b) {
                         return now - a->getCreatedTick() > now - b->getCreatedTick();
                     });
    /* A session listed as unactivated a moment ago may have been activated
     * since (its client was told Good: it stays) or be on its way out
     * already. Either leaves the budgets of unactivated sessions with room;
     * at the session limit only an activated one still counts, and the next
     * oldest goes instead (untilClosed). */
    auto evictOldest = [&waiting](bool sameChannelOnly, unsigned int channel, const char* reason, bool untilClosed) {
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (sameChannelOnly && (*it)->getSecureChannelId() != channel) {
                ++it;
                continue;
            }
            KwCmnPointer<QxServerSession> evicted = *it;
            it = waiting.erase(it);
            if (!evicted->closeInternally(true)) {
                if (untilClosed && evicted->isActivated()) continue;
                return;
            }
            SESSION_LOG(Warning, "Closing the session " << evicted->getSessionNumber() << " of secure channel "
                                                        << evicted->getSecureChannelId()
                                                        << ", never activated: " << reason);
            return;
        }
    };
    const size_t perChannel = stack.getMaxUnactivatedSessionsPerChannel();
    size_t onChannel = 0;
    for (const KwCmnPointer<QxServerSession>& each : waiting) onChannel += each->getSecureChannelId() == channelId;
    if (onChannel >= perChannel) evictOldest(true, channelId, "the channel's budget of unactivated sessions is spent", false);
    if (waiting.size() >= stack.getMaxUnactivatedSessions())
        evictOldest(false, 0, "the budget of unactivated sessions is spent", false);
    if (!waiting.empty() && endpoint.getSessionCount() >= maxSessions)
        evictOldest(false, 0, "the session limit is reached", true);
}

/* A fresh server nonce into the answer and into the session: the one that
 * the next activation has to sign. */
tagEnumStatusCode HandOutServerNonce(OpcUa_Endpoint* endpoint, OpcUa_Handle context, QxServerSession& session,
                                     OpcUa_ByteString& nonce) {
    tagEnumStatusCode status = FoundationStack::generateNonce(endpoint, context, nonce);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "Failed to generate nonce: " << QxGetEnumStatusCodeString(status));
        return status;
    }
    ByteStringStruct copy;
    status = copy.set(nonce);
    if (QxStatusIsBad(status))
        SESSION_LOG(Error, "Failed to set the server nonce: " << QxGetEnumStatusCodeString(status));
    else
        session.setServerNonce(copy);
    return status;
}

// The received user identity token as it came (anonymous when absent or unreadable).
UserIdentityTokenStruct ReceivedToken(const OpcUa_ExtensionObject& token) {
    UserIdentityTokenStruct copy;
    if (token.Encoding != OpcUa_ExtensionObjectEncoding_None && QxStatusIsBad(copy.set(token))) copy.clear();
    return copy;
}

}  // namespace

// ------------------------------------------------------------------ SessionActivatedWorkItem

SessionActivatedWorkItem::SessionActivatedWorkItem(QxServerSession* session) : m_session(session) {
    setName("SessionActivated");
}

SessionActivatedWorkItem::~SessionActivatedWorkItem() {}

void SessionActivatedWorkItem::execute() {
    if (m_session.isNull()) return;
    unsigned int count = 0;
    QxServerSubscription** subscriptions = nullptr;
    SyncLock sessionGuard(m_session->getSessionLock());
    SyncLock lifetimeGuard(s_LifeTimeSemaphore);
    if (QxStatusIsBad(m_session->getSubscriptions_API(count, subscriptions))) return;
    for (unsigned int i = 0; i < count; ++i) {
        for (const KwCmnPointer<QxServerMonitoredItem>& item : subscriptions[i]->getMonitoredItems())
            if (!item.isNull() && item->isDataChangedItem()) item->reEvaluateUserRights();
        subscriptions[i]->release();
    }
    QxFreeMemory(subscriptions);
}

// ------------------------------------------------------------------ diagnostics nodes

bool isDiagnosticRelevantNode(const NodeIdStruct& nodeId) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    // Namespace 0 is never the library's own, also while the own one is not registered yet.
    return isDiagnosticRelevantNode(nodeId, root.isNull() ? 0 : root->getOstrikNamespaceIndex_API());
}

bool isDiagnosticRelevantNode(const NodeIdStruct& nodeId, unsigned short own) {
    if (own != 0 && own != 0xFFFF && nodeId.getNamespaceIndex() == own) return true;
    if (nodeId.getNamespaceIndex() != 0 || nodeId.getIdentifierType() != NodeIdStruct::IdentifierNumeric) return false;
    const unsigned int id = nodeId.getNumeric();
    return (id >= 2274 && id <= 2279) || id == 2281 || id == 2282 || (id >= 2284 && id <= 2290) ||
           (id >= 3705 && id <= 3708);
}

// ------------------------------------------------------------------ CreateSession

OpcUa_StatusCode FoundationStack::serverCreateSession(OpcUa_Endpoint* pEndpoint,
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
        OpcUa_UInt32* pMaxRequestMessageSize) {
    if (pEndpoint == nullptr || hContext == nullptr || pRequestHeader == nullptr || pClientDescription == nullptr ||
        pServerUri == nullptr || pEndpointUrl == nullptr || pSessionName == nullptr || pClientNonce == nullptr ||
        pClientCertificate == nullptr || pResponseHeader == nullptr || pSessionId == nullptr ||
        pAuthenticationToken == nullptr || pRevisedSessionTimeout == nullptr || pServerNonce == nullptr ||
        pServerCertificate == nullptr || pNoOfServerEndpoints == nullptr || pServerEndpoints == nullptr ||
        pNoOfServerSoftwareCertificates == nullptr || pServerSoftwareCertificates == nullptr ||
        pServerSignature == nullptr || pMaxRequestMessageSize == nullptr)
        return OpcUa_BadInvalidArgument;

    *pNoOfServerEndpoints = 0;
    *pServerEndpoints = nullptr;
    *pNoOfServerSoftwareCertificates = 0;
    *pServerSoftwareCertificates = nullptr;
    *pMaxRequestMessageSize = 0;
    KwCmnPointer<FoundationStack> stack = instance();
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;

    unsigned int startTick = 0;
    KwCmnPointer<QxServerEndpoint> serverEndpoint;
    tagEnumStatusCode status = prepareRequestProcessing(pEndpoint, startTick, serverEndpoint);
    if (!QxStatusIsBad(status) && (stack.isNull() || application.isNull())) status = QxStatus(OpcUa_BadInternalError);
    if (!QxStatusIsBad(status))
        status = CheckDescriptionBytes(application,
                                       SessionDescriptionBytes(*pClientDescription, *pServerUri, *pEndpointUrl,
                                                               *pSessionName, *pClientNonce, *pClientCertificate),
                                       "CreateSession");

    KwCmnPointer<QxServerSession> session;
    bool registered = false;
    std::string channelIdText = "0";
    ByteStringStruct certificateCopy;
    const std::string auditEntryId = TextOf(&pRequestHeader->AuditEntryId);
    const std::string endpointUrl = TextOf(pEndpointUrl);

    if (!QxStatusIsBad(status)) {
        status = getOpenEndpointDescriptions(pEndpointUrl, 0, nullptr, std::vector<std::string>(),
                                             pNoOfServerEndpoints, pServerEndpoints);
        if (QxStatusIsBad(status))
            SESSION_LOG(Error, "Failed to get the open endpoint descriptions: " << QxGetEnumStatusCodeString(status));
    }

    if (!QxStatusIsBad(status)) {
        /* No lock of the adapter is held across CreateSession: the endpoint's
         * registry is read and written by its own short locked calls, so the
         * certificate checks, the signature and the application's slots stall
         * no other client of the endpoint. The new session is nobody else's
         * until it is registered; registering checks again what may have
         * changed meanwhile (the endpoint closed, the session limit reached,
         * the client nonce taken by another session). */
        std::string policyUri;
        OpcUa_UInt16 modeBits = 0;
        status = ChannelPolicy(pEndpoint, hContext, policyUri, modeBits, "Failed to determine message security policy: ",
                               "Failed to convert/copy security policy string: ");

        /* Every session costs memory until it times out: beyond the limit
         * the request is refused before a session number is even drawn. */
        const unsigned int limit = application->getMaxSessions_API();
        if (!QxStatusIsBad(status)) {
            OpcUa_UInt32 requestChannel = 0;
            if (OpcUa_IsGood(OpcUa_Endpoint_GetMessageSecureChannelId(pEndpoint, hContext, &requestChannel)))
                EvictUnactivatedSessions(*serverEndpoint, requestChannel, limit, *stack);
        }
        if (!QxStatusIsBad(status)) {
            const size_t existing = serverEndpoint->getSessionCount();
            if (existing >= limit) {
                status = QxStatus(OpcUa_BadTooManySessions);
                SESSION_LOG(Error, "Too many sessions at the endpoint: " << existing << " of " << limit << ": "
                                                                           << QxGetEnumStatusCodeString(status));
            }
        }

        if (!QxStatusIsBad(status)) {
            session = new (std::nothrow) QxServerSession();
            if (session.isNull()) {
                status = QxStatus(OpcUa_BadOutOfMemory);
                SESSION_LOG(Error, "Failed to create the session: " << QxGetEnumStatusCodeString(status));
            } else {
                session->init();
                session->setSessionNumber(serverEndpoint->getNextFreeSessionId());
                session->setActivationDeadline(stack->getActivationDeadline(), NaltoUtil::Timer::currentTickCount());
            }
        }

        if (!session.isNull()) {
            const bool secured = !IsNonePolicy(policyUri);
            if (secured) {
                if (pClientCertificate->Length <= 0 || pClientCertificate->Data == nullptr) {
                    status = QxStatus(OpcUa_BadSecurityChecksFailed);
                    SESSION_LOG(Error, "No client certificate on a secured channel: "
                                           << QxGetEnumStatusCodeString(status));
                } else {
                    status = stack->validateCertificate(pClientCertificate);
                    if (QxStatusIsBad(status))
                        SESSION_LOG(Error, "Client certificate validation failed: " << QxGetEnumStatusCodeString(status));
                    if (!QxStatusIsBad(status) && stack->getCheckUrlMatch()) {
                        ByteStringStruct certificate;
                        certificate.set(*pClientCertificate);
                        std::string applicationUri;
                        UaHelper::OpcUa_StringToTString(applicationUri, &pClientDescription->ApplicationUri);
                        if (QxStatusIsBad(stack->matchUrl(certificate, applicationUri))) {
                            status = QxStatus(OpcUa_BadCertificateUriInvalid);
                            SESSION_LOG(Error, "The client certificate names another application URI: "
                                                   << QxGetEnumStatusCodeString(status));
                        }
                    }
                }
            }

            OpcUa_UInt32 channelId = 0;
            const tagEnumStatusCode channelFound =
                QxStatus(OpcUa_Endpoint_GetMessageSecureChannelId(pEndpoint, hContext, &channelId));
            session->setSecureChannelId(channelId);
            channelIdText = std::to_string(channelId);
            if (!QxStatusIsBad(status) && QxStatusIsBad(channelFound)) {
                status = channelFound;
                SESSION_LOG(Error, "Failed to get the secure channel id: " << QxGetEnumStatusCodeString(status));
            }

            if (!QxStatusIsBad(status)) {
                OpcUa_String peer;
                OpcUa_String_Initialize(&peer);
                if (OpcUa_IsGood(OpcUa_Endpoint_GetPeerInfo(pEndpoint, hContext, &peer)))
                    session->setClientPeerInfo(TextOf(&peer));
                OpcUa_String_Clear(&peer);
            }

            // A NaN request takes the minimum, like any other request below it.
            session->reviseInitialTimeout(aRequestedSessionTimeout);

            if (!QxStatusIsBad(status)) status = HandOutServerNonce(pEndpoint, hContext, *session, *pServerNonce);
            if (!QxStatusIsBad(status)) {
                session->setMaxResponseMessageSize(aMaxResponseMessageSize);
                session->setServerUri(TextOf(pServerUri));
                session->setEndpointUrl(endpointUrl);
                session->setSecurityPolicy(policyUri);
                session->setMessageSecurityMode(static_cast<unsigned int>(QxServerEndpoint::mapSecurityMode(modeBits)));
            }
            ByteStringStruct clientNonce;
            if (!QxStatusIsBad(status)) {
                status = clientNonce.set(*pClientNonce);
                if (QxStatusIsBad(status))
                    SESSION_LOG(Error, "Failed to set client nonce: " << QxGetEnumStatusCodeString(status));
                else
                    session->setClientNonce(clientNonce);
            }
            if (!QxStatusIsBad(status) && clientNonce.getLength() > 0) stack->seedPrngState(clientNonce);

            if (!QxStatusIsBad(status) && secured) {
                if (pClientNonce->Data == nullptr || pClientNonce->Length < cMinimumClientNonceLength) {
                    status = QxStatus(OpcUa_BadNonceInvalid);
                    SESSION_LOG(Error, "Client nonce too short: " << QxGetEnumStatusCodeString(status));
                } else if (serverEndpoint->isClientNonceInUse(clientNonce, session.get())) {
                    status = QxStatus(OpcUa_BadNonceInvalid);
                    SESSION_LOG(Error, "Client nonce used by another session: " << QxGetEnumStatusCodeString(status));
                }
            }

            if (!QxStatusIsBad(status)) {
                ApplicationDescriptionStruct description;
                status = description.set(*pClientDescription);
                if (QxStatusIsBad(status))
                    SESSION_LOG(Error, "Failed to set the client description: " << QxGetEnumStatusCodeString(status));
                else
                    session->setClientDescription(description);
            }
            if (!QxStatusIsBad(status)) status = session->getSessionId().get(*pSessionId);
            if (!QxStatusIsBad(status)) session->setName(TextOf(pSessionName));
            if (!QxStatusIsBad(status)) {
                status = QxServerEndpoint::sessionIdToAuthToken(session->getSessionNumber(), *pAuthenticationToken);
                if (QxStatusIsBad(status))
                    SESSION_LOG(Error, "Failed to get the authentication token: " << QxGetEnumStatusCodeString(status));
            }
            if (!QxStatusIsBad(status)) {
                NodeIdStruct token;
                status = token.set(*pAuthenticationToken);
                if (QxStatusIsBad(status))
                    SESSION_LOG(Error,
                                "Failed to set the session authentication token: " << QxGetEnumStatusCodeString(status));
                else
                    session->setAuthenticationToken(token);
            }

            if (!QxStatusIsBad(status)) {
                ByteStringStruct certificate;
                status = certificate.set(*pClientCertificate);
                if (QxStatusIsBad(status))
                    SESSION_LOG(Error, "Failed to set the client certificate: " << QxGetEnumStatusCodeString(status));
                else
                    session->setClientCertificate(certificate);
            }
            ByteStringStruct nonceCopy;
            if (!QxStatusIsBad(status)) {
                status = certificateCopy.set(*pClientCertificate);
                if (QxStatusIsBad(status))
                    SESSION_LOG(Error, "Failed to copy certificate: " << QxGetEnumStatusCodeString(status));
            }
            if (!QxStatusIsBad(status)) {
                status = nonceCopy.set(*pClientNonce);
                if (QxStatusIsBad(status))
                    SESSION_LOG(Error, "Failed to copy client nonce: " << QxGetEnumStatusCodeString(status));
            }
            OpcUa_Key privateKey;
            OpcUa_Key_Initialize(&privateKey);
            if (!QxStatusIsBad(status)) {
                ByteStringStruct instanceCertificate;
                status = application->getInstanceCertificate(instanceCertificate);
                if (!QxStatusIsBad(status)) status = instanceCertificate.get(*pServerCertificate);
                if (QxStatusIsBad(status))
                    SESSION_LOG(Error, "Failed to get the application instance certificate: "
                                           << QxGetEnumStatusCodeString(status));
            }
            // Only a secured channel signs, so only there the key is needed.
            if (!QxStatusIsBad(status) && secured) {
                status = application->copyPrivateKey(privateKey);
                if (QxStatusIsBad(status)) SESSION_LOG(Error, "Failed to get private key: " << QxGetEnumStatusCodeString(status));
            }
            if (!QxStatusIsBad(status)) {
                status = generateSignature(policyUri, privateKey, certificateCopy, nonceCopy, *pServerSignature);
                if (QxStatusIsBad(status))
                    SESSION_LOG(Error,
                                "Failed to generate the application info signature: " << QxGetEnumStatusCodeString(status));
            }
            if (privateKey.Key.Data != nullptr && privateKey.Key.Length > 0)
                OPENSSL_cleanse(privateKey.Key.Data, static_cast<size_t>(privateKey.Key.Length));
            OpcUa_Key_Clear(&privateKey);

            if (!QxStatusIsBad(status)) {
                status = serverEndpoint->addSession(session.get(), limit, secured);
                if (QxStatusIsBad(status))
                    SESSION_LOG(Error, "Failed to add the session to the endpoint: " << QxGetEnumStatusCodeString(status));
                else {
                    registered = true;
                    *pRevisedSessionTimeout = session->getTimeout();
                }
            }

            // Host names and schemes are not case-sensitive.
            bool served = false;
            for (OpcUa_Int32 i = 0; i < *pNoOfServerEndpoints && !served; ++i) {
                const char* url = OpcUa_String_GetRawString(&(*pServerEndpoints)[i].EndpointUrl);
                served = url != nullptr && strcasecmp(url, endpointUrl.c_str()) == 0;
            }
            if (!served)
                serverEndpoint->onUrlMismatch(status, channelIdText, auditEntryId, &certificateCopy,
                                              stack->getCertificateThumbPrint(pClientCertificate), session.get(),
                                              endpointUrl);
        }
    }

    if (!QxStatusIsBad(status) && registered) {
        session->setEndpoint(serverEndpoint.get());
        status = session->startTimeoutAction();
        if (QxStatusIsBad(status))
            SESSION_LOG(Error, "Failed to schedule the session timeout: " << QxGetEnumStatusCodeString(status));
    }

    status = serverServiceDone(ServiceType_CreateSession, session.get(), status, pRequestHeader, pResponseHeader,
                               startTick);
    /* A session whose client gets a fault (a timeout that cannot run, a
     * request that outlived its hint) would never be used nor expire in
     * time: it is out of use before the answer and leaves its endpoint
     * once the application has completed its deletion. */
    if (QxStatusIsBad(status) && registered) {
        if (session->getEndpoint().isNull()) session->setEndpoint(serverEndpoint.get());
        session->closeInternally(false);
    }

    if (!serverEndpoint.isNull())
        serverEndpoint->onSessionCreated(status, channelIdText, auditEntryId, &certificateCopy,
                                         stack.isNull() ? std::string() : stack->getCertificateThumbPrint(pClientCertificate),
                                         session.get());
    logBeginTiming(ServiceType_CreateSession, startTick, status);
    return static_cast<OpcUa_StatusCode>(status);
}

// ------------------------------------------------------------------ ActivateSession

OpcUa_StatusCode FoundationStack::serverActivateSession(OpcUa_Endpoint* pEndpoint,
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
        OpcUa_DiagnosticInfo** pDiagnosticInfos) {
    if (pEndpoint == nullptr || hContext == nullptr || pRequestHeader == nullptr || pClientSignature == nullptr ||
        pUserIdentityToken == nullptr || pUserTokenSignature == nullptr || pResponseHeader == nullptr ||
        pServerNonce == nullptr || pNoOfResults == nullptr || pResults == nullptr || pNoOfDiagnosticInfos == nullptr ||
        pDiagnosticInfos == nullptr || (nNoOfClientSoftwareCertificates > 0 && pClientSoftwareCertificates == nullptr) ||
        (nNoOfLocaleIds > 0 && pLocaleIds == nullptr))
        return OpcUa_BadInvalidArgument;
    const OpcUa_Int32 certificateCount = nNoOfClientSoftwareCertificates > 0 ? nNoOfClientSoftwareCertificates : 0;
    *pNoOfResults = 0;
    *pResults = nullptr;
    *pNoOfDiagnosticInfos = 0;
    *pDiagnosticInfos = nullptr;

    unsigned int startTick = 0;
    KwCmnPointer<QxServerEndpoint> serverEndpoint;
    KwCmnPointer<QxServerSession> session;
    tagEnumStatusCode status = prepareRequestProcessing(ServiceType_ActivateSession, pEndpoint, pRequestHeader,
                                                        startTick, serverEndpoint, nullptr, session, false);
    if (QxStatusIsBad(status)) SESSION_LOG(Warning, "ActivateSession failed: " << QxGetEnumStatusCodeString(status));
    if (!QxStatusIsBad(status))
        status = CheckDescriptionBytes(QxApplication::m_instance, LocaleBytes(nNoOfLocaleIds, pLocaleIds),
                                       "ActivateSession");

    if (!QxStatusIsBad(status)) {
        /* The endpoint's and the session's locks are held only to read and
         * to write the session; the signature checks, the decryption and the
         * application's authentication run without them, so a slow user
         * check stalls no other client of the endpoint. Activations of one
         * session stay one at a time through the session's activation lock. */
        SyncLock activationGuard(session->getActivationLock());
        std::string policyUri;
        ByteStringStruct clientCertificate;
        ByteStringStruct serverNonce;
        UserIdentityTokenStruct previousUser;
        std::vector<std::string> previousLocales;
        bool wasActivated = false;
        unsigned int sessionChannelId = 0;
        {
            SyncLock endpointGuard(serverEndpoint->getEndpointLock());
            SyncLock sessionGuard(session->getSessionLock());
            OpcUa_UInt16 modeBits = 0;
            status = ChannelPolicy(pEndpoint, hContext, policyUri, modeBits, "Failed to get session security policy: ",
                                   "Failed to convert security policy string: ");
            /* The policy must be the session's, and so must the mode: a session
             * made under SignAndEncrypt does not move to a channel that only signs. */
            if (!QxStatusIsBad(status) &&
                (policyUri != session->getSecurityPolicy_API() ||
                 static_cast<unsigned int>(QxServerEndpoint::mapSecurityMode(modeBits)) !=
                     session->getMessageSecurityMode_API())) {
                SESSION_LOG(Error, "different sessionSecurityPolicy");
                status = QxStatus(OpcUa_Bad);
            }
            if (!QxStatusIsBad(status)) {
                clientCertificate = session->getClientCertificate();
                serverNonce = session->getServerNonce();
                // What a refused activation has to leave as it found it.
                previousUser = session->getUserIdentityToken();
                previousLocales = session->getPreferredLocales();
                wasActivated = session->isActivated();
                sessionChannelId = session->getSecureChannelId();
            }
        }

        if (!QxStatusIsBad(status)) {
            ByteStringStruct instanceCertificate;
            KwCmnPointer<QxApplication> application = QxApplication::m_instance;
            if (!application.isNull()) application->getInstanceCertificate(instanceCertificate);
            status = validateSignature(policyUri, clientCertificate, instanceCertificate, serverNonce, *pClientSignature);
            if (QxStatusIsBad(status))
                SESSION_LOG(Error, "Failed to validate the clients signature: " << QxGetEnumStatusCodeString(status));
        }
        if (!QxStatusIsBad(status)) {
            status = validateSoftwareCertificates(certificateCount, pClientSoftwareCertificates, pNoOfResults, pResults,
                                                  pNoOfDiagnosticInfos, pDiagnosticInfos);
            if (QxStatusIsBad(status))
                SESSION_LOG(Error, "Failed to validate the clients software certificates: "
                                       << QxGetEnumStatusCodeString(status));
        }

        if (!QxStatusIsBad(status)) {
            std::vector<std::string> locales;
            for (OpcUa_Int32 i = 0; i < nNoOfLocaleIds; ++i) locales.push_back(TextOf(&pLocaleIds[i]));
            if (!locales.empty()) session->setPreferredLocales(locales);

            OpcUa_UInt32 channelId = 0;
            const tagEnumStatusCode channelFound =
                QxStatus(OpcUa_Endpoint_GetMessageSecureChannelId(pEndpoint, hContext, &channelId));
            if (QxStatusIsBad(channelFound)) {
                status = channelFound;
                SESSION_LOG(Error, "Failed to get the secure channel id: " << QxGetEnumStatusCodeString(status));
            }
            /* The first activation comes over the channel that created the
             * session: a token seen on the wire is no session of one's own. */
            if (!QxStatusIsBad(status) && !wasActivated && channelId != sessionChannelId) {
                status = QxStatus(OpcUa_BadSecureChannelIdInvalid);
                SESSION_LOG(Error, "The first activation must come over the session's own channel: "
                                       << QxGetEnumStatusCodeString(status));
            }
            unsigned int userGroupIndex = 0;
            if (!QxStatusIsBad(status)) {
                status = validateUserIdentity(serverEndpoint, session, *pUserIdentityToken, *pUserTokenSignature,
                                              userGroupIndex);
                if (QxStatusIsBad(status))
                    SESSION_LOG(Warning, "User validation failed: " << QxGetEnumStatusCodeString(status));
            }
            /* Whoever knows the token of a session could otherwise take it,
             * and its subscriptions, from another channel under a user of
             * their own: a session moves only with the user it has. */
            if (!QxStatusIsBad(status) && channelId != sessionChannelId &&
                !SameUser(previousUser, session->getUserIdentityToken())) {
                status = QxStatus(OpcUa_BadIdentityTokenRejected);
                SESSION_LOG(Warning, "User validation failed: a session moves to another channel only with its own "
                                     "user: "
                                         << QxGetEnumStatusCodeString(status));
            }

            // The session may have been closed or have timed out while the checks ran without its locks.
            SyncLock endpointGuard(serverEndpoint->getEndpointLock());
            SyncLock sessionGuard(session->getSessionLock());
            if (!QxStatusIsBad(status) &&
                (session->getEndpoint().get() != serverEndpoint.get() || session->isScheduledForRemoval())) {
                status = QxStatus(OpcUa_BadSessionIdInvalid);
                SESSION_LOG(Error, "The session left its endpoint: " << QxGetEnumStatusCodeString(status));
            }
            /* The TimeoutHint is judged here, before anything is committed,
             * not on the answer: a client told BadTimeout believes its session
             * as it was, so a late activation changes nothing, and one that
             * commits answers what it did. */
            if (!QxStatusIsBad(status) && isPastTimeoutHint(*pRequestHeader, startTick)) {
                status = QxStatus(OpcUa_BadTimeout);
                SESSION_LOG(Warning, "ActivateSession past its TimeoutHint of " << pRequestHeader->TimeoutHint
                                         << " ms, the session left as it was: "
                                         << QxGetEnumStatusCodeString(status));
            }
            if (QxStatusIsBad(status)) {
                session->setUserIdentityToken(previousUser);
                session->setPreferredLocales(previousLocales);
            } else {
                session->setSecureChannelId(channelId);
                serverEndpoint->countSessionOnChannel(*session, channelId);
                if (session->getUserGroupIndex_API() != userGroupIndex) {
                    SessionActivatedWorkItem* item = new (std::nothrow) SessionActivatedWorkItem(session.get());
                    ServerWorkItemProcessor::Ref processor = ServerWorkItemProcessor::acquire();
                    const tagEnumStatusCode queued =
                        item == nullptr ? QxStatus(OpcUa_BadOutOfMemory)
                                        : (processor == nullptr ? QxStatus(OpcUa_BadInternalError)
                                                                : processor->addWorkItem(item));
                    if (QxStatusIsBad(queued)) {
                        SESSION_LOG(Error, "Failed to add SessionActivatedWorkItem work item to worker thread: "
                                               << QxGetEnumStatusCodeString(queued));
                        delete item;
                    }
                }
                session->setUserGroupIndex(userGroupIndex);
                if (!locales.empty()) session->setPreferredLocales(locales);
                session->setActivated(true);

                KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
                if (!diagnostics.isNull()) {
                    const char* kind = QxGetEnumUserTokenTypeString(
                        static_cast<tagEnumUserTokenType>(session->getUserIdentityToken().getType()));
                    diagnostics->onSessionActivated(session->getSessionId(), session->getPreferredLocales(),
                                                    session->getUserClientId_API(), kind != nullptr ? kind : "");
                }

                status = HandOutServerNonce(pEndpoint, hContext, *session, *pServerNonce);
            }
        }
    }

    // The TimeoutHint was judged before the commit: a committed activation answers what it did.
    status = serverServiceDoneAsCommitted(ServiceType_ActivateSession, session.get(), status, pRequestHeader,
                                          pResponseHeader);

    if (!serverEndpoint.isNull()) {
        std::vector<SignedSoftwareCertificateStruct> certificates(static_cast<size_t>(certificateCount));
        for (OpcUa_Int32 i = 0; i < certificateCount; ++i) certificates[i].set(pClientSoftwareCertificates[i]);
        UserIdentityTokenStruct received = ReceivedToken(*pUserIdentityToken);
        NodeIdStruct sessionId;
        if (!session.isNull()) sessionId = session->getSessionId();
        serverEndpoint->onSessionActivated(status, &sessionId, TextOf(&pRequestHeader->AuditEntryId),
                                           static_cast<unsigned int>(certificateCount),
                                           certificates.empty() ? nullptr : certificates.data(), &received);
        for (SignedSoftwareCertificateStruct& certificate : certificates) certificate.clear();
    }
    logBeginTiming(ServiceType_ActivateSession, startTick, status);
    return static_cast<OpcUa_StatusCode>(status);
}

// ------------------------------------------------------------------ CloseSession

OpcUa_StatusCode FoundationStack::serverBeginCloseSession(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                         OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    const unsigned int beginTick = NaltoUtil::Timer::currentTickCount();
    if (endpoint == nullptr || context == nullptr || request == nullptr || *request == nullptr ||
        requestType == nullptr)
        return OpcUa_BadInvalidArgument;
    if (requestType->TypeId != OpcUa_CloseSessionRequest_EncodeableType.TypeId) return OpcUa_BadInternalError;
    const OpcUa_CloseSessionRequest* closeRequest = static_cast<const OpcUa_CloseSessionRequest*>(*request);
    const OpcUa_RequestHeader* header = &closeRequest->RequestHeader;

    const unsigned int startTick = beginTick;
    KwCmnPointer<QxServerEndpoint> serverEndpoint;
    KwCmnPointer<QxServerSession> session;
    void* held = context;
    tagEnumStatusCode status =
        admitRequest(ServiceType_CloseSession, endpoint, header, startTick, serverEndpoint, context, session, false);
    if (!QxStatusIsBad(status)) {
        SESSION_LOG(Debug, "DeleteSubscriptions flag: " << (closeRequest->DeleteSubscriptions ? "TRUE" : "FALSE"));
        KwCmnPointer<QxServerDeleteSessionTransaction> deletion;
        {
            SyncLock endpointGuard(serverEndpoint->getEndpointLock());
            SyncLock sessionGuard(session->getSessionLock());
            if (session->isScheduledForRemoval()) {
                status = QxStatus(OpcUa_BadSessionIdInvalid);
            } else {
                std::string auditEntryId = TextOf(&header->AuditEntryId);
                /* Building it takes the session out of use (a second CloseSession
                 * is refused from here on) and hands it the call to answer. */
                deletion = new (std::nothrow) QxServerDeleteSessionTransaction(
                    session.get(), endpoint, held, header->RequestHandle, auditEntryId.c_str(),
                    header->ReturnDiagnostics, header->TimeoutHint, closeRequest->DeleteSubscriptions != OpcUa_False);
                if (deletion.isNull()) {
                    status = QxStatus(OpcUa_BadOutOfMemory);
                } else {
                    held = nullptr;
                    session->onStartAsyncRequestProcessing(deletion.get());
                }
            }
        }
        if (!deletion.isNull()) {
            /* The response leaves from the deletion's end, after the session is
             * gone, with Good whatever the application said. A start that
             * fails while the call is still unanswered faults it here. */
            status = deletion->start();
            if (QxStatusIsBad(status)) held = deletion->detachStackContext();
        }
    }
    if (held != nullptr)
        status = serverEndResponseWithFault(ServiceType_CloseSession, session.get(), endpoint, held,
                                            header->RequestHandle, status);
    logBeginTiming(ServiceType_CloseSession, startTick, status);
    return static_cast<OpcUa_StatusCode>(status);
}
