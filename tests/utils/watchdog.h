/* Ends the test program when a scope takes far longer than it ever should, so
 * that a deadlock shows as a failed test instead of a hung test run. */
#ifndef TESTS_UTILS_WATCHDOG_H_
#define TESTS_UTILS_WATCHDOG_H_

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class Watchdog {
public:
    Watchdog(const std::string& what, std::chrono::seconds limit)
        : m_thread([this, what, limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  fprintf(stderr, "Watchdog: %s did not finish within %lld s - deadlock?\n", what.c_str(),
                          static_cast<long long>(limit.count()));
                  fflush(stderr);
                  _Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;  // last: starts once the fields above exist
};

#endif
