/* The NodeSet2 import's flat entry: set-up and release of the XML reader
 * library around an import, and the import of one file as one transaction,
 * and the process-wide lock every import runs under. */
#ifndef MCNODESET2IMPORT_H_
#define MCNODESET2IMPORT_H_

#include <functional>
#include <string>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "ModelCompiler/MCStatus.h"
#include "api/enumnames.h"
#include "nodeset2/MCXmlParserContextAccessors.h"
#include "ostrik_export.h"

namespace Velquin {
class ByteString;
class DateTime;
}  // namespace Velquin

/* MCNodeSet2ImportInitialize checks the XML reader library's version and
 * initialises it. The library's global state is set up once and kept for
 * the process: MCNodeSet2ImportUninitialize releases nothing of it, so that
 * an import on another thread (or the application's own use of the
 * library) never loses it under its feet.
 *
 * MCNodeSet2ImportLoadNodeSetXmlFile imports fileName as one transaction: a
 * creation pass, a reference pass, then commit, or rollback after the first
 * failure. Every output is optional; extensions and models are read only
 * when both the array and its count are given. A null fileName answers
 * BadInvalidArgument and touches no output; otherwise every given output is
 * emptied first, and after a failure it is empty again. The caller clears
 * each array entry (QxByteStringClear) and frees the arrays and the version
 * text (QxFreeMemory). The caller holds the import lock and has set up the
 * error report with its callbacks. (Declared with the accessors, from the
 * flat interface's table.) */

namespace ModelDesigner {
namespace NodeSet2Import {

/* The process-wide import lock. The error report and its registered
 * callbacks serve one import at a time, so every import (the address space
 * root's importNodes and the model designer's) holds this lock from its
 * set-up through the load to its tear-down; a second import waits for the
 * first to end.
 *
 * What it guards: the error report's set-up state and callback
 * registrations, and the XML reader library's set-up, for the span of one
 * import. Nothing else takes it: no service, session or subscription work
 * of the server waits for it, so the application's import callbacks
 * (onImportNodesError, onImportDuplicateNode) that run during the load may
 * take their time without stalling the server; only a concurrent import
 * waits.
 *
 * Lock order: the import lock is the outermost lock of the library. It is
 * taken with no other lock of the library held, and every lock the import
 * takes (the address space's, the error report's) is taken inside it.
 * An import started again on the thread that holds the lock (from an
 * import callback) is refused with BadInvalidState instead of deadlocking. */
class ImportLock {
public:
    ImportLock();
    ~ImportLock();
    ImportLock(const ImportLock&) = delete;
    ImportLock& operator=(const ImportLock&) = delete;
    // False when this thread holds the lock already (an import inside an import's callback).
    bool owns() const { return m_owns; }

private:
    bool m_owns;
};

/* Whether an error report is one an import's error callback collects,
 * and where it lies: a report of the import group (4096) with a message and
 * a place in a file (type 0, fileName and line taken) or of the commit and
 * rollback steps (type 1: "" and line 0). Other groups, contexts without a
 * file and unknown context types are only logged by the report. */
bool collectedErrorPlace(unsigned int group, const char* message, const MCErrorContext* context,
                         std::string& fileName, int& line);

/* One whole import as the address space root and the model designer run
 * it: under the import lock, setUp (the error report and callbacks; its
 * non-zero answer is returned), the load of fileName with the outputs
 * emptied first and filled from the file, then tearDown. tearDown runs only
 * after a successful setUp: a failed one has undone itself, and the error
 * report it found in use is not ours to end. Called again from inside an
 * import's callback on the same thread it answers BadInvalidState. */
unsigned int runImport(const std::string& fileName, tagEnumApiObjectCreation creation,
                       std::vector<Velquin::ByteString>& extensions, std::string& version,
                       Velquin::DateTime& lastModified, const std::function<unsigned int()>& setUp,
                       const std::function<void()>& tearDown);

}  // namespace NodeSet2Import
}  // namespace ModelDesigner

#endif
