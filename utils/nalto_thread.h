/* The base of the core's threads, and millisecond ticks on the monotonic clock.
 *
 * A derived class supplies the body as run(). The owner ends a thread through
 * the derived class's own stop operation, joins it with wait() and only then
 * destroys the object. */
#ifndef NALTO_THREAD_H_
#define NALTO_THREAD_H_

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "ostrik_export.h"

namespace NaltoUtil {

class Thread;
void* PosixThreadProc(void* thread);

class OSTRIK_EXPORT Thread {
public:
    typedef void (*CleanupHandler)();

    Thread();
    // A thread still running is terminated first; an ended one is joined.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when already running, or when the platform thread cannot be made
    // (the object is then not running and start may be tried again).
    virtual bool start();
    /* Forces the thread to end at its next cancellation point (a blocking
     * wait or sleep), waits for that and clears the running flag. The body's
     * cleanup does not run and locks the body holds stay held, so this is a
     * last resort: nothing in the core relies on it. False when there is no
     * thread to end, or when called by the thread itself. */
    virtual bool terminate();
    // True from start() until the body has returned.
    virtual bool isRunning();
    // One step up or down within the limits of the thread's policy.
    virtual bool changePriority(bool raise);
    /* Joins the thread: returns once the body and the cleanup handler have
     * finished; true when the join succeeded. The timeout is not applied. A
     * thread object without a platform thread to join answers false at once. */
    virtual bool wait(long timeout);
    // The body; its result becomes the thread's exit value.
    virtual int run() = 0;
    // Runs on the ending thread: clears the running flag, then calls the handler.
    virtual void cleanup();

    // The handler runs on the ending thread (to free its per-thread state).
    void setCleanupHandler(CleanupHandler handler);
    // The name stays in the object; the operating system does not see it.
    void setName(const std::string& name) { m_name = name; }
    const std::string& getName() const { return m_name; }

    static unsigned long getCurrentThreadId();

    /* Where the thread attributes for every start come from: a variable that
     * holds a pointer to attributes, or null for the platform's defaults. The
     * platform layer's attribute pointer is wired here at library start. */
    static void setThreadAttributeSource(pthread_attr_t* const* source);

private:
    friend void* PosixThreadProc(void* thread);

    pthread_t m_handle;
    bool m_joinable;  // a platform thread exists that was not joined yet
    std::string m_name;
    std::atomic<bool> m_running;
    std::atomic<CleanupHandler> m_cleanupHandler;
};

/* Millisecond ticks of the monotonic clock and a stopwatch. The 32-bit tick
 * wraps every 2^32 ms (about 49.7 days); two 32-bit ticks are compared by
 * their signed 32-bit difference (tickDifference). */
class OSTRIK_EXPORT Timer {
public:
    typedef uint64_t (*TickSource)();

    Timer() = default;
    virtual ~Timer();

    static uint32_t currentTickCount();
    static uint64_t currentTickCount64();
    // later - earlier as a signed 32-bit number: negative when later lies before earlier.
    static int32_t tickDifference(uint32_t later, uint32_t earlier) {
        return static_cast<int32_t>(later - earlier);
    }
    /* Replaces the clock behind both tick counts, so that time-driven code can
     * be run with chosen ticks; null restores the monotonic clock. */
    static void setTickSource(TickSource source);

    virtual void start();
    virtual void stop();
    // While running now - start, else stop - start; modulo 2^32.
    virtual uint32_t elapsed();
    virtual bool isRunning();

private:
    uint32_t m_startTick = 0;
    uint32_t m_stopTick = 0;
    bool m_running = false;
};

}  // namespace NaltoUtil

#endif
