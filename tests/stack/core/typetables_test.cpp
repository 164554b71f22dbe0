/*
 * Exercises the stack's type and string tables, encodeable objects, enumerated types and message
 * contexts through their C functions. Type records built by a helper are added to a table, which
 * copies them and indexes each non-zero id together with its namespace URI; look-ups then have to
 * return the right copy, or the caller's own record where a mapping was added instead. Tests on
 * the stack's global table count relative to what it already holds, while the others create a
 * private table and delete it again. Further cases make allocations fail, take the platform layer
 * away and run look-ups on several threads during additions. Output variables often start with a
 * junk value, so that a function which leaves them unwritten is noticed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "opcua_enumeratedtype.h"
#include "opcua_memory.h"
#include "opcua_messagecontext.h"
#include "opcua_proxystub.h"
#include "opcua_types.h"
#include "stack_test_support.h"

namespace typetables_test {

namespace {

// Zeroes the record first, so that members not set here, the callbacks among them, are null. The
// record keeps the name and URI pointers as given, so both texts must outlive it; the casts only
// satisfy the non-const members. The size 8 is a filler: the one test that creates objects from
// its record sets its own size.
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

// Tests the half-open address range from the first record to one past the last, so a table without
// types contains nothing. The comparison is done on integers because ordering pointers into
// different arrays has no defined result in C++, and the caller's records are such a case.
bool PointsIntoTypes(const OpcUa_EncodeableTypeTable& table, const OpcUa_EncodeableType* type)
{
    uintptr_t first = reinterpret_cast<uintptr_t>(table.Types);
    uintptr_t address = reinterpret_cast<uintptr_t>(type);
    return address >= first && address < first + table.TypeCount * sizeof(OpcUa_EncodeableType);
}

using StackTables = StackTest::Fixture;

TEST_F(StackTables, AddTypesIndexesEveryNonZeroIdInOrder)
{
    OpcUa_EncodeableTypeTable& table = OpcUa_ProxyStub_g_EncodeableTypes;
    // The global table may hold types before the test starts, so every count below is taken
    // relative to these two.
    const OpcUa_Int32 knownTypes = table.TypeCount;
    const OpcUa_Int32 knownEntries = table.EntryCount;

    OpcUa_EncodeableType first = MakeType("First", 900, 902, 901);
    OpcUa_EncodeableType second = MakeType("Second", 500, 502, 0, "urn:b");
    OpcUa_EncodeableType third = MakeType("Third", 500, 700, 0);
    OpcUa_EncodeableType* list[] = {&first, &second, &third, nullptr};
    ASSERT_EQ(OpcUa_ProxyStub_AddTypes(list), OpcUa_Good);
    EXPECT_EQ(table.TypeCount, knownTypes + 3);
    // First gives three entries (900, 901, 902), Second two (500, 502) and Third two (500, 700),
    // which makes 7. The XML ids of 0 are left out of the index.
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
            // Not strictly less, because id 500 occurs twice: once for Second under "urn:b" and
            // once for Third without a URI.
            EXPECT_LE(before.TypeId, entry.TypeId);
            /* equal ids: the null URI first */
            if (before.TypeId == entry.TypeId)
            {
                // Third was added after Second, yet its entry for 500 has to come first. The order
                // therefore follows the key (id, then URI) and not the order of addition.
                EXPECT_EQ(before.NamespaceUri, nullptr);
            }
        }
    }

    /* a second addition moves the types; earlier entries follow them */
    OpcUa_EncodeableType fourth = MakeType("Fourth", 100, 0, 0);
    OpcUa_EncodeableType* more[] = {&fourth, nullptr};
    // Fourth has a single non-zero id, so the index grows by one entry, from 7 to 8 above the
    // known ones. Its id 100 is lower than the others added here, so it also has to be sorted in
    // ahead of them.
    ASSERT_EQ(OpcUa_ProxyStub_AddTypes(more), OpcUa_Good);
    ASSERT_EQ(table.EntryCount, knownEntries + 8);
    int seen = 0;
    for (OpcUa_Int32 i = 0; i < table.EntryCount; ++i)
    {
        const OpcUa_EncodeableTypeTableEntry& entry = table.Entries[i];
        // An entry still pointing into the array used before the addition would fail here. The
        // check has to abort the test, because the next line reads through the pointer.
        ASSERT_TRUE(PointsIntoTypes(table, entry.Type)) << i;
        if (std::strcmp(entry.Type->TypeName, "First") == 0)
        {
            ++seen;
        }
    }
    // One entry each for 900, 901 and 902, all leading to the moved copy of First.
    EXPECT_EQ(seen, 3);

    // A list that holds only its terminator is a valid addition of nothing, while a null list is
    // an error.
    OpcUa_EncodeableType* empty[] = {nullptr};
    EXPECT_EQ(OpcUa_ProxyStub_AddTypes(empty), OpcUa_Good);
    EXPECT_EQ(OpcUa_ProxyStub_AddTypes(nullptr), OpcUa_BadInvalidArgument);
}

TEST_F(StackTables, TypeTableLifeCycle)
{
    EXPECT_EQ(OpcUa_EncodeableTypeTable_Create(nullptr), OpcUa_BadInvalidArgument);
    OpcUa_EncodeableTypeTable table;
    // The table starts as uninitialised stack memory, so the zero count and null entries checked
    // next can only come from Create.
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Create(&table), OpcUa_Good);
    EXPECT_EQ(table.TypeCount, 0);
    EXPECT_EQ(table.Entries, nullptr);
    OpcUa_EncodeableType type = MakeType("Only", 1, 2, 3);
    OpcUa_EncodeableType* list[] = {&type, nullptr};
    EXPECT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table, list), OpcUa_Good);
    EXPECT_EQ(table.EntryCount, 3);
    OpcUa_EncodeableTypeTable_Delete(&table);
    // Delete resets the fields as well as freeing what they pointed to. That is what lets the
    // later addition recognise a deleted table by its missing lock.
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
    // Three slots are in use and ten are spare. The capacity checks below build on this number.
    EXPECT_EQ(table.Length, 13u);
    // The same address, not merely the same text: the table refers to the caller's array, which
    // has to outlive it. The flag checked next is clear so that clearing the table does not try to
    // free a literal.
    EXPECT_EQ(table.Values[1].strContent, texts[1]);
    EXPECT_EQ(table.Values[1].flags & OPCUA_STRING_FLAG_FREE_ON_CLEAR, 0);

    // The number asked for counts free slots beyond Count. With 3 in use, 3 + 10 = 13 already fits
    // and nothing changes; 3 + 11 = 14 does not, so the table grows to exactly 14.
    EXPECT_EQ(OpcUa_StringTable_EnsureCapacity(&table, 10), OpcUa_Good);
    EXPECT_EQ(table.Length, 13u);
    EXPECT_EQ(OpcUa_StringTable_EnsureCapacity(&table, 11), OpcUa_Good);
    EXPECT_EQ(table.Length, 14u);
    // Index 13 is the slot just gained. It has to be an empty string, not raw memory, because
    // later code may read or clear it.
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
    // The length 0xFFFFFFFF means that the text ends at its terminator, so the length is measured
    // and comes out as 3. A copy is requested, hence the different address.
    ASSERT_EQ(OpcUa_String_AttachToString(text, 0xFFFFFFFFu, 0, OpcUa_True, OpcUa_False, &copy), OpcUa_Good);
    EXPECT_NE(copy.strContent, text);
    EXPECT_STREQ(copy.strContent, "abc");
    EXPECT_EQ(copy.uLength, 3u);
    OpcUa_String_Clear(&copy); /* frees the copy (ASan would report a leak otherwise) */
    EXPECT_EQ(copy.strContent, nullptr);

    OpcUa_String reference;
    OpcUa_String_Initialize(&reference);
    ASSERT_EQ(OpcUa_String_AttachReadOnly(&reference, text), OpcUa_Good);
    // Attaching read-only stores the caller's pointer, so the string is valid only as long as the
    // text is.
    EXPECT_EQ(reference.strContent, text);
    OpcUa_String_Clear(&reference); /* frees nothing: text is on the stack */
    EXPECT_EQ(OpcUa_String_AttachReadOnly(&reference, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_String_AttachReadOnly(nullptr, text), OpcUa_BadInvalidArgument);
}

/* A private table with its own lock, deleted at the end of the test. */
class TypeTable : public StackTables
{
protected:
    // The base fixture goes first because creating the table also creates its lock, which needs
    // the stack set up. TearDown runs in the reverse order, so the lock is deleted while the stack
    // is still there.
    void SetUp() override
    {
        StackTables::SetUp();
        ASSERT_EQ(OpcUa_EncodeableTypeTable_Create(&table_), OpcUa_Good);
    }
    void TearDown() override
    {
        OpcUa_EncodeableTypeTable_Delete(&table_);
        StackTables::TearDown();
    }
    OpcUa_EncodeableTypeTable table_;
};

TEST_F(TypeTable, EveryIdOfATypeFindsTheTablesCopy)
{
    // A non-null start value shows that Find itself writes the null expected below.
    OpcUa_EncodeableType* found = reinterpret_cast<OpcUa_EncodeableType*>(1);
    /* a fresh table answers Good without a type */
    EXPECT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 631, nullptr, &found), OpcUa_Good);
    EXPECT_EQ(found, nullptr);

    OpcUa_EncodeableType read = MakeType("ReadRequest", 629, 631, 630);
    OpcUa_EncodeableType other = MakeType("Other", 100, 102, 101, "urn:other");
    OpcUa_EncodeableType* list[] = {&read, &other, nullptr};
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table_, list), OpcUa_Good);
    // The type, XML and binary ids all lead to the same record, so a caller need not know which
    // kind of id it holds.
    for (OpcUa_UInt32 id : {629u, 630u, 631u})
    {
        ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, id, nullptr, &found), OpcUa_Good) << id;
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->TypeName, "ReadRequest");
        EXPECT_NE(found, &read); /* the table's copy */
    }
    // A miss in a filled table answers GoodNoData, unlike the fresh table above, which answers
    // Good. Both set the record to null, so callers have to check the pointer and not only for a
    // good status.
    EXPECT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 632, nullptr, &found), OpcUa_GoodNoData);
    EXPECT_EQ(found, nullptr);
    /* the namespace is part of the key */
    EXPECT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 629, "urn:other", &found), OpcUa_GoodNoData);
    // A null URI is a key value of its own and no wildcard: 101 exists, but only under
    // "urn:other".
    EXPECT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 101, nullptr, &found), OpcUa_GoodNoData);
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 101, "urn:other", &found), OpcUa_Good);
    EXPECT_STREQ(found->TypeName, "Other");

    /* a type added twice: two entries per id, either copy is found */
    OpcUa_EncodeableType* again[] = {&read, nullptr};
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table_, again), OpcUa_Good);
    // Read and Other gave 3 + 3 entries and the repeated Read gives 3 more. Duplicates are neither
    // merged nor refused.
    EXPECT_EQ(table_.EntryCount, 9);
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 631, nullptr, &found), OpcUa_Good);
    EXPECT_STREQ(found->TypeName, "ReadRequest");

    EXPECT_EQ(OpcUa_EncodeableTypeTable_Find(nullptr, 1, nullptr, &found), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 1, nullptr, nullptr), OpcUa_BadInvalidArgument);
}

TEST_F(TypeTable, NamespaceUrisMatchExactlyNeverByPrefix)
{
    OpcUa_EncodeableType known = MakeType("Known", 10, 12, 11);
    OpcUa_EncodeableType* list[] = {&known, nullptr};
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table_, list), OpcUa_Good);
    // With all of its own ids 0, this record can be found only by the id and URI given to the
    // mapping.
    OpcUa_EncodeableType mapped = MakeType("Mapped", 0, 0, 0);
    char uri[] = "urn:ab";
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddUnknownTypeMapping(&table_, 5000, uri, &mapped), OpcUa_Good);
    // The caller's buffer now reads "urn:xb". If the table had kept the pointer, the look-up of
    // "urn:ab" below would miss.
    uri[4] = 'x'; /* the table keeps a copy of its own */

    const struct
    {
        const char* uri;
        // "urn:a" is a prefix of the stored URI and "urn:abc" extends it, so a comparison limited
        // to the length of either text would accept one of them wrongly.
        bool found;
    } cases[] = {{"urn:ab", true}, {"urn:a", false}, {"urn:abc", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases)
    {
        OpcUa_EncodeableType* found = nullptr;
        OpcUa_StatusCode status = OpcUa_EncodeableTypeTable_Find(&table_, 5000, c.uri, &found);
        EXPECT_EQ(status, c.found ? OpcUa_Good : OpcUa_GoodNoData) << (c.uri ? c.uri : "null");
        // A mapping returns the caller's record itself, not a copy as AddTypes makes, so that
        // record must live as long as the table is searched.
        EXPECT_EQ(found, c.found ? &mapped : nullptr) << (c.uri ? c.uri : "null");
    }
    /* without a URI given, the mapping takes the type's own */
    OpcUa_EncodeableType own = MakeType("Own", 0, 0, 0, "urn:own");
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddUnknownTypeMapping(&table_, 5001, nullptr, &own), OpcUa_Good);
    OpcUa_EncodeableType* found = nullptr;
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 5001, "urn:own", &found), OpcUa_Good);
    EXPECT_EQ(found, &own);
    /* mappings keep pointing at the caller's records when the types move */
    OpcUa_EncodeableType more = MakeType("More", 20, 0, 0);
    OpcUa_EncodeableType* moreList[] = {&more, nullptr};
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table_, moreList), OpcUa_Good);
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 5000, "urn:ab", &found), OpcUa_Good);
    EXPECT_EQ(found, &mapped);
    EXPECT_EQ(OpcUa_EncodeableTypeTable_AddUnknownTypeMapping(&table_, 1, nullptr, nullptr),
              OpcUa_BadInvalidArgument);
}

TEST_F(TypeTable, ATableOfMappingsAloneIsSearched)
{
    // No type is added here, only a mapping. A look-up that took a table without types for an
    // empty one would answer Good with a null record, which the comparison with the mapped record
    // catches.
    OpcUa_EncodeableType mapped = MakeType("Mapped", 0, 0, 0);
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddUnknownTypeMapping(&table_, 5000, "urn:ab", &mapped), OpcUa_Good);
    OpcUa_EncodeableType* found = nullptr;
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 5000, "urn:ab", &found), OpcUa_Good);
    EXPECT_EQ(found, &mapped);
    EXPECT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 5000, "urn:a", &found), OpcUa_GoodNoData);
}

/* A published index is searched without the platform layer: a look-up of
 * it takes no lock, and needs nothing else of the platform either (a codec
 * may run before the stack is up or after it went). */
TEST_F(TypeTable, APublishedIndexIsSearchedWithoutThePlatformLayer)
{
    OpcUa_EncodeableType first = MakeType("First", 10, 12, 11);
    OpcUa_EncodeableType second = MakeType("Second", 20, 22, 21, "urn:second");
    OpcUa_EncodeableType* list[] = {&first, &second, nullptr};
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table_, list), OpcUa_Good);
    const struct
    {
        OpcUa_UInt32 id;
        const char* uri;
        // The misses cover different places: 21 exists but only under a URI, 13 lies between the
        // stored ids, 0 is below them all, and "urn:secon" is one letter short of the stored URI.
        const char* name; // null: not found
    } cases[] = {{10, nullptr, "First"},       {12, nullptr, "First"}, {21, "urn:second", "Second"},
                 {21, nullptr, nullptr},       {13, nullptr, nullptr}, {0, nullptr, nullptr},
                 {22, "urn:secon", nullptr}};
    OpcUa_Port_CallTable* platform = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    // From here a call through the platform table would dereference null and crash the test. The
    // pointer has to be put back before TearDown, which still needs the platform to delete the
    // lock.
    OpcUa_ProxyStub_g_PlatformLayerCalltable = nullptr;
    for (const auto& c : cases)
    {
        OpcUa_EncodeableType* found = nullptr;
        const OpcUa_StatusCode status = OpcUa_EncodeableTypeTable_Find(&table_, c.id, c.uri, &found);
        // The loop uses only EXPECT checks, since a failed ASSERT would leave the test before the
        // platform pointer is restored.
        EXPECT_EQ(status, c.name != nullptr ? OpcUa_Good : OpcUa_GoodNoData) << c.id;
        // EXPECT_STREQ treats two null pointers as equal, so this line checks the misses as well
        // as the hits.
        EXPECT_STREQ(found != nullptr ? found->TypeName : nullptr, c.name) << c.id;
    }
    OpcUa_ProxyStub_g_PlatformLayerCalltable = platform;
}

/* A published index remembers the entry its last look-up found, which the
 * next look-up of the same id and URI takes without a search: look-ups that
 * alternate between ids, between the URIs of one id, hits and misses, on one
 * thread and on several at once, each find their own entry, also after an
 * addition built the index anew. */
TEST_F(TypeTable, LookUpsThatAlternateKeysEachFindTheirOwnEntry)
{
    OpcUa_EncodeableType plain = MakeType("Plain", 10, 12, 11);
    // Shares id 10 with Plain under another URI, so a remembered entry compared by id alone would
    // return the wrong one of the two.
    OpcUa_EncodeableType other = MakeType("Other", 10, 0, 0, "urn:a");
    OpcUa_EncodeableType next = MakeType("Next", 20, 22, 21);
    OpcUa_EncodeableType* list[] = {&plain, &other, &next, nullptr};
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table_, list), OpcUa_Good);
    struct Case
    {
        OpcUa_UInt32 id;
        const char* uri;
        const char* name; // null: not found
    };
    // Repeated neighbours can be answered from the remembered entry, while the changes between
    // them must not be. After a hit on 10 with "urn:a", for example, the next keys are 10 with
    // null, a hit on Plain, and 10 with "urn:b", a miss.
    const Case cases[] = {{10, nullptr, "Plain"}, {10, nullptr, "Plain"}, {10, "urn:a", "Other"},
                          {10, "urn:a", "Other"}, {10, nullptr, "Plain"}, {10, "urn:b", nullptr},
                          {12, nullptr, "Plain"}, {22, nullptr, "Next"},  {10, "urn:a", "Other"},
                          {11, "urn:a", nullptr}, {20, nullptr, "Next"},  {20, nullptr, "Next"}};
    // Returns a plain result instead of asserting, so the same check serves the main thread and
    // the workers. The status and the record have to agree: a miss must also leave the record
    // null.
    const auto lookUp = [this](const Case& c) {
        OpcUa_EncodeableType* found = nullptr;
        const OpcUa_StatusCode status = OpcUa_EncodeableTypeTable_Find(&table_, c.id, c.uri, &found);
        return (status == (c.name != nullptr ? OpcUa_Good : OpcUa_GoodNoData)) &&
               (c.name != nullptr ? found != nullptr && std::strcmp(found->TypeName, c.name) == 0 : found == nullptr);
    };
    // The first round searches the original index and the second one the index built after an
    // addition. The threads then start on the index left by the second addition.
    for (int round = 0; round < 2; ++round)
    {
        for (const Case& c : cases)
        {
            EXPECT_TRUE(lookUp(c)) << round << ": " << c.id << " " << (c.uri != nullptr ? c.uri : "null");
        }
        /* the index built anew: its hint starts empty, the entries move */
        OpcUa_EncodeableType more = MakeType("More", 15, 0, 0);
        OpcUa_EncodeableType* moreList[] = {&more, nullptr};
        ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table_, moreList), OpcUa_Good);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
    {
        // The thread number is captured by value because the loop changes it while the threads
        // run. Everything else is captured by reference, which holds because all threads are
        // joined before the locals go.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
            {
                // The factor 3 makes the four threads start at cases 0, 3, 6 and 9 of the 12, so
                // at any moment they tend to ask for different keys and keep replacing each
                // other's remembered entry.
                if (!lookUp(cases[(t * 3 + static_cast<size_t>(i)) % (sizeof(cases) / sizeof(cases[0]))]))
                {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TypeTable, FailedAdditionsLeaveTheTableAsItWas)
{
    OpcUa_EncodeableType first = MakeType("First", 1, 3, 2);
    OpcUa_EncodeableType* list[] = {&first, nullptr};
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table_, list), OpcUa_Good);
    // A shallow copy that serves only to compare counts and pointers; the arrays still belong to
    // table_, and this copy must not be deleted.
    const OpcUa_EncodeableTypeTable before = table_;

    OpcUa_EncodeableType second = MakeType("Second", 7, 9, 8);
    OpcUa_EncodeableType* more[] = {&second, nullptr};
    // With 0 the first allocation fails, with 1 the second, so an addition is broken off both
    // before it has obtained anything and halfway through. The guard ends with each pass, so the
    // look-ups below run with working allocations.
    for (int successes : {0, 1})
    {
        StackTest::FailingAllocations failing(successes);
        EXPECT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table_, more), OpcUa_BadOutOfMemory) << successes;
        EXPECT_EQ(OpcUa_EncodeableTypeTable_AddUnknownTypeMapping(&table_, 50, "urn:x", &second),
                  OpcUa_BadOutOfMemory)
            << successes;
    }
    EXPECT_EQ(table_.TypeCount, before.TypeCount);
    EXPECT_EQ(table_.EntryCount, before.EntryCount);
    // The same address shows that the old array was neither replaced nor moved by the failed
    // attempts.
    EXPECT_EQ(table_.Types, before.Types);
    OpcUa_EncodeableType* found = nullptr;
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 3, nullptr, &found), OpcUa_Good);
    EXPECT_STREQ(found->TypeName, "First");
    // Neither the ids of the refused type nor the refused mapping may be visible, so nothing is
    // entered in the index before all its memory has been obtained.
    EXPECT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 9, nullptr, &found), OpcUa_GoodNoData);
    EXPECT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 50, "urn:x", &found), OpcUa_GoodNoData);
}

/* Callers keep the record they found (a decoded object carries its type,
 * the endpoint its request's): a later addition, which builds the table's
 * records anew, leaves the ones found before readable. */
TEST_F(TypeTable, ARecordFoundStaysReadableAfterLaterAdditions)
{
    OpcUa_EncodeableType known = MakeType("Known", 10, 12, 11);
    OpcUa_EncodeableType* list[] = {&known, nullptr};
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table_, list), OpcUa_Good);
    OpcUa_EncodeableType* found = nullptr;
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 12, nullptr, &found), OpcUa_Good);
    ASSERT_NE(found, nullptr);

    OpcUa_EncodeableType later = MakeType("Later", 20, 22, 21);
    OpcUa_EncodeableType* more[] = {&later, nullptr};
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table_, more), OpcUa_Good);
    OpcUa_EncodeableType mapped = MakeType("Mapped", 0, 0, 0);
    ASSERT_EQ(OpcUa_EncodeableTypeTable_AddUnknownTypeMapping(&table_, 5000, "urn:m", &mapped), OpcUa_Good);
    // This reads through the pointer obtained before both additions. It would be a use after free
    // if either of them released the older records.
    EXPECT_STREQ(found->TypeName, "Known");
    EXPECT_EQ(found->BinaryEncodingTypeId, 12u);
    /* the table answers with its current copy, equal to the one kept */
    OpcUa_EncodeableType* again = nullptr;
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&table_, 12, nullptr, &again), OpcUa_Good);
    // Compared by name rather than by address, because the current copy may lie elsewhere than the
    // one found first.
    EXPECT_STREQ(again->TypeName, "Known");
}

/* The ways a table is made and filled: by the additions (the stack's table),
 * by mappings alone, and by code that sets the fields itself, from the stack's
 * memory (so that later additions may replace the arrays) or from arrays of
 * its own that are never added to (the structured field codec's index of the
 * known types). Each holds the type "Known" under the ids 10, 11 and 12. */
enum class Made
{
    ByAddTypes,
    ByMappings,
    ByHandThenAdded,
    ByHandFromOwnArrays,
};

// Storage that a table only borrows. It has to outlive the table's use, and the vectors must not
// grow once the table points into them.
struct OwnArrays
{
    std::vector<OpcUa_EncodeableType> types;
    std::vector<OpcUa_EncodeableTypeTableEntry> entries;
};

// An ASSERT that fails in here returns only from this function, so the caller has to ask
// HasFatalFailure before it goes on. The known record must outlive the table, since the mappings
// refer to it directly.
void Fill(OpcUa_EncodeableTypeTable& table, Made way, OpcUa_EncodeableType* known, OwnArrays& own)
{
    OpcUa_EncodeableType* list[] = {known, nullptr};
    switch (way)
    {
    case Made::ByAddTypes:
        ASSERT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table, list), OpcUa_Good);
        return;
    case Made::ByMappings:
        // Given out of order on purpose: each mapping has to be sorted in, with 10 going before 12
        // and 11 between the two.
        for (OpcUa_UInt32 id : {12u, 10u, 11u})
        {
            ASSERT_EQ(OpcUa_EncodeableTypeTable_AddUnknownTypeMapping(&table, id, nullptr, known), OpcUa_Good);
        }
        return;
    case Made::ByHandThenAdded:
    {
        // Both arrays come from the stack's allocator because the table takes them over: later
        // additions may replace them and Delete releases them.
        auto* types = static_cast<OpcUa_EncodeableType*>(OpcUa_Memory_Alloc(sizeof(OpcUa_EncodeableType)));
        auto* entries = static_cast<OpcUa_EncodeableTypeTableEntry*>(
            OpcUa_Memory_Alloc(3 * sizeof(OpcUa_EncodeableTypeTableEntry)));
        ASSERT_NE(types, nullptr);
        ASSERT_NE(entries, nullptr);
        types[0] = *known;
        for (OpcUa_UInt32 i = 0; i < 3; ++i)
        {
            // The ids 10, 11 and 12 are written in ascending order, the order the additions keep,
            // since nothing sorts entries that are set by hand.
            entries[i] = OpcUa_EncodeableTypeTableEntry{10 + i, nullptr, OpcUa_False, types};
        }
        table.Types = types;
        table.TypeCount = 1;
        table.Entries = entries;
        table.EntryCount = 3;
        return;
    }
    case Made::ByHandFromOwnArrays:
        own.types.assign(1, *known);
        for (OpcUa_UInt32 i = 0; i < 3; ++i)
        {
            // The records are in place before this loop takes their address. The address of the
            // entries is taken only after the loop, because push_back may move them while the
            // vector grows.
            own.entries.push_back(OpcUa_EncodeableTypeTableEntry{10 + i, nullptr, OpcUa_False, own.types.data()});
        }
        table.Types = own.types.data();
        table.TypeCount = 1;
        table.Entries = own.entries.data();
        table.EntryCount = 3;
        return;
    }
}

/* Look-ups take no lock where an addition published the index: several
 * threads find types while another adds types (which moves the records) and
 * mappings, to a table made each way. Every look-up finds a complete index,
 * a mapping once found stays found, and the record found stays readable
 * (ThreadSanitizer reports a race if the index is read before it is
 * complete or without its publication; AddressSanitizer a use after free if
 * a replaced index or record is freed while the table lives, or a read out
 * of bounds where a table's arrays are not the additions'). */
TEST_F(StackTables, LookUpsRunWhileTypesAreAddedToATableMadeAnyWay)
{
    const struct
    {
        Made way;
        const char* name;
        // Zero for the table built on borrowed arrays: an addition would treat them as memory of
        // its own. Its readers still run, but without a writer beside them.
        int additions;
    } cases[] = {
        {Made::ByAddTypes, "by AddTypes", 24},
        {Made::ByMappings, "by mappings", 24},
        {Made::ByHandThenAdded, "by hand, then added to", 24},
        {Made::ByHandFromOwnArrays, "by hand from arrays of its own", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OpcUa_EncodeableTypeTable table;
        ASSERT_EQ(OpcUa_EncodeableTypeTable_Create(&table), OpcUa_Good);
        OpcUa_EncodeableType known = MakeType("Known", 10, 12, 11);
        OwnArrays own;
        Fill(table, c.way, &known, own);
        ASSERT_FALSE(HasFatalFailure());

        std::vector<OpcUa_EncodeableType> added(static_cast<size_t>(c.additions));
        OpcUa_EncodeableType mapped = MakeType("Mapped", 0, 0, 0);
        // Atomic because the readers poll it while the main thread sets it. As they test it at the
        // end of each pass, every reader searches at least once, even with no additions.
        std::atomic<bool> written{false};
        std::atomic<int> wrongAnswers{0};
        std::atomic<int> mappingsLost{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r)
        {
            readers.emplace_back([&] {
                int seen = 0;
                do
                {
                    OpcUa_EncodeableType* found = nullptr;
                    // Known was entered before any reader started, so a miss at any moment means
                    // that an incomplete index was seen.
                    if (OpcUa_EncodeableTypeTable_Find(&table, 12, nullptr, &found) != OpcUa_Good ||
                        found == nullptr || std::strcmp(found->TypeName, "Known") != 0)
                    {
                        ++wrongAnswers;
                    }
                    /* an index holds every entry of the ones before it */
                    int present = 0;
                    // Counts how many mappings are present without a gap, starting at 5000. The
                    // writer adds them in that order, so the count may grow between passes but
                    // never shrink: after a pass that saw 5, finding only 5000 and 5001 gives 2
                    // and counts as a loss.
                    while (present < c.additions &&
                           OpcUa_EncodeableTypeTable_Find(&table, 5000 + static_cast<OpcUa_UInt32>(present), "urn:m",
                                                          &found) == OpcUa_Good)
                    {
                        if (found != &mapped) ++wrongAnswers;
                        ++present;
                    }
                    if (present < seen) ++mappingsLost;
                    seen = present;
                } while (!written.load());
            });
        }
        for (int i = 0; i < c.additions; ++i)
        {
            // The ids run 1000, 1002 and so on up to 1046 for the 24 additions. Each step adds a
            // type and then a mapping, so the index changes twice per step while the readers
            // search it.
            added[static_cast<size_t>(i)] = MakeType("Added", 1000 + 2 * static_cast<OpcUa_UInt32>(i), 0, 0);
            OpcUa_EncodeableType* more[] = {&added[static_cast<size_t>(i)], nullptr};
            EXPECT_EQ(OpcUa_EncodeableTypeTable_AddTypes(&table, more), OpcUa_Good);
            EXPECT_EQ(OpcUa_EncodeableTypeTable_AddUnknownTypeMapping(&table, 5000 + static_cast<OpcUa_UInt32>(i),
                                                                      "urn:m", &mapped),
                      OpcUa_Good);
        }
        // Set only after the last addition, so the readers overlap with all of them. The joins
        // must follow before the checks and before Delete, because the readers use the table and
        // these locals by reference.
        written = true;
        for (std::thread& reader : readers) reader.join();
        EXPECT_EQ(wrongAnswers.load(), 0);
        EXPECT_EQ(mappingsLost.load(), 0);
        OpcUa_EncodeableType* found = nullptr;
        for (int i = 0; i < c.additions; ++i)
        {
            ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(&table, 1000 + 2 * static_cast<OpcUa_UInt32>(i), nullptr, &found),
                      OpcUa_Good)
                << i;
            EXPECT_STREQ(found->TypeName, "Added");
        }
        if (c.way == Made::ByHandFromOwnArrays)
        {
            /* the arrays are not the table's to free */
            table.Types = nullptr;
            table.Entries = nullptr;
            table.TypeCount = table.EntryCount = 0;
        }
        OpcUa_EncodeableTypeTable_Delete(&table);
    }
}

// The counters are global because the callbacks in a type record are plain C function pointers,
// and only a lambda without captures converts to one.
int g_initializes = 0;
int g_clears = 0;

TEST_F(StackTables, EncodeableObjectsLiveByTheirTypeRecord)
{
    OpcUa_EncodeableType type = MakeType("Pair", 1, 2, 3);
    // Room for two integers. Initialize writes only the second, which leaves the first to show
    // what Create did with the memory.
    type.AllocationSize = 2 * sizeof(OpcUa_Int32);
    type.Initialize = [](OpcUa_Void* value) {
        ++g_initializes;
        static_cast<OpcUa_Int32*>(value)[1] = 7;
    };
    type.Clear = [](OpcUa_Void*) { ++g_clears; };
    // Reset here so that the counts also hold when the tests are repeated within one process.
    g_initializes = g_clears = 0;

    OpcUa_Void* object = nullptr;
    ASSERT_EQ(OpcUa_EncodeableObject_Create(&type, &object), OpcUa_Good);
    EXPECT_EQ(g_initializes, 1);
    // Initialize never touches this element, so the 0 shows that Create clears the memory before
    // it calls the callback.
    EXPECT_EQ(static_cast<OpcUa_Int32*>(object)[0], 0);
    EXPECT_EQ(static_cast<OpcUa_Int32*>(object)[1], 7);
    OpcUa_EncodeableObject_Delete(&type, &object);
    EXPECT_EQ(g_clears, 1);
    // Delete takes the address of the pointer and sets it to null, which makes the second call
    // below harmless: Clear is not run again and the count stays at 1.
    EXPECT_EQ(object, nullptr);
    OpcUa_EncodeableObject_Delete(&type, &object); /* nothing left */
    EXPECT_EQ(g_clears, 1);

    OpcUa_ExtensionObject extension;
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&type, &extension, &object), OpcUa_Good);
    EXPECT_EQ(extension.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
    // The object pointer is a second reference to what the extension holds. Clearing the extension
    // deletes the object, as the clear count of 2 shows, so it must not be deleted separately.
    EXPECT_EQ(extension.Body.EncodeableObject.Object, object);
    EXPECT_EQ(extension.Body.EncodeableObject.Type, &type);
    EXPECT_TRUE(OpcUa_ExpandedNodeId_IsNull(&extension.TypeId));
    OpcUa_ExtensionObject_Clear(&extension);
    EXPECT_EQ(g_clears, 2);

    {
        StackTest::FailingAllocations failing(0);
        // A junk value again: after a failed Create the caller must find null, or it could later
        // delete an object that was never made.
        object = reinterpret_cast<OpcUa_Void*>(1);
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&type, &object), OpcUa_BadOutOfMemory);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(OpcUa_EncodeableObject_Create(nullptr, &object), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_EncodeableObject_Create(&type, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_EncodeableObject_CreateExtension(&type, nullptr, &object), OpcUa_BadInvalidArgument);
}

TEST(EnumeratedTypes, NamesAndValues)
{
    // The list has no count and ends at the entry with a null name. The value 0 of that entry does
    // not end it, since Unspecified is 0 as well.
    OpcUa_EnumeratedValue values[] = {{const_cast<char*>("Unspecified"), 0}, {const_cast<char*>("Object"), 1},
                                      {const_cast<char*>("Variable"), 2},    {const_cast<char*>("Method"), 4},
                                      {const_cast<char*>("ObjectType"), 8},  {nullptr, 0}};
    OpcUa_EnumeratedType nodeClass = {const_cast<char*>("NodeClass"), values};
    OpcUa_StringA name = nullptr;
    ASSERT_EQ(OpcUa_EnumeratedType_FindName(&nodeClass, 4, &name), OpcUa_Good);
    EXPECT_STREQ(name, "Method");
    // 3 would be Object and Variable combined as bits, but values are matched whole. The name
    // found before is overwritten with null.
    EXPECT_EQ(OpcUa_EnumeratedType_FindName(&nodeClass, 3, &name), OpcUa_BadInvalidArgument);
    EXPECT_EQ(name, nullptr);
    OpcUa_Int32 value = -1;
    ASSERT_EQ(OpcUa_EnumeratedType_FindValue(&nodeClass, "ObjectType", &value), OpcUa_Good);
    EXPECT_EQ(value, 8);
    /* names match whole and case-sensitively */
    for (const char* wrong : {"Object ", "Obj", "objecttype", ""})
    {
        EXPECT_EQ(OpcUa_EnumeratedType_FindValue(&nodeClass, wrong, &value), OpcUa_BadInvalidArgument) << wrong;
        // A failed look-up writes 0, which is also the value of Unspecified, so only the status
        // tells the two apart.
        EXPECT_EQ(value, 0);
    }
    EXPECT_EQ(OpcUa_EnumeratedType_FindName(nullptr, 4, &name), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_EnumeratedType_FindValue(&nodeClass, nullptr, &value), OpcUa_BadInvalidArgument);
}

TEST_F(StackTables, NamespaceTableLookUps)
{
    OpcUa_StringTable table;
    OpcUa_StringTable_Initialize(&table);
    // The longer URI stands first, so a look-up that compared only the key's length would stop at
    // index 0 for "urn:a" instead of reaching index 1.
    const char* texts[] = {"urn:ab", "urn:a", nullptr};
    ASSERT_EQ(OpcUa_StringTable_AddStringList(&table, texts), OpcUa_Good);

    const struct
    {
        const char* uri;
        OpcUa_StatusCode status;
        OpcUa_Int32 index;
    } cases[] = {
        {"urn:ab", OpcUa_Good, 0},
        {"urn:a", OpcUa_Good, 1}, /* not the entry that merely begins with it */
        {"urn:abc", OpcUa_BadNotFound, -1},
        {"urn:", OpcUa_BadNotFound, -1},
    };
    for (const auto& c : cases)
    {
        OpcUa_String key;
        OpcUa_String_Initialize(&key);
        OpcUa_String_AttachReadOnly(&key, c.uri);
        // 99 is neither an index of the table nor the -1 of a miss, so it shows whether FindIndex
        // wrote its result.
        OpcUa_Int32 index = 99;
        EXPECT_EQ(OpcUa_StringTable_FindIndex(&table, &key, &index), c.status) << c.uri;
        EXPECT_EQ(index, c.index) << c.uri;
    }
    OpcUa_Int32 index = 0;
    EXPECT_EQ(OpcUa_StringTable_FindIndex(&table, nullptr, &index), OpcUa_BadInvalidArgument);

    OpcUa_String found;
    // The nearest values outside the valid indexes 0 and 1. The string is not initialised before
    // the first call, so FindString has to make it null even when it finds nothing.
    for (OpcUa_Int32 outside : {-1, 2})
    {
        EXPECT_EQ(OpcUa_StringTable_FindString(&table, outside, &found), OpcUa_GoodNoData);
        EXPECT_TRUE(OpcUa_String_IsNull(&found));
    }
    ASSERT_EQ(OpcUa_StringTable_FindString(&table, 1, &found), OpcUa_Good);
    EXPECT_EQ(found.strContent, texts[1]); /* refers, does not copy */
    OpcUa_String_Clear(&found);
    EXPECT_EQ(OpcUa_StringTable_FindString(nullptr, 0, &found), OpcUa_BadInvalidArgument);

    /* added strings are owned copies */
    char source[] = "urn:copied";
    OpcUa_String strings[2];
    OpcUa_String_Initialize(&strings[0]);
    OpcUa_String_Initialize(&strings[1]);
    OpcUa_String_AttachReadOnly(&strings[0], source);
    ASSERT_EQ(OpcUa_StringTable_AddStrings(&table, strings, 2), OpcUa_Good);
    // The two strings join the two already there. The second one is null but still takes a slot,
    // so the positions in the table match those in the array passed in.
    EXPECT_EQ(table.Count, 4u);
    EXPECT_NE(table.Values[2].strContent, source);
    EXPECT_STREQ(table.Values[2].strContent, "urn:copied");
    EXPECT_TRUE(OpcUa_String_IsNull(&table.Values[3]));
    // A null array adds nothing whatever the count says; the final count of 4 confirms it.
    EXPECT_EQ(OpcUa_StringTable_AddStrings(&table, nullptr, 3), OpcUa_Good);
    EXPECT_EQ(OpcUa_StringTable_AddStrings(nullptr, strings, 1), OpcUa_BadInvalidArgument);
    {
        /* a copy that cannot be made leaves the count */
        StackTest::FailingAllocations failing(1);
        EXPECT_EQ(OpcUa_StringTable_AddStrings(&table, strings, 1), OpcUa_BadOutOfMemory);
    }
    EXPECT_EQ(table.Count, 4u);
    OpcUa_StringTable_Clear(&table);
}

TEST_F(StackTables, MessageContextTakesTheSerializerLimits)
{
    // Set before Initialize, and to a value chosen for this test, so that the depth checked below
    // must have been read from the configuration.
    OpcUa_ProxyStub_g_Configuration.iSerializer_MaxRecursionDepth = 7;
    OpcUa_MessageContext context;
    // Fills the context with a pattern, so a field that Initialize skips shows up as 0xABABABAB
    // instead of passing by chance as zero.
    std::memset(&context, 0xAB, sizeof(context));
    OpcUa_MessageContext_Initialize(&context);
    EXPECT_EQ(context.NamespaceUris, nullptr);
    EXPECT_EQ(context.KnownTypes, nullptr);
    EXPECT_EQ(context.AlwaysCheckLengths, OpcUa_False);
    EXPECT_EQ(context.MaxArrayLength, 65536u);
    EXPECT_EQ(context.MaxStringLength, 16777216u);
    EXPECT_EQ(context.MaxByteStringLength, 16777216u);
    EXPECT_EQ(context.MaxMessageLength, 16777216u);
    EXPECT_EQ(context.MaxRecursionDepth, 7u);
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    OpcUa_MessageContext_Clear(&context);
    EXPECT_EQ(context.NamespaceUris, nullptr);
    // Clear resets the limits too: MaxArrayLength goes from 65536 to 0, so a cleared context needs
    // Initialize again to get the configured values back.
    EXPECT_EQ(context.MaxArrayLength, 0u);
    // Neither call gives a status to check; the test passes if both return on a null context.
    OpcUa_MessageContext_Initialize(nullptr);
    OpcUa_MessageContext_Clear(nullptr);
}

} // namespace

}  // namespace typetables_test
