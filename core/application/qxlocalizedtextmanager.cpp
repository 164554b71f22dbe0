/*
 * Stores sets of locale and text pairs under numeric ids, so that equal sets share one id and a
 * reference count. An edit does not touch the stored set: it copies it, changes the copy, finds or
 * creates the id of the result and moves the caller's reference there. A hash index narrows the
 * search for an equal set, and a full comparison confirms it. Id 0 stands for the empty set and is
 * not counted. Methods that lock may call others that lock m_lock again on the same thread, so it
 * must be re-entrant.
 */
#include "qxlocalizedtextmanager.h"

#include <strings.h>

QxLocalizedTextManager* QxLocalizedTextManager::s_instance = nullptr;

namespace {

// The size check comes first because the loop tests only the first iterator for its end. Sets
// holding "en" and "EN" with the same text count as different here.
bool SameSet(const QxLocalizedTextManager::TranslationSet& a, const QxLocalizedTextManager::TranslationSet& b) {
    if (a.size() != b.size()) return false;
    auto i = a.begin();
    auto j = b.begin();
    // Byte for byte: unlike the key order, case matters here.
    for (; i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second != j->second) return false;
    return true;
}

}  // namespace

// Makes "en-US" and "EN-us" the same key, so a set holds one text for both. The comparison ends at
// the first zero byte.
bool QxLocalizedTextManager::CaseInsensitive_less::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Seeds id 0 with the empty set and indexes it, so looking up an empty set answers 0. New ids
// start at 1.
QxLocalizedTextManager::QxLocalizedTextManager() : m_nextTextId(1) {
    m_translations[0] = TranslationSet();
    m_referenceCounts[0] = 1;
    m_hashIndex.insert(std::make_pair(hash(TranslationSet()), 0ULL));
}

QxLocalizedTextManager::~QxLocalizedTextManager() {}

// A second create fails and leaves the existing instance in place. Neither create nor destroy
// takes a lock, so they must not run at the same time as each other or as users of the instance.
tagEnumStatusCode QxLocalizedTextManager::create() {
    if (s_instance != nullptr) return QxStatus(OpcUa_BadInternalError);
    s_instance = new QxLocalizedTextManager();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxLocalizedTextManager::destroy() {
    if (s_instance == nullptr) return QxStatus(OpcUa_BadInternalError);
    delete s_instance;
    s_instance = nullptr;
    return QxStatus(OpcUa_Good);
}

// Runs over locales and texts in key order, wrapping on overflow. For the set "a" with text "b":
// 5381 * 33 + 97 = 177670, then 177670 * 33 + 98 = 5863208. No separator is mixed in, so "a" with
// "bc" and "ab" with "c" collide; lookupTextId therefore compares the sets as well.
unsigned long long QxLocalizedTextManager::hash(const TranslationSet& set) const {
    unsigned long long value = 5381;
    for (const auto& pair : set) {
        // Each byte as a signed 8-bit value, up to the first zero byte.
        for (const char* p = pair.first.c_str(); *p != '\0'; ++p)
            value = value * 33 + static_cast<unsigned long long>(static_cast<long long>(static_cast<signed char>(*p)));
        for (const char* p = pair.second.c_str(); *p != '\0'; ++p)
            value = value * 33 + static_cast<unsigned long long>(static_cast<long long>(static_cast<signed char>(*p)));
    }
    return value;
}

tagEnumStatusCode QxLocalizedTextManager::validateLocale(const std::string&) const { return QxStatus(OpcUa_Good); }

// Several ids may share a hash, so each candidate is compared in full. When nothing matches,
// textId is left unchanged. The caller holds the lock.
tagEnumStatusCode QxLocalizedTextManager::lookupTextId(const TranslationSet& set, unsigned long long& textId) const {
    const auto range = m_hashIndex.equal_range(hash(set));
    for (auto entry = range.first; entry != range.second; ++entry) {
        const auto found = m_translations.find(entry->second);
        if (found != m_translations.end() && SameSet(found->second, set)) {
            textId = entry->second;
            return QxStatus(OpcUa_Good);
        }
    }
    return QxStatus(OpcUa_BadNotFound);
}

// Expects an unused id: for one in use, the index entry of its old set would stay behind. It sets
// no reference count; the first addReference does.
tagEnumStatusCode QxLocalizedTextManager::addTranslations(unsigned long long textId, const TranslationSet& set) {
    m_translations[textId] = set;
    m_hashIndex.insert(std::make_pair(hash(set), textId));
    return QxStatus(OpcUa_Good);
}

// Needs the set as it was when indexed, since the hash is computed again from it. Other ids with
// the same hash keep their entries.
void QxLocalizedTextManager::eraseHashEntry(unsigned long long textId, const TranslationSet& set) {
    const auto range = m_hashIndex.equal_range(hash(set));
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second == textId) {
            m_hashIndex.erase(entry);
            return;
        }
    }
}

tagEnumStatusCode QxLocalizedTextManager::removeTranslations(unsigned long long textId) {
    const auto found = m_translations.find(textId);
    if (found == m_translations.end()) return QxStatus(OpcUa_BadNotFound);
    // Done before the erase below, because it reads the stored set through the iterator.
    eraseHashEntry(textId, found->second);
    m_translations.erase(found);
    return QxStatus(OpcUa_Good);
}

// Changes the set in place, so every holder of the id sees the new texts, and the count stays.
// Unlike defineTranslations, it does not look for an equal set under another id.
tagEnumStatusCode QxLocalizedTextManager::replaceTranslations(unsigned long long textId, const TranslationSet& set) {
    const auto found = m_translations.find(textId);
    if (found == m_translations.end()) return QxStatus(OpcUa_BadNotFound);
    // The old set must still be there to find its index entry; after the assignment its hash would
    // be lost.
    eraseHashEntry(textId, found->second);
    found->second = set;
    m_hashIndex.insert(std::make_pair(hash(set), textId));
    return QxStatus(OpcUa_Good);
}

// Moves one reference of the caller from the old id to the id of the given set. If id 5 has two
// holders and one adds a locale, that one gets a new id with count 1, and id 5 drops to 1.
tagEnumStatusCode QxLocalizedTextManager::defineTranslations(unsigned long long& textId, const TranslationSet& set,
                                                             unsigned int) {
    unsigned long long newId = 0;
    if (lookupTextId(set, newId) == QxStatus(OpcUa_BadNotFound)) {
        newId = m_nextTextId++;
        const tagEnumStatusCode status = addTranslations(newId, set);
        if (QxStatusIsBad(status)) return status;
    }
    // Adding before releasing matters when both ids are the same: a count of 1 goes to 2 and back
    // to 1. Released first, the set would be deleted while still wanted.
    addReference(newId);
    releaseReference(textId);
    textId = newId;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxLocalizedTextManager::defineTranslation(unsigned long long& textId, const std::string& text,
                                                            const std::string& locale, unsigned int number) {
    NaltoUtil::SyncLock lock(m_lock);
    const tagEnumStatusCode valid = validateLocale(locale);
    if (QxStatusIsBad(valid)) return valid;
    // Setting nothing on the null text leaves it at id 0 instead of storing a set with one blank
    // entry.
    if (textId == 0 && text.empty() && locale.empty()) return QxStatus(OpcUa_Good);
    const auto found = m_translations.find(textId);
    if (found == m_translations.end()) return QxStatus(OpcUa_BadNotFound);
    // Worked on as a copy, because other holders of this id must keep their texts.
    TranslationSet copy = found->second;
    // An existing entry keeps its locale as first stored.
    copy[locale] = text;
    return defineTranslations(textId, copy, number);
}

// Removing a locale that is not in the set succeeds and changes nothing. Removing the last one
// leaves an empty set, which the lookup resolves to id 0, so textId becomes 0 and the old
// reference is released.
tagEnumStatusCode QxLocalizedTextManager::removeTranslation(unsigned long long& textId, const std::string& locale) {
    NaltoUtil::SyncLock lock(m_lock);
    if (textId == 0) return QxStatus(OpcUa_Good);
    const auto found = m_translations.find(textId);
    if (found == m_translations.end()) return QxStatus(OpcUa_BadNotFound);
    TranslationSet copy = found->second;
    const auto entry = copy.find(locale);
    if (entry == copy.end()) return QxStatus(OpcUa_Good);
    copy.erase(entry);
    return defineTranslations(textId, copy, 0);
}

tagEnumStatusCode QxLocalizedTextManager::addReference(unsigned long long textId) {
    // The null text has no set to count (a copy of an empty text takes no lock).
    if (textId == 0) return QxStatus(OpcUa_Good);
    NaltoUtil::SyncLock lock(m_lock);
    if (m_translations.find(textId) == m_translations.end()) return QxStatus(OpcUa_BadNotFound);
    // The first reference creates the count at 0 and raises it to 1.
    ++m_referenceCounts[textId];
    return QxStatus(OpcUa_Good);
}

// A count of 2 falls to 1 and the set stays; at 1 the count, the set and its index entry all go.
// Id 0 returns early, so the empty set is not removed here.
tagEnumStatusCode QxLocalizedTextManager::releaseReference(unsigned long long textId) {
    if (textId == 0) return QxStatus(OpcUa_Good);
    NaltoUtil::SyncLock lock(m_lock);
    if (m_translations.find(textId) == m_translations.end()) return QxStatus(OpcUa_BadNotFound);
    auto count = m_referenceCounts.find(textId);
    if (count != m_referenceCounts.end() && count->second > 1) {
        --count->second;
        return QxStatus(OpcUa_Good);
    }
    // The last reference (or none counted): the set goes.
    if (count != m_referenceCounts.end()) m_referenceCounts.erase(count);
    return removeTranslations(textId);
}

// The first pass looks for a whole locale, ignoring case, across all preferences before the second
// accepts a shared two-character prefix. With "de-AT" then "en" preferred and "de-DE" and "en"
// stored, the result is "en". Among several prefix matches the first in key order wins, so "en"
// picks "en-GB" before "en-US". The result points into the set.
const QxLocalizedTextManager::TranslationSet::value_type* QxLocalizedTextManager::getBestMatchingTranslation(
    const std::vector<std::string>& preferredLocales, const TranslationSet& set) const {
    for (const std::string& preferred : preferredLocales) {
        const auto found = set.find(preferred);
        if (found != set.end()) return &*found;
    }
    for (const std::string& preferred : preferredLocales) {
        if (preferred.size() < 2) continue;
        for (const auto& pair : set) {
            // Byte for byte; a locale shorter than two characters is compared whole.
            if (pair.first.compare(0, 2, preferred, 0, 2) == 0) return &pair;
        }
    }
    return nullptr;
}

// The pointers lead into the stored set and the lock is gone on return, so the caller must keep a
// reference on the id while using them. getTranslation hands out copies instead.
tagEnumStatusCode QxLocalizedTextManager::findTranslation(unsigned long long textId,
                                                          const std::vector<std::string>& preferredLocales,
                                                          const std::string*& text, const std::string*& locale) const {
    NaltoUtil::SyncLock lock(m_lock);
    return findTranslationNoLock(textId, preferredLocales, text, locale);
}

// The caller holds the lock. Preferred locales are tried first, then the defaults, then the first
// entry in key order: with "fr" preferred, "en" as default and only "de" and "it" stored, "de" is
// picked. An empty set answers Good with both pointers null.
tagEnumStatusCode QxLocalizedTextManager::findTranslationNoLock(unsigned long long textId,
                                                                const std::vector<std::string>& preferredLocales,
                                                                const std::string*& text,
                                                                const std::string*& locale) const {
    text = nullptr;
    locale = nullptr;
    const auto found = m_translations.find(textId);
    if (found == m_translations.end()) return QxStatus(OpcUa_BadNotFound);
    const TranslationSet& set = found->second;
    if (set.empty()) return QxStatus(OpcUa_Good);
    const TranslationSet::value_type* pick = getBestMatchingTranslation(preferredLocales, set);
    if (pick == nullptr) pick = getBestMatchingTranslation(m_defaultLocales, set);
    if (pick == nullptr) pick = &*set.begin();
    text = &pick->second;
    locale = &pick->first;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxLocalizedTextManager::getTranslation(unsigned long long textId,
                                                         const std::vector<std::string>& preferredLocales,
                                                         std::string& text, std::string& locale) const {
    // One hold for the pick and the copies.
    NaltoUtil::SyncLock lock(m_lock);
    const std::string* foundText = nullptr;
    const std::string* foundLocale = nullptr;
    const tagEnumStatusCode status = findTranslationNoLock(textId, preferredLocales, foundText, foundLocale);
    // For an unknown id the caller's strings keep their old contents.
    if (QxStatusIsBad(status)) return status;
    // Good with a null pointer means the set is empty, so both results are emptied.
    if (foundText == nullptr) {
        text.clear();
        locale.clear();
    } else {
        text = *foundText;
        locale = *foundLocale;
    }
    return status;
}

// Appends to what the vectors already hold. A text and its locale share an index only if both
// vectors had the same length on entry.
tagEnumStatusCode QxLocalizedTextManager::getAllTranslations(unsigned long long textId,
                                                             std::vector<std::string>& texts,
                                                             std::vector<std::string>& locales) const {
    NaltoUtil::SyncLock lock(m_lock);
    const auto found = m_translations.find(textId);
    if (found == m_translations.end()) return QxStatus(OpcUa_BadNotFound);
    texts.reserve(texts.size() + found->second.size());
    locales.reserve(locales.size() + found->second.size());
    for (const auto& pair : found->second) {
        texts.push_back(pair.second);
        locales.push_back(pair.first);
    }
    return QxStatus(OpcUa_Good);
}

// The pairs follow key order, so "de" with "Ja" and "en" with "Yes" give "de: Ja;en: Yes;".
// Separators inside a text are not escaped.
tagEnumStatusCode QxLocalizedTextManager::getTranslationsAsString(unsigned long long textId, std::string& text) {
    NaltoUtil::SyncLock lock(m_lock);
    const auto found = m_translations.find(textId);
    if (found == m_translations.end()) return QxStatus(OpcUa_BadNotFound);
    text.clear();
    for (const auto& pair : found->second) text += pair.first + ": " + pair.second + ";";
    return QxStatus(OpcUa_Good);
}

// Tells whether the id is known, not whether it has any texts: id 0 answers true with its empty
// set.
bool QxLocalizedTextManager::hasTranslations(unsigned long long textId) const {
    NaltoUtil::SyncLock lock(m_lock);
    return m_translations.find(textId) != m_translations.end();
}

// Counts one extra byte for each string: "en" with "Yes" gives 3 + 4 = 7. An unknown id and an
// empty set both give 0.
unsigned long long QxLocalizedTextManager::getTranslationBytes(unsigned long long textId) const {
    NaltoUtil::SyncLock lock(m_lock);
    const auto found = m_translations.find(textId);
    if (found == m_translations.end()) return 0;
    unsigned long long bytes = 0;
    for (const auto& pair : found->second) bytes += pair.first.size() + 1 + pair.second.size() + 1;
    return bytes;
}

// The vector must be empty on entry; otherwise it is refused and left as it is.
tagEnumStatusCode QxLocalizedTextManager::getDefaultLocales(std::vector<std::string>& locales) const {
    NaltoUtil::SyncLock lock(m_lock);
    if (!locales.empty()) return QxStatus(OpcUa_BadInvalidArgument);
    locales = m_defaultLocales;
    return QxStatus(OpcUa_Good);
}

// Checks the whole list before storing it, so a refused locale leaves the previous defaults in
// force.
tagEnumStatusCode QxLocalizedTextManager::setDefaultLocales(const std::vector<std::string>& locales) {
    NaltoUtil::SyncLock lock(m_lock);
    for (const std::string& locale : locales) {
        const tagEnumStatusCode status = validateLocale(locale);
        if (QxStatusIsBad(status)) return status;
    }
    m_defaultLocales = locales;
    return QxStatus(OpcUa_Good);
}

// Id 0 keeps answering 1, since adding and releasing skip it; an id without a count gives 0.
unsigned int QxLocalizedTextManager::getReferenceCount(unsigned long long textId) const {
    NaltoUtil::SyncLock lock(m_lock);
    const auto found = m_referenceCounts.find(textId);
    return found == m_referenceCounts.end() ? 0 : found->second;
}

// Includes id 0, so a new manager answers 1.
size_t QxLocalizedTextManager::getTextIdCount() const {
    NaltoUtil::SyncLock lock(m_lock);
    return m_translations.size();
}
