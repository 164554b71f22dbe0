#include "core/server/qxserverendpoint.h"

#include "core/application/qxapplication.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/uahelper.h"
#include "nalto_log.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "qx_enumerations.h"

using NaltoUtil::SyncLock;

QxServerEndpoint::QxServerEndpoint() : m_endpointHandle(this), m_isOpen(false) {}

QxServerEndpoint::~QxServerEndpoint() {}

tagEnumApiClassType QxServerEndpoint::getApiObjectType() const { return ApiClassType_ServerEndpoint; }

bool QxServerEndpoint::isOfType(tagEnumApiClassType type) const { return type == ApiClassType_ServerEndpoint; }

void* QxServerEndpoint::getEndpointHandle() const {
    SyncLock guard(m_lock);
    return m_endpointHandle;
}

void QxServerEndpoint::setEndpointHandle(void* handle) {
    SyncLock guard(m_lock);
    m_endpointHandle = handle;
}

tagEnumStatusCode QxServerEndpoint::setUrl_API(const char* url) {
    SyncLock guard(m_lock);
    if (m_isOpen) return QxStatus(OpcUa_BadInvalidState);
    m_url = url != nullptr ? url : "";
    return QxStatus(OpcUa_Good);
}

std::string QxServerEndpoint::getUrl_API() {
    SyncLock guard(m_lock);
    return m_url;
}

tagEnumStatusCode QxServerEndpoint::open_API() {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull() || !application->isStarted()) return QxStatus(OpcUa_BadInvalidState);
    const tagEnumStatusCode status = application->addOpenEndpoint(this);
    if (QxStatusIsBad(status)) return status;
    SyncLock guard(m_lock);
    m_isOpen = true;
    return status;
}

void QxServerEndpoint::close() {
    {
        SyncLock guard(m_lock);
        m_isOpen = false;
    }
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (!application.isNull()) application->removeOpenEndpoint(this);
}

tagEnumStatusCode QxServerEndpoint::close_API() {
    close();
    return QxStatus(OpcUa_Good);
}

bool QxServerEndpoint::getIsOpen_API() {
    SyncLock guard(m_lock);
    return m_isOpen;
}

// ------------------------------------------------------------ security configuration and descriptions

namespace {

const char* const cSource = "QxServerEndpoint";
const char* const cProfileUaTcp = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
const char* const cProfileHttps = "http://opcfoundation.org/UA-Profile/Transport/https-uabinary";

void FreeDescription(OpcUa_EndpointDescription* description) {
    OpcUa_EndpointDescription_Clear(description);
    OpcUa_Memory_Free(description);
}

tagEnumStatusCode CopyText(OpcUa_String& target, const std::string& text) {
    return UaHelper::SetUtf8OpcUa_String(&target, text);
}

}  // namespace

tagEnumStatusCode QxServerEndpoint::addSecurityConfiguration(const std::string& policyUri, unsigned int mode) {
    if (policyUri.empty() || mode < 1 || mode > 3) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    if (m_isOpen) return QxStatus(OpcUa_BadInvalidState);
    m_securityConfigurations.push_back({policyUri, mode});
    return QxStatus(OpcUa_Good);
}

std::vector<QxServerEndpoint::SecurityConfiguration> QxServerEndpoint::getSecurityConfigurations() {
    SyncLock guard(m_lock);
    return m_securityConfigurations;
}

tagEnumStatusCode QxServerEndpoint::addUserTokenPolicy(const UserTokenPolicy& policy) {
    if (policy.policyId.empty() || policy.tokenType > 3) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    if (m_isOpen) return QxStatus(OpcUa_BadInvalidState);
    m_userTokenPolicies.push_back(policy);
    return QxStatus(OpcUa_Good);
}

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
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull()) return QxStatus(OpcUa_BadInvalidState);
    ApplicationDescriptionStruct server;
    ByteStringStruct certificate;
    tagEnumStatusCode status = application->getDescription(server);
    if (!QxStatusIsBad(status)) status = application->getInstanceCertificate(certificate);
    if (QxStatusIsBad(status)) return status;

    SyncLock guard(m_lock);
    std::string url;
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    status = stack->patchHostInURL(requestUrl != nullptr ? OpcUa_String_GetRawString(requestUrl) : nullptr, m_url, url);
    if (QxStatusIsBad(status)) return status;
    const bool https = !m_url.empty() && (m_url[0] == 'h' || m_url[0] == 'H');
    const size_t first = descriptions.size();
    for (const SecurityConfiguration& configuration : m_securityConfigurations) {
        OpcUa_EndpointDescription* description =
            static_cast<OpcUa_EndpointDescription*>(OpcUa_Memory_Alloc(sizeof(OpcUa_EndpointDescription)));
        if (description == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
            break;
        }
        OpcUa_EndpointDescription_Initialize(description);
        descriptions.push_back(description);
        status = CopyText(description->EndpointUrl, url);
        if (!QxStatusIsBad(status)) status = server.get(description->Server, localeIds);
        if (!QxStatusIsBad(status) && certificate.getLength() > 0) status = certificate.get(description->ServerCertificate);
        description->SecurityMode = static_cast<OpcUa_MessageSecurityMode>(configuration.mode);
        if (!QxStatusIsBad(status)) status = CopyText(description->SecurityPolicyUri, configuration.policyUri);
        if (!QxStatusIsBad(status)) status = CopyText(description->TransportProfileUri, https ? cProfileHttps : cProfileUaTcp);
        description->SecurityLevel = getSecurityLevel(configuration.policyUri, configuration.mode);
        if (!QxStatusIsBad(status) && !m_userTokenPolicies.empty()) {
            description->UserIdentityTokens = static_cast<OpcUa_UserTokenPolicy*>(
                OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(m_userTokenPolicies.size() * sizeof(OpcUa_UserTokenPolicy))));
            if (description->UserIdentityTokens == nullptr) {
                status = QxStatus(OpcUa_BadOutOfMemory);
            } else {
                description->NoOfUserIdentityTokens = static_cast<OpcUa_Int32>(m_userTokenPolicies.size());
                for (size_t i = 0; i < m_userTokenPolicies.size(); ++i) {
                    OpcUa_UserTokenPolicy& token = description->UserIdentityTokens[i];
                    OpcUa_UserTokenPolicy_Initialize(&token);
                    token.TokenType = static_cast<OpcUa_UserTokenType>(m_userTokenPolicies[i].tokenType);
                    if (!QxStatusIsBad(status)) status = CopyText(token.PolicyId, m_userTokenPolicies[i].policyId);
                    if (!QxStatusIsBad(status) && !m_userTokenPolicies[i].securityPolicyUri.empty())
                        status = CopyText(token.SecurityPolicyUri, m_userTokenPolicies[i].securityPolicyUri);
                }
            }
        }
        if (QxStatusIsBad(status)) break;
    }
    if (QxStatusIsBad(status)) {
        for (size_t i = first; i < descriptions.size(); ++i) FreeDescription(descriptions[i]);
        descriptions.resize(first);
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
        SyncLock guard(m_lock);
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
    SyncLock guard(m_lock);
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
    SyncLock guard(m_lock);
    return m_openSecureChannels;
}
