// The NodeSet2 document reader over the standard node set of OPC UA 1.03
// (2001 nodes): one whole pass per iteration, with every record requested
// and with the header records only (the nodes stepped over). Prints the
// read time and the records per second; nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "api/pellux.h"
#include "nodeset2/XmlParser.h"

namespace {

using namespace ModelDesigner::NodeSet2Import;

void readStandardFile(benchmark::State& state, unsigned int flags) {
    if (Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("the library did not load");
        return;
    }
    unsigned long records = 0;
    for (auto _ : state) {
        XmlParser parser;
        XmlParserContext context;
        parser.setFile(OSTRIK_STANDARD_NODESET);
        bool done = false;
        tagEnumModelDesignerStatus status = parser.beginParse(&context, flags, &done);
        while (status == ModelDesignerStatus_Good && !done) {
            ++records;
            status = parser.parseNext(&context, &done);
        }
        if (status != ModelDesignerStatus_Good) {
            state.SkipWithError(context.message.c_str());
            break;
        }
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    Velquin::unloadPellux();
}

void BM_ReadEveryRecord(benchmark::State& state) { readStandardFile(state, XmlElementKindAll); }
void BM_StepOverTheNodes(benchmark::State& state) {
    readStandardFile(state, XmlElementKindAll & ~XmlElementKindNodes);
}

}  // namespace

BENCHMARK(BM_ReadEveryRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepOverTheNodes)->Unit(benchmark::kMillisecond);
