/* The fixtures of the server subscription tests: a session, the
 * application's OnCreate and OnModify as test functions, data-change items
 * with chosen ids, handles, modes and timestamps, and a publishing cycle
 * with values queued at its items. */
#ifndef TESTS_CORE_SERVER_SUBSCRIPTION_FIXTURE_H_
#define TESTS_CORE_SERVER_SUBSCRIPTION_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "address_space_fixture.h"
#include "core/application/qxapplication.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/server/qxservervariable.h"
#include "core/server/servernotificationmessage.h"
#include "message_records.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "tests/utils/log_capture.h"


// What the test's OnCreate and OnModify do with the subscription; they answer its status.
inline std::function<unsigned int(QxServerSubscription*)> g_onCreate;
inline std::function<unsigned int(QxServerSubscription*)> g_onModify;
inline int g_onCreateCalls = 0;
inline int g_onModifyCalls = 0;

// Takes a void pointer because SetUp casts it into the callback table. Calling an empty
// std::function would throw, so without one the answer is Good; the call is counted either way.
inline unsigned int OnCreate(void* subscription) {
    ++g_onCreateCalls;
    return g_onCreate ? g_onCreate(static_cast<QxServerSubscription*>(subscription)) : OpcUa_Good;
}
inline unsigned int OnModify(void* subscription) {
    ++g_onModifyCalls;
    return g_onModify ? g_onModify(static_cast<QxServerSubscription*>(subscription)) : OpcUa_Good;
}

// A data-change item made directly, its id and client handle written into the base class's fields
// by the constructor. SteadySampling passes 2 and 13 to get timestamps Both on the Value
// attribute.
class HandleItem : public QxServerDataChangeMonitoredItem {
public:
    HandleItem(unsigned int id, unsigned int clientHandle,
               unsigned int mode = QxServerMonitoredItem::cModeReporting, unsigned int timestamps = 3,
               unsigned int attribute = 3)
        : QxServerDataChangeMonitoredItem(static_cast<tagEnumAttributeId>(attribute),
                                          static_cast<tagEnumMonitoringMode>(mode),
                                          0, 0),
          m_timestamps(timestamps) {
        m_monitoredItemId = id;
        m_clientHandle = clientHandle;
        // The forty-value test queues ten values at each of four items, 4 * 10 = 40, so a shorter
        // queue could not hold them all.
        m_queueSize = m_queueCapacity = 10;
    }
    tagEnumTimestampsToReturn getTimestampsToReturn_API() const override {
        return static_cast<tagEnumTimestampsToReturn>(m_timestamps);
    }

private:
    unsigned int m_timestamps;
};

// The whole message must equal the text: a record that only contains it is not counted.
inline size_t CountRecords(LogCapture& log, const std::string& text, unsigned int level) {
    size_t n = 0;
    for (const CapturedRecord& record : log.records())
        if (record.message == text && record.level == level) ++n;
    return n;
}

// Subscriptions come from made(), directly or through created(), and are kept in m_subscriptions
// so that TearDown closes them even after a failed assertion in the test.
class SubscriptionObject : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        m_app = new QxApplication();
        QxApplication::m_instance = m_app;
        m_session = new QxServerSession();
        // The running application's scheduler, which subscriptions only use (not run here).
        ASSERT_NE(Scheduler::instance(true), nullptr);
        // These globals outlive a test, so a function or count left by an earlier one would
        // otherwise carry over into this one.
        g_onCreate = nullptr;
        g_onModify = nullptr;
        g_onCreateCalls = g_onModifyCalls = 0;
        s_QxServerCallbacks.m_QxSSubscriptionOnCreate = reinterpret_cast<QxServerSlotFunction>(&OnCreate);
        s_QxServerCallbacks.m_QxSSubscriptionOnModify = reinterpret_cast<QxServerSlotFunction>(&OnModify);
    }
    void TearDown() override {
        // Subscriptions are stopped and closed while the fixture still holds the session and
        // application; only then are the references dropped, roughly in the reverse order of
        // SetUp.
        for (KwCmnPointer<QxServerSubscription>& s : m_subscriptions) {
            s->stopPublishing();
            s->close(false);
        }
        m_subscriptions.clear();
        s_QxServerCallbacks.m_QxSSubscriptionOnCreate = nullptr;
        s_QxServerCallbacks.m_QxSSubscriptionOnModify = nullptr;
        g_onCreate = nullptr;
        g_onModify = nullptr;
        m_session = nullptr;
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        AddressSpaceTest::TearDown();
    }

    KwCmnPointer<QxServerSubscription> made() {
        KwCmnPointer<QxServerSubscription> s(new QxServerSubscription());
        m_subscriptions.push_back(s);
        return s;
    }
    // A created subscription: interval 100 ms, lifetime 30, keep-alive 10.
    KwCmnPointer<QxServerSubscription> created(unsigned int id = 7) {
        KwCmnPointer<QxServerSubscription> s = made();
        // EXPECT, since a fatal ASSERT cannot stand in a function that returns a value; the caller
        // gets the subscription even when create() fails.
        EXPECT_EQ(code(s->create(m_session.get(), id, 100, 30, 10, 0, 0, true)), OpcUa_Good);
        return s;
    }
    // The distance from start tick to due tick: a timer started at 1000 and due at 1100 gives 100.
    static unsigned int Period(const QxServerSubscription& s) {
        return s.getPublishingTimer()->getDueTick() - s.getPublishingTimer()->getStartTick();
    }

    LogCapture m_log;
    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerSession> m_session;
    std::vector<KwCmnPointer<QxServerSubscription>> m_subscriptions;
};

// ------------------------------------------------------------ publishing cycle and collection

class PublishingCycle : public SubscriptionObject {
protected:
    // A created subscription (keep-alive 3, lifetime 9, limit as given) with its item list empty.
    KwCmnPointer<QxServerSubscription> cycling(unsigned int limit = 0) {
        KwCmnPointer<QxServerSubscription> s = made();
        // Lifetime 9 is three times the keep-alive count 3, the smallest ratio OPC UA allows;
        // created() has the same ratio with 30 and 10.
        EXPECT_EQ(code(s->create(m_session.get(), 30, 100, 9, 3, limit, 0, true)), OpcUa_Good);
        return s;
    }
    // An item of the subscription whose rights are checked; the caller may queue values.
    KwCmnPointer<HandleItem> item(QxServerSubscription* s, unsigned int handle,
                                  unsigned int mode = QxServerMonitoredItem::cModeReporting,
                                  unsigned int timestamps = 3) {
        // The id comes from the subscription itself, while the handle is the caller's, so a test
        // can recognise its items by handle.
        KwCmnPointer<HandleItem> made(new HandleItem(s->getNextFreeMonitoredItemSubscriptionId(), handle, mode, timestamps));
        made->setSubscription(s);
        EXPECT_EQ(code(s->addMonitoredItem(made.get())), OpcUa_Good);
        made->checkUserPermission(nullptr);
        m_items.push_back(made);
        return made;
    }
    // Puts a value into the item's queue without writing to a variable: a report is prepared from
    // the value, then enqueued. A failed ASSERT leaves only this function; the test body goes on
    // unless it checks for the failure.
    static void queue(HandleItem* item, int value) {
        DataValueStruct v;
        v.m_value.setInt32(value);
        // One call to utcNow() serves both fields, so source and server time are equal.
        v.m_sourceTimestamp = v.m_serverTimestamp = DateTimeStruct::utcNow();
        v.m_sourcePicoseconds = v.m_serverPicoseconds = 7;
        DataValueReport* report = item->prepareReport(v);
        ASSERT_NE(report, nullptr);
        ASSERT_TRUE(item->enqueueDataModification(report));
        item->updateAttentionState();  // as the item's own value path does after queueing
    }
    // The values of a message's data changes, in order.
    static std::vector<int> Values(const ServerNotificationMessage& m) {
        std::vector<int> values;
        // Read as Int32 because queue() stores Int32 values.
        for (const MonitoredItemNotification* n : DataRecords(m))
            values.push_back(n->m_dataValue.m_value.getInt32());
        return values;
    }
    void TearDown() override {
        // The fixture's item references go first, before the base class closes the subscriptions
        // those items belong to.
        m_items.clear();
        SubscriptionObject::TearDown();
    }
    std::vector<KwCmnPointer<HandleItem>> m_items;
};

#endif
