/* The answer to a Publish request, sent on "Qx:Global Worker Thread": the
 * Publish response with its notification message, the available sequence
 * numbers and the acknowledgement results, or a ServiceFault. */
#include <atomic>
#include <string>
#include <vector>

#include "core/server/publishrequestqueue.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserversession.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "qx_enumeration_tables.h"

namespace {

const char* const cSource = "ServerPublishWorkItem";

#define WORKITEM_LOG(level, ...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSource, __VA_ARGS__)

const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

bool IsBad(tagEnumStatusCode status) { return QxStatusIsBad(status); }

std::atomic<ServerPublishWorkItem::Sender> s_sender{nullptr};

// "Service Publish (end) took <n>ms: <status>": Warning above 499 ms, Info otherwise.
void LogEndTiming(unsigned int startTick, tagEnumStatusCode status) {
    const unsigned int took = NaltoUtil::Timer::currentTickCount() - startTick;
    const char* service = QxGetEnumServiceTypeString(ServiceType_Publish);
    NALTO_LOG_SRC(took > 499 ? NaltoUtil::TraceLevel::Warning : NaltoUtil::TraceLevel::Info,
                  NaltoUtil::TraceGroup::Core, cSource,
                  "Service " << (service != nullptr ? service : "") << " (end) took " << took << "ms: "
                             << StatusName(status));
}

/* The least conversion of a message into its wire form that Publish needs
 * until the notification messages convert themselves: the sequence number,
 * the time, the data changes and the timeout's status change. */
OpcUa_ExtensionObject* NewNotification(OpcUa_NotificationMessage& out, OpcUa_EncodeableType* type, void*& body) {
    body = nullptr;
    if (OpcUa_EncodeableObject_Create(type, &body) != OpcUa_Good || body == nullptr) return nullptr;
    OpcUa_ExtensionObject& object = out.NotificationData[out.NoOfNotificationData++];
    object.TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    object.TypeId.NodeId.Identifier.Numeric = type->BinaryEncodingTypeId;
    object.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    object.Body.EncodeableObject.Type = type;
    object.Body.EncodeableObject.Object = body;
    return &object;
}

}  // namespace

tagEnumStatusCode ConvertNotificationMessage(const ServerNotificationMessage& message, OpcUa_NotificationMessage& out,
                                             const std::vector<std::string>& locales) {
    out.SequenceNumber = message.getSequenceNumber();
    out.PublishTime = OpcUa_DateTime_UtcNow();
    const uint64_t items = message.m_dataChanges.m_monitoredItems.count();
    const bool timeout = message.getMessageType() == ServerNotificationMessage::Timeout;
    const int count = (items > 0 ? 1 : 0) + (timeout ? 1 : 0);
    if (count == 0) return QxStatus(OpcUa_Good);
    out.NotificationData =
        static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_ExtensionObject)));
    if (out.NotificationData == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (int i = 0; i < count; ++i) OpcUa_ExtensionObject_Initialize(&out.NotificationData[i]);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (items > 0) {
        void* body = nullptr;
        if (items > 0x7FFFFFFFu / sizeof(OpcUa_MonitoredItemNotification) ||
            NewNotification(out, &OpcUa_DataChangeNotification_EncodeableType, body) == nullptr)
            return QxStatus(OpcUa_BadOutOfMemory);
        OpcUa_DataChangeNotification* changes = static_cast<OpcUa_DataChangeNotification*>(body);
        changes->MonitoredItems = static_cast<OpcUa_MonitoredItemNotification*>(
            OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(items * sizeof(OpcUa_MonitoredItemNotification))));
        if (changes->MonitoredItems == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        for (MonitoredItemNotification* item = message.m_dataChanges.m_monitoredItems.first();
             item != nullptr && !IsBad(status); item = item->m_pNext) {
            OpcUa_MonitoredItemNotification& target = changes->MonitoredItems[changes->NoOfMonitoredItems++];
            OpcUa_MonitoredItemNotification_Initialize(&target);
            target.ClientHandle = item->m_clientHandle;
            status = item->m_dataValue.get(target.Value, locales);
        }
    }
    if (timeout && !IsBad(status)) {
        void* body = nullptr;
        if (NewNotification(out, &OpcUa_StatusChangeNotification_EncodeableType, body) == nullptr)
            return QxStatus(OpcUa_BadOutOfMemory);
        static_cast<OpcUa_StatusChangeNotification*>(body)->Status =
            static_cast<OpcUa_StatusCode>(message.m_statusChange.m_status);
    }
    return status;
}

namespace {

tagEnumStatusCode AvailableSequenceNumbers(const ServerNotificationMessage& message, int& count,
                                           unsigned int*& array) {
    count = static_cast<int>(message.m_availableSequenceNumbers.size());
    array = static_cast<unsigned int*>(OpcUa_Memory_Alloc(
        static_cast<OpcUa_UInt32>((message.m_availableSequenceNumbers.size() + 1) * sizeof(unsigned int))));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < message.m_availableSequenceNumbers.size(); ++i)
        array[i] = message.m_availableSequenceNumbers[i];
    return QxStatus(OpcUa_Good);
}

}  // namespace

void ServerPublishWorkItem::setSender(Sender sender) { s_sender = sender; }

ServerPublishWorkItem::ServerPublishWorkItem(ServerNotificationMessage* message, ServerPublishRequest* request)
    : m_message(message), m_request(request), m_status(QxStatus(OpcUa_Good)) {
    setName("ServerPublish");
}

ServerPublishWorkItem::ServerPublishWorkItem(ServerPublishRequest* request, tagEnumStatusCode status)
    : m_request(request), m_status(status) {
    setName("ServerPublish");
}

ServerPublishWorkItem::~ServerPublishWorkItem() {
    delete m_request;
    m_message = nullptr;
}

void ServerPublishWorkItem::execute() {
    if (m_request == nullptr) {
        WORKITEM_LOG(Error, "The publish work item was provided with a NULL publish request");
        return;
    }
    const Sender sender = s_sender.load();
    if (sender != nullptr) {
        sender(m_request, m_message.get(), m_status);
        return;
    }
    if (m_message.isNull()) sendFaultyPublishResponse();
    else sendPublishResponse();
}

void ServerPublishWorkItem::sendFaultyPublishResponse() {
    if (m_request != nullptr) m_request->endResponseWithFault(m_status);
}

void ServerPublishWorkItem::sendPublishResponse() {
    if (m_request == nullptr || m_message.isNull()) return;
    KwCmnPointer<QxServerSession> session = m_request->getSessionOfContext();
    if (session.isNull()) {
        WORKITEM_LOG(Error, "The session provided with the publish request is no longer valid");
        return;
    }
    NaltoUtil::SyncLock guard(session->getLock());
    // A closed session cancelled this call with the others it had open: nothing more to say.
    if (!session->isActivated()) return;
    const unsigned int startTick = NaltoUtil::Timer::currentTickCount();
    ServerNotificationMessage& message = *m_message;

    void* record = nullptr;
    OpcUa_EncodeableType* responseType = nullptr;
    tagEnumStatusCode status = FoundationStack::serverBeginSendResponse(m_request->m_endpointHandle,
                                                                        m_request->m_stackContext, &record,
                                                                        &responseType);
    if (IsBad(status) || record == nullptr || responseType == nullptr) {
        if (!IsBad(status)) status = QxStatus(OpcUa_BadInternalError);
        WORKITEM_LOG(Error, "The publish response could not be prepared by the stack: " << StatusName(status));
        if (record != nullptr && responseType != nullptr) OpcUa_EncodeableObject_Delete(responseType, &record);
        LogEndTiming(startTick, status);
        return;
    }
    OpcUa_PublishResponse* response = static_cast<OpcUa_PublishResponse*>(record);
    response->ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
    response->ResponseHeader.RequestHandle = m_request->m_requestHandle;
    response->ResponseHeader.ServiceResult = OpcUa_Good;

    int available = 0;
    unsigned int* numbers = nullptr;
    status = AvailableSequenceNumbers(message, available, numbers);
    if (IsBad(status)) {
        WORKITEM_LOG(Error, "Failed to get the sequence number of the retransmission queue: " << StatusName(status));
        OpcUa_EncodeableObject_Delete(responseType, &record);
        return;
    }
    response->NoOfAvailableSequenceNumbers = available;
    response->AvailableSequenceNumbers = numbers;

    std::vector<tagEnumStatusCode>& results = m_request->getAcknowledgementResults();
    if (!results.empty()) {
        response->Results = static_cast<OpcUa_StatusCode*>(
            OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(results.size() * sizeof(OpcUa_StatusCode))));
        if (response->Results == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
            WORKITEM_LOG(Error, "Failed to allocate data for results array. Number of items = " << results.size());
            WORKITEM_LOG(Error, "Failed to send publish response: " << StatusName(status));
            OpcUa_EncodeableObject_Delete(responseType, &record);
            LogEndTiming(startTick, status);
            return;
        }
        for (size_t i = 0; i < results.size(); ++i)
            response->Results[i] = static_cast<OpcUa_StatusCode>(results[i]);
        response->NoOfResults = static_cast<OpcUa_Int32>(results.size());
    }
    response->SubscriptionId = message.getSubscriptionId();
    response->MoreNotifications = OpcUa_False;

    status = ConvertNotificationMessage(message, response->NotificationMessage, session->getPreferredLocales());
    if (IsBad(status)) {
        WORKITEM_LOG(Error, "Failed to get notifications: " << StatusName(status));
        OpcUa_EncodeableObject_Delete(responseType, &record);
        LogEndTiming(startTick, status);
        return;
    }
    const unsigned int sequenceNumber = response->NotificationMessage.SequenceNumber;
    WORKITEM_LOG(Debug, "Sending publish response with sequence number " << sequenceNumber << " for Subscription "
                                                                          << message.getSubscriptionId());
    status = FoundationStack::serverEndSendResponse(m_request->m_endpointHandle, m_request->m_stackContext, record,
                                                    responseType);
    if (IsBad(status)) {
        WORKITEM_LOG(Error, "Failed to send publish response: " << StatusName(status));
    } else {
        KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
        if (!diagnostics.isNull())
            diagnostics->onNotificationMessagePublished(session->getSessionId(), message.getSubscriptionId(),
                                                        message.m_dataChanges.m_monitoredItems.count(),
                                                        message.m_events.m_events.count(), sequenceNumber);
    }
    OpcUa_EncodeableObject_Delete(responseType, &record);
    LogEndTiming(startTick, status);
}
