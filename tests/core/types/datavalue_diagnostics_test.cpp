/* Data values, diagnostic information chains and the string table. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/qxextensionobject.h"
#include "core/types/qxstringtable.h"
#include "opcua_memory.h"
#include "tests/core/types/counting_allocator.h"
#include "test_status.h"

namespace datavalue_diagnostics_test {

namespace {

// Checks how data values copy, merge, order and convert, how chains of diagnostic information are
// owned and compared, and how the string table gives out indexes. Two fixtures with the counting
// allocators carry the tests, one for data values, one for diagnostics and the table. WireText and
// Translations bring localized texts into a value and out again as plain text for the merge
// checks, while Chain builds the three-level record for the copy and stack checks. Diagnostic
// records keep indexes for several of their texts, so the same string table has to be passed when
// writing and when reading them.
class DataValues : public CountingAllocator::Fixture {};

// A stack LocalizedText scalar of one translation, as a client writes it.
void WireText(ValueStruct& value, const char* locale, const char* text) {
    OpcUa_LocalizedText wire;
    OpcUa_LocalizedText_Initialize(&wire);
    OpcUa_String_AttachCopy(&wire.Locale, locale);
    OpcUa_String_AttachCopy(&wire.Text, text);
    OpcUa_Variant stack;
    OpcUa_Variant_Initialize(&stack);
    stack.Datatype = OpcUaType_LocalizedText;
    // The variant only points at the local text, so at the end wire is cleared and the variant is
    // not. The tests read the value after that, which requires set to have taken a copy.
    stack.Value.LocalizedText = &wire;
    ASSERT_EQ(code(value.set(stack, 0)), OpcUa_Good);
    OpcUa_LocalizedText_Clear(&wire);
}

// Writes each translation as locale=text; in the order in which the record gives them, such as
// "de=Hallo;en=Hello;". The value must hold a localized text scalar, because the cast does not
// check it.
std::string Translations(const ValueStruct& value) {
    std::vector<std::string> locales, texts;
    static_cast<const LocalizedTextStruct*>(value.getScalarRecord())->getAllTranslations(locales, texts);
    std::string all;
    for (size_t i = 0; i < locales.size(); ++i) all += locales[i] + "=" + texts[i] + ";";
    return all;
}

TEST_F(DataValues, MergeFlagKeepsAndMergesLocalizedTexts) {
    DataValueStruct node;  // a variable's Value attribute
    node.m_mergeTexts = 1;
    LocalizedTextStruct both("Hello", "en");
    ASSERT_EQ(code(both.defineTranslation_API("Hallo", "de", 0)), OpcUa_Good);
    ASSERT_EQ(code(node.m_value.setLocalizedText(both, false)), OpcUa_Good);
    // A bad status is put in first, to show that clear still resets the other members while the
    // flag keeps the texts.
    node.m_statusCode = static_cast<tagEnumStatusCode>(OpcUa_BadNodeIdUnknown);
    EXPECT_EQ(code(node.clear()), OpcUa_Good);
    EXPECT_EQ(code(node.m_statusCode), OpcUa_Good);
    EXPECT_EQ(Translations(node.m_value), "de=Hallo;en=Hello;") << "the flag keeps the texts through clear";

    // A client writes German only: the English text stays.
    DataValueStruct written;
    WireText(written.m_value, "de", "Servus");
    written.m_serverPicoseconds = 9;
    // Texts are merged by locale: "de" changes from Hallo to Servus, and "en", which the written
    // value lacks, stays. The remaining members are simply taken over, as the picoseconds show.
    ASSERT_EQ(code(node.set(written)), OpcUa_Good);
    EXPECT_EQ(node.m_mergeTexts, 1) << "set leaves each flag as it was";
    EXPECT_EQ(written.m_mergeTexts, 0);
    EXPECT_EQ(node.m_serverPicoseconds, 9);
    EXPECT_EQ(Translations(node.m_value), "de=Servus;en=Hello;");

    // Without the flag the value goes with clear, and set shares the written text.
    DataValueStruct plain;
    ASSERT_EQ(code(plain.m_value.setLocalizedText(both, false)), OpcUa_Good);
    plain.clear();
    EXPECT_TRUE(plain.m_value.isNull());
    ASSERT_EQ(code(plain.set(written)), OpcUa_Good);
    EXPECT_EQ(Translations(plain.m_value), "de=Servus;");

    // Copy construction copies the flag with everything else.
    DataValueStruct copied(node);
    EXPECT_EQ(copied.m_mergeTexts, 1);
    EXPECT_TRUE(copied == node);
    DataValueStruct assigned;
    assigned = node;
    // Assignment behaves like set and not like the copy constructor: the target keeps its own
    // flag, which is 0 in a fresh value, although the source has 1.
    EXPECT_EQ(assigned.m_mergeTexts, 0);
}

TEST_F(DataValues, Order) {
    // The rows stand in the expected order of precedence, so a new member belongs at its place in
    // that order and not simply at the end.
    struct Case {
        const char* name;
        void (*change)(DataValueStruct&);
    };
    // Each case makes the second data value greater in one field; earlier fields decide first.
    const Case cases[] = {
        {"status", [](DataValueStruct& d) { d.m_statusCode = static_cast<tagEnumStatusCode>(0x80000000u); }},
        {"source high half", [](DataValueStruct& d) { d.m_sourceTimestamp.dwHighDateTime = 1; }},
        {"source low half", [](DataValueStruct& d) { d.m_sourceTimestamp.dwLowDateTime = 0x80000000u; }},
        {"server time", [](DataValueStruct& d) { d.m_serverTimestamp.dwLowDateTime = 1; }},
        {"source picoseconds", [](DataValueStruct& d) { d.m_sourcePicoseconds = 1; }},
        {"server picoseconds", [](DataValueStruct& d) { d.m_serverPicoseconds = 1; }},
        {"value", [](DataValueStruct& d) { d.m_value.setInt32(1); }},
    };
    // For row 1, high gets only the high half of the source time, while low gets the low half, the
    // server time, both picoseconds and the value, and must still come out smaller. The rows with
    // 0x80000000 would fail if status or time were compared as signed numbers.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        DataValueStruct low, high;
        // Both values start as Int32 0 and not as null, so the last row compares the numbers 0 and
        // 1 and not two different types.
        low.m_value.setInt32(0);
        high.m_value.setInt32(0);
        cases[i].change(high);
        // Every later field of low is made greater: the earlier field must still decide.
        for (size_t j = i + 1; j < sizeof(cases) / sizeof(cases[0]); ++j) cases[j].change(low);
        EXPECT_EQ(low.compare(&high), -1) << cases[i].name;
        EXPECT_EQ(high.compare(&low), 1) << cases[i].name;
        EXPECT_TRUE(low < high && high > low && low != high) << cases[i].name;
    }
    DataValueStruct a, b;
    b.m_mergeTexts = 1;
    EXPECT_TRUE(a == b) << "the flag takes no part";
}

TEST_F(DataValues, StackConversionsAnswerTheValueStatus) {
    DataValueStruct value;
    value.m_statusCode = static_cast<tagEnumStatusCode>(OpcUa_UncertainInitialValue);
    // Only the source time and only the server picoseconds are set, so a mix-up of source and
    // server in just one of the two directions would make the copy differ.
    value.m_sourceTimestamp.setValue(0x0102030405060708ull);
    value.m_serverPicoseconds = 7;
    value.m_value.setString("text");
    OpcUa_DataValue stack;
    OpcUa_DataValue_Initialize(&stack);
    ASSERT_EQ(code(value.get(stack, {})), OpcUa_Good);
    DataValueStruct back;
    ASSERT_EQ(code(back.set(stack, 0)), OpcUa_Good);
    EXPECT_TRUE(back == value);
    OpcUa_DataValue_Clear(&stack);

    // A value that cannot be taken is reported, not passed on as an empty value with Good.
    OpcUa_ExtensionObject xml;
    OpcUa_ExtensionObject_Initialize(&xml);
    xml.Encoding = OpcUa_ExtensionObjectEncoding_Xml;
    stack.StatusCode = OpcUa_Good;
    stack.Value.Datatype = OpcUaType_ExtensionObject;
    stack.Value.Value.ExtensionObject = &xml;
    EXPECT_EQ(code(back.set(stack, 0)), OpcUa_BadDataEncodingUnsupported);
    // back still held the text of the round trip before this call, so the failed conversion must
    // have emptied it.
    EXPECT_TRUE(back.m_value.isNull());
    // The variant is detached from the local object before the stack value is used again and later
    // cleared; clearing it while attached would try to free memory that was never allocated.
    stack.Value.Datatype = OpcUaType_Null;
    stack.Value.Value.ExtensionObject = nullptr;
    // A value that cannot be given out is reported too: field values without a description have no body.
    ASSERT_EQ(code(value.m_value.setExtensionObject(QxExtensionObject())), OpcUa_Good);
    // The cast removes const to bring about a state in which the kind promises field values but no
    // description is there to encode them with.
    const_cast<QxExtensionObject*>(static_cast<const QxExtensionObject*>(value.m_value.getScalarRecord()))->m_kind =
        QxExtensionObject::KindFieldValues;
    EXPECT_EQ(code(value.get(stack, {})), OpcUa_BadInvalidState);
    // After the failure the variant is null, so no half-converted value is left for the caller.
    EXPECT_EQ(stack.Value.Datatype, OpcUaType_Null);
    OpcUa_DataValue_Clear(&stack);
}

class Diagnostics : public CountingAllocator::Fixture {
protected:
    // A chain of three levels with distinct fields.
    static void Chain(DiagnosticInfoStruct& info) {
        DiagnosticInfoStruct levels[3];
        // The numbers tell level and member: level i holds 10 * i + 1 to 10 * i + 4, so a 22 seen
        // later is the symbolic id of level 2.
        for (int i = 0; i < 3; ++i) {
            levels[i].m_namespaceUri = 10 * i + 1;
            levels[i].m_symbolicId = 10 * i + 2;
            levels[i].m_locale = 10 * i + 3;
            levels[i].m_localizedText = 10 * i + 4;
            levels[i].m_innerStatusCode = static_cast<tagEnumStatusCode>(OpcUa_BadTimeout + i);
            levels[i].setAdditionalInfo(("level " + std::to_string(i)).c_str());
        }
        // Linked from the inside out. The setter copies the record it is given, so level 1 must
        // already hold level 2 when it goes into level 0; the other way round the chain would end
        // after two levels.
        ASSERT_EQ(code(levels[1].setInnerDiagnosticInfo_API(&levels[2])), OpcUa_Good);
        ASSERT_EQ(code(levels[0].setInnerDiagnosticInfo_API(&levels[1])), OpcUa_Good);
        ASSERT_EQ(code(info.set(levels[0])), OpcUa_Good);
    }
};

TEST_F(Diagnostics, EmptyFormsAndText) {
    DiagnosticInfoStruct info;
    EXPECT_TRUE(info.isNull());
    // Zeroed memory, aligned for the type, stands for a record whose constructor never ran. Index
    // 0 is a valid table position, so zeros do not mean "absent" until initialize_API has run.
    alignas(DiagnosticInfoStruct) unsigned char memory[sizeof(DiagnosticInfoStruct)] = {};
    DiagnosticInfoStruct* zero = reinterpret_cast<DiagnosticInfoStruct*>(memory);
    EXPECT_FALSE(zero->isNull()) << "the all-zero form holds indexes 0";
    zero->initialize_API();
    EXPECT_TRUE(zero->isNull());

    QxStringTable table;
    // Without a table the result is empty; with one, even a null record is written out in full,
    // with N/A for each absent part.
    EXPECT_EQ(info.toString(nullptr), "");
    EXPECT_EQ(info.toString(&table),
              "NamespaceUri: N/A, SymbolicId: N/A, Locale: N/A, LocalizedText: N/A, AdditionalInfo: N/A, "
              "InnerStatusCode: Good, InnerDiagnosticInfo: N/A");
    // The setter puts the text into the table and keeps only the index. After "Sym" and "en" the
    // table has two entries, so the index 5 set below leads nowhere: toString prints N/A for it
    // and getNamespaceUri_API answers BadNotFound.
    ASSERT_EQ(code(info.setSymbolicId_API("Sym", &table)), OpcUa_Good);
    ASSERT_EQ(code(info.setLocale_API("en", &table)), OpcUa_Good);
    info.m_namespaceUri = 5;  // beyond the table
    info.setAdditionalInfo("more");
    DiagnosticInfoStruct inner;
    inner.m_innerStatusCode = static_cast<tagEnumStatusCode>(OpcUa_BadTimeout);
    ASSERT_EQ(code(info.setInnerDiagnosticInfo_API(&inner)), OpcUa_Good);
    EXPECT_EQ(info.toString(&table),
              "NamespaceUri: N/A, SymbolicId: Sym, Locale: en, LocalizedText: N/A, AdditionalInfo: more, "
              "InnerStatusCode: Good, InnerDiagnosticInfo: (NamespaceUri: N/A, SymbolicId: N/A, Locale: N/A, "
              "LocalizedText: N/A, AdditionalInfo: N/A, InnerStatusCode: BadTimeout, InnerDiagnosticInfo: N/A)");
    std::string text;
    ASSERT_EQ(code(info.getSymbolicId_API(&table, text)), OpcUa_Good);
    EXPECT_EQ(text, "Sym");
    EXPECT_EQ(code(info.getNamespaceUri_API(&table, text)), OpcUa_BadNotFound);
    EXPECT_EQ(code(info.getLocale_API(nullptr, text)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(info.setLocale_API("x", nullptr)), OpcUa_BadInvalidArgument);
    // Null takes the inner record away. The record owns that copy, so it has to free it as well,
    // or the leak check would find it.
    ASSERT_EQ(code(info.setInnerDiagnosticInfo_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(info.m_pInnerDiagnosticInfo, nullptr);
}

TEST_F(Diagnostics, ThreeLevelChainCopiesConvertsAndCompares) {
    DiagnosticInfoStruct chain;
    ASSERT_NO_FATAL_FAILURE(Chain(chain));
    ASSERT_NE(chain.m_pInnerDiagnosticInfo, nullptr);
    ASSERT_NE(chain.m_pInnerDiagnosticInfo->m_pInnerDiagnosticInfo, nullptr);
    EXPECT_STREQ(chain.m_pInnerDiagnosticInfo->m_pInnerDiagnosticInfo->m_additionalInfo, "level 2");

    DiagnosticInfoStruct copy(chain);
    EXPECT_TRUE(copy == chain);
    // Different addresses mean that the inner records were copied too. With a shared chain, the
    // change made next would show up on both sides and the comparison would find them equal.
    EXPECT_NE(copy.m_pInnerDiagnosticInfo, chain.m_pInnerDiagnosticInfo);
    // A change at the third level is seen there.
    copy.m_pInnerDiagnosticInfo->m_pInnerDiagnosticInfo->m_locale = 99;
    // The locale at level 2 is 10 * 2 + 3 = 23 in the chain and 99 in the copy; the two levels
    // above are equal, so the third one decides.
    EXPECT_EQ(chain.compare(&copy), -1);
    EXPECT_EQ(copy.compare(&chain), 1);
    // A chain that is a prefix of another sorts first.
    DiagnosticInfoStruct prefix(chain);
    prefix.m_pInnerDiagnosticInfo->setInnerDiagnosticInfo_API(nullptr);
    EXPECT_EQ(prefix.compare(&chain), -1);
    EXPECT_EQ(chain.compare(&prefix), 1);
    // A record may take a copy of its own inner chain.
    ASSERT_EQ(code(prefix.set(*prefix.m_pInnerDiagnosticInfo)), OpcUa_Good);
    EXPECT_EQ(prefix.m_namespaceUri, 11);
    EXPECT_EQ(prefix.m_pInnerDiagnosticInfo, nullptr);

    // The stack holds the symbolic id first; the conversion swaps it back, at every level.
    OpcUa_DiagnosticInfo stack;
    OpcUa_DiagnosticInfo_Initialize(&stack);
    ASSERT_EQ(code(chain.get(stack)), OpcUa_Good);
    EXPECT_EQ(stack.SymbolicId, 2);
    EXPECT_EQ(stack.NamespaceUri, 1);
    ASSERT_NE(stack.InnerDiagnosticInfo, nullptr);
    ASSERT_NE(stack.InnerDiagnosticInfo->InnerDiagnosticInfo, nullptr);
    EXPECT_EQ(stack.InnerDiagnosticInfo->InnerDiagnosticInfo->SymbolicId, 22);
    EXPECT_EQ(stack.InnerDiagnosticInfo->InnerDiagnosticInfo->InnerStatusCode, OpcUa_BadTimeout + 2);
    DiagnosticInfoStruct back;
    ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
    EXPECT_TRUE(back == chain);
    // Frees the inner records as well and leaves an empty record, which is filled again below.
    OpcUa_DiagnosticInfo_Clear(&stack);

    // Symbolic id 3 and namespace URI 5 from the stack stay where they belong.
    stack.SymbolicId = 3;
    stack.NamespaceUri = 5;
    // Checks the direction from the stack by itself: in a round trip, two wrong assignments could
    // cancel each other out.
    ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
    EXPECT_EQ(back.m_symbolicId, 3);
    EXPECT_EQ(back.m_namespaceUri, 5);
    // back held "level 0" from the round trip, so the absent text must have replaced it.
    EXPECT_EQ(back.m_additionalInfo, nullptr);
}

TEST_F(Diagnostics, StringTable) {
    QxStringTable table;
    EXPECT_EQ(table.getApiObjectType(), 111u);
    EXPECT_TRUE(table.isOfType(ApiClassType_StringTable));
    EXPECT_FALSE(table.isOfType(ApiClassType_Trace));
    int index = -7;
    const char* texts[] = {"a", "b", "a"};
    // The third append finds "a" already at 0 and gives that index back, so the table ends with
    // two entries.
    const int expected[] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(code(table.appendEntry_API(texts[i], &index)), OpcUa_Good);
        EXPECT_EQ(index, expected[i]);
    }
    EXPECT_EQ(table.getSize(), 2u);
    // Nothing may be added by the refused call. The removal of index 1 below confirms it, as that
    // works only while "b" is still the last entry.
    EXPECT_EQ(code(table.appendEntry_API("c", nullptr)), OpcUa_BadInvalidArgument);
    // The caller has to name the last index, so that a removal cannot hit an entry it did not
    // mean: with two entries only 1 is accepted.
    EXPECT_EQ(code(table.removeLastEntry_API(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(table.removeLastEntry_API(-1)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(table.removeLastEntry_API(1)), OpcUa_Good);
    EXPECT_EQ(code(table.getIndex_API("b", index)), OpcUa_BadNotFound);
    // A failed look-up of a text writes -1, whereas a failed look-up of an index leaves the
    // caller's text as it was.
    EXPECT_EQ(index, -1);
    std::string text = "unchanged";
    EXPECT_EQ(code(table.getEntry_API(-1, text)), OpcUa_BadNotFound);
    EXPECT_EQ(code(table.getEntry_API(1, text)), OpcUa_BadNotFound);
    EXPECT_EQ(text, "unchanged");
    table.clear();
    // On an empty table the state is at fault and not the argument, so the same index 0 now gives
    // another status.
    EXPECT_EQ(code(table.removeLastEntry_API(0)), OpcUa_BadInvalidState);

    // Always-append keeps the caller's positions; the look-up keeps the first.
    ASSERT_EQ(code(table.appendEntries(texts, 3)), OpcUa_Good);
    EXPECT_EQ(table.getSize(), 3u);
    ASSERT_EQ(code(table.getIndex_API("a", index)), OpcUa_Good);
    EXPECT_EQ(index, 0);
    // Takes out the second "a" at position 2. The look-up must not lose its entry for the first
    // one along with it.
    ASSERT_EQ(code(table.removeLastEntry_API(2)), OpcUa_Good);
    ASSERT_EQ(code(table.getIndex_API("a", index)), OpcUa_Good) << "the earlier \"a\" is still in the table";
    EXPECT_EQ(index, 0);
    // A null array is accepted when the count is 0 and adds nothing, so the absent text appended
    // next lands at position 2.
    EXPECT_EQ(code(table.appendEntries(nullptr, 0)), OpcUa_Good);
    const char* withNull[] = {nullptr};
    ASSERT_EQ(code(table.appendEntries(withNull, 1)), OpcUa_Good);
    ASSERT_EQ(code(table.getEntry_API(2, text)), OpcUa_Good);
    EXPECT_EQ(text, "") << "an absent text counts as empty";
    std::vector<std::string> all;
    table.getStrings(all);
    EXPECT_EQ(all, (std::vector<std::string>{"a", "b", ""}));

    // Reference counted like every core object with a twin.
    QxStringTable* counted = new QxStringTable(reinterpret_cast<void*>(0x1));
    // The address is only stored and compared, never followed, so a made-up value will do here.
    EXPECT_EQ(counted->getApiObject(), reinterpret_cast<void*>(0x1));
    counted->addCoreRef();
    // The one reference added is the one released, so 0 comes back. No delete follows, since the
    // object goes away with its last reference.
    EXPECT_EQ(counted->releaseCoreRef(), 0);
}

}  // namespace

}  // namespace datavalue_diagnostics_test
