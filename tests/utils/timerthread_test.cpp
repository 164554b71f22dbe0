/*
 * Tests the scheduling of timed actions, mostly without a running thread: the test sets the tick
 * by hand and calls executePass, which runs what is due and returns how long the thread would wait
 * next. Recorder actions write their names to a journal, so the order and number of runs can be
 * compared exactly, and they can change the schedule from inside a pass. The last tests start a
 * real TimerThread on the real clock to cover what needs a second thread: waking, stopping, and
 * removal during a pass.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nalto_timerthread.h"

namespace timerthread_test {

using namespace NaltoUtil;

namespace {

// Needs no atomic: the tests that choose the tick run their passes on their own thread, and the
// live tests use the real clock.
uint64_t g_tick = 0;
uint64_t chosenTick() { return g_tick; }

class ChosenTicks : public testing::Test {
protected:
    // The tick is a global that keeps its value between tests, so each test starts again from 0.
    void SetUp() override {
        g_tick = 0;
        Timer::setTickSource(chosenTick);
    }
    void TearDown() override { Timer::setTickSource(nullptr); }
};

// A timer thread that is never started: its passes are run by the test.
class PassTimer : public TimerThread {
public:
    // executePass takes a cleared running flag as a request to stop and runs nothing, so the flag
    // must be set although no thread was started.
    PassTimer() { setRunningFlag(true); }
    using TimerThread::setRunningFlag;
    // Polls without blocking. A successful poll consumes the signal, so each call tells only of
    // wake-ups since the previous one.
    bool wasWoken() { return wakeUpEvent().waitFor(0); }
};

class Recorder : public ScheduledAction {
public:
    typedef std::function<void(Recorder&)> Work;

    Recorder(const std::string& name, std::vector<std::string>& journal, bool periodic, unsigned int start,
             unsigned int due, Work work = Work())
        : ScheduledAction(periodic, 0), m_name(name), m_journal(journal), m_work(work) {
        // Replaces the ticks the base class armed from the current tick. The distance from start
        // to due is also the period: 1000 and 1500 repeat every 500.
        setStartTick(start);
        setDueTick(due);
    }
    void execute() override {
        // Recorded before the work runs, so the action's own name comes first whatever the work
        // does to the schedule.
        m_journal.push_back(m_name);
        if (m_work) m_work(*this);
    }

private:
    std::string m_name;
    // A reference, so the journal must outlive the action.
    std::vector<std::string>& m_journal;
    Work m_work;
};

// TEST_F names the suite after the fixture, so the aliases give two suites the same set-up.
typedef ChosenTicks ScheduledActionTicks;
typedef ChosenTicks TimerPass;

}  // namespace

TEST(ScheduledAction, RescheduleSkipsMissedPeriodsFromTheArmedPhase) {
    struct Case {
        unsigned int start, due, now, expectedStart, expectedDue;
    };
    // Whole periods are added to the start until the due tick lies after now. With 1000/1500 at
    // 2700, 1700 ticks have passed, which is three periods of 500, giving 2500/3000. Across the
    // wrap the period is 0x64 and 0x110 ticks have passed, so two periods (0xC8) lead from
    // 0xFFFFFF00 to 0xFFFFFFC8, and the due tick wraps to 0x2C. Period 0 has nothing to count by,
    // so both ticks become now.
    const Case cases[] = {
        {1000, 1500, 2700, 2500, 3000},                          // three periods missed
        {1000, 1500, 1499, 1000, 1500},                          // not yet due: unchanged
        {1000, 1500, 1500, 1500, 2000},                          // due exactly now
        {1000, 1500, 1999, 1500, 2000},
        {700, 700, 900, 900, 900},                               // period 0
        {0xFFFFFF00u, 0xFFFFFF64u, 0x10u, 0xFFFFFFC8u, 0x2Cu},  // across the wrap
    };
    std::vector<std::string> journal;
    for (const Case& c : cases) {
        Recorder action("a", journal, true, c.start, c.due);
        action.reschedule(c.now);
        EXPECT_EQ(action.getStartTick(), c.expectedStart) << c.start << "/" << c.due << " at " << c.now;
        EXPECT_EQ(action.getDueTick(), c.expectedDue) << c.start << "/" << c.due << " at " << c.now;
    }
}

TEST_F(ScheduledActionTicks, ConstructionArmsFromTheCurrentTick) {
    // Only the low 32 bits are kept, 0xFFFFFFF0; adding the interval of 100 (0x64) wraps the due
    // tick to 0x54.
    g_tick = 0x1FFFFFFF0ull;
    std::vector<std::string> journal;
    struct Plain : ScheduledAction {
        Plain() : ScheduledAction(false, 100) {}
        void execute() override {}
    } action;
    EXPECT_EQ(action.getStartTick(), 0xFFFFFFF0u);
    EXPECT_EQ(action.getDueTick(), 0x54u);
    EXPECT_FALSE(action.isPeriodic());
    // Ordered by signed difference: the wrapped due tick lies after the current one.
    Recorder before("b", journal, false, 0, 0xFFFFFFF8u);
    // 0x54 lies 0x5C ticks after 0xFFFFFFF8. A plain unsigned comparison would put the two the
    // other way round.
    EXPECT_TRUE(ScheduledAction_less()(&before, &action));
    EXPECT_FALSE(ScheduledAction_less()(&action, &before));
}

TEST_F(TimerPass, DueActionsRunByDueTickThenInOrderAddedAcrossTheWrap) {
    g_tick = 0xFFFFFFE0u;  // 32 ms before the wrap
    std::vector<std::string> journal;
    PassTimer timer;
    Recorder afterWrap1("after-1", journal, false, 0, 0x10u);
    Recorder beforeWrap1("before-1", journal, false, 0, 0xFFFFFFF0u);
    Recorder afterWrap2("after-2", journal, false, 0, 0x10u);
    Recorder beforeWrap2("before-2", journal, false, 0, 0xFFFFFFF0u);
    Recorder notYet("not-yet", journal, false, 0, 0x40u);
    // Added out of due order, so the journal shows that due ticks decide first and the order of
    // adding only breaks ties.
    for (ScheduledAction* a : std::vector<ScheduledAction*>{&afterWrap1, &notYet, &beforeWrap1, &afterWrap2, &beforeWrap2})
        timer.addAction(a);

    g_tick = 0x100000020ull;  // 32 ms after the wrap
    // The low half of the tick is now 0x20 and the remaining action is due at 0x40, which leaves
    // 0x20.
    EXPECT_EQ(timer.executePass(), 0x20u);  // until not-yet is due
    EXPECT_EQ(journal, (std::vector<std::string>{"before-1", "before-2", "after-1", "after-2"}));
    EXPECT_EQ(timer.scheduledCount(), 1u);
}

TEST_F(TimerPass, WaitAfterAPass) {
    struct Case {
        const char* name;
        bool periodic;
        unsigned int start, due;  // of the one action, when there is one
        bool hasAction;
        bool running;
        uint64_t advanceDuringExecute;
        unsigned int expectedWait;
        size_t expectedRuns;
    };
    // A pass that ran something never asks for a wait of 0: an action of period 0 is still due
    // afterwards, yet gives MinimumWait. So does a one-shot that leaves the schedule empty; only a
    // pass that finds nothing gives IdleWait. In the last case the action takes 997 ticks from
    // 1000, is rescheduled to 2000 and so leaves 3. A long wait such as 70000 is not cut to the
    // idle wait.
    const Case cases[] = {
        {"nothing scheduled", false, 0, 0, false, true, 0, TimerThread::IdleWait, 0},
        {"due in 5", false, 1000, 1005, true, true, 0, 5, 0},
        {"due in 70000", false, 1000, 71000, true, true, 0, 70000, 0},
        {"stopping", false, 0, 1000, true, false, 0, TimerThread::IdleWait, 0},
        {"period 0 stays due", true, 1000, 1000, true, true, 0, TimerThread::MinimumWait, 1},
        {"one-shot ran", false, 0, 1000, true, true, 0, TimerThread::MinimumWait, 1},
        {"next period in 1000", true, 0, 1000, true, true, 0, 1000, 1},
        {"next period in 3", true, 0, 1000, true, true, 997, 3, 1},
    };
    for (const Case& c : cases) {
        g_tick = 1000;
        std::vector<std::string> journal;
        PassTimer timer;
        timer.setRunningFlag(c.running);
        Recorder action("a", journal, c.periodic, c.start, c.due,
                        [&c](Recorder&) { g_tick += c.advanceDuringExecute; });
        if (c.hasAction) timer.addAction(&action);
        EXPECT_EQ(timer.executePass(), c.expectedWait) << c.name;
        EXPECT_EQ(journal.size(), c.expectedRuns) << c.name;
        // The action is declared after the timer and so destroyed before it; it is taken out while
        // it still exists.
        timer.removeAction(&action);
    }
}

TEST_F(TimerPass, PeriodicActionIsRescheduledAtTheTickAfterThePass) {
    struct Case {
        const char* name;
        Recorder::Work work;
        unsigned int expectedWait, expectedStart, expectedDue;
    };
    // In the first case the action itself moves the tick from 1500 to 2700. Rescheduling at 2700
    // gives 2500/3000 and a wait of 300, where the tick at the start of the pass would have given
    // 1500/2000. In the second, the new due tick 6500 is still ahead of 1500, so rescheduling
    // leaves the action's own choice alone.
    const Case cases[] = {
        {"three periods missed meanwhile", [](Recorder&) { g_tick = 2700; }, 300, 2500, 3000},
        {"moves its own ticks",
         [](Recorder& self) {
             self.setStartTick(1500);
             self.setDueTick(6500);
         },
         5000, 1500, 6500},
    };
    for (const Case& c : cases) {
        g_tick = 1500;
        std::vector<std::string> journal;
        PassTimer timer;
        Recorder action("a", journal, true, 1000, 1500, c.work);
        timer.addAction(&action);
        EXPECT_EQ(timer.executePass(), c.expectedWait) << c.name;
        EXPECT_EQ(action.getStartTick(), c.expectedStart) << c.name;
        EXPECT_EQ(action.getDueTick(), c.expectedDue) << c.name;
        EXPECT_EQ(timer.scheduledCount(), 1u) << c.name;
    }
}

TEST_F(TimerPass, OneShotRunsOnceAndLeavesTheSchedule) {
    g_tick = 100;
    std::vector<std::string> journal;
    PassTimer timer;
    Recorder once("once", journal, false, 0, 100);
    timer.addAction(&once);
    timer.executePass();
    g_tick = 5000;
    timer.executePass();
    EXPECT_EQ(journal, std::vector<std::string>{"once"});
    EXPECT_EQ(timer.scheduledCount(), 0u);
    // The result tells whether an entry was found; a one-shot that has run has none left.
    EXPECT_FALSE(timer.removeAction(&once));
    EXPECT_FALSE(timer.removeAction(nullptr));
    // Its owner may add it again.
    timer.addAction(&once);
    // Its due tick is still 100, long past at 5000, so it runs at once.
    timer.executePass();
    EXPECT_EQ(journal.size(), 2u);
}

TEST_F(TimerPass, RemovalInsideAPassTakesTheActionOutForGood) {
    g_tick = 100;
    std::vector<std::string> journal;
    PassTimer timer;
    bool removedRan = false, removedWaiting = false, removedSelf = false;
    Recorder ran("ran", journal, true, 0, 100);
    Recorder waiting("waiting", journal, true, 0, 100);
    // Covers the three places an action can be in during a pass: already run and awaiting its next
    // period, still waiting in the schedule, and executing now. These calls come from the thread
    // that runs the pass, so they do not wait for it to end.
    Recorder remover("remover", journal, true, 0, 100, [&](Recorder& self) {
        removedRan = timer.removeAction(&ran);          // already ran in this pass
        removedWaiting = timer.removeAction(&waiting);  // due later in this pass
        removedSelf = timer.removeAction(&self);        // itself, while it executes
    });
    timer.addAction(&ran);
    timer.addAction(&remover);
    timer.addAction(&waiting);
    timer.executePass();
    EXPECT_TRUE(removedRan);
    EXPECT_TRUE(removedWaiting);
    EXPECT_TRUE(removedSelf);
    EXPECT_EQ(journal, (std::vector<std::string>{"ran", "remover"}));
    EXPECT_EQ(timer.scheduledCount(), 0u);
    // With a period of 100, an action wrongly put back after the pass would be due again now.
    g_tick = 200;
    EXPECT_EQ(timer.executePass(), TimerThread::IdleWait);
    EXPECT_EQ(journal.size(), 2u);
}

// An action that takes itself out and puts itself back while it runs is in
// the schedule once afterwards, at the ticks it gave itself, whether the new
// entry is due later or at once (then it runs again in the same pass).
TEST_F(TimerPass, AnActionReAddingItselfWhileItRunsIsScheduledOnce) {
    struct Case {
        const char* name;
        unsigned int newDue;
        std::vector<std::string> ran;
        unsigned int nextDue;
    };
    // In the first case the new ticks are 200/300, still ahead, so they stay. In the second they
    // are 0/100: the new entry is due at once but queues behind "other", runs a second time, and
    // is then rescheduled at tick 100 to 100/200.
    const Case cases[] = {
        {"later", 300, {"self", "other"}, 300},
        {"at once", 100, {"self", "other", "self"}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_tick = 100;
        std::vector<std::string> journal;
        PassTimer timer;
        int runs = 0;
        Recorder self("self", journal, true, 0, 100, [&](Recorder& me) {
            // Without this guard the second case would add itself again on each run and the pass
            // would never end.
            if (++runs > 1) return;
            timer.removeAction(&me);
            me.setStartTick(c.newDue - 100);
            me.setDueTick(c.newDue);
            timer.addAction(&me);
        });
        Recorder other("other", journal, true, 0, 100);
        timer.addAction(&self);
        timer.addAction(&other);
        timer.executePass();
        EXPECT_EQ(journal, c.ran);
        EXPECT_EQ(timer.scheduledCount(), 2u);
        EXPECT_EQ(self.getDueTick(), c.nextDue);
        // One successful removal followed by a failed one shows that there was a single entry.
        EXPECT_TRUE(timer.removeAction(&self));
        EXPECT_FALSE(timer.removeAction(&self));
        EXPECT_TRUE(timer.removeAction(&other));
    }
}

TEST_F(TimerPass, ActionAddedDuringAPassRunsInItWhenDue) {
    g_tick = 100;
    std::vector<std::string> journal;
    PassTimer timer;
    Recorder dueNow("due-now", journal, false, 0, 100);
    Recorder dueLater("due-later", journal, false, 0, 150);
    Recorder adder("adder", journal, false, 0, 100, [&](Recorder&) {
        timer.addAction(&dueNow);
        timer.addAction(&dueLater);
    });
    timer.addAction(&adder);
    // The pass looks at the schedule again after each action, so it finds "due-now" as well;
    // "due-later" remains, 150 - 100 = 50 ticks away.
    EXPECT_EQ(timer.executePass(), 50u);
    EXPECT_EQ(journal, (std::vector<std::string>{"adder", "due-now"}));
}

TEST_F(TimerPass, StopEndsThePassAtTheNextStep) {
    g_tick = 100;
    std::vector<std::string> journal;
    PassTimer timer;
    // stop clears the running flag, which the pass checks before it takes the next action. "next"
    // therefore stays scheduled although it is due.
    Recorder stopper("stopper", journal, false, 0, 100, [&](Recorder&) { timer.stop(); });
    Recorder next("next", journal, false, 0, 100);
    timer.addAction(&stopper);
    timer.addAction(&next);
    timer.executePass();
    EXPECT_EQ(journal, std::vector<std::string>{"stopper"});
    EXPECT_EQ(timer.scheduledCount(), 1u);
}

TEST_F(TimerPass, OnlyAStrictlyEarlierActionWakesTheThread) {
    std::vector<std::string> journal;
    PassTimer timer;
    Recorder first("first", journal, false, 0, 100);
    Recorder equal("equal", journal, false, 0, 100);
    Recorder earlier("earlier", journal, false, 0, 50);
    Recorder later("later", journal, false, 0, 200);
    // Adding null reports success but neither schedules nor wakes.
    EXPECT_TRUE(timer.addAction(nullptr));
    EXPECT_FALSE(timer.wasWoken());
    timer.addAction(&first);  // into an empty schedule
    EXPECT_TRUE(timer.wasWoken());
    // The thread would already wake at tick 100 for the first action, so an equal due tick needs
    // no signal.
    timer.addAction(&equal);
    EXPECT_FALSE(timer.wasWoken());
    timer.addAction(&earlier);
    EXPECT_TRUE(timer.wasWoken());
    timer.addAction(&later);
    EXPECT_FALSE(timer.wasWoken());
}

// An action held twice that falls due twice in one pass runs both times; the
// pass list holds it once, so the pass ends and puts it back once.
TEST_F(TimerPass, ActionHeldTwiceRunsTwiceWithoutCorruptingThePass) {
    g_tick = 100;
    std::vector<std::string> journal;
    PassTimer timer;
    Recorder twice("twice", journal, true, 0, 100);
    Recorder other("other", journal, true, 0, 100);
    timer.addAction(&twice);
    timer.addAction(&other);
    timer.addAction(&twice);
    // Both entries of "twice" are due at 100 and run, but it is put back once with due tick 200,
    // hence a wait of 100 and two entries in all.
    EXPECT_EQ(timer.executePass(), 100u);
    EXPECT_EQ(journal, (std::vector<std::string>{"twice", "other", "twice"}));
    EXPECT_EQ(timer.scheduledCount(), 2u);
    EXPECT_TRUE(timer.removeAction(&twice));
    EXPECT_FALSE(timer.removeAction(&twice));
}

// Each entry of the schedule keeps the due tick it was added with. When the
// ticks of an action held twice change while its second entry still waits (its
// pass stopped after the first entry, or it moved its own ticks), the waiting
// entry keeps its place, so the actions behind it are still found when due.
TEST_F(TimerPass, ChangedTicksOfAnActionHeldTwiceKeepTheScheduleInOrder) {
    struct Case {
        const char* name;
        std::function<void(PassTimer&, Recorder&)> firstRun;
        std::vector<std::string> afterFirstPass, afterSecondPass;
        size_t entriesLeft;  // of "twice", which a pass puts back once however often it ran
    };
    // In the first case the stopped pass puts "twice" back at 200 while its other entry still
    // waits under 100. At 160 that entry runs, then "later" (150), and two entries remain. In the
    // second case both entries run in the first pass although the ticks have moved to 100/1000;
    // one entry is put back at 1000, so only "later" runs at 160.
    const Case cases[] = {
        {"pass stopped between the entries", [](PassTimer& timer, Recorder&) { timer.stop(); },
         {"twice"}, {"twice", "twice", "later"}, 2},
        {"moved its own ticks",
         [](PassTimer&, Recorder& self) {
             self.setStartTick(100);
             self.setDueTick(1000);
         },
         {"twice", "twice"}, {"twice", "twice", "later"}, 1},
    };
    for (const Case& c : cases) {
        g_tick = 100;
        std::vector<std::string> journal;
        PassTimer timer;
        bool first = true;
        Recorder twice("twice", journal, true, 0, 100, [&](Recorder& self) {
            if (first) c.firstRun(timer, self);
            first = false;
        });
        Recorder later("later", journal, false, 0, 150);
        timer.addAction(&twice);
        timer.addAction(&twice);
        timer.addAction(&later);
        timer.executePass();
        EXPECT_EQ(journal, c.afterFirstPass) << c.name;

        // The first case stopped the timer; with the flag still cleared the second pass would run
        // nothing.
        timer.setRunningFlag(true);
        g_tick = 160;
        timer.executePass();
        EXPECT_EQ(journal, c.afterSecondPass) << c.name;
        EXPECT_EQ(timer.scheduledCount(), c.entriesLeft) << c.name;
        // Each call takes out one entry, so the loop and the failing call after it count them
        // exactly.
        for (size_t i = 0; i < c.entriesLeft; ++i) EXPECT_TRUE(timer.removeAction(&twice)) << c.name;
        EXPECT_FALSE(timer.removeAction(&twice)) << c.name;
    }
}

// ---------------------------------------------------------------- on a real thread

namespace {
// The interval is 0, so the action is due from the tick it is constructed, and a periodic one is
// due again after each pass.
class Signaller : public ScheduledAction {
public:
    explicit Signaller(std::function<void()> work, bool periodic = false)
        : ScheduledAction(periodic, 0), m_work(work) {}
    void execute() override { m_work(); }

private:
    std::function<void()> m_work;
};

// In milliseconds, a limit for failure rather than an expected time. It is shorter than the idle
// wait, so a thread that was not woken fails the test instead of passing late.
const unsigned int GenerousWait = 20000;
}  // namespace

TEST(TimerThreadLive, AddingWakesTheIdleThreadAndStopEndsItsWaitAtOnce) {
    TimerThread timer;
    ASSERT_TRUE(timer.start());
    Event ran;
    ran.create(false, false);
    Signaller action([&ran] { ran.signal(); });
    // Most likely the thread is in its 60000 ms idle wait by now; either way
    // the action is due at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timer.addAction(&action);
    EXPECT_TRUE(ran.waitFor(GenerousWait));

    // The thread now waits 60000 ms with nothing scheduled.
    const auto before = std::chrono::steady_clock::now();
    // stop only asks the thread to end and wakes it; wait then joins it, before the locals it uses
    // are destroyed.
    EXPECT_TRUE(timer.stop());
    EXPECT_TRUE(timer.wait(Event::Infinite));
    // Half the idle wait: generous for a slow machine, yet a thread that slept its wait out would
    // exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_FALSE(timer.isRunning());
}

TEST(TimerThreadLive, RemovalFromAnotherThreadWaitsForThePass) {
    TimerThread timer;
    // Both events stay signalled once set. The action may run again before the removal gets its
    // turn, and those runs must pass straight through release.
    Event entered, release;
    entered.create(true, false);
    release.create(true, false);
    Signaller action(
        [&] {
            entered.signal();
            release.waitFor(GenerousWait);
        },
        true);  // period 0: due again right after each pass
    timer.addAction(&action);
    ASSERT_TRUE(timer.start());
    ASSERT_TRUE(entered.waitFor(GenerousWait));

    // Atomic because it is read while the remover runs; "removed" is read only after the join and
    // needs no such protection.
    std::atomic<bool> returned(false);
    bool removed = true;
    std::thread remover([&] {
        removed = timer.removeAction(&action);
        returned = true;
    });
    // Gives the remover time to reach the blocked call. If it is slower than this, the check below
    // still passes and merely shows less.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());  // the pass still holds the lock
    release.signal();
    remover.join();
    EXPECT_TRUE(removed);
    timer.stop();
    EXPECT_TRUE(timer.wait(Event::Infinite));
}

}  // namespace timerthread_test
