/* For the client's subscription benches: node-opcua's server
 * (tests/interop/ua_server.js --changing N, N Doubles that change every
 * 100 ms) as the peer on loopback, the library started as an application
 * (as examples/core_client starts it), one anonymous session under None,
 * and subscriptions of items on the peer's Doubles whose receiver counts
 * the values and the delay of each (its arrival minus its source time, both
 * clocks this machine's). Needs Node.js and `npm ci` in tests/interop; the
 * benches skip themselves with the reason otherwise. */
#ifndef BENCH_CLIENT_NODE_SUBSCRIPTION_H_
#define BENCH_CLIENT_NODE_SUBSCRIPTION_H_

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "capi/QxInit.h"
#include "core/application/qxapplication.h"
#include "core/client/iclientsubscriptioncallback.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/structhelpers.h"
#include "core/types/useridentitytokenstruct.h"
#include "examples/example_identity.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "tests/interop/node_server.h"

namespace ClientNodeBench {

// Counts the values delivered and keeps their delays in 1 ms buckets (the last one: 10 s and more).
class Receiver : public IClientSubscriptionCallback {
public:
    // Counting references does nothing here: the receiver belongs to whoever declared it, and must
    // outlive the subscription that was given its pointer.
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onStateChange(QxClientSubscription*, bool) override {}
    void onError(QxClientSubscription*, tagEnumStatusCode) override { ++errors; }
    void onDataChange(QxClientSubscription*, unsigned int, QxClientMonitoredItem**, unsigned int valueCount,
                      DataValueStruct* values) override {
        // Taken once for the whole block and before the lock, so neither waiting for the lock nor
        // the work on earlier values is added to a delay.
        const DateTimeStruct now = DateTimeStruct::utcNow();
        std::lock_guard<std::mutex> guard(m_lock);
        for (unsigned int i = 0; i < valueCount; ++i) {
            const unsigned long long ms = DateTimeStruct::getDurationMilliseconds(values[i].m_sourceTimestamp, now);
            // A delay of 250 ms goes to bucket 250; 10000 ms and anything longer share bucket
            // 10000, so the index stays in range whatever the clocks say.
            ++m_buckets[ms < kBuckets - 1 ? ms : kBuckets - 1];
        }
        // The totals change under the same lock as the buckets, so reset() sees a block either
        // counted in full or not at all. The getters read the atomics without the lock.
        values_ += valueCount;
        ++blocks;
    }
    void onEventsReceived(QxClientSubscription*, unsigned int, QxClientMonitoredItem**, unsigned int,
                          EventFieldListStruct*) override {}

    // Forgets what came so far.
    void reset() {
        // Holding the lock keeps a block that arrives meanwhile from being split between the old
        // count and the new one. Errors are counted without it.
        std::lock_guard<std::mutex> guard(m_lock);
        m_buckets.assign(kBuckets, 0);
        values_ = 0;
        blocks = 0;
        errors = 0;
    }
    unsigned long long values() { return values_.load(); }
    // The delay (ms) below which the given share of the values came.
    double delayQuantile(double share) {
        // Walks the buckets until more than share * total values have been seen. With delays of 3,
        // 5, 7 and 9 ms and a share of 0.5, wanted is 2; the count first exceeds it at bucket 7,
        // so 7 is returned. No values give 0, and a share of 1 runs through to the last bucket.
        std::lock_guard<std::mutex> guard(m_lock);
        unsigned long long total = 0;
        for (unsigned long long n : m_buckets) total += n;
        if (total == 0) return 0;
        const unsigned long long wanted = static_cast<unsigned long long>(share * static_cast<double>(total));
        unsigned long long seen = 0;
        for (size_t i = 0; i < m_buckets.size(); ++i) {
            seen += m_buckets[i];
            if (seen > wanted) return static_cast<double>(i);
        }
        return static_cast<double>(kBuckets - 1);
    }

    std::atomic<unsigned long long> blocks{0}, errors{0};

private:
    // Indices 0 to 9999 are one millisecond each, and index 10000 takes the rest.
    static constexpr size_t kBuckets = 10001;
    std::mutex m_lock;
    // Written with parentheses on purpose: braces around kBuckets and 0 would make a vector of two
    // elements.
    std::vector<unsigned long long> m_buckets = std::vector<unsigned long long>(kBuckets, 0);
    std::atomic<unsigned long long> values_{0};
};

// This process's processor time (user and system) in seconds.
inline double ProcessCpuSeconds() {
    // This clock adds up all threads of this process, so the library's own threads are included
    // while the peer's Node.js process is not.
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A string without text may have a null raw pointer, from which a std::string must not be built.
inline std::string Text(const OpcUa_String& s) {
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw != nullptr ? raw : "";
}

/* The peer, the library and one connected session; `error` says why not
 * when anything failed. Made once per bench program (the library starts
 * once per process). */
class Setup {
public:
    // Stops at the first step that fails and puts the reason in error; callers must find error
    // empty before they use session. The library is started before connect(), which needs its
    // stack and the certificate made there.
    explicit Setup(int variables) {
        error = NodePeer::PeerMissing();
        if (!error.empty()) return;
        char pattern[] = "/tmp/ostrik-client-node-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            error = "cannot make a folder under /tmp";
            return;
        }
        m_dir = pattern;
        NodePeer::NodeServer::Options options;
        options.changing = variables;
        m_peer.reset(new NodePeer::NodeServer(m_dir + "/peer", options));
        if (m_peer->port() <= 0 || m_peer->changingNamespace() < 0) {
            error = "the peer did not start: " + m_peer->firstLine();
            return;
        }
        namespaceIndex = static_cast<unsigned short>(m_peer->changingNamespace());
        error = startLibrary();
        if (error.empty()) error = connect();
    }
    ~Setup() {
        // The session goes first, while the library and the peer are both still running and the
        // disconnect can be answered. The peer is stopped after the library, and the folder, which
        // holds the files of both, is removed last.
        if (!session.isNull()) {
            session->disconnect_API();
            session->clear();
            session = nullptr;
        }
        if (m_started) {
            KwCmnPointer<QxApplication> application = QxApplication::instance();
            application->stop_API();
            // startLibrary() may have failed after QxInit but before initialize_API, so the
            // application need not be initialised at this point.
            if (application->isInitialized()) application->uninitialize_API();
            // Drops the local reference before the shared one, so that this scope holds no
            // application any more when QxExit runs.
            application = nullptr;
            QxApplication::m_instance = nullptr;
            QxExit();
        }
        if (m_peer) m_peer->stop();
        if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    // A copy would disconnect the session and shut down the library a second time in its
    // destructor.
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    // One subscription of `count` items (sampling 100 ms, queue 1) on the peer's Doubles, connected.
    tagEnumStatusCode subscribe(Receiver* receiver, unsigned int count, double publishingInterval,
                                KwCmnPointer<QxClientSubscription>* subscription,
                                std::vector<KwCmnPointer<QxClientMonitoredItem>>* items) {
        *subscription = new QxClientSubscription(receiver);
        (*subscription)->setPublishingInterval_API(publishingInterval);
        (*subscription)->setLifeTimeCount_API(600);
        (*subscription)->setMaxKeepAliveCount_API(10);
        (*subscription)->setPublishingEnabled_API(true);
        // addMonitoredItems_API takes an array of plain pointers; the references that keep the
        // items alive are in the caller's list, which is therefore filled in parallel.
        std::vector<QxClientMonitoredItem*> raw;
        for (unsigned int i = 0; i < count; ++i) {
            KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
            NodeIdStruct node;
            // The names run from Changing.0 to Changing.(count - 1), so count should not exceed
            // the number of variables given to the constructor.
            node.setString_API(namespaceIndex, ("Changing." + std::to_string(i)).c_str());
            item->setNodeId_API(&node);
            item->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
            item->setSamplingInterval_API(100);
            // With room for one value, a server that publishes later than it samples keeps only
            // the newest, so late publishing shows as fewer values and not as older ones.
            item->setQueueSize_API(1);
            item->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(2));
            items->push_back(item);
            raw.push_back(item.get());
        }
        // The first bad status skips the remaining steps and is returned. By then the subscription
        // and the items have already been handed to the caller, who has to call unsubscribe() in
        // that case too.
        tagEnumStatusCode status = session->addSubscription_API(subscription->get());
        if (!QxStatusIsBad(status))
            status = (*subscription)->addMonitoredItems_API(count, raw.data(), true);
        if (!QxStatusIsBad(status)) status = (*subscription)->connect_API(true, false, true);
        return status;
    }
    void unsubscribe(const KwCmnPointer<QxClientSubscription>& subscription,
                     std::vector<KwCmnPointer<QxClientMonitoredItem>>* items) {
        // Undoes subscribe() in reverse: the items, the connection, then the place in the session.
        // The objects are cleared only after that. The subscription must not be null, which holds
        // after any call of subscribe(), as it is created there first.
        subscription->removeAllMonitoredItems_API();
        subscription->disconnect_API(true, false);
        session->removeSubscription_API(subscription.get());
        subscription->clear();
        for (KwCmnPointer<QxClientMonitoredItem>& item : *items) item->clear();
        items->clear();
    }

    std::string error;
    unsigned short namespaceIndex = 0;
    KwCmnPointer<QxClientSession> session;

private:
    std::string startLibrary() {
        // Without this, writing to a socket the peer has closed would end the process instead of
        // returning an error.
        signal(SIGPIPE, SIG_IGN);
        if (QxStatusIsBad(QxStatus(QxInit(nullptr, nullptr, nullptr)))) return "the library did not start";
        // Set as soon as QxInit has succeeded, so that the destructor calls QxExit even when a
        // later step here fails.
        m_started = true;
        const std::string pki = m_dir + "/client";
        // mkdir does not make missing parents, so the parent folder has to come first in the list.
        for (const std::string& folder : {pki, pki + "/own", pki + "/trusted", pki + "/rejected"})
            mkdir(folder.c_str(), 0700);
        // The same URI goes into the certificate and into the application description below; OPC
        // UA expects the two to agree.
        const std::string uri = example_identity::ApplicationUri("client_node_bench");
        example_identity::Bytes certificate, key;
        if (!example_identity::MakeIdentity("client_node_bench", uri, &certificate, &key) ||
            !example_identity::WriteFile(pki + "/own/cert.der", certificate) ||
            !example_identity::WriteFile(pki + "/own/key.der", key))
            return "cannot make the client certificate";
        m_certificate = certificate;
        m_key = key;
        KwCmnPointer<QxApplication> application = QxApplication::instance();
        ApplicationDescriptionStruct description;
        StructHelpers::CopyString(description.m_applicationUri, uri.c_str());
        StructHelpers::CopyString(description.m_productUri, "urn:ostrik");
        description.m_applicationName = LocalizedTextStruct("OstrikUA client bench", "en");
        description.m_applicationType = 1;  // Client
        PkiStoreConfigurationStruct store;
        StructHelpers::CopyString(store.m_certificateTrustListLocation, (pki + "/trusted").c_str());
        StructHelpers::CopyString(store.m_rejectedCertificateLocation, (pki + "/rejected").c_str());
        // The store, the certificate and the key are set before initialize_API, and the start
        // comes last. Each step runs only if those before it succeeded, and the returned text is
        // the same whichever one failed.
        tagEnumStatusCode status = application->setPkiStoreConfiguration_API(&store);
        if (!QxStatusIsBad(status)) status = application->loadCertificate_API((pki + "/own/cert.der").c_str());
        if (!QxStatusIsBad(status)) status = application->loadPrivateKey_API((pki + "/own/key.der").c_str(), "");
        if (!QxStatusIsBad(status)) status = application->initialize_API(&description);
        if (!QxStatusIsBad(status)) status = FoundationStack::instance()->initializeTrustAllPKI();
        if (!QxStatusIsBad(status)) status = application->start_API();
        return QxStatusIsBad(status) ? "the client application did not start" : "";
    }

    // The anonymous token policy of the peer's None endpoint, then the session.
    std::string connect() {
        const std::string url = m_peer->url();
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        // A throwaway session that only carries the channel for GetEndpoints. The server chooses
        // the id of its token policy, so it has to be asked for before the real session can
        // present an anonymous token.
        KwCmnPointer<QxClientSession> probe(new QxClientSession());
        probe->setUrl_API(url.c_str());
        if (QxStatusIsBad(stack->clientOpenSecureChannel(probe.get()))) return "no channel to the peer";
        OpcUa_String endpointUrl, none;
        OpcUa_String_Initialize(&endpointUrl);
        OpcUa_String_Initialize(&none);
        OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
        OpcUa_Int32 count = 0;
        OpcUa_EndpointDescription* endpoints = nullptr;
        std::string policyId;
        // The empty string stands in for the locale and profile lists, whose counts are 0.
        stack->clientGetEndpoints(probe.get(), &endpointUrl, 0, &none, 0, &none, &count, &endpoints);
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            const OpcUa_EndpointDescription& e = endpoints[i];
            // The first anonymous token of an endpoint with mode None is taken, and a policyId
            // that is no longer empty ends the search. The outer loop still goes on, because each
            // description has to be cleared before the array is freed.
            for (OpcUa_Int32 t = 0; policyId.empty() && e.SecurityMode == OpcUa_MessageSecurityMode_None &&
                                    t < e.NoOfUserIdentityTokens;
                 ++t)
                if (e.UserIdentityTokens[t].TokenType == OpcUa_UserTokenType_Anonymous)
                    policyId = Text(e.UserIdentityTokens[t].PolicyId);
            OpcUa_EndpointDescription_Clear(&endpoints[i]);
        }
        OpcUa_Memory_Free(endpoints);
        stack->clientCloseSecureChannel(probe.get());
        if (policyId.empty()) return "the peer offers no anonymous token on None";

        session = new QxClientSession(nullptr, nullptr);
        session->setName("client_node_bench");
        tagEnumStatusCode status = session->setUrl_API(url.c_str());
        if (!QxStatusIsBad(status))
            status = session->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(1));
        if (!QxStatusIsBad(status))
            status = session->setSecurityPolicy_API("http://opcfoundation.org/UA/SecurityPolicy#None");
        if (!QxStatusIsBad(status)) status = session->setNetworkTimeout_API(15000);
        // Uses the bytes kept by startLibrary(), so connect() cannot be called before it.
        if (!QxStatusIsBad(status))
            status = session->setClientCertificate(static_cast<unsigned int>(m_certificate.size()), m_certificate.data());
        if (!QxStatusIsBad(status))
            status = session->setClientPrivateKey(static_cast<unsigned int>(m_key.size()), m_key.data());
        AnonymousIdentityTokenStruct anonymous;
        anonymous.setPolicyId(policyId);
        UserIdentityTokenStruct token;
        if (!QxStatusIsBad(status)) status = token.setAnonymousIdentityToken(anonymous);
        if (!QxStatusIsBad(status)) status = session->setUserIdentityToken_API(&token);
        if (!QxStatusIsBad(status)) status = session->connect_API(false, false);
        return QxStatusIsBad(status) ? "the session did not connect" : "";
    }

    std::string m_dir;
    std::unique_ptr<NodePeer::NodeServer> m_peer;
    bool m_started = false;
    example_identity::Bytes m_certificate, m_key;
};

// What a benchmark saw while it watched a subscription: totals over its iterations.
struct Watched {
    bool connected = false;
    // The counts and cpu are summed, but median and p99 are those of the last iteration. The share
    // of a processor used is cpu / wall: 0.5 s over 5 s is 10 percent.
    double values = 0, blocks = 0, errors = 0, cpu = 0, median = 0, p99 = 0, wall = 0;
};

/* Subscribes to count of the peer's changing Doubles (publishing interval
 * 100 ms) with the session's piped Publish requests set to piped, lets the
 * first values pass, then watches for 5 s an iteration; unsubscribes. */
inline Watched Watch(benchmark::State& state, Setup& setup, unsigned int count, unsigned int piped) {
    Watched watched;
    // Set before subscribing, so that the limit is already in place when the subscription begins
    // to publish.
    setup.session->setMaxPipedPublishRequests(piped);
    // Declared before the subscription and so destroyed after it; the subscription is given a
    // plain pointer to it.
    Receiver receiver;
    KwCmnPointer<QxClientSubscription> subscription;
    std::vector<KwCmnPointer<QxClientMonitoredItem>> items;
    if (QxStatusIsBad(setup.subscribe(&receiver, count, 100, &subscription, &items))) {
        // A partly made subscription is taken down as well. The caller sees connected still false,
        // and the state's loop has not run.
        setup.unsubscribe(subscription, &items);
        return watched;
    }
    watched.connected = true;
    // The first values of every item come at once: let them pass.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double seconds = 5;
    for (auto _ : state) {
        // Each iteration starts from nothing, so values that came during the wait above or between
        // iterations are not counted.
        receiver.reset();
        const double cpuBefore = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // Read straight after the sleep, before the quantiles are worked out, so that walking the
        // buckets is not charged to the library.
        watched.cpu += ProcessCpuSeconds() - cpuBefore;
        watched.values += static_cast<double>(receiver.values());
        watched.blocks += static_cast<double>(receiver.blocks.load());
        watched.errors += static_cast<double>(receiver.errors.load());
        watched.median = receiver.delayQuantile(0.5);
        watched.p99 = receiver.delayQuantile(0.99);
    }
    // The nominal time, not a measured one: three iterations make 15 s.
    watched.wall = seconds * static_cast<double>(state.iterations());
    setup.unsubscribe(subscription, &items);
    return watched;
}

}  // namespace ClientNodeBench

#endif
