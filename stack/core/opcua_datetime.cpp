/*
 * Forwards the clock and DateTime text calls to the platform call table through
 * OpcUaPlatform::call, whose first argument is the result when the stack is not initialised.
 */
#include "opcua_datetime.h"

#include "opcua_platform_access.h"

namespace {

/* The text form and its terminator. */
const OpcUa_UInt32 kDateTimeTextBytes = 25;

} // namespace

OpcUa_DateTime OpcUa_DateTime_UtcNow(OpcUa_Void)
{
    // There is no status to return here, so a zero time is the only sign of failure.
    const OpcUa_DateTime zero = {0, 0};
    return OpcUaPlatform::call(zero, [](OpcUa_Port_CallTable& t) { return t.UtcNow(); });
}

OpcUa_StatusCode OpcUa_DateTime_GetTimeOfDay(OpcUa_TimeVal* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUaPlatform::call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        t.GetTimeOfDay(pValue);
        // Good says only that the table's function was called.
        return OpcUa_Good;
    });
}

OpcUa_StatusCode OpcUa_DateTime_GetStringFromDateTime(OpcUa_DateTime value, OpcUa_StringA sBuffer,
                                                      OpcUa_UInt32 uLength)
{
    // The 24 characters need a terminator too: a length of 24 is refused, 25 passes.
    if (sBuffer == OpcUa_Null || uLength < kDateTimeTextBytes)
    {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUaPlatform::call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.GetStringFromDateTime(value, sBuffer, uLength);
    });
}

OpcUa_StatusCode OpcUa_DateTime_GetDateTimeFromString(OpcUa_StringA sText, OpcUa_DateTime* pValue)
{
    if (sText == OpcUa_Null || pValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Malformed text is left to the table's parser, whose status becomes the result.
    return OpcUaPlatform::call(OpcUa_BadInvalidState,
                               [&](OpcUa_Port_CallTable& t) { return t.GetDateTimeFromString(sText, pValue); });
}
