/*
 * Keeps the server's state of one client session: identity, timeout, endpoint link, subscriptions,
 * continuation points, registered nodes and open requests. A scheduled check watches the silence
 * of the client and queues a work item, which decides again under the session lock before it
 * starts the deletion. Closing marks the session first, takes registrations and points out, tells
 * the application of them, and then aborts the open requests and clears the rest. Locks are taken
 * in one order: the session lock, then the lifetime lock, then the open-request list's; the locks
 * of the continuation points and of the endpoint link also come after the session lock.
 */
#include "core/server/qxserversession.h"

#include <cmath>
#include <cstring>
#include <new>

#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserversubscription.h"
#include "core/server/serverendpointcontext.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/identitytokenstructs.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_queuedresponses.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

namespace {

const char* const cSource = "QxServerSession";
// The number of Publish requests that may wait when the application instance cannot be reached;
// otherwise init uses the application's setting, raised to at least 1.
const unsigned int cDefaultPipedPublishRequests = 5;

// The level is put behind the enumeration's name, so it must be a bare enumerator such as Warning
// and cannot be a variable.
#define SESSION_LOG(level, ...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSource, __VA_ARGS__)

// The ceiling of a timeout, clamped to 0 .. MaxTimeout; NaN as the cap.
double ClampTimeout(double value) {
    // NaN compares false with everything and would pass both range checks below, so it is caught
    // first.
    if (std::isnan(value)) return QxServerSession::MaxTimeout;
    // Rounded up before the range is checked: 0.2 becomes 1 and not 0, 1500.1 becomes 1501, and
    // -3.7 becomes -3 and then 0.
    value = std::ceil(value);
    if (value < 0) return 0;
    if (value >= QxServerSession::MaxTimeout) return QxServerSession::MaxTimeout;
    return value;
}

}  // namespace

// ------------------------------------------------------------ SessionTimeoutAction

SessionTimeoutAction::SessionTimeoutAction(QxServerSession* session)
    : NaltoUtil::ScheduledAction(true, 0), m_session(session) {}

SessionTimeoutAction::~SessionTimeoutAction() {}

// On a Bad answer the item still belongs to the caller, and execute deletes it; after Good execute
// leaves it alone. The acquired processor is held until the add has returned.
tagEnumStatusCode SessionTimeoutAction::pushWorkItem(NaltoUtil::WorkItem* item) {
    ServerWorkItemProcessor::Ref processor = ServerWorkItemProcessor::acquire();
    if (processor == nullptr) return QxStatus(OpcUa_BadInternalError);
    return processor->addWorkItem(item);
}

// Runs at the action's due tick and reads the session without its lock. It ends in one of three
// ways: due again later, stopped, or stopped with a close item queued. Ticks are unsigned counters
// that wrap around, so times are compared by their differences and not by their values.
void SessionTimeoutAction::execute() {
    if (m_session == nullptr) {
        SESSION_LOG(Error, "NULL session received in session info!");
        setPeriodic(false);
        return;
    }
    const unsigned int now = NaltoUtil::Timer::currentTickCount();
    const unsigned int last = m_session->getLastActivityTick();
    /* A request may stamp the session between the reading of now and that of
     * the stamp: a stamp ahead of now is no silence (the difference, taken
     * as unsigned, would be nearly 2^32 ms and expire a session that just
     * spoke). */
    const unsigned int elapsed = static_cast<int>(now - last) < 0 ? 0 : now - last;
    const unsigned int limit = static_cast<unsigned int>(m_session->getTimeout());
    const bool activated = m_session->isActivated();
    // 0 stands for no deadline: an activated session has none, and pastDeadline below tests for
    // it.
    const unsigned int deadline = activated ? 0 : m_session->getActivationDeadline();
    const unsigned int created = m_session->getCreatedTick();
    // Counted from the creation and not from the last activity, so requests sent without an
    // activation do not push the deadline back.
    const bool pastDeadline = deadline != 0 && now - created >= deadline;
    /* A request still being served is no silence of the client: the check
     * comes back a timeout later, and once the request ends its answer's
     * stamp starts the silence. Parked Publish calls are not counted, so a
     * client gone with Publish calls left still expires. */
    if (elapsed >= limit && !pastDeadline && m_session->getRequestsInService() != 0) {
        setStartTick(now);
        // RetryInterval is the floor, so that a timeout of 0 or of a few milliseconds does not
        // bring the check back at once, over and over, while the request runs.
        setDueTick(now + (limit > RetryInterval ? limit : RetryInterval));
        setPeriodic(true);
        return;
    }
    if (elapsed < limit && !pastDeadline) {
        // The earlier of the two ends is the next due tick, both taken as distances from now.
        // Created at 1000 with a deadline of 10000, last heard at 5000 with a timeout of 30000,
        // and now 6000: the distances are 5000 and 29000, so the check is due at 11000. Neither
        // distance is negative here, as neither end has been reached.
        if (deadline != 0 && created + deadline - now < last + limit - now) {
            setStartTick(created);
            setDueTick(created + deadline);
        } else {
            setStartTick(last);
            setDueTick(last + limit);
        }
        setPeriodic(true);
        return;
    }
    // A session whose last reference is going stays to its destructor, which takes this action out.
    if (m_session->getRefCount() <= 0) {
        setPeriodic(false);
        return;
    }
    if (pastDeadline && elapsed < limit)
        SESSION_LOG(Warning, "Scheduling the session close. Session was not activated within " << deadline << " ms");
    else
        SESSION_LOG(Warning, "Scheduling the session close. Session has expired");
    // The item carries the stamp and the activation state this decision rests on, so that it can
    // tell later whether the session was used in between.
    SessionCloseWorkItem* item = new (std::nothrow) SessionCloseWorkItem(m_session, last, activated);
    const tagEnumStatusCode status = item == nullptr ? QxStatus(OpcUa_BadOutOfMemory) : pushWorkItem(item);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Fatal, "Failed to schedule session close action: " << QxGetEnumStatusCodeString(status));
        // An item that was not taken still belongs to this method. The pointer is null when the
        // allocation failed, which delete accepts.
        delete item;
        // The session must not stay open for good: try again at the next check.
        const unsigned int retry = limit > RetryInterval ? limit : RetryInterval;
        setStartTick(now);
        setDueTick(now + retry);
        setPeriodic(true);
        return;
    }
    // From here the item has the decision. If it finds that the session was used, it starts this
    // check again through startTimeoutAction.
    setPeriodic(false);
}

// ------------------------------------------------------------ SessionCloseWorkItem

SessionCloseWorkItem::SessionCloseWorkItem(QxServerSession* session, unsigned int lastActivity, bool activated)
    : m_session(session), m_lastActivity(lastActivity), m_activated(activated) {
    setName("SessionClose");
}

SessionCloseWorkItem::~SessionCloseWorkItem() {}

// Decides again under the session lock what the check decided without it. Several items for one
// session do no harm: once a deletion has marked the session, the next item returns at once.
void SessionCloseWorkItem::execute() {
    if (m_session.isNull()) return;
    // Declared outside the block because it is made inside the session lock but started after it:
    // the deletion should not run within this hold.
    KwCmnPointer<QxServerDeleteSessionTransaction> transaction;
    {
        SyncLock guard(m_session->getSessionLock());
        if (m_session->isScheduledForRemoval()) return;
        /* The check that queued this item read the session without its lock,
         * and the worker may have run other items since: an activation, or a
         * request to an activated session, that came in meanwhile was
         * answered Good, and the session must not go from under the client
         * that was told so; a request still in service counts as well (an
         * activation under way). A session never activated is not kept by
         * other requests (refused activations among them): its deadline
         * holds. Its check starts again (the scheduler's lock, the lifetime
         * lock, comes after the session's). */
        const bool used =
            m_activated ? m_session->getLastActivityTick() != m_lastActivity : m_session->isActivated();
        // For an activated session, any change of the stamp counts as use: 500 at the check and
        // 800 now keeps it. A session not activated at the check is kept only when it is activated
        // by now or a request is in service.
        if (used || m_session->getRequestsInService() != 0) {
            const unsigned int number = m_session->getSessionNumberUnlocked();
            if (QxStatusIsBad(m_session->startTimeoutAction()))
                SESSION_LOG(Error, "The session " << number << " was used after its timeout's check; its timeout "
                                                                  "cannot be watched again");
            else
                SESSION_LOG(Info, "The session " << number << " was used after its timeout's check; it stays");
            return;
        }
        // Copied here because the id goes both to the diagnostics and into the log record.
        const NodeIdStruct sessionId = m_session->getSessionId();
        KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
        if (!diagnostics.isNull()) diagnostics->onSessionTimedOut(sessionId);
        SESSION_LOG(Info, "Session has expired. Closing session, id = " << sessionId.getNumeric());
        transaction = new (std::nothrow) QxServerDeleteSessionTransaction(m_session.get(), true, nullptr);
    }
    if (transaction.isNull()) {
        SESSION_LOG(Error, "Could not create the deletion of the expired session");
        return;
    }
    transaction->start();
}

// Answers true only when a deletion was started. It answers false when the session is being
// removed already, when onlyIfNeverActivated is set and the session is activated, or when there is
// no memory for the transaction. The flags are read and the transaction is made in one hold of the
// session lock; the start comes after it.
bool QxServerSession::closeInternally(bool onlyIfNeverActivated) {
    KwCmnPointer<QxServerDeleteSessionTransaction> deletion;
    {
        SyncLock guard(m_sessionSync);
        if (m_scheduledForRemoval.load() || (onlyIfNeverActivated && m_activated.load())) return false;
        deletion = new (std::nothrow) QxServerDeleteSessionTransaction(this, true, nullptr);
    }
    if (deletion.isNull()) {
        SESSION_LOG(Error, "Could not create the deletion of the session " << getSessionNumberUnlocked());
        return false;
    }
    deletion->start();
    return true;
}

// ------------------------------------------------------------ life cycle

QxServerSession::QxServerSession() { construct(); }

QxServerSession::QxServerSession(void* twinHandle) : ApiObject(twinHandle) { construct(); }

std::atomic<long long> QxServerSession::s_instanceCount{0};

// Both constructors come through here. The pointers must be null before init runs, because init
// deletes the two queues before it makes new ones, and makes a timeout action only where there is
// none.
void QxServerSession::construct() {
    ++s_instanceCount;
    m_activated = false;
    m_scheduledForRemoval = false;
    m_revisionOfParametersEnabled = false;
    m_timeout = 0;
    m_lastActivityTick = 0;
    m_secureChannelId = 0;
    m_timeoutAction = nullptr;
    m_messageSecurityMode = 0;
    m_userGroupIndex = 0;
    m_firstOpenRequest = nullptr;
    m_lastOpenRequest = nullptr;
    // Without memory the session has no counts of its own: its requests are counted under the diagnostics' lock.
    try {
        m_requestCounts = std::make_shared<QxSessionRequestCounts>();
    } catch (...) {
        m_requestCounts = nullptr;
    }
    m_openRequestCount = 0;
    m_publishRequestQueue = nullptr;
    m_retransmissionQueue = nullptr;
    m_maxResponseMessageSize = 0;
    init();
}

void QxServerSession::init() {
    {
        SyncLock guard(m_sessionSync);
        // Number 0 holds until setSessionNumber gives the real one. The atomic view is stored in
        // the same hold as the id, here and there, so the two agree for anyone who takes the
        // session lock.
        m_sessionId.setNumeric_API(QxServerNodeIdManager::getOstrikNamespaceIndex(), 0);
        m_sessionNumberView.store(0);
    }
    m_activated = false;
    m_scheduledForRemoval = false;
    m_timeout = 0;
    m_lastActivityTick = 0;
    if (m_timeoutAction == nullptr) m_timeoutAction = new (std::nothrow) SessionTimeoutAction(this);
    m_userGroupIndex = 0;
    unsigned int piped = cDefaultPipedPublishRequests;
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    if (application.isNull()) {
        SESSION_LOG(Error, "Could not access the Application instance");
    } else {
        piped = application->getMaxPipedPublishRequests();
        // At least one, so that neither queue below is made for 0 requests.
        if (piped < 1) piped = 1;
    }
    delete m_publishRequestQueue;
    delete m_retransmissionQueue;
    m_publishRequestQueue = new (std::nothrow) PublishRequestQueue(piped);
    // Twice the depth of the Publish queue: the default of 5 gives 10. Without memory either
    // pointer is null.
    m_retransmissionQueue = new (std::nothrow) NotificationMessageRetransmissionQueue(piped * 2);
    m_retransmissionBytesWarned = false;
    m_revisionOfParametersEnabled = false;
}

// Empties the session of its subscriptions, queues and late messages. It may run more than once,
// as close calls it and the destructor calls it again: the second run finds an empty map and null
// queues.
void QxServerSession::clear() {
    releaseAllSubscriptions();
    PublishRequestQueue* queue = nullptr;
    NotificationMessageRetransmissionQueue* retransmission = nullptr;
    {
        SyncLock guard(m_sessionSync);
        // Taken out of the members first and deleted later, so whoever gets the session lock in
        // between finds null and not a queue that is being destroyed.
        queue = m_publishRequestQueue;
        retransmission = m_retransmissionQueue;
        m_publishRequestQueue = nullptr;
        m_retransmissionQueue = nullptr;
    }
    {
        // Both locks are needed here, the session lock before the lifetime lock as everywhere
        // else; the other way round could deadlock with a thread that holds the session lock and
        // waits for the lifetime lock.
        SyncLock guard(m_sessionSync);
        SyncLock lifetime(s_LifeTimeSemaphore);
        dropLateMessages();
    }
    // Parked Publish requests are answered with BadNoSubscription here.
    delete queue;
    delete retransmission;
}

QxServerSession::~QxServerSession() {
    clear();
    // The exchange leaves null behind, so the account setClientPeerInfo installed is released
    // once.
    OpcUa_PeerQueue* peer = m_peerQueue.exchange(nullptr, std::memory_order_acq_rel);
    OpcUa_PeerQueue_Release(&peer);
    // releaseMemory has had the scheduler let go of the action by now; deleted while still
    // scheduled, it would be run after its end.
    delete m_timeoutAction;
    m_timeoutAction = nullptr;
    --s_instanceCount;
    SyncLock guard(m_sessionSync);
    m_registeredNodes.clear();
    m_registrationCounts.clear();
}

// Runs when the reference count has reached 0. Under the lifetime lock it looks at the count again
// and takes the timeout action out, so that no check starts on a session about to be destroyed.
// The deletion itself follows after the lock is released, since the destructor takes the session
// lock, which comes before the lifetime lock.
void QxServerSession::releaseMemory() const {
    {
        SyncLock guard(s_LifeTimeSemaphore);
        // A timeout check took a reference after the count reached 0: that holder deletes later.
        if (getRefCount() != 0) return;
        Scheduler::Ref scheduler = Scheduler::acquire();
        if (scheduler != nullptr && m_timeoutAction != nullptr) scheduler->removeAction(m_timeoutAction);
    }
    ApiObject::releaseMemory();
}

tagEnumApiClassType QxServerSession::getApiObjectType() const { return ApiClassType_ServerSession; }

bool QxServerSession::isOfType(tagEnumApiClassType type) const { return type == ApiClassType_ServerSession; }

// ------------------------------------------------------------ description

void QxServerSession::setName(const std::string& name) {
    SyncLock guard(m_sessionSync);
    // An empty name is replaced by one made from the session number: number 42 gives "ID 42". The
    // number must therefore be set before, or the name becomes "ID 0".
    m_name = name.empty() ? "ID " + std::to_string(m_sessionId.getNumeric()) : name;
    // Changed in the same hold as m_name, so the escaped form of limited length used for logging
    // belongs to the current name.
    m_logName = NaltoUtil::boundedEscapedText(m_name, NaltoUtil::cLoggedPeerText);
}

std::string QxServerSession::getName() {
    SyncLock guard(m_sessionSync);
    return m_name;
}

std::string QxServerSession::getName_API() { return getName(); }

void QxServerSession::setClientPeerInfo(const std::string& info) {
    {
        // The text and the address taken from it are replaced in one hold. The address is also
        // stored atomically, so that admitPeerRecord and peerRecordOrigin can read it without the
        // session lock; a reader keeps the string it loaded even when a new one is stored
        // meanwhile.
        SyncLock guard(m_sessionSync);
        m_clientPeerInfo = info;
        std::atomic_store(&m_peerAddress,
                          std::make_shared<const std::string>(NaltoUtil::PeerRecordGates::addressOf(info)));
    }
    /* The first address named keeps the account: a call under way may hold
     * it until its answer, and it lives as long as the session. */
    OpcUa_PeerQueue* account = OpcUa_PeerQueue_Acquire(info.c_str());
    OpcUa_PeerQueue* none = nullptr;
    // The exchange succeeds only while the pointer is null. Of two calls the first installs its
    // account, and the second gives back the reference it acquired. Nothing changes when no
    // account was acquired.
    if (account != nullptr && !m_peerQueue.compare_exchange_strong(none, account, std::memory_order_acq_rel))
        OpcUa_PeerQueue_Release(&account);
}

std::string QxServerSession::getClientPeerInfo_API() {
    SyncLock guard(m_sessionSync);
    return m_clientPeerInfo;
}

void QxServerSession::setPreferredLocales(const std::vector<std::string>& locales) {
    SyncLock guard(m_sessionSync);
    m_preferredLocales = locales;
    // Set after the list, in the same hold, and cleared again by an empty list.
    m_hasPreferredLocales.store(!m_preferredLocales.empty(), std::memory_order_release);
}

std::vector<std::string> QxServerSession::getPreferredLocales() {
    // A session without preferred locales is answered from the flag alone, without the session
    // lock.
    if (!m_hasPreferredLocales.load(std::memory_order_acquire)) return {};
    SyncLock guard(m_sessionSync);
    return m_preferredLocales;
}

// The caller receives copies and owns them: the array and each text are separate allocations. An
// empty list answers Good with 0 and null, and the two outputs are set only when all the copies
// are made.
tagEnumStatusCode QxServerSession::getPreferredLocales_API(unsigned int& count, char**& array) {
    count = 0;
    array = nullptr;
    SyncLock guard(m_sessionSync);
    if (m_preferredLocales.empty()) return QxStatus(OpcUa_Good);
    char** texts = static_cast<char**>(QxAllocateMemoryInitialized(m_preferredLocales.size() * sizeof(char*)));
    if (texts == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < m_preferredLocales.size(); ++i) {
        const std::string& locale = m_preferredLocales[i];
        texts[i] = static_cast<char*>(QxAllocateMemory(locale.size() + 1));
        if (texts[i] == nullptr) {
            // Gives back the texts copied before the one that failed. With the failure at index 2,
            // texts 0 and 1 go and then the array.
            for (size_t j = 0; j < i; ++j) QxFreeMemory(texts[j]);
            QxFreeMemory(texts);
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        memcpy(texts[i], locale.c_str(), locale.size() + 1);
    }
    count = static_cast<unsigned int>(m_preferredLocales.size());
    array = texts;
    return QxStatus(OpcUa_Good);
}

// Only a user-name token gives an id. Another kind of token, one that cannot be read as a user
// name, or one without a name gives the empty string.
std::string QxServerSession::getUserClientId_API() {
    SyncLock guard(m_sessionSync);
    if (m_userIdentityToken.getType() != UserIdentityTokenStruct::UserName) return std::string();
    UserNameIdentityTokenStruct token;
    if (QxStatusIsBad(m_userIdentityToken.getUserNameIdentityToken(token)) || token.m_userName == nullptr)
        return std::string();
    return token.m_userName;
}

std::string QxServerSession::getSecurityPolicy_API() {
    SyncLock guard(m_sessionSync);
    return m_securityPolicyUri;
}

void QxServerSession::setSecurityPolicy(const std::string& uri) {
    SyncLock guard(m_sessionSync);
    m_securityPolicyUri = uri;
}

// Accepted only while the revision of the parameters is enabled, else BadInvalidState. What is
// stored may differ from what was asked, as it is rounded up and clamped; a check already
// scheduled uses the new value when it next runs.
tagEnumStatusCode QxServerSession::setTimeout_API(double milliseconds) {
    if (!m_revisionOfParametersEnabled) return QxStatus(OpcUa_BadInvalidState);
    m_timeout = ClampTimeout(milliseconds);
    return QxStatus(OpcUa_Good);
}

double QxServerSession::reviseInitialTimeout(double requested) {
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    double value = requested;
    if (!application.isNull()) {
        const double minimum = application->getMinSessionTimeout_API();
        const double maximum = application->getMaxSessionTimeout_API();
        // NaN is tested by itself because it does not compare as less than the minimum. With a
        // minimum of 10000 and a maximum of 60000, a request of 5000 gives 10000 and one of 99000
        // gives 60000. The maximum is applied last, so it wins if the two settings contradict each
        // other. Without an application only ClampTimeout bounds the value.
        if (std::isnan(value) || value < minimum) value = minimum;
        if (value > maximum) value = maximum;
    }
    m_timeout = ClampTimeout(value);
    return m_timeout.load();
}

void QxServerSession::setSessionNumber(unsigned int number) {
    SyncLock guard(m_sessionSync);
    m_sessionId.setNumeric_API(QxServerNodeIdManager::getOstrikNamespaceIndex(), number);
    m_sessionNumberView.store(number);
}

NodeIdStruct QxServerSession::getSessionId() {
    SyncLock guard(m_sessionSync);
    return m_sessionId;
}

// Decides whether a log record about this peer may be written now. With a known address the gates
// kept by address decide; without one the session's own gate does, under the same count and
// interval.
PeerRecordGate::Verdict QxServerSession::admitPeerRecord(PeerRecordGate::Kind kind) {
    const std::shared_ptr<const std::string> address = std::atomic_load(&m_peerAddress);
    if (address != nullptr && !address->empty()) return NaltoUtil::PeerRecordGates::admit(*address, kind);
    return m_peerRecords.admit(kind, NaltoUtil::Timer::currentTickCount(), NaltoUtil::PeerRecordGates::count(),
                               NaltoUtil::PeerRecordGates::intervalMs());
}

// Follows the same choice as admitPeerRecord, so a record names what it was counted against: the
// address, or the session number when there is no address.
std::string QxServerSession::peerRecordOrigin() const {
    const std::shared_ptr<const std::string> address = std::atomic_load(&m_peerAddress);
    if (address != nullptr && !address->empty()) return "from " + *address;
    return "of the session " + std::to_string(getSessionNumberUnlocked());
}
unsigned int QxServerSession::getSessionNumber() {
    SyncLock guard(m_sessionSync);
    return m_sessionId.getNumeric();
}

void QxServerSession::setAuthenticationToken(const NodeIdStruct& token) {
    SyncLock guard(m_sessionSync);
    m_authenticationToken.set(token);
}

NodeIdStruct QxServerSession::getAuthenticationToken() {
    SyncLock guard(m_sessionSync);
    return m_authenticationToken;
}

bool QxServerSession::isAuthenticationToken(const OpcUa_NodeId& token) {
    SyncLock guard(m_sessionSync);
    return isRegisteredAuthenticationToken(token);
}

// Takes no lock: the caller must keep the token from changing, as isAuthenticationToken does by
// holding the session lock.
bool QxServerSession::isRegisteredAuthenticationToken(const OpcUa_NodeId& token) const {
    const ByteStringStruct* own = m_authenticationToken.getOpaque();
    const OpcUa_ByteString& bytes = token.Identifier.ByteString;
    if (token.IdentifierType == OpcUa_IdentifierType_Opaque && own != nullptr && bytes.Data != nullptr &&
        bytes.Length >= 0) {
        // The usual opaque token is compared in place, without a copy of the presented bytes. The
        // length is signed in the stack's structure and was tested before this cast, since -1
        // would turn into a huge number. Two empty tokens match without a call of memcmp.
        const unsigned int length = static_cast<unsigned int>(bytes.Length);
        return token.NamespaceIndex == m_authenticationToken.getNamespaceIndex() && length == own->getLength() &&
               (length == 0 || memcmp(bytes.Data, own->getData(), length) == 0);
    }
    // Another kind of id, or one without bytes, is converted and compared as a whole. One that
    // cannot be converted matches nothing.
    NodeIdStruct presented;
    if (QxStatusIsBad(presented.set(token))) return false;
    return presented == m_authenticationToken;
}

void QxServerSession::setClientDescription(const ApplicationDescriptionStruct& description) {
    SyncLock guard(m_sessionSync);
    m_clientDescription.set(description);
}

void QxServerSession::setClientCertificate(const ByteStringStruct& certificate) {
    SyncLock guard(m_sessionSync);
    m_clientCertificate.set(certificate);
}

ByteStringStruct QxServerSession::getClientCertificate() {
    SyncLock guard(m_sessionSync);
    return m_clientCertificate;
}

ApplicationDescriptionStruct QxServerSession::getClientDescription() {
    SyncLock guard(m_sessionSync);
    return m_clientDescription;
}

void QxServerSession::setClientNonce(const ByteStringStruct& nonce) {
    SyncLock guard(m_sessionSync);
    m_clientNonce.set(nonce);
}

ByteStringStruct QxServerSession::getClientNonce() {
    SyncLock guard(m_sessionSync);
    return m_clientNonce;
}

void QxServerSession::setServerNonce(const ByteStringStruct& nonce) {
    SyncLock guard(m_sessionSync);
    m_serverNonce.set(nonce);
}

ByteStringStruct QxServerSession::getServerNonce() {
    SyncLock guard(m_sessionSync);
    return m_serverNonce;
}

void QxServerSession::setServerUri(const std::string& uri) {
    SyncLock guard(m_sessionSync);
    m_serverUri = uri;
}

void QxServerSession::setEndpointUrl(const std::string& url) {
    SyncLock guard(m_sessionSync);
    m_endpointUrl = url;
}

void QxServerSession::setUserIdentityToken(const UserIdentityTokenStruct& token) {
    SyncLock guard(m_sessionSync);
    m_userIdentityToken.set(token);
}

// Stores as setUserIdentityToken does, but answers the status of the copy, for a caller that must
// not go on with a token that was not stored.
tagEnumStatusCode QxServerSession::storeUserIdentityToken(const UserIdentityTokenStruct& token) {
    SyncLock guard(m_sessionSync);
    return m_userIdentityToken.set(token);
}

UserIdentityTokenStruct QxServerSession::getUserIdentityToken() {
    SyncLock guard(m_sessionSync);
    return m_userIdentityToken;
}

// Only a stamp is stored; the scheduled check is not moved. With a timeout of 30000 and the check
// set at 0, a request at 20000 leaves the check due at 30000, where it finds 10000 elapsed and
// makes itself due at 50000. So a request costs no access to the scheduler.
void QxServerSession::updateLastActivity() { m_lastActivityTick = NaltoUtil::Timer::currentTickCount(); }

KwCmnPointer<QxServerEndpoint> QxServerSession::getEndpoint() {
    /* Asked under the lifetime lock (a monitored item checks its
     * subscription's endpoint), which comes after the session lock: the link
     * has a leaf lock of its own so that the session lock is not needed. */
    std::lock_guard<std::mutex> guard(m_endpointLock);
    return m_endpoint;
}

// setEndpoint changes the link while it holds both the session lock and the link's own lock, so a
// thread that holds either one may read it.
bool QxServerSession::hasEndpoint() {
    // Each item of a CreateMonitoredItems call asks, under the session lock its begin holds.
    if (m_sessionSync.isOwnedByCurrentThread()) return !m_endpoint.isNull();
    std::lock_guard<std::mutex> guard(m_endpointLock);
    return !m_endpoint.isNull();
}

// Attaches or detaches the endpoint and reports the change to the diagnostics. What the report
// needs is copied in one hold of the session lock, so the values belong together, and the
// diagnostics are called after the hold. The description, URLs, name and certificate must
// therefore be set before the first endpoint is attached, or the report goes out without them.
void QxServerSession::setEndpoint(QxServerEndpoint* endpoint) {
    NodeIdStruct sessionId;
    std::string name, serverUri, endpointUrl, policy;
    ApplicationDescriptionStruct client;
    ByteStringStruct certificate;
    double timeout = 0;
    unsigned int maxResponse = 0, mode = 0, tick = 0;
    bool hadEndpoint = false;
    KwCmnPointer<QxServerEndpoint> previous;
    {
        SyncLock guard(m_sessionSync);
        tick = NaltoUtil::Timer::currentTickCount();
        m_lastActivityTick = tick;
        sessionId.set(m_sessionId);
        name = m_name;
        client.set(m_clientDescription);
        serverUri = m_serverUri;
        endpointUrl = m_endpointUrl;
        timeout = m_timeout.load();
        maxResponse = m_maxResponseMessageSize.load();
        mode = m_messageSecurityMode.load();
        policy = m_securityPolicyUri;
        certificate.set(m_clientCertificate);
        // Keeps the old endpoint alive until this method returns, so that replacing the link
        // cannot destroy it while the two locks are held.
        previous = m_endpoint;
        hadEndpoint = !m_endpoint.isNull();
        std::lock_guard<std::mutex> link(m_endpointLock);
        m_endpoint = endpoint;
    }
    // Setting the same endpoint again does no more than renew the activity stamp.
    if (previous.get() == endpoint) return;
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    if (diagnostics.isNull()) return;
    // From no endpoint to one is a creation, from one to none is a close. Moving from one endpoint
    // to another reports neither.
    if (!hadEndpoint && endpoint != nullptr) {
        // Judged by the first letter alone: a URL with the scheme https gives HTTPS, while
        // opc.tcp, or an empty URL, gives TCP.
        const bool https = !endpointUrl.empty() && (endpointUrl[0] == 'h' || endpointUrl[0] == 'H');
        diagnostics->onSessionCreated(sessionId, name, client, serverUri, endpointUrl, timeout, maxResponse,
                                      "UA Binary", https ? "HTTPS" : "TCP", mode, policy, certificate, tick);
        // Comes after the creation is reported, because the counts are attached to the record of
        // that session id.
        diagnostics->attachRequestCounts(sessionId, shareRequestCounts());
    } else if (hadEndpoint && endpoint == nullptr) {
        diagnostics->onSessionClosed(sessionId);
    }
}

tagEnumStatusCode QxServerSession::startTimeoutAction() {
    if (m_timeoutAction == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // Held across the add; none is made here: without one the application is not (or no longer) running.
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "The session's timeout cannot be watched: there is no scheduler");
        return QxStatus(OpcUa_BadInvalidState);
    }
    // Start and due tick are set together under the lifetime lock. The first check comes after the
    // timeout, or after the activation deadline when the session is not activated and the deadline
    // is shorter: a timeout of 60000 and a deadline of 10000 give a check after 10000. The action
    // goes to the scheduler only when this hold has ended.
    const unsigned int now = NaltoUtil::Timer::currentTickCount();
    {
        SyncLock guard(s_LifeTimeSemaphore);
        m_timeoutAction->setStartTick(now);
        unsigned int first = static_cast<unsigned int>(m_timeout.load());
        const unsigned int deadline = m_activated.load() ? 0 : m_activationDeadline.load();
        if (deadline != 0 && deadline < first) first = deadline;
        m_timeoutAction->setDueTick(now + first);
        m_timeoutAction->setPeriodic(true);
    }
    return scheduler->addAction(m_timeoutAction);
}

// ------------------------------------------------------------ subscriptions

tagEnumStatusCode QxServerSession::addSubscription(QxServerSubscription* subscription, bool placeReserved) {
    if (subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NodeIdStruct sessionId;
    {
        SyncLock guard(m_sessionSync);
        const unsigned int id = subscription->getSubscriptionId();
        // An id already in use is refused and the subscription filed under it stays.
        if (m_subscriptions.count(id) != 0) {
            SESSION_LOG(Error, "A subscription with that ID already exists, id = " << id);
            return QxStatus(OpcUa_BadInternalError);
        }
        // The entry allocates and may throw; the exception must not leave this method. A reserved
        // place is then still counted, and the caller gives it back with releaseSubscriptionPlace.
        try {
            m_subscriptions.emplace(id, KwCmnPointer<QxServerSubscription>(subscription));
        } catch (...) {
            SESSION_LOG(Error, "Failed to insert subscription in map.");
            return QxStatus(OpcUa_BadInternalError);
        }
        // The entry holds the reserved place now, in the same hold: the count never sees it twice or not at all.
        if (placeReserved && m_subscriptionsBeingCreated > 0) --m_subscriptionsBeingCreated;
        sessionId.set(m_sessionId);
    }
    // The diagnostics are called after the session lock is released, with the id copied inside it.
    // The subscription must be reported before its publish counts are attached, as they belong to
    // the record the report makes.
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    if (!diagnostics.isNull())
        diagnostics->onSubscriptionCreated(sessionId, subscription->getSubscriptionId(), subscription->getPriority(),
                                           subscription->getPublishingInterval_API(),
                                           subscription->getMaxKeepAliveCount_API(),
                                           subscription->getMaxLifetimeCount_API(),
                                           subscription->getMaxNotificationsPerPublish_API(),
                                           subscription->getPublishingEnabled_API());
    // The subscription counts its publishing into a block its record shares, without the diagnostics' lock.
    if (!diagnostics.isNull())
        subscription->setPublishCounts(
            diagnostics->attachPublishCounts(sessionId, subscription->getSubscriptionId()));
    return QxStatus(OpcUa_Good);
}

KwCmnPointer<QxServerSubscription> QxServerSession::getSubscription(unsigned int id) {
    // Read under the session lock: the map changes on other threads.
    SyncLock guard(m_sessionSync);
    const auto found = m_subscriptions.find(id);
    return found != m_subscriptions.end() ? found->second : KwCmnPointer<QxServerSubscription>();
}

// The array belongs to the caller, and each pointer in it carries a reference the caller must
// release. The references are added under the session lock, so no subscription can go away between
// the reading of the map and the return.
tagEnumStatusCode QxServerSession::getSubscriptions_API(unsigned int& count, QxServerSubscription**& array) {
    count = 0;
    array = nullptr;
    SyncLock guard(m_sessionSync);
    if (m_subscriptions.empty()) return QxStatus(OpcUa_Good);
    QxServerSubscription** entries =
        static_cast<QxServerSubscription**>(QxAllocateMemory(m_subscriptions.size() * sizeof(QxServerSubscription*)));
    if (entries == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    size_t i = 0;
    for (const auto& entry : m_subscriptions) {
        entry.second->addRef();
        entries[i++] = entry.second.get();
    }
    count = static_cast<unsigned int>(i);
    array = entries;
    return QxStatus(OpcUa_Good);
}

bool QxServerSession::reserveSubscriptionPlace(unsigned int limit) {
    SyncLock guard(m_sessionSync);
    // Subscriptions still being created count as well: with a limit of 10, 8 existing and 2 under
    // way, the answer is false. Otherwise two calls could both take the last place.
    if (m_subscriptions.size() + m_subscriptionsBeingCreated >= limit) return false;
    ++m_subscriptionsBeingCreated;
    return true;
}

// For a creation that came to nothing; a successful one hands its place over in addSubscription.
// The test keeps the unsigned count from wrapping below 0.
void QxServerSession::releaseSubscriptionPlace() {
    SyncLock guard(m_sessionSync);
    if (m_subscriptionsBeingCreated > 0) --m_subscriptionsBeingCreated;
}

size_t QxServerSession::getSubscriptionCount() {
    SyncLock guard(m_sessionSync);
    return m_subscriptions.size();
}

void QxServerSession::releaseAllSubscriptions() {
    std::map<unsigned int, KwCmnPointer<QxServerSubscription>> subscriptions;
    NodeIdStruct sessionId;
    {
        SyncLock guard(m_sessionSync);
        // The swap empties the map in one step. The subscriptions are stopped after this hold, and
        // the local map keeps them alive until the method returns.
        subscriptions.swap(m_subscriptions);
        sessionId.set(m_sessionId);
    }
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    for (auto& entry : subscriptions) {
        // Stopped before it loses its session, so that it is not still publishing when the session
        // is gone.
        entry.second->stopPublishing();
        entry.second->setSession(nullptr);
        if (!diagnostics.isNull()) diagnostics->onSubscriptionRemoved(sessionId, entry.first);
    }
}

// ------------------------------------------------------------ continuation points

QxServerSession::ContinuationPointGroup* QxServerSession::groupOf(unsigned int kind) {
    // The three history kinds share one group, and with it one count and one sum of bytes. An
    // unknown kind gives null.
    switch (kind) {
        case QxServerContinuationPoint::Browse:
            return &m_browsePoints;
        case QxServerContinuationPoint::Query:
            return &m_queryPoints;
        case QxServerContinuationPoint::HistoryReadRaw:
        case QxServerContinuationPoint::HistoryReadProcessed:
        case QxServerContinuationPoint::HistoryReadEvent:
            return &m_historyPoints;
        default:
            return nullptr;
    }
}

// Asks the application each time, so a changed setting applies from the next point on. Every kind
// other than Browse and Query gets the history limit; addContinuationPoint has turned unknown
// kinds away through groupOf before it asks.
unsigned int QxServerSession::limitOf(unsigned int kind) {
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    if (kind == QxServerContinuationPoint::Browse)
        return application.isNull() ? QxApplication::cMaxBrowseContinuationPoints
                                    : application->getMaxBrowseContinuationPoints_API();
    if (kind == QxServerContinuationPoint::Query)
        return application.isNull() ? QxApplication::cMaxQueryContinuationPoints
                                    : application->getMaxQueryContinuationPoints_API();
    return application.isNull() ? QxApplication::cMaxHistoryContinuationPoints
                                : application->getMaxHistoryContinuationPoints_API();
}

// 0 means no limit on bytes, and addContinuationPoint then skips its byte checks. An unknown kind
// also gets 0.
unsigned long long QxServerSession::byteLimitOf(unsigned int kind) {
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    if (kind == QxServerContinuationPoint::Browse)
        return application.isNull() ? QxApplication::cDefaultMaxBrowseContinuationPointBytesPerSession
                                    : application->getMaxBrowseContinuationPointBytesPerSession_API();
    if (kind == QxServerContinuationPoint::Query)
        return application.isNull() ? QxApplication::cDefaultMaxQueryContinuationPointBytesPerSession
                                    : application->getMaxQueryContinuationPointBytesPerSession_API();
    if (kind != QxServerContinuationPoint::HistoryReadRaw && kind != QxServerContinuationPoint::HistoryReadProcessed &&
        kind != QxServerContinuationPoint::HistoryReadEvent)
        return 0;
    return application.isNull() ? QxApplication::cDefaultMaxHistoryContinuationPointBytesPerSession
                                : application->getMaxHistoryContinuationPointBytesPerSession_API();
}

// A point's charge enters and leaves its group's bytes with the point itself.
void QxServerSession::appendToGroup(ContinuationPointGroup& group, QxServerContinuationPoint* point) {
    // The charge must be set before the call, as it is added here. New points go to the end, so
    // the list runs from the oldest to the newest, and making room starts with the oldest.
    group.bytes += point->m_chargedBytes;
    point->m_pNext = nullptr;
    point->m_pPrevious = group.last;
    if (group.last != nullptr)
        group.last->m_pNext = point;
    else
        group.first = point;
    group.last = point;
    ++group.count;
}

// The point must be in this group, with the charge it was added with, or the count and the bytes
// go wrong. The charge is reset to 0 afterwards, so a point filed again must be given a new one
// first.
void QxServerSession::unlinkFromGroup(ContinuationPointGroup& group, QxServerContinuationPoint* point) {
    if (point->m_pPrevious != nullptr)
        point->m_pPrevious->m_pNext = point->m_pNext;
    else
        group.first = point->m_pNext;
    if (point->m_pNext != nullptr)
        point->m_pNext->m_pPrevious = point->m_pPrevious;
    else
        group.last = point->m_pPrevious;
    point->m_pNext = nullptr;
    point->m_pPrevious = nullptr;
    --group.count;
    group.bytes -= point->m_chargedBytes;
    point->m_chargedBytes = 0;
}

// Tells the application of the evicted points only after the other overload has released its
// locks, so the callback does not run under them.
tagEnumStatusCode QxServerSession::addContinuationPoint(QxServerContinuationPoint* point) {
    std::vector<KwCmnPointer<QxServerContinuationPoint>> evicted;
    const tagEnumStatusCode status = addContinuationPoint(point, evicted);
    for (const auto& removed : evicted) onContinuationPointRemoved(removed.get());
    return status;
}

tagEnumStatusCode QxServerSession::addContinuationPoint(QxServerContinuationPoint* point,
                                                        std::vector<KwCmnPointer<QxServerContinuationPoint>>& evicted) {
    if (point == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int kind = static_cast<unsigned int>(point->getType_API());
    const unsigned int id = point->getClientContinuationPoint();
    // Measured before any lock: a point measures only its context here (what it copied was measured when made).
    const unsigned long long bytes = point->getHeldBytes();
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        SyncLock guard(m_sessionSync);
        if (m_scheduledForRemoval) return QxStatus(OpcUa_BadInvalidState);
        SyncLock pointGuard(m_continuationPointSync);
        ContinuationPointGroup* group = groupOf(kind);
        if (group == nullptr) return QxStatus(OpcUa_BadNotImplemented);
        if (group->points.count(id) != 0) return QxStatus(OpcUa_BadInternalError);
        const unsigned long long byteLimit = byteLimitOf(kind);
        /* Room is made only when the idle points can free enough bytes: a
         * point that would not fit anyway leaves the others in place. */
        bool bytesFit = byteLimit == 0 || bytes <= byteLimit;
        // Take a limit of 1000, 900 held and a new point of 300. As 900 is above 700, room is
        // needed. With 250 of the held bytes idle, 650 would remain and the point fits; with only
        // 150 idle, 750 would remain, so it is refused and nothing is evicted.
        if (byteLimit != 0 && bytesFit && group->bytes > byteLimit - bytes) {
            unsigned long long idle = 0;
            for (QxServerContinuationPoint* p = group->first; p != nullptr; p = p->m_pNext)
                if (p->isClientContinuationPointValid()) idle += p->m_chargedBytes;
            bytesFit = group->bytes - idle <= byteLimit - bytes;
        }
        // Reads the group's bytes afresh at each call, so it turns false once enough points are
        // unlinked. It may be asked only where bytesFit holds: with bytes above the limit the
        // unsigned subtraction would wrap. The conditions below test bytesFit first for that
        // reason.
        const auto overBytes = [&] { return byteLimit != 0 && group->bytes > byteLimit - bytes; };
        // Room is made only from idle points: those handed to the client and not in use by a call.
        QxServerContinuationPoint* candidate = group->first;
        unsigned int limit = limitOf(kind);
        // Goes from the oldest point to the newest and stops as soon as a place and the bytes are
        // free. A limit of 0 evicts nothing, and the test after the loop then refuses the new
        // point.
        while (bytesFit && candidate != nullptr && limit > 0 && (group->count >= limit || overBytes())) {
            // Read before the eviction, which clears the candidate's links.
            QxServerContinuationPoint* next = candidate->m_pNext;
            if (candidate->isClientContinuationPointValid()) {
                const auto found = group->points.find(candidate->getClientContinuationPoint());
                if (found != group->points.end()) {
                    // The reference moves into evicted before the map entry goes. Without it the
                    // point could be destroyed here, and unlinkFromGroup would work on freed
                    // memory.
                    evicted.push_back(found->second);
                    group->points.erase(found);
                }
                unlinkFromGroup(*group, candidate);
            }
            candidate = next;
            limit = limitOf(kind);
        }
        if (group->count < limit && bytesFit && !overBytes()) {
            // The charge comes before appendToGroup, which adds it to the group. The map entry is
            // made before the list entry, so if it throws, the list, the count and the bytes are
            // still as they were.
            point->m_chargedBytes = bytes;
            group->points.emplace(id, KwCmnPointer<QxServerContinuationPoint>(point));
            appendToGroup(*group, point);
        } else {
            status = QxStatus(OpcUa_BadNoContinuationPoints);
            const bool browse = kind == QxServerContinuationPoint::Browse;
            const bool query = kind == QxServerContinuationPoint::Query;
            if (!bytesFit || overBytes())
                SESSION_LOG(Warning, "Continuation point of " << bytes << " bytes refused: the session's "
                                     << (browse ? "Browse" : query ? "Query" : "HistoryRead") << " points hold "
                                     << group->bytes << " bytes, at most Max"
                                     << (browse ? "Browse" : query ? "Query" : "History")
                                     << "ContinuationPointBytesPerSession (" << byteLimit << ")");
        }
    }
    // Done after the locks are released. Query points are left out here and in
    // onContinuationPointRemoved, so each registration has its counterpart there.
    if (!QxStatusIsBad(status) && kind != QxServerContinuationPoint::Query) point->registerApiObject();
    return status;
}

// Answers a counted pointer, so the point stays alive for the caller even if another thread
// removes it from the session meanwhile.
KwCmnPointer<QxServerContinuationPoint> QxServerSession::findContinuationPoint(unsigned int kind,
                                                                               unsigned int clientId) {
    SyncLock guard(m_continuationPointSync);
    ContinuationPointGroup* group = groupOf(kind);
    if (group == nullptr) return KwCmnPointer<QxServerContinuationPoint>();
    const auto found = group->points.find(clientId);
    if (found == group->points.end()) {
        SESSION_LOG(Error, "Could not find continuation point " << clientId);
        return KwCmnPointer<QxServerContinuationPoint>();
    }
    return found->second;
}

// Files a point again after a call used it: under a new client id, with a new charge and at the
// end of the list, which makes it the last candidate for eviction. The id the client held before
// finds nothing afterwards.
tagEnumStatusCode QxServerSession::updateContinuationPoint(QxServerContinuationPoint* point) {
    if (point == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int kind = static_cast<unsigned int>(point->getType_API());
    const unsigned long long bytes = point->getHeldBytes();
    SyncLock guard(m_continuationPointSync);
    ContinuationPointGroup* group = groupOf(kind);
    if (group == nullptr) return QxStatus(OpcUa_BadNotImplemented);
    if (kind == QxServerContinuationPoint::Query) return QxStatus(OpcUa_BadNotSupported);
    const auto found = group->points.find(point->getClientContinuationPoint());
    // The id alone is not enough: the entry must hold this very point, or another point filed
    // under the same id would be taken out.
    if (found == group->points.end() || found->second.get() != point)
        return QxStatus(OpcUa_BadContinuationPointInvalid);
    // Keeps the point alive between the erase and the new entry, as the map's reference may be the
    // last one.
    KwCmnPointer<QxServerContinuationPoint> held = found->second;
    group->points.erase(found);
    unlinkFromGroup(*group, point);
    // Must come between the two map operations: the old entry is found by the old id, and the new
    // one is filed under the new id.
    point->createNextClientContinuationPoint();
    point->m_chargedBytes = bytes;
    group->points.emplace(point->getClientContinuationPoint(), held);
    appendToGroup(*group, point);
    return QxStatus(OpcUa_Good);
}

// Answers BadContinuationPointInvalid when the point is not filed any more, so of two threads
// removing it only one notifies. The local reference keeps the point alive through the
// notification, which runs without the points' lock.
tagEnumStatusCode QxServerSession::removeContinuationPoint(QxServerContinuationPoint* point, bool notify) {
    if (point == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int kind = static_cast<unsigned int>(point->getType_API());
    if (kind > QxServerContinuationPoint::LastKind) return QxStatus(OpcUa_BadNotImplemented);
    KwCmnPointer<QxServerContinuationPoint> held;
    {
        SyncLock guard(m_continuationPointSync);
        ContinuationPointGroup* group = groupOf(kind);
        const auto found = group->points.find(point->getClientContinuationPoint());
        if (found == group->points.end() || found->second.get() != point)
            return QxStatus(OpcUa_BadContinuationPointInvalid);
        held = found->second;
        group->points.erase(found);
        unlinkFromGroup(*group, point);
    }
    if (notify) onContinuationPointRemoved(point);
    return QxStatus(OpcUa_Good);
}

// Hands the points over to the caller, who tells the application after releasing the locks, as
// close does. The whole space is reserved first, so the push_back calls in the loop allocate
// nothing.
void QxServerSession::removeAllContinuationPoints(std::vector<KwCmnPointer<QxServerContinuationPoint>>& removed) {
    SyncLock guard(m_continuationPointSync);
    removed.reserve(removed.size() + m_browsePoints.count + m_historyPoints.count + m_queryPoints.count);
    for (ContinuationPointGroup* group : {&m_browsePoints, &m_historyPoints, &m_queryPoints}) {
        while (group->first != nullptr) {
            QxServerContinuationPoint* point = group->first;
            const auto found = group->points.find(point->getClientContinuationPoint());
            if (found != group->points.end()) {
                removed.push_back(found->second);
                group->points.erase(found);
            }
            unlinkFromGroup(*group, point);
        }
        group->points.clear();
    }
}

// Must be called without the points' lock held by the caller's own block, as it runs application
// code. The point's registration as an API object ends only after the slot has returned.
void QxServerSession::onContinuationPointRemoved(QxServerContinuationPoint* point) {
    if (point == nullptr) return;
    const unsigned int kind = static_cast<unsigned int>(point->getType_API());
    if (kind == QxServerContinuationPoint::Query || kind > QxServerContinuationPoint::LastKind) return;
    const QxSSessionOnDeleteContinuationPointFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSSessionOnDeleteContinuationPoint);
    /* The slot only informs the application, which may not care (one on
     * the core classes, a flat one without continuation points of its own):
     * an empty slot is no fault, and only a Debug record says so. */
    if (slot != nullptr)
        slot(this, kind, point);
    else
        SESSION_LOG(Debug, "Invalid callback handle for m_QxSSessionOnDeleteContinuationPoint!");
    point->unregisterApiObject();
}

size_t QxServerSession::getContinuationPointCount(unsigned int kind) {
    SyncLock guard(m_continuationPointSync);
    ContinuationPointGroup* group = groupOf(kind);
    return group == nullptr ? 0 : static_cast<size_t>(group->count);
}

unsigned long long QxServerSession::getContinuationPointBytes(unsigned int kind) {
    SyncLock guard(m_continuationPointSync);
    ContinuationPointGroup* group = groupOf(kind);
    return group == nullptr ? 0 : group->bytes;
}

// ------------------------------------------------------------ registered nodes

bool QxServerSession::hasNode(const NodeIdStruct& id) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    return !root.isNull() && !root->getNodeInternal(&id).isNull();
}

// Registers the nodes that exist and copies each requested id to the output, the unknown ones too.
// With A registered already, a request for A, B, B and an unknown X returns four ids, adds three
// registrations and tells the application of B alone, once. The returned array belongs to the
// caller.
tagEnumStatusCode QxServerSession::registerNodes(unsigned int count, const NodeIdStruct* nodeIds,
                                                 NodeIdStruct*& registered) {
    registered = nullptr;
    const QxSSessionOnRegisterNodesFunction slot = QxServerCallback(s_QxServerCallbacks.m_QxSSessionOnRegisterNodes);
    if (count > 0 && nodeIds == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NodeIdStruct* output = nullptr;
    if (count > 0) {
        output = static_cast<NodeIdStruct*>(QxAllocateMemoryInitialized(static_cast<size_t>(count) * sizeof(NodeIdStruct)));
        if (output == nullptr) {
            if (slot == nullptr) SESSION_LOG(Error, "Invalid callback handle for m_QxSSessionOnRegisterNodes!");
            return QxStatus(OpcUa_BadOutOfMemory);
        }
    }
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    const unsigned long long limit = application.isNull() ? QxApplication::cDefaultMaxRegisteredNodesPerSession
                                                          : application->getMaxRegisteredNodesPerSession_API();
    std::vector<NodeIdStruct> added;
    {
        SyncLock guard(m_sessionSync);
        /* A closing session has ended its registrations already: one made now
         * would outlive the close without the application ever hearing it end. */
        if (m_scheduledForRemoval) {
            SESSION_LOG(Warning, "RegisterNodes refused: the session is closing");
            QxFreeMemory(output);
            return QxStatus(OpcUa_BadSessionClosed);
        }
        /* Every registration, a repeated one too, is held until it is
         * unregistered or the session closes: the whole request is refused
         * when the session would hold more than the limit. */
        if (limit != 0 && m_registrationCount + count > limit) {
            // The size of the request is what counts, unknown nodes included: with 98 held and a
            // limit of 100, a request of 3 is refused even if one of its nodes does not exist.
            SESSION_LOG(Error, "RegisterNodes refused: the session holds " << m_registrationCount
                                                                           << " registrations, " << count
                                                                           << " more would exceed its limit of "
                                                                           << limit);
            QxFreeMemory(output);
            return QxStatus(OpcUa_BadTooManyOperations);
        }
        for (unsigned int i = 0; i < count; ++i) {
            // The zero-filled entries are null numeric node ids.
            output[i].set(nodeIds[i]);
            if (!hasNode(nodeIds[i])) continue;
            const auto found = m_registrationCounts.find(nodeIds[i]);
            ++m_registrationCount;
            // A repeated registration only raises the node's count, and the application does not
            // hear of it again.
            if (found != m_registrationCounts.end()) {
                ++found->second;
                continue;
            }
            m_registeredNodes.emplace(nodeIds[i], nodeIds[i]);
            m_registrationCounts.emplace(nodeIds[i], 1u);
            added.push_back(nodeIds[i]);
        }
    }
    // Handed over before the slot is called, so the caller has the array to free whatever status
    // the slot answers.
    registered = output;
    if (slot == nullptr) {
        SESSION_LOG(Error, "Invalid callback handle for m_QxSSessionOnRegisterNodes!");
        return QxStatus(OpcUa_Good);
    }
    if (added.empty()) return QxStatus(OpcUa_Good);
    return QxStatus(slot(this, static_cast<unsigned int>(added.size()), added.data()));
}

// Counts registrations down and tells the application only of nodes whose last one ended. With A
// registered three times, a request for A and A leaves one and reports nothing. An id that is not
// registered is passed over without an error.
tagEnumStatusCode QxServerSession::unregisterNodes(unsigned int count, const NodeIdStruct* nodeIds) {
    if (count > 0 && nodeIds == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<NodeIdStruct> ended;
    {
        SyncLock guard(m_sessionSync);
        for (unsigned int i = 0; i < count; ++i) {
            const auto found = m_registrationCounts.find(nodeIds[i]);
            if (found == m_registrationCounts.end() || !hasNode(nodeIds[i])) continue;
            --m_registrationCount;
            if (--found->second > 0) continue;
            m_registrationCounts.erase(found);
            m_registeredNodes.erase(nodeIds[i]);
            ended.push_back(nodeIds[i]);
        }
    }
    const QxSSessionOnUnregisterNodesFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSSessionOnUnregisterNodes);
    if (slot == nullptr) {
        SESSION_LOG(Error, "Invalid callback handle for m_QxSSessionOnUnregisterNodes!");
        return QxStatus(OpcUa_Good);
    }
    if (ended.empty()) return QxStatus(OpcUa_Good);
    return QxStatus(slot(this, static_cast<unsigned int>(ended.size()), ended.data()));
}

size_t QxServerSession::getRegisteredNodeCount() {
    SyncLock guard(m_sessionSync);
    return m_registeredNodes.size();
}

unsigned long long QxServerSession::getRegistrationCount() {
    SyncLock guard(m_sessionSync);
    return m_registrationCount;
}

// ------------------------------------------------------------ open requests, cancel and close

namespace {
/* The session's two lists of open calls (the open-request list and the
 * Publish calls) run through the contexts' links from the newest (first)
 * to the oldest (last); each is changed under its own lock. */
void LinkNewest(ServerEndpointContext*& first, ServerEndpointContext*& last, ServerEndpointContext* context) {
    // The new context becomes the head. In an empty list it is the tail as well.
    context->m_previous = nullptr;
    context->m_next = first;
    if (first != nullptr)
        first->m_previous = context;
    else
        last = context;
    first = context;
}

// The context must be in this very list. A missing neighbour is taken to mean an end of the list,
// so unlinking a context that is in none would set both ends to null and lose the others. The
// callers test their flag first.
void Unlink(ServerEndpointContext*& first, ServerEndpointContext*& last, ServerEndpointContext* context) {
    if (context->m_previous != nullptr)
        context->m_previous->m_next = context->m_next;
    else
        first = context->m_next;
    if (context->m_next != nullptr)
        context->m_next->m_previous = context->m_previous;
    else
        last = context->m_previous;
    context->m_next = nullptr;
    context->m_previous = nullptr;
}
}  // namespace

// A context that is linked already is left as it is, so a repeated call neither links nor counts
// it twice.
void QxServerSession::onStartAsyncRequestProcessing(ServerEndpointContext* context) {
    if (context == nullptr) return;
    SyncLock guard(m_openRequestSync);
    if (context->m_linked) return;
    LinkNewest(m_firstOpenRequest, m_lastOpenRequest, context);
    context->m_linked = true;
    // Both lists draw from this one counter, which lets TakeOlder merge them by age. It is atomic
    // because each list has its own lock; relaxed order is enough, as only distinct, rising
    // numbers are needed.
    context->m_listingOrder = m_listingOrder.fetch_add(1, std::memory_order_relaxed);
    context->m_listed.store(true, std::memory_order_release);
    ++m_openRequestCount;
}

// Takes no lock: the caller holds the session lock, which guards the Publish list. The flag is set
// after the links and the order, so a thread that reads it with acquire sees them complete.
void QxServerSession::listPublishCall(ServerEndpointContext* context) {
    if (context == nullptr || context->isListedUnderSessionLock()) return;
    LinkNewest(m_firstPublishCall, m_lastPublishCall, context);
    context->m_listingOrder = m_listingOrder.fetch_add(1, std::memory_order_relaxed);
    context->m_listedUnderSessionLock.store(true, std::memory_order_release);
    ++m_publishCallCount;
}

void QxServerSession::unlistPublishCall(ServerEndpointContext* context) {
    if (context == nullptr || !context->isListedUnderSessionLock()) return;
    Unlink(m_firstPublishCall, m_lastPublishCall, context);
    --m_publishCallCount;
    // The last touch of the context: a thread that reads the flag as false may destroy it at once.
    // The release order makes the unlinking visible to that thread first.
    context->m_listedUnderSessionLock.store(false, std::memory_order_release);
}

// Does nothing for a context that is out of the list already, as when abortOpenRequests removed it
// before its own call ended.
void QxServerSession::onEndAsyncRequestProcessing(ServerEndpointContext* context) {
    if (context == nullptr) return;
    SyncLock guard(m_openRequestSync);
    if (!context->m_linked) return;
    Unlink(m_firstOpenRequest, m_lastOpenRequest, context);
    context->m_linked = false;
    --m_openRequestCount;
}

unsigned long long QxServerSession::getOpenRequestCount() {
    // Each count is guarded by its own lock; holding both makes the sum one of a single moment.
    SyncLock guard(m_sessionSync);
    SyncLock listGuard(m_openRequestSync);
    return m_openRequestCount + m_publishCallCount;
}

namespace {
/* The older of the two lists' oldest unvisited contexts (each list runs from
 * its tail, the oldest, to its head), moving that list's cursor on: both
 * lists walked as the one list of calls in the order they were listed. */
ServerEndpointContext* TakeOlder(ServerEndpointContext*& one, ServerEndpointContext*& other) {
    // A reference to the caller's cursor, so the step below moves the list the context came from.
    // Lists with the orders 3, 7 and 5 give 3, 5, 7 and then null, which ends the callers' loops.
    // The cursor moves on before the caller gets the context, so the caller may unlink it.
    ServerEndpointContext*& older =
        one == nullptr ? other
                       : (other == nullptr || one->m_listingOrder < other->m_listingOrder ? one : other);
    ServerEndpointContext* context = older;
    if (context != nullptr) older = context->m_previous;
    return context;
}
}  // namespace

// Several open calls may carry the same handle, and each of them is cancelled. When none matches,
// the answer is still Good with a count of 0. The contexts stay in their lists; only their answers
// are sent.
tagEnumStatusCode QxServerSession::cancelRequests(unsigned int requestHandle, unsigned int& count) {
    count = 0;
    SyncLock guard(m_sessionSync);
    SyncLock listGuard(m_openRequestSync);
    // From the oldest request to the newest, Publish calls among the others.
    ServerEndpointContext* listed = m_lastOpenRequest;
    ServerEndpointContext* publishing = m_lastPublishCall;
    while (ServerEndpointContext* context = TakeOlder(listed, publishing)) {
        if (context->m_requestHandle != requestHandle || !context->hasStackContext()) continue;
        // A call whose answer claimed its context meanwhile (without this lock) is answered, not cancelled.
        if (context->endResponseWithFault(QxStatus(OpcUa_BadRequestCancelledByClient))) ++count;
    }
    return QxStatus(OpcUa_Good);
}

// Only informs the application, and an empty slot is passed over. The text pointer belongs to
// auditEntryId and is good for the length of the call.
void QxServerSession::onTransactionCancelled(tagEnumStatusCode status, unsigned int requestHandle,
                                             const std::string& auditEntryId) {
    const QxSSessionOnRequestCancelledFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSSessionOnRequestCancelled);
    if (slot != nullptr) slot(this, static_cast<unsigned int>(status), requestHandle, auditEntryId.c_str());
}

// The request named by except keeps its stack context, so the one that closes the session can
// still be answered. Both locks are taken here although close holds them, which relies on the same
// thread being able to take them again.
void QxServerSession::abortOpenRequests(ServerEndpointContext* except) {
    SyncLock guard(m_sessionSync);
    SyncLock listGuard(m_openRequestSync);
    // From the oldest request to the newest, Publish calls among the others.
    ServerEndpointContext* listed = m_lastOpenRequest;
    ServerEndpointContext* publishing = m_lastPublishCall;
    while (ServerEndpointContext* context = TakeOlder(listed, publishing)) {
        if (context == except) continue;
        // Takes the call away from its context, so that no later answer can use it. It is null
        // when an answer has claimed it already; the context is then unlinked but no fault is
        // sent.
        void* call = context->takeStackContext();
        const tagEnumServiceType service = context->m_serviceType;
        void* const endpointHandle = context->m_endpointHandle;
        /* A Publish call's holder may destroy it as soon as it reads it
         * unlinked, without any lock: nothing of it is read after this. */
        if (context->isListedUnderSessionLock())
            unlistPublishCall(context);
        else
            onEndAsyncRequestProcessing(context);
        if (call != nullptr)
            FoundationStack::serverCancelSendResponse(service, this, endpointHandle, call,
                                                      QxStatus(OpcUa_BadSessionClosed));
    }
}

// Works in two holds of the session lock. The first marks the session and takes registrations and
// points out, the second aborts the requests and clears the rest; the application's callbacks run
// between them. closingRequest is left out of the abort.
void QxServerSession::close(ServerEndpointContext* closingRequest) {
    std::map<NodeIdStruct, unsigned int, NodeIdStruct_less> registrations;
    std::vector<KwCmnPointer<QxServerContinuationPoint>> points;
    {
        SyncLock guard(m_sessionSync);
        /* Marked first, under the lock that filing a point takes: a request
         * still running files no point after the points are taken out below
         * (the application is called between here and the abort of the open
         * requests, so that window is not short). A deletion has marked the
         * session already; a direct close must not depend on it. */
        m_scheduledForRemoval = true;
        /* Every registration ends at once: each node once, whatever its
         * count, so that closing costs the nodes registered and not every
         * registration ever made. */
        registrations.swap(m_registrationCounts);
        m_registeredNodes.clear();
        m_registrationCount = 0;
        removeAllContinuationPoints(points);
    }
    if (!registrations.empty()) {
        // As UnregisterNodes: the application hears of the nodes that still exist.
        std::vector<NodeIdStruct> ended;
        ended.reserve(registrations.size());
        for (const auto& entry : registrations)
            if (hasNode(entry.first)) ended.push_back(entry.first);
        registrations.clear();
        // Called once with the whole list, after the block above has given up the session lock.
        const QxSSessionOnUnregisterNodesFunction slot =
            QxServerCallback(s_QxServerCallbacks.m_QxSSessionOnUnregisterNodes);
        if (slot == nullptr)
            SESSION_LOG(Error, "Invalid callback handle for m_QxSSessionOnUnregisterNodes!");
        else if (!ended.empty())
            slot(this, static_cast<unsigned int>(ended.size()), ended.data());
    }
    // The references in points keep them alive until the application has been told of each.
    for (const auto& point : points) onContinuationPointRemoved(point.get());
    {
        // The three locks are taken in the order that the rest of the code follows, and are held
        // together so that no request is listed between the abort and the clear.
        SyncLock guard(m_sessionSync);
        SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        SyncLock listGuard(m_openRequestSync);
        // Must come before clear, which deletes the Publish queue and so answers the requests
        // parked there with BadNoSubscription. Aborted first, the listed calls get
        // BadSessionClosed, which tells the client the real reason.
        abortOpenRequests(closingRequest);
        clear();
        m_activated = false;
    }
}
