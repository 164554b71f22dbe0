/* The redundant session's connect, disconnect and connection status, its
 * service levels, the choice of the primary and the switchover.
 *
 * Threads: connect_API, disconnect and switchover_API on the application's
 * threads; the per-server connects, disconnects and level reads end on the
 * per-server threads ("Qx:RS #"); the per-server sessions' state changes
 * arrive on "Qx:Event Dispatcher"; the reports to the application are work
 * items on "Qx:Global Worker Thread", in the order of the changes; the
 * switchover runs on "Qx:RSSO ". Nothing here blocks the dispatcher: a
 * per-server session to be dropped there is disconnected asynchronously. */
#include "core/client/clientinternal.h"
#include "core/client/qxclientredundantsession.h"

#include <stdint.h>

#include <new>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/datavaluestruct.h"
#include "core/types/servicestructs.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_workitemprocessor.h"

// Source, level and group are fixed here, so a call supplies only the level name and a stream
// expression. The macro is undefined again at the end of the code that uses it.
#define REDUNDANT_LOG(level, text) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, "QxClientRedundantSession", text)

namespace {

const unsigned int cServiceLevelNodeRedundantConnect = 2267;
const unsigned int cValueAttributeRedundantConnect = 13;
// The request handle by which onReadComplete recognises the session's own monitoring read. That
// read feeds updateServiceLevel; a read with another handle is passed on to the application's
// callback.
const unsigned int cOwnReadHandleRedundantConnect = 0xFFFFFFFFu;

// Starting from a fresh record drops the old value and time stamps, so two levels set here with
// the same status compare as equal. The callers pass a bad status, which keeps the 0 out of the
// ranking in calculatePrimary.
void SetLevelRedundantConnect(DataValueStruct& level, unsigned int status) {
    level = DataValueStruct();
    level.m_statusCode = QxStatus(status);
    level.m_value.setUInt8(0);
}

// A server may become primary by its level only if this holds. A status that is uncertain rather
// than bad still passes, while a value of another type or an array does not, even with a good
// status.
bool IsUsableRedundantConnect(const DataValueStruct& level) {
    return !QxStatusIsBad(level.m_statusCode) && level.m_value.getDataType() == ValueStruct::DataTypeByte &&
           level.m_value.getArrayType() == ValueStruct::ArrayTypeScalar;
}

// An unusable level and a genuine level of 0 both give 0 here, so a caller that chooses between
// servers must ask IsUsableRedundantConnect first, as calculatePrimary does.
unsigned int LevelValueRedundantConnect(const DataValueStruct& level) {
    return IsUsableRedundantConnect(level) ? static_cast<unsigned int>(level.m_value.getContentWord() & 0xFFu) : 0u;
}

// An array of copies from the installed allocator (its records constructed); null when memory is exhausted.
DataValueStruct* CopyLevelsRedundantConnect(const std::vector<DataValueStruct>& levels) {
    // Room for one record is requested even when the list is empty, so that a null result means
    // failed allocation and not "no servers".
    DataValueStruct* array = static_cast<DataValueStruct*>(
        QxAllocateMemoryInitialized(std::max<size_t>(levels.size(), 1) * sizeof(DataValueStruct)));
    if (array == nullptr) return nullptr;
    for (size_t i = 0; i < levels.size(); ++i) {
        // The allocator hands out raw memory, so each record is constructed in place before set()
        // assigns to it. FreeLevelsRedundantConnect runs the matching destructors.
        new (&array[i]) DataValueStruct();
        array[i].set(levels[i]);
    }
    return array;
}

// The count must be the number of constructed records, because each one is destroyed before the
// block is returned. It serves the arrays made by CopyLevelsRedundantConnect as well as the
// results of read_API, and a null array is ignored whatever the count.
void FreeLevelsRedundantConnect(DataValueStruct* array, unsigned int count) {
    if (array == nullptr) return;
    for (unsigned int i = 0; i < count; ++i) array[i].~DataValueStruct();
    QxFreeMemory(array);
}

// A held lock that may be let go before the end of its scope.
class ReleasableLockRedundantConnect {
public:
    explicit ReleasableLockRedundantConnect(NaltoUtil::Sync& sync) : m_sync(sync), m_held(true) { m_sync.lock(); }
    // Takes over a lock the caller took.
    ReleasableLockRedundantConnect(NaltoUtil::Sync& sync, bool held) : m_sync(sync), m_held(held) {}
    ~ReleasableLockRedundantConnect() { unlock(); }
    // May be called early and then again by the destructor: m_held makes the second call do
    // nothing. executeSwitchover depends on this to let go of the connect lock before it calls the
    // application.
    void unlock() {
        if (m_held) m_sync.unlock();
        m_held = false;
    }
    // A copy would also believe that it holds the lock and would release it a second time.
    ReleasableLockRedundantConnect(const ReleasableLockRedundantConnect&) = delete;
    ReleasableLockRedundantConnect& operator=(const ReleasableLockRedundantConnect&) = delete;

private:
    NaltoUtil::Sync& m_sync;
    bool m_held;
};

// The report work items time their run: Info below 500 ms, Warning from 500 ms.
class TimedWorkItemRedundantConnect : public NaltoUtil::WorkItem {
public:
    TimedWorkItemRedundantConnect(const char* name, unsigned int number) : m_number(number) { setName(name); }
    // Derived items implement run() and leave the timing to this method. The unsigned subtraction
    // stays right when the tick counter wraps: a start of 0xFFFFFFF0 and an end of 0x10 give 32
    // ms.
    void execute() override {
        const uint32_t start = NaltoUtil::Timer::currentTickCount();
        run();
        const uint32_t took = NaltoUtil::Timer::currentTickCount() - start;
        if (took < 500)
            REDUNDANT_LOG(Info, "WorkItem " << m_number << " took " << took << "ms");
        else
            REDUNDANT_LOG(Warning, "WorkItem " << m_number << " took " << took << "ms");
    }

protected:
    virtual void run() = 0;

private:
    unsigned int m_number;
};

class ClientRedundantSessionOnStateChangedWorkItem : public TimedWorkItemRedundantConnect {
public:
    ClientRedundantSessionOnStateChangedWorkItem(QxClientRedundantSession* session, bool connected,
                                                 unsigned int index)
        : TimedWorkItemRedundantConnect("SessionOnStateChanged", 102),
          m_redundantSession(session),
          m_connected(connected),
          m_serverIndex(index) {}

protected:
    void run() override {
        REDUNDANT_LOG(Info, "Session " << m_redundantSession->getName() << " (index " << m_serverIndex
                                       << ") reporting state change to "
                                       << (m_connected ? "connected" : "disconnected"));
        m_redundantSession->onStateChange_Callback(m_connected, m_serverIndex);
    }

private:
    // A counted pointer, so the session outlives the item while it waits in the queue, even if the
    // application has let go of it meanwhile.
    KwCmnPointer<QxClientRedundantSession> m_redundantSession;
    bool m_connected;
    unsigned int m_serverIndex;
};

// The levels and the primary are those of the moment the item was queued, not of the moment it
// runs. Several queued changes thus reach the application one by one, each with its own picture.
class ClientRedundantSessionOnServiceLevelChangedWorkItem : public TimedWorkItemRedundantConnect {
public:
    // Takes the array (from CopyLevelsRedundantConnect).
    ClientRedundantSessionOnServiceLevelChangedWorkItem(QxClientRedundantSession* session, unsigned int count,
                                                        DataValueStruct* levels, unsigned int primary)
        : TimedWorkItemRedundantConnect("OnServiceLevelChanged", 101),
          m_redundantSession(session),
          m_serverCount(count),
          m_serviceLevels(levels),
          m_primaryIndexToReport(primary) {}
    // Frees the array of an item that was never run, for instance one that postReport deletes
    // because the worker refused it. After a run the pointer is null and nothing is left to free.
    ~ClientRedundantSessionOnServiceLevelChangedWorkItem() override { FreeLevelsRedundantConnect(m_serviceLevels, m_serverCount); }

protected:
    void run() override {
        m_redundantSession->onServiceLevelChanged_Callback(m_serverCount, m_serviceLevels, m_primaryIndexToReport);
        FreeLevelsRedundantConnect(m_serviceLevels, m_serverCount);
        // Without this the destructor would free the array a second time.
        m_serviceLevels = nullptr;
    }

private:
    KwCmnPointer<QxClientRedundantSession> m_redundantSession;
    unsigned int m_serverCount;
    DataValueStruct* m_serviceLevels;
    unsigned int m_primaryIndexToReport;
};

// The target travels as a URL and not as an index: executeSwitchover looks it up again in the
// server list as it stands when the item runs, so an index that has shifted meanwhile does no
// harm.
class ClientRedundantSessionSwitchoverWorkItem : public TimedWorkItemRedundantConnect {
public:
    ClientRedundantSessionSwitchoverWorkItem(QxClientRedundantSession* session, void* context, const std::string& url)
        : TimedWorkItemRedundantConnect("SwitchOver", 100), m_redundantSession(session), m_context(context), m_targetUrl(url) {}

protected:
    void run() override { m_redundantSession->executeSwitchover(m_context, m_targetUrl); }

private:
    KwCmnPointer<QxClientRedundantSession> m_redundantSession;
    void* m_context;
    std::string m_targetUrl;
};

}  // namespace

// ---------------------------------------------------------------- records

ClientSessionRedundancyConnectInformation::ClientSessionRedundancyConnectInformation(
    const KwCmnPointer<QxClientSession>& session)
    : m_session(session), m_result(QxStatus(OpcUa_BadNoCommunication)) {
    // The record starts out as a failure, so an action that brings no result of its own counts as
    // "no communication". A disconnect uses exactly this: its record is not filled in, and the
    // initial m_result is what gets stored as the connection result.
    SetLevelRedundantConnect(m_serviceLevel, OpcUa_BadNoCommunication);
}

ClientSessionRedundancyConnectInformation::~ClientSessionRedundancyConnectInformation() {}

// Takes over the item in either case: it is queued, or deleted with false returned, so a caller
// must not touch it afterwards. The callers post while they hold the guard, which puts the items
// in the queue in the order of the changes they describe.
bool QxClientRedundantSession::postReport(NaltoUtil::WorkItem* item) {
    ServerWorkItemProcessor::Ref worker = ServerWorkItemProcessor::acquire();
    if (!worker || QxStatusIsBad(worker->addWorkItem(item))) {
        delete item;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- connect

bool QxClientRedundantSession::isOwnThread() {
    // The switchover thread is checked without the guard; the per-server processors need it,
    // because they are reached through m_sessions.
    if (m_switchoverProcessor != nullptr && m_switchoverProcessor->isWorkerThread()) return true;
    Guard guard(*this);
    for (const SessionInformation& record : m_sessions)
        if (record.m_processor != nullptr && record.m_processor->isWorkerThread()) return true;
    return false;
}

// The holder of the connect lock may be waiting for steps that only the calling thread can run.
// Blocking here would then leave both waiting for each other, so the session's own threads merely
// try the lock, while other threads wait for it. After false the lock is not held and the caller
// must return without unlocking.
bool QxClientRedundantSession::lockConnectFor(const char* what) {
    if (!isOwnThread()) return m_connectSync.lock();
    if (m_connectSync.tryLock()) return true;
    REDUNDANT_LOG(Error, "RedSession " << getName() << " (" << static_cast<const void*>(this) << ") " << what
                                       << " refused (BadInvalidState): called on the session's own thread while"
                                          " another connect, disconnect or switchover, which may wait for that"
                                          " thread, is under way");
    return false;
}

// Starts all per-server connects at once, waits for them within a limit, chooses the primary from
// the levels read, informs the subscriptions and then reports the whole batch as one set of
// changes. The connect lock is held throughout, the guard only in short stretches.
tagEnumStatusCode QxClientRedundantSession::connect_API(bool deep) {
    if (!lockConnectFor("connect")) return QxStatus(OpcUa_BadInvalidState);
    // Adopts the lock taken by lockConnectFor, so that each return below releases it.
    ReleasableLockRedundantConnect connect(m_connectSync, true);
    // The per-server session served by the calling thread, if any, has its steps run here while this waits.
    ClientStepsInPlace inPlace;
    REDUNDANT_LOG(Info, "RedSession " << getName() << " (" << static_cast<const void*>(this) << ") connect");
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull() || !application->hasRedundantSession(this)) {
        REDUNDANT_LOG(Error, "Trying to connect a redundant session that has not been added to the application.");
        return QxStatus(OpcUa_BadInternalError);
    }
    unsigned int oldTarget;
    std::vector<DataValueStruct> oldLevels;
    std::vector<bool> oldStates;
    const uint32_t started = NaltoUtil::Timer::currentTickCount();
    {
        Guard guard(*this);
        // Refused before any field is changed, so the session keeps its earlier target and levels.
        if (m_sessions.empty() || static_cast<unsigned int>(m_redundancyMode) == 0)
            return QxStatus(OpcUa_BadInvalidState);
        oldTarget = m_targetState;
        // A connect on a session whose target is already connected starts nothing and reports
        // nothing. It still hands the subscriptions the current primary further down and, if deep
        // is set, connects them.
        if (oldTarget != SessionStateConnected) {
            // Must be set before the first connectAsync: answers arrive on other threads, and from
            // then on updateServiceLevel stores levels without reporting them one at a time.
            m_suppressStateChanges = true;
            // Levels left from an earlier connection have to go before the wait below, which takes
            // the first level that is not bad as a server's answer. The snapshot follows the
            // reset, so the final comparison measures against "no communication".
            for (SessionInformation& record : m_sessions)
                if (record.m_serviceLevel != nullptr) SetLevelRedundantConnect(*record.m_serviceLevel, OpcUa_BadNoCommunication);
            oldLevels = levelsLocked();
            oldStates = statesLocked();
            m_targetState = SessionStateConnected;
            // A server whose connect cannot be started is logged and passed over; the others still
            // get their chance, and the choice of the primary works with whoever connected.
            for (SessionInformation& record : m_sessions) {
                ClientSessionRedundancyConnectInformation* information =
                    new (std::nothrow) ClientSessionRedundancyConnectInformation(record.m_session);
                if (information == nullptr) {
                    REDUNDANT_LOG(Warning, "Failed to start async connect: " << ClientInternal::StatusName(QxStatus(OpcUa_BadOutOfMemory)));
                    continue;
                }
                inPlace.add(record.m_session.get());
                // Counted before the request goes out, since its completion may run before
                // connectAsync returns and would otherwise lower a count not yet raised. If the
                // start fails, the count is taken back here and the record deleted; otherwise both
                // are left to doConnectDisconnectSingleSession.
                NaltoUtil::interlockedIncrement(&m_pendingActions);
                const tagEnumStatusCode status = record.m_session->connectAsync(
                    this, &QxClientRedundantSession::onSingleSessionConnected, information, nullptr, ActionConnected,
                    true);
                if (QxStatusIsBad(status)) {
                    NaltoUtil::interlockedDecrement(&m_pendingActions);
                    delete information;
                    REDUNDANT_LOG(Warning, "Failed to start async connect: " << ClientInternal::StatusName(status));
                }
            }
        }
    }
    if (oldTarget != SessionStateConnected) {
        /* Without limit until a server has answered a Good level; from then
         * on the others get as long again as that took, at least
         * cMinConnectWaitMs, counted from that moment. */
        bool limited = false;
        uint32_t deadline = 0;
        // The count decides and the event only wakes the loop, so a wake-up that belongs to
        // another action merely leads to one more look at the count.
        while (NaltoUtil::interlockedGet(&m_pendingActions) != 0) {
            unsigned int wait = NaltoUtil::Event::Infinite;
            if (limited) {
                // The signed difference survives a wrap of the tick counter. With a deadline of
                // 100, a present count of 60 leaves 40 ms, and one of 130 gives -30 and ends the
                // wait.
                const int32_t left = static_cast<int32_t>(deadline - NaltoUtil::Timer::currentTickCount());
                if (left <= 0) break;
                wait = static_cast<unsigned int>(left);
            }
            const bool woken = inPlace.waitFor(m_pendingActionsDone, wait);
            if (!limited) {
                Guard guard(*this);
                for (const SessionInformation& record : m_sessions) {
                    if (record.m_serviceLevel == nullptr || QxStatusIsBad(record.m_serviceLevel->m_statusCode)) continue;
                    const uint32_t now = NaltoUtil::Timer::currentTickCount();
                    // If the first level is seen 4000 ms after the start and cMinConnectWaitMs is
                    // smaller than that, the remaining servers have until 8000 ms after the start.
                    // If it is seen after a few milliseconds, cMinConnectWaitMs applies instead.
                    deadline = now + std::max<uint32_t>(now - started, cMinConnectWaitMs);
                    limited = true;
                    break;
                }
            } else if (!woken) {
                // The servers still on their way are not cancelled. Their count stays raised, and
                // doConnectDisconnectSingleSession stores their results whenever they come.
                break;
            }
        }
    }
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    unsigned int primaryToReport = cNoServer;
    bool coldFollow = false;
    {
        Guard guard(*this);
        const std::vector<bool> states = statesLocked();
        // The size of the list stands for "no server connected" and is kept if the loop finds
        // none.
        size_t firstConnected = states.size();
        for (size_t i = 0; i < states.size() && firstConnected == states.size(); ++i)
            if (states[i]) firstConnected = i;
        if (oldTarget == SessionStateConnected) {
            primaryToReport = cNoServer;
        } else if (firstConnected == states.size()) {
            // -2 means that there is no primary. The target stays connected, so in Cold mode
            // onStateChange can still elect the first server that comes up later.
            m_primaryIndex = -2;
            // With several servers failing for different reasons, the application gets the result
            // of the server at index 0.
            result = m_sessions.empty() ? QxStatus(OpcUa_BadNoCommunication) : m_sessions[0].m_connectionResult;
        } else {
            unsigned int primary = calculatePrimary(levelsLocked());
            /* Cold keeps one server: with no usable level the lowest connected
             * one, as the first to report would have been. */
            if (primary == cNoServer && static_cast<unsigned int>(m_redundancyMode) == 1)
                primary = static_cast<unsigned int>(firstConnected);
            // In the modes other than Cold, servers may be connected while none has a usable
            // level. The session then has no primary, yet the connect returns Good.
            m_primaryIndex = primary == cNoServer ? -2 : static_cast<int>(primary);
            primaryToReport = primary;
            coldFollow = static_cast<unsigned int>(m_redundancyMode) == 1;
        }
    }
    // Cold: every other server that connected during the batch goes down again now.
    if (coldFollow) updateConnectionStatus();
    std::vector<DataValueStruct> newLevels;
    std::vector<bool> newStates;
    std::vector<KwCmnPointer<QxClientRedundantSubscription>> subscriptions;
    {
        Guard guard(*this);
        const std::vector<QxClientSession*> sessions = sessionList();
        for (const KwCmnPointer<QxClientRedundantSubscription>& subscription : m_subscriptions)
            subscription->setRedundancyInformation(m_redundancyMode, sessions,
                                                   static_cast<unsigned int>(m_primaryIndex));
        // A copy of counted pointers, so that the loop below can run without the guard even if the
        // session's own list changes meanwhile.
        if (deep) subscriptions = m_subscriptions;
    }
    /* Each subscription's connect is a round trip to every server: made
     * without the guard, which the per-server sessions' news on the
     * process-wide event dispatcher takes (a slow server would stall every
     * session's callbacks). The connect lock keeps other connects out; the
     * per-server changes meanwhile stay suppressed until the report below. */
    for (const KwCmnPointer<QxClientRedundantSubscription>& subscription : subscriptions) {
        const tagEnumStatusCode status = subscription->connect_API(true);
        // A subscription that fails to connect is only logged; the returned status speaks for the
        // servers alone.
        if (QxStatusIsBad(status)) REDUNDANT_LOG(Error, "Failed to connect the subscription: " << ClientInternal::StatusName(status));
    }
    {
        Guard guard(*this);
        if (oldTarget != SessionStateConnected) {
            // Lifting the suppression, taking the closing snapshot and queueing the report happen
            // under one hold of the guard. A change that slipped in between would be missing from
            // the batch or be reported ahead of it.
            m_suppressStateChanges = false;
            newLevels = levelsLocked();
            newStates = statesLocked();
            /* Queued before the guard goes: a per-server change that comes
             * after the batch is reported after it, never before. */
            reportSuppressedStateChanges(oldLevels, newLevels, oldStates, newStates, primaryToReport, false);
        }
    }
    return result;
}

void QxClientRedundantSession::onSingleSessionConnected(Refcounted* owner, void* context, unsigned int kind,
                                                        AsyncAgentResponse* response) {
    // The stack knows the owner only as a Refcounted, so this static function leads each
    // completion back to its session object.
    QxClientRedundantSession* self = dynamic_cast<QxClientRedundantSession*>(owner);
    if (self != nullptr) self->doConnectDisconnectSingleSession(kind, context, response);
}

// Runs at the end of each asynchronous per-server step. One pending count covers a whole action: a
// connect goes on to the level read under the same count and the same record, and only the last
// step stores the result, deletes the record and lowers the count.
tagEnumStatusCode QxClientRedundantSession::doConnectDisconnectSingleSession(unsigned int kind, void* context,
                                                                             AsyncAgentResponse* response) {
    ClientSessionRedundancyConnectInformation* information =
        static_cast<ClientSessionRedundancyConnectInformation*>(context);
    // There is nothing to store without a record, but the count is still lowered and the event
    // signalled, since a waiting connect or disconnect would otherwise not end.
    if (information == nullptr) {
        NaltoUtil::interlockedDecrement(&m_pendingActions);
        m_pendingActionsDone.signal();
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    tagEnumStatusCode last = QxStatus(OpcUa_Good);
    QxClientSession* session = information->m_session.get();
    switch (kind) {
    case ActionConnected: {
        // The per-server state lock covers both the completion of the connect and the start of the
        // read. It is released at the end of this case, before the guard is taken below, so the
        // two are not nested here.
        NaltoUtil::SyncLock machine(session->getStateLock());
        session->onConnectComplete(response);
        information->m_result = response != nullptr ? response->m_status : QxStatus(OpcUa_BadInternalError);
        // A server that did not connect has no level to read, so its failure goes straight to the
        // common end below.
        if (QxStatusIsBad(information->m_result)) break;
        ReadValueIdStruct node;
        node.m_nodeId.setNumeric_API(0, cServiceLevelNodeRedundantConnect);
        node.m_attributeId = cValueAttributeRedundantConnect;
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        // The record goes along as the read's context, and the read's end comes back into this
        // method as ActionServiceLevelRead.
        last = stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                              : stack->clientAsyncRead(session, 0.0, static_cast<tagEnumTimestampsToReturn>(2), 1,
                                                       &node, this, ActionServiceLevelRead, nullptr,
                                                       &QxClientRedundantSession::onSingleSessionConnected,
                                                       information, session->getTimeout(ServiceType_Read));
        // Neither the count nor the record may be touched on this path, since both now belong to
        // the read. If the read could not be started, the connect still counts as successful and
        // the level keeps its initial "no communication".
        if (!QxStatusIsBad(last)) return last;  // goes on with the read's end
        REDUNDANT_LOG(Error, "SERVICE_LEVEL_READ clientAsyncRead failed: " << ClientInternal::StatusName(last));
        break;
    }
    case ActionServiceLevelRead: {
        tagEnumStatusCode status = response != nullptr ? response->m_status : QxStatus(OpcUa_BadInternalError);
        ReadAsyncAgentResponse* read = dynamic_cast<ReadAsyncAgentResponse*>(response);
        // A response can be good as a whole and still carry a bad status for its one value, so
        // both are checked. The block also proves that read and m_values are not null, which the
        // type check after it relies on.
        if (!QxStatusIsBad(status)) {
            if (read == nullptr || read->m_count != 1 || read->m_values == nullptr)
                status = QxStatus(OpcUa_BadInternalError);
            else
                status = read->m_values[0].m_statusCode;
        }
        if (!QxStatusIsBad(status) && !(read->m_values[0].m_value.getDataType() == ValueStruct::DataTypeByte &&
                                read->m_values[0].m_value.getArrayType() == ValueStruct::ArrayTypeScalar))
            status = QxStatus(OpcUa_BadUnexpectedError);
        if (!QxStatusIsBad(status))
            information->m_serviceLevel.set(read->m_values[0]);
        else
            SetLevelRedundantConnect(information->m_serviceLevel, static_cast<unsigned int>(status));
        break;
    }
    case ActionDisconnected:
        // The per-server session has ended its disconnect and posted its state itself.
        break;
    default:
        return QxStatus(OpcUa_Good);
    }
    {
        Guard guard(*this);
        const unsigned int index = getRedundancyIndex(session);
        // Stored for a dropped server as well; for a disconnect this is the record's initial
        // failure, so an earlier Good does not survive the drop.
        setConnectionResult(index, information->m_result);
        /* A server dropped while its connect or level read was on its way (a
         * late answer that Cold no longer wants, or a disconnect meanwhile):
         * its level, read for a session that is going or gone, is neither
         * kept nor reported; it could pass for a better server that is up
         * and would outlive the lost level its drop has set. */
        const bool wanted = session->getTargetState() == SessionStateConnected;
        if (!QxStatusIsBad(information->m_result) && wanted) {
            last = updateServiceLevel(index, information->m_serviceLevel);
            if (QxStatusIsBad(last)) REDUNDANT_LOG(Warning, "Failed to update the service level: " << ClientInternal::StatusName(last));
        }
        delete information;
    }
    // The order matters: results first, then the count, then the signal. A waiter that wakes and
    // finds the count at zero can therefore rely on the levels and connection results being in
    // place.
    NaltoUtil::interlockedDecrement(&m_pendingActions);
    m_pendingActionsDone.signal();
    return last;
}

// ---------------------------------------------------------------- disconnect

tagEnumStatusCode QxClientRedundantSession::disconnect_API() { return disconnect(true); }

// Takes the subscriptions down first and the servers after them, then reports the batch. With
// lockConnect false the connect lock is neither taken nor released here. The steps are also run
// when the target was already disconnected; only the returned BadInvalidState tells the
// difference.
tagEnumStatusCode QxClientRedundantSession::disconnect(bool lockConnect) {
    if (lockConnect && !lockConnectFor("disconnect")) return QxStatus(OpcUa_BadInvalidState);
    ClientStepsInPlace inPlace;
    unsigned int oldTarget;
    std::vector<DataValueStruct> oldLevels;
    std::vector<bool> oldStates;
    std::vector<KwCmnPointer<QxClientRedundantSubscription>> subscriptions;
    {
        Guard guard(*this);
        REDUNDANT_LOG(Info, "RedSession " << m_name << " (" << static_cast<const void*>(this) << ") disconnect");
        oldTarget = m_targetState;
        m_suppressStateChanges = true;
        // Set before any server goes down: a switchover already queued sees this target and
        // aborts, and onStateChange no longer drops surplus servers on its own account.
        m_targetState = SessionStateDisconnected;
        oldLevels = levelsLocked();
        oldStates = statesLocked();
        m_primaryIndex = -2;
        subscriptions = m_subscriptions;
        const std::vector<QxClientSession*> sessions = sessionList();
        for (const KwCmnPointer<QxClientRedundantSubscription>& subscription : subscriptions)
            subscription->setRedundancyInformation(m_redundancyMode, sessions, cNoServer);
    }
    // Done while the per-server sessions have not yet been told to go, and without the guard, so
    // that these calls do not hold up the news from other servers.
    for (const KwCmnPointer<QxClientRedundantSubscription>& subscription : subscriptions)
        subscription->disconnect_API();
    {
        Guard guard(*this);
        for (SessionInformation& record : m_sessions) {
            ClientSessionRedundancyConnectInformation* information =
                new (std::nothrow) ClientSessionRedundancyConnectInformation(record.m_session);
            if (information == nullptr) continue;
            inPlace.add(record.m_session.get());
            // Raised before the request for the same reason as in connect_API: the completion may
            // come before disconnectAsync returns.
            NaltoUtil::interlockedIncrement(&m_pendingActions);
            const tagEnumStatusCode status = record.m_session->disconnectAsync(
                this, &QxClientRedundantSession::onSingleSessionConnected, information, nullptr, ActionDisconnected,
                true);
            if (QxStatusIsBad(status)) {
                NaltoUtil::interlockedDecrement(&m_pendingActions);
                delete information;
            }
        }
    }
    bool late = false;
    // The count is shared by all actions, so this also waits for connects that connect_API stopped
    // waiting for and for drops started by onStateChange.
    while (NaltoUtil::interlockedGet(&m_pendingActions) != 0) {
        // cDisconnectWaitMs limits the gap between two completions, not the total: each signal
        // starts it afresh. With three servers ending shortly before each limit, the whole wait
        // may come to nearly three times that value.
        if (inPlace.waitFor(m_pendingActionsDone, cDisconnectWaitMs)) continue;
        REDUNDANT_LOG(Error, "A session disconnect did not complete within timeout");
        /* On a per-server thread what is left waits for work queued behind
         * the caller there: it goes on once the callback has returned. */
        if (inPlace.active()) {
            // Only the waiting ends. The report below is still made with the states reached so
            // far, and the caller gets BadTimeout while the remaining disconnects run on.
            late = true;
            break;
        }
        // On any other thread the timeout is only logged, and the wait goes on until the next
        // completion, however long that takes.
        m_pendingActionsDone.waitFor(NaltoUtil::Event::Infinite);
    }
    std::vector<DataValueStruct> newLevels;
    std::vector<bool> newStates;
    {
        Guard guard(*this);
        /* What each server's disconnected report will set, set now, so that
         * the batch reports it and the report coming late changes nothing. */
        for (SessionInformation& record : m_sessions) {
            // A server that is still connected, as after a late end on a per-server thread, keeps
            // its level here; its own disconnected event sets the lost level later.
            if (record.m_serviceLevel == nullptr || record.m_session->isConnected_API()) continue;
            SetLevelRedundantConnect(*record.m_serviceLevel, OpcUa_BadCommunicationError);
        }
        newLevels = levelsLocked();
        newStates = statesLocked();
        m_suppressStateChanges = false;
        reportSuppressedStateChanges(oldLevels, newLevels, oldStates, newStates, cNoServer, false);
    }
    // Released by hand and not by a scope object, so a return added between the lock and this line
    // would leave the connect lock held.
    if (lockConnect) m_connectSync.unlock();
    if (late) return QxStatus(OpcUa_BadTimeout);
    return QxStatus(oldTarget == SessionStateDisconnected ? OpcUa_BadInvalidState : OpcUa_Good);
}

// ---------------------------------------------------------------- connection status

bool QxClientRedundantSession::wantedSessionState(unsigned int mode, int primaryIndex, unsigned int index,
                                                  unsigned int target, unsigned int sessionTarget,
                                                  unsigned int* wanted) {
    // Works on its arguments alone. In Cold mode with primary 1 and a connected target, server 1
    // is to be connected, server 0 is to be disconnected if its own target is connected, and is
    // left alone otherwise. In modes 2 and 3 every server follows the target, as does every server
    // in Cold mode while there is no primary (-2).
    const bool primary = primaryIndex >= 0 && static_cast<unsigned int>(primaryIndex) == index;
    if (primary || mode == 2 || mode == 3 || (mode == 1 && primaryIndex == -2))
        *wanted = target;
    else if (mode == 1 && sessionTarget == SessionStateConnected)
        *wanted = SessionStateDisconnected;
    else
        return false;
    // Compares targets, not actual states: a server that is wanted and still trying to connect has
    // the right target already and is not told again.
    return sessionTarget != *wanted;
}

// Works in two passes: the needed changes are collected under the guard and carried out without
// it, since connecting, reading and disconnecting may each wait for a server. The counted pointers
// in the list keep the sessions alive in between.
void QxClientRedundantSession::updateConnectionStatus(RedundantServers servers) {
    struct Action {
        KwCmnPointer<QxClientSession> session;
        unsigned int wanted;
    };
    std::vector<Action> actions;
    {
        Guard guard(*this);
        const unsigned int mode = static_cast<unsigned int>(m_redundancyMode);
        for (size_t i = 0; i < m_sessions.size(); ++i) {
            // While there is no primary (-2) this is false for every server, so a call for Primary
            // does nothing and a call for Others covers the whole list.
            const bool primary = m_primaryIndex == static_cast<int>(i);
            if ((servers == RedundantServers::Primary && !primary) || (servers == RedundantServers::Others && primary))
                continue;
            QxClientSession* session = m_sessions[i].m_session.get();
            unsigned int wanted = SessionStateDisconnected;
            if (wantedSessionState(mode, m_primaryIndex, static_cast<unsigned int>(i), m_targetState,
                                   session->getTargetState(), &wanted))
                actions.push_back({session, wanted});
        }
    }
    for (const Action& action : actions) {
        if (action.wanted == SessionStateConnected) {
            const tagEnumStatusCode status = action.session->connect_API(false, false);
            // Stays empty if the connect fails; it is not stored then, since updateServiceLevel
            // below is reached only after a successful connect.
            DataValueStruct level;
            if (QxStatusIsBad(status))
                REDUNDANT_LOG(Warning, "Failed to establish the connection to the server '"
                                           << action.session->getUrl_API() << "'!");
            else
                level = readServiceLevelFromSession(action.session);
            Guard guard(*this);
            // Looked up again by session, because the guard was free during the calls to the
            // server and an index from the first pass may no longer fit.
            const unsigned int index = getRedundancyIndex(action.session.get());
            const tagEnumStatusCode stored = setConnectionResult(index, status);
            if (QxStatusIsBad(stored)) REDUNDANT_LOG(Warning, "Failed to store the connection result: " << ClientInternal::StatusName(stored));
            if (!QxStatusIsBad(status)) updateServiceLevel(index, level);
        } else if (!action.session->isConnected_API()) {
            /* A connect still on its way (a server slow to answer): the
             * disconnect waits behind it in the session's queue, and nobody
             * here waits for either. */
            ClientSessionRedundancyConnectInformation* information =
                new (std::nothrow) ClientSessionRedundancyConnectInformation(action.session);
            if (information == nullptr) continue;
            // Nobody waits here, but the raised count makes a later connect_API or disconnect take
            // this action into account.
            NaltoUtil::interlockedIncrement(&m_pendingActions);
            const tagEnumStatusCode status = action.session->disconnectAsync(
                this, &QxClientRedundantSession::onSingleSessionConnected, information, nullptr, ActionDisconnected,
                true);
            if (QxStatusIsBad(status)) {
                NaltoUtil::interlockedDecrement(&m_pendingActions);
                delete information;
            }
        } else {
            const tagEnumStatusCode status = action.session->disconnect_API();
            if (QxStatusIsBad(status) && static_cast<unsigned int>(status) != OpcUa_BadInvalidState)
                REDUNDANT_LOG(Error, "Failed to disconnect the connection to the server '"
                                         << action.session->getUrl_API() << "'!");
            /* What its state report will set, set now: the batch that asked
             * for it reports the level with the others. */
            DataValueStruct lost;
            SetLevelRedundantConnect(lost, OpcUa_BadCommunicationError);
            Guard guard(*this);
            const unsigned int index = getRedundancyIndex(action.session.get());
            // The session may have left the list during the disconnect; there is then no record to
            // mark as lost.
            if (index != cNoServer) {
                updateServiceLevel(index, lost);
                setConnectionResult(index, QxStatus(OpcUa_BadNoCommunication));
            }
        }
    }
}

// Keeps levels and connection results in step with a server's state, elects or drops servers in
// Cold mode and queues the report. A lost primary is not replaced here; its index stays until a
// connect, disconnect or switchover sets another.
void QxClientRedundantSession::onStateChange(QxClientSession* session, bool connected) {
    ClientSessionRedundancyConnectInformation* drop = nullptr;
    {
        Guard guard(*this);
        REDUNDANT_LOG(Info, "RedSession " << m_name << " (" << static_cast<const void*>(this)
                                          << ") onStateChange of session " << static_cast<const void*>(session)
                                          << " new state: " << (connected ? 1 : 0));
        const unsigned int index = getRedundancyIndex(session);
        REDUNDANT_LOG(Info, "Session " << session->getName() << " (index " << index << ") detected state change to "
                                       << (connected ? "connected" : "disconnected"));
        const bool cold = static_cast<unsigned int>(m_redundancyMode) == 1;
        /* A batch reports its servers' changes itself, and an event that only
         * repeats what it reported (the dispatcher may bring it late) is no
         * news: neither elects or drops a server nor is reported again. */
        const bool batch = m_suppressStateChanges ||
                           (index != cNoServer && m_reportedStates.count(session) != 0 &&
                            m_reportedStates[session] == connected);
        /* A batch (connect, disconnect, switchover, new servers) chooses the
         * primary and brings the others down itself: electing the first to
         * report here would fight its choice. */
        if (!batch && cold && connected && m_primaryIndex == -2 && index != cNoServer) {
            // If Cold finds no server at connect time, the first to come up later wins. Should
            // server 1 connect first, it becomes primary; when server 0 follows, the index is no
            // longer -2 and server 0 is dropped below.
            m_primaryIndex = static_cast<int>(index);
            const std::vector<QxClientSession*> sessions = sessionList();
            for (const KwCmnPointer<QxClientRedundantSubscription>& subscription : m_subscriptions)
                subscription->setRedundancyInformation(m_redundancyMode, sessions, index);
        }
        // Done even during a batch, because the batch's closing snapshot is read from these
        // records. updateServiceLevel is silent then, and also when the same lost level was set
        // beforehand.
        if (!connected && index != cNoServer) {
            DataValueStruct lost;
            SetLevelRedundantConnect(lost, OpcUa_BadCommunicationError);
            updateServiceLevel(index, lost);
            setConnectionResult(index, QxStatus(OpcUa_BadNoCommunication));
        }
        // Cold keeps the primary alone; the dispatcher must not wait for a CloseSession round trip.
        if (!batch && connected && cold && index != cNoServer && m_primaryIndex != static_cast<int>(index) &&
            m_targetState == SessionStateConnected && session->getTargetState() == SessionStateConnected)
            drop = new (std::nothrow) ClientSessionRedundancyConnectInformation(KwCmnPointer<QxClientSession>(session));
        if (!batch && index != cNoServer) {
            // Recorded under the same guard as the posting, so the record matches the last state
            // queued for the application.
            m_reportedStates[session] = connected;
            postReport(new (std::nothrow) ClientRedundantSessionOnStateChangedWorkItem(this, connected, index));
        }
    }
    {
        if (drop != nullptr) {
            // The drop is started only after the guard has been released; its completion needs
            // that guard to store the result.
            NaltoUtil::interlockedIncrement(&m_pendingActions);
            const tagEnumStatusCode status = session->disconnectAsync(
                this, &QxClientRedundantSession::onSingleSessionConnected, drop, nullptr, ActionDisconnected, true);
            if (QxStatusIsBad(status)) {
                NaltoUtil::interlockedDecrement(&m_pendingActions);
                delete drop;
                REDUNDANT_LOG(Warning, "Failed to disconnect the session " << static_cast<const void*>(session) << ": "
                                                                           << ClientInternal::StatusName(status));
            }
        }
    }
}

// Turns the difference between two snapshots into reports: one item with the levels of all servers
// if any level changed, then one item for each server whose connection state changed. The callers
// hold the guard from the closing snapshot to the end of this call.
tagEnumStatusCode QxClientRedundantSession::reportSuppressedStateChanges(const std::vector<DataValueStruct>& oldLevels,
                                                                         const std::vector<DataValueStruct>& newLevels,
                                                                         const std::vector<bool>& oldStates,
                                                                         const std::vector<bool>& newStates,
                                                                         unsigned int primaryIndex, bool force) {
    const size_t count = oldLevels.size();
    // The snapshots are matched by index, so lists of different length cannot be compared; nothing
    // is reported then.
    if (newLevels.size() != count || oldStates.size() != count || newStates.size() != count)
        return QxStatus(OpcUa_BadInternalError);
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    bool changed = force;
    // One difference is enough, since the report carries all levels anyway. With force set the
    // loop is skipped and the levels go out unchanged.
    for (size_t i = 0; i < count && !changed; ++i)
        if (oldLevels[i].compare(&newLevels[i]) != 0) changed = true;
    if (changed) {
        DataValueStruct* array = CopyLevelsRedundantConnect(newLevels);
        if (array == nullptr)
            result = QxStatus(OpcUa_BadOutOfMemory);
        else
            postReport(new (std::nothrow) ClientRedundantSessionOnServiceLevelChangedWorkItem(
                this, static_cast<unsigned int>(count), array, primaryIndex));
    }
    {
        // Recorded for every server, changed or not, and before the state items are queued:
        // onStateChange measures late events against these entries.
        Guard guard(*this);
        for (size_t i = 0; i < count && i < m_sessions.size(); ++i)
            m_reportedStates[m_sessions[i].m_session.get()] = newStates[i];
    }
    // Old states {false, false} and new states {true, false} give a single item, "connected" for
    // index 0. A server that went down and came back within the batch gives none.
    for (size_t i = 0; i < count; ++i)
        if (oldStates[i] != newStates[i])
            postReport(new (std::nothrow)
                           ClientRedundantSessionOnStateChangedWorkItem(this, newStates[i], static_cast<unsigned int>(i)));
    return result;
}

// ---------------------------------------------------------------- service levels

unsigned int QxClientRedundantSession::calculatePrimary(const std::vector<DataValueStruct>& levels) {
    unsigned int best = cNoServer;
    unsigned int bestValue = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (!IsUsableRedundantConnect(levels[i])) continue;
        const unsigned int value = LevelValueRedundantConnect(levels[i]);
        // The test for cNoServer lets a usable level of 0 win when there is nothing better;
        // comparing values alone would pass it over.
        if (best == cNoServer || value > bestValue) {
            best = static_cast<unsigned int>(i);
            bestValue = value;
        }
    }
    return best;
}

tagEnumStatusCode QxClientRedundantSession::updateServiceLevel(unsigned int serverIndex, const DataValueStruct& level) {
    // Callers such as onStateChange already hold the guard, so the code relies on the same thread
    // being able to take it again.
    Guard guard(*this);
    unsigned int index = cNoServer;
    const tagEnumStatusCode resolved = resolveRedundancyIndex(serverIndex, false, &index);
    if (QxStatusIsBad(resolved)) return resolved;
    // A reference to the pointer in the server's record, so that a level allocated below is stored
    // there directly.
    DataValueStruct*& stored = m_sessions[index].m_serviceLevel;
    if (stored == nullptr) {
        stored = new (std::nothrow) DataValueStruct();
        if (stored == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    }
    // Only a new time stamp is no change.
    DataValueStruct compared(level);
    // With the stored time stamps put into the copy, compare sees only status and value. A stored
    // 200 followed by another 200 with a later time ends here with Good: no log, no report, and
    // the older time stamps stay in the record.
    compared.m_sourceTimestamp = stored->m_sourceTimestamp;
    compared.m_sourcePicoseconds = stored->m_sourcePicoseconds;
    compared.m_serverTimestamp = stored->m_serverTimestamp;
    compared.m_serverPicoseconds = stored->m_serverPicoseconds;
    if (compared.compare(stored) == 0) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode copied = stored->set(level);
    if (QxStatusIsBad(copied)) return copied;
    REDUNDANT_LOG(Info, "RedSession " << m_name << " (" << static_cast<const void*>(this)
                                      << ") updateServiceLevel of index " << index << ", new: " << LevelValueRedundantConnect(level)
                                      << "(" << ClientInternal::StatusName(level.m_statusCode) << ")");
    // The new level is already stored, so the batch in progress finds it in its closing snapshot
    // and reports it with the others.
    if (m_suppressStateChanges) return QxStatus(OpcUa_Good);
    // The report holds the levels of all servers, not just the changed one, so the application can
    // compare them without asking again.
    DataValueStruct* array = CopyLevelsRedundantConnect(levelsLocked());
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    postReport(new (std::nothrow) ClientRedundantSessionOnServiceLevelChangedWorkItem(
        this, static_cast<unsigned int>(m_sessions.size()), array, static_cast<unsigned int>(m_primaryIndex)));
    return QxStatus(OpcUa_Good);
}

// Waits for the server's answer, so it must be called without the guard, as updateConnectionStatus
// does. Failure is not returned separately: it shows as a bad status in the level itself.
DataValueStruct QxClientRedundantSession::readServiceLevelFromSession(const KwCmnPointer<QxClientSession>& session) const {
    DataValueStruct level;
    ReadValueIdStruct node;
    node.m_nodeId.setNumeric_API(0, cServiceLevelNodeRedundantConnect);
    node.m_attributeId = cValueAttributeRedundantConnect;
    unsigned int resultCount = 0, diagnosticsCount = 0;
    DataValueStruct* results = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    tagEnumStatusCode status = session->read_API(0, static_cast<tagEnumTimestampsToReturn>(3), 1, &node, 0.0, nullptr,
                                                 nullptr, &resultCount, &results, &diagnosticsCount, &diagnostics, 0);
    if (!QxStatusIsBad(status)) {
        if (results == nullptr)
            status = QxStatus(OpcUa_BadInternalError);
        else if (resultCount != 1)
            status = QxStatus(OpcUa_BadUnexpectedError);
        else
            level.set(results[0]);
    }
    // Freed whether or not the read succeeded, with the count that read_API returned and not an
    // assumed 1, so that every record it made is destroyed.
    FreeLevelsRedundantConnect(results, resultCount);
    if (diagnostics != nullptr) {
        for (unsigned int i = 0; i < diagnosticsCount; ++i) diagnostics[i].~DiagnosticInfoStruct();
        QxFreeMemory(diagnostics);
    }
    // A failed call and an answer of the wrong size end alike: a level with a bad status, which
    // calculatePrimary passes over.
    if (QxStatusIsBad(status)) SetLevelRedundantConnect(level, static_cast<unsigned int>(status));
    return level;
}

std::vector<DataValueStruct> QxClientRedundantSession::getServiceLevels() const {
    // The caller gets copies made under the guard and may use them while the session's own levels
    // go on changing.
    Guard guard(*this);
    return levelsLocked();
}

void QxClientRedundantSession::onReadComplete(QxClientSession* session, void* context, unsigned int requestHandle,
                                              tagEnumStatusCode status, unsigned int count, DataValueStruct* values) {
    if (requestHandle == cOwnReadHandleRedundantConnect) {
        // The session's own monitoring read asks for the ServiceLevel alone: anything else is no level.
        if (QxStatusIsBad(status) || count != 1 || values == nullptr) return;
        // Held across the lookup and the update, so the index still belongs to the same server
        // when its level is stored.
        Guard guard(*this);
        const unsigned int index = getRedundancyIndex(session);
        if (index != cNoServer) updateServiceLevel(index, values[0]);
        return;
    }
    const unsigned int index = getRedundancyIndex(session);
    // The guard is not held during the application's callback, so slow application code does not
    // block the per-server news that needs it.
    IClientRedundantSessionCallback* observer = heldCallback();
    if (observer == nullptr) return;
    observer->onReadComplete(this, context, status, count, values, index);
    // Gives back the reference that heldCallback took; it keeps the observer alive during the
    // call.
    observer->releaseInterface();
}

// ---------------------------------------------------------------- switchover

tagEnumStatusCode QxClientRedundantSession::switchover_API(void* context, unsigned int serverIndex) {
    if (!lockConnectFor("switchover")) return QxStatus(OpcUa_BadInvalidState);
    ReleasableLockRedundantConnect connect(m_connectSync, true);
    Guard guard(*this);
    REDUNDANT_LOG(Info, "Initiating SwitchOver for session " << m_name << " from " << m_primaryIndex << " to "
                                                             << serverIndex);
    if (m_targetState != SessionStateConnected) return QxStatus(OpcUa_BadInvalidState);
    std::string url;
    // cNoServer is a permitted target, a switchover to no primary, and so skips the range check.
    if (serverIndex != cNoServer) {
        if (serverIndex >= m_sessions.size()) return QxStatus(OpcUa_BadInvalidArgument);
        url = m_sessions[serverIndex].m_session->getUrl_API();
    }
    ClientRedundantSessionSwitchoverWorkItem* item =
        new (std::nothrow) ClientRedundantSessionSwitchoverWorkItem(this, context, url);
    if (item == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    const tagEnumStatusCode status = m_switchoverProcessor != nullptr ? m_switchoverProcessor->addWorkItem(item)
                                                                       : QxStatus(OpcUa_BadInvalidState);
    if (QxStatusIsBad(status)) {
        // An item the processor did not accept still belongs to this method.
        delete item;
        REDUNDANT_LOG(Error, "Failed to add the ClientRedundantSessionSwitchoverWorkItem to the work item processor: "
                                 << ClientInternal::StatusName(status));
    }
    return status;
}

// Sets the new primary, serves it, reports the changes and the completion, and only then tidies up
// the other servers. It runs on the switchover thread, so the calls to the servers hold up neither
// the application's caller nor the dispatcher.
void QxClientRedundantSession::executeSwitchover(void* context, const std::string& targetUrl) {
    // Waits for a connect or disconnect under way. If a disconnect got in first, the target state
    // read below is no longer connected and the switchover aborts.
    ReleasableLockRedundantConnect connect(m_connectSync);
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    unsigned int newIndex = cNoServer;
    std::vector<DataValueStruct> oldLevels;
    std::vector<bool> oldStates;
    std::vector<KwCmnPointer<QxClientRedundantSubscription>> subscriptions;
    bool aborted;
    {
        Guard guard(*this);
        REDUNDANT_LOG(Info, "RedSession " << m_name << " (" << static_cast<const void*>(this)
                                          << ") execure switch over");
        // An aborted switchover still runs through to the callback, so the application gets
        // BadInvalidState together with the current connection flags instead of silence. The
        // primary and the subscriptions are left as they are.
        aborted = m_targetState != SessionStateConnected;
        if (aborted) {
            REDUNDANT_LOG(Info, "Abort SwitchOver for session " << m_name << "(target state disconnected)");
            result = QxStatus(OpcUa_BadInvalidState);
        }
        // The index is found anew from the URL. If the server has left the list since the request,
        // newIndex stays cNoServer and the session goes on without a primary.
        for (size_t i = 0; i < m_sessions.size() && newIndex == cNoServer; ++i)
            if (m_sessions[i].m_session->getUrl_API() == targetUrl) newIndex = static_cast<unsigned int>(i);
        REDUNDANT_LOG(Info, "Executing SwitchOver for session " << m_name << " from " << m_primaryIndex << " to "
                                                                << newIndex);
        // From here until the report, changes are collected and not reported singly; onStateChange
        // also refrains from electing or dropping servers, which would interfere with the primary
        // chosen below.
        m_suppressStateChanges = true;
        oldLevels = levelsLocked();
        oldStates = statesLocked();
        if (!aborted) {
            m_primaryIndex = newIndex == cNoServer ? -2 : static_cast<int>(newIndex);
            subscriptions = m_subscriptions;
            const std::vector<QxClientSession*> sessions = sessionList();
            for (const KwCmnPointer<QxClientRedundantSubscription>& subscription : subscriptions)
                subscription->setRedundancyInformation(m_redundancyMode, sessions, newIndex);
        }
    }
    /* With a new primary, it alone is served before the report; the others
     * (an old primary that may have stopped answering) after it. */
    const RedundantServers first = newIndex == cNoServer ? RedundantServers::All : RedundantServers::Primary;
    if (!aborted) {
        // Example for Cold, from server 0 to server 1: this call connects server 1 alone, and the
        // call for Others at the end disconnects server 0. Without a new primary, this one call
        // brings every server to the target state.
        updateConnectionStatus(first);
        for (const KwCmnPointer<QxClientRedundantSubscription>& subscription : subscriptions)
            subscription->updateConnectionStates(true, first);
    }
    unsigned int count = 0;
    bool* flags = nullptr;
    {
        Guard guard(*this);
        const std::vector<DataValueStruct> newLevels = levelsLocked();
        const std::vector<bool> newStates = statesLocked();
        m_suppressStateChanges = false;
        reportSuppressedStateChanges(oldLevels, newLevels, oldStates, newStates,
                                     static_cast<unsigned int>(m_primaryIndex), false);
        // At least one byte is requested, so that null means failed allocation even when there are
        // no servers. In that case the callback gets a count of 0 and BadOutOfMemory.
        flags = static_cast<bool*>(QxAllocateMemory(std::max<size_t>(newStates.size(), 1) * sizeof(bool)));
        if (flags == nullptr) {
            result = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            count = static_cast<unsigned int>(newStates.size());
            for (unsigned int i = 0; i < count; ++i) flags[i] = newStates[i];
        }
    }
    // Released before the application is called, so that a connect, disconnect or further
    // switchover requested from the callback does not run into this lock.
    connect.unlock();
    onSwitchoverCompleted_Callback(context, result, count, flags, newIndex);
    // The flags are valid only while the callback runs; an application that needs them longer must
    // copy them there.
    QxFreeMemory(flags);
    // After an abort nothing may be changed, and after a pass over all servers nothing is left to
    // tidy up.
    if (aborted || first == RedundantServers::All) return;
    /* The clean-up of the servers that are no longer primary (Cold: their
     * sessions and subscriptions go; Warm and Hot: publishing off, items
     * standing by) runs after the report and without the connect lock, so
     * that a server that stopped answering holds up neither the report nor
     * that lock; each subscription's update lock keeps its calls in step
     * with its other updates (which wait for it, as they would for any
     * call to that server), and each step looks at the primary of its own
     * moment. A switchover queued meanwhile runs after it on this thread. */
    updateConnectionStatus(RedundantServers::Others);
    for (const KwCmnPointer<QxClientRedundantSubscription>& subscription : subscriptions)
        subscription->updateConnectionStates(true, RedundantServers::Others);
}

#undef REDUNDANT_LOG
