/* Internal: the way from a generic connection, listener or stream record to
 * the implementation's own record behind its Handle. The own record is
 * accepted only when its SanityCheck holds the implementation's value, so a
 * generic record of another implementation (or a stale one) yields null. */
#ifndef OPCUA_RECORD_HANDLE_H_
#define OPCUA_RECORD_HANDLE_H_

#include "opcua_platformdefs.h"

namespace OpcUaRecordHandle {

/* The own record behind the generic one; null without a generic record, a
 * handle or the expected sanity value. */
template <typename Own, typename Generic>
inline Own* of(Generic* generic, OpcUa_UInt32 sanity)
{
    if (generic == nullptr || generic->Handle == nullptr) {
        return nullptr;
    }
    Own* own = static_cast<Own*>(generic->Handle);
    return own->SanityCheck == sanity ? own : nullptr;
}

/* As of(), and only when the generic record's slot for the operation holds
 * the implementation's own function: an operation of one implementation is
 * never run on another's record. */
template <typename Own, typename Generic, typename Operation>
inline Own* ownSlot(Generic* generic, Operation* Generic::*slot, Operation* function, OpcUa_UInt32 sanity)
{
    return (generic != nullptr && generic->*slot == function) ? of<Own>(generic, sanity) : nullptr;
}

/* A configured size; a value the configuration left unset (-1) or negative
 * falls back to the given default. */
inline OpcUa_UInt32 configured(OpcUa_Int32 value, OpcUa_UInt32 fallback)
{
    return value >= 0 ? static_cast<OpcUa_UInt32>(value) : fallback;
}

}  // namespace OpcUaRecordHandle

#endif
