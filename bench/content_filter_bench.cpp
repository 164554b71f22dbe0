// Content filters as an event monitored item pays for them: the evaluation
// of one where clause against one event, for chains of 1, 10 and 100
// elements (each an And with the next, the last comparing the event's
// Severity) and for one Like element over the event's Message (compiled per
// evaluation, and compiled once as event items hold it); the
// validation of the 100-element chain; a Like pattern with a run of
// 10,000 tokens searched in 1 MB; and a pattern that is one list of 100,000
// bytes, compiled and matched against one byte. Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/server/likeexpression.h"
#include "core/server/qxcontentfilterevaluator.h"
#include "core/server/qxcontentfiltertreewalker.h"
#include "core/server/qxcontentfiltervalidator.h"
#include "qx_statics.h"
#include "tests/core/server/filter_builder.h"
#include "tests/core/server/test_event.h"

using namespace fb;

namespace {

void Start() {
    static bool started = false;
    if (started) return;
    if (QxStatusIsBad(Statics::init())) {
        std::fprintf(stderr, "content filter bench: statics failed\n");
        std::abort();
    }
    started = true;
}

TestEvent Event() {
    NodeIdStruct type;
    type.setNumeric_API(0, 2041);
    TestEvent event(type);
    event.setField("Severity", UInt16(700));
    event.setField("Message", Text("Boiler overheated in hall 3"));
    return event;
}

ContentFilterStruct Chain(int elements) {
    std::vector<ContentFilterElementStruct> list;
    for (int i = 0; i + 1 < elements; ++i) list.push_back(Element(10, {El(i + 1), Lit(Bool(true))}));
    list.push_back(Element(2, {Field("Severity"), Lit(Int32(500))}));
    return Filter(list);
}

void BM_EvaluateChain(benchmark::State& state) {
    Start();
    const ContentFilterStruct filter = Chain(static_cast<int>(state.range(0)));
    TestEvent event = Event();
    for (auto _ : state) {
        bool passes = false;
        benchmark::DoNotOptimize(QxContentFilterEvaluator::evaluateEventFilter(filter, &event, passes));
        benchmark::DoNotOptimize(passes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateChain)->Arg(1)->Arg(10)->Arg(100);

void BM_EvaluateLike(benchmark::State& state) {
    Start();
    const ContentFilterStruct filter = Filter({Element(6, {Field("Message"), Lit(Text("Boiler%hall [0-9]"))})});
    TestEvent event = Event();
    for (auto _ : state) {
        bool passes = false;
        benchmark::DoNotOptimize(QxContentFilterEvaluator::evaluateEventFilter(filter, &event, passes));
        benchmark::DoNotOptimize(passes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateLike);

// The same Like as an event item evaluates it: the pattern compiled once, when the item took the filter.
void BM_EvaluateLikeCompiled(benchmark::State& state) {
    Start();
    const ContentFilterStruct filter = Filter({Element(6, {Field("Message"), Lit(Text("Boiler%hall [0-9]"))})});
    QxCompiledContentFilter compiled;
    if (!compiled.compile(filter)) std::abort();
    TestEvent event = Event();
    for (auto _ : state) {
        bool passes = false;
        benchmark::DoNotOptimize(QxContentFilterEvaluator::evaluateEventFilter(filter, &event, passes, &compiled));
        benchmark::DoNotOptimize(passes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateLikeCompiled);

void BM_ValidateChain100(benchmark::State& state) {
    Start();
    const ContentFilterStruct filter = Chain(100);
    for (auto _ : state) {
        QxContentFilterValidator validator(QxContentFilterValidator::ContentFilterValidationMode_EventFilter);
        QxContentFilterTreeWalker walker;
        walker.registerVisitor(&validator);
        ContentFilterResultStruct result;
        bool ok = false;
        benchmark::DoNotOptimize(walker.traverse(filter, result, ok));
    }
}
BENCHMARK(BM_ValidateChain100);

void BM_LikeLongRunIn1MB(benchmark::State& state) {
    const std::string pattern = "%" + std::string(9998, 'a') + "b%";
    const std::string text(1 << 20, 'a');
    for (auto _ : state) {
        LikeExpression e;
        benchmark::DoNotOptimize(e.init(pattern) && e.match(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LikeLongRunIn1MB)->Unit(benchmark::kMillisecond);

// The list's byte set is what a compilation makes: its cost grows with the list once, not per byte value.
void BM_LikeList100000(benchmark::State& state) {
    const std::string pattern = "[" + std::string(100000, 'b') + "]";
    for (auto _ : state) {
        LikeExpression e;
        benchmark::DoNotOptimize(e.init(pattern) && e.match("a"));
    }
}
BENCHMARK(BM_LikeList100000)->Unit(benchmark::kMillisecond);

}  // namespace
