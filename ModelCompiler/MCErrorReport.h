/* The model designer's status values, their names, and the error report's
 * callback registries as far as the object interface uses them so far. The
 * error report itself comes with the model designer; until it is
 * initialised every registration answers BadInvalidState (5). */
#ifndef MCERRORREPORT_H_
#define MCERRORREPORT_H_

#include "ostrik_export.h"
#include "qx_enumerations.h"

enum tagEnumModelDesignerStatus : unsigned int {
    ModelDesignerStatus_Good = 0,
    ModelDesignerStatus_BadInvalidArgument = 3,
    ModelDesignerStatus_BadOutOfMemory = 4,
    ModelDesignerStatus_BadInvalidState = 5,
    ModelDesignerStatus_BadInternalError = 6,
    ModelDesignerStatus_BadParserError = 7,
    ModelDesignerStatus_BadFileOpenError = 11,
    ModelDesignerStatus_BadNodeIdExists = 13,
    ModelDesignerStatus_BadNoMatch = 14,
    ModelDesignerStatus_BadImportError = 15,
    ModelDesignerStatus_BadNamespaceUnknown = 16
};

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
typedef void (*MCDuplicateNodeCallback)(void* context);

OSTRIK_BEGIN_EXTERN_C
// The name of a status; "<Unknown EnumModelDesignerStatus value>" for others.
OSTRIK_EXPORT const char* MCGetEnumModelDesignerStatusString(tagEnumModelDesignerStatus status);
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportRegisterErrorCallback(MCErrorCallback callback);
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportUnregisterErrorCallback(MCErrorCallback callback);
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportRegisterDuplicateNodeCallback(MCDuplicateNodeCallback callback);
OSTRIK_EXPORT tagEnumModelDesignerStatus MCErrorReportUnregisterDuplicateNodeCallback(MCDuplicateNodeCallback callback);
OSTRIK_END_EXTERN_C

#endif
