/* Object pools: recycle the small records that subscriptions and callbacks
 * use at high rates. A pool keeps its idle items in a first-in, first-out list
 * linked through the items' own m_pNext and m_pPrevious; a take reuses the
 * oldest idle item or makes a new one, a give-back clears the item and
 * appends it. Every operation holds s_ItemServerSema, the one lock of all
 * pools (none while it does not exist). Only the application's periodic trim
 * and the library's end free idle items.
 *
 * An item type T has public T* m_pNext and m_pPrevious, a default constructor
 * that makes an empty item, clear() (what a give-back does to the content)
 * and a destructor that releases what the item owns. */
#ifndef SYNCHEDREUSABLEITEMSERVER_H_
#define SYNCHEDREUSABLEITEMSERVER_H_

#include <stdint.h>

#include <new>

#include "nalto_intrusivelist.h"
#include "nalto_sync.h"
#include "qx_statics.h"

/* An owner's list of pooled items (first, last, count), linked through the
 * same fields the pool uses; an owner gives the whole list back at once. */
template <class T>
using ReusableItemChain = NaltoUtil::IntrusiveList<T>;

template <class T>
class SynchedReusableItemServer {
public:
    // The low-water mark of a new pool, and of none seen.
    static constexpr uint64_t InitialLowWaterMark = 0xFFFFFFFFu;
    // Trims that must find spare items in a row before items are freed.
    static constexpr uint32_t IdleTrimsBeforeFreeing = 10;
    // From this many idle items on, a trim frees half of them instead of all.
    static constexpr uint64_t HalvingIdleCount = 2048;

    SynchedReusableItemServer()
        : m_createdCount(0), m_lowWaterMark(InitialLowWaterMark), m_trimCounter(0) {}

    // Frees the idle items; items in use are not touched.
    ~SynchedReusableItemServer() { empty(); }

    SynchedReusableItemServer(const SynchedReusableItemServer&) = delete;
    SynchedReusableItemServer& operator=(const SynchedReusableItemServer&) = delete;

    // The oldest idle item, or a new empty one; null when memory is exhausted.
    T* getItem() {
        NaltoUtil::SyncLock guard(s_ItemServerSema);
        if (m_idle.count() < m_lowWaterMark) m_lowWaterMark = m_idle.count();
        T* item = m_idle.popFront();
        if (item != nullptr) return item;
        item = new (std::nothrow) T();
        if (item != nullptr) ++m_createdCount;
        return item;
    }

    /* Clears the item and appends it to the idle list; null is ignored. The
     * clear runs before the pool's lock is taken: it may let go of the last
     * reference of an object whose destructor takes locks of its own, and the
     * pools' lock is taken by the scheduler's trim under its lifetime hold. */
    void releaseItem(T* item) {
        if (item == nullptr) return;
        item->clear();
        NaltoUtil::SyncLock guard(s_ItemServerSema);
        m_idle.append(item);
    }

    /* Gives back a whole chain, linked through m_pNext from head: each item is
     * cleared outside the lock (as releaseItem does), then the chain is
     * appended, in chain order, under one hold of the lock. */
    void releaseChain(T* head) {
        if (head == nullptr) return;
        // The next link is read first and put back: an item's clear may reset its links.
        for (T* item = head; item != nullptr;) {
            T* next = item->m_pNext;
            item->clear();
            item->m_pNext = next;
            item = next;
        }
        NaltoUtil::SyncLock guard(s_ItemServerSema);
        for (T* item = head; item != nullptr;) {
            T* next = item->m_pNext;
            m_idle.append(item);
            item = next;
        }
    }

    /* One round of the periodic trim: a pool whose low-water mark stayed above
     * half its created count counts one more idle round, and after more than
     * IdleTrimsBeforeFreeing of them in a row frees its idle items (half of
     * them from HalvingIdleCount on); any other round resets the count. The
     * low-water mark then restarts at the idle count. */
    void trim() {
        NaltoUtil::SyncLock guard(s_ItemServerSema);
        if (m_lowWaterMark > (m_createdCount >> 1)) {
            ++m_trimCounter;
            const uint64_t idle = m_idle.count();
            if (m_trimCounter > IdleTrimsBeforeFreeing && idle > 0) {
                const uint64_t toFree = idle >= HalvingIdleCount ? idle / 2 : idle;
                for (uint64_t i = 0; i < toFree; ++i) destroyHead();
            }
        } else {
            m_trimCounter = 0;
        }
        m_lowWaterMark = m_idle.count();
    }

    // Frees every idle item, head to tail.
    void empty() {
        NaltoUtil::SyncLock guard(s_ItemServerSema);
        while (m_idle.first() != nullptr) destroyHead();
    }

    uint64_t idleCount() const { return m_idle.count(); }
    uint64_t createdCount() const { return m_createdCount; }
    uint64_t lowWaterMark() const { return m_lowWaterMark; }
    uint32_t trimCounter() const { return m_trimCounter; }
    // The oldest idle item (the next one a take returns); null when none.
    const T* firstIdle() const { return m_idle.first(); }

    /* Take and give back through a pool global that may be null (statics down
     * or out of memory at start): then items are made and freed directly. */
    static T* take(SynchedReusableItemServer* pool) { return pool != nullptr ? pool->getItem() : new (std::nothrow) T(); }
    static void giveBack(SynchedReusableItemServer* pool, T* item) {
        if (pool != nullptr) {
            pool->releaseItem(item);
        } else if (item != nullptr) {
            item->clear();
            delete item;
        }
    }
    static void giveBackChain(SynchedReusableItemServer* pool, T* head) {
        if (pool != nullptr) {
            pool->releaseChain(head);
            return;
        }
        while (head != nullptr) {
            T* next = head->m_pNext;
            giveBack(nullptr, head);
            head = next;
        }
    }

private:
    void destroyHead() {
        T* item = m_idle.popFront();
        // An item made before a restart of the statics may come back to a newer pool.
        if (m_createdCount > 0) --m_createdCount;
        delete item;
    }

    ReusableItemChain<T> m_idle;  // head, tail and idle count
    uint64_t m_createdCount;
    uint64_t m_lowWaterMark;
    uint32_t m_trimCounter;
};

#endif
