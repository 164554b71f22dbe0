#include "ModelCompiler/MCErrorReport.h"

#include <algorithm>
#include <vector>

#include "nalto_log.h"
#include "nalto_sync.h"

/* Lock order: s_reportSync is taken alone and guards only the list and the
 * duplicate-node callback. The callbacks are the application's: the report
 * copies what it calls under the lock and calls it after releasing it, so a
 * callback may take any lock (the lifetime lock for its twin look-ups) and
 * may register or unregister callbacks itself. */
namespace {
const unsigned int cMaxErrorCallbacks = 16;
NaltoUtil::Sync s_reportSync;
bool s_initialised = false;
std::vector<MCErrorCallback> s_errorCallbacks;
MCDuplicateNodeCallback s_duplicateNodeCallback = nullptr;
}  // namespace

tagEnumModelDesignerStatus MCErrorReportInitialize() {
    NaltoUtil::SyncLock lock(s_reportSync);
    s_initialised = true;
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportUninitialize() {
    NaltoUtil::SyncLock lock(s_reportSync);
    if (!s_initialised) return ModelDesignerStatus_BadInvalidState;
    s_initialised = false;
    s_errorCallbacks.clear();
    s_duplicateNodeCallback = nullptr;
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportRegisterErrorCallback(MCErrorCallback callback) {
    NaltoUtil::SyncLock lock(s_reportSync);
    if (!s_initialised) return ModelDesignerStatus_BadInvalidState;
    if (callback == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    if (std::find(s_errorCallbacks.begin(), s_errorCallbacks.end(), callback) != s_errorCallbacks.end())
        return ModelDesignerStatus_Good;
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
    if (found == s_errorCallbacks.end()) return ModelDesignerStatus_BadNoMatch;
    s_errorCallbacks.erase(found);
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportRegisterDuplicateNodeCallback(MCDuplicateNodeCallback callback) {
    NaltoUtil::SyncLock lock(s_reportSync);
    if (!s_initialised) return ModelDesignerStatus_BadInvalidState;
    if (callback == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    s_duplicateNodeCallback = callback;
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportUnregisterDuplicateNodeCallback(MCDuplicateNodeCallback callback) {
    NaltoUtil::SyncLock lock(s_reportSync);
    if (!s_initialised) return ModelDesignerStatus_BadInvalidState;
    if (s_duplicateNodeCallback != callback) return ModelDesignerStatus_BadNoMatch;
    s_duplicateNodeCallback = nullptr;
    return ModelDesignerStatus_Good;
}

void MCErrorReportReportError(tagEnumTraceLevel level, unsigned int group, tagEnumModelDesignerStatus status,
                              const char* message, const MCErrorContext* context) {
    std::vector<MCErrorCallback> callbacks;
    {
        NaltoUtil::SyncLock lock(s_reportSync);
        callbacks = s_errorCallbacks;
    }
    for (MCErrorCallback callback : callbacks) callback(level, group, status, message, context);
}

unsigned int MCErrorReportReportDuplicateNode(void* existingNode, void* parserContext, ByteStringStruct* extension) {
    MCDuplicateNodeCallback callback = nullptr;
    {
        NaltoUtil::SyncLock lock(s_reportSync);
        callback = s_duplicateNodeCallback;
    }
    if (callback == nullptr) return 0;
    return callback(existingNode, parserContext, extension);
}
