/* The stack's sorting and formatting over the platform call table. */
#ifndef OPCUA_UTILITIES_H_
#define OPCUA_UTILITIES_H_

#include <stdarg.h>

#include "opcua_platformdefs.h"
#include "opcua_p_utilities.h"

OPCUA_BEGIN_EXTERN_C

/* BadInvalidArgument for a null array or comparison, a count or element size
 * of 0; BadInvalidState before the stack is initialised; else Good after sorting. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_QSort(OpcUa_Void* pElements, OpcUa_UInt32 nElementCount,
                                          OpcUa_UInt32 nElementSize, OpcUa_P_QSort_Compare* pfnCompare);

/* -1 for a size of 0, a null buffer or format, or before the stack is
 * initialised; else the formatter's count. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_StringA_vsnprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount,
                                                 const OpcUa_CharA* sFormat, va_list argptr);
OPCUA_EXPORT OpcUa_Int32 OpcUa_StringA_snprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount,
                                                const OpcUa_CharA* sFormat, ...)
    __attribute__((format(printf, 3, 4)));

OPCUA_END_EXTERN_C

#endif
