/*
 * Copies, orders, prints and converts one enumeration value with its display name and description.
 * Both set overloads clear the record, store the number and then the texts, and clear it again if
 * a text fails, so a bad status comes with an empty record. get treats the stack structure the
 * same way, and getOpcUaExtensionObject runs get on a record that UaHelper supplies.
 */
#include "enumvaluetypestruct.h"

#include "structcompare.h"
#include "uahelper.h"

// The delegated constructor gives the record valid contents before set clears it. A constructor
// cannot return the status of set, so a failed copy shows only as an empty record.
EnumValueTypeStruct::EnumValueTypeStruct(const EnumValueTypeStruct& other) : EnumValueTypeStruct() {
    set(other, false);
}

EnumValueTypeStruct& EnumValueTypeStruct::operator=(const EnumValueTypeStruct& other) {
    set(other, false);
    return *this;
}

void EnumValueTypeStruct::clear() {
    m_value = 0;
    m_displayName.clear();
    m_description.clear();
}

int EnumValueTypeStruct::compare(const EnumValueTypeStruct* other) const {
    if (other == nullptr) return 1;
    int result = StructCompare::Value(m_value, other->m_value);
    if (result == 0) result = m_displayName.compare(&other->m_displayName);
    if (result == 0) result = m_description.compare(&other->m_description);
    return result;
}

tagEnumStatusCode EnumValueTypeStruct::set(const EnumValueTypeStruct& other, bool mergeTexts) {
    // Has to come before clear, which would empty the source when a record is copied onto itself.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    m_value = other.m_value;
    tagEnumStatusCode status = m_displayName.set(other.m_displayName, mergeTexts);
    if (!QxStatusIsBad(status)) status = m_description.set(other.m_description, mergeTexts);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode EnumValueTypeStruct::set(const OpcUa_EnumValueType& source) {
    clear();
    m_value = source.Value;
    tagEnumStatusCode status = m_displayName.set(source.DisplayName, 0);
    if (!QxStatusIsBad(status)) status = m_description.set(source.Description, 0);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode EnumValueTypeStruct::get(OpcUa_EnumValueType& target,
                                           const std::vector<std::string>& preferredLocales) const {
    // Clear releases what the target holds, so the caller must pass an initialised structure.
    OpcUa_EnumValueType_Clear(&target);
    target.Value = m_value;
    tagEnumStatusCode status = m_displayName.get(target.DisplayName, preferredLocales);
    if (!QxStatusIsBad(status)) status = m_description.get(target.Description, preferredLocales);
    if (QxStatusIsBad(status)) OpcUa_EnumValueType_Clear(&target);
    return status;
}

tagEnumStatusCode EnumValueTypeStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                                               const std::vector<std::string>& preferredLocales) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_EnumValueType_EncodeableType, [&](void* record) {
        return get(*static_cast<OpcUa_EnumValueType*>(record), preferredLocales);
    });
}

std::string EnumValueTypeStruct::toString() const {
    return "Value: " + std::to_string(m_value) + ", Display name: " + m_displayName.toString() +
           ", Description: " + m_description.toString();
}
