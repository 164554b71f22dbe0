/* An ordered table of strings referred to by index: the namespace URI table
 * among others. */
#ifndef OPCUA_STRINGTABLE_H_
#define OPCUA_STRINGTABLE_H_

#include "opcua_platformdefs.h"
#include "opcua_string.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_StringTable
{
    OpcUa_UInt32 Count;
    OpcUa_UInt32 Length; /* capacity */
    OpcUa_String* Values;
} OpcUa_StringTable;

/* Count, capacity and array zero. */
OPCUA_EXPORT OpcUa_Void OpcUa_StringTable_Initialize(OpcUa_StringTable* pTable);

/* Clears the strings, frees the array and zeroes the record. */
OPCUA_EXPORT OpcUa_Void OpcUa_StringTable_Clear(OpcUa_StringTable* pTable);

/* Room for at least uLength more entries. BadInvalidArgument for a null
 * table, BadOutOfMemory when the array cannot grow (the table unchanged). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_StringTable_EnsureCapacity(OpcUa_StringTable* pTable, OpcUa_UInt32 uLength);

/* Appends the texts of the null-terminated list by reference: the table
 * neither copies nor owns them, so they must outlive it. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_StringTable_AddStringList(OpcUa_StringTable* pTable,
                                                              const OpcUa_CharA** pStrings);

OPCUA_END_EXTERN_C

#endif
