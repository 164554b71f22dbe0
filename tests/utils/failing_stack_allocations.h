/* Test helper: while an instance lives, the stack's allocations (the
 * platform layer's MemAlloc) succeed a chosen number of times and then
 * fail, so that every allocation of a road can be failed in turn. With
 * onlyThat, only that one allocation fails and the later ones succeed, so
 * that the road's answer to the failure can still be made. */
#ifndef TESTS_UTILS_FAILING_STACK_ALLOCATIONS_H_
#define TESTS_UTILS_FAILING_STACK_ALLOCATIONS_H_

#include "opcua_p_interface.h"
#include "opcua_proxystub.h"

class FailingStackAllocations {
public:
    // The first `allowed` allocations succeed, every later one fails.
    explicit FailingStackAllocations(int allowed, bool onlyThat = false)
        : m_real(OpcUa_ProxyStub_g_PlatformLayerCalltable), m_failing(*m_real) {
        s_real = m_real;
        s_left = allowed;
        s_onlyThat = onlyThat;
        m_failing.MemAlloc = &Allocate;
        OpcUa_ProxyStub_g_PlatformLayerCalltable = &m_failing;
    }
    ~FailingStackAllocations() { OpcUa_ProxyStub_g_PlatformLayerCalltable = m_real; }
    FailingStackAllocations(const FailingStackAllocations&) = delete;
    FailingStackAllocations& operator=(const FailingStackAllocations&) = delete;

private:
    static OpcUa_Void* Allocate(OpcUa_UInt32 size) {
        if (s_left-- == 0 || (s_left < 0 && !s_onlyThat)) return nullptr;
        return s_real->MemAlloc(size);
    }

    static inline OpcUa_Port_CallTable* s_real = nullptr;
    static inline int s_left = 0;
    static inline bool s_onlyThat = false;
    OpcUa_Port_CallTable* m_real;
    OpcUa_Port_CallTable m_failing;
};

#endif  // TESTS_UTILS_FAILING_STACK_ALLOCATIONS_H_
