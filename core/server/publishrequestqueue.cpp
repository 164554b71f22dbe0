#include "core/server/publishrequestqueue.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <sstream>

#include "core/server/keptworkitems.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"

#include "nalto_log.h"
#include "keptblocks.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

namespace {
const char* const cSourcePublishRequestQueue = "QxServerSession";
const char* const cQueueSource = "NotificationMessageRetransmissionQueue";
const char* const cQueueSourceOfRequests = "PublishRequestQueue";

#define QUEUE_LOG(level, ...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cQueueSource, __VA_ARGS__)

const char* StatusNamePublishRequestQueue(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

std::atomic<unsigned long long> s_deletionsExecuted{0};
}  // namespace

ServerPublishRequest::ServerPublishRequest(QxServerSession* session, void* endpointHandle, void* stackContext,
                                           unsigned int requestHandle, unsigned long long expiryTick)
    : ServerEndpointContext(ServiceType_Publish, session, endpointHandle, stackContext, requestHandle),
      m_nextRequest(nullptr),
      m_previousRequest(nullptr),
      m_expiryTick(expiryTick),
      m_acknowledgementRoom(nullptr) {}

ServerPublishRequest::~ServerPublishRequest() { keepAcknowledgementRoom(); }

unsigned long long ServerPublishRequest::expiryTickOf(unsigned long long now, unsigned int timeoutHint) {
    if (timeoutHint == 0) return cNeverExpires;
    unsigned long long expiry = now + timeoutHint;
    if (timeoutHint >= 201) expiry += timeoutHint - 100;
    return expiry;
}

namespace {
/* The spare block of a destroyed request, for the next request
 * (keptblocks.h argues the slot). A block is kept only by operator delete,
 * after its request was destroyed. Only blocks of exactly this class's size
 * are kept (the class has no subclass; a size check guards that). One block
 * per process at most, freed at the library's end or unload. */
KeptBlocks<1> g_spareRequestBlock(sizeof(ServerPublishRequest));
}  // namespace

void* ServerPublishRequest::operator new(size_t size) {
    void* block = operator new(size, std::nothrow);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* ServerPublishRequest::operator new(size_t size, const std::nothrow_t&) noexcept {
    if (size == sizeof(ServerPublishRequest)) {
        void* block = g_spareRequestBlock.take();
        if (block != nullptr) return block;
    }
    return ::operator new(size, std::nothrow);
}

void ServerPublishRequest::operator delete(void* block) noexcept {
    if (block != nullptr) g_spareRequestBlock.keepOrFree(block);
}

/* Every Publish but the first acknowledges, and its request is destroyed on
 * the worker thread once answered: the two lists' memory would be allocated
 * and freed per Publish. A room carries that memory from a destroyed request
 * to the next one. It is handed over with the slots of keptworkitems.h (one
 * owner at a time; the keeper's emptying of the lists happens before the
 * taker's use), is kept only with lists of at most cKeptAcknowledgements
 * entries, and at most four are kept, whatever the number of sessions;
 * deleted at the library's unload. */
struct ServerPublishRequest::AcknowledgementRoom {
    std::vector<Acknowledgement> acknowledgements;
    std::vector<tagEnumStatusCode> results;
};

namespace {
constexpr size_t cKeptRooms = 4;
KeptWorkItems<ServerPublishRequest::AcknowledgementRoom, cKeptRooms> g_keptAcknowledgementRooms;
}  // namespace

void ServerPublishRequest::freeSpareBlock() {
    g_spareRequestBlock.freeAll();
    while (AcknowledgementRoom* room = g_keptAcknowledgementRooms.take()) delete room;
}

size_t ServerPublishRequest::keptAcknowledgementRooms() { return g_keptAcknowledgementRooms.count(); }

void ServerPublishRequest::takeAcknowledgementRoom(size_t count) {
    if (m_acknowledgementRoom != nullptr || count == 0 || count > cKeptAcknowledgements) return;
    if (m_acknowledgements.capacity() >= count && m_acknowledgementResults.capacity() >= count) return;
    AcknowledgementRoom* room = g_keptAcknowledgementRooms.take();
    if (room == nullptr) return;
    // The room's lists are empty; what the request's held (nothing, or too little) goes with the room.
    m_acknowledgements.swap(room->acknowledgements);
    m_acknowledgementResults.swap(room->results);
    m_acknowledgementRoom = room;
}

void ServerPublishRequest::keepAcknowledgementRoom() {
    AcknowledgementRoom* room = m_acknowledgementRoom;
    m_acknowledgementRoom = nullptr;
    const size_t held = std::max(m_acknowledgements.capacity(), m_acknowledgementResults.capacity());
    if (held == 0 || held > cKeptAcknowledgements) {
        delete room;  // the lists' own memory goes with them
        return;
    }
    // A request that found no room kept leaves one for the next, unless every slot holds one.
    if (room == nullptr && g_keptAcknowledgementRooms.count() < cKeptRooms) room = new (std::nothrow) AcknowledgementRoom;
    if (room == nullptr) return;
    room->acknowledgements.clear();
    room->results.clear();
    m_acknowledgements.clear();
    m_acknowledgementResults.clear();
    m_acknowledgements.swap(room->acknowledgements);
    m_acknowledgementResults.swap(room->results);
    if (!g_keptAcknowledgementRooms.keep(room)) delete room;
}

template <class Fill>
tagEnumStatusCode ServerPublishRequest::fillAcknowledgements(size_t count, Fill fill) {
    takeAcknowledgementRoom(count);
    try {
        fill();
        m_acknowledgementResults.assign(count, QxStatus(OpcUa_Good));
    } catch (const std::bad_alloc&) {
        m_acknowledgements.clear();
        m_acknowledgementResults.clear();
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ServerPublishRequest::setAcknowledgements(const OpcUa_SubscriptionAcknowledgement* acknowledgements,
                                                            size_t count) {
    return fillAcknowledgements(count, [&] {
        m_acknowledgements.clear();
        m_acknowledgements.reserve(count);
        for (size_t i = 0; i < count; ++i)
            m_acknowledgements.emplace_back(acknowledgements[i].SubscriptionId, acknowledgements[i].SequenceNumber);
    });
}

tagEnumStatusCode ServerPublishRequest::setAcknowledgements(const Acknowledgement* acknowledgements, size_t count) {
    return fillAcknowledgements(
        count, [&] { m_acknowledgements.assign(acknowledgements, acknowledgements + count); });
}

PublishRequestQueue::PublishRequestQueue(unsigned int capacity)
    : m_capacity(capacity), m_oldest(nullptr), m_newest(nullptr), m_count(0) {}

PublishRequestQueue::~PublishRequestQueue() {
    while (m_oldest != nullptr) {
        ServerPublishRequest* request = takeOldest();
        request->endResponseWithFault(QxStatus(OpcUa_BadNoSubscription));
        delete request;
    }
}

ServerPublishRequest* PublishRequestQueue::takeOldest() {
    ServerPublishRequest* request = m_oldest;
    m_oldest = request->m_nextRequest;
    if (m_oldest != nullptr) m_oldest->m_previousRequest = nullptr;
    else m_newest = nullptr;
    request->m_nextRequest = nullptr;
    request->m_previousRequest = nullptr;
    --m_count;
    return request;
}

bool PublishRequestQueue::requestHasExpired(const ServerPublishRequest* request) {
    return request != nullptr && NaltoUtil::Timer::currentTickCount64() > request->getExpiryTick();
}

tagEnumStatusCode PublishRequestQueue::enqueue(ServerPublishRequest* request) {
    if (request == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cQueueSourceOfRequests,
                      "Enqueued NULL value in the Publish Request queue");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    while (m_oldest != nullptr && m_count >= m_capacity) {
        ServerPublishRequest* old = takeOldest();
        old->endResponseWithFault(QxStatus(OpcUa_BadTooManyPublishRequests));
        delete old;
    }
    request->m_nextRequest = nullptr;
    request->m_previousRequest = m_newest;
    if (m_newest != nullptr) m_newest->m_nextRequest = request;
    else m_oldest = request;
    m_newest = request;
    ++m_count;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode PublishRequestQueue::dequeue(ServerPublishRequest*& request) {
    request = nullptr;
    if (m_oldest == nullptr) return QxStatus(OpcUa_BadNotFound);
    request = takeOldest();
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (requestHasExpired(request)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cQueueSourceOfRequests,
                      "Discarded timed out Publish Request from Publish Request queue");
        status = QxStatus(OpcUa_BadTimeout);
    }
    if (!request->isStackContextAttached()) status = QxStatus(OpcUa_BadRequestCancelledByClient);
    return status;
}

// ------------------------------------------------------------ retransmission queue

NotificationMessageRetransmissionQueue::NotificationMessageRetransmissionQueue(unsigned int capacity)
    : m_oldest(nullptr), m_newest(nullptr), m_count(0), m_bytes(0), m_capacity(capacity) {}

NotificationMessageRetransmissionQueue::~NotificationMessageRetransmissionQueue() {
    while (m_oldest != nullptr) {
        ServerNotificationMessage* message = m_oldest;
        unlink(message);
        message->release();
    }
}

void NotificationMessageRetransmissionQueue::unlink(ServerNotificationMessage* message) {
    if (message->m_pPrevious != nullptr) message->m_pPrevious->m_pNext = message->m_pNext;
    else m_oldest = message->m_pNext;
    if (message->m_pNext != nullptr) message->m_pNext->m_pPrevious = message->m_pPrevious;
    else m_newest = message->m_pPrevious;
    message->m_pNext = nullptr;
    message->m_pPrevious = nullptr;
    --m_count;
    m_bytes -= message->m_keptBytes;
    message->m_keptBytes = 0;
}

void NotificationMessageRetransmissionQueue::discardOldest(
    std::vector<KwCmnPointer<ServerNotificationMessage>>& discarded) {
    ServerNotificationMessage* oldest = m_oldest;
    unlink(oldest);
    QUEUE_LOG(Debug, "Discarding notification from retransmission queue Sub/Seq " << oldest->getSubscriptionId() << "/"
                                                                                  << oldest->getSequenceNumber());
    try {
        discarded.push_back(KwCmnPointer<ServerNotificationMessage>(oldest));
    } catch (const std::bad_alloc&) {
    }
    oldest->release();  // the discarded list's reference, if any, keeps it alive
}

tagEnumStatusCode NotificationMessageRetransmissionQueue::enqueue(
    ServerNotificationMessage* message, std::vector<KwCmnPointer<ServerNotificationMessage>>& discarded,
    unsigned long long byteLimit, unsigned int* droppedForBytes) {
    if (droppedForBytes != nullptr) *droppedForBytes = 0;
    if (message == nullptr) {
        QUEUE_LOG(Error, "Enqueued NULL value in the Retransmission Queue");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    discarded.clear();
    const unsigned long long bytes = message->measure();
    /* A message that alone passes the bound would empty the queue and still
     * not fit: the recent messages stay, and this one is only sent. */
    if (byteLimit != 0 && bytes > byteLimit) {
        QUEUE_LOG(Debug, "Notification Sub/Seq " << message->getSubscriptionId() << "/" << message->getSequenceNumber()
                                                 << " of " << bytes << " bytes not kept for Republish");
        if (droppedForBytes != nullptr) *droppedForBytes = 1;
        return QxStatus(OpcUa_GoodDataIgnored);
    }
    while (m_count >= m_capacity && m_oldest != nullptr) discardOldest(discarded);
    unsigned int forBytes = 0;
    while (byteLimit != 0 && m_bytes > byteLimit - bytes && m_oldest != nullptr) {
        discardOldest(discarded);
        ++forBytes;
    }
    if (droppedForBytes != nullptr) *droppedForBytes = forBytes;
    QUEUE_LOG(Debug, "Enqueue notification in retransmission queue Sub/Seq " << message->getSubscriptionId() << "/"
                                                                             << message->getSequenceNumber());
    message->addRef();
    message->m_pNext = nullptr;
    message->m_pPrevious = m_newest;
    if (m_newest != nullptr) m_newest->m_pNext = message;
    else m_oldest = message;
    m_newest = message;
    ++m_count;
    message->m_keptBytes = bytes;
    m_bytes += bytes;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode NotificationMessageRetransmissionQueue::acknowledge(unsigned int subscriptionId,
                                                                      unsigned int sequenceNumber) {
    for (ServerNotificationMessage* message = m_oldest; message != nullptr; message = message->m_pNext) {
        if (message->getSubscriptionId() != subscriptionId || message->getSequenceNumber() != sequenceNumber)
            continue;
        unlink(message);
        QUEUE_LOG(Debug, "Acnowledge notification in retransmission queue Sub/Seq " << subscriptionId << "/"
                                                                                     << sequenceNumber);
        message->release();
        return QxStatus(OpcUa_Good);
    }
    return QxStatus(OpcUa_BadSequenceNumberUnknown);
}

tagEnumStatusCode NotificationMessageRetransmissionQueue::acknowledgeAll(unsigned int subscriptionId) {
    ServerNotificationMessage* message = m_oldest;
    while (message != nullptr) {
        ServerNotificationMessage* next = message->m_pNext;
        if (message->getSubscriptionId() == subscriptionId) {
            unlink(message);
            message->release();
        }
        message = next;
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode NotificationMessageRetransmissionQueue::lookup(unsigned int subscriptionId,
                                                                 unsigned int sequenceNumber,
                                                                 KwCmnPointer<ServerNotificationMessage>& message) {
    message = nullptr;
    for (ServerNotificationMessage* kept = m_oldest; kept != nullptr; kept = kept->m_pNext) {
        if (kept->getSubscriptionId() == subscriptionId && kept->getSequenceNumber() == sequenceNumber) {
            message = kept;
            return QxStatus(OpcUa_Good);
        }
    }
    return QxStatus(OpcUa_BadMessageNotAvailable);
}

tagEnumStatusCode NotificationMessageRetransmissionQueue::getAvailableSequenceNumbers(
    unsigned int subscriptionId, std::vector<uint32_t>& numbers) {
    std::ostringstream text;
    try {
        numbers.reserve(numbers.size() + static_cast<size_t>(m_count));
        for (ServerNotificationMessage* kept = m_oldest; kept != nullptr; kept = kept->m_pNext) {
            if (kept->getSubscriptionId() != subscriptionId) continue;
            numbers.push_back(kept->getSequenceNumber());
            text << " " << kept->getSequenceNumber();
        }
    } catch (const std::bad_alloc&) {
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    QUEUE_LOG(Debug, "Available notification in retransmission queue for subscription " << subscriptionId << ":"
                                                                                          << text.str());
    return QxStatus(OpcUa_Good);
}

// ------------------------------------------------------------ work items

namespace {
// "WorkItem <number> took <ms>ms": Warning above 499 ms, Info otherwise.
void LogWorkItemTime(unsigned int number, unsigned int started) {
    const unsigned int took = NaltoUtil::Timer::currentTickCount() - started;
    NALTO_LOG_SRC(took > 499 ? NaltoUtil::TraceLevel::Warning : NaltoUtil::TraceLevel::Info,
                  NaltoUtil::TraceGroup::Core, cSourcePublishRequestQueue, "WorkItem " << number << " took " << took << "ms");
}
}  // namespace

namespace {
// At most four, whatever the number of subscriptions.
KeptWorkItems<SubscriptionPublishWorkItem, 4> g_keptItems;
}  // namespace

SubscriptionPublishWorkItem::SubscriptionPublishWorkItem() { setName("SubscriptionPublish"); }

SubscriptionPublishWorkItem::SubscriptionPublishWorkItem(QxServerSubscription* subscription)
    : m_subscription(subscription) {
    setName("SubscriptionPublish");
    if (!m_subscription.isNull()) m_subscription->onPublishWorkItemCreated();
}

SubscriptionPublishWorkItem::~SubscriptionPublishWorkItem() {
    if (!m_subscription.isNull()) m_subscription->onPublishWorkItemDestroyed();
}

SubscriptionPublishWorkItem* SubscriptionPublishWorkItem::make(QxServerSubscription* subscription,
                                                               QxServerSession* session) {
    SubscriptionPublishWorkItem* item = g_keptItems.take();
    if (item != nullptr) {
        item->m_subscription = subscription;
        if (subscription != nullptr) subscription->onPublishWorkItemCreated();
    } else {
        item = new (std::nothrow) SubscriptionPublishWorkItem(subscription);
        if (item == nullptr) return nullptr;
    }
    item->m_session = session;
    return item;
}

void SubscriptionPublishWorkItem::finished() {
    /* The subscription goes after the item is out of the count and kept: its
     * last reference may be this one, and its destruction must not find the
     * item still counted. Nothing of the item is touched once it is kept. */
    KwCmnPointer<QxServerSubscription> subscription(std::move(m_subscription));
    /* The session the timer gave goes too, so that a kept item holds nobody.
     * On the timer's thread (an item the processor refused) the lifetime lock
     * is held and the subscription still links that session, so this is not
     * its last reference there. */
    KwCmnPointer<QxServerSession> session(std::move(m_session));
    if (!subscription.isNull()) subscription->onPublishWorkItemDestroyed();
    if (!g_keptItems.keep(this)) delete this;
}

size_t SubscriptionPublishWorkItem::keptCount() { return g_keptItems.count(); }

void SubscriptionPublishWorkItem::execute() {
    if (m_subscription.isNull()) return;
    const unsigned int started = NaltoUtil::Timer::currentTickCount();
    expire();
    LogWorkItemTime(55, started);
}

void SubscriptionPublishWorkItem::expire() {
    /* The session the timer read under the lifetime lock, else the one the
     * subscription has now. Either is checked under the locks: the
     * subscription may have left it meanwhile. */
    KwCmnPointer<QxServerSession> session(std::move(m_session));
    bool carried = !session.isNull();
    if (!carried) session = m_subscription->getSession();
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    while (!session.isNull()) {
        KwCmnPointer<QxServerSession> now;
        {
            /* The session's lock before the lifetime lock, as a Publish takes
             * them: the expiry asks parked requests whether their call is still
             * attached, which takes the session's lock, and taking it under the
             * lifetime lock deadlocks against a Publish arriving at the same
             * time. */
            SyncLock sessionGuard(session->getLock());
            SyncLock guard(s_LifeTimeSemaphore);
            if (m_subscription->sessionLocked() == session.get()) {
                status = session->publishingTimerExpired(m_subscription.get());
                break;
            }
            // Removed, or given to another session (a transfer).
            if (carried) now = m_subscription->sessionLocked();
        }
        /* Given away after the timer read its session: the expiry goes to the
         * session it has now, as when it was read here; one such read, as
         * before, and none for a subscription that left its session. The
         * session left goes once its locks are let go. */
        carried = false;
        session = std::move(now);
    }
    if (QxStatusIsBad(status))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourcePublishRequestQueue,
                      "Error while handling the expiration of a publishing timer: " << StatusNamePublishRequestQueue(status));
}

SubscriptionDeleteWorkItem::SubscriptionDeleteWorkItem(QxServerSession* session, QxServerSubscription* subscription)
    : m_session(session), m_subscription(subscription) {
    setName("SubscriptionDelete");
}

SubscriptionDeleteWorkItem::~SubscriptionDeleteWorkItem() {}

unsigned long long SubscriptionDeleteWorkItem::getExecutedCount() { return s_deletionsExecuted.load(); }

void SubscriptionDeleteWorkItem::execute() {
    if (m_session.isNull() || m_subscription.isNull()) return;
    const unsigned int started = NaltoUtil::Timer::currentTickCount();
    deleteSubscription();
    LogWorkItemTime(54, started);
}

void SubscriptionDeleteWorkItem::deleteSubscription() {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourcePublishRequestQueue,
                  "Deleting subscription, probably no life sign received. Id = " << m_subscription->getSubscriptionId());
    deleteInternally(m_session.get(), m_subscription.get());
    ++s_deletionsExecuted;
}

void SubscriptionDeleteWorkItem::deleteInternally(QxServerSession* session, QxServerSubscription* subscription) {
    if (session == nullptr || subscription == nullptr) return;
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> transaction(
        new (std::nothrow) QxServerDeleteSubscriptionsTransaction(session, session->getEndpoint(), nullptr));
    KwCmnPointer<QxServerDeleteSubscriptionRequest> request(new (std::nothrow) QxServerDeleteSubscriptionRequest());
    if (transaction.isNull() || request.isNull()) {
        // Without a transaction the subscription still loses its items and its session.
        subscription->close(false);
        return;
    }
    transaction->reserve(1);
    transaction->addItem(request, subscription);
    transaction->start();
}

#undef QUEUE_LOG
