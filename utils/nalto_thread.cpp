#include "nalto_thread.h"

#include "opcua_p_thread.h"

#include <sched.h>
#include <time.h>

namespace NaltoUtil {

namespace {
// The core's threads start with the attributes that the platform layer's
// exported pointer designates (null: the system defaults), unless a test installs
// another source.
std::atomic<pthread_attr_t* const*> g_threadAttributeSource{&opcua_p_thread_attr};
std::atomic<Timer::TickSource> g_tickSource{nullptr};

uint64_t monotonicTicks() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}
}  // namespace

// ---------------------------------------------------------------- Thread

void* PosixThreadProc(void* object) {
    Thread* thread = static_cast<Thread*>(object);
    int result = thread->run();
    thread->cleanup();
    // The owner may destroy the object from here on: it is not touched again.
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

Thread::Thread() : m_handle(), m_joinable(false), m_running(false), m_cleanupHandler(nullptr) {}

Thread::~Thread() {
    if (m_running.load()) {
        terminate();
    }
    if (m_joinable) {
        // The body has returned; reap the platform thread so that it neither
        // leaks nor outlives the object. A thread deleting its own object
        // cannot join itself and is detached instead.
        if (pthread_equal(m_handle, pthread_self()))
            pthread_detach(m_handle);
        else
            pthread_join(m_handle, nullptr);
        m_joinable = false;
    }
}

bool Thread::start() {
    bool expected = false;
    if (!m_running.compare_exchange_strong(expected, true)) return false;
    if (m_joinable) {
        // The previous run ended but was never joined.
        pthread_join(m_handle, nullptr);
        m_joinable = false;
    }
    pthread_attr_t* const* source = g_threadAttributeSource.load();
    const pthread_attr_t* attributes = (source != nullptr) ? *source : nullptr;
    if (pthread_create(&m_handle, attributes, PosixThreadProc, this) != 0) {
        m_running.store(false);
        return false;
    }
    m_joinable = true;
    return true;
}

bool Thread::terminate() {
    if (!m_joinable || pthread_equal(m_handle, pthread_self())) return false;
    pthread_cancel(m_handle);
    pthread_join(m_handle, nullptr);
    m_joinable = false;
    m_running.store(false);
    return true;
}

bool Thread::isRunning() { return m_running.load(); }

bool Thread::changePriority(bool raise) {
    if (!m_running.load() || !m_joinable) return false;
    int policy = 0;
    struct sched_param parameters;
    if (pthread_getschedparam(m_handle, &policy, &parameters) != 0) return false;
    if (raise) {
        if (parameters.sched_priority >= sched_get_priority_max(policy)) return false;
        ++parameters.sched_priority;
    } else {
        if (parameters.sched_priority <= sched_get_priority_min(policy)) return false;
        --parameters.sched_priority;
    }
    return pthread_setschedparam(m_handle, policy, &parameters) == 0;
}

bool Thread::wait(long /*timeout*/) {
    if (!m_joinable) return false;
    if (pthread_join(m_handle, nullptr) != 0) return false;
    m_joinable = false;
    return true;
}

void Thread::cleanup() {
    // Read the handler before the flag clears: an owner that sees the flag
    // clear may already be about to destroy the object.
    CleanupHandler handler = m_cleanupHandler.load();
    m_running.store(false);
    if (handler != nullptr) handler();
}

void Thread::setCleanupHandler(CleanupHandler handler) { m_cleanupHandler.store(handler); }

unsigned long Thread::getCurrentThreadId() { return static_cast<unsigned long>(pthread_self()); }

void Thread::setThreadAttributeSource(pthread_attr_t* const* source) { g_threadAttributeSource.store(source); }

// ---------------------------------------------------------------- Timer

Timer::~Timer() = default;

uint64_t Timer::currentTickCount64() {
    TickSource source = g_tickSource.load();
    return source != nullptr ? source() : monotonicTicks();
}

uint32_t Timer::currentTickCount() { return static_cast<uint32_t>(currentTickCount64()); }

void Timer::setTickSource(TickSource source) { g_tickSource.store(source); }

void Timer::start() {
    m_running = true;
    m_startTick = currentTickCount();
}

void Timer::stop() {
    m_running = false;
    m_stopTick = currentTickCount();
}

uint32_t Timer::elapsed() { return (m_running ? currentTickCount() : m_stopTick) - m_startTick; }

bool Timer::isRunning() { return m_running; }

}  // namespace NaltoUtil
