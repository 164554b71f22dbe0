/* Every block a record owns comes from the installed allocator, every block a
 * stack record owns from the stack's, and no block ever reaches the other's
 * free or reallocate. Both allocators are replaced by counting ones that know
 * each live block; a block freed through the wrong one is recorded as a
 * crossing and deliberately leaked. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "core/application/qxlocalizedtextmanager.h"
#include "core/types/argumentstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/euinformationstruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/structhelpers.h"
#include "core/types/timezonestruct.h"
#include "core/types/uahelper.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "qx_sharedtext.h"
#include "stack/core/stack_test_support.h"
#include "tests/core/types/counting_allocator.h"
#include "test_status.h"

// In allocator_names_identities.cpp.
void ExerciseNamesRangesAndIdentities();

namespace allocator_separation_test {

namespace {

using CountingAllocator::ledger;

using AllocatorSeparation = CountingAllocator::Fixture;

// Core records through stack records and back, every kind of identifier and text.
void ExerciseConversions() {
    GuidStruct guid;
    ASSERT_EQ(code(guid.generateGuid()), OpcUa_Good);
    const unsigned char raw[] = {1, 2, 3, 4};
    ByteStringStruct bytes(4, raw);
    NodeIdStruct ids[4];
    ids[0].setNumeric_API(1, 5);
    ids[1].setString_API(2, "Motor");
    ids[2].setGuid_API(3, &guid);
    ids[3].setOpaque_API(4, &bytes);
    for (const NodeIdStruct& id : ids) {
        ExpandedNodeIdStruct expanded;
        expanded.set(id);
        expanded.setNamespaceUri("urn:test");
        OpcUa_ExpandedNodeId stack;
        OpcUa_ExpandedNodeId_Initialize(&stack);
        ASSERT_EQ(code(expanded.get(stack)), OpcUa_Good);
        ExpandedNodeIdStruct back;
        ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
        EXPECT_TRUE(back == expanded);
        OpcUa_ExpandedNodeId_Clear(&stack);
        NodeIdStruct parsed;
        ASSERT_EQ(code(NodeIdStruct::parse(id.toString().c_str(), parsed)), OpcUa_Good);
        EXPECT_TRUE(parsed == id);
    }

    ArgumentStruct argument;
    argument.m_dataType.set(ids[1]);
    argument.setName("Speed");
    argument.setValueRank(2);
    argument.m_description = LocalizedTextStruct("Drehzahl", "de");
    OpcUa_ExtensionObject wrapped;
    OpcUa_ExtensionObject_Initialize(&wrapped);
    ASSERT_EQ(code(argument.getOpcUaExtensionObject(wrapped, {"de"})), OpcUa_Good);
    ArgumentStruct unwrapped;
    ASSERT_EQ(code(unwrapped.set(*static_cast<OpcUa_Argument*>(wrapped.Body.EncodeableObject.Object))), OpcUa_Good);
    OpcUa_ExtensionObject_Clear(&wrapped);
    ArgumentStruct copy(unwrapped);
    EXPECT_TRUE(copy == unwrapped);

    EUInformationStruct unit;
    unit.setNamespaceUri("urn:units");
    unit.m_displayName = LocalizedTextStruct("m", "en");
    OpcUa_EUInformation stackUnit;
    OpcUa_EUInformation_Initialize(&stackUnit);
    ASSERT_EQ(code(unit.get(stackUnit, {})), OpcUa_Good);
    EUInformationStruct unitBack;
    ASSERT_EQ(code(unitBack.set(stackUnit)), OpcUa_Good);
    OpcUa_EUInformation_Clear(&stackUnit);

    EnumValueTypeStruct value;
    value.m_displayName = LocalizedTextStruct("Open", "en");
    ASSERT_EQ(code(value.getOpcUaExtensionObject(wrapped, {})), OpcUa_Good);
    OpcUa_ExtensionObject_Clear(&wrapped);
    TimeZoneStruct zone;
    ASSERT_EQ(code(zone.getOpcUaExtensionObject(wrapped)), OpcUa_Good);
    OpcUa_ExtensionObject_Clear(&wrapped);

    OpcUa_ByteString hex;
    OpcUa_ByteString_Initialize(&hex);
    ASSERT_EQ(code(StructHelpers::MakeBufFromHexString(hex, "0AFF")), OpcUa_Good);
    ByteStringStruct fromHex;
    ASSERT_EQ(code(UaHelper::UaByteStringToByteStringStruct(fromHex, hex)), OpcUa_Good);
    OpcUa_ByteString_Clear(&hex);
    char* hexText = nullptr;
    ASSERT_EQ(code(StructHelpers::MakeHexString(hexText, fromHex.getData(), fromHex.getLength())), OpcUa_Good);
    StructHelpers::ReleaseString(hexText);

    DateTimeStruct time;
    ASSERT_EQ(code(time.fromString("2024-05-06T07:08:09.010Z")), OpcUa_Good);
    EXPECT_EQ(time.toString(), "2024-05-06T07:08:09.010Z");

    const char* texts[] = {"a", "b"};
    OpcUa_String* strings = nullptr;
    ASSERT_EQ(code(UaHelper::OpcUa_Array_String_Copy(strings, texts, 2)), OpcUa_Good);
    char* converted = nullptr;
    ASSERT_EQ(code(UaHelper::OpcUa_StringToQxString(converted, &strings[1])), OpcUa_Good);
    StructHelpers::ReleaseString(converted);
    for (int i = 0; i < 2; ++i) OpcUa_String_Clear(&strings[i]);
    OpcUa_Memory_Free(strings);
}

TEST_F(AllocatorSeparation, BlocksNeverCrossAndNoneAreLeft) {
    ExerciseConversions();
    std::lock_guard<std::mutex> guard(ledger.lock);
    // Both allocators were really used, so the proof is not empty.
    EXPECT_GT(ledger.coreAllocations, 20u);
    EXPECT_GT(ledger.stackAllocations, 20u);
    EXPECT_EQ(ledger.crossings, 0u);
    EXPECT_EQ(ledger.unknownCoreFrees, 0u);
    EXPECT_TRUE(ledger.core.empty()) << ledger.core.size() << " blocks of the installed allocator left";
    EXPECT_TRUE(ledger.stack.empty()) << ledger.stack.size() << " stack blocks left";
}

// Browse names, relative paths, index ranges, application, diagnostics and identity records.
TEST_F(AllocatorSeparation, NamesRangesAndIdentitiesNeverCross) {
    const unsigned long coreBefore = ledger.coreAllocations, stackBefore = ledger.stackAllocations;
    ExerciseNamesRangesAndIdentities();
    std::lock_guard<std::mutex> guard(ledger.lock);
    EXPECT_GT(ledger.coreAllocations - coreBefore, 20u);
    EXPECT_GT(ledger.stackAllocations - stackBefore, 20u);
    EXPECT_EQ(ledger.crossings, 0u);
    EXPECT_EQ(ledger.unknownCoreFrees, 0u);
    EXPECT_TRUE(ledger.core.empty()) << ledger.core.size() << " blocks of the installed allocator left";
    EXPECT_TRUE(ledger.stack.empty()) << ledger.stack.size() << " stack blocks left";
}

/* A browse name held as the process's kept copy (QualifiedNameStruct::setShared,
 * as the instances of a type hold their declarations' names): the writers
 * that free what they replace (clear, setName, the value classes' free of the
 * text, a reallocate) never hand it to the installed allocator, and it stays
 * readable for every other holder. A name the store refuses (too long, the
 * store full) is copied as before. The store lives as long as the process, so
 * the case that fills it comes last. */
TEST_F(AllocatorSeparation, KeptNamesNeverReachTheInstalledAllocator) {
    const QualifiedNameStruct source("KeptNameOfTheSeparationTest", 3);
    QualifiedNameStruct a, b;
    const unsigned long allocationsBefore = ledger.coreAllocations;
    ASSERT_EQ(code(a.setShared(source)), OpcUa_Good);
    ASSERT_EQ(code(b.setShared(a)), OpcUa_Good);
    EXPECT_EQ(ledger.coreAllocations, allocationsBefore);
    const char* kept = a.getName();
    EXPECT_TRUE(QxIsSharedText(kept));
    EXPECT_NE(kept, source.getName());
    EXPECT_EQ(b.getName(), kept);
    EXPECT_STREQ(kept, "KeptNameOfTheSeparationTest");
    EXPECT_EQ(b.getNamespaceIndex(), 3);
    EXPECT_TRUE(a == source);

    a.clear();
    EXPECT_EQ(a.getName(), nullptr);
    ASSERT_EQ(code(b.setName("Own")), OpcUa_Good);
    EXPECT_FALSE(QxIsSharedText(b.getName()));
    QualifiedNameStruct replaced;
    replaced.setShared(source);
    QxFreeMemory(replaced.m_name);  // as the value classes replace a record's text
    replaced.m_name = nullptr;
    ASSERT_EQ(code(replaced.setName("Replaced")), OpcUa_Good);
    QualifiedNameStruct grown;
    grown.setShared(source);
    char* own = static_cast<char*>(QxReallocateMemory(grown.m_name, 64));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, kept);
    EXPECT_STREQ(own, "KeptNameOfTheSeparationTest");
    grown.m_name = own;
    QualifiedNameStruct copied;
    ASSERT_EQ(code(copied.set(grown)), OpcUa_Good);
    EXPECT_FALSE(QxIsSharedText(copied.getName()));
    EXPECT_STREQ(kept, "KeptNameOfTheSeparationTest");
    QualifiedNameStruct again;
    again.setShared(QualifiedNameStruct("KeptNameOfTheSeparationTest", 0));
    EXPECT_EQ(again.getName(), kept);

    QualifiedNameStruct absent;
    ASSERT_EQ(code(absent.setShared(QualifiedNameStruct())), OpcUa_Good);
    EXPECT_EQ(absent.getName(), nullptr);
    const std::string longText(256, 'n');
    QualifiedNameStruct tooLong;
    ASSERT_EQ(code(tooLong.setShared(QualifiedNameStruct(longText.c_str(), 1))), OpcUa_Good);
    EXPECT_FALSE(QxIsSharedText(tooLong.getName()));
    EXPECT_EQ(std::string(tooLong.getName()), longText);

    // Distinct names until the store takes no more: from then on each is an own copy.
    QualifiedNameStruct filler;
    unsigned int added = 0;
    for (; added < 20000; ++added) {
        ASSERT_EQ(code(filler.setShared(QualifiedNameStruct(("FillerName" + std::to_string(added)).c_str(), 0))),
                  OpcUa_Good);
        if (!QxIsSharedText(filler.getName())) break;
    }
    EXPECT_LT(added, 20000u);
    EXPECT_STREQ(filler.getName(), ("FillerName" + std::to_string(added)).c_str());
    again.setShared(source);
    EXPECT_EQ(again.getName(), kept);
}

}  // namespace

}  // namespace allocator_separation_test
