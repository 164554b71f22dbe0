/* Test helper: a stack adapter that records on which threads the thread
 * clean-up ran, installed as the singleton while it lives. */
#ifndef TESTS_UTILS_STACK_RECORDER_H_
#define TESTS_UTILS_STACK_RECORDER_H_

#include <mutex>
#include <vector>

#include "core/stackadapter/foundationstack.h"
#include "nalto_thread.h"

class RecordingStack : public FoundationStack {
public:
    void cleanupThreadState() override {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_threads.push_back(NaltoUtil::Thread::getCurrentThreadId());
        }
        FoundationStack::cleanupThreadState();
    }
    std::vector<unsigned long> threads() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::vector<unsigned long> m_threads;
};

// Installs a RecordingStack as FoundationStack::m_instance and puts the
// previous singleton back afterwards.
class StackRecorderScope {
public:
    StackRecorderScope() : m_previous(FoundationStack::m_instance), m_stack(new RecordingStack()) {
        FoundationStack::m_instance = m_stack.get();
    }
    ~StackRecorderScope() { FoundationStack::m_instance = m_previous.get(); }
    RecordingStack& stack() { return *m_stack; }

private:
    KwCmnPointer<FoundationStack> m_previous;
    KwCmnPointer<RecordingStack> m_stack;
};

#endif
