#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "api/registeredobjects.h"
#include "api/velquinbase.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxCallbackTables.h"
#include "core/application/ApiObject.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservervariable.h"
#include "library_marked_running.h"
#include "qx_statics.h"

namespace velquinbase_test {

std::atomic<int> g_live{0};
std::atomic<int> g_underLifetimeLock{0};  // destructors run under the lifetime lock
std::mutex g_destroyedMutex;
std::vector<int> g_destroyed;  // ids in order of destruction

// A public object that records its end.
class Counted : public Velquin::Base {
public:
    explicit Counted(int id = 0, void* core = nullptr) : m_id(id) {
        ++g_live;
        if (core != nullptr) attachCore(core);
    }
    ~Counted() override {
        --g_live;
        if (s_LifeTimeSemaphore != nullptr && s_LifeTimeSemaphore->isOwnedByCurrentThread()) ++g_underLifetimeLock;
        std::lock_guard<std::mutex> guard(g_destroyedMutex);
        g_destroyed.push_back(m_id);
    }

private:
    int m_id;
};

class CoreObject : public ApiObject {
public:
    explicit CoreObject(bool* deleted = nullptr) : m_deleted(deleted) {}
    ~CoreObject() override {
        if (m_deleted != nullptr) *m_deleted = true;
    }
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerSession; }

private:
    bool* m_deleted;
};

std::atomic<int> g_created{0};

// The create slot as the object interface's Creator fills it: a new twin, one reference for the caller.
void* createTwin(void* core, const NodeIdStruct*, const NodeIdStruct*, const ByteStringStruct*) {
    ++g_created;
    Counted* twin = new Counted(100, core);
    twin->addRef();
    return twin;
}

class VelquinBaseTest : public testing::Test {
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
        g_live = 0;
        g_created = 0;
        g_underLifetimeLock = 0;
        g_destroyed.clear();
        QxCommonCallbackFunctions table = {};
        table.m_QxLockObject = _QxLockObject;
        table.m_QxUnlockObject = _QxUnlockObject;
        table.m_QxCreateApiObject = createTwin;
        table.m_QxRegisterApiObject = _QxRegisterApiObject;
        table.m_QxUnregisterApiObject = _QxUnregisterApiObject;
        table.m_QxUnregisterAll = _QxUnregisterAll;
        QxCommonAdvise(&table);
    }
    void TearDown() override {
        _QxUnregisterAll();
        QxCommonCallbackFunctions empty = {};
        QxCommonAdvise(&empty);
        EXPECT_EQ(g_live, 0);
        if (m_ownsLifetime) {
            delete s_LifeTimeSemaphore;
            s_LifeTimeSemaphore = nullptr;
        }
        if (m_ownsStruct) {
            delete s_structAccessSync;
            s_structAccessSync = nullptr;
        }
    }
    static std::vector<Velquin::Base*> listed() {
        std::vector<Velquin::Base*> objects;
        Velquin::Base* previous = nullptr;
        for (Velquin::Base* o = Velquin::RegisteredObjects::head(); o != nullptr; o = Velquin::RegisteredObjects::next(o)) {
            EXPECT_EQ(Velquin::RegisteredObjects::previous(o), previous) << "the back links follow the list";
            previous = o;
            objects.push_back(o);
        }
        return objects;
    }

private:
    bool m_ownsLifetime = false;
    bool m_ownsStruct = false;
};

TEST_F(VelquinBaseTest, ObjectPointersCountAndTheLastReleaseDestroys) {
    Counted* object = new Counted(1);
    EXPECT_EQ(object->addRef(), 1) << "a new object has count 0";
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(g_live, 0) << "the release back to 0 destroys, without a core object";

    object = new Counted(2);
    {
        Velquin::ObjectPointer<Counted> first(object);
        EXPECT_EQ(object->addRef(), 2);
        object->release();
        Velquin::ObjectPointer<Counted> second(first);
        first = object;  // the held pointer: nothing changes
        EXPECT_EQ(object->addRef(), 3);
        object->release();
        second = nullptr;
        EXPECT_EQ(object->addRef(), 2);
        object->release();
        Velquin::ObjectPointer<const Counted> constant(object);
        EXPECT_EQ(constant.get(), object);
    }
    EXPECT_EQ(g_live, 0);
    EXPECT_EQ(g_destroyed, std::vector<int>({1, 2}));
}

TEST_F(VelquinBaseTest, ReassigningAnObjectPointerReleasesTheOldTarget) {
    Velquin::ObjectPointer<Counted> pointer(new Counted(1));
    pointer = new Counted(2);
    EXPECT_EQ(g_destroyed, std::vector<int>({1}));
    pointer = pointer;
    EXPECT_EQ(g_live, 1);
}

TEST_F(VelquinBaseTest, RegisteringKeepsOneReferenceNewestFirst) {
    Counted* a = new Counted(1);
    Counted* b = new Counted(2);
    _QxRegisterApiObject(a);
    _QxRegisterApiObject(b);
    _QxRegisterApiObject(a);  // already listed: no second reference
    _QxRegisterApiObject(b);
    _QxRegisterApiObject(nullptr);
    EXPECT_EQ(listed(), std::vector<Velquin::Base*>({b, a}));
    EXPECT_EQ(a->addRef(), 2) << "one reference, the list's";
    a->release();
    _QxUnregisterApiObject(b);
    EXPECT_EQ(g_destroyed, std::vector<int>({2})) << "the list held the only reference";
    EXPECT_EQ(listed(), std::vector<Velquin::Base*>({a}));
    _QxUnregisterApiObject(a);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(g_live, 0);
}

TEST_F(VelquinBaseTest, UnregisteringHeadMiddleOrLastKeepsTheOthersInOrder) {
    for (int gone = 0; gone < 3; ++gone) {
        std::vector<Counted*> objects = {new Counted(1), new Counted(2), new Counted(3)};
        for (Counted* o : objects) _QxRegisterApiObject(o);  // list: 3, 2, 1
        Counted* taken = objects[2 - gone];                 // head, middle, last
        taken->addRef();
        _QxUnregisterApiObject(taken);
        _QxUnregisterApiObject(taken);  // no longer listed: nothing
        std::vector<Velquin::Base*> expected;
        for (int i = 2; i >= 0; --i)
            if (objects[i] != taken) expected.push_back(objects[i]);
        EXPECT_EQ(listed(), expected) << "removed position " << gone;
        EXPECT_EQ(taken->release(), 0);
        _QxUnregisterAll();
    }
    EXPECT_EQ(g_live, 0);
}

TEST_F(VelquinBaseTest, UnregisterAllReleasesNewestFirst) {
    _QxUnregisterAll();  // empty: nothing
    for (int id = 1; id <= 3; ++id) _QxRegisterApiObject(new Counted(id));
    Counted* kept = new Counted(4);
    Velquin::ObjectPointer<Counted> holder(kept);
    _QxRegisterApiObject(kept);
    g_underLifetimeLock = 0;
    _QxUnregisterAll();
    EXPECT_EQ(g_destroyed, std::vector<int>({3, 2, 1}));
    EXPECT_EQ(g_underLifetimeLock, 0) << "no destructor under the lifetime lock";
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(g_live, 1) << "an object with another holder stays";
    _QxRegisterApiObject(kept);  // its links were cleared: it can be listed again
    EXPECT_EQ(listed(), std::vector<Velquin::Base*>({kept}));
}

TEST_F(VelquinBaseTest, TheLastReleaseUnlinksTheTwinAndTheCoreMakesANewOne) {
    bool coreDeleted = false;
    CoreObject* core = new CoreObject(&coreDeleted);
    QxBAddRef(core);
    Counted* twin = new Counted(7, core);
    EXPECT_EQ(core->getApiObject(), twin);
    {
        Velquin::ObjectPointer<Counted> holder(twin);
        EXPECT_EQ(QxGetApiHandle(core, false), twin);  // a reference for the lookup
        twin->release();
    }
    EXPECT_EQ(g_destroyed, std::vector<int>({7}));
    EXPECT_EQ(g_underLifetimeLock, 0) << "the last release deletes after the lifetime lock";
    EXPECT_EQ(core->getApiObject(), nullptr) << "no twin left behind";
    EXPECT_FALSE(coreDeleted) << "the core object lives on through its holder";
    // The next lookup has a new twin made.
    Velquin::Base* fresh = static_cast<Velquin::Base*>(QxGetApiHandle(core, false));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(g_created, 1);
    EXPECT_EQ(fresh->release(), 0);
    EXPECT_EQ(QxBRelease(core), 0u);
    EXPECT_TRUE(coreDeleted);
}

TEST_F(VelquinBaseTest, AnUnlinkedCoreObjectGoesWithItsTwinsLastRelease) {
    bool coreDeleted = false;
    CoreObject* core = new CoreObject(&coreDeleted);
    Counted* twin = new Counted(8, core);  // the link's core reference is the only one
    twin->addRef();
    EXPECT_EQ(twin->release(), 0);
    EXPECT_TRUE(coreDeleted);
}

/* The core protects a twin (register, slot 4) and later takes it away
 * (unregister, slot 5): the list keeps the twin alive in between, and the
 * unregistration lets it go with its link, after the lifetime lock (the
 * core holds the twin over its unregistration through the lock slot). */
TEST_F(VelquinBaseTest, TheCoreProtectsATwinUntilItUnregistersIt) {
    bool coreDeleted = false;
    CoreObject* core = new CoreObject(&coreDeleted);
    QxBAddRef(core);
    {
        Velquin::ObjectPointer<Counted> holder(new Counted(9, core));
        EXPECT_EQ(QxProtectApiObject(core), 0u);
        EXPECT_EQ(listed(), std::vector<Velquin::Base*>({holder.get()}));
    }
    EXPECT_EQ(g_live, 1) << "the list holds the twin";
    EXPECT_EQ(core->getApiObject(), Velquin::RegisteredObjects::head());
    g_underLifetimeLock = 0;
    core->unregisterApiObject();
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(g_destroyed, std::vector<int>({9}));
    EXPECT_EQ(g_underLifetimeLock, 0) << "the twin's destructor ran after the lifetime lock";
    EXPECT_EQ(core->getApiObject(), nullptr);
    EXPECT_EQ(QxBRelease(core), 0u);
    EXPECT_TRUE(coreDeleted);
}

/* A caller that holds the lifetime lock itself unregisters a twin whose last
 * reference the list holds: the twin goes when the caller's scope ends,
 * after the lock, not under it. */
TEST_F(VelquinBaseTest, AnUnregistrationUnderTheCallersLockLetsTheTwinGoAfterIt) {
    bool coreDeleted = false;
    CoreObject* core = new CoreObject(&coreDeleted);
    QxBAddRef(core);
    {
        Velquin::ObjectPointer<Counted> holder(new Counted(9, core));
        EXPECT_EQ(QxProtectApiObject(core), 0u);
    }
    {
        DeferredTwinRelease deferred;
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        {
            DeferredTwinRelease inner;  // a scope nested under the lock leaves it to the outer one
            NaltoUtil::SyncLock again(s_LifeTimeSemaphore);
            core->unregisterApiObject();
        }
        EXPECT_TRUE(g_destroyed.empty()) << "not while the caller holds the lock";
    }
    EXPECT_EQ(g_destroyed, std::vector<int>({9}));
    EXPECT_EQ(g_underLifetimeLock, 0) << "the twin's destructor ran after the lifetime lock";
    EXPECT_EQ(QxBRelease(core), 0u);
    EXPECT_TRUE(coreDeleted);
}

/* Removing a node takes the lifetime lock over the whole removal and
 * unregisters the node's twin inside it: the twin whose last reference the
 * list held is destroyed after the removal let the lock go. */
TEST_F(VelquinBaseTest, RemovingANodeDestroysItsTwinAfterTheLifetimeLock) {
    // The address space needs the statics, which bring their own locks; the fixture's come back after.
    NaltoUtil::Sync* const fixtureLifetime = s_LifeTimeSemaphore;
    NaltoUtil::Sync* const fixtureStruct = s_structAccessSync;
    m_running.end();
    ASSERT_EQ(static_cast<unsigned int>(Statics::init()), 0u);
    KwCmnPointer<QxServerAddressSpaceRoot> root(new QxServerAddressSpaceRoot());
    QxServerAddressSpaceRoot::m_instance = root.get();
    {
        KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
        ASSERT_EQ(variable->m_nodeId.setNumeric_API(1, 77), 0u);
        ASSERT_EQ(static_cast<unsigned int>(root->addNode(variable.get())), 0u);
        {
            Velquin::ObjectPointer<Counted> holder(new Counted(7, variable.get()));
            EXPECT_EQ(QxProtectApiObject(variable.get()), 0u);
        }
        EXPECT_EQ(g_live, 1) << "the list holds the twin";
        EXPECT_EQ(static_cast<unsigned int>(variable->remove_API(false)), 0u);
        EXPECT_EQ(g_destroyed, std::vector<int>({7}));
        EXPECT_EQ(g_underLifetimeLock, 0) << "the twin's destructor ran after the lifetime lock";
    }
    QxServerAddressSpaceRoot::destroy();
    root = nullptr;
    Statics::uninit();
    s_LifeTimeSemaphore = fixtureLifetime;
    s_structAccessSync = fixtureStruct;
}

/* The core looks the twin up (adding a reference under the lifetime lock)
 * while other threads drop the last reference: a lookup either finds the twin
 * before its count reaches 0 or finds none and has a new one made; a twin
 * being destroyed is never handed out (the sanitizers see a use after free or
 * a race otherwise). */
TEST_F(VelquinBaseTest, LookupsRacingTheLastReleaseNeverGetADyingTwin) {
    CoreObject* core = new CoreObject();
    QxBAddRef(core);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(core, false));
                ASSERT_NE(twin, nullptr);
                EXPECT_GE(twin->addRef(), 2);
                twin->release();
                twin->release();
            }
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(core->getApiObject(), nullptr);
    EXPECT_GE(g_created, 1);
    EXPECT_EQ(g_live, 0);
    EXPECT_EQ(QxBRelease(core), 0u);
}

}  // namespace velquinbase_test
