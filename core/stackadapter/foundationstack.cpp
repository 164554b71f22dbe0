#include "foundationstack.h"

#include <mutex>
#include <new>

#include "opcua_p_openssl.h"

KwCmnPointer<FoundationStack> FoundationStack::m_instance;

namespace {
// Threads may end at the same time; each must find the same singleton.
std::mutex g_foundationStackInstanceMutex;
}  // namespace

FoundationStack::FoundationStack() {}

FoundationStack::~FoundationStack() {}

KwCmnPointer<FoundationStack> FoundationStack::instance() {
    std::lock_guard<std::mutex> guard(g_foundationStackInstanceMutex);
    if (m_instance.isNull()) m_instance = new (std::nothrow) FoundationStack();
    return m_instance;
}

void FoundationStack::cleanupThreadState() {
    /* The platform layer's function is called directly, not through the
     * stack's call table, so the thread's state is freed whether or not the
     * stack is initialised: a thread ending while the stack is down does not
     * keep its error queue. */
    OpcUa_P_OpenSSL_Thread_Cleanup();
}

void QxCleanupThreadInternal() {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (!stack.isNull()) stack->cleanupThreadState();
}
