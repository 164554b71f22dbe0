// The file a harness writes its input to, for readers that take a path: one
// per process (/tmp/<stem>_<pid>.xml), removed when the process ends, since
// the seed replay runs the harnesses in every test command.
#ifndef FUZZ_INPUT_FILE_H_
#define FUZZ_INPUT_FILE_H_

#include <unistd.h>

#include <cstdio>
#include <string>

namespace FuzzInput {

struct Path {
    explicit Path(const char* stem) : name(std::string("/tmp/") + stem + "_" + std::to_string(getpid()) + ".xml") {}
    ~Path() { std::remove(name.c_str()); }
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    const std::string name;
};

}  // namespace FuzzInput

#endif  // FUZZ_INPUT_FILE_H_
