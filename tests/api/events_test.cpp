/* The server's event classes over a loaded server: node-less events and
 * their field table, the holder that BaseNode::reportEvent reports, event
 * nodes with their property Variables, and the model and semantic change
 * events; conditions, their reports and branches. Reports are watched by
 * event items on the source node and on the Server object. */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "api/creator.h"
#include "api/server/addressspaceroot.h"
#include "api/server/condition.h"
#include "api/server/conditionmethods.h"
#include "api/server/transactions.h"
#include "api/server/event.h"
#include "api/server/nodeclasses.h"
#include "api/server/shelving.h"
#include "api/server/statevariable.h"
#include "api/server/variable.h"
#include "api/value.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApplicationSettings.h"
#include "capi/QxServerConstruct.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbaseeventnotification.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/types/servicestructs.h"
#include "core/types/bytestringstruct.h"
#include "opcua_statuscodes.h"
#include "qx_scheduler.h"
#include "tests/api/loaded_server.h"
#include "tests/api/pellux_fixture.h"

namespace events_test {

using Velquin::ByteString;
using Velquin::DateTime;
using Velquin::LocalizedText;
using Velquin::ModelChangeStructureDataType;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using Velquin::SemanticChangeStructureDataType;
using Velquin::Value;
using namespace Velquin::Server;

// Status codes as plain numbers, to be compared with what Code() returns. A Bad code has its top
// bit set, and cBad is that bit without a more specific reason.
constexpr unsigned int cGood = 0;
constexpr unsigned int cBad = 0x80000000u;
constexpr unsigned int cInvalidArgument = 0x80AB0000u;
constexpr unsigned int cInvalidState = 0x80AF0000u;
constexpr unsigned int cNotSupported = 0x803D0000u;
constexpr unsigned int cNodeClassInvalid = 0x805F0000u;

// Turns the enum into an unsigned number, so that a failed check prints the code and both sides of
// a comparison have one type.
unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// Standard nodes of namespace 0, which the loaded server has to contain. In the text comparisons
// below, "i=2253" is the Server object and "i=2041" is BaseEventType.
const NodeId kServer(0, 2253);
const NodeId kBaseEventType(0, 2041);
const NodeId kGeneralModelChange(0, 2133);
const NodeId kSemanticChange(0, 2738);

// An event item that keeps the EventId, SourceNode, BranchId and Retain of each event that reaches its node.
class SeeingItem : public QxServerEventMonitoredItem {
public:
    // Copies the fields at the moment of the report, because the tests change and report the same
    // event object again later. One entry goes to each vector per event, so the same index in the
    // vectors means the same event. The base class then does its normal work and its status is
    // passed on.
    tagEnumStatusCode reportEvent(IEvent* event) override {
        ValueStruct id, source, branch, retain, type, status;
        QualifiedNameStruct idName("EventId", 0), sourceName("SourceNode", 0), branchName("BranchId", 0),
            retainName("Retain", 0), typeName("EventType", 0), statusName("Status", 0);
        // The returned codes are ignored on purpose: plain events have no Retain, BranchId or
        // audit Status. An entry is still pushed for such a field, otherwise the vectors would get
        // out of step.
        event->getProperty_API(&idName, &id);
        event->getProperty_API(&typeName, &type);
        event->getProperty_API(&statusName, &status);
        m_types.push_back(Shown(type));
        m_statuses.push_back(Shown(status));
        event->getProperty_API(&sourceName, &source);
        event->getProperty_API(&branchName, &branch);
        event->getProperty_API(&retainName, &retain);
        m_branches.push_back(Shown(branch));
        m_retains.push_back(Shown(retain));
        // getScalarRecord returns an untyped pointer, so the data type is tested before the cast.
        // Another type, or a ByteString without data, is kept as an empty string. A kept size of
        // 16 therefore shows that a real EventId arrived.
        const ByteStringStruct* bytes = id.getDataType() == ValueStruct::DataTypeByteString
                                            ? static_cast<const ByteStringStruct*>(id.getScalarRecord())
                                            : nullptr;
        m_ids.push_back(bytes == nullptr || bytes->getData() == nullptr
                            ? std::string()
                            : std::string(reinterpret_cast<const char*>(bytes->getData()), bytes->getLength()));
        // Kept as a record and not as text, so that a test can compare it by operator== with a
        // NodeId value it built itself.
        m_sources.push_back(source);
        return QxServerEventMonitoredItem::reportEvent(event);
    }
    std::vector<std::string> m_ids;
    std::vector<ValueStruct> m_sources;
    std::vector<std::string> m_branches;  // text forms of the values
    std::vector<std::string> m_retains;
    std::vector<std::string> m_types;
    std::vector<std::string> m_statuses;  // the audit Status flag

private:
    // Copies the record into a Value through its intern handle to get the text form. The tests
    // build their expected text with Value(...).toString() too, so they do not depend on how that
    // text looks.
    static std::string Shown(const ValueStruct& record) {
        Value value;
        *static_cast<ValueStruct*>(value.getInternHandle()) = record;
        return value.toString();
    }
};

class Events : public LoadedServer::Fixture {
protected:
    // Every test gets a loaded server with one notifier object, ns=1;i=4100, and two watching
    // items, one on that object and one on the Server object. An event from the source object
    // shows up at both items, and an event from the Server object at m_atServer alone. Comparing
    // the two counts tells where a report started.
    Events() : LoadedServer::Fixture("urn:ostrik:test:events") {}
    void SetUp() override {
        LoadedServer::Fixture::SetUp();
        // A failed ASSERT in the base SetUp leaves that function but not this one, so the failure
        // is asked for here. Going on would work with a server that did not load.
        if (HasFatalFailure()) return;
        // A notifier object below which reports are watched, next to the Server object's watcher.
        m_source = Object::create();
        ASSERT_NE(m_source.get(), nullptr);
        ASSERT_EQ(Code(m_source->setNodeId(m_sourceId)), cGood);
        ASSERT_EQ(Code(m_source->setBrowseName(QualifiedName("Source", 1))), cGood);
        ASSERT_EQ(Code(m_source->init(nullptr)), cGood);
        // Makes the object an event notifier before watch() attaches an item to it.
        ASSERT_EQ(Code(m_source->setEventNotifier(1)), cGood);
        m_atSource = watch(m_sourceId);
        m_atServer = watch(kServer);
    }
    // The order matters: the items leave their nodes while these still exist, then the pointers
    // are dropped, and the server goes last. The null test covers a SetUp that stopped before both
    // items were made.
    void TearDown() override {
        for (SeeingItem* item : {m_atSource.get(), m_atServer.get()})
            if (item != nullptr) item->disconnectFromNode();
        m_atSource = nullptr;
        m_atServer = nullptr;
        m_source = nullptr;
        LoadedServer::Fixture::TearDown();
    }
    // Items attach to core nodes, so the lookup goes to the core's address space and not through
    // node(), which returns API objects. An unknown id fails the test but still returns an
    // unattached item, so callers need no null check.
    KwCmnPointer<SeeingItem> watch(const NodeId& id) {
        KwCmnPointer<SeeingItem> item(new SeeingItem());
        KwCmnPointer<QxServerBaseNode> node = QxServerAddressSpaceRoot::instance()->getNodeInternal(
            static_cast<const NodeIdStruct*>(id.getInternHandle()));
        EXPECT_FALSE(node.isNull()) << id.toString();
        if (!node.isNull()) {
            EXPECT_EQ(Code(item->attachToNode(node.get())), cGood);
        }
        return item;
    }
    // Gives a null pointer for an id that names no node. AFailedCopyLeavesNoPartOfTheBranch relies
    // on this to see that a branch node is gone.
    ObjectPointer<BaseNode> node(const NodeId& id) { return AddressSpaceRoot::instance()->getNode(&id); }
    // A BaseEvent of BaseEventType in the address space.
    ObjectPointer<BaseEvent> eventNode(unsigned int number) {
        // NodeId and browse name are set first, and init then builds the node with its properties.
        // The null type selects BaseEventType.
        ObjectPointer<BaseEvent> event = BaseEvent::create();
        EXPECT_EQ(Code(event->setNodeId(NodeId(1, number))), cGood);
        EXPECT_EQ(Code(event->setBrowseName(QualifiedName("Event" + std::to_string(number), 1))), cGood);
        EXPECT_EQ(Code(event->init(nullptr)), cGood);
        return event;
    }

    // Its text form "ns=1;i=4100" appears in the checks below. Nodes that the tests add take
    // higher numbers, so they do not collide with it.
    const NodeId m_sourceId{1, 4100};
    ObjectPointer<Object> m_source;
    KwCmnPointer<SeeingItem> m_atSource;
    KwCmnPointer<SeeingItem> m_atServer;
};

// ---------------------------------------------------------------- node-less events

TEST_F(Events, ANotificationStartsWithTheStandardFieldsAndANullTypeChangesNothing) {
    // Creating with a type also fills the standard fields: Severity 1, the Server object as
    // source, empty texts, and one common instant for Time and ReceiveTime. The EventId stays
    // empty at this stage, because it is given by the first report.
    ObjectPointer<BaseEventNotification> event = BaseEventNotification::create(&kBaseEventType);
    ASSERT_NE(event.get(), nullptr);
    EXPECT_EQ(event->getSeverity(), 1);
    EXPECT_EQ(event->getSourceName(), "");
    EXPECT_EQ(event->getSourceNode().toString(), "i=2253");
    EXPECT_EQ(event->getEventType().toString(), "i=2041");
    EXPECT_EQ(event->getTime().compare(event->getReceiveTime()), 0);
    EXPECT_FALSE(event->getTime().isNull());
    EXPECT_EQ(event->getEventId().getSize(), 0u);
    EXPECT_EQ(event->getMessage().getText(), "");

    // 7 differs from the 1 that init writes. A 7 after the refused init therefore shows that the
    // null type was turned down before a field was reset.
    ASSERT_EQ(Code(event->setSeverity(7)), cGood);
    EXPECT_EQ(Code(event->init(nullptr)), cInvalidArgument);
    EXPECT_EQ(event->getSeverity(), 7);
    EXPECT_EQ(event->getEventType().toString(), "i=2041");
    // init again resets the standard fields and keeps the others.
    ASSERT_EQ(Code(event->setProperty(QualifiedName("Extra", 2), Value(std::string("kept")))), cGood);
    EXPECT_EQ(Code(event->init(&kGeneralModelChange)), cGood);
    EXPECT_EQ(event->getSeverity(), 1);
    EXPECT_EQ(event->getEventType().toString(), "i=2133");
    EXPECT_EQ(event->getProperty(QualifiedName("Extra", 2)).getString(), "kept");
}

// Each typed field written through its setter reads back by type; a value of another type reads as empty.
TEST_F(Events, TypedFieldsRoundTripAndMistypedOnesReadEmpty) {
    ObjectPointer<BaseEventNotification> event = BaseEventNotification::create(&kBaseEventType);
    const NodeId node(1, 77);
    DateTime when;
    // The two halves get different numbers. The Time row checks the high one and the ReceiveTime
    // row the low one, so both halves are covered between them.
    when.setHighDateTime(30000000);
    when.setLowDateTime(12345);
    const LocalizedText text("hello", "en");
    // The lambdas capture by reference and run when the loop reaches their row, not while the
    // table is built. Each getter's result is turned into text, so that fields of different types
    // fit into one table.
    struct Case {
        const char* field;
        std::function<tagEnumStatusCode()> set;
        std::function<std::string()> get;
        std::string written;
        Value mistyped;
        std::string empty;
    };
    const Case cases[] = {
        {"Severity", [&] { return event->setSeverity(500); }, [&] { return std::to_string(event->getSeverity()); },
         "500", Value(std::string("x")), "0"},
        {"SourceName", [&] { return event->setSourceName("pump"); }, [&] { return event->getSourceName(); }, "pump",
         Value(static_cast<unsigned short>(3)), ""},
        {"SourceNode", [&] { return event->setSourceNode(node); }, [&] { return event->getSourceNode().toString(); },
         "ns=1;i=77", Value(std::string("x")), "i=0"},
        {"EventType", [&] { return event->setEventType(&node); }, [&] { return event->getEventType().toString(); },
         "ns=1;i=77", Value(1.5), "i=0"},
        {"Time", [&] { return event->setTime(when); }, [&] { return std::to_string(event->getTime().getHighDateTime()); },
         "30000000", Value(std::string("x")), "0"},
        {"ReceiveTime", [&] { return event->setReceiveTime(&when); },
         [&] { return std::to_string(event->getReceiveTime().getLowDateTime()); }, "12345", Value(true), "0"},
        {"Message", [&] { return event->setMessage(text); }, [&] { return event->getMessage().getText(); }, "hello",
         Value(std::string("plain")), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Code(c.set()), cGood) << c.field;
        EXPECT_EQ(c.get(), c.written) << c.field;
        // setProperty does not compare the value's type with the field, so the wrong value is
        // stored and answers Good. The typed getter decides on reading: Severity first gives
        // "500", and after the String "x" is stored it gives "0".
        ASSERT_EQ(Code(event->setProperty(QualifiedName(c.field, 0), c.mistyped)), cGood) << c.field;
        EXPECT_EQ(c.get(), c.empty) << c.field;
    }
    // The EventId: bytes in, the same bytes out; another type reads as no bytes.
    const unsigned char bytes[] = {1, 2, 3, 4};
    const ByteString id(4, bytes);
    ASSERT_EQ(Code(event->setEventId(&id)), cGood);
    // ByteString::compare answers true for equal bytes, whereas compare on NodeId and DateTime
    // answers 0 for equality.
    EXPECT_TRUE(event->getEventId().compare(id));
    ASSERT_EQ(Code(event->setProperty(QualifiedName("EventId", 0), Value(7u))), cGood);
    EXPECT_EQ(event->getEventId().getSize(), 0u);
}

TEST_F(Events, FieldsAreKeyedByNamespaceAndName) {
    ObjectPointer<BaseEventNotification> event = BaseEventNotification::create(&kBaseEventType);
    ASSERT_EQ(Code(event->setSeverity(500)), cGood);
    const Value severity = event->getProperty(QualifiedName("Severity", 0));
    EXPECT_EQ(severity.getDataType(), static_cast<tagEnumDataTypeId>(5));  // UInt16
    EXPECT_EQ(severity.getUInt16(), 500);
    // The same name under another namespace index is a separate field. The String written to index
    // 2 must leave the UInt16 500 of index 0 alone, and getSeverity reads index 0.
    ASSERT_EQ(Code(event->setProperty(QualifiedName("Severity", 2), Value(std::string("other")))), cGood);
    EXPECT_EQ(event->getSeverity(), 500);
    EXPECT_EQ(event->getProperty(QualifiedName("Severity", 2)).getString(), "other");

    // Removing: a field never set is Bad; a removed Severity reads 0.
    EXPECT_EQ(Code(event->removeProperty(QualifiedName("NeverSet", 0))), cBad);
    EXPECT_EQ(Code(event->removeProperty(QualifiedName("Severity", 0))), cGood);
    EXPECT_EQ(event->getSeverity(), 0);
    // Data type 0 marks an empty Value, which is how getProperty answers for a field that is not
    // there.
    EXPECT_EQ(event->getProperty(QualifiedName("Severity", 0)).getDataType(), static_cast<tagEnumDataTypeId>(0));
    EXPECT_EQ(event->getProperty(QualifiedName("Severity", 2)).getString(), "other");

    // A null value writes nothing.
    EXPECT_EQ(Code(event->setProperty(QualifiedName("Severity", 2), nullptr)), cInvalidArgument);
    EXPECT_EQ(event->getProperty(QualifiedName("Severity", 2)).getString(), "other");
}

// Every typed access goes through the two virtual field operations.
class SeenNotification : public BaseEventNotification {
public:
    // While the base constructor runs, virtual calls do not reach the overrides of this class.
    // Fields written there are not recorded, so both sets start empty and hold just what the test
    // itself triggers.
    SeenNotification() : BaseEventNotification(&kBaseEventType) {}
    using BaseEventNotification::setProperty;
    // Overriding one overload hides the others of the same name, hence the using-declaration
    // above. The name is recorded and the call passed on, so the event still stores its field.
    tagEnumStatusCode setProperty(const Velquin::IQualifiedName& name, const Velquin::IValue* value) override {
        written.insert(name.getName());
        return BaseEventNotification::setProperty(name, value);
    }
    Value getProperty(const Velquin::IQualifiedName& name) const override {
        read.insert(name.getName());
        return BaseEventNotification::getProperty(name);
    }
    std::set<std::string> written;
    // mutable, because getProperty is const and still has to record the name.
    mutable std::set<std::string> read;
};

TEST_F(Events, AnOverrideOfTheFieldOperationsSeesEveryTypedAccess) {
    ObjectPointer<SeenNotification> event(new SeenNotification());
    const NodeId id(1, 5);
    const DateTime now = DateTime::getUtcNow();
    const Velquin::TimeZone zone;
    const LocalizedText text("t", "en");
    const ByteString bytes;
    // The returned codes are ignored, since the question is which field operations run, not
    // whether the values are accepted. Each of the nine fields is written once and read once.
    event->setEventId(&bytes);
    event->setEventType(id);
    event->setSourceNode(id);
    event->setSourceName("s");
    event->setTime(now);
    event->setReceiveTime(now);
    event->setLocalTime(zone);
    event->setMessage(text);
    event->setSeverity(2);
    event->getEventId();
    event->getEventType();
    event->getSourceNode();
    event->getSourceName();
    event->getTime();
    event->getReceiveTime();
    event->getLocalTime();
    event->getMessage();
    event->getSeverity();
    const std::set<std::string> nine = {"EventId", "EventType", "SourceNode", "SourceName", "Time",
                                        "ReceiveTime", "LocalTime", "Message", "Severity"};
    // Equal sets catch both kinds of error: a setter that bypasses the virtual call leaves its
    // name out, and one that writes under a wrong name adds an extra entry.
    EXPECT_EQ(event->written, nine);
    EXPECT_EQ(event->read, nine);
}

TEST_F(Events, AReportGoesFromTheSourceNodeOrTheServerObjectAndKeepsItsEventId) {
    ObjectPointer<BaseEventNotification> event = BaseEventNotification::create(&kBaseEventType);
    ASSERT_EQ(Code(event->setSourceNode(m_sourceId)), cGood);
    // With a null argument the SourceNode field decides where the event starts. An event from the
    // source object also reaches the Server object, so both items count one. The event had no
    // EventId before, and report gives it one of 16 bytes.
    ASSERT_EQ(Code(event->report(nullptr)), cGood);
    ASSERT_EQ(m_atSource->m_ids.size(), 1u);
    ASSERT_EQ(m_atServer->m_ids.size(), 1u);
    EXPECT_EQ(m_atSource->m_ids[0].size(), 16u);
    EXPECT_EQ(event->getSourceNode().toString(), "ns=1;i=4100");

    // The same object again: the EventId the first report gave stays.
    ASSERT_EQ(Code(event->report(nullptr)), cGood);
    ASSERT_EQ(m_atSource->m_ids.size(), 2u);
    EXPECT_EQ(m_atSource->m_ids[1], m_atSource->m_ids[0]);

    // A source that names no node: only the Server object hears it; the field keeps the given id.
    const NodeId unknown(1, 999999);
    ASSERT_EQ(Code(event->setSourceNode(unknown)), cGood);
    // Emptying the EventId makes the next report generate a new one. Without this step the first
    // id would stay, as in the second report above, and the comparison of entries 2 and 0 would
    // fail.
    const ByteString none;
    ASSERT_EQ(Code(event->setEventId(&none)), cGood);
    ASSERT_EQ(Code(event->report(nullptr)), cGood);
    EXPECT_EQ(m_atSource->m_ids.size(), 2u);
    ASSERT_EQ(m_atServer->m_ids.size(), 3u);
    EXPECT_EQ(m_atServer->m_ids[2].size(), 16u);
    EXPECT_NE(m_atServer->m_ids[2], m_atServer->m_ids[0]);
    EXPECT_EQ(event->getSourceNode().toString(), "ns=1;i=999999");

    // A node given to report wins over the field; a notification without type or fields still reports.
    ASSERT_EQ(Code(event->report(&m_sourceId)), cGood);
    EXPECT_EQ(m_atSource->m_ids.size(), 3u);
    ObjectPointer<BaseEventNotification> bare = BaseEventNotification::create(nullptr);
    EXPECT_EQ(Code(bare->report(nullptr)), cGood);
    EXPECT_EQ(m_atServer->m_ids.size(), 5u);
    EXPECT_EQ(bare->getEventId().getSize(), 16u);
}

// A core-made notification gets its twin through the Creator's forms, the plain one last.
class NotificationCreator : public Velquin::Creator {
public:
    // Counts the call and leaves the making to the base Creator, so the test sees the default twin
    // and can also tell that it was made through this factory.
    BaseEventNotification* createServerBaseEventNotification(void* handle) override {
        ++made;
        return Velquin::Creator::createServerBaseEventNotification(handle);
    }
    int made = 0;
};

using CoreMadeNotification = PelluxFixture::Loaded;

TEST_F(CoreMadeNotification, GetsABaseEventNotificationTwinThroughTheCreator) {
    NotificationCreator creator;
    load(&creator);
    // The event is made on the core side, so it has no API object from the test. The twin comes
    // from QxGetApiHandle, and the Creator's count of 1 afterwards shows which way it was made.
    void* core = QxSBaseEventNotification_Internal_Construct(nullptr, true);
    ASSERT_NE(core, nullptr);
    {
        Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(core, false));
        // The ObjectPointer takes its own reference, so the one that came with the raw pointer is
        // given back on the next line. If the cast fails, the pointer is null and the ASSERT
        // reports it, but the twin is still released.
        ObjectPointer<BaseEventNotification> event(dynamic_cast<BaseEventNotification*>(twin));
        if (twin != nullptr) twin->release();
        ASSERT_NE(event.get(), nullptr);
        EXPECT_EQ(creator.made, 1);
        EXPECT_EQ(event->getCoreHandle(), core);
        EXPECT_EQ(event->getSeverity(), 0);  // no init: no fields
        ASSERT_EQ(Code(event->init(&kBaseEventType)), cGood);
        EXPECT_EQ(event->getSeverity(), 1);
    }
    // The inner block has ended by now, so the test's hold on the twin is gone before the core
    // object is released and the server unloaded.
    QxBRelease(core);
    unload();
}

// ---------------------------------------------------------------- the holder

TEST_F(Events, AHolderIsSetOnceFromAnEventTypeOrAnEventObject) {
    ObjectPointer<BaseNode> baseEventType = node(kBaseEventType);
    ObjectPointer<BaseNode> serverStatus = node(NodeId(0, 2256));
    ObjectPointer<BaseEvent> event = eventNode(4200);
    ASSERT_NE(baseEventType.get(), nullptr);
    ASSERT_NE(serverStatus.get(), nullptr);
    const QualifiedName severity("Severity", 0);
    const Value high(static_cast<unsigned short>(900));
    Value read;

    // A holder made from an event type has a field table to work on. One that holds an event
    // object answers InvalidState to field operations, and so does one whose init failed, because
    // it holds no notification.
    struct Case {
        const char* name;
        BaseNode* node;
        unsigned int init;
        unsigned int fields;  // the field operations afterwards
    };
    const Case cases[] = {
        {"event type", baseEventType.get(), cGood, cGood},
        {"event object", event.get(), cGood, cInvalidState},
        {"variable", serverStatus.get(), cNodeClassInvalid, cInvalidState},
        {"object of no event type", m_source.get(), cNodeClassInvalid, cInvalidState},
        {"null", nullptr, cInvalidArgument, cInvalidState},
    };
    for (const Case& c : cases) {
        // Each row needs a holder of its own, because a successful init is possible once per
        // holder.
        ObjectPointer<EventNotification> holder = EventNotification::create();
        EXPECT_EQ(Code(holder->init(c.node)), c.init) << c.name;
        EXPECT_EQ(Code(holder->setEventFieldValue(&severity, &high)), c.fields) << c.name;
        EXPECT_EQ(Code(holder->getEventFieldValue(&severity, &read)), c.fields) << c.name;
        if (c.fields == cGood) {
            EXPECT_EQ(read.getUInt16(), 900) << c.name;
        }
        EXPECT_EQ(Code(holder->removeEventField(&severity)), c.fields) << c.name;
        // After a failed init the holder is still empty, so the check for a second event makes no
        // sense for these rows.
        if (c.init != cGood) continue;
        // Set once: neither form takes a second event.
        EXPECT_EQ(Code(holder->init(baseEventType.get())), cInvalidState) << c.name;
        EXPECT_EQ(Code(holder->initFromTypeId(&kBaseEventType)), cInvalidState) << c.name;
    }
}

TEST_F(Events, AHoldersFieldOperationsRefuseNullNamesAndValues) {
    ObjectPointer<EventNotification> holder = EventNotification::create();
    // The holder has to hold a notification here. On an empty one the same calls could fail with
    // InvalidState, and the null checks would go untested.
    ASSERT_EQ(Code(holder->initFromTypeId(&kBaseEventType)), cGood);
    const QualifiedName severity("Severity", 0);
    Value read;
    EXPECT_EQ(Code(holder->setEventFieldValue(nullptr, &read)), cInvalidArgument);
    EXPECT_EQ(Code(holder->setEventFieldValue(&severity, nullptr)), cInvalidArgument);
    EXPECT_EQ(Code(holder->getEventFieldValue(nullptr, &read)), cInvalidArgument);
    EXPECT_EQ(Code(holder->getEventFieldValue(&severity, nullptr)), cInvalidArgument);
    EXPECT_EQ(Code(holder->removeEventField(nullptr)), cInvalidArgument);
    // Nothing was written: Severity is still init's 1; a missing field reads Good and empty.
    ASSERT_EQ(Code(holder->getEventFieldValue(&severity, &read)), cGood);
    EXPECT_EQ(read.getUInt16(), 1);
    const QualifiedName missing("Missing", 3);
    // read still has the UInt16 from the Severity lookup. The empty type after this call therefore
    // also shows that a missing field clears the output value.
    EXPECT_EQ(Code(holder->getEventFieldValue(&missing, &read)), cGood);
    EXPECT_EQ(read.getDataType(), static_cast<tagEnumDataTypeId>(0));
}

TEST_F(Events, ReportEventReportsTheHeldEventFromTheNode) {
    // A notification: its SourceNode becomes the node.
    ObjectPointer<EventNotification> notification = EventNotification::create();
    ASSERT_EQ(Code(notification->initFromTypeId(&kBaseEventType)), cGood);
    // A new notification names the Server object as its source. Seeing m_sourceId at the item
    // shows that the node put itself in before the event went out.
    EXPECT_EQ(Code(m_source->reportEvent(*notification)), cGood);
    ASSERT_EQ(m_atSource->m_sources.size(), 1u);
    EXPECT_TRUE(m_atSource->m_sources[0] == *static_cast<const ValueStruct*>(Value(&m_sourceId).getInternHandle()));

    // An event node: the same through its own setSourceNode and report.
    ObjectPointer<BaseEvent> event = eventNode(4300);
    ObjectPointer<EventNotification> holder = EventNotification::create();
    ASSERT_EQ(Code(holder->init(event.get())), cGood);
    EXPECT_EQ(Code(m_source->reportEvent(*holder)), cGood);
    EXPECT_EQ(m_atSource->m_ids.size(), 2u);
    EXPECT_EQ(event->getSourceNode().toString(), "ns=1;i=4100");

    // An empty holder, and one holding an event Object whose twin is no BaseEvent: nothing to report.
    ObjectPointer<Object> plain = Object::create();
    ASSERT_EQ(Code(plain->setNodeId(NodeId(1, 4301))), cGood);
    ASSERT_EQ(Code(plain->setBrowseName(QualifiedName("Plain", 1))), cGood);
    // BaseEventType as type definition is what makes the holder's init accept a plain Object. The
    // refusal comes later, in reportEvent, which needs a BaseEvent to call.
    ASSERT_EQ(Code(plain->init(&kBaseEventType)), cGood);
    ObjectPointer<EventNotification> foreign = EventNotification::create();
    ASSERT_EQ(Code(foreign->init(plain.get())), cGood);
    EXPECT_EQ(Code(m_source->reportEvent(*foreign)), cInvalidState);
    EXPECT_EQ(Code(m_source->reportEvent(*EventNotification::create())), cInvalidState);
    // Both counts are still 2, from the notification and the event node, so neither of the refused
    // reports reached an item.
    EXPECT_EQ(m_atSource->m_ids.size(), 2u);
    EXPECT_EQ(m_atServer->m_ids.size(), 2u);
}

// ---------------------------------------------------------------- event nodes

TEST_F(Events, AnEventNodeTakesItsPropertiesFromInit) {
    ObjectPointer<BaseEvent> event = BaseEvent::create();
    ASSERT_NE(event.get(), nullptr);
    ASSERT_EQ(Code(event->setNodeId(NodeId(1, 4400))), cGood);
    ASSERT_EQ(Code(event->setBrowseName(QualifiedName("Event", 1))), cGood);
    // Before init: no properties, so setters refuse and getters read empty.
    EXPECT_EQ(Code(event->setSeverity(5)), cInvalidState);
    EXPECT_EQ(Code(event->setSourceName("x")), cInvalidState);
    EXPECT_EQ(event->getSeverity(), 0);
    EXPECT_EQ(event->getEventType().toString(), "i=0");
    EXPECT_EQ(event->getSeverityVar().get(), nullptr);

    // init creates the property Variables and gives them the same start values that a notification
    // has. From here on the setters find something to write to.
    ASSERT_EQ(Code(event->init(nullptr)), cGood);
    EXPECT_EQ(event->getEventType().toString(), "i=2041");
    EXPECT_EQ(event->getSeverity(), 1);
    EXPECT_EQ(event->getSourceName(), "");
    EXPECT_EQ(event->getTime().compare(event->getReceiveTime()), 0);
    EXPECT_NE(event->getEventIdVar().get(), nullptr);
    // Going through a const reference makes sure that the accessor can be called on a const event
    // as well.
    const BaseEvent& constant = *event;
    EXPECT_NE(constant.getMessageVar().get(), nullptr);

    const unsigned char bytes[] = {9, 8, 7, 6};
    const ByteString id(4, bytes);
    ASSERT_EQ(Code(event->setEventId(&id)), cGood);
    EXPECT_TRUE(event->getEventId().compare(id));
    ASSERT_EQ(Code(event->setSourceName("pump")), cGood);
    EXPECT_EQ(event->getSourceName(), "pump");
    ASSERT_EQ(Code(event->setMessage(LocalizedText("m", "en"))), cGood);
    EXPECT_EQ(event->getMessage().getText(), "m");

    // A setter writes a DataValue stamped at the time of the call.
    const DateTime before = DateTime::getUtcNow();
    ASSERT_EQ(Code(event->setSeverity(700)), cGood);
    const DateTime after = DateTime::getUtcNow();
    ObjectPointer<Variable> severity = event->getSeverityVar();
    ASSERT_NE(severity.get(), nullptr);
    ASSERT_NE(severity->getDataValue(), nullptr);
    EXPECT_EQ(severity->getDataValue()->getValue()->getUInt16(), 700);
    // compare orders two times by its sign. The stamp must not lie before the time taken ahead of
    // the setter, nor after the one taken behind it; equal times pass, as the clock may not have
    // moved.
    EXPECT_GE(severity->getDataValue()->getSourceTimestamp()->compare(before), 0);
    EXPECT_LE(severity->getDataValue()->getSourceTimestamp()->compare(after), 0);
    EXPECT_EQ(event->getSeverity(), 700);

    // A mistyped property reads as empty.
    ASSERT_EQ(Code(event->setProperty(QualifiedName("Severity", 0), Value(std::string("high")))), cGood);
    EXPECT_EQ(event->getSeverity(), 0);
    EXPECT_EQ(event->getProperty(QualifiedName("Severity", 0)).getString(), "high");
}

TEST_F(Events, AnEventNodesPropertiesAreItsVariablesOnly) {
    ObjectPointer<BaseEvent> event = eventNode(4500);
    ObjectPointer<Object> child = Object::create();
    ASSERT_EQ(Code(child->setNodeId(NodeId(1, 4501))), cGood);
    ASSERT_EQ(Code(child->setBrowseName(QualifiedName("Part", 1))), cGood);
    ASSERT_EQ(Code(child->init(nullptr)), cGood);
    // Part hangs below the event like a component and can be found by its browse name. It is an
    // Object and not a Variable, so it must count neither as a readable nor as a writable
    // property.
    const NodeId hasComponent(0, 47);
    ASSERT_EQ(Code(event->addReference(&hasComponent, child.get())), cGood);

    const Value value(static_cast<unsigned short>(3));
    struct Case {
        QualifiedName name;
        const Velquin::IValue* value;
        unsigned int set;
        unsigned int remove;
    };
    const Case cases[] = {
        {QualifiedName("Severity", 0), &value, cGood, cNotSupported},
        {QualifiedName("Part", 1), &value, cInvalidArgument, cNotSupported},
        {QualifiedName("Nope", 0), &value, cInvalidArgument, cNotSupported},
        {QualifiedName("Severity", 0), nullptr, cInvalidArgument, cNotSupported},
    };
    // Removing is refused for a field that exists and for one that does not, because the
    // properties of an event node are nodes of the address space. A notification, by contrast, can
    // drop a field from its table.
    for (const Case& c : cases) {
        EXPECT_EQ(Code(event->setProperty(c.name, c.value)), c.set) << c.name.getName();
        EXPECT_EQ(Code(event->removeProperty(c.name)), c.remove) << c.name.getName();
    }
    EXPECT_EQ(event->getSeverity(), 3);  // the null value wrote nothing
    EXPECT_EQ(event->getProperty(QualifiedName("Part", 1)).getDataType(), static_cast<tagEnumDataTypeId>(0));
    EXPECT_NE(event->getSeverityVar().get(), nullptr);
}

TEST_F(Events, AnEventNodeWithoutSourceNodeReportsFromTheServerObject) {
    ObjectPointer<BaseEvent> event = eventNode(4600);
    // With a null SourceNode, report(nullptr) has no node to start from and falls back to the
    // Server object. The source item must therefore stay at 0.
    ASSERT_EQ(Code(event->setSourceNode(NodeId())), cGood);
    ASSERT_TRUE(event->getSourceNode().isNull());
    ASSERT_EQ(Code(event->report(nullptr)), cGood);
    EXPECT_EQ(m_atSource->m_ids.size(), 0u);
    ASSERT_EQ(m_atServer->m_ids.size(), 1u);
    EXPECT_EQ(m_atServer->m_ids[0].size(), 16u);
    EXPECT_EQ(event->getEventId().getSize(), 16u);

    ASSERT_EQ(Code(event->setSourceNode(m_sourceId)), cGood);
    ASSERT_EQ(Code(event->report(nullptr)), cGood);
    ASSERT_EQ(m_atSource->m_ids.size(), 1u);
    // The generated EventId was written back into the event's own property, so the second report,
    // now from the source object, carries the same id as the first.
    EXPECT_EQ(m_atSource->m_ids[0], m_atServer->m_ids[0]);
}

// ---------------------------------------------------------------- model and semantic changes

ModelChangeStructureDataType Change(unsigned int affected, unsigned int type, unsigned char verb) {
    // The affected node goes into namespace 1 and its type into namespace 0. Change(10, 61, 1) is
    // thus ns=1;i=10 of type i=61 with verb 1.
    ModelChangeStructureDataType change;
    change.setAffected(NodeId(1, affected));
    change.setAffectedType(NodeId(0, type));
    change.setVerb(verb);
    return change;
}

TEST_F(Events, ModelChangeEventsComeFromTheServerObjectWithTheirChanges) {
    // This class and the general one below both carry the type i=2133. The base event starts
    // without a Changes value, while the general event reads and writes Changes as a list of
    // structures.
    ObjectPointer<ServerBaseModelChangeEvent> base = ServerBaseModelChangeEvent::create();
    EXPECT_EQ(base->getEventType().toString(), "i=2133");
    EXPECT_EQ(base->getSourceName(), "Server");
    EXPECT_EQ(base->getSourceNode().toString(), "i=2253");
    EXPECT_EQ(base->getSeverity(), 1);
    EXPECT_EQ(base->getProperty(QualifiedName("Changes", 0)).getDataType(), static_cast<tagEnumDataTypeId>(0));
    ASSERT_EQ(Code(base->report(nullptr)), cGood);
    EXPECT_EQ(m_atServer->m_ids.size(), 1u);

    ObjectPointer<ServerGeneralModelChangeEvent> general = ServerGeneralModelChangeEvent::create();
    EXPECT_EQ(general->getEventType().toString(), "i=2133");
    EXPECT_EQ(general->getSourceName(), "Server");
    EXPECT_TRUE(general->getChanges().empty());
    // The two entries differ in every member, so a swap of entries or members would show in the
    // checks below.
    ASSERT_EQ(Code(general->setChanges({Change(10, 61, 1), Change(11, 58, 4)})), cGood);
    const std::vector<ModelChangeStructureDataType> changes = general->getChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].getAffected()->toString(), "ns=1;i=10");
    EXPECT_EQ(changes[0].getAffectedType()->toString(), "i=61");
    EXPECT_EQ(changes[0].getVerb(), 1);
    EXPECT_EQ(changes[1].getAffected()->toString(), "ns=1;i=11");
    EXPECT_EQ(changes[1].getAffectedType()->toString(), "i=58");
    EXPECT_EQ(changes[1].getVerb(), 4);
    // An empty list has to replace the two earlier entries, not leave them standing.
    ASSERT_EQ(Code(general->setChanges({})), cGood);
    EXPECT_TRUE(general->getChanges().empty());

    // A semantic change event of an application subtype keeps it.
    const NodeId subtype(1, 5000);
    // Made with new to pass a type to the constructor. create(), as used further down, takes none
    // and gives the default i=2738.
    ObjectPointer<ServerSemanticChangeEvent> semantic(new ServerSemanticChangeEvent(&subtype));
    EXPECT_EQ(semantic->getEventType().toString(), "ns=1;i=5000");
    EXPECT_EQ(semantic->getSourceName(), "Server");
    EXPECT_TRUE(semantic->getChanges().empty());
    SemanticChangeStructureDataType one;
    one.setAffected(NodeId(1, 12));
    one.setAffectedType(NodeId(0, 63));
    ASSERT_EQ(Code(semantic->setChanges({one})), cGood);
    ASSERT_EQ(semantic->getChanges().size(), 1u);
    EXPECT_EQ(semantic->getChanges()[0].getAffected()->toString(), "ns=1;i=12");
    EXPECT_EQ(ServerSemanticChangeEvent::create()->getEventType().toString(), "i=2738");
    ASSERT_EQ(Code(semantic->report(nullptr)), cGood);
    // One entry from the base event and one from this one. The general event is not reported in
    // this test.
    EXPECT_EQ(m_atServer->m_ids.size(), 2u);
}

// ---------------------------------------------------------------- conditions

class Conditions : public Events {
protected:
    // A condition of ConditionType in the address space, of the source node when owned.
    ObjectPointer<Condition> condition(unsigned int number, bool owned) {
        ObjectPointer<Condition> made = Condition::create();
        EXPECT_NE(made.get(), nullptr);
        EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), cGood);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName("Condition" + std::to_string(number), 1))), cGood);
        EXPECT_EQ(Code(made->init(nullptr)), cGood);
        // A HasCondition reference from the source object makes it the owner of the condition. A
        // report without SourceNode looks for this owner and goes to the Server object when there
        // is none.
        const NodeId hasCondition(0, 9006);
        if (owned) {
            EXPECT_EQ(Code(m_source->addReference(&hasCondition, made.get())), cGood);
        }
        return made;
    }
    // Counts the nodes of the whole address space. Tests compare the number before and after an
    // action to find nodes that were left behind.
    static size_t NodeCount() { return QxServerAddressSpaceRoot::instance()->getNodeCount(); }
    // The text of a Retain value, formed the way SeeingItem stores it.
    static std::string Retained(bool retain) { return Value(retain).toString(); }
};

TEST_F(Conditions, ConditionNameIsReadAndWrittenByBrowseNameAndMissingIsInvalidState) {
    ObjectPointer<Condition> made = condition(4700, false);
    EXPECT_EQ(made->getEventType().toString(), "i=2782");
    ASSERT_EQ(Code(made->setConditionName("Overheat")), cGood);
    std::string name;
    ASSERT_EQ(Code(made->getConditionName(name)), cGood);
    EXPECT_EQ(name, "Overheat");

    // Without its Variable the name has nowhere to be read from or written to. Both calls must
    // then answer InvalidState and not create the Variable anew.
    ASSERT_EQ(Code(made->getVariable(std::string("ConditionName"))->removeTree()), cGood);
    // Preset, so that a failed read which still wrote to the output string would show.
    name = "kept";
    EXPECT_EQ(Code(made->getConditionName(name)), cInvalidState);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(Code(made->setConditionName("Overheat")), cInvalidState);
}

TEST_F(Conditions, EnableAndDisableSwitchTheEnabledStateOnce) {
    ObjectPointer<Condition> made = condition(4710, false);
    // A new condition is disabled.
    EXPECT_EQ(Code(made->disable()), 0x80980000u);  // BadConditionAlreadyDisabled
    EXPECT_EQ(Code(made->enable()), cGood);
    // A second call in the same direction gets a code of its own and not Good, so a caller can
    // tell a change from no change.
    EXPECT_EQ(Code(made->enable()), 0x80CC0000u);  // BadConditionAlreadyEnabled
    ASSERT_NE(made->getEnabledStateVar().get(), nullptr);
    EXPECT_TRUE(made->getEnabledStateVar()->getId());
    EXPECT_EQ(Code(made->disable()), cGood);
    EXPECT_FALSE(made->getEnabledStateVar()->getId());
    // With the EnabledState Variable gone there is no state to switch, so enable answers
    // InvalidState and not that the condition is already enabled.
    ASSERT_EQ(Code(made->getEnabledStateVar()->removeTree()), cGood);
    EXPECT_EQ(Code(made->enable()), cInvalidState);
}

TEST_F(Conditions, AReportFillsAMissingSourceNodeFromTheOwnerElseTheServerObject) {
    ObjectPointer<Condition> lone = condition(4720, false);
    ASSERT_EQ(Code(lone->setSourceNode(NodeId())), cGood);
    // The source that report finds is written into the SourceNode property as well. This condition
    // has no owner, so that is the Server object, and a later report starts from the stored value.
    ASSERT_EQ(Code(lone->report(nullptr)), cGood);
    EXPECT_EQ(lone->getSourceNode().toString(), "i=2253");
    EXPECT_EQ(m_atSource->m_ids.size(), 0u);
    EXPECT_EQ(m_atServer->m_ids.size(), 1u);

    ObjectPointer<Condition> owned = condition(4730, true);
    ASSERT_EQ(Code(owned->setSourceNode(NodeId())), cGood);
    // Here m_source is the owner and becomes the source. The source item goes from 0 to 1 and the
    // Server item from 1 to 2.
    ASSERT_EQ(Code(owned->report(nullptr)), cGood);
    EXPECT_EQ(owned->getSourceNode().toString(), "ns=1;i=4100");
    EXPECT_EQ(m_atSource->m_ids.size(), 1u);
    EXPECT_EQ(m_atServer->m_ids.size(), 2u);

    // A SourceNode that is set stays; a missing EventType comes from the type definition.
    ASSERT_EQ(Code(lone->setEventType(NodeId())), cGood);
    ASSERT_EQ(Code(lone->report(nullptr)), cGood);
    EXPECT_EQ(lone->getSourceNode().toString(), "i=2253");
    EXPECT_EQ(lone->getEventType().toString(), "i=2782");
}

TEST_F(Conditions, ABranchCopiesTheFieldsAndSharesTheTrunksMethods) {
    ObjectPointer<Condition> trunk = condition(4740, true);
    EXPECT_EQ(Code(trunk->createBranch(nullptr)), cInvalidArgument);

    // Without ConditionClassId the rest is still copied.
    ObjectPointer<Variable> classId = trunk->getVariable(std::string("ConditionClassId"));
    // The Variable may be missing already, so it is removed if present. Either way the trunk has
    // none when the branch is made, and createBranch must pass over it.
    if (classId.get() != nullptr) {
        ASSERT_EQ(Code(classId->removeTree()), cGood);
    }
    ASSERT_EQ(Code(trunk->setConditionName("Overheat")), cGood);
    ASSERT_EQ(Code(trunk->setRetain(true)), cGood);
    ASSERT_EQ(Code(trunk->setSourceNode(m_sourceId)), cGood);
    // The branch gets neither a NodeId nor an init here. createBranch fills it from the trunk, and
    // the checks below read the values set on the trunk just before.
    ObjectPointer<Condition> branch = Condition::create();
    ASSERT_EQ(Code(trunk->createBranch(branch.get())), cGood);
    EXPECT_EQ(branch->getVariable(std::string("ConditionClassId")).get(), nullptr);
    std::string name;
    ASSERT_EQ(Code(branch->getConditionName(name)), cGood);
    EXPECT_EQ(name, "Overheat");
    EXPECT_TRUE(branch->getRetain());
    EXPECT_EQ(branch->getSourceNode().toString(), "ns=1;i=4100");
    ASSERT_NE(branch->getRetainVar().get(), nullptr);
    // The value is equal but the NodeId differs: the branch has a Variable of its own, so a later
    // change of Retain on one side does not touch the other.
    EXPECT_NE(branch->getRetainVar()->getNodeId()->compare(*trunk->getRetainVar()->getNodeId()), 0);
    ASSERT_NE(branch->getEnabledStateVar().get(), nullptr);
    EXPECT_NE(branch->getEnabledStateVar().get(), trunk->getEnabledStateVar().get());

    // The methods are the trunk's own nodes.
    const ObjectPointer<BaseNode> trunkMethods[] = {trunk->getEnable(), trunk->getDisable(), trunk->getAddComment()};
    const ObjectPointer<BaseNode> branchMethods[] = {branch->getEnable(), branch->getDisable(),
                                                     branch->getAddComment()};
    // The pointers are compared, because sharing means the same object and not an equal copy. The
    // null check comes first, as two missing methods would also compare equal.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_NE(trunkMethods[i].get(), nullptr) << i;
        EXPECT_EQ(branchMethods[i].get(), trunkMethods[i].get()) << i;
    }
    // Compared without a null check, so this also passes when neither condition has the method.
    EXPECT_EQ(branch->getConditionRefresh().get(), trunk->getConditionRefresh().get());
}

TEST_F(Conditions, AFailedCopyLeavesNoPartOfTheBranch) {
    ObjectPointer<Condition> trunk = condition(4745, true);
    // A Message of namespace 0, which no copy may make.
    ASSERT_EQ(Code(trunk->getMessageVar()->removeTree()), cGood);
    ObjectPointer<Variable> message = Variable::create();
    ASSERT_EQ(Code(message->setNodeId(NodeId(0, 4745))), cGood);
    ASSERT_EQ(Code(message->setBrowseName(QualifiedName("Message", 0))), cGood);
    ASSERT_EQ(Code(message->init(nullptr)), cGood);
    const NodeId hasProperty(0, 46);
    ASSERT_EQ(Code(trunk->addReference(&hasProperty, message.get())), cGood);
    // The replacement must be found as the trunk's Message. A missing field is passed over by
    // createBranch, and the copy would then have nothing to fail on.
    ASSERT_NE(trunk->getMessageVar().get(), nullptr);

    // Counted once the trunk and its new Message are in place, so a difference afterwards comes
    // from the attempt to make the branch.
    const size_t start = NodeCount();
    ObjectPointer<Condition> branch = Condition::create();
    // A NodeId chosen by the test, so that the branch's node can be looked up by it after the
    // failure.
    const NodeId branchNode(1, 4746);
    ASSERT_EQ(Code(branch->setNodeId(branchNode)), cGood);
    EXPECT_EQ(Code(trunk->createBranch(branch.get())), 0x80640000u);  // BadSourceNodeIdInvalid
    EXPECT_EQ(NodeCount(), start);
    EXPECT_EQ(node(branchNode).get(), nullptr);
    EXPECT_EQ(branch->getEventIdVar().get(), nullptr) << "the copies went with the branch";
}

TEST_F(Conditions, NullBranchesAndIdsAreRefusedAndChangeNothing) {
    ObjectPointer<Condition> trunk = condition(4750, true);
    // Preset with a recognizable id, because a refused addBranch must leave its output alone.
    NodeId id(1, 77);
    EXPECT_EQ(Code(trunk->addBranch(ObjectPointer<Condition>(), id)), cInvalidArgument);
    EXPECT_EQ(id.toString(), "ns=1;i=77");
    // Starts with the trunk in it to make the reset visible: getBranch sets its output to null on
    // failure, unlike addBranch, which keeps the id it was given.
    ObjectPointer<Condition> found = trunk;
    EXPECT_EQ(Code(trunk->getBranch(nullptr, found)), cInvalidArgument);
    EXPECT_EQ(found.get(), nullptr);
    EXPECT_EQ(Code(trunk->deleteBranch(nullptr)), cInvalidArgument);
    EXPECT_EQ(Code(trunk->deleteBranch(nullptr, false)), cInvalidArgument);
    std::vector<NodeId> ids;
    EXPECT_EQ(Code(trunk->getBranches(ids)), cGood);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(m_atServer->m_ids.size(), 0u);
}

TEST_F(Conditions, ABranchLivesFromAddToDeleteWithItsEventsAndRetain) {
    ObjectPointer<Condition> trunk = condition(4760, true);
    // Retain and SourceNode are set before the branches are made, because createBranch copies
    // both. The last event of a branch depends on its Retain, and the SourceNode brings its
    // reports to the source item.
    ASSERT_EQ(Code(trunk->setRetain(true)), cGood);
    ASSERT_EQ(Code(trunk->setSourceNode(m_sourceId)), cGood);
    // The count without branches. The test ends by comparing against it once both branches are
    // deleted.
    const size_t start = NodeCount();

    // Added without a report: a numeric id of the trunk's namespace, written into the branch, and no event.
    ObjectPointer<Condition> quiet = Condition::create();
    ASSERT_EQ(Code(trunk->createBranch(quiet.get())), cGood);
    NodeId quietId;
    ASSERT_EQ(Code(trunk->addBranch(quiet, false, quietId)), cGood);
    EXPECT_EQ(quietId.getNamespaceIndex(), 1);
    EXPECT_EQ(quietId.getIdentifierType(), static_cast<tagEnumIdentifierType>(0));  // numeric
    EXPECT_EQ(quiet->getBranchId().compare(quietId), 0);
    EXPECT_EQ(m_atSource->m_ids.size(), 0u);
    EXPECT_EQ(m_atServer->m_ids.size(), 0u);

    // Added with a report: one event on each item, with the branch's id and Retain.
    ObjectPointer<Condition> loud = Condition::create();
    ASSERT_EQ(Code(trunk->createBranch(loud.get())), cGood);
    NodeId loudId;
    ASSERT_EQ(Code(trunk->addBranch(loud, loudId)), cGood);
    EXPECT_NE(loudId.compare(quietId), 0);
    for (SeeingItem* item : {m_atSource.get(), m_atServer.get()}) {
        // The quiet branch sent nothing, so this event is the first entry at each item. Its
        // BranchId tells that it belongs to the loud branch.
        ASSERT_EQ(item->m_ids.size(), 1u);
        EXPECT_EQ(item->m_branches[0], Value(&loudId).toString());
        EXPECT_EQ(item->m_retains[0], Retained(true));
    }
    std::vector<NodeId> ids;
    ASSERT_EQ(Code(trunk->getBranches(ids)), cGood);
    ASSERT_EQ(ids.size(), 2u);
    ObjectPointer<Condition> found;
    // The link is followed both ways: the trunk finds the branch by its id, and the branch finds
    // its trunk. Both checks expect the very same objects.
    ASSERT_EQ(Code(trunk->getBranch(&loudId, found)), cGood);
    EXPECT_EQ(found.get(), loud.get());
    ObjectPointer<Condition> top;
    ASSERT_EQ(Code(loud->getTrunk(top)), cGood);
    EXPECT_EQ(top.get(), trunk.get());

    // An unknown id: the list keeps its size.
    const NodeId unknown(1, 999999);
    EXPECT_EQ(Code(trunk->deleteBranch(&unknown)), 0x80340000u);  // BadNodeIdUnknown
    // Emptied first, so that the size counts what this one call returned.
    ids.clear();
    ASSERT_EQ(Code(trunk->getBranches(ids)), cGood);
    EXPECT_EQ(ids.size(), 2u);

    // The retained branch ends with one last event with Retain false; the quiet delete sends none.
    ASSERT_EQ(Code(trunk->deleteBranch(&loudId)), cGood);
    for (SeeingItem* item : {m_atSource.get(), m_atServer.get()}) {
        ASSERT_EQ(item->m_ids.size(), 2u);
        EXPECT_EQ(item->m_branches[1], Value(&loudId).toString());
        EXPECT_EQ(item->m_retains[1], Retained(false));
    }
    EXPECT_EQ(Code(trunk->getBranch(&loudId, found)), 0x80340000u);
    // found still held the loud branch from the lookup above, so null here shows that a failed
    // lookup resets it.
    EXPECT_EQ(found.get(), nullptr);
    ASSERT_EQ(Code(trunk->deleteBranch(&quietId, false)), cGood);
    EXPECT_EQ(m_atServer->m_ids.size(), 2u);
    ids.clear();
    ASSERT_EQ(Code(trunk->getBranches(ids)), cGood);
    EXPECT_TRUE(ids.empty());

    // The branches' nodes are gone; the trunk keeps its own methods.
    EXPECT_EQ(NodeCount(), start);
    EXPECT_NE(trunk->getEnable().get(), nullptr);
    EXPECT_NE(trunk->getDisable().get(), nullptr);
    EXPECT_NE(trunk->getAddComment().get(), nullptr);
}

// ---------------------------------------------------------------- condition methods

/* A condition whose hooks count their calls and note whether the watched
 * request was still open when they ran. */
class HookedCondition : public Condition {
public:
    // The overrides count and do not call the base hooks, so whatever the base class does on
    // enabling or disabling is left out for these conditions.
    void onEnable() override { seen(m_enables); }
    void onDisable() override { seen(m_disables); }
    int m_enables = 0;
    int m_disables = 0;
    bool m_openAtHook = false;
    // Not owned. ConditionMethods::call points it at the request for the length of one call and
    // sets it back to null. With null, a hook notes false in m_openAtHook.
    QxServerMethodCallRequest* m_watched = nullptr;

private:
    void seen(int& count) {
        ++count;
        // A handler that completes the request first and calls the hook afterwards would leave
        // false here. The value is that of the latest hook call, so tests reset it between calls.
        m_openAtHook = m_watched != nullptr && m_watched->getRequestState_API() != RequestState_Completed;
    }
};

// What a client would learn from one method call, copied out of the request. inputResults stays
// empty when the number of arguments is already wrong, because the arguments are then not judged
// one by one.
struct CallOutcome {
    unsigned int status = 0;
    bool completed = false;
    std::vector<unsigned int> inputResults;
};

class ConditionMethods : public Conditions {
protected:
    void TearDown() override {
        // The audit setting belongs to the application and not to one test, so it is switched off
        // before the server goes down.
        audit(false);
        Conditions::TearDown();
    }
    void audit(bool on) {
        void* application = QxBApplicationGetHandle(true);
        // An ASSERT in this helper ends the helper and not the calling test. The handle is
        // released after use, since it was obtained just for this change.
        ASSERT_NE(application, nullptr);
        ASSERT_EQ(QxBApplicationSetEnableAuditEvents(application, on), 0u);
        QxBApplicationReleaseHandle(application);
    }
    ObjectPointer<HookedCondition> hooked(unsigned int number) {
        // Made with new, as the inherited create() would return a plain Condition without the
        // counting hooks.
        ObjectPointer<HookedCondition> made(new HookedCondition());
        EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), cGood);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName("Hooked" + std::to_string(number), 1))), cGood);
        EXPECT_EQ(Code(made->init(nullptr)), cGood);
        return made;
    }
    /* One call through the transaction's default handling; a spare request
     * keeps the transaction open so that the first one can be inspected. */
    CallOutcome call(const NodeId& object, const NodeId& method, const std::vector<Value>& inputs,
                     HookedCondition* watcher = nullptr) {
        CallOutcome outcome;
        KwCmnPointer<QxServerMethodCallTransaction> core(
            new QxServerMethodCallTransaction(nullptr, nullptr, nullptr, 1, "entry-1", 0, 0));
        CallMethodRequestStruct record;
        // The ids and arguments are copied into the record, from which both requests below are
        // built.
        record.m_objectId = *static_cast<const NodeIdStruct*>(object.getInternHandle());
        record.m_methodId = *static_cast<const NodeIdStruct*>(method.getInternHandle());
        for (const Value& input : inputs)
            EXPECT_EQ(Code(record.addInputArgument(*static_cast<const ValueStruct*>(input.getInternHandle()))), cGood);
        KwCmnPointer<QxServerMethodCallRequest> request(new QxServerMethodCallRequest(core.get(), record));
        KwCmnPointer<QxServerMethodCallRequest> spare(new QxServerMethodCallRequest(core.get(), record));
        core->addRequest(request.get());
        core->addRequest(spare.get());
        // The spare describes the same call as the first request. It gets its Bad status before
        // the handling starts, because the tests expect one hook call per method call and the
        // spare must not count as a second one.
        spare->setStatusCode_API(static_cast<tagEnumStatusCode>(OpcUa_BadNodeIdUnknown));
        if (watcher != nullptr) watcher->m_watched = request.get();
        {
            // The handle function takes an untyped pointer, so the conversion to ApiObject has to
            // come first: the address of a base class part can differ from that of the whole
            // object. The reference that comes with the twin is released once the ObjectPointer
            // has its own.
            Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(static_cast<ApiObject*>(core.get()), false));
            ObjectPointer<MethodCallTransaction> transaction(dynamic_cast<MethodCallTransaction*>(twin));
            if (twin != nullptr) twin->release();
            EXPECT_NE(transaction.get(), nullptr);
            if (transaction.get() != nullptr) {
                EXPECT_EQ(Code(transaction->handleRequests()), cGood);
            }
        }
        // The request ends with this function, so the pointer is cleared to keep a later hook call
        // from looking at it.
        if (watcher != nullptr) watcher->m_watched = nullptr;
        outcome.status = static_cast<unsigned int>(request->getStatusCode_API());
        outcome.completed = request->getRequestState_API() == RequestState_Completed;
        for (unsigned int i = 0; i < request->getInputArgumentResultCount(); ++i)
            outcome.inputResults.push_back(static_cast<unsigned int>(request->getInputArgumentResults()[i]));
        // Ends the spare request and with it the transaction. The outcome was copied before, so
        // this BadShutdown cannot show up in it.
        core->complete_API(QxStatus(OpcUa_BadShutdown));
        return outcome;
    }
    // Bytes, Text and String each set one definite data type. That matters because the methods
    // check it: a String in place of the ByteString EventId is answered with a type mismatch.
    static Value Bytes(const ByteString& bytes) {
        Value value;
        EXPECT_EQ(Code(value.setByteString(bytes)), cGood);
        return value;
    }
    static Value Text(const std::string& text) {
        Value value;
        const LocalizedText localized(text, "en");
        EXPECT_EQ(Code(value.setLocalizedText(&localized)), cGood);
        return value;
    }
    static Value String(const std::string& text) {
        Value value;
        EXPECT_EQ(Code(value.setString(text)), cGood);
        return value;
    }
    // The audit events of that type the Server object saw, with their Status flags.
    std::vector<std::string> audits(const NodeId& type) const {
        // The items store types as text, so the wanted type is turned into text the same way. The
        // result keeps the order of arrival, so its last entry is the latest event. Given a
        // condition type, the function serves as a counter of that condition's reports.
        const std::string shown = Value(&type).toString();
        std::vector<std::string> statuses;
        for (size_t i = 0; i < m_atServer->m_types.size(); ++i)
            if (m_atServer->m_types[i] == shown) statuses.push_back(m_atServer->m_statuses[i]);
        return statuses;
    }
};

constexpr unsigned int cNodeIdInvalid = 0x80330000u;
constexpr unsigned int cAlreadyEnabled = 0x80CC0000u;
constexpr unsigned int cAlreadyDisabled = 0x80980000u;
constexpr unsigned int cTypeMismatch = 0x80740000u;
constexpr unsigned int cEventIdUnknown = 0x809A0000u;
const NodeId kEnableAudit(0, 2803);   // AuditConditionEnableEventType
const NodeId kCommentAudit(0, 2829);  // AuditConditionCommentEventType

TEST_F(ConditionMethods, EnableAndDisableAnswerTheCallAndCallTheHooksWhileTheRequestIsOpen) {
    ObjectPointer<HookedCondition> made = hooked(4800);
    ASSERT_NE(made->getEnable().get(), nullptr);
    ASSERT_NE(made->getDisable().get(), nullptr);
    const NodeId enable(*made->getEnable()->getNodeId());
    const NodeId disable(*made->getDisable()->getNodeId());
    const NodeId self(1, 4800);
    struct Case {
        const char* name;
        const NodeId* object;
        const NodeId* method;
        size_t inputs;
        bool audit;
        unsigned int status;
        int enables, disables;      // the hooks' counts after the call
        const char* auditStatus;    // the audit event's Status, null: none
    };
    // The table keeps c_str() pointers into these two strings, so they must live as long as the
    // table does.
    const std::string yes = Value(true).toString(), no = Value(false).toString();
    const Case cases[] = {
        {"an argument", &self, &enable, 1, true, cInvalidArgument, 0, 0, no.c_str()},
        {"a plain object", &m_sourceId, &enable, 0, true, cNodeIdInvalid, 0, 0, no.c_str()},
        {"enabled", &self, &enable, 0, true, cGood, 1, 0, yes.c_str()},
        {"already enabled", &self, &enable, 0, false, cAlreadyEnabled, 1, 0, nullptr},
        {"disabled", &self, &disable, 0, false, cGood, 1, 1, nullptr},
        {"already disabled", &self, &disable, 0, true, cAlreadyDisabled, 1, 1, no.c_str()},
        {"enabled again, through the Disable node's neighbour", &self, &enable, 0, false, cGood, 2, 1, nullptr},
    };
    // The rows run in order on one condition, and each starts in the state its predecessor left.
    // The hook counts show it: 1 and 0 after the first enable, 1 and 1 after the disable, 2 and 1
    // at the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audit(c.audit);
        const size_t before = audits(kEnableAudit).size();
        // Reset for each row, otherwise a true from an earlier call could stand in for a hook that
        // ran too late.
        made->m_openAtHook = false;
        const int hooks = made->m_enables + made->m_disables;
        const CallOutcome outcome = call(*c.object, *c.method, std::vector<Value>(c.inputs, Value(true)), made.get());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.completed);
        EXPECT_TRUE(outcome.inputResults.empty());
        EXPECT_EQ(made->m_enables, c.enables);
        EXPECT_EQ(made->m_disables, c.disables);
        // Whether the request was open can be asked just for rows in which a hook ran. A refused
        // call runs none and leaves the note at false.
        if (made->m_enables + made->m_disables != hooks) {
            EXPECT_TRUE(made->m_openAtHook);
        }
        const std::vector<std::string> seen = audits(kEnableAudit);
        // With audit events on, a refused call is recorded as well, with Status false. With them
        // off, a row adds none, whatever its result.
        ASSERT_EQ(seen.size(), before + (c.auditStatus != nullptr ? 1u : 0u));
        if (c.auditStatus != nullptr) {
            EXPECT_EQ(seen.back(), c.auditStatus);
        }
    }
}

// An application's handler may pass on what it got: no call is no change, and still Good.
TEST_F(ConditionMethods, AHandlerGivenNoCallAnswersGoodAndTouchesNothing) {
    ObjectPointer<HookedCondition> made = hooked(4805);
    ASSERT_EQ(Code(made->enable()), cGood);
    const ObjectPointer<Method> methods[] = {made->getEnable(), made->getDisable(), made->getAddComment()};
    for (const ObjectPointer<Method>& method : methods) {
        ASSERT_NE(method.get(), nullptr);
        EXPECT_EQ(Code(method->handleExecuteRequest(nullptr, nullptr)), cGood);
    }
    // This handler was just created and has no init behind it. The null call must be answered
    // before the handler looks for its condition.
    EXPECT_EQ(Code(ConditionAddComment::create()->doRequest(nullptr, nullptr)), cGood);
    // The single count comes from the direct enable() at the start, so the null calls added
    // nothing.
    EXPECT_EQ(made->m_enables, 1);
    EXPECT_EQ(made->m_disables, 0);
}

TEST_F(ConditionMethods, AddCommentChecksItsArgumentsAndTheConditionThatOwnsTheEvent) {
    ObjectPointer<Condition> trunk = condition(4810, true);
    ASSERT_EQ(Code(trunk->setRetain(true)), cGood);
    ASSERT_EQ(Code(trunk->enable()), cGood);
    // AddComment finds the condition by its EventId, and the trunk gets one from this report. The
    // branch gets its own from the report that addBranch makes.
    ASSERT_EQ(Code(trunk->report(nullptr)), cGood);
    ObjectPointer<Condition> branch = Condition::create();
    ASSERT_EQ(Code(trunk->createBranch(branch.get())), cGood);
    NodeId branchId;
    ASSERT_EQ(Code(trunk->addBranch(branch, branchId)), cGood);
    ASSERT_NE(trunk->getAddComment().get(), nullptr);
    const NodeId addComment(*trunk->getAddComment()->getNodeId());
    const NodeId trunkNode(1, 4810);
    const NodeId branchNode(*branch->getNodeId());
    const NodeId conditionType(0, 2782);
    // Every report gives a condition a new EventId: each case reads the current one.
    const auto eventOf = [](Condition* c) { return Bytes(c->getEventId()); };

    struct Case {
        const char* name;
        const NodeId* object;
        // A function and not a list, so that the EventId is read when the row runs. A successful
        // comment reports the condition and changes its EventId, so an id taken while the table is
        // built would be out of date for later rows.
        std::function<std::vector<Value>()> inputs;
        unsigned int status;
        std::vector<unsigned int> inputResults;
        Condition* commented;  // the condition that now carries the comment, null: none
    };
    Condition* const t = trunk.get();
    Condition* const b = branch.get();
    // The call has to name the trunk as its object even when the event belongs to a branch; the
    // EventId then picks the branch. Naming the branch or another object gives InvalidArgument,
    // although the EventId itself is known. An id that belongs to no condition gives
    // cEventIdUnknown instead.
    const std::vector<Case> cases = {
        {"a String EventId", &trunkNode, [] { return std::vector<Value>{String("x"), Text("a")}; }, cTypeMismatch,
         {cTypeMismatch, cGood}, nullptr},
        {"an empty comment", &trunkNode, [&] { return std::vector<Value>{eventOf(t), Value()}; }, cTypeMismatch,
         {cGood, cTypeMismatch}, nullptr},
        {"three arguments", &trunkNode, [&] { return std::vector<Value>{eventOf(t), Text("a"), Text("b")}; },
         cInvalidArgument, {}, nullptr},
        {"no argument", &trunkNode, [] { return std::vector<Value>{}; }, cInvalidArgument, {}, nullptr},
        {"an unknown EventId", &trunkNode,
         [] { return std::vector<Value>{Bytes(ByteString(std::string("nobody"))), Text("a")}; }, cEventIdUnknown,
         {cGood, cGood}, nullptr},
        {"the trunk's event", &trunkNode, [&] { return std::vector<Value>{eventOf(t), Text("on the trunk")}; },
         cGood, {cGood, cGood}, t},
        {"the branch's event through the trunk", &trunkNode,
         [&] { return std::vector<Value>{eventOf(b), Text("on the branch")}; }, cGood, {cGood, cGood}, b},
        {"the branch's event through the branch", &branchNode,
         [&] { return std::vector<Value>{eventOf(b), Text("refused")}; }, cInvalidArgument, {cGood, cGood}, nullptr},
        {"the trunk's event through another object", &m_sourceId,
         [&] { return std::vector<Value>{eventOf(t), Text("refused")}; }, cInvalidArgument, {cGood, cGood}, nullptr},
    };
    audit(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ConditionType is no audit type; here audits() counts the reports of trunk and branch,
        // which both carry this type.
        const size_t reports = audits(conditionType).size();
        const size_t before = audits(kCommentAudit).size();
        const std::vector<Value> inputs = c.inputs();
        const CallOutcome outcome = call(*c.object, addComment, inputs);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.completed);
        EXPECT_EQ(outcome.inputResults, c.inputResults);
        // Every row adds one audit event, because a refused call is audited like an accepted one.
        EXPECT_EQ(audits(kCommentAudit).size(), before + 1);
        if (c.commented != nullptr) {
            EXPECT_EQ(c.commented->getComment().getText(), inputs[1].getLocalizedText().getText());
            EXPECT_EQ(audits(conditionType).size(), reports + 1) << "the condition is reported";
        } else {
            EXPECT_EQ(audits(conditionType).size(), reports);
        }
    }
    // Checked again after the whole table: the comments went to separate conditions, and the
    // refused calls that followed changed neither of them.
    EXPECT_EQ(trunk->getComment().getText(), "on the trunk");
    EXPECT_EQ(branch->getComment().getText(), "on the branch");

    // Audit off: the comment is written, no audit event made.
    audit(false);
    const size_t before = audits(kCommentAudit).size();
    EXPECT_EQ(call(trunkNode, addComment, {eventOf(t), Text("quiet")}).status, cGood);
    EXPECT_EQ(trunk->getComment().getText(), "quiet");
    EXPECT_EQ(audits(kCommentAudit).size(), before);

    // A disabled condition takes a comment all the same.
    ASSERT_EQ(Code(trunk->disable()), cGood);
    EXPECT_EQ(call(trunkNode, addComment, {eventOf(t), Text("while disabled")}).status, cGood);
    EXPECT_EQ(trunk->getComment().getText(), "while disabled");
}

// ---------------------------------------------------------------- acknowledge and confirm

// Counts its hooks (which still report) and can refuse the comment once it is told to.
class RecordingAcknowledgeable : public AcknowledgeableCondition {
public:
    void onAcknowledge() override {
        ++m_acknowledges;
        AcknowledgeableCondition::onAcknowledge();
    }
    void onConfirm() override {
        ++m_confirms;
        AcknowledgeableCondition::onConfirm();
    }
    using Condition::setComment;
    // Returns before the base call, so the Comment keeps its old text. This lets a test see that a
    // failed comment also holds back the state change.
    tagEnumStatusCode setComment(const Velquin::ILocalizedText* comment) override {
        if (m_refuseComment) return static_cast<tagEnumStatusCode>(cNotWritable);
        return AcknowledgeableCondition::setComment(comment);
    }
    static constexpr unsigned int cNotWritable = 0x803B0000u;
    int m_acknowledges = 0;
    int m_confirms = 0;
    bool m_refuseComment = false;
};

class AcknowledgeMethods : public ConditionMethods {
protected:
    // Enabled, unacknowledged and unconfirmed, reported once so that it carries an EventId.
    ObjectPointer<RecordingAcknowledgeable> acknowledgeable(unsigned int number) {
        ObjectPointer<RecordingAcknowledgeable> made(new RecordingAcknowledgeable());
        EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), cGood);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName("Ackable" + std::to_string(number), 1))), cGood);
        EXPECT_EQ(Code(made->init(nullptr)), cGood);
        EXPECT_EQ(made->getEventType().toString(), "i=2881");
        EXPECT_EQ(Code(made->enable()), cGood);
        // Both states are set to false here and not left to init, so that a later Acknowledge or
        // Confirm has something to change. The report comes last, since it gives the EventId that
        // a call has to bring.
        EXPECT_EQ(Code(made->getAckedStateVar()->setCurrentState(false)), cGood);
        EXPECT_EQ(Code(made->getConfirmedStateVar()->setCurrentState(false)), cGood);
        EXPECT_EQ(Code(made->report(nullptr)), cGood);
        return made;
    }
    // Acked and Confirmed use the state Variable without a null check, so they need a condition
    // that still has it. Tests that remove ConfirmedState do not call Confirmed on that condition.
    static bool Acked(const AcknowledgeableCondition& c) { return c.getAckedStateVar()->getCurrentState(); }
    static bool Confirmed(const AcknowledgeableCondition& c) { return c.getConfirmedStateVar()->getCurrentState(); }
};

constexpr unsigned int cInternalError = 0x80020000u;
constexpr unsigned int cAlreadyAcked = 0x80CF0000u;
constexpr unsigned int cAlreadyConfirmed = 0x80D00000u;
const NodeId kAcknowledgeAudit(0, 8944);  // AuditConditionAcknowledgeEventType
const NodeId kConfirmAudit(0, 8961);      // AuditConditionConfirmEventType
const NodeId kAcknowledgeableType(0, 2881);

/* One table per method, in order on one condition: each case reads the
 * condition's current EventId unless it brings its own. */
TEST_F(AcknowledgeMethods, AcknowledgeAndConfirmCheckTheCallThenChangeTheStateOnce) {
    ObjectPointer<RecordingAcknowledgeable> made = acknowledgeable(4900);
    // A condition that is reported but cannot be acknowledged. Its event is known, so the refusal
    // in the table is InvalidArgument and not an unknown EventId.
    ObjectPointer<Condition> plain = condition(4901, true);
    ASSERT_EQ(Code(plain->enable()), cGood);
    ASSERT_EQ(Code(plain->report(nullptr)), cGood);
    ASSERT_NE(made->getAcknowledge().get(), nullptr);
    ASSERT_NE(made->getConfirm().get(), nullptr);
    const NodeId self(1, 4900), plainNode(1, 4901);
    const NodeId acknowledge(*made->getAcknowledge()->getNodeId());
    const NodeId confirm(*made->getConfirm()->getNodeId());
    const std::string yes = Value(true).toString(), no = Value(false).toString();
    // A marker that shows how far a call got. It survives the refused calls and is replaced by an
    // empty text with the first successful acknowledge.
    ASSERT_EQ(Code(made->setClientUserId("former")), cGood);

    struct Case {
        const char* name;
        const NodeId* method;
        const NodeId* object;
        Condition* eventOf;         // whose EventId the call brings; null: an unknown one
        std::function<void()> before;
        bool audit;
        unsigned int status;
        bool acked, confirmed;      // the states after the call
        int acknowledges, confirms; // the hooks' counts after the call
        const char* comment;        // the Comment after the call
        const char* user;           // the ClientUserId after the call
    };
    RecordingAcknowledgeable* const m = made.get();
    const auto nothing = [] {};
    // The rows with a refused comment are the core of the table: state, hook count, Comment and
    // ClientUserId must all stay as they were. The following retry then succeeds, which it could
    // not if the first attempt had already changed the state.
    const std::vector<Case> cases = {
        {"acknowledge, disabled", &acknowledge, &self, m, [m] { ASSERT_EQ(Code(m->disable()), cGood); }, true,
         cInvalidState, false, false, 0, 0, "", "former"},
        {"acknowledge, an unknown EventId", &acknowledge, &self, nullptr, [m] { ASSERT_EQ(Code(m->enable()), cGood); },
         true, cEventIdUnknown, false, false, 0, 0, "", "former"},
        {"acknowledge, a plain condition's event", &acknowledge, &plainNode, plain.get(), nothing, true,
         cInvalidArgument, false, false, 0, 0, "", "former"},
        {"acknowledge, another object", &acknowledge, &m_sourceId, m, nothing, true, cInvalidArgument, false, false,
         0, 0, "", "former"},
        {"acknowledge, the comment cannot be written", &acknowledge, &self, m, [m] { m->m_refuseComment = true; },
         true, RecordingAcknowledgeable::cNotWritable, false, false, 0, 0, "", "former"},
        {"acknowledge, the retry", &acknowledge, &self, m, [m] { m->m_refuseComment = false; }, true, cGood, true,
         false, 1, 0, "acknowledged", ""},
        {"acknowledge again", &acknowledge, &self, m, nothing, true, cAlreadyAcked, true, false, 1, 0, "acknowledged",
         ""},
        {"confirm, the comment cannot be written", &confirm, &self, m, [m] { m->m_refuseComment = true; }, false,
         RecordingAcknowledgeable::cNotWritable, true, false, 1, 0, "acknowledged", ""},
        {"confirm, audit off", &confirm, &self, m, [m] { m->m_refuseComment = false; }, false, cGood, true, true, 1, 1,
         "confirmed", ""},
        {"confirm again", &confirm, &self, m, nothing, true, cAlreadyConfirmed, true, true, 1, 1, "confirmed", ""},
        {"confirm, disabled", &confirm, &self, m,
         [m] {
             // Set back to false, so that the refusal in this row comes from the disabled
             // condition and not from a state that is already confirmed.
             ASSERT_EQ(Code(m->getConfirmedStateVar()->setCurrentState(false)), cGood);
             ASSERT_EQ(Code(m->disable()), cGood);
         },
         true, cInvalidState, true, false, 1, 1, "confirmed", ""},
        {"confirm of an unacknowledged condition", &confirm, &self, m,
         [m] {
             // Undoes the disable of the row before; ConfirmedState is still false from there.
             // Confirm does not ask for an acknowledgement first: the call answers Good and leaves
             // acked false and confirmed true.
             ASSERT_EQ(Code(m->enable()), cGood);
             ASSERT_EQ(Code(m->getAckedStateVar()->setCurrentState(false)), cGood);
         },
         true, cGood, false, true, 1, 2, "confirmed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs ahead of the counts taken below, so that reports made by enabling or disabling do
        // not enter the differences.
        c.before();
        audit(c.audit);
        // Compares addresses, not ids: the rows point to one of two local NodeIds, so the pointer
        // already tells the method.
        const NodeId& auditType = c.method == &acknowledge ? kAcknowledgeAudit : kConfirmAudit;
        const size_t audited = audits(auditType).size();
        const size_t reports = audits(kAcknowledgeableType).size();
        const int hooks = made->m_acknowledges + made->m_confirms;
        const Value eventId = c.eventOf != nullptr ? Bytes(c.eventOf->getEventId()) : Bytes(ByteString(std::string("nobody")));
        const std::string text = c.method == &acknowledge ? "acknowledged" : "confirmed";
        const CallOutcome outcome = call(*c.object, *c.method, {eventId, Text(text)});
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.completed);
        EXPECT_EQ(Acked(*made), c.acked);
        EXPECT_EQ(Confirmed(*made), c.confirmed);
        EXPECT_EQ(made->m_acknowledges, c.acknowledges);
        EXPECT_EQ(made->m_confirms, c.confirms);
        EXPECT_EQ(made->getComment().getText(), c.comment);
        EXPECT_EQ(made->getClientUserId(), c.user);
        // The hook's default reports the condition; a refused call reports nothing.
        const int called = made->m_acknowledges + made->m_confirms - hooks;
        EXPECT_EQ(audits(kAcknowledgeableType).size(), reports + static_cast<size_t>(called));
        const std::vector<std::string> seen = audits(auditType);
        ASSERT_EQ(seen.size(), audited + (c.audit ? 1u : 0u));
        if (c.audit) {
            EXPECT_EQ(seen.back(), c.status == cGood ? yes : no);
        }
    }
}

TEST_F(AcknowledgeMethods, ArgumentsAreCheckedBeforeTheEventAndConfirmNeedsConfirmedState) {
    ObjectPointer<RecordingAcknowledgeable> made = acknowledgeable(4910);
    const NodeId self(1, 4910);
    const NodeId acknowledge(*made->getAcknowledge()->getNodeId());
    const NodeId confirm(*made->getConfirm()->getNodeId());
    const CallOutcome wrongType = call(self, acknowledge, {String("x"), Text("a")});
    EXPECT_EQ(wrongType.status, cTypeMismatch);
    EXPECT_EQ(wrongType.inputResults, (std::vector<unsigned int>{cTypeMismatch, cGood}));
    // One argument where two are expected: the count is refused before the EventId, which is valid
    // here, gets a chance to matter.
    EXPECT_EQ(call(self, confirm, {Bytes(made->getEventId())}).status, cInvalidArgument);
    EXPECT_FALSE(Acked(*made));

    // Without ConfirmedState the Confirm node alone is not enough.
    ASSERT_EQ(Code(made->getConfirmedStateVar()->removeTree()), cGood);
    ASSERT_EQ(made->getConfirmedStateVar().get(), nullptr);
    EXPECT_EQ(call(self, confirm, {Bytes(made->getEventId()), Text("c")}).status, cInternalError);
    EXPECT_EQ(made->m_confirms, 0);
    // Acknowledge does not depend on ConfirmedState, so the same condition can still be
    // acknowledged.
    EXPECT_EQ(call(self, acknowledge, {Bytes(made->getEventId()), Text("a")}).status, cGood);
    EXPECT_EQ(made->m_acknowledges, 1);

    // An application's handler may pass on what it got.
    EXPECT_EQ(Code(made->getAcknowledge()->handleExecuteRequest(nullptr, nullptr)), cGood);
    EXPECT_EQ(Code(AcknowledgeableConditionConfirm::create()->doRequest(nullptr, nullptr)), cGood);
}

TEST_F(AcknowledgeMethods, ABranchCopiesTheStatesSharesTheMethodsAndIsAcknowledgedThroughTheTrunk) {
    ObjectPointer<RecordingAcknowledgeable> trunk = acknowledgeable(4920);
    // The branch is of the plain class while the trunk counts its hooks. If the trunk's hook ran
    // for an event of the branch, the count checked below would not stay at 0.
    ObjectPointer<AcknowledgeableCondition> branch = AcknowledgeableCondition::create();
    ASSERT_EQ(Code(trunk->createBranch(branch.get())), cGood);
    NodeId branchId;
    // addBranch takes a pointer to Condition, hence the wrapping. It also reports the branch,
    // which gives it the EventId used in the call below.
    ASSERT_EQ(Code(trunk->addBranch(ObjectPointer<Condition>(branch.get()), branchId)), cGood);
    ASSERT_NE(branch->getAckedStateVar().get(), nullptr);
    ASSERT_NE(branch->getConfirmedStateVar().get(), nullptr);
    EXPECT_NE(branch->getAckedStateVar().get(), trunk->getAckedStateVar().get());
    EXPECT_EQ(branch->getAcknowledge().get(), trunk->getAcknowledge().get());
    EXPECT_EQ(branch->getConfirm().get(), trunk->getConfirm().get());

    const NodeId trunkNode(1, 4920);
    const NodeId acknowledge(*trunk->getAcknowledge()->getNodeId());
    // The call goes to the trunk's node but brings the branch's EventId. The branch therefore
    // changes its state and Comment, and the trunk stays unacknowledged.
    EXPECT_EQ(call(trunkNode, acknowledge, {Bytes(branch->getEventId()), Text("the branch")}).status, cGood);
    EXPECT_TRUE(Acked(*branch));
    EXPECT_FALSE(Acked(*trunk));
    EXPECT_EQ(branch->getComment().getText(), "the branch");
    EXPECT_EQ(trunk->m_acknowledges, 0) << "the branch's own hook ran";

    // A trunk without ConfirmedState and Confirm gives a branch with AckedState and Acknowledge only.
    ObjectPointer<AcknowledgeableCondition> bare = acknowledgeable(4921);
    // State and method are both removed before the branch is made. createBranch must pass over
    // them and still answer Good, not treat the missing parts as a failed copy.
    ASSERT_EQ(Code(bare->getConfirmedStateVar()->removeTree()), cGood);
    ASSERT_EQ(Code(bare->getConfirm()->removeTree()), cGood);
    ObjectPointer<AcknowledgeableCondition> second = AcknowledgeableCondition::create();
    ASSERT_EQ(Code(bare->createBranch(second.get())), cGood);
    EXPECT_NE(second->getAckedStateVar().get(), nullptr);
    EXPECT_EQ(second->getAcknowledge().get(), bare->getAcknowledge().get());
    EXPECT_EQ(second->getConfirmedStateVar().get(), nullptr);
    EXPECT_EQ(second->getConfirm().get(), nullptr);
}

// ---------------------------------------------------------------- alarm hooks

class AlarmHooks : public Conditions {
protected:
    ObjectPointer<AlarmCondition> alarm(unsigned int number) {
        ObjectPointer<AlarmCondition> made = AlarmCondition::create();
        EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), cGood);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName("Alarm" + std::to_string(number), 1))), cGood);
        EXPECT_EQ(Code(made->init(nullptr)), cGood);
        EXPECT_EQ(made->getEventType().toString(), "i=2915");
        return made;
    }
    // Counts alarm events at the Server object since the start of the test, so the tests work with
    // differences. A report of another type does not count.
    size_t reports() const {
        const std::string shown = Value(&kAlarmType).toString();
        size_t n = 0;
        for (const std::string& type : m_atServer->m_types) n += type == shown ? 1 : 0;
        return n;
    }
    const NodeId kAlarmType{0, 2915};
};

// What a row does to the alarm. Activate and Deactivate write ActiveState and then call the hook
// by hand, Acknowledge and Confirm call just the hook, and Enable and Disable go through the
// condition's own calls.
enum class Happens { Activate, Deactivate, Acknowledge, Confirm, Enable, Disable };

TEST_F(AlarmHooks, TheHooksKeepTheStatesAndRetainConsistentAndReportWhenClientsMustSee) {
    // Activation starts a new round: AckedState goes to false and ConfirmedState to true, even on
    // a disabled alarm. Acknowledging then sets ConfirmedState to false, so that a confirmation is
    // due. This is why "acked while active" begins with confirmed true and ends with false.
    struct Case {
        const char* name;
        bool enabled, active, acked, confirmed, hasConfirmed, retain;  // before
        Happens event;
        bool acked2, confirmed2, retain2;  // after (confirmed2 unused without ConfirmedState)
        // How many alarm events the step must cause. The hooks of a disabled alarm report nothing.
        // Enabling reports when Retain comes out true, and disabling sends one event with which
        // clients can drop the alarm.
        size_t events;
    };
    // In the rows that end enabled, Retain is true while the alarm is active, unacknowledged or
    // unconfirmed; a missing ConfirmedState counts as nothing left to confirm. An inactive,
    // acknowledged alarm with confirmed false thus keeps Retain, and the same alarm without
    // ConfirmedState loses it.
    const Case cases[] = {
        {"active, enabled", true, false, true, true, true, false, Happens::Activate, false, true, true, 1},
        {"active, disabled", false, false, true, false, true, false, Happens::Activate, false, true, false, 0},
        {"active, disabled, retained before", false, false, true, true, true, true, Happens::Activate, false, true,
         true, 0},
        {"inactive, acked and confirmed", true, true, true, true, true, true, Happens::Deactivate, true, true, false,
         1},
        {"inactive, acked, no ConfirmedState", true, true, true, false, false, true, Happens::Deactivate, true, false,
         false, 1},
        {"inactive, unacked", true, true, false, true, true, true, Happens::Deactivate, false, true, true, 1},
        {"inactive, acked, unconfirmed", true, true, true, false, true, true, Happens::Deactivate, true, false, true,
         1},
        {"inactive while disabled", false, true, true, true, true, true, Happens::Deactivate, true, true, false, 0},
        {"acked while active", true, true, true, true, true, true, Happens::Acknowledge, true, false, true, 1},
        {"acked while inactive, no ConfirmedState", true, false, true, false, false, true, Happens::Acknowledge, true,
         false, false, 1},
        {"acked while active, no ConfirmedState", true, true, true, false, false, true, Happens::Acknowledge, true,
         false, true, 1},
        {"confirmed while inactive, acked", true, false, true, true, true, true, Happens::Confirm, true, true, false,
         1},
        {"confirmed while active", true, true, true, true, true, true, Happens::Confirm, true, true, true, 1},
        {"enabled: inactive, acked, confirmed", false, false, true, true, true, true, Happens::Enable, true, true,
         false, 0},
        {"enabled: active", false, true, true, true, true, false, Happens::Enable, true, true, true, 1},
        {"enabled: unconfirmed", false, false, true, false, true, false, Happens::Enable, true, false, true, 1},
        {"disabled", true, true, false, true, true, true, Happens::Disable, false, true, false, 1},
    };
    unsigned int number = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new alarm under its own NodeId for each row, so the rows do not build on each other
        // and can be reordered.
        ObjectPointer<AlarmCondition> made = alarm(number++);
        if (!c.hasConfirmed) {
            ASSERT_EQ(Code(made->getConfirmedStateVar()->removeTree()), cGood);
        }
        // Enabling works out Retain anew, so it has to come before the states are prepared. Retain
        // is written last for the same reason, and the report count is taken after that.
        if (c.enabled) {
            ASSERT_EQ(Code(made->enable()), cGood);
        }
        ASSERT_EQ(Code(made->getActiveStateVar()->setCurrentState(c.active)), cGood);
        ASSERT_EQ(Code(made->getAckedStateVar()->setCurrentState(c.acked)), cGood);
        if (c.hasConfirmed) {
            ASSERT_EQ(Code(made->getConfirmedStateVar()->setCurrentState(c.confirmed)), cGood);
        }
        ASSERT_EQ(Code(made->setRetain(c.retain)), cGood);
        const size_t before = reports();
        switch (c.event) {
            case Happens::Activate:
                // Writing ActiveState is one half of the step. The hook called next does the
                // other: it adjusts the acknowledged and confirmed states and Retain, and reports
                // if the alarm is enabled.
                ASSERT_EQ(Code(made->getActiveStateVar()->setCurrentState(true)), cGood);
                made->onActivate();
                break;
            case Happens::Deactivate:
                ASSERT_EQ(Code(made->getActiveStateVar()->setCurrentState(false)), cGood);
                made->onDeactivate();
                break;
            case Happens::Acknowledge:
                // AckedState is not written here because these rows already start with it true.
                // The Confirm rows likewise start with ConfirmedState true, so the hook finds the
                // state it follows.
                made->onAcknowledge();
                break;
            case Happens::Confirm:
                made->onConfirm();
                break;
            case Happens::Enable:
                ASSERT_EQ(Code(made->enable()), cGood);
                break;
            case Happens::Disable:
                ASSERT_EQ(Code(made->disable()), cGood);
                break;
        }
        EXPECT_EQ(made->getAckedStateVar()->getCurrentState(), c.acked2);
        if (c.hasConfirmed) {
            EXPECT_EQ(made->getConfirmedStateVar()->getCurrentState(), c.confirmed2);
        }
        EXPECT_EQ(made->getRetain(), c.retain2);
        EXPECT_EQ(reports() - before, c.events);
    }
}

TEST_F(AlarmHooks, AReportTakesTheInputNodeAsSourceAndSuppressWithoutTheStateStillReports) {
    ObjectPointer<AlarmCondition> made = alarm(5100);
    ASSERT_EQ(Code(made->setInputNode(NodeId(1, 4100))), cGood);
    EXPECT_EQ(made->getInputNode().toString(), "ns=1;i=4100");
    // The alarm has no owner and now no SourceNode either. report must take the InputNode before
    // it falls back to the Server object, and the event then reaches the source item too.
    ASSERT_EQ(Code(made->setSourceNode(NodeId())), cGood);
    ASSERT_TRUE(made->getSourceNode().isNull());
    ASSERT_EQ(Code(made->report(nullptr)), cGood);
    EXPECT_EQ(made->getSourceNode().toString(), "ns=1;i=4100");
    EXPECT_EQ(m_atSource->m_ids.size(), 1u) << "the input's node sees the alarm";

    ASSERT_EQ(Code(made->enable()), cGood);
    ASSERT_EQ(Code(made->setRetain(true)), cGood);
    // The state may be missing already, so it is removed if present. Without it, suppress(true)
    // has nothing to write and answers InvalidState.
    if (made->getSuppressedStateVar().get() != nullptr) {
        ASSERT_EQ(Code(made->getSuppressedStateVar()->removeTree()), cGood);
    }
    const size_t before = reports();
    EXPECT_EQ(Code(made->suppress(true)), cInvalidState);
    // The report does not depend on the failed write: a retained alarm is still reported once. The
    // same call with Retain false below adds nothing.
    EXPECT_EQ(reports(), before + 1);
    ASSERT_EQ(Code(made->setRetain(false)), cGood);
    EXPECT_EQ(Code(made->suppress(true)), cInvalidState);
    EXPECT_EQ(reports(), before + 1) << "not retained: no report";

    // A branch takes ActiveState, InputNode and SuppressedOrShelved along.
    ObjectPointer<AlarmCondition> branch = AlarmCondition::create();
    // Retain is false at this point and the SuppressedState is gone. Neither keeps the alarm from
    // being copied into a branch.
    ASSERT_EQ(Code(made->createBranch(branch.get())), cGood);
    ASSERT_NE(branch->getActiveStateVar().get(), nullptr);
    EXPECT_NE(branch->getActiveStateVar().get(), made->getActiveStateVar().get());
    // InputNode comes over as a value, while ActiveState is a Variable of the branch's own, so the
    // branch can later differ from its trunk.
    EXPECT_EQ(branch->getInputNode().toString(), "ns=1;i=4100");
    EXPECT_NE(branch->getSuppressedOrShelvedVar().get(), nullptr);
}

// ---------------------------------------------------------------- shelving

class ShelvingMethods : public ConditionMethods {
protected:
    // An enabled alarm with its ShelvingState; MaxTimeShelved as given (0: none).
    ObjectPointer<AlarmCondition> alarm(unsigned int number, double maxTimeShelved) {
        ObjectPointer<AlarmCondition> made = AlarmCondition::create();
        EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), cGood);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName("Shelved" + std::to_string(number), 1))), cGood);
        EXPECT_EQ(Code(made->init(nullptr)), cGood);
        EXPECT_EQ(Code(made->setMaxTimeShelved(maxTimeShelved)), cGood);
        EXPECT_EQ(Code(made->enable()), cGood);
        return made;
    }
    static std::string Current(const ShelvedStateMachine& machine) {
        return machine.getCurrentState().getText();
    }
    // Double and Int32 name the data type that goes into the call. TimedShelve takes a Double, and
    // the Int32 1000 must be refused although the number itself would fit.
    static Value Double(double value) { return Value(value); }
    static Value Int32(int value) { return Value(value); }
    // Counts the events of the given type at the Server object since the start of the test.
    size_t reportsOf(const NodeId& type) const {
        const std::string shown = Value(&type).toString();
        size_t n = 0;
        for (const std::string& seen : m_atServer->m_types) n += seen == shown ? 1 : 0;
        return n;
    }
};

constexpr unsigned int cAlreadyShelved = 0x80D10000u;
constexpr unsigned int cNotShelved = 0x80D20000u;
constexpr unsigned int cTimeOutOfRange = 0x80D30000u;
const NodeId kShelvingAudit(0, 11093);  // AuditConditionShelvingEventType

TEST_F(ShelvingMethods, EachCallIsCheckedAnsweredAndAuditedInTurn) {
    ObjectPointer<AlarmCondition> made = alarm(5200, 30000);
    ObjectPointer<ShelvedStateMachine> machine = made->getShelvingState();
    ASSERT_NE(machine.get(), nullptr);
    EXPECT_EQ(machine->getAlarmCondition().get(), made.get());
    ASSERT_NE(machine->getTimedShelve().get(), nullptr);
    ASSERT_NE(machine->getOneShotShelve().get(), nullptr);
    ASSERT_NE(machine->getUnshelve().get(), nullptr);
    // self is the node of the state machine and not of the alarm. The shelving methods are called
    // on the machine, and a call that names the alarm's node is refused with InvalidArgument.
    const NodeId self(*machine->getNodeId()), alarmNode(1, 5200);
    const NodeId timed(*machine->getTimedShelve()->getNodeId());
    const NodeId oneShot(*machine->getOneShotShelve()->getNodeId());
    const NodeId unshelve(*machine->getUnshelve()->getNodeId());
    const std::string unshelved = Current(*machine);
    const std::string yes = Value(true).toString(), no = Value(false).toString();
    struct Case {
        const char* name;
        const NodeId* method;
        const NodeId* object;
        std::vector<Value> inputs;
        std::function<void()> before;
        bool audit;
        unsigned int status;
        // Null in the rows of the disabled alarm, where the machine's state is not compared.
        const char* state;  // the machine's current state after the call
        bool shelved;       // SuppressedOrShelved after the call
    };
    AlarmCondition* const a = made.get();
    const auto nothing = [] {};
    // The rows run in order on one alarm with MaxTimeShelved 30000, so 60000 is out of range and
    // 20000 is accepted. The machine goes from Unshelved to OneShotShelved, on to TimedShelved and
    // back. One kind of shelving may follow the other directly, but the same kind twice is
    // answered with cAlreadyShelved.
    const std::vector<Case> cases = {
        {"timed beyond MaxTimeShelved", &timed, &self, {Double(60000)}, nothing, true, cTimeOutOfRange, "Unshelved",
         false},
        {"timed, an Int32", &timed, &self, {Int32(1000)}, nothing, true, cTypeMismatch, "Unshelved", false},
        {"timed, no argument", &timed, &self, {}, nothing, true, cInvalidArgument, "Unshelved", false},
        {"one-shot, an argument", &oneShot, &self, {Double(1)}, nothing, true, cInvalidArgument, "Unshelved", false},
        {"timed through the alarm", &timed, &alarmNode, {Double(1000)}, nothing, true, cInvalidArgument, "Unshelved",
         false},
        {"unshelve when unshelved", &unshelve, &self, {}, nothing, true, cNotShelved, "Unshelved", false},
        {"one-shot", &oneShot, &self, {}, nothing, true, cGood, "OneShotShelved", true},
        {"one-shot again", &oneShot, &self, {}, nothing, false, cAlreadyShelved, "OneShotShelved", true},
        {"timed from one-shot", &timed, &self, {Double(20000)}, nothing, true, cGood, "TimedShelved", true},
        {"timed again", &timed, &self, {Double(20000)}, nothing, true, cAlreadyShelved, "TimedShelved", true},
        {"unshelve", &unshelve, &self, {}, nothing, false, cGood, "Unshelved", false},
        {"one-shot while disabled", &oneShot, &self, {}, [a] { ASSERT_EQ(Code(a->disable()), cGood); }, true,
         cInvalidState, nullptr, false},
        {"timed while disabled", &timed, &self, {Double(100)}, nothing, true, cInvalidState, nullptr, false},
        {"unshelve while disabled", &unshelve, &self, {}, nothing, true, cInvalidState, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs before the counts are taken, so that the report made by disabling the alarm is not
        // charged to the call.
        c.before();
        audit(c.audit);
        const size_t audited = audits(kShelvingAudit).size();
        const size_t reports = reportsOf(NodeId(0, 2915));
        const CallOutcome outcome = call(*c.object, *c.method, c.inputs);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.completed);
        EXPECT_TRUE(outcome.inputResults.empty());
        if (c.state != nullptr) {
            EXPECT_EQ(Current(*machine), c.state);
        }
        EXPECT_EQ(made->getSuppressedOrShelved(), c.shelved);
        // A change of the shelving state reports the alarm.
        EXPECT_EQ(reportsOf(NodeId(0, 2915)) - reports, c.status == cGood ? 1u : 0u);
        const std::vector<std::string> seen = audits(kShelvingAudit);
        ASSERT_EQ(seen.size(), audited + (c.audit ? 1u : 0u));
        if (c.audit) {
            EXPECT_EQ(seen.back(), c.status == cGood ? yes : no);
        }
    }
    // The machine's state was read before the table ran, so this shows that a new alarm begins
    // unshelved.
    EXPECT_EQ(unshelved, "Unshelved");
}

TEST_F(ShelvingMethods, OneShotEndsWhenTheAlarmGoesInactiveTimedDoesNot) {
    ObjectPointer<AlarmCondition> made = alarm(5210, 0);
    ObjectPointer<ShelvedStateMachine> machine = made->getShelvingState();
    ASSERT_NE(machine.get(), nullptr);
    ASSERT_EQ(Code(made->getActiveStateVar()->setCurrentState(true)), cGood);
    made->onActivate();
    ASSERT_EQ(Code(machine->shelve()), cGood);
    // ActiveState is set to false first and the hook called after it. That hook is what ends a
    // one-shot shelving.
    ASSERT_EQ(Code(made->getActiveStateVar()->setCurrentState(false)), cGood);
    made->onDeactivate();
    EXPECT_EQ(Current(*machine), "Unshelved");

    // In this half the hooks are called without touching ActiveState, which is still false.
    // onDeactivate must leave a timed shelving in place, since that one ends by time or by
    // unshelve.
    made->onActivate();
    ASSERT_EQ(Code(machine->timeShelve(60000)), cGood) << "MaxTimeShelved 0 sets no bound";
    made->onDeactivate();
    EXPECT_EQ(Current(*machine), "TimedShelved");
    // Back to Unshelved first, so that the refusal below is about the time and not about an alarm
    // that is already shelved. A time of 0 is refused although a MaxTimeShelved of 0 means no
    // bound.
    ASSERT_EQ(Code(machine->unshelve()), cGood);
    // The core refuses times it cannot keep.
    EXPECT_EQ(Code(machine->timeShelve(0.0)), cTimeOutOfRange);
    EXPECT_EQ(Current(*machine), "Unshelved");
}

// Real time, tolerant: a 200 ms shelving ends on the global scheduler and the alarm is reported.
TEST_F(ShelvingMethods, ATimedShelvingEndsByItselfAndTheAlarmIsReported) {
    // The global scheduler running, as an application's start makes it; stopped when the test ends.
    struct Running {
        // EXPECT is used because an ASSERT cannot stand in a constructor. The null check keeps
        // start() from being called on a missing scheduler.
        Running() {
            Scheduler::Ref scheduler = Scheduler::acquireOrCreate();
            EXPECT_NE(scheduler, nullptr);
            if (scheduler != nullptr) {
                EXPECT_EQ(Code(scheduler->start()), cGood);
            }
        }
        // The object is declared ahead of the alarm and so destroyed after the local pointers to
        // alarm and machine. As a destructor this also runs when an ASSERT below leaves the test
        // early.
        ~Running() { Scheduler::destroy(); }
    } running;
    ObjectPointer<AlarmCondition> made = alarm(5220, 0);
    ObjectPointer<ShelvedStateMachine> machine = made->getShelvingState();
    ASSERT_NE(machine.get(), nullptr);
    ASSERT_EQ(Code(machine->timeShelve(200)), cGood);
    EXPECT_EQ(Current(*machine), "TimedShelved");
    // Taken after timeShelve, so that the report of the shelving itself is not counted and one
    // more event means the end of it.
    const size_t reports = reportsOf(NodeId(0, 2915));
    // Looks every 50 ms and gives up after 300 rounds, about 15 seconds. The loop ends as soon as
    // the state changes, so the long limit costs time just on failure.
    for (int i = 0; i < 300 && Current(*machine) != "Unshelved"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Current(*machine), "Unshelved");
    EXPECT_FALSE(made->getSuppressedOrShelved());
    // The report is waited for separately, because it may arrive after the state has changed. The
    // limit is 3000 rounds of 20 ms, about one minute.
    for (int i = 0; i < 3000 && reportsOf(NodeId(0, 2915)) == reports; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Exactly one event: the end of the shelving must be reported, and not twice.
    EXPECT_EQ(reportsOf(NodeId(0, 2915)), reports + 1);
}

}  // namespace events_test
