// The global scheduler's lock when the process-wide locks are not (or no
// longer) there: the pass and the owners of actions still exclude each other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qx_scheduler.h"
#include "qx_statics.h"
#include "utils/watchdog.h"
#include "test_status.h"

namespace scheduler_lock_test {

namespace {

class CountingAction : public NaltoUtil::ScheduledAction {
public:
    CountingAction() : NaltoUtil::ScheduledAction(true, 0) {}
    void execute() override { ++runs; }
    std::atomic<int> runs{0};
};

}  // namespace

/* An application thread adds and removes actions while the scheduler's thread
 * runs them. Without the lifetime lock the schedule used to be read and
 * changed by both unlocked (ThreadSanitizer sees the race on the schedule). */
TEST(SchedulerWithoutStatics, PassesAndOwnersStillTakeOneLock) {
    ASSERT_EQ(s_LifeTimeSemaphore, nullptr) << "the statics of an earlier test are still up";
    Watchdog watchdog("scheduler without the lifetime lock", std::chrono::seconds(60));
    Scheduler* scheduler = Scheduler::instance(true);
    ASSERT_NE(scheduler, nullptr);
    ASSERT_EQ(code(scheduler->start()), OpcUa_Good);
    CountingAction actions[4];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 200 || actions[0].runs.load() == 0; ++round) {
        if (std::chrono::steady_clock::now() > deadline) break;
        for (CountingAction& action : actions) {
            action.setStartTick(NaltoUtil::Timer::currentTickCount());
            action.setDueTick(action.getStartTick());
            ASSERT_EQ(code(scheduler->addAction(&action)), OpcUa_Good);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (CountingAction& action : actions) scheduler->removeAction(&action);
    }
    EXPECT_EQ(scheduler->timerThread().scheduledCount(), 0u);
    Scheduler::destroy();
    EXPECT_GT(actions[0].runs.load(), 0) << "the thread ran the actions";
}

}  // namespace scheduler_lock_test
