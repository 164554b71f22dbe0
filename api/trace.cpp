/*
 * Forwards trace operations to the flat QxBTrace functions, using the core handle kept by the base
 * class, and turns their numeric results into the public status type. Texts go down as C strings;
 * a file name that comes back is copied and its allocator memory freed. In the other direction,
 * _QxTraceLogMessage carries one record up to the application's callback as strings. The object
 * itself keeps no trace settings, so getters ask the core anew on each call.
 */
#include "api/trace.h"

#include "api/pelluxstate.h"
#include "api/stringtransfer.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxInit.h"
#include "capi/QxTraceApi.h"
#include "nalto_stringstream.h"

namespace Velquin {

namespace {
tagEnumStatusCode status(uint32_t value) { return static_cast<tagEnumStatusCode>(value); }
}  // namespace

Trace::Trace() : Trace(nullptr) {}

Trace::Trace(void* /*handle*/) {
    attachCore(QxBTraceGetHandle(false));
    // Stored after attachCore, so an object taken from the cell already has its core handle; the
    // forwarding methods below depend on that handle.
    PelluxState::store(PelluxState::traceCell(), this);
    initMembers();
}

Trace::Trace(bool) {}

Trace::~Trace() {}

tagEnumStatusCode Trace::writeLine(tagEnumTraceLevel level, unsigned int traceGroups, const std::string& message,
                                   const std::string& source) {
    // c_str() hands over the strings' own buffers, which live until the call returns. The flat
    // function sees a text only up to its first zero byte.
    return status(QxBTraceWriteLine(getCoreHandle(), level, traceGroups, message.c_str(), source.c_str()));
}
tagEnumStatusCode Trace::writeSourceLine(tagEnumTraceLevel level, unsigned int traceGroups,
                                         const std::string& message, const std::string& file, unsigned int line) {
    return status(QxBTraceWriteSourceLine(getCoreHandle(), level, traceGroups, message.c_str(), file.c_str(), line));
}
tagEnumStatusCode Trace::enableTraceLevel(unsigned int traceGroups, tagEnumTraceLevel level) {
    return status(QxBTraceEnableTraceLevel(getCoreHandle(), traceGroups, level));
}
tagEnumStatusCode Trace::disableTraceLevel(unsigned int traceGroups, tagEnumTraceLevel level) {
    return status(QxBTraceDisableTraceLevel(getCoreHandle(), traceGroups, level));
}
tagEnumStatusCode Trace::enableFileLogging(const std::string& fileName, unsigned int maxFileSize,
                                           unsigned int maxBackups, unsigned int bufferSize) {
    uint32_t result = 0;
    const uint32_t call =
        QxBTraceEnableFileLogging(getCoreHandle(), fileName.c_str(), maxFileSize, maxBackups, bufferSize, &result);
    // Two statuses come back: one for the call itself and one for the enabling. A nonzero call
    // status wins, otherwise the result is answered: call 0 with result 0x80010000 gives
    // 0x80010000. The other enable functions with a result choose the same way.
    return status(call != 0 ? call : result);
}
tagEnumStatusCode Trace::disableFileLogging() { return status(QxBTraceDisableFileLogging(getCoreHandle())); }
std::string Trace::getFileName() const {
    // Starts as null, so a getter that writes nothing leads to an empty string. A text that was
    // written is owned here and freed by getStringFromAllocatedMemory.
    char* name = nullptr;
    QxBTraceGetFileName(getCoreHandle(), &name);
    return getStringFromAllocatedMemory(name);
}
unsigned int Trace::getFileMaxSize() const {
    // The flat status is not passed on: if the call writes nothing, the caller gets this 0. The
    // other numeric getters work alike.
    uint32_t value = 0;
    QxBTraceGetFileMaxSize(getCoreHandle(), &value);
    return value;
}
unsigned int Trace::getMaximumBackups() const {
    uint32_t value = 0;
    QxBTraceGetMaximumBackups(getCoreHandle(), &value);
    return value;
}
tagEnumStatusCode Trace::enableTcpLogging(const std::string& address, unsigned short port,
                                          unsigned int maxQueuedRecords) {
    uint32_t result = 0;
    const uint32_t call = QxBTraceEnableTcpLogging(getCoreHandle(), address.c_str(), port, maxQueuedRecords, &result);
    return status(call != 0 ? call : result);
}
tagEnumStatusCode Trace::disableTcpLogging() { return status(QxBTraceDisableTcpLogging(getCoreHandle())); }
unsigned int Trace::getSocketPort() const {
    uint32_t value = 0;
    QxBTraceGetSocketPort(getCoreHandle(), &value);
    return value;
}
tagEnumStatusCode Trace::setSocketPort(unsigned int port) {
    // The port is an unsigned int here and goes on unchecked by this class, whereas
    // enableTcpLogging takes an unsigned short and so cannot exceed 65535.
    return status(QxBTraceSetSocketPort(getCoreHandle(), port));
}
tagEnumStatusCode Trace::enableStdOutLogging() {
    uint32_t result = 0;
    const uint32_t call = QxBTraceEnableStdOutLogging(getCoreHandle(), &result);
    return status(call != 0 ? call : result);
}
tagEnumStatusCode Trace::enableStdErrLogging() {
    uint32_t result = 0;
    const uint32_t call = QxBTraceEnableStdErrLogging(getCoreHandle(), &result);
    return status(call != 0 ? call : result);
}
tagEnumStatusCode Trace::disableStdOutLogging() { return status(QxBTraceDisableStdOutLogging(getCoreHandle())); }
tagEnumStatusCode Trace::disableStdErrLogging() { return status(QxBTraceDisableStdErrLogging(getCoreHandle())); }
tagEnumStatusCode Trace::enableCallbackLogging(QxTraceCallback callback) {
    uint32_t result = 0;
    const uint32_t call = QxBTraceEnableCallbackLogging(getCoreHandle(), callback, &result);
    return status(call != 0 ? call : result);
}
tagEnumStatusCode Trace::disableCallbackLogging() { return status(QxBTraceDisableCallbackLogging(getCoreHandle())); }
tagEnumStatusCode Trace::stop() { return status(QxBTraceStop(getCoreHandle())); }

}  // namespace Velquin

/* The application's callback runs on whichever thread wrote the record, a
 * library thread or the caller of a flat function: an exception it throws
 * ends here, as one that left would end the process or pass through a C
 * caller. The record is lost to the callback; nothing else is. */
void _QxTraceLogMessage(QxTraceCallback callback, const char* time, const char* level, unsigned int threadId,
                        const char* group, const char* source, const char* message) {
    if (callback == nullptr) return;
    using NaltoUtil::StringUtils;
    // The copies are made inside the try as well, because building a string can throw when memory
    // runs out.
    try {
        const std::string timeText(StringUtils::nullToEmpty(time));
        const std::string levelText(StringUtils::nullToEmpty(level));
        const std::string groupText(StringUtils::nullToEmpty(group));
        const std::string sourceText(StringUtils::nullToEmpty(source));
        const std::string messageText(StringUtils::nullToEmpty(message));
        // The strings are locals of this call, so a callback that keeps a text must copy it.
        callback(timeText, levelText, threadId, groupText, sourceText, messageText);
    } catch (...) {
    }
}
