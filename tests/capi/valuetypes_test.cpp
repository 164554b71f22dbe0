// The flat functions of DateTime, Guid, NodeId, ExpandedNodeId, ByteString, NumericRange, QualifiedName and LocalizedText.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxValueTypesApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/guidstruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/numericrangestruct.h"
#include "core/types/qualifiednamestruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"

namespace valuetypes_test {

// The C records of these types have the core's layout.
#define VALUETYPES_SAME_FIELD(cType, coreType, cField, coreField)                       \
    static_assert(offsetof(cType, cField) == offsetof(coreType, coreField), #cField);  \
    static_assert(sizeof(cType::cField) == sizeof(coreType::coreField), #cField " size")
// Size and alignment alone would let two swapped fields through, so each record check is paired
// with field checks on offset and size. The tests hand core structs straight to the flat
// functions, which works only while both hold; a field added to or moved in one of the two types
// stops the build here.
#define VALUETYPES_SAME_RECORD(cType, coreType)                                                       \
    static_assert(sizeof(cType) == sizeof(coreType) && alignof(cType) == alignof(coreType), #cType)
VALUETYPES_SAME_RECORD(QxDateTime, DateTimeStruct);
VALUETYPES_SAME_FIELD(QxDateTime, DateTimeStruct, low, dwLowDateTime);
VALUETYPES_SAME_FIELD(QxDateTime, DateTimeStruct, high, dwHighDateTime);
VALUETYPES_SAME_RECORD(QxGuid, GuidStruct);
VALUETYPES_SAME_FIELD(QxGuid, GuidStruct, data1, Data1);
VALUETYPES_SAME_FIELD(QxGuid, GuidStruct, data2, Data2);
VALUETYPES_SAME_FIELD(QxGuid, GuidStruct, data3, Data3);
VALUETYPES_SAME_FIELD(QxGuid, GuidStruct, data4, Data4);
VALUETYPES_SAME_RECORD(QxNodeId, NodeIdStruct);
VALUETYPES_SAME_FIELD(QxNodeId, NodeIdStruct, namespaceIndex, m_namespaceIndex);
VALUETYPES_SAME_FIELD(QxNodeId, NodeIdStruct, identifierType, m_identifierType);
VALUETYPES_SAME_FIELD(QxNodeId, NodeIdStruct, sharedText, m_sharedText);
VALUETYPES_SAME_FIELD(QxNodeId, NodeIdStruct, identifier, m_identifier);
VALUETYPES_SAME_RECORD(QxExpandedNodeId, ExpandedNodeIdStruct);
VALUETYPES_SAME_FIELD(QxExpandedNodeId, ExpandedNodeIdStruct, nodeId, m_nodeId);
VALUETYPES_SAME_FIELD(QxExpandedNodeId, ExpandedNodeIdStruct, namespaceUri, m_namespaceUri);
VALUETYPES_SAME_FIELD(QxExpandedNodeId, ExpandedNodeIdStruct, serverIndex, m_serverIndex);
// The element type is checked apart from the range record because that record only points at its
// dimensions: equal pointer fields say nothing about the layout of what they point at.
VALUETYPES_SAME_RECORD(QxNumericRangeDimension, NumericRangeStruct::Range);
VALUETYPES_SAME_FIELD(QxNumericRangeDimension, NumericRangeStruct::Range, low, low);
VALUETYPES_SAME_FIELD(QxNumericRangeDimension, NumericRangeStruct::Range, high, high);
VALUETYPES_SAME_RECORD(QxNumericRange, NumericRangeStruct);
VALUETYPES_SAME_FIELD(QxNumericRange, NumericRangeStruct, count, m_count);
VALUETYPES_SAME_FIELD(QxNumericRange, NumericRangeStruct, ranges, m_ranges);
VALUETYPES_SAME_FIELD(QxNumericRange, NumericRangeStruct, parseStatus, m_parseStatus);
VALUETYPES_SAME_FIELD(QxNumericRange, NumericRangeStruct, capacity, m_capacity);
VALUETYPES_SAME_RECORD(QxQualifiedName, QualifiedNameStruct);
VALUETYPES_SAME_FIELD(QxQualifiedName, QualifiedNameStruct, name, m_name);
VALUETYPES_SAME_FIELD(QxQualifiedName, QualifiedNameStruct, namespaceIndex, m_namespaceIndex);
#undef VALUETYPES_SAME_FIELD
#undef VALUETYPES_SAME_RECORD

// Typed as unsigned int so that the comparisons with the flat functions' answers do not mix signed
// and unsigned. Codes without a constant here are cast at the place of use or pass through a table
// field of this type.
constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
constexpr unsigned int cInternal = OpcUa_BadInternalError;
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;
constexpr unsigned int cNodeIdInvalid = OpcUa_BadNodeIdInvalid;

// A text handed out by a flat function, taken and freed.
std::string take(char* text) {
    // An EXPECT and not an ASSERT, since the fatal form can only return from a void function. The
    // next line therefore has to cope with null itself: a std::string must not be built from a
    // null pointer.
    EXPECT_NE(text, nullptr);
    std::string copy = text == nullptr ? "<null>" : text;
    // The copy is complete by now, so the block can go. Callers hand over ownership and must not
    // touch the pointer again.
    QxFreeMemory(text);
    return copy;
}

// Texts pass through the stack's string form: the stack up, as QxInit leaves it.
class FlatStack : public StackTest::Fixture {};

// The stack and the statics up, as QxInit makes them (locks and the localized text manager).
class FlatValueTypes : public StackTest::Fixture {
protected:
    void SetUp() override {
        // A root left by another test program's case would hide the first-use path.
        QxServerAddressSpaceRoot::m_instance = nullptr;
        // A fatal failure in SetUp skips the test body, but gtest still runs TearDown.
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    }
    void TearDown() override {
        // The root goes while the statics are still up, the state it was made in; taking the
        // statics down first would leave it to be destroyed without them.
        QxServerAddressSpaceRoot::destroy();
        // Set by hand so that the next case starts without a root, whatever destroy leaves in the
        // pointer. CreateNodeIdMakesTheRootAndGeneratesUnusedIds asserts exactly that at its
        // start.
        QxServerAddressSpaceRoot::m_instance = nullptr;
        Statics::uninit();
    }
};

// ---- DateTime -------------------------------------------------------------

TEST_F(FlatStack, DateTimeTextFormAndParseTable) {
    struct Case {
        const char* text;
        unsigned int status;
        const char* printed;  // null: the time stays as it was (checked against 7)
    };
    // A well-formed text with an impossible day is out of range, while a missing zone is a syntax
    // error. The fraction is a decimal one, so .5 means 500 ms and not 5. An offset is subtracted
    // to reach UTC: 01:00 at +02 is 23:00 of the day before, which here also changes the year.
    const Case cases[] = {
        {"", cGood, ""},
        {"2024-02-30T00:00:00Z", OpcUa_BadOutOfRange, nullptr},
        {"2024-01-01T00:00:00", OpcUa_BadSyntaxError, nullptr},
        {"2024-01-01T00:00:00.5Z", cGood, "2024-01-01T00:00:00.500Z"},
        {"2024-01-01T01:00:00+02", cGood, "2023-12-31T23:00:00.000Z"},
        // A zone sign wants its two digits; the text is never read past its end.
        {"2024-01-01T00:00:00+", OpcUa_BadSyntaxError, nullptr},
        {"2021-03-04T05:06:07.089Z", cGood, "2021-03-04T05:06:07.089Z"},
    };
    for (const Case& c : cases) {
        // The odd start value 7 is a marker: a parse that fails after writing part of its result
        // would no longer leave 7 behind.
        DateTimeStruct time(7);
        EXPECT_EQ(QxDateFromString(&time, c.text), c.status) << c.text;
        if (c.printed == nullptr)
            EXPECT_EQ(time.getValue(), 7u) << c.text;
        else
            EXPECT_EQ(take(QxDateToString(&time)), c.printed) << c.text;
    }
    // A null text is not an error: it turns the marker value into the null time. Only a null
    // target is refused.
    DateTimeStruct time(7);
    EXPECT_EQ(QxDateFromString(&time, nullptr), cGood);
    EXPECT_TRUE(time.isNull());
    EXPECT_EQ(QxDateFromString(nullptr, "2024-01-01T00:00:00Z"), cInvalidArgument);
    EXPECT_EQ(take(QxDateToString(nullptr)), "");
    // Year 10000 has no text form.
    DateTimeStruct late;
    // The last whole second of year 9999 is still accepted. Adding 1000 ms gives
    // 10000-01-01T00:00:00, which the printer answers with a fixed text instead of a null pointer,
    // so the caller still has a block to free.
    ASSERT_EQ(QxDateFromString(&late, "9999-12-31T23:59:59Z"), cGood);
    QxDateTimeAddMilliseconds(&late, 1000);
    EXPECT_EQ(take(QxDateToString(&late)), "Invalid date-time");
}

TEST_F(FlatStack, DateTimeArithmeticCompareAndNullAnswers) {
    DateTimeStruct a(100000);
    DateTimeStruct b(300000);
    // The raw value counts steps of 100 ns, 10000 to the millisecond: (300000 - 100000) / 10000 =
    // 20.
    EXPECT_EQ(QxDateTimeDurationMilliseconds(&a, &b), 20u);
    // The result is unsigned, so a negative distance is answered with 0 and not with a huge
    // wrapped number.
    EXPECT_EQ(QxDateTimeDurationMilliseconds(&b, &a), 0u) << "the later time first";
    EXPECT_EQ(QxDateTimeDurationMilliseconds(nullptr, &a), 0u);
    EXPECT_EQ(QxDateTimeCompare(&a, &b), -1);
    EXPECT_EQ(QxDateTimeCompare(&b, &a), 1);
    EXPECT_EQ(QxDateTimeCompare(&a, &a), 0);
    EXPECT_EQ(QxDateTimeCompare(nullptr, &a), -1);
    // High halves decide before low halves.
    DateTimeStruct high(1ull << 32);
    // The first time has high half 1 and low half 0, this one high half 0 and low half 0xFFFFFFFF.
    // Comparing the low halves first would give the opposite answer.
    DateTimeStruct low(0xFFFFFFFFull);
    EXPECT_EQ(QxDateTimeCompare(&low, &high), -1);

    DateTimeStruct early(10000);
    // 10000 steps are 1 ms, so taking away 2 ms leaves -1 ms, which in unsigned 64-bit arithmetic
    // is 2^64 - 10000. The subtraction does not stop at zero, unlike the duration above.
    QxDateTimeSubtractMilliseconds(&early, 2);
    EXPECT_EQ(early.getValue(), 0ull - 10000ull) << "wraps past 1601";
    // These calls return nothing to check; the test passes if they come back from a null pointer
    // at all.
    QxDateTimeAddMilliseconds(nullptr, 1);
    QxDateTimeSubtractMilliseconds(nullptr, 1);
    QxDateTimeNow(nullptr);

    bool isNull = false;
    // The two families of null answers differ: the query with an out pointer gives
    // BadInternalError, while Clear and Set give BadInvalidArgument. Callers may tell them apart,
    // so keep both.
    EXPECT_EQ(QxDateTimeIsNull(&a, nullptr), cInternal);
    EXPECT_EQ(QxDateTimeIsNull(nullptr, &isNull), cInternal);
    EXPECT_EQ(QxDateTimeClear(nullptr), cInvalidArgument);
    EXPECT_EQ(QxDateTimeSet(nullptr, &a), cInvalidArgument);
    // Source and target may be the same record.
    EXPECT_EQ(QxDateTimeSet(&a, &a), cGood);
    EXPECT_EQ(QxDateTimeSet(&a, &b), cGood);
    EXPECT_EQ(a.getValue(), 300000u);
    EXPECT_EQ(QxDateTimeClear(&a), cGood);
    EXPECT_EQ(QxDateTimeIsNull(&a, &isNull), cGood);
    EXPECT_TRUE(isNull);

    DateTimeStruct now;
    QxDateTimeUtcNow(&now);
    // Only a lower bound can be tested on the running clock; the exact field values are checked on
    // the fixed time below.
    EXPECT_GE(QxDateTimeYearGMT(&now), 2024);
    DateTimeStruct fixed;
    ASSERT_EQ(QxDateFromString(&fixed, "2021-03-04T05:06:07.089Z"), cGood);
    // Every part of the fixed text has a different value (2021, 3, 4, 5, 6, 7, 89), so a getter
    // that returns its neighbour's field cannot pass.
    EXPECT_EQ(QxDateTimeMilliSecond(&fixed), 89);
    EXPECT_EQ(QxDateTimeMilliSecondGMT(&fixed), 89);
    EXPECT_EQ(QxDateTimeSecondGMT(&fixed), 7);
    EXPECT_EQ(QxDateTimeMinuteGMT(&fixed), 6);
    EXPECT_EQ(QxDateTimeHourGMT(&fixed), 5);
    EXPECT_EQ(QxDateTimeDayGMT(&fixed), 4);
    EXPECT_EQ(QxDateTimeMonthGMT(&fixed), 3);
    EXPECT_EQ(QxDateTimeYearGMT(&fixed), 2021);
    // The getters without GMT depend on the time zone of the machine, so only milliseconds and
    // seconds are compared for them. Hours, days and the rest would give different results on
    // different machines.
    EXPECT_EQ(QxDateTimeSecond(&fixed), 7) << "whole-hour zones keep the seconds";
    EXPECT_EQ(QxDateTimeYear(nullptr), 0);
    EXPECT_EQ(QxDateTimeHourGMT(nullptr), 0);
}

// ---- Guid -----------------------------------------------------------------

TEST_F(FlatStack, GuidParsePrintCompareAndGenerate) {
    GuidStruct a;
    GuidStruct b;
    // The text comes first and the target second, the other way round from QxDateFromString.
    // Braces are optional on input, but the printed form carries them.
    ASSERT_EQ(QxGuidFromString("{00000001-0000-0000-0000-000000000000}", &a), cGood);
    ASSERT_EQ(QxGuidFromString("00000002-0000-0000-0000-000000000000", &b), cGood) << "without braces";
    EXPECT_EQ(take(QxGuidToString(&a)), "{00000001-0000-0000-0000-000000000000}");
    // a's bytes are smaller: the order of the second against the first is 1, and reverses both ways.
    EXPECT_EQ(QxGuidCompare(&a, &b), 1);
    EXPECT_EQ(QxGuidCompare(&b, &a), -1);
    EXPECT_EQ(QxGuidCompare(&a, &a), 0);
    // A null argument also gives -1, so that value alone does not prove an order between two
    // guids.
    EXPECT_EQ(QxGuidCompare(nullptr, &a), -1);

    // A second record holds the value from before the bad texts, so the loop can show that a
    // failed parse leaves its target alone.
    GuidStruct kept = a;
    for (const char* bad : {"xyz", ""}) {
        EXPECT_EQ(QxGuidFromString(bad, &a), cInvalidArgument) << bad;
        EXPECT_EQ(QxGuidCompare(&a, &kept), 0) << "unchanged after " << bad;
    }
    EXPECT_EQ(QxGuidFromString(nullptr, &a), cInvalidArgument);
    EXPECT_EQ(QxGuidFromString("{00000001-0000-0000-0000-000000000000}", nullptr), cInvalidArgument);

    // Hex digits are read in either case and printed in lower case, so text that went through a
    // guid may differ from the input and should be compared as a guid.
    GuidStruct upper;
    ASSERT_EQ(QxGuidFromString("{ABCDEF01-2345-6789-ABCD-EF0123456789}", &upper), cGood);
    EXPECT_EQ(take(QxGuidToString(&upper)), "{abcdef01-2345-6789-abcd-ef0123456789}");
    EXPECT_EQ(take(QxGuidToString(nullptr)), "");

    GuidStruct random;
    ASSERT_EQ(QxGuidGenerate(&random), cGood);
    // The version sits in the top four bits of the 16-bit Data3: 0x4ABC >> 12 is 4. The other
    // twelve bits are random and cannot be tested.
    EXPECT_EQ(random.Data3 >> 12, 4) << "version 4";
    // The variant takes the top two bits of this byte, so values from 0x80 to 0xBF pass: 0x80 >> 6
    // and 0xBF >> 6 are both 2.
    EXPECT_EQ(random.Data4[0] >> 6, 2) << "variant bits 10";
    EXPECT_EQ(QxGuidGenerate(nullptr), cInvalidArgument) << "never a dereference";

    EXPECT_EQ(QxGuidSet(&a, &b), cGood);
    EXPECT_EQ(QxGuidCompare(&a, &b), 0);
    EXPECT_EQ(QxGuidSet(nullptr, &b), cInvalidArgument);
    EXPECT_EQ(QxGuidClear(&a), cGood);
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(QxGuidClear(nullptr), cInvalidArgument);
}

// ---- NodeId ---------------------------------------------------------------

TEST_F(FlatStack, NodeIdParseTable) {
    struct Case {
        const char* text;
        unsigned int status;
        const char* printed;  // the node id's text afterwards
        unsigned char type;
    };
    // A failed parse leaves one of three states. Most bad texts keep the old id, an unknown
    // identifier letter leaves an invalid type that prints as nothing, and a number with trailing
    // characters leaves the numeric id 0. So a caller cannot count on the old id after an error.
    // Namespace 0 is left out of the printed text, and opaque bytes need an even number of hex
    // digits.
    const Case cases[] = {
        {"i=5", cGood, "i=5", NodeIdStruct::IdentifierNumeric},
        {"ns=2;s=Hello", cGood, "ns=2;s=Hello", NodeIdStruct::IdentifierString},
        {"ns=2;q=1", cNodeIdInvalid, "", NodeIdStruct::IdentifierInvalid},
        {"ns=2i=1", cNodeIdInvalid, "ns=7;s=kept", NodeIdStruct::IdentifierString},
        {"s=", cNodeIdInvalid, "ns=7;s=kept", NodeIdStruct::IdentifierString},
        {"b=0aFF", cGood, "b=0aff", NodeIdStruct::IdentifierOpaque},
        {"b=0a1", cNodeIdInvalid, "ns=7;s=kept", NodeIdStruct::IdentifierString},
        {"g=zz", cInvalidArgument, "ns=7;s=kept", NodeIdStruct::IdentifierString},
        {"i=5x", cNodeIdInvalid, "i=0", NodeIdStruct::IdentifierNumeric},
        {"", cNodeIdInvalid, "ns=7;s=kept", NodeIdStruct::IdentifierString},
        {"g={00000001-0000-0000-0000-000000000000}", cGood, "g={00000001-0000-0000-0000-000000000000}",
         NodeIdStruct::IdentifierGuid},
    };
    for (const Case& c : cases) {
        NodeIdStruct id;
        // Each case starts from an id with its own namespace, type and text, so that "kept",
        // "cleared" and "partly written" can be told apart in the printed column.
        ASSERT_EQ(QxNodeIdSetString(&id, 7, "kept"), cGood);
        EXPECT_EQ(QxNodeIdParse(c.text, &id), c.status) << c.text;
        EXPECT_EQ(take(QxNodeIdToString(&id)), c.printed) << c.text;
        EXPECT_EQ(id.getIdentifierType(), c.type) << c.text;
        // Parse and print are inverse on the good texts: compare both ways with a fresh parse.
        if (c.status == cGood) {
            // The fresh id is parsed from the printed text and not from the input: 0aFF comes back
            // as 0aff, and both must give the same bytes. Comparing in both directions also
            // catches an order that is not symmetric.
            NodeIdStruct again;
            ASSERT_EQ(QxNodeIdParse(c.printed, &again), cGood);
            EXPECT_EQ(QxNodeIdCompare(&id, &again), 0) << c.text;
            EXPECT_EQ(QxNodeIdCompare(&again, &id), 0) << c.text;
            EXPECT_TRUE(QxNodeIdAreEqual(&id, &again));
        }
    }
    NodeIdStruct opaque;
    ASSERT_EQ(QxNodeIdParse("b=0aFF", &opaque), cGood);
    ASSERT_NE(opaque.getOpaque(), nullptr);
    // Two hex digits make one byte, the high digit first, so the four digits 0aFF give the two
    // bytes 0x0A and 0xFF.
    ASSERT_EQ(opaque.getOpaque()->getLength(), 2u);
    EXPECT_EQ(opaque.getOpaque()->getData()[0], 0x0A);
    EXPECT_EQ(opaque.getOpaque()->getData()[1], 0xFF);
    // A null text counts as a bad node id, a null target as a bad argument; the two codes are not
    // interchangeable.
    EXPECT_EQ(QxNodeIdParse(nullptr, &opaque), cNodeIdInvalid);
    EXPECT_EQ(QxNodeIdParse("i=5", nullptr), cInvalidArgument) << "never a dereference";
}

TEST_F(FlatStack, NodeIdSettersOrderAndNullAnswers) {
    NodeIdStruct id;
    EXPECT_EQ(take(QxNodeIdToString(&id)), "i=0");
    EXPECT_TRUE(QxNodeIdIsNull(&id));
    // A missing record is not reported as a null node id, so a caller has to check the pointer
    // separately before trusting a false answer.
    EXPECT_FALSE(QxNodeIdIsNull(nullptr));
    const unsigned char bytes[] = {0x0A, 0xFF};
    ByteStringStruct opaque(2, bytes);
    ASSERT_EQ(QxNodeIdSetOpaque(&id, 3, &opaque), cGood);
    EXPECT_EQ(take(QxNodeIdToString(&id)), "ns=3;b=0aff");
    // A C record that claims bytes it does not have.
    ByteStringStruct broken;
    // The length says 4 while the data pointer is still null. The setter has to see this before it
    // replaces the old identifier, as the unchanged text below shows.
    broken.m_length = 4;
    EXPECT_EQ(QxNodeIdSetOpaque(&id, 3, &broken), cInvalidArgument);
    // The false length is taken back before the record is used or destroyed again, so nothing
    // later acts on bytes that do not exist.
    broken.m_length = 0;
    EXPECT_EQ(take(QxNodeIdToString(&id)), "ns=3;b=0aff") << "unchanged";
    // No byte string at all is accepted where one with a false length is refused. With namespace 0
    // the result counts as a null node id, although its type is no longer numeric.
    EXPECT_EQ(QxNodeIdSetOpaque(&id, 0, nullptr), cGood);
    EXPECT_TRUE(QxNodeIdIsNull(&id)) << "an Opaque identifier without bytes";

    EXPECT_EQ(QxNodeIdSetString(nullptr, 1, "x"), cGood) << "its sisters answer BadInvalidArgument";
    EXPECT_EQ(QxNodeIdSetNumeric(nullptr, 1, 1), cInvalidArgument);
    EXPECT_EQ(QxNodeIdSetNull(nullptr), cInvalidArgument);
    GuidStruct guid;
    EXPECT_EQ(QxNodeIdSetGuid(nullptr, 1, &guid), cInvalidArgument);
    ASSERT_EQ(QxNodeIdSetNumeric(&id, 1, 9), cGood);
    EXPECT_EQ(QxNodeIdSetGuid(&id, 1, nullptr), cInvalidArgument) << "never a dereference";
    EXPECT_EQ(take(QxNodeIdToString(&id)), "ns=1;i=9") << "unchanged";

    // Namespace, then type, then identifier.
    NodeIdStruct a;
    NodeIdStruct b;
    ASSERT_EQ(QxNodeIdSetNumeric(&a, 1, 100), cGood);
    ASSERT_EQ(QxNodeIdSetString(&b, 0, "z"), cGood);
    // The two ids differ in namespace, type and identifier. Namespace 1 against namespace 0
    // settles the order before the other two are looked at.
    EXPECT_GT(QxNodeIdCompare(&a, &b), 0);
    EXPECT_LT(QxNodeIdCompare(&b, &a), 0);
    // Null on the second place gives -1 as well, so reversing the arguments does not reverse this
    // answer.
    EXPECT_EQ(QxNodeIdCompare(&a, nullptr), -1);
    EXPECT_EQ(QxNodeIdCompare(&a, &a), 0);
    EXPECT_FALSE(QxNodeIdAreEqual(&a, nullptr)) << "never a dereference";
    // Two null pointers are not equal either, so this function must not be used to test whether
    // both are absent.
    EXPECT_FALSE(QxNodeIdAreEqual(nullptr, nullptr));

    EXPECT_EQ(QxNodeIdSet(&a, &b), cGood);
    EXPECT_TRUE(QxNodeIdAreEqual(&a, &b));
    EXPECT_EQ(QxNodeIdSet(&a, nullptr), cInvalidArgument);
    EXPECT_EQ(QxNodeIdSet(&a, &a), cGood);
    // The copy is a block of its own that the caller owns. Clear releases what the record holds
    // and QxFreeMemory then the record; the other order would make Clear read freed memory.
    NodeIdStruct* copy = nullptr;
    ASSERT_EQ(QxNodeIdCopy(&b, &copy), cGood);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(QxNodeIdCompare(copy, &b), 0);
    EXPECT_EQ(QxNodeIdClear(copy), cGood);
    QxFreeMemory(copy);
    EXPECT_EQ(QxNodeIdCopy(nullptr, &copy), cInvalidArgument);
    EXPECT_EQ(QxNodeIdCopy(&b, nullptr), cInvalidArgument);
    EXPECT_EQ(QxNodeIdClear(nullptr), cGood);
}

TEST_F(FlatStack, NodeIdExpandedNodeIdTextSetNodeIdAndOrder) {
    ExpandedNodeIdStruct empty;
    // The null namespace URI is spelled out, and the server index is padded to six digits.
    EXPECT_EQ(take(QxExpandedNodeIdToString(&empty)),
              "ExpandedNodeId:NamespaceUri: is null;NodeId: i=0;ServerIndex: 000000;");
    EXPECT_EQ(take(QxExpandedNodeIdToString(nullptr)), "");

    ExpandedNodeIdStruct full;
    ASSERT_EQ(code(full.setNamespaceUri("urn:x")), OpcUa_Good);
    // Both extra fields get values other than the defaults, because setting the node id is meant
    // to reset them. Without this the null and 0 expected below would hold even if the function
    // left them alone.
    full.m_serverIndex = 5;
    NodeIdStruct id;
    ASSERT_EQ(QxNodeIdSetNumeric(&id, 2, 42), cGood);
    ASSERT_EQ(QxExpandedNodeIdSetNodeId(&full, &id), cGood);
    EXPECT_EQ(full.m_namespaceUri, nullptr);
    EXPECT_EQ(full.m_serverIndex, 0u);
    EXPECT_EQ(take(QxExpandedNodeIdToString(&full)),
              "ExpandedNodeId:NamespaceUri: is null;NodeId: ns=2;i=42;ServerIndex: 000000;");
    // Its own node id as the source keeps the node id.
    ASSERT_EQ(code(full.setNamespaceUri("urn:x")), OpcUa_Good);
    // The source lies inside the target here. A function that cleared the target before copying
    // would copy an already empty id.
    ASSERT_EQ(QxExpandedNodeIdSetNodeId(&full, &full.m_nodeId), cGood);
    EXPECT_EQ(QxNodeIdCompare(&full.m_nodeId, &id), 0);
    EXPECT_EQ(QxExpandedNodeIdSetNodeId(nullptr, &id), cInvalidArgument);
    EXPECT_EQ(QxExpandedNodeIdSetNodeId(&full, nullptr), cInvalidArgument);

    // Server index first.
    ExpandedNodeIdStruct other;
    // Only the server index of this record is raised; its node id is still the default i=0,
    // against ns=2;i=42 in the other one. The index therefore decides against what the node ids
    // alone would say.
    other.m_serverIndex = 1;
    EXPECT_LT(QxExpandedNodeIdCompare(&full, &other), 0);
    EXPECT_GT(QxExpandedNodeIdCompare(&other, &full), 0);
    EXPECT_EQ(QxExpandedNodeIdCompare(&other, nullptr), -1);

    ExpandedNodeIdStruct* copy = nullptr;
    ASSERT_EQ(QxExpandedNodeIdCopy(&full, &copy), cGood);
    EXPECT_EQ(QxExpandedNodeIdCompare(copy, &full), 0);
    EXPECT_EQ(QxExpandedNodeIdClear(copy), cGood);
    QxFreeMemory(copy);
    EXPECT_EQ(QxExpandedNodeIdSet(&other, &full), cGood);
    EXPECT_EQ(QxExpandedNodeIdCompare(&other, &full), 0);
    EXPECT_EQ(QxExpandedNodeIdSet(&other, nullptr), cInvalidArgument);
    EXPECT_EQ(QxExpandedNodeIdClear(nullptr), cGood);
}

TEST_F(FlatValueTypes, CreateNodeIdMakesTheRootAndGeneratesUnusedIds) {
    // The test is about first use, so it has to start without a root; the fixture's SetUp takes
    // care of that.
    ASSERT_TRUE(QxServerAddressSpaceRoot::existingInstance().isNull());
    NodeIdStruct id;
    // The second argument picks the identifier type and the third the namespace. The calls here
    // show 0 for numeric, 1 for string and 2 for guid, while 4 is answered with BadNotImplemented.
    ASSERT_EQ(QxCreateNodeId(&id, 1, 2), cGood);
    EXPECT_FALSE(QxServerAddressSpaceRoot::existingInstance().isNull()) << "made before any application";
    ASSERT_NE(id.getString(), nullptr);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // What follows the prefix is generated and not compared.
    EXPECT_EQ(std::string(id.getString()).rfind("Generated_", 0), 0u) << id.getString();
    EXPECT_EQ(id.getNamespaceIndex(), 2);
    NodeIdStruct next;
    ASSERT_EQ(QxCreateNodeId(&next, 0, 2), cGood);
    EXPECT_EQ(next.getIdentifierType(), NodeIdStruct::IdentifierNumeric);
    ASSERT_EQ(QxCreateNodeId(&next, 2, 2), cGood);
    EXPECT_EQ(next.getIdentifierType(), NodeIdStruct::IdentifierGuid);
    EXPECT_EQ(QxCreateNodeId(&next, 4, 2), static_cast<unsigned int>(OpcUa_BadNotImplemented));
    EXPECT_EQ(QxCreateNodeId(nullptr, 0, 2), cInvalidArgument);
}

// ---- ByteString -----------------------------------------------------------

TEST_F(FlatStack, ByteStringTextFormOrderAndAccess) {
    ByteStringStruct empty;
    EXPECT_EQ(take(QxByteStringToString(&empty)), "ByteString[0]");
    EXPECT_EQ(take(QxByteStringToString(nullptr)), "");
    const unsigned char three[] = {0x0A, 0x0B, 0xFF};
    ByteStringStruct small;
    ASSERT_EQ(QxByteStringInit(&small, 3, three), cGood);
    EXPECT_EQ(take(QxByteStringToString(&small)), "ByteString[3]= 0a 0b ff");
    // One byte more than the 60 that are printed. The length in the brackets stays the true 61,
    // and the dots mark the cut.
    std::vector<unsigned char> many(61, 0x01);
    ByteStringStruct large;
    ASSERT_EQ(QxByteStringInit(&large, 61, many.data()), cGood);
    std::string expected = "ByteString[61]=";
    for (int i = 0; i < 60; ++i) expected += " 01";
    EXPECT_EQ(take(QxByteStringToString(&large)), expected + "...");

    // The order of the second against the first: a 2-byte first and a 3-byte second give 1.
    ByteStringStruct two(2, three);
    EXPECT_EQ(QxByteStringCompare(&two, &small), 1);
    EXPECT_EQ(QxByteStringCompare(&small, &two), -1);
    // The empty record is the first argument and the answer is still 1, since the sign tells where
    // the second one stands.
    EXPECT_EQ(QxByteStringCompare(&empty, &two), 1) << "no data comes first";
    EXPECT_EQ(QxByteStringCompare(&two, &two), 0);
    EXPECT_EQ(QxByteStringCompare(nullptr, &two), -1);

    uint32_t length = 0;
    uint8_t* data = nullptr;
    EXPECT_EQ(QxByteStringGetLength(&small, &length), cGood);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(QxByteStringGetData(&small, &data), cGood);
    // The pointer is borrowed, not a copy: the caller must not free it and must not keep it past a
    // call that replaces or clears the record's bytes.
    EXPECT_EQ(data, small.getData()) << "the record's own bytes";
    EXPECT_EQ(QxByteStringGetLength(nullptr, &length), cInternal);
    EXPECT_EQ(QxByteStringGetLength(&small, nullptr), cInternal) << "never a dereference";
    EXPECT_EQ(QxByteStringGetData(&small, nullptr), cInternal);

    ASSERT_EQ(QxByteStringSetUtf8FromString(&small, "hi"), cGood);
    EXPECT_EQ(take(QxByteStringGetStringFromUtf8(&small)), "hi");
    // Here a null record gives a null pointer, not the empty text that QxByteStringToString gives,
    // so take() cannot be used on it.
    EXPECT_EQ(QxByteStringGetStringFromUtf8(nullptr), nullptr);
    EXPECT_EQ(QxByteStringSetUtf8FromString(&small, nullptr), cInvalidArgument);
    EXPECT_EQ(QxByteStringSetUtf8FromString(nullptr, "x"), cInvalidArgument);

    EXPECT_EQ(QxByteStringSet(&empty, &small), cGood);
    EXPECT_EQ(QxByteStringCompare(&empty, &small), 0);
    EXPECT_EQ(QxByteStringSet(&empty, &empty), cGood);
    EXPECT_EQ(QxByteStringSet(nullptr, &empty), cInvalidArgument);
    // Its own bytes, shortened: copied before the old block goes.
    ASSERT_EQ(QxByteStringInit(&large, 2, large.getData() + 1), cGood);
    EXPECT_EQ(large.getLength(), 2u);
    // The record held the two bytes of "hi" from the Set above, so this also shows that the old
    // content goes. The claimed length 9 is dropped and not stored next to a null pointer.
    EXPECT_EQ(QxByteStringInit(&empty, 9, nullptr), cGood);
    EXPECT_EQ(empty.getLength(), 0u) << "null data gives the empty byte string";
    EXPECT_EQ(QxByteStringInit(nullptr, 1, three), cInvalidArgument);
    EXPECT_EQ(QxByteStringClear(&small), cGood);
    EXPECT_EQ(QxByteStringClear(nullptr), cInvalidArgument);
}

// ---- NumericRange ---------------------------------------------------------

TEST_F(FlatStack, NumericRangeParseTableAndTextForm) {
    struct Case {
        const char* text;
        unsigned int parseStatus;
        const char* printed;
    };
    // In text a range needs its high end above its low end, so 1:1 is refused and a single index
    // is written as 1. Dimensions read before the error stay in the record, which is why "1,"
    // still prints 1.
    const Case cases[] = {
        {"2:1", OpcUa_BadIndexRangeInvalid, ""},
        {"1:1", OpcUa_BadIndexRangeInvalid, ""},
        {"1,", OpcUa_BadIndexRangeInvalid, "1"},
        {"a", OpcUa_BadIndexRangeInvalid, ""},
        // A number beyond 32 bits is refused, never wrapped.
        {"4294967296", OpcUa_BadIndexRangeInvalid, ""},
        {"0:1,2", cGood, "0:1,2"},
        {"5", cGood, "5"},
        {"1:3", cGood, "1:3"},
        {"", cGood, ""},
    };
    for (const Case& c : cases) {
        NumericRangeStruct range;
        // The call answers Good even for a bad text; the verdict is in the record's parse status.
        // Code that looks only at the return value would take 2:1 for a valid range.
        EXPECT_EQ(QxNumericRangeParse(&range, c.text), cGood) << c.text;
        EXPECT_EQ(code(range.getParseStatus()), c.parseStatus) << c.text;
        EXPECT_EQ(take(QxNumericRangeToString(&range)), c.printed) << c.text;
    }
    NumericRangeStruct range;
    ASSERT_EQ(QxNumericRangeParse(&range, "0:1,2"), cGood);
    ASSERT_EQ(range.getCount(), 2u);
    EXPECT_EQ(range.getRangeArray()[0].low, 0u);
    EXPECT_EQ(range.getRangeArray()[0].high, 1u);
    // A single index is stored as a range with equal ends, so readers of the array need no special
    // case for it.
    EXPECT_EQ(range.getRangeArray()[1].low, 2u);
    EXPECT_EQ(range.getRangeArray()[1].high, 2u);
    EXPECT_EQ(QxNumericRangeParse(nullptr, "1"), cInvalidArgument);
    EXPECT_EQ(QxNumericRangeParse(&range, nullptr), cInvalidArgument);
    EXPECT_EQ(range.getCount(), 2u) << "unchanged";
    EXPECT_EQ(take(QxNumericRangeToString(nullptr)), "");
}

TEST_F(FlatStack, NumericRangeAddReserveCopyAndOrder) {
    NumericRangeStruct range;
    EXPECT_EQ(QxNumericRangeAddRange(&range, 2, 2), cGood);
    // Only a low end above the high end is refused here. Equal ends pass, as the call with 2 and 2
    // shows, although the text 1:1 does not.
    EXPECT_EQ(QxNumericRangeAddRange(&range, 3, 2), cInvalidArgument);
    EXPECT_EQ(QxNumericRangeAddRange(nullptr, 1, 2), cInvalidArgument);
    NumericRangeStruct reserved;
    QxNumericRangeReserve(&reserved, 3);
    // Capacity is counted in bytes and not in dimensions: 3 dimensions of two 32-bit numbers take
    // 3 * 8 = 24.
    EXPECT_EQ(QxNumericRangeCapacity(&reserved), 24u);
    QxNumericRangeReserve(&reserved, 1);
    EXPECT_EQ(QxNumericRangeCapacity(&reserved), 24u) << "never shrinks";
    // 4294967295 dimensions would need 34359738360 bytes. Cut to 32 bits that would pass for a
    // plausible size, so the request is dropped and the old block stays. The function returns
    // nothing, so the capacity is the only way to see it.
    QxNumericRangeReserve(&reserved, 0xFFFFFFFFu);
    EXPECT_EQ(QxNumericRangeCapacity(&reserved), 24u) << "a size beyond 32 bits is not taken";
    QxNumericRangeReserve(nullptr, 3);
    EXPECT_EQ(QxNumericRangeCapacity(nullptr), 0u);

    // The order of the second against the first: more dimensions after fewer.
    NumericRangeStruct two;
    ASSERT_EQ(QxNumericRangeParse(&two, "1,2"), cGood);
    // The count decides before the values: the one-dimension range starts at 2 and the other at 1,
    // yet the one with fewer dimensions comes first.
    EXPECT_EQ(QxNumericRangeCompare(&two, &range), -1);
    EXPECT_EQ(QxNumericRangeCompare(&range, &two), 1);
    EXPECT_EQ(QxNumericRangeCompare(&range, nullptr), -1);
    NumericRangeStruct* copy = nullptr;
    ASSERT_EQ(QxNumericRangeCopy(&two, &copy), cGood);
    EXPECT_EQ(QxNumericRangeCompare(copy, &two), 0);
    EXPECT_EQ(QxNumericRangeClear(copy), cGood);
    QxFreeMemory(copy);
    EXPECT_EQ(QxNumericRangeSet(&range, &two), cGood);
    EXPECT_EQ(QxNumericRangeCompare(&range, &two), 0);
    EXPECT_EQ(QxNumericRangeSet(&range, nullptr), cInvalidArgument);
    // Clearing a null range is an error, unlike clearing a null node id, expanded node id,
    // qualified name or localized text, which is Good.
    EXPECT_EQ(QxNumericRangeClear(nullptr), cInvalidArgument);
}

// ---- QualifiedName --------------------------------------------------------

TEST_F(FlatStack, QualifiedNameNameDecidesBeforeTheIndex) {
    // The indexes run against the names, 5 for "a" and 0 for "b", so an order that looked at the
    // index first would fail both checks.
    QualifiedNameStruct a("a", 5);
    QualifiedNameStruct b("b", 0);
    EXPECT_LT(QxQualifiedNameCompare(&a, &b), 0);
    EXPECT_GT(QxQualifiedNameCompare(&b, &a), 0);
    QualifiedNameStruct absent;
    EXPECT_LT(QxQualifiedNameCompare(&absent, &b), 0) << "a null name first";
    EXPECT_EQ(QxQualifiedNameCompare(nullptr, &b), -1);
    QualifiedNameStruct* copy = nullptr;
    ASSERT_EQ(QxQualifiedNameCopy(&a, &copy), cGood);
    EXPECT_EQ(QxQualifiedNameCompare(copy, &a), 0);
    EXPECT_EQ(QxQualifiedNameClear(copy), cGood);
    QxFreeMemory(copy);
    EXPECT_EQ(QxQualifiedNameSet(&b, &a), cGood);
    EXPECT_EQ(QxQualifiedNameCompare(&b, &a), 0);
    EXPECT_EQ(QxQualifiedNameSet(&b, nullptr), cInvalidArgument);
    EXPECT_EQ(QxQualifiedNameClear(nullptr), cGood);
}

// ---- LocalizedText --------------------------------------------------------

TEST(FlatLocalizedText, RefusedWhileTheStaticsAreDown) {
    // This case uses no fixture, so nothing brings the statics up for it. It also relies on
    // earlier cases having taken them down again in TearDown.
    ASSERT_FALSE(Statics::initialized);
    LocalizedTextStruct a;
    LocalizedTextStruct b;
    LocalizedTextStruct* copy = nullptr;
    const uint64_t id = 1;
    char* text = nullptr;
    char* locale = nullptr;
    char** texts = nullptr;
    char** locales = nullptr;
    // The counts start at 9 to show that the refused call still writes 0 to them. A caller that
    // loops over the counts without looking at the status then does nothing.
    uint64_t textCount = 9;
    uint64_t localeCount = 9;
    EXPECT_EQ(QxLocalizedTextClear(&a), cInvalidState);
    EXPECT_EQ(QxLocalizedTextSet(&a, &b), cInvalidState);
    EXPECT_EQ(QxLocalizedTextCopy(&a, &copy), cInvalidState);
    // The same record on both sides gives 0 when the statics are up. The function has no status to
    // return, so -1 also stands for "could not compare".
    EXPECT_EQ(QxLocalizedTextCompare(&a, &a), -1);
    EXPECT_EQ(QxLocalizedTextAddReference(&id), cInvalidState);
    EXPECT_EQ(QxLocalizedTextReleaseReference(&id), cInvalidState);
    EXPECT_EQ(QxLocalizedTextGetTranslation(&a, 0, nullptr, &text, &locale), cInvalidState);
    EXPECT_EQ(QxLocalizedTextDefineTranslation(&a, "x", "en"), cInvalidState);
    EXPECT_EQ(QxLocalizedTextRemoveTranslation(&a, "en"), cInvalidState);
    EXPECT_EQ(QxLocalizedTextGetAllTranslations(&a, &texts, &textCount, &locales, &localeCount), cInvalidState);
    EXPECT_EQ(textCount, 0u);
    EXPECT_EQ(localeCount, 0u);
    // After QxExit as before QxInit.
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    Statics::uninit();
    EXPECT_EQ(QxLocalizedTextDefineTranslation(&a, "x", "en"), cInvalidState);
    EXPECT_EQ(QxLocalizedTextCompare(&a, &b), -1);
}

TEST_F(FlatValueTypes, LocalizedTextsShareIdsAndNeverSeeEachOthersChanges) {
    LocalizedTextStruct a;
    ASSERT_EQ(QxLocalizedTextDefineTranslation(&a, "Hallo", "de-DE"), cGood);
    LocalizedTextStruct b;
    ASSERT_EQ(QxLocalizedTextSet(&b, &a), cGood);
    // Equal ids mean that Set shared the translation set and did not duplicate it.
    EXPECT_EQ(a.getTextId(), b.getTextId());
    EXPECT_EQ(QxLocalizedTextCompare(&a, &b), 0);
    // A translation defined on one leaves the other.
    ASSERT_EQ(QxLocalizedTextDefineTranslation(&a, "Hello", "en"), cGood);
    // The first record now has German and English, the second only German. The change gave the
    // first record another id and left the shared set as it was.
    EXPECT_NE(QxLocalizedTextCompare(&a, &b), 0);
    char** texts = nullptr;
    char** locales = nullptr;
    uint64_t textCount = 0;
    uint64_t localeCount = 0;
    ASSERT_EQ(QxLocalizedTextGetAllTranslations(&b, &texts, &textCount, &locales, &localeCount), cGood);
    ASSERT_EQ(textCount, 1u);
    ASSERT_EQ(localeCount, 1u);
    EXPECT_STREQ(texts[0], "Hallo");
    EXPECT_STREQ(locales[0], "de-DE");
    // The caller owns each string as well as the arrays. The strings go first, because their
    // pointers are read from the array.
    QxFreeMemory(texts[0]);
    QxFreeMemory(texts);
    QxFreeMemory(locales[0]);
    QxFreeMemory(locales);
    // The same translation on the other shares one id again.
    ASSERT_EQ(QxLocalizedTextDefineTranslation(&b, "Hello", "en"), cGood);
    EXPECT_EQ(QxLocalizedTextCompare(&a, &b), 0);

    LocalizedTextStruct* copy = nullptr;
    ASSERT_EQ(QxLocalizedTextCopy(&a, &copy), cGood);
    EXPECT_EQ(QxLocalizedTextCompare(copy, &a), 0);
    EXPECT_EQ(QxLocalizedTextClear(copy), cGood);
    QxFreeMemory(copy);

    // Removing the last translation gives id 0.
    ASSERT_EQ(QxLocalizedTextRemoveTranslation(&b, "en"), cGood);
    ASSERT_EQ(QxLocalizedTextRemoveTranslation(&b, "DE-de"), cGood) << "locales without regard to case";
    EXPECT_EQ(b.getTextId(), 0u);
    ASSERT_EQ(QxLocalizedTextGetAllTranslations(&b, &texts, &textCount, &locales, &localeCount), cGood);
    // With no translations the count is 0 and the array pointer is null, so there is nothing to
    // free.
    EXPECT_EQ(textCount, 0u);
    EXPECT_EQ(texts, nullptr);

    // References on a bare id.
    const uint64_t id = a.getTextId();
    // The count is taken as a starting point and only its change is checked, since it also
    // includes the records that hold this id at the moment.
    const unsigned int before = QxLocalizedTextManager::instance()->getReferenceCount(id);
    EXPECT_EQ(QxLocalizedTextAddReference(&id), cGood);
    EXPECT_EQ(QxLocalizedTextManager::instance()->getReferenceCount(id), before + 1);
    EXPECT_EQ(QxLocalizedTextReleaseReference(&id), cGood);
    EXPECT_EQ(QxLocalizedTextManager::instance()->getReferenceCount(id), before);
    const uint64_t unknown = 0x7777777777ull;
    EXPECT_EQ(QxLocalizedTextAddReference(&unknown), static_cast<unsigned int>(OpcUa_BadNotFound));
    EXPECT_EQ(QxLocalizedTextAddReference(nullptr), cGood);
    EXPECT_EQ(QxLocalizedTextClear(nullptr), cGood);
    EXPECT_EQ(QxLocalizedTextSet(&a, nullptr), cInvalidArgument);
    EXPECT_EQ(QxLocalizedTextCompare(&a, nullptr), -1);
}

TEST_F(FlatValueTypes, TranslationChoiceAndOutPointers) {
    LocalizedTextStruct text;
    ASSERT_EQ(QxLocalizedTextDefineTranslation(&text, "Hallo", "de-DE"), cGood);
    ASSERT_EQ(QxLocalizedTextDefineTranslation(&text, "Hello", "en-US"), cGood);
    struct Case {
        const char* wanted;
        const char* text;
        const char* locale;
    };
    // de-AT by the two-character pass, DE-de by the pass without regard to case.
    const Case cases[] = {{"de-AT", "Hallo", "de-DE"}, {"DE-de", "Hallo", "de-DE"}, {"en-US", "Hello", "en-US"}};
    // Each row goes in as a list with one wanted locale, so the result comes from that entry and
    // not from a later choice in the list.
    for (const Case& c : cases) {
        const char* wanted[] = {c.wanted};
        char* chosen = nullptr;
        char* locale = nullptr;
        ASSERT_EQ(QxLocalizedTextGetTranslation(&text, 1, wanted, &chosen, &locale), cGood) << c.wanted;
        // Text and locale are two separate blocks, and both belong to the caller. The locale is
        // the one stored with the translation, so asking for de-AT reports de-DE.
        EXPECT_EQ(take(chosen), c.text) << c.wanted;
        EXPECT_EQ(take(locale), c.locale) << c.wanted;
    }
    char* chosen = nullptr;
    char* locale = nullptr;
    // Null pointers the function would use: refused, never dereferenced.
    EXPECT_EQ(QxLocalizedTextGetTranslation(&text, 2, nullptr, &chosen, &locale), cInvalidArgument);
    // With a count of 0 a null list of locales is allowed, so here and in the next call it is the
    // missing out pointer that gets refused. The call before has a count of 2 and fails because of
    // the list.
    EXPECT_EQ(QxLocalizedTextGetTranslation(&text, 0, nullptr, nullptr, &locale), cInvalidArgument);
    EXPECT_EQ(QxLocalizedTextGetTranslation(&text, 0, nullptr, &chosen, nullptr), cInvalidArgument);
    EXPECT_EQ(QxLocalizedTextGetTranslation(nullptr, 0, nullptr, &chosen, &locale), cInternal);
    // A null entry inside the list is tolerated and some translation is still handed out. Which
    // one is not checked here, only that both blocks are there to be freed.
    const char* withNull[] = {nullptr};
    ASSERT_EQ(QxLocalizedTextGetTranslation(&text, 1, withNull, &chosen, &locale), cGood);
    QxFreeMemory(chosen);
    QxFreeMemory(locale);
    char** texts = nullptr;
    char** locales = nullptr;
    uint64_t textCount = 0;
    uint64_t localeCount = 0;
    // Each of these calls leaves out a different pointer. A missing record gives BadInternalError
    // instead, as in the single lookup above.
    EXPECT_EQ(QxLocalizedTextGetAllTranslations(&text, &texts, nullptr, &locales, &localeCount), cInvalidArgument);
    EXPECT_EQ(QxLocalizedTextGetAllTranslations(&text, &texts, &textCount, &locales, nullptr), cInvalidArgument);
    EXPECT_EQ(QxLocalizedTextGetAllTranslations(&text, nullptr, &textCount, &locales, &localeCount),
              cInvalidArgument);
    EXPECT_EQ(QxLocalizedTextGetAllTranslations(nullptr, &texts, &textCount, &locales, &localeCount), cInternal);
    EXPECT_EQ(textCount, 0u);
    EXPECT_EQ(QxLocalizedTextDefineTranslation(nullptr, "x", "en"), cInternal);
    EXPECT_EQ(QxLocalizedTextRemoveTranslation(nullptr, "en"), cInternal);
}

/* Several threads share, change and drop texts that start from one record
 * while another thread keeps moving that record between translation sets:
 * a reader's Set must never take an id whose set the writer is releasing,
 * the reference counts stay exact (every changed set is gone at the end) and
 * no thread sees another's change. The struct lock makes reading the id and
 * taking its reference one step; run under ThreadSanitizer with the locks as
 * QxInit makes them. */
TEST_F(FlatValueTypes, LocalizedTextSharingChangedFromSeveralThreads) {
    LocalizedTextStruct shared;
    ASSERT_EQ(QxLocalizedTextDefineTranslation(&shared, "base", "en"), cGood);
    // Taken after the shared record has its set, so the number includes that set and must be
    // reached again once all threads are done.
    const size_t idsBefore = QxLocalizedTextManager::instance()->getTextIdCount();
    // The threads only count their failures; the main thread checks the sum after all of them have
    // been joined.
    std::atomic<int> faults{0};
    std::atomic<bool> readersDone{false};
    std::thread writer([&] {
        // The writer runs until the readers are done, but at least 50 rounds, so it overlaps with
        // the readers' work and still does some if they finish early.
        for (int i = 0; !readersDone.load() || i < 50; ++i) {
            // Each round moves the record from {en} to {en, fr} and back. It ends on {en}, so the
            // record is in its starting state when the loop stops, which the final counts depend
            // on.
            if (QxLocalizedTextDefineTranslation(&shared, "moving", "fr") != cGood) ++faults;
            if (QxLocalizedTextRemoveTranslation(&shared, "fr") != cGood) ++faults;
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // The loop variable is captured by value because it changes while the thread starts. The
        // references to the other locals are fine, since all threads are joined before the
        // function returns.
        readers.emplace_back([&, t] {
            // Each reader has a locale of its own, de-0 to de-2, so its changed sets never match
            // another reader's. The text cycles through 0, 1 and 2, so the same sets are made and
            // dropped many times over.
            const std::string locale = "de-" + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                LocalizedTextStruct mine;
                if (QxLocalizedTextSet(&mine, &shared) != cGood) ++faults;
                char** texts = nullptr;
                char** locales = nullptr;
                uint64_t textCount = 0;
                uint64_t localeCount = 0;
                // A set released under the reader would answer BadInternalError here.
                if (QxLocalizedTextGetAllTranslations(&mine, &texts, &textCount, &locales, &localeCount) != cGood ||
                    textCount == 0)
                    ++faults;
                // After a failed call the count is 0, so the loop is skipped and nothing unset is
                // freed.
                for (uint64_t k = 0; k < textCount; ++k) {
                    QxFreeMemory(texts[k]);
                    QxFreeMemory(locales[k]);
                }
                QxFreeMemory(texts);
                QxFreeMemory(locales);
                if (QxLocalizedTextDefineTranslation(&mine, std::to_string(i % 3).c_str(), locale.c_str()) != cGood)
                    ++faults;
                LocalizedTextStruct* copy = nullptr;
                // The comparison runs only if the copy succeeded, and it needs no knowledge of the
                // writer: both records come from this thread, so they must be equal whatever
                // happens to the shared one.
                if (QxLocalizedTextCopy(&mine, &copy) != cGood || QxLocalizedTextCompare(copy, &mine) != 0) ++faults;
                QxLocalizedTextClear(copy);
                QxFreeMemory(copy);
                if (QxLocalizedTextRemoveTranslation(&mine, locale.c_str()) != cGood) ++faults;
                // Every round gives back its own reference. One left behind would keep a set alive
                // and show in the id count at the end.
                if (QxLocalizedTextClear(&mine) != cGood) ++faults;
            }
        });
    }
    // The readers have to be joined before the flag is set, and the flag set before the writer is
    // joined; waiting for the writer first would never end.
    for (std::thread& reader : readers) reader.join();
    readersDone.store(true);
    writer.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(QxLocalizedTextManager::instance()->getTextIdCount(), idsBefore) << "every changed set released";
    // The shared record is the last holder of the base set. A higher count would mean a lost
    // release, a lower one a release too many.
    EXPECT_EQ(QxLocalizedTextManager::instance()->getReferenceCount(shared.getTextId()), 1u);
}

}  // namespace valuetypes_test
