/* Test helper of the flat copying functions: the installed allocator is the
 * counting one (no block may be left after a test), and failAfter, when not
 * negative, lets that many allocations of the test's thread through and
 * fails every one after; other threads (a logger, an adapter left by an
 * earlier test) allocate as usual, so they neither take nor shift the
 * failure. The struct lock exists as QxInit makes it. */
#ifndef TESTS_CAPI_NTH_ALLOCATION_H_
#define TESTS_CAPI_NTH_ALLOCATION_H_

#include <atomic>
#include <functional>
#include <thread>

#include "core/types/counting_allocator.h"
#include "nalto_sync.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace NthAllocation {

inline std::atomic<long> failAfter{-1};
inline std::atomic<long> failures{0};
inline std::atomic<std::thread::id> testThread{};
// Calls of the installed allocator made while the calling thread held the struct lock.
inline std::atomic<long> underStructLock{0};

inline void NoteStructLock() {
    if (s_structAccessSync != nullptr && s_structAccessSync->isOwnedByCurrentThread()) ++underStructLock;
}

inline void* Allocate(size_t size) {
    if (std::this_thread::get_id() != testThread.load()) return CountingAllocator::CoreAllocate(size);
    NoteStructLock();
    long left = failAfter.load();
    while (left >= 0) {
        if (left == 0) {
            ++failures;
            return nullptr;
        }
        if (failAfter.compare_exchange_weak(left, left - 1)) break;
    }
    return CountingAllocator::CoreAllocate(size);
}
inline void* Reallocate(void* pointer, size_t size) {
    if (std::this_thread::get_id() == testThread.load() && failAfter.load() == 0) {
        ++failures;
        return nullptr;
    }
    return CountingAllocator::CoreReallocate(pointer, size);
}
inline void Free(void* pointer) {
    if (std::this_thread::get_id() == testThread.load()) NoteStructLock();
    CountingAllocator::CoreFree(pointer);
}

class Fixture : public CountingAllocator::Fixture {
protected:
    void SetUp() override {
        CountingAllocator::Fixture::SetUp();
        failAfter = -1;
        underStructLock = 0;
        testThread = std::this_thread::get_id();
        ASSERT_EQ(QxInitializeMemorySystem(Allocate, Reallocate, Free), 0u);
        if (s_structAccessSync == nullptr) {
            s_structAccessSync = new NaltoUtil::Sync();
            m_ownsStructLock = true;
        }
    }
    void TearDown() override {
        failAfter = -1;
        if (m_ownsStructLock) {
            delete s_structAccessSync;
            s_structAccessSync = nullptr;
        }
        CountingAllocator::Fixture::TearDown();
    }

    /* Runs the call with the n-th allocation failing, for n = 0, 1, ... until
     * a run needs no failure; each run gets its status and whether an
     * allocation failed. Answers the number of runs that failed one. */
    static int EveryFailure(const std::function<void(bool exhausted, unsigned int status, long n)>& check,
                            const std::function<unsigned int()>& call) {
        for (long n = 0; n < 1000; ++n) {
            failures = 0;
            failAfter = n;
            const unsigned int status = call();
            const bool exhausted = failures.load() > 0;
            failAfter = -1;
            check(exhausted, status, n);
            if (!exhausted) return static_cast<int>(n);
        }
        ADD_FAILURE() << "the call never completed";
        return 1000;
    }

    bool m_ownsStructLock = false;
};

}  // namespace NthAllocation

#endif
