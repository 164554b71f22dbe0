#include "nalto_callbacklogappender.h"

namespace NaltoUtil {

CallbackLogAppender::~CallbackLogAppender() = default;

void CallbackLogAppender::log(const LogEvent& event) {
    if (m_callback != nullptr) m_callback(event);
}

void CallbackLogAppender::close() { m_callback = nullptr; }

}  // namespace NaltoUtil
