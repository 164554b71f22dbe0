/* The server notification message: its pooled record chains, the conversion
 * into the stack's NotificationMessage for sending, the conversion of a
 * received one back into records, and the available sequence numbers. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/server/servernotificationmessage.h"
#include "message_records.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "opcua_types.h"
#include "qx_statics.h"
#include "refcounted.h"
#include "tests/utils/failing_stack_allocations.h"
#include "tests/utils/log_capture.h"
#include "test_status.h"

namespace notificationmessage_test {

namespace {

// The two 32-bit halves differ (0x01D90000 high, 0x12345678 low), so a conversion that swaps or
// drops one of them cannot compare equal.
const unsigned long long cPublishTime = 0x01D9000012345678ULL;

class NotificationMessage : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but gtest still calls TearDown, so uninit also
    // runs after an init that failed.
    void SetUp() override { ASSERT_EQ(code(Statics::init()), OpcUa_Good); }
    void TearDown() override { Statics::uninit(); }
};

// Idle records of every pool, in one line for comparison.
struct PoolCounts {
    uint64_t dataChanges, items, eventLists, events, fields, statusChanges;
    // The values are listed in the order of the fields. All six have the same type, so a swapped
    // pair would still compile and only show up as a wrong comparison.
    static PoolCounts idle() {
        return {s_DataChangeNotificationServer->idleCount(),  s_MonitoredItemNotificationServer->idleCount(),
                s_EventNotificationListServer->idleCount(),   s_EventFieldListServer->idleCount(),
                s_ValueReportServer->idleCount(),             s_StatusChangeNotificationServer->idleCount()};
    }
    // Records made so far, whether in use or idle. When idle() equals this, no message holds a
    // record any more, which is how the tests below check that everything came back.
    static PoolCounts created() {
        return {s_DataChangeNotificationServer->createdCount(), s_MonitoredItemNotificationServer->createdCount(),
                s_EventNotificationListServer->createdCount(),  s_EventFieldListServer->createdCount(),
                s_ValueReportServer->createdCount(),            s_StatusChangeNotificationServer->createdCount()};
    }
    bool operator==(const PoolCounts& o) const {
        return dataChanges == o.dataChanges && items == o.items && eventLists == o.eventLists && events == o.events &&
               fields == o.fields && statusChanges == o.statusChanges;
    }
};

// Each call adds one data change record with one item per pair, in the given order. Two calls
// therefore make two records, and handles may repeat. An ASSERT that fails in here only leaves
// this helper: the calling test runs on with what was added so far.
void AddValues(ServerNotificationMessage& m, std::vector<std::pair<unsigned int, int>> values) {
    DataChangeNotification* data = m.addDataChangeNotification();
    ASSERT_NE(data, nullptr);
    for (const auto& v : values) {
        MonitoredItemNotification* n = data->addMonitoredItemNotification();
        ASSERT_NE(n, nullptr);
        n->m_clientHandle = v.first;
        n->m_dataValue.m_value.setInt32(v.second);
        n->m_dataValue.m_statusCode = QxStatus(OpcUa_Good);
        // Diagnostic infos of values are never sent.
        n->m_diagnosticInfo.m_symbolicId = 3;
    }
}

// Puts each event in a list of its own, so two calls make two lists and later two entries in the
// converted message. With no fields the event is still added, just without value reports.
void AddEvent(ServerNotificationMessage& m, unsigned int clientHandle, std::vector<std::string> fields) {
    EventNotificationList* list = m.addEventNotificationList();
    ASSERT_NE(list, nullptr);
    EventNotificationList::EventFieldList* event = list->addEventFieldList();
    ASSERT_NE(event, nullptr);
    event->m_clientHandle = clientHandle;
    for (const std::string& f : fields) {
        ValueReport* report = event->addValueReport();
        ASSERT_NE(report, nullptr);
        ASSERT_EQ(code(report->m_value.setString(f.c_str())), OpcUa_Good);
    }
}

// A null info leaves the diagnostic info of the record untouched, for tests that look only at the
// status.
void AddStatus(ServerNotificationMessage& m, unsigned int status, const char* info) {
    StatusChangeNotification* change = m.addStatusChangeNotification();
    ASSERT_NE(change, nullptr);
    change->m_status = QxStatus(status);
    if (info != nullptr) {
        ASSERT_EQ(code(change->m_diagnosticInfo.setAdditionalInfo(info)), OpcUa_Good);
    }
}

// A NotificationMessage filled by getNotificationMessage and cleared at the end.
struct Wire {
    // Owned by this struct, whose destructor frees the arrays and bodies below it. Do not copy a
    // Wire: both copies would clear the same memory.
    OpcUa_NotificationMessage m;
    // Initialized up front so that the destructor has valid fields to clear even if the conversion
    // fails or is never called.
    Wire() { OpcUa_NotificationMessage_Initialize(&m); }
    ~Wire() { OpcUa_NotificationMessage_Clear(&m); }
    // Besides collecting the ids it checks, entry by entry, that the id is in namespace 0 and that
    // the body is a decoded structure. The tests call it before body(), which relies on both.
    std::vector<unsigned int> typeIds() const {
        std::vector<unsigned int> ids;
        for (int i = 0; i < m.NoOfNotificationData; ++i) {
            EXPECT_EQ(m.NotificationData[i].TypeId.NodeId.NamespaceIndex, 0);
            EXPECT_EQ(m.NotificationData[i].Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
            ids.push_back(m.NotificationData[i].TypeId.NodeId.Identifier.Numeric);
        }
        return ids;
    }
    template <typename T>
    const T& body(int i) const {
        // The cast is unchecked: the caller must already know from typeIds() which structure entry
        // i holds, and that i is below NoOfNotificationData.
        return *static_cast<const T*>(m.NotificationData[i].Body.EncodeableObject.Object);
    }
};

// Counts Error records whose text equals the given one in full and whose source starts with the
// class name and an opening bracket. rfind with position 0 can only match at the start, so it
// serves as a prefix test.
size_t CountLines(LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const CapturedRecord& r : log.records())
        if (r.message == text && r.level == NaltoUtil::TraceLevel::Error && r.source.rfind("ServerNotificationMessage(", 0) == 0) ++n;
    return n;
}

TEST_F(NotificationMessage, KeepAliveConvertsToNumberAndTimeWithoutData) {
    // The arguments are the message type, the subscription id (4), the sequence number (8) and the
    // publish time. Id and number differ so that the check for 8 below would notice if they were
    // mixed up.
    ServerNotificationMessage keepAlive(ServerNotificationMessage::KeepAlive, 4, 8, cPublishTime);
    Wire wire;
    ASSERT_EQ(code(keepAlive.getNotificationMessage(wire.m, {})), OpcUa_Good);
    EXPECT_EQ(wire.m.SequenceNumber, 8u);
    // The wire time is turned back into a DateTimeStruct inside the lambda, so that both sides
    // compare as the same type and both halves count.
    EXPECT_EQ(DateTimeStruct(cPublishTime), [&] {
        DateTimeStruct t;
        t.set(wire.m.PublishTime);
        return t;
    }());
    EXPECT_EQ(wire.m.NoOfNotificationData, 0);
    EXPECT_EQ(wire.m.NotificationData, nullptr);
}

// Whatever the order records were added in: data changes, then events, then status changes.
TEST_F(NotificationMessage, ConvertsDataChangesThenEventsThenStatusChanges) {
    ServerNotificationMessage m(ServerNotificationMessage::DataAndEvents, 4, 9, cPublishTime);
    // Added in the reverse of the expected order, so the result cannot be right merely because the
    // order of the calls was kept.
    AddStatus(m, OpcUa_BadTimeout, "gone");
    AddEvent(m, 21, {"first", "alarm"});
    AddEvent(m, 22, {});
    AddValues(m, {{11, 100}, {12, 200}, {11, 101}});
    // Three values, two events and one status change make 6. Event fields do not count, and the
    // event without fields counts like any other.
    EXPECT_EQ(m.getNotificationCount(), 6u);

    Wire wire;
    ASSERT_EQ(code(m.getNotificationMessage(wire.m, {"en"})), OpcUa_Good);
    EXPECT_EQ(wire.m.SequenceNumber, 9u);
    // 811 is the data change, 916 an event list and 820 the status change. The two event lists are
    // not merged: each becomes an entry, in the order they were added.
    ASSERT_EQ(wire.typeIds(), (std::vector<unsigned int>{811, 916, 916, 820}));

    const auto& data = wire.body<OpcUa_DataChangeNotification>(0);
    ASSERT_EQ(data.NoOfMonitoredItems, 3);
    // Handle 11 comes twice with different values. Both must arrive, in order: an item is not
    // replaced by a later one with the same handle.
    const unsigned int handles[] = {11, 12, 11};
    const int values[] = {100, 200, 101};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(data.MonitoredItems[i].ClientHandle, handles[i]);
        EXPECT_EQ(data.MonitoredItems[i].Value.Value.Datatype, OpcUaType_Int32);
        EXPECT_EQ(data.MonitoredItems[i].Value.Value.Value.Int32, values[i]);
    }
    // Zero although AddValues gave every item a symbolic id, which would otherwise have produced
    // three infos.
    EXPECT_EQ(data.NoOfDiagnosticInfos, 0);

    const auto& events = wire.body<OpcUa_EventNotificationList>(1);
    ASSERT_EQ(events.NoOfEvents, 1);
    EXPECT_EQ(events.Events[0].ClientHandle, 21u);
    ASSERT_EQ(events.Events[0].NoOfEventFields, 2);
    EXPECT_STREQ(OpcUa_String_GetRawString(&events.Events[0].EventFields[1].Value.String), "alarm");
    // The event added with no fields is still sent, with its handle and a field count of 0.
    const auto& empty = wire.body<OpcUa_EventNotificationList>(2);
    ASSERT_EQ(empty.NoOfEvents, 1);
    EXPECT_EQ(empty.Events[0].ClientHandle, 22u);
    EXPECT_EQ(empty.Events[0].NoOfEventFields, 0);

    const auto& status = wire.body<OpcUa_StatusChangeNotification>(3);
    EXPECT_EQ(status.Status, static_cast<OpcUa_StatusCode>(OpcUa_BadTimeout));
    EXPECT_STREQ(OpcUa_String_GetRawString(&status.DiagnosticInfo.AdditionalInfo), "gone");
}

// Every stack allocation of the conversion failing in turn: BadOutOfMemory, out cleared, nothing leaked.
TEST_F(NotificationMessage, FailedAllocationClearsTheOutputAndAnswersOutOfMemory) {
    ServerNotificationMessage m(ServerNotificationMessage::DataAndEvents, 4, 9, cPublishTime);
    AddValues(m, {{11, 100}});
    AddEvent(m, 21, {"first"});
    AddStatus(m, OpcUa_BadTimeout, "gone");
    // The number of stack allocations let through before they fail. If the conversion needs N of
    // them, rounds 0 to N-1 each fail at a different one and round N succeeds, which ends the
    // loop.
    int allowed = 0;
    for (;; ++allowed) {
        SCOPED_TRACE(allowed);
        Wire wire;
        tagEnumStatusCode status;
        {
            // Kept in its own block so that allocations work again before the checks run and
            // before the Wire is cleared.
            FailingStackAllocations failing(allowed);
            status = m.getNotificationMessage(wire.m, {});
        }
        if (code(status) == OpcUa_Good) {
            // One entry each for the values, the event and the status change.
            EXPECT_EQ(wire.m.NoOfNotificationData, 3);
            break;
        }
        EXPECT_EQ(code(status), OpcUa_BadOutOfMemory);
        // The message has number 9, so 0 shows that the output was reset as a whole and not merely
        // left without its data.
        EXPECT_EQ(wire.m.SequenceNumber, 0u);
        EXPECT_EQ(wire.m.NoOfNotificationData, 0);
        EXPECT_EQ(wire.m.NotificationData, nullptr);
        // Ends the test if the conversion never succeeds; without a limit the loop would run for
        // ever.
        ASSERT_LT(allowed, 100);
    }
    EXPECT_GE(allowed, 6);  // array, three bodies, item array, event array, fields ...
}

/* A message sent and read back by the receiving side holds the same records:
 * also when the bodies' type records are the decoder's own copies (its type
 * table holds copies), as in every message from the wire. */
TEST_F(NotificationMessage, ReceivedMessageReadsBackWhatWasSent) {
    // Static because the bodies point at these records until the Wire is cleared, which needs them
    // to find out how to clear each body.
    static OpcUa_EncodeableType tableCopies[] = {OpcUa_DataChangeNotification_EncodeableType,
                                                 OpcUa_EventNotificationList_EncodeableType,
                                                 OpcUa_StatusChangeNotification_EncodeableType};
    for (bool decoded : {false, true}) {
        SCOPED_TRACE(decoded ? "decoded type records" : "the type records themselves");
        ServerNotificationMessage sent(ServerNotificationMessage::DataAndEvents, 4, 77, cPublishTime);
        AddValues(sent, {{11, 100}, {12, 200}});
        AddEvent(sent, 21, {"first", "alarm"});
        AddStatus(sent, OpcUa_BadTimeout, nullptr);
        Wire wire;
        ASSERT_EQ(code(sent.getNotificationMessage(wire.m, {})), OpcUa_Good);
        // Only in the second round: each body's type pointer is moved to the copy with the same
        // TypeId. The contents stay equal but the address changes, so a receiver that recognised
        // types by address alone would find no match for these entries.
        for (int i = 0; decoded && i < wire.m.NoOfNotificationData; ++i)
            for (OpcUa_EncodeableType& copy : tableCopies)
                if (wire.m.NotificationData[i].Body.EncodeableObject.Type->TypeId == copy.TypeId)
                    wire.m.NotificationData[i].Body.EncodeableObject.Type = &copy;

        ServerNotificationMessage received;
        // The id and the available numbers are set beforehand because the message on the wire
        // carries neither; the checks below want both unchanged after the call.
        received.m_subscriptionId = 5;
        received.m_availableSequenceNumbers = {3};
        AddValues(received, {{99, 1}});  // what it held before is replaced
        ASSERT_EQ(code(received.setNotificationMessage(wire.m, 0)), OpcUa_Good);
        EXPECT_EQ(received.getMessageType(), ServerNotificationMessage::DataAndEvents);
        EXPECT_EQ(received.getSequenceNumber(), 77u);
        EXPECT_EQ(received.getPublishTime(), DateTimeStruct(cPublishTime));
        EXPECT_EQ(received.getSubscriptionId(), 5u);  // not part of the message
        EXPECT_EQ(received.m_availableSequenceNumbers, std::vector<uint32_t>{3});

        const auto values = DataRecords(received);
        // Two and not three: the record with handle 99 added above must be gone, not joined by the
        // new ones.
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[1]->m_clientHandle, 12u);
        EXPECT_EQ(values[1]->m_dataValue.m_value.getInt32(), 200);
        const auto events = EventRecords(received);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]->m_clientHandle, 21u);
        ASSERT_EQ(events[0]->m_fields.count(), 2u);
        EXPECT_STREQ(events[0]->m_fields.last()->m_value.getString(), "alarm");
        ASSERT_EQ(received.m_statusChangeNotifications.count(), 1u);
        EXPECT_EQ(code(received.m_statusChangeNotifications.first()->m_status), OpcUa_BadTimeout);
    }
}

// Entries of a received message built by hand, as a peer's decoder may hand them over.
struct Received {
    // Only borrows the entries through message(), and is never cleared itself. The destructor
    // clears the entries one by one instead, because the array belongs to the vector and must not
    // be freed by the stack.
    OpcUa_NotificationMessage m;
    std::vector<OpcUa_ExtensionObject> entries;
    Received() { OpcUa_NotificationMessage_Initialize(&m); }
    ~Received() {
        for (OpcUa_ExtensionObject& e : entries) {
            // Counts without arrays, as some cases make them, are not cleared.
            if (e.Body.EncodeableObject.Type == &OpcUa_EventNotificationList_EncodeableType &&
                e.Body.EncodeableObject.Object != nullptr) {
                auto* list = static_cast<OpcUa_EventNotificationList*>(e.Body.EncodeableObject.Object);
                if (list->Events == nullptr) list->NoOfEvents = 0;
            }
            if (e.Body.EncodeableObject.Type == &OpcUa_DataChangeNotification_EncodeableType &&
                e.Body.EncodeableObject.Object != nullptr) {
                auto* data = static_cast<OpcUa_DataChangeNotification*>(e.Body.EncodeableObject.Object);
                if (data->MonitoredItems == nullptr) data->NoOfMonitoredItems = 0;
            }
            OpcUa_ExtensionObject_Clear(&e);
        }
    }
    // Adds an entry with a newly created body of the given type. A nonzero typeId replaces only
    // the number in the entry's type id, not the body's type, so a case can make the two disagree.
    // The returned body is a separate allocation and stays valid when the vector grows.
    template <typename T>
    T* add(OpcUa_EncodeableType& type, unsigned int typeId = 0) {
        entries.emplace_back();
        void* body = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_CreateExtension(&type, &entries.back(), &body), OpcUa_Good);
        entries.back().TypeId.NodeId.Identifier.Numeric = typeId != 0 ? typeId : type.BinaryEncodingTypeId;
        return static_cast<T*>(body);
    }
    OpcUa_DataChangeNotification* addValues(int items, int infos) {
        auto* data = add<OpcUa_DataChangeNotification>(OpcUa_DataChangeNotification_EncodeableType);
        // Taken from the stack's allocator because clearing the entry frees it there. The one
        // spare element keeps the size above zero for a call with no items; it is neither
        // initialized nor counted.
        data->MonitoredItems = static_cast<OpcUa_MonitoredItemNotification*>(
            OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_MonitoredItemNotification) * (items + 1))));
        for (int i = 0; i < items; ++i) {
            OpcUa_MonitoredItemNotification_Initialize(&data->MonitoredItems[i]);
            // Handles run from 30 and values from 0, so three items have the handles 30, 31, 32
            // and the values 0, 1, 2.
            data->MonitoredItems[i].ClientHandle = 30 + i;
            data->MonitoredItems[i].Value.Value.Datatype = OpcUaType_Int32;
            data->MonitoredItems[i].Value.Value.Value.Int32 = i;
        }
        data->NoOfMonitoredItems = items;
        // With no infos the array stays null and its count 0. The number of infos is given apart
        // from that of the items so that a case can make them differ, such as 3 items with 2
        // infos.
        if (infos > 0) {
            data->DiagnosticInfos = static_cast<OpcUa_DiagnosticInfo*>(
                OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_DiagnosticInfo) * infos)));
            for (int i = 0; i < infos; ++i) {
                OpcUa_DiagnosticInfo_Initialize(&data->DiagnosticInfos[i]);
                data->DiagnosticInfos[i].InnerStatusCode = OpcUa_BadTimeout;
            }
            data->NoOfDiagnosticInfos = infos;
        }
        return data;
    }
    // Call it after the last add: the pointer and count are taken from the vector as it is now,
    // and a later add may move the entries.
    const OpcUa_NotificationMessage& message() {
        m.SequenceNumber = 12;
        m.PublishTime.dwLowDateTime = 5;
        m.NoOfNotificationData = static_cast<OpcUa_Int32>(entries.size());
        m.NotificationData = entries.empty() ? nullptr : entries.data();
        return m;
    }
};

TEST_F(NotificationMessage, ReceivedEntriesAreCheckedOneByOne) {
    // A case builds a message and names the outcome: the returned status, what the receiving
    // message holds afterwards, and the text of its Error record. An entry that is skipped leaves
    // the status Good, while one that is refused ends the reading.
    struct Case {
        const char* name;
        std::function<void(Received&)> build;
        unsigned int status;
        size_t values;       // monitored item notifications taken
        size_t statusLines;  // status change notifications taken
        std::string error;   // the one Error record, "" for none
    };
    const Case cases[] = {
        {"unknown type skipped, the rest goes on",
         [](Received& r) {
             // The body is a proper status change, only its id is 999. It must be skipped on
             // account of the id, and the value entry behind it is still taken.
             r.add<OpcUa_StatusChangeNotification>(OpcUa_StatusChangeNotification_EncodeableType, 999);
             r.addValues(1, 0);
         },
         OpcUa_Good, 1, 0, "Skipped 1 of 2 notification data entries: entry 0: unknown type 999"},
        // A server's thousands of entries that cannot be taken are one record for the message.
        {"thousands skipped, one record",
         [](Received& r) {
             // Together with the value entry there are 5001. The record names the first three
             // skipped entries and then puts dots, so its length does not grow with the number of
             // entries.
             for (int i = 0; i < 5000; ++i)
                 r.add<OpcUa_StatusChangeNotification>(OpcUa_StatusChangeNotification_EncodeableType, 999);
             r.addValues(1, 0);
         },
         OpcUa_Good, 1, 0,
         "Skipped 5000 of 5001 notification data entries: entry 0: unknown type 999; entry 1: unknown type 999; "
         "entry 2: unknown type 999; ..."},
        {"three items without diagnostic infos", [](Received& r) { r.addValues(3, 0); }, OpcUa_Good, 3, 0, ""},
        {"three items with three diagnostic infos", [](Received& r) { r.addValues(3, 3); }, OpcUa_Good, 3, 0, ""},
        {"three items with two diagnostic infos",
         [](Received& r) {
             // This entry comes before the refused one and stays in the message (one status change
             // expected), while none of the 3 items of the refused entry are taken.
             r.add<OpcUa_StatusChangeNotification>(OpcUa_StatusChangeNotification_EncodeableType);
             r.addValues(3, 2);
         },
         OpcUa_BadInvalidArgument, 0, 1,
         "number of diagnostic infos must match number of monitored items. Number of diagnostic infos = 2 Number of "
         "monitored items = 3"},
        {"decoded object missing",
         [](Received& r) {
             r.add<OpcUa_StatusChangeNotification>(OpcUa_StatusChangeNotification_EncodeableType);
             // Frees the body and sets the object pointer to null, while the entry keeps its type
             // and type id. The entry then looks like a data entry with nothing decoded in it.
             OpcUa_EncodeableObject_Delete(r.entries.back().Body.EncodeableObject.Type,
                                           &r.entries.back().Body.EncodeableObject.Object);
             r.addValues(2, 0);
         },
         OpcUa_Good, 2, 0, "Skipped 1 of 2 notification data entries: entry 0: a null decoded object"},
        {"events array missing",
         [](Received& r) {
             // A count of 2 with a null array. This is refused and not skipped, so the value entry
             // added next is never reached and no values are expected.
             r.add<OpcUa_EventNotificationList>(OpcUa_EventNotificationList_EncodeableType)->NoOfEvents = 2;
             r.addValues(1, 0);
         },
         OpcUa_BadInternalError, 0, 0, "NULL pointer in event notification list."},
        // The type id says data change, the body is another structure: not read as one.
        {"body of another type",
         [](Received& r) {
             r.add<OpcUa_StatusChangeNotification>(OpcUa_StatusChangeNotification_EncodeableType, 811);
             r.addValues(1, 0);
         },
         OpcUa_Good, 1, 0, "Skipped 1 of 2 notification data entries: entry 0: type 811 holds no decoded structure"},
        {"items array missing",
         [](Received& r) { r.add<OpcUa_DataChangeNotification>(OpcUa_DataChangeNotification_EncodeableType)->NoOfMonitoredItems = 4; },
         OpcUa_BadInvalidArgument, 0, 0, "NULL pointer in data change notification."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for every case, as are the messages, so the counts of Error records below belong to
        // this case alone.
        LogCapture log;
        Received r;
        c.build(r);
        ServerNotificationMessage m;
        EXPECT_EQ(code(m.setNotificationMessage(r.message(), 0)), c.status);
        // Expected in every case, the refused ones included: the number is copied whatever becomes
        // of the entries.
        EXPECT_EQ(m.getSequenceNumber(), 12u);
        EXPECT_EQ(DataRecords(m).size(), c.values);
        EXPECT_EQ(m.m_statusChangeNotifications.count(), c.statusLines);
        if (c.error.empty()) {
            for (const CapturedRecord& rec : log.records()) EXPECT_NE(rec.level, NaltoUtil::TraceLevel::Error) << rec.message;
        } else {
            // The first check wants the exact text once from this class; the count below wants no
            // other Error record from any source. Together they rule out one record per skipped
            // entry.
            EXPECT_EQ(CountLines(log, c.error), 1u);
            size_t errors = 0;
            for (const CapturedRecord& rec : log.records()) errors += rec.level == NaltoUtil::TraceLevel::Error ? 1 : 0;
            EXPECT_EQ(errors, 1u);
        }
    }
}

TEST_F(NotificationMessage, ReceivedWithoutNotificationDataIsRefusedAfterCopyingNumberAndTime) {
    // Initialize leaves the data pointer null, so 0 is a message without entries and 3 is one
    // whose count promises entries that are not there. Both must be refused in the same way.
    for (int count : {0, 3}) {
        SCOPED_TRACE(count);
        OpcUa_NotificationMessage wire;
        OpcUa_NotificationMessage_Initialize(&wire);
        wire.SequenceNumber = 41;
        wire.PublishTime.dwHighDateTime = 7;
        wire.NoOfNotificationData = count;
        // Starts as a keep-alive with number 1, time 0 and one value. The checks below can then
        // tell that the refused call still replaced the number, time and type and dropped the old
        // record.
        ServerNotificationMessage m(ServerNotificationMessage::KeepAlive, 1, 1, 0);
        AddValues(m, {{1, 1}});
        EXPECT_EQ(code(m.setNotificationMessage(wire, 0)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(m.getSequenceNumber(), 41u);
        EXPECT_EQ(m.getPublishTime().dwHighDateTime, 7u);
        EXPECT_EQ(m.getMessageType(), ServerNotificationMessage::DataAndEvents);
        EXPECT_EQ(m.getNotificationCount(), 0u);
    }
}

TEST_F(NotificationMessage, AvailableSequenceNumbersComeInANewStackArray) {
    ServerNotificationMessage m;
    for (const std::vector<uint32_t>& numbers : {std::vector<uint32_t>{}, std::vector<uint32_t>{5, 6, 9}}) {
        m.m_availableSequenceNumbers = numbers;
        // Starts at -1 so that a call which did not write the count would be noticed, also in the
        // round with no numbers, where 0 is expected.
        int count = -1;
        unsigned int* array = nullptr;
        ASSERT_EQ(code(m.getAvailableSequenceNumbers(count, array)), OpcUa_Good);
        // Holds for the empty list too: a successful call gives an array that the caller must
        // free, even with a count of 0.
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(array, array + count), numbers);
        OpcUa_Memory_Free(array);
    }
    LogCapture log;
    FailingStackAllocations failing(0);
    int count = -1;
    // Any non-null address will do, as it is never read through. It shows that the failing call
    // sets the pointer to null itself.
    unsigned int* array = reinterpret_cast<unsigned int*>(&count);
    EXPECT_EQ(code(m.getAvailableSequenceNumbers(count, array)), OpcUa_BadOutOfMemory);
    EXPECT_EQ(array, nullptr);
    // The count is still 3, from the numbers 5, 6, 9 of the last round, although there is no
    // array. A caller must go by the status or the pointer, never by the count.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(CountLines(log, "Failed to allocate size of available sequence numbers. Num items = 3"), 1u);
}

// clear gives every record back; a message filled again takes them from the pools without making new ones.
TEST_F(NotificationMessage, ClearGivesEveryRecordBackToItsPool) {
    // One fill takes 1 data change, 3 items, 2 event lists, 2 events, 3 fields and 1 status
    // change; the sums below are these numbers.
    auto fill = [](ServerNotificationMessage& m) {
        AddValues(m, {{1, 1}, {2, 2}, {3, 3}});
        AddEvent(m, 4, {"a", "b"});
        AddEvent(m, 5, {"c"});
        AddStatus(m, OpcUa_BadTimeout, "x");
    };
    ServerNotificationMessage m(ServerNotificationMessage::DataAndEvents, 3, 4, cPublishTime);
    m.m_availableSequenceNumbers = {1, 2};
    const PoolCounts before = PoolCounts::idle();
    fill(m);
    m.clear();
    const PoolCounts after = PoolCounts::idle();
    // Adding the full numbers is right only if fill found no idle records and had to make them
    // all. A record taken from the pool and given back would leave its idle count as it was.
    EXPECT_TRUE((after == PoolCounts{before.dataChanges + 1, before.items + 3, before.eventLists + 2,
                                     before.events + 2, before.fields + 3, before.statusChanges + 1}));
    EXPECT_EQ(m.getNotificationCount(), 0u);
    EXPECT_TRUE(m.m_dataChangeNotifications.empty() && m.m_eventNotificationLists.empty() &&
                m.m_statusChangeNotifications.empty());
    // What clear leaves alone.
    EXPECT_EQ(m.getSequenceNumber(), 4u);
    EXPECT_EQ(m.m_availableSequenceNumbers.size(), 2u);
    // Records come back cleared.
    EXPECT_EQ(s_MonitoredItemNotificationServer->firstIdle()->m_clientHandle, 0u);

    // Noted after the first fill, so the second one, which needs the same records, must be served
    // from the idle ones without raising any of these counts.
    const PoolCounts made = PoolCounts::created();
    {
        KwCmnPointer<ServerNotificationMessage> again(new ServerNotificationMessage());
        fill(*again);
    }  // the last release gives the records back too
    EXPECT_TRUE(PoolCounts::created() == made);
    EXPECT_TRUE(PoolCounts::idle() == after);
}


/* A message of make is kept at its last release for the next make: cleared,
 * with its first data change record and up to cKeptItems item records (the
 * rest back in their pools), every field set anew by that make. */
TEST_F(NotificationMessage, AMadeMessageIsKeptAtItsLastReleaseWithItsFirstRecords) {
    ServerNotificationMessage* first = ServerNotificationMessage::make(ServerNotificationMessage::DataAndEvents, 4, 8,
                                                                       cPublishTime);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isRecycled());
    // Takes over the reference that came with make and adds none, so setting held to null below is
    // the last release.
    KwCmnPointer<ServerNotificationMessage> held(first);
    std::vector<std::pair<unsigned int, int>> values;
    // Eleven items, three more than the message keeps, so that the limit is reached. The handles
    // 100 to 110 are nonzero so that a record that was not cleared would show.
    for (unsigned int i = 0; i < 11; ++i) values.emplace_back(100 + i, static_cast<int>(i));
    AddValues(*first, values);
    AddValues(*first, {{200, 7}});
    AddEvent(*first, 21, {"event"});
    first->m_availableSequenceNumbers = {6, 7};
    first->m_moreNotifications = true;
    const PoolCounts before = PoolCounts::idle();
    held = nullptr;
    const PoolCounts after = PoolCounts::idle();
    // Kept: one data change record and 8 of its 11 item records; the rest went back.
    EXPECT_EQ(after.dataChanges, before.dataChanges + 1);
    // Three are the surplus of the first data change record (11 less the 8 kept), one is the item
    // of the second record, which is not kept at all.
    EXPECT_EQ(after.items, before.items + 3 + 1);
    EXPECT_EQ(after.eventLists, before.eventLists + 1);

    ServerNotificationMessage* again =
        ServerNotificationMessage::make(ServerNotificationMessage::KeepAlive, 5, 9, cPublishTime + 1);
    // The same address proves that the kept message was used again. Its type, id, number and time
    // are all asked for with other values than before, so anything left over would be seen.
    ASSERT_EQ(again, first);
    held = again;
    EXPECT_EQ(again->getMessageType(), ServerNotificationMessage::KeepAlive);
    EXPECT_EQ(again->getSubscriptionId(), 5u);
    EXPECT_EQ(again->getSequenceNumber(), 9u);
    EXPECT_EQ(again->getPublishTime(), DateTimeStruct(cPublishTime + 1));
    EXPECT_FALSE(again->getMoreNotifications());
    EXPECT_TRUE(again->m_availableSequenceNumbers.empty());
    EXPECT_EQ(again->getNotificationCount(), 0u);
    // The kept record is held apart from the chain. It counts and would be sent only once
    // takeKeptDataChangeNotification has put it there.
    EXPECT_TRUE(again->m_dataChangeNotifications.empty());

    DataChangeNotification* kept = again->takeKeptDataChangeNotification();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(again->m_dataChangeNotifications.count(), 1u);
    EXPECT_EQ(kept->m_monitoredItems.count(), ServerNotificationMessage::cKeptItems);
    for (const MonitoredItemNotification* item = kept->m_monitoredItems.first(); item != nullptr; item = item->m_pNext) {
        EXPECT_EQ(item->m_clientHandle, 0u);
        EXPECT_TRUE(item->m_dataValue.m_value.isNull());
    }
    // There is one kept record at most, so a second call gives null and the caller has to add a
    // record of its own.
    EXPECT_EQ(again->takeKeptDataChangeNotification(), nullptr);

    // Kept again, then freed: every record is back in its pool.
    held = nullptr;
    ServerNotificationMessage::freeSpare();
    EXPECT_TRUE(PoolCounts::idle() == PoolCounts::created());
}

/* The kept message passes between threads as the subscriptions' publish
 * thread (making) and the threads of the last releases (the worker, the
 * Publish that acknowledges) pass it: whatever a releasing thread wrote is
 * done before the next maker uses the message. */
TEST_F(NotificationMessage, TheKeptMessagePassesBetweenThreadsWhole) {
    // Each thread has its own id and writes it into the item handles. The next round on either
    // thread expects a zero handle, so a message handed over before its clearing was complete
    // would be noticed.
    auto run = [](unsigned int id) {
        for (unsigned int round = 0; round < 200; ++round) {
            KwCmnPointer<ServerNotificationMessage> message(ServerNotificationMessage::make(
                ServerNotificationMessage::DataAndEvents, id, round, cPublishTime));
            ASSERT_FALSE(message.isNull());
            EXPECT_EQ(message->getSubscriptionId(), id);
            EXPECT_TRUE(message->m_availableSequenceNumbers.empty());
            // Null when this message was made anew, for instance because the other thread holds
            // the kept one. A record is then added in the ordinary way.
            DataChangeNotification* data = message->takeKeptDataChangeNotification();
            if (data == nullptr) data = message->addDataChangeNotification();
            ASSERT_NE(data, nullptr);
            for (MonitoredItemNotification* item = data->m_monitoredItems.first(); item != nullptr; item = item->m_pNext) {
                EXPECT_EQ(item->m_clientHandle, 0u);
                item->m_clientHandle = id;
                item->m_dataValue.m_value.setInt32(static_cast<int>(round));
            }
            // A new data change record has no items yet. One is added so that the message has an
            // item record to keep and later rounds have a handle to check.
            if (data->m_monitoredItems.empty()) {
                MonitoredItemNotification* item = data->addMonitoredItemNotification();
                ASSERT_NE(item, nullptr);
                item->m_clientHandle = id;
            }
            // Left in on purpose: the next round to get this message checks that the list is
            // empty.
            message->m_availableSequenceNumbers.push_back(round);
        }
    };
    std::thread other(run, 2u);
    run(1u);
    // Must come before freeSpare and the counts, since the other thread could still hold records
    // or put a message back.
    other.join();
    ServerNotificationMessage::freeSpare();
    EXPECT_TRUE(PoolCounts::idle() == PoolCounts::created());
}

// A message made otherwise is destroyed at its last release, its records all back in their pools.
TEST_F(NotificationMessage, AMessageMadeByNewIsNotKept) {
    // Drops any message kept so far, so that the make below cannot find one with records and the
    // null it checks for says something about the message made by new.
    ServerNotificationMessage::freeSpare();
    {
        KwCmnPointer<ServerNotificationMessage> held(
            new ServerNotificationMessage(ServerNotificationMessage::DataAndEvents, 4, 8, cPublishTime));
        EXPECT_FALSE(held->isRecycled());
        AddValues(*held, {{1, 2}, {3, 4}});
    }
    EXPECT_TRUE(PoolCounts::idle() == PoolCounts::created());
    ServerNotificationMessage* made =
        ServerNotificationMessage::make(ServerNotificationMessage::DataAndEvents, 4, 9, cPublishTime);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->takeKeptDataChangeNotification(), nullptr);
    // Deleted outright instead of released, so it does not become the kept message.
    delete made;
}

/* The notification data in the sender's room read the same as allocated
 * ones; giving the room back leaves the output without them (and frees what
 * the room's record owns). A message of more than one record is not put in
 * the room. */
TEST_F(NotificationMessage, TheRoomHoldsOneDataChangeAsAllocatedDataWouldRead) {
    struct Case {
        unsigned int values;
        bool withEvent;
    };
    // One item, a room exactly full, one item too many, and a data change with an event. The third
    // still ends with an empty output after giveBack; only the last leaves the room unused.
    for (const Case& c : {Case{1, false}, Case{NotificationMessageRoom::cItems, false},
                          Case{NotificationMessageRoom::cItems + 1, false}, Case{2, true}}) {
        SCOPED_TRACE(c.values);
        ServerNotificationMessage m(ServerNotificationMessage::DataAndEvents, 4, 9, cPublishTime);
        std::vector<std::pair<unsigned int, int>> values;
        for (unsigned int i = 0; i < c.values; ++i) values.emplace_back(10 + i, static_cast<int>(1000 + i));
        AddValues(m, values);
        if (c.withEvent) AddEvent(m, 21, {"event"});
        // The same message converted without a room, as the measure for the second conversion.
        Wire plain;
        ASSERT_EQ(code(m.getNotificationMessage(plain.m, {})), OpcUa_Good);
        // Declared before lent so that it is destroyed after it: lent's data may lie in the room.
        NotificationMessageRoom room;
        Wire lent;
        ASSERT_EQ(code(m.getNotificationMessage(lent.m, {}, &room)), OpcUa_Good);
        EXPECT_EQ(lent.m.SequenceNumber, 9u);
        EXPECT_EQ(lent.m.PublishTime.dwLowDateTime, plain.m.PublishTime.dwLowDateTime);
        EXPECT_EQ(lent.m.PublishTime.dwHighDateTime, plain.m.PublishTime.dwHighDateTime);
        ASSERT_EQ(lent.typeIds(), plain.typeIds());
        const auto& got = lent.body<OpcUa_DataChangeNotification>(0);
        const auto& want = plain.body<OpcUa_DataChangeNotification>(0);
        ASSERT_EQ(got.NoOfMonitoredItems, want.NoOfMonitoredItems);
        for (int i = 0; i < got.NoOfMonitoredItems; ++i) {
            EXPECT_EQ(got.MonitoredItems[i].ClientHandle, want.MonitoredItems[i].ClientHandle);
            EXPECT_EQ(got.MonitoredItems[i].Value.Value.Datatype, OpcUaType_Int32);
            EXPECT_EQ(got.MonitoredItems[i].Value.Value.Value.Int32, want.MonitoredItems[i].Value.Value.Value.Int32);
        }
        EXPECT_EQ(got.NoOfDiagnosticInfos, want.NoOfDiagnosticInfos);
        // Has to come before lent is destroyed, as its Clear would otherwise try to free memory
        // that belongs to the room. The references got and want are not to be used for lent's data
        // after this line.
        room.giveBack(lent.m);
        if (c.withEvent) {
            EXPECT_EQ(lent.m.NoOfNotificationData, 2);  // allocated: not the room's to give back
        } else {
            EXPECT_EQ(lent.m.NotificationData, nullptr);
            EXPECT_EQ(lent.m.NoOfNotificationData, 0);
        }
    }
}

// A failed allocation with the room: BadOutOfMemory, the room given back and out cleared, nothing leaked.
TEST_F(NotificationMessage, AFailedAllocationWithTheRoomGivesItBack) {
    // One item and one more than the room's items, so that failures are tried with a data change
    // that fits and with one that does not.
    for (size_t count : {size_t{1}, NotificationMessageRoom::cItems + 1}) {
        SCOPED_TRACE(count);
        ServerNotificationMessage m(ServerNotificationMessage::DataAndEvents, 4, 9, cPublishTime);
        DataChangeNotification* data = m.addDataChangeNotification();
        ASSERT_NE(data, nullptr);
        for (unsigned int i = 0; i < count; ++i) {
            MonitoredItemNotification* n = data->addMonitoredItemNotification();
            ASSERT_NE(n, nullptr);
            n->m_clientHandle = i;
            // A string value makes the conversion allocate a copy. With plain numbers a data
            // change that fits the room might not allocate at all and there would be nothing to
            // fail.
            ASSERT_EQ(code(n->m_dataValue.m_value.setString("a text the stack copies")), OpcUa_Good);
        }
        int allowed = 0;
        for (;; ++allowed) {
            SCOPED_TRACE(allowed);
            NotificationMessageRoom room;
            Wire wire;
            tagEnumStatusCode status;
            {
                FailingStackAllocations failing(allowed);
                status = m.getNotificationMessage(wire.m, {}, &room);
            }
            if (code(status) == OpcUa_Good) {
                EXPECT_EQ(wire.m.NoOfNotificationData, 1);
                // Needed only on success. In the failing rounds the conversion has given the room
                // back itself, which the null pointer and zero count below confirm.
                room.giveBack(wire.m);
                break;
            }
            EXPECT_EQ(code(status), OpcUa_BadOutOfMemory);
            EXPECT_EQ(wire.m.SequenceNumber, 0u);
            EXPECT_EQ(wire.m.NotificationData, nullptr);
            EXPECT_EQ(wire.m.NoOfNotificationData, 0);
            ASSERT_LT(allowed, 100);
        }
        // Makes sure that at least one round failed; a success at 0 would mean that the failure
        // path was never tried.
        EXPECT_GE(allowed, 1);
    }
}

}  // namespace

}  // namespace notificationmessage_test
