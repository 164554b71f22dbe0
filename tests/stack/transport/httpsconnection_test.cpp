/*
 * Tests the HTTPS client connection from URL parsing and status mapping up to real TLS traffic
 * over loopback. The fixture creates a connection with trusted credentials; a test connects it to
 * a scripted server or to the stack's own listener, sends requests, and waits on a Channel that
 * collects events and answers from the callbacks. Channel's mutex and condition variable link the
 * callback threads to the test thread. Some tests also reach into the connection's request slots,
 * or call its watchdog directly, to fix the timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "https_scripted_server.h"
#include "https_test_support.h"
#include "https_tls_support.h"
#include "opcua_clientsecuritysettings.h"
#include "opcua_httpsconnection.h"
#include "opcua_httpslistener.h"
#include "opcua_httpsstream.h"
#include "opcua_mutex.h"
#include "opcua_utilities.h"
#include "stack/core/stack_test_support.h"

namespace httpsconnection_test {

using HttpsTest::Identity;
using HttpsTest::ScriptedServer;
using HttpsTest::Text;
using HttpsTest::View;
using PkiTest::fixtures;

namespace {

// Only an upper bound: the waits return as soon as what they wait for has happened.
constexpr auto kWait = std::chrono::seconds(30);
const char kPolicy[] = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

TEST(HttpsConnectionUrl, ParseTable)
{
    struct Case {
        std::string url;
        OpcUa_StatusCode status;
        std::string host, path;
    };
    // The scheme matches in either case, a missing path becomes "/", and a query stays part of the
    // path. A refused URL must leave both outputs empty.
    const std::vector<Case> cases = {
        {"https://server:4843", OpcUa_Good, "server:4843", "/"},
        {"https://server:4843/ua/x?y", OpcUa_Good, "server:4843", "/ua/x?y"},
        {"https://server", OpcUa_Good, "server", "/"},
        {"HTTPS://[::1]:1/", OpcUa_Good, "[::1]:1", "/"},
        {"https:server/x", OpcUa_BadSyntaxError, "", ""},
        {"https://", OpcUa_BadSyntaxError, "", ""},
        {"https:///path", OpcUa_BadSyntaxError, "", ""},
    };
    StackTest::StackUp stack;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        OpcUa_String url = View(c.url), host, path;
        OpcUa_String_Initialize(&host);
        OpcUa_String_Initialize(&path);
        EXPECT_EQ(OpcUa_HttpsConnection_ParseURL(&url, &host, &path), c.status);
        EXPECT_EQ(Text(host), c.host);
        EXPECT_EQ(Text(path), c.path);
        OpcUa_String_Clear(&host);
        OpcUa_String_Clear(&path);
    }
}

TEST(HttpsConnectionStatus, MapTable)
{
    struct Case {
        OpcUa_UInt32 http;
        OpcUa_StatusCode status;
    };
    // Codes with a result of their own are listed here; the loop below adds those that share
    // BadCommunicationError. 201 is a failure although HTTP counts it as success, and the
    // unassigned 999 gives plain Bad.
    std::vector<Case> cases = {{201, OpcUa_Bad}, {306, OpcUa_Bad}, {404, OpcUa_BadNotFound},
                               {413, OpcUa_BadRequestTooLarge}, {416, OpcUa_Bad}, {500, OpcUa_BadInternalError},
                               {501, OpcUa_BadNotImplemented}, {504, OpcUa_BadTimeout}, {999, OpcUa_Bad}};
    for (OpcUa_UInt32 code : {300u, 301u, 302u, 303u, 304u, 305u, 307u, 400u, 401u, 402u, 403u, 405u, 406u, 407u,
                              408u, 409u, 410u, 411u, 412u, 414u, 415u, 422u, 502u, 503u, 505u}) {
        cases.push_back({code, OpcUa_BadCommunicationError});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(OpcUa_HttpsConnection_MapHttpStatus(c.http, OpcUa_True), c.status) << c.http;
    }
    // For 200 the second argument decides: the same code is Good with true and an encoding error
    // with false.
    EXPECT_EQ(OpcUa_HttpsConnection_MapHttpStatus(200, OpcUa_True), OpcUa_Good);
    EXPECT_EQ(OpcUa_HttpsConnection_MapHttpStatus(200, OpcUa_False), OpcUa_BadEncodingError);
}

/* The channel's side of a connection: connection events and answers. */
struct Channel {
    // Guards events and answers, which callbacks append to on other threads. Each append notifies
    // changed, so the waits below need no polling.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<OpcUa_ConnectionEvent, OpcUa_StatusCode>> events;
    struct Answer {
        int id;
        OpcUa_StatusCode status;
        std::string body;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Answer> answers;
    // Each element holds its own index. Its address is the callback data of a request, which gives
    // onResponse both the request's id and a way back to the Channel.
    int ids[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

    static OpcUa_StatusCode onNotify(OpcUa_Connection*, OpcUa_Void* data, OpcUa_ConnectionEvent event,
                                     OpcUa_InputStream**, OpcUa_StatusCode status)
    {
        Channel* self = static_cast<Channel*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.emplace_back(event, status);
        self->changed.notify_all();
        return OpcUa_Good;
    }

    static OpcUa_StatusCode onResponse(OpcUa_Connection*, OpcUa_Void* data, OpcUa_StatusCode status,
                                       OpcUa_InputStream** stream)
    {
        int* id = static_cast<int*>(data);
        // Stepping back *id elements reaches ids[0], and subtracting the member's offset reaches
        // the Channel. For &ids[3] the value is 3, so the pointer goes back three ints first. This
        // holds only while ids[i] equals i.
        Channel* self = reinterpret_cast<Channel*>(reinterpret_cast<char*>(id - *id) - offsetof(Channel, ids));
        std::string body;
        if (stream != nullptr && *stream != nullptr) {
            char piece[4096];
            for (;;) {
                // n goes in as the room in piece and comes out as the bytes read. They are
                // appended before the status is looked at, so bytes that arrive together with a
                // final status are kept.
                OpcUa_UInt32 n = sizeof(piece);
                const OpcUa_StatusCode s = OpcUa_Stream_Read(*stream, reinterpret_cast<OpcUa_Byte*>(piece), &n);
                body.append(piece, n);
                if (s != OpcUa_Good) {
                    break;
                }
            }
        }
        // Taken only after the body has been read, so a long read doesn't hold up the test thread
        // or other callbacks.
        std::lock_guard<std::mutex> lock(self->mutex);
        self->answers.push_back({*id, status, body, std::chrono::steady_clock::now()});
        self->changed.notify_all();
        return OpcUa_Good;
    }

    bool waitAnswers(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Counts everything since the Channel was made, not since the last wait, so a caller
        // passes a running total: 10, 20, 30 for three rounds of ten.
        return changed.wait_for(lock, kWait, [&] { return answers.size() >= count; });
    }
    bool waitEvents(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return events.size() >= count; });
    }
};

class HttpsConnection : public StackTest::Fixture
{
protected:
    Identity serverIdentity{{&fixtures().leaf}};
    Identity otherServer{{&fixtures().leafOfIntermediate}};
    // The leaf comes first because Identity takes the private key from the front of the chain; the
    // intermediate follows so that both certificates are in the bytes.
    Identity clientIdentity{{&fixtures().leafOfIntermediate, &fixtures().intermediate}};
    PkiTest::Store clientPki{OpcUa_P_PKI_Flag_LoadIssuerList};
    OpcUa_String policy = View(kPolicy);
    OpcUa_ClientSecuritySettings credentials{};
    Channel channel;
    OpcUa_Connection* connection = nullptr;

    void SetUp() override
    {
        clientPki.addTrusted("ca.der", fixtures().ca);
        // The settings hold pointers to fixture members, not copies. A test that wants another
        // certificate or policy swaps the pointer before it connects.
        credentials.ClientCertificate = &clientIdentity.certificate;
        credentials.ClientPrivateKey = &clientIdentity.key.Key;
        credentials.PkiConfig = &clientPki.config;
        credentials.RequestedSecurityPolicyUri = &policy;
        ASSERT_EQ(OpcUa_HttpsConnection_Create(&connection), OpcUa_Good);
    }
    // Runs before the fixture's members are destroyed, so callbacks raised by the delete still
    // find a living channel.
    void TearDown() override { OpcUa_Connection_Delete(&connection); }

    // Gives the tests the connection's internal record, with its request slots and watchdog timer.
    OpcUa_HttpsConnection* state() { return static_cast<OpcUa_HttpsConnection*>(connection->Handle); }

    // Returns once the Connected event has arrived. A failed ASSERT leaves only this helper; the
    // calling test runs on.
    void connect(const std::string& url)
    {
        OpcUa_String u = View(url);
        ASSERT_EQ(OpcUa_Connection_Connect(connection, &u, reinterpret_cast<OpcUa_ClientCredential*>(&credentials), 0,
                                           Channel::onNotify, &channel),
                  OpcUa_GoodCompletesAsynchronously);
        ASSERT_TRUE(channel.waitEvents(1));
        std::lock_guard<std::mutex> lock(channel.mutex);
        ASSERT_EQ(channel.events[0].first, OpcUa_ConnectionEvent_Connected);
        ASSERT_EQ(channel.events[0].second, OpcUa_Good);
    }

    // Sends one whole request and returns without waiting for its answer. The id must be below 16,
    // the size of Channel::ids, and comes back in the matching Answer.
    OpcUa_StatusCode request(const std::string& body, int id, OpcUa_UInt32 timeout = 20000)
    {
        OpcUa_OutputStream* stream = nullptr;
        OpcUa_StatusCode status = OpcUa_Connection_BeginSendRequest(connection, &stream);
        if (OpcUa_IsBad(status)) {
            return status;
        }
        OpcUa_Stream_Write(stream, (OpcUa_Byte*)body.data(), static_cast<OpcUa_UInt32>(body.size()));
        status = OpcUa_Connection_EndSendRequest(connection, &stream, timeout, Channel::onResponse, &channel.ids[id]);
        // A stream that EndSendRequest did not take is still the caller's, so it is aborted here
        // rather than left open.
        if (stream != nullptr) {
            OpcUa_Connection_AbortSendRequest(connection, OpcUa_Bad, nullptr, &stream);
        }
        return status;
    }
};

// Each extra header must bring its own line end, because Content-Length follows directly.
// Http("200 OK", "", "x") gives the status line, "Content-Length: 1", a blank line and "x".
std::string Http(const std::string& statusLine, const std::string& headers, const std::string& body)
{
    return "HTTP/1.1 " + statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

const std::string kBinary = "Content-Type: application/octet-stream\r\n";

TEST_F(HttpsConnection, SendsThePostHeadAndMapsTheAnswers)
{
    struct Case {
        std::string answer;
        OpcUa_StatusCode status;
    };
    // The content type must match exactly: upper case or an added parameter turns a 200 into an
    // encoding error. The 201 row shows that the right type does not rescue another status.
    const std::vector<Case> cases = {
        {Http("200 OK", kBinary, "pong"), OpcUa_Good},
        {Http("200 OK", "Content-Type: APPLICATION/OCTET-STREAM\r\n", "x"), OpcUa_BadEncodingError},
        {Http("200 OK", "Content-Type: application/octet-stream; q=1\r\n", "x"), OpcUa_BadEncodingError},
        {Http("200 OK", "", "x"), OpcUa_BadEncodingError},
        {Http("404 Not Found", "", ""), OpcUa_BadNotFound},
        {Http("413 Too Large", "", ""), OpcUa_BadRequestTooLarge},
        {Http("302 Found", "", ""), OpcUa_BadCommunicationError},
        {Http("504 Gateway Timeout", "", ""), OpcUa_BadTimeout},
        {Http("201 Created", kBinary, "x"), OpcUa_Bad},
    };
    ScriptedServer server({&serverIdentity}, {}, [&](int, int request, const std::string&) {
        // The request index counts per connection, so it picks the right row only while all
        // requests travel on one socket.
        return cases[static_cast<size_t>(request) % cases.size()].answer;
    });
    connect(server.url());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].answer);
        ASSERT_EQ(request("ping", static_cast<int>(i)), OpcUa_Good);
        // Waiting for each answer before sending the next lets the socket be reused, and it keeps
        // answers[i] in step with cases[i].
        ASSERT_TRUE(channel.waitAnswers(i + 1));
        std::lock_guard<std::mutex> lock(channel.mutex);
        EXPECT_EQ(channel.answers[i].status, cases[i].status);
    }
    EXPECT_EQ(channel.answers[0].body, "pong");
    /* one keep-alive socket carried them all */
    EXPECT_EQ(server.connections(), 1);
    const std::string port = std::to_string(server.port());
    // The whole text is compared, so a change in header order or spelling fails here too. The
    // length 4 is that of "ping".
    EXPECT_EQ(server.requests()[0], "POST / HTTP/1.1\r\nUser-Agent: RUD-ORID-I-REZEV-IRO/0.1\r\n"
                                    "Connection: keep-alive\r\nContent-Type: application/octet-stream\r\n"
                                    "Host: 127.0.0.1:" + port + "\r\nOPCUA-SecurityPolicy: " + kPolicy +
                                        "\r\nContent-Length: 4\r\n\r\nping");
    OpcUa_ByteString used;
    OpcUa_ByteString_Initialize(&used);
    // Starts as Bad so that a Good afterwards proves the call has set it.
    OpcUa_StatusCode validation = OpcUa_Bad;
    ASSERT_EQ(OpcUa_HttpsConnection_GetUsedServerCertificate(connection, &used, &validation), OpcUa_Good);
    EXPECT_EQ(validation, OpcUa_Good);
    EXPECT_EQ(used.Length, static_cast<OpcUa_Int32>(serverIdentity.certificateBytes.size()));
    OpcUa_ByteString_Clear(&used);
}

// The response asks for the connection to be closed, so the slot has to drop its socket and a
// second request has to open a new one.
TEST_F(HttpsConnection, ConnectionCloseEndsTheSlotAndTheNextRequestReopens)
{
    ScriptedServer server({&serverIdentity}, {}, [&](int, int, const std::string&) {
        return Http("200 OK", kBinary + "Connection: close\r\n", "bye");
    });
    connect(server.url("/ua"));
    ASSERT_EQ(request("a", 0), OpcUa_Good);
    ASSERT_TRUE(channel.waitAnswers(1));
    // Looked at as soon as the answer is in: the slot must already be closed and without a socket
    // by then.
    EXPECT_EQ(state()->Requests[0].State, static_cast<OpcUa_UInt32>(OPCUA_HTTPS_REQUEST_CLOSED));
    EXPECT_EQ(state()->Requests[0].Socket, nullptr);
    ASSERT_EQ(request("b", 1), OpcUa_Good);
    ASSERT_TRUE(channel.waitAnswers(2));
    std::lock_guard<std::mutex> lock(channel.mutex);
    EXPECT_EQ(channel.answers[1].status, OpcUa_Good);
    EXPECT_EQ(server.connections(), 2);
    // 17 is the length of "POST /ua HTTP/1.1"; the path comes from the URL given to connect().
    EXPECT_EQ(server.requests()[0].substr(0, 17), "POST /ua HTTP/1.1");
}

TEST_F(HttpsConnection, TenSlotsAtMostAndTheyComeBackAfterLostAnswers)
{
    /* the server swallows the requests whose body is "x" and answers the rest */
    ScriptedServer server({&serverIdentity}, {}, [&](int, int, const std::string& text) {
        // Bodies here are a single byte, so the last character of the request is the whole body.
        const std::string body = text.substr(text.size() - 1);
        return body == "x" ? std::string() : Http("200 OK", kBinary, body);
    });
    connect(server.url());
    std::vector<OpcUa_OutputStream*> streams(10, nullptr);
    for (OpcUa_OutputStream*& s : streams) {
        // A begun request holds its slot until it is ended or aborted, so ten open streams leave
        // nothing for the eleventh.
        ASSERT_EQ(OpcUa_Connection_BeginSendRequest(connection, &s), OpcUa_Good);
    }
    OpcUa_OutputStream* eleventh = nullptr;
    EXPECT_EQ(OpcUa_Connection_BeginSendRequest(connection, &eleventh), OpcUa_BadResourceUnavailable);
    for (size_t i = 0; i < streams.size(); ++i) {
        ASSERT_EQ(OpcUa_Stream_Write(streams[i], (OpcUa_Byte*)"x", 1), OpcUa_Good);
        ASSERT_EQ(OpcUa_Connection_EndSendRequest(connection, &streams[i], 1000, Channel::onResponse,
                                                  &channel.ids[i]),
                  OpcUa_Good);
    }
    /* all ten time out... */
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(channel.waitAnswers(10));
    // Each request has a timeout of one second. Ending them one after another would take at least
    // ten, so this bound shows that they expire together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        for (const auto& a : channel.answers) {
            EXPECT_EQ(a.status, OpcUa_BadTimeout);
        }
    }
    /* ...and their slots are free again: no late answer can meet a new request */
    for (const OpcUa_HttpsConnection_Request& r : state()->Requests) {
        EXPECT_EQ(r.State, static_cast<OpcUa_UInt32>(OPCUA_HTTPS_REQUEST_CLOSED));
    }
    // A fresh request with an answerable body proves that the slots can be used again, not merely
    // that they are marked closed.
    ASSERT_EQ(request("!", 10), OpcUa_Good);
    ASSERT_TRUE(channel.waitAnswers(11));
    std::lock_guard<std::mutex> lock(channel.mutex);
    EXPECT_EQ(channel.answers[10].status, OpcUa_Good);
    EXPECT_EQ(channel.answers[10].body, "!");
}

TEST_F(HttpsConnection, WatchdogTimesOutOnlyRequestsWithATimeout)
{
    ScriptedServer server({&serverIdentity}, {}, [&](int, int, const std::string&) { return std::string(); });
    connect(server.url());
    /* the timer is stopped; the test calls the watchdog itself */
    OpcUa_Timer timer = state()->WatchdogTimer;
    // Taken out of the record and deleted, so that no sweep but the ones the test calls can end a
    // request.
    state()->WatchdogTimer = nullptr;
    OpcUa_Timer_Delete(&timer);
    /* begin needs the timer: put a marker back */
    state()->WatchdogTimer = reinterpret_cast<OpcUa_Timer>(1);
    // A timeout of 0 means no limit; the request below it gets 2000 ms.
    ASSERT_EQ(request("a", 0, 0), OpcUa_Good);
    ASSERT_EQ(request("b", 1, 2000), OpcUa_Good);
    for (OpcUa_HttpsConnection_Request& r : state()->Requests) {
        // Moving the start back ages a request without waiting. It now looks about 1000 ms old,
        // short of its 2000; the later step of 100000 puts it far beyond.
        r.StartTick -= 1000; /* not yet */
    }
    // The sweep runs on the test's own thread, so its callbacks have finished when it returns and
    // the answers can be checked without waiting.
    OpcUa_HttpsConnection_WatchdogTimerCallback(state(), nullptr, 1000);
    EXPECT_TRUE(channel.answers.empty());
    for (OpcUa_HttpsConnection_Request& r : state()->Requests) {
        r.StartTick -= 100000;
    }
    OpcUa_HttpsConnection_WatchdogTimerCallback(state(), nullptr, 1000);
    ASSERT_EQ(channel.answers.size(), 1u);
    EXPECT_EQ(channel.answers[0].id, 1);
    EXPECT_EQ(channel.answers[0].status, OpcUa_BadTimeout);
    // The marker is no timer object, so it has to be gone before the teardown deletes the
    // connection.
    state()->WatchdogTimer = nullptr;
    /* the one without a timeout still waits, and hears of the disconnect */
    OpcUa_HttpsConnection_WatchdogTimerKillCallback(state(), nullptr, 0);
    ASSERT_EQ(channel.answers.size(), 2u);
    EXPECT_EQ(channel.answers[1].id, 0);
    EXPECT_EQ(channel.answers[1].status, OpcUa_BadDisconnect);
}

/* While it lives the stack's tick count is a chosen value; reads made by
 * the thread marked as the watchdog are counted. */
class ChosenClock
{
public:
    // Swaps the global call table for a copy in which only the tick function differs; the other
    // platform calls stay as they were.
    explicit ChosenClock(OpcUa_UInt32 now)
    {
        s_now = now;
        s_watchdogReads = 0;
        m_saved = OpcUa_ProxyStub_g_PlatformLayerCalltable;
        m_table = *m_saved;
        // The table entry is a plain function pointer, so the lambda can't capture; this is why
        // the clock's state is static.
        m_table.GetTickCount = []() -> OpcUa_UInt32 {
            if (t_watchdog) {
                ++s_watchdogReads;
            }
            return s_now.load();
        };
        OpcUa_ProxyStub_g_PlatformLayerCalltable = &m_table;
    }
    // The global points into this object, so it must be set back before the copy goes away.
    ~ChosenClock() { OpcUa_ProxyStub_g_PlatformLayerCalltable = m_saved; }
    ChosenClock(const ChosenClock&) = delete;
    ChosenClock& operator=(const ChosenClock&) = delete;

    static inline std::atomic<OpcUa_UInt32> s_now{0};
    static inline std::atomic<int> s_watchdogReads{0};
    // Per thread, so only the thread that sets it is counted, not clock reads made by the test or
    // the socket threads.
    static inline thread_local bool t_watchdog = false;

private:
    OpcUa_Port_CallTable* m_saved;
    OpcUa_Port_CallTable m_table;
};

/* The watchdog's sweep may start while a request is being ended on another
 * thread: it must not judge that request (or a socket that just went idle)
 * by a time read before the request's StartTick was stamped. */
TEST_F(HttpsConnection, WatchdogJudgesASlotByTheTimeItHoldsIt)
{
    /* the timer is stopped; the test runs the watchdog on a thread of its own */
    OpcUa_Timer timer = state()->WatchdogTimer;
    state()->WatchdogTimer = nullptr;
    OpcUa_Timer_Delete(&timer);
    ChosenClock clock(1000);
    OpcUa_HttpsConnection_Request& ending = state()->Requests[1];
    OpcUa_HttpsConnection_Request& idle = state()->Requests[2];
    /* EndSendRequest holds the slot (a large body is being queued)... */
    OpcUa_Mutex_Lock(ending.Mutex);
    // The clock stands at 1000 when this thread starts, and the held mutex keeps its sweep from
    // getting past slot 1.
    std::thread watchdog([&] {
        ChosenClock::t_watchdog = true;
        OpcUa_HttpsConnection_WatchdogTimerCallback(state(), nullptr, 1000);
    });
    /* ...while the sweep has begun and waits for it */
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // The first counted read shows that the sweep has begun at tick 1000, before the clock moves
    // on. The deadline keeps a sweep that never reads the clock from hanging the test.
    while (ChosenClock::s_watchdogReads.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_GT(ChosenClock::s_watchdogReads.load(), 0);
    ChosenClock::s_now = 1005;
    ending.Timeout = 30000;
    // Stamped 1005, later than the sweep's first reading. A sweep that still judged by 1000 would
    // compute 1000 - 1005, which in unsigned 32 bits is 4294967291, far above the 30000 timeout,
    // and would end a request that has just begun.
    ending.StartTick = OpcUa_GetTickCount();
    ending.pfnCallback = Channel::onResponse;
    ending.pCallbackData = &channel.ids[1];
    ending.State = OPCUA_HTTPS_REQUEST_AWAITINGRESPONSE;
    /* and a socket goes idle as the sweep waits */
    idle.State = OPCUA_HTTPS_REQUEST_IDLE;
    // The same trap for an idle socket: its stamp is also newer than the sweep's first reading,
    // and it must not be taken for one idle too long.
    idle.StartTick = OpcUa_GetTickCount();
    OpcUa_Mutex_Unlock(ending.Mutex);
    watchdog.join();
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        EXPECT_TRUE(channel.answers.empty());
    }
    EXPECT_EQ(ending.State, static_cast<OpcUa_UInt32>(OPCUA_HTTPS_REQUEST_AWAITINGRESPONSE));
    EXPECT_EQ(idle.State, static_cast<OpcUa_UInt32>(OPCUA_HTTPS_REQUEST_IDLE));
    /* its own timeout still ends it, once */
    ChosenClock::s_now = 1005 + 30000;
    // The clock is now exactly 30000 past the stamp of 1005, which already counts as expired. The
    // second sweep must find nothing left to answer.
    OpcUa_HttpsConnection_WatchdogTimerCallback(state(), nullptr, 1000);
    OpcUa_HttpsConnection_WatchdogTimerCallback(state(), nullptr, 1000);
    std::lock_guard<std::mutex> lock(channel.mutex);
    ASSERT_EQ(channel.answers.size(), 1u);
    EXPECT_EQ(channel.answers[0].id, 1);
    EXPECT_EQ(channel.answers[0].status, OpcUa_BadTimeout);
}

TEST_F(HttpsConnection, RealTimeoutArrivesInAboutTwoSeconds)
{
    ScriptedServer server({&serverIdentity}, {}, [&](int, int, const std::string&) { return std::string(); });
    connect(server.url());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(request("a", 0, 2000), OpcUa_Good);
    ASSERT_TRUE(channel.waitAnswers(1));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(channel.answers[0].status, OpcUa_BadTimeout);
    // Slightly under the 2000 ms asked for, to allow for coarse ticks; an answer much earlier
    // would mean the timeout is cut short.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(10000)); /* about 3000, with room for a loaded machine */
}

TEST_F(HttpsConnection, DisconnectAnswersPendingRequests)
{
    ScriptedServer server({&serverIdentity}, {}, [&](int, int, const std::string&) { return std::string(); });
    connect(server.url());
    ASSERT_EQ(request("a", 0), OpcUa_Good);
    // The server never answers, so the request is still pending here; its answer can come only
    // from the disconnect.
    ASSERT_EQ(OpcUa_Connection_Disconnect(connection, OpcUa_True), OpcUa_Good);
    ASSERT_TRUE(channel.waitAnswers(1));
    EXPECT_EQ(channel.answers[0].status, OpcUa_BadDisconnect);
    ASSERT_TRUE(channel.waitEvents(2));
    EXPECT_EQ(channel.events[1].first, OpcUa_ConnectionEvent_Disconnected);
    OpcUa_OutputStream* stream = nullptr;
    // A disconnected connection refuses new requests and doesn't reopen by itself.
    EXPECT_EQ(OpcUa_Connection_BeginSendRequest(connection, &stream), OpcUa_BadInvalidState);
}

/* The server ends the connection's own socket: the socket manager's thread
 * disconnects while the owner deletes the connection. The owner learns of
 * the disconnect only through a relaxed counter, so nothing orders the two
 * threads but the connection's own locks. */
std::atomic<int> g_disconnects{0};

OpcUa_StatusCode CountDisconnects(OpcUa_Connection* c, OpcUa_Void* data, OpcUa_ConnectionEvent event,
                                  OpcUa_InputStream** stream, OpcUa_StatusCode status)
{
    // Counted without touching the Channel: its mutex would order the socket thread before the
    // test thread and hide a race between disconnect and delete.
    if (event == OpcUa_ConnectionEvent_Disconnected) {
        g_disconnects.fetch_add(1, std::memory_order_relaxed);
        return OpcUa_Good;
    }
    return Channel::onNotify(c, data, event, stream, status);
}

TEST_F(HttpsConnection, DeleteWhileTheSocketThreadDisconnects)
{
    ScriptedServer server({&serverIdentity}, {}, [&](int, int, const std::string&) { return std::string("CLOSE"); });
    g_disconnects = 0;
    // Kept in a variable because View() only points at the text and would dangle over a temporary.
    const std::string address = server.url();
    OpcUa_String u = View(address);
    ASSERT_EQ(OpcUa_Connection_Connect(connection, &u, reinterpret_cast<OpcUa_ClientCredential*>(&credentials), 0,
                                       CountDisconnects, &channel),
              OpcUa_GoodCompletesAsynchronously);
    ASSERT_TRUE(channel.waitEvents(1));
    ASSERT_EQ(request("a", 0), OpcUa_Good);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (g_disconnects.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One disconnect before the delete, and still one after it: the delete must not report a
    // second.
    EXPECT_EQ(g_disconnects.load(std::memory_order_relaxed), 1);
    /* the watchdog went with the disconnect: delete finds none to delete */
    OpcUa_Connection_Delete(&connection);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(g_disconnects.load(std::memory_order_relaxed), 1);
    std::lock_guard<std::mutex> lock(channel.mutex);
    ASSERT_EQ(channel.answers.size(), 1u);
    // Only a failure is required, not a certain code.
    EXPECT_TRUE(OpcUa_IsBad(channel.answers[0].status));
}

TEST_F(HttpsConnection, AnotherServerCertificateOnASecondSocketFails)
{
    /* the first connection shows the usual server, later ones another
     * (trusted) one */
    ScriptedServer server({&serverIdentity, &otherServer}, {fixtures().intermediate.x509.get()},
                          [&](int, int, const std::string&) { return Http("200 OK", kBinary, "ok"); });
    // Lets the second server's certificate validate, as the scripted server sends the chain only
    // with its first identity. The failure below then comes from the change of certificate, not
    // from missing trust.
    clientPki.addIssuer("intermediate.der", fixtures().intermediate);
    connect(server.url());
    /* the first socket's handshake is done before another socket opens */
    ASSERT_EQ(request("0", 2), OpcUa_Good);
    ASSERT_TRUE(channel.waitAnswers(1));
    /* two at once: the second needs a socket of its own */
    OpcUa_OutputStream* first = nullptr;
    OpcUa_OutputStream* second = nullptr;
    // Both are begun before either is ended, so the second can't reuse the first one's idle
    // socket.
    ASSERT_EQ(OpcUa_Connection_BeginSendRequest(connection, &first), OpcUa_Good);
    ASSERT_EQ(OpcUa_Connection_BeginSendRequest(connection, &second), OpcUa_Good);
    OpcUa_Stream_Write(first, (OpcUa_Byte*)"1", 1);
    OpcUa_Stream_Write(second, (OpcUa_Byte*)"2", 1);
    ASSERT_EQ(OpcUa_Connection_EndSendRequest(connection, &first, 20000, Channel::onResponse, &channel.ids[0]),
              OpcUa_Good);
    ASSERT_EQ(OpcUa_Connection_EndSendRequest(connection, &second, 20000, Channel::onResponse, &channel.ids[1]),
              OpcUa_Good);
    ASSERT_TRUE(channel.waitAnswers(3));
    std::lock_guard<std::mutex> lock(channel.mutex);
    for (const auto& a : channel.answers) {
        // Id 1 went out on the new socket and met the other certificate. The other two used the
        // first socket and must be unharmed by that failure.
        EXPECT_EQ(a.status, a.id == 1 ? OpcUa_BadCommunicationError : OpcUa_Good) << a.id;
    }
}

TEST_F(HttpsConnection, ExpectedServerCertificateIsMatchedAgainstTheServersOwn)
{
    /* the server sends its issuer along; the client expects only the server's
     * own certificate, or another one */
    clientPki.addIssuer("intermediate.der", fixtures().intermediate);
    for (const Identity* expected : {&otherServer, &serverIdentity}) {
        SCOPED_TRACE(expected == &otherServer ? "the server's own" : "another");
        // Each round has a channel and connection of its own; this one hides the fixture's, so
        // counts start at zero again.
        Channel channel;
        OpcUa_Connection* c = nullptr;
        ASSERT_EQ(OpcUa_HttpsConnection_Create(&c), OpcUa_Good);
        ScriptedServer server({&otherServer}, {fixtures().intermediate.x509.get()},
                              [&](int, int, const std::string&) { return Http("200 OK", kBinary, "ok"); });
        OpcUa_ByteString expectedBytes = expected->certificate;
        credentials.ServerCertificate = &expectedBytes;
        const std::string url = server.url();
        OpcUa_String u = View(url);
        ASSERT_EQ(OpcUa_Connection_Connect(c, &u, reinterpret_cast<OpcUa_ClientCredential*>(&credentials), 0,
                                           Channel::onNotify, &channel),
                  OpcUa_GoodCompletesAsynchronously);
        OpcUa_OutputStream* stream = nullptr;
        // Only the arrival of an event is awaited, not its status, because a mismatch is looked
        // for in the request's answer.
        ASSERT_TRUE(channel.waitEvents(1));
        ASSERT_EQ(OpcUa_Connection_BeginSendRequest(c, &stream), OpcUa_Good);
        OpcUa_Stream_Write(stream, (OpcUa_Byte*)"1", 1);
        ASSERT_EQ(OpcUa_Connection_EndSendRequest(c, &stream, 20000, Channel::onResponse, &channel.ids[0]), OpcUa_Good);
        ASSERT_TRUE(channel.waitAnswers(1));
        {
            std::lock_guard<std::mutex> lock(channel.mutex);
            if (expected == &otherServer) {
                EXPECT_EQ(channel.answers[0].status, OpcUa_Good);
            } else {
                EXPECT_TRUE(OpcUa_IsBad(channel.answers[0].status));
            }
        }
        // Deleted inside the loop, while this round's server and channel still exist.
        OpcUa_Connection_Delete(&c);
    }
}

TEST_F(HttpsConnection, EmptyPolicyRefusesRequests)
{
    ScriptedServer server({&serverIdentity}, {}, [&](int, int, const std::string&) { return std::string(); });
    OpcUa_String empty = View("");
    credentials.RequestedSecurityPolicyUri = &empty;
    connect(server.url());
    OpcUa_OutputStream* stream = nullptr;
    // Connecting succeeds; the refusal comes when a request is begun, and no stream is handed out.
    EXPECT_EQ(OpcUa_Connection_BeginSendRequest(connection, &stream), OpcUa_BadInvalidArgument);
    EXPECT_EQ(stream, nullptr);
}

/* Our client against our listener: concurrent requests on ten sockets,
 * each answered by an endpoint that echoes the body. */
struct EchoEndpoint {
    static OpcUa_StatusCode onEvent(OpcUa_Listener* listener, OpcUa_Void*, OpcUa_ListenerEvent event,
                                    OpcUa_Handle connection, OpcUa_InputStream** stream, OpcUa_StatusCode)
    {
        // Other listener events carry no request to answer and are just acknowledged.
        if (event != OpcUa_ListenerEvent_Request) {
            return OpcUa_Good;
        }
        std::string body;
        char piece[4096];
        for (;;) {
            OpcUa_UInt32 n = sizeof(piece);
            const OpcUa_StatusCode s = OpcUa_Stream_Read(*stream, reinterpret_cast<OpcUa_Byte*>(piece), &n);
            body.append(piece, n);
            if (s != OpcUa_Good) {
                break;
            }
        }
        // The request stream is taken from the caller and its pointer cleared, so that only
        // BeginSendResponse deals with it from here on.
        OpcUa_InputStream* request = *stream;
        *stream = nullptr;
        OpcUa_OutputStream* response = nullptr;
        if (OpcUa_Listener_BeginSendResponse(listener, connection, &request, &response) == OpcUa_Good) {
            OpcUa_Stream_Write(response, reinterpret_cast<OpcUa_Byte*>(&body[0]), static_cast<OpcUa_UInt32>(body.size()));
            OpcUa_Listener_EndSendResponse(listener, OpcUa_Good, &response);
        }
        return OpcUa_Good;
    }
};

TEST_F(HttpsConnection, AgainstOurListenerConcurrently)
{
    Identity listenerIdentity{{&fixtures().leaf}};
    PkiTest::Store serverPki{OpcUa_P_PKI_Flag_LoadIssuerList};
    serverPki.addTrusted("ca.der", fixtures().ca);
    OpcUa_Listener* listener = nullptr;
    ASSERT_EQ(OpcUa_HttpsListener_Create(&listenerIdentity.certificate, &listenerIdentity.key, &serverPki.config,
                                         nullptr, nullptr, &listener),
              OpcUa_Good);
    OpcUa_String url = View("https://127.0.0.1:0");
    ASSERT_EQ(OpcUa_Listener_Open(listener, &url, OpcUa_False, EchoEndpoint::onEvent, nullptr), OpcUa_Good);
    // The listener was opened on port 0, so the port it really got is read from its raw socket.
    const uint16_t port = HttpsTest::PortOfTlsListener(static_cast<OpcUa_HttpsListener*>(listener->Handle)->Socket);
    connect("https://127.0.0.1:" + std::to_string(port) + "/ua");

    /* three rounds of ten at once; bodies of every framing */
    const std::vector<size_t> sizes = {1, 100, 65536, 262144, 262145, 700000, 3, 5000, 70000, 9};
    size_t expected = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<OpcUa_OutputStream*> streams(10, nullptr);
        for (size_t i = 0; i < 10; ++i) {
            ASSERT_EQ(OpcUa_Connection_BeginSendRequest(connection, &streams[i]), OpcUa_Good);
            // Size and letter both depend on the index, so an answer given to the wrong request
            // shows: request 3 sends 262144 times 'd', request 4 sends 262145 times 'e'.
            std::string body(sizes[i], static_cast<char>('a' + i));
            OpcUa_Stream_Write(streams[i], reinterpret_cast<OpcUa_Byte*>(&body[0]), static_cast<OpcUa_UInt32>(body.size()));
        }
        // Ended only after all ten are begun, so that the ten requests are open at the same time
        // and each needs its own slot.
        for (size_t i = 0; i < 10; ++i) {
            ASSERT_EQ(OpcUa_Connection_EndSendRequest(connection, &streams[i], 30000, Channel::onResponse,
                                                      &channel.ids[i]),
                      OpcUa_Good);
        }
        expected += 10;
        ASSERT_TRUE(channel.waitAnswers(expected));
    }
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        for (const auto& a : channel.answers) {
            EXPECT_EQ(a.status, OpcUa_Good) << a.id;
            // Answers arrive in no fixed order, so each is compared with the body that belongs to
            // its id.
            EXPECT_EQ(a.body, std::string(sizes[static_cast<size_t>(a.id)], static_cast<char>('a' + a.id))) << a.id;
        }
    }
    OpcUa_Connection_Disconnect(connection, OpcUa_False);
    EXPECT_EQ(OpcUa_Listener_Close(listener), OpcUa_Good);
    OpcUa_Listener_Delete(&listener);
}

TEST_F(HttpsConnection, OurListenerRefusesAnUntrustedClientCertificate)
{
    Identity listenerIdentity{{&fixtures().leaf}};
    Identity stranger{{&fixtures().selfSigned}};
    PkiTest::Store serverPki{OpcUa_P_PKI_Flag_LoadIssuerList};
    // The listener trusts only this CA, which did not issue the self-signed certificate the client
    // shows.
    serverPki.addTrusted("ca.der", fixtures().ca);
    OpcUa_Listener* listener = nullptr;
    ASSERT_EQ(OpcUa_HttpsListener_Create(&listenerIdentity.certificate, &listenerIdentity.key, &serverPki.config,
                                         nullptr, nullptr, &listener),
              OpcUa_Good);
    OpcUa_String url = View("https://127.0.0.1:0");
    ASSERT_EQ(OpcUa_Listener_Open(listener, &url, OpcUa_False, EchoEndpoint::onEvent, nullptr), OpcUa_Good);
    const uint16_t port = HttpsTest::PortOfTlsListener(static_cast<OpcUa_HttpsListener*>(listener->Handle)->Socket);
    credentials.ClientCertificate = &stranger.certificate;
    credentials.ClientPrivateKey = &stranger.key.Key;
    connect("https://127.0.0.1:" + std::to_string(port));
    /* under TLS 1.3 the refusal shows when the client first reads */
    ASSERT_EQ(request("x", 0), OpcUa_Good);
    ASSERT_TRUE(channel.waitAnswers(1));
    EXPECT_TRUE(OpcUa_IsBad(channel.answers[0].status));
    // An empty body shows that the echo endpoint's answer never reached the client.
    EXPECT_EQ(channel.answers[0].body, "");
    OpcUa_Connection_Disconnect(connection, OpcUa_False);
    EXPECT_EQ(OpcUa_Listener_Close(listener), OpcUa_Good);
    OpcUa_Listener_Delete(&listener);
}

}  // namespace

}  // namespace httpsconnection_test
