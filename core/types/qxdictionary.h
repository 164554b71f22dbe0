/* A type dictionary: the data type descriptions of one target namespace,
 * named by that namespace's URI, with the documentation and the import
 * directives of its binary type dictionary XML.
 *
 * Descriptions are added, found by DataType id or binary encoding id, and
 * removed by name; each takes the dictionary's URI when it is added. The
 * import directives follow the namespaces that the structures' fields use.
 * A server dictionary belongs to a dictionary variable, whose value is
 * rewritten with the new XML after every successful add and remove.
 *
 * The registry operations and the XML writer hold the data type lock for
 * their whole run; the set-once setters, clear and the plain getters take
 * no lock. */
#ifndef QXDICTIONARY_H_
#define QXDICTIONARY_H_

#include <string>
#include <utility>
#include <vector>

#include "core/application/ApiObject.h"
#include "nodeidstruct.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "qxdatatypedescription.h"

class ByteStringStruct;
class QxStringTable;

// (namespace URI, location) pairs; the location may be empty.
typedef std::vector<std::pair<std::string, std::string>> QxImportDirectiveList;
typedef std::vector<KwCmnPointer<QxDataTypeDescription>> QxDataTypeDescriptionList;

class OSTRIK_EXPORT QxDictionary : public ApiObject {
public:
    // The OPC UA namespace (that of namespace index 0).
    static const char* const c_namespaceUa;
    // The OPC Binary type description schema.
    static const char* const c_namespaceOpc;
    // The XML Schema instance namespace.
    static const char* const c_namespaceXsi;

    QxDictionary();
    explicit QxDictionary(void* twin);
    ~QxDictionary() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_None; }

    // Everything empty, descriptions released, not a server dictionary. No lock.
    void init();
    void clear();

    const NodeIdStruct& getDictionaryId() const { return m_dictionaryId; }
    /* BadInvalidArgument for a null id, BadInvalidState while one is set;
     * stored with namespace index 0xFFFF. */
    tagEnumStatusCode setDictionaryId(const NodeIdStruct& id);
    const std::string& getNamespaceUri() const { return m_namespaceUri; }
    // BadInvalidArgument for an empty text, BadInvalidState while set.
    tagEnumStatusCode setNamespaceUri(const std::string& uri);
    const std::string& getDocumentation() const { return m_documentation; }
    // BadInvalidState while set; an empty text is taken and leaves it settable.
    tagEnumStatusCode setDocumentation(const std::string& text);
    const QxAttributeList& getDocumentationAttributes() const { return m_documentationAttributes; }
    const QxAttributeList& getCustomAttributes() const { return m_customAttributes; }
    // BadInvalidState while set (asked first), BadInvalidArgument for an empty list.
    tagEnumStatusCode setDocumentationAttributes(const QxAttributeList& list);
    tagEnumStatusCode setCustomAttributes(const QxAttributeList& list);

    /* Waits for a change under way, then hands out the list itself; the
     * caller reads it without the lock. */
    const QxImportDirectiveList& getImportDirectives() const;
    bool isServerDictionary() const { return m_serverDictionary; }
    void setIsServerDictionary(bool value) { m_serverDictionary = value; }
    const QxDataTypeDescriptionList& getDataTypeDescriptions() const { return m_descriptions; }

    /* The description whose DataType id (encoding id) matches id, when the
     * namespace table names this dictionary's URI at id's namespace index.
     * BadInvalidArgument for a null table (out untouched); BadNotFound
     * otherwise, with out cleared. */
    tagEnumStatusCode getDataTypeDescription(const NodeIdStruct& dataTypeId,
                                             KwCmnPointer<const QxStringTable> namespaceTable,
                                             KwCmnPointer<QxDataTypeDescription>& out) const;
    tagEnumStatusCode getDataTypeDescriptionByEncodingId(const NodeIdStruct& encodingId,
                                                         KwCmnPointer<const QxStringTable> namespaceTable,
                                                         KwCmnPointer<QxDataTypeDescription>& out) const;
    // A description of d's name is listed and d's namespace URI is this dictionary's.
    bool hasDataTypeDescription(KwCmnPointer<QxDataTypeDescription> d) const;
    /* Appends d, gives it this dictionary's URI and imports the namespaces
     * of its fields' types. BadInvalidArgument for null or nameless,
     * BadEntryExists for a name already listed. A server dictionary then
     * rewrites its variable and answers the namespace look-up's status. */
    tagEnumStatusCode addDataTypeDescription(KwCmnPointer<QxDataTypeDescription> d);
    /* Takes the first description named like d out of the list, drops the
     * imports nobody needs any more and, for a server dictionary, rewrites
     * the variable. BadNoEntryExists for a name not listed. */
    tagEnumStatusCode removeDataTypeDescription(KwCmnPointer<QxDataTypeDescription> d);
    // The removal alone.
    tagEnumStatusCode removeDataTypeDescriptionNoUpdate(KwCmnPointer<QxDataTypeDescription> d);

    // BadInvalidArgument for an empty namespace URI; otherwise Good.
    tagEnumStatusCode addImportDirective(const std::string& namespaceUri, const std::string& location);
    void removeUnusedImportDirectives();

    /* The whole binary type dictionary document, written into bytes.
     * BadInvalidArgument for null bytes; BadInvalidState without a target
     * namespace; the first failure of an element otherwise. Every failure
     * but the null pointer leaves the bytes cleared. */
    tagEnumStatusCode generateXml(ByteStringStruct* bytes) const;
    // opc, xsi, ua, tns, then ns0, ns1, ... for the imported namespaces not named yet.
    void generatePrefixes(QxXmlPrefixList& prefixes) const;

private:
    tagEnumStatusCode find(const NodeIdStruct& id, bool byEncodingId, KwCmnPointer<const QxStringTable> table,
                           KwCmnPointer<QxDataTypeDescription>& out) const;
    tagEnumStatusCode updateServerVariable() const;

    NodeIdStruct m_dictionaryId;
    std::string m_namespaceUri;
    QxDataTypeDescriptionList m_descriptions;
    std::string m_documentation;
    QxAttributeList m_documentationAttributes;
    QxAttributeList m_customAttributes;
    QxImportDirectiveList m_importDirectives;
    bool m_serverDictionary;
};

#endif
