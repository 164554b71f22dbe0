/* The localized text manager: the process-wide store of the translation sets
 * behind the core's localized texts. A localized text value holds only a
 * 64-bit text id; the manager keeps each set of translations (locale to
 * text) once, under one id, with a reference count per id. Changing a
 * translation moves the value to the id of the changed set; a shared set is
 * never edited. Id 0 is the empty set and always exists: references on it
 * are not counted.
 *
 * The statics create it at library start and destroy it at library end.
 * Every public operation takes the manager's recursive lock. */
#ifndef QXLOCALIZEDTEXTMANAGER_H_
#define QXLOCALIZEDTEXTMANAGER_H_

#include <map>
#include <string>
#include <vector>

#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QxLocalizedTextManager {
public:
    // Locales are keys without regard to case: en-US and EN-us are one entry.
    struct OSTRIK_EXPORT CaseInsensitive_less {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    typedef std::map<std::string, std::string, CaseInsensitive_less> TranslationSet;

    // Good, or BadInternalError when the manager already exists.
    static tagEnumStatusCode create();
    // Good, or BadInternalError when there is none.
    static tagEnumStatusCode destroy();
    // The manager or null; read without a lock.
    static QxLocalizedTextManager* instance() { return s_instance; }

    virtual ~QxLocalizedTextManager();

    /* Moves textId to the set of its translations with this locale's text
     * added or replaced, reusing the id of an equal set; takes a reference on
     * the new id and drops one from the old. Id 0 with empty text and locale
     * changes nothing. BadNotFound for an unknown id. The number is not used. */
    tagEnumStatusCode defineTranslation(unsigned long long& textId, const std::string& text,
                                        const std::string& locale, unsigned int number);
    // Moves textId to its set without this locale; an empty set is id 0.
    tagEnumStatusCode removeTranslation(unsigned long long& textId, const std::string& locale);
    // Id 0: Good without counting. BadNotFound for an unknown id.
    tagEnumStatusCode addReference(unsigned long long textId);
    // Id 0: Good. The set of an id whose count reaches 0 is forgotten.
    tagEnumStatusCode releaseReference(unsigned long long textId);

    /* The translation for the first preferred locale present (without regard
     * to case), else the first whose two-letter prefix matches a preferred
     * locale's, else the same over the default locales, else the first in
     * locale order; empty text and locale for id 0. BadNotFound for an
     * unknown id. */
    tagEnumStatusCode getTranslation(unsigned long long textId, const std::vector<std::string>& preferredLocales,
                                     std::string& text, std::string& locale) const;
    /* The same pick, answered as the manager's own strings (no copy), both
     * null for an empty set. For a caller that holds runLock() across the
     * call and every read of them: the lock keeps the set from being
     * changed or forgotten meanwhile; once it is let go they may dangle. */
    tagEnumStatusCode findTranslation(unsigned long long textId, const std::vector<std::string>& preferredLocales,
                                      const std::string*& text, const std::string*& locale) const;
    // Appends every text and its locale, in locale order.
    tagEnumStatusCode getAllTranslations(unsigned long long textId, std::vector<std::string>& texts,
                                         std::vector<std::string>& locales) const;
    // "<locale>: <text>;" for each translation in locale order; "" for id 0.
    tagEnumStatusCode getTranslationsAsString(unsigned long long textId, std::string& text);
    bool hasTranslations(unsigned long long textId) const;
    /* The characters the set holds, each locale and text with its end (0
     * for id 0 and an unknown id): for budgets of held memory, where a
     * peer's texts are stored here and not in the records that name them. */
    unsigned long long getTranslationBytes(unsigned long long textId) const;
    // The output must be empty (BadInvalidArgument otherwise).
    tagEnumStatusCode getDefaultLocales(std::vector<std::string>& locales) const;
    tagEnumStatusCode setDefaultLocales(const std::vector<std::string>& locales);

    // The reference count of an id (0 for an unknown id); for diagnostics.
    unsigned int getReferenceCount(unsigned long long textId) const;
    // The number of known ids, id 0 included.
    size_t getTextIdCount() const;
    /* The manager's lock, for a caller that makes a run of calls at once
     * (each then re-enters it inline): held with no other lock taken under
     * it, across nothing but these calls and memory work (a Browse's
     * descriptions of one batch of references, its response's texts). */
    NaltoUtil::Sync* runLock() const { return &m_lock; }
    // The hash under which the index keeps a set; for diagnostics.
    unsigned long long getHash(const TranslationSet& set) const { return hash(set); }

private:
    QxLocalizedTextManager();
    QxLocalizedTextManager(const QxLocalizedTextManager&) = delete;
    QxLocalizedTextManager& operator=(const QxLocalizedTextManager&) = delete;

    // Internal operations: the caller holds the lock.
    tagEnumStatusCode defineTranslations(unsigned long long& textId, const TranslationSet& set, unsigned int number);
    tagEnumStatusCode lookupTextId(const TranslationSet& set, unsigned long long& textId) const;
    tagEnumStatusCode addTranslations(unsigned long long textId, const TranslationSet& set);
    tagEnumStatusCode removeTranslations(unsigned long long textId);
    tagEnumStatusCode replaceTranslations(unsigned long long textId, const TranslationSet& set);
    tagEnumStatusCode findTranslationNoLock(unsigned long long textId, const std::vector<std::string>& preferredLocales,
                                            const std::string*& text, const std::string*& locale) const;
    // The matching entry of the set, or null.
    const TranslationSet::value_type* getBestMatchingTranslation(const std::vector<std::string>& preferredLocales,
                                                                 const TranslationSet& set) const;
    unsigned long long hash(const TranslationSet& set) const;
    tagEnumStatusCode validateLocale(const std::string& locale) const;
    void eraseHashEntry(unsigned long long textId, const TranslationSet& set);

    std::map<unsigned long long, TranslationSet> m_translations;
    std::multimap<unsigned long long, unsigned long long> m_hashIndex;
    std::map<unsigned long long, unsigned int> m_referenceCounts;
    unsigned long long m_nextTextId;
    std::vector<std::string> m_defaultLocales;
    mutable NaltoUtil::Sync m_lock;

    static QxLocalizedTextManager* s_instance;
};

#endif
