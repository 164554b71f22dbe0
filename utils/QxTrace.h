/* The one object through which the application controls tracing.
 *
 * QxTrace owns at most one output of each kind: a rolling log file, a TCP log
 * stream, a callback into the application, standard output and standard
 * error. Enabling an output that is on replaces it; the old appender is
 * unlinked from the logger, closed (file closed, sending thread joined) and
 * deleted first. It also sets the logger's level and group masks and writes
 * the application's own trace lines, with their level and group checked.
 * The console outputs write one line per record that passes the masks, in
 * the log file's layout, and never close their stream.
 *
 * Enable and disable calls may come from any thread: they are serialised on
 * the facade's own lock, so that an appender is deleted exactly once. The
 * trace callback must not itself enable or disable outputs. */
#ifndef QX_TRACE_H_
#define QX_TRACE_H_

#include <stdio.h>

#include <atomic>
#include <string>

#include "capi/QxCallbackTables.h"
#include "core/application/ApiObject.h"
#include "nalto_logger.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

namespace NaltoUtil {
class TcpLogAppender;
class CallbackLogAppender;
class ConsoleLogAppender;
class RollingLogFileAppender;
}  // namespace NaltoUtil

class OSTRIK_EXPORT QxTrace : public ApiObject {
public:
    typedef QxTraceCallback TraceCallback;

    // Makes sure the logger exists.
    QxTrace();
    /* Turns this facade's outputs off. The last facade destroys the logger
     * with every appender still linked; one that outlived its place as the
     * singleton leaves the logger to the facades that remain. */
    ~QxTrace() override;

    // The singleton, created on first use; the pointer holds a reference for the caller.
    static KwCmnPointer<QxTrace> getInstance();
    // Drops the singleton's own reference (library end); the last holder destroys it.
    static void releaseInstance();

    tagEnumApiClassType getApiObjectType() const override;

    // The file output's settings; null and 0 while file logging is off.
    virtual const char* getFileName_API();
    /* A copy of the file name taken under the lock, "" while file logging is
     * off: the text of getFileName_API goes with the appender that a
     * concurrent enable or disable deletes. */
    std::string copyFileName();
    virtual unsigned int getFileMaxSize_API();
    virtual unsigned int getMaximumBackups_API();
    // A stored number that TCP logging does not use.
    virtual unsigned int getSocketPort_API();
    virtual tagEnumStatusCode setSocketPort_API(unsigned int port);
    /* Writes one record of the application. The group must be Api, User1 to
     * User4 or ModelDesignerImport and the level one single level bit; any
     * other value is reported by an Error record and corrected to User1 or
     * Error. A null message or source counts as empty. */
    virtual void writeLine_API(tagEnumTraceLevel level, unsigned int group, const char* message, const char* source);
    // Disables file, TCP, callback, standard output and standard error logging, in this order.
    virtual void stop_API();
    // A null file name is refused with BadInvalidArgument, changing nothing.
    virtual tagEnumStatusCode enableFileLogging_API(const char* fileName, unsigned int maximumSize,
                                                    unsigned int maximumBackups, unsigned int bufferSize);
    virtual void disableFileLogging_API();
    /* A null address is refused with BadInvalidArgument, changing nothing.
     * queueLimit bounds the records held for the viewer; 0 counts as 1. */
    virtual tagEnumStatusCode enableTcpLogging_API(const char* address, unsigned short port, unsigned int queueLimit);
    virtual void disableTcpLogging_API();
    // The source becomes "<fileName>(<line>)"; then writeLine_API.
    virtual void writeSourceLine_API(tagEnumTraceLevel level, unsigned int group, const char* message,
                                     const char* fileName, unsigned int line);
    // For each level bit set in levels, adds the groups to (removes them from) that level's mask.
    virtual void enableTraceLevel_API(unsigned int groups, tagEnumTraceLevel levels);
    virtual void disableTraceLevel_API(unsigned int groups, tagEnumTraceLevel levels);
    // Every record that passes the masks as a line on standard output (error); Good.
    virtual tagEnumStatusCode enableStdOutLogging_API();
    virtual tagEnumStatusCode enableStdErrLogging_API();
    virtual void disableStdOutLogging_API();
    virtual void disableStdErrLogging_API();
    // A null callback is refused with BadInvalidArgument, changing nothing.
    virtual tagEnumStatusCode enableCallbackLogging_API(TraceCallback callback);
    virtual void disableCallbackLogging_API();

    /* The function of every callback appender of the facade: turns the record
     * into texts and hands them, with the singleton's stored callback, to the
     * trace slot of the common callback table. Nothing is delivered while
     * either is missing. */
    static void onLogMessage(const NaltoUtil::LogEvent& event);
    // "Core", "Api", ... "ModelDesigner"; "<Unknown EnumTraceGroup value>" for anything else.
    static const char* getGroupText(unsigned int group);

private:
    tagEnumStatusCode enableConsoleLogging(NaltoUtil::ConsoleLogAppender*& slot, FILE* stream);
    void disableConsoleLogging(NaltoUtil::ConsoleLogAppender*& slot);

    static KwCmnPointer<QxTrace> m_instance;

    NaltoUtil::TcpLogAppender* m_tcpAppender;
    NaltoUtil::CallbackLogAppender* m_callbackAppender;
    NaltoUtil::RollingLogFileAppender* m_fileAppender;
    unsigned int m_socketPort;
    // Read by logging threads without the lock.
    std::atomic<TraceCallback> m_traceCallback;
    NaltoUtil::ConsoleLogAppender* m_stdOutAppender;
    NaltoUtil::ConsoleLogAppender* m_stdErrAppender;
    // Guards the appender pointers and the socket port.
    NaltoUtil::Sync m_lock;
};

#endif
