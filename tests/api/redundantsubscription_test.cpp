/* The redundant client subscription and monitored item: the settings shared
 * by every server, the values of one server read through an index into an
 * out-argument (left alone on a refusal), the item-list operations of the
 * generated rows, condition refresh without a usable primary, and the objects
 * without core object, whose getters answer empty values. */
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
#include "opcua_statuscodes.h"
#include "tests/api/pellux_fixture.h"

namespace redundantsubscription_test {

namespace {

using Velquin::ByteString;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::Client::RedundantMonitoredItem;
using Velquin::Client::RedundantSession;
using Velquin::Client::RedundantSubscription;

constexpr tagEnumStatusCode cGood = static_cast<tagEnumStatusCode>(OpcUa_Good);
constexpr tagEnumStatusCode cInvalidArgument = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
constexpr tagEnumStatusCode cInvalidState = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidState);
constexpr tagEnumStatusCode cInternal = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
// Distinct from cInvalidArgument: connecting an empty list answers this, whereas the other list
// operations reject an empty list as a bad argument.
constexpr tagEnumStatusCode cNothingToDo = static_cast<tagEnumStatusCode>(OpcUa_BadNothingToDo);
// Serves two purposes: an index that must be refused, and the value getPrimaryServerIndex answers
// on an object without core object.
const unsigned int kNone = 0xFFFFFFFEu;
const unsigned int kPrimary = 0xFFFFFFFFu;

using Items = std::vector<ObjectPointer<RedundantMonitoredItem>>;

// Exposes the base constructor that takes a bool. With false the object gets no core object and
// getCoreHandle answers null.
class BareSubscription : public RedundantSubscription {
public:
    BareSubscription() : RedundantSubscription(false) {}
};
class BareItem : public RedundantMonitoredItem {
public:
    BareItem() : RedundantMonitoredItem(false) {}
};

// Creates n separate items, each kept alive by the returned vector. Their order matters to the
// listing test, which expects the items back in the order they were added.
Items MakeItems(size_t n) {
    Items items;
    for (size_t i = 0; i < n; ++i) items.push_back(RedundantMonitoredItem::create());
    return items;
}

// The item-list operations of the generated rows, on a subscription or (triggering links) on an item.
struct ListOperation {
    // Used only in failure messages, to tell which row of the loop failed.
    const char* name;
    // Takes both a subscription and an item although each row uses just one of them, so that one
    // loop can run the operations of both classes.
    std::function<tagEnumStatusCode(RedundantSubscription&, RedundantMonitoredItem&, const Items&)> run;
};

// Built once on the first call and then shared by reference. Two tests walk this table, so a new
// row must satisfy both: cInvalidArgument for an empty vector, and cInternal for one item on an
// object without core object.
const std::vector<ListOperation>& ListOperations() {
    static const std::vector<ListOperation> operations = {
        {"addMonitoredItems",
         [](RedundantSubscription& s, RedundantMonitoredItem&, const Items& v) { return s.addMonitoredItems(v); }},
        {"removeMonitoredItems",
         [](RedundantSubscription& s, RedundantMonitoredItem&, const Items& v) { return s.removeMonitoredItems(v); }},
        {"updateMonitoredItems",
         [](RedundantSubscription& s, RedundantMonitoredItem&, const Items& v) { return s.updateMonitoredItems(v); }},
        {"setMonitoredItemsMonitoringMode",
         [](RedundantSubscription& s, RedundantMonitoredItem&, const Items& v) {
             // The mode has no effect on the outcome, because both tests that run this row expect
             // the call to be refused.
             return s.setMonitoredItemsMonitoringMode(v, static_cast<tagEnumMonitoringMode>(0));
         }},
        {"addItemsToReport",
         [](RedundantSubscription&, RedundantMonitoredItem& i, const Items& v) { return i.addItemsToReport(v); }},
        {"removeItemsToReport",
         [](RedundantSubscription&, RedundantMonitoredItem& i, const Items& v) { return i.removeItemsToReport(v); }},
    };
    return operations;
}

// No scripted servers are installed here and no test connects a session, so what is checked is
// what the objects answer by themselves, including how they behave without a primary.
class RedundantSubscriptionTest : public PelluxFixture::Loaded {
protected:
    void SetUp() override { load(); }
    void TearDown() override { PelluxFixture::Loaded::TearDown(); }

    // A subscription of a two-server session that has not connected: no primary.
    ObjectPointer<RedundantSubscription> inTwoServerSession() {
        // Kept in the fixture and not in a local, so the session outlives this helper and the test
        // can compare it with what getSession answers.
        m_session = RedundantSession::create();
        // EXPECT is used because ASSERT macros return without a value and so do not compile in a
        // function that returns a pointer.
        EXPECT_EQ(m_session->setServerInformation({"opc.tcp://a.test:4840", "opc.tcp://b.test:4840"},
                                                  {ByteString(), ByteString()}),
                  cGood);
        ObjectPointer<RedundantSubscription> subscription = RedundantSubscription::create();
        EXPECT_EQ(m_session->addSubscription(subscription), cGood);
        return subscription;
    }
    // Filled only by inTwoServerSession; it stays null in the tests that do without a session.
    ObjectPointer<RedundantSession> m_session;
};

TEST_F(RedundantSubscriptionTest, AnEmptyItemVectorIsAnInvalidArgumentInEveryListOperation) {
    // Both objects have a core object, so the refusals below can come only from the empty vector.
    ObjectPointer<RedundantSubscription> subscription = RedundantSubscription::create();
    ObjectPointer<RedundantMonitoredItem> item = RedundantMonitoredItem::create();
    for (const ListOperation& op : ListOperations())
        EXPECT_EQ(op.run(*subscription, *item, Items()), cInvalidArgument) << op.name;
    // Connecting no items has nothing to do and leaves the caller's statuses alone.
    Items none;
    // Two entries for zero items: a call that resized the statuses to match the items would leave
    // none, and the size check below would show it.
    std::vector<tagEnumStatusCode> results(2, cGood);
    EXPECT_EQ(subscription->connectMonitoredItems(none, &results), cNothingToDo);
    EXPECT_EQ(results.size(), 2u);
}

// Checks that the lists hand back the very objects that were added, and that the link from item to
// subscription is set and cleared along with membership.
TEST_F(RedundantSubscriptionTest, ItemsAddedAndRemovedAreListedAsTheirTwins) {
    ObjectPointer<RedundantSubscription> subscription = RedundantSubscription::create();
    Items items = MakeItems(2);
    ASSERT_EQ(subscription->addMonitoredItems(items), cGood);
    Items listed = subscription->getMonitoredItems();
    ASSERT_EQ(listed.size(), 2u);
    // Compares addresses, not settings: an equal but newly made wrapper would fail.
    EXPECT_EQ(listed[0].get(), items[0].get());
    EXPECT_EQ(listed[1].get(), items[1].get());
    EXPECT_EQ(items[1]->getSubscription().get(), subscription.get());
    ASSERT_EQ(subscription->removeMonitoredItem(items[0]), cGood);
    listed = subscription->getMonitoredItems();
    ASSERT_EQ(listed.size(), 1u);
    // After items[0] is removed the remaining item moves up to position 0.
    EXPECT_EQ(listed[0].get(), items[1].get());
    // Removal must also clear the item's own link, otherwise it would still name a subscription
    // that no longer lists it.
    EXPECT_EQ(items[0]->getSubscription().get(), nullptr);
    EXPECT_EQ(subscription->removeAllMonitoredItems(), cGood);
    EXPECT_TRUE(subscription->getMonitoredItems().empty());
}

// Setters and getters take no server index and work without a session. The numbers differ from one
// setting to the next, so a setter that stored into a neighbouring setting would be noticed.
TEST_F(RedundantSubscriptionTest, SettingsShareOneValueForEveryServer) {
    ObjectPointer<RedundantSubscription> subscription = RedundantSubscription::create();
    ASSERT_EQ(subscription->setPublishingInterval(250.0), cGood);
    EXPECT_EQ(subscription->getPublishingInterval(), 250.0);
    ASSERT_EQ(subscription->setLifeTimeCount(90), cGood);
    EXPECT_EQ(subscription->getLifeTimeCount(), 90u);
    ASSERT_EQ(subscription->setMaxKeepAliveCount(7), cGood);
    EXPECT_EQ(subscription->getMaxKeepAliveCount(), 7u);
    ASSERT_EQ(subscription->setMaxNotificationsPerPublish(33), cGood);
    EXPECT_EQ(subscription->getMaxNotificationsPerPublish(), 33u);
    ASSERT_EQ(subscription->setPriority(9), cGood);
    EXPECT_EQ(subscription->getPriority(), 9);
    ASSERT_EQ(subscription->setPublishingEnabled(false), cGood);
    EXPECT_FALSE(subscription->getPublishingEnabled());
    // Read before it is set, which shows the default is off and makes the true below a real
    // change.
    EXPECT_FALSE(subscription->getRePublishingEnabled());
    ASSERT_EQ(subscription->setRePublishingEnabled(true), cGood);
    EXPECT_TRUE(subscription->getRePublishingEnabled());

    ObjectPointer<RedundantMonitoredItem> item = RedundantMonitoredItem::create();
    const NodeId node(2, 77u);
    ASSERT_EQ(item->setNodeId(node), cGood);
    EXPECT_TRUE(item->getNodeId() == node);
    ASSERT_EQ(item->setSamplingInterval(125.0), cGood);
    EXPECT_EQ(item->getSamplingInterval(), 125.0);
    ASSERT_EQ(item->setQueueSize(5), cGood);
    EXPECT_EQ(item->getQueueSize(), 5u);
    ASSERT_EQ(item->setDiscardOldest(false), cGood);
    EXPECT_FALSE(item->getDiscardOldest());
    ASSERT_EQ(item->setAttributeId(static_cast<tagEnumAttributeId>(4)), cGood);
    EXPECT_EQ(item->getAttributeId(), static_cast<tagEnumAttributeId>(4));
    ASSERT_EQ(item->setMonitoringMode(static_cast<tagEnumMonitoringMode>(1)), cGood);
    EXPECT_EQ(item->getMonitoringMode(), static_cast<tagEnumMonitoringMode>(1));
    // Null arguments change nothing.
    EXPECT_EQ(item->setNodeId(nullptr), cInvalidArgument);
    // The node set at the start is still there, so the refused null did not clear it.
    EXPECT_TRUE(item->getNodeId() == node);
    EXPECT_EQ(item->setIndexRange(nullptr), cInvalidArgument);
    EXPECT_EQ(item->setFilter(nullptr), cInvalidArgument);
    EXPECT_EQ(item->setEventFilter(nullptr), cInvalidArgument);
}

// Values of one server: each refusal leaves the caller's value as it was.
TEST_F(RedundantSubscriptionTest, PerServerValuesRefuseABadIndexAndLeaveTheValue) {
    ObjectPointer<RedundantSubscription> subscription = inTwoServerSession();
    ObjectPointer<RedundantMonitoredItem> item = RedundantMonitoredItem::create();
    unsigned int id = 1234;
    // Index 0 is a plausible index, yet an item outside a subscription has no server to ask. This
    // has to be checked before the item is added below.
    EXPECT_EQ(item->getId(id, 0), cInvalidState) << "an item of no subscription";
    EXPECT_EQ(id, 1234u);
    ASSERT_EQ(subscription->addMonitoredItem(item), cGood);
    // Two servers make 2 the first index out of range. kNone is an invalid argument to the
    // subscription but an invalid state to the item, and kPrimary fails in both because the
    // session never connected.
    struct Case {
        unsigned int index;
        tagEnumStatusCode subscription;
        tagEnumStatusCode item;
    } cases[] = {
        {2, cInvalidArgument, cInvalidArgument},
        {kNone, cInvalidArgument, cInvalidState},
        {kPrimary, cInvalidState, cInvalidState},  // no primary before the first connect
    };
    for (const Case& c : cases) {
        id = 1234;
        EXPECT_EQ(subscription->getId(&id, c.index), c.subscription) << c.index;
        EXPECT_EQ(id, 1234u) << c.index;
        // A negative interval serves as a marker here. The same variable goes to the subscription
        // and then to the item, so either of them writing to it would be caught.
        double interval = -1.0;
        EXPECT_EQ(subscription->getRevisedPublishingInterval(&interval, c.index), c.subscription) << c.index;
        EXPECT_EQ(interval, -1.0);
        unsigned int count = 1234;
        EXPECT_EQ(subscription->getRevisedLifeTimeCount(&count, c.index), c.subscription) << c.index;
        EXPECT_EQ(subscription->getRevisedMaxKeepAliveCount(&count, c.index), c.subscription) << c.index;
        EXPECT_EQ(count, 1234u);
        // Set again so that the item's check does not depend on what the subscription's call did.
        id = 1234;
        EXPECT_EQ(item->getId(id, c.index), c.item) << c.index;
        EXPECT_EQ(id, 1234u) << c.index;
        EXPECT_EQ(item->getRevisedSamplingInterval(interval, c.index), c.item) << c.index;
        EXPECT_EQ(interval, -1.0);
        EXPECT_EQ(item->getRevisedQueueSize(count, c.index), c.item) << c.index;
        EXPECT_EQ(count, 1234u);
    }
    EXPECT_FALSE(subscription->isConnected()) << "no primary";
    // The index is in range, so the null out-argument alone causes the refusal, and it is reported
    // ahead of the missing connection.
    EXPECT_EQ(subscription->getId(nullptr, 0), cInvalidArgument);
    EXPECT_EQ(subscription->getSession().get(), m_session.get());
    EXPECT_EQ(subscription->conditionRefresh(1), cInvalidState) << "the primary is not connected";
}

// The refresh goes through the session, so a subscription that was never added to one answers an
// invalid state.
TEST_F(RedundantSubscriptionTest, ConditionRefreshNeedsASession) {
    ObjectPointer<RedundantSubscription> subscription = RedundantSubscription::create();
    EXPECT_EQ(subscription->getSession().get(), nullptr);
    EXPECT_EQ(subscription->conditionRefresh(0), cInvalidState);
}

// Objects of the bool constructors have no core object: nothing is dereferenced.
TEST_F(RedundantSubscriptionTest, ObjectsWithoutCoreAnswerInternalErrorAndEmptyValues) {
    ObjectPointer<RedundantSubscription> subscription(new BareSubscription());
    ObjectPointer<RedundantMonitoredItem> item(new BareItem());
    // Confirms the premise first: if a core object existed, the values below would prove nothing
    // about the checks for a missing one.
    ASSERT_EQ(subscription->getCoreHandle(), nullptr);
    ASSERT_EQ(item->getCoreHandle(), nullptr);
    // These getters return the value itself and have no status to report, so a missing core object
    // shows as zero, false or an empty list.
    EXPECT_EQ(subscription->getPublishingInterval(), 0.0);
    EXPECT_EQ(subscription->getLifeTimeCount(), 0u);
    EXPECT_EQ(subscription->getMaxKeepAliveCount(), 0u);
    EXPECT_EQ(subscription->getMaxNotificationsPerPublish(), 0u);
    EXPECT_FALSE(subscription->getPublishingEnabled());
    EXPECT_FALSE(subscription->getRePublishingEnabled());
    EXPECT_EQ(subscription->getPriority(), 0);
    // Zero would name the first server, so the answer for no primary has to be an index that no
    // server has.
    EXPECT_EQ(subscription->getPrimaryServerIndex(), kNone);
    EXPECT_FALSE(subscription->isConnected());
    EXPECT_TRUE(subscription->getMonitoredItems().empty());
    EXPECT_EQ(subscription->getSession().get(), nullptr);
    unsigned int id = 5;
    EXPECT_EQ(subscription->getId(&id, 0), cInternal);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(subscription->setPublishingInterval(1.0), cInternal);
    EXPECT_EQ(subscription->setRePublishingEnabled(true), cInternal);
    // The refused setter left nothing behind in the object.
    EXPECT_FALSE(subscription->getRePublishingEnabled());
    EXPECT_EQ(subscription->connect(true), cInternal);
    EXPECT_EQ(subscription->disconnect(), cInternal);
    EXPECT_EQ(subscription->removeAllMonitoredItems(), cInternal);
    // Answers the invalid state of a subscription without session, not cInternal as the
    // neighbouring calls do.
    EXPECT_EQ(subscription->conditionRefresh(0), cInvalidState);
    // An ordinary item with a core object. The list must not be empty, or the operations below
    // could be refused for that reason instead.
    Items one = MakeItems(1);
    std::vector<tagEnumStatusCode> results(1, cGood);
    EXPECT_EQ(subscription->connectMonitoredItems(one, &results), cInternal);
    // The statuses are cleared here, in contrast to connecting an empty list, which leaves them as
    // they were.
    EXPECT_TRUE(results.empty());
    for (const ListOperation& op : ListOperations())
        EXPECT_EQ(op.run(*subscription, *item, one), cInternal) << op.name;

    // The getter answers a default NodeId, which is what it is compared with.
    EXPECT_TRUE(item->getNodeId() == NodeId());
    EXPECT_EQ(item->getAttributeId(), static_cast<tagEnumAttributeId>(0));
    EXPECT_EQ(item->getMonitoringMode(), static_cast<tagEnumMonitoringMode>(0));
    EXPECT_EQ(item->getSamplingInterval(), 0.0);
    EXPECT_EQ(item->getQueueSize(), 0u);
    EXPECT_FALSE(item->getDiscardOldest());
    EXPECT_EQ(item->getPrimaryServerIndex(), kNone);
    EXPECT_EQ(item->getSubscription().get(), nullptr);
    bool connected = true;
    EXPECT_EQ(item->isConnected(connected, 0), cInternal);
    // The out-argument keeps its preset true, so a caller must look at the status before trusting
    // the flag.
    EXPECT_TRUE(connected);
    Velquin::DataChangeFilter filter;
    EXPECT_EQ(item->getFilter(filter), cInternal);
    Velquin::EventFilter eventFilter;
    EXPECT_EQ(item->getEventFilter(eventFilter), cInternal);
    // Setters with valid arguments still report cInternal, so the missing core object is the cause
    // and not the value passed.
    EXPECT_EQ(item->setNodeId(NodeId(1, 2u)), cInternal);
    EXPECT_EQ(item->setQueueSize(3), cInternal);
    EXPECT_EQ(item->connect(), cInternal);
    EXPECT_EQ(item->disconnect(), cInternal);
}

}  // namespace
}  // namespace redundantsubscription_test
