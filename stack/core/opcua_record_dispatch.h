/* Internal: the one dispatch rule of the stream, connection and listener
 * records. A missing record or an empty slot is a caller error
 * (BadInvalidArgument); otherwise the slot's operation answers, called with
 * the record first and every further argument unchanged. */
#ifndef OPCUA_RECORD_DISPATCH_H_
#define OPCUA_RECORD_DISPATCH_H_

#include "opcua_platformdefs.h"

namespace OpcUaRecordDispatch {

template <typename Record, typename Operation, typename... Args>
inline OpcUa_StatusCode call(Record* record, Operation* Record::*slot, Args... args)
{
    if (record == nullptr || record->*slot == nullptr) {
        return OpcUa_BadInvalidArgument;
    }
    return (record->*slot)(record, args...);
}

/* Delete operations take the caller's pointer so that they can null it;
 * nothing happens without a record or a slot. */
template <typename Record, typename Operation>
inline void destroy(Record** records, Operation* Record::*slot)
{
    if (records == nullptr || *records == nullptr || (*records)->*slot == nullptr) {
        return;
    }
    ((*records)->*slot)(records);
}

}  // namespace OpcUaRecordDispatch

#endif
