/* The VariableType node class. A variable type carries the default value of
 * its instances with the DataType, ValueRank and ArrayDimensions they take
 * over, keeps the type map in step with its HasSubtype links to other
 * variable types, refuses removal while it or a subtype has instances and
 * keeps its NodeId while instances name it. ValueRank and ArrayDimensions
 * are kept in agreement by their setters, as with variables; a type declares
 * at most 1024 dimensions.
 *
 * Locking, as a variable's: the DataType and the shape (ValueRank with
 * ArrayDimensions, a QxNodeShape) are stored under the lifetime lock and
 * read under it, the shape in one hold; the value is stored under the
 * lifetime lock, the struct access lock and the node's value lock
 * (QxValueLock), and a Read copies it under the value lock alone. */
#ifndef QXSERVERVARIABLETYPE_H_
#define QXSERVERVARIABLETYPE_H_

#include <atomic>

#include "core/server/qxnodeshape.h"
#include "core/server/qxserverbasenode.h"
#include "core/types/datavaluestruct.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxServerVariableType : public QxServerBaseNode {
public:
    static constexpr unsigned int cNodeClass = 16;

    QxServerVariableType();
    explicit QxServerVariableType(void* twin);
    ~QxServerVariableType() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerVariableType; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerVariableType; }
    unsigned int getNodeClass_API() const override { return cNodeClass; }

    // Frees the dimensions (the rank stays), leaves the type map, then removes every reference.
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
    virtual DataValueStruct* getDataValueHandle_API() { return &m_value; }
    virtual tagEnumStatusCode setDataValue_API(const DataValueStruct* value);
    // Under the lifetime lock, as the other readers of the shape.
    virtual int getValueRank_API() const;
    // The dimensions follow the rank in the same hold of the lifetime lock; BadOutOfMemory leaves both.
    virtual tagEnumStatusCode setValueRank_API(int valueRank);
    // The record itself: a reader that may meet a concurrent set holds the lifetime lock while it looks.
    virtual NodeIdStruct* getDataTypeHandle_API() { return &m_dataType; }
    virtual tagEnumStatusCode setDataType_API(const NodeIdStruct* dataType, bool check);
    // A copy of the lengths from QxAllocateMemory that the caller frees; 0 and null without dimensions.
    virtual tagEnumStatusCode getArrayDimensions_API(unsigned int* count, unsigned int** dimensions) const;
    virtual tagEnumStatusCode setArrayDimensions_API(unsigned int count, unsigned int* dimensions);
    // The supertype with one reference for the caller, or null.
    virtual QxServerBaseNode* getBaseType_API();

    // As getDataTypeHandle_API: looked at under the lifetime lock.
    const NodeIdStruct* getDataTypeId() const { return &m_dataType; }
    unsigned int getArrayDimensionCount() const;
    // ValueRank and ArrayDimensions copied in one hold of the lifetime lock; BadOutOfMemory leaves out as it was.
    tagEnumStatusCode getShape(QxNodeShape& out) const;
    // The source of the first inverse HasSubtype when it is a variable type.
    KwCmnPointer<QxServerBaseNode> getBaseType() const;

private:
    void init();
    // Resets the default value when it fits neither the rank nor the dimensions.
    void resetValueAfterShapeChange();

    /* The flag first: it fills the base's last word, where the shape (the
     * rank's int beside the lengths' pointer) would not fit, so the record
     * keeps its size. */
    std::atomic<bool> m_isAbstract;  // set by the application, read by a Read without a lock
    NodeIdStruct m_dataType;
    QxNodeShape m_shape;  // under the lifetime lock
    DataValueStruct m_value;
};

#endif
