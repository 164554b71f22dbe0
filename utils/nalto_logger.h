/* Log records and the process-wide logger.
 *
 * The logger keeps one group mask per level and hands every record whose
 * group is in the mask of its level to each installed appender, in the order
 * in which they were added, under one recursive lock. All masks start clear:
 * nothing passes until a level is enabled. Log calls go through the helpers
 * of nalto_log.h, which test the mask before they build any text. */
#ifndef NALTO_LOGGER_H_
#define NALTO_LOGGER_H_

#include <atomic>
#include <string>

#include "nalto_datetime.h"
#include "nalto_stringstream.h"
#include "nalto_intrusivelist.h"
#include "nalto_sync.h"
#include "ostrik_export.h"

namespace NaltoUtil {

// Trace levels: single bits; combined values select several masks when
// enabling, while a record carries one level.
namespace TraceLevel {
constexpr unsigned int None = 0;
constexpr unsigned int Debug = 1;
constexpr unsigned int Info = 2;
constexpr unsigned int Warning = 4;
constexpr unsigned int Error = 8;
constexpr unsigned int Fatal = 16;
constexpr unsigned int ErrorAndHigher = 24;
constexpr unsigned int WarningAndHigher = 28;
constexpr unsigned int InfoAndHigher = 30;
constexpr unsigned int All = 31;
}  // namespace TraceLevel

// Trace groups: bits of a 32-bit mask; a record carries one of them.
namespace TraceGroup {
constexpr unsigned int Core = 1;
constexpr unsigned int Api = 2;
constexpr unsigned int Stack = 4;
constexpr unsigned int DiagnosticInformation = 8;
constexpr unsigned int Statistics = 16;
constexpr unsigned int User1 = 256;
constexpr unsigned int User2 = 512;
constexpr unsigned int User3 = 1024;
constexpr unsigned int User4 = 2048;
constexpr unsigned int ModelDesignerImport = 4096;
constexpr unsigned int All = 0xFFFF;
}  // namespace TraceGroup

class OSTRIK_EXPORT LogEvent {
public:
    LogEvent();
    LogEvent(unsigned int level, unsigned int threadId, unsigned int group, const std::string& source,
             const std::string& message);
    // The source becomes "file(line)".
    LogEvent(unsigned int level, unsigned int threadId, unsigned int group, const std::string& file,
             unsigned int line, const std::string& message);
    LogEvent(const LogEvent&) = default;
    LogEvent& operator=(const LogEvent&) = default;
    virtual ~LogEvent();

    // Seven characters: "None   ", "Debug  ", "Info   ", "Warn   ", "Error  ",
    // "Fatal  ", and "Unknown" for any other value.
    static const char* getLogLevelString(unsigned int level);
    const char* getLogLevelString() const { return getLogLevelString(m_level); }

    const DateTime& time() const { return m_time; }
    void setTime(const DateTime& time) { m_time = time; }
    unsigned int level() const { return m_level; }
    unsigned int threadId() const { return m_threadId; }
    unsigned int group() const { return m_group; }
    const std::string& source() const { return m_source; }
    const std::string& message() const { return m_message; }

private:
    DateTime m_time;
    unsigned int m_level;
    unsigned int m_threadId;
    unsigned int m_group;
    std::string m_source;
    std::string m_message;
};

class Logger;

// An output sink of the logger. The logger calls log() under its lock only.
class OSTRIK_EXPORT LogAppender {
public:
    LogAppender() = default;
    virtual ~LogAppender();
    LogAppender(const LogAppender&) = delete;
    LogAppender& operator=(const LogAppender&) = delete;
    virtual void log(const LogEvent& event) = 0;
    virtual void close() = 0;

private:
    friend class Logger;
    friend class IntrusiveList<LogAppender>;
    LogAppender* m_pNext = nullptr;
    LogAppender* m_pPrevious = nullptr;
};

class OSTRIK_EXPORT Logger {
public:
    // Number of level ordinals: None, Debug, Info, Warning, Error, Fatal.
    static const unsigned int LevelCount = 6;

    /* The logger, created on first use and then kept for the life of the
     * process, so that a pointer taken by a log call on any thread stays good
     * whatever another thread destroys meanwhile. Answers null only when it
     * cannot be allocated; the helpers of nalto_log.h test for that.
     * Inline once made: every log call's pre-test asks for it. */
    static Logger* instance() {
        Logger* logger = m_instance.load(std::memory_order_acquire);
        return logger != nullptr ? logger : createInstance();
    }
    /* Clears every mask, closes every appender and deletes them: the logger
     * is then as a new one, empty with clear masks. A record being written
     * meanwhile goes to the appenders before they leave, or to none. */
    static void destroy();

    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Delivers the record to every appender when its group is in the mask of
    // its level; takes no lock for a record that does not pass.
    virtual void log(const LogEvent& event);

    // The logger owns the appender from now on; false for null or an appender
    // that is already linked.
    bool addAppender(LogAppender* appender);
    // Hands ownership back to the caller; the appender is neither closed nor deleted.
    void removeAppender(LogAppender* appender);
    unsigned int appenderCount() const { return static_cast<unsigned int>(m_appenders.count()); }

    /* The mask that a record of this level is tested against: Debug 1, Info 2,
     * Warning 4 and Error 8 have their own; every other value, Fatal, None and
     * combined bits included, is tested against the Fatal mask. */
    static unsigned int levelOrdinal(unsigned int level) {
        switch (level) {
            case TraceLevel::Debug: return 1;
            case TraceLevel::Info: return 2;
            case TraceLevel::Warning: return 3;
            case TraceLevel::Error: return 4;
            default: return 5;
        }
    }
    bool isEnabled(unsigned int level, unsigned int group) const {
        return (m_groupMasks[levelOrdinal(level)].load(std::memory_order_relaxed) & group) != 0;
    }
    // The pre-test of every log call; false when there is no logger.
    static bool passes(unsigned int level, unsigned int group) {
        Logger* logger = instance();
        return logger != nullptr && logger->isEnabled(level, group);
    }

    unsigned int groupMask(unsigned int ordinal) const;
    void setGroupMask(unsigned int ordinal, unsigned int mask);
    // For each level bit (1, 2, 4, 8, 16) set in levels, adds the groups to or
    // removes them from that level's mask; higher bits are ignored.
    void enableTraceLevel(unsigned int groups, unsigned int levels);
    void disableTraceLevel(unsigned int groups, unsigned int levels);

    // The longest message a record of write() carries; a longer one is cut, naming its length.
    static const size_t kMaxRecordBytes = 64 * 1024;

    /* Builds a record of the calling thread with the source "file(line)" and
     * logs it, the message's control bytes escaped ("\n", "\x01", ...; its
     * backslashes kept, so that parts escaped already are not escaped
     * twice) and cut at kMaxRecordBytes. The helpers of nalto_log.h call it
     * after the mask test. */
    void write(unsigned int level, unsigned int group, const char* file, unsigned int line, const char* message);

private:
    Logger();
    bool isLinked(const LogAppender* appender) const;
    // The first call of instance(): the logger made, or the one another thread made first.
    static Logger* createInstance();

    static std::atomic<Logger*> m_instance;

    IntrusiveList<LogAppender> m_appenders;
    std::atomic<unsigned int> m_groupMasks[LevelCount];
    Sync m_lock;
};

}  // namespace NaltoUtil

#endif
