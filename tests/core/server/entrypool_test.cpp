/* The pool that a table's entries come from: entries given back are taken
 * again before a new block is made, blocks grow as the table does, a release
 * lets every block go, and requests the pool does not serve go to the heap. */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/server/entrypool.h"

namespace entrypool_test {

namespace {

typedef std::map<unsigned int, std::uint64_t, std::less<unsigned int>,
                 EntryPoolAllocator<std::pair<const unsigned int, std::uint64_t>>>
    Table;

TEST(EntryPool, FreedEntriesAreTakenAgainBeforeTheBlocksGrow) {
    EntryPool pool;
    std::set<void*> handedOut;
    for (int i = 0; i < 16; ++i) handedOut.insert(pool.take(40));
    EXPECT_EQ(handedOut.size(), 16u);
    EXPECT_EQ(pool.capacity(), 16u);
    // Entries are spaced for any object: each one is aligned.
    for (void* entry : handedOut) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(entry) % alignof(std::max_align_t), 0u);
    void* one = *handedOut.begin();
    pool.give(one, 40);
    EXPECT_EQ(pool.take(40), one);
    // The next one makes a block as large as all before it.
    void* more = pool.take(40);
    EXPECT_EQ(handedOut.count(more), 0u);
    EXPECT_EQ(pool.capacity(), 32u);
    for (void* entry : handedOut) pool.give(entry, 40);
    pool.give(more, 40);
    pool.release();
    EXPECT_EQ(pool.capacity(), 0u);
    // A released pool serves again.
    void* again = pool.take(40);
    EXPECT_NE(again, nullptr);
    pool.give(again, 40);
}

TEST(EntryPool, ALargerRequestThanTheFirstGoesToTheHeap) {
    EntryPool pool;
    void* small = pool.take(24);
    void* large = pool.take(4096);  // beyond the entry size: the heap's
    EXPECT_EQ(pool.capacity(), 16u);
    static_cast<char*>(large)[4095] = 1;
    pool.give(large, 4096);
    pool.give(small, 24);
    EXPECT_EQ(pool.take(24), small);
    pool.give(small, 24);
}

TEST(EntryPool, ATableFilledEmptiedAndFilledAgainKeepsItsBlocksAndItsValues) {
    EntryPool pool;
    Table table{EntryPoolAllocator<std::pair<const unsigned int, std::uint64_t>>(&pool)};
    for (unsigned int i = 0; i < 1000; ++i) table.emplace(i, i * 3ull);
    const size_t capacity = pool.capacity();
    EXPECT_GE(capacity, 1000u);
    EXPECT_LT(capacity, 2048u);
    for (unsigned int i = 0; i < 1000; i += 2) table.erase(i);
    for (unsigned int i = 1000; i < 1500; ++i) table.emplace(i, i * 3ull);
    EXPECT_EQ(pool.capacity(), capacity);
    EXPECT_EQ(table.size(), 1000u);
    for (const auto& entry : table) {
        EXPECT_TRUE(entry.first % 2 == 1 || entry.first >= 1000) << entry.first;
        EXPECT_EQ(entry.second, entry.first * 3ull);
    }
    // A table swapped or moved takes its allocator along: its entries go back to the same pool.
    Table other{EntryPoolAllocator<std::pair<const unsigned int, std::uint64_t>>(&pool)};
    other.swap(table);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(other.size(), 1000u);
    other.clear();
    EXPECT_EQ(pool.capacity(), capacity);
    pool.release();
    EXPECT_EQ(pool.capacity(), 0u);
}

}  // namespace

}  // namespace entrypool_test
