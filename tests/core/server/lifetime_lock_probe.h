#ifndef OSTRIK_TESTS_CORE_SERVER_LIFETIME_LOCK_PROBE_H
#define OSTRIK_TESTS_CORE_SERVER_LIFETIME_LOCK_PROBE_H

#include <atomic>
#include <chrono>
#include <thread>

#include "core/server/likeexpression.h"
#include "nalto_sync.h"
#include "qx_statics.h"

/* Another thread that wants s_LifeTimeSemaphore (what every Read, Browse and
 * Publish takes) as soon as the first Like pattern is compiled after the
 * probe's start, and notes how many had been compiled when it got the lock:
 * a costly expression evaluated under the lock shows as all of them. */
class LifetimeLockProbe {
public:
    LifetimeLockProbe() : m_before(LikeExpression::compilations()) {
        m_thread = std::thread([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (LikeExpression::compilations() == m_before && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
            m_seen = static_cast<long long>(LikeExpression::compilations() - m_before);
        });
    }
    ~LifetimeLockProbe() {
        if (m_thread.joinable()) m_thread.join();
    }
    LifetimeLockProbe(const LifetimeLockProbe&) = delete;
    LifetimeLockProbe& operator=(const LifetimeLockProbe&) = delete;

    // Compilations seen when the lock was had (-1: not had yet); joins the thread.
    long long seen() {
        if (m_thread.joinable()) m_thread.join();
        return m_seen.load();
    }
    unsigned long long compiledSinceStart() const { return LikeExpression::compilations() - m_before; }

private:
    const unsigned long long m_before;
    std::atomic<long long> m_seen{-1};
    std::thread m_thread;
};

#endif
