// Velquin::Value: construction, assignment, comparison, casts, locks and
// the array and matrix accessors' edges (each type's round trip is generated
// into valueclasses_roundtrip_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/value.h"
#include "api/valueaccess.h"
#include "api/values/argument.h"
#include "api/values/buildinfo.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/enumvaluetype.h"
#include "api/values/eventfilter.h"
#include "api/values/expandednodeid.h"
#include "api/values/innervalue.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "api/values/serverstatusdatatype.h"
#include "api/values/signedsoftwarecertificate.h"
#include "api/values/simpleattributeoperand.h"
#include "api/values/useridentitytoken.h"
#include "capi/QxValueApi.h"
#include "capi/QxValueSetters.h"
#include "capi/nth_allocation.h"
#include "core/types/valuestruct.h"
#include "opcua_statuscodes.h"
#include "test_status.h"
#include "tests/api/value_test_support.h"
#include <ostrikua/types.h>

namespace value_test {

using namespace Velquin;

const unsigned int cGood = OpcUa_Good;
const unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
const unsigned int cOutOfMemory = OpcUa_BadOutOfMemory;
// The bare bad severity without a detail code: refused casts answer it, and so does getStatusCode
// on a value that holds no status.
const unsigned int cBad = 0x80000000u;

class ValueTest : public ApiTest::StaticsFixture {};

// Points at the value's own record, without a copy. Tests use it to look past the accessors or to
// hand the record to flat functions; writes through it reach the value directly.
ValueStruct* recordOf(IValue& value) { return static_cast<ValueStruct*>(value.getInternHandle()); }
// The flat layout of the record, as a C caller sees it.
QxValue* flatOf(IValue& value) { return static_cast<QxValue*>(value.getInternHandle()); }

using ApiTest::linesOf;
using ApiTest::traceApi;

TEST_F(ValueTest, EmptyCopiesAndComparisons) {
    Value value;
    EXPECT_EQ(static_cast<unsigned int>(value.getDataType()), 0u);
    EXPECT_EQ(value.getArrayType(), 0);
    EXPECT_TRUE(value == Value());
    bool flag = true;
    EXPECT_EQ(code(value.getBoolean(&flag)), cInvalidArgument);
    EXPECT_TRUE(flag) << "the out value untouched";
    {
        // The getter without an out parameter has no status to return: it falls back to false, and
        // the trace line is the sign that the value held no Boolean.
        LogCapture log;
        traceApi();
        EXPECT_FALSE(value.getBoolean());
        EXPECT_EQ(linesOf(log, "Conversion to boolean failed"), 1);
    }
    EXPECT_TRUE(Value(5u) != Value(5)) << "UInt32 5 and Int32 5 differ by data type";

    value.setString("Motor");
    Value copy(value);
    EXPECT_TRUE(copy == value);
    copy.setString("Pump");
    EXPECT_EQ(value.getString(), "Motor") << "a copy is deep";

    value = value;
    EXPECT_EQ(value.getString(), "Motor") << "self-assignment changes nothing";
    const IValue& asInterface = value;
    // The same object arrives once as an interface reference and once as a pointer. An assignment
    // that released its own content before copying from the source would lose "Motor" here.
    value = asInterface;
    value = &value;
    EXPECT_EQ(value.getString(), "Motor");
    value = static_cast<const IValue*>(nullptr);
    EXPECT_EQ(value.getString(), "Motor") << "a null value is not copied";

    // This record belongs to no Value. The view merely points at it, so what is stored through the
    // view stays in the local struct until QxValueClear at the end of the test.
    ValueStruct owned;
    InnerValue view;
    view.initInner(&owned);
    view.setDouble(2.5);
    copy = static_cast<const IValue&>(view);
    EXPECT_EQ(copy.getDouble(), 2.5);
    copy = &view;
    EXPECT_TRUE(copy == view);
    EXPECT_TRUE(Value::areEqual(copy, Value(2.5)));
    // 2.5 is exact in both widths, so the inequality comes from the data type, Float against
    // Double, and not from rounding.
    EXPECT_FALSE(Value::areEqual(copy, Value(2.5f)));
    QxValueClear(&owned);
}

TEST_F(ValueTest, ConstructorsFromNullsTextsAndBytes) {
    // The casts select the constructor; a null pointer of each kind gives an empty variant of type
    // 0 and is not an error.
    EXPECT_EQ(static_cast<unsigned int>(Value(static_cast<const char*>(nullptr)).getDataType()), 0u);
    EXPECT_EQ(static_cast<unsigned int>(Value(static_cast<const INodeId*>(nullptr)).getDataType()), 0u);
    EXPECT_EQ(static_cast<unsigned int>(Value(static_cast<const IByteString*>(nullptr)).getDataType()), 0u);
    EXPECT_EQ(static_cast<unsigned int>(Value(static_cast<const IValue*>(nullptr)).getDataType()), 0u);
    EXPECT_EQ(Value("Motor").getString(), "Motor");
    EXPECT_EQ(Value(std::string("a\0b", 3)).getString(), "a") << "stored up to the first NUL";

    // Unlike the null objects above, a null buffer with a length still makes a typed value, a
    // ByteString of size 0. The length of 5 must not be believed, as there is nothing to read.
    const Value bytes(nullptr, 5);
    EXPECT_EQ(static_cast<unsigned int>(bytes.getDataType()), static_cast<unsigned int>(ValueStruct::DataTypeByteString));
    EXPECT_EQ(bytes.getByteString().getSize(), 0u) << "no data, whatever the length says";
    const unsigned char raw[] = {1, 2, 3};
    EXPECT_TRUE(Value(raw, 3).getByteString() == ByteString(3, raw));
    const ByteString held(3, raw);
    EXPECT_TRUE(Value(static_cast<const IByteString*>(&held)) == Value(raw, 3));

    const NodeId node(2, 7u);
    Value value(&node);
    // The node id stays readable after both refusals, so the argument check has to come before the
    // old content is released.
    EXPECT_EQ(code(value.setNodeId(nullptr)), cInvalidArgument);
    EXPECT_TRUE(value.getNodeId() == NodeId(2, 7u)) << "a refused setter keeps the content";
    EXPECT_EQ(code(value.setByteString(static_cast<const IByteString*>(nullptr))), cInvalidArgument);
    EXPECT_TRUE(value.getNodeId() == NodeId(2, 7u));
    EXPECT_EQ(code(value.setByteString(&held)), cGood);
    EXPECT_TRUE(value.getByteString() == held);

    Value one(1), two("two");
    const Value nested(std::vector<Value>{one, two});
    EXPECT_EQ(nested.getArrayType(), 1);
    EXPECT_EQ(nested.getValueArray().size(), 2u);
}

// Ids a variant may carry beyond the built-in ones 1 to 21: the
// conversion matrix answers none of them.
const unsigned short cIds[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13, 14,
                               15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 290, 294, 296};

// A value of the data type, from a setter where one exists; null otherwise.
bool fill(unsigned short type, Value& value) {
    // The numbers are picked to sit outside a neighbouring type's range: 200 does not fit Int8,
    // -300 neither 8-bit type, 60000 not Int16, -70000 neither 16-bit type, 4000000000 not Int32
    // and 2^40 no 32-bit type. Narrowing casts therefore meet values that do not fit.
    switch (type) {
        case 0: value.clear(); return true;
        case 1: value.setBoolean(true); return true;
        case 2: value.setInt8(-3); return true;
        case 3: value.setUInt8(200); return true;
        case 4: value.setInt16(-300); return true;
        case 5: value.setUInt16(60000); return true;
        case 6: value.setInt32(-70000); return true;
        case 7: value.setUInt32(4000000000u); return true;
        case 8: value.setInt64(-(1LL << 40)); return true;
        case 9: value.setUInt64(1ULL << 40); return true;
        case 10: value.setFloat(1.5f); return true;
        case 11: value.setDouble(42.0); return true;
        case 12: value.setString("42"); return true;
        case 13: { const DateTime t(1700000000ull * 10000000ull); value.setDateTime(&t); return true; }
        case 14: { Guid g; g.parse("{01234567-89ab-cdef-0123-456789abcdef}"); value.setGuid(&g); return true; }
        case 15: { const unsigned char b[] = {4, 2}; value.setByteString(b, 2); return true; }
        case 16: value.setXmlElement(ByteString(std::string("<a/>"))); return true;
        case 17: { const NodeId n(2, 7u); value.setNodeId(&n); return true; }
        case 18: { const ExpandedNodeId n(1, 7u); value.setExpandedNodeId(&n); return true; }
        case 19: value.setStatusCode(static_cast<tagEnumStatusCode>(OpcUa_BadNotFound)); return true;
        case 20: { const QualifiedName q("Temp", 3); value.setQualifiedName(&q); return true; }
        case 21: { const LocalizedText l("Hello", "en"); value.setLocalizedText(&l); return true; }
        case 23: { DataValue d; d.getValue()->setInt32(5); value.setDataValue(&d); return true; }
        // No setter is used for 290 itself: the value is stored as a Double and then relabelled,
        // which the record allows between types of the same storage. A refused relabelling makes
        // fill return false.
        case 290: value.setDouble(1.25); return recordOf(value)->setDataTypeOfSameStorage(290) == OpcUa_Good;
        case 294:
            fill(13, value);
            return recordOf(value)->setDataTypeOfSameStorage(294) == OpcUa_Good;
        case 296: { Argument a; value.setArgument(&a); return true; }
        // Of cIds, 22, 24 and 25 end here, so as sources the cast test checks just their canCastTo
        // answers.
        default: return false;
    }
}

// Each source id is tried first as a bare id on an empty record for canCastTo, then, where fill
// can make one, as a real value for castTo. Both answers are held against the flat helpers, and
// outside 1 to 21 also against fixed results, so two equal but wrong answers would still show
// there.
TEST_F(ValueTest, CastsFollowTheFlatConversionMatrix) {
    for (unsigned short source : cIds) {
        Value value;
        // The data type id alone decides canCastTo; an empty record carries any.
        flatOf(value)->dataType = source;
        for (unsigned short target : cIds) {
            const unsigned int kind = value.canCastTo(static_cast<tagEnumDataTypeId>(target));
            // The flat helper takes the target first and the source second; swapped arguments
            // would compare against the transposed matrix.
            EXPECT_EQ(kind, QxValueCastHelperCanCast(target, source)) << source << " to " << target;
            if (source == 0 || source > 21 || target == 0 || target > 21) {
                EXPECT_EQ(kind, 0u) << "NotDefined outside 1 to 21: " << source << " to " << target;
            }
        }
        // The record carried an id without matching content. Back at 0 it is a plain empty value
        // again before the setters in fill replace it.
        flatOf(value)->dataType = 0;

        if (!fill(source, value)) continue;
        for (unsigned short target : cIds) {
            SCOPED_TRACE(testing::Message() << source << " to " << target);
            // Both targets start from the same text, so comparing them afterwards also covers
            // refused casts, where each has to keep "untouched".
            Value cast("untouched"), flat("untouched");
            const unsigned int status = code(value.castTo(static_cast<tagEnumDataTypeId>(target), cast));
            EXPECT_EQ(status, QxValueCastHelperCast(target, recordOf(flat), recordOf(value)));
            EXPECT_TRUE(cast == flat);
            if (source == 0 || source > 21 || target == 0 || target > 21) {
                EXPECT_EQ(status, cBad);
                EXPECT_EQ(cast.getString(), "untouched") << "a refused cast leaves its target";
            }
        }
    }
    // UInt32 5 would fit an Int32, yet the getter refuses it: the conversion takes a castTo, which
    // writes to a separate target.
    Value number(5u), target;
    int out = 9;
    EXPECT_EQ(code(number.getInt32(&out)), cInvalidArgument) << "no conversion on read";
    EXPECT_EQ(out, 9);
    EXPECT_EQ(code(number.castTo(static_cast<tagEnumDataTypeId>(6), target)), cGood);
    EXPECT_EQ(target.getInt32(), 5);
    EXPECT_EQ(number.getUInt32(), 5u) << "the source unchanged";
}

TEST_F(ValueTest, GettersReadOnlyTheirOwnIds) {
    Value value;
    // 290 is stored as a Double, so the bits would be right. The getter still refuses, because it
    // goes by the data type id and not by the storage; 294 over DateTime behaves alike.
    ASSERT_TRUE(fill(290, value));
    double number = 7;
    EXPECT_EQ(code(value.getDouble(&number)), cInvalidArgument) << "Duration is not read as Double";
    ASSERT_TRUE(fill(294, value));
    DateTime time;
    EXPECT_EQ(code(value.getDateTime(time)), cInvalidArgument) << "UtcTime is not read as DateTime";
    value.setBoolean(true);
    EXPECT_EQ(static_cast<unsigned int>(value.getStatusCode()), cBad);
    unsigned char byte = 9;
    EXPECT_EQ(code(value.getUInt8(&byte)), cInvalidArgument) << "no widening between numbers";

    UserIdentityToken token;
    ByteString password("secret");
    token.setUserNameIdentityToken("username", "operator", &password);
    ASSERT_EQ(code(value.setUserIdentityToken(&token)), cGood);
    for (unsigned short id : {319, 322, 325, 938}) {
        // Just the id is overwritten; the user name token stays in place. The getter accepts each
        // of these four ids and reads the token from the stored content, which is why the result
        // still equals the original.
        flatOf(value)->dataType = id;
        UserIdentityToken out;
        EXPECT_EQ(code(value.getUserIdentityToken(out)), cGood) << id;
        EXPECT_TRUE(out == token) << id;
    }
    flatOf(value)->dataType = 316;
    UserIdentityToken out;
    EXPECT_EQ(code(value.getUserIdentityToken(out)), cInvalidArgument) << "the abstract token type";
    // The value holds a single token under the refused id, so the array getter refuses it too. The
    // vector starts with one element to show that refusal empties it, whereas the scalar numbers
    // above are left alone.
    std::vector<UserIdentityToken> tokens{token};
    EXPECT_EQ(code(value.getUserIdentityTokenArray(tokens)), cInvalidArgument);
    EXPECT_TRUE(tokens.empty());
    // Puts back the id that belongs to the content, so that destroying the value finds a record
    // that matches itself.
    flatOf(value)->dataType = 322;
}

/* The getters hold the struct-access lock from first step to last: one
 * started while another thread holds it waits for it; the setters take
 * none and finish meanwhile. */
TEST_F(ValueTest, GettersWaitForTheStructLockSettersDoNot) {
    Value value;
    ASSERT_EQ(code(value.setInt32Array({1, 2, 3})), cGood);
    // Two one-shot signals order the threads: locked tells the test that the holder owns the
    // struct lock, release lets the holder give it up. Without the first wait the setter and
    // getter might run before the lock is taken and prove nothing.
    std::promise<void> locked, release;
    std::thread holder([&] {
        QxLockStructSemaphore();
        locked.set_value();
        release.get_future().wait();
        QxUnlockStructSemaphore();
    });
    locked.get_future().wait();
    Value other;
    auto setter = std::async(std::launch::async, [&other] { return code(other.setInt32Array({4, 5})); });
    ASSERT_EQ(setter.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a setter took the lock";
    EXPECT_EQ(setter.get(), cGood);
    std::atomic<bool> read{false};
    std::vector<int> out;
    std::thread getter([&] {
        value.getInt32Array(out);
        read = true;
    });
    // Gives the getter time to reach the lock. read is set after the getter returns, so false here
    // means it has not finished; out is a plain vector and is therefore looked at after the join.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(read.load()) << "the getter read while another thread held the struct lock";
    release.set_value();
    getter.join();
    holder.join();
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
}

TEST_F(ValueTest, ArrayAndMatrixEdges) {
    Value value;
    ASSERT_EQ(code(value.setDouble(2.5)), cGood);
    // An empty array is valid content, unlike an empty matrix below: it replaces the double and
    // leaves an array of length 0.
    EXPECT_EQ(code(value.setInt32Array({})), cGood);
    EXPECT_EQ(value.getArrayType(), 1);
    EXPECT_EQ(recordOf(value)->getArrayLength(), 0);

    EXPECT_EQ(code(value.setBooleanArray({true, false, true})), cGood);
    // Booleans are stored one byte each as 0 or 1, although std::vector<bool> usually packs bits,
    // so the setter has to spread them out. Through the flat setter a byte may be 2, and the
    // getter reads that as true too.
    const unsigned char* stored = static_cast<const unsigned char*>(recordOf(value)->getElements());
    EXPECT_EQ(std::vector<unsigned char>(stored, stored + 3), (std::vector<unsigned char>{1, 0, 1}));
    const unsigned char bytes[] = {0, 1, 2};
    ASSERT_EQ(QxValueSetBooleanArray(recordOf(value), bytes, 3), cGood);
    EXPECT_EQ(value.getBooleanArray(), (std::vector<bool>{false, true, true}));

    const int six[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(code(value.setInt32Matrix({2, 3}, six)), cGood);
    const Value matrix(value);
    // A matrix needs at least one dimension, no zero dimension and a non-null block. 65536 * 65537
    // is 4295032832, which would wrap to 65536 in 32 bits and look like a plausible count, so the
    // product has to be checked without wrapping.
    EXPECT_EQ(code(value.setInt32Matrix({}, six)), cInvalidArgument);
    EXPECT_EQ(code(value.setInt32Matrix({2, 0}, six)), cInvalidArgument);
    EXPECT_EQ(code(value.setNodeIdMatrix({2, 0}, nullptr)), cInvalidArgument);
    EXPECT_EQ(code(value.setInt32Matrix({65536, 65537}, six)), cInvalidArgument) << "more values than 2^31 - 1";
    EXPECT_EQ(code(value.setInt32Matrix({2, 3}, nullptr)), cInvalidArgument);
    EXPECT_TRUE(value == matrix) << "each refusal keeps the content";

    EXPECT_EQ(code(value.setStringArray({"ab", "", std::string("a\0b", 3)})), cGood);
    EXPECT_EQ(value.getStringArray(), (std::vector<std::string>{"ab", "", "a"}));
    const char* texts[] = {"x", nullptr};
    ASSERT_EQ(QxValueSetStringArray(recordOf(value), texts, 2), cGood);
    EXPECT_EQ(value.getStringArray(), (std::vector<std::string>{"x", ""}));

    // XML elements and byte strings share the ByteString class but have separate ids, and neither
    // array getter reads the other's. Each vector starts with one element, so finding it empty
    // shows that a refused array getter clears it.
    value.setXmlElementArray({ByteString(std::string("<a/>"))});
    std::vector<ByteString> strings{ByteString(std::string("kept"))};
    EXPECT_EQ(code(value.getByteStringArray(strings)), cInvalidArgument);
    EXPECT_TRUE(strings.empty());
    value.setByteStringArray({ByteString(std::string("<a/>"))});
    strings = {ByteString(std::string("kept"))};
    EXPECT_EQ(code(value.getXmlElementArray(strings)), cInvalidArgument);
    EXPECT_TRUE(strings.empty());
    EXPECT_EQ(code(value.getByteStringArray(strings)), cGood);
    EXPECT_EQ(strings.size(), 1u);
    {
        LogCapture log;
        traceApi();
        EXPECT_TRUE(value.getQualifiedNameArray().empty());
        EXPECT_TRUE(value.getLocalizedTextArray().empty());
        EXPECT_EQ(linesOf(log, "Conversion to QualifiedName failed"), 1);
        EXPECT_EQ(linesOf(log, "Conversion to LocalizedText array failed"), 1);
    }
}

TEST_F(ValueTest, TokenArraysHoldOneKind) {
    UserIdentityToken anonymous, operatorToken, guestToken;
    anonymous.setAnonymousIdentityToken(std::string("anonymous"));
    ByteString password1("secret"), password2("guest");
    operatorToken.setUserNameIdentityToken("username", "operator", &password1);
    guestToken.setUserNameIdentityToken("username", "guest", &password2);
    // Starts with content so that the effect of the refused call is visible. Null arguments
    // elsewhere leave the old value in place; mixed token kinds drop the 3 and leave type 0, so a
    // caller cannot count on the former content.
    Value value(3);
    {
        LogCapture log;
        EXPECT_EQ(code(value.setUserIdentityTokenArray({anonymous, operatorToken})), cInvalidArgument);
        bool logged = false;
        for (const CapturedRecord& r : log.records())
            logged = logged || r.message == "All user identity tokens in the array must have the same type.";
        EXPECT_TRUE(logged);
    }
    EXPECT_EQ(static_cast<unsigned int>(value.getDataType()), 0u) << "the flat setter leaves the value empty";
    EXPECT_EQ(code(value.setUserIdentityTokenArray({operatorToken, guestToken})), cGood);
    EXPECT_EQ(static_cast<unsigned int>(value.getDataType()), 322u);
    EXPECT_EQ(value.getUserIdentityTokenArray().size(), 2u);
}

/* The five array setters over interface pointers read each element's
 * record and refuse a null element before anything is copied. */
template <class Owning, class Interface>
void expectPointerArray(const char* name, Owning& sample,
                        tagEnumStatusCode (Value::*setPointers)(const std::vector<const Interface*>&),
                        std::vector<Owning> (Value::*getArray)() const) {
    SCOPED_TRACE(name);
    Value value(1.5);
    const Owning empty;
    EXPECT_EQ(code((value.*setPointers)({&sample, nullptr})), cInvalidArgument);
    EXPECT_EQ(value.getDouble(), 1.5) << "a null element keeps the value";
    EXPECT_EQ(code((value.*setPointers)({})), cGood);
    EXPECT_EQ(value.getArrayType(), 1);
    EXPECT_TRUE((value.*getArray)().empty());
    EXPECT_EQ(code((value.*setPointers)({&sample, &empty, &sample})), cGood);
    std::vector<Owning> back = (value.*getArray)();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_TRUE(back[0] == sample);
    EXPECT_TRUE(back[1] == empty);
    EXPECT_TRUE(back[2] == sample);
    // Guards the checks above: if the sample equalled the default, mixed-up elements would pass
    // unnoticed. Callers must therefore set at least one field.
    EXPECT_FALSE(back[0] == empty);
}

TEST_F(ValueTest, ArraysFromInterfacePointers) {
    BuildInfo build;
    build.setProductName("Ostrik UA");
    expectPointerArray<BuildInfo, IBuildInfo>("BuildInfo", build, &Value::setBuildInfoArray, &Value::getBuildInfoArray);
    EventFilter filter;
    SimpleAttributeOperand message;
    message.addBrowsePath(QualifiedName("Message", 0));
    filter.addSelectClause(&message);
    expectPointerArray<EventFilter, IEventFilter>("EventFilter", filter, &Value::setEventFilterArray,
                                                  &Value::getEventFilterArray);
    ServerStatusDataType status;
    status.setSecondsTillShutdown(30);
    expectPointerArray<ServerStatusDataType, IServerStatusDataType>(
        "ServerStatusDataType", status, &Value::setServerStatusDataTypeArray, &Value::getServerStatusDataTypeArray);
    EnumValueType enumValue;
    enumValue.setValue(-5);
    expectPointerArray<EnumValueType, IEnumValueType>("EnumValueType", enumValue, &Value::setEnumValueTypeArray,
                                                      &Value::getEnumValueTypeArray);
    SignedSoftwareCertificate certificate;
    certificate.setSignature(ByteString("signature"));
    expectPointerArray<SignedSoftwareCertificate, ISignedSoftwareCertificate>(
        "SignedSoftwareCertificate", certificate, &Value::setSignedSoftwareCertificateArray,
        &Value::getSignedSoftwareCertificateArray);
    const Value built(std::vector<const ISignedSoftwareCertificate*>{&certificate});
    ASSERT_EQ(built.getSignedSoftwareCertificateArray().size(), 1u);
    EXPECT_TRUE(built.getSignedSoftwareCertificateArray()[0] == certificate);
}

// A flat setter that counts its calls.
struct CountingTraits : ValueAccess::InlineTraits<int, int, 6> {
    static int calls;
    // Leaves the record alone and reports success, so the tests see just whether and how often
    // setArrayOf reaches the flat setter.
    static unsigned int setArray(ValueStruct*, const int*, int) {
        ++calls;
        return 0;
    }
};
int CountingTraits::calls = 0;

TEST_F(ValueTest, ContainersBeyondTheLengthAreRefused) {
    ValueStruct record;
    int copies = 0;
    // Copier for one element; its count shows whether setArrayOf checks the length first.
    // 0x80000000 is one more than 2147483647, the largest 32-bit int, and would not survive
    // conversion to the flat setter's length.
    const auto hold = [&copies](size_t, int* out) {
        ++copies;
        *out = 0;
        return static_cast<tagEnumStatusCode>(0);
    };
    // 2^31 elements: more than a 32-bit length expresses.
    EXPECT_EQ(code(ValueAccess::setArrayOf<CountingTraits>(&record, 0x80000000ull, hold)), cInvalidArgument);
    EXPECT_EQ(copies, 0) << "refused before anything is copied";
    EXPECT_EQ(CountingTraits::calls, 0);
    EXPECT_EQ(code(ValueAccess::setArrayOf<CountingTraits>(&record, 2, hold)), cGood);
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(CountingTraits::calls, 1);
}

// The element records live on the general heap: running out there is answered, not thrown.
TEST_F(ValueTest, AnExhaustedHeapIsAnsweredNotThrown) {
    Value value(2.5);
    // Behaves like an allocation failing while an element is copied. setArrayOf has to catch the
    // exception and turn it into a status, ahead of any change to the record.
    const auto exhausted = [](size_t, int*) -> tagEnumStatusCode { throw std::bad_alloc(); };
    tagEnumStatusCode status = static_cast<tagEnumStatusCode>(0);
    EXPECT_NO_THROW(status = ValueAccess::setArrayOf<CountingTraits>(recordOf(value), 1, exhausted));
    EXPECT_EQ(code(status), cOutOfMemory);
    EXPECT_EQ(value.getDouble(), 2.5) << "the value kept";
}

/* Exhausted memory at any allocation of a setter: BadOutOfMemory, the
 * value as it was and nothing left behind (the counting allocator). */
class ValueAllocation : public NthAllocation::Fixture {
protected:
    // Runs one setter repeatedly under the failing allocator. EveryFailure takes a check and an
    // attempt; the attempt starts from a fresh copy of before, so no run sees what an earlier one
    // left. A run that was not exhausted must report success, an exhausted one out of memory.
    void expectEveryFailureKeeps(const char* name, const std::function<tagEnumStatusCode(Value&)>& set) {
        SCOPED_TRACE(name);
        Value before;
        before.setStringArray({"kept", "too"});
        const int runs = EveryFailure(
            [&](bool exhausted, unsigned int status, long n) {
                if (!exhausted) {
                    EXPECT_EQ(status, cGood);
                    return;
                }
                EXPECT_EQ(status, cOutOfMemory) << "allocation " << n;
            },
            [&]() {
                // The copy to change is made with every allocation let through.
                const long n = NthAllocation::failAfter.exchange(-1);
                Value target(before);
                NthAllocation::failAfter = n;
                const unsigned int status = code(set(target));
                // The comparison applies to runs in which an allocation was refused; a successful
                // setter has changed the target.
                if (NthAllocation::failures.load() > 0) {
                    EXPECT_TRUE(target == before) << "the value kept";
                }
                return status;
            });
        EXPECT_GT(runs, 0);
    }
};

/* Exhausted memory while a getter copies an element: that status, and the
 * caller's vectors empty. */
TEST_F(ValueAllocation, GettersAnswerTheCopyFailureWithEmptyVectors) {
    DataValue data;
    data.getValue()->setString("inner");
    const DataValue block[] = {data, data};
    Value array, matrix;
    ASSERT_EQ(code(array.setDataValueArray({data, data})), cGood);
    ASSERT_EQ(code(matrix.setDataValueMatrix({2, 1}, block)), cGood);
    std::vector<DataValue> elements;
    std::vector<unsigned int> dimensions;
    const int arrayRuns = EveryFailure(
        [&](bool exhausted, unsigned int status, long n) {
            if (!exhausted) {
                EXPECT_EQ(status, cGood);
                EXPECT_EQ(elements.size(), 2u);
                return;
            }
            EXPECT_EQ(status, cOutOfMemory) << "allocation " << n;
            EXPECT_TRUE(elements.empty()) << "allocation " << n;
        },
        [&]() {
            const long n = NthAllocation::failAfter.exchange(-1);
            // Filled while failures are switched off, so that its own allocation is not the one
            // that fails. The leftover element shows that the getter empties the vector and does
            // not merely leave it unfilled.
            elements.assign(1, data);
            NthAllocation::failAfter = n;
            return code(array.getDataValueArray(elements));
        });
    EXPECT_GT(arrayRuns, 0);
    const int matrixRuns = EveryFailure(
        [&](bool exhausted, unsigned int status, long n) {
            if (!exhausted) {
                EXPECT_EQ(status, cGood);
                EXPECT_EQ(dimensions, (std::vector<unsigned int>{2, 1}));
                return;
            }
            EXPECT_EQ(status, cOutOfMemory) << "allocation " << n;
            EXPECT_TRUE(elements.empty() && dimensions.empty()) << "allocation " << n;
        },
        [&]() {
            const long n = NthAllocation::failAfter.exchange(-1);
            elements.assign(1, data);
            // A stale dimension beside the stale element: after a failure both vectors must be
            // empty, so a caller does not find dimensions without matching elements.
            dimensions = {7};
            NthAllocation::failAfter = n;
            return code(matrix.getDataValueMatrix(dimensions, elements));
        });
    EXPECT_GT(matrixRuns, 0);
}

TEST_F(ValueAllocation, SettersAnswerOutOfMemoryAndKeepTheValue) {
    DataValue data;
    // Nested content gives the element copies more to duplicate than a flat number, so a failure
    // can also fall in the middle of an array.
    data.getValue()->setString("inner");
    data.setStatusCode(static_cast<tagEnumStatusCode>(OpcUa_BadNotFound));
    const DataValue block[] = {data, data};
    BuildInfo build;
    build.setProductName("Ostrik UA");
    expectEveryFailureKeeps("Int32 array", [](Value& v) { return v.setInt32Array({1, 2, 3}); });
    expectEveryFailureKeeps("String array", [](Value& v) { return v.setStringArray({"a", "bc"}); });
    expectEveryFailureKeeps("DataValue array", [&](Value& v) { return v.setDataValueArray({data, data}); });
    expectEveryFailureKeeps("DataValue matrix", [&](Value& v) { return v.setDataValueMatrix({1, 2}, block); });
    expectEveryFailureKeeps("BuildInfo pointers", [&](Value& v) { return v.setBuildInfoArray({&build}); });
    expectEveryFailureKeeps("UInt16 matrix", [](Value& v) {
        const unsigned short block[] = {1, 2, 3, 4};
        return v.setUInt16Matrix({2, 2}, block);
    });

    // The bytes' own copy, before the flat setter: refused, the value kept.
    Value value("kept");
    NthAllocation::failAfter = 0;
    const unsigned char bytes[] = {1, 2};
    EXPECT_EQ(code(value.setByteString(bytes, 2)), cOutOfMemory);
    NthAllocation::failAfter = -1;
    EXPECT_EQ(value.getString(), "kept");
}

}  // namespace value_test
