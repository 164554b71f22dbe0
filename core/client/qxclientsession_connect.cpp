// The client session's action queue and its connect and disconnect machine.
#include <string.h>

#include <algorithm>

#include <new>

#include "core/application/qxapplication.h"
#include "core/client/clientsessioninternal.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/server/addressspaceenums.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/securechannel.h"
#include "core/types/servicestructs.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_thread.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_scheduler.h"

using NaltoUtil::SyncLock;

namespace {

const char* StatusNameClientSessionConnect(tagEnumStatusCode status) { return QxGetEnumStatusCodeString(status); }

const char* ObjectStateName(unsigned int state) {
    return QxGetEnumObjectStateString(static_cast<tagEnumObjectState>(state));
}

const char* const cNonePolicy = "http://opcfoundation.org/UA/SecurityPolicy#None";

// The numeric id of the server's NamespaceArray variable, and the Value attribute.
constexpr unsigned int cNamespaceArrayId = 2255;
constexpr unsigned int cValueAttributeClientSessionConnect = 13;

/* Entries that drive the machine deliver, once this thread has left the
 * outermost of them, what could not be handed to the work-item thread. */
thread_local int t_entryDepth = 0;

// Entry methods declare the scope before their SyncLock. C++ destroys locals in reverse order, so
// m_stateLock is let go first and the destructor can then run callbacks without it. The counted
// pointer keeps the session alive until that is done, even if a callback drops the last other
// reference.
class EntryScope {
public:
    explicit EntryScope(QxClientSession* session) : m_session(session) { ++t_entryDepth; }
    ~EntryScope();
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;

private:
    KwCmnPointer<QxClientSession> m_session;
};

}  // namespace

// ---------------------------------------------------------------- the event with a status

EventWithStatus::EventWithStatus() : m_status(QxStatus(OpcUa_Good)) { create(true, false); }

void EventWithStatus::signalStatus(tagEnumStatusCode status) {
    {
        // The status is stored before the event is signalled, so a thread that wakes up and calls
        // getStatus finds the outcome and not the initial Good.
        std::lock_guard<std::mutex> guard(m_statusLock);
        m_status = status;
    }
    signal();
}

tagEnumStatusCode EventWithStatus::getStatus() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    return m_status;
}

// ---------------------------------------------------------------- actions and their work items

QxClientSession::AsyncAction* QxClientSession::AsyncAction::createAsyncAction(Refcounted* requester,
                                                                              unsigned int value, tagActionType type,
                                                                              AsyncAgentCallback callback, void* data,
                                                                              EventWithStatus* waiter) {
    // An action nobody would hear of is refused: there must be a callback or a waiter. Null is
    // also the answer when memory is short, and the callers turn it into BadOutOfMemory.
    if (requester == nullptr || (callback == nullptr && waiter == nullptr)) return nullptr;
    AsyncAction* action = new (std::nothrow) AsyncAction();
    if (action == nullptr) return nullptr;
    // The reference keeps the requester alive until its callback has run; the action's destructor
    // gives it back. The waiter and data are only borrowed, so their owner has to keep them until
    // the action is delivered.
    requester->addRef();
    action->type = type;
    action->requester = requester;
    action->value = value;
    action->callback = callback;
    action->data = data;
    action->response = nullptr;
    action->online = false;
    action->waiter = waiter;
    action->event = nullptr;
    action->started = false;
    action->sessionClosed = false;
    return action;
}

// Differs from createAsyncAction in what it wakes: a plain event that carries no status. A caller
// that needs the outcome has to take it from the callback.
QxClientSession::AsyncAction* QxClientSession::AsyncAction::createWithEvent(Refcounted* requester,
                                                                            unsigned int value, tagActionType type,
                                                                            AsyncAgentCallback callback,
                                                                            NaltoUtil::Event* event) {
    if (requester == nullptr || (callback == nullptr && event == nullptr)) return nullptr;
    AsyncAction* action = new (std::nothrow) AsyncAction();
    if (action == nullptr) return nullptr;
    requester->addRef();
    action->type = type;
    action->requester = requester;
    action->value = value;
    action->callback = callback;
    action->data = nullptr;
    action->response = nullptr;
    action->online = false;
    action->waiter = nullptr;
    action->event = event;
    action->started = false;
    action->sessionClosed = false;
    return action;
}

QxClientSession::AsyncAction::~AsyncAction() {
    // The response belongs to the action, so a callback must not keep the pointer it was given.
    // Waiter, event and data are not touched here.
    delete response;
    if (requester != nullptr) requester->release();
}

class ClientSessionAsyncResponseWorkItem : public NaltoUtil::WorkItem {
public:
    explicit ClientSessionAsyncResponseWorkItem(QxClientSession::AsyncAction* action) : m_action(action) {
        setName("ClientSessionAsync");
    }
    // The item owns the action. Destroying the item after its run also drops the requester's
    // reference and the response, and an action that was handed back by take() is null here.
    ~ClientSessionAsyncResponseWorkItem() override { delete m_action; }
    void execute() override { QxClientSession::deliver(m_action); }
    // Gives the action back (for a completion that could not be queued).
    QxClientSession::AsyncAction* take() {
        QxClientSession::AsyncAction* action = m_action;
        m_action = nullptr;
        return action;
    }

private:
    QxClientSession::AsyncAction* m_action;
};

class ClientSessionConnectWorkItem : public NaltoUtil::WorkItem {
public:
    ClientSessionConnectWorkItem(QxClientSession* session, tagEnumStatusCode status)
        : m_session(session), m_status(status) {
        setName("ClientSessionConnect");
    }
    void execute() override {
        EntryScope scope(m_session.get());
        // The expected flag is read and the step entered under one hold of the machine's lock, so
        // no other thread can drive the machine between the test and the step.
        SyncLock machine(m_session->m_stateLock);
        bool expected;
        {
            SyncLock guard(m_session->m_lock);
            expected = m_session->m_channelEventExpected;
        }
        // An open that nobody waits for is ignored.
        if (expected) m_session->enterChannelStep(true, m_status);
    }

private:
    KwCmnPointer<QxClientSession> m_session;
    tagEnumStatusCode m_status;
};

class ClientSessionDisconnectWorkItem : public NaltoUtil::WorkItem {
public:
    ClientSessionDisconnectWorkItem(QxClientSession* session, tagEnumStatusCode status)
        : m_session(session), m_status(status) {
        setName("ClientSessionDisconnect");
    }
    void execute() override {
        // Counted down before the handling starts. A step run by onDisconnectEvent may post a
        // disconnect event of its own, and postDisconnectEvent would drop that one if this event
        // still counted as pending.
        m_session->m_pendingDisconnectEvents.fetch_sub(1);
        m_session->onDisconnectEvent(m_status);
    }

private:
    KwCmnPointer<QxClientSession> m_session;
    tagEnumStatusCode m_status;
};

EntryScope::~EntryScope() {
    // The depth counts the nested entries of this thread. An inner entry still runs under the
    // locks of the outer one, so only the outermost delivers.
    if (--t_entryDepth == 0) m_session->deliverUndelivered();
}

void QxClientSession::deliver(AsyncAction* action) {
    if (action == nullptr || action->response == nullptr) return;
    if (action->callback != nullptr) {
        SESSION_LOG(Info, "Sending response to agent: " << StatusNameClientSessionConnect(action->response->m_status));
        // The callback runs before the waiter and the event are signalled, so a thread they wake
        // finds it already finished.
        action->callback(action->requester, action->data, action->value, action->response);
    }
    if (action->waiter != nullptr) action->waiter->signalStatus(action->response->m_status);
    if (action->event != nullptr) action->event->signal();
}

// ---------------------------------------------------------------- the queue

const char* QxClientSession::stateToString(unsigned int state) {
    switch (state) {
        case INIT: return "INIT";
        case INSECURE_CHANNEL_OPENED: return "INSECURE_CHANNEL_OPENED";
        case GETENDPOINTS_DONE: return "GETENDPOINTS_DONE";
        case INSECURE_CHANNEL_CLOSED: return "INSECURE_CHANNEL_CLOSED";
        case SECURE_CHANNEL_OPENED: return "SECURE_CHANNEL_OPENED";
        case REGISTER_DONE: return "REGISTER_DONE";
        case TRYACTIVATESESSION_DONE: return "TRYACTIVATESESSION_DONE";
        case CREATESESSION_DONE: return "CREATESESSION_DONE";
        case ACTIVATESESSION_DONE: return "ACTIVATESESSION_DONE";
        case NAMESPACETABLE_READ: return "NAMESPACETABLE_READ";
        case CLOSESESSION_DONE: return "CLOSESESSION_DONE";
        case SECURE_CHANNEL_CLOSED: return "SECURE_CHANNEL_CLOSED";
        default: return "Invalid";
    }
}

tagEnumStatusCode QxClientSession::checkQueue(const char* entry) {
    SyncLock guard(m_lock);
    // The count covers queued actions and those still waiting to be delivered. Callers hold
    // m_stateLock from this check until queueAction, so two of them cannot both take the last free
    // place.
    if (m_pendingActions >= cMaxPendingActions) {
        SESSION_LOG(Warning, entry << ": Too many actions (session: " << static_cast<const void*>(this) << ")");
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    // Someone waits for the queue to run empty: it takes nothing more.
    if (!m_pendingActionWaiters.empty()) return QxStatus(OpcUa_BadTooManyOperations);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientSession::queueAction(AsyncAction* action) {
    // The caller holds m_stateLock and has checked the queue.
    bool wasEmpty;
    {
        SyncLock guard(m_lock);
        ++m_pendingActions;
        // The serial identifies the action across the gap in openChannelForStep. A pointer would
        // not do, since the memory of an ended action can be used again for the next one.
        action->serial = ++m_lastActionSerial;
        wasEmpty = m_actions.empty();
        m_actions.push_back(action);
    }
    // Only an action that finds the queue empty is started here. One behind another is started by
    // handleAsyncResponse or deliverUndelivered when its predecessor ends. The caller can tell the
    // two cases apart: Good for started, GoodCompletesAsynchronously for waiting.
    if (!wasEmpty) return QxStatus(OpcUa_GoodCompletesAsynchronously);
    // The result is not passed on. Once queued, the action reports its outcome through its
    // response, and a second report by return value would count a failure twice.
    performPendingActions();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientSession::connectAsync(Refcounted* requester, AsyncAgentCallback callback, void* data,
                                                EventWithStatus* waiter, unsigned int value, bool setTarget) {
    if (requester == nullptr || (callback == nullptr && waiter == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    EntryScope scope(this);
    SyncLock machine(m_stateLock);
    tagEnumStatusCode status = checkQueue("connectAsync");
    if (QxStatusIsBad(status)) return status;
    {
        // With setTarget false the call does not change what the session is meant to be and goes
        // on only while that is still Connected. A reconnect that comes after the application
        // asked for a disconnect gets BadInvalidState and cannot undo it.
        SyncLock guard(m_lock);
        if (setTarget)
            m_targetState = SessionStateConnected;
        else if (m_targetState != SessionStateConnected)
            return QxStatus(OpcUa_BadInvalidState);
        if (m_actualState == SessionStateConnected) return QxStatus(OpcUa_BadInvalidState);
    }
    AsyncAction* action = AsyncAction::createAsyncAction(requester, value, ActionType_Connect, callback, data, waiter);
    if (action != nullptr) {
        // The response is made before the action is queued, so an action in the queue always has a
        // place for its status and its end needs no further memory for it. It starts as Good and
        // the steps replace that when something fails.
        action->response = new (std::nothrow)
            AsyncAgentResponse(static_cast<tagEnumServiceType>(ActionResultConnect), QxStatus(OpcUa_Good));
        if (action->response == nullptr) {
            delete action;
            action = nullptr;
        }
    }
    if (action == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // From here the queue owns the action. With an empty queue the first step has already run by
    // the time this returns, and may even have ended the action.
    return queueAction(action);
}

tagEnumStatusCode QxClientSession::disconnectAsync(Refcounted* requester, AsyncAgentCallback callback, void* data,
                                                   EventWithStatus* waiter, unsigned int value, bool setTarget) {
    if (requester == nullptr || (callback == nullptr && waiter == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    EntryScope scope(this);
    SyncLock machine(m_stateLock);
    tagEnumStatusCode status = checkQueue("disconnectAsync");
    if (QxStatusIsBad(status)) return status;
    if (setTarget) {
        SyncLock guard(m_lock);
        // Set before the disconnect is queued. A connect still waiting ahead of it sees the new
        // target in stepConnect and ends with BadInvalidState instead of opening a channel that
        // would be closed again at once.
        m_targetState = SessionStateDisconnected;
        // The indexes were those of the server the session is leaving. A later connect reads the
        // table again.
        m_namespaceTable.clear();
    }
    if (setTarget) synchronizeTargetStates(false);
    AsyncAction* action =
        AsyncAction::createAsyncAction(requester, value, ActionType_Disconnect, callback, data, waiter);
    if (action != nullptr) {
        action->response = new (std::nothrow)
            AsyncAgentResponse(static_cast<tagEnumServiceType>(ActionResultDisconnect), QxStatus(OpcUa_Good));
        if (action->response == nullptr) {
            delete action;
            action = nullptr;
        }
    }
    if (action == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    return queueAction(action);
}

void QxClientSession::signalIdleWaiters() {
    SyncLock guard(m_lock);
    // Asked under the same lock that counts the actions. An idle queue signals all waiters and
    // forgets them, after which checkQueue accepts new actions again.
    if (m_pendingActions != 0) return;
    // Signalled under the lock: a waiter's event cannot go away before its signal.
    for (NaltoUtil::Event* waiter : m_pendingActionWaiters) waiter->signal();
    m_pendingActionWaiters.clear();
}

tagEnumStatusCode QxClientSession::performPendingActions() {
    SyncLock machine(m_stateLock);
    AsyncAction* first = nullptr;
    {
        SyncLock guard(m_lock);
        if (!m_actions.empty()) first = m_actions.front();
    }
    if (first == nullptr) {
        signalIdleWaiters();
        return QxStatus(OpcUa_Good);
    }
    // Started by its own queuing or by the end of the one before: never twice.
    if (first->started) return QxStatus(OpcUa_Good);
    // Set before the step runs, because the step may finish the action, which removes it from the
    // queue and can start the next one. After the call, first must not be used any more.
    first->started = true;
    if (first->type == ActionType_Connect || first->type == ActionType_Disconnect) return doConnectDisconnect(INIT, nullptr);
    if (first->type == ActionType_RegisterServer) return doRegisterServer(INIT, nullptr);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientSession::handleAsyncResponse() {
    SyncLock machine(m_stateLock);
    AsyncAction* action = nullptr;
    {
        SyncLock guard(m_lock);
        if (!m_actions.empty()) {
            action = m_actions.front();
            // Removed before the next action is started, because the steps and setActionStatus
            // work on whatever is at the front.
            m_actions.pop_front();
        }
    }
    if (action == nullptr) return QxStatus(OpcUa_BadInternalError);
    ClientSessionAsyncResponseWorkItem* item = new (std::nothrow) ClientSessionAsyncResponseWorkItem(action);
    const tagEnumStatusCode queued = item != nullptr ? addStepWorkItem(item) : QxStatus(OpcUa_BadOutOfMemory);
    if (QxStatusIsBad(queued)) {
        if (item == nullptr)
            SESSION_LOG(Error, "Failed to handle async response: Failed to alloc workitem.");
        else
            SESSION_LOG(Error, "Failed to handle async response: " << StatusNameClientSessionConnect(queued)
                                   << "; it is delivered on the calling thread");
        if (item != nullptr) {
            // The action is taken back before the item is deleted, since the item's destructor
            // would delete it together with the result nobody has seen yet.
            item->take();
            delete item;
        }
        /* Nobody else would ever hand it back: the callback and the waiter
         * run on this thread once the locks are let go, and only then does
         * the next action start. */
        SyncLock guard(m_lock);
        // The pending count is left as it is on this path. It goes down in deliverUndelivered
        // after the callback has run, so a thread waiting for the queue to run empty is not woken
        // too early.
        m_undelivered.push_back(action);
        return queued;
    }
    {
        // The action is in the hands of the work-item thread now and no longer counts. Its
        // callback may still be waiting to run when the next action starts below.
        SyncLock guard(m_lock);
        if (m_pendingActions != 0) --m_pendingActions;
    }
    return performPendingActions();
}

void QxClientSession::deliverUndelivered() {
    for (;;) {
        AsyncAction* action = nullptr;
        {
            SyncLock guard(m_lock);
            if (m_undelivered.empty()) return;
            // One action is taken at a time and the lock is dropped before it is delivered, so a
            // callback may call back into the session, for instance to queue a connect.
            action = m_undelivered.front();
            m_undelivered.erase(m_undelivered.begin());
        }
        deliver(action);
        delete action;
        // Raised by hand, because the step started below may open and close scopes of its own.
        // Without this the inner scope would see depth 0 and deliver under m_stateLock. What that
        // step leaves undelivered is picked up by the next turn of this loop.
        ++t_entryDepth;
        {
            SyncLock machine(m_stateLock);
            {
                SyncLock guard(m_lock);
                // Counted down only now, after the callback, and then the next action starts. On
                // this path the order of callback and next action is therefore fixed.
                if (m_pendingActions != 0) --m_pendingActions;
            }
            performPendingActions();
        }
        --t_entryDepth;
    }
}

void QxClientSession::waitForPendingActions(NaltoUtil::Event* event) {
    if (event == nullptr) return;
    SyncLock guard(m_lock);
    // An idle session signals at once, under the lock. Otherwise the event is kept until the count
    // reaches 0 and must live that long; meanwhile checkQueue refuses new actions, so the wait
    // cannot be prolonged by later callers.
    if (m_pendingActions == 0) {
        event->signal();
        return;
    }
    m_pendingActionWaiters.push_back(event);
}

// ---------------------------------------------------------------- helpers of the steps

void QxClientSession::setActionStatus(tagEnumStatusCode status) {
    SyncLock guard(m_lock);
    // Works on the action at the front, which is the running one. With an empty queue the status
    // is dropped, so a step must set it before it calls handleAsyncResponse.
    if (!m_actions.empty() && m_actions.front()->response != nullptr) m_actions.front()->response->m_status = status;
}

tagEnumStatusCode QxClientSession::actionStatus() {
    SyncLock guard(m_lock);
    // A missing action reads as Bad. finishAction and completeAction then leave the status alone,
    // and handleAsyncResponse reports the empty queue.
    if (m_actions.empty() || m_actions.front()->response == nullptr) return QxStatus(OpcUa_BadInternalError);
    return m_actions.front()->response->m_status;
}

tagEnumStatusCode QxClientSession::finishAction(tagEnumStatusCode status) {
    // The first failure is kept. If CreateSession failed with BadTimeout and the channel then
    // closes with Good, the action still ends with BadTimeout. A status that is not Bad is
    // replaced by the one passed in.
    if (!QxStatusIsBad(actionStatus())) setActionStatus(status);
    return handleAsyncResponse();
}

tagEnumStatusCode QxClientSession::completeAction(tagEnumStatusCode status) {
    if (!QxStatusIsBad(actionStatus())) setActionStatus(status);
    // The difference from finishAction: the reconnect and monitor actions are brought in line with
    // the state the session ended in. It happens before handleAsyncResponse, which may already
    // start the next action and change that state.
    updateSessionReconnectAction(true);
    updateMonitorAction(true);
    return handleAsyncResponse();
}

tagEnumStatusCode QxClientSession::closeChannelForStep() {
    {
        SyncLock guard(m_lock);
        // Set before the close is asked for, because the report of it can come on another thread
        // before the call returns. With the flag still off, onDisconnectEvent would treat it as a
        // lost connection.
        m_channelEventExpected = true;
    }
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    const tagEnumStatusCode closed =
        stack.isNull() ? QxStatus(OpcUa_BadInvalidState) : stack->clientCloseSecureChannelAsync(this);
    // A close that could not be started brings no report, and the action would wait for ever. The
    // posted event takes its place and leads to the same closed step, with the status the action
    // has so far.
    if (QxStatusIsBad(closed)) postDisconnectEvent(actionStatus());
    return closed;
}

tagEnumStatusCode QxClientSession::openChannelForStep(tagEnumMessageSecurityMode mode, const std::string& policy,
                                                      bool* stillRunning) {
    *stillRunning = true;
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // Kept alive across the open, when a caller lets its last reference go meanwhile.
    KwCmnPointer<QxClientSession> self(getRefCount() > 0 ? this : nullptr);
    unsigned long long serial = 0;
    {
        SyncLock guard(m_lock);
        if (!m_actions.empty()) serial = m_actions.front()->serial;
    }
    /* The steps call the adapter with m_lock and m_publishSendLock free; a
     * caller that held one would take m_stateLock again under it below, out
     * of order. Such a caller keeps the old way: the open under its locks. */
    if (m_lock.isOwnedByCurrentThread() || m_publishSendLock.isOwnedByCurrentThread()) {
        SESSION_LOG(Error, "openChannelForStep: called holding the session's m_lock or m_publishSendLock; "
                           "the channel is opened under them");
        return stack->clientOpenSecureChannelAsync(this, mode, policy);
    }
    /* The transport resolves the server's host name in the open (a name
     * server may take seconds or never answer) and, with security, the
     * store validates the server's certificate. Under m_stateLock every
     * other thread that asks this session anything through the machine (a
     * disconnect, a Read or Call, the reconnect, monitor and ping timers on
     * the shared worker) would wait as long. So the lock goes, at every
     * depth the callers took it (entry, queue, step), and comes back after.
     *
     * What the machine relies on still holds across the gap: the action is
     * first in the queue and started, so a connect, disconnect or
     * registration queued meanwhile waits behind it; the state is
     * Connecting and m_channelEventExpected set before the lock goes, so
     * the channel's news of this open (on the adapter's thread, perhaps
     * before the open returns here) is taken as the step's answer as it
     * would be after the lock. A started open's outcome comes only as that
     * news; a failed start brings none, and its caller ends the action -
     * if the action still runs and still waits for its channel, which
     * *stillRunning tells from the action's serial and the flag. */
    unsigned int depth = 0;
    // The lock is recursive, so one unlock would not free it. In a connect started from an empty
    // queue, connectAsync, performPendingActions and doConnectDisconnect each hold it: depth
    // becomes 3, and it is taken three times again below so that their guards unlock what they
    // locked.
    while (m_stateLock.isOwnedByCurrentThread()) {
        m_stateLock.unlock();
        ++depth;
    }
    const tagEnumStatusCode opened = stack->clientOpenSecureChannelAsync(this, mode, policy);
    for (unsigned int i = 0; i < depth; ++i) m_stateLock.lock();
    {
        SyncLock guard(m_lock);
        *stillRunning = !m_actions.empty() && m_actions.front()->serial == serial && m_channelEventExpected;
    }
    // A failed open whose action has already ended needs no more work: the channel's report was
    // handled in the gap and the callers skip their own clean-up when stillRunning is false.
    if (QxStatusIsBad(opened) && !*stillRunning)
        SESSION_LOG(Warning, "openChannelForStep: the open failed with " << StatusNameClientSessionConnect(opened)
                                 << " after its action had ended; nothing is left to end");
    return opened;
}

tagEnumStatusCode QxClientSession::shutDown() {
    {
        SyncLock guard(m_lock);
        // Despite the name this closes the channel and nothing else. The state changes first; the
        // action ends later, when the close is reported and the machine enters its closed step.
        m_actualState = SessionStateDisconnecting;
    }
    return closeChannelForStep();
}

void QxClientSession::resetPublishBookkeeping() {
    SyncLock guard(m_lock);
    // The counts belong to one server session. Requests sent in the old one are not answered in
    // the new one, so carrying the numbers over would make the new session wait for answers that
    // do not come.
    m_outstandingPublishRequests = 0;
    m_expectedNoSubscriptionAnswers = 0;
}

void QxClientSession::removeSessionFromSecureChannel() {
    KwCmnPointer<SecureChannel> channel = getSecureChannel();
    if (!channel.isNull()) channel->removeSession(KwCmnPointer<QxClientSession>(this), false);
}

// A connect passes true and ends when the credentials cannot be set. The registration passes
// false, so a failure is logged and reported as Good.
tagEnumStatusCode QxClientSession::copyApplicationCredentials(bool failOnError) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    // Without an application the session connects with what was set on it.
    if (application.isNull()) return QxStatus(OpcUa_Good);
    ByteStringStruct certificate;
    tagEnumStatusCode status = application->getInstanceCertificate(certificate);
    if (!QxStatusIsBad(status)) status = setClientCertificate(certificate.getLength(), certificate.getData());
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "Failed to set client certificate: " << StatusNameClientSessionConnect(status));
        return failOnError ? status : QxStatus(OpcUa_Good);
    }
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    status = application->copyPrivateKey(key);
    // An application without a key connects without one (None needs none; a secure channel then refuses).
    if (status == QxStatus(OpcUa_BadInvalidState)) status = QxStatus(OpcUa_Good);
    // The key structure has a signed length; zero or less is passed on as an empty key.
    if (!QxStatusIsBad(status))
        status = setClientPrivateKey(key.Key.Length > 0 ? static_cast<unsigned int>(key.Key.Length) : 0, key.Key.Data);
    // The copy of the private key is overwritten before its buffer is given back to the allocator.
    // It runs on the failure path too, since the session has taken what it needs by now.
    if (key.Key.Data != nullptr) memset(key.Key.Data, 0, static_cast<size_t>(key.Key.Length));
    OpcUa_Key_Clear(&key);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "Failed to set client private key: " << StatusNameClientSessionConnect(status));
        return failOnError ? status : QxStatus(OpcUa_Good);
    }
    return QxStatus(OpcUa_Good);
}

bool QxClientSession::isCertificateNecessary() {
    SyncLock guard(m_lock);
    // Decides whether a connect first fetches the endpoints over an unsecured channel. Mode 1 is
    // None; a signing or encrypting mode needs the server's certificate for the channel itself.
    if (m_messageSecurityMode != 1) return true;
    if (m_userIdentityToken == nullptr) return false;
    const int type = m_userIdentityToken->getType();
    if (type == UserIdentityTokenStruct::UserName) {
        // Without channel security the server's certificate is still needed when the token names
        // an encryption algorithm, because the secret is encrypted for the server. No algorithm,
        // or an empty one, means no certificate is needed.
        UserNameIdentityTokenStruct token;
        return !QxStatusIsBad(m_userIdentityToken->getUserNameIdentityToken(token)) &&
               token.m_encryptionAlgorithm != nullptr && token.m_encryptionAlgorithm[0] != '\0';
    }
    if (type == UserIdentityTokenStruct::IssuedToken) {
        IssuedIdentityTokenStruct token;
        return !QxStatusIsBad(m_userIdentityToken->getIssuedIdentityToken(token)) &&
               token.m_encryptionAlgorithm != nullptr && token.m_encryptionAlgorithm[0] != '\0';
    }
    return false;
}

// ---------------------------------------------------------------- the machine

void QxClientSession::onConnectDisconnect(Refcounted* requester, void*, unsigned int step,
                                          AsyncAgentResponse* answer) {
    // The steps pass the session itself as requester in their requests, so the pointer that comes
    // back with an answer is the session whose machine goes on.
    QxClientSession* session = static_cast<QxClientSession*>(requester);
    if (session == nullptr) return;
    EntryScope scope(session);
    session->doConnectDisconnect(step, answer);
}

tagEnumStatusCode QxClientSession::doConnectDisconnect(unsigned int step, AsyncAgentResponse* answer) {
    SyncLock machine(m_stateLock);
    AsyncAction* action = nullptr;
    std::string name;
    unsigned int actual;
    {
        // The name and the front action are read together under m_lock. The action pointer stays
        // usable in the steps while m_stateLock is held, since actions are removed from the queue
        // under that lock.
        SyncLock guard(m_lock);
        name = m_name;
        actual = m_actualState;
        if (!m_actions.empty()) action = m_actions.front();
    }
    SESSION_LOG(Info, "Session " << name << " (" << static_cast<const void*>(this)
                                 << ") doConnectDisconnect State: " << stateToString(step));
    (void)actual;
    if (action == nullptr) {
        SESSION_LOG(Error, "No action in doConnectDisconnect");
        return QxStatus(OpcUa_BadInternalError);
    }
    if (action->response == nullptr) return QxStatus(OpcUa_BadInternalError);
    // INIT is the one step that starts without an answer, and the others read theirs without a
    // further test. An INIT with an answer or another step without one ends the action here.
    if ((step == INIT) != (answer == nullptr)) {
        SESSION_LOG(Error, "doConnectDisconnect: step " << stateToString(step)
                               << (answer == nullptr ? " without an answer" : " with an answer"));
        return finishAction(QxStatus(OpcUa_BadInternalError));
    }
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    const bool closedAnswer = answer != nullptr && static_cast<unsigned int>(answer->m_serviceType) == ChannelEventClosed;
    switch (step) {
        case INIT:
            if (action->type == ActionType_Connect) return stepConnect();
            if (action->type == ActionType_Disconnect) return stepDisconnect();
            return finishAction(QxStatus(OpcUa_BadInternalError));

        case INSECURE_CHANNEL_OPENED:
        case SECURE_CHANNEL_OPENED: {
            SESSION_LOG(Info, "Secure channel open response: " << StatusNameClientSessionConnect(answer->m_status));
            // Something other than an opened event in an opening step means the sequence is
            // broken. The action ends with BadInternalError, and the session leaves its channel at
            // once instead of waiting for a close.
            if (closedAnswer || static_cast<unsigned int>(answer->m_serviceType) != ChannelEventOpened) {
                removeSessionFromSecureChannel();
                {
                    SyncLock guard(m_lock);
                    m_actualState = SessionStateDisconnected;
                    m_channelEventExpected = false;
                }
                setActionStatus(QxStatus(OpcUa_BadInternalError));
                return handleAsyncResponse();
            }
            {
                SyncLock guard(m_lock);
                m_channelEventExpected = false;
            }
            if (QxStatusIsBad(answer->m_status)) {
                // For the unsecured channel the status is not set here. It travels with the posted
                // event instead and becomes the action's status in SECURE_CHANNEL_CLOSED.
                if (step == SECURE_CHANNEL_OPENED) setActionStatus(answer->m_status);
                {
                    SyncLock guard(m_lock);
                    m_actualState = SessionStateDisconnecting;
                    m_channelEventExpected = true;
                    // The usage decides which closed step follows. Left at USAGE_GETENDPOINTS, the
                    // event would lead to INSECURE_CHANNEL_CLOSED, which goes on to open the real
                    // channel as long as the action's status is Good. With USAGE_SESSION the
                    // connect ends instead.
                    if (step == INSECURE_CHANNEL_OPENED) {
                        SESSION_LOG(Debug, "Setting channel usage to USAGE_SESSION");
                        m_channelUsage = USAGE_SESSION;
                    }
                }
                // There is no open channel whose close could be reported, so the event is posted
                // by hand. The machine then finishes through the same step as after a real close.
                postDisconnectEvent(answer->m_status);
                return QxStatus(OpcUa_Good);
            }
            if (step == INSECURE_CHANNEL_OPENED) {
                OpcUa_String endpointUrl;
                OpcUa_String_Initialize(&endpointUrl);
                const std::string serverUri = getServerUri();
                tagEnumStatusCode sent = QxStatus(OpcUa_String_AttachCopy(&endpointUrl, serverUri.c_str()));
                if (!QxStatusIsBad(sent))
                    sent = stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                                          : stack->clientGetEndpointsAsync(this, endpointUrl, 0, nullptr, 0, nullptr,
                                                                           this, GETENDPOINTS_DONE,
                                                                           &QxClientSession::onConnectDisconnect);
                // Runs whether or not the request was sent, as the copy of the URL is owned here.
                OpcUa_String_Clear(&endpointUrl);
                if (QxStatusIsBad(sent)) {
                    setActionStatus(sent);
                    {
                        SyncLock guard(m_lock);
                        // As after a failed open: the usage changes first so that the close
                        // reported after shutDown ends the action and does not continue the
                        // connect.
                        m_channelUsage = USAGE_SESSION;
                    }
                    shutDown();
                }
                return QxStatus(OpcUa_Good);
            }
            bool hasSession;
            {
                SyncLock guard(m_lock);
                // A session id left from an earlier connection means that only the channel was
                // lost. The new channel then tries to activate that session, and the server may
                // still have its subscriptions. Without an id a new session is created and starts
                // with its publish counts at zero.
                hasSession = !m_sessionId.isNull_API();
            }
            tagEnumStatusCode sent;
            if (!hasSession) {
                resetPublishBookkeeping();
                sent = stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                                      : stack->clientCreateSessionAsync(this, this, CREATESESSION_DONE,
                                                                        &QxClientSession::onConnectDisconnect);
            } else {
                sent = stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                                      : stack->clientActivateSessionAsync(this, this, TRYACTIVATESESSION_DONE,
                                                                          &QxClientSession::onConnectDisconnect);
            }
            if (QxStatusIsBad(sent)) {
                // The request did not go out, so no answer will continue the machine. The status
                // is kept for the action and the channel is closed, which brings the event that
                // ends it.
                setActionStatus(sent);
                resetPublishBookkeeping();
                shutDown();
            }
            return QxStatus(OpcUa_Good);
        }

        case GETENDPOINTS_DONE:
            return stepGetEndpoints(answer);

        case INSECURE_CHANNEL_CLOSED: {
            {
                SyncLock guard(m_lock);
                m_channelEventExpected = false;
            }
            // A failed GetEndpoints has left its Bad status on the action. The connect ends here
            // with it, and the channel for the session is not opened.
            if (QxStatusIsBad(actionStatus())) {
                {
                    SyncLock guard(m_lock);
                    m_actualState = SessionStateDisconnected;
                }
                return completeAction(actionStatus());
            }
            tagEnumMessageSecurityMode mode;
            std::string policy;
            {
                SyncLock guard(m_lock);
                SESSION_LOG(Debug, "Setting channel usage to USAGE_SESSION");
                m_channelUsage = USAGE_SESSION;
                // Flag and usage are set before the open, because openChannelForStep lets the
                // machine's lock go and the report of the new channel may arrive before it
                // returns.
                m_channelEventExpected = true;
                mode = static_cast<tagEnumMessageSecurityMode>(m_messageSecurityMode);
                policy = m_securityPolicy;
            }
            bool stillRunning;
            const tagEnumStatusCode opened = openChannelForStep(mode, policy, &stillRunning);
            // When stillRunning is false the report has already ended this action and the front of
            // the queue may be another one. Setting a status or completing here would hit that
            // one.
            if (QxStatusIsBad(opened) && stillRunning) {
                SESSION_LOG(Warning, "clientOpenSecureChannelAsync: " << StatusNameClientSessionConnect(opened));
                setActionStatus(opened);
                removeSessionFromSecureChannel();
                {
                    SyncLock guard(m_lock);
                    m_actualState = SessionStateDisconnected;
                    m_channelEventExpected = false;
                }
                return completeAction(opened);
            }
            return QxStatus(OpcUa_Good);
        }

        case TRYACTIVATESESSION_DONE: {
            SESSION_LOG(Info, "Trying activate existing session " << name
                                                                  << " response: " << StatusNameClientSessionConnect(answer->m_status));
            // The type is tested before the status, since a status of another service says nothing
            // about this activation. The session leaves the channel and the action ends with
            // BadInternalError.
            if (answer->m_serviceType != ServiceType_ActivateSession) {
                removeSessionFromSecureChannel();
                {
                    SyncLock guard(m_lock);
                    m_actualState = SessionStateDisconnected;
                    m_channelEventExpected = false;
                }
                setActionStatus(QxStatus(OpcUa_BadInternalError));
                return handleAsyncResponse();
            }
            if (QxStatusIsBad(answer->m_status)) {
                // The server no longer knows the session: a new one.
                resetPublishBookkeeping();
                const tagEnumStatusCode sent =
                    stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                                   : stack->clientCreateSessionAsync(this, this, CREATESESSION_DONE,
                                                                     &QxClientSession::onConnectDisconnect);
                if (QxStatusIsBad(sent)) {
                    setActionStatus(sent);
                    shutDown();
                }
                return QxStatus(OpcUa_Good);
            }
            // The server accepted the old session on the new channel. From here the path is the
            // same as after a first activation.
            return stepActivated(answer);
        }

        case CREATESESSION_DONE: {
            SESSION_LOG(Info, "Create session response: " << StatusNameClientSessionConnect(answer->m_status));
            // The action's type is tested too: an answer that arrives after its connect has ended
            // must not continue as a step of the disconnect now at the front.
            if (answer->m_serviceType != ServiceType_CreateSession || action->type != ActionType_Connect) {
                return endOnWrongAnswer();
            }
            const tagEnumStatusCode handled = handleCreateSessionResponse(answer);
            // The answer was refused or could not be stored. The action keeps that reason and the
            // channel is closed without an ActivateSession.
            if (QxStatusIsBad(handled)) {
                setActionStatus(handled);
                SESSION_LOG(Warning, "CreateSession failed: " << StatusNameClientSessionConnect(handled));
                shutDown();
                return QxStatus(OpcUa_Good);
            }
            const tagEnumStatusCode sent =
                stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                               : stack->clientActivateSessionAsync(this, this, ACTIVATESESSION_DONE,
                                                                   &QxClientSession::onConnectDisconnect);
            if (QxStatusIsBad(sent)) {
                setActionStatus(sent);
                // The session exists on the server by now, so it is closed with a CloseSession
                // before the channel goes. Closing the channel alone would leave it there until
                // its timeout.
                sendCloseSessionAfterFailure();
            }
            return QxStatus(OpcUa_Good);
        }

        case ACTIVATESESSION_DONE: {
            SESSION_LOG(Info, "Activate session response: " << StatusNameClientSessionConnect(answer->m_status));
            if (answer->m_serviceType != ServiceType_ActivateSession || action->type != ActionType_Connect) {
                return endOnWrongAnswer();
            }
            if (QxStatusIsBad(answer->m_status)) {
                setActionStatus(answer->m_status);
                sendCloseSessionAfterFailure();
                return QxStatus(OpcUa_Good);
            }
            return stepActivated(answer);
        }

        case NAMESPACETABLE_READ:
            return stepNamespaceArray(answer);

        case CLOSESESSION_DONE: {
            SESSION_LOG(Info, "Close session response: " << StatusNameClientSessionConnect(answer->m_status));
            if (answer->m_serviceType != ServiceType_CloseSession) {
                return endOnWrongAnswer();
            }
            {
                SyncLock guard(m_lock);
                // The id is dropped whatever status the server gave, so the next connect creates a
                // new session and does not try to activate this one.
                m_sessionId.setNull_API();
            }
            if (action->type == ActionType_Disconnect) {
                setActionStatus(answer->m_status);
                // Remembered for SECURE_CHANNEL_CLOSED, which uses it to decide whether the status
                // of the channel's close may count against the disconnect.
                action->sessionClosed = !QxStatusIsBad(answer->m_status);
            }
            closeChannelForStep();
            return QxStatus(OpcUa_Good);
        }

        case SECURE_CHANNEL_CLOSED: {
            SESSION_LOG(Info, "Close secure channel response: " << StatusNameClientSessionConnect(answer->m_status));
            // The last step of a connect that failed and of a disconnect. Channel, state and flag
            // are settled before completeAction, which may start the next queued action, and that
            // one looks at all three.
            removeSessionFromSecureChannel();
            {
                SyncLock guard(m_lock);
                m_actualState = SessionStateDisconnected;
                m_channelEventExpected = false;
            }
            /* The close of a disconnect whose session the server closed is
             * the disconnect's own request: its Bad (the server may drop the
             * connection as soon as it has answered the CloseSession) is no
             * failure of what the application asked. A connect, or a
             * disconnect whose session was not closed, ends with it. */
            if (action->sessionClosed) {
                if (QxStatusIsBad(answer->m_status))
                    SESSION_LOG(Info, "Session " << name << ": the channel closed with "
                                                 << StatusNameClientSessionConnect(answer->m_status)
                                                 << " after its session was closed: the disconnect keeps "
                                                 << StatusNameClientSessionConnect(actionStatus()));
                return completeAction(actionStatus());
            }
            return completeAction(answer->m_status);
        }

        default:
            // Steps 5, 10, 11 and those above 13 belong to nothing this machine runs.
            return QxStatus(OpcUa_Good);
    }
}

tagEnumStatusCode QxClientSession::stepConnect() {
    SESSION_LOG(Info, "Asynchronous connect started");
    SESSION_LOG(Debug, "Setting channel usage to USAGE_SESSION");
    unsigned int actual, target;
    {
        SyncLock guard(m_lock);
        m_channelUsage = USAGE_SESSION;
        actual = m_actualState;
        target = m_targetState;
    }
    // connectAsync refuses a session that is already connected, but two connects may be queued
    // while it is not. The second then finds the work done when its turn comes and ends with Good.
    if (actual == SessionStateConnected) return completeAction(QxStatus(OpcUa_Good));
    // The application may have asked for a disconnect while this connect waited in the queue.
    // Nothing has been opened yet, so it ends without touching the channel.
    if (target == SessionStateDisconnected) return completeAction(QxStatus(OpcUa_BadInvalidState));
    const tagEnumStatusCode copied = copyApplicationCredentials(true);
    if (QxStatusIsBad(copied)) return finishAction(copied);
    // Both ways meet again later. With true the sequence is unsecured channel, GetEndpoints,
    // close, real channel; with false the real channel is opened at once.
    const bool endpointsFirst = isCertificateNecessary();
    tagEnumMessageSecurityMode mode;
    std::string policy;
    {
        SyncLock guard(m_lock);
        m_actualState = SessionStateConnecting;
        // Set together with the state before the open, because the machine's lock is let go during
        // it. The report of the channel must find the flag set, or it would be ignored.
        m_channelEventExpected = true;
        if (endpointsFirst) {
            SESSION_LOG(Info, "doConnectDisconnect (session: " << static_cast<const void*>(this)
                                                               << ") getting endpoints");
            SESSION_LOG(Debug, "Setting channel usage to USAGE_GETENDPOINTS");
            m_channelUsage = USAGE_GETENDPOINTS;
            // This channel exists to fetch the endpoint list, so it uses mode 1 and the None
            // policy whatever the session is set to. The session's own mode and policy are used
            // when the second channel is opened in INSECURE_CHANNEL_CLOSED.
            mode = static_cast<tagEnumMessageSecurityMode>(1);
            policy = cNonePolicy;
        } else {
            SESSION_LOG(Debug, "Setting channel usage to USAGE_SESSION");
            m_channelUsage = USAGE_SESSION;
            mode = static_cast<tagEnumMessageSecurityMode>(m_messageSecurityMode);
            policy = m_securityPolicy;
        }
    }
    bool stillRunning;
    const tagEnumStatusCode opened = openChannelForStep(mode, policy, &stillRunning);
    // A started open reports its outcome as an event and this method simply returns. A failed
    // start brings no event, so the clean-up is done here, unless the action has already ended in
    // the meantime.
    if (QxStatusIsBad(opened) && stillRunning) {
        setActionStatus(opened);
        removeSessionFromSecureChannel();
        {
            SyncLock guard(m_lock);
            m_actualState = SessionStateDisconnected;
            m_channelEventExpected = false;
        }
        return completeAction(opened);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientSession::stepDisconnect() {
    SESSION_LOG(Info, "Asynchronous disconnect started");
    // Without a channel there is nothing to send or to wait for, and the disconnect ends with
    // Good. A second disconnect in a row takes this way.
    if (getSecureChannel().isNull()) {
        SESSION_LOG(Info, "  channel already closed");
        {
            SyncLock guard(m_lock);
            m_actualState = SessionStateDisconnected;
        }
        return completeAction(QxStatus(OpcUa_Good));
    }
    // Must come before the CloseSession is sent, so that no Publish request follows it on the
    // channel.
    enterDisconnecting();
    bool hasSession;
    {
        SyncLock guard(m_lock);
        hasSession = !m_sessionId.isNull_API();
        // Without a session the next event is the close of the channel, so it is expected from now
        // on. With a session the answer to the CloseSession comes first, and CLOSESESSION_DONE
        // sets the flag when it closes the channel.
        if (!hasSession) m_channelEventExpected = true;
    }
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    tagEnumStatusCode sent;
    if (!hasSession)
        sent = stack.isNull() ? QxStatus(OpcUa_BadInvalidState) : stack->clientCloseSecureChannelAsync(this);
    else
        sent = stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                              : stack->clientCloseSessionAsync(this, true, this, CLOSESESSION_DONE,
                                                               &QxClientSession::onConnectDisconnect);
    if (QxStatusIsBad(sent)) {
        setActionStatus(sent);
        {
            SyncLock guard(m_lock);
            m_channelEventExpected = true;
        }
        // The request did not start, so no answer or close will come. The flag is set and the
        // event posted so that the machine still reaches its closed step and the disconnect ends
        // with this status.
        postDisconnectEvent(sent);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientSession::stepGetEndpoints(AsyncAgentResponse* answer) {
    SESSION_LOG(Info, "GetEndpoints response: " << StatusNameClientSessionConnect(answer->m_status));
    // The service type alone does not prove the class of the object. Both must fit, because the
    // endpoints are read through this pointer.
    GetEndpointsAsyncAgentResponse* endpoints = dynamic_cast<GetEndpointsAsyncAgentResponse*>(answer);
    if (answer->m_serviceType != ServiceType_GetEndpoints || endpoints == nullptr) {
        {
            SyncLock guard(m_lock);
            m_actualState = SessionStateDisconnected;
        }
        // The unsecured channel is left, whatever the answer was.
        removeSessionFromSecureChannel();
        {
            SyncLock guard(m_lock);
            m_channelEventExpected = false;
        }
        setActionStatus(QxStatus(OpcUa_BadInternalError));
        return handleAsyncResponse();
    }
    if (QxStatusIsBad(answer->m_status) || endpoints->m_response == nullptr) {
        // A Bad answer keeps its own status. A Good one without a record has nothing to compare,
        // and BadDisconnect stands in as the reason so that the connect stops.
        const tagEnumStatusCode failed =
            QxStatusIsBad(answer->m_status) ? answer->m_status : QxStatus(OpcUa_BadDisconnect);
        setActionStatus(failed);
        SyncLock guard(m_lock);
        m_actualState = SessionStateDisconnecting;
        SESSION_LOG(Warning, "GetEndpoints failed: " << StatusNameClientSessionConnect(failed));
    } else {
        const OpcUa_GetEndpointsResponse* response = endpoints->m_response;
        SyncLock guard(m_lock);
        for (OpcUa_Int32 i = 0; response->Endpoints != nullptr && i < response->NoOfEndpoints; ++i) {
            const OpcUa_EndpointDescription& endpoint = response->Endpoints[i];
            // The first endpoint with the session's mode and policy is used and the loop ends
            // there. If none fits, the certificate the session had stays as it was.
            if (static_cast<unsigned int>(endpoint.SecurityMode) != m_messageSecurityMode) continue;
            const char* policy = OpcUa_String_GetRawString(&endpoint.SecurityPolicyUri);
            if (policy == nullptr || m_securityPolicy != policy) continue;
            const ByteStringStruct* known = &m_serverCertificate;
            const OpcUa_ByteString& offered = endpoint.ServerCertificate;
            const unsigned int length = offered.Length > 0 ? static_cast<unsigned int>(offered.Length) : 0;
            // The certificate is replaced only when it differs. Two empty ones count as equal,
            // which also keeps memcmp away from a null pointer.
            const bool same = known->getLength() == length &&
                              (length == 0 || memcmp(known->getData(), offered.Data, length) == 0);
            if (!same) {
                const tagEnumStatusCode copied = m_serverCertificate.init(length, length > 0 ? offered.Data : nullptr);
                if (QxStatusIsBad(copied)) {
                    SESSION_LOG(Error, "Failed to copy the server certificate: " << StatusNameClientSessionConnect(copied));
                    // The Bad status is written straight to the response, since m_lock is already
                    // held here. INSECURE_CHANNEL_CLOSED then finds it and ends the connect.
                    m_actions.front()->response->m_status = copied;
                }
            }
            break;
        }
    }
    {
        SyncLock guard(m_lock);
        SESSION_LOG(Debug, "Setting channel usage to USAGE_GETENDPOINTS");
        m_channelUsage = USAGE_GETENDPOINTS;
    }
    // The way is the same for success and failure: the unsecured channel is closed, and the
    // action's status decides in INSECURE_CHANNEL_CLOSED whether the real channel is opened. Both
    // branches have let m_lock go before this call.
    closeChannelForStep();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientSession::stepActivated(AsyncAgentResponse* answer) {
    ActivateSessionAsyncAgentResponse* activated = dynamic_cast<ActivateSessionAsyncAgentResponse*>(answer);
    if (activated == nullptr || activated->m_response == nullptr) {
        return endOnWrongAnswer();
    }
    {
        ByteStringStruct nonce;
        // The server sends a new nonce with each activation, and the next ActivateSession is
        // signed over the latest one. It therefore replaces the nonce from CreateSession.
        tagEnumStatusCode copied = nonce.set(activated->m_response->ServerNonce);
        if (!QxStatusIsBad(copied)) copied = setServerNonce(nonce);
        if (QxStatusIsBad(copied)) SESSION_LOG(Error, "Failed to copy server nonce" << StatusNameClientSessionConnect(copied));
    }
    // Connected lets the session's Publish requests go again.
    setObjectState(SessionStateConnected);
    ReadValueIdStruct node;
    node.m_nodeId.setNumeric_API(0, cNamespaceArrayId);
    node.m_attributeId = cValueAttributeClientSessionConnect;
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    const tagEnumStatusCode sent =
        stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                       : stack->clientAsyncRead(this, 0, static_cast<tagEnumTimestampsToReturn>(2), 1, &node, this,
                                                NAMESPACETABLE_READ, nullptr, &QxClientSession::onConnectDisconnect,
                                                nullptr, getTimeout(ServiceType_Read));
    // Connected all the same, with the namespace table of before.
    if (QxStatusIsBad(sent)) return completeAction(actionStatus());
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientSession::stepNamespaceArray(AsyncAgentResponse* answer) {
    SESSION_LOG(Info, "Reading namespace array response: " << StatusNameClientSessionConnect(answer->m_status));
    ReadAsyncAgentResponse* read = dynamic_cast<ReadAsyncAgentResponse*>(answer);
    // Type and class must both fit before the values are read. The session is already Connected at
    // this point and stays so; only the action ends with BadInvalidState.
    if (answer->m_serviceType != ServiceType_Read || read == nullptr)
        return finishAction(QxStatus(OpcUa_BadInvalidState));
    const DataValueStruct* value = read->m_count == 1 ? read->m_values : nullptr;
    // A table that cannot be used does not undo the connect. The action ends with the status it
    // has, and the table of before stays.
    if (QxStatusIsBad(answer->m_status) || value == nullptr || QxStatusIsBad(value->m_statusCode) ||
        value->m_value.getArrayType() != ValueStruct::ArrayTypeArray ||
        value->m_value.getDataType() != ValueStruct::DataTypeString) {
        SESSION_LOG(Warning, "The server's namespace table was not read; the session keeps the one it had");
        return completeAction(actionStatus());
    }
    const int count = value->m_value.getArrayLength();
    const char* const* texts = static_cast<const char* const*>(value->m_value.getElements());
    std::vector<std::string> table;
    // Null elements become empty texts so that the position of each namespace, which is its index,
    // does not shift.
    for (int i = 0; i < count; ++i) table.push_back(texts != nullptr && texts[i] != nullptr ? texts[i] : "");
    {
        SyncLock guard(m_lock);
        m_namespaceTable.swap(table);
    }
    return completeAction(actionStatus());
}

void QxClientSession::enterDisconnecting() {
    /* A Publish being sent has passed its check of the state: it goes to the
     * channel first, and the server answers it as the session ends. After
     * this no Publish passes the check (beginPublish), so none follows the
     * CloseSession the caller sends next. */
    if (!m_publishSendLock.tryLock()) {
        SESSION_LOG(Info, "Session " << getName() << ": the disconnect waits for a Publish request being sent");
        m_publishSendLock.lock();
    }
    {
        SyncLock guard(m_lock);
        // Changed while m_publishSendLock is held. A sender either went through before, or takes
        // the lock afterwards and finds the state Disconnecting.
        m_actualState = SessionStateDisconnecting;
    }
    m_publishSendLock.unlock();
}

tagEnumStatusCode QxClientSession::sendCloseSessionAfterFailure() {
    enterDisconnecting();
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    const tagEnumStatusCode sent = stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                                                  : stack->clientCloseSessionAsync(this, true, this, CLOSESESSION_DONE,
                                                                                   &QxClientSession::onConnectDisconnect);
    // No answer will come for a request that was not sent. The posted event carries the failure
    // that led here, which is already on the action, and not the one of this send.
    if (QxStatusIsBad(sent)) {
        {
            SyncLock guard(m_lock);
            m_channelEventExpected = true;
        }
        postDisconnectEvent(actionStatus());
    }
    return sent;
}

namespace {
/* The PolicyId of an anonymous user token policy among the server's
 * endpoints: of an endpoint with the session's security policy and mode
 * first, else of any; "" when none offers one. A server checks the PolicyId
 * of the token it is given against its own policies. */
std::string AnonymousPolicyId(int count, const OpcUa_EndpointDescription* endpoints, const std::string& policy,
                              int mode) {
    if (endpoints == nullptr || count <= 0) return "";
    // The first pass looks at matching endpoints, the second at all of them. If endpoint 0 does
    // not match and offers "a" while endpoint 1 matches and offers "b", the result is "b"; if
    // endpoint 1 has no anonymous policy, the second pass returns "a".
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < count; ++i) {
            const OpcUa_EndpointDescription& e = endpoints[i];
            const char* uri = OpcUa_String_GetRawString(&e.SecurityPolicyUri);
            const bool matching = uri != nullptr && policy == uri && static_cast<int>(e.SecurityMode) == mode;
            if (pass == 0 && !matching) continue;
            for (int t = 0; e.UserIdentityTokens != nullptr && t < e.NoOfUserIdentityTokens; ++t) {
                const OpcUa_UserTokenPolicy& p = e.UserIdentityTokens[t];
                if (p.TokenType != OpcUa_UserTokenType_Anonymous) continue;
                const char* id = OpcUa_String_GetRawString(&p.PolicyId);
                // The first anonymous policy found ends the search, even when its id is null and
                // "" is returned.
                return id != nullptr ? id : "";
            }
        }
    }
    return "";
}

// The same bytes; a null or negative-length string is the empty one.
bool SameCertificate(const ByteStringStruct& known, const OpcUa_ByteString& offered) {
    // Both sides are reduced to a length of 0 when they have no data, so a null string and an
    // empty one compare equal and memcmp is reached only with bytes on both sides.
    const unsigned int length = offered.Data != nullptr && offered.Length > 0 ? static_cast<unsigned int>(offered.Length) : 0;
    const unsigned int own = known.getData() != nullptr ? known.getLength() : 0;
    return own == length && (length == 0 || memcmp(known.getData(), offered.Data, length) == 0);
}

/* Whether the server's own list holds the endpoint the session chose: the
 * same policy (byte for byte, as the choice compared it) and mode, and on a
 * secured mode the same certificate when the entry carries one. Some servers
 * (node-opcua) leave the certificates out of this list, the answer's own
 * ServerCertificate standing for them; that one is compared before. The URL
 * is not compared: servers write their host as they know it, the client as
 * it reached it. */
bool ListsChosenEndpoint(int count, const OpcUa_EndpointDescription* endpoints, const std::string& policy, int mode,
                         const ByteStringStruct* certificate) {
    if (endpoints == nullptr) return false;
    for (int i = 0; i < count; ++i) {
        const OpcUa_EndpointDescription& e = endpoints[i];
        if (static_cast<int>(e.SecurityMode) != mode) continue;
        const char* uri = OpcUa_String_GetRawString(&e.SecurityPolicyUri);
        if (uri == nullptr || policy != uri) continue;
        const bool carried = e.ServerCertificate.Data != nullptr && e.ServerCertificate.Length > 0;
        // A null certificate means the caller does not want it compared. An entry whose
        // certificate differs does not end the search, since a server may list the same policy and
        // mode again with another one.
        if (certificate == nullptr || !carried || SameCertificate(*certificate, e.ServerCertificate)) return true;
    }
    return false;
}
}  // namespace

tagEnumStatusCode QxClientSession::checkCreateSessionEndpoint(const OpcUa_CreateSessionResponse& response) {
    /* The endpoint was chosen from a list that came over an unsecured
     * channel, where anyone on the way could have offered a weaker policy or
     * mode, or a certificate of their own. The answer to CreateSession comes
     * over the session's own channel: the server's word on its certificate
     * and its endpoints, which must agree with the choice. The choice is
     * read from the channel, not the session: the application may set
     * another certificate (or policy) on the session while it connects, and
     * the channel is what the server proved itself on. */
    const KwCmnPointer<SecureChannel> channel = getSecureChannel();
    std::string policy;
    int mode;
    ByteStringStruct chosen;
    tagEnumStatusCode copied;
    if (!channel.isNull()) {
        policy = channel->getSecurityPolicy();
        mode = static_cast<int>(channel->getSecurityMode());
        copied = channel->getServerCertificate(chosen);
    } else {
        // Without a channel there is nothing it could have been opened with, so the settings of
        // the session are compared instead.
        policy = getSecurityPolicy_API();
        mode = static_cast<int>(getMessageSecurityMode_API());
        copied = getServerCertificate(chosen);
    }
    // Decides how strict the checks below are. On a secured mode the certificate must match and an
    // endpoint list must be there; on other modes both are let through and only a list that is
    // present is compared.
    const bool secured = mode == OpcUa_MessageSecurityMode_Sign || mode == OpcUa_MessageSecurityMode_SignAndEncrypt;
    if (QxStatusIsBad(copied)) {
        SESSION_LOG(Error, "Failed to copy the endpoint's server certificate: " << StatusNameClientSessionConnect(copied));
        return copied;
    }
    // Without security what servers send as their certificate varies (often nothing): not a proof of anything.
    if (secured && !SameCertificate(chosen, response.ServerCertificate)) {
        SESSION_LOG(Error, "CreateSession check failed: the server certificate of the answer ("
                               << (response.ServerCertificate.Length > 0 ? response.ServerCertificate.Length : 0)
                               << " bytes) is not the one of the endpoint the channel was opened with ("
                               << chosen.getLength() << " bytes)");
        return QxStatus(OpcUa_BadCertificateInvalid);
    }
    // A missing array or a negative count is treated as an empty list, so both take the branch
    // below.
    const int count = response.ServerEndpoints != nullptr && response.NoOfServerEndpoints > 0
                          ? static_cast<int>(response.NoOfServerEndpoints)
                          : 0;
    if (count == 0) {
        // Our server and the others we meet list their endpoints; only a secured session depends on the list.
        if (secured) {
            SESSION_LOG(Error, "CreateSession check failed: the answer lists no server endpoints to compare the "
                               "chosen endpoint with");
            return QxStatus(OpcUa_BadSecurityChecksFailed);
        }
        SESSION_LOG(Warning, "CreateSession answer lists no server endpoints; accepted without security");
        return QxStatus(OpcUa_Good);
    }
    if (!ListsChosenEndpoint(count, response.ServerEndpoints, policy, mode, secured ? &chosen : nullptr)) {
        SESSION_LOG(Error, "CreateSession check failed: the server's endpoints hold none with the chosen policy '"
                               << policy << "', mode " << mode
                               << (secured ? " and certificate" : "") << " (the endpoint list may have been altered)");
        return QxStatus(OpcUa_BadSecurityChecksFailed);
    }
    return QxStatus(OpcUa_Good);
}

// The order matters: the endpoint check and the server's signature come before the authentication
// token and the session id are stored. An answer refused by either leaves the session id unset, so
// a later connect does not try to activate that session.
tagEnumStatusCode QxClientSession::handleCreateSessionResponse(AsyncAgentResponse* answer) {
    if (answer == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (QxStatusIsBad(answer->m_status)) return answer->m_status;
    CreateSessionAsyncAgentResponse* created = dynamic_cast<CreateSessionAsyncAgentResponse*>(answer);
    // A Good answer without its record cannot make a session.
    if (created == nullptr || created->m_response == nullptr) return QxStatus(OpcUa_BadInternalError);
    const OpcUa_CreateSessionResponse& response = *created->m_response;
    ByteStringStruct nonce;
    tagEnumStatusCode status = nonce.set(response.ServerNonce);
    // The nonce is stored because the ActivateSession that follows is signed over it.
    if (!QxStatusIsBad(status)) status = setServerNonce(nonce);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "Failed to copy server nonce" << StatusNameClientSessionConnect(status));
        return status;
    }
    ByteStringStruct serverCertificate;
    status = serverCertificate.set(response.ServerCertificate);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "Failed to copy server certificate: " << StatusNameClientSessionConnect(status));
        return status;
    }
    status = checkCreateSessionEndpoint(response);
    if (QxStatusIsBad(status)) return status;
    ByteStringStruct ownCertificate;
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    // Must be the certificate that was sent in the CreateSession, as the server signs over it.
    // Without an application it stays empty.
    if (!application.isNull()) application->getInstanceCertificate(ownCertificate);
    ByteStringStruct clientNonce;
    getClientNonce(clientNonce);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    // The server proves itself by signing the session's own certificate and nonce.
    status = stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                            : stack->validateServerSignature(getSecurityPolicy_API(), serverCertificate, ownCertificate,
                                                             clientNonce, response.ServerSignature);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "Failed to validate server signature: " << StatusNameClientSessionConnect(status));
        return status;
    }
    // Worked out before the lock is taken, because the getters used here lock for themselves and
    // the search needs no state of the session.
    const std::string anonymousPolicyId = AnonymousPolicyId(response.NoOfServerEndpoints, response.ServerEndpoints,
                                                            getSecurityPolicy_API(),
                                                            static_cast<int>(getMessageSecurityMode_API()));
    {
        SyncLock guard(m_lock);
        // The server may change the timeout that was asked for, and its answer is the one that
        // counts.
        m_revisedSessionTimeout = response.RevisedSessionTimeout;
        m_anonymousPolicyId = anonymousPolicyId;
    }
    NodeIdStruct token;
    status = token.set(response.AuthenticationToken);
    if (!QxStatusIsBad(status)) status = setAuthenticationToken(token);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "Failed to copy AuthenticationToken" << StatusNameClientSessionConnect(status));
        return status;
    }
    NodeIdStruct sessionId;
    status = sessionId.set(response.SessionId);
    // From here on the session has an id. A later failure is therefore closed with a CloseSession,
    // and a lost channel is followed by an attempt to activate this same session.
    if (!QxStatusIsBad(status)) status = setSessionId(sessionId);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "Failed to set session ID: " << StatusNameClientSessionConnect(status));
        return status;
    }
    // The stack is not null here: a null one gave BadInvalidState at the signature check and
    // returned. An empty nonce would add nothing to the generator's state and is skipped.
    if (nonce.getLength() > 0) stack->seedPrngState(nonce);
    // The ids of the subscriptions belonged to the session the server had before.
    for (const KwCmnPointer<QxClientSubscription>& subscription : getSubscriptions()) subscription->setSubscriptionId(0);
    logServerEndpoints(response.NoOfServerEndpoints, response.ServerEndpoints);
    return answer->m_status;
}

namespace {

/* A text of a record of the stack as the endpoint dump writes it: the
 * server's words, escaped and cut (cLoggedPeerText bytes), so that none
 * starts a line of its own or makes a record of megabytes. */
std::string DumpText(const OpcUa_String& text) {
    const char* raw = OpcUa_String_GetRawString(&text);
    if (raw == nullptr) return " -- null char* string -- ";
    return NaltoUtil::boundedEscapedText(raw, OpcUa_String_StrSize(&text), NaltoUtil::cLoggedPeerText);
}

}  // namespace

void QxClientSession::logServerEndpoints(int count, const OpcUa_EndpointDescription* endpoints) {
    // The dump formats several texts per endpoint and per token policy, so it is left out
    // completely when the log would not take it.
    if (!NALTO_LOG_ENABLED(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core)) return;
    SESSION_LOG(Info, "Number of endpoint descriptions: " << count);
    // A count the array does not back is not walked.
    if (endpoints == nullptr) return;
    for (int i = 0; i < count; ++i) {
        const OpcUa_EndpointDescription& e = endpoints[i];
        SESSION_LOG(Info, "===> Endpoint index         : " << i);
        SESSION_LOG(Info, "===> EndpointUrl            : '" << DumpText(e.EndpointUrl) << "'");
        SESSION_LOG(Info, "===> Security policy        : '" << DumpText(e.SecurityPolicyUri) << "'");
        SESSION_LOG(Info, "===> Message security mode  : " << static_cast<int>(e.SecurityMode));
        SESSION_LOG(Info, "===> NoOfUserIdentityTokens : " << e.NoOfUserIdentityTokens);
        // Servers may leave out the token array while the count says otherwise, so the pointer is
        // tested along with the index.
        for (int t = 0; e.UserIdentityTokens != nullptr && t < e.NoOfUserIdentityTokens; ++t) {
            const OpcUa_UserTokenPolicy& p = e.UserIdentityTokens[t];
            SESSION_LOG(Info, "===> UserIdentityToken Index             : " << t);
            SESSION_LOG(Info, "===> UserIdentityToken.TokenType         : " << static_cast<int>(p.TokenType));
            SESSION_LOG(Info, "===> UserIdentityToken.IssuerEndpointUrl : '" << DumpText(p.IssuerEndpointUrl) << "'");
            SESSION_LOG(Info, "===> UserIdentityToken.IssuedTokenType   : '" << DumpText(p.IssuedTokenType) << "'");
            SESSION_LOG(Info, "===> UserIdentityToken.PolicyId          : '" << DumpText(p.PolicyId) << "'");
            SESSION_LOG(Info, "===> UserIdentityToken.SecurityPolicyUri : '" << DumpText(p.SecurityPolicyUri) << "'");
        }
    }
}

// ---------------------------------------------------------------- the register server machine

/* The stand-in discovery server's answer: arrives on the session's
 * work-item thread as a real answer would, and keeps the action's place in
 * the queue until then. */
class ClientSessionRegisterStandInItem : public NaltoUtil::WorkItem {
public:
    ClientSessionRegisterStandInItem(QxClientSession* session, tagEnumStatusCode status)
        : m_session(session), m_status(status) {
        setName("ClientSessionRegisterStandIn");
    }
    void execute() override {
        // The answer lives on the stack for the length of the call. onRegisterServer works on it
        // before it returns and does not keep it.
        AsyncAgentResponse answer(static_cast<tagEnumServiceType>(FoundationStack::cServiceTypeRegisterServer),
                                  m_status);
        QxClientSession::onRegisterServer(m_session.get(), nullptr, QxClientSession::REGISTER_DONE, &answer);
    }

private:
    KwCmnPointer<QxClientSession> m_session;
    tagEnumStatusCode m_status;
};

tagEnumStatusCode QxClientSession::registerServer(Refcounted* owner, AsyncAgentCallback callback,
                                                  NaltoUtil::Event* event, unsigned int kind, bool isOnline) {
    // At least one of callback and event is needed, as createWithEvent demands too. It is tested
    // here first so that the caller gets BadInvalidArgument and not the BadOutOfMemory a null
    // action would bring.
    if (owner == nullptr || (callback == nullptr && event == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    EntryScope scope(this);
    SyncLock machine(m_stateLock);
    const tagEnumStatusCode status = checkQueue("registerServer");
    if (QxStatusIsBad(status)) return status;
    AsyncAction* action = AsyncAction::createWithEvent(owner, kind, ActionType_RegisterServer, callback, event);
    if (action != nullptr) {
        action->online = isOnline;
        // Starts as GoodCompletesAsynchronously, which is not Bad, so finishAction replaces it
        // with the real outcome.
        action->response = new (std::nothrow) AsyncAgentResponse(
            static_cast<tagEnumServiceType>(ActionResultRegisterServer), QxStatus(OpcUa_GoodCompletesAsynchronously));
        if (action->response == nullptr) {
            delete action;
            action = nullptr;
        }
    }
    if (action == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    return queueAction(action);
}

void QxClientSession::onRegisterServer(Refcounted* requester, void*, unsigned int step, AsyncAgentResponse* answer) {
    QxClientSession* session = static_cast<QxClientSession*>(requester);
    if (session == nullptr) return;
    EntryScope scope(session);
    session->doRegisterServer(step, answer);
}

tagEnumStatusCode QxClientSession::stepRegister() {
    /* A session that rides a channel (connected, or on its way) keeps it:
     * the registration's own channel would take its place, and the end of
     * the registration would leave the session without its connection. */
    if (!getSecureChannel().isNull()) {
        SESSION_LOG(Warning, "registerServer: the session has a secure channel of its own; nothing is registered");
        return finishAction(QxStatus(OpcUa_BadInvalidState));
    }
    // The certificate and key are the application's; without them the registration is tried all the same.
    copyApplicationCredentials(false);
    bool online = false;
    bool standIn;
    tagEnumStatusCode standInStatus;
    tagEnumMessageSecurityMode mode;
    std::string policy;
    {
        SyncLock guard(m_lock);
        if (!m_actions.empty()) online = m_actions.front()->online;
        // Notes the settings this registration ran with, certificates and key by their lengths
        // alone. It is done in the same hold of the lock that reads them for the open, so the
        // record and the open agree.
        m_registerServerCalls.push_back({m_url, m_messageSecurityMode, m_securityPolicy,
                                         m_clientCertificate.getLength(), m_serverCertificate.getLength(),
                                         m_clientPrivateKey.getLength(), online,
                                         m_actions.empty() ? 0u : m_actions.front()->value});
        // Sends the channel's events to doRegisterServer. With the usage of a session they would
        // drive the connect machine on a register action.
        m_channelUsage = USAGE_REGISTERSERVER;
        m_actualState = SessionStateConnecting;
        m_channelEventExpected = true;
        standIn = m_registerServerStandIn;
        standInStatus = m_registerServerResult;
        mode = static_cast<tagEnumMessageSecurityMode>(m_messageSecurityMode);
        policy = m_securityPolicy;
    }
    tagEnumStatusCode opened;
    bool stillRunning = true;
    if (standIn) {
        ClientSessionRegisterStandInItem* item = new (std::nothrow) ClientSessionRegisterStandInItem(this, standInStatus);
        opened = item != nullptr ? addStepWorkItem(item) : QxStatus(OpcUa_BadOutOfMemory);
        // A refused item still belongs to this method. When it could not be allocated the pointer
        // is null and delete does nothing.
        if (QxStatusIsBad(opened)) delete item;
    } else {
        opened = openChannelForStep(mode, policy, &stillRunning);
    }
    // Either an event or answer will continue the action, or it ended during the open. What
    // remains is a start that failed while the action is still at the front, and it is ended
    // below.
    if (!QxStatusIsBad(opened) || !stillRunning) return QxStatus(OpcUa_Good);
    SESSION_LOG(Warning, "registerServer: the channel to the discovery server was not opened: " << StatusNameClientSessionConnect(opened));
    setActionStatus(opened);
    removeSessionFromSecureChannel();
    {
        SyncLock guard(m_lock);
        m_channelEventExpected = false;
        m_actualState = SessionStateDisconnected;
    }
    // finishAction and not completeAction: a registration does not touch the reconnect and monitor
    // actions of the session.
    return finishAction(opened);
}

tagEnumStatusCode QxClientSession::doRegisterServer(unsigned int step, AsyncAgentResponse* answer) {
    SyncLock machine(m_stateLock);
    AsyncAction* action = nullptr;
    std::string name;
    bool standIn;
    {
        SyncLock guard(m_lock);
        name = m_name;
        standIn = m_registerServerStandIn;
        if (!m_actions.empty()) action = m_actions.front();
    }
    SESSION_LOG(Info, "Session " << name << " (" << static_cast<const void*>(this)
                                 << ") doRegisterServer State: " << stateToString(step));
    if (action == nullptr || action->response == nullptr) {
        SESSION_LOG(Error, "No action in doRegisterServer");
        return QxStatus(OpcUa_BadInternalError);
    }
    // A late answer of a register action that already ended must not drive the connect or disconnect behind it.
    if (action->type != ActionType_RegisterServer) {
        SESSION_LOG(Error, "doRegisterServer: the running action is no register server action");
        return QxStatus(OpcUa_BadInternalError);
    }
    // The three steps that read their answer must have one. INIT must not, while the remaining
    // steps fall through to the default and do nothing.
    const bool takesAnswer = step == SECURE_CHANNEL_OPENED || step == REGISTER_DONE || step == SECURE_CHANNEL_CLOSED;
    if ((step == INIT && answer != nullptr) || (takesAnswer && answer == nullptr)) {
        SESSION_LOG(Error, "doRegisterServer: step " << stateToString(step)
                               << (answer == nullptr ? " without an answer" : " with an answer"));
        return finishAction(QxStatus(OpcUa_BadInternalError));
    }
    switch (step) {
        case INIT:
            return stepRegister();

        case SECURE_CHANNEL_OPENED: {
            SESSION_LOG(Info, "Secure channel open response: " << StatusNameClientSessionConnect(answer->m_status));
            if (static_cast<unsigned int>(answer->m_serviceType) != ChannelEventOpened) {
                setActionStatus(QxStatus(OpcUa_BadInternalError));
                removeSessionFromSecureChannel();
                {
                    SyncLock guard(m_lock);
                    m_actualState = SessionStateDisconnected;
                    m_channelEventExpected = false;
                }
                return handleAsyncResponse();
            }
            {
                SyncLock guard(m_lock);
                m_channelEventExpected = false;
            }
            // As in the connect machine, a failed open has no channel to close. The posted event
            // leads to SECURE_CHANNEL_CLOSED, and the status it carries becomes that of the
            // action.
            if (QxStatusIsBad(answer->m_status)) {
                {
                    SyncLock guard(m_lock);
                    m_actualState = SessionStateDisconnecting;
                    m_channelEventExpected = true;
                }
                postDisconnectEvent(answer->m_status);
                return QxStatus(OpcUa_Good);
            }
            KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
            const tagEnumStatusCode sent =
                stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                               : stack->registerServerAsync(this, action->online, this, REGISTER_DONE,
                                                            &QxClientSession::onRegisterServer);
            if (QxStatusIsBad(sent)) {
                SESSION_LOG(Warning, "registerServer: RegisterServer was not sent: " << StatusNameClientSessionConnect(sent));
                // Kept before the close, so the reason the request was not sent survives the
                // status of the channel's close.
                setActionStatus(sent);
                shutDown();
            }
            return QxStatus(OpcUa_Good);
        }

        case REGISTER_DONE:
            SESSION_LOG(Info, "Register server response: " << StatusNameClientSessionConnect(answer->m_status));
            // Set before the channel is closed. A Bad answer is then kept, because finishAction in
            // the closed step does not replace a Bad status.
            setActionStatus(answer->m_status);
            if (standIn) {
                // No channel was opened for the stand-in's answer.
                {
                    SyncLock guard(m_lock);
                    m_actualState = SessionStateDisconnected;
                    m_channelEventExpected = false;
                }
                return handleAsyncResponse();
            }
            shutDown();
            return QxStatus(OpcUa_Good);

        case SECURE_CHANNEL_CLOSED:
            SESSION_LOG(Info, "Close secure channel response: " << StatusNameClientSessionConnect(answer->m_status));
            removeSessionFromSecureChannel();
            {
                SyncLock guard(m_lock);
                m_actualState = SessionStateDisconnected;
                m_channelEventExpected = false;
            }
            // The end of a registration over a real channel. A failure noted earlier stays;
            // otherwise the status of the close is the result.
            return finishAction(answer->m_status);

        default:
            return QxStatus(OpcUa_Good);
    }
}

// ---------------------------------------------------------------- channel events

void QxClientSession::enterChannelStep(bool opened, tagEnumStatusCode status) {
    // The caller holds m_stateLock.
    unsigned int usage;
    {
        SyncLock guard(m_lock);
        // The same event means different steps, depending on what the channel was opened for. A
        // close becomes INSECURE_CHANNEL_CLOSED with USAGE_GETENDPOINTS and SECURE_CHANNEL_CLOSED
        // with the other two, of which USAGE_REGISTERSERVER goes to the register machine. Another
        // usage is ignored.
        usage = m_channelUsage;
    }
    // Built on the stack, as the steps are done with it when they return.
    OpenSecureChannelAsyncAgentResponse answer(
        static_cast<tagEnumServiceType>(opened ? ChannelEventOpened : ChannelEventClosed), status,
        opened ? eOpcUa_Channel_Event_Connected : eOpcUa_Channel_Event_Disconnected);
    if (usage == USAGE_GETENDPOINTS)
        doConnectDisconnect(opened ? INSECURE_CHANNEL_OPENED : INSECURE_CHANNEL_CLOSED, &answer);
    else if (usage == USAGE_SESSION)
        doConnectDisconnect(opened ? SECURE_CHANNEL_OPENED : SECURE_CHANNEL_CLOSED, &answer);
    else if (usage == USAGE_REGISTERSERVER)
        doRegisterServer(opened ? SECURE_CHANNEL_OPENED : SECURE_CHANNEL_CLOSED, &answer);
}

tagEnumStatusCode QxClientSession::postConnectEvent(tagEnumStatusCode status) {
    ClientSessionConnectWorkItem* item = new (std::nothrow) ClientSessionConnectWorkItem(this, status);
    if (item == nullptr) {
        SESSION_LOG(Error, "Failed to handle connect event: Failed to alloc workitem.");
        SESSION_LOG(Error, "Error occurred in postConnectEvent (session: " << static_cast<const void*>(this) << ")");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    const tagEnumStatusCode queued = addStepWorkItem(item);
    if (QxStatusIsBad(queued)) {
        SESSION_LOG(Error, "Error occurred in postConnectEvent (session: " << static_cast<const void*>(this) << ")");
        // If the queue does not take the item, the event is handled on this thread, since the
        // machine would otherwise wait for it without end. The item is then still owned here and
        // is deleted.
        item->execute();
        delete item;
    }
    return queued;
}

tagEnumStatusCode QxClientSession::postDisconnectEvent(tagEnumStatusCode status) {
    // One pending event is enough, as the next step handles the loss once. The first caller counts
    // 1 and posts; a second one before it has run counts 2, takes its count back and returns Good.
    const long long pending = m_pendingDisconnectEvents.fetch_add(1) + 1;
    if (pending >= 2) {
        m_pendingDisconnectEvents.fetch_sub(1);
        SESSION_LOG(Warning, "Already " << pending << " disconnect event pending - do not post another");
        return QxStatus(OpcUa_Good);
    }
    {
        SyncLock guard(m_lock);
        if (!QxStatusIsBad(status) && m_targetState == SessionStateConnected && m_channelUsage == USAGE_SESSION)
            SESSION_LOG(Error, "good status on post error");
    }
    SESSION_LOG(Info, "postDisconnectEvent " << StatusNameClientSessionConnect(status));
    ClientSessionDisconnectWorkItem* item = new (std::nothrow) ClientSessionDisconnectWorkItem(this, status);
    if (item == nullptr) {
        SESSION_LOG(Error, "Failed to handle disconnect event: Failed to alloc workitem.");
        SESSION_LOG(Error, "Error occurred in postDisconnectEvent (session: " << static_cast<const void*>(this) << ")");
        // No item exists that would count the event down in its execute, so it is done here.
        // Without it later disconnect events would be dropped as duplicates.
        m_pendingDisconnectEvents.fetch_sub(1);
        removeSessionFromSecureChannel();
        onDisconnectEvent(status);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    const tagEnumStatusCode queued = addStepWorkItem(item);
    if (QxStatusIsBad(queued)) {
        SESSION_LOG(Error, "Error occurred in postDisconnectEvent (session: " << static_cast<const void*>(this) << ")");
        // execute() counts the pending event down itself, so this path must not do it again.
        item->execute();
        delete item;
    }
    return queued;
}

void QxClientSession::onDisconnectEvent(tagEnumStatusCode status) {
    EntryScope scope(this);
    SyncLock machine(m_stateLock);
    unsigned int old;
    bool expected;
    std::string name, reason;
    {
        // State, flag and reason are read in one hold of the lock. The decision between an
        // expected close and a loss is made from this copy, before the steps below change the
        // state.
        SyncLock guard(m_lock);
        old = m_actualState;
        expected = m_channelEventExpected;
        name = m_name;
        // Taken by every report, so that a cause never outlives the loss it was named for.
        reason.swap(m_pendingLossReason);
    }
    SESSION_LOG(Info, "Session " << name << " (" << static_cast<const void*>(this)
                                 << ") onDisconnectEvent Old state: " << ObjectStateName(old));
    // Held until the end: a subscription told of the break lives while this runs.
    std::vector<KwCmnPointer<QxClientSubscription>> subscriptions;
    // A late report on a session that is already Disconnected and waits for nothing changes no
    // connection. It still reaches the state event and the two timer updates at the end.
    if (old != SessionStateDisconnected || expected) {
        subscriptions = getConnectedSubscriptions();
        // Taken off the connected list before any of them is told, so a subscription that looks at
        // the session during the notice finds itself no longer connected.
        for (const KwCmnPointer<QxClientSubscription>& subscription : subscriptions)
            removeConnectedSubscription(subscription.get());
        // Told in the order of their ids, as the server numbered them.
        std::stable_sort(subscriptions.begin(), subscriptions.end(),
                         [](const KwCmnPointer<QxClientSubscription>& a, const KwCmnPointer<QxClientSubscription>& b) {
                             return a->getId_API() < b->getId_API();
                         });
        // Told only when the session was not already Disconnected.
        if (old != SessionStateDisconnected)
            for (const KwCmnPointer<QxClientSubscription>& subscription : subscriptions)
                subscription->changeConnectionState(false);
        /* The lost connection's timers go before the next step: a step that
         * opens a channel lets the machine's lock go across the open, and
         * the connection it opens may have set its own timers by the time
         * the step returns here. */
        {
            // The scheduler may be gone already, in which case there are no timers to remove.
            Scheduler::Ref scheduler = Scheduler::acquire();
            if (scheduler != nullptr) {
                scheduler->removeAction(&m_pingAction);
                scheduler->removeAction(&m_publishRequestAction);
            }
        }
        // An expected close belongs to the running action and is its next step. An unexpected one
        // ends no action: it is noted, reported to the application and the session becomes
        // Disconnected.
        if (expected) {
            enterChannelStep(false, status);
        } else {
            // The channel broke while nobody waited for it: the record says why, for whoever reads the log later.
            if (reason.empty()) reason = "no cause named";
            reason += std::string(", reported with ") + StatusNameClientSessionConnect(status);
            SESSION_LOG(Warning, "Session " << name << " (" << static_cast<const void*>(this)
                                            << ") counted its connection lost while " << ObjectStateName(old) << ": "
                                            << reason);
            {
                SyncLock guard(m_lock);
                m_lastLossReason = reason;
            }
            // A loss can be reported with a Good status. The application is told of an error here,
            // so such a status is replaced by BadDisconnect.
            postOnErrorEvent(QxStatusIsBad(status) ? status : QxStatus(OpcUa_BadDisconnect));
            removeSessionFromSecureChannel();
            setObjectState(SessionStateDisconnected);
        }
    }
    // After both branches, so the event and the timer updates see the state the step or the loss
    // has left behind.
    postOnStateChangeEvent();
    updateSessionReconnectAction(true);
    updateMonitorAction(true);
}

void QxClientSession::onClientConnectionChanged(unsigned int event, tagEnumStatusCode status) {
    std::string name;
    {
        SyncLock guard(m_lock);
        // The history is limited: the oldest entry makes room, so a connection that keeps changing
        // does not let the list grow.
        if (m_connectionChanges.size() >= cMaxConnectionChanges) m_connectionChanges.pop_front();
        m_connectionChanges.push_back(
            {event, status, static_cast<unsigned long>(NaltoUtil::Thread::getCurrentThreadId())});
        name = m_name;
    }
    // The report is turned into a work item and not handled here, so the channel's thread normally
    // does not enter the machine. It does so only when the item cannot be queued.
    if (event == 1) {
        SESSION_LOG(Info, "Session " << name << ": Connection status changed to: CONNECTED, status = "
                                     << StatusNameClientSessionConnect(status));
        postConnectEvent(status);
    } else if (event == 2) {
        SESSION_LOG(Info, "Session " << name << ": Connection status changed to: DISCONNECTED, status = "
                                     << StatusNameClientSessionConnect(status));
        {
            SyncLock guard(m_lock);
            // A finder that named its cause first (a Publish answer, say) keeps it.
            if (m_pendingLossReason.empty())
                m_pendingLossReason = std::string("the channel reported its connection closed (") +
                                      StatusNameClientSessionConnect(status) + ")";
        }
        postDisconnectEvent(status);
    } else if (event == 0) {
        SESSION_LOG(Info, "Connection status changed to: INVALID, status = " << StatusNameClientSessionConnect(status));
    } else {
        SESSION_LOG(Info, "Connection status changed to: '- unknown state -' status = " << StatusNameClientSessionConnect(status));
    }
}

// ---------------------------------------------------------------- small accessors

void QxClientSession::noteLossReason(const std::string& reason) {
    SyncLock guard(m_lock);
    // Replaces a cause noted earlier. The text is used by the next onDisconnectEvent, which
    // empties it.
    m_pendingLossReason = reason;
}

std::string QxClientSession::getLastLossReason() {
    SyncLock guard(m_lock);
    return m_lastLossReason;
}

unsigned int QxClientSession::getChannelUsage() {
    SyncLock guard(m_lock);
    return m_channelUsage;
}

bool QxClientSession::isChannelEventExpected() {
    SyncLock guard(m_lock);
    return m_channelEventExpected;
}

std::vector<std::string> QxClientSession::getNamespaceTable() {
    // Returns a copy, so callers can walk it without the lock and do not notice a table that is
    // swapped in meanwhile.
    SyncLock guard(m_lock);
    return m_namespaceTable;
}

tagEnumStatusCode QxClientSession::getSessionId(NodeIdStruct& sessionId) {
    SyncLock guard(m_lock);
    return sessionId.set(m_sessionId);
}

tagEnumStatusCode QxClientSession::setSessionId(const NodeIdStruct& sessionId) {
    SyncLock guard(m_lock);
    return m_sessionId.set(sessionId);
}

double QxClientSession::getRevisedSessionTimeout() {
    SyncLock guard(m_lock);
    return m_revisedSessionTimeout;
}

unsigned int QxClientSession::getMaxPipedPublishRequests() {
    SyncLock guard(m_lock);
    return m_maxPipedPublishRequests;
}

tagEnumStatusCode QxClientSession::getDiagnosticInformation(unsigned int* connectCount) {
    if (connectCount == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *connectCount = static_cast<unsigned int>(m_connectCount.load());
    // The counter is read with load() and without m_lock, so this can be called while the session
    // is busy.
    return QxStatus(OpcUa_Good);
}

/* An answer the step cannot take (another service, or none where one is
 * needed): the action ends BadInternalError, the session leaves its channel
 * and is Disconnected. */
tagEnumStatusCode QxClientSession::endOnWrongAnswer() {
    // Set outright, so it also replaces an earlier failure. The status passed to finishAction at
    // the end then changes nothing, because the action is already Bad.
    setActionStatus(QxStatus(OpcUa_BadInternalError));
    removeSessionFromSecureChannel();
    {
        SyncLock guard(m_lock);
        m_actualState = SessionStateDisconnected;
    }
    return finishAction(QxStatus(OpcUa_BadInternalError));
}
