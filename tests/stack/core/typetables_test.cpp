#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "opcua_proxystub.h"
#include "opcua_types.h"

namespace {

OpcUa_EncodeableType MakeType(const char* name, OpcUa_UInt32 typeId, OpcUa_UInt32 binaryId, OpcUa_UInt32 xmlId,
                              const char* uri = nullptr)
{
    OpcUa_EncodeableType type;
    std::memset(&type, 0, sizeof(type));
    type.TypeName = const_cast<char*>(name);
    type.TypeId = typeId;
    type.BinaryEncodingTypeId = binaryId;
    type.XmlEncodingTypeId = xmlId;
    type.NamespaceUri = const_cast<char*>(uri);
    type.AllocationSize = 8;
    return type;
}

bool PointsIntoTypes(const OpcUa_EncodeableTypeTable& table, const OpcUa_EncodeableType* type)
{
    uintptr_t first = reinterpret_cast<uintptr_t>(table.Types);
    uintptr_t address = reinterpret_cast<uintptr_t>(type);
    return address >= first && address < first + table.TypeCount * sizeof(OpcUa_EncodeableType);
}

class StackTables : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(OpcUa_P_Initialize(&table_), OpcUa_Good);
        OpcUa_ProxyStubConfiguration config;
        std::memset(&config, 0xFF, sizeof(config));
        ASSERT_EQ(OpcUa_ProxyStub_Initialize(table_, &config), OpcUa_Good);
    }

    void TearDown() override
    {
        OpcUa_ProxyStub_Clear();
        OpcUa_P_Clean(&table_);
    }

    OpcUa_Port_CallTable* table_ = nullptr;
};

TEST_F(StackTables, AddTypesIndexesEveryNonZeroIdInOrder)
{
    OpcUa_EncodeableTypeTable& table = OpcUa_ProxyStub_g_EncodeableTypes;
    const OpcUa_Int32 knownTypes = table.TypeCount;
    const OpcUa_Int32 knownEntries = table.EntryCount;

    OpcUa_EncodeableType first = MakeType("First", 900, 902, 901);
    OpcUa_EncodeableType second = MakeType("Second", 500, 502, 0, "urn:b");
    OpcUa_EncodeableType third = MakeType("Third", 500, 700, 0);
    OpcUa_EncodeableType* list[] = {&first, &second, &third, nullptr};
    ASSERT_EQ(OpcUa_ProxyStub_AddTypes(list), OpcUa_Good);
    EXPECT_EQ(table.TypeCount, knownTypes + 3);
    ASSERT_EQ(table.EntryCount, knownEntries + 7);

    for (OpcUa_Int32 i = 0; i < table.EntryCount; ++i)
    {
        const OpcUa_EncodeableTypeTableEntry& entry = table.Entries[i];
        /* copies owned by the table, never the caller's records */
        EXPECT_TRUE(PointsIntoTypes(table, entry.Type)) << i;
        EXPECT_NE(entry.TypeId, 0u);
        if (i > 0)
        {
            const OpcUa_EncodeableTypeTableEntry& before = table.Entries[i - 1];
            EXPECT_LE(before.TypeId, entry.TypeId);
            /* equal ids: the null URI first */
            if (before.TypeId == entry.TypeId)
            {
                EXPECT_EQ(before.NamespaceUri, nullptr);
            }
        }
    }

    /* a second addition moves the types; earlier entries follow them */
    OpcUa_EncodeableType fourth = MakeType("Fourth", 100, 0, 0);
    OpcUa_EncodeableType* more[] = {&fourth, nullptr};
    ASSERT_EQ(OpcUa_ProxyStub_AddTypes(more), OpcUa_Good);
    ASSERT_EQ(table.EntryCount, knownEntries + 8);
    int seen = 0;
    for (OpcUa_Int32 i = 0; i < table.EntryCount; ++i)
    {
        const OpcUa_EncodeableTypeTableEntry& entry = table.Entries[i];
        ASSERT_TRUE(PointsIntoTypes(table, entry.Type)) << i;
        if (std::strcmp(entry.Type->TypeName, "First") == 0)
        {
            ++seen;
        }
    }
    EXPECT_EQ(seen, 3);

    OpcUa_EncodeableType* empty[] = {nullptr};
    EXPECT_EQ(OpcUa_ProxyStub_AddTypes(empty), OpcUa_Good);
    EXPECT_EQ(OpcUa_ProxyStub_AddTypes(nullptr), OpcUa_BadInvalidArgument);
}

TEST_F(StackTables, TypeTableLifeCycle)
{
    EXPECT_EQ(OpcUa_EncodeableTypeTable_Create(nullptr), OpcUa_BadInvalidArgument);
    OpcUa_EncodeableTypeTable table;
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Create(&table), OpcUa_Good);
    EXPECT_EQ(table.TypeCount, 0);
    EXPECT_EQ(table.Entries, nullptr);
    OpcUa_EncodeableType type = MakeType("Only", 1, 2, 3);
    OpcUa_EncodeableType* list[] = {&type, nullptr};
    EXPECT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table, list), OpcUa_Good);
    EXPECT_EQ(table.EntryCount, 3);
    OpcUa_EncodeableTypeTable_Delete(&table);
    EXPECT_EQ(table.Types, nullptr);
    EXPECT_EQ(table.Mutex, nullptr);
    OpcUa_EncodeableTypeTable_Delete(nullptr);
    /* a deleted table has no lock and refuses additions */
    EXPECT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table, list), OpcUa_BadInvalidState);
}

TEST_F(StackTables, StringListsAreAddedByReference)
{
    OpcUa_StringTable table;
    OpcUa_StringTable_Initialize(&table);
    const char* texts[] = {"urn:a", "urn:b", "urn:c", nullptr};
    ASSERT_EQ(OpcUa_StringTable_AddStringList(&table, texts), OpcUa_Good);
    EXPECT_EQ(table.Count, 3u);
    EXPECT_EQ(table.Length, 13u);
    EXPECT_EQ(table.Values[1].strContent, texts[1]);
    EXPECT_EQ(table.Values[1].flags & OPCUA_STRING_FLAG_FREE_ON_CLEAR, 0);

    EXPECT_EQ(OpcUa_StringTable_EnsureCapacity(&table, 10), OpcUa_Good);
    EXPECT_EQ(table.Length, 13u);
    EXPECT_EQ(OpcUa_StringTable_EnsureCapacity(&table, 11), OpcUa_Good);
    EXPECT_EQ(table.Length, 14u);
    EXPECT_EQ(table.Values[13].strContent, nullptr);

    EXPECT_EQ(OpcUa_StringTable_AddStringList(&table, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_StringTable_AddStringList(nullptr, texts), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_StringTable_EnsureCapacity(nullptr, 1), OpcUa_BadInvalidArgument);
    OpcUa_StringTable_Clear(&table);
    EXPECT_EQ(table.Count, 0u);
    EXPECT_EQ(table.Values, nullptr);
}

TEST_F(StackTables, StringsOwnOnlyTheirCopies)
{
    char text[] = "abc";
    OpcUa_String copy;
    OpcUa_String_Initialize(&copy);
    ASSERT_EQ(OpcUa_String_AttachToString(text, 0xFFFFFFFFu, 0, OpcUa_True, OpcUa_False, &copy), OpcUa_Good);
    EXPECT_NE(copy.strContent, text);
    EXPECT_STREQ(copy.strContent, "abc");
    EXPECT_EQ(copy.uLength, 3u);
    OpcUa_String_Clear(&copy); /* frees the copy (ASan would report a leak otherwise) */
    EXPECT_EQ(copy.strContent, nullptr);

    OpcUa_String reference;
    OpcUa_String_Initialize(&reference);
    ASSERT_EQ(OpcUa_String_AttachReadOnly(&reference, text), OpcUa_Good);
    EXPECT_EQ(reference.strContent, text);
    OpcUa_String_Clear(&reference); /* frees nothing: text is on the stack */
    EXPECT_EQ(OpcUa_String_AttachReadOnly(&reference, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_String_AttachReadOnly(nullptr, text), OpcUa_BadInvalidArgument);
}

} // namespace
