/* Test helpers of the NodeSet2 import's readers: an XML snippet read through
 * libxml2's pull reader with the options of the document reader, standing
 * on the snippet's first element; the translations of a localized text; a
 * suite fixture that loads the library once. */
#ifndef TESTS_API_NODESET2_READER_H_
#define TESTS_API_NODESET2_READER_H_

#include <gtest/gtest.h>
#include <libxml/xmlreader.h>

#include <map>
#include <string>

#include "api/pellux.h"
#include "capi/QxValueTypesApi.h"
#include "core/types/localizedtextstruct.h"
#include "nodeset2/UaParserSupport.h"
#include "utils/qx_memory.h"

namespace Nodeset2Reader {

// The library loaded once for a suite: localized texts and record locks need it.
class LoadedSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr), 0u); }
    static void TearDownTestSuite() { EXPECT_EQ(Velquin::unloadPellux(), 0u); }
};

class Snippet {
public:
    /* body inside an element whose default namespace is ns; the reader
     * stands on body's first element (or on the wrapper's end). */
    Snippet(const std::string& body, const char* ns)
        : m_text("<W xmlns=\"" + std::string(ns) + "\">" + body + "</W>"),
          m_reader(xmlReaderForMemory(m_text.data(), static_cast<int>(m_text.size()), nullptr, nullptr,
                                      XML_PARSE_NOBLANKS | XML_PARSE_NONET)) {
        xmlTextReaderRead(m_reader);  // W
        ModelDesigner::NodeSet2Import::UaParserSupport::consumeXmlNode(m_reader);
    }
    ~Snippet() { xmlFreeTextReader(m_reader); }
    Snippet(const Snippet&) = delete;
    Snippet& operator=(const Snippet&) = delete;

    xmlTextReaderPtr reader() const { return m_reader; }
    // Where the reader stands: "<Name>", "</Name>", "<Name/>", "text" or "other".
    std::string at() const {
        const xmlChar* name = xmlTextReaderConstLocalName(m_reader);
        std::string local = name == nullptr ? "" : reinterpret_cast<const char*>(name);
        switch (xmlTextReaderNodeType(m_reader)) {
        case 1: return xmlTextReaderIsEmptyElement(m_reader) == 1 ? "<" + local + "/>" : "<" + local + ">";
        case 15: return "</" + local + ">";
        case 3: return "text";
        default: return "other";
        }
    }

private:
    std::string m_text;
    xmlTextReaderPtr m_reader;
};

inline std::map<std::string, std::string> Translations(const LocalizedTextStruct& text) {
    std::map<std::string, std::string> out;
    char** translations = nullptr;
    char** locales = nullptr;
    uint64_t translationCount = 0;
    uint64_t localeCount = 0;
    if (QxLocalizedTextGetAllTranslations(&text, &translations, &translationCount, &locales, &localeCount) != 0) {
        return out;
    }
    for (uint64_t i = 0; i < translationCount && i < localeCount; ++i) {
        out[locales[i] == nullptr ? "" : locales[i]] = translations[i] == nullptr ? "" : translations[i];
    }
    for (uint64_t i = 0; i < translationCount; ++i) QxFreeMemory(translations[i]);
    for (uint64_t i = 0; i < localeCount; ++i) QxFreeMemory(locales[i]);
    QxFreeMemory(translations);
    QxFreeMemory(locales);
    return out;
}

}  // namespace Nodeset2Reader

#endif
