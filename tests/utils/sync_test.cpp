#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "nalto_sync.h"
#include "nalto_synchandover.h"

namespace sync_test {

using namespace NaltoUtil;

namespace {
// Generous bound for "returns at once" on a loaded machine.
constexpr auto kPromptly = std::chrono::seconds(5);

long elapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}
}  // namespace

TEST(Interlocked, OperationsAnswerTheValueAfterTheChange) {
    long value = 0;
    EXPECT_EQ(interlockedIncrement(&value), 1);
    EXPECT_EQ(interlockedIncrement(&value), 2);
    EXPECT_EQ(interlockedDecrement(&value), 1);
    interlockedSet(&value, -7);
    EXPECT_EQ(interlockedGet(&value), -7);
    EXPECT_EQ(interlockedDecrement(&value), -8);
}

TEST(Interlocked, CompareExchangeStoresOnlyOnEqualComparand) {
    long value = 5;
    EXPECT_FALSE(interlockedCompareExchange(&value, 9, 4));
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(interlockedCompareExchange(&value, 9, 5));
    EXPECT_EQ(value, 9);
}

TEST(Interlocked, ConcurrentIncrementsAreNotLost) {
    long value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) interlockedIncrement(&value);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(interlockedGet(&value), 20000);
}

TEST(Sync, OwnerMustUnlockAsOftenAsItLockedBeforeOthersGetIt) {
    Sync sync;
    ASSERT_TRUE(sync.lock());
    ASSERT_TRUE(sync.lock());  // recursive: no self-deadlock
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        sync.lock();
        acquired = true;
        sync.unlock();
    });
    ASSERT_TRUE(sync.unlock());
    // Still owned once: the other thread must stay blocked, however long we look.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired.load());
    EXPECT_TRUE(sync.isOwnedByCurrentThread());
    ASSERT_TRUE(sync.unlock());
    other.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_FALSE(sync.isOwnedByCurrentThread());
}

TEST(Sync, UnlockByNonOwnerFailsAndChangesNothing) {
    Sync sync;
    EXPECT_FALSE(sync.unlock());  // free lock: nobody owns it
    sync.lock();
    bool otherResult = true;
    std::thread other([&] { otherResult = sync.unlock(); });
    other.join();
    EXPECT_FALSE(otherResult);
    EXPECT_TRUE(sync.isOwnedByCurrentThread());
    EXPECT_TRUE(sync.unlock());
    EXPECT_FALSE(sync.unlock());
}

/* The inner levels are counted without the mutex: only the first lock and
 * the last unlock reach it. Plain counters changed at both depths by several
 * threads lose nothing (and ThreadSanitizer sees every change ordered). */
TEST(Sync, NestedLevelsExcludeOtherThreadsUntilTheLastUnlock) {
    Sync sync;
    long outer = 0;
    long inner = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                SyncLock first(sync);
                {
                    SyncLock second(sync);
                    SyncLock third(sync);
                    inner = inner + 1;
                }
                // Still held once: nobody else may be between its lock and unlock.
                outer = outer + 1;
                EXPECT_TRUE(sync.isOwnedByCurrentThread());
            }
            EXPECT_FALSE(sync.isOwnedByCurrentThread());
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(inner, kThreads * kRounds);
    EXPECT_EQ(outer, kThreads * kRounds);
}

TEST(Sync, LiveThreadsHaveDistinctNonZeroKeys) {
    constexpr int kThreads = 8;
    std::vector<long> keys(kThreads, 0);
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            keys[t] = Sync::currentThreadKey();
            // All stay alive until every key is taken: a gone thread's key may come again.
            arrived.fetch_add(1);
            const auto since = std::chrono::steady_clock::now();
            while (arrived.load() < kThreads && elapsedMs(since) < 5000) std::this_thread::yield();
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(arrived.load(), kThreads);
    keys.push_back(Sync::currentThreadKey());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_NE(keys[i], 0);
        for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << i << " " << j;
    }
}

TEST(Sync, ScopedLockToleratesANullLock) {
    SyncLock none(nullptr);
    Sync sync;
    {
        SyncLock guard(sync);
        EXPECT_TRUE(sync.isOwnedByCurrentThread());
    }
    EXPECT_FALSE(sync.isOwnedByCurrentThread());
}

TEST(Mutex, ZeroOnlyTriesNonZeroBlocks) {
    Mutex mutex;
    ASSERT_TRUE(mutex.lock(1));
    bool tried = true;
    std::thread other([&] { tried = mutex.lock(0); });
    other.join();
    EXPECT_FALSE(tried);
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(mutex.lock(0));
    EXPECT_TRUE(mutex.unlock());
}

TEST(Event, UnarmedOrClearedEventRefusesEverythingAtOnce) {
    Event event;
    EXPECT_FALSE(event.isInit());
    EXPECT_FALSE(event.signal());
    EXPECT_FALSE(event.reset());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.waitFor(Event::Infinite));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptly);

    ASSERT_TRUE(event.create(true, true));
    event.clear();
    EXPECT_FALSE(event.signal());
    EXPECT_FALSE(event.waitFor(Event::Infinite));
}

TEST(Event, PollsAndResetModes) {
    struct Case {
        bool manual;
        bool initially;
        bool firstPoll;
        bool secondPoll;
    };
    const Case cases[] = {
        {false, false, false, false},
        {false, true, true, false},  // automatic reset consumes the signal
        {true, false, false, false},
        {true, true, true, true},  // manual reset stays signalled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual=" << c.manual << " initially=" << c.initially);
        Event event;
        ASSERT_TRUE(event.create(c.manual, c.initially));
        EXPECT_EQ(event.waitFor(0), c.firstPoll);
        EXPECT_EQ(event.waitFor(0), c.secondPoll);
        EXPECT_TRUE(event.signal());
        EXPECT_TRUE(event.waitFor(0));
        EXPECT_EQ(event.waitFor(0), c.manual);
        EXPECT_TRUE(event.reset());
        EXPECT_FALSE(event.waitFor(0));
    }
}

TEST(Event, TimedWaitRunsOutAfterItsTime) {
    Event event;
    event.create(false, false);
    for (unsigned int ms : {30u, 1020u}) {  // the second crosses a whole second
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(event.waitFor(ms));
        EXPECT_GE(elapsedMs(start), static_cast<long>(ms) - 1);
    }
}

TEST(Event, EndlessAndLongTimedWaitsEndWithTheSignal) {
    for (unsigned int ms : {Event::Infinite, Event::Infinite - 1}) {
        Event event;
        event.create(false, false);
        std::atomic<bool> result{false};
        std::thread waiter([&] { result = event.waitFor(ms); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.signal();
        waiter.join();
        EXPECT_TRUE(result.load());
        EXPECT_FALSE(event.waitFor(0));  // consumed by the waiter
    }
}

TEST(Event, ManualResetReleasesEveryWaiter) {
    Event event;
    event.create(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (event.waitFor(Event::Infinite)) ++released;
        });
    event.signal();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_TRUE(event.waitFor(0));
}

TEST(Condition, BroadcastWithoutWaiterAndWaitWithoutInitReturnAtOnce) {
    Condition condition;
    EXPECT_TRUE(condition.broadcast());
    Sync lock;
    lock.lock();
    EXPECT_TRUE(condition.wait(lock));  // its events are not armed: no blocking
    EXPECT_TRUE(lock.isOwnedByCurrentThread());
    EXPECT_TRUE(lock.unlock());
    EXPECT_FALSE(lock.unlock());
}

TEST(Condition, BroadcastReleasesAllWaitersWhichHoldTheLockAgain) {
    Condition condition;
    ASSERT_TRUE(condition.init());
    Sync lock;
    const int kWaiters = 3;
    int ready = 0;  // guarded by lock
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            lock.lock();
            ++ready;
            condition.wait(lock);
            EXPECT_TRUE(lock.isOwnedByCurrentThread());
            EXPECT_TRUE(lock.unlock());
            EXPECT_FALSE(lock.unlock());
            ++done;
        });
    // A waiter lets the lock go only inside wait(), after it was counted: once
    // we hold the lock and see all of them ready, every one is waiting.
    for (;;) {
        lock.lock();
        int seen = ready;
        lock.unlock();
        if (seen == kWaiters) break;
        std::this_thread::yield();
    }
    EXPECT_EQ(done.load(), 0);
    EXPECT_TRUE(condition.broadcast());
    for (auto& t : waiters) t.join();
    EXPECT_EQ(done.load(), kWaiters);
}

TEST(Condition, WaiterHoldingTheLockTwiceGivesUpOneLevel) {
    Condition condition;
    ASSERT_TRUE(condition.init());
    Sync lock;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        lock.lock();
        lock.lock();
        condition.wait(lock);
        EXPECT_TRUE(lock.unlock());
        EXPECT_TRUE(lock.unlock());
        EXPECT_FALSE(lock.unlock());
        done = true;
    });
    // Broadcast until the waiter has been caught inside wait().
    while (!done.load()) {
        condition.broadcast();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_FALSE(lock.isOwnedByCurrentThread());
}

/* A job that works in slices under the lock and hands it over between them,
 * against one thread that serves a backlog of clients in turn, taking the
 * lock for each and doing a little work of its own between them (as a
 * listener's single loop reads the next request): with the quiet window the
 * thread gets through its backlog in a few of the job's slices; with none it
 * would get about one take per slice, since the job takes the lock again
 * while the thread is between two clients. */
TEST(SyncHandOver, AThreadServingClientsInTurnGetsThroughItsBacklogWithinTheQuietWindow) {
    constexpr int kBacklog = 60;
    /* a window counts from the last take of a blocked thread (the serving
     * thread's takes inside it find the lock free): long enough here for a
     * good part of the backlog even on a slow, instrumented build */
    constexpr unsigned int kQuietMicroseconds = 5000;
    const auto busyFor = [](std::chrono::microseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    /* the job's slices while the serving thread works through its backlog */
    const auto slicesDuringBacklog = [&] {
        Sync lock;
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        std::atomic<int> slices{0};
        letWaitersIn(lock, 0);  // watched from here on, as the job's first hand-over would make it
        std::thread job([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!done.load() && std::chrono::steady_clock::now() < deadline) {
                lock.lock();
                busyFor(std::chrono::microseconds(300));
                lock.unlock();
                if (started.load() && !done.load()) slices.fetch_add(1);
                letWaitersIn(lock, 50000, kQuietMicroseconds);
            }
        });
        std::thread loop([&] {
            started.store(true);
            for (int i = 0; i < kBacklog; ++i) {
                lock.lock();
                lock.unlock();
                busyFor(std::chrono::microseconds(100));  // the next client's request read and decoded
            }
            done.store(true);
        });
        loop.join();
        job.join();
        EXPECT_TRUE(done.load());
        return slices.load();
    };
    /* Without the window the serving thread gets about one take per slice
     * (about kBacklog slices) in every run. With it, a run on a busy machine
     * can still lose the window whenever the serving thread is preempted
     * for longer than the window, so the fewest of three runs is judged. */
    int fewest = slicesDuringBacklog();
    for (int run = 1; run < 3 && fewest > kBacklog / 2; ++run) fewest = std::min(fewest, slicesDuringBacklog());
    EXPECT_LE(fewest, kBacklog / 2) << "the serving thread got about one take per slice of the job";
}

}  // namespace sync_test
