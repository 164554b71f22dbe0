/* Current time, the ISO 8601 text of a DateTime, time differences and the
 * platform's millisecond tick. */
#ifndef OPCUA_P_DATETIME_H_
#define OPCUA_P_DATETIME_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* Whole seconds since 1970-01-01 UTC and the microseconds within that second. */
typedef struct _OpcUa_TimeVal
{
    OpcUa_UInt64 uintSeconds;
    OpcUa_UInt32 uintMicroSeconds;
} OpcUa_TimeVal;

/* The wall clock as a DateTime (100 ns ticks since 1601); 0 when it cannot be read. */
OPCUA_EXPORT OpcUa_DateTime OpcUa_P_DateTime_UtcNow(OpcUa_Void);

/* The wall clock as seconds since 1970 and microseconds. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_DateTime_GetTimeOfDay(OpcUa_TimeVal* pValue);

/* Writes "YYYY-MM-DDThh:mm:ss.fffZ" (24 characters and a zero) into the buffer,
 * cut to its length. Bad for a year above 9999; BadInvalidArgument for a null
 * buffer. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_DateTime_GetStringFromDateTime(OpcUa_DateTime DateTime,
                                                                     OpcUa_StringA pchBuffer,
                                                                     OpcUa_UInt32 uLength);

/* Parses "YYYY-MM-DDThh:mm:ss[.f...](Z|+hh[[:]mm]|-hh[[:]mm])". BadSyntaxError
 * for the shape, BadOutOfRange for field values and for a result outside
 * 1601-01-01 to 9999-12-31, BadInvalidArgument for null pointers. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_DateTime_GetDateTimeFromString(OpcUa_StringA DateTimeString,
                                                                     OpcUa_DateTime* pDateTime);

/* second - first in ticks when second is not before first (signed compare),
 * else BadInvalidArgument and 0. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_GetDateTimeDiff(OpcUa_DateTime Value1, OpcUa_DateTime Value2,
                                                      OpcUa_DateTime* pDifference);

/* second - first in whole seconds, halves rounded up; BadOutOfRange above 32 bits. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_GetDateTimeDiffInSeconds32(OpcUa_DateTime Value1, OpcUa_DateTime Value2,
                                                                 OpcUa_UInt32* puiDifference);

/* Milliseconds of the monotonic clock in 32 bits; wraps, so ticks are only
 * compared by their unsigned difference. A step of the wall clock does not
 * move it. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_GetTickCount(OpcUa_Void);

OPCUA_END_EXTERN_C

#endif
