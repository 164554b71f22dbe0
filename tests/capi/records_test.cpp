// The structure record functions: null answers by group, the struct lock, copies, appends and Initialize.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxRecords.h"
#include "core/types/counting_allocator.h"
#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "test_status.h"
#include "capi/record_fill.h"

namespace records_test {

namespace {

constexpr unsigned int Good = 0;
constexpr unsigned int BadInternalError = 0x80020000u;
constexpr unsigned int BadOutOfMemory = 0x80030000u;
constexpr unsigned int BadInvalidArgument = 0x80AB0000u;

/* One record type's functions over type-erased records, and what a test
 * needs to make, fill and release its records. */
struct RecordType {
    const char* name;
    int group;
    size_t size;
    std::function<void*()> make;              // a new empty record (general heap)
    std::function<void(void*)> destroy;       // cleared and deleted
    std::function<void(void*)> fill;
    std::function<unsigned int(void*)> clear;
    std::function<unsigned int(void*, const void*)> set;
    std::function<int32_t(const void*, const void*)> compare;
    std::function<unsigned int(const void*, void**)> copy;  // empty for a type without Copy
};

template <typename T>
std::function<unsigned int(const void*, void**)> CopyOf(unsigned int (*copy)(const T*, T**)) {
    return [copy](const void* source, void** out) {
        return copy(static_cast<const T*>(source), reinterpret_cast<T**>(out));
    };
}

#define RECORDS_TEST_COPY_true(Name) CopyOf<Name##Struct>(&Qx##Name##Copy)
#define RECORDS_TEST_COPY_false(Name) std::function<unsigned int(const void*, void**)>()
#define RECORDS_TEST_TYPE(Name, Group, HasCopy)                                                                   \
    RecordType{#Name,                                                                                            \
               Group,                                                                                            \
               sizeof(Name##Struct),                                                                             \
               [] { return static_cast<void*>(new Name##Struct()); },                                           \
               [](void* r) { delete static_cast<Name##Struct*>(r); },                                            \
               [](void* r) { RecordFill::Fill(*static_cast<Name##Struct*>(r)); },                                \
               [](void* r) { return Qx##Name##Clear(static_cast<Name##Struct*>(r)); },                          \
               [](void* t, const void* s) {                                                                      \
                   return Qx##Name##Set(static_cast<Name##Struct*>(t), static_cast<const Name##Struct*>(s));    \
               },                                                                                                \
               [](const void* l, const void* r) {                                                                \
                   return Qx##Name##Compare(static_cast<const Name##Struct*>(l),                                 \
                                            static_cast<const Name##Struct*>(r));                                \
               },                                                                                                \
               RECORDS_TEST_COPY_##HasCopy(Name)},

const std::vector<RecordType>& Types() {
    static const std::vector<RecordType> types = {OSTRIK_RECORDS(RECORDS_TEST_TYPE)};
    return types;
}
#undef RECORDS_TEST_TYPE
#undef RECORDS_TEST_COPY_true
#undef RECORDS_TEST_COPY_false

// The null answers of each group: Clear, Set, Copy.
struct NullAnswers {
    unsigned int clear, set, copy;
};
NullAnswers AnswersOf(int group) {
    switch (group) {
        case 1:
            return {BadInternalError, BadInternalError, BadInternalError};
        case 2:
            return {Good, BadInvalidArgument, BadInvalidArgument};
        default:
            return {BadInternalError, BadInternalError, BadInvalidArgument};
    }
}

/* Blocks of the installed allocator come from the counting allocator, which
 * also knows when one is left; failAfter, when not negative, lets that many
 * allocations through and fails every one after. */
std::atomic<long> g_failAfter{-1};
std::atomic<long> g_failures{0};

void* FailingAllocate(size_t size) {
    long left = g_failAfter.load();
    while (left >= 0) {
        if (left == 0) {
            ++g_failures;
            return nullptr;
        }
        if (g_failAfter.compare_exchange_weak(left, left - 1)) break;
    }
    return CountingAllocator::CoreAllocate(size);
}
void* FailingReallocate(void* pointer, size_t size) {
    if (g_failAfter.load() == 0) {
        ++g_failures;
        return nullptr;
    }
    return CountingAllocator::CoreReallocate(pointer, size);
}

/* The stack, the counting allocator, a localized text manager and the struct
 * lock as QxInit makes it; no block of the installed allocator may be left. */
class Records : public CountingAllocator::Fixture {
protected:
    void SetUp() override {
        CountingAllocator::Fixture::SetUp();
        g_failAfter = -1;
        ASSERT_EQ(QxInitializeMemorySystem(FailingAllocate, FailingReallocate, CountingAllocator::CoreFree), 0u);
        if (s_structAccessSync == nullptr) {
            s_structAccessSync = new NaltoUtil::Sync();
            m_ownsStructLock = true;
        }
    }
    void TearDown() override {
        g_failAfter = -1;
        if (m_ownsStructLock) {
            delete s_structAccessSync;
            s_structAccessSync = nullptr;
        }
        CountingAllocator::Fixture::TearDown();
    }

    // Clears a record handed out by Copy and gives its block back.
    static void Release(const RecordType& type, void* record) {
        if (record == nullptr) return;
        EXPECT_EQ(type.clear(record), Good) << type.name;
        QxFreeMemory(record);
    }

    bool m_ownsStructLock = false;
};

// The promised table: 61 types in three groups of 18, 39 and 4, all with Copy but EUInformation.
TEST(RecordTable, HoldsTheSixtyOneTypesInTheirGroups) {
    int counts[4] = {0, 0, 0, 0};
    std::vector<std::string> withoutCopy;
    for (const RecordType& type : Types()) {
        ASSERT_GE(type.group, 1);
        ASSERT_LE(type.group, 3);
        ++counts[type.group];
        if (!type.copy) withoutCopy.push_back(type.name);
    }
    EXPECT_EQ(Types().size(), 61u);
    EXPECT_EQ(counts[1], 18);
    EXPECT_EQ(counts[2], 39);
    EXPECT_EQ(counts[3], 4);
    EXPECT_EQ(withoutCopy, std::vector<std::string>{"EUInformation"});
}

TEST_F(Records, NullArgumentsGetTheirGroupsAnswersAndChangeNothing) {
    for (const RecordType& type : Types()) {
        SCOPED_TRACE(type.name);
        const NullAnswers answers = AnswersOf(type.group);
        void* record = type.make();
        type.fill(record);
        void* untouched = type.make();
        type.fill(untouched);

        EXPECT_EQ(type.clear(nullptr), answers.clear);
        EXPECT_EQ(type.set(nullptr, record), answers.set);
        EXPECT_EQ(type.set(record, nullptr), answers.set);
        EXPECT_EQ(type.set(nullptr, nullptr), answers.set);
        EXPECT_EQ(type.compare(record, untouched), 0);  // Set with a null source left the target alone
        EXPECT_EQ(type.compare(nullptr, record), -1);
        EXPECT_EQ(type.compare(record, nullptr), -1);
        EXPECT_EQ(type.compare(nullptr, nullptr), -1);
        EXPECT_EQ(type.compare(record, record), 0);
        EXPECT_EQ(type.set(record, record), Good);
        EXPECT_EQ(type.compare(record, untouched), 0);
        if (type.copy) {
            void* sentinel = untouched;
            void* out = sentinel;
            EXPECT_EQ(type.copy(nullptr, &out), answers.copy);
            EXPECT_EQ(out, sentinel);  // not written
            EXPECT_EQ(type.copy(record, nullptr), answers.copy);
        }
        type.destroy(record);
        type.destroy(untouched);
    }
}

TEST_F(Records, TheNamedNullAnswers) {
    EXPECT_EQ(QxBuildInfoClear(nullptr), BadInternalError);
    EXPECT_EQ(QxBrowseResultClear(nullptr), Good);
    QueryDataSetStruct set;
    EXPECT_EQ(QxQueryDataSetSet(nullptr, &set), BadInternalError);
    QueryDataSetStruct* out = &set;
    EXPECT_EQ(QxQueryDataSetCopy(nullptr, &out), BadInvalidArgument);
    EXPECT_EQ(out, &set);
    EXPECT_EQ(QxPkiStoreConfigurationInitialize(nullptr), Good);
}

// Per type: fill, Copy, Set into a zero-filled record, all three compare 0, and Clear releases everything.
TEST_F(Records, EveryTypeRoundTripsThroughCopySetAndClear) {
    for (const RecordType& type : Types()) {
        SCOPED_TRACE(type.name);
        void* source = type.make();
        type.fill(source);

        void* target = QxAllocateMemoryInitialized(type.size);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(type.set(target, source), Good);
        EXPECT_EQ(type.compare(target, source), 0);
        EXPECT_EQ(type.compare(source, target), 0);
        if (type.copy) {
            void* copy = nullptr;
            ASSERT_EQ(type.copy(source, &copy), Good);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(type.compare(copy, source), 0);
            // The copy owns its content: the source's clear leaves it whole.
            EXPECT_EQ(type.clear(source), Good);
            EXPECT_EQ(type.compare(copy, target), 0);
            Release(type, copy);
        }
        // An empty record orders apart from a filled one (every type's filler gives it content).
        void* empty = QxAllocateMemoryInitialized(type.size);
        EXPECT_NE(type.compare(empty, target), 0);
        QxFreeMemory(empty);
        Release(type, target);
        type.destroy(source);
    }
}

TEST_F(Records, ACopyWhoseAllocationFailsHandsOutNothing) {
    for (const RecordType& type : Types()) {
        if (!type.copy) continue;
        SCOPED_TRACE(type.name);
        void* source = type.make();
        type.fill(source);
        void* out = source;
        g_failAfter = 0;
        EXPECT_EQ(type.copy(source, &out), BadOutOfMemory);
        g_failAfter = -1;
        EXPECT_EQ(out, nullptr);
        type.destroy(source);
    }
}

/* A deep copy that runs out of memory at any of its allocations answers
 * BadOutOfMemory and still hands out its record, which Clear empties without
 * a leak (the fixture's ledger); with enough memory the copy is whole. */
TEST_F(Records, ACopyThatFailsAtAnyAllocationStillHandsOutItsRecord) {
    for (const RecordType& type : Types()) {
        SCOPED_TRACE(type.name);
        void* source = type.make();
        type.fill(source);
        // A type without Copy is copied by Set into a zero-filled record; there every allocation may fail.
        const long first = type.copy ? 1 : 0;
        for (long allowed = first;; ++allowed) {
            ASSERT_LT(allowed, 1000) << "the copy never completed";
            void* copy = type.copy ? nullptr : QxAllocateMemoryInitialized(type.size);
            g_failures = 0;
            g_failAfter = allowed;
            const unsigned int status = type.copy ? type.copy(source, &copy) : type.set(copy, source);
            const bool exhausted = g_failures.load() > 0;
            g_failAfter = -1;
            ASSERT_NE(copy, nullptr) << allowed;
            if (!exhausted) {
                // Every allocation went through: the first complete copy.
                EXPECT_EQ(status, Good) << allowed;
                EXPECT_EQ(type.compare(copy, source), 0);
                Release(type, copy);
                break;
            }
            EXPECT_EQ(status, BadOutOfMemory) << "allocation " << allowed << " failed";
            Release(type, copy);
        }
        type.destroy(source);
    }
}

TEST_F(Records, ABrowsePathCopyOutlivesItsClearedSource) {
    BrowsePathStruct source;
    RecordFill::Fill(source);
    BrowsePathStruct reference;
    ASSERT_EQ(code(reference.set(source)), OpcUa_Good);
    BrowsePathStruct* copy = nullptr;
    ASSERT_EQ(QxBrowsePathCopy(&source, &copy), Good);
    EXPECT_EQ(QxBrowsePathCompare(copy, &source), 0);
    ASSERT_EQ(QxBrowsePathClear(&source), Good);
    EXPECT_EQ(source.m_relativePath.m_noOfElements, 0u);
    EXPECT_EQ(QxBrowsePathCompare(copy, &reference), 0);
    ASSERT_EQ(copy->m_relativePath.m_noOfElements, 2u);
    EXPECT_STREQ(copy->m_relativePath.m_elements[1].m_targetName.m_name, "name");
    EXPECT_EQ(QxBrowsePathClear(copy), Good);
    QxFreeMemory(copy);
}

TEST_F(Records, AnEmptyFilterOperandIsRefusedButItsCopyIsHandedOut) {
    FilterOperandStruct empty;
    FilterOperandStruct* copy = nullptr;
    EXPECT_EQ(QxFilterOperandCopy(&empty, &copy), BadInvalidArgument);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_kind, FilterOperand_Invalid);
    EXPECT_EQ(copy->m_pOperand, nullptr);
    QxFreeMemory(copy);
}

/* Per append: three appends give count 3 with the elements in call order
 * (the middle one differs from the other two), each Good, and the caller's
 * elements stay the caller's. */
template <typename R, typename E>
void ExpectThreeAppendsInOrder(const char* name, unsigned int (*append)(R*, const E*), unsigned int R::*count,
                               E* R::*elements, E middle) {
    SCOPED_TRACE(name);
    R record;
    E outer;
    RecordFill::Fill(outer);
    EXPECT_EQ(append(&record, &outer), Good);
    EXPECT_EQ(append(&record, &middle), Good);
    EXPECT_EQ(append(&record, &outer), Good);
    ASSERT_EQ(record.*count, 3u);
    const E* added = record.*elements;
    EXPECT_EQ(added[0].compare(&outer), 0);
    EXPECT_NE(added[1].compare(&outer), 0);
    EXPECT_EQ(added[1].compare(&middle), 0);
    EXPECT_EQ(added[2].compare(&outer), 0);
    EXPECT_NE(&added[0], &outer);
    EXPECT_EQ(append(nullptr, &outer), BadInvalidArgument);
    EXPECT_EQ(append(&record, nullptr), BadInvalidArgument);
    EXPECT_EQ(record.*count, 3u);
}

// The array that each append extends.
template <typename R>
struct RecordArrayOf;
#define RECORDS_TEST_ARRAY(R, Count, Elements)             \
    template <>                                            \
    struct RecordArrayOf<R> {                              \
        static constexpr auto count = &R::Count;           \
        static constexpr auto elements = &R::Elements;     \
    };
RECORDS_TEST_ARRAY(BrowsePathResultStruct, m_noOfTargets, m_targets)
RECORDS_TEST_ARRAY(BrowseResultStruct, m_noOfReferences, m_references)
RECORDS_TEST_ARRAY(CallMethodRequestStruct, m_noOfInputArguments, m_inputArguments)
RECORDS_TEST_ARRAY(CallMethodResultStruct, m_noOfOutputArguments, m_outputArguments)
RECORDS_TEST_ARRAY(ContentFilterStruct, m_noOfElements, m_elements)
RECORDS_TEST_ARRAY(ContentFilterElementStruct, m_noOfFilterOperands, m_filterOperands)
RECORDS_TEST_ARRAY(EndpointDescriptionStruct, m_noOfUserIdentityTokens, m_userIdentityTokens)
RECORDS_TEST_ARRAY(EventFieldListStruct, m_noOfEventFields, m_eventFields)
RECORDS_TEST_ARRAY(EventFilterStruct, m_noOfSelectClauses, m_selectClauses)
RECORDS_TEST_ARRAY(RelativePathStruct, m_noOfElements, m_elements)
RECORDS_TEST_ARRAY(SimpleAttributeOperandStruct, m_noOfBrowsePath, m_browsePath)
#undef RECORDS_TEST_ARRAY

template <typename E>
E Element() {
    return E();
}
// An empty operand cannot be copied: the middle one is an element operand.
template <>
FilterOperandStruct Element<FilterOperandStruct>() {
    FilterOperandStruct operand;
    ElementOperandStruct element;
    element.m_index = 9;
    operand.setElementOperand_API(&element);
    return operand;
}

TEST_F(Records, ThreeAppendsGiveCountThreeInCallOrder) {
    int appends = 0;
#define RECORDS_TEST_APPEND(Name, Element_, ElementRecord)                                                  \
    ++appends;                                                                                             \
    ExpectThreeAppendsInOrder<Name##Struct, ElementRecord##Struct>(#Name "_Add" #Element_,                 \
                                                                   &Qx##Name##_Add##Element_,            \
                                                                   RecordArrayOf<Name##Struct>::count,    \
                                                                   RecordArrayOf<Name##Struct>::elements, \
                                                                   Element<ElementRecord##Struct>());
    OSTRIK_RECORD_APPENDS(RECORDS_TEST_APPEND)
#undef RECORDS_TEST_APPEND
    EXPECT_EQ(appends, 11);
}

TEST_F(Records, AnAppendWhoseAllocationFailsLeavesTheRecord) {
    RelativePathStruct path;
    RelativePathElementStruct element;
    RecordFill::Fill(element);
    ASSERT_EQ(QxRelativePath_AddElement(&path, &element), Good);
    g_failAfter = 0;
    EXPECT_EQ(QxRelativePath_AddElement(&path, &element), BadOutOfMemory);
    g_failAfter = -1;
    ASSERT_EQ(path.m_noOfElements, 1u);
    EXPECT_EQ(path.m_elements[0].compare(&element), 0);
}

/* Set and Compare of a record with itself answer at once, also while another
 * thread holds the struct lock; between two records they wait for it. */
TEST_F(Records, TheSameRecordNeedsNoLockWhileTwoRecordsWaitForIt) {
    DataValueStruct a;
    DataValueStruct b;
    RecordFill::Fill(b);
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    std::atomic<bool> released{false};
    std::thread holder([&] {
        QxLockStructSemaphore();
        {
            std::unique_lock<std::mutex> lock(m);
            held = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        }
        released = true;
        QxUnlockStructSemaphore();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held; });
    }
    EXPECT_EQ(QxDataValueSet(&a, &a), Good);
    EXPECT_EQ(QxDataValueCompare(&b, &b), 0);
    EXPECT_FALSE(released.load());  // answered while the other thread still held the lock

    std::atomic<bool> copied{false};
    std::thread setter([&] {
        EXPECT_EQ(QxDataValueSet(&a, &b), Good);
        copied = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(copied.load());  // waits for the lock
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    holder.join();
    setter.join();
    EXPECT_TRUE(copied.load());
    EXPECT_EQ(QxDataValueCompare(&a, &b), 0);
}

/* Initialize is for memory that holds no record yet: whatever its bytes, it
 * becomes the empty record and nothing is freed. */
TEST_F(Records, InitializeMakesRawMemoryTheEmptyRecord) {
    alignas(PkiStoreConfigurationStruct) unsigned char raw[sizeof(PkiStoreConfigurationStruct)];
    std::memset(raw, 0xAB, sizeof(raw));
    PkiStoreConfigurationStruct* record = reinterpret_cast<PkiStoreConfigurationStruct*>(raw);
    EXPECT_EQ(QxPkiStoreConfigurationInitialize(record), Good);
    EXPECT_EQ(record->m_certificateTrustListLocation, nullptr);
    EXPECT_EQ(record->m_rejectedCertificateLocation, nullptr);
    EXPECT_EQ(record->m_suppressedCertificateChecks, 0u);
    EXPECT_EQ(record->m_checkUrlMatch, 0);
    PkiStoreConfigurationStruct empty;
    EXPECT_EQ(QxPkiStoreConfigurationCompare(record, &empty), 0);
    RecordFill::Fill(*record);
    EXPECT_EQ(QxPkiStoreConfigurationClear(record), Good);
}

}  // namespace

}  // namespace records_test
