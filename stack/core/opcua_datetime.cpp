#include "opcua_datetime.h"

#include "opcua_proxystub.h"

namespace {

/* The text form and its terminator. */
const OpcUa_UInt32 kDateTimeTextBytes = 25;

} // namespace

OpcUa_DateTime OpcUa_DateTime_UtcNow(OpcUa_Void)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable == OpcUa_Null)
    {
        OpcUa_DateTime zero = {0, 0};
        return zero;
    }
    return pTable->UtcNow();
}

OpcUa_StatusCode OpcUa_DateTime_GetTimeOfDay(OpcUa_TimeVal* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    pTable->GetTimeOfDay(pValue);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_DateTime_GetStringFromDateTime(OpcUa_DateTime value, OpcUa_StringA sBuffer,
                                                      OpcUa_UInt32 uLength)
{
    if (sBuffer == OpcUa_Null || uLength < kDateTimeTextBytes)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->GetStringFromDateTime(value, sBuffer, uLength) : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_DateTime_GetDateTimeFromString(OpcUa_StringA sText, OpcUa_DateTime* pValue)
{
    if (sText == OpcUa_Null || pValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->GetDateTimeFromString(sText, pValue) : OpcUa_BadInvalidState;
}
