/* The description of a structured or an enumerated data type of an
 * information model: the abstract base of both kinds.
 *
 * A description is filled once: its name, version, documentation and
 * attribute lists each refuse a second value until clear. Its three NodeIds
 * carry no namespace index of their own (it is stored as 0xFFFF); their
 * namespace is the description's namespace URI, written by the dictionary
 * that adds it and kept when it is removed again. Descriptions are shared
 * by reference count between dictionaries, fields, extension objects and
 * the application. */
#ifndef QXDATATYPEDESCRIPTION_H_
#define QXDATATYPEDESCRIPTION_H_

#include <string>
#include <utility>
#include <vector>

#include "core/application/ApiObject.h"
#include "nodeidstruct.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"

// Extra XML attributes of a type's elements: (name, value) pairs in order.
typedef std::vector<std::pair<std::string, std::string>> QxAttributeList;
// The namespace prefixes of one XML document: (prefix, namespace URI) pairs in order.
typedef std::vector<std::pair<std::string, std::string>> QxXmlPrefixList;

// The helpers of the attribute lists of descriptions, fields and enumerated values.
namespace QxAttributeLists {
/* Pairs (names[i], values[i]) in order, a null text counting as empty.
 * BadInvalidArgument for unequal counts, or null arrays with a count. */
OSTRIK_EXPORT tagEnumStatusCode build(unsigned int nameCount, const char* const* names, unsigned int valueCount,
                                      const char* const* values, QxAttributeList& list);
/* Two arrays of texts from the installed allocator, which the caller frees
 * with QxFreeMemory (each text and both arrays). A null out-parameter is
 * BadInvalidArgument; both counts are written before anything is
 * allocated; an empty list gives null arrays; BadOutOfMemory frees all and
 * leaves the arrays unwritten. */
OSTRIK_EXPORT tagEnumStatusCode handOut(const QxAttributeList& list, unsigned int* nameCount, char*** names,
                                        unsigned int* valueCount, char*** values);
}  // namespace QxAttributeLists

class OSTRIK_EXPORT QxDataTypeDescription : public ApiObject {
public:
    // The kinds of description (tagEnumDataTypeDescriptionType).
    enum : unsigned int { DescriptionTypeNone = 0, DescriptionTypeStructure = 1, DescriptionTypeEnumeration = 2 };
    // The namespace index every stored id carries.
    enum : unsigned short { NoNamespaceIndex = 0xFFFF };

    QxDataTypeDescription();
    explicit QxDataTypeDescription(void* twin);
    ~QxDataTypeDescription() override;

    virtual tagEnumDataTypeDescriptionType getDescriptionType() const = 0;
    tagEnumDataTypeDescriptionType getDescriptionType_API() const { return getDescriptionType(); }
    /* Replaces *out with the description's element at the depth's
     * indentation. BadInvalidArgument for a null out (nothing else
     * happens); on any other failure *out is emptied. */
    virtual tagEnumStatusCode generateXmlContent(const QxXmlPrefixList& prefixes, unsigned int depth,
                                                 std::string* out) const = 0;
    /* The check of a description that a field uses: with requireRegistered
     * it must belong to a dictionary (BadConfigurationError, logged).
     * Structured descriptions add the circular check and their fields;
     * visited holds the description ids that enclose this one. */
    virtual tagEnumStatusCode validateDescription(std::vector<NodeIdStruct> visited, bool requireRegistered) const;
    // The in-line attributes every description element begins with: Name, then the custom attributes.
    std::string generateDefaultXmlAttributes() const;

    // Empty texts and lists, no namespace URI, cleared (null) ids.
    void init();
    void clear();

    std::string getName() const { return m_name; }
    std::string getVersion() const { return m_version; }
    std::string getNamespaceUri() const { return m_namespaceUri; }
    const std::string& getDocumentation() const { return m_documentation; }
    // The object's own texts: valid while it lives and the text is unchanged.
    const char* getName_API() const { return m_name.c_str(); }
    const char* getVersion_API() const { return m_version.c_str(); }
    const char* getDocumentation_API() const { return m_documentation.c_str(); }

    // BadInvalidArgument for an empty text, BadInvalidState while the text is set.
    tagEnumStatusCode setName(const std::string& text) { return setOnce(m_name, text); }
    tagEnumStatusCode setVersion(const std::string& text) { return setOnce(m_version, text); }
    tagEnumStatusCode setDocumentation(const std::string& text) { return setOnce(m_documentation, text); }
    // A null text counts as empty.
    tagEnumStatusCode setName_API(const char* text);
    tagEnumStatusCode setVersion_API(const char* text);
    tagEnumStatusCode setDocumentation_API(const char* text);

    const QxAttributeList& getDocumentationAttributes() const { return m_documentationAttributes; }
    const QxAttributeList& getCustomAttributes() const { return m_customAttributes; }
    // BadInvalidArgument for an empty list, BadInvalidState while the list is set.
    tagEnumStatusCode setDocumentationAttributes(const QxAttributeList& list) {
        return setOnce(m_documentationAttributes, list);
    }
    tagEnumStatusCode setCustomAttributes(const QxAttributeList& list) { return setOnce(m_customAttributes, list); }
    tagEnumStatusCode setDocumentationAttributes_API(unsigned int nameCount, const char* const* names,
                                                     unsigned int valueCount, const char* const* values);
    tagEnumStatusCode setCustomAttributes_API(unsigned int nameCount, const char* const* names, unsigned int valueCount,
                                              const char* const* values);
    tagEnumStatusCode getDocumentationAttributes_API(unsigned int* nameCount, char*** names, unsigned int* valueCount,
                                                     char*** values) const {
        return QxAttributeLists::handOut(m_documentationAttributes, nameCount, names, valueCount, values);
    }
    tagEnumStatusCode getCustomAttributes_API(unsigned int* nameCount, char*** names, unsigned int* valueCount,
                                              char*** values) const {
        return QxAttributeLists::handOut(m_customAttributes, nameCount, names, valueCount, values);
    }

    const NodeIdStruct& getDataTypeId() const { return m_dataTypeId; }
    const NodeIdStruct& getEncodingId() const { return m_encodingId; }
    const NodeIdStruct& getDataTypeDescriptionId() const { return m_descriptionId; }
    // A copy whose namespace index becomes 0xFFFF.
    void setDataTypeId(const NodeIdStruct& id) { storeId(m_dataTypeId, id); }
    void setEncodingId(const NodeIdStruct& id) { storeId(m_encodingId, id); }
    void setDataTypeDescriptionId(const NodeIdStruct& id) { storeId(m_descriptionId, id); }
    /* 0 when the stored id has the id's identifier type and identifier,
     * whatever the id's namespace; non-zero otherwise, always for an id
     * never set. Only the test against 0 carries meaning. */
    int compareDataTypeId(const NodeIdStruct& id) const { return compareId(m_dataTypeId, id); }
    int compareEncodingId(const NodeIdStruct& id) const { return compareId(m_encodingId, id); }

    // Written by the dictionary that adds the description; no check.
    void setNamespaceUri(std::string uri) { m_namespaceUri = std::move(uri); }

private:
    tagEnumStatusCode setOnce(std::string& field, const std::string& text);
    tagEnumStatusCode setOnce(QxAttributeList& field, const QxAttributeList& list);
    static void storeId(NodeIdStruct& field, const NodeIdStruct& id);
    static int compareId(const NodeIdStruct& stored, const NodeIdStruct& id);

    NodeIdStruct m_descriptionId;
    NodeIdStruct m_dataTypeId;
    NodeIdStruct m_encodingId;
    std::string m_name;
    std::string m_version;
    std::string m_documentation;
    QxAttributeList m_documentationAttributes;
    QxAttributeList m_customAttributes;
    std::string m_namespaceUri;
};

#endif
