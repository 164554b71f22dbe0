/* Counting allocators for the core's tests: the installed allocator and the
 * stack's allocator are replaced by ones that know each live block, so a
 * test proves that record blocks and stack blocks never cross (a block freed
 * through the wrong one is recorded as a crossing and deliberately leaked)
 * and that none are left. */
#ifndef CORE_TYPES_COUNTING_ALLOCATOR_H_
#define CORE_TYPES_COUNTING_ALLOCATOR_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "core/application/qxlocalizedtextmanager.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "stack/core/stack_test_support.h"

namespace CountingAllocator {

struct Ledger {
    std::mutex lock;
    std::set<void*> core;   // live blocks of the installed allocator
    std::set<void*> stack;  // live blocks of the stack allocator
    unsigned long coreAllocations = 0;
    unsigned long stackAllocations = 0;
    unsigned long crossings = 0;
    unsigned long unknownCoreFrees = 0;
};
inline Ledger ledger;
inline OpcUa_Port_CallTable* realTable = nullptr;

inline void* CoreAllocate(size_t size) {
    void* p = std::malloc(size > 0 ? size : 1);
    std::lock_guard<std::mutex> guard(ledger.lock);
    ledger.core.insert(p);
    ++ledger.coreAllocations;
    return p;
}

inline void CoreFree(void* p) {
    std::lock_guard<std::mutex> guard(ledger.lock);
    if (ledger.stack.count(p) != 0) {
        ++ledger.crossings;
        return;
    }
    if (ledger.core.erase(p) == 0) ++ledger.unknownCoreFrees;
    std::free(p);
}

inline void* CoreReallocate(void* p, size_t size) {
    {
        std::lock_guard<std::mutex> guard(ledger.lock);
        if (p != nullptr && ledger.stack.count(p) != 0) {
            ++ledger.crossings;
            return nullptr;
        }
        ledger.core.erase(p);
    }
    void* q = std::realloc(p, size > 0 ? size : 1);
    std::lock_guard<std::mutex> guard(ledger.lock);
    ledger.core.insert(q);
    return q;
}

inline OpcUa_Void* StackAllocate(OpcUa_UInt32 size) {
    OpcUa_Void* p = realTable->MemAlloc(size);
    std::lock_guard<std::mutex> guard(ledger.lock);
    if (p != nullptr) ledger.stack.insert(p);
    ++ledger.stackAllocations;
    return p;
}

inline OpcUa_Void StackFree(OpcUa_Void* p) {
    {
        std::lock_guard<std::mutex> guard(ledger.lock);
        if (ledger.core.count(p) != 0) {
            ++ledger.crossings;
            return;
        }
        // Blocks from before the counting began pass through.
        ledger.stack.erase(p);
    }
    realTable->MemFree(p);
}

inline OpcUa_Void* StackReallocate(OpcUa_Void* p, OpcUa_UInt32 size) {
    {
        std::lock_guard<std::mutex> guard(ledger.lock);
        if (p != nullptr && ledger.core.count(p) != 0) {
            ++ledger.crossings;
            return nullptr;
        }
        ledger.stack.erase(p);
    }
    OpcUa_Void* q = realTable->MemReAlloc(p, size);
    std::lock_guard<std::mutex> guard(ledger.lock);
    if (q != nullptr) ledger.stack.insert(q);
    return q;
}

// Allocation number n (from 1) of the installed allocator fails; 0 never.
inline int g_failAt = 0;
inline void* FailingAllocate(size_t size) {
    if (g_failAt > 0 && --g_failAt == 0) return nullptr;
    return CoreAllocate(size);
}
// While it lives, the installed allocator's n-th allocation fails (under the counting fixture).
struct FailingAllocations {
    explicit FailingAllocations(int n) {
        g_failAt = n;
        QxInitializeMemorySystem(FailingAllocate, CoreReallocate, CoreFree);
    }
    ~FailingAllocations() {
        g_failAt = 0;
        QxInitializeMemorySystem(CoreAllocate, CoreReallocate, CoreFree);
    }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

/* The stack up, both allocators counting and a localized text manager; the
 * ledger starts empty for every test and must be empty again after it. */
class Fixture : public StackTest::Fixture {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(ledger.lock);
            ledger.core.clear();
            ledger.stack.clear();
            ledger.coreAllocations = ledger.stackAllocations = ledger.crossings = ledger.unknownCoreFrees = 0;
        }
        realTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
        m_counting = *realTable;
        m_counting.MemAlloc = StackAllocate;
        m_counting.MemFree = StackFree;
        m_counting.MemReAlloc = StackReallocate;
        OpcUa_ProxyStub_g_PlatformLayerCalltable = &m_counting;
        ASSERT_EQ(QxInitializeMemorySystem(CoreAllocate, CoreReallocate, CoreFree), 0u);
        ASSERT_EQ(static_cast<unsigned int>(QxLocalizedTextManager::create()), OpcUa_Good);
    }
    // Every test's values are gone by now: nothing may be left or have crossed.
    void TearDown() override {
        ExpectNoCrossingAndNothingLeft();
        QxLocalizedTextManager::destroy();
        QxUninitializeMemorySystem();
        OpcUa_ProxyStub_g_PlatformLayerCalltable = realTable;
    }

    // No crossing, no unknown free, and no live block of either allocator.
    static void ExpectNoCrossingAndNothingLeft() {
        std::lock_guard<std::mutex> guard(ledger.lock);
        EXPECT_EQ(ledger.crossings, 0u);
        EXPECT_EQ(ledger.unknownCoreFrees, 0u);
        EXPECT_TRUE(ledger.core.empty()) << ledger.core.size() << " blocks of the installed allocator left";
        EXPECT_TRUE(ledger.stack.empty()) << ledger.stack.size() << " stack blocks left";
    }

    OpcUa_Port_CallTable m_counting;
};

}  // namespace CountingAllocator

#endif
