/*
 * Keeps one list of plain subscriptions, one per server, and turns each call of the application
 * into calls on that list. setRedundancyInformation builds the list and names the primary; a
 * position in the list is the server index used everywhere else. Settings are stored here first
 * and then handed to the list, so a plain subscription made later can be configured from the
 * stored copy. Connecting and publishing work differently: the call only records what is wanted,
 * and updateConnectionStates compares that with each plain subscription and issues what is needed.
 * Where an answer is a single status it is mainly the primary's, while failures on other servers
 * are logged.
 */
#include "core/client/clientinternal.h"
#include "core/client/qxclientredundantsubscription.h"

#include <cstdlib>
#include <new>

#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientsession.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_memory.h"
#include "qx_statics.h"

// `level` is the bare name of a TraceLevel value, and `text` may be a chain of << parts, since it
// is pasted unchanged into the log macro.
#define REDUNDANT_SUBSCRIPTION_LOG(level, text)                                           \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, "QxClientRedundantSubscription", \
                  text)

namespace {

using ClientInternal::StatusName;

// Compared as plain integers with m_redundancyMode in updateConnectionStates. Only 2 and 3 bring
// the other servers up, so the initial mode 0 leaves them disconnected just as 1 does.
const unsigned int cCold = 1;
const unsigned int cWarmClientRedundantSubscription = 2;
const unsigned int cHotClientRedundantSubscription = 3;

}  // namespace

// The flag is read once and the outcome kept in m_locked, so the destructor knows whether this
// guard took the lock at all.
QxClientRedundantSubscription::Guard::Guard(const QxClientRedundantSubscription& owner, NaltoUtil::Sync& lock)
    : m_owner(owner), m_lock(lock), m_locked(owner.m_locksEnabled.load()) {
    if (m_locked) m_lock.lock();
}

// A guard that took no lock releases none, even if locking was enabled during its lifetime.
QxClientRedundantSubscription::Guard::~Guard() {
    if (m_locked && m_owner.m_locksEnabled.load()) m_lock.unlock();
}

QxClientRedundantSubscription::QxClientRedundantSubscription() : QxClientRedundantSubscription(nullptr, nullptr) {}

QxClientRedundantSubscription::QxClientRedundantSubscription(IClientRedundantSubscriptionCallback* callback)
    : QxClientRedundantSubscription(nullptr, callback) {}

// The other constructors end up here. Locking is enabled as the last step, so the fields are
// filled in before any guard starts to lock. The observer is stored as a bare pointer, without a
// reference being taken.
QxClientRedundantSubscription::QxClientRedundantSubscription(void* apiHandle,
                                                             IClientRedundantSubscriptionCallback* callback)
    : ApiObject(apiHandle),
      m_publishingInterval(0),
      m_lifeTimeCount(0),
      m_maxKeepAliveCount(0),
      m_maxNotificationsPerPublish(0),
      m_priority(0),
      m_republishingEnabled(false),
      m_redundancyMode(static_cast<tagEnumRedundancySupport>(0)),
      m_primaryIndex(cNoServer),
      m_targetState(StateDisconnected),
      m_publishingEnabled(false),
      m_session(nullptr),
      m_monitoredItemIdCounter(0),
      m_callback(nullptr) {
    init(callback);
    m_locksEnabled.store(true);
}

// Meant for a fresh object: it takes no lock, and it drops m_subscriptions without removing the
// entries from their sessions, which is the work of clear(). The item map is left alone.
void QxClientRedundantSubscription::init(IClientRedundantSubscriptionCallback* callback) {
    m_publishingInterval = 0;
    m_lifeTimeCount = 0;
    m_maxKeepAliveCount = 0;
    m_maxNotificationsPerPublish = 0;
    m_priority = 0;
    m_republishingEnabled = false;
    m_publishingEnabled = false;
    m_targetState = StateDisconnected;
    m_monitoredItemIdCounter = static_cast<unsigned int>(rand());
    m_redundancyMode = static_cast<tagEnumRedundancySupport>(0);
    m_primaryIndex = cNoServer;
    m_subscriptions.clear();
    m_callback = callback;
    m_session = nullptr;
}

// Locking goes off first, so the guards in clear(), and those of calls that come back into this
// object meanwhile, lock nothing.
QxClientRedundantSubscription::~QxClientRedundantSubscription() {
    m_locksEnabled.store(false);
    clear();
}

tagEnumApiClassType QxClientRedundantSubscription::getApiObjectType() const {
    return ApiClassType_ClientRedundantSubscription;
}

bool QxClientRedundantSubscription::isOfType(tagEnumApiClassType type) const {
    return type == ApiClassType_ClientRedundantSubscription;
}

void QxClientRedundantSubscription::releaseMemory() const {
    /* Nobody holds a reference any more, so the map is still: each item lets
     * go of its plain link under the global lock, which a setter holds while
     * it takes a reference through that link. */
    for (const auto& entry : m_monitoredItems)
        if (!entry.second.isNull()) entry.second->forgetSubscription(this);
    // The base class has its turn last, because the loop above still reads m_monitoredItems.
    ApiObject::releaseMemory();
}

// ---------------------------------------------------------------- settings

#define SETTING(Type, getter, setter, member, perServer)                   \
    Type QxClientRedundantSubscription::getter() {                         \
        Guard settings(*this, m_settingsSync);                             \
        return member;                                                     \
    }                                                                      \
    void QxClientRedundantSubscription::setter(Type value) {               \
        {                                                                  \
            Guard settings(*this, m_settingsSync);                         \
            member = value;                                                \
        }                                                                  \
        Guard server(*this, m_serverSync);                                 \
        for (const KwCmnPointer<QxClientSubscription>& s : m_subscriptions) \
            s->perServer(value);                                           \
    }

// Each setter lets go of the settings lock before taking the server lock, since the server lock
// comes first in the order. No plain subscription misses a value this way:
// setRedundancyInformation holds both locks while it builds the list, so a new entry is either
// configured from the value already stored or is in the list by the time the setter walks it.
// setPriority_API(5), for example, stores 5 and then calls setPriority_API(5) on each entry.
SETTING(double, getPublishingInterval_API, setPublishingInterval_API, m_publishingInterval, setPublishingInterval_API)
SETTING(unsigned int, getLifeTimeCount_API, setLifeTimeCount_API, m_lifeTimeCount, setLifeTimeCount_API)
SETTING(unsigned int, getMaxKeepAliveCount_API, setMaxKeepAliveCount_API, m_maxKeepAliveCount,
        setMaxKeepAliveCount_API)
SETTING(unsigned int, getMaxNotificationsPerPublish_API, setMaxNotificationsPerPublish_API,
        m_maxNotificationsPerPublish, setMaxNotificationsPerPublish_API)
SETTING(unsigned char, getPriority_API, setPriority_API, m_priority, setPriority_API)
#undef SETTING

void QxClientRedundantSubscription::enableRepublishing_API(bool enable) {
    {
        // Stored in a scope of its own for the same lock order as in the setters above.
        Guard settings(*this, m_settingsSync);
        m_republishingEnabled = enable;
    }
    Guard server(*this, m_serverSync);
    for (const KwCmnPointer<QxClientSubscription>& s : m_subscriptions) s->enableRepublishing_API(enable);
}

bool QxClientRedundantSubscription::getRepublishingEnabled() {
    Guard settings(*this, m_settingsSync);
    return m_republishingEnabled;
}

bool QxClientRedundantSubscription::getPublishingEnabled_API() {
    // The flag belongs to the item lock, together with the target state, so that
    // setPublishingEnabled_API can test the one and write the other in a single hold.
    Guard items(*this, m_itemSync);
    return m_publishingEnabled;
}

tagEnumStatusCode QxClientRedundantSubscription::setPublishingEnabled_API(bool enabled) {
    {
        Guard items(*this, m_itemSync);
        // While the target is Connected the flag has to be changed through enablePublishing_API or
        // disablePublishing_API, which have no such check and carry the change to the servers.
        if (m_targetState != StateDisconnected) return QxStatus(OpcUa_BadInvalidState);
        m_publishingEnabled = enabled;
    }
    Guard server(*this, m_serverSync);
    // Stays Good when there is no primary: m_primaryIndex is then 0xFFFFFFFE and equals no
    // position in the list.
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    for (size_t i = 0; i < m_subscriptions.size(); ++i) {
        const tagEnumStatusCode status = m_subscriptions[i]->setPublishingEnabled_API(enabled);
        // BadInvalidState is kept out of the log but is still answered when it comes from the
        // primary.
        if (QxStatusIsBad(status) && static_cast<unsigned int>(status) != OpcUa_BadInvalidState)
            REDUNDANT_SUBSCRIPTION_LOG(Error, "setPublishingEnabled failed for non-redundant subscription "
                                                  << i << ": " << StatusName(status));
        if (i == m_primaryIndex) result = status;
    }
    return result;
}

// ---------------------------------------------------------------- per-server values

tagEnumStatusCode QxClientRedundantSubscription::resolve(unsigned int serverIndex, size_t* position) const {
    // With three servers and primary 1, index 0xFFFFFFFF gives position 1, index 2 gives 2, and
    // both 3 and 0xFFFFFFFE are BadInvalidArgument. The position is written only on success.
    if (serverIndex == cNoServer) return QxStatus(OpcUa_BadInvalidArgument);
    Guard server(*this, m_serverSync);
    if (serverIndex == cPrimary) {
        // Having no primary needs no test of its own, because 0xFFFFFFFE is larger than any real
        // list size.
        if (m_primaryIndex >= m_subscriptions.size()) return QxStatus(OpcUa_BadInvalidState);
        *position = m_primaryIndex;
        return QxStatus(OpcUa_Good);
    }
    // An index beyond the list is refused rather than read past it.
    if (serverIndex >= m_subscriptions.size()) return QxStatus(OpcUa_BadInvalidArgument);
    *position = serverIndex;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientRedundantSubscription::getNonRedundantSubscription(
    unsigned int serverIndex, KwCmnPointer<QxClientSubscription>& subscription) const {
    // Emptied first, so the caller gets null on every failure, whatever the pointer held before.
    subscription = nullptr;
    // Held around resolve as well, which takes the same recursive lock only for its own duration.
    // Without this outer hold the list could be replaced between finding the position and reading
    // it.
    Guard server(*this, m_serverSync);
    size_t position = 0;
    const tagEnumStatusCode status = resolve(serverIndex, &position);
    if (!QxStatusIsBad(status)) subscription = m_subscriptions[position];
    return status;
}

unsigned int QxClientRedundantSubscription::getNonRedundantSubscriptionIndex(
    const QxClientSubscription* subscription) const {
    // Only addresses are compared and the argument is never dereferenced, so a pointer that has
    // left the list can be passed and is answered with 0xFFFFFFFE.
    Guard server(*this, m_serverSync);
    for (size_t i = 0; i < m_subscriptions.size(); ++i)
        if (m_subscriptions[i].get() == subscription) return static_cast<unsigned int>(i);
    return cNoServer;
}

unsigned int QxClientRedundantSubscription::getNonRedundantSubscriptionCount() const {
    Guard server(*this, m_serverSync);
    return static_cast<unsigned int>(m_subscriptions.size());
}

#define PER_SERVER(Type, name, read)                                                               \
    tagEnumStatusCode QxClientRedundantSubscription::name(Type* out, unsigned int serverIndex) {   \
        if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                             \
        KwCmnPointer<QxClientSubscription> subscription;                                           \
        const tagEnumStatusCode status = getNonRedundantSubscription(serverIndex, subscription);   \
        if (!QxStatusIsBad(status)) *out = subscription->read();                                           \
        return status;                                                                             \
    }

// The value is read after the server lock is released; the counted pointer keeps the plain
// subscription alive until then, even if it leaves the list. The status tells only whether the
// server was found, and on a failure *out keeps its old content.
PER_SERVER(double, getRevisedPublishingInterval_API, getRevisedPublishingInterval_API)
PER_SERVER(unsigned int, getRevisedLifeTimeCount_API, getRevisedLifeTimeCount_API)
PER_SERVER(unsigned int, getRevisedMaxKeepAliveCount_API, getRevisedMaxKeepAliveCount_API)
PER_SERVER(unsigned int, getId_API, getId_API)
PER_SERVER(bool, isConnected_API, isConnected_API)
#undef PER_SERVER

bool QxClientRedundantSubscription::isConnected() {
    // Needs the initial false, because a failed lookup leaves it untouched. Without a primary the
    // answer is therefore false.
    bool connected = false;
    return !QxStatusIsBad(isConnected_API(&connected, cPrimary)) && connected;
}

unsigned int QxClientRedundantSubscription::getPrimaryServerIndex_API() {
    Guard server(*this, m_serverSync);
    // Is 0xFFFFFFFE while there is no primary, so check it before using it as a position.
    return m_primaryIndex;
}

tagEnumRedundancySupport QxClientRedundantSubscription::getRedundancyMode() {
    Guard server(*this, m_serverSync);
    return m_redundancyMode;
}

unsigned int QxClientRedundantSubscription::getTargetState() {
    // This is what the application last asked for, not whether a server is connected; isConnected
    // asks the primary's plain subscription for that.
    Guard items(*this, m_itemSync);
    return m_targetState;
}

// ---------------------------------------------------------------- session

QxClientRedundantSession* QxClientRedundantSubscription::getSession() {
    Guard items(*this, m_itemSync);
    return m_session;
}

QxClientRedundantSession* QxClientRedundantSubscription::getSession_API() {
    Guard items(*this, m_itemSync);
    // The reference is taken under the item lock, so clear() and setSession, which change
    // m_session under the same lock, cannot come between reading the pointer and counting it.
    if (m_session != nullptr) m_session->addRef();
    return m_session;
}

void QxClientRedundantSubscription::setSession(QxClientRedundantSession* session) {
    Guard items(*this, m_itemSync);
    // Only a warning: the new session replaces the old one regardless. Detaching with null is not
    // warned about, while setting the same session twice is.
    if (m_session != nullptr && session != nullptr)
        REDUNDANT_SUBSCRIPTION_LOG(Warning, "RedSubscription (" << static_cast<const void*>(this)
                                                                << ") setSession: overwriting session "
                                                                << static_cast<const void*>(m_session));
    // No reference is taken on the new session or given back on the old one, so whoever owns the
    // session has to detach it here before it goes away.
    m_session = session;
    REDUNDANT_SUBSCRIPTION_LOG(Info, "RedSubscription (" << static_cast<const void*>(this) << ") setSession "
                                                         << (m_session != nullptr ? m_session->getName() : "")
                                                         << " (" << static_cast<const void*>(m_session) << ")");
}

// ---------------------------------------------------------------- redundancy

tagEnumStatusCode QxClientRedundantSubscription::setRedundancyInformation(
    tagEnumRedundancySupport mode, const std::vector<QxClientSession*>& sessions, unsigned int primaryIndex) {
    // With two sessions the accepted values are 0, 1 and 0xFFFFFFFE; the alias 0xFFFFFFFF is
    // refused, since it names the primary rather than a server. An empty list accepts only
    // 0xFFFFFFFE.
    if (primaryIndex >= sessions.size() && primaryIndex != cNoServer) return QxStatus(OpcUa_BadInvalidArgument);
    REDUNDANT_SUBSCRIPTION_LOG(Info, "RedSubscription (" << static_cast<const void*>(this)
                                                         << ") setRedundancyInformation");
    // Declared outside the locked block so that the references on dropped subscriptions outlive
    // the locks and the removal below can use them.
    std::vector<KwCmnPointer<QxClientSubscription>> setAside;
    {
        // All three are taken in the fixed order and held until the items know the new list, so a
        // report being mapped under the server and item locks sees either the old arrangement or
        // the new one.
        Guard server(*this, m_serverSync);
        Guard items(*this, m_itemSync);
        Guard settings(*this, m_settingsSync);
        m_redundancyMode = mode;
        std::vector<KwCmnPointer<QxClientSubscription>> fresh;
        // An old entry is matched at most once, so the same session given twice, or two null
        // sessions, still get a plain subscription each. For example, old sessions A, B and new
        // sessions B, C: B keeps its entry from position 1, C gets a new one, and A's entry stays
        // unmarked and is set aside. The new list follows the order of `sessions`.
        std::vector<bool> reused(m_subscriptions.size(), false);
        for (size_t k = 0; k < sessions.size(); ++k) {
            size_t j = 0;
            while (j < m_subscriptions.size() && (reused[j] || m_subscriptions[j]->getSession() != sessions[k])) ++j;
            if (j < m_subscriptions.size()) {
                reused[j] = true;
                fresh.push_back(m_subscriptions[j]);
                continue;
            }
            KwCmnPointer<QxClientSubscription> made(
                new (std::nothrow) QxClientSubscription(static_cast<IClientSubscriptionCallback*>(this)));
            if (made.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
            // Done before the session gets to see the subscription, so it joins with the stored
            // settings in place.
            configureNonRedundantSubscription(made);
            REDUNDANT_SUBSCRIPTION_LOG(Info, "RedSubscription (" << static_cast<const void*>(this)
                                                                 << ") add subscription  "
                                                                 << static_cast<const void*>(made.get())
                                                                 << " at index " << k);
            if (sessions[k] != nullptr) {
                // A refusal is only logged and the entry stays in the list, as does one made for a
                // null session. Leaving it out would shift the later entries, and list positions
                // would no longer match server indexes.
                const tagEnumStatusCode added = sessions[k]->addSubscription_API(made.get());
                if (QxStatusIsBad(added))
                    REDUNDANT_SUBSCRIPTION_LOG(Warning, "Failed to add the subscription at index "
                                                            << k << ": " << StatusName(added));
            }
            fresh.push_back(made);
        }
        for (size_t j = 0; j < m_subscriptions.size(); ++j) {
            if (reused[j]) continue;
            REDUNDANT_SUBSCRIPTION_LOG(Info, "RedSubscription (" << static_cast<const void*>(this)
                                                                 << ") removing subscription  "
                                                                 << static_cast<const void*>(m_subscriptions[j].get())
                                                                 << " at index " << j);
            setAside.push_back(m_subscriptions[j]);
        }
        // After the swap `fresh` holds the old list and dies while the locks are held. The last
        // reference on a dropped subscription cannot go there, because setAside holds one too.
        m_subscriptions.swap(fresh);
        m_primaryIndex = primaryIndex;
        // The items have to follow at once, as their per-server parts run parallel to this list.
        // An item that fails is logged, does not stop the others and does not change the answer.
        for (QxClientRedundantMonitoredItem* item : itemList()) {
            const tagEnumStatusCode status = item->setRedundancyInformation(primaryIndex, mode, m_subscriptions);
            if (QxStatusIsBad(status))
                REDUNDANT_SUBSCRIPTION_LOG(Info, "Setting redundancy information to monitored item failed: "
                                                     << StatusName(status));
        }
    }
    // Removed from their sessions with this object's locks released.
    for (const KwCmnPointer<QxClientSubscription>& subscription : setAside) {
        // Holds a reference on the session for the length of the removal.
        KwCmnPointer<QxClientSession> session(subscription->getSession());
        if (!session.isNull()) {
            session->removeSubscription_API(subscription.get());
        } else {
            // There is no session to do the removal, either because a null one was given or
            // because adding failed, so the plain subscription is taken down directly.
            subscription->unregisterWorkItemProcessor();
            subscription->setSession(nullptr);
            subscription->clear();
        }
    }
    return QxStatus(OpcUa_Good);
}

// Setters called earlier take effect on a new plain subscription only through this function, so a
// new setting has to be added here as well as to its setter.
void QxClientRedundantSubscription::configureNonRedundantSubscription(KwCmnPointer<QxClientSubscription>& subscription) {
    Guard settings(*this, m_settingsSync);
    subscription->setPublishingInterval_API(m_publishingInterval);
    subscription->setMaxKeepAliveCount_API(m_maxKeepAliveCount);
    subscription->setLifeTimeCount_API(m_lifeTimeCount);
    subscription->setMaxNotificationsPerPublish_API(m_maxNotificationsPerPublish);
    subscription->setPriority_API(m_priority);
    subscription->enableRepublishing_API(m_republishingEnabled);
    // A new plain subscription starts disconnected, whatever the target is.
    // setRedundancyInformation does not connect it either; that takes a later
    // updateConnectionStates or updateServerStates.
    subscription->disconnect_API(true, false);
}

tagEnumStatusCode QxClientRedundantSubscription::updateConnectionStates(bool deep, RedundantServers servers) {
    // Keeps two callers from working off different plans at the same time: the second makes its
    // plan only after the first has finished its calls, and so from the newest target. The lock is
    // recursive because updateServerStates already holds it when it calls this.
    Guard update(*this, m_updateSync);
    struct Step {
        KwCmnPointer<QxClientSubscription> subscription;
        unsigned int wanted;
        bool publishing;
        bool primary;
    };
    // For three servers with primary 1, target Connected and publishing on, Warm or Hot mode plans
    // server 1 connected and publishing, then 0 and 2 connected without publishing. In Cold mode 0
    // and 2 are planned as Disconnected.
    std::vector<Step> plan;  // the primary first, then the others in index order
    // References on the items, taken under the item lock, so that an item removed while the calls
    // below run stays alive until they are done.
    std::vector<KwCmnPointer<QxClientRedundantMonitoredItem>> held;
    bool connectItems = false;
    {
        Guard server(*this, m_serverSync);
        Guard items(*this, m_itemSync);
        const unsigned int mode = static_cast<unsigned int>(m_redundancyMode);
        for (size_t i = 0; i < m_subscriptions.size(); ++i) {
            const bool primary = i == m_primaryIndex;
            // Without a primary, limiting to Primary leaves the plan empty, and limiting to Others
            // covers the whole list.
            if ((servers == RedundantServers::Primary && !primary) || (servers == RedundantServers::Others && primary))
                continue;
            // The counted pointer in the step keeps the subscription usable if
            // setRedundancyInformation replaces the list during the calls. Disconnected without
            // publishing is the starting point, and the others in Cold mode keep it.
            Step step{m_subscriptions[i], StateDisconnected, false, primary};
            if (primary) {
                step.wanted = m_targetState;
                step.publishing = m_publishingEnabled;
            } else if (mode == cWarmClientRedundantSubscription || mode == cHotClientRedundantSubscription) {
                // `publishing` stays false here. After a switchover this is what turns publishing
                // off on the former primary.
                step.wanted = m_targetState;
            }
            if (primary)
                plan.insert(plan.begin(), step);
            else
                plan.push_back(step);
        }
        // Items are connected only on the way up; with a Disconnected target `deep` has no effect.
        connectItems = deep && m_targetState == StateConnected;
        if (connectItems)
            for (QxClientRedundantMonitoredItem* item : itemList())
                held.push_back(KwCmnPointer<QxClientRedundantMonitoredItem>(item));
    }
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    for (const Step& step : plan) {
        QxClientSubscription* subscription = step.subscription.get();
        /* The target is compared as well as the actual state: a plain
         * subscription that failed to connect keeps its target Connected, and
         * one that is no longer wanted must not be brought back by its
         * session's synchronisation. */
        if (subscription->getConnectionStateActual() != step.wanted ||
            subscription->getConnectionStateTarget() != step.wanted) {
            const tagEnumStatusCode status = step.wanted == StateConnected
                                                 ? subscription->connect_API(false, false, true)
                                                 : subscription->disconnect_API(true, false);
            // A failure never ends the loop, so one dead server does not keep the others from
            // their state. Only the primary's first failure goes into the answer.
            if (QxStatusIsBad(status)) {
                REDUNDANT_SUBSCRIPTION_LOG(Warning, (step.wanted == StateConnected ? "Connect" : "Disconnect")
                                                        << " failed on subscription: " << StatusName(status));
                if (step.primary && !QxStatusIsBad(result)) result = status;
            }
        }
        // Runs even when the connect above failed. BadInvalidState is neither logged nor answered
        // here, unlike other bad statuses.
        if (subscription->getPublishingEnabled_API() != step.publishing) {
            const tagEnumStatusCode status = subscription->enablePublishing(step.publishing);
            if (QxStatusIsBad(status) && static_cast<unsigned int>(status) != OpcUa_BadInvalidState) {
                REDUNDANT_SUBSCRIPTION_LOG(Warning, (step.publishing ? "Enable" : "Disable")
                                                        << " publishing failed on secondary subscription");
                if (step.primary && !QxStatusIsBad(result)) result = status;
            }
        }
    }
    if (connectItems) {
        // Bare pointers for the call; `held` keeps them valid until it returns.
        std::vector<QxClientRedundantMonitoredItem*> list;
        for (const KwCmnPointer<QxClientRedundantMonitoredItem>& item : held) list.push_back(item.get());
        // As a plain subscription's deep connect: the first item refused, when the call itself went through.
        std::vector<tagEnumStatusCode> statuses(list.size(), QxStatus(OpcUa_Good));
        const tagEnumStatusCode status = QxClientRedundantMonitoredItem::connectMonitoredItems(list, &statuses, servers);
        // Order of precedence for the answer: a failure of the primary's subscription, then a
        // failure of the item call as a whole, then the first refused item in list order. The
        // items are tried even if a subscription failed before them.
        if (QxStatusIsBad(status) && !QxStatusIsBad(result)) result = status;
        for (const tagEnumStatusCode itemStatus : statuses)
            if (QxStatusIsBad(itemStatus) && !QxStatusIsBad(result)) result = itemStatus;
    }
    return result;
}

tagEnumStatusCode QxClientRedundantSubscription::updateServerStates() {
    // Taken here already, around both halves, so that no other connect or disconnect run comes
    // between bringing up the subscriptions and synchronising their items.
    Guard update(*this, m_updateSync);
    tagEnumStatusCode result = updateConnectionStates(false);
    std::vector<KwCmnPointer<QxClientRedundantMonitoredItem>> held;
    {
        Guard server(*this, m_serverSync);
        Guard items(*this, m_itemSync);
        // The target is read again because no group lock was held during the calls above and it
        // may have changed. When it is Disconnected, the items are left alone.
        if (m_targetState != StateConnected) return result;
        for (QxClientRedundantMonitoredItem* item : itemList())
            held.push_back(KwCmnPointer<QxClientRedundantMonitoredItem>(item));
    }
    std::vector<QxClientRedundantMonitoredItem*> list;
    for (const KwCmnPointer<QxClientRedundantMonitoredItem>& item : held) list.push_back(item.get());
    const tagEnumStatusCode status = QxClientRedundantMonitoredItem::synchronizeMonitoredItems(list);
    // The subscriptions' failure takes precedence; the item status is answered only when they went
    // well.
    return QxStatusIsBad(result) ? result : status;
}

tagEnumStatusCode QxClientRedundantSubscription::connect_API(bool deep) {
    {
        // The item lock covers only the change of the target. It has to be free before
        // updateConnectionStates, which takes the update lock, and that one comes before the group
        // locks. The target stays Connected even if connecting fails, so a later update tries
        // again.
        Guard items(*this, m_itemSync);
        REDUNDANT_SUBSCRIPTION_LOG(Info, "RedSubscription (" << static_cast<const void*>(this) << ") connect");
        m_targetState = StateConnected;
    }
    return updateConnectionStates(deep);
}

tagEnumStatusCode QxClientRedundantSubscription::disconnect_API() {
    {
        // Only the target changes. The publishing flag is kept, so a later connect_API brings the
        // primary back with publishing as it was.
        Guard items(*this, m_itemSync);
        REDUNDANT_SUBSCRIPTION_LOG(Info, "RedSubscription (" << static_cast<const void*>(this) << ") disconnect");
        m_targetState = StateDisconnected;
    }
    return updateConnectionStates(false);
}

tagEnumStatusCode QxClientRedundantSubscription::enablePublishing_API() {
    {
        // Accepted in either target state. The flag remains set if the call to the server fails,
        // and it also decides whether the next primary publishes after a switchover.
        Guard items(*this, m_itemSync);
        m_publishingEnabled = true;
    }
    return updateConnectionStates(false);
}

tagEnumStatusCode QxClientRedundantSubscription::disablePublishing_API() {
    {
        // Only the primary's wanted state changes by this, since the others are planned without
        // publishing anyway.
        Guard items(*this, m_itemSync);
        m_publishingEnabled = false;
    }
    return updateConnectionStates(false);
}

tagEnumStatusCode QxClientRedundantSubscription::update_API() {
    Guard server(*this, m_serverSync);
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    // A failing server does not stop the rest. Each outcome is logged, good or bad, and only the
    // primary's is answered.
    for (size_t i = 0; i < m_subscriptions.size(); ++i) {
        const tagEnumStatusCode status = m_subscriptions[i]->update_API();
        REDUNDANT_SUBSCRIPTION_LOG(Info, "Update of non-redundant subscription " << i << ":" << StatusName(status));
        if (i == m_primaryIndex) result = status;
    }
    return result;
}

void QxClientRedundantSubscription::clear() {
    // Read before anything is let go. A count of zero, as after the last release, means the
    // observer is reset at the end without its lock.
    const bool referenced = getRefCount() > 0;
    std::map<unsigned int, KwCmnPointer<QxClientRedundantMonitoredItem>> items;  // let go after the locks
    std::vector<KwCmnPointer<QxClientSubscription>> subscriptions;
    {
        Guard server(*this, m_serverSync);
        Guard locked(*this, m_itemSync);
        REDUNDANT_SUBSCRIPTION_LOG(Info, "RedSubscription (" << static_cast<const void*>(this)
                                                             << ") clear: old session("
                                                             << static_cast<const void*>(m_session) << ")");
        // The bare pointers stay valid throughout: the map holds the references until the swap,
        // and `items` holds them afterwards.
        const std::vector<QxClientRedundantMonitoredItem*> list = itemList();
        // The per-server items have to leave the plain subscriptions first, while that list is
        // still filled; after that the items lose their link to this object and the map is
        // emptied. A failure is logged and the teardown goes on.
        const tagEnumStatusCode removed = QxClientRedundantMonitoredItem::removeMonitoredItems(m_subscriptions, list);
        if (QxStatusIsBad(removed))
            REDUNDANT_SUBSCRIPTION_LOG(Error, "Remove monitored items failed: " << StatusName(removed));
        for (QxClientRedundantMonitoredItem* item : list) item->setSubscription(nullptr);
        items.swap(m_monitoredItems);
        for (const KwCmnPointer<QxClientSubscription>& subscription : m_subscriptions) {
            KwCmnPointer<QxClientSession> session(subscription->getSession());
            if (!session.isNull()) {
                session->removeSubscription_API(subscription.get());
            } else {
                // Never added: it still names this object as its observer.
                subscription->clear();
            }
        }
        subscriptions.swap(m_subscriptions);
        // Nothing is released, because no reference on the session was ever taken.
        m_session = nullptr;
    }
    // Runs with the group locks free, while `items` still holds a reference on each item.
    for (const auto& entry : items) entry.second->unregisterApiObject();
    // The callback lock comes before the group locks: taken after they are let go.
    if (referenced) {
        // Waits for a thread that is just taking its reference on the observer. Later reports find
        // no observer, while a delivery that already has its reference may still finish after
        // clear() returns.
        NaltoUtil::SyncLock callback(m_callbackSync);
        m_callback = nullptr;
    } else {
        m_callback = nullptr;
    }
}

#undef REDUNDANT_SUBSCRIPTION_LOG
