/*
 * Looks up a pair of an enumeration's table by number or by name with a linear walk from its
 * start. The walk ends at the pair with a null name, and a null table counts as empty.
 */
#include "opcua_enumeratedtype.h"

#include <string.h>

OpcUa_StatusCode OpcUa_EnumeratedType_FindName(const OpcUa_EnumeratedType* pType, OpcUa_Int32 nValue,
                                              OpcUa_StringA* psName)
{
    if (pType == OpcUa_Null || psName == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *psName = OpcUa_Null;
    for (const OpcUa_EnumeratedValue* pPair = pType->Values; pPair != OpcUa_Null && pPair->Name != OpcUa_Null;
         ++pPair)
    {
        // Two names may share a value: with A=1 before B=1, looking up 1 gives A.
        if (pPair->Value == nValue)
        {
            *psName = pPair->Name;
            // The answer points into the table itself, so the caller must not free it.
            return OpcUa_Good;
        }
    }
    return OpcUa_BadInvalidArgument;
}

OpcUa_StatusCode OpcUa_EnumeratedType_FindValue(const OpcUa_EnumeratedType* pType, const OpcUa_CharA* sName,
                                               OpcUa_Int32* pnValue)
{
    if (pType == OpcUa_Null || sName == OpcUa_Null || pnValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pnValue = 0;
    for (const OpcUa_EnumeratedValue* pPair = pType->Values; pPair != OpcUa_Null && pPair->Name != OpcUa_Null;
         ++pPair)
    {
        if (strcmp(pPair->Name, sName) == 0)
        {
            *pnValue = pPair->Value;
            return OpcUa_Good;
        }
    }
    // The 0 left in *pnValue can also be a real value, so the status alone tells a miss from a
    // hit.
    return OpcUa_BadInvalidArgument;
}
