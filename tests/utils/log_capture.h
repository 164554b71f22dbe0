/* Test helper: captures the log records of the Core group at every level while
 * it lives. Records may come from any thread. */
#ifndef TESTS_UTILS_LOG_CAPTURE_H_
#define TESTS_UTILS_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "nalto_logger.h"

struct CapturedRecord {
    unsigned int level;
    std::string source;
    std::string message;
};

// Use one instance at a time: the constructor of a second one destroys the logger that the first
// one's appender is attached to.
class LogCapture {
public:
    // The appender only stores the reference here, as m_mutex and m_records are constructed after
    // m_appender.
    LogCapture() : m_appender(new Appender(*this)) {
        NaltoUtil::Logger::destroy();
        NaltoUtil::Logger* logger = NaltoUtil::Logger::instance();
        logger->addAppender(m_appender);
        logger->enableTraceLevel(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::All);
    }
    // The logger goes while m_mutex and m_records still exist, because the appender it owns writes
    // to both.
    ~LogCapture() { NaltoUtil::Logger::destroy(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy made under the lock, so a test can walk through it while other threads go on
    // logging.
    std::vector<CapturedRecord> records() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.clear();
    }

private:
    class Appender : public NaltoUtil::LogAppender {
    public:
        explicit Appender(LogCapture& owner) : m_owner(owner) {}
        void log(const NaltoUtil::LogEvent& event) override {
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            m_owner.m_records.push_back({event.level(), event.source(), event.message()});
        }
        void close() override {}

    private:
        LogCapture& m_owner;
    };

    Appender* m_appender;  // owned by the logger
    std::mutex m_mutex;
    std::vector<CapturedRecord> m_records;
};

#endif
