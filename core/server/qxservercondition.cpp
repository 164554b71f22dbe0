#include "core/server/qxservercondition.h"

#include "opcua_statuscodes.h"
#include "qx_statics.h"

tagEnumStatusCode QxServerCondition::getTrunk_API(QxServerCondition** trunk) {
    if (trunk == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    QxServerCondition* answer = m_trunk.isNull() ? this : m_trunk.get();
    answer->addRef();
    *trunk = answer;
    return QxStatus(OpcUa_Good);
}

void QxServerCondition::setTrunk(QxServerCondition* trunk) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    m_trunk = trunk == this ? nullptr : trunk;
}
