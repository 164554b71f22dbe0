/* A running subscription builds and frees its messages without allocating
 * per notification: the records come from the pools and go back to them;
 * and items sampling a changing value allocate nothing per sample. This
 * program counts the allocations of the calling thread while a test asks it
 * to (counted_allocations.h), which is why it stands apart from the other
 * server tests. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "core/server/servernotificationmessage.h"
#include "core/server/subscription_fixture.h"
#include "counted_allocations.h"

namespace {
// This thread's count (counted_allocations.h).
CountedAllocations::ThreadCount& Counted() { return CountedAllocations::current(); }
}  // namespace

namespace {

class SteadyPublishing : public PublishingCycle {};

// One publishing period with a message of the queued values, counting the allocations on this thread.
size_t CountedRound(QxServerSubscription* s) {
    Counted().allocations = 0;
    Counted().counting = true;
    EXPECT_EQ(s->publishingTimerExpired(), QxServerSubscription::ReadyToPublish);
    KwCmnPointer<ServerNotificationMessage> message;
    bool more = false;
    EXPECT_EQ(code(s->publish(message, more)), OpcUa_Good);
    const uint64_t notifications = message.isNull() ? 0 : message->getNotificationCount();
    message = nullptr;  // the last reference: the records go back to their pools
    Counted().counting = false;
    EXPECT_GT(notifications, 0u);
    return Counted().allocations;
}

TEST_F(SteadyPublishing, MessagesOfOneOrFortyValuesAllocateAlike) {
    KwCmnPointer<QxServerSubscription> s = cycling();
    std::vector<KwCmnPointer<HandleItem>> items;
    for (unsigned int i = 0; i < 4; ++i) items.push_back(item(s.get(), 100 + i));
    // Log records are formatted per message; they are not what is measured here.
    NaltoUtil::Logger::instance()->disableTraceLevel(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::All);

    auto round = [&](int values) {
        for (const KwCmnPointer<HandleItem>& i : items)
            for (int v = 0; v < values; ++v) queue(i.get(), v);
        return CountedRound(s.get());
    };
    for (int warm = 0; warm < 3; ++warm) round(10);  // the pools grow to what a message needs
    const size_t one = round(1);
    const size_t forty = round(10);
    const size_t again = round(1);
    EXPECT_EQ(forty, one);
    EXPECT_EQ(again, one);
    // Per message: the message object itself, nothing per value.
    EXPECT_LE(one, 2u);
    RecordProperty("AllocationsPerMessage", static_cast<int>(one));
}

/* Items of one subscription on one Variable whose value the application sets
 * again and again: once the pools have grown, neither the samples (every
 * item copies the new value into its queue) nor the message of the sampled
 * values allocate anything per value. */
class SteadySampling : public PublishingCycle {
protected:
    void SetUp() override {
        PublishingCycle::SetUp();
        ASSERT_TRUE(CountedAllocations::libraryAllocatorInstalled());
        m_var = new QxServerVariable();
        m_var->m_nodeId.setNumeric_API(2, 900);
        m_var->setAccessLevel_API(0x03);
        ASSERT_EQ(code(m_root->addNode(m_var.get())), OpcUa_Good);
        NaltoUtil::Logger::instance()->disableTraceLevel(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::All);
    }
    void TearDown() override {
        m_var = nullptr;
        PublishingCycle::TearDown();
    }
    // A Value item on the variable (sampling interval 0: every value is a sample), timestamps Both.
    void addItems(QxServerSubscription* s, unsigned int count) {
        for (unsigned int i = 0; i < count; ++i) {
            KwCmnPointer<HandleItem> made(new HandleItem(s->getNextFreeMonitoredItemSubscriptionId(), 500 + i,
                                                         QxServerMonitoredItem::cModeReporting, 2, 13));
            made->setSubscription(s);
            // No filter given: any change of status or value is reported, as a created item does.
            OpcUa_ExtensionObject none;
            OpcUa_ExtensionObject_Initialize(&none);
            OpcUa_ExtensionObject result;
            OpcUa_ExtensionObject_Initialize(&result);
            ASSERT_EQ(code(made->setFilter(none, result)), OpcUa_Good);
            ASSERT_EQ(code(made->attachToNode(m_var.get())), OpcUa_Good);
            ASSERT_EQ(code(s->addMonitoredItem(made.get())), OpcUa_Good);
            made->checkUserPermission(m_session.get());
            ASSERT_EQ(code(made->getUserPermissionStatus()), OpcUa_Good);
            m_items.push_back(made);
        }
    }
    // The application sets a new value; the allocations of that on this thread.
    size_t countedWrite(const ValueStruct& v) {
        DataValueStruct value;
        EXPECT_EQ(code(value.m_value.set(v, false)), OpcUa_Good);
        value.m_sourceTimestamp = value.m_serverTimestamp = DateTimeStruct::utcNow();
        Counted().allocations = 0;
        Counted().counting = true;
        EXPECT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good);
        Counted().counting = false;
        return Counted().allocations;
    }
    KwCmnPointer<QxServerVariable> m_var;
};

TEST_F(SteadySampling, DoubleSamplesAndTheirMessagesAllocateNothingPerValue) {
    KwCmnPointer<QxServerSubscription> s = cycling();
    addItems(s.get(), 64);
    ValueStruct v;
    double step = 0;
    auto round = [&](size_t& written, size_t& published) {
        written = 0;
        for (int i = 0; i < 3; ++i) {
            v.setDouble(++step);
            written += countedWrite(v);
        }
        published = CountedRound(s.get());
    };
    size_t written = 0;
    size_t published = 0;
    for (int warm = 0; warm < 3; ++warm) round(written, published);  // the pools grow to what a round needs
    for (int i = 0; i < 3; ++i) {
        round(written, published);
        EXPECT_EQ(written, 0u) << "three values sampled by 64 items";
        EXPECT_LE(published, 2u) << "a message of the 64 items' values";
    }
    RecordProperty("AllocationsPerSampleRound", static_cast<int>(written));
    /* The message is gone: every record of the pool is back, those taken for
     * it and not used included, once the message kept for the next one (with
     * a few of its records) is freed too. */
    ASSERT_NE(s_MonitoredItemNotificationServer, nullptr);
    ServerNotificationMessage::freeSpare();
    EXPECT_EQ(s_MonitoredItemNotificationServer->idleCount(), s_MonitoredItemNotificationServer->createdCount());
}

/* A String sample is copied once for all the items that take it (their
 * queue entries share the copy): the count follows neither the items nor
 * the round. */
TEST_F(SteadySampling, StringSamplesCopyTheTextOnceForAllItems) {
    KwCmnPointer<QxServerSubscription> s = cycling();
    addItems(s.get(), 16);
    ValueStruct v;
    for (int round = 0; round < 6; ++round) {
        ASSERT_EQ(code(v.setString(round % 2 == 0 ? "a text long enough for the heap" : "another text for the heap")),
                  OpcUa_Good);
        const size_t written = countedWrite(v);
        CountedRound(s.get());
        // The variable's own copy, and the shared record with its copy, after the pools have grown.
        if (round >= 3) {
            EXPECT_LE(written, 3u) << round;
        }
    }
}

}  // namespace
