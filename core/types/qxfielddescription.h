/* One field of a structured data type description: its name, its type
 * (a built-in data type or another structured description, set once),
 * its length (1 a single value, 0xFFFFFFFF an array of any length, 2 to
 * 0x7FFFFFFF an array of exactly that many values), documentation and the
 * attribute lists of its XML element. Unlike a description's texts, the
 * field's texts and lists are plain values that every setter replaces. */
#ifndef QXFIELDDESCRIPTION_H_
#define QXFIELDDESCRIPTION_H_

#include <set>
#include <string>

#include <vector>

#include "core/application/ApiObject.h"
#include "qxdatatypedescription.h"

class QxStructuredDataTypeDescription;
class ValueStruct;
struct _OpcUa_Encoder;
struct _OpcUa_Decoder;

class OSTRIK_EXPORT QxFieldDescription : public ApiObject {
public:
    // The lengths a field may take besides 1 to 0x7FFFFFFF.
    enum : unsigned int { LengthVariable = 0xFFFFFFFFu };
    // The namespace URI of the built-in types.
    static const char* const c_namespaceUa;

    QxFieldDescription();
    explicit QxFieldDescription(void* twin);
    ~QxFieldDescription() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_FieldDescription; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_FieldDescription; }

    /* Empty name and documentation, no type (the described type released),
     * length 1, both lists empty. */
    void clear();

    std::string getName() const { return m_name; }
    const char* getName_API() const { return m_name.c_str(); }
    void setName(const std::string& text) { m_name = text; }
    void setName_API(const char* text);
    const std::string& getDocumentation() const { return m_documentation; }
    const char* getDocumentation_API() const { return m_documentation.c_str(); }
    void setDocumentation(const std::string& text) { m_documentation = text; }
    void setDocumentation_API(const char* text);

    const QxAttributeList& getDocumentationAttributes() const { return m_documentationAttributes; }
    const QxAttributeList& getCustomAttributes() const { return m_customAttributes; }
    void setDocumentationAttributes(const QxAttributeList& list) { m_documentationAttributes = list; }
    void setCustomAttributes(const QxAttributeList& list) { m_customAttributes = list; }
    // BadInvalidArgument for unequal counts; otherwise the pairs replace the list (count 0 empties it).
    tagEnumStatusCode setDocumentationAttributes_API(unsigned int nameCount, const char* const* names,
                                                     unsigned int valueCount, const char* const* values) {
        return QxAttributeLists::build(nameCount, names, valueCount, values, m_documentationAttributes);
    }
    tagEnumStatusCode setCustomAttributes_API(unsigned int nameCount, const char* const* names, unsigned int valueCount,
                                              const char* const* values) {
        return QxAttributeLists::build(nameCount, names, valueCount, values, m_customAttributes);
    }
    tagEnumStatusCode getDocumentationAttributes_API(unsigned int* nameCount, char*** names, unsigned int* valueCount,
                                                     char*** values) const {
        return QxAttributeLists::handOut(m_documentationAttributes, nameCount, names, valueCount, values);
    }
    tagEnumStatusCode getCustomAttributes_API(unsigned int* nameCount, char*** names, unsigned int* valueCount,
                                              char*** values) const {
        return QxAttributeLists::handOut(m_customAttributes, nameCount, names, valueCount, values);
    }

    /* The type's name: empty without a type, the built-in type's name, or
     * the described type's name. */
    std::string getTypeName() const;
    // The object's own copy of getTypeName, valid until the next call.
    const char* getTypeName_API();
    /* BadInvalidState when a type is set already, BadInvalidArgument for
     * type 0; otherwise the built-in type. */
    tagEnumStatusCode setType(tagEnumDataTypeId type);
    /* Under the data type lock: BadInvalidArgument for no description or,
     * when a registered one is asked for, one without a namespace URI;
     * BadInvalidState when a type is set already; otherwise the field holds
     * the description with one reference. */
    tagEnumStatusCode setType(KwCmnPointer<QxStructuredDataTypeDescription> description, bool requireRegistered);
    tagEnumDataTypeId getBuiltInType() const { return m_builtInType; }
    KwCmnPointer<QxStructuredDataTypeDescription> getDescribedType() const { return m_describedType; }

    unsigned int getLength() const { return m_length; }
    unsigned int getLength_API() const { return m_length; }
    // BadInvalidArgument for 0 and for 0x80000000 to 0xFFFFFFFE.
    tagEnumStatusCode setLength(unsigned int length);
    tagEnumStatusCode setLength_API(unsigned int length) { return setLength(length); }

    /* The namespace URI of the type: that of the built-in types, the
     * described type's, or empty without a type. */
    std::string getNamespaceUriOfType() const;

    /* The type from a DataType NodeId: BaseDataType (ns=0;i=24) as such,
     * else the built-in type the server's type hierarchy answers for it,
     * else a structured description of the server's dictionaries.
     * BadDataEncodingInvalid when none of these knows it. */
    tagEnumStatusCode setType_API(const NodeIdStruct& dataTypeId);

    /* Replaces *out with the field's opc:Field element, preceded by its
     * length field when its length is variable; the length field's name
     * avoids the names in fieldNames. BadInvalidArgument for a null out. */
    tagEnumStatusCode generateXmlContent(const QxXmlPrefixList& prefixes, std::set<std::string> fieldNames,
                                         unsigned int depth, std::string* out) const;

    // ---- description and value checks ----------------------------------------
    /* A built-in type is Good, no type BadInvalidState, a structured type
     * answers that description's validateDescription. */
    tagEnumStatusCode validateField(std::vector<NodeIdStruct> visited, bool requireRegistered) const;
    /* Whether the value has the shape the field asks for (type, scalar or
     * array, length, nested ValueArrays); every refusal is logged. */
    tagEnumStatusCode validateFieldValue(const ValueStruct& value) const;
    // ---- end of description and value checks ---------------------------------

    // ---- structured field codec ----------------------------------------------
    /* Writes the field's value into a structure body: a BaseDataType scalar
     * field as a Variant, another built-in field through the typed value
     * codec, a nested field as the bodies of its ValueArray of field-value
     * lists (a variable length with an Int32 count first). */
    virtual tagEnumStatusCode encode(struct _OpcUa_Encoder* encoder, const ValueStruct* value,
                                     const std::vector<std::string>& preferredLocales) const;
    /* Reads the field into value (null: read and discard). Counts of nested
     * structures are held against the maximum array length and the bytes
     * left before anything is allocated; nesting is bounded. */
    virtual tagEnumStatusCode decode(struct _OpcUa_Decoder* decoder, ValueStruct* value) const;
    // The two with the nesting depth reached so far.
    tagEnumStatusCode encodeAt(struct _OpcUa_Encoder* encoder, const ValueStruct* value,
                               const std::vector<std::string>& preferredLocales, unsigned int depth) const;
    tagEnumStatusCode decodeAt(struct _OpcUa_Decoder* decoder, ValueStruct* value, unsigned int depth) const;
    // ---- end of structured field codec ---------------------------------------

private:
    std::string m_name;
    KwCmnPointer<QxStructuredDataTypeDescription> m_describedType;
    tagEnumDataTypeId m_builtInType;
    unsigned int m_length;
    std::string m_documentation;
    QxAttributeList m_documentationAttributes;
    QxAttributeList m_customAttributes;
    std::string m_typeNameText;
};

#endif
