/* The stack's trace switches. The stack itself writes no trace output: its
 * trace functions do nothing; the switches only keep the configuration's
 * "TraceEnabled" and "TraceLevel" fields up to date. */
#ifndef OPCUA_TRACE_H_
#define OPCUA_TRACE_H_

#include "opcua_platformdefs.h"
#include "opcua_p_mutex.h"

OPCUA_BEGIN_EXTERN_C

/* Guards the two trace fields of the configuration; null outside
 * OpcUa_Trace_Initialize / OpcUa_Trace_Clear. */
OPCUA_EXPORT extern OpcUa_Mutex OpcUa_Trace_s_pLock;

/* Creates the trace lock and starts the platform's trace. BadInvalidState
 * before the stack is initialised. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Trace_Initialize(OpcUa_Void);
/* Deletes the trace lock and stops the platform's trace. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Trace_Clear(OpcUa_Void);

/* Both do nothing while the trace lock does not exist. */
OPCUA_EXPORT OpcUa_Void OpcUa_Trace_Toggle(OpcUa_Boolean bTraceOn);
OPCUA_EXPORT OpcUa_Void OpcUa_Trace_ChangeTraceLevel(OpcUa_UInt32 uTracelevel);

/* Write nothing and answer 0. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_Trace_Imp(OpcUa_UInt32 uTraceLevel, const OpcUa_CharA* sFormat, ...);
OPCUA_EXPORT OpcUa_Int32 OpcUa_Trace_Nop(OpcUa_UInt32 uTraceLevel, const OpcUa_CharA* sFormat, ...);

OPCUA_END_EXTERN_C

#endif
