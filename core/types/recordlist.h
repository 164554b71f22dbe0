/* Lists of the core's records: an unsigned 32-bit count and an owned array
 * of zero-filled elements from the installed allocator, each filled by the
 * element's own deep set or conversion (a count of 0 goes with a null
 * array). The stack's side of a list is a signed 32-bit count and an array
 * from the stack's allocator; a negative count is no element, and a count
 * without an array is refused rather than read. */
#ifndef RECORDLIST_H_
#define RECORDLIST_H_

#include <string.h>

#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_types.h"

namespace RecordList {

// Clears each element, frees the array and leaves the empty list.
template <typename T>
void Release(unsigned int& count, T*& items) {
    if (items != nullptr)
        for (unsigned int i = 0; i < count; ++i) items[i].~T();
    QxFreeMemory(items);
    items = nullptr;
    count = 0;
}

// Plain numbers need no clearing.
inline void ReleaseCodes(unsigned int& count, unsigned int*& items) {
    QxFreeMemory(items);
    items = nullptr;
    count = 0;
}

// A zero-filled array of count elements; null for none.
template <typename T>
T* Allocate(unsigned int count) {
    if (count == 0) return nullptr;
    return static_cast<T*>(QxAllocateMemoryInitialized(static_cast<size_t>(count) * sizeof(T)));
}

/* Replaces the list with element-wise copies of the source (the target must
 * not be the source). A failure leaves the empty list and is answered. */
template <typename T, typename Copy>
tagEnumStatusCode CopyAll(unsigned int& count, T*& items, unsigned int sourceCount, const T* source, Copy copy) {
    Release(count, items);
    if (sourceCount == 0 || source == nullptr) return QxStatus(OpcUa_Good);
    items = Allocate<T>(sourceCount);
    if (items == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (unsigned int i = 0; i < sourceCount; ++i) {
        ++count;
        const tagEnumStatusCode status = copy(items[i], source[i]);
        if (QxStatusIsBad(status)) {
            Release(count, items);
            return status;
        }
    }
    return QxStatus(OpcUa_Good);
}

template <typename T>
tagEnumStatusCode CopyAll(unsigned int& count, T*& items, unsigned int sourceCount, const T* source) {
    return CopyAll(count, items, sourceCount, source, [](T& t, const T& s) { return t.set(s); });
}

inline tagEnumStatusCode CopyCodes(unsigned int& count, unsigned int*& items, unsigned int sourceCount,
                                   const unsigned int* source) {
    ReleaseCodes(count, items);
    if (sourceCount == 0 || source == nullptr) return QxStatus(OpcUa_Good);
    items = Allocate<unsigned int>(sourceCount);
    if (items == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(items, source, static_cast<size_t>(sourceCount) * sizeof(unsigned int));
    count = sourceCount;
    return QxStatus(OpcUa_Good);
}

/* From the stack: a new array of the stack's count, the count growing with
 * each converted element. The first failure is answered; the elements
 * converted before it stay when keepPartial, else the list is released. */
template <typename T, typename S, typename Convert>
tagEnumStatusCode FromStack(unsigned int& count, T*& items, OpcUa_Int32 stackCount, const S* stack, bool keepPartial,
                            Convert convert) {
    Release(count, items);
    if (stackCount <= 0) return QxStatus(OpcUa_Good);
    if (stack == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    items = Allocate<T>(static_cast<unsigned int>(stackCount));
    if (items == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (OpcUa_Int32 i = 0; i < stackCount; ++i) {
        ++count;
        const tagEnumStatusCode status = convert(items[i], stack[i]);
        if (QxStatusIsBad(status)) {
            if (keepPartial) {
                items[i].~T();  // the failed element is not kept
                memset(static_cast<void*>(&items[i]), 0, sizeof(T));
                --count;
                if (count == 0) Release(count, items);
            } else {
                Release(count, items);
            }
            return status;
        }
    }
    return QxStatus(OpcUa_Good);
}

inline tagEnumStatusCode CodesFromStack(unsigned int& count, unsigned int*& items, OpcUa_Int32 stackCount,
                                        const OpcUa_StatusCode* stack) {
    ReleaseCodes(count, items);
    if (stackCount <= 0) return QxStatus(OpcUa_Good);
    if (stack == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    items = Allocate<unsigned int>(static_cast<unsigned int>(stackCount));
    if (items == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(items, stack, static_cast<size_t>(stackCount) * sizeof(unsigned int));
    count = static_cast<unsigned int>(stackCount);
    return QxStatus(OpcUa_Good);
}

/* Into the stack: a new stack array of count elements, each initialized
 * and then converted. The first failure is answered; the caller clears its
 * stack record, which owns the array from the start. */
template <typename T, typename S, typename Init, typename Convert>
tagEnumStatusCode ToStack(OpcUa_Int32& stackCount, S*& stack, unsigned int count, const T* items, Init init,
                          Convert convert) {
    stackCount = 0;
    stack = nullptr;
    if (count == 0 || items == nullptr) return QxStatus(OpcUa_Good);
    if (count > 0x7FFFFFFFu / sizeof(S)) return QxStatus(OpcUa_BadOutOfMemory);
    stack = static_cast<S*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(S))));
    if (stack == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (unsigned int i = 0; i < count; ++i) init(&stack[i]);
    stackCount = static_cast<OpcUa_Int32>(count);
    for (unsigned int i = 0; i < count; ++i) {
        const tagEnumStatusCode status = convert(items[i], stack[i]);
        if (QxStatusIsBad(status)) return status;
    }
    return QxStatus(OpcUa_Good);
}

inline tagEnumStatusCode CodesToStack(OpcUa_Int32& stackCount, OpcUa_StatusCode*& stack, unsigned int count,
                                      const unsigned int* items) {
    stackCount = 0;
    stack = nullptr;
    if (count == 0 || items == nullptr) return QxStatus(OpcUa_Good);
    if (count > 0x7FFFFFFFu / sizeof(OpcUa_StatusCode)) return QxStatus(OpcUa_BadOutOfMemory);
    stack = static_cast<OpcUa_StatusCode*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(OpcUa_StatusCode))));
    if (stack == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(stack, items, static_cast<size_t>(count) * sizeof(OpcUa_StatusCode));
    stackCount = static_cast<OpcUa_Int32>(count);
    return QxStatus(OpcUa_Good);
}

// The shorter list first, then element by element with the element's compare.
template <typename T>
int Compare(unsigned int countA, const T* a, unsigned int countB, const T* b) {
    if (countA != countB) return countA < countB ? -1 : 1;
    for (unsigned int i = 0; i < countA && a != nullptr && b != nullptr; ++i) {
        const int result = a[i].compare(&b[i]);
        if (result != 0) return result;
    }
    return 0;
}

/* Appends one element: a zero-filled array one longer, the old elements
 * moved as they are, the new one filled by fill. BadOutOfMemory keeps the
 * list as it was; otherwise the new element counts whatever fill answers. */
template <typename T, typename Fill>
tagEnumStatusCode Append(unsigned int& count, T*& items, Fill fill) {
    if (count == 0xFFFFFFFFu) return QxStatus(OpcUa_BadOutOfMemory);
    T* grown = Allocate<T>(count + 1);
    if (grown == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    if (count > 0) memcpy(static_cast<void*>(grown), static_cast<const void*>(items), static_cast<size_t>(count) * sizeof(T));
    QxFreeMemory(items);
    items = grown;
    ++count;
    return fill(items[count - 1]);
}

}  // namespace RecordList

#endif
