/* The shared work of the structure record functions (capi/QxRecords.gen.cpp):
 * fixed answers to null and identical arguments, the struct lock around the
 * record operation, and the allocation of copies.
 *
 * Null answers by group (Clear / Set / Copy):
 *   1: BadInternalError / BadInternalError / BadInternalError
 *   2: Good (nothing done) / BadInvalidArgument / BadInvalidArgument
 *   3: BadInternalError / BadInternalError / BadInvalidArgument
 * Compare answers -1 when either side is null. None of these logs or traces:
 * they are the untraced accessors of the value classes.
 *
 * Locks: only s_structAccessSync (after the lifetime lock when a caller holds
 * both), and only while it exists; Copy allocates before taking it. Set and
 * Compare of a record with itself take no lock. Appends take none. */
#ifndef QX_RECORD_CALLS_H_
#define QX_RECORD_CALLS_H_

#include <stdint.h>

#include <new>

#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "qx_types.h"

namespace QxRecordCalls {

constexpr unsigned int ClearNull(int group) { return group == 2 ? OpcUa_Good : OpcUa_BadInternalError; }
constexpr unsigned int SetNull(int group) { return group == 2 ? OpcUa_BadInvalidArgument : OpcUa_BadInternalError; }
constexpr unsigned int CopyNull(int group) { return group == 1 ? OpcUa_BadInternalError : OpcUa_BadInvalidArgument; }

// The deep copy; records whose localized texts may merge on copy are told not to.
template <bool Texts, typename T>
tagEnumStatusCode DeepCopy(T& target, const T& source) {
    if constexpr (Texts) {
        return target.set(source, false);
    } else {
        return target.set(source);
    }
}

template <int Group, typename T>
unsigned int Clear(T* record) {
    if (record == nullptr) return ClearNull(Group);
    NaltoUtil::SyncLock guard(s_structAccessSync);
    record->clear();
    return OpcUa_Good;
}

template <int Group, bool Texts, typename T>
unsigned int Set(T* target, const T* source) {
    if (target == nullptr || source == nullptr) return SetNull(Group);
    if (target == source) return OpcUa_Good;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return static_cast<unsigned int>(DeepCopy<Texts>(*target, *source));
}

template <typename T>
int32_t Compare(const T* left, const T* right) {
    if (left == nullptr || right == nullptr) return -1;
    if (left == right) return 0;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return left->compare(right);
}

/* The copy is a zero-filled block of the installed allocator, an empty record
 * of every type here; it is the caller's whatever the deep copy answers (after
 * a failed copy it holds what the copy left, which Clear releases), and the
 * caller gives it back with QxFreeMemory after Clear. */
template <int Group, bool Texts, typename T>
unsigned int Copy(const T* source, T** copy) {
    if (source == nullptr || copy == nullptr) return CopyNull(Group);
    T* record = static_cast<T*>(QxAllocateMemoryInitialized(sizeof(T)));
    *copy = record;
    if (record == nullptr) return OpcUa_BadOutOfMemory;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return static_cast<unsigned int>(DeepCopy<Texts>(*record, *source));
}

/* For memory that holds no record yet, whatever its bytes: every field is
 * first set to null or zero by constructing the empty record in place, so
 * the record's own initialize (which releases what a valid record owns)
 * never frees a pointer that was never allocated. Nothing the memory held
 * is freed; a record that owns something is emptied with Clear instead. */
template <typename T>
unsigned int Initialize(T* record) {
    if (record == nullptr) return OpcUa_Good;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    new (record) T();
    record->initialize_API();
    return OpcUa_Good;
}

/* The record's own add operation (a deep copy of the element at the end of
 * its array). A null record or element would be dereferenced there, so it is
 * refused first. */
template <typename T, typename E>
unsigned int Append(T* record, const E* element, tagEnumStatusCode (T::*add)(const E&)) {
    if (record == nullptr || element == nullptr) return OpcUa_BadInvalidArgument;
    return static_cast<unsigned int>((record->*add)(*element));
}
template <typename T, typename E>
unsigned int Append(T* record, const E* element, tagEnumStatusCode (T::*add)(const E*)) {
    if (record == nullptr || element == nullptr) return OpcUa_BadInvalidArgument;
    return static_cast<unsigned int>((record->*add)(element));
}

}  // namespace QxRecordCalls

#endif
