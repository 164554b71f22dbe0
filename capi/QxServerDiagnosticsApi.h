/* The flat functions of the server diagnostics singleton, of the dictionary
 * variable and of a historical data configuration's aggregate configuration.
 *
 * Diagnostics: the handle is the singleton (made when missing, never null);
 * none of these functions writes a trace record. A null handle, and a null
 * out-parameter or status pointer, answers BadInvalidArgument (0x80AB0000);
 * the out-status forms return Good also when the status they write is bad.
 *
 * Dictionary variable: each function writes its entry record first,
 * "DictionaryVariable::registerDictionary()" or
 * "DictionaryVariable::isRegistered()", then answers a null handle or
 * pointer with BadInvalidArgument. A registration that is not Good (bad or
 * uncertain) writes "Error result from API call
 * DictionaryVariable::registerDictionary() " and the status name.
 *
 * The aggregate configuration getter answers Bad (0x80000000) for a null
 * handle or out-pointer and hands the node out with one core reference
 * (null when the configuration has none). */
#ifndef QX_SERVER_DIAGNOSTICS_API_H_
#define QX_SERVER_DIAGNOSTICS_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

// The singleton; with addReference one core reference is the caller's (give it back with ReleaseHandle).
OSTRIK_EXPORT void* QxSDiagnosticsGetHandle(bool addReference);
// Drops one core reference; null does nothing.
OSTRIK_EXPORT void QxSDiagnosticsReleaseHandle(void* diagnostics);
OSTRIK_EXPORT unsigned int QxSDiagnosticsIsEnabled(void* diagnostics, bool* enabled);
/* The same value as before: Good, nothing done. Before the server runs the
 * wish is only stored; while it runs the update of the diagnostics nodes
 * starts or stops and EnabledFlag (i=2294) shows the new state. */
OSTRIK_EXPORT unsigned int QxSDiagnosticsSetEnabled(void* diagnostics, bool enabled, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSDiagnosticsGetUpdateInterval(void* diagnostics, unsigned int* interval);
/* Milliseconds within the application's minimum and maximum diagnostics
 * update interval, both allowed; outside: BadInvalidArgument written and
 * the interval kept. */
OSTRIK_EXPORT unsigned int QxSDiagnosticsSetUpdateInterval(void* diagnostics, unsigned int interval,
                                                           unsigned int* status);
/* Whether clients may write the "UpdateInterval" variable: stored, and
 * applied to its AccessLevel when it exists (it is made when the first
 * endpoint opens, which then applies the stored choice). */
OSTRIK_EXPORT unsigned int QxSDiagnosticsSetUpdateIntervalWritable(void* diagnostics, bool writable);

OSTRIK_EXPORT unsigned int QxSHistoricalDataConfigurationGetAggregateConfiguration(void* configuration,
                                                                                   void** aggregateConfiguration);

// Returns 0 and writes the registration's status (a second registration: BadInvalidState).
OSTRIK_EXPORT unsigned int QxSDictionaryVariableRegisterDictionary(void* variable, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSDictionaryVariableIsRegistered(void* variable, bool* registered);

OSTRIK_END_EXTERN_C

#endif
