#include "core/server/qxservervariable.h"

#include "opcua_statuscodes.h"

using NaltoUtil::SyncLock;

QxServerVariable::QxServerVariable()
    : QxServerBaseNode(cNodeClass), m_writeCount(0), m_accessLevel(1), m_accessGroupKey(0) {}

QxServerVariable::~QxServerVariable() {}

tagEnumStatusCode QxServerVariable::setDataValue_API(const DataValueStruct* value) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    const tagEnumStatusCode status = m_dataValue.set(*value);
    ++m_writeCount;
    return status;
}

DataValueStruct QxServerVariable::getDataValue() {
    SyncLock guard(m_lock);
    return m_dataValue;
}

unsigned long long QxServerVariable::getWriteCount() {
    SyncLock guard(m_lock);
    return m_writeCount;
}
