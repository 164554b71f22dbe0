#include "core/client/qxclientsession.h"

#include <stdint.h>
#include <string.h>

#include <new>

#include "core/application/qxapplication.h"
#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsubscription.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

namespace {
constexpr unsigned int cMessageSecurityModeNone = 1;
constexpr unsigned int cMessageSecurityModeSignAndEncrypt = 3;
constexpr double cDefaultSessionTimeout = 60000;
const char* const cSecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const cSecurityPolicies[] = {
    cSecurityPolicyNone,
    "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15",
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256",
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
};
// RegisterServer has no service type of its own; clients time it like FindServers.
constexpr unsigned int cServiceTypeRegisterServer = 3;
// With this many actions pending the session takes no further one.
constexpr unsigned int cMaxPendingActions = 3;
}  // namespace

QxClientSession::QxClientSession()
    : m_autoReconnectInterval(QxApplication::m_instance.isNull()
                                  ? QxApplication::cAutoReconnectInterval
                                  : QxApplication::m_instance->getDefaultAutoReconnectInterval_API()),
      m_targetState(SessionStateDisconnected),
      m_actualState(SessionStateDisconnected),
      m_lastPostedConnected(false),
      m_messageSecurityMode(cMessageSecurityModeNone),
      m_securityPolicyUri(cSecurityPolicyNone),
      m_networkTimeout(QxApplication::m_instance.isNull() ? QxApplication::cDefaultNetworkTimeout
                                                          : QxApplication::m_instance->getDefaultNetworkTimeout_API()),
      m_sessionTimeout(cDefaultSessionTimeout),
      m_pendingActions(0),
      m_registerServerResult(QxStatus(OpcUa_BadNotImplemented)) {}

QxClientSession::~QxClientSession() {}

tagEnumApiClassType QxClientSession::getApiObjectType() const { return ApiClassType_ClientSession; }

bool QxClientSession::isOfType(tagEnumApiClassType type) const { return type == ApiClassType_ClientSession; }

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

// The event's own references are dropped by its free function; what is kept here holds its own.
void QxClientSession::collectSubscription(QxEvent* event) {
    SyncLock guard(m_lock);
    if (m_autoReconnectInterval == 0 || m_targetState != SessionStateConnected) return;
    QxClientSubscription* subscription = reinterpret_cast<QxClientSubscription*>(event->m_argument1);
    if (subscription != nullptr) m_subscriptionsToSync.insert(KwCmnPointer<QxClientSubscription>(subscription));
    synchronizeTargetStates(true);
}

void QxClientSession::collectMonitoredItems(QxEvent* event) {
    SyncLock guard(m_lock);
    if (m_autoReconnectInterval == 0 || m_targetState != SessionStateConnected) return;
    QxClientSubscription* subscription = reinterpret_cast<QxClientSubscription*>(event->m_argument1);
    QxClientMonitoredItem** items = reinterpret_cast<QxClientMonitoredItem**>(event->m_argument3);
    if (subscription != nullptr && items != nullptr) {
        std::set<KwCmnPointer<QxClientMonitoredItem>>& kept =
            m_monitoredItemsToSync[KwCmnPointer<QxClientSubscription>(subscription)];
        for (uint64_t i = 0; i < event->m_argument2; ++i)
            if (items[i] != nullptr) kept.insert(KwCmnPointer<QxClientMonitoredItem>(items[i]));
    }
    synchronizeTargetStates(true);
}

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
    const bool connected = m_actualState == SessionStateConnected;
    if (connected == m_lastPostedConnected) return QxStatus(OpcUa_Good);
    m_lastPostedConnected = connected;
    QxEvent* event = QxEvent::createEvent(this);
    if (event == nullptr) return QxStatus(OpcUa_BadInternalError);
    event->m_typeCode = 301;
    event->m_argument1 = connected ? 1 : 0;
    return QxEventDispatcher::postOrDestroy(event);
}

void QxClientSession::onError_Callback(tagEnumStatusCode) {}

void QxClientSession::onStateChange_Callback(bool) {}

void QxClientSession::synchronizeTargetStates(bool) {}

unsigned int QxClientSession::getAutoReconnectInterval_API() {
    SyncLock guard(m_lock);
    return m_autoReconnectInterval;
}

tagEnumStatusCode QxClientSession::setAutoReconnectInterval_API(unsigned int milliseconds) {
    SyncLock guard(m_lock);
    m_autoReconnectInterval = milliseconds;
    return QxStatus(OpcUa_Good);
}

unsigned int QxClientSession::getTargetState() {
    SyncLock guard(m_lock);
    return m_targetState;
}

void QxClientSession::setTargetState(unsigned int state) {
    SyncLock guard(m_lock);
    m_targetState = state;
}

unsigned int QxClientSession::getActualState() {
    SyncLock guard(m_lock);
    return m_actualState;
}

void QxClientSession::setActualState(unsigned int state) {
    SyncLock guard(m_lock);
    m_actualState = state;
}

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
        subscriptions.swap(m_subscriptionsToSync);
        items.swap(m_monitoredItemsToSync);
    }
    // The references go outside the lock.
}

// ------------------------------------------------------------ connection settings

tagEnumStatusCode QxClientSession::setUrl_API(const char* url) {
    SyncLock guard(m_lock);
    m_url = url != nullptr ? url : "";
    return QxStatus(OpcUa_Good);
}

std::string QxClientSession::getUrl_API() {
    SyncLock guard(m_lock);
    return m_url;
}

tagEnumStatusCode QxClientSession::setMessageSecurityMode_API(unsigned int mode) {
    if (mode < cMessageSecurityModeNone || mode > cMessageSecurityModeSignAndEncrypt)
        return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    m_messageSecurityMode = mode;
    return QxStatus(OpcUa_Good);
}

unsigned int QxClientSession::getMessageSecurityMode_API() {
    SyncLock guard(m_lock);
    return m_messageSecurityMode;
}

tagEnumStatusCode QxClientSession::setSecurityPolicy_API(const char* uri) {
    if (uri == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    for (const char* known : cSecurityPolicies) {
        if (strcmp(uri, known) != 0) continue;
        SyncLock guard(m_lock);
        m_securityPolicyUri = known;
        return QxStatus(OpcUa_Good);
    }
    return QxStatus(OpcUa_BadInvalidArgument);
}

std::string QxClientSession::getSecurityPolicy_API() {
    SyncLock guard(m_lock);
    return m_securityPolicyUri;
}

tagEnumStatusCode QxClientSession::setClientCertificate(const ByteStringStruct& certificate) {
    SyncLock guard(m_lock);
    return m_clientCertificate.set(certificate);
}

ByteStringStruct QxClientSession::getClientCertificate() {
    SyncLock guard(m_lock);
    return m_clientCertificate;
}

tagEnumStatusCode QxClientSession::setServerCertificate_API(const ByteStringStruct& certificate) {
    SyncLock guard(m_lock);
    return m_serverCertificate.set(certificate);
}

ByteStringStruct QxClientSession::getServerCertificate_API() {
    SyncLock guard(m_lock);
    return m_serverCertificate;
}

tagEnumStatusCode QxClientSession::setPrivateKey(const ByteStringStruct& key) {
    SyncLock guard(m_lock);
    return m_privateKey.set(key);
}

ByteStringStruct QxClientSession::getPrivateKey() {
    SyncLock guard(m_lock);
    return m_privateKey;
}

unsigned int QxClientSession::getNetworkTimeout_API() {
    SyncLock guard(m_lock);
    return m_networkTimeout;
}

tagEnumStatusCode QxClientSession::setNetworkTimeout_API(unsigned int milliseconds) {
    SyncLock guard(m_lock);
    m_networkTimeout = milliseconds;
    return QxStatus(OpcUa_Good);
}

double QxClientSession::getSessionTimeout_API() {
    SyncLock guard(m_lock);
    return m_sessionTimeout;
}

tagEnumStatusCode QxClientSession::setSessionTimeout_API(double milliseconds) {
    SyncLock guard(m_lock);
    m_sessionTimeout = milliseconds;
    return QxStatus(OpcUa_Good);
}

// ------------------------------------------------------------ discovery registration

// The RegisterServer action: keeps the session and the owner alive until it ran.
class QxClientSessionRegisterServerItem : public NaltoUtil::WorkItem {
public:
    QxClientSessionRegisterServerItem(QxClientSession* session, Refcounted* owner, AsyncAgentCallback callback,
                                      NaltoUtil::Event* event, unsigned int kind, bool isOnline)
        : m_session(session), m_owner(owner), m_callback(callback), m_event(event), m_kind(kind),
          m_isOnline(isOnline) {
        setName("ClientSessionRegisterServer");
    }
    void execute() override {
        m_session->runRegisterServer(m_owner.get(), m_callback, m_event, m_kind, m_isOnline);
    }

private:
    KwCmnPointer<QxClientSession> m_session;
    KwCmnPointer<Refcounted> m_owner;
    AsyncAgentCallback m_callback;
    NaltoUtil::Event* m_event;
    unsigned int m_kind;
    bool m_isOnline;
};

tagEnumStatusCode QxClientSession::registerServer(Refcounted* owner, AsyncAgentCallback callback,
                                                  NaltoUtil::Event* event, unsigned int kind, bool isOnline) {
    if (owner == nullptr || (callback == nullptr && event == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_lock);
    if (m_pendingActions >= cMaxPendingActions) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, "QxClientSession",
                      "Too many pending actions: " << m_pendingActions);
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    ServerWorkItemProcessor* processor = ServerWorkItemProcessor::instance();
    if (processor == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    QxClientSessionRegisterServerItem* item =
        new (std::nothrow) QxClientSessionRegisterServerItem(this, owner, callback, event, kind, isOnline);
    if (item == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    const bool waits = m_pendingActions > 0;
    ++m_pendingActions;
    const tagEnumStatusCode queued = processor->addWorkItem(item);
    if (QxStatusIsBad(queued)) {
        --m_pendingActions;
        delete item;
        return queued;
    }
    return QxStatus(waits ? OpcUa_GoodCompletesAsynchronously : OpcUa_Good);
}

void QxClientSession::runRegisterServer(Refcounted* owner, AsyncAgentCallback callback, NaltoUtil::Event* event,
                                        unsigned int kind, bool isOnline) {
    tagEnumStatusCode result;
    {
        SyncLock guard(m_lock);
        m_registerServerCalls.push_back({m_url, m_messageSecurityMode, m_securityPolicyUri,
                                         m_clientCertificate.getLength(), m_serverCertificate.getLength(),
                                         m_privateKey.getLength(), isOnline, kind});
        result = m_registerServerResult;
    }
    AsyncAgentResponse response(static_cast<tagEnumServiceType>(cServiceTypeRegisterServer), result);
    if (callback != nullptr) callback(owner, nullptr, kind, &response);
    {
        SyncLock guard(m_lock);
        --m_pendingActions;
    }
    if (event != nullptr) event->signal();
}

std::vector<QxClientSession::RegisterServerCall> QxClientSession::getRegisterServerCalls() {
    SyncLock guard(m_lock);
    return m_registerServerCalls;
}

void QxClientSession::setRegisterServerResult(tagEnumStatusCode status) {
    SyncLock guard(m_lock);
    m_registerServerResult = status;
}

unsigned int QxClientSession::getPendingActionCount() {
    SyncLock guard(m_lock);
    return m_pendingActions;
}
