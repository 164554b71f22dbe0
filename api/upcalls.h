/* The functions that the object interface installs in the core's callback
 * tables. Each turns the core's arguments into the object interface's types
 * and calls on. */
#ifndef UPCALLS_H_
#define UPCALLS_H_

#include "capi/QxCallbackTables.h"

/* The trace slot: calls the application's trace callback with the texts
 * copied into strings (a null text as empty); a null callback does nothing. */
void _QxTraceLogMessage(QxTraceCallback callback, const char* time, const char* level, unsigned int threadId,
                        const char* group, const char* source, const char* message);

#endif
