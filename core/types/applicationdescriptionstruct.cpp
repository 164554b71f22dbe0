/*
 * Implements three OPC UA description records: an application, a build and an endpoint, where the
 * endpoint contains an application record and a list of user token policies. Data arrives through
 * set(), from another record or from the stack's structure, and leaves through get() or, wrapped
 * in an extension object, through getOpcUaExtensionObject(). The records own their C strings and
 * lists, so copy construction and assignment go through set(), which clears the record before it
 * fills it. The stack-side get() clears its target first and again on failure. Order and equality
 * come from compare(), which goes field by field and stops at the first difference.
 */
#include "applicationdescriptionstruct.h"

#include "nalto_stringstream.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "recordarray.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "textlist.h"
#include "uahelper.h"

namespace {

// Absent texts are passed on as null pointers, so where they sort against present ones is settled
// in StringUtils::compare alone, in the same way for the three records.
int CompareText(const char* a, const char* b) { return NaltoUtil::StringUtils::compare(a, b); }

// A stack text into a record text: a null stack string leaves it absent; a failure is Bad.
bool FromStack(char*& target, const OpcUa_String& source) {
    // The target is not touched here, so the text is absent only because the callers run clear()
    // first; an old value would otherwise survive a null source.
    if (OpcUa_String_IsNull(&source)) return true;
    return !QxStatusIsBad(UaHelper::OpcUa_StringToQxString(target, &source));
}

// A std::string must not be constructed from a null pointer. The price is that callers of the
// getters cannot tell an absent text from an empty one.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

// ---------------------------------------------------------------- ApplicationDescription

ApplicationDescriptionStruct::ApplicationDescriptionStruct(const ApplicationDescriptionStruct& other)
    : ApplicationDescriptionStruct() {
    set(other);
}

// Drops the status of set(); a caller that has to know whether the copy succeeded calls set()
// itself.
ApplicationDescriptionStruct& ApplicationDescriptionStruct::operator=(const ApplicationDescriptionStruct& other) {
    set(other);
    return *this;
}

// A new member that owns memory has to be released here, because both set() methods rely on this
// to start from an empty record.
void ApplicationDescriptionStruct::clear() {
    StructHelpers::ReleaseString(m_applicationUri);
    StructHelpers::ReleaseString(m_productUri);
    m_applicationName.clear();
    m_applicationType = 0;
    StructHelpers::ReleaseString(m_gatewayServerUri);
    StructHelpers::ReleaseString(m_discoveryProfileUri);
    TextList::Release(m_noOfDiscoveryUrls, m_discoveryUrls);
}

tagEnumStatusCode ApplicationDescriptionStruct::set(const ApplicationDescriptionStruct& other) {
    // Copying a record onto itself must stop before clear(), which would release the source's
    // texts as well.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = StructHelpers::CopyString(m_applicationUri, other.m_applicationUri);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_productUri, other.m_productUri);
    // A failed text ends the copy at once, so a Bad status means the record must not be taken for
    // a copy of other.
    if (QxStatusIsBad(status)) return status;
    m_applicationName.set(other.m_applicationName, false);
    m_applicationType = other.m_applicationType;
    status = StructHelpers::CopyString(m_gatewayServerUri, other.m_gatewayServerUri);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_discoveryProfileUri, other.m_discoveryProfileUri);
    if (!QxStatusIsBad(status))
        status = TextList::Copy(m_noOfDiscoveryUrls, m_discoveryUrls, other.m_noOfDiscoveryUrls, other.m_discoveryUrls);
    return status;
}

// The texts are copied out of the stack structure, which stays the caller's and is not changed. A
// text that cannot be converted ends the conversion with a plain Bad, since FromStack reports only
// success or failure; the URL list passes on its own status.
tagEnumStatusCode ApplicationDescriptionStruct::set(const OpcUa_ApplicationDescription& source) {
    clear();
    if (!FromStack(m_applicationUri, source.ApplicationUri) || !FromStack(m_productUri, source.ProductUri))
        return QxStatus(OpcUa_Bad);
    m_applicationName.set(source.ApplicationName, 0);
    m_applicationType = static_cast<int>(source.ApplicationType);
    if (!FromStack(m_gatewayServerUri, source.GatewayServerUri) ||
        !FromStack(m_discoveryProfileUri, source.DiscoveryProfileUri))
        return QxStatus(OpcUa_Bad);
    return TextList::FromStack(m_noOfDiscoveryUrls, m_discoveryUrls, source.NoOfDiscoveryUrls, source.DiscoveryUrls);
}

tagEnumStatusCode ApplicationDescriptionStruct::get(OpcUa_ApplicationDescription& target,
                                                    const std::vector<std::string>& preferredLocales) const {
    // Frees what the target still holds, so the caller must pass an initialized structure; on raw
    // memory this would follow stray pointers.
    OpcUa_ApplicationDescription_Clear(&target);
    tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.ApplicationUri, m_applicationUri);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.ProductUri, m_productUri);
    if (!QxStatusIsBad(status)) {
        // The only field that depends on preferredLocales; the URIs and discovery URLs are written
        // as stored.
        m_applicationName.get(target.ApplicationName, preferredLocales);
        target.ApplicationType = static_cast<OpcUa_ApplicationType>(m_applicationType);
        status = UaHelper::SetUtf8OpcUa_String(&target.GatewayServerUri, m_gatewayServerUri);
    }
    if (!QxStatusIsBad(status))
        status = UaHelper::SetUtf8OpcUa_String(&target.DiscoveryProfileUri, m_discoveryProfileUri);
    if (!QxStatusIsBad(status))
        status =
            TextList::ToStack(target.NoOfDiscoveryUrls, target.DiscoveryUrls, m_noOfDiscoveryUrls, m_discoveryUrls);
    // On failure the target is emptied, so the caller never has to free a half-filled structure.
    if (QxStatusIsBad(status)) OpcUa_ApplicationDescription_Clear(&target);
    return status;
}

tagEnumStatusCode ApplicationDescriptionStruct::getOpcUaExtensionObject(
    OpcUa_ExtensionObject& target, const std::vector<std::string>& preferredLocales) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_ApplicationDescription_EncodeableType, [&](void* r) {
        return get(*static_cast<OpcUa_ApplicationDescription*>(r), preferredLocales);
    });
}

// The order of the fields is the sort order: two applications with the same URIs and name are
// separated by their type, then by gateway, discovery profile and last by the discovery URLs.
int ApplicationDescriptionStruct::compare(const ApplicationDescriptionStruct* other) const {
    if (other == nullptr) return 1;
    int result = CompareText(m_applicationUri, other->m_applicationUri);
    if (result == 0) result = CompareText(m_productUri, other->m_productUri);
    if (result == 0) result = m_applicationName.compare(&other->m_applicationName);
    if (result == 0) result = StructCompare::Value(m_applicationType, other->m_applicationType);
    if (result == 0) result = CompareText(m_gatewayServerUri, other->m_gatewayServerUri);
    if (result == 0) result = CompareText(m_discoveryProfileUri, other->m_discoveryProfileUri);
    if (result == 0)
        result =
            TextList::Compare(m_noOfDiscoveryUrls, m_discoveryUrls, other->m_noOfDiscoveryUrls, other->m_discoveryUrls);
    return result;
}

// The four text setters use the same copy helper as set(), and its status is the caller's only
// word on whether the text was taken over.
tagEnumStatusCode ApplicationDescriptionStruct::setApplicationUri(const char* text) {
    return StructHelpers::CopyString(m_applicationUri, text);
}
tagEnumStatusCode ApplicationDescriptionStruct::setProductUri(const char* text) {
    return StructHelpers::CopyString(m_productUri, text);
}
tagEnumStatusCode ApplicationDescriptionStruct::setGatewayServerUri(const char* text) {
    return StructHelpers::CopyString(m_gatewayServerUri, text);
}
tagEnumStatusCode ApplicationDescriptionStruct::setDiscoveryProfileUri(const char* text) {
    return StructHelpers::CopyString(m_discoveryProfileUri, text);
}

// Replaces the whole list. A count of 0 is allowed with null urls and leaves the list empty, while
// a positive count with null urls is refused before anything is changed.
tagEnumStatusCode ApplicationDescriptionStruct::setDiscoveryUrls(unsigned int count, const char* const* urls) {
    if (count > 0 && urls == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The urls may be this record's own list, which the copy releases first.
    unsigned int copyCount = 0;
    char** copy = nullptr;
    const tagEnumStatusCode status = TextList::Copy(copyCount, copy, count, urls);
    // The old list is released only now that the copy is finished, and it goes whatever status the
    // copy had.
    TextList::Release(m_noOfDiscoveryUrls, m_discoveryUrls);
    m_noOfDiscoveryUrls = copyCount;
    m_discoveryUrls = copy;
    return status;
}

// Hands out a copy that the caller owns and must release. The out parameters are overwritten
// without being released, so they must not hold the only pointer to a list; after a failure they
// are 0 and null.
tagEnumStatusCode ApplicationDescriptionStruct::getDiscoveryUrls(unsigned int& count, char**& urls) const {
    count = 0;
    urls = nullptr;
    unsigned int copyCount = 0;
    char** copy = nullptr;
    const tagEnumStatusCode status = TextList::Copy(copyCount, copy, m_noOfDiscoveryUrls, m_discoveryUrls);
    if (QxStatusIsBad(status)) {
        // A copy that failed part of the way may already hold some texts, and no one else has a
        // pointer to them.
        TextList::Release(copyCount, copy);
        return status;
    }
    count = copyCount;
    urls = copy;
    return status;
}

// ---------------------------------------------------------------- BuildInfo

BuildInfoStruct::BuildInfoStruct(const BuildInfoStruct& other) : BuildInfoStruct() { set(other); }

// As the status is dropped, a failed copy is seen only as an empty record.
BuildInfoStruct& BuildInfoStruct::operator=(const BuildInfoStruct& other) {
    set(other);
    return *this;
}

void BuildInfoStruct::clear() {
    StructHelpers::ReleaseString(m_productUri);
    StructHelpers::ReleaseString(m_manufacturerName);
    StructHelpers::ReleaseString(m_productName);
    StructHelpers::ReleaseString(m_softwareVersion);
    StructHelpers::ReleaseString(m_buildNumber);
    m_buildDate.setValue(0);
}

// Copies all or nothing: the five texts first, any failure among them empties the record, and the
// date is taken over only after they have succeeded.
tagEnumStatusCode BuildInfoStruct::set(const BuildInfoStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = StructHelpers::CopyString(m_productUri, other.m_productUri);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_manufacturerName, other.m_manufacturerName);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_productName, other.m_productName);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_softwareVersion, other.m_softwareVersion);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_buildNumber, other.m_buildNumber);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_buildDate.setValue(other.m_buildDate.getValue());
    return status;
}

// The || chain stops at the first text that fails, so later ones are not tried; those converted
// before it are released again by clear().
tagEnumStatusCode BuildInfoStruct::set(const OpcUa_BuildInfo& source) {
    clear();
    if (!FromStack(m_productUri, source.ProductUri) || !FromStack(m_manufacturerName, source.ManufacturerName) ||
        !FromStack(m_productName, source.ProductName) || !FromStack(m_softwareVersion, source.SoftwareVersion) ||
        !FromStack(m_buildNumber, source.BuildNumber)) {
        clear();
        return QxStatus(OpcUa_Bad);
    }
    m_buildDate.set(source.BuildDate);
    return QxStatus(OpcUa_Good);
}

// The target must be initialized, since its old contents are freed first. The date is written
// last, once no step that reports a failure remains.
tagEnumStatusCode BuildInfoStruct::get(OpcUa_BuildInfo& target) const {
    OpcUa_BuildInfo_Clear(&target);
    tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.ProductUri, m_productUri);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.ManufacturerName, m_manufacturerName);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.ProductName, m_productName);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.SoftwareVersion, m_softwareVersion);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.BuildNumber, m_buildNumber);
    if (QxStatusIsBad(status)) {
        OpcUa_BuildInfo_Clear(&target);
        return status;
    }
    m_buildDate.get(target.BuildDate);
    return status;
}

tagEnumStatusCode BuildInfoStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_BuildInfo_EncodeableType,
                                    [&](void* r) { return get(*static_cast<OpcUa_BuildInfo*>(r)); });
}

// The date is the last criterion and is compared by its numeric value, so two builds that agree in
// all five texts are ordered by date.
int BuildInfoStruct::compare(const BuildInfoStruct* other) const {
    if (other == nullptr) return 1;
    int result = CompareText(m_productUri, other->m_productUri);
    if (result == 0) result = CompareText(m_manufacturerName, other->m_manufacturerName);
    if (result == 0) result = CompareText(m_productName, other->m_productName);
    if (result == 0) result = CompareText(m_softwareVersion, other->m_softwareVersion);
    if (result == 0) result = CompareText(m_buildNumber, other->m_buildNumber);
    if (result == 0) result = StructCompare::Value(m_buildDate.getValue(), other->m_buildDate.getValue());
    return result;
}

tagEnumStatusCode BuildInfoStruct::setProductUri(const char* text) {
    return StructHelpers::CopyString(m_productUri, text);
}
tagEnumStatusCode BuildInfoStruct::setManufacturerName(const char* text) {
    return StructHelpers::CopyString(m_manufacturerName, text);
}
tagEnumStatusCode BuildInfoStruct::setProductName(const char* text) {
    return StructHelpers::CopyString(m_productName, text);
}
tagEnumStatusCode BuildInfoStruct::setSoftwareVersion(const char* text) {
    return StructHelpers::CopyString(m_softwareVersion, text);
}
tagEnumStatusCode BuildInfoStruct::setBuildNumber(const char* text) {
    return StructHelpers::CopyString(m_buildNumber, text);
}
// The getters return copies, which stay valid after the record is changed or destroyed.
std::string BuildInfoStruct::getProductUri() const { return Text(m_productUri); }
std::string BuildInfoStruct::getManufacturerName() const { return Text(m_manufacturerName); }
std::string BuildInfoStruct::getProductName() const { return Text(m_productName); }
std::string BuildInfoStruct::getSoftwareVersion() const { return Text(m_softwareVersion); }
std::string BuildInfoStruct::getBuildNumber() const { return Text(m_buildNumber); }

// ---------------------------------------------------------------- EndpointDescription

EndpointDescriptionStruct::EndpointDescriptionStruct(const EndpointDescriptionStruct& other)
    : EndpointDescriptionStruct() {
    set(other);
}

EndpointDescriptionStruct& EndpointDescriptionStruct::operator=(const EndpointDescriptionStruct& other) {
    set(other);
    return *this;
}

// Has to leave the count at zero as well as free the array: the stack version of set() counts its
// policies up from there, and a second clear() must find nothing to delete.
void EndpointDescriptionStruct::releasePolicies() {
    RecordArray::Delete(m_userIdentityTokens, m_noOfUserIdentityTokens);
}

// The embedded application record and the certificate own memory of their own and are emptied
// through their own clear().
void EndpointDescriptionStruct::clear() {
    StructHelpers::ReleaseString(m_endpointUrl);
    m_server.clear();
    m_serverCertificate.clear();
    m_securityMode = 0;
    StructHelpers::ReleaseString(m_securityPolicyUri);
    releasePolicies();
    StructHelpers::ReleaseString(m_transportProfileUri);
    m_securityLevel = 0;
}

// Copies deeply, so the endpoint shares no text, certificate or policy with other. A Bad status
// means the record must not be used as a copy of it.
tagEnumStatusCode EndpointDescriptionStruct::set(const EndpointDescriptionStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = StructHelpers::CopyString(m_endpointUrl, other.m_endpointUrl);
    if (!QxStatusIsBad(status)) status = m_server.set(other.m_server);
    if (QxStatusIsBad(status)) return status;
    m_serverCertificate.set(other.m_serverCertificate);
    m_securityMode = other.m_securityMode;
    status = StructHelpers::CopyString(m_securityPolicyUri, other.m_securityPolicyUri);
    if (QxStatusIsBad(status)) return status;
    // Both the count and the pointer are checked, so a source with a count but no array is copied
    // as having no policies.
    if (other.m_noOfUserIdentityTokens > 0 && other.m_userIdentityTokens != nullptr) {
        UserTokenPolicyStruct* policies = RecordArray::New<UserTokenPolicyStruct>(other.m_noOfUserIdentityTokens);
        if (policies == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        // The array is attached together with its full count before it is filled, so that clear()
        // in the loop can delete all of it. If the second of three policies fails, the filled one,
        // the failed one and the untouched one all go.
        m_userIdentityTokens = policies;
        m_noOfUserIdentityTokens = other.m_noOfUserIdentityTokens;
        for (unsigned int i = 0; i < other.m_noOfUserIdentityTokens; ++i) {
            status = m_userIdentityTokens[i].set(other.m_userIdentityTokens[i]);
            if (QxStatusIsBad(status)) {
                clear();
                return status;
            }
        }
    }
    // Copied after the policies, so the transport profile and the security level are missing
    // whenever a policy copy has failed.
    status = StructHelpers::CopyString(m_transportProfileUri, other.m_transportProfileUri);
    if (QxStatusIsBad(status)) return status;
    m_securityLevel = other.m_securityLevel;
    return status;
}

// Fills the record in the order of the stack structure's fields; a text that cannot be converted
// ends it with a plain Bad and the fields after it keep their cleared values.
tagEnumStatusCode EndpointDescriptionStruct::set(const OpcUa_EndpointDescription& source) {
    clear();
    if (!FromStack(m_endpointUrl, source.EndpointUrl)) return QxStatus(OpcUa_Bad);
    m_server.set(source.Server);
    m_serverCertificate.set(source.ServerCertificate);
    m_securityMode = static_cast<int>(source.SecurityMode);
    if (!FromStack(m_securityPolicyUri, source.SecurityPolicyUri)) return QxStatus(OpcUa_Bad);
    // The stack's count is signed, and 0 or -1 stands for no list. The check must come before the
    // cast to size_t below, which would turn -1 into an enormous number.
    if (source.NoOfUserIdentityTokens > 0 && source.UserIdentityTokens != nullptr) {
        UserTokenPolicyStruct* policies =
            RecordArray::New<UserTokenPolicyStruct>(static_cast<size_t>(source.NoOfUserIdentityTokens));
        if (policies == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        m_userIdentityTokens = policies;
        for (OpcUa_Int32 i = 0; i < source.NoOfUserIdentityTokens; ++i) {
            m_userIdentityTokens[i].set(source.UserIdentityTokens[i]);
            // The count starts at zero after clear() and grows with the records handled: for three
            // source policies it runs 1, 2, 3 and ends equal to the size of the array.
            ++m_noOfUserIdentityTokens;
        }
    }
    if (!FromStack(m_transportProfileUri, source.TransportProfileUri)) return QxStatus(OpcUa_Bad);
    m_securityLevel = source.SecurityLevel;
    return QxStatus(OpcUa_Good);
}

// The target must be initialized, because its old contents are freed first. preferredLocales is
// needed only for the embedded application description.
tagEnumStatusCode EndpointDescriptionStruct::get(OpcUa_EndpointDescription& target,
                                                 const std::vector<std::string>& preferredLocales) const {
    OpcUa_EndpointDescription_Clear(&target);
    tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.EndpointUrl, m_endpointUrl);
    if (!QxStatusIsBad(status)) {
        m_server.get(target.Server, preferredLocales);
        m_serverCertificate.get(target.ServerCertificate);
        target.SecurityMode = static_cast<OpcUa_MessageSecurityMode>(m_securityMode);
        status = UaHelper::SetUtf8OpcUa_String(&target.SecurityPolicyUri, m_securityPolicyUri);
    }
    if (!QxStatusIsBad(status) && m_noOfUserIdentityTokens > 0) {
        // Two limits apply: OpcUa_Memory_Alloc takes a 32-bit size, and the target's count is a
        // signed 32-bit number. With a policy size of 100 bytes and 64-bit arithmetic, 50,000,000
        // policies need 5,000,000,000 bytes, which the cast would cut to 705,032,704; the loop
        // would then write past the block. Such a list is answered as out of memory instead.
        const size_t size = sizeof(OpcUa_UserTokenPolicy) * static_cast<size_t>(m_noOfUserIdentityTokens);
        OpcUa_UserTokenPolicy* policies =
            (size > 0xFFFFFFFFu || m_noOfUserIdentityTokens > 0x7FFFFFFFu)
                ? nullptr
                : static_cast<OpcUa_UserTokenPolicy*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size)));
        if (policies == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            // Fresh memory holds arbitrary bytes, and get() on a policy expects a valid structure
            // to fill. All entries are initialized before the first one is filled.
            for (unsigned int i = 0; i < m_noOfUserIdentityTokens; ++i) OpcUa_UserTokenPolicy_Initialize(&policies[i]);
            target.UserIdentityTokens = policies;
            for (unsigned int i = 0; i < m_noOfUserIdentityTokens && !QxStatusIsBad(status); ++i) {
                status = m_userIdentityTokens[i].get(policies[i]);
                // Raised even when this policy failed, so that the clear below also frees what the
                // failed entry already holds. If the second of three fails, the count is 2; the
                // third is only initialized and owns nothing.
                target.NoOfUserIdentityTokens = static_cast<OpcUa_Int32>(i + 1);
            }
        }
    }
    if (!QxStatusIsBad(status))
        status = UaHelper::SetUtf8OpcUa_String(&target.TransportProfileUri, m_transportProfileUri);
    if (QxStatusIsBad(status)) {
        // Frees the policy array too, as it was attached to the target before it was filled.
        OpcUa_EndpointDescription_Clear(&target);
        return status;
    }
    target.SecurityLevel = m_securityLevel;
    return status;
}

tagEnumStatusCode EndpointDescriptionStruct::getOpcUaExtensionObject(
    OpcUa_ExtensionObject& target, const std::vector<std::string>& preferredLocales) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_EndpointDescription_EncodeableType, [&](void* r) {
        return get(*static_cast<OpcUa_EndpointDescription*>(r), preferredLocales);
    });
}

// Compares the nested records through their own compare(), so a field added to the application
// description takes part here without a change.
int EndpointDescriptionStruct::compare(const EndpointDescriptionStruct* other) const {
    if (other == nullptr) return 1;
    int result = CompareText(m_endpointUrl, other->m_endpointUrl);
    if (result == 0) result = m_server.compare(&other->m_server);
    if (result == 0) result = m_serverCertificate.compare(other->m_serverCertificate);
    if (result == 0) result = StructCompare::Value(m_securityMode, other->m_securityMode);
    if (result == 0) result = CompareText(m_securityPolicyUri, other->m_securityPolicyUri);
    // Counts and arrays are passed together, so lists of different length can be compared without
    // reading past the shorter one.
    if (result == 0)
        result = RecordArray::Compare(m_noOfUserIdentityTokens, m_userIdentityTokens, other->m_noOfUserIdentityTokens,
                                      other->m_userIdentityTokens);
    if (result == 0) result = CompareText(m_transportProfileUri, other->m_transportProfileUri);
    if (result == 0) result = StructCompare::Value(m_securityLevel, other->m_securityLevel);
    return result;
}

tagEnumStatusCode EndpointDescriptionStruct::setEndpointUrl(const char* text) {
    return StructHelpers::CopyString(m_endpointUrl, text);
}
tagEnumStatusCode EndpointDescriptionStruct::setSecurityPolicy(const char* text) {
    return StructHelpers::CopyString(m_securityPolicyUri, text);
}
tagEnumStatusCode EndpointDescriptionStruct::setTransportProfile(const char* text) {
    return StructHelpers::CopyString(m_transportProfileUri, text);
}

// Appends at the end, so existing policies keep their index but may change their address: pointers
// or references into the list must not be kept across this call.
tagEnumStatusCode EndpointDescriptionStruct::addUserIdentityToken(const UserTokenPolicyStruct& policy) {
    // The policy may be one of this endpoint's own, which the growth moves.
    UserTokenPolicyStruct copy;
    tagEnumStatusCode status = copy.set(policy);
    if (QxStatusIsBad(status)) return status;
    status = RecordArray::Grow(m_userIdentityTokens, m_noOfUserIdentityTokens);
    if (QxStatusIsBad(status)) return status;
    // Grow has already raised the count, so the new record is the last one: with two policies
    // before the call the count is now 3 and the copy goes to index 2.
    return m_userIdentityTokens[m_noOfUserIdentityTokens - 1].set(copy);
}
