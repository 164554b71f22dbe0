/* Test helper: while an instance lives, the stack's allocations (the
 * platform layer's MemAlloc) succeed a chosen number of times and then
 * fail (all later ones, or only the given number of them), so that every
 * allocation of a road can be failed in turn. */
#ifndef TESTS_UTILS_FAILING_STACK_ALLOCATIONS_H_
#define TESTS_UTILS_FAILING_STACK_ALLOCATIONS_H_

#include "opcua_p_interface.h"
#include "opcua_proxystub.h"

class FailingStackAllocations {
public:
    // The first `allowed` allocations succeed, the next `failures` fail (default: every later one), then all succeed.
    explicit FailingStackAllocations(int allowed, int failures = -1)
        : m_real(OpcUa_ProxyStub_g_PlatformLayerCalltable), m_failing(*m_real) {
        s_real = m_real;
        s_left = allowed;
        s_failures = failures;
        m_failing.MemAlloc = &Allocate;
        OpcUa_ProxyStub_g_PlatformLayerCalltable = &m_failing;
    }
    ~FailingStackAllocations() { OpcUa_ProxyStub_g_PlatformLayerCalltable = m_real; }
    FailingStackAllocations(const FailingStackAllocations&) = delete;
    FailingStackAllocations& operator=(const FailingStackAllocations&) = delete;

private:
    static OpcUa_Void* Allocate(OpcUa_UInt32 size) {
        if (s_left > 0) {
            --s_left;
            return s_real->MemAlloc(size);
        }
        if (s_failures == 0) return s_real->MemAlloc(size);
        if (s_failures > 0) --s_failures;
        return nullptr;
    }

    static inline OpcUa_Port_CallTable* s_real = nullptr;
    static inline int s_left = 0;
    static inline int s_failures = -1;
    OpcUa_Port_CallTable* m_real;
    OpcUa_Port_CallTable m_failing;
};

#endif  // TESTS_UTILS_FAILING_STACK_ALLOCATIONS_H_
