// Localized text records over the localized text manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/application/qxlocalizedtextmanager.h"
#include "core/types/localizedtextstruct.h"
#include "nalto_logger.h"
#include "stack/core/stack_test_support.h"
#include "core/types/uahelper.h"
#include "test_status.h"

namespace localizedtext_test {

namespace {

// Stores a copy of each logged event in order of arrival, so a test can inspect group, level and
// message after the appender has been removed from the logger.
class CapturingAppender : public NaltoUtil::LogAppender {
public:
    void log(const NaltoUtil::LogEvent& event) override { events.push_back(event); }
    void close() override {}
    std::vector<NaltoUtil::LogEvent> events;
};

// Gives each test a new text manager, so that ids and reference counts do not carry over. The
// records in a test body are destroyed before TearDown runs and can still release their references
// to a live manager.
class LocalizedText : public StackTest::Fixture {
protected:
    void SetUp() override { ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good); }
    void TearDown() override { QxLocalizedTextManager::destroy(); }

    QxLocalizedTextManager* manager() { return QxLocalizedTextManager::instance(); }

    // A record as it comes from the wire: converted from a stack LocalizedText.
    LocalizedTextStruct fromStack(const char* locale, const char* text) {
        OpcUa_LocalizedText stack;
        OpcUa_LocalizedText_Initialize(&stack);
        // A null argument gives a null stack string, which is how the tests build a record without
        // locale or text.
        UaHelper::SetUtf8OpcUa_String(&stack.Locale, locale);
        UaHelper::SetUtf8OpcUa_String(&stack.Text, text);
        LocalizedTextStruct record;
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_EQ(code(record.set(stack, 0)), OpcUa_Good);
        // The stack strings are gone before the record is used, so the record must not depend on
        // them.
        OpcUa_LocalizedText_Clear(&stack);
        return record;
    }

    // Returns locale and text in that order. A null stack string comes out as "", so callers
    // cannot tell the two apart.
    std::pair<std::string, std::string> toStack(const LocalizedTextStruct& record, std::vector<std::string> preferred) {
        OpcUa_LocalizedText stack;
        OpcUa_LocalizedText_Initialize(&stack);
        EXPECT_EQ(code(record.get(stack, preferred)), OpcUa_Good);
        std::pair<std::string, std::string> result;
        UaHelper::OpcUa_StringToTString(result.first, &stack.Locale);
        UaHelper::OpcUa_StringToTString(result.second, &stack.Text);
        OpcUa_LocalizedText_Clear(&stack);
        return result;
    }
};

TEST_F(LocalizedText, EqualSetsShareAnIdAndClearKeepsTheOther) {
    LocalizedTextStruct a("Motor", "de");
    LocalizedTextStruct b("Motor", "de");
    EXPECT_NE(a.getTextId(), 0u);
    EXPECT_TRUE(a == b);
    // The manager keeps one set for equal content: both records hold the same id, and the set
    // counts two references.
    EXPECT_EQ(manager()->getReferenceCount(a.getTextId()), 2u);
    // Gives up only b's reference; the set lives on for a.
    b.clear();
    EXPECT_EQ(b.getTextId(), 0u);
    EXPECT_EQ(a.toString(), "de: Motor;");
    EXPECT_EQ(LocalizedTextStruct().toString(), "");
    // Id 0 means no text, and a null text leads there even while a manager exists.
    EXPECT_EQ(LocalizedTextStruct(static_cast<const char*>(nullptr)).getTextId(), 0u);
    // The order compares the ids' bytes as stored: least significant byte first.
    LocalizedTextStruct low, high;
    // Stored, 0x0100 begins with byte 00 and 0x0001 with byte 01, so 256 sorts before 1.
    low.m_textId = 0x0100;
    high.m_textId = 0x0001;
    EXPECT_LT(low.compare(&high), 0);
    EXPECT_TRUE(low < high);
    low.m_textId = high.m_textId = 0;  // not counted references: leave them unreleased
}

TEST_F(LocalizedText, StackConversionsPickTheBestTranslation) {
    LocalizedTextStruct de = fromStack("de", "Motor");
    EXPECT_EQ(de.m_fromStack, 1);
    // Neither the preferred "en" nor the default "fr" exists in the set, so its only translation
    // is returned instead of nothing.
    manager()->setDefaultLocales({"fr"});
    EXPECT_EQ(toStack(de, {"en"}), std::make_pair(std::string("de"), std::string("Motor")));

    LocalizedTextStruct both("Engine", "en");
    ASSERT_EQ(code(both.defineTranslation_API("Motor", "de", 0)), OpcUa_Good);
    // There is no "de-AT" entry, so the language part "de" decides. The next check shows that the
    // case of a locale does not matter.
    EXPECT_EQ(toStack(both, {"de-AT"}), std::make_pair(std::string("de"), std::string("Motor")));
    EXPECT_EQ(toStack(both, {"EN"}), std::make_pair(std::string("en"), std::string("Engine")));
    // A null entry in the list of locales is passed over, and the next one is tried.
    const char* locales[] = {nullptr, "de"};
    std::string text, locale;
    ASSERT_EQ(code(both.getTranslation_API(2, locales, text, locale)), OpcUa_Good);
    EXPECT_EQ(text, "Motor");

    // A stack record with null locale and text gives id 0, still marked as from the stack.
    LocalizedTextStruct empty = fromStack(nullptr, nullptr);
    EXPECT_EQ(empty.getTextId(), 0u);
    EXPECT_EQ(empty.m_fromStack, 1);
    EXPECT_EQ(toStack(empty, {}), std::make_pair(std::string(), std::string()));
}

TEST_F(LocalizedText, SharingCopy) {
    LocalizedTextStruct source = fromStack("en", "Pump");
    LocalizedTextStruct target;
    target = source;
    EXPECT_EQ(target.getTextId(), source.getTextId());
    EXPECT_EQ(target.m_fromStack, 1);
    // Assignment shares the set: it copies the id and the from-stack mark and adds one reference.
    EXPECT_EQ(manager()->getReferenceCount(source.getTextId()), 2u);
    // Copying a record onto itself must not clear it first, as that would drop its own reference.
    EXPECT_EQ(code(target.set(target, true)), OpcUa_Good);  // itself
    EXPECT_EQ(manager()->getReferenceCount(source.getTextId()), 2u);
    // A target with merge-on-copy still shares a source that did not come from the stack.
    LocalizedTextStruct local("Valve", "en");
    // Merging needs a source that came from the stack. local was built in place, so its set is
    // shared although both the record's flag and the argument ask for a merge.
    target.m_mergeOnCopy = 1;
    ASSERT_EQ(code(target.set(local, true)), OpcUa_Good);
    EXPECT_EQ(target.getTextId(), local.getTextId());
    EXPECT_EQ(target.m_mergeOnCopy, 0);  // clear resets it
}

TEST_F(LocalizedText, MergingCopy) {
    LocalizedTextStruct target("Engine", "en");
    target.defineTranslation_API("Motor", "de", 0);
    const LocalizedTextStruct untouched = target;  // shares the old set, which must survive
    target.m_mergeOnCopy = 1;

    // The source's "de" text replaces the old one and "en" stays. The merged result is a different
    // set, because changing the shared one would alter untouched as well.
    ASSERT_EQ(code(target.set(fromStack("de", "Antrieb"), false)), OpcUa_Good);
    EXPECT_EQ(target.toString(), "de: Antrieb;en: Engine;");
    EXPECT_EQ(target.m_mergeOnCopy, 1);
    EXPECT_EQ(untouched.toString(), "de: Motor;en: Engine;");

    // An empty text with a locale removes that translation from the set.
    ASSERT_EQ(code(target.set(fromStack("de", ""), false)), OpcUa_Good);
    EXPECT_EQ(target.toString(), "en: Engine;");

    // The merge flag asks for merging on a record without merge-on-copy.
    LocalizedTextStruct plain("Engine", "en");
    ASSERT_EQ(code(plain.set(fromStack("fr", "Moteur"), true)), OpcUa_Good);
    EXPECT_EQ(plain.toString(), "en: Engine;fr: Moteur;");
    // Empty locale and text: no text.
    ASSERT_EQ(code(plain.set(fromStack(nullptr, nullptr), true)), OpcUa_Good);
    // Without locale and text the whole set is dropped, not just one translation.
    EXPECT_EQ(plain.getTextId(), 0u);

    NaltoUtil::Logger* logger = NaltoUtil::Logger::instance();
    CapturingAppender* appender = new CapturingAppender;
    ASSERT_TRUE(logger->addAppender(appender));
    // The logger is shared by the whole process, so its mask is saved and put back. Info tracing
    // is on only around the one call, which is why exactly one event is expected.
    const unsigned int savedMask = logger->groupMask(NaltoUtil::Logger::levelOrdinal(NaltoUtil::TraceLevel::Info));
    logger->enableTraceLevel(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::Info);
    ASSERT_EQ(code(target.set(fromStack("", "Standard"), false)), OpcUa_Good);
    logger->setGroupMask(NaltoUtil::Logger::levelOrdinal(NaltoUtil::TraceLevel::Info), savedMask);
    // The logger must let go of the appender before the test deletes it.
    logger->removeAppender(appender);
    ASSERT_EQ(appender->events.size(), 1u);
    // The two literals join without a space, so the message ends in "localeStandard".
    EXPECT_EQ(appender->events[0].message(), "Setting text for default locale" "Standard");
    EXPECT_EQ(appender->events[0].level(), NaltoUtil::TraceLevel::Info);
    EXPECT_EQ(appender->events[0].group(), NaltoUtil::TraceGroup::Core);
    delete appender;
    // The default-locale text is kept under an empty locale, which prints as nothing before the
    // colon.
    EXPECT_EQ(target.toString(), ": Standard;en: Engine;");
}

TEST_F(LocalizedText, SettingIdsCountsReferencesButNeverOnIdZero) {
    LocalizedTextStruct a("x", "en");
    const unsigned long long id = a.getTextId();
    LocalizedTextStruct b;
    // Moving between id 0 and a set many times neither loses the set nor touches id 0.
    for (int i = 0; i < 3; ++i) {
        // Taking the id adds a reference, making two with a's own; going back to 0 releases it
        // again.
        ASSERT_EQ(code(b.setTextId_API(id)), OpcUa_Good);
        EXPECT_EQ(manager()->getReferenceCount(id), 2u);
        ASSERT_EQ(code(b.setTextId_API(0)), OpcUa_Good);
        EXPECT_EQ(manager()->getReferenceCount(id), 1u);
    }
    EXPECT_TRUE(manager()->hasTranslations(0));
    // An id the manager does not know is refused, and the record stays at id 0.
    EXPECT_EQ(code(b.setTextId_API(987654)), OpcUa_BadNotFound);
    EXPECT_EQ(b.getTextId(), 0u);
    EXPECT_EQ(code(b.removeTranslation_API("en")), OpcUa_Good);
    std::vector<std::string> locales, texts;
    ASSERT_EQ(code(a.getAllTranslations(locales, texts)), OpcUa_Good);
    EXPECT_EQ(locales, std::vector<std::string>{"en"});
    EXPECT_EQ(texts, std::vector<std::string>{"x"});
}

TEST(LocalizedTextWithoutManager, AnswersBadInternalError) {
    // Plain TEST keeps the fixture from creating a manager; this also requires that earlier tests
    // have destroyed theirs.
    ASSERT_EQ(QxLocalizedTextManager::instance(), nullptr);
    // A constructor cannot return a status, so without a manager the text is dropped and the id is
    // 0.
    LocalizedTextStruct record("text", "en");
    EXPECT_EQ(record.getTextId(), 0u);
    EXPECT_EQ(code(record.defineTranslation_API("a", "b", 0)), OpcUa_BadInternalError);
    EXPECT_EQ(code(record.removeTranslation_API("b")), OpcUa_BadInternalError);
    EXPECT_EQ(code(record.setTextId_API(0)), OpcUa_BadInternalError);
    std::string text, locale;
    EXPECT_EQ(code(record.getTranslation(text, locale)), OpcUa_BadInternalError);
    OpcUa_LocalizedText stack;
    OpcUa_LocalizedText_Initialize(&stack);
    // The call fails, yet the record is marked as coming from the stack all the same.
    EXPECT_EQ(code(record.set(stack, 0)), OpcUa_BadInternalError);
    EXPECT_EQ(record.m_fromStack, 1);
    EXPECT_EQ(code(record.get(stack, {})), OpcUa_BadInternalError);
    EXPECT_EQ(record.toString(), "");
    // clear works without a manager and resets the mark.
    record.clear();
    EXPECT_EQ(record.m_fromStack, 0);
}

}  // namespace

}  // namespace localizedtext_test
