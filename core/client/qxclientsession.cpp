/*
 * Keeps what a client holds for one server session: settings, wanted and actual connection state,
 * subscriptions and open requests. Most of it sits under m_lock, which is held briefly; objects
 * are moved out under it and released or called once it is free. Posted events come back through
 * processEvent, to reach the observer or to collect objects for synchronisation. Work items go to
 * the session's own processor, the global worker or a round-trip thread made on demand. clear()
 * takes the session apart in a fixed order, and the destructor stops the thread and the timers
 * again if needed.
 */
#include "core/client/qxclientsession.h"

#include <stdint.h>
#include <string.h>

#include <new>
#include <mutex>

#include "core/application/qxapplication.h"
#include "core/application/qxeventdispatcher.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/client/clientinternal.h"
#include "core/client/clientsessioninternal.h"
#include "core/client/iclientsessioncallback.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/requestdescr.h"
#include "core/types/useridentitytokenstruct.h"
#include "qx_memory.h"
#include "core/stackadapter/securechannel.h"
#include "nalto_thread.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_scheduler.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

// Defaults come from the application object when there is one. Without it the two intervals fall
// back to the constants of QxApplication, and the other settings keep the values they were
// initialised with. Both states start as disconnected and m_lastPostedConnected as false, so the
// first change worth reporting is a connect.
QxClientSession::QxClientSession()
    : m_autoReconnectInterval(QxApplication::m_instance.isNull()
                                  ? QxApplication::cAutoReconnectInterval
                                  : QxApplication::m_instance->getDefaultAutoReconnectInterval_API()),
      m_targetState(SessionStateDisconnected),
      m_actualState(SessionStateDisconnected),
      m_lastPostedConnected(false),
      m_pendingActions(0) {
    m_connectionMonitoringInterval = QxApplication::m_instance.isNull()
                                         ? QxApplication::cConnectionMonitoringInterval
                                         : QxApplication::m_instance->getDefaultConnectionMonitoringInterval_API();
    // Stays BadNotImplemented until setRegisterServerResult stores another status.
    m_registerServerResult = QxStatus(OpcUa_BadNotImplemented);
    if (!QxApplication::m_instance.isNull()) {
        m_maxPipedPublishRequests = QxApplication::m_instance->getMaxPipedPublishRequests();
        m_channelSharing = QxApplication::m_instance->getEnableChannelSharing_API();
    }
    if (QxLocalizedTextManager::instance() != nullptr)
        QxLocalizedTextManager::instance()->getDefaultLocales(m_preferredLocales);
    copyApplicationTimeouts();
}

QxClientSession::~QxClientSession() {
    // Comes before the members are taken apart: when called from another thread it waits for the
    // round-trip thread to end, so that no item of that thread meets a half-destroyed session.
    stopRoundTrips();
    // Actions still queued end with the session: their requesters are let go, nobody is told.
    for (AsyncAction* action : m_actions) delete action;
    for (AsyncAction* action : m_undelivered) delete action;
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler != nullptr) {
        // The scheduler was given the addresses of members of this object, so they have to be
        // taken out of it before the memory goes.
        scheduler->removeAction(&m_pingAction);
        scheduler->removeAction(&m_publishRequestAction);
        scheduler->removeAction(&m_monitorAction);
        scheduler->removeAction(&m_reconnectAction);
    }
    // A subscription that outlives its session no longer points at it.
    for (const KwCmnPointer<QxClientSubscription>& subscription : m_subscriptions) subscription->setSession(nullptr);
    delete m_userIdentityToken;
    // Key material does not linger in freed memory.
    if (m_clientPrivateKey.getData() != nullptr) memset(m_clientPrivateKey.getData(), 0, m_clientPrivateKey.getLength());
}

tagEnumApiClassType QxClientSession::getApiObjectType() const { return ApiClassType_ClientSession; }

bool QxClientSession::isOfType(tagEnumApiClassType type) const { return type == ApiClassType_ClientSession; }

// Turns an event's number code back into a call. Codes 300 and 301 are posted by postOnErrorEvent
// and postOnStateChangeEvent and end at the observer: an event 301 with argument 1 becomes
// onStateChange_Callback(true), with 0 it becomes false. Codes 103 and 202 carry objects that need
// synchronising. The arguments are plain integers, so sender and receiver must agree on their
// meaning for each code.
void QxClientSession::processEvent(QxEvent* event) {
    if (event == nullptr) return;
    switch (event->m_typeCode) {
        case 300:
            onError_Callback(QxStatus(static_cast<unsigned int>(event->m_argument1)));
            break;
        case 301:
            onStateChange_Callback(event->m_argument1 != 0);
            break;
        case 103:
            collectSubscription(event);
            break;
        case 202:
            collectMonitoredItems(event);
            break;
        default:
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxClientSession",
                          "Dropped an event of type " << event->m_typeCode);
            break;
    }
}

/* The event's own references are dropped by its free function; what is kept
 * here holds its own. The report goes into the collections under m_lock
 * alone, so that the dispatcher never waits for a synchronisation run (which
 * holds the state lock across its round trips); only when no timer runs is
 * the state lock taken, to start one. */
void QxClientSession::collectSubscription(QxEvent* event) {
    {
        SyncLock guard(m_lock);
        // clear() sets both of these values first, so an event that was still queued when the
        // session was cleared puts nothing back into the sets.
        if (m_autoReconnectInterval == 0 || m_targetState != SessionStateConnected) return;
        QxClientSubscription* subscription = reinterpret_cast<QxClientSubscription*>(event->m_argument1);
        // The set drops duplicates: a subscription reported twice before a run is synchronised
        // once. A null subscription adds nothing here, yet the code still goes on to start a run
        // if none is active.
        if (subscription != nullptr) m_subscriptionsToSync.insert(KwCmnPointer<QxClientSubscription>(subscription));
        if (m_synchronizing) return;
    }
    SyncLock machine(m_stateLock);
    // Called with m_stateLock held, as in clear(). m_lock has been given back by now, so the two
    // are not nested here.
    synchronizeTargetStates(true);
}

// Works like collectSubscription, with more in the event: argument 1 is the subscription, argument
// 2 the number of items and argument 3 the address of an array of item pointers. For a count of 3
// and the array a, null, a, the null is skipped, the repeat is dropped by the set, and one item is
// kept.
void QxClientSession::collectMonitoredItems(QxEvent* event) {
    {
        SyncLock guard(m_lock);
        if (m_autoReconnectInterval == 0 || m_targetState != SessionStateConnected) return;
        QxClientSubscription* subscription = reinterpret_cast<QxClientSubscription*>(event->m_argument1);
        QxClientMonitoredItem** items = reinterpret_cast<QxClientMonitoredItem**>(event->m_argument3);
        if (subscription != nullptr && items != nullptr) {
            // The index operator creates the entry on first use, so several events for one
            // subscription merge into one set. An event whose items are all null still leaves an
            // empty set under its subscription.
            std::set<KwCmnPointer<QxClientMonitoredItem>>& kept =
                m_monitoredItemsToSync[KwCmnPointer<QxClientSubscription>(subscription)];
            for (uint64_t i = 0; i < event->m_argument2; ++i)
                if (items[i] != nullptr) kept.insert(KwCmnPointer<QxClientMonitoredItem>(items[i]));
        }
        if (m_synchronizing) return;
    }
    SyncLock machine(m_stateLock);
    synchronizeTargetStates(true);
}

// Does not call the observer itself: the status travels as a number in argument 1 and is turned
// back into a status by processEvent. The event is handed over to postOrDestroy and must not be
// touched after that call.
tagEnumStatusCode QxClientSession::postOnErrorEvent(tagEnumStatusCode status) {
    QxEvent* event = QxEvent::createEvent(this);
    if (event == nullptr) return QxStatus(OpcUa_BadInternalError);
    event->m_typeCode = 300;
    event->m_argument1 = static_cast<unsigned int>(status);
    return QxEventDispatcher::postOrDestroy(event);
}

tagEnumStatusCode QxClientSession::postOnStateChangeEvent() {
    // Decided and posted under the lock, so that two reports cannot overtake each other.
    SyncLock guard(m_lock);
    // Only the difference between connected and not connected is reported. Starting from false, a
    // connect attempt that fails posts nothing; reaching the connected state posts 1; a second
    // call in that state posts nothing; any other state after it posts 0. Good is returned for the
    // silent cases too.
    const bool connected = m_actualState == SessionStateConnected;
    if (connected == m_lastPostedConnected) return QxStatus(OpcUa_Good);
    m_lastPostedConnected = connected;
    QxEvent* event = QxEvent::createEvent(this);
    if (event == nullptr) return QxStatus(OpcUa_BadInternalError);
    event->m_typeCode = 301;
    event->m_argument1 = connected ? 1 : 0;
    return QxEventDispatcher::postOrDestroy(event);
}

// Runs the default constructor first, so the application's defaults are in place before the
// observer and the processor are stored. Both pointers are kept as given, and the destructor
// deletes neither, so they have to stay valid until they are unregistered or the session is gone.
QxClientSession::QxClientSession(IClientSessionCallback* observer, WorkItemProcessor* processor)
    : QxClientSession() {
    m_observer = observer;
    m_workItemProcessor = processor;
    m_keepUpProcessor.store(processor);
}

// Uses m_observerLock, the same lock the two callback methods pass to HeldObserver, and not
// m_lock. Events still queued for the session afterwards are processed but find a null observer
// and end there.
void QxClientSession::unregisterSubscriber() {
    SyncLock guard(m_observerLock);
    m_observer = nullptr;
}

using ClientSessionInternal::HeldObserver;

// Reached through processEvent for code 300. The holder is a local variable, so whatever it holds
// lasts until the observer's method has returned. With no observer registered the status is
// dropped.
void QxClientSession::onError_Callback(tagEnumStatusCode status) {
    HeldObserver observer(m_observerLock, m_observer);
    if (observer.get() != nullptr) observer.get()->onError(this, status);
}

void QxClientSession::onStateChange_Callback(bool connected) {
    HeldObserver observer(m_observerLock, m_observer);
    if (observer.get() != nullptr) observer.get()->onStateChange(this, connected);
}

unsigned int QxClientSession::getAutoReconnectInterval_API() {
    SyncLock guard(m_lock);
    return m_autoReconnectInterval;
}


unsigned int QxClientSession::getTargetState() {
    SyncLock guard(m_lock);
    return m_targetState;
}

// Only records the wished state: no connect or close is started from here.
void QxClientSession::setTargetState(unsigned int state) {
    SyncLock guard(m_lock);
    m_targetState = state;
}

unsigned int QxClientSession::getActualState() {
    SyncLock guard(m_lock);
    return m_actualState;
}

// Either sign is enough: the target is disconnected, or a disconnect is under way. It is also true
// for a new session that was not asked to connect, since the constructor sets the target to
// disconnected. addWorkItem makes the same test on its own, together with other values it reads
// under one lock.
bool QxClientSession::isClosingAsAsked() {
    SyncLock guard(m_lock);
    return m_targetState == SessionStateDisconnected || m_actualState == SessionStateDisconnecting;
}

void QxClientSession::setActualState(unsigned int state) {
    SyncLock guard(m_lock);
    m_actualState = state;
}

// The pointers returned carry no reference of their own. They are kept alive by the set they were
// read from, so the caller must be done with them before clearSynchronizationSets runs, or hold
// references itself.
std::vector<QxClientSubscription*> QxClientSession::getSubscriptionsToSynchronize() {
    SyncLock guard(m_lock);
    std::vector<QxClientSubscription*> result;
    for (const KwCmnPointer<QxClientSubscription>& subscription : m_subscriptionsToSync)
        result.push_back(subscription.get());
    return result;
}

std::vector<QxClientMonitoredItem*> QxClientSession::getMonitoredItemsToSynchronize(
    QxClientSubscription* subscription) {
    SyncLock guard(m_lock);
    std::vector<QxClientMonitoredItem*> result;
    // Looks the entry up with find, since the index operator would create an empty entry for a
    // subscription that has none. A subscription without an entry gives an empty list.
    const auto entry = m_monitoredItemsToSync.find(KwCmnPointer<QxClientSubscription>(subscription));
    if (entry != m_monitoredItemsToSync.end())
        for (const KwCmnPointer<QxClientMonitoredItem>& item : entry->second) result.push_back(item.get());
    return result;
}

void QxClientSession::clearSynchronizationSets() {
    std::set<KwCmnPointer<QxClientSubscription>> subscriptions;
    std::map<KwCmnPointer<QxClientSubscription>, std::set<KwCmnPointer<QxClientMonitoredItem>>> items;
    {
        SyncLock guard(m_lock);
        // Swapping empties both members at once under the lock. The local containers were declared
        // before the inner block, so they are destroyed at the end of the method, when releasing a
        // last reference can no longer run a destructor under m_lock.
        subscriptions.swap(m_subscriptionsToSync);
        items.swap(m_monitoredItemsToSync);
    }
    // The references go outside the lock.
}

// ------------------------------------------------------------ teardown

void QxClientSession::beginPendingAction() {
    SyncLock guard(m_lock);
    ++m_pendingActions;
}

void QxClientSession::endPendingAction() {
    SyncLock guard(m_lock);
    // An end without a matching begin is ignored. Without this test the unsigned count would wrap
    // from 0 to its largest value, and the session would look busy from then on.
    if (m_pendingActions == 0) return;
    --m_pendingActions;
    // Called after each decrement and not only when the count reaches 0, with m_lock still held.
    signalIdleWaiters();
}

unsigned int QxClientSession::getPendingActionCount() {
    SyncLock guard(m_lock);
    return m_pendingActions;
}

// Takes the session apart step by step: first the states that let work start, then the collected
// sets and the timers, then the subscriptions, the processor, the observer and the dictionaries,
// and at the end the state machine and the round-trip thread. The order matters, since each step
// relies on the earlier ones having cut off new work. Subscriptions are moved into local lists, so
// they are called without m_lock and stay alive during the loops.
void QxClientSession::clear() {
    {
        SyncLock guard(m_lock);
        // An interval of 0 together with a disconnected target makes both collect methods return
        // early, so the sets emptied a few lines below are not filled again by late events.
        m_autoReconnectInterval = 0;
        m_targetState = SessionStateDisconnected;
        m_actualState = SessionStateDisconnected;
        m_channelEventExpected = false;
    }
    clearSynchronizationSets();
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler != nullptr) {
        scheduler->removeAction(&m_pingAction);
        scheduler->removeAction(&m_publishRequestAction);
        scheduler->removeAction(&m_monitorAction);
        // A cleared session is not connected again: its reconnect timer goes too.
        scheduler->removeAction(&m_reconnectAction);
    }
    {
        SyncLock guard(m_lock);
        // Reset only after the reconnect action has left the scheduler, so the flag does not deny
        // a timer that is still waiting there.
        m_reconnectScheduled = false;
    }
    std::vector<KwCmnPointer<QxClientSubscription>> subscriptions;
    {
        SyncLock guard(m_lock);
        // Taken out in one step: a concurrent getConnectedSubscriptions sees the full list or an
        // empty one. The local list holds the references while each subscription is told that the
        // connection is gone.
        subscriptions.swap(m_connectedSubscriptions);
        // Dropped without completing them: their answers find nothing.
        m_openRequests.clear();
    }
    for (const KwCmnPointer<QxClientSubscription>& subscription : subscriptions)
        subscription->changeConnectionState(false);
    /* Every subscription lets go of the session: none keeps a processor,
     * a link back or a public twin of a session that is gone. Without
     * locks of the session: each takes its own locks. */
    std::vector<KwCmnPointer<QxClientSubscription>> owned;
    {
        SyncLock guard(m_lock);
        owned.swap(m_subscriptions);
    }
    for (const KwCmnPointer<QxClientSubscription>& subscription : owned) {
        subscription->unregisterWorkItemProcessor();
        subscription->clear();
        subscription->unregisterApiObject();
    }
    owned.clear();
    {
        SyncLock guard(m_lock);
        // From here addWorkItem refuses with Bad, also for a session that had no processor and
        // used the global worker. addRoundTripWorkItem follows the same path, so no new round-trip
        // thread is started after the old one is stopped below.
        m_processorGone = true;
    }
    // Comes before the last two steps, so what they still cause is not reported to the observer.
    unregisterSubscriber();
    // The dictionaries go outside the lock: a last reference may go with them.
    std::vector<KwCmnPointer<QxDictionary>> dictionaries;
    {
        SyncLock guard(m_lock);
        dictionaries.swap(m_dictionaries);
    }
    {
        /* The timer holds a reference on the session: a cleared session lets
         * it go. Last, as it may wait for a step of the connect machine. */
        KwCmnPointer<QxClientSession> self(getRefCount() > 0 ? this : nullptr);
        // The extra reference keeps the object alive should the timer's reference be the last
        // other one. It is declared before this guard, so the lock is released first and the
        // reference after it. A session whose count is 0 is not wrapped, because the count would
        // go to 1 and back to 0, which is the signal to delete.
        SyncLock machine(m_stateLock);
        synchronizeTargetStates(false);
    }
    // Last, with no lock held: a round trip under way ends first.
    stopRoundTrips();
}

std::string QxClientSession::getName() {
    SyncLock guard(m_lock);
    return m_name;
}

void QxClientSession::setName(const std::string& name) {
    SyncLock guard(m_lock);
    m_name = name;
}

std::vector<std::string> QxClientSession::getPreferredLocales() {
    SyncLock guard(m_lock);
    return m_preferredLocales;
}

const char* const QxClientSession::cSecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const QxClientSession::cSecurityPolicyBasic128Rsa15 =
    "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15";
const char* const QxClientSession::cSecurityPolicyBasic256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256";
const char* const QxClientSession::cSecurityPolicyBasic256Sha256 =
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// Collects the values without the lock and then puts them in place in one short step. With no
// application object the method returns early and the session keeps the timeouts it has.
void QxClientSession::copyApplicationTimeouts() {
    static const tagEnumTimeoutGroup groups[] = {
        TimeoutGroup_View,    TimeoutGroup_Query,   TimeoutGroup_DataAccess, TimeoutGroup_HistoricalAccess,
        TimeoutGroup_Methods, TimeoutGroup_SubscriptionAndMonitoredItem, TimeoutGroup_Publish,
        TimeoutGroup_Session};
    if (QxApplication::m_instance.isNull()) return;
    QxApplication* application = QxApplication::m_instance.get();
    // Read before the session's lock is taken: the application's own lock is never taken under it.
    const unsigned int networkTimeout = application->getDefaultNetworkTimeout_API();
    std::map<tagEnumTimeoutGroup, unsigned int> timeouts;
    for (tagEnumTimeoutGroup group : groups) timeouts[group] = application->getServiceTimeout_API(group);
    SyncLock guard(m_lock);
    // An application default of 0 leaves the session's own network timeout as it is, in line with
    // setNetworkTimeout_API, which refuses 0.
    if (networkTimeout != 0) m_networkTimeout = networkTimeout;
    // Replaces the whole map. A group that is not in the list above has no entry afterwards, and
    // the getters answer cDefaultServiceTimeout for it.
    m_serviceTimeouts.swap(timeouts);
}

tagEnumStatusCode QxClientSession::setUrl_API(const char* url) {
    SyncLock guard(m_lock);
    // A std::string must not be assigned from a null pointer, so null is stored as an empty URL.
    m_url = url != nullptr ? url : "";
    return QxStatus(OpcUa_Good);
}

std::string QxClientSession::getUrl_API() {
    SyncLock guard(m_lock);
    return m_url;
}

tagEnumStatusCode QxClientSession::setMessageSecurityMode_API(tagEnumMessageSecurityMode mode) {
    const unsigned int value = static_cast<unsigned int>(mode);
    // The range is checked on the unsigned value: 0 and 4 are refused, and a negative number cast
    // into the enum would become a huge value and fail the upper test.
    if (value < 1 || value > 3) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    m_messageSecurityMode = value;
    return QxStatus(OpcUa_Good);
}

tagEnumMessageSecurityMode QxClientSession::getMessageSecurityMode_API() {
    SyncLock guard(m_lock);
    return static_cast<tagEnumMessageSecurityMode>(m_messageSecurityMode);
}

// Accepts only an exact, case-sensitive match with one of the four policy constants and refuses
// anything else, null included. This is stricter than setUserSecurityPolicy_API, which passes over
// an unknown policy and still returns Good.
tagEnumStatusCode QxClientSession::setSecurityPolicy_API(const char* securityPolicyUri) {
    if (securityPolicyUri == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    for (const char* known :
         {cSecurityPolicyNone, cSecurityPolicyBasic128Rsa15, cSecurityPolicyBasic256, cSecurityPolicyBasic256Sha256}) {
        if (strcmp(securityPolicyUri, known) == 0) {
            SyncLock guard(m_lock);
            m_securityPolicy = known;
            return QxStatus(OpcUa_Good);
        }
    }
    return QxStatus(OpcUa_BadInvalidArgument);
}

std::string QxClientSession::getSecurityPolicy_API() {
    SyncLock guard(m_lock);
    return m_securityPolicy;
}

tagEnumStatusCode QxClientSession::setServerCertificate_API(unsigned int length, const unsigned char* data) {
    SyncLock guard(m_lock);
    // Null data is passed on with length 0, whatever length the caller gave, so init is not told
    // to read bytes from a null pointer.
    return m_serverCertificate.init(data != nullptr ? length : 0, data);
}

tagEnumStatusCode QxClientSession::setClientCertificate(unsigned int length, const unsigned char* data) {
    SyncLock guard(m_lock);
    return m_clientCertificate.init(data != nullptr ? length : 0, data);
}

tagEnumStatusCode QxClientSession::setClientPrivateKey(unsigned int length, const unsigned char* data) {
    SyncLock guard(m_lock);
    // Has to come before init, which gives the member new contents; afterwards the old bytes can
    // no longer be reached through it. The null test is needed because memset must not be given a
    // null pointer.
    if (m_clientPrivateKey.getData() != nullptr) memset(m_clientPrivateKey.getData(), 0, m_clientPrivateKey.getLength());
    return m_clientPrivateKey.init(data != nullptr ? length : 0, data);
}

tagEnumStatusCode QxClientSession::getServerCertificate(ByteStringStruct& certificate) {
    SyncLock guard(m_lock);
    return certificate.set(m_serverCertificate);
}

tagEnumStatusCode QxClientSession::getClientCertificate(ByteStringStruct& certificate) {
    SyncLock guard(m_lock);
    return certificate.set(m_clientCertificate);
}

tagEnumStatusCode QxClientSession::getClientPrivateKey(ByteStringStruct& key) {
    SyncLock guard(m_lock);
    return key.set(m_clientPrivateKey);
}

unsigned int QxClientSession::getNetworkTimeout_API() {
    SyncLock guard(m_lock);
    return m_networkTimeout;
}

tagEnumStatusCode QxClientSession::setNetworkTimeout_API(unsigned int milliseconds) {
    if (milliseconds == 0) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    // Tested under the same lock as the store, so the answer cannot change before the value is
    // written. The other setters that call refusedWhileConnecting follow the same pattern and
    // change nothing when they refuse.
    if (refusedWhileConnecting()) return QxStatus(OpcUa_BadInvalidState);
    m_networkTimeout = milliseconds;
    return QxStatus(OpcUa_Good);
}

// Goes from the service to its timeout group and from there to the stored value. A group without
// an entry gives cDefaultServiceTimeout. An entry holding 0 is returned as 0, because it is the
// missing entry and not the value that selects the default.
unsigned int QxClientSession::getTimeout(tagEnumServiceType serviceType) {
    const tagEnumTimeoutGroup group = QxApplication::getTimeoutGroup(serviceType);
    SyncLock guard(m_lock);
    const auto entry = m_serviceTimeouts.find(group);
    return entry != m_serviceTimeouts.end() ? entry->second : QxApplication::cDefaultServiceTimeout;
}

tagEnumStatusCode QxClientSession::setServiceTimeout_API(tagEnumTimeoutGroup group, unsigned int milliseconds) {
    // Only the invalid group is refused. Unlike the network timeout, a value of 0 is accepted and
    // stored.
    if (group == TimeoutGroup_Invalid) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    m_serviceTimeouts[group] = milliseconds;
    return QxStatus(OpcUa_Good);
}

void QxClientSession::setChannelSharing(bool enable) {
    SyncLock guard(m_lock);
    m_channelSharing = enable;
}

// The channel pointer is guarded by a lock of FoundationStack and not by m_lock, so getter and
// setter must both use that one. The caller gets a counted pointer, which stays usable even if the
// session changes its channel right afterwards.
KwCmnPointer<SecureChannel> QxClientSession::getSecureChannel() {
    SyncLock guard(FoundationStack::m_secureChannelSync);
    return m_secureChannel;
}

void QxClientSession::setSecureChannel(const KwCmnPointer<SecureChannel>& channel) {
    KwCmnPointer<SecureChannel> old;  // released after the lock
    SyncLock guard(FoundationStack::m_secureChannelSync);
    // Takes over the previous reference before the member is overwritten. Locals are destroyed in
    // reverse order, so the guard goes first, and a channel that loses its last reference is
    // destroyed without the lock.
    old = m_secureChannel;
    m_secureChannel = channel;
}

std::vector<QxClientSession::ConnectionChange> QxClientSession::getConnectionChanges() {
    SyncLock guard(m_lock);
    return std::vector<ConnectionChange>(m_connectionChanges.begin(), m_connectionChanges.end());
}

tagEnumStatusCode QxClientSession::setServerNonce(const ByteStringStruct& nonce) {
    SyncLock guard(m_lock);
    return m_serverNonce.set(nonce);
}

tagEnumStatusCode QxClientSession::getServerNonce(ByteStringStruct& nonce) {
    SyncLock guard(m_lock);
    return nonce.set(m_serverNonce);
}

bool QxClientSession::getChannelSharing() {
    SyncLock guard(m_lock);
    return m_channelSharing;
}

double QxClientSession::getSessionTimeout_API() {
    SyncLock guard(m_lock);
    return m_sessionTimeout;
}

tagEnumStatusCode QxClientSession::setSessionTimeout_API(double milliseconds) {
    SyncLock guard(m_lock);
    if (refusedWhileConnecting()) return QxStatus(OpcUa_BadInvalidState);
    m_sessionTimeout = milliseconds;
    return QxStatus(OpcUa_Good);
}

// The set holds plain pointers and the session does not delete them: whoever registered a request
// still has to free it. Registering the same request twice gives BadInvalidArgument, because the
// second insert reports that nothing was added.
tagEnumStatusCode QxClientSession::registerOpenRequest(RequestDescr* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    return QxStatus(m_openRequests.insert(request).second ? OpcUa_Good : OpcUa_BadInvalidArgument);
}

// The status tells more than success: BadInvalidArgument also comes back when completeOpenRequests
// or clear() has emptied the set in the meantime. A caller can use it to see that the request is
// no longer open in this session.
tagEnumStatusCode QxClientSession::unregisterOpenRequest(RequestDescr* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    return QxStatus(m_openRequests.erase(request) != 0 ? OpcUa_Good : OpcUa_BadInvalidArgument);
}

size_t QxClientSession::getOpenRequestCount() {
    SyncLock guard(m_lock);
    return m_openRequests.size();
}

std::vector<QxClientSession::RegisterServerCall> QxClientSession::getRegisterServerCalls() {
    SyncLock guard(m_lock);
    return m_registerServerCalls;
}

void QxClientSession::setRegisterServerResult(tagEnumStatusCode status) {
    SyncLock guard(m_lock);
    m_registerServerResult = status;
    m_registerServerStandIn = true;
}

tagEnumStatusCode QxClientSession::setAuthenticationToken(const NodeIdStruct& token) {
    SyncLock guard(m_lock);
    return m_authenticationToken.set(token);
}

tagEnumStatusCode QxClientSession::getAuthenticationToken(OpcUa_NodeId& token) {
    SyncLock guard(m_lock);
    return m_authenticationToken.get(token);
}

// ------------------------------------------------------------ what the client services use

bool QxClientSession::isConnected_API() {
    SyncLock guard(m_lock);
    return m_actualState == SessionStateConnected;
}

std::string QxClientSession::getServerUri() {
    SyncLock guard(m_lock);
    return m_serverUri;
}

void QxClientSession::setServerUri(const std::string& uri) {
    SyncLock guard(m_lock);
    m_serverUri = uri;
}

tagEnumStatusCode QxClientSession::setClientNonce(const ByteStringStruct& nonce) {
    SyncLock guard(m_lock);
    return m_clientNonce.set(nonce);
}

tagEnumStatusCode QxClientSession::getClientNonce(ByteStringStruct& nonce) {
    SyncLock guard(m_lock);
    return nonce.set(m_clientNonce);
}

// Copies the token before taking the lock, so a failed copy leaves the current identity untouched.
// Null is allowed and removes the identity. After the swap the local pointer holds the old token,
// which may be null; deleting null does nothing.
tagEnumStatusCode QxClientSession::setUserIdentityToken_API(const UserIdentityTokenStruct* token) {
    UserIdentityTokenStruct* copy = nullptr;
    if (token != nullptr) {
        copy = new (std::nothrow) UserIdentityTokenStruct();
        if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        const tagEnumStatusCode status = copy->set(*token);
        if (QxStatusIsBad(status)) {
            delete copy;
            return status;
        }
    }
    {
        SyncLock guard(m_lock);
        if (refusedWhileConnecting()) {
            delete copy;
            return QxStatus(OpcUa_BadInvalidState);
        }
        std::swap(m_userIdentityToken, copy);
        // Runs under the same lock as the swap, so that the view and the token cannot show
        // different identities.
        mirrorIdentity();
    }
    delete copy;  // the old token, outside the lock
    return QxStatus(OpcUa_Good);
}

// Gives out a view owned by the session, made on the first call. Later setters refill the same
// object, so the pointer stays the same while the session lives, but its contents follow the
// current identity. The caller must not delete it. If the allocation fails the result is null, and
// the next call tries again.
UserIdentityTokenStruct* QxClientSession::getUserIdentityTokenHandle_API() {
    SyncLock guard(m_lock);
    if (m_identityView == nullptr) {
        m_identityView.reset(new (std::nothrow) UserIdentityTokenStruct());
        mirrorIdentity();
    }
    return m_identityView.get();
}

// Expects the caller to hold m_lock. While nobody has asked for the view there is none, and the
// setters' calls do nothing here.
void QxClientSession::mirrorIdentity() {
    if (m_identityView == nullptr) return;
    if (m_userIdentityToken == nullptr) {
        m_identityView->clear();
        return;
    }
    if (QxStatusIsBad(m_identityView->set(*m_userIdentityToken))) {
        // An identity view that cannot be copied shows none rather than a part of one.
        m_identityView->clear();
        SESSION_LOG(Error, "The identity of session " << static_cast<const void*>(this) << " could not be copied for its view.");
    }
}

// Having no identity is not an error: the caller's token is cleared and Good returned, so contents
// from an earlier use do not stay in it.
tagEnumStatusCode QxClientSession::getUserIdentityToken(UserIdentityTokenStruct& token) {
    SyncLock guard(m_lock);
    if (m_userIdentityToken == nullptr) {
        token.clear();
        return QxStatus(OpcUa_Good);
    }
    return token.set(*m_userIdentityToken);
}

std::string QxClientSession::getAnonymousPolicyId() {
    SyncLock guard(m_lock);
    return m_anonymousPolicyId;
}

// Returns the class's own constant and not the caller's pointer. The result therefore outlives the
// argument, and it may be compared by address, as setSecurityConfiguration_API does. Null means
// that the text is not one of the four.
const char* QxClientSession::knownSecurityPolicy(const char* uri) {
    if (uri == nullptr) return nullptr;
    for (const char* known : {cSecurityPolicyNone, cSecurityPolicyBasic128Rsa15, cSecurityPolicyBasic256,
                              cSecurityPolicyBasic256Sha256})
        if (strcmp(uri, known) == 0) return known;
    return nullptr;
}

// Null and the empty string both clear the user policy. As Good is returned for an unknown policy
// as well, a caller who must know whether the value was taken has to read it back with
// getUserSecurityPolicy_API.
tagEnumStatusCode QxClientSession::setUserSecurityPolicy_API(const char* securityPolicyUri) {
    const char* text = securityPolicyUri != nullptr ? securityPolicyUri : "";
    SyncLock guard(m_lock);
    if (refusedWhileConnecting()) return QxStatus(OpcUa_BadInvalidState);
    // An unknown policy is ignored rather than refused: callers pass what a server offered.
    if (*text == '\0' || knownSecurityPolicy(text) != nullptr) m_userSecurityPolicy = text;
    return QxStatus(OpcUa_Good);
}

std::string QxClientSession::getUserSecurityPolicy_API() {
    SyncLock guard(m_lock);
    return m_userSecurityPolicy;
}

// Unlike setName, which stores at any time, this one can be refused through
// refusedWhileConnecting. A null name becomes an empty one.
tagEnumStatusCode QxClientSession::setName_API(const char* name) {
    SyncLock guard(m_lock);
    if (refusedWhileConnecting()) return QxStatus(OpcUa_BadInvalidState);
    m_name = name != nullptr ? name : "";
    return QxStatus(OpcUa_Good);
}

void QxClientSession::getName_API(std::string& name) {
    SyncLock guard(m_lock);
    name = m_name;
}

tagEnumStatusCode QxClientSession::setSecurityConfiguration_API(tagEnumMessageSecurityMode mode,
                                                                const char* securityPolicyUri) {
    const char* known = knownSecurityPolicy(securityPolicyUri);
    if (known == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int value = static_cast<unsigned int>(mode);
    const bool nonePolicy = known == cSecurityPolicyNone;
    // Policy None and mode 1 must come together or not at all. None with mode 3 gives true against
    // false and is refused; Basic256 with mode 1 gives false against true and is refused; Basic256
    // with mode 3 passes. The address comparison above works because knownSecurityPolicy returns
    // the constant itself.
    if (nonePolicy != (value == 1)) return QxStatus(OpcUa_BadInvalidArgument);
    // A mode the channel cannot use is refused here too rather than at the next connect.
    if (value < 1 || value > 3) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    if (refusedWhileConnecting()) return QxStatus(OpcUa_BadInvalidState);
    // Mode and policy are written together once all checks have passed, so a refusal leaves the
    // earlier pair whole.
    m_messageSecurityMode = value;
    m_securityPolicy = known;
    return QxStatus(OpcUa_Good);
}

namespace {
// The token of the description's kind with its policy id; Good and nothing for an unknown kind.
tagEnumStatusCode BuildToken(const UserAuthenticationTokenStruct& info, UserIdentityTokenStruct& token, bool& built) {
    const std::string policyId = info.m_policyId != nullptr ? info.m_policyId : "";
    // Starts as true and is reset only for an unknown kind. A failed copy thus leaves built true
    // with a bad status, which is why the caller looks at the status first.
    built = true;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    switch (info.m_type) {
        case UserIdentityTokenStruct::Anonymous: {
            AnonymousIdentityTokenStruct anonymous;
            status = anonymous.setPolicyId(policyId);
            if (!QxStatusIsBad(status)) status = token.setAnonymousIdentityToken(anonymous);
            break;
        }
        case UserIdentityTokenStruct::UserName: {
            UserNameIdentityTokenStruct user;
            status = info.getUsernameToken_API(user);
            // Set after the user name token has been fetched, so the policy id taken from the
            // description is the one that stays. Each step runs only if the one before succeeded,
            // and the first bad status is what the caller gets. The certificate and issued token
            // cases work the same way.
            if (!QxStatusIsBad(status)) status = user.setPolicyId(policyId);
            if (!QxStatusIsBad(status)) status = token.setUserNameIdentityToken(user);
            break;
        }
        case UserIdentityTokenStruct::Certificate: {
            X509IdentityTokenStruct certificate;
            status = info.getX509Token_API(certificate);
            if (!QxStatusIsBad(status)) status = certificate.setPolicyId(policyId);
            if (!QxStatusIsBad(status)) status = token.setX509IdentityToken(certificate);
            break;
        }
        case UserIdentityTokenStruct::IssuedToken: {
            IssuedIdentityTokenStruct issued;
            status = info.getIssuedToken_API(issued);
            if (!QxStatusIsBad(status)) status = issued.setPolicyId(policyId);
            if (!QxStatusIsBad(status)) status = token.setIssuedIdentityToken(issued);
            break;
        }
        default:
            built = false;
            break;
    }
    return status;
}
}  // namespace

// Has three outcomes besides failure. Null removes the identity and empties the user policy. A
// known kind replaces both. An unknown kind keeps the current identity but still stores the
// description's policy, and returns Good.
tagEnumStatusCode QxClientSession::setUserAuthenticationInfo_API(const UserAuthenticationTokenStruct* info) {
    UserIdentityTokenStruct* token = nullptr;
    bool built = false;
    std::string policy;
    if (info != nullptr) {
        // Built before the lock: the copies allocate, and a failure changes nothing.
        token = new (std::nothrow) UserIdentityTokenStruct();
        if (token == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        const tagEnumStatusCode status = BuildToken(*info, *token, built);
        if (QxStatusIsBad(status)) {
            delete token;
            return status;
        }
        // An empty token object must not replace a real identity, so it is thrown away here and
        // the later delete meets a null pointer.
        if (!built) {
            delete token;
            token = nullptr;
        }
        policy = info->m_securityPolicyUri != nullptr ? info->m_securityPolicyUri : "";
    }
    {
        SyncLock guard(m_lock);
        if (refusedWhileConnecting()) {
            delete token;
            return QxStatus(OpcUa_BadInvalidState);
        }
        // Null info swaps in a null pointer and so removes the identity; a built token swaps in
        // the new one. For an unknown kind neither holds, and the member is left alone. Whatever
        // the local pointer holds after this line is deleted once the lock is free.
        if (info == nullptr || built) std::swap(m_userIdentityToken, token);
        mirrorIdentity();
        m_userSecurityPolicy = policy;
    }
    delete token;  // the old one, outside the lock
    return QxStatus(OpcUa_Good);
}

unsigned int QxClientSession::getServiceTimeout_API(tagEnumTimeoutGroup group) {
    SyncLock guard(m_lock);
    const auto entry = m_serviceTimeouts.find(group);
    return entry != m_serviceTimeouts.end() ? entry->second : QxApplication::cDefaultServiceTimeout;
}

double QxClientSession::getRevisedSessionTimeout_API() { return getRevisedSessionTimeout(); }

// Both outputs are set to 0 and null first, so each early return leaves a matching pair: a missing
// certificate and a failed allocation look the same to the caller. On success the buffer is a copy
// from QxAllocateMemory that the session keeps no pointer to, so the caller has to free it.
void QxClientSession::getServerCertificate_API(unsigned int* length, unsigned char** bytes) {
    if (length != nullptr) *length = 0;
    if (bytes != nullptr) *bytes = nullptr;
    if (length == nullptr || bytes == nullptr) return;
    SyncLock guard(m_lock);
    const unsigned int size = m_serverCertificate.getLength();
    if (size == 0 || m_serverCertificate.getData() == nullptr) return;
    unsigned char* copy = static_cast<unsigned char*>(QxAllocateMemory(size));
    if (copy == nullptr) return;
    memcpy(copy, m_serverCertificate.getData(), size);
    *bytes = copy;
    *length = size;
}

// Returns an array of separately allocated strings, which the caller then owns and has to free one
// by one before the array itself. An empty list gives Good with a count of 0 and a null array. The
// array is handed out only when it is complete.
tagEnumStatusCode QxClientSession::getPreferredLocales_API(unsigned int* count, char*** locales) {
    if (count == nullptr || locales == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *locales = nullptr;
    SyncLock guard(m_lock);
    const unsigned int n = static_cast<unsigned int>(m_preferredLocales.size());
    *count = n;
    if (n == 0) return QxStatus(OpcUa_Good);
    char** texts = static_cast<char**>(QxAllocateMemoryInitialized(static_cast<size_t>(n) * sizeof(char*)));
    if (texts == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (unsigned int i = 0; i < n; ++i) {
        const std::string& locale = m_preferredLocales[i];
        // One byte more than the text, for the closing zero: the locale en takes 3 bytes. The copy
        // below includes that zero.
        texts[i] = static_cast<char*>(QxAllocateMemory(locale.size() + 1));
        if (texts[i] == nullptr) {
            // Frees just the strings already made: if the allocation for index 2 fails, indexes 0
            // and 1 are freed and then the array.
            for (unsigned int j = 0; j < i; ++j) QxFreeMemory(texts[j]);
            QxFreeMemory(texts);
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        memcpy(texts[i], locale.c_str(), locale.size() + 1);
    }
    *locales = texts;
    return QxStatus(OpcUa_Good);
}

// Builds the new list before taking the lock and swaps it in. The local list then holds the old
// strings and, being declared before the guard, is destroyed after the lock is released. A count
// of 0 clears the locales, even with a null array; a null entry inside the array becomes an empty
// string.
tagEnumStatusCode QxClientSession::setPreferredLocales_API(unsigned int count, const char** locales) {
    if (count > 0 && locales == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<std::string> list;
    list.reserve(count);
    for (unsigned int i = 0; i < count; ++i) list.emplace_back(locales[i] != nullptr ? locales[i] : "");
    SyncLock guard(m_lock);
    if (refusedWhileConnecting()) return QxStatus(OpcUa_BadInvalidState);
    m_preferredLocales.swap(list);
    return QxStatus(OpcUa_Good);
}

void QxClientSession::setPreferredLocales(const std::vector<std::string>& locales) {
    SyncLock guard(m_lock);
    m_preferredLocales = locales;
}

unsigned int QxClientSession::getLastServerRequestTick() {
    SyncLock guard(m_lock);
    return m_lastServerRequestTick;
}

void QxClientSession::setLastServerRequestTick(unsigned int tick) {
    SyncLock guard(m_lock);
    m_lastServerRequestTick = tick;
}

// Also clears m_processorGone, so a session whose processor was unregistered accepts work again.
// The processor is not owned by the session.
void QxClientSession::registerWorkItemProcessor(WorkItemProcessor* processor) {
    SyncLock guard(m_lock);
    m_workItemProcessor = processor;
    m_processorGone = false;
    m_keepUpProcessor.store(processor);
}

// Sets the flag as well as the null pointer, since null alone has another meaning: addWorkItem
// would then use the global worker, while with the flag set it refuses the item.
void QxClientSession::unregisterWorkItemProcessor() {
    SyncLock guard(m_lock);
    m_workItemProcessor = nullptr;
    m_processorGone = true;
    m_keepUpProcessor.store(nullptr);
}

// Chooses where a work item runs: a session whose processor is gone refuses it, one with its own
// processor queues it there, and any other uses the global worker. The number of queued items is
// read right after the add and only decides the log level. On a bad status the item is still the
// caller's to delete, as stopRoundTrips does with its own.
tagEnumStatusCode QxClientSession::addWorkItem(NaltoUtil::WorkItem* item) {
    if (item == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode status = QxStatus(OpcUa_Bad);
    unsigned long long queued = 0;
    std::string name;
    bool own = false;
    bool gone = false;
    bool closing = false;
    {
        SyncLock guard(m_lock);
        name = m_name;
        gone = m_processorGone;
        // Read together with the processor, so that the log decision fits the moment of queueing.
        // With 5 items queued the message is logged at Debug, with 6 at Warning, but 40 items
        // during a close still go to Debug.
        closing = m_targetState == SessionStateDisconnected || m_actualState == SessionStateDisconnecting;
        if (!gone && m_workItemProcessor != nullptr) {
            own = true;
            // Queued while m_lock is held: unregisterWorkItemProcessor needs the same lock, so the
            // processor cannot be unregistered between the null test and this call.
            status = m_workItemProcessor->addWorkItem(item);
            queued = m_workItemProcessor->getNumWorkItems();
        }
    }
    if (gone) {
        SESSION_LOG(Warning, name << ": The session has no work-item processor: a work item is refused");
        return QxStatus(OpcUa_Bad);
    }
    if (!own) {
        // A plain session's completions run on the global worker.
        ServerWorkItemProcessor::Ref processor = ServerWorkItemProcessor::acquire(false);
        if (processor == nullptr) return QxStatus(OpcUa_Bad);
        status = processor->addWorkItem(item);
        queued = processor->getNumWorkItems();
    }
    /* A queue that keeps growing means the session's thread does not keep
     * up. A close cuts every outstanding request short at once, and their
     * answers queue together: no sign of a slow thread. */
    if (queued < 6 || closing)
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, "QxClientSession",
                      name << ": Number of scheduled work items: " << static_cast<unsigned int>(queued));
    else
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, "QxClientSession",
                      name << ": Number of scheduled work items: " << static_cast<unsigned int>(queued));
    return status;
}

namespace {

// The first item of a session's round-trip thread: notes the worker's id, so that the session knows its own thread.
class ClientSessionRoundTripThreadItem : public NaltoUtil::WorkItem {
public:
    // Keeps a reference to the session's own member, so the session has to outlive the run of this
    // item.
    explicit ClientSessionRoundTripThreadItem(std::atomic<unsigned long>& id) : m_id(id) {
        setName("ClientSessionRoundTripThread");
    }
    void execute() override { m_id.store(NaltoUtil::Thread::getCurrentThreadId()); }

private:
    std::atomic<unsigned long>& m_id;
};

/* Joins and deletes a round-trip thread that its own session's end stopped
 * on that very thread: it ends right after the item it is running. */
class ClientSessionJoinRoundTripsItem : public NaltoUtil::WorkItem {
public:
    explicit ClientSessionJoinRoundTripsItem(WorkItemProcessor* processor) : m_processor(processor) {
        setName("ClientSessionJoinRoundTrips");
    }
    void execute() override {
        // Blocks the worker that runs this item until the thread has ended. stopRoundTrips calls
        // stop() before it queues the item; without that the endless wait might not return.
        m_processor->wait(NaltoUtil::Event::Infinite);
        delete m_processor;
    }

private:
    WorkItemProcessor* m_processor;
};

}  // namespace

// Gives a session without a processor of its own a separate thread for round trips, started by the
// first item that needs it and reused afterwards. Other sessions are sent through addWorkItem,
// which queues on their processor or refuses. A thread that cannot be started leaves
// m_roundTripProcessor null, so the next call tries again.
tagEnumStatusCode QxClientSession::addRoundTripWorkItem(NaltoUtil::WorkItem* item) {
    if (item == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    bool plain;
    {
        SyncLock guard(m_lock);
        plain = !m_processorGone && m_workItemProcessor == nullptr;
    }
    // A session with a processor of its own, or none any more, answers as for its other work.
    if (!plain) return addWorkItem(item);
    // Held across creation and queueing: two first callers cannot make two threads, and
    // stopRoundTrips cannot take the processor away before the item is in its queue.
    SyncLock trips(m_roundTripLock);
    if (m_roundTripProcessor == nullptr) {
        WorkItemProcessor* made = new (std::nothrow) WorkItemProcessor();
        if (made == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        made->setThreadName("Qx:CS " + ClientInternal::AddressNumber(this));
        const tagEnumStatusCode started = made->start();
        if (QxStatusIsBad(started)) {
            SESSION_LOG(Error, "Failed to start the session's round-trip thread: " << QxGetEnumStatusCodeString(started));
            delete made;
            return started;
        }
        // Has to come before the first item is queued. Reset later, it could overwrite the id that
        // the new thread has just stored, and stopRoundTrips would no longer recognise that
        // thread.
        m_roundTripThreadId.store(0);
        ClientSessionRoundTripThreadItem* first = new (std::nothrow) ClientSessionRoundTripThreadItem(m_roundTripThreadId);
        if (first == nullptr || QxStatusIsBad(made->addWorkItem(first))) {
            // The item was not accepted, or is null, so it is deleted here. The thread is already
            // running at this point and must be stopped and waited for before its object may be
            // deleted.
            delete first;
            made->stop();
            made->wait(NaltoUtil::Event::Infinite);
            delete made;
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        // Published only now, with the id item already queued ahead of the caller's item. A
        // processor that failed on the way is not seen by others.
        m_roundTripProcessor = made;
    }
    return m_roundTripProcessor->addWorkItem(item);
}

// Can be called more than once: clear() calls it and the destructor again, and the later call
// finds a null pointer and returns. From a foreign thread it returns only when the round-trip
// thread has ended. From the round-trip thread itself it returns at once and leaves the joining to
// the global worker.
void QxClientSession::stopRoundTrips() {
    WorkItemProcessor* processor;
    {
        SyncLock trips(m_roundTripLock);
        // The pointer is taken out under the lock but waited for outside it. An item still running
        // on that thread may call addRoundTripWorkItem, which needs this lock, and a wait with the
        // lock held would then not end.
        processor = m_roundTripProcessor;
        m_roundTripProcessor = nullptr;
    }
    if (processor == nullptr) return;
    processor->stop();
    // If the id is still 0, the first item has not run, so the caller cannot be an item of that
    // thread, and the normal join is the right choice.
    if (m_roundTripThreadId.load() != NaltoUtil::Thread::getCurrentThreadId()) {
        processor->wait(NaltoUtil::Event::Infinite);
        delete processor;
        return;
    }
    // The thread cannot join itself: the global worker does, once the thread has left this item.
    ServerWorkItemProcessor::Ref global = ServerWorkItemProcessor::acquire(false);
    ClientSessionJoinRoundTripsItem* join = new (std::nothrow) ClientSessionJoinRoundTripsItem(processor);
    if (global == nullptr || join == nullptr || QxStatusIsBad(global->addWorkItem(join))) {
        // It ends by itself, as it was stopped; only its object stays.
        SESSION_LOG(Error, "The session's round-trip thread ended without a join");
        delete join;
    }
}

bool QxClientSession::hasRoundTripThread() {
    SyncLock trips(m_roundTripLock);
    return m_roundTripProcessor != nullptr;
}

// Ends every open request with the given status, without waiting for the server. The records are
// copied and the set emptied in one locked step, so a later unregisterOpenRequest for one of them
// finds nothing. The callbacks then run without the lock and may call back into the session or
// open new requests, which are not part of this round.
void QxClientSession::completeOpenRequests(tagEnumStatusCode status) {
    struct Pending {
        tagEnumServiceType serviceType;
        tagEnumClientAsyncRequestType requestType;
        Refcounted* caller;
        void* userData;
        void* requestData;
        unsigned int requestHandle;
        AsyncAgentCallback callback;
    };
    /* What each callback needs is copied while the set holds the records:
     * once out of it, a record may be deleted by its answer's work item at
     * any moment. */
    std::vector<Pending> pending;
    {
        SyncLock guard(m_lock);
        for (RequestDescr* request : m_openRequests)
            pending.push_back({request->m_serviceType, request->m_requestType, request->m_userObject,
                               request->m_userData, request->m_requestData, request->m_contextNumber,
                               request->m_callback});
        m_openRequests.clear();
    }
    // A callback may drop the last outside reference to the session; this one keeps the object
    // alive until the loop is finished.
    KwCmnPointer<QxClientSession> self(this);
    for (const Pending& request : pending) {
        if (request.callback == nullptr) {
            // The services whose answers the session takes itself hear of the end here.
            void* data = request.requestData;
            switch (static_cast<unsigned int>(request.serviceType)) {
                case ServiceType_Write:
                    // Count 0 and null arrays say that there are no results, only the status. The
                    // same holds for the other completions called below.
                    onWriteComplete(data, status, 0, nullptr, nullptr);
                    break;
                case ServiceType_Browse:
                    onBrowseComplete(data, status, 0, nullptr, nullptr);
                    break;
                case ServiceType_BrowseNext:
                    onBrowseNextComplete(data, status, 0, nullptr, nullptr);
                    break;
                case ServiceType_HistoryRead:
                    // The history reads share one service type, so the request type picks the
                    // completion. A request type that is none of these three is passed over
                    // without a call.
                    if (request.requestType == ClientAsyncRequestType_HistoryReadRaw)
                        onHistoryReadRawComplete(data, status, 0, nullptr, nullptr);
                    else if (request.requestType == ClientAsyncRequestType_HistoryReadProcessed)
                        onHistoryReadProcessedComplete(data, status, 0, nullptr, nullptr);
                    else if (request.requestType == ClientAsyncRequestType_HistoryReadEvent)
                        onHistoryReadEventComplete(data, status, 0, nullptr, nullptr);
                    break;
                case ServiceType_QueryFirst:
                    onQueryFirstComplete(data, status, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
                    break;
                case ServiceType_QueryNext:
                    onQueryNextComplete(data, status, 0, nullptr, nullptr);
                    break;
                default:
                    break;
            }
            continue;
        }
        // Carries the service type and the status and lives on the stack for one pass of the loop,
        // so a callback must not keep the pointer.
        AsyncAgentResponse response(request.serviceType, status);
        request.callback(request.caller, request.userData, request.requestHandle, &response);
    }
}

// Adds a subscription to the list used for routing answers and takes a reference on it. It is
// refused if the session is not connected, if the same object is already listed, or if its id is
// taken. All checks and the insert share one lock, so two callers cannot both add the same id.
tagEnumStatusCode QxClientSession::addConnectedSubscription(QxClientSubscription* subscription) {
    if (subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    {
        SyncLock guard(m_lock);
        const unsigned int id = subscription->getId_API();
        // Only a connected session has subscriptions on the server; the text is the same for both refusals.
        if (m_actualState != SessionStateConnected) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxClientSession",
                          "Subscription id already exists: " << id);
            return QxStatus(OpcUa_BadInternalError);
        }
        for (const KwCmnPointer<QxClientSubscription>& known : m_connectedSubscriptions) {
            // The same object twice is a wrong argument, while another object with a used id below
            // is an internal error. Id 0 is left out of that comparison: with id 7 listed, a new 7
            // is refused, but several subscriptions with id 0 may be listed side by side.
            if (known.get() == subscription) return QxStatus(OpcUa_BadInvalidArgument);
            // Answers are routed by id: a second member with the same id would never hear of its own.
            if (id != 0 && known->getId_API() == id) {
                NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxClientSession",
                              "Subscription id already exists: " << id);
                return QxStatus(OpcUa_BadInternalError);
            }
        }
        m_connectedSubscriptions.push_back(KwCmnPointer<QxClientSubscription>(subscription));
    }
    /* Rescheduled after the session's lock: the timer thread holds its own
     * lock while a due action runs, and the session's actions take the
     * session's lock. */
    restartKeepUpTimer();
    return QxStatus(OpcUa_Good);
}

// Takes a subscription off the list and adjusts what depends on it. If none is left, or the
// session is not connected, the number of expected BadNoSubscription answers is raised to the
// number of publish requests still out: with 3 out and 1 expected it becomes 3, and a higher value
// is not lowered. A subscription that is not listed gives BadInvalidArgument and changes nothing.
tagEnumStatusCode QxClientSession::removeConnectedSubscription(QxClientSubscription* subscription) {
    KwCmnPointer<QxClientSubscription> removed;  // released after the lock
    bool restart = false;
    {
        SyncLock guard(m_lock);
        auto entry = m_connectedSubscriptions.begin();
        while (entry != m_connectedSubscriptions.end() && entry->get() != subscription) ++entry;
        if (entry == m_connectedSubscriptions.end()) return QxStatus(OpcUa_BadInvalidArgument);
        // Copies the reference before the entry is erased, so the subscription cannot be destroyed
        // while m_lock is held.
        removed = *entry;
        m_connectedSubscriptions.erase(entry);
        /* Answers already on their way for it are no sign of a subscription
         * nobody owns: its deletion may be under way, as after a removal. */
        m_lastRemoveSubscriptionTick = NaltoUtil::Timer::currentTickCount();
        // Decided under the lock but acted on after it: the timer is restarted while other
        // subscriptions still need publishing, otherwise its action is removed.
        restart = m_actualState == SessionStateConnected && !m_connectedSubscriptions.empty();
        /* The server answers the requests still out with BadNoSubscription
         * once it has no subscription of this session left: those answers are
         * expected, not a loss of the other subscriptions. */
        if ((m_connectedSubscriptions.empty() || m_actualState != SessionStateConnected) &&
            m_expectedNoSubscriptionAnswers < m_outstandingPublishRequests)
            m_expectedNoSubscriptionAnswers = m_outstandingPublishRequests;
    }
    // The scheduler after the session's lock (see addConnectedSubscription).
    if (restart) {
        restartKeepUpTimer();
    } else {
        // A lock of its own for changing the keep-up action. It is taken after m_lock has been
        // released, so the two are not nested here.
        SyncLock keepUp(m_keepUpTimerLock);
        Scheduler::Ref scheduler = Scheduler::acquire();
        if (scheduler != nullptr) scheduler->removeAction(&m_publishRequestAction);
    }
    return QxStatus(OpcUa_Good);
}

// The copied list holds references, so the caller can walk it without a lock while subscriptions
// are being removed. An entry may therefore no longer be connected by the time the caller reaches
// it.
std::vector<KwCmnPointer<QxClientSubscription>> QxClientSession::getConnectedSubscriptions() {
    SyncLock guard(m_lock);
    return m_connectedSubscriptions;
}

bool QxClientSession::serverHasGetMonitoredItemsMethod() {
    SyncLock guard(m_lock);
    return m_serverHasGetMonitoredItemsMethod;
}

void QxClientSession::setServerHasGetMonitoredItemsMethod(bool has) {
    SyncLock guard(m_lock);
    m_serverHasGetMonitoredItemsMethod = has;
}
