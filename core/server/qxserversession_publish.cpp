// The publishing side of QxServerSession: Publish, acknowledgements, timer expiries, Republish and removal.
#include <new>

#include "core/application/qxapplication.h"
#include "core/server/peerrecordlog.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/server/servernotificationmessage.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

namespace {

const char* const cSource = "QxServerSession";

// Being variadic, the macro passes a whole << chain through even if the expression contains a
// comma outside parentheses.
#define PUBLISH_LOG(level, ...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSource, __VA_ARGS__)

// Never returns null: a status without a name gives an empty string, because callers put the
// result straight into a << chain, where a null char pointer must not go.
const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

// The result can be null, so callers test isNull() before they count anything; publishing goes on
// without diagnostics.
KwCmnPointer<QxServerDiagnostics> Diagnostics() { return QxServerDiagnostics::instance(); }

// The bound in bytes of a session's retransmission queue, read as each message is kept (no lock: an atomic).
unsigned long long RetransmissionByteLimit() {
    // The local smart pointer holds a reference for the length of the call. Without an application
    // the default constant applies, so a limit is returned in either case.
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    return application.isNull() ? QxApplication::cDefaultMaxRetransmissionQueueBytesPerSession
                                : application->getMaxRetransmissionQueueBytesPerSession_API();
}

}  // namespace

// Only a snapshot: the processor can go away after this returns true. addWorkItem therefore
// acquires its own reference, and callers must still handle its failure.
bool QxServerSession::hasWorkItemProcessor() { return ServerWorkItemProcessor::exists(); }

// The acquired Ref is held until the item has been handed over. On a bad status the item still
// belongs to the caller, which deletes it; after success the caller must not touch it again.
tagEnumStatusCode QxServerSession::addWorkItem(NaltoUtil::WorkItem* item) {
    ServerWorkItemProcessor::Ref processor = ServerWorkItemProcessor::acquire();
    if (processor == nullptr) return QxStatus(OpcUa_BadInternalError);
    return processor->addWorkItem(item);
}

// Empties the list of kept timeout messages and gives back the reference the list holds on each.
// It takes no lock itself, whereas the other code here touches the list under the session lock and
// the lifetime lock.
void QxServerSession::dropLateMessages() {
    while (m_firstLateMessage != nullptr) {
        ServerNotificationMessage* message = m_firstLateMessage;
        // The successor is read before the links are cleared and the reference released, since
        // release() may destroy the message.
        m_firstLateMessage = message->m_pNext;
        message->m_pNext = nullptr;
        message->m_pPrevious = nullptr;
        message->release();
    }
    m_lastLateMessage = nullptr;
    m_lateMessageCount = 0;
}

size_t QxServerSession::getLateMessageCount() {
    SyncLock guard(m_sessionSync);
    SyncLock lifetime(s_LifeTimeSemaphore);
    return m_lateMessageCount;
}

// Tries three sources in order: a kept timeout message, a subscription that already has something
// to send, and last the parking of the request until a publishing timer needs it. The session lock
// is taken before the lifetime lock, the order used throughout this code; reversing it in one
// place could deadlock. A bad status from endPublishRequest means the request was not consumed and
// is still the caller's.
tagEnumStatusCode QxServerSession::publish(ServerPublishRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_sessionSync);
    SyncLock lifetime(s_LifeTimeSemaphore);
    // Acknowledgements are handled before anything is sent, so they count even if this call ends
    // with BadNoSubscription, and the available sequence numbers that endPublishRequest collects
    // are read after them.
    acknowledgeSequenceNumbers(request);
    // Must come before the test for an empty map: a timeout message belongs to an expired
    // subscription, and the removal of that subscription may have left the session with none.
    if (m_firstLateMessage != nullptr) {
        ServerNotificationMessage* message = m_firstLateMessage;
        m_firstLateMessage = message->m_pNext;
        if (m_firstLateMessage != nullptr) m_firstLateMessage->m_pPrevious = nullptr;
        else m_lastLateMessage = nullptr;
        message->m_pNext = nullptr;
        --m_lateMessageCount;
        // Takes a reference of its own before the list's is released; otherwise the message could
        // be destroyed before endPublishRequest uses it.
        KwCmnPointer<ServerNotificationMessage> held(message);
        message->release();  // the list's reference
        return endPublishRequest(message, request);
    }
    if (m_subscriptions.empty()) return QxStatus(OpcUa_BadNoSubscription);
    KwCmnPointer<QxServerSubscription> ready = findSubscriptionReadyToPublish();
    if (!ready.isNull()) return publishLateSubscription(ready.get(), request);
    if (m_publishRequestQueue == nullptr) return QxStatus(OpcUa_BadInvalidState);
    const tagEnumStatusCode status = m_publishRequestQueue->enqueue(request);
    // Counted only once the request is really parked. The matching publishRequestDequeued is
    // reported wherever a request is taken out of the queue again.
    if (!QxStatusIsBad(status)) {
        KwCmnPointer<QxServerDiagnostics> diagnostics = Diagnostics();
        if (!diagnostics.isNull()) diagnostics->publishRequestEnqueued(*this);
    }
    return status;
}

// Writes one result per acknowledgement at the same index and goes on after a failure, so one bad
// entry does not stop the others. It reads m_subscriptions without locking, so the caller must
// hold the session lock and the lifetime lock.
void QxServerSession::acknowledgeSequenceNumbers(ServerPublishRequest* request) {
    const std::vector<ServerPublishRequest::Acknowledgement>& acknowledgements = request->getAcknowledgements();
    std::vector<tagEnumStatusCode>& results = request->getAcknowledgementResults();
    KwCmnPointer<QxServerDiagnostics> diagnostics = Diagnostics();
    size_t unknown = 0;
    // Points into the request's own vector, which is not modified here, so the pointer is still
    // valid when the record is written after the loop.
    const ServerPublishRequest::Acknowledgement* firstUnknown = nullptr;
    // Both sizes bound the loop: an acknowledgement without a result slot is left unprocessed
    // rather than written past the end.
    for (size_t i = 0; i < acknowledgements.size() && i < results.size(); ++i) {
        const ServerPublishRequest::Acknowledgement& acknowledgement = acknowledgements[i];
        auto subscription = m_subscriptions.find(acknowledgement.first);
        if (subscription == m_subscriptions.end()) {
            results[i] = QxStatus(OpcUa_BadSubscriptionIdInvalid);
            // The post-increment makes only the first unknown entry set the pointer while the
            // count goes on. With three unknown ids, the record names the first and reports 3.
            if (unknown++ == 0) firstUnknown = &acknowledgement;
            continue;
        }
        results[i] = m_retransmissionQueue == nullptr
                         ? QxStatus(OpcUa_BadSequenceNumberUnknown)
                         : m_retransmissionQueue->acknowledge(acknowledgement.first, acknowledgement.second);
        // The subscription's counts block is read under the lifetime lock, which Publish holds here.
        if (!QxStatusIsBad(results[i]) && !diagnostics.isNull())
            diagnostics->notificationMessageDequeued(
                subscription->second.isNull() ? nullptr : subscription->second->publishCountsLocked(), m_sessionId,
                acknowledgement.first);
    }
    // One record per request: a client may send any number of bad acknowledgements.
    if (firstUnknown != nullptr)
        PUBLISH_LOG(Error, "Could not acknowledge sequence number " << firstUnknown->second << ": Invalid SubscriptionId "
                                                                    << firstUnknown->first << " (" << unknown
                                                                    << " acknowledgements of unknown subscriptions)");
}

// Picks the highest priority among the subscriptions with notifications and, at equal priority,
// the one that published longest ago, so that equals take turns. With priority/time pairs 5/100,
// 9/300 and 9/200, the second replaces the first on priority and the third replaces the second
// because 200 < 300. On a full tie the first in map order stays. The result is null if nothing is
// ready.
KwCmnPointer<QxServerSubscription> QxServerSession::findSubscriptionReadyToPublish() {
    KwCmnPointer<QxServerSubscription> best;
    for (const auto& entry : m_subscriptions) {
        QxServerSubscription* candidate = entry.second.get();
        if (candidate == nullptr || !candidate->hasNotificationsToPublish()) continue;
        if (best.isNull() || candidate->getPriority() > best->getPriority() ||
            (candidate->getPriority() == best->getPriority() &&
             candidate->getLastPublishTime() < best->getLastPublishTime()))
            best = candidate;
    }
    return best;
}

// Answers the caller's request with the first message, then uses parked requests for as long as
// the subscription reports more. The returned status speaks only of the caller's request: failures
// with parked requests are settled inside the loop, so a bad result always means that the request
// passed in was not consumed.
tagEnumStatusCode QxServerSession::publishLateSubscription(QxServerSubscription* subscription,
                                                           ServerPublishRequest* request) {
    const unsigned int id = subscription->getSubscriptionId();
    PUBLISH_LOG(Debug, "Publishing late subscription " << id);
    KwCmnPointer<QxServerDiagnostics> diagnostics = Diagnostics();
    KwCmnPointer<ServerNotificationMessage> message;
    bool more = false;
    tagEnumStatusCode result = subscription->publish(message, more);
    if (!QxStatusIsBad(result)) result = endPublishRequest(message.get(), request);
    while (!QxStatusIsBad(result) && more && m_publishRequestQueue != nullptr) {
        ServerPublishRequest* next = nullptr;
        // A dequeued request can come with a bad status. The pointer, not the status, tells
        // whether there is a request to deal with, hence the null test first.
        const tagEnumStatusCode dequeued = m_publishRequestQueue->dequeue(next);
        if (next == nullptr) {
            PUBLISH_LOG(Warning, "No additional publish request available for late subscription " << id);
            break;
        }
        if (QxStatusIsBad(dequeued)) {
            // The fault consumes the request only if it returns a status that is not bad;
            // otherwise the request is still owned here and must be deleted. The flag more stays
            // true, so the loop tries the next parked request.
            if (QxStatusIsBad(endPublishRequestWithFault(next, dequeued))) delete next;
        } else {
            // Both outputs are reset so that nothing from the previous round is sent again or
            // keeps the loop running.
            message = nullptr;
            more = false;
            tagEnumStatusCode status = subscription->publish(message, more);
            if (!QxStatusIsBad(status)) status = endPublishRequest(message.get(), next);
            if (QxStatusIsBad(status)) {
                // On a bad status the request is still owned here, whether the subscription or
                // endPublishRequest failed, so it is answered directly and then deleted.
                next->endResponseWithFault(status);
                delete next;
                PUBLISH_LOG(Error, "Error while publishing more notification messages for Subscription "
                                       << id << ": " << StatusName(status));
                // Ends the loop; the subscription's publish may have set the flag before the later
                // step failed.
                more = false;
            }
        }
        if (!diagnostics.isNull()) diagnostics->publishRequestDequeued(*this);
    }
    if (!diagnostics.isNull()) diagnostics->onSubscriptionIsLate(m_sessionId, id);
    return result;
}

// Keeps a data message for Republish, fills in the available sequence numbers and queues a work
// item that sends the response. Ownership follows the status: on a bad one the request is
// untouched and the caller must answer or delete it; on Good it is gone, even if the work item
// could not be queued. A message already put in the retransmission queue stays there when a later
// step fails.
tagEnumStatusCode QxServerSession::endPublishRequest(ServerNotificationMessage* message,
                                                     ServerPublishRequest* request) {
    if (message == nullptr || request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Callers pass a raw pointer; this reference keeps the message alive to the end of the
    // function, whatever the retransmission queue does with it.
    KwCmnPointer<ServerNotificationMessage> held(message);
    const unsigned int id = message->getSubscriptionId();
    KwCmnPointer<QxServerDiagnostics> diagnostics = Diagnostics();
    /* The subscription's block of publishing counts, read under the lifetime
     * lock (the callers hold it and the session lock, which guards the map);
     * the response's work item keeps a share for the count of its send. */
    std::shared_ptr<QxSubscriptionPublishCounts> counts;
    {
        // The callers hold this lock already, so it has to be one that the same thread can take
        // again.
        SyncLock lifetime(s_LifeTimeSemaphore);
        auto subscription = m_subscriptions.find(id);
        // If the subscription is no longer in the map, as can happen with a kept timeout message,
        // counts stays null and the message is still sent.
        if (subscription != m_subscriptions.end() && !subscription->second.isNull())
            counts = subscription->second->sharePublishCountsLocked();
    }
    // Only messages of this type enter the retransmission queue. Others, such as timeout messages,
    // are sent without being kept and so cannot be fetched through republish.
    if (message->getMessageType() == ServerNotificationMessage::DataAndEvents) {
        std::vector<KwCmnPointer<ServerNotificationMessage>> discarded;
        /* The kept messages are outside the budgets of queued notifications
         * (their charges left with them from the items' queues), and a
         * client that sets no limit of notifications per message makes one
         * message as large as its items' whole queues: a bound in bytes. */
        const unsigned long long byteLimit = RetransmissionByteLimit();
        unsigned int droppedForBytes = 0;
        const tagEnumStatusCode kept =
            m_retransmissionQueue == nullptr
                ? QxStatus(OpcUa_BadInvalidState)
                : m_retransmissionQueue->enqueue(message, discarded, byteLimit, &droppedForBytes);
        // GoodDataIgnored is not a bad status, yet the message was not kept. It needs its own
        // flag, or it would be counted below as enqueued.
        const bool notKept = static_cast<unsigned int>(kept) == OpcUa_GoodDataIgnored;
        if (!diagnostics.isNull()) {
            for (const KwCmnPointer<ServerNotificationMessage>& gone : discarded)
                diagnostics->onNotificationMessageDiscardedFromRetransmissionQueue(m_sessionId,
                                                                                   gone->getSubscriptionId());
            if (notKept) diagnostics->onNotificationMessageDiscardedFromRetransmissionQueue(m_sessionId, id);
        }
        // The exchange runs only after a real drop, because && stops at a zero count. It returns
        // the old value, so the first drop logs and sets the flag in one step, and later ones stay
        // silent.
        if (droppedForBytes > 0 && !m_retransmissionBytesWarned.exchange(true)) {
            if (notKept)
                PUBLISH_LOG(Warning, "Notification message " << id << "/" << message->getSequenceNumber() << " of "
                                     << message->measure() << " bytes not kept for Republish: larger than session "
                                     << m_logName << "'s MaxRetransmissionQueueBytesPerSession (" << byteLimit
                                     << "); further drops of the session are not logged");
            else
                PUBLISH_LOG(Warning, droppedForBytes << " oldest notification message(s) dropped from session "
                                     << m_logName << "'s retransmission queue to keep it within "
                                     << "MaxRetransmissionQueueBytesPerSession (" << byteLimit
                                     << "); further drops of the session are not logged");
        }
        // A message that could not be kept is still sent; the failure costs only the chance to
        // republish it.
        if (QxStatusIsBad(kept))
            PUBLISH_LOG(Error, "Notification message for Subscription "
                                   << id << " could not be enqueued in the retransmission queue");
        else if (!notKept && !diagnostics.isNull())
            diagnostics->notificationMessageEnqueued(counts.get(), m_sessionId, id);
    }
    // Collected after the enqueue above, so that the list reflects this message and what was
    // discarded for it. It is cleared first because the vector belongs to the message. A failure
    // here is logged but does not hold back the response.
    message->m_availableSequenceNumbers.clear();
    if (m_retransmissionQueue == nullptr ||
        QxStatusIsBad(m_retransmissionQueue->getAvailableSequenceNumbers(id, message->m_availableSequenceNumbers)))
        PUBLISH_LOG(Error, "Available sequence numbers could not be retrieved for Subscription " << id);
    PUBLISH_LOG(Info, "Session " << m_logName << " publishes (sub/sequ)" << id << " / " << message->getSequenceNumber());
    // Checked before the work item is made, while the request can still be handed back to the
    // caller with a bad status.
    if (!hasWorkItemProcessor()) {
        PUBLISH_LOG(Error, "Could not find the ServerWorkItemProcessor while trying to publish a notification message");
        return QxStatus(OpcUa_BadInternalError);
    }
    ServerPublishWorkItem* item = ServerPublishWorkItem::make(message, request);
    if (item == nullptr) {
        PUBLISH_LOG(Error, "Failed to allocate Publish work item");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // Must precede addWorkItem: once queued, the item belongs to the worker and may already be
    // running. The move is fine because counts is not used after this.
    item->setPublishCounts(std::move(counts));
    const tagEnumStatusCode added = addWorkItem(item);
    if (QxStatusIsBad(added)) {
        PUBLISH_LOG(Error, "Failed to add publish work item to worker thread: " << StatusName(added));
        delete item;  // destroys the request with it
    }
    // Good even after a failed addWorkItem: the item has destroyed the request, and a bad status
    // would make the caller use or delete it a second time.
    return QxStatus(OpcUa_Good);
}

// Queues a response that carries only a status. The ownership rule is that of endPublishRequest: a
// bad return leaves the request with the caller, which is why callers delete it in that case, and
// Good means it is gone.
tagEnumStatusCode QxServerSession::endPublishRequestWithFault(ServerPublishRequest* request,
                                                              tagEnumStatusCode status) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (!hasWorkItemProcessor()) {
        PUBLISH_LOG(Error, "Could not find the ServerWorkItemProcessor while trying to publish a notification message");
        return QxStatus(OpcUa_BadInternalError);
    }
    ServerPublishWorkItem* item = ServerPublishWorkItem::make(request, status);
    if (item == nullptr) {
        PUBLISH_LOG(Error, "Failed to allocate Publish work item");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    const tagEnumStatusCode added = addWorkItem(item);
    if (QxStatusIsBad(added)) {
        PUBLISH_LOG(Error, "Failed to add publish work item to worker thread: " << StatusName(added));
        delete item;
    }
    return QxStatus(OpcUa_Good);
}

// Acts on the state the subscription reports for this expiry: nothing to do, notifications to send
// with parked requests, or end of lifetime. For the last it sends or keeps a timeout message and
// schedules the deletion.
tagEnumStatusCode QxServerSession::publishingTimerExpired(QxServerSubscription* subscription) {
    if (subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The parked requests are the session's: its lock before the lifetime lock, as Publish takes them.
    SyncLock guard(m_sessionSync);
    SyncLock lifetime(s_LifeTimeSemaphore);
    // The mark is set further down under the same two locks, so an expiry that arrives while the
    // deletion is waiting stops here and cannot schedule a second one.
    if (subscription->isBeingDeleted()) return QxStatus(OpcUa_BadInvalidState);
    const unsigned int id = subscription->getSubscriptionId();
    KwCmnPointer<QxServerDiagnostics> diagnostics = Diagnostics();
    const int state = subscription->publishingTimerExpired();
    if (state == QxServerSubscription::NothingToPublish) return QxStatus(OpcUa_Good);

    if (state == QxServerSubscription::ReadyToPublish) {
        tagEnumStatusCode status = QxStatus(OpcUa_Good);
        bool more = false;
        // One parked request is used per message. The loop ends when the subscription has no more,
        // when publishing fails, or when the queue gives no request.
        do {
            ServerPublishRequest* request = nullptr;
            const tagEnumStatusCode dequeued = m_publishRequestQueue == nullptr
                                                   ? QxStatus(OpcUa_BadNotFound)
                                                   : m_publishRequestQueue->dequeue(request);
            if (request == nullptr) {
                // A client that never publishes meets this at every publishing interval.
                PEER_RECORD_LOG(this, PeerRecordGate::PublishMissing, NaltoUtil::TraceLevel::Warning,
                                NaltoUtil::TraceGroup::Core, cSource,
                                "Session " << m_logName << " has no available publish request for subscription " << id);
                // Not a failure of the timer: status keeps its value, so Good is returned when no
                // request was parked.
                break;
            }
            if (QxStatusIsBad(dequeued)) {
                PUBLISH_LOG(Warning, "Session " << m_logName << " has dequeued bad publish request for subscription "
                                                << id << ", Status: " << StatusName(dequeued));
                if (QxStatusIsBad(endPublishRequestWithFault(request, dequeued))) delete request;
                if (!diagnostics.isNull()) diagnostics->publishRequestDequeued(*this);
                more = true;  // the subscription still waits for a good request
                // In a do-while, continue jumps to the condition. The status is still good at this
                // point, and more was set to true just above, so the next request is tried; with
                // more left false the loop would end here.
                continue;
            }
            KwCmnPointer<ServerNotificationMessage> message;
            more = false;
            status = subscription->publish(message, more);
            if (!QxStatusIsBad(status)) status = endPublishRequest(message.get(), request);
            if (QxStatusIsBad(status)) {
                // The request was not consumed, so it is answered with the failure, and deleted if
                // even that cannot be queued. The bad status then ends the loop.
                if (QxStatusIsBad(endPublishRequestWithFault(request, status))) delete request;
                PUBLISH_LOG(Error, "Error while publishing notification messages for Subscription "
                                       << id << ": " << StatusName(status));
            }
            if (!diagnostics.isNull()) diagnostics->publishRequestDequeued(*this);
        } while (!QxStatusIsBad(status) && more);
        return status;
    }

    if (state == QxServerSubscription::Expired) {
        subscription->stopPublishing();
        KwCmnPointer<ServerNotificationMessage> message;
        bool more = false;
        const tagEnumStatusCode published = subscription->publish(message, more);
        if (QxStatusIsBad(published)) {
            PUBLISH_LOG(Error, "The Subscription could not publish a timeout message: " << StatusName(published));
            return published;
        }
        ServerPublishRequest* request = nullptr;
        const tagEnumStatusCode dequeued =
            m_publishRequestQueue == nullptr ? QxStatus(OpcUa_BadNotFound) : m_publishRequestQueue->dequeue(request);
        if (request == nullptr) {
            PEER_RECORD_LOG(this, PeerRecordGate::PublishMissing, NaltoUtil::TraceLevel::Warning,
                            NaltoUtil::TraceGroup::Core, cSource,
                            "Session " << m_logName << " has no available publish request for expired subscription "
                                       << id);
            /* Kept for the next Publish, but bounded: a client that lets
             * subscriptions expire without ever publishing would grow the
             * list for good. One message per subscription id (the newer
             * replaces the older), and no more than the retransmission
             * queue holds, the oldest going first. */
            const unsigned int capacity =
                m_retransmissionQueue != nullptr && m_retransmissionQueue->getCapacity() > 0
                    ? m_retransmissionQueue->getCapacity()
                    : 1;
            // Unlinks a message from any place in the list, moving the head or tail where it has
            // no neighbour. The record is written before release(), which may destroy the message.
            // Its links are cleared, so a loop must not step on from a dropped message.
            auto dropLate = [this](ServerNotificationMessage* old, const char* why) {
                if (old->m_pPrevious != nullptr) old->m_pPrevious->m_pNext = old->m_pNext;
                else m_firstLateMessage = old->m_pNext;
                if (old->m_pNext != nullptr) old->m_pNext->m_pPrevious = old->m_pPrevious;
                else m_lastLateMessage = old->m_pPrevious;
                PUBLISH_LOG(Warning, "Session " << m_logName << " dropped the kept timeout message of subscription "
                                                << old->getSubscriptionId() << ": " << why);
                old->m_pNext = old->m_pPrevious = nullptr;
                --m_lateMessageCount;
                old->release();
            };
            // Done before the capacity check, so that a replacement does not push out another
            // subscription's message. With capacity 3 and three kept, dropping the old one of this
            // id leaves 2, and the new one fits without a further drop.
            for (ServerNotificationMessage* kept = m_firstLateMessage; kept != nullptr; kept = kept->m_pNext) {
                if (kept->getSubscriptionId() != id) continue;
                dropLate(kept, "a newer one of the same subscription id replaces it");
                // Needed because dropLate has cleared the links and may have freed kept. One match
                // is enough, since this replacement leaves at most one message per id.
                break;
            }
            // Uses >= because one message is about to be added: with capacity 3 and three kept,
            // one goes and the append brings the count back to 3. The oldest is at the head, as
            // new ones join at the tail.
            while (m_lateMessageCount >= capacity && m_firstLateMessage != nullptr)
                dropLate(m_firstLateMessage, "too many kept timeout messages");
            ServerNotificationMessage* late = message.get();
            // The list's own reference; the local smart pointer gives up its share on return. It
            // is released when publish sends the message, or by dropLate or dropLateMessages.
            late->addRef();
            late->m_pNext = nullptr;
            late->m_pPrevious = m_lastLateMessage;
            if (m_lastLateMessage != nullptr) m_lastLateMessage->m_pNext = late;
            else m_firstLateMessage = late;
            m_lastLateMessage = late;
            ++m_lateMessageCount;
        } else if (QxStatusIsBad(dequeued)) {
            PUBLISH_LOG(Warning, "Session " << m_logName << " has dequeued bad publish request for expired subscription "
                                            << id << ", Status: " << StatusName(dequeued));
            if (QxStatusIsBad(endPublishRequestWithFault(request, dequeued))) delete request;
            if (!diagnostics.isNull()) diagnostics->publishRequestDequeued(*this);
        } else {
            const tagEnumStatusCode status = endPublishRequest(message.get(), request);
            if (QxStatusIsBad(status)) {
                if (QxStatusIsBad(endPublishRequestWithFault(request, status))) delete request;
                PUBLISH_LOG(Error, "Error while publishing notification messages for Subscription "
                                       << id << ": " << StatusName(status));
            }
            if (!diagnostics.isNull()) diagnostics->publishRequestDequeued(*this);
        }
        // The mark keeps further expiries and client deletions away while the deletion waits.
        subscription->setBeingDeleted(true);
        // The deletion goes through the worker because removeSubscription asks the endpoint for
        // its state before it takes the session lock; called from here, it would do so with that
        // lock already held. The nothrow form turns lack of memory into a null pointer, handled
        // below with the other failures.
        SubscriptionDeleteWorkItem* deletion = new (std::nothrow) SubscriptionDeleteWorkItem(this, subscription);
        const tagEnumStatusCode added = deletion == nullptr ? QxStatus(OpcUa_BadOutOfMemory) : addWorkItem(deletion);
        if (QxStatusIsBad(added)) {
            // Covers both failures: the item was refused and still belongs here, or it was never
            // allocated, in which case deleting null does nothing.
            delete deletion;
            PUBLISH_LOG(Fatal, "Failed to schedule subscription deletion action: " << StatusName(added));
            // With the mark left on, later expiries would be turned away at the top and the
            // deletion could not be tried again.
            subscription->setBeingDeleted(false);
        }
        // Reports whether the deletion was scheduled. A failure to send the timeout message has
        // only been logged.
        return added;
    }

    PUBLISH_LOG(Error, "Unknown subscription state returned for subscription " << id);
    return QxStatus(OpcUa_BadInvalidState);
}

// Looks a kept message up without sending it; the caller receives it through message, which is
// emptied first so that no old value survives a failure. An unknown subscription gives
// BadSubscriptionIdInvalid, while a session without a retransmission queue gives
// BadMessageNotAvailable.
tagEnumStatusCode QxServerSession::republish(unsigned int subscriptionId, unsigned int sequenceNumber,
                                             KwCmnPointer<ServerNotificationMessage>& message) {
    message = nullptr;
    tagEnumStatusCode result = QxStatus(OpcUa_BadSubscriptionIdInvalid);
    {
        SyncLock guard(m_sessionSync);
        SyncLock lifetime(s_LifeTimeSemaphore);
        const auto found = m_subscriptions.find(subscriptionId);
        if (found != m_subscriptions.end() && !found->second.isNull()) {
            // The request shows that the client is still there, so the lifetime starts afresh even
            // if the message turns out not to be available.
            found->second->resetLifetimeCounter();
            result = m_retransmissionQueue == nullptr
                         ? QxStatus(OpcUa_BadMessageNotAvailable)
                         : m_retransmissionQueue->lookup(subscriptionId, sequenceNumber, message);
        }
    }
    // Reported after both locks are released; failed attempts are passed on too, marked by the
    // last argument.
    KwCmnPointer<QxServerDiagnostics> diagnostics = Diagnostics();
    if (!diagnostics.isNull())
        diagnostics->onNotificationMessageRepublished(getSessionId(), subscriptionId, !QxStatusIsBad(result));
    return result;
}

tagEnumStatusCode QxServerSession::removeSubscription(unsigned int subscriptionId) {
    /* The endpoint's lock comes before the session's: ask whether it is open
     * before taking the session lock (callers that hold the session lock
     * hold the endpoint's already). */
    KwCmnPointer<QxServerEndpoint> endpoint = getEndpoint();
    const bool open = !endpoint.isNull() && endpoint->getIsOpen_API();
    SyncLock guard(m_sessionSync);
    SyncLock lifetime(s_LifeTimeSemaphore);
    const auto found = m_subscriptions.find(subscriptionId);
    if (found == m_subscriptions.end()) return QxStatus(OpcUa_BadInvalidArgument);
    // Keeps the subscription alive past the erase, so that it can be detached from the session.
    // Others may still hold references to it and must not reach the session through it afterwards.
    KwCmnPointer<QxServerSubscription> subscription = found->second;
    m_subscriptions.erase(found);
    if (!subscription.isNull()) subscription->setSession(nullptr);
    subscription = nullptr;
    // Drops the messages kept for this id. A kept timeout message is in a separate list and stays,
    // so that a later publish can still deliver it.
    if (m_retransmissionQueue != nullptr) m_retransmissionQueue->acknowledgeAll(subscriptionId);
    KwCmnPointer<QxServerDiagnostics> diagnostics = Diagnostics();
    // With no subscription left, nothing would use the parked requests. They are drained with the
    // status that publish gives a new request in this state.
    if (m_subscriptions.empty() && m_publishRequestQueue != nullptr) {
        for (;;) {
            ServerPublishRequest* request = nullptr;
            const tagEnumStatusCode dequeued = m_publishRequestQueue->dequeue(request);
            if (request == nullptr) break;
            PUBLISH_LOG(Debug, "Discarding publish request " << request->getRequestHandle()
                                                             << " since the last subscription has been deleted");
            // A bad status from the queue says more about that request than the general answer, so
            // it takes precedence.
            const tagEnumStatusCode answer = !QxStatusIsBad(dequeued) ? QxStatus(OpcUa_BadNoSubscription) : dequeued;
            // With a closed endpoint the first test is already true, so the request is deleted
            // without an answer. With an open one it is deleted only if the fault could not take
            // it over.
            if (!open || QxStatusIsBad(endPublishRequestWithFault(request, answer))) delete request;
            if (!diagnostics.isNull()) diagnostics->publishRequestDequeued(*this);
        }
    }
    if (!diagnostics.isNull()) diagnostics->onSubscriptionRemoved(m_sessionId, subscriptionId);
    return QxStatus(OpcUa_Good);
}
