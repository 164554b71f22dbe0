/* Internal helpers of the flat server functions: handle conversions and the
 * shapes of the traced functions, so that each function is its own one-line
 * forwarding. Not exported.
 *
 * Handles are the address of the core object's ApiObject part; nodes and
 * other objects handed out are converted the same way.
 *
 * Every handle is checked (capi/QxHandles.h): a null handle is answered
 * (BadInternalError, written as the status or returned), a freed one or one
 * of another class BadInvalidArgument, never dereferenced or cast. */
#ifndef QX_FLAT_SHAPES_H_
#define QX_FLAT_SHAPES_H_

#include "capi/QxApiTrace.h"
#include "capi/QxHandles.h"
#include "core/application/ApiObject.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

namespace QxFlat {

using QxHandles::libraryRunning;

// The live object of class T behind a handle; null for a null, freed or other handle.
template <typename T>
T* core(void* handle) {
    return QxHandles::as<T>(handle);
}
template <typename T>
void* handle(T* object) {
    return QxHandles::handleOf(object);
}
// The answer for a handle core() refused: BadInternalError for null, else BadInvalidArgument.
inline unsigned int refused(const void* handle) { return QxHandles::refusal(handle, OpcUa_BadInternalError); }

inline unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

/* Traced operation, out-status form: the entry record first, then the null
 * answers (a null status pointer is returned, a null handle written), the
 * core call, and the error record for a bad status. Returns 0. */
template <typename T, typename F>
unsigned int operation(const char* className, const char* method, void* object, unsigned int* status, F call) {
    QxApiTrace::entry(className, method);
    if (status == nullptr) return OpcUa_BadInternalError;
    T* target = core<T>(object);
    *status = target == nullptr ? refused(object) : code(call(target));
    QxApiTrace::result(className, method, *status);
    return 0;
}

/* Traced list getter: the entry record only. A null handle or out-pointer
 * returns BadInternalError without a dereference; otherwise the call's
 * answer (0 where the function hands out no status). */
template <typename T, typename F>
unsigned int listGetter(const char* className, const char* method, void* object, const void* out, F call) {
    QxApiTrace::entry(className, method);
    T* target = core<T>(object);
    if (target == nullptr) return refused(object);
    if (out == nullptr) return OpcUa_BadInternalError;
    return call(target);
}

/* Traced setter, direct-status form: a null handle answers BadInternalError
 * without a record; a bad status of the core writes the error record with
 * empty brackets. */
template <typename T, typename F>
unsigned int setter(const char* className, const char* method, void* object, F call) {
    T* target = core<T>(object);
    if (target == nullptr) return refused(object);
    return QxApiTrace::setterResult(className, method, code(call(target)));
}

/* Untraced value getter: null handle or out-pointer BadInternalError, a
 * refused handle BadInvalidArgument, nothing written; else the value and Good. */
template <typename T, typename V, typename F>
unsigned int get(void* object, V* out, F read) {
    T* target = core<T>(object);
    if (target == nullptr) return refused(object);
    if (out == nullptr) return OpcUa_BadInternalError;
    *out = read(target);
    return OpcUa_Good;
}

// Untraced setter: null handle BadInternalError, a refused one BadInvalidArgument; else the core's status.
template <typename T, typename F>
unsigned int set(void* object, F call) {
    T* target = core<T>(object);
    if (target == nullptr) return refused(object);
    return code(call(target));
}

}  // namespace QxFlat

#endif
