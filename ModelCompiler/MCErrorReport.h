/* The model designer's error report:
 * its list of error callbacks and its one duplicate-node callback, which the
 * import calls under the report's recursive lock. Until the report is
 * initialised every registration answers BadInvalidState (5). */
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
/* Starts and ends the error report; the end forgets every callback. At most
 * cMaxErrorCallbacks error callbacks are kept: one more answers
 * BadOutOfMemory; registering one twice keeps it once. */
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportInitialize(void);
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportUninitialize(void);
/* What the import calls: every error callback with the error, in the order
 * of registration; the duplicate-node callback, whose answer it returns (0
 * when there is none or the report is not initialised). */
OSTRIK_EXPORT void MCErrorReportReportError(tagEnumTraceLevel level, unsigned int group,
                                            tagEnumModelDesignerStatus status, const char* message,
                                            const MCErrorContext* context);
OSTRIK_EXPORT unsigned int MCErrorReportReportDuplicateNode(void* existingNode, void* parserContext,
                                                            ByteStringStruct* extension);
OSTRIK_END_EXTERN_C

#endif
