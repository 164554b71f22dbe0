/* The stack's clock and DateTime texts over the platform call table. */
#ifndef OPCUA_DATETIME_H_
#define OPCUA_DATETIME_H_

#include "opcua_platformdefs.h"
#include "opcua_p_datetime.h"

OPCUA_BEGIN_EXTERN_C

/* Now as a DateTime; 0 before the stack is initialised. */
OPCUA_EXPORT OpcUa_DateTime OpcUa_DateTime_UtcNow(OpcUa_Void);

/* Now as seconds since 1970 and microseconds. BadInvalidArgument for a null
 * out, BadInvalidState before the stack is initialised. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_DateTime_GetTimeOfDay(OpcUa_TimeVal* pValue);

/* "YYYY-MM-DDThh:mm:ss.fffZ" into a buffer of at least 25 bytes; a null
 * buffer or a shorter one gives BadInvalidArgument. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_DateTime_GetStringFromDateTime(OpcUa_DateTime value, OpcUa_StringA sBuffer,
                                                                   OpcUa_UInt32 uLength);

/* Parses an ISO 8601 text; BadInvalidArgument for null arguments. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_DateTime_GetDateTimeFromString(OpcUa_StringA sText, OpcUa_DateTime* pValue);

OPCUA_END_EXTERN_C

#endif
