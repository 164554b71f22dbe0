// Runs a libFuzzer harness over known inputs without libFuzzer, so that the
// test command's GCC sanitizer build runs each harness over its seeds: a
// harness that no longer fits the library fails there, not only in the next
// fuzzing run.
//
//   fuzz_replay_<harness> [harness options] PATH...
//
// A PATH is a file or a folder; a folder's regular files are taken, below its
// subfolders too. The harness's LLVMFuzzerInitialize, when it has one, runs
// first and may take options of its own out of the arguments, as under
// libFuzzer. Then every input runs once, the files of each PATH in the order
// of their names, so that a run repeats the one before. A PATH that does not
// exist, a folder without a file, a file that cannot be read or is larger
// than kMaxInput, or a harness that answers other than 0 or -1 fails the run
// (exit status 1) after the rest has run; a sanitizer report or an abort in
// the harness ends it at once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak: most harnesses have none, and then its address is null.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// Seeds are small; a file this large is not one, and reading it whole could
// take the machine's memory.
constexpr std::uintmax_t kMaxInput = 16u << 20;

// The regular files of a path, each folder's sorted by name; false when there is none to take.
bool CollectInputs(const std::string& arg, std::vector<std::string>& out) {
    std::error_code error;
    const fs::file_status status = fs::status(arg, error);
    if (error || !fs::exists(status)) {
        std::fprintf(stderr, "replay: %s: no such file or folder\n", arg.c_str());
        return false;
    }
    if (!fs::is_directory(status)) {
        out.push_back(arg);
        return true;
    }
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(arg, fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) found.push_back(it->path().string());
    }
    if (error) {
        std::fprintf(stderr, "replay: %s: %s\n", arg.c_str(), error.message().c_str());
        return false;
    }
    if (found.empty()) {
        std::fprintf(stderr, "replay: %s: no input in the folder\n", arg.c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

// The file's bytes in a block of exactly their size, so that AddressSanitizer
// sees a read one past the end as libFuzzer's copy would show it. The size is
// checked on the bytes read, not on what the folder says: a file may grow.
bool ReadInput(const std::string& path, std::unique_ptr<uint8_t[]>& data, size_t& size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: %s: cannot be opened\n", path.c_str());
        return false;
    }
    std::vector<char> bytes;
    char chunk[65536];
    while (in) {
        in.read(chunk, sizeof(chunk));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        if (bytes.size() + static_cast<size_t>(got) > kMaxInput) {
            std::fprintf(stderr, "replay: %s: larger than %ju bytes, not run\n", path.c_str(), kMaxInput);
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (in.bad()) {
        std::fprintf(stderr, "replay: %s: read error\n", path.c_str());
        return false;
    }
    size = bytes.size();
    // new[] of zero bytes still gives a pointer, as libFuzzer passes for an empty input.
    data.reset(new uint8_t[size]);
    if (size != 0) std::memcpy(data.get(), bytes.data(), size);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [harness options] FILE|FOLDER...\n", argc > 0 ? argv[0] : "replay");
        return 2;
    }
    bool failed = false;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i)
        if (!CollectInputs(argv[i], inputs)) failed = true;
    size_t ran = 0;
    for (const std::string& path : inputs) {
        std::unique_ptr<uint8_t[]> data;
        size_t size = 0;
        if (!ReadInput(path, data, size)) {
            failed = true;
            continue;
        }
        const int answer = LLVMFuzzerTestOneInput(data.get(), size);
        ++ran;
        // libFuzzer reserves every other answer; a harness giving one is broken.
        if (answer != 0 && answer != -1) {
            std::fprintf(stderr, "replay: %s: the harness answered %d\n", path.c_str(), answer);
            failed = true;
        }
    }
    std::printf("replay: %zu of %zu inputs ran%s\n", ran, inputs.size(), failed ? ", with errors" : "");
    return failed ? 1 : 0;
}
