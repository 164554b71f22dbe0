/*
 * Copies, orders and converts an engineering unit between the class and the stack's structure. The
 * namespace URI is a raw string managed through StructHelpers, while the two texts manage
 * themselves. Copies and conversions start by clearing their target and then go field by field,
 * returning at the first failure.
 */
#include "euinformationstruct.h"

#include "nalto_stringstream.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "uahelper.h"

// Delegation sets m_namespaceUri to null first; set calls clear, which would otherwise release an
// indeterminate pointer.
EUInformationStruct::EUInformationStruct(const EUInformationStruct& other) : EUInformationStruct() {
    set(other, false);
}

EUInformationStruct& EUInformationStruct::operator=(const EUInformationStruct& other) {
    set(other, false);
    return *this;
}

void EUInformationStruct::clear() {
    m_displayName.clear();
    StructHelpers::ReleaseString(m_namespaceUri);
    m_unitId = 0;
    m_description.clear();
}

int EUInformationStruct::compare(const EUInformationStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_displayName.compare(&other->m_displayName);
    if (result == 0) result = NaltoUtil::StringUtils::compare(m_namespaceUri, other->m_namespaceUri);
    if (result == 0) result = StructCompare::Value(m_unitId, other->m_unitId);
    if (result == 0) result = m_description.compare(&other->m_description);
    return result;
}

tagEnumStatusCode EUInformationStruct::set(const EUInformationStruct& other, bool mergeTexts) {
    // Without this test clear would release the very fields that are about to be copied.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = m_displayName.set(other.m_displayName, mergeTexts);
    // The unit id is assigned only after the URI, so a failure up to there leaves it at the 0 from
    // clear.
    if (QxStatusIsBad(status)) return status;
    status = StructHelpers::CopyString(m_namespaceUri, other.m_namespaceUri);
    if (QxStatusIsBad(status)) return status;
    m_unitId = other.m_unitId;
    return m_description.set(other.m_description, mergeTexts);
}

tagEnumStatusCode EUInformationStruct::set(const OpcUa_EUInformation& source) {
    clear();
    const tagEnumStatusCode status = m_displayName.set(source.DisplayName, 0);
    if (QxStatusIsBad(status)) return status;
    // Any failure of the URI conversion is reported as plain OpcUa_Bad instead of the helper's own
    // code.
    if (QxStatusIsBad(UaHelper::OpcUa_StringToQxString(m_namespaceUri, &source.NamespaceUri)))
        return QxStatus(OpcUa_Bad);
    m_unitId = source.UnitId;
    return m_description.set(source.Description, 0);
}

tagEnumStatusCode EUInformationStruct::get(OpcUa_EUInformation& target,
                                           const std::vector<std::string>& preferredLocales) const {
    OpcUa_EUInformation_Clear(&target);
    tagEnumStatusCode status = m_displayName.get(target.DisplayName, preferredLocales);
    if (QxStatusIsBad(status)) return status;
    status = UaHelper::SetUtf8OpcUa_String(&target.NamespaceUri, m_namespaceUri);
    // A failed URI empties the target again, so the display name written before it does not
    // remain.
    if (QxStatusIsBad(status)) {
        OpcUa_EUInformation_Clear(&target);
        return status;
    }
    target.UnitId = m_unitId;
    return m_description.get(target.Description, preferredLocales);
}

tagEnumStatusCode EUInformationStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                                               const std::vector<std::string>& preferredLocales) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_EUInformation_EncodeableType, [&](void* record) {
        return get(*static_cast<OpcUa_EUInformation*>(record), preferredLocales);
    });
}

tagEnumStatusCode EUInformationStruct::setNamespaceUri(const char* uri) {
    // Catches the record's own pointer being passed back in, which would make the helper copy from
    // the string it is replacing. Null for an unset URI also ends here.
    if (uri == m_namespaceUri) return QxStatus(OpcUa_Good);
    return StructHelpers::CopyString(m_namespaceUri, uri);
}
