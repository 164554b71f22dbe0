#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/server/qxservercondition.h"
#include "event_fixture.h"
#include "utils/log_capture.h"

namespace events_test {

namespace {

std::vector<unsigned char> Bytes(const ValueStruct& value) {
    if (value.getDataType() != ValueStruct::DataTypeByteString || value.getArrayType() != ValueStruct::ArrayTypeScalar)
        return {};
    const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(value.getScalarRecord());
    if (bytes == nullptr || bytes->getData() == nullptr) return {};
    return std::vector<unsigned char>(bytes->getData(), bytes->getData() + bytes->getLength());
}

bool HasRecord(LogCapture& log, unsigned int level, const std::string& text) {
    for (const auto& r : log.records())
        if (r.level == level && r.message.find(text) != std::string::npos) return true;
    return false;
}

class Events : public EventTest {
protected:
    tagEnumStatusCode report(QxServerBaseNode* source, IEvent* event = nullptr) {
        KwCmnPointer<QxServerBaseEventNotification> made;
        if (event == nullptr) {
            made = new QxServerBaseEventNotification();
            made->init_API(nullptr);
            event = made.get();
        }
        return source->reportEvent_API(event);
    }
};

}  // namespace

// Area is a notifier of Source twice (directly and through Mid), Area, Top and
// Mid form a loop, and Alarm hangs on Source only by HasCondition.
TEST_F(Events, TheWalkReachesEveryNotifierOnceAndTheServerLast) {
    KwCmnPointer<QxServerObject> source = object(2, 1, "Source");
    KwCmnPointer<QxServerObject> mid = object(2, 2, "Mid");
    KwCmnPointer<QxServerObject> area = object(2, 3, "Area");
    KwCmnPointer<QxServerObject> alarm = object(2, 4, "Alarm");
    KwCmnPointer<QxServerObject> top = object(2, 5, "Top");
    ASSERT_EQ(link(area.get(), 36, source.get()), OpcUa_Good);
    ASSERT_EQ(link(mid.get(), 48, source.get()), OpcUa_Good);
    ASSERT_EQ(link(area.get(), 48, mid.get()), OpcUa_Good);
    ASSERT_EQ(link(top.get(), 48, area.get()), OpcUa_Good);
    ASSERT_EQ(link(mid.get(), 48, top.get()), OpcUa_Good);
    ASSERT_EQ(link(m_server.get(), 48, top.get()), OpcUa_Good);
    ASSERT_EQ(link(source.get(), 9006, alarm.get()), OpcUa_Good);
    auto s = watch(source.get(), "source");
    auto a = watch(area.get(), "area");
    auto m = watch(mid.get(), "mid");
    auto t = watch(top.get(), "top");
    auto c = watch(alarm.get(), "alarm");
    auto server = watch(m_server.get(), "server");

    EXPECT_EQ(code(report(source.get())), OpcUa_Good);
    // Depth first: HasEventSource before HasNotifier, a notifier's notifiers before the next.
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"source", "area", "top", "mid", "server"}));
    // The same event object can go out again: its notified set was emptied.
    m_seen.clear();
    KwCmnPointer<QxServerBaseEventNotification> event(new QxServerBaseEventNotification());
    event->init_API(nullptr);
    ASSERT_EQ(code(source->reportEvent_API(event.get())), OpcUa_Good);
    ASSERT_EQ(code(source->reportEvent_API(event.get())), OpcUa_Good);
    EXPECT_EQ(m_seen.size(), 10u);
}

TEST_F(Events, TheServerObjectGetsEveryEventOnce) {
    KwCmnPointer<QxServerObject> lonely = object(2, 1, "Lonely");
    auto server = watch(m_server.get(), "server");
    auto own = watch(lonely.get(), "lonely");
    EXPECT_EQ(code(report(lonely.get())), OpcUa_Good);
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"lonely", "server"}));
    m_seen.clear();
    EXPECT_EQ(code(report(m_server.get())), OpcUa_Good);
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"server"}));
    // Through the event's own entry: no node means the Server object.
    m_seen.clear();
    KwCmnPointer<QxServerBaseEventNotification> event(new QxServerBaseEventNotification());
    event->init_API(nullptr);
    EXPECT_EQ(code(event->report_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"server"}));

    // Without a Server object, an event without a node has nowhere to go: both kinds refuse.
    ASSERT_EQ(code(m_root->removeNodeNoSync(m_server.get())), OpcUa_Good);
    KwCmnPointer<QxServerBaseEvent> node(new QxServerBaseEvent());
    EXPECT_EQ(code(event->report_API(nullptr)), OpcUa_BadInternalError);
    EXPECT_EQ(code(node->report_API(nullptr)), OpcUa_BadInternalError);
    // From a node it still goes out, without the Server object.
    m_seen.clear();
    EXPECT_EQ(code(event->report_API(lonely.get())), OpcUa_Good);
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"lonely"}));
}

// A model file can build a notifier chain of any depth: the walk must not use the thread's stack for it.
TEST_F(Events, AHundredThousandDeepNotifierChainIsWalkedOnceEach) {
    const unsigned int depth = 100000;
    std::vector<KwCmnPointer<QxServerObject>> chain;
    chain.reserve(depth);
    for (unsigned int i = 0; i < depth; ++i) {
        chain.push_back(object(2, i + 1, "Link"));
        if (i > 0) {
            ASSERT_EQ(link(chain[i].get(), i % 2 == 0 ? 48 : 36, chain[i - 1].get()), OpcUa_Good) << i;
        }
    }
    // A shortcut from deep down to the top: the top is still reached once, after the chain got there.
    ASSERT_EQ(link(chain[depth - 1].get(), 48, chain[10].get()), OpcUa_Good);
    auto source = watch(chain[0].get(), "source");
    auto middle = watch(chain[depth / 2].get(), "middle");
    auto top = watch(chain[depth - 1].get(), "top");
    auto server = watch(m_server.get(), "server");
    EXPECT_EQ(code(report(chain[0].get())), OpcUa_Good);
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"source", "middle", "top", "server"}));
}

// An item that reports a second event while the first one is on its way.
class ReportingItem : public SeeingItem {
public:
    ReportingItem(std::vector<SeenEvent>* log, QxServerBaseNode* from) : SeeingItem(log, "mid"), m_from(from) {}
    tagEnumStatusCode reportEvent(IEvent* event) override {
        const tagEnumStatusCode status = SeeingItem::reportEvent(event);
        if (m_from != nullptr) {
            QxServerBaseNode* from = m_from;
            m_from = nullptr;
            KwCmnPointer<QxServerBaseEventNotification> inner(new QxServerBaseEventNotification());
            inner->init_API(nullptr);
            EXPECT_EQ(code(from->reportEvent_API(inner.get())), OpcUa_Good);
        }
        return status;
    }

private:
    QxServerBaseNode* m_from;
};

// The second event's walk is a walk of its own; the first one goes on where it was afterwards.
TEST_F(Events, AnEventReportedDuringAWalkHasItsOwnWalk) {
    KwCmnPointer<QxServerObject> source = object(2, 1, "Source");
    KwCmnPointer<QxServerObject> mid = object(2, 2, "Mid");
    KwCmnPointer<QxServerObject> top = object(2, 3, "Top");
    KwCmnPointer<QxServerObject> other = object(2, 4, "Other");
    ASSERT_EQ(link(mid.get(), 48, source.get()), OpcUa_Good);
    ASSERT_EQ(link(top.get(), 48, mid.get()), OpcUa_Good);
    ASSERT_EQ(link(top.get(), 36, other.get()), OpcUa_Good);
    auto s = watch(source.get(), "source");
    KwCmnPointer<ReportingItem> m(new ReportingItem(&m_seen, other.get()));
    ASSERT_EQ(code(m->attachToNode(mid.get())), OpcUa_Good);
    auto t = watch(top.get(), "top");
    auto o = watch(other.get(), "other");
    auto server = watch(m_server.get(), "server");
    EXPECT_EQ(code(report(source.get())), OpcUa_Good);
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"source", "mid", "other", "top", "server", "top", "server"}));
}

TEST_F(Events, ARefreshReachesTheItemsOfItsSubscriptionOnly) {
    auto seven = watch(m_server.get(), "seven", 7);
    auto eight = watch(m_server.get(), "eight", 8);
    KwCmnPointer<QxServerBaseEventNotification> event(new QxServerBaseEventNotification());
    event->init_API(nullptr);
    RefreshEventContext refresh(7);
    event->setContext(&refresh);
    EXPECT_EQ(code(event->report_API(m_server.get())), OpcUa_Good);
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"seven"}));
}

TEST_F(Events, AFailingItemIsLoggedAndTheOthersStillReceive) {
    LogCapture log;
    auto first = watch(m_server.get(), "first");
    first->m_answer = QxStatus(OpcUa_BadInternalError);
    auto second = watch(m_server.get(), "second");
    EXPECT_EQ(code(report(m_server.get())), OpcUa_Good);
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Error,
                          "Failed to call reportEvent on monitored item: BadInternalError"));
}

TEST_F(Events, EventIdsOfConditionsAndOtherEvents) {
    buildEventTypes();
    auto server = watch(m_server.get(), "server");
    // Room for every event: an overflow would queue a RefreshRequired, which draws a number of its own.
    ASSERT_EQ(code(server->setQueueSize(10)), OpcUa_Good);
    KwCmnPointer<QxServerCondition> condition = eventNode<QxServerCondition>(50, "Condition");
    ASSERT_EQ(code(report(m_server.get(), condition.get())), OpcUa_Good);
    ASSERT_EQ(code(report(m_server.get(), condition.get())), OpcUa_Good);
    ASSERT_EQ(m_seen.size(), 2u);
    const std::vector<unsigned char> first = Bytes(m_seen[0].eventId);
    const std::vector<unsigned char> second = Bytes(m_seen[1].eventId);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_NE(first, second);
    // Least significant byte first: ids 1 and 2 from a fresh registry.
    EXPECT_EQ(first, (std::vector<unsigned char>{1, 0, 0, 0}));
    EXPECT_EQ(second, (std::vector<unsigned char>{2, 0, 0, 0}));
    ByteStringStruct oldId(4, first.data());
    ByteStringStruct newId(4, second.data());
    EXPECT_TRUE(EventRegistry::instance()->getEvent(&oldId).isNull());
    EXPECT_EQ(EventRegistry::instance()->getEvent(&newId).get(), condition.get());
    EXPECT_EQ(condition->getEventIdInt(), 2u);
    EXPECT_EQ(condition->getRegisteredEventNumber(), 2u);

    // Any other event: a non-empty ByteString stays; empty or of another type becomes a GUID.
    struct Case {
        const char* name;
        int kind;  // 0 three bytes, 1 empty ByteString, 2 a String
        size_t length;
    } cases[] = {{"three bytes", 0, 3}, {"empty", 1, 16}, {"not a ByteString", 2, 16}};
    for (const Case& c : cases) {
        m_seen.clear();
        KwCmnPointer<QxServerBaseEventNotification> event(new QxServerBaseEventNotification());
        event->init_API(nullptr);
        ValueStruct id;
        const unsigned char three[3] = {7, 8, 9};
        if (c.kind == 0) id.setByteString(3, three);
        if (c.kind == 1) id.setByteString(0, nullptr);
        if (c.kind == 2) id.setString("abc");
        QualifiedNameStruct name("EventId", 0);
        ASSERT_EQ(code(event->setProperty_API(&name, &id)), OpcUa_Good);
        ASSERT_EQ(code(event->report_API(m_server.get())), OpcUa_Good) << c.name;
        ASSERT_EQ(m_seen.size(), 1u) << c.name;
        const std::vector<unsigned char> got = Bytes(m_seen[0].eventId);
        EXPECT_EQ(got.size(), c.length) << c.name;
        if (c.kind == 0) {
            EXPECT_EQ(got, (std::vector<unsigned char>{7, 8, 9}));
        }
        // Reported again, it goes out under the same EventId, whichever it got.
        ASSERT_EQ(code(event->report_API(m_server.get())), OpcUa_Good) << c.name;
        ASSERT_EQ(m_seen.size(), 2u) << c.name;
        EXPECT_EQ(Bytes(m_seen[1].eventId), got) << c.name;
    }
}

TEST_F(Events, AnExhaustedEventIdCounterRefusesTheReport) {
    LogCapture log;
    buildEventTypes();
    auto server = watch(m_server.get(), "server");
    KwCmnPointer<QxServerCondition> condition = eventNode<QxServerCondition>(51, "Condition");
    EventRegistry::instance()->setLastEventId(0xFFFFFFFFu);
    EXPECT_EQ(code(report(m_server.get(), condition.get())), OpcUa_BadInternalError);
    EXPECT_TRUE(m_seen.empty());
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Fatal, "Invalid new id generated for event notification."));
    // The sequence goes on at 1: the next report is accepted.
    EXPECT_EQ(code(report(m_server.get(), condition.get())), OpcUa_Good);
    EXPECT_EQ(condition->getEventIdInt(), 1u);
}

TEST_F(Events, SubscribeToEventsReleasesAndReattachesTheItems) {
    KwCmnPointer<QxServerObject> tank = object(2, 9, "Tank");
    auto a = watch(tank.get(), "a");
    auto b = watch(tank.get(), "b");
    ASSERT_EQ(tank->getEventMonitoredItemCount(), 2u);
    EXPECT_EQ(code(tank->setEventNotifier(0)), OpcUa_Good);
    EXPECT_EQ(tank->getEventMonitoredItemCount(), 0u);
    EXPECT_EQ(a->getNode(), nullptr);
    EXPECT_TRUE(m_root->hasDanglingMonitoredItems(tank->getNodeId()));
    // Without the bit the object refuses new items.
    KwCmnPointer<SeeingItem> refused(new SeeingItem(&m_seen, "refused"));
    EXPECT_EQ(code(refused->attachToNode(tank.get())), OpcUa_BadNodeAttributesInvalid);

    EXPECT_EQ(code(tank->setEventNotifier(1)), OpcUa_Good);
    EXPECT_EQ(tank->getEventMonitoredItemCount(), 2u);
    EXPECT_FALSE(m_root->hasDanglingMonitoredItems(tank->getNodeId()));
    EXPECT_EQ(code(report(tank.get())), OpcUa_Good);
    EXPECT_EQ(seenBy(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(code(tank->unregisterEventMonitoredItem(nullptr)), OpcUa_Good);
    EXPECT_EQ(tank->getEventMonitoredItemCount(), 2u);
    // A node of another class takes no event items.
    KwCmnPointer<QxServerBaseNode> method = node(QxNodeClass::Method, 10, "Method");
    EXPECT_EQ(code(refused->attachToNode(method.get())), OpcUa_BadFilterNotAllowed);
}

TEST_F(Events, AnObjectThatLeavesTheIndexLeavesItsItemsWaiting) {
    KwCmnPointer<QxServerObject> tank = object(2, 9, "Tank");
    auto a = watch(tank.get(), "a");
    ASSERT_EQ(code(m_root->removeNodeNoSync(tank.get())), OpcUa_Good);
    EXPECT_EQ(a->getNode(), nullptr);
    std::vector<KwCmnPointer<QxServerMonitoredItem>> waiting;
    ASSERT_EQ(code(m_root->getDanglingMonitoredItems(tank->getNodeId(), waiting)), OpcUa_Good);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].get(), a.get());
}

}  // namespace events_test
