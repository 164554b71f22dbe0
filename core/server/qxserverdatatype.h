/* A DataType node of the server's address space: the IsAbstract attribute
 * and, for a structure or enumeration that the application defines, a data
 * type description published in a dictionary variable's type dictionary.
 * Attaching the description creates the description variable under the
 * dictionary variable, the "Default Binary" encoding object of a structure
 * and the EnumValues property of an enumeration; removing it takes the
 * dictionary entry and the first two away again. HasSubtype references
 * between data types keep the type hierarchy (g_TypesDependencyMap) in step. */
#ifndef QXSERVERDATATYPE_H_
#define QXSERVERDATATYPE_H_

#include <atomic>

#include "core/server/qxserverbasenode.h"
#include "core/types/qxdatatypedescription.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxServerDataType : public QxServerBaseNode {
public:
    static constexpr unsigned int cNodeClass = 64;

    QxServerDataType();
    explicit QxServerDataType(void* twin);
    ~QxServerDataType() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerDataType; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerDataType; }
    unsigned int getNodeClass_API() const override { return cNodeClass; }
    // Releases the description from every dictionary and leaves the type hierarchy.
    void clear() override;
    // IsAbstract (8) as a Boolean; the rest as every node.
    tagEnumStatusCode getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) override;
    bool hasAttribute_API(tagEnumAttributeId attributeId) override;
    // IsAbstract takes a scalar Boolean only (BadTypeMismatch).
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag) override;
    // BadInvalidState while a node uses the data type.
    tagEnumStatusCode setNodeId(const NodeIdStruct& nodeId, bool allowStringIdInNamespace0) override;
    // BadInvalidState while a node uses the data type or one of its subtypes.
    tagEnumStatusCode remove_API(bool removeTree) override;
    tagEnumStatusCode addReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId,
                                   bool allowExisting) override;
    using QxServerBaseNode::addReference;
    tagEnumStatusCode removeReferenceTo(QxServerBaseNode* target, NodeIdStruct* referenceTypeId) override;
    // The encoding object and the description variable go with the data type.
    void markAdditionalNodesForDeletion() override;

    virtual bool getIsAbstract_API() const { return m_isAbstract; }
    virtual tagEnumStatusCode setIsAbstract_API(bool isAbstract) {
        m_isAbstract = isAbstract;
        return QxStatus(OpcUa_Good);
    }

    /* Attaches a structured or enumeration description, published in the
     * registered dictionary variable's dictionary. BadInvalidArgument for a
     * null description, NodeIds outside the node's namespace, no dictionary
     * variable (or a node that is none), a structure without fields or with
     * an encoding NodeId elsewhere, an enumeration without values;
     * BadInvalidState when a description is attached already;
     * BadEntryExists when the dictionary has the name. A failure removes
     * every node the call made and leaves an earlier description alone. */
    tagEnumStatusCode setDataTypeDescription(KwCmnPointer<QxDataTypeDescription> description,
                                             const NodeIdStruct& descriptionVariableId, const NodeIdStruct& encodingId,
                                             const NodeIdStruct& dictionaryVariableId, const NodeIdStruct& enumValuesId);
    tagEnumStatusCode setDataTypeDescription_API(QxDataTypeDescription* description, NodeIdStruct* descriptionVariableId,
                                                 NodeIdStruct* encodingId, NodeIdStruct* dictionaryVariableId,
                                                 NodeIdStruct* enumValuesId);
    /* Takes the description out of the dictionaries and removes its encoding
     * object and description variable; the EnumValues property stays.
     * BadInvalidState without description. */
    tagEnumStatusCode removeDataTypeDescription();
    KwCmnPointer<QxDataTypeDescription> getDataTypeDescription() const;
    void getDataTypeDescription_API(void** out) const;

    /* Walks from the data type up its supertypes (under
     * m_typeDependencyMapSync; a type that decides by its own id takes no
     * lock) to the first namespace-0 numeric id that decides:
     * BaseDataType answers 0, Enumeration Int32, a type that ValueStruct
     * holds directly itself. A type missing from the hierarchy (or a loop
     * in it) answers 0; so do Structure and every structured type. */
    static unsigned int getEncodeableType(const NodeIdStruct* dataTypeId);

private:
    void undoDescription(KwCmnPointer<QxDataTypeDescription> description, bool attached,
                         std::vector<KwCmnPointer<QxServerBaseNode>>& inserted);
    // The stored id with the namespace index of the description's namespace URI; false when unknown.
    static bool Resolve(const NodeIdStruct& stored, unsigned short index, NodeIdStruct& out);

    std::atomic<bool> m_isAbstract;  // set by the application, read by a Read without a lock
    KwCmnPointer<QxDataTypeDescription> m_dataTypeDescription;
};

#endif
