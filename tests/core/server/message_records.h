/* Reading a server notification message's records in tests: the values of
 * its data change notifications and the events of its event lists, each
 * flattened in message order. */
#ifndef TESTS_CORE_SERVER_MESSAGE_RECORDS_H_
#define TESTS_CORE_SERVER_MESSAGE_RECORDS_H_

#include <vector>

#include "core/server/servernotificationmessage.h"

inline std::vector<const MonitoredItemNotification*> DataRecords(const ServerNotificationMessage& message) {
    std::vector<const MonitoredItemNotification*> out;
    for (const DataChangeNotification* d = message.m_dataChangeNotifications.first(); d != nullptr; d = d->m_pNext)
        for (const MonitoredItemNotification* n = d->m_monitoredItems.first(); n != nullptr; n = n->m_pNext)
            out.push_back(n);
    return out;
}

inline std::vector<const EventNotificationList::EventFieldList*> EventRecords(const ServerNotificationMessage& message) {
    std::vector<const EventNotificationList::EventFieldList*> out;
    for (const EventNotificationList* l = message.m_eventNotificationLists.first(); l != nullptr; l = l->m_pNext)
        for (const EventNotificationList::EventFieldList* e = l->m_events.first(); e != nullptr; e = e->m_pNext)
            out.push_back(e);
    return out;
}

#endif
