// The heap an import of one large array takes, per array element: a
// generated file with one UAVariable of 100,000 and of 1,000,000 Int32
// elements, of 1,000,000 empty Strings and of 500,000 short Strings ("text 0"
// to "text 499999": a million would pass the 16 MB bound on one imported
// value, and the import would keep the variable without it), imported into an address space made without its own namespace
// 0 (set-up and tear-down not counted). Counters: peak_B/element, the most
// heap in use at once during the import above what was in use before it,
// and held_B/element, what the import left in use (the node's value).
// The heap is counted by replacing malloc and its kin in this program, so
// the program is linked alone. The file is written into an anonymous memory
// file (memfd) and imported by its /proc/self/fd name: nothing is left on
// disk.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "ModelCompiler/MCErrorReport.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/structhelpers.h"
#include "nodeset2/MCNodeSet2Import.h"
#include "qx_statics.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<long long> g_inUse(0);
std::atomic<long long> g_peak(0);

void* noted(void* block) {
    if (block == nullptr) return block;
    const long long now = g_inUse.fetch_add(static_cast<long long>(malloc_usable_size(block))) +
                          static_cast<long long>(malloc_usable_size(block));
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return block;
}
void released(void* block) {
    if (block != nullptr) g_inUse.fetch_sub(static_cast<long long>(malloc_usable_size(block)));
}
}  // namespace

extern "C" {
void* malloc(size_t size) { return noted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return noted(__libc_calloc(count, size)); }
void* realloc(void* block, size_t size) {
    released(block);
    return noted(__libc_realloc(block, size));
}
void free(void* block) {
    released(block);
    __libc_free(block);
}
void* memalign(size_t alignment, size_t size) { return noted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) { return noted(__libc_memalign(alignment, size)); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* block = noted(__libc_memalign(alignment, size));
    if (block == nullptr) return 12;  // ENOMEM
    *out = block;
    return 0;
}
}

namespace {

// The kinds of array the file holds: what one element of it is.
enum ArrayKind : long { Int32Elements = 0, EmptyStrings = 1, ShortStrings = 2 };

// The file's text lives in an anonymous memory file, closed when this goes.
class MemoryFile {
public:
    explicit MemoryFile(const std::string& text) : m_fd(memfd_create("nodeset2_memory_bench", 0)) {
        size_t written = 0;
        while (m_fd >= 0 && written < text.size()) {
            const ssize_t n = write(m_fd, text.data() + written, text.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        m_complete = m_fd >= 0 && written == text.size();
    }
    ~MemoryFile() {
        if (m_fd >= 0) close(m_fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool complete() const { return m_complete; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
    bool m_complete = false;
};

std::string ArrayFileText(ArrayKind kind, long elements) {
    static const char* const kType[] = {"i=6", "i=12", "i=12"};
    static const char* const kElement[] = {"Int32", "String", "String"};
    const std::string element = kElement[kind];
    std::string text =
        "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\" "
        "xmlns:uax=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">\n"
        "<NamespaceUris><Uri>urn:bench:array</Uri></NamespaceUris>\n"
        "<UAVariable NodeId=\"ns=1;i=1\" BrowseName=\"1:Array\" DataType=\"";
    text += kType[kind];
    text += "\" ValueRank=\"1\"><DisplayName>Array</DisplayName><References><Reference ReferenceType=\"i=35\" "
            "IsForward=\"false\">i=85</Reference></References><Value><uax:ListOf" + element + ">\n";
    for (long i = 0; i < elements; ++i) {
        switch (kind) {
            case Int32Elements:
                text += "<uax:Int32>" + std::to_string((i * 7919) % 1000000) + "</uax:Int32>\n";
                break;
            case EmptyStrings:
                text += "<uax:String></uax:String>\n";
                break;
            case ShortStrings:
                text += "<uax:String>text " + std::to_string(i) + "</uax:String>\n";
                break;
        }
    }
    text += "</uax:ListOf" + element + "></Value></UAVariable>\n</UANodeSet>\n";
    return text;
}

void BM_ImportAnArray(benchmark::State& state, ArrayKind kind) {
    const long elements = state.range(0);
    const MemoryFile memoryFile(ArrayFileText(kind, elements));
    if (!memoryFile.complete()) {
        state.SkipWithError("the file could not be written into memory");
        return;
    }
    const std::string file = memoryFile.path();
    MCNodeSet2ImportInitialize();
    double peakPerElement = 0, heldPerElement = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (static_cast<unsigned int>(Statics::init()) != 0) {
            state.SkipWithError("the library statics did not start");
            break;
        }
        KwCmnPointer<QxApplication> app = new QxApplication();
        QxApplication::m_instance = app.get();
        StructHelpers::CopyString(app->getDescriptionHandle_API()->m_applicationUri, "urn:bench:array");
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
        const bool ready = static_cast<unsigned int>(root->initialize(false)) == 0 &&
                           MCErrorReportInitialize() == ModelDesignerStatus_Good;
        const long long before = g_inUse.load();
        g_peak.store(before);
        state.ResumeTiming();
        const tagEnumModelDesignerStatus status =
            ready ? MCNodeSet2ImportLoadNodeSetXmlFile(file.c_str(), ApiObjectCreation_None, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr)
                  : ModelDesignerStatus_BadInternalError;
        state.PauseTiming();
        peakPerElement = static_cast<double>(g_peak.load() - before) / static_cast<double>(elements);
        heldPerElement = static_cast<double>(g_inUse.load() - before) / static_cast<double>(elements);
        MCErrorReportUninitialize();
        root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        app = nullptr;
        Statics::uninit();
        state.ResumeTiming();
        if (status != ModelDesignerStatus_Good) {
            state.SkipWithError("the import failed");
            break;
        }
    }
    state.counters["peak_B/element"] = peakPerElement;
    state.counters["held_B/element"] = heldPerElement;
    MCNodeSet2ImportUninitialize();
}

}  // namespace

BENCHMARK_CAPTURE(BM_ImportAnArray, Int32, Int32Elements)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ImportAnArray, EmptyStrings, EmptyStrings)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ImportAnArray, ShortStrings, ShortStrings)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
