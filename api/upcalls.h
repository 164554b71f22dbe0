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

/* The slot m_QxSAddressSpaceRootOnIncrementNodeVersion: takes the public
 * twin of the root and of each node (made through the installed
 * Velquin::Creator when a core object has none; a null node stays a null
 * entry) and calls the root twin's onIncrementNodeVersion. Nothing without a
 * root or a twin for it. */
void _QxSAddressSpaceRootOnIncrementNodeVersion(void* root, unsigned int count, void** nodes);

#endif
