/*
 * Keeps a user token policy as four owned text pointers and one token type number, and converts it
 * to and from the stack's OpcUa_UserTokenPolicy. Copying, assignment and the extension object form
 * all pass through set and get, so the order of steps there decides what a failure leaves behind.
 * Both copy directions first empty their destination, then copy field by field, and empty it again
 * when a text cannot be copied. A destination therefore holds a whole policy or an empty one.
 */
#include "usertokenpolicystruct.h"

#include "nalto_stringstream.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "uahelper.h"

// The delegation sets every pointer to null first; set starts with clear, which would otherwise
// release uninitialized pointers. The status is dropped, so a failed copy shows only as an empty
// policy.
UserTokenPolicyStruct::UserTokenPolicyStruct(const UserTokenPolicyStruct& other) : UserTokenPolicyStruct() {
    set(other);
}

UserTokenPolicyStruct& UserTokenPolicyStruct::operator=(const UserTokenPolicyStruct& other) {
    set(other);
    return *this;
}

void UserTokenPolicyStruct::clear() {
    StructHelpers::ReleaseString(m_policyId);
    m_tokenType = 0;
    StructHelpers::ReleaseString(m_issuedTokenType);
    StructHelpers::ReleaseString(m_issuerEndpointUrl);
    StructHelpers::ReleaseString(m_securityPolicyUri);
}

tagEnumStatusCode UserTokenPolicyStruct::set(const UserTokenPolicyStruct& other) {
    // Without this check clear would release the very texts that are about to be copied.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = StructHelpers::CopyString(m_policyId, other.m_policyId);
    m_tokenType = other.m_tokenType;
    // Each further text is copied only while the status is still usable, so the first failure is
    // the one returned.
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_issuedTokenType, other.m_issuedTokenType);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_issuerEndpointUrl, other.m_issuerEndpointUrl);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_securityPolicyUri, other.m_securityPolicyUri);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode UserTokenPolicyStruct::set(const OpcUa_UserTokenPolicy& source) {
    clear();
    UaHelper::OpcUa_StringToQxString(m_policyId, &source.PolicyId);
    m_tokenType = static_cast<int>(source.TokenType);
    UaHelper::OpcUa_StringToQxString(m_issuedTokenType, &source.IssuedTokenType);
    UaHelper::OpcUa_StringToQxString(m_issuerEndpointUrl, &source.IssuerEndpointUrl);
    UaHelper::OpcUa_StringToQxString(m_securityPolicyUri, &source.SecurityPolicyUri);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode UserTokenPolicyStruct::get(OpcUa_UserTokenPolicy& target) const {
    // The clear releases what the target held, so the caller must pass an initialized record.
    OpcUa_UserTokenPolicy_Clear(&target);
    tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.PolicyId, m_policyId);
    target.TokenType = static_cast<OpcUa_UserTokenType>(m_tokenType);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.IssuedTokenType, m_issuedTokenType);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.IssuerEndpointUrl, m_issuerEndpointUrl);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.SecurityPolicyUri, m_securityPolicyUri);
    if (QxStatusIsBad(status)) OpcUa_UserTokenPolicy_Clear(&target);
    return status;
}

tagEnumStatusCode UserTokenPolicyStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    // The lambda fills the wrapped stack record through get, so the extension object carries the
    // same fields and the same failure status as the plain conversion.
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_UserTokenPolicy_EncodeableType,
                                    [&](void* record) { return get(*static_cast<OpcUa_UserTokenPolicy*>(record)); });
}

// The first differing field decides and later ones are not looked at. A null argument sorts before
// any policy.
int UserTokenPolicyStruct::compare(const UserTokenPolicyStruct* other) const {
    if (other == nullptr) return 1;
    int result = NaltoUtil::StringUtils::compare(m_policyId, other->m_policyId);
    if (result == 0) result = StructCompare::Value(m_tokenType, other->m_tokenType);
    if (result == 0) result = NaltoUtil::StringUtils::compare(m_issuedTokenType, other->m_issuedTokenType);
    if (result == 0) result = NaltoUtil::StringUtils::compare(m_issuerEndpointUrl, other->m_issuerEndpointUrl);
    if (result == 0) result = NaltoUtil::StringUtils::compare(m_securityPolicyUri, other->m_securityPolicyUri);
    return result;
}

// CopyString frees the old text before the copy is in place, so passing the policy's own pointer
// back must be a no-op. The three setters below keep the same rule.
tagEnumStatusCode UserTokenPolicyStruct::setPolicyId(const char* text) {
    return text == m_policyId ? QxStatus(OpcUa_Good) : StructHelpers::CopyString(m_policyId, text);
}
tagEnumStatusCode UserTokenPolicyStruct::setIssuedTokenType(const char* text) {
    return text == m_issuedTokenType ? QxStatus(OpcUa_Good) : StructHelpers::CopyString(m_issuedTokenType, text);
}
tagEnumStatusCode UserTokenPolicyStruct::setIssuerEndpointUrl(const char* text) {
    return text == m_issuerEndpointUrl ? QxStatus(OpcUa_Good) : StructHelpers::CopyString(m_issuerEndpointUrl, text);
}
tagEnumStatusCode UserTokenPolicyStruct::setSecurityPolicyUri(const char* text) {
    return text == m_securityPolicyUri ? QxStatus(OpcUa_Good) : StructHelpers::CopyString(m_securityPolicyUri, text);
}
