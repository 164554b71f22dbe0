/* The pooled records of the server's notification messages: data change
 * notifications with their monitored item notifications, event notification
 * lists with their event field lists and value reports, and status change
 * notifications. Each record type has its own process-wide pool; clearing a
 * list record gives its items back to their pool as one chain. */
#ifndef SERVERNOTIFICATIONMESSAGE_H_
#define SERVERNOTIFICATIONMESSAGE_H_

#include <stdint.h>

#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/valuestruct.h"
#include "ostrik_export.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"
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
        // Gives the value reports back to s_ValueReportServer; client handle 0.
        void clear();

        uint32_t m_clientHandle;
        ReusableItemChain<ValueReport> m_fields;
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

extern OSTRIK_EXPORT SynchedReusableItemServer<DataChangeNotification>* s_DataChangeNotificationServer;
extern OSTRIK_EXPORT SynchedReusableItemServer<StatusChangeNotification>* s_StatusChangeNotificationServer;
extern OSTRIK_EXPORT SynchedReusableItemServer<EventNotificationList>* s_EventNotificationListServer;
extern OSTRIK_EXPORT SynchedReusableItemServer<EventNotificationList::EventFieldList>* s_EventFieldListServer;
extern OSTRIK_EXPORT SynchedReusableItemServer<ValueReport>* s_ValueReportServer;
extern OSTRIK_EXPORT SynchedReusableItemServer<MonitoredItemNotification>* s_MonitoredItemNotificationServer;

#endif
