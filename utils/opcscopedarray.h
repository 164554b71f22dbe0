/* Owns an array of stack records (strings, for one) allocated with the
 * stack's memory functions: on destruction each of the count elements is
 * cleared with the given clear function, then the array is freed. */
#ifndef OPCSCOPEDARRAY_H_
#define OPCSCOPEDARRAY_H_

#include <stddef.h>

#include "opcua_memory.h"
#include "opcua_string.h"

template <class T>
class OpcScopedArray {
public:
    typedef void (*ClearFunction)(T*);

    explicit OpcScopedArray(T* array = nullptr, ClearFunction clear = nullptr, unsigned int count = 0)
        : m_array(array), m_clear(clear), m_count(count) {}
    ~OpcScopedArray() { reset(); }
    OpcScopedArray(const OpcScopedArray&) = delete;
    OpcScopedArray& operator=(const OpcScopedArray&) = delete;

    // Clears and frees what is held now, then holds the new array.
    void reset(T* array = nullptr, ClearFunction clear = nullptr, unsigned int count = 0) {
        if (m_array != nullptr) {
            if (m_clear != nullptr)
                for (unsigned int i = 0; i < m_count; ++i) m_clear(&m_array[i]);
            OpcUa_Memory_Free(m_array);
        }
        m_array = array;
        m_clear = clear;
        m_count = count;
    }
    // Hands the array over to the caller, who clears and frees it from now on.
    T* detach() {
        T* array = m_array;
        m_array = nullptr;
        m_count = 0;
        return array;
    }

    T* get() const { return m_array; }
    unsigned int count() const { return m_count; }
    void setCount(unsigned int count) { m_count = count; }
    T& operator[](size_t i) const { return m_array[i]; }

private:
    T* m_array;
    ClearFunction m_clear;
    unsigned int m_count;
};

#endif
