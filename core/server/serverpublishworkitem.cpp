/* The answer to a Publish request, sent on "Qx:Global Worker Thread": the
 * Publish response with its notification message, the available sequence
 * numbers and the acknowledgement results, or a ServiceFault. */
#include <atomic>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "core/server/keptworkitems.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserversession.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/serverresponserecord.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "qx_enumeration_tables.h"
#include "core/types/stackarray.h"

namespace {

const char* const cSource = "ServerPublishWorkItem";

#define WORKITEM_LOG(level, ...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSource, __VA_ARGS__)

const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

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

namespace {
// At most four, whatever the number of sessions.
KeptWorkItems<ServerPublishWorkItem, 4> g_keptItems;
}  // namespace

ServerPublishWorkItem* ServerPublishWorkItem::make(ServerNotificationMessage* message, ServerPublishRequest* request) {
    ServerPublishWorkItem* item = g_keptItems.take();
    if (item == nullptr) return new (std::nothrow) ServerPublishWorkItem(message, request);
    item->m_message = message;
    item->m_request = request;
    item->m_status = QxStatus(OpcUa_Good);
    return item;
}

ServerPublishWorkItem* ServerPublishWorkItem::make(ServerPublishRequest* request, tagEnumStatusCode status) {
    ServerPublishWorkItem* item = g_keptItems.take();
    if (item == nullptr) return new (std::nothrow) ServerPublishWorkItem(request, status);
    item->m_request = request;
    item->m_status = status;
    return item;
}

void ServerPublishWorkItem::finished() {
    // Emptied before it is kept: nothing of the item is touched afterwards.
    ServerPublishRequest* request = m_request;
    m_request = nullptr;
    KwCmnPointer<ServerNotificationMessage> message(std::move(m_message));
    // A kept item must not hold its subscription's counts: the next answer
    // made from it may be a fault that sets none.
    std::shared_ptr<QxSubscriptionPublishCounts> counts(std::move(m_publishCounts));
    delete request;
    message = nullptr;
    counts = nullptr;
    if (!g_keptItems.keep(this)) delete this;
}

size_t ServerPublishWorkItem::keptCount() { return g_keptItems.count(); }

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

namespace {
/* Unlinks an answered Publish call from its session's list of Publish calls
 * when it goes out of scope, under the session lock that the answer holds:
 * declared after that lock's guard, it runs before the lock is let go and
 * after a claim made later has put back what it did not send. A call still
 * attached stays listed, for a close to find; its destructor unlinks it. */
class UnlistWhenAnswered {
public:
    UnlistWhenAnswered(QxServerSession& session, ServerPublishRequest& request)
        : m_session(session), m_request(request) {}
    ~UnlistWhenAnswered() {
        if (!m_request.hasStackContext()) m_session.unlistPublishCall(&m_request);
    }
    UnlistWhenAnswered(const UnlistWhenAnswered&) = delete;
    UnlistWhenAnswered& operator=(const UnlistWhenAnswered&) = delete;

private:
    QxServerSession& m_session;
    ServerPublishRequest& m_request;
};
}  // namespace

void ServerPublishWorkItem::sendFaultyPublishResponse() {
    if (m_request == nullptr) return;
    KwCmnPointer<QxServerSession> session = m_request->getSessionOfContext();
    if (session.isNull()) return;  // nothing to answer through without a session
    NaltoUtil::SyncLock guard(session->getLock());
    UnlistWhenAnswered unlist(*session, *m_request);
    m_request->endResponseWithFault(m_status);
}

void ServerPublishWorkItem::sendPublishResponse() {
    if (m_request == nullptr || m_message.isNull()) return;
    KwCmnPointer<QxServerSession> session = m_request->getSessionOfContext();
    if (session.isNull()) {
        WORKITEM_LOG(Error, "The session provided with the publish request is no longer valid");
        return;
    }
    NaltoUtil::SyncLock guard(session->getLock());
    UnlistWhenAnswered unlist(*session, *m_request);
    /* A closed session cancelled this call with the others it had open, and
     * a call taken back (a Cancel) has nobody left to answer: nothing more
     * to say. */
    if (!session->isActivated() || !m_request->hasStackContext()) return;
    const unsigned int startTick = NaltoUtil::Timer::currentTickCount();
    ServerNotificationMessage& message = *m_message;
    if (ServerResponseSinkInstalled()) {
        // A test's recording sink takes the response instead of the stack, as for the other services.
        ServerResponseRecord record = TakeServerResponse(*m_request);
        record.status = QxStatus(OpcUa_Good);
        record.statusCodes = m_request->getAcknowledgementResults();
        DeliverServerResponse(record);
        LogEndTiming(startTick, record.status);
        return;
    }

    /* Claimed under the session's lock, as every claim of a Publish is; what
     * is left when the claim goes (a response that could not be made) stays
     * attached, as before. */
    ServerEndpointContext::Claim claim(*m_request);
    if (!claim) return;
    void*& call = claim.call();
    void* record = nullptr;
    OpcUa_EncodeableType* responseType = nullptr;
    tagEnumStatusCode status =
        FoundationStack::serverBeginSendResponse(m_request->m_endpointHandle, call, &record, &responseType);
    if (QxStatusIsBad(status) || record == nullptr || responseType == nullptr) {
        if (!QxStatusIsBad(status)) status = QxStatus(OpcUa_BadInternalError);
        WORKITEM_LOG(Error, "The publish response could not be prepared by the stack: " << StatusName(status));
        if (record != nullptr && responseType != nullptr) FoundationStack::serverDeleteResponse(m_request->m_endpointHandle, responseType, record);
        /* Its record found no memory: a fault needs none, and the client
         * hears why instead of waiting for an answer that never comes. */
        if (static_cast<unsigned int>(status) == OpcUa_BadOutOfMemory)
            FoundationStack::serverEndResponseWithFault(ServiceType_Publish, m_request->getSessionOfContext().get(),
                                                        m_request->m_endpointHandle, call,
                                                        m_request->m_requestHandle, status);
        LogEndTiming(startTick, status);
        return;
    }
    OpcUa_PublishResponse* response = static_cast<OpcUa_PublishResponse*>(record);
    response->ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
    response->ResponseHeader.RequestHandle = m_request->m_requestHandle;
    response->ResponseHeader.ServiceResult = OpcUa_Good;

    /* The response borrows what this frame and the message hold rather than
     * copies of them: the notification data (NotificationMessageRoom), the
     * acknowledgement results of a few acknowledgements, and the message's
     * available sequence numbers. Safe because the response is filled,
     * encoded, sent and deleted in this frame under the session's lock, the
     * stack keeps nothing of it once its send returned, and the numbers are
     * written only under that lock (endPublishRequest) before the message is
     * handed to this work item. Everything borrowed is taken out of the
     * response before it is deleted, on every way (deleteResponse). */
    NotificationMessageRoom room;
    static constexpr size_t cResultsRoom = 8;
    OpcUa_StatusCode resultsRoom[cResultsRoom];
    static_assert(std::is_same<OpcUa_UInt32, uint32_t>::value, "sequence numbers lent as they are kept");
    // An empty list is still sent as an array (of none), as a copy of it was.
    OpcUa_UInt32 noNumbers[1] = {0};
    auto deleteResponse = [&]() {
        room.giveBack(response->NotificationMessage);
        if (response->Results == resultsRoom) {
            response->Results = nullptr;
            response->NoOfResults = 0;
        }
        response->AvailableSequenceNumbers = nullptr;
        response->NoOfAvailableSequenceNumbers = 0;
        FoundationStack::serverDeleteResponse(m_request->m_endpointHandle, responseType, record);
    };

    const std::vector<uint32_t>& numbers = message.m_availableSequenceNumbers;
    if (numbers.size() > static_cast<size_t>(std::numeric_limits<OpcUa_Int32>::max())) {
        status = QxStatus(OpcUa_BadOutOfMemory);
        WORKITEM_LOG(Error, "Failed to get the sequence number of the retransmission queue: " << StatusName(status));
        deleteResponse();
        return;
    }
    response->NoOfAvailableSequenceNumbers = static_cast<OpcUa_Int32>(numbers.size());
    response->AvailableSequenceNumbers =
        numbers.empty() ? noNumbers : const_cast<OpcUa_UInt32*>(numbers.data());

    std::vector<tagEnumStatusCode>& results = m_request->getAcknowledgementResults();
    if (!results.empty()) {
        response->Results = results.size() <= cResultsRoom
                                ? resultsRoom
                                : static_cast<OpcUa_StatusCode*>(StackArrayAlloc(results.size(), sizeof(OpcUa_StatusCode)));
        if (response->Results == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
            WORKITEM_LOG(Error, "Failed to allocate data for results array. Number of items = " << results.size());
            WORKITEM_LOG(Error, "Failed to send publish response: " << StatusName(status));
            deleteResponse();
            LogEndTiming(startTick, status);
            return;
        }
        for (size_t i = 0; i < results.size(); ++i)
            response->Results[i] = static_cast<OpcUa_StatusCode>(results[i]);
        response->NoOfResults = static_cast<OpcUa_Int32>(results.size());
    }
    response->SubscriptionId = message.getSubscriptionId();
    response->MoreNotifications = message.getMoreNotifications() ? OpcUa_True : OpcUa_False;

    status = message.getNotificationMessage(response->NotificationMessage, session->getPreferredLocales(), &room);
    if (QxStatusIsBad(status)) {
        WORKITEM_LOG(Error, "Failed to get notifications: " << StatusName(status));
        deleteResponse();
        LogEndTiming(startTick, status);
        return;
    }
    const unsigned int sequenceNumber = response->NotificationMessage.SequenceNumber;
    WORKITEM_LOG(Debug, "Sending publish response with sequence number " << sequenceNumber << " for Subscription "
                                                                          << message.getSubscriptionId());
    // A response beyond the client's bound goes out as a fault in its place; the message stays retransmittable.
    const tagEnumStatusCode fits =
        FoundationStack::checkResponseSize(session.get(), m_request->m_endpointHandle, record, responseType);
    if (QxStatusIsBad(fits)) {
        deleteResponse();
        FoundationStack::serverEndResponseWithFault(m_request->m_serviceType, session.get(),
                                                    m_request->m_endpointHandle, call, m_request->m_requestHandle,
                                                    fits);
        LogEndTiming(startTick, fits);
        return;
    }
    status = FoundationStack::serverEndSendResponse(m_request->m_endpointHandle, call, record, responseType);
    if (QxStatusIsBad(status)) {
        WORKITEM_LOG(Error, "Failed to send publish response: " << StatusName(status));
    } else {
        KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
        if (!diagnostics.isNull())
            diagnostics->notificationMessagePublished(m_publishCounts.get(), session->registeredSessionId(),
                                                      message.getSubscriptionId(),
                                                      message.m_dataChangeNotifications.count(),
                                                      message.m_eventNotificationLists.count(), sequenceNumber);
    }
    deleteResponse();
    LogEndTiming(startTick, status);
}
