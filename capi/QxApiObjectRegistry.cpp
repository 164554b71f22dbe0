#include "capi/QxApiObjectRegistry.h"

#include "capi/QxHandles.h"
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

// Reported only when a layer of twins is there to have left the slot empty.
void invalidSlot(const char* source, const char* slotName) {
    if (!QxTwinLayerAdvised()) return;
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

thread_local int t_missingTypeDefinitionReported = 0;

// Called without the lifetime lock, for an object that had no twin when looked up.
void* createTwin(ApiObject* object, QxCreateApiObjectFunction create, const ByteStringStruct* extension) {
    const CreationArguments arguments = creationArgumentsOf(QxBGetObjectType(object));
    QxServerBaseNode* node =
        arguments == CreationArguments::None ? nullptr : dynamic_cast<QxServerBaseNode*>(object);
    if (node == nullptr) return create(object, nullptr, nullptr, nullptr);
    NodeIdStruct typeDefinition;
    if (arguments == CreationArguments::NodeIdAndTypeDefinition &&
        QxStatusIsBad(node->getTypeDefinitionId(&typeDefinition))) {
        if (t_missingTypeDefinitionReported == 0)
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "CApi",
                      "The object or variable at NodeId \"" << node->getNodeIdHandle_API()->toString()
                                                             << "\" doesn't have a type definition.");
        typeDefinition.clear();
    }
    return create(object, node->getNodeIdHandle_API(), &typeDefinition, extension);
}

/* A twin that this thread's create slot is making for a core object, outside
 * the lifetime lock. The creator registers its new twin as usual; that
 * registration is held back here, not linked, until the creating call has
 * taken the lock again and seen that no other thread linked a twin
 * meanwhile. A twin that lost such a race is let go on this thread through
 * the unlock slot; its unregistration gives its core reference back without
 * touching the link, which belongs to the winner. */
struct Creation {
    ApiObject* object;
    void* registered;
};
thread_local Creation* t_creation = nullptr;

Creation* creationOf(const void* coreObject) {
    return t_creation != nullptr && t_creation->object == coreObject ? t_creation : nullptr;
}

// Runs fn with this thread's creation record set to creation, nesting.
template <typename F>
void withCreation(Creation& creation, F fn) {
    Creation* const outer = t_creation;
    t_creation = &creation;
    fn();
    t_creation = outer;
}

// The caller holds the lifetime lock.
void lockTwin(void* twin) {
    const QxObjectFunction lock = QxCommonCallback(s_QxCommonCallbacks.m_QxLockObject);
    if (lock != nullptr) {
        lock(twin);
    } else {
        invalidSlot("CApi", "m_QxLockObject");
    }
}

}  // namespace

QxMissingTypeDefinitionReported::QxMissingTypeDefinitionReported() { ++t_missingTypeDefinitionReported; }
QxMissingTypeDefinitionReported::~QxMissingTypeDefinitionReported() { --t_missingTypeDefinitionReported; }

void QxRegisterApiObject(void* coreObject, void* apiObject) {
    ApiObject* object = QxHandles::live(coreObject);
    if (object == nullptr) return;
    object->addCoreRef();
    if (Creation* creation = creationOf(coreObject)) {
        creation->registered = apiObject;
        return;
    }
    // The twin link is read under the same lock by registerApiObject.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    object->setApiObject(apiObject);
}

void QxUnregisterApiObject(void* coreObject) {
    ApiObject* object = QxHandles::live(coreObject);
    if (object == nullptr) return;
    if (Creation* creation = creationOf(coreObject)) {
        // A twin that was never linked: the link is another's or empty.
        creation->registered = nullptr;
    } else {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        object->setApiObject(nullptr);
    }
    object->releaseCoreRef();
}

tagEnumApiClassType QxBGetObjectType(void* coreObject) {
    ApiObject* object = QxHandles::live(coreObject);
    return object == nullptr ? ApiClassType_None : object->getApiObjectType();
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
    ApiObject* object = QxHandles::live(coreObject);
    return object == nullptr ? 0 : static_cast<unsigned int>(object->addCoreRef());
}

unsigned int QxBRelease(void* coreObject) {
    ApiObject* object = QxHandles::live(coreObject);
    return object == nullptr ? 0 : static_cast<unsigned int>(object->releaseCoreRef());
}

void* QxGetApiHandle(void* coreObject, bool releaseCoreRef) {
    return QxGetApiHandleExtended(coreObject, releaseCoreRef, nullptr);
}

void* QxGetApiHandleExtended(void* coreObject, bool releaseCoreRef, const ByteStringStruct* extension) {
    ApiObject* object = QxHandles::live(coreObject);
    if (object == nullptr) return nullptr;
    QxEnterUsage(object);
    void* twin = object->getApiObject();
    const QxCreateApiObjectFunction create =
        twin == nullptr ? QxCommonCallback(s_QxCommonCallbacks.m_QxCreateApiObject) : nullptr;
    if (twin != nullptr) {
        lockTwin(twin);
    } else if (create == nullptr) {
        invalidSlot("CApi", "m_QxCreateApiObject");
    }
    QxLeaveUsage(object);

    if (create != nullptr) {
        /* The create slot may reach a creator that the application installed,
         * which must not run under a process-wide lock; the object lives on
         * meanwhile through the caller's reference. */
        Creation creation{object, nullptr};
        void* created = nullptr;
        withCreation(creation, [&] { created = createTwin(object, create, extension); });
        void* loser = nullptr;
        QxEnterUsage(object);
        void* linked = object->getApiObject();
        if (linked == nullptr) {
            if (creation.registered != nullptr) object->setApiObject(creation.registered);
            twin = created;
        } else {
            // Another thread linked a twin while this one was creating: that one is the twin.
            lockTwin(linked);
            twin = linked;
            loser = created;
        }
        QxLeaveUsage(object);
        if (loser != nullptr) {
            const QxObjectFunction unlock = QxCommonCallback(s_QxCommonCallbacks.m_QxUnlockObject);
            if (unlock != nullptr) {
                withCreation(creation, [&] { unlock(loser); });
            } else {
                invalidSlot("CApi", "m_QxUnlockObject");
            }
        }
    }
    // The object lives on until here through the caller's reference or the twin's.
    if (releaseCoreRef) object->releaseCoreRef();
    return twin;
}

unsigned int QxProtectApiObject(void* coreObject) {
    ApiObject* object = QxHandles::live(coreObject);
    if (object != nullptr) object->registerApiObject();
    return 0;
}

unsigned int QxReleaseApiRef(void* coreObject, unsigned int* status) {
    if (status == nullptr) return OpcUa_BadInternalError;
    ApiObject* object = QxHandles::live(coreObject);
    if (object == nullptr) {
        *status = OpcUa_BadInvalidArgument;
        return 0;
    }
    *status = OpcUa_Good;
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
