/*
 * Checks the platform's mutex, semaphore and thread wrappers through their status codes, through
 * what they leave in the caller's handle, and through effects a second thread can see. Each case
 * makes its own objects and shares nothing with the others. Durations are taken between two
 * readings of the monotonic clock, and a probe record on the test's stack carries results back
 * from a started thread. That record has to outlive the thread, so a case waits for the thread
 * before it reads the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <thread>
#include <time.h>

#include "opcua_p_mutex.h"
#include "opcua_p_semaphore.h"
#include "opcua_p_thread.h"

namespace sync_test {

namespace {

// Whole milliseconds, rounded down: 2 s and 1,999,999 ns give 2001. The monotonic clock does not
// jump when the wall clock is set, so the difference of two readings is a duration.
uint64_t MonotonicMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The attempt needs a thread of its own: a recursive mutex would let its present owner in again.
// The join comes before the result is read, so a plain bool is enough. Relies on the handle being
// the address of the pthread mutex.
bool OtherThreadCanLock(OpcUa_Mutex mutex)
{
    bool locked = false;
    std::thread other([&] {
        pthread_mutex_t* m = static_cast<pthread_mutex_t*>(mutex);
        if (pthread_mutex_trylock(m) == 0)
        {
            locked = true;
            pthread_mutex_unlock(m);
        }
    });
    other.join();
    return locked;
}

TEST(PlatformMutex, IsRecursive)
{
    OpcUa_Mutex mutex = nullptr;
    ASSERT_EQ(OpcUa_P_Mutex_CreateImp(&mutex), OpcUa_Good);
    OpcUa_P_Mutex_LockImp(mutex);
    OpcUa_P_Mutex_LockImp(mutex);
    OpcUa_P_Mutex_UnlockImp(mutex);
    // Two locks and one unlock leave a count of one, so the mutex is still held here.
    EXPECT_FALSE(OtherThreadCanLock(mutex));
    OpcUa_P_Mutex_UnlockImp(mutex);
    EXPECT_TRUE(OtherThreadCanLock(mutex));

    OpcUa_P_Mutex_DeleteImp(&mutex);
    EXPECT_EQ(mutex, nullptr);
    OpcUa_P_Mutex_DeleteImp(&mutex);
    OpcUa_P_Mutex_DeleteImp(nullptr);
    OpcUa_P_Mutex_LockImp(nullptr);
    OpcUa_P_Mutex_UnlockImp(nullptr);
    EXPECT_EQ(OpcUa_P_Mutex_CreateImp(nullptr), OpcUa_BadInvalidArgument);
}

TEST(PlatformSemaphore, CountsAndTimesOut)
{
    OpcUa_Semaphore semaphore = nullptr;
    EXPECT_EQ(OpcUa_P_Semaphore_Create(nullptr, 0, 1), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_Semaphore_Create(&semaphore, 0, 0), OpcUa_BadInvalidArgument);
    // An initial count of 2 does not fit under a maximum of 1.
    EXPECT_EQ(OpcUa_P_Semaphore_Create(&semaphore, 2, 1), OpcUa_BadInvalidArgument);
    ASSERT_EQ(OpcUa_P_Semaphore_Create(&semaphore, 0, 1), OpcUa_Good);

    EXPECT_EQ(OpcUa_P_Semaphore_TimedWait(semaphore, 0), OpcUa_GoodNonCriticalTimeout);
    /* the maximum is not enforced after creation */
    ASSERT_EQ(OpcUa_P_Semaphore_Post(semaphore, 3), OpcUa_Good);
    // The three posted units satisfy exactly three polls with a zero timeout; the fourth poll
    // below times out.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(OpcUa_P_Semaphore_TimedWait(semaphore, 0), OpcUa_Good) << i;
    }
    EXPECT_EQ(OpcUa_P_Semaphore_TimedWait(semaphore, 0), OpcUa_GoodNonCriticalTimeout);

    uint64_t before = MonotonicMilliseconds();
    EXPECT_EQ(OpcUa_P_Semaphore_TimedWait(semaphore, 50), OpcUa_GoodNonCriticalTimeout);
    EXPECT_GE(MonotonicMilliseconds() - before, 49u);

    EXPECT_EQ(OpcUa_P_Semaphore_Post(semaphore, 0), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_Semaphore_Post(nullptr, 1), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_Semaphore_Wait(nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_Semaphore_TimedWait(nullptr, 0), OpcUa_BadInvalidArgument);
    OpcUa_P_Semaphore_Delete(&semaphore);
    EXPECT_EQ(semaphore, nullptr);
    OpcUa_P_Semaphore_Delete(&semaphore);
}

TEST(PlatformSemaphore, UnlimitedWaitsEndWhenPosted)
{
    OpcUa_Semaphore semaphore = nullptr;
    ASSERT_EQ(OpcUa_P_Semaphore_Create(&semaphore, 0, 1), OpcUa_Good);
    // One post of two units has to end both waits below, the second of which passes the largest
    // timeout value as "no limit". The delay makes it likely that the first wait is already
    // blocking.
    std::thread poster([semaphore] {
        OpcUa_P_Thread_Sleep(20);
        OpcUa_P_Semaphore_Post(semaphore, 2);
    });
    EXPECT_EQ(OpcUa_P_Semaphore_Wait(semaphore), OpcUa_Good);
    EXPECT_EQ(OpcUa_P_Semaphore_TimedWait(semaphore, 0xFFFFFFFFu), OpcUa_Good);
    // The poster uses the semaphore, so it must have ended before the delete.
    poster.join();
    OpcUa_P_Semaphore_Delete(&semaphore);
}

struct ThreadProbe
{
    std::atomic<int> runs{0};
    std::atomic<OpcUa_UInt64> threadId{0};
    OpcUa_RawThread self = nullptr;
};

void CountRun(OpcUa_Void* argument)
{
    ThreadProbe* probe = static_cast<ThreadProbe*>(argument);
    // Stored before the count goes up, so whoever sees the run counted also sees its id.
    probe->threadId = OpcUa_P_Thread_GetCurrentThreadId();
    ++probe->runs;
}

// Counts the run only after the delete has returned, so a count of one shows that a thread got
// through deleting its own record.
void DeleteOwnRecord(OpcUa_Void* argument)
{
    ThreadProbe* probe = static_cast<ThreadProbe*>(argument);
    OpcUa_P_Thread_Delete(&probe->self);
    ++probe->runs;
}

TEST(PlatformThread, RunsItsFunctionAndJoinsOnDelete)
{
    ThreadProbe probe;
    OpcUa_RawThread thread = nullptr;
    ASSERT_EQ(OpcUa_P_Thread_Create(&thread), OpcUa_Good);
    ASSERT_EQ(OpcUa_P_Thread_Start(thread, CountRun, &probe), OpcUa_Good);
    /* one record runs one thread at a time */
    EXPECT_EQ(OpcUa_P_Thread_Start(thread, CountRun, &probe), OpcUa_BadInvalidState);
    // The delete joins the thread, so the results below can be read without waiting.
    OpcUa_P_Thread_Delete(&thread);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_NE(probe.threadId.load(), OpcUa_P_Thread_GetCurrentThreadId());

    EXPECT_EQ(OpcUa_P_Thread_Start(nullptr, CountRun, &probe), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_Thread_Create(nullptr), OpcUa_BadInvalidArgument);
    OpcUa_P_Thread_Delete(nullptr);
}

TEST(PlatformThread, DeletingARecordThatNeverRanOnlyFreesIt)
{
    OpcUa_RawThread thread = nullptr;
    ASSERT_EQ(OpcUa_P_Thread_Create(&thread), OpcUa_Good);
    OpcUa_P_Thread_Delete(&thread);
    EXPECT_EQ(thread, nullptr);
}

TEST(PlatformThread, AThreadMayDeleteItsOwnRecord)
{
    ThreadProbe probe;
    ASSERT_EQ(OpcUa_P_Thread_Create(&probe.self), OpcUa_Good);
    ASSERT_EQ(OpcUa_P_Thread_Start(probe.self, DeleteOwnRecord, &probe), OpcUa_Good);
    // The thread removes its own record, which leaves nothing to join; the test polls instead, for
    // about 10 s at most (1000 sleeps of 10 ms).
    for (int i = 0; i < 1000 && probe.runs.load() == 0; ++i)
    {
        OpcUa_P_Thread_Sleep(10);
    }
    EXPECT_EQ(probe.runs.load(), 1);
}

TEST(PlatformThread, SleepLastsAtLeastItsTime)
{
    uint64_t before = MonotonicMilliseconds();
    OpcUa_P_Thread_Sleep(30);
    EXPECT_GE(MonotonicMilliseconds() - before, 29u);
}

} // namespace

}  // namespace sync_test
