// What a logging thread pays for a record that goes to the TCP log stream,
// and what the sending thread pays to build a frame.
#include <benchmark/benchmark.h>

#include "nalto_tcplogappender.h"

using namespace NaltoUtil;

// The viewer is absent (a host name never connects): each record is copied
// into the full queue, the oldest is dropped and the sending thread woken.
static void BM_TcpAppenderLogWithoutViewer(benchmark::State& state) {
    TcpLogAppender appender;
    appender.thread().socket().setHost("viewer.invalid");
    appender.thread().setQueueLimit(100);
    appender.thread().start();
    const LogEvent event(TraceLevel::Info, 1, TraceGroup::Core, "source(12)",
                         std::string(static_cast<size_t>(state.range(0)), 'm'));
    for (auto _ : state) appender.log(event);
    appender.close();
}
BENCHMARK(BM_TcpAppenderLogWithoutViewer)->Arg(40)->Arg(1000);

static void BM_TcpFrameFormat(benchmark::State& state) {
    const LogEvent event(TraceLevel::Info, 1, TraceGroup::Core, "source(12)",
                         std::string(static_cast<size_t>(state.range(0)), 'm'));
    unsigned char frame[TcpLoggingThread::MaximumFrameSize];
    for (auto _ : state) benchmark::DoNotOptimize(TcpLoggingThread::formatFrame(event, 0, frame));
}
BENCHMARK(BM_TcpFrameFormat)->Arg(40)->Arg(5000);
