/* One value of an enumerated data type: its symbolic name, its 32-bit
 * value, documentation and the documentation's attribute list. The texts
 * are plain values that every setter replaces. */
#ifndef QXENUMERATEDVALUEDESCRIPTION_H_
#define QXENUMERATEDVALUEDESCRIPTION_H_

#include <string>

#include "core/application/ApiObject.h"
#include "qxdatatypedescription.h"

class EnumValueTypeStruct;

class OSTRIK_EXPORT QxEnumeratedValueDescription : public ApiObject {
public:
    QxEnumeratedValueDescription();
    explicit QxEnumeratedValueDescription(void* twin);
    ~QxEnumeratedValueDescription() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_EnumeratedValueDescription; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_EnumeratedValueDescription; }

    // Name empty and value 0; documentation and its attributes stay.
    void clear();

    std::string getName() const { return m_name; }
    const char* getName_API() const { return m_name.c_str(); }
    void setName(const std::string& text) { m_name = text; }
    void setName_API(const char* text);
    int getValue() const { return m_value; }
    int getValue_API() const { return m_value; }
    void setValue(int value) { m_value = value; }
    void setValue_API(int value) { m_value = value; }
    const std::string& getDocumentation() const { return m_documentation; }
    const char* getDocumentation_API() const { return m_documentation.c_str(); }
    void setDocumentation(const std::string& text) { m_documentation = text; }
    void setDocumentation_API(const char* text);

    const QxAttributeList& getDocumentationAttributes() const { return m_documentationAttributes; }
    void setDocumentationAttributes(const QxAttributeList& list) { m_documentationAttributes = list; }
    tagEnumStatusCode setDocumentationAttributes_API(unsigned int nameCount, const char* const* names,
                                                     unsigned int valueCount, const char* const* values) {
        return QxAttributeLists::build(nameCount, names, valueCount, values, m_documentationAttributes);
    }
    tagEnumStatusCode getDocumentationAttributes_API(unsigned int* nameCount, char*** names, unsigned int* valueCount,
                                                     char*** values) const {
        return QxAttributeLists::handOut(m_documentationAttributes, nameCount, names, valueCount, values);
    }

    /* Clears the record, then Value is the value (sign-extended) and
     * DisplayName the name under the empty locale; the description stays
     * empty. BadInvalidArgument for no record; a failing translation clears
     * the record again and is answered. */
    tagEnumStatusCode fillEnumValue(EnumValueTypeStruct* out) const;

    /* Replaces *out with the value's opc:EnumeratedValue element.
     * BadInvalidArgument for a null out; BadInvalidState (emptied) without a name. */
    tagEnumStatusCode generateXmlContent(unsigned int depth, std::string* out) const;

private:
    std::string m_name;
    int m_value;
    std::string m_documentation;
    QxAttributeList m_documentationAttributes;
};

#endif
