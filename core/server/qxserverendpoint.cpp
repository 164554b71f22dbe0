/*
 * Keeps the state of one server endpoint: its URL and security settings, the sessions and
 * subscriptions registered with it, and the calls to the application's callback table. Settings
 * can be changed while the endpoint is closed, and getEndpointDescriptions turns them into the
 * entries a client receives. A session gets its number and token here, enters through addSession,
 * is found by getSession and leaves through removeSession. m_sync guards the registries and the
 * open state, m_configSync the configurations and policies, m_locationSync the paths; code that
 * holds the first two together takes m_sync first.
 */
#include "core/server/qxserverendpoint.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/uahelper.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_log.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

namespace {

const char* const cSource = "QxServerEndpoint";
const char* const cProfileUaTcp = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
const char* const cProfileHttps = "http://opcfoundation.org/UA-Profile/Transport/https-uabinary";

std::string AddressText(const void* object) {
    char text[32];
    // snprintf cuts the text at the buffer's size and terminates it, so a long pointer form cannot
    // overrun.
    snprintf(text, sizeof(text), "%p", object);
    return text;
}

void FreeDescription(OpcUa_EndpointDescription* description) {
    // Clear releases what the members point to and Free the structure itself. In the other order
    // the member pointers would be read from freed memory.
    OpcUa_EndpointDescription_Clear(description);
    OpcUa_Memory_Free(description);
}

tagEnumStatusCode CopyText(OpcUa_String& target, const std::string& text) {
    return UaHelper::SetUtf8OpcUa_String(&target, text);
}

// The shortest nonce that may stand behind the four bytes of the session number in a token.
const OpcUa_Int32 cMinimumTokenLength = 32;

// The server's subscription places (QxServerEndpoint::reserveSubscriptionPlace).
std::atomic<unsigned int> g_subscriptionPlaces{0};

// Shared by all endpoints of the process; null stands for the stack's own generator. It serves the
// authentication tokens: the seed drawn in init() asks the stack directly.
std::atomic<QxServerEndpoint::NonceSource> s_nonceSource{nullptr};

tagEnumStatusCode DrawNonce(OpcUa_ByteString& nonce) {
    // Loaded once, so that the test and the call see the same function even when setNonceSource
    // runs in between.
    const QxServerEndpoint::NonceSource source = s_nonceSource.load();
    if (source != nullptr) return source(nonce);
    return FoundationStack::generateNonce(nonce);
}

template <class Function>
Function EndpointSlot(QxServerSlotFunction const& slot) {
    // The cast is not checked by the compiler: Function has to be the signature the application
    // registered for this slot, or the call is undefined. A null result means that the slot is
    // empty.
    return reinterpret_cast<Function>(QxServerCallback(slot));
}

void LogMissingSlot(const char* name) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                  "Invalid callback handle for " << name << "!");
}

}  // namespace

std::atomic<long long> QxServerEndpoint::s_instanceCount{0};

QxServerEndpoint::QxServerEndpoint() { construct(); }

QxServerEndpoint::QxServerEndpoint(void* twinHandle) : ApiObject(twinHandle) { construct(); }

void QxServerEndpoint::construct() {
    m_isOpen = false;
    // The endpoint's own address stands for "no stack endpoint yet". noteChannelSession tests for
    // it before it casts the handle to a stack type.
    m_stackEndpoint = this;
    m_nextSessionId = 0;
    m_nextSubscriptionId = 0;
    m_restrictToSingleInterface = false;
    initOpcUaData();
    ++s_instanceCount;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerEndpoint (" << AddressText(this) << ") constructed");
    // Runs last because it draws the random seed that replaces the zeros given to the id counters
    // above.
    init();
}

QxServerEndpoint::~QxServerEndpoint() {
    const long long remaining = --s_instanceCount;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerEndpoint (" << AddressText(this) << ") destructed");
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "remaining Endpoint: " << remaining);
    // The subscriptions still registered leave the server with their endpoint, and so do their places.
    g_subscriptionPlaces.fetch_sub(static_cast<unsigned int>(m_subscriptions.size()), std::memory_order_acq_rel);
    // The policy map holds plain pointers that it does not delete by itself, so they are freed
    // here before the map goes.
    clear();
    clearOpcUaData();
}

// Resets the endpoint to closed and seeds both id counters from the first four bytes of one random
// nonce. With a seed of 1000 the first subscription number tried is 1001. If no nonce can be drawn
// the error is logged, both counters stay 0 and the first subscription number is 1.
void QxServerEndpoint::init() {
    SyncLock guard(m_sync);
    m_isOpen = false;
    m_userStore.reset();
    m_restrictToSingleInterface = false;
    m_nextSessionId = 0;
    m_nextSubscriptionId = 0;
    OpcUa_ByteString nonce;
    OpcUa_ByteString_Initialize(&nonce);
    tagEnumStatusCode status = FoundationStack::generateNonce(nonce);
    // The copy below reads four bytes, so a shorter or missing nonce counts as a failure even when
    // the generator reported success.
    if (!QxStatusIsBad(status) && (nonce.Data == nullptr || nonce.Length < 4)) status = QxStatus(OpcUa_BadInternalError);
    if (QxStatusIsBad(status)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Could not generate nonce as random source for SessionId (" << QxGetEnumStatusCodeString(status)
                                                                                  << ")");
    } else {
        unsigned int seed = 0;
        // Copied bytewise because the nonce buffer need not be aligned for an unsigned int. Byte
        // order does not matter for a random seed.
        memcpy(&seed, nonce.Data, sizeof(seed));
        m_nextSessionId = seed;
        m_nextSubscriptionId = seed;
    }
    OpcUa_ByteString_Clear(&nonce);
}

// Deletes the copies that addUserTokenPolicy_API made. Pointers obtained from getUserTokenPolicyId
// are invalid from here on.
void QxServerEndpoint::clear() {
    SyncLock guard(m_configSync);
    for (auto& entry : m_userTokenPolicies) delete entry.second;
    m_userTokenPolicies.clear();
}

tagEnumApiClassType QxServerEndpoint::getApiObjectType() const { return ApiClassType_ServerEndpoint; }

bool QxServerEndpoint::isOfType(tagEnumApiClassType type) const { return type == ApiClassType_ServerEndpoint; }

void* QxServerEndpoint::getEndpointHandle() const {
    SyncLock guard(m_sync);
    return m_stackEndpoint;
}

void QxServerEndpoint::setEndpointHandle(void* handle) {
    SyncLock guard(m_sync);
    m_stackEndpoint = handle;
}

// Answers the counter as it stands, without moving it: the seed, or the number that was handed out
// last.
unsigned int QxServerEndpoint::getNextSessionIdSeed() {
    SyncLock guard(m_sync);
    return m_nextSessionId;
}

unsigned int QxServerEndpoint::getNextSubscriptionIdSeed() {
    SyncLock guard(m_sync);
    return m_nextSubscriptionId;
}

tagEnumStatusCode QxServerEndpoint::setUrl_API(const char* url) {
    SyncLock guard(m_sync);
    // The flag is tested and the URL set under one hold of m_sync, so the endpoint cannot be
    // marked open between the two.
    if (m_isOpen) return QxStatus(OpcUa_BadInvalidState);
    m_url = url != nullptr ? url : "";
    return QxStatus(OpcUa_Good);
}

std::string QxServerEndpoint::getUrl_API() {
    SyncLock guard(m_sync);
    return m_url;
}

tagEnumStatusCode QxServerEndpoint::setRestrictToSingleInterface_API(bool restrict) {
    SyncLock guard(m_sync);
    if (m_isOpen) return QxStatus(OpcUa_BadInvalidState);
    m_restrictToSingleInterface = restrict;
    return QxStatus(OpcUa_Good);
}

// Common part of the three path setters; the target is one of the members that m_locationSync
// guards. getIsOpen_API takes and releases m_sync before m_locationSync is taken, so the two locks
// are never nested here.
tagEnumStatusCode QxServerEndpoint::setLocation(std::string& target, const char* path) {
    if (getIsOpen_API()) return QxStatus(OpcUa_BadInvalidState);
    if (path == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    {
        SyncLock guard(m_locationSync);
        // The path is stored before the file system is asked. A path that stat does not find is
        // answered with BadInvalidArgument, but the getter returns it from now on.
        target = path;
    }
    struct stat info;
    if (stat(path, &info) != 0) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerEndpoint::setUserCertificateTrustListLocation_API(const char* path) {
    return setLocation(m_userCertificateTrustListLocation, path);
}

tagEnumStatusCode QxServerEndpoint::setUserCertificateRevocationListLocation_API(const char* path) {
    return setLocation(m_userCertificateRevocationListLocation, path);
}

tagEnumStatusCode QxServerEndpoint::setUserCertificateIssuerListLocation_API(const char* path) {
    return setLocation(m_userCertificateIssuerListLocation, path);
}

std::string QxServerEndpoint::getUserCertificateTrustListLocation_API() {
    SyncLock guard(m_locationSync);
    return m_userCertificateTrustListLocation;
}

std::string QxServerEndpoint::getUserCertificateRevocationListLocation_API() {
    SyncLock guard(m_locationSync);
    return m_userCertificateRevocationListLocation;
}

std::string QxServerEndpoint::getUserCertificateIssuerListLocation_API() {
    SyncLock guard(m_locationSync);
    return m_userCertificateIssuerListLocation;
}

// Changes the flag and nothing else. The setters of this class and addSession go by it, so it has
// to follow the real opening and closing of the endpoint.
void QxServerEndpoint::setOpenState(bool open) {
    SyncLock guard(m_sync);
    m_isOpen = open;
}

bool QxServerEndpoint::getIsOpen_API() {
    SyncLock guard(m_sync);
    return m_isOpen;
}

// ------------------------------------------------------------ security configurations and user token policies

tagEnumStatusCode QxServerEndpoint::addSecurityConfiguration_API(tagEnumMessageSecurityMode mode,
                                                                const char* policyUri) {
    const std::string policy = policyUri != nullptr ? policyUri : "";
    const unsigned int modeValue = static_cast<unsigned int>(mode);
    SyncLock guard(m_sync);
    const bool isNonePolicy = policy == OpcUa_SecurityPolicy_None;
    // Mode and policy have to agree: mode 1 (None) goes with the None policy, modes 2 (Sign) and 3
    // (SignAndEncrypt) with another one. Mode 3 with the None policy is refused here, and so is
    // mode 1 with Basic256Sha256.
    if (((modeValue == 2 || modeValue == 3) && isNonePolicy) || (modeValue == 1 && !isNonePolicy)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Security policy " << policy << " not allowed for " << QxGetEnumMessageSecurityModeString(mode));
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // Catches 0 and anything above 3, which the pairing test above lets through.
    if (modeValue < 1 || modeValue > 3) return QxStatus(OpcUa_BadInvalidArgument);
    if (m_isOpen) return QxStatus(OpcUa_BadInvalidState);
    // Taken inside m_sync: the outer lock keeps the endpoint from opening meanwhile, the inner one
    // protects the list from readers that do not take m_sync.
    SyncLock configGuard(m_configSync);
    // The order of adding is the order of the endpoint descriptions. Duplicates are not looked
    // for, so adding a pair twice yields two descriptions.
    m_securityConfigurations.push_back({mode, policy});
    return QxStatus(OpcUa_Good);
}

std::vector<QxServerEndpoint::SecurityConfiguration> QxServerEndpoint::getSecurityConfigurations() {
    SyncLock guard(m_configSync);
    return m_securityConfigurations;
}

tagEnumStatusCode QxServerEndpoint::addUserTokenPolicy_API(const UserTokenPolicyStruct* policy) {
    SyncLock guard(m_sync);
    if (policy == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "NULL pointer in user token policy.");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (m_isOpen) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Endpoint is open, unable to add user token policy.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    SyncLock configGuard(m_configSync);
    // An issued token type makes sense for issued tokens alone; with any other token type the
    // policy is refused.
    if (policy->m_tokenType != UserIdentityTokenStruct::IssuedToken && policy->m_issuedTokenType != nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    // The map owns a copy of its own, so the caller may change or free the policy after the call.
    UserTokenPolicyStruct* copy = new (std::nothrow) UserTokenPolicyStruct();
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    const tagEnumStatusCode status = copy->set(*policy);
    if (QxStatusIsBad(status)) {
        delete copy;
        return status;
    }
    const std::string key = policy->m_policyId != nullptr ? policy->m_policyId : "";
    // emplace does not replace an entry: with a policy id used twice the first policy stays, and
    // the copy, which the map did not take, is deleted here. A policy without an id is filed under
    // the empty string, so there can be one of those.
    if (!m_userTokenPolicies.emplace(key, copy).second) {
        delete copy;
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    return QxStatus(OpcUa_Good);
}

// The pointer leads to the map's own object, and the lock is gone when the caller uses it; it
// stays valid until clear(). copyUserTokenPolicy hands out the token type and the security policy
// as copies made under the lock instead.
UserTokenPolicyStruct* QxServerEndpoint::getUserTokenPolicyId(const std::string& policyId) {
    SyncLock guard(m_configSync);
    const auto found = m_userTokenPolicies.find(policyId);
    return found != m_userTokenPolicies.end() ? found->second : nullptr;
}

bool QxServerEndpoint::copyUserTokenPolicy(const std::string& policyId, int& tokenType, std::string& securityPolicyUri) {
    SyncLock guard(m_configSync);
    const auto found = m_userTokenPolicies.find(policyId);
    if (found == m_userTokenPolicies.end() || found->second == nullptr) return false;
    tokenType = found->second->m_tokenType;
    securityPolicyUri = found->second->m_securityPolicyUri != nullptr ? found->second->m_securityPolicyUri : "";
    return true;
}

bool QxServerEndpoint::hasUserTokenPolicyId(const std::string& policyId) {
    SyncLock guard(m_configSync);
    return m_userTokenPolicies.count(policyId) != 0;
}

// Builds an anonymous token for the first anonymous policy that the map yields. If filling it in
// fails, the answer is false at once and no later policy is tried.
bool QxServerEndpoint::getAnonymousUserToken(UserIdentityTokenStruct& token) {
    SyncLock guard(m_configSync);
    for (const auto& entry : m_userTokenPolicies) {
        if (entry.second->m_tokenType != UserIdentityTokenStruct::Anonymous) continue;
        AnonymousIdentityTokenStruct anonymous;
        if (QxStatusIsBad(anonymous.setPolicyId(entry.first))) return false;
        return !QxStatusIsBad(token.setAnonymousIdentityToken(anonymous));
    }
    return false;
}

// ------------------------------------------------------------ endpoint descriptions

unsigned char QxServerEndpoint::getSecurityLevel(const std::string& policyUri, unsigned int mode) {
    const std::string base = "http://opcfoundation.org/UA/SecurityPolicy#";
    unsigned int level = 10;
    if (policyUri == base + "Basic256Sha256")
        level = 40;
    else if (policyUri == base + "Basic256")
        level = 30;
    else if (policyUri == base + "Basic128Rsa15")
        level = 20;
    // The steps of ten between policies are wider than the mode's 1 to 3, so the policy outweighs
    // the mode. Basic256Sha256 with mode 3 gives 43, Basic256 with mode 3 gives 33, and a policy
    // not listed above gives 11 with mode 1.
    return static_cast<unsigned char>(level + mode);
}

tagEnumStatusCode QxServerEndpoint::getEndpointDescriptions(const OpcUa_String* requestUrl,
                                                            std::vector<OpcUa_EndpointDescription*>& descriptions,
                                                            const std::vector<std::string>& localeIds) {
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        SyncLock configGuard(m_configSync);
        // No configuration means no descriptions, and that is a success. The lock is let go after
        // this test because getUrl_API takes m_sync, which must not be taken while m_configSync is
        // held.
        if (m_securityConfigurations.empty()) return status;
    }
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    if (application.isNull()) status = QxStatus(OpcUa_BadOutOfMemory);
    std::string url;
    if (!QxStatusIsBad(status)) {
        const std::string stored = getUrl_API();
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        // Without a stack the stored URL goes out unchanged; otherwise the stack works out the URL
        // from the one the client asked with and the stored one.
        if (stack.isNull()) {
            url = stored;
        } else {
            status = stack->patchHostInURL(requestUrl != nullptr ? OpcUa_String_GetRawString(requestUrl) : nullptr,
                                           stored, url);
        }
    }
    if (!QxStatusIsBad(status)) {
        const std::string stored = getUrl_API();
        const bool https = !stored.empty() && (stored[0] == 'h' || stored[0] == 'H');
        ApplicationDescriptionStruct server;
        ByteStringStruct certificate;
        SyncLock configGuard(m_configSync);
        // Asked again because the lock was released since the first test.
        if (!m_securityConfigurations.empty()) {
            // One snapshot of the application's certificate and description for every entry.
            status = application->getDescription(server);
            if (!QxStatusIsBad(status)) status = application->getInstanceCertificate(certificate);
        }
        for (size_t c = 0; c < m_securityConfigurations.size() && !QxStatusIsBad(status); ++c) {
            const SecurityConfiguration& configuration = m_securityConfigurations[c];
            OpcUa_EndpointDescription* description =
                static_cast<OpcUa_EndpointDescription*>(OpcUa_Memory_Alloc(sizeof(OpcUa_EndpointDescription)));
            if (description == nullptr) {
                status = QxStatus(OpcUa_BadOutOfMemory);
                break;
            }
            OpcUa_EndpointDescription_Initialize(description);
            // Entered in the vector before it is filled, so that the cleanup at the end also frees
            // a description that failed halfway.
            descriptions.push_back(description);
            if (!m_userTokenPolicies.empty()) {
                description->UserIdentityTokens = static_cast<OpcUa_UserTokenPolicy*>(OpcUa_Memory_Alloc(
                    static_cast<OpcUa_UInt32>(m_userTokenPolicies.size() * sizeof(OpcUa_UserTokenPolicy))));
                if (description->UserIdentityTokens == nullptr) {
                    status = QxStatus(OpcUa_BadOutOfMemory);
                    break;
                }
                for (size_t i = 0; i < m_userTokenPolicies.size(); ++i)
                    OpcUa_UserTokenPolicy_Initialize(&description->UserIdentityTokens[i]);
                // The count is set once the entries are initialised and before they are filled. If
                // the third of five policies fails to copy, clearing the description walks over
                // all five and meets either filled or empty entries.
                description->NoOfUserIdentityTokens = static_cast<OpcUa_Int32>(m_userTokenPolicies.size());
                size_t i = 0;
                for (const auto& entry : m_userTokenPolicies) {
                    status = entry.second->get(description->UserIdentityTokens[i++]);
                    // Leaves the inner loop alone; the bad status then skips the copies below and
                    // ends the outer loop through its condition.
                    if (QxStatusIsBad(status)) break;
                }
            }
            if (!QxStatusIsBad(status)) status = CopyText(description->SecurityPolicyUri, configuration.policyUri);
            description->SecurityMode = static_cast<OpcUa_MessageSecurityMode>(configuration.mode);
            if (!QxStatusIsBad(status)) status = CopyText(description->EndpointUrl, url);
            // With an empty certificate the field keeps the null byte string from its
            // initialisation.
            if (!QxStatusIsBad(status) && certificate.getLength() > 0)
                status = certificate.get(description->ServerCertificate);
            if (!QxStatusIsBad(status)) status = server.get(description->Server, localeIds);
            if (!QxStatusIsBad(status))
                status = CopyText(description->TransportProfileUri, https ? cProfileHttps : cProfileUaTcp);
            description->SecurityLevel =
                getSecurityLevel(configuration.policyUri, static_cast<unsigned int>(configuration.mode));
        }
    }
    if (QxStatusIsBad(status)) {
        // The callers hand the whole vector on or nothing: it is emptied, earlier entries too.
        for (OpcUa_EndpointDescription* description : descriptions) FreeDescription(description);
        descriptions.clear();
    }
    return status;
}

// ------------------------------------------------------------ secure channel events

tagEnumStatusCode QxServerEndpoint::onSecureChannelOpened(OpcUa_UInt32 channelId, OpcUa_StatusCode status,
                                                          const OpcUa_ByteString* certificate,
                                                          const OpcUa_String* policyUri, OpcUa_UInt16 mode) {
    const tagEnumMessageSecurityMode mapped = mapSecurityMode(mode);
    std::string policy;
    ByteStringStruct copy;
    tagEnumStatusCode converted = QxStatus(OpcUa_Good);
    if (policyUri != nullptr) converted = UaHelper::OpcUa_StringToTString(policy, policyUri);
    // A channel without security carries the null byte string (length -1, no bytes): no certificate, no refusal.
    const bool noCertificate = certificate == nullptr || (certificate->Data == nullptr && certificate->Length <= 0);
    if (!QxStatusIsBad(converted) && !noCertificate) {
        // A hostile length is refused by the copy before anything is allocated.
        converted = certificate->Length < 0 || (certificate->Length > 0 && certificate->Data == nullptr)
                        ? QxStatus(OpcUa_BadInvalidArgument)
                        : copy.set(*certificate);
    }
    if (QxStatusIsBad(converted)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Failed to handle certificate: " << QxGetEnumStatusCodeString(converted));
        return converted;
    }
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerEndpoint received open secure channel request");
    const bool hasCertificate = certificate != nullptr && certificate->Length > 0 && certificate->Data != nullptr;
    const OnSecureChannelOpenedFunction opened =
        EndpointSlot<OnSecureChannelOpenedFunction>(s_QxServerCallbacks.m_QxSEndpointOnSecureChannelOpened);
    // This slot is optional: when the application left it empty the event goes on without a log
    // entry.
    if (opened != nullptr) {
        std::string thumbprint;
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        // Without a certificate or a stack the thumbprint stays an empty string, not null.
        if (hasCertificate && !stack.isNull()) thumbprint = stack->getCertificateThumbPrint(certificate);
        const std::string channel = std::to_string(channelId);
        /* Only the stack's "opened" event comes here, so the request was an
         * Issue (0); a renewal is a separate event (onRenewSecureChannel).
         * The stack's endpoint callback does not carry the lifetime the
         * client asked for, so none can be reported (0.0). */
        const unsigned int requestTypeIssue = 0u;
        const double lifetimeNotReported = 0.0;
        // The text pointers belong to locals of this method, so the application has to copy what
        // it wants to keep beyond the call.
        opened(this, status, channel.c_str(), &copy, thumbprint.c_str(), requestTypeIssue, policy.c_str(),
               static_cast<unsigned int>(mapped), lifetimeNotReported);
    }
    // The top two bits of a status code are its severity, 00 for good. 0x80000000 (bad) and
    // 0x40000000 (uncertain) both leave a bit standing and take the path below.
    if ((status & 0xC0000000u) == 0) {
        // Relaxed order is enough because the counter stands alone: no other data is read on the
        // strength of it.
        m_openSecureChannels.fetch_add(1, std::memory_order_relaxed);
        return QxStatus(OpcUa_Good);
    }
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                  "Status: " << QxGetEnumStatusCodeString(QxStatus(status)));
    if (policyUri != nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                      "Security policy: '" << policy << "'");
    } else {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                      "Security policy: -- null -- ");
    }
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                  "Security mode : " << static_cast<int>(static_cast<OpcUa_Int16>(mode)));
    // The status came in with the event, so the slot's answer changes nothing here; the
    // certificate is stored as rejected whatever it says.
    onInvalidCertificate_callback(QxStatus(status), &copy, policy.c_str(), mapped);
    if (!hasCertificate) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                      "Certificate not available!");
    } else {
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        if (!stack.isNull()) stack->storeRejectedCertificate(certificate);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerEndpoint::onCloseSecureChannel(OpcUa_UInt32, OpcUa_StatusCode, const OpcUa_ByteString*,
                                                         const OpcUa_String*, OpcUa_UInt16) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource, "Secure channel closed!");
    // Never below 0: a channel opened before the endpoint counted (or told twice) is not subtracted.
    unsigned int open = m_openSecureChannels.load(std::memory_order_relaxed);
    // A failed exchange reloads the current count into open, and the loop tests it again. When two
    // closings meet a count of 1, one of them makes it 0 and the other reads 0 and stops, so the
    // unsigned count cannot wrap round.
    while (open > 0 && !m_openSecureChannels.compare_exchange_weak(open, open - 1, std::memory_order_relaxed)) {
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerEndpoint::onRenewSecureChannel(OpcUa_UInt32, OpcUa_StatusCode, const OpcUa_ByteString*,
                                                         const OpcUa_String*, OpcUa_UInt16) {
    // The count stays as it is: a renewal carries on a channel that was counted when it opened.
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource, "Secure channel renew!");
    return QxStatus(OpcUa_Good);
}

unsigned int QxServerEndpoint::getOpenSecureChannelCount() {
    return m_openSecureChannels.load(std::memory_order_relaxed);
}

// ------------------------------------------------------------ session registry

void QxServerEndpoint::setNonceSource(NonceSource source) { s_nonceSource = source; }

// Sets the numbers from which counting goes on: with a subscription counter of 41 the next number
// tried is 42. For sessions a random number may still take the counter's place.
void QxServerEndpoint::setIdCounters(unsigned int sessionId, unsigned int subscriptionId) {
    SyncLock guard(m_sync);
    m_nextSessionId = sessionId;
    m_nextSubscriptionId = subscriptionId;
}

// Finds a session number that is neither 0 nor in use. Zero is kept out because
// authTokenToSessionId answers it for a token it cannot read. The number is not reserved: it is
// free while m_sync is held, and the insertion in addSession decides whether it still is.
unsigned int QxServerEndpoint::getNextFreeSessionId() {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    SyncLock guard(m_sync);
    do {
        // Moved on first, so that without a random source the loop still advances and the numbers
        // count up from the seed. After 4294967295 the counter wraps to 0, which the loop
        // condition skips.
        ++m_nextSessionId;
        OpcUa_CryptoProvider* provider = nullptr;
        if (!stack.isNull() && !QxStatusIsBad(stack->getCryptoProvider(provider, OpcUa_SecurityPolicy_Basic128Rsa15)) &&
            provider != nullptr) {
            // Four random bytes replace the counter; the key borrows the counter as its buffer.
            unsigned int value = m_nextSessionId;
            OpcUa_Key key;
            OpcUa_Key_Initialize(&key);
            // The key points at a local variable. It must not be cleared with the stack's
            // function, which would free memory that was never allocated.
            key.Key.Data = reinterpret_cast<OpcUa_Byte*>(&value);
            key.Key.Length = static_cast<OpcUa_Int32>(sizeof(value));
            // Stored after success alone; when the generator fails, the incremented counter
            // remains the candidate.
            if (!OpcUa_IsBad(OpcUa_Crypto_GenerateKey(provider, key.Key.Length, &key))) m_nextSessionId = value;
        }
    } while (m_nextSessionId == 0 || m_sessions.count(m_nextSessionId) != 0);
    return m_nextSessionId;
}

// Makes an opaque NodeId in namespace 0 from a random nonce whose first four bytes are overwritten
// with the session number. With a nonce of 32 bytes, 28 random ones remain behind the number. On
// failure the token is a null NodeId again and owns nothing.
tagEnumStatusCode QxServerEndpoint::sessionIdToAuthToken(unsigned int sessionId, OpcUa_NodeId& token) {
    OpcUa_NodeId_Initialize(&token);
    token.IdentifierType = OpcUa_IdentifierType_Opaque;
    token.NamespaceIndex = 0;
    OpcUa_ByteString nonce;
    OpcUa_ByteString_Initialize(&nonce);
    tagEnumStatusCode status = DrawNonce(nonce);
    if (!QxStatusIsBad(status) && (nonce.Data == nullptr || nonce.Length < cMinimumTokenLength))
        status = QxStatus(OpcUa_BadInternalError);
    if (QxStatusIsBad(status)) {
        // A token of the number alone could be guessed by any client: no token rather than a weak one.
        OpcUa_ByteString_Clear(&nonce);
        OpcUa_NodeId_Initialize(&token);
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Could not generate authentication token (" << QxGetEnumStatusCodeString(status) << ")");
        return status;
    }
    // Lowest byte first, whatever the machine's byte order: session number 0x01020304 is written
    // as 04 03 02 01. authTokenToSessionId reads it back in the same order.
    for (unsigned int i = 0; i < 4; ++i) nonce.Data[i] = static_cast<OpcUa_Byte>(sessionId >> (8 * i));
    // The nonce's buffer passes to the token, so it is not cleared here; whoever owns the token
    // clears it.
    token.Identifier.ByteString = nonce;
    return QxStatus(OpcUa_Good);
}

// Reads the number from the first four bytes and proves nothing about the rest: getSession has to
// compare the whole token afterwards. Another identifier type, another namespace or fewer than
// four bytes give 0, a number that getNextFreeSessionId does not hand out.
unsigned int QxServerEndpoint::authTokenToSessionId(const OpcUa_NodeId& token) {
    if (token.IdentifierType != OpcUa_IdentifierType_Opaque || token.NamespaceIndex != 0) return 0;
    const OpcUa_ByteString& bytes = token.Identifier.ByteString;
    if (bytes.Data == nullptr || bytes.Length < 4) return 0;
    unsigned int number = 0;
    for (unsigned int i = 0; i < 4; ++i) number |= static_cast<unsigned int>(bytes.Data[i]) << (8 * i);
    return number;
}

/* Without m_sync: the published table answers (see qxsessiontable.h). The
 * map under m_sync is asked only when no table is published (no session, or
 * no memory for the last table). The token is compared without the session's
 * lock, as before: it was set before the session entered the map, and the
 * table's publication after that entry orders it before this read. */
KwCmnPointer<QxServerSession> QxServerEndpoint::getSession(const OpcUa_NodeId& token, unsigned int* hint) {
    const unsigned int number = authTokenToSessionId(token);
    KwCmnPointer<QxServerSession> session;
    if (m_sessionTable.find(number, session, hint)) {
        // The table answered and does not hold the number. This is final, so the map is not asked
        // as well.
        if (session.isNull()) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                          "Failed to get session: id not found " << number);
            return KwCmnPointer<QxServerSession>();
        }
    } else {
        SyncLock guard(m_sync);
        const auto found = m_sessions.find(number);
        if (found == m_sessions.end()) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                          "Failed to get session: id not found " << number);
            return KwCmnPointer<QxServerSession>();
        }
        // A counted copy, so the session stays alive after the lock is released even if it is
        // removed at that moment.
        session = found->second;
    }
    // So far just the number has matched. The random bytes count here: a token with the right
    // number but other bytes behind it gets a null pointer, the same answer as an unknown session.
    if (!session->isRegisteredAuthenticationToken(token)) return KwCmnPointer<QxServerSession>();
    return session;
}

// Asks the application first, then enters the session in the map and publishes the table, all
// checks and both steps under one hold of m_sync. A refusal by the application returns at once. A
// refusal after that starts the session's deletion, because the application already believes that
// the session exists.
tagEnumStatusCode QxServerEndpoint::addSession(QxServerSession* session, size_t maxSessions, bool uniqueClientNonce) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (!getIsOpen_API()) return QxStatus(OpcUa_BadInvalidState);
    // The application's slot runs without m_sync: a slow application stalls no other client.
    const tagEnumStatusCode answer = onCreateSession_callback(session);
    if (QxStatusIsBad(answer)) return answer;
    const unsigned int number = session->getSessionNumber();
    const ByteStringStruct clientNonce = uniqueClientNonce ? session->getClientNonce() : ByteStringStruct();
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    size_t existing = 0;
    {
        SyncLock guard(m_sync);
        existing = m_sessions.size();
        // Asked a second time because the endpoint may have closed while the application's slot
        // ran without the lock.
        if (!m_isOpen) {
            status = QxStatus(OpcUa_BadInvalidState);
        } else if (existing >= maxSessions) {
            // The limit counts the sessions present before this one: with a limit of 100, the
            // 100th enters when 99 are there and the next is refused.
            status = QxStatus(OpcUa_BadTooManySessions);
        } else if (uniqueClientNonce && isClientNonceInUse(clientNonce, session)) {
            status = QxStatus(OpcUa_BadNonceInvalid);
        } else if (!m_sessions.emplace(number, KwCmnPointer<QxServerSession>(session)).second) {
            status = QxStatus(OpcUa_BadInternalError);
        } else if (!session->isActivated()) {
            try {
                m_unactivatedSessions.insert(number);
            } catch (const std::bad_alloc&) {
                /* unseen by the budgets of unactivated sessions, it would
                 * hold its place unbounded: it does not come in (never
                 * published, no reader saw it) */
                m_sessions.erase(number);
                status = QxStatus(OpcUa_BadOutOfMemory);
            }
        }
        // Published under the same hold as the insertion, so that readers of the table do not miss
        // a session for which addSession has reported success.
        if (!QxStatusIsBad(status)) m_sessionTable.publish(m_sessions);
    }
    if (!QxStatusIsBad(status)) return status;
    // Logging waits until m_sync is released; existing was read under the lock for the message on
    // too many sessions.
    switch (static_cast<unsigned int>(status)) {
        case OpcUa_BadInvalidState:
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                          "The endpoint closed while the application accepted the session " << number);
            break;
        case OpcUa_BadTooManySessions:
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                          "Too many sessions at the endpoint: " << existing << " of " << maxSessions
                                                               << " when the session " << number << " was to be added");
            break;
        case OpcUa_BadOutOfMemory:
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                          "Out of memory noting the session " << number << " as not activated yet");
            break;
        case OpcUa_BadNonceInvalid:
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                          "Client nonce used by another session: " << QxGetEnumStatusCodeString(status));
            break;
        default:
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                          "A session with that ID already exists, id = " << number);
            break;
    }
    // A session already on its way out has its removal arranged elsewhere; a second deletion is
    // not started for it.
    if (!session->isScheduledForRemoval()) {
        /* The application accepted the session already: its deletion tells it
         * that the session is gone. The deletion asks the session's endpoint,
         * which a session that never got in has not been given yet. */
        if (session->getEndpoint().isNull()) session->setEndpoint(this);
        KwCmnPointer<QxServerDeleteSessionTransaction> deletion(
            new (std::nothrow) QxServerDeleteSessionTransaction(session, true, nullptr));
        if (!deletion.isNull()) deletion->start();
    }
    return status;
}

// With a session given in the second argument, the entry goes only if it is that very object. This
// protects a newer session that has taken the same number; null removes whichever session holds
// it.
tagEnumStatusCode QxServerEndpoint::removeSession(unsigned int sessionId, const QxServerSession* only) {
    SyncLock guard(m_sync);
    const auto found = m_sessions.find(sessionId);
    if (found == m_sessions.end() || (only != nullptr && found->second.get() != only)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                      "QxServerEndpoint::removeSession session not found " << sessionId);
        return QxStatus(OpcUa_BadSessionIdInvalid);
    }
    /* This reference outlives the publish below: a reader of the table that
     * still found the session holds its own by then. */
    KwCmnPointer<QxServerSession> session = found->second;
    // The timeout is withdrawn before the session leaves the map, so it is no longer scheduled for
    // a session that is not registered. Without a scheduler there is nothing to withdraw.
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler != nullptr && session->getTimeoutAction() != nullptr)
        scheduler->removeAction(session->getTimeoutAction());
    // The iterator is invalid after this line; the rest works on the counted copy taken above.
    m_sessions.erase(found);
    m_unactivatedSessions.erase(sessionId);
    m_sessionTable.publish(m_sessions);
    // Its channel no longer carries it: without another session, silence and the bounds apply to it again.
    noteChannelSession(session->getCountedChannelId(), false);
    // Zero means "counted on no channel", which noteChannelSession ignores.
    session->setCountedChannelId(0);
    return QxStatus(OpcUa_Good);
}

void QxServerEndpoint::countSessionOnChannel(QxServerSession& session, unsigned int channelId) {
    SyncLock guard(m_sync);
    const auto found = m_sessions.find(session.getSessionNumber());
    // Compares the object as well as the number, so that a session which was removed or never got
    // in does not change the count of a channel.
    if (found == m_sessions.end() || found->second.get() != &session) return;
    const unsigned int counted = session.getCountedChannelId();
    if (counted == channelId) return;
    // Moves the session from one channel to the other: going from channel 5 to 9 it leaves 5 and
    // joins 9, and a repeated call with 9 has returned above. A former channel of 0 is skipped in
    // noteChannelSession.
    noteChannelSession(counted, false);
    noteChannelSession(channelId, true);
    session.setCountedChannelId(channelId);
}

void QxServerEndpoint::noteChannelSession(unsigned int channelId, bool active) {
    // m_stackEndpoint is this endpoint itself while no stack endpoint is open; held under m_sync.
    if (channelId == 0 || m_stackEndpoint == nullptr || m_stackEndpoint == this) return;
    // The cast is valid because the test above has ruled out the placeholder, the endpoint's own
    // address.
    const tagEnumStatusCode noted =
        FoundationStack::stackNoteChannelSession(static_cast<OpcUa_Endpoint*>(m_stackEndpoint), channelId, active);
    // A channel that is gone has nothing left to count.
    if (QxStatusIsBad(noted) && noted != QxStatus(OpcUa_BadSecureChannelIdInvalid))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                      "Could not tell the listener of a session " << (active ? "on" : "leaving") << " channel "
                                                                  << channelId << ": "
                                                                  << QxGetEnumStatusCodeString(noted));
}

// Returns the sessions that still wait for activation and tidies the set on the way: numbers whose
// session is gone or has been activated are dropped from it. Sessions scheduled for removal stay
// in the set but are left out of the answer.
std::vector<KwCmnPointer<QxServerSession>> QxServerEndpoint::getUnactivatedSessions() {
    std::vector<KwCmnPointer<QxServerSession>> waiting;
    SyncLock guard(m_sync);
    waiting.reserve(m_unactivatedSessions.size());
    for (auto it = m_unactivatedSessions.begin(); it != m_unactivatedSessions.end();) {
        const auto found = m_sessions.find(*it);
        if (found == m_sessions.end() || found->second->isActivated()) {
            // erase returns the next position; moving the iterator after erasing its element would
            // be undefined.
            it = m_unactivatedSessions.erase(it);
            continue;
        }
        if (!found->second->isScheduledForRemoval()) waiting.push_back(found->second);
        ++it;
    }
    return waiting;
}

// Hands out an array of plain pointers, each with a reference added for the caller, who has to
// release every session and free the array. With no sessions the answer is Good, a count of 0 and
// a null array.
tagEnumStatusCode QxServerEndpoint::getSessions_API(unsigned int* count, void*** sessions) {
    if (count != nullptr) *count = 0;
    if (count == nullptr || sessions == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    *sessions = nullptr;
    SyncLock guard(m_sync);
    if (m_sessions.empty()) return QxStatus(OpcUa_Good);
    void** array = static_cast<void**>(QxAllocateMemory(m_sessions.size() * sizeof(void*)));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    size_t i = 0;
    for (const auto& entry : m_sessions) {
        // Added while m_sync is held, when the map's own reference still keeps the session alive.
        entry.second->addRef();
        array[i++] = entry.second.get();
    }
    *sessions = array;
    *count = static_cast<unsigned int>(i);
    return QxStatus(OpcUa_Good);
}

bool QxServerEndpoint::isClientNonceInUse(const ByteStringStruct& nonce, const QxServerSession* except) {
    // addSession calls this while it holds m_sync already, so the lock has to let the same thread
    // in again.
    SyncLock guard(m_sync);
    for (const auto& entry : m_sessions) {
        // Leaves out the session that is asking, whose own nonce would otherwise count as used if
        // it were in the map.
        if (entry.second.get() == except) continue;
        if (entry.second->getClientNonce() == nonce) return true;
    }
    return false;
}

size_t QxServerEndpoint::getSessionCount() {
    SyncLock guard(m_sync);
    return m_sessions.size();
}

// ------------------------------------------------------------ subscription registry

unsigned int QxServerEndpoint::getNextFreeSubscriptionId() {
    SyncLock guard(m_sync);
    do {
        ++m_nextSubscriptionId;
    } while (m_nextSubscriptionId == 0 || m_subscriptions.count(m_nextSubscriptionId) != 0);
    return m_nextSubscriptionId;
}

// Takes one of the places that all endpoints share, before the subscription exists. A limit of 0
// means no limit. The place is given back by releaseSubscriptionPlace, or passes to the
// subscription when addSubscription is told that it was reserved.
bool QxServerEndpoint::reserveSubscriptionPlace(unsigned int limit) {
    unsigned int held = g_subscriptionPlaces.load(std::memory_order_relaxed);
    do {
        // Tested again after each failed exchange, which reloads held. With a limit of 10 and 9
        // held, two threads may both read 9: one makes it 10, the other then reads 10 and gets
        // false.
        if (limit != 0 && held >= limit) return false;
    } while (!g_subscriptionPlaces.compare_exchange_weak(held, held + 1, std::memory_order_acq_rel,
                                                         std::memory_order_relaxed));
    return true;
}

// To be called once per place held: the counter is unsigned and is not tested here, so one release
// too many at 0 would wrap it to a huge number.
void QxServerEndpoint::releaseSubscriptionPlace() { g_subscriptionPlaces.fetch_sub(1, std::memory_order_acq_rel); }

unsigned int QxServerEndpoint::getSubscriptionPlacesHeld() { return g_subscriptionPlaces.load(std::memory_order_acquire); }

// On failure a place reserved beforehand is not released here; it remains the caller's to give
// back.
tagEnumStatusCode QxServerEndpoint::addSubscription(QxServerSubscription* subscription, bool placeReserved) {
    if (!getIsOpen_API()) return QxStatus(OpcUa_BadInvalidState);
    if (subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int number = subscription->getSubscriptionId();
    SyncLock guard(m_sync);
    if (!m_subscriptions.emplace(number, KwCmnPointer<QxServerSubscription>(subscription)).second) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "A subscription with that ID already exists, id = " << number);
        return QxStatus(OpcUa_BadInternalError);
    }
    // Counted with the entry, under the same hold: its removal gives the place back.
    if (!placeReserved) g_subscriptionPlaces.fetch_add(1, std::memory_order_acq_rel);
    return QxStatus(OpcUa_Good);
}

// Takes the subscription out of the registry, stops its publishing, tells the diagnostics and
// gives its place back, with m_sync held throughout.
tagEnumStatusCode QxServerEndpoint::removeSubscription(unsigned int subscriptionId) {
    SyncLock guard(m_sync);
    const auto found = m_subscriptions.find(subscriptionId);
    if (found == m_subscriptions.end()) return QxStatus(OpcUa_BadSubscriptionIdInvalid);
    // Keeps the object alive past the erase below, until the method returns.
    KwCmnPointer<QxServerSubscription> subscription = found->second;
    {
        // Nested inside m_sync. Code that needs both locks has to take them in this order, or two
        // threads can block each other.
        SyncLock lifetime(s_LifeTimeSemaphore);
        subscription->stopPublishing();
        /* The session id comes from the copy the subscription keeps under the
         * lifetime lock: asking the session would take its lock after the
         * lifetime lock, the reverse of the order everywhere else. */
        NodeIdStruct sessionId;
        const tagEnumStatusCode known = subscription->getSessionNodeId(sessionId);
        // BadInvalidState is passed over without a log entry and without telling the diagnostics;
        // any other bad status is logged.
        if (static_cast<unsigned int>(known) != OpcUa_BadInvalidState) {
            if (QxStatusIsBad(known)) {
                NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                              "Could not retrieve session id for subscription " << subscriptionId);
            } else {
                KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
                if (!diagnostics.isNull()) diagnostics->onSubscriptionRemoved(sessionId, subscriptionId);
            }
        }
        m_subscriptions.erase(found);
    }
    // Balances the place counted in addSubscription or reserved before it. The unknown number
    // returned above, so no place is given back for it.
    releaseSubscriptionPlace();
    return QxStatus(OpcUa_Good);
}

// Null for an unknown number. The counted copy is made under the lock and keeps the subscription
// usable after a removal.
KwCmnPointer<QxServerSubscription> QxServerEndpoint::getSubscription(unsigned int subscriptionId) {
    SyncLock guard(m_sync);
    const auto found = m_subscriptions.find(subscriptionId);
    return found != m_subscriptions.end() ? found->second : KwCmnPointer<QxServerSubscription>();
}

size_t QxServerEndpoint::getSubscriptionCount() {
    SyncLock guard(m_sync);
    return m_subscriptions.size();
}

// ------------------------------------------------------------ application callbacks

tagEnumMessageSecurityMode QxServerEndpoint::mapSecurityMode(OpcUa_UInt16 stackMode) {
    // The stack uses one bit per mode (1, 2, 4), the enumeration counts 1, 2, 3: the stack's 4
    // becomes 3. Any other number, 3 included, becomes 0, the invalid mode.
    switch (stackMode) {
        case 1: return static_cast<tagEnumMessageSecurityMode>(1);
        case 2: return static_cast<tagEnumMessageSecurityMode>(2);
        case 4: return static_cast<tagEnumMessageSecurityMode>(3);
        default: return static_cast<tagEnumMessageSecurityMode>(0);
    }
}

tagEnumStatusCode QxServerEndpoint::authenticate_callback(UserIdentityTokenStruct* token,
                                                          SignatureDataStruct* userTokenSignature,
                                                          QxServerSession* session,
                                                          ApplicationDescriptionStruct* clientDescription,
                                                          unsigned int* userGroupIndex) {
    // Slot 1 is typed in the table itself.
    const QxSEndpointAuthenticateFunction slot = QxServerCallback(s_QxServerCallbacks.m_QxSEndpointAuthenticate);
    // An empty slot answers Bad, so nobody is let in when there is no application to judge the
    // user.
    if (slot == nullptr) {
        LogMissingSlot("m_QxSEndpointAuthenticate");
        return QxStatus(OpcUa_Bad);
    }
    return QxStatus(slot(this, token, userTokenSignature, session, clientDescription, userGroupIndex));
}

tagEnumStatusCode QxServerEndpoint::onCreateSession_callback(QxServerSession* session) {
    const OnCreateSessionFunction slot =
        EndpointSlot<OnCreateSessionFunction>(s_QxServerCallbacks.m_QxSEndpointOnCreateSession);
    if (slot == nullptr) {
        LogMissingSlot("m_QxSEndpointOnCreateSession");
        return QxStatus(OpcUa_Bad);
    }
    // The application may revise the session's parameters while its slot runs; before and after
    // the call that is switched off.
    if (session != nullptr) session->enableRevisionOfParameters(true);
    const tagEnumStatusCode status = QxStatus(slot(this, session));
    if (session != nullptr) session->enableRevisionOfParameters(false);
    return status;
}

// The application completes the request by its complete_API, now or later. This method's own
// reference ends when it returns, and the slot receives a plain pointer.
void QxServerEndpoint::handleDeleteSession_callback(KwCmnPointer<QxServerDeleteSessionRequest> request) {
    const HandleDeleteSessionFunction slot =
        EndpointSlot<HandleDeleteSessionFunction>(s_QxServerCallbacks.m_QxSEndpointOnDeleteSession);
    if (slot == nullptr) {
        LogMissingSlot("m_QxSEndpointOnDeleteSession");
        // Nobody else would ever complete it, and the session's deletion would wait for ever.
        if (!request.isNull()) request->complete_API();
        return;
    }
    slot(this, request.get());
}

tagEnumStatusCode QxServerEndpoint::onInvalidCertificate_callback(tagEnumStatusCode status,
                                                                  const ByteStringStruct* certificate,
                                                                  const char* policyUri,
                                                                  tagEnumMessageSecurityMode mode) {
    const OnInvalidCertificateFunction slot =
        EndpointSlot<OnInvalidCertificateFunction>(s_QxServerCallbacks.m_QxSEndpointOnInvalidCertificate);
    // An empty slot is logged and answered with Bad, unlike the notifications further down, which
    // pass over it in silence.
    if (slot == nullptr) {
        LogMissingSlot("m_QxSEndpointOnInvalidCertificate");
        return QxStatus(OpcUa_Bad);
    }
    return QxStatus(slot(this, static_cast<unsigned int>(status), certificate, policyUri,
                         static_cast<unsigned int>(mode)));
}

void QxServerEndpoint::onSessionCreated(tagEnumStatusCode status, const std::string& channelId,
                                        const std::string& auditEntryId, const ByteStringStruct* clientCertificate,
                                        const std::string& thumbprint, QxServerSession* session) {
    const OnSessionCreatedFunction slot =
        EndpointSlot<OnSessionCreatedFunction>(s_QxServerCallbacks.m_QxSEndpointOnSessionCreated);
    // A pure notification: without a slot there is nothing to decide, so it returns without a log
    // entry.
    if (slot == nullptr) return;
    // The slot takes the audit entry id before the channel id, the reverse of this method's
    // parameters. Both are plain text pointers, so the compiler would not notice them swapped.
    slot(this, static_cast<unsigned int>(status), auditEntryId.c_str(), channelId.c_str(), clientCertificate,
         thumbprint.c_str(), session);
}

void QxServerEndpoint::onUrlMismatch(tagEnumStatusCode status, const std::string& channelId,
                                     const std::string& auditEntryId, const ByteStringStruct* clientCertificate,
                                     const std::string& thumbprint, QxServerSession* session,
                                     const std::string& endpointUrl) {
    const OnUrlMismatchFunction slot =
        EndpointSlot<OnUrlMismatchFunction>(s_QxServerCallbacks.m_QxSEndpointOnUrlMismatch);
    if (slot == nullptr) return;
    // The same exchanged order of audit entry id and channel id as in onSessionCreated, with the
    // endpoint URL added at the end.
    slot(this, static_cast<unsigned int>(status), auditEntryId.c_str(), channelId.c_str(), clientCertificate,
         thumbprint.c_str(), session, endpointUrl.c_str());
}

void QxServerEndpoint::onSessionActivated(tagEnumStatusCode status, const NodeIdStruct* sessionId,
                                          const std::string& auditEntryId, unsigned int certificateCount,
                                          SignedSoftwareCertificateStruct* certificates,
                                          UserIdentityTokenStruct* token) {
    const OnSessionActivatedFunction slot =
        EndpointSlot<OnSessionActivatedFunction>(s_QxServerCallbacks.m_QxSEndpointOnSessionActivated);
    if (slot == nullptr) return;
    // The audit entry id's text and the other pointers are lent for the length of the call;
    // certificateCount tells the slot how many elements certificates has.
    slot(this, static_cast<unsigned int>(status), sessionId, auditEntryId.c_str(), certificateCount, certificates,
         token);
}
