/*
 * Puts null and size checks in front of the C library's bounded string calls. Copying and
 * appending answer a status and leave the destination untouched when they refuse, while measuring,
 * comparing and formatting answer a plain number. No state is kept between calls.
 */
#include "opcua_p_string.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

OpcUa_StatusCode OpcUa_P_String_strncpy(OpcUa_StringA strDestination, OpcUa_UInt32 uiDestSize,
                                        const OpcUa_CharA* strSource, OpcUa_UInt32 uiLength)
{
    if (strDestination == OpcUa_Null || strSource == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (uiLength > uiDestSize)
    {
        return OpcUa_BadOutOfRange;
    }
    // A source of uiLength or more characters fills the range and leaves no terminating zero.
    strncpy(strDestination, strSource, uiLength);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_String_strncat(OpcUa_StringA strDestination, OpcUa_UInt32 uiDestSize,
                                        const OpcUa_CharA* strSource, OpcUa_UInt32 uiLength)
{
    if (strDestination == OpcUa_Null || strSource == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* the destination must hold its own terminator within its size */
    size_t nHave = strnlen(strDestination, uiDestSize);
    // This also refuses a size of 0 and keeps the subtraction below from wrapping.
    if (nHave >= uiDestSize)
    {
        return OpcUa_BadOutOfRange;
    }
    size_t nAdd = strnlen(strSource, uiLength);
    // Equality is refused because the terminator needs a byte: with size 8 and "hello" present, 3
    // bytes remain, so 2 characters fit and 3 do not.
    if (nAdd >= uiDestSize - nHave)
    {
        return OpcUa_BadOutOfRange;
    }
    strncat(strDestination, strSource, nAdd);
    return OpcUa_Good;
}

OpcUa_Int32 OpcUa_P_String_strlen(const OpcUa_CharA* pCString)
{
    if (pCString == OpcUa_Null)
    {
        return 0;
    }
    return (OpcUa_Int32)strlen(pCString);
}

// Callers pass at least one null, so equal pointers mean that both are null.
static OpcUa_Int32 OpcUa_P_String_CompareNulls(const OpcUa_CharA* string1, const OpcUa_CharA* string2)
{
    if (string1 == string2)
    {
        return 0;
    }
    return string1 == OpcUa_Null ? -1 : 1;
}

OpcUa_Int32 OpcUa_P_String_strncmp(const OpcUa_CharA* string1, const OpcUa_CharA* string2, OpcUa_UInt32 uiLength)
{
    // Nulls are settled before the length matters: null against a text gives -1 even when uiLength
    // is 0.
    if (string1 == OpcUa_Null || string2 == OpcUa_Null)
    {
        return OpcUa_P_String_CompareNulls(string1, string2);
    }
    return strncmp(string1, string2, uiLength);
}

OpcUa_Int32 OpcUa_P_String_strnicmp(const OpcUa_CharA* string1, const OpcUa_CharA* string2, OpcUa_UInt32 uiLength)
{
    if (string1 == OpcUa_Null || string2 == OpcUa_Null)
    {
        return OpcUa_P_String_CompareNulls(string1, string2);
    }
    return strncasecmp(string1, string2, uiLength);
}

OpcUa_Int32 OpcUa_P_String_vsnprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount, const OpcUa_CharA* sFormat,
                                     va_list argptr)
{
    // A null destination with a count of 0 passes, which lets a caller measure the text first.
    if (sFormat == OpcUa_Null || (sDest == OpcUa_Null && uCount != 0))
    {
        return -1;
    }
    // A result of uCount or more means the text was cut. The call uses up argptr, so formatting
    // twice takes a va_copy.
    return vsnprintf(sDest, uCount, sFormat, argptr);
}

OpcUa_Int32 OpcUa_P_String_snprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount, const OpcUa_CharA* sFormat, ...)
{
    va_list argptr;
    va_start(argptr, sFormat);
    OpcUa_Int32 iResult = OpcUa_P_String_vsnprintf(sDest, uCount, sFormat, argptr);
    va_end(argptr);
    return iResult;
}
