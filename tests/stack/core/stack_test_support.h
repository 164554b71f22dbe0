/* Helpers of the stack core tests: a configuration that asks for every
 * default, and the platform layer and stack brought up for one scope. */
#ifndef OSTRIK_TESTS_STACK_TEST_SUPPORT_H_
#define OSTRIK_TESTS_STACK_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstring>

#include "opcua_p_interface.h"
#include "opcua_proxystub.h"

namespace StackTest {

inline OpcUa_ProxyStubConfiguration AllDefaults()
{
    OpcUa_ProxyStubConfiguration config;
    std::memset(&config, 0, sizeof(config));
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
    config.uSecureListener_ThreadPool_Timeout = 0xFFFFFFFFu;
    config.iTcpListener_DefaultChunkSize = -1;
    config.iTcpConnection_DefaultChunkSize = -1;
    config.iTcpTransport_MaxMessageLength = -1;
    config.iTcpTransport_MaxChunkCount = -1;
    return config;
}

/* The platform layer and the stack, initialised with every default while the
 * object lives: the stack's memory functions then reach the platform heap. */
class StackUp
{
public:
    StackUp()
    {
        OpcUa_ProxyStubConfiguration config = AllDefaults();
        EXPECT_EQ(OpcUa_P_Initialize(&m_table), OpcUa_Good);
        EXPECT_EQ(OpcUa_ProxyStub_Initialize(m_table, &config), OpcUa_Good);
    }
    ~StackUp()
    {
        OpcUa_ProxyStub_Clear();
        OpcUa_P_Clean(&m_table);
    }
    StackUp(const StackUp&) = delete;
    StackUp& operator=(const StackUp&) = delete;

private:
    OpcUa_Port_CallTable* m_table = nullptr;
};

}  // namespace StackTest

#endif
