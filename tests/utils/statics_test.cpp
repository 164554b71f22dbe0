/*
 * Starts and ends the library's process-wide state and looks at the globals around each step. The
 * globals are gathered into one list of addresses and the item pools into snapshots, from which
 * two helpers judge whether everything is up or down again. The tests share these globals with one
 * another, so each must leave them down: init answers OpcUa_BadInvalidState while the library is
 * up. Beyond plain start and end, the tests cover what outlives or overlaps the end: held
 * singletons, items still in use and a thread cleaning up meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/application/qxapplication.h"
#include "core/application/qxevent.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/server/datavaluereport.h"
#include "core/server/eventregistry.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "QxTrace.h"
#include "qx_statics.h"
#include "test_status.h"

namespace statics_test {

namespace {

// Counters copied out of a pool at one moment. With exists false the numbers are only fillers and
// say nothing.
struct PoolState {
    const char* name;
    uint64_t idle, created, lowWater;
    uint32_t trimCounter;
    bool exists;
};

template <class T>
PoolState stateOf(const char* name, SynchedReusableItemServer<T>* pool) {
    if (pool == nullptr) return {name, 0, 0, 0, 0, false};
    return {name, pool->idleCount(), pool->createdCount(), pool->lowWaterMark(), pool->trimCounter(), true};
}

// The pools hold different item types, so stateOf takes its T from each pointer and flattens them
// into one common record.
std::vector<PoolState> allPools() {
    return {stateOf("DataChangeNotification", s_DataChangeNotificationServer),
            stateOf("StatusChangeNotification", s_StatusChangeNotificationServer),
            stateOf("EventNotificationList", s_EventNotificationListServer),
            stateOf("EventFieldList", s_EventFieldListServer),
            stateOf("DataValueReport", s_DataValueReportServer),
            stateOf("ValueReport", s_ValueReportServer),
            stateOf("MonitoredItemNotification", s_MonitoredItemNotificationServer),
            stateOf("Event", s_EventServer)};
}

// Every global that init sets, null or not.
std::vector<const void*> allGlobals() {
    // Bare addresses hold no reference, so a kept list can be compared with a later one without
    // prolonging the life of an object.
    return {s_LifeTimeSemaphore,
            s_globalClientMonitoredItemLock,
            s_dataTypeLock,
            s_structAccessSync,
            g_TypesDependencyMap,
            s_ItemServerSema,
            s_DataChangeNotificationServer,
            s_StatusChangeNotificationServer,
            s_EventNotificationListServer,
            s_EventFieldListServer,
            s_DataValueReportServer,
            s_ValueReportServer,
            s_MonitoredItemNotificationServer,
            s_EventServer,
            QxServerBaseNode::m_typeDependencyMapSync,
            QxLocalizedTextManager::instance(),
            FoundationStack::m_instance.get(),
            EventRegistry::m_pInstance,
            QxApplication::m_instance.get(),
            QxServerDiagnostics::installedInstance().get()};
}

void expectEverythingUp() {
    EXPECT_TRUE(Statics::initialized);
    int index = 0;
    for (const void* global : allGlobals()) EXPECT_NE(global, nullptr) << "global #" << index++;
    for (const PoolState& pool : allPools()) {
        // For a missing pool ASSERT leaves this helper before the filler zeros are compared; the
        // calling test still goes on.
        ASSERT_TRUE(pool.exists) << pool.name;
        EXPECT_EQ(pool.idle, 0u) << pool.name;
        EXPECT_EQ(pool.created, 0u) << pool.name;
        // A pool nobody has used shows the largest 32-bit value here, although the field it is
        // copied to has 64 bits.
        EXPECT_EQ(pool.lowWater, 0xFFFFFFFFu) << pool.name;
        EXPECT_EQ(pool.trimCounter, 0u) << pool.name;
    }
    EXPECT_TRUE(g_TypesDependencyMap->empty());
    // The braced list lives through the whole loop, so its pointer adds one to the global's
    // reference: 1 + 1 = 2. A reference left with some other holder would make it 3.
    for (const KwCmnPointer<Refcounted>& singleton :
         {KwCmnPointer<Refcounted>(FoundationStack::m_instance.get()),
          KwCmnPointer<Refcounted>(QxApplication::m_instance.get()),
          KwCmnPointer<Refcounted>(QxServerDiagnostics::installedInstance().get())})
        EXPECT_EQ(singleton->getRefCount(), 2) << "the global's reference and this copy's";
}

void expectEverythingDown() {
    EXPECT_FALSE(Statics::initialized);
    int index = 0;
    // Freeing the objects is not enough: a global that kept its old address would fail here.
    for (const void* global : allGlobals()) EXPECT_EQ(global, nullptr) << "global #" << index++;
}

}  // namespace

TEST(Statics, StartAndEndTwiceInOneProcess) {
    // The second round shows that an end leaves nothing behind that would make a new start fail or
    // begin with used pools.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good) << round;
        expectEverythingUp();
        // The diagnostics took their interval from the application made before them.
        EXPECT_EQ(QxServerDiagnostics::installedInstance()->getUpdateInterval(),
                  QxApplication::m_instance->getDefaultDiagnosticsUpdateInterval_API());
        // Taken after init and kept past uninit, so that the count can still be read then: 3 with
        // both other holders, 3 - 2 = 1 once they let go.
        KwCmnPointer<QxTrace> trace = QxTrace::getInstance();
        EXPECT_EQ(trace->getRefCount(), 3) << "held by the statics, the application and here";
        EXPECT_EQ(code(Statics::uninit()), OpcUa_Good) << round;
        expectEverythingDown();
        EXPECT_EQ(trace->getRefCount(), 1) << "released by the statics and the application";
    }
}

TEST(Statics, SecondStartIsRefusedAndChangesNothing) {
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    const std::vector<const void*> before = allGlobals();
    EXPECT_EQ(code(Statics::init()), OpcUa_BadInvalidState);
    // Equal addresses show that the refused start neither replaced nor cleared a global. One
    // uninit is enough afterwards, since starts are not counted.
    EXPECT_EQ(allGlobals(), before);
    EXPECT_EQ(code(Statics::uninit()), OpcUa_Good);
    expectEverythingDown();
    // An end without a start only reports the missing text manager.
    EXPECT_EQ(code(Statics::uninit()), OpcUa_BadInternalError);
    expectEverythingDown();
}

TEST(Statics, ResultsAreThoseOfTheLocalizedTextManager) {
    // With a text manager already there, init reports a bad status but still brings the statics
    // up. A bad status therefore does not prove that nothing was started, and uninit is still due.
    ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good);
    EXPECT_EQ(code(Statics::init()), OpcUa_BadInternalError);
    expectEverythingUp();  // the rest is made all the same
    EXPECT_EQ(code(Statics::uninit()), OpcUa_Good);
    // The uninit above has already destroyed the manager this test created, so there is none left
    // to destroy.
    EXPECT_EQ(code(QxLocalizedTextManager::destroy()), OpcUa_BadInternalError);
}

TEST(Statics, AHolderKeepsItsSingletonAliveAcrossTheEnd) {
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    // This copy is the second reference. uninit drops the global's, which leaves 1, and reading
    // the interval below shows that the object still works.
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    EXPECT_EQ(code(Statics::uninit()), OpcUa_Good);
    EXPECT_TRUE(QxApplication::m_instance.isNull());
    EXPECT_EQ(application->getRefCount(), 1);
    EXPECT_EQ(application->getDefaultDiagnosticsUpdateInterval_API(), QxApplication::cDefaultDiagnosticsUpdateInterval);
}

// A thread of the library that ends while the library goes down frees its
// thread state through the stack singleton; the end uninstalls the singleton
// under the lock that thread takes.
TEST(Statics, AThreadEndingDuringTheEndMeetsTheStackUnderItsLock) {
    std::atomic<bool> stop{false};
    std::thread ending([&stop] {
        while (!stop.load()) QxCleanupThreadInternal();
    });
    // Whether the thread's clean-up overlaps an end is a matter of timing, so many rounds are run
    // to give it the chance.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good) << round;
        EXPECT_EQ(code(Statics::uninit()), OpcUa_Good) << round;
    }
    // The thread's loop ends only on this flag; join before it would wait forever.
    stop = true;
    ending.join();
    // The ending thread may have made a fresh singleton after the last end.
    FoundationStack::replaceInstance(nullptr);
}

// The end frees every idle item, also the parts that clearing the list
// records hands to the later pools; the leak checker watches the rest.
TEST(Statics, EndFreesIdleItemsWithTheirParts) {
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    DataChangeNotification* dataChange = s_DataChangeNotificationServer->getItem();
    // The strings give the parts memory of their own, so a part that is dropped instead of freed
    // shows up as a leak.
    for (int i = 0; i < 3; ++i) dataChange->addMonitoredItemNotification()->m_dataValue.m_value.setString("text");
    EventNotificationList* events = s_EventNotificationListServer->getItem();
    events->addEventFieldList()->addValueReport()->m_value.setString("field");
    StatusChangeNotification* status = s_StatusChangeNotificationServer->getItem();
    status->m_diagnosticInfo.setAdditionalInfo("info");
    s_DataChangeNotificationServer->releaseItem(dataChange);
    s_EventNotificationListServer->releaseItem(events);
    s_StatusChangeNotificationServer->releaseItem(status);
    // Giving back the two lists has cleared them and passed their parts on to the parts' own
    // pools: three notifications and one value report.
    EXPECT_EQ(s_MonitoredItemNotificationServer->idleCount(), 3u);
    EXPECT_EQ(s_ValueReportServer->idleCount(), 1u);
    // Still in use at the end: left alone, and given back later it is freed.
    DataChangeNotification* inUse = s_DataChangeNotificationServer->getItem();
    inUse->addMonitoredItemNotification()->m_dataValue.m_value.setString("late");
    QxEvent* event = QxEvent::createEvent(nullptr);
    EXPECT_EQ(event, nullptr);

    EXPECT_EQ(code(Statics::uninit()), OpcUa_Good);
    expectEverythingDown();
    // The pool's global is null by now, so no pool can take the item. giveBack is called on the
    // class, not on a pool object, and frees the item with its text.
    SynchedReusableItemServer<DataChangeNotification>::giveBack(s_DataChangeNotificationServer, inUse);
}

}  // namespace statics_test
