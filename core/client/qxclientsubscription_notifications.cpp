/* A client subscription's notification messages: the sequence check with
 * its repair by Republish, the acknowledgements, and the delivery of data
 * changes, events and status changes.
 *
 * L is m_lastSequenceNumber, the number of the last message with
 * notifications taken from a Publish answer; R is m_republishSequenceNumber,
 * 0 while no republish runs, else the number last asked for by Republish.
 * While R is not 0 the subscription holds exactly one suspension of the
 * session's Publish requests; whoever sets R back to 0 releases it (here, or
 * changeConnectionState on a disconnect). R and L change under the main lock.
 *
 * Everything here runs on the session's work-item thread, one message at a
 * time. Locks: the session's lock, when taken, comes before the main lock;
 * neither is held while the observer runs, a Republish is sent, an error is
 * posted or the Publish requests are resumed. */
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/client/clientinternal.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/datavaluestruct.h"
#include "core/types/recordarray.h"
#include "core/types/servicestructs.h"
#include "nalto_firstfew.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

using NaltoUtil::SyncLock;

namespace {

using ClientInternal::StatusName;

// Sequence numbers skip 0 when they wrap.
unsigned int After(unsigned int n) { return n + 1 == 0 ? 1 : n + 1; }

// n lies after last within half the number range (sequence numbers wrap).
bool Newer(unsigned int n, unsigned int last) {
    const unsigned int distance = n - last;
    return distance != 0 && distance < 0x80000000u;
}

/* The record of a gap reported as BadSequenceNumberInvalid. It names what is
 * reported, not the answer's status: a gap found in a Good answer must not
 * read "Error occurred ...: Good". A bad answer's status is added. */
std::string GapRecord(unsigned int id, tagEnumStatusCode answer) {
    std::string record = "Error occurred on subscription " + std::to_string(id) + ": " +
                         StatusName(QxStatus(OpcUa_BadSequenceNumberInvalid));
    if (static_cast<unsigned int>(answer) != OpcUa_Good)
        record += std::string(" (the answer's status: ") + StatusName(answer) + ")";
    return record;
}

bool HasNotifications(const ServerNotificationMessage& message) {
    return message.m_messageType != ServerNotificationMessage::KeepAlive ||
           message.m_dataChangeNotifications.count() > 0 || message.m_eventNotificationLists.count() > 0 ||
           message.m_statusChangeNotifications.count() > 0;
}

// Drops the item references of one delivered block when it goes out of scope.
/* The arrays one block hands to the observer: the items (each held for the
 * call) and their records. What the receiver did not take over is released
 * with the arrays when the block goes. */
template <typename Record>
struct BlockArrays {
    explicit BlockArrays(size_t count)
        : length(count),
          items(static_cast<QxClientMonitoredItem**>(
              QxAllocateMemoryInitialized(count * sizeof(QxClientMonitoredItem*)))),
          records(RecordArray::New<Record>(count)),
          held(count) {}
    ~BlockArrays() {
        QxFreeMemory(items);
        unsigned int count = records != nullptr ? static_cast<unsigned int>(length) : 0;
        RecordArray::Delete(records, count);
    }
    BlockArrays(const BlockArrays&) = delete;
    BlockArrays& operator=(const BlockArrays&) = delete;
    bool ok() const { return items != nullptr && records != nullptr; }
    void set(size_t i, const KwCmnPointer<QxClientMonitoredItem>& item) {
        held[i] = item;
        items[i] = item.get();
    }

    size_t length;
    QxClientMonitoredItem** items;
    Record* records;
    std::vector<KwCmnPointer<QxClientMonitoredItem>> held;
};

}  // namespace

/* A record per unknown handle would let one Publish answer of a million
 * entries write a million lines, and again on every answer: the message
 * gets one record, with the count and the first handles. */
struct QxClientSubscription::UnknownHandles : NaltoUtil::FirstFew {
    UnknownHandles() : FirstFew(", ") {}
    void add(unsigned int handle) {
        FirstFew::add([handle] { return std::to_string(handle); });
    }
};

namespace {

/* The item a notification's client handle names, or null (the entry added
 * to unknown) when the subscription is not connected or does not know the
 * handle. */
const KwCmnPointer<QxClientMonitoredItem>* DeliverableItem(
    const std::map<unsigned int, KwCmnPointer<QxClientMonitoredItem>>& items, bool connected, unsigned int handle,
    QxClientSubscription::UnknownHandles& unknown) {
    const auto found = connected ? items.find(handle) : items.end();
    if (found == items.end() || found->second.isNull()) {
        unknown.add(handle);
        return nullptr;
    }
    return &found->second;
}

}  // namespace

void QxClientSubscription::onPublishResponseReceived() {
    SyncLock guard(m_sync);
    m_lastPublishResponseTick = NaltoUtil::Timer::currentTickCount();
}

unsigned int QxClientSubscription::getLastPublishResponseTick() {
    SyncLock guard(m_sync);
    return m_lastPublishResponseTick;
}

bool QxClientSubscription::insertMonitoredItem(unsigned int clientHandle, QxClientMonitoredItem* item) {
    if (item == nullptr) return false;
    SyncLock guard(m_sync);
    return m_monitoredItems.emplace(clientHandle, KwCmnPointer<QxClientMonitoredItem>(item)).second;
}

// ---------------------------------------------------------------- the sequence check

void QxClientSubscription::handleNotificationMessage(tagEnumStatusCode status, bool republished,
                                                     ServerNotificationMessage& message, unsigned int availableCount,
                                                     unsigned int* availableSequenceNumbers) {
    const unsigned int sequenceNumber = message.m_sequenceNumber;
    const bool keepAlive = message.m_messageType == ServerNotificationMessage::KeepAlive;
    const unsigned int id = getId_API();

    // 1. A failed Publish answer carries nothing to check.
    if (!republished && QxStatusIsBad(status)) {
        if (static_cast<unsigned int>(status) != OpcUa_BadTooManyPublishRequests) {
            SUBSCRIPTION_LOG(Error, "Error occurred on subscription " << id << ": " << StatusName(status));
            postOnErrorEvent(status);
        }
        return;
    }

    // 2. No message: for a Republish answer (a fault, a bad status or none at all) the republish ends.
    if (sequenceNumber == 0) {
        SUBSCRIPTION_LOG(Error, "Subscription " << id << ": Invalid sequence number has been received. Sequence num = 0. Status: "
                                                << StatusName(status));
        if (!republished) return;
        KwCmnPointer<QxClientSession> resume;
        {
            SyncLock guard(m_sync);
            /* Only a republish that is still running holds a suspension; a late
             * answer after a disconnect has nothing left to release. */
            if (m_republishSequenceNumber != 0) {
                m_republishSequenceNumber = 0;
                resume = m_session;
            }
        }
        if (resume.isNull()) return;
        resume->enablePublishRequests(true);
        /* Without this the messages still missing would be lost without a
         * word: report the gap as any other failed republish does. */
        SUBSCRIPTION_LOG(Error, GapRecord(id, status));
        postOnErrorEvent(QxStatus(OpcUa_BadSequenceNumberInvalid));
        return;
    }

    // 3.
    KwCmnPointer<QxClientSession> session;
    {
        SyncLock guard(m_sync);
        session = m_session;
    }
    if (session.isNull()) return;
    if (!QxStatusIsBad(status)) onPublishResponseReceived();
    const unsigned long long maxMissing = 2ull * std::max(1u, session->getMaxPipedPublishRequests());
    const bool notifications = HasNotifications(message);
    const std::string sessionName = session->getName();  // read before the locks below

    bool process = false, proceed = false, error = false, resume = false;
    bool covered = false;  // L now names this message: it is delivered or fetched by the republish
    unsigned int republishNumber = 0;
    {
        // The session's lock first: a suspension taken below cannot cross a disconnect's release.
        SyncLock sessionGuard(session->getLock());
        bool suspend = false;
        {
            SyncLock guard(m_sync);
            unsigned int& last = m_lastSequenceNumber;
            unsigned int& republish = m_republishSequenceNumber;
            const bool republishing = republish != 0;
            // 4.
            const unsigned int expected = republishing ? republish : After(last);
            if (republished && !republishing) {
                // An answer to a republish that has ended (a disconnect, an abort): nothing to repair any more.
                SUBSCRIPTION_LOG(Info, "Republished notification " << sequenceNumber
                                                                   << " received. Ignored since subscription in different mode.");
            } else if (!republished && republishing) {
                // The Publish requests already out when the republish began; the republish fetches them too.
                SUBSCRIPTION_LOG(Info, "Published notification " << sequenceNumber
                                                                 << " received. Ignored since subscription in different mode.");
            } else if (!republished && last != 0 && !Newer(sequenceNumber, last)) {
                /* A number not after L (a message delivered already, or a
                 * keep-alive naming a next number that has passed): L never
                 * goes back, or the next message would look like a gap and
                 * the messages after it would be fetched and delivered
                 * again. Nothing to deliver, nothing to acknowledge. */
                SUBSCRIPTION_LOG(Warning, "Subscription " << id << ": sequence number " << sequenceNumber
                                                          << " is not after the last one received (" << last
                                                          << "): ignored");
            } else if (sequenceNumber == expected) {
                if (!republished) {
                    process = true;
                } else if (QxStatusIsBad(status)) {
                    SUBSCRIPTION_LOG(Error, "Republish: Unexpected bad status code during republish ("
                                                << static_cast<unsigned int>(status) << "). Abort further republishing.");
                    resume = true;
                    republish = 0;
                    error = true;
                } else if (last == republish) {
                    SUBSCRIPTION_LOG(Info, "Republish successfully completed");
                    resume = true;
                    republish = 0;
                    process = true;
                } else {
                    SUBSCRIPTION_LOG(Info, "Republished sequence " << sequenceNumber << " received and being processed");
                    process = true;
                    proceed = true;
                }
            } else if (republished) {
                SUBSCRIPTION_LOG(Warning, "Sequence number mismatch. Expected: " << expected << ", received: " << sequenceNumber);
                SUBSCRIPTION_LOG(Error, "Republish: Unexpected sequence (" << sequenceNumber
                                                                          << ") received during republish. Abbort further republishing.");
                resume = true;
                republish = 0;
                process = true;
                error = true;
            } else if (!m_republishingEnabled) {
                SUBSCRIPTION_LOG(Error, "Sequence number mismatch. Expected: " << expected << ", received: " << sequenceNumber);
                process = true;
                error = true;
                /* A keep-alive names the next number: the gap before it is
                 * reported now, and not once more with the next message. */
                if (keepAlive) {
                    const unsigned int before = sequenceNumber - 1 == 0 ? 0xFFFFFFFFu : sequenceNumber - 1;
                    if (last == 0 || Newer(before, last)) last = before;
                }
            } else {
                SUBSCRIPTION_LOG(Warning, "Sequence number mismatch. Expected: " << expected << ", received: " << sequenceNumber);
                // The republish check: every missing number, and not too many, must still be on the server.
                SUBSCRIPTION_LOG(Info, "Republish: Starting republish");
                republish = last;
                unsigned int end = sequenceNumber;
                if (keepAlive) {
                    end = sequenceNumber - 1 == 0 ? 0xFFFFFFFFu : sequenceNumber - 1;
                    // Only forward: a number not after L was turned away above.
                    if (last == 0 || Newer(end, last)) {
                        last = end;
                        SUBSCRIPTION_LOG(Info, "Republish: Last sequence number adapted to " << last
                                                                                             << " due to empty notification");
                    }
                }
                std::vector<unsigned int> available;
                if (availableSequenceNumbers != nullptr) {
                    available.assign(availableSequenceNumbers, availableSequenceNumbers + availableCount);
                    std::sort(available.begin(), available.end());
                }
                bool succeeded = false;
                unsigned int candidate = expected;
                for (unsigned long long count = 0;;) {
                    if (!std::binary_search(available.begin(), available.end(), candidate)) {
                        SUBSCRIPTION_LOG(Error, "Republish: Missing sequence number " << candidate << " NOT available.");
                        republish = 0;
                        break;
                    }
                    SUBSCRIPTION_LOG(Info, "Republish: Missing sequence number " << candidate << " available.");
                    if (candidate == end) {
                        succeeded = republish != 0;  // from L 0 there is nothing to go back to
                        break;
                    }
                    candidate = After(candidate);
                    if (++count > maxMissing) {
                        SUBSCRIPTION_LOG(Error, "Republish: Too many sequence numbers missing");
                        republish = 0;
                        break;
                    }
                }
                if (succeeded) {
                    suspend = true;
                    proceed = true;
                } else {
                    republish = 0;
                    SUBSCRIPTION_LOG(Error, "Republish: Not all missing sequence numbers are available");
                    SUBSCRIPTION_LOG(Info, "Aborting republish");
                    process = true;
                    error = true;
                }
            }
            // 8. Messages with notifications are acknowledged; L follows the Publish answers.
            if (notifications && !republished) {
                SUBSCRIPTION_LOG(Debug, "Subscription " << id << " in session " << sessionName
                                                        << ": last received sequence number: " << sequenceNumber);
                /* While a republish runs L only moves on, so that the republish
                 * has an end, and no further past R than a republish may fetch:
                 * a number far ahead (a peer's, up to half the number range)
                 * would have it ask for every number between. Such a message
                 * is left to the sequence check once the republish is done. */
                if ((last == 0 || Newer(sequenceNumber, last)) &&
                    (!republishing || sequenceNumber - republish <= maxMissing)) {
                    last = sequenceNumber;
                    covered = true;
                }
            }
            // 9. (the number; the request leaves after the locks)
            if (proceed && republish != 0) {
                republish = After(republish);
                republishNumber = republish;
            }
        }
        if (suspend) session->enablePublishRequests(false);
    }
    /* Acknowledged only when delivered here or left to the republish under
     * way (which fetches it before any acknowledgement is sent: the Publish
     * requests wait for it). A message passed over - too far ahead of a
     * republish, or not after L - is not: the server must keep one too far
     * ahead for the gap check after the republish, which fetches it then. */
    if (notifications && (process || covered))
        session->addAcknowledgeableNotification(sequenceNumber, message.m_subscriptionId);
    if (resume) session->enablePublishRequests(true);

    if (republishNumber != 0) {
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        const tagEnumStatusCode sent = stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                                                      : stack->clientAsyncRepublish(session.get(), id, republishNumber);
        if (QxStatusIsBad(sent)) {
            SUBSCRIPTION_LOG(Error, "Republish request for " << republishNumber << " failed: " << StatusName(sent));
            bool ours = false;
            {
                SyncLock guard(m_sync);
                // A disconnect meanwhile has ended the republish and released the suspension already.
                ours = m_republishSequenceNumber == republishNumber;
                if (ours) m_republishSequenceNumber = 0;
            }
            if (ours) session->enablePublishRequests(true);
            error = true;
            process = true;
        }
    }

    if (process) {
        SUBSCRIPTION_LOG(Debug, "Processing notification message.");
        SUBSCRIPTION_LOG(Debug, "Number of data change notifications:" << message.m_dataChangeNotifications.count());
        SUBSCRIPTION_LOG(Debug, "Number of event notification:" << message.m_eventNotificationLists.count());
        SUBSCRIPTION_LOG(Debug, "Number of status change notification:" << message.m_statusChangeNotifications.count());
        processNotificatonMessage(message);
    }
    if (error) {
        SUBSCRIPTION_LOG(Error, GapRecord(id, status));
        postOnErrorEvent(QxStatus(OpcUa_BadSequenceNumberInvalid));
    }
}

// ---------------------------------------------------------------- delivery

void QxClientSubscription::processNotificatonMessage(ServerNotificationMessage& message) {
    ++m_notificationMessageCount;
    UnknownHandles unknown;
    reportDataChanges(message, unknown);
    reportEventNotifications(message, unknown);
    if (unknown.count() > 0)
        SUBSCRIPTION_LOG(Error, "No monitored item available for " << unknown.count()
                                                                   << " notifications of the message; the first client IDs = "
                                                                   << unknown.named());
    processAndReportStatusChanges(message);
    if (unknown.count() > 0) requestUnknownItemCleanup();
}

void QxClientSubscription::reportDataChanges(ServerNotificationMessage& message, UnknownHandles& unknown) {
    for (DataChangeNotification* block = message.m_dataChangeNotifications.first(); block != nullptr;
         block = block->m_pNext) {
        const size_t length = block->m_monitoredItems.count();
        if (length == 0) continue;  // nothing to hand over
        BlockArrays<DataValueStruct> out(length);
        if (!out.ok()) {
            SUBSCRIPTION_LOG(Error, "Failed to allocate memory for data change notification.");
            continue;
        }
        SUBSCRIPTION_LOG(Debug, "Number of data changes:" << length);
        {
            SyncLock guard(m_sync);
            const bool connected = m_connectionStateActual == StateConnected;
            size_t n = 0;
            for (MonitoredItemNotification* entry = block->m_monitoredItems.first(); entry != nullptr && n < length;
                 entry = entry->m_pNext, ++n) {
                ++m_dataChangeCount;
                const KwCmnPointer<QxClientMonitoredItem>* item =
                    DeliverableItem(m_monitoredItems, connected, entry->m_clientHandle, unknown);
                if (item == nullptr) continue;
                out.set(n, *item);
                DataValueStruct& from = entry->m_dataValue;
                DataValueStruct& to = out.records[n];
                to.m_statusCode = from.m_statusCode;
                to.m_sourceTimestamp = from.m_sourceTimestamp;
                to.m_serverTimestamp = from.m_serverTimestamp;
                to.m_sourcePicoseconds = from.m_sourcePicoseconds;
                to.m_serverPicoseconds = from.m_serverPicoseconds;
                to.m_value.swap(from.m_value);
            }
        }
        SUBSCRIPTION_LOG(Debug, "Callback for data changes.");
        onDataChange_Callback(static_cast<unsigned int>(length), out.items, static_cast<unsigned int>(length),
                              out.records);
    }
}

void QxClientSubscription::reportEventNotifications(ServerNotificationMessage& message, UnknownHandles& unknown) {
    for (EventNotificationList* block = message.m_eventNotificationLists.first(); block != nullptr;
         block = block->m_pNext) {
        const size_t length = block->m_events.count();
        if (length == 0) continue;
        BlockArrays<EventFieldListStruct> out(length);
        if (!out.ok()) {
            SUBSCRIPTION_LOG(Error, "Failed to allocate memory for event notification.");
            continue;
        }
        SUBSCRIPTION_LOG(Debug, "Number of event notifications:" << length);
        {
            SyncLock guard(m_sync);
            const bool connected = m_connectionStateActual == StateConnected;
            size_t n = 0;
            for (EventNotificationList::EventFieldList* entry = block->m_events.first(); entry != nullptr && n < length;
                 entry = entry->m_pNext, ++n) {
                ++m_eventCount;
                const KwCmnPointer<QxClientMonitoredItem>* item =
                    DeliverableItem(m_monitoredItems, connected, entry->m_clientHandle, unknown);
                if (item == nullptr) continue;
                out.set(n, *item);
                const size_t fields = entry->m_fields.count();
                if (fields == 0) continue;
                ValueStruct* copies = RecordArray::New<ValueStruct>(fields);
                if (copies == nullptr) {
                    SUBSCRIPTION_LOG(Error, "Failed to allocate list of event fields.");
                    continue;
                }
                size_t f = 0;
                for (ValueReport* field = entry->m_fields.first(); field != nullptr && f < fields;
                     field = field->m_pNext, ++f)
                    copies[f].swap(field->m_value);
                out.records[n].m_eventFields = copies;
                out.records[n].m_noOfEventFields = static_cast<unsigned int>(fields);
            }
        }
        SUBSCRIPTION_LOG(Debug, "Callback for events.");
        onEventsReceived_Callback(static_cast<unsigned int>(length), out.items, static_cast<unsigned int>(length),
                                  out.records);
    }
}

void QxClientSubscription::processAndReportStatusChanges(ServerNotificationMessage& message) {
    const unsigned int id = getId_API();
    unsigned int reported = 0, dropped = 0;
    bool disconnected = false;
    for (StatusChangeNotification* change = message.m_statusChangeNotifications.first(); change != nullptr;
         change = change->m_pNext) {
        const tagEnumStatusCode status = change->m_status;
        if (QxStatusIsBad(status) && !disconnected) {
            disconnected = true;
            KwCmnPointer<QxClientSession> session;
            {
                SyncLock guard(m_sync);
                session = m_session;
            }
            if (!session.isNull()) {
                {
                    SyncLock sessionGuard(session->getLock());
                    changeConnectionState(false);
                }
                /* Unlisted after the session's lock: the removal may reschedule
                 * the session's Publish timer, whose thread holds the scheduler's
                 * (the lifetime) lock while the session's own actions take the
                 * session's lock. */
                session->removeConnectedSubscription(this);
            }
        }
        if (reported == cMaxReportedStatusChanges) {
            ++dropped;
            continue;
        }
        ++reported;
        SUBSCRIPTION_LOG(Error, "Error occurred on subscription " << id << ": " << StatusName(status));
        postOnErrorEvent(status);
    }
    if (dropped != 0)
        SUBSCRIPTION_LOG(Warning, "Subscription " << id << ": " << dropped << " status changes of one message beyond "
                                                  << cMaxReportedStatusChanges << " not reported");
}
