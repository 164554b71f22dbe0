// The heap an import of one large Int32 array takes, per array element: a
// generated file with one UAVariable of 100,000 and of 1,000,000 Int32
// elements imported into an address space made without its own namespace
// 0 (set-up and tear-down not counted). Counters: peak_B/element, the most
// heap in use at once during the import above what was in use before it,
// and held_B/element, what the import left in use (the node's value).
// The heap is counted by replacing malloc and its kin in this program, so
// the program is linked alone.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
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

std::string ArrayFile(long elements) {
    const std::string path = "/tmp/nodeset2_memory_bench_" + std::to_string(getpid()) + ".xml";
    std::ofstream out(path, std::ios::binary);
    out << "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\" "
           "xmlns:uax=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">\n"
           "<NamespaceUris><Uri>urn:bench:array</Uri></NamespaceUris>\n"
           "<UAVariable NodeId=\"ns=1;i=1\" BrowseName=\"1:Array\" DataType=\"i=6\" ValueRank=\"1\">"
           "<DisplayName>Array</DisplayName><References><Reference ReferenceType=\"i=35\" IsForward=\"false\">"
           "i=85</Reference></References><Value><uax:ListOfInt32>\n";
    for (long i = 0; i < elements; ++i) out << "<uax:Int32>" << (i * 7919) % 1000000 << "</uax:Int32>\n";
    out << "</uax:ListOfInt32></Value></UAVariable>\n</UANodeSet>\n";
    return path;
}

void BM_ImportAnInt32Array(benchmark::State& state) {
    const long elements = state.range(0);
    const std::string file = ArrayFile(elements);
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
    std::remove(file.c_str());
}

}  // namespace

BENCHMARK(BM_ImportAnInt32Array)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
