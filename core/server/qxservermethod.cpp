#include "core/server/qxservermethod.h"

#include "core/application/qxapplication.h"
#include "core/server/qxservermethodcallrequest.h"
#include "core/types/datavaluestruct.h"
#include "opcua_statuscodes.h"

namespace {
const unsigned int cExecutable = 21, cUserExecutable = 22;
}

QxServerMethod::QxServerMethod() : QxServerBaseNode(cNodeClass), m_accessGroupKey(0), m_executable(true) {}

QxServerMethod::QxServerMethod(void* twin) : QxServerBaseNode(twin), m_accessGroupKey(0), m_executable(true) {
    m_nodeClass = cNodeClass;
}

QxServerMethod::~QxServerMethod() {}

tagEnumStatusCode QxServerMethod::getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if ((id != cExecutable && id != cUserExecutable) || out == nullptr)
        return QxServerBaseNode::getAttribute_API(attributeId, out);
    out->clear();
    out->m_value.setBoolean(m_executable);
    return QxStatus(OpcUa_Good);
}

bool QxServerMethod::hasAttribute_API(tagEnumAttributeId attributeId) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    return id == cExecutable || id == cUserExecutable || QxServerBaseNode::hasAttribute_API(attributeId);
}

tagEnumStatusCode QxServerMethod::setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value,
                                               bool flag) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if (id == cUserExecutable) return QxStatus(OpcUa_BadNotWritable);
    if (id != cExecutable) return QxServerBaseNode::setAttribute(attributeId, value, flag);
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const ValueStruct& v = value->m_value;
    if (v.getArrayType() != ValueStruct::ArrayTypeScalar || v.getDataType() != ValueStruct::DataTypeBoolean)
        return QxStatus(OpcUa_BadTypeMismatch);
    m_executable = v.getBoolean();
    dataChanged(attributeId, *value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerMethod::isAttributeWritable(tagEnumAttributeId attributeId, unsigned int mask) {
    if (static_cast<unsigned int>(attributeId) == cUserExecutable) return QxStatus(OpcUa_BadNotWritable);
    return QxServerBaseNode::isAttributeWritable(attributeId, mask);
}

tagEnumStatusCode QxServerMethod::initializeAttributeValues(QxServerBaseNode* source) {
    if (source == nullptr || source->getNodeClass_API() != cNodeClass) return QxStatus(OpcUa_BadInvalidArgument);
    QxServerMethod* method = dynamic_cast<QxServerMethod*>(source);
    if (method == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    setExecutable_API(method->getExecutable_API());
    return QxServerBaseNode::initializeAttributeValues(source);
}

tagEnumStatusCode QxServerMethod::setExecutable_API(bool executable) {
    m_executable = executable;
    ValueStruct value;
    value.setBoolean(executable);
    reportAttributeChange(static_cast<tagEnumAttributeId>(cExecutable), value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerMethod::setAccessGroupKey_API(unsigned int key) {
    m_accessGroupKey = static_cast<unsigned short>(key & 0xFFFFu);
    return QxStatus(OpcUa_Good);
}

bool QxServerMethod::getUserExecutable_API(unsigned int userGroupIndex) {
    if (m_accessGroupKey == 0) return m_executable;
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    unsigned char accessByte = 0;
    if (application.isNull() ||
        QxStatusIsBad(application->getUserAccessLevel_API(m_accessGroupKey, userGroupIndex, accessByte)))
        return false;
    // The same byte's low seven bits are the user access level of variables in the group.
    return (accessByte & 0x80u) != 0;
}

tagEnumStatusCode QxServerMethod::executeRequest_API(QxServerMethodCallTransaction*,
                                                     QxServerMethodCallRequest* request) {
    if (request != nullptr) {
        request->setStatusCode_API(QxStatus(OpcUa_BadNotImplemented));
        request->complete_API();
    }
    return QxStatus(OpcUa_BadNotImplemented);
}
