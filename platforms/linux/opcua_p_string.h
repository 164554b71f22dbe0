/* Bounded string functions of the platform layer. */
#ifndef OPCUA_P_STRING_H_
#define OPCUA_P_STRING_H_

#include <stdarg.h>

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* Copies at most nCount characters and pads with zero bytes up to nCount.
 * BadInvalidArgument for a null pointer; BadOutOfRange (nothing written) when
 * nCount exceeds the destination size. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_String_strncpy(OpcUa_StringA strDestination, OpcUa_UInt32 uiDestSize,
                                                     const OpcUa_CharA* strSource, OpcUa_UInt32 uiLength);

/* Appends at most nCount characters and a terminating zero. BadOutOfRange
 * (nothing written) when the result and its terminator would not fit into
 * the destination size. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_String_strncat(OpcUa_StringA strDestination, OpcUa_UInt32 uiDestSize,
                                                     const OpcUa_CharA* strSource, OpcUa_UInt32 uiLength);

/* Bytes before the terminating zero; 0 for null. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_String_strlen(const OpcUa_CharA* pCString);

/* Compare at most uiLength characters; a null text sorts first. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_String_strncmp(const OpcUa_CharA* string1, const OpcUa_CharA* string2,
                                                OpcUa_UInt32 uiLength);
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_String_strnicmp(const OpcUa_CharA* string1, const OpcUa_CharA* string2,
                                                 OpcUa_UInt32 uiLength);

/* The standard bounded formatting: answers the length the whole text needs. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_String_vsnprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount,
                                                  const OpcUa_CharA* sFormat, va_list argptr);
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_String_snprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount,
                                                 const OpcUa_CharA* sFormat, ...)
    __attribute__((format(printf, 3, 4)));

OPCUA_END_EXTERN_C

#endif
