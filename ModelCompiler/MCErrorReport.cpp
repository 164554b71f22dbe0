#include "ModelCompiler/MCErrorReport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "nalto_log.h"
#include "nalto_sync.h"
#include "nalto_thread.h"

/* Two kinds of report. The process-wide one serves whoever runs the report
 * outside an import (the application's own use, a reader run by hand). An
 * import run by runImport (the address space root's and the model
 * designer's importNodes) gets a report of its own, ModelDesigner::
 * ImportErrorReport, bound to the importing thread for the import's span:
 * every function here called on that thread (the set-up's registrations,
 * the importer's reports, the application's callbacks reporting again) acts
 * on the import's report, so an import's callbacks and collected errors are
 * its own and nothing another thread does to the process-wide report
 * reaches them. The import's report is only ever touched by its thread and
 * takes no lock.
 *
 * Lock order: s_reportSync is taken alone and guards only the process-wide
 * report's state. The callbacks are the application's: the report copies
 * what it calls under the lock and calls it after releasing it, so a
 * callback may take any lock (the lifetime lock for its twin look-ups), may
 * register or unregister callbacks, report again, or end the report: the
 * lock is static and the copy is the caller's, so nothing in use is freed. */
namespace {
const unsigned int cMaxErrorCallbacks = 16;
NaltoUtil::Sync s_reportSync;
ModelDesigner::ErrorReportState s_processReport;
thread_local ModelDesigner::ErrorReportState* t_importReport = nullptr;

// The process-wide report's lock, or none for the import's report of this thread.
NaltoUtil::Sync* lockOfCurrent() { return t_importReport == nullptr ? &s_reportSync : nullptr; }
ModelDesigner::ErrorReportState& current() { return t_importReport != nullptr ? *t_importReport : s_processReport; }
}  // namespace

namespace ModelDesigner {

ImportErrorReport::ImportErrorReport() : m_previous(t_importReport) { t_importReport = &m_state; }

ImportErrorReport::~ImportErrorReport() {
    t_importReport = m_previous;
    for (const auto& entry : m_state.gate) {
        const GatedKind& kind = entry.second;
        if (kind.heldBack == 0) continue;
        const tagEnumModelDesignerStatus status = static_cast<tagEnumModelDesignerStatus>(entry.first.second);
        NALTO_LOG_AT(entry.first.first, NaltoUtil::TraceGroup::ModelDesignerImport, kind.lastFile.c_str(),
                     kind.lastLine < 0 ? 0u : static_cast<unsigned int>(kind.lastLine),
                     kind.heldBack << " more like this (" << MCGetEnumModelDesignerStatusString(status)
                                   << ") in this import, the last at this line; the log holds the first "
                                   << kind.logged << ".");
    }
}

}  // namespace ModelDesigner

tagEnumModelDesignerStatus MCErrorReportInitialize() {
    if (t_importReport != nullptr) {
        /* An import does not start while the process-wide report runs: whoever
         * runs it expects to be the one report in use. */
        NaltoUtil::SyncLock processWide(s_reportSync);
        if (s_processReport.initialised) return ModelDesignerStatus_BadInvalidState;
    }
    NaltoUtil::SyncLock lock(lockOfCurrent());
    ModelDesigner::ErrorReportState& report = current();
    if (report.initialised) return ModelDesignerStatus_BadInvalidState;
    report.initialised = true;
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportUninitialize() {
    NaltoUtil::SyncLock lock(lockOfCurrent());
    ModelDesigner::ErrorReportState& report = current();
    if (!report.initialised) return ModelDesignerStatus_BadInvalidState;
    report.initialised = false;
    report.errorCallbacks.clear();
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportRegisterErrorCallback(MCErrorCallback callback) {
    if (callback == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    NaltoUtil::SyncLock lock(lockOfCurrent());
    ModelDesigner::ErrorReportState& report = current();
    if (!report.initialised) return ModelDesignerStatus_BadInvalidState;
    if (std::find(report.errorCallbacks.begin(), report.errorCallbacks.end(), callback) != report.errorCallbacks.end())
        return ModelDesignerStatus_BadInvalidArgument;
    if (report.errorCallbacks.size() >= cMaxErrorCallbacks) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "MCErrorReport",
                      "Error callback refused: the error report keeps at most " << cMaxErrorCallbacks << ".");
        return ModelDesignerStatus_BadOutOfMemory;
    }
    report.errorCallbacks.push_back(callback);
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportUnregisterErrorCallback(MCErrorCallback callback) {
    NaltoUtil::SyncLock lock(lockOfCurrent());
    ModelDesigner::ErrorReportState& report = current();
    if (!report.initialised) return ModelDesignerStatus_BadInvalidState;
    auto found = std::find(report.errorCallbacks.begin(), report.errorCallbacks.end(), callback);
    if (found == report.errorCallbacks.end()) return ModelDesignerStatus_BadInvalidArgument;
    report.errorCallbacks.erase(found);
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportRegisterDuplicateNodeCallback(MCDuplicateNodeCallback callback) {
    if (callback == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    NaltoUtil::SyncLock lock(lockOfCurrent());
    ModelDesigner::ErrorReportState& report = current();
    if (!report.initialised) return ModelDesignerStatus_BadInvalidState;
    report.duplicateNodeCallback = callback;
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportUnregisterDuplicateNodeCallback(MCDuplicateNodeCallback callback) {
    NaltoUtil::SyncLock lock(lockOfCurrent());
    ModelDesigner::ErrorReportState& report = current();
    if (!report.initialised || report.duplicateNodeCallback == nullptr) return ModelDesignerStatus_BadInvalidState;
    if (report.duplicateNodeCallback != callback) return ModelDesignerStatus_BadInvalidArgument;
    report.duplicateNodeCallback = nullptr;
    return ModelDesignerStatus_Good;
}

tagEnumModelDesignerStatus MCErrorReportReportError(tagEnumTraceLevel level, unsigned int group,
                                                    tagEnumModelDesignerStatus status, const char* message,
                                                    const MCErrorContext* context) {
    std::vector<MCErrorCallback> callbacks;
    {
        NaltoUtil::SyncLock lock(lockOfCurrent());
        const ModelDesigner::ErrorReportState& report = current();
        if (!report.initialised) return ModelDesignerStatus_BadInvalidState;
        callbacks = report.errorCallbacks;
    }
    for (MCErrorCallback callback : callbacks) callback(level, group, status, message, context);
    /* An import's report logs the first records of each kind; the rest are
     * counted (and still reached the callbacks): a file of 30,000 nodes of one
     * fault says so in a few records, not in 30,000. Only this thread touches
     * the import's report, and the callbacks may have ended it meanwhile. */
    if (t_importReport != nullptr && context != nullptr && context->type == 0 && context->xmlContext != nullptr) {
        ModelDesigner::GatedKind& kind =
            t_importReport->gate[std::make_pair(static_cast<unsigned int>(level), static_cast<unsigned int>(status))];
        if (kind.logged >= ModelDesigner::cImportRecordsPerKind) {
            ++kind.heldBack;
            kind.lastFile = context->xmlContext->fileName != nullptr ? context->xmlContext->fileName : "";
            kind.lastLine = context->xmlContext->line;
            return ModelDesignerStatus_Good;
        }
        ++kind.logged;
    }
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
        NaltoUtil::SyncLock lock(lockOfCurrent());
        const ModelDesigner::ErrorReportState& report = current();
        if (!report.initialised) return ModelDesignerStatus_BadInvalidState;
        callback = report.duplicateNodeCallback;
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
