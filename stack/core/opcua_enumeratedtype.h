/* The names and values of one enumeration. */
#ifndef OPCUA_ENUMERATEDTYPE_H_
#define OPCUA_ENUMERATEDTYPE_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_EnumeratedValue
{
    OpcUa_StringA Name;
    OpcUa_Int32 Value;
} OpcUa_EnumeratedValue;

typedef struct _OpcUa_EnumeratedType
{
    OpcUa_StringA TypeName;
    /* closed by a pair with a null name */
    OpcUa_EnumeratedValue* Values;
} OpcUa_EnumeratedType;

/* The name of the first pair with the value. BadInvalidArgument for null
 * arguments or an unknown value (*psName null then). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_EnumeratedType_FindName(const OpcUa_EnumeratedType* pType, OpcUa_Int32 nValue,
                                                           OpcUa_StringA* psName);

/* The value of the first pair whose name equals the text exactly.
 * BadInvalidArgument for null arguments or an unknown name (*pnValue 0). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_EnumeratedType_FindValue(const OpcUa_EnumeratedType* pType,
                                                            const OpcUa_CharA* sName, OpcUa_Int32* pnValue);

OPCUA_END_EXTERN_C

#endif
