#include "core/application/ApiObject.h"

#include <new>
#include <vector>

namespace {

bool HoldsLifetimeLock() { return s_LifeTimeSemaphore != nullptr && s_LifeTimeSemaphore->isOwnedByCurrentThread(); }

/* The twins this thread let go while it held the lifetime lock. A thread
 * that ends with some (a scope was missing) lets them go on its way out. */
struct DeferredTwins {
    std::vector<void*> twins;
    void drain() {
        while (!twins.empty()) {
            void* twin = twins.back();
            twins.pop_back();
            const QxObjectFunction letGo = QxCommonCallback(s_QxCommonCallbacks.m_QxUnlockObject);
            if (letGo != nullptr) letGo(twin);
        }
    }
    ~DeferredTwins() {
        if (!HoldsLifetimeLock()) drain();
    }
};
thread_local DeferredTwins t_deferred;

}  // namespace

void ApiObject::letGoTwin(void* held) {
    if (HoldsLifetimeLock()) {
        try {
            t_deferred.twins.push_back(held);
            return;
        } catch (const std::bad_alloc&) {
            // No room to wait: let it go now, under the lock, as a last resort.
        }
    } else {
        t_deferred.drain();
    }
    const QxObjectFunction letGo = QxCommonCallback(s_QxCommonCallbacks.m_QxUnlockObject);
    if (letGo != nullptr) letGo(held);
}

DeferredTwinRelease::~DeferredTwinRelease() {
    if (!HoldsLifetimeLock()) t_deferred.drain();
}

ApiObject::~ApiObject() = default;

bool ApiObject::isOfType(tagEnumApiClassType /*type*/) const { return false; }

long ApiObject::addCoreRef() { return addRef(); }

long ApiObject::releaseCoreRef() { return release(); }
