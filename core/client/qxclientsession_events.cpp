/* The client session's object state, the completions of its connects, its
 * reconnect timer's place on the scheduler and the change of its user.
 *
 * The application hears of errors and of connected and disconnected states
 * through events 300 and 301 posted to the session: they run on
 * "Qx:Event Dispatcher" without any lock of the session, in the order
 * posted, for every observer (a redundant session's too). */
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "core/client/clientsessioninternal.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/securechannel.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_scheduler.h"

using NaltoUtil::SyncLock;

namespace {

const char* StateName(unsigned int state) {
    return QxGetEnumObjectStateString(static_cast<tagEnumObjectState>(state));
}

// The completion of the disconnect queued by a failed change of user: nobody waits for it.
void OnDisconnectAsyncComplete(Refcounted*, void*, unsigned int, AsyncAgentResponse*) {}

}  // namespace

void QxClientSession::setObjectState(unsigned int state) {
    if (state == SessionStateDisconnected && !getSecureChannel().isNull())
        SESSION_LOG(Error, "Session (" << static_cast<const void*>(this) << ") still using secure channel");
    SyncLock guard(m_lock);
    m_actualState = state;
    if (state == SessionStateConnected) {
        m_publishSuspensions = 0;
        m_publishBackOff = 0;  // a new connection starts at the full pace
    }
}

void QxClientSession::onConnectComplete(AsyncAgentResponse* answer) {
    {
        SyncLock machine(m_stateLock);
        unsigned int target, actual;
        double revised, requested;
        {
            SyncLock guard(m_lock);
            target = m_targetState;
            actual = m_actualState;
            revised = m_revisedSessionTimeout;
            requested = m_sessionTimeout;
        }
        if (target == SessionStateConnected) SESSION_LOG(Info, "Connect session done, new state:" << StateName(actual));
        if (actual == SessionStateConnected) {
            // The keep-alive ping is due when half the session's time-out has passed without traffic.
            const unsigned int delay = pingPeriod(revised, requested);
            Scheduler::Ref scheduler = Scheduler::acquire();
            if (scheduler != nullptr) scheduler->removeAction(&m_pingAction);
            const unsigned int now = NaltoUtil::Timer::currentTickCount();
            m_pingAction.setStartTick(now);
            m_pingAction.setDueTick(now + delay);
            {
                SyncLock guard(m_lock);
                m_pingReadOutstanding = false;
            }
            m_pingReadAnswered.store(false);
            // A library without its scheduler (not started as an application) keeps its connects without the ping.
            if (scheduler == nullptr) {
                SESSION_LOG(Warning, "No scheduler: the keep-alive ping of session " << static_cast<const void*>(this)
                                                                                     << " is not armed");
            } else {
                const tagEnumStatusCode scheduled = scheduler->addAction(&m_pingAction);
                if (answer != nullptr) answer->m_status = scheduled;
            }
            m_connectCount.fetch_add(1);
            // Reports collected while the session was away are taken up now that it is back.
            bool collected;
            {
                SyncLock guard(m_lock);
                collected = !m_subscriptionsToSync.empty() || !m_monitoredItemsToSync.empty();
            }
            if (collected) synchronizeTargetStates(true);
        }
        postOnStateChangeEvent();
    }
    updateSessionReconnectAction(false);
    updateMonitorAction(false);
}

void QxClientSession::onReconnectComplete(AsyncAgentResponse*) {
    std::string name;
    unsigned int actual;
    std::vector<KwCmnPointer<QxClientSubscription>> subscriptions;
    {
        SyncLock guard(m_lock);
        name = m_name;
        actual = m_actualState;
        if (actual == SessionStateConnected) subscriptions = m_subscriptions;
    }
    SESSION_LOG(Info, "Session " << name << " (" << static_cast<const void*>(this)
                                 << ") Reconnect session done, new state:" << StateName(actual));
    for (const KwCmnPointer<QxClientSubscription>& subscription : subscriptions) subscription->startSynchronization(true);
    m_pendingReconnectWorkItems.fetch_sub(1);
}

void QxClientSession::onConnectAsyncComplete(Refcounted* session, void*, unsigned int, AsyncAgentResponse* answer) {
    QxClientSession* self = dynamic_cast<QxClientSession*>(session);
    if (self != nullptr) self->onConnectComplete(answer);
}

void QxClientSession::onReconnectAsyncComplete(Refcounted* session, void*, unsigned int, AsyncAgentResponse* answer) {
    QxClientSession* self = dynamic_cast<QxClientSession*>(session);
    if (self == nullptr) return;
    self->onConnectComplete(answer);
    self->onReconnectComplete(answer);
}

void QxClientSession::updateSessionReconnectAction(bool lockHeld) {
    (void)lockHeld;  // the session's locks are recursive: taking them again is harmless
    SyncLock machine(m_stateLock);
    std::string name;
    unsigned int actual;
    bool wanted, scheduled;
    {
        SyncLock guard(m_lock);
        name = m_name;
        actual = m_actualState;
        wanted = m_autoReconnectInterval != 0 && m_targetState == SessionStateConnected &&
                 m_actualState == SessionStateDisconnected;
        scheduled = m_reconnectScheduled;
    }
    SESSION_LOG(Info, "Update reconnect action " << name << ": object state is " << StateName(actual));
    if (wanted == scheduled) return;
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (wanted) {
        SESSION_LOG(Info, "  Starting reconnect action");
        if (scheduler == nullptr) {
            SESSION_LOG(Error, "Failed to schedule reconnect action: " << QxGetEnumStatusCodeString(
                                   QxStatus(OpcUa_BadInvalidState)));
            return;
        }
        unsigned int interval;
        {
            SyncLock guard(m_lock);
            interval = m_autoReconnectInterval;
        }
        const unsigned int now = NaltoUtil::Timer::currentTickCount();
        m_reconnectAction.setStartTick(now);
        m_reconnectAction.setDueTick(now + interval);
        scheduler->addAction(&m_reconnectAction);
    } else {
        SESSION_LOG(Info, "  Removing reconnect action");
        if (scheduler != nullptr) scheduler->removeAction(&m_reconnectAction);
    }
    SyncLock guard(m_lock);
    m_reconnectScheduled = wanted;
}

bool QxClientSession::isReconnectActionScheduled() {
    SyncLock guard(m_lock);
    return m_reconnectScheduled;
}

// ---------------------------------------------------------------- the change of user

tagEnumStatusCode QxClientSession::impersonateDifferentUser_API(const UserIdentityTokenStruct* token,
                                                                const char* userSecurityPolicy,
                                                                unsigned int localeCount, const char* const* locales,
                                                                bool keepNewIdentity) {
    const std::string policy = userSecurityPolicy != nullptr ? userSecurityPolicy : "";
    bool known = policy.empty();
    for (const char* uri :
         {cSecurityPolicyNone, cSecurityPolicyBasic128Rsa15, cSecurityPolicyBasic256, cSecurityPolicyBasic256Sha256})
        known = known || policy == uri;
    if (!known) {
        SESSION_LOG(Warning, "impersonateDifferentUser: unknown user security policy '" << policy << "'");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (localeCount > 0 && locales == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<std::string> newLocales;
    for (unsigned int i = 0; i < localeCount; ++i) newLocales.push_back(locales[i] != nullptr ? locales[i] : "");

    UserIdentityTokenStruct* newToken = nullptr;
    if (token != nullptr) {
        newToken = new (std::nothrow) UserIdentityTokenStruct();
        if (newToken == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        const tagEnumStatusCode copied = newToken->set(*token);
        if (QxStatusIsBad(copied)) {
            delete newToken;
            return copied;
        }
    }

    /* Changes of user run one at a time under their own lock, held across
     * the blocking ActivateSession. The state lock is taken only around the
     * bookkeeping: the session's timers and channel events take it on
     * threads every session shares, and must not wait for this server's
     * answer. A step of the connect machine that runs meanwhile (the
     * connection lost, say) makes the ActivateSession fail, which is
     * handled as any failure below. */
    SyncLock change(m_userChangeLock);
    tagEnumStatusCode status;
    bool disconnect = false;
    UserIdentityTokenStruct* oldToken;
    std::vector<std::string> oldLocales;
    std::string oldPolicy;
    {
        SyncLock machine(m_stateLock);
        SyncLock guard(m_lock);
        if (m_actualState != SessionStateConnected && !keepNewIdentity) {
            delete newToken;
            return QxStatus(OpcUa_BadInvalidState);
        }
        oldToken = m_userIdentityToken;
        oldLocales.swap(m_preferredLocales);
        oldPolicy.swap(m_userSecurityPolicy);
        m_userIdentityToken = newToken;
        mirrorIdentity();
        m_preferredLocales = newLocales;
        m_userSecurityPolicy = policy;
        // Not connected: the new user takes effect at the next connect.
        if (m_actualState != SessionStateConnected) {
            delete oldToken;
            return QxStatus(OpcUa_GoodCompletesAsynchronously);
        }
    }
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    status = stack.isNull() ? QxStatus(OpcUa_BadInvalidState) : stack->clientActivateSession(this);
    {
        SyncLock machine(m_stateLock);
        SyncLock guard(m_lock);
        if (QxStatusIsBad(status) && !keepNewIdentity) {
            delete m_userIdentityToken;
            m_userIdentityToken = oldToken;
            mirrorIdentity();
            m_preferredLocales.swap(oldLocales);
            m_userSecurityPolicy.swap(oldPolicy);
        } else {
            delete oldToken;
            disconnect = QxStatusIsBad(status);
        }
    }
    if (disconnect) {
        SESSION_LOG(Info, "Disconnecting session due to a changed server certificate.");
        /* The target stays Connected: the reconnect timer, when on, connects
         * again as the new user. Queued after the state lock is let go, so
         * that no completion the queue hands back runs under it. */
        disconnectAsync(this, &OnDisconnectAsyncComplete, nullptr, nullptr, 0, false);
    }
    return status;
}
