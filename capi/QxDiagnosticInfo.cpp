/*
 * Serves two kinds of things: string tables, which are core objects behind checked handles, and
 * diagnostic info records, which are plain memory passed by address. The text getters and setters
 * of a record need a table as well and share one helper for reading and one for writing, where a
 * pointer to member picks the text. Apart from the conversion to a string, work on a record's
 * content runs under s_structAccessSync, while the table functions take no lock here. Texts go out
 * as copies made by allocString.
 */
#include "capi/QxDiagnosticInfo.h"

#include <new>
#include <string>

#include "capi/QxHandles.h"
#include "capi/QxInit.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/qxstringtable.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace {

// The live string table behind a handle; null for a null, freed or other handle.
QxStringTable* tableOfDiagnosticInfo(void* handle) { return QxHandles::as<QxStringTable>(handle); }
// Plain casts: a record has no handle check behind it, so callers test for null first, except
// QxDiagnosticInfoSetInnerDiagnosticInfo, which passes a null inner on.
DiagnosticInfoStruct* infoOf(void* handle) { return static_cast<DiagnosticInfoStruct*>(handle); }
const DiagnosticInfoStruct* infoOf(const void* handle) { return static_cast<const DiagnosticInfoStruct*>(handle); }

unsigned int codeDiagnosticInfo(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// A copy of text for the caller: Good, or BadOutOfMemory with nothing written.
unsigned int handOutDiagnosticInfo(const std::string& text, char** out) {
    char* copy = allocString(text.c_str());
    if (copy == nullptr) return OpcUa_BadOutOfMemory;
    *out = copy;
    return OpcUa_Good;
}

// Both carry the text and the table but in opposite order, and a member with another signature
// will not fit the shared helpers below.
typedef tagEnumStatusCode (DiagnosticInfoStruct::*TextGetter)(QxStringTable*, std::string&) const;
typedef tagEnumStatusCode (DiagnosticInfoStruct::*TextSetter)(const char*, QxStringTable*);

// A null record answers BadInternalError; a table handle that does not resolve, or a null text,
// answers BadInvalidArgument. The table is a plain argument here, so QxHandles::refusal is not
// asked as it is in the table functions.
unsigned int getTextDiagnosticInfo(const void* info, void* table, char** text, TextGetter getter) {
    if (info == nullptr) return OpcUa_BadInternalError;
    QxStringTable* strings = tableOfDiagnosticInfo(table);
    if (strings == nullptr || text == nullptr) return OpcUa_BadInvalidArgument;
    std::string entry;
    {
        // The block ends before the copy is made, so allocString runs without the struct lock;
        // entry is declared outside it to survive.
        NaltoUtil::SyncLock guard(s_structAccessSync);
        const tagEnumStatusCode status = (infoOf(info)->*getter)(strings, entry);
        // Bad statuses leave here and the guard releases the lock. Any other status goes on, and
        // the answer is then that of the text copy.
        if (QxStatusIsBad(status)) return codeDiagnosticInfo(status);
    }
    return handOutDiagnosticInfo(entry, text);
}

unsigned int setTextDiagnosticInfo(void* info, const char* text, void* table, TextSetter setter) {
    if (info == nullptr) return OpcUa_BadInternalError;
    QxStringTable* strings = tableOfDiagnosticInfo(table);
    // The text is not checked: a null one reaches the core setter, which decides about it.
    if (strings == nullptr) return OpcUa_BadInvalidArgument;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return codeDiagnosticInfo((infoOf(info)->*setter)(text, strings));
}

}  // namespace

// ---------------------------------------------------------------- string table

void* QxBStringTable_Internal_Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    QxStringTable* table = new (std::nothrow) QxStringTable(twin);
    if (table == nullptr) return nullptr;
    if (addReference) table->addRef();
    return static_cast<ApiObject*>(table);
}

unsigned int QxBStringTableAppendEntry(void* table, const char* text, int* index) {
    QxStringTable* target = tableOfDiagnosticInfo(table);
    if (target == nullptr) return QxHandles::refusal(table, OpcUa_BadInternalError);
    if (index == nullptr) return OpcUa_BadInvalidArgument;
    return codeDiagnosticInfo(target->appendEntry_API(text, index));
}

unsigned int QxBStringTableGetEntry(void* table, int index, char** text) {
    QxStringTable* target = tableOfDiagnosticInfo(table);
    if (target == nullptr) return QxHandles::refusal(table, OpcUa_BadInternalError);
    if (text == nullptr) return OpcUa_BadInvalidArgument;
    std::string entry;
    const tagEnumStatusCode status = target->getEntry_API(index, entry);
    if (QxStatusIsBad(status)) return codeDiagnosticInfo(status);
    return handOutDiagnosticInfo(entry, text);
}

unsigned int QxBStringTableGetIndex(void* table, const char* text, int* index) {
    QxStringTable* target = tableOfDiagnosticInfo(table);
    if (target == nullptr) return QxHandles::refusal(table, OpcUa_BadInternalError);
    if (index == nullptr) return OpcUa_BadInvalidArgument;
    // getIndex_API is given the dereferenced index, so the null check has to stand before this
    // call.
    return codeDiagnosticInfo(target->getIndex_API(text, *index));
}

unsigned int QxBStringTableRemoveLastEntry(void* table, int index) {
    QxStringTable* target = tableOfDiagnosticInfo(table);
    if (target == nullptr) return QxHandles::refusal(table, OpcUa_BadInternalError);
    return codeDiagnosticInfo(target->removeLastEntry_API(index));
}

unsigned int QxBStringTableGetSize(void* table, unsigned int* count) {
    QxStringTable* target = tableOfDiagnosticInfo(table);
    if (target == nullptr) return QxHandles::refusal(table, OpcUa_BadInternalError);
    if (count == nullptr) return OpcUa_BadInvalidArgument;
    *count = target->getSize_API();
    return OpcUa_Good;
}

// ---------------------------------------------------------------- DiagnosticInfo

unsigned int QxDiagnosticInfoInitialize(void* info) {
    if (info == nullptr) return OpcUa_BadInternalError;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    infoOf(info)->initialize_API();
    return OpcUa_Good;
}

unsigned int QxDiagnosticInfoClear(void* info) {
    if (info == nullptr) return OpcUa_BadInternalError;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    infoOf(info)->clear();
    return OpcUa_Good;
}

unsigned int QxDiagnosticInfoSet(void* target, const void* source) {
    if (target == nullptr || source == nullptr) return OpcUa_BadInternalError;
    // Answered before the lock is taken; set is not run with one record as both source and target.
    if (target == source) return OpcUa_Good;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return codeDiagnosticInfo(infoOf(target)->set(*infoOf(source)));
}

int QxDiagnosticInfoCompare(const void* first, const void* second) {
    // Two null records also answer -1, not 0, because this test comes before the one for the same
    // record.
    if (first == nullptr || second == nullptr) return -1;
    if (first == second) return 0;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return infoOf(first)->compare(infoOf(second));
}

unsigned int QxDiagnosticInfoCopy(const void* source, void** copy) {
    if (source == nullptr) return OpcUa_BadInternalError;
    // Past this check the out pointer is cleared, so a later failure leaves null in *copy. A null
    // source returns earlier and does not touch it.
    if (copy == nullptr) return OpcUa_BadInvalidArgument;
    *copy = nullptr;
    // The record comes from the library's allocator, so that it can be released with QxFreeMemory
    // and not with delete.
    DiagnosticInfoStruct* record =
        static_cast<DiagnosticInfoStruct*>(QxAllocateMemoryInitialized(sizeof(DiagnosticInfoStruct)));
    if (record == nullptr) return OpcUa_BadOutOfMemory;
    // No constructor has run on this memory, so the record is initialised before set or clear may
    // work on it.
    record->initialize_API();
    tagEnumStatusCode status;
    {
        NaltoUtil::SyncLock guard(s_structAccessSync);
        status = record->set(*infoOf(source));
    }
    if (QxStatusIsBad(status)) {
        // A failed set leaves the record empty; nothing half-made goes out.
        record->clear();
        QxFreeMemory(record);
        return codeDiagnosticInfo(status);
    }
    *copy = record;
    return codeDiagnosticInfo(status);
}

unsigned int QxDiagnosticInfoGetNamespaceUri(const void* info, void* table, char** text) {
    return getTextDiagnosticInfo(info, table, text, &DiagnosticInfoStruct::getNamespaceUri_API);
}
unsigned int QxDiagnosticInfoGetSymbolicId(const void* info, void* table, char** text) {
    return getTextDiagnosticInfo(info, table, text, &DiagnosticInfoStruct::getSymbolicId_API);
}
unsigned int QxDiagnosticInfoGetLocale(const void* info, void* table, char** text) {
    return getTextDiagnosticInfo(info, table, text, &DiagnosticInfoStruct::getLocale_API);
}
unsigned int QxDiagnosticInfoGetLocalizedText(const void* info, void* table, char** text) {
    return getTextDiagnosticInfo(info, table, text, &DiagnosticInfoStruct::getLocalizedText_API);
}

unsigned int QxDiagnosticInfoSetNamespaceUri(void* info, const char* text, void* table) {
    return setTextDiagnosticInfo(info, text, table, &DiagnosticInfoStruct::setNamespaceUri_API);
}
unsigned int QxDiagnosticInfoSetSymbolicId(void* info, const char* text, void* table) {
    return setTextDiagnosticInfo(info, text, table, &DiagnosticInfoStruct::setSymbolicId_API);
}
unsigned int QxDiagnosticInfoSetLocale(void* info, const char* text, void* table) {
    return setTextDiagnosticInfo(info, text, table, &DiagnosticInfoStruct::setLocale_API);
}
unsigned int QxDiagnosticInfoSetLocalizedText(void* info, const char* text, void* table) {
    return setTextDiagnosticInfo(info, text, table, &DiagnosticInfoStruct::setLocalizedText_API);
}

unsigned int QxDiagnosticInfoSetInnerDiagnosticInfo(void* info, const void* inner) {
    // Only the outer record is required; a null inner is handed to the core under the lock without
    // a check.
    if (info == nullptr) return OpcUa_BadInternalError;
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return codeDiagnosticInfo(infoOf(info)->setInnerDiagnosticInfo_API(infoOf(inner)));
}

char* QxDiagnosticInfoToString(const void* info, void* table) {
    // Even a null record gets its text from allocString, so the caller frees the result the same
    // way in both cases.
    if (info == nullptr) return allocString("");
    // The table's lock is taken entry by entry; the record is the caller's to keep still.
    return allocString(infoOf(info)->toString(tableOfDiagnosticInfo(table)).c_str());
}
