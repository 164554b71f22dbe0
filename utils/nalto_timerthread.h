/* Timed actions and the thread that runs them.
 *
 * A ScheduledAction keeps the tick at which its current period began and the
 * tick at which it runs next; the period is the difference. A TimerThread
 * holds the actions ordered by due tick and runs every due action on its own
 * thread, holding one lock (getSyncObject) for the whole pass; periodic
 * actions are then moved past the current tick by whole periods, so missed
 * periods are skipped rather than made up.
 *
 * Each entry of the schedule keeps the due tick its action had when it was
 * added: changing an action's ticks while it waits in the schedule moves it
 * only when it is next added. The timer thread neither owns nor deletes
 * actions: the owner creates an action, adds it, removes it and deletes it. Ticks are 32-bit milliseconds
 * compared by their signed difference, so due ticks must lie less than 2^31 ms
 * after the current tick. */
#ifndef NALTO_TIMERTHREAD_H_
#define NALTO_TIMERTHREAD_H_

#include <stdint.h>

#include <atomic>
#include <set>
#include <vector>

#include "nalto_intrusivelist.h"
#include "nalto_sync.h"
#include "nalto_thread.h"
#include "ostrik_export.h"

namespace NaltoUtil {

class TimerThread;

class OSTRIK_EXPORT ScheduledAction {
public:
    /* Start tick = the current tick, due tick = start tick + interval. Actions
     * that are armed later pass 0. */
    ScheduledAction(bool periodic, unsigned int interval);
    virtual ~ScheduledAction();
    ScheduledAction(const ScheduledAction&) = delete;
    ScheduledAction& operator=(const ScheduledAction&) = delete;

    // The action's work; runs on the timer thread under the timer thread's lock.
    virtual void execute() = 0;
    /* Moves the due tick to the first period boundary after now, counted from
     * the phase the action was armed with. An action not yet due keeps its
     * ticks; a period of 0 makes both ticks now. */
    virtual void reschedule(unsigned int now);

    unsigned int getStartTick() const { return m_startTick; }
    unsigned int getDueTick() const { return m_dueTick; }
    void setStartTick(unsigned int tick) { m_startTick = tick; }
    void setDueTick(unsigned int tick) { m_dueTick = tick; }
    bool isPeriodic() const { return m_periodic; }
    void setPeriodic(bool periodic) { m_periodic = periodic; }

private:
    template <class>
    friend class IntrusiveList;

    unsigned int m_startTick;
    unsigned int m_dueTick;
    bool m_periodic;
    // Links of the timer thread's pass list; null while not on it.
    ScheduledAction* m_pNext;
    ScheduledAction* m_pPrevious;
};

// a before b when a is due first: the signed 32-bit difference of the due ticks.
struct OSTRIK_EXPORT ScheduledAction_less {
    bool operator()(const ScheduledAction* a, const ScheduledAction* b) const {
        return Timer::tickDifference(a->getDueTick(), b->getDueTick()) < 0;
    }
};

class OSTRIK_EXPORT TimerThread : public Thread {
public:
    // The longest wait of the thread: used when nothing is scheduled.
    static constexpr unsigned int IdleWait = 60000;
    // The shortest wait after a pass that ran actions.
    static constexpr unsigned int MinimumWait = 10;

    TimerThread();
    /* Stops the thread when it runs and forgets the actions. The owner stops
     * and joins first; a thread still running is joined here. */
    ~TimerThread() override;

    bool start() override;
    int run() override;

    // Clears the running flag and wakes the thread; the owner joins with wait().
    virtual bool stop();
    // Under the lock of getSyncObject(): scheduleAction. Always true.
    virtual bool addAction(ScheduledAction* action);
    /* Takes the action out, whether it waits in the schedule or ran in the
     * current pass; false when it is in neither (or null). Once it returned
     * true the action neither runs nor runs again until it is added again. */
    virtual bool removeAction(ScheduledAction* action);
    /* Inserts the action after those with an equal due tick, waking the
     * thread when it is now strictly the first. The caller holds the lock. */
    virtual bool scheduleAction(ScheduledAction* action);
    // The lock of the actions and of every pass; null: nothing is locked.
    virtual Sync* getSyncObject();

    /* One pass: runs every action that is due at the current tick, then
     * reschedules them. Answers the time to wait before the next pass:
     * IdleWait when it ran nothing and found nothing scheduled, otherwise the
     * time until the first due tick, at least MinimumWait. run() repeats it;
     * tests call it directly with chosen ticks. */
    unsigned int executePass();

    // Number of entries in the schedule (an action added twice counts twice).
    size_t scheduledCount();

protected:
    // Set by start, cleared by stop; read by the pass at every step.
    bool isRunningFlagSet() const { return m_running; }
    void setRunningFlag(bool running) { m_running = running; }
    // Signalled when the thread should end its wait early.
    Event& wakeUpEvent() { return m_wakeUp; }

private:
    /* One entry of the schedule: the action and the due tick it was scheduled
     * with. The key is a copy, never the action's own field: an action held
     * twice may be rescheduled, or move its own ticks, while its other entry
     * waits, and a key that changes in place would break the set's order. */
    struct Entry {
        unsigned int dueTick;
        ScheduledAction* action;
    };
    // By due tick (signed 32-bit difference); equal ticks stay in the order added.
    struct EntryLess {
        bool operator()(const Entry& a, const Entry& b) const {
            return Timer::tickDifference(a.dueTick, b.dueTick) < 0;
        }
    };
    typedef std::multiset<Entry, EntryLess> ActionSet;

    ActionSet m_actions;
    // The actions taken out of m_actions in the current pass, in the order they ran.
    IntrusiveList<ScheduledAction> m_passList;
    /* The schedule's nodes of the entries that ran in the current pass, in
     * the order they ran: a periodic action goes back with its own node, so a
     * pass allocates nothing. Emptied by every pass; its capacity (the most
     * entries one pass ran) is kept. Under the lock, as m_actions. */
    std::vector<ActionSet::node_type> m_passNodes;
    Sync m_lock;
    Event m_wakeUp;
    std::atomic<bool> m_running;
};

}  // namespace NaltoUtil

#endif
