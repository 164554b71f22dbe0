/* The shared work of the structure field accessors (capi/QxFields.gen.cpp).
 *
 * Base accessors (QxB...) take no lock; the locked ones (Locked = true) hold
 * s_structAccessSync, while it exists, for their one access only, and never
 * call the installed allocator (the application's) while they hold it. A null
 * record answers BadInternalError (a handle getter null) and leaves every
 * out-parameter as it was; out-parameters are not tested.
 *
 * Every copy made for the caller or into the record reports its outcome: a
 * text, byte string or list that could not be copied answers BadOutOfMemory
 * (a getter then hands out null and a count or length of 0, a setter leaves
 * the field absent), so that no caller mistakes a missing copy for an empty
 * field. None of these writes a trace record. */
#ifndef QX_FIELD_CALLS_H_
#define QX_FIELD_CALLS_H_

#include <stdint.h>

#include <new>
#include <string>
#include <type_traits>

#include "capi/QxInit.h"
#include "capi/QxFieldRecords.h"
#include "core/types/structhelpers.h"
#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "qx_types.h"

namespace QxFieldCalls {

// The struct lock for the locked accessors, nothing for the base ones.
struct NoLock {
    explicit NoLock(NaltoUtil::Sync*) {}
};
template <bool Locked>
using Guard = std::conditional_t<Locked, NaltoUtil::SyncLock, NoLock>;

inline unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

template <bool Locked, typename R, typename M, typename V>
unsigned int GetScalar(const R* record, M R::*member, V* value) {
    if (record == nullptr) return OpcUa_BadInternalError;
    Guard<Locked> guard(s_structAccessSync);
    *value = static_cast<V>(record->*member);
    return OpcUa_Good;
}

// The value at the field's width: a wider value keeps its low bits.
template <bool Locked, typename R, typename M, typename V>
unsigned int SetScalar(R* record, M R::*member, V value) {
    if (record == nullptr) return OpcUa_BadInternalError;
    Guard<Locked> guard(s_structAccessSync);
    if constexpr (std::is_enum<M>::value) {
        record->*member = static_cast<M>(static_cast<std::underlying_type_t<M>>(value));
    } else {
        record->*member = static_cast<M>(value);
    }
    return OpcUa_Good;
}

/* Through the record's own operation, for a field whose value decides how
 * the rest of the record is read (a NodeId's identifier type). */
template <typename R, typename V, typename P>
unsigned int SetThrough(R* record, tagEnumStatusCode (R::*set)(P), V value) {
    if (record == nullptr) return OpcUa_BadInternalError;
    return code((record->*set)(static_cast<P>(value)));
}

/* A new copy of the text, an empty one for an absent text. The installed
 * allocator is the application's: the locked accessors read the text under
 * the lock into the process heap and call it after. */
template <bool Locked, typename R>
unsigned int GetText(const R* record, char* R::*member, char** text) {
    if (record == nullptr) return OpcUa_BadInternalError;
    char* copy;
    if constexpr (Locked) {
        std::string held;
        {
            NaltoUtil::SyncLock guard(s_structAccessSync);
            const char* current = record->*member;
            if (current != nullptr) held = current;
        }
        copy = allocString(held.c_str());
    } else {
        copy = allocString(record->*member);
    }
    *text = copy;
    return copy != nullptr ? OpcUa_Good : OpcUa_BadOutOfMemory;
}

// Through the record's own setter; a null text leaves the field absent.
template <typename R>
unsigned int SetText(R* record, tagEnumStatusCode (R::*setter)(const char*), const char* text) {
    if (record == nullptr) return OpcUa_BadInternalError;
    return code((record->*setter)(text));
}

/* The copy is made and the old text freed outside the lock (both are the
 * application's allocator); only the exchange is locked. A copy that cannot
 * be made leaves the field absent. */
template <bool Locked, typename R>
unsigned int CopyText(R* record, char* R::*member, const char* text) {
    if (record == nullptr) return OpcUa_BadInternalError;
    char* fresh = text != nullptr ? allocString(text) : nullptr;
    char* old;
    {
        Guard<Locked> guard(s_structAccessSync);
        old = record->*member;
        record->*member = fresh;
    }
    QxFreeMemory(old);
    return text != nullptr && fresh == nullptr ? OpcUa_BadOutOfMemory : OpcUa_Good;
}

template <typename R, typename M>
M* Handle(R* record, M R::*member) {
    return record == nullptr ? nullptr : &(record->*member);
}

template <typename R>
unsigned int GetBytes(const R* record, tagEnumStatusCode (R::*get)(unsigned int&, unsigned char*&) const,
                      uint32_t* length, uint8_t** bytes) {
    if (record == nullptr) return OpcUa_BadInternalError;
    unsigned int n = 0;
    unsigned char* copy = nullptr;
    const tagEnumStatusCode status = (record->*get)(n, copy);
    *length = n;
    *bytes = copy;
    return code(status);
}

template <typename R>
unsigned int SetBytes(R* record, tagEnumStatusCode (R::*set)(unsigned int, const unsigned char*), uint32_t length,
                      const uint8_t* bytes) {
    if (record == nullptr) return OpcUa_BadInternalError;
    return code((record->*set)(length, bytes));
}

// A list handed out: on a failure the core hands out nothing (0 and null).
template <typename R, typename E>
unsigned int GetList(const R* record, tagEnumStatusCode (R::*get)(unsigned int&, E*&) const, uint32_t* count,
                     E** list) {
    if (record == nullptr) return OpcUa_BadInternalError;
    unsigned int n = 0;
    E* copy = nullptr;
    const tagEnumStatusCode status = (record->*get)(n, copy);
    *count = n;
    *list = copy;
    return code(status);
}

// A list that could not be copied whole leaves the field empty, not half-filled.
template <typename R, typename E>
unsigned int SetList(R* record, tagEnumStatusCode (R::*set)(unsigned int, E), uint32_t count, E list) {
    if (record == nullptr) return OpcUa_BadInternalError;
    const tagEnumStatusCode status = (record->*set)(count, list);
    if (QxStatusIsBad(status)) (record->*set)(0, nullptr);
    return code(status);
}

// The index is stored whatever the name's copy gave; the copy's status is answered.
inline unsigned int SetNameAndIndex(QualifiedNameStruct* record, const char* name, uint16_t namespaceIndex) {
    if (record == nullptr) return OpcUa_BadInternalError;
    const tagEnumStatusCode status = record->setName(name);
    record->m_namespaceIndex = namespaceIndex;
    return code(status);
}

/* The holder takes the operand's kind and a copy of it. A null operand
 * leaves the holder cleared with the new kind and no operand, and is
 * refused: there is nothing the holder could hold. Without a place for the
 * status the call is refused in its answer and changes nothing, as every
 * function of the out-status form does. */
template <typename O>
unsigned int SetOperand(FilterOperandStruct* holder, tagEnumStatusCode (FilterOperandStruct::*set)(const O*),
                        const O* operand, unsigned int* status) {
    if (status == nullptr) return OpcUa_BadInternalError;
    if (holder == nullptr) {
        *status = OpcUa_BadInternalError;
        return 0;
    }
    const tagEnumStatusCode copied = (holder->*set)(operand);
    *status = operand == nullptr ? static_cast<unsigned int>(OpcUa_BadInvalidArgument) : code(copied);
    return 0;
}

template <typename F>
unsigned int SetArgument(ArgumentStruct* record, F call) {
    if (record == nullptr) return OpcUa_BadInvalidArgument;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return code(call(*record));
}

inline unsigned int TimeZoneClear(TimeZoneStruct* record) {
    if (record == nullptr) return OpcUa_BadInvalidArgument;
    record->clear();
    return OpcUa_Good;
}

inline unsigned int TimeZoneSet(TimeZoneStruct* target, const TimeZoneStruct* source) {
    if (target == nullptr || source == nullptr) return OpcUa_BadInvalidArgument;
    if (target == source) return OpcUa_Good;
    target->m_offset = source->m_offset;
    target->m_daylightSavingInOffset = source->m_daylightSavingInOffset;
    return OpcUa_Good;
}

// A zero-filled block of the installed allocator, which the receiver frees with QxFreeMemory.
inline unsigned int TimeZoneCopy(const TimeZoneStruct* source, TimeZoneStruct** copy) {
    if (source == nullptr || copy == nullptr) return OpcUa_BadInvalidArgument;
    void* block = QxAllocateMemoryInitialized(sizeof(TimeZoneStruct));
    if (block == nullptr) {
        *copy = nullptr;
        return OpcUa_BadOutOfMemory;
    }
    TimeZoneStruct* record = new (block) TimeZoneStruct();
    *copy = record;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    record->m_offset = source->m_offset;
    record->m_daylightSavingInOffset = source->m_daylightSavingInOffset;
    return OpcUa_Good;
}

// The second record against the first: offset, then the flag (false first).
inline int32_t TimeZoneCompare(const TimeZoneStruct* first, const TimeZoneStruct* second) {
    if (first == nullptr || second == nullptr) return -1;
    if (first == second) return 0;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    if (second->m_offset != first->m_offset) return second->m_offset < first->m_offset ? -1 : 1;
    const bool a = first->m_daylightSavingInOffset != 0, b = second->m_daylightSavingInOffset != 0;
    if (a != b) return b ? 1 : -1;
    return 0;
}

}  // namespace QxFieldCalls

#endif
