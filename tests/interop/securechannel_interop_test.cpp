// The adapter's shared client secure channels against node-opcua's server
// (black box, loopback): every policy and mode, opened synchronously and
// asynchronously; three sessions on one channel with a GetEndpoints through
// it; the peer stopped tells all three.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "tests/utils/client_session_test_access.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/securechannel.h"
#include "interop/node_server.h"
#include "opcua_clientapi.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "qx_statics.h"

namespace securechannel_interop_test {

namespace {

using NodePeer::ClientIdentity;
using NodePeer::NodeServer;
using NodePeer::PeerMissing;

// Runs the adapter's client stack against a real node-opcua server process, using a fixture that
// starts the peer, the statics and the PKI for each test. Setup first opens a policy None channel
// to learn the server's certificate and puts it in the trust directory, which the secured cases
// depend on. A test then builds sessions, gets a channel for each from FoundationStack under
// m_secureChannelSync, opens it, sends GetEndpoints through its handle and closes it. Asynchronous
// results are not returned: they are read from the connection changes recorded for each session,
// polled against a deadline.
unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
const std::string kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

// The condition is tested before the clock, so one that already holds succeeds at once whatever
// the limit. Otherwise it is tried again about every 10 ms until the deadline has passed.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Searches the session's whole recorded history, so an event once seen stays seen and a late poll
// cannot miss it. The tests wait for 1 after an open and for 2 after a close or the loss of the
// peer.
bool Told(const KwCmnPointer<QxClientSession>& s, unsigned int event) {
    for (const auto& c : ClientSessionTestAccess::connectionChanges(*s))
        if (c.event == event) return true;
    return false;
}

class SecureChannelInterop : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = PeerMissing();
        if (!why.empty()) {
            const char* ci = std::getenv("CI");
            // FAIL and GTEST_SKIP both return from SetUp, and the test body does not run. TearDown
            // still does, with dir empty and stack null, which is why it checks both.
            if (ci != nullptr && std::string(ci) == "true") FAIL() << why;
            GTEST_SKIP() << why;
        }
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ostrik-securechannel-interop-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted'").c_str()), 0);
        server.reset(new NodeServer(dir + "/peer"));
        ASSERT_GT(server->port(), 0) << server->firstLine();
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        stack = FoundationStack::instance();
        ASSERT_TRUE(stack->isProxyStubInitialized());
        // The trust directory is still empty here. The secured cases count on the certificate
        // written below being found when their channels open.
        ASSERT_EQ(code(stack->initializePKI(dir + "/trusted", "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")),
                  OpcUa_Good);
        // The server's certificate, learnt without security, is trusted from here on.
        serverCertificate = fetchServerCertificate();
        // The vector is empty when the open failed or no endpoint carried a certificate. Going on
        // would hand the secured sessions a certificate of length 0.
        ASSERT_FALSE(serverCertificate.empty());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a secured channel is opened.
        std::ofstream(dir + "/trusted/node-server.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(serverCertificate.data()),
                   static_cast<std::streamsize>(serverCertificate.size()));
    }
    void TearDown() override {
        // The fixture's references to the sessions go first, then the stack gets up to 20 seconds
        // to be rid of its channels. Only after that is the PKI they use terminated.
        sessions.clear();
        if (!stack.isNull()) {
            EXPECT_TRUE(WaitFor([&] { return stack->getSecureChannelCount() == 0; }));
            stack->terminatePKI();
        }
        stack = nullptr;
        if (!dir.empty()) Statics::uninit();
        // Does nothing when a test has already stopped the peer through reset().
        server.reset();
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Mode is the OPC UA number: 1 None, 2 Sign, 3 SignAndEncrypt. Certificates and key are set by
    // policy name alone, which lets the first call, for None, run while serverCertificate is still
    // empty. The session stays in sessions until TearDown.
    KwCmnPointer<QxClientSession> session(const std::string& policy, unsigned int mode, bool sharing = true) {
        KwCmnPointer<QxClientSession> s(new QxClientSession());
        s->setUrl_API(server->url().c_str());
        EXPECT_EQ(code(s->setSecurityPolicy_API((kPolicyPrefix + policy).c_str())), OpcUa_Good);
        EXPECT_EQ(code(s->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(mode))), OpcUa_Good);
        s->setNetworkTimeout_API(15000);
        s->setChannelSharing(sharing);
        if (policy != "None") {
            s->setClientCertificate(static_cast<unsigned int>(client.certificate.size()), client.certificate.data());
            s->setClientPrivateKey(static_cast<unsigned int>(client.key.size()), client.key.data());
            s->setServerCertificate_API(static_cast<unsigned int>(serverCertificate.size()), serverCertificate.data());
        }
        sessions.push_back(s);
        return s;
    }
    // The lock covers the lookup only and is released on return, so the synchronous callers run
    // open() without holding it.
    KwCmnPointer<SecureChannel> channelFor(const KwCmnPointer<QxClientSession>& s) {
        NaltoUtil::SyncLock guard(FoundationStack::m_secureChannelSync);
        KwCmnPointer<SecureChannel> channel;
        EXPECT_EQ(code(stack->getSecureChannel(channel, s, s->getMessageSecurityMode_API(), s->getSecurityPolicy_API())),
                  OpcUa_Good);
        return channel;
    }
    // Lookup and start of the open happen under one hold of the lock, so no other holder can come
    // between them. A good status only means that the open has begun.
    tagEnumStatusCode openAsync(const KwCmnPointer<QxClientSession>& s, KwCmnPointer<SecureChannel>& channel) {
        NaltoUtil::SyncLock guard(FoundationStack::m_secureChannelSync);
        tagEnumStatusCode status =
            stack->getSecureChannel(channel, s, s->getMessageSecurityMode_API(), s->getSecurityPolicy_API());
        // After a bad lookup the channel may not be set, so its status is passed on without
        // touching the channel.
        return QxStatusIsBad(status) ? status : channel->openAsync(s);
    }
    // GetEndpoints on the channel, counted as a call in flight; the descriptions' policies and certificate.
    std::vector<std::string> getEndpoints(const KwCmnPointer<SecureChannel>& channel,
                                          std::vector<unsigned char>* certificate = nullptr) {
        std::vector<std::string> policies;
        // Each occupyChannel is paired with the releaseChannel at the end, so the checks in
        // between are EXPECTs, which do not leave the function early.
        OpcUa_Channel handle = channel->occupyChannel();
        EXPECT_NE(handle, nullptr);
        OpcUa_RequestHeader header;
        OpcUa_RequestHeader_Initialize(&header);
        header.TimeoutHint = 15000;
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        // The attached string points into this buffer without copying it, so the text needs a name
        // that outlives the call.
        const std::string text = server->url();
        OpcUa_String_AttachReadOnly(&url, text.c_str());
        OpcUa_ResponseHeader response;
        OpcUa_ResponseHeader_Initialize(&response);
        OpcUa_Int32 count = 0;
        OpcUa_EndpointDescription* endpoints = nullptr;
        const OpcUa_StatusCode status = OpcUa_ClientApi_GetEndpoints(handle, &header, &url, 0, nullptr, 0, nullptr,
                                                                     &response, &count, &endpoints);
        EXPECT_EQ(status, OpcUa_Good);
        EXPECT_EQ(response.ServiceResult, OpcUa_Good);
        // When the call fails, count is still 0 and the returned list is empty.
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            const char* policy = OpcUa_String_GetRawString(&endpoints[i].SecurityPolicyUri);
            // An unset URI comes back as a null pointer, from which a std::string must not be
            // built.
            policies.push_back(policy != nullptr ? policy : "");
            // The first non-empty certificate wins. It is copied here because the Clear below
            // frees the description's own bytes.
            if (certificate != nullptr && certificate->empty() && endpoints[i].ServerCertificate.Length > 0)
                certificate->assign(endpoints[i].ServerCertificate.Data,
                                    endpoints[i].ServerCertificate.Data + endpoints[i].ServerCertificate.Length);
            OpcUa_EndpointDescription_Clear(&endpoints[i]);
        }
        OpcUa_Memory_Free(endpoints);
        OpcUa_ResponseHeader_Clear(&response);
        EXPECT_EQ(code(channel->releaseChannel(&handle)), OpcUa_Good);
        return policies;
    }
    // Policy None needs no certificate on either side, so this works before anything is trusted.
    // Sharing is off, and the channel is closed again before the tests start.
    std::vector<unsigned char> fetchServerCertificate() {
        KwCmnPointer<QxClientSession> s = session("None", 1, false);
        KwCmnPointer<SecureChannel> channel = channelFor(s);
        std::vector<unsigned char> certificate;
        if (QxStatusIsBad(channel->open(s))) return certificate;
        getEndpoints(channel, &certificate);
        EXPECT_EQ(code(channel->close(s)), OpcUa_Good);
        return certificate;
    }

    std::string dir;
    std::unique_ptr<NodeServer> server;
    ClientIdentity client;
    std::vector<unsigned char> serverCertificate;
    KwCmnPointer<FoundationStack> stack;
    std::vector<KwCmnPointer<QxClientSession>> sessions;
};

struct Pair {
    const char* policy;
    unsigned int mode;
};
// None goes only with mode 1 and the three other policies with 2 and 3, which makes 1 + 3 * 2 = 7
// pairs.
const Pair kPairs[] = {{"None", 1},     {"Basic128Rsa15", 2}, {"Basic128Rsa15", 3},  {"Basic256", 2},
                       {"Basic256", 3}, {"Basic256Sha256", 2}, {"Basic256Sha256", 3}};

TEST_F(SecureChannelInterop, EveryPolicyAndModeOpensSynchronouslyAndAsynchronously) {
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(std::string(p.policy) + " " + std::to_string(p.mode));
        // Synchronously, on a channel of its own.
        KwCmnPointer<QxClientSession> own = session(p.policy, p.mode, false);
        KwCmnPointer<SecureChannel> channel = channelFor(own);
        ASSERT_EQ(code(channel->open(own)), OpcUa_Good);
        EXPECT_EQ(channel->getState(), SecureChannel::Connected);
        EXPECT_FALSE(getEndpoints(channel).empty());
        EXPECT_EQ(code(channel->close(own)), OpcUa_Good);
        EXPECT_EQ(channel->getState(), SecureChannel::Disconnected);
        EXPECT_TRUE(own->getSecureChannel().isNull());

        // Asynchronously: told on the adapter's thread, closed the same way.
        KwCmnPointer<QxClientSession> async = session(p.policy, p.mode);
        ASSERT_EQ(code(openAsync(async, channel)), OpcUa_Good);
        // Waiting for either event ends the wait at once when the open fails, instead of after the
        // full 20 seconds.
        ASSERT_TRUE(WaitFor([&] { return Told(async, 1) || Told(async, 2); }));
        // The message is built only on failure. Event 2 must then have been recorded, so element 0
        // exists.
        ASSERT_TRUE(Told(async, 1)) << ClientSessionTestAccess::connectionChanges(*async)[0].status;
        EXPECT_FALSE(getEndpoints(channel).empty());
        EXPECT_EQ(code(channel->closeAsync(async)), OpcUa_Good);
        ASSERT_TRUE(WaitFor([&] { return Told(async, 2); }));
        // The next pair starts with no channel left over from this one.
        EXPECT_TRUE(WaitFor([&] { return stack->getSecureChannelCount() == 0; }));
    }
}

TEST_F(SecureChannelInterop, ThreeSessionsShareOneChannelAndAllLearnThePeerStopped) {
    KwCmnPointer<QxClientSession> a = session("Basic256Sha256", 3), b = session("Basic256Sha256", 3),
                                  c = session("Basic256Sha256", 3);
    KwCmnPointer<SecureChannel> first, channel;
    ASSERT_EQ(code(openAsync(a, first)), OpcUa_Good);
    // The first open may still be under way here; the later sessions must get the same object all
    // the same.
    for (auto& s : {b, c}) {
        ASSERT_EQ(code(openAsync(s, channel)), OpcUa_Good);
        EXPECT_EQ(channel.get(), first.get());
    }
    ASSERT_TRUE(WaitFor([&] { return Told(a, 1) && Told(b, 1) && Told(c, 1); }));
    EXPECT_EQ(stack->getSecureChannelCount(), 1u);
    const std::vector<std::string> policies = getEndpoints(first);
    // One description for each policy and mode the peer offers, the same seven as in kPairs.
    EXPECT_EQ(policies.size(), 7u);

    server.reset();  // the peer stops
    ASSERT_TRUE(WaitFor([&] { return Told(a, 2) && Told(b, 2) && Told(c, 2); }));
    for (auto& s : {a, b, c}) EXPECT_TRUE(s->getSecureChannel().isNull());
    EXPECT_EQ(first->getState(), SecureChannel::Disconnected);
    // The stack must drop the channel from its count although first and channel still point to it.
    EXPECT_TRUE(WaitFor([&] { return stack->getSecureChannelCount() == 0; }));
}

}  // namespace

}  // namespace securechannel_interop_test
