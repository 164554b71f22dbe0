#include "capi/QxDiagnosticInfo.h"

#include "core/types/diagnosticinfostruct.h"
#include "core/types/qxstringtable.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

unsigned int QxDiagnosticInfoSet(void* target, const void* source) {
    if (target == nullptr || source == nullptr) return OpcUa_BadInternalError;
    if (target == source) return OpcUa_Good;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return static_cast<unsigned int>(
        static_cast<DiagnosticInfoStruct*>(target)->set(*static_cast<const DiagnosticInfoStruct*>(source)));
}

namespace {
typedef tagEnumStatusCode (DiagnosticInfoStruct::*TextSetter)(const char*, QxStringTable*);

unsigned int setText(void* info, const char* text, void* stringTable, TextSetter setter) {
    if (info == nullptr || stringTable == nullptr) return OpcUa_BadInvalidArgument;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return static_cast<unsigned int>(
        (static_cast<DiagnosticInfoStruct*>(info)->*setter)(text, static_cast<QxStringTable*>(stringTable)));
}
}  // namespace

unsigned int QxDiagnosticInfoSetNamespaceUri(void* info, const char* text, void* stringTable) {
    return setText(info, text, stringTable, &DiagnosticInfoStruct::setNamespaceUri_API);
}
unsigned int QxDiagnosticInfoSetSymbolicId(void* info, const char* text, void* stringTable) {
    return setText(info, text, stringTable, &DiagnosticInfoStruct::setSymbolicId_API);
}
unsigned int QxDiagnosticInfoSetLocale(void* info, const char* text, void* stringTable) {
    return setText(info, text, stringTable, &DiagnosticInfoStruct::setLocale_API);
}
unsigned int QxDiagnosticInfoSetLocalizedText(void* info, const char* text, void* stringTable) {
    return setText(info, text, stringTable, &DiagnosticInfoStruct::setLocalizedText_API);
}
