// The NodeSet2 document reader over the standard node set of OPC UA 1.03
// (2001 nodes): one whole pass per iteration, with every record requested
// and with the header records only (the nodes stepped over). Prints the
// read time and the records per second; nothing is asserted.
// The import of the same file (both passes and the commit) into an address
// space made without its own namespace 0, new for each iteration (set-up
// and tear-down not timed). Prints the import time and nodes per second.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "ModelCompiler/MCErrorReport.h"
#include "api/pellux.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/types/structhelpers.h"
#include "nodeset2/MCNodeSet2Import.h"
#include "nodeset2/XmlParser.h"
#include "qx_statics.h"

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

void BM_ImportTheStandardFile(benchmark::State& state) {
    MCNodeSet2ImportInitialize();
    unsigned long nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (static_cast<unsigned int>(Statics::init()) != 0) {
            state.SkipWithError("the library statics did not start");
            break;
        }
        KwCmnPointer<QxApplication> app = new QxApplication();
        QxApplication::m_instance = app.get();
        StructHelpers::CopyString(app->getDescriptionHandle_API()->m_applicationUri, "urn:bench:import");
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
        const bool ready = static_cast<unsigned int>(root->initialize(false)) == 0 &&
                           MCErrorReportInitialize() == ModelDesignerStatus_Good;
        state.ResumeTiming();
        const tagEnumModelDesignerStatus status =
            ready ? MCNodeSet2ImportLoadNodeSetXmlFile(OSTRIK_STANDARD_NODESET, ApiObjectCreation_None, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr)
                  : ModelDesignerStatus_BadInternalError;
        state.PauseTiming();
        nodes += 2001;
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
    state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
    MCNodeSet2ImportUninitialize();
}

}  // namespace

BENCHMARK(BM_ReadEveryRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepOverTheNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportTheStandardFile)->Unit(benchmark::kMillisecond);
