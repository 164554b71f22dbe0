/* The monitored item's part in connecting: stand-ins until items are
 * created, changed and deleted on the server through their subscription. */
#include "core/client/qxclientmonitoreditem.h"

#include "opcua_statuscodes.h"

tagEnumStatusCode QxClientMonitoredItem::connect_API() { return QxStatus(OpcUa_BadNotImplemented); }

tagEnumStatusCode QxClientMonitoredItem::setMonitoringMode_API(tagEnumMonitoringMode) {
    return QxStatus(OpcUa_BadNotImplemented);
}

tagEnumStatusCode QxClientMonitoredItem::disconnect_API() { return QxStatus(OpcUa_BadNotImplemented); }

tagEnumStatusCode QxClientMonitoredItem::setMonitoringMode(unsigned long count, QxClientMonitoredItem** items,
                                                           tagEnumMonitoringMode mode) {
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    for (unsigned long i = 0; items != nullptr && i < count; ++i) {
        if (items[i] == nullptr) continue;
        const tagEnumStatusCode status = items[i]->setMonitoringMode_API(mode);
        if (QxStatusIsBad(status) && !QxStatusIsBad(result)) result = status;
    }
    return result;
}
