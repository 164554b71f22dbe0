#include "nalto_timerthread.h"

namespace NaltoUtil {

// ---------------------------------------------------------------- ScheduledAction

ScheduledAction::ScheduledAction(bool periodic, unsigned int interval)
    : m_startTick(Timer::currentTickCount()),
      m_dueTick(m_startTick + interval),
      m_periodic(periodic),
      m_pNext(nullptr),
      m_pPrevious(nullptr) {}

ScheduledAction::~ScheduledAction() {}

void ScheduledAction::reschedule(unsigned int now) {
    if (Timer::tickDifference(m_dueTick, now) > 0) return;
    const unsigned int period = m_dueTick - m_startTick;
    if (period == 0) {
        m_startTick = now;
        m_dueTick = now;
        return;
    }
    const unsigned int periods = (now - m_startTick) / period;
    m_startTick += periods * period;
    m_dueTick = m_startTick + period;
}

// ---------------------------------------------------------------- TimerThread

TimerThread::TimerThread() : m_running(false) {
    m_wakeUp.create(false, false);
}

TimerThread::~TimerThread() {
    if (m_running) stop();
    // Joined rather than cut off by the base: a thread cancelled mid-pass
    // would keep the lock of its actions for ever.
    if (Thread::isRunning()) Thread::wait(Event::Infinite);
    m_passNodes.clear();
    m_actions.clear();
}

bool TimerThread::start() {
    m_running = true;
    if (Thread::start()) return true;
    /* A thread that still runs (stopped but not yet ended) keeps running with
     * the flag set again; one that could not be made leaves the flag clear. */
    if (!Thread::isRunning()) m_running = false;
    return false;
}

bool TimerThread::stop() {
    m_running = false;
    return m_wakeUp.signal();
}

Sync* TimerThread::getSyncObject() { return &m_lock; }

bool TimerThread::addAction(ScheduledAction* action) {
    SyncLock guard(getSyncObject());
    return scheduleAction(action);
}

bool TimerThread::scheduleAction(ScheduledAction* action) {
    if (action == nullptr) return true;
    // An equal due tick does not wake: the thread already waits for that tick.
    const Entry entry = {action->getDueTick(), action};
    const bool wake = m_actions.empty() || EntryLess()(entry, *m_actions.begin());
    m_actions.insert(entry);  // after the entries with an equal due tick
    if (wake) m_wakeUp.signal();
    return true;
}

bool TimerThread::removeAction(ScheduledAction* action) {
    if (action == nullptr) return false;
    SyncLock guard(getSyncObject());
    for (ActionSet::iterator it = m_actions.begin(); it != m_actions.end(); ++it) {
        if (it->action == action) {
            m_actions.erase(it);
            return true;
        }
    }
    return m_passList.remove(action);
}

size_t TimerThread::scheduledCount() {
    SyncLock guard(getSyncObject());
    return m_actions.size();
}

unsigned int TimerThread::executePass() {
    // The lock taken is the one released, whatever getSyncObject answers meanwhile.
    Sync* sync = getSyncObject();
    SyncLock guard(sync);

    const unsigned int now = Timer::currentTickCount();
    bool busy = false;
    int32_t wait = 0;
    while (m_running && !m_actions.empty()) {
        ActionSet::iterator first = m_actions.begin();
        ScheduledAction* action = first->action;
        const int32_t untilDue = Timer::tickDifference(first->dueTick, now);
        if (untilDue > 0) {
            wait = untilDue;
            busy = true;
            break;
        }
        m_passNodes.push_back(m_actions.extract(first));
        /* An action held twice in the schedule can fall due twice in one pass.
         * It runs each time but is linked once: linking it again would make
         * the list run into itself. After the pass it is put back once. */
        if (!m_passList.contains(action)) m_passList.append(action);
        busy = true;
        action->execute();
    }

    if (!m_passList.empty()) {
        const unsigned int now2 = Timer::currentTickCount();
        /* In the order they ran; each action still on the pass list (not
         * removed meanwhile) goes back once, in the node of its first entry.
         * The nodes of removed actions, one-shot actions and second entries
         * are let go. */
        for (ActionSet::node_type& node : m_passNodes) {
            ScheduledAction* action = node.value().action;
            if (!m_passList.remove(action)) continue;
            action->reschedule(now2);
            if (!action->isPeriodic()) continue;
            node.value().dueTick = action->getDueTick();
            m_actions.insert(std::move(node));
        }
        if (!m_actions.empty()) {
            const int32_t untilDue = Timer::tickDifference(m_actions.begin()->dueTick, now2);
            wait = untilDue > 0 ? untilDue : 0;
        }
    }
    m_passNodes.clear();

    if (!busy) return IdleWait;
    return wait == 0 ? MinimumWait : static_cast<unsigned int>(wait);
}

int TimerThread::run() {
    if (!m_running) return 0;
    for (;;) {
        const unsigned int wait = executePass();
        m_wakeUp.waitFor(wait);
        if (!m_running) return 0;
    }
}

}  // namespace NaltoUtil
