/* The parked Publish requests of a server session and the shell of its
 * retransmission queue.
 *
 * A ServerPublishRequest is the stack's context of one Publish call with its
 * deadline. The PublishRequestQueue keeps at most its capacity of them, the
 * oldest first; when it goes, every request still parked is answered with
 * BadNoSubscription, so no client call is left without an answer. */
#ifndef PUBLISHREQUESTQUEUE_H_
#define PUBLISHREQUESTQUEUE_H_

#include <deque>
#include <utility>
#include <vector>

#include "core/server/serverendpointcontext.h"
#include "core/server/servernotificationmessage.h"
#include "nalto_sync.h"
#include "nalto_workitem.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT ServerPublishRequest : public ServerEndpointContext {
public:
    ServerPublishRequest(QxServerSession* session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
                         unsigned long long deadlineTick);
    ~ServerPublishRequest() override;

    unsigned long long getDeadlineTick() const { return m_deadlineTick; }

    // One pair per acknowledgement: subscription id, sequence number.
    typedef std::pair<unsigned int, unsigned int> Acknowledgement;
    /* Takes the request's acknowledgements; their results start as Good.
     * BadOutOfMemory when they cannot be kept. */
    tagEnumStatusCode setAcknowledgements(const Acknowledgement* acknowledgements, size_t count);
    const std::vector<Acknowledgement>& getAcknowledgements() const { return m_acknowledgements; }
    // One status per acknowledgement, filled by the session.
    std::vector<tagEnumStatusCode>& getAcknowledgementResults() { return m_acknowledgementResults; }

private:
    unsigned long long m_deadlineTick;
    std::vector<Acknowledgement> m_acknowledgements;
    std::vector<tagEnumStatusCode> m_acknowledgementResults;
};

class OSTRIK_EXPORT PublishRequestQueue {
public:
    explicit PublishRequestQueue(unsigned int capacity);
    // Answers every parked request with BadNoSubscription and destroys it.
    ~PublishRequestQueue();
    PublishRequestQueue(const PublishRequestQueue&) = delete;
    PublishRequestQueue& operator=(const PublishRequestQueue&) = delete;

    /* The queue takes the request. While it holds its capacity or more, the
     * oldest is answered with BadTooManyPublishRequests and destroyed first.
     * A null request: an Error record and BadInvalidArgument. */
    tagEnumStatusCode enqueue(ServerPublishRequest* request);
    /* The oldest request, handed to the caller: Good; BadTimeout when its
     * deadline has passed, BadRequestCancelledByClient when its call is no
     * longer attached. Empty: BadNotFound and none. */
    tagEnumStatusCode dequeue(ServerPublishRequest*& request);

    unsigned int getCapacity() const { return m_capacity; }
    size_t size();

private:
    NaltoUtil::Sync m_sync;
    unsigned int m_capacity;
    std::deque<ServerPublishRequest*> m_requests;
};

/* The notification messages kept for Republish until the client
 * acknowledges them, oldest first, messages of all subscriptions of the
 * session mixed. Bounded: when full, the oldest message goes to make room.
 * No lock of its own: the session calls it with s_LifeTimeSemaphore held. */
class OSTRIK_EXPORT NotificationMessageRetransmissionQueue {
public:
    explicit NotificationMessageRetransmissionQueue(unsigned int capacity);
    // Releases every message held.
    ~NotificationMessageRetransmissionQueue();
    NotificationMessageRetransmissionQueue(const NotificationMessageRetransmissionQueue&) = delete;
    NotificationMessageRetransmissionQueue& operator=(const NotificationMessageRetransmissionQueue&) = delete;

    /* Keeps a counted reference as the newest; discarded first receives the
     * oldest messages that had to go. A null message: Error record and
     * BadInvalidArgument. */
    tagEnumStatusCode enqueue(ServerNotificationMessage* message,
                              std::vector<KwCmnPointer<ServerNotificationMessage>>& discarded);
    // Good, or BadSequenceNumberUnknown when no such message is kept.
    tagEnumStatusCode acknowledge(unsigned int subscriptionId, unsigned int sequenceNumber);
    // Drops every message of the subscription; Good.
    tagEnumStatusCode acknowledgeAll(unsigned int subscriptionId);
    // The message, left in the queue: Good; BadMessageNotAvailable.
    tagEnumStatusCode lookup(unsigned int subscriptionId, unsigned int sequenceNumber,
                             KwCmnPointer<ServerNotificationMessage>& message);
    // Appends the subscription's kept sequence numbers, oldest first; Good.
    tagEnumStatusCode getAvailableSequenceNumbers(unsigned int subscriptionId, std::vector<uint32_t>& numbers);

    unsigned int getCapacity() const { return m_capacity; }
    unsigned long long getCount() const { return m_count; }

private:
    void unlink(ServerNotificationMessage* message);

    ServerNotificationMessage* m_oldest;
    ServerNotificationMessage* m_newest;
    unsigned long long m_count;
    unsigned int m_capacity;
};

/* Sends the Publish response of one request on "Qx:Global Worker Thread":
 * with its message, or as a ServiceFault of a status. Owns the request (its
 * destruction destroys the request) and a counted reference to the message. */
class OSTRIK_EXPORT ServerPublishWorkItem : public NaltoUtil::WorkItem {
public:
    /* Where responses leave until the stack adapter encodes Publish
     * responses: called with the request and either the message (status
     * Good) or no message and the fault status. Without a sender, a fault is
     * answered through the request's stack context and a message response
     * hands the context back. */
    typedef void (*Sender)(ServerPublishRequest* request, ServerNotificationMessage* message,
                           tagEnumStatusCode status);
    static void setSender(Sender sender);

    ServerPublishWorkItem(ServerNotificationMessage* message, ServerPublishRequest* request);
    ServerPublishWorkItem(ServerPublishRequest* request, tagEnumStatusCode status);
    ~ServerPublishWorkItem() override;

    void execute() override;

private:
    KwCmnPointer<ServerNotificationMessage> m_message;
    ServerPublishRequest* m_request;
    tagEnumStatusCode m_status;
};

class QxServerSubscription;

/* One tick of a subscription's publishing timer on "Qx:Publish Thread":
 * hands the expiry to the subscription's session under s_LifeTimeSemaphore.
 * Counted in its subscription while it lives, so that the timer queues no
 * second one. */
class OSTRIK_EXPORT SubscriptionPublishWorkItem : public NaltoUtil::WorkItem {
public:
    explicit SubscriptionPublishWorkItem(QxServerSubscription* subscription);
    ~SubscriptionPublishWorkItem() override;
    // Logs "WorkItem 55 took <ms>ms", Warning above 499 ms.
    void execute() override;

private:
    void expire();

    KwCmnPointer<QxServerSubscription> m_subscription;
};

/* The deletion of a subscription whose lifetime ran out, on the worker
 * thread: execute() builds and starts an internal DeleteSubscriptions
 * transaction with the one subscription. (It is built there rather than by
 * the session, which holds s_LifeTimeSemaphore when it expires a
 * subscription: the transaction's lock comes before that one.) */
class OSTRIK_EXPORT SubscriptionDeleteWorkItem : public NaltoUtil::WorkItem {
public:
    SubscriptionDeleteWorkItem(QxServerSession* session, QxServerSubscription* subscription);
    ~SubscriptionDeleteWorkItem() override;
    // Logs "WorkItem 54 took <ms>ms", Warning above 499 ms.
    void execute() override;

    // How many deletions ran, process-wide.
    static unsigned long long getExecutedCount();

private:
    void deleteSubscription();

    KwCmnPointer<QxServerSession> m_session;
    KwCmnPointer<QxServerSubscription> m_subscription;
};

#endif
