/*
 * Holds the stack's type records and enumeration tables against the standard's own data, which the
 * support header parses from the id list and the binary schema. The type tests walk the
 * null-terminated table behind KnownTypes, while the size test expands the matching macro list, so
 * a count of 212 on both sides ties the two together. Lookup by id is checked through the stack's
 * type table and therefore runs on the stack fixture. The remaining tests read static records
 * directly and share only the parsed data, so they need no particular order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "opcua_encodeableobject.h"
#include "opcua_enumeratedtype.h"
#include "opcua_proxystub.h"
#include "opcua_types.h"
#include "stack/types/types_test_support.h"

namespace typerecords_test {

namespace {

using TypesTest::KnownEnumerations;
using TypesTest::KnownTypes;

TEST(KnownTypes, EveryRecordCarriesTheStandardIdsOfItsName)
{
    const auto& ids = TypesTest::LoadNodeIds();
    std::vector<OpcUa_EncodeableType*> types = KnownTypes();
    // The literal count stands beside the macro's, so a type added to the table and the macro
    // alike still has to be counted here on purpose.
    ASSERT_EQ(types.size(), 212u);
    ASSERT_EQ(types.size(), static_cast<size_t>(OPCUA_KNOWN_ENCODEABLE_TYPE_COUNT));
    // Shared by all types and all three kinds of id, so no id may serve two types, nor both a type
    // and one of its encodings.
    std::set<OpcUa_UInt32> seen;
    std::set<std::string> names;
    for (OpcUa_EncodeableType* type : types)
    {
        const std::string name = type->TypeName;
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second);
        EXPECT_EQ(type->NamespaceUri, nullptr);
        // Asserted rather than expected, because ids.at() below throws for a name that is not
        // there. The bare name gives the type's id and the two suffixed names give its encoding
        // ids.
        ASSERT_TRUE(ids.count(name) && ids.count(name + "_Encoding_DefaultBinary") &&
                    ids.count(name + "_Encoding_DefaultXml"));
        EXPECT_EQ(type->TypeId, ids.at(name));
        EXPECT_EQ(type->BinaryEncodingTypeId, ids.at(name + "_Encoding_DefaultBinary"));
        EXPECT_EQ(type->XmlEncodingTypeId, ids.at(name + "_Encoding_DefaultXml"));
        for (OpcUa_UInt32 id : {type->TypeId, type->BinaryEncodingTypeId, type->XmlEncodingTypeId})
        {
            EXPECT_NE(id, 0u);
            EXPECT_TRUE(seen.insert(id).second) << id;
        }
        EXPECT_TRUE(type->Initialize && type->Clear && type->GetSize && type->Encode && type->Decode);
    }
    // 212 types with three distinct ids each make 636.
    EXPECT_EQ(seen.size(), 636u);
}

/* The known types are the schema's structures, less the built-in types that
 * the schema describes, the abstract bases whose fields travel as extension
 * objects, and the few structures the stack leaves out. */
TEST(KnownTypes, AreTheSchemaStructuresWithoutBuiltInsAndAbstractBases)
{
    const std::set<std::string> left = {
        "XmlElement", "TwoByteNodeId", "FourByteNodeId", "NumericNodeId", "StringNodeId", "GuidNodeId",
        "ByteStringNodeId", "NodeId", "ExpandedNodeId", "DiagnosticInfo", "QualifiedName", "LocalizedText",
        "DataValue", "ExtensionObject", "Variant", "TrustListDataType", "Union", "DiscoveryConfiguration",
        "FilterOperand", "HistoryReadDetails", "MonitoringFilter", "MonitoringFilterResult", "NotificationData"};
    std::set<std::string> known;
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        known.insert(type->TypeName);
    }
    for (const auto& structure : TypesTest::LoadSchema().structures)
    {
        // Comparing two booleans for inequality is an exclusive or: each schema structure must be
        // in exactly one of the sets. One that is in neither fails, and so does one that was added
        // to the stack but is still listed as left out.
        EXPECT_NE(known.count(structure.first) != 0, left.count(structure.first) != 0) << structure.first;
    }
}

TEST(KnownTypes, RecordSizeAndNameAreThoseOfTheTypesOwnRecord)
{
    int count = 0;
// The name is pasted into both the struct and its record, so the size comes from the compiler.
// Arrays of structures are stepped through by AllocationSize, and a wrong value would misplace
// each element after the first.
#define CHECK_RECORD(xType)                                                                       \
    EXPECT_EQ(OpcUa_##xType##_EncodeableType.AllocationSize, sizeof(OpcUa_##xType)) << #xType; \
    EXPECT_STREQ(OpcUa_##xType##_EncodeableType.TypeName, #xType);                             \
    ++count;
    OPCUA_KNOWN_ENCODEABLE_TYPES(CHECK_RECORD)
#undef CHECK_RECORD
    EXPECT_EQ(count, 212);
}

/* The SDK's member name of the last counter has a capital F; it follows
 * NextSequenceNumber as the record's last member. (The codec is handed the
 * schema's field name, which an XML encoding would write.) */
TEST(KnownTypes, SubscriptionDiagnosticsEndsWithEventQueueOverFlowCount)
{
    OpcUa_SubscriptionDiagnosticsDataType record;
    OpcUa_SubscriptionDiagnosticsDataType_Initialize(&record);
    record.EventQueueOverFlowCount = 7;
    // Both members are 4-byte integers, so the last one must follow with no gap.
    EXPECT_EQ(offsetof(OpcUa_SubscriptionDiagnosticsDataType, EventQueueOverFlowCount),
              offsetof(OpcUa_SubscriptionDiagnosticsDataType, NextSequenceNumber) + sizeof(OpcUa_UInt32));
    // Not an equality, since the compiler may pad the end of the struct.
    EXPECT_GE(sizeof(OpcUa_SubscriptionDiagnosticsDataType),
              offsetof(OpcUa_SubscriptionDiagnosticsDataType, EventQueueOverFlowCount) + sizeof(OpcUa_UInt32));
    // Clear has to reset plain numbers as well as release memory: the 7 set above must be 0
    // afterwards.
    OpcUa_SubscriptionDiagnosticsDataType_Clear(&record);
    EXPECT_EQ(record.EventQueueOverFlowCount, 0u);
}

using KnownTypesInStack = StackTest::Fixture;

TEST_F(KnownTypesInStack, TheStackTableFindsEveryTypeByEachOfItsIds)
{
    for (OpcUa_EncodeableType* type : KnownTypes())
    {
        for (OpcUa_UInt32 id : {type->TypeId, type->BinaryEncodingTypeId, type->XmlEncodingTypeId})
        {
            OpcUa_EncodeableType* found = nullptr;
            ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, id, nullptr, &found),
                      OpcUa_Good)
                << type->TypeName << " " << id;
            ASSERT_NE(found, nullptr);
            // Contents are compared, not addresses, so the table may hold copies of the records.
            EXPECT_STREQ(found->TypeName, type->TypeName);
            EXPECT_EQ(found->Decode, type->Decode);
            EXPECT_EQ(found->AllocationSize, type->AllocationSize);
        }
    }
    // Starts out non-null so that the check for nullptr proves that a miss overwrites the result.
    OpcUa_EncodeableType* found = &OpcUa_ReadRequest_EncodeableType;
    // A miss is reported with a good-severity status, so OpcUa_IsBad does not notice it. Callers
    // have to compare the status or look at the returned pointer.
    EXPECT_EQ(OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, 1, nullptr, &found),
              OpcUa_GoodNoData);
    EXPECT_EQ(found, nullptr);
}

TEST(KnownEnumerations, TablesHoldTheStandardValuesInOrder)
{
    const auto& schema = TypesTest::LoadSchema().enumerations;
    std::vector<OpcUa_EnumeratedType*> enumerations = KnownEnumerations();
    ASSERT_EQ(enumerations.size(), 22u);
    ASSERT_EQ(enumerations.size(), static_cast<size_t>(OPCUA_KNOWN_ENUMERATED_TYPE_COUNT));
    for (OpcUa_EnumeratedType* enumeration : enumerations)
    {
        SCOPED_TRACE(enumeration->TypeName);
        ASSERT_TRUE(schema.count(enumeration->TypeName));
        const auto& values = schema.at(enumeration->TypeName);
        // Declared outside the loop because its final value is used twice below: as the table's
        // length and as the index of the terminating entry.
        size_t i = 0;
        for (; enumeration->Values[i].Name != nullptr; ++i)
        {
            // Stops the test before values[i] would be read past the end when the table is longer
            // than the schema's list. The comparison after the loop catches a shorter one.
            ASSERT_LT(i, values.size());
            EXPECT_EQ(enumeration->Values[i].Name, values[i].first);
            EXPECT_EQ(enumeration->Values[i].Value, values[i].second);
        }
        EXPECT_EQ(i, values.size());
        EXPECT_EQ(enumeration->Values[i].Value, 0);
    }
}

/* The decoder turns a value outside the table into the "Invalid" member where
 * there is one; exactly these three enumerations have it. */
TEST(KnownEnumerations, InvalidMembersAreThoseThatUnknownValuesBecome)
{
    std::map<std::string, OpcUa_Int32> invalid;
    for (OpcUa_EnumeratedType* enumeration : KnownEnumerations())
    {
        OpcUa_Int32 value = -1;
        // Only a hit is recorded, so the map ends up with one entry for each enumeration that has
        // the member. Comparing whole maps then catches a missing entry and an extra one alike.
        if (OpcUa_EnumeratedType_FindValue(enumeration, "Invalid", &value) == OpcUa_Good)
        {
            invalid[enumeration->TypeName] = value;
        }
    }
    const std::map<std::string, OpcUa_Int32> expected = {
        {"BrowseDirection", 3}, {"MessageSecurityMode", 0}, {"TimestampsToReturn", 4}};
    EXPECT_EQ(invalid, expected);

    OpcUa_StringA name = nullptr;
    EXPECT_EQ(OpcUa_EnumeratedType_FindName(&OpcUa_NodeClass_EnumeratedType, 4, &name), OpcUa_Good);
    EXPECT_STREQ(name, "Method");
    // The members of NodeClass are single bits, so 3, which is Object and Variable together, has
    // no name of its own.
    EXPECT_EQ(OpcUa_EnumeratedType_FindName(&OpcUa_NodeClass_EnumeratedType, 3, &name), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_TimestampsToReturn_Invalid, 4);
    EXPECT_EQ(OpcUa_NodeAttributesMask_View, 1335532);
}

}  // namespace

}  // namespace typerecords_test
