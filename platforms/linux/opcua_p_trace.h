/* The platform's trace line output. The stack itself writes no trace; only
 * direct callers reach it. */
#ifndef OPCUA_P_TRACE_H_
#define OPCUA_P_TRACE_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Int32 (OpcUa_P_TraceHook)(const OpcUa_CharA* sMessage);

/* Null by default; an application may set it once before the stack starts. */
OPCUA_EXPORT extern OpcUa_P_TraceHook* g_OpcUa_P_TraceHook;

/* With a hook: the hook's answer. Else one line "|<thread id>| <hh:mm:ss.fffZ> <message>"
 * on standard output; answers what the output function answers. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_Trace(const OpcUa_CharA* sMessage);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Trace_Initialize(OpcUa_Void);
OPCUA_EXPORT OpcUa_Void OpcUa_P_Trace_Clear(OpcUa_Void);

OPCUA_END_EXTERN_C

#endif
