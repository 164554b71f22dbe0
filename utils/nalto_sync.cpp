#include "nalto_sync.h"

#include "nalto_heldlocks.h"
#include "nalto_monotoniccondition.h"
#include "nalto_synchandover.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

namespace NaltoUtil {

// ---------------------------------------------------------------- HeldLocks

namespace {
/* Constant-initialised: read on every first lock and last unlock without a
 * guard. One record, so that each of those finds this thread's copy once
 * (every thread-local of a shared library is a look-up of its own). The
 * library's thread-locals stay in the dynamic model: marking any of them
 * initial-exec puts all of them (about 2.8 kB) in the static TLS block,
 * more than the loader keeps for a library opened with dlopen. */
struct HeldState {
    unsigned int count;
    HeldLocks::Deferred deferred;
};
thread_local HeldState t_held = {0, nullptr};
}  // namespace

namespace HeldLocks {

void acquired() { ++t_held.count; }

void released() {
    HeldState& held = t_held;
    if (held.count > 0) --held.count;
    if (held.count != 0 || held.deferred == nullptr) return;
    const Deferred deferred = held.deferred;
    held.deferred = nullptr;
    deferred();
}

unsigned int count() { return t_held.count; }

void runWhenUnlocked(Deferred deferred) {
    if (deferred == nullptr) return;
    if (t_held.count == 0) {
        deferred();
        return;
    }
    t_held.deferred = deferred;
}

}  // namespace HeldLocks

// ---------------------------------------------------------------- hand-over

namespace {

/* The locks letWaitersIn was called for, with the threads blocked on each
 * and how often such a thread got it; a destroyed lock frees its slot (no
 * thread is blocked on a lock being destroyed, so a reused slot starts with
 * none). Atomic accesses only. */
struct Watched {
    Sync* lock;
    unsigned int blocked;
    unsigned long taken;
};
const unsigned int cWatchedSlots = 8;
Watched g_watched[cWatchedSlots];
unsigned int g_watchedCount = 0;
pthread_mutex_t g_watchRegistration = PTHREAD_MUTEX_INITIALIZER;

Watched* FindWatched(const Sync* lock) {
    const unsigned int count = __atomic_load_n(&g_watchedCount, __ATOMIC_ACQUIRE);
    for (unsigned int i = 0; i < count; ++i)
        if (__atomic_load_n(&g_watched[i].lock, __ATOMIC_RELAXED) == lock) return &g_watched[i];
    return nullptr;
}

Watched* Watch(Sync* lock) {
    Watched* found = FindWatched(lock);
    if (found != nullptr) return found;
    pthread_mutex_lock(&g_watchRegistration);
    found = FindWatched(lock);
    if (found == nullptr) found = FindWatched(nullptr);  // a freed slot
    const unsigned int count = __atomic_load_n(&g_watchedCount, __ATOMIC_RELAXED);
    if (found != nullptr) {
        __atomic_store_n(&found->lock, lock, __ATOMIC_RELAXED);
    } else if (count < cWatchedSlots) {
        found = &g_watched[count];
        __atomic_store_n(&found->lock, lock, __ATOMIC_RELAXED);
        __atomic_store_n(&g_watchedCount, count + 1, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&g_watchRegistration);
    return found;
}

void Unwatch(const Sync* lock) {
    if (__atomic_load_n(&g_watchedCount, __ATOMIC_ACQUIRE) == 0 || FindWatched(lock) == nullptr) return;
    pthread_mutex_lock(&g_watchRegistration);
    Watched* found = FindWatched(lock);
    if (found != nullptr) __atomic_store_n(&found->lock, static_cast<Sync*>(nullptr), __ATOMIC_RELAXED);
    pthread_mutex_unlock(&g_watchRegistration);
}

}  // namespace

void letWaitersIn(Sync& lock, unsigned int maxWaitMicroseconds, unsigned int quietMicroseconds) {
    if (lock.isOwnedByCurrentThread()) return;
    Watched* watched = Watch(&lock);
    if (watched == nullptr) return;
    unsigned long taken = __atomic_load_n(&watched->taken, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&watched->blocked, __ATOMIC_SEQ_CST) == 0) return;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long long lastTake = -1;  // microseconds from start of the last take seen; -1: none yet
    /* Yields first (a woken waiter usually runs within microseconds), then
     * sleeps in short steps so as not to keep the processor a waiter needs. */
    for (unsigned int round = 0;; ++round) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited = (now.tv_sec - start.tv_sec) * 1000000LL + (now.tv_nsec - start.tv_nsec) / 1000;
        const unsigned long takenNow = __atomic_load_n(&watched->taken, __ATOMIC_SEQ_CST);
        if (takenNow != taken) {
            taken = takenNow;
            lastTake = waited;
        }
        if (waited >= static_cast<long long>(maxWaitMicroseconds)) return;
        if (lastTake >= 0) {
            /* taken: done, or after the quiet window since the last take (a
             * thread that serves many clients in turn comes back for its
             * next one within it) */
            if (waited - lastTake >= static_cast<long long>(quietMicroseconds)) return;
        } else if (__atomic_load_n(&watched->blocked, __ATOMIC_SEQ_CST) == 0) {
            return;
        }
        if (round < 64 && lastTake < 0) {
            sched_yield();
        } else {
            /* in the quiet window, sleeps: the processor is the waiters' */
            struct timespec step = {0, lastTake < 0 ? 20000 : 50000};
            nanosleep(&step, nullptr);
        }
    }
}

// ---------------------------------------------------------------- Sync (out of line)

Sync::Sync() : m_owner(0), m_depth(0) { pthread_mutex_init(&m_mutex, nullptr); }

Sync::~Sync() {
    Unwatch(this);
    pthread_mutex_destroy(&m_mutex);
}

bool Sync::lockFirst(long self) {
    // Only a thread that has to wait looks for its lock among the watched ones: a free lock costs what it did.
    if (pthread_mutex_trylock(&m_mutex) != 0) {
        Watched* watched = FindWatched(this);
        if (watched != nullptr) __atomic_add_fetch(&watched->blocked, 1u, __ATOMIC_SEQ_CST);
        pthread_mutex_lock(&m_mutex);
        if (watched != nullptr) {
            __atomic_sub_fetch(&watched->blocked, 1u, __ATOMIC_SEQ_CST);
            __atomic_add_fetch(&watched->taken, 1ul, __ATOMIC_SEQ_CST);
        }
    }
    __atomic_store_n(&m_owner, self, __ATOMIC_RELAXED);
    m_depth = 1;
    HeldLocks::acquired();
    return true;
}

bool Sync::tryLockFirst(long self) {
    if (pthread_mutex_trylock(&m_mutex) != 0) return false;
    __atomic_store_n(&m_owner, self, __ATOMIC_RELAXED);
    m_depth = 1;
    HeldLocks::acquired();
    return true;
}

void Sync::unlockLast() {
    m_depth = 0;
    __atomic_store_n(&m_owner, 0L, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&m_mutex);
    HeldLocks::released();
}

// ---------------------------------------------------------------- Mutex

Mutex::Mutex() { pthread_mutex_init(&m_mutex, nullptr); }

Mutex::~Mutex() { pthread_mutex_destroy(&m_mutex); }

bool Mutex::lock(unsigned int wait) {
    const bool taken = (wait != 0 ? pthread_mutex_lock(&m_mutex) : pthread_mutex_trylock(&m_mutex)) == 0;
    if (taken) HeldLocks::acquired();
    return taken;
}

bool Mutex::unlock() {
    if (pthread_mutex_unlock(&m_mutex) != 0) return false;
    HeldLocks::released();
    return true;
}

void InitMonotonicCondition(pthread_cond_t* condition) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Timed waits must not follow changes of the wall clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(condition, &attr);
    pthread_condattr_destroy(&attr);
}

struct timespec MonotonicDeadline(unsigned int milliseconds) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// ---------------------------------------------------------------- Event

Event::Event() : m_manualReset(false), m_signalled(false), m_initialised(false) {
    pthread_mutex_init(&m_mutex, nullptr);
    InitMonotonicCondition(&m_condition);
}

Event::~Event() {
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
    clear();
}

bool Event::create(bool manualReset, bool initiallySignalled) {
    m_manualReset = manualReset;
    m_signalled = initiallySignalled;
    m_initialised = true;
    return true;
}

bool Event::signal() {
    if (!m_initialised) return false;
    pthread_mutex_lock(&m_mutex);
    m_signalled = true;
    if (m_manualReset)
        pthread_cond_broadcast(&m_condition);
    else
        pthread_cond_signal(&m_condition);
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool Event::reset() {
    if (!m_initialised) return false;
    pthread_mutex_lock(&m_mutex);
    m_signalled = false;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool Event::waitFor(unsigned int milliseconds) {
    if (!m_initialised) return false;
    pthread_mutex_lock(&m_mutex);
    if (!m_signalled && milliseconds != 0) {
        if (milliseconds == Infinite) {
            while (!m_signalled) pthread_cond_wait(&m_condition, &m_mutex);
        } else {
            const struct timespec deadline = MonotonicDeadline(milliseconds);
            while (!m_signalled) {
                if (pthread_cond_timedwait(&m_condition, &m_mutex, &deadline) == ETIMEDOUT) break;
            }
        }
    }
    bool result = m_signalled;
    if (result && !m_manualReset) m_signalled = false;
    pthread_mutex_unlock(&m_mutex);
    return result;
}

void Event::clear() {
    m_manualReset = false;
    m_signalled = false;
    m_initialised = false;
}

// ---------------------------------------------------------------- Condition

Condition::Condition() : m_waiters(0) {}

bool Condition::init() {
    if (!m_release.create(true, false) || !m_gate.create(true, true)) {
        m_release.clear();
        m_gate.clear();
        return false;
    }
    return true;
}

bool Condition::wait(Sync& lock) {
    m_gate.waitFor(Event::Infinite);
    {
        SyncLock guard(m_lock);
        ++m_waiters;
    }
    // Give up one level of the caller's lock while waiting; a caller that does
    // not hold it is not handed a lock it never had when the wait ends.
    bool released = lock.unlock();
    m_release.waitFor(Event::Infinite);
    {
        SyncLock guard(m_lock);
        if (--m_waiters == 0) {
            m_release.reset();
            m_gate.signal();
        }
    }
    if (released) lock.lock();
    return true;
}

bool Condition::broadcast() {
    SyncLock guard(m_lock);
    if (m_waiters <= 0) return true;
    if (!m_gate.reset()) return false;
    return m_release.signal();
}

}  // namespace NaltoUtil
