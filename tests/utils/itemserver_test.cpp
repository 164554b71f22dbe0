#include <gtest/gtest.h>

#include <vector>

#include "qx_statics.h"
#include "synchedreusableitemserver.h"

namespace itemserver_test {

namespace {

struct TestItem {
    static int alive;
    static bool lockHeldAtLastClear;

    TestItem() { ++alive; }
    ~TestItem() { --alive; }
    void clear() {
        payload = 0;
        lockHeldAtLastClear = s_ItemServerSema != nullptr && s_ItemServerSema->isOwnedByCurrentThread();
    }

    int payload = 0;
    TestItem* m_pNext = nullptr;
    TestItem* m_pPrevious = nullptr;
};
int TestItem::alive = 0;
bool TestItem::lockHeldAtLastClear = false;

typedef SynchedReusableItemServer<TestItem> Pool;

// Makes count items in use and gives them all back: count idle, low-water mark 0.
void fill(Pool& pool, int count) {
    std::vector<TestItem*> items;
    for (int i = 0; i < count; ++i) items.push_back(pool.getItem());
    for (TestItem* item : items) pool.releaseItem(item);
}

class PoolTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(TestItem::alive, 0); }
};

}  // namespace

TEST_F(PoolTest, FirstTakeCreatesAndAGivenBackItemIsReused) {
    Pool pool;
    EXPECT_EQ(pool.lowWaterMark(), 0xFFFFFFFFu);
    TestItem* item = pool.getItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(pool.createdCount(), 1u);
    EXPECT_EQ(pool.idleCount(), 0u);
    EXPECT_EQ(pool.lowWaterMark(), 0u);
    item->payload = 7;
    pool.releaseItem(item);
    EXPECT_EQ(pool.idleCount(), 1u);
    EXPECT_EQ(item->payload, 0);  // cleared on the way back
    EXPECT_EQ(pool.getItem(), item);
    EXPECT_EQ(pool.createdCount(), 1u);
    pool.releaseItem(item);
    pool.releaseItem(nullptr);
    EXPECT_EQ(pool.idleCount(), 1u);
}

TEST_F(PoolTest, ItemsComeBackOutInTheOrderTheyWereGivenBack) {
    Pool pool;
    TestItem* x = pool.getItem();
    TestItem* y = pool.getItem();
    TestItem* z = pool.getItem();
    pool.releaseItem(y);
    pool.releaseItem(z);
    pool.releaseItem(x);
    EXPECT_EQ(pool.getItem(), y);
    EXPECT_EQ(pool.getItem(), z);
    EXPECT_EQ(pool.getItem(), x);
    // A whole chain goes back in chain order, each item cleared.
    ReusableItemChain<TestItem> chain;
    for (TestItem* item : {z, x, y}) {
        item->payload = 1;
        chain.append(item);
    }
    pool.releaseChain(chain.detach());
    EXPECT_EQ(chain.count(), 0u);
    EXPECT_EQ(pool.idleCount(), 3u);
    for (TestItem* expected : {z, x, y}) {
        TestItem* item = pool.getItem();
        EXPECT_EQ(item, expected);
        EXPECT_EQ(item->payload, 0);
        pool.releaseItem(item);
    }
}

/* An item's clear may let go of the last reference of an object whose
 * destructor takes locks of its own (a client subscription's watchdog lock,
 * itself held while an action is added to the scheduler under the lifetime
 * lock, under which the scheduler trims the pools): a clear under the pools'
 * lock closes that cycle, so give-backs clear before they take it. */
TEST_F(PoolTest, GiveBacksClearTheItemBeforeTakingThePoolsLock) {
    ASSERT_EQ(static_cast<unsigned int>(Statics::init()), OpcUa_Good);
    {
        Pool pool;
        TestItem* item = pool.getItem();
        TestItem::lockHeldAtLastClear = true;
        pool.releaseItem(item);
        EXPECT_FALSE(TestItem::lockHeldAtLastClear);
        TestItem* first = pool.getItem();
        TestItem* second = pool.getItem();
        first->m_pNext = second;
        second->m_pNext = nullptr;
        TestItem::lockHeldAtLastClear = true;
        pool.releaseChain(first);
        EXPECT_FALSE(TestItem::lockHeldAtLastClear);
        EXPECT_EQ(pool.idleCount(), 2u);
        EXPECT_EQ(pool.getItem(), first);
        EXPECT_EQ(pool.getItem(), second);
        EXPECT_FALSE(s_ItemServerSema->isOwnedByCurrentThread());
        pool.releaseItem(first);
        pool.releaseItem(second);
    }
    Statics::uninit();
}

TEST_F(PoolTest, TrimFreesIdleItemsAfterMoreThanTenIdleRounds) {
    struct Case {
        int idle;
        int idleRounds;  // rounds that find the low-water mark above half the created count
        uint64_t expectedIdle;
    };
    const Case cases[] = {
        {100, 10, 100}, {100, 11, 0},      // all of them once the count exceeds 10
        {3000, 11, 1500}, {3000, 12, 0},  // half from 2048 idle on, then the rest
        {2048, 11, 1024}, {2047, 11, 0},
    };
    for (const Case& c : cases) {
        Pool pool;
        fill(pool, c.idle);
        pool.trim();  // the takes left the mark at 0: not an idle round
        EXPECT_EQ(pool.trimCounter(), 0u);
        EXPECT_EQ(pool.lowWaterMark(), static_cast<uint64_t>(c.idle));
        for (int round = 0; round < c.idleRounds; ++round) pool.trim();
        EXPECT_EQ(pool.idleCount(), c.expectedIdle) << c.idle << " idle, " << c.idleRounds << " rounds";
        EXPECT_EQ(pool.createdCount(), c.expectedIdle);
        EXPECT_EQ(pool.lowWaterMark(), c.expectedIdle);
    }
}

TEST_F(PoolTest, ABusyRoundResetsTheTrimCounter) {
    Pool pool;
    fill(pool, 10);
    for (int round = 0; round < 11; ++round) pool.trim();
    EXPECT_EQ(pool.trimCounter(), 10u);
    // Six in use at once: the last take saw 5 idle, not more than half of the 10 made.
    std::vector<TestItem*> inUse;
    for (int i = 0; i < 6; ++i) inUse.push_back(pool.getItem());
    EXPECT_EQ(pool.lowWaterMark(), 5u);
    for (TestItem* item : inUse) pool.releaseItem(item);
    pool.trim();
    EXPECT_EQ(pool.trimCounter(), 0u);
    EXPECT_EQ(pool.idleCount(), 10u);
    EXPECT_EQ(pool.lowWaterMark(), 10u);
}

TEST_F(PoolTest, DestructionFreesIdleItemsOnlyAndAMissingPoolWorksDirectly) {
    TestItem* inUse = nullptr;
    {
        Pool pool;
        fill(pool, 3);
        inUse = pool.getItem();
        EXPECT_EQ(TestItem::alive, 3);
    }
    EXPECT_EQ(TestItem::alive, 1);
    // With no pool (statics down) items are made and freed directly.
    Pool::giveBack(nullptr, inUse);
    TestItem* made = Pool::take(nullptr);
    ASSERT_NE(made, nullptr);
    ReusableItemChain<TestItem> chain;
    chain.append(made);
    chain.append(Pool::take(nullptr));
    EXPECT_EQ(TestItem::alive, 2);
    Pool::giveBackChain(nullptr, chain.detach());
}

}  // namespace itemserver_test
