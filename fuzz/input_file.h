// The file a harness writes its input to, for readers that take a path: one
// per process (<stem>_<pid>.xml in /dev/shm, else /tmp), removed when the process ends, since
// the seed replay runs the harnesses in every test command.
#ifndef FUZZ_INPUT_FILE_H_
#define FUZZ_INPUT_FILE_H_

#include <unistd.h>

#include <cstdio>
#include <string>

namespace FuzzInput {

struct Path {
    explicit Path(const char* stem) : name(folder() + stem + "_" + std::to_string(getpid()) + ".xml") {}
    ~Path() { std::remove(name.c_str()); }
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    const std::string name;

private:
    /* Memory-backed where the machine has it: a disk file system may flush a
     * file rewritten from empty when it is closed (ext4 does), a write to
     * the disk for every input. */
    static std::string folder() { return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm/" : "/tmp/"; }
};

}  // namespace FuzzInput

#endif  // FUZZ_INPUT_FILE_H_
