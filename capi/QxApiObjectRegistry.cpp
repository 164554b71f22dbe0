#include "capi/QxApiObjectRegistry.h"

#include "nalto_sync.h"
#include "qx_statics.h"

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
