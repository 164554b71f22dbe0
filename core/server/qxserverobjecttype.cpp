/*
 * Implements a type node with an IsAbstract flag and routes the operations that affect the type
 * map to helpers inherited from QxServerBaseNode. Changes of NodeId, removal and references go
 * through the type variants of those helpers, so a call straight to the base version would bypass
 * the type rules. Both clear and the destructor take the node out of the type map before its base
 * part is torn down.
 */
#include "core/server/qxserverobjecttype.h"

#include "core/types/datavaluestruct.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {
const unsigned int cIsAbstract = 8;
}

QxServerObjectType::QxServerObjectType() : QxServerBaseNode(cNodeClass), m_isAbstract(false) {}

QxServerObjectType::QxServerObjectType(void* twin) : QxServerBaseNode(twin), m_isAbstract(false) {
    m_nodeClass = cNodeClass;
}

QxServerObjectType::~QxServerObjectType() {
    // The type map holds the address of m_nodeId: no entry may outlive the node.
    removeTypeDependencies();
}

void QxServerObjectType::clear() {
    // Held across both steps, so that no other holder of the lock finds the node out of the type
    // map but still with its references.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    removeTypeDependencies();
    QxServerBaseNode::clear();
}

tagEnumStatusCode QxServerObjectType::getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) {
    if (static_cast<unsigned int>(attributeId) != cIsAbstract || out == nullptr)
        return QxServerBaseNode::getAttribute_API(attributeId, out);
    out->clear();
    out->m_value.setBoolean(getIsAbstract_API());
    return QxStatus(OpcUa_Good);
}

bool QxServerObjectType::hasAttribute_API(tagEnumAttributeId attributeId) {
    return static_cast<unsigned int>(attributeId) == cIsAbstract || QxServerBaseNode::hasAttribute_API(attributeId);
}

tagEnumStatusCode QxServerObjectType::setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value,
                                                   bool flag) {
    if (static_cast<unsigned int>(attributeId) != cIsAbstract)
        return QxServerBaseNode::setAttribute(attributeId, value, flag);
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const ValueStruct& v = value->m_value;
    // A wrong type or an array is refused before the store, so the old flag stays.
    if (v.getArrayType() != ValueStruct::ArrayTypeScalar || v.getDataType() != ValueStruct::DataTypeBoolean)
        return QxStatus(OpcUa_BadTypeMismatch);
    m_isAbstract = v.getBoolean();
    // Told after the store, so that an item reading the attribute gets the new flag.
    dataChanged(attributeId, *value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerObjectType::setIsAbstract_API(bool isAbstract) {
    m_isAbstract = isAbstract;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerObjectType::setNodeId(const NodeIdStruct& nodeId, bool allowStringIdInNamespace0) {
    return setTypeNodeId(nodeId, allowStringIdInNamespace0);
}

tagEnumStatusCode QxServerObjectType::remove_API(bool removeTree) { return removeTypeNode(removeTree); }

tagEnumStatusCode QxServerObjectType::addReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId,
                                                   bool allowExisting) {
    // The class type tells the shared helper which kind of node counts as a type here;
    // removeReferenceTo has to pass the same one.
    return addTypeReference(target, referenceTypeId, allowExisting, ApiClassType_ServerObjectType);
}

tagEnumStatusCode QxServerObjectType::removeReferenceTo(QxServerBaseNode* target, NodeIdStruct* referenceTypeId) {
    return removeTypeReferenceTo(target, referenceTypeId, ApiClassType_ServerObjectType);
}

KwCmnPointer<QxServerBaseNode> QxServerObjectType::getBaseType() const { return findBaseType(cNodeClass); }

QxServerBaseNode* QxServerObjectType::getBaseType_API() {
    KwCmnPointer<QxServerBaseNode> base = getBaseType();
    if (base.isNull()) return nullptr;
    // The local pointer gives up its reference on return; this extra one passes to the caller, who
    // must release it.
    base->addRef();
    return base.get();
}
