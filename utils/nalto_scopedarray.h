/* Frees an array of stack records when it goes out of scope.
 *
 * ScopedArray holds a pointer to an array (or null) and frees it in its
 * destructor in the way its traits select. It does not clear the elements: a
 * derived holder that owns element contents clears them before this base
 * frees the array. */
#ifndef NALTO_SCOPEDARRAY_H_
#define NALTO_SCOPEDARRAY_H_

#include "opcua_memory.h"
#include "opcua_string.h"

/* Arrays allocated with the stack's memory functions. */
struct ScopedArrayTraitsOpc {
    static void release(void* p) { OpcUa_Memory_Free(p); }
};

namespace NaltoUtil {

template <class T, class Traits>
class ScopedArray {
public:
    explicit ScopedArray(T* p = nullptr) : m_p(p) {}
    virtual ~ScopedArray() {
        if (m_p) Traits::release(m_p);
    }

    T* get() const { return m_p; }
    T& operator[](size_t i) const { return m_p[i]; }
    // Hands the array over to the caller, who frees it from now on.
    T* detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    ScopedArray(const ScopedArray&) = delete;
    ScopedArray& operator=(const ScopedArray&) = delete;

    T* m_p;
};

}  // namespace NaltoUtil

#endif
