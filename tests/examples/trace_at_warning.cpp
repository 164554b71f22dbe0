/* Preloaded into an example program by tests/examples/warning_records_test.sh:
 * before the program's main runs, it turns the library's trace on for every
 * group from Warning up, into the file that OSTRIK_TEST_TRACE names, so that
 * the test sees every record a user who turned the log on would see. It
 * writes an Info record of its own (group User1, on from Info up) at once and
 * another at the program's end (which a program that ended the library
 * before cannot show), so that the test knows the trace was on. */
#include <cstdlib>

#include "QxTrace.h"
#include "nalto_logger.h"

namespace {

void StillOn() {
    KwCmnPointer<QxTrace> trace = QxTrace::getInstance();
    if (!trace.isNull())
        trace->writeLine_API(static_cast<tagEnumTraceLevel>(NaltoUtil::TraceLevel::Info), NaltoUtil::TraceGroup::User1,
                             "the trace was on to the end", "trace_at_warning");
}

__attribute__((constructor)) void TraceAtWarning() {
    const char* file = std::getenv("OSTRIK_TEST_TRACE");
    if (file == nullptr || *file == '\0') return;
    KwCmnPointer<QxTrace> trace = QxTrace::getInstance();
    if (trace.isNull()) return;
    trace->enableTraceLevel_API(NaltoUtil::TraceGroup::All,
                                static_cast<tagEnumTraceLevel>(NaltoUtil::TraceLevel::WarningAndHigher));
    trace->enableTraceLevel_API(NaltoUtil::TraceGroup::User1,
                                static_cast<tagEnumTraceLevel>(NaltoUtil::TraceLevel::InfoAndHigher));
    if (trace->enableFileLogging_API(file, 10u * 1024 * 1024, 0, 0) != OpcUa_Good) return;
    trace->writeLine_API(static_cast<tagEnumTraceLevel>(NaltoUtil::TraceLevel::Info), NaltoUtil::TraceGroup::User1,
                         "the trace is on", "trace_at_warning");
    std::atexit(StillOn);
}

}  // namespace
