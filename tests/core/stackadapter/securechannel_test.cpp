// Client secure channels shared between sessions: matching, counting, the
// connection roads and their events, against an endpoint of this library on
// the loopback interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "tests/utils/client_session_test_access.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/securechannel.h"
#include "core/types/servicestructs.h"
#include "nalto_thread.h"
#include "opcua_channel.h"
#include "opcua_clientapi.h"
#include "opcua_crypto.h"
#include "opcua_endpoint.h"
#include "opcua_memory.h"
#include "opcua_p_utilities.h"
#include "opcua_secureconnection.h"
#include "opcua_string.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "utils/temp_dir.h"
#include "utils/test_pki.h"
#include "tests/utils/stackless_endpoint.h"
#include "test_status.h"

namespace securechannel_test {

namespace {

const tagEnumMessageSecurityMode cModeNone = static_cast<tagEnumMessageSecurityMode>(1);
const tagEnumMessageSecurityMode cModeSign = static_cast<tagEnumMessageSecurityMode>(2);
const std::string cNone = OpcUa_SecurityPolicy_None;
const std::string cBasic256 = OpcUa_SecurityPolicy_Basic256;

bool WaitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A loopback socket that listens and never answers; its port.
struct SilentServer {
    SilentServer() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    unsigned port = 0;
};

class TestApplication : public QxApplication {
public:
    using QxApplication::setStarted;
};

class SharedChannels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new TestPki();
        if (s_pki->ok())
            (void)system(("cd '" + s_pki->dir() +
                          "' && openssl rsa -in leaf.key -traditional -outform DER -out leaf.rsa.der >/dev/null 2>&1")
                             .c_str());
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }
    static TestPki* s_pki;
    std::vector<unsigned char> certificateBytes, keyBytes;
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        QxApplication::m_instance = app.get();
        app->setStarted(true);
        stack = FoundationStack::instance();
        ASSERT_TRUE(stack->isProxyStubInitialized());
        // Where nothing listens until startServer() opens a port of its own.
        url = "opc.tcp://127.0.0.1:" + std::to_string(unserved.port()) + "/shared";
        // Client and server channels read the certificate store configuration.
        ASSERT_EQ(code(stack->initializePKI(trust.path(), "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")), OpcUa_Good);
    }
    void TearDown() override {
        stopServer();
        EXPECT_TRUE(WaitFor([&] { return stack->getSecureChannelCount() == 0; }));
        sessions.clear();
        server = nullptr;
        EXPECT_EQ(stack->getSecureChannelCount(), 0u);
        stack->terminatePKI();
        stack = nullptr;
        QxApplication::m_instance = nullptr;
        app = nullptr;
        Statics::uninit();
    }
    // An endpoint of this library without security, opened in the stack.
    void startServer() {
        server = new StacklessEndpoint();
        ASSERT_EQ(code(server->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(1), cNone.c_str())), OpcUa_Good);
        OpcUa_String_Initialize(&policy.sSecurityPolicyUri);
        OpcUa_String_AttachReadOnly(&policy.sSecurityPolicyUri, OpcUa_SecurityPolicy_None);
        policy.uMessageSecurityModes = 1;
        policy.pbsClientCertificate = nullptr;
        // The listener wants the server's certificate and key even when it offers no security.
        certificateBytes = s_pki->bytes("leaf.der");
        keyBytes = s_pki->bytes("leaf.rsa.der");
        ASSERT_FALSE(keyBytes.empty());
        certificate = {static_cast<OpcUa_Int32>(certificateBytes.size()), certificateBytes.data()};
        OpcUa_Key_Initialize(&key);
        key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        key.Key = {static_cast<OpcUa_Int32>(keyBytes.size()), keyBytes.data()};
        ASSERT_EQ(code(OpenThroughStackOnFreePort(*server, "/shared", &url, &handle, &certificate, &key, 1, &policy)),
                  OpcUa_Good);
    }
    void stopServer() {
        if (handle != nullptr) {
            FoundationStack::stackCloseEndpoint(handle);
            server->close();
            FoundationStack::stackDeleteEndpoint(&handle);
        }
    }
    KwCmnPointer<QxClientSession> session(const std::string& at, unsigned int networkTimeout = 5000) {
        KwCmnPointer<QxClientSession> s(new QxClientSession());
        EXPECT_EQ(code(s->setUrl_API(at.c_str())), OpcUa_Good);
        EXPECT_EQ(code(s->setNetworkTimeout_API(networkTimeout)), OpcUa_Good);
        sessions.push_back(s);
        return s;
    }
    /* The opening road of a client session: find or make the channel and
     * attach the session under one hold of the lock, then connect without it. */
    tagEnumStatusCode openAsync(const KwCmnPointer<QxClientSession>& s, KwCmnPointer<SecureChannel>* used = nullptr,
                                tagEnumMessageSecurityMode mode = cModeNone, const std::string& policy = cNone) {
        KwCmnPointer<SecureChannel> channel;
        OpcUa_Channel connecting = nullptr;
        tagEnumStatusCode status;
        {
            NaltoUtil::SyncLock guard(FoundationStack::m_secureChannelSync);
            status = stack->getSecureChannel(channel, s, mode, policy);
            if (!QxStatusIsBad(status)) status = channel->attachAsync(s, &connecting);
        }
        if (connecting != nullptr) status = channel->connectAsync(s, connecting);
        if (used != nullptr) *used = channel;
        return status;
    }
    KwCmnPointer<SecureChannel> channelFor(const KwCmnPointer<QxClientSession>& s, const std::string& policy = cNone) {
        NaltoUtil::SyncLock guard(FoundationStack::m_secureChannelSync);
        KwCmnPointer<SecureChannel> channel;
        EXPECT_EQ(code(stack->getSecureChannel(channel, s, cModeNone, policy)), OpcUa_Good);
        return channel;
    }
    static bool told(const KwCmnPointer<QxClientSession>& s, unsigned int event, size_t count = 1) {
        const auto changes = ClientSessionTestAccess::connectionChanges(*s);
        size_t n = 0;
        for (const auto& c : changes) n += c.event == event;
        return n >= count;
    }

    TempDir trust;
    KwCmnPointer<TestApplication> app{new TestApplication()};
    KwCmnPointer<FoundationStack> stack;
    KwCmnPointer<StacklessEndpoint> server;
    OpcUa_Endpoint* handle = nullptr;
    OpcUa_Endpoint_SecurityPolicyConfiguration policy;
    OpcUa_ByteString certificate;
    OpcUa_Key key;
    std::vector<KwCmnPointer<QxClientSession>> sessions;
    std::string url;
    FreePorts::UnservedPort unserved;
    LogCapture log;
};

TestPki* SharedChannels::s_pki = nullptr;

TEST_F(SharedChannels, EqualSettingsShareAndEveryDifferenceGetsItsOwnChannel) {
    KwCmnPointer<QxClientSession> first = session(url);
    KwCmnPointer<SecureChannel> shared = channelFor(first);
    {
        NaltoUtil::SyncLock guard(FoundationStack::m_secureChannelSync);
        ASSERT_EQ(code(shared->addSession(first)), OpcUa_Good);
        EXPECT_EQ(code(shared->addSession(first)), OpcUa_BadInvalidState);
        EXPECT_EQ(code(shared->addSession(KwCmnPointer<QxClientSession>())), OpcUa_BadInvalidArgument);
    }
    EXPECT_EQ(shared->getSessionCount(), 1u);

    KwCmnPointer<QxClientSession> equal = session(url);
    const unsigned char otherCertificate[] = {1, 2, 3};
    ASSERT_EQ(code(equal->setClientCertificate(sizeof(otherCertificate), otherCertificate)), OpcUa_Good);
    EXPECT_EQ(channelFor(equal).get(), shared.get());  // other client certificates share

    std::vector<KwCmnPointer<SecureChannel>> made;
    made.push_back(channelFor(session(url, 7000)));  // another network timeout
    made.push_back(channelFor(session("opc.tcp://LocalHost:4840")));
    made.push_back(channelFor(session("opc.tcp://localhost:4840")));  // URLs differ in case only
    // A session that checked another server certificate never rides this channel.
    KwCmnPointer<QxClientSession> otherServer = session(url);
    const unsigned char serverCertificate[] = {9, 9};
    ASSERT_EQ(code(otherServer->setServerCertificate_API(sizeof(serverCertificate), serverCertificate)), OpcUa_Good);
    made.push_back(channelFor(otherServer));
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_NE(made[i].get(), shared.get()) << i;
        for (size_t k = 0; k < i; ++k) EXPECT_NE(made[i].get(), made[k].get()) << i << " " << k;
    }

    // Sharing off: a channel of its own, which no sharing session joins while it is attached.
    KwCmnPointer<QxClientSession> alone = session(url);
    alone->setChannelSharing(false);
    KwCmnPointer<SecureChannel> own = channelFor(alone);
    EXPECT_NE(own.get(), shared.get());
    {
        NaltoUtil::SyncLock guard(FoundationStack::m_secureChannelSync);
        ASSERT_EQ(code(own->addSession(alone)), OpcUa_Good);
        EXPECT_FALSE(own->matches(equal, cModeNone, cNone));
        EXPECT_FALSE(shared->matches(equal, cModeSign, cNone));
        EXPECT_FALSE(shared->matches(equal, cModeNone, cBasic256));
        EXPECT_TRUE(shared->matches(equal, cModeNone, cNone));
        EXPECT_EQ(code(stack->registerSecureChannel(own)), OpcUa_BadInvalidArgument);
    }
    EXPECT_EQ(stack->getSecureChannelCount(), 6u);
    EXPECT_EQ(stack->getMaxParallelChannels(), 6u);

    // Leaving: the last session gone, the channel leaves the registry at once.
    EXPECT_EQ(code(own->removeSession(alone, true)), OpcUa_Good);
    EXPECT_TRUE(alone->getSecureChannel().isNull());
    EXPECT_EQ(code(own->removeSession(alone, true)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(shared->removeSession(KwCmnPointer<QxClientSession>(), true)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(stack->getSecureChannelCount(), 5u);
    EXPECT_EQ(code(shared->removeSession(first, false)), OpcUa_Good);
    for (auto& c : made) c->deleteChannelIfUnused();
    EXPECT_EQ(stack->getSecureChannelCount(), 0u);
    EXPECT_EQ(code(stack->unregisterSecureChannel(shared)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(own->getRefCount(), 1);  // only this test holds it now

    OpcUa_Channel none = nullptr;
    EXPECT_EQ(code(shared->releaseChannel(&none)), OpcUa_Good);
    EXPECT_EQ(code(shared->releaseChannel(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(shared->occupyChannel(), nullptr);  // no stack channel: not counted
    EXPECT_FALSE(shared->isChannelInUse());

    stack->terminatePKI();
    bool reported = false;
    for (const CapturedRecord& r : log.records())
        reported |= r.message == "Secure channel: The maximum number of parallel channels was 6";
    EXPECT_TRUE(reported);
}

TEST_F(SharedChannels, ChecksBeforeAnyStackChannel) {
    KwCmnPointer<QxClientSession> s = session(url);
    KwCmnPointer<SecureChannel> channel;
    EXPECT_EQ(code(openAsync(s, &channel, cModeSign, cNone)), OpcUa_BadInvalidArgument);
    bool fatal = false;
    for (const CapturedRecord& r : log.records())
        fatal |= r.level == NaltoUtil::TraceLevel::Fatal &&
                 r.message == "Message security mode may not be set to other than None, if security policy is set to None";
    EXPECT_TRUE(fatal);
    EXPECT_TRUE(s->getSecureChannel().isNull());

    // A secure policy without a server certificate.
    const unsigned char bytes[] = {1, 2, 3};
    ASSERT_EQ(code(s->setClientCertificate(sizeof(bytes), bytes)), OpcUa_Good);
    ASSERT_EQ(code(s->setClientPrivateKey(sizeof(bytes), bytes)), OpcUa_Good);
    EXPECT_EQ(code(openAsync(s, &channel, cModeSign, cBasic256)), OpcUa_BadCertificateInvalid);
    EXPECT_EQ(channel->getChannelHandle(), nullptr);
    s->setChannelSharing(false);
    {
        NaltoUtil::SyncLock guard(FoundationStack::m_secureChannelSync);
        ASSERT_EQ(code(stack->getSecureChannel(channel, s, cModeSign, cBasic256)), OpcUa_Good);
    }
    EXPECT_EQ(code(channel->open(s)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(channel->getState(), SecureChannel::Disconnected);
    EXPECT_TRUE(s->getSecureChannel().isNull());
}

TEST_F(SharedChannels, SilentServerTimesOutAndTheChannelIsDeleted) {
    SilentServer silent;
    ASSERT_NE(silent.port, 0u);
    KwCmnPointer<QxClientSession> s = session("opc.tcp://127.0.0.1:" + std::to_string(silent.port), 800);
    s->setChannelSharing(false);
    KwCmnPointer<SecureChannel> channel = channelFor(s);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(code(channel->open(s)), OpcUa_BadTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(channel->getState(), SecureChannel::Disconnected);
    EXPECT_EQ(channel->getChannelHandle(), nullptr);
    EXPECT_EQ(stack->getSecureChannelCount(), 0u);
    EXPECT_TRUE(s->getSecureChannel().isNull());
}

TEST_F(SharedChannels, ThreeSessionsShareOneConnection) {
    startServer();
    KwCmnPointer<QxClientSession> a = session(url), b = session(url), c = session(url);
    KwCmnPointer<SecureChannel> channel, other;
    ASSERT_EQ(code(openAsync(a, &channel)), OpcUa_Good);
    ASSERT_EQ(code(openAsync(b, &other)), OpcUa_Good);  // joins while connecting (or connected)
    EXPECT_EQ(other.get(), channel.get());
    ASSERT_TRUE(WaitFor([&] { return told(a, 1) && told(b, 1); }));
    EXPECT_EQ(channel->getState(), SecureChannel::Connected);
    ASSERT_EQ(code(openAsync(c, &other)), OpcUa_Good);
    EXPECT_EQ(other.get(), channel.get());
    ASSERT_TRUE(WaitFor([&] { return told(c, 1); }));
    // Told on the adapter's thread, never on its own.
    EXPECT_NE(ClientSessionTestAccess::connectionChanges(*c)[0].threadId, NaltoUtil::Thread::getCurrentThreadId());
    EXPECT_EQ(ClientSessionTestAccess::connectionChanges(*a).size(), 1u);
    EXPECT_EQ(stack->getSecureChannelCount(), 1u);

    // A call through the shared channel.
    OpcUa_Channel handle = channel->occupyChannel();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(channel->isChannelInUse());
    // Every channel asks the server for security tokens of ten minutes.
    const OpcUa_Connection* connection = handle->Connection;
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(static_cast<const OpcUa_SecureConnection*>(connection->Handle)->RequestedLifetime, 600000u);
    OpcUa_RequestHeader request;
    OpcUa_RequestHeader_Initialize(&request);
    ASSERT_EQ(code(FoundationStack::initHeader(request, a.get(), ServiceType_GetEndpoints)), OpcUa_Good);
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_String endpointUrl;
    OpcUa_String_Initialize(&endpointUrl);
    OpcUa_String_AttachCopy(&endpointUrl, url.c_str());
    OpcUa_Int32 count = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    EXPECT_EQ(OpcUa_ClientApi_GetEndpoints(handle, &request, &endpointUrl, 0, nullptr, 0, nullptr, &response, &count,
                                           &endpoints),
              OpcUa_Good);
    EXPECT_EQ(response.ServiceResult, OpcUa_Good);
    EXPECT_EQ(count, 1);
    for (OpcUa_Int32 i = 0; i < count; ++i) OpcUa_EndpointDescription_Clear(&endpoints[i]);
    OpcUa_Memory_Free(endpoints);
    OpcUa_String_Clear(&endpointUrl);
    OpcUa_ResponseHeader_Clear(&response);
    OpcUa_RequestHeader_Clear(&request);
    EXPECT_EQ(code(channel->releaseChannel(&handle)), OpcUa_Good);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(channel->isChannelInUse());

    // Two leave, one keeps the connection; a repeated close before the news is applied is refused.
    {
        NaltoUtil::SyncLock guard(FoundationStack::m_secureChannelSync);
        EXPECT_EQ(code(channel->closeAsync(a)), OpcUa_Good);
        EXPECT_EQ(code(channel->closeAsync(a)), OpcUa_BadInvalidState);
    }
    EXPECT_EQ(code(channel->closeAsync(b)), OpcUa_Good);
    ASSERT_TRUE(WaitFor([&] { return told(a, 2) && told(b, 2); }));
    EXPECT_EQ(ClientSessionTestAccess::connectionChanges(*a).back().status, QxStatus(OpcUa_Good));
    EXPECT_TRUE(a->getSecureChannel().isNull());
    EXPECT_EQ(channel->getState(), SecureChannel::Connected);
    EXPECT_EQ(channel->getSessionCount(), 1u);
    EXPECT_FALSE(told(c, 2));

    // The last one disconnects the stack channel and learns it from the stack.
    EXPECT_EQ(code(channel->closeAsync(c)), OpcUa_Good);
    ASSERT_TRUE(WaitFor([&] { return told(c, 2); }));
    EXPECT_TRUE(WaitFor([&] { return stack->getSecureChannelCount() == 0; }));
    EXPECT_EQ(channel->getState(), SecureChannel::Disconnected);
    EXPECT_EQ(channel->getChannelHandle(), nullptr);
    // After the disconnection nobody is told anything more.
    channel->onClientConnectionChanged(nullptr, SecureChannelNotification_Connected, QxStatus(OpcUa_Good));
    EXPECT_EQ(ClientSessionTestAccess::connectionChanges(*c).size(), 2u);
}

/* A session that leaves a channel still connecting is told "disconnected"
 * and then nothing more: the later connected news is for the sessions that
 * stayed. (The session used to stay among the connecting ones and hear
 * "connected" without having a channel.) */
TEST_F(SharedChannels, ASessionThatLeftWhileConnectingIsNotToldConnected) {
    SilentServer silent;
    ASSERT_NE(silent.port, 0u);
    const std::string at = "opc.tcp://127.0.0.1:" + std::to_string(silent.port);
    KwCmnPointer<QxClientSession> leaving = session(at, 3000), staying = session(at, 3000);
    KwCmnPointer<SecureChannel> channel, other;
    ASSERT_EQ(code(openAsync(leaving, &channel)), OpcUa_Good);
    ASSERT_EQ(code(openAsync(staying, &other)), OpcUa_Good);
    ASSERT_EQ(other.get(), channel.get());
    ASSERT_EQ(code(channel->closeAsync(leaving)), OpcUa_Good);
    ASSERT_TRUE(WaitFor([&] { return told(leaving, 2); }));
    EXPECT_TRUE(leaving->getSecureChannel().isNull());
    ASSERT_NE(channel->getState(), SecureChannel::Disconnected) << "the silent server must still be connecting";

    // The connected news, as the stack would deliver it on the adapter's thread.
    channel->onClientConnectionChanged(nullptr, SecureChannelNotification_SessionConnected, QxStatus(OpcUa_Good));
    EXPECT_TRUE(told(staying, 1));
    ASSERT_EQ(ClientSessionTestAccess::connectionChanges(*leaving).size(), 1u);
    EXPECT_EQ(ClientSessionTestAccess::connectionChanges(*leaving)[0].event, 2u);

    // The one that stayed leaves last: the stack channel is disconnected, and only it hears of that.
    ASSERT_EQ(code(channel->closeAsync(staying)), OpcUa_Good);
    EXPECT_TRUE(WaitFor([&] { return told(staying, 2); }));
    EXPECT_EQ(ClientSessionTestAccess::connectionChanges(*leaving).size(), 1u);
}

TEST_F(SharedChannels, StoppedServerTellsEverySessionAndACallInFlightKeepsTheChannel) {
    startServer();
    KwCmnPointer<QxClientSession> a = session(url), b = session(url), c = session(url);
    KwCmnPointer<SecureChannel> channel;
    for (auto& s : {a, b, c}) ASSERT_EQ(code(openAsync(s, &channel)), OpcUa_Good);
    ASSERT_TRUE(WaitFor([&] { return told(a, 1) && told(b, 1) && told(c, 1); }));
    OpcUa_Channel handle = channel->occupyChannel();
    ASSERT_NE(handle, nullptr);

    stopServer();
    ASSERT_TRUE(WaitFor([&] { return told(a, 2) && told(b, 2) && told(c, 2); }));
    for (auto& s : {a, b, c}) {
        EXPECT_TRUE(s->getSecureChannel().isNull());
    }
    EXPECT_EQ(channel->getState(), SecureChannel::Disconnected);
    // A closed channel is never handed out; the call in flight keeps it registered until it returns.
    KwCmnPointer<QxClientSession> late = session(url);
    KwCmnPointer<SecureChannel> fresh = channelFor(late);
    EXPECT_NE(fresh.get(), channel.get());
    fresh->deleteChannelIfUnused();
    EXPECT_EQ(stack->getSecureChannelCount(), 1u);
    EXPECT_EQ(code(channel->releaseChannel(&handle)), OpcUa_Good);
    EXPECT_EQ(stack->getSecureChannelCount(), 0u);
    EXPECT_EQ(channel->getChannelHandle(), nullptr);
}

TEST_F(SharedChannels, ThreadsOpeningCallingAndClosingLeaveNothingBehind) {
    startServer();
    constexpr int cThreads = 4;
    constexpr int cRounds = 5;
    std::vector<std::thread> threads;
    std::vector<int> failures(cThreads, 0);
    for (int t = 0; t < cThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < cRounds; ++round) {
                KwCmnPointer<QxClientSession> s(new QxClientSession());
                s->setUrl_API(url.c_str());
                s->setNetworkTimeout_API(5000);
                KwCmnPointer<SecureChannel> channel;
                if (QxStatusIsBad(openAsync(s, &channel)) || !WaitFor([&] { return told(s, 1) || told(s, 2); })) {
                    ++failures[t];
                    continue;
                }
                OpcUa_Channel handle = channel->occupyChannel();
                channel->releaseChannel(&handle);
                if (told(s, 2)) continue;  // the channel went away under us: nothing to close
                if (QxStatusIsBad(channel->closeAsync(s)) || !WaitFor([&] { return told(s, 2); })) ++failures[t];
                if (!s->getSecureChannel().isNull()) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < cThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
    EXPECT_TRUE(WaitFor([&] { return stack->getSecureChannelCount() == 0; }));
}


/* A connect's slow part parked until the test lets it go on: the look-up of
 * one host name (the resolver's stand-in) or the validation of a server
 * certificate against the store (the stack's check hook). Every other name
 * goes to the system's resolver. A parked look-up then fails as a name
 * server that knows no such host would answer; the wait is bounded, so that
 * a fault ends in failed expectations, not in a hang. */
struct ParkedConnect {
    static constexpr const char* cHost = "parked-lookup.invalid";
    static std::mutex s_mutex;
    static std::condition_variable s_changed;
    static int s_parked;
    static bool s_goOn;
    static void reset() {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_parked = 0;
        s_goOn = false;
    }
    static void park() {
        std::unique_lock<std::mutex> lock(s_mutex);
        ++s_parked;
        s_changed.notify_all();
        s_changed.wait_for(lock, std::chrono::seconds(60), [] { return s_goOn; });
    }
    static int resolve(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
        if (node == nullptr || strcmp(node, cHost) != 0) return getaddrinfo(node, service, hints, result);
        park();
        *result = nullptr;
        return EAI_NONAME;
    }
    static void check(const OpcUa_ByteString&) { park(); }
    static bool waitParked() {
        std::unique_lock<std::mutex> lock(s_mutex);
        return s_changed.wait_for(lock, std::chrono::seconds(30), [] { return s_parked > 0; });
    }
    static void goOn() {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_goOn = true;
        s_changed.notify_all();
    }
};
std::mutex ParkedConnect::s_mutex;
std::condition_variable ParkedConnect::s_changed;
int ParkedConnect::s_parked = 0;
bool ParkedConnect::s_goOn = false;

/* A connect waits for the server's host name to resolve (a name server that
 * takes seconds or never answers) and, with a secure policy, for the store's
 * validation of the server certificate. Neither may hold the registry lock
 * that every client session's calls, opens and closes take: while one
 * session's connect is parked there, another session's call on its own
 * connected channel goes through, and a third session joins the connecting
 * channel. When the connect then fails, its session gets a standard status
 * (for the look-up BadCommunicationError, which the stack's own BadHostUnknown
 * stands for; the validation's own status) with the channel's error record,
 * and the joined session is told "disconnected" with the same status. Over
 * TCP and HTTPS, whose transports resolve on their own roads. */
TEST_F(SharedChannels, AConnectResolvesAndValidatesWithoutTheRegistryLock) {
    startServer();
    const std::vector<unsigned char> serverCertificate = s_pki->bytes("leaf.der");
    const std::vector<unsigned char> clientKey = s_pki->bytes("leaf.rsa.der");
    ASSERT_FALSE(serverCertificate.empty());
    ASSERT_FALSE(clientKey.empty());
    // The status the store gives the certificate (nobody trusts it here), and so the open.
    OpcUa_ByteString untrusted{static_cast<OpcUa_Int32>(serverCertificate.size()),
                               const_cast<OpcUa_Byte*>(serverCertificate.data())};
    const unsigned int rejected = code(stack->validateCertificate(&untrusted));
    ASSERT_NE(rejected, static_cast<unsigned int>(OpcUa_Good));

    struct Case {
        const char* name;
        std::string url;
        std::string policy;
        bool clientCertificate;  // with the client's certificate and key (TLS wants them)
        unsigned int expected;
    };
    const std::string parked = std::string("://") + ParkedConnect::cHost;
    const std::vector<Case> cases = {
        {"look-up over TCP", "opc.tcp" + parked + ":4840/held", cNone, false, OpcUa_BadCommunicationError},
        {"look-up over HTTPS", "https" + parked + ":4843/held", cNone, true, OpcUa_BadCommunicationError},
        {"validation", "opc.tcp://127.0.0.1:" + std::to_string(unserved.port()) + "/held", cBasic256, true,
         rejected},
    };

    // A session with a connected channel of its own, whose calls must go on.
    KwCmnPointer<QxClientSession> busy = session(url);
    ASSERT_EQ(code(stack->clientOpenSecureChannelAsync(busy.get(), cModeNone, cNone)), OpcUa_Good);
    ASSERT_TRUE(WaitFor([&] { return told(busy, 1); }));
    KwCmnPointer<SecureChannel> busyChannel = busy->getSecureChannel();
    ASSERT_FALSE(busyChannel.isNull());
    auto call = [&]() -> unsigned int {
        KwCmnPointer<SecureChannel> used;
        OpcUa_Channel handle = stack->occupyClientChannel(busy.get(), used);
        if (handle == nullptr) return OpcUa_BadNotConnected;
        OpcUa_RequestHeader request;
        OpcUa_RequestHeader_Initialize(&request);
        FoundationStack::initHeader(request, busy.get(), ServiceType_GetEndpoints);
        OpcUa_ResponseHeader response;
        OpcUa_ResponseHeader_Initialize(&response);
        OpcUa_String endpointUrl;
        OpcUa_String_Initialize(&endpointUrl);
        OpcUa_String_AttachCopy(&endpointUrl, url.c_str());
        OpcUa_Int32 count = 0;
        OpcUa_EndpointDescription* endpoints = nullptr;
        OpcUa_StatusCode status = OpcUa_ClientApi_GetEndpoints(handle, &request, &endpointUrl, 0, nullptr, 0, nullptr,
                                                               &response, &count, &endpoints);
        if (OpcUa_IsGood(status)) status = response.ServiceResult;
        for (OpcUa_Int32 i = 0; i < count; ++i) OpcUa_EndpointDescription_Clear(&endpoints[i]);
        OpcUa_Memory_Free(endpoints);
        OpcUa_String_Clear(&endpointUrl);
        OpcUa_ResponseHeader_Clear(&response);
        OpcUa_RequestHeader_Clear(&request);
        stack->releaseClientChannel(used, handle);
        return status;
    };
    ASSERT_EQ(call(), static_cast<unsigned int>(OpcUa_Good));

    g_pfnOpcUa_P_ResolveHost = &ParkedConnect::resolve;
    FoundationStack::setCertificateCheckHook(&ParkedConnect::check);
    struct Restore {
        ~Restore() {
            ParkedConnect::goOn();
            FoundationStack::setCertificateCheckHook(nullptr);
            g_pfnOpcUa_P_ResolveHost = getaddrinfo;
        }
    };
    {
        Restore restore;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ParkedConnect::reset();
            log.clear();
            const tagEnumMessageSecurityMode mode = c.policy == cNone ? cModeNone : cModeSign;
            KwCmnPointer<QxClientSession> opener = session(c.url), joiner = session(c.url);
            for (const auto& s : {opener, joiner}) {
                if (c.policy != cNone) {
                    ASSERT_EQ(code(s->setServerCertificate_API(static_cast<unsigned int>(serverCertificate.size()),
                                                               serverCertificate.data())),
                              OpcUa_Good);
                }
                if (!c.clientCertificate) continue;
                ASSERT_EQ(code(s->setClientCertificate(static_cast<unsigned int>(serverCertificate.size()),
                                                       serverCertificate.data())),
                          OpcUa_Good);
                ASSERT_EQ(code(s->setClientPrivateKey(static_cast<unsigned int>(clientKey.size()), clientKey.data())),
                          OpcUa_Good);
            }
            std::future<unsigned int> opened = std::async(std::launch::async, [&] {
                return code(stack->clientOpenSecureChannelAsync(opener.get(), mode, c.policy));
            });
            const bool wasParked = ParkedConnect::waitParked();
            EXPECT_TRUE(wasParked) << "the connect never reached the parked step";

            // Meanwhile, on a thread of their own (a held lock ends in a time-out here, not a hang):
            std::future<std::vector<unsigned int>> others = std::async(std::launch::async, [&] {
                std::vector<unsigned int> results;
                results.push_back(call());
                results.push_back(code(stack->clientOpenSecureChannelAsync(joiner.get(), mode, c.policy)));
                return results;
            });
            const bool wentOn = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            EXPECT_TRUE(wentOn) << "the registry lock is held across the parked step";
            ParkedConnect::goOn();
            const std::vector<unsigned int> results = others.get();
            EXPECT_EQ(results, (std::vector<unsigned int>{OpcUa_Good, OpcUa_Good}))
                << "the call on the connected channel, and the join of the connecting one";
            EXPECT_EQ(opened.get(), c.expected);
            EXPECT_TRUE(opener->getSecureChannel().isNull());
            if (wentOn) {
                // The joined session shared the failed connect and hears of its end with its status.
                EXPECT_TRUE(WaitFor([&] { return told(joiner, 2); }));
                const auto changes = ClientSessionTestAccess::connectionChanges(*joiner);
                if (!changes.empty()) {
                    EXPECT_EQ(changes.back().status, QxStatus(c.expected));
                }
                EXPECT_FALSE(told(joiner, 1));
                EXPECT_TRUE(joiner->getSecureChannel().isNull());
            }
            EXPECT_TRUE(WaitFor([&] { return stack->getSecureChannelCount() == 1; }));
            // The cause has its record where it was found (the look-up's on the connect's thread); this step is Info.
            bool recorded = false;
            for (const CapturedRecord& r : log.records())
                recorded |= r.level == NaltoUtil::TraceLevel::Info &&
                            r.message.find("Error opening secure channel") != std::string::npos;
            EXPECT_TRUE(recorded);
        }
    }

    EXPECT_EQ(busy->getSecureChannel().get(), busyChannel.get());
    EXPECT_EQ(call(), static_cast<unsigned int>(OpcUa_Good));
    ASSERT_EQ(code(stack->clientCloseSecureChannelAsync(busy.get())), OpcUa_Good);
    EXPECT_TRUE(WaitFor([&] { return told(busy, 2); }));
}

/* A session's connect resolves the server's host name (and would validate
 * its certificate) in the channel's open, which the connect machine reaches
 * under the session's own machine lock. While the look-up is parked, the
 * session's other callers go on: a disconnect queues behind the connect, a
 * Read reaches the stack (whatever the connecting channel answers). When the
 * look-up then fails, the connect ends with BadCommunicationError (the
 * stack's BadHostUnknown) and the disconnect after it with Good, leaving the session Disconnected. */
TEST_F(SharedChannels, ASessionsConnectResolvesWithoutTheSessionsLocks) {
    KwCmnPointer<QxClientSession> s = session(std::string("opc.tcp://") + ParkedConnect::cHost + ":4840/held");
    // They outlive the session (the fixture's until TearDown), which signals them even after a failed assertion.
    static EventWithStatus connected, disconnected;
    connected.reset();
    disconnected.reset();
    g_pfnOpcUa_P_ResolveHost = &ParkedConnect::resolve;
    ParkedConnect::reset();
    struct Restore {
        ~Restore() {
            ParkedConnect::goOn();
            g_pfnOpcUa_P_ResolveHost = getaddrinfo;
        }
    };
    {
        // Declared before the hook's restore, so that a failed assertion lets the parked threads go before joining them.
        std::future<unsigned int> opened;
        std::future<std::vector<unsigned int>> others;
        Restore restore;
        opened = std::async(std::launch::async, [&] {
            return code(s->connectAsync(s.get(), nullptr, nullptr, &connected, 0, true));
        });
        ASSERT_TRUE(ParkedConnect::waitParked()) << "the connect never reached the look-up";
        EXPECT_EQ(s->getActualState(), static_cast<unsigned int>(QxClientSession::SessionStateConnecting));

        // On a thread of their own: a held lock ends in a time-out here, not a hang.
        others = std::async(std::launch::async, [&] {
            ReadValueIdStruct node;
            node.m_nodeId.setNumeric_API(0, 2255);
            node.m_attributeId = 13;
            return std::vector<unsigned int>{
                code(s->disconnectAsync(s.get(), nullptr, nullptr, &disconnected, 0, true)),
                code(s->readAsync_API(nullptr, 0.0, static_cast<tagEnumTimestampsToReturn>(2), 1, &node, 7))};
        });
        const bool wentOn = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(wentOn) << "the session's lock is held across the host name's look-up";
        ParkedConnect::goOn();
        const std::vector<unsigned int> results = others.get();
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0], static_cast<unsigned int>(OpcUa_GoodCompletesAsynchronously)) << "queued behind";
        EXPECT_EQ(opened.get(), static_cast<unsigned int>(OpcUa_Good));
    }
    ASSERT_TRUE(connected.waitFor(20000));
    EXPECT_EQ(code(connected.getStatus()), static_cast<unsigned int>(OpcUa_BadCommunicationError));
    ASSERT_TRUE(disconnected.waitFor(20000));
    EXPECT_EQ(code(disconnected.getStatus()), static_cast<unsigned int>(OpcUa_Good));
    EXPECT_EQ(s->getActualState(), static_cast<unsigned int>(QxClientSession::SessionStateDisconnected));
    EXPECT_TRUE(s->getSecureChannel().isNull());
}

}  // namespace

}  // namespace securechannel_test
