/* Running an example client program to its end: its JSON lines and exit
 * code. Its standard error stays the test's, so a sanitizer's report there
 * fails the test. */
#ifndef TESTS_INTEROP_EXAMPLE_CLIENT_RUN_H_
#define TESTS_INTEROP_EXAMPLE_CLIENT_RUN_H_

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "interop/child_process.h"

namespace ExampleClientRun {

struct ClientRun {
    int exitCode = -1;
    std::vector<std::string> lines;
};

// Why the example cannot run ("" when it can): not built, or the examples are off (binary null).
inline std::string Missing(const char* binary) {
    if (binary == nullptr) return "the examples are not built (OSTRIK_BUILD_EXAMPLES=OFF)";
    struct stat info;
    if (stat(binary, &info) != 0) return std::string("not built: ") + binary;
    return "";
}

// A field of a JSON line: a string's text, or a number's or flag's characters ("" when absent).
inline std::string Field(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const size_t at = line.find(marker);
    if (at == std::string::npos) return "";
    const size_t from = at + marker.size();
    if (from < line.size() && line[from] == '"') {
        const size_t end = line.find('"', from + 1);
        return end == std::string::npos ? "" : line.substr(from + 1, end - from - 1);
    }
    const size_t end = line.find_first_of(",}", from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Every non-empty line until the program ends (or is silent for lineWait), and its exit code.
inline ClientRun Run(const char* binary, const std::vector<std::string>& flags, std::chrono::seconds lineWait) {
    ClientRun run;
    if (binary == nullptr) return run;
    std::vector<std::string> args = {binary};
    args.insert(args.end(), flags.begin(), flags.end());
    Interop::ChildProcess client(args);
    for (;;) {
        const std::string line = client.readLine(lineWait, [](const std::string& l) { return !l.empty(); });
        if (line.empty()) break;
        run.lines.push_back(line);
    }
    const int status = client.wait(std::chrono::seconds(30));
    run.exitCode = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace ExampleClientRun

#endif
