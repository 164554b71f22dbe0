/*
 * Holds one level of diagnostic information plus an owned, singly linked chain of inner levels,
 * and copies, compares, converts and prints the whole chain. Four of the fields are only indexes
 * into a string table that the caller supplies with each lookup; the additional text and the inner
 * records are the memory owned here. Every walk over the chain is a loop, so depth does not
 * consume stack. Inner records are raw allocator blocks set up by initialize_API instead of a
 * constructor, and releasing one takes clear followed by QxFreeMemory.
 */
#include "diagnosticinfostruct.h"

#include "nalto_stringstream.h"
#include "opcua_memory.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qxstringtable.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "uahelper.h"

namespace {
// Answers null when memory runs out, which the callers turn into BadOutOfMemory. No constructor
// runs on the block, so delete must not be used on it.
DiagnosticInfoStruct* NewInner() {
    // Zero-filled memory is no empty diagnostic info yet (indexes 0).
    DiagnosticInfoStruct* inner =
        static_cast<DiagnosticInfoStruct*>(QxAllocateMemoryInitialized(sizeof(DiagnosticInfoStruct)));
    if (inner != nullptr) inner->initialize_API();
    return inner;
}
}  // namespace

DiagnosticInfoStruct::DiagnosticInfoStruct() { initialize_API(); }

// The delegation is needed because set calls clear on this object, which reads both pointers.
DiagnosticInfoStruct::DiagnosticInfoStruct(const DiagnosticInfoStruct& other) : DiagnosticInfoStruct() { set(other); }

// Only these two pointers own memory; the indexes and the inner status can be left as they are.
DiagnosticInfoStruct::~DiagnosticInfoStruct() {
    // Most requests' infos hold nothing: no fields to reset on the way out.
    if (m_additionalInfo != nullptr || m_pInnerDiagnosticInfo != nullptr) clear();
}

DiagnosticInfoStruct& DiagnosticInfoStruct::operator=(const DiagnosticInfoStruct& other) {
    set(other);
    return *this;
}

// Overwrites both pointers without freeing them, so whatever the record held must have been
// released or saved by then. An index of -1 means no entry, as 0 could be a real position in the
// table.
void DiagnosticInfoStruct::initialize_API() {
    // Nothing is held yet (or any more): the fields only.
    m_namespaceUri = -1;
    m_symbolicId = -1;
    m_locale = -1;
    m_localizedText = -1;
    m_additionalInfo = nullptr;
    m_innerStatusCode = QxStatus(OpcUa_Good);
    m_pInnerDiagnosticInfo = nullptr;
}

void DiagnosticInfoStruct::clear() {
    if (m_additionalInfo != nullptr) QxFreeMemory(m_additionalInfo);
    // Walk the chain rather than recurse: its length is not bounded.
    DiagnosticInfoStruct* inner = m_pInnerDiagnosticInfo;
    // The start of the chain is already saved in inner, so this record can become empty before the
    // chain is freed.
    initialize_API();
    while (inner != nullptr) {
        DiagnosticInfoStruct* next = inner->m_pInnerDiagnosticInfo;
        // Cutting the link first keeps the nested clear from running down the rest of the chain
        // and freeing next. With inner records B and C, B is detached, cleared and freed, then C
        // gets its own turn.
        inner->m_pInnerDiagnosticInfo = nullptr;
        inner->clear();
        QxFreeMemory(inner);
        inner = next;
    }
}

// The additional text is judged by its pointer, so a record holding an empty but allocated text is
// not null.
bool DiagnosticInfoStruct::isNull() const {
    return m_namespaceUri == -1 && m_symbolicId == -1 && m_locale == -1 && m_localizedText == -1 &&
           m_additionalInfo == nullptr && m_innerStatusCode == QxStatus(OpcUa_Good) &&
           m_pInnerDiagnosticInfo == nullptr;
}

tagEnumStatusCode DiagnosticInfoStruct::setAdditionalInfo(const char* text) {
    return StructHelpers::CopyString(m_additionalInfo, text);
}

tagEnumStatusCode DiagnosticInfoStruct::setInnerDiagnosticInfo_API(const DiagnosticInfoStruct* inner) {
    // Copy first: the argument may be part of this chain.
    DiagnosticInfoStruct* copy = nullptr;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (inner != nullptr) {
        copy = NewInner();
        status = copy == nullptr ? QxStatus(OpcUa_BadOutOfMemory) : copy->set(*inner);
        // The failed set has left the copy empty, but the block itself still has to go back to the
        // allocator.
        if (QxStatusIsBad(status) && copy != nullptr) {
            copy->clear();
            QxFreeMemory(copy);
            copy = nullptr;
        }
    }
    // The old chain is replaced even when the copy failed; the record then has no inner info and
    // the status tells why. A null argument simply removes the chain and answers Good.
    DiagnosticInfoStruct* old = m_pInnerDiagnosticInfo;
    m_pInnerDiagnosticInfo = copy;
    if (old != nullptr) {
        // clear releases what the record holds, including the levels behind it; the block itself
        // needs the separate free.
        old->clear();
        QxFreeMemory(old);
    }
    return status;
}

tagEnumStatusCode DiagnosticInfoStruct::set(const DiagnosticInfoStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    // Build into a separate chain: other may be an inner record of this one.
    DiagnosticInfoStruct head;
    // target moves in step with source: the fields are copied first, then a new record is hung on
    // and becomes the target. A source of three levels takes three rounds but only two
    // allocations, because head serves as the first level.
    DiagnosticInfoStruct* target = &head;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    for (const DiagnosticInfoStruct* source = &other; source != nullptr; source = source->m_pInnerDiagnosticInfo) {
        target->m_namespaceUri = source->m_namespaceUri;
        target->m_symbolicId = source->m_symbolicId;
        target->m_locale = source->m_locale;
        target->m_localizedText = source->m_localizedText;
        target->m_innerStatusCode = source->m_innerStatusCode;
        status = StructHelpers::CopyString(target->m_additionalInfo, source->m_additionalInfo);
        // Leaving the loop early leaks nothing: head owns the part built so far and its destructor
        // frees it.
        if (QxStatusIsBad(status)) break;
        if (source->m_pInnerDiagnosticInfo != nullptr) {
            target->m_pInnerDiagnosticInfo = NewInner();
            if (target->m_pInnerDiagnosticInfo == nullptr) {
                status = QxStatus(OpcUa_BadOutOfMemory);
                break;
            }
            target = target->m_pInnerDiagnosticInfo;
        }
    }
    // The old contents may go only now that the source has been read to its end, since this call
    // may free other itself. It also means that a failed copy leaves this record empty, not
    // unchanged.
    clear();
    if (QxStatusIsBad(status)) return status;
    // Move the built chain into this record.
    m_namespaceUri = head.m_namespaceUri;
    m_symbolicId = head.m_symbolicId;
    m_locale = head.m_locale;
    m_localizedText = head.m_localizedText;
    m_innerStatusCode = head.m_innerStatusCode;
    m_additionalInfo = head.m_additionalInfo;
    m_pInnerDiagnosticInfo = head.m_pInnerDiagnosticInfo;
    // This record owns the text and the chain from here on. If head kept the pointers, its
    // destructor would free both while they are in use.
    head.m_additionalInfo = nullptr;
    head.m_pInnerDiagnosticInfo = nullptr;
    return status;
}

// Builds directly in this record, unlike the other set: the source has the stack's type and so
// cannot be one of this chain's inner records.
tagEnumStatusCode DiagnosticInfoStruct::set(const OpcUa_DiagnosticInfo& source) {
    clear();
    DiagnosticInfoStruct* target = this;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    for (const OpcUa_DiagnosticInfo* level = &source; level != nullptr; level = level->InnerDiagnosticInfo) {
        target->m_symbolicId = level->SymbolicId;
        target->m_namespaceUri = level->NamespaceUri;
        target->m_locale = level->Locale;
        target->m_localizedText = level->LocalizedText;
        target->m_innerStatusCode = static_cast<tagEnumStatusCode>(level->InnerStatusCode);
        status = UaHelper::OpcUa_StringToQxString(target->m_additionalInfo, &level->AdditionalInfo);
        if (QxStatusIsBad(status)) break;
        if (level->InnerDiagnosticInfo != nullptr) {
            target->m_pInnerDiagnosticInfo = NewInner();
            if (target->m_pInnerDiagnosticInfo == nullptr) {
                status = QxStatus(OpcUa_BadOutOfMemory);
                break;
            }
            target = target->m_pInnerDiagnosticInfo;
        }
    }
    // Drops the levels already converted, so the caller gets the whole chain or an empty record.
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode DiagnosticInfoStruct::get(OpcUa_DiagnosticInfo& target) const {
    // The target must be initialised before the call, as Clear releases the text and inner records
    // it points to.
    OpcUa_DiagnosticInfo_Clear(&target);
    OpcUa_DiagnosticInfo* level = &target;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    for (const DiagnosticInfoStruct* source = this; source != nullptr; source = source->m_pInnerDiagnosticInfo) {
        level->SymbolicId = source->m_symbolicId;
        level->NamespaceUri = source->m_namespaceUri;
        level->Locale = source->m_locale;
        level->LocalizedText = source->m_localizedText;
        level->InnerStatusCode = static_cast<OpcUa_StatusCode>(source->m_innerStatusCode);
        // An absent text needs no call, because the level's string is already empty from the Clear
        // or Initialize before.
        if (source->m_additionalInfo != nullptr) {
            status = UaHelper::SetUtf8OpcUa_String(&level->AdditionalInfo, source->m_additionalInfo);
            if (QxStatusIsBad(status)) break;
        }
        if (source->m_pInnerDiagnosticInfo != nullptr) {
            level->InnerDiagnosticInfo =
                static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
            if (level->InnerDiagnosticInfo == nullptr) {
                status = QxStatus(OpcUa_BadOutOfMemory);
                break;
            }
            // This has to happen before another step can fail: a bad status ends in a Clear of the
            // target, which follows the link into this record and would otherwise read
            // uninitialised memory.
            OpcUa_DiagnosticInfo_Initialize(level->InnerDiagnosticInfo);
            level = level->InnerDiagnosticInfo;
        }
    }
    if (QxStatusIsBad(status)) OpcUa_DiagnosticInfo_Clear(&target);
    return status;
}

// Walks both chains in step, so a difference in an outer level decides before anything deeper is
// looked at. Indexes are compared as numbers without a table: equal texts at different positions
// count as different.
int DiagnosticInfoStruct::compare(const DiagnosticInfoStruct* other) const {
    const DiagnosticInfoStruct* a = this;
    const DiagnosticInfoStruct* b = other;
    if (b == nullptr) return 1;
    for (;;) {
        int result = StructCompare::Value(a->m_namespaceUri, b->m_namespaceUri);
        if (result == 0) result = StructCompare::Value(a->m_symbolicId, b->m_symbolicId);
        if (result == 0) result = StructCompare::Value(a->m_locale, b->m_locale);
        if (result == 0) result = StructCompare::Value(a->m_localizedText, b->m_localizedText);
        if (result == 0) result = NaltoUtil::StringUtils::compare(a->m_additionalInfo, b->m_additionalInfo);
        if (result == 0)
            result = StructCompare::Value(static_cast<unsigned int>(a->m_innerStatusCode),
                                          static_cast<unsigned int>(b->m_innerStatusCode));
        if (result != 0) return result;
        // At least one chain ends here. The two pointers can be equal only when both are null,
        // which means equal records; otherwise the shorter chain sorts first, so two levels come
        // before three whose first two match.
        if (a->m_pInnerDiagnosticInfo == nullptr || b->m_pInnerDiagnosticInfo == nullptr)
            return a->m_pInnerDiagnosticInfo == b->m_pInnerDiagnosticInfo ? 0
                                                                           : (a->m_pInnerDiagnosticInfo == nullptr ? -1 : 1);
        a = a->m_pInnerDiagnosticInfo;
        b = b->m_pInnerDiagnosticInfo;
    }
}

namespace {
// The index is handed on as stored, -1 included, so the table's answer decides what an unset field
// gives.
tagEnumStatusCode GetEntry(QxStringTable* table, int index, std::string& text) {
    if (table == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return table->getEntry_API(index, text);
}
// The table answers into a local variable, and the field changes only when the append did not
// fail; after an error the earlier index is still in place.
tagEnumStatusCode SetEntry(QxStringTable* table, const char* text, int& index) {
    if (table == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    int answered = -1;
    const tagEnumStatusCode status = table->appendEntry_API(text, &answered);
    if (!QxStatusIsBad(status)) index = answered;
    return status;
}
// Relies on toString having ruled out a null table. A lookup that fails is printed rather than
// reported.
std::string EntryOrNA(QxStringTable* table, int index) {
    std::string text;
    return QxStatusIsBad(table->getEntry_API(index, text)) ? std::string("N/A") : text;
}
}  // namespace

// An index means something only together with the table it was made for, so the four getters need
// the table that the setters were given. They read this level only; inner levels have to be asked
// themselves.
tagEnumStatusCode DiagnosticInfoStruct::getNamespaceUri_API(QxStringTable* table, std::string& text) const {
    return GetEntry(table, m_namespaceUri, text);
}
tagEnumStatusCode DiagnosticInfoStruct::getSymbolicId_API(QxStringTable* table, std::string& text) const {
    return GetEntry(table, m_symbolicId, text);
}
tagEnumStatusCode DiagnosticInfoStruct::getLocale_API(QxStringTable* table, std::string& text) const {
    return GetEntry(table, m_locale, text);
}
tagEnumStatusCode DiagnosticInfoStruct::getLocalizedText_API(QxStringTable* table, std::string& text) const {
    return GetEntry(table, m_localizedText, text);
}
// The setters keep the position and not the text, so the table must outlive any later lookup of
// it.
tagEnumStatusCode DiagnosticInfoStruct::setNamespaceUri_API(const char* text, QxStringTable* table) {
    return SetEntry(table, text, m_namespaceUri);
}
tagEnumStatusCode DiagnosticInfoStruct::setSymbolicId_API(const char* text, QxStringTable* table) {
    return SetEntry(table, text, m_symbolicId);
}
tagEnumStatusCode DiagnosticInfoStruct::setLocale_API(const char* text, QxStringTable* table) {
    return SetEntry(table, text, m_locale);
}
tagEnumStatusCode DiagnosticInfoStruct::setLocalizedText_API(const char* text, QxStringTable* table) {
    return SetEntry(table, text, m_localizedText);
}

std::string DiagnosticInfoStruct::toString(QxStringTable* table) const {
    // Without a table the result is empty, even for a record whose additional text or status could
    // be printed.
    if (table == nullptr) return std::string();
    std::string text;
    unsigned int depth = 0;
    for (const DiagnosticInfoStruct* level = this; level != nullptr; level = level->m_pInnerDiagnosticInfo) {
        text += "NamespaceUri: " + EntryOrNA(table, level->m_namespaceUri);
        text += ", SymbolicId: " + EntryOrNA(table, level->m_symbolicId);
        text += ", Locale: " + EntryOrNA(table, level->m_locale);
        text += ", LocalizedText: " + EntryOrNA(table, level->m_localizedText);
        text += ", AdditionalInfo: ";
        // This text is stored in the record itself, so it needs no lookup.
        text += level->m_additionalInfo != nullptr ? level->m_additionalInfo : "N/A";
        text += ", InnerStatusCode: ";
        text += QxGetEnumStatusCodeString(level->m_innerStatusCode);
        text += ", InnerDiagnosticInfo: ";
        if (level->m_pInnerDiagnosticInfo == nullptr) {
            text += "N/A";
        } else {
            text += "(";
            ++depth;
        }
    }
    // Each inner level opened one parenthesis and all are closed together here: three levels open
    // two, and the text ends in "N/A))".
    text.append(depth, ')');
    return text;
}
