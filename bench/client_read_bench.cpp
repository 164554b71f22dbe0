/* Read through the client adapter (FoundationStack's client services, as a
 * client session drives them) against the example server
 * examples/core_server, started as a process of its own on loopback: an
 * anonymous session under security None; a blocking Read of one node with
 * one request outstanding, 16 asynchronous Reads of one node outstanding at
 * a time (an iteration sends 16 and waits for their 16 completions on the
 * session's work-item thread), and a blocking Read of 1000 nodes per
 * request. The client's and the server's processor time per node read come
 * from /proc, steadier than the rates on a busy machine. Printed, never
 * asserted; beside core_server_read_bench (the stack's client alone).
 *
 * The example must be built (OSTRIK_BUILD_EXAMPLES=ON); otherwise every
 * benchmark is skipped with the reason. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/core_server_peer.h"
#include "core/application/qxapplication.h"
#include "core/client/iclientsessioncallback.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

namespace {

unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// Counts the completions of asynchronous services and wakes whoever waits for a number of them.
class Completions : public Refcounted {
public:
    static void Record(Refcounted* caller, void*, unsigned int, AsyncAgentResponse* response) {
        Completions* self = static_cast<Completions*>(caller);
        std::lock_guard<std::mutex> guard(self->m_lock);
        ++self->m_done;
        if (QxStatusIsBad(response->m_status)) ++self->m_failed;
        self->m_changed.notify_all();
    }
    // True when `count` more completions came within 10 s, all good.
    bool waitFor(unsigned long long count) {
        std::unique_lock<std::mutex> guard(m_lock);
        const unsigned long long target = m_seen + count;
        const bool came = m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_done >= target; });
        m_seen = target;
        return came && m_failed == 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    unsigned long long m_done = 0, m_seen = 0, m_failed = 0;
};

/* The session's observer: counts the completions of readAsync_API and
 * wakes whoever waits for a number of them. */
class SessionReads : public IClientSessionCallback {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onReadComplete(QxClientSession*, void*, unsigned int, tagEnumStatusCode status, unsigned int,
                        DataValueStruct*) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_done;
        if (QxStatusIsBad(status)) ++m_failed;
        m_changed.notify_all();
    }
    bool waitFor(unsigned long long count) {
        std::unique_lock<std::mutex> guard(m_lock);
        const unsigned long long target = m_seen + count;
        const bool came = m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_done >= target; });
        m_seen = target;
        return came && m_failed == 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    unsigned long long m_done = 0, m_seen = 0, m_failed = 0;
};

SessionReads g_sessionReads;

// Who asks for the secure session's connect and disconnect.
class Requester : public Refcounted {};

// The application whose instance key the bench sets.
class KeyedApplication : public QxApplication {
public:
    using QxApplication::getInfo;
};

struct Fixture {
    std::unique_ptr<CoreServerProcess> server;
    KwCmnPointer<KeyedApplication> application;
    KwCmnPointer<FoundationStack> stack;
    KwCmnPointer<QxClientSession> session;
    KwCmnPointer<QxClientSession> secure;  // Basic256Sha256 SignAndEncrypt, connected by the session itself
    std::string secureError;
    KwCmnPointer<Completions> completions;
    std::string pkiDir;
    std::string error;
    std::vector<unsigned char> serverCertificate;
    std::string anonymousPolicyId;
};

Fixture g_fixture;

double CpuSeconds(pid_t pid) {
    unsigned long long ticks = 0, pages = 0;
    BenchPeer::ProcStat(pid, ticks, pages);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The example, the client side of this process and one activated session; "" when all is up.
std::string SetUp() {
    Fixture& f = g_fixture;
    const std::string missing = CoreServerProcess::Missing();
    if (!missing.empty()) return missing;
    f.server.reset(new CoreServerProcess({"--accept-all"}));
    if (!f.server->started()) return "the example server did not start";
    if (QxStatusIsBad(Statics::init())) return "cannot start the statics";
    f.application = new KeyedApplication();
    QxApplication::m_instance = f.application.get();
    f.application->getDescriptionHandle_API()->setApplicationUri("urn:ostrik:client_read_bench");
    ServerWorkItemProcessor::instance()->start();
    f.stack = FoundationStack::instance();
    char pattern[] = "/tmp/ostrik_client_read_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "cannot make a PKI folder";
    f.pkiDir = pattern;
    if (QxStatusIsBad(f.stack->initializePKI(f.pkiDir, "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")))
        return "cannot open the PKI store";
    f.completions = new Completions();
    f.session = new QxClientSession(&g_sessionReads, nullptr);
    f.session->setUrl_API(f.server->url().c_str());
    f.session->setName("client read bench");
    f.session->setNetworkTimeout_API(15000);
    if (QxStatusIsBad(f.stack->clientOpenSecureChannel(f.session.get()))) return "cannot open the channel";
    // The example's anonymous token.
    OpcUa_String endpoint, none;
    OpcUa_String_Initialize(&endpoint);
    OpcUa_String_Initialize(&none);
    OpcUa_String_AttachReadOnly(&endpoint, f.server->url().c_str());
    OpcUa_Int32 count = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    std::string policyId;
    f.stack->clientGetEndpoints(f.session.get(), &endpoint, 0, &none, 0, &none, &count, &endpoints);
    for (OpcUa_Int32 i = 0; i < count; ++i) {
        if (f.serverCertificate.empty() && endpoints[i].ServerCertificate.Length > 0)
            f.serverCertificate.assign(endpoints[i].ServerCertificate.Data,
                                       endpoints[i].ServerCertificate.Data + endpoints[i].ServerCertificate.Length);
        for (OpcUa_Int32 t = 0; policyId.empty() && t < endpoints[i].NoOfUserIdentityTokens; ++t) {
            const OpcUa_UserTokenPolicy& policy = endpoints[i].UserIdentityTokens[t];
            const char* id = OpcUa_String_GetRawString(&policy.PolicyId);
            if (policy.TokenType == OpcUa_UserTokenType_Anonymous && id != nullptr) policyId = id;
        }
        OpcUa_EndpointDescription_Clear(&endpoints[i]);
    }
    OpcUa_Memory_Free(endpoints);
    UserIdentityTokenStruct token;
    AnonymousIdentityTokenStruct anonymous;
    anonymous.setPolicyId(policyId);
    token.setAnonymousIdentityToken(anonymous);
    f.session->setUserIdentityToken_API(&token);
    f.anonymousPolicyId = policyId;
    // CreateSession and ActivateSession: the session's connect keeps the token; here the bench does.
    struct Step : Refcounted {
        static void Record(Refcounted* caller, void*, unsigned int, AsyncAgentResponse* response) {
            Step* self = static_cast<Step*>(caller);
            std::lock_guard<std::mutex> guard(self->lock);
            self->status = code(response->m_status);
            if (auto* created = dynamic_cast<CreateSessionAsyncAgentResponse*>(response)) {
                if (created->m_response != nullptr) {
                    NodeIdStruct authentication;
                    authentication.set(created->m_response->AuthenticationToken);
                    self->session->setAuthenticationToken(authentication);
                    ByteStringStruct nonce;
                    nonce.set(created->m_response->ServerNonce);
                    self->session->setServerNonce(nonce);
                }
            }
            self->done = true;
            self->changed.notify_all();
        }
        unsigned int wait() {
            std::unique_lock<std::mutex> guard(lock);
            if (!changed.wait_for(guard, std::chrono::seconds(15), [&] { return done; })) return 0xFFFFFFFFu;
            done = false;
            return status;
        }
        QxClientSession* session = nullptr;
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        unsigned int status = 0;
    };
    KwCmnPointer<Step> step(new Step());
    step->session = f.session.get();
    if (QxStatusIsBad(f.stack->clientCreateSessionAsync(f.session.get(), step.get(), 1, &Step::Record)) ||
        step->wait() != OpcUa_Good)
        return "CreateSession failed";
    if (QxStatusIsBad(f.stack->clientActivateSessionAsync(f.session.get(), step.get(), 2, &Step::Record)) ||
        step->wait() != OpcUa_Good)
        return "ActivateSession failed";
    f.session->setActualState(QxClientSession::SessionStateConnected);
    return "";
}

/* A second session under Basic256Sha256 SignAndEncrypt, connected by its own
 * connect: the client's certificate made with openssl (the example accepts
 * any), the server's trusted in the client's PKI folder. "" when connected. */
std::string SetUpSecure() {
    Fixture& f = g_fixture;
    if (f.serverCertificate.empty()) return "no server certificate from GetEndpoints";
    char pattern[] = "/tmp/ostrik_client_read_bench_own_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "cannot make a folder for the client certificate";
    const std::string own = pattern;
    const bool made = StackServer::MakeOwnCertificate(own, "urn:ostrik:client_read_bench", "OstrikUA bench client");
    const std::vector<OpcUa_Byte> certificate = BenchPeer::FileBytes(own + "/own.der");
    const std::vector<OpcUa_Byte> key = BenchPeer::FileBytes(own + "/own_key.der");
    std::system(("rm -rf '" + own + "'").c_str());
    bool loaded = made && !certificate.empty() && !key.empty() &&
                  !QxStatusIsBad(f.application->setInstanceCertificate(
                      ByteStringStruct(static_cast<unsigned int>(certificate.size()), certificate.data())));
    if (loaded) {
        // The key as the stack takes it (PKCS#1 DER).
        OpcUa_Key& ownKey = f.application->getInfo().m_privateKey;
        ownKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        ownKey.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(key.size())));
        loaded = ownKey.Key.Data != nullptr;
        if (loaded) {
            memcpy(ownKey.Key.Data, key.data(), key.size());
            ownKey.Key.Length = static_cast<OpcUa_Int32>(key.size());
        }
    }
    if (!loaded) return "cannot make or load the client certificate (is the openssl command installed?)";
    std::ofstream(f.pkiDir + "/server.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(f.serverCertificate.data()),
               static_cast<std::streamsize>(f.serverCertificate.size()));
    f.secure = new QxClientSession(&g_sessionReads, nullptr);
    f.secure->setUrl_API(f.server->url().c_str());
    f.secure->setName("client read bench, secure");
    f.secure->setNetworkTimeout_API(15000);
    if (QxStatusIsBad(f.secure->setSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(3),
                                                            QxClientSession::cSecurityPolicyBasic256Sha256)))
        return "the security configuration was refused";
    f.secure->setServerCertificate_API(static_cast<unsigned int>(f.serverCertificate.size()),
                                       f.serverCertificate.data());
    UserAuthenticationTokenStruct anonymous;
    anonymous.setAnonymousToken_API();
    anonymous.setPolicyId(f.anonymousPolicyId);
    f.secure->setUserAuthenticationInfo_API(&anonymous);
    KwCmnPointer<Refcounted> requester(new Requester());
    EventWithStatus connected;
    if (QxStatusIsBad(f.secure->connectAsync(requester.get(), nullptr, nullptr, &connected, 0, true)))
        return "the secure connect was refused";
    if (!connected.waitFor(30000)) return "the secure connect did not end";
    if (QxStatusIsBad(connected.getStatus()))
        return "the secure connect failed: " + std::to_string(code(connected.getStatus()));
    return "";
}

void TearDown() {
    Fixture& f = g_fixture;
    if (!f.secure.isNull()) {
        KwCmnPointer<Refcounted> requester(new Requester());
        EventWithStatus done;
        if (!QxStatusIsBad(f.secure->disconnectAsync(requester.get(), nullptr, nullptr, &done, 0, true)))
            done.waitFor(15000);
        f.secure->clear();
        f.secure = nullptr;
    }
    if (!f.stack.isNull() && !f.session.isNull()) {
        f.session->setActualState(QxClientSession::SessionStateDisconnected);
        f.stack->clientCloseSecureChannel(f.session.get());
    }
    ServerWorkItemProcessor::destroy();
    f.session = nullptr;
    f.completions = nullptr;
    if (!f.stack.isNull()) f.stack->terminatePKI();
    f.stack = nullptr;
    if (!f.pkiDir.empty()) std::system(("rm -rf '" + f.pkiDir + "'").c_str());
    QxApplication::m_instance = nullptr;
    if (!f.application.isNull()) OpcUa_Key_Clear(&f.application->getInfo().m_privateKey);
    f.application = nullptr;
    Statics::uninit();
    f.server.reset();
}

// The nodes of one request: the Demo variables in turn and the server's CurrentTime.
std::vector<ReadValueIdStruct> Nodes(int count) {
    const int ns = g_fixture.server->demoNamespace();
    const char* names[] = {"Demo.Int32", "Demo.Double", "Demo.String", "Demo.UInt32Array"};
    std::vector<ReadValueIdStruct> nodes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        nodes[i].m_attributeId = 13;
        if (i % 5 == 4) {
            nodes[i].m_nodeId.setNumeric_API(0, 2258);
        } else {
            nodes[i].m_nodeId.setString_API(static_cast<unsigned short>(ns), names[i % 5]);
        }
    }
    return nodes;
}

bool SyncRead(const std::vector<ReadValueIdStruct>& nodes) {
    Fixture& f = g_fixture;
    int count = 0, infoCount = 0;
    DataValueStruct* values = nullptr;
    const tagEnumStatusCode status = f.stack->clientSyncRead(
        f.session.get(), 0, 0, static_cast<tagEnumTimestampsToReturn>(2), static_cast<int>(nodes.size()), nodes.data(),
        nullptr, nullptr, &count, &values, &infoCount, nullptr, 1);
    bool ok = !QxStatusIsBad(status) && count == static_cast<int>(nodes.size());
    for (int i = 0; i < count; ++i) {
        ok = ok && !QxStatusIsBad(values[i].m_statusCode);
        values[i].~DataValueStruct();
    }
    QxFreeMemory(values);
    return ok;
}

// `inFlight` asynchronous Reads of the nodes, then the wait for their completions.
bool AsyncReads(const std::vector<ReadValueIdStruct>& nodes, int inFlight) {
    Fixture& f = g_fixture;
    for (int i = 0; i < inFlight; ++i) {
        if (QxStatusIsBad(f.stack->clientAsyncRead(f.session.get(), 0, static_cast<tagEnumTimestampsToReturn>(2),
                                                   static_cast<int>(nodes.size()), nodes.data(), f.completions.get(),
                                                   static_cast<unsigned int>(i), nullptr, &Completions::Record,
                                                   nullptr, 10000)))
            return false;
    }
    return f.completions->waitFor(static_cast<unsigned long long>(inFlight));
}

/* Runs one iteration's Reads (`once`: count nodes, inFlight at a time) as
 * often as the benchmark asks and prints the rates and both sides'
 * processor time per node read. */
template <typename Once>
void MeasureReads(benchmark::State& state, Fixture& f, int count, int inFlight, Once once) {
    if (!once()) {
        state.SkipWithError("the first Read failed");
        return;
    }
    const double serverBefore = CpuSeconds(f.server->pid()), clientBefore = CpuSeconds(getpid());
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError("a Read failed");
            break;
        }
    }
    const double reads = static_cast<double>(state.iterations()) * (inFlight <= 1 ? 1 : inFlight);
    state.counters["requests/s"] = benchmark::Counter(reads, benchmark::Counter::kIsRate);
    state.counters["nodes/s"] = benchmark::Counter(reads * count, benchmark::Counter::kIsRate);
    const double nodesRead = reads * count;
    state.counters["server_cpu_us/node"] =
        nodesRead > 0 ? (CpuSeconds(f.server->pid()) - serverBefore) * 1e6 / nodesRead : 0;
    state.counters["client_cpu_us/node"] = nodesRead > 0 ? (CpuSeconds(getpid()) - clientBefore) * 1e6 / nodesRead : 0;
}

/* range(0): the nodes per request; range(1): the requests outstanding at a
 * time (1: blocking Reads, more: asynchronous ones). */
void BM_AdapterRead(benchmark::State& state) {
    Fixture& f = g_fixture;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const int inFlight = static_cast<int>(state.range(1));
    const std::vector<ReadValueIdStruct> nodes = Nodes(count);
    auto once = [&] { return inFlight <= 1 ? SyncRead(nodes) : AsyncReads(nodes, inFlight); };
    MeasureReads(state, f, count, inFlight, once);
}
BENCHMARK(BM_AdapterRead)
    ->Args({1, 1})
    ->Args({1, 16})
    ->Args({1000, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The same through the session's own functions: read_API blocking, readAsync_API with the observer's completions.
bool SessionSyncRead(QxClientSession* session, const std::vector<ReadValueIdStruct>& nodes) {
    unsigned int count = 0, infoCount = 0;
    DataValueStruct* values = nullptr;
    DiagnosticInfoStruct* infos = nullptr;
    const tagEnumStatusCode status =
        session->read_API(0, static_cast<tagEnumTimestampsToReturn>(2), static_cast<unsigned int>(nodes.size()),
                            nodes.data(), 0, nullptr, nullptr, &count, &values, &infoCount, &infos, 1);
    bool ok = !QxStatusIsBad(status) && count == nodes.size();
    for (unsigned int i = 0; i < count; ++i) {
        ok = ok && !QxStatusIsBad(values[i].m_statusCode);
        values[i].~DataValueStruct();
    }
    QxFreeMemory(values);
    return ok;
}

bool SessionAsyncReads(QxClientSession* session, const std::vector<ReadValueIdStruct>& nodes, int inFlight) {
    for (int i = 0; i < inFlight; ++i) {
        if (QxStatusIsBad(session->readAsync_API(nullptr, 0, static_cast<tagEnumTimestampsToReturn>(2),
                                                   static_cast<unsigned int>(nodes.size()), nodes.data(),
                                                   static_cast<unsigned int>(i + 1))))
            return false;
    }
    return g_sessionReads.waitFor(static_cast<unsigned long long>(inFlight));
}

/* As BM_AdapterRead, through the session: range(1) 1 is read_API, more are
 * readAsync_API outstanding at a time; range(2) 1 is the Basic256Sha256
 * SignAndEncrypt session, 0 the None one. */
void BM_SessionRead(benchmark::State& state) {
    Fixture& f = g_fixture;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const bool secure = state.range(2) != 0;
    if (secure && !f.secureError.empty()) {
        state.SkipWithError(f.secureError.c_str());
        return;
    }
    QxClientSession* session = secure ? f.secure.get() : f.session.get();
    const int count = static_cast<int>(state.range(0));
    const int inFlight = static_cast<int>(state.range(1));
    const std::vector<ReadValueIdStruct> nodes = Nodes(count);
    auto once = [&] {
        return inFlight <= 1 ? SessionSyncRead(session, nodes) : SessionAsyncReads(session, nodes, inFlight);
    };
    MeasureReads(state, f, count, inFlight, once);
}
BENCHMARK(BM_SessionRead)
    ->Args({1, 1, 0})
    ->Args({1, 10, 0})
    ->Args({1, 100, 0})
    ->Args({1000, 1, 0})
    ->Args({1, 1, 1})
    ->Args({1, 10, 1})
    ->Args({1, 100, 1})
    ->Args({1000, 1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

/* Items created through their subscription (h93): range(0) items are added
 * to a connected subscription (handles assigned) and created by its
 * connectMonitoredItems in requests of the application's maximum per
 * service (1000), then removed with removeAllMonitoredItems_API (one
 * delete, not timed). Meanwhile a second thread takes the session's lock
 * (isConnected_API) and the subscription's main lock (getId_API) over and
 * over: the longest wait for each is how long a create held it. add_ms is
 * the add alone (membership changes under the main lock as a whole). */
void BM_SessionItemsThroughSubscription(benchmark::State& state) {
    Fixture& f = g_fixture;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const unsigned int count = static_cast<unsigned int>(state.range(0));
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    subscription->setPublishingInterval_API(1000);
    subscription->setLifeTimeCount_API(60);
    subscription->setMaxKeepAliveCount_API(10);
    bool reused = false;
    if (QxStatusIsBad(f.session->addSubscription_API(subscription.get())) ||
        QxStatusIsBad(f.stack->clientConnectSubscription(f.session.get(), subscription.get(), false, &reused))) {
        state.SkipWithError("cannot create the subscription");
        f.session->removeSubscription_API(subscription.get());
        return;
    }
    subscription->changeConnectionState(true);
    NodeIdStruct node;
    node.setString_API(static_cast<unsigned short>(f.server->demoNamespace()), "Demo.Int32");
    double sessionWaitMax = 0, subscriptionWaitMax = 0, created = 0, failed = 0, addMs = 0;
    const double serverBefore = CpuSeconds(f.server->pid());
    const double clientBefore = CpuSeconds(getpid());
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<KwCmnPointer<QxClientMonitoredItem>> items;
        std::vector<QxClientMonitoredItem*> raw;
        for (unsigned int i = 0; i < count; ++i) {
            items.push_back(new QxClientMonitoredItem());
            items.back()->setNodeId_API(&node);
            items.back()->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
            items.back()->setSamplingInterval_API(1000);
            items.back()->setQueueSize_API(1);
            raw.push_back(items.back().get());
        }
        std::atomic<bool> done{false};
        std::atomic<long long> sessionWait{0}, subscriptionWait{0};
        std::thread prober([&] {
            using Clock = std::chrono::steady_clock;
            while (!done.load()) {
                Clock::time_point t0 = Clock::now();
                f.session->isConnected_API();
                Clock::time_point t1 = Clock::now();
                subscription->getId_API();
                Clock::time_point t2 = Clock::now();
                const long long a = std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
                const long long b = std::chrono::duration_cast<std::chrono::microseconds>(t2 - t1).count();
                if (a > sessionWait.load()) sessionWait.store(a);
                if (b > subscriptionWait.load()) subscriptionWait.store(b);
                std::this_thread::yield();
            }
        });
        state.ResumeTiming();
        std::vector<tagEnumStatusCode> results;
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        bool ok = !QxStatusIsBad(subscription->addMonitoredItems_API(count, raw.data(), true));
        addMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ok = ok && !QxStatusIsBad(subscription->connectMonitoredItems(raw.size(), raw.data(), results)) &&
             results.size() == raw.size();
        state.PauseTiming();
        done.store(true);
        prober.join();
        for (tagEnumStatusCode r : results) ok = ok && !QxStatusIsBad(r);
        created += ok ? count : 0;
        failed += ok ? 0 : 1;
        sessionWaitMax = std::max(sessionWaitMax, static_cast<double>(sessionWait.load()));
        subscriptionWaitMax = std::max(subscriptionWaitMax, static_cast<double>(subscriptionWait.load()));
        subscription->removeAllMonitoredItems_API();
        state.ResumeTiming();
    }
    state.counters["items/s"] = benchmark::Counter(created, benchmark::Counter::kIsRate);
    state.counters["failed_runs"] = failed;
    // The add alone (all of it under the subscription's main lock).
    state.counters["add_ms"] = addMs / static_cast<double>(state.iterations());
    state.counters["session_lock_max_wait_us"] = sessionWaitMax;
    state.counters["subscription_lock_max_wait_us"] = subscriptionWaitMax;
    // Both include the delete of the items (not timed): the processor time of a create and a delete per item.
    state.counters["server_cpu_us/item"] = created > 0 ? (CpuSeconds(f.server->pid()) - serverBefore) * 1e6 / created : 0;
    state.counters["client_cpu_us/item"] = created > 0 ? (CpuSeconds(getpid()) - clientBefore) * 1e6 / created : 0;
    std::vector<tagEnumStatusCode> results;
    QxClientSubscription* subscriptions[] = {subscription.get()};
    f.stack->clientDisconnectSubscriptions(f.session.get(), 1, subscriptions, results);
    subscription->changeConnectionState(false);
    f.session->removeSubscription_API(subscription.get());
    subscription->clear();
}
BENCHMARK(BM_SessionItemsThroughSubscription)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_fixture.error = SetUp();
    if (!g_fixture.error.empty()) std::fprintf(stderr, "client_read_bench: %s\n", g_fixture.error.c_str());
    if (g_fixture.error.empty()) g_fixture.secureError = SetUpSecure();
    if (!g_fixture.secureError.empty())
        std::fprintf(stderr, "client_read_bench (secure): %s\n", g_fixture.secureError.c_str());
    benchmark::RunSpecifiedBenchmarks();
    TearDown();
    benchmark::Shutdown();
    return 0;
}
