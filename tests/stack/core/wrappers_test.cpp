/*
 * Exercises the stack's wrappers around platform services: time, strings, sorting, semaphores,
 * threads, thread pools and tracing, mainly through the status codes they return. The threading
 * tests share one pattern: a job spins on a gate held on the test's stack, the test waits until
 * the job has been counted as started, checks what the wrapper does meanwhile, then opens the
 * gate. That order makes "running" and "full" certain states instead of timing guesses. A gate
 * must outlive its job, so tests open it and wait for the thread or shut the pool down before
 * returning. Job order is recorded in a global list under a mutex, which its users clear first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "opcua_datetime.h"
#include "opcua_memory.h"
#include "opcua_semaphore.h"
#include "opcua_thread.h"
#include "opcua_threadpool.h"
#include "opcua_trace.h"
#include "opcua_utilities.h"
#include "stack_test_support.h"

namespace wrappers_test {

namespace {

using Wrappers = StackTest::Fixture;

// Compares instead of subtracting, because x - y can overflow: INT_MIN against 1 has no valid
// difference. Sort and search must use the same ordering, so both are given this function.
int CompareInts(const void* a, const void* b)
{
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

TEST_F(Wrappers, ArgumentChecksBeforeThePlatform)
{
    char buffer[32];
    OpcUa_DateTime now = OpcUa_DateTime_UtcNow();
    EXPECT_NE(now.dwHighDateTime, 0u);
    // The text is 24 characters plus a terminating null, so 24 bytes is one too few and 25 is the
    // smallest size accepted.
    EXPECT_EQ(OpcUa_DateTime_GetStringFromDateTime(now, buffer, 24), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_DateTime_GetStringFromDateTime(now, nullptr, 25), OpcUa_BadInvalidArgument);
    ASSERT_EQ(OpcUa_DateTime_GetStringFromDateTime(now, buffer, 25), OpcUa_Good);
    EXPECT_EQ(std::strlen(buffer), 24u);
    OpcUa_DateTime parsed;
    ASSERT_EQ(OpcUa_DateTime_GetDateTimeFromString(buffer, &parsed), OpcUa_Good);
    EXPECT_EQ(OpcUa_DateTime_GetDateTimeFromString(nullptr, &parsed), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_DateTime_GetDateTimeFromString(buffer, nullptr), OpcUa_BadInvalidArgument);
    OpcUa_TimeVal timeOfDay;
    EXPECT_EQ(OpcUa_DateTime_GetTimeOfDay(nullptr), OpcUa_BadInvalidArgument);
    ASSERT_EQ(OpcUa_DateTime_GetTimeOfDay(&timeOfDay), OpcUa_Good);
    EXPECT_GT(timeOfDay.uintSeconds, 1600000000u);

    // Fills the buffer with a known character so that the zero-size call below can be shown to
    // write nothing, not even a terminator.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(OpcUa_StringA_snprintf(buffer, 0, "%d", 5), -1);
    EXPECT_EQ(buffer[0], 'x');
    // The result counts characters without the terminator: "5-a" gives 3.
    EXPECT_EQ(OpcUa_StringA_snprintf(buffer, sizeof(buffer), "%d-%s", 5, "a"), 3);
    EXPECT_STREQ(buffer, "5-a");

    int values[5] = {5, 3, 9, 1, 7};
    EXPECT_EQ(OpcUa_QSort(values, 0, sizeof(int), CompareInts), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_QSort(values, 5, 0, CompareInts), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_QSort(nullptr, 5, sizeof(int), CompareInts), OpcUa_BadInvalidArgument);
    // Asserted because the searches below need sorted data: 5, 3, 9, 1, 7 becomes 1, 3, 5, 7, 9,
    // which puts 7 at index 3, while 4 would fall between 3 and 5 and is not found.
    ASSERT_EQ(OpcUa_QSort(values, 5, sizeof(int), CompareInts), OpcUa_Good);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[4], 9);
    int key = 7;
    EXPECT_EQ(OpcUa_BSearch(&key, values, 5, sizeof(int), CompareInts), &values[3]);
    key = 4;
    EXPECT_EQ(OpcUa_BSearch(&key, values, 5, sizeof(int), CompareInts), nullptr);
    EXPECT_EQ(OpcUa_BSearch(&key, values, 0, sizeof(int), CompareInts), nullptr);
    EXPECT_EQ(OpcUa_BSearch(nullptr, values, 5, sizeof(int), CompareInts), nullptr);

    OpcUa_Byte seed[4] = {1, 2, 3, 4};
    EXPECT_EQ(OpcUa_OpenSSLSeedPRNG(seed, 4), OpcUa_Good);
    OpcUa_ThreadCleanupOpenSSL();
    EXPECT_EQ(OpcUa_Memory_MemCpy(buffer, 2, "abc", 3), OpcUa_BadOutOfRange);
    OpcUa_Memory_Free(nullptr);
    EXPECT_NE(OpcUa_Thread_GetCurrentThreadId(), 0u);
}

// A plain TEST, so the fixture used by the other cases is not set up here. The wrappers must
// report the missing state through a null, a zero time or a bad status.
TEST(WrappersWithoutStack, AnswerWithoutTouchingThePlatform)
{
    EXPECT_EQ(OpcUa_Memory_Alloc(8), nullptr);
    OpcUa_Semaphore semaphore = nullptr;
    EXPECT_EQ(OpcUa_Semaphore_Create(&semaphore, 0, 1), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_OpenSSLSeedPRNG(nullptr, 0), OpcUa_BadNotImplemented);
    OpcUa_Thread* thread = nullptr;
    EXPECT_EQ(OpcUa_Thread_Create(&thread, [](OpcUa_Void*) {}, nullptr), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_DateTime_UtcNow().dwHighDateTime, 0u);
    EXPECT_EQ(OpcUa_Trace_Initialize(), OpcUa_BadInvalidState);
}

TEST_F(Wrappers, Semaphores)
{
    OpcUa_Semaphore semaphore = nullptr;
    ASSERT_EQ(OpcUa_Semaphore_Create(&semaphore, 0, 2), OpcUa_Good);
    EXPECT_EQ(OpcUa_Semaphore_TimedWait(semaphore, 0), OpcUa_GoodNonCriticalTimeout);
    // Asserted because the next wait has no timeout: without this post the count stays 0 and the
    // test would hang.
    ASSERT_EQ(OpcUa_Semaphore_Post(semaphore, 1), OpcUa_Good);
    EXPECT_EQ(OpcUa_Semaphore_Wait(semaphore), OpcUa_Good);
    OpcUa_Semaphore_Delete(&semaphore);
    EXPECT_EQ(semaphore, nullptr);
}

/* A function that runs until released. */
struct Gate
{
    // A count, not a flag, so a test can both wait for the job to begin and prove that it ran
    // exactly once. Atomic because the job's thread writes it while the test's thread reads it.
    std::atomic<int> started{0};
    std::atomic<bool> open{false};
};

// Counts itself before polling, so a count of 1 means the function has been entered. With the gate
// already open it counts and returns at once.
OpcUa_Void WaitAtGate(OpcUa_Void* argument)
{
    Gate* gate = static_cast<Gate*>(argument);
    ++gate->started;
    while (!gate->open)
    {
        OpcUa_Thread_Sleep(1);
    }
}

// Gives up after 10000 sleeps of 1 ms, so a job that never starts fails the test instead of
// hanging it. The assertion returns only from this helper; the caller carries on after a failure.
void WaitUntil(const std::atomic<int>& counter, int value)
{
    for (int i = 0; i < 10000 && counter < value; ++i)
    {
        OpcUa_Thread_Sleep(1);
    }
    ASSERT_GE(counter.load(), value);
}

TEST_F(Wrappers, ThreadObjectRunsOnceAndCanBeWaitedFor)
{
    Gate gate;
    OpcUa_Thread* thread = nullptr;
    EXPECT_EQ(OpcUa_Thread_Create(nullptr, WaitAtGate, &gate), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Thread_Create(&thread, nullptr, &gate), OpcUa_BadInvalidArgument);
    ASSERT_EQ(OpcUa_Thread_Create(&thread, WaitAtGate, &gate), OpcUa_Good);
    EXPECT_FALSE(OpcUa_Thread_IsRunning(thread));
    EXPECT_EQ(OpcUa_Thread_WaitForShutdown(thread, 0), OpcUa_Good); /* not started */

    ASSERT_EQ(OpcUa_Thread_Start(thread), OpcUa_Good);
    EXPECT_EQ(OpcUa_Thread_Start(thread), OpcUa_Good); /* already running: no second thread */
    // A successful start does not prove that the function has been entered, so the checks on a
    // running thread wait for its count.
    WaitUntil(gate.started, 1);
    EXPECT_TRUE(OpcUa_Thread_IsRunning(thread));
    EXPECT_EQ(OpcUa_Thread_WaitForShutdown(thread, 10), OpcUa_GoodNonCriticalTimeout);
    // Delete works through the pointer's address and nulls it on success. Passing a copy shows the
    // refusal and keeps the original usable for the rest of the test.
    OpcUa_Thread* running = thread;
    OpcUa_Thread_Delete(&running); /* a running thread is left alone */
    EXPECT_EQ(running, thread);

    gate.open = true;
    EXPECT_EQ(OpcUa_Thread_WaitForShutdown(thread, 0xFFFFFFFFu), OpcUa_Good);
    EXPECT_FALSE(OpcUa_Thread_IsRunning(thread));
    /* an ended thread answers every later wait at once */
    EXPECT_EQ(OpcUa_Thread_WaitForShutdown(thread, 0), OpcUa_Good);
    EXPECT_EQ(OpcUa_Thread_WaitForShutdown(thread, 0), OpcUa_Good);
    // Still 1 after two successful starts: the second one did not run the function again.
    EXPECT_EQ(gate.started.load(), 1);
    OpcUa_Thread_Delete(&thread);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(OpcUa_Thread_Start(nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Thread_WaitForShutdown(nullptr, 0), OpcUa_BadInvalidArgument);
    OpcUa_Thread_Delete(nullptr);
}

/* A thread that opens the gate after a moment; join and delete it. */
OpcUa_Thread* OpenSoon(Gate* gate)
{
    OpcUa_Thread* opener = nullptr;
    // Captures nothing, so it converts to the plain function pointer the thread wrapper takes; the
    // gate travels through the argument instead.
    auto open = [](OpcUa_Void* argument) {
        // Gives the caller time to enter its blocking call before the gate opens.
        OpcUa_Thread_Sleep(50);
        static_cast<Gate*>(argument)->open = true;
    };
    if (OpcUa_IsBad(OpcUa_Thread_Create(&opener, open, gate)) || OpcUa_IsBad(OpcUa_Thread_Start(opener)))
    {
        OpcUa_Thread_Delete(&opener);
    }
    return opener;
}

TEST_F(Wrappers, AThreadThatCouldNotStartCanStillBeStartedAndWaitedFor)
{
    Gate gate;
    gate.open = true;
    OpcUa_Thread* thread = nullptr;
    ASSERT_EQ(OpcUa_Thread_Create(&thread, WaitAtGate, &gate), OpcUa_Good);
    {
        /* the platform refuses the first start */
        OpcUa_Port_CallTable refusing = *OpcUa_ProxyStub_g_PlatformLayerCalltable;
        // Only this entry of the copied table is replaced, so other platform calls go on working
        // during the failed start.
        refusing.ThreadStart = [](OpcUa_RawThread, OpcUa_PfnInternalThreadMain*, OpcUa_Void*) -> OpcUa_StatusCode {
            return OpcUa_BadResourceUnavailable;
        };
        OpcUa_Port_CallTable* saved = OpcUa_ProxyStub_g_PlatformLayerCalltable;
        OpcUa_ProxyStub_g_PlatformLayerCalltable = &refusing;
        // An EXPECT, not an ASSERT: an early return here would leave the global table pointing at
        // a local that is gone. The platform's own status is not passed through but becomes
        // BadInternalError.
        EXPECT_EQ(OpcUa_Thread_Start(thread), OpcUa_BadInternalError);
        OpcUa_ProxyStub_g_PlatformLayerCalltable = saved;
    }
    EXPECT_FALSE(OpcUa_Thread_IsRunning(thread));
    EXPECT_EQ(OpcUa_Thread_WaitForShutdown(thread, 0), OpcUa_Good);
    /* the shutdown semaphore was given back: this start does not block */
    ASSERT_EQ(OpcUa_Thread_Start(thread), OpcUa_Good);
    EXPECT_EQ(OpcUa_Thread_WaitForShutdown(thread, 0xFFFFFFFFu), OpcUa_Good);
    EXPECT_EQ(gate.started.load(), 1);
    OpcUa_Thread_Delete(&thread);
}

std::mutex g_orderLock;
std::vector<int> g_order;

// The number is carried in the pointer value itself and is never dereferenced: a job added with 3
// cast to a pointer appends 3.
OpcUa_Void Record(OpcUa_Void* argument)
{
    std::lock_guard<std::mutex> lock(g_orderLock);
    g_order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(argument)));
}

TEST_F(Wrappers, ThreadPoolsAreFixedSize)
{
    // Starts as a non-null dummy so that the null check after the failed create proves the output
    // was reset.
    OpcUa_ThreadPool* pool = reinterpret_cast<OpcUa_ThreadPool*>(1);
    EXPECT_EQ(OpcUa_ThreadPool_Create(&pool, 2, 3, 10, OpcUa_False, 0), OpcUa_BadInvalidArgument);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(OpcUa_ThreadPool_Create(&pool, 0, 0, 10, OpcUa_False, 0), OpcUa_BadInvalidArgument);
    OpcUa_ThreadPool local;
    EXPECT_EQ(OpcUa_ThreadPool_Initialize(&local, 3, 2, 10, OpcUa_False, 0), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_ThreadPool_AddJob(nullptr, Record, nullptr), OpcUa_BadInvalidArgument);
}

TEST_F(Wrappers, OneWorkerRunsJobsInQueueOrder)
{
    g_order.clear();
    Gate gate;
    OpcUa_ThreadPool* pool = nullptr;
    ASSERT_EQ(OpcUa_ThreadPool_Create(&pool, 1, 1, 10, OpcUa_False, 0), OpcUa_Good);
    EXPECT_EQ(OpcUa_ThreadPool_AddJob(pool, nullptr, nullptr), OpcUa_BadInvalidArgument);
    // Occupies the only worker, so the four recording jobs pile up behind it and their order of
    // execution can be seen.
    ASSERT_EQ(OpcUa_ThreadPool_AddJob(pool, WaitAtGate, &gate), OpcUa_Good);
    for (intptr_t i = 1; i <= 4; ++i)
    {
        ASSERT_EQ(OpcUa_ThreadPool_AddJob(pool, Record, reinterpret_cast<void*>(i)), OpcUa_Good);
    }
    gate.open = true;
    for (int i = 0; i < 10000; ++i)
    {
        {
            // The inner scope releases the lock before the sleep; holding it longer would keep the
            // worker from recording.
            std::lock_guard<std::mutex> lock(g_orderLock);
            if (g_order.size() == 4)
            {
                break;
            }
        }
        OpcUa_Thread_Sleep(1);
    }
    OpcUa_ThreadPool_Delete(&pool);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(g_order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Wrappers, AFullPoolRefusesOrBlocksUpToItsTimeout)
{
    Gate gate;
    OpcUa_ThreadPool* pool = nullptr;
    ASSERT_EQ(OpcUa_ThreadPool_Create(&pool, 1, 1, 1, OpcUa_False, 0), OpcUa_Good);
    ASSERT_EQ(OpcUa_ThreadPool_AddJob(pool, WaitAtGate, &gate), OpcUa_Good);
    WaitUntil(gate.started, 1);
    // The running job still counts against the limit of 1, so the pool is full although nothing is
    // waiting in the queue.
    EXPECT_EQ(OpcUa_ThreadPool_AddJob(pool, Record, nullptr), OpcUa_BadWouldBlock);
    gate.open = true;
    OpcUa_ThreadPool_Delete(&pool);

    Gate blocking;
    ASSERT_EQ(OpcUa_ThreadPool_Create(&pool, 1, 1, 1, OpcUa_True, 100), OpcUa_Good);
    ASSERT_EQ(OpcUa_ThreadPool_AddJob(pool, WaitAtGate, &blocking), OpcUa_Good);
    WaitUntil(blocking.started, 1);
    EXPECT_EQ(OpcUa_ThreadPool_AddJob(pool, Record, nullptr), OpcUa_BadTimeout);
    blocking.open = true;
    OpcUa_ThreadPool_Delete(&pool);
}

TEST_F(Wrappers, ABlockedAddTakesTheSlotThatFreesUp)
{
    Gate gate;
    OpcUa_ThreadPool* pool = nullptr;
    /* a generous timeout: the add only waits for the first job to end */
    ASSERT_EQ(OpcUa_ThreadPool_Create(&pool, 1, 1, 1, OpcUa_True, 30000), OpcUa_Good);
    ASSERT_EQ(OpcUa_ThreadPool_AddJob(pool, WaitAtGate, &gate), OpcUa_Good);
    WaitUntil(gate.started, 1);
    OpcUa_Thread* opener = OpenSoon(&gate);
    ASSERT_NE(opener, nullptr);
    Gate second;
    // Already open, so the second job ends as soon as it has counted itself.
    second.open = true;
    EXPECT_EQ(OpcUa_ThreadPool_AddJob(pool, WaitAtGate, &second), OpcUa_Good);
    WaitUntil(second.started, 1);
    OpcUa_Thread_WaitForShutdown(opener, 0xFFFFFFFFu);
    OpcUa_Thread_Delete(&opener);
    OpcUa_ThreadPool_Delete(&pool);
}

TEST_F(Wrappers, ClearDropsQueuedJobsWithoutRunningThem)
{
    g_order.clear();
    Gate gate;
    OpcUa_ThreadPool pool;
    ASSERT_EQ(OpcUa_ThreadPool_Initialize(&pool, 1, 1, 10, OpcUa_False, 0), OpcUa_Good);
    ASSERT_EQ(OpcUa_ThreadPool_AddJob(&pool, WaitAtGate, &gate), OpcUa_Good);
    WaitUntil(gate.started, 1);
    ASSERT_EQ(OpcUa_ThreadPool_AddJob(&pool, Record, reinterpret_cast<void*>(9)), OpcUa_Good);
    // Clear blocks this thread until the running job ends, so another thread has to open the gate.
    OpcUa_Thread* opener = OpenSoon(&gate);
    ASSERT_NE(opener, nullptr);
    OpcUa_ThreadPool_Clear(&pool); /* waits for the running job, drops the queued one */
    OpcUa_Thread_WaitForShutdown(opener, 0xFFFFFFFFu);
    OpcUa_Thread_Delete(&opener);
    std::lock_guard<std::mutex> lock(g_orderLock);
    EXPECT_TRUE(g_order.empty());
}

TEST_F(Wrappers, TraceSwitchesNeedTheTraceLock)
{
    // A reference to the global configuration, so each check sees what the trace calls have
    // changed. Without the lock both setters are ignored: the values stay False and 1 until
    // initialization.
    OpcUa_ProxyStubConfiguration& config = OpcUa_ProxyStub_g_Configuration;
    config.TraceEnabled = OpcUa_False;
    config.TraceLevel = 1;
    OpcUa_Trace_Toggle(OpcUa_True);
    OpcUa_Trace_ChangeTraceLevel(63);
    EXPECT_EQ(config.TraceEnabled, OpcUa_False);
    EXPECT_EQ(config.TraceLevel, 1u);

    ASSERT_EQ(OpcUa_Trace_Initialize(), OpcUa_Good);
    OpcUa_Trace_Toggle(OpcUa_True);
    OpcUa_Trace_ChangeTraceLevel(63);
    EXPECT_EQ(config.TraceEnabled, OpcUa_True);
    EXPECT_EQ(config.TraceLevel, 63u);
    EXPECT_EQ(OpcUa_Trace_Imp(63, "%s", "nothing is written"), 0);
    EXPECT_EQ(OpcUa_Trace_Nop(63, "%s", "nothing is written"), 0);
    EXPECT_EQ(OpcUa_Trace_Clear(), OpcUa_Good);
    EXPECT_EQ(OpcUa_Trace_s_pLock, nullptr);
    // Clear has removed the lock, so this switch is ignored and tracing stays enabled.
    OpcUa_Trace_Toggle(OpcUa_False);
    EXPECT_EQ(config.TraceEnabled, OpcUa_True);
}

} // namespace

}  // namespace wrappers_test
