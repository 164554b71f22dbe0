/*
 * Checks that the memory functions go through the set installed by QxInitializeMemorySystem and
 * use the system heap when no set is in force. The installed functions wrap malloc, realloc and
 * free and bump global counters, which the tests compare after a few calls. The fixture zeroes the
 * counters before a test and uninitializes the memory system after it, so an installed set does
 * not carry over into the next test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "qx_memory.h"

namespace qx_memory_test {

namespace {
int g_allocs, g_reallocs, g_frees;
void* countingAlloc(size_t n) { ++g_allocs; return malloc(n); }
void* countingRealloc(void* p, size_t n) { ++g_reallocs; return realloc(p, n); }
void countingFree(void* p) { ++g_frees; free(p); }
void* failingAlloc(size_t) { ++g_allocs; return nullptr; }

struct QxMemory : ::testing::Test {
    void SetUp() override { g_allocs = g_reallocs = g_frees = 0; }
    void TearDown() override { QxUninitializeMemorySystem(); }
};
}  // namespace

TEST_F(QxMemory, InstalledFunctionsServeEveryCall) {
    ASSERT_EQ(QxInitializeMemorySystem(countingAlloc, countingRealloc, countingFree), 0u);
    void* p = QxAllocateMemory(16);
    p = QxReallocateMemory(p, 64);
    QxFreeMemory(p);
    void* z = QxAllocateMemoryInitialized(32);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<unsigned char*>(z)[i], 0);
    QxFreeMemory(z);
    QxFreeMemory(nullptr);  // calls nothing
    // The 16-byte block and the zeroed 32-byte block make two allocations and two frees; the null
    // free adds none.
    EXPECT_EQ(g_allocs, 2);
    EXPECT_EQ(g_reallocs, 1);
    EXPECT_EQ(g_frees, 2);
}

TEST_F(QxMemory, APartialSetIsRefusedAndTheSystemHeapStays) {
    // Memory from malloc must never reach an installed free (and vice versa).
    EXPECT_EQ(QxInitializeMemorySystem(nullptr, nullptr, countingFree), 0x80AB0000u);
    void* p = QxAllocateMemory(8);
    QxFreeMemory(p);
    EXPECT_EQ(g_frees, 0);
    EXPECT_EQ(QxInitializeMemorySystem(countingAlloc, nullptr, countingFree), 0x80AB0000u);
    QxFreeMemory(QxAllocateMemory(8));
    // The counters only go up from zero, so a zero sum means neither function ran.
    EXPECT_EQ(g_allocs + g_frees, 0);
}

TEST_F(QxMemory, AllNullOrUninitializeGivesTheSystemHeap) {
    ASSERT_EQ(QxInitializeMemorySystem(countingAlloc, countingRealloc, countingFree), 0u);
    QxUninitializeMemorySystem();
    QxFreeMemory(QxAllocateMemory(8));
    EXPECT_EQ(QxInitializeMemorySystem(nullptr, nullptr, nullptr), 0u);
    QxFreeMemory(QxAllocateMemory(8));
    EXPECT_EQ(g_allocs + g_frees, 0);
}

TEST_F(QxMemory, FailedInitializedAllocationWritesNothing) {
    ASSERT_EQ(QxInitializeMemorySystem(failingAlloc, countingRealloc, countingFree), 0u);
    // Zeroing the 128 bytes without checking the block would write through null.
    EXPECT_EQ(QxAllocateMemoryInitialized(128), nullptr);
    EXPECT_EQ(g_allocs, 1);
}

}  // namespace qx_memory_test
