/* The application's monitoring change slot of the common table, and the
 * import's error and duplicate-node callbacks with their registrations at
 * the model designer's error report. */
#ifndef VELQUIN_MONITORINGUPCALLS_H_
#define VELQUIN_MONITORINGUPCALLS_H_

#include "ModelCompiler/MCErrorReport.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"

class MonitoringChangeStruct;

OSTRIK_BEGIN_EXTERN_C
/* Slot 0 of the common table: the changes (changes[i] on nodes[i]) reach
 * the application object's handleMonitoringChange, nodes as their twins
 * (null for one without). Without an application object nothing happens. */
OSTRIK_EXPORT void _QxApplicationHandleMonitoringChange(void* application, unsigned int nodeCount, void** nodes,
                                                        unsigned int changeCount, MonitoringChangeStruct* changes);
OSTRIK_END_EXTERN_C

/* An import error: errors of the group ModelDesignerImport (4096) with a
 * message and a context of type 0 (a file and a line) or 1 (none) reach the
 * address space root's onImportNodesError; others are dropped. */
OSTRIK_EXPORT void onModelDesignerError(tagEnumTraceLevel level, unsigned int traceGroup,
                                        tagEnumModelDesignerStatus status, const char* message,
                                        const MCErrorContext* context);
/* A duplicate node of the import: the root's onImportDuplicateNode answers;
 * without a root the answer is 13, as the library's own root gives. */
OSTRIK_EXPORT unsigned int onModelDesignerDuplicateNode(void* existingNode, void* parserContext,
                                                        ByteStringStruct* extension);

// The four registrations at the error report; each answers the report's status.
OSTRIK_EXPORT tagEnumModelDesignerStatus globals_modeldesigner_register_callbacks();
OSTRIK_EXPORT tagEnumModelDesignerStatus globals_modeldesigner_unregister_callbacks();
OSTRIK_EXPORT tagEnumModelDesignerStatus globals_modeldesigner_register_duplicate_node_callbacks();
OSTRIK_EXPORT tagEnumModelDesignerStatus globals_modeldesigner_unregister_duplicate_node_callbacks();

#endif
