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

/* Appends owned copies of the uCount strings. BadInvalidArgument for a null
 * table; nothing to add (no count or array) is Good. On a failure the table
 * keeps its entries and count. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_StringTable_AddStrings(OpcUa_StringTable* pTable, const OpcUa_String* pStrings,
                                                           OpcUa_UInt32 uCount);

/* The index of the first entry equal to the string (same bytes, same
 * length: "urn:a" never finds "urn:ab"). BadNotFound with index -1;
 * BadInvalidArgument for null arguments. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_StringTable_FindIndex(OpcUa_StringTable* pTable, const OpcUa_String* pString,
                                                          OpcUa_Int32* pIndex);

/* The out string refers (read-only) to the entry's characters; an index
 * outside the table answers GoodNoData and the null string.
 * BadInvalidArgument for null arguments. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_StringTable_FindString(OpcUa_StringTable* pTable, OpcUa_Int32 iIndex,
                                                           OpcUa_String* pString);

OPCUA_END_EXTERN_C

#endif
