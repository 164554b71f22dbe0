// The structure field accessors: every field set, read back, cut to its width and refused without a record;
// texts, byte strings and lists handed out as copies; handles into the record; the TimeZone record functions;
// copies that run out of memory at any allocation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "capi/QxFields.h"
#include "capi/QxValueTypesApi.h"
#include "capi/nth_allocation.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "test_status.h"

namespace fields_test {

namespace {

constexpr unsigned int Good = 0;
constexpr unsigned int BadInternalError = 0x80020000u;
constexpr unsigned int BadOutOfMemory = 0x80030000u;
constexpr unsigned int BadInvalidArgument = 0x80AB0000u;

// A value of each parameter type with every byte set, and a second one apart from it.
template <typename V>
V Sample();
template <>
uint8_t Sample<uint8_t>() { return 0xA5; }
template <>
uint16_t Sample<uint16_t>() { return 0xBEEF; }
template <>
uint32_t Sample<uint32_t>() { return 0x89ABCDEFu; }
// Negative with both bytes in use (0xFED4), so a lost sign or a lost high byte shows.
template <>
int16_t Sample<int16_t>() { return -300; }
// Needs more than 32 bits, so a field or parameter cut to 32 bits would lose the high part.
template <>
int64_t Sample<int64_t>() { return -(int64_t{1} << 40) - 7; }
template <>
double Sample<double>() { return -2.5e10; }
template <typename V>
V Other() {
    // Different from each sample above. The tests use it as the mark in an out-parameter that must
    // stay unwritten.
    return static_cast<V>(7);
}

using NthAllocation::failAfter;

// In these tests failAfter = 0 makes the next allocation fail and -1 switches failing off. It has
// to be set back before any further call that needs memory.
class Fields : public NthAllocation::Fixture {};

// Takes over a text that an accessor handed out: it is copied first and then freed, so the result
// can be used freely. A null pointer becomes "<null>" and so cannot be mistaken for an empty text.
std::string Take(char* text) {
    std::string copy = text != nullptr ? text : "<null>";
    QxFreeMemory(text);
    return copy;
}

// The promised tables, by type: the number of base and locked functions of each.
const std::map<std::string, int>& BaseCounts() {
    // Functions are counted, not fields: a getter and its setter make two. An odd number means
    // that some field of the type has only one function, for instance a handle.
    static const std::map<std::string, int> counts = {
        {"ApplicationDescription", 13}, {"DataValue", 9}, {"ExpandedNodeId", 4}, {"QualifiedName", 5},
        {"ReferenceDescription", 9}, {"ViewDescription", 4}, {"NodeId", 4}, {"UserTokenPolicy", 10},
        {"EndpointDescription", 13}, {"ReadValueId", 4}, {"HistoryReadValueId", 2}, {"WriteValue", 4},
        {"AccessPattern", 6}, {"RelativePath", 1}, {"RelativePathElement", 6}, {"BrowsePathTarget", 3},
        {"DataChangeFilter", 6}, {"TimeZone", 4}, {"Argument", 1}, {"Range", 4}, {"CallMethodRequest", 3},
        {"CallMethodResult", 3}, {"EventFilter", 2}, {"SimpleAttributeOperand", 5}, {"EventFieldList", 1},
        {"SignatureData", 4}, {"ContentFilter", 1}, {"ContentFilterElement", 3}, {"FilterOperand", 4},
        {"ElementOperand", 2}, {"LiteralOperand", 1}, {"AttributeOperand", 7}};
    return counts;
}
const std::map<std::string, int>& LockedCounts() {
    // UserTokenPolicy and Argument stand in both tables. They do not clash, because the prefix QxB
    // or Qx decides which table a name is looked up in.
    static const std::map<std::string, int> counts = {
        {"ContentFilterElementResult", 2}, {"ServerDiagnosticsSummaryDataType", 24},
        {"SubscriptionDiagnosticsDataType", 60}, {"SessionDiagnosticsDataType", 18},
        {"SessionSecurityDiagnosticsDataType", 12}, {"ServiceCounterDataType", 4},
        {"ModelChangeStructureDataType", 2}, {"AggregateConfiguration", 10}, {"ReadProcessedDetails", 2},
        {"BuildInfo", 10}, {"ServerStatusDataType", 4}, {"UserTokenPolicy", 10}, {"Argument", 2},
        {"NodeTypeDescription", 2}, {"ParsingResult", 2}, {"QueryDataDescription", 2}, {"EnumValueType", 2}};
    return counts;
}

// The type a name belongs to: the longest type name that follows the prefix and precedes Get or Set.
std::string TypeOf(const std::string& name, size_t prefix, const std::map<std::string, int>& counts) {
    // Stays empty when no type fits, and the caller reports that. For
    // "QxBRelativePathElementGetIncludeSubtypes" with prefix 3, RelativePath matches at first but
    // leaves "ElementGet...", which starts with neither Get nor Set; RelativePathElement leaves
    // "GetIncludeSubtypes" and is taken.
    std::string best;
    for (const auto& entry : counts) {
        const std::string& type = entry.first;
        // The prefix must not be larger than the name is long, since compare throws
        // std::out_of_range for a start behind the end.
        if (name.compare(prefix, type.size(), type) != 0) continue;
        const std::string rest = name.substr(prefix + type.size());
        // Searching backwards from position 0 can only match at the very start, so this is a test
        // for "begins with".
        if (rest.rfind("Get", 0) != 0 && rest.rfind("Set", 0) != 0) continue;
        if (type.size() > best.size()) best = type;
    }
    return best;
}

}  // namespace

// The promised exported names: 148 base accessors over 32 types, 168 locked over 17, four TimeZone functions.
TEST(FieldTables, TheExportedNamesAreThePartsCounts) {
    std::ifstream list(std::string(OSTRIK_TEST_SOURCE_DIR) + "/../capi/exports/fields.txt");
    // Without this stop an unreadable list would look like an empty one, and each count below
    // would fail without naming the cause.
    ASSERT_TRUE(list.good());
    std::map<std::string, int> base, locked;
    std::set<std::string> names, timeZone;
    for (std::string name; std::getline(list, name);) {
        if (name.empty() || name[0] == '#') continue;
        // The set drops repeated names while the maps below count each line. The totals therefore
        // agree only when no name is listed twice.
        names.insert(name);
        if (name == "QxTimeZoneClear" || name == "QxTimeZoneSet" || name == "QxTimeZoneCopy" ||
            name == "QxTimeZoneCompare") {
            // These four are picked out first because nothing in the locked table fits them; they
            // would otherwise be reported as names without a type.
            timeZone.insert(name);
        } else if (name.rfind("QxB", 0) == 0 && name.rfind("QxBuildInfo", 0) != 0) {
            // The type starts at index 3, behind "QxB". Names of BuildInfo start with the same
            // three letters, but there the B belongs to the type, so the condition sends them to
            // the locked branch.
            const std::string type = TypeOf(name, 3, BaseCounts());
            EXPECT_FALSE(type.empty()) << name;
            // A name without a type is counted under the empty key, so the comparison of the maps
            // fails as well.
            ++base[type];
        } else {
            // Here the prefix is only "Qx", so "QxBuildInfoGetProductUri" yields BuildInfo from
            // index 2 on.
            const std::string type = TypeOf(name, 2, LockedCounts());
            EXPECT_FALSE(type.empty()) << name;
            ++locked[type];
        }
    }
    // Comparing whole maps finds a wrong count, a type without functions and a type that is not in
    // the table.
    EXPECT_EQ(base, BaseCounts());
    EXPECT_EQ(locked, LockedCounts());
    int baseTotal = 0, lockedTotal = 0;
    for (const auto& entry : BaseCounts()) baseTotal += entry.second;
    for (const auto& entry : LockedCounts()) lockedTotal += entry.second;
    EXPECT_EQ(baseTotal, 148);
    EXPECT_EQ(BaseCounts().size(), 32u);
    EXPECT_EQ(lockedTotal, 168);
    EXPECT_EQ(LockedCounts().size(), 17u);
    EXPECT_EQ(timeZone.size(), 4u);
    // 148 base, 168 locked and 4 TimeZone names make 320 different ones.
    EXPECT_EQ(names.size(), 320u);
    // Spellings as promised to applications, odd ones included.
    for (const char* name :
         {"QxBRelativePathElementGetIncludeSubtypes", "QxNodeTypeDescriptionSetIncludeSubTypes",
          "QxSubscriptionDiagnosticsDataTypeGetEventQueueOverFlowCount", "QxBuildInfoGetProductUri",
          "QxBEndpointDescriptionGetSecurityPolicy", "QxBEndpointDescriptionGetTransportProfile",
          "QxBQualifiedNameSetNameAndIndex", "QxBCallMethodResultGetInputArgumentResults",
          "QxArgumentSetArrayDimensions", "QxBUserTokenPolicyGetPolicyId", "QxUserTokenPolicyGetPolicyId"})
        EXPECT_EQ(names.count(name), 1u) << name;
    // These two setters must not appear in the list.
    EXPECT_EQ(names.count("QxBEndpointDescriptionSetMessageSecurityMode"), 0u);
    EXPECT_EQ(names.count("QxBCallMethodResultSetStatusCode"), 0u);
}

/* Per scalar field of both families: the setter stores at the field's width and
 * touches nothing else, the getter reads it, a null record is refused and
 * leaves the out-parameter alone. */
TEST_F(Fields, EveryScalarFieldSetsReadsAndRefusesANullRecord) {
    // Counts the expansions, so that an entry lost from the field list is noticed at the end.
    int fields = 0;
// The expected value is the sample cast to the member's own type and back: a 16-bit member given
// 0x89ABCDEF keeps 0xCDEF. Then the member alone is put back to its fresh state and the whole
// record compared, which shows whether the setter wrote outside its field. Last come the null
// record calls, where the out-parameter must keep its mark.
#define FIELDS_TEST_SCALAR(Get, Set, Type, member, ctype)                                   \
    {                                                                                       \
        SCOPED_TRACE(#Set);                                                                 \
        ++fields;                                                                           \
        Type record;                                                                        \
        const Type fresh;                                                                   \
        using Member = std::remove_reference_t<decltype(record.member)>;                   \
        const ctype value = Sample<ctype>();                                                \
        EXPECT_EQ(Set(&record, value), Good);                                               \
        EXPECT_EQ(static_cast<ctype>(record.member), static_cast<ctype>(static_cast<Member>(value))); \
        ctype out = Other<ctype>();                                                         \
        EXPECT_EQ(Get(&record, &out), Good);                                                \
        EXPECT_EQ(out, static_cast<ctype>(record.member));                                  \
        record.member = fresh.member;                                                       \
        EXPECT_EQ(record.compare(&fresh), 0) << "another field changed";                    \
        ctype kept = Other<ctype>();                                                        \
        EXPECT_EQ(Get(nullptr, &kept), BadInternalError);                                   \
        EXPECT_EQ(kept, Other<ctype>());                                                    \
        EXPECT_EQ(Set(nullptr, value), BadInternalError);                                   \
    }
    // The list macro expands the block above once per scalar field, so a new entry in the list is
    // tested without a change here.
    OSTRIK_FIELD_SCALARS(FIELDS_TEST_SCALAR)
#undef FIELDS_TEST_SCALAR
    int getters = 0;
// These fields are filled directly with 3, because they have no plain setter to go through. The 9
// marks the out-parameter that a null record must leave alone.
#define FIELDS_TEST_GETTER(Get, Type, member, ctype)          \
    {                                                         \
        SCOPED_TRACE(#Get);                                   \
        ++getters;                                            \
        Type record;                                          \
        record.member = static_cast<decltype(record.member)>(3); \
        ctype out = 0;                                        \
        EXPECT_EQ(Get(&record, &out), Good);                  \
        EXPECT_EQ(out, 3u);                                   \
        ctype kept = 9;                                       \
        EXPECT_EQ(Get(nullptr, &kept), BadInternalError);     \
        EXPECT_EQ(kept, 9u);                                  \
    }
    OSTRIK_FIELD_SCALAR_GETTERS(FIELDS_TEST_GETTER)
#undef FIELDS_TEST_GETTER
    EXPECT_EQ(getters, 2);
    // The base and the locked scalar fields with a plain setter (a NodeId's identifier type has its own case).
    EXPECT_EQ(fields, 29 + 66);
}

TEST_F(Fields, ANarrowFieldKeepsTheLowBitsOfAWiderValue) {
    NodeIdStruct nodeId;
    // Gives the record a known identifier type for the getter to read.
    ASSERT_EQ(code(nodeId.setString_API(2, "text")), OpcUa_Good);
    uint32_t type = 0;
    EXPECT_EQ(QxBNodeIdGetIdentifierType(&nodeId, &type), Good);
    EXPECT_EQ(type, 1u);  // a string NodeId, written as 32 bits

    // An enumeration is 32 bits in and out, whatever its value.
    EndpointDescriptionStruct endpoint;
    // Not a valid mode, which is the point: the getter passes on all 32 bits as 0xFFFFFFFF and
    // neither checks nor limits them.
    endpoint.m_securityMode = -1;
    uint32_t mode = 0;
    EXPECT_EQ(QxBEndpointDescriptionGetMessageSecurityMode(&endpoint, &mode), Good);
    EXPECT_EQ(mode, 0xFFFFFFFFu);
    DataValueStruct value;
    // More than 16 bits hold: 70000 - 65536 = 4464, the value expected in the field.
    const uint32_t wide = 70000;
    EXPECT_EQ(QxBDataValueSetSourcePicoseconds(&value, static_cast<uint16_t>(wide)), Good);
    EXPECT_EQ(value.m_sourcePicoseconds, 4464);
}

// The text comes from the allocator and is freed by Take.
std::string NodeIdText(const NodeIdStruct& nodeId) { return Take(QxNodeIdToString(&nodeId)); }

/* The identifier is read by the type: a type byte changed alone made a number
 * be read as a text's address. A new type leaves its empty identifier in the
 * same namespace (the sanitizers catch a stale one when it is printed, copied
 * or freed); an unknown type is refused and changes nothing. */
TEST_F(Fields, ANodeIdsIdentifierTypeChangesTheIdentifierWithIt) {
    // Each text is the empty identifier of its type in namespace 3. The namespace in it shows that
    // the change of type leaves it alone.
    const struct {
        uint32_t type;
        const char* text;
    } cases[] = {{1, "ns=3;s="}, {2, "ns=3;g={00000000-0000-0000-0000-000000000000}"}, {3, "ns=3;b="}, {0, "ns=3;i=0"}};
    const uint32_t starts[] = {0, 1, 2, 3};
    // Four starting types times four targets give sixteen pairs, the four with equal types among
    // them.
    for (uint32_t start : starts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "from " << start << " to " << c.type);
            NodeIdStruct nodeId;
            // Begins with a real number, so that a change away from the numeric type has something
            // to drop. For the other starting types the number is already gone after the next
            // call.
            ASSERT_EQ(code(nodeId.setNumeric_API(3, 12345)), OpcUa_Good);
            ASSERT_EQ(QxBNodeIdSetIdentifierType(&nodeId, start), Good);
            // A string start gets a real text, so that the later change has memory to free; an
            // empty identifier would not show a leak.
            if (start == 1) {
                ASSERT_EQ(code(nodeId.setString_API(3, "Motor")), OpcUa_Good);
            }
            EXPECT_EQ(QxBNodeIdSetIdentifierType(&nodeId, c.type), Good);
            // None of the four types, so a getter that wrote nothing would be noticed.
            uint32_t type = 9;
            EXPECT_EQ(QxBNodeIdGetIdentifierType(&nodeId, &type), Good);
            EXPECT_EQ(type, c.type);
            if (c.type == start) continue;  // the same type keeps the identifier
            EXPECT_EQ(NodeIdText(nodeId), c.text);
            NodeIdStruct copy;
            EXPECT_EQ(code(copy.set(nodeId)), OpcUa_Good);
            EXPECT_EQ(copy.compare(&nodeId), 0);
        }
    }
    NodeIdStruct kept;
    ASSERT_EQ(code(kept.setString_API(2, "Motor")), OpcUa_Good);
    EXPECT_EQ(QxBNodeIdSetIdentifierType(&kept, 1), Good);
    EXPECT_EQ(NodeIdText(kept), "ns=2;s=Motor");
    // The full 32 bits have to be checked before they are narrowed: cut to one byte, 0x100 would
    // become 0, the valid numeric type, and would wipe out the text.
    for (uint32_t unknown : {4u, 7u, 255u, 0x100u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(QxBNodeIdSetIdentifierType(&kept, unknown), BadInvalidArgument);
        EXPECT_EQ(NodeIdText(kept), "ns=2;s=Motor");
    }
    EXPECT_EQ(QxBNodeIdSetIdentifierType(nullptr, 1), BadInternalError);
    // Inside an ExpandedNodeId the namespace URI and the server index stay.
    ExpandedNodeIdStruct expanded;
    ASSERT_EQ(code(expanded.setNamespaceUri("urn:x")), OpcUa_Good);
    expanded.m_serverIndex = 4;
    ASSERT_EQ(code(expanded.m_nodeId.setNumeric_API(1, 7)), OpcUa_Good);
    // The accessor gets the address of the inner NodeId and knows nothing of the record around it,
    // so it must touch only that part.
    EXPECT_EQ(QxBNodeIdSetIdentifierType(&expanded.m_nodeId, 1), Good);
    EXPECT_EQ(NodeIdText(expanded.m_nodeId), "ns=1;s=");
    EXPECT_STREQ(expanded.m_namespaceUri, "urn:x");
    EXPECT_EQ(expanded.m_serverIndex, 4u);
}

/* Per text field of both families: never set and set to null read as a new
 * empty text; a set text is a copy; a null record is refused. */
TEST_F(Fields, EveryTextFieldHandsOutCopiesAndAbsentTextsAsEmpty) {
    int fields = 0;
// The caller's buffer is changed after the set. Had the record kept the pointer instead of a copy,
// the next read would give "Xrn:field". Each text that is read is a new allocation, also the empty
// one, and goes through Take to be freed.
#define FIELDS_TEST_STRING(Get, Set, Type, member)                   \
    {                                                                \
        SCOPED_TRACE(#Set);                                          \
        ++fields;                                                    \
        Type record;                                                 \
        char* text = nullptr;                                        \
        EXPECT_EQ(Get(&record, &text), Good);                        \
        ASSERT_NE(text, nullptr);                                    \
        EXPECT_EQ(Take(text), "");                                   \
        std::string given = "urn:field";                             \
        EXPECT_EQ(Set(&record, given.c_str()), Good);                \
        ASSERT_NE(record.member, nullptr);                           \
        EXPECT_NE(record.member, given.c_str());                     \
        given[0] = 'X';                                              \
        EXPECT_EQ(Get(&record, &text), Good);                        \
        EXPECT_EQ(Take(text), "urn:field");                          \
        EXPECT_EQ(Set(&record, nullptr), Good);                      \
        EXPECT_EQ(record.member, nullptr);                           \
        EXPECT_EQ(Get(&record, &text), Good);                        \
        EXPECT_EQ(Take(text), "");                                   \
        char* kept = nullptr;                                        \
        EXPECT_EQ(Get(nullptr, &kept), BadInternalError);            \
        EXPECT_EQ(kept, nullptr);                                    \
        EXPECT_EQ(Set(nullptr, "x"), BadInternalError);              \
    }
    OSTRIK_FIELD_STRINGS(FIELDS_TEST_STRING)
#undef FIELDS_TEST_STRING
    EXPECT_EQ(fields, 16 + 5 + 3 + 5 + 4);  // the sixteen base text fields and the locked ones
}

/* A text that cannot be copied is reported, never left silently absent: a
 * setter answers BadOutOfMemory with the field absent, a getter with null. */
TEST_F(Fields, EveryTextCopyThatFailsAnswersBadOutOfMemory) {
// After a failed set the old text "first" is gone as well: the setter does not fall back to it.
// For the getter, the out-parameter starts as the address of the record's own text, so it must be
// overwritten with null and not freed. Failing is switched off before the next call that needs
// memory.
#define FIELDS_TEST_STRING_FAILS(Get, Set, Type, member)   \
    {                                                      \
        SCOPED_TRACE(#Set);                                \
        Type record;                                       \
        ASSERT_EQ(Set(&record, "first"), Good);            \
        failAfter = 0;                                     \
        EXPECT_EQ(Set(&record, "second"), BadOutOfMemory); \
        failAfter = -1;                                    \
        EXPECT_EQ(record.member, nullptr);                 \
        ASSERT_EQ(Set(&record, "third"), Good);            \
        char* text = &record.member[0];                    \
        failAfter = 0;                                     \
        EXPECT_EQ(Get(&record, &text), BadOutOfMemory);    \
        failAfter = -1;                                    \
        EXPECT_EQ(text, nullptr);                          \
    }
    OSTRIK_FIELD_STRINGS(FIELDS_TEST_STRING_FAILS)
#undef FIELDS_TEST_STRING_FAILS
}

// Handles point into the record; a member that opens the record is the record itself.
TEST_F(Fields, EveryHandleAddressesItsMember) {
    int handles = 0;
// The null check matters for members that do not open the record: adding the member's offset to a
// null address would give a small non-null pointer that looks usable.
#define FIELDS_TEST_HANDLE(Handle, Type, member)                                         \
    {                                                                                    \
        SCOPED_TRACE(#Handle);                                                           \
        ++handles;                                                                       \
        Type record;                                                                     \
        EXPECT_EQ(static_cast<const void*>(Handle(&record)), static_cast<const void*>(&record.member)); \
        EXPECT_EQ(Handle(nullptr), nullptr);                                             \
    }
    OSTRIK_FIELD_HANDLES(FIELDS_TEST_HANDLE)
#undef FIELDS_TEST_HANDLE
    EXPECT_EQ(handles, 40);
    ReadValueIdStruct readValueId;
    // The NodeId opens the record, so both have the same address and one pointer serves as either.
    EXPECT_EQ(static_cast<void*>(QxBReadValueIdGetNodeIdHandle(&readValueId)), static_cast<void*>(&readValueId));
    EXPECT_EQ(QxBReadValueIdGetDataEncodingHandle(nullptr), nullptr);
    LiteralOperandStruct literal;
    EXPECT_EQ(static_cast<void*>(QxBLiteralOperandGetValueHandle(&literal)), static_cast<void*>(&literal));

    // An array handle reads the array the record holds now, also after an append replaced it.
    RelativePathStruct path;
    // The handle is the address of the record's pointer and not the array itself. Reading through
    // it again gives the present array; a copy of *elements would go stale when the array is
    // replaced.
    RelativePathElementStruct** elements = QxBRelativePathGetElementsHandle(&path);
    EXPECT_EQ(*elements, nullptr);
    RelativePathElementStruct element;
    element.m_isInverse = 1;
    ASSERT_EQ(code(path.addElement(&element)), OpcUa_Good);
    // The second append makes the array grow, which is the case in which an array address taken
    // earlier could be out of date.
    ASSERT_EQ(code(path.addElement(&element)), OpcUa_Good);
    EXPECT_EQ(*elements, path.m_elements);
    // Index 1 exists only after the second append, so this also shows that the handle sees the
    // longer array.
    EXPECT_EQ((*elements)[1].m_isInverse, 1);
}

TEST_F(Fields, ByteStringsAreCopiedBothWaysAndAbsentOnesAreNull) {
    // The 0 in the middle catches a copy that stops at a zero byte, as a text copy would.
    const unsigned char bytes[] = {1, 2, 3, 0, 5};
    // The functions take untyped records, so that one loop can run over three record types. The
    // function that makes a record and the one that deletes it must come from the same type.
    struct Case {
        const char* name;
        unsigned int (*set)(void*, uint32_t, const uint8_t*);
        unsigned int (*get)(const void*, uint32_t*, uint8_t**);
        void* (*make)();
        void (*destroy)(void*);
    };
// Builds the function names from type and field: EndpointDescription and ServerCertificate give
// QxBEndpointDescriptionSetServerCertificate and its getter. The lambdas capture nothing, which is
// what lets them become plain function pointers.
#define FIELDS_TEST_BYTES(Type, Field)                                                                        \
    Case {                                                                                                    \
        "QxB" #Type #Field,                                                                                   \
            [](void* r, uint32_t n, const uint8_t* b) { return QxB##Type##Set##Field(static_cast<Type##Struct*>(r), n, b); }, \
            [](const void* r, uint32_t* n, uint8_t** b) {                                                     \
                return QxB##Type##Get##Field(static_cast<const Type##Struct*>(r), n, b);                      \
            },                                                                                                \
            [] { return static_cast<void*>(new Type##Struct()); },                                            \
            [](void* r) { delete static_cast<Type##Struct*>(r); }                                             \
    }
    const Case cases[] = {FIELDS_TEST_BYTES(EndpointDescription, ServerCertificate),
                          FIELDS_TEST_BYTES(AccessPattern, AccessField), FIELDS_TEST_BYTES(SignatureData, Signature)};
#undef FIELDS_TEST_BYTES
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* record = c.make();
        uint32_t length = 99;
        // A non-null mark, as the 99 is for the length, so that the 0 and the null below must have
        // been written. It points to a local variable and must not be freed by the getter.
        uint8_t* out = reinterpret_cast<uint8_t*>(&length);
        EXPECT_EQ(c.get(record, &length, &out), Good);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(c.set(record, sizeof bytes, bytes), Good);
        EXPECT_EQ(c.get(record, &length, &out), Good);
        ASSERT_EQ(length, sizeof bytes);
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out, bytes);
        EXPECT_EQ(std::memcmp(out, bytes, sizeof bytes), 0);
        QxFreeMemory(out);
        // At this point out still holds the address just freed and length is 5. The failing getter
        // must overwrite both without touching that memory.
        failAfter = 0;
        EXPECT_EQ(c.get(record, &length, &out), BadOutOfMemory);
        failAfter = -1;
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(out, nullptr);
        failAfter = 0;
        // The failed set has already dropped the five old bytes, so the read that follows finds an
        // absent byte string and answers Good.
        EXPECT_EQ(c.set(record, 2, bytes), BadOutOfMemory);
        failAfter = -1;
        EXPECT_EQ(c.get(record, &length, &out), Good);
        EXPECT_EQ(out, nullptr);  // absent, not the old bytes
        EXPECT_EQ(c.set(record, sizeof bytes, bytes), Good);
        // A length of 3 without data must not lead to a read of three bytes from null. The pointer
        // decides, and the field becomes absent.
        EXPECT_EQ(c.set(record, 3, nullptr), Good);
        EXPECT_EQ(c.get(record, &length, &out), Good);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(c.get(nullptr, &length, &out), BadInternalError);
        EXPECT_EQ(c.set(nullptr, 1, bytes), BadInternalError);
        // Deleted through its real type, since deleting a void pointer would not run the
        // destructor that frees the field.
        c.destroy(record);
    }
}

TEST_F(Fields, DiscoveryUrlsAndInputArgumentResultsAreHandedOutAsCopies) {
    ApplicationDescriptionStruct description;
    uint32_t count = 5;
    // Only a non-null mark for the out-parameter; it is not a real list.
    char** urls = reinterpret_cast<char**>(&count);
    EXPECT_EQ(QxBApplicationDescriptionGetDiscoveryUrls(&description, &count, &urls), Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(urls, nullptr);
    // The null in the middle must keep its place: the list stays three long and the third address
    // stays at index 2.
    const char* given[] = {"opc.tcp://a:4840", nullptr, "opc.tcp://b:4840"};
    EXPECT_EQ(QxBApplicationDescriptionSetDiscoveryUrls(&description, 3, given), Good);
    EXPECT_EQ(QxBApplicationDescriptionGetDiscoveryUrls(&description, &count, &urls), Good);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(urls[0], "opc.tcp://a:4840");
    EXPECT_EQ(urls[1], nullptr);
    EXPECT_STREQ(urls[2], "opc.tcp://b:4840");
    EXPECT_NE(urls[0], description.m_discoveryUrls[0]);
    // Two levels are owned by the caller: first each text, then the array that holds them. In the
    // other order the texts could no longer be reached.
    for (uint32_t i = 0; i < count; ++i) QxFreeMemory(urls[i]);
    QxFreeMemory(urls);
    // Every allocation of the hand-out and of the setter may fail: reported, nothing half-made.
    const int getRuns = Fields::EveryFailure(
        [&](bool exhausted, unsigned int status, long n) {
            // Whichever allocation failed, the texts copied before it must not be handed out: the
            // count is 0 and the list null.
            if (exhausted) {
                EXPECT_EQ(status, BadOutOfMemory) << n;
                EXPECT_EQ(count, 0u);
                EXPECT_EQ(urls, nullptr);
            } else {
                EXPECT_EQ(status, Good);
                ASSERT_EQ(count, 3u);
                // The run that succeeds hands out a complete new list, which has to be freed here
                // like the one above.
                for (uint32_t i = 0; i < count; ++i) QxFreeMemory(urls[i]);
                QxFreeMemory(urls);
            }
        },
        [&] { return QxBApplicationDescriptionGetDiscoveryUrls(&description, &count, &urls); });
    // Three allocations can fail: the array and the two real texts. The null entry needs none.
    EXPECT_EQ(getRuns, 3);
    Fields::EveryFailure(
        [&](bool exhausted, unsigned int status, long n) {
            // A failure part of the way through leaves the record with no list at all, not with
            // the old one and not with a shorter one.
            EXPECT_EQ(status, exhausted ? BadOutOfMemory : Good) << n;
            EXPECT_EQ(description.m_noOfDiscoveryUrls, exhausted ? 0u : 3u);
        },
        [&] { return QxBApplicationDescriptionSetDiscoveryUrls(&description, 3, given); });
    EXPECT_EQ(QxBApplicationDescriptionSetDiscoveryUrls(&description, 0, nullptr), Good);
    EXPECT_EQ(description.m_noOfDiscoveryUrls, 0u);
    EXPECT_EQ(QxBApplicationDescriptionGetDiscoveryUrls(nullptr, &count, &urls), BadInternalError);

    CallMethodResultStruct result;
    uint32_t* codes = nullptr;
    EXPECT_EQ(QxBCallMethodResultGetInputArgumentResults(&result, &count, &codes), Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(codes, nullptr);
    unsigned int held[] = {0, 0x80AB0000u};
    // The record is lent a local array. Its pointer and count have to agree, because the getter
    // copies as many codes as the count says.
    result.m_inputArgumentResults = held;
    result.m_noOfInputArgumentResults = 2;
    EXPECT_EQ(QxBCallMethodResultGetInputArgumentResults(&result, &count, &codes), Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(codes[1], 0x80AB0000u);
    QxFreeMemory(codes);
    failAfter = 0;
    EXPECT_EQ(QxBCallMethodResultGetInputArgumentResults(&result, &count, &codes), BadOutOfMemory);
    failAfter = -1;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(codes, nullptr);
    // The local array is taken back before the record goes out of scope, so that its cleanup does
    // not try to free memory that did not come from the allocator.
    result.m_inputArgumentResults = nullptr;
    result.m_noOfInputArgumentResults = 0;
}

TEST_F(Fields, NameAndIndexStoresTheIndexWhateverTheCopyGives) {
    QualifiedNameStruct name;
    EXPECT_EQ(QxBQualifiedNameSetNameAndIndex(&name, "browse", 3), Good);
    EXPECT_STREQ(name.m_name, "browse");
    EXPECT_EQ(name.m_namespaceIndex, 3);
    failAfter = 0;
    // The two parts do not stand or fall together: the copy of the name fails, yet the index moves
    // from 3 to 4. After BadOutOfMemory the record holds neither its old name nor its old index.
    EXPECT_EQ(QxBQualifiedNameSetNameAndIndex(&name, "other", 4), BadOutOfMemory);
    failAfter = -1;
    EXPECT_EQ(name.m_name, nullptr);
    EXPECT_EQ(name.m_namespaceIndex, 4);
    EXPECT_EQ(QxBQualifiedNameSetNameAndIndex(nullptr, "x", 1), BadInternalError);
    char* text = nullptr;
    // The name lost above reads as a new empty text, which Take has to free like any other.
    EXPECT_EQ(QxBQualifiedNameGetName(&name, &text), Good);
    EXPECT_EQ(Take(text), "");
}

TEST_F(Fields, AFilterOperandTakesTheKindAndACopyOfItsOperandAndNeedsItsStatusPointer) {
    FilterOperandStruct holder;
    ElementOperandStruct element;
    element.m_index = 4;
    unsigned int status = 1;
    // In this form the function returns 0 and writes the outcome to status, which was set to 1
    // before so that a missing write shows.
    EXPECT_EQ(QxBFilterOperandSetElementOperand(&holder, &element, &status), 0u);
    EXPECT_EQ(status, Good);
    EXPECT_EQ(holder.m_kind, FilterOperand_Element);
    ASSERT_NE(holder.m_pOperand, nullptr);
    EXPECT_NE(holder.m_pOperand, static_cast<void*>(&element));
    // The operand pointer has no type, and m_kind alone says which struct it points to. A cast
    // that does not follow m_kind would misread the memory.
    EXPECT_EQ(static_cast<ElementOperandStruct*>(holder.m_pOperand)->m_index, 4u);

    LiteralOperandStruct literal;
    literal.m_value.setUInt32(17);
    // The holder still has the element operand. The call replaces it, and kind and operand change
    // together.
    EXPECT_EQ(QxBFilterOperandSetLiteralOperand(&holder, &literal, &status), 0u);
    EXPECT_EQ(status, Good);
    EXPECT_EQ(holder.m_kind, FilterOperand_Literal);
    EXPECT_EQ(static_cast<LiteralOperandStruct*>(holder.m_pOperand)->compare(&literal), 0);

    AttributeOperandStruct attribute;
    ASSERT_EQ(code(attribute.setAlias("alias")), OpcUa_Good);
    failAfter = 0;
    EXPECT_EQ(QxBFilterOperandSetAttributeOperand(&holder, &attribute, &status), 0u);
    failAfter = -1;
    EXPECT_EQ(status, BadOutOfMemory);
    // The same call works after the failure, so a failed copy leaves the holder in a state that
    // can be set again.
    EXPECT_EQ(QxBFilterOperandSetAttributeOperand(&holder, &attribute, &status), 0u);
    EXPECT_EQ(status, Good);
    EXPECT_EQ(holder.m_kind, FilterOperand_Attribute);

    // No operand: the holder is emptied, takes the kind, and the call is refused.
    EXPECT_EQ(QxBFilterOperandSetSimpleAttributeOperand(&holder, nullptr, &status), 0u);
    EXPECT_EQ(status, BadInvalidArgument);
    EXPECT_EQ(holder.m_kind, FilterOperand_SimpleAttribute);
    EXPECT_EQ(holder.m_pOperand, nullptr);
    status = 1;
    // A missing holder is BadInternalError, while a missing operand above is BadInvalidArgument:
    // the two null cases can be told apart.
    EXPECT_EQ(QxBFilterOperandSetElementOperand(nullptr, &element, &status), 0u);
    EXPECT_EQ(status, BadInternalError);

    /* Without its status pointer the out-status form has nowhere to write: the
     * answer says so and the holder stays as it was (the setters wrote through
     * the null pointer). */
    ASSERT_EQ(QxBFilterOperandSetElementOperand(&holder, &element, &status), 0u);
    ASSERT_EQ(status, Good);
    SimpleAttributeOperandStruct simple;
    EXPECT_EQ(QxBFilterOperandSetLiteralOperand(&holder, &literal, nullptr), BadInternalError);
    EXPECT_EQ(QxBFilterOperandSetElementOperand(&holder, &element, nullptr), BadInternalError);
    EXPECT_EQ(QxBFilterOperandSetAttributeOperand(&holder, &attribute, nullptr), BadInternalError);
    EXPECT_EQ(QxBFilterOperandSetSimpleAttributeOperand(&holder, &simple, nullptr), BadInternalError);
    // The operand is missing too, but the missing status pointer wins. Above, the null operand
    // emptied the holder; here nothing may change, so the pointer has to be checked before the
    // holder is touched.
    EXPECT_EQ(QxBFilterOperandSetSimpleAttributeOperand(&holder, nullptr, nullptr), BadInternalError);
    EXPECT_EQ(QxBFilterOperandSetLiteralOperand(nullptr, nullptr, nullptr), BadInternalError);
    EXPECT_EQ(holder.m_kind, FilterOperand_Element);
    ASSERT_NE(holder.m_pOperand, nullptr);
    // The index of 4 shows that the operand set before the refused calls is still there in full,
    // not only its kind.
    EXPECT_EQ(static_cast<ElementOperandStruct*>(holder.m_pOperand)->m_index, 4u);
}


TEST_F(Fields, ArgumentRankAndDimensionsStayConsistent) {
    ArgumentStruct argument;
    // These two functions answer a null record with BadInvalidArgument, unlike the field accessors
    // above, which answer BadInternalError.
    EXPECT_EQ(QxArgumentSetValueRank(nullptr, 1), BadInvalidArgument);
    EXPECT_EQ(QxArgumentSetArrayDimensions(nullptr, 0, nullptr), BadInvalidArgument);
    // Setting the rank also makes the dimensions: rank 2 gives two entries, both 0.
    EXPECT_EQ(QxArgumentSetValueRank(&argument, 2), Good);
    ASSERT_EQ(argument.m_noOfArrayDimensions, 2u);
    EXPECT_EQ(argument.m_arrayDimensions[0], 0u);
    EXPECT_EQ(argument.m_arrayDimensions[1], 0u);
    // A smaller rank cuts the array to match, here from two entries to one.
    EXPECT_EQ(QxArgumentSetValueRank(&argument, 1), Good);
    EXPECT_EQ(argument.m_noOfArrayDimensions, 1u);
    // The other direction of the same rule: no dimensions means rank -1, the value for a scalar.
    EXPECT_EQ(QxArgumentSetArrayDimensions(&argument, 0, nullptr), Good);
    EXPECT_EQ(argument.m_valueRank, -1);
    const uint32_t dimensions[] = {3, 4, 5};
    // Three dimensions given, so the rank becomes 3 without being set.
    EXPECT_EQ(QxArgumentSetArrayDimensions(&argument, 3, dimensions), Good);
    EXPECT_EQ(argument.m_valueRank, 3);
    // A negative rank has no dimensions, so the three entries are dropped.
    EXPECT_EQ(QxArgumentSetValueRank(&argument, -2), Good);
    EXPECT_EQ(argument.m_noOfArrayDimensions, 0u);
    failAfter = 0;
    // Rank 4 needs an array of four entries. When that fails, the rank falls back to -1, neither
    // the wanted 4 nor the earlier -2, so that rank and dimensions still agree.
    EXPECT_EQ(QxArgumentSetValueRank(&argument, 4), BadOutOfMemory);
    failAfter = -1;
    EXPECT_EQ(argument.m_valueRank, -1);
    EXPECT_EQ(argument.m_noOfArrayDimensions, 0u);
    failAfter = 0;
    // The same fallback from the other side: rank 3 must not be stored without its three
    // dimensions.
    EXPECT_EQ(QxArgumentSetArrayDimensions(&argument, 3, dimensions), BadOutOfMemory);
    failAfter = -1;
    EXPECT_EQ(argument.m_valueRank, -1);
    EXPECT_EQ(argument.m_noOfArrayDimensions, 0u);
}

TEST_F(Fields, TimeZoneRecordFunctions) {
    TimeZoneStruct first, second;
    first.m_offset = 60;
    second.m_offset = 120;
    // The order of the second against the first.
    EXPECT_EQ(QxTimeZoneCompare(&first, &second), 1);
    // With 60 against 120 the result is 1 when the larger offset is the second argument and -1
    // when it is the first, the reverse of strcmp.
    EXPECT_EQ(QxTimeZoneCompare(&second, &first), -1);
    // With equal offsets the daylight saving flag decides, 0 against 1, and in the same direction.
    second.m_offset = 60;
    second.m_daylightSavingInOffset = 1;
    EXPECT_EQ(QxTimeZoneCompare(&first, &second), 1);
    EXPECT_EQ(QxTimeZoneCompare(&second, &first), -1);
    // A null on either side gives -1. Swapping the arguments does not turn the sign here, so the
    // result says nothing about an order.
    EXPECT_EQ(QxTimeZoneCompare(nullptr, &first), -1);
    EXPECT_EQ(QxTimeZoneCompare(&first, nullptr), -1);
    EXPECT_EQ(QxTimeZoneCompare(&first, &first), 0);
    first.m_daylightSavingInOffset = 1;
    EXPECT_EQ(QxTimeZoneCompare(&first, &second), 0);

    EXPECT_EQ(QxTimeZoneSet(&first, nullptr), BadInvalidArgument);
    EXPECT_EQ(QxTimeZoneSet(nullptr, &first), BadInvalidArgument);
    // A negative offset must survive the copy, so the field has to be treated as signed
    // throughout.
    second.m_offset = -90;
    EXPECT_EQ(QxTimeZoneSet(&first, &second), Good);
    EXPECT_EQ(first.m_offset, -90);
    EXPECT_EQ(first.m_daylightSavingInOffset, 1);
    // Source and target may be the same record.
    EXPECT_EQ(QxTimeZoneSet(&first, &first), Good);

    TimeZoneStruct* copy = nullptr;
    EXPECT_EQ(QxTimeZoneCopy(&second, &copy), Good);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(QxTimeZoneCompare(copy, &second), 0);
    // The copy is a single block from the installed allocator, and the caller frees it.
    QxFreeMemory(copy);
    // A non-null mark that points to a local record: on failure the function must set it to null
    // and must not free it.
    copy = &first;
    failAfter = 0;
    EXPECT_EQ(QxTimeZoneCopy(&second, &copy), BadOutOfMemory);
    failAfter = -1;
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(QxTimeZoneCopy(nullptr, &copy), BadInvalidArgument);
    EXPECT_EQ(QxTimeZoneCopy(&second, nullptr), BadInvalidArgument);

    EXPECT_EQ(QxTimeZoneClear(nullptr), BadInvalidArgument);
    // Resets the fields only. The record is a local variable here, so the function must not free
    // it.
    EXPECT_EQ(QxTimeZoneClear(&first), Good);
    EXPECT_EQ(first.m_offset, 0);
    EXPECT_EQ(first.m_daylightSavingInOffset, 0);
}

/* The installed allocator is the application's: no text accessor calls it
 * while it holds the struct lock (as a deadlock or a stall of every record
 * function would follow from an allocator that waits on another thread). */
TEST_F(Fields, NoTextAccessorAllocatesOrFreesUnderTheStructLock) {
// The calls are chosen to reach both sides of the allocator: the first set allocates, the second
// also frees the text it replaces, the getter allocates its copy, and the null set frees without
// allocating. The counter checked at the end must still be 0 after this has run for each text
// field.
#define FIELDS_TEST_STRING_UNLOCKED(Get, Set, Type, member) \
    {                                                       \
        Type record;                                        \
        EXPECT_EQ(Set(&record, "one"), Good);               \
        EXPECT_EQ(Set(&record, "two"), Good);               \
        char* text = nullptr;                               \
        EXPECT_EQ(Get(&record, &text), Good);               \
        QxFreeMemory(text);                                 \
        EXPECT_EQ(Set(&record, nullptr), Good);             \
    }
    OSTRIK_FIELD_STRINGS(FIELDS_TEST_STRING_UNLOCKED)
#undef FIELDS_TEST_STRING_UNLOCKED
    EXPECT_EQ(NthAllocation::underStructLock.load(), 0);
}

/* The locked accessors wait for the struct lock that another thread holds
 * (as QxLockStructSemaphore leaves it), and a thread that holds it may call
 * them: the lock is recursive. */
TEST_F(Fields, LockedAccessorsWaitForTheStructLock) {
    // The second thread writes to this local record, so the thread must be joined before the test
    // ends.
    ServiceCounterDataTypeStruct counter;
    // Atomic, because this thread reads it while the other one may be writing it.
    std::atomic<bool> done{false};
    // Held by this thread until the unlock below. The setter called next takes the lock again and
    // releases it once, which must leave this hold in place.
    s_structAccessSync->lock();
    EXPECT_EQ(QxServiceCounterDataTypeSetTotalCount(&counter, 5), Good);  // recursive on this thread
    std::thread other([&] {
        EXPECT_EQ(QxServiceCounterDataTypeSetErrorCount(&counter, 6), Good);
        done = true;
    });
    // Gives the other thread time to reach the lock. A slow start cannot make the test fail
    // wrongly: done is then still false, as expected.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // One unlock is enough, as it pairs with the one lock call above; the setter has released its
    // own.
    s_structAccessSync->unlock();
    // After the join the other thread's write is complete and visible, so both counters can be
    // read without the lock.
    other.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(counter.m_totalCount, 5u);
    EXPECT_EQ(counter.m_errorCount, 6u);
}

}  // namespace fields_test
