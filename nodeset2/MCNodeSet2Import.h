/* The NodeSet2 import's flat entry: set-up and release of the XML reader
 * library around an import, and the import of one file as one transaction,
 * and the gate that lets one import in at a time. */
#ifndef MCNODESET2IMPORT_H_
#define MCNODESET2IMPORT_H_

#include <cstddef>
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
 * text (QxFreeMemory). The caller holds the import slot and has set up the
 * error report with its callbacks. (Declared with the accessors, from the
 * flat interface's table.) */

namespace ModelDesigner {
namespace NodeSet2Import {

/* The import gate: one import at a time in the process, and no mutex held
 * while an import's callbacks run.
 *
 * Why imports are serialized: an import is one transaction, and its
 * rollback takes away every reference that a node that was there before
 * did not have when the import first met it (it cannot tell its own added
 * references from another import's). Two imports at once that touch the same
 * existing node (the Objects folder, a shared type) would have the failing
 * one's rollback remove the other's references to it. So a second import
 * waits until the first has ended.
 *
 * How: admission by a slot. The gate's mutex is held only to take the slot
 * (waiting on the condition variable while it is taken) and to give it
 * back; the import itself, its set-up, the load with the application's
 * callbacks (onImportNodesError, onImportDuplicateNode), and its tear-down
 * run with no mutex of the gate held. The import's error report and
 * callbacks are its own (ModelDesigner::ImportErrorReport, bound to the
 * importing thread), so the gate guards nothing but the turn.
 *
 * Lock order: the gate's mutex is a leaf: taken with any lock or none held,
 * and nothing is taken or called under it. Holding the slot is no lock, but
 * it is a wait that another import's thread makes: a callback must not wait
 * for another thread's import, and an application must not hold, around an
 * import, a lock that its import callbacks take while another thread
 * imports. An import started again on the thread that holds the slot (from
 * an import callback) is refused with BadInvalidState instead of waiting
 * for itself. Server work (reads, browses, sessions, subscriptions) never
 * waits for the slot. */
class ImportSlot {
public:
    // Waits for the slot; refused at once on a thread that holds it already.
    ImportSlot();
    ~ImportSlot();
    ImportSlot(const ImportSlot&) = delete;
    ImportSlot& operator=(const ImportSlot&) = delete;
    // False when this thread holds the slot already (an import inside an import's callback).
    bool admitted() const { return m_admitted; }
    // How many imports wait for the slot now.
    static size_t waiting();

private:
    bool m_admitted;
};

/* Whether an error report is one an import's error callback collects,
 * and where it lies: a report of the import group (4096) with a message and
 * a place in a file (type 0, fileName and line taken) or of the commit and
 * rollback steps (type 1: "" and line 0). Other groups, contexts without a
 * file and unknown context types are only logged by the report. */
bool collectedErrorPlace(unsigned int group, const char* message, const MCErrorContext* context,
                         std::string& fileName, int& line);

/* One whole import as the address space root and the model designer run
 * it: holding the import slot and with an error report of its own bound to
 * this thread, setUp (the error report and callbacks; its non-zero answer
 * is returned), the load of fileName with the outputs emptied first and
 * filled from the file, then tearDown. tearDown runs only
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
