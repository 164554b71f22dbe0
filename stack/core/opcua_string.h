/* The stack's text record. The operations on it live beside it (stack strings);
 * this header holds the record so that every layer can embed it. */
#ifndef OPCUA_STRING_H_
#define OPCUA_STRING_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* A string argument whose first byte is 0 is this record; any other first byte
 * means a plain NUL-terminated text was passed instead. */
typedef struct _OpcUa_String
{
    OpcUa_Byte uReserved;     /* marker: always 0 in a record */
    OpcUa_Byte flags;         /* bit 0: the content is freed when the string is cleared */
    OpcUa_UInt32 uLength;     /* bytes of content, without terminator */
    OpcUa_CharA* strContent;  /* UTF-8, null for the null string */
} OpcUa_String;

OPCUA_END_EXTERN_C

#endif
