#include "core/application/ApiObject.h"

#include "core/application/apiobjectlisting.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace {

/* The set of live objects beyond the lock-free buckets below, split by
 * address over shards so that threads that make, drop and look up objects
 * seldom meet on one lock. Each shard is an
 * open-addressing table of addresses (linear probing, erasure by shifting
 * the run back): entering an object costs no allocation of its own, only
 * the table's doubling now and then. Made on first use and never destroyed:
 * objects may be made before and dropped after the statics' lifetime, and
 * during the process's static destruction. */
constexpr std::size_t cLiveShards = 64;
constexpr std::size_t cLiveFirstCapacity = 64;
struct alignas(64) LiveShard {
    std::mutex lock;
    const void** slots = nullptr;  // capacity entries, null where empty
    std::size_t capacity = 0;      // 0 or a power of two
    std::size_t count = 0;

    std::size_t home(const void* object) const {
        std::uint64_t h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object)) >> 4;
        h *= 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h ^ (h >> 31)) & (capacity - 1);
    }
    // The slot holding object, or capacity when it is not held.
    std::size_t find(const void* object) const {
        if (capacity == 0) return capacity;
        for (std::size_t i = home(object);; i = (i + 1) & (capacity - 1)) {
            if (slots[i] == object) return i;
            if (slots[i] == nullptr) return capacity;
        }
    }
    void place(const void* object) {
        std::size_t i = home(object);
        while (slots[i] != nullptr) i = (i + 1) & (capacity - 1);
        slots[i] = object;
    }
    // Kept at most three quarters full; false when a larger table cannot be had.
    bool makeRoom() {
        if (capacity != 0 && (count + 1) * 4 <= capacity * 3) return true;
        const std::size_t larger = capacity == 0 ? cLiveFirstCapacity : capacity * 2;
        const void** fresh = new (std::nothrow) const void*[larger]();
        if (fresh == nullptr) return false;
        const void** old = slots;
        const std::size_t oldCapacity = capacity;
        slots = fresh;
        capacity = larger;
        for (std::size_t i = 0; i < oldCapacity; ++i)
            if (old[i] != nullptr) place(old[i]);
        delete[] old;
        return true;
    }
    bool insert(const void* object) {
        if (find(object) != capacity) return true;
        if (!makeRoom()) return false;
        place(object);
        ++count;
        return true;
    }
    void erase(const void* object) {
        std::size_t hole = find(object);
        if (hole == capacity) return;
        /* The entries after the hole up to the next empty slot move back into
         * it when their home does not lie cyclically within (hole, at]. */
        for (std::size_t at = (hole + 1) & (capacity - 1); slots[at] != nullptr; at = (at + 1) & (capacity - 1)) {
            const std::size_t wanted = home(slots[at]);
            const bool between = hole < at ? (wanted > hole && wanted <= at) : (wanted > hole || wanted <= at);
            if (between) continue;
            slots[hole] = slots[at];
            hole = at;
        }
        slots[hole] = nullptr;
        --count;
    }
};
/* Most objects are listed without a lock: a fixed table of buckets of
 * eight slots (one cache line each), a slot taken by a compare-and-swap from
 * empty and given back by a store. An address is in at most one place (a
 * bucket or its shard), and only its own object's end takes it out, so a
 * look-up that misses the bucket asks the shard. A full bucket sends the
 * object to its shard. Statically zeroed: usable before any constructor. */
constexpr std::size_t cFastSlotsPerBucket = 8;
constexpr std::size_t cFastBuckets = 4096;  // 32,768 slots, 256 KiB
struct alignas(64) FastBucket {
    std::atomic<const void*> slots[cFastSlotsPerBucket];
};
FastBucket g_fastBuckets[cFastBuckets];

FastBucket& fastBucketOf(const void* object) {
    std::uint64_t h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object)) >> 4;
    h *= 0xC2B2AE3D27D4EB4Full;
    return g_fastBuckets[static_cast<std::size_t>(h >> 40) % cFastBuckets];
}

bool takeFastSlot(const void* object) {
    FastBucket& bucket = fastBucketOf(object);
    for (std::atomic<const void*>& slot : bucket.slots) {
        const void* expected = nullptr;
        if (slot.load(std::memory_order_relaxed) == nullptr &&
            slot.compare_exchange_strong(expected, object, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool giveBackFastSlot(const void* object) {
    FastBucket& bucket = fastBucketOf(object);
    for (std::atomic<const void*>& slot : bucket.slots) {
        if (slot.load(std::memory_order_relaxed) == object) {
            slot.store(nullptr, std::memory_order_release);
            return true;
        }
    }
    return false;
}

bool inFastSlot(const void* object) {
    FastBucket& bucket = fastBucketOf(object);
    for (std::atomic<const void*>& slot : bucket.slots)
        if (slot.load(std::memory_order_acquire) == object) return true;
    return false;
}

LiveShard* liveShards() {
    static LiveShard* const shards = new LiveShard[cLiveShards];
    return shards;
}

LiveShard& liveShardOf(const void* object) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(object);
    return liveShards()[((address >> 4) ^ (address >> 12)) % cLiveShards];
}

// Enters an address into the set: a free slot of its bucket, else its shard.
void enlistAddress(const void* object) {
    if (takeFastSlot(object)) return;
    LiveShard& shard = liveShardOf(object);
    bool listed = true;
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        listed = shard.insert(object);
    }
    // Without room to be listed the object works on, but no flat handle reaches it.
    if (!listed) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ApiObject",
                      "No memory to list a new object; its handle will be refused");
    }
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

ApiObject::ApiObject() : m_apiObject(nullptr), m_listed(true) { enlist(); }

ApiObject::ApiObject(void* apiObject) : m_apiObject(apiObject), m_listed(true) { enlist(); }

ApiObject::~ApiObject() {
    if (m_listed) delist();
}

void ApiObject::enlist() { enlistAddress(this); }

void ApiObject::delist() {
    if (giveBackFastSlot(this)) return;
    LiveShard& shard = liveShardOf(this);
    std::lock_guard<std::mutex> guard(shard.lock);
    shard.erase(this);
}

bool ApiObject::isLive(const void* handle) {
    if (handle == nullptr) return false;
    if (inFastSlot(handle)) return true;
    LiveShard& shard = liveShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.lock);
    return shard.find(handle) != shard.capacity;
}

bool ApiObject::isOfType(tagEnumApiClassType /*type*/) const { return false; }

long ApiObject::addCoreRef() { return addRef(); }

long ApiObject::releaseCoreRef() { return release(); }

namespace ApiObjectListing {

void enlist(ApiObject* object) {
    if (object->m_listed) return;
    enlistAddress(object);
    object->m_listed = true;
}

std::size_t liveCount() {
    std::size_t count = 0;
    for (FastBucket& bucket : g_fastBuckets)
        for (std::atomic<const void*>& slot : bucket.slots)
            if (slot.load(std::memory_order_acquire) != nullptr) ++count;
    LiveShard* const shards = liveShards();
    for (std::size_t i = 0; i < cLiveShards; ++i) {
        LiveShard& shard = shards[i];
        std::lock_guard<std::mutex> guard(shard.lock);
        count += shard.count;
    }
    return count;
}

}  // namespace ApiObjectListing
