/*
 * Keeps the server's diagnostics records, a summary, one entry per session and one record per
 * subscription, and drives their publication as address space variables. The on... hooks change
 * the records under m_sync and note new and gone sessions and subscriptions in sets of pending
 * work. An update run, started by the switch, server start or stop, or updateNodes(), works
 * through a QxServerUpdateDiagnosticsWorkItem. Frequent request and publishing counts can skip
 * m_sync through attached blocks of atomics, which the readers merge into the copies they return.
 * Locks nest in the order m_updateSync, lifetime, struct access, m_sync; outdated nodes are
 * removed after m_updateSync is let go.
 */
#include "qxserverdiagnostics.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <typeinfo>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxserverdiagnosticsvariables.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverupdatediagnostics.h"
#include "nalto_thread.h"
#include "qx_scheduler.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/structhelpers.h"
#include "core/types/textlist.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

namespace {

/* The singleton's handle (see instance() in the header). The pointer holds
 * one reference of the installed object. The readers' count and the pointer
 * are both read and written with sequentially consistent operations: a
 * reader counts itself in before it loads the pointer, the setter exchanges
 * the pointer before it reads the count, so either the setter sees the
 * reader counted in (and waits for its reference) or the reader loads the new
 * pointer. Constant-initialized, so usable before any static constructor; at
 * exit it lets go of an object still installed (emptied first: a destructor
 * that looks at the singleton then finds none). */
struct InstanceHandle {
    std::atomic<QxServerDiagnostics*> installed{nullptr};
    // Readers that have announced themselves but may not yet hold a reference. The count is above
    // 0 just for the few steps of read(), so a setter that waits for 0 waits briefly.
    std::atomic<unsigned int> readers{0};
    constexpr InstanceHandle() = default;
    ~InstanceHandle() {
        QxServerDiagnostics* old = installed.exchange(nullptr);
        if (old != nullptr) old->release();
    }
    // Takes a reference without a lock; the result is null when nothing is installed. Example: a
    // reader raises the count to 1 and loads the old pointer; a setter that now exchanges the
    // pointer sees 1 and yields until the reader has its reference and the count is back at 0.
    // Releasing the handle's reference then cannot free the object under that reader.
    KwCmnPointer<QxServerDiagnostics> read() {
        readers.fetch_add(1, std::memory_order_seq_cst);
        KwCmnPointer<QxServerDiagnostics> held(installed.load(std::memory_order_seq_cst));
        // Release: the setter that reads the count at 0 afterwards sees the reference taken.
        readers.fetch_sub(1, std::memory_order_release);
        return held;
    }
    // After an exchange of the pointer: no reader is left that loaded the old one and has no reference yet.
    void waitForReaders() {
        while (readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }
};
InstanceHandle g_instance;
std::mutex g_instanceMutex;  // one setter or first making at a time; taken with no other lock held

const char* const cSource = "QxServerDiagnostics";

// The message is a stream expression. It is variadic so that a comma outside parentheses in the
// message does not end the macro argument.
#define DIAGNOSTICS_LOG(level, ...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSource, __VA_ARGS__)

// Stands in for an enum value without a name: streaming a null char pointer is undefined
// behaviour.
const char* NameOr(const char* name) { return name != nullptr ? name : " -- null char* string -- "; }

// A double as "%0.5g" prints it.
std::string Short(double value) {
    // Five significant digits plus sign and exponent take about a dozen characters, so 48 leave
    // ample room. Examples: 1000 gives "1000", 123456 gives "1.2346e+05".
    char text[48];
    std::snprintf(text, sizeof(text), "%0.5g", value);
    return text;
}

const char* TrueOrFalse(bool value) { return value ? "true" : "false"; }

// The session record's counter of each service from Read (8) to UnregisterNodes (35), in that order.
using ServiceCounterMember = ServiceCounterDataTypeStruct SessionDiagnosticsDataTypeStruct::*;
// Turns each entry of the shared counter list into a pointer to the record's member. The position
// in the table is the service number minus ServiceType_Read, so the list must keep the order of
// the enumeration.
#define OSTRIK_SERVICE_COUNTER_MEMBER(member, field) &SessionDiagnosticsDataTypeStruct::member,
const ServiceCounterMember cServiceCounters[] = {OSTRIK_SESSION_SERVICE_COUNTERS(OSTRIK_SERVICE_COUNTER_MEMBER)};
#undef OSTRIK_SERVICE_COUNTER_MEMBER
// Catches a service added to one side alone: 35 - 8 + 1 = 28 entries are expected. It checks the
// number of entries, not their order.
static_assert(sizeof(cServiceCounters) / sizeof(cServiceCounters[0]) ==
                  ServiceType_UnregisterNodes - ServiceType_Read + 1,
              "one session counter per service from Read to UnregisterNodes");

// The service's own counter in the record; null for the services without one.
ServiceCounterDataTypeStruct* ServiceCounter(SessionDiagnosticsDataTypeStruct& record, tagEnumServiceType type) {
    // The unsigned conversion turns a negative value into a huge one, so the range test below
    // refuses it too. Read (8) gives index 0 and UnregisterNodes (35) gives index 27.
    const unsigned int number = static_cast<unsigned int>(type);
    if (number < ServiceType_Read || number > ServiceType_UnregisterNodes) return nullptr;
    return &(record.*cServiceCounters[number - ServiceType_Read]);
}
const ServiceCounterDataTypeStruct* ServiceCounter(const SessionDiagnosticsDataTypeStruct& record,
                                                   tagEnumServiceType type) {
    // Shares the look-up of the overload above. That one writes nothing, and the result is const
    // again, so the cast changes nothing for the caller.
    return ServiceCounter(const_cast<SessionDiagnosticsDataTypeStruct&>(record), type);
}

// Counts that follow something going away stop at 0 rather than wrap.
void Decrement(unsigned int& count) {
    if (count > 0) --count;
}

}  // namespace

// The interval is read once, here: the application's default if there is an application, otherwise
// the built-in constant. A later change for this object goes through setUpdateInterval_API.
QxServerDiagnostics::QxServerDiagnostics()
    : m_updateInterval(QxApplication::m_instance.isNull()
                           ? QxApplication::cDefaultDiagnosticsUpdateInterval
                           : QxApplication::m_instance->getDefaultDiagnosticsUpdateInterval_API()) {}

QxServerDiagnostics::~QxServerDiagnostics() {}

KwCmnPointer<QxServerDiagnostics> QxServerDiagnostics::installedInstance() { return g_instance.read(); }

// The installed object, made on first use. The usual call ends at the lock-free read; the mutex is
// taken just when nothing is installed. The result is null when memory runs out, so a caller has
// to test it.
KwCmnPointer<QxServerDiagnostics> QxServerDiagnostics::instance() {
    KwCmnPointer<QxServerDiagnostics> held = g_instance.read();
    if (!held.isNull()) return held;
    // The first use: concurrent first calls make one object, and a setter meanwhile wins.
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    // A second look under the mutex: another thread may have installed an object between the
    // lock-free read and the lock.
    QxServerDiagnostics* installed = g_instance.installed.load(std::memory_order_seq_cst);
    if (installed == nullptr) {
        // The constructor runs with g_instanceMutex held. It must not call instance() or
        // setInstance(), since a std::mutex cannot be locked again by the thread that holds it.
        installed = new (std::nothrow) QxServerDiagnostics();
        if (installed == nullptr) return held;
        installed->addRef();  // the handle's reference
        // Nothing was installed, so no reader can hold an old object to wait for.
        g_instance.installed.store(installed, std::memory_order_seq_cst);
    }
    // Under the mutex no setter can let the installed object go.
    return KwCmnPointer<QxServerDiagnostics>(installed);
}

// Replaces the singleton; null uninstalls it, after which the next instance() makes a fresh one.
// Installing the object that is already there takes one reference and gives one back, so its count
// ends where it began.
void QxServerDiagnostics::setInstance(QxServerDiagnostics* diagnostics) {
    // Taken before the exchange: once the pointer is visible, a second setter may exchange it at
    // once and release the handle's reference, which must exist by then.
    if (diagnostics != nullptr) diagnostics->addRef();  // the handle's reference of the new object
    QxServerDiagnostics* old;
    {
        std::lock_guard<std::mutex> guard(g_instanceMutex);
        old = g_instance.installed.exchange(diagnostics, std::memory_order_seq_cst);
    }
    // Nothing was installed before, so there is no old reference to give back and no reader to
    // wait for.
    if (old == nullptr) return;
    g_instance.waitForReaders();
    // Outside every lock: the handle's was the last reference when nobody else holds one.
    old->release();
}

bool QxServerDiagnostics::isEnabled_API() const {
    SyncLock guard(m_sync);
    return m_enabled;
}

bool QxServerDiagnostics::isServerStarted() const {
    SyncLock guard(m_sync);
    return m_serverStarted;
}

unsigned int QxServerDiagnostics::getUpdateInterval_API() const {
    SyncLock guard(m_sync);
    return m_updateInterval;
}

// The action stays the property of the diagnostics: stopUpdatingDiagnostics deletes it. The caller
// gets a plain pointer without a share in its life.
NaltoUtil::ScheduledAction* QxServerDiagnostics::getUpdateAction() const {
    SyncLock guard(m_updateSync);
    return m_updateAction;
}

// Returns true when at least one of the two variables is known. An id that is not found leaves its
// output parameter as it was, so a caller that needs both has to look at both.
bool QxServerDiagnostics::getSessionVariableIds(const NodeIdStruct& sessionId, NodeIdStruct& diagnostics,
                                                NodeIdStruct& security) const {
    SyncLock guard(m_updateSync);
    auto a = m_sessionVariableIds.find(sessionId);
    auto b = m_securityVariableIds.find(sessionId);
    if (a != m_sessionVariableIds.end()) diagnostics.set(a->second);
    if (b != m_securityVariableIds.end()) security.set(b->second);
    return a != m_sessionVariableIds.end() || b != m_securityVariableIds.end();
}

// Takes m_updateSync rather than m_sync, as the ids of the variables belong to the update runs and
// not to the records. On false the output is left alone.
bool QxServerDiagnostics::getSubscriptionVariableId(unsigned int subscriptionId, NodeIdStruct& variable) const {
    SyncLock guard(m_updateSync);
    auto found = m_subscriptionVariableIds.find(subscriptionId);
    if (found == m_subscriptionVariableIds.end()) return false;
    variable.set(found->second);
    return true;
}

namespace {

// Gives null for each way to miss: no address space, no node of that id, or a node that is not a
// variable. Callers can therefore treat a node absent from the address space as nothing to do.
KwCmnPointer<QxServerVariable> FindVariable(const NodeIdStruct& id) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return KwCmnPointer<QxServerVariable>();
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&id);
    if (node.isNull() || node->getNodeClass_API() != QxServerVariable::cNodeClass)
        return KwCmnPointer<QxServerVariable>();
    return KwCmnPointer<QxServerVariable>(dynamic_cast<QxServerVariable*>(node.get()));
}

// Numeric ids in namespace 0, the namespace of the OPC UA standard itself.
NodeIdStruct Ns0(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

// The update interval is no standard variable: it has a string id in the library's own namespace.
NodeIdStruct UpdateIntervalId() {
    NodeIdStruct id;
    id.setString_API(QxServerNodeIdManager::getOstrikNamespaceIndex(), QxServerNodeIdManager::cUpdateInterval);
    return id;
}

// The standard variables whose readability follows the switch, in the order they are set.
const unsigned int cReadableVariables[] = {2275, 2276, 2277, 2278, 2279, 3705, 2281, 2282,
                                           2284, 2285, 2286, 2287, 2288, 2290, 3707, 3708};
// Kept out of the list above because it does not follow the switch: setDiagnosticVariablesReadable
// gives it access level 0 in both directions.
const unsigned int cSamplingIntervalDiagnosticsArray = 2289;

// Writes the value as Good with one time for both source and server. The value is swapped out of
// the caller's struct, not copied, so the caller must not use it again afterwards.
void WriteNow(QxServerVariable& variable, ValueStruct& value) {
    DataValueStruct written;
    written.m_value.swap(value);
    written.m_statusCode = QxStatus(OpcUa_Good);
    written.m_sourceTimestamp = DateTimeStruct::utcNow();
    written.m_serverTimestamp = written.m_sourceTimestamp;
    variable.setDataValue_API(&written);
}

// The application's bounds take precedence; the constants serve while there is no application.
// Both bounds are themselves permitted values in setUpdateInterval_API.
unsigned int MinimumInterval() {
    return QxApplication::m_instance.isNull() ? QxApplication::cMinDiagnosticsUpdateInterval
                                              : QxApplication::m_instance->getMinDiagnosticsUpdateInterval_API();
}
unsigned int MaximumInterval() {
    return QxApplication::m_instance.isNull() ? QxApplication::cMaxDiagnosticsUpdateInterval
                                              : QxApplication::m_instance->getMaxDiagnosticsUpdateInterval_API();
}

}  // namespace

// Access level 1 is the CurrentRead bit alone, 0 permits nothing. A variable that the address
// space does not have is skipped. Start calls this before the first run, stop after the last one.
void QxServerDiagnostics::setDiagnosticVariablesReadable(bool readable) {
    for (unsigned int number : cReadableVariables) {
        KwCmnPointer<QxServerVariable> variable = FindVariable(Ns0(number));
        if (!variable.isNull()) variable->setAccessLevel_API(readable ? 1 : 0);
    }
    KwCmnPointer<QxServerVariable> sampling = FindVariable(Ns0(cSamplingIntervalDiagnosticsArray));
    if (!sampling.isNull()) sampling->setAccessLevel_API(0);
}

// Ends an update run and leaves both lists empty. The callers have let m_updateSync go by now, so
// neither the removal of nodes nor the notification of conditions runs under it. Each caller that
// starts a run must also call this, or the nodes the run gave up would stay.
void QxServerDiagnostics::removeOutdatedDiagnosticNodes(NodeList& nodes, NodeList& trees) {
    for (KwCmnPointer<QxServerBaseNode>& node : nodes)
        if (!node.isNull()) node->remove_API(false);
    for (KwCmnPointer<QxServerBaseNode>& node : trees)
        if (!node.isNull()) node->remove_API(true);
    nodes.clear();
    trees.clear();
    std::vector<KwCmnPointer<QxServerVariable>> notices;
    {
        SyncLock guard(m_updateSync);
        // The swap empties the shared list under the lock, so two threads that get here together
        // do not notify the same entry twice. The notifications themselves then need no lock.
        notices.swap(m_conditionNotices);
    }
    for (const KwCmnPointer<QxServerVariable>& variable : notices) variable->notifyConditions();
}

// Restarts what was counted: totals, unauthorized requests and the counters of the services. The
// present numbers of subscriptions, monitored items and parked publish requests stay, since they
// tell what exists now.
void QxServerDiagnostics::resetCounters(SessionDiagnosticsDataTypeStruct& record) {
    record.m_totalRequestCount.clear();
    record.m_unauthorizedRequestCount = 0;
    for (ServiceCounterMember member : cServiceCounters) (record.*member).clear();
}

// The switch as a client's write reaches it. Switching off, or on when it is on already, passes
// straight to setEnabled_API. A real switch-on is limited in rate, because each one resets the
// counters and makes a whole update run.
tagEnumStatusCode QxServerDiagnostics::setEnabledByClient(bool enabled) {
    if (!enabled || isEnabled_API()) return setEnabled_API(enabled);
    /* A switch-on: at most one per interval, whichever client asks. The slot
     * is taken with a compare-exchange, so that two racing writes let one
     * through; no lock is taken here (the write may come under the lifetime
     * lock, which the switch's own lock comes before). */
    const unsigned int interval = m_minimumClientSwitchOnInterval.load();
    // The 64-bit tick count does not wrap in practice, so the plain difference below is enough.
    const unsigned long long now = NaltoUtil::Timer::currentTickCount64();
    unsigned long long last = m_lastClientSwitchOn.load();
    // An interval of 0 turns the limit off, and a last tick of 0 means that no client has switched
    // on yet. Example with interval 5000 and last 100000: a write at 103000 is refused (3000 <
    // 5000), one at 105000 passes.
    if (interval != 0 && last != 0 && now - last < interval) {
        DIAGNOSTICS_LOG(Warning, "A client switched the diagnostics on again within " << interval
                                     << " ms: refused (BadTooManyOperations)");
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    // Of two racing writes that read the same last tick, one exchange succeeds and the other is
    // refused. A tick of 0 is stored as 1, because 0 would read as no switch-on so far.
    if (!m_lastClientSwitchOn.compare_exchange_strong(last, now == 0 ? 1 : now))
        return QxStatus(OpcUa_BadTooManyOperations);
    return setEnabled_API(true);
}

// A user group counts as administrator when it may write the enabled flag (variable 2294), so
// there is no separate list of administrators to maintain. Whatever prevents an answer, such as no
// variable, no application or a failed look-up, counts as no.
bool QxServerDiagnostics::isDiagnosticsAdministrator(unsigned int userGroupIndex) {
    if (userGroupIndex == 0xFFFFFFFFu) return false;
    KwCmnPointer<QxServerVariable> flag = FindVariable(Ns0(2294));
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (flag.isNull() || application.isNull()) return false;
    unsigned char accessLevel = 0, userAccessLevel = 0;
    if (QxStatusIsBad(application->getUserAccessLevel(flag.get(), userGroupIndex, accessLevel, userAccessLevel)))
        return false;
    // Bit 1 of the user access level. A group that can read the flag but not write it (level 1) is
    // no administrator; level 3 is.
    return (userAccessLevel & 0x02) != 0;  // CurrentWrite
}

// Restricts variables whose data type is number 868 of namespace 0; other nodes pass with Good.
// For a restricted one, the reader needs to be the session the variable describes or an
// administrator. The cheap test of the own session comes first, the question to the application
// last.
tagEnumStatusCode QxServerDiagnostics::checkSecurityDiagnosticsRead(QxServerBaseNode* node, unsigned int sessionNumber,
                                                                    unsigned int userGroupIndex) {
    QxServerVariable* variable = QxServerVariable::of(node);
    if (variable == nullptr) return QxStatus(OpcUa_Good);
    {
        // The variable's own record, which setDataType replaces under the lifetime lock (the callers hold it).
        SyncLock guard(s_LifeTimeSemaphore);
        // The handle points into the variable's own record, so both fields are compared before the
        // lock is let go.
        const NodeIdStruct* dataType = variable->getDataTypeHandle_API();
        if (dataType->m_namespaceIndex != 0 || dataType->getNumeric() != 868) return QxStatus(OpcUa_Good);
    }
    const QxServerSessionSecurityVariable* own = dynamic_cast<const QxServerSessionSecurityVariable*>(node);
    // Session number 0 matches no variable here, not even one that carries 0 itself: such a reader
    // has to pass as administrator.
    if (own != nullptr && sessionNumber != 0 && own->getSessionNumber() == sessionNumber) return QxStatus(OpcUa_Good);
    if (isDiagnosticsAdministrator(userGroupIndex)) return QxStatus(OpcUa_Good);
    return QxStatus(OpcUa_BadUserAccessDenied);
}

// Shows the state of the switch to clients. Without the variable nothing is written and the switch
// works all the same.
void QxServerDiagnostics::writeEnabledFlag(bool enabled) {
    KwCmnPointer<QxServerVariable> flag = FindVariable(Ns0(2294));
    if (flag.isNull()) return;
    ValueStruct value;
    value.setBoolean(enabled);
    WriteNow(*flag, value);
}

// Until the extra variables are made there is nothing to write: createOstrikSpecificVariables
// writes the interval itself. m_sync is let go before the variable is looked up and written.
void QxServerDiagnostics::writeUpdateInterval(unsigned int interval) {
    {
        SyncLock guard(m_sync);
        if (!m_extraVariablesCreated) return;
    }
    KwCmnPointer<QxServerVariable> variable = FindVariable(UpdateIntervalId());
    if (variable.isNull()) return;
    ValueStruct value;
    value.setUInt32(interval);
    WriteNow(*variable, value);
}

// Begins publication from a clean state; the callers hold m_updateSync. All present sessions and
// subscriptions are noted as new and the counters restart at 0. Then the periodic action is
// scheduled, the variables are made readable, and a first run is made right here, so a caller does
// not have to wait one interval for it.
tagEnumStatusCode QxServerDiagnostics::startUpdatingDiagnostics(NodeList& nodes, NodeList& trees) {
    unsigned int interval;
    {
        SyncLock guard(m_sync);
        try {
            m_addedSessions.clear();
            for (const auto& entry : m_sessions) m_addedSessions.insert(entry.first);
            // The whole set is taken over: subscriptions that came while the diagnostics were off
            // were not noted as new, since the hooks note changes just while enabled.
            m_addedSubscriptions = m_currentSubscriptions;
        } catch (...) {
            DIAGNOSTICS_LOG(Error, "No memory to note the sessions and subscriptions of the diagnostics");
        }
        // A removal still pending has no meaning for nodes that are built anew.
        m_removedSessions.clear();
        m_removedSubscriptions.clear();
        for (auto& entry : m_sessions) {
            resetCounters(entry.second.diagnostics);
            // An attached block is added to the record whenever it is read. Were it not reset as
            // well, the old totals would come back with the next read.
            if (entry.second.counts != nullptr) entry.second.counts->resetCounts();
        }
        interval = m_updateInterval;
    }
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    QxServerUpdateDiagnosticsAction* action = new (std::nothrow) QxServerUpdateDiagnosticsAction(this);
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (action != nullptr) {
        action->setStartTick(NaltoUtil::Timer::currentTickCount());
        // One full interval from now: started at tick 20000 with interval 10000, the action is due
        // at 30000.
        action->setDueTick(action->getStartTick() + interval);
    }
    // Any of the three failures leaves no periodic updates and BadInternalError as result;
    // deleting a null action does nothing. The rest of the start goes on, so the variables are
    // still readable and the first run is still made.
    if (action == nullptr || scheduler == nullptr || QxStatusIsBad(scheduler->addAction(action))) {
        DIAGNOSTICS_LOG(Error, "Could not add UpdateDiagnostics action to scheduler");
        delete action;
        result = QxStatus(OpcUa_BadInternalError);
    } else {
        m_updateAction = action;
    }
    setDiagnosticVariablesReadable(true);
    QxServerUpdateDiagnosticsWorkItem(this).executeSynchronously(nodes, trees);
    DIAGNOSTICS_LOG(Info, "Started server diagnostics");
    return result;
}

// The reverse of the start; the callers hold m_updateSync. First the action goes, so that no
// periodic run comes in between, then everything present is noted as removed, then one last run
// works that off, and last the variables stop being readable.
tagEnumStatusCode QxServerDiagnostics::stopUpdatingDiagnostics(NodeList& nodes, NodeList& trees) {
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    if (m_updateAction != nullptr) {
        // The scheduler runs its actions under the lifetime lock: held here, the action is not running.
        SyncLock lifetime(s_LifeTimeSemaphore);
        Scheduler::Ref scheduler = Scheduler::acquire();
        if (scheduler == nullptr || QxStatusIsBad(scheduler->removeAction(m_updateAction))) {
            DIAGNOSTICS_LOG(Error, "Could not remove UpdateDiagnostics action from scheduler");
            result = QxStatus(OpcUa_BadInternalError);
        }
        delete m_updateAction;
        m_updateAction = nullptr;
    }
    {
        SyncLock guard(m_sync);
        // Sessions and subscriptions still waiting for their nodes need none now. They are noted
        // as removed below like the others, because the loops go through all that is present.
        m_addedSessions.clear();
        m_addedSubscriptions.clear();
        try {
            // Inserted, not assigned: removals noted earlier and not yet worked off stay in the
            // set.
            for (const auto& entry : m_sessions) m_removedSessions.insert(entry.first);
            for (const SubscriptionKey& key : m_currentSubscriptions) m_removedSubscriptions.insert(key);
        } catch (...) {
            DIAGNOSTICS_LOG(Error, "No memory to note the sessions and subscriptions of the diagnostics");
        }
    }
    // Tells the run that it is the last one. The flag is set and cleared while the callers hold
    // m_updateSync, so a regular start finds it false again.
    m_finalRun = true;
    QxServerUpdateDiagnosticsWorkItem(this).executeSynchronously(nodes, trees);
    m_finalRun = false;
    setDiagnosticVariablesReadable(false);
    DIAGNOSTICS_LOG(Info, "Stopped server diagnostics");
    return result;
}

// Before the server has started this just stores the wish, which onServerStarted then acts on.
// Once it has started, the call does the whole start or stop and writes the flag variable. A value
// that is already set returns Good without a run and without a write.
tagEnumStatusCode QxServerDiagnostics::setEnabled_API(bool enabled) {
    NodeList nodes, trees;
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    {
        SyncLock run(m_updateSync);
        bool started;
        {
            SyncLock guard(m_sync);
            if (m_enabled == enabled) return result;
            started = m_serverStarted;
            // The moment of the change differs by direction. Switched on, the flag is true before
            // the first run, so the hooks note sessions that arrive meanwhile. Switched off on a
            // running server, it stays true until the last run is over and is cleared below.
            if (!started || enabled) m_enabled = enabled;
        }
        if (started) {
            if (enabled) {
                result = startUpdatingDiagnostics(nodes, trees);
            } else {
                result = stopUpdatingDiagnostics(nodes, trees);
                SyncLock guard(m_sync);
                m_enabled = false;
            }
            writeEnabledFlag(enabled);
        }
    }
    // After the block has let m_updateSync go; see removeOutdatedDiagnosticNodes.
    removeOutdatedDiagnosticNodes(nodes, trees);
    return result;
}

// Changes the interval and restarts the waiting time of a scheduled action. Without an action, as
// when the diagnostics are off, the value is stored and the next start uses it.
tagEnumStatusCode QxServerDiagnostics::setUpdateInterval_API(unsigned int interval) {
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    SyncLock run(m_updateSync);
    unsigned int held;
    // An interval out of range changes nothing and gives BadInvalidArgument. The interval still in
    // force is fetched, so that the variable is written back to what really applies.
    if (interval < MinimumInterval() || interval > MaximumInterval()) {
        result = QxStatus(OpcUa_BadInvalidArgument);
        SyncLock guard(m_sync);
        held = m_updateInterval;
    } else {
        {
            SyncLock guard(m_sync);
            m_updateInterval = interval;
        }
        held = interval;
        if (m_updateAction != nullptr) {
            Scheduler::Ref scheduler = Scheduler::acquire();
            // The action is taken out before its ticks change and added again afterwards, so the
            // scheduler sorts it in with its new due time.
            if (scheduler == nullptr || QxStatusIsBad(scheduler->removeAction(m_updateAction))) {
                DIAGNOSTICS_LOG(Error, "Could not remove UpdateDiagnostics action from the scheduler");
                result = QxStatus(OpcUa_BadInternalError);
            } else {
                // The wait begins anew: with 8000 of 10000 ms gone, a change to 5000 makes the
                // action due 5000 ms from now.
                m_updateAction->setStartTick(NaltoUtil::Timer::currentTickCount());
                m_updateAction->setDueTick(m_updateAction->getStartTick() + interval);
                result = scheduler->addAction(m_updateAction);
                if (QxStatusIsBad(result)) {
                    DIAGNOSTICS_LOG(Error, "Could not add UpdateDiagnostics action to scheduler");
                    result = QxStatus(OpcUa_BadInternalError);
                }
            }
        }
    }
    // Written on success and on refusal alike, so the variable shows the interval that is held.
    writeUpdateInterval(held);
    return result;
}

// The wish is remembered first. If the variable does not exist yet, that is all, and
// createOstrikSpecificVariables applies it later by calling this again.
tagEnumStatusCode QxServerDiagnostics::setUpdateIntervalWritable_API(bool writable) {
    {
        SyncLock guard(m_sync);
        m_updateIntervalWritable = writable;
        if (!m_extraVariablesCreated) return QxStatus(OpcUa_Good);
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return QxStatus(OpcUa_BadInternalError);
    KwCmnPointer<QxServerVariable> variable = FindVariable(UpdateIntervalId());
    if (variable.isNull()) return QxStatus(OpcUa_BadInternalError);
    // Just the write bit changes and the other bits stay: level 1 becomes 3 when writable, and 3
    // becomes 1 when not.
    const unsigned char level = variable->getAccessLevel_API();
    return variable->setAccessLevel_API(writable ? static_cast<unsigned char>(level | 2)
                                                 : static_cast<unsigned char>(level & ~2u));
}

// Acts on the switch as it was set before the start. With the diagnostics on, publication starts;
// with them off, the variables are made unreadable. In both cases the flag variable gets the
// present state.
tagEnumStatusCode QxServerDiagnostics::onServerStarted() {
    ++m_startedCount;
    NodeList nodes, trees;
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    {
        SyncLock run(m_updateSync);
        bool enabled;
        {
            SyncLock guard(m_sync);
            m_serverStarted = true;
            enabled = m_enabled;
        }
        // A second call while updating is under way starts nothing again, so the counters are not
        // reset and no second action is scheduled.
        if (enabled && m_updateAction == nullptr)
            result = startUpdatingDiagnostics(nodes, trees);
        else if (!enabled)
            setDiagnosticVariablesReadable(false);
        writeEnabledFlag(enabled);
    }
    removeOutdatedDiagnosticNodes(nodes, trees);
    return result;
}

// Stops publication but leaves m_enabled as it is, so the next onServerStarted resumes it.
// Stopping a server that was not started, or with the diagnostics off, makes no last run.
tagEnumStatusCode QxServerDiagnostics::onServerStopped() {
    ++m_stoppedCount;
    NodeList nodes, trees;
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    {
        SyncLock run(m_updateSync);
        bool enabled;
        {
            SyncLock guard(m_sync);
            enabled = m_enabled && m_serverStarted;
        }
        if (enabled) result = stopUpdatingDiagnostics(nodes, trees);
        SyncLock guard(m_sync);
        // Cleared after the last run, not before: up to here setEnabled_API and updateNodes see a
        // started server.
        m_serverStarted = false;
    }
    removeOutdatedDiagnosticNodes(nodes, trees);
    return result;
}

// Makes the update interval variable below node 2274 and applies what was set before it existed.
// Later calls return at once. If the parent node is absent or the variable cannot be made, the
// step still counts as done and is not tried again.
void QxServerDiagnostics::createOstrikSpecificVariables() {
    ++m_specificVariablesRequests;
    unsigned int interval;
    bool writable;
    {
        SyncLock guard(m_sync);
        if (m_extraVariablesCreated) return;
        interval = m_updateInterval;
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    const NodeIdStruct diagnosticsId = Ns0(2274);
    KwCmnPointer<QxServerBaseNode> diagnostics = root.isNull() ? nullptr : root->getNodeInternal(&diagnosticsId);
    // An address space that already has the variable keeps it, and no second one of the same id is
    // made.
    if (!diagnostics.isNull() && FindVariable(UpdateIntervalId()).isNull()) {
        KwCmnPointer<QxServerDiagnosticsUpdateIntervalVariable> variable(
            new (std::nothrow) QxServerDiagnosticsUpdateIntervalVariable());
        if (!variable.isNull()) {
            // Begins as readable only; whether it may be written is settled by the last call of
            // the method.
            variable->setAccessLevel_API(1);
            variable->setNodeId(UpdateIntervalId(), false);
            if (!QxStatusIsBad(variable->init_API(nullptr))) {
                const NodeIdStruct hasProperty = Ns0(46);
                diagnostics->addReference(variable.get(), &hasProperty, true);
                ValueStruct value;
                value.setUInt32(interval);
                WriteNow(*variable, value);
            }
        }
    }
    {
        SyncLock guard(m_sync);
        // The flag is set and the wish is read under one lock. A concurrent
        // setUpdateIntervalWritable_API either stored its value before, and it is read here, or
        // finds the flag set and changes the variable itself.
        m_extraVariablesCreated = true;
        writable = m_updateIntervalWritable;
    }
    // Must follow the flag: before it is set, this call would just store the value and return.
    setUpdateIntervalWritable_API(writable);
}

void QxServerDiagnostics::runUpdate(NodeList& nodes, NodeList& trees) {
    QxServerUpdateDiagnosticsWorkItem(this).executeSynchronously(nodes, trees);
}

// Brings the nodes up to date on request. Nothing happens while the diagnostics are off or the
// server is not started. The test is made under m_sync, but the run and the removal come after it
// is let go.
void QxServerDiagnostics::updateNodes() {
    ++m_nodeUpdateCount;
    {
        SyncLock guard(m_sync);
        if (!m_enabled || !m_serverStarted) return;
        // New or gone sessions and subscriptions are worked off at once, whatever the age of the
        // last run. With a minimum age of 1000 ms, a refresh of values alone 400 ms after the last
        // run returns, and one after 1000 ms runs. m_hasRun tells a first call from a last run at
        // tick 0.
        const bool structural = !m_addedSessions.empty() || !m_removedSessions.empty() ||
                                !m_addedSubscriptions.empty() || !m_removedSubscriptions.empty();
        // A refresh of values alone waits for the last run to age: readers in a loop cost one run per age.
        if (!structural && m_hasRun.load() &&
            NaltoUtil::Timer::tickDifference(NaltoUtil::Timer::currentTickCount(), m_lastRunTick.load()) <
                static_cast<int>(m_minimumRefreshAge.load()))
            return;
    }
    NodeList nodes, trees;
    runUpdate(nodes, trees);
    removeOutdatedDiagnosticNodes(nodes, trees);
}

// ------------------------------------------------------------ look-ups (under m_sync)

QxServerDiagnostics::SessionEntry* QxServerDiagnostics::findSessionLocked(const NodeIdStruct& sessionId) {
    // The pointer leads into the map and holds just as long as the caller keeps m_sync, since a
    // close takes the entry out.
    auto found = m_sessions.find(sessionId);
    return found == m_sessions.end() ? nullptr : &found->second;
}

// Goes through the list of one session; null means that the session has no list or the list no
// such id. The pointer leads into the list, so it is void once a record is added or erased or the
// lock is let go.
SubscriptionDiagnosticsDataTypeStruct* QxServerDiagnostics::findSubscriptionLocked(const NodeIdStruct& sessionId,
                                                                                   unsigned int subscriptionId) {
    auto list = m_subscriptionLists.find(sessionId);
    if (list == m_subscriptionLists.end()) return nullptr;
    for (SubscriptionDiagnosticsDataTypeStruct& record : list->second)
        if (record.m_subscriptionId == subscriptionId) return &record;
    return nullptr;
}

// For readers that know the subscription id alone: it goes through the lists of all sessions and
// gives the first match. Its cost grows with the number of subscriptions on the server.
const SubscriptionDiagnosticsDataTypeStruct* QxServerDiagnostics::findSubscriptionByIdLocked(
    unsigned int subscriptionId) const {
    for (const auto& list : m_subscriptionLists)
        for (const SubscriptionDiagnosticsDataTypeStruct& record : list.second)
            if (record.m_subscriptionId == subscriptionId) return &record;
    return nullptr;
}

// ------------------------------------------------------------ sessions

void QxServerDiagnostics::onSessionCreated(const NodeIdStruct& sessionId, const std::string& name,
                                           const ApplicationDescriptionStruct& client, const std::string& serverUri,
                                           const std::string& endpointUrl, double timeout,
                                           unsigned int maxResponseMessageSize, const std::string& encoding,
                                           const std::string& transport, unsigned int securityMode,
                                           const std::string& securityPolicyUri,
                                           const ByteStringStruct& clientCertificate, unsigned int tick) {
    // Name and URIs are the client's own words, so they are bounded and escaped before they go
    // into the log.
    DIAGNOSTICS_LOG(
        Info, "Created session "
                  << sessionId.toString()
                  << ": SessionName: " << NaltoUtil::boundedEscapedText(name, NaltoUtil::cLoggedPeerText)
                  << ", ServerUri: " << NaltoUtil::boundedEscapedText(serverUri, NaltoUtil::cLoggedPeerText)
                  << ", EndpointUrl: " << NaltoUtil::boundedEscapedText(endpointUrl, NaltoUtil::cLoggedPeerText)
                  << ", SessionTimeout: " << Short(timeout) << ", MaxResponseMessageSize: " << maxResponseMessageSize
                  << ", Encoding: " << encoding << ", TransportProtocol: " << transport << ", MessageSecurityMode: "
                  << NameOr(QxGetEnumMessageSecurityModeString(static_cast<tagEnumMessageSecurityMode>(securityMode)))
                  << ", SecurityPolicyUri: " << securityPolicyUri);
    /* The records are built before the lock is taken and go into the maps as
     * whole map nodes; the records they replace are freed after it is let go. */
    SessionMap made;
    SubscriptionListMap madeList;
    try {
        SessionEntry& entry = made[sessionId];
        // Makes an empty list as well, so that getSubscriptionRecords finds a session without
        // subscriptions and answers true with no records.
        madeList[sessionId];
        SessionDiagnosticsDataTypeStruct& record = entry.diagnostics;
        record.m_sessionId.set(sessionId);
        StructHelpers::CopyString(record.m_sessionName, name);
        record.m_clientDescription.set(client);
        StructHelpers::CopyString(record.m_serverUri, serverUri);
        StructHelpers::CopyString(record.m_endpointUrl, endpointUrl);
        record.m_actualSessionTimeout = timeout;
        record.m_maxResponseMessageSize = maxResponseMessageSize;
        record.m_clientConnectionTime = DateTimeStruct::utcNow();
        // Contact begins with the connection. Later requests move this time on by the ticks passed
        // since the tick stored below, without asking the clock again.
        record.m_clientLastContactTime = record.m_clientConnectionTime;
        SessionSecurityDiagnosticsDataTypeStruct& security = entry.security;
        security.m_sessionId.set(sessionId);
        StructHelpers::CopyString(security.m_encoding, encoding);
        StructHelpers::CopyString(security.m_transportProtocol, transport);
        security.m_securityMode = static_cast<int>(securityMode);
        StructHelpers::CopyString(security.m_securityPolicyUri, securityPolicyUri);
        security.m_clientCertificate.set(clientCertificate);
        entry.lastRequestTick = tick;
    } catch (...) {
        DIAGNOSTICS_LOG(Error, "No memory for the diagnostics of session " << sessionId.toString());
        // Without memory the session is left out entirely, summary included. The later hooks find
        // no entry for it and return.
        return;
    }
    // Declared before the guard, so they are destroyed after it: the lock is free again by the
    // time the old records are released.
    SessionMap::node_type replaced;
    SubscriptionListMap::node_type emptied;
    PublishCountsList gone;
    SyncLock guard(m_sync);
    // A session made again under the same id starts without subscriptions. Blocks still attached
    // to the former ones are cut off before their records go.
    detachSessionPublishCountsLocked(sessionId, gone);
    auto existing = m_sessions.find(sessionId);
    const bool isNew = existing == m_sessions.end();
    if (!isNew) replaced = m_sessions.extract(existing);
    // Moving a finished map node allocates no memory, so the time under the lock stays short.
    m_sessions.insert(made.extract(made.begin()));
    auto list = m_subscriptionLists.find(sessionId);
    if (list != m_subscriptionLists.end()) emptied = m_subscriptionLists.extract(list);
    m_subscriptionLists.insert(madeList.extract(madeList.begin()));
    // Each creation counts here, while the current number rises just for an id that was not there.
    // Making the same session twice gives 2 cumulated and 1 current.
    ++m_summary.m_cumulatedSessionCount;
    if (isNew) {
        ++m_summary.m_currentSessionCount;
        // Noted just while enabled; a later switch-on notes all sessions itself.
        if (m_enabled) m_addedSessions.insert(sessionId);
    }
}

void QxServerDiagnostics::onSessionActivated(const NodeIdStruct& sessionId, const std::vector<std::string>& localeIds,
                                             const std::string& clientUserId,
                                             const std::string& authenticationMechanism) {
    DIAGNOSTICS_LOG(Info, "Activated session "
                              << sessionId.toString() << ": ClientUserId: "
                              << NaltoUtil::boundedEscapedText(clientUserId, NaltoUtil::cLoggedPeerText)
                              << ", AuthenticationMechanism: " << authenticationMechanism);
    // The copies are made before the lock is taken; what they replace is freed after it is let go.
    unsigned int localeCount = 0;
    char** locales = nullptr;
    char* user = nullptr;
    char* mechanism = nullptr;
    char* historyEntry = nullptr;
    try {
        std::vector<const char*> texts;
        texts.reserve(localeIds.size());
        for (const std::string& locale : localeIds) texts.push_back(locale.c_str());
        // A text that cannot be copied ends the list; the ones before it are kept.
        if (!texts.empty())
            TextList::Copy(localeCount, locales, static_cast<unsigned int>(texts.size()), texts.data());
    } catch (...) {
    }
    StructHelpers::CopyString(user, clientUserId);
    StructHelpers::CopyString(historyEntry, clientUserId);
    StructHelpers::CopyString(mechanism, authenticationMechanism);
    unsigned int oldHistoryCount = 0;
    char** oldHistory = nullptr;
    {
        // The texts of a record are replaced under all three locks, taken in the same order as in
        // onSubscriptionCreated. Another order here could deadlock with it.
        SyncLock lifetime(s_LifeTimeSemaphore);
        SyncLock records(s_structAccessSync);
        SyncLock guard(m_sync);
        SessionEntry* entry = findSessionLocked(sessionId);
        if (entry != nullptr) {
            SessionDiagnosticsDataTypeStruct& record = entry->diagnostics;
            // After each swap the local variable holds the old value, which the releases at the
            // end free. For an unknown session no swap is made and the same releases free the new
            // copies.
            std::swap(record.m_noOfLocaleIds, localeCount);
            std::swap(record.m_localeIds, locales);
            SessionSecurityDiagnosticsDataTypeStruct& security = entry->security;
            std::swap(security.m_clientUserIdOfSession, user);
            std::swap(security.m_authenticationMechanism, mechanism);
            // The latest five activations, oldest first: the oldest go until four remain, then this one.
            const unsigned int count = security.m_noOfClientUserIdHistory;
            // With five entries, kept is 4 and entries 1 to 4 move to the front of the new list,
            // so entry 0 drops out and the new one comes last. With two entries, both are kept and
            // the list grows to three.
            const unsigned int kept = count > 4 ? 4 : count;
            // If this fails the old history stays as it is, and the new entry is freed at the end
            // with the other texts.
            char** history = static_cast<char**>(QxAllocateMemory((kept + 1) * sizeof(char*)));
            if (history != nullptr) {
                for (unsigned int i = 0; i < kept; ++i) {
                    history[i] = security.m_clientUserIdHistory[count - kept + i];
                    // The text now belongs to the new list. Left in place, it would be freed with
                    // the old list while the record still points to it.
                    security.m_clientUserIdHistory[count - kept + i] = nullptr;
                }
                history[kept] = historyEntry;
                // Handed over to the record, so the release at the end must not see it.
                historyEntry = nullptr;
                oldHistoryCount = count;
                oldHistory = security.m_clientUserIdHistory;
                security.m_clientUserIdHistory = history;
                security.m_noOfClientUserIdHistory = kept + 1;
            }
        }
    }
    TextList::Release(localeCount, locales);
    TextList::Release(oldHistoryCount, oldHistory);
    StructHelpers::ReleaseString(user);
    StructHelpers::ReleaseString(mechanism);
    StructHelpers::ReleaseString(historyEntry);
}

// Takes the entry, the blocks and the subscription records out together under one lock. The set of
// current subscriptions and its count in the summary are not touched here: onSubscriptionRemoved
// takes those down, whether it comes before or after the close.
void QxServerDiagnostics::onSessionClosed(const NodeIdStruct& sessionId) {
    DIAGNOSTICS_LOG(Info, "Closed session " << sessionId.toString());
    SessionMap::node_type closed;  // freed after the lock is let go
    SubscriptionListMap::node_type list;
    PublishCountsList gone;
    SyncLock guard(m_sync);
    detachSessionPublishCountsLocked(sessionId, gone);
    auto found = m_sessions.find(sessionId);
    if (found != m_sessions.end()) {
        closed = m_sessions.extract(found);
        Decrement(m_summary.m_currentSessionCount);
        // A session still noted as new has no removal to work off: it is dropped from the new ones
        // and that settles it. Any other is noted as removed.
        if (m_enabled && m_addedSessions.erase(sessionId) == 0) m_removedSessions.insert(sessionId);
    }
    auto subscriptions = m_subscriptionLists.find(sessionId);
    if (subscriptions != m_subscriptionLists.end()) list = m_subscriptionLists.extract(subscriptions);
}

// Raises a count of the summary and nothing else. The record goes with onSessionClosed.
void QxServerDiagnostics::onSessionAborted(const NodeIdStruct& sessionId) {
    DIAGNOSTICS_LOG(Info, "Aborted session " << sessionId.toString());
    SyncLock guard(m_sync);
    ++m_summary.m_sessionAbortCount;
}

// As with an abort, the record stays until the session is closed.
void QxServerDiagnostics::onSessionTimedOut(const NodeIdStruct& sessionId) {
    DIAGNOSTICS_LOG(Info, "Session " << sessionId.toString() << " timed out");
    SyncLock guard(m_sync);
    ++m_summary.m_sessionTimeoutCount;
}

// ------------------------------------------------------------ requests

QxSessionRequestCounts::QxSessionRequestCounts()
    : m_attached(false), m_lastTick(0), m_elapsedTicks(0), m_total(0) {
    for (std::atomic<unsigned int>& count : m_services) count.store(0, std::memory_order_relaxed);
}

void QxSessionRequestCounts::count(tagEnumServiceType serviceType, unsigned int tick) {
    /* The exchanges order the session's requests: each adds the ticks since
     * the one before it, so the sum is the ticks from the restart to the last
     * request, as the record's own counting adds them under the lock. The
     * tick count wraps after 49.7 days: the unsigned difference is right
     * across it. */
    /* Requests of one session run on several threads: a tick read before
     * another request's was counted is not a step forward of nearly 2^32 ms
     * but no step at all, so the last tick only moves forward. */
    unsigned int previous = m_lastTick.load(std::memory_order_relaxed);
    // A failed exchange loads the newer value into previous, and the loop tests again. Example:
    // last 1000, ticks 1010 and 1005 arrive in that order; the first adds 10, the second is 5
    // behind and adds nothing. Across the wrap, last 4294967290 and tick 4 give 10.
    while (static_cast<int>(tick - previous) > 0 &&
           !m_lastTick.compare_exchange_weak(previous, tick, std::memory_order_relaxed)) {
    }
    if (static_cast<int>(tick - previous) > 0)
        m_elapsedTicks.fetch_add(static_cast<unsigned long long>(tick - previous), std::memory_order_relaxed);
    m_total.fetch_add(1, std::memory_order_relaxed);
    // A service without a counter of its own still counts in the total above.
    const unsigned int number = static_cast<unsigned int>(serviceType);
    if (number >= ServiceType_Read && number <= ServiceType_UnregisterNodes)
        m_services[number - ServiceType_Read].fetch_add(1, std::memory_order_relaxed);
}

unsigned int QxSessionRequestCounts::ofService(tagEnumServiceType serviceType) const {
    const unsigned int number = static_cast<unsigned int>(serviceType);
    if (number < ServiceType_Read || number > ServiceType_UnregisterNodes) return 0;
    return m_services[number - ServiceType_Read].load(std::memory_order_relaxed);
}

// Starts the block at a given tick with nothing counted. The parked publish requests are not part
// of it: attachRequestCounts sets them itself.
void QxSessionRequestCounts::restart(unsigned int tick) {
    resetCounts();
    m_lastTick.store(tick, std::memory_order_relaxed);
    m_elapsedTicks.store(0, std::memory_order_relaxed);
}

// Leaves the last tick and the elapsed ticks alone. They carry the time of the last contact, which
// would jump back if a switch-on of the diagnostics cleared them.
void QxSessionRequestCounts::resetCounts() {
    m_total.store(0, std::memory_order_relaxed);
    for (std::atomic<unsigned int>& count : m_services) count.store(0, std::memory_order_relaxed);
}

void QxSessionRequestCounts::publishRequestDequeued() {
    // A take the count did not see (an unbalanced call) leaves it at 0 rather than wrap it.
    unsigned int count = m_publishRequestsInQueue.load(std::memory_order_relaxed);
    while (count > 0 &&
           !m_publishRequestsInQueue.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
    }
}

// Merges a block into a copy of the record. It adds, so it must be used once per copy and not on
// the stored record, where each read would add the same counts again.
void QxServerDiagnostics::addRequestCounts(const SessionEntry& entry, SessionDiagnosticsDataTypeStruct& record) {
    const QxSessionRequestCounts* counts = entry.counts.get();
    if (counts == nullptr) return;
    record.m_currentPublishRequestsInQueue += counts->publishRequestsInQueue();
    record.m_totalRequestCount.m_totalCount += counts->total();
    // Both arrays run from Read upwards, so the same index means the same service.
    for (unsigned int i = 0; i < QxSessionRequestCounts::cServiceCount; ++i)
        (record.*cServiceCounters[i]).m_totalCount += counts->m_services[i].load(std::memory_order_relaxed);
    // Ticks are milliseconds and the time counts in units of 100 ns, hence the factor: 250 ticks
    // add 2500000 units, a quarter of a second.
    record.m_clientLastContactTime.add(counts->elapsedTicks() * 10000ULL);
}

// Joins a session's block to its record. Requests counted so far stay in the record and the block
// begins at 0, so the sum of both counts each request once. For an unknown session the block stays
// unattached, and its requests go through onRequestReceived.
void QxServerDiagnostics::attachRequestCounts(const NodeIdStruct& sessionId,
                                              const std::shared_ptr<QxSessionRequestCounts>& counts) {
    if (counts == nullptr) return;
    std::shared_ptr<QxSessionRequestCounts> replaced;  // let go after the lock
    SyncLock guard(m_sync);
    SessionEntry* entry = findSessionLocked(sessionId);
    if (entry == nullptr) return;
    // The block continues from the record's last tick. The time between that request and the first
    // one the block counts is therefore not lost.
    counts->restart(entry->lastRequestTick);
    // The parked requests counted so far move to the block, which counts them from now on.
    counts->m_publishRequestsInQueue.store(entry->diagnostics.m_currentPublishRequestsInQueue,
                                           std::memory_order_relaxed);
    // Cleared because addRequestCounts adds the block's number to this one; three parked requests
    // would otherwise show as six.
    entry->diagnostics.m_currentPublishRequestsInQueue = 0;
    replaced.swap(entry->counts);
    entry->counts = counts;
    // Release: a request that sees the block attached counts after the restart.
    counts->m_attached.store(true, std::memory_order_release);
}

void QxServerDiagnostics::countRequest(QxServerSession& session, tagEnumServiceType serviceType, unsigned int tick) {
    /* No lock: the block belongs to the session (it outlives every request
     * that holds the session) and only its atomics change. A record that
     * shares it adds its counts whenever it is read, under m_sync; a record
     * erased meanwhile (the session closed) leaves the block to the session,
     * whose later requests count there unseen, as they would not be counted
     * without a record. A derived class is served through the hook it may
     * override, under the lock as before. */
    QxSessionRequestCounts* counts = session.getRequestCounts();
    // The exact type is compared, so an object of a derived class goes the other way even if it
    // overrides nothing.
    if (counts != nullptr && counts->isAttached() && typeid(*this) == typeid(QxServerDiagnostics)) {
        counts->count(serviceType, tick);
        return;
    }
    onRequestReceived(session.registeredSessionId(), serviceType, tick);
}

// The count under the lock, for a derived class or a session without an attached block. A session
// without an entry is not counted.
void QxServerDiagnostics::onRequestReceived(const NodeIdStruct& sessionId, tagEnumServiceType serviceType,
                                            unsigned int tick) {
    SyncLock guard(m_sync);
    SessionEntry* entry = findSessionLocked(sessionId);
    if (entry == nullptr) return;
    if (entry->counts != nullptr) {
        // The session's counts are the record's: one place counts every request.
        entry->counts->count(serviceType, tick);
        return;
    }
    SessionDiagnosticsDataTypeStruct& record = entry->diagnostics;
    /* The tick count wraps after 49.7 days: the unsigned difference is right
     * across it. A tick behind the last one counted (read by another thread
     * first) moves nothing. */
    const unsigned int elapsed = tick - entry->lastRequestTick;
    // The same rule as in QxSessionRequestCounts::count, with m_sync in place of the exchange: the
    // last tick moves forward or stays.
    if (static_cast<int>(elapsed) > 0) {
        entry->lastRequestTick = tick;
        record.m_clientLastContactTime.add(static_cast<unsigned long long>(elapsed) * 10000ULL);
    }
    ++record.m_totalRequestCount.m_totalCount;
    ServiceCounterDataTypeStruct* counter = ServiceCounter(record, serviceType);
    if (counter != nullptr) ++counter->m_totalCount;
}

bool QxServerDiagnostics::isSecurityFailure(tagEnumStatusCode status) {
    // The code alone: the low bits carry only information about the value.
    const unsigned int code = static_cast<unsigned int>(status) & 0xFFFF0000u;
    // A range over the numeric values of the codes, both ends included, plus two codes outside it.
    // A status such as 0x80130480 is first reduced to 0x80130000 and so still matches.
    return (code >= OpcUa_BadSecurityChecksFailed && code <= OpcUa_BadIdentityTokenRejected) ||
           code == OpcUa_BadNonceInvalid || code == OpcUa_BadNoDeleteRights;
}

// The caller holds m_sync. The summary counts each failure; the session's record does so just when
// the id leads to an entry. The result tells the caller which form of the message to log after the
// lock.
bool QxServerDiagnostics::countFailedRequestLocked(const NodeIdStruct* sessionId, tagEnumServiceType serviceType,
                                                   tagEnumStatusCode status) {
    const bool security = isSecurityFailure(status);
    const bool sessionService = serviceType == ServiceType_CreateSession || serviceType == ServiceType_ActivateSession;
    ++m_summary.m_rejectedRequestsCount;
    if (sessionService) ++m_summary.m_rejectedSessionCount;
    if (security) {
        ++m_summary.m_securityRejectedRequestsCount;
        if (sessionService) ++m_summary.m_securityRejectedSessionCount;
    }
    SessionEntry* entry = sessionId == nullptr || sessionId->isNull_API() ? nullptr : findSessionLocked(*sessionId);
    if (entry != nullptr) {
        SessionDiagnosticsDataTypeStruct& record = entry->diagnostics;
        // Errors go straight into the record even with a block attached, because the block holds
        // totals alone.
        ++record.m_totalRequestCount.m_errorCount;
        ServiceCounterDataTypeStruct* counter = ServiceCounter(record, serviceType);
        if (counter != nullptr) ++counter->m_errorCount;
        if (security) ++record.m_unauthorizedRequestCount;
    }
    return security;
}

// Called after m_sync is let go, so that building the text does not hold up the counting. Security
// failures are warnings, the others plain information.
void QxServerDiagnostics::logFailedRequest(const NodeIdStruct& sessionId, tagEnumServiceType serviceType,
                                           tagEnumStatusCode status, bool security) const {
    if (security)
        DIAGNOSTICS_LOG(Warning, "Service call " << NameOr(QxGetEnumServiceTypeString(serviceType)) << " in session "
                                                 << sessionId.toString() << " failed for security reasons: "
                                                 << NameOr(QxGetEnumStatusCodeString(status)));
    else
        DIAGNOSTICS_LOG(Info, "Service call " << NameOr(QxGetEnumServiceTypeString(serviceType)) << " in session "
                                              << sessionId.toString()
                                              << " failed: " << NameOr(QxGetEnumStatusCodeString(status)));
}

void QxServerDiagnostics::onRequestFailed(const NodeIdStruct& sessionId, tagEnumServiceType serviceType,
                                          tagEnumStatusCode status) {
    bool security;
    {
        SyncLock guard(m_sync);
        // Counts the failures reported with a session, whether or not it has an entry; the
        // overload without a session leaves this number alone.
        ++m_sessionFailedRequests;
        security = countFailedRequestLocked(&sessionId, serviceType, status);
    }
    logFailedRequest(sessionId, serviceType, status, security);
}

void QxServerDiagnostics::onRequestFailed(tagEnumServiceType serviceType, tagEnumStatusCode status) {
    bool security;
    {
        SyncLock guard(m_sync);
        security = countFailedRequestLocked(nullptr, serviceType, status);
    }
    // There is no session to name, so the message carries a null id.
    logFailedRequest(NodeIdStruct(), serviceType, status, security);
}

// ------------------------------------------------------------ subscriptions

void QxServerDiagnostics::onSubscriptionCreated(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                unsigned char priority, double publishingInterval,
                                                unsigned int maxKeepAliveCount, unsigned int maxLifetimeCount,
                                                unsigned int maxNotificationsPerPublish, bool publishingEnabled) {
    DIAGNOSTICS_LOG(Info, "Created subscription "
                              << subscriptionId << " in session " << sessionId.toString()
                              << ": PublishingInterval = " << Short(publishingInterval)
                              << ", Priority = " << static_cast<int>(priority)
                              << ", MaxKeepAliveCount = " << maxKeepAliveCount << ", MaxLifetimeCount = "
                              << maxLifetimeCount << ", MaxNotificationsPerPublish = " << maxNotificationsPerPublish
                              << ", PublishingEnabled = " << TrueOrFalse(publishingEnabled));
    SubscriptionDiagnosticsDataTypeStruct record;
    record.m_sessionId.set(sessionId);
    record.m_subscriptionId = subscriptionId;
    record.m_publishingInterval = publishingInterval;
    record.m_priority = priority;
    record.m_maxKeepAliveCount = maxKeepAliveCount;
    record.m_maxLifetimeCount = maxLifetimeCount;
    record.m_maxNotificationsPerPublish = maxNotificationsPerPublish;
    record.m_publishingEnabled = publishingEnabled ? 1 : 0;
    const SubscriptionKey key(sessionId, subscriptionId);
    SubscriptionDiagnosticsDataTypeStruct replaced;  // freed after the lock is let go
    PublishCountsList gone;
    SyncLock lifetime(s_LifeTimeSemaphore);
    SyncLock records(s_structAccessSync);
    SyncLock guard(m_sync);
    try {
        // The set decides what is new: a pair that is already in it raises the cumulated count but
        // not the current ones, and it is not noted as new again.
        const bool isNew = m_currentSubscriptions.insert(key).second;
        ++m_summary.m_cumulatedSubscriptionCount;
        if (isNew) {
            ++m_summary.m_currentSubscriptionCount;
            SessionEntry* entry = findSessionLocked(sessionId);
            if (entry != nullptr) ++entry->diagnostics.m_currentSubscriptionsCount;
            if (m_enabled) m_addedSubscriptions.insert(key);
        }
        // The same subscription made again keeps one record: the new one.
        SubscriptionDiagnosticsDataTypeStruct* existing =
            isNew ? nullptr : findSubscriptionLocked(sessionId, subscriptionId);
        if (existing != nullptr) {
            // The new record counts afresh: the old one's block counts no more.
            detachPublishCountsLocked(sessionId, subscriptionId, gone);
            replaced = *existing;
            *existing = record;
        } else {
            // Also reached for a known subscription whose record went with its session's list. The
            // list is made here if there is none; onSubscriptionRemoved takes it away when it is
            // empty and has no session.
            m_subscriptionLists[sessionId].push_back(record);
        }
    } catch (...) {
        DIAGNOSTICS_LOG(Error, "No memory for the diagnostics of subscription " << subscriptionId);
    }
}

void QxServerDiagnostics::onSubscriptionModified(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                 unsigned char priority, double publishingInterval,
                                                 unsigned int maxKeepAliveCount, unsigned int maxLifetimeCount,
                                                 unsigned int maxNotificationsPerPublish) {
    DIAGNOSTICS_LOG(Info, "Modified subscription "
                              << subscriptionId << " in session " << sessionId.toString()
                              << ": PublishingInterval = " << Short(publishingInterval)
                              << ", Priority = " << static_cast<int>(priority)
                              << ", MaxKeepAliveCount = " << maxKeepAliveCount << ", MaxLifetimeCount = "
                              << maxLifetimeCount << ", MaxNotificationsPerPublish = " << maxNotificationsPerPublish);
    SyncLock guard(m_sync);
    SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
    // A subscription without a record has been logged and changes nothing more. The publishing
    // flag has a hook of its own and is not touched here.
    if (record == nullptr) return;
    ++record->m_modifyCount;
    record->m_priority = priority;
    record->m_publishingInterval = publishingInterval;
    record->m_maxKeepAliveCount = maxKeepAliveCount;
    record->m_maxLifetimeCount = maxLifetimeCount;
    record->m_maxNotificationsPerPublish = maxNotificationsPerPublish;
}

void QxServerDiagnostics::onSubscriptionPublishingEnabled(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                          bool enabled) {
    DIAGNOSTICS_LOG(Info, (enabled ? "Enabled" : "Disabled") << " publishing of Subscription " << subscriptionId
                                                             << " in session " << sessionId.toString());
    SyncLock guard(m_sync);
    SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
    if (record == nullptr) return;
    record->m_publishingEnabled = enabled ? 1 : 0;
    // Counts each call, also one that sets the state the subscription already had.
    ++(enabled ? record->m_enableCount : record->m_disableCount);
}

void QxServerDiagnostics::onSubscriptionRemoved(const NodeIdStruct& sessionId, unsigned int subscriptionId) {
    DIAGNOSTICS_LOG(Info, "Deleted subscription " << subscriptionId << " in session " << sessionId.toString());
    const SubscriptionKey key(sessionId, subscriptionId);
    PublishCountsList gone;  // let go after the lock
    SyncLock guard(m_sync);
    // Done before the record goes, so that a publisher which tests the block again finds it
    // detached and turns to the hook, where the missing record ends the count.
    detachPublishCountsLocked(sessionId, subscriptionId, gone);
    SessionEntry* entry = findSessionLocked(sessionId);
    // Only a subscription that is there leaves the counts: a second removal changes none of them.
    if (m_currentSubscriptions.erase(key) != 0) {
        Decrement(m_summary.m_currentSubscriptionCount);
        if (entry != nullptr) Decrement(entry->diagnostics.m_currentSubscriptionsCount);
        // As for sessions: one that is still noted as new is simply forgotten, any other is noted
        // as removed.
        if (m_enabled && m_addedSubscriptions.erase(key) == 0) {
            try {
                m_removedSubscriptions.insert(key);
            } catch (...) {
            }
        }
    }
    auto list = m_subscriptionLists.find(sessionId);
    if (list == m_subscriptionLists.end()) return;
    for (auto record = list->second.begin(); record != list->second.end(); ++record) {
        if (record->m_subscriptionId != subscriptionId) continue;
        // Erasing makes the loop's iterator void, so the loop must end here. Each id has at most
        // one record in the list.
        list->second.erase(record);
        break;
    }
    // A session without records keeps no empty list: it would stay until a close that may never come.
    if (list->second.empty() && entry == nullptr) m_subscriptionLists.erase(list);
}

void QxServerDiagnostics::onSubscriptionIsLate(const NodeIdStruct& sessionId, unsigned int subscriptionId) {
    SyncLock guard(m_sync);
    SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
    if (record != nullptr) ++record->m_latePublishRequestCount;
}

void QxServerDiagnostics::onSubscriptionKeepAliveCounterUpdated(const NodeIdStruct& sessionId,
                                                                unsigned int subscriptionId, unsigned int count) {
    SyncLock guard(m_sync);
    SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
    if (record == nullptr) return;
    // An attached block holds the record's publishing counts: one place counts them.
    QxSubscriptionPublishCounts* counts = findPublishCountsLocked(sessionId, subscriptionId);
    // The present value is set, not added: the subscription keeps the counter and passes it on.
    if (counts != nullptr) counts->setKeepAliveCount(count);
    else record->m_currentKeepAliveCount = count;
}

void QxServerDiagnostics::onSubscriptionLifetimeCounterUpdated(const NodeIdStruct& sessionId,
                                                               unsigned int subscriptionId, unsigned int count) {
    SyncLock guard(m_sync);
    SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
    if (record == nullptr) return;
    QxSubscriptionPublishCounts* counts = findPublishCountsLocked(sessionId, subscriptionId);
    if (counts != nullptr) counts->setLifetimeCount(count);
    else record->m_currentLifetimeCount = count;
}

// ------------------------------------------------------------ publishing

void QxServerDiagnostics::onPublishRequestEnqueued(const NodeIdStruct& sessionId) {
    SyncLock guard(m_sync);
    SessionEntry* entry = findSessionLocked(sessionId);
    if (entry == nullptr) return;
    // An attached block holds the count: one place counts every park and take.
    if (entry->counts != nullptr) entry->counts->publishRequestEnqueued();
    else ++entry->diagnostics.m_currentPublishRequestsInQueue;
}

void QxServerDiagnostics::onPublishRequestDequeued(const NodeIdStruct& sessionId) {
    SyncLock guard(m_sync);
    SessionEntry* entry = findSessionLocked(sessionId);
    if (entry == nullptr) return;
    if (entry->counts != nullptr) entry->counts->publishRequestDequeued();
    else Decrement(entry->diagnostics.m_currentPublishRequestsInQueue);
}

/* The fast paths below take no lock: a block belongs to its session or
 * subscription (which holds it for as long as it counts) and only its
 * atomics change. A record that shares it copies its counts whenever it is
 * read, under m_sync; a record that went meanwhile leaves the block to its
 * owner, whose later counts go there unseen, as they would go nowhere
 * without a record. A derived class is served through the hooks it may
 * override, under the lock as before. */
void QxServerDiagnostics::publishRequestEnqueued(QxServerSession& session) {
    QxSessionRequestCounts* counts = session.getRequestCounts();
    if (counts != nullptr && counts->isAttached() && typeid(*this) == typeid(QxServerDiagnostics)) {
        counts->publishRequestEnqueued();
        return;
    }
    onPublishRequestEnqueued(session.registeredSessionId());
}

void QxServerDiagnostics::publishRequestDequeued(QxServerSession& session) {
    QxSessionRequestCounts* counts = session.getRequestCounts();
    if (counts != nullptr && counts->isAttached() && typeid(*this) == typeid(QxServerDiagnostics)) {
        counts->publishRequestDequeued();
        return;
    }
    onPublishRequestDequeued(session.registeredSessionId());
}

namespace {
// Whether the block counts for the diagnostics object without its lock.
bool CountsHere(const QxServerDiagnostics& diagnostics, const QxSubscriptionPublishCounts* counts) {
    // A null block, a detached one or a derived diagnostics class each lead to the hooks instead.
    // typeid on the reference gives the object's real class.
    return counts != nullptr && counts->isAttached() && typeid(diagnostics) == typeid(QxServerDiagnostics);
}
}  // namespace

void QxServerDiagnostics::keepAliveCounterUpdated(QxSubscriptionPublishCounts* counts, const NodeIdStruct& sessionId,
                                                  unsigned int subscriptionId, unsigned int count) {
    if (CountsHere(*this, counts)) counts->setKeepAliveCount(count);
    else onSubscriptionKeepAliveCounterUpdated(sessionId, subscriptionId, count);
}

void QxServerDiagnostics::lifetimeCounterUpdated(QxSubscriptionPublishCounts* counts, const NodeIdStruct& sessionId,
                                                 unsigned int subscriptionId, unsigned int count) {
    if (CountsHere(*this, counts)) counts->setLifetimeCount(count);
    else onSubscriptionLifetimeCounterUpdated(sessionId, subscriptionId, count);
}

void QxServerDiagnostics::notificationMessagePublished(QxSubscriptionPublishCounts* counts,
                                                       const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                       unsigned long long dataChangeCount,
                                                       unsigned long long eventCount, unsigned int sequenceNumber) {
    if (CountsHere(*this, counts)) counts->published(dataChangeCount, eventCount, sequenceNumber);
    else onNotificationMessagePublished(sessionId, subscriptionId, dataChangeCount, eventCount, sequenceNumber);
}

void QxServerDiagnostics::notificationMessageEnqueued(QxSubscriptionPublishCounts* counts,
                                                      const NodeIdStruct& sessionId, unsigned int subscriptionId) {
    if (CountsHere(*this, counts)) counts->enqueuedForRetransmission();
    else onNotificationMessageEnqueuedInRetransmissionQueue(sessionId, subscriptionId);
}

void QxServerDiagnostics::notificationMessageDequeued(QxSubscriptionPublishCounts* counts,
                                                      const NodeIdStruct& sessionId, unsigned int subscriptionId) {
    if (CountsHere(*this, counts)) counts->dequeuedFromRetransmission();
    else onNotificationMessageDequeuedFromRetransmissionQueue(sessionId, subscriptionId);
}

// ------------------------------------------------------------ publishing counts of the subscriptions

void QxSubscriptionPublishCounts::published(unsigned long long dataChangeCount, unsigned long long eventCount,
                                            unsigned int sequenceNumber) {
    // The record's counts are 32 bits wide and wrap as the record's own additions did.
    m_dataChanges.fetch_add(static_cast<unsigned int>(dataChangeCount), std::memory_order_relaxed);
    // The counts are changed one by one, so a reader may see the new data changes before the new
    // events. giveTo allows for that by forming the sum from the two values it has read.
    m_events.fetch_add(static_cast<unsigned int>(eventCount), std::memory_order_relaxed);
    m_publishRequests.fetch_add(1, std::memory_order_relaxed);
    // The number the next message will carry; after message 41 this is 42.
    m_nextSequenceNumber.store(sequenceNumber + 1, std::memory_order_relaxed);
}

void QxSubscriptionPublishCounts::dequeuedFromRetransmission() {
    // Test and subtraction have to be one step. With a plain subtraction, two threads could both
    // see 1 and the second would wrap the count; here its exchange fails and it reads 0.
    unsigned int count = m_unacknowledged.load(std::memory_order_relaxed);
    while (count > 0 && !m_unacknowledged.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
    }
}

// Continues the record's counts in the block. It must be finished before the block is marked as
// attached, or counts made meanwhile would be overwritten.
void QxSubscriptionPublishCounts::takeFrom(const SubscriptionDiagnosticsDataTypeStruct& record) {
    m_keepAlive.store(record.m_currentKeepAliveCount, std::memory_order_relaxed);
    m_lifetime.store(record.m_currentLifetimeCount, std::memory_order_relaxed);
    m_publishRequests.store(record.m_publishRequestCount, std::memory_order_relaxed);
    m_dataChanges.store(record.m_dataChangeNotificationsCount, std::memory_order_relaxed);
    m_events.store(record.m_eventNotificationsCount, std::memory_order_relaxed);
    m_nextSequenceNumber.store(record.m_nextSequenceNumber, std::memory_order_relaxed);
    m_unacknowledged.store(record.m_unacknowledgedMessageCount, std::memory_order_relaxed);
    // The part of the total that is neither data changes nor events. With 10 notifications, 6 data
    // changes and 3 events it is 1; after 2 more data changes and 1 event, giveTo yields 1 + 8 + 4
    // = 13.
    m_otherNotifications =
        record.m_notificationsCount - record.m_dataChangeNotificationsCount - record.m_eventNotificationsCount;
}

// Overwrites the fields rather than adding to them, unlike addRequestCounts, because takeFrom has
// put the record's earlier counts into the block. Fields the block does not hold stay as they are.
void QxSubscriptionPublishCounts::giveTo(SubscriptionDiagnosticsDataTypeStruct& record) const {
    record.m_currentKeepAliveCount = m_keepAlive.load(std::memory_order_relaxed);
    record.m_currentLifetimeCount = m_lifetime.load(std::memory_order_relaxed);
    record.m_publishRequestCount = m_publishRequests.load(std::memory_order_relaxed);
    record.m_dataChangeNotificationsCount = m_dataChanges.load(std::memory_order_relaxed);
    record.m_eventNotificationsCount = m_events.load(std::memory_order_relaxed);
    record.m_notificationsCount =
        m_otherNotifications + record.m_dataChangeNotificationsCount + record.m_eventNotificationsCount;
    record.m_nextSequenceNumber = m_nextSequenceNumber.load(std::memory_order_relaxed);
    record.m_unacknowledgedMessageCount = m_unacknowledged.load(std::memory_order_relaxed);
}

QxSubscriptionPublishCounts* QxServerDiagnostics::findPublishCountsLocked(const NodeIdStruct& sessionId,
                                                                          unsigned int subscriptionId) const {
    // Saves building a key, with its copy of the session id, when no block is attached at all.
    if (m_publishCounts.empty()) return nullptr;
    auto found = m_publishCounts.find(SubscriptionKey(sessionId, subscriptionId));
    return found == m_publishCounts.end() ? nullptr : found->second.get();
}

// The callers pass the copy they are about to return; the stored record keeps the values it had
// when the block was attached.
void QxServerDiagnostics::addPublishCountsLocked(SubscriptionDiagnosticsDataTypeStruct& record) const {
    const QxSubscriptionPublishCounts* counts = findPublishCountsLocked(record.m_sessionId, record.m_subscriptionId);
    if (counts != nullptr) counts->giveTo(record);
}

void QxServerDiagnostics::detachPublishCountsLocked(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                    PublishCountsList& gone) {
    if (m_publishCounts.empty()) return;
    auto found = m_publishCounts.find(SubscriptionKey(sessionId, subscriptionId));
    if (found == m_publishCounts.end()) return;
    // From here on the fast paths take the hooks. A thread that tested the flag just before may
    // still count in the block, which its owner keeps alive.
    found->second->m_attached.store(false, std::memory_order_release);
    try {
        gone.push_back(std::move(found->second));
    } catch (...) {
        // Let go here: only the block's memory goes, under the lock.
    }
    m_publishCounts.erase(found);
}

void QxServerDiagnostics::detachSessionPublishCountsLocked(const NodeIdStruct& sessionId, PublishCountsList& gone) {
    if (m_publishCounts.empty()) return;
    // The map orders its keys by session first, so the blocks of one session lie together and
    // start at or after id 0. With (A,3), (A,7) and (B,1), the walk for A begins at (A,3) and ends
    // at (B,1).
    auto it = m_publishCounts.lower_bound(SubscriptionKey(sessionId, 0));
    NodeIdStruct_less less;
    // Neither id less than the other means that they are the same session.
    while (it != m_publishCounts.end() && !less(sessionId, it->first.first) && !less(it->first.first, sessionId)) {
        it->second->m_attached.store(false, std::memory_order_release);
        try {
            gone.push_back(std::move(it->second));
        } catch (...) {
        }
        // erase gives the next entry; the old iterator is void by then.
        it = m_publishCounts.erase(it);
    }
}

// Gives a subscription a block in which its publishing counts need no lock. Null is a normal
// answer, for a derived class, an unknown subscription or lack of memory, and the caller then
// passes null to the counting methods, which use the hooks.
std::shared_ptr<QxSubscriptionPublishCounts> QxServerDiagnostics::attachPublishCounts(const NodeIdStruct& sessionId,
                                                                                      unsigned int subscriptionId) {
    // A derived class watches the hooks: it gets no block, so every count reaches them.
    if (typeid(*this) != typeid(QxServerDiagnostics)) return nullptr;
    std::shared_ptr<QxSubscriptionPublishCounts> counts;
    try {
        counts = std::make_shared<QxSubscriptionPublishCounts>();
    } catch (...) {
        return nullptr;  // the hooks count, under the lock
    }
    PublishCountsList gone;  // let go after the lock
    SyncLock guard(m_sync);
    SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
    if (record == nullptr) return nullptr;
    try {
        // An older block for the same key has to go first: emplace leaves an existing entry in
        // place, and the new block would not be found.
        detachPublishCountsLocked(sessionId, subscriptionId, gone);
        m_publishCounts.emplace(SubscriptionKey(sessionId, subscriptionId), counts);
    } catch (...) {
        return nullptr;
    }
    // m_sync is still held, so no hook changes the record between this copy and the moment the
    // block takes over.
    counts->takeFrom(*record);
    // Release: a count that sees the block attached counts after it took the record's values.
    counts->m_attached.store(true, std::memory_order_release);
    return counts;
}

void QxServerDiagnostics::onNotificationMessagePublished(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                         unsigned long long dataChangeCount,
                                                         unsigned long long eventCount, unsigned int sequenceNumber) {
    SyncLock guard(m_sync);
    SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
    if (record == nullptr) return;
    // With a block attached the record's own fields are left alone, since giveTo overwrites them
    // on each read.
    QxSubscriptionPublishCounts* counts = findPublishCountsLocked(sessionId, subscriptionId);
    if (counts != nullptr) {
        counts->published(dataChangeCount, eventCount, sequenceNumber);
        return;
    }
    // The sums are reduced to 32 bits and wrap there, as in the block.
    record->m_notificationsCount += static_cast<unsigned int>(dataChangeCount + eventCount);
    ++record->m_publishRequestCount;
    record->m_dataChangeNotificationsCount += static_cast<unsigned int>(dataChangeCount);
    record->m_eventNotificationsCount += static_cast<unsigned int>(eventCount);
    record->m_nextSequenceNumber = sequenceNumber + 1;
}

void QxServerDiagnostics::onNotificationMessageRepublished(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                           bool found) {
    SyncLock guard(m_sync);
    SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
    if (record == nullptr) return;
    // Both request counts rise with each call; the count of messages sent again rises just when
    // the message was found. The block does not hold these numbers, so they go into the record
    // directly.
    ++record->m_republishRequestCount;
    ++record->m_republishMessageRequestCount;
    if (found) ++record->m_republishMessageCount;
}

void QxServerDiagnostics::onNotificationMessageEnqueuedInRetransmissionQueue(const NodeIdStruct& sessionId,
                                                                             unsigned int subscriptionId) {
    SyncLock guard(m_sync);
    SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
    if (record == nullptr) return;
    QxSubscriptionPublishCounts* counts = findPublishCountsLocked(sessionId, subscriptionId);
    if (counts != nullptr) counts->enqueuedForRetransmission();
    else ++record->m_unacknowledgedMessageCount;
}

void QxServerDiagnostics::onNotificationMessageDequeuedFromRetransmissionQueue(const NodeIdStruct& sessionId,
                                                                               unsigned int subscriptionId) {
    SyncLock guard(m_sync);
    SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
    if (record == nullptr) return;
    QxSubscriptionPublishCounts* counts = findPublishCountsLocked(sessionId, subscriptionId);
    if (counts != nullptr) counts->dequeuedFromRetransmission();
    else Decrement(record->m_unacknowledgedMessageCount);
}

void QxServerDiagnostics::onNotificationMessageDiscardedFromRetransmissionQueue(const NodeIdStruct& sessionId,
                                                                                unsigned int subscriptionId) {
    SyncLock guard(m_sync);
    SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
    // Not one of the block's counts either: it is kept in the record, and giveTo leaves it as it
    // is.
    if (record != nullptr) ++record->m_discardedMessageCount;
}

// ------------------------------------------------------------ monitored items

void QxServerDiagnostics::onMonitoredItemAdded(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                               bool enabled) {
    onMonitoredItemsAdded(sessionId, subscriptionId, enabled ? 1 : 0, enabled ? 0 : 1);
}

void QxServerDiagnostics::onMonitoredItemsAdded(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                unsigned int enabled, unsigned int disabled) {
    if (enabled == 0 && disabled == 0) return;
    {
        SyncLock guard(m_sync);
        // Items of a subscription unknown here count nowhere, so that the session's count stays the sum of its
        // subscriptions'.
        SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
        if (record != nullptr) {
            // Disabled items are part of the total: 3 enabled and 2 disabled raise the total by 5
            // and the disabled count by 2.
            record->m_monitoredItemCount += enabled + disabled;
            record->m_disabledMonitoredItemCount += disabled;
            SessionEntry* entry = findSessionLocked(sessionId);
            if (entry != nullptr) entry->diagnostics.m_currentMonitoredItemsCount += enabled + disabled;
        }
    }
    // Asked before the session's id is turned into text, so a large batch costs no formatting when
    // the level is off.
    if (!NALTO_LOG_ENABLED(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core)) return;
    const std::string session = sessionId.toString();
    // One message per item, the enabled ones first: with 3 and 2, the first three say 1 and the
    // last two say 0.
    for (unsigned int i = 0; i < enabled + disabled; ++i)
        DIAGNOSTICS_LOG(Info, "Created MonitoredItem in Subscription " << subscriptionId << " in session " << session
                                                                       << " (Enabled: " << (i < enabled ? 1 : 0)
                                                                       << ")");
}

// The flag is the item's state at its removal. A disabled item leaves two counts, the total and
// the disabled one, so a wrong flag would leave the disabled count off.
void QxServerDiagnostics::onMonitoredItemRemoved(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                 bool enabled) {
    {
        SyncLock guard(m_sync);
        SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
        if (record != nullptr) {
            Decrement(record->m_monitoredItemCount);
            if (!enabled) Decrement(record->m_disabledMonitoredItemCount);
            SessionEntry* entry = findSessionLocked(sessionId);
            if (entry != nullptr) Decrement(entry->diagnostics.m_currentMonitoredItemsCount);
        }
    }
    DIAGNOSTICS_LOG(Info, "Removed MonitoredItem from Subscription " << subscriptionId << " in session "
                                                                     << sessionId.toString());
}

void QxServerDiagnostics::onMonitoredItemEnabled(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                 bool enabled) {
    {
        SyncLock guard(m_sync);
        SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
        if (record != nullptr) {
            // The total does not change, as the item stays. The former state is not compared here,
            // so the caller has to report real changes: disabling the same item twice would count
            // it twice.
            if (enabled)
                Decrement(record->m_disabledMonitoredItemCount);
            else
                ++record->m_disabledMonitoredItemCount;
        }
    }
    DIAGNOSTICS_LOG(Info, (enabled ? "Enabled" : "Disabled") << " MonitoredItem in Subscription " << subscriptionId
                                                             << " in session " << sessionId.toString());
}

void QxServerDiagnostics::onMonitoringQueueOverflow(const NodeIdStruct& sessionId, unsigned int subscriptionId) {
    {
        SyncLock guard(m_sync);
        SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionLocked(sessionId, subscriptionId);
        if (record != nullptr) ++record->m_monitoringQueueOverflowCount;
    }
    DIAGNOSTICS_LOG(Info, "Monitoring queue overflow in Subscription " << subscriptionId);
}

// ------------------------------------------------------------ readers

void QxServerDiagnostics::getSummary(ServerDiagnosticsSummaryDataTypeStruct& summary) const {
    SyncLock guard(m_sync);
    summary.set(m_summary);
}

bool QxServerDiagnostics::getSessionRecord(const NodeIdStruct& sessionId,
                                           SessionDiagnosticsDataTypeStruct& record) const {
    SyncLock guard(m_sync);
    auto found = m_sessions.find(sessionId);
    if (found == m_sessions.end()) return false;
    // A copy that fails gives the same answer as an unknown session, so the record is to be used
    // on true alone.
    if (QxStatusIsBad(record.set(found->second.diagnostics))) return false;
    // Done while m_sync is held, so the block cannot be exchanged between the copy and the
    // addition.
    addRequestCounts(found->second, record);
    return true;
}

bool QxServerDiagnostics::getSecurityRecord(const NodeIdStruct& sessionId,
                                            SessionSecurityDiagnosticsDataTypeStruct& record) const {
    SyncLock guard(m_sync);
    auto found = m_sessions.find(sessionId);
    if (found == m_sessions.end()) return false;
    return !QxStatusIsBad(record.set(found->second.security));
}

// False means that the session has no list; a session without subscriptions gives true and an
// empty list. The records are cleared in both cases, so nothing of an earlier call remains.
bool QxServerDiagnostics::getSubscriptionRecords(const NodeIdStruct& sessionId, SubscriptionList& records) const {
    records.clear();
    SyncLock guard(m_sync);
    auto found = m_subscriptionLists.find(sessionId);
    if (found == m_subscriptionLists.end()) return false;
    records = found->second;
    for (SubscriptionDiagnosticsDataTypeStruct& record : records) addPublishCountsLocked(record);
    return true;
}

bool QxServerDiagnostics::findSubscriptionRecord(unsigned int subscriptionId,
                                                 SubscriptionDiagnosticsDataTypeStruct& record) const {
    SyncLock guard(m_sync);
    const SubscriptionDiagnosticsDataTypeStruct* found = findSubscriptionByIdLocked(subscriptionId);
    if (found == nullptr) return false;
    if (QxStatusIsBad(record.set(*found))) return false;
    // The copy brings its session id along, which together with the subscription id leads to the
    // block.
    addPublishCountsLocked(record);
    return true;
}

// A copy of all four sets taken at one moment. The sets themselves stay as they are, so asking
// does not use up the pending work.
void QxServerDiagnostics::getPendingWork(PendingWork& work) const {
    SyncLock guard(m_sync);
    work.addedSessions = m_addedSessions;
    work.removedSessions = m_removedSessions;
    work.addedSubscriptions = m_addedSubscriptions;
    work.removedSubscriptions = m_removedSubscriptions;
}

void QxServerDiagnostics::getCurrent(SessionSet& sessions, SubscriptionSet& subscriptions) const {
    sessions.clear();
    SyncLock guard(m_sync);
    // Both sets are read under the same lock, so they belong to the same moment.
    for (const auto& entry : m_sessions) sessions.insert(entry.first);
    subscriptions = m_currentSubscriptions;
}

unsigned int QxServerDiagnostics::getCurrentSessionCount() const {
    SyncLock guard(m_sync);
    return m_summary.m_currentSessionCount;
}

unsigned int QxServerDiagnostics::getSessionTimeoutCount() const {
    SyncLock guard(m_sync);
    return m_summary.m_sessionTimeoutCount;
}

unsigned int QxServerDiagnostics::getAbortedSessionCount() const {
    SyncLock guard(m_sync);
    return m_summary.m_sessionAbortCount;
}

unsigned int QxServerDiagnostics::getFailedRequestCount() const {
    SyncLock guard(m_sync);
    return m_summary.m_rejectedRequestsCount;
}

unsigned int QxServerDiagnostics::getSecurityRejectedRequestCount() const {
    SyncLock guard(m_sync);
    return m_summary.m_securityRejectedRequestsCount;
}

// Just the failures reported with a session; getFailedRequestCount has those without one as well.
unsigned int QxServerDiagnostics::getSessionFailedRequestCount() const {
    SyncLock guard(m_sync);
    return m_sessionFailedRequests;
}

// Adds the two places where a service's requests are counted: 12 in the record from before the
// block was attached and 30 in the block give 42. An unknown session or a service without a
// counter gives 0.
unsigned int QxServerDiagnostics::getRequestCount(const NodeIdStruct& sessionId, tagEnumServiceType serviceType) const {
    SyncLock guard(m_sync);
    auto found = m_sessions.find(sessionId);
    if (found == m_sessions.end()) return 0;
    const ServiceCounterDataTypeStruct* counter = ServiceCounter(found->second.diagnostics, serviceType);
    if (counter == nullptr) return 0;
    const QxSessionRequestCounts* counts = found->second.counts.get();
    return counter->m_totalCount + (counts == nullptr ? 0 : counts->ofService(serviceType));
}

unsigned int QxServerDiagnostics::getDisabledMonitoredItemCount(unsigned int subscriptionId) const {
    SyncLock guard(m_sync);
    const SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionByIdLocked(subscriptionId);
    return record == nullptr ? 0 : record->m_disabledMonitoredItemCount;
}

unsigned int QxServerDiagnostics::getMonitoringQueueOverflowCount(unsigned int subscriptionId) const {
    SyncLock guard(m_sync);
    const SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionByIdLocked(subscriptionId);
    return record == nullptr ? 0 : record->m_monitoringQueueOverflowCount;
}

// Finds the record by the subscription id alone. On false the counters are left as they were.
bool QxServerDiagnostics::getSubscriptionCounters(unsigned int subscriptionId, SubscriptionCounters& counters) const {
    SyncLock guard(m_sync);
    const SubscriptionDiagnosticsDataTypeStruct* record = findSubscriptionByIdLocked(subscriptionId);
    if (record == nullptr) return false;
    counters.priority = record->m_priority;
    counters.publishingInterval = record->m_publishingInterval;
    counters.maxKeepAliveCount = record->m_maxKeepAliveCount;
    counters.maxLifetimeCount = record->m_maxLifetimeCount;
    counters.maxNotificationsPerPublish = record->m_maxNotificationsPerPublish;
    counters.publishingEnabled = record->m_publishingEnabled != 0;
    counters.currentKeepAliveCount = record->m_currentKeepAliveCount;
    counters.currentLifetimeCount = record->m_currentLifetimeCount;
    const QxSubscriptionPublishCounts* counts = findPublishCountsLocked(record->m_sessionId, subscriptionId);
    // With a block attached the record's two values are out of date, so the block's replace them.
    // The other fields are not held by the block and come from the record.
    if (counts != nullptr) {
        counters.currentKeepAliveCount = counts->m_keepAlive.load(std::memory_order_relaxed);
        counters.currentLifetimeCount = counts->m_lifetime.load(std::memory_order_relaxed);
    }
    counters.monitoredItemCount = record->m_monitoredItemCount;
    counters.modifyCount = record->m_modifyCount;
    return true;
}
