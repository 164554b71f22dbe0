/* Helpers of the stack core tests: the platform layer and stack brought up
 * for one scope with every default (AllDefaults, from stack_defaults.h). */
#ifndef OSTRIK_TESTS_STACK_TEST_SUPPORT_H_
#define OSTRIK_TESTS_STACK_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstring>

#include "opcua_p_interface.h"
#include "opcua_proxystub.h"
#include "stack_defaults.h"

namespace StackTest {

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

/* A test whose every case runs with the stack up. */
class Fixture : public ::testing::Test
{
private:
    StackUp m_stack;
};

/* While it lives, the stack's allocations through the call table fail after
 * the given number of successes (reallocations count too). */
class FailingAllocations
{
public:
    explicit FailingAllocations(int successes)
    {
        s_left = successes;
        m_saved = OpcUa_ProxyStub_g_PlatformLayerCalltable;
        m_failing = *m_saved;
        m_failing.MemAlloc = [](OpcUa_UInt32 size) -> OpcUa_Void* {
            return s_left-- > 0 ? OpcUa_P_Memory_Alloc(size) : nullptr;
        };
        m_failing.MemReAlloc = [](OpcUa_Void* p, OpcUa_UInt32 size) -> OpcUa_Void* {
            return s_left-- > 0 ? OpcUa_P_Memory_ReAlloc(p, size) : nullptr;
        };
        OpcUa_ProxyStub_g_PlatformLayerCalltable = &m_failing;
    }
    ~FailingAllocations() { OpcUa_ProxyStub_g_PlatformLayerCalltable = m_saved; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

private:
    static inline int s_left = 0;
    OpcUa_Port_CallTable* m_saved;
    OpcUa_Port_CallTable m_failing;
};

}  // namespace StackTest

#endif
