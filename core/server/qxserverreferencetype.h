/* The ReferenceType node class. Every reference names one of these as its
 * type. Linking two of them by HasSubtype enters the subtype into the type
 * dependency map and into the root's registry of reference types, through
 * which addReference finds a type by its NodeId; removing that link or
 * clearing the node takes it out of both again. A new reference type is
 * abstract and symmetric until told otherwise. */
#ifndef QXSERVERREFERENCETYPE_H_
#define QXSERVERREFERENCETYPE_H_

#include <atomic>

#include "core/server/qxserverbasenode.h"

class OSTRIK_EXPORT QxServerReferenceType : public QxServerBaseNode {
public:
    QxServerReferenceType();
    explicit QxServerReferenceType(void* twin);
    ~QxServerReferenceType() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerReferenceType; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerReferenceType; }
    unsigned int getNodeClass_API() const override { return QxNodeClass::ReferenceType; }

    // Takes the node out of the type map and the registry, then removes every reference.
    void clear() override;
    tagEnumStatusCode getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) override;
    bool hasAttribute_API(tagEnumAttributeId attributeId) override;
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag) override;
    tagEnumStatusCode addReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId,
                                   bool allowExisting) override;
    using QxServerBaseNode::addReference;
    tagEnumStatusCode removeReferenceTo(QxServerBaseNode* target, NodeIdStruct* referenceTypeId) override;
    // BadInvalidState while a forward reference of this type or a subtype exists anywhere.
    tagEnumStatusCode remove_API(bool removeTree) override;
    /* BadInvalidState while any node of the index holds a reference of this
     * type: the multimaps are keyed by its NodeId. */
    tagEnumStatusCode setNodeId(const NodeIdStruct& nodeId, bool allowStringIdInNamespace0) override;
    using QxServerBaseNode::setNodeId;

    // The InverseName record; for a concrete symmetric type the DisplayName's.
    virtual LocalizedTextStruct* getInverseNameHandle_API();
    virtual tagEnumStatusCode setInverseName_API(const LocalizedTextStruct* text);
    virtual bool getIsAbstract_API() const { return m_isAbstract; }
    virtual tagEnumStatusCode setIsAbstract_API(bool isAbstract);
    virtual bool getIsSymmetric_API() const { return m_isSymmetric; }
    virtual tagEnumStatusCode setIsSymmetric_API(bool isSymmetric);

    // HierarchicalReferences (33) or one of its subtypes.
    bool isHierarchical() const { return isHierarchical(m_nodeId); }
    static bool isHierarchical(const NodeIdStruct& typeId);

private:
    void initReferenceType();

    LocalizedTextStruct m_inverseName;
    // Set by the application, read by a Read and by browses without a lock.
    std::atomic<bool> m_isAbstract;
    std::atomic<bool> m_isSymmetric;
};

#endif
