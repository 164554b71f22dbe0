#include "core/server/qxheapreturn.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "nalto_heldlocks.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// 0: no trim runs; 1: one runs; 2: one runs and another answer asked meanwhile.
std::atomic<int> g_state{0};
std::atomic<unsigned long long> g_trims{0};
// A large answer was given up on a thread that held a lock: the next call without one trims.
std::atomic<bool> g_owed{false};
}  // namespace

namespace QxHeapReturn {

void afterLargeAnswer(unsigned long long bytes) {
    if (bytes < cTrimAfterBytes && !g_owed.load(std::memory_order_acquire)) return;
    /* The last reference to a transaction may go under one of the library's
     * locks, and a trim walks every arena: it is owed to the next answer that
     * ends with no lock held, small or large, rather than run under the lock. */
    if (NaltoUtil::HeldLocks::count() != 0) {
        g_owed.store(true, std::memory_order_release);
        return;
    }
    g_owed.store(false, std::memory_order_release);
    // Ask: 0 to 1 (this thread runs it), 1 to 2 (the running one runs it again), 2 stays.
    int state = g_state.load(std::memory_order_acquire);
    while (state != 2 && !g_state.compare_exchange_weak(state, state == 0 ? 1 : 2, std::memory_order_acq_rel)) {
    }
    if (state != 0) return;
    for (;;) {
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        g_trims.fetch_add(1, std::memory_order_relaxed);
        int running = 1;
        if (g_state.compare_exchange_strong(running, 0, std::memory_order_acq_rel)) return;
        // Asked again while it ran: once more.
        g_state.store(1, std::memory_order_release);
    }
}

unsigned long long trimCount() { return g_trims.load(std::memory_order_relaxed); }

AllocatorPlan planAllocator(const char* tunables, bool thresholdVariable) {
    AllocatorPlan plan;
    // An operator who gave the allocator a threshold, or a top pad, chose its whole behaviour.
    if (thresholdVariable) return plan;
    if (tunables != nullptr) {
        for (const char* name : {"glibc.malloc.trim_threshold", "glibc.malloc.mmap_threshold", "glibc.malloc.top_pad"})
            if (std::strstr(tunables, name) != nullptr) return plan;
    }
    plan.apply = true;
    plan.trimThreshold = cKeepFreedBytes;
    /* Not above the trim threshold: a block larger than what a top keeps would
     * be handed back with the top after every use anyway. Setting either one
     * ends the C library's own adjustment of both. */
    plan.mmapThreshold = cKeepFreedBytes;
    return plan;
}

void applyAllocatorPlan(const AllocatorPlan& plan, MalloptFunction set) {
    if (!plan.apply || set == nullptr) return;
#if defined(__GLIBC__)
    set(M_MMAP_THRESHOLD, plan.mmapThreshold);
    set(M_TRIM_THRESHOLD, plan.trimThreshold);
#endif
}

void settleAllocator() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(__GLIBC__)
        const bool variable = std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr ||
                              std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr ||
                              std::getenv("MALLOC_TOP_PAD_") != nullptr;
        applyAllocatorPlan(planAllocator(std::getenv("GLIBC_TUNABLES"), variable), &mallopt);
#endif
    });
}

}  // namespace QxHeapReturn
