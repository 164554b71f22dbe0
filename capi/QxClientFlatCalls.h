/* Shapes shared by the flat subscription and monitored item functions: the
 * handle test, the trace records and the conversion of flat item arrays
 * (ApiObject addresses) into core item arrays. */
#ifndef QX_CLIENT_FLAT_CALLS_H_
#define QX_CLIENT_FLAT_CALLS_H_

#include <vector>

#include "capi/QxClientTrace.h"
#include "capi/QxHandles.h"
#include "core/application/ApiObject.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_types.h"

namespace QxClientFlatCalls {

constexpr unsigned int cInternal = OpcUa_BadInternalError;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;

// The live object of class T behind a handle; null for a null, freed or other handle (capi/QxHandles.h).
template <typename T>
T* coreOf(void* handle) {
    return QxHandles::as<T>(handle);
}

template <typename T>
void* handleOf(T* object) {
    return QxHandles::handleOf(object);
}

// The answer for a handle coreOf refused: cInternal for null, else BadInvalidArgument.
inline unsigned int refused(const void* handle) { return QxHandles::refusal(handle, cInternal); }

inline unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// The flat TimestampsToReturn number as the core's enumeration.
inline tagEnumTimestampsToReturn timestampsOf(unsigned int value) { return static_cast<tagEnumTimestampsToReturn>(value); }

// Status codes travel as 32-bit numbers; the core's enumeration has the same size.
inline tagEnumStatusCode** statusArrayOf(unsigned int** out) {
    static_assert(sizeof(tagEnumStatusCode) == sizeof(unsigned int), "status codes are 32 bits");
    return reinterpret_cast<tagEnumStatusCode**>(out);
}

/* An operation: the entry record, the handle test, the core's status into
 * outStatus with the error record on a bad one; the result is 0 unless
 * outStatus is missing. */
template <typename T, typename F>
unsigned int operation(const char* text, void* handle, unsigned int* outStatus, F call) {
    QxClientTrace::entry(text);
    if (outStatus == nullptr) return cInternal;
    T* target = coreOf<T>(handle);
    *outStatus = QxClientTrace::onBad(text, target == nullptr ? refused(handle) : code(call(target)));
    return 0;
}

// A getter of one value: the handle test, the value, 0.
template <typename T, typename V, typename F>
unsigned int getter(void* handle, V* out, F call) {
    T* target = coreOf<T>(handle);
    if (target == nullptr) return refused(handle);
    if (out == nullptr) return cInvalidArgument;
    *out = static_cast<V>(call(target));
    return 0;
}

// A setter that answers nothing: the handle test, the value stored, 0.
template <typename T, typename F>
unsigned int store(void* handle, F call) {
    T* target = coreOf<T>(handle);
    if (target == nullptr) return refused(handle);
    call(target);
    return 0;
}

// A setter with a status: the handle test, the core's status, the error record on a bad one (errorText non-null).
template <typename T, typename F>
unsigned int setter(void* handle, const char* errorText, F call) {
    T* target = coreOf<T>(handle);
    if (target == nullptr) return refused(handle);
    const unsigned int status = code(call(target));
    return errorText == nullptr ? status : QxClientTrace::onBad(errorText, status);
}

/* ---- The redundant families: every function but a few writes its entry
 * record first, then tests the handle. */

// A traced getter of one value: entry, handle test, the value, 0.
template <typename T, typename V, typename F>
unsigned int tracedGetter(const char* text, void* handle, V* out, F call) {
    QxClientTrace::entry(text);
    return getter<T>(handle, out, call);
}

// A traced setter that answers nothing: entry, handle test, the value stored, 0.
template <typename T, typename F>
unsigned int tracedStore(const char* text, void* handle, F call) {
    QxClientTrace::entry(text);
    return store<T>(handle, call);
}

/* A traced call that answers the core's status: entry, handle test, the
 * status, with the error record on a bad one when errorText is given (a null
 * handle writes none). */
template <typename T, typename F>
unsigned int tracedStatus(const char* text, void* handle, const char* errorText, F call) {
    QxClientTrace::entry(text);
    return setter<T>(handle, errorText, call);
}

/* The core items of a flat array; false for a missing array with a count.
 * Null entries stay null (the core refuses them); a freed entry or one of
 * another class makes the array refused (false). */
template <typename Item>
bool itemsOf(unsigned int count, void** items, std::vector<Item*>& out) {
    if (count == 0) return true;
    if (items == nullptr) return false;
    out.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
        Item* item = nullptr;
        if (!QxHandles::optional(items[i], item)) return false;
        out.push_back(item);
    }
    return true;
}

// An item array's operation: as operation, with BadInvalidArgument for a missing array.
template <typename T, typename Item, typename F>
unsigned int itemOperation(const char* text, void* handle, unsigned int count, void** items, unsigned int* outStatus,
                           F call) {
    return operation<T>(text, handle, outStatus, [&](T* core) -> tagEnumStatusCode {
        std::vector<Item*> list;
        if (!itemsOf(count, items, list)) return static_cast<tagEnumStatusCode>(cInvalidArgument);
        return call(core, count, list.empty() ? nullptr : list.data());
    });
}

/* Turns an array of core items from the core (void* of the item class)
 * into flat handles in place. */
template <typename Item>
void toHandles(unsigned int count, void** items) {
    if (items == nullptr) return;
    for (unsigned int i = 0; i < count; ++i) items[i] = handleOf(static_cast<Item*>(items[i]));
}

}  // namespace QxClientFlatCalls

#endif
