#include "qxapplication.h"

#include <stdio.h>
#include <string.h>

#include <type_traits>

#include "core/application/qxlocalizedtextmanager.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientsession.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "opcua_memory.h"
#include "ostrik_version.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

namespace {

const char* const cSource = "QxApplication";

// The ServerCapabilities variables of the continuation point limits.
constexpr unsigned int cMaxBrowseContinuationPointsNodeId = 2735;
constexpr unsigned int cMaxQueryContinuationPointsNodeId = 2736;
constexpr unsigned int cMaxHistoryContinuationPointsNodeId = 2737;

constexpr std::memory_order relaxed = std::memory_order_relaxed;

tagEnumStatusCode good() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode invalidArgument() { return QxStatus(OpcUa_BadInvalidArgument); }

}  // namespace

KwCmnPointer<QxApplication> QxApplication::m_instance;

ApplicationInfo::~ApplicationInfo() { OpcUa_Key_Clear(&m_privateKey); }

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
}

QxApplication::QxApplication() : ApiObject(nullptr) { init(); }

QxApplication::~QxApplication() {}

KwCmnPointer<QxApplication> QxApplication::instance() {
    if (m_instance.isNull()) m_instance = new QxApplication();
    return m_instance;
}

void QxApplication::init() {
    SyncLock infoGuard(m_infoLock);
    SyncLock applicationGuard(m_applicationLock);

    m_initialized.store(false, relaxed);
    m_enableAuditEvents.store(false, relaxed);
    // The trace lives at least as long as the application.
    m_trace = QxTrace::getInstance();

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
    m_maxBrowseContinuationPoints.store(cMaxBrowseContinuationPoints, relaxed);
    m_maxHistoryContinuationPoints.store(cMaxHistoryContinuationPoints, relaxed);
    m_maxQueryContinuationPoints.store(cMaxQueryContinuationPoints, relaxed);
    m_defaultDiagnosticsUpdateInterval = cDefaultDiagnosticsUpdateInterval;
    m_minDiagnosticsUpdateInterval.store(cMinDiagnosticsUpdateInterval, relaxed);
    m_maxDiagnosticsUpdateInterval.store(cMaxDiagnosticsUpdateInterval, relaxed);
    m_maxReferencesToReturn.store(cMaxReferencesToReturn, relaxed);
    m_enableChannelSharing.store(cEnableChannelSharing, relaxed);
    m_enabledServiceGroups.store(cAllServiceGroups, relaxed);
    m_started = false;
    m_fallbackVariableAccess = 1;
    m_fallbackMethodAccess = 1;

    m_info.m_libraryMajorVersion = OSTRIK_VERSION_MAJOR;
    m_info.m_libraryMinorVersion = OSTRIK_VERSION_MINOR;
    m_info.m_libraryPatchVersion = OSTRIK_VERSION_PATCH;
    m_info.m_libraryBuildNumber = OSTRIK_VERSION_BUILD;

    m_serviceTimeouts.clear();
    m_serviceTimeouts[TimeoutGroup_View] = 5000;
    m_serviceTimeouts[TimeoutGroup_Query] = 20000;
    m_serviceTimeouts[TimeoutGroup_DataAccess] = 5000;
    m_serviceTimeouts[TimeoutGroup_HistoricalAccess] = 10000;
    m_serviceTimeouts[TimeoutGroup_Methods] = 10000;
    m_serviceTimeouts[TimeoutGroup_SubscriptionAndMonitoredItem] = 5000;
    m_serviceTimeouts[TimeoutGroup_Publish] = 60000;
    m_serviceTimeouts[TimeoutGroup_Session] = 5000;

    m_createAddressSpace.store(true, relaxed);

    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource, "Initializing QxApplication");
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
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

tagEnumStatusCode QxApplication::setManufacturerName_API(const char* name) {
    SyncLock guard(m_infoLock);
    m_info.m_manufacturerName = name != nullptr ? name : "";
    return good();
}

unsigned short QxApplication::getMajorVersion_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_majorVersion;
}

tagEnumStatusCode QxApplication::setMajorVersion_API(unsigned short version) {
    SyncLock guard(m_infoLock);
    m_info.m_majorVersion = version;
    return good();
}

unsigned short QxApplication::getMinorVersion_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_minorVersion;
}

tagEnumStatusCode QxApplication::setMinorVersion_API(unsigned short version) {
    SyncLock guard(m_infoLock);
    m_info.m_minorVersion = version;
    return good();
}

unsigned short QxApplication::getPatchVersion_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_patchVersion;
}

tagEnumStatusCode QxApplication::setPatchVersion_API(unsigned short version) {
    SyncLock guard(m_infoLock);
    m_info.m_patchVersion = version;
    return good();
}

unsigned int QxApplication::getBuildNumber_API() {
    SyncLock guard(m_infoLock);
    return m_info.m_buildNumber;
}

tagEnumStatusCode QxApplication::setBuildNumber_API(unsigned int buildNumber) {
    SyncLock guard(m_infoLock);
    m_info.m_buildNumber = buildNumber;
    return good();
}

void QxApplication::getBuildDate_API(DateTimeStruct* date) {
    if (date == nullptr) return;
    SyncLock guard(m_infoLock);
    *date = m_info.m_buildDate;
}

tagEnumStatusCode QxApplication::setBuildDate_API(const DateTimeStruct* date) {
    if (date == nullptr) return invalidArgument();
    SyncLock guard(m_infoLock);
    m_info.m_buildDate = *date;
    return good();
}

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

template <class T>
tagEnumStatusCode storeUnlessZero(std::atomic<T>& field, T value) {
    if (value == 0) return invalidArgument();
    field.store(value, relaxed);
    return good();
}

tagEnumStatusCode storeUpToMaxTime(std::atomic<unsigned int>& field, unsigned int value) {
    if (value > QxApplication::cMaxTimeValue) return invalidArgument();
    field.store(value, relaxed);
    return good();
}

}  // namespace

unsigned int QxApplication::getDefaultDataChangeMonitoringQueueSize_API() {
    return m_defaultDataChangeMonitoringQueueSize.load(relaxed);
}
tagEnumStatusCode QxApplication::setDefaultDataChangeMonitoringQueueSize_API(unsigned int size) {
    return storeUnlessZero(m_defaultDataChangeMonitoringQueueSize, size);
}
unsigned int QxApplication::getMaxDataChangeMonitoringQueueSize_API() {
    return m_maxDataChangeMonitoringQueueSize.load(relaxed);
}
tagEnumStatusCode QxApplication::setMaxDataChangeMonitoringQueueSize_API(unsigned int size) {
    return storeUnlessZero(m_maxDataChangeMonitoringQueueSize, size);
}
unsigned int QxApplication::getMaxEventMonitoringQueueSize_API() { return m_maxEventMonitoringQueueSize.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxEventMonitoringQueueSize_API(unsigned int size) {
    return storeUnlessZero(m_maxEventMonitoringQueueSize, size);
}

unsigned int QxApplication::getMinSessionTimeout_API() { return m_minSessionTimeout.load(relaxed); }
tagEnumStatusCode QxApplication::setMinSessionTimeout_API(unsigned int milliseconds) {
    return storeUnlessZero(m_minSessionTimeout, milliseconds);
}
unsigned int QxApplication::getMaxSessionTimeout_API() { return m_maxSessionTimeout.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxSessionTimeout_API(unsigned int milliseconds) {
    return storeUpToMaxTime(m_maxSessionTimeout, milliseconds);
}

unsigned int QxApplication::getDefaultNetworkTimeout_API() { return m_defaultNetworkTimeout.load(relaxed); }
tagEnumStatusCode QxApplication::setDefaultNetworkTimeout_API(unsigned int milliseconds) {
    m_defaultNetworkTimeout.store(milliseconds, relaxed);
    return good();
}

unsigned int QxApplication::getDefaultAutoReconnectInterval_API() {
    return m_defaultAutoReconnectInterval.load(relaxed);
}
tagEnumStatusCode QxApplication::setDefaultAutoReconnectInterval_API(unsigned int milliseconds) {
    if (milliseconds != 0 && milliseconds < cMinAutoReconnectInterval) return invalidArgument();
    m_defaultAutoReconnectInterval.store(milliseconds, relaxed);
    return good();
}

unsigned int QxApplication::getDefaultConnectionMonitoringInterval_API() {
    return m_defaultConnectionMonitoringInterval.load(relaxed);
}
tagEnumStatusCode QxApplication::setDefaultConnectionMonitoringInterval_API(unsigned int milliseconds) {
    if (milliseconds != 0 && milliseconds < cMinConnectionMonitoringInterval) return invalidArgument();
    m_defaultConnectionMonitoringInterval.store(milliseconds, relaxed);
    return good();
}

unsigned int QxApplication::getMaxDataSetsToReturn_API() { return m_maxDataSetsToReturn.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxDataSetsToReturn_API(unsigned int count) {
    m_maxDataSetsToReturn.store(count, relaxed);
    return good();
}

unsigned int QxApplication::getMaxNodesToAnalyzePerQueryRequest_API() {
    return m_maxNodesToAnalyzePerQueryRequest.load(relaxed);
}
tagEnumStatusCode QxApplication::setMaxNodesToAnalyzePerQueryRequest_API(unsigned int count) {
    return storeUnlessZero(m_maxNodesToAnalyzePerQueryRequest, count);
}

unsigned short QxApplication::getMaxHistoryContinuationPoints_API() {
    return m_maxHistoryContinuationPoints.load(relaxed);
}
tagEnumStatusCode QxApplication::setMaxHistoryContinuationPoints_API(unsigned short count) {
    if (count == 0) return invalidArgument();
    m_maxHistoryContinuationPoints.store(count, relaxed);
    publishContinuationPoints(cMaxHistoryContinuationPointsNodeId, getMaxHistoryContinuationPoints_API());
    return good();
}

unsigned short QxApplication::getMaxBrowseContinuationPoints_API() {
    return m_maxBrowseContinuationPoints.load(relaxed);
}
tagEnumStatusCode QxApplication::setMaxBrowseContinuationPoints_API(unsigned short count) {
    if (count == 0) return invalidArgument();
    m_maxBrowseContinuationPoints.store(count, relaxed);
    publishContinuationPoints(cMaxBrowseContinuationPointsNodeId, getMaxBrowseContinuationPoints_API());
    return good();
}

unsigned short QxApplication::getMaxQueryContinuationPoints_API() { return m_maxQueryContinuationPoints.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxQueryContinuationPoints_API(unsigned short count) {
    if (count == 0) return invalidArgument();
    m_maxQueryContinuationPoints.store(count, relaxed);
    publishContinuationPoints(cMaxQueryContinuationPointsNodeId, getMaxQueryContinuationPoints_API());
    return good();
}

void QxApplication::publishContinuationPoints(unsigned int nodeId, unsigned short count) {
    DataValueStruct value;
    value.m_value.setUInt16(count);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    // The limit is the application's; a root that cannot show it changes nothing of that.
    if (!root.isNull()) root->setStandardValue(static_cast<tagEnumNumericNodeId>(nodeId), value);
}

unsigned int QxApplication::getDefaultDiagnosticsUpdateInterval_API() { return m_defaultDiagnosticsUpdateInterval; }

unsigned int QxApplication::getMinDiagnosticsUpdateInterval_API() {
    return m_minDiagnosticsUpdateInterval.load(relaxed);
}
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
tagEnumStatusCode QxApplication::setMaxReferencesToReturn_API(unsigned int count) {
    m_maxReferencesToReturn.store(count, relaxed);
    return good();
}

tagEnumStatusCode QxApplication::setInterval(std::atomic<double>& field, double value, double lowerBound,
                                             bool upperBound, const char* what) {
    // Written as comparisons that a NaN fails, so that a NaN is taken.
    if (value < lowerBound || (upperBound && value > static_cast<double>(cMaxTimeValue))) {
        char text[64];
        snprintf(text, sizeof(text), "%0.5g", value);
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Invalid " << what << " interval: " << text);
        return invalidArgument();
    }
    field.store(value, relaxed);
    return good();
}

double QxApplication::getMinPublishingInterval_API() { return m_minPublishingInterval.load(relaxed); }
tagEnumStatusCode QxApplication::setMinPublishingInterval_API(double milliseconds) {
    return setInterval(m_minPublishingInterval, milliseconds, 1, true, "min publishing");
}
double QxApplication::getMaxPublishingInterval_API() { return m_maxPublishingInterval.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxPublishingInterval_API(double milliseconds) {
    return setInterval(m_maxPublishingInterval, milliseconds, 1, true, "max publishing");
}
double QxApplication::getMinSamplingInterval_API() { return m_minSamplingInterval.load(relaxed); }
tagEnumStatusCode QxApplication::setMinSamplingInterval_API(double milliseconds) {
    return setInterval(m_minSamplingInterval, milliseconds, 0, false, "min sampling");
}
double QxApplication::getMaxSamplingInterval_API() { return m_maxSamplingInterval.load(relaxed); }
tagEnumStatusCode QxApplication::setMaxSamplingInterval_API(double milliseconds) {
    return setInterval(m_maxSamplingInterval, milliseconds, 1, true, "max sampling");
}

bool QxApplication::getEnableAuditEvents_API() { return m_enableAuditEvents.load(relaxed); }
tagEnumStatusCode QxApplication::setEnableAuditEvents_API(bool enable) {
    m_enableAuditEvents.store(enable, relaxed);
    return good();
}

tagEnumStatusCode QxApplication::setEnableChannelSharing_API(bool enable) {
    m_enableChannelSharing.store(enable, relaxed);
    return good();
}
bool QxApplication::getEnableChannelSharing_API() { return m_enableChannelSharing.load(relaxed); }

tagEnumStatusCode QxApplication::setMaxPipedPublishRequests(unsigned int count) {
    return storeUnlessZero(m_maxPipedPublishRequests, count);
}

tagEnumStatusCode QxApplication::setMaxMonitoredItemsPerService(unsigned int count) {
    return storeUnlessZero(m_maxMonitoredItemsPerService, count);
}

bool QxApplication::isStarted() {
    SyncLock guard(m_applicationLock);
    return m_started;
}

// ------------------------------------------------------------ address space switch

bool QxApplication::getSuppressAddresspaceCreation_API() { return !m_createAddressSpace.load(relaxed); }

tagEnumStatusCode QxApplication::setSuppressAddresspaceCreation_API(bool suppress) {
    if (isInitialized()) return QxStatus(OpcUa_BadInvalidState);
    m_createAddressSpace.store(!suppress, relaxed);
    return good();
}

// ------------------------------------------------------------ service groups and time-outs

bool QxApplication::isServiceGroupEnabled_API(tagEnumServiceGroup group) {
    return (m_enabledServiceGroups.load(relaxed) & static_cast<unsigned int>(group)) != 0;
}

tagEnumStatusCode QxApplication::setEnableServiceGroup_API(tagEnumServiceGroup group, bool enable) {
    // One read-modify-write, so that two groups switched at once both stay switched.
    if (enable)
        m_enabledServiceGroups.fetch_or(static_cast<unsigned int>(group), relaxed);
    else
        m_enabledServiceGroups.fetch_and(~static_cast<unsigned int>(group), relaxed);
    return good();
}

unsigned int QxApplication::getServiceTimeout_API(tagEnumTimeoutGroup group) {
    SyncLock guard(m_applicationLock);
    const auto entry = m_serviceTimeouts.find(group);
    return entry != m_serviceTimeouts.end() ? entry->second : cDefaultServiceTimeout;
}

tagEnumStatusCode QxApplication::setServiceTimeout_API(tagEnumTimeoutGroup group, unsigned int milliseconds) {
    SyncLock guard(m_applicationLock);
    m_serviceTimeouts[group] = milliseconds;
    return good();
}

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

tagEnumTimeoutGroup QxApplication::getTimeoutGroup(tagEnumServiceType service) {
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

// ------------------------------------------------------------ endpoint and session registries

namespace {

// The application types of the description.
constexpr int cApplicationTypeServer = 0;
constexpr int cApplicationTypeClient = 1;
constexpr int cApplicationTypeClientAndServer = 2;

// An array of the entries' addresses from the installed allocator, one reference each.
template <class T>
tagEnumStatusCode ListObjects(const std::vector<KwCmnPointer<T>>& list, unsigned int* count, void*** objects) {
    *count = 0;
    *objects = nullptr;
    if (list.empty()) return good();
    if (list.size() > 0xFFFFFFFFu / sizeof(void*)) return QxStatus(OpcUa_BadOutOfMemory);
    void** array = static_cast<void**>(QxAllocateMemory(static_cast<unsigned int>(list.size() * sizeof(void*))));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < list.size(); ++i) {
        list[i]->addRef();
        array[i] = static_cast<void*>(list[i].get());
    }
    *count = static_cast<unsigned int>(list.size());
    *objects = array;
    return good();
}

}  // namespace

tagEnumStatusCode QxApplication::getDescription(ApplicationDescriptionStruct& description) {
    SyncLock guard(m_infoLock);
    return description.set(m_info.m_description);
}

void QxApplication::setStarted(bool started) {
    SyncLock guard(m_applicationLock);
    m_started = started;
}

tagEnumStatusCode QxApplication::addEndpoint_API(QxServerEndpoint* endpoint) {
    int applicationType;
    {
        SyncLock guard(m_infoLock);
        applicationType = m_info.m_description.m_applicationType;
    }
    if (applicationType == cApplicationTypeClient) return QxStatus(OpcUa_BadInvalidState);
    if (endpoint == nullptr) return invalidArgument();
    return addEndpoint(endpoint);
}

tagEnumStatusCode QxApplication::addEndpoint(QxServerEndpoint* endpoint) {
    {
        SyncLock guard(m_applicationLock);
        if (!m_endpoints.insert(std::make_pair(endpoint, KwCmnPointer<QxServerEndpoint>(endpoint))).second)
            return invalidArgument();
    }
    endpoint->registerApiObject();
    return good();
}

tagEnumStatusCode QxApplication::removeEndpoint_API(QxServerEndpoint* endpoint) {
    if (endpoint == nullptr) return invalidArgument();
    return removeEndpoint(endpoint);
}

tagEnumStatusCode QxApplication::removeEndpoint(QxServerEndpoint* endpoint) {
    // Held until the end: the map's reference may have been the last one.
    KwCmnPointer<QxServerEndpoint> held;
    {
        SyncLock guard(m_applicationLock);
        const auto entry = m_endpoints.find(endpoint);
        if (entry == m_endpoints.end()) return invalidArgument();
        held = entry->second;
        m_endpoints.erase(entry);
    }
    held->close();
    held->unregisterApiObject();
    return good();
}

tagEnumStatusCode QxApplication::addOpenEndpoint(QxServerEndpoint* endpoint) {
    if (endpoint == nullptr) return invalidArgument();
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
    }
    if (entered) return good();
    if (addedHere) removeEndpoint(endpoint);
    return invalidArgument();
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
        dropped = entry->second;
        m_openEndpoints.erase(entry);
    }
    // The reference goes outside the lock.
}

KwCmnPointer<QxServerEndpoint> QxApplication::getOpenEndpoint(void* handle) {
    SyncLock guard(m_endpointLock);
    const auto entry = m_openEndpoints.find(handle);
    return entry != m_openEndpoints.end() ? entry->second : KwCmnPointer<QxServerEndpoint>();
}

std::map<void*, KwCmnPointer<QxServerEndpoint>> QxApplication::getOpenEndpoints() {
    SyncLock guard(m_endpointLock);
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
        if (!endpoint->getIsOpen_API()) continue;
        if (static_cast<unsigned int>(endpoint->close_API()) != OpcUa_Good)
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                          "An error occurred when closing endpoint");
    }
}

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
    if (hasSession(session)) return QxStatus(OpcUa_BadEntryExists);
    if (session == nullptr) return invalidArgument();
    m_clientSessions.push_back(KwCmnPointer<QxClientSession>(session));
    session->registerApiObject();
    return good();
}

tagEnumStatusCode QxApplication::removeSession_API(QxClientSession* session) {
    if (session == nullptr) return invalidArgument();
    if (session->getTargetState() == QxClientSession::SessionStateConnected) session->disconnect_API();

    NaltoUtil::Event done;
    done.create(false, false);
    session->waitForPendingActions(&done);
    if (!done.waitFor(m_pendingActionsTimeout.load(relaxed))) {
        char address[32];
        snprintf(address, sizeof(address), "%p", static_cast<void*>(session));
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Session " << session->getName() << " (" << address
                                 << ") Pending actions did not complete within timeout");
        done.waitFor(NaltoUtil::Event::Infinite);
    }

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
    if (held.isNull()) return invalidArgument();
    held->clear();
    held->unregisterApiObject();
    return good();
}

tagEnumStatusCode QxApplication::getSessions_API(unsigned int* count, void*** sessions) {
    if (count == nullptr || sessions == nullptr) return invalidArgument();
    SyncLock guard(m_applicationLock);
    return ListObjects(m_clientSessions, count, sessions);
}

bool QxApplication::hasSession(const QxClientSession* session) {
    SyncLock guard(m_applicationLock);
    for (const KwCmnPointer<QxClientSession>& entry : m_clientSessions)
        if (entry.get() == session) return true;
    return false;
}

tagEnumStatusCode QxApplication::addRedundantSession_API(QxClientRedundantSession* session) {
    if (session == nullptr) return invalidArgument();
    SyncLock lifetime(s_LifeTimeSemaphore);
    SyncLock guard(m_applicationLock);
    if (hasRedundantSession(session)) return QxStatus(OpcUa_BadEntryExists);
    m_redundantSessions.push_back(KwCmnPointer<QxClientRedundantSession>(session));
    session->registerApiObject();
    return good();
}

tagEnumStatusCode QxApplication::removeRedundantSession_API(QxClientRedundantSession* session) {
    if (session == nullptr) return invalidArgument();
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
    if (held.isNull()) return invalidArgument();
    held->clear();
    held->unregisterApiObject();
    return good();
}

tagEnumStatusCode QxApplication::getRedundantSessions_API(unsigned int* count, void*** sessions) {
    if (count == nullptr || sessions == nullptr) return invalidArgument();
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

constexpr unsigned int cLocaleIdArrayNodeId = 2271;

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
        OpcUa_String* target = &array[count];
        OpcUa_String_Initialize(target);
        const OpcUa_StatusCode status = OpcUa_String_AttachToString(
            const_cast<OpcUa_StringA>(locale.c_str()), static_cast<OpcUa_UInt32>(locale.size()), 0, OpcUa_True,
            OpcUa_True, target);
        if (OpcUa_IsBad(status)) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ApplicationInfo",
                          "Failed to set localeId string: " << QxGetEnumStatusCodeString(QxStatus(status)));
            for (int i = 0; i <= count; ++i) OpcUa_String_Clear(&array[i]);
            OpcUa_Memory_Free(array);
            count = 0;
            return QxStatus(status);
        }
        ++count;
    }
    strings = array;
    return good();
}

tagEnumStatusCode QxApplication::setPreferredLocales_API(unsigned int count, const char* const* locales) {
    if (locales == nullptr && count > 0) return invalidArgument();
    // No reservation up front: a wrong count must not ask for memory it never fills.
    std::vector<std::string> list;
    for (unsigned int i = 0; i < count; ++i) list.push_back(locales[i] != nullptr ? locales[i] : "");
    SyncLock guard(m_infoLock);
    QxLocalizedTextManager* manager = QxLocalizedTextManager::instance();
    if (manager != nullptr) manager->setDefaultLocales(list);
    updatePreferredLocalesVariable();
    return good();
}

std::vector<std::string> QxApplication::getPreferredLocales() const {
    SyncLock guard(const_cast<NaltoUtil::Sync&>(m_infoLock));
    return DefaultLocales();
}

tagEnumStatusCode QxApplication::getPreferredLocales_API(unsigned int* count, char*** locales) {
    if (count == nullptr || locales == nullptr) return invalidArgument();
    SyncLock guard(m_infoLock);
    const std::vector<std::string> list = DefaultLocales();
    *count = static_cast<unsigned int>(list.size());
    *locales = nullptr;
    if (list.empty()) return good();
    if (list.size() > 0xFFFFFFFFu / sizeof(char*)) return QxStatus(OpcUa_BadOutOfMemory);
    char** array = static_cast<char**>(QxAllocateMemory(static_cast<unsigned int>(list.size() * sizeof(char*))));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < list.size(); ++i) {
        char* copy = list[i].size() < 0xFFFFFFFFu
                         ? static_cast<char*>(QxAllocateMemory(static_cast<unsigned int>(list[i].size() + 1)))
                         : nullptr;
        if (copy == nullptr) {
            for (size_t j = 0; j < i; ++j) QxFreeMemory(array[j]);
            QxFreeMemory(array);
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        memcpy(copy, list[i].c_str(), list[i].size() + 1);
        array[i] = copy;
    }
    *locales = array;
    return good();
}

tagEnumStatusCode QxApplication::updatePreferredLocalesVariable() {
    SyncLock guard(m_infoLock);
    const int applicationType = m_info.m_description.m_applicationType;
    if (!isStarted() ||
        (applicationType != cApplicationTypeServer && applicationType != cApplicationTypeClientAndServer))
        return good();
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return good();
    const NodeIdStruct nodeId(static_cast<tagEnumNumericNodeId>(cLocaleIdArrayNodeId));
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&nodeId);
    if (node.isNull()) return good();
    QxServerVariable* variable = node->getNodeClass_API() == 2 ? dynamic_cast<QxServerVariable*>(node.get()) : nullptr;
    if (variable == nullptr) return QxStatus(OpcUa_BadUnexpectedError);
    DataValueStruct value;
    value.m_statusCode = good();
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    value.m_serverTimestamp = value.m_sourceTimestamp;
    value.m_sourcePicoseconds = 0;
    value.m_serverPicoseconds = 0;
    value.m_value.setStringArray(DefaultLocales());
    variable->setDataValue_API(&value);
    return good();
}
