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

TimerThread::TimerThread()
    : m_pPassHead(nullptr), m_pPassTail(nullptr), m_passCount(0), m_running(false) {
    m_wakeUp.create(false, false);
}

TimerThread::~TimerThread() {
    if (m_running) stop();
    // Joined rather than cut off by the base: a thread cancelled mid-pass
    // would keep the lock of its actions for ever.
    if (Thread::isRunning()) Thread::wait(Event::Infinite);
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
    const bool wake = m_actions.empty() || ScheduledAction_less()(action, *m_actions.begin());
    m_actions.insert(action);  // after the entries with an equal due tick
    if (wake) m_wakeUp.signal();
    return true;
}

bool TimerThread::removeAction(ScheduledAction* action) {
    if (action == nullptr) return false;
    SyncLock guard(getSyncObject());
    for (ActionSet::iterator it = m_actions.begin(); it != m_actions.end(); ++it) {
        if (*it == action) {
            m_actions.erase(it);
            return true;
        }
    }
    return unlinkFromPassList(action);
}

size_t TimerThread::scheduledCount() {
    SyncLock guard(getSyncObject());
    return m_actions.size();
}

bool TimerThread::isOnPassList(const ScheduledAction* action) const {
    return action->m_pPrevious != nullptr || m_pPassHead == action;
}

void TimerThread::appendToPassList(ScheduledAction* action) {
    /* An action held twice in the schedule can fall due twice in one pass. It
     * runs each time, but is linked once: linking it again would make the list
     * run into itself. It is rescheduled and put back once after the pass. */
    if (isOnPassList(action)) return;
    action->m_pNext = nullptr;
    action->m_pPrevious = m_pPassTail;
    if (m_pPassTail != nullptr)
        m_pPassTail->m_pNext = action;
    else
        m_pPassHead = action;
    m_pPassTail = action;
    ++m_passCount;
}

bool TimerThread::unlinkFromPassList(ScheduledAction* action) {
    if (!isOnPassList(action)) return false;
    if (action->m_pPrevious != nullptr)
        action->m_pPrevious->m_pNext = action->m_pNext;
    else
        m_pPassHead = action->m_pNext;
    if (action->m_pNext != nullptr)
        action->m_pNext->m_pPrevious = action->m_pPrevious;
    else
        m_pPassTail = action->m_pPrevious;
    action->m_pNext = nullptr;
    action->m_pPrevious = nullptr;
    --m_passCount;
    return true;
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
        ScheduledAction* action = *first;
        const int32_t untilDue = Timer::tickDifference(action->m_dueTick, now);
        if (untilDue > 0) {
            wait = untilDue;
            busy = true;
            break;
        }
        m_actions.erase(first);
        appendToPassList(action);
        busy = true;
        action->execute();
    }

    if (m_pPassHead != nullptr) {
        const unsigned int now2 = Timer::currentTickCount();
        while (m_pPassHead != nullptr) {
            ScheduledAction* action = m_pPassHead;
            unlinkFromPassList(action);
            action->reschedule(now2);
            if (action->m_periodic) m_actions.insert(action);
        }
        if (!m_actions.empty()) {
            const int32_t untilDue = Timer::tickDifference((*m_actions.begin())->m_dueTick, now2);
            wait = untilDue > 0 ? untilDue : 0;
        }
    }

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
