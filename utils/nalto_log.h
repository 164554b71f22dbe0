/* The log call of the library. Every component logs through these helpers:
 *
 *     NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
 *               "open of " << fileName << " failed: " << code);
 *
 * The mask of the level is tested against the group first, so a record that
 * would be dropped costs one load and one test: the message expression is not
 * evaluated, nothing is formatted, allocated or locked. Only a passing record
 * builds its text in a LogStream (where a null char* shows as
 * " -- null char* string -- ") and goes to the logger with the calling
 * thread's id and the source "<file>(<line>)".
 *
 *  - NALTO_LOG: the source is the file name of the call site without its
 *    folder and extension ("nalto_thread.cpp" gives "nalto_thread").
 *  - NALTO_LOG_SRC: a source name of the caller's choice ("TimerThread").
 *  - NALTO_LOG_AT: source name and line both given by the caller.
 *  - NALTO_LOG_ENABLED: the bare pre-test, for callers that must do work
 *    (collect values, take a lock) before they can log. */
#ifndef NALTO_LOG_H_
#define NALTO_LOG_H_

#include "nalto_logger.h"
#include "nalto_stringstream.h"

namespace NaltoUtil {
// The file name of a path without its folder and last extension.
OSTRIK_EXPORT std::string sourceFileStem(const char* path);
}  // namespace NaltoUtil

#define NALTO_LOG_ENABLED(level, group) (::NaltoUtil::Logger::passes((level), (group)))

#define NALTO_LOG_AT(level, group, source, line, ...)                                               \
    do {                                                                                             \
        const unsigned int naltoLogLevel_ = (level);                                                 \
        const unsigned int naltoLogGroup_ = (group);                                                 \
        ::NaltoUtil::Logger* const naltoLogger_ = ::NaltoUtil::Logger::instance();                   \
        if (naltoLogger_ != nullptr && naltoLogger_->isEnabled(naltoLogLevel_, naltoLogGroup_)) {    \
            ::NaltoUtil::LogStream naltoLogStream_;                                                  \
            naltoLogStream_ << __VA_ARGS__;                                                          \
            naltoLogger_->write(naltoLogLevel_, naltoLogGroup_, (source), (line),                    \
                                naltoLogStream_.c_str());                                            \
        }                                                                                            \
    } while (0)

#define NALTO_LOG_SRC(level, group, source, ...) NALTO_LOG_AT(level, group, source, __LINE__, __VA_ARGS__)

#define NALTO_LOG(level, group, ...) \
    NALTO_LOG_AT(level, group, ::NaltoUtil::sourceFileStem(__FILE__).c_str(), __LINE__, __VA_ARGS__)

#endif
