/*
 * Writes one trace line, either through an application's hook or to standard output with the
 * thread id and UTC time of day.
 */
#include "opcua_p_trace.h"

#include <stdio.h>

#include "opcua_p_datetime.h"
#include "opcua_p_thread.h"

OpcUa_P_TraceHook* g_OpcUa_P_TraceHook = OpcUa_Null;

OpcUa_Int32 OpcUa_P_Trace(const OpcUa_CharA* sMessage)
{
    // Read once into a local, so the pointer that is tested is also the one that is called.
    OpcUa_P_TraceHook* pHook = g_OpcUa_P_TraceHook;
    if (pHook != OpcUa_Null)
    {
        return pHook(sMessage);
    }
    // Room for the 24 characters of yyyy-mm-ddThh:mm:ss.fffZ and the NUL.
    char timeText[25] = "";
    if (OpcUa_IsBad(OpcUa_P_DateTime_GetStringFromDateTime(OpcUa_P_DateTime_UtcNow(), timeText, sizeof(timeText))))
    {
        timeText[0] = '\0';
    }
    /* the time of day begins at the 12th character of the ISO text */
    const char* timeOfDay = timeText[0] != '\0' ? timeText + 11 : timeText;
    return printf("|%ld| %s %s", (long)OpcUa_P_Thread_GetCurrentThreadId(), timeOfDay,
                  sMessage != OpcUa_Null ? sMessage : "");
}

OpcUa_StatusCode OpcUa_P_Trace_Initialize(OpcUa_Void)
{
    return OpcUa_Good;
}

OpcUa_Void OpcUa_P_Trace_Clear(OpcUa_Void)
{
}
