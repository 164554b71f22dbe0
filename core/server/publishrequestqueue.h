/* The parked Publish requests of a server session and the shell of its
 * retransmission queue.
 *
 * A ServerPublishRequest is the stack's context of one Publish call with its
 * deadline. The PublishRequestQueue keeps at most its capacity of them, the
 * oldest first; when it goes, every request still parked is answered with
 * BadNoSubscription, so no client call is left without an answer. */
#ifndef PUBLISHREQUESTQUEUE_H_
#define PUBLISHREQUESTQUEUE_H_

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/server/serverendpointcontext.h"
#include "core/server/servernotificationmessage.h"
#include "nalto_sync.h"
#include "nalto_workitem.h"
#include "ostrik_export.h"
#include "qx_types.h"

class QxSubscriptionPublishCounts;

class OSTRIK_EXPORT ServerPublishRequest final : public ServerEndpointContext {
public:
    // The expiry tick of a request that never expires (a timeout hint of 0).
    static constexpr unsigned long long cNeverExpires = ~0ULL;

    ServerPublishRequest(QxServerSession* session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
                         unsigned long long expiryTick = cNeverExpires);
    ~ServerPublishRequest() override;

    /* The tick after which a request taken at tick now with the timeout hint
     * counts as expired: never for a hint of 0; otherwise now + hint, and a
     * hint of 201 ms or more gets a further (hint - 100) ms, so that a client
     * whose hint just covers its publishing interval is not failed by the
     * scheduling jitter of the publish thread. */
    static unsigned long long expiryTickOf(unsigned long long now, unsigned int timeoutHint);

    unsigned long long getExpiryTick() const { return m_expiryTick; }
    void setExpiryTick(unsigned long long tick) { m_expiryTick = tick; }

    // One pair per acknowledgement: subscription id, sequence number.
    typedef std::pair<unsigned int, unsigned int> Acknowledgement;
    /* Takes the request's acknowledgements; their results start as Good.
     * BadOutOfMemory when they cannot be kept. */
    tagEnumStatusCode setAcknowledgements(const Acknowledgement* acknowledgements, size_t count);
    // The same, read straight from the stack's records of a received request.
    tagEnumStatusCode setAcknowledgements(const OpcUa_SubscriptionAcknowledgement* acknowledgements, size_t count);
    const std::vector<Acknowledgement>& getAcknowledgements() const { return m_acknowledgements; }
    // One status per acknowledgement, in request order, filled by the session.
    std::vector<tagEnumStatusCode>& getAcknowledgementResults() { return m_acknowledgementResults; }

    /* One request's block is kept for the next one (every Publish makes one
     * and its answer destroys it, on another thread): a one-slot spare, see
     * publishrequestqueue.cpp. */
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    // Frees the kept block and the kept acknowledgement rooms (the library's end; tests).
    static void freeSpareBlock();
    /* The two acknowledgement lists' memory (up to cKeptAcknowledgements
     * each) goes with a room that a destroyed request keeps for the next one
     * (a few process-wide, lock-free), so a steady Publish cycle allocates
     * none for them. Rooms kept right now (for tests). */
    static constexpr size_t cKeptAcknowledgements = 64;
    static size_t keptAcknowledgementRooms();
    struct AcknowledgementRoom;

    // The queue's links while the request is parked; null otherwise.
    ServerPublishRequest* m_nextRequest;      // the next newer request
    ServerPublishRequest* m_previousRequest;  // the next older request

private:
    // Both setAcknowledgements: fill() fills the list, the results start Good; both empty when out of memory.
    template <class Fill>
    tagEnumStatusCode fillAcknowledgements(size_t count, Fill fill);
    // The lists' memory from a kept room, when one is kept and they have too little.
    void takeAcknowledgementRoom(size_t count);
    // The lists' memory back into a room (this request's, or a new one) that is kept, or freed.
    void keepAcknowledgementRoom();

    unsigned long long m_expiryTick;
    std::vector<Acknowledgement> m_acknowledgements;
    std::vector<tagEnumStatusCode> m_acknowledgementResults;
    // The room whose memory the lists hold; null when they hold memory of their own or none.
    AcknowledgementRoom* m_acknowledgementRoom;
};

/* The parked Publish requests of one session, oldest first. It has no lock
 * of its own: the session calls it under its own lock. */
class OSTRIK_EXPORT PublishRequestQueue {
public:
    explicit PublishRequestQueue(unsigned int capacity);
    // Answers every parked request with BadNoSubscription (where still attached) and destroys it.
    ~PublishRequestQueue();
    PublishRequestQueue(const PublishRequestQueue&) = delete;
    PublishRequestQueue& operator=(const PublishRequestQueue&) = delete;

    /* The queue takes the request as the newest. While it holds its capacity
     * or more, the oldest is answered with BadTooManyPublishRequests and
     * destroyed first: a full queue makes room, it never refuses the new
     * request. A null request: an Error record and BadInvalidArgument. */
    tagEnumStatusCode enqueue(ServerPublishRequest* request);
    /* The oldest request, handed to the caller whatever the status: Good;
     * BadTimeout when it has expired; BadRequestCancelledByClient when its
     * call is no longer attached (also when expired). Empty: BadNotFound
     * and none. The caller answers a bad one with that status. */
    tagEnumStatusCode dequeue(ServerPublishRequest*& request);
    // Whether the current tick is past the request's expiry tick.
    static bool requestHasExpired(const ServerPublishRequest* request);

    unsigned int getCapacity() const { return m_capacity; }
    unsigned long long getCount() const { return m_count; }
    size_t size() const { return static_cast<size_t>(m_count); }

private:
    ServerPublishRequest* takeOldest();

    unsigned int m_capacity;
    ServerPublishRequest* m_oldest;
    ServerPublishRequest* m_newest;
    unsigned long long m_count;
};

/* The notification messages kept for Republish until the client
 * acknowledges them, oldest first, messages of all subscriptions of the
 * session mixed. Bounded in messages and, by the caller's bound, in bytes:
 * when full, the oldest messages go to make room. No lock of its own: the
 * session calls it with s_LifeTimeSemaphore held. */
class OSTRIK_EXPORT NotificationMessageRetransmissionQueue {
public:
    explicit NotificationMessageRetransmissionQueue(unsigned int capacity);
    // Releases every message held.
    ~NotificationMessageRetransmissionQueue();
    NotificationMessageRetransmissionQueue(const NotificationMessageRetransmissionQueue&) = delete;
    NotificationMessageRetransmissionQueue& operator=(const NotificationMessageRetransmissionQueue&) = delete;

    /* Keeps a counted reference as the newest; discarded first receives the
     * oldest messages that had to go. byteLimit (0: none) bounds what the
     * kept messages hold together, each by its measure(), taken here: the
     * oldest go until the new one fits, and droppedForBytes (when given)
     * receives how many went for the bytes rather than for the count. A
     * message larger than byteLimit alone takes nothing from the queue and
     * is not kept: GoodDataIgnored, droppedForBytes 1. A null message: Error
     * record and BadInvalidArgument. */
    tagEnumStatusCode enqueue(ServerNotificationMessage* message,
                              std::vector<KwCmnPointer<ServerNotificationMessage>>& discarded,
                              unsigned long long byteLimit = 0, unsigned int* droppedForBytes = nullptr);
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
    // What the kept messages hold, by the measure each had when it was kept.
    unsigned long long getBytes() const { return m_bytes; }

private:
    void unlink(ServerNotificationMessage* message);
    // The oldest message out, into discarded (when there is room for it there), its reference let go.
    void discardOldest(std::vector<KwCmnPointer<ServerNotificationMessage>>& discarded);

    ServerNotificationMessage* m_oldest;
    ServerNotificationMessage* m_newest;
    unsigned long long m_count;
    unsigned long long m_bytes;
    unsigned int m_capacity;
};

/* Sends the answer to one Publish request on "Qx:Global Worker Thread":
 * the Publish response with its message, or a ServiceFault of a status. Owns
 * the request (destroying the work item destroys it, which hands a response
 * that never went out back to the stack) and a counted reference to the
 * message. */
class OSTRIK_EXPORT ServerPublishWorkItem : public NaltoUtil::WorkItem {
public:
    /* For tests that watch the publishing machinery without a stack: when a
     * sender is installed it gets the request and either the message
     * (status Good) or no message and the fault status, instead of the
     * stack. */
    typedef void (*Sender)(ServerPublishRequest* request, ServerNotificationMessage* message,
                           tagEnumStatusCode status);
    static void setSender(Sender sender);

    // Both take the request (deleted with the item, or when it is finished).
    ServerPublishWorkItem(ServerNotificationMessage* message, ServerPublishRequest* request);
    ServerPublishWorkItem(ServerPublishRequest* request, tagEnumStatusCode status);
    ~ServerPublishWorkItem() override;

    /* As the constructors, from the items kept by finished() when there is
     * one (a steady publishing cycle allocates none); null, taking nothing,
     * when memory is exhausted. */
    static ServerPublishWorkItem* make(ServerNotificationMessage* message, ServerPublishRequest* request);
    static ServerPublishWorkItem* make(ServerPublishRequest* request, tagEnumStatusCode status);
    /* Deletes the request, lets the message go, then keeps the item when a
     * place is free, else deletes it. Also what the maker of a refused item
     * calls. */
    void finished() override;
    // Kept items right now (for tests).
    static size_t keptCount();

    void execute() override;
    /* The Publish response: nothing (no record, no timing line) once the
     * session is no longer activated, since closing it cancelled the call;
     * otherwise the response is built and sent under the session's lock and
     * "Service Publish (end) took <n>ms: <status>" written. */
    void sendPublishResponse();
    // A ServiceFault of the work item's status while the call is still attached.
    void sendFaultyPublishResponse();
    // The message's subscription's publishing counts, where the sent message is counted (null: the hook counts).
    void setPublishCounts(std::shared_ptr<QxSubscriptionPublishCounts> counts) { m_publishCounts.swap(counts); }

private:
    KwCmnPointer<ServerNotificationMessage> m_message;
    ServerPublishRequest* m_request;
    tagEnumStatusCode m_status;
    std::shared_ptr<QxSubscriptionPublishCounts> m_publishCounts;
};

class QxServerSubscription;

/* One tick of a subscription's publishing timer on "Qx:Publish Thread":
 * hands the expiry to the subscription's session under s_LifeTimeSemaphore.
 * Counted in its subscription while it is for it, so that the timer queues no
 * second one.
 *
 * The timer takes its items from make(): a finished item lets its
 * subscription go and is kept for the next expiry of any subscription (a few
 * process-wide, lock-free), so a steady publishing cycle allocates none. */
class OSTRIK_EXPORT SubscriptionPublishWorkItem : public NaltoUtil::WorkItem {
public:
    // For the subscription, counted in it until destroyed; deleted when finished.
    explicit SubscriptionPublishWorkItem(QxServerSubscription* subscription);
    ~SubscriptionPublishWorkItem() override;
    // Logs "WorkItem 55 took <ms>ms", Warning above 499 ms.
    void execute() override;
    /* Lets the subscription go (its count first), then keeps the item when a
     * spare place is free, else deletes it. Also what the caller of make()
     * calls for an item that the processor refused. */
    void finished() override;

    /* An item for the subscription, counted in it: a kept one when there is
     * one, else a new one; null when memory is exhausted. The publishing
     * timer, which holds the lifetime lock, gives the subscription's session
     * as it reads it there, so that the expiry need not take that lock to
     * read it again; the expiry falls back to reading it should the
     * subscription have no session or another one by then. */
    static SubscriptionPublishWorkItem* make(QxServerSubscription* subscription, QxServerSession* session = nullptr);
    // Kept items right now (for tests).
    static size_t keptCount();

private:
    SubscriptionPublishWorkItem();
    void expire();

    KwCmnPointer<QxServerSubscription> m_subscription;
    KwCmnPointer<QxServerSession> m_session;  // as the timer read it; none from the constructor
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
    /* The deletion as a client's DeleteSubscriptions runs it, answering
     * nobody: an internal transaction with the one subscription, started at
     * once. The caller holds no session or lifetime lock. */
    static void deleteInternally(QxServerSession* session, QxServerSubscription* subscription);

private:
    void deleteSubscription();

    KwCmnPointer<QxServerSession> m_session;
    KwCmnPointer<QxServerSubscription> m_subscription;
};

#endif
