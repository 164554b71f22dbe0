/* Shared ownership of core objects: Refcounted is the base, KwCmnPointer the
 * holder that counts for it.
 *
 * The count starts at 0, so a new object must reach a KwCmnPointer (or get an
 * addRef) before anything may release it; the release that brings the count
 * back to 0 deletes the object through releaseMemory(). */
#ifndef REFCOUNTED_H_
#define REFCOUNTED_H_

#include "nalto_sync.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT Refcounted {
public:
    Refcounted() : m_refCount(0) {}
    virtual ~Refcounted() {}
    virtual void releaseMemory() const;

    // Both answer the new count; exactly one release answers 0 and it deletes.
    // Inline: they run several times for every value, node and request handled.
    long addRef() const { return NaltoUtil::interlockedIncrement(&m_refCount); }
    long release() const {
        long count = NaltoUtil::interlockedDecrement(&m_refCount);
        if (count == 0) releaseMemory();
        return count;
    }

    long getRefCount() const { return NaltoUtil::interlockedGet(&m_refCount); }
    /* One reference more unless the count is 0 (the last release is under
     * way): for holders of a plain pointer that the object clears in its
     * releaseMemory under a lock the caller holds. */
    bool addRefUnlessZero() const {
        long count = NaltoUtil::interlockedGet(&m_refCount);
        while (count > 0)
            if (__atomic_compare_exchange_n(&m_refCount, &count, count + 1, false, __ATOMIC_SEQ_CST,
                                            __ATOMIC_SEQ_CST))
                return true;
        return false;
    }

private:
    Refcounted(const Refcounted&) = delete;
    Refcounted& operator=(const Refcounted&) = delete;

    mutable long m_refCount;
};

template <class T>
class KwCmnPointer {
public:
    KwCmnPointer() : m_p(nullptr) {}
    KwCmnPointer(T* p) : m_p(p) {
        if (m_p) m_p->addRef();
    }
    KwCmnPointer(const KwCmnPointer& other) : m_p(other.m_p) {
        if (m_p) m_p->addRef();
    }
    // A move hands the reference over and leaves the source empty: no atomic
    // increment and decrement pair for a holder returned, stored or moved by
    // a growing vector.
    KwCmnPointer(KwCmnPointer&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~KwCmnPointer() {
        // Emptied before the release: an object freed by it may look at this
        // holder again (a static instance pointer read from a destructor at
        // process exit) and must find nothing rather than take a new
        // reference to an object being deleted.
        T* old = m_p;
        m_p = nullptr;
        if (old) old->release();
    }

    KwCmnPointer& operator=(T* p) {
        if (p != m_p) {
            // Take the new reference first: releasing the old object may delete
            // the last holder of the new one.
            if (p) p->addRef();
            T* old = m_p;
            m_p = p;
            if (old) old->release();
        }
        return *this;
    }
    KwCmnPointer& operator=(const KwCmnPointer& other) { return *this = other.m_p; }
    KwCmnPointer& operator=(KwCmnPointer&& other) noexcept {
        if (&other != this) {
            // Both holders show their new state before the old object is
            // released, which may delete whatever holds either of them.
            T* old = m_p;
            m_p = other.m_p;
            other.m_p = nullptr;
            if (old) old->release();
        }
        return *this;
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    operator T*() const { return m_p; }
    bool isNull() const { return m_p == nullptr; }

private:
    T* m_p;
};

#endif
