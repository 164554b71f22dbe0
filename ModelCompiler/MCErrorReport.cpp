#include "ModelCompiler/MCErrorReport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "nalto_log.h"
#include "nalto_sync.h"
#include "nalto_thread.h"

const char* MCGetEnumModelDesignerStatusString(tagEnumModelDesignerStatus status) {
    switch (status) {
    case ModelDesignerStatus_Good: return "Good";
    case ModelDesignerStatus_BadInvalidArgument: return "BadInvalidArgument";
    case ModelDesignerStatus_BadOutOfMemory: return "BadOutOfMemory";
    case ModelDesignerStatus_BadInvalidState: return "BadInvalidState";
    case ModelDesignerStatus_BadInternalError: return "BadInternalError";
    case ModelDesignerStatus_BadParserError: return "BadParserError";
    case ModelDesignerStatus_BadWriterError: return "BadWriterError";
    case ModelDesignerStatus_BadNotImplemented: return "BadNotImplemented";
    case ModelDesignerStatus_BadFileOpenError: return "BadFileOpenError";
    case ModelDesignerStatus_BadNodeIdExists: return "BadNodeIdExists";
    case ModelDesignerStatus_BadNoMatch: return "BadNoMatch";
    case ModelDesignerStatus_BadImportError: return "BadImportError";
    case ModelDesignerStatus_BadNamespaceUnknown: return "BadNamespaceUnknown";
    case ModelDesignerStatus_BadDataTypeInvalid: return "BadDataTypeInvalid";
    case EnumModelDesignerStatus_BadAlreadyExported: return "EnumModelDesignerStatus_BadAlreadyExported";
    case EnumModelDesignerStatus_BadUriMismatch: return "EnumModelDesignerStatus_BadUriMismatch";
    }
    return "<Unknown EnumModelDesignerStatus value>";
}

namespace {

// The texts logged for an error reported without a message.
const char* statusDescription(tagEnumModelDesignerStatus status) {
    switch (static_cast<unsigned int>(status)) {
    case 0: return "Everything is as expected.";
    case 1: return "An error occurred.";
    case 3: return "One or more arguments are invalid.";
    case 4: return "Not enough memory to complete the operation.";
    case 5: return "The operation cannot be completed because the object is closed, uninitialized or in some other "
                   "invalid state.";
    case 6: return "An internal error occurred as a result of a programming or configuration error.";
    case 7: return "The parser failed to parse the input.";
    case 8: return "The libxml2 writer operation returned an unexpected error.";
    case 9: return "The parser encountered an unsupported OPC UA data type.";
    case 10: return "Requested operation is not implemented.";
    case 11: return "A file could not be opened.";
    case 12: return "The requested operation is not supported.";
    case 13: return "The requested node id is already used by another node.";
    case 14: return "The requested operation has no match to return.";
    case 15: return "The import failed due to some OPC UA specification restriction.";
    case 16: return "The specified namespace does not exist.";
    case 17: return "The data type attribute does not evaluate to a node of class DataType.";
    }
    return "";
}

}  // namespace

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
    if (text.empty()) text = statusDescription(status);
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
