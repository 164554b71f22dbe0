/*
 * Pins the behaviour of the API value classes one type at a time, then checks assignment and index
 * getters across several of them. Two kinds of object recur: an owner such as QualifiedName, which
 * holds its own record, and a view such as InnerQualifiedName, which reads and writes a record
 * bound to it with initInner. Several tests put both through similar calls to fix where they
 * differ, for instance in how an empty text is stored or which status a refusal carries. The tests
 * build their own values and share only the fixture and two status constants.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "api/values/bytestring.h"
#include "api/values/callmethodrequest.h"
#include "api/values/datetime.h"
#include "api/values/expandednodeid.h"
#include "api/values/guid.h"
#include "api/values/innervalue.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "api/values/referencedescription.h"
#include "api/values/relativepath.h"
#include "capi/QxValueTypesApi.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "tests/api/struct_lock_fixture.h"
#include "tests/test_status.h"
#include "../stack/core/stack_test_support.h"

namespace valueclasses_test {

using namespace Velquin;

// The raw OPC UA codes are converted through QxStatus so that results can be compared in the enum
// type the value classes return.
const tagEnumStatusCode cGood = QxStatus(OpcUa_Good);
const tagEnumStatusCode cInvalidArgument = QxStatus(OpcUa_BadInvalidArgument);

// Adds nothing to its base; the derived class exists because TEST_F takes the suite name from the
// fixture class.
class ValueClasses : public ApiTest::StructLockFixture {};

// ---------------------------------------------------------------- QualifiedName

TEST_F(ValueClasses, QualifiedNameCopiesComparesAndRefusesNull) {
    QualifiedName name("Temp", 3);
    EXPECT_EQ(name.getName(), "Temp");
    EXPECT_EQ(name.getNamespaceIndex(), 3);
    QualifiedName copy(name);
    EXPECT_EQ(copy.compare(name), 0);
    EXPECT_TRUE(copy == name);
    EXPECT_FALSE(copy != name);
    copy.setName("Other");
    EXPECT_EQ(name.getName(), "Temp") << "a copy is deep";
    // Setting a name from itself must leave it intact, which fails if the old text is freed before
    // the new one is copied.
    EXPECT_EQ(name.set(&name), cGood);
    EXPECT_EQ(name.getName(), "Temp");

    // The three null cases answer differently: set returns a status, compare returns -1, and the
    // assignment has no status to return, so only the unchanged name and index show that it was
    // refused.
    EXPECT_EQ(name.set(nullptr), cInvalidArgument);
    EXPECT_EQ(name.compare(nullptr), -1);
    name = static_cast<const IQualifiedName*>(nullptr);
    EXPECT_EQ(name.getName(), "Temp");
    EXPECT_EQ(name.getNamespaceIndex(), 3);

    name.clear();
    EXPECT_EQ(name.getName(), "");
    // Comparing with a default name also covers the index, which the getName check alone would
    // miss.
    EXPECT_TRUE(name == QualifiedName());
}

TEST_F(ValueClasses, QualifiedNameEmptyNameOfOwnerAndViewDiffer) {
    QualifiedName owned("x", 0);
    owned.setName("");
    QualifiedNameStruct record;
    InnerQualifiedName view;
    view.initInner(&record);
    view.setName("");
    EXPECT_EQ(owned.getName(), "");
    EXPECT_EQ(view.getName(), "");
    // Both getters return an empty text, so the stored pointer has to be read from the record
    // itself to tell the two states apart.
    EXPECT_EQ(static_cast<QualifiedNameStruct*>(owned.getInternHandle())->m_name, nullptr) << "the owner stores none";
    ASSERT_NE(record.m_name, nullptr) << "the view stores an empty text";
    EXPECT_LT(owned.compare(view), 0) << "no name orders before the empty name";
}

TEST_F(ValueClasses, QualifiedNameOrderAndViewsSeeTheOwnersChange) {
    // The name decides first and the index only breaks ties: "b" with index 0 comes after "a" with
    // index 5, while two names "a" are ordered by 1 and 2.
    EXPECT_GT(QualifiedName("b", 0).compare(QualifiedName("a", 5)), 0);
    EXPECT_LT(QualifiedName("a", 1).compare(QualifiedName("a", 2)), 0);
    QualifiedName owner("a", 1);
    InnerQualifiedName view;
    // The view is bound to the owner's own record, so set has to overwrite that record in place;
    // moving the owner to another record would leave the view on the old one.
    view.initInner(static_cast<QualifiedNameStruct*>(owner.getInternHandle()));
    owner.set(QualifiedName("b", 2));
    EXPECT_EQ(view.getName(), "b");
    view.setNameAndIndex("c", 4);
    EXPECT_EQ(owner.getName(), "c");
    EXPECT_EQ(owner.getNamespaceIndex(), 4);
}

// ---------------------------------------------------------------- ByteString

TEST_F(ValueClasses, ByteStringText) {
    EXPECT_EQ(ByteString(std::string("hello")).toString(), "ByteString[5]= 68 65 6c 6c 6f");
    EXPECT_EQ(ByteString().toString(), "ByteString[0]");
    std::string long61(61, 'a');
    const std::string text = ByteString(long61).toString();
    EXPECT_EQ(text.rfind("ByteString[61]=", 0), 0u);
    // A byte prints as a space and two hex digits, and 61 bytes is one more than gets printed. The
    // text is the 15 characters of the prefix, 60 * 3 = 180 for the bytes and 3 for the dots, 198
    // in all.
    EXPECT_EQ(text.size(), std::string("ByteString[61]=").size() + 60 * 3 + 3) << text;
    EXPECT_EQ(text.substr(text.size() - 3), "...");
    EXPECT_EQ(ByteString(std::string("hi")).getStringFromUtf8(), "hi");
}

/* A byte string is bytes, not a C text: zero bytes in a std::string are kept
 * on the way in and on the way out (the text was cut at its first zero). */
TEST_F(ValueClasses, ByteStringKeepsEveryByteOfAText) {
    // The length 5 is passed explicitly because building a std::string from the literal alone
    // would stop at the first zero byte and keep only "a".
    const std::string bytes("a\0b\0c", 5);
    ByteString fromText(bytes);
    EXPECT_EQ(fromText.getSize(), 5u);
    EXPECT_EQ(fromText.toString(), "ByteString[5]= 61 00 62 00 63");
    EXPECT_EQ(fromText.getStringFromUtf8(), bytes);
    ByteString set;
    EXPECT_EQ(set.setUtf8String(std::string("\0\0", 2)), cGood);
    EXPECT_EQ(set.getSize(), 2u);
    EXPECT_EQ(set.getStringFromUtf8(), std::string("\0\0", 2));
    ByteStringStruct record;
    InnerByteString view;
    view.initInner(&record);
    EXPECT_EQ(view.setUtf8String(bytes), cGood);
    // The length is read from the record, not the view, to show that the setter wrote through to
    // it.
    EXPECT_EQ(record.getLength(), 5u);
    EXPECT_EQ(view.getStringFromUtf8(), bytes);
    // The empty text is an empty byte string, not an absent one; an unbound view refuses.
    EXPECT_EQ(set.setUtf8String(std::string()), cGood);
    EXPECT_EQ(set.getSize(), 0u);
    // A size of 0 is also what a default byte string reports, so the data pointer is what shows
    // that an empty value was stored.
    EXPECT_NE(set.getDataPointer(), nullptr);
    InnerByteString unbound;
    EXPECT_EQ(unbound.setUtf8String(bytes), cInvalidArgument);
    EXPECT_EQ(unbound.getStringFromUtf8(), "");
}

TEST_F(ValueClasses, ByteStringCompareSetAndNullArguments) {
    EXPECT_TRUE(ByteString() == ByteString());
    EXPECT_TRUE(ByteString(std::string("ab")) != ByteString(std::string("abc")));
    const unsigned char bytes[] = {1, 2, 3};
    ByteString three(3, bytes);
    EXPECT_EQ(three.getSize(), 3u);
    EXPECT_EQ(three.getDataPointer()[2], 3);
    // A null argument: refused, not equal, an empty copy.
    EXPECT_EQ(three.set(nullptr), cInvalidArgument);
    EXPECT_EQ(three.getSize(), 3u);
    // Here compare answers whether the two are equal, not how they are ordered as in
    // QualifiedName; false against null holds even for an empty byte string.
    EXPECT_FALSE(three.compare(static_cast<const IByteString*>(nullptr)));
    EXPECT_FALSE(ByteString().compare(static_cast<const IByteString*>(nullptr)));
    ByteString fromNull(static_cast<const IByteString*>(nullptr));
    EXPECT_EQ(fromNull.getSize(), 0u);
    InnerByteString unbound;
    EXPECT_EQ(unbound.set(three), cInvalidArgument);
    EXPECT_EQ(unbound.getSize(), 0u);
    ByteString copy;
    copy = three;
    EXPECT_TRUE(copy == three);
    EXPECT_EQ(copy.clear(), cGood);
    EXPECT_EQ(copy.getSize(), 0u);
    // Clearing needs a bound record too; an unbound view reports an error even though it already
    // reads as empty.
    EXPECT_EQ(unbound.clear(), cInvalidArgument);
}

// ---------------------------------------------------------------- DateTime

TEST_F(ValueClasses, DateTimeUnixTimeAndText) {
    DateTime time;
    EXPECT_TRUE(time.isNull());
    EXPECT_EQ(time.toString(), "");
    // Unix time 0 is a real time and differs from the null time above, which prints as an empty
    // text.
    EXPECT_EQ(time.setUnixTime(0), cGood);
    EXPECT_EQ(time.toString(), "1970-01-01T00:00:00.000Z");
    // Starting from 99 tells a written 0 apart from an output the getter never touched.
    unsigned long long seconds = 99;
    EXPECT_EQ(time.getUnixTime(&seconds), cGood);
    EXPECT_EQ(seconds, 0u);
    unsigned long long ticks = 0;
    time.get(&ticks);
    // One step before the start of 1970 has no unsigned Unix time, so the getter must report out
    // of range and leave the output at 99 instead of wrapping to a huge number.
    time.set(ticks - 1);
    seconds = 99;
    EXPECT_EQ(time.getUnixTime(&seconds), QxStatus(OpcUa_BadOutOfRange));
    EXPECT_EQ(seconds, 99u);
}

TEST_F(ValueClasses, DateTimeParse) {
    DateTime time;
    time.setUnixTime(5);
    // The two failures have different statuses: 30 February is well formed but no real date, while
    // a date without a time part is a syntax error.
    EXPECT_EQ(time.parse("2024-02-30T00:00:00Z"), QxStatus(OpcUa_BadOutOfRange));
    EXPECT_EQ(time.parse("2024-01-01"), QxStatus(OpcUa_BadSyntaxError));
    unsigned long long seconds = 0;
    time.getUnixTime(&seconds);
    EXPECT_EQ(seconds, 5u) << "a failed parse changes nothing";
    // 2024 is a leap year, so 29 February passes where the 30th was refused.
    EXPECT_EQ(time.parse("2024-02-29T12:00:00.250Z"), cGood);
    EXPECT_EQ(time.milliSecondGMT(), 250);
    EXPECT_EQ(time.hourGMT(), 12);
    EXPECT_EQ(time.yearGMT(), 2024);
    DateTime again;
    EXPECT_EQ(again.fromString(time.toString()), cGood);
    EXPECT_TRUE(again == time);
    // The arguments are start and end. An end before the start gives 0, not a wrapped unsigned
    // difference; in the right order the added 1500 ms come back.
    EXPECT_EQ(DateTime::getDurationMilliseconds(again, DateTime()), 0u);
    again.addMilliseconds(1500);
    EXPECT_EQ(DateTime::getDurationMilliseconds(time, again), 1500u);
}

TEST_F(ValueClasses, DateTimeUnboundViewAndNull) {
    InnerDateTime view;
    EXPECT_EQ(view.year(), 0);
    EXPECT_TRUE(view.isNull());
    EXPECT_EQ(view.toString(), "");
    unsigned long long out = 0;
    // An unbound time view reports an internal error, unlike the unbound byte string view, which
    // reports an invalid argument.
    EXPECT_EQ(view.getUnixTime(&out), QxStatus(OpcUa_BadInternalError));
    EXPECT_EQ(view.set(1ULL), QxStatus(OpcUa_BadInternalError));
    EXPECT_EQ(view.parse("2024-01-01T00:00:00Z"), QxStatus(OpcUa_BadInternalError));
    // This setter's result is not looked at, and the comparisons after it show the limit of an
    // unbound view: it compares equal to a time of 7 although 5 was passed in, so a 0 from compare
    // does not prove that two times match.
    view.setLowDateTime(5);
    EXPECT_EQ(view.compare(DateTime(7)), 0);
    EXPECT_TRUE(view == DateTime(7));
    DateTime time(7);
    EXPECT_EQ(time.set(static_cast<const IDateTime*>(nullptr)), cInvalidArgument);
    EXPECT_EQ(time.compare(static_cast<const IDateTime*>(nullptr)), -1);
    // The constructor takes the high half first, so (0, 5) lies before (1, 0) although its low
    // half is larger.
    EXPECT_LT(DateTime(0, 5).compare(DateTime(1, 0)), 0) << "high halves first";
}

// ---------------------------------------------------------------- Guid

TEST_F(ValueClasses, GuidParsePrintAndOrder) {
    Guid braced, bare;
    // Braces are optional and letter case is ignored on input, while toString prints lower case
    // with braces.
    EXPECT_EQ(braced.parse("{0123ABCD-89ab-cdef-0123-456789ABCDEF}"), cGood);
    EXPECT_EQ(bare.parse("0123abcd-89AB-CDEF-0123-456789abcdef"), cGood);
    EXPECT_TRUE(braced == bare);
    EXPECT_EQ(braced.toString(), "{0123abcd-89ab-cdef-0123-456789abcdef}");
    EXPECT_EQ(braced.parse("{0123abcd-89ab}"), cInvalidArgument);
    EXPECT_TRUE(Guid::areEqual(braced, bare)) << "a failed parse leaves the GUID";

    unsigned char tail[8] = {0};
    const Guid a(0x01, 0, 0, tail), b(0x02, 0, 0, tail);
    // The sign is the reverse of QualifiedName's compare: 0x01 against 0x02 gives 1, where a
    // smaller name gives a negative result. Code that sorts by this value has to allow for it.
    EXPECT_EQ(a.compare(b), 1) << "the other GUID's order against this one";
    EXPECT_EQ(a.compare(static_cast<const IGuid*>(nullptr)), -1);
    Guid target;
    EXPECT_EQ(b.get(target), cGood);
    EXPECT_TRUE(target == b);
    EXPECT_FALSE(Guid::generateGuid().isNull());
}

// ---------------------------------------------------------------- NodeId

TEST_F(ValueClasses, NodeIdTextForms) {
    EXPECT_TRUE(NodeId().isNull());
    EXPECT_EQ(NodeId().toString(), "i=0");
    EXPECT_EQ(NodeId(2, 5u).toString(), "ns=2;i=5");
    EXPECT_EQ(NodeId(0, std::string("Temp")).toString(), "s=Temp");
    // An empty string identifier counts as null only in namespace 0; in namespace 1 the same
    // identifier is a real id.
    EXPECT_TRUE(NodeId(0, std::string("")).isNull());
    EXPECT_FALSE(NodeId(1, std::string("")).isNull());
}

TEST_F(ValueClasses, NodeIdParse) {
    const NodeId motor = NodeId::parse("ns=2;s=Motor.Speed");
    std::string text;
    EXPECT_EQ(motor.getNamespaceIndex(), 2);
    EXPECT_EQ(motor.getStringIdentifier(&text), cGood);
    EXPECT_EQ(text, "Motor.Speed");
    unsigned int number = 0;
    // The prefix "n=" is accepted for a numeric identifier beside the "i=" that toString prints.
    EXPECT_EQ(NodeId::parse("n=7").getNumericIdentifier(&number), cGood);
    EXPECT_EQ(number, 7u);
    // An opaque identifier is read as pairs of hex digits in either case and printed in lower
    // case.
    EXPECT_EQ(NodeId::parse("b=0A0b").toString(), "b=0a0b");
    EXPECT_TRUE(NodeId::parse("g=01234567-89ab-cdef-0123-456789abcdef") ==
                NodeId::parse("g={01234567-89AB-CDEF-0123-456789ABCDEF}"));

    // In order: a comma instead of the semicolon, no digits, an unknown type letter, trailing text
    // after the number, an odd count of hex digits, and an empty text.
    const char* invalid[] = {"ns=1,i=5", "i=", "x=5", "i=5x", "b=abc", ""};
    for (const char* bad : invalid) {
        // The target starts as a valid id so that isNull proves the failed parse reset it. This
        // differs from DateTime and Guid, where a failed parse keeps the old value.
        NodeId target(3, 9u);
        EXPECT_EQ(NodeId::parse(bad, &target), QxStatus(OpcUa_BadNodeIdInvalid)) << bad;
        EXPECT_TRUE(target.isNull()) << bad;
        EXPECT_TRUE(NodeId::parse(bad).isNull()) << bad;
    }
    // Only 255 characters after the namespace prefix are read.
    EXPECT_FALSE(NodeId::parse("s=" + std::string(253, 'a')).isNull());
    // The type prefix counts towards the limit: 2 + 253 = 255 characters still parse, 2 + 254 =
    // 256 do not.
    EXPECT_TRUE(NodeId::parse("s=" + std::string(254, 'a')).isNull());
    // Printing is cut as well: "s=" and 300 letters come out as 256 characters, one more than
    // parse reads, so so long an id does not survive a round trip through text.
    EXPECT_EQ(NodeId(0, std::string(300, 'a')).toString().size(), 256u);
    NodeId target(3, 9u);
    // A malformed GUID returns another status than the other bad texts, so callers should not test
    // for OpcUa_BadNodeIdInvalid alone; the target is reset all the same.
    EXPECT_EQ(NodeId::parse("g=0123", &target), cInvalidArgument);
    EXPECT_TRUE(target.isNull());
    EXPECT_EQ(NodeId::parse("i=1", nullptr), cInvalidArgument);
}

TEST_F(ValueClasses, NodeIdIdentifiersAndOrder) {
    NodeId id(0, std::string("a"));
    unsigned int number = 42;
    // Asking for the wrong kind of identifier is refused, and the caller's variable keeps its 42.
    EXPECT_EQ(id.getNumericIdentifier(&number), cInvalidArgument);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(id.getIdentifier().getString(), "a");
    EXPECT_EQ(NodeId(0, 5u).getIdentifier().getUInt32(), 5u);
    const unsigned char raw[] = {0xAB};
    NodeId opaque;
    EXPECT_EQ(opaque.setOpaque(4, ByteString(1, raw)), cGood);
    ByteString bytes;
    EXPECT_EQ(opaque.getOpaqueIdentifier(&bytes), cGood);
    EXPECT_EQ(bytes.getSize(), 1u);
    EXPECT_TRUE(opaque.getIdentifier().getByteString() == bytes);
    EXPECT_EQ(opaque.setGuid(1, nullptr), cInvalidArgument);

    // The namespace is compared first, then the identifier type with numbers before strings. So
    // string "a" in namespace 0 still comes before number 0 in namespace 1.
    EXPECT_TRUE(NodeId(0, 5u) < NodeId(0, std::string("a")));
    EXPECT_TRUE(NodeId(0, std::string("a")) < NodeId(1, 0u));
    EXPECT_TRUE(NodeId(1, 0u) > NodeId(0, 5u));
    EXPECT_TRUE(NodeId::areEqual(NodeId(1, 5u), NodeId(1, 5u)));
}

/* Changing the identifier type frees the old identifier and stores the empty
 * one of the new type: a number is never read as a text's address, nor a
 * text freed as a GUID (the sanitizers catch either). */
TEST_F(ValueClasses, NodeIdIdentifierTypeChangeKeepsTheRecordSound) {
    NodeId id(2, 5u);
    id.setIdentifierType(static_cast<tagEnumIdentifierType>(NodeIdStruct::IdentifierString));
    // The text starts as "x" so that an empty result proves the getter wrote to it.
    std::string text = "x";
    EXPECT_EQ(id.getStringIdentifier(&text), cGood);
    EXPECT_EQ(text, "");
    EXPECT_EQ(id.toString(), "ns=2;s=");
    // Storing a real text first gives the next type change something to free.
    id.setString(2, "Motor");
    id.setIdentifierType(static_cast<tagEnumIdentifierType>(NodeIdStruct::IdentifierGuid));
    Guid guid;
    // Filled with a non-null GUID beforehand, so that the null result has to come from the id.
    guid.parse("{01234567-89ab-cdef-0123-456789abcdef}");
    EXPECT_EQ(id.getGuidIdentifier(&guid), cGood);
    EXPECT_TRUE(guid.isNull());
    id.setIdentifierType(static_cast<tagEnumIdentifierType>(NodeIdStruct::IdentifierOpaque));
    EXPECT_EQ(id.toString(), "ns=2;b=");
    id.setIdentifierType(static_cast<tagEnumIdentifierType>(NodeIdStruct::IdentifierNumeric));
    EXPECT_EQ(id.toString(), "ns=2;i=0");
    NodeIdStruct record;
    // The same change through a view, this time over a text that the C function stored in the
    // record.
    QxNodeIdSetString(&record, 1, "Text");
    InnerNodeId view;
    view.initInner(&record);
    view.setIdentifierType(static_cast<tagEnumIdentifierType>(NodeIdStruct::IdentifierNumeric));
    EXPECT_EQ(view.toString(), "ns=1;i=0");
}

// ---------------------------------------------------------------- ExpandedNodeId

TEST_F(ValueClasses, ExpandedNodeIdTextAndNodeIdPart) {
    ExpandedNodeId id(1, 5u);
    // A URI that was not set prints as "is null", and the server index is padded to six digits.
    EXPECT_EQ(id.toString(), "ExpandedNodeId:NamespaceUri: is null;NodeId: ns=1;i=5;ServerIndex: 000000;");
    EXPECT_FALSE(id.isNull());
    EXPECT_TRUE(ExpandedNodeId().isNull());
    id.setNamespaceUri("urn:a");
    id.setServerIndex(3);
    id.setNumeric(2, 9);
    EXPECT_EQ(id.getNamespaceUri(), "urn:a");
    EXPECT_EQ(id.getServerIndex(), 3u);
    EXPECT_TRUE(id.getNodeId() == NodeId(2, 9u));
    // The NodeId part is already 2 and 9, so what changes is the rest: a plain NodeId has no URI
    // or server index, and set clears both.
    EXPECT_EQ(id.set(NodeId(2, 9u)), cGood);
    EXPECT_EQ(id.getNamespaceUri(), "");
    EXPECT_EQ(id.getServerIndex(), 0u);
    // Owner and view refuse a null NodeId with different statuses; the view's is checked below.
    EXPECT_EQ(id.set(static_cast<const INodeId*>(nullptr)), QxStatus(OpcUa_BadNodeIdUnknown));
    ExpandedNodeIdStruct record;
    InnerExpandedNodeId view;
    view.initInner(&record);
    EXPECT_EQ(view.set(static_cast<const INodeId*>(nullptr)), cInvalidArgument);
}

TEST_F(ValueClasses, ExpandedNodeIdOrder) {
    ExpandedNodeId a(0, 5u), b(0, 5u);
    a.setServerIndex(7);
    b.setServerIndex(3);
    EXPECT_NE(a.compare(b), 0);
    // The cast selects the overload for plain NodeIds, which ignores the server indexes 7 and 3
    // that made the previous comparison differ.
    EXPECT_EQ(a.compare(static_cast<const INodeId&>(b)), 0) << "only the NodeId parts count";
    EXPECT_GT(a.compare(ExpandedNodeId(0, 1u)), 0) << "index 7 after 3 whatever the NodeIds";
    ExpandedNodeId withUri(0, 5u);
    withUri.setNamespaceUri("urn:x");
    EXPECT_LT(ExpandedNodeId(0, 5u).compare(withUri), 0);
    ExpandedNodeId emptyUri(0, 5u);
    emptyUri.setNamespaceUri("");
    // The owner stores an empty URI as none, so this id equals one whose URI was never set.
    EXPECT_EQ(emptyUri.compare(ExpandedNodeId(0, 5u)), 0);
    InnerExpandedNodeId view;
    // Bound to the owner's record, the view stores a real empty text where the owner had left
    // none. The same id, equal a moment ago, now orders after one without a URI.
    view.initInner(static_cast<ExpandedNodeIdStruct*>(emptyUri.getInternHandle()));
    view.setNamespaceUri("");
    EXPECT_EQ(view.getNamespaceUri(), "");
    EXPECT_GT(view.compare(ExpandedNodeId(0, 5u)), 0) << "an empty URI orders after none";
    InnerExpandedNodeId unbound;
    // An unbound view is not equal even to the null NodeId, unlike the unbound time view, which
    // compared equal.
    EXPECT_FALSE(unbound == static_cast<const INodeId&>(NodeId()));
}

// ---------------------------------------------------------------- assignment through an interface

/* A view can be assigned from any value of its interface, and assigning to a
 * view copies the value into the record it views: the interfaces kept the
 * implicit assignment, which copied nothing, and the views' own hid every
 * other source. */
static_assert(std::is_assignable<InnerQualifiedName&, const IQualifiedName&>::value,
              "a view takes the value of any object of its interface");
// These checks only prove that the assignment compiles; that the value really reaches the record
// is for the test below to show.
static_assert(std::is_assignable<InnerValue&, const IValue&>::value, "a variant view takes any variant's value");
static_assert(std::is_assignable<InnerExpandedNodeId&, const IExpandedNodeId&>::value,
              "a view of a derived interface takes its interface's value");

TEST_F(ValueClasses, AssignmentThroughAnInterfaceCopiesTheValueIntoTheRecord) {
    // The name is assigned through the pointer getBrowseName returns and read back through fresh
    // calls, so the value must have landed in the description itself.
    ReferenceDescription rd;
    *rd.getBrowseName() = QualifiedName("Motor", 2);
    EXPECT_EQ(rd.getBrowseName()->getName(), "Motor");
    EXPECT_EQ(rd.getBrowseName()->getNamespaceIndex(), 2);

    // Through a view of a record owned elsewhere, and through a reference to the interface.
    ReferenceDescriptionStruct record;
    InnerReferenceDescription view;
    view.initInner(&record);
    // Through this reference the compiler picks the assignment operator of the interface, not the
    // view's; the record is then read directly to see the value arrive.
    IQualifiedName& name = *view.getBrowseName();
    name = QualifiedName("Pump", 3);
    EXPECT_STREQ(record.m_browseName.m_name, "Pump");
    EXPECT_EQ(record.m_browseName.m_namespaceIndex, 3);

    // A view assigned from a view copies the value and keeps viewing its own record.
    NodeIdStruct first, second;
    ASSERT_EQ(code(second.setString_API(4, "Valve")), OpcUa_Good);
    InnerNodeId a, b;
    a.initInner(&first);
    b.initInner(&second);
    a = b;
    // The handle and the record are both checked because copying only the pointer would make a and
    // b look equal while first stayed unchanged.
    EXPECT_EQ(a.getInternHandle(), &first);
    EXPECT_EQ(first.toString(), "ns=4;s=Valve");
    InnerExpandedNodeId expandedView;
    ExpandedNodeIdStruct expanded;
    expandedView.initInner(&expanded);
    expandedView = ExpandedNodeId(1, 7u);
    EXPECT_EQ(expanded.m_nodeId.toString(), "ns=1;i=7");

    // A variant handed out by an index getter.
    CallMethodRequest request;
    Value argument;
    argument.setDouble(1.5);
    ASSERT_EQ(request.addInputArgument(&argument), cGood);
    Value replacement;
    replacement.setDouble(2.5);
    *request.getInputArgument(0) = replacement;
    EXPECT_EQ(request.getInputArgument(0)->getDouble(), 2.5);
    // Reading through the whole array as well shows that the stored element changed, not just the
    // object the index getter handed out.
    EXPECT_EQ(request.getInputArguments().at(0).getDouble(), 2.5);
}

/* Every index getter checks its index: past the last element, or on an empty
 * array, it answers null (an element view of memory that is not there was a
 * heap overflow or a null reference). The generated round trips hold every
 * such getter to it; these are the two cases as an application met them. */
TEST_F(ValueClasses, AnIndexGetterPastTheLastElementAnswersNull) {
    CallMethodRequest request;
    Value argument;
    argument.setDouble(1.5);
    ASSERT_EQ(request.addInputArgument(&argument), cGood);
    ASSERT_NE(request.getInputArgument(0), nullptr);
    EXPECT_EQ(request.getInputArgument(1), nullptr);
    // The largest 32-bit index catches a bounds check that adds one to the index, since the sum
    // would wrap to 0 and pass.
    EXPECT_EQ(request.getInputArgument(0xFFFFFFFFu), nullptr);
    RelativePath path;
    // With no elements even index 0 is past the end; a check against the count minus one would
    // wrap here and let it through.
    EXPECT_EQ(path.getElement(0), nullptr);
}

}  // namespace valueclasses_test
