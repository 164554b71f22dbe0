/* The stack's few spare chunk blocks: kept up to the bound, handed to one
 * taker each, freed with the memory functions that made them when the stack
 * goes, and passed between threads without a lock. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "opcua_memory.h"
#include "opcua_p_interface.h"
#include "opcua_proxystub.h"
#include "opcua_spareblocks.h"
#include "stack_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define SPAREBLOCKS_TEST_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPAREBLOCKS_TEST_POISON 1
#endif
#endif
#ifdef SPAREBLOCKS_TEST_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace spareblocks_test {

namespace {

/* The stack brought up with the platform's memory functions behind a table
 * that notes every block freed through it. */
class NotedFrees
{
public:
    NotedFrees()
    {
        EXPECT_EQ(OpcUa_P_Initialize(&m_platform), OpcUa_Good);
        m_table = *m_platform;
        m_table.MemFree = &NotedFrees::Free;
        s_freed.clear();
        Up();
    }
    ~NotedFrees()
    {
        Down();
        OpcUa_P_Clean(&m_platform);
    }
    void Up()
    {
        OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
        EXPECT_EQ(OpcUa_ProxyStub_Initialize(&m_table, &config), OpcUa_Good);
    }
    void Down()
    {
        if (OpcUa_ProxyStub_g_PlatformLayerCalltable != nullptr)
        {
            OpcUa_ProxyStub_Clear();
        }
    }
    static inline std::vector<void*> s_freed;

private:
    static OpcUa_Void Free(OpcUa_Void* block)
    {
        s_freed.push_back(block);
        OpcUa_P_Memory_Free(block);
    }
    OpcUa_Port_CallTable* m_platform = nullptr;
    OpcUa_Port_CallTable m_table;
};

bool Poisoned(void* block)
{
#ifdef SPAREBLOCKS_TEST_POISON
    return __asan_address_is_poisoned(block) != 0 &&
           __asan_address_is_poisoned(static_cast<char*>(block) + OPCUA_SPAREBLOCKS_SIZE - 1) != 0;
#else
    (void)block;
    return true;
#endif
}

bool Unpoisoned(void* block)
{
#ifdef SPAREBLOCKS_TEST_POISON
    return __asan_region_is_poisoned(block, OPCUA_SPAREBLOCKS_SIZE) == nullptr;
#else
    (void)block;
    return true;
#endif
}

} // namespace

/* Up to the bound kept, one more refused (the caller's to free); each kept
 * block goes to exactly one taker, whole and usable; what is kept when the
 * stack goes is freed through the table that made it, and nothing is kept
 * while the stack is down or handed to the next initialisation. Under the
 * address sanitizer a kept block cannot be touched. */
TEST(SpareBlocks, KeptUpToTheBoundTakenOnceAndFreedWhenTheStackGoes)
{
    NotedFrees stack;
    ASSERT_EQ(OpcUa_SpareBlocks_Take(), nullptr);
    std::vector<void*> blocks;
    for (OpcUa_UInt32 i = 0; i <= OPCUA_SPAREBLOCKS_COUNT; ++i)
    {
        blocks.push_back(OpcUa_Memory_Alloc(OPCUA_SPAREBLOCKS_SIZE));
        ASSERT_NE(blocks.back(), nullptr);
    }
    for (OpcUa_UInt32 i = 0; i < OPCUA_SPAREBLOCKS_COUNT; ++i)
    {
        EXPECT_EQ(OpcUa_SpareBlocks_Keep(blocks[i]), OpcUa_True) << i;
        EXPECT_TRUE(Poisoned(blocks[i])) << i;
    }
    void* extra = blocks.back();
    EXPECT_EQ(OpcUa_SpareBlocks_Keep(extra), OpcUa_False);
    EXPECT_TRUE(Unpoisoned(extra));
    EXPECT_EQ(OpcUa_SpareBlocks_Keep(nullptr), OpcUa_False);
    OpcUa_Memory_Free(extra);

    std::set<void*> taken;
    for (OpcUa_UInt32 i = 0; i < OPCUA_SPAREBLOCKS_COUNT; ++i)
    {
        void* block = OpcUa_SpareBlocks_Take();
        ASSERT_NE(block, nullptr) << i;
        EXPECT_TRUE(Unpoisoned(block)) << i;
        std::memset(block, 0x5C, OPCUA_SPAREBLOCKS_SIZE);
        taken.insert(block);
    }
    EXPECT_EQ(taken, std::set<void*>(blocks.begin(), blocks.end() - 1));
    EXPECT_EQ(OpcUa_SpareBlocks_Take(), nullptr);

    /* two kept when the stack goes: both freed through its table */
    auto it = taken.begin();
    void* first = *it++;
    void* second = *it++;
    ASSERT_EQ(OpcUa_SpareBlocks_Keep(first), OpcUa_True);
    ASSERT_EQ(OpcUa_SpareBlocks_Keep(second), OpcUa_True);
    for (; it != taken.end(); ++it)
    {
        OpcUa_Memory_Free(*it);
    }
    NotedFrees::s_freed.clear();
    stack.Down();
    EXPECT_NE(std::find(NotedFrees::s_freed.begin(), NotedFrees::s_freed.end(), first), NotedFrees::s_freed.end());
    EXPECT_NE(std::find(NotedFrees::s_freed.begin(), NotedFrees::s_freed.end(), second), NotedFrees::s_freed.end());

    /* down: nothing to take, nothing kept (the block stays the caller's) */
    EXPECT_EQ(OpcUa_SpareBlocks_Take(), nullptr);
    void* late = OpcUa_P_Memory_Alloc(OPCUA_SPAREBLOCKS_SIZE);
    EXPECT_EQ(OpcUa_SpareBlocks_Keep(late), OpcUa_False);
    OpcUa_P_Memory_Free(late);

    /* the next initialisation starts with none */
    stack.Up();
    EXPECT_EQ(OpcUa_SpareBlocks_Take(), nullptr);
}

/* Four threads take a block (or allocate one), fill it with their own mark,
 * check the mark after a yield and keep the block again (or free it): a
 * block handed to two owners at once shows as a foreign mark, and a slot
 * read or written without the atomic steps as a data race under
 * ThreadSanitizer. */
TEST(SpareBlocks, BlocksPassBetweenFourThreadsWithOneOwnerAtATime)
{
    StackTest::StackUp stack;
    std::atomic<int> foreign{0};
    auto worker = [&](int mark) {
        for (int round = 0; round < 200; ++round)
        {
            auto* block = static_cast<unsigned char*>(OpcUa_SpareBlocks_Take());
            if (block == nullptr)
            {
                block = static_cast<unsigned char*>(OpcUa_Memory_Alloc(OPCUA_SPAREBLOCKS_SIZE));
            }
            ASSERT_NE(block, nullptr);
            std::memset(block, mark, OPCUA_SPAREBLOCKS_SIZE);
            std::this_thread::yield();
            if (block[0] != mark || block[OPCUA_SPAREBLOCKS_SIZE - 1] != mark)
            {
                ++foreign;
            }
            if (!OpcUa_SpareBlocks_Keep(block))
            {
                OpcUa_Memory_Free(block);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int mark = 1; mark <= 4; ++mark)
    {
        threads.emplace_back(worker, mark);
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(foreign.load(), 0);
}

} // namespace spareblocks_test
