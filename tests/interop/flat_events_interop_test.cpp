/* A server driven through the flat functions raises events by hand: an event
 * notification made, filled and reported with flat functions; an alarm
 * enabled, activated, shelved and unshelved with flat functions and reported
 * after each step; and values fed into the client's data item, found through
 * the session, subscription and item lists, with
 * QxSMonitoredItemReportDataChange. node-opcua subscribes and sees them. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConditionApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEndpointApi.h"
#include "capi/QxServerEventApi.h"
#include "capi/QxServerEventProperties.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/QxServerSessionApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservermonitoreditemstransaction.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "examples/core_server/standin_requests.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace flat_events_interop_test {

namespace {

// Checks that events and values raised inside a running server reach a subscribed client. The main
// thread builds a variable, an alarm and a notification, opens the endpoint and then waits in the
// client script. Meanwhile a driver thread reports and feeds in a loop, because it can't know when
// the client has subscribed. Callbacks and driver leave their results in atomic variables, which
// the main thread checks after the script has ended and the driver has been joined. Only then is
// the server taken down.
const char* const kUri = "urn:ostrik:flat:events";

using FlatServerSetup::Slot;

/* The windows the core opens around its callbacks: the session's timeout
 * and the subscription's interval are revised there through flat functions. */
std::atomic<unsigned int> g_timeoutRevised{0xFFFFFFFFu};
// Both start at a code other than 0, so a callback that never ran can't look like a successful
// revision in the final checks.
std::atomic<unsigned int> g_intervalRevised{0xFFFFFFFFu};
// The session is accepted whatever the revision answers; a refused timeout shows up in the check
// after the run, not as a failed connection.
unsigned int AcceptSession(void*, void* session) {
    g_timeoutRevised = QxSSessionSetTimeout(session, 20000);
    return OpcUa_Good;
}
// Serves the create slot and the modify slot alike, so the stored result is that of the latest
// call.
unsigned int AcceptSubscription(void* subscription) {
    g_intervalRevised = QxSSubscriptionSetPublishingInterval(subscription, 200);
    return OpcUa_Good;
}
using FlatServerSetup::CompleteRequest;
// Serves the create, modify and delete slots of monitored items. Each request is completed first
// and its reference given back after that, so it must not be touched once released.
// CompleteRequest, used for deleted subscriptions, completes without releasing.
unsigned int CompleteRequests(void*, unsigned int count, void** requests) {
    for (unsigned int i = 0; i < count; ++i) {
        QxServerDataRequest* request = static_cast<QxServerDataRequest*>(requests[i]);
        request->complete_API();
        request->release();
    }
    return OpcUa_Good;
}
// Fills one entry per item, count in all, with the same provider value, whatever the item is.
unsigned int CurrentValues(void*, unsigned int count, QxServerMonitoredItem**, tagEnumInitialValueProvider* providers) {
    for (unsigned int i = 0; i < count; ++i) providers[i] = static_cast<tagEnumInitialValueProvider>(0);
    return OpcUa_Good;
}

using FlatServerSetup::Name;
using FlatServerSetup::Numeric;

// Feeds the value into every data item on the variable's Value, found through the flat lists.
unsigned int FeedItems(void* endpoint, const NodeIdStruct& variable, double value) {
    DataValueStruct dataValue;
    dataValue.m_value.setDouble(value);
    // The value is stamped once, so all items fed by one call carry the same source and server
    // time.
    dataValue.m_sourceTimestamp = dataValue.m_serverTimestamp = DateTimeStruct::utcNow();
    unsigned int fed = 0, sessionCount = 0;
    void** sessions = nullptr;
    // Nothing has been handed over at this point, so there is nothing to release on the way out.
    if (QxSEndpointGetSessions(endpoint, &sessionCount, &sessions) != 0) return 0;
    for (unsigned int s = 0; s < sessionCount; ++s) {
        unsigned int subscriptionCount = 0;
        void** subscriptions = nullptr;
        // The lists are fetched anew on each call, since sessions and subscriptions come and go
        // with the client. If one list can't be had, that branch is skipped, but its parent handle
        // is still released below.
        if (QxSSessionGetSubscriptions(sessions[s], &subscriptionCount, &subscriptions) == 0) {
            for (unsigned int u = 0; u < subscriptionCount; ++u) {
                unsigned int itemCount = 0;
                void** items = nullptr;
                if (QxSSubscriptionGetMonitoredItems(subscriptions[u], &itemCount, &items) == 0) {
                    for (unsigned int i = 0; i < itemCount; ++i) {
                        unsigned int attribute = 0;
                        const NodeIdStruct* id = QxSMonitoredItemGetNodeIdHandle(items[i]);
                        // Attribute 13 is Value, so the client's event item, which watches another
                        // attribute, is passed over. The order matters: the id is tested for null
                        // before it is compared, and the report is made only for a match. Only
                        // accepted reports are counted.
                        if (QxSMonitoredItemGetAttributeId(items[i], &attribute) == 0 && attribute == 13 &&
                            id != nullptr && *id == variable &&
                            QxSMonitoredItemReportDataChange(items[i], &dataValue, false) == 0)
                            ++fed;
                        // Ownership has two levels: each handle in a list is released by itself,
                        // then the array that held them is freed. The id read above is not used
                        // after this release.
                        QxBRelease(items[i]);
                    }
                    QxFreeMemory(items);
                }
                QxBRelease(subscriptions[u]);
            }
            QxFreeMemory(subscriptions);
        }
        QxBRelease(sessions[s]);
    }
    QxFreeMemory(sessions);
    return fed;
}

TEST(FlatEventsInterop, EventsAnAlarmAndFedValuesReachNodeOpcua) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    std::string dir;
    FlatServerSetup::PrepareFolder("ostrik_flat_events_", &dir);
    if (HasFatalFailure()) return;

    QxServerCallbackFunctions slots = {};
    FlatServerSetup::AnonymousReadSlots(slots);
    // Overrides the session slot that AnonymousReadSlots has just filled, so it has to come after
    // that call.
    slots.m_QxSEndpointOnCreateSession = Slot<QxServerEndpoint::OnCreateSessionFunction>(&AcceptSession);
    // Slot casts the function pointer, so the compiler can't compare it with what the server will
    // call. Spelling out the type at least makes it check the function given here.
    slots.m_QxSSubscriptionOnCreate = Slot<unsigned int (*)(void*)>(&AcceptSubscription);
    slots.m_QxSSubscriptionOnModify = Slot<unsigned int (*)(void*)>(&AcceptSubscription);
    slots.m_QxSSubscriptionHandleDelete = Slot<void (*)(void*, void*)>(&CompleteRequest);
    slots.m_QxSSubscriptionOnProvideInitialValues = &CurrentValues;
    slots.m_QxSSubscriptionHandleCreateMonitoredItems = Slot<unsigned int (*)(void*, unsigned int, void**)>(&CompleteRequests);
    slots.m_QxSSubscriptionHandleModifyMonitoredItems = Slot<unsigned int (*)(void*, unsigned int, void**)>(&CompleteRequests);
    slots.m_QxSSubscriptionHandleDeleteMonitoredItems = Slot<unsigned int (*)(void*, unsigned int, void**)>(&CompleteRequests);
    slots.m_QxSBrowseTransactionHandleRequests = &FlatServerSetup::BrowseFromAddressSpace;
    slots.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = &FlatServerSetup::TranslateInAddressSpace;
    ASSERT_EQ(QxServerAdvise(&slots), 0u);

    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    FlatServerSetup::Initialize(application, dir, "urn:ostrik:flat");
    if (HasFatalFailure()) return;
    unsigned int status = 0xFFFFFFFFu;
    void* root = QxSAddressSpaceRootGetHandle(true);
    ASSERT_NE(root, nullptr);
    unsigned short ns = 0;
    ASSERT_EQ(QxSAddressSpaceRootAddNamespace(root, kUri, &ns, &status), 0u);
    ASSERT_EQ(status, 0u);
    void* objects = nullptr;
    ASSERT_EQ(QxSAddressSpaceRootGetObjectsFolder(root, &objects), 0u);
    const NodeIdStruct organizes = Numeric(0, 35);

    // The variable whose data item is fed by hand.
    const NodeIdStruct levelId = Numeric(ns, 1);
    const NodeIdStruct baseDataVariableType = Numeric(0, 63);
    void* level = nullptr;
    ASSERT_EQ(QxSBaseNodeCreateVariableInstance(&levelId, &baseDataVariableType, &level, false), 0u);
    Name(level, ns, 1, "Level");
    const NodeIdStruct doubleType = Numeric(0, 11);
    ASSERT_EQ(QxSVariableSetDataType(level, &doubleType, true), 0u);
    // Rank -1 means a scalar and access level 1 means read only, so the client can't write the
    // variable and new values come from the server side.
    ASSERT_EQ(QxSVariableSetValueRank(level, -1), 0u);
    ASSERT_EQ(QxSVariableSetAccessLevel(level, 1), 0u);
    DataValueStruct first;
    // The starting value has a single digit on purpose for the check at the end: fed values begin
    // at 100, so the two can't be confused.
    first.m_value.setDouble(1);
    ASSERT_EQ(QxSVariableSetDataValue(level, &first), 0u);
    ASSERT_EQ(QxSBaseNodeInsert(level, &status), 0u);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(QxSBaseNodeAddReference(objects, &organizes, level, &status), 0u);
    ASSERT_EQ(status, 0u);

    // The alarm: an instance of AlarmConditionType, its source the Server object.
    void* alarm = QxSAlarmCondition_Internal_Construct(nullptr, true);
    ASSERT_NE(alarm, nullptr);
    Name(alarm, ns, 2, "LevelAlarm");
    const NodeIdStruct alarmType = Numeric(0, 2915);
    // Init with AlarmConditionType, i=2915, comes before the active state and the shelving state
    // machine are asked for. The driver changes the alarm through these two child handles.
    ASSERT_EQ(QxSBaseNodeInit(alarm, &alarmType, &status), 0u);
    ASSERT_EQ(status, 0u);
    void* activeState = nullptr;
    ASSERT_EQ(QxSAlarmConditionGetActiveStateVar(alarm, &activeState), 0u);
    ASSERT_NE(activeState, nullptr);
    void* shelving = nullptr;
    ASSERT_EQ(QxSAlarmConditionGetShelvingState(alarm, &shelving), 0u);
    ASSERT_NE(shelving, nullptr);

    // One notification object is made here and reused for all reports of the driver.
    void* notification = QxSBaseEventNotification_Internal_Construct(nullptr, true);
    ASSERT_NE(notification, nullptr);

    ASSERT_EQ(QxBApplicationStart(application, &status), 0u);
    ASSERT_EQ(status, 0u);
    void* endpoint = nullptr;
    std::string url;
    FlatServerSetup::OpenNoneEndpoint(application, &endpoint, &url);
    if (HasFatalFailure()) return;

    // Reset just before the client starts, so the results checked later come from its own session
    // and subscription.
    g_timeoutRevised = g_intervalRevised = 0xFFFFFFFFu;
    /* While the client runs: every 100 ms the notification is reported, the
     * alarm takes its next step (enabled and active, timed shelved,
     * unshelved) and is reported, and the next value is fed. */
    std::atomic<bool> stop{false};
    std::atomic<unsigned int> notificationFailures{0}, alarmFailures{0}, fed{0};
    // The lambda holds the locals by reference, and destroying a thread that is still joinable
    // ends the program. So nothing between here and the join may leave the test early, which is
    // why no ASSERT stands there.
    std::thread driver([&] {
        const NodeIdStruct baseEventType = Numeric(0, 2041);
        const QualifiedNameStruct messageName("Message", 0);
        ValueStruct message;
        message.setLocalizedText(LocalizedTextStruct("flat notification", "en"), false);
        // The driver has its own status variable, so it doesn't share the one of the main thread.
        unsigned int s = 0;
        // Enabled once; then active; each cycle shelves and unshelves.
        QxSConditionEnable(alarm, &s);
        if (s != 0) ++alarmFailures;
        QxSTwoStateVariableSetCurrentState(activeState, true, &s);
        if (s != 0) ++alarmFailures;
        for (unsigned int step = 0; !stop.load(); ++step) {
            // Each round begins with Init and sets Message after it, so the text doesn't depend on
            // what Init does to properties from the round before.
            QxSBaseEventNotificationInit(notification, &baseEventType, &s);
            if (s != 0) ++notificationFailures;
            QxSBaseEventNotificationSetProperty(notification, &messageName, &message, &s);
            if (s != 0) ++notificationFailures;
            QxSIBaseEventReport(notification, nullptr, &s);
            if (s != 0) ++notificationFailures;

            // Step 0 shelves, step 1 unshelves, step 2 shelves again, so an unshelve always
            // follows a shelve. The shelving time of 60000 ms is far longer than the pause between
            // steps, so it isn't meant to run out by itself.
            if (step % 2 == 0) {
                QxSShelvedStateMachineTimeShelve(shelving, 60000, &s);
            } else {
                QxSShelvedStateMachineUnshelve(shelving, &s);
            }
            if (s != 0) ++alarmFailures;
            // Reported after the change, so that the event shows the new shelving state.
            QxSIBaseEventReport(alarm, nullptr, &s);
            if (s != 0) ++alarmFailures;

            // Step 0 feeds 100, step 7 feeds 107. Each value differs from the one before, so it
            // counts as a change. Rounds before the client has its item add 0, which is no
            // failure.
            fed += FeedItems(endpoint, levelId, 100.0 + step);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    const std::string alarmText = "ns=" + std::to_string(ns) + ";i=2";
    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"flat_events_client.js", url + " " + StackServer::Quoted(dir + "/client") + " ns=" +
                                                            std::to_string(ns) + ";i=1 " + alarmText,
                               ""}})
            .front();
    // The driver must be finished before its counters are judged and before the handles it uses
    // are released.
    stop = true;
    driver.join();
    const std::string seen = NodePeer::Joined(lines);
    EXPECT_TRUE(NodePeer::Has(seen, "\"done\":true")) << seen;
    // A 0 here proves two things: the callback ran, and the call made inside it was accepted.
    EXPECT_EQ(g_timeoutRevised.load(), 0u);
    EXPECT_EQ(g_intervalRevised.load(), 0u);
    EXPECT_EQ(notificationFailures.load(), 0u);
    EXPECT_EQ(alarmFailures.load(), 0u);
    // Only a lower bound can be checked, as the number of rounds depends on how long the script
    // takes.
    EXPECT_GT(fed.load(), 0u);
    // The notification: Severity 1, SourceNode the Server object, a 16-byte EventId.
    EXPECT_TRUE(NodePeer::Has(seen, "\"idLength\":16,\"type\":\"ns=0;i=2041\",\"source\":\"ns=0;i=2253\","
                                    "\"severity\":1,\"message\":\"flat notification\""))
        << seen;
    // The first two parts stay true because the driver enables and activates the alarm once and
    // never undoes it; only the shelving part alternates.
    EXPECT_TRUE(NodePeer::Has(seen, "\"true/true/TimedShelved\"")) << seen;
    EXPECT_TRUE(NodePeer::Has(seen, "\"true/true/Unshelved\"")) << seen;
    EXPECT_TRUE(NodePeer::Has(seen, "\"values\":[")) << seen;
    // A fed value is 100 + the driver's step; on a loaded machine the first one seen may be a late step,
    // past 199 when the script's start took over ten seconds (seen at a load of 40).
    bool fedValueSeen = false;
    // Matches a number of at least three digits before the decimal point, standing between
    // brackets or commas. In [1,100,101] the 1 is too short, and ,100, matches.
    static const std::regex fedValue("[\\[,][1-9][0-9]{2,}(\\.[0-9]+)?[,\\]]");
    // The result is assigned, not accumulated, so if several lines hold values the last one
    // decides.
    for (const std::string& line : lines)
        if (NodePeer::Has(line, "\"values\":[")) fedValueSeen = std::regex_search(line, fedValue);
    EXPECT_TRUE(fedValueSeen) << seen;

    ASSERT_EQ(QxBApplicationStop(application, &status), 0u);
    ASSERT_EQ(QxBApplicationUninitialize(application, &status), 0u);
    QxBRelease(endpoint);
    // The child handles of the alarm, activeState and shelving, were handed out by their getters
    // and are released one by one like the nodes made here.
    for (void* node : {level, objects, alarm, activeState, shelving, notification}) QxBRelease(node);
    QxSAddressSpaceRootReleaseHandle(root);
    QxBApplicationReleaseHandle(application);
    const QxServerCallbackFunctions none = {};
    // The callbacks of this case are taken out of the table before the statics go down.
    QxServerAdvise(&none);
    Statics::uninit();
    FlatServerSetup::RemoveFolder(dir);
}

}  // namespace

}  // namespace flat_events_interop_test
