// The localized text manager: interning, reference counts and the choice of a translation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxlocalizedtextmanager.h"
#include "utils/log_capture.h"
#include "utils/watchdog.h"
#include "test_status.h"

namespace localizedtextmanager_test {

namespace {

class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good);
        m = QxLocalizedTextManager::instance();
    }
    void TearDown() override { QxLocalizedTextManager::destroy(); }

    unsigned long long define(std::vector<std::pair<std::string, std::string>> localeTexts) {
        unsigned long long id = 0;
        for (const auto& lt : localeTexts) EXPECT_EQ(code(m->defineTranslation(id, lt.second, lt.first, 0)), OpcUa_Good);
        return id;
    }

    QxLocalizedTextManager* m = nullptr;
};

TEST_F(Manager, EqualSetsShareOneCountedId) {
    EXPECT_EQ(m->getTextIdCount(), 1u);  // id 0, the empty set
    const unsigned long long a = define({{"en", "Motor"}});
    const unsigned long long b = define({{"en", "Motor"}});
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(m->getReferenceCount(a), 2u);
    // Case matters in the texts and in the set's locales: de and DE are different sets.
    EXPECT_NE(define({{"en", "motor"}}), a);
    const unsigned long long de = define({{"de", "x"}});
    const unsigned long long DE = define({{"DE", "x"}});
    EXPECT_NE(de, DE);
    // Within one set de and DE are one entry; the entry keeps the locale first stored.
    unsigned long long id = define({{"de", "eins"}});
    ASSERT_EQ(code(m->defineTranslation(id, "zwei", "DE", 0)), OpcUa_Good);
    std::vector<std::string> texts, locales;
    ASSERT_EQ(code(m->getAllTranslations(id, texts, locales)), OpcUa_Good);
    EXPECT_EQ(texts, std::vector<std::string>{"zwei"});
    EXPECT_EQ(locales, std::vector<std::string>{"de"});

    ASSERT_EQ(code(m->releaseReference(a)), OpcUa_Good);
    EXPECT_TRUE(m->hasTranslations(a));
    ASSERT_EQ(code(m->releaseReference(a)), OpcUa_Good);
    EXPECT_FALSE(m->hasTranslations(a));
    EXPECT_EQ(code(m->releaseReference(a)), OpcUa_BadNotFound);
    EXPECT_EQ(code(m->addReference(a)), OpcUa_BadNotFound);
    // Ids are never reused.
    EXPECT_GT(define({{"en", "Motor"}}), id);
}

TEST_F(Manager, IdZeroIsNeverCountedNorReleased) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(code(m->releaseReference(0)), OpcUa_Good);
        EXPECT_EQ(code(m->addReference(0)), OpcUa_Good);
        EXPECT_EQ(code(m->releaseReference(0)), OpcUa_Good);
    }
    EXPECT_TRUE(m->hasTranslations(0));
    unsigned long long id = 0;
    EXPECT_EQ(code(m->defineTranslation(id, "", "", 0)), OpcUa_Good);
    EXPECT_EQ(id, 0u);
    // Removing the last translation lands on id 0, which still exists.
    id = define({{"en", "x"}});
    const unsigned long long old = id;
    ASSERT_EQ(code(m->removeTranslation(id, "EN")), OpcUa_Good);
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(m->hasTranslations(old));
    EXPECT_TRUE(m->hasTranslations(0));
    std::string text = "unchanged", locale = "unchanged";
    EXPECT_EQ(code(m->getTranslation(0, {"en"}, text, locale)), OpcUa_Good);
    EXPECT_EQ(text, "");
    EXPECT_EQ(locale, "");
}

TEST_F(Manager, DefineAndRemoveMoveTheValue) {
    unsigned long long id = 0;
    ASSERT_EQ(code(m->defineTranslation(id, "Hello", "", 0)), OpcUa_Good);
    const unsigned long long first = id;
    ASSERT_EQ(code(m->defineTranslation(id, "Hallo", "de", 0)), OpcUa_Good);
    EXPECT_NE(id, first);
    EXPECT_FALSE(m->hasTranslations(first));  // nothing else held it
    std::string all;
    ASSERT_EQ(code(m->getTranslationsAsString(id, all)), OpcUa_Good);
    EXPECT_EQ(all, ": Hello;de: Hallo;");
    const unsigned long long before = id;
    EXPECT_EQ(code(m->removeTranslation(id, "fr")), OpcUa_Good);
    EXPECT_EQ(id, before);
    unsigned long long unknown = 12345;
    EXPECT_EQ(code(m->defineTranslation(unknown, "x", "en", 0)), OpcUa_BadNotFound);
    EXPECT_EQ(unknown, 12345u);
    EXPECT_EQ(code(m->removeTranslation(unknown, "en")), OpcUa_BadNotFound);
    all = "kept";
    EXPECT_EQ(code(m->getTranslationsAsString(unknown, all)), OpcUa_BadNotFound);
    EXPECT_EQ(all, "kept");
}

TEST_F(Manager, TranslationChoice) {
    ASSERT_EQ(code(m->setDefaultLocales({"fr"})), OpcUa_Good);
    const unsigned long long id = define({{"en", "Engine"}, {"de-DE", "Motor"}, {"fr-CA", "Moteur"}, {"ab", "first"}});
    const unsigned long long deOnly = define({{"de", "Motor"}});
    struct Case {
        unsigned long long id;
        std::vector<std::string> preferred;
        const char* locale;
    } cases[] = {
        {id, {"EN"}, "en"},                 // exact, without regard to case
        {id, {"de-AT", "en"}, "en"},        // the exact pass over all preferences comes first
        {id, {"de-AT"}, "de-DE"},           // then the two-letter prefix
        {id, {"DE-at"}, "fr-CA"},           // the prefix pass minds case; then the default locales
        {id, {"x"}, "fr-CA"},               // a one-letter preference has no prefix
        {id, {}, "fr-CA"},
        {deOnly, {"de-AT"}, "de"},
        {deOnly, {"en"}, "de"},             // nothing matches: the first in locale order
    };
    for (const Case& c : cases) {
        std::string text, locale;
        ASSERT_EQ(code(m->getTranslation(c.id, c.preferred, text, locale)), OpcUa_Good);
        EXPECT_EQ(locale, c.locale) << (c.preferred.empty() ? "" : c.preferred[0]);
    }
    m->setDefaultLocales({});
    std::string text, locale;
    ASSERT_EQ(code(m->getTranslation(id, {"zz"}, text, locale)), OpcUa_Good);
    EXPECT_EQ(locale, "ab");
    EXPECT_EQ(text, "first");
    EXPECT_EQ(code(m->getTranslation(99999, {}, text, locale)), OpcUa_BadNotFound);

    std::vector<std::string> defaults{"left"};
    EXPECT_EQ(code(m->getDefaultLocales(defaults)), OpcUa_BadInvalidArgument);
}

TEST_F(Manager, SetsWithTheSameHashStayApart) {
    // hash = hash * 33 + byte: "aB" (97, 66) and "b!" (98, 33) give the same hash.
    const unsigned long long aB = define({{"en", "aB"}});
    const unsigned long long bBang = define({{"en", "b!"}});
    EXPECT_NE(aB, bBang);
    EXPECT_EQ(define({{"en", "aB"}}), aB);
    EXPECT_EQ(define({{"en", "b!"}}), bBang);
    // Releasing one leaves the other findable under the shared hash.
    m->releaseReference(aB);
    m->releaseReference(aB);
    EXPECT_FALSE(m->hasTranslations(aB));
    EXPECT_EQ(define({{"en", "b!"}}), bBang);
    EXPECT_EQ(m->getReferenceCount(bBang), 3u);
    // Texts with bytes above 0x7f hash as signed bytes; they intern all the same.
    const unsigned long long umlaut = define({{"de", "\xc3\xbc"}});
    EXPECT_EQ(define({{"de", "\xc3\xbc"}}), umlaut);
}

TEST(ManagerSingleton, CreateAndDestroyOnce) {
    EXPECT_EQ(QxLocalizedTextManager::instance(), nullptr);
    EXPECT_EQ(code(QxLocalizedTextManager::destroy()), OpcUa_BadInternalError);
    ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good);
    EXPECT_EQ(code(QxLocalizedTextManager::create()), OpcUa_BadInternalError);
    EXPECT_EQ(code(QxLocalizedTextManager::destroy()), OpcUa_Good);
    EXPECT_EQ(QxLocalizedTextManager::instance(), nullptr);
}

}  // namespace

namespace {

// One step on a value's text id, and what the manager must answer.
struct Step {
    const char* what;
    char op;  // 'd' define, 'r' remove, '+' add reference, '-' release reference
    int value;  // which of the test's values
    const char* text;
    const char* locale;
    unsigned int status;
    unsigned long long id;  // the value's id afterwards
    unsigned int count;     // that id's reference count afterwards (0: forgotten)
};

}  // namespace

TEST_F(Manager, DefineRemoveAndReferenceTable) {
    LogCapture log;
    unsigned long long values[5] = {0, 0, 0, 0, 99};
    const Step steps[] = {
        {"a new set gets id 1", 'd', 0, "a", "en", OpcUa_Good, 1, 1},
        {"an equal set shares it", 'd', 1, "a", "en", OpcUa_Good, 1, 2},
        {"a second locale moves the value", 'd', 1, "b", "de", OpcUa_Good, 2, 1},
        {"the first id keeps one reference", '+', 0, "", "", OpcUa_Good, 1, 2},
        {"and loses it again", '-', 0, "", "", OpcUa_Good, 1, 1},
        {"a third set", 'd', 2, "x", "de", OpcUa_Good, 3, 1},
        {"DE is de within a set: the old id goes", 'd', 2, "y", "DE", OpcUa_Good, 4, 1},
        {"DE and de make different sets", 'd', 3, "y", "DE", OpcUa_Good, 5, 1},
        {"removing the last translation gives id 0", 'r', 0, "", "EN", OpcUa_Good, 0, 0},
        {"removing an absent locale keeps the id", 'r', 1, "", "fr", OpcUa_Good, 2, 1},
        {"an empty text under an existing locale is kept", 'd', 1, "", "de", OpcUa_Good, 6, 1},
        {"unknown id: define", 'd', 4, "t", "en", OpcUa_BadNotFound, 99, 0},
        {"unknown id: remove", 'r', 4, "", "en", OpcUa_BadNotFound, 99, 0},
        {"unknown id: reference", '+', 4, "", "", OpcUa_BadNotFound, 99, 0},
        {"unknown id: release", '-', 4, "", "", OpcUa_BadNotFound, 99, 0},
        {"ids are never reused", 'd', 0, "a", "en", OpcUa_Good, 7, 1},
    };
    for (const Step& step : steps) {
        unsigned long long& id = values[step.value];
        tagEnumStatusCode status = QxStatus(OpcUa_Good);
        switch (step.op) {
            case 'd': status = m->defineTranslation(id, step.text, step.locale, 0); break;
            case 'r': status = m->removeTranslation(id, step.locale); break;
            case '+': status = m->addReference(id); break;
            case '-': status = m->releaseReference(id); break;
        }
        EXPECT_EQ(code(status), step.status) << step.what;
        EXPECT_EQ(id, step.id) << step.what;
        EXPECT_EQ(m->getReferenceCount(id), id == 0 ? 1u : step.count) << step.what;
        EXPECT_EQ(m->hasTranslations(id), id == 0 || step.count > 0) << step.what;
    }
    EXPECT_FALSE(m->hasTranslations(3));  // left behind by the move to id 4
    EXPECT_FALSE(m->hasTranslations(1));
    std::vector<std::string> texts{"kept"}, locales{"kept"};
    ASSERT_EQ(code(m->getAllTranslations(values[1], texts, locales)), OpcUa_Good);
    EXPECT_EQ(texts, (std::vector<std::string>{"kept", "", "a"}));  // appended, in locale order
    EXPECT_EQ(locales, (std::vector<std::string>{"kept", "de", "en"}));
    EXPECT_EQ(code(m->getAllTranslations(99, texts, locales)), OpcUa_BadNotFound);
    EXPECT_EQ(texts.size(), 3u);
    std::string text, locale;
    EXPECT_EQ(code(m->getTranslation(99, {}, text, locale)), OpcUa_BadNotFound);
    EXPECT_TRUE(log.records().empty());  // the manager writes no log record
}

TEST_F(Manager, HashOfTheSampleSets) {
    EXPECT_EQ(m->getHash({}), 5381u);
    EXPECT_EQ(m->getHash({{"en", "a"}}), 193490713u);
    EXPECT_EQ(m->getHash({{"de", "\xc3\xa4"}}), 6385142485u);
    // Locale then text, pair after pair: moving a byte from locale to text keeps the hash; the set's identity does not.
    EXPECT_EQ(m->getHash({{"ab", "c"}}), m->getHash({{"a", "bc"}}));
}

TEST_F(Manager, DefaultLocalesAreCopiedAndReplacedWhole) {
    std::vector<std::string> out;
    ASSERT_EQ(code(m->getDefaultLocales(out)), OpcUa_Good);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(code(m->setDefaultLocales({"de", "", "de", "en-US"})), OpcUa_Good);  // duplicates and empty kept
    ASSERT_EQ(code(m->getDefaultLocales(out)), OpcUa_Good);
    EXPECT_EQ(out, (std::vector<std::string>{"de", "", "de", "en-US"}));
    EXPECT_EQ(code(m->getDefaultLocales(out)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(m->setDefaultLocales({})), OpcUa_Good);
    out.clear();
    ASSERT_EQ(code(m->getDefaultLocales(out)), OpcUa_Good);
    EXPECT_TRUE(out.empty());
}

// Values defined and released on several threads at once leave nothing but id 0.
TEST_F(Manager, ConcurrentDefineAndReleaseLeaveOnlyIdZero) {
    Watchdog watchdog("ConcurrentDefineAndReleaseLeaveOnlyIdZero", std::chrono::seconds(120));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 500; ++i) {
                unsigned long long id = 0;
                // Shared sets (the same on every thread) and sets of this thread's own.
                EXPECT_EQ(code(m->defineTranslation(id, "shared " + std::to_string(i % 7), "en", 0)), OpcUa_Good);
                EXPECT_EQ(code(m->defineTranslation(id, "eigen " + std::to_string(t), "de", 0)), OpcUa_Good);
                unsigned long long copy = id;
                EXPECT_EQ(code(m->addReference(copy)), OpcUa_Good);
                EXPECT_EQ(code(m->removeTranslation(copy, "de")), OpcUa_Good);
                EXPECT_EQ(code(m->releaseReference(copy)), OpcUa_Good);
                EXPECT_EQ(code(m->releaseReference(id)), OpcUa_Good);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(m->getTextIdCount(), 1u);
    EXPECT_TRUE(m->hasTranslations(0));
}

}  // namespace localizedtextmanager_test
