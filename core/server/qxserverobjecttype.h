/* The ObjectType node class: IsAbstract, and the type node rules shared with
 * variable types (HasSubtype links to object types enter the type map; no
 * removal while it or a subtype has instances; a type that instances name
 * keeps its NodeId). */
#ifndef QXSERVEROBJECTTYPE_H_
#define QXSERVEROBJECTTYPE_H_

#include <atomic>

#include "core/server/qxserverbasenode.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxServerObjectType : public QxServerBaseNode {
public:
    static constexpr unsigned int cNodeClass = 8;

    QxServerObjectType();
    explicit QxServerObjectType(void* twin);
    ~QxServerObjectType() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerObjectType; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerObjectType; }
    unsigned int getNodeClass_API() const override { return cNodeClass; }

    // Leaves the type map, then removes every reference.
    void clear() override;
    tagEnumStatusCode getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) override;
    bool hasAttribute_API(tagEnumAttributeId attributeId) override;
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag) override;
    tagEnumStatusCode setNodeId(const NodeIdStruct& nodeId, bool allowStringIdInNamespace0) override;
    using QxServerBaseNode::setNodeId;
    tagEnumStatusCode remove_API(bool removeTree) override;
    tagEnumStatusCode addReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId,
                                   bool allowExisting) override;
    using QxServerBaseNode::addReference;
    tagEnumStatusCode removeReferenceTo(QxServerBaseNode* target, NodeIdStruct* referenceTypeId) override;

    virtual bool getIsAbstract_API() const { return m_isAbstract; }
    virtual tagEnumStatusCode setIsAbstract_API(bool isAbstract);
    // The supertype with one reference for the caller, or null.
    virtual QxServerBaseNode* getBaseType_API();
    // The source of the first inverse HasSubtype when it is an object type.
    KwCmnPointer<QxServerBaseNode> getBaseType() const;

private:
    std::atomic<bool> m_isAbstract;  // set by the application, read by a Read without a lock
};

#endif
