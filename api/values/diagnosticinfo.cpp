#include "api/values/diagnosticinfo.h"
#include "core/types/diagnosticinfostruct.h"

#include "api/stringtransfer.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxDiagnosticInfo.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {

namespace {

typedef unsigned int (*TextGetter)(const void*, void*, char**);
typedef unsigned int (*TextSetter)(void*, const char*, void*);

void* coreOf(const StringTable* table) { return table == nullptr ? nullptr : table->getCoreHandle(); }

/* The table's entry at one of the record's indexes. Without a table the
 * flat function answers BadInvalidArgument; text stays as it was on any
 * failure. */
tagEnumStatusCode getText(TextGetter getter, const DiagnosticInfoStruct* record, const StringTable* table,
                          std::string& text) {
    char* entry = nullptr;
    const tagEnumStatusCode status = QxStatus(getter(record, coreOf(table), &entry));
    if (!QxStatusIsBad(status)) text = getStringFromAllocatedMemory(entry);
    return status;
}

/* Puts text into the table and stores its index. A missing table is
 * refused (BadInvalidArgument) rather than reported as done: the index
 * could not be stored. */
tagEnumStatusCode setText(TextSetter setter, DiagnosticInfoStruct* record, const std::string& text,
                          StringTable* table) {
    return QxStatus(setter(record, text.c_str(), coreOf(table)));
}

}  // namespace

// ---- InnerDiagnosticInfo: the chain of views ------------------------------

InnerDiagnosticInfo::InnerDiagnosticInfo() : m_record(nullptr), m_child(nullptr) {}

// The chain goes level by level, not by recursion: records may nest deeply.
InnerDiagnosticInfo::~InnerDiagnosticInfo() {
    InnerDiagnosticInfo* child = m_child;
    m_child = nullptr;
    while (child != nullptr) {
        InnerDiagnosticInfo* next = child->m_child;
        child->m_child = nullptr;
        delete child;
        child = next;
    }
}

/* Binds this view to record and its child to the record's inner diagnostic
 * info, level by level, so that the views reach one level deeper than the
 * records; the views below the last record are unbound. Views are kept (and
 * made where missing), never destroyed here: a view handed out by
 * getInnerDiagnosticInfo keeps its address while its owner lives. */
void InnerDiagnosticInfo::initInner(DiagnosticInfoStruct* record) {
    InnerDiagnosticInfo* view = this;
    while (view != nullptr) {
        view->m_record = record;
        if (record == nullptr) {
            // Unbind the rest of the chain.
            for (InnerDiagnosticInfo* below = view->m_child; below != nullptr; below = below->m_child)
                below->m_record = nullptr;
            return;
        }
        if (view->m_child == nullptr) view->m_child = new InnerDiagnosticInfo();
        record = record->m_pInnerDiagnosticInfo;
        view = view->m_child;
    }
}

void DiagnosticInfo::initMembers() { m_innerView.initInner(record()->m_pInnerDiagnosticInfo); }

bool DiagnosticInfo::returnServiceLevelDiagnostics(unsigned int mask) { return (mask & 0x1Fu) != 0; }
bool DiagnosticInfo::returnOperationLevelDiagnostics(unsigned int mask) { return (mask & 0x3E0u) != 0; }

IDiagnosticInfo* DiagnosticInfo::getInnerDiagnosticInfo() const {
    if (m_innerView.getInternHandle() == nullptr) return nullptr;
    return const_cast<InnerDiagnosticInfo*>(&m_innerView);
}

tagEnumStatusCode DiagnosticInfo::setInnerDiagnosticInfo(const IDiagnosticInfo* inner) {
    const tagEnumStatusCode status =
        QxStatus(QxDiagnosticInfoSetInnerDiagnosticInfo(record(), inner == nullptr ? nullptr : inner->getInternHandle()));
    initMembers();
    return status;
}

IDiagnosticInfo* InnerDiagnosticInfo::getInnerDiagnosticInfo() const {
    if (m_child == nullptr || m_child->m_record == nullptr) return nullptr;
    return m_child;
}

tagEnumStatusCode InnerDiagnosticInfo::setInnerDiagnosticInfo(const IDiagnosticInfo* inner) {
    if (m_record == nullptr || m_child == nullptr) return QxStatus(OpcUa_BadInternalError);
    const tagEnumStatusCode status =
        QxStatus(QxDiagnosticInfoSetInnerDiagnosticInfo(m_record, inner == nullptr ? nullptr : inner->getInternHandle()));
    initInner(m_record);
    return status;
}

/* The operations both classes share. A view without a record answers -1
 * from the index getters, Good (0) from getInnerStatusCode, and its index
 * and status setters do nothing. */
#define VELQUIN_DIAGNOSTICINFO_TEXT(C, F, FIELD)                                                                \
    int C::get##F() const { return record() == nullptr ? -1 : record()->FIELD; }                        \
    tagEnumStatusCode C::get##F(ObjectPointer<const StringTable> table, std::string& text) const {       \
        return getText(&QxDiagnosticInfoGet##F, record(), table.get(), text);                          \
    }                                                                                                  \
    void C::set##F(int index) {                                                                        \
        if (record() != nullptr) record()->FIELD = index;                                              \
    }                                                                                                  \
    tagEnumStatusCode C::set##F(const std::string& text, ObjectPointer<StringTable> table) {           \
        return setText(&QxDiagnosticInfoSet##F, record(), text, table.get());                          \
    }

#define VELQUIN_DIAGNOSTICINFO_OPERATIONS(C)                                                             \
    VELQUIN_DIAGNOSTICINFO_TEXT(C, NamespaceUri, m_namespaceUri)                                                       \
    VELQUIN_DIAGNOSTICINFO_TEXT(C, SymbolicId, m_symbolicId)                                                         \
    VELQUIN_DIAGNOSTICINFO_TEXT(C, Locale, m_locale)                                                             \
    VELQUIN_DIAGNOSTICINFO_TEXT(C, LocalizedText, m_localizedText)                                                      \
    std::string C::getAdditionalInfo() const {                                                         \
        if (record() == nullptr) return std::string();                                                 \
        QxLockStructSemaphore();                                                                       \
        const char* info = record()->m_additionalInfo;                                                 \
        std::string text = info == nullptr ? std::string() : std::string(info);                        \
        QxUnlockStructSemaphore();                                                                     \
        return text;                                                                                   \
    }                                                                                                  \
    tagEnumStatusCode C::setAdditionalInfo(const std::string& text) {                                  \
        if (record() == nullptr) return QxStatus(OpcUa_BadInternalError);                              \
        char* copy = allocateQxBString(text);                                                          \
        if (!text.empty() && copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);                   \
        QxLockStructSemaphore();                                                                       \
        char* old = record()->m_additionalInfo;                                                        \
        record()->m_additionalInfo = copy;                                                             \
        QxUnlockStructSemaphore();                                                                     \
        QxFreeMemory(old);                                                                             \
        return QxStatus(OpcUa_Good);                                                                   \
    }                                                                                                  \
    tagEnumStatusCode C::getInnerStatusCode() const {                                                  \
        return record() == nullptr ? QxStatus(OpcUa_Good) : record()->m_innerStatusCode;               \
    }                                                                                                  \
    void C::setInnerStatusCode(tagEnumStatusCode code) {                                               \
        if (record() != nullptr) record()->m_innerStatusCode = code;                                   \
    }                                                                                                  \
    std::string C::toString(ObjectPointer<const StringTable> table) const {                            \
        if (record() == nullptr) return std::string();                                                 \
        return getStringFromAllocatedMemory(QxDiagnosticInfoToString(record(), coreOf(table.get())));  \
    }

VELQUIN_DIAGNOSTICINFO_OPERATIONS(DiagnosticInfo)
VELQUIN_DIAGNOSTICINFO_OPERATIONS(InnerDiagnosticInfo)

#undef VELQUIN_DIAGNOSTICINFO_OPERATIONS
#undef VELQUIN_DIAGNOSTICINFO_TEXT

}  // namespace Velquin
