/*
 * Implements sets of text and locale pairs for an owning class and for a view, both as thin layers
 * over the flat QxLocalizedText functions. One macro generates the operations the two share, and
 * each fetches the record and hands it to a helper or a flat function. The plain getters and
 * setters work through the translation chosen without preferred locales, while the translation
 * methods deal with the set behind it. In set, and in the owning class's compare and
 * removeTranslation, a pair that only the object's getters report is first written into its
 * record, because the flat functions see records and not objects.
 */
#include "api/values/localizedtext.h"
#include "core/types/localizedtextstruct.h"

#include <cstdint>

#include "api/stringtransfer.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxValueTypesApi.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {

namespace {

// The cast is unchecked, so the handle of any ILocalizedText passed here must be a
// LocalizedTextStruct or null. The record comes back writable although the object is const, which
// takeReportedTranslation needs to store a reported pair. The text itself must not be null; set
// and compare test for that first.
LocalizedTextStruct* recordOf(const ILocalizedText* text) {
    return static_cast<LocalizedTextStruct*>(text->getInternHandle());
}

/* Whether the record has a text id. Another thread may move a record that
 * the core holds to another id (under the struct lock) while this one reads
 * it, so the read takes that lock too. */
bool hasTextId(const LocalizedTextStruct* record) {
    QxLockStructSemaphore();
    // The answer goes into a local so that the lock can be released before returning; a return
    // placed between the two calls would leave it held.
    const bool has = record->getTextId() != 0;
    QxUnlockStructSemaphore();
    return has;
}

/* The translation chosen without preferred locales: "" and "" for a record
 * without text id, and when the manager cannot answer. */
void chosenTranslation(const LocalizedTextStruct* record, std::string& text, std::string& locale) {
    // Both outputs are emptied first, so that each early return below leaves the empty pair and
    // nothing from the caller's earlier use of the strings.
    text.clear();
    locale.clear();
    if (record == nullptr) return;
    // A record without text id answers "" and "" (the flat function reads the id under the struct lock).
    char* chosenText = nullptr;
    char* chosenLocale = nullptr;
    // Zero locales with a null list ask for the default choice. The status ends here, so callers
    // cannot tell a failed lookup from an empty text; getTranslationOf is the variant that reports
    // it.
    if (QxStatusIsBad(QxStatus(QxLocalizedTextGetTranslation(record, 0, nullptr, &chosenText, &chosenLocale)))) return;
    text = getStringFromAllocatedMemory(chosenText);
    locale = getStringFromAllocatedMemory(chosenLocale);
}

/* A record without text id takes the translation its object reports, so
 * that an application class overriding getText and getLocale can stand in
 * for a LocalizedText. Nothing to do for the library's own classes. The
 * object's getters (maybe the application's) run without any lock. */
tagEnumStatusCode takeReportedTranslation(const ILocalizedText* object) {
    LocalizedTextStruct* record = recordOf(object);
    // A text id outranks whatever the object reports, so such a record stays as it is. A null
    // record also answers Good, which leaves the verdict on it to the flat function the caller
    // runs next.
    if (record == nullptr || hasTextId(record)) return QxStatus(OpcUa_Good);
    // Asked through the interface, so that an overriding class gives its own answer. For
    // LocalizedText itself these calls lead back to the same record by way of chosenTranslation.
    const std::string text = object->getText();
    const std::string locale = object->getLocale();
    // One non-empty half is enough to go on: text "Pump" with locale "" is stored, while "" with
    // "" ends here and leaves the record untouched.
    if (text.empty() && locale.empty()) return QxStatus(OpcUa_Good);
    return QxStatus(QxLocalizedTextDefineTranslation(record, text.c_str(), locale.c_str()));
}

// Replaces every translation by the one given.
void keepOnly(LocalizedTextStruct* record, const std::string& text, const std::string& locale) {
    // The clear must come first, or translations in other locales would survive beside the new
    // one. Text and locale arrive as std::strings rather than pointers into the record, so
    // clearing cannot take them away before they are stored.
    QxLocalizedTextClear(record);
    QxLocalizedTextDefineTranslation(record, text.c_str(), locale.c_str());
}

// Lets the flat function choose by the caller's list of locales, passed in the caller's order, and
// reports the status. On a bad status text and locale keep what they held before the call.
tagEnumStatusCode getTranslationOf(const LocalizedTextStruct* record, const std::vector<std::string>& preferred,
                                   std::string& text, std::string& locale) {
    std::vector<const char*> locales;
    locales.reserve(preferred.size());
    // The loop variable must stay a reference: the pointers borrow the buffers of the strings in
    // preferred, and those of a per-iteration copy would be gone before the call below.
    for (const std::string& l : preferred) locales.push_back(l.c_str());
    char* chosenText = nullptr;
    char* chosenLocale = nullptr;
    // An empty list becomes count 0 with a null pointer, the same request chosenTranslation makes,
    // so it yields the default choice.
    const tagEnumStatusCode status = QxStatus(QxLocalizedTextGetTranslation(
        record, static_cast<uint32_t>(locales.size()), locales.empty() ? nullptr : locales.data(), &chosenText,
        &chosenLocale));
    if (QxStatusIsBad(status)) return status;
    text = getStringFromAllocatedMemory(chosenText);
    locale = getStringFromAllocatedMemory(chosenLocale);
    return status;
}

// The strings go before the array, since the array holds the only pointers to them. A null array
// skips the loop whatever the count says.
void freeTexts(char** texts, uint64_t count) {
    for (uint64_t i = 0; texts != nullptr && i < count; ++i) QxFreeMemory(texts[i]);
    QxFreeMemory(texts);
}

// Fills two parallel vectors in which equal indexes belong to the same translation. Both are
// emptied up front, so a bad status leaves them empty.
tagEnumStatusCode getAllTranslationsOf(const LocalizedTextStruct* record, std::vector<std::string>& texts,
                                       std::vector<std::string>& locales) {
    texts.clear();
    locales.clear();
    char** allTexts = nullptr;
    char** allLocales = nullptr;
    uint64_t textCount = 0;
    uint64_t localeCount = 0;
    const tagEnumStatusCode status =
        QxStatus(QxLocalizedTextGetAllTranslations(record, &allTexts, &textCount, &allLocales, &localeCount));
    if (!QxStatusIsBad(status)) {
        // Guards the parallel indexing if the two counts ever differ: with 3 texts and 2 locales,
        // 2 pairs are copied and the third text is left out.
        const uint64_t pairs = textCount < localeCount ? textCount : localeCount;
        for (uint64_t i = 0; i < pairs; ++i) {
            // A null entry becomes an empty string, because building a std::string from a null
            // pointer is undefined and skipping the entry would shift the later pairs against each
            // other.
            texts.push_back(allTexts[i] == nullptr ? std::string() : std::string(allTexts[i]));
            locales.push_back(allLocales[i] == nullptr ? std::string() : std::string(allLocales[i]));
        }
    }
    // Runs on a bad status too, and with each array's own count rather than the number of pairs,
    // so entries that were not copied are released as well.
    freeTexts(allTexts, textCount);
    freeTexts(allLocales, localeCount);
    return status;
}

}  // namespace

tagEnumStatusCode LocalizedText::clear() { return QxStatus(QxLocalizedTextClear(record())); }

/* The operations of both classes; TAKE_OWN tells whether compare and
 * removeTranslation first give a record without text id the translation its
 * object reports (the owning class does, the view does not). */
#define VELQUIN_LOCALIZEDTEXT_OPERATIONS(C, TAKE_OWN)                                                     \
    std::string C::getText() const {                                                                    \
        std::string text, locale;                                                                       \
        chosenTranslation(record(), text, locale);                                                      \
        return text;                                                                                    \
    }                                                                                                   \
    std::string C::getLocale() const {                                                                  \
        std::string text, locale;                                                                       \
        chosenTranslation(record(), text, locale);                                                      \
        return locale;                                                                                  \
    }                                                                                                   \
    void C::setText(const std::string& text) {                                                          \
        if (record() == nullptr) return;                                                                \
        std::string oldText, locale;                                                                    \
        chosenTranslation(record(), oldText, locale);                                                   \
        keepOnly(record(), text, locale);                                                               \
    }                                                                                                   \
    void C::setLocale(const std::string& locale) {                                                      \
        if (record() == nullptr) return;                                                                \
        std::string text, oldLocale;                                                                    \
        chosenTranslation(record(), text, oldLocale);                                                   \
        keepOnly(record(), text, locale);                                                               \
    }                                                                                                   \
    tagEnumStatusCode C::defineTranslation(const std::string& text, const std::string& locale) {        \
        return QxStatus(QxLocalizedTextDefineTranslation(record(), text.c_str(), locale.c_str()));      \
    }                                                                                                   \
    tagEnumStatusCode C::getTranslation(const std::vector<std::string>& preferredLocales, std::string& text, \
                                        std::string& locale) const {                                   \
        return getTranslationOf(record(), preferredLocales, text, locale);                              \
    }                                                                                                   \
    tagEnumStatusCode C::getAllTranslations(std::vector<std::string>& texts, std::vector<std::string>& locales) \
        const {                                                                                         \
        return getAllTranslationsOf(record(), texts, locales);                                          \
    }                                                                                                   \
    tagEnumStatusCode C::removeTranslation(const std::string& locale) {                                 \
        if (TAKE_OWN && record() != nullptr) {                                                          \
            const tagEnumStatusCode taken = takeReportedTranslation(this);                              \
            if (QxStatusIsBad(taken)) return taken;                                                     \
        }                                                                                               \
        return QxStatus(QxLocalizedTextRemoveTranslation(record(), locale.c_str()));                    \
    }                                                                                                   \
    tagEnumStatusCode C::set(const ILocalizedText* other) {                                             \
        if (other == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                               \
        const tagEnumStatusCode taken = takeReportedTranslation(other);                                 \
        if (QxStatusIsBad(taken)) return taken;                                                         \
        return QxStatus(QxLocalizedTextSet(record(), recordOf(other)));                                 \
    }                                                                                                   \
    tagEnumStatusCode C::set(const ILocalizedText& other) { return set(&other); }                       \
    int C::compare(const ILocalizedText* other) const {                                                 \
        if (other == nullptr) return -1;                                                                \
        if (TAKE_OWN && record() != nullptr) {                                                          \
            takeReportedTranslation(this);                                                              \
            takeReportedTranslation(other);                                                             \
        }                                                                                               \
        return QxLocalizedTextCompare(record(), recordOf(other));                                       \
    }                                                                                                   \
    int C::compare(const ILocalizedText& other) const { return compare(&other); }                       \
    bool C::operator==(const ILocalizedText& other) { return compare(other) == 0; }                     \
    bool C::operator!=(const ILocalizedText& other) { return compare(other) != 0; }

// In both classes setText and setLocale replace the whole set: with "Pump" for "en" and "Pumpe"
// for "de", and "en" chosen, setText("Valve") reads the locale "en", clears the record and leaves
// only "Valve" for "en". With true, compare may write reported pairs into both records although it
// is const; with false it compares the records as they stand. set takes the other object's
// reported pair in either class and stops before copying if that fails. A null other gives -1 from
// compare and BadInvalidArgument from set.
VELQUIN_LOCALIZEDTEXT_OPERATIONS(LocalizedText, true)
VELQUIN_LOCALIZEDTEXT_OPERATIONS(InnerLocalizedText, false)

#undef VELQUIN_LOCALIZEDTEXT_OPERATIONS

}  // namespace Velquin
