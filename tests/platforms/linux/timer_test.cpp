/*
 * Checks the timer table: slot use, firing times, kill callbacks and shutdown. The fixture starts
 * the platform layer and replaces the clock with a tick held in an atomic; a test creates timers,
 * moves the tick, and calls the scan itself to see what falls due. Callbacks write what happened
 * into records that the test then reads. The timer thread may scan at the same time, so the
 * counters are atomic and the expected values hold whichever thread fires a timer. The last case
 * puts the real clock back and leaves the firing to the timer thread.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "opcua_p_interface.h"

namespace timer_test {

namespace {

// Atomic because the timer thread may read it while a test moves it.
std::atomic<OpcUa_UInt32> s_tick{0};

OpcUa_UInt32 ChosenTick()
{
    return s_tick.load();
}

// Passed to the timer as its callback data, so it must live until the kill callback has run. The
// handle is not atomic: OnFire and OnKill leave it alone.
struct Calls
{
    std::atomic<int> fired{0};
    std::atomic<int> killed{0};
    std::atomic<OpcUa_UInt32> lastElapsed{0};
    std::atomic<OpcUa_UInt32> killElapsed{0};
    OpcUa_Timer handle = nullptr;
};

// Stores the elapsed time before it raises the count, so a test that sees the new count does not
// read the time of an earlier firing.
OpcUa_StatusCode OnFire(OpcUa_Void* data, OpcUa_Timer, OpcUa_UInt32 elapsed)
{
    Calls* calls = static_cast<Calls*>(data);
    calls->lastElapsed = elapsed;
    ++calls->fired;
    return OpcUa_Good;
}

OpcUa_StatusCode OnKill(OpcUa_Void* data, OpcUa_Timer, OpcUa_UInt32 elapsed)
{
    Calls* calls = static_cast<Calls*>(data);
    calls->killElapsed = elapsed;
    ++calls->killed;
    return OpcUa_Good;
}

/* A kill callback that creates a timer while its own is being deleted. */
struct Successor
{
    Calls calls;
    OpcUa_Timer dying = nullptr;
    // Starts as Good, so the refusal the test expects can only have been stored by the kill
    // callback.
    OpcUa_StatusCode deleteAgain = OpcUa_Good;
    int kills = 0;
};

// Deletes through a local copy, because the delete sets the variable it is given to null. The
// handle in the record therefore keeps its old value and must not be used afterwards.
OpcUa_StatusCode DeleteSelf(OpcUa_Void* data, OpcUa_Timer timer, OpcUa_UInt32)
{
    Calls* calls = static_cast<Calls*>(data);
    ++calls->fired;
    OpcUa_Timer own = timer;
    OpcUa_P_Timer_Delete(&own);
    return OpcUa_Good;
}

/* The timer thread runs as in production, but every scan reads the tick the
 * test chooses: a timer fires only when the test moves the tick, whichever of
 * the timer thread and the test scans first. */
class PlatformTimers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(OpcUa_P_Initialize(&table_), OpcUa_Good);
        // Set before the source is installed, so the first scan that uses it reads 1000. The ticks
        // in most tests count from this value.
        s_tick = 1000;
        OpcUa_P_Timer_SetTickSource(ChosenTick);
    }

    // Timers still in the table get their kill callbacks in the clean-up, so it comes first, while
    // the platform layer is still up. A null source then brings the real clock back for whatever
    // runs next.
    void TearDown() override
    {
        OpcUa_P_Timer_CleanupTimers();
        OpcUa_P_Timer_SetTickSource(nullptr);
        OpcUa_P_Clean(&table_);
    }

    OpcUa_StatusCode Create(Calls* calls, OpcUa_UInt32 interval, OpcUa_P_Timer_Callback* onFire = OnFire)
    {
        return OpcUa_P_Timer_Create(&calls->handle, interval, onFire, OnKill, calls);
    }

    OpcUa_Port_CallTable* table_ = nullptr;
    /* outlive the timers, whose kill callbacks may run in TearDown */
    Calls c_[3];
    Successor successor_;
};

TEST_F(PlatformTimers, TableHoldsTwoHundredAndReusesTheLowestFreeSlot)
{
    // Static because most of these timers are still in the table when the test body returns; their
    // kill callbacks write here during TearDown.
    static Calls calls[OPCUA_P_TIMER_NO_OF_TIMERS];
    for (OpcUa_UInt32 i = 0; i < OPCUA_P_TIMER_NO_OF_TIMERS; ++i)
    {
        ASSERT_EQ(Create(&calls[i], 100000), OpcUa_Good) << i;
        EXPECT_EQ(calls[i].handle, &g_OpcUa_P_Timer_Timers[i]);
    }
    Calls& extra = c_[0];
    EXPECT_EQ(Create(&extra, 100000), OpcUa_BadResourceUnavailable);
    EXPECT_EQ(extra.handle, nullptr);

    // Frees the higher slot first. With 150 and 57 both free, the next timer must get 57: the
    // lowest slot, not the one that was freed first.
    ASSERT_EQ(OpcUa_P_Timer_Delete(&calls[150].handle), OpcUa_Good);
    ASSERT_EQ(OpcUa_P_Timer_Delete(&calls[57].handle), OpcUa_Good);
    ASSERT_EQ(Create(&extra, 100000), OpcUa_Good);
    EXPECT_EQ(extra.handle, &g_OpcUa_P_Timer_Timers[57]);
    EXPECT_EQ(OpcUa_P_Timer_Delete(&extra.handle), OpcUa_Good);
    EXPECT_EQ(extra.killed.load(), 1);
}

TEST_F(PlatformTimers, RefusesBadArguments)
{
    Calls& calls = c_[0];
    EXPECT_EQ(OpcUa_P_Timer_Create(nullptr, 100, OnFire, OnKill, &calls), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Create(&calls, 0), OpcUa_BadInvalidArgument);
    // A refused creation must not leave a slot taken.
    EXPECT_FALSE(g_OpcUa_P_Timer_Timers[0].bUsed);

    OpcUa_Timer none = nullptr;
    EXPECT_EQ(OpcUa_P_Timer_Delete(nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_Timer_Delete(&none), OpcUa_BadInvalidArgument);
    /* a handle that is no slot of the table is never touched */
    OpcUa_P_InternalTimer foreign = {};
    // Marked as used, so the refusal has to come from the address and not from the flag.
    foreign.bUsed = OpcUa_True;
    OpcUa_Timer foreignHandle = &foreign;
    EXPECT_EQ(OpcUa_P_Timer_Delete(&foreignHandle), OpcUa_BadInvalidArgument);
    // One byte into slot 3: inside the table's memory, but not the start of a slot.
    OpcUa_Timer misaligned = reinterpret_cast<char*>(&g_OpcUa_P_Timer_Timers[3]) + 1;
    EXPECT_EQ(OpcUa_P_Timer_Delete(&misaligned), OpcUa_BadInvalidArgument);
}

TEST_F(PlatformTimers, KillCallbackRunsOnceWithTheTimeSinceTheLastFiring)
{
    Calls& calls = c_[0];
    ASSERT_EQ(Create(&calls, 100), OpcUa_Good);
    // The delete clears only the variable it is given; this copy still points at the freed slot
    // and must be refused as well.
    OpcUa_Timer stale = calls.handle;
    s_tick = 1040;
    ASSERT_EQ(OpcUa_P_Timer_Delete(&calls.handle), OpcUa_Good);
    EXPECT_EQ(calls.handle, nullptr);
    EXPECT_EQ(calls.killed.load(), 1);
    // Created at 1000 and deleted at 1040 without having fired, so the time counts from creation.
    EXPECT_EQ(calls.killElapsed.load(), 40u);
    EXPECT_EQ(OpcUa_P_Timer_Delete(&calls.handle), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_Timer_Delete(&stale), OpcUa_BadInvalidArgument);
    EXPECT_EQ(calls.killed.load(), 1);
    EXPECT_EQ(calls.fired.load(), 0);
}

TEST_F(PlatformTimers, ALateTimerFiresOnceAndCountsOnFromThatFiring)
{
    Calls& calls = c_[0];
    ASSERT_EQ(Create(&calls, 100), OpcUa_Good);
    // The scan returns the milliseconds until the next timer is due: 100 at tick 1000, and 10 at
    // tick 1090 below.
    EXPECT_EQ(OpcUa_P_Timer_ProcessTimers(), 100u);
    s_tick = 1090;
    OpcUa_P_Timer_ProcessTimers();
    EXPECT_EQ(calls.fired.load(), 0);
    EXPECT_EQ(OpcUa_P_Timer_ProcessTimers(), 10u);

    s_tick = 1350; /* two and a half periods late */
    OpcUa_P_Timer_ProcessTimers();
    OpcUa_P_Timer_ProcessTimers();
    EXPECT_EQ(calls.fired.load(), 1);
    EXPECT_EQ(calls.lastElapsed.load(), 350u);

    // The next firing is due one interval after the late one, at 1350 + 100 = 1450, not on the old
    // grid at 1400. At 1449 only 99 ms have passed.
    s_tick = 1449;
    OpcUa_P_Timer_ProcessTimers();
    EXPECT_EQ(calls.fired.load(), 1);
    s_tick = 1450;
    OpcUa_P_Timer_ProcessTimers();
    EXPECT_EQ(calls.fired.load(), 2);
    EXPECT_EQ(calls.lastElapsed.load(), 100u);
}

TEST_F(PlatformTimers, TickWrapAroundIsHarmless)
{
    // Set before the timer is created, so that it starts 16 ticks before the counter wraps.
    // Unsigned subtraction carries across zero: 0x50 is 16 + 80 = 96 ms later, and 0x54 is 16 + 84
    // = 100 ms, when the timer is due.
    s_tick = 0xFFFFFFF0u;
    Calls& calls = c_[0];
    ASSERT_EQ(Create(&calls, 100), OpcUa_Good);
    s_tick = 0x00000050u; /* 96 ms later */
    OpcUa_P_Timer_ProcessTimers();
    EXPECT_EQ(calls.fired.load(), 0);
    s_tick = 0x00000054u;
    OpcUa_P_Timer_ProcessTimers();
    EXPECT_EQ(calls.fired.load(), 1);
    EXPECT_EQ(calls.lastElapsed.load(), 100u);
}

TEST_F(PlatformTimers, ACallbackMayDeleteItsOwnTimer)
{
    Calls& self = c_[0];
    Calls& next = c_[1];
    // Takes slot 0 and the other timer slot 1, so the scan meets the timer that deletes itself
    // first.
    ASSERT_EQ(Create(&self, 10, DeleteSelf), OpcUa_Good);
    ASSERT_EQ(Create(&next, 10), OpcUa_Good);
    s_tick = 1010;
    OpcUa_P_Timer_ProcessTimers();
    EXPECT_EQ(self.fired.load(), 1);
    EXPECT_EQ(self.killed.load(), 1);
    EXPECT_FALSE(g_OpcUa_P_Timer_Timers[0].bUsed);
    /* the scan went on with the next slot */
    EXPECT_EQ(next.fired.load(), 1);
    s_tick = 1020;
    OpcUa_P_Timer_ProcessTimers();
    EXPECT_EQ(self.fired.load(), 1);
    EXPECT_EQ(next.fired.load(), 2);
}

// Runs while slot 0 is still being given up. The slot must already refuse a second delete, yet not
// be free for the timer created here, which would otherwise be lost when the slot is released.
OpcUa_StatusCode CreateSuccessorOnKill(OpcUa_Void* data, OpcUa_Timer timer, OpcUa_UInt32)
{
    Successor* successor = static_cast<Successor*>(data);
    ++successor->kills;
    successor->dying = timer;
    /* deleting the dying timer again must not run this a second time */
    OpcUa_Timer again = timer;
    successor->deleteAgain = OpcUa_P_Timer_Delete(&again);
    OpcUa_P_Timer_Create(&successor->calls.handle, 100, OnFire, OnKill, &successor->calls);
    return OpcUa_Good;
}

TEST_F(PlatformTimers, AKillCallbackThatCreatesATimerGetsAnotherSlot)
{
    Successor& successor = successor_;
    OpcUa_Timer timer = nullptr;
    ASSERT_EQ(OpcUa_P_Timer_Create(&timer, 100, OnFire, CreateSuccessorOnKill, &successor), OpcUa_Good);
    ASSERT_EQ(timer, &g_OpcUa_P_Timer_Timers[0]);
    ASSERT_EQ(OpcUa_P_Timer_Delete(&timer), OpcUa_Good);
    EXPECT_EQ(successor.kills, 1);
    EXPECT_EQ(successor.deleteAgain, OpcUa_BadInvalidArgument);
    ASSERT_NE(successor.calls.handle, nullptr);
    EXPECT_NE(successor.calls.handle, successor.dying);
    /* the new timer lives on after its predecessor's slot is freed */
    EXPECT_FALSE(g_OpcUa_P_Timer_Timers[0].bUsed);
    EXPECT_TRUE(g_OpcUa_P_Timer_Timers[1].bUsed);
    // The successor was created at tick 1000 with an interval of 100, so it is due now.
    s_tick = 1100;
    OpcUa_P_Timer_ProcessTimers();
    EXPECT_EQ(successor.calls.fired.load(), 1);
    EXPECT_EQ(OpcUa_P_Timer_Delete(&successor.calls.handle), OpcUa_Good);
    EXPECT_EQ(successor.calls.killed.load(), 1);
}

TEST_F(PlatformTimers, CleanupDeletesRemainingTimersAndStopsTheService)
{
    Calls& first = c_[0];
    Calls& second = c_[1];
    ASSERT_EQ(Create(&first, 100), OpcUa_Good);
    ASSERT_EQ(Create(&second, 200), OpcUa_Good);
    // The tick is still 1000, so neither timer has come due; both are ended by the clean-up alone.
    // TearDown calls it once more, which must also be harmless.
    OpcUa_P_Timer_CleanupTimers();
    EXPECT_EQ(first.killed.load(), 1);
    EXPECT_EQ(second.killed.load(), 1);
    EXPECT_EQ(g_pTimerThread, nullptr);
    EXPECT_EQ(g_OpcUa_P_Timer_pTimers_Mutex, nullptr);
    Calls& late = c_[2];
    EXPECT_EQ(Create(&late, 100), OpcUa_BadInvalidState);
    OpcUa_P_Timer_CleanupTimers(); /* a second clean-up does nothing */
}

TEST_F(PlatformTimers, TheTimerThreadFiresOnTheRealClock)
{
    // Done before the timer is created, so that its start and the later scans are measured on the
    // same clock.
    OpcUa_P_Timer_SetTickSource(nullptr);
    Calls& calls = c_[0];
    ASSERT_EQ(Create(&calls, 20), OpcUa_Good);
    /* generous: a loaded machine may delay the timer thread */
    for (int i = 0; i < 1000 && calls.fired.load() < 3; ++i)
    {
        OpcUa_P_Thread_Sleep(10);
    }
    // The test never scans here, so these firings come from the timer thread. The wait ends after
    // about 10 s if they do not.
    EXPECT_GE(calls.fired.load(), 3);
    EXPECT_GE(calls.lastElapsed.load(), 20u);
}

} // namespace

}  // namespace timer_test
