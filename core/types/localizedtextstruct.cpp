/*
 * Ties each record to a set of translations in the localized text manager and keeps the reference
 * on that set balanced through copies, merges and clearing. A stack text becomes a translation in
 * the manager, and going back the manager picks the one that suits the preferred locales. The bits
 * for empty parts are reset whenever the id is replaced or a translation is defined or removed,
 * and are set again only after that step succeeded. The manager is looked up on each use and may
 * be null; methods that need it and return a status then give BadInternalError.
 */
#include "localizedtextstruct.h"

#include <string.h>

#include "core/application/qxlocalizedtextmanager.h"
#include "nalto_log.h"
#include "uahelper.h"

namespace {
QxLocalizedTextManager* Manager() { return QxLocalizedTextManager::instance(); }
tagEnumStatusCode NoManager() { return QxStatus(OpcUa_BadInternalError); }
}  // namespace

LocalizedTextStruct::LocalizedTextStruct(const std::string& text, const std::string& locale, unsigned int number)
    : LocalizedTextStruct() {
    // The id goes in as 0 and is filled by the manager. A constructor has no status to return, so
    // a caller who must know of a failure uses defineTranslation_API instead.
    if (Manager() != nullptr) Manager()->defineTranslation(m_textId, text, locale, number);
}

LocalizedTextStruct::LocalizedTextStruct(const std::string& text) : LocalizedTextStruct(text, std::string(), 0) {}

// Building a std::string from a null pointer is undefined, so null is replaced by "" first.
LocalizedTextStruct::LocalizedTextStruct(const char* text)
    : LocalizedTextStruct(std::string(text != nullptr ? text : ""), std::string(), 0) {}

// The new record starts with merge-on-copy 0, so copy construction shares the source's id and
// never merges.
LocalizedTextStruct::LocalizedTextStruct(const LocalizedTextStruct& other) : LocalizedTextStruct() {
    set(other, false);
}

// Unlike copy construction, this may merge: if this record has its merge-on-copy flag and the
// source came from the stack, the two need not be equal afterwards.
LocalizedTextStruct& LocalizedTextStruct::operator=(const LocalizedTextStruct& other) {
    set(other, false);
    return *this;
}

// The merge-on-copy flag is lost too, so a record that shall go on merging needs it set again
// after this call.
void LocalizedTextStruct::clear() {
    if (m_textId != 0 && Manager() != nullptr) Manager()->releaseReference(m_textId);
    m_textId = 0;
    m_fromStack = 0;
    m_mergeOnCopy = 0;
    m_emptyParts = 0;
}

int LocalizedTextStruct::compare(const LocalizedTextStruct* other) const {
    if (other == nullptr) return 1;
    // This order is not numeric: on a little-endian machine id 256 sorts before id 1, since its
    // lowest byte is 0. It serves for sorting and equality only.
    const int ids = memcmp(&m_textId, &other->m_textId, sizeof(m_textId));
    if (ids != 0) return ids;
    // The bits range from 0 to 3, so the difference cannot overflow; 1 against 3 gives -2.
    return static_cast<int>(m_emptyParts) - static_cast<int>(other->m_emptyParts);
}

tagEnumStatusCode LocalizedTextStruct::set(const OpcUa_LocalizedText& source, unsigned int number) {
    clear();
    // Set before anything can fail, so the flag also stays on a record whose text could not be
    // taken over.
    m_fromStack = 1;
    if (Manager() == nullptr) return NoManager();
    std::string locale, text;
    if (QxStatusIsBad(UaHelper::OpcUa_StringToTString(locale, &source.Locale)) ||
        QxStatusIsBad(UaHelper::OpcUa_StringToTString(text, &source.Text)))
        return QxStatus(OpcUa_Bad);
    const tagEnumStatusCode status = Manager()->defineTranslation(m_textId, text, locale, number);
    if (QxStatusIsBad(status)) return status;
    // A null locale and one of length 0 both arrive as an empty string, so the stack record itself
    // is asked. With both parts present and empty the bits add up to 3.
    if (locale.empty() && !OpcUa_String_IsNull(&source.Locale)) m_emptyParts |= EmptyLocalePresent;
    if (text.empty() && !OpcUa_String_IsNull(&source.Text)) m_emptyParts |= EmptyTextPresent;
    return status;
}

tagEnumStatusCode LocalizedTextStruct::get(OpcUa_LocalizedText& target,
                                           const std::vector<std::string>& preferredLocales) const {
    OpcUa_LocalizedText_Clear(&target);
    if (Manager() == nullptr) return NoManager();
    std::string text, locale;
    if (QxStatusIsBad(Manager()->getTranslation(m_textId, preferredLocales, text, locale)))
        return QxStatus(OpcUa_BadInternalError);
    // The text form keeps "" apart from null; the std::string one makes "" null.
    tagEnumStatusCode status =
        (m_emptyParts & EmptyLocalePresent) != 0 && locale.empty()
            ? UaHelper::SetUtf8OpcUa_String(&target.Locale, "")
            : UaHelper::SetUtf8OpcUa_String(&target.Locale, locale);
    // The text follows only if the locale was written. As with the locale, the bit counts only
    // while the translation found is itself empty.
    if (!QxStatusIsBad(status))
        status = (m_emptyParts & EmptyTextPresent) != 0 && text.empty()
                     ? UaHelper::SetUtf8OpcUa_String(&target.Text, "")
                     : UaHelper::SetUtf8OpcUa_String(&target.Text, text);
    // The locale may already be in the target when the text fails, so both are dropped.
    if (QxStatusIsBad(status)) OpcUa_LocalizedText_Clear(&target);
    return status;
}

tagEnumStatusCode LocalizedTextStruct::set(const LocalizedTextStruct& source, bool merge) {
    if (&source == this) return QxStatus(OpcUa_Good);
    if ((m_mergeOnCopy == 0 && !merge) || source.m_fromStack == 0) {
        // Sharing: the target refers to the source's set.
        const unsigned long long sourceId = source.m_textId;
        const unsigned char fromStack = source.m_fromStack;
        const unsigned char emptyParts = source.m_emptyParts;
        // The source's own reference keeps its set in use while this record lets go of the old id,
        // even if both had the same one.
        clear();
        m_fromStack = fromStack;
        const tagEnumStatusCode status = setTextId_API(sourceId);
        // setTextId_API zeroes these bits, so they can only be copied after it.
        if (!QxStatusIsBad(status)) m_emptyParts = emptyParts;
        return status;
    }
    // Merging: the source's one translation goes into this record's set.
    std::string text, locale;
    // Without preferred locales the manager chooses which translation is merged; other
    // translations of the source are not carried over.
    const tagEnumStatusCode status = source.getTranslation(text, locale);
    if (QxStatusIsBad(status)) return status;
    if (locale.empty() && text.empty()) {
        // No text at all: the value becomes the source's, an empty text or null.
        const tagEnumStatusCode cleared = setTextId_API(0);
        // Going through setTextId_API and not through clear keeps the merge-on-copy flag, so later
        // stack texts still merge.
        if (!QxStatusIsBad(cleared)) m_emptyParts = source.m_emptyParts;
        return cleared;
    }
    if (locale.empty()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "Setting text for default locale" << text);
        return defineTranslation_API(text, locale, 0);
    }
    // A locale with an empty text deletes that translation: with "en" and "de" in the set, writing
    // "de" with "" leaves "en" alone.
    if (text.empty()) return removeTranslation_API(locale);
    return defineTranslation_API(text, locale, 0);
}

tagEnumStatusCode LocalizedTextStruct::setTextId_API(unsigned long long textId) {
    QxLocalizedTextManager* manager = Manager();
    if (manager == nullptr) return NoManager();
    // The new reference is taken before the old one is released, so setting the id the record
    // already has never drops its last reference in between.
    tagEnumStatusCode status = manager->addReference(textId);
    if (QxStatusIsBad(status)) {
        manager->releaseReference(textId);
        return status;
    }
    status = manager->releaseReference(m_textId);
    // The old reference could not be given up, so the new one is returned and the record stays on
    // its old id.
    if (QxStatusIsBad(status)) {
        manager->releaseReference(textId);
        return status;
    }
    m_textId = textId;
    m_emptyParts = 0;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode LocalizedTextStruct::defineTranslation_API(const std::string& text, const std::string& locale,
                                                             unsigned int number) {
    if (Manager() == nullptr) return NoManager();
    // The bits describe a value as it came from the stack and no longer fit once the set is
    // edited. They are reset before the call, so also when it fails.
    m_emptyParts = 0;
    return Manager()->defineTranslation(m_textId, text, locale, number);
}

tagEnumStatusCode LocalizedTextStruct::removeTranslation_API(const std::string& locale) {
    if (Manager() == nullptr) return NoManager();
    m_emptyParts = 0;
    if (QxStatusIsBad(Manager()->removeTranslation(m_textId, locale))) return QxStatus(OpcUa_BadInternalError);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode LocalizedTextStruct::getTranslation(const std::vector<std::string>& preferredLocales,
                                                      std::string& text, std::string& locale) const {
    if (Manager() == nullptr) return NoManager();
    if (QxStatusIsBad(Manager()->getTranslation(m_textId, preferredLocales, text, locale)))
        return QxStatus(OpcUa_BadInternalError);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode LocalizedTextStruct::getTranslation(std::string& text, std::string& locale) const {
    return getTranslation(std::vector<std::string>(), text, locale);
}

tagEnumStatusCode LocalizedTextStruct::getTranslation_API(unsigned int count, const char* const* locales,
                                                          std::string& text, std::string& locale) const {
    std::vector<std::string> preferred;
    if (locales != nullptr) {
        preferred.reserve(count);
        // Null entries keep their place in the order of preference: {"de", null} becomes {"de",
        // ""}. With a null array the count is ignored and the list stays empty.
        for (unsigned int i = 0; i < count; ++i) preferred.push_back(locales[i] != nullptr ? locales[i] : "");
    }
    return getTranslation(preferred, text, locale);
}

tagEnumStatusCode LocalizedTextStruct::getAllTranslations(std::vector<std::string>& locales,
                                                          std::vector<std::string>& texts) const {
    if (Manager() == nullptr) return NoManager();
    // The manager takes the texts first and this method the locales; both are string vectors, so
    // the compiler would not notice a swap. As entries are appended, the caller's vectors must be
    // equally long on entry, or the size check fails.
    if (QxStatusIsBad(Manager()->getAllTranslations(m_textId, texts, locales)) || locales.size() != texts.size())
        return QxStatus(OpcUa_BadInternalError);
    return QxStatus(OpcUa_Good);
}

std::string LocalizedTextStruct::toString() const {
    std::string text;
    // Id 0 has no translations and skips the manager. After a failure the text is emptied, so a
    // partly built string is never returned.
    if (m_textId != 0 && Manager() != nullptr && QxStatusIsBad(Manager()->getTranslationsAsString(m_textId, text)))
        text.clear();
    return text;
}
