#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "core/application/ApiObject.h"
#include "core/application/apiobjectlisting.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "utils/recording_callbacks.h"

namespace apiobject_test {

namespace {

class Probe : public ApiObject {
public:
    explicit Probe(bool& deleted) : m_deleted(deleted) {}
    ~Probe() override { m_deleted = true; }
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_Trace; }

private:
    bool& m_deleted;
};

class Plain : public ApiObject {
public:
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerObject; }
};

class WithStatics : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(static_cast<unsigned int>(Statics::init()), OpcUa_Good); }
    void TearDown() override { Statics::uninit(); }
};

}  // namespace

TEST(ApiObject, CoreReferencesCountAndTheLastReleaseDeletes) {
    bool deleted = false;
    ApiObject* object = new Probe(deleted);
    EXPECT_EQ(object->getRefCount(), 0);
    EXPECT_EQ(object->addCoreRef(), 1);
    EXPECT_EQ(object->addCoreRef(), 2);
    EXPECT_EQ(object->releaseCoreRef(), 1);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(object->releaseCoreRef(), 0);
    EXPECT_TRUE(deleted);
}

TEST(ApiObject, KeepsTheTwinAndHasNoClassOfItsOwn) {
    bool deleted = false;
    KwCmnPointer<Probe> object(new Probe(deleted));
    EXPECT_EQ(object->getApiObject(), nullptr);
    int twin = 0;
    object->setApiObject(&twin);
    EXPECT_EQ(object->getApiObject(), &twin);
    EXPECT_EQ(object->getApiObjectType(), 7u);
    for (unsigned int code : {0u, 7u, 11u, 131u}) EXPECT_FALSE(object->isOfType(static_cast<tagEnumApiClassType>(code)));
}

/* The set of live objects follows objects made and dropped in any order:
 * more at once than its lock-free table holds (the rest go to its shards,
 * which grow), side by side in one block (neighbouring addresses meet in the
 * set), dropped from the middle and made again. */
TEST(ApiObject, TheLiveSetFollowsObjectsMadeAndDroppedInAnyOrder) {
    constexpr size_t kLoose = 60000, kBlock = 3000;
    std::vector<std::unique_ptr<Plain>> loose;
    for (size_t i = 0; i < kLoose; ++i) loose.push_back(std::make_unique<Plain>());
    std::unique_ptr<Plain[]> block(new Plain[kBlock]);
    std::vector<const void*> everyone;
    for (const auto& object : loose) everyone.push_back(object.get());
    for (size_t i = 0; i < kBlock; ++i) everyone.push_back(&block[i]);
    for (const void* object : everyone) ASSERT_TRUE(ApiObject::isLive(object));

    // Every third loose object dropped, in a scattered order; every other one of the block destroyed in place.
    std::vector<size_t> order;
    for (size_t i = 0; i < kLoose; i += 3) order.push_back(i);
    std::mt19937 shuffle(7);
    std::shuffle(order.begin(), order.end(), shuffle);
    std::vector<const void*> dropped;
    for (size_t i : order) {
        dropped.push_back(loose[i].get());
        loose[i].reset();
    }
    for (size_t i = 0; i < kBlock; i += 2) {
        dropped.push_back(&block[i]);
        block[i].~Plain();
    }
    for (size_t i = 0; i < kLoose; ++i) {
        if (loose[i]) {
            EXPECT_TRUE(ApiObject::isLive(loose[i].get())) << "loose " << i;
        }
    }
    for (size_t i = 1; i < kBlock; i += 2) EXPECT_TRUE(ApiObject::isLive(&block[i])) << "block " << i;
    // A freed loose address may have been taken by nothing else here: no object is made meanwhile.
    for (const void* gone : dropped) EXPECT_FALSE(ApiObject::isLive(gone));

    // Made again in place: live once more, the neighbours untouched.
    for (size_t i = 0; i < kBlock; i += 2) new (&block[i]) Plain();
    for (size_t i = 0; i < kBlock; ++i) EXPECT_TRUE(ApiObject::isLive(&block[i])) << "block " << i;
    block.reset();
    loose.clear();
    for (const void* object : everyone) EXPECT_FALSE(ApiObject::isLive(object));
    EXPECT_FALSE(ApiObject::isLive(nullptr));
}

// Threads making, looking up and dropping objects at once each see exactly their own live ones.
TEST(ApiObject, TheLiveSetServesThreadsAtOnce) {
    constexpr int kThreads = 4, kRounds = 200, kPerRound = 64;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&wrong] {
            for (int round = 0; round < kRounds; ++round) {
                std::vector<std::unique_ptr<Plain>> mine;
                for (int i = 0; i < kPerRound; ++i) mine.push_back(std::make_unique<Plain>());
                for (const auto& object : mine)
                    if (!ApiObject::isLive(object.get())) ++wrong;
                for (size_t i = 0; i < mine.size(); i += 2) mine[i].reset();
                for (size_t i = 1; i < mine.size(); i += 2)
                    if (!ApiObject::isLive(mine[i].get())) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// An object made through the protected constructor that keeps it out of the set.
class UnlistedPlain : public ApiObject {
public:
    UnlistedPlain() : ApiObject(Unlisted()) {}
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerObject; }
};

/* An object made unlisted is not in the set (the count does not move) until
 * it is entered, and an object made next in the usual way is; an object
 * entered (twice: once counted) leaves the set when it goes, and one never
 * entered goes without touching the set. */
TEST(ApiObject, AnObjectMadeUnlistedIsLiveOnlyOnceEntered) {
    const size_t base = ApiObjectListing::liveCount();
    std::unique_ptr<UnlistedPlain> unlisted = std::make_unique<UnlistedPlain>();
    std::unique_ptr<Plain> next = std::make_unique<Plain>();
    EXPECT_FALSE(ApiObject::isLive(unlisted.get()));
    EXPECT_TRUE(ApiObject::isLive(next.get()));
    EXPECT_EQ(ApiObjectListing::liveCount(), base + 1);
    ApiObjectListing::enlist(unlisted.get());
    ApiObjectListing::enlist(unlisted.get());
    EXPECT_TRUE(ApiObject::isLive(unlisted.get()));
    EXPECT_EQ(ApiObjectListing::liveCount(), base + 2);
    const void* gone = unlisted.get();
    unlisted.reset();
    EXPECT_FALSE(ApiObject::isLive(gone));
    next.reset();
    EXPECT_EQ(ApiObjectListing::liveCount(), base);

    // Never entered: the set stays as it was, before and after its end.
    std::unique_ptr<UnlistedPlain> never = std::make_unique<UnlistedPlain>();
    EXPECT_EQ(ApiObjectListing::liveCount(), base);
    never.reset();
    EXPECT_EQ(ApiObjectListing::liveCount(), base);
    Plain after;
    EXPECT_TRUE(ApiObject::isLive(&after));
}

TEST(ApiObject, ClassCodesOfTheSharedTypes) {
    const std::pair<tagEnumApiClassType, unsigned int> samples[] = {
        {ApiClassType_ClientMonitoredItem, 1},  {ApiClassType_ClientSession, 3},
        {ApiClassType_ClientSubscription, 5},   {ApiClassType_Application, 8},
        {ApiClassType_ServerAddressSpaceRoot, 10}, {ApiClassType_ServerRefreshEndEvent, 80},
        {ApiClassType_ServerBrowseContinuationPoint, 98}, {ApiClassType_ServerModelChangeEvent, 106},
        {ApiClassType_StringTable, 111},        {ApiClassType_FieldDescription, 118},
        {ApiClassType_EnumeratedValueDescription, 119}, {ApiClassType_StructuredDataTypeDescription, 121},
        {ApiClassType_EnumerationDataTypeDescription, 122}, {ApiClassType_ServerDeleteSessionRequest, 125}};
    for (const auto& sample : samples) EXPECT_EQ(static_cast<unsigned int>(sample.first), sample.second);
}

// Which argument reaches the register and unregister slots: the twin when
// there is one, the core object itself only when no create slot exists.
TEST_F(WithStatics, RegisterAndUnregisterHandTheRightObjectUnderTheLifetimeLock) {
    struct Case {
        const char* name;
        bool createSlot;
        bool withTwin;
        bool expectCall;
        bool expectSelf;
    };
    const Case cases[] = {
        {"twin, create slot", true, true, true, false},
        {"twin, no create slot", false, true, true, false},
        {"no twin, create slot", true, false, false, false},
        {"no twin, no create slot", false, false, true, true},
    };
    for (const Case& c : cases) {
        RecordingCallbacks::Slots slots;
        slots.createSlot = c.createSlot;
        RecordingCallbacks table(slots);
        KwCmnPointer<Plain> object(new Plain());
        int twin = 0;
        if (c.withTwin) object->setApiObject(&twin);
        object->registerApiObject();
        object->unregisterApiObject();
        void* expected = c.expectSelf ? static_cast<void*>(static_cast<ApiObject*>(object.get())) : &twin;
        std::vector<RecordedUpcall> want;
        if (c.expectCall) want = {{'R', expected, true}, {'U', expected, true}};
        EXPECT_EQ(RecordingCallbacks::calls(), want) << c.name;
        EXPECT_EQ(object->getRefCount(), 1) << c.name;
    }
}

TEST_F(WithStatics, MissingSlotOnlyLogsAndTakesNoLock) {
    RecordingCallbacks::Slots slots;
    slots.registerSlots = false;
    RecordingCallbacks table(slots);
    KwCmnPointer<Plain> object(new Plain());
    int twin = 0;
    object->setApiObject(&twin);

    // Another thread holds the lifetime lock all along: a call that took it would hang.
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    LogCapture log;
    auto done = std::async(std::launch::async, [&] {
        object->registerApiObject();
        object->unregisterApiObject();
    });
    const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    holder.join();
    ASSERT_TRUE(finished);

    EXPECT_TRUE(RecordingCallbacks::calls().empty());
    EXPECT_EQ(object->getRefCount(), 1);
    const std::vector<CapturedRecord> records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, NaltoUtil::TraceLevel::Error);
    EXPECT_EQ(records[0].message, "Invalid callback handle for m_QxRegisterApiObject!");
    EXPECT_EQ(records[1].message, "Invalid callback handle for m_QxUnregisterApiObject!");
    EXPECT_EQ(records[0].source.rfind("ApiObject", 0), 0u) << records[0].source;
}

/* Without any twin slot advised (an application on the core classes, a flat
 * one that made no table) there is no twin to keep: the empty slots are no
 * fault and write no record; one twin slot advised makes the others' absence
 * a fault again. Only the trace slot advised counts as none. */
TEST_F(WithStatics, EmptySlotsWithoutALayerOfTwinsWriteNoRecord) {
    struct Case {
        const char* name;
        bool unregisterAll;
        bool traceOnly;
        size_t records;
    };
    const Case cases[] = {
        {"no table", false, false, 0},
        {"only the trace slot", false, true, 0},
        {"the unregister-all slot alone", true, false, 2},
    };
    for (const Case& c : cases) {
        QxCommonCallbackFunctions table = {};
        if (c.traceOnly)
            table.m_QxTraceLogMessage = [](QxTraceCallback, const char*, const char*, unsigned int, const char*,
                                           const char*, const char*) {};
        if (c.unregisterAll) table.m_QxUnregisterAll = [] {};
        QxCommonAdvise(&table);
        KwCmnPointer<Plain> object(new Plain());
        LogCapture log;
        object->registerApiObject();
        object->unregisterApiObject();
        EXPECT_EQ(log.records().size(), c.records) << c.name;
        EXPECT_EQ(object->getRefCount(), 1) << c.name;
        QxCommonCallbackFunctions empty = {};
        QxCommonAdvise(&empty);
    }
}

TEST_F(WithStatics, FlatRegistrationHoldsOneCoreReferenceForTheTwin) {
    bool deleted = false;
    Probe* object = new Probe(deleted);
    void* handle = static_cast<ApiObject*>(object);
    int twin = 0;
    QxRegisterApiObject(handle, &twin);
    EXPECT_EQ(object->getRefCount(), 1);
    EXPECT_EQ(object->getApiObject(), &twin);
    EXPECT_EQ(QxBGetObjectType(handle), ApiClassType_Trace);
    EXPECT_EQ(QxBGetObjectType(nullptr), ApiClassType_None);

    // The unregistration drops the last reference: the object goes.
    QxUnregisterApiObject(handle);
    EXPECT_TRUE(deleted);
    QxRegisterApiObject(nullptr, &twin);
    QxUnregisterApiObject(nullptr);
}

}  // namespace apiobject_test
