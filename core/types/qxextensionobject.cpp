#include "qxextensionobject.h"

#include "opcua_memory.h"
#include "qx_memory.h"
#include "structcompare.h"
#include "valuestruct.h"

QxExtensionObject::QxExtensionObject()
    : m_kind(KindEmpty), m_pDescription(nullptr), m_fieldCount(0), m_pFieldValues(nullptr), m_copyFlag(0) {}

QxExtensionObject::QxExtensionObject(const QxExtensionObject& other) : QxExtensionObject() { set(other, false); }

QxExtensionObject& QxExtensionObject::operator=(const QxExtensionObject& other) {
    set(other, m_copyFlag != 0);
    return *this;
}

void QxExtensionObject::clear() {
    m_encodingNodeId.clear();
    m_rawData.clear();
    for (unsigned int i = 0; i < m_fieldCount && m_pFieldValues != nullptr; ++i) m_pFieldValues[i].clear();
    QxFreeMemory(m_pFieldValues);
    m_pFieldValues = nullptr;
    m_fieldCount = 0;
    m_pDescription = nullptr;
    m_kind = KindEmpty;
}

tagEnumStatusCode QxExtensionObject::set(const QxExtensionObject& other, bool copyFlag) {
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    m_copyFlag = copyFlag ? 1 : 0;
    if (other.m_kind == KindFieldValues) return QxStatus(OpcUa_BadNotSupported);
    if (other.m_kind != KindEmpty && other.m_kind != KindRawData) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode status = m_encodingNodeId.set(other.m_encodingNodeId);
    if (!QxStatusIsBad(status)) status = m_rawData.set(other.m_rawData);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_kind = other.m_kind;
    return status;
}

tagEnumStatusCode QxExtensionObject::set(const OpcUa_ExtensionObject& source, bool copyFlag) {
    clear();
    m_copyFlag = copyFlag ? 1 : 0;
    if (source.Encoding == OpcUa_ExtensionObjectEncoding_None) return m_encodingNodeId.set(source.TypeId.NodeId);
    if (source.Encoding != OpcUa_ExtensionObjectEncoding_Binary) return QxStatus(OpcUa_BadDataEncodingUnsupported);
    tagEnumStatusCode status = m_encodingNodeId.set(source.TypeId.NodeId);
    if (!QxStatusIsBad(status)) status = m_rawData.set(source.Body.Binary);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_kind = KindRawData;
    return status;
}

tagEnumStatusCode QxExtensionObject::get(OpcUa_ExtensionObject& target,
                                         const std::vector<std::string>& /*preferredLocales*/) const {
    OpcUa_ExtensionObject_Clear(&target);
    if (m_kind == KindFieldValues) return QxStatus(OpcUa_BadNotSupported);
    if (m_kind != KindEmpty && m_kind != KindRawData) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode status = m_encodingNodeId.get(target.TypeId.NodeId);
    if (!QxStatusIsBad(status) && m_kind == KindRawData) {
        target.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
        status = m_rawData.get(target.Body.Binary);
    }
    if (QxStatusIsBad(status)) OpcUa_ExtensionObject_Clear(&target);
    return status;
}

tagEnumStatusCode QxExtensionObject::setRawData(const NodeIdStruct& encodingNodeId, const ByteStringStruct& body) {
    // Copy first: the arguments may be this object's own fields.
    NodeIdStruct id;
    ByteStringStruct bytes;
    tagEnumStatusCode status = id.set(encodingNodeId);
    if (!QxStatusIsBad(status)) status = bytes.set(body);
    clear();
    if (QxStatusIsBad(status)) return status;
    status = m_encodingNodeId.set(id);
    if (!QxStatusIsBad(status)) status = m_rawData.set(bytes);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_kind = KindRawData;
    return status;
}

tagEnumStatusCode QxExtensionObject::getRawData(NodeIdStruct& encodingNodeId, ByteStringStruct& body) const {
    encodingNodeId.clear();
    body.clear();
    if (m_kind == KindFieldValues) return QxStatus(OpcUa_BadNotSupported);
    tagEnumStatusCode status = encodingNodeId.set(m_encodingNodeId);
    if (!QxStatusIsBad(status) && m_kind == KindRawData) status = body.set(m_rawData);
    if (QxStatusIsBad(status)) {
        encodingNodeId.clear();
        body.clear();
    }
    return status;
}

tagEnumStatusCode QxExtensionObject::getFieldValues(QxStructuredDataTypeDescription* /*description*/,
                                                    std::vector<ValueStruct*>& /*values*/, bool copy) const {
    if (m_kind == KindEmpty || (m_kind == KindFieldValues && !copy)) return QxStatus(OpcUa_Good);
    return QxStatus(OpcUa_BadNotSupported);
}

int QxExtensionObject::compare(const QxExtensionObject* other) const {
    if (other == nullptr) return 1;
    int result = m_encodingNodeId.compare(&other->m_encodingNodeId);
    if (result != 0) return result;
    if (m_kind != other->m_kind) return static_cast<int>(m_kind) - static_cast<int>(other->m_kind);
    if (m_kind == KindRawData) return m_rawData.compare(other->m_rawData);
    if (m_kind != KindFieldValues) return 0;
    if (m_pDescription != other->m_pDescription) {
        if (m_pDescription == nullptr) return -1;
        if (other->m_pDescription == nullptr) return 1;
    }
    if (m_fieldCount != other->m_fieldCount) return StructCompare::Value(m_fieldCount, other->m_fieldCount);
    for (unsigned int i = 0; i < m_fieldCount && m_pFieldValues != nullptr && other->m_pFieldValues != nullptr; ++i) {
        result = m_pFieldValues[i].compare(&other->m_pFieldValues[i]);
        if (result != 0) return result;
    }
    return 0;
}

std::string QxExtensionObject::toString() const {
    std::string text = "Type: " + m_encodingNodeId.toString() + ", ";
    switch (m_kind) {
    case KindRawData:
        return text + "RawData: " + m_rawData.toString();
    case KindEmpty:
        return text + "Empty: ";
    case KindFieldValues:
        return text + "Field Values: ";
    default:
        return text + "Invalid: ";
    }
}
