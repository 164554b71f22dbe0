/* Stand-ins for the platform services this part of the platform layer uses
 * (memory, strings, GUIDs) until the platform's own implementations are
 * merged; they keep the names and signatures of those services, so the crypto
 * code calls the right functions from the start. Remove this pair of files
 * when the real ones arrive. */
#ifndef OPCUA_P_INTERIM_PLATFORM_H_
#define OPCUA_P_INTERIM_PLATFORM_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

OPCUA_EXPORT OpcUa_Void* OpcUa_P_Memory_Alloc(OpcUa_UInt32 nSize);
OPCUA_EXPORT OpcUa_Void OpcUa_P_Memory_Free(OpcUa_Void* pvMemory);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Memory_MemCpy(OpcUa_Void* pBuffer, OpcUa_UInt32 nSizeInBytes,
                                                    OpcUa_Void* pSource, OpcUa_UInt32 nCount);
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_String_strlen(const OpcUa_CharA* pCString);
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_String_strncmp(const OpcUa_CharA* string1, const OpcUa_CharA* string2,
                                                OpcUa_UInt32 count);
OPCUA_EXPORT OpcUa_Guid* OpcUa_P_Guid_Create(OpcUa_Guid* guid);

OPCUA_END_EXTERN_C

#endif
