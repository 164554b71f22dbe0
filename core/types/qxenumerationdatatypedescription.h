/* The description of an enumerated data type: one value description per
 * 32-bit integer, in ascending order of the values. The values are set
 * once, while the map is empty and the description belongs to no
 * dictionary (has no namespace URI). */
#ifndef QXENUMERATIONDATATYPEDESCRIPTION_H_
#define QXENUMERATIONDATATYPEDESCRIPTION_H_

#include <map>
#include <vector>

#include "qxdatatypedescription.h"
#include "qxenumeratedvaluedescription.h"

typedef std::map<int, KwCmnPointer<QxEnumeratedValueDescription>> QxEnumeratedValueMap;
typedef std::vector<KwCmnPointer<QxEnumeratedValueDescription>> QxEnumeratedValueList;

class OSTRIK_EXPORT QxEnumerationDataTypeDescription : public QxDataTypeDescription {
public:
    QxEnumerationDataTypeDescription();
    explicit QxEnumerationDataTypeDescription(void* twin);
    // Drops its references on the values; it does not empty them (others may hold them).
    ~QxEnumerationDataTypeDescription() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_EnumerationDataTypeDescription; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_EnumerationDataTypeDescription;
    }
    tagEnumDataTypeDescriptionType getDescriptionType() const override {
        return static_cast<tagEnumDataTypeDescriptionType>(DescriptionTypeEnumeration);
    }
    // An opc:EnumeratedType element with its values in ascending order; the prefixes are not used.
    tagEnumStatusCode generateXmlContent(const QxXmlPrefixList& prefixes, unsigned int depth,
                                         std::string* out) const override;

    /* The base's init/clear, then every value description is cleared (also
     * where others hold it) and released. */
    void init();
    void clear();

    const QxEnumeratedValueMap& getEnumeratedValues() const { return m_values; }
    // As QxStructuredDataTypeDescription::getFields_API, in ascending order of the values.
    tagEnumStatusCode getEnumeratedValues_API(unsigned int* count, QxEnumeratedValueDescription*** values) const;
    bool isEnumValue(int value) const { return m_values.count(value) != 0; }
    bool isEnumValue_API(int value) const { return isEnumValue(value); }
    // BadOutOfRange (description left as it was) for a value the map does not hold.
    tagEnumStatusCode getEnumeratedValueDescription(int value,
                                                    KwCmnPointer<QxEnumeratedValueDescription>& description) const;
    /* BadInvalidArgument for a null out-pointer; otherwise the description
     * with one reference for the caller, or null (BadOutOfRange). */
    tagEnumStatusCode getEnumeratedValueDescription_API(int value, QxEnumeratedValueDescription** description) const;
    /* BadInvalidArgument for an empty list or a null entry; BadInvalidState
     * while values are set or once the description has a namespace URI.
     * Each description goes under its value; a later one with the same
     * value replaces the earlier one. */
    tagEnumStatusCode setEnumeratedValues(const QxEnumeratedValueList& values);
    tagEnumStatusCode setEnumeratedValues_API(unsigned int count, QxEnumeratedValueDescription* const* values);
    // Nothing uses it: BadNotImplemented.
    tagEnumStatusCode validateEnumeratedValues(const QxEnumeratedValueList& values) const;

private:
    void releaseValues(bool clearEach);

    QxEnumeratedValueMap m_values;
};

#endif
