/*
 * Event notifications are set up, read and changed here, and events are reported into the server,
 * each by one traced core call. The four notification functions share operationServerEventApi,
 * which checks the pointers, resolves the handle by its class code and runs a lambda.
 * QxSIBaseEventReport does its own checks because it accepts two classes of object. Past the null
 * status check, every path ends in finishServerEventApi, so the status is written and traced
 * together and the function returns 0.
 */
#include "capi/QxServerEventApi.h"

#include "capi/QxFlatShapes.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxserverbaseeventnotification.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/valuestruct.h"

namespace {

// The report uses this name as well, so trace records about a QxServerBaseEvent also carry it.
constexpr const char* cClassServerEventApi = "BaseEventNotification";
typedef QxServerBaseEventNotification Notification;

unsigned int finishServerEventApi(const char* method, unsigned int* status, unsigned int answer) {
    *status = answer;
    QxApiTrace::result(cClassServerEventApi, method, answer);
    return 0;
}

/* The entry record, then the null answers: a null status pointer is
 * returned, a null handle or one of another class written. */
template <typename F>
unsigned int operationServerEventApi(const char* method, void* handle, unsigned int* status, F call) {
    QxApiTrace::entry(cClassServerEventApi, method);
    if (status == nullptr) return OpcUa_BadInvalidArgument;
    Notification* notification = QxHandles::ofCode<Notification>(handle, ApiClassType_ServerBaseEventNotification);
    if (notification == nullptr) return finishServerEventApi(method, status, QxHandles::refusal(handle, OpcUa_BadInvalidArgument));
    // The lambda has finished by the time finishServerEventApi runs, so *status is written after
    // the core call and not during it.
    return finishServerEventApi(method, status, QxFlat::code(call(notification)));
}

}  // namespace

unsigned int QxSBaseEventNotificationInit(void* notification, const NodeIdStruct* eventType, unsigned int* status) {
    return operationServerEventApi("init", notification, status, [&](Notification* n) { return n->init_API(eventType); });
}

unsigned int QxSBaseEventNotificationSetProperty(void* notification, const QualifiedNameStruct* name,
                                                 const ValueStruct* value, unsigned int* status) {
    return operationServerEventApi("setProperty", notification, status,
                     [&](Notification* n) { return n->setProperty_API(name, value); });
}

unsigned int QxSBaseEventNotificationGetProperty(void* notification, const QualifiedNameStruct* name,
                                                 ValueStruct* value, unsigned int* status) {
    return operationServerEventApi("getProperty", notification, status,
                     [&](Notification* n) { return n->getProperty_API(name, value); });
}

unsigned int QxSBaseEventNotificationRemoveProperty(void* notification, const QualifiedNameStruct* name,
                                                    unsigned int* status) {
    return operationServerEventApi("removeProperty", notification, status,
                     [&](Notification* n) { return n->removeProperty_API(name); });
}

unsigned int QxSIBaseEventReport(void* event, const NodeIdStruct* nodeId, unsigned int* status) {
    const char* method = "report";
    QxApiTrace::entry(cClassServerEventApi, method);
    if (status == nullptr) return OpcUa_BadInvalidArgument;
    // The class is checked before anything is made.
    QxServerBaseEvent* baseEvent = QxHandles::ofCode<QxServerBaseEvent>(event, ApiClassType_ServerBaseEvent);
    // Tried only when the first lookup gave null, so past the next check exactly one of the two
    // pointers is set. The choice between the two report_API calls below relies on that.
    Notification* notification =
        baseEvent == nullptr ? QxHandles::ofCode<Notification>(event, ApiClassType_ServerBaseEventNotification)
                             : nullptr;
    if (baseEvent == nullptr && notification == nullptr)
        return finishServerEventApi(method, status, QxHandles::refusal(event, OpcUa_BadInvalidArgument));
    // Made when missing, under the type dependency lock (instance() takes it).
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return finishServerEventApi(method, status, OpcUa_BadInternalError);
    // No node (a null NodeId or one that names none): the Server object takes the event.
    KwCmnPointer<QxServerBaseNode> node;
    // Skipping the lookup leaves node null, the same state as a lookup that finds nothing, and
    // report_API receives that null as its node.
    if (nodeId != nullptr) node = root->getNodeInternal(nodeId);
    // root and node stay in scope through this call, so the raw pointer from node.get() is used
    // while node still holds it.
    const tagEnumStatusCode answer =
        baseEvent != nullptr ? baseEvent->report_API(node.get()) : notification->report_API(node.get());
    return finishServerEventApi(method, status, QxFlat::code(answer));
}
