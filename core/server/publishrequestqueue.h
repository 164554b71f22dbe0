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

#include "core/server/serverendpointcontext.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT ServerPublishRequest : public ServerEndpointContext {
public:
    ServerPublishRequest(QxServerSession* session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
                         unsigned long long deadlineTick);
    ~ServerPublishRequest() override;

    unsigned long long getDeadlineTick() const { return m_deadlineTick; }

private:
    unsigned long long m_deadlineTick;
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

/* The notification messages kept for Republish. Until the publishing
 * machinery fills it, it only knows its capacity. */
class OSTRIK_EXPORT NotificationMessageRetransmissionQueue {
public:
    explicit NotificationMessageRetransmissionQueue(unsigned int capacity) : m_capacity(capacity) {}
    unsigned int getCapacity() const { return m_capacity; }

private:
    unsigned int m_capacity;
};

#endif
