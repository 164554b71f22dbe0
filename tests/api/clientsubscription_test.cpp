/* The client subscription and monitored item classes over real core objects
 * without a server: the item-list operations of the generated rows in both
 * vector forms (empty, null items, 1 and n items, no memory for the handle
 * array), the views of the monitored item, the twins found through the core,
 * condition refresh without a usable session, and the objects of the bool
 * constructors, which have no core object. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/client/monitoreditem.h"
#include "api/client/session.h"
#include "api/client/subscription.h"
#include "api/values/datachangefilter.h"
#include "api/values/eventfilter.h"
#include "api/values/nodeid.h"
#include "api/values/numericrange.h"
#include "capi/QxClientSubscriptionApi.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "tests/api/pellux_fixture.h"
#include "tests/capi/refusing_allocator.h"

namespace clientsubscription_test {

namespace {

using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::Client::MonitoredItem;
using Velquin::Client::Session;
using Velquin::Client::Subscription;

// The status codes are cast once here, so the assertions compare the wrapper's tagEnumStatusCode
// returns with values of the same type.
constexpr tagEnumStatusCode cGood = static_cast<tagEnumStatusCode>(OpcUa_Good);
constexpr tagEnumStatusCode cInvalidArgument = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
constexpr tagEnumStatusCode cInvalidState = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidState);
constexpr tagEnumStatusCode cInternal = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
constexpr tagEnumStatusCode cNothingToDo = static_cast<tagEnumStatusCode>(OpcUa_BadNothingToDo);
constexpr tagEnumStatusCode cOutOfMemory = static_cast<tagEnumStatusCode>(OpcUa_BadOutOfMemory);
// This mode has the numeric value 0, which is also what an item without a core object reports from
// getMonitoringMode().
const tagEnumMonitoringMode cDisabled = static_cast<tagEnumMonitoringMode>(0);

using Items = std::vector<ObjectPointer<MonitoredItem>>;
using RawItems = std::vector<MonitoredItem*>;

// Derived classes as an application writes them: no core object.
class BareSubscription : public Subscription {
public:
    // Passing false selects the base constructor that creates no core object, so getCoreHandle()
    // is null, as the bare tests assert before they go on.
    BareSubscription() : Subscription(false) {}
};
class BareItem : public MonitoredItem {
public:
    BareItem() : MonitoredItem(false) {}
};

// Gives n separate items, each held by an ObjectPointer in the returned vector, so they live at
// least as long as the caller keeps that vector.
Items MakeItems(size_t n) {
    Items items;
    for (size_t i = 0; i < n; ++i) items.push_back(MonitoredItem::create());
    return items;
}

// Copies out the plain pointers in the same order without taking ownership. The source vector must
// outlive the use of the result, which holds for the calls below because they keep their Items in
// a local variable.
RawItems Raw(const Items& items) {
    RawItems raw;
    for (const ObjectPointer<MonitoredItem>& item : items) raw.push_back(item.get());
    return raw;
}

/* One row per item-list operation of the generated table, in both vector
 * forms: the subscription (or the item, for the triggering links) it runs on
 * and the items. */
struct ListOperation {
    // Fed to SCOPED_TRACE in the loops, so a failing assertion tells which operation it came from.
    const char* name;
    // Both possible targets are passed so that all rows share one signature. A row uses either the
    // subscription or the item and ignores the other, so a caller has to supply a valid reference
    // for both.
    std::function<tagEnumStatusCode(Subscription&, MonitoredItem&, const Items&)> pointers;
    std::function<tagEnumStatusCode(Subscription&, MonitoredItem&, const RawItems&)> raw;
};

// The table is built on the first call and then shared by reference. The lambdas capture nothing,
// so no state passes from one test to the next. A row added here is picked up by each test that
// loops over the table, including the expected answer count in the out-of-memory test.
const std::vector<ListOperation>& ListOperations() {
    static const std::vector<ListOperation> operations = {
        {"addMonitoredItems", [](Subscription& s, MonitoredItem&, const Items& v) { return s.addMonitoredItems(v); },
         [](Subscription& s, MonitoredItem&, const RawItems& v) { return s.addMonitoredItems(v); }},
        {"removeMonitoredItems",
         [](Subscription& s, MonitoredItem&, const Items& v) { return s.removeMonitoredItems(v); },
         [](Subscription& s, MonitoredItem&, const RawItems& v) { return s.removeMonitoredItems(v); }},
        {"updateMonitoredItems",
         [](Subscription& s, MonitoredItem&, const Items& v) { return s.updateMonitoredItems(v); },
         [](Subscription& s, MonitoredItem&, const RawItems& v) { return s.updateMonitoredItems(v); }},
        {"setMonitoredItemsMonitoringMode",
         [](Subscription& s, MonitoredItem&, const Items& v) { return s.setMonitoredItemsMonitoringMode(v, cDisabled); },
         [](Subscription& s, MonitoredItem&, const RawItems& v) {
             // The mode is the one extra argument among these operations. It is fixed here so that
             // the row fits the common signature.
             return s.setMonitoredItemsMonitoringMode(v, cDisabled);
         }},
        {"addItemsToReport", [](Subscription&, MonitoredItem& m, const Items& v) { return m.addItemsToReport(v); },
         [](Subscription&, MonitoredItem& m, const RawItems& v) { return m.addItemsToReport(v); }},
        {"removeItemsToReport",
         [](Subscription&, MonitoredItem& m, const Items& v) { return m.removeItemsToReport(v); },
         [](Subscription&, MonitoredItem& m, const RawItems& v) { return m.removeItemsToReport(v); }},
    };
    return operations;
}

class ClientSubscriptionTest : public PelluxFixture::Loaded {
protected:
    // Runs before each test body, so load() has been called before a test creates its first
    // object.
    void SetUp() override { load(); }
};

// An empty vector is refused before anything else, also without a core object.
TEST_F(ClientSubscriptionTest, AnEmptyItemVectorIsAnInvalidArgumentInEveryListOperation) {
    ObjectPointer<Subscription> subscription = Subscription::create();
    ObjectPointer<MonitoredItem> item = MonitoredItem::create();
    // The bare objects show the order of the checks: with an empty vector they answer
    // cInvalidArgument, while the same objects answer cInternal for a vector of two items in the
    // next test. The emptiness check must therefore stay ahead of the core check.
    ObjectPointer<Subscription> bare(new BareSubscription());
    ObjectPointer<MonitoredItem> bareItem(new BareItem());
    for (const ListOperation& op : ListOperations()) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.pointers(*subscription, *item, Items()), cInvalidArgument);
        EXPECT_EQ(op.raw(*subscription, *item, RawItems()), cInvalidArgument);
        EXPECT_EQ(op.pointers(*bare, *bareItem, Items()), cInvalidArgument);
    }
    EXPECT_TRUE(subscription->getMonitoredItems().empty());
}

// Without a core object every list operation answers BadInternalError, in both forms.
TEST_F(ClientSubscriptionTest, WithoutCoreObjectEveryListOperationIsAnInternalError) {
    ObjectPointer<Subscription> bare(new BareSubscription());
    ObjectPointer<MonitoredItem> bareItem(new BareItem());
    // The items come from create(), so the only objects lacking a core here are the targets of the
    // calls, and the error is due to those.
    const Items items = MakeItems(2);
    for (const ListOperation& op : ListOperations()) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.pointers(*bare, *bareItem, items), cInternal);
        EXPECT_EQ(op.raw(*bare, *bareItem, Raw(items)), cInternal);
    }
}

// A handle array that cannot be had is BadOutOfMemory, and the core is not called.
TEST_F(ClientSubscriptionTest, AHandleArrayThatCannotBeAllocatedCallsNothing) {
    // Subscription, item and list are created before the refusing allocator is installed, because
    // their creation has to succeed. Only the calls inside the inner block run under refusal.
    ObjectPointer<Subscription> subscription = Subscription::create();
    ObjectPointer<MonitoredItem> item = MonitoredItem::create();
    const Items items = MakeItems(3);
    std::vector<tagEnumStatusCode> answers;
    // Starts with one entry so that the later check for an empty vector proves that the failed
    // connect cleared it.
    std::vector<tagEnumStatusCode> results{cGood};
    tagEnumStatusCode connected;
    RefusingAllocator::Install();
    {
        // The refusal lasts for this block only. Answers are collected inside and compared after
        // it, which keeps the assertions out of the refused phase.
        RefusingAllocator::Refusal refusal;
        for (const ListOperation& op : ListOperations()) {
            // Each row adds two answers, the ObjectPointer form at an even index and the raw form
            // right after it. Index 7, for example, is the raw form of the fourth row,
            // setMonitoredItemsMonitoringMode.
            answers.push_back(op.pointers(*subscription, *item, items));
            answers.push_back(op.raw(*subscription, *item, Raw(items)));
        }
        // The list itself is const and is needed again for the checks at the end, so the connect
        // call gets a modifiable copy.
        Items copy = items;
        connected = subscription->connectMonitoredItems(copy, &results);
    }
    QxUninitializeMemorySystem();
    // Six rows in two forms give twelve answers, and comparing whole vectors checks their number
    // as well as their values.
    EXPECT_EQ(answers, std::vector<tagEnumStatusCode>(2 * ListOperations().size(), cOutOfMemory));
    EXPECT_EQ(connected, cOutOfMemory);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(subscription->getMonitoredItems().empty());
    // Besides the empty list of the subscription, no item may point back to it, so a failed add
    // leaves both sides unlinked.
    for (const ObjectPointer<MonitoredItem>& i : items) EXPECT_EQ(i->getSubscription().get(), nullptr);
}

// Counts 0, 1 and n reach the core in both forms: the items are listed as their own twins, in order.
TEST_F(ClientSubscriptionTest, ItemsAddedAndRemovedAreListedAsTheirTwins) {
    ObjectPointer<Subscription> subscription = Subscription::create();
    EXPECT_TRUE(subscription->getMonitoredItems().empty());
    const Items items = MakeItems(3);
    EXPECT_EQ(items[0]->getSubscription().get(), nullptr);
    // Two items go in through the ObjectPointer form and the third through the raw form, so the
    // listing below also shows that both forms append to the same list.
    ASSERT_EQ(subscription->addMonitoredItems(Items{items[0], items[1]}), cGood);
    ASSERT_EQ(subscription->addMonitoredItems(RawItems{items[2].get()}), cGood);
    std::vector<ObjectPointer<MonitoredItem>> listed = subscription->getMonitoredItems();
    ASSERT_EQ(listed.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Compares addresses, not contents: the lookup through the core has to return the very C++
        // object that was added, not a new wrapper around the same core item.
        EXPECT_EQ(listed[i].get(), items[i].get()) << i;
        EXPECT_EQ(items[i]->getSubscription().get(), subscription.get()) << i;
        // The const reference selects the const overload of getSubscription(), which must find the
        // same twin as the non-const one.
        const MonitoredItem& constant = *items[i];
        EXPECT_EQ(constant.getSubscription().get(), subscription.get()) << i;
    }
    // Removes the middle item first and then the first one through the single-item call, so the
    // one entry left must be items[2].
    ASSERT_EQ(subscription->removeMonitoredItems(RawItems{items[1].get()}), cGood);
    ASSERT_EQ(subscription->removeMonitoredItem(items[0]), cGood);
    listed = subscription->getMonitoredItems();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].get(), items[2].get());
    // Removal also clears the link from the item back to its subscription.
    EXPECT_EQ(items[0]->getSubscription().get(), nullptr);
    ASSERT_EQ(subscription->removeMonitoredItems(Items{items[2]}), cGood);
    EXPECT_TRUE(subscription->getMonitoredItems().empty());
}

// A null item gives one empty handle: the answer is the flat function's for that handle.
TEST_F(ClientSubscriptionTest, ANullItemPassesOneEmptyHandle) {
    ObjectPointer<Subscription> subscription = Subscription::create();
    // A one-element handle array whose only entry is null, which is what the wrapper is expected
    // to build from a null item.
    void* none = nullptr;
    unsigned int flat = OpcUa_Good;
    const unsigned int returned = QxCSubscriptionAddMonitoredItems(subscription->getCoreHandle(), 1, &none, &flat);
    // The flat call reports in two places. A non-zero return value of the call itself wins; if it
    // is 0, the status written for the single item counts. The expectation is thus taken from the
    // core instead of being a fixed code.
    const tagEnumStatusCode expected = static_cast<tagEnumStatusCode>(returned != 0 ? returned : flat);
    EXPECT_EQ(subscription->addMonitoredItem(ObjectPointer<MonitoredItem>()), expected);
    // A vector holding one nullptr has size 1, so it is not the empty case and does not answer
    // cInvalidArgument.
    EXPECT_EQ(subscription->addMonitoredItems(RawItems{nullptr}), expected);
    EXPECT_TRUE(subscription->getMonitoredItems().empty());
}

// Connecting a chosen list has its own rules: an empty list is cNothingToDo here, not the
// cInvalidArgument of the table's operations, and the pointer to the per-item statuses may be
// null.
TEST_F(ClientSubscriptionTest, ConnectingChosenItems) {
    ObjectPointer<Subscription> subscription = Subscription::create();
    Items none;
    // Nothing to connect leaves the caller's statuses alone.
    std::vector<tagEnumStatusCode> results{cGood, cGood};
    EXPECT_EQ(subscription->connectMonitoredItems(none, &results), cNothingToDo);
    EXPECT_EQ(results, (std::vector<tagEnumStatusCode>{cGood, cGood}));
    EXPECT_EQ(subscription->connectMonitoredItems(none, nullptr), cNothingToDo);
    // Items of a subscription without session: the core refuses; no per-item statuses are needed.
    Items items = MakeItems(2);
    ASSERT_EQ(subscription->addMonitoredItems(items), cGood);
    const tagEnumStatusCode refused = subscription->connectMonitoredItems(items, nullptr);
    // In an OPC UA status code the top bit marks Bad severity. The test asks only for that bit, so
    // the exact code is left to the core; an Uncertain code such as 0x40000000 would not pass.
    EXPECT_NE(static_cast<unsigned int>(refused) & 0x80000000u, 0u);
    // Five old entries for two items make leftovers visible: afterwards the size must be 0 or 2,
    // so a vector left untouched at 5 fails.
    results.assign(5, cGood);
    EXPECT_EQ(subscription->connectMonitoredItems(items, &results), refused);
    EXPECT_TRUE(results.empty() || results.size() == items.size());
    ObjectPointer<Subscription> bare(new BareSubscription());
    // The list is not empty, so the call gets past the cNothingToDo case and reports the missing
    // core object.
    EXPECT_EQ(bare->connectMonitoredItems(items, &results), cInternal);
}

// Goes through three states that all end in cInvalidState: no session, a session that was never
// connected, and no core object.
TEST_F(ClientSubscriptionTest, ConditionRefreshNeedsAConnectedSession) {
    ObjectPointer<Subscription> subscription = Subscription::create();
    EXPECT_EQ(subscription->getSession().get(), nullptr);
    EXPECT_EQ(subscription->conditionRefresh(), cInvalidState);
    ObjectPointer<Session> session = Session::create();
    ASSERT_EQ(session->addSubscription(subscription), cGood);
    EXPECT_EQ(subscription->getSession().get(), session.get());
    // Reaches the const overload of getSession(), which has to return the same session object.
    const Subscription& constant = *subscription;
    EXPECT_EQ(constant.getSession().get(), session.get());
    EXPECT_EQ(subscription->conditionRefresh(), cInvalidState);
    ObjectPointer<Subscription> bare(new BareSubscription());
    // Differs from the other calls on a bare subscription, which answer cInternal: here the
    // absence of a usable session decides the answer.
    EXPECT_EQ(bare->conditionRefresh(), cInvalidState);
    EXPECT_EQ(session->removeSubscription(subscription), cGood);
}

// Each setter is followed by its getter on a subscription that was never connected. The numeric
// settings all use different values (250, 300, 7, 11, 9), so a getter reading the wrong field
// would show up.
TEST_F(ClientSubscriptionTest, SettingsReachTheCoreSubscription) {
    ObjectPointer<Subscription> subscription = Subscription::create();
    EXPECT_EQ(subscription->setPublishingInterval(250.0), cGood);
    EXPECT_EQ(subscription->getPublishingInterval(), 250.0);
    EXPECT_EQ(subscription->setLifeTimeCount(300), cGood);
    EXPECT_EQ(subscription->getLifeTimeCount(), 300u);
    EXPECT_EQ(subscription->setMaxKeepAliveCount(7), cGood);
    EXPECT_EQ(subscription->getMaxKeepAliveCount(), 7u);
    EXPECT_EQ(subscription->setMaxNotificationsPerPublish(11), cGood);
    EXPECT_EQ(subscription->getMaxNotificationsPerPublish(), 11u);
    EXPECT_EQ(subscription->setPriority(9), cGood);
    EXPECT_EQ(subscription->getPriority(), 9);
    // The current value is read and inverted, so the test does not depend on the default and the
    // setter always has to change something.
    const bool enabled = subscription->getPublishingEnabled();
    EXPECT_EQ(subscription->setPublishingEnabled(!enabled), cGood);
    EXPECT_EQ(subscription->getPublishingEnabled(), !enabled);
    // The core starts without republishing and cannot be asked: the object answers what it set.
    EXPECT_FALSE(subscription->getRePublishingEnabled());
    EXPECT_EQ(subscription->setRePublishingEnabled(true), cGood);
    EXPECT_TRUE(subscription->getRePublishingEnabled());
    // Without a connect there is no id from a server, so it reads 0.
    EXPECT_EQ(subscription->getId(), 0u);
    EXPECT_FALSE(subscription->isConnected());
}

// The mend: a subscription of the bool constructor answers BadInternalError and empty values.
TEST_F(ClientSubscriptionTest, ASubscriptionWithoutCoreAnswersInternalErrorAndEmptyValues) {
    ObjectPointer<Subscription> bare(new BareSubscription());
    ASSERT_EQ(bare->getCoreHandle(), nullptr);
    // A braced list is evaluated from left to right, so the index printed on failure identifies
    // the call: 0 is setPublishingInterval, 7 is connect and 16 is removeMonitoredItem.
    const std::vector<tagEnumStatusCode> statuses = {
        bare->setPublishingInterval(100.0),  bare->setLifeTimeCount(3),
        bare->setMaxKeepAliveCount(3),       bare->setMaxNotificationsPerPublish(3),
        bare->setPublishingEnabled(false),   bare->setRePublishingEnabled(true),
        bare->setPriority(1),                bare->connect(true),
        bare->disconnect(),                  bare->update(),
        bare->enablePublishing(),            bare->disablePublishing(),
        bare->removeAllMonitoredItems(),     bare->updateChangedMonitoredItems(),
        bare->setAllMonitoredItemsMonitoringMode(cDisabled),
        bare->addMonitoredItem(MonitoredItem::create()),
        bare->removeMonitoredItem(ObjectPointer<MonitoredItem>())};
    for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], cInternal) << i;
    EXPECT_EQ(bare->getPublishingInterval(), 0.0);
    EXPECT_EQ(bare->getRevisedPublishingInterval(), 0.0);
    EXPECT_EQ(bare->getLifeTimeCount(), 0u);
    EXPECT_EQ(bare->getRevisedLifeTimeCount(), 0u);
    EXPECT_EQ(bare->getMaxKeepAliveCount(), 0u);
    EXPECT_EQ(bare->getRevisedMaxKeepAliveCount(), 0u);
    EXPECT_EQ(bare->getMaxNotificationsPerPublish(), 0u);
    EXPECT_FALSE(bare->getPublishingEnabled());
    // setRePublishingEnabled(true) was refused above, and the flag still reads false, so a refused
    // setter must not store its value in the object.
    EXPECT_FALSE(bare->getRePublishingEnabled());
    EXPECT_EQ(bare->getPriority(), 0);
    EXPECT_EQ(bare->getId(), 0u);
    EXPECT_FALSE(bare->isConnected());
    EXPECT_TRUE(bare->getMonitoredItems().empty());
    EXPECT_EQ(bare->getSession().get(), nullptr);
}

// The mend: an item of the bool constructor answers BadInternalError, empty values and empty views.
TEST_F(ClientSubscriptionTest, AnItemWithoutCoreAnswersInternalErrorAndEmptyValues) {
    ObjectPointer<MonitoredItem> bare(new BareItem());
    ASSERT_EQ(bare->getCoreHandle(), nullptr);
    // Real value objects are passed to the setters, so the expected cInternal comes from the
    // missing core and not from a null argument.
    NodeId id;
    id.setNumeric(0, 2253);
    Velquin::DataChangeFilter filter;
    Velquin::EventFilter eventFilter;
    Velquin::NumericRange range;
    const std::vector<tagEnumStatusCode> statuses = {
        bare->setNodeId(id),          bare->setFilter(filter),
        bare->setEventFilter(eventFilter), bare->setIndexRange(range),
        bare->setAttributeId(static_cast<tagEnumAttributeId>(13)),
        bare->setMonitoringMode(cDisabled), bare->setSamplingInterval(10.0),
        bare->setQueueSize(4),        bare->setDiscardOldest(false),
        bare->connect(),              bare->disconnect()};
    for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], cInternal) << i;
    // The view getters return a usable object even without a core; only the handle inside it is
    // null. Callers can therefore dereference the result without a check of their own.
    EXPECT_EQ(bare->getNodeId()->getInternHandle(), nullptr);
    EXPECT_EQ(bare->getFilter()->getInternHandle(), nullptr);
    EXPECT_EQ(bare->getEventFilter()->getInternHandle(), nullptr);
    EXPECT_EQ(bare->getIndexRange()->getInternHandle(), nullptr);
    // Reading through such an empty view gives zero values instead of failing.
    EXPECT_EQ(bare->getNodeId()->getNamespaceIndex(), 0);
    EXPECT_EQ(bare->getFilter()->getDeadbandValue(), 0.0);
    EXPECT_EQ(bare->getIndexRange()->getDimensions(), 0u);
    EXPECT_EQ(static_cast<unsigned int>(bare->getAttributeId()), 0u);
    EXPECT_EQ(static_cast<unsigned int>(bare->getMonitoringMode()), 0u);
    EXPECT_EQ(bare->getSamplingInterval(), 0.0);
    EXPECT_EQ(bare->getRevisedSamplingInterval(), 0.0);
    EXPECT_EQ(bare->getQueueSize(), 0u);
    EXPECT_EQ(bare->getRevisedQueueSize(), 0u);
    EXPECT_FALSE(bare->getDiscardOldest());
    EXPECT_EQ(bare->getId(), 0u);
    EXPECT_FALSE(bare->isConnected());
    EXPECT_EQ(bare->getSubscription().get(), nullptr);
}

// The views are live: a pointer obtained before a set call stays the same and shows the new value,
// and a refused set leaves the old value in place.
TEST_F(ClientSubscriptionTest, TheItemsViewsFollowTheirSetters) {
    ObjectPointer<MonitoredItem> item = MonitoredItem::create();
    // Taken before the node id is set, so the checks below read the new value through the old
    // pointer.
    const Velquin::INodeId* view = item->getNodeId();
    NodeId id;
    id.setNumeric(2, 10853);
    ASSERT_EQ(item->setNodeId(id), cGood);
    EXPECT_EQ(item->getNodeId(), view);
    EXPECT_EQ(view->getNamespaceIndex(), 2);
    // Starts at 0, so reading 10853 proves that the call wrote the output.
    unsigned int numeric = 0;
    EXPECT_EQ(view->getNumericIdentifier(&numeric), cGood);
    EXPECT_EQ(numeric, 10853u);
    // A null pointer is refused rather than taken as a request to clear, and namespace index 2
    // from the earlier call remains.
    EXPECT_EQ(item->setNodeId(nullptr), cInvalidArgument);
    EXPECT_EQ(view->getNamespaceIndex(), 2);

    Velquin::DataChangeFilter filter;
    filter.setDeadbandValue(2.5);
    ASSERT_EQ(item->setFilter(filter), cGood);
    const Velquin::IDataChangeFilter* filterView = item->getFilter();
    EXPECT_EQ(filterView->getDeadbandValue(), 2.5);
    // The same rule for the filter: after the refusal both the address of the view and the
    // deadband of 2.5 are unchanged.
    EXPECT_EQ(item->setFilter(nullptr), cInvalidArgument);
    EXPECT_EQ(item->getFilter(), filterView);
    EXPECT_EQ(filterView->getDeadbandValue(), 2.5);

    // For these two only the refusal of null is checked, as no value was set before.
    EXPECT_EQ(item->setEventFilter(nullptr), cInvalidArgument);
    EXPECT_EQ(item->setIndexRange(nullptr), cInvalidArgument);
    EXPECT_EQ(item->setSamplingInterval(100.0), cGood);
    EXPECT_EQ(item->getSamplingInterval(), 100.0);
    EXPECT_EQ(item->setQueueSize(5), cGood);
    EXPECT_EQ(item->getQueueSize(), 5u);
    EXPECT_EQ(item->setDiscardOldest(false), cGood);
    EXPECT_FALSE(item->getDiscardOldest());
    // Unlike on the bare item, the mode is accepted here. As cDisabled is 0, the cGood answer is
    // what tells the two cases apart.
    EXPECT_EQ(item->setMonitoringMode(cDisabled), cGood);
    EXPECT_EQ(item->getMonitoringMode(), cDisabled);
}

}  // namespace

}  // namespace clientsubscription_test
