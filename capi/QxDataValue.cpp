/*
 * Copies one DataValueStruct into another through its set, holding s_structAccessSync for the
 * copy.
 */
#include "capi/QxDataValue.h"

#include "core/types/datavaluestruct.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

unsigned int QxDataValueSet(void* target, const void* source) {
    if (target == nullptr || source == nullptr) return OpcUa_BadInvalidArgument;
    // Answered before the lock, so a self-copy does not wait.
    if (target == source) return OpcUa_Good;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return static_cast<unsigned int>(
        static_cast<DataValueStruct*>(target)->set(*static_cast<const DataValueStruct*>(source)));
}
