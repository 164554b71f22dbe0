/* Test helper: records the faults and cancels of pending calls that the
 * adapter hands to its response sink instead of the stack, with the status
 * and the call (the stack context) each answered. */
#ifndef TESTS_CORE_SERVER_FAULT_RECORDER_H_
#define TESTS_CORE_SERVER_FAULT_RECORDER_H_

#include <mutex>
#include <vector>

#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/serverresponserecord.h"

class FaultRecorder {
public:
    struct Answer {
        void* call;
        unsigned int status;
        bool fault;
    };
    void install() {
        current() = this;
        FoundationStack::setServerResponseSink(&record);
    }
    void uninstall() {
        FoundationStack::setServerResponseSink(nullptr);
        current() = nullptr;
    }
    std::vector<Answer> answers() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_answers;
    }
    size_t countOf(unsigned int status) {
        size_t count = 0;
        for (const Answer& a : answers()) count += a.status == status ? 1 : 0;
        return count;
    }

private:
    static void record(const ServerResponseRecord& response) {
        FaultRecorder* self = current();
        if (self == nullptr || response.kind == ServerResponseRecord::Response) return;
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_answers.push_back({response.stackContext, static_cast<unsigned int>(response.status),
                                   response.kind == ServerResponseRecord::Fault});
    }
    static FaultRecorder*& current() {
        static FaultRecorder* s_current = nullptr;
        return s_current;
    }
    std::mutex m_mutex;
    std::vector<Answer> m_answers;
};

#endif
