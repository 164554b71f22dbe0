/* The one way from a flat handle to a core object. Not exported.
 *
 * C gives every handle the same void*, so the library is the only place
 * where its kind can be checked: every flat function turns a handle into its
 * core object through these functions and nowhere else. A handle is accepted
 * only when it is the address of a live object (looked up in the set of live
 * objects, never dereferenced before that: a freed handle is refused without
 * reading freed memory) of an accepted class (the C++ class the function works
 * on, or a class code where the family picks by code). Anything else is
 * refused with BadInvalidArgument; a null handle keeps the answer of its
 * function.
 *
 * Outside the span between QxInit and QxExit no handle is accepted and every
 * refusal is BadInvalidState (null handles too): the locks and singletons the
 * core objects lean on do not exist then, so no flat function may reach one.
 * The construct functions answer null there and make nothing.
 *
 * Cost: one atomic load, then one short lock of one shard of the live set (a
 * leaf lock, see ApiObject::isLive) and a dynamic cast, per handle. */
#ifndef QX_HANDLES_H_
#define QX_HANDLES_H_

#include "core/application/ApiObject.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace QxHandles {

/* True between QxInit and QxExit (the statics are up). The functions that
 * make a singleton or an object of the library answer null or BadInvalidState
 * outside that span, so nothing is made that no QxExit would take down. */
inline bool libraryRunning() { return Statics::initialized; }

// The live object behind a handle; null for a null, freed or foreign handle.
inline ApiObject* live(void* handle) {
    return libraryRunning() && ApiObject::isLive(handle) ? static_cast<ApiObject*>(handle) : nullptr;
}

// The live object of class T (or of a class derived from it) behind a handle; null otherwise.
template <typename T>
T* as(void* handle) {
    ApiObject* object = live(handle);
    return object == nullptr ? nullptr : dynamic_cast<T*>(object);
}

// The live object behind a handle when it answers the class code (its bases' codes included); null otherwise.
template <typename T>
T* ofCode(void* handle, tagEnumApiClassType classCode) {
    ApiObject* object = live(handle);
    return object == nullptr || !object->isOfType(classCode) ? nullptr : dynamic_cast<T*>(object);
}

/* Another handle of a call, one the core may be given null: true with out
 * set when it is null or accepted; false for a freed or other one. */
template <typename T>
bool optional(void* handle, T*& out) {
    out = as<T>(handle);
    return handle == nullptr || out != nullptr;
}

/* The answer for a handle that was not accepted: BadInvalidState while the
 * library is not running; else the function's own answer for a null handle,
 * BadInvalidArgument for any other. */
inline unsigned int refusal(const void* handle, unsigned int nullAnswer) {
    if (!libraryRunning()) return static_cast<unsigned int>(OpcUa_BadInvalidState);
    return handle == nullptr ? nullAnswer : static_cast<unsigned int>(OpcUa_BadInvalidArgument);
}

// The flat handle of a core object: the address of its ApiObject part; null for null.
template <typename T>
void* handleOf(T* object) {
    return object == nullptr ? nullptr : static_cast<ApiObject*>(object);
}

}  // namespace QxHandles

#endif
