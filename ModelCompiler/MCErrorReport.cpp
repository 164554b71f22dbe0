#include "ModelCompiler/MCErrorReport.h"

const char* MCGetEnumModelDesignerStatusString(tagEnumModelDesignerStatus status) {
    switch (status) {
    case ModelDesignerStatus_Good: return "Good";
    case ModelDesignerStatus_BadInvalidArgument: return "BadInvalidArgument";
    case ModelDesignerStatus_BadOutOfMemory: return "BadOutOfMemory";
    case ModelDesignerStatus_BadInvalidState: return "BadInvalidState";
    case ModelDesignerStatus_BadInternalError: return "BadInternalError";
    case ModelDesignerStatus_BadParserError: return "BadParserError";
    case ModelDesignerStatus_BadFileOpenError: return "BadFileOpenError";
    case ModelDesignerStatus_BadNodeIdExists: return "BadNodeIdExists";
    case ModelDesignerStatus_BadNoMatch: return "BadNoMatch";
    case ModelDesignerStatus_BadImportError: return "BadImportError";
    case ModelDesignerStatus_BadNamespaceUnknown: return "BadNamespaceUnknown";
    }
    return "<Unknown EnumModelDesignerStatus value>";
}

// No error report yet: nothing to register with.
tagEnumModelDesignerStatus MCErrorReportRegisterErrorCallback(MCErrorCallback) {
    return ModelDesignerStatus_BadInvalidState;
}
tagEnumModelDesignerStatus MCErrorReportUnregisterErrorCallback(MCErrorCallback) {
    return ModelDesignerStatus_BadInvalidState;
}
tagEnumModelDesignerStatus MCErrorReportRegisterDuplicateNodeCallback(MCDuplicateNodeCallback) {
    return ModelDesignerStatus_BadInvalidState;
}
tagEnumModelDesignerStatus MCErrorReportUnregisterDuplicateNodeCallback(MCDuplicateNodeCallback) {
    return ModelDesignerStatus_BadInvalidState;
}
