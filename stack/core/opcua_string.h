/* The stack's text record and the operations on it. A string argument whose
 * first byte is 0 is the record; any other first byte means a plain
 * NUL-terminated text was passed instead. */
#ifndef OPCUA_STRING_H_
#define OPCUA_STRING_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* flags bit 0: the content is freed when the string is cleared */
#define OPCUA_STRING_FLAG_FREE_ON_CLEAR 0x01
/* flags bit 1: the content lies in a block of texts shared with other
 * strings; clearing the string releases it (OpcUa_String_ReleaseSharedText) */
#define OPCUA_STRING_FLAG_SHARED_BLOCK 0x02

/* Texts of one decoded message carved from shared blocks: a block goes with
 * the last of its texts (and the carver's hold). Each text is released once,
 * from any thread. */
typedef struct _OpcUa_TextBlock OpcUa_TextBlock;
/* The longest text carved from a block; a longer one gets a block of its own. */
#define OPCUA_TEXTBLOCK_MAX_TEXT 256U
/* Room for uLength bytes and a terminator (at most OPCUA_TEXTBLOCK_MAX_TEXT)
 * in the carver's current block, or in a new one that becomes current (the
 * old one is let go by the carver); null when no memory or a longer text. */
OPCUA_EXPORT OpcUa_CharA* OpcUa_TextBlock_Carve(OpcUa_TextBlock** ppCurrent, OpcUa_UInt32 uLength);
/* Lets go of the carver's hold on its current block and nulls it. */
OPCUA_EXPORT OpcUa_Void OpcUa_TextBlock_LetGo(OpcUa_TextBlock** ppCurrent);
/* Releases a text carved from a block. */
OPCUA_EXPORT OpcUa_Void OpcUa_String_ReleaseSharedText(OpcUa_CharA* sText);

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

/* An owned, NUL-terminated copy of the text. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_String_AttachCopy(OpcUa_String* pDst, const OpcUa_CharA* pSrc);

/* Takes over the text's memory (from OpcUa_Memory_Alloc) without copying:
 * clearing the string frees it. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_String_AttachWithOwnership(OpcUa_String* pDst, OpcUa_StringA pSrc);

/* The text itself as a string argument, or null for a null or empty text. */
OPCUA_EXPORT OpcUa_String* OpcUa_String_FromCString(const OpcUa_CharA* sText);

/* A new string record. With bDoCopy and a text, the record and a
 * NUL-terminated copy of uLength bytes live in one allocation; otherwise the
 * record refers to the text (owned with bFreeOnClear). uLength -1 measures
 * the text; a null text needs uLength 0. BadInvalidArgument for a null out or
 * a bad text and length, BadOutOfMemory; *ppNewString stays null on failure.
 * Release the record with OpcUa_String_Delete. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_String_CreateNewString(OpcUa_StringA strSource, OpcUa_UInt32 uLength,
                                                           OpcUa_UInt32 uBufferSize, OpcUa_Boolean bDoCopy,
                                                           OpcUa_Boolean bFreeOnClear, OpcUa_String** ppNewString);

/* Frees the owned content and the record, nulls the pointer; nothing for a
 * plain text or null. */
OPCUA_EXPORT OpcUa_Void OpcUa_String_Delete(OpcUa_String** ppString);

/* The characters: the argument itself for a plain text, the content (maybe
 * null) for a record. */
OPCUA_EXPORT OpcUa_CharA* OpcUa_String_GetRawString(const OpcUa_String* pString);

/* True for null and for a record without content; false for a plain text. */
OPCUA_EXPORT OpcUa_Boolean OpcUa_String_IsNull(const OpcUa_String* pString);

/* True only for a record with content of length 0. */
OPCUA_EXPORT OpcUa_Boolean OpcUa_String_IsEmpty(const OpcUa_String* pString);

/* Size in bytes: 0 for null; the text's length for a plain text; the length
 * of a record with content, else 0. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_String_StrSize(const OpcUa_String* pString);

/* Number of UTF-8 characters, each counted by the width its lead byte
 * announces; a stray continuation byte counts as one, a sequence cut off by
 * the end as one. The bytes are not validated. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_String_StrLen(const OpcUa_String* pString);

/* The destination becomes an owned copy of at most uLength bytes (-1: all)
 * of the source; a null source leaves it null. BadInvalidArgument for a null
 * destination. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_String_StrnCpy(OpcUa_String* pDestination, const OpcUa_String* pSource,
                                                   OpcUa_UInt32 uLength);

/* Appends at most uLength bytes (-1: all) of the source into new owned
 * storage. BadInvalidArgument for a null destination; BadEncodingLimitsExceeded
 * (nothing changed) when the result would exceed the configured maximum string
 * length; BadOutOfMemory (nothing changed). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_String_StrnCat(OpcUa_String* pDestination, const OpcUa_String* pSource,
                                                   OpcUa_UInt32 uLength);

/* Null arguments sort first. With uLength -1, or when either string is
 * shorter than uLength, strings of different sizes differ by size alone (the
 * shorter is less) and equal sizes compare their bytes; otherwise uLength
 * bytes are compared (ASCII case ignored with bIgnoreCase). Only the sign of
 * the answer is meaningful. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_String_StrnCmp(const OpcUa_String* pString1, const OpcUa_String* pString2,
                                              OpcUa_UInt32 uLength, OpcUa_Boolean bIgnoreCase);

OPCUA_END_EXTERN_C

#endif
