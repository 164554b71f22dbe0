/*
 * Keeps the client's side of one OPC UA subscription: the requested settings, the values the
 * server revised, the monitored items, and a target and an actual connection state. Connecting,
 * modifying and deleting go through the FoundationStack services outside the main lock, and the
 * outcome is written back under it. Where target and actual differ, an out-of-sync event asks the
 * session to try again. Errors and state changes are posted as events to the subscription itself
 * and reach the application's callback through processEvent(). A session must be set before
 * connecting.
 */
#include "core/client/clientinternal.h"
#include "core/client/qxclientsubscription.h"

#include <stdint.h>
#include <algorithm>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

using NaltoUtil::SyncLock;

namespace {

using ClientInternal::MaxItemsPerService;
using ClientInternal::StatusName;

// The event is addressed to the subscription, so the post returns at once and processEvent()
// handles it later. After postOrDestroy() the event is no longer this function's and must not be
// touched here.
tagEnumStatusCode postToSelfClientSubscription(QxClientSubscription* subscription, uint32_t code, uint64_t argument) {
    QxEvent* event = QxEvent::createEvent(subscription);
    if (event == nullptr) return QxStatus(OpcUa_BadInternalError);
    event->m_typeCode = code;
    event->m_argument1 = argument;
    return QxEventDispatcher::postOrDestroy(event);
}

// A lock that is not taken while the object is being destroyed (its count is 0 then).
class LockUnlessDying {
public:
    // The choice is stored as a null or non-null pointer, so the destructor unlocks exactly what
    // the constructor locked, even if the reference count has changed in between.
    LockUnlessDying(NaltoUtil::Sync& sync, bool take) : m_sync(take ? &sync : nullptr) {
        if (m_sync != nullptr) m_sync->lock();
    }
    ~LockUnlessDying() {
        if (m_sync != nullptr) m_sync->unlock();
    }
    // A copy would unlock the same lock a second time.
    LockUnlessDying(const LockUnlessDying&) = delete;
    LockUnlessDying& operator=(const LockUnlessDying&) = delete;

private:
    NaltoUtil::Sync* m_sync;
};

}  // namespace

QxClientSubscription::QxClientSubscription() : QxClientSubscription(nullptr, nullptr) {}

QxClientSubscription::QxClientSubscription(IClientSubscriptionCallback* callback)
    : QxClientSubscription(nullptr, callback) {}

// The other two constructors delegate here, so init() runs once. It leaves m_callback alone, which
// is why the callback can be set in the initializer list before it.
QxClientSubscription::QxClientSubscription(void* apiHandle, IClientSubscriptionCallback* callback)
    : ApiObject(apiHandle), m_callback(callback) {
    init();
}

QxClientSubscription::~QxClientSubscription() { clear(); }

// A fresh subscription has the target Connected and the actual state Disconnected. The two differ
// from the start, so startSynchronization() reports it as out of step once it has a session.
void QxClientSubscription::init() {
    SyncLock guard(m_sync);
    m_session = nullptr;
    m_publishingInterval = 0;
    m_lifeTimeCount = 0;
    m_maxKeepAliveCount = 0;
    m_publishingEnabled = false;
    m_publishingEnabledActual = false;
    m_priority = 0;
    m_subscriptionId = 0;
    m_revisedPublishingInterval = 0;
    m_revisedLifeTimeCount = 0;
    m_revisedMaxKeepAliveCount = 0;
    m_maxNotificationsPerPublish = 0;
    m_lastClientHandle = static_cast<unsigned int>(rand());
    m_connectionStateTarget = StateConnected;
    m_connectionStateActual = StateDisconnected;
    m_republishingEnabled = false;
    m_republishSequenceNumber = 0;
    m_lastSequenceNumber = 0;
}

tagEnumApiClassType QxClientSubscription::getApiObjectType() const { return ApiClassType_ClientSubscription; }

bool QxClientSubscription::isOfType(tagEnumApiClassType type) const { return type == ApiClassType_ClientSubscription; }

// ---------------------------------------------------------------- settings

/* Every field is read and written under the main lock (recursive): the
 * adapter's services and the Publish road read them from other threads. */
#define UNDER_LOCK(expression) \
    SyncLock guard(m_sync);    \
    expression

// The reference is added under the lock, before another thread can unlink the session. The caller
// owns it and must release it, unlike with getSession().
QxClientSession* QxClientSubscription::getSession_API() {
    SyncLock guard(m_sync);
    if (m_session != nullptr) m_session->addRef();
    return m_session;
}
// Comes without a reference. Callers that go on using the session wrap it in a KwCmnPointer first,
// as update_API() and connectMonitoredItems() do.
QxClientSession* QxClientSubscription::getSession() { UNDER_LOCK(return m_session;) }
// In these getters the return value is read before the guard's destructor runs, so the copy is
// made under the lock.
double QxClientSubscription::getPublishingInterval_API() { UNDER_LOCK(return m_publishingInterval;) }
// This setter and those for the other requested values store the number and send nothing. What the
// server made of it is kept apart in the revised fields, so a request and its answer can differ.
void QxClientSubscription::setPublishingInterval_API(double interval) { UNDER_LOCK(m_publishingInterval = interval;) }
double QxClientSubscription::getRevisedPublishingInterval_API() { UNDER_LOCK(return getRevisedPublishingInterval();) }
double QxClientSubscription::getRevisedPublishingInterval() { UNDER_LOCK(return m_revisedPublishingInterval;) }
void QxClientSubscription::setRevisedPublishingInterval(double interval) {
    UNDER_LOCK(m_revisedPublishingInterval = interval;)
}
unsigned int QxClientSubscription::getLifeTimeCount_API() { UNDER_LOCK(return m_lifeTimeCount;) }
void QxClientSubscription::setLifeTimeCount_API(unsigned int count) { UNDER_LOCK(m_lifeTimeCount = count;) }
unsigned int QxClientSubscription::getRevisedLifeTimeCount_API() { UNDER_LOCK(return m_revisedLifeTimeCount;) }
unsigned int QxClientSubscription::getMaxKeepAliveCount_API() { UNDER_LOCK(return m_maxKeepAliveCount;) }
void QxClientSubscription::setMaxKeepAliveCount_API(unsigned int count) { UNDER_LOCK(m_maxKeepAliveCount = count;) }
unsigned int QxClientSubscription::getRevisedMaxKeepAliveCount_API() {
    UNDER_LOCK(return m_revisedMaxKeepAliveCount;)
}
unsigned int QxClientSubscription::getMaxNotificationsPerPublish_API() {
    UNDER_LOCK(return m_maxNotificationsPerPublish;)
}
void QxClientSubscription::setMaxNotificationsPerPublish_API(unsigned int count) {
    UNDER_LOCK(m_maxNotificationsPerPublish = count;)
}
bool QxClientSubscription::getPublishingEnabled_API() { UNDER_LOCK(return m_publishingEnabled;) }
// False while disconnected. It takes over the requested mode on connecting and after a successful
// enablePublishing(), so a difference from m_publishingEnabled while connected means the server
// has yet to follow.
bool QxClientSubscription::getPublishingEnabledActual() { UNDER_LOCK(return m_publishingEnabledActual;) }
// Refused while connected, because changing the mode then takes a service call, which
// enablePublishing() makes. Before that the stored value is enough: changeConnectionState(true)
// takes it over as the actual mode.
tagEnumStatusCode QxClientSubscription::setPublishingEnabled_API(bool enabled) {
    SyncLock guard(m_sync);
    if (m_connectionStateActual == StateConnected) return QxStatus(OpcUa_BadInvalidState);
    m_publishingEnabled = enabled;
    return QxStatus(OpcUa_Good);
}
unsigned char QxClientSubscription::getPriority_API() { UNDER_LOCK(return m_priority;) }
void QxClientSubscription::setPriority_API(unsigned char priority) { UNDER_LOCK(m_priority = priority;) }
unsigned int QxClientSubscription::getId_API() { UNDER_LOCK(return m_subscriptionId;) }
bool QxClientSubscription::isConnected_API() { UNDER_LOCK(return m_connectionStateActual == StateConnected;) }
void QxClientSubscription::enableRepublishing_API(bool enable) { UNDER_LOCK(m_republishingEnabled = enable;) }
bool QxClientSubscription::getRepublishingEnabled() { UNDER_LOCK(return m_republishingEnabled;) }
unsigned int QxClientSubscription::getConnectionStateTarget() { UNDER_LOCK(return m_connectionStateTarget;) }
unsigned int QxClientSubscription::getConnectionStateActual() { UNDER_LOCK(return m_connectionStateActual;) }
unsigned int QxClientSubscription::getLastSequenceNumber() { UNDER_LOCK(return m_lastSequenceNumber;) }
unsigned int QxClientSubscription::getRepublishSequenceNumber() { UNDER_LOCK(return m_republishSequenceNumber;) }

#undef UNDER_LOCK

// Takes over the server's answer in one locked step, so no reader sees the new id with the old
// revised values. The nested calls take the same lock again, which works because it is recursive.
void QxClientSubscription::setCreated(unsigned int subscriptionId, double revisedInterval,
                                      unsigned int revisedLifeTimeCount, unsigned int revisedMaxKeepAliveCount) {
    SyncLock guard(m_sync);
    m_subscriptionId = subscriptionId;
    setRevisedCounts(revisedInterval, revisedLifeTimeCount, revisedMaxKeepAliveCount);
    // A newly created subscription numbers its notification messages afresh, so the last number
    // seen from an earlier one must not be compared with them.
    m_lastSequenceNumber = 0;
}

// Leaves the id and the last sequence number as they are, so it also suits a subscription that
// goes on existing with new values.
void QxClientSubscription::setRevisedCounts(double revisedInterval, unsigned int revisedLifeTimeCount,
                                            unsigned int revisedMaxKeepAliveCount) {
    SyncLock guard(m_sync);
    setRevisedPublishingInterval(revisedInterval);
    m_revisedLifeTimeCount = revisedLifeTimeCount;
    m_revisedMaxKeepAliveCount = revisedMaxKeepAliveCount;
}

// ---------------------------------------------------------------- links

void QxClientSubscription::setSession(QxClientSession* session) {
    // Read before the main lock: the session's lock comes first.
    const std::string name = session != nullptr ? session->getName() : std::string();
    SyncLock guard(m_sync);
    // Replacing a link is logged and still carried out. Unbinding with a null session while one is
    // set passes through here too.
    if (m_session != nullptr)
        SUBSCRIPTION_LOG(Warning, "Subscription (" << static_cast<const void*>(this) << ") setSession: overwriting session ("
                                                   << static_cast<const void*>(m_session) << ")");
    // With a null session the subscription is unbound, and connect_API(), update_API() and
    // enablePublishing() answer BadInvalidState from then on.
    m_session = session;
    SUBSCRIPTION_LOG(Info, "Subscription (" << static_cast<const void*>(this) << ") setSession " << name << " ("
                                            << static_cast<const void*>(session) << ")");
}

// The processor has a lock of its own, so reading it does not wait for the main lock. clear()
// takes this lock inside the main lock, so code holding it must not go on to take the main lock.
void QxClientSubscription::registerWorkItemProcessor(WorkItemProcessor* processor) {
    SyncLock guard(m_processorSync);
    m_workItemProcessor = processor;
}

void QxClientSubscription::unregisterWorkItemProcessor() {
    SyncLock guard(m_processorSync);
    m_workItemProcessor = nullptr;
}

// The lock covers reading the pointer, not the later use of the processor, and no reference is
// added here.
WorkItemProcessor* QxClientSubscription::getWorkItemProcessor() {
    SyncLock guard(m_processorSync);
    return m_workItemProcessor;
}

tagEnumStatusCode QxClientSubscription::getDiagnosticInformation(unsigned int* itemCount, unsigned int* messageCount,
                                                                 unsigned int* dataChangeCount,
                                                                 unsigned int* eventCount) {
    // All four outputs are required. If one is null, none of them is written.
    if (itemCount == nullptr || messageCount == nullptr || dataChangeCount == nullptr || eventCount == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_sync);
    *itemCount = static_cast<unsigned int>(m_monitoredItems.size());
    *messageCount = static_cast<unsigned int>(m_notificationMessageCount.load());
    *dataChangeCount = static_cast<unsigned int>(m_dataChangeCount.load());
    *eventCount = static_cast<unsigned int>(m_eventCount.load());
    return QxStatus(OpcUa_Good);
}

// Cuts the links to session, processor, callback and items, and forgets what the server had
// assigned. It serves both a living object and the destructor, which calls it when no references
// are left.
void QxClientSubscription::clear() {
    // Read once, so that the three guards below agree on whether to lock.
    const bool locking = getRefCount() > 0;
    // Also from the destructor: the action must be off the scheduler before the object goes.
    disableMonitorAction();
    std::map<unsigned int, KwCmnPointer<QxClientMonitoredItem>> items;  // let go after the lock
    {
        LockUnlessDying guard(m_sync, locking);
        SUBSCRIPTION_LOG(Info, "Subscription (" << static_cast<const void*>(this) << ") clear");
        // The swap empties the member map under the lock, while the local map keeps the items
        // alive until they have been let go one by one below.
        items.swap(m_monitoredItems);
        {
            LockUnlessDying processorGuard(m_processorSync, locking);
            m_workItemProcessor = nullptr;
        }
        // From here on, calls that need a session find none and answer BadInvalidState.
        m_session = nullptr;
        m_subscriptionId = 0;
        m_revisedPublishingInterval = 0;
        m_revisedLifeTimeCount = 0;
        m_revisedMaxKeepAliveCount = 0;
        m_republishSequenceNumber = 0;
        m_lastSequenceNumber = 0;
        // The callback lock is taken last, inside the main lock. Once the pointer is null, events
        // still queued find no observer and end quietly, while a callback already running keeps
        // the reference it got from heldCallback().
        LockUnlessDying callbackGuard(m_callbackSync, locking);
        m_callback = nullptr;
    }
    /* Outside the lock: each item takes this subscription's lock again while it
     * lets go of its link, and an item's twin is unregistered under the lifetime
     * lock, which the scheduler holds while it takes a session's lock, under
     * which a session takes this subscription's lock. */
    for (auto& entry : items) {
        if (entry.second.isNull()) continue;
        // Unregistering comes before clear(), while the item still has its links.
        entry.second->unregisterApiObject();
        entry.second->clear();
    }
}

// ---------------------------------------------------------------- connection state

void QxClientSubscription::changeConnectionState(bool connected) {
    // Declared outside the locked block, like the list below, so that the references are dropped
    // after the main lock has been released.
    KwCmnPointer<QxClientSession> resume;  // its Publish requests are let go after the main lock
    // Gathering the items first means the later calls to them do not depend on the map staying
    // unchanged while it is walked.
    std::vector<KwCmnPointer<QxClientMonitoredItem>> lost;  // the items the server no longer holds
    {
        SyncLock guard(m_sync);
        SUBSCRIPTION_LOG(Info, "Subscription (" << static_cast<const void*>(this) << ") Id: " << m_subscriptionId
                                                << " is " << (connected ? "connected" : "disconnected"));
        if (!connected) {
            // Tests the old actual state, so it has to come before that state is overwritten. A
            // second call with false no longer finds Connected and does not resume the Publish
            // requests again.
            if (m_connectionStateActual == StateConnected && m_republishSequenceNumber != 0 && m_session != nullptr) {
                // A republish in progress had suspended the session's Publish requests.
                m_republishSequenceNumber = 0;
                resume = m_session;
            }
            // The id and the revised values stay, so log lines and error reports after the
            // disconnect can still name the subscription.
            m_connectionStateActual = StateDisconnected;
            m_publishingEnabledActual = false;
            for (auto& entry : m_monitoredItems)
                if (!entry.second.isNull() && static_cast<unsigned int>(entry.second->getConnectionStateActual()) ==
                                                  QxClientMonitoredItem::StateConnected)
                    lost.push_back(entry.second);
            // The target tells a loss from a wish. If the server dropped the subscription, the
            // target is still Connected and the session is asked to restore it. After
            // disconnect_API() with setTarget, the target is Disconnected and no event goes out.
            if (m_connectionStateTarget == StateConnected && m_session != nullptr) {
                const tagEnumStatusCode status = postOutOfSyncEvent(m_session);
                if (QxStatusIsBad(status))
                    SUBSCRIPTION_LOG(Error, "Could not post OutOfSync event: " << StatusName(status));
            }
        } else {
            m_connectionStateActual = StateConnected;
            // The stored mode counts as the server's from here on, so startSynchronization() finds
            // no difference in publishing right after a connect.
            m_publishingEnabledActual = m_publishingEnabled;
        }
        // Posted while the lock is held, so the events are queued in the order in which the states
        // changed. The application is called later, from processEvent(), and not under this lock.
        postOnStateChangeEvent(connected);
        for (const KwCmnPointer<QxClientMonitoredItem>& item : lost) item->changeConnectionState(false);
    }
    // The session's lock comes before the main lock, so it is not taken under it.
    if (!resume.isNull()) resume->enablePublishRequests(true);
}

// ---------------------------------------------------------------- events

void QxClientSubscription::processEvent(QxEvent* event) {
    if (event == nullptr) return;
    // The type code decides how the arguments are read, so each case must match the function that
    // filled the event. Type 103 is addressed to the session and does not belong here.
    switch (event->m_typeCode) {
        // The argument is the status code stored by postOnErrorEvent().
        case 100:
            onError_Callback(QxStatus(static_cast<unsigned int>(event->m_argument1)));
            break;
        case 101:
            onStateChange_Callback(event->m_argument1 != 0);
            break;
        // The first argument packs two counts: the low 32 bits hold the number of items, the high
        // 32 bits the number of values. For example 0x0000000500000003 means 3 items and 5 values.
        // The second and third arguments are the two arrays.
        case 102:
            onDataChange_Callback(static_cast<unsigned int>(event->m_argument1 & 0xFFFFFFFFu),
                                  reinterpret_cast<QxClientMonitoredItem**>(event->m_argument2),
                                  static_cast<unsigned int>(event->m_argument1 >> 32),
                                  reinterpret_cast<DataValueStruct*>(event->m_argument3));
            break;
        default:
            SUBSCRIPTION_LOG(Error, "Dropped an event of type " << event->m_typeCode);
            break;
    }
}

tagEnumStatusCode QxClientSubscription::postOnErrorEvent(tagEnumStatusCode status) {
    // Bad status codes have the top bit set. Going through unsigned int keeps such a code from
    // being sign-extended when it is widened to the 64-bit argument.
    return postToSelfClientSubscription(this, 100, static_cast<unsigned int>(status));
}

tagEnumStatusCode QxClientSubscription::postOnStateChangeEvent(bool connected) {
    return postToSelfClientSubscription(this, 101, connected ? 1 : 0);
}

// Asks the session to compare and restore this subscription. The event goes to the session, not to
// the subscription, and carries a reference to the subscription so that it outlives the wait in
// the queue.
tagEnumStatusCode QxClientSubscription::postOutOfSyncEvent(QxClientSession* session) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    QxEvent* event = QxEvent::createEvent(session);
    if (event == nullptr) return QxStatus(OpcUa_BadInternalError);
    // Added after the event exists, so the early returns above have nothing to give back. From
    // here freeOutOfSyncEventData() gives the reference back, and it must be set as free function
    // before posting, because the event may be handled on another thread at once.
    addRef();
    event->m_typeCode = 103;
    event->m_argument1 = reinterpret_cast<uintptr_t>(this);
    event->m_freeFunction = &QxClientSubscription::freeOutOfSyncEventData;
    return QxEventDispatcher::postOrDestroy(event);
}

// The counterpart of the addRef() in postOutOfSyncEvent(). Other event types are left alone, since
// their first argument is not a subscription.
void QxClientSubscription::freeOutOfSyncEventData(QxEvent* event) {
    if (event == nullptr || event->m_typeCode != 103) return;
    QxClientSubscription* subscription = reinterpret_cast<QxClientSubscription*>(event->m_argument1);
    // Cleared before the release, so a second call for the same event finds null and does not
    // release twice.
    event->m_argument1 = 0;
    if (subscription != nullptr) subscription->release();
}

// Gives back what a data change event owns: one reference per item, the item array and the value
// array. An observer that wants to keep an item beyond its callback therefore needs a reference of
// its own.
void QxClientSubscription::freeOnDataChangeEventData(QxEvent* event) {
    if (event == nullptr || event->m_typeCode != 102) return;
    // The same packing that processEvent() reads. The value count in the high half is not needed,
    // because the values are freed as one block.
    const unsigned int count = static_cast<unsigned int>(event->m_argument1 & 0xFFFFFFFFu);
    QxClientMonitoredItem** items = reinterpret_cast<QxClientMonitoredItem**>(event->m_argument2);
    for (unsigned int i = 0; items != nullptr && i < count; ++i)
        if (items[i] != nullptr) items[i]->release();
    QxFreeMemory(items);
    QxFreeMemory(reinterpret_cast<void*>(event->m_argument3));
    // With the count and both pointers at zero, a second run releases and frees nothing more.
    event->m_argument1 = event->m_argument2 = event->m_argument3 = 0;
}

// Adds the reference under the callback lock, so clear() cannot drop the pointer between the test
// and the addRefInterface(). The caller has to give the reference back, which Released does.
IClientSubscriptionCallback* QxClientSubscription::heldCallback() {
    SyncLock guard(m_callbackSync);
    if (m_callback != nullptr) m_callback->addRefInterface();
    return m_callback;
}

namespace {

// Drops the observer's reference when the call is over.
struct Released {
    // Null when no observer is set, and then the destructor has nothing to release.
    IClientSubscriptionCallback* callback;
    ~Released() {
        if (callback != nullptr) callback->releaseInterface();
    }
};

}  // namespace

// heldCallback() has let go of its lock before the observer is called, so the observer may call
// back into the subscription. The reference is returned when held goes out of scope, also if the
// observer throws.
void QxClientSubscription::onStateChange_Callback(bool connected) {
    Released held{heldCallback()};
    if (held.callback != nullptr) held.callback->onStateChange(this, connected);
}

void QxClientSubscription::onError_Callback(tagEnumStatusCode status) {
    Released held{heldCallback()};
    if (held.callback != nullptr) held.callback->onError(this, status);
}

void QxClientSubscription::onDataChange_Callback(unsigned int count, QxClientMonitoredItem** items,
                                                 unsigned int valueCount, DataValueStruct* values) {
    Released held{heldCallback()};
    if (held.callback != nullptr) held.callback->onDataChange(this, count, items, valueCount, values);
}

// processEvent() has no case for event lists, so this runs directly on the thread of its caller.
void QxClientSubscription::onEventsReceived_Callback(unsigned int count, QxClientMonitoredItem** items,
                                                     unsigned int listCount, EventFieldListStruct* lists) {
    Released held{heldCallback()};
    if (held.callback != nullptr) held.callback->onEventsReceived(this, count, items, listCount, lists);
}

// An id of 0 means that there is no subscription on the server; connect_API() sets it after a
// failed attempt to take one over.
void QxClientSubscription::setSubscriptionId(unsigned int id) {
    SyncLock guard(m_sync);
    m_subscriptionId = id;
}

// Compares what is wanted with what is in place and asks the session to close any gap; it changes
// no state of the subscription itself. With the target Connected and the actual state
// Disconnected, for example, one out-of-sync event goes out.
tagEnumStatusCode QxClientSubscription::startSynchronization(bool deep) {
    KwCmnPointer<QxClientSession> session;
    std::vector<KwCmnPointer<QxClientMonitoredItem>> members;  // each held while they are compared
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        SyncLock guard(m_sync);
        session = m_session;
        if (session.isNull()) return QxStatus(OpcUa_BadInvalidState);
        /* The publishing modes are compared only while connected: a
         * disconnected subscription has no actual mode, and its requested one
         * is sent with the next create. */
        if (m_connectionStateActual != m_connectionStateTarget ||
            (m_connectionStateActual == StateConnected && m_publishingEnabled != m_publishingEnabledActual))
            status = postOutOfSyncEvent(session);
        // The items are copied with a reference each, so they can be compared after the main lock
        // has been released.
        if (deep) {
            members.reserve(m_monitoredItems.size());
            for (auto& entry : m_monitoredItems)
                if (!entry.second.isNull()) members.push_back(entry.second);
        }
    }
    // Without deep the answer is that of the posting, or Good if nothing differed. With deep it is
    // the answer of the items' comparison below.
    if (!deep) return status;
    // The raw pointers stay valid because members holds a reference to each item until the
    // function returns.
    std::vector<QxClientMonitoredItem*> list;
    list.reserve(members.size());
    for (const KwCmnPointer<QxClientMonitoredItem>& item : members) list.push_back(item.get());
    return QxClientMonitoredItem::startSynchronization(session.get(), this, list);
}

// Takes changed settings to the server for an existing subscription, since the setters merely
// store them.
tagEnumStatusCode QxClientSubscription::update_API() {
    KwCmnPointer<QxClientSession> session(getSession());
    if (session.isNull()) return QxStatus(OpcUa_BadInvalidState);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    const tagEnumStatusCode status = stack->clientModifySubscription(session.get(), this);
    // Tests for exactly Good, so an uncertain status leaves the watchdog as it was.
    if (static_cast<unsigned int>(status) == OpcUa_Good) {
        // The server counts its lifetime afresh from the modify; the watchdog follows the new revised values.
        onPublishResponseReceived();
        if (isConnected_API()) enableMonitorAction();
    }
    return status;
}

// ---------------------------------------------------------------- connection on the server

unsigned int ClientInternal::MaxItemsPerService() {
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    const unsigned int max = application.isNull() ? QxApplication::cDefaultMaxMonitoredItemsPerService
                                                  : application->getMaxMonitoredItemsPerService();
    return max != 0 ? max : QxApplication::cDefaultMaxMonitoredItemsPerService;
}

// Brings the subscription up if its target asks for it, and with deep its items too. Without
// setTarget the stored target decides; reconnect is passed on to the stack, which reports through
// reused whether the server still had the subscription.
tagEnumStatusCode QxClientSubscription::connect_API(bool deep, bool reconnect, bool setTarget) {
    KwCmnPointer<QxClientSession> session;
    {
        SyncLock guard(m_sync);
        SUBSCRIPTION_LOG(Info, "Subscription (" << static_cast<const void*>(this) << ") connect deep:" << deep
                                                << " reconnect:" << reconnect << " modify:" << setTarget);
        if (setTarget) m_connectionStateTarget = StateConnected;
        session = m_session;
    }
    if (session.isNull()) {
        SUBSCRIPTION_LOG(Error, "Subscription object is not bound to any session.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    bool connected;
    {
        SyncLock guard(m_sync);
        // Read again, because a disconnect may have come in since the first block. With setTarget
        // false and the target Disconnected, this answers Good without a service call, so a
        // resynchronization does not bring back a subscription the application has closed.
        if (m_connectionStateTarget != StateConnected) return QxStatus(OpcUa_Good);
        connected = m_connectionStateActual == StateConnected;
    }
    bool reused = false;
    // A subscription that is already connected skips the create, so a deep call then goes straight
    // on to its items.
    if (!connected) {
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        tagEnumStatusCode status = stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                                                  : stack->clientConnectSubscription(session.get(), this, reconnect, &reused);
        if (!QxStatusIsBad(status)) {
            // Read back from the member, where the connect service has to have stored it by now.
            const unsigned int created = getId_API();
            if (created == 0) {
                // Answers are routed by id, and 0 names no subscription: nothing could be delivered or deleted.
                SUBSCRIPTION_LOG(Error, "The server created a subscription with the id 0: not taken");
                status = QxStatus(OpcUa_BadUnknownResponse);
            } else {
                // Entered in the session before the state turns to Connected and before Publish
                // requests go out, because answers are routed by id and would not find the
                // subscription otherwise.
                status = session->addConnectedSubscription(this);
            }
            if (QxStatusIsBad(status) && !reused && created != 0) {
                /* The server made a subscription the session will not route to
                 * (the session left Connected meanwhile): delete it on the
                 * server rather than leave it publishing into a member it does
                 * not belong to. An id another member already has names that
                 * member's subscription on the server, which a deletion would
                 * end: it is left alone. Either way the id is forgotten, so
                 * that the next attempt creates afresh. */
                if (session->getConnectedSubscription(created).isNull())
                    session->deleteOrphanedSubscription(created);
                else
                    SUBSCRIPTION_LOG(Error, "The server gave the id " << created << " of another subscription of the "
                                                                         "session again: not deleted on the server");
                setSubscriptionId(0);
            }
        }
        if (QxStatusIsBad(status)) {
            // The target is still what it was, and the actual state is still Disconnected, so the
            // session sees the gap and can try again.
            const tagEnumStatusCode posted = postOutOfSyncEvent(session);
            if (QxStatusIsBad(posted)) SUBSCRIPTION_LOG(Error, "Could not post OutOfSync event: " << StatusName(posted));
            return status;
        }
        // The state comes first, then the watchdog, then the Publish requests whose answers the
        // watchdog waits for. No main lock is held here, since the session takes its own lock
        // first.
        changeConnectionState(true);
        enableMonitorAction();
        session->fillupPipedPublishRequests();
    }
    std::vector<KwCmnPointer<QxClientMonitoredItem>> members;  // each held while the services run
    {
        SyncLock guard(m_sync);
        members.reserve(m_monitoredItems.size());
        for (auto& entry : m_monitoredItems)
            if (!entry.second.isNull()) members.push_back(entry.second);
    }
    if (reused) {
        // The server kept the subscription and its items: only their modes are set again.
        setModesOfKeptItems(session.get(), members);
        // setModesOfKeptItems() reports nothing back, so the answer is Good whatever came of each
        // item.
        return QxStatus(OpcUa_Good);
    }
    if (!deep) return QxStatus(OpcUa_Good);
    /* The answer of a deep connect is the first failure among the items: a
     * call the server refused, or else the first item it refused, so that a
     * caller whose only item was refused does not read Good. */
    tagEnumStatusCode firstFailure = QxStatus(OpcUa_Good);
    // The items go out in requests of at most max. With max 2 and five items, the loop sends at
    // index 1, 3 and 4: two items, two items, then the one left over.
    const size_t max = MaxItemsPerService();
    std::vector<QxClientMonitoredItem*> chunk;
    std::vector<tagEnumStatusCode> results;
    for (size_t i = 0; i < members.size(); ++i) {
        chunk.push_back(members[i].get());
        const bool last = i + 1 == members.size();
        if (chunk.size() < max && !last) continue;
        if (chunk.size() == max)
            SUBSCRIPTION_LOG(Debug, "connect " << max << " monitored items due to maximum exceeded");
        results.clear();
        const tagEnumStatusCode status =
            QxClientMonitoredItem::connectMonitoredItems(session.get(), this, chunk, setTarget, results);
        // BadNothingToDo: every item of the chunk is connected already.
        if (QxStatusIsBad(status) && static_cast<unsigned int>(status) != OpcUa_BadNothingToDo) {
            SUBSCRIPTION_LOG(Error, "QxClientMonitoredItem::connectMonitoredItems failed: " << StatusName(status));
            // A refused call ends the loop, and the items after it are not tried. An item failure
            // seen in an earlier chunk stays the answer.
            if (!QxStatusIsBad(firstFailure)) firstFailure = status;
            break;
        }
        // A refused item is remembered but does not stop the chunks that follow.
        for (const tagEnumStatusCode result : results)
            if (QxStatusIsBad(result) && !QxStatusIsBad(firstFailure)) firstFailure = result;
        chunk.clear();
    }
    return firstFailure;
}

// Called after a reconnect that found the subscription still on the server. One service call
// carries a single mode for many items, so the items are sorted into a group for each mode.
void QxClientSubscription::setModesOfKeptItems(QxClientSession* session,
                                               const std::vector<KwCmnPointer<QxClientMonitoredItem>>& members) {
    static const struct {
        unsigned int mode;
        const char* name;
    } groups[] = {{QxClientMonitoredItem::ModeReporting, "Reporting"},
                  {QxClientMonitoredItem::ModeSampling, "Sampling"},
                  {QxClientMonitoredItem::ModeDisabled, "Disabled"}};
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return;
    const size_t max = MaxItemsPerService();
    // Held over the round trips so that services on the items do not overlap, while the main lock
    // stays free. Calls such as getId_API() take the main lock inside it, so this lock comes first
    // and must not be requested under the main lock.
    SyncLock service(m_itemServiceSync);
    for (const auto& group : groups) {
        std::vector<QxClientMonitoredItem*> items;
        // An item with the id 0 has no counterpart on the server whose mode could be set.
        for (const KwCmnPointer<QxClientMonitoredItem>& item : members)
            if (item->getMonitoredItemId() != 0 &&
                static_cast<unsigned int>(item->getMonitoringMode_API()) == group.mode)
                items.push_back(item.get());
        if (items.empty()) continue;
        SUBSCRIPTION_LOG(Debug, "Target state synchronization: Setting monitoring mode of items of subscription "
                                    << getId_API() << " to '" << group.name << "'");
        // With max 100 and 250 items, first runs through 0, 100 and 200, and n is 100, 100 and 50.
        for (size_t first = 0; first < items.size(); first += max) {
            const size_t n = std::min(max, items.size() - first);
            std::vector<tagEnumStatusCode> results;
            const tagEnumStatusCode status =
                stack->clientSetMonitoringMode(session, this, static_cast<unsigned int>(n), items.data() + first,
                                               static_cast<tagEnumMonitoringMode>(group.mode), results);
            // The items of a failed call keep their state, and the next chunk is still tried.
            if (QxStatusIsBad(status)) continue;
            // The results count from the start of the chunk, so result i belongs to items[first +
            // i]. The second bound covers an answer with fewer results than items.
            for (size_t i = 0; i < n && i < results.size(); ++i)
                if (!QxStatusIsBad(results[i])) items[first + i]->changeConnectionState(true);
        }
    }
}

// Without setTarget the target can stay Connected, and then changeConnectionState(false) asks the
// session to bring the subscription back.
tagEnumStatusCode QxClientSubscription::disconnect_API(bool setTarget, bool force) {
    KwCmnPointer<QxClientSession> session;
    {
        SyncLock guard(m_sync);
        // Set before the early return, so that a subscription that is down already also remembers
        // not to be reconnected.
        if (setTarget) m_connectionStateTarget = StateDisconnected;
        if (m_connectionStateActual != StateConnected) return QxStatus(OpcUa_Good);
        session = m_session;
    }
    if (session.isNull()) {
        SUBSCRIPTION_LOG(Error, "Subscription object is not bound to any session.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    QxClientSubscription* self = this;
    std::vector<tagEnumStatusCode> results;
    tagEnumStatusCode status = disconnectSubscriptions(session.get(), 1, &self, force, &results);
    // The call as a whole can succeed although the server refused this subscription. The single
    // result then becomes the answer.
    if (!QxStatusIsBad(status) && !results.empty() && QxStatusIsBad(results[0])) status = results[0];
    return status;
}

// Deletes several subscriptions of one session in a single call. The return value speaks for the
// call, while resultsOut gets one status for each subscription in the order given, and stays empty
// if the arguments are refused or count is 0.
tagEnumStatusCode QxClientSubscription::disconnectSubscriptions(QxClientSession* session, size_t count,
                                                                QxClientSubscription** subscriptions, bool force,
                                                                std::vector<tagEnumStatusCode>* resultsOut) {
    if (resultsOut != nullptr) resultsOut->clear();
    if (session == nullptr || (count > 0 && subscriptions == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<KwCmnPointer<QxClientSubscription>> held;  // each kept alive over the round trip
    std::vector<QxClientSubscription*> list;
    for (size_t i = 0; i < count; ++i) {
        // The whole list is checked before anything is changed: one null entry or one subscription
        // of another session refuses the call with nothing removed or sent.
        if (subscriptions[i] == nullptr || subscriptions[i]->getSession() != session)
            return QxStatus(OpcUa_BadInvalidArgument);
        held.push_back(KwCmnPointer<QxClientSubscription>(subscriptions[i]));
        list.push_back(subscriptions[i]);
    }
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    /* Out of the connected set before the deletion leaves: the server answers
     * the Publish requests still out with BadNoSubscription as soon as it has
     * deleted the last subscription, and those answers must find them expected.
     * No lock of the session or of a subscription is held over the round trip. */
    for (QxClientSubscription* subscription : list) session->removeConnectedSubscription(subscription);
    std::vector<tagEnumStatusCode> results;
    const tagEnumStatusCode status =
        stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                       : stack->clientDisconnectSubscriptions(session, list.size(), list.data(), results);
    // An empty list still goes to the service, and its answer is returned as it is.
    if (count == 0) return status;
    /* A deletion whose call failed (no answer, the channel gone) may have
     * left the subscriptions on the server: unless forced they stay
     * connected, go on receiving their answers and ask the session to try
     * again. An answered deletion ends them here whatever each result (a
     * bad one says the server has no such subscription), and so does force. */
    const bool kept = QxStatusIsBad(status) && !force;
    for (size_t i = 0; i < list.size(); ++i) {
        QxClientSubscription* subscription = list[i];
        if (kept) {
            // Undoes the removal above, so that Publish answers for this subscription are routed
            // to it again.
            session->addConnectedSubscription(subscription);
            const tagEnumStatusCode posted = subscription->postOutOfSyncEvent(session);
            if (QxStatusIsBad(posted)) SUBSCRIPTION_LOG(Error, "Could not post OutOfSync event: " << StatusName(posted));
        } else if (subscription->isConnected_API()) {
            subscription->changeConnectionState(false);
            subscription->disableMonitorAction();
        } else {
            const tagEnumStatusCode posted = subscription->postOutOfSyncEvent(session);
            if (QxStatusIsBad(posted)) SUBSCRIPTION_LOG(Error, "Could not post OutOfSync event: " << StatusName(posted));
        }
    }
    // Each failure reaches the application as an error of its subscription.
    for (size_t i = 0; i < list.size(); ++i) {
        // A failed call counts for each subscription. Otherwise the entry at the same index
        // applies, and a missing one counts as Good: with a Good call and the results Good and
        // Bad, only the second subscription reports an error.
        const tagEnumStatusCode result =
            QxStatusIsBad(status) ? status : (i < results.size() ? results[i] : QxStatus(OpcUa_Good));
        if (resultsOut != nullptr) resultsOut->push_back(result);
        if (!QxStatusIsBad(result)) continue;
        SUBSCRIPTION_LOG(Error, "Error occurred on subscription " << list[i]->getId_API() << ": " << StatusName(result));
        const tagEnumStatusCode posted = list[i]->postOnErrorEvent(result);
        if (QxStatusIsBad(posted)) SUBSCRIPTION_LOG(Error, "Could not post error event: " << StatusName(posted));
    }
    return status;
}

// Changes the publishing mode of a connected subscription on the server. While disconnected it
// answers BadInvalidState although the mode has been stored.
tagEnumStatusCode QxClientSubscription::enablePublishing(bool enable) {
    KwCmnPointer<QxClientSession> session;
    bool connected;
    {
        SyncLock guard(m_sync);
        if (m_session == nullptr) return QxStatus(OpcUa_BadInvalidState);
        m_publishingEnabled = enable;
        connected = m_connectionStateActual == StateConnected;
        session = m_session;
    }
    // The requested mode stays stored for the next connect.
    if (!connected) return QxStatus(OpcUa_BadInvalidState);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    std::vector<tagEnumStatusCode> results;
    tagEnumStatusCode status =
        stack->clientSetPublishingMode(session.get(), std::vector<QxClientSubscription*>{this}, enable, results);
    // The list sent holds one subscription, so results[0] is its own answer and replaces the
    // status of the call.
    if (!QxStatusIsBad(status) && !results.empty() && QxStatusIsBad(results[0])) status = results[0];
    bool outOfStep;
    {
        SyncLock guard(m_sync);
        // Only what was asked for here: a later request meanwhile is left to its own call.
        if (!QxStatusIsBad(status) && m_publishingEnabled == enable && m_connectionStateActual == StateConnected)
            m_publishingEnabledActual = enable;
        // If publishing was off, on was requested and the call failed, the requested mode is true
        // and the actual one false, so the session is asked to try again below.
        outOfStep = m_publishingEnabled != m_publishingEnabledActual;
    }
    if (QxStatusIsBad(status)) {
        /* The server may go on publishing (or not) against the request: the
         * application hears of it, and the session is asked to try again. */
        SUBSCRIPTION_LOG(Error, "Error occurred on subscription " << getId_API() << ": " << StatusName(status));
        const tagEnumStatusCode posted = postOnErrorEvent(status);
        if (QxStatusIsBad(posted)) SUBSCRIPTION_LOG(Error, "Could not post error event: " << StatusName(posted));
    }
    if (outOfStep) {
        const tagEnumStatusCode posted = postOutOfSyncEvent(session);
        if (QxStatusIsBad(posted)) SUBSCRIPTION_LOG(Error, "Could not post OutOfSync event: " << StatusName(posted));
    }
    return status;
}

// Connects the given items in chunks and gathers their results in the order of the items, so that
// results[i] belongs to items[i] across chunk borders.
tagEnumStatusCode QxClientSubscription::connectMonitoredItems(unsigned long count, QxClientMonitoredItem** items,
                                                              std::vector<tagEnumStatusCode>& results) {
    results.clear();
    KwCmnPointer<QxClientSession> session(getSession());
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    // Checked first, so a count of 0 gives BadNothingToDo even if the array is null.
    if (count == 0) {
        status = QxStatus(OpcUa_BadNothingToDo);
    } else if (items == nullptr) {
        status = QxStatus(OpcUa_BadInvalidArgument);
    } else if (session.isNull()) {
        SUBSCRIPTION_LOG(Error, "Subscription object is not bound to any session.");
        status = QxStatus(OpcUa_BadInvalidState);
    }
    if (QxStatusIsBad(status)) {
        SUBSCRIPTION_LOG(Error, "connectMonitoredItems failed.");
        return status;
    }
    const size_t max = MaxItemsPerService();
    if (max < count) SUBSCRIPTION_LOG(Debug, "connect " << max << " monitored items per request due to maximum exceeded");
    results.reserve(count);
    std::vector<QxClientMonitoredItem*> chunk;
    std::vector<tagEnumStatusCode> chunkResults;
    // With 25 items and max 10, first is 0, 10 and 20, and n is 10, 10 and 5.
    for (unsigned long first = 0; first < count; first += max) {
        const size_t n = std::min<size_t>(max, count - first);
        chunk.assign(items + first, items + first + n);
        status = QxClientMonitoredItem::connectMonitoredItems(session.get(), this, chunk, true, chunkResults);
        if (QxStatusIsBad(status)) {
            SUBSCRIPTION_LOG(Error, "connectMonitoredItems failed.");
            // A failed chunk ends the call and empties the results, also those of earlier chunks,
            // although these have been carried out. Unlike in connect_API(), BadNothingToDo counts
            // as a failure here.
            results.clear();
            return status;
        }
        results.insert(results.end(), chunkResults.begin(), chunkResults.end());
    }
    return status;
}

tagEnumStatusCode QxClientSubscription::setMonitoredItemsMonitoringMode_API(unsigned long count,
                                                                            QxClientMonitoredItem** items,
                                                                            tagEnumMonitoringMode mode) {
    // The items alone are passed on; this subscription plays no part in the call.
    return QxClientMonitoredItem::setMonitoringMode(count, items, mode);
}

tagEnumStatusCode QxClientSubscription::disconnectMonitoredItems_API(unsigned long count,
                                                                     QxClientMonitoredItem** items) {
    KwCmnPointer<QxClientSession> session(getSession());
    if (session.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // A null array is accepted with a count of 0, and the list below is then empty.
    if (items == nullptr && count != 0) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<QxClientMonitoredItem*> list(items, items + count);
    return QxClientMonitoredItem::disconnectMonitoredItems(session.get(), this, list);
}
