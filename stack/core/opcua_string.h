/* The stack's text record and the operations on it. A string argument whose
 * first byte is 0 is the record; any other first byte means a plain
 * NUL-terminated text was passed instead. */
#ifndef OPCUA_STRING_H_
#define OPCUA_STRING_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* flags bit 0: the content is freed when the string is cleared */
#define OPCUA_STRING_FLAG_FREE_ON_CLEAR 0x01

typedef struct _OpcUa_String
{
    OpcUa_Byte uReserved;     /* marker: always 0 in a record */
    OpcUa_Byte flags;         /* bit 0: the content is freed when the string is cleared */
    OpcUa_UInt32 uLength;     /* bytes of content, without terminator */
    OpcUa_CharA* strContent;  /* UTF-8, null for the null string */
} OpcUa_String;

/* True when the argument is non-null and its first byte is 0 (a record). */
OPCUA_EXPORT OpcUa_Boolean _OpcUa_IsUaString(const OpcUa_String* pString);

/* The null state with the owns bit set; the argument is required. */
OPCUA_EXPORT OpcUa_Void OpcUa_String_Initialize(OpcUa_String* pString);

/* For a record: frees the content if owned, then Initialize. Nothing for a
 * plain text or null. */
OPCUA_EXPORT OpcUa_Void OpcUa_String_Clear(OpcUa_String* pString);

/* Binds the record to the text: nLength -1 (all bits) measures it; with
 * bDoCopy an owned NUL-terminated copy is made, else the text is referred to
 * and freed on clear only with bFreeOnClear. BadInvalidArgument for a null
 * text or string, BadOutOfMemory when the copy cannot be made. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_String_AttachToString(OpcUa_StringA strSource, OpcUa_UInt32 uLength,
                                                          OpcUa_UInt32 uBufferSize, OpcUa_Boolean bDoCopy,
                                                          OpcUa_Boolean bFreeOnClear, OpcUa_String* pString);

/* Refers to the text without copying or owning it. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_String_AttachReadOnly(OpcUa_String* pDst, const OpcUa_CharA* pSrc);

OPCUA_END_EXTERN_C

#endif
