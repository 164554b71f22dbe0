/*
 * Runs one plain session per server and presents them to the application as a single session. A
 * record in m_sessions holds a server's session, work item processor, service level and last
 * connection result, and its position is the server index. Settings are both forwarded to the
 * plain sessions and stored, so a server that joins later is given the same values. Redundant
 * subscriptions learn of changes to the server list through setServerInformation_API.
 * m_connectSync keeps changes of that list apart and is taken before the guard, which protects the
 * fields.
 */
#include "core/client/clientinternal.h"
#include "core/client/qxclientredundantsession.h"

#include <stdint.h>
#include <string.h>

#include <new>
#include <sstream>

#include "core/application/qxapplication.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_memory.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

#define REDUNDANT_LOG(level, text) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, "QxClientRedundantSession", text)

namespace {

using ClientInternal::AddressNumber;
using ClientInternal::StatusName;

// A service level that no read has filled: BadNoCommunication, scalar Byte 0.
DataValueStruct* NewServiceLevel() {
    // The caller owns the result; tearDown deletes it with the record. Null means out of memory.
    DataValueStruct* level = new (std::nothrow) DataValueStruct();
    if (level == nullptr) return nullptr;
    level->m_statusCode = QxStatus(OpcUa_BadNoCommunication);
    level->m_value.setUInt8(0);
    return level;
}

// Waits without limit once the first wait has run out and been logged.
void WaitForPendingActions(QxClientSession* session, unsigned int limit) {
    NaltoUtil::Event done;
    done.create(false, false);
    // The session is given the address of an event on this stack. Returning before it is signalled
    // would leave the session with a dangling pointer, which is why the second wait has no limit.
    session->waitForPendingActions(&done);
    if (!done.waitFor(limit)) {
        REDUNDANT_LOG(Error, "Session " << session->getName() << " (" << static_cast<const void*>(session)
                                        << ") Pending actions did not complete within timeout");
        done.waitFor(NaltoUtil::Event::Infinite);
    }
}

// If the stop is refused there is no wait, because an unlimited wait for a processor that was not
// told to end might not return. Note the order of the texts: the one for the wait comes first.
void StopProcessor(WorkItemProcessor* processor, const char* waitFailure, const char* stopFailure) {
    const tagEnumStatusCode stopped = processor->stop();
    if (QxStatusIsBad(stopped)) {
        REDUNDANT_LOG(Error, stopFailure << StatusName(stopped));
        return;
    }
    const tagEnumStatusCode waited = processor->wait(NaltoUtil::Event::Infinite);
    if (QxStatusIsBad(waited)) REDUNDANT_LOG(Error, waitFailure << StatusName(waited));
}

// An array of copies of the texts from the installed allocator; BadOutOfMemory frees what was made.
tagEnumStatusCode AllocateStrings(const std::vector<std::string>& texts, unsigned int* count, char*** array) {
    *count = static_cast<unsigned int>(texts.size());
    *array = nullptr;
    // No texts give a count of zero, a null array and Good, so the caller has nothing to free.
    if (texts.empty()) return QxStatus(OpcUa_Good);
    char** made = static_cast<char**>(QxAllocateMemory(texts.size() * sizeof(char*)));
    if (made == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < texts.size(); ++i) {
        // One byte more for the terminating zero, which the copy below includes: "en-US" has 5
        // characters and takes 6 bytes.
        made[i] = static_cast<char*>(QxAllocateMemory(texts[i].size() + 1));
        if (made[i] == nullptr) {
            // Entry i itself was not allocated, so entries 0 to i - 1 are freed and then the
            // array.
            for (size_t j = 0; j < i; ++j) QxFreeMemory(made[j]);
            QxFreeMemory(made);
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        memcpy(made[i], texts[i].c_str(), texts[i].size() + 1);
    }
    *array = made;
    return QxStatus(OpcUa_Good);
}

/* The completion of the asynchronous disconnect that a changed server
 * certificate starts: the session itself ends its action; nothing is left to do. */
void OnCertificateDisconnect(Refcounted*, void*, unsigned int, AsyncAgentResponse*) {}

}  // namespace

// ---------------------------------------------------------------- records

QxClientRedundantSession::SessionInformation::SessionInformation()
    : m_processor(nullptr), m_serviceLevel(nullptr), m_connectionResult(QxStatus(OpcUa_BadNoCommunication)) {}

std::vector<DataValueStruct> QxClientRedundantSession::SessionInformation::toServiceLevels(
    const std::vector<SessionInformation>& list) {
    // One entry per server, in server order. A server without a service level keeps a default
    // value in its place, so the positions still match the server indexes.
    std::vector<DataValueStruct> levels(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].m_serviceLevel != nullptr) levels[i].set(*list[i].m_serviceLevel);
    return levels;
}

std::vector<bool> QxClientRedundantSession::SessionInformation::toConnectionStates(
    const std::vector<SessionInformation>& list) {
    // A record without a session counts as not connected.
    std::vector<bool> states(list.size(), false);
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i].m_session.isNull()) states[i] = list[i].m_session->isConnected_API();
    return states;
}

// Locks only while locking is enabled, which it is not during construction and destruction.
// Methods holding a guard call others that take one, as getSessionByIndex does with
// resolveRedundancyIndex, so m_sync must let the same thread in again.
QxClientRedundantSession::Guard::Guard(const QxClientRedundantSession& owner)
    : m_owner(owner), m_locked(owner.m_lockEnabled) {
    if (m_locked) m_owner.m_sync.lock();
}

QxClientRedundantSession::Guard::~Guard() {
    if (m_locked && m_owner.m_lockEnabled) m_owner.m_sync.unlock();
}

// ---------------------------------------------------------------- life cycle

QxClientRedundantSession::QxClientRedundantSession() : QxClientRedundantSession(nullptr, nullptr) {}

QxClientRedundantSession::QxClientRedundantSession(IClientRedundantSessionCallback* callback)
    : QxClientRedundantSession(nullptr, callback) {}

QxClientRedundantSession::QxClientRedundantSession(void* apiHandle, IClientRedundantSessionCallback* callback)
    : ApiObject(apiHandle),
      m_callback(nullptr),
      m_pendingActions(0),
      m_switchoverProcessor(nullptr),
      m_lockEnabled(true),
      m_targetState(SessionStateDisconnected),
      m_messageSecurityMode(static_cast<tagEnumMessageSecurityMode>(1)),
      m_sessionTimeout(60000.0),
      m_networkTimeout(60000),
      m_autoReconnectInterval(10000),
      m_connectionMonitoringInterval(10000),
      m_redundancyMode(static_cast<tagEnumRedundancySupport>(1)),
      m_primaryIndex(-2),
      m_suppressStateChanges(false) {
    // No other thread can know the object yet, so the guard inside init has nothing to protect and
    // does not lock.
    m_lockEnabled = false;
    init(callback);
    m_lockEnabled = true;
}

// Sets the defaults and starts the switchover thread. It has no return value, so a processor that
// cannot be made or started is reported in the log and the object exists without that thread.
void QxClientRedundantSession::init(IClientRedundantSessionCallback* callback) {
    // The application's defaults when there is one; none is made here (as a plain session does).
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    m_callback = callback;
    Guard guard(*this);
    m_targetState = SessionStateDisconnected;
    m_messageSecurityMode = static_cast<tagEnumMessageSecurityMode>(1);
    m_securityPolicy = QxClientSession::cSecurityPolicyNone;
    m_sessionTimeout = 60000.0;
    m_networkTimeout = application.isNull() ? 60000 : application->getDefaultNetworkTimeout_API();
    // The application's minimum wins if it is above 10000; otherwise the interval is 10000. The
    // monitoring interval follows the same rule.
    m_autoReconnectInterval = std::max(QxApplication::cMinAutoReconnectInterval, 10000u);
    m_connectionMonitoringInterval = std::max(QxApplication::cMinConnectionMonitoringInterval, 10000u);
    // Each listed group gets an entry, and setSessionAttributes later walks this map to configure
    // a new plain session.
    for (tagEnumTimeoutGroup group :
         {TimeoutGroup_View, TimeoutGroup_Query, TimeoutGroup_DataAccess, TimeoutGroup_HistoricalAccess,
          TimeoutGroup_Methods, TimeoutGroup_SubscriptionAndMonitoredItem, TimeoutGroup_Publish, TimeoutGroup_Session})
        m_serviceTimeouts[group] =
            application.isNull() ? QxApplication::cDefaultServiceTimeout : application->getServiceTimeout_API(group);
    m_preferredLocales.clear();
    if (QxLocalizedTextManager::instance() != nullptr)
        QxLocalizedTextManager::instance()->getDefaultLocales(m_preferredLocales);
    // Stands for "no primary". Cast to a 32-bit unsigned int it is 4294967294, which exceeds any
    // list size, so the range tests for the primary refuse it without a special case.
    m_primaryIndex = -2;
    m_redundancyMode = static_cast<tagEnumRedundancySupport>(1);
    m_pendingActions = 0;
    m_pendingActionsDone.create(false, false);
    m_switchoverProcessor = new (std::nothrow) WorkItemProcessor();
    if (m_switchoverProcessor == nullptr) {
        REDUNDANT_LOG(Error, "Failed to start the switchover work item processor: " << StatusName(QxStatus(OpcUa_BadOutOfMemory)));
        return;
    }
    m_switchoverProcessor->setThreadName("Qx:RSSO " + AddressNumber(this));
    const tagEnumStatusCode started = m_switchoverProcessor->start();
    if (QxStatusIsBad(started)) REDUNDANT_LOG(Error, "Failed to start the switchover work item processor: " << StatusName(started));
}

QxClientRedundantSession::~QxClientRedundantSession() {
    // The last reference is gone, so clear runs without the guard's lock. It has to come before
    // the delete, because it stops the switchover thread.
    m_lockEnabled = false;
    clear();
    delete m_switchoverProcessor;
}

tagEnumApiClassType QxClientRedundantSession::getApiObjectType() const { return ApiClassType_ClientRedundantSession; }

bool QxClientRedundantSession::isOfType(tagEnumApiClassType type) const {
    return type == ApiClassType_ClientRedundantSession;
}

// Takes the object apart in order: switchover thread, callback, subscriptions, then the servers.
// It may be called while the object is still referenced or from the destructor.
void QxClientRedundantSession::clear() {
    REDUNDANT_LOG(Info, "Stopping switchover work item processor");
    // Stopped first, so that no switchover runs while the subscriptions and records below are
    // removed.
    if (m_switchoverProcessor != nullptr && m_switchoverProcessor->isRunning())
        StopProcessor(m_switchoverProcessor, "Failed to wait for switchover work item processor: ",
                      "Error occurred when stopping the switchover work item processor: ");
    // With a reference count of zero the call comes from the destruction of the object and no one
    // is left to lock out. Otherwise m_connectSync keeps a running change of the server list from
    // overlapping.
    const bool referenced = getRefCount() > 0;
    if (referenced) m_connectSync.lock();
    if (referenced) {
        SyncLock guard(m_callbackSync);
        m_callback = nullptr;
    } else {
        m_callback = nullptr;
    }
    std::vector<SessionInformation> records;
    std::vector<KwCmnPointer<QxClientRedundantSubscription>> subscriptions;
    {
        // The lists are moved into locals under the guard, and the servers are torn down after it
        // is released. tearDown waits for pending actions without limit, and their completion may
        // need this same lock.
        Guard guard(*this);
        subscriptions.swap(m_subscriptions);
        for (const KwCmnPointer<QxClientRedundantSubscription>& subscription : subscriptions) {
            subscription->clear();
            // Counterpart of the registerApiObject call in addSubscription_API.
            subscription->unregisterApiObject();
        }
        records.swap(m_sessions);
        m_reportedStates.clear();
    }
    subscriptions.clear();
    // Without a disconnect: the sessions are given up as they stand. Servers dropped by
    // setServerInformation_API are disconnected instead.
    for (SessionInformation& record : records) tearDown(record, false);
    if (referenced) m_connectSync.unlock();
}

// Frees what a record owns. The order matters: silence the session, let its pending work finish,
// detach the processor, and only then stop and delete it. A record taken out of the list must come
// through here once, or its thread and service level are leaked.
void QxClientRedundantSession::tearDown(SessionInformation& record, bool disconnect) {
    if (!record.m_session.isNull()) {
        KwCmnPointer<QxClientSession> session = record.m_session;
        // This object was given to the session as its callback, so reports are cut off before the
        // session is dismantled.
        session->unregisterSubscriber();
        if (disconnect) session->disconnect_API();
        // Must precede the detaching and deletion of the processor, since the actions still under
        // way may need it to complete.
        WaitForPendingActions(session.get(), cPendingActionsWaitMs);
        session->unregisterWorkItemProcessor();
        /* The session is not used again: its timers go with it, or the
         * reconnect timer would keep it (and its connects) alive. */
        session->clear();
    }
    if (record.m_processor != nullptr) {
        StopProcessor(record.m_processor, "Failed to wait for WorkItemProcessor: ",
                      "Error occurred when stopping the workitem processor: ");
        delete record.m_processor;
        record.m_processor = nullptr;
    }
    delete record.m_serviceLevel;
    // Cleared pointers make a second call on the same record find nothing to free.
    record.m_serviceLevel = nullptr;
    record.m_session = nullptr;
}

// ---------------------------------------------------------------- servers

tagEnumStatusCode QxClientRedundantSession::setServerInformation_API(unsigned int urlCount, const char** urls,
                                                                     unsigned int certificateCount,
                                                                     const ByteStringStruct** certificates) {
    // Each URL needs its certificate entry, though that entry may be null, and at least one server
    // is required.
    if (urlCount != certificateCount || urlCount == 0 || urls == nullptr || certificates == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<std::string> urlList;
    std::vector<const ByteStringStruct*> certificateList;
    urlList.reserve(urlCount);
    for (unsigned int i = 0; i < urlCount; ++i) {
        // A null URL becomes an empty text instead of being left out, which keeps URLs and
        // certificates at matching positions.
        urlList.push_back(urls[i] != nullptr ? urls[i] : "");
        // Only the pointer is taken, so the caller's certificates must stay valid until the call
        // returns.
        certificateList.push_back(certificates[i]);
    }
    return setServerInformation_API(urlList, certificateList);
}

// Replaces the server list while keeping the sessions of servers whose URL stays. New servers get
// a processor and a configured session, and records of dropped ones are collected. If anything
// fails, the old list and primary are put back and the new records are discarded. After a success
// the subscriptions are told about the new list.
tagEnumStatusCode QxClientRedundantSession::setServerInformation_API(
    const std::vector<std::string>& urls, const std::vector<const ByteStringStruct*>& certificates) {
    if (urls.empty()) {
        REDUNDANT_LOG(Error, "No endpoint URLs provided");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (urls.size() != certificates.size()) {
        REDUNDANT_LOG(Error, "Number of provided endpoint URLs (" << urls.size() << ") and certificates ("
                                                                  << certificates.size() << ") does not match");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // The URL is the key by which existing sessions are found again, so it must be unique. For {a,
    // b, a} the match is found at later 2 and earlier 0.
    for (size_t later = 1; later < urls.size(); ++later)
        for (size_t earlier = 0; earlier < later; ++earlier)
            if (urls[later] == urls[earlier]) {
                REDUNDANT_LOG(Error, "Duplicate endpoint URL spotted. Endpoint URLs at position "
                                         << later << " equals URL at position " << earlier);
                return QxStatus(OpcUa_BadInvalidArgument);
            }

    // Gathers the records to be torn down: the dropped servers after a success, the newly made
    // ones after a failure.
    std::vector<SessionInformation> removed;
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    m_connectSync.lock();
    {
        Guard guard(*this);
        REDUNDANT_LOG(Info, "RedSession " << m_name << " (" << static_cast<const void*>(this)
                                          << ") setServerInformation");
        // Stays set until the subscriptions have been updated as well, and is taken back on the
        // failure path too.
        m_suppressStateChanges = true;
        const int oldPrimary = m_primaryIndex;
        m_primaryIndex = -2;
        std::vector<SessionInformation> old;
        old.swap(m_sessions);
        // New position of each old session, with -2 for one that is not wanted any more. Example:
        // old {A, B, C} with primary 2 and new {C, B, D} gives target {-2, 1, 0} and newPrimary 0.
        // D is created at position 2 and A is removed.
        std::vector<int> target(old.size(), -2);
        std::vector<SessionInformation> fresh(urls.size());
        std::vector<bool> created(urls.size(), false);
        int newPrimary = -2;
        for (size_t k = 0; k < urls.size() && !QxStatusIsBad(result); ++k) {
            size_t j = 0;
            while (j < old.size() && (target[j] != -2 || old[j].m_session->getUrl_API() != urls[k])) ++j;
            if (j < old.size()) {
                target[j] = static_cast<int>(k);
                // The primary follows its server to the new position. If that server is dropped,
                // newPrimary stays -2.
                if (static_cast<int>(j) == oldPrimary) newPrimary = static_cast<int>(k);
                // A null certificate of a kept server keeps the one it has.
                if (certificates[k] == nullptr) continue;
                ByteStringStruct held;
                old[j].m_session->getServerCertificate(held);
                // The same certificate again is no change, and the connection is left undisturbed.
                if (held.compare(*certificates[k]) == 0) continue;
                QxClientSession* session = old[j].m_session.get();
                // Set before the disconnect, so that a later connect already finds the new
                // certificate.
                session->setServerCertificate_API(certificates[k]->getLength(), certificates[k]->getData());
                REDUNDANT_LOG(Info, "Disconnecting session due to a changed server certificate.");
                // Asynchronous because m_connectSync and the guard are held: waiting for the
                // server would block every other user of this session.
                const tagEnumStatusCode status =
                    session->disconnectAsync(this, &OnCertificateDisconnect, nullptr, nullptr, 2, true);
                if (QxStatusIsBad(status))
                    REDUNDANT_LOG(Warning, "Failed to disconnect the session " << static_cast<const void*>(session)
                                                                               << ": " << StatusName(status));
                continue;
            }
            // Marked before anything is allocated. If a later step fails, the half-filled record
            // is still found and torn down, and tearDown accepts null members.
            created[k] = true;
            SessionInformation& record = fresh[k];
            record.m_processor = new (std::nothrow) WorkItemProcessor();
            if (record.m_processor == nullptr) {
                result = QxStatus(OpcUa_BadOutOfMemory);
                break;
            }
            // The number is the position at creation. A server that moves later keeps its
            // processor, so this number and its current index can differ.
            record.m_processor->setThreadName("Qx:RS #" + std::to_string(k) + " " + AddressNumber(this));
            result = record.m_processor->start();
            if (QxStatusIsBad(result)) break;
            KwCmnPointer<QxClientSession> session(
                new (std::nothrow) QxClientSession(static_cast<IClientSessionCallback*>(this), record.m_processor));
            if (session.isNull()) {
                result = QxStatus(OpcUa_BadOutOfMemory);
                break;
            }
            REDUNDANT_LOG(Info, "RedSession " << m_name << " (" << static_cast<const void*>(this) << ") add session ("
                                              << static_cast<const void*>(session.get()) << ") at index " << k);
            result = setSessionAttributes(session, urls[k], certificates[k]);
            if (QxStatusIsBad(result)) {
                // The session is not in the record yet, so tearDown will see just the processor.
                // The ties to this object and to that processor must therefore be cut here, before
                // the processor is deleted.
                session->unregisterSubscriber();
                session->unregisterWorkItemProcessor();
                break;
            }
            // Entered once the session is fully configured. Up to this point the local pointer
            // alone keeps it alive.
            record.m_session = session;
            record.m_serviceLevel = NewServiceLevel();
            if (record.m_serviceLevel == nullptr) result = QxStatus(OpcUa_BadOutOfMemory);
        }
        if (QxStatusIsBad(result)) {
            for (size_t k = 0; k < fresh.size(); ++k)
                if (created[k]) removed.push_back(fresh[k]);
            // Records in old are not moved before success is certain, so swapping them back
            // restores the former list in its former order.
            m_sessions.swap(old);
            m_primaryIndex = oldPrimary;
        } else {
            for (size_t j = 0; j < old.size(); ++j) {
                if (target[j] == -2) {
                    // The map is keyed by the session's address. An entry left behind could be
                    // taken for that of a later session at the same address.
                    m_reportedStates.erase(old[j].m_session.get());
                    removed.push_back(old[j]);
                }
                else
                    fresh[static_cast<size_t>(target[j])] = old[j];
            }
            m_sessions.swap(fresh);
            m_primaryIndex = newPrimary;
        }
    }
    if (!QxStatusIsBad(result)) {
        // Runs after the guard's block has ended but still under m_connectSync, so the list it
        // looks at is the new one and cannot be replaced meanwhile.
        updateConnectionStatus();
        std::vector<QxClientSession*> sessions;
        std::vector<KwCmnPointer<QxClientRedundantSubscription>> subscriptions;
        tagEnumRedundancySupport mode;
        unsigned int primary;
        {
            // Mode, primary and both lists are copied under one guard so that they fit together.
            // The subscriptions are then called without it.
            Guard guard(*this);
            sessions = sessionList();
            subscriptions = m_subscriptions;
            mode = m_redundancyMode;
            primary = static_cast<unsigned int>(m_primaryIndex);
        }
        // The sessions stay alive while listed: m_connectSync keeps every other change of the list out.
        for (const KwCmnPointer<QxClientRedundantSubscription>& subscription : subscriptions)
            subscription->setRedundancyInformation(mode, sessions, primary);
        // A server that joined gets what its mode wants: the subscription and its items.
        for (const KwCmnPointer<QxClientRedundantSubscription>& subscription : subscriptions)
            subscription->updateServerStates();
    }
    {
        Guard guard(*this);
        m_suppressStateChanges = false;
    }
    // Released before the tear-down, which blocks on the dropped servers.
    m_connectSync.unlock();
    // With a disconnect, unlike clear. For records of a failed change, which may lack a session,
    // that part is skipped.
    for (SessionInformation& record : removed) tearDown(record, true);
    return result;
}

// Gives a new plain session its own URL and certificate and then the settings stored here, which
// are common to all servers. The first refusal among these setters is returned and the rest are
// not tried.
tagEnumStatusCode QxClientRedundantSession::setSessionAttributes(KwCmnPointer<QxClientSession>& session,
                                                                 const std::string& url,
                                                                 const ByteStringStruct* certificate) {
    Guard guard(*this);
    tagEnumStatusCode status = session->setUrl_API(url.c_str());
    if (QxStatusIsBad(status)) return status;
    // A null certificate is acceptable for a server that is kept, but a new one has no earlier
    // certificate to fall back on.
    if (certificate == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (QxStatusIsBad(status = session->setServerCertificate_API(certificate->getLength(), certificate->getData())))
        return status;
    if (QxStatusIsBad(status = session->setName_API(m_name.c_str()))) return status;
    if (QxStatusIsBad(status = session->setMessageSecurityMode_API(m_messageSecurityMode))) return status;
    if (QxStatusIsBad(status = session->setSecurityPolicy_API(m_securityPolicy.c_str()))) return status;
    if (QxStatusIsBad(status = session->setSessionTimeout_API(m_sessionTimeout))) return status;
    if (QxStatusIsBad(status = session->setUserSecurityPolicy_API(m_userSecurityPolicy.c_str()))) return status;
    if (QxStatusIsBad(status = session->setUserIdentityToken_API(&m_userIdentityToken))) return status;
    if (QxStatusIsBad(status = session->setNetworkTimeout_API(m_networkTimeout))) return status;
    if (QxStatusIsBad(status = session->setAutoReconnectInterval_API(m_autoReconnectInterval))) return status;
    if (QxStatusIsBad(status = session->setConnectionMonitoringInterval_API(m_connectionMonitoringInterval))) return status;
    session->setPreferredLocales(m_preferredLocales);
    for (const auto& entry : m_serviceTimeouts) status = session->setServiceTimeout_API(entry.first, entry.second);
    return status;
}

// Takes no lock: the caller must hold the guard. The raw pointers stand in server order and are
// good as long as the records are kept.
std::vector<QxClientSession*> QxClientRedundantSession::sessionList() const {
    std::vector<QxClientSession*> sessions;
    sessions.reserve(m_sessions.size());
    for (const SessionInformation& record : m_sessions) sessions.push_back(record.m_session.get());
    return sessions;
}

// Turns a caller's index into a position in m_sessions. cPrimary is replaced by the current
// primary if the caller allows it; otherwise it goes through the ordinary range test. The two
// failures differ: BadInvalidState for a missing primary and BadInvalidArgument for an index out
// of range. On both, resolved becomes cNoServer; it may be null if only the check is wanted.
tagEnumStatusCode QxClientRedundantSession::resolveRedundancyIndex(unsigned int index, bool allowPrimary,
                                                                   unsigned int* resolved) const {
    Guard guard(*this);
    const size_t count = m_sessions.size();
    if (index == cPrimary && allowPrimary) {
        const unsigned int primary = static_cast<unsigned int>(m_primaryIndex);
        // Covers "no primary" too: with two servers, -2 reads as 4294967294, which is not below 2.
        if (primary >= count) {
            if (resolved != nullptr) *resolved = cNoServer;
            return QxStatus(OpcUa_BadInvalidState);
        }
        if (resolved != nullptr) *resolved = primary;
        return QxStatus(OpcUa_Good);
    }
    if (index >= count) {
        if (resolved != nullptr) *resolved = cNoServer;
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (resolved != nullptr) *resolved = index;
    return QxStatus(OpcUa_Good);
}

// Compares addresses, and a session that is not in the list gives cNoServer.
unsigned int QxClientRedundantSession::getRedundancyIndex(const QxClientSession* session) const {
    Guard guard(*this);
    for (size_t i = 0; i < m_sessions.size(); ++i)
        if (m_sessions[i].m_session.get() == session) return static_cast<unsigned int>(i);
    return cNoServer;
}

tagEnumStatusCode QxClientRedundantSession::getSessionByIndex(unsigned int index, bool allowPrimary,
                                                              KwCmnPointer<QxClientSession>& session) const {
    Guard guard(*this);
    unsigned int resolved = cNoServer;
    const tagEnumStatusCode status = resolveRedundancyIndex(index, allowPrimary, &resolved);
    // The counted pointer takes its reference while the guard is held, so the session cannot
    // disappear before the caller has it. On failure the caller's pointer is set to null.
    session = QxStatusIsBad(status) ? nullptr : m_sessions[resolved].m_session.get();
    return status;
}

tagEnumStatusCode QxClientRedundantSession::setConnectionResult(unsigned int index, tagEnumStatusCode result) {
    Guard guard(*this);
    unsigned int resolved = cNoServer;
    // Does not accept cPrimary: a result belongs to the server that was contacted, and the primary
    // may have changed since. getConnectionResult accepts it.
    const tagEnumStatusCode status = resolveRedundancyIndex(index, false, &resolved);
    if (!QxStatusIsBad(status)) m_sessions[resolved].m_connectionResult = result;
    return status;
}

tagEnumStatusCode QxClientRedundantSession::getConnectionResult(unsigned int index, tagEnumStatusCode* result) const {
    if (result == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    Guard guard(*this);
    unsigned int resolved = cNoServer;
    const tagEnumStatusCode status = resolveRedundancyIndex(index, true, &resolved);
    // On failure the caller's result is left as it was.
    if (!QxStatusIsBad(status)) *result = m_sessions[resolved].m_connectionResult;
    return status;
}

std::string QxClientRedundantSession::getServerThreadName(unsigned int index) const {
    Guard guard(*this);
    if (index >= m_sessions.size() || m_sessions[index].m_processor == nullptr) return std::string();
    return m_sessions[index].m_processor->processor().getThreadName();
}

std::string QxClientRedundantSession::getSwitchoverThreadName() const {
    return m_switchoverProcessor != nullptr ? m_switchoverProcessor->processor().getThreadName() : std::string();
}

bool QxClientRedundantSession::isSwitchoverThreadRunning() const {
    return m_switchoverProcessor != nullptr && m_switchoverProcessor->isRunning();
}

// ---------------------------------------------------------------- redundant subscriptions

tagEnumStatusCode QxClientRedundantSession::addSubscription_API(QxClientRedundantSubscription* subscription) {
    // A subscription belongs to at most one session, so one that already has a session is refused,
    // even if it is this one.
    if (subscription == nullptr || subscription->getSession() != nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientRedundantSubscription> held(subscription);
    tagEnumStatusCode status;
    {
        Guard guard(*this);
        REDUNDANT_LOG(Info, "RedSession " << m_name << " (" << static_cast<const void*>(this) << ") add Subscription ("
                                          << static_cast<const void*>(subscription) << ")");
        const std::vector<QxClientSession*> sessions = sessionList();
        m_subscriptions.push_back(held);
        // The session is set before the redundancy information is handed over, all under one
        // guard, so that no change of mode or primary falls in between.
        subscription->setSession(this);
        subscription->registerApiObject();
        status = subscription->setRedundancyInformation(m_redundancyMode, sessions,
                                                        static_cast<unsigned int>(m_primaryIndex));
    }
    if (QxStatusIsBad(status)) return status;
    // Called after the guard is released, so the lock is not held while the subscription's states
    // are updated.
    return subscription->updateConnectionStates(false);
}

tagEnumStatusCode QxClientRedundantSession::removeSubscription_API(QxClientRedundantSubscription* subscription) {
    if (subscription == nullptr || subscription->getSession() != this) return QxStatus(OpcUa_BadInvalidArgument);
    // The list may hold the last reference. Without this one the erase below could destroy the
    // subscription before it is disconnected and cleared.
    KwCmnPointer<QxClientRedundantSubscription> held(subscription);
    {
        Guard guard(*this);
        // Runs from the end so that an erase does not shift entries still to be visited. With
        // three entries i takes the values 2, 1 and 0.
        for (size_t i = m_subscriptions.size(); i-- > 0;)
            if (m_subscriptions[i].get() == subscription) m_subscriptions.erase(m_subscriptions.begin() + i);
    }
    // Comes after the removal from the list and outside the guard, so other calls are not held up
    // by the disconnect. Its result does not stop the removal.
    subscription->disconnect_API();
    subscription->clear();
    subscription->unregisterApiObject();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientRedundantSession::getSubscriptions_API(unsigned int* count, void*** subscriptions) {
    if (count == nullptr || subscriptions == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    Guard guard(*this);
    // Room for at least one pointer, so an empty list still yields an allocated array and a null
    // array means out of memory.
    void** array = static_cast<void**>(QxAllocateMemory(std::max<size_t>(m_subscriptions.size(), 1) * sizeof(void*)));
    if (array == nullptr) {
        *count = 0;
        *subscriptions = nullptr;
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    for (size_t i = 0; i < m_subscriptions.size(); ++i) {
        // Each returned pointer carries a reference that the caller has to release, besides
        // freeing the array.
        m_subscriptions[i]->addRef();
        array[i] = m_subscriptions[i].get();
    }
    *count = static_cast<unsigned int>(m_subscriptions.size());
    *subscriptions = array;
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- connection

unsigned int QxClientRedundantSession::getTargetState_API() {
    Guard guard(*this);
    return m_targetState;
}

void QxClientRedundantSession::setTargetState(unsigned int state) {
    Guard guard(*this);
    m_targetState = state;
}

// ---------------------------------------------------------------- settings

#define FOR_EACH_SESSION(call)                                      \
    for (const SessionInformation& record : m_sessions) {          \
        const tagEnumStatusCode perServer = record.m_session->call; \
        if (QxStatusIsBad(perServer)) return perServer;                     \
    }

// Returns from the method that uses it, and must stand after the guard because it reads
// m_targetState. It looks at the wanted state, not at whether a server is reachable at the moment.
#define REFUSED_WHILE_CONNECTED \
    if (m_targetState == SessionStateConnected) return QxStatus(OpcUa_BadInvalidState);

// Pattern of most setters below: guard, refusal while connected, each plain session, then the
// stored copy. The stored value changes only after every session has accepted, and with no servers
// it is just stored for those to come.
tagEnumStatusCode QxClientRedundantSession::setName_API(const char* name) {
    Guard guard(*this);
    REFUSED_WHILE_CONNECTED
    FOR_EACH_SESSION(setName_API(name))
    m_name = name != nullptr ? name : "";
    return QxStatus(OpcUa_Good);
}

// The pointer leads into the member and lasts until the name changes. getName returns a copy and
// is the choice where another thread may set it.
const char* QxClientRedundantSession::getName_API() {
    Guard guard(*this);
    return m_name.c_str();
}

std::string QxClientRedundantSession::getName() {
    Guard guard(*this);
    return m_name;
}

tagEnumStatusCode QxClientRedundantSession::setSecurityConfiguration_API(tagEnumMessageSecurityMode mode,
                                                                         const char* securityPolicyUri) {
    // The text returned by the lookup is forwarded and stored in place of the caller's. An unknown
    // policy is refused before the lock is taken.
    const char* known = QxClientSession::knownSecurityPolicy(securityPolicyUri);
    if (known == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    Guard guard(*this);
    REFUSED_WHILE_CONNECTED
    FOR_EACH_SESSION(setSecurityConfiguration_API(mode, known))
    m_messageSecurityMode = mode;
    m_securityPolicy = known;
    return QxStatus(OpcUa_Good);
}

tagEnumMessageSecurityMode QxClientRedundantSession::getMessageSecurityMode_API() {
    Guard guard(*this);
    return m_messageSecurityMode;
}

const char* QxClientRedundantSession::getSecurityPolicy_API() {
    Guard guard(*this);
    return m_securityPolicy.c_str();
}

tagEnumStatusCode QxClientRedundantSession::setSessionTimeout_API(double timeout) {
    Guard guard(*this);
    REFUSED_WHILE_CONNECTED
    FOR_EACH_SESSION(setSessionTimeout_API(timeout))
    m_sessionTimeout = timeout;
    return QxStatus(OpcUa_Good);
}

double QxClientRedundantSession::getSessionTimeout_API() {
    Guard guard(*this);
    return m_sessionTimeout;
}

tagEnumStatusCode QxClientRedundantSession::setUserSecurityPolicy_API(const char* securityPolicyUri) {
    // Null and empty are allowed and are stored as an empty text. Any other policy must be a known
    // one.
    if (securityPolicyUri != nullptr && *securityPolicyUri != '\0' &&
        QxClientSession::knownSecurityPolicy(securityPolicyUri) == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    Guard guard(*this);
    REFUSED_WHILE_CONNECTED
    FOR_EACH_SESSION(setUserSecurityPolicy_API(securityPolicyUri))
    m_userSecurityPolicy = securityPolicyUri != nullptr ? securityPolicyUri : "";
    return QxStatus(OpcUa_Good);
}

std::string QxClientRedundantSession::getSecurityPolicy() {
    Guard guard(*this);
    return m_securityPolicy;
}

std::string QxClientRedundantSession::getUserSecurityPolicy() {
    Guard guard(*this);
    return m_userSecurityPolicy;
}

const char* QxClientRedundantSession::getUserSecurityPolicy_API() {
    Guard guard(*this);
    return m_userSecurityPolicy.c_str();
}

// The token's contents are copied into the member, and the status of that copy is the answer once
// all sessions have accepted.
tagEnumStatusCode QxClientRedundantSession::setUserIdentityToken_API(const UserIdentityTokenStruct* token) {
    if (token == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    Guard guard(*this);
    REFUSED_WHILE_CONNECTED
    FOR_EACH_SESSION(setUserIdentityToken_API(token))
    return m_userIdentityToken.set(*token);
}

// Hands out the member itself, not a copy. The guard ends with this call, so it does not cover
// what the caller does with the handle afterwards.
UserIdentityTokenStruct* QxClientRedundantSession::getUserIdentityTokenHandle_API() const {
    Guard guard(*this);
    return const_cast<UserIdentityTokenStruct*>(&m_userIdentityToken);
}

tagEnumStatusCode QxClientRedundantSession::setNetworkTimeout_API(unsigned int timeout) {
    Guard guard(*this);
    REFUSED_WHILE_CONNECTED
    FOR_EACH_SESSION(setNetworkTimeout_API(timeout))
    m_networkTimeout = timeout;
    return QxStatus(OpcUa_Good);
}

unsigned int QxClientRedundantSession::getNetworkTimeout_API() {
    Guard guard(*this);
    return m_networkTimeout;
}

// Has no test of the target state, so the interval can be changed while connected. The same goes
// for the monitoring interval, the service timeouts and the locales.
tagEnumStatusCode QxClientRedundantSession::setAutoReconnectInterval_API(unsigned int interval) {
    if (interval < QxApplication::cMinAutoReconnectInterval) return QxStatus(OpcUa_BadInvalidArgument);
    Guard guard(*this);
    FOR_EACH_SESSION(setAutoReconnectInterval_API(interval))
    m_autoReconnectInterval = interval;
    return QxStatus(OpcUa_Good);
}

unsigned int QxClientRedundantSession::getAutoReconnectInterval_API() const {
    Guard guard(*this);
    return m_autoReconnectInterval;
}

tagEnumStatusCode QxClientRedundantSession::setConnectionMonitoringInterval_API(unsigned int interval) {
    Guard guard(*this);
    FOR_EACH_SESSION(setConnectionMonitoringInterval_API(interval))
    m_connectionMonitoringInterval = interval;
    return QxStatus(OpcUa_Good);
}

unsigned int QxClientRedundantSession::getConnectionMonitoringInterval_API() const {
    Guard guard(*this);
    return m_connectionMonitoringInterval;
}

tagEnumStatusCode QxClientRedundantSession::setServiceTimeout_API(tagEnumTimeoutGroup group, unsigned int timeout) {
    Guard guard(*this);
    // A per-server session refuses the invalid group only; the stored entry answers for every group.
    for (const SessionInformation& record : m_sessions) record.m_session->setServiceTimeout_API(group, timeout);
    m_serviceTimeouts[group] = timeout;
    return QxStatus(OpcUa_Good);
}

unsigned int QxClientRedundantSession::getServiceTimeout_API(tagEnumTimeoutGroup group) const {
    Guard guard(*this);
    // Looked up with find because operator[] would insert a missing group, which a const method
    // cannot do. A group without an entry answers with the application's default.
    const auto entry = m_serviceTimeouts.find(group);
    return entry != m_serviceTimeouts.end() ? entry->second : QxApplication::cDefaultServiceTimeout;
}

// The texts are checked and copied first, so a null entry is refused before any session sees the
// new list. A count of zero clears the locales.
tagEnumStatusCode QxClientRedundantSession::setPreferredLocales_API(unsigned int count, const char** locales) {
    if (count != 0 && locales == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<std::string> list;
    list.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
        if (locales[i] == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        list.push_back(locales[i]);
    }
    return setPreferredLocales(list);
}

tagEnumStatusCode QxClientRedundantSession::setPreferredLocales(const std::vector<std::string>& locales) {
    Guard guard(*this);
    m_preferredLocales = locales;
    // The plain sessions return nothing to check for this setting, so storing comes first and the
    // call answers Good.
    for (const SessionInformation& record : m_sessions) record.m_session->setPreferredLocales(locales);
    return QxStatus(OpcUa_Good);
}

std::vector<std::string> QxClientRedundantSession::getPreferredLocales() {
    Guard guard(*this);
    return m_preferredLocales;
}

tagEnumStatusCode QxClientRedundantSession::getPreferredLocales_API(unsigned int* count, char*** locales) {
    if (count == nullptr || locales == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // getPreferredLocales returns a copy, so the allocations run without the guard. The caller
    // frees each text and then the array.
    return AllocateStrings(getPreferredLocales(), count, locales);
}

tagEnumStatusCode QxClientRedundantSession::setRedundancyMode_API(tagEnumRedundancySupport mode) {
    // Taken before the guard, in the same order as in setServerInformation_API. The reverse order
    // could deadlock with it. It also keeps the mode from changing while a new server list is
    // passed to the subscriptions.
    SyncLock connect(m_connectSync);
    Guard guard(*this);
    // Stricter than the setters above: the target must be exactly disconnected, not merely
    // something other than connected.
    if (m_targetState != SessionStateDisconnected) return QxStatus(OpcUa_BadInvalidState);
    const unsigned int value = static_cast<unsigned int>(mode);
    // The values 1, 2 and 3 are accepted, so 0 and 4 are refused. A negative value becomes a large
    // unsigned one and is refused as well.
    if (value < 1 || value > 3) return QxStatus(OpcUa_BadInvalidArgument);
    m_redundancyMode = mode;
    return QxStatus(OpcUa_Good);
}

tagEnumRedundancySupport QxClientRedundantSession::getRedundancyMode_API() {
    Guard guard(*this);
    return m_redundancyMode;
}

// Without a primary the result is a number beyond any server index, so callers must compare it
// with the server count before using it.
unsigned int QxClientRedundantSession::getPrimaryIndex_API() const {
    Guard guard(*this);
    return static_cast<unsigned int>(m_primaryIndex);
}

tagEnumStatusCode QxClientRedundantSession::setPrimaryIndex(unsigned int index) {
    Guard guard(*this);
    // cNoServer is let through explicitly because it would fail the range test. With two servers,
    // 0, 1 and cNoServer are valid and 2 is not.
    if (index != cNoServer && index >= m_sessions.size()) return QxStatus(OpcUa_BadInvalidArgument);
    m_primaryIndex = static_cast<int>(index);
    return QxStatus(OpcUa_Good);
}

// The overload without arguments collects the URLs under the guard, and the array is then built
// from that copy with no lock held.
tagEnumStatusCode QxClientRedundantSession::getUrls_API(unsigned int* count, char*** urls) {
    if (count == nullptr || urls == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return AllocateStrings(getUrls_API(), count, urls);
}

std::vector<std::string> QxClientRedundantSession::getUrls_API() const {
    Guard guard(*this);
    std::vector<std::string> urls;
    for (const SessionInformation& record : m_sessions) urls.push_back(record.m_session->getUrl_API());
    return urls;
}

tagEnumStatusCode QxClientRedundantSession::getServerCertificates_API(unsigned int* count,
                                                                      ByteStringStruct** certificates) const {
    if (count == nullptr || certificates == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Held to the end, so that the count, the size of the array and the entries all describe the
    // same server list.
    Guard guard(*this);
    *count = static_cast<unsigned int>(m_sessions.size());
    *certificates = nullptr;
    // Space for at least one entry, so an empty server list also gives a non-null array.
    ByteStringStruct* array = static_cast<ByteStringStruct*>(
        QxAllocateMemoryInitialized(std::max<size_t>(m_sessions.size(), 1) * sizeof(ByteStringStruct)));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < m_sessions.size(); ++i) {
        // The allocator returns plain memory, so each structure is constructed in place before the
        // session writes its certificate into it.
        new (&array[i]) ByteStringStruct();
        m_sessions[i].m_session->getServerCertificate(array[i]);
    }
    *certificates = array;
    return QxStatus(OpcUa_Good);
}

#undef REDUNDANT_LOG
