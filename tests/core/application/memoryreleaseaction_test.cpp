#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/application/memoryreleaseaction.h"
#include "core/application/qxevent.h"
#include "core/server/servernotificationmessage.h"
#include "nalto_thread.h"
#include "qx_statics.h"

namespace memoryreleaseaction_test {

namespace {
// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{0};
uint64_t chosenTick() { return g_tick; }

template <class T>
void fill(SynchedReusableItemServer<T>* pool, int count) {
    std::vector<T*> items;
    for (int i = 0; i < count; ++i) items.push_back(pool->getItem());
    for (T* item : items) pool->releaseItem(item);
}
}  // namespace

TEST(MemoryReleaseAction, TrimsEveryPoolOnceASecond) {
    NaltoUtil::Timer::setTickSource(chosenTick);
    g_tick = 0xFFFFFF00u;
    MemoryReleaseAction action;
    NaltoUtil::Timer::setTickSource(nullptr);
    EXPECT_TRUE(action.isPeriodic());
    EXPECT_EQ(action.getStartTick(), 0xFFFFFF00u);
    EXPECT_EQ(action.getDueTick(), 0xFFFFFF00u + 1000u);

    ASSERT_EQ(static_cast<unsigned int>(Statics::init()), OpcUa_Good);
    fill(s_ValueReportServer, 100);
    fill(s_EventServer, 3);
    fill(s_StatusChangeNotificationServer, 5);
    // The first round finds the marks the takes left (0) and only restarts them.
    for (int round = 0; round < 11; ++round) action.execute();
    EXPECT_EQ(s_ValueReportServer->idleCount(), 100u);
    // Four of the five status changes in use at once: that pool is busy.
    std::vector<StatusChangeNotification*> inUse;
    for (int i = 0; i < 4; ++i) inUse.push_back(s_StatusChangeNotificationServer->getItem());
    action.execute();
    EXPECT_EQ(s_ValueReportServer->idleCount(), 0u);
    EXPECT_EQ(s_ValueReportServer->createdCount(), 0u);
    EXPECT_EQ(s_EventServer->idleCount(), 0u);
    EXPECT_EQ(s_StatusChangeNotificationServer->idleCount(), 1u);
    EXPECT_EQ(s_StatusChangeNotificationServer->trimCounter(), 0u);
    for (StatusChangeNotification* item : inUse) s_StatusChangeNotificationServer->releaseItem(item);
    Statics::uninit();
}

}  // namespace memoryreleaseaction_test
