/*
 * Runs one subscription of a session: it keeps the monitored items, a periodic timer and the
 * counters that decide when notifications, a keep-alive or a timeout are due. A timer tick only
 * queues a work item for the publish thread; publishingTimerExpired books the period and rates the
 * state, and publish builds the message from the items that stand at the front of the item list.
 * The tables, the list and the timer are shared between threads under s_LifeTimeSemaphore, and
 * where the session's own lock is needed as well, it is taken first. create arms the timer,
 * startPublishing hands it to the scheduler, and clear lets the items go and takes the timer out
 * again.
 */
#include "core/server/qxserversubscription.h"

#include <atomic>
#include <cmath>

#include <cstring>
#include <iterator>
#include <new>

#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/server/peerrecordlog.h"
#include "core/server/publishprocessor.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/stackadapter/foundationstack.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserversession.h"
#include "core/server/servernotificationmessage.h"
#include "nalto_thread.h"
#include "nalto_log.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"

namespace {
/* Item ids come from a rising counter and clients mostly number their
 * handles in rising order too: a key past a table's last one cannot be in
 * it and is filed at its end, without a descent through the tree. */
template <class Table>
bool IsPastLastKey(const Table& table, unsigned int key) {
    // The test for an empty table has to come first, since there is no entry before end() in one.
    // With 7 as the last key, 8 is past it, while 7 and 5 are not and take the ordinary look-up.
    return table.empty() || std::prev(table.end())->first < key;
}
}  // namespace

using NaltoUtil::SyncLock;

namespace {
const char* StatusName(tagEnumStatusCode status) {
    // A code without a name gives an empty text instead of null, so callers can stream the result
    // into a log record unchecked.
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

// The longest publishing interval a subscription can run with, ms: the longest time the application takes.
constexpr double cMaxPublishingInterval = QxApplication::cMaxTimeValue;
// The items in the tables of all subscriptions, for the server's budget of items.
std::atomic<size_t> g_itemsHeld{0};

// The timer's period: the interval in whole ms, never 0 (a 0 ms period would be due at every pass).
unsigned int TimerPeriod(double publishingInterval) {
    // Written as a negated comparison so that NaN, for which the comparison is false, gives 1 just
    // as 0.4 does. The cast cuts the fraction off: 250.9 ms becomes 250.
    if (!(publishingInterval >= 1.0)) return 1;
    return static_cast<unsigned int>(publishingInterval);
}
}  // namespace

SubscriptionScheduledAction::SubscriptionScheduledAction(QxServerSubscription* subscription)
    : NaltoUtil::ScheduledAction(true, 0), m_subscription(subscription) {}

SubscriptionScheduledAction::~SubscriptionScheduledAction() {}

// Only queues the work; the publishing itself is left to the publish thread. A tick stays without
// effect when an earlier work item is still pending, when there is no memory for a new one, or
// when the publish processor is gone, stopped or refuses the item.
void SubscriptionScheduledAction::execute() {
    if (m_subscription->getPublishWorkItemCount() != 0) {
        /* The publish thread has not yet run the previous expiry: this one is
         * dropped rather than piled up. No fault: a busy publish thread, or a
         * client's many subscriptions at short intervals, make it; the next
         * tick publishes what this one would have. Under the lifetime lock,
         * which guards the session. */
        PEER_RECORD_LOG(m_subscription->sessionLocked(), PeerRecordGate::PublishBehind, NaltoUtil::TraceLevel::Info,
                        NaltoUtil::TraceGroup::Core, "qxserversubscription",
                        "workitem is already allocated for subscription." << m_subscription->getId_API());
        return;
    }
    /* The scheduler's pass runs this under the lifetime lock, which guards
     * the subscription's session: the item carries it to the expiry, which
     * checks it again under its locks rather than read it under a hold of
     * its own first. */
    SubscriptionPublishWorkItem* item = SubscriptionPublishWorkItem::make(m_subscription, m_subscription->sessionLocked());
    if (item == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "cannot create publish work item.");
        return;
    }
    // Held across the add: the application's uninitialize may destroy it meanwhile; none is made here.
    PublishProcessor::Ref publish = PublishProcessor::acquire();
    // The order of the tests matters: the processor is asked only when the reference holds one.
    // After a successful add the item belongs to the publish thread and is not touched here again.
    if (publish && publish->processor().isRunning() && publish->processor().addItem(item)) return;
    item->finished();  // refused: the item lets the subscription go and is kept or deleted
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Failed to add publish work item: ");
}

// Each table takes its entries from a pool that is a member of this same object and is handed over
// by address. The pools must therefore outlive the tables, and the object must stay where it was
// built.
QxServerSubscription::QxServerSubscription(unsigned int subscriptionId)
    : m_subscriptionId(subscriptionId),
      m_items(EntryPoolAllocator<ItemEntry>(&m_itemEntries)),
      m_clientHandles(EntryPoolAllocator<HandleEntry>(&m_handleEntries)) {
    init();
}

// Takes the parameters as they are, without reviseParameters; a later create replaces them with
// revised values.
QxServerSubscription::QxServerSubscription(unsigned int subscriptionId, const Parameters& parameters)
    : m_subscriptionId(subscriptionId),
      m_parameters(parameters),
      m_items(EntryPoolAllocator<ItemEntry>(&m_itemEntries)),
      m_clientHandles(EntryPoolAllocator<HandleEntry>(&m_handleEntries)) {
    init();
}

// Going through clear takes a scheduled timer out of the scheduler before it is destroyed; a tick
// after that would run execute() on a subscription that no longer exists.
QxServerSubscription::~QxServerSubscription() { clear(true); }

// Runs the report under the lifetime lock with the stored copy of the session's node id. Asking
// the session for its id here would take the session's lock after the lifetime lock, against the
// order create keeps. Without a session or without a diagnostics object the report is skipped.
template <typename Report>
void QxServerSubscription::reportToDiagnostics(Report report, bool logMissingSession) const {
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_session.isNull()) {
        // The counter updates pass false: they come with the timer's periods and would log again
        // and again for a subscription that has lost its session.
        if (logMissingSession)
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Could not retrieve session id for subscription " << m_subscriptionId);
        return;
    }
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    if (!diagnostics.isNull()) report(*diagnostics, m_sessionNodeId);
}

void QxServerSubscription::init() {
    // A failed allocation leaves the timer null instead of throwing. armTimer then does nothing
    // and startPublishing answers BadInternalError.
    m_publishingTimer.reset(new (std::nothrow) SubscriptionScheduledAction(this));
    if (m_publishingTimer) {
        const unsigned int now = NaltoUtil::Timer::currentTickCount();
        // Both ticks begin at the present time; armTimer later moves the due tick one period
        // ahead.
        m_publishingTimer->setStartTick(now);
        m_publishingTimer->setDueTick(now);
    }
    // Ids from a random start, so that a client cannot take an item id of one subscription for another's.
    m_itemIdCounter = 0;
    OpcUa_ByteString nonce;
    OpcUa_ByteString_Initialize(&nonce);
    // Without a nonce, or with one shorter than four bytes, the counter stays 0 and the first id
    // given is 1. The buffer is cleared in either case.
    if (!QxStatusIsBad(FoundationStack::generateNonce(nonce)) && nonce.Data != nullptr && nonce.Length >= 4)
        memcpy(&m_itemIdCounter, nonce.Data, sizeof(m_itemIdCounter));
    OpcUa_ByteString_Clear(&nonce);
}

// Brings the wanted values within the server's limits, each step building on the one before:
// interval, keep-alive count, lifetime count, cap on the whole lifetime. With an interval of 1000
// ms, 10 keep-alive periods and a lifetime of 5, the lifetime is raised to 30. A maximum lifetime
// of 20000 ms then cuts it to 20 and the keep-alive count to 20 / 3 = 6.
void QxServerSubscription::reviseParameters(double& publishingInterval, unsigned int& lifetimeCount,
                                            unsigned int& maxKeepAliveCount) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    const double minimum =
        application.isNull() ? QxApplication::cDefaultMinPublishingInterval : application->getMinPublishingInterval_API();
    const double maximum =
        application.isNull() ? QxApplication::cDefaultMaxPublishingInterval : application->getMaxPublishingInterval_API();
    // NaN needs a test of its own, because it compares false with both limits and would pass
    // through unchanged. Above the range, the smaller of the configured maximum and
    // cMaxPublishingInterval applies.
    if (isNan(publishingInterval) || publishingInterval < minimum)
        publishingInterval = minimum;
    else if (publishingInterval > maximum || publishingInterval > cMaxPublishingInterval)
        publishingInterval = maximum < cMaxPublishingInterval ? maximum : cMaxPublishingInterval;
    if (maxKeepAliveCount == 0) maxKeepAliveCount = 1;
    if (maxKeepAliveCount > cMaxKeepAliveCount) maxKeepAliveCount = cMaxKeepAliveCount;
    // 3 x 1431655765 = 4294967295: the product stays within 32 bits.
    if (lifetimeCount < 3 * maxKeepAliveCount) lifetimeCount = 3 * maxKeepAliveCount;
    /* A subscription outlives its client by its lifetime, holding its items'
     * queues: the lifetime is capped, and the keep-alive count with it so
     * that the lifetime stays three keep-alives at least. */
    const unsigned int maxLifetime = application.isNull() ? QxApplication::cDefaultMaxSubscriptionLifetime
                                                          : application->getMaxSubscriptionLifetime_API();
    // A maximum lifetime of 0 switches the cap off. The test of the interval keeps the division
    // below from dividing by 0.
    if (maxLifetime != 0 && publishingInterval > 0) {
        const double periods = std::floor(maxLifetime / publishingInterval);
        // At least three periods are granted, so that cap / 3 never falls to 0: 5000 ms at an
        // interval of 2000 ms makes 2 periods, which is raised to 3. The upper bound is tested
        // before the cast, because converting a double that does not fit 32 bits is undefined.
        const unsigned int cap = periods < 3 ? 3u : periods >= 4294967295.0 ? 4294967295u : static_cast<unsigned int>(periods);
        if (lifetimeCount > cap) {
            lifetimeCount = cap;
            if (maxKeepAliveCount > cap / 3) maxKeepAliveCount = cap / 3;
        }
    }
}

// Sets the timer's ticks only and does not touch the scheduler. modify therefore takes a scheduled
// timer out before this call and adds it again afterwards. Call it with the lifetime lock held.
void QxServerSubscription::armTimer() {
    if (!m_publishingTimer) return;
    const unsigned int now = NaltoUtil::Timer::currentTickCount();
    m_publishingTimer->setStartTick(now);
    m_publishingTimer->setDueTick(now + TimerPeriod(m_parameters.publishingInterval));
}

// Shared by OnCreate and OnModify, whose slots are cast to one common function type. An empty slot
// counts as a failure, so neither create nor modify succeeds without its callback registered.
tagEnumStatusCode QxServerSubscription::callParameterCallback(QxServerSlotFunction const& slot, const char* missing) {
    const ParameterCallbackFunction callback = reinterpret_cast<ParameterCallbackFunction>(QxServerCallback(slot));
    if (callback == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, missing);
        return QxStatus(OpcUa_BadInternalError);
    }
    return QxStatus(callback(this));
}

tagEnumStatusCode QxServerSubscription::onCreate_Callback() {
    return callParameterCallback(s_QxServerCallbacks.m_QxSSubscriptionOnCreate,
                                 "Invalid callback handle for m_QxSSubscriptionOnCreate!");
}

tagEnumStatusCode QxServerSubscription::onModify_Callback() {
    return callParameterCallback(s_QxServerCallbacks.m_QxSSubscriptionOnModify,
                                 "Invalid callback handle for m_QxSSubscriptionOnModify!");
}

// The numbers arrive by value and are revised in place, so the client's original wishes are not
// kept. publishingEnabled is left out: create sets it itself, and modify leaves it as it was. The
// callers hold the lifetime lock.
void QxServerSubscription::storeRevisedParameters(double publishingInterval, unsigned int lifetimeCount,
                                                  unsigned int maxKeepAliveCount,
                                                  unsigned int maxNotificationsPerPublish, unsigned char priority) {
    reviseParameters(publishingInterval, lifetimeCount, maxKeepAliveCount);
    m_parameters.publishingInterval = publishingInterval;
    m_parameters.maxLifetimeCount = lifetimeCount;
    m_parameters.maxKeepAliveCount = maxKeepAliveCount;
    m_parameters.maxNotificationsPerPublish = maxNotificationsPerPublish;
    m_parameters.priority = priority;
}

// Binds the subscription to its session, lets OnCreate adjust the revised values and then arms the
// timer. Arming comes after the callback, so that an interval set there already counts for the
// first period. A failure ends in clear, which drops the timer too, so startPublishing cannot
// succeed on a refused subscription. On success the timer is armed but not yet scheduled.
tagEnumStatusCode QxServerSubscription::create(QxServerSession* session, unsigned int subscriptionId,
                                               double publishingInterval, unsigned int lifetimeCount,
                                               unsigned int maxKeepAliveCount, unsigned int maxNotificationsPerPublish,
                                               unsigned char priority, bool publishingEnabled) {
    if (session == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Null session provided");
        clear(false);
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // Read before the lifetime lock: the session's own lock comes first.
    const NodeIdStruct sessionNodeId = session->getSessionId();
    {
        SyncLock guard(s_LifeTimeSemaphore);
        m_session = session;
        m_sessionNodeId.set(sessionNodeId);
        m_subscriptionId = subscriptionId;
        storeRevisedParameters(publishingInterval, lifetimeCount, maxKeepAliveCount, maxNotificationsPerPublish,
                               priority);
        m_parameters.publishingEnabled = publishingEnabled;
    }
    // Opens the window in which the parameter setters of the flat interface accept a value. It
    // closes again right after the callback, whatever the callback answered.
    m_inParameterCallback = true;
    const tagEnumStatusCode result = onCreate_Callback();
    m_inParameterCallback = false;
    if (QxStatusIsBad(result)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Error reported by 'OnCreate': " << StatusName(result));
        clear(false);
        return result;
    }
    SyncLock guard(s_LifeTimeSemaphore);
    armTimer();
    return result;
}

tagEnumStatusCode QxServerSubscription::modify(double publishingInterval, unsigned int lifetimeCount,
                                               unsigned int maxKeepAliveCount, unsigned int maxNotificationsPerPublish,
                                               unsigned char priority) {
    {
        SyncLock guard(s_LifeTimeSemaphore);
        if (m_session.isNull()) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Session associated to this session is invalid (NULL).");
            return QxStatus(OpcUa_BadInvalidState);
        }
        storeRevisedParameters(publishingInterval, lifetimeCount, maxKeepAliveCount, maxNotificationsPerPublish,
                               priority);
        m_inParameterCallback = true;
    }
    const tagEnumStatusCode result = onModify_Callback();
    m_inParameterCallback = false;
    if (QxStatusIsBad(result)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Error reported bye 'OnModify': " << StatusName(result));
        return QxStatus(OpcUa_BadInvalidState);
    }
    // The callback ran without this method's lock, so the session may have gone meanwhile. There
    // is then nothing to re-arm or report, and the callback's result stands.
    KwCmnPointer<QxServerSession> session = getSession();
    if (session.isNull()) return result;
    {
        // The session's lock comes before the lifetime lock, the same order in which create uses
        // the two. Taking them the other way round could deadlock with a thread that holds the
        // session.
        SyncLock sessionGuard(session->getLock());
        SyncLock guard(s_LifeTimeSemaphore);
        // Only a running timer is re-armed: a stopped one belongs to a subscription on its way out.
        if (m_timerScheduled && m_publishingTimer) {
            Scheduler::Ref scheduler = Scheduler::acquire();
            if (scheduler != nullptr) {
                // The due tick is changed only while the scheduler does not hold the action. The
                // new interval counts from now, not from the old due tick.
                scheduler->removeAction(m_publishingTimer.get());
                armTimer();
                scheduler->addAction(m_publishingTimer.get());
            }
        } else {
            armTimer();
        }
        resetLifetimeCounter();
    }
    // The parameters are read inside the report, under the lifetime lock that reportToDiagnostics
    // holds, so the diagnostics get values that belong together.
    reportToDiagnostics(
        [this](QxServerDiagnostics& diagnostics, const NodeIdStruct& sessionId) {
            diagnostics.onSubscriptionModified(sessionId, m_subscriptionId, m_parameters.priority,
                                               m_parameters.publishingInterval, m_parameters.maxKeepAliveCount,
                                               m_parameters.maxLifetimeCount, m_parameters.maxNotificationsPerPublish);
        },
        true);
    return result;
}

// The timer is left running. A disabled subscription still counts its periods and sends
// keep-alives, and only the notifications of its items are held back. The call also starts the
// lifetime over.
void QxServerSubscription::setPublishingMode(bool enabled) {
    {
        SyncLock guard(s_LifeTimeSemaphore);
        m_parameters.publishingEnabled = enabled;
    }
    resetLifetimeCounter();
    reportToDiagnostics(
        [this, enabled](QxServerDiagnostics& diagnostics, const NodeIdStruct& sessionId) {
            diagnostics.onSubscriptionPublishingEnabled(sessionId, m_subscriptionId, enabled);
        },
        false);
}

// Accepts a value only while OnCreate or OnModify runs. The server's configured minimum and
// maximum are not applied, only the fixed range above 0 and up to cMaxPublishingInterval, so a
// callback can choose an interval a client would not get. The negated range test refuses NaN as
// well.
tagEnumStatusCode QxServerSubscription::setPublishingInterval_API(double milliseconds) {
    if (!m_inParameterCallback.load()) return QxStatus(OpcUa_BadInvalidState);
    if (!(milliseconds > 0 && milliseconds <= cMaxPublishingInterval)) {
        char text[32];
        snprintf(text, sizeof(text), "%0.5g", milliseconds);
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Invalid publishing interval " << text);
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    SyncLock guard(s_LifeTimeSemaphore);
    m_parameters.publishingInterval = milliseconds;
    return QxStatus(OpcUa_Good);
}

// The count is stored as given, without the rule of three keep-alives that reviseParameters
// applies; keeping it is up to the callback. A count of 0 means expired from the start, since a
// lifetime counter of 0 already reaches it.
tagEnumStatusCode QxServerSubscription::setMaxLifetimeCount_API(unsigned int count) {
    if (!m_inParameterCallback.load()) return QxStatus(OpcUa_BadInvalidState);
    SyncLock guard(s_LifeTimeSemaphore);
    m_parameters.maxLifetimeCount = count;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerSubscription::setMaxKeepAliveCount_API(unsigned int count) {
    if (!m_inParameterCallback.load()) return QxStatus(OpcUa_BadInvalidState);
    SyncLock guard(s_LifeTimeSemaphore);
    m_parameters.maxKeepAliveCount = count;
    return QxStatus(OpcUa_Good);
}

// A second call answers Good without adding the timer again, so the scheduler holds it only once.
// It fails when there is no scheduler or when init could not allocate the timer.
tagEnumStatusCode QxServerSubscription::startPublishing() {
    SyncLock guard(s_LifeTimeSemaphore);
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler == nullptr || !m_publishingTimer) return QxStatus(OpcUa_BadInternalError);
    if (m_timerScheduled) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = scheduler->addAction(m_publishingTimer.get());
    // The flag follows the scheduler's answer. After a refused add it stays false, and clear then
    // does not try to remove a timer that was never taken.
    if (!QxStatusIsBad(status)) m_timerScheduled = true;
    return status;
}

bool QxServerSubscription::isPublishing() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_timerScheduled;
}

tagEnumApiClassType QxServerSubscription::getApiObjectType() const { return ApiClassType_ServerSubscription; }

bool QxServerSubscription::isOfType(tagEnumApiClassType type) const { return type == ApiClassType_ServerSubscription; }

double QxServerSubscription::getPublishingInterval_API() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_parameters.publishingInterval;
}

// Neither checks the range nor re-arms the timer: a timer already armed keeps its due tick. Unlike
// the setter of the flat interface, this one also works outside the parameter callbacks.
void QxServerSubscription::setPublishingInterval(double milliseconds) {
    SyncLock guard(s_LifeTimeSemaphore);
    m_parameters.publishingInterval = milliseconds;
}

// The counted pointer is copied under the lock, so the caller's session stays alive even when
// another thread detaches the subscription right afterwards.
KwCmnPointer<QxServerSession> QxServerSubscription::getSession() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_session;
}

std::shared_ptr<QxNotificationBudget> QxServerSubscription::getNotificationBudget() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_session.isNull() ? nullptr : m_session->getNotificationBudget();
}

// Answers the copy stored together with the session, which avoids taking the session's own lock
// under the lifetime lock.
tagEnumStatusCode QxServerSubscription::getSessionNodeId(NodeIdStruct& sessionId) const {
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_session.isNull()) return QxStatus(OpcUa_BadInvalidState);
    return sessionId.set(m_sessionNodeId);
}

QxServerSession* QxServerSubscription::getSession_API() {
    KwCmnPointer<QxServerSession> session = getSession();
    if (session.isNull()) return nullptr;
    session->addRef();  // the caller's reference, beside the one that drops here
    return session.get();
}

// After the swap the parameter holds the former block. It is let go when the parameter is
// destroyed, which is after the guard has released the lock.
void QxServerSubscription::setPublishCounts(std::shared_ptr<QxSubscriptionPublishCounts> counts) {
    SyncLock guard(s_LifeTimeSemaphore);
    m_publishCounts.swap(counts);
}

// Moves the subscription to another session, or detaches it when the session is null. The new id
// is read before the guard, because the session's lock comes first. Giving the same session again
// changes neither the counts block nor the item counts. Moving 12 items takes 12 off the old
// session and adds 12 to the new one, which keeps the limit per session right in
// getFreeItemPlaces.
void QxServerSubscription::setSession(QxServerSession* session) {
    // The previous session's reference drops after the lock.
    KwCmnPointer<QxServerSession> previous;
    std::shared_ptr<QxSubscriptionPublishCounts> counts;
    NodeIdStruct sessionNodeId;
    if (session != nullptr) sessionNodeId = session->getSessionId();
    SyncLock guard(s_LifeTimeSemaphore);
    previous = m_session;
    m_session = session;
    m_sessionNodeId.set(sessionNodeId);
    // The counts block belongs to the record of the session it was made for.
    if (previous.get() != session) counts.swap(m_publishCounts);
    // The items count against the session that holds the subscription.
    if (previous.get() != session && !m_items.empty()) {
        const long long held = static_cast<long long>(m_items.size());
        if (!previous.isNull()) previous->addToMonitoredItemCount(-held);
        if (session != nullptr) session->addToMonitoredItemCount(held);
    }
}

// Read without a lock. Relaxed order is enough for a plain count, but the number may already be
// out of date when the caller uses it.
size_t QxServerSubscription::getServerMonitoredItemCount() { return g_itemsHeld.load(std::memory_order_relaxed); }

KwCmnPointer<QxServerEndpoint> QxServerSubscription::getEndpoint() const {
    KwCmnPointer<QxServerSession> session = getSession();
    return session.isNull() ? KwCmnPointer<QxServerEndpoint>() : session->getEndpoint();
}

// The session is used without a reference of its own, since m_session cannot change while the
// lifetime lock is held.
bool QxServerSubscription::hasEndpoint() const {
    SyncLock guard(s_LifeTimeSemaphore);
    QxServerSession* session = m_session.get();
    return session != nullptr && session->hasEndpoint();
}

// The flag is cleared before the scheduler is asked, so the timer counts as stopped even when the
// scheduler is already gone. A call without a scheduled timer answers BadInternalError, yet still
// raises m_stopPublishingCount.
tagEnumStatusCode QxServerSubscription::stopPublishing() {
    SyncLock guard(s_LifeTimeSemaphore);
    ++m_stopPublishingCount;
    if (!m_timerScheduled) return QxStatus(OpcUa_BadInternalError);
    m_timerScheduled = false;
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler == nullptr || !m_publishingTimer) return QxStatus(OpcUa_BadInternalError);
    return scheduler->removeAction(m_publishingTimer.get());
}

// Goes on from the last id given and passes over 0 and ids in use: after 7, with 8 taken, it
// answers 9, and after 4294967295 the count wraps to 0 and on to 1. The id is not reserved in the
// table; addMonitoredItem files it and refuses it when it has been taken meanwhile. An answer of 0
// means that no id is free.
unsigned int QxServerSubscription::getNextFreeMonitoredItemSubscriptionId() {
    SyncLock guard(s_LifeTimeSemaphore);
    // Every id but 0 taken: the walk below would never end.
    if (m_items.size() >= 0xFFFFFFFFull) return 0;
    for (;;) {
        ++m_itemIdCounter;
        if (m_itemIdCounter == 0) continue;
        if (IsPastLastKey(m_items, m_itemIdCounter) || m_items.find(m_itemIdCounter) == m_items.end())
            return m_itemIdCounter;
    }
}

// The item itself names the list it is in, so the test is a single comparison instead of a walk.
bool QxServerSubscription::isLinked(const QxServerMonitoredItem* item) const {
    return item->m_listSubscription == this;
}

// Takes the item out in constant time. An item in no list, or in another subscription's, is left
// alone, so callers need not ask first. The neighbours, or the ends of the list, are joined before
// the item's own links are cleared.
void QxServerSubscription::unlink(QxServerMonitoredItem* item) {
    if (!isLinked(item)) return;
    if (item->m_previousSubscriptionItem != nullptr)
        item->m_previousSubscriptionItem->m_nextSubscriptionItem = item->m_nextSubscriptionItem;
    else
        m_firstItem = item->m_nextSubscriptionItem;
    if (item->m_nextSubscriptionItem != nullptr)
        item->m_nextSubscriptionItem->m_previousSubscriptionItem = item->m_previousSubscriptionItem;
    else
        m_lastItem = item->m_previousSubscriptionItem;
    item->m_nextSubscriptionItem = nullptr;
    item->m_previousSubscriptionItem = nullptr;
    item->m_listSubscription = nullptr;
}

// Keeps the order that the walks rely on: items that need attention stand before those that do
// not, so a walk may stop at the first quiet one. With A waiting and B quiet, a waiting C gives C,
// A, B and a quiet C gives A, B, C. Unlinking first lets the same call file a new item and move an
// old one. The lifetime lock must be held.
void QxServerSubscription::place(QxServerMonitoredItem* item) {
    unlink(item);
    item->m_listSubscription = this;
    if (item->needsAttention()) {
        item->m_nextSubscriptionItem = m_firstItem;
        if (m_firstItem != nullptr) m_firstItem->m_previousSubscriptionItem = item;
        m_firstItem = item;
        if (m_lastItem == nullptr) m_lastItem = item;
    } else {
        item->m_previousSubscriptionItem = m_lastItem;
        if (m_lastItem != nullptr) m_lastItem->m_nextSubscriptionItem = item;
        m_lastItem = item;
        if (m_firstItem == nullptr) m_firstItem = item;
    }
}

// Has to run whenever an item's need of attention changes. Otherwise a waiting item could stand
// behind a quiet one, where neither the scan nor the message building would reach it.
void QxServerSubscription::onItemStateChanged(QxServerMonitoredItem* item) {
    if (item == nullptr) return;
    SyncLock guard(s_LifeTimeSemaphore);
    // Only items of the table are in the list, and every one of them is: the link is the membership.
    if (!isLinked(item)) return;
    place(item);
}

// Files the item in the id table, the handle table and the list under one hold of the lock, and a
// refusal leaves all three unchanged. With a tally the item is only counted, and the caller
// reports the whole batch through reportItemsAdded; without one it is reported to the diagnostics
// by itself.
tagEnumStatusCode QxServerSubscription::addMonitoredItem(QxServerMonitoredItem* item, AddedItemsTally* tally) {
    if (item == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    // A subscription on its way out takes no new items: nothing would ever remove them.
    if (m_beingDeleted.load() || m_session.isNull()) return QxStatus(OpcUa_BadInvalidState);
    const unsigned int id = item->getMonitoredItemId();
    // 0 is what getNextFreeMonitoredItemSubscriptionId answers when no id is left, so it is never
    // filed as one.
    if (id == 0) return QxStatus(OpcUa_BadInternalError);
    const unsigned int handle = item->getClientHandle();
    // Checked before the id is filed, so that a refusal leaves the tables as they were.
    if (isClientHandleTaken(handle)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                  "Refusing MonitoredItem \"" << id << "\": ClientHandle \"" << handle
                                              << "\" is used by another MonitoredItem of Subscription \""
                                              << m_subscriptionId << "\".");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // One look-up files the item or finds the id taken (then nothing has changed).
    if (IsPastLastKey(m_items, id))
        m_items.emplace_hint(m_items.end(), id, item);
    else if (!m_items.emplace(id, item).second)
        return QxStatus(OpcUa_BadInternalError);
    // The server's count and the session's count follow the size of the table. removeMonitoredItem
    // and close take the same amounts off again, and getFreeItemPlaces would give wrong answers if
    // one of the three went its own way.
    g_itemsHeld.fetch_add(1, std::memory_order_relaxed);
    m_session->addToMonitoredItemCount(1);
    fileClientHandle(handle, item);
    place(item);
    const bool enabled =
        static_cast<unsigned int>(item->getMonitoringMode_API()) != QxServerMonitoredItem::cModeDisabled;
    if (tally != nullptr) {
        ++(enabled ? tally->enabled : tally->disabled);
    } else {
        const unsigned int subscriptionId = m_subscriptionId;
        reportToDiagnostics(
            [subscriptionId, enabled](QxServerDiagnostics& diagnostics, const NodeIdStruct& sessionId) {
                diagnostics.onMonitoredItemAdded(sessionId, subscriptionId, enabled);
            },
            true);
    }
    // Set last, when the item is in both tables and in the list. Removal clears the mark before it
    // undoes the rest.
    item->setFullyConstructed(true);
    return QxStatus(OpcUa_Good);
}

// One report stands for a whole batch: 40 enabled and 2 disabled items make one call with these
// two numbers instead of 42 calls. An empty tally is not reported.
void QxServerSubscription::reportItemsAdded(const AddedItemsTally& tally) const {
    if (tally.enabled == 0 && tally.disabled == 0) return;
    const unsigned int subscriptionId = m_subscriptionId;
    reportToDiagnostics(
        [subscriptionId, &tally](QxServerDiagnostics& diagnostics, const NodeIdStruct& sessionId) {
            diagnostics.onMonitoredItemsAdded(sessionId, subscriptionId, tally.enabled, tally.disabled);
        },
        true);
}

// Undoes what addMonitoredItem did, in both tables, the list and the counts, and also cuts the
// item's triggering links. An unknown id changes nothing and answers BadInvalidArgument.
tagEnumStatusCode QxServerSubscription::removeMonitoredItem(unsigned int id) {
    SyncLock guard(s_LifeTimeSemaphore);
    auto found = m_items.find(id);
    if (found == m_items.end()) return QxStatus(OpcUa_BadInvalidArgument);
    // A counted copy: erasing the entry drops the table's reference, and the item is still used
    // after that.
    KwCmnPointer<QxServerMonitoredItem> item = found->second;
    item->setFullyConstructed(false);
    unlink(item.get());
    // A link would keep the item, and its trigger would walk it, for as long as the trigger lives.
    item->dropTriggeringLinks();
    // Straight to the item's entry: a walk of the whole table made deleting n items cost n squared.
    if (item->m_clientHandleFiled) unfileClientHandle(item->m_filedClientHandle, item.get());
    m_items.erase(found);
    // Has to follow the erase, because a pool is released only once its table is empty.
    trimEntryPools();
    g_itemsHeld.fetch_sub(1, std::memory_order_relaxed);
    if (!m_session.isNull()) m_session->addToMonitoredItemCount(-1);
    // A data-change item may still stand in the root's list of items to be asked for initial
    // values and has to leave it as well. The downcast rests on the type test made here.
    if (item->isDataChangedItem()) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
        if (!root.isNull())
            root->removeItemToAskForInitialValues(
                KwCmnPointer<QxServerDataChangeMonitoredItem>(static_cast<QxServerDataChangeMonitoredItem*>(item.get())));
    }
    return QxStatus(OpcUa_Good);
}

// An unknown id gives a null pointer. A pointer that is not null carries a reference, so the item
// outlives a removal that follows.
KwCmnPointer<QxServerMonitoredItem> QxServerSubscription::getMonitoredItem(unsigned int id) const {
    SyncLock guard(s_LifeTimeSemaphore);
    auto found = m_items.find(id);
    return found == m_items.end() ? KwCmnPointer<QxServerMonitoredItem>() : found->second;
}

// A snapshot in rising order of the ids, with a reference to each item. The caller can walk it
// without the lock, and items added or removed meanwhile do not disturb it. Items scheduled for
// removal are included, unlike in the flat interface's variant.
std::vector<KwCmnPointer<QxServerMonitoredItem>> QxServerSubscription::getMonitoredItems() const {
    std::vector<KwCmnPointer<QxServerMonitoredItem>> items;
    SyncLock guard(s_LifeTimeSemaphore);
    items.reserve(m_items.size());
    for (const auto& entry : m_items) items.push_back(entry.second);
    return items;
}

// Items scheduled for removal are left out. The caller receives an array from QxAllocateMemory and
// one added reference for each entry, and has to give back both. When no item is left to hand out,
// the answer is Good with a count of 0 and a null array.
tagEnumStatusCode QxServerSubscription::getMonitoredItems_API(unsigned int* count, void*** items) const {
    if (count == nullptr || items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *count = 0;
    *items = nullptr;
    SyncLock guard(s_LifeTimeSemaphore);
    size_t live = 0;
    for (const auto& entry : m_items) live += entry.second->isScheduledForRemoval() ? 0 : 1;
    if (live == 0) return QxStatus(OpcUa_Good);
    void** array = static_cast<void**>(QxAllocateMemory(live * sizeof(void*)));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int filled = 0;
    for (const auto& entry : m_items) {
        if (entry.second->isScheduledForRemoval()) continue;
        entry.second->addRef();
        array[filled++] = entry.second.get();
    }
    *count = filled;
    *items = array;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerSubscription::getDiagnosticInformation(unsigned int* count) const {
    if (count == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    *count = static_cast<unsigned int>(m_items.size());
    return QxStatus(OpcUa_Good);
}

size_t QxServerSubscription::getMonitoredItemCount() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_items.size();
}

size_t QxServerSubscription::getTriggeringLinkCount() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_triggeringLinks->count;
}

// Answers the smallest room that the three limits leave and names the limit that decides. A limit
// of 0 does not bind; when all three are 0, the answer is the largest size_t with a null name.
// With 990 of 1000 items held in the subscription and 4995 of 5000 in the session, 10 and 5 places
// are left, so it answers 5 and "session". Nothing is reserved: unless the caller holds the
// lifetime lock, others can fill the places first.
size_t QxServerSubscription::getFreeItemPlaces(const char** which) const {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    const unsigned int perSubscription = application.isNull() ? QxApplication::cDefaultMaxMonitoredItemsPerSubscription
                                                              : application->getMaxMonitoredItemsPerSubscription_API();
    const unsigned int perSession = application.isNull() ? QxApplication::cDefaultMaxMonitoredItemsPerSession
                                                         : application->getMaxMonitoredItemsPerSession_API();
    const unsigned int inAll =
        application.isNull() ? QxApplication::cDefaultMaxMonitoredItems : application->getMaxMonitoredItems_API();
    size_t free = static_cast<size_t>(-1);
    const char* binding = nullptr;
    auto bound = [&free, &binding](unsigned int limit, size_t held, const char* name) {
        if (limit == 0) return;
        // The number held may be above a limit, and the unsigned difference would then wrap to a
        // huge number. No room is answered instead.
        const size_t left = held >= limit ? 0 : limit - held;
        if (left < free) {
            free = left;
            binding = name;
        }
    };
    SyncLock guard(s_LifeTimeSemaphore);
    bound(perSubscription, m_items.size(), "subscription");
    if (!m_session.isNull()) bound(perSession, m_session->getMonitoredItemCount(), "session");
    bound(inAll, g_itemsHeld.load(std::memory_order_relaxed), "server");
    if (which != nullptr) *which = binding;
    return free;
}

// Fills two parallel arrays in rising order of the ids: the same index in both belongs to the same
// item. The caller frees the two arrays. An empty subscription, or a lack of memory, leaves the
// count 0 and both pointers null.
tagEnumStatusCode QxServerSubscription::getMonitoredItemHandles(unsigned int& count, unsigned int*& ids,
                                                                unsigned int*& clientHandles) const {
    count = 0;
    ids = clientHandles = nullptr;
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_items.empty()) return QxStatus(OpcUa_Good);
    const size_t bytes = m_items.size() * sizeof(unsigned int);
    unsigned int* idArray = static_cast<unsigned int*>(QxAllocateMemory(bytes));
    unsigned int* handleArray = static_cast<unsigned int*>(QxAllocateMemory(bytes));
    if (idArray == nullptr || handleArray == nullptr) {
        QxFreeMemory(idArray);
        QxFreeMemory(handleArray);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    for (const auto& entry : m_items) {
        idArray[count] = entry.first;
        handleArray[count] = entry.second->getClientHandle();
        ++count;
    }
    ids = idArray;
    clientHandles = handleArray;
    return QxStatus(OpcUa_Good);
}

// Several items may carry the same handle while handles are not validated, so the table keeps one
// entry for each item. With 3, 5, 5 filed, another 5 goes straight to the end, while a 4 takes the
// ordinary insert. The handle is noted in the item too, because unfiling needs the handle it was
// filed under.
void QxServerSubscription::fileClientHandle(unsigned int clientHandle, QxServerMonitoredItem* item) {
    // After the entries of an equal handle, where a plain emplace puts it too.
    if (m_clientHandles.empty() || std::prev(m_clientHandles.end())->first <= clientHandle)
        m_clientHandles.emplace_hint(m_clientHandles.end(), clientHandle, item);
    else
        m_clientHandles.emplace(clientHandle, item);
    item->m_filedClientHandle = clientHandle;
    item->m_clientHandleFiled = true;
}

// Among the entries with an equal handle only the one that belongs to this item is removed, so
// items sharing the handle keep theirs. Answers false, with nothing changed, when there is no such
// entry. The caller holds the lifetime lock.
bool QxServerSubscription::unfileClientHandle(unsigned int clientHandle, const QxServerMonitoredItem* item) {
    auto range = m_clientHandles.equal_range(clientHandle);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second != item) continue;
        // Cleared through the entry, because the parameter is const, and before the erase, because
        // the entry is invalid afterwards.
        entry->second->m_clientHandleFiled = false;
        m_clientHandles.erase(entry);
        return true;
    }
    return false;
}

void QxServerSubscription::removeClientSideId(unsigned int clientHandle, const QxServerMonitoredItem* item) {
    SyncLock guard(s_LifeTimeSemaphore);
    unfileClientHandle(clientHandle, item);
}

// A handle above the last one filed is answered without a search, the usual case for a client that
// numbers its items upwards.
bool QxServerSubscription::hasClientSideId(unsigned int clientHandle) const {
    SyncLock guard(s_LifeTimeSemaphore);
    return !IsPastLastKey(m_clientHandles, clientHandle) && m_clientHandles.find(clientHandle) != m_clientHandles.end();
}

// Takes the lifetime lock again through hasClientSideId and is itself called by addMonitoredItem
// with the lock held, so that lock has to be recursive. With validation off every handle counts as
// free.
bool QxServerSubscription::isClientHandleTaken(unsigned int clientHandle) const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_validateClientHandles.load() && hasClientSideId(clientHandle);
}

// Both look-ups come before the erase, so a refusal leaves the old entry in place. The item is
// read from the entry first, since the entry is gone once it is erased. An unchanged handle is
// Good without a look at the table.
tagEnumStatusCode QxServerSubscription::updateClientSideId(unsigned int oldHandle, unsigned int newHandle) {
    if (oldHandle == newHandle) return QxStatus(OpcUa_Good);
    SyncLock guard(s_LifeTimeSemaphore);
    auto found = m_clientHandles.find(oldHandle);
    if (found == m_clientHandles.end()) return QxStatus(OpcUa_BadInvalidArgument);
    if (m_validateClientHandles && m_clientHandles.find(newHandle) != m_clientHandles.end())
        return QxStatus(OpcUa_BadInvalidArgument);
    QxServerMonitoredItem* item = found->second;
    m_clientHandles.erase(found);
    fileClientHandle(newHandle, item);
    return QxStatus(OpcUa_Good);
}

// Lets the items go in two stages. Under the lock the tables are emptied and the references moved
// into a local vector; after that each item is cleared in turn. The session's reference is copied
// to a local as well, so that it drops only at the end, outside the lock. A repeated call finds
// empty tables and no session and changes nothing.
void QxServerSubscription::close(bool) {
    std::vector<KwCmnPointer<QxServerMonitoredItem>> items;
    KwCmnPointer<QxServerSession> session;
    {
        SyncLock guard(s_LifeTimeSemaphore);
        items.reserve(m_items.size());
        for (auto& entry : m_items) {
            entry.second->setFullyConstructed(false);
            unlink(entry.second.get());
            // Linked items would keep each other for good.
            entry.second->dropTriggeringLinks();
            // Only the mark is reset here: the handle table is cleared as a whole below, which is
            // cheaper than unfiling each entry.
            entry.second->m_clientHandleFiled = false;
            // The move comes last in the turn, because the steps above still use the entry's
            // pointer. It leaves a null pointer in the table until the clear that follows, and the
            // lock keeps other threads from seeing it.
            items.push_back(std::move(entry.second));
        }
        // The tables' entries go back to their pools under the lock that guards them.
        m_items.clear();
        // The local vector gives the number, since the table has just been emptied and its own
        // size is 0.
        g_itemsHeld.fetch_sub(items.size(), std::memory_order_relaxed);
        if (!m_session.isNull()) m_session->addToMonitoredItemCount(-static_cast<long long>(items.size()));
        m_clientHandles.clear();
        trimEntryPools();
        session = m_session;
        m_session = nullptr;
    }
    // Each item lets its subscription go: the references drop outside the table.
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    for (KwCmnPointer<QxServerMonitoredItem>& item : items) {
        /* An item waiting for its node would otherwise stay in the root's list
         * for good. Its node link is read under the lifetime lock, which every
         * link and unlink holds (a create's end may be unlinking it now). */
        bool waiting;
        {
            SyncLock guard(s_LifeTimeSemaphore);
            waiting = item->getNode() == nullptr;
        }
        if (waiting) {
            // The root is fetched once, at the first item that needs it, and not at all when no
            // item is waiting.
            if (root.isNull()) root = QxServerAddressSpaceRoot::existingInstance();
            if (!root.isNull()) root->removeDanglingMonitoredItem(item);
        }
        item->clear();
    }
}

// Counts what the pools hold room for, not the entries in use.
size_t QxServerSubscription::getPooledEntryCount() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_itemEntries.capacity() + m_handleEntries.capacity();
}

// A pool can be released only when its table is empty, because entries in use live in its memory.
// After 999 of 1000 items have been removed the room is still held; it goes with the last one. The
// callers hold the lifetime lock.
void QxServerSubscription::trimEntryPools() {
    if (m_items.empty()) m_itemEntries.release();
    if (m_clientHandles.empty()) m_handleEntries.release();
}

// Closes the items first, since close takes and releases the lock several times, and then resets
// the rest under one hold. The timer and the counts block are swapped into locals declared before
// the guard, so they are destroyed after the lock is released. Afterwards the subscription has id
// 0, no session and no timer.
void QxServerSubscription::clear(bool flag) {
    close(flag);
    std::unique_ptr<SubscriptionScheduledAction> timer;
    std::shared_ptr<QxSubscriptionPublishCounts> counts;  // let go after the lock
    {
        SyncLock guard(s_LifeTimeSemaphore);
        // A timer still in the scheduler must leave it before it is destroyed.
        if (m_timerScheduled) stopPublishing();
        timer.swap(m_publishingTimer);
        m_itemIdCounter = 0;
        m_subscriptionId = 0;
        m_parameters = Parameters();
        m_currentKeepAliveCount = 0;
        m_lifetimeCounter = 0;
        m_lastSequenceNumber = 0;
        m_beingDeleted = false;
        m_session = nullptr;
        m_sessionNodeId.clear();
        counts.swap(m_publishCounts);
    }
}

// Asks for the deletion of the items before the subscription itself goes. Items already scheduled
// for removal get no second request. The transaction then goes to the application's callback or,
// when none is registered, is completed with Good on the spot. With nothing to ask about, the
// request is told directly that the items are deleted, as no transaction would report back to it.
void QxServerSubscription::handleDelete_Callback(KwCmnPointer<QxServerDeleteSubscriptionRequest> request) {
    if (request.isNull()) return;
    KwCmnPointer<QxServerDataTransaction> parent = request->getParentTransaction();
    KwCmnPointer<QxServerSession> session = parent.isNull() ? KwCmnPointer<QxServerSession>() : parent->getSession();
    KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> deletion(
        new (std::nothrow) QxServerDeleteMonitoredItemsTransaction(session, this, request.get()));
    if (deletion.isNull()) {
        // The items cannot be asked about; close() takes them when the deletion completes.
        request->onMonitoredItemsDeleted();
        return;
    }
    size_t count = 0;
    {
        SyncLock guard(s_LifeTimeSemaphore);
        deletion->reserve(static_cast<unsigned int>(m_items.size()));
        // The items are copied with a reference each before the requests are made, so the loop
        // does not depend on what creating a request does to the table.
        std::vector<KwCmnPointer<QxServerMonitoredItem>> items;
        items.reserve(m_items.size());
        for (auto& entry : m_items)
            if (!entry.second->isScheduledForRemoval()) items.push_back(entry.second);
        for (const KwCmnPointer<QxServerMonitoredItem>& item : items)
            if (!deletion->createRequest(QxStatus(OpcUa_Good), item).isNull()) ++count;
    }
    if (count == 0) {
        request->onMonitoredItemsDeleted();
        deletion->clear();
        return;
    }
    if (QxServerCallback(s_QxServerCallbacks.m_QxSSubscriptionHandleDeleteMonitoredItems) != nullptr) {
        deletion->start();
        return;
    }
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
              "Invalid callback handle for m_QxSSubscriptionHandleDeleteMonitoredItems!");
    deletion->complete_API(QxStatus(OpcUa_Good));
}

// The arrays are handed on as they came. Without a registered callback the answer is
// BadInternalError and the providers are left untouched.
tagEnumStatusCode QxServerSubscription::onProvideInitialValues_Callback(unsigned int count,
                                                                        QxServerMonitoredItem** items,
                                                                        tagEnumInitialValueProvider* providers) {
    const QxSServerSubscriptionOnProvideInitialValuesFunction callback =
        QxServerCallback(s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues);
    if (callback == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid callback handle for m_QxSSubscriptionOnProvideInitialValues!");
        return QxStatus(OpcUa_BadInternalError);
    }
    return QxStatus(callback(this, count, items, providers));
}

// Books one expired period. The scan has to come first, because the type to publish rests on the
// flags it sets. A period with nothing to send raises the keep-alive count; one in which something
// is due raises the lifetime counter, as the message has not been fetched yet. With a maximum
// lifetime count of 30 and notifications that nobody fetches, the thirtieth such expiry answers
// Expired. publish sets both counters back for a subscription that is ready.
int QxServerSubscription::publishingTimerExpired() {
    SyncLock guard(s_LifeTimeSemaphore);
    NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
              "Publishing timer expired for Subscription " << m_subscriptionId);
    scanForAvailableNotifications();
    if (getNotificationMessageTypeToPublish() == None) {
        ++m_currentKeepAliveCount;
        // A trigger that found nothing to send lapses with the period.
        for (QxServerMonitoredItem* item = m_firstItem; item != nullptr && item->needsAttention();) {
            // The successor is read first, because clearing the trigger can end the item's need of
            // attention and so move it within the list.
            QxServerMonitoredItem* next = item->m_nextSubscriptionItem;
            if (item->isDataChangedItem()) static_cast<QxServerDataChangeMonitoredItem*>(item)->setTriggered(false);
            item = next;
        }
        const unsigned int keepAlives = m_currentKeepAliveCount;
        reportToDiagnostics(
            [this, keepAlives](QxServerDiagnostics& diagnostics, const NodeIdStruct& sessionId) {
                diagnostics.keepAliveCounterUpdated(m_publishCounts.get(), sessionId, m_subscriptionId, keepAlives);
            },
            false);
    } else {
        const unsigned int lifetime = ++m_lifetimeCounter;
        reportToDiagnostics(
            [this, lifetime](QxServerDiagnostics& diagnostics, const NodeIdStruct& sessionId) {
                diagnostics.lifetimeCounterUpdated(m_publishCounts.get(), sessionId, m_subscriptionId, lifetime);
            },
            false);
    }
    // Makes hasNotificationsToPublish scan the items again until publish has sent a message and
    // clears the flag.
    m_publishingTimerHasExpired = true;
    // Set after the type was asked for above, so a first period without notifications is still
    // counted as a quiet one. getState below already sees the flag and answers ReadyToPublish for
    // the first message.
    m_publishingTimerExpiredOnce = true;
    return getState();
}

// The order of the tests is the ranking. A used-up lifetime beats waiting notifications, and these
// beat a keep-alive. With publishing disabled, waiting notifications are passed over, and the
// answer is KeepAlive once the count reaches its maximum and None before that. It only reads, and
// the callers hold the lifetime lock.
int QxServerSubscription::getNotificationMessageTypeToPublish() const {
    const bool enabled = m_parameters.publishingEnabled;
    if (m_lifetimeCounter.load() >= m_parameters.maxLifetimeCount) return Timeout;
    if (enabled && m_notificationsAvailable) return DataChangeAndEvent;
    if (m_currentKeepAliveCount >= m_parameters.maxKeepAliveCount) return KeepAlive;
    // The first message goes out after the first period at the latest.
    if (!m_messageSent && m_publishingTimerExpiredOnce) return KeepAlive;
    if (!enabled) return None;
    // What a message had to leave behind at its limit can go out at once, without waiting for the
    // next period.
    return m_moreNotifications ? DataChangeAndEvent : None;
}

// Reduces the type to publish to three states: notifications and a keep-alive both make the
// subscription ready, a timeout makes it expired. The log level is asked once, so that the dump
// costs next to nothing when debug records are off.
int QxServerSubscription::getState() const {
    const bool debug = NaltoUtil::Logger::passes(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core);
    if (debug) {
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "State of Subscription " << m_subscriptionId << ":");
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "   m_enabled                       = " << m_parameters.publishingEnabled);
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "   m_moreNotifications             = " << m_moreNotifications);
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "   m_messageSent                   = " << m_messageSent);
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "   m_publishingTimerHasExpired     = " << m_publishingTimerHasExpired);
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "   m_notificationsAvailable        = " << m_notificationsAvailable);
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "   m_currentKeepAliveCount         = " << m_currentKeepAliveCount << " (max: "
                                                           << m_parameters.maxKeepAliveCount << ")");
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "   m_currentLifeTimeCount          = " << m_lifetimeCounter.load() << " (max: "
                                                           << m_parameters.maxLifetimeCount << ")");
    }
    int state = Idle;
    switch (getNotificationMessageTypeToPublish()) {
        case Timeout: state = Expired; break;
        case DataChangeAndEvent:
        case KeepAlive: state = ReadyToPublish; break;
        default: state = Idle; break;
    }
    if (debug)
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "   subscriptionState               = "
                      << (state == ReadyToPublish ? "ReadyToPublish" : state == Expired ? "Expired" : "Idle"));
    return state;
}

namespace {
// Whether a data-change item has a value to give and may give it.
bool DataItemQualifies(QxServerDataChangeMonitoredItem* item, unsigned long long now) {
    // Any one of three things is enough: user rights not checked yet, a queued value, or a pending
    // sample whose sampling interval is over.
    const bool has = !item->areUserRightsChecked() || item->getQueuedCount() > 0 ||
                     (item->hasSamplingTimerExpired(now) && item->getPendingSample() != nullptr);
    if (!has) return false;
    const unsigned int mode = static_cast<unsigned int>(item->getMonitoringMode_API());
    // A reporting item may give its values by itself, a sampling item only while it is triggered,
    // and a disabled item not at all.
    return mode == QxServerMonitoredItem::cModeReporting ||
           (mode == QxServerMonitoredItem::cModeSampling && item->isTriggered());
}
}  // namespace

// Walks the waiting items at the front of the list and stops at the first one with something to
// give, since one is enough for a message. A hit leaves m_moreNotifications as it was; only a walk
// that finds nothing clears it.
void QxServerSubscription::scanForAvailableNotifications() {
    SyncLock guard(s_LifeTimeSemaphore);
    const unsigned long long now = NaltoUtil::Timer::currentTickCount64();
    m_notificationsAvailable = false;
    if (m_firstItem == nullptr) {
        m_moreNotifications = false;
        return;
    }
    unsigned int looked = 0;
    for (QxServerMonitoredItem* item = m_firstItem; item != nullptr && item->needsAttention();) {
        QxServerMonitoredItem* next = item->m_nextSubscriptionItem;
        ++looked;
        if (item->isDataChangedItem()) {
            QxServerDataChangeMonitoredItem* data = static_cast<QxServerDataChangeMonitoredItem*>(item);
            // Comes before the test, because DataItemQualifies counts an item with unchecked
            // rights as having something to give.
            data->checkUserPermission(m_session.get());
            if (DataItemQualifies(data, now)) {
                m_notificationsAvailable = true;
                return;
            }
        } else if (item->isEventItem()) {
            if (static_cast<QxServerEventMonitoredItem*>(item)->hasEventNotificationsToReport()) {
                m_notificationsAvailable = true;
                return;
            }
        }
        item = next;
    }
    NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
              "Subscription checked " << looked << " of " << m_items.size() << " for notifications");
    m_moreNotifications = false;
}

// Scans only between an expiry and the next message sent. At other times the answer rests on the
// flags that the last scan and the last publish left behind.
bool QxServerSubscription::hasNotificationsToPublish() {
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_publishingTimerHasExpired) scanForAvailableNotifications();
    return getState() == ReadyToPublish;
}

// The counter is atomic, so it can be set here without the lock: publish and modify call this with
// the lifetime lock held, setPublishingMode without it.
void QxServerSubscription::resetLifetimeCounter() {
    m_lifetimeCounter = 0;
    reportToDiagnostics(
        [this](QxServerDiagnostics& diagnostics, const NodeIdStruct& sessionId) {
            diagnostics.lifetimeCounterUpdated(m_publishCounts.get(), sessionId, m_subscriptionId, 0);
        },
        false);
}

// Only looks ahead and does not use the number up. After message 7 a keep-alive names 8, and the
// next message with notifications carries 8 as well. After 4294967295 the sum wraps to 0 and 1 is
// answered.
unsigned int QxServerSubscription::nextSequenceNumber() const {
    const unsigned int next = m_lastSequenceNumber.load() + 1;
    return next == 0 ? 1 : next;  // 0 is never a sequence number
}

// A maximum of 0 means no limit. Turning it into the largest count spares the collecting loops a
// case of their own.
unsigned int QxServerSubscription::notificationLimit() const {
    return m_parameters.maxNotificationsPerPublish == 0 ? 0xFFFFFFFFu : m_parameters.maxNotificationsPerPublish;
}

// Builds the message that is due and books it as sent. An expired subscription passes without a
// reset of its lifetime counter, so the type asked for below is still Timeout. An idle one is
// refused with BadInvalidState, as there is nothing to build.
tagEnumStatusCode QxServerSubscription::publish(KwCmnPointer<ServerNotificationMessage>& message, bool& more) {
    SyncLock guard(s_LifeTimeSemaphore);
    message = nullptr;
    more = false;
    const int state = getState();
    if (state == ReadyToPublish) {
        // The type is worked out again below. In this state the lifetime counter was still under
        // its maximum, so setting it to 0 does not change the answer.
        resetLifetimeCounter();
    } else if (state != Expired) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Subscription " << m_subscriptionId
                                  << " was asked to publish a message although none was available");
        return QxStatus(OpcUa_BadInvalidState);
    }
    const tagEnumStatusCode status = createNotificationMessage(getNotificationMessageTypeToPublish(), message, more);
    if ((static_cast<unsigned int>(status) & 0x80000000u) != 0) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Subscription " << m_subscriptionId << " could not create notification message");
        return status;
    }
    if (!QxStatusIsBad(status)) {
        // Booked only once the message exists. After a failure the flags and the keep-alive count
        // stand as before, so the notifications still count as waiting and publishing can be tried
        // again.
        m_lastPublishTime = NaltoUtil::Timer::currentTickCount64();
        m_messageSent = true;
        m_notificationsAvailable = false;
        m_publishingTimerHasExpired = false;
        m_currentKeepAliveCount = 0;
        m_moreNotifications = more;
        reportToDiagnostics(
            [this](QxServerDiagnostics& diagnostics, const NodeIdStruct& sessionId) {
                diagnostics.keepAliveCounterUpdated(m_publishCounts.get(), sessionId, m_subscriptionId, 0);
            },
            false);
    }
    return status;
}

// Notifications go to the method that walks the items; keep-alive and timeout messages are built
// here, and any other type is refused. The two differ in that only the timeout carries a status
// change and takes its sequence number.
tagEnumStatusCode QxServerSubscription::createNotificationMessage(int type,
                                                                  KwCmnPointer<ServerNotificationMessage>& message,
                                                                  bool& more) {
    if (type == DataChangeAndEvent) return createDataChangeAndEventNotificationMessage(message, more);
    if (type != KeepAlive && type != Timeout) return QxStatus(OpcUa_BadInvalidState);
    more = false;
    const bool timeout = type == Timeout;
    const unsigned int sequence = nextSequenceNumber();
    message = ServerNotificationMessage::make(
        timeout ? ServerNotificationMessage::Timeout : ServerNotificationMessage::KeepAlive, m_subscriptionId, sequence,
        DateTimeStruct::utcNow().getValue());
    if (message.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    if (timeout) {
        StatusChangeNotification* change = message->addStatusChangeNotification();
        if (change == nullptr) {
            // No half-built message reaches the caller, and the sequence number has not been used
            // yet at this point.
            message = nullptr;
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        change->m_status = QxStatus(OpcUa_BadTimeout);
        // The timeout message uses its number; a keep-alive only names the next one.
        m_lastSequenceNumber = sequence;
    }
    NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
              (timeout ? "Created timeout message for subscription " : "Created keep-alive message for subscription ")
                  << m_subscriptionId << " with sequence # " << sequence);
    return QxStatus(OpcUa_Good);
}

/* The pool's lock is process-wide: a message of many values takes its records
 * a batch at a time under one hold of it (the lock is recursive, so the takes
 * inside lock nothing more), in batches that double from 8 up to 256, and
 * gives back what it did not use in one chain. A recycled message brings the
 * data change record and item records of the message before it, which are
 * used first (no lock); without them the data change record is taken with
 * the first batch, under the same hold. */
class QxServerSubscription::NotificationRecords {
public:
    NotificationRecords() = default;
    NotificationRecords(const NotificationRecords&) = delete;
    NotificationRecords& operator=(const NotificationRecords&) = delete;
    // Runs on every way out of the message building, so the records left over return to the server
    // even when the walk stops early.
    ~NotificationRecords() {
        SynchedReusableItemServer<MonitoredItemNotification>::giveBackChain(s_MonitoredItemNotificationServer,
                                                                            m_spare.detach());
    }
    // An empty record; null when memory is exhausted.
    MonitoredItemNotification* take() {
        if (m_spare.empty()) refill();
        return m_spare.popFront();
    }
    // The message's (first) data change record, appended to it; null when memory is exhausted.
    DataChangeNotification* addDataChange(ServerNotificationMessage* message) {
        DataChangeNotification* record = message->takeKeptDataChangeNotification();
        if (record != nullptr) {
            // Detaching leaves the kept record with an empty list, ready for this message, and its
            // item records become spares. The successor is read before the append, because
            // appending links the record into another chain.
            for (MonitoredItemNotification* item = record->m_monitoredItems.detach(); item != nullptr;) {
                MonitoredItemNotification* next = item->m_pNext;
                m_spare.append(item);
                item = next;
            }
            return record;
        }
        SyncLock guard(s_ItemServerSema);
        if (m_spare.empty()) refillHeld();
        return message->addDataChangeNotification();
    }

private:
    static constexpr uint64_t cFirstBatch = 8;
    static constexpr uint64_t cLargestBatch = 256;
    void refill() {
        SyncLock guard(s_ItemServerSema);
        refillHeld();
    }
    // With s_ItemServerSema held.
    void refillHeld() {
        // The batches grow 8, 16, 32, 64, 128, 256 and then stay at 256. A message of 20 values
        // that starts without spares takes 8 and 16 records and gives the last 4 back.
        const uint64_t batch = m_batch;
        if (m_batch < cLargestBatch) m_batch *= 2;
        for (uint64_t i = 0; i < batch; ++i) {
            MonitoredItemNotification* record =
                SynchedReusableItemServer<MonitoredItemNotification>::take(s_MonitoredItemNotificationServer);
            // A batch cut short is not an error yet: the records received so far are used, and
            // take() answers null only when there is none left.
            if (record == nullptr) break;
            m_spare.append(record);
        }
    }
    ReusableItemChain<MonitoredItemNotification> m_spare;
    uint64_t m_batch = cFirstBatch;
};

// Fills one message from the items that need attention, data changes and events counting against
// the same limit. An item that fails is logged and the walk goes on with the next. The sequence
// number is settled only at the end, because it is used up only when at least one notification was
// collected; with none the message becomes a keep-alive. publish calls this with the lifetime lock
// held.
tagEnumStatusCode QxServerSubscription::createDataChangeAndEventNotificationMessage(
    KwCmnPointer<ServerNotificationMessage>& message, bool& more) {
    message = ServerNotificationMessage::make(ServerNotificationMessage::DataAndEvents, m_subscriptionId, 0,
                                              DateTimeStruct::utcNow().getValue());
    if (message.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int count = 0;
    NotificationRecords records;
    const unsigned long long now = NaltoUtil::Timer::currentTickCount64();
    // Collecting may move an item to the back of the list: its successor is taken first.
    for (QxServerMonitoredItem* item = m_firstItem; item != nullptr && item->needsAttention();) {
        QxServerMonitoredItem* next = item->m_nextSubscriptionItem;
        if (item->isDataChangedItem()) {
            const tagEnumStatusCode status = collectDataChanges(now, item, message.get(), records, count, more);
            if (QxStatusIsBad(status))
                NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                          "Error while collecting data changes from monitored item "
                              << item->getMonitoredItemId() << " in subscription " << m_subscriptionId << ": "
                              << StatusName(status));
        } else if (item->isEventItem()) {
            const tagEnumStatusCode status = collectEventNotifications(item, message.get(), count, more);
            if (QxStatusIsBad(status))
                NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                          "Error while collecting event notifications from monitored item "
                              << item->getMonitoredItemId() << " in subscription " << m_subscriptionId << ": "
                              << StatusName(status));
        } else {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Unknown monitored item type encountered while scanning MIs for notifications");
        }
        // Set when the limit is reached while the current item still has something to give. The
        // rest stays with the items for the next message.
        if (more) break;
        item = next;
    }
    const unsigned int sequence = nextSequenceNumber();
    message->m_sequenceNumber = sequence;
    if (count > 0) {
        m_lastSequenceNumber = sequence;
        message->m_moreNotifications = more;
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "Created dataChangeAndEventNotification message for subscription "
                      << m_subscriptionId << " with sequence # " << sequence);
        return QxStatus(OpcUa_Good);
    }
    // Nothing was left after all: a keep-alive that does not use the number.
    message->clear();
    message->m_messageType = ServerNotificationMessage::KeepAlive;
    more = false;
    NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
              "Created unexpected keepAlive message for subscription " << m_subscriptionId << " with sequence # "
                                                                      << sequence);
    return QxStatus(OpcUa_Good);
}

// Takes values from one item until it has no more, the limit is reached or a step fails. The limit
// is tested before each take, so more is set only when something is really left. With a limit of
// 5, 3 collected and 4 values queued, two are taken and two remain, and more is true; with only 2
// queued, both go and more stays false.
tagEnumStatusCode QxServerSubscription::collectDataChanges(unsigned long long now, QxServerMonitoredItem* item,
                                                           ServerNotificationMessage* message,
                                                           NotificationRecords& records, unsigned int& count,
                                                           bool& more) {
    if (!item->isDataChangedItem()) return QxStatus(OpcUa_BadInternalError);
    QxServerDataChangeMonitoredItem* data = static_cast<QxServerDataChangeMonitoredItem*>(item);
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    if (DataItemQualifies(data, now)) {
        // The first item that qualifies creates the data change record, and the later ones append
        // to the same one.
        if (message->m_dataChangeNotifications.empty() && records.addDataChange(message) == nullptr)
            return QxStatus(OpcUa_BadOutOfMemory);
        data->checkUserPermission(m_session.get());
        data->preparePublishing(now);
        const unsigned int limit = notificationLimit();
        for (;;) {
            if (count >= limit) {
                more = true;
                return QxStatus(OpcUa_Good);  // the item keeps its trigger for the next message
            }
            const unsigned int before = count;
            result = collectDataChange(data, message, records, count);
            if (QxStatusIsBad(result)) break;
            // A turn that took nothing (a sample left pending, a failed copy) would repeat for ever.
            if (count == before) break;
            if (!DataItemQualifies(data, now)) break;
        }
    }
    // A trigger serves a single message. It is cleared here even when the item did not qualify;
    // only the early return at the limit passes this by.
    if (!more) data->setTriggered(false);
    return result;
}

// Moves one value from the item into the message. When the dequeue fails, the record goes back to
// its server and the answer is Good with the count unchanged, which the caller's loop takes as the
// sign to stop.
tagEnumStatusCode QxServerSubscription::collectDataChange(QxServerMonitoredItem* item,
                                                          ServerNotificationMessage* message,
                                                          NotificationRecords& records, unsigned int& count) {
    QxServerDataChangeMonitoredItem* data = static_cast<QxServerDataChangeMonitoredItem*>(item);
    MonitoredItemNotification* record = records.take();
    if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    const tagEnumStatusCode status = data->dequeueDataModification(record->m_dataValue);
    if (QxStatusIsBad(status)) {
        SynchedReusableItemServer<MonitoredItemNotification>::giveBack(s_MonitoredItemNotificationServer, record);
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Failed to dequeue a data change: " << StatusName(status));
        return QxStatus(OpcUa_Good);
    }
    // A client that wants Both meets neither test and keeps both timestamps, while Neither meets
    // both and loses both. The picoseconds are reset together with the timestamp they belong to.
    const unsigned int timestamps = static_cast<unsigned int>(data->getTimestampsToReturn_API());
    // 0 Source, 1 Server, 2 Both, 3 Neither.
    if (timestamps == 1 || timestamps == QxServerMonitoredItem::cTimestampsNeither) {
        record->m_dataValue.m_sourceTimestamp.clear();
        record->m_dataValue.m_sourcePicoseconds = 0;
    }
    if (timestamps == 0 || timestamps == QxServerMonitoredItem::cTimestampsNeither) {
        record->m_dataValue.m_serverTimestamp.clear();
        record->m_dataValue.m_serverPicoseconds = 0;
    }
    // Read when the message is built, so a handle changed meanwhile also applies to values that
    // were queued before the change.
    record->m_clientHandle = data->getClientHandle();
    // There is a last record to append to, because collectDataChanges makes sure of one before it
    // calls this.
    message->m_dataChangeNotifications.last()->m_monitoredItems.append(record);
    ++count;
    return QxStatus(OpcUa_Good);
}

// The counterpart of collectDataChanges for events, with one event list for the whole message. The
// count comes in with the data changes already collected, so the limit holds for the message and
// not for each item. A failed dequeue is logged and answered with Good, which lets the walk go on
// to the next item.
tagEnumStatusCode QxServerSubscription::collectEventNotifications(QxServerMonitoredItem* item,
                                                                  ServerNotificationMessage* message,
                                                                  unsigned int& count, bool& more) {
    if (!item->isEventItem()) return QxStatus(OpcUa_BadInternalError);
    QxServerEventMonitoredItem* events = static_cast<QxServerEventMonitoredItem*>(item);
    if (!events->hasEventNotificationsToReport()) return QxStatus(OpcUa_Good);
    if (message->m_eventNotificationLists.empty() && message->addEventNotificationList() == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Failed to allocate EventNotificationList element");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    const unsigned int limit = notificationLimit();
    while (events->hasEventNotificationsToReport()) {
        if (count >= limit) {
            more = true;
            return QxStatus(OpcUa_Good);
        }
        EventNotificationList::EventFieldList* entry = nullptr;
        const tagEnumStatusCode status = events->dequeueEventNotification(&entry);
        if (QxStatusIsBad(status) || entry == nullptr) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Failed to dequeue an event item: " << StatusName(status));
            return QxStatus(OpcUa_Good);  // nothing taken: going on would not end
        }
        // Taking an event may have emptied the item's queue, so its need of attention is rated
        // anew. The item can change its place in the list here, which is why the caller has read
        // the successor beforehand.
        events->updateAttentionState();
        entry->m_clientHandle = events->getClientHandle();
        message->m_eventNotificationLists.last()->m_events.append(entry);
        ++count;
    }
    return QxStatus(OpcUa_Good);
}
