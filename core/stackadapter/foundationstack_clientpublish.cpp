/* The client's Publish pipeline: sending a Publish request with the
 * session's acknowledgements, turning its answer (on the stack's receive
 * thread) into a work item for the session's work-item thread, and there
 * handing the message to the session, reacting to the server's special
 * answers and sending the follow-up request. Republish answers take the
 * same work item and never touch the outstanding count.
 *
 * Every Publish request holds one reference on its session from before the
 * begin call until its answer has been queued: the answer may arrive on a
 * receive thread before the begin call has returned. The outstanding count
 * is raised by whoever sends a request and lowered by its answer unless a
 * follow-up takes its place. No lock of the session is held while a request
 * is sent or an answer queued. */
#include <stdint.h>

#include <atomic>
#include <new>
#include <sstream>
#include <vector>

#include "clientservicecall.h"
#include "core/client/qxclientsubscription.h"
#include "core/server/servernotificationmessage.h"
#include "nalto_workitem.h"
#include "opcua_encodeableobject.h"
#include "opcua_standardstatus.h"

using namespace ClientServiceCall;

#define PUBLISH_ITEM_LOG(level, text) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, "ClientSubscriptionMonitor", text)

namespace {

std::atomic<uint64_t> s_publishRequestCounter{0};
std::atomic<uint32_t> s_republishRequestCounter{0};

// The session's name for a log text.
std::string NameOf(QxClientSession* session) { return session != nullptr ? session->getName() : std::string(); }

// The decoded answer, deleted with its type on every way out.
struct Answer {
    Answer(OpcUa_Void* r, OpcUa_EncodeableType* t) : response(r), type(t) {}
    ~Answer() {
        if (response == nullptr) return;
        if (type != nullptr) {
            OpcUa_EncodeableObject_Delete(type, &response);
        } else {
            // Without its type the record cannot be read or cleared; only its memory goes.
            OpcUa_Memory_Free(response);
        }
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    bool is(const OpcUa_EncodeableType& other) const {
        return response != nullptr && type != nullptr && type->TypeId == other.TypeId;
    }
    OpcUa_Void* response;
    OpcUa_EncodeableType* type;
};

// What a Republish request carries to its answer: the session (one reference) and the subscription id.
struct RepublishRecord {
    KwCmnPointer<QxClientSession> session;
    unsigned int subscriptionId;
};

unsigned int DataCount(const ServerNotificationMessage& message) {
    unsigned int count = 0;
    for (DataChangeNotification* d = message.m_dataChangeNotifications.first(); d != nullptr; d = d->m_pNext)
        count += static_cast<unsigned int>(d->m_monitoredItems.count());
    return count;
}

unsigned int EventCount(const ServerNotificationMessage& message) {
    unsigned int count = 0;
    for (EventNotificationList* e = message.m_eventNotificationLists.first(); e != nullptr; e = e->m_pNext)
        count += static_cast<unsigned int>(e->m_events.count());
    return count;
}

/* The available numbers of a Publish answer for a Debug record: the first
 * cShownAvailableNumbers of them and how many more there are. */
constexpr size_t cShownAvailableNumbers = 32;

std::string AvailableNumbersText(const OpcUa_UInt32* numbers, size_t count) {
    std::ostringstream text;
    const size_t shown = count < cShownAvailableNumbers ? count : cShownAvailableNumbers;
    for (size_t i = 0; i < shown; ++i) text << ' ' << numbers[i];
    if (count > shown) text << " ... (" << count - shown << " more)";
    return text.str();
}

}  // namespace

/* One Publish or Republish answer on its way to the session's work-item
 * thread; it holds its session with one reference. */
class PublishResponseWorkItem : public NaltoUtil::WorkItem {
public:
    PublishResponseWorkItem() { setName("PublishResponse"); }
    ~PublishResponseWorkItem() override { QxFreeMemory(availableSequenceNumbers); }
    void rename(const char* name) { setName(name); }
    void execute() override;
    /* The answer's notification message into `message`, with the answer's
     * subscription id and sequence number whatever the fill left; no data is a
     * keep-alive. */
    void takeNotificationMessage(const OpcUa_NotificationMessage& notification, unsigned int subscriptionId);

    unsigned int* availableSequenceNumbers = nullptr;
    int availableCount = 0;
    ServerNotificationMessage message;
    tagEnumStatusCode status = Good();
    KwCmnPointer<QxClientSession> session;
    bool republished = false;
    /* The server failed the request: a ServiceFault, a bad service result,
     * an answer naming no subscription, or one of another service. A failure
     * of the channel (no answer at all) is not one: it comes after the
     * request's time-out, or ends the connection. */
    bool serverFailed = false;

private:
    void lostAllSubscriptions();
    void backOff();
};

// ---------------------------------------------------------------- sending Publish

tagEnumStatusCode FoundationStack::clientBeginPublish(QxClientSession* session, int acknowledgementCount,
                                                      const OpcUa_SubscriptionAcknowledgement* acknowledgements) {
    if (session == nullptr) {
        CLIENT_SERVICE_LOG(Debug, "NULL session provided as parameter.");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (acknowledgementCount < 0 || (acknowledgementCount > 0 && acknowledgements == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    if (!session->isConnected_API()) {
        CLIENT_SERVICE_LOG(Debug, "Session is not connected. Cannot begin publish request.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    RequestHeader header;
    tagEnumStatusCode status = initHeader(header.h, session, ServiceType_Publish);
    if (QxStatusIsBad(status)) {
        CLIENT_SERVICE_LOG(Error, "Failed to set authentication token in the request header: " << StatusName(status));
        return status;
    }
    KwCmnPointer<SecureChannel> channel;
    OpcUa_Channel handle = occupyClientChannel(session, channel);
    if (handle == nullptr) {
        releaseClientChannel(channel, handle);
        return QxStatus(OpcUa_BadInvalidState);
    }
    const uint64_t number = ++s_publishRequestCounter;
    header.h.RequestHandle = static_cast<OpcUa_UInt32>(number);
    CLIENT_SERVICE_LOG(Info, "Begin publish # " << number);
    // The answer may run on a receive thread before the call returns: the request's reference comes first.
    session->addRef();
    status = QxStatus(s_clientStackApi.beginPublish(handle, &header.h, acknowledgementCount, acknowledgements,
                                                    &FoundationStack::clientPublishCallback, session));
    if (QxStatusIsBad(status)) session->release();  // no answer will come for it
    releaseClientChannel(channel, handle);
    clientDoneServerRequest(session, status);
    return status;
}

// ---------------------------------------------------------------- receiving Publish

OpcUa_StatusCode FoundationStack::clientPublishCallback(OpcUa_Channel, OpcUa_Void* response,
                                                        OpcUa_EncodeableType* responseType, OpcUa_Void* callbackData,
                                                        OpcUa_StatusCode status) {
    Answer answer(response, responseType);
    PublishResponseWorkItem* item = new (std::nothrow) PublishResponseWorkItem();
    QxClientSession* session = static_cast<QxClientSession*>(callbackData);
    if (session == nullptr) {
        CLIENT_SERVICE_LOG(Error, "No callback data provided in publish callback.");
        delete item;
        return OpcUa_Good;
    }
    // The request's reference: adopted here, dropped when this answer has been handed on.
    KwCmnPointer<QxClientSession> held(session);
    session->release();
    const std::string name = NameOf(session);
    if (item == nullptr) {
        CLIENT_SERVICE_LOG(Error, "Failed to allocate publish response handler.");
        session->changeOutstandingPublishRequests(-1);
        return OpcUa_BadOutOfMemory;
    }
    if (response != nullptr && answer.is(OpcUa_PublishResponse_EncodeableType))
        CLIENT_SERVICE_LOG(Info, "Received publish response # "
                                     << static_cast<OpcUa_PublishResponse*>(response)->ResponseHeader.RequestHandle
                                     << " for session " << name);
    /* A close the user asked for cuts the outstanding Publish requests
     * short (BadDisconnect and the like, without a response): expected, so
     * told at Info. */
    const unsigned int level =
        session->isClosingAsAsked() ? NaltoUtil::TraceLevel::Info : NaltoUtil::TraceLevel::Warning;
    if (OpcUa_IsBad(status))
        NALTO_LOG_SRC(level, NaltoUtil::TraceGroup::Core, ClientServiceCall::cSource,
                      "Have received bad publish response status: " << OpcUa_StatusCode_Text(QxStatus(status))
                                                                    << " for session " << name);
    item->session = held;
    item->status = QxStatus(status);
    if (response == nullptr || responseType == nullptr) {
        // A bad status without a response is told above.
        if (!OpcUa_IsBad(status))
            CLIENT_SERVICE_LOG(Warning, "No pResponse or pResponseType in publish callback.");
        if (response != nullptr && !OpcUa_IsBad(status)) item->status = QxStatus(OpcUa_BadUnknownResponse);
    } else if (answer.is(OpcUa_ServiceFault_EncodeableType)) {
        item->status = QxStatus(static_cast<OpcUa_ServiceFault*>(response)->ResponseHeader.ServiceResult);
        item->serverFailed = true;
        if (static_cast<unsigned int>(item->status) != OpcUa_BadNoSubscription)
            NALTO_LOG_SRC(level == NaltoUtil::TraceLevel::Info ? level : NaltoUtil::TraceLevel::Error,
                          NaltoUtil::TraceGroup::Core, ClientServiceCall::cSource,
                          "ServiceFault has been reported in publish response: " << OpcUa_StatusCode_Text(item->status));
    } else if (answer.is(OpcUa_PublishResponse_EncodeableType)) {
        OpcUa_PublishResponse* publish = static_cast<OpcUa_PublishResponse*>(response);
        item->status = QxStatus(publish->ResponseHeader.ServiceResult);
        item->serverFailed = OpcUa_IsBad(publish->ResponseHeader.ServiceResult) || publish->SubscriptionId == 0;
        item->message.m_subscriptionId = publish->SubscriptionId;
        item->message.m_sequenceNumber = publish->NotificationMessage.SequenceNumber;
        if (publish->NoOfAvailableSequenceNumbers > 0 && publish->AvailableSequenceNumbers != nullptr) {
            const size_t count = static_cast<size_t>(publish->NoOfAvailableSequenceNumbers);
            item->availableSequenceNumbers =
                static_cast<unsigned int*>(QxAllocateMemory(count * sizeof(unsigned int)));
            if (item->availableSequenceNumbers == nullptr) {
                CLIENT_SERVICE_LOG(Error, "Out of memory");
            } else {
                for (size_t i = 0; i < count; ++i)
                    item->availableSequenceNumbers[i] = publish->AvailableSequenceNumbers[i];
                item->availableCount = static_cast<int>(count);
                NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::User4, cSource,
                              "Publish response avail. sequ #:");
                // The list is the server's to size: it is formatted only for a record that passes the
                // masks, and only its first numbers, so that a long list costs nothing on this thread.
                if (NALTO_LOG_ENABLED(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core))
                    CLIENT_SERVICE_LOG(Debug, "Publish response avail. sequ #:"
                                                  << AvailableNumbersText(publish->AvailableSequenceNumbers, count));
            }
        }
        item->takeNotificationMessage(publish->NotificationMessage, publish->SubscriptionId);
    } else if (!OpcUa_IsBad(status)) {
        // An answer of another service is no Publish answer.
        item->status = QxStatus(OpcUa_BadUnknownResponse);
        item->serverFailed = true;
    }
    CLIENT_SERVICE_LOG(Debug, "Publish response work item is about to be scheduled (subscription id, sequence number): "
                                  << item->message.m_subscriptionId << "," << item->message.m_sequenceNumber);
    const tagEnumStatusCode queued = session->addWorkItem(item);
    if (QxStatusIsBad(queued)) {
        CLIENT_SERVICE_LOG(Error, "Failed push publish response workitem: " << StatusName(queued));
        session->changeOutstandingPublishRequests(-1);
        delete item;
    }
    return OpcUa_Good;
}

// ---------------------------------------------------------------- handling the answer

void PublishResponseWorkItem::takeNotificationMessage(const OpcUa_NotificationMessage& notification,
                                                      unsigned int subscriptionId) {
    const char* const answer = republished ? "republish response" : "publish response";
    if (notification.NoOfNotificationData > 0 && notification.NotificationData != nullptr) {
        CLIENT_SERVICE_LOG(Info, "Received notification message containing NotificationData, sequence number = "
                                     << notification.SequenceNumber);
        CLIENT_SERVICE_LOG(Debug, "Number of notifications in message = " << notification.NoOfNotificationData);
        const tagEnumStatusCode filled = message.setNotificationMessage(notification, 0);
        if (QxStatusIsBad(filled)) {
            CLIENT_SERVICE_LOG(Error, "Failed get notifications out of " << answer << ": " << StatusName(filled));
            /* The session hears that the message was not taken whole, so that
             * it is not acknowledged as delivered; it is still handled (and
             * followed up) like any other answer. */
            if (!QxStatusIsBad(status)) status = filled;
        } else {
            CLIENT_SERVICE_LOG(Debug, "Number of data change notifications = " << DataCount(message));
            CLIENT_SERVICE_LOG(Debug, "Number of event notifications = " << EventCount(message));
            CLIENT_SERVICE_LOG(Debug, "Number of status change notifications = "
                                          << message.m_statusChangeNotifications.count());
        }
    } else {
        if (republished) {
            CLIENT_SERVICE_LOG(Error, "Received empty notification message in republish, sequence number = "
                                          << notification.SequenceNumber);
        } else {
            CLIENT_SERVICE_LOG(Info, "Received empty notification message, sequence number = "
                                         << notification.SequenceNumber);
        }
        message.m_messageType = ServerNotificationMessage::KeepAlive;
    }
    message.m_subscriptionId = subscriptionId;
    message.m_sequenceNumber = notification.SequenceNumber;
}

void PublishResponseWorkItem::execute() {
    QxClientSession* s = session.get();
    if (s == nullptr) return;
    const unsigned int id = message.m_subscriptionId;
    if (republished) {
        PUBLISH_ITEM_LOG(Debug, "Handle publish request (subscription id, sequence number): "
                                    << id << "," << message.m_sequenceNumber);
        s->handlePublishResponse(status, true, message, static_cast<unsigned int>(availableCount),
                                 availableSequenceNumbers);
        return;
    }
    const unsigned int code = static_cast<unsigned int>(status);
    if (code == OpcUa_BadTooManyPublishRequests) {
        // The server holds fewer requests than the session sent: one fewer from now on, never 0.
        s->lowerMaxPipedPublishRequests();
        s->changeOutstandingPublishRequests(-1);
        return;
    }
    if (code == OpcUa_BadNoSubscription) {
        /* The expectation first: lowering the count first would clip it to the
         * requests left and this answer would take a second one. */
        const bool expected = s->takeExpectedNoSubscriptionAnswer();
        s->changeOutstandingPublishRequests(-1);
        if (expected) {
            s->fillupPipedPublishRequests();
        } else {
            lostAllSubscriptions();
        }
        return;
    }
    if (code == OpcUa_BadSessionIdInvalid || code == OpcUa_BadSessionClosed || code == OpcUa_BadSessionNotActivated) {
        /* Servers answer so with a ServiceFault, which names no subscription,
         * and a new request would get the same answer at once, round after
         * round: no follow-up (the keep-up timer fills the pipeline again
         * once the session is connected). An unknown session is a lost one.
         * BadSessionClosed and BadSessionNotActivated are also how a server
         * answers the requests it held when this client closed or activated
         * the session again: no loss for them. */
        s->changeOutstandingPublishRequests(-1);
        if (QxClientSession::isSessionLossStatus(code)) {
            s->onPublishLostTheSession(status, false);
        } else {
            PUBLISH_ITEM_LOG(Info, "Publish of session " << NameOf(s) << " answered " << StatusName(status)
                                                         << ": no follow-up request");
        }
        return;
    }
    if (id == 0) {
        /* A fault of another kind, or an answer naming no subscription: asked
         * again at once it would come back at once, round after round. After
         * a failure of the channel the pipeline is filled again at once. */
        PUBLISH_ITEM_LOG(Info, "Received publish response without notification data and subscription ID for session "
                                   << NameOf(s) << ". Status:" << StatusName(status));
        s->changeOutstandingPublishRequests(-1);
        if (serverFailed) {
            backOff();
        } else {
            s->fillupPipedPublishRequests();
        }
        return;
    }
    PUBLISH_ITEM_LOG(Debug, "Handle publish request (subscription id, sequence number, ): " << id << ","
                                                                                             << message.m_sequenceNumber);
    s->handlePublishResponse(status, false, message, static_cast<unsigned int>(availableCount),
                             availableSequenceNumbers);
    const bool publishing = s->isConnected_API() && !s->getConnectedSubscriptions().empty();
    if (!publishing) {
        PUBLISH_ITEM_LOG(Info, "Session is disconnected. Followup publish request will not be sent.");
        s->changeOutstandingPublishRequests(-1);
        return;
    }
    if (serverFailed) {
        // The subscription heard of it; the next request waits for the back-off.
        s->changeOutstandingPublishRequests(-1);
        backOff();
        return;
    }
    // A message the client could not take whole is still a good answer of the server.
    if (s->notePublishSuccess()) {
        // The server answers again: the timer back at its period, the pipeline full again.
        s->changeOutstandingPublishRequests(-1);
        s->restartKeepUpTimer();
        s->fillupPipedPublishRequests();
        return;
    }
    // The follow-up takes the answered request's place in the count.
    if (QxStatusIsBad(s->beginPublish())) s->changeOutstandingPublishRequests(-1);
}

/* A failed answer: no follow-up now. When the back-off began or grew, the
 * keep-up timer is set to its period; it sends the next request. */
void PublishResponseWorkItem::backOff() {
    QxClientSession* s = session.get();
    if (!s->notePublishFailure()) return;
    if (s->isConnected_API() && !s->getConnectedSubscriptions().empty()) s->restartKeepUpTimer();
}

/* The server has no subscription of this session while the session thought
 * it had: every connected one is unlisted and told, once, that it lost its
 * connection. */
void PublishResponseWorkItem::lostAllSubscriptions() {
    std::vector<KwCmnPointer<QxClientSubscription>> candidates = session->getSubscriptions();
    for (const KwCmnPointer<QxClientSubscription>& connected : session->getConnectedSubscriptions()) {
        bool known = false;
        for (const KwCmnPointer<QxClientSubscription>& c : candidates) known = known || c.get() == connected.get();
        if (!known) candidates.push_back(connected);
    }
    std::vector<KwCmnPointer<QxClientSubscription>> lost;
    for (const KwCmnPointer<QxClientSubscription>& subscription : candidates) {
        if (!subscription->isConnected_API()) continue;
        session->removeConnectedSubscription(subscription.get());
        lost.push_back(subscription);
    }
    for (const KwCmnPointer<QxClientSubscription>& subscription : lost) subscription->changeConnectionState(false);
}

// ---------------------------------------------------------------- Republish

tagEnumStatusCode FoundationStack::clientAsyncRepublish(QxClientSession* session, unsigned int subscriptionId,
                                                        unsigned int retransmitSequenceNumber) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    RepublishRecord* record = new (std::nothrow) RepublishRecord{KwCmnPointer<QxClientSession>(session), subscriptionId};
    if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    if (!session->isConnected_API()) {
        CLIENT_SERVICE_LOG(Error, "Session is not connected.");
        delete record;
        return QxStatus(OpcUa_BadInvalidState);
    }
    KwCmnPointer<SecureChannel> channel;
    OpcUa_Channel handle = occupyClientChannel(session, channel);
    if (handle == nullptr) {
        releaseClientChannel(channel, handle);
        delete record;
        return QxStatus(OpcUa_BadInvalidState);
    }
    RequestHeader header;
    tagEnumStatusCode status = initHeader(header.h, session, ServiceType_Republish);
    if (QxStatusIsBad(status)) {
        CLIENT_SERVICE_LOG(Error, "Failed to set authentication token in the request header: " << StatusName(status));
    } else {
        const uint32_t number = ++s_republishRequestCounter;
        header.h.RequestHandle = number;
        CLIENT_SERVICE_LOG(Info, "Begin republish (subscription, sequence): " << subscriptionId << ", "
                                                                             << retransmitSequenceNumber << " # "
                                                                             << number);
        status = QxStatus(s_clientStackApi.beginRepublish(handle, &header.h, subscriptionId, retransmitSequenceNumber,
                                                          &FoundationStack::clientAsyncRepublishComplete, record));
    }
    clientDoneServerRequest(session, status);
    releaseClientChannel(channel, handle);
    if (QxStatusIsBad(status)) delete record;  // no answer will come for it
    return status;
}

OpcUa_StatusCode FoundationStack::clientAsyncRepublishComplete(OpcUa_Channel, OpcUa_Void* response,
                                                               OpcUa_EncodeableType* responseType,
                                                               OpcUa_Void* callbackData, OpcUa_StatusCode status) {
    Answer answer(response, responseType);
    PublishResponseWorkItem* item = new (std::nothrow) PublishResponseWorkItem();
    if (item != nullptr) item->rename("RePublishResponseWorkItem");
    if (response != nullptr && answer.is(OpcUa_RepublishResponse_EncodeableType))
        CLIENT_SERVICE_LOG(Info, "Received republish response #"
                                     << static_cast<OpcUa_RepublishResponse*>(response)->ResponseHeader.RequestHandle);
    RepublishRecord* record = static_cast<RepublishRecord*>(callbackData);
    if (record == nullptr) {
        CLIENT_SERVICE_LOG(Error, "No callback data provided in publish callback.");
        delete item;
        return OpcUa_Good;
    }
    if (item == nullptr) {
        CLIENT_SERVICE_LOG(Error, "Failed to allocate publish response handler.");
        delete record;
        return OpcUa_BadOutOfMemory;
    }
    if (OpcUa_IsBad(status))
        CLIENT_SERVICE_LOG(Info, "Have received bad republish response status: " << StatusName(QxStatus(status)));
    item->republished = true;
    item->session = record->session;
    item->status = QxStatus(status);
    item->message.m_subscriptionId = record->subscriptionId;
    if (response == nullptr || responseType == nullptr) {
        // A bad status without a response is told above.
        if (!OpcUa_IsBad(status))
            CLIENT_SERVICE_LOG(Warning, "No pResponse or pResponseType in publish callback.");
        if (response != nullptr && !OpcUa_IsBad(status)) item->status = QxStatus(OpcUa_BadUnknownResponse);
    } else if (answer.is(OpcUa_ServiceFault_EncodeableType)) {
        item->status = QxStatus(static_cast<OpcUa_ServiceFault*>(response)->ResponseHeader.ServiceResult);
        CLIENT_SERVICE_LOG(Error, "ServiceFault has been reported in republish response: " << OpcUa_StatusCode_Text(item->status));
    } else if (answer.is(OpcUa_RepublishResponse_EncodeableType)) {
        OpcUa_RepublishResponse* republish = static_cast<OpcUa_RepublishResponse*>(response);
        item->status = QxStatus(republish->ResponseHeader.ServiceResult);
        item->takeNotificationMessage(republish->NotificationMessage, record->subscriptionId);
    } else if (!OpcUa_IsBad(status)) {
        item->status = QxStatus(OpcUa_BadUnknownResponse);
    }
    CLIENT_SERVICE_LOG(Debug,
                       "Republish response work item is about to be scheduled (subscription id, sequence number): "
                           << item->message.m_subscriptionId << "," << item->message.m_sequenceNumber);
    KwCmnPointer<QxClientSession> session = record->session;
    delete record;
    const tagEnumStatusCode queued = session->addWorkItem(item);
    if (QxStatusIsBad(queued)) {
        CLIENT_SERVICE_LOG(Error, "Failed push republish response workitem: " << StatusName(queued));
        delete item;
    }
    return OpcUa_Good;
}
