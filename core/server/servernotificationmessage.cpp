#include "servernotificationmessage.h"

// ---------------------------------------------------------------- MonitoredItemNotification

MonitoredItemNotification::MonitoredItemNotification() : m_clientHandle(0), m_pNext(nullptr), m_pPrevious(nullptr) {}

void MonitoredItemNotification::clear() {
    m_dataValue.clear();
    m_diagnosticInfo.clear();
    m_clientHandle = 0;
}

// ---------------------------------------------------------------- DataChangeNotification

DataChangeNotification::DataChangeNotification() : m_pNext(nullptr), m_pPrevious(nullptr) {}

DataChangeNotification::~DataChangeNotification() { clear(); }

MonitoredItemNotification* DataChangeNotification::addMonitoredItemNotification() {
    MonitoredItemNotification* item =
        SynchedReusableItemServer<MonitoredItemNotification>::take(s_MonitoredItemNotificationServer);
    if (item != nullptr) m_monitoredItems.append(item);
    return item;
}

void DataChangeNotification::clear() {
    SynchedReusableItemServer<MonitoredItemNotification>::giveBackChain(s_MonitoredItemNotificationServer,
                                                                        m_monitoredItems.detach());
}

// ---------------------------------------------------------------- StatusChangeNotification

StatusChangeNotification::StatusChangeNotification()
    : m_status(QxStatus(OpcUa_Good)), m_pNext(nullptr), m_pPrevious(nullptr) {}

void StatusChangeNotification::clear() {
    m_diagnosticInfo.clear();
    m_status = QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- ValueReport

ValueReport::ValueReport() : m_status(QxStatus(OpcUa_Good)), m_pNext(nullptr), m_pPrevious(nullptr) {}

void ValueReport::clear() {
    m_value.clear();
    m_status = QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- EventNotificationList

EventNotificationList::EventFieldList::EventFieldList() : m_clientHandle(0), m_pNext(nullptr), m_pPrevious(nullptr) {}

EventNotificationList::EventFieldList::~EventFieldList() { clear(); }

ValueReport* EventNotificationList::EventFieldList::addValueReport() {
    ValueReport* report = SynchedReusableItemServer<ValueReport>::take(s_ValueReportServer);
    if (report != nullptr) m_fields.append(report);
    return report;
}

void EventNotificationList::EventFieldList::clear() {
    SynchedReusableItemServer<ValueReport>::giveBackChain(s_ValueReportServer, m_fields.detach());
    m_clientHandle = 0;
}

EventNotificationList::EventNotificationList() : m_pNext(nullptr), m_pPrevious(nullptr) {}

EventNotificationList::~EventNotificationList() { clear(); }

EventNotificationList::EventFieldList* EventNotificationList::addEventFieldList() {
    EventFieldList* list = SynchedReusableItemServer<EventFieldList>::take(s_EventFieldListServer);
    if (list != nullptr) m_events.append(list);
    return list;
}

void EventNotificationList::clear() {
    // Giving the chain back clears each list, which returns its value reports.
    SynchedReusableItemServer<EventFieldList>::giveBackChain(s_EventFieldListServer, m_events.detach());
}

ServerNotificationMessage::ServerNotificationMessage(MessageType type, uint32_t subscriptionId,
                                                     uint32_t sequenceNumber, uint64_t publishTime)
    : m_messageType(type),
      m_subscriptionId(subscriptionId),
      m_sequenceNumber(sequenceNumber),
      m_publishTime(publishTime),
      m_pNext(nullptr),
      m_pPrevious(nullptr) {}

ServerNotificationMessage::~ServerNotificationMessage() {
    m_dataChanges.clear();
    m_events.clear();
    m_statusChange.clear();
}
