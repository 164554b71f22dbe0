/*
 * Keeps the application's settings, its registries of endpoints and client sessions, its
 * registration with a discovery server and its certificate and locale handling. Single limits are
 * relaxed atomics that are read without a lock, while names, paths, certificates and descriptions
 * are guarded by the information lock. Removing an endpoint or session takes its entry out under a
 * lock and does the closing outside it, on a held reference. Registration puts an action on the
 * scheduler, performRegisterServer sends one request at a time, and its completion queues a retry
 * after a failure. Nested locks go from registration to session to information to lifetime to
 * application.
 */
#include "qxapplication.h"

#include <mutex>
#include <stdio.h>
#include <string.h>
#include <errno.h>
#include <sys/stat.h>

#include <cmath>
#include <type_traits>

#include "core/application/qxeventdispatcher.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientsession.h"
#include "core/server/publishprocessor.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservervariable.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/datavaluestruct.h"
#include "nalto_filesystem.h"
#include "nalto_log.h"
#include "opcua_memory.h"
#include "opcua_p_pkifactory.h"
#include "opcua_utilities.h"
#include "opcua_statuscodes.h"
#include "ostrik_version.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

namespace {

// The source name in the log records of the application's own methods.
const char* const cSourceApplication = "QxApplication";

// The ServerCapabilities variables of the continuation point limits.
constexpr unsigned int cMaxBrowseContinuationPointsNodeId = 2735;
constexpr unsigned int cMaxQueryContinuationPointsNodeId = 2736;
constexpr unsigned int cMaxHistoryContinuationPointsNodeId = 2737;

// For settings that stand alone: a reader gets a whole value, but nothing follows about the order
// in which it sees changes to other fields.
constexpr std::memory_order relaxed = std::memory_order_relaxed;

tagEnumStatusCode goodApplication() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode invalidArgumentApplication() { return QxStatus(OpcUa_BadInvalidArgument); }

}  // namespace

// The counted reference that keeps the application alive; its reads and writes go through the
// instance lock below.
KwCmnPointer<QxApplication> QxApplication::m_instance;

ApplicationInfo::~ApplicationInfo() {
    // The redundant servers were constructed in memory of the installed allocator, so they need
    // this release and not a delete.
    releaseRedundantServers();
    // The vector holds plain pointers that it owns.
    for (SignedSoftwareCertificateStruct* certificate : m_signedSoftwareCertificates) delete certificate;
    m_signedSoftwareCertificates.clear();
    // Wipes the key's bytes before they go back to the stack.
    OpcUa_Key_Clear(&m_privateKey);
}

// Resets versions, registration state, store type and redundancy. Names, paths, certificates and
// the description stay as they are.
void ApplicationInfo::init() {
    m_majorVersion = 0;
    m_minorVersion = 0;
    m_patchVersion = 0;
    m_buildNumber = 0;
    m_libraryMajorVersion = 0;
    m_libraryMinorVersion = 0;
    m_libraryPatchVersion = 0;
    m_libraryBuildNumber = 0;
    m_registrationSecurityMode = 0;
    m_registrationEnabled = false;
    m_registrationStarted = false;
    m_registrationInterval = 0;
    m_registrationInProgress = false;
    m_pkiStoreType = cPkiStoreTypeFile;
    m_redundancyMode = 0;
    // Reads the old array pointer before it resets it, so the pointer must be null or a real array
    // by the time init runs.
    releaseRedundantServers();
}

// The registration action is a member and gets a pointer to the application, so it must be off
// every scheduler before the application is gone; the destructor sees to that.
QxApplication::QxApplication() : ApiObject(nullptr), m_registrationAction(this) {
    m_offlineRegistrationDone.create(true, false);
    init();
}

// Takes the sessions out of their registration, stops the threads if this object ran them, and
// only then gives up its scheduled actions.
QxApplication::~QxApplication() {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceApplication, "Deleting application!");
    for (const KwCmnPointer<QxClientSession>& session : m_clientSessions) session->unregisterApiObject();
    for (const KwCmnPointer<QxClientRedundantSession>& session : m_redundantSessions) session->unregisterApiObject();
    /* The threads are the process's; an application object that never went
     * through initialise or start (a second one, made and dropped) leaves
     * them to the one that runs them. */
    if (m_ranLifeCycle.load()) {
        // Only the object that went through the life cycle stops the process's threads, in this
        // order: scheduler, server work items, publishing, events.
        Scheduler::destroy();
        ServerWorkItemProcessor::destroy();
        PublishProcessor::destroy();
        QxEventDispatcher::destroy();
    }
    // The actions are the application's: none may stay behind on a scheduler.
    Scheduler::Ref scheduler = Scheduler::acquire();
    // There may be no scheduler to acquire at this point; then no action can be waiting on one
    // either.
    if (scheduler != nullptr) {
        scheduler->removeAction(&m_registrationAction);
        for (NaltoUtil::ScheduledAction* action : m_periodicActions) scheduler->removeAction(action);
    }
    // Deleted after their removal above, because the scheduler holds plain pointers to the
    // actions.
    for (NaltoUtil::ScheduledAction* action : m_periodicActions) delete action;
    m_periodicActions.clear();
}

namespace {
std::mutex g_applicationInstanceLock;  // the singleton pointer's reads and writes
}  // namespace

// Answers the one application and makes it on the first call. The constructor runs without the
// instance lock, so two threads may each build an object, but only the first to come back is
// installed.
KwCmnPointer<QxApplication> QxApplication::instance() {
    {
        std::lock_guard<std::mutex> guard(g_applicationInstanceLock);
        if (!m_instance.isNull()) return m_instance;
    }
    // Made outside the lock; another thread's application made meanwhile wins.
    KwCmnPointer<QxApplication> made(new QxApplication());
    // The guard is declared after the new object and so is released before it: an application that
    // lost the race is destroyed outside the lock.
    std::lock_guard<std::mutex> guard(g_applicationInstanceLock);
    if (m_instance.isNull()) m_instance = made;
    return m_instance;
}

// Unlike instance(), this makes nothing: the answer is null when no application is installed.
KwCmnPointer<QxApplication> QxApplication::existingInstance() {
    std::lock_guard<std::mutex> guard(g_applicationInstanceLock);
    return m_instance;
}

// Installs the given application in place of the present one; null leaves none installed, so that
// the next instance() makes a new one.
void QxApplication::setInstance(QxApplication* application) {
    // Takes the reference to the new application before the lock and later carries the old one out
    // of it.
    KwCmnPointer<QxApplication> previous(application);
    {
        std::lock_guard<std::mutex> guard(g_applicationInstanceLock);
        // The moves swap the two references: previous gives up the new application and then
        // receives the old one, whose destructor may therefore run after the inner block has
        // ended.
        KwCmnPointer<QxApplication> installed(std::move(previous));
        previous = std::move(m_instance);
        m_instance = std::move(installed);
    }
    // The one before goes here, outside the lock.
}

// Puts the settings back to their defaults. The registries of endpoints and sessions are not
// touched.
void QxApplication::init() {
    SyncLock infoGuard(m_infoLock);
    // Taken after the information lock, the order that the rest of the class follows as well.
    SyncLock applicationGuard(m_applicationLock);

    m_initialized.store(false, relaxed);
    m_enableAuditEvents.store(false, relaxed);
    // The trace lives at least as long as the application.
    m_trace = QxTrace::getInstance();

    // The defaults are stored directly and not through the setters, so construction neither checks
    // arguments nor reaches for the address space, as the setters of the continuation point limits
    // do.
    m_defaultDataChangeMonitoringQueueSize.store(cDefaultDataChangeMonitoringQueueSize, relaxed);
    m_maxDataChangeMonitoringQueueSize.store(cMaxDataChangeMonitoringQueueSize, relaxed);
    m_maxEventMonitoringQueueSize.store(cMaxEventMonitoringQueueSize, relaxed);
    m_minPublishingInterval.store(cDefaultMinPublishingInterval, relaxed);
    m_maxPublishingInterval.store(cDefaultMaxPublishingInterval, relaxed);
    m_minSamplingInterval.store(cDefaultMinSamplingInterval, relaxed);
    m_maxSamplingInterval.store(cDefaultMaxSamplingInterval, relaxed);
    m_minSessionTimeout.store(cDefaultMinSessionTimeout, relaxed);
    m_maxSessionTimeout.store(cDefaultMaxSessionTimeout, relaxed);
    m_maxPipedPublishRequests.store(cDefaultMaxPipedPublishRequests, relaxed);
    m_maxMonitoredItemsPerService.store(cDefaultMaxMonitoredItemsPerService, relaxed);
    m_maxProcessorWorkItems = cMaxNumProcessorWorkitems;
    m_defaultNetworkTimeout.store(cDefaultNetworkTimeout, relaxed);
    m_defaultAutoReconnectInterval.store(cAutoReconnectInterval, relaxed);
    m_defaultConnectionMonitoringInterval.store(cConnectionMonitoringInterval, relaxed);
    m_maxDataSetsToReturn.store(cMaxDataSetsToReturn, relaxed);
    m_maxNodesToAnalyzePerQueryRequest.store(cMaxNodesToAnalyzePerQueryRequest, relaxed);
    m_maxLikePatternLength.store(cDefaultMaxLikePatternLength, relaxed);
    m_maxFilterElementsPerFilter.store(cDefaultMaxFilterElementsPerFilter, relaxed);
    m_maxFilterElementsPerSession.store(cDefaultMaxFilterElementsPerSession, relaxed);
    m_maxFilterElementsPerServer.store(cDefaultMaxFilterElementsPerServer, relaxed);
    m_maxFilterOperandsPerElement.store(cDefaultMaxFilterOperandsPerElement, relaxed);
    m_maxFilterOperandsPerFilter.store(cDefaultMaxFilterOperandsPerFilter, relaxed);
    m_maxFilterBrowsePathElements.store(cDefaultMaxFilterBrowsePathElements, relaxed);
    m_maxFilterBytes.store(cDefaultMaxFilterBytes, relaxed);
    m_maxFilterBytesPerSession.store(cDefaultMaxFilterBytesPerSession, relaxed);
    m_maxFilterBytesPerServer.store(cDefaultMaxFilterBytesPerServer, relaxed);
    m_maxBrowseContinuationPoints.store(cMaxBrowseContinuationPoints, relaxed);
    m_maxHistoryContinuationPoints.store(cMaxHistoryContinuationPoints, relaxed);
    m_maxQueryContinuationPoints.store(cMaxQueryContinuationPoints, relaxed);
    m_maxHistoryContinuationPointBytesPerSession.store(cDefaultMaxHistoryContinuationPointBytesPerSession, relaxed);
    m_maxBrowseContinuationPointBytesPerSession.store(cDefaultMaxBrowseContinuationPointBytesPerSession, relaxed);
    m_maxQueryContinuationPointBytesPerSession.store(cDefaultMaxQueryContinuationPointBytesPerSession, relaxed);
    m_maxSessionDescriptionBytes.store(cDefaultMaxSessionDescriptionBytes, relaxed);
    m_maxOpenRequestsPerSession.store(cDefaultMaxOpenRequestsPerSession, relaxed);
    // A new application starts with fresh counts of its peers' records.
    NaltoUtil::PeerRecordGates::setLimits(cDefaultPeerRecordsPerInterval, cDefaultPeerRecordIntervalMs);
    // The counts belong to the process and not to this object, as does the event queue's bound
    // further down; constructing an application object sets both back.
    NaltoUtil::PeerRecordGates::clear();
    m_defaultDiagnosticsUpdateInterval = cDefaultDiagnosticsUpdateInterval;
    m_minDiagnosticsUpdateInterval.store(cMinDiagnosticsUpdateInterval, relaxed);
    m_maxDiagnosticsUpdateInterval.store(cMaxDiagnosticsUpdateInterval, relaxed);
    m_maxReferencesToReturn.store(cDefaultMaxReferencesToReturn, relaxed);
    m_maxOperationsPerRequest.store(cDefaultMaxOperationsPerRequest, relaxed);
    m_maxReadValueBytes.store(cDefaultMaxReadValueBytes, relaxed);
    m_maxAnswerBytesPerServer.store(cDefaultMaxAnswerBytesPerServer, relaxed);
    m_maxAnswerBytesPerSession.store(cDefaultMaxAnswerBytesPerSession, relaxed);
    m_maxAnswerBytesPerPeer.store(cDefaultMaxAnswerBytesPerPeer, relaxed);
    m_smallAnswerBytes.store(cDefaultSmallAnswerBytes, relaxed);
    m_maxBrowseResultBytes.store(cDefaultMaxBrowseResultBytes, relaxed);
    m_maxHistoryReadResultBytes.store(cDefaultMaxHistoryReadResultBytes, relaxed);
    m_maxCallResultBytes.store(cDefaultMaxCallResultBytes, relaxed);
    m_maxTranslateBrowsePathElements.store(cDefaultMaxTranslateBrowsePathElements, relaxed);
    m_maxTranslateBrowsePathElementsPerRequest.store(cDefaultMaxTranslateBrowsePathElementsPerRequest, relaxed);
    m_maxMonitoredItemsPerSubscription.store(cDefaultMaxMonitoredItemsPerSubscription, relaxed);
    m_maxTriggeringLinksPerSubscription.store(cDefaultMaxTriggeringLinksPerSubscription, relaxed);
    m_maxMonitoredItemsPerSession.store(cDefaultMaxMonitoredItemsPerSession, relaxed);
    m_maxMonitoredItems.store(cDefaultMaxMonitoredItems, relaxed);
    m_maxSubscriptions.store(cDefaultMaxSubscriptions, relaxed);
    m_maxRegisteredNodesPerSession.store(cDefaultMaxRegisteredNodesPerSession, relaxed);
    m_maxQueuedNotificationsPerSession.store(cDefaultMaxQueuedNotificationsPerSession, relaxed);
    m_maxQueuedNotifications.store(cDefaultMaxQueuedNotifications, relaxed);
    m_maxQueuedNotificationBytesPerSession.store(cDefaultMaxQueuedNotificationBytesPerSession, relaxed);
    m_maxQueuedNotificationBytes.store(cDefaultMaxQueuedNotificationBytes, relaxed);
    m_maxRetransmissionQueueBytesPerSession.store(cDefaultMaxRetransmissionQueueBytesPerSession, relaxed);
    m_maxSelectClausesPerEventFilter.store(cDefaultMaxSelectClausesPerEventFilter, relaxed);
    m_maxSubscriptionLifetime.store(cDefaultMaxSubscriptionLifetime, relaxed);
    QxEventDispatcher::setMaxQueuedEvents(cDefaultMaxQueuedEvents);
    m_enableChannelSharing.store(cEnableChannelSharing, relaxed);
    m_listenerClientThreads.store(cListenerClientThreads, relaxed);
    // All groups start enabled; setEnableServiceGroup_API clears single bits of this mask.
    m_enabledServiceGroups.store(cAllServiceGroups, relaxed);
    m_started = false;
    // The user's level when a node's access group cannot be looked up. For a variable, 1 is the
    // bit for reading the current value. For a method, 1 shares no bit with the execute right
    // 0x80, so nothing is left.
    m_fallbackVariableAccess = 1;
    m_fallbackMethodAccess = 1;

    // The library's numbers come from the version constants and are separate from the
    // application's own version, which its owner sets.
    m_info.m_libraryMajorVersion = OSTRIK_VERSION_MAJOR;
    m_info.m_libraryMinorVersion = OSTRIK_VERSION_MINOR;
    m_info.m_libraryPatchVersion = OSTRIK_VERSION_PATCH;
    m_info.m_libraryBuildNumber = OSTRIK_VERSION_BUILD;

    // Time-outs in milliseconds per group; a group without an entry gets the general default in
    // getServiceTimeout_API.
    m_serviceTimeouts.clear();
    m_serviceTimeouts[TimeoutGroup_View] = 5000;
    m_serviceTimeouts[TimeoutGroup_Query] = 20000;
    m_serviceTimeouts[TimeoutGroup_DataAccess] = 5000;
    m_serviceTimeouts[TimeoutGroup_HistoricalAccess] = 10000;
    m_serviceTimeouts[TimeoutGroup_Methods] = 10000;
    m_serviceTimeouts[TimeoutGroup_SubscriptionAndMonitoredItem] = 5000;
    // Far longer than the others, because a server answers a Publish only when it has something to
    // send or a keep-alive is due.
    m_serviceTimeouts[TimeoutGroup_Publish] = 60000;
    m_serviceTimeouts[TimeoutGroup_Session] = 5000;

    // By default the address space is built; setSuppressAddresspaceCreation_API turns this off
    // before initialisation.
    m_createAddressSpace.store(true, relaxed);

    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceApplication, "Initializing QxApplication");
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceApplication,
                  "Ostrik version: " << static_cast<unsigned int>(m_info.m_libraryMajorVersion) << "."
                                     << static_cast<unsigned int>(m_info.m_libraryMinorVersion) << "."
                                     << static_cast<unsigned int>(m_info.m_libraryPatchVersion) << "."
                                     << static_cast<unsigned int>(m_info.m_libraryBuildNumber));
}

tagEnumApiClassType QxApplication::getApiObjectType() const { return ApiClassType_Application; }

bool QxApplication::isOfType(tagEnumApiClassType type) const { return type == ApiClassType_Application; }

// ------------------------------------------------------------ version and manufacturer

std::string QxApplication::getManufacturerName_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_manufacturerName;
}

// A null name is stored as an empty one. The setters of this group cannot fail otherwise, so they
// answer Good.
tagEnumStatusCode QxApplication::setManufacturerName_API(const char* name) {
    SyncLock guard(m_infoLock);
    m_info.m_manufacturerName = name != nullptr ? name : "";
    return goodApplication();
}

// Major, minor, patch and build number are each read under their own locking; a caller that reads
// all four may see a change made in between.
unsigned short QxApplication::getMajorVersion_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_majorVersion;
}

tagEnumStatusCode QxApplication::setMajorVersion_API(unsigned short version) {
    SyncLock guard(m_infoLock);
    m_info.m_majorVersion = version;
    return goodApplication();
}

unsigned short QxApplication::getMinorVersion_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_minorVersion;
}

tagEnumStatusCode QxApplication::setMinorVersion_API(unsigned short version) {
    SyncLock guard(m_infoLock);
    m_info.m_minorVersion = version;
    return goodApplication();
}

unsigned short QxApplication::getPatchVersion_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_patchVersion;
}

tagEnumStatusCode QxApplication::setPatchVersion_API(unsigned short version) {
    SyncLock guard(m_infoLock);
    m_info.m_patchVersion = version;
    return goodApplication();
}

unsigned int QxApplication::getBuildNumber_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_buildNumber;
}

tagEnumStatusCode QxApplication::setBuildNumber_API(unsigned int buildNumber) {
    SyncLock guard(m_infoLock);
    m_info.m_buildNumber = buildNumber;
    return goodApplication();
}

// A null target is left alone without any sign to the caller, as there is no status to return.
void QxApplication::getBuildDate_API(DateTimeStruct* date) {
    if (date == nullptr) return;
    SyncLock guard(m_infoLock);
    *date = m_info.m_buildDate;
}

// The date is copied, so the caller's record may go away after the call.
tagEnumStatusCode QxApplication::setBuildDate_API(const DateTimeStruct* date) {
    if (date == nullptr) return invalidArgumentApplication();
    SyncLock guard(m_infoLock);
    m_info.m_buildDate = *date;
    return goodApplication();
}

// This getter and the three after it report the library's version, which init fills from the
// version constants. The setters above do not change it.
unsigned short QxApplication::getPelluxMajorVersion_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_libraryMajorVersion;
}

unsigned short QxApplication::getPelluxMinorVersion_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_libraryMinorVersion;
}

unsigned short QxApplication::getPelluxBuildNumber_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_libraryBuildNumber;
}

unsigned short QxApplication::getPelluxPatchVersion_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_libraryPatchVersion;
}

// ------------------------------------------------------------ limits

namespace {

// Stores a limit for which zero is no valid value; a refused call leaves the old value in force. T
// is deduced from both arguments, so the field and the value must have the same type.
template <class T>
tagEnumStatusCode storeUnlessZero(std::atomic<T>& field, T value) {
    if (value == 0) return invalidArgumentApplication();
    field.store(value, relaxed);
    return goodApplication();
}

// Zero passes here, unlike in storeUnlessZero, and the greatest time value itself is still
// accepted.
tagEnumStatusCode storeUpToMaxTime(std::atomic<unsigned int>& field, unsigned int value) {
    if (value > QxApplication::cMaxTimeValue) return invalidArgumentApplication();
    field.store(value, relaxed);
    return goodApplication();
}

}  // namespace

unsigned int QxApplication::getDefaultDataChangeMonitoringQueueSize_API() {
    return m_defaultDataChangeMonitoringQueueSize.load(relaxed);
}
// The default is not compared with the maximum below, so the two can be set in either order.
tagEnumStatusCode QxApplication::setDefaultDataChangeMonitoringQueueSize_API(unsigned int size) {
    return storeUnlessZero(m_defaultDataChangeMonitoringQueueSize, size);
}
unsigned int QxApplication::getMaxDataChangeMonitoringQueueSize_API() {
    return m_maxDataChangeMonitoringQueueSize.load(relaxed);
}
// Only stores the new bound; queues that exist already are not touched from here.
tagEnumStatusCode QxApplication::setMaxDataChangeMonitoringQueueSize_API(unsigned int size) {
    return storeUnlessZero(m_maxDataChangeMonitoringQueueSize, size);
}
unsigned int QxApplication::getMaxEventMonitoringQueueSize_API() { return m_maxEventMonitoringQueueSize.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxEventMonitoringQueueSize_API(unsigned int size) {
    return storeUnlessZero(m_maxEventMonitoringQueueSize, size);
}

unsigned int QxApplication::getMinSessionTimeout_API() { return m_minSessionTimeout.load(relaxed); }
// Zero is refused for the lower bound, but it is not compared with the upper one.
tagEnumStatusCode QxApplication::setMinSessionTimeout_API(unsigned int milliseconds) {
    return storeUnlessZero(m_minSessionTimeout, milliseconds);
}
unsigned int QxApplication::getMaxSessionTimeout_API() { return m_maxSessionTimeout.load(relaxed); }
// Follows the other rule: zero is accepted and the value may not exceed the greatest time value.
tagEnumStatusCode QxApplication::setMaxSessionTimeout_API(unsigned int milliseconds) {
    return storeUpToMaxTime(m_maxSessionTimeout, milliseconds);
}

unsigned int QxApplication::getDefaultNetworkTimeout_API() { return m_defaultNetworkTimeout.load(relaxed); }
// Any value is accepted, zero included.
tagEnumStatusCode QxApplication::setDefaultNetworkTimeout_API(unsigned int milliseconds) {
    m_defaultNetworkTimeout.store(milliseconds, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getDefaultAutoReconnectInterval_API() {
    return m_defaultAutoReconnectInterval.load(relaxed);
}
// Zero is let through as a value of its own; any other interval must reach the minimum, and the
// minimum itself is accepted.
tagEnumStatusCode QxApplication::setDefaultAutoReconnectInterval_API(unsigned int milliseconds) {
    if (milliseconds != 0 && milliseconds < cMinAutoReconnectInterval) return invalidArgumentApplication();
    m_defaultAutoReconnectInterval.store(milliseconds, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getDefaultConnectionMonitoringInterval_API() {
    return m_defaultConnectionMonitoringInterval.load(relaxed);
}
// The same rule as for the reconnect interval, with its own minimum: zero or at least that
// minimum.
tagEnumStatusCode QxApplication::setDefaultConnectionMonitoringInterval_API(unsigned int milliseconds) {
    if (milliseconds != 0 && milliseconds < cMinConnectionMonitoringInterval) return invalidArgumentApplication();
    m_defaultConnectionMonitoringInterval.store(milliseconds, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxDataSetsToReturn_API() { return m_maxDataSetsToReturn.load(relaxed); }
// Zero is accepted here, while the limit of analysed nodes below refuses it.
tagEnumStatusCode QxApplication::setMaxDataSetsToReturn_API(unsigned int count) {
    m_maxDataSetsToReturn.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxNodesToAnalyzePerQueryRequest_API() {
    return m_maxNodesToAnalyzePerQueryRequest.load(relaxed);
}
// Refuses zero, so a query can never be configured to analyse no node at all.
tagEnumStatusCode QxApplication::setMaxNodesToAnalyzePerQueryRequest_API(unsigned int count) {
    return storeUnlessZero(m_maxNodesToAnalyzePerQueryRequest, count);
}

unsigned int QxApplication::getMaxLikePatternLength_API() { return m_maxLikePatternLength.load(relaxed); }
// Counts bytes, not characters: a pattern in UTF-8 may reach the limit with fewer characters than
// the number suggests.
tagEnumStatusCode QxApplication::setMaxLikePatternLength_API(unsigned int bytes) {
    return storeUnlessZero(m_maxLikePatternLength, bytes);
}

unsigned int QxApplication::getMaxFilterElementsPerFilter_API() { return m_maxFilterElementsPerFilter.load(relaxed); }
// The limits for filter elements exist at three levels: per filter, per session and per server.
// Each is stored by itself, and no level is checked against another.
tagEnumStatusCode QxApplication::setMaxFilterElementsPerFilter_API(unsigned int count) {
    return storeUnlessZero(m_maxFilterElementsPerFilter, count);
}

unsigned int QxApplication::getMaxFilterElementsPerSession_API() { return m_maxFilterElementsPerSession.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxFilterElementsPerSession_API(unsigned int count) {
    return storeUnlessZero(m_maxFilterElementsPerSession, count);
}

unsigned int QxApplication::getMaxFilterElementsPerServer_API() { return m_maxFilterElementsPerServer.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxFilterElementsPerServer_API(unsigned int count) {
    return storeUnlessZero(m_maxFilterElementsPerServer, count);
}

unsigned long long QxApplication::getMaxHistoryContinuationPointBytesPerSession_API() {
    return m_maxHistoryContinuationPointBytesPerSession.load(relaxed);
}
// The byte budgets for history, browse and query continuation points accept zero, unlike the
// limits on their number.
tagEnumStatusCode QxApplication::setMaxHistoryContinuationPointBytesPerSession_API(unsigned long long bytes) {
    m_maxHistoryContinuationPointBytesPerSession.store(bytes, relaxed);
    return goodApplication();
}

unsigned long long QxApplication::getMaxBrowseContinuationPointBytesPerSession_API() {
    return m_maxBrowseContinuationPointBytesPerSession.load(relaxed);
}
tagEnumStatusCode QxApplication::setMaxBrowseContinuationPointBytesPerSession_API(unsigned long long bytes) {
    m_maxBrowseContinuationPointBytesPerSession.store(bytes, relaxed);
    return goodApplication();
}

unsigned long long QxApplication::getMaxQueryContinuationPointBytesPerSession_API() {
    return m_maxQueryContinuationPointBytesPerSession.load(relaxed);
}
tagEnumStatusCode QxApplication::setMaxQueryContinuationPointBytesPerSession_API(unsigned long long bytes) {
    m_maxQueryContinuationPointBytesPerSession.store(bytes, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxFilterOperandsPerElement_API() { return m_maxFilterOperandsPerElement.load(relaxed); }
// The limits on operands, paths and bytes of a filter all refuse zero, so each remains a real
// bound.
tagEnumStatusCode QxApplication::setMaxFilterOperandsPerElement_API(unsigned int count) {
    return storeUnlessZero(m_maxFilterOperandsPerElement, count);
}

unsigned int QxApplication::getMaxFilterOperandsPerFilter_API() { return m_maxFilterOperandsPerFilter.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxFilterOperandsPerFilter_API(unsigned int count) {
    return storeUnlessZero(m_maxFilterOperandsPerFilter, count);
}

unsigned int QxApplication::getMaxFilterBrowsePathElements_API() { return m_maxFilterBrowsePathElements.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxFilterBrowsePathElements_API(unsigned int count) {
    return storeUnlessZero(m_maxFilterBrowsePathElements, count);
}

unsigned int QxApplication::getMaxFilterBytes_API() { return m_maxFilterBytes.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxFilterBytes_API(unsigned int bytes) {
    return storeUnlessZero(m_maxFilterBytes, bytes);
}

unsigned long long QxApplication::getMaxFilterBytesPerSession_API() { return m_maxFilterBytesPerSession.load(relaxed); }
// The field is 64 bits wide, as is the parameter; T in storeUnlessZero becomes unsigned long long
// here.
tagEnumStatusCode QxApplication::setMaxFilterBytesPerSession_API(unsigned long long bytes) {
    return storeUnlessZero(m_maxFilterBytesPerSession, bytes);
}

unsigned long long QxApplication::getMaxFilterBytesPerServer_API() { return m_maxFilterBytesPerServer.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxFilterBytesPerServer_API(unsigned long long bytes) {
    return storeUnlessZero(m_maxFilterBytesPerServer, bytes);
}

unsigned short QxApplication::getMaxHistoryContinuationPoints_API() {
    return m_maxHistoryContinuationPoints.load(relaxed);
}
// Stores the limit and then shows it in the server's address space. Zero is refused before either
// happens, so the variable and the setting both keep their old value.
tagEnumStatusCode QxApplication::setMaxHistoryContinuationPoints_API(unsigned short count) {
    if (count == 0) return invalidArgumentApplication();
    m_maxHistoryContinuationPoints.store(count, relaxed);
    // The stored value is read again instead of passing the argument on, so when two threads set
    // the limit at once the variable is given what is in force at that moment.
    publishContinuationPoints(cMaxHistoryContinuationPointsNodeId, getMaxHistoryContinuationPoints_API());
    return goodApplication();
}

unsigned short QxApplication::getMaxBrowseContinuationPoints_API() {
    return m_maxBrowseContinuationPoints.load(relaxed);
}
// Works as the history limit does, with the node of the browse limit.
tagEnumStatusCode QxApplication::setMaxBrowseContinuationPoints_API(unsigned short count) {
    if (count == 0) return invalidArgumentApplication();
    m_maxBrowseContinuationPoints.store(count, relaxed);
    publishContinuationPoints(cMaxBrowseContinuationPointsNodeId, getMaxBrowseContinuationPoints_API());
    return goodApplication();
}

unsigned short QxApplication::getMaxQueryContinuationPoints_API() { return m_maxQueryContinuationPoints.load(relaxed); }
// Works as the history limit does, with the node of the query limit.
tagEnumStatusCode QxApplication::setMaxQueryContinuationPoints_API(unsigned short count) {
    if (count == 0) return invalidArgumentApplication();
    m_maxQueryContinuationPoints.store(count, relaxed);
    publishContinuationPoints(cMaxQueryContinuationPointsNodeId, getMaxQueryContinuationPoints_API());
    return goodApplication();
}

// Writes a limit to its ServerCapabilities variable as a UInt16, the type that the standard gives
// these variables. The result is not reported, since the limit is already in force.
void QxApplication::publishContinuationPoints(unsigned int nodeId, unsigned short count) {
    DataValueStruct value;
    value.m_value.setUInt16(count);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    // The limit is the application's; a root that cannot show it changes nothing of that.
    if (!root.isNull()) root->setStandardValue(static_cast<tagEnumNumericNodeId>(nodeId), value);
}

// A plain field, unlike its neighbours: init writes it during construction. A later write from
// another thread would need a lock or an atomic here.
unsigned int QxApplication::getDefaultDiagnosticsUpdateInterval_API() { return m_defaultDiagnosticsUpdateInterval; }

unsigned int QxApplication::getMinDiagnosticsUpdateInterval_API() {
    return m_minDiagnosticsUpdateInterval.load(relaxed);
}
// The two bounds accept 0 up to the greatest time value and are not compared with each other.
tagEnumStatusCode QxApplication::setMinDiagnosticsUpdateInterval_API(unsigned int milliseconds) {
    return storeUpToMaxTime(m_minDiagnosticsUpdateInterval, milliseconds);
}
unsigned int QxApplication::getMaxDiagnosticsUpdateInterval_API() {
    return m_maxDiagnosticsUpdateInterval.load(relaxed);
}
tagEnumStatusCode QxApplication::setMaxDiagnosticsUpdateInterval_API(unsigned int milliseconds) {
    return storeUpToMaxTime(m_maxDiagnosticsUpdateInterval, milliseconds);
}

unsigned int QxApplication::getMaxReferencesToReturn_API() { return m_maxReferencesToReturn.load(relaxed); }
// Zero is stored like any other number, so code that reads this limit must be ready for it.
tagEnumStatusCode QxApplication::setMaxReferencesToReturn_API(unsigned int count) {
    m_maxReferencesToReturn.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxOperationsPerRequest_API() { return m_maxOperationsPerRequest.load(relaxed); }
// Setters of this kind have no value to refuse and answer Good in every case; the status keeps
// their form equal to that of the checked ones.
tagEnumStatusCode QxApplication::setMaxOperationsPerRequest_API(unsigned int count) {
    m_maxOperationsPerRequest.store(count, relaxed);
    return goodApplication();
}

unsigned long long QxApplication::getMaxReadValueBytes_API() { return m_maxReadValueBytes.load(relaxed); }
// The byte limits on read, browse, history and call results accept zero, in contrast to the limits
// on answer bytes below.
tagEnumStatusCode QxApplication::setMaxReadValueBytes_API(unsigned long long bytes) {
    m_maxReadValueBytes.store(bytes, relaxed);
    return goodApplication();
}

unsigned long long QxApplication::getMaxBrowseResultBytes_API() { return m_maxBrowseResultBytes.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxBrowseResultBytes_API(unsigned long long bytes) {
    m_maxBrowseResultBytes.store(bytes, relaxed);
    return goodApplication();
}

unsigned long long QxApplication::getMaxHistoryReadResultBytes_API() {
    return m_maxHistoryReadResultBytes.load(relaxed);
}
tagEnumStatusCode QxApplication::setMaxHistoryReadResultBytes_API(unsigned long long bytes) {
    m_maxHistoryReadResultBytes.store(bytes, relaxed);
    return goodApplication();
}

unsigned long long QxApplication::getMaxAnswerBytesPerServer_API() { return m_maxAnswerBytesPerServer.load(relaxed); }
// The three limits on answer bytes, per server, session and peer, refuse zero and are set
// independently: a session's limit may be set above the server's without an error.
tagEnumStatusCode QxApplication::setMaxAnswerBytesPerServer_API(unsigned long long bytes) {
    return storeUnlessZero(m_maxAnswerBytesPerServer, bytes);
}

unsigned long long QxApplication::getMaxAnswerBytesPerSession_API() { return m_maxAnswerBytesPerSession.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxAnswerBytesPerSession_API(unsigned long long bytes) {
    return storeUnlessZero(m_maxAnswerBytesPerSession, bytes);
}

unsigned long long QxApplication::getMaxAnswerBytesPerPeer_API() { return m_maxAnswerBytesPerPeer.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxAnswerBytesPerPeer_API(unsigned long long bytes) {
    return storeUnlessZero(m_maxAnswerBytesPerPeer, bytes);
}

unsigned long long QxApplication::getSmallAnswerBytes_API() { return m_smallAnswerBytes.load(relaxed); }
// Unlike the three limits before it, this one may be zero.
tagEnumStatusCode QxApplication::setSmallAnswerBytes_API(unsigned long long bytes) {
    m_smallAnswerBytes.store(bytes, relaxed);
    return goodApplication();
}

unsigned long long QxApplication::getMaxCallResultBytes_API() { return m_maxCallResultBytes.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxCallResultBytes_API(unsigned long long bytes) {
    m_maxCallResultBytes.store(bytes, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxTranslateBrowsePathElements_API() {
    return m_maxTranslateBrowsePathElements.load(relaxed);
}
// Bounds the elements of one path, while the next limit bounds those of a whole request. The two
// are stored without a comparison.
tagEnumStatusCode QxApplication::setMaxTranslateBrowsePathElements_API(unsigned int count) {
    m_maxTranslateBrowsePathElements.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxTranslateBrowsePathElementsPerRequest_API() {
    return m_maxTranslateBrowsePathElementsPerRequest.load(relaxed);
}
tagEnumStatusCode QxApplication::setMaxTranslateBrowsePathElementsPerRequest_API(unsigned int count) {
    m_maxTranslateBrowsePathElementsPerRequest.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxMonitoredItemsPerSubscription_API() {
    return m_maxMonitoredItemsPerSubscription.load(relaxed);
}
// Stores the number only: a subscription that already holds more items than a lowered limit is not
// trimmed here.
tagEnumStatusCode QxApplication::setMaxMonitoredItemsPerSubscription_API(unsigned int count) {
    m_maxMonitoredItemsPerSubscription.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxTriggeringLinksPerSubscription_API() {
    return m_maxTriggeringLinksPerSubscription.load(relaxed);
}
// Per subscription; the limit without that ending, just below, is a separate field.
tagEnumStatusCode QxApplication::setMaxTriggeringLinksPerSubscription_API(unsigned int count) {
    m_maxTriggeringLinksPerSubscription.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxTriggeringLinks_API() { return m_maxTriggeringLinks.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxTriggeringLinks_API(unsigned int count) {
    m_maxTriggeringLinks.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxMonitoredItemsPerSession_API() { return m_maxMonitoredItemsPerSession.load(relaxed); }
// One of three independent limits on monitored items: per subscription, per session and for the
// whole server.
tagEnumStatusCode QxApplication::setMaxMonitoredItemsPerSession_API(unsigned int count) {
    m_maxMonitoredItemsPerSession.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxMonitoredItems_API() { return m_maxMonitoredItems.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxMonitoredItems_API(unsigned int count) {
    m_maxMonitoredItems.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxRegisteredNodesPerSession_API() {
    return m_maxRegisteredNodesPerSession.load(relaxed);
}
// Takes effect for whoever reads the limit next; nodes registered earlier are not revisited here.
tagEnumStatusCode QxApplication::setMaxRegisteredNodesPerSession_API(unsigned int count) {
    m_maxRegisteredNodesPerSession.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxQueuedNotificationsPerSession_API() {
    return m_maxQueuedNotificationsPerSession.load(relaxed);
}
// Queued notifications are bounded by number and by bytes, each per session and in total. The four
// settings are independent and accept zero.
tagEnumStatusCode QxApplication::setMaxQueuedNotificationsPerSession_API(unsigned int count) {
    m_maxQueuedNotificationsPerSession.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxQueuedNotifications_API() { return m_maxQueuedNotifications.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxQueuedNotifications_API(unsigned int count) {
    m_maxQueuedNotifications.store(count, relaxed);
    return goodApplication();
}

unsigned long long QxApplication::getMaxQueuedNotificationBytesPerSession_API() {
    return m_maxQueuedNotificationBytesPerSession.load(relaxed);
}
// The byte counterpart of the number limit, 64 bits wide so that budgets of 4 GiB and more can be
// set.
tagEnumStatusCode QxApplication::setMaxQueuedNotificationBytesPerSession_API(unsigned long long bytes) {
    m_maxQueuedNotificationBytesPerSession.store(bytes, relaxed);
    return goodApplication();
}

unsigned long long QxApplication::getMaxQueuedNotificationBytes_API() {
    return m_maxQueuedNotificationBytes.load(relaxed);
}
tagEnumStatusCode QxApplication::setMaxQueuedNotificationBytes_API(unsigned long long bytes) {
    m_maxQueuedNotificationBytes.store(bytes, relaxed);
    return goodApplication();
}

unsigned long long QxApplication::getMaxRetransmissionQueueBytesPerSession_API() {
    return m_maxRetransmissionQueueBytesPerSession.load(relaxed);
}
// A budget of its own beside the queued notifications; setting one does not move the other.
tagEnumStatusCode QxApplication::setMaxRetransmissionQueueBytesPerSession_API(unsigned long long bytes) {
    m_maxRetransmissionQueueBytesPerSession.store(bytes, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxSelectClausesPerEventFilter_API() {
    return m_maxSelectClausesPerEventFilter.load(relaxed);
}
// Refuses zero, unlike most of the subscription limits around it.
tagEnumStatusCode QxApplication::setMaxSelectClausesPerEventFilter_API(unsigned int count) {
    return storeUnlessZero(m_maxSelectClausesPerEventFilter, count);
}

unsigned int QxApplication::getMaxSubscriptionLifetime_API() { return m_maxSubscriptionLifetime.load(relaxed); }
// Given in milliseconds and stored unchecked; neither zero nor a very large value is refused.
tagEnumStatusCode QxApplication::setMaxSubscriptionLifetime_API(unsigned int milliseconds) {
    m_maxSubscriptionLifetime.store(milliseconds, relaxed);
    return goodApplication();
}

// The dispatcher is the process's, as is this setting: it is kept there.
static_assert(QxApplication::cDefaultMaxQueuedEvents == QxEventDispatcher::cDefaultMaxQueuedEvents,
              "one default for the event queue's bound");
// Reads the dispatcher's value, so every application object of the process reports the same bound.
unsigned int QxApplication::getMaxQueuedEvents_API() { return QxEventDispatcher::getMaxQueuedEvents(); }
tagEnumStatusCode QxApplication::setMaxQueuedEvents_API(unsigned int count) {
    QxEventDispatcher::setMaxQueuedEvents(count);
    return goodApplication();
}

unsigned int QxApplication::getMaxSubscriptionsPerSession_API() { return m_maxSubscriptionsPerSession.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxSubscriptionsPerSession_API(unsigned int count) {
    // A session that may hold no subscription could never be published to.
    if (count == 0) return invalidArgumentApplication();
    m_maxSubscriptionsPerSession.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxSubscriptions_API() { return m_maxSubscriptions.load(relaxed); }
// Bounds the subscriptions of the whole server and accepts zero, while the limit per session
// refuses it.
tagEnumStatusCode QxApplication::setMaxSubscriptions_API(unsigned int count) {
    m_maxSubscriptions.store(count, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxSessionDescriptionBytes_API() { return m_maxSessionDescriptionBytes.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxSessionDescriptionBytes_API(unsigned int bytes) {
    m_maxSessionDescriptionBytes.store(bytes, relaxed);
    return goodApplication();
}

unsigned int QxApplication::getMaxOpenRequestsPerSession_API() { return m_maxOpenRequestsPerSession.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxOpenRequestsPerSession_API(unsigned int count) {
    m_maxOpenRequestsPerSession.store(count, relaxed);
    return goodApplication();
}

// Kept by the gates themselves: the transport's records (a request that does not decode) pass them too.
unsigned int QxApplication::getPeerRecordsPerInterval_API() { return NaltoUtil::PeerRecordGates::count(); }
unsigned int QxApplication::getPeerRecordIntervalMs_API() { return NaltoUtil::PeerRecordGates::intervalMs(); }
// Count and interval are handed over in one call, as the two only have a meaning together.
tagEnumStatusCode QxApplication::setPeerRecordLimits_API(unsigned int count, unsigned int intervalMs) {
    NaltoUtil::PeerRecordGates::setLimits(count, intervalMs);
    return goodApplication();
}

unsigned int QxApplication::getMaxSessions_API() { return m_maxSessions.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxSessions_API(unsigned int count) {
    // No session at all would make a server that no client can use.
    if (count == 0) return invalidArgumentApplication();
    m_maxSessions.store(count, relaxed);
    return goodApplication();
}

// The common check of the publishing and sampling bounds. lowerBound is inclusive, and upperBound
// only says whether the greatest time value limits the interval. A refused value is logged with
// the name in what, and the old one stays in force.
tagEnumStatusCode QxApplication::setInterval(std::atomic<double>& field, double value, double lowerBound,
                                             bool upperBound, const char* what) {
    /* A NaN is refused: it would pass every later comparison, so that the
     * intervals revised against this bound would come out NaN as well. */
    if (std::isnan(value) || value < lowerBound || (upperBound && value > static_cast<double>(cMaxTimeValue))) {
        char text[64];
        // Five significant digits are enough for the record: 0.123456 is logged as 0.12346, and a
        // NaN as nan.
        snprintf(text, sizeof(text), "%0.5g", value);
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceApplication,
                      "Invalid " << what << " interval: " << text);
        return invalidArgumentApplication();
    }
    field.store(value, relaxed);
    return goodApplication();
}

double QxApplication::getMinPublishingInterval_API() { return m_minPublishingInterval.load(relaxed); }
// The lower bound of 1 is inclusive: 1.0 is stored, 0.5 is refused.
tagEnumStatusCode QxApplication::setMinPublishingInterval_API(double milliseconds) {
    return setInterval(m_minPublishingInterval, milliseconds, 1, true, "min publishing");
}
double QxApplication::getMaxPublishingInterval_API() { return m_maxPublishingInterval.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxPublishingInterval_API(double milliseconds) {
    return setInterval(m_maxPublishingInterval, milliseconds, 1, true, "max publishing");
}
double QxApplication::getMinSamplingInterval_API() { return m_minSamplingInterval.load(relaxed); }
// The only one of the four with a lower bound of 0 and no upper bound: 0 is accepted, -1 and NaN
// are refused.
tagEnumStatusCode QxApplication::setMinSamplingInterval_API(double milliseconds) {
    return setInterval(m_minSamplingInterval, milliseconds, 0, false, "min sampling");
}
double QxApplication::getMaxSamplingInterval_API() { return m_maxSamplingInterval.load(relaxed); }
// Back to the range from 1 to the greatest time value. It is not compared with the minimum, so the
// order of the two calls does not matter.
tagEnumStatusCode QxApplication::setMaxSamplingInterval_API(double milliseconds) {
    return setInterval(m_maxSamplingInterval, milliseconds, 1, true, "max sampling");
}

bool QxApplication::getEnableAuditEvents_API() { return m_enableAuditEvents.load(relaxed); }
// A switch that can be turned while the server runs; readers take it up at their next load.
tagEnumStatusCode QxApplication::setEnableAuditEvents_API(bool enable) {
    m_enableAuditEvents.store(enable, relaxed);
    return goodApplication();
}

// Only the switch is stored here; channels that are already open are not changed by this call.
tagEnumStatusCode QxApplication::setEnableChannelSharing_API(bool enable) {
    m_enableChannelSharing.store(enable, relaxed);
    return goodApplication();
}
bool QxApplication::getEnableChannelSharing_API() { return m_enableChannelSharing.load(relaxed); }

tagEnumStatusCode QxApplication::setListenerClientThreads_API(bool threads) {
    m_listenerClientThreads.store(threads, relaxed);
    return goodApplication();
}
bool QxApplication::getListenerClientThreads_API() { return m_listenerClientThreads.load(relaxed); }

// Zero is refused, which keeps at least one outstanding Publish possible.
tagEnumStatusCode QxApplication::setMaxPipedPublishRequests(unsigned int count) {
    return storeUnlessZero(m_maxPipedPublishRequests, count);
}

tagEnumStatusCode QxApplication::setMaxMonitoredItemsPerService(unsigned int count) {
    return storeUnlessZero(m_maxMonitoredItemsPerService, count);
}

// Takes the application lock, which comes last in the order, so it may be called under the
// registration or the information lock, as several methods below do.
bool QxApplication::isStarted() {
    SyncLock guard(m_applicationLock);
    return m_started;
}

// ------------------------------------------------------------ address space switch

bool QxApplication::getSuppressAddresspaceCreation_API() { return !m_createAddressSpace.load(relaxed); }

// Accepted only before initialisation; afterwards the answer is BadInvalidState and the switch
// keeps its value.
tagEnumStatusCode QxApplication::setSuppressAddresspaceCreation_API(bool suppress) {
    if (isInitialized()) return QxStatus(OpcUa_BadInvalidState);
    // The field holds the opposite of the argument: suppress true is stored as false.
    m_createAddressSpace.store(!suppress, relaxed);
    return goodApplication();
}

// ------------------------------------------------------------ service groups and time-outs

bool QxApplication::isServiceGroupEnabled_API(tagEnumServiceGroup group) {
    // The groups are bits of one mask, so several can be enabled at the same time and each is
    // tested by itself.
    return (m_enabledServiceGroups.load(relaxed) & static_cast<unsigned int>(group)) != 0;
}

// Leaves the bits of the other groups as they are; enabling a group twice or disabling one that is
// off changes nothing.
tagEnumStatusCode QxApplication::setEnableServiceGroup_API(tagEnumServiceGroup group, bool enable) {
    // One read-modify-write, so that two groups switched at once both stay switched.
    if (enable)
        m_enabledServiceGroups.fetch_or(static_cast<unsigned int>(group), relaxed);
    else
        m_enabledServiceGroups.fetch_and(~static_cast<unsigned int>(group), relaxed);
    return goodApplication();
}

// Looks up with find and not with the index operator, so that asking for an unknown group does not
// enter it with 0.
unsigned int QxApplication::getServiceTimeout_API(tagEnumTimeoutGroup group) {
    SyncLock guard(m_applicationLock);
    const auto entry = m_serviceTimeouts.find(group);
    return entry != m_serviceTimeouts.end() ? entry->second : cDefaultServiceTimeout;
}

// Enters a group that has no time-out yet and replaces one that has. The value is not checked.
tagEnumStatusCode QxApplication::setServiceTimeout_API(tagEnumTimeoutGroup group, unsigned int milliseconds) {
    SyncLock guard(m_applicationLock);
    m_serviceTimeouts[group] = milliseconds;
    return goodApplication();
}

// Maps a service to the group that can be switched off as a whole. Services outside the listed
// ones, such as those of the session, get ServiceGroup_Invalid.
tagEnumServiceGroup QxApplication::getServiceGroup(tagEnumServiceType service) {
    switch (service) {
        case ServiceType_Read:
        case ServiceType_Write:
            return ServiceGroup_DataAccess;
        case ServiceType_HistoryRead:
            return ServiceGroup_HistoricalAccess;
        case ServiceType_Call:
            return ServiceGroup_Methods;
        case ServiceType_CreateMonitoredItems:
        case ServiceType_ModifyMonitoredItems:
        case ServiceType_SetMonitoringMode:
        case ServiceType_SetTriggering:
        case ServiceType_DeleteMonitoredItems:
        case ServiceType_CreateSubscription:
        case ServiceType_ModifySubscription:
        case ServiceType_SetPublishingMode:
        case ServiceType_Publish:
        case ServiceType_Republish:
        case ServiceType_TransferSubscriptions:
        case ServiceType_DeleteSubscriptions:
            return ServiceGroup_SubscriptionAndMonitoredItem;
        case ServiceType_Browse:
        case ServiceType_BrowseNext:
        case ServiceType_TranslateBrowsePathsToNodeIds:
            return ServiceGroup_View;
        case ServiceType_QueryFirst:
        case ServiceType_QueryNext:
            return ServiceGroup_Query;
        default:
            return ServiceGroup_Invalid;
    }
}

// Groups the services for their time-outs, which differs from getServiceGroup: Publish stands
// apart from the other subscription services, and the session, discovery and node management
// services share one time-out.
tagEnumTimeoutGroup QxApplication::getTimeoutGroup(tagEnumServiceType service) {
    // Switched on as a number, because the case 3 has no enumerator of its own.
    switch (static_cast<unsigned int>(service)) {
        case ServiceType_FindServers:
        case 3:  // a service without a type of its own that clients time like FindServers
        case ServiceType_GetEndpoints:
        case ServiceType_CreateSession:
        case ServiceType_ActivateSession:
        case ServiceType_CloseSession:
        case ServiceType_AddNodes:
        case ServiceType_AddReferences:
        case ServiceType_DeleteNodes:
        case ServiceType_DeleteReferences:
        case ServiceType_RegisterNodes:
        case ServiceType_UnregisterNodes:
        case ServiceType_Cancel:
            return TimeoutGroup_Session;
        case ServiceType_Read:
        case ServiceType_Write:
            return TimeoutGroup_DataAccess;
        case ServiceType_HistoryRead:
        case ServiceType_HistoryUpdate:
            return TimeoutGroup_HistoricalAccess;
        case ServiceType_Call:
            return TimeoutGroup_Methods;
        case ServiceType_CreateMonitoredItems:
        case ServiceType_ModifyMonitoredItems:
        case ServiceType_SetMonitoringMode:
        case ServiceType_SetTriggering:
        case ServiceType_DeleteMonitoredItems:
        case ServiceType_CreateSubscription:
        case ServiceType_ModifySubscription:
        case ServiceType_SetPublishingMode:
        case ServiceType_Republish:
        case ServiceType_TransferSubscriptions:
        case ServiceType_DeleteSubscriptions:
            return TimeoutGroup_SubscriptionAndMonitoredItem;
        case ServiceType_Publish:
            return TimeoutGroup_Publish;
        case ServiceType_Browse:
        case ServiceType_BrowseNext:
        case ServiceType_TranslateBrowsePathsToNodeIds:
            return TimeoutGroup_View;
        case ServiceType_QueryFirst:
        case ServiceType_QueryNext:
            return TimeoutGroup_Query;
        default:
            return TimeoutGroup_Invalid;
    }
}

// ------------------------------------------------------------ certificate store and certificates

namespace {

// The store flags that the two masks of a store configuration may carry.
constexpr unsigned int cSuppressibleChecks = OpcUa_P_PKI_Flag_SuppressCertificateValidityPeriodCheck |
                                             OpcUa_P_PKI_Flag_SuppressCrlValidityPeriodCheck |
                                             OpcUa_P_PKI_Flag_SuppressCrlNotFoundError;
// The bits of the revocation options that count. Options without any of them are treated as no
// revocation check when a certificate is validated.
constexpr unsigned int cCrlCheckOptions = OpcUa_P_PKI_Flag_CrlCheckAll;

void logErrorApplication(const std::string& text) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceApplication, text);
}

// Found on the file system (a file, a folder or anything else); no access right is tested.
bool pathExists(const char* path) {
    struct stat status;
    return path != nullptr && ::stat(path, &status) == 0;
}

/* Why the system finds nothing at path (after pathExists said so): its own
 * words, "No such file or directory", "Permission denied" (a folder on the
 * way that may not be searched), ..., so that the record says what to mend. */
std::string missingReason(const char* path) {
    struct stat status;
    if (path == nullptr || path[0] == '\0') return "no path given";
    // The path may have appeared between the failed test and this one, and errno would then say
    // nothing useful.
    if (::stat(path, &status) == 0) return "it exists now";
    char text[128];
    // Read at once, as any later call may overwrite what the failed stat left in errno.
    const int number = errno;
    // The GNU form returns the text and does not have to place it in the buffer, so the string is
    // made from the returned pointer.
    return std::string(::strerror_r(number, text, sizeof text));
}

// Null and empty text both count as not given.
bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

std::string statusNameApplication(tagEnumStatusCode status) { return QxGetEnumStatusCodeString(status); }

}  // namespace

// Destroys each record and frees the block, then resets pointer and count, so a second call finds
// nothing to do. The setter calls it under the information lock.
void ApplicationInfo::releaseRedundantServers() {
    if (m_redundantServers != nullptr) {
        for (unsigned int i = 0; i < m_redundantServerCount; ++i) m_redundantServers[i].~ApplicationDescriptionStruct();
        QxFreeMemory(m_redundantServers);
    }
    m_redundantServers = nullptr;
    m_redundantServerCount = 0;
}

// Signs with the application's own certificate under the policy named by the URI; the foundation
// stack does the work.
tagEnumStatusCode ApplicationInfo::getApplicationInstanceCertificateSignature(const std::string& securityPolicyUri,
                                                                              OpcUa_SignatureData& signature) {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) {
        // Leaves no earlier content in the caller's record when there is no stack to fill it.
        OpcUa_SignatureData_Clear(&signature);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    return stack->getCertificateSignature(securityPolicyUri, m_instanceCertificate, signature);
}

// The same for a caller that already has a crypto provider and needs no lookup by policy.
tagEnumStatusCode ApplicationInfo::getApplicationInstanceCertificateSignature(OpcUa_CryptoProvider* provider,
                                                                              OpcUa_SignatureData& signature) {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) {
        OpcUa_SignatureData_Clear(&signature);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    return stack->getCertificateSignature(provider, m_instanceCertificate, signature);
}

// Copies the certificates into an array of the stack's allocator, which the caller clears and
// frees. An empty list gives Good with count 0 and null.
tagEnumStatusCode ApplicationInfo::getSignedSoftwareCertificates(int& count,
                                                                 OpcUa_SignedSoftwareCertificate*& certificates) {
    count = 0;
    certificates = nullptr;
    const size_t entries = m_signedSoftwareCertificates.size();
    if (entries == 0) return QxStatus(OpcUa_Good);
    // The limit applies to the size in bytes, which keeps both the 32-bit size and the signed
    // count in range.
    if (entries > 0x7FFFFFFF / sizeof(OpcUa_SignedSoftwareCertificate)) return QxStatus(OpcUa_BadOutOfMemory);
    OpcUa_SignedSoftwareCertificate* array = static_cast<OpcUa_SignedSoftwareCertificate*>(
        OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(entries * sizeof(OpcUa_SignedSoftwareCertificate))));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // All records are initialised before the first is filled, so the cleanup may clear each of
    // them, even those the copy loop never reached.
    for (size_t i = 0; i < entries; ++i) OpcUa_SignedSoftwareCertificate_Initialize(&array[i]);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    // Stops at the first failure. A null entry counts as one and gives BadInternalError.
    for (size_t i = 0; i < entries && !QxStatusIsBad(status); ++i)
        status = m_signedSoftwareCertificates[i] == nullptr ? QxStatus(OpcUa_BadInternalError)
                                                            : m_signedSoftwareCertificates[i]->get(array[i]);
    if (QxStatusIsBad(status)) {
        for (size_t i = 0; i < entries; ++i) OpcUa_SignedSoftwareCertificate_Clear(&array[i]);
        OpcUa_Memory_Free(array);
        return status;
    }
    count = static_cast<int>(entries);
    certificates = array;
    return status;
}

// Checks the locations in a fixed order, reports the first refusal and stores a deep copy only
// when none is refused; otherwise the old configuration stays in force.
tagEnumStatusCode QxApplication::setPkiStoreConfiguration_API(const PkiStoreConfigurationStruct* configuration) {
    if (configuration == nullptr) return invalidArgumentApplication();
    const PkiStoreConfigurationStruct& c = *configuration;
    const char* refusal = nullptr;
    // The location refused, named in the record so that the user sees which folder is missing.
    const char* location = nullptr;
    // Only a null trust list counts as not specified. An empty text falls to the next test, and
    // its record ends with "no path given".
    if (c.m_certificateTrustListLocation == nullptr) {
        refusal = "Certificate trust list location was not specified";
    } else if (!pathExists(c.m_certificateTrustListLocation)) {
        refusal = "Certificate trust list location does not exist";
        location = c.m_certificateTrustListLocation;
    } else if (given(c.m_issuerCertificateListLocation) && !pathExists(c.m_issuerCertificateListLocation)) {
        // The test runs for a given list only, so an optional list that is null or empty passes.
        refusal = "Issuer certificate list location does not exist";
        location = c.m_issuerCertificateListLocation;
    } else if (c.m_revocationCheckOptions != 0 && given(c.m_certificateRevocationListLocation) &&
               !pathExists(c.m_certificateRevocationListLocation)) {
        refusal = "Certificate revocation list must be specified if CRL check is enabled";
        location = c.m_certificateRevocationListLocation;
    } else if (given(c.m_rejectedCertificateLocation) && !pathExists(c.m_rejectedCertificateLocation)) {
        refusal = "Couldn't find the folder for the rejected certificate list.";
        location = c.m_rejectedCertificateLocation;
    }
    if (refusal != nullptr) {
        // A refusal with a location names it together with the system's reason; the one for a null
        // trust list has no location to name.
        logErrorApplication(location != nullptr
                                ? std::string(refusal) + " ('" + location + "'): " + missingReason(location)
                                : refusal);
        return invalidArgumentApplication();
    }
    // The lock is taken only now, so a slow file system does not hold up the readers of the
    // information.
    SyncLock guard(m_infoLock);
    return m_info.m_pkiStoreConfiguration.set(*configuration);
}

tagEnumStatusCode QxApplication::getPkiStoreConfiguration_API(PkiStoreConfigurationStruct* configuration) {
    // The caller gets a deep copy made under the lock and may keep it while the stored
    // configuration changes.
    if (configuration == nullptr) return invalidArgumentApplication();
    SyncLock guard(m_infoLock);
    return configuration->set(m_info.m_pkiStoreConfiguration);
}

namespace {

/* Whether the file of a path setter exists; when it does not, an Error record
 * names what the file was for and the path, so that a start-up mistake says
 * which file is missing. */
bool fileExists(const char* what, const char* path) {
    // The record tells a path that was not given from one at which nothing is found, and adds the
    // system's reason to the second.
    if (pathExists(path)) return true;
    logErrorApplication(std::string(what) + (given(path) ? std::string(" does not exist ('") + path +
                                                               "'): " + missingReason(path)
                                                         : std::string(" was not specified")));
    return false;
}

// Stores the path (null as empty) whether or not it exists; BadInvalidArgument when it does not.
tagEnumStatusCode storePath(NaltoUtil::Sync& lock, std::string& field, const char* what, const char* path) {
    // Tested before the lock is taken, as the file system may be slow.
    const bool exists = fileExists(what, path);
    SyncLock guard(lock);
    field = path != nullptr ? path : "";
    return exists ? goodApplication() : invalidArgumentApplication();
}

}  // namespace

tagEnumStatusCode QxApplication::setDhParamFileLocation_API(const char* path) {
    return storePath(m_infoLock, m_info.m_dhParamFileLocation, "Diffie-Hellman parameter file", path);
}

// Despite its name this only notes the path; the file's content is not read here.
tagEnumStatusCode QxApplication::loadCertificate_API(const char* path) {
    return storePath(m_infoLock, m_info.m_instanceCertificateFile, "Application instance certificate file", path);
}

// startDiscoveryServerRegistration loads this file when it runs, so a new path takes effect with
// the next start of the registration.
tagEnumStatusCode QxApplication::loadDiscoveryServerCertificate_API(const char* path) {
    return storePath(m_infoLock, m_info.m_discoveryServerCertificateFile, "Discovery server certificate file", path);
}

// Path and password are replaced under one lock, so no reader holding it sees the new path with
// the old password. Both are stored even when the file does not exist.
tagEnumStatusCode QxApplication::loadPrivateKey_API(const char* path, const char* password) {
    const bool exists = fileExists("Application private key file", path);
    SyncLock guard(m_infoLock);
    m_info.m_privateKeyFile = path != nullptr ? path : "";
    m_info.m_privateKeyPassword = password != nullptr ? password : "";
    return exists ? goodApplication() : invalidArgumentApplication();
}

// Translates a store configuration into the flags of the PKI library. The caller has to find out
// first whether the revocation list is a file or a folder.
unsigned int QxApplication::getValidationStoreFlags(const PkiStoreConfigurationStruct& c, bool revocationListIsFile) {
    /* Only the documented bits pass: any other bit of these masks would
     * switch the store to behaviour the caller never asked for (skipping the
     * trust list, default locations). */
    const unsigned int options = static_cast<unsigned int>(c.m_revocationCheckOptions) & cCrlCheckOptions;
    unsigned int flags = (c.m_suppressedCertificateChecks & cSuppressibleChecks) | options;
    // The test is for null, not for empty. A separate issuer list is loaded, and at the same time
    // a member of the chain must be trusted, so that an issuer from that list does not count as
    // trusted merely by being in it.
    if (c.m_issuerCertificateListLocation != nullptr)
        flags |= OpcUa_P_PKI_Flag_LoadIssuerList | OpcUa_P_PKI_Flag_RequireTrustedChainMember;
    if (c.m_checkSelfSignedSignature != 0) flags |= OpcUa_P_PKI_Flag_CheckSelfSignedSignature;
    if (c.m_allowProxyCertificates != 0) flags |= OpcUa_P_PKI_Flag_AllowProxyCertificates;
    // Says that the list is a single file; without a revocation check the flag would have nothing
    // to apply to and stays off.
    if (options != 0 && revocationListIsFile) flags |= OpcUa_P_PKI_Flag_RevocationListFile;
    return flags;
}

// Validates a certificate against the configuration given in the call, not the one stored in the
// application. It builds a provider and store for this call alone, validates, compares the URI if
// asked to, and takes everything down again.
tagEnumStatusCode QxApplication::validateCertificate_API(const PkiStoreConfigurationStruct* configuration,
                                                         const ByteStringStruct* certificate,
                                                         const char* applicationUri) {
    if (configuration == nullptr) return invalidArgumentApplication();
    const PkiStoreConfigurationStruct& c = *configuration;
    if (c.m_certificateTrustListLocation == nullptr) {
        logErrorApplication("Certificate trust list location has not been set.");
        return invalidArgumentApplication();
    }
    // Checked early, so that a URI comparison that cannot be made is refused before any store is
    // opened.
    if (c.m_checkUrlMatch != 0 && applicationUri == nullptr) {
        logErrorApplication("No application description given for URL match.");
        return invalidArgumentApplication();
    }
    if (certificate == nullptr || certificate->getData() == nullptr || certificate->getLength() == 0)
        return invalidArgumentApplication();
    // Checked whether or not revocation is enabled, since the location is handed to the store in
    // any case.
    if (c.m_certificateRevocationListLocation != nullptr && !pathExists(c.m_certificateRevocationListLocation)) {
        logErrorApplication("Certificate revocation list location does not exist");
        return invalidArgumentApplication();
    }
    if (!pathExists(c.m_certificateTrustListLocation)) {
        logErrorApplication("Certificate trust list location does not exist");
        return invalidArgumentApplication();
    }
    // Null means that there is no issuer list. An empty text is refused, as stat finds nothing at
    // an empty path.
    if (c.m_issuerCertificateListLocation != nullptr && !pathExists(c.m_issuerCertificateListLocation)) {
        logErrorApplication("Certificate issuer certificates list location does not exist");
        return invalidArgumentApplication();
    }
    const std::string revocation =
        c.m_certificateRevocationListLocation != nullptr ? c.m_certificateRevocationListLocation : "";
    bool revocationListIsFile = false;
    // Only a revocation check needs to know whether the location is a file or a folder; the answer
    // goes into the store's flags.
    if ((static_cast<unsigned int>(c.m_revocationCheckOptions) & cCrlCheckOptions) != 0 &&
        !NaltoUtil::FileSystem::isFileOrDirectory(revocation, revocationListIsFile)) {
        logErrorApplication("Failed to open the revocation list location '" + revocation + "'");
        return invalidArgumentApplication();
    }
    const unsigned int flags = getValidationStoreFlags(c, revocationListIsFile);

    /* The store's configuration refers to texts that live for this call
     * only; the provider and the store never outlive them. */
    const std::string trust = c.m_certificateTrustListLocation;
    const std::string issuers = c.m_issuerCertificateListLocation != nullptr ? c.m_issuerCertificateListLocation : "";
    OpcUa_P_PKI_StoreConfig store;
    // Zeroed as a whole, so the fields that are not set below are null or 0.
    memset(&store, 0, sizeof(store));
    store.PkiType = OpcUa_P_PKI_Type_OpenSSL;
    store.CertificateTrustListLocation = const_cast<char*>(trust.c_str());
    // Null is passed on as null and not as an empty text, which keeps "no list" distinct for the
    // store.
    store.CertificateRevocationListLocation =
        c.m_certificateRevocationListLocation != nullptr ? const_cast<char*>(revocation.c_str()) : nullptr;
    store.IssuerCertificateListLocation =
        c.m_issuerCertificateListLocation != nullptr ? const_cast<char*>(issuers.c_str()) : nullptr;
    store.Flags = flags;

    OpcUa_PKIProvider provider;
    memset(&provider, 0, sizeof(provider));
    // Fills in the provider's functions from the store configuration; the calls below go through
    // them.
    tagEnumStatusCode status = QxStatus(OpcUa_PKIProvider_Create(&store, &provider));
    if (QxStatusIsBad(status)) {
        logErrorApplication("Failed to create PKI provider. " + statusNameApplication(status));
        OpcUa_PKIProvider_Delete(&provider);
        return status;
    }
    OpcUa_ByteString bytes;
    OpcUa_ByteString_Initialize(&bytes);
    // Makes a stack copy of the certificate; each way out from here clears it.
    status = certificate->get(bytes);
    if (QxStatusIsBad(status)) {
        logErrorApplication("Failed to convert certificate. " + statusNameApplication(status));
        OpcUa_ByteString_Clear(&bytes);
        OpcUa_PKIProvider_Delete(&provider);
        return status;
    }
    // Received from the open call and needed by both the validation and the close.
    void* openStore = nullptr;
    status = QxStatus(OpcUa_PKIProvider_OpenCertificateStore(&provider, &openStore));
    if (QxStatusIsBad(status)) {
        logErrorApplication("Failed to open certificate store. " + statusNameApplication(status));
        OpcUa_ByteString_Clear(&bytes);
        OpcUa_PKIProvider_Delete(&provider);
        return status;
    }
    OpcUa_Int32 validationCode = 0;
    status = QxStatus(OpcUa_PKIProvider_ValidateCertificate(&provider, &bytes, openStore, &validationCode));
    // The URI is read through this call's own provider: the application's PKI may not exist yet.
    if (!QxStatusIsBad(status) && c.m_checkUrlMatch != 0)
        status = FoundationStack::matchUrl(provider.ExtractCertificateData, *certificate, applicationUri);
    // Closed whatever the validation said. A failure to close is logged, but the verdict on the
    // certificate is what the caller gets.
    const tagEnumStatusCode closed = QxStatus(OpcUa_PKIProvider_CloseCertificateStore(&provider, &openStore));
    if (QxStatusIsBad(closed))
        logErrorApplication(QxStatusIsBad(status) ? "An error occurred while closing the certificate store for user certificates"
                                       : "An error occurred while closing the certificate store");
    OpcUa_ByteString_Clear(&bytes);
    // Deleted after the store is closed, while the texts that its configuration points to still
    // exist.
    OpcUa_PKIProvider_Delete(&provider);
    return status;
}

// ------------------------------------------------------------ discovery registration

tagEnumStatusCode QxApplication::enableServerRegistration_API(const char* url, const char* securityPolicyUri,
                                                              unsigned int messageSecurityMode, unsigned int refresh) {
    {
        // URL, policy and mode change together under the information lock, released before the
        // registration lock is taken, since the order is registration first.
        SyncLock guard(m_infoLock);
        m_info.m_discoveryServerUrl = url != nullptr ? url : "";
        m_info.m_discoveryServerSecurityPolicyUri = securityPolicyUri != nullptr ? securityPolicyUri : "";
        m_info.m_registrationSecurityMode = messageSecurityMode;
    }
    SyncLock guard(m_registrationLock);
    m_info.m_registrationInterval = refresh;
    // The action keeps its own copy of the refresh time beside the one in the information.
    m_registrationAction.m_refresh = refresh;
    m_info.m_registrationEnabled = true;
    // Before the application has started only the settings are noted. Afterwards the registration
    // begins within this call, and its status is the answer.
    return isStarted() ? startDiscoveryServerRegistration() : goodApplication();
}

// Clears the flag under the registration lock before it removes the action, so a completion that
// arrives afterwards finds registration disabled and does not queue a retry.
tagEnumStatusCode QxApplication::disableServerRegistration_API() {
    SyncLock guard(m_registrationLock);
    m_info.m_registrationEnabled = false;
    return isStarted() ? stopDiscoveryServerRegistration() : goodApplication();
}

// Loads the discovery server's certificate, prepares a client session for the registration and
// puts the action on the scheduler. A failure of the session or the scheduler undoes the enabling.
tagEnumStatusCode QxApplication::startDiscoveryServerRegistration() {
    SyncLock guard(m_registrationLock);
    // With registration disabled the start is only noted; no session is made and nothing is
    // scheduled.
    if (!m_info.m_registrationEnabled) {
        m_info.m_registrationStarted = true;
        return goodApplication();
    }

    std::string certificateFile;
    {
        // The name is copied out, so that the file is read without holding the information lock.
        SyncLock infoGuard(m_infoLock);
        certificateFile = m_info.m_discoveryServerCertificateFile;
    }
    if (!certificateFile.empty()) {
        ByteStringStruct certificate;
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        const tagEnumStatusCode loaded =
            stack.isNull() ? QxStatus(OpcUa_BadOutOfMemory) : stack->loadCertificate(certificate, certificateFile);
        if (QxStatusIsBad(loaded))
            logErrorApplication("Failed to load discovery server certificate from file" + certificateFile + ": " +
                     statusNameApplication(loaded));
        SyncLock infoGuard(m_infoLock);
        // Replaces the certificate of an earlier start, so a file that has changed on disk is
        // taken up when the registration starts again.
        m_info.m_discoveryServerCertificate.set(certificate);
    } else {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSourceApplication, "No Discovery path given");
    }

    tagEnumStatusCode status = goodApplication();
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler == nullptr) status = QxStatus(OpcUa_BadOutOfMemory);
    /* Off the scheduler before its ticks change: an action that is started
     * again while it waits there would otherwise be held twice and run at
     * both times. */
    if (!QxStatusIsBad(status)) scheduler->removeAction(&m_registrationAction);
    const unsigned int now = NaltoUtil::Timer::currentTickCount();
    m_registrationAction.setStartTick(now);
    // Due one tick from now: the first registration goes out right away and does not wait for a
    // refresh interval.
    m_registrationAction.setDueTick(now + 1);

    KwCmnPointer<QxClientSession> session;
    if (!QxStatusIsBad(status)) {
        session = new (std::nothrow) QxClientSession();
        if (session.isNull()) status = QxStatus(OpcUa_BadOutOfMemory);
    }
    // Takes the place of the session of an earlier start; that one lives on only as long as
    // someone else holds it.
    m_registrationSession = session;
    if (!QxStatusIsBad(status)) {
        // The session's lock comes before the information lock, and both are held while the
        // settings are copied across.
        SyncLock sessionGuard(session->getLock());
        SyncLock infoGuard(m_infoLock);
        // The two time-outs are only ever lowered to the registration's limit; a session default
        // that is already shorter stays.
        if (session->getNetworkTimeout_API() > cRegistrationTimeout) session->setNetworkTimeout_API(cRegistrationTimeout);
        if (session->getSessionTimeout_API() > cRegistrationTimeout) session->setSessionTimeout_API(cRegistrationTimeout);
        // From here each step runs only if the one before it succeeded, so status keeps the first
        // failure.
        status = session->setMessageSecurityMode_API(
            static_cast<tagEnumMessageSecurityMode>(m_info.m_registrationSecurityMode));
        if (!QxStatusIsBad(status))
            status = session->setSecurityPolicy_API(m_info.m_discoveryServerSecurityPolicyUri.c_str());
        if (!QxStatusIsBad(status)) status = session->setUrl_API(m_info.m_discoveryServerUrl.c_str());
        // Reads certificates and key straight from the information, which is why that lock must
        // still be held.
        if (!QxStatusIsBad(status)) status = giveOwnCredentials(session.get(), true);
    }
    // Comes last. performRegisterServer needs the registration lock held here, so it cannot go on
    // before the session is in place and the started flag below is set.
    if (!QxStatusIsBad(status)) status = scheduler->addAction(&m_registrationAction);
    if (!QxStatusIsBad(status)) {
        m_info.m_registrationStarted = true;
        return status;
    }
    logErrorApplication("startDiscoveryServerRegistration failed" + statusNameApplication(status));
    m_registrationSession = nullptr;
    // A failed start switches registration off; it has to be enabled again before another start
    // does anything.
    m_info.m_registrationEnabled = false;
    return status;
}

// Takes the action off the scheduler and leaves the session and the flags alone; a request already
// under way is not cancelled here.
tagEnumStatusCode QxApplication::stopDiscoveryServerRegistration() {
    SyncLock guard(m_registrationLock);
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler == nullptr) return QxStatus(OpcUa_BadInternalError);
    return scheduler->removeAction(&m_registrationAction);
}

// Sends one registration through the prepared session and returns when it is queued; the result
// arrives in onRegisterCompleted.
tagEnumStatusCode QxApplication::performRegisterServer() {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceApplication, "Perform server registration.");
    /* The registration lock is held until the registration is queued: the
     * stop clears the started flag under it before it queues the offline
     * registration, so an online one is either queued before that or not
     * at all; never after the offline one. */
    SyncLock guard(m_registrationLock);
    // One request at a time: a second call while the first is outstanding does nothing and answers
    // Good.
    if (m_info.m_registrationInProgress) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceApplication,
                      "Server registration is already running.");
        return goodApplication();
    }
    KwCmnPointer<QxClientSession> session = m_registrationSession;
    // Without a session, or stopped or disabled meanwhile, there is nothing to send.
    if (session.isNull() || !m_info.m_registrationStarted || !m_info.m_registrationEnabled)
        return QxStatus(OpcUa_BadInvalidState);
    // Set before the request is made, because the completion clears it. Set afterwards, it could
    // overwrite a completion that had already run and block all later registrations.
    m_info.m_registrationInProgress = true;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceApplication, "Perform server registration.");
    // The completion acts on the result only when its kind is 1, the number passed here.
    const tagEnumStatusCode status = session->registerServer(this, onRegisterCompleted, nullptr, 1, true);
    // A request that could not be queued is not outstanding, so the flag must not stay set.
    if (QxStatusIsBad(status)) m_info.m_registrationInProgress = false;
    return status;
}

// Ends the outstanding request. A success ends a running series of retries; a failure queues the
// next attempt, unless registration has been stopped or disabled.
void QxApplication::onRegisterCompleted(Refcounted* owner, void*, unsigned int kind, AsyncAgentResponse* response) {
    QxApplication* application = static_cast<QxApplication*>(owner);
    if (application == nullptr) return;
    SyncLock guard(application->m_registrationLock);
    // Cleared for every kind of completion, before the kind is looked at, so that the next
    // registration can go out.
    application->m_info.m_registrationInProgress = false;
    if (kind != 1) return;
    unsigned int interval = application->m_info.m_registrationInterval;
    // Only the local value is raised to the minimum; the stored interval stays, so the record is
    // written again at the next completion.
    if (interval < cMinRegistrationRefresh) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core, cSourceApplication,
                      "Invalid registration refresh: " << interval << ". Correcting to:" << cMinRegistrationRefresh);
        interval = cMinRegistrationRefresh;
    }
    // A completion without a response counts as a failure and is retried.
    const tagEnumStatusCode status =
        response != nullptr ? response->m_status : QxStatus(OpcUa_BadInternalError);
    if (!QxStatusIsBad(status)) {
        // The next failure then starts again with the first retry delay and does not go on
        // doubling.
        application->m_registrationAction.m_retryPending = false;
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceApplication,
                      "Server registration successful.");
        return;
    }
    /* A registration that was disabled while this one was outstanding stays
     * off: retrying would put the action back on the scheduler. */
    if (!application->m_info.m_registrationStarted || !application->m_info.m_registrationEnabled) return;
    logErrorApplication("Error while registering server with discovery server: " + statusNameApplication(status));
    application->rescheduleRegistration(interval);
}

// Queues the next attempt after a failure. The wait starts at cFirstRetryDelay and doubles with
// each further failure until it reaches the refresh interval.
void QxApplication::rescheduleRegistration(unsigned int interval) {
    RegisterScheduledAction& action = m_registrationAction;
    unsigned int delay = RegisterScheduledAction::cFirstRetryDelay;
    if (!action.m_retryPending) {
        action.m_retryPending = true;
    } else {
        // Doubled in 64 bits: a last delay of 3,000,000,000 gives 6,000,000,000, where 32 bits
        // would wrap to 1,705,032,704 and pass as a shorter wait.
        const unsigned long long doubled = 2ull * action.m_lastRetryDelay;
        // With a last delay of 20000 and an interval of 30000, the doubled 40000 is cut to 30000.
        delay = doubled < interval ? static_cast<unsigned int>(doubled) : interval;
    }
    delay = registrationPeriod(delay);
    // The delay is noted after registrationPeriod has had its say, so the next doubling starts
    // from the wait actually used.
    action.m_lastRetryDelay = delay;
    Scheduler::Ref scheduler = Scheduler::acquire();
    tagEnumStatusCode status = QxStatus(OpcUa_BadOutOfMemory);
    if (scheduler != nullptr) {
        // Removed before its ticks change, as in the start, so that the action is never queued
        // twice.
        scheduler->removeAction(&action);
        const unsigned int now = NaltoUtil::Timer::currentTickCount();
        action.setStartTick(now);
        action.setDueTick(now + delay);
        status = scheduler->addAction(&action);
    }
    // Nothing retries the scheduling itself, which is why this is logged as fatal.
    if (QxStatusIsBad(status)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core, cSourceApplication,
                      "Failed to reschedule server registration action: " << statusNameApplication(status));
        return;
    }
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceApplication,
                  "Rescheduling registration after: " << delay);
}

// Replaces the discovery URLs of a description with those of the open endpoints, each adapted to
// the URL that the client used.
tagEnumStatusCode QxApplication::setDiscoveryEndpoints(const OpcUa_String* requestUrl,
                                                       OpcUa_ApplicationDescription* description) {
    if (description == nullptr) return invalidArgumentApplication();
    const std::vector<std::string> endpoints = getOpenEndpointUrls();
    // Without an open endpoint the description keeps the URLs it has.
    if (endpoints.empty()) return goodApplication();
    if (endpoints.size() > 0x7FFFFFFF / sizeof(OpcUa_String)) return QxStatus(OpcUa_BadOutOfMemory);
    OpcUa_String* urls = static_cast<OpcUa_String*>(
        OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(endpoints.size() * sizeof(OpcUa_String))));
    if (urls == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // Initialised before they are handed to the description, so its owner can clear it even if a
    // later step fails half way.
    for (size_t i = 0; i < endpoints.size(); ++i) OpcUa_String_Initialize(&urls[i]);
    // The description's earlier URLs are replaced, not leaked.
    if (description->DiscoveryUrls != nullptr) {
        for (OpcUa_Int32 i = 0; i < description->NoOfDiscoveryUrls; ++i)
            OpcUa_String_Clear(&description->DiscoveryUrls[i]);
        OpcUa_Memory_Free(description->DiscoveryUrls);
    }
    // The description owns the array from here on. The error returns below therefore free nothing.
    description->DiscoveryUrls = urls;
    description->NoOfDiscoveryUrls = static_cast<OpcUa_Int32>(endpoints.size());

    std::string request;
    const bool hasRequest = requestUrl != nullptr && !OpcUa_String_IsNull(requestUrl);
    // Copied by length, as a stack string need not end with a zero.
    if (hasRequest) request.assign(OpcUa_String_GetRawString(requestUrl), OpcUa_String_StrLen(requestUrl));
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < endpoints.size(); ++i) {
        std::string url;
        // Without a request URL null is passed, so the stack has only the endpoint's own URL to
        // work from.
        tagEnumStatusCode status = stack->patchHostInURL(hasRequest ? request.c_str() : nullptr, endpoints[i], url);
        if (!QxStatusIsBad(status)) status = QxStatus(OpcUa_String_AttachCopy(&urls[i], url.c_str()));
        if (QxStatusIsBad(status)) return status;
    }
    return goodApplication();
}

std::vector<std::string> QxApplication::getOpenEndpointUrls() {
    /* The URLs are read after the registry's lock is released: an endpoint's
     * own lock and the registry's are never held together (a closing
     * endpoint leaves the registry while a FindServers reads the URLs). */
    std::vector<KwCmnPointer<QxServerEndpoint>> endpoints;
    {
        SyncLock guard(m_endpointLock);
        // The copied references keep the endpoints alive after the lock is released, even if one
        // is closed meanwhile.
        endpoints.reserve(m_openEndpoints.size());
        for (const auto& entry : m_openEndpoints) endpoints.push_back(entry.second);
    }
    std::vector<std::string> urls;
    urls.reserve(endpoints.size());
    for (const KwCmnPointer<QxServerEndpoint>& endpoint : endpoints) urls.push_back(endpoint->getUrl_API());
    return urls;
}

// Answers a counted reference, so the session stays usable for the caller when a new start
// replaces it.
KwCmnPointer<QxClientSession> QxApplication::getRegistrationSession() {
    SyncLock guard(m_registrationLock);
    return m_registrationSession;
}

// Enabled is what the user asked for; isRegistrationStarted tells whether the start has been
// carried out. performRegisterServer requires both.
bool QxApplication::isRegistrationEnabled() {
    SyncLock guard(m_registrationLock);
    return m_info.m_registrationEnabled;
}

bool QxApplication::isRegistrationStarted() {
    SyncLock guard(m_registrationLock);
    return m_info.m_registrationStarted;
}

bool QxApplication::isRegistrationInProgress() {
    SyncLock guard(m_registrationLock);
    return m_info.m_registrationInProgress;
}

// Answers the interval as it was set, even if it is below the minimum that the completion works
// with.
unsigned int QxApplication::getRegistrationInterval() {
    SyncLock guard(m_registrationLock);
    return m_info.m_registrationInterval;
}

// ------------------------------------------------------------ redundancy

namespace {
// The highest mode accepted, compared after a cast to unsigned.
constexpr unsigned int cMaxRedundancyMode = 4;  // Transparent; HotAndMirrored (5) is refused
constexpr int cApplicationTypeServer = 0;
constexpr int cApplicationTypeClientAndServer = 2;

// count records constructed in zero-filled memory of the installed allocator; null when it fails.
ApplicationDescriptionStruct* newDescriptions(unsigned int count) {
    void* memory = QxAllocateMemoryInitialized(static_cast<size_t>(count) * sizeof(ApplicationDescriptionStruct));
    if (memory == nullptr) return nullptr;
    ApplicationDescriptionStruct* records = static_cast<ApplicationDescriptionStruct*>(memory);
    // The block is raw memory, so each record is constructed in place; it must be destroyed by
    // hand as well, which deleteDescriptions does.
    for (unsigned int i = 0; i < count; ++i) new (&records[i]) ApplicationDescriptionStruct();
    return records;
}

// Needs the same count as newDescriptions, since all of the records are constructed there at once.
void deleteDescriptions(ApplicationDescriptionStruct* records, unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) records[i].~ApplicationDescriptionStruct();
    QxFreeMemory(records);
}
}  // namespace

// Stores the mode first and then shows it in the address space. If the second step fails its
// status is returned, but the stored mode stays.
tagEnumStatusCode QxApplication::setRedundancyMode_API(tagEnumRedundancySupport mode) {
    // The cast sends negative values to the top of the range: -1 becomes 4,294,967,295 and is
    // refused like 5.
    if (static_cast<unsigned int>(mode) > cMaxRedundancyMode) return invalidArgumentApplication();
    {
        SyncLock guard(m_infoLock);
        m_info.m_redundancyMode = static_cast<unsigned int>(mode);
    }
    const tagEnumStatusCode status = updateRedundancyConfiguration();
    if (QxStatusIsBad(status))
        logErrorApplication("Failed to update the redundancy mode in the address space: " + statusNameApplication(status));
    return status;
}

tagEnumRedundancySupport QxApplication::getRedundancyMode_API() {
    SyncLock guard(m_infoLock);
    return static_cast<tagEnumRedundancySupport>(m_info.m_redundancyMode);
}

// Replaces the list of redundant servers by deep copies and updates the address space. The caller
// keeps its own descriptions.
tagEnumStatusCode QxApplication::setRedundantServerArray_API(unsigned int count,
                                                             const ApplicationDescriptionStruct* const* descriptions) {
    if (count > 0 && descriptions == nullptr) return invalidArgumentApplication();
    // All pointers are checked before the stored list is touched, so a bad argument leaves it as
    // it was.
    for (unsigned int i = 0; i < count; ++i)
        if (descriptions[i] == nullptr) return invalidArgumentApplication();
    {
        SyncLock guard(m_infoLock);
        // The old list goes before the new one is built. If a copy fails, the application is left
        // with an empty list, and the given descriptions must not be the stored records
        // themselves.
        m_info.releaseRedundantServers();
        if (count > 0) {
            ApplicationDescriptionStruct* records = newDescriptions(count);
            if (records == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
            for (unsigned int i = 0; i < count; ++i) {
                const tagEnumStatusCode copied = records[i].set(*descriptions[i]);
                if (QxStatusIsBad(copied)) {
                    // The whole count is passed, because all records are constructed even when
                    // only some have been filled.
                    deleteDescriptions(records, count);
                    return copied;
                }
            }
            m_info.m_redundantServers = records;
            m_info.m_redundantServerCount = count;
        }
    }
    const tagEnumStatusCode status = updateRedundancyConfiguration();
    if (QxStatusIsBad(status))
        logErrorApplication("Failed to update the redundant server array in the address space: " + statusNameApplication(status));
    return status;
}

// On Good the caller owns the array and must destroy its records and free the block. The outputs
// are reset first, so an empty list or a failed copy gives 0 and null.
tagEnumStatusCode QxApplication::getRedundantServerArray_API(unsigned int* count,
                                                             ApplicationDescriptionStruct** descriptions) {
    if (count == nullptr || descriptions == nullptr) return invalidArgumentApplication();
    *count = 0;
    *descriptions = nullptr;
    SyncLock guard(m_infoLock);
    const unsigned int stored = m_info.m_redundantServerCount;
    if (stored == 0) return goodApplication();
    ApplicationDescriptionStruct* records = newDescriptions(stored);
    if (records == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (unsigned int i = 0; i < stored; ++i) {
        // Each description is copied deeply under the lock, so the answer does not depend on the
        // stored list afterwards.
        const tagEnumStatusCode copied = records[i].set(m_info.m_redundantServers[i]);
        if (QxStatusIsBad(copied)) {
            deleteDescriptions(records, stored);
            return copied;
        }
    }
    *count = stored;
    *descriptions = records;
    return goodApplication();
}

// Brings mode and server list into the address space of a started server. For a client, or before
// the start, there is nothing to update and the answer is Good.
tagEnumStatusCode QxApplication::updateRedundancyConfiguration() {
    SyncLock guard(m_infoLock);
    const int type = m_info.m_description.m_applicationType;
    // isStarted takes the application lock inside the information lock, which is the permitted
    // order.
    if (!isStarted() || (type != cApplicationTypeServer && type != cApplicationTypeClientAndServer)) return goodApplication();
    // Holds pointers into the stored descriptions, valid only while the information lock is held;
    // the call into the root is made under it.
    std::vector<const char*> uris;
    uris.reserve(m_info.m_redundantServerCount);
    for (unsigned int i = 0; i < m_info.m_redundantServerCount; ++i)
        uris.push_back(m_info.m_redundantServers[i].m_applicationUri);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    return root->setServerRedundancyConfiguration(static_cast<tagEnumRedundancySupport>(m_info.m_redundancyMode),
                                                  m_info.m_redundantServerCount, uris.empty() ? nullptr : uris.data());
}

// ------------------------------------------------------------ endpoint and session registries

namespace {

// The application type of a client only (the server types are above).
constexpr int cApplicationTypeClient = 1;

// An array of the entries' addresses from the installed allocator, one reference each.
template <class T>
tagEnumStatusCode ListObjects(const std::vector<KwCmnPointer<T>>& list, unsigned int* count, void*** objects) {
    *count = 0;
    *objects = nullptr;
    // An empty list is no error: count 0, null and Good.
    if (list.empty()) return goodApplication();
    // The allocator takes a 32-bit size; with pointers of 8 bytes this allows 536,870,911 entries.
    if (list.size() > 0xFFFFFFFFu / sizeof(void*)) return QxStatus(OpcUa_BadOutOfMemory);
    void** array = static_cast<void**>(QxAllocateMemory(static_cast<unsigned int>(list.size() * sizeof(void*))));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < list.size(); ++i) {
        // The array carries plain addresses, so each gets a reference of its own. The caller has
        // to release every object as well as free the array.
        list[i]->addRef();
        array[i] = static_cast<void*>(list[i].get());
    }
    *count = static_cast<unsigned int>(list.size());
    *objects = array;
    return goodApplication();
}

}  // namespace

// A deep copy under the lock, so the caller can read it while the description is changed
// elsewhere.
tagEnumStatusCode QxApplication::getDescription(ApplicationDescriptionStruct& description) {
    SyncLock guard(m_infoLock);
    return description.set(m_info.m_description);
}

tagEnumStatusCode QxApplication::getInstanceCertificate(ByteStringStruct& certificate) {
    SyncLock guard(m_infoLock);
    return certificate.set(m_info.m_instanceCertificate);
}

// Both names are read under one lock, so they belong to the same state of the settings.
void QxApplication::getCertificateFiles(std::string& certificateFile, std::string& privateKeyFile) {
    SyncLock guard(m_infoLock);
    certificateFile = m_info.m_instanceCertificateFile;
    privateKeyFile = m_info.m_privateKeyFile;
}

// Gives the caller its own copy of the private key. The target is cleared first and must therefore
// be an initialised key; without a key of its own the application answers BadInvalidState.
tagEnumStatusCode QxApplication::copyPrivateKey(OpcUa_Key& key) {
    OpcUa_Key_Clear(&key);
    SyncLock guard(m_infoLock);
    const OpcUa_Key& own = m_info.m_privateKey;
    if (own.Key.Data == nullptr || own.Key.Length <= 0) return QxStatus(OpcUa_BadInvalidState);
    // Taken from the stack's allocator, because the caller gives the bytes back with
    // OpcUa_Key_Clear.
    key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(own.Key.Length)));
    if (key.Key.Data == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(key.Key.Data, own.Key.Data, static_cast<size_t>(own.Key.Length));
    // Set only when the bytes are in place, so a failed allocation leaves the target an empty key.
    key.Key.Length = own.Key.Length;
    key.Type = own.Type;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxApplication::setInstanceCertificate(const ByteStringStruct& certificate) {
    SyncLock guard(m_infoLock);
    return m_info.m_instanceCertificate.set(certificate);
}

// Only switches the flag that isStarted reports; starting and stopping are done elsewhere.
void QxApplication::setStarted(bool started) {
    SyncLock guard(m_applicationLock);
    m_started = started;
}

// The type is read under the information lock, which is released before addEndpoint takes the
// application lock. An application that is only a client has no endpoints and is refused, even
// before the pointer is checked.
tagEnumStatusCode QxApplication::addEndpoint_API(QxServerEndpoint* endpoint) {
    int applicationType;
    {
        SyncLock guard(m_infoLock);
        applicationType = m_info.m_description.m_applicationType;
    }
    if (applicationType == cApplicationTypeClient) return QxStatus(OpcUa_BadInvalidState);
    if (endpoint == nullptr) return invalidArgumentApplication();
    return addEndpoint(endpoint);
}

tagEnumStatusCode QxApplication::addEndpoint(QxServerEndpoint* endpoint) {
    {
        SyncLock guard(m_applicationLock);
        // The endpoint's address is the key, so adding the same one twice is refused.
        if (!m_endpoints.insert(std::make_pair(endpoint, KwCmnPointer<QxServerEndpoint>(endpoint))).second)
            return invalidArgumentApplication();
    }
    // Reached only by the call whose insert succeeded, so each entry is registered once;
    // removeEndpoint undoes it.
    endpoint->registerApiObject();
    return goodApplication();
}

// Answers an array of endpoints with one reference each, which the caller releases along with the
// array.
tagEnumStatusCode QxApplication::getEndpoints_API(unsigned int* count, void*** endpoints) {
    if (count == nullptr || endpoints == nullptr) return invalidArgumentApplication();
    std::vector<KwCmnPointer<QxServerEndpoint>> list;
    // Declared after the list, so the lock is released before the list gives up its references.
    SyncLock guard(m_applicationLock);
    list.reserve(m_endpoints.size());
    for (const auto& entry : m_endpoints) list.push_back(entry.second);
    return ListObjects(list, count, endpoints);
}

tagEnumStatusCode QxApplication::removeEndpoint_API(QxServerEndpoint* endpoint) {
    if (endpoint == nullptr) return invalidArgumentApplication();
    return removeEndpoint(endpoint);
}

// Takes the endpoint out of the registry, closes it and ends its registration. One that is not in
// the registry is refused.
tagEnumStatusCode QxApplication::removeEndpoint(QxServerEndpoint* endpoint) {
    // Held until the end: the map's reference may have been the last one.
    KwCmnPointer<QxServerEndpoint> held;
    {
        SyncLock guard(m_applicationLock);
        const auto entry = m_endpoints.find(endpoint);
        if (entry == m_endpoints.end()) return invalidArgumentApplication();
        held = entry->second;
        // Erased before the close, so when two threads remove the same endpoint only one gets to
        // close it.
        m_endpoints.erase(entry);
    }
    // Done without the application lock, on the reference held above.
    held->close();
    held->unregisterApiObject();
    return goodApplication();
}

// Enters an endpoint among the open ones under its handle. One that the application does not know
// yet is added to the general registry first.
tagEnumStatusCode QxApplication::addOpenEndpoint(QxServerEndpoint* endpoint) {
    if (endpoint == nullptr) return invalidArgumentApplication();
    // Read before the locks, so that the endpoint is not called while the registry's lock is held.
    void* const handle = endpoint->getEndpointHandle();
    bool known;
    {
        SyncLock guard(m_applicationLock);
        known = m_endpoints.find(endpoint) != m_endpoints.end();
    }
    // A refused add means another thread entered it meanwhile: it is known now.
    const bool addedHere = !known && !QxStatusIsBad(addEndpoint(endpoint));
    bool entered;
    {
        SyncLock guard(m_endpointLock);
        entered = m_openEndpoints.insert(std::make_pair(handle, KwCmnPointer<QxServerEndpoint>(endpoint))).second;
        // Published under the same lock as the change, so the lock-free table receives the states
        // in the order in which they arose.
        if (entered) m_openEndpointTable.publish(m_openEndpoints);
    }
    if (entered) return goodApplication();
    // Undone only if this call added the endpoint; one that was known before stays in the registry
    // although its handle is taken.
    if (addedHere) removeEndpoint(endpoint);
    return invalidArgumentApplication();
}

void QxApplication::removeOpenEndpoint(QxServerEndpoint* endpoint) {
    if (endpoint == nullptr) return;
    void* const handle = endpoint->getEndpointHandle();
    KwCmnPointer<QxServerEndpoint> dropped;
    {
        SyncLock guard(m_endpointLock);
        const auto entry = m_openEndpoints.find(handle);
        // An endpoint refused for a taken handle must not take the holder's entry away.
        if (entry == m_openEndpoints.end() || entry->second.get() != endpoint) return;
        // Keeps the endpoint alive past the erase, so that its destructor cannot run under the
        // registry's lock.
        dropped = entry->second;
        m_openEndpoints.erase(entry);
        // No reader of the table can still reach the endpoint once this returns.
        m_openEndpointTable.publish(m_openEndpoints);
    }
    // The reference goes outside the lock.
}

// Asks the lock-free table first and the map under its lock only if the table has no answer. An
// unknown handle gives a null pointer.
KwCmnPointer<QxServerEndpoint> QxApplication::getOpenEndpoint(void* handle) {
    KwCmnPointer<QxServerEndpoint> found;
    if (m_openEndpointTable.find(handle, found)) return found;
    SyncLock guard(m_endpointLock);
    const auto entry = m_openEndpoints.find(handle);
    return entry != m_openEndpoints.end() ? entry->second : KwCmnPointer<QxServerEndpoint>();
}

std::map<void*, KwCmnPointer<QxServerEndpoint>> QxApplication::getOpenEndpoints() {
    SyncLock guard(m_endpointLock);
    // A copy with references of its own, which the caller can walk through without the lock.
    return m_openEndpoints;
}

void QxApplication::closeAllEndpoints() {
    // A copy taken under the lock: endpoints may be added and removed meanwhile.
    std::vector<KwCmnPointer<QxServerEndpoint>> endpoints;
    {
        SyncLock guard(m_applicationLock);
        endpoints.reserve(m_endpoints.size());
        for (const auto& entry : m_endpoints) endpoints.push_back(entry.second);
    }
    for (const KwCmnPointer<QxServerEndpoint>& endpoint : endpoints) {
        // An endpoint that is not open is skipped. Closed ones stay in the registry; only
        // removeEndpoint takes them out.
        if (!endpoint->getIsOpen_API()) continue;
        // A failed close is logged and the loop goes on, so one endpoint cannot keep the others
        // open.
        if (static_cast<unsigned int>(endpoint->close_API()) != OpcUa_Good)
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceApplication,
                          "An error occurred when closing endpoint");
    }
}

// Enters a client session, which only a client or a combined client and server may have.
tagEnumStatusCode QxApplication::addSession_API(QxClientSession* session) {
    /* The type is read first: the information lock comes before the lifetime
     * and the application lock, never after them. */
    int applicationType;
    {
        SyncLock info(m_infoLock);
        applicationType = m_info.m_description.m_applicationType;
    }
    SyncLock lifetime(s_LifeTimeSemaphore);
    SyncLock guard(m_applicationLock);
    if (applicationType != cApplicationTypeClient && applicationType != cApplicationTypeClientAndServer)
        return QxStatus(OpcUa_BadInvalidState);
    // The check and the entry below share one hold of the lock, so the same session cannot be
    // entered twice at once. hasSession takes the lock again on the same thread, so it has to stay
    // recursive.
    if (hasSession(session)) return QxStatus(OpcUa_BadEntryExists);
    if (session == nullptr) return invalidArgumentApplication();
    m_clientSessions.push_back(KwCmnPointer<QxClientSession>(session));
    // Paired with unregisterApiObject in removeSession_API.
    session->registerApiObject();
    return goodApplication();
}

// Disconnects the session, waits until its pending actions are done and only then takes it out of
// the registry. The call can therefore block for as long as an action runs.
tagEnumStatusCode QxApplication::removeSession_API(QxClientSession* session) {
    if (session == nullptr) return invalidArgumentApplication();
    if (session->getTargetState() == QxClientSession::SessionStateConnected) session->disconnect_API();

    NaltoUtil::Event done;
    done.create(false, false);
    session->waitForPendingActions(&done);
    // The first wait has a limit only so that a slow session is mentioned in the log.
    if (!done.waitFor(m_pendingActionsTimeout.load(relaxed))) {
        char address[32];
        snprintf(address, sizeof(address), "%p", static_cast<void*>(session));
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceApplication,
                      "Session " << session->getName() << " (" << address
                                 << ") Pending actions did not complete within timeout");
        // Waits on without a limit: the event lives on this stack, and the session may still
        // signal it as long as an action is pending.
        done.waitFor(NaltoUtil::Event::Infinite);
    }

    // Keeps the session alive after its entry is erased, as that may have held the last reference.
    KwCmnPointer<QxClientSession> held;
    {
        SyncLock guard(m_applicationLock);
        for (auto entry = m_clientSessions.begin(); entry != m_clientSessions.end(); ++entry) {
            if (entry->get() != session) continue;
            held = *entry;
            m_clientSessions.erase(entry);
            break;
        }
    }
    // Not in the registry, or taken out by another thread during the wait.
    if (held.isNull()) return invalidArgumentApplication();
    // Runs outside the application lock.
    held->clear();
    held->unregisterApiObject();
    return goodApplication();
}

tagEnumStatusCode QxApplication::getSessions_API(unsigned int* count, void*** sessions) {
    if (count == nullptr || sessions == nullptr) return invalidArgumentApplication();
    SyncLock guard(m_applicationLock);
    // The references are added under the lock, so no session can go away between being listed and
    // being counted.
    return ListObjects(m_clientSessions, count, sessions);
}

// Compares addresses only and does not look into the session, so null is allowed and is not found.
bool QxApplication::hasSession(const QxClientSession* session) {
    SyncLock guard(m_applicationLock);
    for (const KwCmnPointer<QxClientSession>& entry : m_clientSessions)
        if (entry.get() == session) return true;
    return false;
}

// Has no check of the application type, unlike addSession_API; null and a session already entered
// are refused.
tagEnumStatusCode QxApplication::addRedundantSession_API(QxClientRedundantSession* session) {
    if (session == nullptr) return invalidArgumentApplication();
    // The same order of locks as in addSession_API: lifetime before application.
    SyncLock lifetime(s_LifeTimeSemaphore);
    SyncLock guard(m_applicationLock);
    if (hasRedundantSession(session)) return QxStatus(OpcUa_BadEntryExists);
    m_redundantSessions.push_back(KwCmnPointer<QxClientRedundantSession>(session));
    session->registerApiObject();
    return goodApplication();
}

// Disconnects, takes the entry out under the lock and clears the session outside it. Unlike
// removeSession_API it does not wait for pending actions itself.
tagEnumStatusCode QxApplication::removeRedundantSession_API(QxClientRedundantSession* session) {
    if (session == nullptr) return invalidArgumentApplication();
    if (session->getTargetState_API() == QxClientRedundantSession::SessionStateConnected) session->disconnect_API();
    KwCmnPointer<QxClientRedundantSession> held;
    {
        SyncLock guard(m_applicationLock);
        for (auto entry = m_redundantSessions.begin(); entry != m_redundantSessions.end(); ++entry) {
            if (entry->get() != session) continue;
            held = *entry;
            m_redundantSessions.erase(entry);
            break;
        }
    }
    // Of two threads that remove the same session, the second ends here.
    if (held.isNull()) return invalidArgumentApplication();
    held->clear();
    held->unregisterApiObject();
    return goodApplication();
}

tagEnumStatusCode QxApplication::getRedundantSessions_API(unsigned int* count, void*** sessions) {
    if (count == nullptr || sessions == nullptr) return invalidArgumentApplication();
    SyncLock guard(m_applicationLock);
    return ListObjects(m_redundantSessions, count, sessions);
}

bool QxApplication::hasRedundantSession(const QxClientRedundantSession* session) {
    SyncLock guard(m_applicationLock);
    for (const KwCmnPointer<QxClientRedundantSession>& entry : m_redundantSessions)
        if (entry.get() == session) return true;
    return false;
}

// ------------------------------------------------------------ preferred locales

namespace {

// The number of the LocaleIdArray variable under ServerCapabilities in the OPC UA standard.
constexpr unsigned int cLocaleIdArrayNodeId = 2271;

// Without a text manager the list is empty. The methods below read the locales through this
// helper, so they share one source.
std::vector<std::string> DefaultLocales() {
    std::vector<std::string> locales;
    QxLocalizedTextManager* manager = QxLocalizedTextManager::instance();
    if (manager != nullptr) manager->getDefaultLocales(locales);
    return locales;
}

}  // namespace

tagEnumStatusCode ApplicationInfo::getPreferredLocales(OpcUa_String*& strings, int& count) const {
    const std::vector<std::string> locales = DefaultLocales();
    OpcUa_String* array = nullptr;
    if (locales.size() <= 0x7FFFFFFFu / sizeof(OpcUa_String))
        array = static_cast<OpcUa_String*>(
            OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(locales.size() * sizeof(OpcUa_String))));
    if (array == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ApplicationInfo",
                      "Failed to init locale IDs array");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    count = 0;
    for (const std::string& locale : locales) {
        // count is both the index being filled and the number of finished strings.
        OpcUa_String* target = &array[count];
        OpcUa_String_Initialize(target);
        const OpcUa_StatusCode status = OpcUa_String_AttachToString(
            const_cast<OpcUa_StringA>(locale.c_str()), static_cast<OpcUa_UInt32>(locale.size()), 0, OpcUa_True,
            OpcUa_True, target);
        if (OpcUa_IsBad(status)) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ApplicationInfo",
                          "Failed to set localeId string: " << QxGetEnumStatusCodeString(QxStatus(status)));
            // The bound includes the string whose attach failed; it has been initialised and can
            // be cleared.
            for (int i = 0; i <= count; ++i) OpcUa_String_Clear(&array[i]);
            OpcUa_Memory_Free(array);
            count = 0;
            return QxStatus(status);
        }
        ++count;
    }
    strings = array;
    return goodApplication();
}

// Hands the list to the text manager and shows it in the server's address space. A null entry
// becomes an empty locale.
tagEnumStatusCode QxApplication::setPreferredLocales_API(unsigned int count, const char* const* locales) {
    if (locales == nullptr && count > 0) return invalidArgumentApplication();
    // No reservation up front: a wrong count must not ask for memory it never fills.
    std::vector<std::string> list;
    for (unsigned int i = 0; i < count; ++i) list.push_back(locales[i] != nullptr ? locales[i] : "");
    // Held across both steps, so the variable is written with the list just set and not with that
    // of another caller.
    SyncLock guard(m_infoLock);
    QxLocalizedTextManager* manager = QxLocalizedTextManager::instance();
    if (manager != nullptr) manager->setDefaultLocales(list);
    // Its result is not passed on: the locales are in force even when the variable cannot show
    // them.
    updatePreferredLocalesVariable();
    return goodApplication();
}

std::vector<std::string> QxApplication::getPreferredLocales() const {
    // Locking changes the lock object, so the const method has to cast the constness away.
    SyncLock guard(const_cast<NaltoUtil::Sync&>(m_infoLock));
    return DefaultLocales();
}

// Copies the locales into separate blocks of the installed allocator; the caller frees each text
// and then the array.
tagEnumStatusCode QxApplication::getPreferredLocales_API(unsigned int* count, char*** locales) {
    if (count == nullptr || locales == nullptr) return invalidArgumentApplication();
    SyncLock guard(m_infoLock);
    const std::vector<std::string> list = DefaultLocales();
    *count = static_cast<unsigned int>(list.size());
    *locales = nullptr;
    // An empty list gives count 0, a null array and Good.
    if (list.empty()) return goodApplication();
    if (list.size() > 0xFFFFFFFFu / sizeof(char*)) return QxStatus(OpcUa_BadOutOfMemory);
    char** array = static_cast<char**>(QxAllocateMemory(static_cast<unsigned int>(list.size() * sizeof(char*))));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < list.size(); ++i) {
        char* copy = list[i].size() < 0xFFFFFFFFu
                         ? static_cast<char*>(QxAllocateMemory(static_cast<unsigned int>(list[i].size() + 1)))
                         : nullptr;
        if (copy == nullptr) {
            // Only the first i texts exist at this point; they are freed before the array that
            // holds their addresses.
            for (size_t j = 0; j < i; ++j) QxFreeMemory(array[j]);
            QxFreeMemory(array);
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        // The terminating zero is copied as well: "en-US" has five characters and takes six bytes.
        memcpy(copy, list[i].c_str(), list[i].size() + 1);
        array[i] = copy;
    }
    *locales = array;
    return goodApplication();
}

// Writes the locales to the LocaleIdArray variable of a started server. Where there is no server,
// root or node to show them, the answer is Good.
tagEnumStatusCode QxApplication::updatePreferredLocalesVariable() {
    SyncLock guard(m_infoLock);
    const int applicationType = m_info.m_description.m_applicationType;
    if (!isStarted() ||
        (applicationType != cApplicationTypeServer && applicationType != cApplicationTypeClientAndServer))
        return goodApplication();
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return goodApplication();
    const NodeIdStruct nodeId(static_cast<tagEnumNumericNodeId>(cLocaleIdArrayNodeId));
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&nodeId);
    if (node.isNull()) return goodApplication();
    // Class 2 is Variable. The cast then checks that the object really is one, and a mismatch is
    // reported as BadUnexpectedError.
    QxServerVariable* variable = node->getNodeClass_API() == 2 ? dynamic_cast<QxServerVariable*>(node.get()) : nullptr;
    if (variable == nullptr) return QxStatus(OpcUa_BadUnexpectedError);
    DataValueStruct value;
    value.m_statusCode = goodApplication();
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    // Both timestamps come from a single reading of the clock and are therefore equal.
    value.m_serverTimestamp = value.m_sourceTimestamp;
    value.m_sourcePicoseconds = 0;
    value.m_serverPicoseconds = 0;
    value.m_value.setStringArray(DefaultLocales());
    variable->setDataValue_API(&value);
    return goodApplication();
}

// Hands the application's certificate and private key to a session, on request with the discovery
// server's certificate as well. It takes no lock itself: the caller holds the information lock, as
// the start of the registration does.
tagEnumStatusCode QxApplication::giveOwnCredentials(QxClientSession* session, bool withDiscoveryServerCertificate) {
    tagEnumStatusCode status =
        session->setClientCertificate(m_info.m_instanceCertificate.getLength(), m_info.m_instanceCertificate.getData());
    if (!QxStatusIsBad(status) && withDiscoveryServerCertificate)
        status = session->setServerCertificate_API(m_info.m_discoveryServerCertificate.getLength(),
                                                   m_info.m_discoveryServerCertificate.getData());
    if (!QxStatusIsBad(status)) {
        const OpcUa_ByteString& key = m_info.m_privateKey.Key;
        // The stack's length is signed; anything not above zero is passed as 0, so a negative
        // number cannot turn into a huge unsigned one.
        status = session->setClientPrivateKey(key.Length > 0 ? static_cast<unsigned int>(key.Length) : 0, key.Data);
    }
    return status;
}
