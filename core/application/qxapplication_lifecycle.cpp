// The application's life cycle: initialise, start, stop and uninitialise.
#include <string>
#include <utility>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/application/memoryreleaseaction.h"
#include "core/application/qxapplication.h"
#include "core/application/qxeventdispatcher.h"
#include "core/application/updateserveraction.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientsession.h"
#include "core/server/eventregistry.h"
#include "core/server/publishprocessor.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_filesystem.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

namespace {

const char* const cSourceApplicationLifecycle = "QxApplication";

// The kind that marks the offline registration of stop in the completion.
constexpr unsigned int cOfflineRegistrationKind = 2;

void logErrorApplicationLifecycle(const std::string& textApplicationLifecycle) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceApplicationLifecycle, textApplicationLifecycle);
}

void logInfo(const char* textApplicationLifecycle) { NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceApplicationLifecycle, textApplicationLifecycle); }

std::string statusNameApplicationLifecycle(tagEnumStatusCode statusApplicationLifecycle) { return QxGetEnumStatusCodeString(statusApplicationLifecycle); }

tagEnumStatusCode statusApplicationLifecycle(unsigned int code) { return QxStatus(code); }

// Lets configuration texts that may be null go into std::string, whose construction from a null
// pointer is undefined. A missing location thus reaches the PKI set-up as an empty string.
std::string textApplicationLifecycle(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

// Takes no lock itself; uninitialize_API calls it with the information lock held.
void ApplicationInfo::clear() {
    OpcUa_Key_Clear(&m_privateKey);
    // Initialised again after the clear, so that the key is a valid empty one and a later clear or
    // load can work on it.
    OpcUa_Key_Initialize(&m_privateKey);
    m_pkiStoreConfiguration.clear();
    m_description.clear();
    // The list holds owning raw pointers: each certificate is deleted here and the list emptied
    // right after, so that no dangling pointer stays behind.
    for (SignedSoftwareCertificateStruct* certificate : m_signedSoftwareCertificates) delete certificate;
    m_signedSoftwareCertificates.clear();
}

// Returns a copy of the list, made under the lock, so the caller can walk it without holding the
// lock. The actions themselves are not copied: they stay with the application, and the next
// initialize_API that gets as far as replacing them deletes them.
std::vector<NaltoUtil::ScheduledAction*> QxApplication::getPeriodicActions() {
    SyncLock guard(m_applicationLock);
    return m_periodicActions;
}

// Stores the description, builds the address space for a server, sets up the PKI and registers the
// periodic action. The steps share one result and each runs when the earlier ones succeeded,
// except for the periodic action. The initialised flag is set at the very end and only on success,
// so a failed call can be repeated.
tagEnumStatusCode QxApplication::initialize_API(ApplicationDescriptionStruct* description) {
    if (isInitialized()) return statusApplicationLifecycle(OpcUa_BadInvalidState);
    if (description == nullptr) {
        logErrorApplicationLifecycle("NULL pointer provided as parameter for description.");
        return statusApplicationLifecycle(OpcUa_BadInvalidArgument);
    }
    m_ranLifeCycle = true;
    tagEnumStatusCode result = statusApplicationLifecycle(OpcUa_Good);
    int type;
    {
        SyncLock infoGuard(m_infoLock);
        // Asked of clients as well as servers. This return leaves before the stored description is
        // touched and before the periodic action is replaced.
        if (description->m_applicationUri == nullptr || description->m_applicationUri[0] == '\0') {
            logErrorApplicationLifecycle("Unable to create namespace 1 with empty ApplicationURI");
            return statusApplicationLifecycle(OpcUa_BadInvalidArgument);
        }
        // A description passed in is the record itself when the caller hands back getDescriptionHandle_API.
        if (description != &m_info.m_description) result = m_info.m_description.set(*description);
        // Taken while the lock is held, because the choice of the periodic action below needs it
        // after the lock is gone.
        type = m_info.m_description.m_applicationType;

        // A client has no address space, so this step is skipped for it and the PKI set-up follows
        // directly.
        if (!QxStatusIsBad(result) && isServerType(type)) {
            KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
            result = root.isNull() ? statusApplicationLifecycle(OpcUa_BadOutOfMemory) : root->initialize(m_createAddressSpace.load());
            if (QxStatusIsBad(result)) logErrorApplicationLifecycle("Failed to initializes address space root: " + statusNameApplicationLifecycle(result));
        }

        if (!QxStatusIsBad(result)) {
            const PkiStoreConfigurationStruct& c = m_info.m_pkiStoreConfiguration;
            const std::string revocation = textApplicationLifecycle(c.m_certificateRevocationListLocation);
            bool revocationListIsFile = false;
            // The location is looked up only when revocation options are set. With options of 0
            // the test stops at the first half, an absent location is accepted and
            // revocationListIsFile stays false.
            if (c.m_revocationCheckOptions != 0 &&
                !NaltoUtil::FileSystem::isFileOrDirectory(revocation, revocationListIsFile)) {
                logErrorApplicationLifecycle("Failed to open the revocation list location '" + revocation + "'");
                result = statusApplicationLifecycle(OpcUa_BadInvalidArgument);
            } else {
                // Has to follow the lookup above, which tells whether the revocation location is a
                // file or a directory; the flags depend on that answer.
                const unsigned int flags = getValidationStoreFlags(c, revocationListIsFile);
                KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
                result = stack.isNull() ? statusApplicationLifecycle(OpcUa_BadOutOfMemory)
                                        : stack->initializePKI(textApplicationLifecycle(c.m_certificateTrustListLocation),
                                                               textApplicationLifecycle(c.m_issuerCertificateListLocation), revocation,
                                                               m_info.m_pkiStoreType, flags, c.m_checkUrlMatch != 0,
                                                               m_info.m_dhParamFileLocation);
                if (QxStatusIsBad(result))
                    logErrorApplicationLifecycle("Failed to initialize PKI-related objects in foundation stack: " + statusNameApplicationLifecycle(result));
            }
        }
    }

    /* The periodic action is added whatever the steps above gave; a retry
     * after a failure replaces the earlier action, so that a series of failed
     * attempts does not leave several actions trimming and writing the time. */
    NaltoUtil::ScheduledAction* action = nullptr;
    // One action per application: the server type gets UpdateServerAction, every other type
    // MemoryReleaseAction. A failed allocation gives null and is dealt with below, together with a
    // missing scheduler.
    if (isServerType(type))
        action = new (std::nothrow) UpdateServerAction();
    else
        action = new (std::nothrow) MemoryReleaseAction();
    {
        // The lifetime lock is taken before the application lock, the same order as in stop_API
        // and uninitialize_API. Taking them the other way round in one place could deadlock with
        // these.
        SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        SyncLock applicationGuard(m_applicationLock);
        Scheduler::Ref scheduler = Scheduler::acquireOrCreate();
        for (NaltoUtil::ScheduledAction* earlier : m_periodicActions) {
            // The scheduler runs its actions under the lifetime lock: removed here, it is not running.
            if (scheduler != nullptr) scheduler->removeAction(earlier);
            // Deleted after its removal from the scheduler; the other order would leave the
            // scheduler with a pointer to freed memory.
            delete earlier;
        }
        m_periodicActions.clear();
        // Either one missing means there is no periodic action. Deleting a null action does
        // nothing, so both cases share this branch.
        if (action == nullptr || scheduler == nullptr) {
            delete action;
            logErrorApplicationLifecycle("Failed to add the periodic application action: " + statusNameApplicationLifecycle(statusApplicationLifecycle(OpcUa_BadOutOfMemory)));
            // An earlier error is kept: if the PKI set-up failed and memory ran out as well, the
            // caller still gets the PKI status.
            if (!QxStatusIsBad(result)) result = statusApplicationLifecycle(OpcUa_BadOutOfMemory);
        } else {
            scheduler->addAction(action);
            // Remembered as well as scheduled, because the next initialise finds the action
            // through this list in order to remove and delete it.
            m_periodicActions.push_back(action);
        }
    }
    if (!QxStatusIsBad(result)) setInitialized(true);
    return result;
}

// Starts the scheduler, the worker, the publisher and the event dispatcher, then for a server the
// discovery registration and the diagnostics, and last loads certificate and key. Each step runs
// only while result is not bad. A failure on the way leads to one exit, which takes down what was
// started, so the caller finds the application stopped and can try again.
tagEnumStatusCode QxApplication::start_API() {
    /* A second start of a running application would find its own threads
     * running, fail, and then stop them all while the started flag stays
     * set: it is refused and changes nothing. */
    if (isStarted()) return statusApplicationLifecycle(OpcUa_BadInvalidState);
    /* Before initialise there is no PKI and no periodic action, and a server
     * has no address space: a start then would run threads over nothing and
     * leave the started flag set, so that the proper start after initialise
     * were refused. It is refused and changes nothing. */
    if (!isInitialized()) {
        logErrorApplicationLifecycle("The application is started before it is initialized");
        return statusApplicationLifecycle(OpcUa_BadInvalidState);
    }
    int type;
    {
        SyncLock infoGuard(m_infoLock);
        type = m_info.m_description.m_applicationType;
    }
    const bool server = isServerType(type);
    m_ranLifeCycle = true;
    // A null stack is not tested here but where the certificate is loaded; by then the threads
    // run, and the failure goes through the common clean-up.
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();

    tagEnumStatusCode result = statusApplicationLifecycle(OpcUa_Good);
    Scheduler::Ref scheduler = Scheduler::acquireOrCreate();
    result = scheduler == nullptr ? statusApplicationLifecycle(OpcUa_BadOutOfMemory) : scheduler->start();
    if (!QxStatusIsBad(result)) {
        ServerWorkItemProcessor::Ref worker = ServerWorkItemProcessor::acquireOrCreate();
        if (worker == nullptr) {
            result = statusApplicationLifecycle(OpcUa_BadOutOfMemory);
        } else {
            // The queue limit and the thread name are set before the thread is started, so they
            // hold from its first work item.
            worker->setMaxQueuedWorkItems(m_maxProcessorWorkItems);
            worker->setThreadName("Qx:Global Worker Thread");
            result = worker->start();
        }
    }
    if (!QxStatusIsBad(result)) {
        PublishProcessor::Ref publish = PublishProcessor::acquireOrCreate();
        // A plain pointer into the object that publish refers to. It is valid as long as publish
        // is in scope, so it must not be kept beyond that.
        NaltoUtil::Processor* publisher = publish ? &publish->processor() : nullptr;
        if (publisher == nullptr) {
            result = statusApplicationLifecycle(OpcUa_BadOutOfMemory);
        } else {
            publisher->setMaxQueuedItems(m_maxProcessorWorkItems);
            publisher->setThreadName("Qx:Publish Thread");
            // This start reports success as true or false and gives no status code, so a failure
            // is turned into BadInternalError.
            if (!publisher->start()) result = statusApplicationLifecycle(OpcUa_BadInternalError);
        }
    }
    if (!QxStatusIsBad(result)) result = QxEventDispatcher::startInstance();
    if (!QxStatusIsBad(result) && server) {
        // The registration starts before the diagnostics. If the diagnostics then fail, the
        // clean-up stops the registration again.
        result = startDiscoveryServerRegistration();
        if (!QxStatusIsBad(result)) {
            // Called for its effect alone; the returned instance is not needed here.
            EventRegistry::instance();
            KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
            result = diagnostics.isNull() ? statusApplicationLifecycle(OpcUa_BadOutOfMemory) : diagnostics->onServerStarted();
        }
    }
    if (!QxStatusIsBad(result)) {
        // The information lock stays held while both files are read, so other threads cannot see a
        // new certificate beside an old key. They wait for the file access in the meantime.
        SyncLock infoGuard(m_infoLock);
        if (stack.isNull()) {
            result = statusApplicationLifecycle(OpcUa_BadOutOfMemory);
        } else {
            // An empty file name means that the application has no certificate; that is not an
            // error, and the start goes on.
            if (!m_info.m_instanceCertificateFile.empty()) {
                const tagEnumStatusCode loaded =
                    stack->loadCertificate(m_info.m_instanceCertificate, m_info.m_instanceCertificateFile);
                if (QxStatusIsBad(loaded)) {
                    logErrorApplicationLifecycle("Failed to load application instance certificate: " + statusNameApplicationLifecycle(loaded));
                    // The exact reason goes to the log; the caller gets BadCertificateInvalid, for
                    // a failed key as well as for a failed certificate.
                    result = statusApplicationLifecycle(OpcUa_BadCertificateInvalid);
                }
            }
            // The old key is dropped even when no key file is set, so that a restart after the
            // file name was removed does not go on with the former key.
            OpcUa_Key_Clear(&m_info.m_privateKey);
            OpcUa_Key_Initialize(&m_info.m_privateKey);
            // Not skipped after a certificate failure, so one attempt can log both problems.
            if (!m_info.m_privateKeyFile.empty()) {
                const tagEnumStatusCode loaded =
                    stack->loadPrivateKey(m_info.m_privateKey, m_info.m_privateKeyFile, m_info.m_privateKeyPassword);
                if (QxStatusIsBad(loaded)) {
                    logErrorApplicationLifecycle("Failed to load application private key: " + statusNameApplicationLifecycle(loaded));
                    result = statusApplicationLifecycle(OpcUa_BadCertificateInvalid);
                }
            }
        }
    }
    if (!QxStatusIsBad(result) && server) {
        /* The registration session was made before the certificate and the
         * key were loaded: it gets them now, or it would register over a
         * secured channel without them. */
        SyncLock registrationGuard(m_registrationLock);
        // There may be no registration session; nothing has to be handed over then.
        if (!m_registrationSession.isNull()) {
            // Three locks are nested here in the order registration, session, information. Other
            // code that needs more than one of them has to keep to it.
            SyncLock sessionGuard(m_registrationSession->getLock());
            SyncLock infoGuard(m_infoLock);
            giveOwnCredentials(m_registrationSession.get(), false);
        }
    }
    // The one exit for failures after the first thread was started. The started flag has not been
    // set yet, so it needs no undoing.
    if (QxStatusIsBad(result)) {
        stopThreadsAfterFailedStart(server);
        return result;
    }
    setStarted(true);
    // From here on the application counts as started. Failures of the two updates below are logged
    // and do not change the result: the threads run, and start still reports success.
    const tagEnumStatusCode locales = updatePreferredLocalesVariable();
    if (QxStatusIsBad(locales)) logErrorApplicationLifecycle("Failed to update the preferred locales variable: " + statusNameApplicationLifecycle(locales));
    const tagEnumStatusCode redundancy = updateRedundancyConfiguration();
    if (QxStatusIsBad(redundancy))
        logErrorApplicationLifecycle("Failed to update the redundancy configuration: " + statusNameApplicationLifecycle(redundancy));
    return result;
}

// The clean-up of start_API, called before the started flag is set. It gives no result: errors are
// logged, and start returns the error that brought it here.
void QxApplication::stopThreadsAfterFailedStart(bool server) {
    if (server) stopDiscoveryServerRegistration();
    /* Only threads that run are stopped and joined: one this start never got
     * to has nothing to join, and its failed wait would be noise. */
    Scheduler::Ref scheduler = Scheduler::acquire();
    ServerWorkItemProcessor::Ref worker = ServerWorkItemProcessor::acquire(false);
    PublishProcessor::Ref publish = PublishProcessor::acquire();
    NaltoUtil::Processor* publisher = publish ? &publish->processor() : nullptr;
    // Recorded before the stops. Asked again afterwards, isRunning() could already say no, and a
    // thread that was told to stop would not be joined.
    const bool schedulerRuns = scheduler != nullptr && scheduler->isRunning();
    const bool workerRuns = worker != nullptr && worker->isRunning();
    const bool publisherRuns = publisher != nullptr && publisher->isRunning();
    // All three are told to stop before the first is waited for, so they wind down side by side
    // and the waits overlap instead of adding up.
    if (schedulerRuns) scheduler->stop();
    if (workerRuns) worker->stop();
    if (publisherRuns) publisher->stop();
    if (schedulerRuns) {
        const tagEnumStatusCode waited = scheduler->wait(cWaitForSubscriptionSchedulerShutdown);
        if (QxStatusIsBad(waited)) logErrorApplicationLifecycle("Failed to wait for Scheduler" + statusNameApplicationLifecycle(waited));
    }
    if (workerRuns) {
        // The scheduler and the publisher are given limited times, the worker is waited for
        // without a limit: a work item that does not return holds this call.
        const tagEnumStatusCode waited = worker->wait(NaltoUtil::Event::Infinite);
        if (QxStatusIsBad(waited)) logErrorApplicationLifecycle("Failed to wait for ServerWorkItemProcessor" + statusNameApplicationLifecycle(waited));
    }
    // The wait runs only for a publisher that ran, thanks to the short circuit. False means that
    // the time ran out, which is logged as BadTimeout.
    if (publisherRuns && !publisher->wait(cWaitForSubscriptionPublisherShutdown))
        logErrorApplicationLifecycle("Failed to wait for PublishProcessor" + statusNameApplicationLifecycle(statusApplicationLifecycle(OpcUa_BadTimeout)));
    // Held through the dispatcher's own count, not a raw pointer: a destroy may run on another thread.
    const tagEnumStatusCode stopped = QxEventDispatcher::stopInstance();
    if (QxStatusIsBad(stopped)) logErrorApplicationLifecycle("Failed to wait for Event Dispatcher" + statusNameApplicationLifecycle(stopped));
}

// Called by stop_API for servers. Ends the repeated registration, sends one last offline
// registration over the existing session and waits a limited time for it. The registration lock is
// held for the first and the last step but not during the wait, so a completion that needs the
// lock is not blocked.
void QxApplication::unregisterFromDiscoveryServer() {
    KwCmnPointer<QxClientSession> session;
    {
        SyncLock guard(m_registrationLock);
        if (!m_info.m_registrationEnabled) return;
        m_info.m_registrationStarted = false;
        Scheduler::Ref scheduler = Scheduler::acquire();
        // Removed before the offline request is sent; otherwise a scheduled run could register the
        // server again after it was reported offline.
        if (scheduler != nullptr) scheduler->removeAction(&m_registrationAction);
        // A counted reference of its own keeps the session alive once the lock is released.
        session = m_registrationSession;
    }
    if (!session.isNull()) {
        // Reset before the request starts. Done afterwards, it could wipe out the signal of a
        // quick completion, and the wait would run to its full length.
        m_offlineRegistrationDone.reset();
        const tagEnumStatusCode started =
            session->registerServer(this, onRegisterCompleted, &m_offlineRegistrationDone, cOfflineRegistrationKind,
                                    false);
        // A request that did not start brings no completion, so there is nothing to wait for.
        if (QxStatusIsBad(started)) {
            logErrorApplicationLifecycle("Error occurred when starting offline registration: " + statusNameApplicationLifecycle(started));
        } else {
            /* Bounded: a registration that hangs, or a worker that never gets
             * to it, must not hold the stop forever. */
            const unsigned int wait = m_offlineRegistrationWait.load();
            if (!m_offlineRegistrationDone.waitFor(wait))
                logErrorApplicationLifecycle("Timed out after " + std::to_string(wait) +
                         " ms waiting for the offline registration; stopping without it");
        }
    }
    // The lock is taken again for this one step, since the member is shared. The local reference
    // still holds the session until the function returns.
    SyncLock guard(m_registrationLock);
    m_registrationSession = nullptr;
}

// Takes things down in order: client sessions, discovery registration and diagnostics, endpoints,
// then the threads, and the private key last. Failures on the way are logged and do not end the
// stop, so later parts are still reached and the result is Good in each case.
tagEnumStatusCode QxApplication::stop_API() {
    std::vector<KwCmnPointer<QxClientSession>> sessions;
    std::vector<KwCmnPointer<QxClientRedundantSession>> redundantSessions;
    {
        // Must stay declared before the two guards: locals are destroyed in reverse order, so the
        // guards release their locks first and this object goes after them.
        DeferredTwinRelease deferred;  // twins unregistered here go after the lock
        SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        SyncLock applicationGuard(m_applicationLock);
        for (const KwCmnPointer<QxClientSession>& session : m_clientSessions) session->unregisterApiObject();
        // The swap empties the member list while the lock is held and moves the references to a
        // local one, so other threads see no session that is being taken down.
        sessions.swap(m_clientSessions);
        for (const KwCmnPointer<QxClientRedundantSession>& session : m_redundantSessions)
            session->unregisterApiObject();
        redundantSessions.swap(m_redundantSessions);
    }
    // The lists' references go here, outside the locks.
    sessions.clear();
    redundantSessions.clear();

    logInfo("Stopping application");
    int type;
    {
        SyncLock infoGuard(m_infoLock);
        type = m_info.m_description.m_applicationType;
    }
    if (isServerType(type)) {
        // Has to happen while the worker still runs, because the offline registration is carried
        // out there. After the worker's stop below, the wait would just time out.
        unregisterFromDiscoveryServer();
        // Asks for an instance that is already there, unlike the start, which uses instance(). A
        // missing one is logged and the stop goes on.
        KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::installedInstance();
        if (diagnostics.isNull()) {
            logErrorApplicationLifecycle("Error occurred when trying to stop diagnostics: Diagnostics module has not been created");
        } else {
            const tagEnumStatusCode stopped = diagnostics->onServerStopped();
            if (QxStatusIsBad(stopped)) logErrorApplicationLifecycle("Error occurred when stopping diagnostics: " + statusNameApplicationLifecycle(stopped));
        }
    }

    logInfo("Closing all endpoints");
    // Closed before the threads are stopped, so that no endpoint takes in requests for a worker
    // that has gone.
    closeAllEndpoints();

    /* A thread that does not run (an application never started) is not
     * stopped: there is nothing to stop or join. */
    logInfo("Stopping Scheduler");
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler != nullptr && scheduler->isRunning()) {
        // Here each thread is stopped and joined before the next one. The wait is left out when
        // the stop failed, since a thread that was not told to end could keep the join waiting for
        // its full time.
        const tagEnumStatusCode stopped = scheduler->stop();
        if (QxStatusIsBad(stopped)) {
            logErrorApplicationLifecycle("Error occurred when stopping the server scheduler: " + statusNameApplicationLifecycle(stopped));
        } else {
            const tagEnumStatusCode waited = scheduler->wait(cWaitForSubscriptionSchedulerShutdown);
            if (QxStatusIsBad(waited)) logErrorApplicationLifecycle("Failed to wait for Scheduler" + statusNameApplicationLifecycle(waited));
        }
    }
    logInfo("Stopping ServerWorkItemProcessor");
    ServerWorkItemProcessor::Ref worker = ServerWorkItemProcessor::acquire(false);
    if (worker != nullptr && worker->isRunning()) {
        const tagEnumStatusCode stopped = worker->stop();
        if (QxStatusIsBad(stopped)) {
            logErrorApplicationLifecycle("Error occurred when stopping the workitem processor: " + statusNameApplicationLifecycle(stopped));
        } else {
            // No time limit: work items that are still running are given as long as they need, and
            // stop_API returns no earlier than they do.
            const tagEnumStatusCode waited = worker->wait(NaltoUtil::Event::Infinite);
            if (QxStatusIsBad(waited)) logErrorApplicationLifecycle("Failed to wait for ServerWorkItemProcessor" + statusNameApplicationLifecycle(waited));
        }
    }
    logInfo("Stopping PublishProcessor");
    PublishProcessor::Ref publish = PublishProcessor::acquire();
    NaltoUtil::Processor* publisher = publish ? &publish->processor() : nullptr;
    if (publisher != nullptr && publisher->isRunning()) {
        // Two separate outcomes: a refused stop is logged as an internal error and not waited for,
        // an accepted stop that takes too long is logged as a timeout.
        if (!publisher->stop())
            logErrorApplicationLifecycle("Error occurred when stopping the publish processor: " +
                     statusNameApplicationLifecycle(statusApplicationLifecycle(OpcUa_BadInternalError)));
        else if (!publisher->wait(cWaitForSubscriptionPublisherShutdown))
            logErrorApplicationLifecycle("Failed to wait for PublishProcessor: " + statusNameApplicationLifecycle(statusApplicationLifecycle(OpcUa_BadTimeout)));
    }
    // Held through the dispatcher's own count, not a raw pointer: a destroy may run on another thread.
    const tagEnumStatusCode stopped = QxEventDispatcher::stopInstance();
    if (QxStatusIsBad(stopped)) logErrorApplicationLifecycle("Failed to wait for Event Dispatcher" + statusNameApplicationLifecycle(stopped));

    {
        SyncLock infoGuard(m_infoLock);
        // The key does not stay in memory while the application is stopped; the next start reads
        // it from its file again. Initialising it afterwards leaves a valid empty key.
        OpcUa_Key_Clear(&m_info.m_privateKey);
        OpcUa_Key_Initialize(&m_info.m_privateKey);
    }
    // Cleared after the threads were dealt with, so a start_API that comes in during the stop is
    // still refused with BadInvalidState.
    setStarted(false);
    logInfo("Done stopping application");
    return statusApplicationLifecycle(OpcUa_Good);
}

// Undoes initialize_API, and the start as well if it is still in force. The information is
// cleared, the endpoints are closed, then the address space, the thread objects and the PKI are
// given up in this order. It reports Good once it has begun; what fails on the way is logged.
tagEnumStatusCode QxApplication::uninitialize_API() {
    if (!isInitialized()) return statusApplicationLifecycle(OpcUa_BadInvalidState);
    /* Destroying the threads of a running application would leave it
     * marked started with nothing running: it is stopped first. */
    if (isStarted()) stop_API();
    {
        SyncLock infoGuard(m_infoLock);
        m_info.clear();
    }
    // Holds counted references, so the endpoints live on while they are closed, although the
    // member map is already empty.
    std::map<QxServerEndpoint*, KwCmnPointer<QxServerEndpoint>> endpoints;
    {
        SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        SyncLock applicationGuard(m_applicationLock);
        endpoints.swap(m_endpoints);
    }
    // Closed outside the locks: a close takes the endpoint lock and ends the endpoint's sessions.
    for (const auto& entry : endpoints) {
        // The endpoint is closed while it is still registered and unregistered afterwards.
        entry.second->close();
        entry.second->unregisterApiObject();
    }
    endpoints.clear();

    // The callback may not be set. That is logged as an error only if a twin layer has announced
    // itself; without one there is nothing to unregister.
    const QxUnregisterAllFunction unregisterAll = QxCommonCallback(s_QxCommonCallbacks.m_QxUnregisterAll);
    if (unregisterAll != nullptr)
        unregisterAll();
    else if (QxTwinLayerAdvised())
        logErrorApplicationLifecycle("Invalid callback handle for m_QxUnregisterAll!");

    // Follows the closing of the endpoints, so that no session still works on the nodes when the
    // address space goes.
    QxServerAddressSpaceRoot::destroy();

    logInfo("Destroying Scheduler");
    // The objects are destroyed after their threads were stopped, either by an earlier stop_API or
    // by the call at the top, in the order in which the start made them.
    Scheduler::destroy();
    logInfo("Destroying ServerWorkItemProcessor");
    ServerWorkItemProcessor::destroy();
    logInfo("Destroying PublishProcessor");
    PublishProcessor::destroy();
    logInfo("Destroying EventDispatcher");
    QxEventDispatcher::destroy();

    logInfo("Terminating foundation stack");
    // The PKI goes after the endpoints and the threads, which may need it for their channels until
    // they are gone.
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    const tagEnumStatusCode terminated = stack.isNull() ? statusApplicationLifecycle(OpcUa_BadOutOfMemory) : stack->terminatePKI();
    if (QxStatusIsBad(terminated))
        logErrorApplicationLifecycle("Error when terminating PKI-related objects in foundation stack: " + statusNameApplicationLifecycle(terminated));

    // Cleared last: until this point a second initialize_API is refused with BadInvalidState and
    // cannot build new parts while the old ones are being destroyed.
    setInitialized(false);
    return statusApplicationLifecycle(OpcUa_Good);
}
