/* Synchronisation primitives of the core: interlocked 64-bit values, the
 * recursive lock Sync, a plain Mutex, the waitable Event (manual or automatic
 * reset, timed waits on the monotonic clock) and the broadcast Condition.
 *
 * All of them sit on POSIX mutexes and condition variables. The protocol
 * stack has its own primitives in its platform layer and does not use these. */
#ifndef NALTO_SYNC_H_
#define NALTO_SYNC_H_

#include <pthread.h>

#include "ostrik_export.h"

namespace NaltoUtil {

/* Interlocked operations on a 64-bit value in the caller's memory: atomic and
 * sequentially consistent, usable before any start-up code has run; a value
 * handled through them is read and written only through them.
 *
 * Inline: every reference count of the library goes through them, and a call
 * into the shared library per count was a measurable share of the server's
 * work. Sequential consistency gives the same effect as serialising every
 * operation on one mutex, without a contention point all counts would share. */
inline long interlockedIncrement(long* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline long interlockedDecrement(long* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline long interlockedGet(long* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }
inline void interlockedSet(long* value, long newValue) { __atomic_store_n(value, newValue, __ATOMIC_SEQ_CST); }
// Stores exchange when *value equals comparand and answers true; otherwise false.
inline bool interlockedCompareExchange(long* value, long exchange, long comparand) {
    return __atomic_compare_exchange_n(value, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

/* Recursive lock: the owner may lock again without blocking and must unlock
 * as often as it locked. Recursion comes from the owner id and the depth, the
 * mutex itself is a plain one.
 *
 * Taking the lock again and letting go of an inner level are inline: code
 * that holds the lifetime lock calls many functions that take it again for
 * themselves (a created monitored item passes about 25 such re-entries), and
 * a call into the library and another into the C library for the thread's id
 * per re-entry were a tenth of the server's work there. Only the first lock
 * and the last unlock reach the mutex, out of line.
 *
 * The owner field needs atomicity but no ordering: a thread only ever finds
 * its own id there when it stored it itself (and its own stores are seen in
 * its own order); any other value, stale or not, sends it to the mutex, which
 * orders everything the lock protects. Relaxed accesses spare the full fence a
 * sequentially consistent store costs on every lock and unlock. */
class OSTRIK_EXPORT Sync {
public:
    Sync();
    ~Sync();
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    bool lock() {
        const long self = currentThreadKey();
        if (__atomic_load_n(&m_owner, __ATOMIC_RELAXED) != self) return lockFirst(self);
        ++m_depth;
        return true;
    }
    /* As lock, but false at once, changing nothing, when another thread
     * holds the lock. */
    bool tryLock() {
        const long self = currentThreadKey();
        if (__atomic_load_n(&m_owner, __ATOMIC_RELAXED) != self) return tryLockFirst(self);
        ++m_depth;
        return true;
    }
    // False, changing nothing, when the calling thread does not own the lock.
    bool unlock() {
        if (__atomic_load_n(&m_owner, __ATOMIC_RELAXED) != currentThreadKey()) return false;
        if (m_depth > 1) {
            --m_depth;
            return true;
        }
        unlockLast();
        return true;
    }
    // True when the calling thread holds the lock.
    bool isOwnedByCurrentThread() { return __atomic_load_n(&m_owner, __ATOMIC_RELAXED) == currentThreadKey(); }

    /* A key of the calling thread that no other live thread has: the thread
     * pointer where the compiler reads it directly (no call), else the POSIX
     * thread id. Never 0. */
    static long currentThreadKey() {
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer) && (defined(__x86_64__) || defined(__aarch64__))
        return reinterpret_cast<long>(__builtin_thread_pointer());
#else
        return static_cast<long>(pthread_self());
#endif
#else
        return static_cast<long>(pthread_self());
#endif
    }

private:
    friend class Condition;
    // The mutex taken and the owner set; depth 1.
    bool lockFirst(long self);
    // lockFirst when the mutex is free; false otherwise.
    bool tryLockFirst(long self);
    // The owner cleared and the mutex let go; depth 0.
    void unlockLast();

    pthread_mutex_t m_mutex;
    long m_owner;           // thread key of the owner, 0 when free; atomic accesses only
    unsigned int m_depth;   // changed by the owner only
};

/* Holds a Sync for the span of a block; a null lock (a global lock that does
 * not exist yet) is simply not taken. */
class SyncLock {
public:
    explicit SyncLock(Sync* sync) : m_sync(sync) {
        if (m_sync != nullptr) m_sync->lock();
    }
    explicit SyncLock(Sync& sync) : SyncLock(&sync) {}
    ~SyncLock() {
        if (m_sync != nullptr) m_sync->unlock();
    }
    SyncLock(const SyncLock&) = delete;
    SyncLock& operator=(const SyncLock&) = delete;

private:
    Sync* m_sync;
};

class OSTRIK_EXPORT Mutex {
public:
    Mutex();
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    // A non-zero argument blocks until the mutex is taken; zero only tries.
    virtual bool lock(unsigned int wait);
    virtual bool unlock();

private:
    pthread_mutex_t m_mutex;
};

/* Waitable event. A constructed event is unusable until create() arms it:
 * every operation on an unarmed event returns false at once. */
class OSTRIK_EXPORT Event {
public:
    static const unsigned int Infinite = 0xFFFFFFFFu;

    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Not thread-safe: called before the event is shared.
    bool create(bool manualReset, bool initiallySignalled);
    bool signal();
    bool reset();
    /* Waits for the signal: 0 only polls, Infinite waits without limit, any
     * other value is a deadline on the monotonic clock. An automatic-reset
     * event consumes the signal it returns true for. */
    bool waitFor(unsigned int milliseconds);
    bool isInit() const { return m_initialised; }
    // Not thread-safe: makes the event unusable until the next create().
    void clear();

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_condition;
    bool m_manualReset;
    bool m_signalled;
    bool m_initialised;
};

/* Broadcast condition over a caller's Sync. A thread that calls wait() while a
 * broadcast is being delivered waits for the next broadcast. */
class OSTRIK_EXPORT Condition {
public:
    Condition();
    ~Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    bool init();
    // The caller holds lock; one level of it is released while waiting.
    bool wait(Sync& lock);
    bool broadcast();

private:
    int m_waiters;
    Sync m_lock;
    Event m_release;
    Event m_gate;
};

}  // namespace NaltoUtil

#endif
