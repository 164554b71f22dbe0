/* The base of every public object the object interface hands to the
 * application, the pointer that holds one, and the registered-object list.
 *
 * A public object counts its holders (0 after construction; the first
 * ObjectPointer makes 1 and the release back to 0 destroys it) and may
 * stand for a core object, its twin: the core finds the twin through the
 * link that registration sets, and the twin's last release cuts that link
 * under the lifetime lock before the object goes, so that the core never
 * hands out a twin that is being destroyed.
 *
 * Lock order: the lifetime lock (s_LifeTimeSemaphore) is the only lock
 * taken here; release holds it from before the decrement until the core
 * object is unlinked, and the core holds it while it looks a twin up and
 * adds a reference (QxGetApiHandle). The registered-object list has no lock
 * of its own: the lifetime lock guards it (the core calls register and
 * unregister with it held; unregister all takes it to empty the list and
 * releases the objects after it). */
#ifndef VELQUINBASE_H_
#define VELQUINBASE_H_

#include <atomic>
#include <cstdint>

#include "common.h"
#include <ostrikua/types.h>

namespace Velquin {

class OSTRIK_EXPORT Base {
public:
    Base();
    virtual ~Base();

    // One holder more; the new count. Takes no lock.
    int64_t addRef() const;
    /* One holder less; the new count, 0 when the object was destroyed. The
     * last release unlinks the core object (which may then be destroyed)
     * and deletes this object. */
    int64_t release() const;

    // The core object this object stands for; null when none.
    void* getCoreHandle() const { return m_coreHandle; }

protected:
    /* Makes this object the twin of a core object: stores the handle and
     * registers with the core, which takes one core reference for the link. */
    void attachCore(void* coreHandle);

private:
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    friend struct RegisteredObjects;

    Base* m_next;
    Base* m_previous;
    mutable std::atomic<int64_t> m_refCount;
    mutable void* m_coreHandle;
};

/* Holds one reference to a public object (or none): construction from a
 * pointer and copying add one, destruction releases it. */
template <class T>
class ObjectPointer {
public:
    ObjectPointer() : m_object(nullptr) {}
    ObjectPointer(T* object) : m_object(object) {  // NOLINT: implicit like a raw pointer
        if (m_object != nullptr) m_object->addRef();
    }
    ObjectPointer(const ObjectPointer& other) : m_object(other.m_object) {
        if (m_object != nullptr) m_object->addRef();
    }
    // From a pointer to a derived or less qualified class (ObjectPointer<T> to ObjectPointer<const T>).
    template <class U>
    ObjectPointer(const ObjectPointer<U>& other) : m_object(other.get()) {  // NOLINT: converts like a raw pointer
        if (m_object != nullptr) m_object->addRef();
    }
    ~ObjectPointer() {
        if (m_object != nullptr) m_object->release();
    }
    ObjectPointer& operator=(T* object) {
        if (object == m_object) return *this;
        T* old = m_object;
        m_object = object;
        if (m_object != nullptr) m_object->addRef();
        if (old != nullptr) old->release();
        return *this;
    }
    ObjectPointer& operator=(const ObjectPointer& other) { return *this = other.m_object; }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    operator T*() const { return m_object; }  // NOLINT: reads like the pointer it holds

private:
    T* m_object;
};

}  // namespace Velquin

/* The list up-calls of the common callback table (slots 1, 2, 4, 5 and 6):
 * a reference more or less on a public object, and the registered-object
 * list that keeps public objects alive for the core (newest first, one
 * reference each). The core calls them with non-null objects and, for the
 * list, with the lifetime lock held. */
OSTRIK_BEGIN_EXTERN_C
OSTRIK_EXPORT void _QxLockObject(void* object);
OSTRIK_EXPORT void _QxUnlockObject(void* object);
OSTRIK_EXPORT void _QxRegisterApiObject(void* object);
OSTRIK_EXPORT void _QxUnregisterApiObject(void* object);
OSTRIK_EXPORT void _QxUnregisterAll(void);
OSTRIK_END_EXTERN_C

#endif
