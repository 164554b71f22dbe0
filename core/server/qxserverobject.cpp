#include "core/server/qxserverobject.h"

#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/datavaluestruct.h"
#include "opcua_statuscodes.h"

namespace {

const unsigned int cEventNotifier = 12;

const NodeIdStruct& HasTypeDefinitionId() {
    static const NodeIdStruct id = [] {
        NodeIdStruct number;
        number.setNumeric_API(0, QxIds::HasTypeDefinition);
        return number;
    }();
    return id;
}

}  // namespace

QxServerObject::QxServerObject() : QxServerBaseNode(cNodeClass), m_eventNotifier(0) {}

QxServerObject::QxServerObject(void* twin) : QxServerBaseNode(twin), m_eventNotifier(0) { m_nodeClass = cNodeClass; }

QxServerObject::~QxServerObject() {}

tagEnumStatusCode QxServerObject::getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) {
    if (static_cast<unsigned int>(attributeId) != cEventNotifier || out == nullptr)
        return QxServerBaseNode::getAttribute_API(attributeId, out);
    out->clear();
    out->m_value.setUInt8(m_eventNotifier);
    return QxStatus(OpcUa_Good);
}

bool QxServerObject::hasAttribute_API(tagEnumAttributeId attributeId) {
    return static_cast<unsigned int>(attributeId) == cEventNotifier || QxServerBaseNode::hasAttribute_API(attributeId);
}

tagEnumStatusCode QxServerObject::setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value,
                                               bool flag) {
    if (static_cast<unsigned int>(attributeId) != cEventNotifier)
        return QxServerBaseNode::setAttribute(attributeId, value, flag);
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const ValueStruct& v = value->m_value;
    if (v.getArrayType() != ValueStruct::ArrayTypeScalar || v.getDataType() != ValueStruct::DataTypeByte)
        return QxStatus(OpcUa_BadTypeMismatch);
    m_eventNotifier = static_cast<unsigned char>(v.getContentWord() & 0xFF);
    dataChanged(attributeId, *value);
    return QxStatus(OpcUa_Good);
}

const NodeIdStruct* QxServerObject::getTypeAddress() const {
    ServerReferenceFindData findData;
    if (QxStatusIsBad(findFirstNode(QxBrowseDirection::Forward, &HasTypeDefinitionId(), false, 0, &findData)))
        return nullptr;
    const QxServerBaseNode* type = findData.getTargetNode();
    return type != nullptr ? type->getNodeIdAddress2() : nullptr;
}

tagEnumStatusCode QxServerObject::getTypeDefinitionId(NodeIdStruct* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const NodeIdStruct* type = getTypeAddress();
    if (type == nullptr) return QxStatus(0x80000000u);
    return out->set(*type);
}

tagEnumStatusCode QxServerObject::initializeAttributeValues(QxServerBaseNode* source) {
    if (source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const NodeIdStruct* type = nullptr;
    if (source->getNodeClass_API() == QxNodeClass::Object)
        type = source->getTypeAddress();
    else if (source->getNodeClass_API() == QxNodeClass::ObjectType)
        type = source->getNodeIdAddress2();
    else
        return QxStatus(OpcUa_BadInvalidArgument);
    if (type != nullptr) {
        const NodeIdStruct typeId(*type);  // the source's record may move with its references
        addReference(&typeId, static_cast<tagEnumReferenceTypeId>(QxIds::HasTypeDefinition), false);
    }
    return QxServerBaseNode::initializeAttributeValues(source);
}

tagEnumStatusCode QxServerObject::setTypeId(unsigned short id) {
    return addReference(static_cast<tagEnumNumericNodeId>(id),
                        static_cast<tagEnumReferenceTypeId>(QxIds::HasTypeDefinition), false);
}

tagEnumStatusCode QxServerObject::init_API(NodeIdStruct* typeId) {
    NodeIdStruct defaultType;
    defaultType.setNumeric_API(0, 58);
    return QxServerBaseNode::init_API(typeId != nullptr ? typeId : &defaultType);
}
