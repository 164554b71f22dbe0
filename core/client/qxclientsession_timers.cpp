/* The client session's timers: auto-reconnect, connection monitoring and the
 * keep-alive ping.
 *
 * Each timer is an action on "Qx:Global Scheduler": its execute runs under
 * the scheduler's lock (s_LifeTimeSemaphore) and does nothing but count and
 * queue a work item on the session's processor. The work items do the real
 * work on the session's work-item thread under the state lock; a loss of
 * the connection is reported with that lock released. Lock order as in the
 * header: the state lock, then the scheduler's (only to add or remove a
 * timer), then m_lock, then the processor's. */
#include <math.h>

#include <new>
#include <string>

#include "core/application/qxapplication.h"
#include "core/client/clientsessioninternal.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/servicestructs.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_scheduler.h"

using NaltoUtil::SyncLock;

namespace {

// The session's own Read (keep-alive and monitoring) carries this request handle.
const unsigned int cOwnReadHandleClientSessionTimers = 0xFFFFFFFFu;
// The Server's ServiceLevel variable and the Value attribute.
const unsigned int cServiceLevelId = 2267;
const unsigned int cValueAttributeClientSessionTimers = 13;
// A monitored connection is read at least this often, however long its interval.
const unsigned int cMaxMonitorPeriod = 1000;

const char* StateNameClientSessionTimers(unsigned int state) {
    return QxGetEnumObjectStateString(static_cast<tagEnumObjectState>(state));
}

const char* StatusNameClientSessionTimers(tagEnumStatusCode status) { return QxGetEnumStatusCodeString(status); }

// Sends the session's own Read of ServiceLevel; its answer sets the answered flags.
tagEnumStatusCode SendOwnRead(QxClientSession* session, unsigned int timeout) {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    ReadValueIdStruct node;
    node.m_nodeId.setNumeric_API(0, cServiceLevelId);
    node.m_attributeId = cValueAttributeClientSessionTimers;
    return stack->clientAsyncRead(session, 0, static_cast<tagEnumTimestampsToReturn>(2), 1, &node, session,
                                  cOwnReadHandleClientSessionTimers, nullptr, &QxClientSession::onReadAsyncComplete, nullptr, timeout);
}

class ClientSessionReconnectWorkItem : public NaltoUtil::WorkItem {
public:
    explicit ClientSessionReconnectWorkItem(QxClientSession* session)
        : m_session(session) { setName("ClientSessionReconnect"); }
    void execute() override { m_session->executeReconnect(this); }

private:
    KwCmnPointer<QxClientSession> m_session;
};

class ClientSessionMonitorWorkItem : public NaltoUtil::WorkItem {
public:
    explicit ClientSessionMonitorWorkItem(QxClientSession* session)
        : m_session(session) { setName("ClientSessionMonitor"); }
    void execute() override { m_session->executeMonitor(); }

private:
    KwCmnPointer<QxClientSession> m_session;
};

class ClientSessionPingWorkItem : public NaltoUtil::WorkItem {
public:
    explicit ClientSessionPingWorkItem(QxClientSession* session)
        : m_session(session) { setName("ClientSessionPing"); }
    void execute() override { m_session->executePing(); }

private:
    KwCmnPointer<QxClientSession> m_session;
};

/* Queues a timer's work item on the session's processor. With a count, only
 * when none is queued or running already (the count above 0); a refusal or a
 * failed allocation takes the count back. */
template <typename Item>
void QueueTimerWorkItem(QxClientSession* session, std::atomic<long long>* pending, const char* action) {
    if (pending != nullptr && pending->fetch_add(1) + 1 > 1) {
        pending->fetch_sub(1);
        return;
    }
    Item* item = new (std::nothrow) Item(session);
    if (item == nullptr) {
        if (pending != nullptr) pending->fetch_sub(1);
        SESSION_LOG(Error, "Failed to handle '" << action << "' action timeout: Failed to alloc workitem.");
        return;
    }
    const tagEnumStatusCode queued = session->addWorkItem(item);
    if (QxStatusIsBad(queued)) {
        SESSION_LOG(Error, "Failed to handle '" << action << "' action timeout: " << StatusNameClientSessionTimers(queued));
        if (pending != nullptr) pending->fetch_sub(1);
        delete item;
    }
}

}  // namespace

void ClientSessionReconnectAction::execute() { m_session->onReconnectActionDue(); }
void ClientSessionMonitorAction::execute() { m_session->onMonitorActionDue(); }
void ClientSessionPingAction::execute() { m_session->onPingActionDue(); }

// ---------------------------------------------------------------- settings

unsigned int QxClientSession::pingPeriod(double revisedSessionTimeout, double requestedSessionTimeout) {
    // A server's NaN, 0 or negative grant says nothing: the session keeps to what it asked for.
    double timeout = revisedSessionTimeout;
    if (isnan(timeout) || timeout <= 0) timeout = requestedSessionTimeout;
    if (isnan(timeout) || timeout <= 0) return cMinPingPeriod;
    const double half = timeout * 0.5;
    if (half >= static_cast<double>(cMaxPingPeriod)) return cMaxPingPeriod;
    const unsigned int period = static_cast<unsigned int>(half);
    return period < cMinPingPeriod ? cMinPingPeriod : period;
}

tagEnumStatusCode QxClientSession::setAutoReconnectInterval_API(unsigned int milliseconds) {
    if (milliseconds != 0 && milliseconds < QxApplication::cMinAutoReconnectInterval)
        return QxStatus(OpcUa_BadInvalidArgument);
    {
        SyncLock guard(m_lock);
        m_autoReconnectInterval = milliseconds;
    }
    updateSessionReconnectAction(false);
    {
        /* The synchronisation follows: 0 stops it and drops what was
         * collected; a running timer starts again with the new period and
         * keeps what waits for it. */
        SyncLock machine(m_stateLock);
        if (milliseconds == 0) {
            synchronizeTargetStates(false);
        } else if (m_synchronizeAction != nullptr) {
            KwCmnPointer<QxClientSession> self(this);
            removeSynchronizeAction();
            synchronizeTargetStates(true);
        }
    }
    return QxStatus(OpcUa_Good);
}

unsigned int QxClientSession::getConnectionMonitoringInterval_API() {
    SyncLock guard(m_lock);
    return m_connectionMonitoringInterval;
}

tagEnumStatusCode QxClientSession::setConnectionMonitoringInterval_API(unsigned int milliseconds) {
    if (milliseconds != 0 && milliseconds < QxApplication::cMinConnectionMonitoringInterval)
        return QxStatus(OpcUa_BadInvalidArgument);
    {
        SyncLock guard(m_lock);
        m_connectionMonitoringInterval = milliseconds;
    }
    updateMonitorAction(false);
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- auto-reconnect

void QxClientSession::onReconnectActionDue() {
    std::string name;
    unsigned int actual;
    {
        SyncLock guard(m_lock);
        name = m_name;
        actual = m_actualState;
    }
    SESSION_LOG(Info, "Session " << name << ": Executing reconnect action, object state is " << StateNameClientSessionTimers(actual));
    // One reconnection at a time: an attempt queued, running or under way keeps the count above 0.
    QueueTimerWorkItem<ClientSessionReconnectWorkItem>(this, &m_pendingReconnectWorkItems, "reconnect");
}

void QxClientSession::executeReconnect(const void* workItem) {
    const unsigned long long started = NaltoUtil::Timer::currentTickCount64();
    bool started_connect = false;
    {
        SyncLock machine(m_stateLock);
        std::string name;
        unsigned int actual;
        {
            SyncLock guard(m_lock);
            name = m_name;
            actual = m_actualState;
        }
        SESSION_LOG(Info, "Session " << name << " (" << workItem
                                     << ") Executing reconnect work item, object state is " << StateNameClientSessionTimers(actual));
        if (actual == SessionStateDisconnected) {
            // The target stays as it is: still Connected, or the connect is refused.
            const tagEnumStatusCode status =
                connectAsync(this, &QxClientSession::onReconnectAsyncComplete, nullptr, nullptr, 1, false);
            started_connect = !QxStatusIsBad(status);
            if (!started_connect) SESSION_LOG(Info, "Reconnect of session " << name << " refused: " << StatusNameClientSessionTimers(status));
        }
    }
    // Accepted: the reconnect's completion takes the count off.
    if (!started_connect) m_pendingReconnectWorkItems.fetch_sub(1);
    const unsigned long long took = NaltoUtil::Timer::currentTickCount64() - started;
    if (took > 499)
        SESSION_LOG(Warning, "WorkItem 108 took " << static_cast<unsigned int>(took) << "ms");
    else
        SESSION_LOG(Info, "WorkItem 108 took " << static_cast<unsigned int>(took) << "ms");
}

// ---------------------------------------------------------------- connection monitoring

void QxClientSession::updateMonitorAction(bool lockHeld) {
    (void)lockHeld;  // the session's locks are recursive: taking them again is harmless
    SyncLock machine(m_stateLock);
    bool wanted;
    unsigned int interval;
    {
        SyncLock guard(m_lock);
        interval = m_connectionMonitoringInterval;
        wanted = m_actualState == SessionStateConnected && interval != 0;
    }
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler != nullptr) scheduler->removeAction(&m_monitorAction);
    if (!wanted) return;
    {
        SyncLock guard(m_lock);
        m_monitorReadOutstanding = false;
        m_monitorReadSent = 0;
    }
    m_monitorReadAnswered.store(false);
    // The first Read goes out at once.
    onMonitorActionDue();
    const unsigned int period = interval < cMaxMonitorPeriod ? interval : cMaxMonitorPeriod;
    const unsigned int now = NaltoUtil::Timer::currentTickCount();
    m_monitorAction.setStartTick(now);
    m_monitorAction.setDueTick(now + period);
    if (scheduler == nullptr) {
        SESSION_LOG(Error, "Failed to schedule monitor action: " << StatusNameClientSessionTimers(QxStatus(OpcUa_BadInvalidState)));
        return;
    }
    const tagEnumStatusCode added = scheduler->addAction(&m_monitorAction);
    if (QxStatusIsBad(added)) SESSION_LOG(Error, "Failed to schedule monitor action: " << StatusNameClientSessionTimers(added));
}

void QxClientSession::onMonitorActionDue() {
    // At most one monitor work item in flight.
    QueueTimerWorkItem<ClientSessionMonitorWorkItem>(this, &m_pendingMonitorWorkItems, "monitor");
}

void QxClientSession::executeMonitor() {
    bool lost = false;
    {
        SyncLock machine(m_stateLock);
        unsigned int actual, interval;
        bool outstanding;
        unsigned long long sent;
        {
            SyncLock guard(m_lock);
            actual = m_actualState;
            interval = m_connectionMonitoringInterval;
            outstanding = m_monitorReadOutstanding;
            sent = m_monitorReadSent;
        }
        if (actual == SessionStateConnected && interval != 0) {
            SESSION_LOG(Debug, "Monitoring server");
            const unsigned long long now = NaltoUtil::Timer::currentTickCount64();
            if (!outstanding || m_monitorReadAnswered.load()) {
                {
                    SyncLock guard(m_lock);
                    m_monitorReadOutstanding = true;
                    m_monitorReadSent = now;
                }
                m_monitorReadAnswered.store(false);
                const tagEnumStatusCode status = SendOwnRead(this, interval);
                // Not sent: found unanswered once the interval has passed.
                if (QxStatusIsBad(status)) SESSION_LOG(Info, "Monitoring Read not sent: " << StatusNameClientSessionTimers(status));
            } else if (now - sent > interval) {
                SESSION_LOG(Warning, "No read response received - change state to disconnected");
                noteLossReason("no answer to the monitoring Read within " + std::to_string(interval) + " ms");
                lost = true;
            }
        }
    }
    if (lost) {
        // Reported with the state lock released; the work item's reference keeps the session.
        KwCmnPointer<QxClientSession> self(this);
        onDisconnectEvent(QxStatus(OpcUa_BadDisconnect));
    }
    m_pendingMonitorWorkItems.fetch_sub(1);
}

// ---------------------------------------------------------------- keep-alive ping

void QxClientSession::onPingActionDue() {
    // The ping is one-shot: only its own work item arms it again, so one is in flight at most.
    QueueTimerWorkItem<ClientSessionPingWorkItem>(this, nullptr, "ping");
}

void QxClientSession::executePing() {
    bool lost = false;
    {
        SyncLock machine(m_stateLock);
        unsigned int lastTraffic, actual;
        double revised, requested;
        bool outstanding;
        {
            SyncLock guard(m_lock);
            lastTraffic = m_lastServerRequestTick;
            actual = m_actualState;
            revised = m_revisedSessionTimeout;
            requested = m_sessionTimeout;
            outstanding = m_pingReadOutstanding;
        }
        const unsigned int now = NaltoUtil::Timer::currentTickCount();
        const unsigned int half = pingPeriod(revised, requested);
        Scheduler::Ref scheduler = Scheduler::acquire();
        if (scheduler != nullptr) scheduler->removeAction(&m_pingAction);
        if (actual != SessionStateConnected) return;
        const unsigned int silent = now - lastTraffic;
        unsigned int delay;
        if (silent < half) {
            // Traffic since: due half a period after it.
            delay = half - silent;
        } else {
            SESSION_LOG(Debug, "Pinging server");
            if (outstanding && !m_pingReadAnswered.load()) {
                SESSION_LOG(Warning, "Pinging server detected timeout");
                noteLossReason("no answer to the keep-alive Read within " + std::to_string(half) + " ms");
                lost = true;
            } else {
                {
                    SyncLock guard(m_lock);
                    m_pingReadOutstanding = true;
                }
                m_pingReadAnswered.store(false);
                const tagEnumStatusCode status = SendOwnRead(this, getTimeout(ServiceType_Read));
                // Not sent: found unanswered at the next due.
                if (QxStatusIsBad(status)) SESSION_LOG(Info, "Ping Read not sent: " << StatusNameClientSessionTimers(status));
            }
            delay = half;
        }
        if (!lost) {
            m_pingAction.setStartTick(now);
            m_pingAction.setDueTick(now + delay);
            if (scheduler != nullptr) scheduler->addAction(&m_pingAction);
        }
    }
    // Posted: the connection's loss is handled like a broken channel, outside this lock.
    if (lost) postDisconnectEvent(QxStatus(OpcUa_BadDisconnect));
}
