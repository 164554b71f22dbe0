/* The model designer's error report: its list of error callbacks and its
 * one duplicate-node callback. The report copies what it calls under its
 * lock and calls it after releasing the lock. An import run through
 * runImport has a report of its own for its span on its thread
 * (ModelDesigner::ImportErrorReport below); everywhere else these functions
 * act on the one process-wide report. Until the report is
 * initialised every registration of a callback answers BadInvalidState (5);
 * a null callback is BadInvalidArgument (3) first. The status values and
 * their texts are in MCStatus.h. */
#ifndef MCERRORREPORT_H_
#define MCERRORREPORT_H_

#include "ModelCompiler/MCStatus.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"


// Where an error was found: type 0, a place in an XML file.
struct MCXmlErrorContext {
    const char* fileName;
    int line;
};
struct _MCErrorContext {
    unsigned int type;
    const MCXmlErrorContext* xmlContext;
};
typedef _MCErrorContext MCErrorContext;
typedef MCXmlErrorContext _MCXMLContext;
// Type 1: the commit or rollback step; its value is read by nobody.
struct _MCRollbackContext {
    int value;
};

typedef void (*MCErrorCallback)(tagEnumTraceLevel level, unsigned int group, tagEnumModelDesignerStatus status,
                                const char* message, const MCErrorContext* context);
class ByteStringStruct;
/* The import met a node that exists already: the existing core node, the
 * parser context standing on the new node and the new node's extension
 * text (null for none). A non-zero answer ends the handling of the node. */
typedef unsigned int (*MCDuplicateNodeCallback)(void* existingNode, void* parserContext, ByteStringStruct* extension);

OSTRIK_BEGIN_EXTERN_C
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportRegisterErrorCallback(MCErrorCallback callback);
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportUnregisterErrorCallback(MCErrorCallback callback);
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportRegisterDuplicateNodeCallback(MCDuplicateNodeCallback callback);
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportUnregisterDuplicateNodeCallback(MCDuplicateNodeCallback callback);
/* Starts and ends the error report; the end forgets every error callback
 * but keeps the duplicate-node callback. A second start answers
 * BadInvalidState and keeps the first; so does an end without a start. At
 * most 16 error callbacks are kept: one more answers BadOutOfMemory;
 * registering one twice answers BadInvalidArgument and keeps it once.
 * Unregistering a callback that is not registered answers
 * BadInvalidArgument (another duplicate-node callback than the registered
 * one) or BadInvalidState (none registered). */
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportInitialize(void);
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportUninitialize(void);
/* Hands the error to every error callback in the order of registration,
 * as received, then logs the message (the status's description when it is
 * null or empty) with the file and line of an XML context as its source, or
 * "(Unknown log location)" without context. A rollback context (type 1)
 * reaches the callbacks but is not logged and answers BadInvalidArgument,
 * as does an XML context without its record. A callback may report again. */
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportReportError(tagEnumTraceLevel level, unsigned int group,
                                                                  tagEnumModelDesignerStatus status,
                                                                  const char* message, const MCErrorContext* context);
// MCErrorReportReportError with an XML context of the file (null: "") and line.
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportReportXMLError(tagEnumTraceLevel level, unsigned int group,
                                                                     tagEnumModelDesignerStatus status,
                                                                     const char* message, const char* fileName,
                                                                     int line);
/* The duplicate-node callback's answer; BadInvalidState (5) when the report
 * is not initialised or no callback is registered. */
OSTRIK_EXPORT unsigned int MCErrorReportReportDuplicateNode(void* existingNode, void* parserContext,
                                                            ByteStringStruct* extension);
// No file (null) and line -1; nothing for null.
OSTRIK_EXPORT void MCXMLContextInitialize(_MCXMLContext* context);
// Value 0; nothing for null.
OSTRIK_EXPORT void MCRollbackContextInitialize(_MCRollbackContext* context);
OSTRIK_END_EXTERN_C

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ModelDesigner {

/* The import's records of one kind (level and status) that reached the log,
 * and those held back past the gate, with where the last of them lay. */
struct GatedKind {
    size_t logged = 0;
    size_t heldBack = 0;
    std::string lastFile;
    int lastLine = -1;
};

// One report's state: started or not, its error callbacks in order, its duplicate-node callback.
struct ErrorReportState {
    bool initialised = false;
    std::vector<MCErrorCallback> errorCallbacks;
    MCDuplicateNodeCallback duplicateNodeCallback = nullptr;
    // The import's log gate (ImportErrorReport only): kinds by (level, status).
    std::map<std::pair<unsigned int, unsigned int>, GatedKind> gate;
};

/* How many records of one kind (the same level and status) one import
 * writes to the log; past it the import's report holds them back and writes,
 * when the import ends, one record per kind saying how many more there were.
 * The error callbacks (and so the model designer's result texts) still get
 * every one. */
const size_t cImportRecordsPerKind = 50;

/* The report of one import. Its records pass the log gate above (the
 * held-back count is written as the report ends). While it exists, every MCErrorReport function
 * called on the thread that made it acts on this report instead of the
 * process-wide one, which another thread may use meanwhile undisturbed: the
 * import's set-up registers its callbacks here, the importer reports here,
 * and its tear-down ends this report. It starts not initialised; its
 * MCErrorReportInitialize still answers BadInvalidState while the
 * process-wide report runs. Made and dropped on one thread, innermost
 * first; no lock (no other thread sees it). */
class ImportErrorReport {
public:
    ImportErrorReport();
    ~ImportErrorReport();
    ImportErrorReport(const ImportErrorReport&) = delete;
    ImportErrorReport& operator=(const ImportErrorReport&) = delete;

private:
    ErrorReportState m_state;
    ErrorReportState* m_previous;
};

}  // namespace ModelDesigner

#endif
