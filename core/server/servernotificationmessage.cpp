/*
 * Holds the notifications of one publish message as chains of pooled records and converts them to
 * and from the stack's OpcUa_NotificationMessage. A sender takes a message from make, fills it
 * through the add methods and has getNotificationMessage build the stack's copy; a receiver goes
 * the other way through setNotificationMessage. Records belong to the chain they were appended to,
 * and clearing a holder returns its chain to the record's process-wide pool. The message's last
 * release recycles it into a single spare slot, along with one data change record and some of its
 * items, so that the next make can reuse them. The measure methods estimate the memory held, and
 * they rely on shared event fields having been measured beforehand.
 */
#include "servernotificationmessage.h"

#include <string.h>

#include <limits>
#include <new>
#include <string>

#include "core/server/datavaluereport.h"
#include "core/types/valueheapbytes.h"
#include "nalto_firstfew.h"
#include "nalto_log.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "opcua_spareslot.h"
#include "keptblocks.h"
#include "qx_enumerations.h"
#include "qx_enumeration_tables.h"

namespace {
// The name the message's log records carry as their source.
const char* const cSource = "ServerNotificationMessage";

// A code without a name gives an empty string, so the result can be streamed into a log record
// without a null test.
const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

#define MESSAGE_LOG_ERROR(...) NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource, __VA_ARGS__)

// count stack records of type T, each initialised, from the stack's allocator; null when that fails.
template <typename T>
T* NewStackArray(uint64_t count, void (*initialize)(T*)) {
    // A count of 0 gives null just as a failure does, so callers deal with empty lists before they
    // call. The count has to fit the stack's signed 32-bit length fields and the byte size its
    // 32-bit allocator argument: for a 16-byte T the second limit is 268435455 records. Dividing
    // the limit instead of multiplying the count keeps the test itself from overflowing.
    if (count == 0 || count > static_cast<uint64_t>(std::numeric_limits<OpcUa_Int32>::max()) ||
        count > std::numeric_limits<OpcUa_UInt32>::max() / sizeof(T))
        return nullptr;
    T* records = static_cast<T*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(T))));
    if (records == nullptr) return nullptr;
    // Initialised before anything is filled in, so that a caller that fails halfway can clear the
    // whole array, untouched records included.
    for (uint64_t i = 0; i < count; ++i) initialize(&records[i]);
    return records;
}

/* The decoded structure an entry of a received message holds, when it is one
 * of the expected type: a body the decoder could not decode (binary, XML) or
 * one of another type is not read as this one. The type is known by its id:
 * the decoder hands out its type table's copy of the type record. */
template <typename T>
const T* DecodedBody(const OpcUa_ExtensionObject& entry, const OpcUa_EncodeableType& type) {
    // The encoding is tested first, as it tells which member of Body is in use; the type and
    // object pointers mean something only for a decoded structure.
    if (entry.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) return nullptr;
    const OpcUa_EncodeableType* bodyType = entry.Body.EncodeableObject.Type;
    if (bodyType == nullptr || bodyType->TypeId != type.TypeId) return nullptr;
    return static_cast<const T*>(entry.Body.EncodeableObject.Object);
}
}  // namespace

// ---------------------------------------------------------------- MonitoredItemNotification

MonitoredItemNotification::MonitoredItemNotification() : m_clientHandle(0), m_pNext(nullptr), m_pPrevious(nullptr) {}

// The links are left alone: they belong to the chain the record stands in, not to its content.
void MonitoredItemNotification::clear() {
    m_dataValue.clear();
    m_diagnosticInfo.clear();
    m_clientHandle = 0;
}

// ---------------------------------------------------------------- DataChangeNotification

DataChangeNotification::DataChangeNotification() : m_pNext(nullptr), m_pPrevious(nullptr) {}

// The item records came from a pool and go back to it, so they are returned here and not deleted.
DataChangeNotification::~DataChangeNotification() { clear(); }

// Takes an item record from the pool and appends it. The record stays owned by this notification
// and goes back with clear(); the caller fills it in place and must not free it. Null, with the
// chain unchanged, when the pool has none to give.
MonitoredItemNotification* DataChangeNotification::addMonitoredItemNotification() {
    MonitoredItemNotification* item =
        SynchedReusableItemServer<MonitoredItemNotification>::take(s_MonitoredItemNotificationServer);
    if (item != nullptr) m_monitoredItems.append(item);
    return item;
}

void DataChangeNotification::clear() {
    // detach() leaves this chain empty and hands its records over as one linked run, so the pool
    // gets them in one call instead of one call per item.
    SynchedReusableItemServer<MonitoredItemNotification>::giveBackChain(s_MonitoredItemNotificationServer,
                                                                        m_monitoredItems.detach());
}

// ---------------------------------------------------------------- StatusChangeNotification

StatusChangeNotification::StatusChangeNotification()
    : m_status(QxStatus(OpcUa_Good)), m_pNext(nullptr), m_pPrevious(nullptr) {}

// Restores what the constructor sets, so a record reused from the pool starts with Good and no
// diagnostic info.
void StatusChangeNotification::clear() {
    m_diagnosticInfo.clear();
    m_status = QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- ValueReport

ValueReport::ValueReport() : m_status(QxStatus(OpcUa_Good)), m_pNext(nullptr), m_pPrevious(nullptr) {}

// The value lets go of what it holds before the record waits in the pool, and the status is Good
// again for the next user.
void ValueReport::clear() {
    m_value.clear();
    m_status = QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- EventNotificationList

EventNotificationList::EventFieldList::EventFieldList()
    : m_clientHandle(0), m_queuedBytes(0), m_pNext(nullptr), m_pPrevious(nullptr) {}

EventNotificationList::EventFieldList::~EventFieldList() { clear(); }

// Appends to the list's own fields. measure() looks at shared fields first, so reports added here
// are not counted while m_sharedFields is set.
ValueReport* EventNotificationList::EventFieldList::addValueReport() {
    ValueReport* report = SynchedReusableItemServer<ValueReport>::take(s_ValueReportServer);
    if (report != nullptr) m_fields.append(report);
    return report;
}

void EventNotificationList::EventFieldList::clear() {
    SynchedReusableItemServer<ValueReport>::giveBackChain(s_ValueReportServer, m_fields.detach());
    // Drops only this list's hold on the shared fields; their reports return to the pool in the
    // destructor of SharedEventFields, not here.
    m_sharedFields.reset();
    m_clientHandle = 0;
    m_queuedBytes = 0;
}

namespace {

// What the allocator takes for a block: its header, rounded up to 16 bytes, at least 32.
constexpr uint64_t BlockBytes(uint64_t bytes) { return bytes + 8 <= 32 ? 32 : (bytes + 8 + 15) & ~uint64_t(15); }
// The blocks that hold a field's heap memory, beyond its bytes.
constexpr uint64_t cFieldBlockBytes = 32;

/* An event's fields are small values (ids, names, texts, times), so the
 * allocator's own cost is a large part of what they hold: each report is a
 * block of its own, and a field with heap memory holds one to three blocks
 * more (a record and its texts). Counting the bytes alone, 128 such fields
 * were charged about two thirds of what they held. */
uint64_t FieldBytes(const ReusableItemChain<ValueReport>& fields) {
    // Walks the chain and adds, for each field, the block of its report and, when its value has
    // heap memory, those bytes plus a flat charge for the blocks around them.
    uint64_t bytes = 0;
    for (const ValueReport* field = fields.first(); field != nullptr; field = field->m_pNext) {
        // BlockBytes shows the rounding: 24 bytes plus the 8-byte header fit the smallest block
        // and count 32, while 40 bytes give (40 + 8 + 15) rounded down to a multiple of 16, which
        // is 48.
        bytes += BlockBytes(sizeof(ValueReport));
        const uint64_t held = ValueHeapBytes(field->m_value);
        // A value with 10 bytes on the heap adds 10 + 32 = 42; one that lives wholly inside its
        // report adds nothing here.
        if (held > 0) bytes += held + cFieldBlockBytes;
    }
    return bytes;
}

}  // namespace

// Runs when the last holder lets go, so no event field list can still be walking these reports
// when they return to the pool.
SharedEventFields::~SharedEventFields() {
    SynchedReusableItemServer<ValueReport>::giveBackChain(s_ValueReportServer, m_fields.detach());
}

// Add the fields before calling measure(): the stored byte count does not follow later additions.
ValueReport* SharedEventFields::addValueReport() {
    ValueReport* report = SynchedReusableItemServer<ValueReport>::take(s_ValueReportServer);
    if (report != nullptr) m_fields.append(report);
    return report;
}

// Stores the sum once, so that lists sharing these fields read a number instead of walking the
// chain again. It must run after the last addValueReport and before a list that shares the fields
// is measured.
void SharedEventFields::measure() { m_fieldBytes = FieldBytes(m_fields); }

// Shared fields are charged in full to each list that refers to them: two lists sharing fields of
// 1000 bytes each report cEntryBytes + 1000. Own fields are walked anew at each call.
uint64_t EventNotificationList::EventFieldList::measure() const {
    return cEntryBytes + (m_sharedFields ? m_sharedFields->m_fieldBytes : FieldBytes(m_fields));
}

EventNotificationList::EventNotificationList() : m_pNext(nullptr), m_pPrevious(nullptr) {}

EventNotificationList::~EventNotificationList() { clear(); }

// The new list belongs to this record from here on, and its fields are added through the returned
// pointer. Null when the pool has none to give.
EventNotificationList::EventFieldList* EventNotificationList::addEventFieldList() {
    EventFieldList* list = SynchedReusableItemServer<EventFieldList>::take(s_EventFieldListServer);
    if (list != nullptr) m_events.append(list);
    return list;
}

void EventNotificationList::clear() {
    // Giving the chain back clears each list, which returns its value reports.
    SynchedReusableItemServer<EventFieldList>::giveBackChain(s_EventFieldListServer, m_events.detach());
}

// ---------------------------------------------------------------- ServerNotificationMessage

ServerNotificationMessage::ServerNotificationMessage() : ServerNotificationMessage(DataAndEvents, 0, 0, 0) {}

// A message built directly through a constructor keeps m_recycled false and is therefore released
// the ordinary way; make() sets the mark on those it allocates.
ServerNotificationMessage::ServerNotificationMessage(MessageType type, uint32_t subscriptionId,
                                                     uint32_t sequenceNumber, uint64_t publishTime)
    : m_messageType(type),
      m_subscriptionId(subscriptionId),
      m_sequenceNumber(sequenceNumber),
      m_publishTime(publishTime),
      m_moreNotifications(false),
      m_pNext(nullptr),
      m_pPrevious(nullptr),
      m_keptBytes(0),
      m_recycled(false),
      m_keptDataChange(nullptr) {}

ServerNotificationMessage::~ServerNotificationMessage() {
    // Returns the records in the three chains. The kept data change record stands in none of them,
    // so it needs a return of its own below.
    clear();
    SynchedReusableItemServer<DataChangeNotification>::giveBack(s_DataChangeNotificationServer, m_keptDataChange);
    m_keptDataChange = nullptr;
}

namespace {
/* The message kept for the next make. The slot's exchange gives it to one
 * taker and the keeper's release pairs with the taker's acquire
 * (opcua_spareslot.h argues it), so the message has one owner at a time and
 * its clearing is done before the taker reuses it. A message is put in only
 * by its last release, when nothing refers to it any more (its count is 0,
 * it stands in no list), and whoever takes it sets every field the
 * constructor sets. One message per process at most, with its kept records:
 * freed when the library's statics go (freeSpare) or at its unload. */
ServerNotificationMessage* g_spareMessage = nullptr;

// The kept message reads as freed memory for the AddressSanitizer until it is taken again.
void MarkKept(ServerNotificationMessage* message) { MarkBlockKept(message, sizeof(ServerNotificationMessage)); }
// Must come before the first access to a message taken from the slot, its deletion included; it
// undoes MarkKept over the same number of bytes.
void MarkTaken(ServerNotificationMessage* message) { MarkBlockTaken(message, sizeof(ServerNotificationMessage)); }

// Its destructor runs with the library's statics. If freeSpare was called earlier the slot is
// empty and the second call returns at once.
struct SpareMessageAtUnload {
    ~SpareMessageAtUnload() { ServerNotificationMessage::freeSpare(); }
} g_spareMessageAtUnload;

// A message's available sequence numbers keep their room for the next message up to this many.
const size_t cKeptSequenceNumbers = 64;
}  // namespace

// Gives a message with empty chains, either the spare one or a new one, and null without memory.
// Both ways set the same header fields; a reused message may also carry a kept data change record,
// to be had through takeKeptDataChangeNotification.
ServerNotificationMessage* ServerNotificationMessage::make(MessageType type, uint32_t subscriptionId,
                                                           uint32_t sequenceNumber, uint64_t publishTime) {
    ServerNotificationMessage* message = OpcUa_SpareSlot_Take(&g_spareMessage);
    if (message != nullptr) {
        MarkTaken(message);
        // A field added to the class has to be reset here or in recycle(), or its value from the
        // previous use shows up in the new message. m_recycled stays true, m_keptDataChange stays
        // as it is on purpose, and the chains and the available sequence numbers were emptied by
        // recycle().
        message->m_messageType = type;
        message->m_subscriptionId = subscriptionId;
        message->m_sequenceNumber = sequenceNumber;
        message->m_publishTime = DateTimeStruct(publishTime);
        message->m_moreNotifications = false;
        message->m_pNext = nullptr;
        message->m_pPrevious = nullptr;
        message->m_keptBytes = 0;
        return message;
    }
    message = new (std::nothrow) ServerNotificationMessage(type, subscriptionId, sequenceNumber, publishTime);
    // Marks the message for the slot: releaseMemory recycles only messages with this mark.
    if (message != nullptr) message->m_recycled = true;
    return message;
}

// Empties the slot by the same exchange as make(), so a message is either reused or freed, not
// both.
void ServerNotificationMessage::freeSpare() {
    ServerNotificationMessage* message = OpcUa_SpareSlot_Take(&g_spareMessage);
    if (message == nullptr) return;
    MarkTaken(message);
    // Deletes directly and not through releaseMemory, which would put the message back into the
    // slot. The destructor returns the kept records to their pools.
    delete message;
}

// Moves the kept record into the message's list, so that it is sent and cleared like one from the
// pool. It may arrive with up to cKeptItems cleared items already in its chain; the caller fills
// those first, as each one left there counts as a notification. Null when nothing is kept or it
// was taken already: use addDataChangeNotification then.
DataChangeNotification* ServerNotificationMessage::takeKeptDataChangeNotification() {
    DataChangeNotification* record = m_keptDataChange;
    if (record == nullptr) return nullptr;
    m_keptDataChange = nullptr;
    m_dataChangeNotifications.append(record);
    return record;
}

// Makes the message fit to wait in the slot: everything it holds goes back to the pools except
// what is kept for the next use. Only for a message that nobody else refers to.
void ServerNotificationMessage::recycle() {
    /* The first data change record stays with the message, its first
     * cKeptItems item records cleared on it; the rest go back to their pools
     * (under one hold per pool, none when there is nothing else). */
    if (m_keptDataChange == nullptr && !m_dataChangeNotifications.empty()) {
        // Taken off the list first, since the clear() below would otherwise return it to the pool
        // with the others. When a kept record was never taken out during this use, it stays and
        // the whole list goes back.
        DataChangeNotification* kept = m_dataChangeNotifications.popFront();
        // Detaching sets the chain's count to 0, so the loop counts just the items it puts back.
        // Of cKeptItems + 3 items, the first cKeptItems stay and the last 3 go to the pool.
        MonitoredItemNotification* item = kept->m_monitoredItems.detach();
        while (item != nullptr && kept->m_monitoredItems.count() < cKeptItems) {
            // Read before the append, which relinks the item and overwrites its m_pNext.
            MonitoredItemNotification* next = item->m_pNext;
            item->clear();
            kept->m_monitoredItems.append(item);
            item = next;
        }
        // What is left is still a chain through m_pNext.
        SynchedReusableItemServer<MonitoredItemNotification>::giveBackChain(s_MonitoredItemNotificationServer, item);
        m_keptDataChange = kept;
    }
    // clear() does not touch m_keptDataChange, so the record set aside above survives it.
    clear();
    m_availableSequenceNumbers.clear();
    // clear() on a vector keeps its capacity, so a large buffer is dropped by swapping with an
    // empty vector: room for 64 numbers stays, room for 100 is freed. This bounds what an idle
    // message holds.
    if (m_availableSequenceNumbers.capacity() > cKeptSequenceNumbers) std::vector<uint32_t>().swap(m_availableSequenceNumbers);
}

// Called for the last release. A message without the recycle mark takes the base class's way; a
// marked one is cleaned and offered to the slot, and deleted when the slot does not accept it.
void ServerNotificationMessage::releaseMemory() const {
    if (!m_recycled) {
        Refcounted::releaseMemory();
        return;
    }
    // The last release: nothing else refers to the message.
    ServerNotificationMessage* self = const_cast<ServerNotificationMessage*>(this);
    // The order matters: recycle() works on the message's fields, so it runs before they are
    // marked as kept, and both are done before the put. Once the put has succeeded another thread
    // may own the message, so nothing here may touch it any more.
    self->recycle();
    MarkKept(self);
    if (OpcUa_SpareSlot_Put(&g_spareMessage, self)) return;
    // The slot refused the message, so it is still ours; it has to be readable again before its
    // destructor runs.
    MarkTaken(self);
    delete self;
}

// Takes a record from the pool even when the message has a kept one; a caller that wants the kept
// one asks takeKeptDataChangeNotification first. As with the two methods below, the message owns
// the record and the result is null when the pool has none.
DataChangeNotification* ServerNotificationMessage::addDataChangeNotification() {
    DataChangeNotification* record = SynchedReusableItemServer<DataChangeNotification>::take(s_DataChangeNotificationServer);
    if (record != nullptr) m_dataChangeNotifications.append(record);
    return record;
}

EventNotificationList* ServerNotificationMessage::addEventNotificationList() {
    EventNotificationList* record = SynchedReusableItemServer<EventNotificationList>::take(s_EventNotificationListServer);
    if (record != nullptr) m_eventNotificationLists.append(record);
    return record;
}

StatusChangeNotification* ServerNotificationMessage::addStatusChangeNotification() {
    StatusChangeNotification* record =
        SynchedReusableItemServer<StatusChangeNotification>::take(s_StatusChangeNotificationServer);
    if (record != nullptr) m_statusChangeNotifications.append(record);
    return record;
}

// Counts single notifications, not records: two data change records with 3 and 2 items, one event
// list with 4 events and one status change make 5 + 4 + 1 = 10.
uint64_t ServerNotificationMessage::getNotificationCount() const {
    uint64_t count = m_statusChangeNotifications.count();
    for (const DataChangeNotification* data = m_dataChangeNotifications.first(); data != nullptr; data = data->m_pNext)
        count += data->m_monitoredItems.count();
    for (const EventNotificationList* list = m_eventNotificationLists.first(); list != nullptr; list = list->m_pNext)
        count += list->m_events.count();
    return count;
}

// Estimates the message's memory from its entries: a fixed amount for the message, an entry charge
// plus the value's heap bytes for each item, and each event's own measure. It walks the chains
// each time, so the cost grows with the number of items and events.
uint64_t ServerNotificationMessage::measure() const {
    uint64_t bytes = cMessageBytes;
    for (const DataChangeNotification* data = m_dataChangeNotifications.first(); data != nullptr; data = data->m_pNext)
        for (const MonitoredItemNotification* item = data->m_monitoredItems.first(); item != nullptr;
             item = item->m_pNext)
            bytes += DataValueReport::cEntryBytes + ValueHeapBytes(item->m_dataValue.m_value);
    for (const EventNotificationList* list = m_eventNotificationLists.first(); list != nullptr; list = list->m_pNext)
        for (const EventNotificationList::EventFieldList* event = list->m_events.first(); event != nullptr;
             event = event->m_pNext)
            bytes += event->measure();
    // Status changes are charged at their record size alone, without walking the chain.
    bytes += m_statusChangeNotifications.count() * sizeof(StatusChangeNotification);
    return bytes;
}

// Empties the three chains only. The type, the ids, the publish time, the available sequence
// numbers and the kept data change record stay as they are; recycle() depends on the last.
void ServerNotificationMessage::clear() {
    // Giving a chain back clears each record, which returns the records it holds in turn.
    SynchedReusableItemServer<DataChangeNotification>::giveBackChain(s_DataChangeNotificationServer,
                                                                     m_dataChangeNotifications.detach());
    SynchedReusableItemServer<EventNotificationList>::giveBackChain(s_EventNotificationListServer,
                                                                    m_eventNotificationLists.detach());
    SynchedReusableItemServer<StatusChangeNotification>::giveBackChain(s_StatusChangeNotificationServer,
                                                                       m_statusChangeNotifications.detach());
}

namespace {

// Writes the items of one record into target, which must be initialised. The array comes from room
// when one is given and large enough, else from the stack's allocator. On a bad status the target
// may be partly filled and is left for the caller to clear.
tagEnumStatusCode FillDataChange(const DataChangeNotification& record, OpcUa_DataChangeNotification& target,
                                 const std::vector<std::string>& locales,
                                 OpcUa_MonitoredItemNotification* room = nullptr, size_t roomSize = 0) {
    const uint64_t count = record.m_monitoredItems.count();
    // The target keeps its initialised state, a null array of length 0; NewStackArray would report
    // an empty list as a failure.
    if (count == 0) return QxStatus(OpcUa_Good);
    // The room is used for the whole list or not at all: with a room of 4, 4 items go into it and
    // 5 get an allocated array.
    if (room != nullptr && count <= roomSize) {
        for (uint64_t i = 0; i < count; ++i) OpcUa_MonitoredItemNotification_Initialize(&room[i]);
        target.MonitoredItems = room;
    } else {
        target.MonitoredItems =
            NewStackArray<OpcUa_MonitoredItemNotification>(count, OpcUa_MonitoredItemNotification_Initialize);
    }
    if (target.MonitoredItems == nullptr) {
        MESSAGE_LOG_ERROR("Failed to allocated diagnostic infos or monitored items. Number of items: " << count);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // Set before the values are copied, so that a failure in the loop still lets the caller's
    // clear reach each item already filled; the rest are initialised and clear as empty.
    target.NoOfMonitoredItems = static_cast<OpcUa_Int32>(count);
    // The records' diagnostic infos are not sent.
    OpcUa_MonitoredItemNotification* out = target.MonitoredItems;
    for (const MonitoredItemNotification* item = record.m_monitoredItems.first(); item != nullptr;
         item = item->m_pNext, ++out) {
        out->ClientHandle = item->m_clientHandle;
        // The locales are handed to the value's conversion, so the same message can be built
        // differently for sessions with other preferences.
        const tagEnumStatusCode status = item->m_dataValue.get(out->Value, locales);
        if (QxStatusIsBad(status)) {
            MESSAGE_LOG_ERROR("Failed to get monitored item notification: " << StatusName(status));
            return status;
        }
    }
    return QxStatus(OpcUa_Good);
}

// Builds two levels of arrays, the events and the fields of each. Each length is stored as soon as
// its array exists, so after a failure at either level the caller's clear finds what was
// allocated.
tagEnumStatusCode FillEvents(const EventNotificationList& record, OpcUa_EventNotificationList& target,
                             const std::vector<std::string>& locales) {
    const uint64_t count = record.m_events.count();
    if (count == 0) return QxStatus(OpcUa_Good);
    target.Events = NewStackArray<OpcUa_EventFieldList>(count, OpcUa_EventFieldList_Initialize);
    if (target.Events == nullptr) {
        MESSAGE_LOG_ERROR("Failed to allocate array of event notification lists. Number of items: " << count);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    target.NoOfEvents = static_cast<OpcUa_Int32>(count);
    OpcUa_EventFieldList* out = target.Events;
    for (const EventNotificationList::EventFieldList* event = record.m_events.first(); event != nullptr;
         event = event->m_pNext, ++out) {
        out->ClientHandle = event->m_clientHandle;
        // Read through fields(), so the events need no separate path here for shared and own
        // fields.
        const ReusableItemChain<ValueReport>& reports = event->fields();
        const uint64_t fields = reports.count();
        // An event without fields keeps its client handle and a null field array; the loop still
        // moves on to the next output record.
        if (fields == 0) continue;
        out->EventFields = NewStackArray<OpcUa_Variant>(fields, OpcUa_Variant_Initialize);
        if (out->EventFields == nullptr) {
            MESSAGE_LOG_ERROR("Failed to allocate array of event notification lists. Number of items: " << fields);
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        out->NoOfEventFields = static_cast<OpcUa_Int32>(fields);
        OpcUa_Variant* field = out->EventFields;
        for (const ValueReport* report = reports.first(); report != nullptr; report = report->m_pNext, ++field) {
            const tagEnumStatusCode status = report->m_value.get(*field, locales);
            if (QxStatusIsBad(status)) {
                MESSAGE_LOG_ERROR("Failed to get variant for event field list: " << StatusName(status));
                return status;
            }
        }
    }
    return QxStatus(OpcUa_Good);
}

// The status code goes out unchanged; only the diagnostic info can fail to convert, and its status
// is the result.
tagEnumStatusCode FillStatusChange(const StatusChangeNotification& record, OpcUa_StatusChangeNotification& target) {
    target.Status = static_cast<OpcUa_StatusCode>(record.m_status);
    const tagEnumStatusCode status = record.m_diagnosticInfo.get(target.DiagnosticInfo);
    if (QxStatusIsBad(status))
        MESSAGE_LOG_ERROR("Failed to create diagnostic info for status change notification: " << StatusName(status));
    return status;
}

/* Makes the next entry of out a new stack record of the type, counted at
 * once so that clearing out frees it; null (logged) when it cannot be had. */
template <typename T>
T* AppendEntry(OpcUa_NotificationMessage& out, OpcUa_EncodeableType& type, const char* failure) {
    // The current length is also the index of the next free entry. The array has to have room for
    // it: getNotificationMessage allocates one entry per record and appends once for each.
    OpcUa_ExtensionObject& entry = out.NotificationData[out.NoOfNotificationData];
    void* body = nullptr;
    if (OpcUa_IsBad(OpcUa_EncodeableObject_CreateExtension(&type, &entry, &body)) || body == nullptr) {
        MESSAGE_LOG_ERROR(failure);
        return nullptr;
    }
    // The entry is named by the numeric id of the type's binary encoding in namespace 0, the same
    // id that setNotificationMessage compares when it reads a message.
    entry.TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    entry.TypeId.NodeId.NamespaceIndex = 0;
    entry.TypeId.NodeId.Identifier.Numeric = type.BinaryEncodingTypeId;
    // Counted only once the body exists, and before the caller fills it, so a failed creation
    // leaves no counted entry and a failed filling is still cleared.
    ++out.NoOfNotificationData;
    return static_cast<T*>(body);
}

}  // namespace

// Takes the room's memory out of the stack message, to be called before the stack's clear of out,
// which would otherwise free memory that it did not allocate. Does nothing when out was built
// without the room, so it can be called after either way of building.
void NotificationMessageRoom::giveBack(OpcUa_NotificationMessage& out) {
    if (out.NotificationData != &m_entry) return;
    // Items in the room are cleared one by one and then unhooked, so that the record's clear below
    // does not free the room's array. An array allocated because the items did not fit is left to
    // that clear.
    if (m_dataChange.MonitoredItems == m_items) {
        for (OpcUa_Int32 i = 0; i < m_dataChange.NoOfMonitoredItems; ++i) OpcUa_MonitoredItemNotification_Clear(&m_items[i]);
        m_dataChange.MonitoredItems = nullptr;
        m_dataChange.NoOfMonitoredItems = 0;
    }
    // What the record owns besides (an array of values too many for the room) is freed; the record is the room's.
    OpcUa_DataChangeNotification_Clear(&m_dataChange);
    // Initialised again and not cleared: a clear would try to free the body, which is the room's
    // own record.
    OpcUa_ExtensionObject_Initialize(&m_entry);
    // With a null array a later clear of out finds nothing to free; the sequence number and the
    // time remain.
    out.NotificationData = nullptr;
    out.NoOfNotificationData = 0;
}

tagEnumStatusCode ServerNotificationMessage::getNotificationMessage(
    OpcUa_NotificationMessage& out, const std::vector<std::string>& preferredLocales,
    NotificationMessageRoom* room) const {
    // The room has space for a single data change entry. Messages with several records, with none,
    // or with events or status changes are built by the other overload, which leaves the room
    // alone.
    if (room == nullptr || m_dataChangeNotifications.count() != 1 || !m_eventNotificationLists.empty() ||
        !m_statusChangeNotifications.empty())
        return getNotificationMessage(out, preferredLocales);
    out.SequenceNumber = m_sequenceNumber;
    m_publishTime.get(out.PublishTime);
    OpcUa_ExtensionObject_Initialize(&room->m_entry);
    OpcUa_DataChangeNotification_Initialize(&room->m_dataChange);
    OpcUa_ExtensionObject& entry = room->m_entry;
    entry.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    // Builds by hand what AppendEntry gets from the stack, with the body pointing into the room.
    // The room must therefore outlive the use of out.
    entry.Body.EncodeableObject.Object = &room->m_dataChange;
    entry.Body.EncodeableObject.Type = &OpcUa_DataChangeNotification_EncodeableType;
    entry.TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    entry.TypeId.NodeId.NamespaceIndex = 0;
    entry.TypeId.NodeId.Identifier.Numeric = OpcUa_DataChangeNotification_EncodeableType.BinaryEncodingTypeId;
    // Hooked up before the items are filled, as giveBack recognises its own message by this
    // pointer, also after a failure below.
    out.NotificationData = &entry;
    out.NoOfNotificationData = 1;
    const tagEnumStatusCode status = FillDataChange(*m_dataChangeNotifications.first(), room->m_dataChange,
                                                    preferredLocales, room->m_items, NotificationMessageRoom::cItems);
    if (QxStatusIsBad(status)) {
        // First giveBack, then the clear: the other way round the stack would free the room's
        // entry.
        room->giveBack(out);
        OpcUa_NotificationMessage_Clear(&out);
    }
    return status;
}

// Builds the message in memory from the stack's allocator, which the caller clears afterwards.
// Data changes come first, then events, then status changes. On failure out is cleared and holds
// nothing to free.
tagEnumStatusCode ServerNotificationMessage::getNotificationMessage(
    OpcUa_NotificationMessage& out, const std::vector<std::string>& preferredLocales) const {
    out.SequenceNumber = m_sequenceNumber;
    m_publishTime.get(out.PublishTime);
    const uint64_t count =
        m_dataChangeNotifications.count() + m_eventNotificationLists.count() + m_statusChangeNotifications.count();
    // A message without notifications still carries its sequence number and publish time, with a
    // null array of length 0.
    if (count == 0) return QxStatus(OpcUa_Good);

    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    // One entry per record, not per item: two data change records and one status change need 3
    // entries, however many items they hold.
    out.NotificationData = NewStackArray<OpcUa_ExtensionObject>(count, OpcUa_ExtensionObject_Initialize);
    // Starts at 0 although the array has count entries; AppendEntry raises it one by one, so it
    // shows how many are filled.
    out.NoOfNotificationData = 0;
    if (out.NotificationData == nullptr) {
        MESSAGE_LOG_ERROR("Failed to allocate data array for notifications. Number of items = " << count);
        status = QxStatus(OpcUa_BadOutOfMemory);
    }
    // The loops also test the status, so a failed allocation above or a failure in an earlier loop
    // skips the remaining records and leads straight to the clean-up.
    for (const DataChangeNotification* record = m_dataChangeNotifications.first();
         record != nullptr && !QxStatusIsBad(status); record = record->m_pNext) {
        OpcUa_DataChangeNotification* target = AppendEntry<OpcUa_DataChangeNotification>(
            out, OpcUa_DataChangeNotification_EncodeableType, "Failed to allocate data change notification");
        status = target == nullptr ? QxStatus(OpcUa_BadOutOfMemory) : FillDataChange(*record, *target, preferredLocales);
    }
    for (const EventNotificationList* record = m_eventNotificationLists.first();
         record != nullptr && !QxStatusIsBad(status); record = record->m_pNext) {
        OpcUa_EventNotificationList* target = AppendEntry<OpcUa_EventNotificationList>(
            out, OpcUa_EventNotificationList_EncodeableType, "Failed to allocate event notification list");
        status = target == nullptr ? QxStatus(OpcUa_BadOutOfMemory) : FillEvents(*record, *target, preferredLocales);
    }
    for (const StatusChangeNotification* record = m_statusChangeNotifications.first();
         record != nullptr && !QxStatusIsBad(status); record = record->m_pNext) {
        OpcUa_StatusChangeNotification* target = AppendEntry<OpcUa_StatusChangeNotification>(
            out, OpcUa_StatusChangeNotification_EncodeableType, "Failed to allocate status change notification");
        status = target == nullptr ? QxStatus(OpcUa_BadOutOfMemory) : FillStatusChange(*record, *target);
    }
    if (QxStatusIsBad(status)) {
        // What was allocated so far is counted in out; clearing frees it.
        if (out.NotificationData != nullptr && out.NoOfNotificationData == 0) {
            // No entry was counted, so none has a body and the array is freed by itself; the null
            // pointer keeps the clear below from freeing it again.
            OpcUa_Memory_Free(out.NotificationData);
            out.NotificationData = nullptr;
        }
        OpcUa_NotificationMessage_Clear(&out);
        return status;
    }
    return QxStatus(OpcUa_Good);
}

namespace {

// The record is in the message before it is filled, as in the two functions below, so a failure
// leaks nothing: the message returns it with its next clear.
tagEnumStatusCode TakeStatusChange(ServerNotificationMessage& message, const OpcUa_StatusChangeNotification& source) {
    StatusChangeNotification* record = message.addStatusChangeNotification();
    if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    record->m_status = static_cast<tagEnumStatusCode>(source.Status);
    const tagEnumStatusCode status = record->m_diagnosticInfo.set(source.DiagnosticInfo);
    if (QxStatusIsBad(status)) MESSAGE_LOG_ERROR("Failed to set diagnostic info data: " << StatusName(status));
    return status;
}

// Copies each event and its fields into pooled records. number is passed on unchanged to the
// conversion of each value.
tagEnumStatusCode TakeEvents(ServerNotificationMessage& message, const OpcUa_EventNotificationList& source,
                             unsigned int number) {
    EventNotificationList* list = message.addEventNotificationList();
    if (list == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // A positive length without an array is refused before the loop would read through it. A
    // length of 0 or less is an empty list, as the loop then does not run.
    if (source.NoOfEvents > 0 && source.Events == nullptr) {
        MESSAGE_LOG_ERROR("NULL pointer in event notification list.");
        return QxStatus(OpcUa_BadInternalError);
    }
    for (OpcUa_Int32 i = 0; i < source.NoOfEvents; ++i) {
        const OpcUa_EventFieldList& event = source.Events[i];
        EventNotificationList::EventFieldList* fields = list->addEventFieldList();
        if (fields == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        fields->m_clientHandle = event.ClientHandle;
        // The same test one level down, for each event; events taken before it stay in the
        // message.
        if (event.NoOfEventFields > 0 && event.EventFields == nullptr) {
            MESSAGE_LOG_ERROR("NULL pointer in event field list.");
            return QxStatus(OpcUa_BadInternalError);
        }
        for (OpcUa_Int32 j = 0; j < event.NoOfEventFields; ++j) {
            ValueReport* report = fields->addValueReport();
            if (report == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
            const tagEnumStatusCode status = report->m_value.set(event.EventFields[j], number);
            if (QxStatusIsBad(status)) {
                MESSAGE_LOG_ERROR("Failed to set event field: " << StatusName(status));
                return status;
            }
        }
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode TakeDataChange(ServerNotificationMessage& message, const OpcUa_DataChangeNotification& source,
                                 unsigned int number) {
    DataChangeNotification* data = message.addDataChangeNotification();
    if (data == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // Negative lengths count as 0, so that the comparison and the null tests below work on real
    // numbers of entries.
    const OpcUa_Int32 items = source.NoOfMonitoredItems > 0 ? source.NoOfMonitoredItems : 0;
    const OpcUa_Int32 infos = source.NoOfDiagnosticInfos > 0 ? source.NoOfDiagnosticInfos : 0;
    // Diagnostic infos are matched to items by index, so there must be none or exactly one per
    // item: 5 items with 0 or 5 infos pass, 5 items with 3 are refused before an item is taken.
    if (infos != 0 && infos != items) {
        MESSAGE_LOG_ERROR("number of diagnostic infos must match number of monitored items. Number of diagnostic infos = "
                          << infos << " Number of monitored items = " << items);
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if ((items > 0 && source.MonitoredItems == nullptr) || (infos > 0 && source.DiagnosticInfos == nullptr)) {
        MESSAGE_LOG_ERROR("NULL pointer in data change notification.");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    for (OpcUa_Int32 i = 0; i < items; ++i) {
        MonitoredItemNotification* item = data->addMonitoredItemNotification();
        if (item == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        // Without infos the item's diagnostic info is left as the pool delivered it.
        if (infos > 0) {
            const tagEnumStatusCode status = item->m_diagnosticInfo.set(source.DiagnosticInfos[i]);
            if (QxStatusIsBad(status)) {
                MESSAGE_LOG_ERROR("Failed to set diagnostic info data: " << StatusName(status));
                return status;
            }
        }
        const tagEnumStatusCode status = item->m_dataValue.set(source.MonitoredItems[i].Value, number);
        if (QxStatusIsBad(status)) {
            MESSAGE_LOG_ERROR("Failed to set monitored item value: " << StatusName(status));
            return status;
        }
        item->m_clientHandle = source.MonitoredItems[i].ClientHandle;
    }
    return QxStatus(OpcUa_Good);
}

// The notification data entries of one message that were skipped, for one record (the server chooses how many).
void LogSkipped(const NaltoUtil::FirstFew& skipped, OpcUa_Int32 entries) {
    // Called on both ways out of setNotificationMessage, so the skipped entries are reported
    // whether or not the rest was taken; a message with none skipped logs nothing.
    if (skipped.count() == 0) return;
    MESSAGE_LOG_ERROR("Skipped " << skipped.count() << " of " << entries
                                 << " notification data entries: " << skipped.named());
}

}  // namespace

// Replaces the content with that of a received message. Entries that cannot be read are skipped
// and reported together, while an entry that fails as it is copied ends the call with its status.
// Records taken up to then stay in the message until the next clear.
tagEnumStatusCode ServerNotificationMessage::setNotificationMessage(const OpcUa_NotificationMessage& message,
                                                                    unsigned int number) {
    // Goes first, so that a message used again does not mix old records with new ones. The
    // subscription id and the available sequence numbers are not part of the stack message and
    // stay.
    clear();
    m_sequenceNumber = message.SequenceNumber;
    m_publishTime.set(message.PublishTime);
    m_messageType = DataAndEvents;
    // The sequence number and publish time have been taken over by now, also when the missing
    // array makes the call fail.
    if (message.NotificationData == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::FirstFew skipped;
    for (OpcUa_Int32 i = 0; i < message.NoOfNotificationData; ++i) {
        const OpcUa_ExtensionObject& entry = message.NotificationData[i];
        const OpcUa_UInt32 typeId = entry.TypeId.NodeId.Identifier.Numeric;
        // Tested before the type, so the log tells a null object apart from a body that was not
        // decoded. The remaining entries are still read.
        if (entry.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
            entry.Body.EncodeableObject.Object == nullptr) {
            skipped.add([i] { return "entry " + std::to_string(i) + ": a null decoded object"; });
            continue;
        }
        tagEnumStatusCode status = QxStatus(OpcUa_Good);
        // The id only selects the branch; DecodedBody then checks that the body really has that
        // type before it is read through the typed pointer.
        if (typeId == OpcUa_StatusChangeNotification_EncodeableType.BinaryEncodingTypeId) {
            const auto* body = DecodedBody<OpcUa_StatusChangeNotification>(entry, OpcUa_StatusChangeNotification_EncodeableType);
            if (body == nullptr) {
                skipped.add([&] { return "entry " + std::to_string(i) + ": type " + std::to_string(typeId) + " holds no decoded structure"; });
                continue;
            }
            status = TakeStatusChange(*this, *body);
        } else if (typeId == OpcUa_EventNotificationList_EncodeableType.BinaryEncodingTypeId) {
            const auto* body = DecodedBody<OpcUa_EventNotificationList>(entry, OpcUa_EventNotificationList_EncodeableType);
            if (body == nullptr) {
                skipped.add([&] { return "entry " + std::to_string(i) + ": type " + std::to_string(typeId) + " holds no decoded structure"; });
                continue;
            }
            status = TakeEvents(*this, *body, number);
        } else if (typeId == OpcUa_DataChangeNotification_EncodeableType.BinaryEncodingTypeId) {
            const auto* body = DecodedBody<OpcUa_DataChangeNotification>(entry, OpcUa_DataChangeNotification_EncodeableType);
            if (body == nullptr) {
                skipped.add([&] { return "entry " + std::to_string(i) + ": type " + std::to_string(typeId) + " holds no decoded structure"; });
                continue;
            }
            status = TakeDataChange(*this, *body, number);
        } else {
            // An unknown type does not fail the message, so the notifications that are understood
            // still get through.
            skipped.add([&] { return "entry " + std::to_string(i) + ": unknown type " + std::to_string(typeId); });
            continue;
        }
        if (QxStatusIsBad(status)) {
            // Reported before returning, or the entries skipped ahead of the failing one would go
            // unmentioned.
            LogSkipped(skipped, message.NoOfNotificationData);
            return status;
        }
    }
    LogSkipped(skipped, message.NoOfNotificationData);
    return QxStatus(OpcUa_Good);
}

// Hands out a copy of the list in memory from the stack's allocator, which the caller owns and
// frees there. On failure numbers is null although count still carries the size, so the status has
// to be checked first.
tagEnumStatusCode ServerNotificationMessage::getAvailableSequenceNumbers(int& count, unsigned int*& numbers) const {
    count = static_cast<int>(m_availableSequenceNumbers.size());
    numbers = nullptr;
    const size_t bytes = m_availableSequenceNumbers.size() * sizeof(unsigned int);
    // The length has to fit an int and the bytes the allocator's 32-bit size: 3 numbers need 12
    // bytes, and with 4-byte numbers the second limit is reached after 1073741823. Beyond either
    // limit numbers stays null and the call ends as out of memory.
    if (m_availableSequenceNumbers.size() <= static_cast<size_t>(std::numeric_limits<int>::max()) &&
        bytes <= std::numeric_limits<OpcUa_UInt32>::max())
        // At least one byte: an empty list is an array too.
        numbers = static_cast<unsigned int*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes > 0 ? bytes : 1)));
    if (numbers == nullptr) {
        MESSAGE_LOG_ERROR("Failed to allocate size of available sequence numbers. Num items = " << count);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // Skipped for an empty list, whose data() may be null, which memcpy must not be given even for
    // 0 bytes.
    if (bytes > 0) memcpy(numbers, m_availableSequenceNumbers.data(), bytes);
    return QxStatus(OpcUa_Good);
}
