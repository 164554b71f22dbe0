/* A stack configuration that asks for every default. Free of any test
 * framework so that fuzz targets and benchmarks can use it too. */
#ifndef OSTRIK_TESTS_STACK_DEFAULTS_H_
#define OSTRIK_TESTS_STACK_DEFAULTS_H_

#include <cstring>

#include "opcua_proxystub.h"

namespace StackTest {

// Builds a configuration in which each limit, timeout and count set here carries an all-ones
// value, the mark for "use the default", and returns it by value. StackUp passes the result to
// OpcUa_ProxyStub_Initialize after the platform layer is up.
inline OpcUa_ProxyStubConfiguration AllDefaults()
{
    OpcUa_ProxyStubConfiguration config;
    // Has to come before the assignments, which it would otherwise wipe out. A field added to the
    // struct but not set below stays zero instead of asking for its default.
    std::memset(&config, 0, sizeof(config));
    // Written as 0xFFFFFFFF, the same bits as a 32-bit -1.
    config.TraceLevel = 0xFFFFFFFFu;
    config.iSerializer_MaxAlloc = -1;
    config.iSerializer_MaxStringLength = -1;
    config.iSerializer_MaxByteStringLength = -1;
    config.iSerializer_MaxArrayLength = -1;
    config.iSerializer_MaxMessageSize = -1;
    config.iSerializer_MaxRecursionDepth = -1;
    config.iSecureListener_ThreadPool_MinThreads = -1;
    config.iSecureListener_ThreadPool_MaxThreads = -1;
    config.iSecureListener_ThreadPool_MaxJobs = -1;
    // Takes the unsigned form of the mark, unlike its -1 neighbours.
    config.uSecureListener_ThreadPool_Timeout = 0xFFFFFFFFu;
    config.iTcpListener_DefaultChunkSize = -1;
    config.iTcpListener_HelloTimeout = -1;
    config.iTcpListener_MaxUnestablishedConnections = -1;
    config.iTcpConnection_DefaultChunkSize = -1;
    config.iTcpTransport_MaxMessageLength = -1;
    config.iTcpTransport_MaxChunkCount = -1;
    config.iTcpListener_MessageTimeout = -1;
    config.iTcpListener_MaxAssemblyBytes = -1;
    config.iTcpListener_MaxClientThreads = -1;
    config.iSecureListener_SessionlessTimeout = -1;
    config.iSecureListener_MaxSessionlessChannels = -1;
    config.iSecureListener_MaxSessionlessPerPeer = -1;
    config.iHttpsListener_HeadTimeout = -1;
    config.iHttpsListener_MessageTimeout = -1;
    config.iHttpsListener_MaxUnestablishedConnections = -1;
    config.iTcpListener_MaxQueuedBytes = -1;
    config.iTcpConnection_MaxQueuedBytes = -1;
    config.iTcpListener_MaxQueuedBytesTotal = -1;
    config.iHttpsListener_IdleTimeout = -1;
    config.iHttpsListener_MaxConnectionsPerPeer = -1;
    // The caller gets its own copy, so it can change single fields before initialising the stack
    // without affecting other callers.
    return config;
}

}  // namespace StackTest

#endif
