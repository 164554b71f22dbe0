// The standard namespace-0 model: one initialize(true) of a fresh root per
// iteration (the root destroyed again outside the timing), with the node
// count and the library memory that the model holds, counted by an allocator
// installed through the library's memory functions. Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/structhelpers.h"
#include "opcua_p_interface.h"
#include "opcua_proxystub.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "tests/stack/core/stack_defaults.h"

namespace {

// Times the building of the standard address space while a recording allocator tracks what the
// library holds. The three memory functions keep each live block's size in one shared counter
// under its mutex, and the benchmark subtracts a snapshot taken before initialize from one taken
// after. The memory functions are installed before the other layers start, and those layers are
// shut down in reverse order.
struct Counter {
    std::mutex lock;
    std::map<void*, size_t> live;
    size_t bytes = 0;
    unsigned long allocations = 0;
};
Counter counter;

// A request for zero bytes still allocates one, giving it an address of its own, but is recorded
// as size 0.
void* Allocate(size_t size) {
    void* p = std::malloc(size > 0 ? size : 1);
    std::lock_guard<std::mutex> guard(counter.lock);
    counter.live[p] = size;
    counter.bytes += size;
    ++counter.allocations;
    return p;
}
void Free(void* p) {
    if (p == nullptr) return;
    {
        // The entry goes before the block is freed; afterwards another thread could receive the
        // same address and its new record would be erased.
        std::lock_guard<std::mutex> guard(counter.lock);
        const auto it = counter.live.find(p);
        if (it != counter.live.end()) {
            counter.bytes -= it->second;
            counter.live.erase(it);
        }
    }
    std::free(p);
}
void* Reallocate(void* p, size_t size) {
    size_t old = 0;
    {
        // Removed before realloc for the same reason: the old address may be reused at once. A
        // null pointer has no entry, so its old size stays 0.
        std::lock_guard<std::mutex> guard(counter.lock);
        const auto it = counter.live.find(p);
        if (it != counter.live.end()) {
            old = it->second;
            counter.live.erase(it);
        }
    }
    void* moved = std::realloc(p, size > 0 ? size : 1);
    std::lock_guard<std::mutex> guard(counter.lock);
    // Growing a block from 100 to 160 bytes adds 60 to the total and one to the allocation count.
    counter.bytes -= old;
    counter.live[moved] = size;
    counter.bytes += size;
    ++counter.allocations;
    return moved;
}

// A function instead of assert, because the set-up calls are its arguments and must run in release
// builds too.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "standard model bench set-up failed: %s\n", what);
        std::abort();
    }
}

void BM_InitializeStandardModel(benchmark::State& state) {
    Check(QxInitializeMemorySystem(Allocate, Reallocate, Free) == 0, "memory functions");
    Check(!QxStatusIsBad(Statics::init()), "statics");
    OpcUa_Port_CallTable* table = nullptr;
    OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
    Check(OpcUa_P_Initialize(&table) == OpcUa_Good, "platform layer");
    Check(OpcUa_ProxyStub_Initialize(table, &config) == OpcUa_Good, "stack");
    KwCmnPointer<QxApplication> application(new QxApplication());
    QxApplication::m_instance = application.get();
    StructHelpers::CopyString(application->getDescriptionHandle_API()->m_applicationUri, "urn:bench:server");
    size_t nodes = 0, bytes = 0, before = 0;
    unsigned long allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Obtained before the snapshot, so the memory of the bare root itself is not counted.
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
        {
            std::lock_guard<std::mutex> guard(counter.lock);
            before = counter.bytes;
            // Holds the starting count for now and is turned into the difference after initialize.
            allocations = counter.allocations;
        }
        state.ResumeTiming();
        Check(!QxStatusIsBad(root->initialize(true)), "initialize");
        state.PauseTiming();
        nodes = root->getNodeCount();
        {
            std::lock_guard<std::mutex> guard(counter.lock);
            bytes = counter.bytes - before;
            allocations = counter.allocations - allocations;
        }
        // The local reference must go before destroy, or it would keep the old root alive.
        root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        state.ResumeTiming();
    }
    // The counters report the last iteration, not an average.
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["library_bytes"] = static_cast<double>(bytes);
    state.counters["library_allocations"] = static_cast<double>(allocations);
    QxApplication::m_instance = nullptr;
    application = nullptr;
    OpcUa_ProxyStub_Clear();
    OpcUa_P_Clean(&table);
    Statics::uninit();
}
BENCHMARK(BM_InitializeStandardModel)->Unit(benchmark::kMillisecond);

}  // namespace
