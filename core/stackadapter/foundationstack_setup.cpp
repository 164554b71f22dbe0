/* The stack adapter's set-up and tear-down of the platform layer and the
 * stack, its own work-item thread, the random generator's seed and the
 * headers of client requests. */
#include <new>

#include <string.h>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/types/bytestringstruct.h"
#include "foundationstack.h"
#include "securechannel.h"
#include "nalto_log.h"
#include "opcua_datetime.h"
#include "opcua_p_interface.h"
#include "opcua_proxystub.h"
#include "opcua_utilities.h"
#include "qx_enumerations.h"

namespace {
const char* const cSourceFoundationSetup = "FoundationStack";
// How long terminate waits for the work-item thread before it says so and waits on.
constexpr unsigned int cWorkItemStopTimeout = 120000;
}  // namespace

// Builds the configuration that initialize hands to the stack. The record is returned by value, so
// a caller may change its copy without touching any shared state.
OpcUa_ProxyStubConfiguration FoundationStack::getStackConfiguration() {
    OpcUa_ProxyStubConfiguration config;
    // Zeroed first, so that a field not assigned below reaches the stack as 0 and not as whatever
    // was on the call stack.
    memset(&config, 0, sizeof(config));
    config.TraceEnabled = OpcUa_False;
    config.TraceLevel = 63;
    // In this record -1 leaves a limit to the stack's own built-in value. The array length below
    // is the one serializer limit set here to a number: 1048576, which is 1024 * 1024 elements.
    config.iSerializer_MaxAlloc = -1;
    config.iSerializer_MaxStringLength = -1;
    config.iSerializer_MaxByteStringLength = -1;
    config.iSerializer_MaxArrayLength = 1048576;
    config.iSerializer_MaxMessageSize = -1;
    config.iSerializer_MaxRecursionDepth = -1;
    // With the pool off, the thread and job numbers that follow have no pool to shape; they matter
    // only if this is switched on.
    config.bSecureListener_ThreadPool_Enabled = OpcUa_False;
    config.iSecureListener_ThreadPool_MinThreads = -1;
    config.iSecureListener_ThreadPool_MaxThreads = -1;
    config.iSecureListener_ThreadPool_MaxJobs = -1;
    config.bSecureListener_ThreadPool_BlockOnAdd = OpcUa_True;
    config.uSecureListener_ThreadPool_Timeout = 0xFFFFFFFFu;
    /* the stack's default; each endpoint's listener takes the application's
     * setListenerClientThreads_API when it opens (coverSessionsWithConnections) */
    config.bTcpListener_ClientThreadsEnabled = OpcUa_True;
    config.iTcpListener_DefaultChunkSize = -1;
    config.iTcpConnection_DefaultChunkSize = -1;
    config.iTcpTransport_MaxMessageLength = -1;
    config.iTcpTransport_MaxChunkCount = -1;
    config.bTcpStream_ExpectWriteToBlock = OpcUa_True;
    return config;
}

// Brings the parts up in the order they depend on each other: the platform layer fills the call
// table, the proxy stub is started with that table, and the work-item thread comes last. Each
// layer's flag is set only after its start succeeded, so a call after a failure resumes at the
// step that failed.
tagEnumStatusCode FoundationStack::initialize() {
    if (m_secureChannelSync == nullptr) m_secureChannelSync = new (std::nothrow) NaltoUtil::Sync();
    m_maxParallelChannels = 0;
    // A second call finds the layers up and does not start them twice.
    if (!m_platformLayerInitialized) {
        const OpcUa_StatusCode status = OpcUa_P_Initialize(&m_pPlatformCallTable);
        if (OpcUa_IsBad(status)) return QxStatus(status);
        m_platformLayerInitialized = true;
    }
    if (!m_proxyStubInitialized) {
        OpcUa_ProxyStubConfiguration config = getStackConfiguration();
        const OpcUa_StatusCode status = OpcUa_ProxyStub_Initialize(m_pPlatformCallTable, &config);
        if (OpcUa_IsBad(status)) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceFoundationSetup,
                          "Failed to initialize stack platform layer");
            // The platform layer stays up and marked as such: a repeated initialize goes straight
            // to the proxy stub, and terminate still cleans the platform layer.
            return QxStatus(status);
        }
        m_proxyStubInitialized = true;
    }
    return startWorkItemProcessor();
}

// Does nothing and answers Good when a processor already exists, which lets initialize be called
// again.
tagEnumStatusCode FoundationStack::startWorkItemProcessor() {
    if (m_pWorkItemProcessor == nullptr) {
        m_pWorkItemProcessor = createWorkItemProcessor();
        if (m_pWorkItemProcessor == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        /* Without its thread no secure channel event could ever run: the
         * start's failure is the set-up's failure. */
        const tagEnumStatusCode started = m_pWorkItemProcessor->start();
        if (QxStatusIsBad(started)) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceFoundationSetup,
                          "Failed to start the workitem processor: " << QxGetEnumStatusCodeString(started));
            delete m_pWorkItemProcessor;
            // Reset to null so that the next call creates a new processor and terminate does not
            // stop one that never started.
            m_pWorkItemProcessor = nullptr;
            return started;
        }
    }
    return QxStatus(OpcUa_Good);
}

WorkItemProcessor* FoundationStack::createWorkItemProcessor() { return new (std::nothrow) WorkItemProcessor(); }

// Undoes initialize in reverse order. Each step checks its own pointer or flag and resets it, so
// this also works after a set-up that failed half-way, and a second call finds nothing to do.
// Trouble with the thread is only logged; the result is Good on every path.
tagEnumStatusCode FoundationStack::terminate() {
    if (m_pWorkItemProcessor != nullptr) {
        const tagEnumStatusCode stopped = m_pWorkItemProcessor->stop();
        if (QxStatusIsBad(stopped)) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceFoundationSetup,
                          "Error occurred when stopping the workitem processor: "
                              << QxGetEnumStatusCodeString(stopped));
        } else if (QxStatusIsBad(m_pWorkItemProcessor->wait(cWorkItemStopTimeout))) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceFoundationSetup,
                          "Failed to wait for Stack WorkItemProcessor");
            // The delete below must not run while the thread may still use the object, so the wait
            // resumes with the largest timeout after the log entry.
            m_pWorkItemProcessor->wait(0xFFFFFFFFu);
        }
        delete m_pWorkItemProcessor;
        m_pWorkItemProcessor = nullptr;
    }
    if (m_secureChannelSync != nullptr) {
        {
            // The inner block ends the guard's life before the lock object itself is deleted;
            // otherwise the guard would release a lock that no longer exists.
            NaltoUtil::SyncLock guard(m_secureChannelSync);
            /* Taken out first: a channel's last release may come back to the
             * registry. */
            std::vector<KwCmnPointer<SecureChannel>> channels;
            channels.swap(m_secureChannels);
            channels.clear();
        }
        delete m_secureChannelSync;
        m_secureChannelSync = nullptr;
    }
    // Cleared before the platform layer, whose call table the proxy stub was given at its start.
    if (m_proxyStubInitialized) {
        OpcUa_ProxyStub_Clear();
        m_proxyStubInitialized = false;
    }
    if (m_platformLayerInitialized) {
        OpcUa_P_Clean(&m_pPlatformCallTable);
        m_platformLayerInitialized = false;
    }
    return QxStatus(OpcUa_Good);
}

// Refused with Bad until initialize has brought the platform layer up. The const_cast is there
// because the stack's function takes a non-const pointer.
tagEnumStatusCode FoundationStack::seedPrngState(const ByteStringStruct& seed) {
    if (!m_platformLayerInitialized) return QxStatus(OpcUa_Bad);
    return QxStatus(OpcUa_OpenSSLSeedPRNG(const_cast<OpcUa_Byte*>(seed.getData()),
                                          static_cast<OpcUa_Int>(seed.getLength())));
}

// Fills in the time, the session's authentication token and the timeout for this kind of service.
// A null session is refused before the header is touched.
tagEnumStatusCode FoundationStack::initHeader(OpcUa_RequestHeader& header, QxClientSession* session,
                                              tagEnumServiceType serviceType) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    header.Timestamp = OpcUa_DateTime_UtcNow();
    const tagEnumStatusCode status = session->getAuthenticationToken(header.AuthenticationToken);
    if (QxStatusIsBad(status)) {
        // Clears the timestamp and anything the token call may have left, so the caller does not
        // get a half-filled header along with the bad status.
        OpcUa_RequestHeader_Clear(&header);
        return status;
    }
    header.TimeoutHint = session->getTimeout(serviceType);
    return QxStatus(OpcUa_Good);
}
