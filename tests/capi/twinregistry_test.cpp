#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/velquinbase.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxCallbackTables.h"
#include "core/server/qxserverobject.h"
#include "core/types/bytestringstruct.h"
#include "core/types/nodeidstruct.h"
#include "library_marked_running.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "../utils/log_capture.h"

namespace twinregistry_test {

/* The twins are the object interface's public objects, counted and
 * released by its own up-calls (slots 1 and 2); the creator records what it
 * was given and the registered-object slot what reached it. */
std::atomic<int> g_liveTwins{0};
std::atomic<int> g_deletedTwins{0};

class Twin : public Velquin::Base {
public:
    explicit Twin(void* core) {
        ++g_liveTwins;
        attachCore(core);
    }
    ~Twin() override {
        --g_liveTwins;
        ++g_deletedTwins;
    }
    // The holders now; only for a twin that has one.
    int64_t count() const {
        const int64_t held = addRef() - 1;
        release();
        return held;
    }
};

struct CreateCall {
    void* core;
    std::string nodeId;          // "(null)" when not given
    std::string typeDefinition;  // "(null)" when not given
    bool extension;
};

std::mutex g_createsMutex;  // the creator runs on the callers' threads, without the lifetime lock
std::vector<CreateCall> g_creates;
std::vector<void*> g_registered;  // given to slot 4
std::vector<void*> g_unlocked;    // given to slot 2
std::atomic<int> g_dyingTwinsHandedOut{0};
std::atomic<bool> g_recordCreates{true};
std::atomic<int> g_createsUnderLifetimeLock{0};
/* A slow creator: each call waits (bounded) until g_slowCreators calls are
 * inside it at once, so that callers race on one core object. */
std::atomic<int> g_slowCreators{0};
std::atomic<int> g_insideCreator{0};
std::atomic<int> g_mostInsideCreator{0};

std::string nodeIdText(const NodeIdStruct* nodeId) { return nodeId == nullptr ? "(null)" : nodeId->toString(); }

/* Slot 1 does what the object interface's _QxLockObject does (one reference
 * more) and looks at the count it reached: 1 is a twin handed out dying. */
void twinLock(void* twin) {
    if (static_cast<Twin*>(twin)->addRef() <= 1) ++g_dyingTwinsHandedOut;
}

void twinUnlock(void* twin) {
    if (g_recordCreates) g_unlocked.push_back(twin);
    _QxUnlockObject(twin);
}

void* twinCreate(void* core, const NodeIdStruct* nodeId, const NodeIdStruct* typeDefinition,
                 const ByteStringStruct* extension) {
    if (s_LifeTimeSemaphore->isOwnedByCurrentThread()) ++g_createsUnderLifetimeLock;
    if (g_recordCreates) {
        std::lock_guard<std::mutex> guard(g_createsMutex);
        g_creates.push_back({core, nodeIdText(nodeId), nodeIdText(typeDefinition), extension != nullptr});
    }
    if (g_slowCreators > 0) {
        const int inside = ++g_insideCreator;
        int most = g_mostInsideCreator;
        while (inside > most && !g_mostInsideCreator.compare_exchange_weak(most, inside)) {
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (g_mostInsideCreator < g_slowCreators && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        --g_insideCreator;
    }
    // The Creator has no case for field descriptions.
    if (QxBGetObjectType(core) == ApiClassType_FieldDescription) return nullptr;
    Twin* twin = new Twin(core);
    twin->addRef();  // the caller's
    return twin;
}

void twinRegister(void* object) { g_registered.push_back(object); }

struct SlotChoice {
    bool lock = true, unlock = true, create = true, registerSlot = true;
};

// A core object of a chosen class code.
class CodedObject : public ApiObject {
public:
    explicit CodedObject(unsigned int code, bool* deleted = nullptr) : m_code(code), m_deleted(deleted) {}
    ~CodedObject() override {
        if (m_deleted != nullptr) *m_deleted = true;
    }
    tagEnumApiClassType getApiObjectType() const override { return static_cast<tagEnumApiClassType>(m_code); }

private:
    unsigned int m_code;
    bool* m_deleted;
};

// A node of a chosen class code whose type definition can be read or not.
class CodedNode : public QxServerObject {
public:
    CodedNode(unsigned int code, const char* nodeId, const char* typeDefinition)
        : m_code(code), m_typeDefinition(typeDefinition) {
        NodeIdStruct id;
        NodeIdStruct::parse(nodeId, id);
        setNodeId_API(&id);
    }
    tagEnumApiClassType getApiObjectType() const override { return static_cast<tagEnumApiClassType>(m_code); }
    tagEnumStatusCode getTypeDefinitionId(NodeIdStruct* out) const override {
        if (m_typeDefinition == nullptr) return QxStatus(OpcUa_BadNotFound);
        return NodeIdStruct::parse(m_typeDefinition, *out);
    }

private:
    unsigned int m_code;
    const char* m_typeDefinition;
};

class TwinRegistryTest : public testing::Test {
protected:
    // Its objects are built by hand, not through QxInit.
    LibraryMarkedRunning m_running;
    void SetUp() override {
        // The process-wide locks as QxInit makes them.
        if (s_LifeTimeSemaphore == nullptr) {
            s_LifeTimeSemaphore = new NaltoUtil::Sync();
            m_ownsLifetime = true;
        }
        if (s_structAccessSync == nullptr) {
            s_structAccessSync = new NaltoUtil::Sync();
            m_ownsStruct = true;
        }
        g_creates.clear();
        g_registered.clear();
        g_unlocked.clear();
        g_liveTwins = 0;
        g_dyingTwinsHandedOut = 0;
        g_recordCreates = true;
        g_createsUnderLifetimeLock = 0;
        g_deletedTwins = 0;
        g_slowCreators = 0;
        g_insideCreator = 0;
        g_mostInsideCreator = 0;
        advise(SlotChoice());
    }
    void TearDown() override {
        QxCommonCallbackFunctions empty = {};
        QxCommonAdvise(&empty);
        EXPECT_EQ(g_liveTwins, 0);
        // The creator may be the application's: never under a process-wide lock.
        EXPECT_EQ(g_createsUnderLifetimeLock, 0);
        if (m_ownsLifetime) {
            delete s_LifeTimeSemaphore;
            s_LifeTimeSemaphore = nullptr;
        }
        if (m_ownsStruct) {
            delete s_structAccessSync;
            s_structAccessSync = nullptr;
        }
    }
    static void advise(const SlotChoice& slots) {
        QxCommonCallbackFunctions table = {};
        if (slots.lock) table.m_QxLockObject = twinLock;
        if (slots.unlock) table.m_QxUnlockObject = twinUnlock;
        if (slots.create) table.m_QxCreateApiObject = twinCreate;
        if (slots.registerSlot) table.m_QxRegisterApiObject = twinRegister;
        QxCommonAdvise(&table);
    }
    // Lets the twin go as the application would: one QxReleaseApiRef per reference.
    static void releaseTwin(void* core) {
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxReleaseApiRef(core, &status), 0u);
        EXPECT_EQ(status, 0u);
    }
    bool hasRecord(LogCapture& log, const std::string& source, const std::string& text) {
        for (const CapturedRecord& record : log.records())
            if (record.level == NaltoUtil::TraceLevel::Error && record.source.rfind(source + "(", 0) == 0 &&
                record.message == text)
                return true;
        return false;
    }

private:
    bool m_ownsLifetime = false;
    bool m_ownsStruct = false;
};

}  // namespace twinregistry_test

using twinregistry_test::CodedNode;
using twinregistry_test::CodedObject;
using twinregistry_test::TwinRegistryTest;

TEST_F(TwinRegistryTest, NullHandlesAnswerZeroOrNull) {
    EXPECT_EQ(QxBGetObjectType(nullptr), 0u);
    EXPECT_EQ(QxBAddRef(nullptr), 0u);
    EXPECT_EQ(QxBRelease(nullptr), 0u);
    EXPECT_EQ(QxGetApiHandle(nullptr, true), nullptr);
    EXPECT_EQ(QxGetApiHandleExtended(nullptr, true, nullptr), nullptr);
    EXPECT_EQ(QxProtectApiObject(nullptr), 0u);
    unsigned int status = 0;
    EXPECT_EQ(QxReleaseApiRef(nullptr, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    CodedObject object(ApiClassType_ServerSession);
    EXPECT_EQ(QxReleaseApiRef(&object, nullptr), static_cast<unsigned int>(OpcUa_BadInternalError));
    QxEnterUsage(nullptr);  // takes nothing
    EXPECT_FALSE(s_LifeTimeSemaphore->isOwnedByCurrentThread());
    EXPECT_TRUE(twinregistry_test::g_creates.empty());
}

TEST_F(TwinRegistryTest, CoreReferencesCountAndTheLastReleaseDeletes) {
    bool deleted = false;
    CodedObject* object = new CodedObject(ApiClassType_ServerSession, &deleted);
    EXPECT_EQ(QxBAddRef(object), 1u);
    EXPECT_EQ(QxBAddRef(object), 2u);
    EXPECT_EQ(QxBGetObjectType(object), static_cast<unsigned int>(ApiClassType_ServerSession));
    EXPECT_EQ(QxBRelease(object), 1u);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(QxBRelease(object), 0u);
    EXPECT_TRUE(deleted);
}

TEST_F(TwinRegistryTest, TheCreateSlotIsGivenWhatTheClassCodeCallsFor) {
    struct Case {
        unsigned int code;
        const char* typeDefinition;  // null: cannot be read
        const char* expectedNodeId;
        const char* expectedType;
        bool expectedExtension;
        bool typeRecord;
    };
    const Case cases[] = {
        {ApiClassType_ServerVariable, "i=63", "ns=1;s=V", "i=63", true, false},
        {ApiClassType_ServerVariable, nullptr, "ns=1;s=V", "i=0", true, true},
        {ApiClassType_ServerAlarmCondition, "i=2915", "ns=1;s=V", "i=2915", true, false},
        {ApiClassType_ServerVariableDataAccessLast, "i=2368", "ns=1;s=V", "i=2368", true, false},
        {ApiClassType_ServerMethod, "i=63", "ns=1;s=V", "i=0", true, false},
        {ApiClassType_ServerGetMonitoredItems, nullptr, "ns=1;s=V", "i=0", true, false},
        {ApiClassType_ServerConditionRefresh, nullptr, "ns=1;s=V", "i=0", true, false},
        {ApiClassType_ServerRefreshStartEvent, "i=63", "(null)", "(null)", false, false},
        {ApiClassType_ServerReadTransaction, "i=63", "(null)", "(null)", false, false},
    };
    const unsigned char xml[] = {'<', 'x', '/', '>'};
    ByteStringStruct extension(sizeof(xml), xml);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " type " << (c.typeDefinition ? c.typeDefinition : "-"));
        LogCapture log;
        twinregistry_test::g_creates.clear();
        CodedNode* node = new CodedNode(c.code, "ns=1;s=V", c.typeDefinition);
        QxBAddRef(node);  // the caller's
        void* twin = QxGetApiHandleExtended(node, false, &extension);
        ASSERT_NE(twin, nullptr);
        ASSERT_EQ(twinregistry_test::g_creates.size(), 1u);
        const twinregistry_test::CreateCall& call = twinregistry_test::g_creates[0];
        EXPECT_EQ(call.core, node);
        EXPECT_EQ(call.nodeId, c.expectedNodeId);
        EXPECT_EQ(call.typeDefinition, c.expectedType);
        EXPECT_EQ(call.extension, c.expectedExtension);
        EXPECT_EQ(hasRecord(log, "CApi",
                            "The object or variable at NodeId \"ns=1;s=V\" doesn't have a type definition."),
                  c.typeRecord);
        EXPECT_EQ(node->getApiObject(), twin);
        // The found twin is the same, one reference more.
        EXPECT_EQ(QxGetApiHandle(node, false), twin);
        EXPECT_EQ(static_cast<twinregistry_test::Twin*>(twin)->count(), 2);
        EXPECT_EQ(twinregistry_test::g_creates.size(), 1u);
        releaseTwin(node);
        releaseTwin(node);
        EXPECT_EQ(node->getApiObject(), nullptr);
        EXPECT_EQ(QxBRelease(node), 0u) << "the twin gave its core reference back";
    }
}

TEST_F(TwinRegistryTest, ACodeWithoutCreatorCaseGivesNullAndTheFlagStillDropsTheReference) {
    bool deleted = false;
    CodedObject* field = new CodedObject(ApiClassType_FieldDescription, &deleted);
    QxBAddRef(field);
    QxBAddRef(field);  // the handed-out handle's
    EXPECT_EQ(QxGetApiHandle(field, true), nullptr);
    ASSERT_EQ(twinregistry_test::g_creates.size(), 1u);
    EXPECT_EQ(twinregistry_test::g_creates[0].nodeId, "(null)");
    EXPECT_EQ(QxBRelease(field), 0u);
    EXPECT_TRUE(deleted);
}

TEST_F(TwinRegistryTest, EmptySlotsAreLoggedAndSkipped) {
    LogCapture log;
    CodedObject* core = new CodedObject(ApiClassType_ServerSession);
    CodedObject& object = *core;
    QxBAddRef(core);  // kept by the test

    advise({true, true, false, true});
    EXPECT_EQ(QxGetApiHandle(&object, false), nullptr);
    EXPECT_TRUE(hasRecord(log, "CApi", "Invalid callback handle for m_QxCreateApiObject!"));

    // Without a create slot, the register slot gets the core object itself.
    EXPECT_EQ(QxProtectApiObject(&object), 0u);
    ASSERT_EQ(twinregistry_test::g_registered.size(), 1u);
    EXPECT_EQ(twinregistry_test::g_registered[0], &object);

    // With a create slot and no twin, nothing is registered; without a twin
    // there is nothing to release.
    advise({});
    twinregistry_test::g_registered.clear();
    EXPECT_EQ(QxProtectApiObject(&object), 0u);
    EXPECT_TRUE(twinregistry_test::g_registered.empty());
    unsigned int status = 0;
    EXPECT_EQ(QxReleaseApiRef(&object, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInvalidArgument));

    void* twin = QxGetApiHandle(&object, false);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(QxProtectApiObject(&object), 0u);
    ASSERT_EQ(twinregistry_test::g_registered.size(), 1u);
    EXPECT_EQ(twinregistry_test::g_registered[0], twin);

    // Slot 1 empty: the twin comes back without a reference for the caller.
    advise({false, true, true, false});
    EXPECT_EQ(QxGetApiHandle(&object, false), twin);
    EXPECT_EQ(static_cast<twinregistry_test::Twin*>(twin)->count(), 1);
    EXPECT_TRUE(hasRecord(log, "CApi", "Invalid callback handle for m_QxLockObject!"));
    EXPECT_EQ(QxProtectApiObject(&object), 0u);
    EXPECT_TRUE(hasRecord(log, "ApiObject", "Invalid callback handle for m_QxRegisterApiObject!"));

    // Slot 2 empty: the reference stays, the call still answers Good.
    advise({true, false, true, true});
    status = 0xFFFFFFFFu;
    EXPECT_EQ(QxReleaseApiRef(&object, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(hasRecord(log, "CApi", "Invalid callback handle for m_QxUnlockObject!"));
    EXPECT_EQ(static_cast<twinregistry_test::Twin*>(twin)->count(), 1);

    advise({});
    releaseTwin(&object);
    EXPECT_EQ(object.getApiObject(), nullptr);
    EXPECT_EQ(QxBRelease(core), 0u);
}

TEST_F(TwinRegistryTest, LocksAreRecursivePerThreadAndOnlyTheOwnerReleases) {
    struct Lock {
        const char* name;
        void (*take)();
        void (*give)();
        NaltoUtil::Sync* sync;
    };
    const Lock locks[] = {
        {"lifetime", QxLockLifetimeSemaphore, QxUnlockLifetimeSemaphore, s_LifeTimeSemaphore},
        {"struct", QxLockStructSemaphore, QxUnlockStructSemaphore, s_structAccessSync},
        {"usage", [] { QxEnterUsage(reinterpret_cast<void*>(1)); }, [] { QxLeaveUsage(reinterpret_cast<void*>(1)); },
         s_LifeTimeSemaphore},
    };
    for (const Lock& lock : locks) {
        SCOPED_TRACE(lock.name);
        for (int i = 0; i < 3; ++i) lock.take();
        bool otherOwned = true;
        std::thread other([&] {
            lock.give();  // not the owner: changes nothing
            otherOwned = lock.sync->isOwnedByCurrentThread();
        });
        other.join();
        EXPECT_FALSE(otherOwned);
        lock.give();
        lock.give();
        EXPECT_TRUE(lock.sync->isOwnedByCurrentThread()) << "two of three releases";
        lock.give();
        EXPECT_FALSE(lock.sync->isOwnedByCurrentThread());
        std::thread taker([&] {
            lock.take();
            otherOwned = lock.sync->isOwnedByCurrentThread();
            lock.give();
        });
        taker.join();
        EXPECT_TRUE(otherOwned);
    }
}

/* Threads find the twin of one core object and let it go again, so its last
 * release (which unlinks and deletes the twin) races the next find. A find
 * must never hand out a twin whose count already reached zero: the sanitizers
 * report the use of a deleted twin, and the count shows a dying one. */
TEST_F(TwinRegistryTest, FindingATwinNeverHandsOutADyingOne) {
    twinregistry_test::g_recordCreates = false;
    CodedObject* core = new CodedObject(ApiClassType_ServerSession);
    QxBAddRef(core);
    const int cRounds = 2000;
    std::atomic<bool> go{false};
    auto round = [&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < cRounds; ++i) {
            void* twin = QxGetApiHandle(core, false);
            ASSERT_NE(twin, nullptr);
            unsigned int status = 0;
            EXPECT_EQ(QxReleaseApiRef(core, &status), 0u);
            EXPECT_EQ(status, 0u);
        }
    };
    std::thread first(round);
    std::thread second(round);
    go = true;
    round();
    first.join();
    second.join();
    EXPECT_EQ(twinregistry_test::g_dyingTwinsHandedOut, 0);
    EXPECT_EQ(core->getApiObject(), nullptr);
    EXPECT_EQ(QxBRelease(core), 0u);
}

/* Two threads ask for the twin of one core object that has none, and the
 * creator is slow: both create, since neither holds a lock while creating.
 * Exactly one twin is linked and handed to both; the other is let go through
 * the unlock slot without ever being handed out, and gives its core
 * reference back without unlinking the winner. */
TEST_F(TwinRegistryTest, TwoCallersCreatingAtOnceGetOneTwinAndTheLoserIsLetGo) {
    twinregistry_test::g_slowCreators = 2;
    bool deleted = false;
    CodedObject* core = new CodedObject(ApiClassType_ServerSession, &deleted);
    QxBAddRef(core);  // the test's
    QxBAddRef(core);  // a handed-out handle's, which one caller gives back
    void* got[2] = {nullptr, nullptr};
    std::thread other([&] { got[1] = QxGetApiHandle(core, true); });
    got[0] = QxGetApiHandle(core, false);
    other.join();
    EXPECT_EQ(twinregistry_test::g_mostInsideCreator, 2) << "the creator ran under a lock that kept callers apart";
    ASSERT_EQ(twinregistry_test::g_creates.size(), 2u);
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(core->getApiObject(), got[0]);
    EXPECT_EQ(twinregistry_test::g_liveTwins, 1);
    EXPECT_EQ(twinregistry_test::g_deletedTwins, 1);
    ASSERT_EQ(twinregistry_test::g_unlocked.size(), 1u);
    EXPECT_NE(twinregistry_test::g_unlocked[0], got[0]) << "the loser is let go, the winner kept";
    EXPECT_EQ(static_cast<twinregistry_test::Twin*>(got[0])->count(), 2);
    EXPECT_EQ(twinregistry_test::g_dyingTwinsHandedOut, 0);
    // The winner's core reference and the test's: the loser gave its own back.
    EXPECT_EQ(QxBAddRef(core), 3u);
    QxBRelease(core);

    twinregistry_test::g_slowCreators = 0;
    releaseTwin(core);
    releaseTwin(core);
    EXPECT_EQ(core->getApiObject(), nullptr);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(QxBRelease(core), 0u);
    EXPECT_TRUE(deleted);
}

/* A creator that registers its twin and then gives up on it (answering
 * null) unregisters it before the find links it: the core object keeps no
 * link to a dead twin and no core reference is left over. */
TEST_F(TwinRegistryTest, ACreatorThatDropsItsRegisteredTwinLeavesNoLink) {
    CodedObject* core = new CodedObject(ApiClassType_ServerSession);
    QxBAddRef(core);
    QxCommonCallbackFunctions table = {};
    table.m_QxLockObject = twinregistry_test::twinLock;
    table.m_QxUnlockObject = twinregistry_test::twinUnlock;
    table.m_QxCreateApiObject = [](void* object, const NodeIdStruct*, const NodeIdStruct*,
                                   const ByteStringStruct*) -> void* {
        static int twin;
        QxRegisterApiObject(object, &twin);
        QxUnregisterApiObject(object);
        return nullptr;
    };
    QxCommonAdvise(&table);
    EXPECT_EQ(QxGetApiHandle(core, false), nullptr);
    EXPECT_EQ(core->getApiObject(), nullptr);
    EXPECT_EQ(QxBRelease(core), 0u);
}
