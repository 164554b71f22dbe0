/* The application's blocking connect and disconnect: each queues one action
 * on the session's connect machine with an EventWithStatus as its waiter and
 * waits for it without holding any lock of the session, so that the
 * machine's steps run on the threads that deliver the answers meanwhile.
 * Called on the session's own work-item thread (from a completion or a data
 * change), the call runs those steps itself while it waits: they would
 * otherwise queue behind it on the very thread that waits. */
#include <algorithm>
#include <chrono>
#include <string>

#include "core/client/clientsessioninternal.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "nalto_workitem.h"
#include "opcua_statuscodes.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

namespace {

// Waits in slices until the event is signalled: the action always ends.
void WaitWithoutLimit(EventWithStatus& event) {
    while (!event.waitFor(60000)) {
    }
}

// The longest a thread that runs steps in place sleeps before it looks at the awaited event again.
const unsigned int cInPlaceSliceMs = 10;

}  // namespace

// ---------------------------------------------------------------- steps run in place

bool QxClientSession::isWorkItemThread() {
    {
        SyncLock guard(m_lock);
        // Without a processor the items run on the threads that queue them: nobody waits for this one.
        if (m_processorGone) return false;
        if (m_workItemProcessor != nullptr) return m_workItemProcessor->isWorkerThread();
    }
    ServerWorkItemProcessor::Ref global = ServerWorkItemProcessor::acquire(false);
    return global != nullptr && global->isWorkerThread();
}

bool QxClientSession::isStepCallback(AsyncAgentCallback callback) {
    // A redundant session's per-server connects end with a level read, which its connect waits for too.
    return callback == &QxClientSession::onConnectDisconnect || callback == &QxClientSession::onRegisterServer ||
           callback == &QxClientRedundantSession::onSingleSessionConnected;
}

void QxClientSession::beginStepsInPlace() {
    std::lock_guard<std::mutex> guard(m_inPlaceMutex);
    ++m_inPlaceDepth;
}

bool QxClientSession::runStepsInPlace(unsigned int milliseconds) {
    NaltoUtil::WorkItem* item = nullptr;
    {
        std::unique_lock<std::mutex> guard(m_inPlaceMutex);
        if (m_inPlaceItems.empty() && milliseconds != 0)
            m_inPlaceWake.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                   [this] { return !m_inPlaceItems.empty(); });
        if (m_inPlaceItems.empty()) return false;
        item = m_inPlaceItems.front();
        m_inPlaceItems.pop_front();
    }
    item->execute();
    item->finished();
    return true;
}

void QxClientSession::endStepsInPlace() {
    for (;;) {
        NaltoUtil::WorkItem* item = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_inPlaceMutex);
            // A nested call leaves what is queued to the call around it.
            if (m_inPlaceDepth > 1 || m_inPlaceItems.empty()) {
                --m_inPlaceDepth;
                return;
            }
            item = m_inPlaceItems.front();
            m_inPlaceItems.pop_front();
        }
        item->execute();
        item->finished();
    }
}

tagEnumStatusCode QxClientSession::addStepWorkItem(NaltoUtil::WorkItem* item) {
    if (item == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    {
        std::lock_guard<std::mutex> guard(m_inPlaceMutex);
        if (m_inPlaceDepth > 0) {
            m_inPlaceItems.push_back(item);
            m_inPlaceWake.notify_all();
            return QxStatus(OpcUa_Good);
        }
    }
    return addWorkItem(item);
}

ClientStepsInPlace::~ClientStepsInPlace() {
    for (const KwCmnPointer<QxClientSession>& session : m_sessions) session->endStepsInPlace();
}

void ClientStepsInPlace::add(QxClientSession* session) {
    if (session == nullptr || !session->isWorkItemThread()) return;
    for (const KwCmnPointer<QxClientSession>& known : m_sessions)
        if (known.get() == session) return;
    session->beginStepsInPlace();
    m_sessions.push_back(KwCmnPointer<QxClientSession>(session));
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "QxClientSession",
                  "Session " << session->getName() << " (" << static_cast<const void*>(session)
                             << "): blocking call on its own work-item thread runs the connect steps there");
}

bool ClientStepsInPlace::waitFor(NaltoUtil::Event& done, unsigned int milliseconds) {
    if (m_sessions.empty()) return done.waitFor(milliseconds);
    const bool limited = milliseconds != NaltoUtil::Event::Infinite;
    const uint64_t deadline = NaltoUtil::Timer::currentTickCount64() + milliseconds;
    for (;;) {
        if (done.waitFor(0)) return true;
        bool ran = false;
        for (const KwCmnPointer<QxClientSession>& session : m_sessions) ran = session->runStepsInPlace(0) || ran;
        if (ran) continue;
        unsigned int slice = cInPlaceSliceMs;
        if (limited) {
            const uint64_t now = NaltoUtil::Timer::currentTickCount64();
            if (now >= deadline) return done.waitFor(0);
            slice = static_cast<unsigned int>(std::min<uint64_t>(deadline - now, slice));
        }
        // One session: its next item wakes the wait; the event may be signalled by another thread meanwhile.
        if (m_sessions.size() == 1)
            m_sessions.front()->runStepsInPlace(slice);
        else if (done.waitFor(slice))
            return true;
    }
}

// ---------------------------------------------------------------- blocking connect and disconnect

bool QxClientSession::waitForTheRest(ClientStepsInPlace& inPlace, EventWithStatus& done, unsigned int milliseconds,
                                     const char* what) {
    if (!inPlace.active()) {
        WaitWithoutLimit(done);
        return true;
    }
    if (milliseconds != 0 && inPlace.waitFor(done, milliseconds)) return true;
    /* What is left waits for work queued behind the caller on its own
     * thread: the action goes on once the callback has returned, and tells
     * no waiter any more. */
    abandonWaiter(&done);
    SESSION_LOG(Error, "Session " << getName() << " (" << static_cast<const void*>(this) << ") " << what
                                  << " called on its own work-item thread cannot complete there: BadTimeout");
    return done.waitFor(0);
}

void QxClientSession::abandonWaiter(EventWithStatus* waiter) {
    // Under the machine's lock no finished action is between the queue and its hand-back item.
    SyncLock machine(m_stateLock);
    SyncLock guard(m_lock);
    for (AsyncAction* action : m_actions)
        if (action->waiter == waiter) action->waiter = nullptr;
    for (AsyncAction* action : m_undelivered)
        if (action->waiter == waiter) action->waiter = nullptr;
}

void QxClientSession::onDisconnectAsyncComplete(Refcounted*, void*, unsigned int, AsyncAgentResponse*) {}

tagEnumStatusCode QxClientSession::connect_API(bool deep, bool reconnect) {
    std::string url, policy, userPolicy;
    ByteStringStruct certificate;
    unsigned int timeout;
    /* A session without a certificate of its own takes the application's
     * first, as the connect itself would: the check below is then of the
     * certificate the channel will use, not of the empty one of a fresh
     * session, which no secured policy can pass. */
    bool ownCertificate;
    {
        SyncLock guard(m_lock);
        ownCertificate = m_clientCertificate.getLength() > 0;
    }
    if (!ownCertificate) copyApplicationCredentials(false);
    {
        SyncLock guard(m_lock);
        SESSION_LOG(Info, "Connecting session (" << static_cast<const void*>(this) << ") reconnect: "
                                                 << (reconnect ? "true" : "false"));
        url = m_url;
        policy = m_securityPolicy;
        userPolicy = m_userSecurityPolicy;
        timeout = m_networkTimeout;
        const tagEnumStatusCode copied = certificate.set(m_clientCertificate);
        if (QxStatusIsBad(copied)) return copied;
    }
    // Before anything is queued or sent: a certificate that cannot serve the policies is refused here.
    tagEnumStatusCode status = FoundationStack::checkSecurityConfiguration(url, certificate, policy, false);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "Session security policy " << policy
                                                      << " is not supported by application instance certificate");
        return status;
    }
    status = FoundationStack::checkSecurityConfiguration(url, certificate, userPolicy, false);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "User identity token security policy "
                               << userPolicy << " is not supported by application instance certificate");
        return status;
    }
    EventWithStatus done;
    // Declared after the event: its end runs the steps still diverted, which may signal the event.
    ClientStepsInPlace inPlace;
    const bool queue = getActualState() != SessionStateConnected;
    if (queue) {
        inPlace.add(this);
        status = connectAsync(this, &QxClientSession::onConnectAsyncComplete, nullptr, &done, 0, !reconnect);
        if (QxStatusIsBad(status)) return status;
    }
    if (queue) {
        bool late = false;
        if (!inPlace.waitFor(done, timeout)) {
            SESSION_LOG(Error, "Session " << getName() << " (" << static_cast<const void*>(this)
                                          << ") connect did not complete within timeout");
            /* The connect ends with its time, whatever it waits for: a channel
             * still opening is told it timed out; a service answer (which may
             * be allowed far longer than the connect) is ended by giving up
             * the channel it would come on. */
            if (!done.waitFor(0)) postDisconnectEvent(QxStatus(OpcUa_BadTimeout));
            if (!waitForTheRest(inPlace, done, timeout, "connect")) return QxStatus(OpcUa_BadTimeout);
            late = true;
        }
        status = done.getStatus();
        if (late && QxStatusIsBad(status)) status = QxStatus(OpcUa_BadTimeout);
        if (QxStatusIsBad(status)) {
            if (!reconnect) postOnErrorEvent(status);
            return status;
        }
    } else {
        status = QxStatus(OpcUa_Good);
    }
    if (deep && !(reconnect && getActualState() != SessionStateConnected)) {
        SESSION_LOG(Debug, "Client connecting subscriptions (deep = true)!");
        connectAllSubscriptions(true, reconnect);
    }
    return status;
}

tagEnumStatusCode QxClientSession::disconnect_API() {
    if (getTargetState() == SessionStateDisconnected) return QxStatus(OpcUa_BadInvalidState);
    EventWithStatus done;
    // Declared after the event: its end runs the steps still diverted, which may signal the event.
    ClientStepsInPlace inPlace(this);
    tagEnumStatusCode status =
        disconnectAsync(this, &QxClientSession::onDisconnectAsyncComplete, nullptr, &done, 0, true);
    if (QxStatusIsBad(status)) return status;
    /* On the work-item thread the wait is the network timeout's: what the
     * disconnect would still wait for then can only be queued behind the
     * caller, and every other plain session waits behind it too. */
    if (!inPlace.waitFor(done, inPlace.active() ? getNetworkTimeout_API() : cDisconnectWaitMs)) {
        SESSION_LOG(Error, "Session " << getName() << " (" << static_cast<const void*>(this)
                                      << ") disconnect did not complete within timeout");
        if (!waitForTheRest(inPlace, done, 0, "disconnect")) return QxStatus(OpcUa_BadTimeout);
    }
    status = done.getStatus();
    // The server closing the channel under a CloseSession has disconnected the session all the same.
    if (static_cast<unsigned int>(status) == OpcUa_BadDisconnect) status = QxStatus(OpcUa_Good);
    const size_t open = getOpenRequestCount();
    if (open != 0) {
        SESSION_LOG(Warning, "Open requests after disconnecting session: " << open);
        // Every service, Write included, hears of the end through its completion, on this thread.
        completeOpenRequests(QxStatus(OpcUa_BadDisconnect));
    }
    return status;
}
