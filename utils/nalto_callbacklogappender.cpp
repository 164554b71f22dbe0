#include "nalto_callbacklogappender.h"

#include <atomic>
#include <deque>
#include <string>

#include "nalto_heldlocks.h"
#include "nalto_thread.h"

namespace NaltoUtil {

namespace {

struct Waiting {
    CallbackLogAppender::Callback callback;
    LogEvent event;
};

std::atomic<unsigned int> s_maxDeferred{CallbackLogAppender::DefaultMaxDeferredRecords};

// The records of this thread that wait for it to let go of its last lock.
thread_local std::deque<Waiting>* t_waiting = nullptr;
thread_local unsigned long t_dropped = 0;
thread_local CallbackLogAppender::Callback t_droppedCallback = nullptr;
// True while this thread delivers: what the callback logs is not handed back to it.
thread_local bool t_delivering = false;

// Frees the thread's queue when the thread ends.
struct QueueOwner {
    ~QueueOwner() {
        delete t_waiting;
        t_waiting = nullptr;
    }
};
thread_local QueueOwner t_queueOwner;

void deliverOne(CallbackLogAppender::Callback callback, const LogEvent& event) {
    // Nothing may leave: this runs where a lock was let go, destructors included.
    try {
        callback(event);
    } catch (...) {
    }
}

// Runs with no lock of the library held; never throws.
void deliverWaiting() {
    if (t_delivering) return;
    t_delivering = true;
    for (;;) {
        std::deque<Waiting>* waiting = t_waiting;
        if (waiting != nullptr && !waiting->empty()) {
            Waiting next = std::move(waiting->front());
            waiting->pop_front();
            deliverOne(next.callback, next.event);
            continue;
        }
        if (t_dropped == 0) break;
        const unsigned long dropped = t_dropped;
        const CallbackLogAppender::Callback callback = t_droppedCallback;
        t_dropped = 0;
        t_droppedCallback = nullptr;
        try {
            const LogEvent note(TraceLevel::Warning, static_cast<unsigned int>(Thread::getCurrentThreadId()),
                                TraceGroup::Core,
                                "CallbackLogAppender",
                                std::to_string(dropped) +
                                    " trace records were dropped for the callback while this thread held locks");
            deliverOne(callback, note);
        } catch (...) {
        }
    }
    t_delivering = false;
}

}  // namespace

CallbackLogAppender::~CallbackLogAppender() = default;

void CallbackLogAppender::log(const LogEvent& event) {
    const Callback callback = m_callback;
    if (callback == nullptr || t_delivering) return;
    (void)t_queueOwner;  // made before the queue, so that it frees it at the thread's end
    try {
        if (t_waiting == nullptr) t_waiting = new std::deque<Waiting>();
        if (t_waiting->size() >= maxDeferredRecords()) {
            ++t_dropped;
            t_droppedCallback = callback;
        } else {
            t_waiting->push_back({callback, event});
        }
    } catch (...) {
        // No memory for the record: it is counted as dropped.
        ++t_dropped;
        t_droppedCallback = callback;
    }
    // The logger holds its lock while it calls here: delivery waits at least for that.
    HeldLocks::runWhenUnlocked(&deliverWaiting);
}

void CallbackLogAppender::close() { m_callback = nullptr; }

void CallbackLogAppender::setMaxDeferredRecords(unsigned int count) { s_maxDeferred.store(count > 0 ? count : 1); }

unsigned int CallbackLogAppender::maxDeferredRecords() { return s_maxDeferred.load(); }

}  // namespace NaltoUtil
