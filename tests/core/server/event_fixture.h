/* Test fixture of event reporting: a root whose change work items run on the
 * test thread when the test says so and whose application may be declared
 * started, the Server object with SubscribeToEvents, the notifier reference
 * types, and event items that record what reaches them. */
#ifndef TESTS_CORE_SERVER_EVENT_FIXTURE_H_
#define TESTS_CORE_SERVER_EVENT_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "address_space_fixture.h"
#include "core/server/eventregistry.h"
#include "core/server/qxserverbaseeventnotification.h"
#include "core/server/qxserverchangeevents.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/servicestructs.h"
#include "nalto_workitem.h"

// A root whose model changes are both recorded and reported for real.
class ChangeRoot : public RecordingRoot {
public:
    // Calls both base versions by name: the first keeps the record that tests read, the second
    // does the real reporting, whose work items arrive in queueChangeWorkItem.
    void modelChanged(KwCmnPointer<QxServerBaseNode> node, unsigned char verb) override {
        RecordingRoot::modelChanged(node, verb);
        QxServerAddressSpaceRoot::modelChanged(node, verb);
    }
    // Runs the queued work items on this thread, in queue order.
    size_t runQueued() {
        std::vector<std::unique_ptr<NaltoUtil::WorkItem>> items;
        // The queue is emptied before anything runs. An item that queues another one therefore
        // adds to the next round and does not disturb the vector being walked, and the returned
        // number counts this round only.
        items.swap(m_queued);
        for (auto& item : items) item->execute();
        return items.size();
    }
    size_t queued() const { return m_queued.size(); }
    std::vector<std::string> queuedNames() const {
        std::vector<std::string> names;
        for (const auto& item : m_queued) names.push_back(item->getName());
        return names;
    }

    // What isApplicationStarted answers; a test sets it to false to act before the start.
    bool m_started = true;
    // A bad status here makes queueChangeWorkItem refuse each item with it.
    tagEnumStatusCode m_queueStatus = QxStatus(OpcUa_Good);

protected:
    bool isApplicationStarted() const override { return m_started; }
    tagEnumStatusCode queueChangeWorkItem(NaltoUtil::WorkItem* item) override {
        // A refused item is not taken over and stays with the caller. Only an accepted one becomes
        // owned by the queue.
        if (QxStatusIsBad(m_queueStatus)) return m_queueStatus;
        m_queued.emplace_back(item);
        return QxStatus(OpcUa_Good);
    }

private:
    // Owns the waiting items, so those that never ran are deleted together with the root.
    std::vector<std::unique_ptr<NaltoUtil::WorkItem>> m_queued;
};

// What an event carried when it reached an item.
struct SeenEvent {
    // Name of the item that received the event, which tells the receivers apart in a shared log.
    std::string item;
    ValueStruct eventId;
    ValueStruct eventType;
    ValueStruct message;
    ValueStruct severity;
    ValueStruct changes;
    ValueStruct sourceNode;
    ValueStruct sourceName;
};

// An event item that records each event with its fields; it may be told to fail.
class SeeingItem : public QxServerEventMonitoredItem {
public:
    // The log is only borrowed and must outlive the item. Several items may write to one log, so
    // its order is the order of delivery across all of them.
    SeeingItem(std::vector<SeenEvent>* log, const std::string& name, unsigned int subscription = 0)
        : QxServerEventMonitoredItem(subscription), m_log(log), m_name(name) {}
    // Records first, then passes the event to the real item, and answers with m_answer in place of
    // the real result. An item told to fail has therefore still recorded and handled the event.
    tagEnumStatusCode reportEvent(IEvent* event) override {
        SeenEvent seen;
        seen.item = m_name;
        read(event, "EventId", seen.eventId);
        read(event, "EventType", seen.eventType);
        read(event, "Message", seen.message);
        read(event, "Severity", seen.severity);
        read(event, "Changes", seen.changes);
        read(event, "SourceNode", seen.sourceNode);
        read(event, "SourceName", seen.sourceName);
        m_log->push_back(seen);
        QxServerEventMonitoredItem::reportEvent(event);
        return m_answer;
    }
    tagEnumStatusCode m_answer = QxStatus(OpcUa_Good);

private:
    // Looks the field up in namespace 0 and drops the status, so an event without the field does
    // not stop the recording.
    static void read(IEvent* event, const char* field, ValueStruct& out) {
        QualifiedNameStruct name(field, 0);
        event->getProperty_API(&name, &out);
    }
    std::vector<SeenEvent>* m_log;
    std::string m_name;
};

class EventTest : public AddressSpaceTest {
protected:
    // root() casts to ChangeRoot and relies on this being the root that the base fixture uses.
    RecordingRoot* makeRoot() override { return new ChangeRoot(); }

    void SetUp() override {
        AddressSpaceTest::SetUp();
        // HasEventSource and its subtype HasNotifier.
        addReferenceType(36, "HasEventSource", 32);
        // Has to follow the line above, because type 36 is looked up as the parent.
        addReferenceType(48, "HasNotifier", 36);
        m_server = object(0, 2253, "Server");
        // Drops what the set-up itself recorded, so a test sees only its own changes.
        m_root->forget();
    }

    // Lets the fixture's nodes go before the base takes the root down. The manager exists only
    // after buildEventTypes, hence the check, and the root is told to forget it before the
    // reference is dropped.
    void TearDown() override {
        m_server = nullptr;
        if (!m_manager.isNull()) m_root->setNodeIdManager(nullptr);
        m_manager = nullptr;
        m_eventTypes.clear();
        EventRegistry::destroy();
        AddressSpaceTest::TearDown();
    }

    ChangeRoot& root() { return static_cast<ChangeRoot&>(*m_root); }

    // Returns void because the ASSERT macros need it. A caller that depends on the type does not
    // learn from a return value that it is missing.
    void addReferenceType(unsigned int id, const char* name, unsigned int parent) {
        KwCmnPointer<QxServerReferenceType> t(new QxServerReferenceType());
        ASSERT_EQ(code(t->setNodeId(Id(0, id), false)), OpcUa_Good);
        t->setIsAbstract_API(false);
        t->setIsSymmetric_API(false);
        QualifiedNameStruct browseName(name, 0);
        t->setBrowseName_API(&browseName);
        ASSERT_EQ(code(m_root->addNode(t.get())), OpcUa_Good);
        // Reference type 45 is HasSubtype and runs from the parent to the new type. The node is
        // put into the index before it is linked.
        ASSERT_EQ(link(type(parent).get(), 45, t.get()), OpcUa_Good);
        m_types.push_back(t);
    }

    // An Object with SubscribeToEvents set, in the index.
    KwCmnPointer<QxServerObject> object(unsigned short ns, unsigned int number, const char* name) {
        KwCmnPointer<QxServerObject> o(new QxServerObject());
        o->m_nodeId.setNumeric_API(ns, number);
        QualifiedNameStruct browseName(name, ns);
        o->setBrowseName_API(&browseName);
        o->setEventNotifier(1);
        // EXPECT and not ASSERT, since the function returns a value; a failure is noted and the
        // node is returned anyway.
        EXPECT_EQ(code(m_root->addNode(o.get())), OpcUa_Good);
        return o;
    }

    /* BaseEventType (i=2041) below BaseObjectType with its nine Mandatory
     * properties (PropertyType, i=68), ConditionType (i=2782) below it, and
     * a NodeId manager for the members that instances get. */
    void buildEventTypes() {
        // Node 78 is the Mandatory modelling rule. It and PropertyType come first because each
        // property below is linked to both.
        KwCmnPointer<QxServerBaseNode> rule(new QxServerBaseNode(QxNodeClass::Object));
        rule->m_nodeId.setNumeric_API(0, 78);
        ASSERT_EQ(code(m_root->addNode(rule.get())), OpcUa_Good);
        m_eventTypes.push_back(rule);
        KwCmnPointer<QxServerVariableType> propertyType(new QxServerVariableType());
        propertyType->m_nodeId.setNumeric_API(0, 68);
        ASSERT_EQ(code(m_root->addNode(propertyType.get())), OpcUa_Good);
        m_eventTypes.push_back(propertyType.get());
        // Builds the chain 58, 2041, 2782 from the top down, as each type needs its base for the
        // HasSubtype link.
        KwCmnPointer<QxServerBaseNode> baseObject = objectType(58, "BaseObjectType", nullptr);
        KwCmnPointer<QxServerBaseNode> baseEvent = objectType(2041, "BaseEventType", baseObject.get());
        objectType(2782, "ConditionType", baseEvent.get());
        static const struct {
            unsigned int id;
            const char* name;
        } properties[] = {{2042, "EventId"},     {2043, "EventType"},   {2044, "SourceNode"},
                          {2045, "SourceName"},  {2046, "Time"},        {2047, "ReceiveTime"},
                          {3190, "LocalTime"},   {2050, "Message"},     {2051, "Severity"}};
        // Each declaration gets HasTypeDefinition (40) to PropertyType and HasModellingRule (37)
        // to Mandatory before BaseEventType takes it by HasProperty (46). For Severity these are
        // links from 2051 to 68 and to 78, then one from 2041 to 2051.
        for (const auto& p : properties) {
            KwCmnPointer<QxServerVariable> declaration(new QxServerVariable());
            declaration->m_nodeId.setNumeric_API(0, p.id);
            QualifiedNameStruct browseName(p.name, 0);
            declaration->setBrowseName_API(&browseName);
            ASSERT_EQ(code(m_root->addNode(declaration.get())), OpcUa_Good);
            ASSERT_EQ(link(declaration.get(), 40, propertyType.get()), OpcUa_Good);
            ASSERT_EQ(link(declaration.get(), 37, rule.get()), OpcUa_Good);
            ASSERT_EQ(link(baseEvent.get(), 46, declaration.get()), OpcUa_Good);
            m_eventTypes.push_back(declaration.get());
        }
        m_manager = new QxServerNodeIdManager();
        // Identifier type 0 is numeric. The manager is configured before the root gets it.
        ASSERT_EQ(code(m_manager->setIdentifierType(static_cast<tagEnumIdentifierType>(0))), OpcUa_Good);
        m_root->setNodeIdManager(m_manager.get());
        m_root->forget();
    }

    // A null base leaves out the subtype link, which is meant for the top of the chain. The type
    // is also kept in m_eventTypes, so the caller may ignore the result.
    KwCmnPointer<QxServerBaseNode> objectType(unsigned int number, const char* name, QxServerBaseNode* base) {
        KwCmnPointer<QxServerObjectType> t(new QxServerObjectType());
        t->m_nodeId.setNumeric_API(0, number);
        QualifiedNameStruct browseName(name, 0);
        t->setBrowseName_API(&browseName);
        EXPECT_EQ(code(m_root->addNode(t.get())), OpcUa_Good);
        if (base != nullptr) {
            EXPECT_EQ(link(base, 45, t.get()), OpcUa_Good);
        }
        m_eventTypes.push_back(t.get());
        return KwCmnPointer<QxServerBaseNode>(t.get());
    }

    // An event node of the class in namespace 2, built from its type (the class's default when typeId is null).
    template <class Event>
    KwCmnPointer<Event> eventNode(unsigned int number, const char* name, NodeIdStruct* typeId = nullptr) {
        KwCmnPointer<Event> e(new Event());
        // The node gets its id and browse name before init_API builds it from the type. This
        // function does not itself add the event to the index.
        e->m_nodeId.setNumeric_API(2, number);
        QualifiedNameStruct browseName(name, 2);
        e->setBrowseName_API(&browseName);
        EXPECT_EQ(code(e->init_API(typeId)), OpcUa_Good);
        return e;
    }

    // All items made here write to m_seen. The subscription number goes through to the item's base
    // class.
    KwCmnPointer<SeeingItem> watch(QxServerObject* o, const std::string& name, unsigned int subscription = 0) {
        KwCmnPointer<SeeingItem> item(new SeeingItem(&m_seen, name, subscription));
        EXPECT_EQ(code(item->attachToNode(o)), OpcUa_Good);
        return item;
    }

    // One name for each delivery in order of arrival, so an item that got an event twice appears
    // twice.
    std::vector<std::string> seenBy() {
        std::vector<std::string> names;
        for (const auto& s : m_seen) names.push_back(s.item);
        return names;
    }

    KwCmnPointer<QxServerObject> m_server;
    std::vector<SeenEvent> m_seen;
    KwCmnPointer<QxServerNodeIdManager> m_manager;
    // Holds references to the type nodes until TearDown clears them.
    std::vector<KwCmnPointer<QxServerBaseNode>> m_eventTypes;
};

inline std::string Text(const ValueStruct& value) {
    // The data type is checked before the cast below, which would be wrong for any other record. A
    // value that is no localized text gives "?", so a comparison fails readably and does not
    // crash.
    if (value.getDataType() != ValueStruct::DataTypeLocalizedText || value.getScalarRecord() == nullptr) return "?";
    std::string text, locale;
    // The locale is fetched only because the call asks for it; the text alone is returned.
    static_cast<const LocalizedTextStruct*>(value.getScalarRecord())->getTranslation(text, locale);
    return text;
}

#endif
