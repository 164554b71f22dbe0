/* The gate of a transaction's request list: its readers (the hand-out,
 * complete_API(status)) and its end (the first release) pass it without the
 * list's lock. The state counts the readers inside and carries "being
 * written" (a write, under the list's lock) and "closed" (the end takes the
 * list away; never reopened), then "released" once it has. A reader that
 * finds the list written or closed takes the list's lock instead (and, when
 * closed, waits until it is released). The end closes, waits until no
 * reader is inside and no write is under way, and takes the list away
 * without the lock; from then on the list is touched only under the lock.
 *
 * Why it is safe: a reader counts itself in with an acquire and finds the
 * write and closed bits clear, so every change a writer or the end makes
 * waits (in write or release) until that reader counted itself out with a
 * release; a writer's release of its bit pairs with the next reader's
 * acquire, so a reader let in sees the list as the last writer left it; the
 * end's "released" store is a release that the readers and writers waiting
 * under the lock acquire before they touch the list again. */
#ifndef REQUESTLISTGATE_H_
#define REQUESTLISTGATE_H_

#include <atomic>
#include <mutex>
#include <thread>

class RequestListGate {
public:
    // A write, under the list's lock: add() changes the list once no reader is inside it without the lock.
    template <class Add>
    void write(Add add) {
        const unsigned int state = m_state.fetch_or(cWriting, std::memory_order_acq_rel);
        if ((state & cClosed) != 0) {
            // The end took (or takes) the list away: readers come under the lock now, and so does this.
            m_state.fetch_and(~cWriting, std::memory_order_release);
            waitUntilReleased();
            add();
            return;
        }
        // Readers inside leave after a few instructions (a hand-out's array); new ones take the lock.
        while ((m_state.load(std::memory_order_acquire) & cReaders) != 0) std::this_thread::yield();
        add();
        m_state.fetch_and(~cWriting, std::memory_order_release);
    }

    /* The end, and every release after it: takeAway() swaps the list out
     * (the caller lets the requests go after this returns). lock: the
     * list's lock, taken by every release after the first. */
    template <class TakeAway>
    void release(std::mutex& lock, TakeAway takeAway) {
        const unsigned int state = m_state.fetch_or(cClosed, std::memory_order_acq_rel);
        if ((state & cClosed) == 0) {
            /* The first release: readers that come now take the lock, a writer
             * that comes now leaves the gate at once and waits; those inside
             * leave after a few instructions (a hand-out's array). */
            while ((m_state.load(std::memory_order_acquire) & (cReaders | cWriting)) != 0)
                std::this_thread::yield();
            takeAway();
            m_state.fetch_or(cReleased, std::memory_order_release);
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        waitUntilReleased();
        takeAway();
    }

    // A reader without the list's lock: read() runs inside the gate, or under lock when the gate is shut.
    template <class Read>
    auto read(std::mutex& lock, Read read) -> decltype(read()) {
        if (enter()) {
            auto result = read();
            leave();
            return result;
        }
        /* Written or closed: under the lock no write is under way, so the gate
         * is shut now only when the list is closed; the end takes it away without
         * the lock, so this either gets in or waits until it is gone. */
        std::lock_guard<std::mutex> guard(lock);
        return readLocked(read);
    }

    /* A reader holding the list's lock: within the gate as well, as the end
     * lets the list go without the lock. No write can be under way while the
     * lock is held, so only a closed list keeps this out; it is read under
     * the lock once released. */
    template <class Read>
    auto readLocked(Read read) -> decltype(read()) {
        const bool inside = enter();
        if (!inside) waitUntilReleased();
        struct Leave {
            RequestListGate* gate;
            ~Leave() {
                if (gate != nullptr) gate->leave();
            }
        } leave{inside ? this : nullptr};
        return read();
    }

    /* A long reader without the lock (a batch that serves the requests in
     * place): inside the gate until leaveLong(), waiting out a write under
     * way; false (and not inside) once the list is closed. A write or the
     * end waits meanwhile, so the reader must neither write nor end the
     * list on its own thread before it leaves. */
    bool enterLong() {
        for (;;) {
            const unsigned int state = m_state.fetch_add(1, std::memory_order_acquire);
            if ((state & (cWriting | cClosed)) == 0) return true;
            m_state.fetch_sub(1, std::memory_order_release);
            if ((state & cClosed) != 0) return false;
            std::this_thread::yield();
        }
    }
    void leaveLong() { leave(); }

private:
    // The states above the count of the readers inside without the lock.
    static constexpr unsigned int cWriting = 1u << 31;
    static constexpr unsigned int cClosed = 1u << 30;
    static constexpr unsigned int cReleased = 1u << 29;
    static constexpr unsigned int cReaders = cReleased - 1;

    bool enter() {
        // Acquire: a reader let in sees what the last writer put into the list before it opened the gate again.
        const unsigned int state = m_state.fetch_add(1, std::memory_order_acquire);
        if ((state & (cWriting | cClosed)) == 0) return true;
        m_state.fetch_sub(1, std::memory_order_release);
        return false;
    }
    void leave() { m_state.fetch_sub(1, std::memory_order_release); }
    // Under the list's lock, once the list was closed: until the end has taken it away.
    void waitUntilReleased() const {
        while ((m_state.load(std::memory_order_acquire) & cReleased) == 0) std::this_thread::yield();
    }

    std::atomic<unsigned int> m_state{0};
};

#endif  // REQUESTLISTGATE_H_
