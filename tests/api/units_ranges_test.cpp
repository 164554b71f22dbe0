// Enumeration values, engineering units, ranges, time zones and access
// patterns, and their place in the variant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/value.h"
#include "api/values/accesspattern.h"
#include "api/values/argument.h"
#include "api/values/enumvaluetype.h"
#include "api/values/euinformation.h"
#include "api/values/innervalue.h"
#include "api/values/range.h"
#include "api/values/referencedescription.h"
#include "api/values/timezone.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"

namespace units_ranges_test {

using namespace Velquin;

// Texts need the localized text manager, the views the struct lock: the statics as QxInit makes them.
class UnitsRangesTest : public StackTest::Fixture {
protected:
    void SetUp() override {
        // The instance pointer is static and outlives a fixture, so it is nulled before the
        // statics are built; a root left over from an earlier test must not be picked up here.
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ASSERT_EQ(code(::Statics::init()), OpcUa_Good);
    }
    void TearDown() override {
        // A root goes while the statics still stand, and they are taken down after it. Nulling the
        // pointer as well leaves the next test no dangling address.
        QxServerAddressSpaceRoot::destroy();
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ::Statics::uninit();
    }
};

// Each character shifts the ones before it up by eight bits, so the last one kept sits in the
// lowest byte: "ABC" gives 65 * 65536 + 66 * 256 + 67 = 4276803. Four characters fill the 32-bit
// id, which is why a fifth is dropped and "ABCDE" reads back as "ABCD".
TEST_F(UnitsRangesTest, UnitIdCodePacksUpToFourCharactersFirstHighest) {
    struct Case {
        const char* code;
        int id;
        const char* readBack;
    } cases[] = {
        {"", 0, ""},
        {"C", 'C', "C"},
        {"ABC", 65 * 65536 + 66 * 256 + 67, "ABC"},
        {"CEL", ('C' << 16) | ('E' << 8) | 'L', "CEL"},
        {"ABCD", static_cast<int>((65u << 24) | (66u << 16) | (67u << 8) | 68u), "ABCD"},
        {"ABCDE", static_cast<int>((65u << 24) | (66u << 16) | (67u << 8) | 68u), "ABCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EUInformation unit;
        // A nonzero id beforehand makes the empty code meaningful: its expected 0 has to be
        // written by the setter, not left over from construction.
        unit.setUnitId(12345);
        unit.setUnitIdCode(c.code);
        EXPECT_EQ(unit.getUnitId(), c.id);
        EXPECT_EQ(unit.getUnitIdCode(), c.readBack);
    }
    // A number with a zero byte inside reads back without it.
    EUInformation unit;
    // The bytes are 0x41, 0, 0x42, 0. The zero is skipped and does not end the text, so id and
    // code are not one to one: packing "AB" would give 0x4142.
    unit.setUnitId(0x41004200);
    EXPECT_EQ(unit.getUnitIdCode(), "AB");
}

TEST_F(UnitsRangesTest, EngineeringUnitFieldsAndTextsReadBack) {
    EUInformation unit;
    unit.setNamespaceUri("http://www.opcfoundation.org/UA/units/un/cefact");
    ASSERT_EQ(code(unit.setDisplayName(LocalizedText("degree Celsius", "en"))), OpcUa_Good);
    EXPECT_EQ(unit.getNamespaceUri(), "http://www.opcfoundation.org/UA/units/un/cefact");
    EXPECT_EQ(unit.getDisplayName()->getText(), "degree Celsius");
    EXPECT_EQ(code(unit.setDescription(nullptr)), OpcUa_BadInvalidArgument);
    EUInformation copy(unit);
    EXPECT_EQ(copy.compare(unit), 0);
    // getDisplayName hands out the unit's own text, not a copy, so this edit reaches the record of
    // the copied unit. The original keeping its text shows that the copy constructor duplicated
    // the text as well.
    copy.getDisplayName()->setText("Kelvin");
    EXPECT_NE(copy.compare(unit), 0);
    EXPECT_EQ(unit.getDisplayName()->getText(), "degree Celsius");
}

TEST_F(UnitsRangesTest, RangeReadsBackAndOrdersByLowThenHigh) {
    const Range r(1.5, 9.0);
    EXPECT_EQ(r.getLow(), 1.5);
    EXPECT_EQ(r.getHigh(), 9.0);
    // The lows decide here, 1.5 before 2.0, although this range's high of 9.0 is above the other's
    // 3.0. The highs count when the lows are equal, as with Range(1.5, 10.0) below.
    EXPECT_LT(r.compare(Range(2.0, 3.0)), 0);
    EXPECT_GT(Range(2.0, 3.0).compare(r), 0);
    EXPECT_LT(r.compare(Range(1.5, 10.0)), 0);
    EXPECT_EQ(r.compare(Range(1.5, 9.0)), 0);
    EXPECT_EQ(r.compare(static_cast<const IRange*>(nullptr)), -1);
    InnerRange view;
    EXPECT_EQ(view.getLow(), 0.0) << "an unbound view reads nothing";
    Range target;
    // From here the view works on the record inside target without a copy, so setting the high
    // through the view shows in target. The view must not be used after target is gone.
    view.initInner(static_cast<RangeStruct*>(target.getInternHandle()));
    view.setHigh(4.0);
    EXPECT_EQ(target.getHigh(), 4.0);
}

/* The time zone's order is the reverse of the other classes': the order of
 * the other zone relative to this one. */
TEST_F(UnitsRangesTest, TimeZoneComparesTheOtherRelativeToItself) {
    struct Case {
        short offsetA;
        bool dstA;
        short offsetB;
        bool dstB;
        int expected;
    } cases[] = {
        {60, false, 120, false, 1},  {120, false, 60, false, -1}, {60, false, 60, false, 0},
        {60, true, 60, false, -1},   {60, false, 60, true, 1},    {-60, false, 60, true, 1},
    };
    // Offsets decide first: 60 against 120 gives 1 because the other is larger. With equal offsets
    // the flag decides, true above false, so 60/true against 60/false gives -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offsetA << "/" << c.dstA << " vs " << c.offsetB << "/" << c.dstB);
        const TimeZone a(c.offsetA, c.dstA);
        const TimeZone b(c.offsetB, c.dstB);
        EXPECT_EQ(a.compare(b), c.expected);
        InnerTimeZone view;
        view.initInner(static_cast<TimeZoneStruct*>(a.getInternHandle()));
        EXPECT_EQ(view.compare(&b), c.expected);
        TimeZone x(a);
        EXPECT_EQ(x == b, c.expected == 0);
        EXPECT_EQ(x != b, c.expected != 0);
    }
    EXPECT_EQ(TimeZone(60, true).getOffset(), 60);
    EXPECT_TRUE(TimeZone(60, true).getDaylightSavingInOffset());
    EXPECT_EQ(TimeZone().compare(static_cast<const ITimeZone*>(nullptr)), -1);
}

TEST_F(UnitsRangesTest, AccessPatternCopyIsIndependent) {
    AccessPattern first;
    first.setKey(7);
    first.setName("Operators");
    const unsigned char bytes[] = {1, 3, 7};
    ASSERT_EQ(code(first.setAccessField(ByteString(3, bytes))), OpcUa_Good);
    AccessPattern second(first);
    EXPECT_EQ(second.compare(first), 0);
    EXPECT_EQ(second.getKey(), 7u);
    EXPECT_EQ(second.getName(), "Operators");
    const unsigned char other[] = {9};
    ASSERT_EQ(code(second.setAccessField(ByteString(1, other))), OpcUa_Good);
    EXPECT_NE(second.compare(first), 0);
    // Read after the second pattern took its single byte: had the two shared a buffer, the size of
    // 3 or the last byte 7 would be lost.
    const ByteString kept = first.getAccessField();
    ASSERT_EQ(kept.getSize(), 3u);
    EXPECT_EQ(kept.getDataPointer()[2], 7);
    EXPECT_EQ(AccessPattern().getAccessField().getSize(), 0u);
}

TEST_F(UnitsRangesTest, EnumValueTypeKeepsSixtyFourBitsThroughOwnerAndView) {
    EnumValueType entry;
    entry.setValue(-5);
    EXPECT_EQ(entry.getValue(), -5);
    // -5000000000 lies below -2147483648, the lowest 32-bit value, so a setter, getter or record
    // field that narrowed to 32 bits would change it.
    entry.setValue(-5000000000LL);
    EXPECT_EQ(entry.getValue(), -5000000000LL);
    InnerEnumValueType view;
    EXPECT_EQ(view.getValue(), 0) << "an unbound view reads nothing";
    view.setValue(3);  // and writes nothing
    view.initInner(static_cast<EnumValueTypeStruct*>(entry.getInternHandle()));
    EXPECT_EQ(view.getValue(), -5000000000LL);
    view.setValue(-5);
    EXPECT_EQ(entry.getValue(), -5);
    ASSERT_EQ(code(entry.setDisplayName(LocalizedText("Off", "en"))), OpcUa_Good);
    EXPECT_EQ(view.getDisplayName()->getText(), "Off");
    EnumValueType copy(entry);
    EXPECT_TRUE(copy == entry);
    EXPECT_EQ(code(copy.set(static_cast<const IEnumValueType*>(nullptr))), OpcUa_BadInvalidArgument);
}

// Each new value type of the variant: set, type id, get back equal, through the owner and the view.
TEST_F(UnitsRangesTest, NewValueTypesCrossTheVariant) {
    EUInformation unit;
    unit.setUnitIdCode("CEL");
    const Range range(1.5, 9.0);
    const TimeZone zone(60, true);
    EnumValueType entry;
    entry.setValue(-5);
    Argument argument;
    argument.setName("Speed");
    ReferenceDescription reference;
    reference.setNodeClass(2);

    // One variant takes the types in turn, so each setter also has to replace the content and type
    // id of the one before.
    Value v;
    ASSERT_EQ(code(v.setEUInformation(&unit)), OpcUa_Good);
    EXPECT_EQ(static_cast<unsigned int>(v.getDataType()), 887u);
    EXPECT_TRUE(v.getEUInformation() == unit);
    ASSERT_EQ(code(v.setRange(&range)), OpcUa_Good);
    EXPECT_EQ(static_cast<unsigned int>(v.getDataType()), 884u);
    EXPECT_EQ(v.getRange().getHigh(), 9.0);
    ASSERT_EQ(code(v.setTimeZone(&zone)), OpcUa_Good);
    EXPECT_EQ(static_cast<unsigned int>(v.getDataType()), 8912u);
    EXPECT_TRUE(v.getTimeZone() == zone);
    ASSERT_EQ(code(v.setEnumValueType(&entry)), OpcUa_Good);
    EXPECT_EQ(v.getEnumValueType().getValue(), -5);
    ASSERT_EQ(code(v.setArgument(&argument)), OpcUa_Good);
    EXPECT_EQ(v.getArgument().getName(), "Speed");
    ASSERT_EQ(code(v.setReferenceDescription(&reference)), OpcUa_Good);
    EXPECT_EQ(v.getReferenceDescription().getNodeClass(), 2u);

    // A value of another type is refused and the output left as it was.
    Range untouched(7.0, 8.0);
    EXPECT_EQ(code(v.getRange(untouched)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(untouched.getLow(), 7.0);
    EXPECT_EQ(code(v.setRange(nullptr)), OpcUa_BadInvalidArgument);

    InnerValue view;
    // The view writes straight into v's record; the array and matrix stored through it are
    // therefore read back from v.
    view.initInner(v.getInternHandle());
    ASSERT_EQ(code(view.setRangeArray({range, Range(2.0, 3.0)})), OpcUa_Good);
    const std::vector<Range> back = v.getRangeArray();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].getLow(), 2.0);
    // The dimensions multiply to the element count, 1 * 2 = 2. The temporary vector lives to the
    // end of the full expression, which keeps the data pointer valid during the call; the zones
    // read back later have to come from a copy.
    ASSERT_EQ(code(view.setTimeZoneMatrix({1, 2}, std::vector<TimeZone>{zone, TimeZone(-30, false)}.data())),
              OpcUa_Good);
    std::vector<unsigned int> dims;
    std::vector<TimeZone> zones;
    ASSERT_EQ(code(v.getTimeZoneMatrix(dims, zones)), OpcUa_Good);
    EXPECT_EQ(dims, (std::vector<unsigned int>{1, 2}));
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_EQ(zones[1].getOffset(), -30);
}

}  // namespace units_ranges_test
