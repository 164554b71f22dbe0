// InnerValue, the view on a variant, over every value type of IValue.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/values/applicationdescription.h"
#include "api/values/datavalue.h"
#include "api/values/eventfilter.h"
#include "api/values/expandednodeid.h"
#include "api/values/innervalue.h"
#include "api/values/localizedtext.h"
#include "api/values/numericrange.h"
#include "api/values/qualifiedname.h"
#include "api/values/signedsoftwarecertificate.h"
#include "api/values/useridentitytoken.h"
#include "capi/QxValueApi.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/valuestruct.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"
#include "tests/api/value_test_support.h"
#include "utils/log_capture.h"

namespace innervalue_test {

using namespace Velquin;

const unsigned int cGood = OpcUa_Good;
const unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;

class InnerValueTest : public ApiTest::StaticsFixture {};

// The values as a plain block, as the matrix setters take them.
template <class T>
std::unique_ptr<T[]> blockOf(const std::vector<T>& values) {
    std::unique_ptr<T[]> block(new T[values.size()]);
    for (size_t i = 0; i < values.size(); ++i) block[i] = values[i];
    return block;
}

using ApiTest::same;

// What a value-returning getter gives after a refusal: the empty value, Bad for a StatusCode.
template <class T>
T refusedAs(const T&) {
    return T();
}
tagEnumStatusCode refusedAs(tagEnumStatusCode) { return static_cast<tagEnumStatusCode>(0x80000000u); }

/* One value type, set and read back as scalar, array and matrix through a
 * view, and through a flat copy of the viewed record; each kind is refused
 * by the getters of the other two. O is the out-parameter the getter fills
 * (the value itself, or the owning class through its interface pointer);
 * BY is & for the setters that take an interface pointer. */
#define INNERVALUE_ROUND_TRIP(T, a, b, wrong, BY)                                                           \
    {                                                                                                     \
        SCOPED_TRACE(#T);                                                                                 \
        ValueStruct record;                                                                               \
        InnerValue view;                                                                                  \
        view.initInner(&record);                                                                          \
        const auto first = (a);                                                                           \
        const auto second = (b);                                                                          \
        EXPECT_EQ(code(view.set##T(BY first)), cGood);                                                    \
        EXPECT_EQ(static_cast<unsigned int>(view.getDataType()), record.getDataType());                   \
        EXPECT_EQ(view.getArrayType(), 0);                                                                \
        EXPECT_TRUE(same(view.get##T(), first));                                                          \
        Value flat;                                                                                       \
        EXPECT_EQ(QxValueSet(static_cast<ValueStruct*>(flat.getInternHandle()), &record), cGood);         \
        EXPECT_TRUE(same(flat.get##T(), first));                                                          \
        typedef std::vector<decltype(view.get##T())> Values;                                              \
        const Values pair{first, second};                                                                 \
        EXPECT_EQ(code(view.set##T##Array(pair)), cGood);                                                 \
        EXPECT_EQ(view.getArrayType(), 1);                                                                \
        EXPECT_TRUE(same(view.get##T##Array(), pair));                                                    \
        Values arrayOut;                                                                                  \
        EXPECT_EQ(code(flat.set(&view)), cGood);                                                          \
        EXPECT_EQ(code(flat.get##T##Array(arrayOut)), cGood);                                            \
        EXPECT_TRUE(same(arrayOut, pair));                                                                \
        EXPECT_TRUE(same(view.get##T(), refusedAs(view.get##T())));                                       \
        const Values six{first, second, first, second, second, first};      \
        const std::unique_ptr<decltype(view.get##T())[]> block = blockOf(six);                            \
        EXPECT_EQ(code(view.set##T##Matrix({2, 3}, block.get())), cGood);                                 \
        EXPECT_EQ(view.getArrayType(), 2);                                                                \
        Values matrixOut;                                                                                 \
        std::vector<unsigned int> dimensions;                                                             \
        EXPECT_EQ(code(view.get##T##Matrix(dimensions, matrixOut)), cGood);                             \
        EXPECT_EQ(dimensions, (std::vector<unsigned int>{2, 3}));                                         \
        EXPECT_TRUE(same(matrixOut, six));                                                                \
        EXPECT_EQ(code(view.get##T##Array(arrayOut)), cInvalidArgument);                                 \
        EXPECT_EQ(code(view.set##T##Matrix({}, block.get())), cInvalidArgument);                          \
        EXPECT_EQ(code(view.set##T##Matrix({3, 0}, block.get())), cInvalidArgument);                      \
        EXPECT_EQ(code(view.set##T##Matrix({1}, nullptr)), cInvalidArgument);                             \
        EXPECT_EQ(code(view.set##T##Matrix({0x10000, 0x10000}, block.get())), cInvalidArgument);          \
        EXPECT_EQ(view.getArrayType(), 2) << "a refused matrix leaves the value";                         \
        /* A scalar of another type: this type's getters refuse it. */                                    \
        EXPECT_EQ(code(view.set##wrong##Array({})), cGood);                                               \
        EXPECT_EQ(code(view.get##T##Array(arrayOut)), cInvalidArgument);                                 \
        EXPECT_EQ(code(view.get##T##Matrix(dimensions, matrixOut)), cInvalidArgument);                  \
        EXPECT_TRUE(arrayOut.empty()) << "a refused getter empties its output";                           \
        EXPECT_TRUE(matrixOut.empty() && dimensions.empty());                                             \
        QxValueClear(&record);                                                                            \
    }

TEST_F(InnerValueTest, EveryValueTypeRoundTripsAsScalarArrayAndMatrix) {
    Guid guid1, guid2;
    guid1.parse("{01234567-89ab-cdef-0123-456789abcdef}");
    guid2.parse("{11111111-2222-3333-4444-555555555555}");
    DataValue data1, data2;
    data1.setStatusCode(static_cast<tagEnumStatusCode>(OpcUa_BadNotFound));
    data2.getValue()->setInt32(9);
    ExpandedNodeId expanded(2, "Pump");
    expanded.setNamespaceUri("urn:a");
    INNERVALUE_ROUND_TRIP(Boolean, true, false, Int32, )
    INNERVALUE_ROUND_TRIP(UInt8, static_cast<unsigned char>(200), static_cast<unsigned char>(7), Int8, )
    INNERVALUE_ROUND_TRIP(Int8, static_cast<signed char>(-5), static_cast<signed char>(7), UInt8, )
    INNERVALUE_ROUND_TRIP(UInt16, static_cast<unsigned short>(60000), static_cast<unsigned short>(1), Int16, )
    INNERVALUE_ROUND_TRIP(Int16, static_cast<short>(-300), static_cast<short>(2), UInt16, )
    INNERVALUE_ROUND_TRIP(UInt32, 4000000000u, 3u, Int32, )
    INNERVALUE_ROUND_TRIP(Int32, -7, 5, UInt32, )
    INNERVALUE_ROUND_TRIP(UInt64, 1ULL << 40, 3ULL, Int64, )
    INNERVALUE_ROUND_TRIP(Int64, -(1LL << 40), 3LL, UInt64, )
    INNERVALUE_ROUND_TRIP(Float, 1.5f, -2.0f, Double, )
    INNERVALUE_ROUND_TRIP(Double, 2.25, -1e300, Float, )
    INNERVALUE_ROUND_TRIP(DateTime, DateTime(0u, 100u), DateTime(30000000u, 5u), UInt64, &)
    INNERVALUE_ROUND_TRIP(String, std::string("Motor"), std::string(), ByteString, )
    INNERVALUE_ROUND_TRIP(Guid, guid1, guid2, String, &)
    INNERVALUE_ROUND_TRIP(NodeId, NodeId(2, "Motor"), NodeId(0, 85u), ExpandedNodeId, &)
    INNERVALUE_ROUND_TRIP(ExpandedNodeId, expanded, ExpandedNodeId(1, 7u), NodeId, &)
    INNERVALUE_ROUND_TRIP(StatusCode, static_cast<tagEnumStatusCode>(OpcUa_BadNotFound),
                          static_cast<tagEnumStatusCode>(OpcUa_Good), UInt32, )
    INNERVALUE_ROUND_TRIP(QualifiedName, QualifiedName("Temp", 3), QualifiedName("", 0), String, &)
    INNERVALUE_ROUND_TRIP(LocalizedText, LocalizedText("Hello", "en"), LocalizedText("Hallo", "de"), QualifiedName, &)
    INNERVALUE_ROUND_TRIP(ByteString, ByteString(std::string("xy")), ByteString(), XmlElement, )
    INNERVALUE_ROUND_TRIP(XmlElement, ByteString(std::string("<a/>")), ByteString(std::string("<b/>")), ByteString, )
    INNERVALUE_ROUND_TRIP(DataValue, data1, data2, Int32, &)
    EventFilter filter1, filter2;
    SimpleAttributeOperand message;
    message.addBrowsePath(QualifiedName("Message", 0));
    filter1.addSelectClause(&message);
    filter2.addSelectClause(&message);
    filter2.addSelectClause(&message);
    INNERVALUE_ROUND_TRIP(EventFilter, filter1, filter2, Int32, &)
}

/* The descriptions, tokens and certificates a variant carries. A user
 * identity token is kept under the data type of its kind, and an array
 * holds tokens of one kind only. */
TEST_F(InnerValueTest, DescriptionTokenAndCertificateTypesRoundTrip) {
    ApplicationDescription server, client;
    server.setApplicationUri("urn:host:server");
    server.setDiscoveryUrls({"opc.tcp://host:4840"});
    client.setApplicationUri("urn:host:client");
    client.setApplicationType(static_cast<tagEnumApplicationType>(1));
    UserIdentityToken operatorToken, guestToken;
    ByteString password1("secret"), password2("guest");
    operatorToken.setUserNameIdentityToken("username", "operator", &password1);
    guestToken.setUserNameIdentityToken("username", "guest", &password2);
    SignedSoftwareCertificate certificate1, certificate2;
    certificate1.setCertificateData(ByteString("certificate"));
    certificate2.setSignature(ByteString("signature"));
    INNERVALUE_ROUND_TRIP(ApplicationDescription, server, client, Int32, &)
    INNERVALUE_ROUND_TRIP(UserIdentityToken, operatorToken, guestToken, Int32, &)
    INNERVALUE_ROUND_TRIP(SignedSoftwareCertificate, certificate1, certificate2, ByteString, &)

    Value value;
    ASSERT_EQ(code(value.setUserIdentityToken(&operatorToken)), cGood);
    EXPECT_EQ(static_cast<unsigned int>(value.getDataType()), 322u) << "a user name token";
    UserIdentityToken anonymous;
    anonymous.setAnonymousIdentityToken(std::string("anonymous"));
    ASSERT_EQ(code(value.setUserIdentityToken(&anonymous)), cGood);
    EXPECT_EQ(static_cast<unsigned int>(value.getDataType()), 319u);
    UserIdentityToken out;
    ASSERT_EQ(code(value.getUserIdentityToken(out)), cGood);
    EXPECT_TRUE(out == anonymous);
    LogCapture log;
    EXPECT_NE(code(value.setUserIdentityTokenArray({operatorToken, anonymous})), cGood) << "two kinds in one array";
    EXPECT_EQ(code(value.setUserIdentityToken(nullptr)), cInvalidArgument);
    EXPECT_EQ(code(value.setApplicationDescription(nullptr)), cInvalidArgument);
}

TEST_F(InnerValueTest, ViewOfADataValueWritesIntoItsOwner) {
    DataValue owner;
    {
        InnerValue view;
        view.initInner(&static_cast<DataValueStruct*>(owner.getInternHandle())->m_value);
        EXPECT_EQ(code(view.setInt32(5)), cGood);
        EXPECT_EQ(owner.getValue()->getInt32(), 5);
        // Destroying the view leaves the owner's value.
    }
    EXPECT_EQ(owner.getValue()->getInt32(), 5);
    EXPECT_NE(owner.toString().find("Int32"), std::string::npos) << owner.toString();
    IValue* value = owner.getValue();
    value->clear();
    EXPECT_EQ(owner.getValue()->getInt32(), 5) << "a view's clear leaves the record to its owner";
}

TEST_F(InnerValueTest, RefusalsLeaveValueAndOutput) {
    ValueStruct record;
    InnerValue view;
    view.initInner(&record);
    ASSERT_EQ(code(view.setDouble(2.5)), cGood);
    int out = 17;
    EXPECT_EQ(code(view.getInt32(&out)), cInvalidArgument);
    EXPECT_EQ(out, 17);
    {
        LogCapture log;
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
        EXPECT_EQ(view.getInt32(), 0);
        bool logged = false;
        for (const CapturedRecord& r : log.records())
            logged = logged || (r.message == "Conversion to Int32 failed" && r.level == NaltoUtil::TraceLevel::Error);
        EXPECT_TRUE(logged);
    }
    EXPECT_EQ(code(view.setNodeId(nullptr)), cInvalidArgument);
    EXPECT_EQ(view.getDouble(), 2.5);
    const int ints[] = {1, 2};
    EXPECT_EQ(code(view.setInt32Matrix({}, ints)), cInvalidArgument);
    EXPECT_EQ(view.getDouble(), 2.5);
    EXPECT_EQ(code(view.setDataValue(nullptr)), cInvalidArgument);
    EXPECT_EQ(code(view.setByteString(nullptr, 0)), cGood);
    EXPECT_EQ(static_cast<unsigned int>(view.getDataType()), static_cast<unsigned int>(ValueStruct::DataTypeByteString));
    EXPECT_EQ(view.getByteString().getSize(), 0u);
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_EQ(code(view.setByteString(bytes, 3)), cGood);
    EXPECT_EQ(view.getByteString().toString(), "ByteString[3]= 01 02 03");

    // An empty array is a value, not a refusal.
    EXPECT_EQ(code(view.setInt32Array({})), cGood);
    std::vector<int> none{1};
    EXPECT_EQ(code(view.getInt32Array(none)), cGood);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(view.getArrayType(), 1);

    InnerValue unbound;
    EXPECT_EQ(code(unbound.setInt32(1)), cInvalidArgument);
    EXPECT_EQ(code(unbound.getInt32(&out)), cInvalidArgument);
    EXPECT_EQ(static_cast<unsigned int>(unbound.getDataType()), 0u);
    EXPECT_EQ(unbound.compare(nullptr), -1);
    EXPECT_EQ(code(view.set(nullptr)), cInvalidArgument);
    QxValueClear(&record);
}

TEST_F(InnerValueTest, SubsetsCastsAndCopies) {
    ValueStruct record;
    InnerValue view;
    view.initInner(&record);
    ASSERT_EQ(code(view.setInt32Array({10, 11, 12, 13})), cGood);
    Value part;
    const NumericRange range("1:2");
    EXPECT_EQ(code(view.getSubset(part, &range)), cGood);
    EXPECT_EQ(part.getInt32Array(), (std::vector<int>{11, 12}));
    EXPECT_EQ(code(view.getSubset(part, nullptr)), cInvalidArgument);
    Value replacement;
    replacement.setInt32Array({21, 22});
    EXPECT_EQ(code(view.setSubset(replacement, &range)), cGood);
    EXPECT_EQ(view.getInt32Array(), (std::vector<int>{10, 21, 22, 13}));

    ASSERT_EQ(code(view.setInt32(42)), cGood);
    EXPECT_NE(view.canCastTo(static_cast<tagEnumDataTypeId>(ValueStruct::DataTypeDouble)), 0u);
    Value cast;
    EXPECT_EQ(code(view.castTo(static_cast<tagEnumDataTypeId>(ValueStruct::DataTypeDouble), cast)), cGood);
    EXPECT_EQ(cast.getDouble(), 42.0);

    Value copy(&view);
    EXPECT_TRUE(copy == view);
    EXPECT_TRUE(view == copy);
    EXPECT_EQ(view.toString(), copy.toString());
    copy.setInt32(43);
    EXPECT_TRUE(view != copy);
    EXPECT_EQ(code(view.set(copy)), cGood);
    EXPECT_EQ(view.getInt32(), 43);
    QxValueClear(&record);
}

TEST_F(InnerValueTest, ArraysOfVariantsAndRawStructures) {
    ValueStruct record;
    InnerValue view;
    view.initInner(&record);
    Value number, text;
    number.setInt32(7);
    text.setString("seven");
    EXPECT_EQ(code(view.setValueArray({number, text})), cGood);
    std::vector<Value> values = view.getValueArray();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].getInt32(), 7);
    EXPECT_EQ(values[1].getString(), "seven");
    const Value six[] = {number, text, number, text, number, text};
    EXPECT_EQ(code(view.setValueMatrix({3, 2}, six)), cGood);
    std::vector<unsigned int> dimensions;
    EXPECT_EQ(code(view.getValueMatrix(dimensions, values)), cGood);
    EXPECT_EQ(dimensions, (std::vector<unsigned int>{3, 2}));
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values[5].getString(), "seven");
    EXPECT_EQ(code(view.getValueArray(values)), cInvalidArgument);
    EXPECT_EQ(code(view.setValueMatrix({}, six)), cInvalidArgument);
    EXPECT_EQ(code(view.setValueMatrix({2}, nullptr)), cInvalidArgument);
    // A shape no caller's block can hold is refused before a value is read.
    EXPECT_EQ(code(view.setValueMatrix({0x10000, 0x10000}, six)), cInvalidArgument);

    const NodeId encoding(0, 298u);
    const ByteString body(std::string("abc"));
    EXPECT_EQ(code(view.setComplexValueRaw(encoding, body)), cGood);
    NodeId typeId;
    ByteString out;
    EXPECT_EQ(code(view.getComplexValueRaw(typeId, out)), cGood);
    EXPECT_TRUE(typeId == encoding);
    EXPECT_TRUE(out == body);
    const std::vector<ByteString> bodies{body, ByteString(std::string("de"))};
    EXPECT_EQ(code(view.setComplexValueRawArray(encoding, bodies)), cGood);
    std::vector<ByteString> outBodies;
    EXPECT_EQ(code(view.getComplexValueRawArray(typeId, outBodies)), cGood);
    EXPECT_TRUE(same(outBodies, bodies));
    EXPECT_EQ(code(view.setComplexValueRawMatrix(encoding, {2, 1}, bodies)), cGood);
    dimensions.clear();
    EXPECT_EQ(code(view.getComplexValueRawMatrix(typeId, dimensions, outBodies)), cGood);
    EXPECT_EQ(dimensions, (std::vector<unsigned int>{2, 1}));
    EXPECT_TRUE(same(outBodies, bodies));
    EXPECT_EQ(code(view.setComplexValueRawMatrix(encoding, {}, bodies)), cInvalidArgument);
    QxValueClear(&record);
}

/* The virtual table slot of a virtual operation, read from its member
 * pointer (the Itanium ABI stores 1 plus the byte offset into the table).
 * The class dump names slots without their parameters; this tells
 * overloads of one name apart. */
template <class F>
std::ptrdiff_t slotOf(F member) {
    struct Representation {
        std::ptrdiff_t pointer;
        std::ptrdiff_t adjustment;
    } r;
    static_assert(sizeof(F) == sizeof(r), "a member pointer of two words");
    std::memcpy(&r, &member, sizeof(r));
    return (r.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(InnerValueSlots, OverloadsStandInTheirOrder) {
    // Boolean's out-parameter getter first, every other type's value getter first.
    tagEnumStatusCode (IValue::*booleanOut)(bool*) const = &IValue::getBoolean;
    bool (IValue::*booleanValue)() const = &IValue::getBoolean;
    EXPECT_EQ(slotOf(booleanOut) + 1, slotOf(booleanValue));
    int (IValue::*int32Value)() const = &IValue::getInt32;
    tagEnumStatusCode (IValue::*int32Out)(int*) const = &IValue::getInt32;
    EXPECT_EQ(slotOf(int32Value) + 1, slotOf(int32Out));
    std::vector<int> (IValue::*arrayValue)() const = &IValue::getInt32Array;
    tagEnumStatusCode (IValue::*arrayOut)(std::vector<int>&) const = &IValue::getInt32Array;
    EXPECT_EQ(slotOf(arrayValue) + 1, slotOf(arrayOut));
    // ByteString's setter from bytes right after its setter of a ByteString.
    tagEnumStatusCode (IValue::*bytes)(const ByteString&) = &IValue::setByteString;
    tagEnumStatusCode (IValue::*raw)(const unsigned char*, unsigned int) = &IValue::setByteString;
    EXPECT_EQ(slotOf(bytes) + 1, slotOf(raw));
    // The two getters of a structured field: the const one first.
    const IValue* (IDataValue::*constValue)() const = &IDataValue::getValue;
    IValue* (IDataValue::*value)() = &IDataValue::getValue;
    EXPECT_EQ(slotOf(constValue) + 1, slotOf(value));
    // The view implements the interface's slots where the interface has them.
    tagEnumStatusCode (InnerValue::*innerOut)(bool*) const = &InnerValue::getBoolean;
    EXPECT_EQ(slotOf(innerOut), slotOf(booleanOut));
}

}  // namespace innervalue_test
