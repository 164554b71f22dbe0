#include "ModelCompiler/MCErrorReport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "nalto_log.h"
#include "nalto_sync.h"
#include "nalto_thread.h"

/* Lock order: s_reportSync is taken alone and guards only the list and the
 * duplicate-node callback. The callbacks are the application's: the report
 * copies what it calls under the lock and calls it after releasing it, so a
 * callback may take any lock (the lifetime lock for its twin look-ups), may
 * register or unregister callbacks, report again, or end the report: the
 * lock is static and the copy is the caller's, so nothing in use is freed.
 * One import at a time is kept by the import's own lock. */
namespace {
const unsigned int cMaxErrorCallbacks = 16;
NaltoUtil::Sync s_reportSync;
bool s_initialised = false;
std::vector<MCErrorCallback> s_errorCallbacks;
MCDuplicateNodeCallback s_duplicateNodeCallback = nullptr;
}  // namespace

tagEnumModelDesignerStatus MCErrorReportInitialize() {
    NaltoUtil::SyncLock lock(s_reportSync);
    if (s_initialised) return ModelDesignerStatus_BadInvalidState;
    s_initialised = true;
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportUninitialize() {
    NaltoUtil::SyncLock lock(s_reportSync);
    if (!s_initialised) return ModelDesignerStatus_BadInvalidState;
    s_initialised = false;
    s_errorCallbacks.clear();
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportRegisterErrorCallback(MCErrorCallback callback) {
    if (callback == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    NaltoUtil::SyncLock lock(s_reportSync);
    if (!s_initialised) return ModelDesignerStatus_BadInvalidState;
    if (std::find(s_errorCallbacks.begin(), s_errorCallbacks.end(), callback) != s_errorCallbacks.end())
        return ModelDesignerStatus_BadInvalidArgument;
    if (s_errorCallbacks.size() >= cMaxErrorCallbacks) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "MCErrorReport",
                      "Error callback refused: the error report keeps at most " << cMaxErrorCallbacks << ".");
        return ModelDesignerStatus_BadOutOfMemory;
    }
    s_errorCallbacks.push_back(callback);
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportUnregisterErrorCallback(MCErrorCallback callback) {
    NaltoUtil::SyncLock lock(s_reportSync);
    if (!s_initialised) return ModelDesignerStatus_BadInvalidState;
    auto found = std::find(s_errorCallbacks.begin(), s_errorCallbacks.end(), callback);
    if (found == s_errorCallbacks.end()) return ModelDesignerStatus_BadInvalidArgument;
    s_errorCallbacks.erase(found);
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportRegisterDuplicateNodeCallback(MCDuplicateNodeCallback callback) {
    if (callback == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    NaltoUtil::SyncLock lock(s_reportSync);
    if (!s_initialised) return ModelDesignerStatus_BadInvalidState;
    s_duplicateNodeCallback = callback;
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportUnregisterDuplicateNodeCallback(MCDuplicateNodeCallback callback) {
    NaltoUtil::SyncLock lock(s_reportSync);
    if (!s_initialised || s_duplicateNodeCallback == nullptr) return ModelDesignerStatus_BadInvalidState;
    if (s_duplicateNodeCallback != callback) return ModelDesignerStatus_BadInvalidArgument;
    s_duplicateNodeCallback = nullptr;
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportReportError(tagEnumTraceLevel level, unsigned int group,
                                                    tagEnumModelDesignerStatus status, const char* message,
                                                    const MCErrorContext* context) {
    std::vector<MCErrorCallback> callbacks;
    {
        NaltoUtil::SyncLock lock(s_reportSync);
        if (!s_initialised) return ModelDesignerStatus_BadInvalidState;
        callbacks = s_errorCallbacks;
    }
    for (MCErrorCallback callback : callbacks) callback(level, group, status, message, context);
    std::string text = message != nullptr ? message : "";
    if (text.empty()) text = MCGetEnumModelDesignerStatusDescription(status);
    if (context == nullptr) {
        // A record without a line: the source stands alone.
        NaltoUtil::Logger* logger = NaltoUtil::Logger::instance();
        if (logger != nullptr && logger->isEnabled(static_cast<unsigned int>(level), group)) {
            logger->log(NaltoUtil::LogEvent(static_cast<unsigned int>(level),
                                            static_cast<unsigned int>(NaltoUtil::Thread::getCurrentThreadId()), group,
                                            "(Unknown log location)", text));
        }
        return ModelDesignerStatus_Good;
    }
    if (context->type != 0 || context->xmlContext == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    const char* fileName = context->xmlContext->fileName != nullptr ? context->xmlContext->fileName : "";
    const int line = context->xmlContext->line;
    NALTO_LOG_AT(static_cast<unsigned int>(level), group, fileName, line < 0 ? 0u : static_cast<unsigned int>(line),
                 text);
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportReportXMLError(tagEnumTraceLevel level, unsigned int group,
                                                       tagEnumModelDesignerStatus status, const char* message,
                                                       const char* fileName, int line) {
    _MCXMLContext place;
    MCXMLContextInitialize(&place);
    place.fileName = fileName;
    place.line = line;
    const MCErrorContext context = {0, &place};
    return MCErrorReportReportError(level, group, status, message, &context);
}

unsigned int MCErrorReportReportDuplicateNode(void* existingNode, void* parserContext, ByteStringStruct* extension) {
    MCDuplicateNodeCallback callback = nullptr;
    {
        NaltoUtil::SyncLock lock(s_reportSync);
        if (!s_initialised) return ModelDesignerStatus_BadInvalidState;
        callback = s_duplicateNodeCallback;
    }
    if (callback == nullptr) return ModelDesignerStatus_BadInvalidState;
    return callback(existingNode, parserContext, extension);
}

void MCXMLContextInitialize(_MCXMLContext* context) {
    if (context == nullptr) return;
    context->fileName = nullptr;
    context->line = -1;
}

void MCRollbackContextInitialize(_MCRollbackContext* context) {
    if (context == nullptr) return;
    context->value = 0;
}
