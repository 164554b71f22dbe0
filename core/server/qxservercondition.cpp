#include "core/server/qxservercondition.h"

#include "capi/QxCallbackTables.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

tagEnumStatusCode QxServerCondition::init_API(NodeIdStruct* typeId) {
    NodeIdStruct conditionType;
    conditionType.setNumeric_API(0, 2782);
    return QxServerBaseEvent::init_API(typeId != nullptr ? typeId : &conditionType);
}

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

void QxServerCondition::onVariableChanged_Callback(QxServerVariable* variable, DataValueStruct* value) {
    const QxSConditionOnVariableChangedFunction callback =
        QxServerCallback(s_QxServerCallbacks.m_QxSConditionOnVariableChanged);
    if (callback == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid callback handle for m_QxSConditionOnVariableChanged!");
        return;
    }
    callback(this, variable, value);
}
