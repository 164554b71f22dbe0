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

OPCUA_END_EXTERN_C

#endif
