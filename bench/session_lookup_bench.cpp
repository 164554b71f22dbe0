// The cost of resolving a request's session from its authentication token on
// an endpoint that holds 10,000 sessions: the live token, and a token whose
// number is live but whose tail differs (found by number, refused by the
// comparison). Nothing is asserted.
#include <benchmark/benchmark.h>

#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/types/nodeidstruct.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

unsigned int AcceptSession(void*, void*) { return OpcUa_Good; }

class OpenEndpoint : public QxServerEndpoint {
public:
    OpenEndpoint() { setOpenState(true); }
};

struct Setup {
    Setup() {
        Statics::init();
        s_QxServerCallbacks.m_QxSEndpointOnCreateSession = reinterpret_cast<QxServerSlotFunction>(&AcceptSession);
        endpoint = new OpenEndpoint();
        for (int i = 0; i < 10000; ++i) {
            KwCmnPointer<QxServerSession> session(new QxServerSession());
            const unsigned int number = endpoint->getNextFreeSessionId();
            session->setSessionNumber(number);
            OpcUa_NodeId token;
            QxServerEndpoint::sessionIdToAuthToken(number, token);
            NodeIdStruct stored;
            stored.set(token);
            session->setAuthenticationToken(stored);
            endpoint->addSession(session.get());
            tokens.push_back(token);
        }
    }
    KwCmnPointer<OpenEndpoint> endpoint;
    std::vector<OpcUa_NodeId> tokens;  // kept for the process's life
};

Setup& Shared() {
    static Setup* setup = new Setup();
    return *setup;
}

void BM_GetSessionAmong10000(benchmark::State& state) {
    Setup& setup = Shared();
    size_t i = 0;
    for (auto _ : state) {
        KwCmnPointer<QxServerSession> session = setup.endpoint->getSession(setup.tokens[i++ % setup.tokens.size()]);
        benchmark::DoNotOptimize(session.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSessionAmong10000);

void BM_GetSessionWrongTail(benchmark::State& state) {
    Setup& setup = Shared();
    OpcUa_NodeId forged = setup.tokens[0];
    OpcUa_ByteString tail = forged.Identifier.ByteString;
    std::vector<OpcUa_Byte> bytes(tail.Data, tail.Data + tail.Length);
    bytes.back() ^= 1;
    forged.Identifier.ByteString.Data = bytes.data();
    for (auto _ : state) {
        KwCmnPointer<QxServerSession> session = setup.endpoint->getSession(forged);
        benchmark::DoNotOptimize(session.get());
    }
}
BENCHMARK(BM_GetSessionWrongTail);

}  // namespace
