/*
 * Checks the library's threads against real POSIX threads, and its timer against ticks the test
 * chooses. GatedThread signals when its body has begun and holds it until the test lets it go, so
 * states in between can be examined without guessing at timing. The thread attribute source and
 * the tick source are settings shared by the whole process, so the tests that change them put the
 * defaults back before they end.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "nalto_sync.h"
#include "nalto_thread.h"
#include "opcua_p_thread.h"

namespace thread_test {

using namespace NaltoUtil;

namespace {

// A body that reports its start and then waits for permission to return.
class GatedThread : public Thread {
public:
    // Both events stay signalled once set: one signal of proceed lets later runs through as well,
    // which CanStartAgainAfterTheJoin relies on.
    GatedThread() {
        started.create(true, false);
        proceed.create(true, false);
    }
    int run() override {
        ++runs;
        stackSize = currentStackSize();
        started.signal();
        proceed.waitFor(Event::Infinite);
        return 7;
    }
    // Asks the running thread for its actual attributes, so it must be called from the body. The
    // result stays 0 when they cannot be read.
    static size_t currentStackSize() {
        pthread_attr_t attributes;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        return size;
    }

    Event started;
    Event proceed;
    std::atomic<int> runs{0};
    std::atomic<size_t> stackSize{0};
};

// The cleanup handler takes no argument, so it reports through globals. The flag starts as true so
// that a handler that never ran fails the test's EXPECT_FALSE.
std::atomic<int> g_cleanups{0};
std::atomic<GatedThread*> g_observed{nullptr};
std::atomic<bool> g_runningDuringCleanup{true};
void countCleanup() {
    GatedThread* thread = g_observed.load();
    g_runningDuringCleanup = thread != nullptr && thread->isRunning();
    ++g_cleanups;
}

}  // namespace

TEST(Thread, RunningFromStartUntilTheBodyReturnsThenCleanedUpBeforeWaitReturns) {
    GatedThread thread;
    g_cleanups = 0;
    // Set before start, because the handler may run as soon as the body returns.
    g_observed = &thread;
    thread.setCleanupHandler(countCleanup);
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.isRunning());  // perhaps before the body has begun
    EXPECT_FALSE(thread.start());     // a second start fails and makes no thread
    ASSERT_TRUE(thread.started.waitFor(Event::Infinite));
    EXPECT_TRUE(thread.isRunning());
    thread.proceed.signal();
    EXPECT_TRUE(thread.wait(0));  // the timeout is not applied
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(g_cleanups.load(), 1);
    EXPECT_FALSE(g_runningDuringCleanup.load());  // the flag clears before the handler
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_FALSE(thread.wait(0));  // nothing left to join
    g_observed = nullptr;
}

TEST(Thread, CanStartAgainAfterTheJoin) {
    GatedThread thread;
    // Signalled in advance, so neither run blocks and each wait only has to join.
    thread.proceed.signal();
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(thread.start());
        ASSERT_TRUE(thread.wait(-1));
        EXPECT_EQ(thread.runs.load(), i);
    }
}

TEST(Thread, WaitAndPriorityWithoutAThreadFailAtOnce) {
    GatedThread thread;
    EXPECT_FALSE(thread.wait(1000));
    EXPECT_FALSE(thread.changePriority(true));
    EXPECT_FALSE(thread.changePriority(false));
    EXPECT_FALSE(thread.terminate());
}

TEST(Thread, PriorityStaysWithinThePolicyLimits) {
    GatedThread thread;
    ASSERT_TRUE(thread.start());
    // The body is now held at proceed, so the thread is certain to exist during both priority
    // changes.
    thread.started.waitFor(Event::Infinite);
    // Threads run under the default time-sharing policy, whose only priority
    // is at once its minimum and its maximum.
    EXPECT_FALSE(thread.changePriority(true));
    EXPECT_FALSE(thread.changePriority(false));
    thread.proceed.signal();
    EXPECT_TRUE(thread.wait(0));
}

TEST(Thread, StartsWithTheAttributesOfTheInstalledSource) {
    const size_t kStack = 1024 * 1024;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStack), 0);
    pthread_attr_t* installed = nullptr;  // as the platform layer's pointer starts
    // The source is the address of a pointer, read when a thread starts. Null stands for the
    // default attributes, and a later assignment to the pointer takes effect without installing
    // the source again.
    Thread::setThreadAttributeSource(&installed);

    GatedThread defaults;
    defaults.proceed.signal();
    ASSERT_TRUE(defaults.start());
    ASSERT_TRUE(defaults.wait(0));
    EXPECT_NE(defaults.stackSize.load(), kStack);

    installed = &attributes;  // set by the application later on
    GatedThread custom;
    custom.proceed.signal();
    ASSERT_TRUE(custom.start());
    ASSERT_TRUE(custom.wait(0));
    EXPECT_EQ(custom.stackSize.load(), kStack);

    // Restored before the attributes are destroyed, and before the local pointer whose address was
    // installed goes out of scope.
    Thread::setThreadAttributeSource(&opcua_p_thread_attr);  // back to the platform default
    pthread_attr_destroy(&attributes);
}

TEST(Thread, TerminateEndsABlockedBody) {
    // The body never returns by itself, so only terminate can end it; afterwards wait has nothing
    // to join and fails.
    class Sleeper : public Thread {
    public:
        int run() override {
            for (;;) usleep(1000);
        }
    };
    Sleeper thread;
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.terminate());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(thread.wait(0));
}

TEST(Thread, CurrentThreadIdIsThePosixId) {
    EXPECT_EQ(Thread::getCurrentThreadId(), static_cast<unsigned long>(pthread_self()));
}

namespace {
// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{0};
uint64_t chosenTick() { return g_tick; }

class TimerTest : public testing::Test {
protected:
    void SetUp() override { Timer::setTickSource(chosenTick); }
    void TearDown() override { Timer::setTickSource(nullptr); }
};
}  // namespace

TEST_F(TimerTest, TicksWrapAndCompareBySignedDifference) {
    // The 32-bit count is the low half: 0x1FFFFFFFF reads as 0xFFFFFFFF, and one tick later
    // 0x200000000 reads as 0. The difference 0 - 0xFFFFFFFF is 1 modulo 2^32.
    g_tick = 0x1FFFFFFFFull;
    EXPECT_EQ(Timer::currentTickCount(), 0xFFFFFFFFu);
    EXPECT_EQ(Timer::currentTickCount64(), 0x1FFFFFFFFull);
    uint32_t before = Timer::currentTickCount();
    g_tick += 1;
    uint32_t after = Timer::currentTickCount();
    EXPECT_EQ(after, 0u);
    EXPECT_EQ(static_cast<uint32_t>(Timer::currentTickCount64()), after);
    EXPECT_EQ(Timer::tickDifference(after, before), 1);
    EXPECT_EQ(Timer::tickDifference(before, after), -1);
    // Exactly half the range apart, the sign no longer tells which tick is later; ordering holds
    // only for closer ticks.
    EXPECT_EQ(Timer::tickDifference(0x80000000u, 0), INT32_MIN);
}

TEST_F(TimerTest, StopwatchElapsedAcrossTheWrap) {
    Timer timer;
    EXPECT_EQ(timer.elapsed(), 0u);  // never started
    EXPECT_FALSE(timer.isRunning());
    g_tick = 0xFFFFFFF0u;
    timer.start();
    g_tick = 0x100000005ull;
    EXPECT_TRUE(timer.isRunning());
    // 0x100000005 - 0xFFFFFFF0 is 0x15, although the low 32 bits have wrapped to 5.
    EXPECT_EQ(timer.elapsed(), 0x15u);
    g_tick = 0x100000010ull;
    timer.stop();
    g_tick += 5000;
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.elapsed(), 0x20u);  // fixed after stop
}

TEST(Timer, MonotonicClockByDefault) {
    uint64_t first = Timer::currentTickCount64();
    usleep(2000);
    uint64_t second = Timer::currentTickCount64();
    EXPECT_GE(second, first + 1);
    EXPECT_LE(Timer::tickDifference(static_cast<uint32_t>(first), Timer::currentTickCount()), 0);
}

}  // namespace thread_test
