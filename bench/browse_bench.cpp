// Browse through the transaction and the test application's handler on the
// standard namespace-0 model: one call of 1 and one of 1000 BrowseDescriptions
// (all references of each node, no maximum), built as the begin handler
// builds it, answered by the handler and ended by the adapter without a
// response sink (a sent response costs nothing). Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/types/structhelpers.h"
#include "opcua_p_interface.h"
#include "opcua_proxystub.h"
#include "qx_statics.h"
#include "tests/stack/core/stack_defaults.h"
#include "tests/utils/test_service_application.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "browse_bench: %s failed\n", what);
    std::exit(1);
}

int g_stackContext;

struct Model {
    Model() {
        OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
        Check(OpcUa_P_Initialize(&table) == OpcUa_Good, "platform layer");
        Check(OpcUa_ProxyStub_Initialize(table, &config) == OpcUa_Good, "stack");
        Check(!QxStatusIsBad(Statics::init()), "statics");
        if (QxServerDataTransaction::m_TransactionSync == nullptr)
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
        application = new QxApplication();
        QxApplication::m_instance = application.get();
        StructHelpers::CopyString(application->getDescriptionHandle_API()->m_applicationUri, "urn:bench:browse");
        root = QxServerAddressSpaceRoot::instance();
        Check(!QxStatusIsBad(root->initialize(true)), "standard model");
        TestServiceApplication::install();
        FoundationStack::setServerResponseSink(nullptr);
        session = new QxServerSession();
        session->setActivated(true);
        // The first (up to) 1000 nodes of namespace 0 by number; calls of more nodes name them again.
        for (unsigned int number = 1; nodes.size() < 1000 && number < 100000; ++number) {
            NodeIdStruct id;
            id.setNumeric_API(0, number);
            if (!root->getNodeInternal(&id).isNull()) nodes.push_back(number);
        }
        Check(!nodes.empty(), "namespace-0 nodes");
        std::printf("browse_bench: %zu distinct namespace-0 nodes\n", nodes.size());
    }
    ~Model() {
        session = nullptr;
        TestServiceApplication::uninstall();
        root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        application = nullptr;
        OpcUa_ProxyStub_Clear();
        OpcUa_P_Clean(&table);
        Statics::uninit();
    }
    OpcUa_Port_CallTable* table = nullptr;
    KwCmnPointer<QxApplication> application;
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    KwCmnPointer<QxServerSession> session;
    std::vector<unsigned int> nodes;
};

void BM_Browse(benchmark::State& state) {
    // Made once: the platform layer does not come up a second time in one process. Left to the process exit.
    static Model* shared = new Model();
    Model& model = *shared;
    const unsigned int count = static_cast<unsigned int>(state.range(0));
    size_t references = 0;
    for (auto _ : state) {
        KwCmnPointer<QxServerBrowseTransaction> t =
            new QxServerBrowseTransaction(model.session.get(), nullptr, &g_stackContext, 1, nullptr, 0, 0);
        t->setTransactionParameters(ViewDescriptionStruct(), 0);
        t->reserve(count);
        std::vector<KwCmnPointer<QxServerBrowseRequest>> requests;
        for (unsigned int i = 0; i < count; ++i) {
            KwCmnPointer<QxServerBrowseRequest> r = new QxServerBrowseRequest(t.get());
            BrowseDescriptionStruct d;
            d.m_nodeId.setNumeric_API(0, model.nodes[i % model.nodes.size()]);
            d.m_browseDirection = 2;  // both
            d.m_includeSubtypes = true;
            d.m_resultMask = 0x3F;
            r->setStatusCode_API(r->setRequestDetails(&d));
            t->addRequest(r.get());
            requests.push_back(r);
        }
        benchmark::DoNotOptimize(t->start());
        references = 0;
        for (const KwCmnPointer<QxServerBrowseRequest>& r : requests)
            references += r->getResponseDetails().m_noOfReferences;
    }
    state.counters["references"] = static_cast<double>(references);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Browse)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
