/* The flat functions of the trace object: its handle, the settings of its
 * file output, the application's own trace lines, the trace levels and the
 * outputs (rolling file, TCP stream, callback, standard output and standard
 * error, where each record that passes the masks is one line).
 *
 * Each forwards to one operation of the QxTrace singleton. The operations
 * write their entry record; those in out-status form write the operation's
 * status into their last parameter, the error record for a bad one, and
 * return 0, and those that return 0 alone drop what the operation reports.
 * A null handle answers BadInternalError (written into the status where
 * there is one) and calls nothing; so does a null status pointer. */
#ifndef QX_TRACE_API_H_
#define QX_TRACE_API_H_

#include <stdbool.h>
#include <stdint.h>

#include "capi/QxCallbackTables.h"
#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

// The singleton, made on first use, with one core reference for the caller when asked.
OSTRIK_EXPORT void* QxBTraceGetHandle(bool addReference);
// Gives back a reference of QxBTraceGetHandle; null does nothing.
OSTRIK_EXPORT void QxBTraceReleaseHandle(void* trace);

/* Untraced getters: Good, BadInternalError for a null handle and
 * BadInvalidArgument for a null value pointer (nothing written then). The
 * file name is a copy from the installed allocator ("" while file logging is
 * off) that the caller frees with QxFreeMemory; BadOutOfMemory when none. */
OSTRIK_EXPORT uint32_t QxBTraceGetFileName(void* trace, char** fileName);
OSTRIK_EXPORT uint32_t QxBTraceGetFileMaxSize(void* trace, uint32_t* size);
OSTRIK_EXPORT uint32_t QxBTraceGetMaximumBackups(void* trace, uint32_t* backups);
OSTRIK_EXPORT uint32_t QxBTraceGetSocketPort(void* trace, uint32_t* port);

OSTRIK_EXPORT uint32_t QxBTraceWriteLine(void* trace, uint32_t level, uint32_t group, const char* message,
                                         const char* source);
OSTRIK_EXPORT uint32_t QxBTraceWriteSourceLine(void* trace, uint32_t level, uint32_t group, const char* message,
                                               const char* source, uint32_t line);
OSTRIK_EXPORT uint32_t QxBTraceStop(void* trace);
OSTRIK_EXPORT uint32_t QxBTraceEnableFileLogging(void* trace, const char* fileName, uint32_t maximumSize,
                                                 uint32_t maximumBackups, uint32_t bufferSize, uint32_t* status);
OSTRIK_EXPORT uint32_t QxBTraceDisableFileLogging(void* trace);
// A port above 65535 is refused with BadInvalidArgument (it names no port), changing nothing.
OSTRIK_EXPORT uint32_t QxBTraceEnableTcpLogging(void* trace, const char* address, uint32_t port,
                                                uint32_t maximumQueued, uint32_t* status);
OSTRIK_EXPORT uint32_t QxBTraceDisableTcpLogging(void* trace);
OSTRIK_EXPORT uint32_t QxBTraceEnableTraceLevel(void* trace, uint32_t groups, uint32_t levels);
OSTRIK_EXPORT uint32_t QxBTraceDisableTraceLevel(void* trace, uint32_t groups, uint32_t levels);
OSTRIK_EXPORT uint32_t QxBTraceEnableStdOutLogging(void* trace, uint32_t* status);
OSTRIK_EXPORT uint32_t QxBTraceEnableStdErrLogging(void* trace, uint32_t* status);
OSTRIK_EXPORT uint32_t QxBTraceDisableStdOutLogging(void* trace);
OSTRIK_EXPORT uint32_t QxBTraceDisableStdErrLogging(void* trace);
OSTRIK_EXPORT uint32_t QxBTraceEnableCallbackLogging(void* trace, QxTraceCallback callback, uint32_t* status);
OSTRIK_EXPORT uint32_t QxBTraceDisableCallbackLogging(void* trace);
// Untraced but for its error record; the operation's status.
OSTRIK_EXPORT uint32_t QxBTraceSetSocketPort(void* trace, uint32_t port);

OSTRIK_END_EXTERN_C

#endif
