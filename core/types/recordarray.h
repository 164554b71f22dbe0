/* Arrays of records owned by a record: zero-filled memory of the installed
 * allocator holding empty records, released element by element. */
#ifndef RECORDARRAY_H_
#define RECORDARRAY_H_

#include <stddef.h>
#include <string.h>

#include <new>

#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_types.h"

namespace RecordArray {

// count empty records; null for 0 or when the memory cannot be allocated.
template <typename T>
T* New(size_t count) {
    if (count == 0 || count > 0xFFFFFFFFu / sizeof(T)) return nullptr;
    void* memory = QxAllocateMemoryInitialized(sizeof(T) * count);
    if (memory == nullptr) return nullptr;
    T* records = static_cast<T*>(memory);
    for (size_t i = 0; i < count; ++i) new (&records[i]) T();
    return records;
}

template <typename T>
void Delete(T*& records, unsigned int& count) {
    for (unsigned int i = 0; records != nullptr && i < count; ++i) records[i].~T();
    QxFreeMemory(records);
    records = nullptr;
    count = 0;
}

/* Grows the array by one empty record; the old records move over as they
 * are. BadOutOfMemory keeps the array as it was. */
template <typename T>
tagEnumStatusCode Grow(T*& records, unsigned int& count) {
    if (count == 0xFFFFFFFFu) return QxStatus(OpcUa_BadOutOfMemory);
    T* grown = New<T>(static_cast<size_t>(count) + 1);
    if (grown == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    if (count > 0) {
        for (unsigned int i = 0; i < count; ++i) grown[i].~T();
        memcpy(static_cast<void*>(grown), static_cast<const void*>(records), sizeof(T) * count);
    }
    QxFreeMemory(records);
    records = grown;
    ++count;
    return QxStatus(OpcUa_Good);
}

// By count (fewer first), then element by element with the records' compare.
template <typename T>
int Compare(unsigned int countA, const T* a, unsigned int countB, const T* b) {
    if (countA != countB) return countA < countB ? -1 : 1;
    for (unsigned int i = 0; i < countA && a != nullptr && b != nullptr; ++i) {
        const int result = a[i].compare(&b[i]);
        if (result != 0) return result;
    }
    return 0;
}

}  // namespace RecordArray

#endif
