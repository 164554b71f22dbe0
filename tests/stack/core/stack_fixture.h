/* The platform layer and the stack up for one test, with every
 * configuration field at its default. */
#ifndef TESTS_STACK_CORE_STACK_FIXTURE_H_
#define TESTS_STACK_CORE_STACK_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>

#include "opcua_proxystub.h"

class StackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(OpcUa_P_Initialize(&table_), OpcUa_Good);
        OpcUa_ProxyStubConfiguration config;
        std::memset(&config, 0xFF, sizeof(config));
        ASSERT_EQ(OpcUa_ProxyStub_Initialize(table_, &config), OpcUa_Good);
    }

    void TearDown() override
    {
        OpcUa_ProxyStub_Clear();
        OpcUa_P_Clean(&table_);
    }

    OpcUa_Port_CallTable* table_ = nullptr;
};


/* While it lives, the stack's allocations through the call table fail after
 * the given number of successes (reallocations count too). */
class FailingAllocations
{
public:
    explicit FailingAllocations(int successes)
    {
        s_left = successes;
        saved_ = OpcUa_ProxyStub_g_PlatformLayerCalltable;
        failing_ = *saved_;
        failing_.MemAlloc = [](OpcUa_UInt32 size) -> OpcUa_Void* {
            return s_left-- > 0 ? OpcUa_P_Memory_Alloc(size) : nullptr;
        };
        failing_.MemReAlloc = [](OpcUa_Void* p, OpcUa_UInt32 size) -> OpcUa_Void* {
            return s_left-- > 0 ? OpcUa_P_Memory_ReAlloc(p, size) : nullptr;
        };
        OpcUa_ProxyStub_g_PlatformLayerCalltable = &failing_;
    }
    ~FailingAllocations() { OpcUa_ProxyStub_g_PlatformLayerCalltable = saved_; }

private:
    static inline int s_left = 0;
    OpcUa_Port_CallTable* saved_;
    OpcUa_Port_CallTable failing_;
};

#endif
