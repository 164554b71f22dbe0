/* Heap memory of the platform layer. It always comes from the system heap,
 * never from the allocator an application installs in the core. */
#ifndef OPCUA_P_MEMORY_H_
#define OPCUA_P_MEMORY_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* Null when the heap cannot serve the request. */
OPCUA_EXPORT OpcUa_Void* OpcUa_P_Memory_Alloc(OpcUa_UInt32 nSize);

/* Like the heap's reallocation: a null pointer allocates. */
OPCUA_EXPORT OpcUa_Void* OpcUa_P_Memory_ReAlloc(OpcUa_Void* pBuffer, OpcUa_UInt32 nSize);

/* Null is allowed. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_Memory_Free(OpcUa_Void* pBuffer);

/* Copies nCount bytes; BadInvalidArgument for a null pointer, BadOutOfRange
 * (nothing copied) when the destination holds fewer than nCount bytes. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Memory_MemCpy(OpcUa_Void* pDestination, OpcUa_UInt32 nDestSize,
                                                    const OpcUa_Void* pSource, OpcUa_UInt32 nCount);

OPCUA_END_EXTERN_C

#endif
