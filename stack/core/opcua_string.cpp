#include "opcua_string.h"

#include <string.h>

#include "opcua_memory.h"

OpcUa_Boolean _OpcUa_IsUaString(const OpcUa_String* pString)
{
    return (pString != OpcUa_Null && pString->uReserved == 0) ? OpcUa_True : OpcUa_False;
}

OpcUa_Void OpcUa_String_Initialize(OpcUa_String* pString)
{
    if (pString == OpcUa_Null)
    {
        return;
    }
    pString->uReserved = 0;
    pString->flags = OPCUA_STRING_FLAG_FREE_ON_CLEAR;
    pString->uLength = 0;
    pString->strContent = OpcUa_Null;
}

OpcUa_Void OpcUa_String_Clear(OpcUa_String* pString)
{
    if (!_OpcUa_IsUaString(pString))
    {
        return;
    }
    if ((pString->flags & OPCUA_STRING_FLAG_FREE_ON_CLEAR) != 0)
    {
        OpcUa_Memory_Free(pString->strContent);
    }
    OpcUa_String_Initialize(pString);
}

OpcUa_StatusCode OpcUa_String_AttachToString(OpcUa_StringA strSource, OpcUa_UInt32 uLength, OpcUa_UInt32 uBufferSize,
                                             OpcUa_Boolean bDoCopy, OpcUa_Boolean bFreeOnClear,
                                             OpcUa_String* pString)
{
    (void)uBufferSize;
    if (pString == OpcUa_Null || strSource == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_String_Clear(pString);
    if (uLength == 0xFFFFFFFFU)
    {
        uLength = (OpcUa_UInt32)strlen(strSource);
    }
    pString->uReserved = 0;
    pString->uLength = uLength;
    pString->flags = bFreeOnClear ? OPCUA_STRING_FLAG_FREE_ON_CLEAR : 0;
    if (!bDoCopy)
    {
        pString->strContent = strSource;
        return OpcUa_Good;
    }
    pString->flags = OPCUA_STRING_FLAG_FREE_ON_CLEAR;
    /* the length plus a terminator must not wrap to a small allocation */
    OpcUa_CharA* pCopy =
        uLength < 0xFFFFFFFFU ? (OpcUa_CharA*)OpcUa_Memory_Alloc(uLength + 1) : (OpcUa_CharA*)OpcUa_Null;
    if (pCopy == OpcUa_Null)
    {
        pString->strContent = OpcUa_Null;
        return OpcUa_BadOutOfMemory;
    }
    memcpy(pCopy, strSource, uLength);
    pCopy[uLength] = '\0';
    pString->strContent = pCopy;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_String_AttachReadOnly(OpcUa_String* pDst, const OpcUa_CharA* pSrc)
{
    return OpcUa_String_AttachToString((OpcUa_StringA)pSrc, 0xFFFFFFFFU, 0, OpcUa_False, OpcUa_False, pDst);
}
