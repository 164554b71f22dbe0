#include "api/upcalls.h"

#include "nalto_stringstream.h"

using NaltoUtil::StringUtils;

void _QxTraceLogMessage(QxTraceCallback callback, const char* time, const char* level, unsigned int threadId,
                        const char* group, const char* source, const char* message) {
    if (callback == nullptr) return;
    const std::string timeText(StringUtils::nullToEmpty(time));
    const std::string levelText(StringUtils::nullToEmpty(level));
    const std::string groupText(StringUtils::nullToEmpty(group));
    const std::string sourceText(StringUtils::nullToEmpty(source));
    const std::string messageText(StringUtils::nullToEmpty(message));
    callback(timeText, levelText, threadId, groupText, sourceText, messageText);
}
