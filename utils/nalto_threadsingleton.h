/* The slot of a singleton that owns a thread (the scheduler, the server worker,
 * the publish processor). It is made on first use from any thread; destroying
 * it stops and joins the thread while the object is still in its slot and the
 * slot's lock is free, so work that asks for the singleton during the join gets
 * it instead of deadlocking, and the join never runs on a half-destroyed object.
 * Only then is the slot emptied and the object deleted. */
#ifndef NALTO_THREADSINGLETON_H_
#define NALTO_THREADSINGLETON_H_

#include <mutex>
#include <new>

namespace NaltoUtil {

template <class T>
class ThreadSingleton {
public:
    // The object, made with `new (std::nothrow) T()` when `create` is set;
    // null when absent (or memory is exhausted).
    template <class Make>
    T* get(bool create, Make make) {
        std::lock_guard<std::mutex> guard(m_instanceMutex);
        if (m_object == nullptr && create) m_object = make();
        return m_object;
    }

    // `stopAndJoin(T*)` ends the object's thread; nothing happens when there is none.
    template <class StopAndJoin>
    void destroy(StopAndJoin stopAndJoin) {
        // One destroy at a time, so two callers never join the same thread.
        std::lock_guard<std::mutex> serialised(m_destroyMutex);
        T* object = get(false, [] { return static_cast<T*>(nullptr); });
        if (object == nullptr) return;
        stopAndJoin(object);
        {
            std::lock_guard<std::mutex> guard(m_instanceMutex);
            m_object = nullptr;
        }
        delete object;
    }

private:
    std::mutex m_instanceMutex;
    std::mutex m_destroyMutex;
    T* m_object = nullptr;
};

}  // namespace NaltoUtil

#endif
