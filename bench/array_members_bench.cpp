// Appends to the array members of the value classes: every append rebuilds
// all element views of the owner (the vector of views is destroyed and built
// anew), so n appends cost n*n/2 view bindings. Per range: n Double input
// arguments appended to a CallMethodRequest through its own flat append and
// in place through an InnerCallMethodRequest view, and n names to a
// SimpleAttributeOperand's browse path through a view; items are appends.
// Nothing is asserted.
#include <benchmark/benchmark.h>

#include "api/values/callmethodrequest.h"
#include "api/values/simpleattributeoperand.h"
#include "nalto_sync.h"
#include "qx_statics.h"

namespace {

// The struct lock as QxInit makes it, so that the view's appends take it.
void StructLock() {
    if (s_structAccessSync == nullptr) s_structAccessSync = new NaltoUtil::Sync();
}

void OwningAppends(benchmark::State& state) {
    StructLock();
    Velquin::Value value;
    value.setDouble(1.5);
    for (auto _ : state) {
        Velquin::CallMethodRequest request;
        for (int64_t i = 0; i < state.range(0); ++i) request.addInputArgument(&value);
        benchmark::DoNotOptimize(request.getInputArgumentCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ViewAppends(benchmark::State& state) {
    StructLock();
    Velquin::Value value;
    value.setDouble(1.5);
    for (auto _ : state) {
        Velquin::CallMethodRequest request;
        Velquin::InnerCallMethodRequest view;
        view.initInner(static_cast<CallMethodRequestStruct*>(request.getInternHandle()));
        for (int64_t i = 0; i < state.range(0); ++i) view.addInputArgument(&value);
        benchmark::DoNotOptimize(view.getInputArgumentCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BrowsePathViewAppends(benchmark::State& state) {
    StructLock();
    const Velquin::QualifiedName name("Severity", 0);
    for (auto _ : state) {
        Velquin::SimpleAttributeOperand operand;
        Velquin::InnerSimpleAttributeOperand view;
        view.initInner(static_cast<SimpleAttributeOperandStruct*>(operand.getInternHandle()));
        for (int64_t i = 0; i < state.range(0); ++i) view.addBrowsePath(&name);
        benchmark::DoNotOptimize(view.getBrowsePathCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(OwningAppends)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(ViewAppends)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BrowsePathViewAppends)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
