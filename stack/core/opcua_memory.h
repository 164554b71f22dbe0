/* The stack's memory functions: thin wrappers over the platform call table.
 * Before the stack is initialised (no call table) allocation answers null,
 * copying BadInvalidState and freeing does nothing. */
#ifndef OPCUA_MEMORY_H_
#define OPCUA_MEMORY_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

OPCUA_EXPORT OpcUa_Void* OpcUa_Memory_Alloc(OpcUa_UInt32 nSize);
OPCUA_EXPORT OpcUa_Void* OpcUa_Memory_ReAlloc(OpcUa_Void* pBuffer, OpcUa_UInt32 nSize);
/* A null pointer is ignored. */
OPCUA_EXPORT OpcUa_Void OpcUa_Memory_Free(OpcUa_Void* pBuffer);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Memory_MemCpy(OpcUa_Void* pBuffer, OpcUa_UInt32 nSizeInBytes,
                                                  const OpcUa_Void* pSource, OpcUa_UInt32 nCount);

/* Bytes a peer made the stack hold (chunks of a request it never finished,
 * a send queue that held a large answer or answers it did not read) were
 * dropped with their request or connection, or written, and freed. The owner's hook,
 * when one is set, decides whether the freed heap is handed back to the
 * system; the stack knows nothing of how. Called after the bytes were freed;
 * the caller may hold the stack's locks, so the hook must not block on them. */
typedef OpcUa_Void (*OpcUa_Memory_PfnHeldBytesGone)(OpcUa_UInt64 uBytes);
OpcUa_Void OpcUa_Memory_SetHeldBytesGoneHook(OpcUa_Memory_PfnHeldBytesGone pfnHook);
/* Tells the hook (if any) of uBytes gone; nothing for 0. */
OpcUa_Void OpcUa_Memory_HeldBytesGone(OpcUa_UInt64 uBytes);

OPCUA_END_EXTERN_C

#endif
