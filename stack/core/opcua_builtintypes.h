/* The stack's records for the OPC UA built-in types that own memory. */
#ifndef OPCUA_BUILTINTYPES_H_
#define OPCUA_BUILTINTYPES_H_

#include "opcua_platformdefs.h"
#include "opcua_string.h"

OPCUA_BEGIN_EXTERN_C

/* Length -1 (data null) is the null byte string. */
typedef struct _OpcUa_ByteString
{
    OpcUa_Int32 Length;
    OpcUa_Byte* Data;
} OpcUa_ByteString;

OPCUA_END_EXTERN_C

#endif
