/* Test support: waiting for an event instead of for a fixed time. The bound
 * is generous, a busy machine may be slow by far; it is there only so that
 * an event that never comes fails the test instead of hanging it. */
#ifndef TESTS_UTILS_WAIT_UNTIL_H_
#define TESTS_UTILS_WAIT_UNTIL_H_

#include <chrono>
#include <thread>

/* Polls condition every few milliseconds until it holds or the bound has
 * passed; answers whether it holds. */
template <class Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

#endif
