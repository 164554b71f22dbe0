// The pool of equal blocks: each block handed out once at a time, blocks given
// back reused, slabs added as needed, one lock for every thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "nalto_blockpool.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace blockpool_test {

using NaltoUtil::BlockPool;

TEST(BlockPool, BlocksAreDistinctAlignedAndReusedAndSlabsAreAddedAsNeeded) {
    BlockPool pool(56, 4);
    EXPECT_EQ(pool.blockSize(), 56u);
    std::vector<void*> blocks;
    for (int i = 0; i < 9; ++i) {
        void* block = pool.allocate();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
        std::memset(block, i, pool.blockSize());
        blocks.push_back(block);
    }
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)  // no block overlaps another
        for (size_t k = 0; k < pool.blockSize(); ++k)
            ASSERT_EQ(static_cast<unsigned char*>(blocks[i])[k], i) << i << " " << k;
    EXPECT_EQ(pool.slabCount(), 3u);
    EXPECT_EQ(pool.slabBytes(), 16u + 4 * 56);
    EXPECT_EQ(pool.blocksInUse(), 9u);

    // The last given back is the next handed out; no slab is added for it.
    pool.deallocate(blocks[4]);
    pool.deallocate(blocks[7]);
    EXPECT_EQ(pool.blocksInUse(), 7u);
    EXPECT_EQ(pool.allocate(), blocks[7]);
    EXPECT_EQ(pool.allocate(), blocks[4]);
    EXPECT_EQ(pool.slabCount(), 3u);
    pool.deallocate(nullptr);
    EXPECT_EQ(pool.blocksInUse(), 9u);
    for (void* block : blocks) pool.deallocate(block);
    EXPECT_EQ(pool.blocksInUse(), 0u);
}

TEST(BlockPool, SlabsAreFreedOnlyWhenNoBlockIsOut) {
    BlockPool pool(56, 4);
    void* kept = pool.allocate();
    void* other = pool.allocate();
    ASSERT_NE(kept, nullptr);
    pool.deallocate(other);
    EXPECT_FALSE(pool.releaseUnused());
    EXPECT_EQ(pool.slabCount(), 1u);
    std::memset(kept, 7, pool.blockSize());  // still the holder's
    pool.deallocate(kept);
    EXPECT_TRUE(pool.releaseUnused());
    EXPECT_EQ(pool.slabCount(), 0u);
    // Usable again: a new slab.
    void* fresh = pool.allocate();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(pool.slabCount(), 1u);
    pool.deallocate(fresh);
}

TEST(BlockPool, SizesRoundUpToEightBytes) {
    const struct {
        size_t asked;
        size_t block;
    } cases[] = {{0, 8}, {1, 8}, {8, 8}, {9, 16}, {56, 56}, {57, 64}};
    for (const auto& c : cases) {
        BlockPool pool(c.asked, 0);
        EXPECT_EQ(pool.blockSize(), c.block) << c.asked;
        void* first = pool.allocate();
        void* second = pool.allocate();  // a slab of one block each: no 0-block slab
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(pool.slabCount(), 2u);
        pool.deallocate(first);
        pool.deallocate(second);
    }
}

#if defined(__SANITIZE_ADDRESS__)
TEST(BlockPool, ABlockGivenBackIsPoisonedUntilHandedOutAgain) {
    BlockPool pool(56, 8);
    unsigned char* block = static_cast<unsigned char*>(pool.allocate());
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(__asan_region_is_poisoned(block, 56));
    unsigned char* neighbour = static_cast<unsigned char*>(pool.allocate());
    ASSERT_EQ(neighbour, block + 56);  // a slab's blocks go out in order
    // A block never handed out is poisoned too.
    EXPECT_TRUE(__asan_address_is_poisoned(block + 2 * 56));
    pool.deallocate(block);
    EXPECT_TRUE(__asan_address_is_poisoned(block));
    EXPECT_TRUE(__asan_address_is_poisoned(block + 55));
    EXPECT_FALSE(__asan_region_is_poisoned(neighbour, 56));
    EXPECT_EQ(pool.allocate(), block);
    EXPECT_FALSE(__asan_region_is_poisoned(block, 56));
    pool.deallocate(block);
    pool.deallocate(neighbour);
}
#endif

/* Threads take and give back blocks at once, each writing its own pattern
 * over its block and finding it whole before it gives the block back: a
 * block handed to two threads at a time would show the other's pattern (and
 * without the pool's lock ThreadSanitizer reports the free list). */
TEST(BlockPool, ThreadsTakingAndGivingBackNeverShareABlock) {
    BlockPool pool(24, 16);
    const int threads = 4, rounds = 2000, held = 8;
    std::vector<std::thread> workers;
    std::vector<int> faults(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const unsigned char mark = static_cast<unsigned char>(0x10 + t);
            for (int r = 0; r < rounds; ++r) {
                unsigned char* blocks[held];
                for (int i = 0; i < held; ++i) {
                    blocks[i] = static_cast<unsigned char*>(pool.allocate());
                    std::memset(blocks[i], mark, pool.blockSize());
                }
                for (int i = 0; i < held; ++i) {
                    for (size_t k = 0; k < pool.blockSize(); ++k) faults[t] += blocks[i][k] != mark ? 1 : 0;
                    pool.deallocate(blocks[i]);
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(faults[t], 0) << t;
    EXPECT_EQ(pool.blocksInUse(), 0u);
    EXPECT_LE(pool.slabCount(), static_cast<size_t>(threads * held / 16 + 1));
}

}  // namespace blockpool_test
