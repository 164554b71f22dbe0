#include "core/server/qxheapreturn.h"

#include <atomic>
#include <chrono>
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
// Bytes of unfinished requests gone since the last trim for them (afterHeldBytesGone).
std::atomic<unsigned long long> g_gonePending{0};
// The trim threshold the library set (0: none, nothing is changed) and the function that sets it.
std::atomic<int> g_kept{0};
std::atomic<QxHeapReturn::MalloptFunction> g_set{nullptr};
// When the last large answer was given up (ms of the steady clock, 0: none), and whether the threshold is lowered.
std::atomic<unsigned long long> g_lastLarge{0};
std::atomic<bool> g_lowered{false};

unsigned long long SteadyMs() {
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void SetTrimThreshold(int bytes) {
#if defined(__GLIBC__)
    const QxHeapReturn::MalloptFunction set = g_set.load(std::memory_order_acquire);
    if (set != nullptr) set(M_TRIM_THRESHOLD, bytes);
#else
    (void)bytes;
#endif
}

// A burst's threshold goes once its time is over, at the first answer that ends after it.
void RelaxAfterBurst(unsigned long long (*now)()) {
    const int kept = g_kept.load(std::memory_order_acquire);
    if (QxHeapReturn::trimThresholdFor(kept, g_lastLarge.load(std::memory_order_acquire), now()) != kept) return;
    if (g_lowered.exchange(false, std::memory_order_acq_rel)) SetTrimThreshold(kept);
}

// The threshold lowered for the rest of a burst: its other answers' heap goes as they are freed.
void LowerForBurst(unsigned long long (*now)()) {
    const int kept = g_kept.load(std::memory_order_acquire);
    if (kept == 0) return;
    const unsigned long long at = now();
    g_lastLarge.store(at != 0 ? at : 1, std::memory_order_release);
    // Every item of a large call comes here: the flag is written only when it changes.
    if (!g_lowered.load(std::memory_order_acquire) && !g_lowered.exchange(true, std::memory_order_acq_rel))
        SetTrimThreshold(QxHeapReturn::cBurstTrimThreshold);
}

// One trim at a time over every arena, once more when asked while it ran.
void TrimArenas() {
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

/* The last reference to a transaction, or a connection, may go under one of
 * the library's locks, and a trim walks every arena: it is owed to the next
 * call that comes with no lock held rather than run under the lock. */
void TrimUnlessLocked() {
    if (NaltoUtil::HeldLocks::count() != 0) {
        g_owed.store(true, std::memory_order_release);
        return;
    }
    g_owed.store(false, std::memory_order_release);
    TrimArenas();
}

}  // namespace

namespace QxHeapReturn {

int trimThresholdFor(int kept, unsigned long long lastLargeMs, unsigned long long nowMs) {
    if (kept == 0 || lastLargeMs == 0) return kept;
    // A clock read before the last large answer was stamped counts as within the burst.
    return nowMs < lastLargeMs || nowMs - lastLargeMs < cBurstMs ? cBurstTrimThreshold : kept;
}

void useThresholds(int kept, MalloptFunction set) {
    g_set.store(set, std::memory_order_release);
    g_kept.store(kept, std::memory_order_release);
    g_lastLarge.store(0, std::memory_order_release);
    g_lowered.store(false, std::memory_order_release);
}

void afterLargeAnswer(unsigned long long bytes) { afterLargeAnswerAt(bytes, &SteadyMs); }

void largeAnswerHeld() { largeAnswerHeldAt(&SteadyMs); }

void largeAnswerHeldAt(unsigned long long (*now)()) { LowerForBurst(now); }

void afterLargeAnswerAt(unsigned long long bytes, unsigned long long (*now)()) {
    if (bytes < cTrimAfterBytes && !g_owed.load(std::memory_order_acquire)) {
        if (g_lowered.load(std::memory_order_acquire)) RelaxAfterBurst(now);
        return;
    }
    // Owed under a lock (small or large, the next answer without one runs it).
    if (NaltoUtil::HeldLocks::count() != 0) {
        g_owed.store(true, std::memory_order_release);
        return;
    }
    LowerForBurst(now);
    TrimUnlessLocked();
}

GoneStep heldBytesGoneStep(unsigned long long pending, unsigned long long bytes) {
    GoneStep step;
    // Saturating: a count that could wrap would postpone the trim it is for.
    const unsigned long long total = bytes > ~0ull - pending ? ~0ull : pending + bytes;
    if (total >= cTrimAfterGoneBytes) {
        step.trim = true;
        return step;
    }
    step.pending = total;
    return step;
}

void afterHeldBytesGone(unsigned long long bytes) {
    unsigned long long pending = g_gonePending.load(std::memory_order_acquire);
    GoneStep step;
    do {
        step = heldBytesGoneStep(pending, bytes);
    } while (!g_gonePending.compare_exchange_weak(pending, step.pending, std::memory_order_acq_rel));
    if (!step.trim && !g_owed.load(std::memory_order_acquire)) return;
    // No burst began: the thresholds stay, the free heap goes once.
    TrimUnlessLocked();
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
        const AllocatorPlan plan = planAllocator(std::getenv("GLIBC_TUNABLES"), variable);
        applyAllocatorPlan(plan, &mallopt);
        if (plan.apply) useThresholds(plan.trimThreshold, &mallopt);
#endif
    });
}

}  // namespace QxHeapReturn
