#include "core/server/qxserverendpoint.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/application/qxapplication.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/uahelper.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_log.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "qx_enumerations.h"

using NaltoUtil::SyncLock;

namespace {

const char* const cSource = "QxServerEndpoint";
const char* const cProfileUaTcp = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
const char* const cProfileHttps = "http://opcfoundation.org/UA-Profile/Transport/https-uabinary";

std::string AddressText(const void* object) {
    char text[32];
    snprintf(text, sizeof(text), "%p", object);
    return text;
}

void FreeDescription(OpcUa_EndpointDescription* description) {
    OpcUa_EndpointDescription_Clear(description);
    OpcUa_Memory_Free(description);
}

tagEnumStatusCode CopyText(OpcUa_String& target, const std::string& text) {
    return UaHelper::SetUtf8OpcUa_String(&target, text);
}

}  // namespace

std::atomic<long long> QxServerEndpoint::s_instanceCount{0};

QxServerEndpoint::QxServerEndpoint() { construct(); }

QxServerEndpoint::QxServerEndpoint(void* twinHandle) : ApiObject(twinHandle) { construct(); }

void QxServerEndpoint::construct() {
    m_isOpen = false;
    m_stackEndpoint = this;
    m_nextSessionId = 0;
    m_nextSubscriptionId = 0;
    m_restrictToSingleInterface = false;
    m_userPkiProvider = nullptr;
    m_userAuthenticationSetUp = false;
    ++s_instanceCount;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerEndpoint (" << AddressText(this) << ") constructed");
    init();
}

QxServerEndpoint::~QxServerEndpoint() {
    const long long remaining = --s_instanceCount;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerEndpoint (" << AddressText(this) << ") destructed");
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "remaining Endpoint: " << remaining);
    clear();
}

void QxServerEndpoint::init() {
    SyncLock guard(m_sync);
    m_isOpen = false;
    m_userAuthenticationSetUp = false;
    m_restrictToSingleInterface = false;
    m_nextSessionId = 0;
    m_nextSubscriptionId = 0;
    OpcUa_ByteString nonce;
    OpcUa_ByteString_Initialize(&nonce);
    tagEnumStatusCode status = FoundationStack::generateNonce(nonce);
    if (!QxStatusIsBad(status) && (nonce.Data == nullptr || nonce.Length < 4)) status = QxStatus(OpcUa_BadInternalError);
    if (QxStatusIsBad(status)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Could not generate nonce as random source for SessionId (" << QxGetEnumStatusCodeString(status)
                                                                                  << ")");
    } else {
        unsigned int seed = 0;
        memcpy(&seed, nonce.Data, sizeof(seed));
        m_nextSessionId = seed;
        m_nextSubscriptionId = seed;
    }
    OpcUa_ByteString_Clear(&nonce);
}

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

tagEnumStatusCode QxServerEndpoint::setLocation(std::string& target, const char* path) {
    if (getIsOpen_API()) return QxStatus(OpcUa_BadInvalidState);
    if (path == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    {
        SyncLock guard(m_locationSync);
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

tagEnumStatusCode QxServerEndpoint::open_API() {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull() || !application->isStarted()) return QxStatus(OpcUa_BadInvalidState);
    const tagEnumStatusCode status = application->addOpenEndpoint(this);
    if (QxStatusIsBad(status)) return status;
    SyncLock guard(m_sync);
    m_isOpen = true;
    return status;
}

void QxServerEndpoint::close() {
    {
        SyncLock guard(m_sync);
        m_isOpen = false;
    }
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (!application.isNull()) application->removeOpenEndpoint(this);
}

tagEnumStatusCode QxServerEndpoint::close_API() {
    close();
    return QxStatus(OpcUa_Good);
}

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
    if (((modeValue == 2 || modeValue == 3) && isNonePolicy) || (modeValue == 1 && !isNonePolicy)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Security policy " << policy << " not allowed for " << QxGetEnumMessageSecurityModeString(mode));
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (modeValue < 1 || modeValue > 3) return QxStatus(OpcUa_BadInvalidArgument);
    if (m_isOpen) return QxStatus(OpcUa_BadInvalidState);
    SyncLock configGuard(m_configSync);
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
    if (policy->m_tokenType != UserIdentityTokenStruct::IssuedToken && policy->m_issuedTokenType != nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    UserTokenPolicyStruct* copy = new (std::nothrow) UserTokenPolicyStruct();
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    const tagEnumStatusCode status = copy->set(*policy);
    if (QxStatusIsBad(status)) {
        delete copy;
        return status;
    }
    const std::string key = policy->m_policyId != nullptr ? policy->m_policyId : "";
    if (!m_userTokenPolicies.emplace(key, copy).second) {
        delete copy;
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    return QxStatus(OpcUa_Good);
}

UserTokenPolicyStruct* QxServerEndpoint::getUserTokenPolicyId(const std::string& policyId) {
    SyncLock guard(m_configSync);
    const auto found = m_userTokenPolicies.find(policyId);
    return found != m_userTokenPolicies.end() ? found->second : nullptr;
}

bool QxServerEndpoint::hasUserTokenPolicyId(const std::string& policyId) {
    SyncLock guard(m_configSync);
    return m_userTokenPolicies.count(policyId) != 0;
}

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
    return static_cast<unsigned char>(level + mode);
}

tagEnumStatusCode QxServerEndpoint::getEndpointDescriptions(const OpcUa_String* requestUrl,
                                                            std::vector<OpcUa_EndpointDescription*>& descriptions,
                                                            const std::vector<std::string>& localeIds) {
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        SyncLock configGuard(m_configSync);
        if (m_securityConfigurations.empty()) return status;
    }
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    if (application.isNull()) status = QxStatus(OpcUa_BadOutOfMemory);
    std::string url;
    if (!QxStatusIsBad(status)) {
        const std::string stored = getUrl_API();
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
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
                description->NoOfUserIdentityTokens = static_cast<OpcUa_Int32>(m_userTokenPolicies.size());
                size_t i = 0;
                for (const auto& entry : m_userTokenPolicies) {
                    status = entry.second->get(description->UserIdentityTokens[i++]);
                    if (QxStatusIsBad(status)) break;
                }
            }
            if (!QxStatusIsBad(status)) status = CopyText(description->SecurityPolicyUri, configuration.policyUri);
            description->SecurityMode = static_cast<OpcUa_MessageSecurityMode>(configuration.mode);
            if (!QxStatusIsBad(status)) status = CopyText(description->EndpointUrl, url);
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
    std::string policy;
    if (policyUri != nullptr) UaHelper::OpcUa_StringToTString(policy, policyUri);
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerEndpoint received open secure channel request");
    if (!OpcUa_IsBad(status) && (status & 0xC0000000u) == 0) {
        SyncLock guard(m_sync);
        ++m_openSecureChannels;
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
    (void)channelId;
    if (certificate == nullptr || certificate->Length <= 0 || certificate->Data == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                      "Certificate not available!");
    } else {
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        if (!stack.isNull()) stack->storeRejectedCertificate(certificate);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerEndpoint::onCloseSecureChannel(OpcUa_UInt32 channelId, OpcUa_StatusCode status,
                                                         const OpcUa_ByteString*, const OpcUa_String*, OpcUa_UInt16) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                  "Secure channel " << channelId << " closed: " << QxGetEnumStatusCodeString(QxStatus(status)));
    SyncLock guard(m_sync);
    if (m_openSecureChannels > 0) --m_openSecureChannels;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerEndpoint::onRenewSecureChannel(OpcUa_UInt32 channelId, OpcUa_StatusCode status,
                                                         const OpcUa_ByteString*, const OpcUa_String*, OpcUa_UInt16) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                  "Secure channel " << channelId << " renewed: " << QxGetEnumStatusCodeString(QxStatus(status)));
    return QxStatus(OpcUa_Good);
}

unsigned int QxServerEndpoint::getOpenSecureChannelCount() {
    SyncLock guard(m_sync);
    return m_openSecureChannels;
}
