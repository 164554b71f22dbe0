/*
 * Each run of the periodic action passes the process-wide pool pointers one after the other
 * through a single helper, which tolerates a null pointer.
 */
#include "memoryreleaseaction.h"

#include "core/application/qxevent.h"
#include "core/server/datavaluereport.h"
#include "core/server/servernotificationmessage.h"

namespace {
template <class T>
void trimPool(SynchedReusableItemServer<T>* pool) {
    // A pool may not exist when a round runs; it is passed over and the others still get theirs.
    if (pool != nullptr) pool->trim();
}
}  // namespace

MemoryReleaseAction::MemoryReleaseAction() : NaltoUtil::ScheduledAction(true, Interval) {}

MemoryReleaseAction::~MemoryReleaseAction() {}

void MemoryReleaseAction::execute() {
    trimPool(s_DataValueReportServer);
    trimPool(s_ValueReportServer);
    trimPool(s_MonitoredItemNotificationServer);
    trimPool(s_DataChangeNotificationServer);
    trimPool(s_StatusChangeNotificationServer);
    trimPool(s_EventNotificationListServer);
    trimPool(s_EventFieldListServer);
    trimPool(s_EventServer);
}
