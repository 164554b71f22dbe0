#include "core/client/qxclientmonitoreditem.h"

#include <stdint.h>

#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace {

tagEnumStatusCode postToSelf(QxClientMonitoredItem* item, uint32_t code, uint64_t argument) {
    QxEvent* event = QxEvent::createEvent(item);
    if (event == nullptr) return QxStatus(OpcUa_BadInternalError);
    event->m_typeCode = code;
    event->m_argument1 = argument;
    return QxEventDispatcher::postOrDestroy(event);
}

void releaseItems(QxClientMonitoredItem** items, uint64_t count) {
    if (items == nullptr) return;
    for (uint64_t i = 0; i < count; ++i)
        if (items[i] != nullptr) items[i]->release();
    QxFreeMemory(items);
}

}  // namespace

QxClientMonitoredItem::QxClientMonitoredItem() {}

QxClientMonitoredItem::~QxClientMonitoredItem() {}

tagEnumApiClassType QxClientMonitoredItem::getApiObjectType() const { return ApiClassType_ClientMonitoredItem; }

bool QxClientMonitoredItem::isOfType(tagEnumApiClassType type) const {
    return type == ApiClassType_ClientMonitoredItem;
}

void QxClientMonitoredItem::processEvent(QxEvent* event) {
    if (event == nullptr) return;
    switch (event->m_typeCode) {
        case 200:
            onError_Callback(QxStatus(static_cast<unsigned int>(event->m_argument1)));
            break;
        case 201:
            onStateChange_Callback(event->m_argument1 != 0);
            break;
        default:
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxClientMonitoredItem",
                          "Dropped an event of type " << event->m_typeCode);
            break;
    }
}

tagEnumStatusCode QxClientMonitoredItem::postOnErrorEvent(tagEnumStatusCode status) {
    return postToSelf(this, 200, static_cast<unsigned int>(status));
}

tagEnumStatusCode QxClientMonitoredItem::postOnStateChangeEvent(bool connected) {
    return postToSelf(this, 201, connected ? 1 : 0);
}

tagEnumStatusCode QxClientMonitoredItem::postOutOfSyncEvent(QxClientSession* session,
                                                            QxClientSubscription* subscription,
                                                            const std::set<QxClientMonitoredItem*>& items) {
    if (session == nullptr || subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    QxClientMonitoredItem** array = nullptr;
    uint64_t count = 0;
    if (!items.empty()) {
        array = static_cast<QxClientMonitoredItem**>(QxAllocateMemoryInitialized(items.size() * sizeof(*array)));
        if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        for (QxClientMonitoredItem* item : items) {
            if (item != nullptr) item->addRef();
            array[count++] = item;
        }
    }
    QxEvent* event = QxEvent::createEvent(session);
    if (event == nullptr) {
        releaseItems(array, count);
        return QxStatus(OpcUa_BadInternalError);
    }
    subscription->addRef();
    event->m_typeCode = 202;
    event->m_argument1 = reinterpret_cast<uintptr_t>(subscription);
    event->m_argument2 = count;
    event->m_argument3 = reinterpret_cast<uintptr_t>(array);
    event->m_freeFunction = &QxClientMonitoredItem::freeOutOfSyncEventData;
    return QxEventDispatcher::postOrDestroy(event);
}

void QxClientMonitoredItem::freeOutOfSyncEventData(QxEvent* event) {
    if (event == nullptr || event->m_typeCode != 202) return;
    QxClientSubscription* subscription = reinterpret_cast<QxClientSubscription*>(event->m_argument1);
    QxClientMonitoredItem** items = reinterpret_cast<QxClientMonitoredItem**>(event->m_argument3);
    const uint64_t count = event->m_argument2;
    event->m_argument1 = 0;
    event->m_argument2 = 0;
    event->m_argument3 = 0;
    if (subscription != nullptr) subscription->release();
    releaseItems(items, count);
}

void QxClientMonitoredItem::onError_Callback(tagEnumStatusCode) {}

void QxClientMonitoredItem::onStateChange_Callback(bool) {}
