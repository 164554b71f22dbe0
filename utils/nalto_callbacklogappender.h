/* Hands every log record that reaches it to a function, on the logging thread
 * once that thread holds no lock of the library (see HeldLocks): a record
 * written under a lock, the logger's own included, waits in a queue of the
 * thread until the last lock is let go. The trace facade uses it to deliver
 * records to the application's trace callback, which may then block, take
 * its own locks or call back into the library without holding up or
 * deadlocking another thread.
 *
 * Records the function itself causes on its thread while it runs are not
 * handed to it again (a callback that logs would otherwise feed itself).
 * A thread keeps at most maxDeferredRecords() records; beyond them records
 * are counted and dropped, and one record that names the count follows the
 * kept ones. */
#ifndef NALTO_CALLBACKLOGAPPENDER_H_
#define NALTO_CALLBACKLOGAPPENDER_H_

#include "nalto_logger.h"
#include "ostrik_export.h"

namespace NaltoUtil {

class OSTRIK_EXPORT CallbackLogAppender : public LogAppender {
public:
    typedef void (*Callback)(const LogEvent& event);

    // The default bound of the records a thread keeps until it holds no lock.
    static const unsigned int DefaultMaxDeferredRecords = 1000;

    explicit CallbackLogAppender(Callback callback) : m_callback(callback) {}
    ~CallbackLogAppender() override;

    void log(const LogEvent& event) override;
    // Later records are ignored; records already waiting are still delivered.
    void close() override;

    // The bound per thread (at least 1), for every appender of the process.
    static void setMaxDeferredRecords(unsigned int count);
    static unsigned int maxDeferredRecords();

private:
    Callback m_callback;
};

}  // namespace NaltoUtil

#endif
