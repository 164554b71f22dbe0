// The redundant monitored item and the redundant subscription's items: settings, per-server items by
// mode and primary, what each server is sent to bring them in line (over a stack that records the item
// services per session), statuses, ids and membership, the delivery of reports with the server index,
// the callback proxies, triggering links on every server, and setters racing the subscription's removal.
// Objects are made with the static proxies, as the flat interface makes them.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <future>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/client/qxclientredundantsubscriptionapicallbackproxy.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/datavaluestruct.h"
#include "core/types/servicestructs.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientredundantmonitoreditem_test {

namespace {

// Passed as the primary index it means no server is primary. The tests also expect it from
// getPrimaryServerIndex_API on an item outside a subscription, and as the index in a report from a
// plain item that is no longer listed.
const unsigned int kNone = 0xFFFFFFFEu;
// Given in place of a server index, it asks for whichever server is primary at that moment.
// Without a primary, getId_API then answers BadInvalidState and leaves its output as it was.
const unsigned int kPrimary = 0xFFFFFFFFu;

// The case tables hold plain numbers, cast here: 1 is cold, 2 warm and 3 hot, as the
// primary-switch test labels them.
tagEnumRedundancySupport Mode(unsigned int mode) { return static_cast<tagEnumRedundancySupport>(mode); }
// In the numbers used below, 0 is disabled, 1 sampling and 2 reporting.
tagEnumMonitoringMode Monitoring(unsigned int mode) { return static_cast<tagEnumMonitoringMode>(mode); }

// Counts records, not occurrences: a message that holds the piece twice still adds one.
size_t Count(LogCapture& log, const std::string& piece) {
    size_t count = 0;
    for (const CapturedRecord& record : log.records())
        if (record.message.find(piece) != std::string::npos) ++count;
    return count;
}

/* The item services of every session, recorded in order; creates answer Good
 * (an id each) unless a session's whole call or one client handle is
 * refused. Locks as the adapter does: only its own record, never while an
 * item is written. */
class StubStack : public FoundationStack {
public:
    // One service call as the stub saw it. The handles are client handles in call order, except
    // for deletes, which store zeros because only their number is compared. The mode has a meaning
    // for "mode" records alone; the others carry 0.
    struct Call {
        std::string service;
        QxClientSession* session;
        std::vector<unsigned int> handles;
        unsigned int mode;
    };
    using FoundationStack::clientDeleteMonitoredItems;

    // Creating a plain subscription fails here for every session, so the tests see only what
    // happens to the items. A deep connect of the redundant subscription still sends its item
    // services.
    tagEnumStatusCode clientConnectSubscription(QxClientSession*, QxClientSubscription*, bool, bool*) override {
        return QxStatus(OpcUa_BadInvalidState);
    }
    // Works in two steps: under the lock it records the call and decides an outcome and an id per
    // item, then with the lock released it writes the ids into the accepted items.
    tagEnumStatusCode clientConnectMonitoredItems(QxClientSession* session, QxClientSubscription*,
                                                  std::vector<QxClientMonitoredItem*> items,
                                                  std::vector<tagEnumStatusCode>& results) override {
        results.clear();
        std::vector<unsigned int> ids;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            record("create", session, items.size(), items.data(), 0);
            auto failed = failCreate.find(session);
            // A whole-call failure returns with the results empty and no item touched, yet the
            // call is already recorded, so a test sees the attempt.
            if (failed != failCreate.end()) return failed->second;
            for (QxClientMonitoredItem* item : items) {
                // The refusal is looked up by session and client handle together, because the same
                // redundant item has the same handle on each server and only one server may be
                // meant to refuse it.
                auto refused = refuse.find({session, item->getClientHandle()});
                results.push_back(refused == refuse.end() ? QxStatus(OpcUa_Good) : refused->second);
                // An id is pushed for a refused item too, which keeps ids[i] in step with
                // items[i]; the number is simply used up.
                ids.push_back(++m_nextId);
            }
        }
        // On a fresh stub two accepted items get 1001 with 250.0 and 1002 with 251.0. If the first
        // is refused, the second still gets 1002 and 251.0, and the first is left uncreated.
        for (size_t i = 0; i < items.size(); ++i)
            if (!QxStatusIsBad(results[i])) items[i]->setCreated(ids[i], 250.0 + i, 7);
        return QxStatus(OpcUa_Good);
    }
    // The server-side ids are ignored. Each delete answers Good for as many items as the count
    // says.
    tagEnumStatusCode clientDeleteMonitoredItems(QxClientSession* session, unsigned int, int count, unsigned int*,
                                                 std::vector<tagEnumStatusCode>& results) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Zeros stand in for the handles so that calls(), which prints the length of this list,
        // shows the right number of items.
        calls.push_back({"delete", session, std::vector<unsigned int>(static_cast<size_t>(count), 0u), 0});
        results.assign(static_cast<size_t>(count), QxStatus(OpcUa_Good));
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode clientSetMonitoringMode(QxClientSession* session, QxClientSubscription*, unsigned int count,
                                              QxClientMonitoredItem** items, tagEnumMonitoringMode mode,
                                              std::vector<tagEnumStatusCode>& results) override {
        // The hook runs before the lock is taken and before the call is recorded. While it blocks,
        // other sessions' calls and take() go on, and the blocked call does not show in the record
        // yet; the stopped-primary test relies on both.
        if (duringMode) duringMode(session);  // a server that stops answering holds the call here
        std::lock_guard<std::mutex> guard(m_mutex);
        record("mode", session, count, items, static_cast<unsigned int>(mode));
        results.assign(count, QxStatus(OpcUa_Good));
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode clientUpdateMonitoredItems(QxClientSession* session, QxClientSubscription*, unsigned int count,
                                                 QxClientMonitoredItem** items) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Recorded before the failure is looked up, so a failed update still appears and a test
        // can tell a failed call from one that was never sent.
        record("update", session, count, items, 0);
        auto failed = failUpdate.find(session);
        return failed == failUpdate.end() ? QxStatus(OpcUa_Good) : failed->second;
    }
    tagEnumStatusCode clientSetTriggering(QxClientSession* session, QxClientSubscription*,
                                          QxClientMonitoredItem* triggering, unsigned long addCount,
                                          QxClientMonitoredItem** addItems, unsigned long removeCount,
                                          QxClientMonitoredItem** removeItems, std::vector<tagEnumStatusCode>& addResults,
                                          std::vector<tagEnumStatusCode>& removeResults) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The triggering item's handle becomes part of the service name, and this record is made
        // even with nothing to add. Removing one link therefore shows as a "link" record with 0
        // items followed by "unlink" with 1.
        record("link " + std::to_string(triggering->getClientHandle()), session, addCount, addItems, 0);
        if (removeCount != 0) record("unlink", session, removeCount, removeItems, 0);
        addResults.assign(addCount, QxStatus(OpcUa_Good));
        removeResults.assign(removeCount, QxStatus(OpcUa_Good));
        return QxStatus(OpcUa_Good);
    }

    // Hands over the record and leaves it empty, so each check sees only the calls made since the
    // one before.
    std::vector<Call> take() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<Call> out;
        out.swap(calls);
        return out;
    }

    // Keyed by session: a session found here fails its whole call. The service calls read these
    // maps under the stub's lock, but the tests fill them directly, so change them only while no
    // service call is running.
    std::map<QxClientSession*, tagEnumStatusCode> failCreate, failUpdate;
    // Runs on the caller's thread at the start of each SetMonitoringMode, with no lock of the stub held.
    std::function<void(QxClientSession*)> duringMode;
    // Refuses a single item on a single server. It is consulted only when the session's whole call
    // is not set to fail.
    std::map<std::pair<QxClientSession*, unsigned int>, tagEnumStatusCode> refuse;

private:
    // The caller must hold m_mutex already; it is not recursive, so locking again here would hang
    // or worse. The items must not be null, as each one's handle is read.
    void record(const std::string& service, QxClientSession* session, size_t count, QxClientMonitoredItem** items,
                unsigned int mode) {
        Call call{service, session, {}, mode};
        for (size_t i = 0; i < count; ++i) call.handles.push_back(items[i]->getClientHandle());
        calls.push_back(call);
    }
    std::mutex m_mutex;
    std::vector<Call> calls;
    // One counter serves all sessions, so an item has a different id on each server and a test can
    // tell whose id was answered.
    unsigned int m_nextId = 1000;
};

// What the subscription's observer received: one line per report.
class SubscriptionObserver : public IClientRedundantSubscriptionCallback {
public:
    // The observer is a local variable of a test, so references taken on it must not count and
    // must never free it.
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    // The flag is written as 0 or 1: a lost connection of server 2 gives "state 0 @2".
    void onStateChange(QxClientRedundantSubscription*, bool connected, unsigned int serverIndex) override {
        add("state " + std::to_string(connected) + " @" + std::to_string(serverIndex));
    }
    void onError(QxClientRedundantSubscription*, tagEnumStatusCode status, unsigned int serverIndex) override {
        add("error " + std::to_string(code(status)) + " @" + std::to_string(serverIndex));
    }
    // A null item, which the subscription passes for a plain item it cannot match, becomes "-".
    // Items and values have separate counts and separate loops, so a mismatch would show. Items 5,
    // none and 6 with values 10 to 12 from server 2 give "data @2 5 - 6 | 10 11 12".
    void onDataChange(QxClientRedundantSubscription*, unsigned int count, QxClientRedundantMonitoredItem** items,
                      unsigned int valueCount, DataValueStruct* values, unsigned int serverIndex) override {
        std::string line = "data @" + std::to_string(serverIndex);
        for (unsigned int k = 0; k < count; ++k)
            line += items[k] == nullptr ? " -" : " " + std::to_string(items[k]->getClientSideId());
        line += " |";
        for (unsigned int k = 0; k < valueCount; ++k) line += " " + std::to_string(values[k].m_value.getUInt32());
        add(line);
    }
    // Only the two counts and the server index are kept; neither the items nor the event fields
    // are looked at.
    void onEventsReceived(QxClientRedundantSubscription*, unsigned int count, QxClientRedundantMonitoredItem**,
                          unsigned int listCount, EventFieldListStruct*, unsigned int serverIndex) override {
        add("events " + std::to_string(count) + "/" + std::to_string(listCount) + " @" + std::to_string(serverIndex));
    }
    // Locked because reports can come from a thread other than the test's own, as in the
    // stopped-primary test.
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(line);
    }
    // Returns a copy made under the lock, so the caller can compare it while further reports
    // arrive.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

// What the proxies' tables received.
struct Table {
    // These are static because the callback tables hold plain function pointers, which carry no
    // object. The item is reduced to 1 for a non-null pointer and 0 for null.
    static void itemState(void* item, bool connected, unsigned int index) {
        add("item " + std::to_string(reinterpret_cast<uintptr_t>(item) != 0) + " state " + std::to_string(connected) +
            " @" + std::to_string(index));
    }
    static void itemError(void*, unsigned int status, unsigned int index) {
        add("item error " + std::to_string(status) + " @" + std::to_string(index));
    }
    // Keeps the number of items and of values, not their contents, so it also accepts the null
    // arrays that the advise test passes with counts of 0.
    static void data(void*, unsigned int count, void**, unsigned int valueCount, DataValueStruct*, unsigned int index) {
        add("data " + std::to_string(count) + "/" + std::to_string(valueCount) + " @" + std::to_string(index));
    }
    static void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(line);
    }
    static std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex);
        return seen;
    }
    static std::mutex mutex;
    // Lives as long as the program and is not emptied by the fixture, so a test that reads it
    // clears it first.
    static std::vector<std::string> seen;
};
std::mutex Table::mutex;
std::vector<std::string> Table::seen;

// Makes an item outside any subscription, so the setters only store. The sampling interval of 100
// is relied on later: it shows that a per-server item made afterwards receives the stored
// settings.
KwCmnPointer<QxClientRedundantMonitoredItem> NewItem(unsigned int node, unsigned int mode = 2) {
    KwCmnPointer<QxClientRedundantMonitoredItem> item(
        new QxClientRedundantMonitoredItem(nullptr, &s_QxClientRedundantMonitoredItemApiCallbacks));
    NodeIdStruct id;
    id.setNumeric_API(2, node);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(code(item->setNodeId_API(&id)), OpcUa_Good);
    EXPECT_EQ(code(item->setSamplingInterval_API(100)), OpcUa_Good);
    EXPECT_EQ(code(item->setMonitoringMode(Monitoring(mode))), OpcUa_Good);
    return item;
}

// Looks up the plain item that stands for the redundant item on one server. The returned pointer
// keeps that plain item usable after the redundant item has dropped it, which several tests need
// for comparing before and after.
KwCmnPointer<QxClientMonitoredItem> PerServer(QxClientRedundantMonitoredItem& item, unsigned int index) {
    KwCmnPointer<QxClientMonitoredItem> plain;
    EXPECT_EQ(code(item.getItemByServerIndex(index, plain)), OpcUa_Good) << index;
    return plain;
}

class RedundantItemTest : public testing::Test {
protected:
    // The dispatcher must be running before a test posts events, and the stub must be installed
    // before the first subscription is built, or the item services would go to the former stack.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        // Kept so that TearDown can put the same stack back for the tests that follow.
        previous = FoundationStack::installedInstance();
        stack = new StubStack();
        FoundationStack::replaceInstance(stack.get());
        // Both proxies are static objects shared by the whole program. Emptying their tables here
        // means a report reaches a test's functions only if that test has set them.
        s_QxClientRedundantMonitoredItemApiCallbacks.resetTargetFunctions();
        s_QxClientRedundantSubscriptionApiCallbacks.resetTargetFunctions();
    }
    // Takes things down from the outside in: subscription, items, sessions, then the dispatcher,
    // and only then the stub. Whatever the earlier steps still send therefore meets the stub and
    // not the former stack.
    void TearDown() override {
        // Some tests never make a subscription, and the race test has already let its own go, so
        // the pointer may be null here.
        if (!subscription.isNull()) subscription->clear();
        subscription = nullptr;
        items.clear();
        sessions.clear();
        QxEventDispatcher::destroy();
        FoundationStack::replaceInstance(previous.get());
        previous = nullptr;
        stack = nullptr;
        s_QxClientRedundantMonitoredItemApiCallbacks.resetTargetFunctions();
        s_QxClientRedundantSubscriptionApiCallbacks.resetTargetFunctions();
        Statics::uninit();
    }
    // n servers (sessions that never connect), a subscription over them and `count` items in it.
    void build(unsigned int mode, unsigned int primary, size_t count, unsigned int servers = 3,
               IClientRedundantSubscriptionCallback* observer = &s_QxClientRedundantSubscriptionApiCallbacks) {
        // Some tests call this once per table row, so what the last row left is replaced. Those
        // rows clear their subscription first.
        sessions.clear();
        for (unsigned int i = 0; i < servers; ++i) sessions.push_back(new QxClientSession());
        subscription = new QxClientRedundantSubscription(nullptr, observer);
        // The servers are set before the items join, since an item gets its per-server items for
        // the servers known at that time.
        ASSERT_EQ(code(subscription->setRedundancyInformation(Mode(mode), plain(), primary)), OpcUa_Good);
        items.clear();
        std::vector<QxClientRedundantMonitoredItem*> list;
        for (size_t k = 0; k < count; ++k) {
            items.push_back(NewItem(static_cast<unsigned int>(k + 1)));
            // The list holds bare pointers; the fixture's items vector is what keeps the objects
            // alive.
            list.push_back(items.back().get());
        }
        // With a count of 0 the list is empty and the call must still answer Good; the
        // refusing-server test starts that way and adds its own item.
        ASSERT_EQ(code(subscription->addMonitoredItems_API(static_cast<unsigned int>(list.size()), list.data())),
                  OpcUa_Good);
    }
    // The position in this vector is the server index, so the order of sessions decides which
    // server each primary index means. Ownership stays with the fixture.
    std::vector<QxClientSession*> plain() const {
        std::vector<QxClientSession*> out;
        for (const KwCmnPointer<QxClientSession>& s : sessions) out.push_back(s.get());
        return out;
    }
    // Bare pointers in the order the items were built, valid only while something still holds the
    // items.
    std::vector<QxClientRedundantMonitoredItem*> list() const {
        std::vector<QxClientRedundantMonitoredItem*> out;
        for (const KwCmnPointer<QxClientRedundantMonitoredItem>& item : items) out.push_back(item.get());
        return out;
    }
    // Connects all the fixture's items in one call. The per-item outcomes go to the caller's
    // vector if one is given and are dropped otherwise; the return value is the answer of the
    // whole call.
    tagEnumStatusCode connect(std::vector<tagEnumStatusCode>* statuses = nullptr) {
        std::vector<tagEnumStatusCode> local;
        std::vector<QxClientRedundantMonitoredItem*> all = list();
        return subscription->connectMonitoredItems(all.size(), all.data(), statuses != nullptr ? *statuses : local);
    }
    // The recorded calls as "server:service[mode]:count".
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        // Taking empties the stub's record, so a bare calls() in a test serves to discard what the
        // set-up sent.
        for (const StubStack::Call& call : stack->take()) {
            // A session that is no longer in the list ends the search at sessions.size(). With
            // three servers, a delete of one item on a server that has left reads "3:delete:1".
            size_t server = 0;
            while (server < sessions.size() && sessions[server].get() != call.session) ++server;
            std::string line = std::to_string(server) + ":" + call.service;
            // Only mode changes carry their mode in the text: setting one item to reporting on
            // server 0 gives "0:mode2:1".
            if (call.service == "mode") line += std::to_string(call.mode);
            out.push_back(line + ":" + std::to_string(call.handles.size()));
        }
        return out;
    }
    // Stopping the dispatcher is used as the wait for events already posted; restarting it leaves
    // it ready for the rest of the test.
    static void deliver() {
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }

    KwCmnPointer<FoundationStack> previous;
    KwCmnPointer<StubStack> stack;
    // Server index to session. Replacing, reordering or dropping entries and then calling
    // setRedundancyInformation with plain() is how the tests change the set of servers.
    std::vector<KwCmnPointer<QxClientSession>> sessions;
    KwCmnPointer<QxClientRedundantSubscription> subscription;
    std::vector<KwCmnPointer<QxClientRedundantMonitoredItem>> items;
};

}  // namespace

// ---------------------------------------------------------------- the object and its settings

TEST_F(RedundantItemTest, ANewItemHasItsDefaultsAndOnlyTheFilterInForceAnswers) {
    KwCmnPointer<QxClientRedundantMonitoredItem> item(
        new QxClientRedundantMonitoredItem(nullptr, &s_QxClientRedundantMonitoredItemApiCallbacks));
    EXPECT_EQ(item->getApiObjectType(), ApiClassType_ClientRedundantMonitoredItem);
    EXPECT_TRUE(item->isOfType(ApiClassType_ClientRedundantMonitoredItem));
    EXPECT_FALSE(item->isOfType(ApiClassType_ClientMonitoredItem));
    tagEnumAttributeId attribute;
    tagEnumMonitoringMode mode;
    // These three start with values other than the expected defaults, so a getter that answered
    // Good without writing would be caught.
    double interval = 1;
    unsigned int queue = 1;
    bool discard = true;
    ASSERT_EQ(code(item->getAttributeId_API(&attribute)), OpcUa_Good);
    ASSERT_EQ(code(item->getMonitoringMode_API(&mode)), OpcUa_Good);
    ASSERT_EQ(code(item->getSamplingInterval_API(&interval)), OpcUa_Good);
    ASSERT_EQ(code(item->getQueueSize_API(&queue)), OpcUa_Good);
    ASSERT_EQ(code(item->getDiscardOldest_API(&discard)), OpcUa_Good);
    EXPECT_EQ(static_cast<unsigned int>(attribute), 13u);
    EXPECT_EQ(static_cast<unsigned int>(mode), 0u);
    EXPECT_EQ(interval, 0.0);
    EXPECT_EQ(queue, 0u);
    EXPECT_FALSE(discard);
    EXPECT_EQ(item->getPrimaryServerIndex_API(), kNone);
    EXPECT_EQ(code(item->getQueueSize_API(nullptr)), OpcUa_BadInvalidArgument);

    DataChangeFilterStruct values;
    EventFilterStruct events;
    // Only one kind of filter is in force at a time. A new item answers with an empty data change
    // filter and refuses the question for an event filter.
    EXPECT_EQ(code(item->getEventFilter_API(&events)), OpcUa_BadInvalidState);
    ASSERT_EQ(code(item->getDataChangeFilter_API(&values)), OpcUa_Good);
    const DataChangeFilterStruct empty;
    EXPECT_EQ(values.compare(&empty), 0);

    // One select clause is enough to tell the filter that was set from an empty one.
    SimpleAttributeOperandStruct clause;
    clause.m_attributeId = 13;
    EventFilterStruct given;
    ASSERT_EQ(code(given.addSelectClause(clause)), OpcUa_Good);
    ASSERT_EQ(code(item->setEventFilter_API(&given)), OpcUa_Good);
    // Setting the event filter took the data change filter out of force; setting a data change
    // filter below turns it round again.
    EXPECT_EQ(code(item->getDataChangeFilter_API(&values)), OpcUa_BadInvalidState);
    ASSERT_EQ(code(item->getEventFilter_API(&events)), OpcUa_Good);
    EXPECT_EQ(events.m_noOfSelectClauses, 1u);
    DataChangeFilterStruct deadband;
    deadband.m_deadbandType = 1;
    ASSERT_EQ(code(item->setDataChangeFilter_API(&deadband)), OpcUa_Good);
    EXPECT_EQ(code(item->getEventFilter_API(&events)), OpcUa_BadInvalidState);
    ASSERT_EQ(code(item->getDataChangeFilter_API(&values)), OpcUa_Good);
    EXPECT_EQ(values.m_deadbandType, 1);
    // A null filter is refused as an argument; it does not serve to clear the filter in force.
    EXPECT_EQ(code(item->setDataChangeFilter_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(item->setNodeId_API(nullptr)), OpcUa_BadInvalidArgument);
}

TEST_F(RedundantItemTest, ADetachedItemStoresSettingsAndRefusesWorkOnServers) {
    // Mode 1 differs both from a new item's default of 0 and from the 2 that NewItem sets by
    // itself, so the value read back can only be the one given.
    KwCmnPointer<QxClientRedundantMonitoredItem> item = NewItem(5, 1);
    EXPECT_EQ(code(item->setQueueSize_API(9)), OpcUa_Good);
    unsigned int queue = 0;
    item->getQueueSize_API(&queue);
    EXPECT_EQ(queue, 9u);
    tagEnumMonitoringMode mode;
    item->getMonitoringMode_API(&mode);
    EXPECT_EQ(static_cast<unsigned int>(mode), 1u);
    bool connected = true;
    // An unlikely value for the output: it must still be 77 after the refused call.
    unsigned int id = 77;
    double interval = 0;
    EXPECT_EQ(code(item->isConnected_API(0, &connected)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(item->getId_API(kPrimary, &id)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(item->getRevisedSamplingInterval_API(0, &interval)), OpcUa_BadInvalidState);
    // The null output is reported as a bad argument even though the item also has no subscription,
    // which shows that the argument is checked first.
    EXPECT_EQ(code(item->getRevisedQueueSize_API(0, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(id, 77u);
    // Connecting and disconnecting need servers to work on, so without a subscription both are
    // refused.
    EXPECT_EQ(code(item->connect_API()), OpcUa_BadInvalidState);
    EXPECT_EQ(code(item->disconnect_API()), OpcUa_BadInvalidState);
    EXPECT_EQ(item->getSubscription_API(), nullptr);
    // A count of 0 is Good even with a null array and no subscription; a count of 1 with a null
    // array is a bad argument.
    EXPECT_EQ(code(item->addItemsToReport_API(0, nullptr)), OpcUa_Good);
    EXPECT_EQ(code(item->addItemsToReport_API(1, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(item->removeItemsToReport_API(1, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(calls().empty());
}

namespace {

// A per-server item that refuses the sampling interval 13.
class RefusingItem : public QxClientMonitoredItem {
public:
    // Stands in for a server's item whose setter fails, which makes it possible to stop a group
    // setter half way.
    explicit RefusingItem(IClientMonitoredItemCallback* callback) : QxClientMonitoredItem(callback) {}
    tagEnumStatusCode setSamplingInterval_API(double interval) override {
        // Returns before the base setter is reached, so the refused interval is not stored.
        if (interval == 13) return QxStatus(OpcUa_BadOutOfMemory);
        return QxClientMonitoredItem::setSamplingInterval_API(interval);
    }
};

class ItemWithARefusingSecondServer : public QxClientRedundantMonitoredItem {
public:
    // Passes on the same constructor arguments that NewItem uses; only the making of the
    // per-server items differs.
    ItemWithARefusingSecondServer() : QxClientRedundantMonitoredItem(nullptr, &s_QxClientRedundantMonitoredItemApiCallbacks) {}

protected:
    // The redundant item calls this for each per-server item it needs. The second call gives the
    // refusing one, which ends up at index 1 because the items are made in server order.
    QxClientMonitoredItem* makeNonRedundantItem() override {
        // The redundant item is itself the callback of its per-server items, as it must be to
        // receive their reports.
        if (made++ == 1) return new RefusingItem(static_cast<IClientMonitoredItemCallback*>(this));
        return QxClientRedundantMonitoredItem::makeNonRedundantItem();
    }
    int made = 0;
};

}  // namespace

TEST_F(RedundantItemTest, AGroupASetterStopsAtTheFirstRefusingServer) {
    // Three servers and no items, because the item under test is of a special class and joins by
    // hand.
    build(2, 0, 0);
    KwCmnPointer<QxClientRedundantMonitoredItem> item(new ItemWithARefusingSecondServer());
    QxClientRedundantMonitoredItem* raw = item.get();
    // Joining makes the three per-server items through the overridden method.
    ASSERT_EQ(code(subscription->addMonitoredItems_API(1, &raw)), OpcUa_Good);
    // The value 13 is stored in the redundant item, then in server 0's item; server 1's item
    // refuses it and the walk ends there, leaving servers 1 and 2 at their initial 0.0.
    EXPECT_EQ(code(item->setSamplingInterval_API(13)), OpcUa_BadOutOfMemory);
    double interval = 0;
    item->getSamplingInterval_API(&interval);
    // Nothing is rolled back: the redundant item keeps the refused value although the setter
    // answered a failure.
    EXPECT_EQ(interval, 13.0);
    EXPECT_EQ(PerServer(*item, 0)->getSamplingInterval_API(), 13.0);
    EXPECT_EQ(PerServer(*item, 1)->getSamplingInterval_API(), 0.0);
    EXPECT_EQ(PerServer(*item, 2)->getSamplingInterval_API(), 0.0) << "not reached";
    // A later value that every server takes brings the group back in line.
    EXPECT_EQ(code(item->setSamplingInterval_API(20)), OpcUa_Good);
    for (unsigned int i = 0; i < 3; ++i) EXPECT_EQ(PerServer(*item, i)->getSamplingInterval_API(), 20.0) << i;
}

// ---------------------------------------------------------------- per-server items by mode and primary

TEST_F(RedundantItemTest, EachServersItemWantsItsStateAndModeByModeAndPrimary) {
    const unsigned int D = 0, C = 1;  // Disconnected, Connected
    // Each row gives the wanted connection state and monitoring mode per server. Cold connects
    // only the primary; warm connects each server but lets only the primary report; hot has each
    // one report. With mode 2 and primary 1, the states are C, C, C and the modes 0, 2, 0. Without
    // a primary, cold connects nothing and warm leaves each server disabled.
    struct Case {
        unsigned int mode, primary;
        unsigned int target[3], requested[3];
        std::vector<std::string> sent;  // on connect: the primary first, then the others in index order
    } cases[] = {
        {1, 1, {D, C, D}, {0, 2, 0}, {"1:create:2"}},
        {2, 1, {C, C, C}, {0, 2, 0}, {"1:create:2", "0:create:2", "2:create:2"}},
        {3, 1, {C, C, C}, {2, 2, 2}, {"1:create:2", "0:create:2", "2:create:2"}},
        {1, 0, {C, D, D}, {2, 0, 0}, {"0:create:2"}},
        {2, kNone, {C, C, C}, {0, 0, 0}, {"0:create:2", "1:create:2", "2:create:2"}},
        {3, kNone, {C, C, C}, {2, 2, 2}, {"0:create:2", "1:create:2", "2:create:2"}},
        {1, kNone, {D, D, D}, {0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " primary " + std::to_string(c.primary));
        build(c.mode, c.primary, 2);
        EXPECT_EQ(calls(), std::vector<std::string>{}) << "joining sends nothing";
        ASSERT_EQ(code(connect()), OpcUa_Good);
        // Created items start in their requested mode: no mode change is sent.
        EXPECT_EQ(calls(), c.sent);
        for (const KwCmnPointer<QxClientRedundantMonitoredItem>& item : items) {
            // The redundant item itself wants to be connected in every row, even in the cold one
            // without a primary, where none of its per-server items does.
            EXPECT_EQ(item->getConnectionStateTarget(), C);
            EXPECT_EQ(item->getPrimaryServerIndex_API(), c.primary);
            for (unsigned int i = 0; i < 3; ++i) {
                KwCmnPointer<QxClientMonitoredItem> plain = PerServer(*item, i);
                EXPECT_EQ(static_cast<unsigned int>(plain->getConnectionStateTarget()), c.target[i]) << i;
                EXPECT_EQ(static_cast<unsigned int>(plain->getMonitoringMode_API()), c.requested[i]) << i;
                EXPECT_EQ(plain->isConnected_API(), c.target[i] == C) << i;
                // Each server's item carries the redundant item's own id as its client handle;
                // that shared number is what leads a server's report back to the redundant item.
                EXPECT_EQ(plain->getClientHandle(), item->getClientSideId()) << i;
                bool connected = false;
                EXPECT_EQ(code(item->isConnected_API(i, &connected)), OpcUa_Good);
                EXPECT_EQ(connected, c.target[i] == C);
            }
            // The primary's id, none without a primary; an index past the servers is refused.
            unsigned int id = 77;
            // With no primary the call must fail and leave the 77 in place; otherwise it gives the
            // id of the primary's own item, a number above 1000 from the stub.
            EXPECT_EQ(code(item->getId_API(kPrimary, &id)),
                      c.primary == kNone ? OpcUa_BadInvalidState : OpcUa_Good);
            EXPECT_EQ(id, c.primary == kNone ? 77u : PerServer(*item, c.primary)->getMonitoredItemId());
            EXPECT_NE(id, 0u);
            // An index past the last server is a bad argument, while the index of none is a bad
            // state.
            EXPECT_EQ(code(item->getId_API(3, &id)), OpcUa_BadInvalidArgument);
            EXPECT_EQ(code(item->getId_API(kNone, &id)), OpcUa_BadInvalidState);
        }
        // Disconnecting deletes every created item and sends no mode.
        std::vector<std::string> deletes;
        // Keeps the first two characters, so "1:create:2" becomes "1:delete:2". This works for
        // server indexes of one digit.
        for (const std::string& created : c.sent) deletes.push_back(created.substr(0, 2) + "delete:2");
        ASSERT_EQ(code(QxClientRedundantMonitoredItem::disconnectMonitoredItems(list())), OpcUa_Good);
        EXPECT_EQ(calls(), deletes);
        // Cleared while this row's sessions still exist, before the next build replaces them.
        subscription->clear();
    }
}

TEST_F(RedundantItemTest, ANewPrimaryMovesTheModesInWarmAndTheItemsInCold) {
    // The expected calls are written in sorted order, because the test sorts what it recorded
    // before comparing.
    struct Case {
        unsigned int mode;
        std::vector<std::string> sent;
    } cases[] = {
        // Warm: the new primary reports, the old one is disabled, nothing deleted or created.
        {2, {"0:mode0:2", "1:mode2:2"}},
        // Cold: created on the new primary, deleted on the old one.
        {1, {"0:delete:2", "1:create:2"}},
        // Hot: every server reports already.
        {3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // Two servers with the primary at 0 and two items; the switch below moves the primary to
        // 1.
        build(c.mode, 0, 2, 2);
        ASSERT_EQ(code(connect()), OpcUa_Good);
        calls();
        // Taken before the switch, so that it can be shown that the same plain items go on being
        // used afterwards.
        const KwCmnPointer<QxClientMonitoredItem> first = PerServer(*items[0], 0), second = PerServer(*items[0], 1);
        ASSERT_EQ(code(subscription->setRedundancyInformation(Mode(c.mode), plain(), 1)), OpcUa_Good);
        EXPECT_EQ(items[0]->getPrimaryServerIndex_API(), 1u);
        // The same sessions in the same order keep their plain items; a new primary alone is no
        // reason to make them anew.
        EXPECT_EQ(PerServer(*items[0], 0).get(), first.get()) << "kept";
        EXPECT_EQ(calls(), std::vector<std::string>{}) << "the new information alone changes no server";
        // The new information only changes what each plain item wants. This connect compares that
        // with what the items have and sends the difference.
        ASSERT_EQ(code(connect()), OpcUa_Good);
        std::vector<std::string> sent = calls();
        // The order of the servers is not what this test is about, and sorting takes it out of the
        // comparison.
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(second->isConnected_API(), true);
        // In cold mode the old primary's item was deleted; in the other two modes it stays
        // created.
        EXPECT_EQ(first->isConnected_API(), c.mode != 1);
        // The mode in force on the server, as opposed to the requested one: 2 in each case,
        // whether it came with the creation or by a mode change.
        EXPECT_EQ(static_cast<unsigned int>(second->getMonitoringModeActual()), 2u);
        unsigned int id = 0;
        ASSERT_EQ(code(items[0]->getId_API(kPrimary, &id)), OpcUa_Good);
        EXPECT_EQ(id, second->getMonitoredItemId());
        subscription->clear();
    }
}

/* A switchover away from a primary that stopped answering (it does not
 * die: its calls just wait): the new primary is served first, and its
 * reports reach the observer while the old primary's call still waits.
 * Counted: the new primary's data report delivered during the wait. */
TEST_F(RedundantItemTest, AStoppedOldPrimaryHoldsUpNeitherTheNewPrimaryNorItsReports) {
    SubscriptionObserver observer;
    build(2, 0, 1, 2, &observer);
    ASSERT_EQ(code(connect()), OpcUa_Good);
    calls();
    // Two signals in opposite directions: one tells the test that the old primary's call has
    // begun, the other lets that call go on.
    std::promise<void> waiting, released;
    std::shared_future<void> release = released.get_future().share();
    // Lets only the first call block. A second one would set the promise again, which throws.
    std::atomic<bool> once{true};
    stack->duringMode = [&](QxClientSession* session) {
        // The session is tested first, so a call for the new primary returns at once without using
        // up the single block.
        if (session != sessions[0].get() || !once.exchange(false)) return;
        waiting.set_value();
        // Bounded, so that a test which fails before the release ends after a while and does not
        // hang.
        release.wait_for(std::chrono::seconds(30));
    };
    ASSERT_EQ(code(subscription->setRedundancyInformation(Mode(2), plain(), 1)), OpcUa_Good);
    // The new primary's plain subscription and item, taken before the switch (the look-ups take the group locks).
    const KwCmnPointer<QxClientMonitoredItem> reporting = PerServer(*items[0], 1);
    KwCmnPointer<QxClientSubscription> second;
    ASSERT_EQ(code(subscription->getNonRedundantSubscription(1, second)), OpcUa_Good);
    // As the switchover does: the servers brought to the new primary's states, the items too.
    std::future<tagEnumStatusCode> switched =
        std::async(std::launch::async, [&] { return subscription->connect_API(true); });
    // Once this is ready, the old primary's call stands in the hook and is not yet recorded. What
    // the record holds next was therefore sent before it.
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The new primary was set to Reporting before the old one's call began.
    EXPECT_EQ(calls(), std::vector<std::string>{"1:mode2:1"});
    // A report of the new primary, from another thread, while the old primary's call waits.
    std::future<void> report = std::async(std::launch::async, [&] {
        QxClientMonitoredItem* plainItems[] = {reporting.get()};
        DataValueStruct value;
        value.m_value.setUInt32(42);
        // Calls the subscription as the new primary's plain subscription would. It runs on a
        // thread of its own so that the test can go on and fail if the report is held up.
        subscription->onDataChange(second.get(), 1, plainItems, 1, &value);
    });
    // Shorter than the hook's 30 seconds: a report stuck behind the stopped server is noticed
    // before that server's call gives up waiting by itself.
    const bool delivered = report.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(delivered) << "the new primary's report waited for the stopped server";
    // Must come before the two waits below, or they could stand until the hook's time runs out.
    released.set_value();
    report.wait();
    switched.get();  // the primary's plain subscription has no server to be made on here: its failure is answered
    EXPECT_EQ(observer.lines(), std::vector<std::string>{"data @1 " + std::to_string(items[0]->getClientSideId()) +
                                                         " | 42"});
    // The old primary's mode change is recorded only now, after its release, and just once.
    EXPECT_EQ(calls(), std::vector<std::string>{"0:mode0:1"});
    // The hook refers to local variables of this test, so it is emptied before they go and before
    // TearDown can cause another call.
    stack->duringMode = nullptr;
}

TEST_F(RedundantItemTest, NewInformationKeepsMovesMakesAndDropsPerServerItems) {
    build(2, 1, 2);
    ASSERT_EQ(code(connect()), OpcUa_Good);
    calls();
    std::vector<KwCmnPointer<QxClientMonitoredItem>> before;
    // Holds the three old plain items, so that the dropped one can still be looked at after its
    // server has left.
    for (unsigned int i = 0; i < 3; ++i) before.push_back(PerServer(*items[0], i));
    // A null subscription: refused, nothing changed.
    QxClientRedundantMonitoredItem::Subscriptions withNull(3);
    // Fills entries 0 and 1 and leaves the third null on purpose.
    for (unsigned int i = 0; i < 2; ++i) subscription->getNonRedundantSubscription(i, withNull[i]);
    EXPECT_EQ(code(items[0]->setRedundancyInformation(0, Mode(3), withNull)), OpcUa_BadInvalidArgument);
    // The primary is still 1 and not 0: the list was checked before anything was stored.
    EXPECT_EQ(items[0]->getPrimaryServerIndex_API(), 1u);
    EXPECT_EQ(PerServer(*items[0], 2).get(), before[2].get());
    // Refused as well: the primary index 3 lies past the three entries, and the entries themselves
    // are null.
    EXPECT_EQ(code(items[0]->setRedundancyInformation(3, Mode(2), QxClientRedundantMonitoredItem::Subscriptions(3))),
              OpcUa_BadInvalidArgument);

    // Servers 2 and 0 swapped, 1 gone, a new one last.
    const KwCmnPointer<QxClientSession> gone = sessions[1];
    KwCmnPointer<QxClientSession> fourth(new QxClientSession());
    // Old server 2 becomes 0, old 0 becomes 1, and the new session takes index 2.
    sessions = {sessions[2], sessions[0], fourth};
    ASSERT_EQ(code(subscription->setRedundancyInformation(Mode(2), plain(), 0)), OpcUa_Good);
    ASSERT_EQ(items[0]->getNonRedundantItemCount(), 3u);
    // The plain items follow their session and not their index: the one that stood at 2 is now
    // found at 0, and the one from 0 at 1.
    EXPECT_EQ(PerServer(*items[0], 0).get(), before[2].get());
    EXPECT_EQ(PerServer(*items[0], 1).get(), before[0].get());
    const KwCmnPointer<QxClientMonitoredItem> made = PerServer(*items[0], 2);
    EXPECT_NE(made.get(), before[1].get());
    // The new server's item is given the redundant item's id and its stored settings, here the
    // interval of 100 from NewItem.
    EXPECT_EQ(made->getClientHandle(), items[0]->getClientSideId());
    EXPECT_EQ(made->getSamplingInterval_API(), 100.0);
    EXPECT_TRUE(before[1]->getSubscription().isNull()) << "the gone server's item left its subscription";
    EXPECT_EQ(calls(), (std::vector<std::string>{"3:delete:1", "3:delete:1"})) << "deleted there, one item per call";

    // Detached: every per-server item leaves, no primary, no mode.
    QxClientRedundantMonitoredItem* raw = items[1].get();
    // Removing the item from its subscription is the other way to lose the per-server items: here
    // all of them go, and the item is back to its state before it joined.
    ASSERT_EQ(code(subscription->removeMonitoredItems_API(1, &raw)), OpcUa_Good);
    EXPECT_EQ(items[1]->getNonRedundantItemCount(), 0u);
    EXPECT_EQ(items[1]->getPrimaryServerIndex_API(), kNone);
    EXPECT_EQ(static_cast<unsigned int>(items[1]->getRedundancyMode()), 0u);
    EXPECT_EQ(items[1]->getSubscription(), nullptr);
}

// ---------------------------------------------------------------- statuses and the other item services

TEST_F(RedundantItemTest, StatusesCarryThePrimarysOutcomeOrWithoutOneAnyFailure) {
    // A failing or refusing server of -1 means none. With primary 1 a failure on server 2 does not
    // show in the statuses. Without a primary, the same failure gives both items
    // BadTooManyOperations, and a refusal on server 0 marks only the second item.
    struct Case {
        unsigned int primary;
        int failingServer;         // its whole call fails
        int refusingServer;        // refuses the second item
        unsigned int first, second;
    } cases[] = {
        {1, -1, 1, OpcUa_Good, OpcUa_BadNodeIdUnknown},
        {1, -1, 0, OpcUa_Good, OpcUa_Good},
        {1, 1, -1, OpcUa_BadTooManyOperations, OpcUa_BadTooManyOperations},
        {1, 2, -1, OpcUa_Good, OpcUa_Good},
        {kNone, 2, -1, OpcUa_BadTooManyOperations, OpcUa_BadTooManyOperations},
        {kNone, -1, 0, OpcUa_Good, OpcUa_BadNodeIdUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("primary " + std::to_string(c.primary) + " failing " + std::to_string(c.failingServer) +
                     " refusing " + std::to_string(c.refusingServer));
        // Hot mode, so that each server is asked to create both items and has an outcome of its
        // own.
        build(3, c.primary, 2);
        if (c.failingServer >= 0)
            stack->failCreate[sessions[static_cast<size_t>(c.failingServer)].get()] =
                QxStatus(OpcUa_BadTooManyOperations);
        // Filled in after build, since the sessions and the item's id exist only then.
        if (c.refusingServer >= 0)
            stack->refuse[{sessions[static_cast<size_t>(c.refusingServer)].get(), items[1]->getClientSideId()}] =
                QxStatus(OpcUa_BadNodeIdUnknown);
        std::vector<QxClientRedundantMonitoredItem*> all = list();
        tagEnumStatusCode* statuses = nullptr;
        // The call as a whole answers Good even in the row where the primary fails for both items;
        // those failures are found only in the statuses.
        ASSERT_EQ(code(subscription->connectMonitoredItems_API(all.size(), all.data(), &statuses)), OpcUa_Good);
        ASSERT_NE(statuses, nullptr);
        EXPECT_EQ(code(statuses[0]), c.first);
        EXPECT_EQ(code(statuses[1]), c.second);
        // The array was allocated by the call and belongs to the caller.
        QxFreeMemory(statuses);
        EXPECT_EQ(code(items[1]->connect_API()), c.second) << "the item's own connect answers its outcome";
        // The keys are session addresses. An entry left over could match a session of the next row
        // that happens to get the same address.
        stack->failCreate.clear();
        stack->refuse.clear();
        subscription->clear();
    }
}

TEST_F(RedundantItemTest, ConnectingItemsThatCannotBeWorkedOnIsBad) {
    build(2, 0, 2);
    KwCmnPointer<QxClientRedundantSubscription> other(
        new QxClientRedundantSubscription(nullptr, &s_QxClientRedundantSubscriptionApiCallbacks));
    // An item that belongs to another subscription, one without any servers.
    KwCmnPointer<QxClientRedundantMonitoredItem> foreign = NewItem(9);
    QxClientRedundantMonitoredItem* raw = foreign.get();
    ASSERT_EQ(code(other->addMonitoredItems_API(1, &raw)), OpcUa_Good);
    QxClientRedundantMonitoredItem* withNull[] = {items[0].get(), nullptr};
    QxClientRedundantMonitoredItem* withForeign[] = {items[0].get(), foreign.get()};
    // Any non-null pointer will do: the failed call must overwrite it with null, so that a caller
    // does not free a stale array.
    tagEnumStatusCode* statuses = reinterpret_cast<tagEnumStatusCode*>(&raw);
    EXPECT_EQ(code(subscription->connectMonitoredItems_API(2, withNull, &statuses)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(statuses, nullptr);
    EXPECT_EQ(code(subscription->connectMonitoredItems_API(2, withForeign, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(subscription->connectMonitoredItems_API(1, nullptr, nullptr)), OpcUa_BadInvalidArgument);
    // The first item of both arrays could have been connected, yet nothing was sent: the whole
    // list is checked before work starts.
    EXPECT_EQ(calls(), std::vector<std::string>{}) << "nothing sent";
    // No items is not an error, and there is no array to free either.
    EXPECT_EQ(code(subscription->connectMonitoredItems_API(0, nullptr, &statuses)), OpcUa_Good);
    EXPECT_EQ(statuses, nullptr);
    other->clear();
}

TEST_F(RedundantItemTest, ModesAndUpdatesGoOnlyWhereTheyChangeSomething) {
    build(3, 0, 2);
    ASSERT_EQ(code(connect()), OpcUa_Good);
    calls();
    std::vector<QxClientRedundantMonitoredItem*> all = list();
    // Both items go to each server in a single call, not in one call per item.
    ASSERT_EQ(code(subscription->setMonitoredItemsMonitoringMode_API(2, all.data(), Monitoring(1))), OpcUa_Good);
    EXPECT_EQ(calls(), (std::vector<std::string>{"0:mode1:2", "1:mode1:2", "2:mode1:2"}));
    // Nothing is sent, since the items are compared with the mode already in force on each server.
    ASSERT_EQ(code(subscription->setAllMonitoredItemsMonitoringMode_API(Monitoring(1))), OpcUa_Good);
    EXPECT_EQ(calls(), std::vector<std::string>{}) << "already sampling everywhere";
    // On an item within a subscription this setter also sends the change. In NewItem, before the
    // item has joined, the same call only stores it.
    ASSERT_EQ(code(items[0]->setMonitoringMode(Monitoring(2))), OpcUa_Good);
    EXPECT_EQ(calls(), (std::vector<std::string>{"0:mode2:1", "1:mode2:1", "2:mode2:1"}));

    stack->failUpdate[sessions[2].get()] = QxStatus(OpcUa_BadTooManyOperations);
    // Server 2 fails, but the primary is server 0, and its outcome is the one answered.
    EXPECT_EQ(code(subscription->updateMonitoredItems_API(2, all.data())), OpcUa_Good) << "not the primary";
    EXPECT_EQ(calls(), (std::vector<std::string>{"0:update:2", "1:update:2", "2:update:2"}));
    stack->failUpdate[sessions[0].get()] = QxStatus(OpcUa_BadTooManyOperations);
    // Server 2 is still set to fail too, but it is not reached this time.
    EXPECT_EQ(code(subscription->updateMonitoredItems_API(2, all.data())), OpcUa_BadTooManyOperations);
    EXPECT_EQ(calls(), (std::vector<std::string>{"0:update:2"})) << "the primary's failure stops the walk";
    QxClientRedundantMonitoredItem* nothing = nullptr;
    EXPECT_EQ(code(subscription->updateMonitoredItems_API(1, &nothing)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(subscription->setMonitoredItemsMonitoringMode_API(1, nullptr, Monitoring(0))),
              OpcUa_BadInvalidArgument);
}

// Without a primary every server is updated and the first failure is
// answered: no server's Good stands for the others.
TEST_F(RedundantItemTest, AnUpdateWithoutAPrimaryAnswersTheFirstFailure) {
    // The primary index is the value of kNone. Hot mode gives three servers with created items.
    build(3, 0xFFFFFFFE, 2);
    ASSERT_EQ(code(connect()), OpcUa_Good);
    calls();
    std::vector<QxClientRedundantMonitoredItem*> all = list();
    EXPECT_EQ(code(subscription->updateMonitoredItems_API(2, all.data())), OpcUa_Good);
    EXPECT_EQ(calls(), (std::vector<std::string>{"0:update:2", "1:update:2", "2:update:2"}));
    stack->failUpdate[sessions[1].get()] = QxStatus(OpcUa_BadTooManyOperations);
    stack->failUpdate[sessions[2].get()] = QxStatus(OpcUa_BadTimeout);
    // Servers 1 and 2 fail with different codes. The walk goes on to the end, and the answer is
    // that of server 1, the first to fail in index order.
    EXPECT_EQ(code(subscription->updateMonitoredItems_API(2, all.data())), OpcUa_BadTooManyOperations);
    EXPECT_EQ(calls(), (std::vector<std::string>{"0:update:2", "1:update:2", "2:update:2"})) << "every server";
}

TEST_F(RedundantItemTest, LinksAreSetOnEveryServerBetweenItsOwnItems) {
    build(2, 0, 3, 2);
    ASSERT_EQ(code(connect()), OpcUa_Good);
    calls();
    QxClientRedundantMonitoredItem* targets[] = {items[1].get(), items[2].get()};
    ASSERT_EQ(code(items[0]->addItemsToReport_API(2, targets)), OpcUa_Good);
    // The handle is the same on both servers, so one string serves for both expected calls.
    const std::string link = "link " + std::to_string(items[0]->getClientSideId());
    EXPECT_EQ(calls(), (std::vector<std::string>{"0:" + link + ":2", "1:" + link + ":2"}));
    for (unsigned int i = 0; i < 2; ++i) {
        // The link counts as existing at the server only after the service has answered Good for
        // it.
        EXPECT_TRUE(PerServer(*items[0], i)->hasItemToReportAtServer(PerServer(*items[2], i).get())) << i;
        // With two servers, 1 - i picks the other one: a plain item must never be linked to an
        // item of another server, whose ids mean nothing there.
        EXPECT_FALSE(PerServer(*items[0], i)->hasItemToReport(PerServer(*items[2], 1 - i).get())) << i;
    }
    // Only the first target, items[1], is unlinked. The stub shows the call as a "link" with
    // nothing added, followed by the "unlink".
    ASSERT_EQ(code(items[0]->removeItemsToReport_API(1, targets)), OpcUa_Good);
    EXPECT_EQ(calls(), (std::vector<std::string>{"0:" + link + ":0", "0:unlink:1", "1:" + link + ":0",
                                                 "1:unlink:1"}));
    QxClientRedundantMonitoredItem* withNull[] = {nullptr};
    EXPECT_EQ(code(items[0]->addItemsToReport_API(1, withNull)), OpcUa_BadInvalidArgument);
}

// ---------------------------------------------------------------- ids and membership

TEST_F(RedundantItemTest, IdsCountOnFromTheRandomStartSkippingZeroAndIdsInUse) {
    // The same seed is set twice: the first time to learn the number that comes, the second so
    // that the subscription draws that same number as its start. Another rand() call in between
    // would break the prediction.
    srand(4242);
    const unsigned int start = static_cast<unsigned int>(rand());
    srand(4242);
    subscription = new QxClientRedundantSubscription(nullptr, &s_QxClientRedundantSubscriptionApiCallbacks);
    items = {NewItem(1), NewItem(2)};
    std::vector<QxClientRedundantMonitoredItem*> all = list();
    ASSERT_EQ(code(subscription->addMonitoredItems_API(2, all.data())), OpcUa_Good);
    // The start itself is not handed out: the counter moves on first, so the first item gets start
    // + 1.
    EXPECT_EQ(items[0]->getClientSideId(), start + 1);
    EXPECT_EQ(items[1]->getClientSideId(), start + 2);
    EXPECT_TRUE(subscription->hasMonitoredItem(start + 2));
    subscription->setLastMonitoredItemId(start);  // the next two are in use
    // Start + 1 and start + 2 belong to the two items and are passed over.
    EXPECT_EQ(subscription->getNextMonitoredItemId(), start + 3);
    // From 0xFFFFFFFE the next id is 0xFFFFFFFF; the one after would wrap to 0, which is skipped,
    // and so 1 follows.
    subscription->setLastMonitoredItemId(0xFFFFFFFEu);
    EXPECT_EQ(subscription->getNextMonitoredItemId(), 0xFFFFFFFFu);
    EXPECT_EQ(subscription->getNextMonitoredItemId(), 1u) << "0 is never handed out";
}

TEST_F(RedundantItemTest, ABatchIsCheckedWholeAndAnItemLeavesOnce) {
    build(2, 0, 1, 2);
    KwCmnPointer<QxClientRedundantSubscription> other(
        new QxClientRedundantSubscription(nullptr, &s_QxClientRedundantSubscriptionApiCallbacks));
    KwCmnPointer<QxClientRedundantMonitoredItem> a = NewItem(10), b = NewItem(11);
    {
        LogCapture log;
        // The null stands between two good items, so an add that worked item by item would already
        // have taken the first.
        QxClientRedundantMonitoredItem* batch[] = {a.get(), nullptr, b.get()};
        EXPECT_EQ(code(subscription->addMonitoredItems_API(3, batch)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(Count(log, "Monitored item with index 1 is NULL"), 1u);
        // Here the second item still belongs to the fixture's subscription; the log must name its
        // place in the batch, index 1.
        QxClientRedundantMonitoredItem* taken[] = {a.get(), items[0].get()};
        EXPECT_EQ(code(other->addMonitoredItems_API(2, taken)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(Count(log, "Monitored item with index 1 is already assigned to a subscription"), 1u);
    }
    // Item a came first and was acceptable in both batches, yet it was not taken into either
    // subscription.
    EXPECT_EQ(a->getSubscription(), nullptr);
    EXPECT_EQ(b->getSubscription(), nullptr);
    unsigned int count = 9;
    void** array = nullptr;
    ASSERT_EQ(code(subscription->getMonitoredItems_API(&count, &array)), OpcUa_Good);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(array[0], items[0].get());
    // Each item in the returned array comes with a reference that the caller must release, and the
    // array itself must be freed separately.
    static_cast<QxClientRedundantMonitoredItem*>(array[0])->release();
    QxFreeMemory(array);
    ASSERT_EQ(code(other->getMonitoredItems_API(&count, &array)), OpcUa_Good);
    // The 1 from the call before is overwritten with 0, and no array is handed out for an empty
    // subscription.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(code(other->getMonitoredItems_API(nullptr, &array)), OpcUa_BadInvalidArgument);

    QxClientRedundantMonitoredItem* raw = items[0].get();
    ASSERT_EQ(code(subscription->removeMonitoredItems_API(1, &raw)), OpcUa_Good);
    LogCapture log;
    // The second removal is refused, because the item already left with the first.
    EXPECT_EQ(code(subscription->removeMonitoredItems_API(1, &raw)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Count(log, "(ID " + std::to_string(items[0]->getClientSideId()) +
                             ") does not belong to this subscription"),
              1u);
    // A subscription refuses more items than its plain subscriptions take, before anything changes.
    KwCmnPointer<QxClientSubscription> first;
    ASSERT_EQ(code(subscription->getNonRedundantSubscription(0, first)), OpcUa_Good);
    // Limits just one of the two plain subscriptions. The redundant one is empty by now, so two
    // new items exceed the limit of 1 and the whole batch is refused.
    ASSERT_EQ(code(first->setMaxMonitoredItems_API(1)), OpcUa_Good);
    QxClientRedundantMonitoredItem* two[] = {a.get(), b.get()};
    EXPECT_EQ(code(subscription->addMonitoredItems_API(2, two)), OpcUa_BadTooManyMonitoredItems);
    EXPECT_EQ(a->getSubscription(), nullptr);
    // Removing everything from a subscription that has no items left is Good.
    ASSERT_EQ(code(subscription->removeAllMonitoredItems_API()), OpcUa_Good);
    other->clear();
}

// ---------------------------------------------------------------- reports

TEST_F(RedundantItemTest, DataChangesReachTheObserverWithTheServerIndexAndUnknownItemsEmpty) {
    SubscriptionObserver observer;
    build(2, 0, 2, 3, &observer);
    // Server 2's plain items, so that a right answer of index 2 cannot be mistaken for the
    // primary, which is 0.
    const KwCmnPointer<QxClientMonitoredItem> first = PerServer(*items[0], 2), last = PerServer(*items[1], 2);
    KwCmnPointer<QxClientMonitoredItem> stranger(new QxClientMonitoredItem());
    // The ids are handed out one after another, so one that lies 100 further on belongs to neither
    // of the two items.
    stranger->setClientHandle(items[1]->getClientSideId() + 100);
    QxClientMonitoredItem* plainItems[] = {first.get(), stranger.get(), last.get()};
    DataValueStruct values[3];
    for (unsigned int k = 0; k < 3; ++k) values[k].m_value.setUInt32(10 + k);
    KwCmnPointer<QxClientSubscription> third;
    ASSERT_EQ(code(subscription->getNonRedundantSubscription(2, third)), OpcUa_Good);
    // Called directly, as the plain subscription of server 2 would call it. The sender tells the
    // redundant subscription which server index to report.
    subscription->onDataChange(third.get(), 3, plainItems, 3, values);
    // The unknown item keeps its place as an empty entry, so the items and the three values still
    // line up.
    const std::string ids =
        std::to_string(items[0]->getClientSideId()) + " - " + std::to_string(items[1]->getClientSideId());
    EXPECT_EQ(observer.lines(), std::vector<std::string>{"data @2 " + ids + " | 10 11 12"});
    subscription->onStateChange(third.get(), false);
    subscription->onError(third.get(), QxStatus(OpcUa_BadTimeout));
    EventFieldListStruct lists[2];
    subscription->onEventsReceived(third.get(), 2, plainItems, 2, lists);
    EXPECT_EQ(observer.lines().size(), 4u);
    EXPECT_EQ(observer.lines()[1], "state 0 @2");
    EXPECT_EQ(observer.lines()[2], "error " + std::to_string(OpcUa_BadTimeout) + " @2");
    EXPECT_EQ(observer.lines()[3], "events 2/2 @2");

    // Server 2 replaced: its old subscription's reports are dropped, their values emptied.
    sessions[2] = new QxClientSession();
    ASSERT_EQ(code(subscription->setRedundancyInformation(Mode(2), plain(), 0)), OpcUa_Good);
    for (unsigned int k = 0; k < 3; ++k) values[k].m_value.setUInt32(20 + k);
    // A report from an unlisted sender is not passed on, but its values are emptied all the same,
    // since no observer will take them over.
    subscription->onDataChange(third.get(), 3, plainItems, 3, values);
    subscription->onStateChange(third.get(), true);
    EXPECT_EQ(observer.lines().size(), 4u);
    for (unsigned int k = 0; k < 3; ++k) EXPECT_TRUE(values[k].m_value.isNull()) << k;
}

TEST_F(RedundantItemTest, TheSubscriptionProxyForwardsOrLogsEachReport) {
    build(2, 0, 1, 2);
    KwCmnPointer<QxClientSubscription> second;
    ASSERT_EQ(code(subscription->getNonRedundantSubscription(1, second)), OpcUa_Good);
    const KwCmnPointer<QxClientMonitoredItem> plainItem = PerServer(*items[0], 1);
    QxClientMonitoredItem* plainItems[] = {plainItem.get()};
    DataValueStruct values[1];
    {
        LogCapture log;
        // The fixture has emptied the proxy's table, so there is no function to call and the proxy
        // logs that.
        subscription->onDataChange(second.get(), 1, plainItems, 1, values);
        subscription->onStateChange(second.get(), true);
        EXPECT_EQ(Count(log, "Failed to trigger API callback function Client::Subscription::onDataChange()"), 1u);
        EXPECT_EQ(Count(log, "Failed to trigger API callback function Client::Subscription::onStateChange()"), 1u);
    }
    Table::seen.clear();
    // Value-initialised, so the functions not set below are null.
    _QxClientRedundantSubscriptionCallbackFunctions functions{};
    functions.onDataChange = &Table::data;
    s_QxClientRedundantSubscriptionApiCallbacks.setTagetFunctions(functions);
    subscription->onDataChange(second.get(), 1, plainItems, 1, values);
    // Only this report arrives: the earlier ones were logged, not kept for later.
    EXPECT_EQ(Table::lines(), std::vector<std::string>{"data 1/1 @1"});
}

TEST_F(RedundantItemTest, PerServerItemReportsReachTheItemsObserverWithTheirServer) {
    build(2, 0, 1);
    Table::seen.clear();
    _QxClientRedundantMonitoredItemCallbackFunctions functions{};
    functions.onStateChange = &Table::itemState;
    functions.onError = &Table::itemError;
    s_QxClientRedundantMonitoredItemApiCallbacks.setTagetFunctions(functions);
    const KwCmnPointer<QxClientMonitoredItem> third = PerServer(*items[0], 2);
    // These two calls run straight through to the observer; the posted one below needs the
    // dispatcher.
    third->onStateChange_Callback(false);
    third->onError_Callback(QxStatus(OpcUa_BadTimeout));
    // Through the dispatcher, as a per-server item posts them.
    third->postOnStateChangeEvent(true);
    // The posted report has to arrive before the comparison, or the third line could be missing.
    deliver();
    EXPECT_EQ(Table::lines(), (std::vector<std::string>{"item 1 state 0 @2",
                                                        "item error " + std::to_string(OpcUa_BadTimeout) + " @2",
                                                        "item 1 state 1 @2"}));
    // No longer listed (its server left): the index of none.
    sessions.pop_back();
    ASSERT_EQ(code(subscription->setRedundancyInformation(Mode(2), plain(), 0)), OpcUa_Good);
    // The report is still passed on, unlike a report from a dropped plain subscription, but with
    // the index that means no server.
    items[0]->onStateChange(third.get(), false);
    EXPECT_EQ(Table::lines().back(), "item 1 state 0 @" + std::to_string(kNone));
    s_QxClientRedundantMonitoredItemApiCallbacks.resetTargetFunctions();
    LogCapture log;
    // With the table empty again the report ends in the log, and the count of four lines below
    // shows that none was added.
    items[0]->onStateChange(third.get(), true);
    EXPECT_EQ(Count(log, "Failed to trigger API callback function Client::RedundantMonitoredItem::onStateChange()"),
              1u);
    EXPECT_EQ(Table::lines().size(), 4u);
}

TEST_F(RedundantItemTest, ClientAdviseFillsBothRedundantProxies) {
    // The session and subscription tables are empty and two further ones are null; only the
    // redundant tables carry functions to be checked.
    const _QxClientSessionCallbackFunctions sessionTable{};
    const _QxClientSubscriptionCallbackFunctions subscriptionTable{};
    _QxClientRedundantSubscriptionCallbackFunctions redundantSubscription{};
    redundantSubscription.onDataChange = &Table::data;
    _QxClientRedundantMonitoredItemCallbackFunctions redundantItem{};
    redundantItem.onError = &Table::itemError;
    Table::seen.clear();
    ASSERT_EQ(QxClientAdvise(&sessionTable, &subscriptionTable, nullptr, nullptr, &redundantSubscription,
                             &redundantItem),
              0u);
    // The proxies are called directly and without an object, which works here because the table's
    // functions do not use the pointer.
    s_QxClientRedundantSubscriptionApiCallbacks.onDataChange(nullptr, 0, nullptr, 0, nullptr, 1);
    s_QxClientRedundantMonitoredItemApiCallbacks.onError(nullptr, QxStatus(OpcUa_BadTimeout), 0);
    EXPECT_EQ(Table::lines(), (std::vector<std::string>{"data 0/0 @1",
                                                        "item error " + std::to_string(OpcUa_BadTimeout) + " @0"}));
    // The advise call also replaced these two tables, and TearDown resets only the redundant ones,
    // so they are emptied here.
    s_QxClientSessionApiCallbacks.resetTargetFunctions();
    s_QxClientSubscriptionApiCallbacks.resetTargetFunctions();
}

TEST_F(RedundantItemTest, ADeepConnectOfTheSubscriptionConnectsItsItemsByMode) {
    // Cold mode with primary 1: of the three servers only server 1 may receive the items.
    build(1, 1, 2);
    subscription->connect_API(true);  // the plain subscriptions are not created (no server); the items go all the same
    EXPECT_EQ(calls(), std::vector<std::string>{"1:create:2"});
    for (const KwCmnPointer<QxClientRedundantMonitoredItem>& item : items) {
        bool connected = false;
        // The primary index is resolved to server 1, the one that has the items.
        ASSERT_EQ(code(item->isConnected_API(kPrimary, &connected)), OpcUa_Good);
        EXPECT_TRUE(connected);
    }
}

// ---------------------------------------------------------------- races

/* Setters and per-server queries on items while their subscription removes
 * them, adds them back and is let go on other threads: the link is taken
 * under the global lock with a reference, so no setter meets a freed
 * subscription (AddressSanitizer) or an unguarded link (ThreadSanitizer). */
TEST_F(RedundantItemTest, SettersRaceTheSubscriptionsRemovalAndLastRelease) {
    // Repeated with fresh objects, because each round gives the threads only a few chances to meet
    // at the critical moments.
    for (int round = 0; round < 12; ++round) {
        build(2, 0, 6, 2);
        std::atomic<bool> stop{false};
        std::atomic<int> passes{0};
        // These copies keep the items alive for the setter threads after the fixture's own list is
        // cleared; only the subscription goes away.
        const std::vector<KwCmnPointer<QxClientRedundantMonitoredItem>> held = items;
        // One thread takes items 0, 2 and 4, the other 1, 3 and 5. They share no item, so the race
        // is between a setter and the thread that changes the subscription.
        auto setter = [&](size_t first) {
            for (unsigned int i = 0; !stop; ++i, ++passes) {
                for (size_t k = first; k < held.size(); k += 2) {
                    QxClientRedundantMonitoredItem& item = *held[k];
                    // The answers are ignored, as the item may or may not be in the subscription
                    // at that moment. The interval runs from 100 to 104, which the check at the
                    // end of the round relies on.
                    item.setSamplingInterval_API(100.0 + i % 5);
                    item.setQueueSize_API(i % 4);
                    NodeIdStruct node;
                    node.setNumeric_API(2, i % 9);
                    item.setNodeId_API(&node);
                    unsigned int id = 0;
                    item.getId_API(kPrimary, &id);
                    // The returned subscription carries a reference that must be released. Until
                    // then it cannot be freed, and this release may turn out to be the last one.
                    QxClientRedundantSubscription* owner = item.getSubscription_API();
                    if (owner != nullptr) owner->release();
                }
            }
        };
        // The main thread waits for two passes before it goes on, so the setters are at work when
        // the removals start.
        std::thread even(setter, 0), odd(setter, 1);
        while (passes < 2) std::this_thread::yield();
        std::vector<QxClientRedundantMonitoredItem*> all = list();
        for (int k = 0; k < 3; ++k) {
            // Only the first three items leave and come back; the other three stay in the
            // subscription throughout.
            ASSERT_EQ(code(subscription->removeMonitoredItems_API(3, all.data())), OpcUa_Good);
            ASSERT_EQ(code(subscription->addMonitoredItems_API(3, all.data())), OpcUa_Good);
        }
        // Connected again so that the subscription goes with created items on the servers, not
        // just with idle ones.
        ASSERT_EQ(code(connect()), OpcUa_Good);
        // The last reference goes with the items still in it, connected on both servers.
        items.clear();
        subscription = nullptr;
        // Waits for two more passes, so that setters go on working on the items after the
        // fixture's reference has gone.
        const int seen = passes;
        while (passes < seen + 2) std::this_thread::yield();
        // Both threads must be joined before the checks, which read the items and expect them to
        // change no more.
        stop = true;
        even.join();
        odd.join();
        // A state change still being delivered may hold the subscription and let it go last.
        deliver();
        for (const KwCmnPointer<QxClientRedundantMonitoredItem>& item : held) {
            // The subscription's end must have detached each item in full: no link back to it and
            // no per-server items left.
            EXPECT_EQ(item->getSubscription(), nullptr);
            EXPECT_EQ(item->getNonRedundantItemCount(), 0u);
            // Starts at 0 so that only a stored interval passes. The items keep their settings
            // although the subscription is gone.
            double interval = 0;
            item->getSamplingInterval_API(&interval);
            EXPECT_GE(interval, 100.0);
        }
    }
}

}  // namespace clientredundantmonitoreditem_test
