/*
 * Turns flat C calls into calls on the live trace object behind an opaque handle.
 * QxBTraceGetHandle hands the handle out, and the functions that take one resolve it anew through
 * traceOf on each call, so a stale handle is answered instead of followed. The tracing, the handle
 * check and the way a result travels back sit in three templates, dropResult, outStatus and
 * getter; a function passes its one operation to them as a lambda, which runs only once the trace
 * is found. The file name getter and the socket port setter follow the same checks by hand.
 */
#include "capi/QxTraceApi.h"

#include <string>

#include "capi/QxApiTrace.h"
#include "capi/QxHandles.h"
#include "capi/QxInit.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "utils/QxTrace.h"

namespace {

constexpr const char* cClass = "Trace";
// Top of the 16-bit range that enableTcpLogging_API takes as an unsigned short.
constexpr uint32_t cLargestPort = 65535;

// The live trace behind a handle; null for a null, freed or other handle.
QxTrace* traceOf(void* handle) { return QxHandles::as<QxTrace>(handle); }

// An operation that returns 0: the entry record, then the call; what it reports is dropped.
template <typename F>
uint32_t dropResult(const char* method, void* handle, F call) {
    // Comes before the handle is looked up, so a call refused for its handle is traced as well.
    QxApiTrace::entry(cClass, method);
    QxTrace* trace = traceOf(handle);
    if (trace == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    call(trace);
    // Says only that the operation was run, not that it succeeded; a nonzero answer comes from the
    // handle refusal alone.
    return 0;
}

/* An operation in out-status form: the entry record, the operation's status
 * (BadInternalError for a null handle, BadInvalidArgument for
 * a freed or other one) into the status out, the error record
 * for a bad one. */
template <typename F>
uint32_t outStatus(const char* method, void* handle, uint32_t* status, F call) {
    QxApiTrace::entry(cClass, method);
    // With nowhere to put the outcome the operation is not run at all. This is the one case in
    // which the return value is not 0.
    if (status == nullptr) return OpcUa_BadInternalError;
    QxTrace* trace = traceOf(handle);
    *status =
        trace == nullptr ? QxHandles::refusal(handle, OpcUa_BadInternalError) : static_cast<uint32_t>(call(trace));
    // Called for good statuses too; picking out the bad ones is left to QxApiTrace.
    QxApiTrace::result(cClass, method, *status);
    // Stays 0 even for a bad status: a null handle with a valid status pointer returns 0 and
    // leaves BadInternalError in *status, so callers have to look there.
    return 0;
}

// Reads one number without an entry record, and its return value is the outcome itself. The handle
// is judged before the value pointer, so two nulls give BadInternalError. The value is written on
// the Good path alone; a refused call leaves the caller's variable as it was.
template <typename F>
uint32_t getter(void* handle, uint32_t* value, F read) {
    QxTrace* trace = traceOf(handle);
    if (trace == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    if (value == nullptr) return OpcUa_BadInvalidArgument;
    *value = read(trace);
    return OpcUa_Good;
}

}  // namespace

// A call with addReference true is paired with one QxBTraceReleaseHandle. A handle taken without
// it must not be released, since that would give back a reference the caller does not hold.
void* QxBTraceGetHandle(bool addReference) {
    // Before the library starts and after it ends no trace is made.
    if (!QxHandles::libraryRunning()) return nullptr;
    KwCmnPointer<QxTrace> trace = QxTrace::getInstance();
    if (trace.isNull()) return nullptr;
    // Without the reference the singleton's own keeps the object while the library runs.
    if (addReference) trace->addCoreRef();
    return QxHandles::handleOf(trace.get());
}

void QxBTraceReleaseHandle(void* trace) {
    QxTrace* target = traceOf(trace);
    // A freed or foreign handle resolves to null and is ignored without notice. While the object
    // lives, each further call drops one more reference.
    if (target != nullptr) target->releaseCoreRef();
}

uint32_t QxBTraceGetFileName(void* handle, char** fileName) {
    QxTrace* trace = traceOf(handle);
    if (trace == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    if (fileName == nullptr) return OpcUa_BadInvalidArgument;
    // Copied within the one statement, because a string returned by value lives only to its end.
    char* copy = allocString(trace->copyFileName().c_str());
    // The copy sits in a local until it is known to exist, so *fileName is untouched when memory
    // runs out.
    if (copy == nullptr) return OpcUa_BadOutOfMemory;
    *fileName = copy;
    return OpcUa_Good;
}

uint32_t QxBTraceGetFileMaxSize(void* trace, uint32_t* size) {
    return getter(trace, size, [](QxTrace* t) { return t->getFileMaxSize_API(); });
}

uint32_t QxBTraceGetMaximumBackups(void* trace, uint32_t* backups) {
    return getter(trace, backups, [](QxTrace* t) { return t->getMaximumBackups_API(); });
}

uint32_t QxBTraceGetSocketPort(void* trace, uint32_t* port) {
    return getter(trace, port, [](QxTrace* t) { return t->getSocketPort_API(); });
}

// Only the handle is judged here. Level, group and both texts go on as given, and a return of 0
// does not prove that a line was written.
uint32_t QxBTraceWriteLine(void* trace, uint32_t level, uint32_t group, const char* message, const char* source) {
    return dropResult("writeLine", trace, [&](QxTrace* t) {
        t->writeLine_API(static_cast<tagEnumTraceLevel>(level), group, message, source);
    });
}

uint32_t QxBTraceWriteSourceLine(void* trace, uint32_t level, uint32_t group, const char* message,
                                 const char* source, uint32_t line) {
    return dropResult("writeSourceLine", trace, [&](QxTrace* t) {
        t->writeSourceLine_API(static_cast<tagEnumTraceLevel>(level), group, message, source, line);
    });
}

uint32_t QxBTraceStop(void* trace) {
    return dropResult("stop", trace, [](QxTrace* t) { t->stop_API(); });
}

uint32_t QxBTraceEnableFileLogging(void* trace, const char* fileName, uint32_t maximumSize, uint32_t maximumBackups,
                                   uint32_t bufferSize, uint32_t* status) {
    // Capturing by reference is enough: outStatus runs the lambda before it returns, while the
    // parameters still exist.
    return outStatus("enableFileLogging", trace, status, [&](QxTrace* t) {
        return t->enableFileLogging_API(fileName, maximumSize, maximumBackups, bufferSize);
    });
}

uint32_t QxBTraceDisableFileLogging(void* trace) {
    return dropResult("disableFileLogging", trace, [](QxTrace* t) { t->disableFileLogging_API(); });
}

uint32_t QxBTraceEnableTcpLogging(void* trace, const char* address, uint32_t port, uint32_t maximumQueued,
                                  uint32_t* status) {
    return outStatus("enableTcpLogging", trace, status, [&](QxTrace* t) {
        // Cut to 16 bits, a larger number would name some other port.
        if (port > cLargestPort) {
            // The record carries the refused number, which the status alone cannot tell.
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "CApi",
                          "Invalid TCP logging port: " << port << " (above " << cLargestPort << ")");
            // Wrapped in QxStatus because both returns of the lambda must have the same type. The
            // refusal passes through outStatus, so it lands in *status and the function itself
            // returns 0.
            return QxStatus(OpcUa_BadInvalidArgument);
        }
        // The cast loses nothing after the check: 65535 passes unchanged, while 70376, which would
        // have become 4840 (70376 - 65536), does not get here.
        return t->enableTcpLogging_API(address, static_cast<unsigned short>(port), maximumQueued);
    });
}

uint32_t QxBTraceDisableTcpLogging(void* trace) {
    return dropResult("disableTcpLogging", trace, [](QxTrace* t) { t->disableTcpLogging_API(); });
}

// Groups come before levels, the reverse of the line-writing functions. Both are uint32_t, so
// swapped arguments still compile.
uint32_t QxBTraceEnableTraceLevel(void* trace, uint32_t groups, uint32_t levels) {
    return dropResult("enableTraceLevel", trace, [&](QxTrace* t) {
        t->enableTraceLevel_API(groups, static_cast<tagEnumTraceLevel>(levels));
    });
}

uint32_t QxBTraceDisableTraceLevel(void* trace, uint32_t groups, uint32_t levels) {
    return dropResult("disableTraceLevel", trace, [&](QxTrace* t) {
        t->disableTraceLevel_API(groups, static_cast<tagEnumTraceLevel>(levels));
    });
}

uint32_t QxBTraceEnableStdOutLogging(void* trace, uint32_t* status) {
    return outStatus("enableStdOutLogging", trace, status, [](QxTrace* t) { return t->enableStdOutLogging_API(); });
}

uint32_t QxBTraceEnableStdErrLogging(void* trace, uint32_t* status) {
    return outStatus("enableStdErrLogging", trace, status, [](QxTrace* t) { return t->enableStdErrLogging_API(); });
}

uint32_t QxBTraceDisableStdOutLogging(void* trace) {
    return dropResult("disableStdOutLogging", trace, [](QxTrace* t) { t->disableStdOutLogging_API(); });
}

uint32_t QxBTraceDisableStdErrLogging(void* trace) {
    return dropResult("disableStdErrLogging", trace, [](QxTrace* t) { t->disableStdErrLogging_API(); });
}

uint32_t QxBTraceEnableCallbackLogging(void* trace, QxTraceCallback callback, uint32_t* status) {
    // A null callback is not sorted out here; it reaches enableCallbackLogging_API, whose answer
    // becomes the status.
    return outStatus("enableCallbackLogging", trace, status,
                     [&](QxTrace* t) { return t->enableCallbackLogging_API(callback); });
}

uint32_t QxBTraceDisableCallbackLogging(void* trace) {
    return dropResult("disableCallbackLogging", trace, [](QxTrace* t) { t->disableCallbackLogging_API(); });
}

uint32_t QxBTraceSetSocketPort(void* handle, uint32_t port) {
    QxTrace* trace = traceOf(handle);
    // Returns ahead of setterResult, so a refused handle is answered without passing through the
    // tracing call.
    if (trace == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    return QxApiTrace::setterResult(cClass, "setSocketPort", static_cast<uint32_t>(trace->setSocketPort_API(port)));
}
