// LocalizedText, NumericRange, DataValue, DiagnosticInfo and StringTable of the object interface.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/values/datavalue.h"
#include "api/values/diagnosticinfo.h"
#include "api/values/localizedtext.h"
#include "api/values/numericrange.h"
#include "api/values/stringtable.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxDiagnosticInfo.h"
#include "qx_memory.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"

namespace valueclasses_texts_test {

using namespace Velquin;

// These are plain unsigned ints, so an EXPECT_EQ against a result of code() or of a C call has the
// same type on this side.
const unsigned int cGood = OpcUa_Good;
const unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
const unsigned int cInvalidState = OpcUa_BadInvalidState;
const unsigned int cIndexRangeInvalid = OpcUa_BadIndexRangeInvalid;
const unsigned int cNotFound = OpcUa_BadNotFound;
const unsigned int cInternalError = OpcUa_BadInternalError;

// The stack and the statics up, as QxInit makes them (locks and the localized text manager).
class ValueClassesUp : public StackTest::Fixture {
protected:
    void SetUp() override {
        // The root pointer is static and outlives a single test, so it is set to null before the
        // statics come up.
        QxServerAddressSpaceRoot::m_instance = nullptr;
        // A failed ASSERT in SetUp makes gtest skip the test body but still run TearDown, so
        // TearDown has to cope with an init that did not succeed.
        ASSERT_EQ(code(::Statics::init()), OpcUa_Good);
    }
    void TearDown() override {
        // The root goes while the statics are still up, then the pointer is reset, and the statics
        // come down last. This is the reverse of the order in SetUp.
        QxServerAddressSpaceRoot::destroy();
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ::Statics::uninit();
    }
};

// Each pair holds the text first and the locale second. A vector also keeps the order and any
// duplicates of the returned list, so a comparison checks both.
typedef std::vector<std::pair<std::string, std::string>> Translations;

// Reads a text's translations as pairs that one EXPECT_EQ can compare. Both vectors start with a
// stale entry, so a getAllTranslations that appended instead of replacing would show up as an
// extra pair. The loop stops at the shorter vector, so no index runs past an end.
Translations allOf(const ILocalizedText& text) {
    std::vector<std::string> texts{"stale"};
    std::vector<std::string> locales{"stale"};
    EXPECT_EQ(code(text.getAllTranslations(texts, locales)), cGood);
    Translations pairs;
    for (size_t i = 0; i < texts.size() && i < locales.size(); ++i) pairs.emplace_back(texts[i], locales[i]);
    return pairs;
}

// ---- LocalizedText --------------------------------------------------------

TEST_F(ValueClassesUp, LocalizedTextTranslations) {
    // A new value holds no translation at all. Its list has length zero and is not one pair of two
    // empty strings; compare the bare setText in the next test, which does make such an entry.
    const LocalizedText empty;
    EXPECT_EQ(empty.getText(), "");
    EXPECT_EQ(empty.getLocale(), "");
    EXPECT_TRUE(allOf(empty).empty());

    LocalizedText text("Hello", "en");
    EXPECT_EQ(text.getText(), "Hello");
    EXPECT_EQ(text.getLocale(), "en");
    EXPECT_EQ(code(text.defineTranslation("Hallo", "de")), cGood);
    // "de" was defined second yet comes first, so the list does not follow the order of
    // definition.
    EXPECT_EQ(allOf(text), (Translations{{"Hallo", "de"}, {"Hello", "en"}}));
    // Another spelling of a locale replaces its text and keeps the first spelling.
    EXPECT_EQ(code(text.defineTranslation("Hi", "EN")), cGood);
    EXPECT_EQ(allOf(text), (Translations{{"Hallo", "de"}, {"Hi", "en"}}));

    std::string chosen, chosenLocale;
    // The locales are tried in the order given: "fr" is not held, so the answer comes from "de",
    // and both the text and the locale that was really used are handed out.
    EXPECT_EQ(code(text.getTranslation({"fr", "de"}, chosen, chosenLocale)), cGood);
    EXPECT_EQ(chosen, "Hallo");
    EXPECT_EQ(chosenLocale, "de");

    // Removing a locale the value does not hold changes nothing.
    const LocalizedText before(text);
    EXPECT_EQ(code(text.removeTranslation("fr")), cGood);
    EXPECT_TRUE(text == before);
    EXPECT_EQ(code(text.removeTranslation("de")), cGood);
    EXPECT_EQ(allOf(text), (Translations{{"Hi", "en"}}));
    // The copy was taken while "de" was still there, so it still holds Hallo and Hi after the
    // original dropped one.
    EXPECT_EQ(allOf(before).size(), 2u) << "a copy shares an id, never a change";
}

TEST_F(ValueClassesUp, LocalizedTextSetTextAndLocaleLeaveOneTranslation) {
    LocalizedText text("Hello", "en");
    text.defineTranslation("Hallo", "de");
    // Which of the two translations the value answers with is read here and not assumed. setText
    // keeps that locale and drops the other translation: if it is "en", the single pair left is
    // Neu and en.
    const std::string locale = text.getLocale();
    const std::string other = locale == "en" ? "de" : "en";
    text.setText("Neu");
    EXPECT_EQ(allOf(text), (Translations{{"Neu", locale}}));
    // setLocale is the counterpart: it keeps the text and swaps the locale, again leaving one
    // pair.
    text.setLocale("fr");
    EXPECT_EQ(allOf(text), (Translations{{"Neu", "fr"}}));
    LocalizedText fresh;
    // With no locale to keep, setText stores the text under an empty one, so the list has one
    // entry and not none.
    fresh.setText("bare");
    EXPECT_EQ(allOf(fresh), (Translations{{"bare", ""}}));
}

TEST_F(ValueClassesUp, LocalizedTextCopiesShareButNeverSeeChanges) {
    LocalizedText text("Hello", "en");
    LocalizedText copy(text);
    EXPECT_TRUE(copy == text);
    EXPECT_EQ(code(copy.defineTranslation("Hallo", "de")), cGood);
    EXPECT_TRUE(copy != text);
    EXPECT_EQ(allOf(text), (Translations{{"Hello", "en"}}));
    // Built separately from the same translation: one id, equal.
    const LocalizedText again("Hello", "en");
    EXPECT_EQ(text.compare(again), 0);
    // A null source is reported as a bad argument, while compare has no status to return and
    // answers -1 for null.
    EXPECT_EQ(code(text.set(nullptr)), cInvalidArgument);
    EXPECT_EQ(text.compare(nullptr), -1);
    // A view on the copy's record writes into it.
    InnerLocalizedText view;
    // getInternHandle gives the address of the copy's own record, so the view works on that record
    // and not on a duplicate. Once the view has removed "de", the copy holds just Hello in "en"
    // and equals the first text again.
    view.initInner(static_cast<LocalizedTextStruct*>(copy.getInternHandle()));
    EXPECT_EQ(code(view.removeTranslation("de")), cGood);
    EXPECT_TRUE(copy == text);
    EXPECT_EQ(code(copy.clear()), cGood);
    EXPECT_EQ(copy.getText(), "");
}

// An application's text that reports its translation through getText and getLocale alone.
class ReportedText : public LocalizedText {
public:
    // The inherited record stays empty, since the class was built with no text. A set that read
    // the record instead of calling these two overrides would therefore take over nothing.
    std::string getText() const override { return "reported"; }
    std::string getLocale() const override { return "en"; }
};

TEST_F(ValueClassesUp, LocalizedTextTakesTheTranslationAnObjectReports) {
    const ReportedText reported;
    LocalizedText target;
    // The source is passed by pointer, and the pair found in the target can come from the virtual
    // getters alone.
    EXPECT_EQ(code(target.set(&reported)), cGood);
    EXPECT_EQ(allOf(target), (Translations{{"reported", "en"}}));
}

TEST(ValueClassesDown, LocalizedTextRefusedBeforeTheLibraryIsLoaded) {
    // This test uses no fixture, so nothing has brought the statics up. If they were up all the
    // same, the refusals below would not be expected, hence an ASSERT that ends the test.
    ASSERT_FALSE(::Statics::initialized);
    // Building a value with a text while the statics are down goes through without an error,
    // because a constructor has no status to return. The refusal shows at the first call that has
    // one.
    LocalizedText text("Hello", "en");
    LocalizedText other;
    std::vector<std::string> texts, locales;
    // The outputs are filled beforehand, so the check below can tell that a refused call left the
    // chosen text alone.
    std::string chosen = "kept", chosenLocale = "kept";
    EXPECT_EQ(code(text.defineTranslation("Hallo", "de")), cInvalidState);
    EXPECT_EQ(code(text.removeTranslation("de")), cInvalidState);
    EXPECT_EQ(code(text.getAllTranslations(texts, locales)), cInvalidState);
    EXPECT_EQ(code(text.getTranslation({}, chosen, chosenLocale)), cInvalidState);
    EXPECT_EQ(chosen, "kept");
    EXPECT_EQ(code(text.set(&other)), cInvalidState);
    EXPECT_EQ(text.compare(other), -1);
}

// ---- NumericRange ---------------------------------------------------------

TEST_F(ValueClassesUp, NumericRangeParseTable) {
    // A pair holds the first and the last index, both included; a single index such as 5 becomes
    // {5, 5}.
    typedef std::vector<std::pair<unsigned int, unsigned int>> Ranges;
    // One row gives the text to parse, the expected status, the ranges left afterwards and how
    // they print. Ranges read before the bad part stay: "1:2," is refused, yet {1, 2} remains and
    // prints as "1:2".
    struct Case {
        const char* text;
        unsigned int result;
        Ranges ranges;
        const char* printed;
    };
    // A written range needs a first index below the last, so "3:3" is refused just like "4:2", and
    // one index is written alone. 4294967295 is the largest 32-bit value and still passes, while
    // one more is refused as the last index in "1:4294967296".
    const Case cases[] = {
        {"1:3,5", cGood, {{1, 3}, {5, 5}}, "1:3,5"},
        {"", cGood, {}, ""},
        {"3:3", cIndexRangeInvalid, {}, ""},
        {"4:2", cIndexRangeInvalid, {}, ""},
        {"1:2,", cIndexRangeInvalid, {{1, 2}}, "1:2"},
        {"0:1,x", cIndexRangeInvalid, {{0, 1}}, "0:1"},
        {"1:", cIndexRangeInvalid, {}, ""},
        // Beyond 32 bits is refused, never wrapped into another index.
        {"4294967297", cIndexRangeInvalid, {}, ""},
        {"1:4294967296", cIndexRangeInvalid, {}, ""},
        {"4294967295", cGood, {{4294967295u, 4294967295u}}, "4294967295"},
    };
    for (const Case& c : cases) {
        // The constructor parses but cannot return a status, so the outcome is kept in the object
        // and asked for with getParseResult.
        const NumericRange range(c.text);
        EXPECT_EQ(code(range.getParseResult()), c.result) << c.text;
        EXPECT_EQ(range.getDimensions(), c.ranges.size()) << c.text;
        EXPECT_EQ(range.getRanges(), c.ranges) << c.text;
        EXPECT_EQ(range.toString(), c.printed) << c.text;
    }
}

TEST_F(ValueClassesUp, NumericRangeAddReserveAndOrder) {
    NumericRange range;
    EXPECT_EQ(code(range.addRange(5, 4)), cInvalidArgument);
    EXPECT_EQ(range.getDimensions(), 0u);
    // Equal bounds are accepted here, although the parser refuses them as "3:3". The range prints
    // as the single index "4", a form the parser takes back.
    EXPECT_EQ(code(range.addRange(4, 4)), cGood);
    EXPECT_EQ(range.toString(), "4");
    NumericRange reserved;
    reserved.reserve(4);
    // The capacity counts eight per range, the size of two 32-bit indexes: four reserved ranges
    // give 4 * 8 = 32.
    EXPECT_EQ(reserved.capacity(), 32u);
    reserved.reserve(2);
    EXPECT_EQ(reserved.capacity(), 32u) << "reserve never shrinks";

    NumericRange one, two, low, high;
    one.addRange(9, 10);
    two.addRange(0, 1);
    // The pair overload adds the same range a second time, and duplicates are neither merged nor
    // refused; the text at the end shows 0:1 twice.
    two.addRange(std::make_pair(0u, 1u));
    low.addRange(1, 5);
    high.addRange(2, 2);
    // The number of ranges decides first: one range 9:10 orders before two ranges that start at 0.
    EXPECT_LT(one.compare(two), 0);
    EXPECT_GT(two.compare(one), 0);
    // With equal counts the first index decides before the last: 1:5 orders before 2:2 although 5
    // is greater than 2.
    EXPECT_LT(low.compare(high), 0);
    EXPECT_EQ(one.compare(nullptr), -1);
    EXPECT_EQ(code(one.set(nullptr)), cInvalidArgument);
    NumericRange copy(two);
    EXPECT_TRUE(copy == two);
    // A copy has room for just its two ranges, 2 * 8 = 16.
    EXPECT_EQ(copy.capacity(), 16u);
    InnerNumericRange view;
    view.initInner(static_cast<NumericRangeStruct*>(copy.getInternHandle()));
    // A third range needs 24 and outgrows those 16, so this add has to enlarge the storage. The
    // copy still prints all three, because the view changed the copy's record.
    EXPECT_EQ(code(view.addRange(3, 7)), cGood);
    EXPECT_EQ(copy.toString(), "0:1,0:1,3:7");
}

// ---- DataValue ------------------------------------------------------------

TEST_F(ValueClassesUp, DataValueViewsWriteIntoTheRecord) {
    DataValue value;
    DataValue other;
    EXPECT_TRUE(value == other);
    // This view is kept across the set further down, so it also checks that set fills the record
    // in place.
    IDateTime* source = value.getSourceTimestamp();
    source->setUnixTime(1700000000);
    EXPECT_TRUE(value != other);
    unsigned long long ticks = 0;
    EXPECT_EQ(code(source->get(&ticks)), cGood);
    // After set the view obtained before shows the new time.
    other.getSourceTimestamp()->setUnixTime(1600000000);
    EXPECT_EQ(code(value.set(&other)), cGood);
    unsigned long long seconds = 0;
    EXPECT_EQ(code(source->getUnixTime(&seconds)), cGood);
    EXPECT_EQ(seconds, 1600000000u);

    // The value view writes into the record; toString is the value's text.
    EXPECT_EQ(code(value.getValue()->setInt32(5)), cGood);
    EXPECT_EQ(value.getValue()->getInt32(), 5);
    EXPECT_EQ(value.toString(), value.getValue()->toString());
    // The check before would also hold for two empty texts; this one makes sure that the number is
    // really in there.
    EXPECT_NE(value.toString().find("5"), std::string::npos) << value.toString();

    EXPECT_EQ(code(value.setValue(nullptr)), cInvalidArgument);
    EXPECT_EQ(code(value.setSourceTimestamp(nullptr)), cInvalidArgument);
    // The cast picks the pointer overload, as setServerTimestamp also takes a DateTime, which the
    // next test uses.
    EXPECT_EQ(code(value.setServerTimestamp(static_cast<const IDateTime*>(nullptr))), cInvalidArgument);
    EXPECT_EQ(value.compare(nullptr), -1);
}

TEST_F(ValueClassesUp, DataValueOrderAndTheView) {
    DataValue early, late;
    // The two times differ by one in the second number, 100 against 101, so the smallest step must
    // already decide the order.
    early.setServerTimestamp(DateTime(0u, 100u));
    late.setServerTimestamp(DateTime(0u, 101u));
    EXPECT_LT(early.compare(late), 0);
    EXPECT_GT(late.compare(early), 0);
    late.setStatusCode(static_cast<tagEnumStatusCode>(OpcUa_BadNotFound));
    late.setSourcePicoseconds(3);
    late.setServerPicoseconds(4);
    InnerDataValue view;
    // The view is bound after the setters ran and has to read what they left in the record.
    view.initInner(static_cast<DataValueStruct*>(late.getInternHandle()));
    EXPECT_EQ(code(view.getStatusCode()), cNotFound);
    EXPECT_EQ(view.getSourcePicoseconds(), 3);
    EXPECT_EQ(view.getServerPicoseconds(), 4);
    EXPECT_TRUE(view == late);
    Value number;
    number.setDouble(2.5);
    EXPECT_EQ(code(view.setValue(number)), cGood);
    EXPECT_EQ(late.getValue()->getDouble(), 2.5);
    // set through the view overwrites the whole record, including the status, both picosecond
    // fields and the number stored above. Otherwise late could not equal early.
    EXPECT_EQ(code(view.set(early)), cGood);
    EXPECT_TRUE(late == early);
}

// ---- DiagnosticInfo and StringTable ---------------------------------------

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search goes on one character after each hit, so overlapping hits would count too. "N/A"
    // cannot overlap itself, so its count is exact.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST_F(ValueClassesUp, DiagnosticInfoNewAndItsText) {
    const DiagnosticInfo info;
    // -1 stands for no entry: these fields are indexes into a string table, where 0 is already a
    // valid entry.
    EXPECT_EQ(info.getNamespaceUri(), -1);
    EXPECT_EQ(info.getSymbolicId(), -1);
    EXPECT_EQ(info.getLocale(), -1);
    EXPECT_EQ(info.getLocalizedText(), -1);
    EXPECT_EQ(info.getInnerDiagnosticInfo(), nullptr);
    ObjectPointer<StringTable> table = StringTable::create();
    const std::string text = info.toString(table.get());
    EXPECT_EQ(countOf(text, "N/A"), 6u) << text;
    // Without a table the indexes cannot be turned into texts, and the result is an empty string
    // instead of a partial one.
    EXPECT_EQ(info.toString(ObjectPointer<const StringTable>()), "");
    // The argument is a bit mask: 0x20 asks for the operation level and not the service level,
    // 0x01 asks for the service level, and 0x400 does not count for the operation level.
    EXPECT_FALSE(DiagnosticInfo::returnServiceLevelDiagnostics(0x20));
    EXPECT_TRUE(DiagnosticInfo::returnOperationLevelDiagnostics(0x20));
    EXPECT_TRUE(DiagnosticInfo::returnServiceLevelDiagnostics(0x01));
    EXPECT_FALSE(DiagnosticInfo::returnOperationLevelDiagnostics(0x400));
}

TEST_F(ValueClassesUp, DiagnosticInfoTextsThroughTheTable) {
    ObjectPointer<StringTable> table = StringTable::create();
    DiagnosticInfo info;
    // The text goes into the table and the object keeps its index. Setting the same text again
    // finds the existing entry, so the index stays and the table still has one entry.
    EXPECT_EQ(code(info.setNamespaceUri("urn:a", table)), cGood);
    const int index = info.getNamespaceUri();
    EXPECT_EQ(code(info.setNamespaceUri("urn:a", table)), cGood);
    EXPECT_EQ(info.getNamespaceUri(), index);
    EXPECT_EQ(table->getSize(), 1u);
    EXPECT_EQ(code(info.setLocale("de", table)), cGood);
    std::string text;
    EXPECT_EQ(code(info.getLocale(table.get(), text)), cGood);
    EXPECT_EQ(text, "de");
    text = "kept";
    // The symbolic id is still -1, so there is nothing to look up, and the output keeps its old
    // content.
    EXPECT_EQ(code(info.getSymbolicId(table.get(), text)), cNotFound);
    EXPECT_EQ(text, "kept");
    // No table: refused, since the index could not be stored (nothing changes).
    EXPECT_EQ(code(info.setSymbolicId("sym", ObjectPointer<StringTable>())), cInvalidArgument);
    EXPECT_EQ(info.getSymbolicId(), -1);
    // The locale is set, but without a table the call is a bad argument and not a missing entry.
    EXPECT_EQ(code(info.getLocale(ObjectPointer<const StringTable>(), text)), cInvalidArgument);
    EXPECT_EQ(text, "kept");

    EXPECT_EQ(code(info.setAdditionalInfo("more")), cGood);
    EXPECT_EQ(info.getAdditionalInfo(), "more");
    EXPECT_EQ(code(info.setAdditionalInfo("")), cGood);
    EXPECT_EQ(info.getAdditionalInfo(), "");
}

TEST_F(ValueClassesUp, DiagnosticInfoNestedLevelsCopyAndFollow) {
    DiagnosticInfo third, second, first;
    // The chain is filled from the inside out: each level is complete when the one above takes it,
    // which gives the ids 1, 2, 3.
    third.setSymbolicId(3);
    second.setSymbolicId(2);
    EXPECT_EQ(code(second.setInnerDiagnosticInfo(&third)), cGood);
    first.setSymbolicId(1);
    EXPECT_EQ(code(first.setInnerDiagnosticInfo(&second)), cGood);
    DiagnosticInfo copy;
    EXPECT_EQ(code(copy.set(&first)), cGood);
    EXPECT_TRUE(copy == first);
    IDiagnosticInfo* level = copy.getInnerDiagnosticInfo();
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->getSymbolicId(), 2);
    level = level->getInnerDiagnosticInfo();
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->getSymbolicId(), 3);
    EXPECT_EQ(level->getInnerDiagnosticInfo(), nullptr);
    // A write through the deepest view reaches the copy's chain, not the source's.
    level->setInnerStatusCode(static_cast<tagEnumStatusCode>(OpcUa_BadNotFound));
    EXPECT_TRUE(copy != first);
    // Its own inner view replaced in place: the chain grows by one level.
    EXPECT_EQ(code(level->setInnerDiagnosticInfo(&third)), cGood);
    // The copy's chain now reads 1, 2, 3, 3, while the chain in first still has three levels.
    ASSERT_NE(level->getInnerDiagnosticInfo(), nullptr);
    EXPECT_EQ(level->getInnerDiagnosticInfo()->getSymbolicId(), 3);
    // Removing the inner one cuts the chain; a view handed out before stays a valid, unbound object.
    EXPECT_EQ(code(copy.setInnerDiagnosticInfo(nullptr)), cGood);
    EXPECT_EQ(copy.getInnerDiagnosticInfo(), nullptr);
    EXPECT_EQ(level->getSymbolicId(), -1);
    EXPECT_EQ(level->getInnerDiagnosticInfo(), nullptr);
    EXPECT_EQ(code(level->setInnerDiagnosticInfo(&third)), cInternalError);
    // Set again, the same view objects show the new chain.
    EXPECT_EQ(code(copy.set(first)), cGood);
    EXPECT_EQ(copy.getInnerDiagnosticInfo()->getInnerDiagnosticInfo(), level);
    EXPECT_EQ(level->getSymbolicId(), 3);
    EXPECT_EQ(code(copy.set(nullptr)), cInvalidArgument);
    EXPECT_EQ(copy.compare(nullptr), -1);
}

// Deeper than a stack would allow a recursive walk: the views are made, followed and destroyed level by level.
TEST_F(ValueClassesUp, DiagnosticInfoDeepChainOfViews) {
    const int depth = 200000;
    DiagnosticInfo deep;
    // The chain is linked by hand in the records, starting at the one inside deep. The views know
    // nothing of it until initMembers runs.
    DiagnosticInfoStruct* at = static_cast<DiagnosticInfoStruct*>(deep.getInternHandle());
    for (int i = 0; i < depth; ++i) {
        void* inner = QxAllocateMemory(sizeof(DiagnosticInfoStruct));
        ASSERT_NE(inner, nullptr);
        // Each record is initialized before it is linked, so the newest one closes the chain with
        // no inner record.
        ASSERT_EQ(QxDiagnosticInfoInitialize(inner), cGood);
        // From this link on the block belongs to deep; the test itself frees none of them.
        at->m_pInnerDiagnosticInfo = static_cast<DiagnosticInfoStruct*>(inner);
        at = at->m_pInnerDiagnosticInfo;
        at->m_symbolicId = i;
    }
    // Creates the views over the records linked above; it has to come after the loop so that it
    // finds the full chain.
    deep.initMembers();
    const IDiagnosticInfo* level = deep.getInnerDiagnosticInfo();
    int levels = 0;
    while (level != nullptr && level->getInnerDiagnosticInfo() != nullptr) {
        level = level->getInnerDiagnosticInfo();
        ++levels;
    }
    // The walk starts at the record with id 0 and steps until there is no inner one, so it takes
    // depth - 1 = 199999 steps and ends at id 199999.
    EXPECT_EQ(levels, depth - 1);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->getSymbolicId(), depth - 1);
}

TEST_F(ValueClassesUp, DiagnosticInfoUnboundView) {
    // A view that was not given a record answers with the values of a new object. Setters without
    // a status do nothing, and those with one report an internal error, even when asked to remove
    // an inner info that is not there.
    InnerDiagnosticInfo view;
    EXPECT_EQ(view.getNamespaceUri(), -1);
    EXPECT_EQ(code(view.getInnerStatusCode()), cGood);
    view.setLocale(4);
    EXPECT_EQ(view.getLocale(), -1);
    EXPECT_EQ(code(view.setAdditionalInfo("x")), cInternalError);
    EXPECT_EQ(code(view.setInnerDiagnosticInfo(nullptr)), cInternalError);
    EXPECT_EQ(view.getInnerDiagnosticInfo(), nullptr);
}

TEST_F(ValueClassesUp, StringTableEntriesAndIndexes) {
    ObjectPointer<StringTable> table = StringTable::create();
    ASSERT_NE(table->getCoreHandle(), nullptr);
    EXPECT_EQ(static_cast<unsigned int>(QxBGetObjectType(table->getCoreHandle())), 111u);
    // Starts at -1, so the 0 expected next can only have been written by the call.
    int index = -1;
    EXPECT_EQ(code(table->appendEntry("a", index)), cGood);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(code(table->appendEntry("b", index)), cGood);
    // A text already in the table is not added again; the call succeeds and hands out the index it
    // has, 0.
    EXPECT_EQ(code(table->appendEntry("a", index)), cGood);
    EXPECT_EQ(index, 0);
    std::string text = "kept";
    EXPECT_EQ(code(table->getEntry(1, text)), cGood);
    EXPECT_EQ(text, "b");
    text = "kept";
    EXPECT_EQ(code(table->getEntry(7, text)), cNotFound);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(code(table->getIndex("c", index)), cNotFound);
    // Unlike the text of getEntry, the 16-bit index is set to 0 on failure. As 0 is also the index
    // of "a", a caller has to check the status and not the number.
    unsigned short narrow = 9;
    EXPECT_EQ(code(table->getIndex("c", narrow)), cNotFound);
    EXPECT_EQ(narrow, 0);
    EXPECT_EQ(code(table->getIndex("b", narrow)), cGood);
    EXPECT_EQ(narrow, 1);
    // "a" and "b" fill the indexes 0 and 1, so each text "e" plus i lands at index i, and the
    // table ends with 70001 entries.
    for (int i = 2; i <= 70000; ++i) table->appendEntry("e" + std::to_string(i), index);
    EXPECT_EQ(index, 70000);
    narrow = 9;
    // The entry exists, but 70000 does not fit in 16 bits; cut off it would read 4464, another
    // entry's index. So the call is refused, while 65535, the largest index that fits, is still
    // handed out.
    EXPECT_EQ(code(table->getIndex("e70000", narrow)), cInvalidArgument);
    EXPECT_EQ(narrow, 0);
    EXPECT_EQ(code(table->getIndex("e65535", narrow)), cGood);
    EXPECT_EQ(narrow, 65535);
    EXPECT_EQ(table->getSize(), 70001u);
}

}  // namespace valueclasses_texts_test
