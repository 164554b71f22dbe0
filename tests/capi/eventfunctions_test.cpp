/* The flat functions of node-less event notifications and the report of any
 * event into the server: the standard fields, the field table, the records
 * and the node that takes a report. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerEventApi.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxserverbaseeventnotification.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/types/bytestringstruct.h"
#include "flat_nodes_fixture.h"

namespace eventfunctions_test {

using flat_nodes_fixture::cGood;
using flat_nodes_fixture::cInternal;
using flat_nodes_fixture::cInvalidArgument;
using flat_nodes_fixture::cUnset;
using flat_nodes_fixture::FlatNodes;
using flat_nodes_fixture::Numeric;

// The plain Bad code with no detail bits, as the flat functions write it through an unsigned
// status pointer.
constexpr unsigned int cBad = 0x80000000u;

// The parameter type does the work: the pointer is turned into the address of the object's
// ApiObject part before it becomes untyped. A derived pointer passed straight as void* would keep
// its own address, which can differ when a class has several bases.
void* H(ApiObject* object) { return object; }

// Wraps an id in a value, so that it can be compared with what a field read returns.
ValueStruct NodeIdValue(const NodeIdStruct& id) {
    ValueStruct value;
    value.setNodeId(id);
    return value;
}

// The type is tested before the cast, because the scalar record may only be read as a
// ByteStringStruct when the value holds one. Another type answers 0xFFFFFFFF, so an id that was
// not set cannot pass for an empty or a 16-byte one.
unsigned int ByteStringLength(const ValueStruct& value) {
    if (value.getDataType() != ValueStruct::DataTypeByteString) return 0xFFFFFFFFu;
    return static_cast<const ByteStringStruct*>(value.getScalarRecord())->getLength();
}

// An event item that keeps the EventId and SourceNode of each event it is told of.
class SeeingItem : public QxServerEventMonitoredItem {
public:
    // One entry goes into each list per event, also when a field read fails and leaves an empty
    // value. So the size of m_ids is the number of events told, and the same index in both lists
    // means the same event.
    tagEnumStatusCode reportEvent(IEvent* event) override {
        ValueStruct id, source;
        QualifiedNameStruct idName("EventId", 0), sourceName("SourceNode", 0);
        event->getProperty_API(&idName, &id);
        event->getProperty_API(&sourceName, &source);
        m_ids.push_back(id);
        m_sources.push_back(source);
        // The event still takes the normal path of an event item, and the caller gets that path's
        // status.
        return QxServerEventMonitoredItem::reportEvent(event);
    }
    std::vector<ValueStruct> m_ids;
    std::vector<ValueStruct> m_sources;
};

class FlatEvents : public FlatNodes {
protected:
    // The base fixture comes up first and goes down last, so the notification exists only while
    // the fixture around it does.
    void SetUp() override {
        FlatNodes::SetUp();
        m_notification = new QxServerBaseEventNotification(nullptr);
    }
    // The item is detached from the node before its reference is dropped. It is null in tests that
    // do not call watchServer, hence the check.
    void TearDown() override {
        if (!m_watcher.isNull()) m_watcher->disconnectFromNode();
        m_watcher = nullptr;
        m_notification = nullptr;
        FlatNodes::TearDown();
    }
    void* n() { return H(m_notification.get()); }
    // Reads through the core method and not through the flat getter, so that a flat setter or init
    // is judged independently of the flat getter. A missing field marks the test as failed and
    // returns an empty value; the test runs on.
    ValueStruct field(const char* name) {
        ValueStruct value;
        const QualifiedNameStruct key(name, 0);
        EXPECT_EQ(code(m_notification->getProperty_API(&key, &value)), OpcUa_Good) << name;
        return value;
    }
    // An event item on the Server object.
    void watchServer() {
        // Stored in the member before the checks, so that TearDown finds the item even when an
        // ASSERT ends this helper early. Such an ASSERT leaves only the helper, not the test that
        // called it.
        m_watcher = new SeeingItem();
        KwCmnPointer<QxServerBaseNode> server = m_root->getNodeInternal(&m_serverId);
        ASSERT_FALSE(server.isNull());
        ASSERT_EQ(code(m_watcher->attachToNode(server.get())), OpcUa_Good);
    }

    // Namespace 0, identifier 2253 is the standard NodeId of the Server object.
    const NodeIdStruct m_serverId = Numeric(0, 2253);
    KwCmnPointer<QxServerBaseEventNotification> m_notification;
    KwCmnPointer<SeeingItem> m_watcher;
};

TEST_F(FlatEvents, InitSetsTheStandardFields) {
    unsigned int status = cUnset;
    // Two results have to be told apart: the return value is 0 as soon as a status could be
    // written, and the outcome of the call itself stands in status.
    EXPECT_EQ(QxSBaseEventNotificationInit(n(), nullptr, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "BaseEventNotification::init(...) "), 1);
    EXPECT_TRUE(field("SourceNode") == NodeIdValue(m_serverId));
    ValueStruct one;
    one.setUInt16(1);
    EXPECT_TRUE(field("Severity") == one);
    // Both fields must hold the same instant; two separate readings of the clock could differ.
    EXPECT_TRUE(field("Time") == field("ReceiveTime"));
    EXPECT_EQ(std::string(field("SourceName").getString()), "");
    EXPECT_EQ(field("EventId").getDataType(), ValueStruct::DataTypeByteString);
    // No type given: EventType stays unset.
    ValueStruct type;
    QualifiedNameStruct typeName("EventType", 0);
    // Read without field(), which would count the expected Bad as a failure.
    EXPECT_EQ(code(m_notification->getProperty_API(&typeName, &type)), OpcUa_Bad);

    // The same notification is initialised a second time. This must succeed as well, and the type
    // given now fills the EventType that the first call left unset.
    const NodeIdStruct given = Numeric(0, 2041);
    EXPECT_EQ(QxSBaseEventNotificationInit(n(), &given, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_TRUE(field("EventType") == NodeIdValue(given));
}

TEST_F(FlatEvents, FieldsAreSetReadAndRemovedByName) {
    unsigned int status = cUnset;
    QualifiedNameStruct severity("Severity", 0);
    ValueStruct first, second, read;
    first.setUInt16(100);
    second.setUInt16(900);
    EXPECT_EQ(QxSBaseEventNotificationSetProperty(n(), &severity, &first, &status), 0u);
    EXPECT_EQ(status, cGood);
    // A second set under the same name replaces the value instead of adding an entry: after 100
    // and then 900 the read below gives 900.
    EXPECT_EQ(QxSBaseEventNotificationSetProperty(n(), &severity, &second, &status), 0u);
    EXPECT_EQ(QxSBaseEventNotificationGetProperty(n(), &severity, &read, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_TRUE(read == second);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "BaseEventNotification::setProperty(...) "), 2);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "BaseEventNotification::getProperty(...) "), 1);

    EXPECT_EQ(QxSBaseEventNotificationRemoveProperty(n(), &severity, &status), 0u);
    EXPECT_EQ(status, cGood);
    // Emptied so that the count below sees only the records of the second removal, which finds
    // nothing left to remove.
    m_log.clear();
    EXPECT_EQ(QxSBaseEventNotificationRemoveProperty(n(), &severity, &status), 0u);
    EXPECT_EQ(status, cBad);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call BaseEventNotification::removeProperty(...) Bad"),
              1);

    // A name never set: Bad written, one record ending in "Bad", 0 returned.
    m_log.clear();
    QualifiedNameStruct unknown("NeverSet", 2);
    EXPECT_EQ(QxSBaseEventNotificationGetProperty(n(), &unknown, &read, &status), 0u);
    EXPECT_EQ(status, cBad);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call BaseEventNotification::getProperty(...) Bad"),
              1);
    // The total is checked besides the matching text, so that an extra error record with other
    // words would be noticed.
    EXPECT_EQ(records(NaltoUtil::TraceLevel::Error), 1);

    // A null name and a null value are both refused through status, while the return value stays 0
    // because the status pointer is good.
    EXPECT_EQ(QxSBaseEventNotificationSetProperty(n(), nullptr, &first, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_EQ(QxSBaseEventNotificationSetProperty(n(), &severity, nullptr, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
}

TEST_F(FlatEvents, NullAndForeignHandlesAreRefusedWithoutADereference) {
    // A live event node, but not a notification: its handle is valid and still of the wrong class
    // for the four functions in the loop.
    KwCmnPointer<QxServerBaseEvent> event(new QxServerBaseEvent());
    QualifiedNameStruct name("Severity", 0);
    ValueStruct value;
    value.setUInt16(3);
    for (void* handle : {static_cast<void*>(nullptr), H(event.get())}) {
        // Reset before each call, so that the code left by the previous call cannot pass for the
        // answer of the next.
        unsigned int status = cUnset;
        EXPECT_EQ(QxSBaseEventNotificationInit(handle, nullptr, &status), 0u);
        EXPECT_EQ(status, cInvalidArgument);
        status = cUnset;
        EXPECT_EQ(QxSBaseEventNotificationSetProperty(handle, &name, &value, &status), 0u);
        EXPECT_EQ(status, cInvalidArgument);
        status = cUnset;
        EXPECT_EQ(QxSBaseEventNotificationGetProperty(handle, &name, &value, &status), 0u);
        EXPECT_EQ(status, cInvalidArgument);
        status = cUnset;
        EXPECT_EQ(QxSBaseEventNotificationRemoveProperty(handle, &name, &status), 0u);
        EXPECT_EQ(status, cInvalidArgument);
    }
    // Without a status pointer the error has nowhere to go but the return value, so here it is not
    // 0.
    EXPECT_EQ(QxSBaseEventNotificationInit(n(), nullptr, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSIBaseEventReport(n(), nullptr, nullptr), cInvalidArgument);
    unsigned int status = cUnset;
    EXPECT_EQ(QxSIBaseEventReport(nullptr, nullptr, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
}

TEST_F(FlatEvents, ReportGoesToTheNamedNodeOrTheServerObject) {
    // The item must be attached before the first report, since it records only the events it is
    // told of.
    watchServer();
    unsigned int status = cUnset;
    ASSERT_EQ(QxSBaseEventNotificationInit(n(), nullptr, &status), 0u);
    m_log.clear();
    // A NodeId that names no node: the Server object takes the event, which gets a 16-byte id.
    const NodeIdStruct nowhere = Numeric(7, 123456);
    EXPECT_EQ(QxSIBaseEventReport(n(), &nowhere, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "BaseEventNotification::report(...) "), 1);
    // An ASSERT, because the next lines read element 0, which would be out of range in an empty
    // list.
    ASSERT_EQ(m_watcher->m_ids.size(), 1u);
    EXPECT_EQ(ByteStringLength(m_watcher->m_ids[0]), 16u);
    EXPECT_TRUE(m_watcher->m_sources[0] == NodeIdValue(m_serverId));

    // Named and null: the Server object again.
    EXPECT_EQ(QxSIBaseEventReport(n(), &m_serverId, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSIBaseEventReport(n(), nullptr, &status), 0u);
    EXPECT_EQ(status, cGood);
    // One event from the unknown node above and one from each of the two calls here make three.
    EXPECT_EQ(m_watcher->m_ids.size(), 3u);

    // An event node is reported as well.
    KwCmnPointer<QxServerBaseEvent> event(new QxServerBaseEvent());
    event->m_nodeId.setNumeric_API(1, 9001);
    ASSERT_EQ(code(event->init_API(nullptr)), OpcUa_Good);
    // The handle is the ApiObject part of the event node. The same function takes a notification
    // and an event node, so it has to find out which one it was given.
    EXPECT_EQ(QxSIBaseEventReport(H(event.get()), nullptr, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(m_watcher->m_ids.size(), 4u);

    // Anything else: BadInvalidArgument and its record.
    m_log.clear();
    EXPECT_EQ(QxSIBaseEventReport(H(m_watcher.get()), nullptr, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call BaseEventNotification::report(...) BadInvalidArgument"),
              1);
    // Still four: the refused object was not passed on to the item.
    EXPECT_EQ(m_watcher->m_ids.size(), 4u);
}

/* A node reports the event whose handle it is given, as a C program holds
 * one: an event node's or a notification's handle is its ApiObject part, not
 * its event part, so the handle is looked up, never cast; any other object
 * is refused and reaches no item. */
TEST_F(FlatEvents, ANodeReportsTheEventWhoseHandleItIsGiven) {
    watchServer();
    KwCmnPointer<QxServerBaseNode> server = m_root->getNodeInternal(&m_serverId);
    ASSERT_FALSE(server.isNull());
    unsigned int status = cUnset;
    ASSERT_EQ(QxSBaseEventNotificationInit(n(), nullptr, &status), 0u);
    // The first handle is the node that reports, the second the event. The item sits on the same
    // Server object, so it sees the event directly.
    EXPECT_EQ(QxSBaseNodeReportEvent(H(server.get()), n(), &status), 0u);
    EXPECT_EQ(status, cGood);
    ASSERT_EQ(m_watcher->m_ids.size(), 1u);

    KwCmnPointer<QxServerBaseEvent> event(new QxServerBaseEvent());
    event->m_nodeId.setNumeric_API(1, 9002);
    ASSERT_EQ(code(event->init_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(QxSBaseNodeReportEvent(H(server.get()), H(event.get()), &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(m_watcher->m_ids.size(), 2u);

    // Both are live objects and neither is an event: the node itself and the monitored item. A
    // null check alone would let them through; the class has to be looked up.
    for (void* other : {H(server.get()), H(m_watcher.get())}) {
        status = cUnset;
        EXPECT_EQ(QxSBaseNodeReportEvent(H(server.get()), other, &status), 0u);
        EXPECT_EQ(status, cInvalidArgument);
    }
    // The two good reports are the only ones that arrived.
    EXPECT_EQ(m_watcher->m_ids.size(), 2u);
}

}  // namespace eventfunctions_test
