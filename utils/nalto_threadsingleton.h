/* The slot of a singleton that owns a thread (the scheduler, the server worker,
 * the publish processor).
 *
 * Only the application's life cycle makes the object (get with create); every
 * other user holds it through a Ref from acquire, which never makes one: a
 * user that comes after destroy gets an empty Ref and refuses its work,
 * instead of making an object that nothing starts, stops or deletes.
 *
 * Destroying stops and joins the thread while the object is still in its slot
 * and the slot's lock is free, so work that asks for the singleton during the
 * join gets it instead of deadlocking. Then the slot is emptied and destroy
 * waits until no Ref holds the object any more before it deletes it. A Ref is
 * held for one use (a post, an add or a remove), never across a wait for
 * another thread, and destroy is never called holding one.
 *
 * acquire, a Ref's release and exists take no lock: they are on the path of
 * every published notification. The argument, with every access to m_object
 * and m_users sequentially consistent: acquire counts itself in m_users and
 * then reads m_object; destroy empties m_object and then reads m_users (under
 * m_instanceMutex, in its wait). In the single order of those four accesses,
 * an acquire that still read the object counted itself before destroy emptied
 * the slot, so destroy's read of m_users sees it and waits for its release.
 * An acquire that read null takes its count back at once. A release that
 * brings m_users to 0 while destroy waits (m_destroyWaiting, set before
 * destroy's first look at m_users) takes m_instanceMutex to notify, so the
 * notification cannot fall between destroy's look and its wait. */
#ifndef NALTO_THREADSINGLETON_H_
#define NALTO_THREADSINGLETON_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>

namespace NaltoUtil {

template <class T>
class ThreadSingleton {
public:
    // A counted hold on the object: while it lives, destroy does not delete the object.
    class Ref {
    public:
        Ref() = default;
        Ref(Ref&& other) noexcept : m_slot(other.m_slot), m_object(other.m_object) {
            other.m_slot = nullptr;
            other.m_object = nullptr;
        }
        Ref& operator=(Ref&& other) noexcept {
            if (this != &other) {
                reset();
                m_slot = other.m_slot;
                m_object = other.m_object;
                other.m_slot = nullptr;
                other.m_object = nullptr;
            }
            return *this;
        }
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        ~Ref() { reset(); }

        T* get() const { return m_object; }
        T* operator->() const { return m_object; }
        explicit operator bool() const { return m_object != nullptr; }
        bool operator==(std::nullptr_t) const { return m_object == nullptr; }
        bool operator!=(std::nullptr_t) const { return m_object != nullptr; }

        // Lets the object go early; the Ref is empty afterwards.
        void reset() {
            if (m_slot != nullptr) m_slot->release();
            m_slot = nullptr;
            m_object = nullptr;
        }

    private:
        friend class ThreadSingleton;
        Ref(ThreadSingleton* slot, T* object) : m_slot(slot), m_object(object) {}
        ThreadSingleton* m_slot = nullptr;
        T* m_object = nullptr;
    };

    /* For the life cycle (and tests): the object, made with `make` when
     * `create` is set and there is none; null when absent, when memory is
     * exhausted, or while a destroy is under way. The pointer is not held:
     * only the thread that also destroys may keep it. */
    template <class Make>
    T* get(bool create, Make make) {
        std::lock_guard<std::mutex> guard(m_instanceMutex);
        T* object = m_object.load();
        if (object == nullptr && create && !m_destroying) {
            object = make();
            m_object.store(object);
        }
        return object;
    }

    // The object held for the caller's use, or an empty Ref when there is none. Lock-free.
    Ref acquire() {
        m_users.fetch_add(1);
        T* object = m_object.load();
        if (object == nullptr) {
            release();
            return Ref();
        }
        return Ref(this, object);
    }

    // Whether there is an object, asked without holding or making it. Lock-free.
    bool exists() const { return m_object.load() != nullptr; }

    // `stopAndJoin(T*)` ends the object's thread; nothing happens when there is none.
    template <class StopAndJoin>
    void destroy(StopAndJoin stopAndJoin) {
        // One destroy at a time, so two callers never join the same thread.
        std::lock_guard<std::mutex> serialised(m_destroyMutex);
        T* object;
        {
            std::lock_guard<std::mutex> guard(m_instanceMutex);
            object = m_object.load();
            if (object == nullptr) return;
            m_destroying = true;
        }
        stopAndJoin(object);
        {
            std::unique_lock<std::mutex> guard(m_instanceMutex);
            m_object.store(nullptr);
            m_destroyWaiting.store(true);
            // Users that took the object before it left the slot finish with it first.
            m_usersGone.wait(guard, [this] { return m_users.load() == 0; });
            m_destroyWaiting.store(false);
            m_destroying = false;
        }
        delete object;
    }

private:
    void release() {
        if (m_users.fetch_sub(1) != 1 || !m_destroyWaiting.load()) return;
        std::lock_guard<std::mutex> guard(m_instanceMutex);
        m_usersGone.notify_all();
    }

    std::mutex m_instanceMutex;  // making the object, destroy's wait and the destroying flag
    std::mutex m_destroyMutex;
    std::condition_variable m_usersGone;
    std::atomic<T*> m_object{nullptr};       // written under m_instanceMutex, read anywhere
    std::atomic<unsigned int> m_users{0};    // Refs alive, plus acquires under way
    std::atomic<bool> m_destroyWaiting{false};
    bool m_destroying = false;  // under m_instanceMutex
};

}  // namespace NaltoUtil

#endif
