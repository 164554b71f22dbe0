/* The references the library takes on an application's callback object
 * while it calls it (addRefInterface, releaseInterface). A test's callback
 * object on the stack may go only when the library has let go of it, as an
 * application's may: its destructor waits for that with waitUntilReleased,
 * in its own body (later, its calls would reach a half-destroyed object). */
#ifndef TESTS_UTILS_HELD_REFERENCES_H_
#define TESTS_UTILS_HELD_REFERENCES_H_

#include <atomic>
#include <chrono>
#include <thread>

class HeldReferences {
public:
    void add() const { m_count.fetch_add(1); }
    void release() const { m_count.fetch_sub(1); }
    // A call under way holds a reference for a callback's length only.
    void waitUntilReleased() const {
        while (m_count.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    mutable std::atomic<int> m_count{0};
};

#endif
