// OstrikUA example: logging to a rolling log file.
//
// The program installs a rolling file appender on the library's logger,
// enables levels for some trace groups, logs a few records from the main
// thread and from a worker thread, and prints where the file is.
//
//   ostrik_example [log file]     (default: /tmp/ostrik_example.log)
//   ostrik_example --help         the usage; any other option is refused (exit 2)
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "example_cli.h"
#include "nalto_log.h"
#include "nalto_logfileappender.h"
#include "nalto_logger.h"
#include "nalto_thread.h"

using NaltoUtil::TraceGroup::Core;
using NaltoUtil::TraceGroup::User1;
namespace Level = NaltoUtil::TraceLevel;

namespace {

// A worker that reports its progress through the logger.
class Worker : public NaltoUtil::Thread {
public:
    int run() override {
        for (int step = 1; step <= 3; ++step)
            NALTO_LOG(Level::Info, User1, "worker \"" << getName() << "\" step " << step << " of 3");
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    static const char* const usage = "ostrik_example [LOGFILE]";
    static const char* const what =
        "OstrikUA's logging example: writes a few records from two threads into a rolling log file.";
    static const example_cli::Option options[] = {
        {"LOGFILE", "the log file to write (default /tmp/ostrik_example.log); rolled at 1 MiB, 5 backups kept"},
        {"--help, -h", "print this and exit"},
    };
    if (argc > 1 && example_cli::IsHelp(argv[1])) {
        example_cli::PrintHelp(stdout, usage, what, options);
        return 0;
    }
    // An option it does not know is a mistake, never the name of a log file.
    if (argc > 2 || (argc > 1 && argv[1][0] == '-')) {
        fprintf(stderr, "ostrik_example: unknown option or extra argument: %s\n", argv[argc > 2 ? 2 : 1]);
        example_cli::PrintHelp(stderr, usage, what, options);
        return 2;
    }
    const std::string fileName = argc > 1 ? argv[1] : "/tmp/ostrik_example.log";

    NaltoUtil::Logger* logger = NaltoUtil::Logger::instance();
    if (logger == nullptr) {
        fprintf(stderr, "no logger\n");
        return 1;
    }
    // Roll at 1 MiB, keep at most 5 backups, 4 KiB of stdio buffer.
    logger->addAppender(new NaltoUtil::RollingLogFileAppender(fileName.c_str(), 1024 * 1024, 5, 4096));
    // Every group from Info upwards; Debug only for the application's own group.
    logger->enableTraceLevel(NaltoUtil::TraceGroup::All, Level::InfoAndHigher);
    logger->enableTraceLevel(User1, Level::Debug);

    NALTO_LOG(Level::Info, Core, "example started, logging to " << fileName.c_str());
    NALTO_LOG(Level::Debug, User1, "debug records of group User1 pass, pi is about " << 3.14159265);
    NALTO_LOG(Level::Debug, Core, "not written: Debug is not enabled for group Core");

    Worker worker;
    worker.setName("Sampler");
    if (worker.start()) worker.wait(-1);

    const char* missing = nullptr;
    NALTO_LOG(Level::Warning, User1, "a missing text shows as:" << missing);
    NALTO_LOG(Level::Error, Core, "made-up failure for the example, status " << 0x80AB0000u);
    NALTO_LOG_SRC(Level::Fatal, User1, "ostrik_example", "example finished");

    // Closes the file and frees the appenders.
    NaltoUtil::Logger::destroy();

    // A file that cannot be opened costs the records, never the application.
    struct stat status;
    if (stat(fileName.c_str(), &status) != 0) {
        printf("OstrikUA example: could not write the log file %s (does its folder exist?)\n", fileName.c_str());
        return 1;
    }
    printf("OstrikUA example: %lld bytes of log records in %s\n", static_cast<long long>(status.st_size),
           fileName.c_str());
    return 0;
}
