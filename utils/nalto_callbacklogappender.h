/* Hands every log record that reaches it to a function, on the logging thread
 * and under the logger's lock. The trace facade uses it to deliver records to
 * the application's trace callback. */
#ifndef NALTO_CALLBACKLOGAPPENDER_H_
#define NALTO_CALLBACKLOGAPPENDER_H_

#include "nalto_logger.h"
#include "ostrik_export.h"

namespace NaltoUtil {

class OSTRIK_EXPORT CallbackLogAppender : public LogAppender {
public:
    typedef void (*Callback)(const LogEvent& event);

    explicit CallbackLogAppender(Callback callback) : m_callback(callback) {}
    ~CallbackLogAppender() override;

    void log(const LogEvent& event) override;
    // Later records are ignored.
    void close() override;

private:
    Callback m_callback;
};

}  // namespace NaltoUtil

#endif
