/* The pooled records of the server's notification messages: data change
 * notifications with their monitored item notifications, event notification
 * lists with their event field lists and value reports, and status change
 * notifications. Each record type has its own process-wide pool; clearing a
 * list record gives its items back to their pool as one chain. */
#ifndef SERVERNOTIFICATIONMESSAGE_H_
#define SERVERNOTIFICATIONMESSAGE_H_

#include <stdint.h>

#include <memory>

#include <string>
#include <vector>

#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/valuestruct.h"
#include "ostrik_export.h"
#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "qx_types.h"
#include "refcounted.h"
#include "synchedreusableitemserver.h"

// One monitored item's value in a data change notification.
class OSTRIK_EXPORT MonitoredItemNotification {
public:
    MonitoredItemNotification();
    // Data value and diagnostic info cleared, client handle 0.
    void clear();

    uint32_t m_clientHandle;
    DataValueStruct m_dataValue;
    DiagnosticInfoStruct m_diagnosticInfo;
    MonitoredItemNotification* m_pNext;
    MonitoredItemNotification* m_pPrevious;
};

class OSTRIK_EXPORT DataChangeNotification {
public:
    DataChangeNotification();
    ~DataChangeNotification();
    DataChangeNotification(const DataChangeNotification&) = delete;
    DataChangeNotification& operator=(const DataChangeNotification&) = delete;

    // Takes an empty item from its pool and appends it; null when memory is exhausted.
    MonitoredItemNotification* addMonitoredItemNotification();
    // Gives every item back to s_MonitoredItemNotificationServer; the list is then empty.
    void clear();

    ReusableItemChain<MonitoredItemNotification> m_monitoredItems;
    DataChangeNotification* m_pNext;
    DataChangeNotification* m_pPrevious;
};

class OSTRIK_EXPORT StatusChangeNotification {
public:
    StatusChangeNotification();
    // Diagnostic info cleared, status 0.
    void clear();

    tagEnumStatusCode m_status;
    DiagnosticInfoStruct m_diagnosticInfo;
    StatusChangeNotification* m_pNext;
    StatusChangeNotification* m_pPrevious;
};

// One event field value of an event field list.
class OSTRIK_EXPORT ValueReport {
public:
    ValueReport();
    // Value cleared, status 0.
    void clear();

    ValueStruct m_value;
    // What filling the value answered; not sent to the client.
    tagEnumStatusCode m_status;
    ValueReport* m_pNext;
    ValueReport* m_pPrevious;
};

/* The fields one reading of an event gave a list of select clauses, held by
 * every queued event field list of the items that ask for the same ones
 * (of any subscription or session), so that an event reaching many such
 * items is read and copied once, not once per item. Never changed after it
 * is made; its reports go back to their pool with the last holder. */
class SharedEventFields {
public:
    SharedEventFields() = default;
    ~SharedEventFields();
    SharedEventFields(const SharedEventFields&) = delete;
    SharedEventFields& operator=(const SharedEventFields&) = delete;
    // Takes an empty report from its pool and appends it; null when memory is exhausted.
    ValueReport* addValueReport();
    // Sets m_fieldBytes from the reports (once they are all in).
    void measure();

    ReusableItemChain<ValueReport> m_fields;
    // The fields' share of EventFieldList::measure(), as an own copy of them would be charged.
    uint64_t m_fieldBytes = 0;
};

class OSTRIK_EXPORT EventNotificationList {
public:
    // One event notification: the client handle and the event's field values.
    class OSTRIK_EXPORT EventFieldList {
    public:
        EventFieldList();
        ~EventFieldList();
        EventFieldList(const EventFieldList&) = delete;
        EventFieldList& operator=(const EventFieldList&) = delete;

        // Takes an empty report from its pool and appends it; null when memory is exhausted.
        ValueReport* addValueReport();
        // Gives the value reports back to s_ValueReportServer, lets the shared ones go; client handle 0.
        void clear();
        /* The estimate of the list's memory: cEntryBytes, and for every field
         * its report's block as the allocator takes it (header and rounding)
         * and, for a value with heap memory, its heap bytes and 32 bytes for
         * the blocks that hold them. Shared fields are charged to every list
         * that holds them as an own copy would be: the budgets of queued
         * notifications overflow at the same point whether or not items
         * share, and never below what is held. */
        uint64_t measure() const;
        // The fields to send: the shared ones when there are, else the list's own.
        const ReusableItemChain<ValueReport>& fields() const {
            return m_sharedFields ? m_sharedFields->m_fields : m_fields;
        }
        static constexpr uint64_t cEntryBytes = 96;

        uint32_t m_clientHandle;
        // What the list charges the budgets of queued notifications while an item's queue holds it.
        uint64_t m_queuedBytes;
        // The list's own fields (a list with shared fields has none of its own).
        ReusableItemChain<ValueReport> m_fields;
        std::shared_ptr<const SharedEventFields> m_sharedFields;
        EventFieldList* m_pNext;
        EventFieldList* m_pPrevious;
    };

    EventNotificationList();
    ~EventNotificationList();
    EventNotificationList(const EventNotificationList&) = delete;
    EventNotificationList& operator=(const EventNotificationList&) = delete;

    EventFieldList* addEventFieldList();
    // Clears every event field list and gives them back to s_EventFieldListServer.
    void clear();

    ReusableItemChain<EventFieldList> m_events;
    EventNotificationList* m_pNext;
    EventNotificationList* m_pPrevious;
};

/* One notification message of a subscription as the session sends it: data
 * and events, a keep-alive or the status change of an expired subscription.
 * The notification data are chains of pooled records; clear and the
 * destructor give them back. Counted; the links belong to whichever list of
 * the session holds it (the retransmission queue or the late messages), so
 * it stands in one at most. No lock: the builder fills it before it is
 * shared, and readers hold the session's lock. */
class OSTRIK_EXPORT ServerNotificationMessage : public Refcounted {
public:
    enum MessageType { DataAndEvents = 0, KeepAlive = 1, Timeout = 2 };

    // An empty data message: ids, sequence number and publish time 0.
    ServerNotificationMessage();
    // publishTime is a DateTime (100 ns since 1601, UTC).
    ServerNotificationMessage(MessageType type, uint32_t subscriptionId, uint32_t sequenceNumber,
                              uint64_t publishTime);
    ~ServerNotificationMessage() override;
    ServerNotificationMessage(const ServerNotificationMessage&) = delete;

    /* A message as the constructor makes it, in the block of a message the
     * subscriptions made before and the last holder let go (kept one at a
     * time for the process), else new; null when memory is exhausted. Such
     * a message's last release clears it and keeps it for the next one with
     * its first data change record and up to cKeptItems item records, so a
     * steady stream of one data change per message takes nothing from the
     * record pools. */
    static ServerNotificationMessage* make(MessageType type, uint32_t subscriptionId, uint32_t sequenceNumber,
                                           uint64_t publishTime);
    static constexpr uint64_t cKeptItems = 8;
    // Frees the kept message, its records back to their pools (the library's end; tests).
    static void freeSpare();
    /* The kept data change record, with the cleared item records it came
     * with, appended to the message; null when there is none. */
    DataChangeNotification* takeKeptDataChangeNotification();
    // Made by make: recycled at its last release.
    bool isRecycled() const { return m_recycled; }
    ServerNotificationMessage& operator=(const ServerNotificationMessage&) = delete;

    MessageType getMessageType() const { return m_messageType; }
    uint32_t getSubscriptionId() const { return m_subscriptionId; }
    uint32_t getSequenceNumber() const { return m_sequenceNumber; }
    const DateTimeStruct& getPublishTime() const { return m_publishTime; }
    bool getMoreNotifications() const { return m_moreNotifications; }

    /* Take a record from its pool and append it to the message's chain; null
     * when memory is exhausted. */
    DataChangeNotification* addDataChangeNotification();
    EventNotificationList* addEventNotificationList();
    StatusChangeNotification* addStatusChangeNotification();

    // Values, events and status changes held: what the notification limit counts.
    uint64_t getNotificationCount() const;
    /* The estimate of the message's memory, by the rules of the budgets of
     * queued notifications: cMessageBytes, for every value what its entry
     * was charged while queued (DataValueReport::cEntryBytes and the value's
     * heap bytes), for every event field list its measure(), and for every
     * status change its record. What the retransmission queue's bound in
     * bytes counts. */
    uint64_t measure() const;
    // The message's own share: its record, its chains' heads and the room of its available numbers.
    static constexpr uint64_t cMessageBytes = 256;

    /* Gives every record back to its pool, chain by chain; type, ids, time,
     * flag and the available sequence numbers stay. */
    void clear();

    /* Fills the stack's message for sending: sequence number, publish time
     * and one extension object per record, data changes first, then events,
     * then status changes. Without records (a keep-alive) the notification
     * data stay as they are. A failure clears out and is answered. Only the
     * output is allocated, from the stack's allocator. */
    tagEnumStatusCode getNotificationMessage(OpcUa_NotificationMessage& out,
                                             const std::vector<std::string>& preferredLocales) const;
    /* The same, with the notification data of a message of one data change
     * notification of up to NotificationMessageRoom::cItems values in the
     * room rather than allocated; the caller gives the room back before out
     * is cleared (NotificationMessageRoom::giveBack). */
    tagEnumStatusCode getNotificationMessage(OpcUa_NotificationMessage& out,
                                             const std::vector<std::string>& preferredLocales,
                                             class NotificationMessageRoom* room) const;
    /* Replaces the records with those of a received message (number goes to
     * the value conversions). BadInvalidArgument without a notification data
     * array; unknown or undecoded entries are skipped and logged; a bad entry
     * stops the conversion, the records taken so far stay. */
    tagEnumStatusCode setNotificationMessage(const OpcUa_NotificationMessage& message, unsigned int number);
    /* The available sequence numbers in a new array from the stack's
     * allocator (also for none), which the caller owns. BadOutOfMemory with
     * a null array (count still set). */
    tagEnumStatusCode getAvailableSequenceNumbers(int& count, unsigned int*& numbers) const;

    MessageType m_messageType;
    uint32_t m_subscriptionId;
    uint32_t m_sequenceNumber;
    DateTimeStruct m_publishTime;
    // The subscription had more to send than this message holds.
    bool m_moreNotifications;
    // The sequence numbers the client may still ask to have republished.
    std::vector<uint32_t> m_availableSequenceNumbers;
    ReusableItemChain<DataChangeNotification> m_dataChangeNotifications;
    ReusableItemChain<EventNotificationList> m_eventNotificationLists;
    ReusableItemChain<StatusChangeNotification> m_statusChangeNotifications;
    ServerNotificationMessage* m_pNext;
    ServerNotificationMessage* m_pPrevious;
    // What the message charges the retransmission queue's bytes while that queue keeps it (measure(), taken then).
    uint64_t m_keptBytes;

protected:
    // The last release: a message of make is recycled, any other deleted.
    void releaseMemory() const override;

private:
    void recycle();

    bool m_recycled;
    // Between uses of a recycled message: its first data change record with cleared item records.
    DataChangeNotification* m_keptDataChange;
};

/* Room for the notification data of one sent message in the frame that
 * sends it, in place of three allocations: the data array of one entry,
 * the data change notification and its array of values. Why a frame is
 * enough: the Publish response pointing at it is filled, encoded, sent and
 * deleted in that frame, and the stack keeps nothing of a response once its
 * send returned. The room is taken out of the response (giveBack) before it
 * is cleared or deleted on every way; a message that does not fit gets its
 * data from the stack's allocator as before. */
class OSTRIK_EXPORT NotificationMessageRoom {
public:
    static constexpr size_t cItems = 8;
    NotificationMessageRoom() = default;
    NotificationMessageRoom(const NotificationMessageRoom&) = delete;
    NotificationMessageRoom& operator=(const NotificationMessageRoom&) = delete;
    /* When out's data are the room: the records in it cleared (what they own
     * freed) and out left without data. Otherwise nothing. */
    void giveBack(OpcUa_NotificationMessage& out);

private:
    friend class ServerNotificationMessage;
    OpcUa_ExtensionObject m_entry;
    OpcUa_DataChangeNotification m_dataChange;
    OpcUa_MonitoredItemNotification m_items[cItems];
};

extern OSTRIK_EXPORT SynchedReusableItemServer<DataChangeNotification>* s_DataChangeNotificationServer;
extern OSTRIK_EXPORT SynchedReusableItemServer<StatusChangeNotification>* s_StatusChangeNotificationServer;
extern OSTRIK_EXPORT SynchedReusableItemServer<EventNotificationList>* s_EventNotificationListServer;
extern OSTRIK_EXPORT SynchedReusableItemServer<EventNotificationList::EventFieldList>* s_EventFieldListServer;
extern OSTRIK_EXPORT SynchedReusableItemServer<ValueReport>* s_ValueReportServer;
extern OSTRIK_EXPORT SynchedReusableItemServer<MonitoredItemNotification>* s_MonitoredItemNotificationServer;

#endif
