#include "capi/QxApiObjectRegistry.h"

#include "core/server/qxserverbasenode.h"
#include "core/types/nodeidstruct.h"
#include "nalto_log.h"
#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

void lockIfThere(NaltoUtil::Sync* lock) {
    if (lock != nullptr) lock->lock();
}
void unlockIfThere(NaltoUtil::Sync* lock) {
    if (lock != nullptr) lock->unlock();
}

void invalidSlot(const char* source, const char* slotName) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, source,
                  "Invalid callback handle for " << slotName << "!");
}

// What the create slot is given for a class code.
enum class CreationArguments { None, NodeId, NodeIdAndTypeDefinition };

CreationArguments creationArgumentsOf(unsigned int code) {
    if (code == ApiClassType_ServerVariable || code == ApiClassType_ServerObject) {
        return CreationArguments::NodeIdAndTypeDefinition;
    }
    if (code >= ApiClassType_ServerMethod && code <= ApiClassType_ServerVariableType) return CreationArguments::NodeId;
    if (code == ApiClassType_ServerConditionEnable || code == ApiClassType_ServerConditionDisable ||
        (code >= ApiClassType_ServerShelvedStateMachineTimedShelve && code <= ApiClassType_ServerConditionRefresh) ||
        code == ApiClassType_ServerGetMonitoredItems) {
        return CreationArguments::NodeId;
    }
    if ((code >= ApiClassType_ServerBaseEvent && code <= ApiClassType_ServerShelvedStateMachine) ||
        code == ApiClassType_ServerState || code == ApiClassType_ServerTransition ||
        code == ApiClassType_ServerLimitAlarm ||
        (code >= ApiClassType_ServerExclusiveLimitAlarm && code <= ApiClassType_ServerNonExclusiveRateOfChangeAlarm) ||
        code == ApiClassType_ServerDictionaryVariable ||
        (code >= ApiClassType_ServerVariableDataAccessFirst && code <= ApiClassType_ServerVariableDataAccessLast)) {
        return CreationArguments::NodeIdAndTypeDefinition;
    }
    return CreationArguments::None;
}

// Called under the lifetime lock, for an object without a twin.
void* createTwin(ApiObject* object, QxCreateApiObjectFunction create, const ByteStringStruct* extension) {
    const CreationArguments arguments = creationArgumentsOf(QxBGetObjectType(object));
    QxServerBaseNode* node =
        arguments == CreationArguments::None ? nullptr : dynamic_cast<QxServerBaseNode*>(object);
    if (node == nullptr) return create(object, nullptr, nullptr, nullptr);
    NodeIdStruct typeDefinition;
    if (arguments == CreationArguments::NodeIdAndTypeDefinition &&
        QxStatusIsBad(node->getTypeDefinitionId(&typeDefinition))) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "CApi",
                      "The object or variable at NodeId \"" << node->getNodeIdHandle_API()->toString()
                                                             << "\" doesn't have a type definition.");
        typeDefinition.clear();
    }
    return create(object, node->getNodeIdHandle_API(), &typeDefinition, extension);
}

}  // namespace

void QxRegisterApiObject(void* coreObject, void* apiObject) {
    if (coreObject == nullptr) return;
    ApiObject* object = static_cast<ApiObject*>(coreObject);
    object->addCoreRef();
    // The twin link is read under the same lock by registerApiObject.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    object->setApiObject(apiObject);
}

void QxUnregisterApiObject(void* coreObject) {
    if (coreObject == nullptr) return;
    ApiObject* object = static_cast<ApiObject*>(coreObject);
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        object->setApiObject(nullptr);
    }
    object->releaseCoreRef();
}

tagEnumApiClassType QxBGetObjectType(void* coreObject) {
    if (coreObject == nullptr) return ApiClassType_None;
    return static_cast<ApiObject*>(coreObject)->getApiObjectType();
}

void QxLockLifetimeSemaphore(void) { lockIfThere(s_LifeTimeSemaphore); }
void QxUnlockLifetimeSemaphore(void) { unlockIfThere(s_LifeTimeSemaphore); }
void QxLockStructSemaphore(void) { lockIfThere(s_structAccessSync); }
void QxUnlockStructSemaphore(void) { unlockIfThere(s_structAccessSync); }

void QxEnterUsage(void* coreObject) {
    if (coreObject != nullptr) lockIfThere(s_LifeTimeSemaphore);
}

void QxLeaveUsage(void* coreObject) {
    if (coreObject != nullptr) unlockIfThere(s_LifeTimeSemaphore);
}

unsigned int QxBAddRef(void* coreObject) {
    if (coreObject == nullptr) return 0;
    return static_cast<unsigned int>(static_cast<ApiObject*>(coreObject)->addCoreRef());
}

unsigned int QxBRelease(void* coreObject) {
    if (coreObject == nullptr) return 0;
    return static_cast<unsigned int>(static_cast<ApiObject*>(coreObject)->releaseCoreRef());
}

void* QxGetApiHandle(void* coreObject, bool releaseCoreRef) {
    return QxGetApiHandleExtended(coreObject, releaseCoreRef, nullptr);
}

void* QxGetApiHandleExtended(void* coreObject, bool releaseCoreRef, const ByteStringStruct* extension) {
    if (coreObject == nullptr) return nullptr;
    ApiObject* object = static_cast<ApiObject*>(coreObject);
    QxEnterUsage(object);
    void* twin = object->getApiObject();
    if (twin != nullptr) {
        const QxObjectFunction lock = QxCommonCallback(s_QxCommonCallbacks.m_QxLockObject);
        if (lock != nullptr) {
            lock(twin);
        } else {
            invalidSlot("CApi", "m_QxLockObject");
        }
    } else {
        const QxCreateApiObjectFunction create = QxCommonCallback(s_QxCommonCallbacks.m_QxCreateApiObject);
        if (create != nullptr) {
            twin = createTwin(object, create, extension);
        } else {
            invalidSlot("CApi", "m_QxCreateApiObject");
        }
    }
    // The object lives on until here through the caller's reference or the lock's holder.
    if (releaseCoreRef) object->releaseCoreRef();
    QxLeaveUsage(object);
    return twin;
}

unsigned int QxProtectApiObject(void* coreObject) {
    if (coreObject != nullptr) static_cast<ApiObject*>(coreObject)->registerApiObject();
    return 0;
}

unsigned int QxReleaseApiRef(void* coreObject, unsigned int* status) {
    if (status == nullptr) return OpcUa_BadInternalError;
    if (coreObject == nullptr) {
        *status = OpcUa_BadInvalidArgument;
        return 0;
    }
    *status = OpcUa_Good;
    ApiObject* object = static_cast<ApiObject*>(coreObject);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    void* twin = object->getApiObject();
    if (twin == nullptr) {
        *status = OpcUa_BadInvalidArgument;
        return 0;
    }
    const QxObjectFunction unlock = QxCommonCallback(s_QxCommonCallbacks.m_QxUnlockObject);
    if (unlock != nullptr) {
        unlock(twin);
    } else {
        invalidSlot("CApi", "m_QxUnlockObject");
    }
    return 0;
}
