#include "core/application/ApiObject.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

/* The set of live objects, split by address over shards so that threads that
 * make, drop and look up objects seldom meet on one lock. Made on first use
 * and never destroyed: objects may be made before and dropped after the
 * statics' lifetime, and during the process's static destruction. */
constexpr std::size_t cLiveShards = 64;
struct alignas(64) LiveShard {
    std::mutex lock;
    std::unordered_set<const void*> objects;
};
LiveShard& liveShardOf(const void* object) {
    static LiveShard* const shards = new LiveShard[cLiveShards];
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(object);
    return shards[((address >> 4) ^ (address >> 12)) % cLiveShards];
}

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

ApiObject::ApiObject() : m_apiObject(nullptr) { enlist(); }

ApiObject::ApiObject(void* apiObject) : m_apiObject(apiObject) { enlist(); }

ApiObject::~ApiObject() { delist(); }

void ApiObject::enlist() {
    LiveShard& shard = liveShardOf(this);
    bool listed = true;
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        try {
            shard.objects.insert(this);
        } catch (const std::bad_alloc&) {
            listed = false;
        }
    }
    // Without room to be listed the object works on, but no flat handle reaches it.
    if (!listed) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ApiObject",
                      "No memory to list a new object; its handle will be refused");
    }
}

void ApiObject::delist() {
    LiveShard& shard = liveShardOf(this);
    std::lock_guard<std::mutex> guard(shard.lock);
    shard.objects.erase(this);
}

bool ApiObject::isLive(const void* handle) {
    if (handle == nullptr) return false;
    LiveShard& shard = liveShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.lock);
    return shard.objects.count(handle) != 0;
}

bool ApiObject::isOfType(tagEnumApiClassType /*type*/) const { return false; }

long ApiObject::addCoreRef() { return addRef(); }

long ApiObject::releaseCoreRef() { return release(); }
