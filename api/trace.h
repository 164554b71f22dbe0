/* The public face of the core trace: one per process, reached through
 * Trace::instance() while the library is loaded. Each operation is one call
 * of the flat QxBTrace functions on the core trace; it answers that call's
 * status. Takes no lock. */
#ifndef VELQUIN_TRACE_H_
#define VELQUIN_TRACE_H_

#include <string>

#include "velquinbase.h"
#include "common.h"
#include <ostrikua/types.h>

/* The application's trace function: the time, level, thread, group, source
 * and message of one record. The library's callback tables declare the same
 * type. */
typedef void (*QxTraceCallback)(const std::string& time, const std::string& level, unsigned int threadId,
                                const std::string& group, const std::string& source, const std::string& message);

namespace Velquin {

class OSTRIK_EXPORT Trace : public Base {
public:
    /* Both take the core trace (made by the core when it has none), put
     * this object into the trace cell (releasing the one held) and register
     * it as the core trace's twin; the handle is ignored. The library must
     * be loaded. */
    Trace();
    explicit Trace(void* handle);
    // An empty object: no core trace, no cell, no registration.
    explicit Trace(bool);
    ~Trace() override;

    /* The singleton from its cell, made through the Creator in force when
     * empty; empty when the library is not loaded or the Creator made none. */
    static ObjectPointer<Trace> instance();
    static ObjectPointer<const Trace> constInstance();

    tagEnumStatusCode writeLine(tagEnumTraceLevel level, unsigned int traceGroups, const std::string& message,
                                const std::string& source);
    // The record's source is file followed by the line in parentheses ("f(12)").
    tagEnumStatusCode writeSourceLine(tagEnumTraceLevel level, unsigned int traceGroups, const std::string& message,
                                      const std::string& file, unsigned int line);
    tagEnumStatusCode enableTraceLevel(unsigned int traceGroups, tagEnumTraceLevel level);
    tagEnumStatusCode disableTraceLevel(unsigned int traceGroups, tagEnumTraceLevel level);
    tagEnumStatusCode enableFileLogging(const std::string& fileName, unsigned int maxFileSize, unsigned int maxBackups,
                                        unsigned int bufferSize);
    tagEnumStatusCode disableFileLogging();
    std::string getFileName() const;
    unsigned int getFileMaxSize() const;
    unsigned int getMaximumBackups() const;
    tagEnumStatusCode enableTcpLogging(const std::string& address, unsigned short port, unsigned int maxQueuedRecords);
    tagEnumStatusCode disableTcpLogging();
    unsigned int getSocketPort() const;
    tagEnumStatusCode setSocketPort(unsigned int port);
    // Every record that passes the levels and groups enabled, as one line on standard output (error).
    tagEnumStatusCode enableStdOutLogging();
    tagEnumStatusCode enableStdErrLogging();
    tagEnumStatusCode disableStdOutLogging();
    tagEnumStatusCode disableStdErrLogging();
    // Every record that passes the masks reaches callback, on the thread that wrote it.
    tagEnumStatusCode enableCallbackLogging(QxTraceCallback callback);
    tagEnumStatusCode disableCallbackLogging();
    tagEnumStatusCode stop();

private:
    void initMembers() {}
};

}  // namespace Velquin

/* Slot 7 of the common table: calls callback with the five texts copied into
 * strings (a null text as empty); a null callback does nothing. */
OSTRIK_BEGIN_EXTERN_C
OSTRIK_EXPORT void _QxTraceLogMessage(QxTraceCallback callback, const char* time, const char* level,
                                      unsigned int threadId, const char* group, const char* source,
                                      const char* message);
OSTRIK_END_EXTERN_C

#endif
