/*
 * Drives the process-wide scheduler through its life: created on demand, given actions, started,
 * stopped and deleted. The fixture brings the statics up before each test and takes them down
 * after the scheduler, whose thread uses s_LifeTimeSemaphore as its sync object. Where the thread
 * is started, a Probe carries a closure onto it and reports back through locals of the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "nalto_sync.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "utils/stack_recorder.h"
#include "utils/watchdog.h"
#include "test_status.h"

namespace scheduler_test {

using namespace NaltoUtil;

namespace {

// The closures capture test locals by reference, so the scheduler's thread has to be finished with
// a probe before the test's scope ends.
class Probe : public ScheduledAction {
public:
    explicit Probe(std::function<void()> work) : ScheduledAction(false, 0), m_work(work) {}
    void execute() override { m_work(); }

private:
    std::function<void()> m_work;
};

class SchedulerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(static_cast<unsigned int>(Statics::init()), OpcUa_Good); }
    // Some tests have already destroyed the scheduler themselves, so this call also has to cope
    // with there being none.
    void TearDown() override {
        Scheduler::destroy();
        Statics::uninit();
    }
};

}  // namespace

TEST_F(SchedulerTest, SingletonAndResultsWithoutAThread) {
    // With false the call only looks the scheduler up; with true it creates one if needed, and
    // later calls of either kind return that same object.
    EXPECT_EQ(Scheduler::instance(false), nullptr);
    Scheduler* scheduler = Scheduler::instance(true);
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(Scheduler::instance(false), scheduler);
    EXPECT_EQ(Scheduler::instance(true), scheduler);
    EXPECT_EQ(scheduler->timerThread().getName(), "Qx:Global Scheduler");
    EXPECT_EQ(scheduler->timerThread().getSyncObject(), s_LifeTimeSemaphore);
    EXPECT_FALSE(scheduler->isRunning());

    Probe probe([] {});
    EXPECT_EQ(code(scheduler->removeAction(&probe)), OpcUa_BadInternalError);
    EXPECT_EQ(code(scheduler->removeAction(nullptr)), OpcUa_BadInternalError);
    EXPECT_EQ(code(scheduler->addAction(nullptr)), OpcUa_Good);
    // The thread is not running, so the action stays queued and the removal below finds it.
    EXPECT_EQ(code(scheduler->addAction(&probe)), OpcUa_Good);
    EXPECT_EQ(code(scheduler->removeAction(&probe)), OpcUa_Good);
    EXPECT_EQ(code(scheduler->wait(0xFFFFFFFFu)), OpcUa_BadTimeout);  // never started

    Scheduler::destroy();
    EXPECT_EQ(Scheduler::instance(false), nullptr);
}

TEST_F(SchedulerTest, ActionsRunUnderTheLifetimeLockAndTheThreadEndsThroughTheCleanup) {
    StackRecorderScope recorder;
    Scheduler* scheduler = Scheduler::instance(true);
    ASSERT_NE(scheduler, nullptr);

    Event ran;
    ran.create(true, false);
    bool heldLifetimeLock = false;
    unsigned long actionThread = 0;
    Probe probe([&] {
        // Ownership belongs to the calling thread, so it has to be asked inside the action.
        heldLifetimeLock = s_LifeTimeSemaphore->isOwnedByCurrentThread();
        actionThread = Thread::getCurrentThreadId();
        ran.signal();
    });
    EXPECT_EQ(code(scheduler->addAction(&probe)), OpcUa_Good);
    ASSERT_EQ(code(scheduler->start()), OpcUa_Good);
    EXPECT_TRUE(scheduler->isRunning());
    ASSERT_TRUE(ran.waitFor(20000));

    EXPECT_EQ(code(scheduler->stop()), OpcUa_Good);
    // Joining here lets the plain locals written by the action be read below without a lock.
    EXPECT_EQ(code(scheduler->wait(0xFFFFFFFFu)), OpcUa_Good);
    EXPECT_FALSE(scheduler->isRunning());
    EXPECT_TRUE(heldLifetimeLock);
    EXPECT_NE(actionThread, Thread::getCurrentThreadId());
    EXPECT_EQ(recorder.stack().threads(), std::vector<unsigned long>{actionThread});
}

// The running scheduler is stopped and joined before it is deleted, and not
// under the singleton's lock: an action that asks for the scheduler while it
// goes still gets it instead of waiting for ever.
TEST_F(SchedulerTest, DestroyJoinsTheRunningThreadBeforeDeletingIt) {
    Scheduler* scheduler = Scheduler::instance(true);
    ASSERT_NE(scheduler, nullptr);
    std::atomic<bool> entered{false}, destroying{false};
    std::atomic<Scheduler*> seen{nullptr};
    Probe probe([&] {
        entered = true;
        while (!destroying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // If destroy has not begun within these 50 ms, the test still passes but misses the
        // overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let destroy get under way
        seen = Scheduler::instance(false);
    });
    scheduler->addAction(&probe);
    ASSERT_EQ(code(scheduler->start()), OpcUa_Good);
    Watchdog watchdog("Scheduler::destroy with an action running", std::chrono::seconds(60));
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set only once the action has entered, so destroy meets one in progress.
    destroying = true;
    Scheduler::destroy();
    EXPECT_EQ(seen.load(), scheduler);
    EXPECT_EQ(Scheduler::instance(false), nullptr);
}

}  // namespace scheduler_test
