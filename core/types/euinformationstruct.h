/* An OPC UA EUInformation (an engineering unit). */
#ifndef EUINFORMATIONSTRUCT_H_
#define EUINFORMATIONSTRUCT_H_

#include <string>
#include <vector>

#include "localizedtextstruct.h"
#include "opcua_types.h"

// An engineering unit: a URI for the system of units, an id within it and two localized texts. An
// id identifies a unit only together with its URI, so 5 under two URIs means two units, and
// compare looks at the URI before the id.
class OSTRIK_EXPORT EUInformationStruct {
public:
    static constexpr unsigned int EncodingId = 889;

    // The null pointer is required, since clear passes m_namespaceUri to the release helper.
    EUInformationStruct() : m_namespaceUri(nullptr), m_unitId(0) {}
    EUInformationStruct(const EUInformationStruct& other);
    ~EUInformationStruct() { clear(); }
    EUInformationStruct& operator=(const EUInformationStruct& other);

    void clear();
    // DisplayName, NamespaceUri, UnitId, Description.
    int compare(const EUInformationStruct* other) const;
    bool operator==(const EUInformationStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const EUInformationStruct& other) const { return compare(&other) != 0; }
    bool operator<(const EUInformationStruct& other) const { return compare(&other) < 0; }
    bool operator>(const EUInformationStruct& other) const { return compare(&other) > 0; }

    // Deep copy; a failing step keeps the fields copied before it.
    tagEnumStatusCode set(const EUInformationStruct& other, bool mergeTexts);
    tagEnumStatusCode get(EUInformationStruct& other) const { return other.set(*this, false); }
    tagEnumStatusCode set(const OpcUa_EUInformation& source);
    tagEnumStatusCode get(OpcUa_EUInformation& target, const std::vector<std::string>& preferredLocales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                              const std::vector<std::string>& preferredLocales) const;

    // Replaces only the URI and leaves the unit id as it was, so a caller changing the system of
    // units has to update m_unitId too.
    tagEnumStatusCode setNamespaceUri(const char* uri);

    LocalizedTextStruct m_displayName;
    // A raw string released by clear, so assign it through setNamespaceUri or set.
    char* m_namespaceUri;
    int m_unitId;
    LocalizedTextStruct m_description;
};

#endif
