/* An OPC UA LocalizedText held as a reference into the localized text
 * manager: a 64-bit text id standing for a whole set of translations. The
 * record holds one reference of the manager on its id (none on id 0, the
 * empty set, which always exists). Copies share the id; a record with the
 * merge-on-copy flag instead merges a text that came from a stack record
 * into its own translations, so that a client writing one locale does not
 * erase the others.
 *
 * A translation set cannot say whether a text or locale that came from a
 * stack record was present with length 0 or absent: the record keeps that in
 * its own flags, so that a peer writing an empty text reads back an empty
 * text and a null one reads back null. */
#ifndef LOCALIZEDTEXTSTRUCT_H_
#define LOCALIZEDTEXTSTRUCT_H_

#include <string>
#include <vector>

#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT LocalizedTextStruct {
public:
    // Which empty parts of the stack record this value came from were present (length 0), not null.
    enum EmptyParts : unsigned char { EmptyLocalePresent = 1, EmptyTextPresent = 2 };

    LocalizedTextStruct() : m_textId(0), m_fromStack(0), m_mergeOnCopy(0), m_emptyParts(0) {}
    // With a manager: the text for that locale; without one: no text.
    LocalizedTextStruct(const std::string& text, const std::string& locale, unsigned int number = 0);
    explicit LocalizedTextStruct(const std::string& text);
    // A null text counts as empty.
    explicit LocalizedTextStruct(const char* text);
    LocalizedTextStruct(const LocalizedTextStruct& other);
    ~LocalizedTextStruct() { clear(); }
    LocalizedTextStruct& operator=(const LocalizedTextStruct& other);

    // Releases the reference on the id; id 0 and every flag 0.
    void clear();

    /* The ids' 8 bytes as stored, compared byte by byte (result passed on);
     * equal ids are ordered by their empty parts, so that an empty text and
     * a null one are never equal. */
    int compare(const LocalizedTextStruct* other) const;
    bool operator==(const LocalizedTextStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const LocalizedTextStruct& other) const { return compare(&other) != 0; }
    bool operator<(const LocalizedTextStruct& other) const { return compare(&other) < 0; }
    bool operator>(const LocalizedTextStruct& other) const { return compare(&other) > 0; }

    /* From the stack record: the from-stack flag is set, the one translation
     * defined on id 0 and the parts present with length 0 noted.
     * BadInternalError without a manager. */
    tagEnumStatusCode set(const OpcUa_LocalizedText& source, unsigned int number);
    /* The translation that best matches the preferred locales. An empty
     * locale or text goes out null unless the value came from a stack record
     * in which that part was present. */
    tagEnumStatusCode get(OpcUa_LocalizedText& target, const std::vector<std::string>& preferredLocales) const;
    /* Shares the source's id, or, when this record has its merge-on-copy
     * flag or merge is true and the source came from a stack record, merges
     * the source's translation into this record's set. */
    tagEnumStatusCode set(const LocalizedTextStruct& source, bool merge);
    tagEnumStatusCode get(LocalizedTextStruct& other) const { return other.set(*this, false); }

    // Refers to the given id: a reference on it, the old one released; no empty parts noted.
    tagEnumStatusCode setTextId_API(unsigned long long textId);
    unsigned long long getTextId() const { return m_textId; }
    tagEnumStatusCode defineTranslation_API(const std::string& text, const std::string& locale, unsigned int number);
    // Every failure is BadInternalError.
    tagEnumStatusCode removeTranslation_API(const std::string& locale);
    tagEnumStatusCode getTranslation(const std::vector<std::string>& preferredLocales, std::string& text,
                                     std::string& locale) const;
    tagEnumStatusCode getTranslation(std::string& text, std::string& locale) const;
    // A null entry counts as the empty locale.
    tagEnumStatusCode getTranslation_API(unsigned int count, const char* const* locales, std::string& text,
                                         std::string& locale) const;
    // Appends every locale and its text, in locale order.
    tagEnumStatusCode getAllTranslations(std::vector<std::string>& locales, std::vector<std::string>& texts) const;
    tagEnumStatusCode getAllTranslations_API(std::vector<std::string>& locales, std::vector<std::string>& texts) const {
        return getAllTranslations(locales, texts);
    }
    // "<locale>: <text>;" per translation; "" for no text.
    std::string toString() const;

    unsigned long long m_textId;
    unsigned char m_fromStack;
    unsigned char m_mergeOnCopy;
    unsigned char m_emptyParts;  // EmptyParts bits
};

#endif
