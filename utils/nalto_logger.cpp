#include "nalto_logger.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "nalto_thread.h"

namespace NaltoUtil {

// ---------------------------------------------------------------- LogEvent

LogEvent::LogEvent() : m_time(DateTime::now()), m_level(0), m_threadId(0), m_group(0) {}

LogEvent::LogEvent(unsigned int level, unsigned int threadId, unsigned int group, const std::string& source,
                   const std::string& message)
    : m_time(DateTime::now()), m_level(level), m_threadId(threadId), m_group(group), m_source(source),
      m_message(message) {}

LogEvent::LogEvent(unsigned int level, unsigned int threadId, unsigned int group, const std::string& file,
                   unsigned int line, const std::string& message)
    : m_time(DateTime::now()), m_level(level), m_threadId(threadId), m_group(group), m_message(message) {
    char lineText[16];
    snprintf(lineText, sizeof lineText, "(%u)", line);
    m_source.reserve(file.size() + strlen(lineText));
    m_source = file;
    m_source += lineText;
}

LogEvent::~LogEvent() = default;

const char* LogEvent::getLogLevelString(unsigned int level) {
    switch (level) {
        case TraceLevel::None: return "None   ";
        case TraceLevel::Debug: return "Debug  ";
        case TraceLevel::Info: return "Info   ";
        case TraceLevel::Warning: return "Warn   ";
        case TraceLevel::Error: return "Error  ";
        case TraceLevel::Fatal: return "Fatal  ";
        default: return "Unknown";
    }
}

LogAppender::~LogAppender() = default;

// ---------------------------------------------------------------- Logger

std::atomic<Logger*> Logger::m_instance{nullptr};

Logger::Logger() {
    for (auto& mask : m_groupMasks) mask.store(0, std::memory_order_relaxed);
}

Logger::~Logger() {
    while (LogAppender* appender = m_appenders.popFront()) delete appender;
}

Logger* Logger::createInstance() {
    Logger* logger = m_instance.load(std::memory_order_acquire);
    if (logger != nullptr) return logger;
    Logger* created = new (std::nothrow) Logger();
    if (created == nullptr) return nullptr;
    if (!m_instance.compare_exchange_strong(logger, created, std::memory_order_acq_rel)) {
        delete created;  // another thread was first
        return logger;
    }
    return created;
}

void Logger::destroy() {
    /* The logger itself stays: log calls on other threads hold its pointer
     * without a lock (the mask test), so deleting it would free it under them.
     * The appenders leave under the lock a record is written under. */
    Logger* logger = m_instance.load(std::memory_order_acquire);
    if (logger == nullptr) return;
    std::vector<LogAppender*> gone;
    {
        SyncLock guard(logger->m_lock);
        for (auto& mask : logger->m_groupMasks) mask.store(0, std::memory_order_relaxed);
        for (LogAppender* a = logger->m_appenders.first(); a != nullptr; a = a->m_pNext) a->close();
        while (LogAppender* appender = logger->m_appenders.popFront()) gone.push_back(appender);
    }
    // Deleted outside the lock: an appender's destructor may log.
    for (LogAppender* appender : gone) delete appender;
}

void Logger::log(const LogEvent& event) {
    if (!isEnabled(event.level(), event.group())) return;
    SyncLock guard(m_lock);
    for (LogAppender* a = m_appenders.first(); a != nullptr; a = a->m_pNext) a->log(event);
}

bool Logger::isLinked(const LogAppender* appender) const {
    for (const LogAppender* a = m_appenders.first(); a != nullptr; a = a->m_pNext)
        if (a == appender) return true;
    return false;
}

bool Logger::addAppender(LogAppender* appender) {
    if (appender == nullptr) return false;
    SyncLock guard(m_lock);
    // Linking an appender twice would close the list into a ring.
    if (isLinked(appender)) return false;
    m_appenders.append(appender);
    return true;
}

void Logger::removeAppender(LogAppender* appender) {
    if (appender == nullptr) return;
    SyncLock guard(m_lock);
    // Only an appender of this list is unlinked; anything else would corrupt it.
    if (!isLinked(appender)) return;
    m_appenders.remove(appender);
}

unsigned int Logger::groupMask(unsigned int ordinal) const {
    return ordinal < LevelCount ? m_groupMasks[ordinal].load(std::memory_order_relaxed) : 0;
}

void Logger::setGroupMask(unsigned int ordinal, unsigned int mask) {
    if (ordinal < LevelCount) m_groupMasks[ordinal].store(mask, std::memory_order_relaxed);
}

void Logger::enableTraceLevel(unsigned int groups, unsigned int levels) {
    for (unsigned int ordinal = 1; ordinal < LevelCount; ++ordinal)
        if (levels & (1u << (ordinal - 1))) m_groupMasks[ordinal].fetch_or(groups, std::memory_order_relaxed);
}

void Logger::disableTraceLevel(unsigned int groups, unsigned int levels) {
    for (unsigned int ordinal = 1; ordinal < LevelCount; ++ordinal)
        if (levels & (1u << (ordinal - 1))) m_groupMasks[ordinal].fetch_and(~groups, std::memory_order_relaxed);
}

void Logger::write(unsigned int level, unsigned int group, const char* file, unsigned int line,
                   const char* message) {
    /* A record may quote what a peer or a file sent (a NodeId, a browse
     * name, a URI): its control bytes are escaped, so that no such text
     * starts a line of its own in a file or stream read line by line, and a
     * record is cut at kMaxRecordBytes. A record without either passes as it
     * is, with no copy. */
    const char* text = StringUtils::nullToEmpty(message);
    const size_t length = strlen(text);
    std::string escaped;
    if (needsControlEscapes(text, length, kMaxRecordBytes)) {
        escaped = controlEscapedText(text, length, kMaxRecordBytes);
        text = escaped.c_str();
    }
    LogEvent event(level, static_cast<unsigned int>(Thread::getCurrentThreadId()), group,
                   StringUtils::nullToEmpty(file), line, text);
    log(event);
}

std::string sourceFileStem(const char* path) {
    if (path == nullptr) return std::string();
    const char* name = strrchr(path, '/');
    name = (name != nullptr) ? name + 1 : path;
    const char* dot = strrchr(name, '.');
    return dot != nullptr ? std::string(name, static_cast<size_t>(dot - name)) : std::string(name);
}

}  // namespace NaltoUtil
