#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "https_test_support.h"
#include "https_tls_support.h"
#include "nalto_peerrecordgate.h"
#include "opcua_httpslistener.h"
#include "opcua_httpsstream.h"
#include "opcua_queuedresponses.h"
#include "opcua_utilities.h"
#include "platforms/linux/openssl_capabilities.h"
#include "platforms/linux/socket_support.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"

namespace httpslistener_test {

using HttpsTest::Identity;
using HttpsTest::Text;
using HttpsTest::TlsClient;
using PkiTest::fixtures;

namespace {

constexpr auto kWait = std::chrono::seconds(30);

/* The endpoint's side: records the events and answers each request by
 * echoing its body (or with the status it is told to end with). */
struct Endpoint {
    OpcUa_Listener* listener = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<OpcUa_ListenerEvent> events;
    std::vector<std::string> bodies;
    std::vector<std::string> policies;
    std::vector<OpcUa_UInt16> modes;
    std::vector<std::string> peers;
    std::vector<OpcUa_StatusCode> certificates;
    OpcUa_StatusCode endStatus = OpcUa_Good;
    bool giveUp = false; /* the response is given up (aborted) instead of ended */
    size_t responseSize = 0; /* above 0: every answer is this many bytes instead of the echo */
    /* the most a connection's send queue held right after an answer was ended */
    OpcUa_UInt32 peakQueuedMessages = 0;
    OpcUa_UInt32 peakQueuedBytes = 0;
    /* while set, requests are taken and kept unanswered, as an owner keeps
     * one until it has something to say (answerHeld answers them) */
    bool hold = false;
    std::vector<std::pair<OpcUa_Handle, OpcUa_InputStream*>> held;

    static OpcUa_StatusCode onEvent(OpcUa_Listener* listener, OpcUa_Void* data, OpcUa_ListenerEvent event,
                                    OpcUa_Handle connection, OpcUa_InputStream** stream, OpcUa_StatusCode)
    {
        Endpoint* self = static_cast<Endpoint*>(data);
        if (event == OpcUa_ListenerEvent_Request) {
            bool kept = false;
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                kept = self->hold;
                if (kept) {
                    self->held.emplace_back(connection, *stream);
                    *stream = nullptr; /* taken */
                }
            }
            if (!kept) {
                self->answer(listener, connection, stream);
            }
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(event);
        self->changed.notify_all();
        return OpcUa_Good;
    }

    static OpcUa_StatusCode onCertificate(OpcUa_Void*, OpcUa_UInt32 flag, OpcUa_StatusCode status, OpcUa_ByteString*,
                                          OpcUa_Void*, OpcUa_Void*, OpcUa_Void* data)
    {
        Endpoint* self = static_cast<Endpoint*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (flag == 0) {
            self->certificates.push_back(status);
        }
        return OpcUa_Good;
    }

    void answer(OpcUa_Listener* l, OpcUa_Handle connection, OpcUa_InputStream** stream)
    {
        std::string body;
        for (;;) {
            char piece[8192];
            OpcUa_UInt32 n = sizeof(piece);
            const OpcUa_StatusCode status = OpcUa_Stream_Read(*stream, reinterpret_cast<OpcUa_Byte*>(piece), &n);
            body.append(piece, n);
            if (status != OpcUa_Good) {
                break;
            }
        }
        OpcUa_Endpoint_SecurityPolicyConfiguration policy;
        EXPECT_EQ(OpcUa_HttpsListener_GetSecurityPolicyConfiguration(l, *stream, &policy), OpcUa_Good);
        OpcUa_String peer;
        OpcUa_String_Initialize(&peer);
        EXPECT_EQ(OpcUa_HttpsListener_GetPeerInfo(l, *stream, &peer), OpcUa_Good);
        {
            std::lock_guard<std::mutex> lock(mutex);
            bodies.push_back(body);
            policies.push_back(Text(policy.sSecurityPolicyUri));
            modes.push_back(policy.uMessageSecurityModes);
            peers.push_back(Text(peer));
        }
        OpcUa_String_Clear(&peer);
        OpcUa_InputStream* request = *stream;
        *stream = nullptr; /* taken */
        OpcUa_OutputStream* response = nullptr;
        ASSERT_EQ(OpcUa_Listener_BeginSendResponse(l, connection, &request, &response), OpcUa_Good);
        EXPECT_EQ(request, nullptr);
        if (responseSize > 0) {
            body.assign(responseSize, 'r');
        }
        if (!body.empty()) {
            OpcUa_Stream_Write(response, reinterpret_cast<OpcUa_Byte*>(&body[0]),
                               static_cast<OpcUa_UInt32>(body.size()));
        }
        if (giveUp) {
            OpcUa_Listener_AbortSendResponse(l, OpcUa_BadTimeout, nullptr, &response);
            return;
        }
        if (responseSize == 0) {
            OpcUa_Listener_EndSendResponse(l, endStatus, &response);
            return;
        }
        /* a reference of our own, so that the queue can be looked at after
         * the end (which may disconnect) */
        OpcUa_HttpsListener_ConnectionManager* manager = static_cast<OpcUa_HttpsListener*>(l->Handle)->pConnectionManager;
        OpcUa_HttpsListener_Connection* held = nullptr;
        ASSERT_EQ(OpcUa_HttpsListener_ConnectionManager_GetConnectionBySocket(
                      manager, static_cast<OpcUa_HttpsListener_Connection*>(connection)->Socket, &held),
                  OpcUa_Good);
        OpcUa_Listener_EndSendResponse(l, endStatus, &response);
        OpcUa_UInt32 messages = 0, bytes = 0;
        EXPECT_EQ(OpcUa_HttpsListener_GetSendQueueSize(held, &messages, &bytes), OpcUa_Good);
        /* what the answers' budgets count follows the queue */
        OpcUa_Mutex_Lock(held->Mutex);
        const OpcUa_UInt64 queued = OpcUa_BufferList_UnsentBytes(held->pSendQueue);
        EXPECT_EQ(held->AccountedBytes, queued);
        EXPECT_GE(OpcUa_QueuedResponses_Total(), queued);
        ASSERT_NE(held->pPeerQueue, nullptr);
        EXPECT_GE(__atomic_load_n(&held->pPeerQueue->Queued, __ATOMIC_RELAXED), queued);
        OpcUa_Mutex_Unlock(held->Mutex);
        OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(manager, &held);
        std::lock_guard<std::mutex> lock(mutex);
        peakQueuedMessages = std::max(peakQueuedMessages, messages);
        peakQueuedBytes = std::max(peakQueuedBytes, bytes);
    }

    void answerHeld()
    {
        std::vector<std::pair<OpcUa_Handle, OpcUa_InputStream*>> taken;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hold = false;
            taken.swap(held);
        }
        for (auto& request : taken) {
            answer(listener, request.first, &request.second);
        }
    }

    size_t heldCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }

    size_t requestCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bodies.size();
    }

    bool waitFor(OpcUa_ListenerEvent event, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] {
            return static_cast<size_t>(std::count(events.begin(), events.end(), event)) >= count;
        });
    }
};

class HttpsListener : public StackTest::Fixture
{
protected:
    Identity server{{&fixtures().leaf}};
    Identity client{{&fixtures().leaf}};
    PkiTest::Store pki{OpcUa_P_PKI_Flag_LoadIssuerList};
    Endpoint endpoint;
    uint16_t port = 0;
    OpcUa_UInt32 maxQueuedMessages = 0; /* the flow control limits; 0: the defaults */
    OpcUa_UInt32 maxQueuedBytes = 0;

    void SetUp() override
    {
        /* every client here comes from 127.0.0.1 or 127.0.0.2: the records of
         * refused connections that an earlier test caused must not count
         * against this one's */
        NaltoUtil::PeerRecordGates::clear();
        pki.addTrusted("ca.der", fixtures().ca);
        ASSERT_EQ(OpcUa_HttpsListener_Create(&server.certificate, &server.key, &pki.config, Endpoint::onCertificate,
                                             &endpoint, &endpoint.listener),
                  OpcUa_Good);
        ASSERT_EQ(OpcUa_HttpsListener_SetSendQueueLimits(endpoint.listener, maxQueuedMessages, maxQueuedBytes),
                  OpcUa_Good);
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachReadOnly(&url, "https://127.0.0.1:0");
        ASSERT_EQ(OpcUa_Listener_Open(endpoint.listener, &url, OpcUa_False, Endpoint::onEvent, &endpoint), OpcUa_Good);
        port = HttpsTest::PortOfTlsListener(static_cast<OpcUa_HttpsListener*>(endpoint.listener->Handle)->Socket);
    }

    void TearDown() override
    {
        if (endpoint.listener != nullptr) {
            EXPECT_EQ(OpcUa_Listener_Close(endpoint.listener), OpcUa_Good);
            OpcUa_Listener_Delete(&endpoint.listener);
        }
        NaltoUtil::PeerRecordGates::clear(); /* nor the next test's, in this program */
    }

    /* One exchange on a fresh connection: everything until the close. */
    std::string exchange(const std::string& request)
    {
        TlsClient tls(port, &client);
        EXPECT_TRUE(tls.connected());
        tls.send(request);
        return tls.readToEnd();
    }
};

const std::string kPostHead = "POST /ua HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n";

TEST_F(HttpsListener, RefusalsCarryTheirStatusAndClose)
{
    struct Case {
        const char* what;
        std::string request;
        std::string response; /* the whole answer up to the close */
    };
    const std::string server = "Server: RUD-ORID-I-REZEV-IRO/0.1\r\n";
    const std::vector<Case> cases = {
        {"GET", "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\n" + server + "Content-Length: 0\r\n\r\n"},
        {"other media type", "POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx",
         "HTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\n\r\n"},
        {"no media type", "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx",
         "HTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\n\r\n"},
        {"HEAD with a length", "HEAD / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx",
         "HTTP/1.1 200 No Content\r\n" + server + "Content-Type: application/octet-stream\r\nContent-Length: 0\r\n\r\n"},
        {"HEAD without a length", "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n" + server + "Content-Length: 0\r\n\r\n"},
        {"bad start line", "POST / HTTP/1.0\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n" + server + "Content-Length: 0\r\n\r\n"},
        {"line over 1024 bytes", kPostHead + "X: " + std::string(1100, 'x') + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n" + server + "Content-Length: 0\r\n\r\n"},
        {"no body length", kPostHead + "\r\n", "HTTP/1.1 400 Bad Request\r\n" + server + "Content-Length: 0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchange(c.request), c.response);
    }
    std::lock_guard<std::mutex> lock(endpoint.mutex);
    EXPECT_TRUE(endpoint.bodies.empty());
}

TEST_F(HttpsListener, AnswersRequestsAndEchoesKeepAlive)
{
    TlsClient tls(port, &client);
    ASSERT_TRUE(tls.connected());
    /* a parameter after the media type is fine; keep-alive is echoed */
    tls.send("POST /ua HTTP/1.1\r\nContent-Type: application/octet-stream; x=y\r\nConnection: Keep-Alive\r\n"
             "OPCUA-SecurityPolicy: http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256\r\n"
             "Content-Length: 5\r\n\r\nhello");
    EXPECT_EQ(tls.readResponse(),
              "HTTP/1.1 200 OK\r\nServer: RUD-ORID-I-REZEV-IRO/0.1\r\nContent-Type: application/octet-stream\r\n"
              "Connection: keep-alive\r\nContent-Length: 5\r\n\r\nhello");
    /* the same connection again, chunked, without keep-alive or policy */
    tls.send(kPostHead + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(tls.readResponse(),
              "HTTP/1.1 200 OK\r\nServer: RUD-ORID-I-REZEV-IRO/0.1\r\nContent-Type: application/octet-stream\r\n"
              "Content-Length: 3\r\n\r\nabc");
    std::lock_guard<std::mutex> lock(endpoint.mutex);
    ASSERT_EQ(endpoint.policies.size(), 2u);
    EXPECT_EQ(endpoint.policies[0], "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    EXPECT_EQ(endpoint.policies[1], "http://opcfoundation.org/UA/SecurityPolicy#None");
    EXPECT_EQ(endpoint.modes[1], 4);
    EXPECT_EQ(endpoint.peers[0].rfind("https://127.0.0.1:", 0), 0u);
    /* the client certificate reached the owner once, validated */
    ASSERT_EQ(endpoint.certificates.size(), 1u);
    EXPECT_EQ(endpoint.certificates[0], OpcUa_Good);
}

/* The limit of client threads holds for HTTPS listeners too: a value
 * below -1 keeps one shut; with a limit of 1 a second client is
 * closed at once while the first is served, and the next one is served once
 * the first has gone. */
TEST_F(HttpsListener, ClientThreadLimitHoldsForHttps)
{
    OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled = OpcUa_True;
    Endpoint limited;
    auto open = [&](OpcUa_Int32 limit) {
        OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxClientThreads = limit;
        EXPECT_EQ(OpcUa_HttpsListener_Create(&server.certificate, &server.key, &pki.config, Endpoint::onCertificate,
                                             &limited, &limited.listener),
                  OpcUa_Good);
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachReadOnly(&url, "https://127.0.0.1:0");
        return OpcUa_Listener_Open(limited.listener, &url, OpcUa_False, Endpoint::onEvent, &limited);
    };
    EXPECT_EQ(open(-2), OpcUa_BadConfigurationError);
    OpcUa_Listener_Delete(&limited.listener);

    ASSERT_EQ(open(1), OpcUa_Good);
    const uint16_t limitedPort =
        HttpsTest::PortOfTlsListener(static_cast<OpcUa_HttpsListener*>(limited.listener->Handle)->Socket);
    {
        TlsClient first(limitedPort, &client);
        ASSERT_TRUE(first.connected());
        {
            /* the test's client writes to a connection the server has closed */
            struct sigaction ignore{}, previous{};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &ignore, &previous);
            {
                TlsClient second(limitedPort, &client);
                EXPECT_FALSE(second.connected()) << "a second client was served beyond the limit";
            }
            sigaction(SIGPIPE, &previous, nullptr);
        }
        first.send(kPostHead + "Content-Length: 2\r\n\r\nhi");
        EXPECT_NE(first.readResponse().find("\r\n\r\nhi"), std::string::npos);
    }
    ASSERT_TRUE(limited.waitFor(OpcUa_ListenerEvent_ConnectionClosed));
    {
        TlsClient next(limitedPort, &client);
        EXPECT_TRUE(next.connected());
    }
    EXPECT_EQ(OpcUa_Listener_Close(limited.listener), OpcUa_Good);
    OpcUa_Listener_Delete(&limited.listener);
}

/* Requests sent back to back in one TLS record are each answered, in
 * order, on the same connection; a request split across records anywhere
 * (inside the head, inside the body, between two requests) too. */
TEST_F(HttpsListener, PipelinedRequestsAreEachAnsweredInOrder)
{
    auto request = [](const std::string& body) {
        return kPostHead + "Connection: keep-alive\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    };
    auto answer = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nServer: RUD-ORID-I-REZEV-IRO/0.1\r\nContent-Type: application/octet-stream\r\n"
               "Connection: keep-alive\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::vector<std::string> bodies = {"one", "second body", "3"};
    TlsClient tls(port, &client);
    ASSERT_TRUE(tls.connected());
    /* one write, one record */
    ASSERT_TRUE(tls.send(request(bodies[0]) + request(bodies[1]) + request(bodies[2])));
    for (const std::string& body : bodies) {
        EXPECT_EQ(tls.readResponse(), answer(body));
    }

    /* the same three, cut into records at awkward points */
    const std::string all = request("abcdef") + request("ghi") + request("jklmnop");
    const size_t second = all.find("POST", 1);
    const std::vector<size_t> cuts = {
        5,                                      /* inside the start line */
        all.find("Content-Type") + 3,           /* inside a header field */
        all.find("\r\n\r\n") + 2,             /* between the fields and the blank line */
        all.find("abcdef") + 2,                 /* inside the body */
        second + 2,                             /* inside the next start line */
        all.find("jklmnop") - 1,                /* just before the last body */
    };
    size_t from = 0;
    for (size_t cut : cuts) {
        ASSERT_LT(from, cut);
        ASSERT_TRUE(tls.send(all.substr(from, cut - from)));
        from = cut;
        /* give the listener the time to take each record on its own */
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(tls.send(all.substr(from)));
    for (const char* body : {"abcdef", "ghi", "jklmnop"}) {
        EXPECT_EQ(tls.readResponse(), answer(body));
    }
    std::lock_guard<std::mutex> lock(endpoint.mutex);
    EXPECT_EQ(endpoint.bodies,
              (std::vector<std::string>{"one", "second body", "3", "abcdef", "ghi", "jklmnop"}));
    EXPECT_EQ(std::count(endpoint.events.begin(), endpoint.events.end(), OpcUa_ListenerEvent_ConnectionClosed), 0);
}

/* A refused request behind good ones in the same record: the good ones are
 * answered first, then the refusal, and nothing behind it is read. */
TEST_F(HttpsListener, ARefusalBehindPipelinedRequestsComesInItsTurn)
{
    const std::string good = kPostHead + "Content-Length: 2\r\n\r\nok";
    const std::string answer = "HTTP/1.1 200 OK\r\nServer: RUD-ORID-I-REZEV-IRO/0.1\r\n"
                               "Content-Type: application/octet-stream\r\nContent-Length: 2\r\n\r\nok";
    const std::string server = "Server: RUD-ORID-I-REZEV-IRO/0.1\r\n";
    struct Case {
        const char* what;
        std::string refused;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"GET", "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\n" + server + "Content-Length: 0\r\n\r\n"},
        {"HEAD", "HEAD / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx",
         "HTTP/1.1 200 No Content\r\n" + server + "Content-Type: application/octet-stream\r\nContent-Length: 0\r\n\r\n"},
        {"other media type", "POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx",
         "HTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\n\r\n"},
        {"garbage", "\n\n\n", "HTTP/1.1 400 Bad Request\r\n" + server + "Content-Length: 0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = endpoint.requestCount();
        EXPECT_EQ(exchange(good + good + c.refused + good), answer + answer + c.refusal);
        EXPECT_EQ(endpoint.requestCount(), before + 2);
    }
}

TEST_F(HttpsListener, BadEndStatusAnswers500AndCloses)
{
    endpoint.endStatus = OpcUa_BadInternalError;
    EXPECT_EQ(exchange(kPostHead + "Content-Length: 2\r\n\r\nhi"),
              "HTTP/1.1 500 Internal Server Error\r\nServer: RUD-ORID-I-REZEV-IRO/0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(endpoint.waitFor(OpcUa_ListenerEvent_ConnectionClosed));
}

/* A response given up still answers its request, and the connection goes:
 * HTTP pairs answers with requests by their order, so the answer of the
 * request pipelined behind it must not be taken for this one's. */
TEST_F(HttpsListener, AGivenUpResponseAnswers500AndCloses)
{
    endpoint.giveUp = true;
    const std::string request = kPostHead + "Content-Length: 2\r\n\r\nhi";
    EXPECT_EQ(exchange(request + request),
              "HTTP/1.1 500 Internal Server Error\r\nServer: RUD-ORID-I-REZEV-IRO/0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(endpoint.waitFor(OpcUa_ListenerEvent_ConnectionClosed));
    EXPECT_EQ(endpoint.requestCount(), 1u) << "nothing behind the given-up request is read";
}

TEST_F(HttpsListener, LargeResponsesGoChunkedThroughTheQueue)
{
    TlsClient tls(port, &client);
    ASSERT_TRUE(tls.connected());
    /* 600000 bytes: three chunks, more than the socket takes at once */
    std::string payload(600000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i % 241);
    }
    tls.send(kPostHead + "Content-Length: 600000\r\n\r\n" + payload);
    HttpsTest::FakeSocket loop; /* our parser reads the answer back */
    OpcUa_InputStream* in = nullptr;
    ASSERT_EQ(OpcUa_HttpsStream_CreateInput(&loop, OPCUA_HTTPS_MESSAGETYPE_RESPONSE, &in), OpcUa_Good);
    OpcUa_StatusCode status = OpcUa_GoodCallAgain;
    while (status == OpcUa_GoodCallAgain) {
        const std::string piece = tls.readSome();
        if (piece.empty()) {
            break;
        }
        loop.incoming += piece;
        status = OpcUa_HttpsStream_DataReady(in);
    }
    ASSERT_EQ(status, OpcUa_Good);
    OpcUa_Int32 state = 0;
    OpcUa_HttpsStream_GetState(in, &state);
    EXPECT_EQ(state, OPCUA_HTTPS_STATE_COMPLETE); /* it came chunked */
    std::string echo(payload.size() + 1, '\0');
    OpcUa_UInt32 count = static_cast<OpcUa_UInt32>(echo.size());
    EXPECT_EQ(OpcUa_Stream_Read(in, reinterpret_cast<OpcUa_Byte*>(&echo[0]), &count), OpcUa_BadEndOfStream);
    echo.resize(count);
    EXPECT_TRUE(echo == payload);
    OpcUa_HttpsStream_Delete(&in);
}

/* A client that sends many small requests at once and does not read the
 * answers: the listener stops reading its requests while the answers wait,
 * so what it holds stays near the limits; once the client reads, the rest
 * is read and answered. */
class HttpsListenerFlowControl : public HttpsListener
{
protected:
    HttpsListenerFlowControl()
    {
        maxQueuedMessages = 4;
        maxQueuedBytes = 256 * 1024;
    }
    /* bTogether: all requests in one write (records full of requests, as
     * a pipelining client sends them), else one record each */
    void nonReadingClient(bool bTogether = false);
};

/* The same with the byte limit reached first. */
class HttpsListenerByteLimit : public HttpsListenerFlowControl
{
protected:
    HttpsListenerByteLimit()
    {
        maxQueuedMessages = 1000;
        maxQueuedBytes = 100 * 1024;
    }
};

TEST_F(HttpsListenerFlowControl, ANonReadingClientIsReadNoFurtherThanItsQueueAllows) { nonReadingClient(); }

TEST_F(HttpsListenerByteLimit, ANonReadingClientIsReadNoFurtherThanItsQueueAllows) { nonReadingClient(); }

TEST_F(HttpsListenerFlowControl, APipeliningClientIsReadNoFurtherThanItsQueueAllows) { nonReadingClient(true); }

TEST_F(HttpsListenerByteLimit, APipeliningClientIsReadNoFurtherThanItsQueueAllows) { nonReadingClient(true); }

void HttpsListenerFlowControl::nonReadingClient(bool bTogether)
{
    constexpr size_t kRequests = 300;
    constexpr size_t kAnswer = 32 * 1024;
    /* the connections read the limits unlocked: they are set before open */
    EXPECT_EQ(OpcUa_HttpsListener_SetSendQueueLimits(endpoint.listener, 1, 1), OpcUa_BadInvalidState);
    endpoint.responseSize = kAnswer;
    TlsClient tls(port, &client);
    ASSERT_TRUE(tls.connected());
    const std::string request = kPostHead + "Connection: keep-alive\r\nContent-Length: 4\r\n\r\nping";
    if (bTogether) {
        std::string all;
        for (size_t i = 0; i < kRequests; ++i) {
            all += request;
        }
        ASSERT_TRUE(tls.send(all));
    } else {
        /* one TLS record each, as a client writes them one after the other */
        for (size_t i = 0; i < kRequests; ++i) {
            ASSERT_TRUE(tls.send(request));
        }
    }
    /* until the listener stops taking requests (the loopback buffers take
     * some megabytes of answers first) */
    size_t taken = endpoint.requestCount();
    for (int quiet = 0, rounds = 0; quiet < 5 && rounds < 300; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = endpoint.requestCount();
        quiet = now == taken ? quiet + 1 : 0;
        taken = now;
    }
    EXPECT_LT(taken, kRequests);
    {
        std::lock_guard<std::mutex> lock(endpoint.mutex);
        /* the check comes before each request is read: one answer more at most */
        EXPECT_LE(endpoint.peakQueuedMessages, maxQueuedMessages + 1);
        EXPECT_LE(endpoint.peakQueuedBytes, maxQueuedBytes + kAnswer + 512);
    }
    /* the client reads: every request is read and answered, in order */
    for (size_t i = 0; i < kRequests; ++i) {
        const std::string answer = tls.readResponse();
        ASSERT_GT(answer.size(), kAnswer) << "answer " << i;
        ASSERT_TRUE(answer.compare(0, 15, "HTTP/1.1 200 OK") == 0) << "answer " << i;
        ASSERT_TRUE(answer.compare(answer.size() - kAnswer, kAnswer, std::string(kAnswer, 'r')) == 0)
            << "answer " << i;
    }
    EXPECT_EQ(endpoint.requestCount(), kRequests);
    /* every answer has left: nothing is counted for the answers' budgets */
    for (int rounds = 0; OpcUa_QueuedResponses_Total() != 0 && rounds < 500; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(OpcUa_QueuedResponses_Total(), 0u);
}

/* The command line peer: openssl's own client with a client certificate. */
TEST_F(HttpsListener, OpensslClientSeesTheStatuses)
{
    /* openssl's client with its defaults against the listener's own: TLS 1.2
     * or 1.3 with ECDHE over P-256 */
    OSTRIK_SKIP_WITHOUT(OpensslCapability::commandLineOffers("-tls1_2"));
    OSTRIK_SKIP_WITHOUT(OpensslCapability::group("P-256"));
    CryptoTest::TempDir dir;
    {
        std::ofstream(dir.path("cert.pem")) << PkiTest::certificatePem(fixtures().leaf);
        std::ofstream(dir.path("key.pem")) << PkiTest::privateKeyPem(fixtures().leaf.key);
    }
    auto run = [&](const std::string& request) {
        std::ofstream(dir.path("request")) << request;
        const std::string command = "timeout 30 openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(port) +
                                    " -cert " + dir.path("cert.pem") + " -key " + dir.path("key.pem") + " < " +
                                    dir.path("request") + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[1024];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
                out.append(buffer, n);
            }
            pclose(pipe);
        }
        return out.substr(0, out.find("\r\n"));
    };
    EXPECT_EQ(run("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(run("POST / HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: 1\r\n\r\nx"),
              "HTTP/1.1 415 Unsupported Media Type");
    EXPECT_EQ(run("HEAD / HTTP/1.1\r\n\r\n"), "HTTP/1.1 400 Bad Request");
}

/* ---- deadlines and the bound of connections still arriving ---- */

/* The first flight of a TLS client, as a client without any certificate
 * sends it. */
std::string ClientHello()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl); /* wants the server's answer */
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string hello(data, static_cast<size_t>(size > 0 ? size : 0));
    SSL_free(ssl);
    SSL_CTX_free(context);
    ERR_clear_error();
    return hello;
}

/* Whether the server ended the TCP connection (its FIN or a reset came)
 * within the wait; bytes it sent (a TLS alert or close notification) do
 * not count. */
bool ServerEnded(int fd, int waitMs)
{
    pollfd watched{fd, POLLRDHUP, 0};
    return poll(&watched, 1, waitMs) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

/* Sends one byte every 100 ms (sendOne answers false once it has none
 * left) until the server ends the connection; false when it has not after
 * 15 s. */
template <typename SendOne>
bool TrickleUntilEnded(int fd, SendOne sendOne)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool more = true;
    while (std::chrono::steady_clock::now() < end) {
        if (ServerEnded(fd, 100)) {
            return true;
        }
        more = more && sendOne();
    }
    return false;
}

/* The ClientHello, one byte at a time, on a new connection to the port;
 * whether the server ended it. */
bool TrickleHandshake(uint16_t port)
{
    const std::string hello = ClientHello();
    EXPECT_GT(hello.size(), 100u);
    const int fd = sockettest::ConnectRaw(AF_INET, port);
    EXPECT_GE(fd, 0);
    size_t sent = 0;
    const bool ended = fd >= 0 && TrickleUntilEnded(fd, [&] {
        return sent < hello.size() && send(fd, &hello[sent++], 1, MSG_NOSIGNAL) == 1;
    });
    if (fd >= 0) {
        close(fd);
    }
    return ended;
}

/* The test's clients write to connections the server has closed. */
class IgnoredSigpipe
{
public:
    IgnoredSigpipe()
    {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &m_previous);
    }
    ~IgnoredSigpipe() { sigaction(SIGPIPE, &m_previous, nullptr); }

private:
    struct sigaction m_previous{};
};

/* A listener of its own, opened with the configuration the test has set
 * (the fixture's opens before the test runs). */
class OwnListener
{
public:
    OwnListener(HttpsTest::Identity& server, PkiTest::Store& pki)
    {
        EXPECT_EQ(OpcUa_HttpsListener_Create(&server.certificate, &server.key, &pki.config, Endpoint::onCertificate,
                                             &endpoint, &endpoint.listener),
                  OpcUa_Good);
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachReadOnly(&url, "https://127.0.0.1:0");
        EXPECT_EQ(OpcUa_Listener_Open(endpoint.listener, &url, OpcUa_False, Endpoint::onEvent, &endpoint),
                  OpcUa_Good);
        port = HttpsTest::PortOfTlsListener(static_cast<OpcUa_HttpsListener*>(endpoint.listener->Handle)->Socket);
    }
    ~OwnListener()
    {
        EXPECT_EQ(OpcUa_Listener_Close(endpoint.listener), OpcUa_Good);
        OpcUa_Listener_Delete(&endpoint.listener);
    }
    OwnListener(const OwnListener&) = delete;
    OwnListener& operator=(const OwnListener&) = delete;

    Endpoint endpoint;
    uint16_t port = 0;
};

const std::string kKeepAliveRequest = kPostHead + "Connection: keep-alive\r\nContent-Length: 2\r\n\r\nhi";

/* The Stack group's records while it lives, for a check that names its
 * setting; before the listener, which may log until it is deleted. */
class StackLog
{
public:
    StackLog()
    {
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
    }
    /* How many records at level Error hold the text, waiting for at least
     * atLeast of them (the records of a close follow the close a little);
     * atLeast 0: how many there are now. */
    size_t count(const std::string& text, size_t atLeast = 1)
    {
        size_t found = 0;
        sockettest::Eventually([&] {
            const auto records = m_capture.records();
            found = static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const CapturedRecord& r) {
                return r.level == NaltoUtil::TraceLevel::Error && r.message.find(text) != std::string::npos;
            }));
            return found >= atLeast;
        });
        return found;
    }

private:
    LogCapture m_capture;
};

bool Answered(TlsClient& tls)
{
    return tls.send(kKeepAliveRequest) && tls.readResponse().find("\r\n\r\nhi") != std::string::npos;
}

/* Connections that hold a connection thread without bringing a request
 * head: a client without a certificate that sends its ClientHello a byte at
 * a time, and one that completes its handshake and then says nothing. Each
 * goes at the head deadline (here 300 ms), its TCP connection ended (a
 * close that waited for the silent client's own close notification would
 * leave it held); a client accepted before them, whose request came in
 * time, is served on past that deadline. Once two tricklers have taken both
 * connection threads and gone, a new client is served. */
TEST_F(HttpsListener, ConnectionsWithoutARequestHeadAreClosedAtTheHeadDeadline)
{
    IgnoredSigpipe ignored;
    StackLog log;
    OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled = OpcUa_True;
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxClientThreads = 2;
    OpcUa_ProxyStub_g_Configuration.iHttpsListener_HeadTimeout = 300;
    OwnListener own(server, pki);
    struct Case {
        const char* what;
        std::function<bool()> ended;
    };
    const std::vector<Case> cases = {
        {"a trickled ClientHello", [&] { return TrickleHandshake(own.port); }},
        {"silence after the handshake",
         [&] {
             TlsClient quiet(own.port, &client);
             return quiet.connected() && ServerEnded(quiet.descriptor(), 15000);
         }},
    };
    {
        TlsClient kept(own.port, &client);
        ASSERT_TRUE(kept.connected());
        ASSERT_TRUE(Answered(kept));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_TRUE(c.ended()) << "the connection is still held";
            EXPECT_TRUE(Answered(kept)) << "a connection whose request came in time was closed";
        }
    }
    ASSERT_TRUE(own.endpoint.waitFor(OpcUa_ListenerEvent_ConnectionClosed, 3));

    bool ended[2] = {false, false};
    std::thread second([&] { ended[1] = TrickleHandshake(own.port); });
    ended[0] = TrickleHandshake(own.port);
    second.join();
    EXPECT_TRUE(ended[0] && ended[1]);
    ASSERT_TRUE(own.endpoint.waitFor(OpcUa_ListenerEvent_ConnectionClosed, 5));
    {
        /* each trickler was accepted, not turned away by the thread limit */
        std::lock_guard<std::mutex> lock(own.endpoint.mutex);
        const auto& events = own.endpoint.events;
        EXPECT_EQ(std::count(events.begin(), events.end(), OpcUa_ListenerEvent_ConnectionOpened), 5);
    }
    TlsClient next(own.port, &client);
    ASSERT_TRUE(next.connected()) << "the tricklers' threads were not given back";
    EXPECT_TRUE(Answered(next));
    EXPECT_EQ(log.count("head timeout is 300 ms (iHttpsListener_HeadTimeout; 127.0.0.1:", 4), 4u);
    std::lock_guard<std::mutex> lock(own.endpoint.mutex);
    EXPECT_EQ(own.endpoint.bodies.size(), 4u);
}

/* A request whose head came at once but whose body trickles is closed at
 * the message deadline, although bytes keep coming: its TCP connection
 * ends, and the only connection thread serves the next client. The head
 * deadline is far off: only the message deadline acts. */
TEST_F(HttpsListener, ARequestWhoseBodyTricklesIsClosedAtTheMessageDeadline)
{
    IgnoredSigpipe ignored;
    StackLog log;
    OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled = OpcUa_True;
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxClientThreads = 1;
    OpcUa_ProxyStub_g_Configuration.iHttpsListener_HeadTimeout = 600000;
    OpcUa_ProxyStub_g_Configuration.iHttpsListener_MessageTimeout = 300;
    OwnListener own(server, pki);
    {
        TlsClient slow(own.port, &client);
        ASSERT_TRUE(slow.connected());
        ASSERT_TRUE(slow.send(kPostHead + "Content-Length: 1000\r\n\r\nx"));
        EXPECT_TRUE(TrickleUntilEnded(slow.descriptor(), [&] { return slow.send("y"); }))
            << "the trickling request still holds its connection";
    }
    ASSERT_TRUE(own.endpoint.waitFor(OpcUa_ListenerEvent_ConnectionClosed));
    TlsClient next(own.port, &client);
    ASSERT_TRUE(next.connected());
    EXPECT_TRUE(Answered(next));
    EXPECT_EQ(log.count("message timeout is 300 ms (iHttpsListener_MessageTimeout;"), 1u);
    EXPECT_EQ(log.count("iHttpsListener_HeadTimeout", 0), 0u);
    std::lock_guard<std::mutex> lock(own.endpoint.mutex);
    EXPECT_EQ(own.endpoint.bodies, std::vector<std::string>{"hi"}) << "the trickled request was handed on";
}

/* At most two connections without a complete request: each accept beyond
 * closes the one accepted first, by the order the system handed them over.
 * With a thread per connection the accept events may come in another
 * order: the connection accepted last is noted first here, the two before
 * it held at the gate, and still the one accepted first goes. A client
 * that comes next closes the oldest silent one in turn, and is served. The
 * head deadline is far off: only the bound acts. */
TEST_F(HttpsListener, BeyondTheBoundOfUnfinishedConnectionsTheOneAcceptedFirstGoes)
{
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "a thread per connection" : "one loop");
        StackLog log;
        sockettest::AcceptGate gate(threads ? 2 : 0); /* before the listener: it outlives the connection threads */
        OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled = threads ? OpcUa_True : OpcUa_False;
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_HeadTimeout = 600000;
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_MaxUnestablishedConnections = 2;
        OwnListener own(server, pki);
        auto waiting = [&](OpcUa_UInt32 count) {
            return sockettest::Eventually(
                [&] { return OpcUa_HttpsListener_UnestablishedCount(own.endpoint.listener) == count; });
        };
        const int first = sockettest::ConnectRaw(AF_INET, own.port);
        ASSERT_GE(first, 0);
        if (!threads) {
            ASSERT_TRUE(waiting(1));
        }
        const int second = sockettest::ConnectRaw(AF_INET, own.port);
        ASSERT_GE(second, 0);
        ASSERT_TRUE(threads ? sockettest::Eventually([&] { return gate.Held() == 2; }) : waiting(2));
        const int last = sockettest::ConnectRaw(AF_INET, own.port);
        ASSERT_GE(last, 0);
        if (threads) {
            ASSERT_TRUE(waiting(1)) << "the connection accepted last is noted while the two before it wait at the gate";
            gate.Open();
        }
        EXPECT_TRUE(ServerEnded(first, sockettest::kWaitMs)) << "the connection accepted first stays";
        EXPECT_TRUE(waiting(2));
        {
            TlsClient good(own.port, &client);
            ASSERT_TRUE(good.connected());
            EXPECT_TRUE(Answered(good));
            EXPECT_TRUE(ServerEnded(second, sockettest::kWaitMs)) << "the oldest left stays";
            EXPECT_EQ(OpcUa_HttpsListener_UnestablishedCount(own.endpoint.listener), 1u)
                << "the one accepted last waits";
            EXPECT_FALSE(ServerEnded(last, 0));
        }
        for (int fd : {first, second, last}) {
            close(fd);
        }
        EXPECT_TRUE(waiting(0));
        EXPECT_EQ(log.count("exceed iHttpsListener_MaxUnestablishedConnections (2); the one accepted first", 2), 2u);
    }
}

/* The deadlines at chosen ticks: nothing is late before them; past the head
 * deadline a silent connection goes but one that delivered its request and
 * now idles between requests does not while its idle timeout runs; past
 * that timeout it goes too. */
TEST_F(HttpsListener, DeadlinesAtChosenTicksSpareAConnectionBetweenRequests)
{
    OpcUa_ProxyStub_g_Configuration.iHttpsListener_HeadTimeout = 600000; /* the test drives the clock */
    OpcUa_ProxyStub_g_Configuration.iHttpsListener_MessageTimeout = 600000;
    OpcUa_ProxyStub_g_Configuration.iHttpsListener_IdleTimeout = 900000;
    OwnListener own(server, pki);
    const OpcUa_UInt32 now = OpcUa_GetTickCount();
    const int silent = sockettest::ConnectRaw(AF_INET, own.port);
    ASSERT_GE(silent, 0);
    TlsClient idle(own.port, &client);
    ASSERT_TRUE(idle.connected());
    ASSERT_TRUE(Answered(idle));
    ASSERT_TRUE(
        sockettest::Eventually([&] { return OpcUa_HttpsListener_UnestablishedCount(own.endpoint.listener) == 1; }));

    EXPECT_EQ(OpcUa_HttpsListener_ExpireDeadlines(own.endpoint.listener, now), 0u);
    EXPECT_EQ(OpcUa_HttpsListener_ExpireDeadlines(own.endpoint.listener, now + 600000 + 60000), 1u);
    EXPECT_TRUE(ServerEnded(silent, sockettest::kWaitMs));
    EXPECT_TRUE(Answered(idle));
    const OpcUa_UInt32 answered = OpcUa_GetTickCount();
    EXPECT_EQ(OpcUa_HttpsListener_ExpireDeadlines(own.endpoint.listener, answered + 900000), 1u);
    EXPECT_TRUE(ServerEnded(idle.descriptor(), sockettest::kWaitMs)) << "the idle connection stays";
    close(silent);
}

/* The idle deadline at chosen ticks, each case on a listener of its own
 * (an idle timeout of 600 s, the head and message timeouts four times that,
 * which the timer does not reach):
 * a connection whose request was answered is spared until the timeout has
 * run from its answer and closed once it has, with a record naming the
 * setting; a request begun just before the deadline, or one handed on and
 * not yet answered, keeps it past the deadline, and is served. */
TEST_F(HttpsListener, AConnectionBetweenRequestsIsClosedAtTheIdleDeadline)
{
    constexpr OpcUa_UInt32 kIdle = 600000;
    const std::string head = kPostHead + "Connection: keep-alive\r\n";
    struct Case {
        const char* what;
        /* what the client does after its answer, before the sweep */
        std::function<void(OwnListener&, TlsClient&)> then;
        /* the sweep's tick from the ticks read before the request and after its answer */
        std::function<OpcUa_UInt32(OpcUa_UInt32, OpcUa_UInt32)> sweep;
        bool closed;
        /* the client's next request, answered on the connection kept */
        std::function<bool(OwnListener&, TlsClient&)> served;
    };
    const auto nothing = [](OwnListener&, TlsClient&) {};
    const auto another = [](OwnListener&, TlsClient& tls) { return Answered(tls); };
    const std::vector<Case> cases = {
        {"idle a tick less than the timeout", nothing,
         [&](OpcUa_UInt32 before, OpcUa_UInt32) { return before + kIdle - 1; }, false, another},
        {"idle for the timeout", nothing, [&](OpcUa_UInt32, OpcUa_UInt32 after) { return after + kIdle; }, true,
         nullptr},
        {"a request head begun before the deadline",
         [&](OwnListener& own, TlsClient& tls) {
             ASSERT_TRUE(tls.send(head));
             ASSERT_TRUE(sockettest::Eventually(
                 [&] { return OpcUa_HttpsListener_IdleCount(own.endpoint.listener) == 0; }))
                 << "the request's first bytes were not seen";
         },
         [&](OpcUa_UInt32, OpcUa_UInt32 after) { return after + kIdle; }, false,
         [&](OwnListener&, TlsClient& tls) {
             return tls.send("Content-Length: 2\r\n\r\nhi") &&
                    tls.readResponse().find("\r\n\r\nhi") != std::string::npos;
         }},
        {"a request handed on, its answer not yet given",
         [&](OwnListener& own, TlsClient& tls) {
             {
                 std::lock_guard<std::mutex> lock(own.endpoint.mutex);
                 own.endpoint.hold = true;
             }
             ASSERT_TRUE(tls.send(kKeepAliveRequest));
             ASSERT_TRUE(sockettest::Eventually([&] { return own.endpoint.heldCount() == 1; }));
         },
         [&](OpcUa_UInt32, OpcUa_UInt32 after) { return after + 2 * kIdle; }, false,
         [&](OwnListener& own, TlsClient& tls) {
             own.endpoint.answerHeld();
             return tls.readResponse().find("\r\n\r\nhi") != std::string::npos;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StackLog log;
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_HeadTimeout = static_cast<OpcUa_Int32>(4 * kIdle);
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_MessageTimeout = static_cast<OpcUa_Int32>(4 * kIdle);
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_IdleTimeout = static_cast<OpcUa_Int32>(kIdle);
        OwnListener own(server, pki);
        TlsClient tls(own.port, &client);
        ASSERT_TRUE(tls.connected());
        const OpcUa_UInt32 before = OpcUa_GetTickCount();
        ASSERT_TRUE(Answered(tls));
        const OpcUa_UInt32 after = OpcUa_GetTickCount();
        EXPECT_EQ(OpcUa_HttpsListener_IdleCount(own.endpoint.listener), 1u);
        c.then(own, tls);
        if (HasFatalFailure()) {
            own.endpoint.answerHeld();
            return;
        }
        EXPECT_EQ(OpcUa_HttpsListener_ExpireDeadlines(own.endpoint.listener, c.sweep(before, after)),
                  c.closed ? 1u : 0u);
        if (c.closed) {
            EXPECT_TRUE(ServerEnded(tls.descriptor(), sockettest::kWaitMs)) << "the idle connection stays";
            EXPECT_EQ(log.count("the idle timeout is 600000 ms (iHttpsListener_IdleTimeout; 127.0.0.1:"), 1u);
        } else {
            EXPECT_TRUE(c.served(own, tls)) << "a connection the idle deadline spares was not served";
            EXPECT_EQ(log.count("iHttpsListener_IdleTimeout", 0), 0u);
        }
        own.endpoint.answerHeld();
    }
}

/* The lock-out the idle deadline ends, on the listener's own timer: the
 * only connection thread, held by a client that sent one request with
 * keep-alive and then says nothing, is given back once the idle timeout
 * (here 300 ms) has run, and the next client is served. */
TEST_F(HttpsListener, AnIdleConnectionGivesItsThreadBackAtTheIdleDeadline)
{
    IgnoredSigpipe ignored;
    StackLog log;
    OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled = OpcUa_True;
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxClientThreads = 1;
    OpcUa_ProxyStub_g_Configuration.iHttpsListener_IdleTimeout = 300;
    OwnListener own(server, pki);
    {
        TlsClient idle(own.port, &client);
        ASSERT_TRUE(idle.connected());
        ASSERT_TRUE(Answered(idle));
        EXPECT_TRUE(ServerEnded(idle.descriptor(), 15000)) << "the idle connection still holds the thread";
    }
    ASSERT_TRUE(own.endpoint.waitFor(OpcUa_ListenerEvent_ConnectionClosed));
    TlsClient next(own.port, &client);
    ASSERT_TRUE(next.connected());
    EXPECT_TRUE(Answered(next));
    EXPECT_EQ(log.count("the idle timeout is 300 ms (iHttpsListener_IdleTimeout; 127.0.0.1:"), 1u);
}

/* A plain TCP connection to the loopback port from the given loopback
 * address; -1 when it could not be made. */
int ConnectFrom(const char* source, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* At most two connections from one address (whether they brought a request
 * or not): a third from it is closed at its accept, with a record naming
 * the setting, while those it holds are served on and another address is
 * not counted with it; once one of the two has gone, the address is served
 * again. In one loop and with a thread per connection. The head deadline
 * is far off: only the bound acts. */
TEST_F(HttpsListener, BeyondTheBoundOfConnectionsPerPeerTheNewOneIsClosed)
{
    IgnoredSigpipe ignored;
    /* The gate's count, not its interval, is under test: a busy machine may
     * take more than the default 10 s over the 22 refusals, and a first
     * connection idle for the default 15 s would be closed. */
    struct GateBack
    {
        GateBack() { NaltoUtil::PeerRecordGates::setLimits(NaltoUtil::PeerRecordGates::cDefaultCount, 3600000); }
        ~GateBack()
        {
            NaltoUtil::PeerRecordGates::setLimits(NaltoUtil::PeerRecordGates::cDefaultCount,
                                                  NaltoUtil::PeerRecordGates::cDefaultIntervalMs);
        }
    } gateBack;
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "a thread per connection" : "one loop");
        StackLog log;
        NaltoUtil::PeerRecordGates::clear();
        OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled = threads ? OpcUa_True : OpcUa_False;
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_HeadTimeout = 600000;
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_IdleTimeout = 600000;
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_MaxConnectionsPerPeer = 2;
        OwnListener own(server, pki);
        Endpoint& endpoint = own.endpoint;
        auto unestablished = [&] { return OpcUa_HttpsListener_UnestablishedCount(endpoint.listener); };
        TlsClient first(own.port, &client);
        ASSERT_TRUE(first.connected());
        ASSERT_TRUE(Answered(first));
        const int second = ConnectFrom("127.0.0.1", own.port);
        ASSERT_GE(second, 0);
        ASSERT_TRUE(endpoint.waitFor(OpcUa_ListenerEvent_ConnectionOpened, 2));
        EXPECT_EQ(unestablished(), 1u);

        const int third = ConnectFrom("127.0.0.1", own.port);
        ASSERT_GE(third, 0);
        ASSERT_TRUE(endpoint.waitFor(OpcUa_ListenerEvent_ConnectionOpened, 3));
        EXPECT_TRUE(ServerEnded(third, sockettest::kWaitMs)) << "a third connection from the address was kept";
        EXPECT_EQ(unestablished(), 1u);
        EXPECT_EQ(log.count("exceed iHttpsListener_MaxConnectionsPerPeer (2); the new one is closed"), 1u);
        /* A peer refused over and over: its records pass its address's gate,
         * the first few of an interval (the default count: 10). */
        for (int i = 0; i < 20; ++i) {
            const int refused = ConnectFrom("127.0.0.1", own.port);
            ASSERT_GE(refused, 0);
            EXPECT_TRUE(ServerEnded(refused, sockettest::kWaitMs)) << "a connection past the bound was kept";
            close(refused);
        }
        EXPECT_EQ(log.count("exceed iHttpsListener_MaxConnectionsPerPeer (2); the new one is closed"), 10u);
        const int other = ConnectFrom("127.0.0.2", own.port);
        ASSERT_GE(other, 0) << "no connection from 127.0.0.2";
        ASSERT_TRUE(endpoint.waitFor(OpcUa_ListenerEvent_ConnectionOpened, 4 + 20)); /* the refused ones opened too */
        EXPECT_EQ(unestablished(), 2u) << "another address was counted with the first";
        EXPECT_FALSE(ServerEnded(second, 0));
        EXPECT_TRUE(Answered(first)) << "a connection within the bound was closed";

        /* the third and the 20 refused ones were closed already (each an
         * event of its own): the next one waits for the close of this one */
        ASSERT_TRUE(endpoint.waitFor(OpcUa_ListenerEvent_ConnectionClosed, 1 + 20));
        close(second);
        ASSERT_TRUE(endpoint.waitFor(OpcUa_ListenerEvent_ConnectionClosed, 1 + 20 + 1));
        {
            TlsClient next(own.port, &client);
            ASSERT_TRUE(next.connected()) << "the address was not served after one of its connections went";
            EXPECT_TRUE(Answered(next));
        }
        for (int fd : {third, other}) {
            close(fd);
        }
    }
}

/* As for UA TCP, 0 or less asks for the default, never for no limit. */
TEST_F(HttpsListener, DeadlinesAndBoundOfZeroOrLessAreTheDefaults)
{
    for (const OpcUa_Int32 value : {0, -1, INT32_MIN, 250}) {
        SCOPED_TRACE(value);
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_HeadTimeout = value;
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_MessageTimeout = value;
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_MaxUnestablishedConnections = value;
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_IdleTimeout = value;
        OpcUa_ProxyStub_g_Configuration.iHttpsListener_MaxConnectionsPerPeer = value;
        OwnListener own(server, pki);
        const OpcUa_HttpsListener* https = static_cast<OpcUa_HttpsListener*>(own.endpoint.listener->Handle);
        const bool chosen = value > 0;
        EXPECT_EQ(https->HeadTimeout, chosen ? 250u : OPCUA_HTTPSLISTENER_DEFAULT_HEAD_TIMEOUT);
        EXPECT_EQ(https->MessageTimeout, chosen ? 250u : OPCUA_HTTPSLISTENER_DEFAULT_MESSAGE_TIMEOUT);
        EXPECT_EQ(https->MaxUnestablished, chosen ? 250u : OPCUA_HTTPSLISTENER_DEFAULT_MAX_UNESTABLISHED);
        EXPECT_EQ(https->IdleTimeout, chosen ? 250u : OPCUA_HTTPSLISTENER_DEFAULT_IDLE_TIMEOUT);
        EXPECT_EQ(https->MaxConnectionsPerPeer, chosen ? 250u : OPCUA_HTTPSLISTENER_DEFAULT_MAX_CONNECTIONS_PER_PEER);
    }
    EXPECT_EQ(OPCUA_HTTPSLISTENER_DEFAULT_HEAD_TIMEOUT, 5000u);
    EXPECT_EQ(OPCUA_HTTPSLISTENER_DEFAULT_MESSAGE_TIMEOUT, 60000u);
    EXPECT_EQ(OPCUA_HTTPSLISTENER_DEFAULT_MAX_UNESTABLISHED, 20u);
    EXPECT_EQ(OPCUA_HTTPSLISTENER_DEFAULT_IDLE_TIMEOUT, 15000u);
    EXPECT_EQ(OPCUA_HTTPSLISTENER_DEFAULT_MAX_CONNECTIONS_PER_PEER, 32u);
}

TEST_F(HttpsListener, ClientWithoutCertificateIsRefused)
{
    TlsClient tls(port, nullptr);
    /* under TLS 1.3 the refusal shows at the first read */
    if (tls.connected()) {
        tls.send(kPostHead + "Content-Length: 1\r\n\r\nx");
        EXPECT_EQ(tls.readToEnd(), "");
    }
    std::lock_guard<std::mutex> lock(endpoint.mutex);
    EXPECT_TRUE(endpoint.bodies.empty());
}

}  // namespace

}  // namespace httpslistener_test
