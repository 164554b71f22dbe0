// The core's variant on the three workloads that dominate a server: an Int32
// array of 1,000,000 elements, a String array of 10,000 texts and an array of
// 1,000 DataValues (each a Double with status and timestamps). Per workload:
// the deep copy (ValueStruct::set), the comparison of two equal values (what
// data-change detection does on every sample), and the conversion into the
// stack's variant (ValueStruct::get, the way to the encoder), each in
// elements per second. Besides, the two conversions of service traffic:
// the 1,000 DataValues of a ReadResponse from the stack's records into the
// core's and back, and 1,000 Ranges (structures that travel as extension
// objects) from a value into the stack's variant and back. Nothing is
// asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/types/datavaluestruct.h"
#include "core/types/rangestruct.h"
#include "core/types/valuestruct.h"
#include "opcua_builtintypes.h"
#include "opcua_memory.h"
#include "opcua_proxystub.h"
#include "opcua_types.h"

namespace {

// Later calls return at the flag, which is set only once both start calls have succeeded; a
// failure ends the process instead, so no measurement runs against a half-started stack.
void StartStack() {
    static bool started = false;
    if (started) return;
    OpcUa_Port_CallTable* table = nullptr;
    OpcUa_ProxyStubConfiguration config;
    // Fills every byte, so each signed integer field of the configuration reads -1 instead of an
    // indeterminate value.
    std::memset(&config, 0xFF, sizeof(config));
    // The order matters: the first call fills in the table that the second one takes, and the
    // short circuit skips the second when the first fails.
    if (OpcUa_P_Initialize(&table) != OpcUa_Good || OpcUa_ProxyStub_Initialize(table, &config) != OpcUa_Good) {
        std::fprintf(stderr, "the stack did not start\n");
        std::abort();
    }
    started = true;
}

// The enumerators double as indexes into kCounts and as benchmark arguments, so a new workload
// needs its count at the same position, a branch in Fill and an Arg in Workloads.
enum Workload { Int32s, Strings, DataValues };
const int kCounts[] = {1000000, 10000, 1000};

// The content depends on nothing but the workload, so two calls build equal values in separate
// objects; Compare relies on that.
void Fill(ValueStruct& value, Workload workload) {
    const int count = kCounts[workload];
    if (workload == Int32s) {
        std::vector<int> numbers(static_cast<size_t>(count));
        // The largest element is 999,999 * 7 = 6,999,993, well within an int.
        for (int i = 0; i < count; ++i) numbers[static_cast<size_t>(i)] = i * 7;
        value.setInt32Array(numbers.data(), count);
    } else if (workload == Strings) {
        std::vector<std::string> texts;
        // Gives texts of 30 to 33 characters, from "ns=2;s=Plant/Line0/Temperature" to the one
        // with Line9999.
        for (int i = 0; i < count; ++i) texts.push_back("ns=2;s=Plant/Line" + std::to_string(i) + "/Temperature");
        value.setStringArray(texts);
    } else {
        std::vector<DataValueStruct> samples(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            samples[static_cast<size_t>(i)].m_value.setDouble(i * 0.25);
            // The server time is one unit past the source time: for i = 3 the offsets are 3 and 4,
            // so the two stamps of a sample differ.
            samples[static_cast<size_t>(i)].m_sourceTimestamp.setValue(133500000000000000ull + i);
            samples[static_cast<size_t>(i)].m_serverTimestamp.setValue(133500000000000000ull + i + 1);
        }
        value.setDataValueArray(samples.data(), count);
    }
}

// The target outlives the iterations: the first pass fills an empty value, and each later one
// overwrites the equal content left by the pass before, which is part of the time.
void Copy(benchmark::State& state) {
    // The argument must be one that Workloads registers, since it indexes kCounts unchecked.
    const Workload workload = static_cast<Workload>(state.range(0));
    ValueStruct source, target;
    Fill(source, workload);
    for (auto _ : state) {
        target.set(source, false);
        benchmark::DoNotOptimize(target.getElements());
    }
    // Counts elements, not calls: 10 iterations over the Int32 array report 10,000,000 items.
    state.SetItemsProcessed(state.iterations() * kCounts[workload]);
}

// Equal operands are the longest case, as no differing element can end the comparison early.
void Compare(benchmark::State& state) {
    const Workload workload = static_cast<Workload>(state.range(0));
    ValueStruct a, b;
    Fill(a, workload);
    Fill(b, workload);
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
    state.SetItemsProcessed(state.iterations() * kCounts[workload]);
}

void IntoStackVariant(benchmark::State& state) {
    StartStack();
    const Workload workload = static_cast<Workload>(state.range(0));
    ValueStruct value;
    Fill(value, workload);
    const std::vector<std::string> locales;
    OpcUa_Variant variant;
    OpcUa_Variant_Initialize(&variant);
    for (auto _ : state) {
        value.get(variant, locales);
        benchmark::DoNotOptimize(variant.Value.Array.Value.Array);
        // Releases what get allocated and leaves the variant empty for the next pass; without it
        // every iteration would leak an array. Its cost is therefore part of the figure.
        OpcUa_Variant_Clear(&variant);
    }
    state.SetItemsProcessed(state.iterations() * kCounts[workload]);
}

void Workloads(benchmark::internal::Benchmark* b) {
    b->ArgName("Int32s_Strings_DataValues");
    b->Arg(Int32s)->Arg(Strings)->Arg(DataValues);
    b->Unit(benchmark::kMicrosecond);
}

const int kResults = 1000;

// A ReadResponse of kResults Doubles with status and both timestamps, in stack memory.
void FillReadResponse(OpcUa_ReadResponse& response) {
    OpcUa_ReadResponse_Initialize(&response);
    // The array has to come from the stack's allocator because OpcUa_ReadResponse_Clear frees it.
    response.Results =
        static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(kResults * sizeof(OpcUa_DataValue))));
    response.NoOfResults = kResults;
    for (int i = 0; i < kResults; ++i) {
        OpcUa_DataValue& v = response.Results[i];
        // Fresh memory is indeterminate; initializing sets a Good status, a scalar variant and
        // zero timestamps, so the lines below write just what differs.
        OpcUa_DataValue_Initialize(&v);
        v.Value.Datatype = OpcUaType_Double;
        v.Value.Value.Double = i * 0.25;
        // Sets the low half alone; the high half stays zero. Record 3 gets source time 3 and
        // server time 4.
        v.SourceTimestamp.dwLowDateTime = static_cast<OpcUa_UInt32>(i);
        v.ServerTimestamp.dwLowDateTime = static_cast<OpcUa_UInt32>(i + 1);
    }
}

// Only the conversion is timed: the response is built once, read in every pass and cleared after
// the loop, while the result objects are reused.
void ReadResponseFromStack(benchmark::State& state) {
    StartStack();
    OpcUa_ReadResponse response;
    FillReadResponse(response);
    std::vector<DataValueStruct> results(kResults);
    for (auto _ : state) {
        for (int i = 0; i < kResults; ++i) results[static_cast<size_t>(i)].set(response.Results[i], 0);
        benchmark::DoNotOptimize(results.data());
    }
    OpcUa_ReadResponse_Clear(&response);
    state.SetItemsProcessed(state.iterations() * kResults);
}

// Each pass makes a complete response, so the time covers allocating the array, initializing and
// converting 1,000 records, and freeing them all again.
void ReadResponseIntoStack(benchmark::State& state) {
    StartStack();
    OpcUa_ReadResponse source;
    FillReadResponse(source);
    std::vector<DataValueStruct> results(kResults);
    for (int i = 0; i < kResults; ++i) results[static_cast<size_t>(i)].set(source.Results[i], 0);
    OpcUa_ReadResponse_Clear(&source);
    const std::vector<std::string> locales;
    for (auto _ : state) {
        OpcUa_ReadResponse response;
        OpcUa_ReadResponse_Initialize(&response);
        response.Results = static_cast<OpcUa_DataValue*>(
            OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(kResults * sizeof(OpcUa_DataValue))));
        // OpcUa_ReadResponse_Clear goes by this count to release the contents of each record
        // before the array itself.
        response.NoOfResults = kResults;
        for (int i = 0; i < kResults; ++i) {
            OpcUa_DataValue_Initialize(&response.Results[i]);
            results[static_cast<size_t>(i)].get(response.Results[i], locales);
        }
        benchmark::DoNotOptimize(response.Results);
        OpcUa_ReadResponse_Clear(&response);
    }
    state.SetItemsProcessed(state.iterations() * kResults);
}

// Element i spans -i to i, from 0..0 up to -999..999, so low never exceeds high.
void FillRanges(ValueStruct& value) {
    std::vector<RangeStruct> ranges(kResults);
    for (int i = 0; i < kResults; ++i) {
        ranges[static_cast<size_t>(i)].m_low = -i;
        ranges[static_cast<size_t>(i)].m_high = i;
    }
    value.setRangeArray(ranges.data(), kResults);
}

void RangesIntoStack(benchmark::State& state) {
    StartStack();
    ValueStruct value;
    FillRanges(value);
    const std::vector<std::string> locales;
    OpcUa_Variant variant;
    OpcUa_Variant_Initialize(&variant);
    for (auto _ : state) {
        value.get(variant, locales);
        benchmark::DoNotOptimize(variant.Value.Array.Value.Array);
        OpcUa_Variant_Clear(&variant);
    }
    state.SetItemsProcessed(state.iterations() * kResults);
}

void RangesFromStack(benchmark::State& state) {
    StartStack();
    ValueStruct value;
    FillRanges(value);
    OpcUa_Variant variant;
    OpcUa_Variant_Initialize(&variant);
    // Converted once, ahead of the loop, so that the way back alone is timed.
    value.get(variant, {});
    ValueStruct back;
    for (auto _ : state) {
        back.set(variant, 0);
        benchmark::DoNotOptimize(back.getElements());
    }
    // Has to wait until after the loop, since every pass reads the same variant.
    OpcUa_Variant_Clear(&variant);
    state.SetItemsProcessed(state.iterations() * kResults);
}

// These four take no argument, their size being fixed by kResults.
BENCHMARK(ReadResponseFromStack)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadResponseIntoStack)->Unit(benchmark::kMicrosecond);
BENCHMARK(RangesFromStack)->Unit(benchmark::kMicrosecond);
BENCHMARK(RangesIntoStack)->Unit(benchmark::kMicrosecond);

// Apply hands each registration to Workloads, which adds three runs, one per workload, so these
// lines yield nine.
BENCHMARK(Copy)->Apply(Workloads);
BENCHMARK(Compare)->Apply(Workloads);
BENCHMARK(IntoStackVariant)->Apply(Workloads);

}  // namespace
