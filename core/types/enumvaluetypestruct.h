/* An OPC UA EnumValueType (one value of an enumeration with its names). */
#ifndef ENUMVALUETYPESTRUCT_H_
#define ENUMVALUETYPESTRUCT_H_

#include <string>
#include <vector>

#include "localizedtextstruct.h"
#include "opcua_types.h"

// One value of an enumeration with its texts. The operators all rest on compare, so two records
// are equal only if number, display name and description agree: value 3 named Open differs from
// value 3 named Closed.
class OSTRIK_EXPORT EnumValueTypeStruct {
public:
    // Passed to UaHelper::WrapEncodeable beside the encodeable type of OpcUa_EnumValueType; the
    // two must describe the same structure.
    static constexpr unsigned int EncodingId = 8251;

    EnumValueTypeStruct() : m_value(0) {}
    EnumValueTypeStruct(const EnumValueTypeStruct& other);
    ~EnumValueTypeStruct() { clear(); }
    EnumValueTypeStruct& operator=(const EnumValueTypeStruct& other);

    void clear();
    // Value, DisplayName, Description.
    int compare(const EnumValueTypeStruct* other) const;
    bool operator==(const EnumValueTypeStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const EnumValueTypeStruct& other) const { return compare(&other) != 0; }
    bool operator<(const EnumValueTypeStruct& other) const { return compare(&other) < 0; }
    bool operator>(const EnumValueTypeStruct& other) const { return compare(&other) > 0; }

    // A failing text clears the record.
    tagEnumStatusCode set(const EnumValueTypeStruct& other, bool mergeTexts);
    // Calls set with merging switched off, so the target's earlier contents are replaced.
    tagEnumStatusCode get(EnumValueTypeStruct& other) const { return other.set(*this, false); }
    tagEnumStatusCode set(const OpcUa_EnumValueType& source);
    tagEnumStatusCode get(OpcUa_EnumValueType& target, const std::vector<std::string>& preferredLocales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                              const std::vector<std::string>& preferredLocales) const;

    // 'Value: 3, Display name: en: Open;, Description: '
    std::string toString() const;

    // Signed and 64 bits wide like the Value field of the stack structure, so negative enumeration
    // values are kept.
    long long m_value;
    LocalizedTextStruct m_displayName;
    LocalizedTextStruct m_description;
};

#endif
