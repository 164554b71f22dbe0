/* The property and component getters of events, conditions, alarms and state
 * machines, each held to its row of the generated table: a handle of the
 * row's class gets a child of the row's name and class, and the getters must
 * hand out the child and accept exactly the row's value type as a scalar. */
#include <gtest/gtest.h>

#include <string>

#include "capi/QxServerBaseNodeApi.h"
#include "core/server/qxservermembers.h"
#include "core/server/qxserverobject.h"
#include "core/types/bytestringstruct.h"
#include "eventproperties.gen.h"
#include "flat_nodes_fixture.h"

namespace eventproperties_test {

using flat_nodes_fixture::cGood;
using flat_nodes_fixture::FlatNodes;
using flat_nodes_fixture::Numeric;
using eventproperties_gen::c_componentCount;
using eventproperties_gen::c_components;
using eventproperties_gen::c_properties;
using eventproperties_gen::c_propertyCount;

constexpr unsigned int cBad = 0x80000000u;
// The answer of a value getter when the child is missing or its value is not a scalar of the row's
// type.
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;

// The event getters (9 properties), those of conditions, alarms and state machines (46), and
// the 28 components with the shelving machine's alarm.
static_assert(c_propertyCount == 9 + 46, "18 event and 92 condition property getters");
// The extra row is the one whose child class is the alarm condition. The component test leaves
// that row out of its child checks and so counts 28 at its end.
static_assert(c_componentCount == 28 + 1, "28 component getters and the shelving machine's alarm");

// A value the row accepts, one of another type, and an array of the accepted type.
struct Samples {
    // Written to the child first and expected back unchanged.
    ValueStruct good;
    // Must be refused. Where it can be, it carries the same number as the good value, so that only
    // the type tells them apart.
    ValueStruct other;
    // The element type is the accepted one, so a getter that looks at the type but not at the
    // array form would wrongly take it.
    ValueStruct array;
};

// Picks the samples by the text in the row's accepted column. The wrong-type value starts as a
// string; branches replace it where a string would be the accepted type or where a closely related
// type makes a sharper test.
Samples SamplesOf(const std::string& accepted) {
    Samples s;
    s.other.setString("another type");
    if (accepted == "ByteString") {
        const unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        s.good.setByteString(16, bytes);
        ByteStringStruct elements[2];
        // Default elements are enough, because the array is to be refused for its form and its
        // contents are not looked at by the test.
        s.array.setByteStringArray(elements, 2);
    } else if (accepted == "NodeId") {
        s.good.setNodeId(Numeric(1, 4711));
        NodeIdStruct elements[2] = {Numeric(1, 1), Numeric(1, 2)};
        s.array.setNodeIdArray(elements, 2);
    } else if (accepted == "String") {
        s.good.setString("a source");
        // The preset string would be accepted by this row, so a number takes its place.
        s.other.setInt32(5);
        const char* elements[2] = {"a", "b"};
        s.array.setStringArray(elements, 2);
    } else if (accepted == "DateTime") {
        s.good.setDateTime(DateTimeStruct::utcNow());
        DateTimeStruct elements[2];
        s.array.setDateTimeArray(elements, 2);
    } else if (accepted == "TimeZoneDataType") {
        TimeZoneStruct zone;
        zone.m_offset = 60;
        zone.m_daylightSavingInOffset = 1;
        s.good.setTimeZone(zone);
        TimeZoneStruct elements[2];
        s.array.setTimeZoneArray(elements, 2);
    } else if (accepted == "LocalizedText") {
        s.good.setLocalizedText(LocalizedTextStruct("a text", "en"), false);
        LocalizedTextStruct elements[2];
        s.array.setLocalizedTextArray(elements, 2, false);
    } else if (accepted == "UInt16") {
        s.good.setUInt16(700);
        // The same 700 in a wider type: a getter that converted whatever fits into 16 bits would
        // be caught.
        s.other.setUInt32(700);
        const unsigned short elements[2] = {1, 2};
        s.array.setUInt16Array(elements, 2);
    } else if (accepted == "Boolean") {
        s.good.setBoolean(true);
        s.other.setInt32(1);
        const bool elements[2] = {true, false};
        s.array.setBooleanArray(elements, 2);
    } else if (accepted == "StatusCode") {
        s.good.setStatusCode(QxStatus(OpcUa_BadTimeout));
        // The same 32 bits under another type, so a getter that compared only the storage would be
        // caught.
        s.other.setUInt32(OpcUa_BadTimeout);
        const tagEnumStatusCode elements[2] = {QxStatus(OpcUa_Good), QxStatus(OpcUa_Good)};
        s.array.setStatusCodeArray(elements, 2);
    } else if (accepted == "UInt32") {
        s.good.setUInt32(31);
        s.other.setInt32(31);
        const unsigned int elements[2] = {1, 2};
        s.array.setUInt32Array(elements, 2);
    } else if (accepted == "Double" || accepted == "Duration|Double") {
        s.good.setDouble(2.5);
        // 2.5 has an exact float form, so the number is the same and the refusal can only come
        // from the type.
        s.other.setFloat(2.5f);
        const double elements[2] = {1, 2};
        s.array.setDoubleArray(elements, 2);
    } else if (accepted == "QualifiedName") {
        s.good.setQualifiedName(QualifiedNameStruct("a name", 1));
        QualifiedNameStruct elements[2];
        s.array.setQualifiedNameArray(elements, 2);
    } else if (accepted == "Variant") {
        // A variant cannot hold a scalar BaseDataType: whatever is stored is refused (see below).
        s.good.setUInt32(7);
        s.other.setString("x");
        ValueStruct elements[2];
        s.array.setValueArray(elements, 2);
    } else {
        // A type name in the table without a branch here fails the test by name, so a new row type
        // cannot slip through with empty samples.
        ADD_FAILURE() << "no samples for " << accepted;
    }
    return s;
}

class FlatEventProperties : public FlatNodes {
protected:
    // A bare node of the factory's class, held by the test.
    QxServerBaseNode* made(ApiObject* (*make)()) {
        ApiObject* object = make();
        // The fixture's list holds the object, so callers use the returned pointer without owning
        // it and must not delete it.
        m_held.emplace_back(object);
        QxServerBaseNode* node = static_cast<QxServerBaseNode*>(object);
        // Counted up for each node, so that no two nodes of one test share an id; the first gets
        // 5001.
        node->m_nodeId.setNumeric_API(1, ++m_nextId);
        return node;
    }
    // Gives the node back in its own class. The cast down is right because the factory passed to
    // made creates exactly a T.
    template <class T>
    T* fresh() {
        return static_cast<T*>(made([]() -> ApiObject* { return new T(); }));
    }
    // The child under the node by the reference of that type, named in namespace 0.
    void adopt(QxServerBaseNode* parent, QxServerBaseNode* child, const char* name, unsigned int referenceType) {
        QualifiedNameStruct browseName(name, 0);
        ASSERT_EQ(code(child->setBrowseName_API(&browseName)), OpcUa_Good);
        const NodeIdStruct type = Numeric(0, referenceType);
        // An ASSERT in here ends only this helper. The calling test runs on with a child that is
        // not attached, and its later checks fail.
        ASSERT_EQ(code(parent->addReference(child, &type, false)), OpcUa_Good) << name;
    }
    unsigned int m_nextId = 5000;
    // The node must be a variable, since the cast is not checked. The value goes in through the
    // core and not through a flat function.
    static tagEnumStatusCode write(QxServerBaseNode* variable, const ValueStruct& value) {
        return QxMembers::write(static_cast<QxServerVariable*>(variable), value);
    }
};

TEST_F(FlatEventProperties, EveryPropertyGetterAcceptsExactlyItsScalarType) {
    // A plain object node: a valid handle, but of a class that is wrong for each row's getters.
    KwCmnPointer<QxServerObject> stranger(new QxServerObject());
    for (size_t i = 0; i < c_propertyCount; ++i) {
        // Each row brings its two getters and its two factories, so the body below is the same for
        // all types. The label names the row in a failure message.
        const eventproperties_gen::Property& row = c_properties[i];
        const std::string label = std::string(row.prefix) + " " + row.name;
        const bool variant = std::string(row.accepted) == "Variant";
        void* node = nullptr;
        ValueStruct seen;

        // A null handle answers Bad, a handle of another class BadInvalidArgument; neither writes.
        node = stranger.get();
        EXPECT_EQ(row.getVar(nullptr, &node), cBad) << label;
        // The out-parameter was set to a known address beforehand, so an unchanged address proves
        // that the refused call wrote nothing.
        EXPECT_EQ(node, static_cast<void*>(stranger.get())) << label;
        EXPECT_EQ(row.read(nullptr, &seen), cBad) << label;
        EXPECT_EQ(row.getVar(static_cast<ApiObject*>(stranger.get()), &node), cInvalidArgument) << label;
        EXPECT_EQ(row.read(static_cast<ApiObject*>(stranger.get()), &seen), cInvalidArgument) << label;

        // Missing: Good and null, BadInvalidState.
        QxServerBaseNode* handle = made(row.makeHandle);
        // The row's getters take the address of the ApiObject part, so the node is cast to that
        // base before it becomes untyped.
        void* h = static_cast<ApiObject*>(handle);
        EXPECT_EQ(row.getVar(h, &node), cGood) << label;
        // Good with a null node means that the child does not exist. The out-parameter held the
        // stranger until now, so null must have been written.
        EXPECT_EQ(node, nullptr) << label;
        EXPECT_EQ(row.read(h, &seen), cInvalidState) << label;
        EXPECT_EQ(row.getVar(h, nullptr), OpcUa_BadInvalidArgument) << label;

        // Present: the child with one added reference, and its value.
        QxServerBaseNode* child = made(row.makeChild);
        // Reference type 46 in namespace 0 is HasProperty, the reference by which a property hangs
        // under its node.
        adopt(handle, child, row.name, 46);
        const Samples samples = SamplesOf(row.accepted);
        ASSERT_EQ(code(write(child, samples.good)), OpcUa_Good) << label;
        // Taken after the child was attached and written, so the one extra reference seen below
        // comes from the getter alone.
        const long references = child->getRefCount();
        ASSERT_EQ(row.getVar(h, &node), cGood) << label;
        EXPECT_EQ(node, static_cast<void*>(static_cast<ApiObject*>(child))) << label;
        EXPECT_EQ(child->getRefCount(), references + 1) << label;
        // The getter's reference belongs to the caller and is given back here. The pointer may be
        // null if the check before it failed without ending the test.
        if (node != nullptr) QxBRelease(node);
        if (variant) {
            // The core hands out only a scalar marked BaseDataType, which no variant can hold.
            EXPECT_EQ(row.read(h, &seen), cInvalidState) << label;
        } else {
            // Emptied first, so that a value from an earlier call cannot pass for the one read
            // now.
            seen.clear();
            ASSERT_EQ(row.read(h, &seen), cGood) << label;
            // Doubles are compared as numbers, so it does not matter whether the value that comes
            // back is marked as Double or as Duration.
            if (samples.good.getDataType() == ValueStruct::DataTypeDouble) {
                EXPECT_EQ(seen.getDouble(), samples.good.getDouble()) << label;
            } else {
                EXPECT_TRUE(seen == samples.good) << label;
            }
        }
        // Another type, or an array of the accepted one: BadInvalidState.
        ASSERT_EQ(code(write(child, samples.other)), OpcUa_Good) << label;
        // The child is still there and only its value changed, so the answer is the same as for a
        // missing child: the value getter does not tell the two apart.
        EXPECT_EQ(row.read(h, &seen), cInvalidState) << label;
        ASSERT_EQ(code(write(child, samples.array)), OpcUa_Good) << label;
        EXPECT_EQ(row.read(h, &seen), cInvalidState) << label;

        // A child of a less special class than the row names is not handed out.
        if (row.childClass != ApiClassType_ServerVariable) {
            // A second handle is needed, because the first one already has a fitting child of this
            // name.
            QxServerBaseNode* other = made(row.makeHandle);
            QxServerBaseNode* plain = made([]() -> ApiObject* { return new QxServerVariable(); });
            adopt(other, plain, row.name, 46);
            // Set to a non-null address, so that the null expected below must come from the
            // getter.
            node = h;
            EXPECT_EQ(row.getVar(static_cast<ApiObject*>(other), &node), cGood) << label;
            EXPECT_EQ(node, nullptr) << label;
        }
    }
}

TEST_F(FlatEventProperties, MaxTimeShelvedTakesADurationUnshelveTimeOnlyADouble) {
    ValueStruct duration;
    duration.setDouble(1500);
    // A Duration is stored as a double, so the value is written as one and then only marked anew.
    // The 1500 stays as it was.
    ASSERT_EQ(code(duration.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration)), OpcUa_Good);
    QxServerAlarmCondition* alarm = fresh<QxServerAlarmCondition>();
    QxServerShelvedStateMachine* machine = fresh<QxServerShelvedStateMachine>();
    QxServerVariable* maxTime = fresh<QxServerVariable>();
    QxServerVariable* unshelveTime = fresh<QxServerVariable>();
    adopt(alarm, maxTime, "MaxTimeShelved", 46);
    adopt(machine, unshelveTime, "UnshelveTime", 46);
    ASSERT_EQ(code(write(maxTime, duration)), OpcUa_Good);
    // The same marked value goes into both variables. The different answers below can therefore
    // only come from what each getter accepts.
    ASSERT_EQ(code(write(unshelveTime, duration)), OpcUa_Good);
    double value = 0;
    EXPECT_EQ(QxSAlarmConditionGetMaxTimeShelved(static_cast<ApiObject*>(alarm), &value), cGood);
    EXPECT_EQ(value, 1500.0);
    EXPECT_EQ(QxSShelvedStateMachineGetUnshelveTime(static_cast<ApiObject*>(machine), &value), cInvalidState);
}

TEST_F(FlatEventProperties, SourceNameFreesTheTextTheOutHeldAndEventIdMayBeEmpty) {
    QxServerBaseEvent* event = fresh<QxServerBaseEvent>();
    QxServerVariable* name = fresh<QxServerVariable>();
    QxServerVariable* id = fresh<QxServerVariable>();
    adopt(event, name, "SourceName", 46);
    adopt(event, id, "EventId", 46);
    ValueStruct text, empty;
    text.setString("pump 1");
    // A byte string of length 0 is a present value of the right type. That sets it apart from a
    // missing EventId: the getter answers Good and not BadInvalidState.
    empty.setByteString(0, nullptr);
    ASSERT_EQ(code(write(name, text)), OpcUa_Good);
    ASSERT_EQ(code(write(id, empty)), OpcUa_Good);
    void* h = static_cast<ApiObject*>(event);
    // The text the out-parameter held comes from the installed allocator; the getter frees it
    // (AddressSanitizer reports the leak otherwise).
    char* out = allocString("held before");
    ASSERT_EQ(QxSBaseEventGetSourceName(h, &out), cGood);
    EXPECT_STREQ(out, "pump 1");
    // The new text belongs to the caller and goes back to the same allocator.
    QxFreeMemory(out);
    unsigned int length = 99;
    // Only a non-null marker, so that the null written later can be seen. It is the address of a
    // local variable, so the getter must overwrite it and not free it as the text getter above
    // does.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&length);
    EXPECT_EQ(QxSBaseEventGetEventId(h, &length, &bytes), cGood);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(bytes, nullptr);
    // Length and bytes belong together, so a call that lacks either pointer is refused.
    EXPECT_EQ(QxSBaseEventGetEventId(h, &length, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(QxSBaseEventGetEventId(h, nullptr, &bytes), OpcUa_BadInvalidArgument);
    // Without a Severity property: a null node, and no value.
    void* node = h;
    EXPECT_EQ(QxSBaseEventGetSeverityVar(h, &node), cGood);
    EXPECT_EQ(node, nullptr);
    unsigned short severity = 0;
    // The value getter has no way to say that there is no child except an error, while the node
    // getter above answers Good and null.
    EXPECT_EQ(QxSBaseEventGetSeverity(h, &severity), cInvalidState);
}

TEST_F(FlatEventProperties, EveryComponentGetterHandsOutItsClassOnly) {
    KwCmnPointer<QxServerObject> stranger(new QxServerObject());
    size_t tested = 0;
    for (size_t i = 0; i < c_componentCount; ++i) {
        const eventproperties_gen::Component& row = c_components[i];
        const std::string label = std::string(row.prefix) + " " + row.name;
        // Set to a known address, so that the two refused calls can be shown to leave it alone.
        void* node = stranger.get();
        EXPECT_EQ(row.get(nullptr, &node), cBad) << label;
        EXPECT_EQ(node, static_cast<void*>(stranger.get())) << label;
        EXPECT_EQ(row.get(static_cast<ApiObject*>(stranger.get()), &node), cInvalidArgument) << label;
        // The null and wrong-class checks above still run for this row; only the part that
        // attaches a child is left out.
        if (row.childClass == ApiClassType_ServerAlarmCondition) continue;  // the machine's parent, below
        ++tested;

        QxServerBaseNode* handle = made(row.makeHandle);
        void* h = static_cast<ApiObject*>(handle);
        EXPECT_EQ(row.get(h, &node), cGood) << label;
        EXPECT_EQ(node, nullptr) << label;
        QxServerBaseNode* child = made(row.makeChild);
        // Reference type 47 in namespace 0 is HasComponent; properties hang by 46 instead.
        adopt(handle, child, row.name, 47);
        const long references = child->getRefCount();
        ASSERT_EQ(row.get(h, &node), cGood) << label;
        EXPECT_EQ(node, static_cast<void*>(static_cast<ApiObject*>(child))) << label;
        EXPECT_EQ(child->getRefCount(), references + 1) << label;
        if (node != nullptr) QxBRelease(node);

        // A child of that name but of another class: null.
        QxServerBaseNode* other = made(row.makeHandle);
        // A plain object node, which is not of the class the remaining rows name.
        QxServerBaseNode* wrong = made([]() -> ApiObject* { return new QxServerObject(); });
        adopt(other, wrong, row.name, 47);
        node = h;
        EXPECT_EQ(row.get(static_cast<ApiObject*>(other), &node), cGood) << label;
        EXPECT_EQ(node, nullptr) << label;
    }
    // Guards the skip above: if it ever matched more rows than the one alarm row, the loop would
    // test less and still pass without this count.
    EXPECT_EQ(tested, 28u);
}

}  // namespace eventproperties_test
